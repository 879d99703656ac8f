// The store operations every mesh builder writes through, and the primitive
// meshes and placements they start from.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flamelux2/overlay/primitive_meshes.h"
#include "overlay_test_support.h"

namespace {

using namespace overlay;
using overlay_test::color_bytes;
using overlay_test::point_index;

// The word of a line point that has not been coloured yet holds the bits of this value, so finding
// them unchanged proves that a point was not processed.
const float ONE_BITS_AS_W = 1.0f;

// NaN needs its own row because it compares unequal to zero: a bare non-zero test would divide by
// it and turn all three coordinates into NaN.
TEST(Vertex_Store, AppendDataDividesByWOnlyWhenItIsANumberOtherThanZero) {
  struct Case {
    const char* what;
    float w_out;  // the transform's bottom-right entry: the transformed w of a point with w = 1
    float x, y, z;
  } cases[] = {
      {"w = 1 keeps", 1, 2, 4, -6},
      {"w = 2 halves", 2, 1, 2, -3},
      {"w = 0 keeps undivided", 0, 2, 4, -6},
      {"w = NaN keeps undivided", std::numeric_limits<float>::quiet_NaN(), 2, 4, -6},
  };
  const Vertex source[] = {{2, 4, -6, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mat4 m = mat4_identity();
    // For a source point with w = 1 this entry alone becomes the transformed w. With 2 here, (2,
    // 4, -6) is stored as (1, 2, -3).
    m.at(3, 3) = c.w_out;
    Packed_List out;
    append_data(source, out, 0xabcd, m);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Packed_Vertex{c.x, c.y, c.z, 0xabcd}));
  }
}

// The scale applies before the translation: x = 1 * 2 + 10 = 12, where the opposite order would
// give 22. The second source vertex has w = 0, which cancels the translation and also leaves the
// result undivided.
TEST(Vertex_Store, AppendDataTransformsColumnMajorAndLeavesNormalsUndivided) {
  const Vertex source[] = {{1, 2, 3, 1}, {0, 0, 1, 0}};
  Packed_List out;
  append_data(source, out, 7, mat4_mul(mat4_translation({10, 20, 30}), mat4_scale({2, 2, 2})));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Packed_Vertex{12, 24, 36, 7}));
  EXPECT_EQ(out[1], (Packed_Vertex{0, 0, 2, 7}));  // a normal is not translated
}

// The first row tells truncation from rounding: 0.1 * 255 = 25.5 must become 25, not 26.
TEST(Vertex_Store, ColoursPackByTruncatingChannelTimes255) {
  struct Case {
    float rgba[4];
    std::vector<int> bytes;
  } cases[] = {
      {{0.1f, 0.8862745f, 1.0f, 0.0f}, {25, 226, 255, 0}},
      {{1.0f, 0.1764706f, 0.27450982f, 1.0f}, {255, 45, 70, 255}},
      {{0.0f, 0.5372549f, 1.0f, 1.0f}, {0, 137, 255, 255}},
      {{0.10980392f, 0.6666667f, 0.007843138f, 1.0f}, {28, 170, 2, 255}},
      {{0, 0, 0, 0.4f}, {0, 0, 0, 102}},
      {{1.0f, 0.827450991f, 0.43921569f, 1.0f}, {255, 211, 112, 255}},
      {{0.470588237f, 0.470588237f, 0.470588237f, 1.0f}, {120, 120, 120, 255}},
      {{0.450980395f, 0.752941191f, 0.996078432f, 1.0f}, {115, 192, 254, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(color_bytes(pack_color(c.rgba)), c.bytes) << c.rgba[0] << " " << c.rgba[1];
}

// The points from the start index to the end of the list are transformed and coloured in place,
// and each complete pair among them adds six quad vertices to the destination. The colour goes to
// the points, while the separate word argument goes to the quad vertices.
TEST(Vertex_Store, AppendDataLineFinishesPointsFromTheStartAndAddsAQuadPerSegment) {
  const Vertex_List quad = generate_plane_vertices();
  const float red[4] = {1.0f, 0.1764706f, 0.27450982f, 1.0f};
  const uint32_t red_word = pack_color(red);
  // Each block needs a new list because the call under test overwrites the points it finishes.
  auto three_points = [] {
    Packed_List points;
    points.push_back(line_point(1, 2, 3));
    points.push_back(line_point(4, 5, 6));
    points.push_back(line_point(7, 8, 9));
    return points;
  };
  {
    SCOPED_TRACE("s = n: nothing");
    Packed_List points = three_points(), dest;
    append_data_line(quad, dest, points, 3, 5, red, mat4_identity());
    EXPECT_TRUE(dest.empty());
    EXPECT_EQ(points[2].word, std::bit_cast<uint32_t>(ONE_BITS_AS_W));
  }
  {
    SCOPED_TRACE("s = n - 1: the last point is transformed and coloured, no quad");
    Packed_List points = three_points(), dest;
    Mat4 m = mat4_identity();
    m.at(3, 3) = 2;  // the division by w is always taken for line points
    append_data_line(quad, dest, points, 2, 5, red, m);
    EXPECT_TRUE(dest.empty());
    // The point (7, 8, 9) divided by w = 2. The point before the start index keeps its pending
    // word.
    EXPECT_EQ(points[2], (Packed_Vertex{3.5f, 4, 4.5f, red_word}));
    EXPECT_EQ(points[1].word, std::bit_cast<uint32_t>(ONE_BITS_AS_W));
  }
  {
    SCOPED_TRACE("two points from s = 1: one quad with z = 1");
    Packed_List points = three_points(), dest;
    append_data_line(quad, dest, points, 1, 0x100004, red, mat4_identity());
    ASSERT_EQ(dest.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(dest[i].x, quad[i].x);
      EXPECT_EQ(dest[i].y, quad[i].y);
      // z holds the absolute index of the pair's first point, as integer bits, while x and y
      // remain the corner of the source quad.
      EXPECT_EQ(point_index(dest[i]), 1u);
      EXPECT_EQ(dest[i].word, 0x100004u);
    }
    EXPECT_EQ(points[0].word, std::bit_cast<uint32_t>(ONE_BITS_AS_W));  // before the start: untouched
    EXPECT_EQ(points[1], (Packed_Vertex{4, 5, 6, red_word}));
    EXPECT_EQ(points[2], (Packed_Vertex{7, 8, 9, red_word}));
  }
}

// The edge runs from x = -1 to 1 and is cut a quarter of its length from each end, at -0.5 and
// 0.5. Both cut points are stored twice, so each segment owns its two ends and the colour can
// change abruptly between them.
TEST(Vertex_Store, AddLineSplitsAnEdgeIntoThreeColouredSegments) {
  Packed_List points, dest;
  points.push_back(line_point(9, 9, 9));  // an earlier point keeps the indices absolute
  int64_t index = -1;
  add_line(index, dest, points, {-1, -1, -1}, {1, -1, -1});
  ASSERT_EQ(points.size(), 7u);
  const float xs[] = {-1, -0.5f, -0.5f, 0.5f, 0.5f, 1};
  const std::vector<int> pink{226, 113, 194, 255}, grey{125, 125, 125, 25};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(points[i + 1].x, xs[i]);
    EXPECT_EQ(points[i + 1].y, -1);
    EXPECT_EQ(points[i + 1].z, -1);
    // Points 2 and 3 are the ends of the middle segment, which is grey and nearly transparent with
    // alpha 25.
    EXPECT_EQ(color_bytes(points[i + 1].word), i == 2 || i == 3 ? grey : pink) << i;
  }
  ASSERT_EQ(dest.size(), 18u);
  for (size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(dest[i].word, 0u);
    // Six vertices per segment and two points per segment, after the one earlier point, give the
    // indices 1, 3 and 5.
    EXPECT_EQ(point_index(dest[i]), 1 + 2 * (i / 6));
  }
  // The index passed in as -1 comes back as the first point of the last segment.
  EXPECT_EQ(index, 5);
}

// Starts follow the order of the calls, not of the enum. An empty list still records its slot, at
// the current end of the store with a count of zero, and does not move the slot placed after it.
TEST(Vertex_Store, PlaceVertexDataAppendsAndRecordsTheRange) {
  Context ctx;
  Packed_List three;
  for (int i = 0; i < 3; ++i) three.push_back({float(i), 0, 0, uint32_t(i)});
  place_vertex_data(&ctx, three, Vertex_Shape::Move);
  place_vertex_data(&ctx, {}, Vertex_Shape::Plane);
  place_vertex_data(&ctx, three, Vertex_Shape::Rotate);
  EXPECT_EQ(ctx.slot(Vertex_Shape::Move), (Shape_Slot{0, 3}));
  EXPECT_EQ(ctx.slot(Vertex_Shape::Plane), (Shape_Slot{3, 0}));
  EXPECT_EQ(ctx.slot(Vertex_Shape::Rotate), (Shape_Slot{3, 3}));
  ASSERT_EQ(ctx.vertices.size(), 6u);
  // Entry 4 is the second vertex of the slot that starts at 3.
  EXPECT_EQ(ctx.vertices[4], three[1]);
}

// ---------------------------------------------------------------- primitives

struct V {
  float x, y, z;
};
V sub(const Vertex& a, const Vertex& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Right-handed, so a triangle that runs counter-clockwise when seen from outside gives a normal
// that points outward.
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The cube is centred on the origin, so the centre of a triangle, taken as a vector, points out of
// its face. A positive dot product with the normal therefore means outward winding.
TEST(Primitive_Meshes, CubeTrianglesFaceOutward) {
  const Vertex_List cube = generate_cube_vertices();
  ASSERT_EQ(cube.size(), 36u);
  for (size_t t = 0; t < 36; t += 3) {
    const V n = cross(sub(cube[t + 1], cube[t]), sub(cube[t + 2], cube[t]));
    const float cx = (cube[t].x + cube[t + 1].x + cube[t + 2].x) / 3,
                cy = (cube[t].y + cube[t + 1].y + cube[t + 2].y) / 3,
                cz = (cube[t].z + cube[t + 1].z + cube[t + 2].z) / 3;
    EXPECT_GT(n.x * cx + n.y * cy + n.z * cz, 0) << "triangle " << t / 3;
  }
  for (const Vertex& v : cube) {
    EXPECT_EQ(v.w, 1.0f);
    // Corners at plus or minus 1 give exactly 1, so no tolerance is needed. A coordinate of 0
    // would make the product 0.
    EXPECT_EQ(std::abs(v.x) * std::abs(v.y) * std::abs(v.z), 1.0f);
  }
}

TEST(Primitive_Meshes, SquaresAreTheCubesFirstFaceInBothWindings) {
  const Vertex_List cube = generate_cube_vertices(), plane = generate_plane_vertices(),
                    flipped = generate_plane_flipped_vertices();
  ASSERT_EQ(plane.size(), 6u);
  ASSERT_EQ(flipped.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(plane[i], cube[i]);
    EXPECT_EQ(plane[i].z, -1);
    EXPECT_EQ(flipped[i].z, -1);
  }
  for (size_t t = 0; t < 6; t += 3) {
    const V n = cross(sub(plane[t + 1], plane[t]), sub(plane[t + 2], plane[t]));
    const V f = cross(sub(flipped[t + 1], flipped[t]), sub(flipped[t + 2], flipped[t]));
    // The triangle's legs are 2 long, so the cross product has length 4. The face lies at z = -1,
    // which makes -4 the outward direction and +4 the flipped one.
    EXPECT_EQ(n.z, -4);
    EXPECT_EQ(f.x, 0);
    EXPECT_EQ(f.y, 0);
    EXPECT_EQ(f.z, 4);
  }
  // The shared tables are the ones the generators copy, and a copy is fresh.
  EXPECT_EQ(cube_table()[35], cube[35]);
  // Separate storage means that a caller can change its list without affecting another caller's.
  EXPECT_NE(generate_plane_vertices().data(), plane.data());
}

// Two opposite corners are enough to show the whole extent. Each call appends two vertices, so the
// results come in pairs: the y bar, the z box, then the x bar. A bar starts at the origin and ends
// at 0.66 along its axis, while a box is centred at 1 on its axis.
TEST(Primitive_Meshes, AxisBarAndAxisBoxPlaceTheCube) {
  Packed_List out;
  const Vertex corners[] = {{-1, -1, -1, 1}, {1, 1, 1, 1}};
  append_data(corners, out, 0, axis_bar_transform({0, 1, 0}));
  append_data(corners, out, 0, axis_box_transform({0, 0, 1}));
  append_data(corners, out, 0, axis_bar_transform({1, 0, 0}));
  EXPECT_XYZ_NEAR(out[0], -0.006f, 0, -0.006f, 1e-7);
  EXPECT_XYZ_NEAR(out[1], 0.006f, 0.66f, 0.006f, 1e-7);
  EXPECT_XYZ_NEAR(out[2], -0.07f, -0.07f, 0.93f, 1e-7);
  // Neighbouring floats just above 1 are about 1.2e-7 apart, so at 1.07 this tolerance accepts
  // only the exact float.
  EXPECT_XYZ_NEAR(out[3], 0.07f, 0.07f, 1.07f, 1e-7);
  EXPECT_XYZ_NEAR(out[4], 0, -0.006f, -0.006f, 1e-7);
  EXPECT_XYZ_NEAR(out[5], 0.66f, 0.006f, 0.006f, 1e-7);
}

}  // namespace
