// The header check and the layout of an empty snapshot.
#include <gtest/gtest.h>

#include "serialize/snapshot_fixture.h"

using namespace serialize;

namespace {

// Builds snapshots in memory, edits bytes at fixed header offsets and checks what the reader makes
// of them. A snapshot from snapshot_of goes through reader_init_from_bytes, and an accepted one
// can then become a graph through reader_to_graph_context. The edits rely on four u32 header
// fields: version at 12, total length at 16, header size at 20 and hash at 24. An edit that
// changes the hashed bytes needs rehash or a zero hash, or the reader answers Hash_Corruption.
u32 get_u32(const std::vector<u8>& b, size_t at) { return load<u32>(b.data(), at); }
void put_u32(std::vector<u8>& b, size_t at, u32 v) { store(b.data(), at, v); }

// Rewrites the checksum after an edit of the body or header.
void rehash(std::vector<u8>& b) {
  // Hashing starts where the header says it ends, so header_size must be final, and no larger than
  // the vector, before this runs.
  const u32 hs = get_u32(b, 20);
  put_u32(b, 24, snapshot_hash(std::span<const u8>(b).subspan(hs)));
}

TEST(SnapshotFormat, EmptyUndoSnapshotHasTheGoldenLayout) {
  snap::Graph_Owner g;
  const std::vector<u8> b = snap::snapshot_of(g.ctx, Snapshot_Use::Undo);
  ASSERT_EQ(b.size(), 516u);
  const Header h = load<Header>(b.data(), 0);
  EXPECT_EQ(std::string_view(h.magic, 8), "Flamelux");
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.total_length, 516u);
  EXPECT_EQ(h.header_size, 128u);
  const struct {
    Section s;
    u32 offset;
  } sections[] = {{h.nodes, 128},  {h.automations, 184}, {h.keys, 232},   {h.parameters, 304},
                  {h.links, 376},  {h.groups, 408},      {h.reserved_records, 464}, {h.assets, 468}};
  // Each section of an empty graph still holds one record, the null record at index 0, so real
  // records start at 1. The distance between offsets is the record size where there is no padding:
  // keys run from 232 to 304, which is 72 bytes.
  for (const auto& s : sections) {
    EXPECT_EQ(s.s.offset, s.offset);
    EXPECT_EQ(s.s.count, 1u) << s.offset;
  }
  for (Array a : {h.metadata, h.thumbnails}) EXPECT_EQ(a.offset | a.length, 0u);
  EXPECT_EQ(h.tags.offset | h.tags.length, 0u);
  EXPECT_EQ(h.notes.offset, 508u);
  EXPECT_EQ(h.notes.length, 2u);
  EXPECT_EQ(h.extension, 512u);
  for (size_t i = 128; i < 508; ++i) ASSERT_EQ(b[i], 0) << i;  // null records, padding, reserved blob bytes
  EXPECT_EQ(b[508], 0x10);
  EXPECT_EQ(b[509], 0x12);
  EXPECT_EQ(get_u32(b, 512), 4u);
  // The hash field lies in the header, so hashing from byte 128 keeps it out of its own input.
  EXPECT_EQ(h.hash, snapshot_hash(std::span<const u8>(b).subspan(128)));

  Reader r;
  ASSERT_EQ(reader_init_from_bytes(&r, b), Reader_Error::None);
  // The old text shows that a successful read clears the message instead of leaving it untouched.
  std::string message = "stale";
  Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, &message, {0, 0});
  snap::Graph_Owner read(res.graph);
  EXPECT_EQ(res.error, Reader_Error::None);
  EXPECT_TRUE(read->nodes.empty() && read->groups.empty() && read->notes.empty());
  EXPECT_EQ(message, "");
}

TEST(SnapshotFormat, HeaderCheck) {
  snap::Graph_Owner g;
  const std::vector<u8> good = snap::snapshot_of(g.ctx);
  struct Row {
    const char* name;
    void (*edit)(std::vector<u8>&);
    Reader_Error expected;
  };
  // The rows also fix the order of the checks. At 27 bytes the hash field, bytes 24 to 27, is
  // incomplete, so the answer is Short_Read; at 28 bytes the wrong magic wins although the total
  // length no longer matches. A stored hash of 0 turns the hash check off. The header size rows
  // set it to 0 because moving the start of the hashed range would otherwise change the hash too.
  const Row rows[] = {
      {"27 bytes", [](std::vector<u8>& b) { b.resize(27); }, Reader_Error::Short_Read},
      {"28 bytes, wrong magic", [](std::vector<u8>& b) { b.resize(28); b[0] = 'G'; }, Reader_Error::Invalid_Header},
      {"total length one past", [](std::vector<u8>& b) { put_u32(b, 16, u32(b.size() + 1)); },
       Reader_Error::Short_Read},
      {"flipped byte", [](std::vector<u8>& b) { b[300] ^= 0x40; }, Reader_Error::Hash_Corruption},
      {"flipped byte, hash 0", [](std::vector<u8>& b) { b[300] ^= 0x40; put_u32(b, 24, 0); }, Reader_Error::None},
      {"version 2", [](std::vector<u8>& b) { put_u32(b, 12, 2); }, Reader_Error::Old_Format},
      {"version 0x00050700", [](std::vector<u8>& b) { put_u32(b, 12, 0x00050700); }, Reader_Error::None},
      {"header size 20", [](std::vector<u8>& b) { put_u32(b, 20, 20); put_u32(b, 24, 0); },
       Reader_Error::Invalid_Header},
      {"header size past the end", [](std::vector<u8>& b) { put_u32(b, 20, u32(b.size() + 1)); put_u32(b, 24, 0); },
       Reader_Error::Invalid_Header},
      {"trailing bytes ignored", [](std::vector<u8>& b) { b.push_back(7); }, Reader_Error::None},
  };
  for (const Row& row : rows) {
    std::vector<u8> b = good;
    row.edit(b);
    Reader r;
    EXPECT_EQ(reader_init_from_bytes(&r, b), row.expected) << row.name;
    if (row.expected == Reader_Error::None) {
      // The reader cuts its data to the total length, so the pushed byte does not count.
      EXPECT_EQ(r.data.size(), good.size()) << row.name;
    } else {
      // A refused snapshot leaves a reader that yields no graph.
      Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, nullptr, {0, 0});
      EXPECT_EQ(res.graph, nullptr) << row.name;
      // The second call reports Short_Read whatever the first refusal was, such as Old_Format.
      EXPECT_EQ(res.error, Reader_Error::Short_Read) << row.name;
    }
  }
}

TEST(SnapshotFormat, ShortHeaderReadsZerosBeyondItsSize) {
  // A 120-byte header: sections move up by 8 bytes, the notes field is gone.
  snap::Graph_Owner g;
  graph::add_note(g.ctx, "kept only with a full header");
  std::vector<u8> b = snap::snapshot_of(g.ctx);
  Header h = load<Header>(b.data(), 0);
  // A graph without notes already writes 2 bytes here, so more than 2 proves that the note is in
  // the snapshot.
  ASSERT_GT(h.notes.length, 2u);
  std::vector<u8> shorter(b.begin(), b.begin() + 120);
  shorter.insert(shorter.end(), b.begin() + 128, b.end());
  // Offset 0 means absent and has to stay 0; a real one such as 128 becomes 120.
  auto shift = [](u32 v) { return v ? v - 8 : 0; };
  h.total_length -= 8;
  h.header_size = 120;
  for (Section* s : {&h.nodes, &h.automations, &h.keys, &h.parameters, &h.links, &h.groups, &h.reserved_records,
                     &h.assets})
    s->offset = shift(s->offset);
  h.extension = shift(h.extension);
  // Copying 120 bytes and not sizeof(Header) keeps the notes field from overwriting the first 8
  // bytes of the body.
  std::memcpy(shorter.data(), &h, 120);
  rehash(shorter);
  Reader r;
  ASSERT_EQ(reader_init_from_bytes(&r, shorter), Reader_Error::None);
  for (size_t i = 120; i < 128; ++i) EXPECT_EQ(r.header_copy[i], 0) << i;
  Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, nullptr, {0, 0});
  snap::Graph_Owner read(res.graph);
  EXPECT_TRUE(read->notes.empty());
}

TEST(SnapshotFormat, SpansPastTheEndReadEmpty) {
  std::vector<u8> b(64, 'x');
  Reader r;
  r.data = b;
  EXPECT_EQ(reader_string(&r, {60, 4}), "xxxx");
  EXPECT_EQ(reader_string(&r, {61, 4}), "");
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a span inside the 64 bytes.
  EXPECT_EQ(reader_string(&r, {0xFFFFFFFFu, 2}), "");
  EXPECT_TRUE(reader_bytes(&r, {8, 0xFFFFFFFFu}).empty());
  // The arguments are offset, count, element size and total: 8 + 7 * 8 = 64 just fits, while 8
  // elements would end at 72. An offset past the end fails even with a count of 0.
  EXPECT_TRUE(span_fits(8, 7, 8, 64));
  EXPECT_FALSE(span_fits(8, 8, 8, 64));
  EXPECT_FALSE(span_fits(65, 0, 8, 64));
  EXPECT_FALSE(span_fits(0xFFFFFFFFull, 0xFFFFFFFFull, 72, 64));
}

}  // namespace
