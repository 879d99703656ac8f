#pragma once
// The range arena: first-fit byte ranges inside a block the arena never
// touches (a GPU heap, the staging memory). The ranges tile the block from
// offset 0 to the end of the last one; the owner checks results against its
// capacity and gives back what does not fit.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qts/runtime.h"

namespace qri {

struct Arena_Range {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t free = 0;  // a 32-bit boolean
};

struct Arena {
  Arena_Range* ranges = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  Allocator allocator;  // the one the list grows with; none until first use
};

// Room for 16 ranges; a failed allocation leaves the arena empty, growing on
// first use.
void arena_init(Arena& arena, Allocator allocator);
void arena_fini(Arena& arena);
bool arena_push(Arena& arena, const Arena_Range& range, Allocator allocator);
// The offset of a range of exactly `size` bytes, or nothing with the ranges
// unchanged.
std::optional<uint64_t> arena_alloc(Arena& arena, uint64_t size, Allocator allocator);
void arena_free(Arena& arena, size_t index);
// The index of the range that starts exactly at `offset`.
std::optional<size_t> arena_find(const Arena& arena, uint64_t offset);
// Hands the whole list to `to` (whose own list is freed); `from` is left empty.
void arena_take_over(Arena& to, Arena& from);

}  // namespace qri
