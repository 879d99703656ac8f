#pragma once
// The fixed building blocks every gizmo and handle mesh is assembled from: the
// cube [-1, 1]^3 as 12 triangles wound counter-clockwise seen from outside,
// the square of its z = -1 face in either winding, and the two placements of
// the cube as an axis bar and as an axis-end box. The tables are float views of
// the start-up vertex lists (gizmo_vertex_lists.h), which hold the only copy.
#include <array>
#include <span>

#include "flamelux2/overlay/vertex_types.h"

namespace overlay {

// 36 vertices, w = 1: rows of three are triangles, faces z = -1, y = +1,
// x = +1, y = -1, x = -1, z = +1, two triangles each.
std::span<const Vertex, 36> cube_table();
// The first two triangles of the cube table (normal -z), and the same four
// corners wound the other way (normal +z).
std::span<const Vertex, 6> plane_table();
std::span<const Vertex, 6> plane_flipped_table();

// Fresh copies of the tables on the temporary allocator.
Vertex_List generate_cube_vertices();
Vertex_List generate_plane_vertices();
Vertex_List generate_plane_flipped_vertices();

// p -> s (.) (p + a) with s_i = (1 - a_i) 0.006 + a_i 0.33: the cube becomes a
// bar from the origin to 0.66 along a unit axis, 0.012 thick across it.
Mat4 axis_bar_transform(Vec3f a);
// p -> 0.07 p + a: a box of half-extent 0.07 centred on a.
Mat4 axis_box_transform(Vec3f a);

}  // namespace overlay
