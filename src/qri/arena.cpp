/*
 * Keeps a sorted list of neighbouring ranges, taken or free, and answers allocations from it.
 * arena_alloc takes the first free range that is large enough, splitting it if needed, and
 * otherwise extends the list at its end, with arena_push supplying the room. arena_free merges
 * neighbours so that no two free ranges touch, and arena_find relies on the ascending offsets for
 * its binary search. Indices and references into the list go stale when it grows, splits or
 * merges.
 */
#include "qri/arena.h"

#include <cstring>

namespace qri {

void arena_init(Arena& arena, Allocator allocator) {
  arena = Arena{};
  arena.allocator = allocator;
  arena.ranges = static_cast<Arena_Range*>(allocator.alloc(16 * sizeof(Arena_Range), 8));
  if (arena.ranges) arena.capacity = 16;
}

void arena_fini(Arena& arena) {
  if (arena.ranges) arena.allocator.free(arena.ranges, arena.capacity * sizeof(Arena_Range));
  arena = Arena{};
}

bool arena_push(Arena& arena, const Arena_Range& range, Allocator allocator) {
  if (arena.length == arena.capacity) {
    if (!arena.allocator.procedure) arena.allocator = allocator;
    // Capacity goes 16, 40, 88, or starts at 8 when arena_init got no memory. The old list is
    // untouched until the new one exists, so a failure loses nothing.
    const size_t grown = arena.capacity * 2 + 8;
    auto* more = static_cast<Arena_Range*>(arena.allocator.alloc(grown * sizeof(Arena_Range), 8));
    if (!more) return false;
    if (arena.ranges) {
      std::memcpy(more, arena.ranges, arena.length * sizeof(Arena_Range));
      arena.allocator.free(arena.ranges, arena.capacity * sizeof(Arena_Range));
    }
    arena.ranges = more;
    arena.capacity = grown;
  }
  arena.ranges[arena.length++] = range;
  return true;
}

namespace {

void remove_at(Arena& arena, size_t index) {
  std::memmove(arena.ranges + index, arena.ranges + index + 1, (arena.length - index - 1) * sizeof(Arena_Range));
  --arena.length;
}

}  // namespace

std::optional<uint64_t> arena_alloc(Arena& arena, uint64_t size, Allocator allocator) {
  for (size_t i = 0; i < arena.length; ++i) {
    Arena_Range& r = arena.ranges[i];
    if (!r.free || r.size < size) continue;
    if (r.size == size) {
      r.free = 0;
      return r.offset;
    }
    const uint64_t old_size = r.size;
    r.size = size;
    r.free = 0;
    // Taking 100 bytes from a free range {0, 256} leaves {0, 100} taken and {100, 156} free. The
    // push may move the list, after which r dangles; hence the indexing through arena.ranges
    // below.
    const Arena_Range rest{r.offset + size, old_size - size, 1};
    if (!arena_push(arena, rest, allocator)) {
      arena.ranges[i].size = old_size;
      arena.ranges[i].free = 1;
      return std::nullopt;
    }
    // The pushed range belongs right after the taken one.
    std::memmove(arena.ranges + i + 2, arena.ranges + i + 1, (arena.length - i - 2) * sizeof(Arena_Range));
    arena.ranges[i + 1] = rest;
    return arena.ranges[i].offset;
  }
  if (arena.length == 0) {
    if (!arena_push(arena, {0, size, 0}, allocator)) return std::nullopt;
    return 0;
  }
  Arena_Range& last = arena.ranges[arena.length - 1];
  if (last.free) {  // shorter than `size`: the block grows at its end
    last.size = size;
    last.free = 0;
    return last.offset;
  }
  const uint64_t end = last.offset + last.size;
  if (!arena_push(arena, {end, size, 0}, allocator)) return std::nullopt;
  return end;
}

void arena_free(Arena& arena, size_t index) {
  arena.ranges[index].free = 1;
  // Freeing 64..128 between free 0..64 and 128..256 leaves one free range 0..256.
  while (index > 0 && arena.ranges[index - 1].free) {
    arena.ranges[index - 1].size += arena.ranges[index].size;
    remove_at(arena, index);
    --index;
  }
  if (index + 1 < arena.length && arena.ranges[index + 1].free) {
    arena.ranges[index + 1].offset = arena.ranges[index].offset;
    arena.ranges[index + 1].size += arena.ranges[index].size;
    remove_at(arena, index);
  }
}

std::optional<size_t> arena_find(const Arena& arena, uint64_t offset) {
  if (arena.length == 0) return std::nullopt;
  size_t low = 0, high = arena.length - 1;
  while (low <= high) {
    const size_t mid = low + (high - low) / 2;
    const uint64_t o = arena.ranges[mid].offset;
    if (o == offset) return mid;
    if (o < offset) {
      low = mid + 1;
    } else {
      // high is unsigned and would wrap below zero.
      if (mid == 0) break;
      high = mid - 1;
    }
  }
  return std::nullopt;
}

void arena_take_over(Arena& to, Arena& from) {
  arena_fini(to);
  to = from;
  from = Arena{};
  // from keeps an allocator so that it can grow again.
  from.allocator = to.allocator;
}

}  // namespace qri
