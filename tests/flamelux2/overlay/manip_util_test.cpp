// The manipulator records, the gizmo-mode commands and the view maths:
// quaternions against Eigen, pick rays, gizmo sizes and light angles.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <numbers>
#include <random>

#include "flamelux2/nodes/light_angles.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/overlay/manip_util.h"
#include "graph/type_info.h"

namespace {

using namespace overlay;
using graph::type_of;
constexpr double PI = std::numbers::pi;

// With `tol` 0 this demands exact equality, because EXPECT_NEAR accepts a difference no larger
// than the tolerance. The streamed index tells which component failed.
void expect_near3(const Vec3& a, const Vec3& b, double tol) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Lets the tests state angles in degrees while `quat_from_euler_radians` takes radians.
Vec3 deg(double x, double y, double z) { return {x * DEG_TO_RAD, y * DEG_TO_RAD, z * DEG_TO_RAD}; }

// ------------------------------------------------------------ records and modes

TEST(Manip_Records, GrownGizmoRecordsStartAsPlainTransforms) {
  Manip_State state;
  // `resize` value-initialises the added records, so the checks below see the defaults of `Manip`
  // itself.
  state.manips.resize(3);
  for (const Manip& m : state.manips) {
    EXPECT_EQ(m.kind, Manip_Kind::Transform);
    EXPECT_EQ(m.part, 0);
    EXPECT_FALSE(m.dragging);
    EXPECT_FALSE(m.hovered);
  }
  // Pins the underlying numbers, so renumbering either enum fails here.
  EXPECT_EQ(int64_t(Manip_Kind::Shape), 17);
  EXPECT_EQ(int64_t(Gizmo_Mode::None), 3);
}

TEST(Gizmo_Modes, TableCountsAndMembers) {
  // Adding a kind to a mode's table or removing one changes its size, so these counts must be
  // updated together with the tables.
  EXPECT_EQ(mode_kinds(Gizmo_Mode::Move).size(), 19u);
  EXPECT_EQ(mode_kinds(Gizmo_Mode::Rotate).size(), 15u);
  EXPECT_EQ(mode_kinds(Gizmo_Mode::Scale).size(), 4u);
  EXPECT_TRUE(mode_kinds(Gizmo_Mode::None).empty());
  // Expected answer per mode for one node type. None has no column because the loop expects it to
  // refuse each row; the null type must be refused by all four modes.
  struct Row {
    graph::Type_Id type;
    bool move, rotate, scale;
  } rows[] = {
      {type_of<nodes::Node_Light_Point>(), true, false, false},
      {type_of<nodes::Node_Light_Ambient>(), true, false, false},
      {type_of<nodes::Node_Force_Vorticles>(), true, false, false},
      {type_of<nodes::Node_Light_Spot>(), true, true, false},
      {type_of<nodes::Node_Camera>(), true, true, false},
      {type_of<nodes::Node_Force_Noise>(), true, true, true},
      {type_of<nodes::Node_Import>(), true, true, true},
      {type_of<nodes::Node_Simulation>(), false, false, false},
      {nullptr, false, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mode_accepts_kind(Gizmo_Mode::Move, r.type), r.move);
    EXPECT_EQ(mode_accepts_kind(Gizmo_Mode::Rotate, r.type), r.rotate);
    EXPECT_EQ(mode_accepts_kind(Gizmo_Mode::Scale, r.type), r.scale);
    EXPECT_FALSE(mode_accepts_kind(Gizmo_Mode::None, r.type));
  }
}

TEST(Gizmo_Modes, SwitchTakesOnlyAcceptedModesAndClearsSelections) {
  Manip_State state;
  state.manips.resize(2);
  state.manips[0].axes = {true, false, true};
  state.manips[1].center = true;

  EXPECT_FALSE(set_gizmo_mode(state, Gizmo_Mode::Rotate, type_of<nodes::Node_Light_Point>()));
  // Move was never set in this test, so this also shows that a fresh state starts in Move.
  EXPECT_EQ(state.gizmo_mode, Gizmo_Mode::Move);
  EXPECT_TRUE(state.manips[0].axes[0]);  // a refused switch leaves the selection
  EXPECT_FALSE(set_gizmo_mode(state, Gizmo_Mode::Scale, nullptr));

  EXPECT_TRUE(set_gizmo_mode(state, Gizmo_Mode::Scale, type_of<nodes::Node_Shape_Primitive>()));
  EXPECT_EQ(state.gizmo_mode, Gizmo_Mode::Scale);
  // The two gizmos were given different selections, axes on the first and the centre on the
  // second, so the loop shows that an accepted switch clears both kinds of flag and reaches past
  // the first gizmo.
  for (const Manip& m : state.manips) {
    EXPECT_EQ(m.axes, (std::array<bool, 3>{}));
    EXPECT_FALSE(m.center);
  }
}

TEST(Gizmo_Modes, TwoPointLightAimedAtItsTargetRefusesRotate) {
  for (Manip_Kind kind : {Manip_Kind::Spot_Light, Manip_Kind::Directional_Light}) {
    Manip_State state;
    state.manips.resize(1);
    state.manips[0].kind = kind;
    state.manips[0].part = 1;
    // The node type is the spot light for both kinds, and the mode table accepts it for Rotate.
    // The refusal therefore comes from the gizmo's `kind` together with `part` 1; with `part` back
    // at 0 the same call succeeds.
    EXPECT_FALSE(set_gizmo_mode(state, Gizmo_Mode::Rotate, type_of<nodes::Node_Light_Spot>()));
    EXPECT_TRUE(set_gizmo_mode(state, Gizmo_Mode::Move, type_of<nodes::Node_Light_Spot>()));
    state.manips[0].part = 0;
    EXPECT_TRUE(set_gizmo_mode(state, Gizmo_Mode::Rotate, type_of<nodes::Node_Light_Spot>()));
  }
}

TEST(Gizmo_Modes, ToggleHidesAndRestoresTheMode) {
  Manip_State state;
  // Starts from Rotate rather than the default Move, so the second toggle has to bring back the
  // remembered mode and cannot pass by falling back to the default.
  ASSERT_TRUE(set_gizmo_mode(state, Gizmo_Mode::Rotate, type_of<nodes::Node_Camera>()));
  toggle_gizmo_mode(state);
  EXPECT_EQ(state.gizmo_mode, Gizmo_Mode::None);
  toggle_gizmo_mode(state);
  EXPECT_EQ(state.gizmo_mode, Gizmo_Mode::Rotate);
}

// ------------------------------------------------------------ quaternions

Eigen::Quaterniond to_eigen(const Quat& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }

TEST(Manip_Maths, QuaternionsAgreeWithEigenOnSeededCases) {
  // The fixed seed repeats the same cases on each run, so a failure can be reproduced. The ASSERT
  // macros stop at the first mismatch instead of reporting thousands.
  std::mt19937_64 rng(58);
  std::uniform_real_distribution<double> angle(-PI, PI), coord(-1, 1);
  for (int i = 0; i < 10000; ++i) {
    Vec3 a{angle(rng), angle(rng), angle(rng)}, b{angle(rng), angle(rng), angle(rng)};
    Vec3 v{coord(rng), coord(rng), coord(rng)};
    Quat qa = quat_from_euler_radians(a), qb = quat_from_euler_radians(b);
    // The rightmost factor acts first: X, then Y, then Z, about fixed axes. Components are
    // compared directly although q and -q are the same rotation, so the sign has to agree with
    // Eigen's product too.
    Eigen::Quaterniond ea = Eigen::AngleAxisd(a[2], Eigen::Vector3d::UnitZ()) *
                            Eigen::AngleAxisd(a[1], Eigen::Vector3d::UnitY()) *
                            Eigen::AngleAxisd(a[0], Eigen::Vector3d::UnitX());
    ASSERT_NEAR(qa.x, ea.x(), 1e-12);
    ASSERT_NEAR(qa.y, ea.y(), 1e-12);
    ASSERT_NEAR(qa.z, ea.z(), 1e-12);
    ASSERT_NEAR(qa.w, ea.w(), 1e-12);

    // The product is order-sensitive: `quat_mul(qa, qb)` turns by `qb` first and then by `qa`, as
    // Eigen's operator does.
    Quat p = quat_mul(qa, qb);
    Eigen::Quaterniond ep = to_eigen(qa) * to_eigen(qb);
    ASSERT_NEAR(p.x, ep.x(), 1e-12);
    ASSERT_NEAR(p.y, ep.y(), 1e-12);
    ASSERT_NEAR(p.z, ep.z(), 1e-12);
    ASSERT_NEAR(p.w, ep.w(), 1e-12);

    // `qa` comes from Euler angles and so has unit length, which Eigen's quaternion-times-vector
    // product relies on.
    Vec3 r = quat_rotate(qa, v);
    Eigen::Vector3d er = to_eigen(qa) * Eigen::Vector3d(v[0], v[1], v[2]);
    ASSERT_NEAR(r[0], er.x(), 1e-12);
    ASSERT_NEAR(r[1], er.y(), 1e-12);
    ASSERT_NEAR(r[2], er.z(), 1e-12);
  }
}

TEST(Manip_Maths, EulerOrderTurnsXFirst) {
  expect_near3(quat_rotate(Quat{}, {1, 2, 3}), {1, 2, 3}, 0);
  expect_near3(quat_rotate(quat_from_euler_radians(deg(0, 0, 90)), {1, 0, 0}), {0, 1, 0}, 1e-15);
  // Turning about X first takes Y to Z, and the Z turn then leaves it alone. In the opposite order
  // Y would go to -X and stay there.
  expect_near3(quat_rotate(quat_from_euler_radians(deg(90, 0, 90)), {0, 1, 0}), {0, 0, 1}, 1e-15);
}

TEST(Manip_Maths, EulerAnglesRoundTrip) {
  Vec3 back = euler_from_quat(quat_from_euler_radians(deg(30, 40, 50)));
  expect_near3(back * RAD_TO_DEG, {30, 40, 50}, 1e-12);
  // Past the pole the equivalent triple comes back.
  Vec3 flipped = euler_from_quat(quat_from_euler_radians(deg(0, 200, 0))) * RAD_TO_DEG;
  // 200 degrees about Y is the same rotation as (180, -20, 180): the middle angle comes back
  // within 90 degrees of zero, and the outer two take up the half turns.
  EXPECT_NEAR(flipped[1], -20, 1e-12);
  // +180 and -180 are the same turn and rounding may decide which one comes back, so the sign is
  // dropped.
  EXPECT_NEAR(std::abs(flipped[0]), 180, 1e-12);
  EXPECT_NEAR(std::abs(flipped[2]), 180, 1e-12);
}

// ------------------------------------------------------------ rays and sizes

Manip_Camera looking_down_y() {
  Manip_Camera c;
  c.position = {0, -10, 0};
  c.forward = {0, 1, 0};
  c.right = {1, 0, 0};
  c.up = {0, 0, 1};
  c.field_of_view = 60;
  // Matches the 200 x 100 viewport that the ray tests pass in.
  c.aspect = 2;
  return c;
}

TEST(Manip_Maths, PerspectiveRaysSpreadOverTheFieldOfView) {
  Manip_Camera cam = looking_down_y();
  // Pixel coordinates are normalised: (0, 0) is the view centre and 1 is the right or top edge.
  expect_near3(camera_pixel_ray(0, 0, 200, 100, cam), cam.forward, 1e-15);
  Vec3 edge = camera_pixel_ray(1, 0, 200, 100, cam);
  // `field_of_view` is the full horizontal angle, so 60 degrees puts the edge ray 30 degrees off
  // the forward axis. The arc cosine loses the side, hence the separate sign check on x.
  EXPECT_NEAR(std::acos(dot(edge, cam.forward)) * RAD_TO_DEG, 30, 1e-12);
  EXPECT_GT(edge[0], 0);
  // Vertically the half-angle shrinks with the aspect: tan = tan(30) / 2.
  Vec3 top = camera_pixel_ray(0, 1, 200, 100, cam);
  EXPECT_NEAR(top[2] / top[1], std::tan(30 * DEG_TO_RAD) / 2, 1e-15);
  EXPECT_NEAR(length(top), 1, 1e-15);

  Manip_State state;
  state.camera = cam;
  // In perspective the ray origin is the camera position whatever the pixel.
  expect_near3(get_manip_position(state, 0.7, -0.3), cam.position, 0);
}

TEST(Manip_Maths, OrthographicRaysAreParallelWithOriginsOnTheViewPlane) {
  Manip_State state;
  state.camera = looking_down_y();
  state.camera.orthographic = true;
  state.camera.orthographic_width = 50;
  for (Vec2 p : {Vec2{0, 0}, Vec2{1, 0}, Vec2{-0.5, 0.25}}) {
    expect_near3(camera_pixel_ray(p[0], p[1], 200, 100, state.camera), state.camera.forward, 0);
    Vec3 o = get_manip_position(state, p[0], p[1]);
    EXPECT_EQ(o[1], -10);
    EXPECT_EQ(o[0], p[0] * 50);
    // Both axes scale by the same 50, and the aspect of 2 does not enter: (-0.5, 0.25) gives x =
    // -25 and z = 12.5. A width of 50 thus reaches 50 units to either side.
    EXPECT_EQ(o[2], p[1] * 50);
  }
}

TEST(Manip_Maths, GizmoScaleKeepsScreenSize) {
  Manip_State state;
  state.camera = looking_down_y();
  state.manips.resize(1);
  state.specific_manips.resize(1);
  state.manips[0].position = {0, 15, 0};           // 25 away
  // The distance is measured straight to the camera, sqrt(3² + 4²) = 5, not as the depth of 4
  // along the view direction.
  state.specific_manips[0].position = {3, -6, 0};  // 5 away
  update_gizmo_scales(state, {600, 800}, 1);       // diagonal 1000
  // Size grows in proportion to distance, which cancels the perspective shrinking: 3.5 at 25 units
  // and 0.7 at 5 units look equally large.
  EXPECT_NEAR(state.manips[0].gizmo_scale, 0.14 * 25, 1e-12);
  EXPECT_NEAR(state.specific_manips[0].gizmo_scale, 0.14 * 5, 1e-12);
  state.manip_scale = 1.5;
  update_gizmo_scales(state, {600, 800}, 2);
  // The state's own scale and the argument multiply: 1.5 * 2 = 3, so 3.5 becomes 10.5.
  EXPECT_NEAR(state.manips[0].gizmo_scale, 3 * 0.14 * 25, 1e-12);

  state.manip_scale = 1;
  state.camera.orthographic = true;
  state.camera.orthographic_width = 80;
  update_gizmo_scales(state, {600, 800}, 1);
  // Without perspective the distance drops out, so both gizmos get 4.032 although one is five
  // times farther away.
  EXPECT_DOUBLE_EQ(state.manips[0].gizmo_scale, 140 * 0.00036 * 80);
  EXPECT_DOUBLE_EQ(state.specific_manips[0].gizmo_scale, 140 * 0.00036 * 80);
}

// ------------------------------------------------------------ light angles

TEST(Manip_Maths, LightAnglesFromPositionsAreZUp) {
  nodes::Node_Light_Spot spot;
  // This field selects the source of the angles: Positions derives them from the two points,
  // Angles returns the stored pair.
  spot.light_dir_definition_prev = nodes::Spot_Light_Definition_Type::Positions;
  spot.light_position = {1, 2, 3};
  spot.light_target_position = {1, 2, 4};  // straight above
  std::array<double, 2> a = nodes::angles_toward_target(spot);
  // The result is {azimuth, elevation} in degrees. A target straight above gives elevation -90.
  // The horizontal offset is zero there, so geometry fixes no azimuth and the test pins -90 for
  // it.
  EXPECT_DOUBLE_EQ(a[0], -90);
  EXPECT_DOUBLE_EQ(a[1], -90);
  spot.light_target_position = {1, 1, 3};  // level, towards -Y
  a = nodes::angles_toward_target(spot);
  // Azimuth 0 points along -Y, and a level target has elevation 0.
  EXPECT_NEAR(a[0], 0, 1e-12);
  EXPECT_NEAR(a[1], 0, 1e-12);

  spot.light_dir_definition_prev = nodes::Spot_Light_Definition_Type::Angles;
  spot.light_azimuth = 12;
  spot.light_elevation = 34;
  // The positions set above are still in place, so this also shows that they are ignored in Angles
  // mode.
  EXPECT_EQ(nodes::angles_toward_target(spot), (std::array<double, 2>{12, 34}));

  nodes::Node_Light_Directional sun;
  sun.light_dir_definition_prev = nodes::Dir_Light_Definition_Type::Positions;
  sun.light_source_position = {0, 0, 10};
  sun.light_target_position = {0, 0, 0};  // shining straight down
  a = nodes::angles_toward_target_directional(sun);
  // Shining down is +90, the same sign convention as the spot light, where aiming up gave -90. The
  // azimuth is left unchecked because the direction is vertical.
  EXPECT_DOUBLE_EQ(a[1], 90);
  sun.light_dir_definition_prev = nodes::Dir_Light_Definition_Type::Angles;
  sun.light_azimuth = -5;
  sun.light_elevation = 45;
  EXPECT_EQ(nodes::angles_toward_target_directional(sun), (std::array<double, 2>{-5, 45}));
}

}  // namespace
