// The hover driver and the node-specific drags, frame by frame through
// generate_manip: the centre dots, the depth resolution between gizmos, the
// two-point press rule, the latch, torus and arrow-grid slice handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "manip_scene.h"

namespace {

using namespace manip_test;
using flamelux_simulator::Vector_Grid_Vis_Mode;

// Orthographic unless a test says otherwise: 16 pixels a unit, the origin
// at viewport pixel (128, 128).
using Hover = Scene;

// The centre dot reaches 15.75 pixels in Move mode, the limit included; in Scale mode 34.9 is
// still inside and 35 is not.
TEST_F(Hover, CentreDotRadiiAreInclusiveAndStopAtTheViewportEdge) {
  struct Row {
    Gizmo_Mode mode;
    double pixels;
    bool centre;
  };
  for (Row r : {Row{Gizmo_Mode::Move, 15.75, true}, Row{Gizmo_Mode::Move, 15.76, false},
                Row{Gizmo_Mode::Scale, 34.9, true}, Row{Gizmo_Mode::Scale, 35.0, false}}) {
    auto* n = add<nodes::Node_Shape_Particles>();
    // Moves the gizmo instead of the pointer. 15.75 / 16 = 0.984375 is exact in binary, so the row
    // on the limit is not decided by rounding.
    n->transform.position = {r.pixels / 16, 0, 0};
    select(n);
    state.gizmo_mode = r.mode;
    move_to(128, 128);
    frame();
    ASSERT_EQ(state.manips.size(), 1u);
    EXPECT_EQ(state.manips[0].center, r.centre) << r.pixels << " px";
  }
  // A gizmo at the right edge: hovered from the last pixel, not one beyond.
  auto* edge = add<nodes::Node_Collider>();
  // 255 / 16 - 8 = 7.9375 units, which is seen at pixel 255.
  edge->transform.position = {255.0 / 16 - 8, 0, 0};
  select(edge);
  state.gizmo_mode = Gizmo_Mode::Move;
  move_to(255, 128);
  frame();
  EXPECT_TRUE(state.manips[0].hovered);
  // One pixel from the gizmo and well inside its dot, but the viewport ends at 256, so there is no
  // hover.
  move_to(256, 128);
  frame();
  EXPECT_FALSE(state.manips[0].hovered);
  EXPECT_FALSE(state.manips[0].center);
}

TEST_F(Hover, OverlappingGizmosKeepOnlyTheNearerDepth) {
  auto* prim = add<nodes::Node_Shape_Primitive>();
  auto* a = add<nodes::Node_Emitter>();
  auto* b = add<nodes::Node_Emitter>();
  // A primitive linked to two emitters gets one gizmo for each, in link order: record 0 stands in
  // a's frame, record 1 in b's.
  link(prim, "Shape", a, "Shapes");
  link(prim, "Shape", b, "Shapes");
  select(prim);
  manip_scale = 1000;
  // 26 pixels aside on both axes is about 37 from the centre, outside the dot of 15.75.
  move_to(128 + 26, 128 + 26);  // over both XY plane handles
  // The camera looks down -Z from above, so z = 5 brings b nearer and a loses its hover. At z = 0
  // both have the same depth, and a tie keeps both.
  for (double bz : {5.0, 0.0}) {
    b->transform.position = {0, 0, bz};
    frame();
    ASSERT_EQ(state.manips.size(), 2u);
    EXPECT_EQ(state.manips[1].axes, (std::array<bool, 3>{true, true, false}));
    EXPECT_TRUE(state.manips[1].hovered);
    EXPECT_EQ(state.manips[0].hovered, bz == 0) << "b at z " << bz;
    EXPECT_TRUE(state.gizmo_hovered);
  }
}

// Hovering does not change the active point. The press does, and the same frame already places the
// gizmo on the target, with the centre dot held and the latch set.
TEST_F(Hover, PressNearTheTargetMakesItActiveAtOnce) {
  auto* light = add<nodes::Node_Light_Directional>();
  light->light_source_position = {-2, 0, 0};
  light->light_target_position = {2, 0, 0};
  select(light);
  move_to(128 + 32, 128);
  frame();
  // A second frame shows that waiting over the target does not switch to it either.
  frame();
  ASSERT_EQ(state.manips.size(), 1u);
  EXPECT_EQ(state.manips[0].part, 0);
  EXPECT_FALSE(state.manips[0].hovered);
  EXPECT_FALSE(state.hover_latch);
  h.press();
  frame();
  EXPECT_EQ(state.manips[0].part, 1);
  EXPECT_TRUE(state.manips[0].center);
  expect_near3(state.manips[0].position, {2, 0, 0}, 0);
  EXPECT_TRUE(state.hover_latch);
  EXPECT_EQ(light->active_part, 1);
  // The press switches points without moving the source to the pointer.
  expect_near3(light->light_source_position, {-2, 0, 0}, 0);
}

TEST_F(Hover, CameraMotionAndACoveredViewportClearHandles) {
  auto* collider = add<nodes::Node_Collider>();
  select(collider);
  move_to(128, 128);
  frame();
  EXPECT_TRUE(state.manips[0].center);
  // The pointer has not moved, so it is the camera's motion alone that clears the dot.
  view.moved_by_input = true;
  frame();
  EXPECT_FALSE(state.manips[0].center);
  // Reset first, so that the covered frame is tested by itself and the dot can be found again.
  view.moved_by_input = false;
  frame(/*covered=*/true);
  EXPECT_TRUE(state.manips[0].center) << "a covered viewport clears the axes only";
  EXPECT_FALSE(state.manips[0].dragging);

  // A handle of a 2D arrow grid is cleared too.
  auto* noise = add<nodes::Node_Force_Noise>();
  noise->visual_enable = true;
  noise->visual_mode = Vector_Grid_Vis_Mode::_2D_Grid;
  // The domain reaches 8 units either side of the origin, which puts its -X face at pixel 0.
  sim->zero_position_in_units = {8, 8, 8};  // the domain's centre at the origin
  select(noise);
  move_to(0, 128);  // on the -X face
  frame();
  ASSERT_EQ(state.specific_manips.size(), 1u);
  EXPECT_TRUE(state.specific_manips[0].axes[0]);
  frame(/*covered=*/true);
  EXPECT_FALSE(state.specific_manips[0].axes[0]);
}

// Equal axis distances go to the lower index: (2, 1, 1) picks Y and (1, 1, 1) picks X. A plane at
// the same distance as the best axis wins, one at 1.5 against 1 does not. The result for a plane
// is two axes, Y and Z for plane 1, X and Z for plane 2.
TEST(Gizmo_Handle, NearestAxisUnlessAPlaneIsNoFarther) {
  struct Row {
    Vec3 axis_distance;
    double plane_distance;
    std::array<bool, 3> planes;
    std::array<bool, 3> expected;
  };
  const double miss = HOVER_MISS;
  for (const Row& r : {
           Row{{2, 1, 1}, miss, {}, {false, true, false}},
           Row{{1, 1, 1}, miss, {}, {true, false, false}},
           Row{{miss, 3, 1}, miss, {}, {false, false, true}},
           Row{{1, miss, miss}, 1, {false, true, false}, {false, true, true}},
           Row{{1, miss, miss}, 1.5, {false, true, false}, {true, false, false}},
           Row{{miss, miss, miss}, 2, {false, false, true}, {true, false, true}},
       }) {
    Axis_Hover ah;
    ah.distance = r.axis_distance;
    // HOVER_MISS stands for an axis that was not hit, so its flag stays false. best has to be the
    // least of the three distances, misses included.
    for (size_t k = 0; k < 3; ++k) ah.axes[k] = r.axis_distance[k] != miss;
    ah.best = std::min({r.axis_distance[0], r.axis_distance[1], r.axis_distance[2]});
    Plane_Hover ph;
    ph.distance = r.plane_distance;
    ph.hit = r.plane_distance != miss;
    ph.planes = r.planes;
    // Starts with all three set, so a result that merely added flags and did not clear the others
    // would fail.
    std::array<bool, 3> axes{true, true, true};
    EXPECT_TRUE(pick_gizmo_handle(ah, ph, axes));
    EXPECT_EQ(axes, r.expected) << r.axis_distance[0] << " " << r.axis_distance[1] << " " << r.axis_distance[2]
                                << " / plane " << r.plane_distance;
  }
  // With nothing hit the function returns false and must not touch the caller's axes.
  std::array<bool, 3> untouched{false, true, false};
  EXPECT_FALSE(pick_gizmo_handle(Axis_Hover{}, Plane_Hover{}, untouched));
  EXPECT_EQ(untouched, (std::array<bool, 3>{false, true, false}));
}

// ------------------------------------------------------------ torus handles

class Torus : public Scene {
 protected:
  nodes::Node_Force_Toroidal* torus = nullptr;
  void SetUp() override {
    Scene::SetUp();
    // The force is linked to a simulation because an unlinked one gets no handle.
    auto* simulation = add<nodes::Node_Simulation>();
    torus = add<nodes::Node_Force_Toroidal>();
    link(torus, "Force", simulation, "Forces");
    // Turned so that the ring lies across the view: quarters 0 and 2 on the
    // X axis with their discs facing the camera, 1 and 3 along the view.
    torus->transform.rotation = {90, 0, 0};
    torus->radius = 4;
    torus->push_strength = 1;
    torus->repel_strength = 1;
    select(torus);
  }
  // Fetched anew at each use, since a frame may rebuild the records. at() throws when there is
  // none, which fails the test instead of reading past the end.
  const Manip& handle() { return state.specific_manips.at(0); }
};

// In a torus record axes[0] is push, axes[1] repel and axes[2] twist. The pointer is 64 pixels, 4
// units, from the centre and so on quarter 0 of the ring. Straight on it repel wins, 4 pixels off
// push does, and with a push of 0 the same pixel goes to repel.
TEST_F(Torus, OverlappingDiscsGoToRepelInsideAndPushOutside) {
  struct Row {
    double push, dy;
    std::array<bool, 3> axes;
  };
  for (Row r : {Row{1, 0, {false, true, false}}, Row{1, 4, {true, false, false}}, Row{0, 4, {false, true, false}}}) {
    torus->push_strength = r.push;
    move_to(128 + 64, 128 + r.dy);
    frame();
    EXPECT_EQ(handle().axes, r.axes) << "push " << r.push << ", " << r.dy << " px off";
    // The index of the handle hit is stored at its own axis, here quarter 0 for push as well as
    // repel.
    EXPECT_EQ(handle().handle_index[r.axes[0] ? 0 : 1], 0);
    EXPECT_TRUE(state.hover_latch);
  }
}

TEST_F(Torus, HoveredGizmoTakesPrecedence) {
  // Half a unit is 8 pixels, less than the dot's 15.75, so both handles lie under the pointer.
  torus->radius = 0.5;  // quarter 0 within the gizmo's centre dot
  move_to(128 + 8, 128);
  frame();
  EXPECT_TRUE(state.manips.at(0).center);
  EXPECT_EQ(handle().axes, (std::array<bool, 3>{}));
  // With the gizmo switched off, the same pixel reaches the torus handle.
  state.gizmo_mode = Gizmo_Mode::None;
  frame();
  EXPECT_TRUE(handle().axes[1]);
}

TEST_F(Torus, PressWithoutMotionKeepsAStoredStrengthBeyondTheHandleRange) {
  torus->push_strength = 3.5;
  state.gizmo_mode = Gizmo_Mode::None;
  move_to(128 + 64, 128 + 4);
  frame();
  ASSERT_TRUE(handle().axes[0]);
  // The record shows the clamped 2 while the node holds 3.5. Writing the record back on a mere
  // press would lose the stored strength, which the frames below rule out.
  EXPECT_EQ(handle().values[0], 2);
  h.press();
  frame();
  EXPECT_TRUE(handle().held);
  frame();
  h.release();
  frame();
  EXPECT_EQ(torus->push_strength, 3.5);
}

class Torus_Perspective : public Torus {
 protected:
  void SetUp() override {
    // The base builds the scene first; the values after it replace its radius and push. The
    // projection is set before any frame, so the first one is already in perspective.
    Torus::SetUp();
    view.projection = flamelux_simulator::Camera_Projection::Perspective;
    torus->radius = 20;
    torus->push_strength = 0;
    state.gizmo_mode = Gizmo_Mode::None;
  }
};

TEST_F(Torus_Perspective, RepelFollowsTheRayDistanceOnly) {
  // Quarter 1 lies on the view axis and so in the middle of the viewport. The pointer starts 5
  // pixels to its right.
  move_to(133, 128);
  frame();
  ASSERT_TRUE(handle().axes[1]);
  EXPECT_EQ(handle().handle_index[1], 1);
  h.press();
  frame();
  // The mirrored ray keeps its distance from the handle on the view axis.
  move_to(123, 128);
  frame();
  // From 5 pixels right to 5 left the distance is the same, so the repel strength stays at 1
  // although the pointer moved by 10.
  EXPECT_NEAR(handle().values[1], 1, 1e-12);
  EXPECT_NEAR(torus->repel_strength, 1, 1e-12);
  // 15 pixels from the centre, three times as far as at the press, which lowers the strength.
  move_to(143, 128);
  frame();
  EXPECT_LT(handle().values[1], 1);
  EXPECT_LT(torus->repel_strength, 1);
}

TEST_F(Torus_Perspective, TwistReturnsToItsStartValueAtTheStartPixel) {
  torus->repel_strength = 0;
  torus->twist_strength = 0.5;
  // A frame has to set up the camera before pixel_of can place a point through it.
  frame();
  // Halfway between two quarters of the ring: x = z = 20 / sqrt(2), about 14.14, still at the
  // radius of 20.
  const double r = 20 / std::sqrt(2.0);
  Vec2 at = pixel_of({r, 0, r});  // the twist handle a quarter turn back
  move_to(at[0], at[1]);
  frame();
  ASSERT_TRUE(handle().axes[2]);
  EXPECT_EQ(handle().handle_index[2], -1);
  h.press();
  frame();
  move_to(at[0] + 20, at[1] - 12);
  frame();
  EXPECT_NE(torus->twist_strength, 0.5);
  move_to(at[0], at[1]);
  frame();
  // Exactly 0.5, not nearly: the twist is worked out from the values at the press, so going there
  // and back leaves no rounding error behind.
  EXPECT_EQ(torus->twist_strength, 0.5);
}

// ------------------------------------------------------------ arrow-grid slices

TEST_F(Hover, SliceHandlesPickTheFirstWithinReach) {
  // A domain of 63 voxels of 1/32 about the origin: faces 15.75 px away.
  sim->voxel_size = 1.0f / 32;
  sim->num_voxels = {63, 63, 63};
  sim->zero_position_in_units = {0.984375f, 0.984375f, 0.984375f};
  // The half width of the view is this number times the voxel size: 256 / 32 = 8 units, so 16
  // pixels a unit as before. 63 / 32 / 2 = 0.984375 units are then 15.75 pixels.
  view.orthographic_width = 256;
  auto* noise = add<nodes::Node_Force_Noise>();
  noise->visual_enable = true;
  noise->visual_mode = Vector_Grid_Vis_Mode::_2D_Grid;
  select(noise);
  move_to(128, 128);
  frame();
  ASSERT_EQ(state.specific_manips.size(), 1u);
  // By symmetry the Y faces are just as near to the pointer; X is taken because it is tried first.
  EXPECT_EQ(state.specific_manips[0].axes, (std::array<bool, 3>{true, false, false}));
  EXPECT_EQ(noise->active_part, 1);
  // A full grid has no slice to drag, so both the hover and the node's active part are cleared
  // with the pointer still in place.
  noise->visual_mode = Vector_Grid_Vis_Mode::_3D_Grid;
  frame();
  EXPECT_EQ(state.specific_manips[0].axes, (std::array<bool, 3>{}));
  EXPECT_EQ(noise->active_part, 0);
}

TEST_F(Hover, SliceDragMovesTheOffsetAlongTheAxisClampedWithoutJumps) {
  // A 2-unit domain about the origin seen 2 units either side: 64 px a unit.
  sim->voxel_size = 1.0f / 32;
  sim->num_voxels = {64, 64, 64};
  sim->zero_position_in_units = {1, 1, 1};
  view.orthographic_width = 64;
  auto* noise = add<nodes::Node_Force_Noise>();
  noise->visual_enable = true;
  noise->visual_mode = Vector_Grid_Vis_Mode::_2D_Grid;
  // Set to Y so that the press on an X handle has an axis to change.
  noise->visual_axis = flamelux_simulator::Vector_Grid_Vis_Axis::Y;
  noise->visual_offset_x = 0.25;
  select(noise);
  // The face is 1 unit from the origin: 128 - 64 = 64.
  move_to(64, 128);  // on the -X face
  frame();
  ASSERT_TRUE(state.specific_manips.at(0).axes[0]);
  h.press();
  frame();
  // The slice axis is the one grabbed now, and every handle moves it.
  EXPECT_EQ(noise->visual_axis, flamelux_simulator::Vector_Grid_Vis_Axis::X);
  move_to(72, 128);
  frame();
  // 8 pixels add 0.5 to the 0.25 held at the press.
  EXPECT_DOUBLE_EQ(noise->visual_offset_x, 0.75);
  // 24 pixels would give 0.25 + 1.5 = 1.75, which is clamped to 1.
  move_to(88, 128);
  frame();
  EXPECT_EQ(noise->visual_offset_x, 1);
  // Measured from the press again and not from the clamped value: 24 pixels the other way would
  // give -1.25, so 0.
  move_to(40, 128);
  frame();
  EXPECT_EQ(noise->visual_offset_x, 0);
  h.release();
  // The release needs a frame of its own before the pointer returns, or the way back would still
  // count as part of the drag.
  frame();
  move_to(64, 128);
  frame();
  h.press();
  frame();
  EXPECT_EQ(noise->visual_offset_x, 0) << "a new press starts where the last drag ended";
  move_to(68, 128);
  frame();
  // 4 pixels from the new press add 0.25 to the 0 where the last drag ended.
  EXPECT_DOUBLE_EQ(noise->visual_offset_x, 0.25);
}

}  // namespace
