/*
 * Sums elapsed time per named phase, and lays several arrays out in one anonymous mapping. A lap
 * charges the time since the previous lap to the name it is given, so it is called at the end of a
 * phase. For the mapping, every item is inserted first, then the block is mapped, which fills in
 * the offsets that slicing reads. The aggregate must therefore outlive the last slice, and an item
 * inserted after mapping has no place in the block.
 */
#include "flamelux2/export_timings.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <string>

namespace flamelux2 {

int64_t timings_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void timings_init(Timings* timings) {
  timings->laps.clear();
  timings->laps.reserve(64);
}

void timings_fini(Timings* timings) { timings->laps = {}; }

void timings_lap(Timings* timings, std::string_view name) {
  const int64_t now = timings_now();
  const int64_t elapsed = timings->last != 0 ? now - timings->last : 0;
  timings->last = now;
  auto it = timings->laps.find(std::string(name));
  if (it == timings->laps.end()) it = timings->laps.emplace(std::string(name), 0).first;
  it->second += elapsed;
}

void aggregate_init(Aggregate* aggregate) {
  aggregate->items.clear();
  aggregate->items.reserve(16);
}

void aggregate_fini(Aggregate* aggregate) { aggregate->items = {}; }

int64_t aggregate_insert(Aggregate* aggregate, uint64_t element_size, uint64_t alignment, uint64_t count) {
  // The byte count, and the block rounding after it, must stay within a
  // signed 64-bit size.
  constexpr uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) / 2;
  // Dividing the limit keeps the product below from wrapping. Alignment stops at 4096 because
  // offsets count from the block's start, which mmap aligns only to a page. A count of zero passes
  // and gives an empty item.
  if (element_size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > 4096 ||
      count > limit / element_size)
    return -1;
  aggregate->items.push_back({int64_t(element_size * count), int64_t(alignment), 0});
  return int64_t(aggregate->items.size()) - 1;
}

namespace {
int64_t round_up(int64_t value, int64_t multiple) { return (value + multiple - 1) / multiple * multiple; }
}  // namespace

bool aggregate_map(Aggregate* aggregate, void** out_block, int64_t* out_block_size) {
  *out_block = nullptr;
  *out_block_size = 0;
  int64_t running = 0, max_align = 1;
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 2;
  for (Aggregate_Item& item : aggregate->items) {
    // Items of 10 bytes at alignment 1 and 24 at alignment 8 get offsets 0 and 16, and running
    // ends at 40.
    item.offset = round_up(running, item.align);
    if (item.size > limit - item.offset) return false;
    running = item.offset + item.size;
    max_align = std::max(max_align, item.align);
  }
  // At least one page, even without items, since mmap refuses a length of zero.
  const int64_t size = std::max<int64_t>(round_up(round_up(running, max_align), 4096), 4096);
  void* block = mmap(nullptr, size_t(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  if (mprotect(block, size_t(size), PROT_READ | PROT_WRITE) != 0) {
    munmap(block, size_t(size));
    return false;
  }
  *out_block = block;
  *out_block_size = size;
  return true;
}

std::span<uint8_t> aggregate_slice(const Aggregate& aggregate, void* block, int64_t index) {
  if (index < 0 || size_t(index) >= aggregate.items.size() || block == nullptr) return {};
  const Aggregate_Item& item = aggregate.items[size_t(index)];
  return {static_cast<uint8_t*>(block) + item.offset, size_t(item.size)};
}

void aggregate_unmap(void* block, int64_t block_size) {
  if (block != nullptr) munmap(block, size_t(block_size));
}

}  // namespace flamelux2
