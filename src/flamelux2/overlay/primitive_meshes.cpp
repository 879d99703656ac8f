/*
 * Narrows the double-precision cube and square vertex lists to float tables at compile time and
 * hands them out as read-only views or as fresh lists. Below them, small float matrix builders
 * supply the two cube placements. Matrices act on column vectors, so in a product the right-hand
 * factor applies first.
 */
#include "flamelux2/overlay/primitive_meshes.h"

#include <cmath>

#include "flamelux2/overlay/gizmo_vertex_lists.h"

namespace overlay {

namespace {

// The explicit casts are required: brace initialisation rejects an implicit double to float
// conversion of a non-constant value.
template <size_t N>
constexpr std::array<Vertex, N> narrowed(const std::array<Vertex4d, N>& list) {
  std::array<Vertex, N> out{};
  for (size_t i = 0; i < N; ++i)
    out[i] = {static_cast<float>(list[i][0]), static_cast<float>(list[i][1]), static_cast<float>(list[i][2]),
              static_cast<float>(list[i][3])};
  return out;
}

constexpr std::array<Vertex, 36> CUBE = narrowed(cube_triangle_vertices);
constexpr std::array<Vertex, 6> PLANE = narrowed(plane_triangle_vertices);
constexpr std::array<Vertex, 6> PLANE_FLIPPED = narrowed(plane_flipped_triangle_vertices);

Vertex_List copy_of(std::span<const Vertex> table) { return Vertex_List(table.begin(), table.end()); }

}  // namespace

std::span<const Vertex, 36> cube_table() { return std::span<const Vertex, 36>(CUBE); }
std::span<const Vertex, 6> plane_table() { return std::span<const Vertex, 6>(PLANE); }
std::span<const Vertex, 6> plane_flipped_table() { return std::span<const Vertex, 6>(PLANE_FLIPPED); }

Vertex_List generate_cube_vertices() { return copy_of(cube_table()); }
Vertex_List generate_plane_vertices() { return copy_of(plane_table()); }
Vertex_List generate_plane_flipped_vertices() { return copy_of(plane_flipped_table()); }

Mat4 axis_bar_transform(Vec3f a) {
  const float across = 0.006f, along = 0.33f;
  Vec3f s{(1 - a.x) * across + a.x * along, (1 - a.y) * across + a.y * along, (1 - a.z) * across + a.z * along};
  // Shifting before scaling puts one end at the origin: for a = (1, 0, 0), x goes from [-1, 1] to
  // [0, 2] to [0, 0.66]. Swapped, the bar would span 0.67 to 1.33.
  return mat4_mul(mat4_scale(s), mat4_translation(a));
}

// Scaling comes first here, so the offset a is not shrunk: for a = (1, 0, 0) the box spans x from
// 0.93 to 1.07.
Mat4 axis_box_transform(Vec3f a) { return mat4_mul(mat4_translation(a), mat4_scale({0.07f, 0.07f, 0.07f})); }

// ---------------------------------------------------------------- matrices

Mat4 mat4_identity() {
  // Only the diagonal is written, which relies on a default-constructed Mat4 being all zeros.
  Mat4 r;
  for (int i = 0; i < 4; ++i) r.at(i, i) = 1;
  return r;
}

Mat4 mat4_translation(Vec3f t) {
  Mat4 r = mat4_identity();
  r.at(0, 3) = t.x;
  r.at(1, 3) = t.y;
  r.at(2, 3) = t.z;
  return r;
}

Mat4 mat4_scale(Vec3f s) {
  Mat4 r;
  r.at(0, 0) = s.x;
  r.at(1, 1) = s.y;
  r.at(2, 2) = s.z;
  r.at(3, 3) = 1;
  return r;
}

Mat4 mat4_rotation_x(float angle) {
  float s = 0, c = 0;
  sincosf(angle, &s, &c);
  Mat4 r = mat4_identity();
  r.at(1, 1) = c;
  r.at(1, 2) = -s;
  r.at(2, 1) = s;
  r.at(2, 2) = c;
  return r;
}

// A positive angle turns +z toward +x, so the minus sign sits below the diagonal, unlike in the x
// rotation.
Mat4 mat4_rotation_y(float angle) {
  float s = 0, c = 0;
  sincosf(angle, &s, &c);
  Mat4 r = mat4_identity();
  r.at(0, 0) = c;
  r.at(0, 2) = s;
  r.at(2, 0) = -s;
  r.at(2, 2) = c;
  return r;
}

Mat4 mat4_mul(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.at(row, k) * b.at(k, col);
      r.at(row, col) = sum;
    }
  return r;
}

}  // namespace overlay
