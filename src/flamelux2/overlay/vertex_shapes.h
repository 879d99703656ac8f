#pragma once
// Every gizmo and handle mesh the viewport overlay draws, built once at
// start-up into one triangle list (`Context::vertices`, one shape slot per
// mesh) and one list of line points. Wide lines are quads of six triangle-list
// vertices whose z holds the index of the segment's first line point; the
// overlay programs expand them in screen space, taking the quad corner from
// the vertex index modulo 6, so every slot starts at a multiple of 6.
#include <cstdint>
#include <span>

#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/vertex_types.h"

namespace overlay {

// ---------------------------------------------------------------- the store

// Copies `list` to the end of `vertices` and records its range in the slot.
void place_vertex_data(Context* ctx, std::span<const Packed_Vertex> list, Vertex_Shape slot);

// Appends M v for every source vertex, divided by its w when that is neither 0
// nor NaN, with the flag word in place of w.
void append_data(std::span<const Vertex> source, Packed_List& dest, uint32_t flags, const Mat4& m);

// RGBA in 0..1 packed to bytes (channel x 255 in single precision, truncated),
// red in the low byte.
uint32_t pack_color(const float (&rgba)[4]);

// Finishes line points `start` to the end (transformed, divided by w, the
// colour word in place of w) and appends one quad of the template's vertices
// per segment between consecutive points.
void append_data_line(std::span<const Vertex> quad_template, Packed_List& dest, Packed_List& line_points, int64_t start,
                      uint32_t flags, const float (&rgba)[4], const Mat4& m);

// One edge as three segments split at 1/4 and 3/4: pink, faint grey, pink.
// `index` ends on the first point of the third segment.
void add_line(int64_t& index, Packed_List& dest, Packed_List& line_points, Vec3f p0, Vec3f p1);

// A line point as builders append it: w = 1.0 until `append_data_line`
// replaces it with the colour.
Packed_Vertex line_point(float x, float y, float z);

// ---------------------------------------------------------------- generators

// The arrow-head cone: 16 sides from the tip (0, 0, 0.24) to a rim of radius
// 0.072 at z = 0, closed by a fan; 90 vertices.
Vertex_List generate_arrow_head_vertices();
// The shaded arrow along +z (head over a shaft), each vertex as a position
// entry then a normal entry, flag words MANIP_ARROW_HEAD / MANIP_ARROW_SHAFT;
// 456 entries.
Packed_List generate_arrow_vertices_normals();

// The plane-handle brackets of the move and scale gizmos in the XY plane of
// their own frame; built in double precision and narrowed at the end.
struct Corner_Meshes {
  Vertex_List small_outline;  // bars 0, 1, 2: 108 vertices
  Vertex_List large_outline;  // bars 0, 1, 3: 108
  Vertex_List small_fill;     // one triangle in both windings: 6
  Vertex_List large_fill;     // 6
};
Corner_Meshes generate_corner_vertices();

Packed_List generate_move_manip_vertices(Packed_List& line_points);
Packed_List generate_rotate_manip_vertices(Packed_List& line_points);
Packed_List generate_scale_manip_vertices(Packed_List& line_points);
// The rotate gizmo's arrow shaft: a 16-sided tube of radius 0.06 from z = 0
// to z = -1, capped at z = -1; 138 vertices.
Vertex_List generate_arrow_light_shaft_vertices();

Packed_List generate_point_light_manip_vertices(Packed_List& line_points);
Packed_List generate_dir_light_manip_vertices(Packed_List& line_points);
Packed_List generate_ambient_light_manip_vertices(Packed_List& line_points);
Packed_List generate_spot_light_manip_vertices(Packed_List& line_points);

Packed_List generate_point_force_manip_vertices(Packed_List& line_points);
Packed_List generate_line_force_manip_vertices(Packed_List& line_points);
Packed_List generate_torus_force_manip_vertices(Packed_List& line_points);

Packed_List generate_vector_force_manip_vertices(Packed_List& line_points);
Packed_List generate_vector_force_line_vertices(Packed_List& line_points);

Packed_List generate_bbox_vertices(Packed_List& line_points);
Packed_List generate_shape_vertices(Packed_List& line_points);

// ---------------------------------------------------------------- the driver

// Totals of a full build.
inline constexpr int64_t GIZMO_VERTEX_COUNT = 27642;
inline constexpr int64_t GIZMO_LINE_POINT_COUNT = 3836;

// Builds every mesh into the record's `vertices` and `shapes` (which must be
// empty) and returns the line points, on the temporary allocator. The ranges
// are checked against the known layout: a slot that differs, or starts off a
// multiple of 6, is a fatal error naming it.
Packed_List build_vertex_shapes(Context* ctx);

// The check `build_vertex_shapes` ends with.
void check_vertex_shapes_layout(const Context* ctx, int64_t line_point_count);

// `build_vertex_shapes`, then `line_buffer` created and filled with the line
// points. Needs a current OpenGL context.
void generate_vertex_shapes(Context* ctx);

}  // namespace overlay
