// The two-pass writer: strings, blob placement, pass agreement, failures.
#include <gtest/gtest.h>

#include <functional>

#include "serialize/snapshot_builder.h"
#include "serialize/snapshot_fixture.h"

using namespace serialize;
using snap::write_with;

namespace {

// Tests each byte position, so overlapping matches count too. The bound adds to `at` instead of
// subtracting from b.size(), so a text longer than the buffer gives 0 where an unsigned difference
// would wrap.
size_t count_of(const std::vector<u8>& b, std::string_view text) {
  size_t n = 0;
  for (size_t at = 0; at + text.size() <= b.size(); ++at)
    if (std::memcmp(b.data() + at, text.data(), text.size()) == 0) ++n;
  return n;
}

// A text is stored once per distinct text up to SHARED_TEXT_MAX bytes, and
// at each use beyond it or when the cache is skipped.
TEST(SnapshotWriter, ShortTextsAreStoredOnceUnlessTheCacheIsSkipped) {
  // The long rows sit on both sides of the limit: SHARED_TEXT_MAX - 1 letters and "!" make exactly
  // SHARED_TEXT_MAX bytes and are still shared, while one letter more is stored twice even with
  // the cache on.
  const struct Row {
    std::string text;
    bool skip;
    size_t copies;
  } rows[] = {{"Smoke density", false, 1},
              {"Smoke density", true, 2},
              {std::string(SHARED_TEXT_MAX - 1, 'a') + "!", false, 1},
              {std::string(SHARED_TEXT_MAX, 'b') + "!", false, 2},
              {std::string(SHARED_TEXT_MAX, 'b') + "!", true, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.text.size() << (row.skip ? " skipped" : ""));
    String first{}, second{};
    // The callback runs in both passes, so `first` and `second` end up with what the last run
    // returned.
    std::vector<u8> b = write_with(
        [&](Writer* w) {
          first = write_string(w, row.text);
          second = write_string(w, row.text);
        },
        row.skip);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(count_of(b, row.text), row.copies);
    EXPECT_EQ(first.length, row.text.size());
    EXPECT_EQ(first.offset == second.offset, row.copies == 1);
    EXPECT_EQ(b[second.offset + row.text.size()], 0) << "NUL after the text";
    Reader r;
    ASSERT_EQ(reader_init_from_bytes(&r, b), Reader_Error::None);
    EXPECT_EQ(reader_string(&r, first), row.text);
    EXPECT_EQ(reader_string(&r, second), row.text);
  }
}

TEST(SnapshotWriter, BlobPlacementAndTheEmptyString) {
  String empty{}, text{};
  Array list{};
  // Starts non-zero, so that the zero check below proves that the call for an empty array set both
  // fields.
  Array none{1, 1};
  std::vector<u8> b = write_with([&](Writer* w) {
    empty = write_string(w, "");
    text = write_string(w, "abcde");
    const u32 values[] = {7, 8, 9};
    list = write_i32_array_aligned(w, values);
    none = write_i32_array_aligned(w, {});
  });
  ASSERT_FALSE(b.empty());
  const u32 blob = load<Header>(b.data(), 0).assets.offset + 24;
  // "" takes its NUL byte only, at blob 16; "abcde" + NUL at 17..22; the list
  // rounds 23 up to 24 (from the blob's start).
  EXPECT_EQ(empty.offset, blob + 16);
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(text.offset, blob + 17);
  EXPECT_EQ(list.offset, blob + 24);
  EXPECT_EQ(list.length, 3u);
  EXPECT_EQ(load<u32>(b.data(), list.offset + 8), 9u);
  EXPECT_EQ(none.offset | none.length, 0u);
  // Three 4-byte values from 24 end at 36 and the empty array adds nothing, so the extension
  // starts right there.
  EXPECT_EQ(load<Header>(b.data(), 0).extension, blob + 36);
}

TEST(SnapshotWriter, BlobAlignmentCountsFromTheBlobStart) {
  // One 24-byte bounds override in a node moves the blob by an amount that is
  // not a multiple of 8 of the file; 8-aligned items follow the blob start.
  Array meta{};
  std::vector<u8> b = write_with([&](Writer* w) {
    write_string(w, "abc");  // blob 16..19
    const graph::Metadata_Entry e[] = {{"k", graph::i64(5)}};
    meta = write_metadata_entries(w, e);
  });
  ASSERT_FALSE(b.empty());
  const u32 blob = load<Header>(b.data(), 0).assets.offset + 24;
  // With a multiple of 8 here, aligning from the file's start and from the blob's start would give
  // the same offset, and the next check could not tell them apart. "abc" and its NUL end at 20,
  // which rounds up to 24.
  EXPECT_NE(blob % 8, 0u) << "the example needs an unaligned blob";
  EXPECT_EQ(meta.offset, blob + 24);
  const auto e = load<Metadata_Entry>(b.data(), meta.offset);
  EXPECT_EQ(e.value.tag, 5u);
  EXPECT_EQ(load<graph::i64>(e.value.payload, 0), 5);
  // The single record takes 48 bytes, which puts the key at blob 72.
  EXPECT_EQ(e.key.offset, meta.offset + 48) << "the key text follows the record array";
}

// A callback must ask for the same records in both passes. Here the second Group is requested only
// while writing, so the passes disagree and the program stops with the tracker's message.
TEST(SnapshotWriterDeathTest, AnExtraRecordInTheWritingPassStopsTheProgram) {
  EXPECT_DEATH(write_with([](Writer* w) {
                 next_group_record(w, Group{});
                 if (w->state == Writer_State::Writing) next_group_record(w, Group{});
               }),
               "3 != 2 Writer_Item_Tracker\\(Group\\)");
}

// Fails ALLOC requests above 256 bytes (256 still succeeds, 257 gives null) and hands the rest to
// the heap. Frees have to go there too, since the heap made the blocks.
void* refusing_allocator(void*, Allocator_Mode mode, size_t size, size_t align, void* old_ptr, size_t old_size,
                         const std::source_location& loc) {
  if (mode == Allocator_Mode::ALLOC && size > 256) return nullptr;
  return heap_allocator().procedure(nullptr, mode, size, align, old_ptr, old_size, loc);
}

TEST(SnapshotWriter, ABufferThatCannotBeAllocatedGivesNoSnapshot) {
  snap::Graph_Owner g;
  snap::add<snap::Node_Kinds>(g);
  const Allocator refusing{refusing_allocator, nullptr};
  EXPECT_FALSE(write_graph_snapshot(&snap::registry().registry, {g->nodes, g->groups, g->notes},
                                    Snapshot_Use::Project, refusing));
  // The text alone is longer than the 256 bytes that one allocation may have, so the buffer for it
  // is refused.
  EXPECT_TRUE(write_with([](Writer* w) { write_string(w, std::string(300, 'x')); }, false, refusing).empty());
}

TEST(SnapshotWriter, ClipboardCopyOfNothingGivesNoSnapshot) {
  EXPECT_FALSE(write_graph_snapshot(&snap::registry().registry, {}, Snapshot_Use::Clipboard));
}

}  // namespace
