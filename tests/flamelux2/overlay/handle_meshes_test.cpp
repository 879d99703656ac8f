// The light, force and vector-field handles, the bounding box and the shape
// outlines as the full build places them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "flamelux2/overlay/primitive_meshes.h"
#include "overlay_flags.glinc"
#include "overlay_test_support.h"

namespace {

using namespace overlay;
using namespace overlay_test;

// Compares the placed handle geometry with literal vertex counts, words, point indices and
// positions. A slot's vertices come from slot_vertices; their words are matched against runs built
// with repeat and operator+, and their line quads against index lists built with range. The same
// indices then select entries of built().line_points, where positions and colours are checked. The
// handles share that one point array back to back: lights at 724 to 1649, forces to 2885, the
// vector force to 2920, the box to 2992 and the shape outline to 3835. A point added or removed
// early therefore shifts the numbers expected after it.
const std::vector<int> YELLOW{255, 211, 112, 255}, GREY{120, 120, 120, 255}, FORCE{115, 192, 254, 255};

// Every line quad of the slot, in order: the point index of each six-vertex
// group, checked to be one index per group.
std::vector<uint32_t> quad_indices(std::span<const Packed_Vertex> vertices) {
  std::vector<uint32_t> out;
  EXPECT_EQ(vertices.size() % 6, 0u);
  // The bound leaves out an incomplete last group, so a slot whose size fails the check above is
  // still read within its span.
  for (size_t g = 0; g + 6 <= vertices.size(); g += 6) {
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(point_index(vertices[g + i]), point_index(vertices[g])) << g;
    out.push_back(point_index(vertices[g]));
  }
  return out;
}

std::vector<uint32_t> words(std::span<const Packed_Vertex> vertices) {
  std::vector<uint32_t> out;
  for (const Packed_Vertex& v : vertices) out.push_back(v.word);
  return out;
}

// `count` copies of `word`.
std::vector<uint32_t> repeat(uint32_t word, size_t count) { return std::vector<uint32_t>(count, word); }
// Takes the left operand by value and appends to it, so a chain of + keeps the runs in slot order
// and leaves named operands unchanged.
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both ends are included: range(724, 822) gives 99 indices, the quads of a 100-point ring. A first
// above last gives an empty list.
std::vector<uint32_t> range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

TEST(Light_Handles, SlotsWordsAndPointRanges) {
  const auto point = slot_vertices(Vertex_Shape::Point_Light);
  ASSERT_EQ(point.size(), 2394u);
  // A 100-point ring makes 99 quads of six vertices, 594 in all. The runs are thus three rings
  // (1782), one ring, one single line and two single lines, which add up to 2394.
  EXPECT_EQ(words(point), repeat(4, 1782) + repeat(12, 594) + repeat(20, 6) + repeat(36, 12));
  // Rings and polylines never join: each ring skips its last point.
  const std::vector<uint32_t> idx = quad_indices(point);
  // The outer parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(idx, (range(724, 822) + range(824, 922) + range(924, 1022) + range(1024, 1122) +
                  std::vector<uint32_t>{1124, 1126, 1128}));

  const auto dir = slot_vertices(Vertex_Shape::Dir_Light);
  ASSERT_EQ(dir.size(), 624u);
  EXPECT_EQ(words(dir), repeat(4, 594 + 24) + repeat(12, 6));
  // Point 1229 only ends the ring's last segment and starts no quad. The four rays follow as
  // separate pairs, and the pair at 1238 is the quad with word 12.
  EXPECT_EQ(quad_indices(dir), (range(1130, 1228) + std::vector<uint32_t>{1230, 1232, 1234, 1236, 1238}));

  const auto ambient = slot_vertices(Vertex_Shape::Ambient_Light);
  // Stops the test on a wrong size, since the cube loop and subspan(36) below need at least 36
  // vertices.
  ASSERT_EQ(ambient.size(), 1818u);
  EXPECT_EQ(words(ambient), repeat(MANIP_AMBIENT_LIGHT_SPHERE, 36) + repeat(0, 1782));
  for (size_t i = 0; i < 36; ++i)
    EXPECT_XYZ_NEAR(ambient[i], cube_table()[i].x, cube_table()[i].y, cube_table()[i].z, 0);
  // The first 36 vertices are the cube, not line quads, so they are cut off before the indices are
  // read.
  EXPECT_EQ(quad_indices(ambient.subspan(36)), range(1240, 1338) + range(1340, 1438) + range(1440, 1538));

  const auto spot = slot_vertices(Vertex_Shape::Spot_Light);
  ASSERT_EQ(spot.size(), 624u);
  EXPECT_EQ(words(spot), repeat(4, 594 + 24) + repeat(12, 6));
  EXPECT_EQ(quad_indices(spot), (range(1540, 1638) + std::vector<uint32_t>{1640, 1642, 1644, 1646, 1648}));
}

TEST(Light_Handles, PointsAndColours) {
  const auto& p = built().line_points;
  // Covers segment end points too, such as 823, which no quad index names. The grey ones are the
  // three two-point lines starting at 1124, 1126 and 1128.
  for (uint32_t i = 724; i <= 1649; ++i) {
    const bool grey = i >= 1124 && i <= 1129;
    ASSERT_EQ(color_bytes(p[i].word), grey ? GREY : YELLOW) << i;
  }
  // Rings close on their first point only up to rounding.
  EXPECT_XYZ_NEAR(p[823], p[724].x, p[724].y, p[724].z, 2e-7);
  EXPECT_EQ(p[724].x, 1);
  // The last point is computed rather than copied from the first, so its y must keep a small
  // rounding remainder.
  EXPECT_NE(p[823].y, p[724].y);
  EXPECT_XYZ_NEAR(p[1126], 0.24f, 0.24f, 0, 0);
  EXPECT_XYZ_NEAR(p[1127], -0.24f, -0.24f, 0, 0);
  // Directional rays and spot edges on +x, +y, -x, -y.
  const float dirs[4][2] = {{0.8f, 0}, {0, 0.8f}, {-0.8f, 0}, {0, -0.8f}};
  // Each line takes two points, so k = 1 reads 1232 and 1233. The directional rays run parallel
  // from z = 0 to z = -3, while the spot edges leave the origin and reach the same four ends.
  for (int k = 0; k < 4; ++k) {
    EXPECT_XYZ_NEAR(p[1230 + 2 * k], dirs[k][0], dirs[k][1], 0, 1e-6);
    EXPECT_XYZ_NEAR(p[1231 + 2 * k], dirs[k][0], dirs[k][1], -3, 1e-6);
    EXPECT_XYZ_NEAR(p[1640 + 2 * k], 0, 0, 0, 0);
    EXPECT_XYZ_NEAR(p[1641 + 2 * k], dirs[k][0], dirs[k][1], -3, 1e-6);
  }
  EXPECT_EQ(p[1540].z, -3);  // the cone's base ring
  // The ambient dome's arcs: over +z from +x to -x, and from +y to -y.
  EXPECT_XYZ_NEAR(p[1340], 1, 0, 0, 0);
  EXPECT_XYZ_NEAR(p[1439], -1, 0, 0, 1e-6);
  // An arc of 100 points has no exact middle one, so point 50 is only required to lie close to the
  // top.
  EXPECT_GT(p[1390].z, 0.99f);
  EXPECT_XYZ_NEAR(p[1440], 0, 1, 0, 0);
  EXPECT_XYZ_NEAR(p[1539], 0, -1, 0, 1e-6);
}

TEST(Force_Handles, SlotsWordsAndPointRanges) {
  const auto point = slot_vertices(Vertex_Shape::Point_Force);
  ASSERT_EQ(point.size(), 1818u);
  EXPECT_EQ(words(point), repeat(8, 36) + repeat(4, 1782));
  EXPECT_EQ(quad_indices(point.subspan(36)), range(1650, 1748) + range(1750, 1848) + range(1850, 1948));

  const auto line = slot_vertices(Vertex_Shape::Line_Force);
  ASSERT_EQ(line.size(), 2010u);
  EXPECT_EQ(words(line), repeat(8, 36) + repeat(128, 90) + repeat(512, 90) + repeat(20, 594) + repeat(36, 594) +
                             repeat(68, 6) + repeat(1028, 6) + repeat(260, 594));
  // The lines begin at 216, after 36 cube vertices and two arrow heads of 90.
  EXPECT_EQ(quad_indices(line.subspan(216)),
            (range(1950, 2048) + range(2050, 2148) + std::vector<uint32_t>{2150, 2152} + range(2154, 2252)));
  // The two end rings differ only in their words.
  for (size_t i = 0; i < 594; ++i) {
    // The first ring's quads start at 216 and the second's one ring later, at 216 + 594 = 810.
    EXPECT_EQ(line[216 + i].x, line[810 + i].x);
    EXPECT_EQ(line[216 + i].y, line[810 + i].y);
  }

  const auto torus = slot_vertices(Vertex_Shape::Torus_Force);
  ASSERT_EQ(torus.size(), 5586u);
  std::vector<uint32_t> expected = repeat(8, 36);
  for (uint32_t p = 0; p < 4; ++p) expected = expected + repeat(32 + p * 64, 90);
  // The order of the loops matters, as the words are compared in sequence: q runs fastest. The
  // third head has p = 0 and q = 2, giving 512 + 2 * 4096 = 8704.
  for (uint32_t p = 0; p < 4; ++p)
    for (uint32_t q = 0; q < 4; ++q) expected = expected + repeat(512 + p * 64 + q * 4096, 90);
  expected = expected + repeat(2048, 90) + repeat(4, 594);
  for (uint32_t p = 0; p < 4; ++p) expected = expected + repeat(20 + p * 64, 594);
  // Each p owns four spokes, 4 * 6 = 24 vertices, which makes the sixteen spokes listed below.
  for (uint32_t p = 0; p < 4; ++p) expected = expected + repeat(260 + p * 64, 24);
  expected = expected + repeat(1028, 594);
  EXPECT_EQ(words(torus), expected);
  std::vector<uint32_t> spokes;
  for (uint32_t k = 0; k < 16; ++k) spokes.push_back(2754 + 2 * k);
  // The lines begin at 1926 = 36 + 4 * 90 + 16 * 90 + 90, after the cube and all the arrow heads.
  EXPECT_EQ(quad_indices(torus.subspan(1926)), range(2254, 2352) + range(2354, 2452) + range(2454, 2552) +
                                                   range(2554, 2652) + range(2654, 2752) + spokes + range(2786, 2884));
}

TEST(Force_Handles, ArrowHeadsArcAndSpokes) {
  const auto line = slot_vertices(Vertex_Shape::Line_Force);
  const Vertex_List head = generate_arrow_head_vertices();
  for (size_t i = 0; i < 90; ++i) {
    EXPECT_XYZ_NEAR(line[36 + i], head[i].x, head[i].y, head[i].z, 0);
    EXPECT_XYZ_NEAR(line[126 + i], head[i].x, head[i].y, head[i].z, 0);
  }
  // The repel heads are turned a quarter about +x and moved down by one:
  // (x, y, z) -> (x, -z - 1, y).
  const auto torus = slot_vertices(Vertex_Shape::Torus_Force);
  float worst = 0;
  for (size_t copy = 0; copy < 16; ++copy)
    for (size_t i = 0; i < 90; ++i) {
      // The sixteen repel heads begin at 396, after the cube's 36 vertices and four other heads of
      // 90.
      const Packed_Vertex& v = torus[396 + 90 * copy + i];
      worst = std::max({worst, std::abs(v.x - head[i].x), std::abs(v.y - (-head[i].z - 1)), std::abs(v.z - head[i].y)});
    }
  EXPECT_LE(worst, 1e-7f);
  const auto& p = built().line_points;
  // The twist arc leaves a 0.17-turn gap centred on -x.
  EXPECT_XYZ_NEAR(p[2154], -0.6025f, -0.3563f, 0, 1e-4);
  EXPECT_XYZ_NEAR(p[2253], -0.6025f, 0.3563f, 0, 1e-4);
  // The arc has radius 0.7, so the chord across the gap is 2 * 0.7 * sin(0.17 * pi) = 0.7127.
  EXPECT_NEAR(std::hypot(p[2253].x - p[2154].x, p[2253].y - p[2154].y), 0.7127f, 1e-4);
  // Repel spokes run from their outer point to the centre.
  EXPECT_XYZ_NEAR(p[2754], 0, 0.5f, 0, 0);
  EXPECT_XYZ_NEAR(p[2755], 0, 0, 0, 0);
  EXPECT_XYZ_NEAR(p[2760], -0.5f, 0, 0, 0);
  for (uint32_t i = 1650; i <= 2885; ++i) ASSERT_EQ(color_bytes(p[i].word), FORCE) << i;
}

TEST(Vector_Force_Handles, BoxAxesAndLineArrow) {
  const auto base = slot_vertices(Vertex_Shape::Vector_Force);
  ASSERT_EQ(base.size(), 102u);
  for (size_t i = 0; i < 12; ++i) {
    const Vertex& t = i < 6 ? plane_table()[i] : plane_flipped_table()[i - 6];
    EXPECT_EQ(base[i], ((Packed_Vertex{t.x, t.y, t.z, MANIP_VECTOR_FORCE_PLANE})));
  }
  // One word for each line quad. Beside 4, the twelve box edges each carry two of the bits 0x100,
  // 0x200 and 0x400, and the three axes each carry one of 0x20, 0x40 and 0x80.
  const uint32_t group_words[] = {0x604, 0x504, 0x604, 0x504, 0x604, 0x504, 0x604, 0x504,
                                  0x304, 0x304, 0x304, 0x304, 0x24,  0x44,  0x84};
  std::vector<uint32_t> expected_words = repeat(16, 12);
  for (uint32_t w : group_words) expected_words = expected_words + repeat(w, 6);
  EXPECT_EQ(words(base), expected_words);
  std::vector<uint32_t> expected_idx;
  for (uint32_t k = 0; k < 15; ++k) expected_idx.push_back(2886 + 2 * k);
  EXPECT_EQ(quad_indices(base.subspan(12)), expected_idx);
  for (size_t g = 12; g < 102; g += 6)
    for (size_t i = 0; i < 6; ++i) {
      // A line quad's own x and y are just the plane table's corners. Where the line lies is held
      // in line_points, at the quad's point index.
      EXPECT_EQ(base[g + i].x, plane_table()[i].x);
      EXPECT_EQ(base[g + i].y, plane_table()[i].y);
    }

  const auto arrow = slot_vertices(Vertex_Shape::Vector_Force_Line);
  ASSERT_EQ(arrow.size(), 18u);
  EXPECT_EQ(words(arrow), repeat(MANIP_VECTOR_FORCE_USE_LINE, 18));
  // The shaft is the pair 2916 and 2917. The head is one polyline of three points, 2918 to 2920,
  // so it makes two quads that share 2919, the tip.
  EXPECT_EQ(quad_indices(arrow), ((std::vector<uint32_t>{2916, 2918, 2919})));

  const auto& p = built().line_points;
  EXPECT_XYZ_NEAR(p[2910], 1, 0.001f, 0.001f, 0);  // the x axis line, positive end first
  EXPECT_XYZ_NEAR(p[2911], -1, 0.001f, 0.001f, 0);
  const float arrow_points[5][2] = {{-1, 0}, {1, 0}, {-0.4f, 0.3f}, {-1, 0}, {-0.4f, -0.3f}};
  for (int k = 0; k < 5; ++k) EXPECT_XYZ_NEAR(p[2916 + k], arrow_points[k][0], arrow_points[k][1], 0, 0);
  for (uint32_t i = 2886; i <= 2920; ++i) ASSERT_EQ(color_bytes(p[i].word), FORCE) << i;
}

TEST(Bbox_And_Shape, BoundingBoxCornersAndQuarterPointsAreExact) {
  const auto box = slot_vertices(Vertex_Shape::Bbox);
  ASSERT_EQ(box.size(), 216u);
  EXPECT_EQ(words(box), repeat(0, 216));
  const auto& p = built().line_points;
  for (uint32_t i = 2921; i <= 2992; ++i) {
    const Packed_Vertex& v = p[i];
    int halves = 0;
    for (float c : {v.x, v.y, v.z}) {
      ASSERT_TRUE(c == 1 || c == -1 || c == 0.5f || c == -0.5f) << i;
      // Exact comparison is sound here because 0.5 and 1 have exact float values and the check
      // above admits no others.
      halves += std::abs(c) == 0.5f;
    }
    // Six points describe one edge as three separate segments, so both inner points appear twice.
    // Point 2928 gives k = 1, a quarter point with one coordinate at 0.5 or -0.5.
    const uint32_t k = (i - 2921) % 6;  // corner, quarter, quarter, three-quarter, three-quarter, corner
    EXPECT_EQ(halves, k == 0 || k == 5 ? 0 : 1) << i;
  }
  std::vector<uint32_t> idx;
  for (uint32_t k = 0; k < 36; ++k) idx.push_back(2921 + 2 * k);
  EXPECT_EQ(quad_indices(box), idx);
}

TEST(Bbox_And_Shape, ShapeOutlinePiecesInTheirRanges) {
  const auto shape = slot_vertices(Vertex_Shape::Shape);
  ASSERT_EQ(shape.size(), 5016u);
  const struct {
    size_t first, last;
    uint32_t word;
  } pieces[] = {
      {0, 35, 34},        {36, 71, 4098},     {72, 311, 2},      {312, 551, 2},   {552, 791, 2},
      {792, 815, 4},      {816, 839, 4},      {840, 863, 4},     {864, 1103, 64}, {1104, 1343, 64},
      {1344, 1583, 2048}, {1584, 1823, 2048}, {1824, 2063, 128}, {2064, 3023, 0}, {3024, 5015, 8192},
  };
  // A word of 0 marks the range 2064 to 3023, whose words vary; the loop after this one checks it.
  for (const auto& piece : pieces)
    for (size_t i = piece.first; i <= piece.last; ++i)
      if (piece.word != 0) {
        ASSERT_EQ(shape[i].word, piece.word) << i;
      }
  // Four rings of 40 quads, 240 vertices each, with the words 384, 640, 896 and 1152.
  for (size_t n = 0; n < 4; ++n)
    for (size_t i = 0; i < 240; ++i) ASSERT_EQ(shape[2064 + 240 * n + i].word, 128 + 256 * (n + 1));
  for (size_t i = 0; i < 36; ++i) {
    EXPECT_EQ(shape[i].x, shape[36 + i].x);
    EXPECT_EQ(shape[i].y, shape[36 + i].y);
    EXPECT_EQ(shape[i].z, shape[36 + i].z);
  }
  const auto& p = built().line_points;
  // The mini rings share their geometry; every ring closes within 2e-7.
  const uint32_t mini = 2993 + 123 + 10 + 8 + 164 + 41;
  // The first mini ring starts at 3339 and each next one 41 points later, so the fourth covers
  // 3462 to 3502. The whole vertex is compared, its word included.
  for (uint32_t n = 1; n < 4; ++n)
    for (uint32_t i = 0; i < 41; ++i) EXPECT_EQ(p[mini + 41 * n + i], p[mini + i]);
  for (uint32_t ring_start : {2993u, 3034u, 3075u, mini})
    EXPECT_XYZ_NEAR(p[ring_start + 40], p[ring_start].x, p[ring_start].y, p[ring_start].z, 2e-7);
  const uint32_t spiral = mini + 164;
  EXPECT_EQ(spiral, 3503u);
  // The expected word is the point's own, so this tests only the position. The next line also
  // requires the spiral's last point to carry the same word as its first.
  EXPECT_EQ(p[spiral], ((Packed_Vertex{0, 0, 0, p[spiral].word})));
  EXPECT_EQ(p[3835], ((Packed_Vertex{1, 0, 0, p[spiral].word})));
  // The spiral is one polyline of 333 points, hence 332 quads, and its last point 3835 starts
  // none.
  EXPECT_EQ(quad_indices(shape.subspan(3024)), range(3503, 3834));
  for (uint32_t i = 2993; i <= 3835; ++i) ASSERT_EQ(color_bytes(p[i].word), FORCE) << i;
}

}  // namespace
