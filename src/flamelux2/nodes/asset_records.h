#pragma once
// The imported-scene records the simulator keeps per Import node: the asset
// (animation takes, cameras, the read in progress) and the model in one of
// the simulator's model slots (meshes, bones, baked bone poses). They are
// declared here because the Import and Camera nodes read them; the simulator
// creates, fills and frees them.
//
// Matrices are 4 x 4 32-bit reals stored column by column, for column
// vectors, with the translation in the fourth column.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "graph/type_info.h"
#include "flamelux2/nodes/simulator_enums.h"
#include "qam/fbx_records.h"

namespace qam {
struct Resource;
// Described here: the format records know nothing of the reflection.
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_String>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_Vector>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_Transform>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_Range>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_Animation>);
const graph::Type_Info* describe_type(graph::Type_Tag<Resource>);
}  // namespace qam

namespace flamelux_simulator {

using Mat4 = graph::Matrix<float, 4, 4>;

struct Context;  // the simulator that owns the model table

// A transform track of one take: one transform per frame.
struct Keyframe_Animation {
  uint64_t id = 0;  // the take's position in the asset's animations
  std::vector<qam::FBX_Transform> xforms;
};

struct Mesh {
  std::string name;
  Mat4 global_transform;
  std::vector<Keyframe_Animation> keyframe_animations;
  int64_t keyframe_anim_index = -1;  // the track of the chosen take; -1 for none
};

struct Bone {
  std::string name;
  Mat4 global_transform;
};

// An imported model in one of the simulator's four model slots.
// One of a model's four masks: the meshes or bones it takes (by id), the
// colour channels it writes and their reference values.
struct Model_Mask {
  Model_Mask_Mode mode{};
  std::map<uint64_t, bool> meshes;
  std::map<uint64_t, bool> bones;
  std::array<bool, 4> colors{};
  std::array<float, 4> refs{};
};

struct Model {
  bool uploaded = false;  // its region of the model buffer holds its vertices
  std::vector<Mesh> meshes;
  std::vector<Bone> bones;
  // Baked bone poses, frame-major: bone b at frame f is entry f x bones + b.
  std::vector<Mat4> bone_xforms;
  int64_t skeleton_frames = 0;
  // The Import node's settings, copied every frame.
  Mat4 curr_mat;
  Mat4 prev_mat;
  std::array<Model_Mask, 4> masks{};
  bool default_rendered_mask = false;
  std::array<bool, 4> rendered_masks{};
  bool loop_animation = false;
  bool override_fps = false;
  float frame_rate = 0;
  float frame_offset = 0;
  float duration_offset = 0;
  std::array<float, 3> albedo{};
  bool volumetric_shading = false;
  float lighting_bias = 0;
};

// One imported camera.
struct Animated_Camera {
  std::string name;
  std::array<float, 2> film_dimensions{};  // width, height
  qam::FBX_Transform global_transform;       // without animation
  float fov = 0;                             // degrees
  float near_plane = 0;
  float far_plane = 0;
  // One per sample of the chosen take (both empty when it does not animate
  // the camera).
  std::vector<qam::FBX_Transform> global_transforms;
  std::vector<float> fovs;
};

// The imported scene behind one Import node, keyed by the node's id.
struct Asset {
  Context* ctx = nullptr;
  double timeline_time = 0;  // seconds; the project time of this frame
  std::vector<qam::FBX_Animation> animations;
  int64_t curr_anim_index = -1;  // -1: no animation plays
  int64_t model_index = -1;      // the model slot; -1 for none
  std::vector<Animated_Camera> cameras;  // in the order of the node's camera pins
  bool uploaded = false;
  qam::Resource* resource = nullptr;  // the read in progress
};

// The model of an asset: the simulator answers it from its model table once
// it has installed its hook. Without a hook, or for an asset without a model,
// the answer is nullptr.
using Asset_Model_Hook = Model* (*)(const Asset* asset);
void set_asset_model_hook(Asset_Model_Hook hook);
Model* asset_model(const Asset* asset);

// The animation take at `index`, lowered to the last one; nullptr when the
// index is negative or the asset has no takes.
const qam::FBX_Animation* asset_animation(const Asset& asset, int64_t index);

const graph::Type_Info* describe_type(graph::Type_Tag<Context>);
const graph::Type_Info* describe_type(graph::Type_Tag<Keyframe_Animation>);
const graph::Type_Info* describe_type(graph::Type_Tag<Mesh>);
const graph::Type_Info* describe_type(graph::Type_Tag<Bone>);
const graph::Type_Info* describe_type(graph::Type_Tag<Model_Mask>);
const graph::Type_Info* describe_type(graph::Type_Tag<Model>);
const graph::Type_Info* describe_type(graph::Type_Tag<Animated_Camera>);
const graph::Type_Info* describe_type(graph::Type_Tag<Asset>);

}  // namespace flamelux_simulator
