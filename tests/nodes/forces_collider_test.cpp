// The force and Collider panels: the shared falloff, chaos, masking and
// gizmo rules, and each kind's own keys.
#include <gtest/gtest.h>

#include "flamelux2/nodes/node_collider.h"
#include "flamelux2/nodes/node_force_line.h"
#include "flamelux2/nodes/node_force_noise.h"
#include "flamelux2/nodes/node_force_point.h"
#include "flamelux2/nodes/node_force_toroidal.h"
#include "graph/names.h"
#include "graph/update.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
namespace sim = flamelux_simulator;

using Force_Panels = Scene_Graph;

// Joins the lists in the given order. Order matters, since the expectations compare whole vectors
// and so fix the sequence of rows in a panel, not just their presence.
Keys cat(std::initializer_list<Keys> parts) {
  Keys out;
  for (const Keys& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The block that follows for each falloff type other than None. Custom adds its exponent after it.
const Keys FALLOFF = {"falloff_inverse", "falloff_percent", "falloff_distance", "falloff_start"};

TEST_F(Force_Panels, GeneralTabFollowsTheFalloffAndTheSegment) {
  const Keys line_head = {"force_active",   "tether_shape",   "show_mask",       "mode",        "push_strength",
                          "twist_strength", "repel_strength", "divergence_rate", "falloff_type"};
  struct Case {
    sim::Falloff_Type type;
    bool segment;
    Keys tail;
  };
  // The tail is what the Line node shows after its nine fixed keys. Cubic with a segment gives 9 +
  // 2 + 4 = 15 keys. The None row sets use_segment to true to show that the falloff type decides
  // first.
  const Case cases[] = {
      {sim::Falloff_Type::None, true, {}},  // no falloff hides the segment keys too
      {sim::Falloff_Type::Linear, false, cat({{"use_segment"}, FALLOFF})},
      {sim::Falloff_Type::Cubic, true, cat({{"use_segment", "segment_length"}, FALLOFF})},
      {sim::Falloff_Type::Custom, false, cat({{"use_segment"}, FALLOFF, {"falloff_exponent"}})},
  };
  auto* line = add<Node_Force_Line>();
  auto* point = add<Node_Force_Point>();
  auto* torus = add<Node_Force_Toroidal>();
  for (const Case& c : cases) {
    // The same three nodes serve all cases, so the lists must follow the current field values on
    // each call and not the state at creation.
    line->falloff_type = point->falloff_type = torus->falloff_type = c.type;
    line->use_segment = c.segment;
    EXPECT_EQ(graph::get_node_parameters(line, "General"), cat({line_head, c.tail})) << int(c.type);
    // The other kinds have no segment.
    Keys plain = c.tail;
    // The expected tail is written for the Line node. Taking out the two segment keys turns it
    // into the tail of the other kinds, so the cases need no second list.
    std::erase_if(plain, [](const std::string& k) { return k == "use_segment" || k == "segment_length"; });
    EXPECT_EQ(
        graph::get_node_parameters(point, "General"),
        cat({{"force_active", "tether_shape", "show_mask", "mode", "repel_strength", "divergence_rate", "falloff_type"},
             plain}));
    EXPECT_EQ(graph::get_node_parameters(torus, "General"),
              cat({{"force_active", "tether_shape", "show_mask", "mode", "push_strength", "twist_strength",
                    "repel_strength", "radius", "divergence_rate", "falloff_type"},
                   plain}));
  }
  auto* noise = add<Node_Force_Noise>();
  // This kind lists no falloff keys. The last entry starts with "#", which marks a row of the
  // panel that is not a parameter of the node.
  const Keys noise_general = {
      "force_active", "tether_shape", "show_mask", "mode", "scale",           "seed",       "octaves",
      "lacunarity",   "gain",         "amplitude", "bias", "animation_speed", "curl_noise", "#noise_force_preview"};
  EXPECT_EQ(graph::get_node_parameters(noise, "General"), noise_general);
}

TEST_F(Force_Panels, SharedTabsOfEveryForceKind) {
  const Keys masking = {"weighting_constant", "weighting_velocity", "weighting_temperature", "weighting_smoke"};
  const Keys chaos = {"chaos_scale", "chaos_speed", "chaos_intensity", "chaos_seed"};
  // The position in this array matters: the end of the test casts forces[1] to the Point node
  // without a check.
  graph::Node* forces[] = {add<Node_Force_Line>(), add<Node_Force_Point>(), add<Node_Force_Toroidal>(),
                           add<Node_Force_Noise>()};
  for (graph::Node* n : forces) {
    SCOPED_TRACE(n->info->label);
    // Two kinds differ from the shared tabs: Noise has an empty Chaos tab, and Point has a
    // position but no rotation.
    const bool is_noise = n->info->type == graph::type_of<Node_Force_Noise>();
    const bool is_point = n->info->type == graph::type_of<Node_Force_Point>();
    EXPECT_EQ(graph::get_node_parameters(n, "Masking"), masking);
    EXPECT_EQ(graph::get_node_parameters(n, "Chaos"), is_noise ? Keys{} : chaos);
    EXPECT_EQ(graph::get_node_parameters(n, "Transform"), is_point ? Keys{"position"} : (Keys{"position", "rotation"}));
    // Tab names are matched with their case, and a tab that the kind does not have gives an empty
    // list, not an error.
    EXPECT_TRUE(graph::get_node_parameters(n, "general").empty());
    EXPECT_TRUE(graph::get_node_parameters(n, "Physics").empty());
    // Every listed key is a parameter; the arrows per voxel never are listed.
    for (const std::string& tab : graph::get_node_tabs(n))
      for (const std::string& key : graph::get_node_parameters(n, tab)) {
        EXPECT_NE(key, "visual_voxels_per_arrow");
        // Rows starting with "#" are skipped because no parameter index exists for them.
        if (!key.starts_with("#")) {
          EXPECT_TRUE(graph::get_parameter_index(n->info, key).has_value()) << key;
        }
      }
  }
  auto* point = static_cast<Node_Force_Point*>(forces[1]);
  point->position = {1, 2, 3};
  // The position reaches the transform during a graph update, not when the field is assigned, so
  // the expectations have to come after this call.
  graph::update_graph_at_time(ctx, 0);
  EXPECT_EQ(point->transform.position, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(point->transform.rotation, (std::array<double, 3>{0, 0, 0}));
}

TEST_F(Force_Panels, GizmoRowsFollowTheGridMode) {
  struct Case {
    bool enable;
    sim::Vector_Grid_Vis_Mode mode;
    Keys rows;
  };
  // With the gizmo switched off the mode makes no difference and one row remains. The two grid
  // modes order the size rows differently: the 3D grid has the minimum size first, the 2D grid has
  // it second. The 2D grid also swaps the arrow type, colour and thickness for an axis, offsets
  // and a heatmap.
  const Case cases[] = {
      {false, sim::Vector_Grid_Vis_Mode::_2D_Grid, {"visual_enable"}},
      {true,
       sim::Vector_Grid_Vis_Mode::_3D_Grid,
       {"visual_enable", "visual_mode", "visual_arrow_type", "visual_density", "visual_min_size", "visual_size",
        "visual_arrow_color", "visual_arrow_thiccness", "visual_limit"}},
      {true,
       sim::Vector_Grid_Vis_Mode::_2D_Grid,
       {"visual_enable", "visual_mode", "visual_density", "visual_axis", "visual_offset_x", "visual_offset_y",
        "visual_offset_z", "visual_size", "visual_min_size", "visual_heatmap", "visual_limit"}},
  };
  auto* line = add<Node_Force_Line>();
  auto* noise = add<Node_Force_Noise>();
  for (const Case& c : cases) {
    // Line and Noise get the same values, because the Visual tab is shared even by the kind that
    // has no falloff.
    line->visual_enable = noise->visual_enable = c.enable;
    line->visual_mode = noise->visual_mode = c.mode;
    EXPECT_EQ(graph::get_node_parameters(line, "Visual"), c.rows) << c.enable << int(c.mode);
    EXPECT_EQ(graph::get_node_parameters(noise, "Visual"), c.rows) << c.enable << int(c.mode);
  }
}

TEST_F(Force_Panels, ColliderTabs) {
  auto* n = add<Node_Collider>();
  const Keys visuals = {"collider_albedo", "collider_emit_light", "collider_emissive", "collider_emissive_intensity"};
  EXPECT_EQ(graph::get_node_parameters(n, "General"), (Keys{"collider_active", "mode", "position", "rotation"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Physics"), (Keys{"do_collisions", "distance_repulse", "collider_friction",
                                                            "collider_repulsion", "velocity_transfer"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Visuals"), cat({{"show_collider"}, visuals}));
  // Hiding the collider adds the shadow_caster row right after the switch, and the other visual
  // rows stay in place.
  n->show_collider = false;
  EXPECT_EQ(graph::get_node_parameters(n, "Visuals"), cat({{"show_collider", "shadow_caster"}, visuals}));
  EXPECT_TRUE(graph::get_node_parameters(n, "Transform").empty());  // the kind's tab is kept, empty
  EXPECT_EQ(graph::get_node_tabs(n), (Keys{"General", "Transform", "Physics", "Visuals"}));
}

using Force_Panels_Death = Force_Panels;

TEST_F(Force_Panels_Death, EachSlotRefusesAnotherKindsNode) {
  // In this style googletest starts the test program again for each death check and runs this test
  // up to the statement, so the nodes are built anew in each child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* line = add<Node_Force_Line>();
  auto* point = add<Node_Force_Point>();
  Keys rows;
  // The functions are called directly with a node of another kind, a mix-up that going through the
  // node's own table would not produce. The ".*" in the pattern lets the type name carry a
  // namespace in front.
  EXPECT_DEATH(node_force_line_get_parameters(point, "General", &rows), "node is not a .*Node_Force_Line");
  EXPECT_DEATH(node_force_point_get_parameters(line, "General", &rows), "node is not a .*Node_Force_Point");
  EXPECT_DEATH(node_force_noise_get_parameters(line, "General", &rows), "node is not a .*Node_Force_Noise");
  EXPECT_DEATH(node_force_toroidal_get_parameters(line, "General", &rows), "node is not a .*Node_Force_Toroidal");
  EXPECT_DEATH(node_collider_get_parameters(line, "General", &rows), "node is not a .*Node_Collider");
}

}  // namespace
