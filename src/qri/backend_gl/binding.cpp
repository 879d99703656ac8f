// Binding before a dispatch or a draw: textures with cached samplers, image
// units, storage ranges, vertex arrays, draw buffers and the program's
// registers, with memory barriers issued only where a recorded write needs
// one.
#include <algorithm>
#include <cstring>

#include "qri/backend_gl/backend_gl.h"

namespace qri {

namespace {

// Appends the value's raw object bytes, so it must be handed one scalar or padding-free field at a
// time. Passing a whole struct would put its padding bytes in the key, and two equal descriptions
// could then miss each other in the cache.
template <typename T>
void append_bytes(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The mipmap mode picks the column: 0 ignores mipmaps, 1 takes the nearest level, 2 and above
// blend two levels. A LINEAR minification filter with mipmap mode 1 gives
// GL_LINEAR_MIPMAP_NEAREST.
GLenum min_filter(const Sampler_Description& d) {
  static constexpr GLenum NEAREST[] = {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR};
  static constexpr GLenum LINEAR[] = {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
  const size_t m = std::min<size_t>(size_t(d.mipmap), 2);
  return d.min_filter == Sampler_Filter::LINEAR ? LINEAR[m] : NEAREST[m];
}

GLenum wrap_mode(Sampler_Wrap wrap) {
  // Indexed by the enum's numeric value, so the order here must follow the declaration order of
  // Sampler_Wrap. A value past the end is treated as the last entry.
  static constexpr GLenum MODES[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER};
  return MODES[std::min<size_t>(size_t(wrap), 3)];
}

uint32_t create_sampler(const Sampler_Description& d) {
  GLuint sampler = 0;
  gl::api.CreateSamplers(1, &sampler);
  gl::api.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(min_filter(d)));
  gl::api.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER,
                            d.mag_filter == Sampler_Filter::LINEAR ? GL_LINEAR : GL_NEAREST);
  gl::api.SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(wrap_mode(d.wrap_s)));
  gl::api.SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(wrap_mode(d.wrap_t)));
  gl::api.SamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(wrap_mode(d.wrap_r)));
  gl::api.SamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, d.min_lod);
  gl::api.SamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, d.max_lod);
  // The border colour is sampled only when some axis clamps to the border, so the call is left out
  // for the other samplers.
  if (d.wrap_s == Sampler_Wrap::CLAMP_TO_BORDER || d.wrap_t == Sampler_Wrap::CLAMP_TO_BORDER ||
      d.wrap_r == Sampler_Wrap::CLAMP_TO_BORDER)
    gl::api.SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, d.border.data());
  return sampler;
}

// Applies a list of names for units 0 to n - 1 through a unit cache: one
// call for one change, one multi-bind from unit 0 for several.
template <typename One, typename Many>
void apply_units(std::array<uint32_t, 16>& cache, const uint32_t* names, uint32_t n, One one, Many many) {
  uint32_t changed = 0, first = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (cache[i] == names[i]) continue;
    if (changed++ == 0) first = i;
    cache[i] = names[i];
  }
  if (changed == 1)
    one(first, names[first]);
  else if (changed > 1)
    many(n, names);
}

// A missing buffer, or one without a heap, yields name 0, which GL reads as no buffer.
GLuint heap_buffer(const Buffer* buffer) { return buffer && buffer->heap ? gl_part(buffer->heap).buffer : 0; }

// Reads and clears a heap's written-by-shader flag.
bool take_shader_written(Buffer* buffer) {
  if (!buffer || !buffer->heap) return false;
  GL_Heap& h = gl_part(buffer->heap);
  const bool was = h.shader_written != 0;
  h.shader_written = 0;
  return was;
}

// Collects the barrier bit and leaves each bound heap's flag describing the new access. For a heap
// bound once per dispatch: a first dispatch writes it, flag 0 becomes 1 and no bit is set; a
// second reads it, the old 1 asks for a barrier and the flag drops to 0; a third read then needs
// none.
GLbitfield storage_barriers(const Buffer_Binding* bindings, uint32_t count) {
  GLbitfield bits = 0;
  for (uint32_t i = 0; i < count && i < MAX_BINDINGS; ++i) {
    if (!bindings[i].buffer || !bindings[i].buffer->heap) continue;
    GL_Heap& h = gl_part(bindings[i].buffer->heap);
    const uint8_t old = h.shader_written;
    h.shader_written = (bindings[i].access & ACCESS_WRITE) ? 1 : 0;
    if (old) bits |= GL_SHADER_STORAGE_BARRIER_BIT;
  }
  return bits;
}

// Kinds 0 to 3 stand for one to four components; anything higher counts as four.
GLint component_count(uint8_t kind) { return GLint(std::min<uint8_t>(kind, 3)) + 1; }

void vertex_key(std::string& key, const Vertex_Stream& s) {
  // A stream without a buffer is described by a default record, so it still adds the same fields
  // to the key and the fields after it keep their places.
  const Buffer none{};
  const Buffer& b = s.buffer ? *s.buffer : none;
  append_bytes(key, heap_buffer(s.buffer));
  append_bytes(key, b.heap);
  append_bytes(key, b.offset);
  append_bytes(key, b.size);
  append_bytes(key, s.offset);
  const uint32_t n = std::min<uint32_t>(s.attribute_count, 8);
  // The count goes in ahead of the attributes, so lists of different length cannot run together
  // into equal keys. It is capped at 8, the same cap the vertex array creation uses.
  append_bytes(key, n);
  for (uint32_t i = 0; i < n; ++i) {
    append_bytes(key, s.attributes[i].kind);
    append_bytes(key, s.attributes[i].offset);
  }
  append_bytes(key, s.stride);
}

// Finds or builds the vertex array for the two streams and the index buffer. All state that shapes
// the array must be in the key, or a draw would be given an array made for another layout. The
// cache owns the returned name, so use it before another insertion can evict it.
uint32_t vertex_array_for(GL_Context& ctx, const Draw_Binding& binding) {
  std::string key;
  key.reserve(256);
  vertex_key(key, binding.streams[0]);
  vertex_key(key, binding.streams[1]);
  const Buffer none{};
  const Buffer& index = binding.index_buffer ? *binding.index_buffer : none;
  append_bytes(key, heap_buffer(binding.index_buffer));
  append_bytes(key, index.heap);
  append_bytes(key, index.offset);
  append_bytes(key, index.size);
  append_bytes(key, binding.index_kind);
  if (std::optional<uint32_t> hit = lru_lookup(ctx.vertex_array_cache, key)) return *hit;

  GLuint vao = 0;
  gl::api.CreateVertexArrays(1, &vao);
  GLuint location = 0;
  for (GLuint stream = 0; stream < 2; ++stream) {
    const Vertex_Stream& s = binding.streams[stream];
    if (!s.buffer) continue;
    // Locations run on from one stream to the next: with three attributes in stream 0 they take
    // locations 0 to 2 and stream 1 starts at 3. A stream without a buffer uses up no locations.
    // Shader inputs have to be numbered the same way.
    for (uint32_t i = 0; i < std::min<uint32_t>(s.attribute_count, 8); ++i, ++location) {
      gl::api.EnableVertexArrayAttrib(vao, location);
      gl::api.VertexArrayAttribBinding(vao, location, stream);
      gl::api.VertexArrayAttribFormat(vao, location, component_count(s.attributes[i].kind), GL_FLOAT, GL_TRUE,
                                      GLuint(s.attributes[i].offset));
    }
    // Stream 1 advances once per instance, stream 0 once per vertex.
    if (stream == 1) gl::api.VertexArrayBindingDivisor(vao, 1, 1);
  }
  for (GLuint stream = 0; stream < 2; ++stream) {
    const Vertex_Stream& s = binding.streams[stream];
    if (s.buffer)
      gl::api.VertexArrayVertexBuffer(vao, stream, heap_buffer(s.buffer), GLintptr(s.buffer->offset + s.offset),
                                      GLsizei(s.stride));
  }
  // A vertex array records just the name of its element buffer, so the index buffer's own offset
  // within the heap is not applied here.
  if (binding.index_buffer) gl::api.VertexArrayElementBuffer(vao, heap_buffer(binding.index_buffer));
  lru_insert(ctx.vertex_array_cache, key, vao);
  return vao;
}

}  // namespace

// A field added to the description has to be appended here too, or two samplers that differ only
// in it would share one cache entry. Floats are compared by their bytes, so 0.0 and -0.0 give
// separate entries, which costs a second sampler but no wrong result.
std::string sampler_key(const Sampler_Description& d) {
  std::string key;
  key.reserve(96);
  append_bytes(key, d.min_filter);
  append_bytes(key, d.mag_filter);
  append_bytes(key, d.mipmap);
  append_bytes(key, d.wrap_s);
  append_bytes(key, d.wrap_t);
  append_bytes(key, d.wrap_r);
  append_bytes(key, d.reserved);
  append_bytes(key, d.min_lod);
  append_bytes(key, d.max_lod);
  append_bytes(key, d.border);
  append_bytes(key, d.srgb);
  return key;
}

// Compares addresses, so a copy of the swapchain's target record does not count as the swapchain.
bool is_swapchain(const Target& target) { return target.context && target.context->swapchain_target == &target; }

void set_framebuffer_srgb(GL_Context& ctx, bool on) {
  // The cached value starts as false, which matches GL's initial state for this switch. Code that
  // toggles it without going through this function would leave the cache stale.
  if (ctx.framebuffer_srgb == on) return;
  if (on)
    gl::api.Enable(GL_FRAMEBUFFER_SRGB);
  else
    gl::api.Disable(GL_FRAMEBUFFER_SRGB);
  ctx.framebuffer_srgb = on;
}

// Resolves each binding to a texture name and a sampler name first, then applies both lists
// through the unit caches. A binding without a texture unbinds its texture unit but still gets a
// sampler.
void bind_textures(GL_Context& ctx, const Texture_Binding* bindings, uint32_t count) {
  const uint32_t n = std::min<uint32_t>(count, MAX_BINDINGS);
  std::array<uint32_t, 16> names{}, samplers{};
  for (uint32_t i = 0; i < n; ++i) {
    const Texture_Binding& b = bindings[i];
    if (b.texture) {
      const GL_Texture& t = gl_part(b.texture);
      // The decoding choice is made by texture name: the sRGB view when the sampler asks for it
      // and the texture has one, otherwise the texture itself.
      names[i] = b.sampler.srgb && t.view ? t.view : t.name;
    }
    const std::string key = sampler_key(b.sampler);
    // The sampler cache's option has a lower bound of 16 entries, as many as one call can look up.
    // With that capacity, inserting a new sampler cannot evict one chosen earlier in this loop.
    std::optional<uint32_t> sampler = lru_lookup(ctx.sampler_cache, key);
    if (!sampler) {
      sampler = create_sampler(b.sampler);
      lru_insert(ctx.sampler_cache, key, *sampler);
    }
    samplers[i] = *sampler;
  }
  apply_units(
      ctx.texture_units, names.data(), n, [](uint32_t unit, uint32_t name) { gl::api.BindTextureUnit(unit, name); },
      [](uint32_t count, const uint32_t* list) { gl::api.BindTextures(0, GLsizei(count), list); });
  apply_units(
      ctx.sampler_units, samplers.data(), n,
      [](uint32_t unit, uint32_t sampler) { gl::api.BindSampler(unit, sampler); },
      [](uint32_t count, const uint32_t* list) { gl::api.BindSamplers(0, GLsizei(count), list); });
}

void bind_images(GL_Context& ctx, const Image_Binding* bindings, uint32_t count) {
  for (uint32_t i = 0; i < std::min<uint32_t>(count, MAX_BINDINGS); ++i) {
    const Image_Binding& b = bindings[i];
    // Unlike a texture unit, an image unit with no texture is skipped, so its previous image stays
    // bound and cached.
    if (!b.texture) continue;
    const bool read = b.access & ACCESS_READ, write = b.access & ACCESS_WRITE;
    // An access with neither bit set falls through to write-only.
    const GLenum access = read && write ? GL_READ_WRITE : read ? GL_READ_ONLY : GL_WRITE_ONLY;
    const Image_Unit wanted{gl_part(b.texture).name, uint32_t(b.level), access,
                            texel_format(b.texture->format).internal};
    Image_Unit& cached = ctx.image_units[i];
    if (cached.name == wanted.name && cached.level == wanted.level && cached.access == wanted.access &&
        cached.format == wanted.format)
      continue;
    // Volumes and cube maps are bound with all their slices or faces, so the shader picks one by
    // coordinate; other kinds bind layer 0. This follows from the texture's kind and so has no
    // field of its own in the cached unit.
    const bool layered = b.texture->kind == Texture_Kind::TEXTURE_3D || b.texture->kind == Texture_Kind::TEXTURE_CM;
    gl::api.BindImageTexture(i, wanted.name, GLint(wanted.level), layered ? GL_TRUE : GL_FALSE, 0, access,
                             wanted.format);
    cached = wanted;
  }
}

void bind_storage_buffers(GL_Context& ctx, const Buffer_Binding* bindings, uint32_t count) {
  for (uint32_t i = 0; i < std::min<uint32_t>(count, MAX_BINDINGS); ++i) {
    const Buffer_Binding& b = bindings[i];
    if (!b.buffer) continue;
    const uint32_t name = heap_buffer(b.buffer);
    // The binding's offset is relative to its buffer, and the GL buffer is the whole heap. A
    // buffer at 4096 with a binding offset of 256 is bound at 4352.
    const int64_t offset = int64_t(b.buffer->offset) + b.offset;
    // Some drivers check the range against the whole buffer.
    const int64_t size = ctx.device.vendor == Device_Vendor::INTEL ? int64_t(b.buffer->size) - b.offset : b.length;
    Storage_Binding& cached = ctx.storage_bindings[i];
    // A bound range that starts at the same place and is at least as long will do. With 1024 bytes
    // bound, a request for 512 is skipped and one for 2048 rebinds, so the range a shader sees can
    // be longer than the length requested.
    if (cached.name == name && cached.offset == offset && cached.size >= size) continue;
    gl::api.BindBufferRange(GL_SHADER_STORAGE_BUFFER, i, name, GLintptr(offset), GLsizeiptr(size));
    cached = {name, offset, size};
  }
}

void set_draw_buffers(GL_Context& ctx, Target& target, const uint32_t* indices, uint32_t count, uint32_t srgb_mask) {
  const uint32_t n = std::min<uint32_t>(count, 8);
  if (is_swapchain(target)) {
    // The default framebuffer has no views to swap, so encoding is switched for the whole
    // framebuffer, by the bit of the first attachment. Its draw buffer is left alone.
    set_framebuffer_srgb(ctx, n > 0 && indices[0] < 32 && ((srgb_mask >> indices[0]) & 1u));
    return;
  }
  // With the switch on, GL encodes only attachments whose format is sRGB. Attaching either the
  // view or the plain texture therefore decides it for each attachment separately.
  set_framebuffer_srgb(ctx, true);
  GL_Target& part = gl_part(&target);
  if (part.srgb_mask != srgb_mask) {
    const uint32_t changed = part.srgb_mask ^ srgb_mask;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = indices[i];
      // The range tests come first, since they guard both the shift and the index into the
      // target's colours.
      if (a >= 8 || a >= target.color_count || !((changed >> a) & 1u)) continue;
      const Target_Attachment& at = target.colors[a];
      if (!at.texture) continue;
      const GL_Texture& t = gl_part(at.texture);
      const GLuint name = ((srgb_mask >> a) & 1u) && t.view ? t.view : t.name;
      // With a layer set, just that layer is attached; without one the whole level is, which for
      // array, cube and volume textures makes a layered attachment.
      if (at.layer)
        gl::api.NamedFramebufferTextureLayer(part.framebuffer, GL_COLOR_ATTACHMENT0 + a, name, GLint(at.level),
                                             GLint(*at.layer));
      else
        gl::api.NamedFramebufferTexture(part.framebuffer, GL_COLOR_ATTACHMENT0 + a, name, GLint(at.level));
    }
    part.srgb_mask = srgb_mask;
  }
  // Without colour attachments, such as in a depth-only pass, colour output is switched off.
  if (n == 0) {
    gl::api.NamedFramebufferDrawBuffer(part.framebuffer, GL_NONE);
  } else if (n == 1) {
    gl::api.NamedFramebufferDrawBuffer(part.framebuffer, GL_COLOR_ATTACHMENT0 + indices[0]);
  } else {
    GLenum buffers[8];
    // Fragment output i goes to attachment indices[i]: with indices 2, 0, output 0 lands in
    // attachment 2 and output 1 in attachment 0.
    for (uint32_t i = 0; i < n; ++i) buffers[i] = GL_COLOR_ATTACHMENT0 + indices[i];
    gl::api.NamedFramebufferDrawBuffers(part.framebuffer, GLsizei(n), buffers);
  }
}

// Works out which barrier bits this call's textures and images need and updates the pending flags
// as if the barrier had been issued. The caller must therefore pass the returned bits to
// MemoryBarrier before its draw or dispatch. The two pending sets hold plain pointers, so a
// texture has to leave both before its record is released.
GLbitfield apply_texture_barriers(GL_Context& ctx, const Texture_Binding* textures, uint32_t texture_count,
                                  const Image_Binding* images, uint32_t image_count) {
  // At most 32 entries: a list beats a map.
  struct Usage {
    Texture* texture;
    uint8_t state;  // barrier flags when the call began
    uint8_t use;    // READ_PENDING for a read now, WRITE_PENDING for a write now
  };
  std::array<Usage, 2 * MAX_BINDINGS> usage;
  size_t n = 0;
  // A texture that is both sampled and bound as an image, or bound on several units, gets a single
  // entry that merges its uses. Each loop adds at most MAX_BINDINGS entries, so the array cannot
  // overflow.
  auto entry = [&](Texture* t) -> Usage& {
    for (size_t i = 0; i < n; ++i)
      if (usage[i].texture == t) return usage[i];
    usage[n] = {t, 0, 0};
    return usage[n++];
  };
  for (uint32_t i = 0; i < std::min<uint32_t>(texture_count, MAX_BINDINGS); ++i) {
    if (!textures[i].texture) continue;
    Usage& u = entry(textures[i].texture);
    u.state |= gl_part(textures[i].texture).barrier_flags;
    u.use |= READ_PENDING;
  }
  for (uint32_t i = 0; i < std::min<uint32_t>(image_count, MAX_BINDINGS); ++i) {
    if (!images[i].texture) continue;
    Usage& u = entry(images[i].texture);
    u.state |= gl_part(images[i].texture).barrier_flags;
    if (images[i].access & ACCESS_READ) u.use |= READ_PENDING;
    if (images[i].access & ACCESS_WRITE) u.use |= WRITE_PENDING;
  }
  bool fetch = false, image = false;
  for (size_t i = 0; i < n; ++i) {
    // Reading after a recorded write asks for the fetch barrier; writing after a recorded read or
    // write asks for the image barrier. A read after reads needs nothing.
    if ((usage[i].use & READ_PENDING) && (usage[i].state & WRITE_PENDING)) fetch = true;
    if ((usage[i].use & WRITE_PENDING) && (usage[i].state & (READ_PENDING | WRITE_PENDING))) image = true;
  }
  GLbitfield bits = 0;
  if (fetch || image) {
    // A memory barrier is not tied to one texture, so the pending writes of all textures are
    // dropped, including those this call does not use. Later uses of them then need no barrier of
    // their own.
    for (Texture* t : ctx.textures_write_pending) gl_part(t).barrier_flags &= uint8_t(~WRITE_PENDING);
    ctx.textures_write_pending.clear();
  }
  if (fetch) bits |= GL_TEXTURE_FETCH_BARRIER_BIT;
  if (image) {
    for (Texture* t : ctx.textures_read_pending) gl_part(t).barrier_flags &= uint8_t(~READ_PENDING);
    ctx.textures_read_pending.clear();
    bits |= GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
  }
  for (size_t i = 0; i < n; ++i) {
    const Usage& u = usage[i];
    // The new flags come from the state saved at the start, so the clearing above has to be
    // repeated here. Example: a texture written earlier has flags 2; sampling it sets fetch and
    // leaves 1; writing it as an image next sets image and leaves 2 again.
    const bool read = ((u.state & READ_PENDING) && !image) || (u.use & READ_PENDING);
    const bool write = ((u.state & WRITE_PENDING) && !image && !fetch) || (u.use & WRITE_PENDING);
    gl_part(u.texture).barrier_flags = uint8_t((read ? READ_PENDING : 0) | (write ? WRITE_PENDING : 0));
    if (read)
      ctx.textures_read_pending.insert(u.texture);
    else
      ctx.textures_read_pending.erase(u.texture);
    if (write)
      ctx.textures_write_pending.insert(u.texture);
    else
      ctx.textures_write_pending.erase(u.texture);
  }
  return bits;
}

// Binds everything a dispatch needs, then gathers all barrier bits into a single MemoryBarrier,
// which has to come before the dispatch itself to order it after earlier writes.
void bind_for_dispatch(GL_Context& ctx, const Dispatch_Binding& binding, Buffer* indirect) {
  bind_textures(ctx, binding.textures.data(), binding.texture_count);
  bind_images(ctx, binding.images.data(), binding.image_count);
  bind_storage_buffers(ctx, binding.buffers.data(), binding.buffer_count);
  GLbitfield bits = 0;
  if (indirect) bind_buffer(ctx, heap_buffer(indirect), 0);
  use_program(ctx, binding.program ? gl_part(binding.program).program : 0);
  // The indirect buffer's flag is taken before storage_barriers, which overwrites the same heap
  // flag with what this dispatch will write. In the other order, a write that has not happened yet
  // would be mistaken for an earlier one and its flag cleared.
  if (indirect && take_shader_written(indirect)) bits |= GL_COMMAND_BARRIER_BIT;
  bits |= apply_texture_barriers(ctx, binding.textures.data(), binding.texture_count, binding.images.data(),
                                 binding.image_count);
  bits |= storage_barriers(binding.buffers.data(), binding.buffer_count);
  if (bits) gl::api.MemoryBarrier(bits);
}

void bind_for_draw(GL_Context& ctx, const Draw_Binding& binding, Buffer* indirect) {
  const uint32_t attachments = std::min<uint32_t>(binding.attachment_count, 8);
  apply_render_state(ctx, binding.state, attachments);
  bind_vertex_array(ctx, vertex_array_for(ctx, binding));
  bind_textures(ctx, binding.textures.data(), binding.texture_count);
  bind_images(ctx, binding.images.data(), binding.image_count);
  bind_storage_buffers(ctx, binding.buffers.data(), binding.buffer_count);
  if (indirect) bind_buffer(ctx, heap_buffer(indirect), 1);
  uint32_t srgb = 0;
  // The bit number is the target's attachment index, not the blend slot: if slot 0 draws to
  // attachment 2 with sRGB on, bit 2 is set. The bound of 32 keeps the shift defined.
  for (uint32_t i = 0; i < attachments; ++i)
    if (binding.state.blend[i].srgb && binding.attachments[i] < 32) srgb |= 1u << binding.attachments[i];
  if (binding.target) {
    Target& target = *binding.target;
    // The swapchain target is drawn through the context's default framebuffer; other targets have
    // a framebuffer object of their own.
    bind_draw_framebuffer(ctx, is_swapchain(target) ? ctx.default_framebuffer : gl_part(&target).framebuffer);
    set_draw_buffers(ctx, target, binding.attachments.data(), attachments, srgb);
  }
  use_program(ctx, binding.program ? gl_part(binding.program).program : 0);

  GLbitfield bits = 0;
  bool vertex = false;
  // The loop goes on after a hit so that both streams have their flags taken.
  for (const Vertex_Stream& s : binding.streams)
    if (take_shader_written(s.buffer)) vertex = true;
  if (vertex) bits |= GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
  if (take_shader_written(binding.index_buffer)) bits |= GL_ELEMENT_ARRAY_BARRIER_BIT;
  if (take_shader_written(indirect)) bits |= GL_COMMAND_BARRIER_BIT;
  if (binding.target)
    for (uint32_t i = 0; i < attachments; ++i) {
      const uint32_t a = binding.attachments[i];
      if (a >= 8) continue;
      const Texture* t = binding.target->colors[a].texture;
      // This has to look at the flags before apply_texture_barriers changes them. The flag is not
      // cleared here, because a framebuffer barrier does not cover texture fetches, and a later
      // sampling of the texture must still find the write pending.
      if (t && (gl_part(const_cast<Texture*>(t)).barrier_flags & WRITE_PENDING)) bits |= GL_FRAMEBUFFER_BARRIER_BIT;
    }
  bits |= apply_texture_barriers(ctx, binding.textures.data(), binding.texture_count, binding.images.data(),
                                 binding.image_count);
  bits |= storage_barriers(binding.buffers.data(), binding.buffer_count);
  if (bits) gl::api.MemoryBarrier(bits);
}

// The data holds values only for registers whose mask bit is set, packed in register order. With
// mask_low 0 and mask_high 1, the first bytes belong to register 64. The register number is also
// the uniform location. The program is addressed by name, so it need not be the current one.
void set_uniforms(GL_Context& ctx, const Program& program, uint64_t mask_low, uint64_t mask_high, const uint8_t* data) {
  (void)ctx;
  const GLuint name = gl_part(const_cast<Program*>(&program)).program;
  for (GLint i = 0; i < 128; ++i) {
    const uint64_t mask = i < 64 ? mask_low : mask_high;
    if (!((mask >> (i % 64)) & 1u)) continue;
    const Value_Kind kind =
        size_t(i) < program.registers.size() ? program.registers[size_t(i)].properties.kind : Value_Kind::INT;
    const size_t step = uniform_step(kind);
    alignas(16) uint8_t local[REGISTER_BYTES + 16] = {};
    std::memcpy(local, data, std::min(step, sizeof local));
    const auto* f = reinterpret_cast<const GLfloat*>(local);
    const auto* u = reinterpret_cast<const GLuint*>(local);
    const auto* s = reinterpret_cast<const GLint*>(local);
    switch (kind) {
      case Value_Kind::UINT:
        gl::api.ProgramUniform1uiv(name, i, 1, u);
        break;
      case Value_Kind::FLOAT:
        gl::api.ProgramUniform1fv(name, i, 1, f);
        break;
      case Value_Kind::IVEC2:
        gl::api.ProgramUniform2iv(name, i, 1, s);
        break;
      case Value_Kind::IVEC3:
        gl::api.ProgramUniform3iv(name, i, 1, s);
        break;
      case Value_Kind::IVEC4:
        gl::api.ProgramUniform4iv(name, i, 1, s);
        break;
      case Value_Kind::UVEC2:
        gl::api.ProgramUniform2uiv(name, i, 1, u);
        break;
      case Value_Kind::UVEC3:
        gl::api.ProgramUniform3uiv(name, i, 1, u);
        break;
      case Value_Kind::UVEC4:
        gl::api.ProgramUniform4uiv(name, i, 1, u);
        break;
      case Value_Kind::VEC2:
        gl::api.ProgramUniform2fv(name, i, 1, f);
        break;
      case Value_Kind::VEC3:
        gl::api.ProgramUniform3fv(name, i, 1, f);
        break;
      case Value_Kind::VEC4:
        gl::api.ProgramUniform4fv(name, i, 1, f);
        break;
      case Value_Kind::MAT2X2:
        // GL_FALSE means no transposition: matrices are expected column by column. The same holds
        // for the other matrix kinds below.
        gl::api.ProgramUniformMatrix2fv(name, i, 1, GL_FALSE, f);
        break;
      case Value_Kind::MAT3X3:
        gl::api.ProgramUniformMatrix3fv(name, i, 1, GL_FALSE, f);
        break;
      case Value_Kind::MAT4X4:
        gl::api.ProgramUniformMatrix4fv(name, i, 1, GL_FALSE, f);
        break;
      case Value_Kind::MAT2X3:
        gl::api.ProgramUniformMatrix2x3fv(name, i, 1, GL_FALSE, f);
        break;
      case Value_Kind::MAT3X2:
        gl::api.ProgramUniformMatrix3x2fv(name, i, 1, GL_FALSE, f);
        break;
      case Value_Kind::MAT2X4:
        gl::api.ProgramUniformMatrix2x4fv(name, i, 1, GL_FALSE, f);
        break;
      case Value_Kind::MAT4X2:
        gl::api.ProgramUniformMatrix4x2fv(name, i, 1, GL_FALSE, f);
        break;
      case Value_Kind::MAT3X4:
        gl::api.ProgramUniformMatrix3x4fv(name, i, 1, GL_FALSE, f);
        break;
      case Value_Kind::MAT4X3:
        gl::api.ProgramUniformMatrix4x3fv(name, i, 1, GL_FALSE, f);
        break;
      // INT and kinds without a case of their own are sent as one signed integer.
      default:
        gl::api.ProgramUniform1iv(name, i, 1, s);
        break;
    }
    // Whoever packs the data must use the same uniform_step for each kind, since one differing
    // step would shift the values of all later registers.
    data += step;
  }
}

}  // namespace qri
