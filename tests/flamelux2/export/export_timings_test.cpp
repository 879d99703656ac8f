// Phase timings of the VDB export and the one mapping of its arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "flamelux2/export_timings.h"

namespace {

using namespace flamelux2;

TEST(Export_Timings, LapsAddUpPerName) {
  Timings t;
  timings_init(&t);
  timings_lap(&t, "Download");  // the first lap has nothing to measure from
  EXPECT_EQ(t.laps.at("Download"), 0);
  // This reading is taken after the first lap, so the span the next lap measures includes the
  // whole spin and cannot be shorter than it.
  const int64_t before = timings_now();
  while (timings_now() - before < 1'000'000) {
  }
  timings_lap(&t, "Download");
  const int64_t one = t.laps.at("Download");
  EXPECT_GE(one, 1'000'000);
  // A lap under another name moves t.last on, so the time up to here is not charged to the next
  // Download lap.
  timings_lap(&t, "QAM Write Wait");
  // Spinning from t.last makes the coming lap longer than zero, which the strict comparison below
  // needs.
  while (timings_now() - t.last < 1'000) {
  }
  timings_lap(&t, "Download");
  EXPECT_GT(t.laps.at("Download"), one);
  EXPECT_EQ(t.laps.size(), 2u);
  timings_fini(&t);
  EXPECT_TRUE(t.laps.empty());
}

TEST(Export_Aggregate, LayoutAndMapping) {
  struct Item {
    uint64_t element_size, alignment, count;
    int64_t offset;
  };
  struct Case {
    const char* what;
    std::vector<Item> items;
    int64_t block_size;
  };
  // The first item ends at 8 * 3 = 24 and the second at 29, which alignment 2 raises to 30; the
  // third ends at 33, and the block rounds up to one page of 4096.
  for (const Case& c : {Case{"aligned items", {{8, 8, 3, 0}, {5, 1, 1, 24}, {1, 2, 3, 30}}, 4096},
                        Case{"one byte past a page", {{4097, 1, 1, 0}}, 8192},
                        Case{"pages exactly", {{2, 2, 2048, 0}, {1, 1, 4096, 4096}}, 8192}}) {
    SCOPED_TRACE(c.what);
    Aggregate a;
    aggregate_init(&a);
    for (size_t i = 0; i < c.items.size(); i++)
      EXPECT_EQ(aggregate_insert(&a, c.items[i].element_size, c.items[i].alignment, c.items[i].count), int64_t(i));
    void* block = nullptr;
    int64_t size = 0;
    ASSERT_TRUE(aggregate_map(&a, &block, &size));
    EXPECT_EQ(size, c.block_size);
    for (size_t i = 0; i < c.items.size(); i++) {
      EXPECT_EQ(a.items[i].offset, c.items[i].offset);
      const std::span<uint8_t> slice = aggregate_slice(a, block, int64_t(i));
      EXPECT_EQ(slice.data(), static_cast<uint8_t*>(block) + c.items[i].offset);
      EXPECT_EQ(slice.size(), c.items[i].element_size * c.items[i].count);
    }
    // Zero-filled and writable over the whole block.
    auto* bytes = static_cast<uint8_t*>(block);
    // The gaps between items are checked too, such as byte 29 of the first case; ASSERT stops at
    // the first bad byte.
    for (int64_t k = 0; k < size; k++) ASSERT_EQ(bytes[k], 0) << k;
    std::memset(block, 0x5A, size_t(size));
    EXPECT_EQ(bytes[size - 1], 0x5A);
    // The mapping outlives the aggregate: unmapping takes just the pointer and size.
    aggregate_fini(&a);
    aggregate_unmap(block, size);
  }
}

TEST(Export_Aggregate, UnrepresentableSizesAreRefused) {
  Aggregate a;
  aggregate_init(&a);
  // 8 * (2^62 - 1) does not fit in 64 bits, nor does the doubled maximum below.
  EXPECT_EQ(aggregate_insert(&a, 8, 2, UINT64_MAX / 4), -1);
  EXPECT_EQ(aggregate_insert(&a, UINT64_MAX, 1, 2), -1);
  EXPECT_TRUE(a.items.empty());
  // Refused inserts took no index, so this one gets 0.
  EXPECT_EQ(aggregate_insert(&a, 1, 1, 10), 0);
  void* block = nullptr;
  int64_t size = 0;
  ASSERT_TRUE(aggregate_map(&a, &block, &size));
  EXPECT_TRUE(aggregate_slice(a, block, -1).empty());
  // Ten bytes viewed as two-byte elements give five.
  EXPECT_EQ(aggregate_slice_of<uint16_t>(a, block, 0).size(), 5u);
  aggregate_unmap(block, size);
}

}  // namespace
