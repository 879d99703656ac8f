/*
 * Checks the archive reader by building small files byte by byte with the fixture helpers, loading
 * them from memory and comparing the result with hand-worked values. Loaded runs one load and owns
 * both the bytes and the archive, while with_properties and minimal wrap a test's own blocks in an
 * otherwise valid file. Several tests are tables in which a row changes one detail and names the
 * expected outcome. Files are built children first, since a group can refer to a block only once
 * that block has an offset. Captured stderr shows whether a load printed a diagnostic.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixture.h"
#include "qam/abc/archive.h"

using namespace alembic;
using fixture::Bytes;
using fixture::DATA;

namespace {

// Loads quietly (the diagnostics of corrupt files are checked elsewhere) and
// keeps the archive for inspection.
struct Loaded {
  // The archive holds views into this buffer, names among them, so the buffer has to outlive it.
  // The destructor body runs before the members go, which keeps that order.
  std::vector<uint8_t> bytes;
  Archive_Result r;
  std::string err;
  explicit Loaded(std::vector<uint8_t> b) : bytes(std::move(b)) {
    testing::internal::CaptureStderr();
    r = load_ogawa_archive_from_data(bytes);
    err = testing::internal::GetCapturedStderr();
  }
  // Also runs after failed loads and after an explicit archive_destroy, which works because
  // destroying a cleared archive does nothing.
  ~Loaded() { archive_destroy(r.archive); }
  const Archive& a() const { return r.archive; }
};

// Looks the name up in property_map, whose values are indices into properties. A compound without
// a map counts as not found. The returned pointer goes into the archive and ends with it.
const Property* find(const Compound_Property_Data& c, std::string_view name) {
  if (!c.property_map) return nullptr;
  auto it = c.property_map->find(name);
  return it == c.property_map->end() ? nullptr : &c.properties[it->second];
}

// An archive whose top object holds one compound with the given property
// headers block and property groups.
std::vector<uint8_t> with_properties(const std::function<std::vector<uint64_t>(fixture::File&)>& build,
                                     const fixture::Archive_Parts& parts = {}) {
  fixture::File f;
  // build returns the slots of the compound's group: one reference per property in header order,
  // then the headers block last. A reference of 0 stands for an empty group.
  std::vector<uint64_t> slots = build(f);
  const uint64_t compound = f.group(slots);
  fixture::finish_archive(f, fixture::leaf_object(f, compound), parts);
  return f.b;
}

// The smallest file around parts: a top object with an empty compound and no children, so a load
// error points at what parts changes.
std::vector<uint8_t> minimal(const fixture::Archive_Parts& parts = {}) {
  fixture::File f;
  fixture::finish_archive(f, fixture::leaf_object(f, 0), parts);
  return f.b;
}

}  // namespace

TEST(ArchiveRead, RootTable) {
  // A time sampling is u32 maximum samples, f64 time per cycle, u32 count and then that many f64
  // times. The u16 row leaves 2 of the count's 4 bytes, and a count of 2 needs 16 bytes where 8
  // remain. A count of 0xFFFFFFFF would need nearly 32 GiB, none of it present. In the metadata
  // row, length 5 is followed by a single byte.
  struct Row {
    const char* name;
    std::function<void(fixture::Archive_Parts&)> change;
    Error error;
  } rows[] = {
      {"valid", [](fixture::Archive_Parts&) {}, Error::None},
      {"seven root children", [](fixture::Archive_Parts& p) { p.extra_root_children = 1; }, Error::None},
      {"archive version 1", [](fixture::Archive_Parts& p) { p.version = 1; }, Error::Invalid_Version},
      {"library version 9998", [](fixture::Archive_Parts& p) { p.library_version = 9998; }, Error::Invalid_Version},
      {"library version 9999", [](fixture::Archive_Parts& p) { p.library_version = 9999; }, Error::None},
      {"time sampling cut short",
       [](fixture::Archive_Parts& p) { p.time_samplings = Bytes().u32(1).f64(1.0).u16(0); }, Error::Corrupted_Data},
      {"time list past the block",
       [](fixture::Archive_Parts& p) { p.time_samplings = Bytes().u32(1).f64(1.0).u32(2).f64(0); },
       Error::Corrupted_Data},
      {"negative time per cycle",
       [](fixture::Archive_Parts& p) { p.time_samplings = Bytes().u32(1).f64(-1.0).u32(0); }, Error::Corrupted_Data},
      {"huge stored time count",
       [](fixture::Archive_Parts& p) { p.time_samplings = Bytes().u32(1).f64(1.0).u32(0xFFFFFFFF); },
       Error::Corrupted_Data},
      {"indexed metadata past its block",
       [](fixture::Archive_Parts& p) { p.indexed_metadata = Bytes().u8(3).text("a=1").u8(5).text("b"); },
       Error::Invalid_Metadata},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fixture::Archive_Parts parts;
    r.change(parts);
    Loaded l(minimal(parts));
    EXPECT_EQ(l.r.error, r.error);
    EXPECT_EQ(l.a().top != nullptr, r.error == Error::None);
    // A failed load leaves nothing behind.
    if (r.error != Error::None) {
      EXPECT_EQ(l.a().arena, nullptr);
    }
    // Of the errors in this table, Corrupted_Data alone prints a diagnostic; version and metadata
    // errors are reported through the result without one.
    EXPECT_EQ(l.err.empty(), r.error != Error::Corrupted_Data);
  }
}

TEST(ArchiveRead, RootShapeAndVersionBlocks) {
  struct Row {
    const char* name;
    // DATA is the bit that tells a data block from a group, so setting or clearing it presents the
    // slot as the wrong kind. DATA by itself is an empty block.
    std::function<void(fixture::File&, std::vector<uint64_t>&)> change;
  } rows[] = {
      {"five children", [](fixture::File&, std::vector<uint64_t>& r) { r.pop_back(); }},
      {"top object flagged as data", [](fixture::File&, std::vector<uint64_t>& r) { r[2] |= DATA; }},
      {"metadata as a group", [](fixture::File&, std::vector<uint64_t>& r) { r[3] &= ~DATA; }},
      {"3-byte library version",
       [](fixture::File& f, std::vector<uint64_t>& r) { r[1] = f.data(Bytes().u8(0x5C).u8(0x29).u8(0)); }},
      {"empty archive version", [](fixture::File&, std::vector<uint64_t>& r) { r[0] = DATA; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fixture::File f;
    const uint64_t top = fixture::leaf_object(f, 0);
    std::vector<uint64_t> refs = {f.data(Bytes().u32(0)), f.data(Bytes().u32(10716)), top, f.data(""),
                                  f.data(Bytes()), f.data(Bytes())};
    // Has to run before the root group is written, because f.group stores the references as they
    // are at that moment.
    r.change(f, refs);
    f.root(f.group(refs));
    Loaded l(f.b);
    EXPECT_EQ(l.r.error, Error::Invalid_Version);
    EXPECT_EQ(l.err, "");
  }
}

// Rules the rows pin down: pairs are split at ';' and a pair at its first '=', so "k==v" gives k
// the value "=v". A pair without '=' has an empty value, the first of two equal keys wins, and a
// ';' at the end adds no entry. An empty pair in the middle becomes an entry with an empty key.
TEST(ArchiveRead, DeserializeMetadataTable) {
  std::pmr::monotonic_buffer_resource mem;
  struct Row {
    std::string_view text;
    std::vector<std::pair<std::string_view, std::string_view>> entries;
  } rows[] = {
      {"a=1;b=2", {{"a", "1"}, {"b", "2"}}},
      {"k=first;k=second", {{"k", "first"}}},
      {"k==v", {{"k", "=v"}}},
      {"alone", {{"alone", ""}}},
      {"a=1;", {{"a", "1"}}},
      {"a=1;;b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {";;", {{"", ""}}},
      {"", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    Archive_Metadata* md = deserialize_metadata(r.text, &mem);
    // Equal sizes plus a hit for each expected key rule out extra entries, since the keys within a
    // row are distinct.
    EXPECT_EQ(md->map.size(), r.entries.size());
    for (auto [k, v] : r.entries) {
      ASSERT_TRUE(md->map.contains(k)) << k;
      EXPECT_EQ(md->map.at(k), v);
    }
  }
}

TEST(ArchiveRead, TreeOfObjectsHeadersAndMetadata) {
  fixture::File f;
  const uint64_t grandchild = fixture::leaf_object(f, 0);
  const uint64_t child_a = f.group({0, grandchild, f.data(fixture::object_headers({"g"}, "schema=x"))});
  const uint64_t child_b = fixture::leaf_object(f, 0);
  // Child "b" uses indexed metadata entry 1.
  Bytes headers;
  // A child header is a u32 name length, the name and one metadata byte; 255 means that a u32
  // length and the metadata text follow in place.
  headers.u32(1).text("a").u8(255).u32(8).text("schema=y");
  headers.u32(1).text("b").u8(1);
  // The headers block ends in two 16-byte digests that belong to no child, so the walk over the
  // headers has to stop 32 bytes early. Zeros are enough here: the load succeeds without matching
  // digests.
  headers.zeros(32);
  const uint64_t top = f.group({0, child_a, child_b, f.data(headers)});
  fixture::Archive_Parts parts;
  parts.metadata = "_ai_Application=flamelux;_ai_Description=unknown";
  // Each entry is a u8 length and its text: 8 for "schema=z", then 0 for an empty one. The first
  // stored entry gets index 1, since index 0 is the built-in empty metadata.
  parts.indexed_metadata = Bytes().u8(8).text("schema=z").u8(0);
  fixture::finish_archive(f, top, parts);

  Loaded l(f.b);
  ASSERT_EQ(l.r.error, Error::None);
  const Archive& a = l.a();
  EXPECT_EQ(a.version, 0);
  EXPECT_EQ(a.library_version, 10716);
  ASSERT_NE(a.metadata, nullptr);
  EXPECT_EQ(a.metadata->get("_ai_Application"), "flamelux");
  ASSERT_EQ(a.indexed_metadata.size(), 3u);  // the reader's empty entry 0, then two
  EXPECT_TRUE(a.indexed_metadata[0]->map.empty());
  EXPECT_EQ(a.indexed_metadata[1]->get("schema"), "z");
  EXPECT_TRUE(a.indexed_metadata[2]->map.empty());

  const Object* top_object = a.top;
  EXPECT_EQ(top_object->parent, nullptr);
  ASSERT_EQ(top_object->children.size(), 2u);
  EXPECT_EQ(top_object->children[0].name, "a");
  EXPECT_EQ(top_object->children[0].metadata->get("schema"), "y");
  // Compares pointers: a child with indexed metadata shares the table's entry instead of holding
  // its own copy.
  EXPECT_EQ(top_object->children[1].metadata, a.indexed_metadata[1]);
  EXPECT_EQ(top_object->child_map->at("b"), 1u);
  const Object* a_obj = top_object->children[0].object;
  EXPECT_EQ(a_obj->parent, top_object);
  ASSERT_EQ(a_obj->children.size(), 1u);
  EXPECT_EQ(a_obj->children[0].name, "g");
  EXPECT_EQ(a_obj->children[0].object->parent, a_obj);
  EXPECT_TRUE(a_obj->children[0].object->children.empty());  // a 32-byte block
  EXPECT_TRUE(top_object->children[1].object->children.empty());
  // Names are views into the file, not copies.
  EXPECT_GE(top_object->children[0].name.data(), reinterpret_cast<const char*>(l.bytes.data()));
  EXPECT_LT(top_object->children[0].name.data(), reinterpret_cast<const char*>(l.bytes.data() + l.bytes.size()));
}

// Index 0 is the empty metadata even when the archive lists no indexed
// metadata at all, as in an archive where nothing carries metadata.
TEST(ArchiveRead, MetadataIndexZeroWithEmptyBlockIsEmpty) {
  fixture::File f;
  Bytes h;
  h.u32(1).text("a").u8(0).zeros(32);
  const uint64_t top = f.group({0, fixture::leaf_object(f, 0), f.data(h)});
  fixture::finish_archive(f, top);
  Loaded l(f.b);
  ASSERT_EQ(l.r.error, Error::None) << l.err;
  const Object* top_object = l.a().top;
  ASSERT_NE(top_object, nullptr);
  ASSERT_EQ(top_object->children.size(), 1u);
  EXPECT_EQ(top_object->children[0].name, "a");
  ASSERT_NE(top_object->children[0].metadata, nullptr);
  EXPECT_TRUE(top_object->children[0].metadata->map.empty());
}

// Each row is a whole file, built by a lambda called on the spot. Among the cases are lengths and
// indices that reach outside their block or table, and groups that refer to themselves, which
// would keep a recursive walk going without end.
TEST(ArchiveRead, CorruptTreesTable) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"header naming indexed metadata 1 while the block is empty",
       [] {
         fixture::File f;
         Bytes h;
         h.u32(1).text("a").u8(1).zeros(32);
         const uint64_t top = f.group({0, fixture::leaf_object(f, 0), f.data(h)});
         fixture::finish_archive(f, top);
         return f.b;
       }()},
      {"object header name running past the block",
       [] {
         fixture::File f;
         Bytes h;
         // The name claims 40 bytes, but 1 + 1 + 32 = 34 are left in the block.
         h.u32(40).text("a").u8(255).zeros(32);
         fixture::finish_archive(f, f.group({0, f.data(h)}));
         return f.b;
       }()},
      {"fewer object children than headers + 1",
       [] {
         fixture::File f;
         fixture::finish_archive(f, f.group({0, f.data(fixture::object_headers({"a", "b"}))}));
         return f.b;
       }()},
      {"object group that contains itself",
       [] {
         fixture::File f;
         const uint64_t headers = f.data(fixture::object_headers({"self"}));
         const uint64_t top = f.group({0, 0, headers});
         // A group starts with a u64 slot count, so slot i lies at top + 8 + 8 * i. The offset is
         // known only after writing, hence the patch.
         f.set_u64(top + 16, top);  // child 1 is the group itself
         fixture::finish_archive(f, top);
         return f.b;
       }()},
      {"compound that contains itself",
       [] {
         fixture::File f;
         Bytes h;
         fixture::property_header(h, {.type = 0, .name = "c"});
         const uint64_t headers = f.data(h);
         const uint64_t compound = f.group({0, headers});
         f.set_u64(compound + 8, compound);
         fixture::finish_archive(f, fixture::leaf_object(f, compound));
         return f.b;
       }()},
      {"pod 14",
       with_properties([](fixture::File& f) {
         Bytes h;
         // One above the wide string's 13. With no samples there is no data to fail on, so the
         // header check itself has to refuse it.
         fixture::property_header(h, {.pod = 14, .samples = 0});
         return std::vector<uint64_t>{0, f.data(h)};
       })},
      {"more properties than groups",
       with_properties([](fixture::File& f) {
         Bytes h;
         fixture::property_header(h, {.samples = 0, .name = "a"});
         fixture::property_header(h, {.samples = 0, .name = "b"});
         return std::vector<uint64_t>{0, f.data(h)};
       })},
      {"sample count above the limit",
       with_properties([](fixture::File& f) {
         Bytes h;
         fixture::property_header(h, {.samples = MAX_SAMPLE_COUNT + 1});
         return std::vector<uint64_t>{f.group({f.sample(Bytes().u32(1).b)}), f.data(h)};
       })},
      {"fewer sample blocks than stored indices",
       with_properties([](fixture::File& f) {
         Bytes h;
         fixture::property_header(h, {.samples = 3});
         return std::vector<uint64_t>{f.group({f.sample(Bytes().u32(1).b)}), f.data(h)};
       })},
      {"sample block shorter than its digest",
       with_properties([](fixture::File& f) {
         Bytes h;
         fixture::property_header(h, {.samples = 1});
         // A stored sample begins with a 16-byte digest, so 15 bytes cannot hold even that.
         return std::vector<uint64_t>{f.group({f.data(Bytes().zeros(15))}), f.data(h)};
       })},
      {"property name running past the block",
       with_properties([](fixture::File& f) {
         Bytes h;
         h.u32(255u << 20 | 8 | 1 | 10 << 4 | 1 << 12).u32(0).u32(9).text("p");
         return std::vector<uint64_t>{0, f.data(h)};
       })},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Loaded l(r.bytes);
    EXPECT_EQ(l.r.error, Error::Corrupted_Data);
    EXPECT_EQ(l.a().arena, nullptr);
    EXPECT_NE(l.err.find("Corrupted_Data"), std::string::npos);
  }
}

TEST(ArchiveRead, PropertyHeaderFields) {
  Loaded l(with_properties([](fixture::File& f) {
    Bytes h;
    // Size hint 1: every number after the info word is 16-bit; a scalar of
    // Int16 × 2, homogenous, time sampling 1 (bit 8), inline metadata.
    h.u32(255u << 20 | 2 << 12 | 0x400 | 0x100 | 4 << 4 | 1 << 2 | 1);
    // In file order: sample count 1, time sampling index 1 (present because bit 8 is set), name
    // length and name, metadata length and text.
    h.u16(1).u16(1).u16(4).text("name").u16(3).text("k=v");
    // A compound naming indexed metadata 1, 8-bit numbers.
    h.u32(1u << 20 | 0 << 2 | 0).u8(1).text("c");
    return std::vector<uint64_t>{f.group({f.sample(Bytes().u16(7).u16(8).b)}), 0, f.data(h)};
  }, [] {
    fixture::Archive_Parts p;
    p.indexed_metadata = Bytes().u8(3).text("x=y");
    p.time_samplings = Bytes().u32(1).f64(1.0).u32(0).u32(4).f64(0.5).u32(1).f64(2.0);
    return p;
  }()));
  ASSERT_EQ(l.r.error, Error::None) << l.err;
  const Compound_Property_Data& top = l.a().top->properties;
  ASSERT_EQ(top.properties.size(), 2u);
  const Property* p = find(top, "name");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->header.type, Property_Type::Scalar);
  EXPECT_EQ(p->header.data_type.pod, Plain_Old_Data_Type::Int16);
  EXPECT_EQ(p->header.data_type.extent, 2);
  EXPECT_TRUE(p->features.is_homogenous);
  EXPECT_TRUE(p->features.is_scalar_like);
  EXPECT_EQ(p->features.next_sample_index, 1u);
  EXPECT_EQ(p->features.time_sampling_index, 1u);
  EXPECT_EQ(p->header.time_sampling, &l.a().time_samplings[1]);
  EXPECT_EQ(p->header.metadata->get("k"), "v");
  const auto& scalar = std::get<Scalar_Property_Data>(p->data);
  ASSERT_EQ(scalar.samples.size(), 1u);
  // The stored block is 20 bytes: the 16-byte digest is split off as the key, which leaves two
  // Int16 values.
  EXPECT_EQ(scalar.samples[0].data.size(), 4u);
  EXPECT_EQ(scalar.samples[0].key.num_bytes, 16u);
  // The data points back to its Property, so moving that element to another address would leave
  // the pointer stale.
  EXPECT_EQ(scalar.header, p);

  const Property* c = find(top, "c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->header.type, Property_Type::Compound);
  EXPECT_EQ(c->header.metadata->get("x"), "y");
  EXPECT_TRUE(std::get<Compound_Property_Data>(c->data).properties.empty());
}

// Sample j reads block 0 before first, block j - first + 1 from first to last, and block last -
// first + 1 after that. With first 2 and last 3, samples 0 to 4 read blocks 0, 0, 1, 2, 2.
TEST(ArchiveRead, StoredSampleIndexTable) {
  struct Row {
    uint32_t flags;  // bit 9: changed indices follow; bit 11: all samples equal
    uint32_t first, last;
    std::vector<uint8_t> blocks;  // block read for each sample
  } rows[] = {
      {0x200, 2, 3, {0, 0, 1, 2, 2}},
      {0, 0, 0, {0, 1, 2, 3, 4}},  // default: first 1, last count - 1
      {0x800, 0, 0, {0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.flags);
    Loaded l(with_properties([&](fixture::File& f) {
      Bytes h;
      h.u32(255u << 20 | 8 | 1 | 1 << 12 | 1 << 4 | r.flags).u32(5);
      // The two indices are in the header just when bit 9 is set; writing them otherwise would
      // shift the name that follows.
      if (r.flags & 0x200) h.u32(r.first).u32(r.last);
      h.u32(1).text("s").u32(0);
      std::vector<uint64_t> blocks;
      // Each block holds its own number, so the byte read back tells which block was used.
      for (uint8_t k = 0; k < 5; ++k) blocks.push_back(f.sample(Bytes().u8(k).b));
      return std::vector<uint64_t>{f.group(blocks), f.data(h)};
    }));
    ASSERT_EQ(l.r.error, Error::None) << l.err;
    const auto& d = std::get<Scalar_Property_Data>(find(l.a().top->properties, "s")->data);
    ASSERT_EQ(d.num_samples, 5u);
    EXPECT_EQ(d.is_constant, r.flags == 0x800 || (r.flags == 0x200 && r.first == 0));
    for (uint32_t j = 0; j < 5; ++j) EXPECT_EQ(sample_at(d, j).data[0], r.blocks[j]) << j;
    // Each stored block is held once, however many samples repeat it.
    EXPECT_EQ(d.samples.size(), size_t(r.blocks.back() - r.blocks.front() + 1));
  }
}

// Without a dimensions block the count comes from the data: 36 / (3 * 4) = 3 for Float32 x 3. The
// 36 zero bytes are 36 string terminators, or 36 / 4 = 9 wide ones. A stored dimensions block
// takes precedence, so 2 and 5 come back whatever the data size.
TEST(ArchiveRead, ArrayDimensionsTable) {
  struct Row {
    const char* name;
    uint32_t pod;
    uint32_t extent;
    size_t data_bytes;
    bool dims_block;  // a dimensions block holding 2 and 5
    std::vector<uint64_t> dims;
  } rows[] = {
      {"Float32 x 3 without dimensions", 10, 3, 36, false, {3}},
      {"dimensions block wins", 10, 3, 36, true, {2, 5}},
      {"String: the dimensions block", 12, 1, 36, true, {2, 5}},
      {"String without dimensions: one per terminator", 12, 1, 36, false, {36}},
      {"Wide string without dimensions", 13, 1, 36, false, {9}},
      {"empty data", 10, 3, 0, false, {0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Loaded l(with_properties([&](fixture::File& f) {
      Bytes h;
      fixture::property_header(h, {.type = 2, .pod = r.pod, .extent = r.extent, .samples = 1, .name = "a"});
      const uint64_t sample = r.data_bytes ? f.sample(Bytes().zeros(r.data_bytes).b) : DATA;
      // An array property's group holds a sample and then its dimensions; the dimensions slot may
      // be missing, as in half of these rows.
      std::vector<uint64_t> blocks = {sample};
      if (r.dims_block) blocks.push_back(f.data(Bytes().u64(2).u64(5)));
      return std::vector<uint64_t>{f.group(blocks), f.data(h)};
    }));
    ASSERT_EQ(l.r.error, Error::None) << l.err;
    EXPECT_EQ(l.err, "");
    const auto& d = std::get<Array_Property_Data>(find(l.a().top->properties, "a")->data);
    ASSERT_EQ(d.samples.size(), 1u);
    EXPECT_EQ(std::vector<uint64_t>(d.samples[0].dims.begin(), d.samples[0].dims.end()), r.dims);
    EXPECT_EQ(d.samples[0].data.size(), r.data_bytes);
  }
}

TEST(ArchiveRead, TimeSamplingsTable) {
  fixture::Archive_Parts parts;
  parts.time_samplings = Bytes()
                             .u32(1).f64(1.0).u32(1).f64(0.0)
                             .u32(48).f64(ACYCLIC_TIME_PER_CYCLE).u32(2).f64(0.5).f64(1.5)
                             .u32(7).f64(1.0 / 24).u32(3).f64(0.0).f64(0.1).f64(0.2);
  Loaded l(minimal(parts));
  ASSERT_EQ(l.r.error, Error::None) << l.err;
  const Archive& a = l.a();
  ASSERT_EQ(a.time_samplings.size(), 3u);
  EXPECT_EQ(std::vector<uint64_t>(a.max_samples.begin(), a.max_samples.end()), (std::vector<uint64_t>{1, 48, 7}));
  EXPECT_EQ(a.time_samplings[0].type.num_samples_per_cycle, 1u);
  // The acyclic marker overrides the count: two times are stored, yet the samples per cycle read
  // as the largest u32.
  EXPECT_EQ(a.time_samplings[1].type.num_samples_per_cycle, 0xFFFFFFFFu);
  EXPECT_EQ(a.time_samplings[2].type.num_samples_per_cycle, 3u);  // cyclic: its stored times
  EXPECT_DOUBLE_EQ(a.time_samplings[2].type.time_per_cycle, 1.0 / 24);
  ASSERT_EQ(a.time_samplings[1].sample_times.size(), 2u);
  EXPECT_EQ(a.time_samplings[1].sample_times[1], 1.5);
  EXPECT_EQ(a.time_samplings[2].sample_times[2], 0.2);
}

TEST(ArchiveRead, UnreadablePropertyGroupLeavesOnlyThatPropertyEmpty) {
  // A property group that cannot be reached is contained: the load succeeds, the diagnostic is
  // printed and the sibling is read as usual. A group that can be read but holds a bad sample
  // block, as in CorruptTreesTable, fails the whole load instead.
  std::vector<uint8_t> bytes = with_properties([](fixture::File& f) {
    Bytes h;
    fixture::property_header(h, {.samples = 0, .name = "lost"});
    fixture::property_header(h, {.samples = 1, .name = "kept"});
    // "lost" points past the end of the file.
    return std::vector<uint64_t>{uint64_t(1) << 40, f.group({f.sample(Bytes().u32(42).b)}), f.data(h)};
  });
  Loaded l(bytes);
  ASSERT_EQ(l.r.error, Error::None);
  EXPECT_NE(l.err.find("Corrupted_Data"), std::string::npos);  // the lost group's diagnostic
  const Compound_Property_Data& top = l.a().top->properties;
  // Code that visits properties has to expect this alternative; std::get for a scalar or array
  // would throw here.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(find(top, "lost")->data));
  const auto& kept = std::get<Scalar_Property_Data>(find(top, "kept")->data);
  EXPECT_EQ(kept.samples[0].data[0], 42);
}

TEST(ArchiveRead, DestroyClearsTheArchive) {
  Loaded l(minimal());
  ASSERT_EQ(l.r.error, Error::None);
  // Keeps the old pointer values to show that the archive was filled before. They must not be
  // followed once the original is destroyed.
  Archive copy = l.r.archive;
  archive_destroy(l.r.archive);
  EXPECT_EQ(l.a().top, nullptr);
  EXPECT_EQ(l.a().arena, nullptr);
  EXPECT_TRUE(l.a().data.empty());
  EXPECT_NE(copy.top, nullptr);
  archive_destroy(l.r.archive);  // destroying a cleared archive does nothing
}
