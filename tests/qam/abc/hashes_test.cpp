// The digests stored beside an archive's data: sample keys, property hashes
// and the per-object properties and children hashes. Archives written by the
// reference Alembic library (reference/) carry the values that library
// computes; our hashing must find the same ones from what our reader reads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "qam/abc/archive.h"
#include "qam/abc/archive_write.h"
#include "qam/abc/hashes.h"
#include "support/test_support.h"

using namespace alembic;

namespace {

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path reference_dir() {
  return std::filesystem::path(test_support::source_dir()) / "tests/qam/abc/reference";
}

// Metadata as a writer stores it: pairs sorted by key, joined with ';'.
std::string metadata_text(const Archive_Metadata* md) {
  if (!md) return "";
  std::vector<std::pair<std::string_view, std::string_view>> pairs(md->map.begin(), md->map.end());
  // Sorting makes the text independent of the order in which the map yields its pairs: b=2 and a=1
  // come out as "a=1;b=2". The hashes take this text as input, so the order matters.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) out += fmt::format("{}{}={}", out.empty() ? "" : ";", k, v);
  return out;
}

std::string hex(const Spooky_Digest& d) { return fmt::format("{:016x}{:016x}", d.h1, d.h2); }

Hashed_Time_Sampling sampling_of(const Property& p) {
  const Time_Sampling* ts = p.header.time_sampling;
  if (!ts) return default_time_sampling();
  return {ts->type.time_per_cycle, ts->sample_times};
}

// Recomputes every hash of a read archive and lists where it differs from
// what the file stores.
struct Rehasher {
  const Archive& archive;
  std::vector<std::string> mismatches;
  // The two counters show that the walk visited something. With both at zero, an empty list of
  // mismatches would prove nothing.
  int objects_checked = 0;
  int keys_checked = 0;

  // The stored key of a sample, checked against the key of its bytes.
  template <typename Sample>
  Spooky_Digest key_of(const Sample& sample, const Property& p) {
    const Spooky_Digest stored = load_digest(sample.key.digest);
    ++keys_checked;
    const Spooky_Digest computed = sample_key(sample.data, p.header.data_type.pod);
    if (computed != stored)
      mismatches.push_back(
          fmt::format("{}: key {} stored for bytes keyed {}", p.header.name, hex(stored), hex(computed)));
    // The stored key is returned, not the computed one, so a wrong key is listed once here and the
    // object's properties hash is still checked against the keys the file holds.
    return stored;
  }

  Spooky_Digest property(const Property& p) {
    const std::string md = metadata_text(p.header.metadata);
    // A compound has no samples. Its hash comes from the hashes of its nested properties, in
    // stored order, plus its name and metadata, so the nested ones must be hashed first.
    if (const auto* c = std::get_if<Compound_Property_Data>(&p.data)) {
      std::vector<Spooky_Digest> children;
      for (const Property& child : c->properties) children.push_back(property(child));
      return compound_property_hash(children, p.header.name, md);
    }
    // The variant holds one alternative, so at most one of the two loops below feeds the hasher.
    // Scalars add just their keys, while arrays add key and dimensions, so that the shape counts
    // as well as the bytes. Samples go in by index because their order is part of the hash.
    Sample_Hasher samples;
    if (const auto* s = std::get_if<Scalar_Property_Data>(&p.data))
      for (uint32_t j = 0; j < s->num_samples; ++j) samples.add_scalar(key_of(sample_at(*s, j), p));
    if (const auto* a = std::get_if<Array_Property_Data>(&p.data))
      for (uint32_t j = 0; j < a->num_samples; ++j) {
        const Array_Sample& sample = sample_at(*a, j);
        samples.add_array(key_of(sample, p), sample.dims);
      }
    return sampled_property_hash(p.header.name, md, p.header.type, p.header.data_type, sampling_of(p), samples);
  }

  // Returns the hash the object hands its parent.
  Spooky_Digest object(const Object& o, const std::string& path, std::string_view name, const Archive_Metadata* md) {
    // Children are hashed before the object itself. The name and metadata come from the caller
    // because they are kept in the parent's Object_Header, not in the Object. The top has no such
    // header, so the test passes an empty name and null, and drops the returned hash.
    std::vector<Spooky_Digest> props, children;
    for (const Property& p : o.properties.properties) props.push_back(property(p));
    // The root path is already "/", so its child is "/a" and not "//a"; one level deeper gives
    // "/a/b". The path serves only the mismatch messages.
    for (const Object_Header& h : o.children)
      children.push_back(object(*h.object, path == "/" ? path + std::string(h.name) : path + "/" + std::string(h.name),
                                h.name, h.metadata));
    const Object_Hashes stored = stored_object_hashes(archive, o);
    const Spooky_Digest properties = object_properties_hash(props);
    const Spooky_Digest children_hash = object_children_hash(children);
    ++objects_checked;
    // Missing stored hashes count as a mismatch too, so a file without them cannot pass.
    if (!stored.present || stored.properties != properties || stored.children != children_hash)
      mismatches.push_back(fmt::format("{}: stored {} {}, computed {} {}", path, hex(stored.properties),
                                       hex(stored.children), hex(properties), hex(children_hash)));
    // The object's own name and metadata enter only here, in the hash for its parent. The two
    // stored hashes leave them out, which lets siblings of different names store equal hashes.
    return object_hash(children, properties, metadata_text(md), name);
  }
};

}  // namespace

TEST(ObjectHashes, ReferenceFilesStoreWhatWeCompute) {
  for (const char* name : {"cyclic_sampling_string_arrays", "mixed_samplings", "full_tree"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = file_bytes(reference_dir() / (std::string(name) + ".abc"));
    ASSERT_FALSE(bytes.empty());
    Archive_Result r = load_ogawa_archive_from_data(bytes);
    ASSERT_EQ(r.error, Error::None);
    Rehasher h{r.archive};
    h.object(*r.archive.top, "/", "", nullptr);
    EXPECT_GT(h.objects_checked, 1);
    EXPECT_GT(h.keys_checked, 1);
    EXPECT_EQ(h.mismatches, std::vector<std::string>{});
    archive_destroy(r.archive);
  }
}

// ---------------------------------------------------------------- our writer

namespace {

// Lowest byte first, whatever the byte order of the host: 0x01020304 is appended as 04 03 02 01.
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void put_f64(std::vector<uint8_t>& b, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(u >> (8 * i)));
}

bool data_block(Writer& w, std::span<const uint8_t> bytes, uint64_t& ref) {
  // The order is fixed: placeholder, then the bytes, then patch_placeholder, whose value is the
  // reference for a root slot. Use ref only when the function returns true.
  if (!write_placeholder_aligned(w) || !writer_write(w, bytes.data(), bytes.size())) return false;
  Write_Result r = patch_placeholder(w);
  ref = r.value;
  return r.ok;
}

// A whole archive: versions, the tree below `top`, metadata, the given time
// samplings (the identity sampling first) and no indexed metadata.
std::vector<uint8_t> write_archive(const Writer_Object& top, std::span<const Hashed_Time_Sampling> samplings) {
  Memory_Sink sink;
  memory_sink_init(sink);
  Writer w;
  bool ok = writer_init_internal(w, &sink);
  // The root group's six slots are reserved here and patched later, so what they point at need not
  // be written in slot order: 0 version, 1 library version, 2 top object, 3 archive metadata, 4
  // time samplings, 5 indexed metadata. Slot 2 is filled last.
  Write_Result root = write_u64_aligned(w, 6);
  uint8_t at[8];
  for (int i = 0; i < 8; ++i) at[i] = uint8_t(root.value >> (8 * i));
  // Offset 8 of the file holds the position of the root group, lowest byte first, as File::root in
  // fixture.h writes it.
  ok = ok && root.ok && w.stream->write(w.stream, at, 8, 8);
  w.root = int64_t(root.value);
  Write_Result version = write_aligned(w, 0), library = write_aligned(w, 10812);
  ok = ok && version.ok && library.ok && patch_slot(w, root.value, 0, version.value) &&
       patch_slot(w, root.value, 1, library.value);
  std::vector<uint8_t> times;
  // An entry is a u32, the time per cycle, the count of times and the times themselves; with one
  // time it takes 4 + 8 + 4 + 8 = 24 bytes. Entries keep the order given, because a property's
  // time_sampling_index counts along it.
  for (const Hashed_Time_Sampling& ts : samplings) {
    put_u32(times, 0);
    put_f64(times, ts.time_per_cycle);
    put_u32(times, uint32_t(ts.stored_times.size()));
    for (double t : ts.stored_times) put_f64(times, t);
  }
  const std::string_view metadata = "_ai_Application=flamelux";
  uint64_t md_ref = 0, times_ref = 0;
  ok = ok && data_block(w, {reinterpret_cast<const uint8_t*>(metadata.data()), metadata.size()}, md_ref) &&
       data_block(w, times, times_ref) && patch_slot(w, root.value, 3, md_ref) &&
       patch_slot(w, root.value, 4, times_ref) && patch_slot(w, root.value, 5, EMPTY_DATA);
  // Only the properties and children of top are passed on, so a name or metadata set on top itself
  // is not used.
  Write_Result object = write_archive_root(w, top.properties, top.children);
  ok = ok && object.ok && patch_slot(w, root.value, 2, object.value);
  EXPECT_TRUE(writer_destroy(w, ok));
  return sink.bytes;
}

// Turns a tree read from a file into the writer's tree, viewing the file's
// bytes. Objects holding what the writer does not write (string arrays,
// arrays of more than one dimension) are left out.
struct Converter {
  // Filled one for one from the archive, so a time_sampling_index means the same in both files.
  // Converted properties keep pointers into this vector: it must not grow after the constructor,
  // and the Converter must outlive the tree it made.
  std::vector<Hashed_Time_Sampling> samplings;

  explicit Converter(const Archive& a) {
    for (const Time_Sampling& ts : a.time_samplings) samplings.push_back({ts.type.time_per_cycle, ts.sample_times});
  }

  static std::vector<Metadata_Pair> pairs(const Archive_Metadata* md) {
    std::vector<Metadata_Pair> out;
    if (md)
      for (const auto& [k, v] : md->map) out.push_back({k, v});
    return out;
  }

  // Returns false for a property the writer cannot express and leaves out partly filled; object
  // then discards everything it was building.
  bool property(const Property& p, Writer_Property& out) {
    out.name = p.header.name;
    out.type = p.header.type;
    out.metadata = pairs(p.header.metadata);
    if (const auto* c = std::get_if<Compound_Property_Data>(&p.data)) {
      out.properties.resize(c->properties.size());
      for (size_t i = 0; i < c->properties.size(); ++i)
        if (!property(c->properties[i], out.properties[i])) return false;
      return true;
    }
    out.data_type = p.header.data_type;
    out.features.time_sampling_index = p.features.time_sampling_index;
    out.time_sampling = &samplings.at(p.features.time_sampling_index);
    if (const auto* s = std::get_if<Scalar_Property_Data>(&p.data))
      for (uint32_t j = 0; j < s->num_samples; ++j) out.samples.push_back(sample_at(*s, j).data);
    if (const auto* a = std::get_if<Array_Property_Data>(&p.data)) {
      // With an element size of 0, as for strings, the number of elements cannot be worked out
      // from the number of bytes.
      if (get_num_bytes(p.header.data_type) == 0) return false;
      for (uint32_t j = 0; j < a->num_samples; ++j) {
        // This counts dimensions, not elements: dims of {300} pass, dims of {2, 3} do not. Only
        // the bytes are handed on, so a second dimension would be lost.
        if (sample_at(*a, j).dims.size() != 1) return false;
        out.samples.push_back(sample_at(*a, j).data);
      }
    }
    return true;
  }

  std::optional<Writer_Object> object(const Object& o, std::string_view name, const Archive_Metadata* md) {
    Writer_Object out;
    out.name = name;
    out.metadata = pairs(md);
    out.properties.resize(o.properties.properties.size());
    for (size_t i = 0; i < out.properties.size(); ++i)
      if (!property(o.properties.properties[i], out.properties[i])) return std::nullopt;
    for (const Object_Header& h : o.children) {
      std::optional<Writer_Object> child = object(*h.object, h.name, h.metadata);
      // One child that cannot be expressed rejects every object above it, up to the one the test
      // asked for. Dropping just the child would change the children hash of its parent, and the
      // comparison would fail.
      if (!child) return std::nullopt;
      out.children.push_back(std::move(*child));
    }
    return out;
  }
};

// Compares the stored hashes of two trees of the same shape, object by
// object; returns the paths compared.
void compare_hashes(const Archive& ours, const Object& a, const Archive& theirs, const Object& b,
                    const std::string& path, std::vector<std::string>& compared) {
  const Object_Hashes x = stored_object_hashes(ours, a), y = stored_object_hashes(theirs, b);
  EXPECT_TRUE(x.present && y.present) << path;
  EXPECT_EQ(hex(x.properties), hex(y.properties)) << path << " properties";
  EXPECT_EQ(hex(x.children), hex(y.children)) << path << " children";
  compared.push_back(path);
  // Guards the indexing below, since ASSERT_EQ leaves this call on a mismatch. It needs a function
  // returning void, so the paths come back through compared.
  ASSERT_EQ(a.children.size(), b.children.size()) << path;
  for (size_t i = 0; i < a.children.size(); ++i)
    compare_hashes(ours, *a.children[i].object, theirs, *b.children[i].object,
                   path + "/" + std::string(b.children[i].name), compared);
}

}  // namespace

TEST(ObjectHashes, WriterStoresTheReferenceHashesForTheSameTree) {
  std::vector<std::string> compared, left_out;
  for (const char* name : {"cyclic_sampling_string_arrays", "mixed_samplings", "full_tree"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = file_bytes(reference_dir() / (std::string(name) + ".abc"));
    Archive_Result theirs = load_ogawa_archive_from_data(bytes);
    ASSERT_EQ(theirs.error, Error::None);
    Converter convert(theirs.archive);
    // Every object below the top that the writer can express, in order.
    Writer_Object top;
    // kept[i] is the header that top.children[i] was made from. Both grow together, so the written
    // children still find their counterparts after some objects are left out.
    std::vector<const Object_Header*> kept;
    for (const Object_Header& h : theirs.archive.top->children) {
      std::optional<Writer_Object> o = convert.object(*h.object, h.name, h.metadata);
      if (!o) {
        left_out.push_back("/" + std::string(h.name));
        continue;
      }
      top.children.push_back(std::move(*o));
      kept.push_back(&h);
    }
    const std::vector<uint8_t> written = write_archive(top, convert.samplings);
    Archive_Result ours = load_ogawa_archive_from_data(written);
    ASSERT_EQ(ours.error, Error::None);
    ASSERT_EQ(ours.archive.top->children.size(), kept.size());
    // The comparison starts below the top, because the written top may lack the children left out,
    // and its children hash would then differ.
    for (size_t i = 0; i < kept.size(); ++i)
      compare_hashes(ours.archive, *ours.archive.top->children[i].object, theirs.archive, *kept[i]->object,
                     "/" + std::string(kept[i]->name), compared);
    archive_destroy(ours.archive);
    // The converted tree and kept refer into this archive, so it is destroyed only after both have
    // been used.
    archive_destroy(theirs.archive);
  }
  // String arrays and a two-dimensional array keep three objects out; the
  // rest (points, meshes, an animated xform hierarchy, scalars on cyclic and
  // acyclic samplings, 300 children, long and Unicode names) are compared.
  EXPECT_EQ(left_out, (std::vector<std::string>{"/x", "/o", "/props"}));
  // compared gathers paths from all three files. Looking for these shows that the listed kinds of
  // object really were compared and did not drop out unnoticed.
  for (const char* path : {"/child0", "/child299", "/points", "/mesh",
                           "/xf_root/xf_child/xf_grandchild/mesh_under_xform", "/meta", "/ünicode 中文"})
    EXPECT_NE(std::find(compared.begin(), compared.end(), path), compared.end()) << path;
}

namespace {

template <typename T>
std::span<const uint8_t> bytes_of(const std::vector<T>& v) {
  // The span points into v, so v must outlive the property built on it. Six floats give 24 bytes.
  return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// Each span is one sample of points with three floats. An empty list means no samples at all,
// while a list holding one empty span means one sample of zero points; a row below expects these
// two to hash differently.
Writer_Property positions(std::vector<std::span<const uint8_t>> samples, Property_Type type = Property_Type::Array) {
  Writer_Property p;
  p.name = "P";
  p.type = type;
  p.data_type = {Plain_Old_Data_Type::Float32, 3};
  p.metadata = {{"geoScope", "var"}, {"interpretation", "point"}};
  p.samples = std::move(samples);
  return p;
}

Writer_Object points(std::string_view name, Writer_Property p) {
  Writer_Object o;
  o.name = name;
  // The test below reaches these pairs by index, so their order matters there.
  o.metadata = {{"schema", "AbcGeom_Points_v1"}, {"schemaObjTitle", "AbcGeom_Points_v1:.geom"}};
  Writer_Property geom;
  geom.name = ".geom";
  geom.metadata = {{"schema", "AbcGeom_Points_v1"}};
  geom.properties = {std::move(p)};
  o.properties = {std::move(geom)};
  return o;
}

// The parent gets no metadata or properties, so two parents built here store the same properties
// hash and can differ only in name and child.
Writer_Object parent_of(std::string_view name, Writer_Object child) {
  Writer_Object o;
  o.name = name;
  o.children = {std::move(child)};
  return o;
}

}  // namespace

TEST(ObjectHashes, SiblingsHashAlikeExactlyWhenTheirContentIsAlike) {
  const std::vector<float> p1 = {0, 0, 0, 1, 0, 0}, p2 = {0, 0, 0, 1, 0, 0.5f}, one = {1, 2, 3};
  const double per_frame[] = {1.0 / 24};
  const Hashed_Time_Sampling samplings[] = {default_time_sampling(), {1.0 / 24, per_frame}};
  Writer_Property on_frames = positions({bytes_of(p1)});
  // Index and pointer must name the same entry of samplings, which write_archive stores in this
  // order.
  on_frames.features.time_sampling_index = 1;
  on_frames.time_sampling = &samplings[1];
  Writer_Object reordered = points("b", positions({bytes_of(p1)}));
  // The initializer list copies both pairs before the assignment replaces the vector, so this
  // swaps them.
  reordered.metadata = {reordered.metadata[1], reordered.metadata[0]};
  Writer_Object other_metadata = points("b", positions({bytes_of(p1)}));
  other_metadata.metadata[0].value = "AbcGeom_Points_v2";

  // The flags tell whether siblings a and b should store equal hashes. Their own names differ in
  // each row and do not count, but a child's name counts in its parent's children hash, as in
  // "children of other names". Two childless siblings agree on children, since both store zeros.
  struct Row {
    const char* name;
    Writer_Object a, b;
    bool same_properties, same_children;
  } rows[] = {
      {"points of equal positions", points("a", positions({bytes_of(p1)})), points("b", positions({bytes_of(p1)})),
       true, true},
      {"points of other positions", points("a", positions({bytes_of(p1)})), points("b", positions({bytes_of(p2)})),
       false, true},
      {"an empty leaf beside points", Writer_Object{.name = "a"}, points("b", positions({bytes_of(p1)})), false, true},
      {"an empty leaf beside points of no samples", Writer_Object{.name = "a"}, points("b", positions({})), false,
       true},
      {"points of no samples beside an empty sample", points("a", positions({})),
       points("b", positions({std::span<const uint8_t>{}})), false, true},
      {"a scalar beside an array of the same bytes", points("a", positions({bytes_of(one)}, Property_Type::Scalar)),
       points("b", positions({bytes_of(one)})), false, true},
      {"samples in another order", points("a", positions({bytes_of(p1), bytes_of(p2)})),
       points("b", positions({bytes_of(p2), bytes_of(p1)})), false, true},
      {"one sample beside the same sample twice", points("a", positions({bytes_of(p1)})),
       points("b", positions({bytes_of(p1), bytes_of(p1)})), false, true},
      {"the same sample on another time sampling", points("a", positions({bytes_of(p1)})), points("b", on_frames),
       false, true},
      {"equal metadata given in another order", points("a", positions({bytes_of(p1)})), reordered, true, true},
      {"children of equal content", parent_of("a", points("c", positions({bytes_of(p1)}))),
       parent_of("b", points("c", positions({bytes_of(p1)}))), true, true},
      {"children differing two levels down", parent_of("a", parent_of("c", points("d", positions({bytes_of(p1)})))),
       parent_of("b", parent_of("c", points("d", positions({bytes_of(p2)})))), true, false},
      {"children of other names", parent_of("a", points("c", positions({bytes_of(p1)}))),
       parent_of("b", points("e", positions({bytes_of(p1)}))), true, false},
      {"children of other metadata", parent_of("a", points("b", positions({bytes_of(p1)}))),
       parent_of("b", std::move(other_metadata)), true, false},
      {"a parent beside an empty leaf", parent_of("a", Writer_Object{.name = "c"}), Writer_Object{.name = "b"}, true,
       false},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    Writer_Object top;
    top.children.push_back(std::move(r.a));
    top.children.push_back(std::move(r.b));
    const std::vector<uint8_t> file = write_archive(top, samplings);
    Archive_Result read = load_ogawa_archive_from_data(file);
    ASSERT_EQ(read.error, Error::None);
    const Object& a = *read.archive.top->children[0].object;
    const Object& b = *read.archive.top->children[1].object;
    const Object_Hashes ha = stored_object_hashes(read.archive, a), hb = stored_object_hashes(read.archive, b);
    ASSERT_TRUE(ha.present && hb.present);
    // Comparing the equality with the flag checks both directions: a false flag fails when the
    // hashes agree.
    EXPECT_EQ(ha.properties == hb.properties, r.same_properties);
    EXPECT_EQ(ha.children == hb.children, r.same_children);
    // Objects without children store zeros as their children hash, and only they.
    for (const Object* o : {&a, &b})
      EXPECT_EQ(stored_object_hashes(read.archive, *o).children == Spooky_Digest{}, o->children.empty());
    archive_destroy(read.archive);
  }
}
