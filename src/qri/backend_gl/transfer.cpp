// Transfers between the core's staging memory and heaps or textures, the
// staging belt's fences, and the recorder and replayer pixel-buffer rings.
// Every range a transfer names is checked against the transfer's length
// before GL reads or writes it: a range outside fails the transfer.
#include <algorithm>

#include "qri/backend_gl/backend_gl.h"
#include "qri/texture.h"

namespace qri {

namespace {

// A void result lets a caller write `return fail(transfer)` and leave in one statement. Once a
// transfer is present, do_upload and do_download end in fail, in done, or in a download left
// pending by texture_download.
void fail(const Transfer& t) { set_status(t.promise, Promise_State::FAILED); }
void done(const Transfer& t) { set_status(t.promise, Promise_State::COMPLETE); }

enum : size_t {
  UNPACK_ALIGNMENT,
  UNPACK_ROW_LENGTH,
  UNPACK_IMAGE_HEIGHT,
  PACK_ALIGNMENT,
  PACK_ROW_LENGTH,
  PACK_IMAGE_HEIGHT
};
// Indices into ctx.buffer_bindings for the pixel pack and unpack buffers. While either is bound,
// GL takes the pointer given to a pixel call as an offset into that buffer, not as a memory
// address.
enum : uint32_t { PACK_SLOT = 2, UNPACK_SLOT = 3 };

// Alignment 1 keeps rows tightly packed, as box_bytes counts them. With GL's initial alignment of
// 4, a row of three one-byte texels would take four bytes and shift every later row. Zero for the
// other two means that the row length and image height follow the size of the copy.
void pack_defaults(GL_Context& ctx) {
  set_pixel_store(ctx, PACK_ALIGNMENT, 1);
  set_pixel_store(ctx, PACK_ROW_LENGTH, 0);
  set_pixel_store(ctx, PACK_IMAGE_HEIGHT, 0);
}
void unpack_defaults(GL_Context& ctx) {
  set_pixel_store(ctx, UNPACK_ALIGNMENT, 1);
  set_pixel_store(ctx, UNPACK_ROW_LENGTH, 0);
  set_pixel_store(ctx, UNPACK_IMAGE_HEIGHT, 0);
}

// A box of a level: where its first texel lies in the whole-image layout
// and where its last texel ends; false when it leaves the level.
struct Box_Bytes {
  uint64_t first = 0, end = 0;
};
// Offsets count from the start of the whole image, so the level's own offset and the cube face are
// included. Example: 32-bit texels, a 2D level 8 wide at offset 0, a box at (2,1) of size 3 by 2.
// First is (2 + 8*1)*4 = 40. The last texel has index 4 + 8*2 = 20, so end is 21*4 = 84.
std::optional<Box_Bytes> box_bytes(const Texture& t, const Texture_Subregion& r) {
  if (r.level >= t.level_count || r.level >= t.levels.size()) return std::nullopt;
  const Texture_Level& l = t.levels[r.level];
  const uint64_t b = bits_per_texel(t.format);
  const bool volume = t.kind == Texture_Kind::TEXTURE_3D;
  // Axes that the kind does not have are forced to offset 0 and size 1, so whatever the caller
  // left in them cannot make the box fail.
  const uint64_t x = r.offset[0], y = t.kind == Texture_Kind::TEXTURE_1D ? 0 : r.offset[1],
                 z = volume ? r.offset[2] : 0;
  const uint64_t sx = r.size[0], sy = t.kind == Texture_Kind::TEXTURE_1D ? 1 : r.size[1], sz = volume ? r.size[2] : 1;
  const uint64_t w = std::max<uint32_t>(l.width, 1), h = std::max<uint32_t>(l.height, 1);
  const uint64_t d = volume ? std::max<uint32_t>(l.depth, 1) : 1;
  if (sx == 0 || sy == 0 || sz == 0 || x + sx > w || y + sy > h || z + sz > d) return std::nullopt;
  if (t.kind == Texture_Kind::TEXTURE_CM && static_cast<uint32_t>(r.face) > 5) return std::nullopt;
  // The six faces lie one after another within the level, each taking a sixth of its size.
  const uint64_t face = t.kind == Texture_Kind::TEXTURE_CM ? static_cast<uint32_t>(r.face) * (l.size / 6) : 0;
  // The start rounds down to a whole byte and the end rounds up, so texels smaller than a byte
  // still have their full bytes counted.
  const uint64_t first = l.offset + face + ((x + w * (y + h * z)) * b) / 8;
  const uint64_t last = (x + sx - 1) + w * ((y + sy - 1) + h * (z + sz - 1));
  return Box_Bytes{first, l.offset + face + ((last + 1) * b + 7) / 8};
}

// The level sits at its offset in the whole-image layout, so a transfer must reach the end of that
// level and not merely be as long as it. A level of 256 bytes at offset 1024 needs a length of at
// least 1280.
bool whole_level_fits(const Texture& t, uint32_t level, uint64_t length) {
  if (level >= t.level_count || level >= t.levels.size()) return false;
  const Texture_Level& l = t.levels[level];
  return l.offset + l.size <= length;
}

// Starts a read into a fresh buffer and returns without waiting for the GPU. The caller must
// already have checked the level with whole_level_fits, as it indexes t.levels directly. The
// pending entry carries the buffer name, region and transfer needed to finish later.
void texture_download(GL_Context& ctx, const Command_Download& d, Texture& t) {
  const uint32_t level = d.region.texture.level;
  const Texture_Level& l = t.levels[level];
  GLuint buffer = 0;
  gl::api.CreateBuffers(1, &buffer);
  // GL rejects storage of zero bytes, hence the minimum of one.
  gl::api.NamedBufferStorage(buffer, GLsizeiptr(std::max<uint64_t>(l.size, 1)), nullptr, GL_MAP_READ_BIT);
  bind_buffer(ctx, buffer, PACK_SLOT);
  // Growing by hand doubles the capacity and adds 8, so an empty list gets room for at least 8
  // entries at once.
  if (ctx.pending_downloads.size() == ctx.pending_downloads.capacity())
    ctx.pending_downloads.reserve(ctx.pending_downloads.capacity() * 2 + 8);
  ctx.pending_downloads.push_back({d.resource, d.region, d.transfer, buffer, 120});
  pack_defaults(ctx);
  const Texel_Format& f = texel_format(t.format);
  // The pack buffer bound above makes the null pointer mean offset 0 in that buffer. It stays
  // bound afterwards, which is why do_download unbinds the slot before reading into memory.
  gl::api.GetTextureImage(gl_part(&t).name, GLint(level), f.format, f.type, GLsizei(l.size), nullptr);
}

}  // namespace

uint8_t* transfer_memory(const Transfer& transfer) {
  return transfer.context && transfer.context->staging_memory ? transfer.context->staging_memory + transfer.offset
                                                              : nullptr;
}

// Deleting a buffer also drops it from the context's bindings, so the cached bindings must forget
// it too. GL may hand the same name to a later buffer, and a stale entry would then claim that the
// new one is already bound.
void release_buffer(GL_Context& ctx, uint32_t buffer) {
  if (buffer == 0) return;
  gl::api.DeleteBuffers(1, &buffer);
  for (uint32_t& b : ctx.buffer_bindings)
    if (b == buffer) b = 0;
}

// A command without a transfer is dropped silently, as there is no promise to mark. GL has copied
// the source bytes by the time each upload call returns, so the promise can complete at once, even
// though the GPU may not have used the data yet.
void do_upload(GL_Context& ctx, const Command_Upload& upload) {
  if (!upload.transfer) return;
  const Transfer& transfer = *upload.transfer;
  const uint8_t* src = transfer_memory(transfer);
  if (transfer.size == 0 || !src || !upload.resource.object) return fail(transfer);
  const uint64_t length = transfer.size;
  // do_replay leaves its ring buffer bound here; with it in place, GL would read src as an offset
  // into that buffer.
  if (ctx.buffer_bindings[UNPACK_SLOT] != 0) bind_buffer(ctx, 0, UNPACK_SLOT);
  switch (upload.region.tag) {
    case Region_Tag::HEAP: {
      if (upload.resource.tag != Resource_Tag::HEAP) return fail(transfer);
      auto* heap = static_cast<Heap*>(upload.resource.object);
      // The transfer's length decides how much is written, from the heap's first byte. A shorter
      // transfer leaves the rest of the heap as it was.
      if (length > heap->capacity) return fail(transfer);
      gl::api.NamedBufferSubData(gl_part(heap).buffer, 0, GLsizeiptr(length), src);
      break;
    }
    case Region_Tag::HEAP_SUB: {
      if (upload.resource.tag != Resource_Tag::HEAP) return fail(transfer);
      auto* heap = static_cast<Heap*>(upload.resource.object);
      const Heap_Subregion& r = upload.region.heap_sub;
      // The suboffset shifts both sides. With offset 256, suboffset 64 and length 32, bytes 64 to
      // 95 of the transfer go to heap bytes 320 to 351, so the transfer must hold at least 96
      // bytes and the heap 352.
      if (r.suboffset + r.length > length || r.offset + r.suboffset + r.length > heap->capacity) return fail(transfer);
      gl::api.NamedBufferSubData(gl_part(heap).buffer, GLintptr(r.offset + r.suboffset), GLsizeiptr(r.length),
                                 src + r.suboffset);
      break;
    }
    case Region_Tag::TEXTURE: {
      if (upload.resource.tag != Resource_Tag::TEXTURE) return fail(transfer);
      auto& t = *static_cast<Texture*>(upload.resource.object);
      const uint32_t level = upload.region.texture.level;
      if (!whole_level_fits(t, level, length)) return fail(transfer);
      const Texture_Level& l = t.levels[level];
      const Texel_Format& f = texel_format(t.format);
      const GLuint name = gl_part(&t).name;
      const uint8_t* at = src + l.offset;
      unpack_defaults(ctx);
      switch (t.kind) {
        case Texture_Kind::TEXTURE_1D:
          gl::api.TextureSubImage1D(name, GLint(level), 0, GLsizei(l.width), f.format, f.type, at);
          break;
        case Texture_Kind::TEXTURE_2D:
          gl::api.TextureSubImage2D(name, GLint(level), 0, 0, GLsizei(l.width), GLsizei(l.height), f.format, f.type,
                                    at);
          break;
        case Texture_Kind::TEXTURE_3D:
          gl::api.TextureSubImage3D(name, GLint(level), 0, 0, 0, GLsizei(l.width), GLsizei(l.height), GLsizei(l.depth),
                                    f.format, f.type, at);
          break;
        case Texture_Kind::TEXTURE_CM:
          // The direct-state call addresses a cube map's faces as layers, so the face number goes
          // in as the z offset.
          for (GLint face = 0; face < 6; ++face)
            gl::api.TextureSubImage3D(name, GLint(level), 0, 0, face, GLsizei(l.width), GLsizei(l.height), 1, f.format,
                                      f.type, at + uint64_t(face) * (l.size / 6));
          break;
      }
      break;
    }
    case Region_Tag::TEXTURE_SUB: {
      if (upload.resource.tag != Resource_Tag::TEXTURE) return fail(transfer);
      auto& t = *static_cast<Texture*>(upload.resource.object);
      const Texture_Subregion& r = upload.region.texture_sub;
      const std::optional<Box_Bytes> box = box_bytes(t, r);
      if (!box || box->end > length) return fail(transfer);
      const Texture_Level& l = t.levels[r.level];
      const Texel_Format& f = texel_format(t.format);
      const GLuint name = gl_part(&t).name;
      const uint8_t* at = src + box->first;
      set_pixel_store(ctx, UNPACK_ALIGNMENT, 1);
      switch (t.kind) {
        case Texture_Kind::TEXTURE_1D:
          set_pixel_store(ctx, UNPACK_ROW_LENGTH, 0);
          set_pixel_store(ctx, UNPACK_IMAGE_HEIGHT, 0);
          gl::api.TextureSubImage1D(name, GLint(r.level), GLint(r.offset[0]), GLsizei(r.size[0]), f.format, f.type, at);
          break;
        case Texture_Kind::TEXTURE_2D:
          // The source holds the full level, so GL must step a whole level row between rows of the
          // box; otherwise it would take the box's rows as adjacent. A volume also needs the
          // level's height to step between slices.
          set_pixel_store(ctx, UNPACK_ROW_LENGTH, GLint(l.width));
          set_pixel_store(ctx, UNPACK_IMAGE_HEIGHT, 0);
          gl::api.TextureSubImage2D(name, GLint(r.level), GLint(r.offset[0]), GLint(r.offset[1]), GLsizei(r.size[0]),
                                    GLsizei(r.size[1]), f.format, f.type, at);
          break;
        case Texture_Kind::TEXTURE_3D:
          set_pixel_store(ctx, UNPACK_ROW_LENGTH, GLint(l.width));
          set_pixel_store(ctx, UNPACK_IMAGE_HEIGHT, GLint(l.height));
          gl::api.TextureSubImage3D(name, GLint(r.level), GLint(r.offset[0]), GLint(r.offset[1]), GLint(r.offset[2]),
                                    GLsizei(r.size[0]), GLsizei(r.size[1]), GLsizei(r.size[2]), f.format, f.type, at);
          break;
        case Texture_Kind::TEXTURE_CM:
          set_pixel_store(ctx, UNPACK_ROW_LENGTH, GLint(l.width));
          set_pixel_store(ctx, UNPACK_IMAGE_HEIGHT, 0);
          gl::api.TextureSubImage3D(name, GLint(r.level), GLint(r.offset[0]), GLint(r.offset[1]),
                                    GLint(static_cast<uint32_t>(r.face)), GLsizei(r.size[0]), GLsizei(r.size[1]), 1,
                                    f.format, f.type, at);
          break;
      }
      break;
    }
    default:
      return fail(transfer);  // a target's attachments are no transfer's place
  }
  done(transfer);
}

void do_download(GL_Context& ctx, const Command_Download& download) {
  if (!download.transfer) return;
  const Transfer& transfer = *download.transfer;
  uint8_t* dst = transfer_memory(transfer);
  if (transfer.size == 0 || !dst || !download.resource.object) return fail(transfer);
  const uint64_t length = transfer.size;
  switch (download.region.tag) {
    case Region_Tag::HEAP:
    case Region_Tag::HEAP_SUB: {
      if (download.resource.tag != Resource_Tag::HEAP) return fail(transfer);
      auto* heap = static_cast<Heap*>(download.resource.object);
      GL_Heap& h = gl_part(heap);
      // A whole-heap read needs a transfer at least as long as the heap's capacity, unlike an
      // upload, which may be shorter. For a subregion, `at` puts the bytes at the same suboffset
      // in staging memory that do_upload reads from.
      uint64_t offset = 0, bytes = heap->capacity, at = 0;
      if (download.region.tag == Region_Tag::HEAP_SUB) {
        const Heap_Subregion& r = download.region.heap_sub;
        offset = r.offset + r.suboffset;
        bytes = r.length;
        at = r.suboffset;
        if (offset + bytes > heap->capacity) return fail(transfer);
      }
      if (at + bytes > length) return fail(transfer);
      // A shader's writes reach a read-back only after the barrier; the
      // flag stays for the heap's next use as a source.
      if (h.shader_written) gl::api.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
      gl::api.GetNamedBufferSubData(h.buffer, GLintptr(offset), GLsizeiptr(bytes), dst + at);
      break;
    }
    case Region_Tag::TEXTURE: {
      if (download.resource.tag != Resource_Tag::TEXTURE) return fail(transfer);
      auto& t = *static_cast<Texture*>(download.resource.object);
      if (!whole_level_fits(t, download.region.texture.level, length)) return fail(transfer);
      texture_download(ctx, download, t);
      return;  // completed by `update`
    }
    case Region_Tag::TEXTURE_SUB: {
      if (download.resource.tag != Resource_Tag::TEXTURE) return fail(transfer);
      auto& t = *static_cast<Texture*>(download.resource.object);
      const Texture_Subregion& r = download.region.texture_sub;
      const std::optional<Box_Bytes> box = box_bytes(t, r);
      if (!box || box->end > length) return fail(transfer);
      const Texture_Level& l = t.levels[r.level];
      const Texel_Format& f = texel_format(t.format);
      // An earlier texture_download or do_record may have left a pack buffer bound, and dst would
      // then be taken as an offset into it.
      if (ctx.buffer_bindings[PACK_SLOT] != 0) bind_buffer(ctx, 0, PACK_SLOT);
      set_pixel_store(ctx, PACK_ALIGNMENT, 1);
      const bool volume = t.kind == Texture_Kind::TEXTURE_3D, line = t.kind == Texture_Kind::TEXTURE_1D;
      set_pixel_store(ctx, PACK_ROW_LENGTH, line ? 0 : GLint(l.width));
      set_pixel_store(ctx, PACK_IMAGE_HEIGHT, volume ? GLint(l.height) : 0);
      const GLint z = t.kind == Texture_Kind::TEXTURE_CM ? GLint(static_cast<uint32_t>(r.face)) : GLint(r.offset[2]);
      const GLsizei sz = volume ? GLsizei(r.size[2]) : 1;
      // The bytes left after the first texel bound what GL may write.
      gl::api.GetTextureSubImage(gl_part(&t).name, GLint(r.level), GLint(r.offset[0]), line ? 0 : GLint(r.offset[1]), z,
                                 GLsizei(r.size[0]), line ? 1 : GLsizei(r.size[1]), sz, f.format, f.type,
                                 GLsizei(length - box->first), dst + box->first);
      break;
    }
    default:
      return fail(transfer);
  }
  done(transfer);
}

// Without `wait`, the command places a fence behind the work issued so far and ties it to a belt
// range. With it, the fences overlapping the range are waited on and deleted, and the others are
// kept in order.
void do_belt(GL_Context& ctx, const Command_Belt& belt) {
  if (!belt.wait) {
    ctx.belt_fences.push_back(
        {belt.offset, belt.length, belt.flags, gl::api.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)});
    return;
  }
  std::vector<Belt_Fence> kept;
  kept.reserve(16);
  for (Belt_Fence& f : ctx.belt_fences) {
    // Ranges are half open, so neighbours do not collide: a fence over 0 to 256 does not hold up a
    // wait for 256 to 512.
    const bool overlaps = f.offset < belt.offset + belt.length && belt.offset < f.offset + f.length;
    if (!overlaps) {
      kept.push_back(f);
      continue;
    }
    // The waiting command's first flag picks who waits. Zero makes the GPU hold back later
    // commands while this thread goes on; any other value blocks this thread until the fence
    // signals.
    if (belt.flags[0] == 0) {
      gl::api.WaitSync(f.fence, 0, GL_TIMEOUT_IGNORED);
    } else {
      // The first call only polls. Later ones flush, since a fence still sitting in an unsubmitted
      // command queue would never signal, and wait up to one second at a time until it does. A
      // failed wait marks the device lost and ends the loop.
      GLenum result = gl::api.ClientWaitSync(f.fence, 0, 0);
      while (result != GL_ALREADY_SIGNALED && result != GL_CONDITION_SATISFIED) {
        if (result == GL_WAIT_FAILED) {
          ctx.device_lost.exchange(true);
          break;
        }
        result = gl::api.ClientWaitSync(f.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
      }
    }
    gl::api.DeleteSync(f.fence);
  }
  ctx.belt_fences = std::move(kept);
}

// Drops the mapping and all fences without waiting on them. The buffer itself is not deleted here.
void belt_fini(GL_Context& ctx, uint32_t buffer) {
  if (ctx.belt_mapping && buffer) gl::api.UnmapNamedBuffer(buffer);
  ctx.belt_mapping = nullptr;
  for (Belt_Fence& f : ctx.belt_fences) gl::api.DeleteSync(f.fence);
  ctx.belt_fences = {};
}

// Copies the current frame into one ring buffer and hands the callback the oldest one, giving the
// GPU time to finish each copy before it is mapped. With three buffers, the first two calls only
// fill; the third fills buffer 2 and delivers buffer 0, and the fourth may then reuse buffer 0.
void do_record(GL_Context& ctx, Recorder& recorder, Allocator allocator) {
  GL_Stream& s = gl_part(&recorder);
  if (!s.buffers || s.count <= 0) return;
  bind_buffer(ctx, s.buffers[s.write % s.count], PACK_SLOT);
  ++s.write;
  pack_defaults(ctx);
  if (recorder.source.tag == Resource_Tag::TEXTURE && recorder.source.object) {
    auto& t = *static_cast<Texture*>(recorder.source.object);
    const Texel_Format& f = texel_format(t.format);
    gl::api.GetTextureImage(gl_part(&t).name, GLint(recorder.index), f.format, f.type, GLsizei(recorder.frame_size),
                            nullptr);
  } else if (recorder.source.tag == Resource_Tag::TARGET && recorder.source.object) {
    auto& target = *static_cast<Target*>(recorder.source.object);
    // A swapchain target is read from the context's default framebuffer, not from one of its own.
    bind_read_framebuffer(ctx, is_swapchain(target) ? ctx.default_framebuffer : gl_part(&target).framebuffer);
    if (recorder.index < 8 && target.colors[recorder.index].texture) {
      const Texture& t = *target.colors[recorder.index].texture;
      const Texel_Format& f = texel_format(t.format);
      gl::api.ReadPixels(0, 0, GLsizei(t.size[0]), GLsizei(t.size[1]), f.format, f.type, nullptr);
    }
  }
  if (s.write < s.count) return;
  const GLuint buffer = s.buffers[s.read % s.count];
  void* bytes = gl::api.MapNamedBuffer(buffer, GL_READ_ONLY);
  if (!bytes) return;
  if (recorder.callback)
    recorder.callback(recorder.user, static_cast<const uint8_t*>(bytes), std::max<int64_t>(recorder.frame_size, 0),
                      allocator);
  gl::api.UnmapNamedBuffer(buffer);
  ++s.read;
}

// Lets the callback fill one ring buffer and uploads the oldest filled one. With three buffers,
// the third call fills buffer 2 and uploads buffer 0, so a frame reaches the texture two calls
// after it was written.
void do_replay(GL_Context& ctx, Replayer& replayer, Allocator allocator) {
  GL_Stream& s = gl_part(&replayer);
  if (!s.buffers || s.count <= 0) return;
  const GLuint slot = s.buffers[s.write % s.count];
  void* bytes = gl::api.MapNamedBuffer(slot, GL_WRITE_ONLY);
  bool upload = true;
  if (bytes) {
    const bool wrote =
        replayer.callback && replayer.callback(replayer.user, static_cast<uint8_t*>(bytes),
                                               std::max<int64_t>(replayer.frame_size, 0), s.write > s.count, allocator);
    if (wrote)
      ++s.write;
    else
      upload = false;
  }
  if (upload && s.write >= s.count) {
    bind_buffer(ctx, s.buffers[s.read % s.count], UNPACK_SLOT);
    ++s.read;
    if (replayer.destination.tag == Resource_Tag::TEXTURE && replayer.destination.object) {
      auto& t = *static_cast<Texture*>(replayer.destination.object);
      unpack_defaults(ctx);
      const Texel_Format& f = texel_format(t.format);
      const GLuint name = gl_part(&t).name;
      const GLint level = GLint(replayer.index);
      const GLsizei w = GLsizei(t.size[0]), h = GLsizei(t.size[1]), d = GLsizei(std::max<uint32_t>(t.layers, 1));
      switch (t.kind) {
        case Texture_Kind::TEXTURE_3D:
          // The null pointer means offset 0 in the ring buffer bound to the unpack slot.
          gl::api.TextureSubImage3D(name, level, 0, 0, 0, w, h, d, f.format, f.type, nullptr);
          break;
        case Texture_Kind::TEXTURE_2D:
          gl::api.TextureSubImage2D(name, level, 0, 0, w, h, f.format, f.type, nullptr);
          break;
        case Texture_Kind::TEXTURE_1D:
          gl::api.TextureSubImage1D(name, level, 0, w, f.format, f.type, nullptr);
          break;
        case Texture_Kind::TEXTURE_CM:
          break;
      }
    }
  }
  if (bytes) gl::api.UnmapNamedBuffer(slot);
}

}  // namespace qri
