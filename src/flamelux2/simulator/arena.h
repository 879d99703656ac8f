#pragma once
// Bookkeeping of the byte ranges of one GPU buffer (the model buffer):
// models are added and removed in any order and keep their offsets for as
// long as they live. The arena itself never touches the GPU; the growth
// rule below replaces the buffer when an allocation ends beyond it, through
// the maker of zeroed storage buffers that the model import uses too.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace flamelux_simulator {

struct Simulation_Context;

struct Arena_Region {
  uintptr_t offset = 0;
  uintptr_t size = 0;
  uint32_t free = 0;  // a 32-bit boolean
};

// Regions sorted by offset, tiling the buffer from 0 without gaps; after
// every release no two neighbours are both free. Callers allocate multiples
// of 256 bytes, so every offset is one too.
struct Arena {
  std::vector<Arena_Region> regions;
};

struct Arena_Alloc_Result {
  uintptr_t offset = 0;
  bool ok = false;
};

// Room for 16 regions (none when that allocation fails).
void arena_init(Arena& arena);
void arena_fini(Arena& arena);

// Appends one region, growing the room to 2 x room + 8 when full; false
// (and no change) when the list cannot grow.
bool arena_push(Arena& arena, const Arena_Region& region);

// First fit; without a large enough free region the new one goes after the
// last region. ok is false only when the list cannot grow.
Arena_Alloc_Result arena_alloc(Arena& arena, uintptr_t n);

// Releases the region that starts at `offset` and merges it with free
// neighbours; an unknown offset changes nothing.
void arena_free(Arena& arena, uintptr_t offset);

// A zeroed shader-storage buffer of `bytes` bytes, left bound to
// GL_SHADER_STORAGE_BUFFER; 0 (and nothing made) when the driver has no
// memory for it (GL_OUT_OF_MEMORY).
uint32_t make_zeroed_storage_buffer(int64_t bytes);

// Called right after a successful `arena_alloc(sim.model_arena, n)` that
// returned `offset`: when the region ends at or beyond `ssbo_model_size` the
// model buffer is replaced by one doubled until it holds the end (the same
// size when the end equals it), zeroed, with every region used before this
// allocation copied to its unchanged offset. When the driver cannot make the
// larger buffer (GL_OUT_OF_MEMORY) the old buffer stays as it was and the
// answer is `Failed`: the caller must not write the region.
enum class Model_Buffer_Growth : uint8_t { Unchanged = 0, Replaced = 1, Failed = 2 };
Model_Buffer_Growth arena_grow_model_buffer(Simulation_Context& sim, uintptr_t offset, uintptr_t n);

}  // namespace flamelux_simulator
