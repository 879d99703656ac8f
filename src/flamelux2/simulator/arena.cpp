/*
 * Tracks which byte ranges of the model buffer are in use and enlarges that buffer when a new
 * range doesn't fit. An allocation first changes only the region list; the growth step then
 * compares the region's end with the buffer's size and, if needed, copies the live regions into a
 * larger buffer. Release works on the list alone, so the buffer never shrinks here. Splitting,
 * searching and merging all depend on the list staying in offset order.
 */
#include "flamelux2/simulator/arena.h"

#include <new>

#include "flamelux2/simulator/simulation_context.h"
#include "gl/gl.h"

namespace flamelux_simulator {

void arena_init(Arena& arena) {
  arena.regions.clear();
  try {
    arena.regions.reserve(16);
  } catch (const std::bad_alloc&) {
    // The list stays empty without room; the first push tries again.
  }
}

// Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
void arena_fini(Arena& arena) { std::vector<Arena_Region>().swap(arena.regions); }

bool arena_push(Arena& arena, const Arena_Region& region) {
  std::vector<Arena_Region>& r = arena.regions;
  if (r.size() == r.capacity()) {
    try {
      r.reserve(2 * r.capacity() + 8);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  r.push_back(region);
  return true;
}

Arena_Alloc_Result arena_alloc(Arena& arena, uintptr_t n) {
  std::vector<Arena_Region>& r = arena.regions;
  for (size_t i = 0; i < r.size(); ++i) {
    if (!r[i].free || r[i].size < n) continue;
    const uintptr_t rest = r[i].size - n;
    if (rest > 0) {
      // The remainder becomes a free region right behind the one taken.
      if (!arena_push(arena, {r[i].offset + n, rest, 1})) return {0, false};
      // The push put the remainder last; swapping it down to i + 1 restores offset order. Taking
      // 256 from a free {0, 1024} leaves {0, 256} used and {256, 768} free.
      for (size_t j = r.size() - 1; j > i + 1; --j) std::swap(r[j], r[j - 1]);
    }
    r[i].free = 0;
    r[i].size = n;
    return {r[i].offset, true};
  }
  // A free last region that is too small is not extended: after {512, 256}, a request for 512
  // starts at 768.
  const uintptr_t start = r.empty() ? 0 : r.back().offset + r.back().size;
  if (!arena_push(arena, {start, n, 0})) return {0, false};
  return {start, true};
}

void arena_free(Arena& arena, uintptr_t offset) {
  std::vector<Arena_Region>& r = arena.regions;
  // Signed bounds: an empty list gives upper = -1 and no iteration.
  int64_t lower = 0, upper = int64_t(r.size()) - 1, found = -1;
  while (lower <= upper) {
    const int64_t middle = lower + (upper - lower) / 2;
    const uintptr_t at = r[size_t(middle)].offset;
    if (at == offset) {
      found = middle;
      break;
    }
    if (at > offset)
      upper = middle - 1;
    else
      lower = middle + 1;
  }
  if (found < 0) return;

  size_t i = size_t(found);
  r[i].free = 1;
  while (i > 0 && r[i - 1].free) {
    r[i - 1].size += r[i].size;
    r.erase(r.begin() + std::ptrdiff_t(i));
    --i;
  }
  // The right neighbour absorbs this region, so its offset must move back before entry i is
  // erased.
  if (i + 1 < r.size() && r[i + 1].free) {
    r[i + 1].offset = r[i].offset;
    r[i + 1].size += r[i].size;
    r.erase(r.begin() + std::ptrdiff_t(i));
  }
}

uint32_t make_zeroed_storage_buffer(int64_t bytes) {
  GLuint fresh = 0;
  gl::api.GenBuffers(1, &fresh);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, fresh);
  // Only this allocation's outcome is asked for: older errors are drained
  // first so that they are not taken for it.
  for (int i = 0; i < 16 && gl::api.GetError() != GL_NO_ERROR; ++i) {
  }
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
  if (gl::api.GetError() == GL_OUT_OF_MEMORY) {
    gl::api.DeleteBuffers(1, &fresh);
    return 0;
  }
  const uint32_t zero = 0;
  // BufferData with a null pointer leaves the contents undefined, hence the explicit clear.
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
  return fresh;
}

Model_Buffer_Growth arena_grow_model_buffer(Simulation_Context& sim, uintptr_t offset, uintptr_t n) {
  const uintptr_t end = offset + n;
  if (end < uintptr_t(sim.ssbo_model_size)) return Model_Buffer_Growth::Unchanged;
  // With size 1024 and end 2560, doubling gives 2048, then 4096.
  uintptr_t size = uintptr_t(sim.ssbo_model_size);
  if (size == 0) size = end;  // doubling nothing would never reach the end
  while (size < end) size *= 2;

  const GLuint fresh = make_zeroed_storage_buffer(int64_t(size));
  if (fresh == 0) return Model_Buffer_Growth::Failed;
  // The new region holds no data yet and may reach past the old buffer, where a copy would be out
  // of range.
  for (const Arena_Region& region : sim.model_arena.regions) {
    if (region.free || region.offset == offset) continue;
    gl::api.CopyNamedBufferSubData(sim.ssbo_model, fresh, GLintptr(region.offset), GLintptr(region.offset),
                                   GLsizeiptr(region.size));
  }
  gl::api.DeleteBuffers(1, &sim.ssbo_model);
  sim.ssbo_model = fresh;
  sim.ssbo_model_size = int64_t(size);
  return Model_Buffer_Growth::Replaced;
}

}  // namespace flamelux_simulator
