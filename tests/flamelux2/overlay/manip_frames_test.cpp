// Frames of generate_manip: gizmo records by rule, the camera of the frame,
// drags written back into the nodes, and selections that change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "manip_scene.h"
#include "qui/context.h"

namespace {

using namespace manip_test;
using Type = flamelux_simulator::Primitive_Emit_Type;
constexpr double PI = 3.141592653589793;

using Frames = Scene;

// The view spans 8 units either side: 16 pixels a unit, the origin at the
// viewport's centre (128, 128).
TEST_F(Frames, SphereUnderTurnedEmitterMovesInTheEmittersFrame) {
  auto* sphere = add<nodes::Node_Shape_Primitive>();
  auto* emitter = add<nodes::Node_Emitter>();
  link(sphere, "Shape", emitter, "Shapes");
  // A quarter turn about Z carries the emitter's local -Y onto world X: (0, -1, 0) becomes (1, 0,
  // 0). A drag along world X therefore has to arrive in the sphere's own position as a negative Y.
  emitter->transform.rotation = {0, 0, 90};
  select(sphere);
  manip_scale = 1000;  // a long X arrow
  // Two units right of the origin, on the long X arrow and clear of the centre dot. The hover
  // found in this frame is what the press below grabs.
  move_to(128 + 32, 128);
  frame();
  ASSERT_EQ(state.manips.size(), 1u);
  EXPECT_TRUE(state.manips[0].axes[0]);
  h.press();
  frame();
  EXPECT_TRUE(state.manips[0].dragging);
  move_to(128 + 48, 128);  // one unit along world X
  frame();
  // A second frame with the pointer at rest. The sphere must still be one unit from its start, so
  // a drag is measured from where it began and does not add up frame by frame.
  frame();
  expect_near3(sphere->position, {0, -1, 0}, 1e-12);
  h.release();
  frame();
  EXPECT_FALSE(state.manips[0].dragging);
}

// One drag of one unit along +X. press_target picks the end that is grabbed; light and target are
// the positions expected afterwards, from a start at (-2, 0, 0) and (2, 0, 0).
struct Spot_Drag {
  bool press_target;
  Vec3 light, target;
};

// Grabbing the target moves it from 2 to 3 and leaves the light at -2. Grabbing the light moves
// both, -2 to -1 and 2 to 3, so the beam keeps its direction and length.
TEST_F(Frames, SpotDragMovesTheTargetAloneOrBothPoints) {
  for (Spot_Drag row : {Spot_Drag{true, {-2, 0, 0}, {3, 0, 0}}, Spot_Drag{false, {-1, 0, 0}, {3, 0, 0}}}) {
    SCOPED_TRACE(row.press_target ? "target" : "light");
    auto* spot = add<nodes::Node_Light_Spot>();
    spot->light_dir_definition = nodes::Spot_Light_Definition_Type::Positions;
    spot->light_dir_definition_prev = nodes::Spot_Light_Definition_Type::Positions;
    spot->light_position = {-2, 0, 0};
    spot->light_target_position = {2, 0, 0};
    select(spot);
    // The two points lie 2 units either side of the origin, so they are seen at pixels 160 and 96.
    double x = row.press_target ? 128 + 32 : 128 - 32;
    move_to(x, 128);
    frame();
    h.press();
    frame();
    ASSERT_EQ(state.manips.size(), 1u);
    // Part 0 is the light and part 1 the target. The press settles which one the gizmo stands on,
    // and the node's active_part agrees with it after the release.
    EXPECT_EQ(state.manips[0].part, row.press_target ? 1 : 0);
    EXPECT_TRUE(state.manips[0].center);
    move_to(x + 16, 128);
    frame();
    frame();
    h.release();
    frame();
    expect_near3(spot->light_position, row.light, 1e-12);
    expect_near3(spot->light_target_position, row.target, 1e-12);
    EXPECT_EQ(spot->active_part, row.press_target ? 1 : 0);
    // The next row adds a spot of its own, so this one leaves the graph first.
    graph::remove_node(graph, spot);
  }
}

// The node's stored active part reaches the gizmo one frame late: the first frame still places it
// on the light, the second on the target. Rotate mode gives this node no gizmo at all.
TEST_F(Frames, SpotWithActiveTargetShowsItFromTheSecondFrameAndNoneInRotate) {
  auto* spot = add<nodes::Node_Light_Spot>();
  spot->light_position = {-2, 0, 0};
  spot->light_target_position = {2, 0, 0};
  spot->active_part = 1;
  select(spot);
  // Far from both points, which are seen at (96, 128) and (160, 128), so neither hover nor press
  // can change the active part.
  move_to(5, 5);
  frame();
  ASSERT_EQ(state.manips.size(), 1u);
  expect_near3(state.manips[0].position, {-2, 0, 0}, 0);
  frame();
  ASSERT_EQ(state.manips.size(), 1u);
  expect_near3(state.manips[0].position, {2, 0, 0}, 0);
  EXPECT_EQ(spot->active_part, 1);
  state.gizmo_mode = Gizmo_Mode::Rotate;
  frame();
  EXPECT_TRUE(state.manips.empty());
}

TEST_F(Frames, ViewingCameraHasNoGizmoAnotherCameraOne) {
  auto* viewing = add<nodes::Node_Camera>();
  auto* other = add<nodes::Node_Camera>();
  other->exposed.position = {1, 2, 3};
  other->exposed.pitch = 10;
  other->exposed.roll = 20;
  other->exposed.yaw = 30;
  select(viewing);
  // generate_manip is called directly because the camera of the frame has to be the node itself;
  // frame() would look through the fixture's own view.
  h.frame([&] {
    generate_manip(state, *sim, *graph, VIEWPORT_ID, ORIGIN, SIZE, 100, *h.ctx, *viewing, project);
  });
  EXPECT_TRUE(state.manips.empty());
  select(other);
  h.frame([&] {
    generate_manip(state, *sim, *graph, VIEWPORT_ID, ORIGIN, SIZE, 100, *h.ctx, *viewing, project);
  });
  ASSERT_EQ(state.manips.size(), 1u);
  const Manip& m = state.manips[0];
  EXPECT_EQ(m.kind, Manip_Kind::Camera);
  expect_near3(m.position, {1, 2, 3}, 0);
  // The camera's gizmo turns (roll, pitch, yaw) as (x, y, z).
  Quat q = quat_of_degrees({20, 10, 30});
  EXPECT_DOUBLE_EQ(m.rotation.x, q.x);
  EXPECT_DOUBLE_EQ(m.rotation.y, q.y);
  EXPECT_DOUBLE_EQ(m.rotation.z, q.z);
  EXPECT_DOUBLE_EQ(m.rotation.w, q.w);
}

TEST_F(Frames, CameraOfTheFrameLetterboxesAndScalesOrthographicViews) {
  // A default perspective camera: the field of view as it is.
  view.projection = flamelux_simulator::Camera_Projection::Perspective;
  frame();
  EXPECT_NEAR(state.camera.field_of_view, 60, 1e-12);
  EXPECT_EQ(state.camera.ndc_scale, (Vec2{1, 1}));
  // Straight ahead lands in the centre, half the field of view aside on the
  // right edge, and the near plane at depth -1.
  const double d = 40, half = std::tan(30 * PI / 180) * d;
  // The camera stands at z = 100 and looks down -Z, so these points lie 40 units ahead, at z = 60.
  // Half of the 60 degree field of view is tan(30) * 40, about 23.1 units aside.
  Vec2 centre = pixel_of({0, 0, 100 - d}), edge = pixel_of({half, 0, 100 - d}), top = pixel_of({0, half, 100 - d});
  EXPECT_NEAR(centre[0], 128, 1e-9);
  EXPECT_NEAR(edge[0], 256, 1e-9);
  EXPECT_NEAR(top[1], 256, 1e-9);  // square viewport: the same angle up
  const auto& m = state.view_projection;
  const Vec3 near{0, 0, 100 - 0.1};
  // The matrix is stored by columns: clip z takes elements 2, 6, 10 and 14, clip w takes 3, 7, 11
  // and 15. The depth compared is z after the division by w.
  double z = m[2] * near[0] + m[6] * near[1] + m[10] * near[2] + m[14];
  double w = m[3] * near[0] + m[7] * near[1] + m[11] * near[2] + m[15];
  EXPECT_NEAR(z / w, -1, 1e-9);
  // Not the default camera and half as wide as the viewport: k = 2.
  project.default_camera = nullptr;
  view.display_resolution.w.value = 100;
  view.display_resolution.h.value = 200;
  frame();
  // It is the tangent of the half angle that doubles, not the angle: tan(30) * 2 is about 1.155,
  // which gives about 98.2 degrees instead of 120.
  double expected = 2 * std::atan(std::tan(30 * PI / 180) * 2) * 180 / PI;
  EXPECT_NEAR(state.camera.field_of_view, expected, 1e-9);
  EXPECT_GT(state.camera.field_of_view, 60);

  // Orthographic, viewport twice as wide as tall, voxel size 0.5.
  view.projection = flamelux_simulator::Camera_Projection::Orthographic;
  // Being the default camera again switches the letterboxing off, so the 100 x 200 display
  // resolution set above no longer counts.
  project.default_camera = &view;
  sim->voxel_size = 0.5f;
  h.frame([&] { generate_manip(state, *sim, *graph, VIEWPORT_ID, ORIGIN, {200, 100}, 100, *h.ctx, view, project); });
  // The X scale equals the voxel size 0.5, the Y scale that size over the aspect: 0.5 / 2 = 0.25.
  // With 8 * 0.5 = 4 units to either side, the matrix's first element is 1 / 4.
  EXPECT_EQ(state.camera.ndc_scale, (Vec2{0.5, 0.25}));
  EXPECT_DOUBLE_EQ(state.view_projection[0], 1 / (0.5 * 8));
  EXPECT_DOUBLE_EQ(state.camera.aspect, 2);
}

// ------------------------------------------------------------ write-back

struct Scale_Row {
  const char* what;
  Type type;
  std::array<bool, 3> axes;
  bool center;
  Vec3 factors;
};

// Skips hover and pointer: each call fills one record by hand as if a drag were under way and lets
// apply_manip_change write the sizes. The node written to is the selected one, so the select above
// is needed.
TEST_F(Frames, ScaleDragWritesSizesByPrimitiveType) {
  auto* prim = add<nodes::Node_Shape_Primitive>();
  auto* emitter = add<nodes::Node_Emitter>();
  link(prim, "Shape", emitter, "Shapes");
  select(prim);
  state.gizmo_mode = Gizmo_Mode::Scale;
  auto drag = [&](Type t, std::array<bool, 3> axes, bool center, Vec3 factors) {
    prim->type = t;
    // A fresh record for each drag, so no axis, centre flag or scale of the previous one leaks in.
    state.manips.assign(1, Manip{});
    Manip& m = state.manips[0];
    // Read after the type is set and before anything is written: the factors multiply the sizes
    // the node has at this moment.
    m.start_scale = get_node_manip_scale(prim);
    m.scale = factors;
    m.axes = axes;
    m.center = center;
    m.dragging = true;
    apply_manip_change(state, *graph);
  };
  prim->cylinder_radius = 1;
  prim->cylinder_height = 2;
  // Z alone writes nothing for a cylinder, even with a factor of 3.
  drag(Type::Cylinder, {false, false, true}, false, {1, 1, 3});
  EXPECT_EQ(prim->cylinder_radius, 1);
  EXPECT_EQ(prim->cylinder_height, 2);
  // The radius takes the mean of the X and Y factors: 1 * (2 + 3) / 2 = 2.5. The height takes the
  // Z factor, here 1.
  drag(Type::Cylinder, {true, true, false}, false, {2, 3, 1});
  EXPECT_DOUBLE_EQ(prim->cylinder_radius, 2.5);
  EXPECT_DOUBLE_EQ(prim->cylinder_height, 2);

  prim->torus_inner_radius = 1;
  prim->torus_outer_radius = 4;
  // The outer radius is scaled, 4 * 2 = 8, and the inner one keeps its ratio of 1 to 4, which
  // gives 2.
  drag(Type::Torus, {}, true, {2, 2, 2});
  EXPECT_DOUBLE_EQ(prim->torus_outer_radius, 8);
  EXPECT_DOUBLE_EQ(prim->torus_inner_radius, 2);
  // An outer radius of 0 has no ratio: the inner radius stays, nothing is NaN.
  prim->torus_outer_radius = 0;
  drag(Type::Torus, {}, true, {2, 2, 2});
  EXPECT_EQ(prim->torus_inner_radius, 2);
  EXPECT_EQ(prim->torus_outer_radius, 0);

  prim->cone_height = 0;
  prim->cone_radius_one = 1;
  prim->cone_radius_two = 0.5;
  // The radii follow the growth of the height. A height of 0 has no such ratio, so both stay; with
  // a height of 2 the factor 3 applies to all three sizes.
  drag(Type::Cone, {}, true, {3, 3, 3});
  EXPECT_EQ(prim->cone_radius_one, 1);
  EXPECT_EQ(prim->cone_radius_two, 0.5);
  prim->cone_height = 2;
  drag(Type::Cone, {}, true, {3, 3, 3});
  EXPECT_DOUBLE_EQ(prim->cone_height, 6);
  EXPECT_DOUBLE_EQ(prim->cone_radius_one, 3);
  EXPECT_DOUBLE_EQ(prim->cone_radius_two, 1.5);

  prim->box_size = {1, 2, 3};
  drag(Type::Box, {true, false, false}, false, {2, 1, 1});
  expect_near3(prim->box_size, {2, 2, 3}, 0);

  // Not being dragged: nothing is written.
  prim->sphere_radius = 1;
  prim->type = Type::Sphere;
  // The new record is not marked as dragging. Its factor of 5 would show as a radius of 5 if it
  // were written.
  state.manips.assign(1, Manip{});
  state.manips[0].center = true;
  state.manips[0].start_scale = {1, 1, 1};
  state.manips[0].scale = {5, 5, 5};
  apply_manip_change(state, *graph);
  EXPECT_EQ(prim->sphere_radius, 1);
}

TEST_F(Frames, RotateDragsWriteCameraAndLightAngles) {
  auto* cam = add<nodes::Node_Camera>();
  select(cam);
  state.gizmo_mode = Gizmo_Mode::Rotate;
  state.manips.assign(1, Manip{});
  // X goes to roll, Y to pitch and Z to yaw.
  state.manips[0].rotation = quat_of_degrees({10, 20, 30});
  const double pitch = cam->exposed.pitch;
  apply_manip_change(state, *graph);
  EXPECT_EQ(cam->exposed.pitch, pitch) << "nothing is written without a drag";
  state.manips[0].dragging = true;
  apply_manip_change(state, *graph);
  EXPECT_NEAR(cam->exposed.roll, 10, 1e-12);
  EXPECT_NEAR(cam->exposed.pitch, 20, 1e-12);
  EXPECT_NEAR(cam->exposed.yaw, 30, 1e-12);

  auto* dir = add<nodes::Node_Light_Directional>();
  select(dir);
  // The same record, still marked as dragging, now meets the light. X becomes the azimuth and Y
  // the elevation; the 30 degrees about Z have no field to go to.
  apply_manip_change(state, *graph);
  EXPECT_NEAR(dir->light_azimuth, 10, 1e-12);
  EXPECT_NEAR(dir->light_elevation, 20, 1e-12);
}

TEST_F(Frames, SelectingWithoutDraggingLeavesTheNodeByteIdentical) {
  for (Gizmo_Mode mode : {Gizmo_Mode::Rotate, Gizmo_Mode::Move}) {
    auto* collider = add<nodes::Node_Collider>();
    // 200 degrees, like the azimuth of 400 below, does not survive a trip through a quaternion and
    // back as the same number. Any write-back without a drag would show in the bytes.
    collider->transform.rotation = {0, 200, 0};
    collider->rotation = {0, 200, 0};
    auto* spot = add<nodes::Node_Light_Spot>();
    spot->light_position = {1, 2, 3};
    spot->light_target_position = {0.125, 0.25, 0.5};
    spot->light_azimuth = 400;
    spot->active_part = 1;
    state.gizmo_mode = mode;
    for (graph::Node* n : std::initializer_list<graph::Node*>{collider, spot}) {
      // The pointer is to the base class, so the size of the concrete node has to be chosen here;
      // otherwise the fields of the derived type would go unchecked.
      size_t size = n == collider ? sizeof(nodes::Node_Collider) : sizeof(nodes::Node_Light_Spot);
      std::vector<unsigned char> before(size);
      n->vtable->update(n);  // the refresh selection runs, which changes nothing once done
      std::memcpy(before.data(), static_cast<void*>(n), size);
      select(n);
      frame();
      frame();
      move_to(128, 128);  // on the gizmo
      frame();
      // Press and release both come before the next frame, so a click without motion has to leave
      // the node alone too.
      h.press();
      h.release();
      frame();
      frame();
      EXPECT_EQ(std::memcmp(before.data(), static_cast<void*>(n), size), 0)
          << n->info->label << " in mode " << int(mode);
      // Takes the pointer off the gizmo, so that no hover carries over to the next node.
      move_to(3, 3);
      frame();
    }
  }
}

}  // namespace
