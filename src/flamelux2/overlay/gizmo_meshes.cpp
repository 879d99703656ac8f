// The arrows, the plane-handle corners and the three transform gizmos.
#include <cmath>

#include "flamelux2/overlay/mesh_building.h"

namespace overlay {

namespace {

// ---------------------------------------------------------------- arrows

struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The vector must have a length: a zero vector divides 0 by 0 and gives NaN in each component.
V3 normalize(V3 v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / len, v.y / len, v.z / len};
}

// Point k of the 16-gon of radius r at height h; k is used unreduced, so
// P(16) is evaluated from its own angle and only equals P(0) up to rounding.
V3 ring16(float r, float h, int k) {
  // Any integer k works, since sine and cosine repeat: k = 4 is a quarter turn, and the k = -1, 16
  // and 17 asked for by the normals below land on P(15), P(0) and P(1) up to rounding.
  const float a = (float(k) * TWO_PI_F) / 16.0f;
  float s = 0, c = 0;
  sincosf(a, &s, &c);
  return {r * c, r * s, h};
}

// w tells the two kinds of entry apart: 1 for a position, 0 for a normal. A translation therefore
// moves the positions and leaves the normals alone.
void put(Vertex_List& list, V3 p, float w) { list.push_back({p.x, p.y, p.z, w}); }

}  // namespace

// A cone with its base centred on the origin and its tip at z = 0.24, positions only. Sixteen side
// triangles and fourteen base triangles give the 48 + 42 = 90 vertices reserved.
Vertex_List generate_arrow_head_vertices() {
  Vertex_List list;
  list.reserve(90);
  const V3 tip{0, 0, 0.24f};
  const float r = 0.072f;
  for (int i = 0; i < 16; ++i) {
    put(list, tip, 1);
    put(list, ring16(r, 0, i), 1);
    put(list, ring16(r, 0, i + 1), 1);
  }
  const V3 hub{r, 0, 0};
  // The base is a fan about P(0). Two of the sixteen edges touch the hub itself, so fourteen
  // triangles close the polygon. P(i + 2) comes before P(i + 1) so that the disc faces -z, away
  // from the tip.
  for (int i = 0; i < 14; ++i) {
    put(list, hub, 1);
    put(list, ring16(r, 0, i + 2), 1);
    put(list, ring16(r, 0, i + 1), 1);
  }
  return list;
}

// Builds an arrow along +z, centred on the origin from z = -0.345 to 0.345, whose lists alternate
// position and normal. Each vertex thus takes two entries: 180 for the head and 276 for the shaft,
// 456 in all. Both entries of a pair must stay adjacent and in that order.
Packed_List generate_arrow_vertices_normals() {
  Packed_List result;
  result.reserve(456);
  Vertex_List head;
  head.reserve(180);

  // Head side: the rim normals average the two neighbouring faces; the tip
  // has no normal of its own.
  const float head_r = 0.072f, head_base = 0.105f;
  const V3 tip{0, 0, 0.345f};
  // Normal of the side face between rim points k and k + 1, pointing outward because the operands
  // follow the triangle's own winding.
  auto face = [&](int k) {
    return normalize(cross(ring16(head_r, head_base, k) - tip, ring16(head_r, head_base, k + 1) - tip));
  };
  for (int i = 0; i < 16; ++i) {
    // The second normal of segment i is the first one of segment i + 1, so shading runs smoothly
    // across the shared edge. At i = 0 the first normal reaches back to face(-1), at i = 15 the
    // second reaches on to face(16).
    const V3 n0 = normalize(face(i - 1) + face(i));
    const V3 n1 = normalize(face(i) + face(i + 1));
    put(head, tip, 1);
    // The zero entry only fills the tip's normal place; without it every later pair in the list
    // would be shifted by one.
    put(head, {0, 0, 0}, 0);
    put(head, ring16(head_r, head_base, i), 1);
    put(head, n0, 0);
    put(head, ring16(head_r, head_base, i + 1), 1);
    put(head, n1, 0);
  }
  // Head base disc, a fan about P_0 facing -z.
  const V3 hub{head_r, 0, head_base};
  for (int i = 0; i < 14; ++i) {
    const V3 q = ring16(head_r, head_base, i + 2), r = ring16(head_r, head_base, i + 1);
    // One flat normal for the whole triangle, so the rim stays a sharp edge: the side triangles
    // hold their own copies of these points with the averaged normals.
    const V3 n = normalize(cross(q - hub, r - hub));
    put(head, hub, 1);
    put(head, n, 0);
    put(head, q, 1);
    put(head, n, 0);
    put(head, r, 1);
    put(head, n, 0);
  }

  Vertex_List shaft;
  shaft.reserve(276);
  const float shaft_r = 0.03f, top_z = 0.105f, bottom_z = -0.345f;
  auto top = [&](int k) { return ring16(shaft_r, top_z, k); };
  auto bot = [&](int k) { return ring16(shaft_r, bottom_z, k); };
  for (int i = 0; i < 16; ++i) {
    // These are sums of position vectors, not cross products. The z part of g1 is +0.21 and that
    // of g0 and g2 is -0.24; once normalised they nearly cancel, which leaves a and b almost
    // purely radial at rim points i and i + 1. This needs the shaft's axis to pass through the
    // origin, and moving top_z or bottom_z changes the shading along with the shape.
    const V3 g1 = normalize(top(i) + top(i + 1));
    const V3 g0 = normalize(bot(i - 1) + top(i));
    const V3 g2 = normalize(bot(i + 2) + top(i + 1));
    const V3 a = normalize(g1 + g0), b = normalize(g1 + g2);
    // Two triangles for each side panel, wound counter-clockwise seen from outside. Points on the
    // same rim step share a normal at top and bottom, a for step i and b for step i + 1.
    put(shaft, top(i), 1), put(shaft, a, 0);
    put(shaft, bot(i), 1), put(shaft, a, 0);
    put(shaft, top(i + 1), 1), put(shaft, b, 0);
    put(shaft, top(i + 1), 1), put(shaft, b, 0);
    put(shaft, bot(i), 1), put(shaft, a, 0);
    put(shaft, bot(i + 1), 1), put(shaft, b, 0);
  }
  const V3 bottom_hub{shaft_r, 0, bottom_z};
  // The bottom cap is the same fan as the head's base, facing -z. The top needs no cap, since the
  // wider base disc of the head lies at the same height.
  for (int i = 0; i < 14; ++i) {
    const V3 q = bot(i + 2), r = bot(i + 1);
    const V3 n = normalize(cross(q - bottom_hub, r - bottom_hub));
    put(shaft, bottom_hub, 1), put(shaft, n, 0);
    put(shaft, q, 1), put(shaft, n, 0);
    put(shaft, r, 1), put(shaft, n, 0);
  }

  // The two parts are kept in separate lists up to here because one append gives a single tag to
  // all the vertices it packs.
  append_data(head, result, MANIP_ARROW_HEAD, mat4_identity());
  append_data(shaft, result, MANIP_ARROW_SHAFT, mat4_identity());
  return result;
}

// ---------------------------------------------------------------- corners

namespace {

// Matrices act on column vectors, so a translation sits in the last column.
struct D4 {
  double m[4][4];  // [row][column]
};

D4 d_identity() {
  D4 r{};
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1;
  return r;
}

// The product applies b first, then a.
D4 d_mul(const D4& a, const D4& b) {
  D4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

D4 d_translate(double x, double y, double z) {
  D4 r = d_identity();
  r.m[0][3] = x, r.m[1][3] = y, r.m[2][3] = z;
  return r;
}

D4 d_scale(double x, double y, double z) {
  D4 r = d_identity();
  r.m[0][0] = x, r.m[1][1] = y, r.m[2][2] = z;
  return r;
}

// Counter-clockwise for a positive angle, so the negative DIAGONAL turns +x towards (1, -1).
D4 d_rotate_z(double angle) {
  D4 r = d_identity();
  const double c = std::cos(angle), s = std::sin(angle);
  r.m[0][0] = c, r.m[0][1] = -s;
  r.m[1][0] = s, r.m[1][1] = c;
  return r;
}

// A bar is the cube [-1, 1]^3 shifted by `offset`, scaled by `half`, turned by `angle` about z and
// moved to `base`. The offset is counted in half sizes: an offset of 1 along the bar moves its
// range from [-1, 1] to [0, 2], which makes `base` the middle of one end and not the centre.
struct Bar {
  double base[3];
  double angle;
  double half[3];
  double offset[3];
};

// Bars 0 and 1 form the bracket meeting at (0.98, 0.98); 2 is the small
// corner's diagonal, 3 the large corner's, 0.24 sqrt 2 half long.
constexpr double DIAGONAL = -0.7853981633974483;
// For example, bar 0 covers x = 0.9709 -+ 0.0091, that is 0.9618 to 0.98, and y = 0.5 to 0.5 + 2 *
// 0.24 = 0.98. The long diagonal starts at (0.5, 0.9709) and ends near (0.98, 0.491).
const Bar BARS[4] = {
    {{0.9709, 0.5, 0}, 0, {0.0091, 0.24, 0.0091}, {0, 1, 0}},
    {{0.5, 0.9709, 0}, 0, {0.24, 0.0091, 0.0091}, {1, 0, 0}},
    {{0.62, 0.9709, 0}, DIAGONAL, {0.24, 0.0091, 0.0091}, {1, 0, 0}},
    {{0.5, 0.9709, 0}, DIAGONAL, {0.33941125496954283, 0.0091, 0.0091}, {1, 0, 0}},
};

D4 bar_matrix(const Bar& b) {
  // Read from right to left: the offset acts before the scale, and the scale before the turn, so
  // that `half` is measured along the bar's own axes.
  return d_mul(d_mul(d_mul(d_translate(b.base[0], b.base[1], b.base[2]), d_rotate_z(b.angle)),
                     d_scale(b.half[0], b.half[1], b.half[2])),
               d_translate(b.offset[0], b.offset[1], b.offset[2]));
}

// M (x, y, z, 1) in double precision, divided by its w, then narrowed.
Vertex d_apply(const D4& m, double x, double y, double z) {
  // The bar matrices are affine, so p[3] is 1 and the vertex comes out as a position with w = 1.
  double p[4];
  for (int i = 0; i < 4; ++i) p[i] = m.m[i][0] * x + m.m[i][1] * y + m.m[i][2] * z + m.m[i][3];
  return {float(p[0] / p[3]), float(p[1] / p[3]), float(p[2] / p[3]), float(p[3] / p[3])};
}

// The scales are positive and the rest is rotation and translation, so the triangles keep the
// winding they have in the cube.
void append_bar(Vertex_List& list, const D4& m) {
  for (const Vertex& v : cube_table()) list.push_back(d_apply(m, v.x, v.y, v.z));
}

}  // namespace

// Both corner handles lie about the z = 0 plane near (0.98, 0.98) and share the two bracket bars;
// just the diagonal differs. Each outline is three bars of 36 vertices, 108 in all. The move and
// scale gizmos use the result alike.
Corner_Meshes generate_corner_vertices() {
  Corner_Meshes c;
  D4 bars[4];
  for (int i = 0; i < 4; ++i) bars[i] = bar_matrix(BARS[i]);
  c.small_outline.reserve(108);
  c.large_outline.reserve(108);
  for (int i : {0, 1, 2}) append_bar(c.small_outline, bars[i]);
  for (int i : {0, 1, 3}) append_bar(c.large_outline, bars[i]);
  // The fill: the side bar's inner top end and the diagonal's inner edge, at
  // mid-depth, once in each winding so that it shows from both sides.
  const Vertex a = d_apply(bars[0], -1, +1, 0);
  // The edge at local y = -1 is the one facing the origin. Worked out, the small triangle has
  // corners near (0.962, 0.98), (0.614, 0.964) and (0.953, 0.625).
  const Vertex b = d_apply(bars[2], -1, -1, 0), cc = d_apply(bars[2], +1, -1, 0);
  const Vertex b2 = d_apply(bars[3], -1, -1, 0), c2 = d_apply(bars[3], +1, -1, 0);
  c.small_fill = Vertex_List{a, b, cc, cc, b, a};
  c.large_fill = Vertex_List{a, b2, c2, c2, b2, a};
  return c;
}

// ---------------------------------------------------------------- gizmos

namespace {

constexpr float QUARTER_TURN = 1.57079637f;  // the float nearest pi / 2

// One half times a right-handed rotation: the corner handle laid into the YZ,
// XZ and XY planes.
struct Plane_Placements {
  // Each placement is named after the plane the handle ends up in.
  Mat4 yz, xz, xy;
};
// The signs of the two turns keep the handles in the positive quadrants: (x, y, 0) goes to (0, y,
// x) / 2 in the YZ plane and to (x, 0, y) / 2 in the XZ plane. The corner at 0.98 thus ends at
// 0.49 along both axes.
Plane_Placements plane_placements() {
  const Mat4 half = mat4_scale({0.5f, 0.5f, 0.5f});
  return {mat4_mul(half, mat4_rotation_y(-QUARTER_TURN)), mat4_mul(half, mat4_rotation_x(QUARTER_TURN)), half};
}

}  // namespace

// Appends the points of its axis lines to the shared `line_points` and returns the triangles. The
// reserve is exact: 6 outlines of 108, 3 bars of 36, 6 heads of 90, 6 fills of 6 and 6 lines of
// one 6-vertex quad make 1368. Parts that change colour appear as overlapping copies told apart by
// their mask bits.
Packed_List generate_move_manip_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(1368);
  const Vertex_List head = generate_arrow_head_vertices();
  const Corner_Meshes corners = generate_corner_vertices();
  const Vertex_List cube = generate_cube_vertices();
  const Vertex_List quad = generate_plane_vertices();

  const Plane_Placements plane = plane_placements();
  const Mat4 lift = mat4_translation({0, 0, 1});
  // The lift acts first, putting the head's base at z = 1 and its tip at 1.24, and the turn then
  // swings it onto the axis. In the other order the head would be turned about its base and still
  // be moved along z.
  const Mat4 head_x = mat4_mul(mat4_rotation_y(QUARTER_TURN), lift);
  const Mat4 head_y = mat4_mul(mat4_rotation_x(-QUARTER_TURN), lift);
  const Mat4 head_z = lift;
  const Mat4 bar_x = axis_bar_transform({1, 0, 0});
  const Mat4 bar_y = axis_bar_transform({0, 1, 0});
  const Mat4 bar_z = axis_bar_transform({0, 0, 1});

  const uint32_t moving = MANIP_MASK_MOVING_X | MANIP_MASK_MOVING_Y | MANIP_MASK_MOVING_Z | MANIP_MASK_MOVING_C;
  const uint32_t pairs = MANIP_MASK_HOVER_XY | MANIP_MASK_HOVER_YZ | MANIP_MASK_HOVER_XZ;
  // A coloured arrow shows unless its own axis alone is hovered.
  const uint32_t arrow_x = MANIP_MASK_HOVER_NONE | MANIP_MASK_HOVER_Y | MANIP_MASK_HOVER_Z | pairs;
  // The centre bit is left out as well, so hovering the centre hands all three arrows over to
  // their white copies.
  const uint32_t arrow_y = MANIP_MASK_HOVER_NONE | MANIP_MASK_HOVER_X | MANIP_MASK_HOVER_Z | pairs;
  const uint32_t arrow_z = MANIP_MASK_HOVER_NONE | MANIP_MASK_HOVER_X | MANIP_MASK_HOVER_Y | pairs;

  // The mode follows the axis the plane is perpendicular to, but the hover bits are paired
  // differently: YZ carries XY, XZ carries YZ and XY carries XZ. Outline and fill of one handle
  // must use the same pairing, or they would switch on different hovers.
  append_data(corners.small_outline, mesh, MANIP_MODE_X | MANIP_MASK_HOVER_NXY, plane.yz);
  append_data(corners.small_outline, mesh, MANIP_MODE_Y | MANIP_MASK_HOVER_NYZ, plane.xz);
  append_data(corners.small_outline, mesh, MANIP_MODE_Z | MANIP_MASK_HOVER_NXZ, plane.xy);
  append_data(corners.large_outline, mesh, MANIP_MODE_W | MANIP_MASK_HOVER_XY, plane.yz);
  append_data(corners.large_outline, mesh, MANIP_MODE_W | MANIP_MASK_HOVER_YZ, plane.xz);
  append_data(corners.large_outline, mesh, MANIP_MODE_W | MANIP_MASK_HOVER_XZ, plane.xy);
  append_data(cube, mesh, MANIP_MODE_X | moving, bar_x);
  append_data(cube, mesh, MANIP_MODE_Y | moving, bar_y);
  append_data(cube, mesh, MANIP_MODE_Z | moving, bar_z);
  append_data(head, mesh, MANIP_MODE_X | arrow_x, head_x);
  append_data(head, mesh, MANIP_MODE_Y | arrow_y, head_y);
  append_data(head, mesh, MANIP_MODE_Z | arrow_z, head_z);
  // White copies of the heads at the same places. Their hover bits are those missing from the
  // coloured masks, so a given state of these bits selects one copy or the other.
  append_data(head, mesh, MANIP_MODE_W | MANIP_MASK_HOVER_X | MANIP_MASK_HOVER_CENTRE, head_x);
  append_data(head, mesh, MANIP_MODE_W | MANIP_MASK_HOVER_Y | MANIP_MASK_HOVER_CENTRE, head_y);
  append_data(head, mesh, MANIP_MODE_W | MANIP_MASK_HOVER_Z | MANIP_MASK_HOVER_CENTRE, head_z);
  // The translucent fills come after the outlines, bars and heads in the mesh. Unlike the large
  // outline, the large fill keeps the mode of its axis.
  append_data(corners.small_fill, mesh, MANIP_MODE_X | MANIP_MASK_HOVER_NXY | MANIP_MASK_ALPHA, plane.yz);
  append_data(corners.small_fill, mesh, MANIP_MODE_Y | MANIP_MASK_HOVER_NYZ | MANIP_MASK_ALPHA, plane.xz);
  append_data(corners.small_fill, mesh, MANIP_MODE_Z | MANIP_MASK_HOVER_NXZ | MANIP_MASK_ALPHA, plane.xy);
  append_data(corners.large_fill, mesh, MANIP_MODE_X | MANIP_MASK_HOVER_XY | MANIP_MASK_ALPHA, plane.yz);
  append_data(corners.large_fill, mesh, MANIP_MODE_Y | MANIP_MASK_HOVER_YZ | MANIP_MASK_ALPHA, plane.xz);
  append_data(corners.large_fill, mesh, MANIP_MODE_Z | MANIP_MASK_HOVER_XZ | MANIP_MASK_ALPHA, plane.xy);

  // The axis lines take their colour from their points, so the white copies
  // keep their axis's mode bits.
  const uint32_t white = MANIP_MASK_LINE | MANIP_MASK_HOVER_CENTRE;
  const Vec3f o{0, 0, 0};
  // Each line ends at 1, where the base of the lifted arrow head sits. The coloured and white
  // copies use the same masks as the heads, so that line and head change together.
  emit_polyline(mesh, line_points, quad, {o, {1, 0, 0}}, MANIP_MODE_X | MANIP_MASK_LINE | arrow_x, COL_RED);
  emit_polyline(mesh, line_points, quad, {o, {1, 0, 0}}, MANIP_MODE_X | MANIP_MASK_HOVER_X | white, COL_WHITE);
  emit_polyline(mesh, line_points, quad, {o, {0, 1, 0}}, MANIP_MODE_Y | MANIP_MASK_LINE | arrow_y, COL_GREEN);
  emit_polyline(mesh, line_points, quad, {o, {0, 1, 0}}, MANIP_MODE_Y | MANIP_MASK_HOVER_Y | white, COL_WHITE);
  emit_polyline(mesh, line_points, quad, {o, {0, 0, 1}}, MANIP_MODE_Z | MANIP_MASK_LINE | arrow_z, COL_BLUE);
  emit_polyline(mesh, line_points, quad, {o, {0, 0, 1}}, MANIP_MODE_Z | MANIP_MASK_HOVER_Z | white, COL_WHITE);
  return mesh;
}

// A tube of radius 0.06 from z = 0 down to z = -1, positions only. It is closed at z = -1 and open
// at z = 0: 96 side vertices and 42 for the cap, 138 in all.
Vertex_List generate_arrow_light_shaft_vertices() {
  Vertex_List list;
  list.reserve(138);
  const float r = 0.06f;
  auto rim = [&](int t) {
    const float a = float(t) * TWO_PI_F / 16.0f;
    float s = 0, c = 0;
    sincosf(a, &s, &c);
    return V3{r * c, r * s, 0};
  };
  for (int t = 0; t < 16; ++t) {
    const V3 p = rim(t), q = rim(t + 1);
    list.push_back({p.x, p.y, 0, 1});
    list.push_back({p.x, p.y, -1, 1});
    list.push_back({q.x, q.y, 0, 1});
    list.push_back({q.x, q.y, 0, 1});
    list.push_back({p.x, p.y, -1, 1});
    list.push_back({q.x, q.y, -1, 1});
  }
  for (int k = 0; k < 14; ++k) {
    const V3 p2 = rim(k + 2), p1 = rim(k + 1);
    list.push_back({r, 0, -1, 1});
    list.push_back({p2.x, p2.y, -1, 1});
    list.push_back({p1.x, p1.y, -1, 1});
  }
  return list;
}

// The seven rings make up most of the mesh: 100 points give 99 segments of 6 vertices, 594 a ring
// and 4158 together. Two shafts, three quads and a cube add 330, which gives the 4488 reserved.
Packed_List generate_rotate_manip_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(4488);
  const Vertex_List cube = generate_cube_vertices();
  const Vertex_List shaft = generate_arrow_light_shaft_vertices();
  const Vertex_List quad = generate_plane_vertices();
  const Vertex_List quad_flipped = generate_plane_flipped_vertices();
  const Mat4 identity = mat4_identity();
  const Mat4 lift = mat4_translation({0, 0, 1});

  const uint32_t dragged = MANIP_ROTATE_MASK_X | MANIP_ROTATE_MASK_Y | MANIP_ROTATE_MASK_Z;
  const uint32_t hover_all = MANIP_ROTATE_MASK_HOVER_NONE | MANIP_ROTATE_MASK_HOVER_X | MANIP_ROTATE_MASK_HOVER_Y |
                             MANIP_ROTATE_MASK_HOVER_Z | MANIP_ROTATE_MASK_HOVER_NX | MANIP_ROTATE_MASK_HOVER_NY |
                             MANIP_ROTATE_MASK_HOVER_NZ;
  // Both shafts have identical vertices; only the start and end bits tell them apart, so neither
  // bit can be dropped.
  append_data(shaft, mesh, MANIP_MODE_X | dragged | MANIP_ROTATE_MASK_AXIS | MANIP_ROTATE_MASK_ARROW_START, identity);
  append_data(shaft, mesh, MANIP_MODE_X | dragged | MANIP_ROTATE_MASK_AXIS | MANIP_ROTATE_MASK_ARROW_END, identity);
  append_data(quad, mesh, MANIP_MODE_X | dragged | MANIP_ROTATE_MASK_AXIS | MANIP_ROTATE_MASK_AXIS_LINE, identity);
  // The lift brings the quad from z = -1 to z = 0. It is added in both windings so that the plane
  // shows from either side.
  append_data(quad, mesh, MANIP_MODE_X | dragged | MANIP_ROTATE_MASK_PLANE | MANIP_ROTATE_MASK_AXIS, lift);
  append_data(quad_flipped, mesh, MANIP_MODE_X | dragged | MANIP_ROTATE_MASK_PLANE | MANIP_ROTATE_MASK_AXIS, lift);
  append_data(cube, mesh, MANIP_MODE_X | hover_all | MANIP_ROTATE_SPHERE, identity);

  enum Plane { XY, XZ, YZ };
  // Adds one coloured ring in the given plane; the points go to `line_points`, the quads to
  // `mesh`.
  auto ring = [&](Plane plane, uint32_t flags, const float(&color)[4]) {
    emit_polyline_fn(
        mesh, line_points, quad, 100,
        [plane](int k) {
          float s = 0, c = 0;
          sincosf(ring_angle(k), &s, &c);
          return plane == XY ? Vec3f{c, s, 0} : plane == XZ ? Vec3f{c, 0, s} : Vec3f{0, c, s};
        },
        flags, color);
  };
  // Each plane's coloured ring and white ring split the four hover bits: the
  // white one carries the axis its plane turns about.
  const float dark[4] = {0, 0, 0, 0.4f};
  const uint32_t line = MANIP_ROTATE_MASK_LINE;
  // This ring carries all the hover bits and so needs no white copy.
  ring(XY, MANIP_MODE_X | hover_all | line | MANIP_ROTATE_LOOK_AT_CIRCLE, dark);
  // The mode does not name the axis of the turn: the XY ring has mode X and the YZ ring mode Z.
  // The axis is given by the separate mask bit, Z here, which the white copy does not carry.
  ring(XY,
       MANIP_MODE_X | MANIP_ROTATE_MASK_HOVER_NONE | MANIP_ROTATE_MASK_HOVER_X | MANIP_ROTATE_MASK_HOVER_Y |
           MANIP_ROTATE_MASK_Z | line,
       COL_BLUE);
  ring(XY, MANIP_MODE_X | MANIP_ROTATE_MASK_HOVER_Z | line, COL_WHITE);
  ring(XZ,
       MANIP_MODE_Y | MANIP_ROTATE_MASK_HOVER_NONE | MANIP_ROTATE_MASK_HOVER_X | MANIP_ROTATE_MASK_HOVER_Z |
           MANIP_ROTATE_MASK_Y | line | MANIP_ROTATE_DISABLE_ON_DIR,
       COL_GREEN);
  ring(XZ, MANIP_MODE_Y | MANIP_ROTATE_MASK_HOVER_Y | line | MANIP_ROTATE_DISABLE_ON_DIR, COL_WHITE);
  // The coloured and white copies of a ring must agree on the extra direction bit, as on the XZ
  // pair above, so that both are treated alike.
  ring(YZ,
       MANIP_MODE_Z | MANIP_ROTATE_MASK_HOVER_NONE | MANIP_ROTATE_MASK_HOVER_Y | MANIP_ROTATE_MASK_HOVER_Z |
           MANIP_ROTATE_MASK_X | line | MANIP_ROTATE_SPECIAL_DIR,
       COL_RED);
  ring(YZ, MANIP_MODE_Z | MANIP_ROTATE_MASK_HOVER_X | line | MANIP_ROTATE_SPECIAL_DIR, COL_WHITE);
  return mesh;
}

// The layout follows the move gizmo, with boxes in place of arrow heads. Ten cubes, three quads,
// six outlines, six fills and six lines give 360 + 18 + 648 + 36 + 36 = 1098 vertices.
Packed_List generate_scale_manip_vertices(Packed_List& line_points) {
  Packed_List mesh;
  mesh.reserve(1098);
  const Vertex_List cube = generate_cube_vertices();
  const Corner_Meshes corners = generate_corner_vertices();
  const Vertex_List quad = generate_plane_vertices();
  const Mat4 box[3] = {axis_box_transform({1, 0, 0}), axis_box_transform({0, 1, 0}), axis_box_transform({0, 0, 1})};
  const Mat4 bar[3] = {axis_bar_transform({1, 0, 0}), axis_bar_transform({0, 1, 0}), axis_bar_transform({0, 0, 1})};
  const Plane_Placements plane = plane_placements();
  const Mat4 identity = mat4_identity();

  const uint32_t pairs = MANIP_SCALE_MASK_HOVER_XY | MANIP_SCALE_MASK_HOVER_YZ | MANIP_SCALE_MASK_HOVER_XZ;
  // An end box in its colour shows unless its own axis alone is hovered.
  const uint32_t end_x = MANIP_SCALE_MASK_HOVER_NONE | MANIP_SCALE_MASK_HOVER_Y | MANIP_SCALE_MASK_HOVER_Z | pairs;
  const uint32_t end_y = MANIP_SCALE_MASK_HOVER_NONE | MANIP_SCALE_MASK_HOVER_X | MANIP_SCALE_MASK_HOVER_Z | pairs;
  const uint32_t end_z = MANIP_SCALE_MASK_HOVER_NONE | MANIP_SCALE_MASK_HOVER_X | MANIP_SCALE_MASK_HOVER_Y | pairs;
  const uint32_t moving = MANIP_SCALE_MASK_MOVING_X | MANIP_SCALE_MASK_MOVING_Y | MANIP_SCALE_MASK_MOVING_Z |
                          MANIP_SCALE_MASK_MOVING_C | MANIP_SCALE_MASK_GIZMO;
  // The centre box carries every hover bit, the N ones included, so a single copy serves all hover
  // states.
  const uint32_t any_hover = MANIP_SCALE_MASK_HOVER_NONE | MANIP_SCALE_MASK_HOVER_X | MANIP_SCALE_MASK_HOVER_Y |
                             MANIP_SCALE_MASK_HOVER_Z | pairs | MANIP_SCALE_MASK_HOVER_NXY |
                             MANIP_SCALE_MASK_HOVER_NYZ | MANIP_SCALE_MASK_HOVER_NXZ;
  const uint32_t corner = MANIP_SCALE_MASK_ALPHA_CORNER;

  append_data(cube, mesh, MANIP_MODE_X | end_x, box[0]);
  append_data(cube, mesh, MANIP_MODE_Y | end_y, box[1]);
  append_data(cube, mesh, MANIP_MODE_Z | end_z, box[2]);
  // White copies in the same places as the coloured boxes, each with the one hover bit its
  // coloured twin lacks.
  append_data(cube, mesh, MANIP_MODE_W | MANIP_SCALE_MASK_HOVER_X | MANIP_SCALE_MASK_HIGHLIGHT, box[0]);
  append_data(cube, mesh, MANIP_MODE_W | MANIP_SCALE_MASK_HOVER_Y | MANIP_SCALE_MASK_HIGHLIGHT, box[1]);
  append_data(cube, mesh, MANIP_MODE_W | MANIP_SCALE_MASK_HOVER_Z | MANIP_SCALE_MASK_HIGHLIGHT, box[2]);
  append_data(cube, mesh, MANIP_MODE_X | moving, bar[0]);
  append_data(cube, mesh, MANIP_MODE_Y | moving, bar[1]);
  append_data(cube, mesh, MANIP_MODE_Z | moving, bar[2]);
  append_data(cube, mesh, MANIP_MODE_W | any_hover | MANIP_SCALE_MASK_CENTER_BOX, mat4_scale({0.13f, 0.13f, 0.13f}));
  // The three quads below share the same vertices, so the axis is known from the mode and moving
  // bits alone. Each also carries the C bit, common to all three.
  const uint32_t axis_line = MANIP_SCALE_MASK_MOVING_C | MANIP_SCALE_MASK_ALPHA_AXIS_LINE;
  append_data(quad, mesh, MANIP_MODE_X | MANIP_SCALE_MASK_MOVING_X | axis_line, identity);
  append_data(quad, mesh, MANIP_MODE_Y | MANIP_SCALE_MASK_MOVING_Y | axis_line, identity);
  append_data(quad, mesh, MANIP_MODE_Z | MANIP_SCALE_MASK_MOVING_Z | axis_line, identity);
  // The YZ copies carry the XY hover bits, the XZ copies the YZ bits and the
  // XY copies the XZ bits.
  append_data(corners.small_outline, mesh, MANIP_MODE_X | MANIP_SCALE_MASK_HOVER_NXY, plane.yz);
  append_data(corners.small_outline, mesh, MANIP_MODE_Y | MANIP_SCALE_MASK_HOVER_NYZ, plane.xz);
  append_data(corners.small_outline, mesh, MANIP_MODE_Z | MANIP_SCALE_MASK_HOVER_NXZ, plane.xy);
  append_data(corners.large_outline, mesh, MANIP_MODE_W | MANIP_SCALE_MASK_HOVER_XY, plane.yz);
  append_data(corners.large_outline, mesh, MANIP_MODE_W | MANIP_SCALE_MASK_HOVER_YZ, plane.xz);
  append_data(corners.large_outline, mesh, MANIP_MODE_W | MANIP_SCALE_MASK_HOVER_XZ, plane.xy);
  // The fills repeat the hover bits of their outlines; if one is changed, the other must follow.
  append_data(corners.small_fill, mesh, MANIP_MODE_X | corner | MANIP_SCALE_MASK_HOVER_NXY, plane.yz);
  append_data(corners.small_fill, mesh, MANIP_MODE_Y | corner | MANIP_SCALE_MASK_HOVER_NYZ, plane.xz);
  append_data(corners.small_fill, mesh, MANIP_MODE_Z | corner | MANIP_SCALE_MASK_HOVER_NXZ, plane.xy);
  append_data(corners.large_fill, mesh, MANIP_MODE_X | corner | MANIP_SCALE_MASK_HOVER_XY, plane.yz);
  append_data(corners.large_fill, mesh, MANIP_MODE_Y | corner | MANIP_SCALE_MASK_HOVER_YZ, plane.xz);
  append_data(corners.large_fill, mesh, MANIP_MODE_Z | corner | MANIP_SCALE_MASK_HOVER_XZ, plane.xy);

  const uint32_t line = MANIP_SCALE_MASK_LINE;
  const uint32_t white = line | MANIP_SCALE_MASK_HIGHLIGHT;
  const Vec3f o{0, 0, 0};
  // The lines reuse the masks of the end boxes, so a line turns white together with its box.
  emit_polyline(mesh, line_points, quad, {o, {1, 0, 0}}, MANIP_MODE_X | end_x | line, COL_RED);
  emit_polyline(mesh, line_points, quad, {o, {1, 0, 0}}, MANIP_MODE_X | MANIP_SCALE_MASK_HOVER_X | white, COL_WHITE);
  emit_polyline(mesh, line_points, quad, {o, {0, 1, 0}}, MANIP_MODE_Y | end_y | line, COL_GREEN);
  emit_polyline(mesh, line_points, quad, {o, {0, 1, 0}}, MANIP_MODE_Y | MANIP_SCALE_MASK_HOVER_Y | white, COL_WHITE);
  emit_polyline(mesh, line_points, quad, {o, {0, 0, 1}}, MANIP_MODE_Z | end_z | line, COL_BLUE);
  emit_polyline(mesh, line_points, quad, {o, {0, 0, 1}}, MANIP_MODE_Z | MANIP_SCALE_MASK_HOVER_Z | white, COL_WHITE);
  return mesh;
}

}  // namespace overlay
