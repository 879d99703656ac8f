// Node-specific handles as generate_manip_specific builds them: the domain
// box, camera and light handles, shape outlines of particle emitters, force
// handles and the arrow-grid records (sized here without arrows, so without
// GL; the buffer has its own suite).
#include <gtest/gtest.h>

#include <cmath>

#include "manip_scene.h"

namespace {

using namespace manip_test;
using flamelux_simulator::Falloff_Type;
using flamelux_simulator::Vector_Grid_Vis_Mode;

// Calls generate_manip_specific directly, without a frame or a pointer, so the records show what
// the nodes and the simulation alone lead to.
class Handles : public Scene {
 protected:
  void build(bool show_bbox = false) { generate_manip_specific(state, *sim, *graph, show_bbox); }
  // Compares component by component. The negated quaternion, which is the same turn, would fail,
  // so the sign of the result matters here.
  void expect_quat(const Quat& q, const Quat& e) {
    EXPECT_NEAR(q.x, e.x, 1e-15);
    EXPECT_NEAR(q.y, e.y, 1e-15);
    EXPECT_NEAR(q.z, e.z, 1e-15);
    EXPECT_NEAR(q.w, e.w, 1e-15);
  }
};

TEST_F(Handles, DomainBoxIsTheOnlyRecordWithoutSelectionAndAlwaysLast) {
  sim->num_voxels = {128, 256, 128};
  sim->voxel_size = 0.0625f;
  sim->zero_position_in_units = {4, 0, 4};
  build(false);
  EXPECT_TRUE(state.specific_manips.empty());
  build(true);
  ASSERT_EQ(state.specific_manips.size(), 1u);
  const Manip& box = state.specific_manips[0];
  EXPECT_EQ(box.kind, Manip_Kind::Domain_Box);
  // Voxels times voxel size: 128 * 0.0625 = 8 and 256 * 0.0625 = 16. The centre is half of that
  // less the zero position: (4 - 4, 8 - 0, 4 - 4).
  expect_near3(box.start_scale, {8, 16, 8}, 0);
  expect_near3(box.position, {0, 8, 0}, 0);

  auto* spot = add<nodes::Node_Light_Spot>();
  select(spot);
  build(true);
  ASSERT_EQ(state.specific_manips.size(), 2u);
  EXPECT_EQ(state.specific_manips[0].kind, Manip_Kind::Spot_Light);
  EXPECT_EQ(state.specific_manips[1].kind, Manip_Kind::Domain_Box);

  // A collider has no handle of its own, and the two records of the build before must be gone.
  select(add<nodes::Node_Collider>());
  build(false);
  EXPECT_TRUE(state.specific_manips.empty());
}

// Each primitive's x is its index in link order, so the positions 0 and 2 show both that the order
// is kept and that the middle one is left out.
TEST_F(Handles, ParticleEmitterOutlinesItsSwitchedOnPrimitivesInLinkOrder) {
  auto* emitter = add<nodes::Node_Particles_Emitter>();
  std::array<nodes::Node_Shape_Primitive*, 3> prims{};
  for (size_t i = 0; i < 3; ++i) {
    prims[i] = add<nodes::Node_Shape_Primitive>();
    prims[i]->transform.position = {double(i), 0, 0};
    link(prims[i], "Shape", emitter, "Shape");
  }
  prims[1]->on = false;
  select(emitter);
  build();
  ASSERT_EQ(state.specific_manips.size(), 2u);
  expect_near3(state.specific_manips[0].position, {0, 0, 0}, 0);
  expect_near3(state.specific_manips[1].position, {2, 0, 0}, 0);
  EXPECT_EQ(state.specific_manips[1].kind, Manip_Kind::Shape);
  // Switching the emitter off removes all outlines, including those of primitives that are still
  // on.
  emitter->on = false;
  build();
  EXPECT_TRUE(state.specific_manips.empty());

  // A primitive alone feeding a volume emitter has no outline.
  auto* lone = add<nodes::Node_Shape_Primitive>();
  link(lone, "Shape", add<nodes::Node_Emitter>(), "Shapes");
  select(lone);
  build();
  EXPECT_TRUE(state.specific_manips.empty());
}

// The record list is not reset between builds. A record keeps what an earlier selection wrote into
// fields that the new kind does not set, so code reading a record should use the fields its kind
// fills.
TEST_F(Handles, RecordsAreReusedInPlaceKeepingFieldsACaseDoesNotWrite) {
  auto* point = add<nodes::Node_Light_Point>();
  point->light_bulb_size = 0.25;
  auto* cam = add<nodes::Node_Camera>();
  select(point);
  build();
  expect_near3(state.specific_manips[0].start_scale, {0.25, 0.25, 0.25}, 0);
  select(cam);
  build();
  ASSERT_EQ(state.specific_manips.size(), 1u);
  EXPECT_EQ(state.specific_manips[0].kind, Manip_Kind::Camera);
  // Still the bulb size of the point light: the camera case does not write start_scale.
  expect_near3(state.specific_manips[0].start_scale, {0.25, 0.25, 0.25}, 0);
}

TEST_F(Handles, CameraHandleOrbitPointOrientationAndFieldOfView) {
  auto* cam = add<nodes::Node_Camera>();
  // These are the camera's direct fields, not the ones under exposed that the move and rotate
  // gizmo works on. The orbit point is position + forward * distance: 10 - 1 * 10 = 0 on Z.
  cam->position = {0, 0, 10};
  cam->forward = {0, 0, -1};
  cam->distance = 10;
  cam->field_of_view = 45;
  select(cam);
  struct Row {
    double yaw, pitch;
    Quat expected;
  };
  // Yaw turns about Z and pitch about X. For 90 degrees both the axis component and w are sin(45)
  // = cos(45), about 0.7071.
  for (Row r : {Row{90, 0, {0, 0, 0.7071067811865475, 0.7071067811865476}},
                Row{0, 90, {0.7071067811865475, 0, 0, 0.7071067811865476}}}) {
    cam->yaw = r.yaw;
    cam->pitch = r.pitch;
    build();
    const Manip& m = state.specific_manips[0];
    expect_quat(m.start_rotation, r.expected);
    expect_near3(m.point_b, {0, 0, 0}, 0);
    expect_near3(m.aim_point, {0, 0, 0}, 0);
    // The field of view is handed over in radians: 45 degrees is pi / 4.
    EXPECT_DOUBLE_EQ(m.values[0], 0.7853981633974483);
  }
}

TEST_F(Handles, SpotHandleOrientationAndItsTwoPoints) {
  auto* spot = add<nodes::Node_Light_Spot>();
  spot->light_position = {1, 1, 1};
  spot->light_target_position = {5, 5, 5};
  select(spot);
  struct Row {
    double yaw, pitch;
    Quat expected;
  };
  // An elevation of 90 with azimuth 0 is the rest pose, the identity. The azimuth turns about Z
  // with its sign reversed: +90 degrees gives a negative z component.
  for (Row r : {Row{0, 90, {0, 0, 0, 1}}, Row{90, 90, {0, 0, -0.7071067811865475, 0.7071067811865476}}}) {
    spot->light_azimuth = r.yaw;
    spot->light_elevation = r.pitch;
    build();
    const Manip& m = state.specific_manips[0];
    expect_quat(m.start_rotation, r.expected);
    EXPECT_EQ(m.part, 1);
  }
  // Angles: point_b on the light, the aim still at the target.
  const Manip& m = state.specific_manips[0];
  // The two points differ in what they follow. point_b depends on the definition, the light for
  // angles and the target for positions, while aim_point is already on the target with angles.
  expect_near3(m.point_b, {1, 1, 1}, 0);
  expect_near3(m.aim_point, {5, 5, 5}, 0);
  spot->light_dir_definition = nodes::Spot_Light_Definition_Type::Positions;
  build();
  expect_near3(state.specific_manips[0].point_b, {5, 5, 5}, 0);
}

// Checks the values a handle derives from its force: clamped strengths for the torus, signed
// lengths for the line, and for a point force no record until it is linked or visualised.
TEST_F(Handles, ForceHandlesPerKind) {
  auto* simulation = add<nodes::Node_Simulation>();
  auto* torus = add<nodes::Node_Force_Toroidal>();
  // The link gives the force a place to act; without one and without a visualisation no handle is
  // built.
  link(torus, "Force", simulation, "Forces");
  torus->push_strength = 3.5;
  torus->repel_strength = -7;
  torus->twist_strength = 1.5;
  torus->radius = 2;
  torus->falloff_type = Falloff_Type::None;
  torus->falloff_start = 1;
  torus->falloff_distance = 3;
  torus->transform.position = {1, 2, 3};
  torus->transform.rotation = {0, 0, 90};
  select(torus);
  build();
  ASSERT_EQ(state.specific_manips.size(), 1u);
  Manip t = state.specific_manips[0];
  EXPECT_EQ(t.kind, Manip_Kind::Torus_Force);
  // Strengths are held within -2 to 2 for display: 3.5 becomes 2 and -7 becomes -2. The twist also
  // changes sign, 1.5 to -1.5.
  expect_near3(t.values, {2, -2, -1.5}, 0);
  expect_near3(t.start_scale, {0, 0, 0}, 0);
  // With no falloff, neither the start of 1 nor the distance of 3 appears in the two scales; the 2
  // equals the radius.
  expect_near3(t.scale, {0, 2, 0}, 0);
  expect_near3(t.position, {1, 2, 3}, 0);
  EXPECT_NEAR(t.matrix[1], 1, 1e-15);  // the force's own turn: X to Y
  // The clamp applies to the record alone and the node keeps its 3.5.
  EXPECT_EQ(torus->push_strength, 3.5);

  auto* line = add<nodes::Node_Force_Line>();
  link(line, "Force", simulation, "Forces");
  line->falloff_type = Falloff_Type::Linear;
  line->falloff_start = 1;
  line->falloff_distance = 3;
  select(line);
  struct Row {
    bool use_segment;
    double segment, push, length;
    bool toggle;
  };
  // A segment of length 0 is shown as 0.01. Without a segment the length is 50 and the stored 7 is
  // ignored. The length takes the sign of the push, and a push of 0 counts as positive.
  for (Row r : {Row{true, 0, 1, 0.01, false}, Row{true, 0, -1, -0.01, false}, Row{false, 7, 0, 50, true},
                Row{false, 7, -2, -50, true}}) {
    line->use_segment = r.use_segment;
    line->segment_length = r.segment;
    line->push_strength = r.push;
    build();
    const Manip& m = state.specific_manips[0];
    EXPECT_EQ(m.length, r.length);
    EXPECT_EQ(m.toggle, r.toggle);
    expect_near3(m.offset, {0, 0, r.push >= 0 ? 1.0 : -1.0}, 1e-15);
    expect_near3(m.start_scale, {1, 1, 1}, 0);
    // Falloff start plus distance, 1 + 3 = 4; start_scale above holds the start alone.
    expect_near3(m.scale, {4, 4, 4}, 0);
  }

  // Nothing linked and no visualisation: no handle; with it, the grid alone.
  auto* point = add<nodes::Node_Force_Point>();
  select(point);
  build();
  EXPECT_TRUE(state.specific_manips.empty());
  point->visual_enable = true;
  point->repel_strength = -4;
  build();
  ASSERT_EQ(state.specific_manips.size(), 1u);
  EXPECT_EQ(state.specific_manips[0].kind, Manip_Kind::Point_Force_Grid);
  // The reference magnitude is 1.5 times the strength, taken without its sign: 4 * 1.5 = 6.
  EXPECT_EQ(state.specific_manips[0].length, 6.0);
}

TEST_F(Handles, ArrowGridRecordsAndReferenceMagnitudes) {
  auto* noise = add<nodes::Node_Force_Noise>();
  noise->visual_enable = true;
  noise->amplitude = 1;
  noise->bias = {-3, 1, 2};
  noise->visual_mode = Vector_Grid_Vis_Mode::_2D_Grid;
  noise->visual_offset_y = 0.25;
  noise->visual_axis = flamelux_simulator::Vector_Grid_Vis_Axis::Z;
  sim->vector_grid_density = 2;
  sim->num_voxels = {16, 16, 16};
  sim->voxel_size = 0.5f;
  sim->zero_position_in_units = {4, 0, 4};
  sim->vector_grid_render_handle = 77;
  // No GL in this suite: the recorded size already matches the grid.
  sim->ssbo_vector_grid_size = 2 * 60 * 60;
  select(noise);
  build();
  ASSERT_EQ(state.specific_manips.size(), 1u);
  const Manip& g = state.specific_manips[0];
  EXPECT_EQ(g.kind, Manip_Kind::Noise_Grid);
  // 1.5 times 3, the largest bias component by absolute value.
  EXPECT_EQ(g.length, 4.5);
  expect_near3(g.position, {0, 4, 0}, 0);
  expect_near3(g.start_scale, {8, 8, 8}, 0);
  // Arrows per unit of length: density 2 * 3.75 = 7.5, or 60 cells over 8 units.
  EXPECT_EQ(g.scale[0], 7.5);
  EXPECT_EQ(g.scale[2], noise->visual_size);
  EXPECT_EQ(g.values[1], 0.25);
  EXPECT_EQ(g.subtype, 1);
  EXPECT_EQ(g.grid_axis, 2);
  // -1 marks a grid without a maximum index. The simulation's own grid below passes on the 9
  // stored in sim.
  EXPECT_EQ(g.grid_max_index, -1);
  EXPECT_EQ(g.grid_render_handle, 77u);
  EXPECT_EQ(g.grid_arrows, 60 * 60);  // what the buffer holds
  EXPECT_EQ(sim->vector_grid_size, (std::array<int32_t, 3>{60, 60, 60}));

  auto* line = add<nodes::Node_Force_Line>();
  line->visual_enable = true;
  line->push_strength = 1;
  line->twist_strength = -2;
  line->repel_strength = 0.5;
  // A density of 0 gives no arrows, which matches the recorded size of 0, so again no GL call is
  // made. The record itself is still built.
  sim->vector_grid_density = 0;
  sim->ssbo_vector_grid_size = 0;
  select(line);
  build();
  ASSERT_EQ(state.specific_manips.size(), 1u);
  // For a line the strengths are summed without their signs: (1 + 2 + 0.5) * 1.5 = 5.25.
  EXPECT_EQ(state.specific_manips[0].length, 5.25);

  auto* simulation = add<nodes::Node_Simulation>();
  select(simulation);
  build(true);
  ASSERT_EQ(state.specific_manips.size(), 1u);
  EXPECT_EQ(state.specific_manips[0].kind, Manip_Kind::Domain_Box);
  // Needed for the simulation's grid: without it the build above gave the domain box alone. The
  // grid's length is 10 here with no strength set.
  simulation->visual_enable = true;
  sim->vector_grid_max_index = 9;
  build(true);
  ASSERT_EQ(state.specific_manips.size(), 2u);
  EXPECT_EQ(state.specific_manips[0].kind, Manip_Kind::Simulation_Grid);
  EXPECT_EQ(state.specific_manips[0].grid_max_index, 9);
  EXPECT_EQ(state.specific_manips[0].length, 10.0);
}

// One record for each emitter the field is linked to, in link order. Unlike the torus and line
// handles, a link alone is not enough: nothing appears until visual_enable is set.
TEST_F(Handles, VectorFieldGridPerAnchor) {
  auto* vf = add<nodes::Node_Force_Vector_Field>();
  vf->size = {1, 2, 3};
  vf->scale = 2;
  vf->transform.position = {1, 0, 0};
  std::array<nodes::Node_Emitter*, 3> anchors{};
  for (size_t i = 0; i < 3; ++i) {
    anchors[i] = add<nodes::Node_Emitter>();
    anchors[i]->transform.position = {0, double(i), 0};
    anchors[i]->transform.rotation = {0, 0, 90};
    link(vf, "Force", anchors[i], "Forces");
  }
  sim->vector_grid_density = 0;
  select(vf);
  build();
  EXPECT_TRUE(state.specific_manips.empty());
  vf->visual_enable = true;
  build();
  ASSERT_EQ(state.specific_manips.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Manip& g = state.specific_manips[i];
    EXPECT_EQ(g.kind, Manip_Kind::Vector_Field_Grid);
    // The force's position taken in each anchor's frame: turned to +Y.
    expect_near3(g.position, {0, double(i) + 1, 0}, 1e-15);
    // Size times the uniform scale of 2. The anchor's quarter turn does not swap the sides, since
    // it is not part of the scale.
    expect_near3(g.start_scale, {2, 4, 6}, 0);
  }
}

}  // namespace
