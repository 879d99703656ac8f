#pragma once
// Two helpers of the VDB export: phase timings summed by name over a whole
// export, and one anonymous memory mapping laid out for several arrays of
// known size and alignment (made once per export, released with one unmap).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "flamelux2/export_state.h"

namespace flamelux2 {

// The monotonic-raw clock in nanoseconds.
int64_t timings_now();
void timings_init(Timings* timings);
void timings_fini(Timings* timings);
// Adds the time since the previous lap (0 for the first) to `name`.
void timings_lap(Timings* timings, std::string_view name);

struct Aggregate_Item {
  int64_t size = 0;   // bytes
  int64_t align = 1;  // a power of two
  int64_t offset = 0;
};

struct Aggregate {
  std::vector<Aggregate_Item> items;
};

void aggregate_init(Aggregate* aggregate);
void aggregate_fini(Aggregate* aggregate);
// The item's index, or −1 (nothing added) when its byte count would not be
// representable.
int64_t aggregate_insert(Aggregate* aggregate, uint64_t element_size, uint64_t alignment, uint64_t count);
// Places the items in order and maps one zero-filled, writable block for
// them (whole pages). False leaves no mapping.
bool aggregate_map(Aggregate* aggregate, void** out_block, int64_t* out_block_size);
// The bytes of item `index` inside the block; empty for −1.
std::span<uint8_t> aggregate_slice(const Aggregate& aggregate, void* block, int64_t index);
template <typename T>
std::span<T> aggregate_slice_of(const Aggregate& aggregate, void* block, int64_t index) {
  const std::span<uint8_t> bytes = aggregate_slice(aggregate, block, index);
  return {reinterpret_cast<T*>(bytes.data()), bytes.size() / sizeof(T)};
}
// Releases a block made by aggregate_map; null is ignored.
void aggregate_unmap(void* block, int64_t block_size);

}  // namespace flamelux2
