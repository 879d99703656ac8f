// The move, rotate and scale gizmo meshes as the full build places them.
#include <gtest/gtest.h>

#include <cmath>

#include "flamelux2/overlay/primitive_meshes.h"
#include "overlay_flags.glinc"
#include "overlay_test_support.h"

namespace {

using namespace overlay;
using namespace overlay_test;

// A stretch of consecutive vertices, counted in vertices and not triangles, that share one flag
// word.
struct Run {
  size_t first, count;
  uint32_t word;
};

// Every vertex of each run carries the run's word; the runs cover the slot.
void expect_runs(std::span<const Packed_Vertex> slot, std::initializer_list<Run> runs) {
  size_t next = 0;
  for (const Run& r : runs) {
    // Each run has to start where the previous one ended, which catches gaps and overlaps alike.
    EXPECT_EQ(r.first, next) << "runs leave a gap before " << r.first;
    // The second bound keeps a run that is too long from reading past the slot; the final size
    // check then reports it.
    for (size_t i = r.first; i < r.first + r.count && i < slot.size(); ++i)
      ASSERT_EQ(slot[i].word, r.word) << "vertex " << i << " of the run from " << r.first;
    next = r.first + r.count;
  }
  EXPECT_EQ(next, slot.size());
}

// A line is drawn as two triangles whose x and y are the template's corners. z is not compared
// with the template; instead point_index has to yield the index of the segment's first point.
void expect_template_quad(std::span<const Packed_Vertex> six, uint32_t index, uint32_t word) {
  const std::span<const Vertex, 6> quad = plane_table();
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(six[i].x, quad[i].x);
    EXPECT_EQ(six[i].y, quad[i].y);
    EXPECT_EQ(point_index(six[i]), index);
    EXPECT_EQ(six[i].word, word);
  }
}

const std::vector<int> RED{255, 45, 70, 255}, GREEN{28, 170, 2, 255}, BLUE{0, 137, 255, 255}, WHITE{255, 255, 255, 255};

TEST(Move_Gizmo, WordsCoverTheMeshInOrder) {
  const auto m = slot_vertices(Vertex_Shape::Move);
  ASSERT_EQ(m.size(), 1368u);
  // The two low bits are the mode and the rest are flags. 0x1f4 is mode X with the hover bits for
  // none, Y, Z, XY, YZ and XZ, but not X (0x8); the run at 1026 carries that bit, as 0x20000b is
  // HOVER_CENTRE, HOVER_X and mode W.
  expect_runs(
      m, {{0, 108, 0x200},     {108, 108, 0x401},   {216, 108, 0x802},    {324, 108, 0x43},     {432, 108, 0x83},
          {540, 108, 0x103},   {648, 36, 0x3c000},  {684, 36, 0x3c001},   {720, 36, 0x3c002},   {756, 90, 0x1f4},
          {846, 90, 0x1ed},    {936, 90, 0x1de},    {1026, 90, 0x20000b}, {1116, 90, 0x200013}, {1206, 90, 0x200023},
          {1296, 6, 0x2200},   {1302, 6, 0x2401},   {1308, 6, 0x2802},    {1314, 6, 0x2040},    {1320, 6, 0x2081},
          {1326, 6, 0x2102},   {1332, 6, 0x1001f4}, {1338, 6, 0x300008},  {1344, 6, 0x1001ed},  {1350, 6, 0x300011},
          {1356, 6, 0x1001de}, {1362, 6, 0x300022}});
  // These three flags must stay clear throughout the mesh.
  for (const Packed_Vertex& v : m)
    EXPECT_EQ(v.word & (MANIP_MASK_HOVER_FOREGROUND | MANIP_MASK_ALPHA_AXIS | MANIP_MASK_MOVING_LINE), 0u);
}

TEST(Move_Gizmo, HeadsBarsAndLinesSitWhereTheDesignPutsThem) {
  const auto m = slot_vertices(Vertex_Shape::Move);
  // The head is 0.24 high and its base sits at x = 1, which puts the tip at 1.24.
  EXPECT_XYZ_NEAR(m[756], 1.24f, 0, 0, 1e-6);  // the red head's tip
  EXPECT_NEAR(m[757].x, 1.0f, 1e-6);
  EXPECT_NEAR(std::hypot(m[757].y, m[757].z), 0.072f, 1e-6);
  for (size_t i = 648; i < 684; ++i) {
    EXPECT_GE(m[i].x, 0);
    EXPECT_LE(m[i].x, 0.66f);
    EXPECT_LE(std::abs(m[i].y), 0.006f);
    EXPECT_LE(std::abs(m[i].z), 0.006f);
  }
  // This is the first outline point of the corner mesh at half size: 0.98 / 2 = 0.49, 0.9618 / 2 =
  // 0.4809 and 0.0091 / 2 = 0.00455, with the thickness turned onto x.
  EXPECT_XYZ_NEAR(m[0], 0.00455f, 0.49f, 0.4809f, 1e-6);  // small bracket in the YZ plane
  // Each line has two points and six vertices: row 3 covers vertices 1350 to 1355 and refers to
  // point 6. The expected word comes from the mesh itself, so this checks only that the six agree.
  for (size_t row = 0; row < 6; ++row)
    expect_template_quad(m.subspan(1332 + 6 * row, 6), uint32_t(2 * row), m[1332 + 6 * row].word);
  const auto& points = built().line_points;
  const std::vector<int> colors[] = {RED, WHITE, GREEN, WHITE, BLUE, WHITE};
  const Vec3f ends[] = {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}};
  for (size_t row = 0; row < 6; ++row) {
    // The point's own word is used on both sides, so this tests coordinates alone; the colour is
    // tested below.
    EXPECT_EQ(points[2 * row], (Packed_Vertex{0, 0, 0, points[2 * row].word}));
    EXPECT_EQ(points[2 * row + 1], (Packed_Vertex{ends[row].x, ends[row].y, ends[row].z, points[2 * row].word}));
    EXPECT_EQ(color_bytes(points[2 * row].word), colors[row]) << row;
    EXPECT_EQ(points[2 * row + 1].word, points[2 * row].word);
  }
}

TEST(Rotate_Gizmo, ShaftsSquaresAndSphereComeFirst) {
  const auto r = slot_vertices(Vertex_Shape::Rotate);
  ASSERT_EQ(r.size(), 4488u);
  // 0xDC00 combines ARROW_START, AXIS and the X, Y and Z bits; the second shaft, from 138, has
  // ARROW_END in place of ARROW_START.
  EXPECT_EQ(r[0], (Packed_Vertex{0.06f, 0, 0, 0xDC00}));
  EXPECT_EQ(r[138], (Packed_Vertex{0.06f, 0, 0, 0x15C00}));
  for (size_t i = 96; i < 138; ++i) {
    EXPECT_EQ(r[i].z, -1) << i;
    // Each shaft has 96 side vertices and then a 42-vertex disc; every third disc vertex is the
    // hub of its fan.
    if ((i - 96) % 3 == 0) {
      EXPECT_EQ(r[i], (Packed_Vertex{0.06f, 0, -1, 0xDC00})) << i;
    }
  }
  for (size_t i = 276; i < 282; ++i)
    EXPECT_EQ(r[i], (Packed_Vertex{plane_table()[i - 276].x, plane_table()[i - 276].y, -1, 0x25C00}));
  for (size_t i = 282; i < 294; ++i) {
    EXPECT_EQ(r[i].z, 0) << i;
    EXPECT_EQ(r[i].word, 0x7C00u);
  }
  // The two squares at z = 0 are wound opposite ways.
  auto normal_z = [&](size_t t) {
    // The z part of the cross product of two triangle edges: positive means counter-clockwise when
    // seen from +z.
    return (r[t + 1].x - r[t].x) * (r[t + 2].y - r[t].y) - (r[t + 1].y - r[t].y) * (r[t + 2].x - r[t].x);
  };
  EXPECT_LT(normal_z(282), 0);
  EXPECT_GT(normal_z(288), 0);
  for (size_t i = 294; i < 330; ++i) {
    const Vertex& c = cube_table()[i - 294];
    // 1049084 is MANIP_ROTATE_SPHERE (1048576) plus 508, the seven hover bits from 4 to 256.
    EXPECT_EQ(r[i], (Packed_Vertex{c.x, c.y, c.z, 1049084})) << i;
  }
}

TEST(Rotate_Gizmo, SevenClosedRingsOfAHundredPoints) {
  const auto r = slot_vertices(Vertex_Shape::Rotate);
  const auto& points = built().line_points;
  // The words mix mode and flags: 2359313 is DISABLE_ON_DIR (2097152), LINE (262144), HOVER_Y (16)
  // and mode Y (1).
  const struct {
    uint32_t word;
    std::vector<int> color;
    int a, b;  // the coordinates holding cos and sin
  } rings[] = {
      {786940, {0, 0, 0, 102}, 0, 1}, {266268, BLUE, 0, 1}, {262176, WHITE, 0, 1},  {2361389, GREEN, 0, 2},
      {2359313, WHITE, 0, 2},         {4457526, RED, 1, 2}, {4456458, WHITE, 1, 2},
  };
  for (size_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    // The move gizmo's six lines use points 0 to 11, so ring k starts at 12 + 100k. Its 100 points
    // make 99 segments of six vertices, hence 594; ring 2 has points from 212 and vertices from
    // 1518.
    const uint32_t start = uint32_t(12 + 100 * k);
    const size_t first = 330 + 594 * k;
    EXPECT_EQ(r[first].x, -1);
    EXPECT_EQ(r[first].y, 1);
    for (size_t i = 0; i < 594; ++i) {
      ASSERT_EQ(point_index(r[first + i]), start + i / 6);
      ASSERT_EQ(r[first + i].word, rings[k].word);
    }
    auto coord = [](const Packed_Vertex& p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; };
    const Packed_Vertex &p0 = points[start], &p1 = points[start + 1], &p99 = points[start + 99];
    // The step is a full turn divided by 99, not 100, so the last point falls back on the first,
    // up to rounding.
    EXPECT_FLOAT_EQ(coord(p1, rings[k].a), 0.99798667f);
    EXPECT_FLOAT_EQ(coord(p1, rings[k].b), 0.06342392f);
    // The indices 0, 1 and 2 add up to 3, so this picks the remaining axis: for a = 0 and b = 2 it
    // is 1, the y coordinate.
    EXPECT_EQ(coord(p1, 3 - rings[k].a - rings[k].b), 0);
    EXPECT_XYZ_NEAR(p99, p0.x, p0.y, p0.z, 2e-7);
    EXPECT_EQ(color_bytes(p0.word), rings[k].color);
  }
}

TEST(Scale_Gizmo, WordsCoverTheMeshInOrder) {
  const auto s = slot_vertices(Vertex_Shape::Scale);
  ASSERT_EQ(s.size(), 1098u);
  // 0x38034 is mode X with the hover bits for none, Y, Z and the three planes, leaving out X
  // (0x8). 0x2780 is GIZMO with the moving bits for X, Y, Z and C.
  expect_runs(
      s, {{0, 36, 0x38034},     {36, 36, 0x3802d},   {72, 36, 0x3801e},   {108, 36, 0x80000b}, {144, 36, 0x800013},
          {180, 36, 0x800023},  {216, 36, 0x2780},   {252, 36, 0x2781},   {288, 36, 0x2782},   {324, 36, 0x11f803f},
          {360, 6, 0x200480},   {366, 6, 0x200501},  {372, 6, 0x200602},  {378, 108, 0x40000}, {486, 108, 0x80001},
          {594, 108, 0x100002}, {702, 108, 0x8003},  {810, 108, 0x10003}, {918, 108, 0x20003}, {1026, 6, 0x44000},
          {1032, 6, 0x84001},   {1038, 6, 0x104002}, {1044, 6, 0xc000},   {1050, 6, 0x14001},  {1056, 6, 0x24002},
          {1062, 6, 0x438034},  {1068, 6, 0xc00008}, {1074, 6, 0x43802d}, {1080, 6, 0xc00011}, {1086, 6, 0x43801e},
          {1092, 6, 0xc00022}});
  for (size_t i = 0; i < s.size(); ++i) {
    // The line flag has to be set from vertex 1062 on and clear before it, so the 36 line vertices
    // close the mesh.
    EXPECT_EQ((s[i].word & MANIP_SCALE_MASK_LINE) != 0, i >= 1062) << i;
    EXPECT_EQ(s[i].word & (MANIP_SCALE_MASK_HOVER_FOREGROUND | MANIP_SCALE_MASK_ALPHA_AXIS | MANIP_SCALE_MASK_ALPHA),
              0u);
  }
}

TEST(Scale_Gizmo, BoxesBarsAndLinesSitWhereTheDesignPutsThem) {
  const auto s = slot_vertices(Vertex_Shape::Scale);
  EXPECT_XYZ_NEAR(s[0], 0.93f, 0.07f, -0.07f, 1e-7);
  EXPECT_XYZ_NEAR(s[216], 0, 0.006f, -0.006f, 1e-7);
  EXPECT_XYZ_NEAR(s[217], 0.66f, -0.006f, -0.006f, 1e-7);
  EXPECT_XYZ_NEAR(s[324], -0.13f, 0.13f, -0.13f, 1e-7);
  EXPECT_EQ(s[360], (Packed_Vertex{-1, 1, -1, 0x200480}));
  // The same point as the first vertex of the move gizmo's bracket.
  EXPECT_XYZ_NEAR(s[378], 0.00455f, 0.49f, 0.4809f, 1e-6);
  const auto& points = built().line_points;
  const std::vector<int> colors[] = {RED, WHITE, GREEN, WHITE, BLUE, WHITE};
  const Vec3f ends[] = {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}};
  for (size_t k = 0; k < 6; ++k) {
    // The scale lines follow the 12 move points and 700 ring points, so k = 5 uses points 722 and
    // 723.
    const size_t p = 712 + 2 * k;
    EXPECT_EQ(points[p], (Packed_Vertex{0, 0, 0, points[p].word}));
    EXPECT_EQ(points[p + 1], (Packed_Vertex{ends[k].x, ends[k].y, ends[k].z, points[p].word}));
    EXPECT_EQ(color_bytes(points[p].word), colors[k]) << k;
    expect_template_quad(s.subspan(1062 + 6 * k, 6), uint32_t(p), s[1062 + 6 * k].word);
  }
}

}  // namespace
