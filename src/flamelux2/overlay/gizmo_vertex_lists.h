#pragma once
// The four vertex lists the gizmo and handle meshes are built from. Every
// vertex is a corner of the cube [-1, 1]^3 (corner i has x = +1 when bit 0 of
// i is set, y = +1 for bit 1, z = +1 for bit 2) as four doubles with w = 1.
// These are the only copies: the mesh generators read them and narrow them to
// float where their meshes are float.
#include <array>
#include <cstddef>

namespace overlay {

using Vertex4d = std::array<double, 4>;

namespace gizmo_lists_detail {
constexpr Vertex4d cube_corner(int i) {
  return {(i & 1) ? 1.0 : -1.0, (i & 2) ? 1.0 : -1.0, (i & 4) ? 1.0 : -1.0, 1.0};
}
template <size_t N>
constexpr std::array<Vertex4d, N> from_corners(const int (&corners)[N]) {
  std::array<Vertex4d, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = cube_corner(corners[i]);
  return out;
}
}  // namespace gizmo_lists_detail

// The six faces as twelve triangles, wound counter-clockwise seen from
// outside: faces z = -1, y = +1, x = +1, y = -1, x = -1, z = +1.
inline constexpr std::array<Vertex4d, 36> cube_triangle_vertices = gizmo_lists_detail::from_corners({
    2, 1, 0, 2, 3, 1, 7, 2, 6, 3, 2, 7, 5, 3, 7, 1, 3, 5,
    4, 1, 5, 0, 1, 4, 6, 0, 4, 2, 0, 6, 5, 6, 4, 7, 6, 5,
});
// The twelve edges as line segments.
inline constexpr std::array<Vertex4d, 24> cube_line_vertices = gizmo_lists_detail::from_corners({
    0, 1, 0, 2, 1, 3, 2, 3, 4, 5, 4, 6, 5, 7, 6, 7, 0, 4, 1, 5, 2, 6, 3, 7,
});
// The z = -1 face as two triangles (normal -z), and with the opposite winding.
inline constexpr std::array<Vertex4d, 6> plane_triangle_vertices = gizmo_lists_detail::from_corners({2, 1, 0, 2, 3, 1});
inline constexpr std::array<Vertex4d, 6> plane_flipped_triangle_vertices =
    gizmo_lists_detail::from_corners({0, 1, 2, 1, 3, 2});

}  // namespace overlay
