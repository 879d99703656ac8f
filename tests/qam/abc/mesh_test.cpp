/*
 * Tests the reading of transforms, properties and meshes from Alembic archives that the tests
 * build in memory. Helpers assemble a tree of objects and properties over bytes held in a Store;
 * Archive_File writes that tree with the program's own writer and loads it back, and the functions
 * under test walk the loaded result. Some tests then edit the loaded archive through const_cast,
 * before the read under test, to reach states that the writer helpers don't produce. Scene owns
 * what the mesh reader allocates, and Log_Capture swaps the global logger so that warnings can be
 * compared word for word. The last test reads an archive from disk instead.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qam/abc/archive_write.h"
#include "qam/fbx_alloc.h"
#include "qam/format_abc.h"
#include "support/test_support.h"

using namespace alembic;
using qam::Abc_Matrix;
using qam::FBX_Vector;
using V4 = std::array<float, 4>;

namespace {

// ---------------------------------------------------------------- archives

// Keeps every sample's bytes alive until the archive is written.
struct Store {
  // Growing the outer vector moves the inner ones but leaves their heap buffers in place, so spans
  // handed out earlier stay valid. Changing or removing a blob would leave a property's samples
  // dangling.
  std::vector<std::vector<uint8_t>> blobs;

  // Copies the values byte for byte in the machine's own order, so the caller's vector may be a
  // temporary. The span lives as long as the Store, which must therefore be declared before the
  // tree that uses it and outlive the writing.
  template <typename T>
  std::span<const uint8_t> keep(const std::vector<T>& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    return blobs.emplace_back(p, p + v.size() * sizeof(T));
  }
};

// Builds a scalar or array property. Each span is one time sample, and the extent is the number of
// values per element: positions are Float32 with extent 3. Nothing checks the bytes against the
// declared type, which lets tests label data wrongly on purpose.
Writer_Property leaf(std::string_view name, Property_Type type, Plain_Old_Data_Type pod, uint8_t extent,
                     std::vector<std::span<const uint8_t>> samples) {
  Writer_Property p;
  p.name = name;
  p.type = type;
  p.data_type = {pod, extent};
  p.samples = std::move(samples);
  return p;
}

// A compound carries children and no samples; its data type stays at the default.
Writer_Property compound(std::string_view name, std::vector<Writer_Property> children) {
  Writer_Property p;
  p.name = name;
  p.type = Property_Type::Compound;
  p.properties = std::move(children);
  return p;
}

// An empty schema writes no metadata entry at all, so such an object is one without a schema, not
// one whose schema is an empty text.
Writer_Object object(std::string_view name, std::string_view schema, std::vector<Writer_Property> properties = {},
                     std::vector<Writer_Object> children = {}) {
  Writer_Object o;
  o.name = name;
  if (!schema.empty()) o.metadata = {{"schema", schema}};
  o.properties = std::move(properties);
  o.children = std::move(children);
  return o;
}

// Shifting the value out byte by byte fixes the order as lowest byte first whatever the machine's
// own order. The offset is absolute, so this overwrites bytes already in the stream.
bool patch_u64(Writer& w, int64_t at, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  return w.stream->write(w.stream, b, 8, at);
}

// Reserves a placeholder, writes the payload behind it, then patches the placeholder once the
// payload is complete. The reference is assigned even when patching fails, so it means something
// only if the return value is true.
bool block_of(Writer& w, std::span<const uint8_t> bytes, uint64_t& ref) {
  if (!write_placeholder_aligned(w) || !writer_write(w, bytes.data(), bytes.size())) return false;
  Write_Result r = patch_placeholder(w);
  ref = r.value;
  return r.ok;
}

// An archive of one default time sampling whose root holds `children`,
// written by the program's writer and read back.
struct Archive_File {
  // Declared before the loaded result, so the bytes outlive it when the members are destroyed.
  Memory_Sink sink;
  Archive_Result read;

  explicit Archive_File(std::vector<Writer_Object> children) {
    memory_sink_init(sink);
    Writer w;
    bool ok = writer_init_internal(w, &sink);
    // The root group gets six slots before its children exist, because their positions are not
    // known yet. Slots 0 to 5 are filled below as each child is written, and the root's own
    // position goes into the file header at byte 8.
    Write_Result root = write_u64_aligned(w, 6);
    ok = ok && root.ok && patch_u64(w, 8, root.value);
    w.root = int64_t(root.value);
    Write_Result version = write_aligned(w, 0);
    Write_Result library = write_aligned(w, 10716);
    // From here on the flag short-circuits: after one failure no further slot is patched, and the
    // failure is carried to writer_destroy at the end.
    ok = ok && version.ok && library.ok && patch_slot(w, root.value, 0, version.value) &&
         patch_slot(w, root.value, 1, library.value);
    // The sampling block is 24 bytes. Bytes 4 to 11 take the bits of per_cycle, which has to go
    // through memcpy because offset 4 is not aligned for a double. The later resize appends twelve
    // zero bytes, of which byte 12 is then set to 1.
    std::vector<uint8_t> times(12, 0);
    const double per_cycle = 1.0;
    times[0] = 1;
    std::memcpy(times.data() + 4, &per_cycle, 8);
    times.resize(24);
    times[12] = 1;
    uint64_t times_ref = 0;
    ok = ok && block_of(w, times, times_ref) && patch_slot(w, root.value, 3, EMPTY_DATA) &&
         patch_slot(w, root.value, 4, times_ref) && patch_slot(w, root.value, 5, EMPTY_DATA);
    // The object tree is written after the other children, so its slot is the last to be patched.
    Write_Result top = write_archive_root(w, {}, children);
    ok = ok && top.ok && patch_slot(w, root.value, 2, top.value);
    // A constructor can't use the fatal ASSERT macros, which return a value-less result from the
    // function, so failures are recorded with EXPECT and the test body goes on.
    EXPECT_TRUE(writer_destroy(w, ok));
    read = load_ogawa_archive_from_data(sink.bytes);
    EXPECT_EQ(read.error, Error::None);
  }
  // Destroying the archive ends the life of the pointers that child() returned, so these must not
  // be kept beyond the Archive_File.
  ~Archive_File() { archive_destroy(read.archive); }
  // Keeps the file as a sample in build/test-output/qam/abc/.
  void save(std::string_view name) const {
    // A failed ASSERT below leaves this method but not the calling test, so a file that can't be
    // opened marks the test as failed while its other checks still run.
    const std::filesystem::path dir = test_support::output_dir() / "abc";
    std::filesystem::create_directories(dir);
    std::FILE* out = std::fopen((dir / (std::string(name) + ".abc")).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), out);
    std::fclose(out);
  }
  const Archive& archive() const { return read.archive; }
  // Walks down from the top object one name at a time: "p3/c1/plain" looks up p3, then c1 in it,
  // then plain. An empty path gives the top object itself, and a name that is not found gives null
  // and ends the walk.
  const Object* child(std::string_view path) const {
    const Object* o = read.archive.top;
    while (o && !path.empty()) {
      const size_t slash = path.find('/');
      const std::string_view name = path.substr(0, slash);
      // Without a slash the rest of the path is used up, which ends the loop; otherwise the slash
      // is removed together with the name.
      path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
      const Object* next = nullptr;
      // The search does not stop at the first hit, so among siblings of the same name the last one
      // wins.
      for (const Object_Header& h : o->children)
        if (h.name == name) next = h.object;
      o = next;
    }
    return o;
  }
};

// ---------------------------------------------------------------- logging

struct Log_Capture {
  // Filled in the order of logging. Tests compare the whole list, so an extra or repeated warning
  // fails them as surely as a missing one.
  std::vector<std::string> warnings;
  Logger saved;

  // Must be constructed before the call whose warnings are wanted. The logger keeps the address of
  // this object, so it must not be copied or moved while installed, and nested captures have to
  // end in reverse order for the right logger to come back.
  Log_Capture() {
    saved = context().logger;
    context().logger = Logger{[](void* data, Log_Level level, std::string_view text, Logger_Options,
                                 const std::source_location&) {
                                // Other levels are dropped. The lambda captures nothing and
                                // reaches the object through the data pointer instead.
                                if (level == Log_Level::WARNING)
                                  static_cast<Log_Capture*>(data)->warnings.emplace_back(text);
                              },
                              this, Log_Level::DEBUG, 0};
  }
  ~Log_Capture() { context().logger = saved; }
};

// ---------------------------------------------------------------- transforms

Writer_Property xform(Store& s, std::vector<uint8_t> ops, std::vector<std::vector<double>> samples) {
  // Makes a .xform compound: .ops has one sample with a byte per operation, and .vals has one
  // sample per point in time with the values of all operations in a row.
  std::vector<std::span<const uint8_t>> vals;
  for (const auto& v : samples) vals.push_back(s.keep(v));
  // The extent comes from the first sample, so all samples must have the same length. It is a
  // single byte, which limits a sample to 255 values; with no samples it falls back to 1.
  const uint8_t extent = uint8_t(samples.empty() ? 1 : samples[0].size());
  return compound(".xform", {leaf(".ops", Property_Type::Scalar, Plain_Old_Data_Type::Uint8, uint8_t(ops.size()), {s.keep(ops)}),
                             leaf(".vals", Property_Type::Scalar, Plain_Old_Data_Type::Float64, extent, vals)});
}

// Multiplies matrix and point with w taken as 1. Elements are stored column after column, so
// element (row, column) is at 4 * column + row and the translation is in 12, 13 and 14. The bottom
// row is not looked at.
std::array<double, 3> apply(const Abc_Matrix& m, std::array<double, 3> p) {
  std::array<double, 3> r{};
  for (int row = 0; row < 3; ++row) r[size_t(row)] = m.m[row] * p[0] + m.m[4 + row] * p[1] + m.m[8 + row] * p[2] + m.m[12 + row];
  return r;
}

// The small tolerance is needed because the cosine of 90 degrees does not come out as exactly zero
// in floating point.
void expect_point(const Abc_Matrix& m, std::array<double, 3> p, std::array<double, 3> expected) {
  const auto r = apply(m, p);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[size_t(i)], expected[size_t(i)], 1e-12) << i;
}

TEST(AbcXform, OperationsBuildTheLocalMatrix) {
  // The upper four bits of an operation byte select its kind, and each kind consumes its own
  // number of values: a translation or scale three, a turn about a given axis four with the angle
  // in degrees last, a turn about x, y or z one, a matrix sixteen.
  Store s;
  // Split by the operations as translation (1, 2, 3), axis (0, 0, 1) with 90 degrees, and scale
  // (2, 2, 2). The last operation acts on a point first: (1, 0, 0) is scaled to (2, 0, 0), turned
  // to (0, 2, 0) and moved to (1, 4, 3).
  const std::vector<double> trs = {1, 2, 3, 0, 0, 1, 90, 2, 2, 2};
  Archive_File f({object("a", "", {xform(s, {0x10, 0x20, 0x00}, {trs})}),
                  object("hint", "", {xform(s, {0x14, 0x2F, 0x03}, {trs})}),
                  object("other", "", {xform(s, {0x70, 0x10, 0xF0}, {{5, 6, 7}})}),
                  object("axes", "", {xform(s, {0x40, 0x50, 0x60}, {{90, 90, 90}})}),
                  object("zero_axis", "", {xform(s, {0x20}, {{0, 0, 0, 45}})}),
                  object("matrix", "", {xform(s, {0x30}, {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 7, 8, 9, 1}})}),
                  object("short", "", {xform(s, {0x10, 0x10}, {{1, 2, 3}})})});
  // Testing where one point lands checks the order of the products as well as the factors. For the
  // axes case, (1, 0, 0) goes to (0, 1, 0) under Rz, stays there under Ry, and reaches (0, 0, 1)
  // under Rx.
  struct Case {
    const char* path;
    std::array<double, 3> in, out;
  };
  const Case cases[] = {
      {"a", {1, 0, 0}, {1, 4, 3}},          // T(1, 2, 3) · Rz(90°) · S(2)
      {"hint", {1, 0, 0}, {1, 4, 3}},       // low bits are hints only
      {"other", {0, 0, 0}, {5, 6, 7}},      // 0x7n and 0xFn take no value
      {"axes", {1, 0, 0}, {0, 0, 1}},       // Rx · Ry · Rz, all 90°
      {"zero_axis", {1, 2, 3}, {1, 2, 3}},  // no axis, no turn
      {"matrix", {1, 1, 1}, {9, 11, 13}},
      {"short", {0, 0, 0}, {1, 2, 3}},  // values past the sample read as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<Abc_Matrix> m = qam::read_local_xform(f.child(c.path));
    // One sample of .vals gives one matrix. The assertion also guards the element access on the
    // next line.
    ASSERT_EQ(m.size(), 1u);
    expect_point(m[0], c.in, c.out);
  }
}

// A matrix needs both .ops and .vals as scalar properties. Here one object lacks .ops, one has
// .vals as an array, and one has no properties; the global read is empty too because no ancestor
// supplies a transform. A null object is accepted and gives an empty result.
TEST(AbcXform, MissingPartsGiveNoMatrix) {
  Store s;
  std::vector<double> v = {1, 2, 3};
  Archive_File f({object("no_ops", "", {compound(".xform", {leaf(".vals", Property_Type::Scalar,
                                                                   Plain_Old_Data_Type::Float64, 3, {s.keep(v)})})}),
                  object("array_vals", "",
                         {compound(".xform", {leaf(".ops", Property_Type::Scalar, Plain_Old_Data_Type::Uint8, 1,
                                                   {s.keep(std::vector<uint8_t>{0x10})}),
                                              leaf(".vals", Property_Type::Array, Plain_Old_Data_Type::Float64, 1,
                                                   {s.keep(v)})})}),
                  object("none", "")});
  for (const char* path : {"no_ops", "array_vals", "none"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(qam::read_local_xform(f.child(path)).empty());
    EXPECT_TRUE(qam::read_global_xform(f.child(path)).empty());
  }
  EXPECT_TRUE(qam::read_local_xform(nullptr).empty());
}

TEST(AbcXform, ManyMatrixOperationsReadZerosPastTheBuffer) {
  Store s;
  // The most operations a sample can hold, far more values than it can.
  std::vector<uint8_t> ops(255, 0x30);
  // 255 matrix operations ask for 4080 values but 255 are there: 15 full matrices use 240, the
  // 16th gets the remaining 15 and a zero, and later ones read zeros alone. The product of the
  // first matrices stays finite, so multiplying by zero gives zero and not NaN.
  std::vector<double> vals(255, 1.0);
  Archive_File f({object("m", "", {xform(s, ops, {vals})})});
  const std::vector<Abc_Matrix> m = qam::read_local_xform(f.child("m"));
  ASSERT_EQ(m.size(), 1u);
  // From the 17th operation on every matrix is zero.
  for (double e : m[0].m) EXPECT_EQ(e, 0.0);
}

// Covers the three ways sample counts can meet: one parent sample under many child samples, many
// over one, and two different counts above one. In the first two the single sample is reused for
// every sample of the other side.
TEST(AbcXform, WorldMatricesChainSamples) {
  Store s;
  Archive_File f(
      {object("p1", "", {xform(s, {0x10}, {{10, 0, 0}})},
              {object("c3", "", {xform(s, {0x10}, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}})})}),
       object("p3", "", {xform(s, {0x00}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}})},
              {object("c1", "", {xform(s, {0x10}, {{1, 0, 0}})}, {object("plain", "")})}),
       object("p2", "", {xform(s, {0x10}, {{1, 0, 0}, {2, 0, 0}})},
              {object("c3", "", {xform(s, {0x10}, {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}})})})});
  {
    const auto m = qam::read_global_xform(f.child("p1/c3"));
    ASSERT_EQ(m.size(), 3u);
    // The parent's 10 is added to the child's 1, 2 and 3, giving 11, 12 and 13.
    for (int i = 0; i < 3; ++i) expect_point(m[size_t(i)], {0, 0, 0}, {10.0 + i + 1, 0, 0});
  }
  {
    // One child sample under three parent samples: Pi · L0; an object
    // without a transform takes its parent's.
    const auto m = qam::read_global_xform(f.child("p3/c1/plain"));
    ASSERT_EQ(m.size(), 3u);
    // The parent scales by 1, 2 and 3 and the child moves by 1 along x. Since the parent's scale
    // acts on the child's offset, the origin lands on 1, 2 and 3.
    for (int i = 0; i < 3; ++i) expect_point(m[size_t(i)], {0, 0, 0}, {i + 1.0, 0, 0});
  }
  {
    Log_Capture log;
    const auto m = qam::read_global_xform(f.child("p2/c3"));
    ASSERT_EQ(m.size(), 3u);
    // With two parent samples against three, the result keeps the child's three samples, and the
    // third is the child's own 7 with nothing added from the parent.
    expect_point(m[2], {0, 0, 0}, {7, 0, 0});
    EXPECT_EQ(log.warnings, std::vector<std::string>{"Alembic Cameras Global Transform Read: parent and child transform "
                                                     "lengths are non-congruent: parent 2 != child 3"});
  }
}

// Takes at most 16 values, listed column after column, so the translation is the start of the last
// group of four. Elements beyond a shorter list keep the values of a default matrix, which is the
// identity.
Abc_Matrix from_values(std::initializer_list<double> v) {
  Abc_Matrix m;
  std::copy(v.begin(), v.end(), m.m);
  return m;
}

// The exchange transform uses other axes: (x, y, z) becomes (x, -z, y), so the translation (1, 2,
// 3) turns into (1, -3, 2). Scales swap y and z without a sign, as (1, 2, 3) to (1, 3, 2).
// Rotations are stored as x, y, z, w, and a camera gets an extra fixed turn, visible in the
// identity case.
TEST(AbcXform, MatrixToExchangeTransform) {
  struct Case {
    const char* name;
    Abc_Matrix m;
    bool camera;
    V4 translation, rotation, scale;
  };
  const Case cases[] = {
      {"identity", Abc_Matrix{}, false, {0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 0}},
      {"translation", from_values({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}), false, {1, -3, 2, 1}, {0, 0, 0, 1},
       {1, 1, 1, 0}},
      {"scale", from_values({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}), false, {0, 0, 0, 1}, {0, 0, 0, 1},
       {1, 3, 2, 0}},
      {"camera identity", Abc_Matrix{}, true, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, {1, 1, 1, 0}},
      // The zero column is kept, not divided: no NaN reaches the quaternion.
      {"zero column", from_values({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), false, {0, 0, 0, 1},
       {0, 0, 0, float(std::sqrt(3.0) / 2)}, {0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qam::FBX_Transform t = qam::matrix_to_fbx_transform(c.m, c.camera);
    // Exact comparison works because these values are only moved or negated, and a negated zero
    // still compares equal to zero. The rotation goes through square roots, so it gets a
    // tolerance.
    EXPECT_EQ(t.translation.v, c.translation);
    EXPECT_EQ(t.scale.v, c.scale);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(t.rotation.v[size_t(i)], c.rotation[size_t(i)], 1e-7f);
  }
}

// Random T · R · S with positive scales decompose as an independent
// quaternion and matrix library decomposes them.
TEST(AbcXform, DecompositionAgreesWithEigen) {
  // A fixed seed makes a failing round, named by the trace, come back on the next run.
  std::mt19937_64 random(55);
  // Scales start at 0.1 so that no column vanishes and no reflection occurs. A negative scale
  // could be traded against a rotation, and the decomposition would no longer have one answer to
  // compare with.
  std::uniform_real_distribution<double> unit(-1, 1), positive(0.1, 4);
  for (int n = 0; n < 1000; ++n) {
    const Eigen::Vector3d t(10 * unit(random), 10 * unit(random), 10 * unit(random));
    const Eigen::Vector3d axis = Eigen::Vector3d(unit(random), unit(random), unit(random)).normalized();
    const Eigen::Quaterniond q(Eigen::AngleAxisd(3.14159 * unit(random), axis));
    const Eigen::Vector3d sc(positive(random), positive(random), positive(random));
    Eigen::Affine3d a = Eigen::Translation3d(t) * q * Eigen::Scaling(sc);
    Abc_Matrix m;
    std::memcpy(m.m, a.matrix().data(), sizeof m.m);  // Eigen stores column after column too
    // Odd rounds take the camera path, so both paths are tested with 500 transforms.
    const bool camera = n % 2 == 1;
    const qam::FBX_Transform x = qam::matrix_to_fbx_transform(m, camera);
    SCOPED_TRACE(n);
    EXPECT_NEAR(x.translation.v[0], t.x(), 1e-5);
    EXPECT_NEAR(x.translation.v[1], -t.z(), 1e-5);
    EXPECT_NEAR(x.translation.v[2], t.y(), 1e-5);
    EXPECT_NEAR(x.scale.v[0], sc.x(), 1e-5);
    EXPECT_NEAR(x.scale.v[1], sc.z(), 1e-5);
    EXPECT_NEAR(x.scale.v[2], sc.y(), 1e-5);
    // Eigen's constructor takes w first, while the tested rotation stores it last. The change of
    // axes acts on the vector part as on a position, and w is unchanged.
    Eigen::Quaterniond expected(q.w(), q.x(), -q.z(), q.y());
    // The camera turn is multiplied on the right, so it is applied in the camera's own space
    // before the object's rotation.
    if (camera) expected = expected * Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5);
    // A quaternion and its negative describe the same rotation. When the dot product of the two is
    // negative, the expected one is flipped, so the components can be compared one by one.
    const double sign = expected.w() * x.rotation.v[3] + expected.x() * x.rotation.v[0] +
                                    expected.y() * x.rotation.v[1] + expected.z() * x.rotation.v[2] <
                                0
                            ? -1
                            : 1;
    EXPECT_NEAR(x.rotation.v[0], sign * expected.x(), 1e-5);
    EXPECT_NEAR(x.rotation.v[1], sign * expected.y(), 1e-5);
    EXPECT_NEAR(x.rotation.v[2], sign * expected.z(), 1e-5);
    EXPECT_NEAR(x.rotation.v[3], sign * expected.w(), 1e-5);
  }
}

// ---------------------------------------------------------------- search

TEST(AbcSearch, PropertyLookupKeepsKinds) {
  Store s;
  std::vector<double> v = {1};
  Archive_File f({object("o", "", {compound(".c", {leaf(".vals", Property_Type::Scalar, Plain_Old_Data_Type::Float64, 1,
                                                        {s.keep(v)})})})});
  const Compound_Property_Data* c = qam::get_compound_property(&f.child("o")->properties, ".c");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(qam::get_scalar_property(c, ".vals"), nullptr);
  EXPECT_EQ(qam::get_array_property(c, ".vals"), nullptr);
  EXPECT_EQ(qam::get_compound_property(c, ".vals"), nullptr);
  EXPECT_EQ(qam::get_scalar_property(c, ".VALS"), nullptr);
  EXPECT_EQ(qam::get_scalar_property(nullptr, ".vals"), nullptr);
}

// A parent is reported before its children, and the search continues below a match, which is how
// B2 is found inside B. A has another schema but its children are still visited. N has no schema
// and L differs in letter case, so neither is listed.
TEST(AbcSearch, SchemaSearchIsPreOrder) {
  const std::string_view mesh = "AbcGeom_PolyMesh_v1";
  Archive_File f({object("A", "AbcGeom_Xform_v3", {}, {object("B", mesh, {}, {object("B2", mesh)})}),
                  object("N", ""), object("L", "abcgeom_polymesh_v1"), object("C", mesh)});
  std::vector<const Object_Header*> found;
  qam::find_all_objects_by_schema(f.archive().top, &found, 0, {mesh, "", "", false});
  std::vector<std::string_view> names;
  for (const Object_Header* h : found) names.push_back(h->name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"B", "B2", "C"}));
  // The counting search must agree with the listing one. It takes the counter by reference, so it
  // is set to zero first.
  int64_t count = 0;
  qam::find_objects_by_schema(f.archive().top, count, {mesh, "", "", false});
  EXPECT_EQ(count, 3);
  found.clear();
  qam::find_all_objects_by_schema(f.archive().top, &found, 0, {"AbcGeom_Camera_v1", "", "", false});
  EXPECT_TRUE(found.empty());
}

// ---------------------------------------------------------------- meshes

const std::string_view POLYMESH = "AbcGeom_PolyMesh_v1";

// Flat arrays in file order: the number of corners of each face, then one position index per
// corner for all faces in a row, then x, y, z for each position. The sum of the counts should
// equal the number of indices unless a test wants a broken mesh.
struct Mesh_Parts {
  std::vector<int32_t> counts;
  std::vector<int32_t> indices;
  std::vector<float> positions;
};

// Puts one sample of each part under .geom, followed by any extra properties such as normals or
// colours. The index type changes the label alone: the bytes remain 32-bit integers, so another
// type makes a mesh that the reader must refuse.
Writer_Object mesh_object(Store& s, std::string_view name, const Mesh_Parts& p, std::vector<Writer_Property> extra = {},
                          Plain_Old_Data_Type index_pod = Plain_Old_Data_Type::Int32) {
  std::vector<Writer_Property> geom = {
      leaf(".faceCounts", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, {s.keep(p.counts)}),
      leaf(".faceIndices", Property_Type::Array, index_pod, 1, {s.keep(p.indices)}),
      leaf("P", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {s.keep(p.positions)})};
  for (Writer_Property& e : extra) geom.push_back(std::move(e));
  return object(name, POLYMESH, {compound(".geom", geom)});
}

// Owns the result of one mesh read and must not be copied, since both copies would release the
// same memory.
struct Scene {
  qam::FBX_Scene scene;
  // Works from the inside out: the contents of the meshes, then the mesh arrays, then the model
  // array that points to them. The allocator has to be the one that read_scene passed, so it must
  // not be replaced between reading and destruction. The views give const elements, hence the
  // cast.
  ~Scene() {
    const Allocator a = context().allocator;
    for (const qam::FBX_Model& m : scene.models)
      for (const qam::FBX_Mesh& mesh : m.meshes) qam::delete_mesh(const_cast<qam::FBX_Mesh*>(&mesh), a);
    for (const qam::FBX_Model& m : scene.models) qam::fbx_release(a, m.meshes.data, m.meshes.count);
    qam::fbx_release(a, scene.models.data, scene.models.count);
  }
  // Like count(), this relies on the one model that the read is asserted to have produced.
  const qam::FBX_Mesh& mesh(int64_t i) const { return scene.models[0].meshes[i]; }
  int64_t count() const { return scene.models[0].meshes.count; }
};

// With the default empty map, no transform tracks are expected. A failed assertion returns from
// this helper and does not end the test.
void read_scene(const Archive_File& f, Scene* s, const qam::Animation_Map& map = {}) {
  qam::find_all_meshes(&s->scene, f.archive(), map, context().allocator);
  ASSERT_EQ(s->scene.models.count, 1);
}

// Copies a view into a vector of plain arrays, which can be compared and printed as a whole.
std::vector<V4> vectors(const qam::FBX_View<FBX_Vector>& v) {
  std::vector<V4> out;
  for (const FBX_Vector& x : v) out.push_back(x.v);
  return out;
}

// A unit square in the file's xy plane, with as many positions as corners. Normals or colours
// given four to this mesh therefore fit both the per-vertex and the per-corner reading.
const Mesh_Parts QUAD = {{4}, {0, 1, 2, 3}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}};

// The face is split as a fan from its first corner, giving corners 0, 1, 2 and 0, 2, 3. The output
// has no indices, so shared corners are repeated and four positions become six.
TEST(AbcMesh, QuadBecomesTwoTriangles) {
  Store s;
  Archive_File f({mesh_object(s, "quad", QUAD)});
  Scene scene;
  read_scene(f, &scene);
  ASSERT_EQ(scene.count(), 1);
  const qam::FBX_Mesh& m = scene.mesh(0);
  EXPECT_EQ(m.name.view(), "quad");
  EXPECT_EQ(m.transform.rotation.v, (V4{0, 0, 0, 1}));
  EXPECT_EQ(m.keyframe_animations.count, 0);
  ASSERT_EQ(m.vertex_animations.count, 1);
  ASSERT_EQ(m.vertex_animations[0].frames.count, 1);
  // The mesh's vertices point into the first animation frame and are not a copy of it.
  EXPECT_EQ(m.vertices, &m.vertex_animations[0].frames[0]);
  EXPECT_EQ(vectors(m.vertices->positions),
            (std::vector<V4>{{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 1, 0}}));
  // The square has no N property, so its normal comes from the geometry: +z in the file, which the
  // change of axes turns into (0, -1, 0). Missing colours are filled with opaque white.
  EXPECT_EQ(vectors(m.vertices->normals), (std::vector<V4>(6, V4{0, -1, 0, 0})));
  EXPECT_EQ(vectors(m.vertices->colors), (std::vector<V4>(6, V4{1, 1, 1, 1})));
  EXPECT_EQ(m.indices.count, 0);
}

TEST(AbcMesh, NormalsColoursAndShortFaces) {
  Store s;
  const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 1, 2, 3};
  const std::vector<float> corner_normals = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<float> colours3 = {0.5f, 0.25f, 1, 1, 1, 1, 0, 0, 0};
  const std::vector<double> colours4 = {1, 0, 0, 0.5, 0, 1, 0, 0.5, 0, 0, 1, 0.5, 1, 1, 1, 1};
  const std::vector<float> colours_odd = {1, 1, 1, 1, 1, 1};
  // Colours are nested two compounds deep, in .arbGeomParams and Color. The bytes must already be
  // held by the Store, since the lambda passes the span on as it is.
  auto colour = [&](Plain_Old_Data_Type pod, uint8_t extent, std::span<const uint8_t> bytes) {
    return compound(".arbGeomParams", {compound("Color", {leaf(".vals", Property_Type::Array, pod, extent, {bytes})})});
  };
  // A triangle, then a two-corner face.
  const Mesh_Parts tri = {{3, 2}, {0, 1, 2, 0, 1}, {1, 2, 3, 0, 0, 0, 0, 1, 0}};
  Archive_File f({mesh_object(s, "n", tri,
                              {leaf("N", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {s.keep(normals)}),
                               colour(Plain_Old_Data_Type::Float32, 3, s.keep(colours3))}),
                  mesh_object(s, "c4", QUAD, {colour(Plain_Old_Data_Type::Float64, 4, s.keep(colours4))}),
                  mesh_object(s, "odd", tri, {colour(Plain_Old_Data_Type::Float32, 3, s.keep(colours_odd))}),
                  // Three normals for four positions: one per corner.
                  mesh_object(s, "corners", {{3}, {3, 1, 0}, QUAD.positions},
                              {leaf("N", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {s.keep(corner_normals)})})});
  f.save("mesh_attributes");
  Log_Capture log;
  Scene scene;
  read_scene(f, &scene);
  ASSERT_EQ(scene.count(), 4);
  const qam::FBX_Vertices& n = *scene.mesh(0).vertices;
  EXPECT_EQ(vectors(n.positions), (std::vector<V4>{{1, -3, 2, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}}));
  // Per-vertex normals, converted like positions.
  EXPECT_EQ(vectors(n.normals), (std::vector<V4>{{0, -1, 0, 0}, {0, -1, 0, 0}, {1, -3, 2, 0}}));
  // Colours with three components get an alpha of 1; their components are not reordered like the
  // axes.
  EXPECT_EQ(vectors(n.colors), (std::vector<V4>{{0.5f, 0.25f, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}}));
  const qam::FBX_Vertices& c4 = *scene.mesh(1).vertices;
  EXPECT_EQ(vectors(c4.colors), (std::vector<V4>{{1, 0, 0, 0.5f}, {0, 1, 0, 0.5f}, {0, 0, 1, 0.5f}, {1, 0, 0, 0.5f},
                                                 {0, 0, 1, 0.5f}, {1, 1, 1, 1}}));
  // Colours that match nothing are left out with a warning; the mesh stays.
  EXPECT_EQ(vectors(scene.mesh(2).vertices->colors), (std::vector<V4>(3, V4{1, 1, 1, 1})));
  // Normals are taken by corner order, not through the indices 3, 1, 0. Looking them up by index
  // would ask for a fourth normal, which is not there.
  EXPECT_EQ(vectors(scene.mesh(3).vertices->normals), (std::vector<V4>{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}}));
  EXPECT_EQ(vectors(scene.mesh(3).vertices->positions), (std::vector<V4>{{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(log.warnings, std::vector<std::string>{"mesh colors are neither per-vertex nor per-element: colors 2, "
                                                   "positions 3, elements 5"});
}

// Frame k has its first position at x = k, which shows the sample each frame was built from.
TEST(AbcMesh, FramesTakeSampleZeroPastTheStoredSamples) {
  Store s;
  std::vector<std::vector<float>> p;
  for (int k = 0; k < 5; ++k) p.push_back({float(k), 0, 0, 1, 0, 0, 0, 1, 0});
  const std::vector<int32_t> counts = {3}, indices = {0, 1, 2};
  std::vector<std::span<const uint8_t>> c5, i5, p5;
  for (int k = 0; k < 5; ++k) {
    c5.push_back(s.keep(counts));
    i5.push_back(s.keep(indices));
    p5.push_back(s.keep(p[size_t(k)]));
  }
  Archive_File f({object("m", POLYMESH,
                         {compound(".geom", {leaf(".faceCounts", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, c5),
                                             leaf(".faceIndices", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, i5),
                                             leaf("P", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, p5)})})});
  // Keep only three stored position samples, as a file whose later ones
  // repeat the first would.
  const Object* o = f.child("m");
  auto* pos = const_cast<Array_Property_Data*>(qam::get_array_property(qam::get_compound_property(&o->properties, ".geom"), "P"));
  ASSERT_NE(pos, nullptr);
  ASSERT_EQ(pos->samples.size(), 5u);
  // Shortens the view of the stored samples without touching the announced number, so five frames
  // remain. This has to happen before the scene is read.
  pos->samples = pos->samples.first(3);
  Scene scene;
  read_scene(f, &scene);
  ASSERT_EQ(scene.count(), 1);
  const auto& frames = scene.mesh(0).vertex_animations[0].frames;
  ASSERT_EQ(frames.count, 5);
  // Frames 3 and 4 have no stored positions and fall back to sample 0, not to the nearest one,
  // sample 2.
  const float first_x[5] = {0, 1, 2, 0, 0};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(frames[k].positions[0].v[0], first_x[k]) << k;
}

// Each broken mesh is placed between two good ones. The mesh before it is kept, while the broken
// one and all after it are left out, so a count of one proves that reading stopped there.
TEST(AbcMesh, FailuresStopTheMeshList) {
  Store s;
  const std::vector<float> p4 = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // The bad object holds spans into the Store, which therefore has to outlive the whole list of
  // cases.
  struct Case {
    const char* name;
    Writer_Object bad;
    std::vector<std::string> warnings;
  };
  std::vector<float> n2 = {0, 0, 1, 0, 0, 1};
  std::vector<Case> cases;
  // Missing positions end the list without a warning, unlike the other cases.
  cases.push_back({"no P", object("bad", POLYMESH, {compound(".geom", {leaf(".faceCounts", Property_Type::Array,
                                                                            Plain_Old_Data_Type::Int32, 1,
                                                                            {s.keep(QUAD.counts)})})}),
                   {}});
  // There are four positions, so 7 is the index that fails.
  cases.push_back({"index past the positions", mesh_object(s, "bad", {{3}, {0, 1, 7}, p4}), {"mesh indices out of range"}});
  // Two triangles need six corners, but there are five indices.
  cases.push_back({"counts past the indices", mesh_object(s, "bad", {{3, 3}, {0, 1, 2, 0, 1}, p4}),
                   {"mesh indices out of range"}});
  cases.push_back({"negative count", mesh_object(s, "bad", {{-1}, {0, 1, 2}, p4}), {"mesh indices out of range"}});
  // Six floats make two normals, which match neither the four positions nor the four corners.
  // Unlike colours that don't fit, this fails the mesh.
  cases.push_back({"normals of another count",
                   mesh_object(s, "bad", QUAD, {leaf("N", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {s.keep(n2)})}),
                   {"mesh normals are neither per-vertex nor per-element: normals 2, positions 4, elements 4"}});
  cases.push_back({"index type", mesh_object(s, "bad", QUAD, {}, Plain_Old_Data_Type::Float32),
                   {"unknown mesh element type: Float32"}});
  cases.push_back({"positions of another type",
                   object("bad", POLYMESH,
                          {compound(".geom", {leaf(".faceCounts", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, {s.keep(QUAD.counts)}),
                                              leaf(".faceIndices", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, {s.keep(QUAD.indices)}),
                                              leaf("P", Property_Type::Array, Plain_Old_Data_Type::Int32, 3, {s.keep(std::vector<int32_t>(12, 0))})})}),
                   {"unknown array type"}});
  cases.push_back({"count type",
                   object("bad", POLYMESH,
                          {compound(".geom", {leaf(".faceCounts", Property_Type::Array, Plain_Old_Data_Type::Uint16, 1, {s.keep(QUAD.counts)}),
                                              leaf(".faceIndices", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, {s.keep(QUAD.indices)}),
                                              leaf("P", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {s.keep(QUAD.positions)})})}),
                   {"unknown mesh element count type: Uint16"}});
  // The two integers form one element of extent 2, so the extent itself is refused even though the
  // first value would be a usable count.
  cases.push_back({"count extent",
                   object("bad", POLYMESH,
                          {compound(".geom", {leaf(".faceCounts", Property_Type::Array, Plain_Old_Data_Type::Int32, 2, {s.keep(std::vector<int32_t>{4, 0})}),
                                              leaf(".faceIndices", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, {s.keep(QUAD.indices)}),
                                              leaf("P", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {s.keep(QUAD.positions)})})}),
                   {"invalid mesh element count extent: 2"}});
  cases.push_back({"index extent",
                   object("bad", POLYMESH,
                          {compound(".geom", {leaf(".faceCounts", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, {s.keep(QUAD.counts)}),
                                              leaf(".faceIndices", Property_Type::Array, Plain_Old_Data_Type::Int32, 2, {s.keep(QUAD.indices)}),
                                              leaf("P", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {s.keep(QUAD.positions)})})}),
                   {"invalid mesh element extent: 2"}});
  // The counts have two samples and the indices one. A single sample is not reused here as it is
  // for transforms.
  cases.push_back({"sample counts",
                   object("bad", POLYMESH,
                          {compound(".geom", {leaf(".faceCounts", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, {s.keep(QUAD.counts), s.keep(QUAD.counts)}),
                                              leaf(".faceIndices", Property_Type::Array, Plain_Old_Data_Type::Int32, 1, {s.keep(QUAD.indices)}),
                                              leaf("P", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {s.keep(QUAD.positions)})})}),
                   {"non-matching sample counts: 2 != 1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive_File f({mesh_object(s, "first", QUAD), c.bad, mesh_object(s, "third", QUAD)});
    if (std::string_view(c.name) == "counts past the indices") f.save("mesh_short_indices");
    // Created after the archive is written and loaded, so the list holds the warnings of the mesh
    // read alone.
    Log_Capture log;
    Scene scene;
    read_scene(f, &scene);
    ASSERT_EQ(scene.count(), 1);
    EXPECT_EQ(scene.mesh(0).name.view(), "first");
    EXPECT_EQ(log.warnings, c.warnings);
  }
}

TEST(AbcMesh, TooManyFramesOfCornersFail) {
  Store s;
  Archive_File f({mesh_object(s, "first", QUAD), mesh_object(s, "long", QUAD)});
  // One stored sample announced 2^24 times: 2^24 frames of 6 corners.
  const Compound_Property_Data* geom = qam::get_compound_property(&f.child("long")->properties, ".geom");
  // All three properties announce the same number, so the check for matching sample counts passes
  // and the size limit is what stops the mesh. At 16 bytes a vector, the 100663296 corners would
  // need about 1.6 GB for positions alone.
  for (const char* name : {".faceCounts", ".faceIndices", "P"})
    const_cast<Array_Property_Data*>(qam::get_array_property(geom, name))->num_samples = MAX_SAMPLE_COUNT;
  Log_Capture log;
  Scene scene;
  read_scene(f, &scene);
  ASSERT_EQ(scene.count(), 1);
  EXPECT_EQ(log.warnings, std::vector<std::string>{"mesh too large: 16777216 frames of 6 corners"});
}

// The model exists even without meshes, which is why count() can read the first model here.
TEST(AbcMesh, NoMeshGivesOneEmptyModel) {
  Archive_File f({object("x", "AbcGeom_Xform_v3")});
  Scene scene;
  read_scene(f, &scene);
  EXPECT_EQ(scene.count(), 0);
}

// A transform with one sample is stored in the mesh's own transform and as a single frame of a
// track. With several samples the mesh's transform stays the identity and the movement is found in
// the track alone.
TEST(AbcMesh, ParentTransformsBecomeTracks) {
  Store s;
  Archive_File f({object("one", "", {xform(s, {0x10}, {{1, 2, 3}})}, {mesh_object(s, "a", QUAD)}),
                  object("anim", "", {xform(s, {0x10}, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}})}, {mesh_object(s, "b", QUAD)})});
  f.save("mesh_under_transforms");
  // Two samplings: the default one and the one the mesh's counts use.
  Time_Sampling other;
  // The map leads from the address of a time sampling to the index of a track. Each mesh gets a
  // track per map entry, and the frames go into the one its sampling maps to.
  qam::Animation_Map map = {{f.archive().time_samplings.data(), 0}, {&other, 1}};
  auto* counts = const_cast<Array_Property_Data*>(qam::get_array_property(
      qam::get_compound_property(&f.child("anim/b")->properties, ".geom"), ".faceCounts"));
  // The sampling of the face counts decides the track, so this edit moves mesh b from track 0 to
  // track 1. The sampling is a local object and has to stay alive for both reads below.
  counts->header->header.time_sampling = &other;
  Scene scene;
  read_scene(f, &scene, map);
  ASSERT_EQ(scene.count(), 2);
  const qam::FBX_Mesh& a = scene.mesh(0);
  EXPECT_EQ(a.transform.translation.v, (V4{1, -3, 2, 1}));
  ASSERT_EQ(a.keyframe_animations.count, 2);
  ASSERT_EQ(a.keyframe_animations[0].frames.count, 1);
  EXPECT_EQ(a.keyframe_animations[1].frames.count, 0);
  const qam::FBX_Mesh& b = scene.mesh(1);
  EXPECT_EQ(b.transform.translation.v, (V4{0, 0, 0, 1}));
  EXPECT_EQ(b.vertex_animations[0].id, 1u);
  ASSERT_EQ(b.keyframe_animations.count, 2);
  EXPECT_EQ(b.keyframe_animations[0].frames.count, 0);
  EXPECT_EQ(b.keyframe_animations[1].id, 1u);
  ASSERT_EQ(b.keyframe_animations[1].frames.count, 3);
  EXPECT_EQ(b.keyframe_animations[1].frames[2].translation.v, (V4{3, 0, 0, 1}));
  EXPECT_EQ(b.keyframe_animations[1].frames[2].rotation.v, (V4{0, 0, 0, 1}));

  // An index past the map's entries fills no track.
  qam::Animation_Map short_map = {{&other, 5}};
  Scene past;
  read_scene(f, &past, short_map);
  ASSERT_EQ(past.count(), 2);
  ASSERT_EQ(past.mesh(1).keyframe_animations.count, 1);
  EXPECT_EQ(past.mesh(1).keyframe_animations[0].frames.count, 0);
}

TEST(AbcMesh, VectorReaderRefusesShortData) {
  Store s;
  const std::vector<float> two = {1, 2, 3, 4, 5, 6};
  std::vector<float> ext2 = {1, 2};
  Archive_File f({object("o", "", {leaf("v", Property_Type::Array, Plain_Old_Data_Type::Float32, 3, {s.keep(two)}),
                                    leaf("e", Property_Type::Array, Plain_Old_Data_Type::Float32, 2, {s.keep(ext2)})})});
  auto* v = const_cast<Array_Property_Data*>(qam::get_array_property(&f.child("o")->properties, "v"));
  auto* e = qam::get_array_property(&f.child("o")->properties, "e");
  std::vector<FBX_Vector> out;
  Log_Capture log;
  // Two components per element are not enough for a vector, so the read is refused.
  EXPECT_FALSE(qam::read_f32_vectors_from_array_to_fbx_vector(*e, 0, &out));
  // Sample 7 is not stored, so sample 0 is used. The values come out in file order with a fourth
  // component of 0, which shows that the change of axes takes place elsewhere.
  EXPECT_TRUE(qam::read_f32_vectors_from_array_to_fbx_vector(*v, 7, &out));
  EXPECT_EQ(vectors({out.data(), int64_t(out.size())}), (std::vector<V4>{{1, 2, 3, 0}, {4, 5, 6, 0}}));
  // A first dimension larger than the bytes allow.
  uint64_t dims = 3;
  v->samples[0].dims = {&dims, 1};
  EXPECT_FALSE(qam::read_f32_vectors_from_array_to_fbx_vector(*v, 0, &out));
  // Without stored samples there is no sample 0 to fall back on either.
  v->samples = {};
  EXPECT_FALSE(qam::read_f32_vectors_from_array_to_fbx_vector(*v, 0, &out));
  // The reader reports refusals through its return value alone and leaves any warning to its
  // caller.
  EXPECT_TRUE(log.warnings.empty());
}

}  // namespace

namespace {

// Reads in chunks of 64 KiB until nothing more comes. A file that can't be opened gives an empty
// vector, which the caller has to check for.
std::vector<uint8_t> read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> bytes;
  if (!f) return bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// The reference library's archive: a cube whose size changes over three
// samples, and a triangle under three transforms, two of them animated over
// five samples (translate then rotate about Y, then scale, then translate).
TEST(AbcMesh, ReferenceLibraryArchive) {
  const std::vector<uint8_t> bytes = read_file(test_support::build_path("REFERENCE_DIR") + "/full_tree.abc");
  ASSERT_FALSE(bytes.empty());
  Archive_Result loaded = load_ogawa_archive_from_data(bytes);
  ASSERT_EQ(loaded.error, Error::None);
  ASSERT_GE(loaded.archive.time_samplings.size(), 2u);
  // Both samplings map to track 0, so the frames land there whichever one a mesh uses. There are
  // still two tracks, one per entry.
  const qam::Animation_Map map = {{&loaded.archive.time_samplings[0], 0}, {&loaded.archive.time_samplings[1], 0}};
  {
    Log_Capture log;
    Scene scene;
    qam::find_all_meshes(&scene.scene, loaded.archive, map, context().allocator);
    ASSERT_EQ(scene.scene.models.count, 1);
    ASSERT_EQ(scene.count(), 2);
    EXPECT_TRUE(log.warnings.empty());

    const qam::FBX_Mesh& cube = scene.mesh(0);
    EXPECT_EQ(cube.name.view(), "mesh");
    EXPECT_EQ(cube.keyframe_animations.count, 0);
    const auto& frames = cube.vertex_animations[0].frames;
    ASSERT_EQ(frames.count, 3);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(frames[k].positions.count, 36);  // six quads, two triangles each
      ASSERT_EQ(frames[k].normals.count, 36);
      for (const FBX_Vector& p : frames[k].positions)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(std::abs(p.v[size_t(i)]), float(k + 1));
      // Flat normals of a cube: unit axes, pointing away from its centre.
      for (int64_t c = 0; c < 36; ++c) {
        const auto& n = frames[k].normals[c].v;
        const auto& p = frames[k].positions[c].v;
        EXPECT_EQ(std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2]), 1.0f);
        // A corner has the half size on all three axes, so its product with the normal of its face
        // is positive exactly when the normal points outwards.
        EXPECT_GT(n[0] * p[0] + n[1] * p[1] + n[2] * p[2], 0.0f);
      }
    }

    const qam::FBX_Mesh& tri = scene.mesh(1);
    EXPECT_EQ(tri.name.view(), "mesh_under_xform");
    ASSERT_EQ(tri.keyframe_animations.count, 2);
    const auto& track = tri.keyframe_animations[0].frames;
    ASSERT_EQ(track.count, 5);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      // The expected transform is rebuilt with Eigen in the file's axes. For i = 4, the inner
      // offset (1, 2, 3) is scaled to (5, 2, 3), turned by 60 degrees to about (5.10, 2, -2.83)
      // and moved to (9.10, 10, -6.83), so the track should hold (9.10, 6.83, 10).
      const Eigen::Affine3d world = Eigen::Translation3d(i, 2 * i, -i) *
                                    Eigen::AngleAxisd(15 * i * M_PI / 180, Eigen::Vector3d::UnitY()) *
                                    Eigen::Scaling(i + 1.0, 1.0, 1.0) * Eigen::Translation3d(1, 2, 3);
      const Eigen::Vector3d t = world.translation();
      EXPECT_NEAR(track[i].translation.v[0], t.x(), 1e-5);
      EXPECT_NEAR(track[i].translation.v[1], -t.z(), 1e-5);
      EXPECT_NEAR(track[i].translation.v[2], t.y(), 1e-5);
      EXPECT_NEAR(track[i].scale.v[0], i + 1.0, 1e-5);
      // A turn about the file's Y is a turn about the program's Z.
      EXPECT_NEAR(track[i].rotation.v[2], std::sin(15 * i * M_PI / 360), 1e-6);
      EXPECT_NEAR(track[i].rotation.v[3], std::cos(15 * i * M_PI / 360), 1e-6);
    }
  }
  archive_destroy(loaded.archive);
}

}  // namespace
