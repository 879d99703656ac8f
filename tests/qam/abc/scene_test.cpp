// The Alembic scene reader on archives written by an independent script
// (abc_fixture.py: time samplings of every kind, cameras, an animated mesh)
// and by the reference library.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qam/format_abc.h"
#include "support/log_recorder.h"
#include "support/test_support.h"

namespace {

using qam::FBX_Camera;
using qam::FBX_Scene;
using qam::FBX_Transform;
using V4 = std::array<float, 4>;

std::filesystem::path fixture_dir() { return test_support::output_dir() / "abc"; }

// A missing file reads as an empty vector.
std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own instance. read() leaves its result in the scene member, and TearDown
// frees it, so references into the scene hold until the test ends or reads again.
class Scene : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The script writes the archives that read(name)
  // later opens, so the tests cannot run without python3.
  static void SetUpTestSuite() {
    const test_support::Command_Result r = test_support::run_command(
        std::string("python3 ") + test_support::build_path("ABC_FIXTURE_SCRIPT") + " " + fixture_dir().string());
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // Reads an archive; the file's bytes are gone before the test looks at the
  // scene, so any view into them would be caught.
  const FBX_Scene& read(std::vector<uint8_t> bytes) {
    // The parameter is taken by value, so the bytes destroyed below are this function's copy and a
    // caller's vector stays usable.
    scene = qam::abc_read_bytes(bytes, context().allocator);
    // Swapping with an empty temporary gives the storage back; clear() would keep the allocation,
    // and a view left in the scene could go on reading the old bytes.
    std::vector<uint8_t>().swap(bytes);
    EXPECT_NE(scene, nullptr);
    // A failed read gives an empty scene in place of a null reference, so the test goes on to its
    // count assertions and stops there.
    static const FBX_Scene empty;
    return scene ? *scene : empty;
  }
  const FBX_Scene& read(const char* name) { return read(file_bytes(fixture_dir() / (std::string(name) + ".abc"))); }
  // Also runs with a null scene, after a failed read or in a test that never calls read().
  void TearDown() override { qam::abc_free_scene(scene, context().allocator); }

  FBX_Scene* scene = nullptr;
};

// Returns a pointer into the scene, valid until the scene is freed, or null if no camera has the
// name.
const FBX_Camera* camera(const FBX_Scene& s, std::string_view name) {
  for (const FBX_Camera& c : s.cameras)
    if (c.name.view() == name) return &c;
  return nullptr;
}

// Sets entries 12 to 14 and leaves the other thirteen as Abc_Matrix's default constructor made
// them.
qam::Abc_Matrix translation(double x, double y, double z) {
  qam::Abc_Matrix m;
  m.m[12] = x, m.m[13] = y, m.m[14] = z;
  return m;
}

// Compares all four components, the unused fourth of a translation or scale included. Rotations
// are compared number by number, so a quaternion and its negative count as different although they
// turn the same way.
void expect_transform(const FBX_Transform& got, const FBX_Transform& want) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got.translation.v[size_t(i)], want.translation.v[size_t(i)], 1e-6) << i;
    EXPECT_NEAR(got.rotation.v[size_t(i)], want.rotation.v[size_t(i)], 1e-6) << i;
    EXPECT_NEAR(got.scale.v[size_t(i)], want.scale.v[size_t(i)], 1e-6) << i;
  }
}

float fov_of(double focal, double h_aperture) {
  return float(2 * std::atan2(h_aperture * 10, 2 * focal) * 180 / 3.14159265358979323846);
}

TEST_F(Scene, OneAnimationPerSamplingAfterTheDefault) {
  const FBX_Scene& s = read("samplings");
  ASSERT_EQ(s.animations.count, 4);
  struct Row {
    const char* name;
    float rate;
    uint32_t frames;
    float beg, end;
  } rows[] = {
      {"animation1", 24, 48, 0.5f, 2.5f},  // uniform 1/24 from 0.5
      {"animation2", 1, 10, 0.5f, 10.5f},  // no time per cycle: 1 frame a second
      {"animation3", 1.5f, 4, 0, 2},       // acyclic 0, 0.5, 1, 2: three steps in two seconds
      {"animation4", 1, 1, 3, 4},          // acyclic with one time: a finite take
  };
  // A uniform take ends one frame after its last sample: 48 frames at 24 a second last 2 s, so 0.5
  // runs to 2.5. An acyclic take ends at its last time, with a rate of steps over seconds, 3 / 2 =
  // 1.5. With one time there are no steps, and the take lasts one frame at rate 1, from 3 to 4.
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const qam::FBX_Animation& a = s.animations[int64_t(i)];
    EXPECT_EQ(a.name.view(), rows[i].name);
    EXPECT_FLOAT_EQ(a.frame_rate, rows[i].rate);
    EXPECT_EQ(a.frame_count, rows[i].frames);
    EXPECT_FLOAT_EQ(a.time_range.beg, rows[i].beg);
    EXPECT_FLOAT_EQ(a.time_range.end, rows[i].end);
    EXPECT_FLOAT_EQ(a.duration, rows[i].end - rows[i].beg);
  }
  // Sampling 1 is animation 0: the camera on it fills track 0 of its five.
  const FBX_Camera* c = camera(s, "on_uniform");
  ASSERT_NE(c, nullptr);
  // One track more than there are animations, since the default sampling counts here too.
  ASSERT_EQ(c->animations.count, 5);
  // Two frames make one sample: the transform, then the lens.
  EXPECT_EQ(c->animations[0].frames.count, 2);
  for (int64_t k = 1; k < 5; ++k) EXPECT_EQ(c->animations[k].frames.count, 0) << k;
}

TEST_F(Scene, CamerasTakeLensTransformAndTracks) {
  const FBX_Scene& s = read("cameras");
  ASSERT_EQ(s.cameras.count, 3);  // "no_geom" has no ".geom"
  EXPECT_EQ(s.cameras[0].name.view(), "one_matrix");
  EXPECT_EQ(s.cameras[1].name.view(), "three_matrices");
  EXPECT_EQ(s.cameras[2].name.view(), "no_xform");

  const FBX_Camera& one = s.cameras[0];
  EXPECT_FLOAT_EQ(one.film_width, 36);
  EXPECT_FLOAT_EQ(one.film_height, 24);
  EXPECT_NEAR(one.fov, fov_of(35, 3.6), 1e-4);
  EXPECT_FLOAT_EQ(one.near_plane, 0.001f);  // 0.05 raised to 0.1, then × 0.01
  EXPECT_FLOAT_EQ(one.far_plane, 1000);     // none given
  const FBX_Transform placed = qam::matrix_to_fbx_transform(translation(1, 2, 3), true);
  expect_transform(one.transform, placed);
  // The change of axes turns (x, y, z) into (x, -z, y), so (1, 2, 3) lands at (1, -3, 2).
  EXPECT_EQ(one.transform.translation.v, (V4{1, -3, 2, 1}));
  // One world matrix, five core samples: five frames, all placed alike, the
  // lens of each frame's own sample.
  ASSERT_EQ(one.animations.count, 2);
  const qam::FBX_Keyframe_Animation& track = one.animations[0];
  EXPECT_EQ(track.id, 0u);
  // Five samples with two frames each: frame 2 * i holds the transform and frame 2 * i + 1 the
  // lens.
  ASSERT_EQ(track.frames.count, 10);
  for (int64_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    expect_transform(track.frames[2 * i], placed);
    const FBX_Transform& lens = track.frames[2 * i + 1];
    // The lens frame carries the field of view in translation x. The focal length grows by 5 a
    // sample, so sample 2 has 45 and gives 2 * atan(36 / 90), about 43.6 degrees.
    EXPECT_NEAR(lens.translation.v[0], fov_of(35 + 5 * double(i), 3.6), 1e-4);
    // The rest of a lens frame is fixed filler: zero translation, fourth component included, no
    // rotation and unit scale.
    EXPECT_EQ((V4{lens.translation.v[1], lens.translation.v[2], lens.translation.v[3], lens.rotation.v[0]}),
              (V4{0, 0, 0, 0}));
    EXPECT_EQ(lens.rotation.v, (V4{0, 0, 0, 1}));
    EXPECT_EQ(lens.scale.v, (V4{1, 1, 1, 0}));
  }
  EXPECT_EQ(one.animations[1].frames.count, 0);

  // Three matrices, five samples: frames past the last matrix keep it.
  const qam::FBX_Keyframe_Animation& three = s.cameras[1].animations[0];
  ASSERT_EQ(three.frames.count, 10);
  // The x of the matrix expected at each of the five samples; samples 3 and 4 have no matrix of
  // their own and stay at 3.
  const double xs[] = {1, 2, 3, 3, 3};
  for (int64_t i = 0; i < 5; ++i)
    expect_transform(three.frames[2 * i], qam::matrix_to_fbx_transform(translation(xs[i], 0, 0), true));

  // 16 f32 values read like 16 f64; no transform: the identity.
  const FBX_Camera& bare = s.cameras[2];
  EXPECT_FLOAT_EQ(bare.film_width, 24);
  EXPECT_FLOAT_EQ(bare.film_height, 18);
  EXPECT_NEAR(bare.fov, fov_of(50, 2.4), 1e-4);
  EXPECT_FLOAT_EQ(bare.near_plane, 0.1f);
  EXPECT_FLOAT_EQ(bare.far_plane, 1000);
  EXPECT_EQ(bare.transform.translation.v, (V4{0, 0, 0, 1}));
  EXPECT_EQ(bare.transform.rotation.v, (V4{0, 0, 0, 1}));
  EXPECT_EQ(bare.transform.scale.v, (V4{1, 1, 1, 0}));
  ASSERT_EQ(bare.animations[0].frames.count, 2);
  // A camera without a transform still gets its pair of frames, with the identity as the first.
  EXPECT_EQ(bare.animations[0].frames[0].translation.v, (V4{0, 0, 0, 1}));
}

// A constant property may announce more samples than it stores; the frames
// a read makes of them stay within the budget of the file's size. A camera
// or mesh past it is left out with one error, the others read as before.
TEST_F(Scene, AnnouncedSamplesStayWithinTheFrameBudget) {
  struct Case {
    const char* file;
    int64_t meshes;
  } cases[] = {{"announced_camera", 0}, {"announced_mesh", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The bytes stay here after the read because the expected message is built from their size.
    const std::vector<uint8_t> bytes = file_bytes(fixture_dir() / (std::string(c.file) + ".abc"));
    ASSERT_FALSE(bytes.empty());
    // Made anew for each case, so errors from the first file cannot count towards the second.
    test_support::Log_Recorder log;
    const FBX_Scene& s = read(bytes);
    // Comparing the whole list pins the number of errors as well as the text: a second message
    // fails the test.
    EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(
                                "Alembic scene needs more than {} bytes of frames, which is not supported",
                                qam::abc_frame_budget(bytes.size()))});
    ASSERT_EQ(s.cameras.count, 1);
    EXPECT_EQ(s.cameras[0].name.view(), "thousand");
    ASSERT_EQ(s.cameras[0].animations.count, 2);
    // The camera that fits keeps all of its thousand samples, two frames each.
    EXPECT_EQ(s.cameras[0].animations[0].frames.count, 2000);
    // A scene with no model at all counts as zero meshes, which also avoids indexing an empty
    // list.
    EXPECT_EQ(s.models.count == 0 ? 0 : s.models[0].meshes.count, c.meshes);
    // read() overwrites the member without freeing it, so each turn frees its own scene. The null
    // afterwards keeps TearDown from freeing the last one twice.
    qam::abc_free_scene(scene, context().allocator);
    scene = nullptr;
  }
}

TEST_F(Scene, DefaultSamplingOnlyGivesNoAnimationsAndOneTrack) {
  const FBX_Scene& s = read("default_only");
  EXPECT_EQ(s.animations.count, 0);
  ASSERT_EQ(s.cameras.count, 1);
  const FBX_Camera& c = s.cameras[0];
  EXPECT_FLOAT_EQ(c.near_plane, 0.01f);
  EXPECT_FLOAT_EQ(c.far_plane, 1.0f);
  // The default sampling makes no animation but still has a track, and the camera's one sample
  // fills it.
  ASSERT_EQ(c.animations.count, 1);
  ASSERT_EQ(c.animations[0].frames.count, 2);
  expect_transform(c.animations[0].frames[0], qam::matrix_to_fbx_transform(translation(0, 0, 5), true));
}

TEST_F(Scene, NoTimeSamplingGivesNoAnimationsAndEmptyTracks) {
  const FBX_Scene& s = read("no_samplings");
  EXPECT_EQ(s.animations.count, 0);
  ASSERT_EQ(s.cameras.count, 1);
  // With no samplings there is no track to fill, yet the lens below and the mesh are still read.
  EXPECT_EQ(s.cameras[0].animations.count, 0);
  EXPECT_NEAR(s.cameras[0].fov, fov_of(35, 3.6), 1e-4);
  ASSERT_EQ(s.models.count, 1);
  ASSERT_EQ(s.models[0].meshes.count, 1);
  EXPECT_EQ(s.models[0].meshes[0].keyframe_animations.count, 0);
}

TEST_F(Scene, MeshUnderAnimatedTransformGetsATrack) {
  const FBX_Scene& s = read("animated_mesh");
  ASSERT_EQ(s.animations.count, 1);
  ASSERT_EQ(s.models.count, 1);
  ASSERT_EQ(s.models[0].meshes.count, 1);
  const qam::FBX_Mesh& mesh = s.models[0].meshes[0];
  EXPECT_EQ(mesh.name.view(), "tri");
  ASSERT_EQ(mesh.keyframe_animations.count, 2);
  const qam::FBX_Keyframe_Animation& track = mesh.keyframe_animations[0];
  // A mesh track has one frame per sample, with no lens frame between them as in a camera's track.
  ASSERT_EQ(track.frames.count, 3);
  // These follow the same change of axes as the cameras: (4, 5, 6) becomes (4, -6, 5).
  const V4 placed[] = {{1, -3, 2, 1}, {4, -6, 5, 1}, {7, -9, 8, 1}};
  for (int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(track.frames[i].translation.v, placed[i]) << i;
    EXPECT_EQ(track.frames[i].rotation.v, (V4{0, 0, 0, 1})) << i;  // no camera turn
  }
  ASSERT_NE(mesh.vertices, nullptr);
  EXPECT_EQ(mesh.vertices->positions.count, 3);
}

TEST_F(Scene, ReferenceLibraryArchive) {
  const FBX_Scene& s =
      read(file_bytes(std::filesystem::path(test_support::build_path("REFERENCE_DIR")) / "full_tree.abc"));
  // Samplings: uniform 1/24 from 1/24 with 70,000 samples, cyclic 3 per
  // second, acyclic 0 … 4.5 with ten times.
  ASSERT_EQ(s.animations.count, 3);
  EXPECT_FLOAT_EQ(s.animations[0].frame_rate, 24);
  EXPECT_EQ(s.animations[0].frame_count, 70000u);
  EXPECT_FLOAT_EQ(s.animations[0].time_range.beg, 1.0f / 24);
  // The start of 1/24 moves the end too: 70,000 frames at 24 a second, plus 1/24.
  EXPECT_FLOAT_EQ(s.animations[0].time_range.end, 70000.0f / 24 + 1.0f / 24);
  // The rate follows the cycle of one second, not the three samples within it.
  EXPECT_FLOAT_EQ(s.animations[1].frame_rate, 1);
  EXPECT_FLOAT_EQ(s.animations[1].time_range.end, 0.5f);
  EXPECT_FLOAT_EQ(s.animations[2].frame_rate, 2);  // nine steps in 4.5 s
  EXPECT_FLOAT_EQ(s.animations[2].time_range.end, 4.5f);
  EXPECT_TRUE(std::isfinite(s.animations[2].duration));
  ASSERT_EQ(s.models.count, 1);
  EXPECT_GE(s.models[0].meshes.count, 1);
}

TEST_F(Scene, BrokenArchivesAreRefusedWithTheirError) {
  struct Log {
    std::vector<std::string> errors;
  } log;
  const Logger saved = context().logger;
  // The lambda captures nothing, so the list it fills comes in through the void pointer. The
  // logger accepts messages from DEBUG up, and the lambda keeps the errors.
  context().logger = Logger{[](void* d, Log_Level level, std::string_view text, Logger_Options,
                               const std::source_location&) {
                              if (level == Log_Level::ERROR) static_cast<Log*>(d)->errors.emplace_back(text);
                            },
                            &log, Log_Level::DEBUG, 0};
  std::vector<uint8_t> cut = file_bytes(fixture_dir() / "cameras.abc");
  // Cutting the end leaves the start of the file as it was, so reading begins normally and fails
  // at the group that is no longer whole.
  cut.resize(cut.size() - 12);  // inside the top object's group, written last
  EXPECT_EQ(qam::abc_read_bytes(cut, context().allocator), nullptr);
  const std::vector<uint8_t> not_ogawa = {'O', 'g', 'a', 'w', 'a', 0, 0, 0};
  EXPECT_EQ(qam::abc_read_bytes(not_ogawa, context().allocator), nullptr);
  // Put back before the first ASSERT, which returns from the test on failure and would leave the
  // logger pointing at a local that is gone.
  context().logger = saved;
  ASSERT_EQ(log.errors.size(), 2u);
  EXPECT_EQ(log.errors[0], "Failed to load Ogawa archive Corrupted_Data");
  // rfind() with position 0 can match only at the start, so this checks the prefix and leaves the
  // name of the error open.
  EXPECT_EQ(log.errors[1].rfind("Failed to load Ogawa archive ", 0), 0u) << log.errors[1];
}

}  // namespace
