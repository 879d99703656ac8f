// The models' animation, transform and voxelisation passes on the GPU, and
// the half-resolution level of an animation volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>

#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/simulator/model_passes.h"
#include "flamelux2/simulator/shader.h"
#include "gl/gl.h"
#include "models_fixture.h"
#include "qui/qprofiler/profiler.h"
#include "support/gl_compute/gl_spy.h"
#include "support/test_support.h"

namespace models_test {
namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using Tex = Texture_Name;
using sim_test::Vec4;

// Relies on the enumerators of the four slots following one another: nth(Tex::Animation_Mask0, 2)
// is slot 2's mask volume.
Tex nth(Tex first, int k) { return Tex(int(first) + k); }

// Sets up a small grid with four model slots and the programs of the animation passes. Tests
// import and upload models, place them, run the passes and read the buffers and volumes back.
class Model_Passes : public Models_Test {
 protected:
  static constexpr int N = 32;
  void SetUp() override {
    Models_Test::SetUp();
    build({P::Animation_Blend_Vertex_Cache, P::Animation_Transform_Vertex_Static,
           P::Animation_Transform_Vertex_Animated, P::Animation_Render_Triangles, P::Animation_Mask_Expand,
           P::Animation_Expand});
    Simulation_Context& sim = ctx->sim_ctx;
    // 32 voxels of 0.5 make a grid 16 units wide with the origin 8 units in, so a position x falls
    // in voxel 2 x + 16. The voxel ranges in the tests below follow from this.
    sim.voxel_size = 0.5f;
    sim.num_voxels = {N, N, N};
    sim.zero_position_in_units = {8, 8, 8};
    // The slots' own volumes start at 7, which tells a volume that was left alone (7) from one
    // that was cleared (0).
    for (int k = 0; k < 4; ++k) {
      make(nth(Tex::Animation_SDF_Velocity0, k), N, N, N, filled(7));
      make(nth(Tex::Animation_Mask0, k), N, N, N, filled(7));
    }
    make(Tex::Animation_SDF_Velocity, N, N, N, filled(0));
    make(Tex::Animation_Mask, N, N, N, filled(0));
    make(Tex::Limited_Triangles_Counter, 4, 1, 0, std::vector<Vec4>(4));
  }
  static std::vector<Vec4> filled(float v) { return std::vector<Vec4>(size_t(N) * N * N, Vec4{v, v, v, v}); }

  // The cube, uploaded, its model placed by `curr` and `prev`.
  Model* cube(const Mat4& curr, const Mat4& prev) {
    Asset* asset = import(import_node(test_support::build_path("FIXTURES_DIR") + "/cube.obj"));
    EXPECT_TRUE(upload(asset));
    Model* m = model(asset->model_index);
    m->curr_mat = curr;
    m->prev_mat = prev;
    return m;
  }
  // The size is in bytes, 16 to a Vec4. Each vertex takes four Vec4s in a row, so vertex v starts
  // at 4 v: its position, then its velocity in voxels, then its weight in each of the four masks.
  std::vector<Vec4> transformed() {
    const int64_t n = ctx->sim_ctx.ssbo_transformed_vertices_size / 16;
    return read_buffer<Vec4>(ctx->sim_ctx.ssbo_transformed_vertices, size_t(n));
  }
  // The offset is in bytes, 64 to a matrix. Take it from the model after do_update_animations,
  // which exchanges the two blocks.
  std::vector<Mat4> bone_block(int64_t offset, size_t bones) {
    std::vector<Mat4> out;
    out.resize(bones);
    // Without a barrier, what a shader wrote to the buffer need not be visible to the read that
    // follows.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(ctx->sim_ctx.ssbo_model, offset, GLsizeiptr(bones * 64), out.data());
    return out;
  }

  // The zones opened, indented by nesting.
  std::vector<std::string> zones(const std::function<void()>& run) {
    std::vector<std::string> events;
    int depth = 0;
    const bool was_on = quorvane_profiler::flags().has(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups);
    // The debug groups are what the spies listen to, so the flag is on while run works and goes
    // back to its former state afterwards.
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, true);
    {
      test_support::Gl_Spy<&gl::Api::PushDebugGroup> push;
      push.replace = [&](auto, GLenum, GLuint, GLsizei length, const GLchar* text) {
        // Two spaces a level: a group opened inside two others gets four. The text is taken by its
        // length, as GL does not need it to end in a null.
        events.push_back(std::string(size_t(depth) * 2, ' ') + std::string(text, size_t(length)));
        ++depth;
      };
      test_support::Gl_Spy<&gl::Api::PopDebugGroup> pop;
      // Neither replacement calls on to GL, so push and pop are replaced together; with only one
      // of them the driver's group stack would go out of balance.
      pop.replace = [&](auto) { --depth; };
      run();
    }
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, was_on);
    return events;
  }
};

// The offset sits in the last column, as nodes::at takes the row first.
Mat4 translation(float x, float y, float z) {
  Mat4 m = nodes::mat4_identity();
  nodes::at(m, 0, 3) = x;
  nodes::at(m, 1, 3) = y;
  nodes::at(m, 2, 3) = z;
  return m;
}

// The passes run in the order they feed each other: bone matrices, then transformed vertices, then
// the volumes drawn from those vertices.
TEST_F(Model_Passes, AMovingCubeSplatsItsVelocityAndSpreadsIt) {
  Model* m = cube(translation(2, 0, 0), nodes::mat4_identity());
  // Index 0 is the mask that the messages call mask 1; it comes out in component 0 of a vertex's
  // mask weights.
  m->masks[0].meshes[0] = true;
  // A slot whose model is still being read keeps its volumes.
  Asset* waiting = import(import_node(scene_file(simple_scene(30), /*gated=*/true)));
  ASSERT_EQ(waiting->model_index, 1);

  do_update_animations(*ctx, 0);
  do_transform_models(*ctx);
  const std::vector<Vec4> t = transformed();
  ASSERT_GE(t.size(), size_t(36 * 4));
  // The cube has 6 faces of 2 triangles, which makes 36 vertices.
  for (size_t v = 0; v < 36; ++v) {
    EXPECT_EQ(t[4 * v + 1][0], 4.0f) << "2 units over a voxel of 0.5";
    EXPECT_EQ(t[4 * v + 1][1], 0.0f);
    EXPECT_EQ(t[4 * v + 2][0], 1.0f) << "the mesh is in mask 1";
    EXPECT_EQ(t[4 * v + 2][1], 0.0f);
    EXPECT_EQ(std::fabs(t[4 * v][0] - 2), 1.0f) << "the cube moved to x = 1 .. 3";
  }

  std::vector<std::array<GLuint, 3>> groups;
  test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  dispatches.on_call = [&](GLuint x, GLuint y, GLuint z) { groups.push_back({x, y, z}); };
  test_support::Gl_Spy<&gl::Api::CopyImageSubData> copies;
  const std::vector<std::string> trace = zones([&] { do_voxelize_models(*ctx); });
  // The model in slot 1 is imported but not uploaded, so no zone for it may appear here.
  EXPECT_EQ(trace, (std::vector<std::string>{"Animation: Voxelization", "  Model 0", "    Clear Textures",
                                             "    Render Triangles", "    Jump Flooding", "      Mask Expand",
                                             "      Expand 0", "      Expand 1"}));
  EXPECT_EQ(copies.calls, 1) << "both results end in the model's own volumes";
  ASSERT_EQ(groups.size(), 11u);
  // Four groups an axis cover 32 voxels at 8 to a group, and two cover 16. That makes 1 dispatch
  // for the triangles, 2 for the mask, 5 at half resolution and 3 at full: 11 in all.
  const std::vector<std::array<GLuint, 3>> want = {{1, 1, 1}, {4, 4, 4}, {4, 4, 4}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2},
                                                   {2, 2, 2}, {2, 2, 2}, {4, 4, 4}, {4, 4, 4}, {4, 4, 4}};
  EXPECT_EQ(groups, want) << "triangles, two mask passes, Expand 0 over 16^3, Expand 1 over 32^3";

  const std::vector<Vec4> velocity = read(Tex::Animation_SDF_Velocity0);
  const std::vector<Vec4> mask = read(Tex::Animation_Mask0);
  // x runs fastest, then y, then z.
  const auto at = [](int x, int y, int z) { return size_t((z * N + y) * N + x); };
  // The cube lies in voxels 18 to 22 in x, 14 to 18 in y and z. Splatted
  // voxels hold its velocity with a density just above 1; flooding carries
  // the velocity outwards with a lower weight.
  int splatted = 0, flooded = 0;
  for (const Vec4& v : velocity) {
    if (v[3] >= 1.0f) {
      ++splatted;
      EXPECT_EQ(v[0], 4.0f);
      EXPECT_LE(v[3], 1.0f + 1.0f / 64.0f);
    } else if (v[3] > 0.0f) {
      ++flooded;
      EXPECT_EQ(v[0], 4.0f);
    }
  }
  EXPECT_GT(splatted, 16);
  EXPECT_GT(flooded, splatted);
  int masked = 0, flooded_beyond = 0, masked_near = 0, masked_far = 0;
  for (int z = 0; z < N; ++z)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const float w = velocity[at(x, y, z)][3];
        // The cube's far face, x = 3, lies at voxel 3 / 0.5 + 16 = 22. A mask grown by two voxels
        // can reach 24, so 25 is the first column it must leave empty, while the flooded velocity
        // has to get that far.
        flooded_beyond += x >= 25 && w > 0 && w < 1 ? 1 : 0;
        const bool in_mask = mask[at(x, y, z)][0] == 1.0f;
        masked += in_mask ? 1 : 0;
        masked_near += in_mask && x == 23 ? 1 : 0;
        masked_far += in_mask && x >= 25 ? 1 : 0;
      }
  EXPECT_GT(flooded_beyond, 0) << "velocity reaches voxels beyond the face";
  EXPECT_GT(masked, splatted) << "the mask grows";
  EXPECT_GT(masked_near, 0);
  EXPECT_EQ(masked_far, 0) << "by two voxels only";
  EXPECT_EQ(read(Tex::Animation_SDF_Velocity1), filled(7)) << "a slot not uploaded keeps its volumes";
  EXPECT_EQ(read(Tex::Animation_Mask1), filled(7));
}

// Four nodes of one file under four names, each placed elsewhere, read one
// vertex block, and each model's triangles land in its own slot's volume
// where its node puts it.
TEST_F(Model_Passes, NodesOfOneFileUnderOtherNamesEachVoxeliseWhereTheyArePlaced) {
  namespace fs = std::filesystem;
  const std::string fixtures = test_support::build_path("FIXTURES_DIR");
  fs::create_symlink(fixtures + "/cube.obj", dir + "/cube.obj");
  // The names differ in kind: a plain path, one through a parent directory, a symbolic link and
  // one with a dot. Only the link cannot be matched to the first by tidying its text. The second
  // needs the projects directory to exist, or the path does not resolve.
  const std::string names[4] = {fixtures + "/cube.obj", fixtures + "/projects/../cube.obj", dir + "/cube.obj",
                                fixtures + "/./cube.obj"};
  // In voxels the cubes cover 6 to 10, 12 to 16, 18 to 22 and 24 to 28. The ranges do not meet, so
  // a cube drawn into another slot's volume fails the bounds below.
  const float place[4] = {-4, -1, 2, 5};  // the cube spans x - 1 .. x + 1
  std::set<int64_t> blocks;
  for (int k = 0; k < 4; ++k) {
    Asset* asset = import(import_node(names[k]));
    ASSERT_TRUE(upload(asset));
    ASSERT_EQ(asset->model_index, k);
    Model* m = model(k);
    // Equal matrices give no velocity; the test looks only at the weight in component 3, which
    // marks the drawn voxels all the same.
    m->curr_mat = m->prev_mat = translation(place[k], 0, 0);
    blocks.insert(m->vertices_offset);
  }
  EXPECT_EQ(blocks.size(), 1u);
  do_update_animations(*ctx, 0);
  do_transform_models(*ctx);
  do_voxelize_models(*ctx);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(names[k]);
    const std::vector<Vec4> velocity = read(nth(Tex::Animation_SDF_Velocity0, k));
    // Voxels of 0.5 with x = 0 at voxel 16: the cube covers voxels
    // 2 x + 14 to 2 x + 18.
    int lowest = N, highest = -1;
    for (size_t i = 0; i < velocity.size(); ++i)
      if (velocity[i][3] >= 1.0f) {
        // The remainder by N is the voxel's x, since x runs fastest.
        lowest = std::min(lowest, int(i % N));
        highest = std::max(highest, int(i % N));
      }
    const int centre = int(2 * place[k]) + 16;
    EXPECT_GE(lowest, centre - 2);
    EXPECT_LE(highest, centre + 2);
    // In an empty volume lowest stays 32 and highest -1, which pass both bounds above; only this
    // check notices that nothing was drawn.
    EXPECT_LE(lowest, highest) << "its triangles were drawn";
  }
}

TEST_F(Model_Passes, FewerThanThreeVerticesClearTheVolumesOnly) {
  Asset* asset = import(import_node(scene_file(simple_scene(2))));
  ASSERT_TRUE(upload(asset));
  test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  const std::vector<std::string> trace = zones([&] { do_voxelize_models(*ctx); });
  EXPECT_EQ(trace, (std::vector<std::string>{"Animation: Voxelization", "  Model 0", "    Clear Textures"}));
  EXPECT_EQ(dispatches.calls, 0);
  // Both volumes held 7 after SetUp, so the zeros can only come from the clear.
  EXPECT_EQ(read(Tex::Animation_SDF_Velocity0), filled(0));
  EXPECT_EQ(read(Tex::Animation_Mask0), filled(0));
}

TEST_F(Model_Passes, BoneMatricesBlendAndStayInsideTheBakedFrames) {
  // Two bones, a skeleton take of 2 frames (bone b at frame f moved by
  // 4 f + b in x) played by a take of 61 frames at 1 frame per second.
  qam::FBX_Scene* scene = simple_scene(3, 2);
  // Frame by frame, with the bones side by side in each: the x offsets are 0, 1 for frame 0 and 4,
  // 5 for frame 1.
  std::vector<qam::FBX_Transform> frames;
  for (int f = 0; f < 2; ++f)
    for (int b = 0; b < 2; ++b) frames.push_back(moved(float(4 * f + b), 0, 0));
  qam::FBX_Keyframe_Animation track;
  track.frames = store.view(frames);
  auto* skeleton = const_cast<qam::FBX_Skeleton*>(scene->models[0].skeleton);
  skeleton->animations = store.view(std::vector{track});
  qam::FBX_Animation take;
  take.frame_rate = 1;
  take.frame_count = 61;
  take.duration = 60;
  take.time_range = {0, 60};
  qam::FBX_Animation empty = take;
  empty.frame_count = 0;
  scene->animations = store.view(std::vector{take, empty});
  Asset* asset = import(import_node(scene_file(scene)));
  asset->curr_anim_index = 0;
  ASSERT_TRUE(upload(asset));
  Model* m = model(0);
  ASSERT_EQ(m->skeleton_frames, 2);

  // Kept before the update, because the update exchanges the two offsets.
  const int64_t first_curr = m->bones_curr_offset, first_prev = m->bones_prev_offset;
  // At 1 frame per second the time is the frame number, so 0.25 lies a quarter of the way from
  // frame 0 to frame 1: bone 0 goes from 0 to 4 and gives 1, bone 1 from 1 to 5 and gives 2.
  do_update_animations(*ctx, 0.25);
  EXPECT_EQ(m->bones_curr_offset, first_prev) << "the blocks are exchanged";
  EXPECT_EQ(m->bones_prev_offset, first_curr);
  std::vector<Mat4> curr = bone_block(m->bones_curr_offset, 2);
  EXPECT_FLOAT_EQ(nodes::at(curr[0], 0, 3), 1.0f) << "0 and 4 at f 0.25";
  EXPECT_FLOAT_EQ(nodes::at(curr[1], 0, 3), 2.0f);
  EXPECT_EQ(bone_block(m->bones_prev_offset, 2)[1].m, curr[1].m) << "the first frame has no velocity";

  // The take has 61 frames but the skeleton only 2, so frame 50 is held at the skeleton's frame 1,
  // where bone 1 is at 5. Unheld, it would index past the baked matrices.
  do_update_animations(*ctx, 50);  // frame 50 of the take: the skeleton's last
  curr = bone_block(m->bones_curr_offset, 2);
  EXPECT_FLOAT_EQ(nodes::at(curr[1], 0, 3), 5.0f);
  EXPECT_FLOAT_EQ(nodes::at(bone_block(m->bones_prev_offset, 2)[1], 0, 3), 2.0f) << "last frame's matrices";

  // A take with frames would hold time 3 at the skeleton's last frame and give 5 for bone 1, so
  // the 1 below shows that frame 0 was used.
  asset->animations[0].frame_count = 0;  // an empty take
  do_update_animations(*ctx, 3);
  EXPECT_FLOAT_EQ(nodes::at(bone_block(m->bones_curr_offset, 2)[1], 0, 3), 1.0f) << "frame 0";
}

TEST_F(Model_Passes, MasksByMeshByBoneAndByColour) {
  // Mesh 0 is skinned to bone 0, mesh 1 is not skinned.
  qam::FBX_Vertices v;
  v.positions = store.view(std::vector{point(0, 0, 0), point(1, 0, 0), point(0, 1, 0)});
  // Only vertex 1 has a red below the 0.5 that mask 2 asks for.
  v.colors = store.view(std::vector{point(1, 0, 0), point(0.2f, 0, 0), point(1, 0, 0)});
  v.bone_weights = store.view(std::vector<std::array<float, 4>>(3, {1, 0, 0, 0}));
  v.bone_indices = store.view(std::vector<std::array<uint32_t, 4>>(3, {0, 0, 0, 0}));
  qam::FBX_Mesh skinned;
  skinned.transform = identity_xform();
  skinned.vertices = store.one(v);
  skinned.skinned = 1;
  // The copy keeps the bone weights and indices and differs in the flag alone, so a bone mask has
  // to go by the flag and not by whether weights are present.
  qam::FBX_Mesh rigid = skinned;
  rigid.skinned = 0;
  qam::FBX_Scene* scene = simple_scene(3, 2);
  qam::FBX_Model model_in = scene->models[0];
  model_in.meshes = store.view(std::vector{skinned, rigid});
  // One frame for the two bones, both at identity, so the pose moves nothing.
  std::vector<qam::FBX_Transform> frames(2, identity_xform());
  qam::FBX_Keyframe_Animation track;
  track.frames = store.view(frames);
  auto* skeleton = const_cast<qam::FBX_Skeleton*>(model_in.skeleton);
  skeleton->animations = store.view(std::vector{track});
  scene->models = store.view(std::vector{model_in});
  scene->animations = store.view(std::vector<qam::FBX_Animation>(1));
  Asset* asset = import(import_node(scene_file(scene)));
  asset->curr_anim_index = 0;
  ASSERT_TRUE(upload(asset));
  Model* m = model(0);
  m->curr_mat = m->prev_mat = nodes::mat4_identity();
  m->masks[0].mode = Model_Mask_Mode::Meshes;  // mesh 1 only
  // A mesh listed with false counts as left out, like one not listed.
  m->masks[0].meshes = {{1, true}, {0, false}};
  m->masks[1].mode = Model_Mask_Mode::Bones;  // bone 1 only: nothing of mesh 0's bone 0
  m->masks[1].bones = {{1, true}};
  m->masks[2].mode = Model_Mask_Mode::Bones;  // bone 0, and red above 0.5
  m->masks[2].bones = {{0, true}};
  m->masks[2].colors = {true, false, false, false};
  m->masks[2].refs = {0, 0, 0.5f, 0};
  m->masks[3].mode = Model_Mask_Mode::Meshes;
  m->masks[3].meshes = {{0, true}, {1, true}};

  do_update_animations(*ctx, 0);
  do_transform_models(*ctx);
  // One entry for each bone, with component k for mask k. For bone 0, masks 0 and 3 work by mesh
  // and give 1, mask 1 lists only bone 1 and gives 0, and mask 2 lists bone 0 and gives 1.
  ASSERT_EQ(m->bone_masks.size(), 2u);
  EXPECT_EQ(m->bone_masks[0], (std::array<float, 4>{1, 0, 1, 1})) << "masks in mesh mode take every bone";
  EXPECT_EQ(m->bone_masks[1], (std::array<float, 4>{1, 1, 0, 1}));
  const std::vector<Vec4> t = transformed();
  ASSERT_GE(t.size(), size_t(6 * 4));
  // Vertices 0 to 2 belong to the skinned mesh and 3 to 5 to the rigid one.
  const auto mask_of = [&](size_t vertex) { return t[4 * vertex + 2]; };
  // Skinned mesh: mask 0 excludes it, mask 1 takes only bone 1, mask 2 its
  // red vertices, mask 3 all.
  EXPECT_EQ(mask_of(0), (Vec4{0, 0, 1, 1}));
  EXPECT_EQ(mask_of(1), (Vec4{0, 0, 0, 1})) << "red 0.2 is below the reference";
  // Rigid mesh: bone masks leave it out (not skinned); no colour channel in
  // mask 3, so its colours do not count there.
  EXPECT_EQ(mask_of(3), (Vec4{1, 0, 0, 1}));
  EXPECT_EQ(mask_of(4), (Vec4{1, 0, 0, 1}));
}

TEST_F(Model_Passes, AMipLevelTakesTheMaximumOfEachBlock) {
  build({P::Animation_Mip});
  std::mt19937 random(7);
  // Negative values matter at the border: a voxel outside the source read as 0 would win over a
  // block whose values are all below zero.
  std::uniform_real_distribution<float> value(-5, 5);
  // Odd sizes, halved and rounded up: the last output cell on each axis has only one source voxel
  // along it.
  const int w = 9, h = 5, d = 3, ow = 5, oh = 3, od = 2;
  std::vector<Vec4> source(size_t(w * h * d));
  for (Vec4& v : source)
    for (float& c : v) c = value(random);
  make(Tex::Animation_Mask, w, h, d, source);
  make(Tex::Animation_Mask0, ow, oh, od, std::vector<Vec4>(size_t(ow * oh * od)));
  const std::array<Texture_Binding, 1> in = {Texture_Binding{Tex::Animation_Mask, 0}};
  const std::array<Texture_Binding, 1> out = {Texture_Binding{Tex::Animation_Mask0, 0}};
  bind_textures(*ctx, in, out);
  dispatch(*ctx, P::Animation_Mip, {uint32_t(ow), uint32_t(oh), uint32_t(od)}, true);
  const std::vector<Vec4> got = read(Tex::Animation_Mask0);
  for (int z = 0; z < od; ++z)
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        Vec4 want{-1e30f, -1e30f, -1e30f, -1e30f};
        for (int k = 0; k < 8; ++k) {
          // The three bits of k are the offsets in x, y and z: k = 6 adds 0, 1, 1. At x = 4 the
          // offset 1 gives 9, outside a width of 9, and is skipped; the offset 0 gives 8, so no
          // block is ever empty.
          const int sx = 2 * x + (k & 1), sy = 2 * y + ((k >> 1) & 1), sz = 2 * z + ((k >> 2) & 1);
          if (sx >= w || sy >= h || sz >= d) continue;
          const Vec4& s = source[size_t((sz * h + sy) * w + sx)];
          for (size_t c = 0; c < 4; ++c) want[c] = std::max(want[c], s[c]);
        }
        // Compared exactly, since a maximum passes one of its inputs on without rounding.
        EXPECT_EQ(got[size_t((z * oh + y) * ow + x)], want) << x << " " << y << " " << z;
      }
}

TEST(Model_Normal_Matrix, IsTheInverseTransposeOfTheLinearPart) {
  // The unequal scale is what makes the test tell: for a rotation alone the inverse transpose is
  // the matrix itself.
  Mat4 m = nodes::transform_matrix({1, 2, 3}, nodes::quat_from_axis_angle<float>({0, 0, 1}, 0.5f), {2, 4, 0.5f});
  const Mat4 n = normal_matrix_of(m);
  // n^T m = identity on the linear part.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      float sum = 0;
      for (int k = 0; k < 3; ++k) sum += nodes::at(n, k, r) * nodes::at(m, k, c);
      EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-5) << r << " " << c;
    }
  EXPECT_EQ(nodes::at(n, 0, 3), 0.0f) << "no translation";
  // A zero matrix has no inverse, and the answer is then the identity.
  EXPECT_EQ(normal_matrix_of(Mat4{}).m, nodes::mat4_identity().m) << "singular";
}

}  // namespace
}  // namespace models_test
