// The handles of lights, forces and vector fields, the bounding box and the
// shape outlines: line work (one polyline per component) and proxy cubes.
#include <cmath>

#include "flamelux2/overlay/mesh_building.h"

namespace overlay {

namespace {

// The plane a ring lies in; the remaining axis takes the ring's offset.
enum class Ring_Plane { XY, XZ, YZ };

// A 100-point ring of radius r (a half ring when `half`), at height z in its
// plane's third axis.
void emit_ring(Packed_List& dest, Packed_List& line_points, std::span<const Vertex> quad, Ring_Plane plane, float r,
               float offset, uint32_t flags, const float (&color)[4], bool half = false) {
  // The 100 points make 99 segments, or 594 vertices in `dest`, the figure behind the reserves
  // below.
  emit_polyline_fn(
      dest, line_points, quad, 100,
      [&](int i) {
        // Dividing by 99 makes the last point of a half ring fall on pi itself, so the arc reaches
        // both ends of the diameter. It covers the side where the sine is positive, which is +z
        // for the XZ and YZ planes.
        const float a = half ? (float(i) / 99.0f) * PI_F : ring_angle(i);
        float s = 0, c = 0;
        sincosf(a, &s, &c);
        switch (plane) {
          case Ring_Plane::XY:
            return Vec3f{r * c, r * s, offset};
          case Ring_Plane::XZ:
            return Vec3f{r * c, offset, r * s};
          case Ring_Plane::YZ:
            break;
        }
        // YZ returns here, after the switch, so that the function ends in a return whatever the
        // value of `plane`.
        return Vec3f{offset, r * c, r * s};
      },
      flags, color);
}

// The quarter-turn directions of the directional rays and spot edges:
// ((k / 4) pi) 2, from +x counter-clockwise.
Vec3f quarter(int k, float r, float z) {
  // The factor 2 turns eighths into quarters: k = 1 gives (0.25 pi) 2 = pi / 2, the point (0, r,
  // z) up to rounding.
  const float b = ((float(k) / 4.0f) * PI_F) * 2.0f;
  float s = 0, c = 0;
  sincosf(b, &s, &c);
  return {r * c, r * s, z};
}

}  // namespace

// ---------------------------------------------------------------- lights

Packed_List generate_point_light_manip_vertices(Packed_List& line_points) {
  // Four rings of 594 vertices and three single segments of 6 make the 2394 reserved.
  Packed_List mesh;
  mesh.reserve(2394);
  const Vertex_List quad = generate_plane_vertices();
  const uint32_t line = MANIP_POINT_LIGHT_USE_LINE;
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 1, 0, line, LIGHT_YELLOW);
  emit_ring(mesh, line_points, quad, Ring_Plane::XZ, 1, 0, line, LIGHT_YELLOW);
  emit_ring(mesh, line_points, quad, Ring_Plane::YZ, 1, 0, line, LIGHT_YELLOW);
  // The same points as the first ring; the look-at bit alone sets it apart from the XY circle.
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 1, 0, line | MANIP_POINT_LIGHT_LOOK_AT_CIRCLE, LIGHT_YELLOW);
  // The program draws the drop line to the ground itself: its points only
  // reserve the segment.
  emit_polyline(mesh, line_points, quad, {{0, 0, 0}, {1, 0, 0}}, line | MANIP_POINT_LIGHT_DOWN_TO_GROUND, GROUND_GREY);
  // The two strokes of the cross are the diagonals of a square reaching 0.24 from the origin in
  // the z = 0 plane.
  const uint32_t cross = line | MANIP_POINT_LIGHT_GROUND_CROSS;
  emit_polyline(mesh, line_points, quad, {{0.24f, 0.24f, 0}, {-0.24f, -0.24f, 0}}, cross, GROUND_GREY);
  emit_polyline(mesh, line_points, quad, {{-0.24f, 0.24f, 0}, {0.24f, -0.24f, 0}}, cross, GROUND_GREY);
  return mesh;
}

// A circle of radius 0.8 with four parallel rays from its rim down to z = -3, so the light points
// along -z. One ring and five segments give 594 + 30 = 624 vertices.
Packed_List generate_dir_light_manip_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(624);
  const Vertex_List quad = generate_plane_vertices();
  const uint32_t line = MANIP_DIR_LIGHT_USE_LINE;
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 0.8f, 0, line, LIGHT_YELLOW);
  for (int k = 0; k < 4; ++k)
    emit_polyline(mesh, line_points, quad, {quarter(k, 0.8f, 0), quarter(k, 0.8f, -3)}, line, LIGHT_YELLOW);
  // The look-at circle is a single segment here, not a ring as for the point light, so its two
  // points hold no circle by themselves.
  emit_polyline(mesh, line_points, quad, {{0, 0, 0}, {1, 0, 0}}, line | MANIP_DIR_LIGHT_LOOK_AT_CIRCLE, LIGHT_YELLOW);
  return mesh;
}

// A dome: a full circle at z = 0 and two half circles over it, crossing at z = 1. With the proxy
// cube this takes 36 + 3 * 594 = 1818 vertices.
Packed_List generate_ambient_light_manip_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(1818);
  const Vertex_List quad = generate_plane_vertices();
  const Vertex_List cube = generate_cube_vertices();
  append_data(cube, mesh, MANIP_AMBIENT_LIGHT_SPHERE, mat4_identity());
  // The lines carry no bit: the sphere bit would send them down the proxy path.
  const uint32_t none = 0;
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 1, 0, none, LIGHT_YELLOW);
  emit_ring(mesh, line_points, quad, Ring_Plane::XZ, 1, 0, none, LIGHT_YELLOW, true);
  emit_ring(mesh, line_points, quad, Ring_Plane::YZ, 1, 0, none, LIGHT_YELLOW, true);
  return mesh;
}

// A cone with its apex at the origin, opening along -z to a circle of radius 0.8 at z = -3. The
// four edges use the same radius and depth as the ring, so these values must change together.
Packed_List generate_spot_light_manip_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(624);
  const Vertex_List quad = generate_plane_vertices();
  const uint32_t line = MANIP_SPOT_LIGHT_USE_LINE;
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 0.8f, -3, line, LIGHT_YELLOW);
  for (int k = 0; k < 4; ++k)
    emit_polyline(mesh, line_points, quad, {{0, 0, 0}, quarter(k, 0.8f, -3)}, line, LIGHT_YELLOW);
  emit_polyline(mesh, line_points, quad, {{0, 0, 0}, {1, 0, 0}}, line | MANIP_SPOT_LIGHT_LOOK_AT_CIRCLE, LIGHT_YELLOW);
  return mesh;
}

// ---------------------------------------------------------------- forces

Packed_List generate_point_force_manip_vertices(Packed_List& line_points) {
  // One proxy cube of 36 vertices and three full unit circles, 1818 vertices in all.
  Packed_List mesh;
  mesh.reserve(1818);
  const Vertex_List quad = generate_plane_vertices();
  const Vertex_List cube = generate_cube_vertices();
  append_data(cube, mesh, MANIP_POINT_FORCE_SPHERE, mat4_identity());
  const uint32_t line = MANIP_POINT_FORCE_USE_LINE;
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 1, 0, line, FORCE_BLUE);
  emit_ring(mesh, line_points, quad, Ring_Plane::XZ, 1, 0, line, FORCE_BLUE);
  emit_ring(mesh, line_points, quad, Ring_Plane::YZ, 1, 0, line, FORCE_BLUE);
  return mesh;
}

// The mesh holds the parts of both the push and the twist display, told apart by their bits. One
// cube, two heads, two rings, two segments and the arc give 36 + 180 + 1188 + 12 + 594 = 2010
// vertices.
Packed_List generate_line_force_manip_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(2010);
  const Vertex_List quad = generate_plane_vertices();
  const Vertex_List cube = generate_cube_vertices();
  const Vertex_List head = generate_arrow_head_vertices();
  const Mat4 identity = mat4_identity();
  append_data(cube, mesh, MANIP_LINE_FORCE_SPHERE, identity);
  // Both heads are stored unplaced, with the base at the origin and the tip on +z; their flags are
  // the only difference.
  append_data(head, mesh, MANIP_LINE_FORCE_PUSH_ARROW_HEAD, identity);
  append_data(head, mesh, MANIP_LINE_FORCE_TWIST_ARROW_HEAD, identity);
  const uint32_t line = MANIP_LINE_FORCE_USE_LINE;
  // The two end circles have equal points, both at z = 0, so only the from and to bits separate
  // them.
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 1, 0, line | MANIP_LINE_FORCE_CIRCLE_FROM, FORCE_BLUE);
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 1, 0, line | MANIP_LINE_FORCE_CIRCLE_TO, FORCE_BLUE);
  emit_polyline(mesh, line_points, quad, {{0, 0, 1}, {0, 0, 0}}, line | MANIP_LINE_FORCE_PUSH_ARROW, FORCE_BLUE);
  emit_polyline(mesh, line_points, quad, {{0, 0, 1}, {0, 0, -1}}, line | MANIP_LINE_FORCE_AXIS, FORCE_BLUE);
  // The twist arc: 0.83 of a turn of radius 0.7, its gap centred on -x.
  emit_polyline_fn(
      mesh, line_points, quad, 100,
      [](int i) {
        // The offset 0.53407073 is half the gap, (1 - 0.83) pi, so the arc runs from pi + 0.534
        // round to pi - 0.534. If the fraction 0.83 changes, the offset has to be worked out again
        // to keep the gap centred.
        const float c = ((((float(i) / 99.0f) * PI_F) * 2.0f) * 0.83f + 0.53407073f) + PI_F;
        float sn = 0, cs = 0;
        sincosf(c, &sn, &cs);
        return Vec3f{0.7f * cs, 0.7f * sn, 0};
      },
      line | MANIP_LINE_FORCE_TWIST_ARROW, FORCE_BLUE);
  return mesh;
}

// Most parts are stored several times with equal vertices and a position index in the flags. The
// reserve counts one cube, 21 heads, 6 rings and 16 spokes: 36 + 1890 + 3564 + 96 = 5586.
Packed_List generate_torus_force_manip_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(5586);
  const Vertex_List quad = generate_plane_vertices();
  const Vertex_List cube = generate_cube_vertices();
  const Vertex_List head = generate_arrow_head_vertices();
  const Mat4 identity = mat4_identity();
  // These put an index from 0 to 3 into its bit field, ready to be combined with the part's flag.
  auto position = [](uint32_t p) { return field(MANIP_TORUS_ARROW_POSITIONS, p); };
  auto position2 = [](uint32_t q) { return field(MANIP_TORUS_ARROW_POSITIONS2, q); };

  append_data(cube, mesh, MANIP_TORUS_FORCE_SPHERE, identity);
  for (uint32_t p = 0; p < 4; ++p) append_data(head, mesh, MANIP_TORUS_FORCE_TWIST_ARROW_HEAD | position(p), identity);
  for (uint32_t p = 0; p < 4; ++p) {
    // A quarter turn about +x, then down by one: (x, y, z) -> (x, -z - 1, y).
    float s = 0, c = 0;
    // The turn carries +z to -y, so the head's base centre lands on (0, -1, 0) and its tip on (0,
    // -1.24, 0). The matrix is the same for each p.
    sincosf(1.57079637f, &s, &c);
    Mat4 r = mat4_identity();
    r.at(1, 1) = c, r.at(2, 1) = s;
    r.at(1, 2) = -s, r.at(2, 2) = c;
    const Mat4 repel = mat4_mul(mat4_translation({0, -1, 0}), r);
    // Four heads for each of the four positions, sixteen in all; p and q are the only things that
    // differ between them.
    for (uint32_t q = 0; q < 4; ++q)
      append_data(head, mesh, MANIP_TORUS_FORCE_REPEL_ARROW_HEAD | position(p) | position2(q), repel);
  }
  append_data(head, mesh, MANIP_TORUS_FORCE_PUSH_ARROW_HEAD, identity);

  const uint32_t line = MANIP_TORUS_FORCE_USE_LINE;
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 1, 0, line, FORCE_BLUE);
  for (uint32_t p = 0; p < 4; ++p)
    emit_ring(mesh, line_points, quad, Ring_Plane::XY, 0.7f, 0, line | MANIP_TORUS_FORCE_TWIST_ARROW | position(p),
              FORCE_BLUE);
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t spoke = line | MANIP_TORUS_FORCE_REPEL_ARROW | position(p);
    // The four spokes of a position differ by their points and carry no second index, unlike the
    // heads. They run from 0.5 inwards to the centre, and the order of the two points sets that
    // direction.
    for (Vec3f outer : {Vec3f{0, 0.5f, 0}, Vec3f{0, -0.5f, 0}, Vec3f{0.5f, 0, 0}, Vec3f{-0.5f, 0, 0}})
      emit_polyline(mesh, line_points, quad, {outer, {0, 0, 0}}, spoke, FORCE_BLUE);
  }
  emit_ring(mesh, line_points, quad, Ring_Plane::XY, 1, 0, line | MANIP_TORUS_FORCE_PUSH_ARROW, FORCE_BLUE);
  return mesh;
}

// ---------------------------------------------------------------- vector force

Packed_List generate_vector_force_manip_vertices(Packed_List& line_points) {
  // Two quads and fifteen segments of 6 vertices each make the 102 reserved.
  Packed_List mesh;
  mesh.reserve(102);
  const Vertex_List quad = generate_plane_vertices();
  const Vertex_List flipped = generate_plane_flipped_vertices();
  // The same square in both windings, so that it can be seen from either side.
  append_data(quad, mesh, MANIP_VECTOR_FORCE_PLANE, mat4_identity());
  append_data(flipped, mesh, MANIP_VECTOR_FORCE_PLANE, mat4_identity());

  const uint32_t line = MANIP_VECTOR_FORCE_USE_LINE;
  // An edge carries the highlight bits of the two axes it does not run along. Those are the
  // normals of the two faces it borders: an edge along x lies on a y face and a z face.
  const uint32_t along_x = line | MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_Y | MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_Z;
  const uint32_t along_y = line | MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_X | MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_Z;
  const uint32_t along_z = line | MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_X | MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_Y;
  // The bottom loop at z = -1, the top loop at z = 1, the four uprights, then the three axis
  // lines.
  const struct {
    Vec3f a, b;
    uint32_t flags;
  } edges[] = {
      {{-1, -1, -1}, {1, -1, -1}, along_x},
      {{1, -1, -1}, {1, 1, -1}, along_y},
      {{1, 1, -1}, {-1, 1, -1}, along_x},
      {{-1, 1, -1}, {-1, -1, -1}, along_y},
      {{-1, -1, 1}, {1, -1, 1}, along_x},
      {{1, -1, 1}, {1, 1, 1}, along_y},
      {{1, 1, 1}, {-1, 1, 1}, along_x},
      {{-1, 1, 1}, {-1, -1, 1}, along_y},
      {{-1, -1, -1}, {-1, -1, 1}, along_z},
      {{1, -1, -1}, {1, -1, 1}, along_z},
      {{1, 1, -1}, {1, 1, 1}, along_z},
      {{-1, 1, -1}, {-1, 1, 1}, along_z},
      // The axis lines sit just off the other two axes.
      {{1, 0.001f, 0.001f}, {-1, 0.001f, 0.001f}, line | MANIP_VECTOR_FORCE_AXIS_X},
      {{0.001f, 1, 0.001f}, {0.001f, -1, 0.001f}, line | MANIP_VECTOR_FORCE_AXIS_Y},
      {{0.001f, 0.001f, 1}, {0.001f, 0.001f, -1}, line | MANIP_VECTOR_FORCE_AXIS_Z},
  };
  // Each edge is a polyline of its own because the flags apply to a whole polyline.
  for (const auto& e : edges) emit_polyline(mesh, line_points, quad, {e.a, e.b}, e.flags, FORCE_BLUE);
  return mesh;
}

// The shaft is one segment and the head two, 18 vertices in all. The head is one polyline bent at
// the tip, so its two strokes join there.
Packed_List generate_vector_force_line_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(18);
  const Vertex_List quad = generate_plane_vertices();
  const uint32_t line = MANIP_VECTOR_FORCE_USE_LINE;
  // A flat arrow pointing to -x; its tip is stored in the shaft and again in
  // the head.
  emit_polyline(mesh, line_points, quad, {{-1, 0, 0}, {1, 0, 0}}, line, FORCE_BLUE);
  emit_polyline(mesh, line_points, quad, {{-0.4f, 0.3f, 0}, {-1, 0, 0}, {-0.4f, -0.3f, 0}}, line, FORCE_BLUE);
  return mesh;
}

// ---------------------------------------------------------------- box and shapes

Packed_List generate_bbox_vertices(Packed_List& line_points) {
  // The reserve allows 18 vertices for each of the twelve edges, against 6 for a polyline segment
  // elsewhere in these meshes.
  Packed_List mesh;
  mesh.reserve(216);
  const Vec3f edges[12][2] = {
      {{-1, -1, -1}, {1, -1, -1}}, {{1, -1, -1}, {1, 1, -1}}, {{1, 1, -1}, {-1, 1, -1}}, {{-1, 1, -1}, {-1, -1, -1}},
      {{-1, -1, 1}, {1, -1, 1}},   {{1, -1, 1}, {1, 1, 1}},   {{1, 1, 1}, {-1, 1, 1}},   {{-1, 1, 1}, {-1, -1, 1}},
      {{-1, -1, -1}, {-1, -1, 1}}, {{1, -1, -1}, {1, -1, 1}}, {{1, 1, -1}, {1, 1, 1}},   {{-1, 1, -1}, {-1, 1, 1}},
  };
  for (const auto& e : edges) {
    // The index starts again at 0 for each edge, so that no edge continues the one before it.
    int64_t index = 0;
    add_line(index, mesh, line_points, e[0], e[1]);
  }
  return mesh;
}

// One mesh holds the outlines of all the shapes, and the flags tell which shape a part belongs to.
// Two cubes, twelve rings of 240 vertices, 72 vertices of box lines and 1992 of spiral add up to
// 5016.
Packed_List generate_shape_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(5016);
  const Vertex_List quad = generate_plane_vertices();
  const Vertex_List cube = generate_cube_vertices();
  append_data(cube, mesh, MANIP_SHAPE_TRIANGLE_CUBE | MANIP_SHAPE_SPHERE, mat4_identity());
  append_data(cube, mesh, MANIP_SHAPE_TRIANGLE_CUBE2 | MANIP_SHAPE_SPHERE, mat4_identity());

  // 41-point rings: (i 2 pi) / 40 in single precision.
  auto ring = [&](uint32_t flags, auto point) {
    // The 41st point is at the full turn and closes the ring with 40 segments. `point` receives
    // the sine first and the cosine second; the lambdas below must keep that order.
    emit_polyline_fn(
        mesh, line_points, quad, 41,
        [&](int i) {
          const float a = (float(i) * TWO_PI_F) / 40.0f;
          float s = 0, c = 0;
          sincosf(a, &s, &c);
          return point(s, c);
        },
        flags, FORCE_BLUE);
  };
  // Three great circles of the unit sphere, in the XY, YZ and XZ planes.
  ring(MANIP_SHAPE_SPHERE, [](float s, float c) { return Vec3f{c, s, 0}; });
  ring(MANIP_SHAPE_SPHERE, [](float s, float c) { return Vec3f{0, s, c}; });
  ring(MANIP_SHAPE_SPHERE, [](float s, float c) { return Vec3f{s, 0, c}; });

  // The first corner is repeated at the end, so the five points give the four edges of a closed
  // square.
  for (float z : {-1.0f, 1.0f})
    emit_polyline(mesh, line_points, quad, {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}, {-1, -1, z}},
                  MANIP_SHAPE_BOX, FORCE_BLUE);
  // The four uprights join the two squares; the z of `c` is not used.
  for (Vec3f c : {Vec3f{-1, -1, 0}, Vec3f{-1, 1, 0}, Vec3f{1, 1, 0}, Vec3f{1, -1, 0}})
    emit_polyline(mesh, line_points, quad, {{c.x, c.y, -1}, {c.x, c.y, 1}}, MANIP_SHAPE_BOX, FORCE_BLUE);

  // Cylinder and tube get the same two end circles at z = 1 and z = -1, stored once for each flag.
  for (uint32_t flags : {uint32_t(MANIP_SHAPE_CYLINDER), uint32_t(MANIP_SHAPE_TUBE)}) {
    ring(flags, [](float s, float c) { return Vec3f{c, s, 1}; });
    ring(flags, [](float s, float c) { return Vec3f{c, s, -1}; });
  }
  ring(MANIP_SHAPE_TORUS, [](float s, float c) { return Vec3f{c, s, 0}; });
  // The index starts at 1 because the main ring above carries no index. The four small circles
  // have equal points in the XZ plane, so the index is all that separates them.
  for (uint32_t n = 1; n <= 4; ++n)
    ring(MANIP_SHAPE_TORUS | field(MANIP_SHAPE_MINICIRCLE, n), [](float s, float c) { return Vec3f{c, 0, s}; });

  emit_polyline_fn(
      mesh, line_points, quad, 333,
      [](int i) {
        // x is the fraction of the way along the line, exactly 0 at the first point and 1 at the
        // last. The points form a straight segment, with no spiral in them; 333 points give 332
        // segments.
        return Vec3f{float(i) / 332.0f, 0, 0};
      },
      MANIP_SHAPE_SPIRAL, FORCE_BLUE);
  return mesh;
}

}  // namespace overlay
