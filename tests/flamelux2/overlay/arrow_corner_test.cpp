// The arrow meshes and the corner brackets of the move and scale gizmos.
#include <gtest/gtest.h>

#include <cmath>

#include "flamelux2/overlay/primitive_meshes.h"
#include "overlay_flags.glinc"
#include "overlay_test_support.h"

namespace {

using namespace overlay;

// The 90 vertices are 16 side triangles (0 to 47) and a base fan of 14 triangles (48 to 89), whose
// hub is itself a ring point.
TEST(Arrow_Meshes, HeadIsAConeWhoseRingIsNotClosedByIndex) {
  const Vertex_List head = generate_arrow_head_vertices();
  ASSERT_EQ(head.size(), 90u);
  EXPECT_EQ(head[0], (Vertex{0, 0, 0.24f, 1}));
  EXPECT_EQ(head[1], (Vertex{0.072f, 0, 0, 1}));
  EXPECT_XYZ_NEAR(head[2], 0.066519f, 0.027553f, 0, 1e-6);
  EXPECT_EQ(head[48], (Vertex{0.072f, 0, 0, 1}));  // the hub of the base fan
  // The last side triangle ends at P_16, evaluated from its own angle.
  EXPECT_EQ(head[47].x, 0.072f);
  // In float, the sine of a full turn is about 1.75e-7 rather than 0; times the radius 0.072 that
  // gives 1.2588879e-08. An index wrapped back to point 0 would give exactly 0.
  EXPECT_FLOAT_EQ(head[47].y, 1.2588879e-08f);
  EXPECT_NE(head[47].y, 0.0f);
  for (size_t i = 0; i < head.size(); ++i) {
    EXPECT_EQ(head[i].w, 1.0f);
    // Only the tip lies off the base plane, so a vertex with nonzero z has to equal head[0].
    if (head[i].z != 0) {
      EXPECT_EQ(head[i], head[0]) << i;
    }
  }
}

TEST(Arrow_Meshes, ShadedArrowHasPositionNormalPairsAndHeadAndShaftWords) {
  // Even entries are positions and odd ones normals, so 456 entries make 228 vertices: 90 for the
  // head (entries 0 to 179) and 138 for the shaft.
  const Packed_List a = generate_arrow_vertices_normals();
  ASSERT_EQ(a.size(), 456u);
  EXPECT_EQ(a[0], (Packed_Vertex{0, 0, 0.345f, MANIP_ARROW_HEAD}));
  EXPECT_EQ(a[1], (Packed_Vertex{0, 0, 0, MANIP_ARROW_HEAD}));
  // The head is 0.345 - 0.105 = 0.24 high with radius 0.072, so its side normal is (0.24, 0,
  // 0.072) divided by its length 0.25057.
  EXPECT_XYZ_NEAR(a[3], 0.957826f, 0, 0.287348f, 1e-6);  // N_0
  EXPECT_EQ(a[96], (Packed_Vertex{0.072f, 0, 0.105f, MANIP_ARROW_HEAD}));
  EXPECT_EQ(a[180], (Packed_Vertex{0.03f, 0, 0.105f, MANIP_ARROW_SHAFT}));
  EXPECT_EQ(a[182], (Packed_Vertex{0.03f, 0, -0.345f, MANIP_ARROW_SHAFT}));
  EXPECT_EQ(a[455], (Packed_Vertex{0, 0, -1, MANIP_ARROW_SHAFT}));
  // Shaft segment 0: A with top_0, B with top_1.
  EXPECT_XYZ_NEAR(a[181], 0.999784f, 0.012406f, -0.016701f, 1e-6);
  EXPECT_XYZ_NEAR(a[185], 0.928427f, 0.371139f, -0.016701f, 1e-6);
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_EQ(a[i].word, uint32_t(i < 180 ? MANIP_ARROW_HEAD : MANIP_ARROW_SHAFT)) << i;
  // Both discs face -z exactly; the head's base disc lies in z = 0.105, the
  // plane of the shaft's top ring.
  for (size_t i = 96; i < 180; i += 2) {
    EXPECT_EQ(a[i].z, 0.105f) << i;
    EXPECT_XYZ_NEAR(a[i + 1], 0, 0, -1, 0);
  }
  // The shaft's 16 side quads take 96 vertices, or 192 entries, so its bottom disc begins at 180 +
  // 192 = 372.
  for (size_t i = 372; i < 456; i += 2) {
    EXPECT_EQ(a[i].z, -0.345f) << i;
    EXPECT_XYZ_NEAR(a[i + 1], 0, 0, -1, 0);
  }
}

TEST(Corner_Meshes, BracketsAndFillsMatchTheirReferencePoints) {
  const Corner_Meshes c = generate_corner_vertices();
  ASSERT_EQ(c.small_outline.size(), 108u);
  ASSERT_EQ(c.large_outline.size(), 108u);
  ASSERT_EQ(c.small_fill.size(), 6u);
  ASSERT_EQ(c.large_fill.size(), 6u);
  // Both sizes share the first 72 vertices; from 72 on they may differ, and the large one's x
  // there is 0.12 smaller.
  for (size_t i = 0; i < 72; ++i) EXPECT_EQ(c.small_outline[i], c.large_outline[i]) << i;
  for (const Vertex_List* l : {&c.small_outline, &c.large_outline}) {
    EXPECT_XYZ_NEAR((*l)[0], 0.9618f, 0.98f, -0.0091f, 1e-7);
    EXPECT_XYZ_NEAR((*l)[36], 0.5f, 0.98f, -0.0091f, 1e-7);
    for (const Vertex& v : *l) {
      EXPECT_EQ(v.w, 1.0f);
      EXPECT_EQ(std::abs(v.z), 0.0091f);
    }
  }
  EXPECT_XYZ_NEAR(c.small_outline[72], 0.6264347f, 0.9773347f, -0.0091f, 1e-7);
  EXPECT_XYZ_NEAR(c.large_outline[72], 0.5064347f, 0.9773347f, -0.0091f, 1e-7);
  // The bounds are checked for the small bracket only: the large fill reaches below 0.5, to x =
  // 0.4935653 and y = 0.4844653.
  for (const Vertex& v : c.small_outline) {
    EXPECT_GE(v.x, 0.5f);
    EXPECT_LE(v.x, 0.98f);
    EXPECT_GE(v.y, 0.5f);
    EXPECT_LE(v.y, 0.98f);
  }
  // A, B, C and B', C'.
  EXPECT_XYZ_NEAR(c.small_fill[0], 0.9618f, 0.98f, 0, 1e-7);
  EXPECT_XYZ_NEAR(c.small_fill[1], 0.6135653f, 0.9644653f, 0, 1e-7);
  EXPECT_XYZ_NEAR(c.small_fill[2], 0.9529766f, 0.6250541f, 0, 1e-7);
  EXPECT_XYZ_NEAR(c.large_fill[1], 0.4935653f, 0.9644653f, 0, 1e-7);
  EXPECT_XYZ_NEAR(c.large_fill[2], 0.9735653f, 0.4844653f, 0, 1e-7);
  for (const Vertex_List* l : {&c.small_fill, &c.large_fill})
    for (size_t k = 0; k < 6; ++k) {
      // The six entries read A, B, C, C, B, A, so the second triangle is the first with reversed
      // winding and the fill has a face on both sides.
      EXPECT_EQ((*l)[k], (*l)[5 - k]);
      EXPECT_EQ((*l)[k].z, 0);
    }
  const Corner_Meshes again = generate_corner_vertices();
  EXPECT_TRUE(std::equal(again.large_outline.begin(), again.large_outline.end(), c.large_outline.begin()));
  // Equal values at different addresses show that each call returns its own storage.
  EXPECT_NE(again.large_outline.data(), c.large_outline.data());
}

}  // namespace
