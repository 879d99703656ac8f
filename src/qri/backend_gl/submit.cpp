// Command submission: the walk over a command buffer with its history, and
// what GL does for each kind but the transfers and Initialize.
#include <algorithm>

#include "qri/backend_gl/backend_gl.h"
#include "qri/validate.h"

namespace qri {

namespace {

// Recovers the context from the untyped pointer that gl_submit is handed. The cast checks nothing,
// so state has to point at a live GL_Context.
GL_Context& gl_context_of(void* state) { return *static_cast<GL_Context*>(state); }

// Runs before the heap's buffer is deleted, so the cached bindings match what GL holds afterwards.
// Both loops go through every slot instead of stopping at the first hit, since one buffer can be
// bound at several points at once.
void forget_buffer_bindings(GL_Context& ctx, uint32_t buffer) {
  for (uint32_t& b : ctx.buffer_bindings)
    if (b == buffer) b = 0;
  // Deleting a buffer unbinds it from the indexed points too; a recycled
  // name must be bound again.
  for (Storage_Binding& s : ctx.storage_bindings)
    if (s.name == buffer) s = {};
}

// Drops each trace of the texture from the context before its GL names go away. Works for a
// texture that was never initialized too: both names are then zero and only the pending sets are
// touched.
void destroy_texture_objects(GL_Context& ctx, Texture* texture) {
  // The pending sets are keyed by the Texture pointer, so an entry left behind would outlive the
  // object it points at.
  ctx.textures_write_pending.erase(texture);
  ctx.textures_read_pending.erase(texture);
  GL_Texture& t = gl_part(texture);
  for (GLuint* name : {&t.view, &t.name}) {
    if (*name == 0) continue;
    // Image and texture units cache raw GL names. GL may give a deleted name to the next texture,
    // which would then look already bound in these units.
    for (Image_Unit& unit : ctx.image_units)
      if (unit.name == *name) unit = {};
    for (uint32_t& unit : ctx.texture_units)
      if (unit == *name) unit = 0;
    gl::api.DeleteTextures(1, name);
  }
  // Zeroed names make a second destroy of the same texture skip the loop body.
  t = {};
}

// Ends a program in whichever state it is: still compiling or linking, in which case its entry in
// pending_programs is taken apart first, or finished. The GL program is deleted last because the
// pending entry's shaders may still be attached to it.
void destroy_program_objects(GL_Context& ctx, Program* program) {
  GL_Program& p = gl_part(program);
  if (p.program != 0 && ctx.current_program == p.program) ctx.current_program = 0;
  for (auto it = ctx.pending_programs.begin(); it != ctx.pending_programs.end(); ++it) {
    if (it->program != p.program) continue;
    for (GL_Shader& s : it->shaders) {
      if (s.shader == 0) continue;
      // Shaders are detached only in the LINKING state. GL merely flags an attached shader for
      // deletion, so the detach has to come before shader_destroy.
      if (it->state == Pending_State::LINKING) gl::api.DetachShader(it->program, s.shader);
      shader_destroy(s);
    }
    // A waiter on the compile status gets a final answer here; with the entry gone, nothing in the
    // pending list would settle it later.
    set_status(it->status, Promise_State::FAILED);
    // The erase invalidates the iterator, so the loop has to be left at once.
    ctx.pending_programs.erase(it);
    break;
  }
  if (p.program) gl::api.DeleteProgram(p.program);
  p = {};
}

// Frees the ring of buffers behind a recorder or a replayer. The caller passes the index in
// buffer_bindings that its kind of stream uses, and that slot is cleared if it holds one of the
// ring's buffers.
void destroy_stream(GL_Context& ctx, GL_Stream& s, size_t binding_slot) {
  if (s.buffers) {
    for (int64_t i = 0; i < s.count; ++i)
      if (ctx.buffer_bindings[binding_slot] == s.buffers[i]) ctx.buffer_bindings[binding_slot] = 0;
    gl::api.DeleteBuffers(GLsizei(s.count), s.buffers);
    delete[] s.buffers;
  }
  // Resets the array pointer, the count and the read and write positions together, so a second
  // call finds no buffers and does nothing.
  s = {};
}

// A group number other than zero opens a debug group, zero closes the innermost one. Pushes and
// pops therefore have to balance over the command stream. The message goes with its explicit
// length, so it needs no terminating zero.
void do_debug(GL_Context& ctx, const Command_Debug& debug) {
  if (!ctx.debug_output) return;
  if (debug.group != 0)
    gl::api.PushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, debug.group, GLsizei(debug.message.size()),
                           debug.message.data());
  else
    gl::api.PopDebugGroup();
}

// Writes one timestamp per command, so a measured span takes a begin and an end command. Both have
// to run under the same timer_slot value, or the two stamps land in different slots.
void do_profile(GL_Context& ctx, const Command_Profile& profile) {
  if (!profile.timer) return;
  GL_Timer& t = gl_part(profile.timer);
  // The slot counter runs freely and its low two bits pick one of four slots: timer_slot 6 gives
  // slot 2.
  const uint32_t s = ctx.timer_slot & 3;
  if (profile.begin) {
    gl::api.QueryCounter(t.slots[s].begin, GL_TIMESTAMP);
    // One bit per slot marks it as holding a query: slot 2 sets bit value 4. The bit is set at the
    // begin stamp, before the end stamp has been issued.
    t.pending |= uint64_t{1} << s;
  } else {
    gl::api.QueryCounter(t.slots[s].end, GL_TIMESTAMP);
  }
}

// The debugger's in-application table: frame capture start and end are its
// 20th and 22nd entries.
using Capture_Entry = void (*)(void* device, void* window);
// Indices count from zero, so the 20th entry is 19 and the 22nd is 21.
inline constexpr size_t START_FRAME_CAPTURE = 19;
inline constexpr size_t END_FRAME_CAPTURE = 21;

// Treats the debugger's interface as a plain array of function pointers and calls one of two
// entries. That works because function pointers there all have the same size; an entry of another
// signature must not be called through Capture_Entry.
void do_capture(GL_Context& ctx, const Command_Capture& capture) {
  if (!ctx.renderdoc) return;
  auto* table = static_cast<Capture_Entry*>(ctx.renderdoc);
  const Capture_Entry entry = table[capture.begin ? START_FRAME_CAPTURE : END_FRAME_CAPTURE];
  // Null for device and window names no particular one, which leaves the choice of what to capture
  // to the debugger.
  if (entry) entry(nullptr, nullptr);
}

// Serves the direct and the indirect command alike. The caller passes either groups or indirect;
// groups wins if both are given, and with neither the program is bound but nothing is dispatched.
void do_dispatch(GL_Context& ctx, const Dispatch_Binding& binding, const std::array<uint32_t, 3>* groups,
                 Buffer* indirect, int64_t indirect_offset, const uint8_t* uniforms) {
  if (!binding.program) return;
  bind_for_dispatch(ctx, binding, indirect);
  set_uniforms(ctx, *binding.program, binding.mask[0], binding.mask[1], uniforms);
  // The indirect call takes a byte offset into the bound indirect buffer. It is the sum of the
  // buffer's own place in its heap and the command's offset: 1024 plus 12 reads the group counts
  // at byte 1036.
  if (groups)
    gl::api.DispatchCompute((*groups)[0], (*groups)[1], (*groups)[2]);
  else if (indirect)
    gl::api.DispatchComputeIndirect(GLintptr(int64_t(indirect->offset) + indirect_offset));
}

GLenum draw_mode(Primitive primitive) {
  switch (primitive) {
    case Primitive::TRIANGLES:
      return GL_TRIANGLES;
    case Primitive::TRIANGLE_STRIP:
      return GL_TRIANGLE_STRIP;
    case Primitive::LINES:
      return GL_LINES;
    case Primitive::POINTS:
      return GL_POINTS;
  }
  // Reached only for a value outside the enumeration, which is drawn as triangles.
  return GL_TRIANGLES;
}

// The three GL enums that describe a clear value: the storage format that buffer clears need, then
// the layout and component type of the bytes passed in. Texture clears use only the last two.
struct Clear_Format {
  GLenum internal, format, type;
};
// The 41 clear texels: ten component types for one to four components,
// then sRGB.
Clear_Format clear_format(Clear_Texel texel) {
  const auto index = static_cast<size_t>(texel);
  // Has to come before the table lookup: 40 divided by 10 would index a fifth row, and the tables
  // have four.
  if (index >= 40) return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
  static constexpr GLenum INTERNAL[4][10] = {
      {GL_R8, GL_R16, GL_R16F, GL_R32F, GL_R8I, GL_R16I, GL_R32I, GL_R8UI, GL_R16UI, GL_R32UI},
      {GL_RG8, GL_RG16, GL_RG16F, GL_RG32F, GL_RG8I, GL_RG16I, GL_RG32I, GL_RG8UI, GL_RG16UI, GL_RG32UI},
      {GL_RGB8, GL_RGB16, GL_RGB16F, GL_RGB32F, GL_RGB8I, GL_RGB16I, GL_RGB32I, GL_RGB8UI, GL_RGB16UI, GL_RGB32UI},
      {GL_RGBA8, GL_RGBA16, GL_RGBA16F, GL_RGBA32F, GL_RGBA8I, GL_RGBA16I, GL_RGBA32I, GL_RGBA8UI, GL_RGBA16UI,
       GL_RGBA32UI},
  };
  static constexpr GLenum FORMAT[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
  static constexpr GLenum INTEGER_FORMAT[4] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
  static constexpr GLenum TYPE[10] = {GL_UNSIGNED_BYTE,  GL_UNSIGNED_SHORT, GL_HALF_FLOAT, GL_FLOAT,
                                      GL_BYTE,           GL_SHORT,          GL_INT,        GL_UNSIGNED_BYTE,
                                      GL_UNSIGNED_SHORT, GL_UNSIGNED_INT};
  // The texel number holds both table indices. Texel 32 gives components 3 and type 2, which is
  // GL_RGBA16F with GL_RGBA and GL_HALF_FLOAT. The order of Clear_Texel and the tables must change
  // together.
  const size_t components = index / 10, type = index % 10;
  // Columns 0 to 3 are normalized or floating, 4 to 9 are signed and unsigned integers. GL wants
  // the _INTEGER layouts for integer storage, so texel 4 pairs GL_R8I with GL_RED_INTEGER and
  // GL_BYTE.
  const bool integer = type >= 4;
  return {INTERNAL[components][type], integer ? INTEGER_FORMAT[components] : FORMAT[components], TYPE[type]};
}

// Clears the chosen attachments of a target. GL framebuffer clears obey the write masks, so a
// render state that opens the needed masks is applied first, then the draw buffers are set, and
// only then are the clears issued.
void clear_target(GL_Context& ctx, Target& target, const Target_Region& region, const Command_Clear_Target_Data& d) {
  // The clears field holds one bit per attachment kind, the bit number being the enumerator's
  // value.
  const auto has = [&](uint32_t kind) { return (d.clears >> kind) & 1u; };
  // The list is cut at eight colour entries, which bounds the indexing of blend and colors below.
  const uint32_t count = std::min<uint32_t>(region.count, 8);
  Render_State state;
  if (has(uint32_t(Target_Attachment_Kind::DEPTH))) {
    state.depth.test = true;
    state.depth.write = true;
    state.depth.compare = 7;
  }
  if (has(uint32_t(Target_Attachment_Kind::STENCIL))) {
    state.stencil_enabled = true;
    state.stencil_front.write_mask = 0xFFFF;
    state.stencil_front.compare = 7;
  }
  state.viewport = {0, 0, target.size[0], target.size[1]};
  // Draw buffers are numbered by their position in the list, as GL numbers
  // them: blend entry j and draw buffer j belong to the list's j-th entry.
  uint32_t entries = 0;
  for (uint32_t j = 0; j < count; ++j) {
    if (!has(uint32_t(Target_Attachment_Kind::COLOR0) + j)) continue;
    // Starts from the context's current blend entry, so that apart from the opened write mask it
    // equals what is set already.
    state.blend[j] = ctx.render_state.blend[j];
    state.blend[j].write_mask = 0xF;
    // Ends as the highest cleared position plus one. Clearing positions 0 and 2 gives 3, so entry
    // 1 is applied as well, with the defaults of Render_State.
    entries = j + 1;
  }
  apply_render_state(ctx, state, entries);
  // A swapchain target is drawn through the context's default framebuffer instead of one of its
  // own.
  const GLuint framebuffer = is_swapchain(target) ? ctx.default_framebuffer : gl_part(&target).framebuffer;
  // Must precede the colour clears, as GL takes their index j as a draw buffer number and not as
  // an attachment number.
  set_draw_buffers(ctx, target, region.buffers.data(), count, 0);
  for (uint32_t j = 0; j < count; ++j)
    if (has(uint32_t(Target_Attachment_Kind::COLOR0) + j))
      gl::api.ClearNamedFramebufferfv(framebuffer, GL_COLOR, GLint(j), d.colors[j].data());
  const bool depth = has(uint32_t(Target_Attachment_Kind::DEPTH)),
             stencil = has(uint32_t(Target_Attachment_Kind::STENCIL));
  if (target.depth && target.depth == target.stencil && depth && stencil) {
    gl::api.ClearNamedFramebufferfi(framebuffer, GL_DEPTH_STENCIL, 0, d.depth, d.stencil);
  } else if (depth) {
    gl::api.ClearNamedFramebufferfv(framebuffer, GL_DEPTH, 0, &d.depth);
  } else if (stencil) {
    const GLint value = d.stencil;
    gl::api.ClearNamedFramebufferiv(framebuffer, GL_STENCIL, 0, &value);
  }
}

}  // namespace

// Releases the GL side of any resource and resets its back-end part, so destroying it twice finds
// nothing left to free. Cached names and pointers are dropped in the same step, since GL can reuse
// the names.
void do_destroy(GL_Context& ctx, const Command_Destroy& payload) {
  void* object = payload.resource.object;
  if (!object) return;
  // Downloads of the resource still in flight end here: their transfer
  // fails rather than staying pending for ever.
  std::erase_if(ctx.pending_downloads, [&](Pending_Download& d) {
    // The predicate does the clean-up itself, so whatever it returns true for has already had its
    // buffer released and its promise settled.
    if (!(d.resource == payload.resource)) return false;
    release_buffer(ctx, d.buffer);
    // A download may have no transfer attached; then only its buffer is released.
    if (d.transfer) set_status(d.transfer->promise, Promise_State::FAILED);
    return true;
  });
  switch (payload.resource.tag) {
    case Resource_Tag::TEXTURE:
      destroy_texture_objects(ctx, static_cast<Texture*>(object));
      break;
    case Resource_Tag::TIMER: {
      GL_Timer& t = gl_part(static_cast<Timer*>(object));
      for (GL_Timer_Slot& slot : t.slots) {
        const GLuint names[2] = {slot.begin, slot.end};
        gl::api.DeleteQueries(2, names);
      }
      // The context's list holds the address of the timer's GL part, which must not stay there
      // once the timer is gone.
      std::erase(ctx.timers, &t);
      t = {};
      break;
    }
    case Resource_Tag::TARGET: {
      GL_Target& t = gl_part(static_cast<Target*>(object));
      if (t.framebuffer) {
        gl::api.DeleteFramebuffers(1, &t.framebuffer);
        // GL falls back to framebuffer zero when a bound one is deleted, and the cached bindings
        // follow it.
        if (ctx.draw_framebuffer == t.framebuffer) ctx.draw_framebuffer = 0;
        if (ctx.read_framebuffer == t.framebuffer) ctx.read_framebuffer = 0;
      }
      t = {};
      break;
    }
    case Resource_Tag::HEAP: {
      auto* heap = static_cast<Heap*>(object);
      GL_Heap& h = gl_part(heap);
      forget_buffer_bindings(ctx, h.buffer);
      // The belt may live in this heap. It is shut down while the buffer name is still valid,
      // hence before the delete.
      if (heap->ctx && heap->ctx->belt.heap == heap) belt_fini(ctx, h.buffer);
      if (h.buffer) gl::api.DeleteBuffers(1, &h.buffer);
      // Cached vertex arrays can refer to the deleted buffer by name. The whole cache goes instead
      // of searching for the ones affected, and the current binding is reset because it may have
      // been one of them.
      lru_clear(ctx.vertex_array_cache);
      ctx.vertex_array_binding = 0;
      h = {};
      break;
    }
    case Resource_Tag::PROGRAM:
      destroy_program_objects(ctx, static_cast<Program*>(object));
      break;
    case Resource_Tag::RECORDER: {
      auto* recorder = static_cast<Recorder*>(object);
      GL_Stream& s = gl_part(recorder);
      // Frames still in flight reach the callback, in order.
      while (s.buffers && s.count > 0 && s.read != s.write) {
        // The read and write positions only count up, and the remainder picks the buffer. With
        // three buffers, read 4 and write 6, this visits buffers 1 and 2.
        const GLuint buffer = s.buffers[s.read % s.count];
        // Mapping for reading waits until GL has finished writing the buffer, so destroying a
        // recorder can block. A frame that fails to map is passed over without a callback.
        if (void* bytes = gl::api.MapNamedBuffer(buffer, GL_READ_ONLY)) {
          if (recorder->callback)
            recorder->callback(recorder->user, static_cast<const uint8_t*>(bytes),
                               std::max<int64_t>(recorder->frame_size, 0), heap_allocator());
          gl::api.UnmapNamedBuffer(buffer);
        }
        // Advances even after a failed map; otherwise the loop would never end.
        ++s.read;
      }
      // Comes after the drain, because it deletes the buffers that the loop reads.
      destroy_stream(ctx, s, 2);
      break;
    }
    case Resource_Tag::REPLAYER:
      destroy_stream(ctx, gl_part(static_cast<Replayer*>(object)), 3);
      break;
    case Resource_Tag::NONE:
      break;
  }
}

// Picks the GL draw call for a direct or an indirect draw. A null counts means indirect: the
// numbers then come from the indirect buffer. The command itself is passed only for its source
// location in the error message.
void do_draw(GL_Context& ctx, const Command* command, const Draw_Binding& binding, const Draw_Counts* counts,
             Buffer* indirect, int64_t indirect_offset, const uint8_t* uniforms) {
  if (!binding.program) return;
  const bool indexed = binding.index_buffer != nullptr;
  // Checked before anything is bound, so a skipped draw leaves the context as it was.
  if (counts && counts->base_vertex != 0 && !indexed) {
    // No GL call draws a base vertex without indices.
    error_at(command->location, "base vertex without an index buffer: draw skipped");
    return;
  }
  bind_for_draw(ctx, binding, indirect);
  set_uniforms(ctx, *binding.program, binding.mask[0], binding.mask[1], uniforms);
  const GLenum mode = draw_mode(binding.primitive);
  const GLenum type = binding.index_kind == Index_Kind::U32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
  const uint64_t index_size = binding.index_kind == Index_Kind::U32 ? 4 : 2;
  if (!counts) {
    // With an indirect buffer bound, GL reads this pointer as a byte offset into it, hence the
    // integer turned into a pointer.
    const auto offset =
        reinterpret_cast<const void*>(uintptr_t(int64_t(indirect ? indirect->offset : 0) + indirect_offset));
    if (indexed)
      gl::api.DrawElementsIndirect(mode, type, offset);
    else
      gl::api.DrawArraysIndirect(mode, offset);
    return;
  }
  const GLsizei count = GLsizei(counts->count);
  const GLint base_vertex = GLint(counts->base_vertex);
  // With instance_count 0 and base_instance 5 the line below yields one instance; with both zero
  // it yields zero, which selects the calls without instancing.
  const GLuint base_instance = counts->base_instance;
  // A base instance alone draws one instance from it.
  const GLsizei instances = GLsizei(counts->instance_count ? counts->instance_count : base_instance ? 1 : 0);
  if (!indexed) {
    if (instances == 0)
      gl::api.DrawArrays(mode, GLint(counts->first), count);
    else if (base_instance == 0)
      gl::api.DrawArraysInstanced(mode, GLint(counts->first), count, instances);
    else
      gl::api.DrawArraysInstancedBaseInstance(mode, GLint(counts->first), count, instances, base_instance);
    return;
  }
  // The first index is turned into bytes and added to the index buffer's place in its heap: first
  // 6 with 16-bit indices at heap offset 256 gives 268.
  const auto offset =
      reinterpret_cast<const void*>(uintptr_t(uint64_t(counts->first) * index_size + binding.index_buffer->offset));
  // From here on the plainest call that can express the arguments is taken; the full form comes
  // last, when both base vertex and base instance are set.
  if (instances == 0) {
    if (base_vertex == 0)
      gl::api.DrawElements(mode, count, type, offset);
    else
      gl::api.DrawElementsBaseVertex(mode, count, type, offset, base_vertex);
  } else if (base_vertex == 0 && base_instance == 0) {
    gl::api.DrawElementsInstanced(mode, count, type, offset, instances);
  } else if (base_instance == 0) {
    gl::api.DrawElementsInstancedBaseVertex(mode, count, type, offset, instances, base_vertex);
  } else if (base_vertex == 0) {
    gl::api.DrawElementsInstancedBaseInstance(mode, count, type, offset, instances, base_instance);
  } else {
    gl::api.DrawElementsInstancedBaseVertexBaseInstance(mode, count, type, offset, instances, base_vertex,
                                                        base_instance);
  }
}

// Copies between two resources of the same kind. Textures and heaps are copied unscaled, with the
// extent taken from the source region; targets go through a framebuffer blit, which can scale.
void do_blit(GL_Context& ctx, const Command_Blit& blit) {
  if (blit.source.tag != blit.destination.tag || !blit.source.object || !blit.destination.object) return;
  switch (blit.destination.tag) {
    case Resource_Tag::TEXTURE: {
      auto* src = static_cast<Texture*>(blit.source.object);
      auto* dst = static_cast<Texture*>(blit.destination.object);
      const Texture_Subregion& s = blit.source_region.texture_sub;
      const Texture_Subregion& d = blit.destination_region.texture_sub;
      // Each texture with its own target: a cube map and a 2D texture may
      // be copied between.
      gl::api.CopyImageSubData(gl_part(src).name, texture_target(src->kind), GLint(s.level), GLint(s.offset[0]),
                               GLint(s.offset[1]), GLint(s.offset[2]), gl_part(dst).name, texture_target(dst->kind),
                               GLint(d.level), GLint(d.offset[0]), GLint(d.offset[1]), GLint(d.offset[2]),
                               GLsizei(s.size[0]), GLsizei(s.size[1]), GLsizei(s.size[2]));
      break;
    }
    case Resource_Tag::HEAP: {
      const Heap_Subregion& s = blit.source_region.heap_sub;
      const Heap_Subregion& d = blit.destination_region.heap_sub;
      // Only the source length counts. GL rejects overlapping ranges when source and destination
      // are the same buffer.
      gl::api.CopyNamedBufferSubData(gl_part(static_cast<Heap*>(blit.source.object)).buffer,
                                     gl_part(static_cast<Heap*>(blit.destination.object)).buffer,
                                     GLintptr(s.offset + s.suboffset), GLintptr(d.offset + d.suboffset),
                                     GLsizeiptr(s.length));
      break;
    }
    case Resource_Tag::TARGET: {
      auto& src = *static_cast<Target*>(blit.source.object);
      auto& dst = *static_cast<Target*>(blit.destination.object);
      const Target_Region& sr = blit.source_region.target;
      const Target_Region& dr = blit.destination_region.target;
      const uint32_t set = blit.data.target.attachments;
      GLbitfield mask = 0;
      if ((set >> uint32_t(Target_Attachment_Kind::DEPTH)) & 1u) mask |= GL_DEPTH_BUFFER_BIT;
      if ((set >> uint32_t(Target_Attachment_Kind::STENCIL)) & 1u) mask |= GL_STENCIL_BUFFER_BIT;
      // GL has one bit for all colours, so any requested colour sets it. Which attachments receive
      // the copy is decided by the draw buffers set below.
      for (uint32_t j = 0; j < std::min<uint32_t>(dr.count, 8); ++j)
        if ((set >> (uint32_t(Target_Attachment_Kind::COLOR0) + j)) & 1u) mask |= GL_COLOR_BUFFER_BIT;
      set_draw_buffers(ctx, dst, dr.buffers.data(), dr.count, 0);
      const GLuint src_fb = is_swapchain(src) ? ctx.default_framebuffer : gl_part(&src).framebuffer;
      const GLuint dst_fb = is_swapchain(dst) ? ctx.default_framebuffer : gl_part(&dst).framebuffer;
      // A blit reads colour from a single buffer, the first of the source region. The read buffer
      // is part of the framebuffer object's own state, so the last choice is remembered per target
      // and the call is made only when it changes.
      if (sr.count > 0 && !is_swapchain(src) && gl_part(&src).read_buffer != sr.buffers[0]) {
        gl::api.NamedFramebufferReadBuffer(src_fb, GL_COLOR_ATTACHMENT0 + sr.buffers[0]);
        gl_part(&src).read_buffer = sr.buffers[0];
      }
      // Covers the full source and the full destination, so differing sizes scale the image. GL
      // allows only GL_NEAREST once depth or stencil is in the mask.
      gl::api.BlitNamedFramebuffer(src_fb, dst_fb, 0, 0, GLint(src.size[0]), GLint(src.size[1]), 0, 0,
                                   GLint(dst.size[0]), GLint(dst.size[1]), mask, GL_NEAREST);
      break;
    }
    default:
      break;
  }
}

// The region's tag selects the kind of clear, and the resource's tag has to agree with it; a
// mismatch is dropped without a message, before the object pointer is cast to the wrong type.
void do_clear(GL_Context& ctx, const Command_Clear& clear) {
  if (!clear.resource.object) return;
  const Clear_Format f = clear_format(clear.data.value.texel);
  const void* value = clear.data.value.bytes.data();
  switch (clear.region.tag) {
    case Region_Tag::HEAP:
      if (clear.resource.tag != Resource_Tag::HEAP) return;
      // Clears the whole GL buffer behind the heap, repeating the texel over it; HEAP_SUB limits
      // this to a byte range.
      gl::api.ClearNamedBufferData(gl_part(static_cast<Heap*>(clear.resource.object)).buffer, f.internal, f.format,
                                   f.type, value);
      break;
    case Region_Tag::TEXTURE:
      if (clear.resource.tag != Resource_Tag::TEXTURE) return;
      gl::api.ClearTexImage(gl_part(static_cast<Texture*>(clear.resource.object)).name,
                            GLint(clear.region.texture.level), f.format, f.type, value);
      break;
    case Region_Tag::TEXTURE_SUB: {
      if (clear.resource.tag != Resource_Tag::TEXTURE) return;
      const Texture_Subregion& r = clear.region.texture_sub;
      gl::api.ClearTexSubImage(gl_part(static_cast<Texture*>(clear.resource.object)).name, GLint(r.level),
                               GLint(r.offset[0]), GLint(r.offset[1]), GLint(r.offset[2]), GLsizei(r.size[0]),
                               GLsizei(r.size[1]), GLsizei(r.size[2]), f.format, f.type, value);
      break;
    }
    case Region_Tag::HEAP_SUB: {
      if (clear.resource.tag != Resource_Tag::HEAP) return;
      const Heap_Subregion& r = clear.region.heap_sub;
      gl::api.ClearNamedBufferSubData(gl_part(static_cast<Heap*>(clear.resource.object)).buffer, f.internal,
                                      GLintptr(r.offset + r.suboffset), GLsizeiptr(r.length), f.format, f.type, value);
      break;
    }
    case Region_Tag::TARGET:
      if (clear.resource.tag != Resource_Tag::TARGET || clear.data.tag != Command_Clear_Data::Tag::TARGET) return;
      clear_target(ctx, *static_cast<Target*>(clear.resource.object), clear.region.target, clear.data.target);
      break;
    case Region_Tag::NONE:
      break;
  }
}

// Runs the records of one command buffer in order on the calling thread. Each record begins with a
// Command header whose size gives the distance to the next. The result tells whether the device is
// still there, not whether each command succeeded.
bool gl_submit(void* state, Command_Buffer& buffer, Allocator allocator) {
  auto& ctx = gl_context_of(state);
  // An empty buffer is no failure; the answer still reports a lost device.
  if (buffer.used <= 0 || !buffer.data) return !ctx.device_lost.load();
  uint8_t* p = buffer.data;
  uint8_t* const end = buffer.data + buffer.used;
  while (p < end) {
    auto* c = reinterpret_cast<Command*>(p);
    // Recorded before the command runs, so the history already includes a command that fails or
    // hangs in the driver.
    history_append(ctx, *c);
    switch (c->kind) {
      case Command_Kind::INITIALIZE:
        do_initialize(ctx, *command_payload<Command_Initialize>(c), allocator);
        break;
      case Command_Kind::DESTROY:
        do_destroy(ctx, *command_payload<Command_Destroy>(c));
        break;
      case Command_Kind::UPLOAD:
        do_upload(ctx, *command_payload<Command_Upload>(c));
        break;
      case Command_Kind::DOWNLOAD:
        do_download(ctx, *command_payload<Command_Download>(c));
        break;
      case Command_Kind::DEBUG:
        do_debug(ctx, *command_payload<Command_Debug>(c));
        break;
      case Command_Kind::PROFILE:
        do_profile(ctx, *command_payload<Command_Profile>(c));
        break;
      case Command_Kind::CAPTURE:
        do_capture(ctx, *command_payload<Command_Capture>(c));
        break;
      case Command_Kind::DISPATCH: {
        // The direct and indirect forms share one function: this one passes groups and no indirect
        // buffer, the next one the reverse. Draws below do the same with counts.
        const auto* d = command_payload<Command_Dispatch>(c);
        do_dispatch(ctx, d->binding, &d->groups, nullptr, 0, uniform_data(d));
        break;
      }
      case Command_Kind::DISPATCH_INDIRECT: {
        const auto* d = command_payload<Command_Dispatch_Indirect>(c);
        do_dispatch(ctx, d->binding, nullptr, d->indirect, d->indirect_offset, uniform_data(d));
        break;
      }
      case Command_Kind::DRAW: {
        const auto* d = command_payload<Command_Draw>(c);
        const Draw_Counts counts{d->count, d->first, d->instance_count, d->base_vertex, d->base_instance};
        do_draw(ctx, c, d->binding, &counts, nullptr, 0, uniform_data(d));
        break;
      }
      case Command_Kind::DRAW_INDIRECT: {
        const auto* d = command_payload<Command_Draw_Indirect>(c);
        do_draw(ctx, c, d->binding, nullptr, d->indirect, d->indirect_offset, uniform_data(d));
        break;
      }
      case Command_Kind::BLIT:
        do_blit(ctx, *command_payload<Command_Blit>(c));
        break;
      case Command_Kind::CLEAR:
        do_clear(ctx, *command_payload<Command_Clear>(c));
        break;
      case Command_Kind::RECORD:
        if (Recorder* r = command_payload<Command_Record>(c)->recorder) do_record(ctx, *r, allocator);
        break;
      case Command_Kind::REPLAY:
        if (Replayer* r = command_payload<Command_Replay>(c)->replayer) do_replay(ctx, *r, allocator);
        break;
      case Command_Kind::BELT:
        do_belt(ctx, *command_payload<Command_Belt>(c));
        break;
      case Command_Kind::GENERATE_MIPMAPS:
        if (Texture* t = command_payload<Command_Generate_Mipmaps>(c)->texture)
          gl::api.GenerateTextureMipmap(gl_part(t).name);
        break;
      default:
        break;  // an unknown kind is skipped
    }
    if (c->size <= 0) break;  // a broken record would never end the walk
    // Also steps over the kinds that were skipped, as the size is in the header.
    p += c->size;
  }
  // Loaded again after the walk, so a loss noticed during these commands is reported by this same
  // call.
  return !ctx.device_lost.load();
}

}  // namespace qri
