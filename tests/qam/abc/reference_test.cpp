// Archives written by the reference Alembic library (reference/, with the
// dump of everything that library reads back from each; reference/README.md
// gives the dump's grammar): our reader's dump of each must equal it line for
// line. Then small files made to demand huge amounts of work or memory, which
// must load or be refused at once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "qam/abc/archive.h"
#include "support/test_support.h"

using namespace alembic;
using fixture::Bytes;
using fixture::DATA;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so the test below asserts that
// the bytes are not empty before it loads them.
std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps a made file in the test output, where the fuzz corpus takes it from.
void keep(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(test_support::output_dir() / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Two lowercase digits a byte, with the leading zero kept: bytes 7 and 255 give "07ff".
std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Joins the pairs as key=value with ";" between them. Sorting first makes the text independent of
// the map's iteration order, so {b=2, a=1} gives "a=1;b=2". A null pointer and an empty map both
// give an empty string. The views point into the map, which must outlive the call.
std::string metadata_text(const Archive_Metadata* md) {
  if (!md) return "";
  std::vector<std::pair<std::string_view, std::string_view>> pairs(md->map.begin(), md->map.end());
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [k, v] : pairs) out += fmt::format("{}{}={}", out.empty() ? "" : ";", k, v);
  return out;
}

// The root already ends in a slash, so a child "a" of "/" becomes "/a" and not "//a"; below that,
// "/a" and "b" give "/a/b".
std::string join_path(const std::string& parent, std::string_view name) {
  return parent == "/" ? "/" + std::string(name) : parent + "/" + std::string(name);
}

// Collects the dump as text, depth first: archive() starts at the top object, object() calls
// itself for the children, and property() calls itself for compounds. The test compares by line
// number, so the order of the pushes is part of the format. The lines are strings of their own and
// outlive the archive they were made from.
struct Dumper {
  std::vector<std::string> lines;

  void property(const Property& p, const std::string& path) {
    const std::string name = join_path(path, p.header.name);
    const std::string md = metadata_text(p.header.metadata);
    if (p.header.type == Property_Type::Compound) {
      lines.push_back(fmt::format("PROP {} C md={}", name, md));
      // The compound's own line comes before those of its members, which carry its name as their
      // path.
      if (const auto* c = std::get_if<Compound_Property_Data>(&p.data))
        for (const Property& child : c->properties) property(child, name);
      return;
    }
    const Property_Features& f = p.features;
    const bool scalar = p.header.type == Property_Type::Scalar;
    // The header's first changed index is just the fallback; when sample data was loaded, its own
    // is_constant flag replaces the value.
    bool constant = f.first_changed_index == 0;
    if (const auto* s = std::get_if<Scalar_Property_Data>(&p.data)) constant = s->is_constant;
    if (const auto* a = std::get_if<Array_Property_Data>(&p.data)) constant = a->is_constant;
    lines.push_back(fmt::format("PROP {} {} pod={} extent={} ns={} const={} ts={} scalarlike={} md={}", name,
                                scalar ? 'S' : 'A', int(p.header.data_type.pod), int(p.header.data_type.extent),
                                f.next_sample_index, int(constant), f.time_sampling_index, int(f.is_scalar_like), md));
    // Writes a line for each announced sample, not for each stored one, so a constant property
    // with 5 samples gives 5 equal lines, all fetched through sample_at().
    if (const auto* s = std::get_if<Scalar_Property_Data>(&p.data))
      for (uint32_t j = 0; j < s->num_samples; ++j)
        lines.push_back(fmt::format("S {} {} data={}", name, j, hex(sample_at(*s, j).data)));
    if (const auto* a = std::get_if<Array_Property_Data>(&p.data)) {
      for (uint32_t j = 0; j < a->num_samples; ++j) {
        const Array_Sample& sample = sample_at(*a, j);
        std::string dims;
        for (uint64_t d : sample.dims) dims += (dims.empty() ? "" : ",") + std::to_string(d);
        // An array line also shows the sample's key digest, so a wrong key fails the comparison
        // even when the data is right.
        lines.push_back(fmt::format("A {} {} dims={} key={} data={}", name, j, dims,
                                    hex({sample.key.digest, sizeof sample.key.digest}), hex(sample.data)));
      }
    }
  }

  void object(const Object& o, const std::string& path, const Archive_Metadata* md) {
    lines.push_back(fmt::format("OBJ {} md={}", path, metadata_text(md)));
    // The object's top compound gets no PROP line of its own; its members hang directly under the
    // object's path. Properties come before child objects.
    for (const Property& p : o.properties.properties) property(p, path);
    // A child's metadata is held in its parent's header entry, so it has to be handed down with
    // the call. A header without a loaded object adds no line.
    for (const Object_Header& h : o.children)
      if (h.object) object(*h.object, join_path(path, h.name), h.metadata);
  }

  void archive(const Archive& a) {
    lines.push_back(fmt::format("ARCHIVE md={}", metadata_text(a.metadata)));
    for (size_t i = 0; i < a.time_samplings.size(); ++i) {
      const Time_Sampling& ts = a.time_samplings[i];
      std::string times;
      // Seventeen significant digits tell any two different doubles apart, so a time that is off
      // in its last bit still shows as a difference.
      for (Chrono t : ts.sample_times) times += fmt::format("{}{:.17g}", times.empty() ? "" : ",", t);
      // max_samples is read with the sampling's index, so it needs an entry for each time
      // sampling.
      lines.push_back(fmt::format("TS {} spc={} tpc={:.17g} times={} max={}", i, ts.type.num_samples_per_cycle,
                                  ts.type.time_per_cycle, times, a.max_samples[i]));
    }
    if (a.top) object(*a.top, "/", nullptr);
  }
};

TEST(AlembicReference, OurReadingOfReferenceArchivesMatchesTheReference) {
  const std::filesystem::path dir = std::filesystem::path(test_support::source_dir()) / "tests/qam/abc/reference";
  for (const char* name : {"cyclic_sampling_string_arrays", "mixed_samplings", "full_tree", "no_metadata"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> bytes = file_bytes(dir / (std::string(name) + ".abc"));
    ASSERT_FALSE(bytes.empty());
    Archive_Result r = load_ogawa_archive_from_data(bytes);
    ASSERT_EQ(r.error, Error::None);
    Dumper d;
    d.archive(r.archive);
    // The archive can go before the comparison because the dumper holds copies of everything as
    // text.
    archive_destroy(r.archive);

    std::ifstream in(dir / (std::string(name) + ".dump.txt"));
    std::vector<std::string> want;
    for (std::string line; std::getline(in, line);) want.push_back(line);
    ASSERT_FALSE(want.empty());
    size_t differences = 0;
    for (size_t i = 0; i < std::max(want.size(), d.lines.size()); ++i) {
      const std::string got = i < d.lines.size() ? d.lines[i] : "<none>";
      const std::string expected = i < want.size() ? want[i] : "<none>";
      if (got == expected) continue;
      // One lost line shifts all that follow, so five differences are printed, cut to 300
      // characters each, and the rest are counted.
      if (++differences <= 5) ADD_FAILURE() << "line " << i + 1 << "\n  ours: " << got.substr(0, 300)
                                            << "\n  reference: " << expected.substr(0, 300);
    }
    EXPECT_EQ(differences, 0u) << d.lines.size() << " lines against " << want.size();
  }
}

// One property announcing 2^24 samples that all repeat one stored block: a
// few hundred bytes of file, and one shared sample in memory.
TEST(AlembicReference, AnnouncedSamplesShareTheirStoredBlocks) {
  fixture::File f;
  Bytes headers;
  std::vector<uint64_t> slots;
  for (const char* name : {"a", "b", "c"}) {
    // Scalar float, 32-bit numbers, all samples equal (bit 11).
    headers.u32(255u << 20 | 8 | 1 | 1 << 12 | 10 << 4 | 0x800).u32(MAX_SAMPLE_COUNT).u32(1).text(name).u32(0);
    slots.push_back(f.group({f.sample(Bytes().u32(7).b)}));
  }
  // The header block goes in the last slot, after the three sample groups, which stand in the
  // order of their headers.
  slots.push_back(f.data(headers));
  const uint64_t compound = f.group(slots);
  fixture::finish_archive(f, fixture::leaf_object(f, compound));
  EXPECT_LT(f.b.size(), 1024u);
  keep("announced_samples.abc", f.b);

  Archive_Result r = load_ogawa_archive_from_data(f.b);
  ASSERT_EQ(r.error, Error::None);
  for (const Property& p : r.archive.top->properties.properties) {
    const auto& d = std::get<Scalar_Property_Data>(p.data);
    EXPECT_EQ(d.num_samples, MAX_SAMPLE_COUNT);
    EXPECT_EQ(d.samples.size(), 1u);
    // The last announced index must lead back to the single stored block, whose first byte is 7.
    EXPECT_EQ(sample_at(d, MAX_SAMPLE_COUNT - 1).data[0], 7);
  }
  archive_destroy(r.archive);
}

// Samples that change up to an index past the blocks the group holds are
// refused before anything is made for them.
TEST(AlembicReference, ChangedRangesBeyondTheStoredBlocksAreRefused) {
  fixture::File f;
  Bytes headers;
  // Announces changes from sample 1 to MAX_SAMPLE_COUNT - 1, which would need a stored block for
  // each, while the group below holds two.
  headers.u32(255u << 20 | 8 | 1 | 1 << 12 | 10 << 4 | 0x200).u32(MAX_SAMPLE_COUNT).u32(1).u32(MAX_SAMPLE_COUNT - 1);
  headers.u32(1).text("p").u32(0);
  const uint64_t compound = f.group({f.group({f.sample(Bytes().u32(1).b), f.sample(Bytes().u32(2).b)}), f.data(headers)});
  fixture::finish_archive(f, fixture::leaf_object(f, compound));
  keep("changed_range_beyond_blocks.abc", f.b);
  // Keeps the expected error message out of the test output. Google Test allows one stderr capture
  // at a time, so it must be ended before the next one starts.
  testing::internal::CaptureStderr();
  Archive_Result r = load_ogawa_archive_from_data(f.b);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error, Error::Corrupted_Data);
}

// 22 levels of objects whose two children are the same group: read by
// following every path, 2^22 objects from a few kilobytes.
TEST(AlembicReference, ChildrenSharingOneGroupAreRefused) {
  fixture::File f;
  uint64_t level = fixture::leaf_object(f, 0);
  // Each round adds one group and one header block to the file but doubles the paths to the leaf:
  // 2 after the first round, 8 after the third, 4,194,304 after the last.
  for (int i = 0; i < 22; ++i) level = f.group({EMPTY_GROUP, level, level, f.data(fixture::object_headers({"a", "b"}))});
  fixture::finish_archive(f, level);
  EXPECT_LT(f.b.size(), 4096u);
  keep("shared_children.abc", f.b);
  testing::internal::CaptureStderr();
  Archive_Result r = load_ogawa_archive_from_data(f.b);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error, Error::Corrupted_Data);

  // Two properties of one compound sharing a group are refused too.
  fixture::File g;
  Bytes headers;
  fixture::property_header(headers, {.samples = 1, .name = "x"});
  fixture::property_header(headers, {.samples = 1, .name = "y"});
  // Both slots hold this one offset. The two headers differ just in their names and each announces
  // the single sample that the group does hold.
  const uint64_t shared = g.group({g.sample(Bytes().u32(1).b)});
  fixture::finish_archive(g, fixture::leaf_object(g, g.group({shared, shared, g.data(headers)})));
  testing::internal::CaptureStderr();
  r = load_ogawa_archive_from_data(g.b);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error, Error::Corrupted_Data);
}

}  // namespace
