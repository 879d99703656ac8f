#pragma once
// The module's side of the exchange records: the public fields the
// application reads, then the storage they view (owning vectors, in-place
// sub-records, the control-point map). Offsets, sizes and alignments are part
// of the exchange; the static_asserts keep them, and fbx_record_layouts
// answers them.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "context/fbx_import.h"
#include "context/vector.h"

namespace fbx {

template <typename T>
struct View {
  const T* data = nullptr;
  int64_t count = 0;
};

// Text without a terminating zero; its storage holds the text and a zero.
struct String_View {
  const char* data = nullptr;
  int64_t count = 0;
};

struct alignas(16) Vector4 {
  float v[4] = {0, 0, 0, 0};
};

struct alignas(16) Transform {
  Vector4 translation;
  Vector4 rotation;
  Vector4 scale;
};

// Translation and rotation (0, 0, 0, 1), scale (1, 1, 1, 1).
inline Transform identity_transform() { return {{{0, 0, 0, 1}}, {{0, 0, 0, 1}}, {{1, 1, 1, 1}}}; }

struct Range {
  float beg = 0;
  float end = 0;
};

struct Animation {
  String_View name;
  float frame_rate = 0;
  uint32_t frame_count = 0;
  Range time_range;
  float duration = 0;
  uint32_t reserved = 0;
  Vector<char> name_storage;
};

struct Keyframe_Animation {
  View<Transform> frames;
  uint64_t id = 0;
  Vector<Transform> frames_storage;
};

struct UV {
  float u = 0;
  float v = 0;
};

struct Bone_Weights {
  float w[4] = {0, 0, 0, 0};
};

struct Bone_Indices {
  uint32_t i[4] = {0, 0, 0, 0};
};

struct Vertices {
  View<Vector4> positions, tangents, normals, colors;
  View<UV> uvs[4];
  View<Bone_Weights> bone_weights;
  View<Bone_Indices> bone_indices;
  Vector<Vector4> positions_storage, tangents_storage, normals_storage, colors_storage;
  Vector<UV> uvs_storage[4];
  Vector<Bone_Weights> bone_weights_storage;
  Vector<Bone_Indices> bone_indices_storage;
};

struct Vertex_Animation {
  View<Vertices> frames;
  uint64_t id = 0;
  Vector<Vertices> frames_storage;
};

struct alignas(16) Mesh {
  Transform transform = identity_transform();
  String_View name;
  String_View alt_name;
  View<uint32_t> indices;
  View<Keyframe_Animation> keyframe_animations;
  View<Vertex_Animation> vertex_animations;
  const Vertices* vertices = nullptr;
  uint32_t skinned = 0;
  uint32_t reserved = 0;
  Vector<char> name_storage;
  Vector<char> alt_name_storage;
  Vector<uint32_t> indices_storage;
  Vector<Keyframe_Animation> keyframe_storage;
  Vector<Vertex_Animation> vertex_animation_storage;
  Vertices vertex_storage;
  // Control point → first vertex made from it; used while reading.
  std::unordered_map<int32_t, uint32_t> control_points;

  Mesh() = default;
  Mesh(Mesh&& other) noexcept;
  Mesh& operator=(Mesh&&) = delete;
  Mesh(const Mesh&) = delete;
};

struct alignas(16) Bone {
  String_View name;
  Transform inv_bind_pose = identity_transform();
  Transform global_transform = identity_transform();
  int32_t parent = -1;
  uint32_t reserved = 0;
  Vector<char> name_storage;
};

struct Skeleton {
  View<Bone> bones;
  View<Keyframe_Animation> animations;
  Vector<Bone> bones_storage;
  Vector<Keyframe_Animation> animations_storage;
};

struct Model {
  View<Mesh> meshes;
  const Skeleton* skeleton = nullptr;
  Vector<Mesh> meshes_storage;
  Skeleton skeleton_storage;
  uint8_t has_skeleton = 0;
};

struct alignas(16) Camera {
  String_View name;
  float film_width = 0;
  float film_height = 0;
  float fov = 0;
  float near_plane = 0;
  float far_plane = 0;
  uint8_t reserved[12] = {};
  Transform transform = identity_transform();
  View<Keyframe_Animation> animations;
  Vector<char> name_storage;
  Vector<Keyframe_Animation> animations_storage;
};

enum class Light_Kind : uint32_t { Point = 0, Directional = 1, Spot = 2 };

struct alignas(16) Light {
  String_View name;
  float color[4] = {};
  float intensity = 0;
  Light_Kind kind = Light_Kind::Point;
  uint8_t reserved0[8] = {};
  Vector4 position;
  Vector4 rotation;
  float inner_angle = 0;
  float outer_angle = 0;
  uint8_t reserved1[8] = {};
  View<Keyframe_Animation> animations;
  Vector<char> name_storage;
  Vector<Keyframe_Animation> animations_storage;
};

}  // namespace fbx

// The record the entries hand over.
struct FBX_Scene {
  fbx::View<fbx::Model> models;
  fbx::View<fbx::Light> lights;
  fbx::View<fbx::Camera> cameras;
  fbx::View<fbx::Animation> animations;
  fbx::Vector<fbx::Model> models_storage;
  fbx::Vector<fbx::Light> lights_storage;
  fbx::Vector<fbx::Camera> cameras_storage;
  fbx::Vector<fbx::Animation> animations_storage;
};

namespace fbx {

using Scene = ::FBX_Scene;

static_assert(sizeof(std::unordered_map<int32_t, uint32_t>) == 56);
static_assert(sizeof(Animation) == 64 && alignof(Animation) == 8 && offsetof(Animation, name_storage) == 40);
static_assert(sizeof(Keyframe_Animation) == 48 && offsetof(Keyframe_Animation, frames_storage) == 24);
static_assert(sizeof(Vertex_Animation) == 48 && offsetof(Vertex_Animation, frames_storage) == 24);
static_assert(sizeof(Vertices) == 400 && alignof(Vertices) == 8 && offsetof(Vertices, positions_storage) == 160 &&
              offsetof(Vertices, uvs_storage) == 256 && offsetof(Vertices, bone_indices_storage) == 376);
static_assert(sizeof(Mesh) == 720 && alignof(Mesh) == 16 && offsetof(Mesh, name) == 48 && offsetof(Mesh, indices) == 80 &&
              offsetof(Mesh, vertices) == 128 && offsetof(Mesh, skinned) == 136 && offsetof(Mesh, name_storage) == 144 &&
              offsetof(Mesh, alt_name_storage) == 168 && offsetof(Mesh, indices_storage) == 192 &&
              offsetof(Mesh, keyframe_storage) == 216 && offsetof(Mesh, vertex_animation_storage) == 240 &&
              offsetof(Mesh, vertex_storage) == 264 && offsetof(Mesh, control_points) == 664);
static_assert(sizeof(Bone) == 144 && alignof(Bone) == 16 && offsetof(Bone, parent) == 112 &&
              offsetof(Bone, name_storage) == 120);
static_assert(sizeof(Skeleton) == 80 && offsetof(Skeleton, bones_storage) == 32 &&
              offsetof(Skeleton, animations_storage) == 56);
static_assert(sizeof(Model) == 136 && alignof(Model) == 8 && offsetof(Model, meshes_storage) == 24 &&
              offsetof(Model, skeleton_storage) == 48 && offsetof(Model, has_skeleton) == 128);
static_assert(sizeof(Camera) == 160 && alignof(Camera) == 16 && offsetof(Camera, transform) == 48 &&
              offsetof(Camera, animations) == 96 && offsetof(Camera, name_storage) == 112 &&
              offsetof(Camera, animations_storage) == 136);
static_assert(sizeof(Light) == 160 && alignof(Light) == 16 && offsetof(Light, kind) == 36 &&
              offsetof(Light, position) == 48 && offsetof(Light, inner_angle) == 80 && offsetof(Light, animations) == 96 &&
              offsetof(Light, name_storage) == 112 && offsetof(Light, animations_storage) == 136);
static_assert(sizeof(Scene) == 160 && alignof(Scene) == 8 && offsetof(Scene, models_storage) == 64 &&
              offsetof(Scene, animations_storage) == 136);

// Points every public view and pointer of the scene at the storage it
// mirrors (a string's view leaves out the terminating zero).
Scene* flatten_scene(Scene* scene);
void flatten_mesh(Mesh& mesh);
// Releases everything the scene owns, and the record.
void release_scene(Scene* scene);
void release_mesh(Mesh& mesh);
void release_vertices(Vertices& v);

// A deep copy of a prepared mesh for one node instance: names, indices,
// tracks, baked frames and vertex arrays, each with the growth rule's
// capacity for its size; the control-point map starts empty. False (and
// nothing kept) when memory runs out.
bool copy_mesh(const Mesh& source, Mesh* copy);

// Text storage of `text` and its terminating zero; false when memory runs out.
bool set_string(Vector<char>& storage, const char* text, uint64_t length);

}  // namespace fbx
