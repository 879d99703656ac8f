/*
 * Writes particle records as Alembic archives and checks them as raw bytes, through the project's
 * own reader, and with a separate Python script. The usual path is a Record, then `fill`, then
 * `write` into a memory sink, then Read_Back, which loads the bytes and destroys the archive at
 * scope end. Optional arrays that are left empty produce no attribute in the file. The last tests
 * swap in a sink that refuses bytes past a limit, and check how retain and release count
 * references.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "expect_json.h"
#include "qam/abc/archive.h"
#include "qam/abc/ogawa.h"
#include "qam/abc/particles.h"
#include "support/test_support.h"

using namespace alembic;

namespace {

// Holds one reference to a new particle record and gives it up at scope end. Use it in place: a
// copy would release the same reference twice.
struct Record {
  qam::Abc_Particles* p;
  Record(std::string_view name, double fps, double time) : p(qam::abc_new_particles(name, fps, time)) {}
  ~Record() { qam::abc_particles_release(p); }
};

// Fills `n` particles: particle k at (k, 2k, 3k), velocity (k, 0, -k), id 10 + k.
void fill(qam::Abc_Particles* p, size_t n, bool colors, bool densities, bool ages, bool sizes) {
  // One flag gathers the outcome of the allocations and is checked before an element is touched.
  // The assertion leaves `fill` but not the calling test.
  bool ok = true;
  p->positions = qam::abc_particles_array<std::array<float, 3>>(p, n, &ok);
  p->velocities = qam::abc_particles_array<std::array<float, 3>>(p, n, &ok);
  p->ids = qam::abc_particles_array<uint64_t>(p, n, &ok);
  // Arrays not asked for stay empty, and that emptiness is what keeps their attribute out of the
  // archive.
  if (colors) p->colors = qam::abc_particles_array<std::array<float, 3>>(p, n, &ok);
  if (densities) p->densities = qam::abc_particles_array<float>(p, n, &ok);
  if (ages) p->ages = qam::abc_particles_array<float>(p, n, &ok);
  if (sizes) p->sizes = qam::abc_particles_array<float>(p, n, &ok);
  ASSERT_TRUE(ok);
  for (size_t k = 0; k < n; ++k) {
    const float f = float(k);
    p->positions[k] = {f, 2 * f, 3 * f};
    p->velocities[k] = {f, 0, -f};
    p->ids[k] = 10 + k;
    if (colors) p->colors[k] = {0.5f, f, 1};
    if (densities) p->densities[k] = 0.25f * f;
    if (ages) p->ages[k] = 2 + f;
    if (sizes) p->sizes[k] = 0.1f;
  }
  // Positions grow with k, so the last particle is the upper corner: n = 3 gives (2, 4, 6). The
  // test for zero keeps n - 1 from wrapping to a huge count.
  p->bounds = {0, 0, 0, double(n ? n - 1 : 0), double(2 * (n ? n - 1 : 0)), double(3 * (n ? n - 1 : 0))};
}

std::vector<uint8_t> write(const qam::Abc_Particles& p, bool* ok = nullptr) {
  Memory_Sink sink;
  memory_sink_init(sink);
  const bool written = qam::write_particles_archive(&sink, p);
  if (ok) *ok = written;
  else EXPECT_TRUE(written);
  return sink.bytes;
}

uint64_t u64_at(const std::vector<uint8_t>& b, size_t at) { return read_u64(b.data() + at); }

struct Read_Back {
  Archive_Result r;
  // Callers keep the byte vector in a local declared before this object, so the bytes outlive the
  // loaded archive.
  explicit Read_Back(const std::vector<uint8_t>& bytes) : r(load_ogawa_archive_from_data(bytes)) {}
  ~Read_Back() { archive_destroy(r.archive); }
  const Object* points() const {
    // Null unless the load gave a top object with exactly one child, so a caller can assert on the
    // pointer.
    return r.archive.top && r.archive.top->children.size() == 1 ? r.archive.top->children[0].object : nullptr;
  }
};

std::vector<std::string> names_of(const Compound_Property_Data& c) {
  std::vector<std::string> out;
  for (const Property& p : c.properties) out.emplace_back(p.header.name);
  return out;
}

// Null for scalar and array properties, so it doubles as the test for a compound.
const Compound_Property_Data* compound(const Property& p) { return std::get_if<Compound_Property_Data>(&p.data); }

// Every sampled property below `c`, with its full name.
void sampled_properties(const Compound_Property_Data& c, const std::string& where,
                        std::vector<std::pair<std::string, const Property*>>* out) {
  for (const Property& p : c.properties) {
    // From an empty prefix this builds names such as /.geom/.arbGeomParams/Cd. Compounds are
    // walked but not listed, and the collected pointers refer into the loaded archive.
    const std::string name = where + "/" + std::string(p.header.name);
    if (const Compound_Property_Data* child = compound(p))
      sampled_properties(*child, name, out);
    else
      out->emplace_back(name, &p);
  }
}

}  // namespace

TEST(ParticleArchive, HeaderRootSlotsMetadataAndTimeSampling) {
  Record r("particles", 24, 0.75);
  ASSERT_NE(r.p, nullptr);
  r.p->date_written = "Fri Dec 18 11:16:51 2026";
  fill(r.p, 3, false, false, false, false);
  const std::vector<uint8_t> b = write(*r.p);

  ASSERT_GE(b.size(), 200u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 5), "Ogawa");
  EXPECT_EQ(b[5], 0xFF);
  EXPECT_EQ(b[6], 0x00);
  EXPECT_EQ(b[7], 0x01);
  // The root group sits right after the header; its count and six slots fill 16 to 72, so the
  // first data block begins at 72.
  EXPECT_EQ(u64_at(b, 8), 16u);
  EXPECT_EQ(u64_at(b, 16), 6u);
  EXPECT_EQ(u64_at(b, 24), DATA_FLAG | 72);  // Ogawa file version
  // The size field is at 72 and the value at 80 to 84. Padding puts the next block at 88 with its
  // value at 96 to 100, and the metadata block at 104.
  EXPECT_EQ(read_u32(b.data() + 80), 0u);
  EXPECT_EQ(u64_at(b, 32), DATA_FLAG | 88);  // library version 1.8.12, as the reference library writes it
  EXPECT_EQ(read_u32(b.data() + 96), 10812u);
  EXPECT_EQ(u64_at(b, 48), DATA_FLAG | 104);  // metadata
  EXPECT_EQ(u64_at(b, 64), EMPTY_DATA);       // no indexed metadata

  // Keys in byte order, as the reference library stores them.
  const std::string metadata(b.begin() + 112, b.begin() + 112 + int64_t(u64_at(b, 104)));
  EXPECT_EQ(metadata,
            "Flamelux_Version=v1.0;FramesPerTimeUnit=24.000000;_ai_AlembicVersion=Alembic 1.8.12;"
            "_ai_Application=Flamelux;_ai_DateWritten=Fri Dec 18 11:16:51 2026;_ai_Description=unknown");

  // The identity sampling first, unused; then the frame's.
  const uint64_t times = u64_at(b, 56);
  // The flag marks a data reference and has to be masked off before the rest can serve as an
  // offset.
  ASSERT_NE(times & DATA_FLAG, 0u);
  const size_t at = size_t(times & ~DATA_FLAG);
  // Two entries of 24 bytes: a 4-byte sample maximum, an 8-byte cycle length, a 4-byte number of
  // times and one 8-byte time.
  ASSERT_EQ(u64_at(b, at), 48u);
  auto f64_at = [&](size_t offset) {
    double v;
    // Copied out because the doubles sit at offsets such as 12 that are not multiples of 8.
    std::memcpy(&v, b.data() + at + offset, 8);
    return v;
  };
  EXPECT_EQ(read_u32(b.data() + at + 8), 0u);
  EXPECT_EQ(f64_at(12), 1.0);
  EXPECT_EQ(read_u32(b.data() + at + 20), 1u);
  EXPECT_EQ(f64_at(24), 0.0);
  EXPECT_EQ(read_u32(b.data() + at + 32), 1u);
  EXPECT_EQ(f64_at(36), 1.0 / 24);
  EXPECT_EQ(read_u32(b.data() + at + 44), 1u);
  EXPECT_EQ(f64_at(48), 0.75);

  Read_Back rb(b);
  ASSERT_EQ(rb.r.error, Error::None);
  // The number packs 1.8.12 as 1 * 10000 + 8 * 100 + 12.
  EXPECT_EQ(rb.r.archive.library_version, 10812);
  EXPECT_EQ(rb.r.archive.metadata->get("_ai_DateWritten"), "Fri Dec 18 11:16:51 2026");
  ASSERT_EQ(rb.r.archive.time_samplings.size(), 2u);
  EXPECT_EQ(rb.r.archive.time_samplings[1].type.time_per_cycle, 1.0 / 24);
}

// Each frame's samples sit at the frame's simulation time: frame × the frame
// length of the sampling the archive declares, read back through the reader
// for every sampled property.
TEST(ParticleArchive, SamplesSitAtTheFrameTime) {
  for (const double fps : {24.0, 30.0, 60.0}) {
    for (const int64_t frame : {0, 1, 2, 10, 977}) {
      SCOPED_TRACE(testing::Message() << fps << " fps, frame " << frame);
      // Multiplying by 1.0 / fps, rather than dividing by fps, repeats the calculation in the
      // check below, so the two doubles match to the last bit.
      Record r("particles", fps, double(frame) * (1.0 / fps));
      fill(r.p, 2, true, true, true, true);
      const std::vector<uint8_t> bytes = write(*r.p);
    Read_Back rb(bytes);
      ASSERT_EQ(rb.r.error, Error::None);
      ASSERT_EQ(rb.r.archive.time_samplings.size(), 2u);
      const Time_Sampling& ts = rb.r.archive.time_samplings[qam::FRAME_TIME_SAMPLING];
      ASSERT_EQ(ts.sample_times.size(), 1u);
      EXPECT_EQ(ts.type.time_per_cycle, 1.0 / fps);
      EXPECT_EQ(ts.sample_times[0], double(frame) * ts.type.time_per_cycle);
      EXPECT_EQ(rb.r.archive.max_samples[1], 1u);
      std::vector<std::pair<std::string, const Property*>> sampled;
      sampled_properties(rb.points()->properties, "", &sampled);
      // Bounds, positions, ids and velocities, plus the four optional attributes.
      EXPECT_EQ(sampled.size(), 8u);
      for (const auto& [name, p] : sampled) {
        EXPECT_EQ(p->features.time_sampling_index, qam::FRAME_TIME_SAMPLING) << name;
        // Compares addresses: the property has to point at the archive's own entry, not at an
        // equal one.
        EXPECT_EQ(p->header.time_sampling, &ts) << name;
      }
    }
  }
}

// Without a date given, the archive holds the clock's, as the C library
// writes it ("Fri Dec 18 11:16:51 2026").
TEST(ParticleArchive, DateWrittenIsTheClocks) {
  Record r("particles", 24, 0);
  fill(r.p, 1, false, false, false, false);
  const std::vector<uint8_t> bytes = write(*r.p);
    Read_Back rb(bytes);
  ASSERT_EQ(rb.r.error, Error::None);
  const std::string date(rb.r.archive.metadata->get("_ai_DateWritten"));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char year[8];
  std::strftime(year, sizeof year, "%Y", &local);
  // Twenty-four characters is the C library's date form without its final newline, which would
  // make 25.
  ASSERT_EQ(date.size(), 24u) << date;
  // The year is compared rather than the whole text, since the clock moves on between the write
  // and this check.
  EXPECT_TRUE(date.ends_with(year)) << date;
  EXPECT_EQ(date[3], ' ');
  EXPECT_EQ(date[13], ':');
}

// "/" separates names in an archive's paths: a label holding it (a valid
// label) names the points object with "_" in its place, and the frame is
// written; so is a NUL.
TEST(ParticleArchive, LabelsWithPathSeparatorsNameTheObject) {
  struct Case {
    // A std::string, so the NUL case keeps its length of 3; a char pointer would end at the NUL.
    std::string label;
    std::string name;
  };
  const Case cases[] = {
      {"fire/sparks", "fire_sparks"},
      {"/", "_"},
      {std::string("a\0b", 3), "a_b"},
      {"", "particles"},
      {"Sparks: main", "Sparks: main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qam::particle_object_name(c.label), c.name);
    Record r(c.label, 24, 0);
    fill(r.p, 2, false, false, false, false);
    const std::vector<uint8_t> bytes = write(*r.p);
    Read_Back rb(bytes);
    ASSERT_EQ(rb.r.error, Error::None);
    ASSERT_EQ(rb.r.archive.top->children.size(), 1u);
    EXPECT_EQ(rb.r.archive.top->children[0].name, c.name);
  }
}

TEST(ParticleArchive, PointsObjectAndItsAttributes) {
  struct Case {
    const char* what;
    size_t count;
    // With a count of 0 the flags still ask for the arrays, but they come out empty, so that row
    // expects no attributes.
    bool colors, densities, ages, sizes;
    std::vector<std::string> attributes;
  };
  const Case cases[] = {
      {"no particles", 0, true, true, true, true, {}},
      {"no attributes", 4, false, false, false, false, {}},
      {"ages only", 4, false, false, true, false, {"age"}},
      {"every attribute", 4, true, true, true, true, {"Cd", "density", "age", "size"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r("smoke", 30, 0);
    fill(r.p, c.count, c.colors, c.densities, c.ages, c.sizes);
    const std::vector<uint8_t> b = write(*r.p);
    Read_Back rb(b);
    ASSERT_EQ(rb.r.error, Error::None);
    ASSERT_EQ(rb.r.archive.top->children[0].name, "smoke");
    const Archive_Metadata* md = rb.r.archive.top->children[0].metadata;
    EXPECT_EQ(md->get("schema"), "AbcGeom_Points_v1");
    EXPECT_EQ(md->get("schemaBaseType"), "AbcGeom_GeomBase_v1");
    EXPECT_EQ(md->get("schemaObjTitle"), "AbcGeom_Points_v1:.geom");
    const Object* points = rb.points();
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->properties.properties.size(), 1u);
    const Compound_Property_Data* geom = compound(points->properties.properties[0]);
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(names_of(*geom),
              (std::vector<std::string>{".selfBnds", "P", ".pointIds", ".velocities", ".arbGeomParams"}));
    const auto* bounds = std::get_if<Scalar_Property_Data>(&geom->properties[0].data);
    ASSERT_NE(bounds, nullptr);
    EXPECT_EQ(sample_at(*bounds, 0).data.size(), 48u);
    for (size_t k : {1, 2, 3}) {
      const auto* array = std::get_if<Array_Property_Data>(&geom->properties[k].data);
      ASSERT_NE(array, nullptr);
      ASSERT_EQ(array->num_samples, 1u);
      // Ids take 8 bytes each and the two vector arrays 12, so 4 particles give 48, 32 and 48.
      // With no particles the sample still exists and is empty.
      EXPECT_EQ(sample_at(*array, 0).data.size(), c.count * (k == 2 ? 8 : 12));
    }
    const auto* ids = std::get_if<Array_Property_Data>(&geom->properties[2].data);
    if (c.count > 0) {
      // The fourth id, at byte 24, is 10 + 3.
      EXPECT_EQ(read_u64(sample_at(*ids, 0).data.data() + 8 * 3), 13u);
      EXPECT_EQ(geom->properties[2].header.data_type.pod, Plain_Old_Data_Type::Uint64);
    }
    const Compound_Property_Data* arb = compound(geom->properties[4]);
    ASSERT_NE(arb, nullptr);
    EXPECT_EQ(names_of(*arb), c.attributes);
    // Colours as other tools show them: three 32-bit reals read as RGB.
    if (c.colors && c.count > 0) {
      const Property& colour = arb->properties[0];
      EXPECT_EQ(colour.header.metadata->get("interpretation"), "rgb");
      EXPECT_EQ(colour.header.data_type.pod, Plain_Old_Data_Type::Float32);
      EXPECT_EQ(colour.header.data_type.extent, 3);
    }
  }
}

// Builds the expected tree by hand, saves it as JSON beside the archive and lets the script
// compare the two. A mistake shared by the project's writer and reader would cancel out in a round
// trip but can show up here.
TEST(ParticleArchive, FramePassesTheIndependentChecker) {
  Record r("particles", 24, 0.5);
  fill(r.p, 5, true, true, true, true);
  const std::vector<uint8_t> b = write(*r.p);

  // A view, not a copy: the expected tree points into the record's arrays, so `r` has to outlive
  // `top`.
  auto bytes = [](const auto& span) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(span.data()), span.size_bytes());
  };
  auto prop = [](std::string_view name, Property_Type type, Plain_Old_Data_Type pod, uint8_t extent,
                 std::vector<Metadata_Pair> md, std::span<const uint8_t> sample) {
    Writer_Property p;
    p.name = name;
    p.type = type;
    p.data_type = {pod, extent};
    p.metadata = std::move(md);
    p.samples = {sample};
    return p;
  };
  // What the file must hold, metadata in key order as it is stored.
  Writer_Property geom;
  geom.name = ".geom";
  geom.metadata = {{"schema", "AbcGeom_Points_v1"}, {"schemaBaseType", "AbcGeom_GeomBase_v1"}};
  geom.properties = {
      prop(".selfBnds", Property_Type::Scalar, Plain_Old_Data_Type::Float64, 6, {{"interpretation", "box"}},
           bytes(std::span<const double>(r.p->bounds))),
      prop("P", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {{"geoScope", "var"}, {"interpretation", "point"}},
           bytes(r.p->positions)),
      prop(".pointIds", Property_Type::Array, Plain_Old_Data_Type::Uint64, 1, {{"geoScope", "var"}}, bytes(r.p->ids)),
      prop(".velocities", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {{"interpretation", "vector"}},
           bytes(r.p->velocities)),
  };
  Writer_Property arb;
  arb.name = ".arbGeomParams";
  add_color(arb.properties, r.p->colors[0].data(), r.p->colors.size());
  add_scalar(arb.properties, "density", r.p->densities.data(), r.p->densities.size());
  add_scalar(arb.properties, "age", r.p->ages.data(), r.p->ages.size());
  add_scalar(arb.properties, "size", r.p->sizes.data(), r.p->sizes.size());
  // push_back copies, so the attributes must already be in `arb`. The sampling pass runs after
  // this, to reach them, and before `geom` is copied into `points`; otherwise the expected tree
  // would miss the frame's index.
  geom.properties.push_back(arb);
  // Every sampled property on the frame's sampling.
  const std::function<void(std::vector<Writer_Property>&)> on_frame_sampling = [&](std::vector<Writer_Property>& list) {
    // Descends into compounds and sets the index on scalars and arrays. The std::function gives
    // the lambda a name to call itself by.
    for (Writer_Property& p : list)
      if (p.type == Property_Type::Compound)
        on_frame_sampling(p.properties);
      else
        p.features.time_sampling_index = qam::FRAME_TIME_SAMPLING;
  };
  on_frame_sampling(geom.properties);
  Writer_Object points;
  points.name = "particles";
  points.metadata = {{"schema", "AbcGeom_Points_v1"},
                     {"schemaBaseType", "AbcGeom_GeomBase_v1"},
                     {"schemaObjTitle", "AbcGeom_Points_v1:.geom"}};
  points.properties = {geom};
  Writer_Object top;
  top.children = {points};

  const std::filesystem::path dir = test_support::output_dir() / "abc";
  std::filesystem::create_directories(dir);
  // The temporary streams close at the end of their statements, so both files are fully written
  // when the script starts.
  std::ofstream(dir / "particles_frame.abc", std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  std::ofstream(dir / "particles_frame.expect.json") << Json::object(top);
  const std::string command =
      "python3 " + test_support::build_path("OGAWA_CHECK_SCRIPT") + " " + (dir / "particles_frame.abc").string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

namespace {

// A memory channel that refuses every write past `limit` bytes.
struct Limited_Sink : Memory_Sink {
  uint64_t limit = 0;
};

// Refuses without calling `fail`, so the failed state that the test checks has to be set
// elsewhere.
bool limited_write(Writer_Stream* c, const void* bytes, uint64_t count, int64_t position) {
  auto* s = static_cast<Limited_Sink*>(c);
  if (uint64_t(position) + count > s->limit) return false;
  // The limited sink's own write entry points to this function, so calling through it would
  // recurse. A throwaway sink supplies the plain function, which is applied to `s` and stores the
  // bytes there.
  Memory_Sink plain;
  memory_sink_init(plain);
  return plain.write(s, bytes, count, position);
}

bool limited_seek(Writer_Stream* c, uint64_t count, int64_t position) {
  auto* s = static_cast<Limited_Sink*>(c);
  if (uint64_t(position) + count > s->limit) return false;
  Memory_Sink plain;
  memory_sink_init(plain);
  return plain.seek(s, count, position);
}

}  // namespace

TEST(ParticleArchive, AStreamFailingMidwayLeavesAFailedIncompleteArchive) {
  Record r("particles", 60, 0);
  fill(r.p, 8, true, false, false, false);
  // The metadata text takes 173 bytes from 112, which puts its end at 285; a date of another
  // length would move it.
  r.p->date_written = "Fri Dec 18 11:16:51 2026";
  // After the metadata (ends at 285) and inside the content; and in the
  // root group.
  for (uint64_t limit : {uint64_t(300), uint64_t(700), uint64_t(40)}) {
    // A limit of 40 cuts the root group, which runs from 16 to 72. All three limits leave room for
    // the header, so byte 5 exists to be checked.
    SCOPED_TRACE(limit);
    Limited_Sink sink;
    memory_sink_init(sink);
    sink.write = limited_write;
    sink.seek = limited_seek;
    sink.limit = limit;
    EXPECT_FALSE(qam::write_particles_archive(&sink, *r.p));
    EXPECT_FALSE(sink.good);  // the owner discards the file
    ASSERT_GT(sink.bytes.size(), 5u);
    EXPECT_EQ(sink.bytes[5], 0x00);  // never marked complete
  }
}

TEST(ParticleRecord, RetainAndReleaseShareOneArena) {
  qam::Abc_Particles* p = qam::abc_new_particles("", 60, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->references.load(), 1);
  EXPECT_TRUE(p->name.empty());
  EXPECT_EQ(p->bounds, (std::array<double, 6>{}));
  EXPECT_TRUE(p->positions.empty() && p->ids.empty() && p->ages.empty());
  bool ok = true;
  // Three times 2^20 floats are 12 MiB; writing the last one checks that the far end of the span
  // is usable.
  auto big = qam::abc_particles_array<float>(p, 3 << 20, &ok);  // beyond one arena block
  ASSERT_TRUE(ok);
  big.back() = 1;
  EXPECT_EQ(qam::abc_particles_retain(p), p);
  EXPECT_EQ(p->references.load(), 2);
  qam::abc_particles_release(p);
  EXPECT_EQ(p->references.load(), 1);
  qam::abc_particles_release(p);  // frees the arena once; a second free or a leak fails under ASan
}
