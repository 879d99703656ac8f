// The light, Skybox and Ground panels, the direction conversion of the
// directional and spot lights, and spot lights read back from snapshots.
#include <gtest/gtest.h>

#include <cmath>

#include "flamelux2/nodes/light_angles.h"
#include "flamelux2/nodes/node_ground.h"
#include "flamelux2/nodes/node_light_directional.h"
#include "flamelux2/nodes/node_light_spot.h"
#include "flamelux2/nodes/node_skybox.h"
#include "graph/names.h"
#include "graph/update.h"
#include "kinds_fixture.h"
#include "serialize/reader.h"
#include "serialize/writer.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
using V3 = std::array<double, 3>;
namespace sim = flamelux_simulator;

using Lights = Scene_Graph;

// Compares component by component, so a failure names the index of the axis that is off.
void expect_near(const V3& a, const V3& b, double tolerance, const char* what) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " [" << i << "]";
}

// Both kinds convert alike; only the origin's field differs.
template <typename T, typename Definition>
void check_direction_conversion(graph::Registry* registry, V3 T::*origin) {
  SCOPED_TRACE(graph::type_of<T>()->name);
  // Calls the kind's update slot directly. The nodes in this function are never added to a graph,
  // which is why they are deleted by hand with delete_node.
  auto update = [](T* n) { n->vtable->update(n); };
  // The defaults: origin and target at (0, 0, 5), azimuth and elevation 45.
  T* n = graph::new_node<T>(registry);
  // The numbers expected next are worked out from this origin, so a changed default has to stop
  // the check here.
  ASSERT_EQ(n->*origin, (V3{0, 0, 5}));
  n->light_dir_definition = Definition::Positions;
  update(n);
  // Origin and target coincide at first, so there is no distance to keep and 10 is used. The level
  // part is 10 * cos 45 = 7.0711, which splits into 5 along -X and 5 along -Y; the drop is 10 *
  // sin 45 = 7.0711.
  expect_near(n->light_target_position, {-5, -5, 5 - 7.0710678118654755}, 1e-12, "10 m along 45/45");
  EXPECT_EQ(n->light_azimuth, 45);  // the angles are left alone
  n->light_dir_definition = Definition::Angles;
  update(n);
  // The way back goes through the rounded target, so the angles are compared within a tolerance
  // here, while the untouched azimuth above had to be exactly 45.
  EXPECT_NEAR(n->light_azimuth, 45, 1e-9);
  EXPECT_NEAR(n->light_elevation, 45, 1e-9);

  struct Case {
    const char* what;
    V3 origin, target;
    double azimuth, elevation;
  };
  // The expected azimuths fit -90 - atan2(dy, dx) in degrees. Due -Y gives -90 + 90 = 0; with no
  // level part atan2 is 0 and the result is -90; towards -X atan2 is just under 180, which gives
  // about -270 and not 90. The tiny Y of 1e-9 keeps that case on the positive side of the jump in
  // atan2, and shifts the angle by less than the tolerance of 1e-6.
  const Case to_angles[] = {
      {"coincident", {1, 2, 3}, {1, 2, 3}, -90, -0.0},
      {"due -Y, level", {0, 0, 0}, {0, -4, 0}, 0, -0.0},
      {"straight down", {0, 0, 5}, {0, 0, 1}, -90, 90},
      {"due -X: not wrapped", {0, 0, 0}, {-1, 1e-9, 0}, -270, -0.0},
  };
  for (const Case& c : to_angles) {
    T* m = graph::new_node<T>(registry);
    m->light_dir_definition = Definition::Positions;
    // A conversion happens when the definition has changed since the last update. This one uses up
    // the switch to Positions, which rewrites the target, so the case's points must be set after
    // it and before the switch to Angles.
    update(m);  // in step with positions
    m->*origin = c.origin;
    m->light_target_position = c.target;
    m->light_dir_definition = Definition::Angles;
    update(m);
    EXPECT_NEAR(m->light_azimuth, c.azimuth, 1e-6) << c.what;
    EXPECT_NEAR(m->light_elevation, c.elevation, 1e-9) << c.what;
    // Also true for -0.0. EXPECT_NEAR cannot tell the two zeros apart, so the sign is checked
    // separately.
    if (c.elevation == 0) {
      EXPECT_TRUE(std::signbit(m->light_elevation)) << c.what;
    }
    EXPECT_EQ(m->light_target_position, c.target) << c.what;  // the positions are left alone
    graph::delete_node(m);
  }

  // Towards positions the distance is kept; the angles give the direction.
  n->*origin = {1, 1, 1};
  // The node is still in Angles mode from the last update, so these writes stay as they are until
  // the switch below. The old target is 3 above the origin; azimuth 0 and elevation 0 turn that
  // into 3 along -Y, and Y becomes 1 - 3 = -2.
  n->light_target_position = {1, 1, 4};  // 3 m
  n->light_azimuth = 0;
  n->light_elevation = 0;
  n->light_dir_definition = Definition::Positions;
  update(n);
  expect_near(n->light_target_position, {1, -2, 1}, 1e-12, "azimuth 0 points along -Y");

  // `active_part` is reset by a conversion only.
  n->active_part = 3;
  // The definition is still Positions, so this update converts nothing and the 3 survives. The
  // switch to Angles that follows does convert and sets it to 0.
  update(n);
  EXPECT_EQ(n->active_part, 3);
  n->light_dir_definition = Definition::Angles;
  update(n);
  EXPECT_EQ(n->active_part, 0);
  graph::delete_node(n);
}

TEST_F(Lights, DirectionConversionKeepsTheDirection) {
  // The member pointer tells the shared check where the origin lives: light_source_position here,
  // light_position for the spot light.
  check_direction_conversion<Node_Light_Directional, Dir_Light_Definition_Type>(
      &registry, &Node_Light_Directional::light_source_position);
  check_direction_conversion<Node_Light_Spot, Spot_Light_Definition_Type>(&registry, &Node_Light_Spot::light_position);
}

TEST_F(Lights, KeysFollowTheDirectionDefinition) {
  auto* dir = add<Node_Light_Directional>();
  auto* spot = add<Node_Light_Spot>();
  EXPECT_EQ(graph::get_node_parameters(dir, ""),
            (Keys{"active", "light_dir_definition", "light_azimuth", "light_elevation", "light_intensity",
                  "light_color", "light_inherit_sun"}));
  // "anything" is no tab of this node, yet the full list comes back. Unlike the directional light,
  // the spot light lists its position in both modes, since only its target trades places with the
  // angles.
  EXPECT_EQ(graph::get_node_parameters(spot, "anything"),
            (Keys{"active", "light_position", "light_dir_definition", "light_azimuth", "light_elevation",
                  "light_intensity", "light_color", "light_cone_angle", "light_penumbra_angle", "light_bulb_size"}));
  // No update is run after these writes: the lists follow the current definition, not the one last
  // converted.
  dir->light_dir_definition = Dir_Light_Definition_Type::Positions;
  spot->light_dir_definition = Spot_Light_Definition_Type::Positions;
  EXPECT_EQ(graph::get_node_parameters(dir, ""),
            (Keys{"active", "light_dir_definition", "light_source_position", "light_target_position", "light_intensity",
                  "light_color", "light_inherit_sun"}));
  EXPECT_EQ(graph::get_node_parameters(spot, ""),
            (Keys{"active", "light_position", "light_dir_definition", "light_target_position", "light_intensity",
                  "light_color", "light_cone_angle", "light_penumbra_angle", "light_bulb_size"}));
  // The ambient and point lights keep the default: every parameter in order.
  EXPECT_EQ(graph::get_node_parameters(add<Node_Light_Ambient>(), ""),
            (Keys{"active", "ambient_light_intensity", "ambient_color", "ambient_occlusion_color", "ambient_shadowing",
                  "ambient_inherit_sky", "ambient_position"}));
  EXPECT_EQ(graph::get_node_parameters(add<Node_Light_Point>(), ""),
            (Keys{"active", "light_position", "light_intensity", "light_color", "light_bulb_size"}));
}

// A spot light saved in Positions mode with its target moved afterwards
// keeps that target when it is read back (project, undo, paste).
TEST_F(Lights, SpotLightReadBackKeepsItsTarget) {
  auto* spot = add<Node_Light_Spot>();
  spot->light_dir_definition = Spot_Light_Definition_Type::Positions;
  graph::update_graph_at_time(ctx, 0);
  // The update before this line has already brought the previous definition in step with
  // Positions, so the next one does not convert and leaves this target alone.
  spot->light_target_position = {3, -2, 0.5};  // moved by the user; the angles are stale
  graph::update_graph_at_time(ctx, 0);
  graph::Node* nodes[] = {spot};
  for (auto use :
       {serialize::Snapshot_Use::Project, serialize::Snapshot_Use::Undo, serialize::Snapshot_Use::Clipboard}) {
    auto bytes = serialize::write_graph_snapshot(&registry, {nodes, {}, {}}, use);
    ASSERT_TRUE(bytes.has_value());
    // The bytes are copied so that the snapshot can be freed at once, with the heap allocator,
    // while the reader goes on with the copy.
    std::vector<uint8_t> copy(bytes->begin(), bytes->end());
    serialize::free_snapshot(*bytes, heap_allocator());
    serialize::Reader r;
    ASSERT_EQ(serialize::reader_init_from_bytes(&r, copy), serialize::Reader_Error::None);
    std::string message;
    serialize::Graph_Result res = serialize::reader_to_graph_context(&r, &registry, &message, {0, 0});
    ASSERT_EQ(res.error, serialize::Reader_Error::None) << message;
    ASSERT_EQ(res.graph->nodes.size(), 1u);
    auto* back = graph::node_as<Node_Light_Spot>(res.graph->nodes[0]);
    // If the loaded node took Positions for a fresh switch, an update would rebuild the target
    // from the stale angles. Running several shows that the target stays put after the first one
    // too.
    for (int i = 0; i < 3; ++i) graph::update_graph_at_time(res.graph, 0);
    EXPECT_EQ(back->light_dir_definition, Spot_Light_Definition_Type::Positions);
    EXPECT_EQ(back->light_target_position, (V3{3, -2, 0.5}));
    EXPECT_EQ(back->light_dir_definition_prev, Spot_Light_Definition_Type::Positions);
    // In step again: a later switch converts as usual.
    back->light_dir_definition = Spot_Light_Definition_Type::Angles;
    graph::update_graph_at_time(res.graph, 0);
    // The origin is the untouched default. The offset (3, -2, -4.5) gives an azimuth of about
    // -56.3 and an elevation of about 51.3. The results are compared exactly, so the update has to
    // give the same bits as this helper.
    const std::array<double, 2> expected = light_angles_of_direction({0, 0, 5}, {3, -2, 0.5});
    EXPECT_EQ(back->light_azimuth, expected[0]);
    EXPECT_EQ(back->light_elevation, expected[1]);
    // The loaded graph is separate from the fixture's context, which TearDown deletes, so it has
    // to be deleted in each round.
    graph::delete_context(res.graph, true);
  }
  EXPECT_EQ(spot->light_target_position, (V3{3, -2, 0.5}));
}

TEST_F(Lights, SkyboxAndGroundKeysFollowTheStyle) {
  auto* sky = add<Node_Skybox>();
  auto* ground = add<Node_Ground>();
  // The defaults are checked first because the loops below overwrite both styles.
  EXPECT_EQ(sky->background_style, sim::Background_Style::Atmosphere);
  EXPECT_EQ(ground->ground_style, sim::Ground_Style::Grid);
  struct Sky_Case {
    sim::Background_Style style;
    Keys rows;
  };
  const Sky_Case skies[] = {
      {sim::Background_Style::None, {"background_style"}},
      {sim::Background_Style::Uniform_Color, {"background_style", "background_color", "background_intensity"}},
      {sim::Background_Style::Atmosphere,
       {"background_style", "background_atm_color", "background_intensity", "background_atm_MIE",
        "background_atm_RAYLEIGH"}},
      {sim::Background_Style::Shade,
       {"background_style", "background_color", "background_secondary_color", "background_intensity",
        "background_shade_min", "background_shade_max"}},
  };
  for (const Sky_Case& c : skies) {
    sky->background_style = c.style;
    EXPECT_EQ(graph::get_node_parameters(sky, "ignored"), c.rows) << int(c.style);
  }
  const Keys common = {"ground_style", "ground_distance", "ground_lit_radius", "ground_shadow"};
  // Works on a copy of the shared keys, so each case starts from the same four. The None style
  // hides even those apart from the style itself, and is therefore written out without this
  // helper.
  auto with = [&common](Keys tail) {
    Keys k = common;
    k.insert(k.end(), tail.begin(), tail.end());
    return k;
  };
  struct Ground_Case {
    sim::Ground_Style style;
    Keys rows;
  };
  const Ground_Case grounds[] = {
      {sim::Ground_Style::None, {"ground_style"}},
      {sim::Ground_Style::Grid, with({"ground_scale"})},
      {sim::Ground_Style::Checkerboard, with({"ground_scale", "ground_primary", "ground_secondary"})},
      {sim::Ground_Style::Noise, with({"ground_scale", "ground_primary", "ground_secondary"})},
      {sim::Ground_Style::Uniform_Color, with({"ground_primary"})},
  };
  for (const Ground_Case& c : grounds) {
    ground->ground_style = c.style;
    EXPECT_EQ(graph::get_node_parameters(ground, ""), c.rows) << int(c.style);
  }
}

using Lights_Death = Lights;

TEST_F(Lights_Death, EachSlotRefusesAnotherKindsNode) {
  // In this style the death test runs the test program again for the child process instead of just
  // forking, which keeps it dependable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* point = add<Node_Light_Point>();
  Keys rows;
  // The slots are called by name, since going through the point light's own vtable would reach its
  // own slots. The ".*" in the pattern leaves room for a qualifier in front of the type name.
  EXPECT_DEATH(node_light_directional_get_parameters(point, "", &rows), "node is not a .*Node_Light_Directional");
  EXPECT_DEATH(node_light_directional_update(point), "node is not a .*Node_Light_Directional");
  EXPECT_DEATH(node_light_spot_get_parameters(point, "", &rows), "node is not a .*Node_Light_Spot");
  EXPECT_DEATH(node_light_spot_update(point), "node is not a .*Node_Light_Spot");
  // The expected message comes from the kind check, so that check has to run before the null
  // second argument is used.
  EXPECT_DEATH(node_light_spot_read_metadata(point, nullptr), "node is not a .*Node_Light_Spot");
  EXPECT_DEATH(node_skybox_get_parameters(point, "", &rows), "node is not a .*Node_Skybox");
  EXPECT_DEATH(node_ground_get_parameters(point, "", &rows), "node is not a .*Node_Ground");
}

}  // namespace
