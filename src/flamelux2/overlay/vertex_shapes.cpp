// The driver: every mesh in its fixed order, the check of the resulting
// layout, and the line buffer.
#include "flamelux2/overlay/vertex_shapes.h"

#include <bit>

#include "flamelux2/overlay/primitive_meshes.h"
#include "gl/gl.h"
#include "qts/runtime.h"

namespace overlay {

namespace {

struct Expected_Slot {
  Vertex_Shape shape;
  const char* name;
  int64_t start, count;
};

// The layout the overlay programs and renderer are written against, in
// placement order.
constexpr Expected_Slot LAYOUT[] = {
    {Vertex_Shape::Plane, "Plane", 0, 6},
    {Vertex_Shape::Arrow_Normals, "Arrow_Normals", 6, 456},
    {Vertex_Shape::Move, "Move", 462, 1368},
    {Vertex_Shape::Rotate, "Rotate", 1830, 4488},
    {Vertex_Shape::Scale, "Scale", 6318, 1098},
    {Vertex_Shape::Point_Light, "Point_Light", 7416, 2394},
    {Vertex_Shape::Dir_Light, "Dir_Light", 9810, 624},
    {Vertex_Shape::Ambient_Light, "Ambient_Light", 10434, 1818},
    {Vertex_Shape::Spot_Light, "Spot_Light", 12252, 624},
    {Vertex_Shape::Point_Force, "Point_Force", 12876, 1818},
    {Vertex_Shape::Line_Force, "Line_Force", 14694, 2010},
    {Vertex_Shape::Torus_Force, "Torus_Force", 16704, 5586},
    {Vertex_Shape::Vector_Force, "Vector_Force", 22290, 102},
    {Vertex_Shape::Vector_Force_Line, "Vector_Force_Line", 22392, 18},
    {Vertex_Shape::Bbox, "Bbox", 22410, 216},
    {Vertex_Shape::Shape, "Shape", 22626, 5016},
};

}  // namespace

// A mesh that came out with another size would shift every later slot off
// the multiple of 6 the line quads rely on, and their quads would point at
// the wrong line points: that is a broken build, never a silent one.
void check_vertex_shapes_layout(const Context* ctx, int64_t line_point_count) {
  for (const Expected_Slot& e : LAYOUT) {
    const Shape_Slot& s = ctx->slot(e.shape);
    if (s.start % 6 != 0 || s.count % 6 != 0 || s.start != e.start || s.count != e.count)
      qts::fatal_with_kind("Assertion failed",
                           temp_format("gizmo mesh {} (slot {}) holds {} vertices from {}, expected {} from {}", e.name,
                                       int(e.shape), s.count, s.start, e.count, e.start),
                           std::source_location::current());
  }
  qts::ensure(int64_t(ctx->vertices.size()) == GIZMO_VERTEX_COUNT,
              temp_format("the gizmo meshes hold {} vertices, expected {}", ctx->vertices.size(), GIZMO_VERTEX_COUNT));
  qts::ensure(
      line_point_count == GIZMO_LINE_POINT_COUNT,
      temp_format("the gizmo meshes hold {} line points, expected {}", line_point_count, GIZMO_LINE_POINT_COUNT));
}

Packed_List build_vertex_shapes(Context* ctx) {
  qts::ensure(ctx->vertices.empty(), "the gizmo meshes are built once, into an empty store");
  ctx->vertices.reserve(size_t(GIZMO_VERTEX_COUNT));
  Packed_List line_points;
  line_points.reserve(size_t(GIZMO_LINE_POINT_COUNT));

  // The plane (also the manipulator dot) is placed as generated: its fourth
  // word keeps the bits of w = 1.0.
  Packed_List plane_entries;
  for (const Vertex& v : generate_plane_vertices())
    plane_entries.push_back({v.x, v.y, v.z, std::bit_cast<uint32_t>(v.w)});
  place_vertex_data(ctx, plane_entries, Vertex_Shape::Plane);
  place_vertex_data(ctx, generate_arrow_vertices_normals(), Vertex_Shape::Arrow_Normals);
  place_vertex_data(ctx, generate_move_manip_vertices(line_points), Vertex_Shape::Move);
  place_vertex_data(ctx, generate_rotate_manip_vertices(line_points), Vertex_Shape::Rotate);
  place_vertex_data(ctx, generate_scale_manip_vertices(line_points), Vertex_Shape::Scale);
  place_vertex_data(ctx, generate_point_light_manip_vertices(line_points), Vertex_Shape::Point_Light);
  place_vertex_data(ctx, generate_dir_light_manip_vertices(line_points), Vertex_Shape::Dir_Light);
  place_vertex_data(ctx, generate_ambient_light_manip_vertices(line_points), Vertex_Shape::Ambient_Light);
  place_vertex_data(ctx, generate_spot_light_manip_vertices(line_points), Vertex_Shape::Spot_Light);
  place_vertex_data(ctx, generate_point_force_manip_vertices(line_points), Vertex_Shape::Point_Force);
  place_vertex_data(ctx, generate_line_force_manip_vertices(line_points), Vertex_Shape::Line_Force);
  place_vertex_data(ctx, generate_torus_force_manip_vertices(line_points), Vertex_Shape::Torus_Force);
  place_vertex_data(ctx, generate_vector_force_manip_vertices(line_points), Vertex_Shape::Vector_Force);
  place_vertex_data(ctx, generate_vector_force_line_vertices(line_points), Vertex_Shape::Vector_Force_Line);
  place_vertex_data(ctx, generate_bbox_vertices(line_points), Vertex_Shape::Bbox);
  place_vertex_data(ctx, generate_shape_vertices(line_points), Vertex_Shape::Shape);
  check_vertex_shapes_layout(ctx, int64_t(line_points.size()));
  return line_points;
}

void generate_vertex_shapes(Context* ctx) {
  const Packed_List line_points = build_vertex_shapes(ctx);
  create_storage_buffer(ctx->line_buffer, line_points.data(), int64_t(line_points.size() * sizeof(Packed_Vertex)));
}

}  // namespace overlay
