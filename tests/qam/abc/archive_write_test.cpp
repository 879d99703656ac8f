/*
 * Checks the archive writer by describing trees with Writer_Object and Writer_Property, writing
 * them into a Memory_Sink and then inspecting the raw blocks or loading the bytes with the reader.
 * A whole file follows a fixed course: the sink and the writer are set up, the root group and its
 * blocks are written, the object tree goes in, and writer_destroy gets the outcome and finishes
 * the file. Sample data is passed as spans, so the vectors in a test have to live until the
 * writing is done. Further tests cover trees that must be refused, a channel that fails partway,
 * and files checked by an external Python script.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "qam/abc/archive_write.h"
#include "expect_json.h"
#include "qam/abc/hashes.h"
#include "qam/abc/spooky.h"
#include "qts/runtime.h"
#include "support/test_support.h"

using namespace alembic;

namespace {

// Views the vector's storage as raw bytes in the machine's own byte order. Nothing is copied, so
// the vector must outlive the span and must not grow meanwhile.
template <typename T>
std::span<const uint8_t> bytes_of(const std::vector<T>& v) {
  return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(T)};
}

std::string_view text(std::span<const uint8_t> s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

// A writer on an in-memory channel, for tests that write single groups instead of a whole archive.
// The sink is initialised first, because that installs the write function the writer goes through.
// EXPECT is used since ASSERT cannot return from a constructor.
struct Sink_Writer {
  Memory_Sink sink;
  Writer w;
  Sink_Writer() {
    memory_sink_init(sink);
    EXPECT_TRUE(writer_init_internal(w, &sink));
  }
  ~Sink_Writer() { writer_destroy(w, true); }
};

// Stores v in little-endian order at an absolute file offset, going straight to the stream's write
// function.
bool patch_u64(Writer& w, int64_t at, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  return w.stream->write(w.stream, b, 8, at);
}

// Writes one data block: a size placeholder is reserved, the bytes follow, and patching the
// placeholder yields the block's reference. Use ref only when the result is true; an early failure
// leaves it untouched.
bool block_of(Writer& w, std::span<const uint8_t> bytes, uint64_t& ref) {
  if (!write_placeholder_aligned(w) || !writer_write(w, bytes.data(), bytes.size())) return false;
  Write_Result r = patch_placeholder(w);
  ref = r.value;
  return r.ok;
}

// A whole archive as the particle writer lays it out: the root group of six
// slots (versions, top object, metadata, one time sampling, no indexed
// metadata) and the object tree below `top`.
bool write_whole_archive(Writer& w, const Writer_Object& top) {
  Write_Result root = write_u64_aligned(w, 6);
  // Offset 8 of the file header holds the offset of the root group. The group is reserved first
  // and its slots are patched as the blocks below it get their offsets.
  if (!root.ok || !patch_u64(w, 8, root.value)) return false;
  w.root = int64_t(root.value);
  Write_Result version = write_aligned(w, 0);
  Write_Result library = write_aligned(w, 10716);
  if (!version.ok || !library.ok || !patch_slot(w, root.value, 0, version.value) ||
      !patch_slot(w, root.value, 1, library.value))
    return false;
  const std::string_view metadata = "_ai_Application=flamelux;_ai_Description=test";
  // One time sampling takes 4 + 8 + 4 + 8 = 24 bytes: maximum samples at 0, time per cycle at 4,
  // number of times at 12 and the time at 16. Setting one byte to 1 makes a little-endian u32 of
  // 1.
  std::vector<uint8_t> times(24, 0);
  const double per_cycle = 1.0 / 24, time = 0.5;
  times[0] = 1;
  std::memcpy(times.data() + 4, &per_cycle, 8);
  times[12] = 1;
  std::memcpy(times.data() + 16, &time, 8);
  uint64_t md_ref = 0, times_ref = 0;
  if (!block_of(w, {reinterpret_cast<const uint8_t*>(metadata.data()), metadata.size()}, md_ref) ||
      !block_of(w, times, times_ref) || !patch_slot(w, root.value, 3, md_ref) ||
      !patch_slot(w, root.value, 4, times_ref) || !patch_slot(w, root.value, 5, EMPTY_DATA))
    return false;
  // The tree goes last and fills slot 2. An early return leaves slots unfilled, so the caller has
  // to hand the failure on to writer_destroy.
  Write_Result object = write_archive_root(w, top.properties, top.children);
  return object.ok && patch_slot(w, root.value, 2, object.value);
}

struct Written_Archive {
  // Holds the bytes that the loaded archive views, so it has to live as long as read does; the
  // destructor body releases the archive first.
  Memory_Sink sink;
  Archive_Result read;
  explicit Written_Archive(const Writer_Object& top) {
    memory_sink_init(sink);
    Writer w;
    const bool ok = writer_init_internal(w, &sink) && write_whole_archive(w, top);
    // Finishes the file, so it has to come before the load. It returns false when told that
    // writing failed, which makes this one check cover both steps.
    EXPECT_TRUE(writer_destroy(w, ok));
    read = load_ogawa_archive_from_data(sink.bytes);
  }
  ~Written_Archive() { archive_destroy(read.archive); }
};

// Follows property_map without a null check, so pass only compounds that have properties.
const Property* find(const Compound_Property_Data& c, std::string_view name) {
  auto it = c.property_map->find(name);
  return it == c.property_map->end() ? nullptr : &c.properties[it->second];
}

Writer_Property array_property(std::string_view name, Plain_Old_Data_Type pod, uint8_t extent,
                               std::span<const uint8_t> sample) {
  Writer_Property p;
  p.name = name;
  p.type = Property_Type::Array;
  p.data_type = {pod, extent};
  p.samples = {sample};
  return p;
}

}  // namespace

TEST(ArchiveWrite, EmptyObjectLayout) {
  Sink_Writer s;
  Write_Result g = write_archive_root(s.w, {}, {});
  ASSERT_TRUE(g.ok);
  const std::span<const uint8_t> file = s.sink.bytes;
  Group_Result object = get_group_from_offset(file, g.value);
  ASSERT_EQ(object.group.count(), 2u);
  Group_Result compound = get_group_from_offset(file, object.group.reference(0));
  // Even an empty compound is a group with one slot, its headers block, here the empty one. The
  // object's group has two slots: the compound and the object headers.
  ASSERT_EQ(compound.group.count(), 1u);
  EXPECT_EQ(compound.group.reference(0), EMPTY_DATA);
  Data_Result headers = get_data_from_offset(file, object.group, 1);
  ASSERT_EQ(headers.data.size(), 32u);
  // No child headers: only the properties hash (that of no properties) and
  // the children hash, zeros without children.
  const Spooky_Digest nothing = spooky_hash(nullptr, 0);
  EXPECT_EQ(read_u64(headers.data.data()), nothing.h1);
  EXPECT_EQ(read_u64(headers.data.data() + 8), nothing.h2);
  EXPECT_EQ(read_u64(headers.data.data() + 16), 0u);
  EXPECT_EQ(read_u64(headers.data.data() + 24), 0u);
}

TEST(ArchiveWrite, PropertyHeaderBytes) {
  Sink_Writer s;
  const std::vector<float> values = {1, 2, 3, 4, 5, 6};
  std::vector<Writer_Property> props = {array_property("P", Plain_Old_Data_Type::Float32, 3, bytes_of(values))};
  props[0].features.is_homogenous = true;
  Writer_Property compound;
  compound.name = ".geom";
  compound.metadata = {{"a", "1"}, {"bb", "22"}};
  props.push_back(compound);
  Write_Result g = write_group(s.w, props);
  ASSERT_TRUE(g.ok);
  Group_Result group = get_group_from_offset(s.sink.bytes, g.value);
  ASSERT_EQ(group.group.count(), 3u);
  Data_Result h = get_data_from_offset(s.sink.bytes, group.group, 2);
  // The first header takes 4 (info) + 4 (samples) + 4 (name length) + 1 (name) + 4 (metadata
  // length) = 17 bytes, so the compound's info word is at 17. A compound has no sample count: its
  // name length follows directly at 21, the name at 25, the metadata length at 30 and the text at
  // 34.
  const uint8_t* p = h.data.data();
  // Array of Float32 x 3, homogenous, 32-bit numbers, metadata index 255.
  EXPECT_EQ(read_u32(p), 255u << 20 | 3 << 12 | 0x400 | 10 << 4 | 8 | 2);
  EXPECT_EQ(read_u32(p + 4), 1u);  // samples
  EXPECT_EQ(read_u32(p + 8), 1u);  // name length
  EXPECT_EQ(p[12], 'P');
  EXPECT_EQ(read_u32(p + 13), 0u);  // no metadata: length 0, still inline
  EXPECT_EQ(read_u32(p + 17), 255u << 20 | 8);
  EXPECT_EQ(read_u32(p + 21), 5u);
  EXPECT_EQ(text(h.data.subspan(25, 5)), ".geom");
  EXPECT_EQ(read_u32(p + 30), 9u);
  EXPECT_EQ(text(h.data.subspan(34)), "a=1;bb=22");
  EXPECT_EQ(property_info_word(props[1]), 255u << 20 | 8);
}

TEST(ArchiveWrite, SamplesDimsAndDigestsReadBack) {
  const std::vector<uint8_t> s0 = {10}, s1 = {11}, s2 = {12};
  Writer_Property scalar;
  scalar.name = "s";
  scalar.type = Property_Type::Scalar;
  scalar.data_type = {Plain_Old_Data_Type::Uint8, 1};
  scalar.samples = {s0, s1, s2};
  std::vector<float> thirty(30, 1.5f);  // 120 bytes of Float32 x 3
  const std::vector<uint8_t> nothing;
  Writer_Object top;
  top.properties = {scalar, array_property("v", Plain_Old_Data_Type::Float32, 3, bytes_of(thirty)),
                    array_property("e", Plain_Old_Data_Type::Float32, 1, nothing)};
  Written_Archive a(top);
  ASSERT_EQ(a.read.error, Error::None);
  const Compound_Property_Data& c = a.read.archive.top->properties;

  const auto& s = std::get<Scalar_Property_Data>(find(c, "s")->data);
  // A scalar property has one slot per sample and no dimensions blocks, since each sample is
  // exactly one element.
  EXPECT_EQ(s.group.count(), 3u);
  ASSERT_EQ(s.num_samples, 3u);
  for (uint8_t j = 0; j < 3; ++j) {
    ASSERT_EQ(s.samples[j].data.size(), 1u);
    EXPECT_EQ(s.samples[j].data[0], 10 + j);
    EXPECT_EQ(load_digest(s.samples[j].key.digest), sample_key(s.samples[j].data, Plain_Old_Data_Type::Uint8));
  }

  const auto& v = std::get<Array_Property_Data>(find(c, "v")->data);
  // An array sample takes two slots, data and dimensions. The 120 bytes hold 120 / 12 = 10
  // elements of Float32 x 3.
  EXPECT_EQ(v.group.count(), 2u);
  ASSERT_EQ(v.samples[0].dims.size(), 1u);
  EXPECT_EQ(v.samples[0].dims[0], 10u);
  Data_Result dims = get_data_from_offset(a.sink.bytes, v.group, 1);
  EXPECT_EQ(dims.data.size(), 8u);  // the dimensions come from the written block
  EXPECT_EQ(read_u64(dims.data.data()), 10u);

  EXPECT_EQ(load_digest(v.samples[0].key.digest), sample_key(bytes_of(thirty), Plain_Old_Data_Type::Float32));

  // An empty sample is the empty block, without a key; its dimensions say 0.
  const auto& e = std::get<Array_Property_Data>(find(c, "e")->data);
  EXPECT_EQ(e.group.reference(0), EMPTY_DATA);
  EXPECT_EQ(e.samples[0].key.num_bytes, 0u);
  EXPECT_TRUE(e.samples[0].data.empty());
  ASSERT_EQ(e.samples[0].dims.size(), 1u);
  EXPECT_EQ(e.samples[0].dims[0], 0u);
}

TEST(ArchiveWrite, RefusedPropertiesTable) {
  const std::vector<uint8_t> seven(7, 0);
  const std::vector<uint8_t> eight(8, 0);
  // Each row is an array property the writer must turn down. Seven bytes are not a whole number of
  // 4-byte floats, and a next sample index of 2 exceeds the single sample that array_property
  // stores.
  struct Row {
    const char* name;
    Writer_Property p;
  } rows[] = {
      {"String array", array_property("s", Plain_Old_Data_Type::String, 1, eight)},
      {"Wstring array", array_property("w", Plain_Old_Data_Type::Wstring, 1, eight)},
      {"extent 0", array_property("x", Plain_Old_Data_Type::Float32, 0, eight)},
      {"not whole elements", array_property("n", Plain_Old_Data_Type::Float32, 1, seven)},
      {"pod outside the types", array_property("u", Plain_Old_Data_Type::Unknown, 1, eight)},
      {"next sample index above the samples",
       [&] {
         Writer_Property p = array_property("i", Plain_Old_Data_Type::Float32, 1, eight);
         p.features.next_sample_index = 2;
         return p;
       }()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Sink_Writer s;
    // Wraps the property in a compound, because a refusal below the first level has to reach the
    // caller as well.
    Writer_Property nested;
    nested.name = "c";
    nested.properties = {r.p};
    for (std::vector<Writer_Property> props :
         {std::vector<Writer_Property>{r.p}, std::vector<Writer_Property>{nested}}) {
      EXPECT_FALSE(write_archive_root(s.w, props, {}).ok);
    }
  }
  // Trees the reference library cannot read, or reads wrongly.
  auto scalar = [](std::string_view name, Plain_Old_Data_Type pod, uint8_t extent, const std::vector<uint8_t>& sample) {
    Writer_Property p = array_property(name, pod, extent, sample);
    p.type = Property_Type::Scalar;
    return p;
  };
  const Writer_Property good = scalar("g", Plain_Old_Data_Type::Float32, 2, eight);
  struct Tree {
    const char* name;
    std::vector<Writer_Property> properties;
    std::vector<Writer_Object> children;
    // Whether the tree must be accepted; two accepted trees show that the refusals are not blanket
    // ones. A scalar sample has to be exactly one element: Float32 x 2 matches the eight bytes,
    // Float32 x 1 does not.
    bool written;
  } trees[] = {
      {"a scalar of one element", {good}, {}, true},
      {"an empty property name", {scalar("", Plain_Old_Data_Type::Float32, 2, eight)}, {}, false},
      {"a '/' in a property name", {scalar("a/b", Plain_Old_Data_Type::Float32, 2, eight)}, {}, false},
      {"two properties of one name", {good, good}, {}, false},
      {"a scalar sample of another size", {scalar("s", Plain_Old_Data_Type::Float32, 1, eight)}, {}, false},
      {"a scalar of extent 0", {scalar("z", Plain_Old_Data_Type::Float32, 0, {})}, {}, false},
      {"a string scalar of extent 0", {scalar("t", Plain_Old_Data_Type::String, 0, seven)}, {}, false},
      {"children of distinct names", {}, {Writer_Object{.name = "a"}, Writer_Object{.name = "b"}}, true},
      {"an empty child name", {}, {Writer_Object{.name = ""}}, false},
      {"a '/' in a child name", {}, {Writer_Object{.name = "a/b"}}, false},
      {"two children of one name", {}, {Writer_Object{.name = "a"}, Writer_Object{.name = "a"}}, false},
  };
  for (const Tree& t : trees) {
    SCOPED_TRACE(t.name);
    Sink_Writer s;
    EXPECT_EQ(write_archive_root(s.w, t.properties, t.children).ok, t.written);
  }

  // The same property with a matching next sample index is written.
  Sink_Writer s;
  Writer_Property p = array_property("i", Plain_Old_Data_Type::Float32, 1, eight);
  p.features.next_sample_index = 1;
  EXPECT_TRUE(write_group(s.w, std::vector<Writer_Property>{p}).ok);
}

TEST(ArchiveWrite, AttributeHelpers) {
  std::vector<std::string> lines;
  // The logger is shared through context(), so it is saved here and put back before the first
  // ASSERT that could leave the test early.
  Logger saved = context().logger;
  context().logger =
      Logger{[](void* data, Log_Level l, std::string_view t, Logger_Options, const std::source_location&) {
               if (l == Log_Level::INFO) static_cast<std::vector<std::string>*>(data)->emplace_back(t);
             },
             &lines};
  std::vector<Writer_Property> list;
  const std::vector<float> v = {1, 2, 3, 4, 5, 6};
  // With a count of 0 the helpers add no property and log nothing.
  add_vector(list, v.data(), 0);
  add_scalar(list, "age", v.data(), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(lines.empty());
  // Counts are in elements, not floats: two vectors are 2 * 3 * 4 = 24 bytes and five scalars 5 *
  // 4 = 20. add_vector takes no name and uses "texture".
  add_vector(list, v.data(), 2);
  add_scalar(list, "age", v.data(), 5);
  context().logger = saved;

  EXPECT_EQ(lines, (std::vector<std::string>{"writing vector: texture add_vector", "writing scalar: age add_scalar"}));
  ASSERT_EQ(list.size(), 2u);
  struct Row {
    const Writer_Property& p;
    std::string_view name;
    uint8_t extent;
    size_t bytes;
    std::vector<std::pair<std::string_view, std::string_view>> metadata;
  } rows[] = {
      {list[0],
       "texture",
       3,
       24,
       {{"arrayExtent", "1"},
        {"geoScope", "var"},
        {"interpretation", "vector"},
        {"isGeomParam", "true"},
        {"podExtent", "3"},
        {"podName", "float32_t"}}},
      {list[1],
       "age",
       1,
       20,
       {{"arrayExtent", "1"},
        {"geoScope", "var"},
        {"isGeomParam", "true"},
        {"podExtent", "1"},
        {"podName", "float32_t"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.p.name, r.name);
    EXPECT_EQ(r.p.type, Property_Type::Array);
    EXPECT_EQ(r.p.data_type.pod, Plain_Old_Data_Type::Float32);
    EXPECT_EQ(r.p.data_type.extent, r.extent);
    EXPECT_FALSE(r.p.features.is_homogenous);
    EXPECT_EQ(r.p.features.next_sample_index, 0u);
    ASSERT_EQ(r.p.metadata.size(), r.metadata.size());
    for (size_t i = 0; i < r.metadata.size(); ++i) {
      EXPECT_EQ(r.p.metadata[i].key, r.metadata[i].first);
      EXPECT_EQ(r.p.metadata[i].value, r.metadata[i].second);
    }
    // The caller's values are referenced, not copied.
    ASSERT_EQ(r.p.samples.size(), 1u);
    EXPECT_EQ(r.p.samples[0].data(), reinterpret_cast<const uint8_t*>(v.data()));
    EXPECT_EQ(r.p.samples[0].size(), r.bytes);
  }
}

TEST(ArchiveWrite, FailedWriteLeavesNoFrozenArchive) {
  // A channel that refuses everything past 200 bytes: the tree writer stops,
  // and the destroyed writer fails the channel instead of freezing the file.
  struct Short_Sink : Memory_Sink {
    bool (*inner)(Writer_Stream*, const void*, uint64_t, int64_t) = nullptr;
  } sink;
  // Installs the sink's own write function, which has to be there before it is saved in inner and
  // replaced.
  memory_sink_init(sink);
  sink.inner = sink.write;
  // A lambda without captures converts to the plain function pointer the stream needs. It
  // therefore finds inner through the channel pointer, and the cast holds because this function is
  // installed on a Short_Sink alone.
  sink.write = [](Writer_Stream* ch, const void* b, uint64_t n, int64_t at) {
    // Ten bytes at offset 190 end at 200 and pass; eleven are refused. Writes of zero bytes go
    // through at any offset.
    if (n && uint64_t(at) + n > 200) return false;
    return static_cast<Short_Sink*>(ch)->inner(ch, b, n, at);
  };
  const std::vector<float> values(64, 2.0f);
  Writer_Object top;
  top.children.resize(1);
  top.children[0].name = "points";
  top.children[0].properties = {array_property("P", Plain_Old_Data_Type::Float32, 3, bytes_of(values))};
  Writer w;
  ASSERT_TRUE(writer_init_internal(w, &sink));
  const bool ok = write_whole_archive(w, top);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(writer_destroy(w, ok));
  EXPECT_FALSE(sink.good);
  // Byte 5 of the file header is the frozen mark, so 0x00 shows a file that was not finished.
  EXPECT_EQ(sink.bytes[5], 0x00);
}

// ---------------------------------------------------------------- sample files

namespace {


std::filesystem::path output_dir() {
  // The qualified name matters: without it this function would call itself.
  std::filesystem::path dir = test_support::output_dir() / "abc";
  std::filesystem::create_directories(dir);
  return dir;
}

// Returns void because the ASSERT macros need that. A failed ASSERT ends this function but not the
// calling test, which carries on to its next step.
void write_sample_file(const std::string& name, const Writer_Object& top) {
  Memory_Sink sink;
  memory_sink_init(sink);
  Writer w;
  ASSERT_TRUE(writer_init_internal(w, &sink));
  ASSERT_TRUE(write_whole_archive(w, top));
  // Has to come before the bytes are saved, since the file is complete only after the writer is
  // destroyed.
  ASSERT_TRUE(writer_destroy(w, true));
  const auto dir = output_dir();
  // The stream is a temporary that closes at the end of the statement, so the data is in the file
  // before the Python script opens it.
  std::ofstream(dir / (name + ".abc"), std::ios::binary)
      .write(reinterpret_cast<const char*>(sink.bytes.data()), std::streamsize(sink.bytes.size()));
  std::ofstream(dir / (name + ".expect.json")) << Json::object(top);
  // What was written reads back as the same tree.
  Archive_Result r = load_ogawa_archive_from_data(sink.bytes);
  EXPECT_EQ(r.error, Error::None);
  archive_destroy(r.archive);
}

}  // namespace

TEST(ArchiveWrite, SampleFilesPassTheIndependentChecker) {
  // Describes four points, so each attribute holds four elements: 12 floats for vectors, 4 values
  // for scalars. The properties refer to these vectors, which have to stay unchanged until both
  // files are written.
  const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<uint64_t> ids = {7, 8, 9, 10};
  const std::vector<float> velocities = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1, 1, 1};
  const std::vector<float> colours = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  const std::vector<float> density = {0.1f, 0.2f, 0.3f, 0.4f}, age = {1, 2, 3, 4};
  const std::vector<double> bounds = {0, 0, 0, 1, 1, 1};

  Writer_Property geom;
  geom.name = ".geom";
  geom.metadata = {{"schema", "AbcGeom_Points_v1"}};
  geom.properties = {array_property("P", Plain_Old_Data_Type::Float32, 3, bytes_of(positions)),
                     array_property(".pointIds", Plain_Old_Data_Type::Uint64, 1, bytes_of(ids)),
                     array_property(".velocities", Plain_Old_Data_Type::Float32, 3, bytes_of(velocities))};
  geom.properties[0].metadata = {{"geoScope", "var"}, {"interpretation", "point"}};
  Writer_Property bnds;
  bnds.name = ".selfBnds";
  bnds.type = Property_Type::Scalar;
  bnds.data_type = {Plain_Old_Data_Type::Float64, 6};
  bnds.samples = {bytes_of(bounds)};
  // Adds a copy, so bnds must be complete by now; later changes to it would not reach geom. The
  // same goes for arb, geom and points below.
  geom.properties.push_back(bnds);
  Writer_Property arb;
  arb.name = ".arbGeomParams";
  add_vector(arb.properties, colours.data(), 4);
  add_scalar(arb.properties, "density", density.data(), 4);
  add_scalar(arb.properties, "age", age.data(), 4);
  geom.properties.push_back(arb);

  Writer_Object points;
  points.name = "particles";
  points.metadata = {{"schema", "AbcGeom_Points_v1"}, {"schemaObjTitle", "AbcGeom_Points_v1:.geom"}};
  points.properties = {geom};
  Writer_Object top;
  top.children = {points};
  write_sample_file("points", top);

  // Covers depth rather than data: a chain of three objects below the top, beside a sibling that
  // carries a property.
  Writer_Object nested;
  nested.children.resize(2);
  nested.children[0].name = "a";
  nested.children[0].children.resize(1);
  nested.children[0].children[0].name = "a_child";
  nested.children[0].children[0].metadata = {{"k", "v"}};
  nested.children[0].children[0].children.resize(1);
  nested.children[0].children[0].children[0].name = "deepest";
  nested.children[1].name = "b";
  nested.children[1].properties = {array_property("ids", Plain_Old_Data_Type::Uint64, 1, bytes_of(ids))};
  write_sample_file("nested", nested);

  const std::string dir = output_dir().string();
  const std::string command =
      "python3 " + test_support::build_path("OGAWA_CHECK_SCRIPT") + " " + dir + "/points.abc " + dir + "/nested.abc";
  // Needs python3 on the search path. An exit status of 0 means the script accepted both files;
  // otherwise the command is printed so it can be run by hand.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
