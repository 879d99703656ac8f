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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flamelux2/nodes/simulator_enums.h"
#include "graph/type_info.h"
#include "qam/fbx_records.h"
#include "qio/filesystem.h"

namespace qam {
struct Resource;
// Described here: the format records know nothing of the reflection.
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_String>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_Vector>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_Transform>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_Range>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_Animation>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_View<FBX_Transform>>);
const graph::Type_Info* describe_type(graph::Type_Tag<FBX_Keyframe_Animation>);
const graph::Type_Info* describe_type(graph::Type_Tag<Resource>);
}  // namespace qam

namespace flamelux_simulator {

using Mat4 = graph::Matrix<float, 4, 4>;

struct Context;  // the simulator that owns the model table
struct Asset;

// Bounds of positions. An empty accumulation has every minimum at the
// largest finite 32-bit real and every maximum at its negation.
struct AABB {
  std::array<float, 3> min_extent{};
  std::array<float, 3> max_extent{};
};
AABB empty_aabb();
void aabb_add(AABB& box, float x, float y, float z);

// A vertex as the model buffer holds it (80 bytes, no padding).
struct Model_Vertex {
  std::array<float, 4> position{};  // untransformed, as the scene gives it
  std::array<float, 4> normal{};
  std::array<float, 4> color{};
  std::array<float, 4> bone_weights{};     // zero for a mesh that is not skinned
  std::array<uint32_t, 4> bone_indices{};  // positions in the model's bones
};
static_assert(sizeof(Model_Vertex) == 80);

// One of an Import node's four masks as the animation passes read it.
struct Model_Mask {
  Model_Mask_Mode mode{};
  std::map<uint64_t, bool> meshes;  // mesh ids in the mask
  std::map<uint64_t, bool> bones;   // bone ids in the mask
  std::array<bool, 4> colors{};     // R, G, B, A
  std::array<float, 4> refs{};
};

// A transform track of one take: one transform per frame.
struct Keyframe_Animation {
  uint64_t id = 0;  // the take's position in the asset's animations
  std::vector<qam::FBX_Transform> xforms;
};

// Baked vertices of one mesh for one take: n_frames x the mesh's length,
// frame after frame.
struct Vertex_Animation {
  uint64_t id = 0;  // the take's position in the asset's animations
  int64_t n_frames = 0;
  std::vector<Model_Vertex> vertices;
};

// Offsets count Model_Vertex records from the start of the model's vertex
// block. A vertex-animated mesh has three runs: current, previous, scratch.
struct Mesh {
  uint64_t id = 0;  // position in the model's meshes; the key of Model_Mask.meshes
  bool skinned = false;
  bool vertex_anim = false;
  std::string name;
  int64_t curr_offset = 0;
  int64_t prev_offset = 0;
  int64_t temp_offset = 0;
  int64_t length = 0;  // vertices, one per triangle corner
  int64_t transformed_vertices_offset = 0;  // within the model
  bool vertices_swapped = false;
  bool mats_swapped = false;
  Mat4 global_transform;
  std::vector<Keyframe_Animation> keyframe_animations;
  std::vector<Vertex_Animation> vertex_animations;
  Mat4 curr_mat;  // this frame's mesh transform
  Mat4 prev_mat;
  int64_t keyframe_anim_index = -1;  // the track of the chosen take; -1 for none
  int64_t vertex_anim_index = -1;    // the vertex animation of the chosen take; -1 for none
};

struct Bone {
  uint64_t id = 0;  // position in the model's bones; the key of Model_Mask.bones
  std::string name;
  Mat4 inv_bind_pose;
  Mat4 global_transform;
};

// An imported model in one of the simulator's four model slots. Its region
// of the model buffer holds, each block rounded up to 256 bytes: the
// vertices, the current and the previous bone matrices, the bone masks.
// Models of one file share one vertex block: a model that `shares_vertices`
// reads the block of another model of that file (which stays as long as one
// of them does) and holds its bone blocks alone in a region of its own.
struct Model {
  bool uploaded = false;  // its region of the model buffer holds its vertices
  Asset* asset = nullptr;
  bool shares_vertices = false;
  AABB bounds;
  std::vector<Mesh> meshes;
  std::vector<Bone> bones;
  // Per frame and bone, frame-major (bone b at frame f is entry f x bones +
  // b): the skinning matrices of the chosen take, and the track transforms
  // alone.
  std::vector<Mat4> bone_tracks;
  std::vector<Mat4> bone_xforms;
  std::vector<Mat4> bone_matrices;              // this frame's, one per bone
  std::vector<std::array<float, 4>> bone_masks;  // one per bone
  int64_t skeleton_frames = 0;
  // The skeleton's tracks of every take; the model owns each `frames`.
  std::vector<qam::FBX_Keyframe_Animation> skeleton_animations;
  int64_t vertices_offset = 0;  // bytes, in the model buffer
  int64_t bones_curr_offset = 0;
  int64_t bones_prev_offset = 0;
  int64_t bones_mask_offset = 0;
  bool bones_swapped = false;
  int64_t vertices = 0;              // Model_Vertex records of the vertex block
  int64_t vertices_transformed = 0;  // the meshes' lengths together
  int64_t transformed_vertices_offset = 0;  // first record in the transformed-vertex buffer
  Mat4 prev_mat;
  Mat4 curr_mat;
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
  // The camera's tracks of every take, two transforms per frame (the second
  // carries the field of view); the camera owns each `frames`.
  std::vector<qam::FBX_Keyframe_Animation> animations;
};

// The imported scene behind one Import node, keyed by the node's id. Assets
// of one file share one read: an asset that `shares_read` waits for another
// one's read of the same file and copies what it made (its takes, its
// cameras, its model without a second copy of the vertices) instead of
// reading the file again.
struct Asset {
  Context* ctx = nullptr;
  std::string filename;     // the file the asset is read from
  // The host file `filename` led to when its read was asked for, which
  // tells the same file under other names; nothing for a name of another
  // mount or a file that was not there.
  std::optional<qio::File_Identity> file;
  std::string read_format;  // the reader it is asked of; empty: the readers choose
  uint64_t read_flags = 0;  // what its read asks the readers for
  bool shares_read = false;
  // Why the file's model is not drawn (no free slot, no room for it), in
  // words that name the file; empty while nothing is left out.
  std::string model_left_out;
  double timeline_time = 0;  // seconds; the project time of this frame
  std::vector<qam::FBX_Animation> animations;  // each owns its name
  int64_t curr_anim_index = -1;  // -1: no animation plays
  int64_t prev_anim_index = -1;  // the take last prepared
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
const graph::Type_Info* describe_type(graph::Type_Tag<AABB>);
const graph::Type_Info* describe_type(graph::Type_Tag<Model_Vertex>);
const graph::Type_Info* describe_type(graph::Type_Tag<Model_Mask>);
const graph::Type_Info* describe_type(graph::Type_Tag<Keyframe_Animation>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vertex_Animation>);
const graph::Type_Info* describe_type(graph::Type_Tag<Mesh>);
const graph::Type_Info* describe_type(graph::Type_Tag<Bone>);
const graph::Type_Info* describe_type(graph::Type_Tag<Model>);
const graph::Type_Info* describe_type(graph::Type_Tag<Animated_Camera>);
const graph::Type_Info* describe_type(graph::Type_Tag<Asset>);

}  // namespace flamelux_simulator
