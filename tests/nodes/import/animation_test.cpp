// The animation clock, the blend of sampled transforms, and the transform
// behind a "Control" link to an Import node's bone or sub-mesh pin.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "fake_assets.h"
#include "flamelux2/nodes/animation_sampling.h"

namespace {

using namespace nodes;
using flamelux_simulator::Asset;
using flamelux_simulator::Model;

// Seconds, rate and frame count are set independently, so a row can make them disagree. take(2,
// 30, 61) is the consistent case: 2 s at 30 fps are 60 steps, which need 61 frames, numbered 0 to
// 60.
qam::FBX_Animation take(float seconds, float rate, uint32_t frames) {
  qam::FBX_Animation a;
  a.duration = seconds;
  a.frame_rate = rate;
  a.frame_count = frames;
  return a;
}

// Non-finite inputs have to be caught before a position becomes an integer, since C++ leaves that
// conversion undefined. The rows that use these expect frames 0 and 0 with t 0.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The position is time times fps less offset, with offset and duration_offset counted in frames. A
// looping take wraps by its frame count and not by its seconds: 2.5 s gives 75, and 75 - 61 = 14.
// A negative fps counts down from the frame count, so 0.1 s at -30 gives 61 - 3 = 58. The fps
// column matters only with override_fps; the rows without it pass 0.
TEST(Animation_Clock, FramesOfATwoSecondTake) {
  struct Row {
    const char* what;
    bool loop, override_fps;
    qam::FBX_Animation animation;
    double time;
    float fps, offset, duration_offset;
    // Without looping the end is held as an equal pair, such as 60 and 60. duration_offset moves
    // that end, 60 + 15 = 75, but the frame count still bounds it: a take of 20 frames stops at
    // 19, and one without frames yields -1, which is no valid index.
    int64_t frame0, frame1;
    float t;
  };
  const qam::FBX_Animation a = take(2, 30, 61);
  const Row rows[] = {
      {"looping, 1 s", true, false, a, 1.0, 0, 0, 0, 30, 31, 0},
      {"looping wraps, 2.5 s", true, false, a, 2.5, 0, 0, 0, 14, 15, 0},
      {"held at the end", false, false, a, 3.0, 0, 0, 0, 60, 60, 0},
      {"between frames", false, false, a, 0.5 + 0.5 / 30, 0, 0, 0, 15, 16, 0.5f},
      {"60 fps plays the take in 1 s", false, true, a, 0.5, 60, 0, 0, 30, 31, 0},
      {"60 fps at 1 s: the end", false, true, a, 1.0, 60, 0, 0, 60, 60, 0},
      {"backwards, looping", true, true, a, 0.1, -30, 0, 0, 58, 59, 0},
      {"backwards, held", false, true, a, 0.1, -30, 0, 0, 58, 59, 0},
      {"backwards past the start holds frame 0", false, true, a, 2.1, -30, 0, 0, 0, 1, 0},
      {"delayed: frame 0 before the start", false, false, a, 0.2, 0, 10, 0, 0, 1, 0},
      {"delayed, looping: the end of the take shows first", true, false, a, 0.0, 0, 10, 0, 51, 52, 0},
      {"a longer take (15 frames = 0.5 s)", false, false, take(2, 30, 100), 2.0, 0, 0, 15, 60, 61, 0},
      {"... ending later", false, false, take(2, 30, 100), 3.0, 0, 0, 15, 75, 75, 0},
      {"fps 0 holds frame 0", true, true, a, 1.7, 0, 0, 0, 0, 0, 0},
      {"fps 0 not looping", false, true, a, 1.7, 0, 0, 0, 0, 0, 0},
      {"fewer frames than the take", false, false, take(2, 30, 20), 1.0, 0, 0, 0, 19, 19, 0},
      {"a take without frames", true, false, take(2, 30, 0), 1.0, 0, 0, 0, -1, -1, 0},
      {"huge duration", true, false, take(1e30f, 30, 61), 1.0, 0, 0, 0, 30, 31, 0},
      {"huge time", true, false, a, 1e300, 0, 0, 0, 0, 0, 0},
      {"NaN time", true, false, a, double(NaN), 0, 0, 0, 0, 0, 0},
      {"infinite time", false, false, a, double(INF), 0, 0, 0, 0, 0, 0},
      {"NaN duration", true, false, take(NaN, 30, 61), 1.0, 0, 0, 0, 0, 0, 0},
      {"infinite duration", true, false, take(INF, 30, 61), 1.0, 0, 0, 0, 0, 0, 0},
      {"NaN fps", true, true, a, 1.0, NaN, 0, 0, 0, 0, 0},
      {"infinite fps", false, true, a, 1.0, -INF, 0, 0, 0, 0, 0},
      {"infinite delay", false, false, a, 1.0, 0, INF, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    const Frame_Sample s = get_animation_frame_at_time(r.loop, r.override_fps, &r.animation, r.time, r.fps, r.offset,
                                                       r.duration_offset);
    EXPECT_EQ(s.frame0, r.frame0) << r.what;
    EXPECT_EQ(s.frame1, r.frame1) << r.what;
    EXPECT_NEAR(s.t, r.t, 1e-4) << r.what;
  }
  const Frame_Sample none = get_animation_frame_at_time(true, false, nullptr, 1.0, 0, 0, 0);
  EXPECT_EQ(none.frame0, 0);
  EXPECT_EQ(none.frame1, 0);
  EXPECT_EQ(none.t, 0);
}

// 60.5 / 30 s at 30 fps is position 60.5, where a held take would stay at 60 and 60.
TEST(Animation_Clock, LoopingLastFrameBlendsIntoTheFirst) {
  const qam::FBX_Animation a = take(2, 30, 61);
  // n = 61 frames: between 60 and 61 the pose runs from frame 60 to frame 0.
  const Frame_Sample s = get_animation_frame_at_time(true, false, &a, 60.5 / 30, 0, 0, 0);
  EXPECT_EQ(s.frame0, 60);
  EXPECT_EQ(s.frame1, 0);
  EXPECT_NEAR(s.t, 0.5, 1e-3);
}

// The quaternion is given as x, y, z, w, so {0, 0, 0, 1} is no rotation.
qam::FBX_Transform transform(std::array<float, 3> t, std::array<float, 4> q, std::array<float, 3> s) {
  qam::FBX_Transform x;
  x.translation.v = {t[0], t[1], t[2], 1};
  x.rotation.v = q;
  x.scale.v = {s[0], s[1], s[2], 1};
  return x;
}

TEST(Animation_Blend, EqualTransformsAndOppositeQuaternions) {
  // A quaternion stores the half angle: sin 45° = cos 45° = sqrt(0.5), so {0, 0, h, h} is 90
  // degrees about Z.
  const float h = std::sqrt(0.5f);
  const qam::FBX_Transform a = transform({1, 2, 3}, {0, 0, h, h}, {2, 2, 2});
  for (float t : {0.0f, 0.3f, 1.0f}) {
    const qam::FBX_Transform x = interpolate_transform(a, a, t);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(x.translation.v[i], a.translation.v[i]);
      EXPECT_NEAR(x.rotation.v[i], a.rotation.v[i], 1e-6);
    }
    // q and -q are one rotation: the blend stays at q.
    qam::FBX_Transform b = a;
    // Mixing the components without matching their signs would shrink the blend towards zero on
    // the way from q to -q and end at -q for t = 1. The check expects q itself, sign included.
    for (float& c : b.rotation.v) c = -c;
    const qam::FBX_Transform y = interpolate_transform(a, b, t);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(y.rotation.v[i], a.rotation.v[i], 1e-6) << t;
  }
  const qam::FBX_Transform b = transform({3, 2, 1}, {0, 0, 0, 1}, {4, 4, 4});
  const qam::FBX_Transform mid = interpolate_transform(a, b, 0.5f);
  EXPECT_FLOAT_EQ(mid.translation.v[0], 2);
  EXPECT_FLOAT_EQ(mid.scale.v[1], 3);
  // Halfway from 90 degrees about Z to none: 45 degrees.
  EXPECT_NEAR(mid.rotation.v[2], std::sin(float(std::numbers::pi / 8)), 1e-6);
}

// ---------------------------------------------------------------- pin transforms

class Pin_Transform_Test : public Fake_Assets {
 protected:
  // The scene is small enough to work out by hand: two bones, a mesh that stands still and a mesh
  // with a track of two entries. The clock reads 0.25 s of a take at 1 fps, so the position lies
  // between frames 0 and 1 with t = 0.25, and the sampled values expected below follow from that
  // weight.
  void SetUp() override {
    Fake_Assets::SetUp();
    import = add<Node_Import>();
    asset = &give_asset(import);
    model = &model_of(*asset);
    for (const char* name : {"root", "arm"}) {
      flamelux_simulator::Bone b;
      b.name = name;
      b.global_transform = mat4_identity();
      at(b.global_transform, 0, 3) = 3;  // translated by 3 along X
      model->bones.push_back(b);
    }
    flamelux_simulator::Mesh still, moving;
    still.name = "still";
    still.global_transform = mat4_identity();
    at(still.global_transform, 1, 3) = 4;
    moving.name = "moving";
    flamelux_simulator::Keyframe_Animation track;
    track.xforms = {transform({0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}), transform({10, 0, 0}, {0, 0, 0, 1}, {3, 3, 3})};
    moving.keyframe_animations = {track};
    moving.keyframe_anim_index = 0;
    model->meshes = {still, moving};
    asset->animations = {take(1, 1, 2)};  // two frames, one second apart
    asset->curr_anim_index = 0;
    asset->timeline_time = 0.25;
    import->loop_animation = false;

    collider = add<Node_Collider>();
    control_info.label = "Control";
    control = graph::add_input_pin(collider, &control_info);
  }
  void TearDown() override {
    graph::remove_pin(collider, control);
    Fake_Assets::TearDown();
  }
  // Linked by hand: the query must answer for any pin, whatever the link
  // rules would allow.
  Pin_Transform through(graph::Output_Pin* pin) {
    // A link is recorded at both ends, so both lists are filled. It is removed before returning,
    // so the next call starts with an unlinked control pin.
    pin->outputs.push_back(control);
    control->inputs.push_back(pin);
    const Pin_Transform r = get_pin_animation_transform(control);
    graph::unlink_pin(pin, control);
    return r;
  }

  Node_Import* import = nullptr;
  Asset* asset = nullptr;
  Model* model = nullptr;
  Node_Collider* collider = nullptr;
  graph::Pin_Info_Base control_info;
  graph::Input_Pin* control = nullptr;
};

TEST_F(Pin_Transform_Test, MeshesSampleTheirTrackOrStandStill) {
  node_import_add_mesh_pin(import, 0, "still");
  node_import_add_mesh_pin(import, 1, "moving");
  const Pin_Transform still = through(import->mesh_pins[0]);
  ASSERT_TRUE(still.ok);
  EXPECT_EQ(at(still.matrix, 1, 3), 4);
  const Pin_Transform moving = through(import->mesh_pins[1]);
  ASSERT_TRUE(moving.ok);
  EXPECT_FLOAT_EQ(at(moving.matrix, 0, 3), 2.5f);  // a quarter of the way
  // The scale runs from 1 to 3, so a quarter of the way is 1 + 0.25 * 2 = 1.5.
  EXPECT_FLOAT_EQ(at(moving.matrix, 0, 0), 1.5f);
  // No chosen take: the first entry of the track.
  asset->curr_anim_index = -1;
  EXPECT_FLOAT_EQ(at(through(import->mesh_pins[1]).matrix, 0, 3), 0);
  // A track index outside the list: the mesh's own transform.
  asset->curr_anim_index = 0;
  model->meshes[1].keyframe_anim_index = 5;
  EXPECT_TRUE(through(import->mesh_pins[1]).ok);
  // An x of 0 instead of 2.5 shows that the track was passed over.
  EXPECT_EQ(at(through(import->mesh_pins[1]).matrix, 0, 3), 0);
}

TEST_F(Pin_Transform_Test, BonesUseTheirBakedPoses) {
  node_import_add_bone_pin(import, 1, "arm");
  const Pin_Transform rest = through(import->bone_pins[0]);
  ASSERT_TRUE(rest.ok);
  EXPECT_EQ(at(rest.matrix, 0, 3), 3);
  model->skeleton_frames = 2;
  model->bone_xforms.assign(4, mat4_identity());
  // Poses lie bone after bone, with skeleton_frames matrices for each, so the index is bone *
  // frames + frame = 3. Frame 0 is the identity, so at t = 0.25 the z translation is 0.25 * 8 = 2.
  at(model->bone_xforms[1 * 2 + 1], 2, 3) = 8;  // bone 1 at frame 1
  const Pin_Transform posed = through(import->bone_pins[0]);
  ASSERT_TRUE(posed.ok);
  EXPECT_FLOAT_EQ(at(posed.matrix, 2, 3), 2);
  EXPECT_FLOAT_EQ(at(posed.matrix, 0, 0), 1);
  // Poses baked for fewer frames than claimed: no transform, no stray read.
  model->bone_xforms.resize(2);
  // Bone 1 needs entries 2 and 3, but only 0 and 1 are left while skeleton_frames still says 2.
  EXPECT_FALSE(through(import->bone_pins[0]).ok);
}

TEST_F(Pin_Transform_Test, EveryMissingPieceIsNotOk) {
  node_import_add_bone_pin(import, 7, "gone");
  node_import_add_mesh_pin(import, -5, "before the list");
  node_import_add_camera_pin(import, "cam");
  // This pin resolves, and it sits at mesh_pins[1] because the pin with index -5 was added first.
  // The checks after the table use it, so their failures come from the piece taken away and not
  // from the pin.
  node_import_add_mesh_pin(import, 0, "still");
  struct Row {
    const char* what;
    graph::Output_Pin* pin;
  };
  const Row rows[] = {
      {"stale bone index", import->bone_pins[0]},
      {"negative mesh index", import->mesh_pins[0]},
      {"camera pin", import->camera_pins[0]},
      {"static pin", out(import, "Transform")},
  };
  for (const Row& r : rows) {
    const Pin_Transform t = through(r.pin);
    EXPECT_FALSE(t.ok) << r.what;
    EXPECT_EQ(t.matrix.m, Mat4{}.m) << r.what;
  }
  EXPECT_FALSE(get_pin_animation_transform(control).ok) << "no link";
  EXPECT_FALSE(get_pin_animation_transform(nullptr).ok) << "no pin";
  // One piece is taken away at a time and put back before the next, so each failure has a single
  // cause. The asset goes last because it is not put back.
  model->uploaded = false;
  EXPECT_FALSE(through(import->mesh_pins[1]).ok) << "model not uploaded";
  model->uploaded = true;
  asset->model_index = -1;
  EXPECT_FALSE(through(import->mesh_pins[1]).ok) << "no model";
  asset->model_index = 0;
  import->asset = nullptr;
  EXPECT_FALSE(through(import->mesh_pins[1]).ok) << "no asset";
}

}  // namespace
