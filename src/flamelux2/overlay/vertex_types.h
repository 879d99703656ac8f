#pragma once
// The vertex formats of the gizmo meshes, the 4 x 4 matrices that place them,
// and the lists the mesh builders fill on the temporary allocator.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qts/runtime.h"

namespace overlay {

// A mesh vertex as the generators build it: positions carry w = 1, the
// normals of the shaded arrow w = 0.
struct Vertex {
  float x = 0, y = 0, z = 0, w = 0;
  bool operator==(const Vertex&) const = default;
};

// One 16-byte element of the two gizmo buffers. In "Vertices" the fourth word
// is the flag word (a line-quad vertex also keeps its first line point's
// index as integer bits in z); in "Line_Vertices" it is the packed RGBA8
// colour, red in the low byte, or the bits of w = 1.0 until the point is
// finished.
struct Packed_Vertex {
  float x = 0, y = 0, z = 0;
  uint32_t word = 0;
  bool operator==(const Packed_Vertex&) const = default;
};
static_assert(sizeof(Vertex) == 16 && sizeof(Packed_Vertex) == 16);

struct Vec3f {
  float x = 0, y = 0, z = 0;
};

// Column-major: m[column * 4 + row]; a vertex v is transformed as M v.
struct Mat4 {
  std::array<float, 16> m{};
  float& at(int row, int column) { return m[size_t(column * 4 + row)]; }
  float at(int row, int column) const { return m[size_t(column * 4 + row)]; }
};

Mat4 mat4_identity();
Mat4 mat4_translation(Vec3f t);
Mat4 mat4_scale(Vec3f s);
// Right-handed rotations by an angle in radians, sine and cosine in single
// precision (so a quarter turn leaves entries of the order of 1e-8 where the
// exact matrix has 0).
Mat4 mat4_rotation_x(float angle);
Mat4 mat4_rotation_y(float angle);
Mat4 mat4_mul(const Mat4& a, const Mat4& b);  // a b: b applied first

// Lists on the calling thread's temporary allocator: they grow through it,
// an allocation it cannot make ends the program through the fatal path, and
// the memory goes back when the allocator is reset, never one by one.
template <typename T>
struct Temp_Std_Allocator {
  using value_type = T;
  Temp_Std_Allocator() = default;
  template <typename U>
  Temp_Std_Allocator(const Temp_Std_Allocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(temp_alloc(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) {}
  template <typename U>
  bool operator==(const Temp_Std_Allocator<U>&) const {
    return true;
  }
};

template <typename T>
using Temp_List = std::vector<T, Temp_Std_Allocator<T>>;
using Vertex_List = Temp_List<Vertex>;
using Packed_List = Temp_List<Packed_Vertex>;

}  // namespace overlay
