// The consumer walk, the node accessors and the two setters of dragged
// transforms, checked against placements computed independently with Eigen.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cstring>
#include <random>

#include "manip_scene.h"

namespace {

using namespace manip_test;
using Eigen::Matrix3d;
using Eigen::Vector3d;

// Turns about x first, then y, then z, since the rightmost factor acts first on a column vector.
// Order matters: for {90, 0, 90} the y axis goes to z and stays there, while turning about z first
// would send it to -x.
Matrix3d rotation_of_degrees(const Vec3& d) {
  constexpr double k = 3.141592653589793 / 180;
  return (Eigen::AngleAxisd(d[2] * k, Vector3d::UnitZ()) * Eigen::AngleAxisd(d[1] * k, Vector3d::UnitY()) *
          Eigen::AngleAxisd(d[0] * k, Vector3d::UnitX()))
      .toRotationMatrix();
}
Vector3d v3(const Vec3& v) { return {v[0], v[1], v[2]}; }

// Compares matrices, not angles, because different triples can describe one rotation: {180, 0,
// 180} and {0, 180, 0} both give diag(-1, 1, -1).
void expect_same_rotation(const Vec3& degrees, const Matrix3d& expected) {
  EXPECT_TRUE(rotation_of_degrees(degrees).isApprox(expected, 1e-12))
      << "got\n" << rotation_of_degrees(degrees) << "\nexpected\n" << expected;
}

using Walk = Scene;

TEST_F(Walk, PrimitiveThroughTransformIntoEmitterComposesBothPlacements) {
  // A fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(61);
  std::uniform_real_distribution<double> pos(-5, 5), ang(-180, 180);
  for (int round = 0; round < 20; ++round) {
    auto* prim = add<nodes::Node_Shape_Primitive>();
    auto* xf = add<nodes::Node_Shape_Transform>();
    auto* em = add<nodes::Node_Emitter>();
    link(prim, "Shape", xf, "Shapes");
    link(xf, "Shape", em, "Shapes");
    // The primitive gets a random placement too, yet the expected values below never use it: the
    // entry must hold only what the consumers add, not the starting node's own transform.
    for (auto* t : {&prim->transform, &xf->transform, &em->transform}) {
      t->position = {pos(rng), pos(rng), pos(rng)};
      t->rotation = {ang(rng), ang(rng), ang(rng)};
    }
    Walk_Entries e;
    walk_consumers(prim, e);
    // An assertion that ends the test, because the lines below index the first entry.
    ASSERT_EQ(e.size(), 1u);
    Matrix3d rt = rotation_of_degrees(xf->transform.rotation), re = rotation_of_degrees(em->transform.rotation);
    // The emitter's position is turned by the transform's rotation before the transform's position
    // is added. With the transform at (1, 0, 0) turned 90 degrees about z and the emitter at (1,
    // 0, 0), the entry lies at (1, 1, 0).
    Vector3d expected = v3(xf->transform.position) + rt * v3(em->transform.position);
    EXPECT_TRUE(v3(e.positions[0]).isApprox(expected, 1e-12)) << v3(e.positions[0]).transpose();
    expect_same_rotation(e.rotations[0], re * rt);
  }
}

// The primitive reaches one emitter through the transform and a second one directly, so the two
// paths can be cut one at a time.
TEST_F(Walk, SwitchedOffNodeContributesNothingDownstream) {
  auto* prim = add<nodes::Node_Shape_Primitive>();
  auto* xf = add<nodes::Node_Shape_Transform>();
  auto* em = add<nodes::Node_Emitter>();
  auto* em2 = add<nodes::Node_Emitter>();
  link(prim, "Shape", xf, "Shapes");
  link(xf, "Shape", em, "Shapes");
  link(prim, "Shape", em2, "Shapes");
  Walk_Entries e;
  walk_consumers(prim, e);
  EXPECT_EQ(e.size(), 2u);
  // Cuts off the emitter behind the transform although that emitter is still on; only the direct
  // link is left to count.
  xf->on = false;
  e.clear();
  walk_consumers(prim, e);
  EXPECT_EQ(e.size(), 1u);
  em2->on = false;
  e.clear();
  walk_consumers(prim, e);
  EXPECT_EQ(e.size(), 0u);
}

TEST_F(Walk, NodeOutsideTheShapeChainStandsForTheOrigin) {
  auto* light = add<nodes::Node_Light_Point>();
  auto* shading = add<nodes::Node_Shading>();
  // A position away from zero, so that the zeros expected below cannot come from the light itself.
  light->light_position = {3, 4, 5};
  link(light, "Light", shading, "Lights");
  Walk_Entries e;
  walk_consumers(light, e);
  ASSERT_EQ(e.size(), 1u);
  expect_near3(e.positions[0], {0, 0, 0}, 0);
  expect_near3(e.rotations[0], {0, 0, 0}, 0);
}

TEST_F(Walk, ForceIntoTwoEmittersGivesTwoEntriesInLinkOrder) {
  auto* force = add<nodes::Node_Force_Point>();
  auto* a = add<nodes::Node_Emitter>();
  auto* b = add<nodes::Node_Emitter>();
  b->transform.position = {2, 0, 0};
  a->transform.position = {1, 0, 0};
  // Linked in the reverse of the creation order, so finding x = 2 first shows that links, not node
  // creation, set the order.
  link(force, "Force", b, "Forces");
  link(force, "Force", a, "Forces");
  Walk_Entries e;
  walk_consumers(force, e);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e.positions[0][0], 2);
  EXPECT_EQ(e.positions[1][0], 1);
}

TEST_F(Walk, ConsumerFilterKeepsTheLengthAndWritesFromTheFirstIndex) {
  auto* prim = add<nodes::Node_Shape_Primitive>();
  auto* a = add<nodes::Node_Particles_Emitter>();
  auto* b = add<nodes::Node_Particles_Emitter>();
  link(prim, "Shape", a, "Shape");
  link(prim, "Shape", b, "Shape");
  b->transform.position = {0, 7, 0};
  prim->type = flamelux_simulator::Primitive_Emit_Type::Torus;
  prim->torus_inner_radius = 1;
  prim->torus_outer_radius = 3;
  state.specific_manips.resize(4);
  // Marker values: whatever the setup leaves alone stays recognisable, as the 42 checked below.
  for (Manip& m : state.specific_manips) m.scale = {9, 9, 42};
  // Both emitters consume the primitive, but only the entry for `b` is wanted. It goes to index 2,
  // the given start, not to 3 as its place among the consumers might suggest.
  setup_shape_manip(state, prim, b, 2);
  ASSERT_EQ(state.specific_manips.size(), 4u);
  EXPECT_EQ(state.specific_manips[1].kind, Manip_Kind::Transform);
  EXPECT_EQ(state.specific_manips[3].kind, Manip_Kind::Transform);
  const Manip& r = state.specific_manips[2];
  EXPECT_EQ(r.kind, Manip_Kind::Shape);
  expect_near3(r.position, {0, 7, 0});
  // The outer and inner radii added, 3 + 1, on all three axes.
  expect_near3(r.start_scale, {4, 4, 4});
  // A torus outline keeps the third component of `scale`.
  expect_near3(r.scale, {3, 1.025, 42}, 0);
  // No consumer: the list takes one record per emitter reached.
  setup_shape_manip(state, prim, nullptr, 0);
  // Down from four records: without a consumer the old length is not kept.
  EXPECT_EQ(state.specific_manips.size(), 2u);
}

// ------------------------------------------------------------ setters

TEST_F(Walk, PositionSetterWritesTheFieldTheUserEditsPerKind) {
  auto* spot = add<nodes::Node_Light_Spot>();
  auto* dir = add<nodes::Node_Light_Directional>();
  auto* point = add<nodes::Node_Light_Point>();
  auto* cam = add<nodes::Node_Camera>();
  auto* prim = add<nodes::Node_Shape_Primitive>();
  const Vec3 v{1, 2, 3}, w{4, 5, 6};
  // Copies taken before any setter runs, to show afterwards that the neighbouring field kept its
  // value.
  const Vec3 spot_light = spot->light_position, dir_target = dir->light_target_position;
  const Vec3 cam_position = cam->position, offset = prim->position_offset;
  // The flag picks the end of a light that has a target: true writes the target, false the source,
  // as for the directional light below. The point light has one position and takes it even with
  // true.
  set_node_manip_position(spot, true, v);
  expect_near3(spot->light_target_position, v, 0);
  expect_near3(spot->light_position, spot_light, 0);
  set_node_manip_position(dir, false, v);
  expect_near3(dir->light_source_position, v, 0);
  expect_near3(dir->light_target_position, dir_target, 0);
  set_node_manip_position(point, true, w);
  expect_near3(point->light_position, w, 0);
  // A camera holds its position twice. The setter writes the exposed one and leaves the evaluated
  // one alone.
  set_node_manip_position(cam, false, v);
  expect_near3(cam->exposed.position, v, 0);
  expect_near3(cam->position, cam_position, 0);
  set_node_manip_position(prim, false, w);
  expect_near3(prim->position, w, 0);
  expect_near3(prim->position_offset, offset, 0);
}

TEST_F(Walk, RotationSetterStoresValuesUnchangedAndSkipsKindsWithoutRotation) {
  auto* cam = add<nodes::Node_Camera>();
  const double evaluated_yaw = cam->yaw;
  // The components map to pitch, roll, yaw in that order, so the third value, 30, lands in yaw.
  set_node_manip_rotation(cam, {10, 20, 30});
  EXPECT_EQ(cam->exposed.pitch, 10);
  EXPECT_EQ(cam->exposed.roll, 20);
  EXPECT_EQ(cam->exposed.yaw, 30);
  EXPECT_EQ(cam->yaw, evaluated_yaw);
  auto* collider = add<nodes::Node_Collider>();
  // Two full turns and 5 degrees each way: the setter must not wrap 725 to 5.
  set_node_manip_rotation(collider, {725, 0, -725});
  expect_near3(collider->rotation, {725, 0, -725}, 0);

  auto* point = add<nodes::Node_Light_Point>();
  auto* force = add<nodes::Node_Force_Point>();
  auto* vort = add<nodes::Node_Force_Vorticles>();
  auto* render = add<nodes::Node_Render>();
  for (graph::Node* n : std::initializer_list<graph::Node*>{point, force, vort, render}) {
    // Holds a byte copy of whichever node is under test, so a kind added to this list must be no
    // larger than Node_Render.
    std::vector<unsigned char> before(sizeof(nodes::Node_Render));
    // The loop sees only base pointers, so the full size is chosen per concrete type; the base's
    // size would leave the derived fields unchecked.
    size_t size = n == render ? sizeof(nodes::Node_Render)
                  : n == point ? sizeof(nodes::Node_Light_Point)
                  : n == force ? sizeof(nodes::Node_Force_Point)
                               : sizeof(nodes::Node_Force_Vorticles);
    std::memcpy(before.data(), static_cast<void*>(n), size);
    set_node_manip_rotation(n, {1, 2, 3});
    // The render node has no position to edit either, so both setters must leave its bytes as they
    // were.
    if (n == render) set_node_manip_position(n, false, {1, 2, 3});
    EXPECT_EQ(std::memcmp(before.data(), static_cast<void*>(n), size), 0) << n->info->label;
  }
}

TEST_F(Walk, AccessorsReadPerKind) {
  auto* cam = add<nodes::Node_Camera>();
  // The getter reads the evaluated fields, whereas the rotation setter writes the exposed ones.
  cam->pitch = 1;
  cam->roll = 2;
  cam->yaw = 3;
  // Pitch, roll, yaw: the order the walk and the rotation setter share.
  expect_near3(*get_node_manip_rotation(cam), {1, 2, 3}, 0);
  auto* spot = add<nodes::Node_Light_Spot>();
  spot->light_target_position = {9, 9, 9};
  expect_near3(*get_node_manip_position(spot, true), {9, 9, 9}, 0);
  EXPECT_FALSE(get_node_manip_rotation(spot).has_value());
  EXPECT_FALSE(get_node_manip_rotation(add<nodes::Node_Force_Point>()).has_value());
  EXPECT_FALSE(get_node_manip_position(add<nodes::Node_Scene>(), false).has_value());

  auto* prim = add<nodes::Node_Shape_Primitive>();
  prim->type = flamelux_simulator::Primitive_Emit_Type::Tube;
  prim->tube_radius = 3;
  prim->tube_height = 2;
  Vec3 s = get_node_manip_scale(prim);
  // The radius times the square root of 2, as 3 * 3 + 3 * 3 = 18; the height passes through
  // unscaled.
  EXPECT_DOUBLE_EQ(s[0], std::sqrt(18.0));
  EXPECT_EQ(s[2], 2);
  prim->type = flamelux_simulator::Primitive_Emit_Type::Cylinder;
  prim->cylinder_radius = 3;
  prim->cylinder_height = 2;
  // Unlike the tube, the cylinder gives its radius as it is.
  expect_near3(get_node_manip_scale(prim), {3, 3, 2}, 0);
  prim->type = flamelux_simulator::Primitive_Emit_Type::Capsule;
  // A capsule has unit scale, even with the tube and cylinder sizes still set on the node.
  expect_near3(get_node_manip_scale(prim), {1, 1, 1}, 0);
}

}  // namespace
