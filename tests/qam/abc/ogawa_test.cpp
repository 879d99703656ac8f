/*
 * Exercises the Ogawa container at byte level, first reading, then writing. The read tables build
 * small files with the fixture, some of them damaged, and compare the error, the returned content
 * and the lines printed to stderr. The write tests start from a sink that already holds the
 * 16-byte header, so the offsets they expect begin at 16. Groups and data blocks are padded to a
 * multiple of 8, and a data reference is an offset with the top bit set. Failure paths run through
 * a sink that stops accepting bytes at a chosen limit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixture.h"
#include "qam/abc/ogawa.h"

using namespace alembic;

namespace {

std::vector<uint8_t> header_only() {
  fixture::File f;
  return f.b;
}

// A valid file whose root is a 2-child group ending exactly at the file end.
std::vector<uint8_t> two_child_root() {
  // The group starts at 16 and takes an 8-byte count plus two 8-byte slots, so it ends at 40,
  // which is the file size.
  fixture::File f;
  f.root(f.group({fixture::DATA, 0}));
  return f.b;
}

size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST(OgawaRead, OpeningTable) {
  struct Row {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    Error error;
    uint64_t root_children;
  } rows[] = {
      {"16-byte header only", header_only, Error::Invalid_File, 0},
      {"17 bytes, wrong magic",
       [] {
         auto b = header_only();
         b[0] = 'X';
         // The extra byte lifts the file out of the 16-byte case above, which yields Invalid_File,
         // so here the magic decides.
         b.push_back(0);
         return b;
       },
       Error::Unsupported_Format, 0},
      {"frozen byte 0x00 opens",
       [] {
         auto b = two_child_root();
         b[5] = 0x00;
         return b;
       },
       Error::None, 2},
      {"group ending at the file end", two_child_root, Error::None, 2},
      {"one byte shorter",
       [] {
         auto b = two_child_root();
         // The group still needs to reach offset 40, but 39 bytes are left.
         b.pop_back();
         return b;
       },
       Error::Corrupted_Data, 0},
      {"root equal to the file size",
       [] {
         auto b = two_child_root();
         fixture::File f;
         f.b = b;
         f.root(b.size());
         return f.b;
       },
       Error::Corrupted_Data, 0},
      {"root beyond the file",
       [] {
         fixture::File f;
         f.b = two_child_root();
         f.root(f.b.size() + 8);
         return f.b;
       },
       Error::Corrupted_Data, 0},
      {"count 2^61 overflows",
       [] {
         fixture::File f;
         f.b = two_child_root();
         // Offset 16 holds the child count. 2^61 slots of 8 bytes make 2^64, which wraps to 0 in
         // 64 bits, so a bounds check on the plain product would accept the group.
         f.set_u64(16, uint64_t(1) << 61);
         return f.b;
       },
       Error::Corrupted_Data, 0},
      {"root reference 0 is the empty group",
       [] {
         fixture::File f;
         // The group is appended but not installed as the root, so the header's reference stays 0
         // while the file is longer than a bare header.
         f.group({});
         return f.b;
       },
       Error::None, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> bytes = r.make();
    testing::internal::CaptureStderr();
    Group_Result g = open_ogawa_root(bytes);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.error, r.error);
    EXPECT_EQ(g.group.count(), r.root_children);
    if (r.error == Error::Corrupted_Data) {
      // One line naming the failing check's place and the error.
      EXPECT_EQ(lines(err), 1u) << err;
      EXPECT_NE(err.find("qam/abc/ogawa.cpp:"), std::string::npos) << err;
      EXPECT_TRUE(err.ends_with(" Corrupted_Data\n")) << err;
    } else {
      // Invalid_File and Unsupported_Format are reported through the result alone; nothing may be
      // printed for them.
      EXPECT_EQ(err, "");
    }
  }
}

TEST(OgawaRead, DataBlocksTable) {
  // Offset 0 holds the header: resolving it as a block would read "Ogawa..."
  // as a size and fail, so an empty result shows nothing was read.
  fixture::File f;
  const uint64_t ok = f.data("abc");
  const uint64_t empty_sized = f.data("");
  // `data` returns its offset with the flag already set, so the last slot masks the flag off to
  // get a plain offset to the same block.
  const uint64_t group = f.group({0, fixture::DATA, ok, empty_sized, ok & ~fixture::DATA});
  const size_t end_of_block = f.b.size();
  (void)end_of_block;
  Group_Result g = get_group_from_offset(f.b, group);
  ASSERT_EQ(g.error, Error::None);
  ASSERT_EQ(g.group.count(), 5u);

  struct Row {
    uint64_t index;
    std::string_view data;
    Error error;
  } rows[] = {
      {0, "", Error::None},                // plain 0
      {1, "", Error::None},                // 0x8000000000000000
      {2, "abc", Error::None},             // data reference
      {3, "", Error::None},                // block of size 0
      {4, "abc", Error::None},             // flag masked off: same block
      {5, "", Error::Corrupted_Data},      // index past the group
      {UINT64_MAX, "", Error::Corrupted_Data},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    testing::internal::CaptureStderr();
    // The row with UINT64_MAX catches a check of the form index + 1, which would wrap to 0 and
    // pass.
    Data_Result d = get_data_from_offset(f.b, g.group, r.index);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.error, r.error);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(d.data.data()), d.data.size()), r.data);
    EXPECT_EQ(lines(err), r.error == Error::Corrupted_Data ? 1u : 0u);
  }
}

TEST(OgawaRead, BlockBoundsTable) {
  struct Row {
    const char* name;
    // A size of 2^64 - 5 added to the payload start at 40 wraps to 35, below the file size of 43,
    // so a check on the plain sum would miss it.
    uint64_t size_field;
    size_t trim;  // bytes cut from the end of the file
    Error error;
  } rows[] = {
      {"block ends at the file end", 3, 0, Error::None},
      {"one byte shorter", 3, 1, Error::Corrupted_Data},
      {"size overflowing 64 bits", UINT64_MAX - 4, 0, Error::Corrupted_Data},
      {"size field cut", 3, 8, Error::Corrupted_Data},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fixture::File f;
    // The block offset is computed before the group is appended: 16 bytes of header plus 16 for
    // the count and one slot give 32, where the size field goes next.
    const uint64_t group = f.group({uint64_t(f.b.size() + 16) | fixture::DATA});
    f.put_u64(r.size_field);
    f.b.insert(f.b.end(), {'x', 'y', 'z'});
    // Cutting 1 byte leaves 42 of the 43 the block needs; cutting 8 leaves 35, so the size field
    // at 32 to 40 is itself incomplete. The group ends at 32 and survives both, so the error can
    // come from the block alone.
    f.b.resize(f.b.size() - r.trim);
    Group_Result g = get_group_from_offset(f.b, group);
    ASSERT_EQ(g.error, Error::None);
    testing::internal::CaptureStderr();
    Data_Result d = get_data_from_offset(f.b, g.group, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.error, r.error);
    EXPECT_EQ(d.data.size(), r.error == Error::None ? 3u : 0u);
  }
}

// ---------------------------------------------------------------- writing

namespace {

// The writer keeps using the sink beside it through the address given at construction, so use the
// pair in place rather than copying or moving it.
struct Sink_Writer {
  Memory_Sink sink;
  Writer w;
  Sink_Writer() {
    memory_sink_init(sink);
    // EXPECT, because the ASSERT macros return from the function and do not compile in a
    // constructor.
    EXPECT_TRUE(writer_init_internal(w, &sink));
  }
  std::vector<uint8_t> at(size_t offset, size_t count) const {
    return {sink.bytes.begin() + offset, sink.bytes.begin() + offset + count};
  }
};

// A memory sink that refuses, and fails on, every write reaching past
// `limit` bytes.
struct Limited_Sink : Memory_Sink {
  uint64_t limit = 0;
  bool (*inner_write)(Writer_Stream*, const void*, uint64_t, int64_t) = nullptr;

  explicit Limited_Sink(uint64_t limit_) : limit(limit_) {
    // Order matters: init fills in the function pointers, the plain write is saved, then both
    // entries are replaced. Saving after the replacement would make the limiting write call itself
    // without end.
    memory_sink_init(*this);
    inner_write = write;
    write = [](Writer_Stream* ch, const void* bytes, uint64_t count, int64_t position) {
      // The lambda captures nothing, as it must convert to a plain function pointer, so the limit
      // is reached by casting the channel back.
      auto* s = static_cast<Limited_Sink*>(ch);
      // A write ending exactly at the limit passes, and a count of 0 skips the limit.
      if (count && uint64_t(position) + count > s->limit) {
        s->fail(s);
        return false;
      }
      return s->inner_write(ch, bytes, count, position);
    };
    seek = [](Writer_Stream* ch, uint64_t count, int64_t position) {
      return ch->write(ch, nullptr, count, position);
    };
  }
};

}  // namespace

TEST(OgawaWrite, HeaderIsMagicFrozenZeroVersionOne) {
  Sink_Writer s;
  EXPECT_EQ(s.w.position, 16);
  EXPECT_EQ(s.sink.bytes, (std::vector<uint8_t>{'O', 'g', 'a', 'w', 'a', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.w.buffer.capacity(), WRITER_SCRATCH_CAPACITY);
}

TEST(OgawaWrite, GroupPlaceholders) {
  Sink_Writer s;
  // A group without children takes no bytes; reference 0 stands for it, as on the reading side.
  Write_Result empty = write_u64_aligned(s.w, 0);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, 0u);
  EXPECT_EQ(s.sink.bytes.size(), 16u);

  const uint8_t four[4] = {9, 9, 9, 9};
  ASSERT_TRUE(writer_write(s.w, four, 4));  // position 20
  // Position 20 is padded to 24; the count and three slots then take 32 bytes, ending at 56.
  Write_Result g = write_u64_aligned(s.w, 3);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.value, 24u);
  EXPECT_EQ(s.w.position, 56);
  std::vector<uint8_t> expect(36, 0);
  expect[4] = 3;
  EXPECT_EQ(s.at(20, 36), expect);

  // Slot k of a group at g lives at g + 8 + 8k.
  ASSERT_TRUE(patch_slot(s.w, g.value, 2, 0x8000000000000040ull));
  EXPECT_EQ(s.at(48, 8), (std::vector<uint8_t>{0x40, 0, 0, 0, 0, 0, 0, 0x80}));
  // Patching writes back into the file without moving the append position.
  EXPECT_EQ(s.w.position, 56);
}

TEST(OgawaWrite, FourByteBlockThenPaddedBlock) {
  Sink_Writer s;
  Write_Result v = write_aligned(s.w, 0);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.value, 16u | DATA_FLAG);
  EXPECT_EQ(s.at(16, 12), (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.w.position, 28);

  // Pads 28 to 32 and reserves the size field there. The payload begins at 40, and the size is
  // filled in once it is known.
  ASSERT_TRUE(write_placeholder_aligned(s.w));
  EXPECT_EQ(s.w.placeholder, 32);
  EXPECT_EQ(s.w.data_start, 40);
  EXPECT_EQ(s.at(28, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(writer_write(s.w, five, 5));
  Write_Result b = patch_placeholder(s.w);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.value, 32u | DATA_FLAG);
  EXPECT_EQ(s.at(32, 8), (std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.w.placeholder, 0);
  EXPECT_EQ(s.w.data_start, 0);
  // Nothing is padded after a block's last byte.
  EXPECT_EQ(s.sink.bytes.size(), 45u);

  // Padding is left to the next block: 45 goes up to 48, the size takes 48 to 56 and the value
  // follows at 56.
  Write_Result negative = write_aligned(s.w, -2);
  EXPECT_EQ(negative.value, 48u | DATA_FLAG);
  EXPECT_EQ(s.at(56, 4), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(OgawaWrite, EmptyBlockGivesItsSizeFieldBack) {
  Sink_Writer s;
  ASSERT_TRUE(write_placeholder_aligned(s.w));
  // With no payload, the position steps back to 16, and the group written next takes over the
  // eight bytes reserved for the size.
  Write_Result b = patch_placeholder(s.w);
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.value, EMPTY_DATA);
  EXPECT_EQ(s.w.position, 16);
  Write_Result g = write_u64_aligned(s.w, 1);
  EXPECT_EQ(g.value, 16u);
  EXPECT_EQ(s.at(16, 8), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(OgawaWrite, DestroyFreezesOnlyACompleteArchive) {
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete);
    Sink_Writer s;
    ASSERT_TRUE(write_u64_aligned(s.w, 1).ok);
    EXPECT_EQ(writer_destroy(s.w, complete), complete);
    EXPECT_EQ(s.sink.bytes[5], complete ? 0xFF : 0x00);
    // A failed archive fails its channel, so its owner discards the file.
    EXPECT_EQ(s.sink.good, complete);
    EXPECT_EQ(s.w.buffer.capacity(), 0u);
  }
}

TEST(OgawaWrite, ChannelRefusalsTable) {
  struct Row {
    const char* name;
    // The sink holds 16 bytes, so 16 appends while 17 would leave a gap.
    int64_t position;
    bool ok;
  } rows[] = {
      {"append at the end", 16, true},
      {"overwrite", 3, true},
      {"negative position", -1, false},
      {"beyond the end", 17, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sink_Writer s;
    const uint8_t x = 7;
    EXPECT_EQ(s.sink.write(&s.sink, &x, 1, r.position), r.ok);
    EXPECT_EQ(s.sink.seek(&s.sink, 2, r.position), r.ok);
  }
  Sink_Writer s;
  s.sink.fail(&s.sink);
  const uint8_t x = 7;
  EXPECT_FALSE(s.sink.write(&s.sink, &x, 1, 0));
  EXPECT_TRUE(s.sink.write(&s.sink, &x, 0, 0));  // a count of 0 touches nothing
}

TEST(OgawaWrite, FailuresStopAndReport) {
  // Each limit cuts one primitive short; it must report failure.
  struct Row {
    const char* name;
    // Writes ending past this offset fail. The padding row stands at 20 and needs 24; the slots
    // end at 40 and meet 35; the four-byte block ends at 28 and meets 27.
    uint64_t limit;
    std::function<bool(Writer&)> step;
  } rows[] = {
      {"header", 15, [](Writer&) { return true; }},
      {"group padding", 20, [](Writer& w) { return writer_write(w, "abcd", 4) && write_u64_aligned(w, 2).ok; }},
      {"group slots", 35, [](Writer& w) { return write_u64_aligned(w, 2).ok; }},
      {"four-byte block", 27, [](Writer& w) { return write_aligned(w, 1).ok; }},
      {"block size patch", 16,
       [](Writer& w) {
         // Set by hand, as a limit of 16 would stop the real placeholder write. The values
         // describe an open block with its size field at 16 and one payload byte, so the patch has
         // to write up to 24.
         w.placeholder = 16;
         w.data_start = 24;
         w.position = 25;
         Write_Result r = patch_placeholder(w);
         // The plain placeholder, without the data flag, comes back.
         return r.ok || r.value != 16;
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Limited_Sink sink(r.limit);
    Writer w;
    // In the header row the initialisation itself fails and the step is skipped, so its `true`
    // plays no part.
    const bool ok = writer_init_internal(w, &sink) && r.step(w);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(sink.good);
    EXPECT_FALSE(writer_destroy(w, false));
  }
}
