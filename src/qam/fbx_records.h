#pragma once
// The exchange records of an imported scene (FBX, Alembic): fixed layouts
// shared between the native import module and the application, which only
// reads them. Every offset, size and padding here is part of that exchange;
// the static_asserts keep them.
//
// Views are a data pointer and a signed element count; a string view has no
// terminating zero. The bytes named `padding` belong to the producer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qam {

template <typename T>
struct FBX_View {
  const T* data = nullptr;
  int64_t count = 0;

  const T* begin() const { return data; }
  const T* end() const { return data + (count > 0 ? count : 0); }
  const T& operator[](int64_t i) const { return data[i]; }
};

struct FBX_String {
  const char* data = nullptr;
  int64_t count = 0;

  std::string_view view() const { return count > 0 && data ? std::string_view(data, size_t(count)) : std::string_view(); }
};

// x, y, z, w. Positions carry w = 1, rotations are unit quaternions.
struct alignas(16) FBX_Vector {
  std::array<float, 4> v{};
};

struct alignas(16) FBX_Transform {
  FBX_Vector translation;
  FBX_Vector rotation;  // unit quaternion x, y, z, w
  FBX_Vector scale;
};

// First and last time of a take, seconds.
struct FBX_Range {
  float beg = 0;
  float end = 0;
};

// One animation take.
struct FBX_Animation {
  FBX_String name;
  float frame_rate = 0;      // frames per second
  uint32_t frame_count = 0;  // sampled frames
  FBX_Range time_range;
  float duration = 0;  // seconds
  std::array<uint8_t, 24> padding{};
};

// A sampled transform track.
struct FBX_Keyframe_Animation {
  FBX_View<FBX_Transform> frames;  // cameras: two entries per frame
  uint64_t id = 0;                 // index of the take in FBX_Scene.animations
  std::array<uint8_t, 24> padding{};
};

struct FBX_UV {
  float u = 0;
  float v = 0;
};

// The vertex arrays of a mesh; every array present has one element per vertex.
struct FBX_Vertices {
  FBX_View<FBX_Vector> positions;
  FBX_View<FBX_Vector> tangents;  // handedness sign in w
  FBX_View<FBX_Vector> normals;
  FBX_View<FBX_Vector> colors;
  std::array<FBX_View<FBX_UV>, 4> uvs;
  FBX_View<std::array<float, 4>> bone_weights;
  FBX_View<std::array<uint32_t, 4>> bone_indices;
  std::array<uint8_t, 240> padding{};
};

// Baked vertex sets of one mesh for one take.
struct FBX_Vertex_Animation {
  FBX_View<FBX_Vertices> frames;
  uint64_t id = 0;
  std::array<uint8_t, 24> padding{};
};

struct alignas(16) FBX_Mesh {
  FBX_Transform transform;
  FBX_String name;
  FBX_String alt_name;
  FBX_View<uint32_t> indices;  // three per triangle
  FBX_View<FBX_Keyframe_Animation> keyframe_animations;
  FBX_View<FBX_Vertex_Animation> vertex_animations;
  const FBX_Vertices* vertices = nullptr;
  uint32_t skinned = 0;
  uint32_t reserved = 0;
  std::array<uint8_t, 576> padding{};
};

struct alignas(16) FBX_Bone {
  FBX_String name;
  FBX_Transform inv_bind_pose;
  FBX_Transform global_transform;
  int32_t parent = -1;
  uint32_t reserved = 0;
  std::array<uint8_t, 16> padding{};
};

struct FBX_Skeleton {
  FBX_View<FBX_Bone> bones;
  FBX_View<FBX_Keyframe_Animation> animations;
  std::array<uint8_t, 48> padding{};
};

struct FBX_Model {
  FBX_View<FBX_Mesh> meshes;
  const FBX_Skeleton* skeleton = nullptr;
  std::array<uint8_t, 112> padding{};
};

struct alignas(16) FBX_Camera {
  FBX_String name;
  float film_width = 0;   // millimetres
  float film_height = 0;  // millimetres
  float fov = 0;          // degrees
  float near_plane = 0;
  float far_plane = 0;
  std::array<uint8_t, 12> reserved{};
  FBX_Transform transform;
  // Two entries per frame: the transform, then one whose translation.x is
  // the frame's field of view.
  FBX_View<FBX_Keyframe_Animation> animations;
  std::array<uint8_t, 48> padding{};
};

enum class FBX_Light_Kind : uint32_t { Point = 0, Directional = 1, Spot = 2 };

struct alignas(16) FBX_Light {
  FBX_String name;
  std::array<float, 4> color{};  // red, green, blue, unused
  float intensity = 0;
  FBX_Light_Kind kind = FBX_Light_Kind::Point;
  std::array<uint8_t, 8> reserved0{};
  FBX_Vector position;  // Point, Spot: world position; Directional: world rotation
  FBX_Vector rotation;  // Spot: world rotation
  float inner_angle = 0;
  float outer_angle = 0;
  std::array<uint8_t, 8> reserved1{};
  FBX_View<FBX_Keyframe_Animation> animations;
  std::array<uint8_t, 48> padding{};
};

struct FBX_Scene {
  FBX_View<FBX_Model> models;
  FBX_View<FBX_Light> lights;
  FBX_View<FBX_Camera> cameras;
  FBX_View<FBX_Animation> animations;
  std::array<uint8_t, 96> padding{};
};

static_assert(sizeof(FBX_View<int>) == 16 && sizeof(FBX_String) == 16);
static_assert(sizeof(FBX_Vector) == 16 && alignof(FBX_Vector) == 16);
static_assert(sizeof(FBX_Transform) == 48 && alignof(FBX_Transform) == 16 && offsetof(FBX_Transform, rotation) == 16 &&
              offsetof(FBX_Transform, scale) == 32);
static_assert(sizeof(FBX_Range) == 8 && alignof(FBX_Range) == 4 && offsetof(FBX_Range, end) == 4);
static_assert(sizeof(FBX_Animation) == 64 && alignof(FBX_Animation) == 8 && offsetof(FBX_Animation, frame_rate) == 16 &&
              offsetof(FBX_Animation, frame_count) == 20 && offsetof(FBX_Animation, time_range) == 24 &&
              offsetof(FBX_Animation, duration) == 32 && offsetof(FBX_Animation, padding) == 36);
static_assert(sizeof(FBX_Keyframe_Animation) == 48 && alignof(FBX_Keyframe_Animation) == 8 &&
              offsetof(FBX_Keyframe_Animation, id) == 16 && offsetof(FBX_Keyframe_Animation, padding) == 24);
static_assert(sizeof(FBX_Vertex_Animation) == 48 && alignof(FBX_Vertex_Animation) == 8 &&
              offsetof(FBX_Vertex_Animation, id) == 16 && offsetof(FBX_Vertex_Animation, padding) == 24);
static_assert(sizeof(FBX_UV) == 8);
static_assert(sizeof(FBX_Vertices) == 400 && alignof(FBX_Vertices) == 8 && offsetof(FBX_Vertices, tangents) == 16 &&
              offsetof(FBX_Vertices, normals) == 32 && offsetof(FBX_Vertices, colors) == 48 &&
              offsetof(FBX_Vertices, uvs) == 64 && offsetof(FBX_Vertices, bone_weights) == 128 &&
              offsetof(FBX_Vertices, bone_indices) == 144 && offsetof(FBX_Vertices, padding) == 160);
static_assert(sizeof(FBX_Mesh) == 720 && alignof(FBX_Mesh) == 16 && offsetof(FBX_Mesh, name) == 48 &&
              offsetof(FBX_Mesh, alt_name) == 64 && offsetof(FBX_Mesh, indices) == 80 &&
              offsetof(FBX_Mesh, keyframe_animations) == 96 && offsetof(FBX_Mesh, vertex_animations) == 112 &&
              offsetof(FBX_Mesh, vertices) == 128 && offsetof(FBX_Mesh, skinned) == 136 &&
              offsetof(FBX_Mesh, padding) == 144);
static_assert(sizeof(FBX_Bone) == 144 && alignof(FBX_Bone) == 16 && offsetof(FBX_Bone, inv_bind_pose) == 16 &&
              offsetof(FBX_Bone, global_transform) == 64 && offsetof(FBX_Bone, parent) == 112 &&
              offsetof(FBX_Bone, padding) == 120);
static_assert(sizeof(FBX_Skeleton) == 80 && alignof(FBX_Skeleton) == 8 && offsetof(FBX_Skeleton, animations) == 16 &&
              offsetof(FBX_Skeleton, padding) == 32);
static_assert(sizeof(FBX_Model) == 136 && alignof(FBX_Model) == 8 && offsetof(FBX_Model, skeleton) == 16 &&
              offsetof(FBX_Model, padding) == 24);
static_assert(sizeof(FBX_Camera) == 160 && alignof(FBX_Camera) == 16 && offsetof(FBX_Camera, film_width) == 16 &&
              offsetof(FBX_Camera, film_height) == 20 && offsetof(FBX_Camera, fov) == 24 &&
              offsetof(FBX_Camera, near_plane) == 28 && offsetof(FBX_Camera, far_plane) == 32 &&
              offsetof(FBX_Camera, transform) == 48 && offsetof(FBX_Camera, animations) == 96 &&
              offsetof(FBX_Camera, padding) == 112);
static_assert(sizeof(FBX_Light) == 160 && alignof(FBX_Light) == 16 && offsetof(FBX_Light, color) == 16 &&
              offsetof(FBX_Light, intensity) == 32 && offsetof(FBX_Light, kind) == 36 &&
              offsetof(FBX_Light, position) == 48 && offsetof(FBX_Light, rotation) == 64 &&
              offsetof(FBX_Light, inner_angle) == 80 && offsetof(FBX_Light, outer_angle) == 84 &&
              offsetof(FBX_Light, animations) == 96 && offsetof(FBX_Light, padding) == 112);
static_assert(sizeof(FBX_Scene) == 160 && alignof(FBX_Scene) == 8 && offsetof(FBX_Scene, lights) == 16 &&
              offsetof(FBX_Scene, cameras) == 32 && offsetof(FBX_Scene, animations) == 48 &&
              offsetof(FBX_Scene, padding) == 64);

}  // namespace qam
