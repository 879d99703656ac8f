// The Force: Vorticles, Shape: Primitive and shape combinator panels.
#include <gtest/gtest.h>

#include "flamelux2/nodes/node_force_vorticles.h"
#include "flamelux2/nodes/node_shape_blend.h"
#include "flamelux2/nodes/node_shape_burst.h"
#include "flamelux2/nodes/node_shape_modifier.h"
#include "flamelux2/nodes/node_shape_noise.h"
#include "flamelux2/nodes/node_shape_primitive.h"
#include "flamelux2/nodes/node_shape_transform.h"
#include "graph/names.h"
#include "graph/update.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
namespace sim = flamelux_simulator;

using Shape_Panels = Scene_Graph;

// Position and Size rows follow the spawn shape, Orientation rows follow the orientation type. The
// cases change both at once, and each list still depends on its own field.
TEST_F(Shape_Panels, VorticlesTabsFollowTheSpawnShapeAndOrientation) {
  using P = sim::Vorticles_Position_Type;
  using O = sim::Vorticles_Orientation_Type;
  struct Case {
    P shape;
    O orientation;
    Keys position, orientation_rows, size;
  };
  // Closes the Position list of each case, after the rows that belong to the shape.
  const Keys tail = {"vorticles_randomize_position", "vorticles_advection"};
  // Closes the Orientation list unless the type is Random, which shows only the damping and the
  // type itself.
  const Keys orient_tail = {"vorticles_invert_rotation_axis", "vorticles_randomize_rotation_axis",
                            "vorticles_randomize_orientation"};
  // Joins row lists in order, so a case spells out only what is particular to it: one key plus
  // tail gives the three rows of FillVolume.
  auto cat = [](std::initializer_list<Keys> parts) {
    Keys out;
    for (const Keys& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Keys sizes = {"vorticles_min_size", "vorticles_max_size"};
  // Box and Sphere add a size row and vorticles_surface. Line and Spiral have no surface row but
  // gain vorticles_size_spreading in the Size tab. Spiral has the longest Position list, with 5 +
  // 2 = 7 rows.
  const Case cases[] = {
      {P::FillVolume, O::Constant, cat({{"vorticles_spawn_position_type"}, tail}),
       cat({{"vorticles_damping", "vorticles_spawn_rotation_type", "vorticles_orientation_const"}, orient_tail}),
       sizes},
      {P::Box,
       O::Random,
       cat({{"vorticles_spawn_position_type", "vorticles_box_size", "vorticles_surface"}, tail}),
       {"vorticles_damping", "vorticles_spawn_rotation_type"},
       sizes},
      {P::Sphere, O::ShapeAligned,
       cat({{"vorticles_spawn_position_type", "vorticles_sphere_radius", "vorticles_surface"}, tail}),
       cat({{"vorticles_damping", "vorticles_spawn_rotation_type", "vorticles_spawn_rotation_axis"}, orient_tail}),
       sizes},
      {P::Line, O::PointToCenter, cat({{"vorticles_spawn_position_type", "vorticles_line_length"}, tail}),
       cat({{"vorticles_damping", "vorticles_spawn_rotation_type", "vorticles_spawn_rotation_axis"}, orient_tail}),
       cat({sizes, {"vorticles_size_spreading"}})},
      {P::Spiral,
       O::Random,
       cat({{"vorticles_spawn_position_type", "vorticles_spiral_radius", "vorticles_spiral_revolutions",
             "vorticles_spiral_height", "vorticles_spiral_pinching"},
            tail}),
       {"vorticles_damping", "vorticles_spawn_rotation_type"},
       cat({sizes, {"vorticles_size_spreading"}})},
  };
  auto* n = add<Node_Force_Vorticles>();
  // Read before the loop changes the field, so this pins the default shape.
  EXPECT_EQ(n->vorticles_spawn_position_type, P::FillVolume);
  for (const Case& c : cases) {
    n->vorticles_spawn_position_type = c.shape;
    n->vorticles_spawn_rotation_type = c.orientation;
    // Adds the shape and orientation numbers to a failure of the three checks below. The trace
    // ends with the loop pass, so it never labels a later case.
    SCOPED_TRACE(testing::Message() << int(c.shape) << " " << int(c.orientation));
    EXPECT_EQ(graph::get_node_parameters(n, "Position"), c.position);
    EXPECT_EQ(graph::get_node_parameters(n, "Orientation"), c.orientation_rows);
    EXPECT_EQ(graph::get_node_parameters(n, "Size"), c.size);
  }
  EXPECT_EQ(graph::get_node_parameters(n, "Main"),
            (Keys{"vorticles_active", "mode", "vorticles_view", "vorticles_seed", "vorticles_count"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Transform"), (Keys{"position", "rotation"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Life"), (Keys{"vorticles_min_life", "vorticles_max_life"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Force"),
            (Keys{"vorticles_ramp", "vorticles_min_velocity", "vorticles_max_velocity", "vorticles_min_push_velocity",
                  "vorticles_max_push_velocity"}));
  // With the visual switched on, only the first and last rows and the lack of vorticles_per-arrow
  // sizing are pinned, so rows between them can change without touching this test.
  n->visual_enable = true;
  const Keys visual = graph::get_node_parameters(n, "Visual");
  EXPECT_EQ(visual.front(), "visual_enable");
  EXPECT_EQ(visual.back(), "visual_limit");
  EXPECT_EQ(std::count(visual.begin(), visual.end(), "visual_voxels_per_arrow"), 0);
  // A tab name this node does not have gives an empty list.
  EXPECT_TRUE(graph::get_node_parameters(n, "Chaos").empty());
  // One per graph.
  EXPECT_FALSE(graph::check_node_max_instances(ctx, graph::type_of<Node_Force_Vorticles>()).ok);
}

// The list is four fixed rows followed by the size keys of the current type, so Tube gives 4 + 5 =
// 9 rows. This node does not look at the tab name, as the call with "ignored" shows.
TEST_F(Shape_Panels, PrimitiveShowsTheSizeKeysOfItsType) {
  using T = sim::Primitive_Emit_Type;
  struct Case {
    T type;
    Keys sizes;
  };
  // The last case casts a number that no enumerator has. It must end in the four fixed rows alone,
  // without a crash or the sizes of another type.
  const Case cases[] = {
      {T::Sphere, {"sphere_radius", "sphere_trace"}},
      {T::Box, {"box_size"}},
      {T::Rounded_Box, {"rounded_box_size", "rounded_box_bevel"}},
      {T::Capsule, {"capsule_radius", "capsule_length"}},
      {T::Torus, {"torus_inner_radius", "torus_outer_radius"}},
      {T::Cylinder, {"cylinder_radius", "cylinder_height"}},
      {T::Rounded_Cylinder, {"rounded_cylinder_radius", "rounded_cylinder_height", "rounded_cylinder_bevel"}},
      {T::Tube, {"tube_radius", "tube_height", "tube_cap_one", "tube_cap_two", "tube_thickness"}},
      {T::Cone, {"cone_radius_one", "cone_radius_two", "cone_height"}},
      {T::Rounded_Cone, {"rounded_cone_radius_one", "rounded_cone_radius_two", "rounded_cone_height"}},
      {T::Ellipsoid, {"ellipsoid_radius"}},
      {T::Hemisphere, {"hemisphere_radius"}},
      {T::Spiral, {"spiral_radius", "spiral_revolutions", "spiral_height", "spiral_pinching"}},
      {T(13), {}},  // outside the enumeration
  };
  auto* n = add<Node_Shape_Primitive>();
  EXPECT_EQ(n->type, T::Sphere);
  // Set while the type is Sphere, so the value is hidden at once. It must come through the type
  // changes of the loop unchanged, which the check after the loop confirms.
  n->tube_height = 7;
  for (const Case& c : cases) {
    n->type = c.type;
    Keys expected = {"shape_active", "type", "position", "rotation"};
    expected.insert(expected.end(), c.sizes.begin(), c.sizes.end());
    EXPECT_EQ(graph::get_node_parameters(n, "ignored"), expected) << int(c.type);
  }
  EXPECT_EQ(n->tube_height, 7);  // hidden values are kept
  // The capsule's first row is its length: the key "capsule_radius", labelled "Length".
  const auto index = graph::get_parameter_index(n->info, "capsule_radius");
  // The index is optional and is dereferenced on the next line, so a missing key has to stop the
  // test here.
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(graph::get_parameter_info(n->info, *index)->label, "Length");
  // The test never writes these two fields, so 3 and 3.5 are the node's defaults. By the label
  // checked above, the 3 held in capsule_radius is what the panel shows as the length.
  EXPECT_EQ(n->capsule_radius, 3);
  EXPECT_EQ(n->capsule_length, 3.5);
}

TEST_F(Shape_Panels, CombinatorRows) {
  using B = sim::Blend_Type;
  using M = sim::Modifier_Type;
  auto* blend = add<Node_Shape_Blend>();
  // Read before the type is set: a smoothness row and no bias row means that the default is one of
  // the plain smooth blends.
  EXPECT_EQ(graph::get_node_parameters(blend, ""), (Keys{"shape_active", "type", "smoothness"}));  // the default
  // The rows after type for each blend. Smooth_Subtraction shows both smoothness and bias, while
  // Union and Intersection add nothing and leave only the two fixed rows.
  const std::pair<B, Keys> blends[] = {
      {B::Union, {}},
      {B::Smooth_Union, {"smoothness"}},
      {B::Subtraction, {"bias"}},
      {B::Smooth_Subtraction, {"smoothness", "bias"}},
      {B::Intersection, {}},
      {B::Smooth_Intersection, {"smoothness"}},
      {B::Add, {"range", "bias", "amplitude"}},
      {B::Morph, {"weight"}},
  };
  for (const auto& [type, keys] : blends) {
    blend->type = type;
    Keys expected = {"shape_active", "type"};
    expected.insert(expected.end(), keys.begin(), keys.end());
    EXPECT_EQ(graph::get_node_parameters(blend, "x"), expected) << int(type);
  }
  auto* modifier = add<Node_Shape_Modifier>();
  // M(3) lies outside the three named types and must yield the fixed rows alone, like the unknown
  // primitive type above.
  const std::pair<M, Keys> modifiers[] = {
      {M::Rounding, {"thickness"}}, {M::Golf_Ball, {"frequency", "amplitude"}}, {M::Invert, {"offset"}}, {M(3), {}}};
  for (const auto& [type, keys] : modifiers) {
    modifier->type = type;
    Keys expected = {"shape_active", "type"};
    expected.insert(expected.end(), keys.begin(), keys.end());
    EXPECT_EQ(graph::get_node_parameters(modifier, ""), expected) << int(type);
  }
  const Keys noise = {"shape_active", "scale",     "seed", "octaves",         "lacunarity",
                      "gain",         "amplitude", "bias", "animation_speed", "#noise_preview"};
  auto* shape_noise = add<Node_Shape_Noise>();
  // The noise panel has one list for any tab name, even an empty one.
  for (const char* tab : {"", "Main", "anything"}) EXPECT_EQ(graph::get_node_parameters(shape_noise, tab), noise);
  auto* transform = add<Node_Shape_Transform>();
  EXPECT_EQ(graph::get_node_parameters(transform, ""), (Keys{"shape_active", "position", "rotation"}));
  transform->position = {1, 2, 3};
  transform->rotation = {4, 5, 6};
  // The fields set above reach transform only through this update. Previous_transform must still
  // hold zeros afterwards, so the first update does not copy the new position into both.
  graph::update_graph_at_time(ctx, 0);
  EXPECT_EQ(transform->transform.position, transform->position);
  EXPECT_EQ(transform->transform.rotation, transform->rotation);
  EXPECT_EQ(transform->previous_transform.position, (std::array<double, 3>{0, 0, 0}));
}

// Adding the node is enough to create its curve, so the curve checks come before any field is
// changed.
TEST_F(Shape_Panels, BurstHasItsScaleCurveAndTabRows) {
  auto* n = add<Node_Shape_Burst>();
  EXPECT_EQ(n->position, (std::array<double, 3>{0, 0, 1.508}));
  // Guards the reference to element 0 below, as the check on c.keys guards keys[0] and keys[1].
  ASSERT_EQ(n->curve_datas.size(), 1u);
  const graph::Curve_Data& c = n->curve_datas[0];
  EXPECT_EQ(c.name, "sphere_scale");
  EXPECT_EQ(c.label, "Sphere scale");
  EXPECT_EQ(c.default_preset, graph::Curve_Preset::Ramp_up);
  ASSERT_EQ(c.keys.size(), 2u);
  // The default curve rises from 0 at the first key to 1 at the second, in line with the Ramp_up
  // preset.
  EXPECT_EQ(c.keys[0]->value, 0);
  EXPECT_EQ(c.keys[1]->value, 1);

  EXPECT_EQ(graph::get_node_parameters(n, "Main"),
            (Keys{"shape_active", "element_count", "seed", "burst_emission_type", "trigger", "complete_burst_duration",
                  "sphere_expansion_duration"}));
  // Repeated bursts lose the trigger row and gain complete_burst_interval after the duration. The
  // count stays at 7, so only comparing the keys themselves shows the change.
  n->burst_emission_type = sim::Burst_Emission_Type::Repeated_Bursts;
  EXPECT_EQ(graph::get_node_parameters(n, "Main"),
            (Keys{"shape_active", "element_count", "seed", "burst_emission_type", "complete_burst_duration",
                  "complete_burst_interval", "sphere_expansion_duration"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Positions"),
            (Keys{"distribution_shape", "extend_x_axis", "extend_y_axis", "extend_z_axis"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Transform"), (Keys{"position", "rotation"}));
  // Tab names must match exactly: wrong case, a trailing space and a missing last letter each give
  // no rows.
  for (const char* tab : {"main", "Shapes ", "Shape"}) EXPECT_TRUE(graph::get_node_parameters(n, tab).empty()) << tab;

  using S = sim::Burst_Shape_Type;
  // The six rows that open the Shapes list whatever the burst shape is. The rows after
  // burst_shape_type depend on it.
  const Keys head = {"trigger_order",          "sphere_initial_radius", "radius_distribution",
                     "sphere_expansion_range", "#curve_data0",          "burst_shape_type"};
  // The field relative feeds both the thickness and the width switch, so the cases do not cover
  // one on and the other off.
  struct Case {
    S type;
    bool relative;
    Keys tail;
  };
  // A relative switch replaces the absolute key with the relative one in the same place, as the
  // two Ring cases show. Cylinder and Spike have thickness only, Hollow_Sphere width only. Sphere
  // has neither, and its case turns the switches on to show that they add no rows there. The two
  // sphere types also lack the rotation rows.
  const Case cases[] = {
      {S::Sphere, true, {"velocity_injection"}},
      {S::Ring,
       false,
       {"shape_relative_thickness_on", "shape_thickness", "shape_relative_width_on", "shape_width",
        "velocity_injection", "shape_rotation", "rotation_randomness"}},
      {S::Ring,
       true,
       {"shape_relative_thickness_on", "shape_relative_thickness", "shape_relative_width_on", "shape_relative_width",
        "velocity_injection", "shape_rotation", "rotation_randomness"}},
      {S::Cylinder,
       true,
       {"shape_relative_thickness_on", "shape_relative_thickness", "velocity_injection", "shape_rotation",
        "rotation_randomness"}},
      {S::Spike,
       false,
       {"shape_relative_thickness_on", "shape_thickness", "velocity_injection", "shape_rotation",
        "rotation_randomness"}},
      {S::Hollow_Sphere, false, {"shape_relative_width_on", "shape_width", "velocity_injection"}},
  };
  for (const Case& k : cases) {
    n->burst_shape_type = k.type;
    n->shape_relative_thickness_on = n->shape_relative_width_on = k.relative;
    Keys expected = head;
    expected.insert(expected.end(), k.tail.begin(), k.tail.end());
    EXPECT_EQ(graph::get_node_parameters(n, "Shapes"), expected) << int(k.type) << " " << k.relative;
  }
  n->burst_shape_type = S::Ring;
  n->shape_relative_thickness_on = n->shape_relative_width_on = false;
  // Ring has the longest tail, 7 rows after the 6 of head, which makes 13. Coming back to it after
  // other shapes shows that the list depends on the current fields and not on earlier calls.
  EXPECT_EQ(graph::get_node_parameters(n, "Shapes").size(), 13u);
}

using Shape_Panels_Death = Shape_Panels;

TEST_F(Shape_Panels_Death, EachSlotRefusesAnotherKindsNode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* blend = add<Node_Shape_Blend>();
  // The blend node is the wrong kind for the other slots but the right one for the blend slot, so
  // that one needs a node of a second kind.
  auto* primitive = add<Node_Shape_Primitive>();
  Keys rows;
  // "Main" is a valid tab of this panel, so the kind of the node is the only thing wrong with the
  // call.
  EXPECT_DEATH(node_force_vorticles_get_parameters(blend, "Main", &rows), "node is not a .*Node_Force_Vorticles");
  EXPECT_DEATH(node_shape_primitive_get_parameters(blend, "", &rows), "node is not a .*Node_Shape_Primitive");
  EXPECT_DEATH(node_shape_blend_get_parameters(primitive, "", &rows), "node is not a .*Node_Shape_Blend");
  EXPECT_DEATH(node_shape_modifier_get_parameters(blend, "", &rows), "node is not a .*Node_Shape_Modifier");
  EXPECT_DEATH(node_shape_noise_get_parameters(blend, "", &rows), "node is not a .*Node_Shape_Noise");
  EXPECT_DEATH(node_shape_transform_get_parameters(blend, "", &rows), "node is not a .*Node_Shape_Transform");
  // Init and delete check the kind as well. Each call runs in a child process, so blend can be
  // passed again after the delete slot.
  EXPECT_DEATH(node_shape_burst_init(blend), "node is not a .*Node_Shape_Burst");
  EXPECT_DEATH(node_shape_burst_delete(blend), "node is not a .*Node_Shape_Burst");
  EXPECT_DEATH(node_shape_burst_get_parameters(blend, "Main", &rows), "node is not a .*Node_Shape_Burst");
}

}  // namespace
