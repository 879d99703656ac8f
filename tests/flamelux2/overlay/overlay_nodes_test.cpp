// The node overlays' CPU side: the eye each kind is seen from, the model
// matrices of the lights, the point force and the bounding box, and which
// kinds draw at all.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_nodes.h"
#include "overlay_render_support.h"

namespace {

using namespace overlay;
using overlay_test::look_down_z;
using overlay_test::manip_at;

constexpr double PI = std::numbers::pi;

// Elements are compared in storage order, which is column by column, so the translation sits in
// elements 12 to 14. A tolerance of 0 asks for exact equality.
void expect_mat_near(const Mat4d& got, const Mat4d& want, double tol, const char* what) {
  for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " element " << i;
}

TEST(Overlay_Nodes, EyeIsTheCameraInPerspectiveAndOneViewWidthAwayInOrtho) {
  Context ctx = look_down_z(256, 256);
  const View_Uniforms persp = view_uniforms(ctx, 256, 256, 1);
  for (Vec3 p : {Vec3{0, 0, 0}, Vec3{3, -2, 1}, Vec3{-4, 4, -20}}) {
    const Vec3 eye = manip_eye(ctx, persp, p);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(eye[k], ctx.camera.position[k]);
  }

  // Orthographic: NDC x, y are the right and up offsets over the view width.
  ctx.camera.orthographic = true;
  ctx.camera.orthographic_width = 7;
  // vp refers into ctx, so this assignment has to come before view_uniforms is called for the
  // orthographic case. Stored by columns, the matrix scales x and y by 1/7, maps depth to -0.002 z
  // + 0.5 and leaves w at 1.
  Mat4d& vp = ctx.view_projection;
  vp = {1 / 7.0, 0, 0, 0, 0, 1 / 7.0, 0, 0, 0, 0, -0.002, 0, 0, 0, 0.5, 1};
  const View_Uniforms ortho = view_uniforms(ctx, 256, 256, 0);
  for (Vec3 p : {Vec3{0, 0, 0}, Vec3{3, -2, 1}, Vec3{-4, 4, -20}}) {
    const Vec3 eye = manip_eye(ctx, ortho, p);
    EXPECT_NEAR(length(eye - p), 7, 1e-9);
    // Straight back toward the camera plane, whatever the point's offset.
    const Vec3 dir = (eye - p) * (1 / 7.0);
    // The offset has length 7, so the factor 1/7 makes dir a unit vector. A z within 1e-3 of 1
    // allows a tilt of about 2.6 degrees.
    EXPECT_NEAR(dir[2], 1, 1e-3) << p[0];
  }
}

TEST(Overlay_Nodes, SpotConeScalesToItsAngleAndTarget) {
  struct Case {
    const char* name;
    double angle;
    Vec3 target;
    Vec3 diag;
  };
  // With L the distance to the target, the expected diagonal is 1.25 L tan(angle / 2) for x and y
  // and L / 3 for z. For 90 degrees and L = 6 that is 1.25 * 6 * 1 = 7.5 and 6 / 3 = 2. A target
  // on the light gives no distance, and L becomes 10.
  const Case cases[] = {
      {"90 degrees, target 6 away", PI / 2, {0, 0, -6}, {7.5, 7.5, 2}},
      {"target on the light: 10 long", PI / 2, {1, 2, 3}, {12.5, 12.5, 10.0 / 3}},
      {"60 degrees, target 3 away", PI / 3, {3, 0, 0}, {3.75 * std::tan(PI / 6), 3.75 * std::tan(PI / 6), 1}},
  };
  for (const Case& c : cases) {
    Manip m = manip_at({1, 2, 3});
    m.values[0] = c.angle;
    // The first letter of the name picks the row whose aim point equals the light's position, so
    // renaming a row can change what it tests. In the other rows c.target is an offset from the
    // light.
    m.aim_point = c.name[0] == 't' ? m.position : m.position + c.target;
    m.start_rotation = {0, 0, 0, 1};
    const Mat4d s = spot_light_model(m);
    EXPECT_NEAR(s[0], c.diag[0], 1e-9) << c.name;
    EXPECT_NEAR(s[5], c.diag[1], 1e-9) << c.name;
    EXPECT_NEAR(s[10], c.diag[2], 1e-9) << c.name;
    EXPECT_EQ(s[12], 1);
    EXPECT_EQ(s[14], 3);
  }
  // The orientation turns the cone: a quarter turn about x sends -z to +y.
  Manip m = manip_at({0, 0, 0});
  m.values[0] = PI / 2;
  m.aim_point = {0, 6, 0};
  const double h = std::sqrt(0.5);
  m.start_rotation = {h, 0, 0, h};
  // The base point at z = -3 is scaled by 6 / 3 = 2 to z = -6, and the quarter turn about x
  // carries it to y = 6, the aim point.
  const Vec4 base = mat4d_apply(spot_light_model(m), {0, 0, -3, 1});
  EXPECT_NEAR(base[1], 6, 1e-9);
  EXPECT_NEAR(base[2], 0, 1e-9);
}

TEST(Overlay_Nodes, LightShapesKeepAThirdOfTheGizmoUnit) {
  Manip m = manip_at({1, -2, 5});
  m.gizmo_scale = 3;
  const double k = 3 * 0.333;
  EXPECT_DOUBLE_EQ(light_shape_scale(m), k);
  expect_mat_near(ambient_light_model(m), {k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 1, -2, 5, 1}, 1e-12, "ambient");
  const double h = std::sqrt(0.5);
  m.start_rotation = {0, 0, h, h};  // a quarter turn about z
  // The columns are those of a quarter turn about z scaled by k = 0.999: x goes to +y and y goes
  // to -x.
  expect_mat_near(dir_light_model(m), {0, k, 0, 0, -k, 0, 0, 0, 0, 0, k, 0, 1, -2, 5, 1}, 1e-12, "directional");
}

TEST(Overlay_Nodes, PointForceProxyIsMirroredOnEveryAxis) {
  Manip m = manip_at({4, 5, 6});
  m.start_scale = {1, 1, 1};
  m.scale = {2, 2, 2};
  expect_mat_near(point_force_model(m), {-2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -2, 0, 4, 5, 6, 1}, 0, "r2 2");
  m.scale = {0, 0, 0};
  const Mat4d none = point_force_model(m);
  EXPECT_EQ(none[0], 0);  // no falloff: the proxy shrinks to its centre
}

TEST(Overlay_Nodes, BoundingBoxCoversTheDomainOrIsNotDrawn) {
  Manip m;
  m.kind = Manip_Kind::Domain_Box;
  // 128 x 64 x 64 voxels of 0.25 with the zero point at (16, 0, 8).
  m.start_scale = {32, 16, 16};
  // The size is 128 * 0.25 = 32 by 16 by 16 and the lower corner is minus the zero point, (-16, 0,
  // -8). Adding half the size gives this centre.
  m.position = {0, 8, 0};
  const std::optional<Mat4d> model = bbox_model(m);
  ASSERT_TRUE(model.has_value());
  const Vec4 lo = mat4d_apply(*model, {-1, -1, -1, 1}), hi = mat4d_apply(*model, {1, 1, 1, 1});
  EXPECT_EQ((Vec3{lo[0], lo[1], lo[2]}), (Vec3{-16, 0, -8}));
  EXPECT_EQ((Vec3{hi[0], hi[1], hi[2]}), (Vec3{16, 16, 8}));

  // One bad side is enough to drop the box. NaN needs its own row because a comparison such as
  // size <= 0 is false for it and would let it through.
  for (Vec3 bad : {Vec3{0, 16, 16}, Vec3{32, 0, 16}, Vec3{32, 16, -1}, Vec3{32, 16, NAN}})
    EXPECT_FALSE(bbox_model(Manip{.start_scale = bad}).has_value()) << bad[0] << " " << bad[1] << " " << bad[2];
}

TEST(Overlay_Nodes, OnlyKindsWithAnOverlayDraw) {
  EXPECT_FALSE(node_draw_of(Manip_Kind::Transform).has_value());
  EXPECT_FALSE(node_draw_of(Manip_Kind::Camera).has_value());
  EXPECT_FALSE(node_draw_of(Manip_Kind(18)).has_value());
  EXPECT_FALSE(node_draw_of(Manip_Kind(-1)).has_value());
  const std::optional<Node_Draw> spot = node_draw_of(Manip_Kind::Spot_Light);
  ASSERT_TRUE(spot.has_value());
  EXPECT_EQ(spot->program, Program_Slot::Spot_Light);
  EXPECT_EQ(spot->mesh, Vertex_Shape::Spot_Light);
  EXPECT_EQ(node_draw_of(Manip_Kind::Domain_Box)->mesh, Vertex_Shape::Bbox);
}

}  // namespace

namespace {

TEST(Overlay_Nodes, FieldGridCountsAndInstances) {
  struct Case {
    const char* name;
    Vec3 size;
    double density;
    int64_t slice, axis;
    std::array<int32_t, 3> grid;
    int64_t instances;
  };
  // A count is side * density: 1.05 * 10 = 10.5 goes up to 11, giving 11 * 10 * 10 = 1100. A slice
  // keeps the full grid counts but draws one layer, so across z it has 10 * 20 = 200 arrows. A
  // zero side clears its own count and the instances, while the other counts remain.
  const Case cases[] = {
      {"3D", {1, 2, 3}, 10, 0, 0, {10, 20, 30}, 6000},
      {"a side of 1.05 at 10", {1.05, 1, 1}, 10, 0, 0, {11, 10, 10}, 1100},
      {"z slice", {1, 2, 3}, 10, 1, 2, {10, 20, 30}, 200},
      {"x slice", {1, 2, 3}, 10, 1, 0, {10, 20, 30}, 600},
      {"y slice", {1, 2, 3}, 10, 1, 1, {10, 20, 30}, 300},
      {"density 0", {1, 2, 3}, 0, 0, 0, {0, 0, 0}, 0},
      {"empty box", {0, 2, 3}, 10, 0, 0, {0, 20, 30}, 0},
  };
  for (const Case& c : cases) {
    Manip m;
    m.kind = Manip_Kind::Point_Force_Grid;
    m.start_scale = c.size;
    m.scale = {c.density, 0.2, 1};
    m.subtype = c.slice;
    m.grid_axis = c.axis;
    m.matrix = mat4d_identity();
    // Three different offsets, so that reading the wrong axis shows. The rows without a slice have
    // axis 0 and expect values[0] as well.
    m.values = {0.25, 0.5, 0.75};
    m.grid_arrows = int64_t(1) << 40;  // a buffer holding every arrow
    const Vector_Force_Draw d = vector_force_draw(m);
    EXPECT_EQ(d.grid, c.grid) << c.name;
    EXPECT_EQ(d.instances, c.instances) << c.name;
    EXPECT_EQ(d.slice, c.slice != 0) << c.name;
    EXPECT_EQ(d.offset, m.values[size_t(c.axis)]) << c.name;
  }
}

TEST(Overlay_Nodes, FieldGridDrawsNoArrowsPastItsBuffer) {
  // 10 x 20 x 30 cells: 6000 arrows, of which a slice across z has 200.
  struct Case {
    const char* name;
    int64_t slice;
    int64_t buffer;  // arrows the grid's buffer holds
    int64_t instances;
  };
  // The limit is all or nothing: room for 5999 of 6000 arrows draws none, and spare room adds
  // none. A slice is measured against its own 200 arrows, not the whole grid's 6000.
  const Case cases[] = {
      {"not sized", 0, 0, 0},       {"one short", 0, 5999, 0},      {"exact", 0, 6000, 6000},
      {"larger", 0, 12000, 6000},   {"slice, not sized", 1, 0, 0},  {"slice, exact", 1, 200, 200},
  };
  for (const Case& c : cases) {
    Manip m;
    m.kind = Manip_Kind::Noise_Grid;
    m.start_scale = {1, 2, 3};
    m.scale = {10, 0.2, 1};
    m.subtype = c.slice;
    m.grid_axis = 2;
    m.matrix = mat4d_identity();
    m.grid_arrows = c.buffer;
    EXPECT_EQ(vector_force_draw(m).instances, c.instances) << c.name;
  }
}

TEST(Overlay_Nodes, FieldBoxFollowsTheVectorFieldsFrame) {
  Manip m;
  m.kind = Manip_Kind::Vector_Field_Grid;
  m.position = {1, 2, 3};
  m.start_scale = {2, 4, 6};
  m.scale = {1, 0, 1};
  m.matrix = mat4d_rotation(PI / 2, {0, 0, 1});
  const Vector_Force_Draw d = vector_force_draw(m);
  // The half-extents (1, 2, 3) turn about z to (-2, 1, 3), and adding the position (1, 2, 3) gives
  // the corner (-1, 3, 6).
  const Vec4 corner = mat4d_apply(d.m_box, {1, 1, 1, 1});
  EXPECT_NEAR(corner[0], 1 - 2, 1e-12);  // the box's +y half-extent, turned onto -x
  EXPECT_NEAR(corner[1], 2 + 1, 1e-12);
  EXPECT_NEAR(corner[2], 3 + 3, 1e-12);
  const Vec4 origin = mat4d_apply(d.m_grid, {0, 0, 0, 1});
  EXPECT_EQ((Vec3{origin[0], origin[1], origin[2]}), m.position);
  EXPECT_TRUE(d.solid);
}

}  // namespace
