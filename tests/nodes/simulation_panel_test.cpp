// The Simulation node: simple-settings mode, tabs and rows, the pressure
// solver presets and the requested-grid hash.
#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "flamelux2/nodes/node_simulation.h"
#include "graph/names.h"
#include "graph/update.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
using flamelux_simulator::Simulation_Looping_Mode;
using flamelux_simulator::Simulation_Mode;

using Simulation_Panel = Scene_Graph;

// get_tabs appends into a caller-owned vector through the node's vtable, so the helper starts from
// an empty list and returns just what this one call produced.
Keys tabs_of(graph::Node* n) {
  Keys tabs;
  n->vtable->get_tabs(n, &tabs);
  return tabs;
}

// A single node is driven through all the cases, with one graph update after each change of the
// sliders. The update writes its result to remap_parameters, which is the set checked here, while
// adv_parameters has to stay as it was.
TEST_F(Simulation_Panel, SimpleModeDerivesTheCombustionSetFromTheFourSliders) {
  // The first four fields are slider inputs and the other seven are the values expected in
  // remap_parameters. The rows are filled by position, so the field order has to match the table.
  struct Case {
    double smoke, dissipation, flame, expansion;
    double fuel_OIF, temperature_gain, fuel_loss, gas_release, smoke_gain, cooling, smoke_dissipation_rate;
  };
  // The expected numbers are linear in one slider each. Fuel is the flame slider itself,
  // temperature gain is 120 times flame, fuel loss is 60 - 0.4 * flame and cooling is 50 - 0.45 *
  // flame. Gas release is 3 times expansion, smoke gain is the smoke slider and the dissipation
  // rate is 0.95 times dissipation. With flame at 40 that gives 4800, 44 and 32; with dissipation
  // at 30 it gives 28.5.
  const Case cases[] = {
      {15, 30, 40, 20, 40, 4800, 44, 60, 15, 32, 28.5},  // the defaults
      {15, 30, 100, 20, 100, 12000, 20, 60, 15, 5, 28.5},  {15, 30, 0, 20, 0, 0, 60, 60, 15, 50, 28.5},
      {100, 100, 40, 100, 40, 4800, 44, 300, 100, 32, 95}, {0, 0, 40, 0, 40, 4800, 44, 0, 0, 32, 0},
  };
  auto* n = add<Node_Simulation>();
  EXPECT_EQ(n->master_smoke, 15);  // the first case is the defaults
  EXPECT_EQ(n->master_smoke_dissipation, 30);
  EXPECT_EQ(n->master_flame, 40);
  EXPECT_EQ(n->master_expansion, 20);
  // Copied by value before the first update, so that a later write to the advanced set would show
  // up as a difference.
  const Node_Simulation_adv_parameters defaults = n->adv_parameters;
  for (const Case& c : cases) {
    // All four sliders are set in every case because the node is reused; one left out would keep
    // its value from the previous case.
    n->master_smoke = c.smoke;
    n->master_smoke_dissipation = c.dissipation;
    n->master_flame = c.flame;
    n->master_expansion = c.expansion;
    graph::update_graph_at_time(ctx, 0);
    // A reference into the node, so it has to be read after the update that fills it.
    const Node_Simulation_adv_parameters& p = n->remap_parameters;
    SCOPED_TRACE(testing::Message() << c.smoke << " " << c.dissipation << " " << c.flame << " " << c.expansion);
    // The slider-driven values come out of floating-point arithmetic and get a small tolerance.
    // The constants further down are compared exactly.
    EXPECT_NEAR(p.fuel_OIF, c.fuel_OIF, 1e-9);
    EXPECT_NEAR(p.combustion_temperature_gain, c.temperature_gain, 1e-9);
    EXPECT_NEAR(p.combustion_fuel_loss, c.fuel_loss, 1e-9);
    EXPECT_NEAR(p.combustion_gas_release, c.gas_release, 1e-9);
    EXPECT_NEAR(p.extinction_smoke_gain, c.smoke_gain, 1e-9);
    EXPECT_NEAR(p.temperature_cooling, c.cooling, 1e-9);
    EXPECT_NEAR(p.smoke_dissipation_rate, c.smoke_dissipation_rate, 1e-9);
    // The fixed members, whatever the sliders.
    EXPECT_TRUE(p.advect_fuel);
    EXPECT_EQ(p.combustion_ignition_temperature, 2600);
    EXPECT_EQ(p.combustion_flames_gain, 100);
    EXPECT_EQ(p.extinction_smoke_temperature, 2160);
    EXPECT_EQ(p.extinction_flames_loss, 100);
    EXPECT_EQ(p.combustion_prog_combustion, 50);
    EXPECT_EQ(p.combustion_prog_extinction, 50);
    EXPECT_EQ(p.flames_oxygen_weight, 100);
    EXPECT_EQ(p.temperature_diffusion_speed, 0.77);
    for (double zero :
         {p.force_dissipation_rate, p.flames_dissipation_rate, p.fuel_dissipation_rate, p.smoke_dissipation,
          p.flames_dissipation, p.fuel_dissipation, p.force_diffusion_speed, p.smoke_diffusion_speed,
          p.color_diffusion_speed, p.flames_diffusion_speed, p.fuel_diffusion_speed})
      EXPECT_EQ(zero, 0);
    // Simple mode never touches the advanced set.
    EXPECT_EQ(n->adv_parameters.fuel_OIF, defaults.fuel_OIF);
    EXPECT_EQ(n->adv_parameters.combustion_fuel_loss, defaults.combustion_fuel_loss);
  }
  // The derivation does not depend on the simulation mode.
  n->simulation_mode = Simulation_Mode::Colored_Smoke;
  graph::update_graph_at_time(ctx, 0);
  // The last case left the flame slider at 40, so the expected loss is again 60 - 0.4 * 40 = 44.
  EXPECT_NEAR(n->remap_parameters.combustion_fuel_loss, 44, 1e-9);
}

// Seeding happens on the step from simple to advanced, not in every advanced frame. previous_mode
// carries the switch position from one update to the next, which is how an update can tell a fresh
// switch from a mode that was already on.
TEST_F(Simulation_Panel, SwitchingToAdvancedSeedsTheAdvancedSetOnce) {
  auto* n = add<Node_Simulation>();
  // The rest of the test needs a node that starts in simple mode; otherwise the next update would
  // not be a switch.
  ASSERT_FALSE(n->previous_mode);
  n->adv_mode = true;
  graph::update_graph_at_time(ctx, 0);
  EXPECT_TRUE(n->previous_mode);
  // These are the values the default flame slider of 40 gives: 40 for the fuel and 60 - 0.4 * 40 =
  // 44 for the loss.
  EXPECT_NEAR(n->adv_parameters.fuel_OIF, 40, 1e-9);
  EXPECT_NEAR(n->adv_parameters.combustion_fuel_loss, 44, 1e-9);
  EXPECT_EQ(n->adv_parameters.temperature_diffusion_speed, 0.77);

  // An edited advanced value survives later frames, slider changes included.
  n->adv_parameters.fuel_OIF = 77;
  // Flame at 100 would derive a fuel value of 100, so the 77 expected below can be neither the old
  // seed of 40 nor a new one.
  n->master_flame = 100;
  for (int i = 0; i < 3; ++i) graph::update_graph_at_time(ctx, 0);
  EXPECT_EQ(n->adv_parameters.fuel_OIF, 77);

  // Off and on again overwrites it with what the sliders now give.
  n->adv_mode = false;
  // This update while the switch is off is needed: it brings previous_mode back to false, so that
  // the next update sees a new switch to advanced.
  graph::update_graph_at_time(ctx, 0);
  EXPECT_FALSE(n->previous_mode);
  // Switching off leaves the edited value in place. It is lost only when advanced mode is switched
  // on again.
  EXPECT_EQ(n->adv_parameters.fuel_OIF, 77);
  n->adv_mode = true;
  graph::update_graph_at_time(ctx, 0);
  // The seed now follows the flame slider moved to 100 earlier: fuel 100 and loss 60 - 0.4 * 100 =
  // 20.
  EXPECT_NEAR(n->adv_parameters.fuel_OIF, 100, 1e-9);
  EXPECT_NEAR(n->adv_parameters.combustion_fuel_loss, 20, 1e-9);
}

// The comparison covers order as well as content. The mode picks the fourth tab, the advanced
// switch inserts two tabs after it, and the remaining tabs follow unchanged.
TEST_F(Simulation_Panel, TabsFollowTheModeAndTheAdvancedSwitch) {
  const Keys fixed = {"Vorticity", "Force", "Wind", "Shredding", "Mask", "Visual", "Particles"};
  // head is taken by value, so the fixed tail is appended to a private copy and each case gets its
  // own list.
  auto with = [&fixed](Keys head) {
    head.insert(head.end(), fixed.begin(), fixed.end());
    return head;
  };
  struct Case {
    Simulation_Mode mode;
    bool adv;
    Keys tabs;
  };
  const Case cases[] = {
      {Simulation_Mode::Combustion, false, with({"Simulation Size", "Simulation", "Time Control", "Combustion"})},
      {Simulation_Mode::Combustion, true,
       with({"Simulation Size", "Simulation", "Time Control", "Combustion", "Dissipation (adv)", "Diffusion (adv)"})},
      {Simulation_Mode::Colored_Smoke, false,
       with({"Simulation Size", "Simulation", "Time Control", "Smoke behavior"})},
      {Simulation_Mode::Colored_Smoke, true,
       with({"Simulation Size", "Simulation", "Time Control", "Smoke behavior", "Dissipation (adv)",
             "Diffusion (adv)"})},
  };
  auto* n = add<Node_Simulation>();
  // No graph update runs between setting the fields and asking for the tabs, so the list has to be
  // computed from the node's current fields.
  for (const Case& c : cases) {
    n->simulation_mode = c.mode;
    n->adv_mode = c.adv;
    EXPECT_EQ(tabs_of(n), c.tabs) << int(c.mode) << " " << c.adv;
  }
  n->simulation_mode = Simulation_Mode::Colored_Smoke;
  n->adv_mode = false;
  // In coloured smoke with the advanced switch off, the tab offers nothing but the switch; the
  // master sliders belong to the Combustion tab.
  EXPECT_EQ(graph::get_node_parameters(n, "Smoke behavior"), Keys{"adv_mode"});
}

// An attention row consists of the marker, the key of a parameter and the message. It takes the
// place of the plain key in the list, so the text has to match to the letter, line break included.
const std::string LOOPING_ATTENTION =
    "#attention looping_mode Note: The following functionality does not work with the Loop Simulation mode: "
    "upscaling, GPU-particles, shape particles.\nThis mode is slower to compute and uses more memory; using sharp "
    "gradients can cause flickering. Consume at your own risk";
// Replaces the plain adv_mode row while advanced mode is on. The loss it warns of takes effect on
// the next switch to advanced, which seeds the set from the sliders again.
const std::string ADV_ATTENTION = "#attention adv_mode Unchecking \"Advanced parameters\" will reset your changes";

// Each case changes a fresh node and compares the complete row list of one tab, order included.
// The coloured cases for the two "(adv)" tabs leave adv_mode off and still expect rows, so asking
// for a tab's rows does not require that the tab is being shown.
TEST_F(Simulation_Panel, RowsFollowTheSettingsOfEachTab) {
  using namespace flamelux_simulator;
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, which is what lets them convert to a plain
    // function pointer.
    void (*set)(Node_Simulation*);
    const char* tab;
    Keys rows;
  };
  const Case cases[] = {
      {"defaults", [](Node_Simulation*) {}, "Time Control", {"looping_mode", "freeze_simulation", "timestep"}},
      {"loop",
       [](Node_Simulation* n) { n->looping_mode = Simulation_Looping_Mode::Loop_Simulation; },
       "Time Control",
       {LOOPING_ATTENTION, "#loop_bounds", "blending_mode", "blending_curve", "freeze_simulation", "timestep"}},
      {"repeat",
       [](Node_Simulation* n) { n->looping_mode = Simulation_Looping_Mode::Repeat_Simulation; },
       "Time Control",
       {"looping_mode", "repeat_frames", "freeze_simulation", "timestep"}},
      {"simple",
       [](Node_Simulation*) {},
       "Combustion",
       {"adv_mode", "master_smoke", "master_smoke_dissipation", "master_flame", "master_expansion"}},
      {"advanced",
       [](Node_Simulation* n) { n->adv_mode = true; },
       "Combustion",
       {ADV_ATTENTION, "adv_parameters.advect_fuel", "adv_parameters.fuel_OIF", "adv_parameters.flames_oxygen_weight",
        "adv_parameters.combustion_ignition_temperature", "adv_parameters.combustion_temperature_gain",
        "adv_parameters.combustion_flames_gain", "adv_parameters.combustion_fuel_loss",
        "adv_parameters.combustion_gas_release", "adv_parameters.extinction_flames_loss",
        "adv_parameters.extinction_smoke_temperature", "adv_parameters.extinction_smoke_gain",
        "adv_parameters.combustion_prog_combustion", "adv_parameters.combustion_prog_extinction"}},
      {"combustion",
       [](Node_Simulation* n) { n->adv_mode = true; },
       "Dissipation (adv)",
       {"adv_parameters.temperature_cooling", "adv_parameters.force_dissipation_rate",
        "adv_parameters.smoke_dissipation_rate", "adv_parameters.flames_dissipation_rate",
        "adv_parameters.fuel_dissipation_rate", "adv_parameters.smoke_dissipation", "adv_parameters.flames_dissipation",
        "adv_parameters.fuel_dissipation"}},
      {"coloured",
       [](Node_Simulation* n) { n->simulation_mode = Simulation_Mode::Colored_Smoke; },
       "Dissipation (adv)",
       {"adv_parameters.force_dissipation_rate", "adv_parameters.smoke_dissipation_rate",
        "adv_parameters.smoke_dissipation"}},
      {"combustion",
       [](Node_Simulation*) {},
       "Diffusion (adv)",
       {"adv_parameters.smoke_diffusion_speed", "adv_parameters.temperature_diffusion_speed",
        "adv_parameters.fuel_diffusion_speed", "adv_parameters.flames_diffusion_speed",
        "adv_parameters.force_diffusion_speed"}},
      {"coloured",
       [](Node_Simulation* n) { n->simulation_mode = Simulation_Mode::Colored_Smoke; },
       "Diffusion (adv)",
       {"adv_parameters.smoke_diffusion_speed", "adv_parameters.color_diffusion_speed",
        "adv_parameters.force_diffusion_speed"}},
      {"combustion",
       [](Node_Simulation*) {},
       "Force",
       {"force_tightness_pc", "buoyancy", "smoke_weight", "fuel_weight", "overall_gravity", "blocking_floor"}},
      {"coloured",
       [](Node_Simulation* n) { n->simulation_mode = Simulation_Mode::Colored_Smoke; },
       "Force",
       {"force_tightness_pc", "buoyancy", "smoke_weight", "overall_gravity", "blocking_floor"}},
      {"gizmo off", [](Node_Simulation*) {}, "Visual", {"visual_enable"}},
      {"3D grid",
       [](Node_Simulation* n) { n->visual_enable = true; },
       "Visual",
       {"visual_enable", "visual_mode", "visual_arrow_type", "visual_density", "visual_min_size", "visual_size",
        "visual_arrow_color", "visual_arrow_thiccness", "visual_limit"}},
      {"2D grid",
       [](Node_Simulation* n) {
         // The arrow type, colour and thickness rows appear for the 3D grid, while the 2D grid has
         // axis, offset and heatmap rows instead. Both need visual_enable, without which the tab
         // shrinks to that one switch.
         n->visual_enable = true;
         n->visual_mode = Vector_Grid_Vis_Mode::_2D_Grid;
       },
       "Visual",
       {"visual_enable", "visual_mode", "visual_density", "visual_axis", "visual_offset_x", "visual_offset_y",
        "visual_offset_z", "visual_size", "visual_min_size", "visual_heatmap", "visual_limit"}},
      {"groups of 1",
       [](Node_Simulation*) {},
       "Particles",
       {"part_particle_limit_M", "part_HQ_rendering", "part_trail_size"}},
      {"trails",
       [](Node_Simulation* n) { n->part_trail_size = Particles_Trail_Size::_4; },
       "Particles",
       {"part_particle_limit_M", "part_HQ_rendering", "part_trail_size", "part_trail_type", "part_trail_folding",
        "part_trail_color_attenuation", "part_trail_inertia", "part_trail_inverted_ramp"}},
      {"spheres",
       [](Node_Simulation* n) {
         // The trail type row appears only once the trail size is above 1, so the sphere case has
         // to set both fields. Choosing spheres swaps the folding, attenuation, inertia and ramp
         // rows for radius and stretch.
         n->part_trail_size = Particles_Trail_Size::_1024;
         n->part_trail_type = Particles_Trail_Type::Sphere;
       },
       "Particles",
       {"part_particle_limit_M", "part_HQ_rendering", "part_trail_size", "part_trail_type", "part_trail_sphere_radius",
        "part_trail_sphere_stretch"}},
      {"size",
       [](Node_Simulation*) {},
       "Simulation Size",
       {"#current_size", "requested_num_voxels", "requested_voxel_size", "requested_upscaling", "#apply_new_resolution",
        "fast_upscaler", "zero_position_x", "zero_position_y", "zero_position_z"}},
      {"unknown tab", [](Node_Simulation*) {}, "Particles ", {}},
      {"case differs", [](Node_Simulation*) {}, "combustion", {}},
  };
  for (const Case& c : cases) {
    // A new node for each case keeps settings from leaking into the next one. It comes from the
    // registry and not through add, so the loop deletes it itself.
    auto* n = graph::new_node<Node_Simulation>(&registry);
    c.set(n);
    // EXPECT rather than ASSERT, because a mismatch must not leave the loop before the node is
    // deleted. The last two cases show that tab names match exactly: a trailing space or a
    // lower-case first letter gives an empty list.
    EXPECT_EQ(graph::get_node_parameters(n, c.tab), c.rows) << c.what << " / " << c.tab;
    graph::delete_node(n);
  }
}

// A panel that drew both the attention row and a plain looping_mode row would show the parameter
// twice, so the plain key must be absent and the key must be recoverable from the attention row.
TEST_F(Simulation_Panel, LoopingModeIsListedOnlyThroughItsAttentionRow) {
  auto* n = add<Node_Simulation>();
  n->looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  const Keys rows = graph::get_node_parameters(n, "Time Control");
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "looping_mode"), 0);
  // Guards the access to rows[0] below; an empty list stops the test here.
  ASSERT_FALSE(rows.empty());
  // Stripping has to remove the marker in front as well as the message behind the key.
  EXPECT_EQ(graph::strip_parameter_ui_prefix(rows[0]), "looping_mode");
  EXPECT_NE(rows[0].find("shape particles.\nThis mode"), std::string::npos);  // a real line break
}

// Covers both directions: a quality writes six counts into the controls, and the quality is read
// back by comparing the counts with the presets. No quality is stored beside them in what is
// checked here.
TEST_F(Simulation_Panel, PressureSolverPresets) {
  struct Case {
    Projection_Quality quality;
    // In order: multigrid iterations, solver iterations, maximum depth, pre-smoothing,
    // post-smoothing and correction iterations. The lambda below lists them in the same order, and
    // the two have to be changed together.
    std::array<double, 6> counts;
  };
  const Case cases[] = {
      {Projection_Quality::Minimal, {1, 16, 4, 0, 1, 1}},
      {Projection_Quality::Standard, {1, 20, 4, 0, 2, 3}},
      {Projection_Quality::High, {1, 24, 4, 0, 2, 9}},
      {Projection_Quality::Ultra, {1, 32, 4, 1, 3, 16}},
  };
  auto counts = [](const Projection_Controls& c) {
    return std::array<double, 6>{
        c.multigrid_iterations.value,  c.solver_iterations.value,      c.max_depth.value,
        c.pre_smooth_iterations.value, c.post_smooth_iterations.value, c.correction_iterations.value};
  };
  auto* n = add<Node_Simulation>();
  EXPECT_EQ(projection_controls_quality(n->projection_controls), Projection_Quality::Standard);  // defaults
  for (const Case& c : cases) {
    // The preset is checked by itself first, then once more after it has been written into the
    // node's controls.
    EXPECT_EQ(counts(projection_quality_preset(c.quality)), c.counts);
    set_projection_controls_quality(n, c.quality);
    EXPECT_EQ(counts(n->projection_controls), c.counts);
    EXPECT_EQ(projection_controls_quality(n->projection_controls), c.quality);
  }
  set_projection_controls_quality(n, Projection_Quality::Standard);
  // This gives {1, 20, 4, 0, 3, 3}, which matches no row, and the answer is an empty optional
  // rather than the nearest preset.
  n->projection_controls.post_smooth_iterations.value = 3;  // Standard but for one count
  EXPECT_EQ(projection_controls_quality(n->projection_controls), std::nullopt);
  // Puts Standard back first, so that the depth set next is the only difference.
  n->projection_controls.post_smooth_iterations.value = 2;
  n->projection_controls.max_depth.value = 3;  // a count no row lists
  EXPECT_EQ(projection_controls_quality(n->projection_controls), std::nullopt);
}

// The hash covers the requested counts, voxel size and upscaling, but neither the bounds nor the
// grid in use. The second half follows the stored hash through asking, editing and applying.
TEST_F(Simulation_Panel, RequestedGridHashFollowsEachRequestedValue) {
  auto* n = add<Node_Simulation>();
  const graph::u64 base = requested_resolution_hash(*n);
  // Zero in the node's requested_resolution_hash means that no hash has been taken yet, so a real
  // request must not hash to it.
  EXPECT_NE(base, 0u);
  struct Case {
    const char* what;
    void (*change)(Node_Simulation*);
    bool changes;
  };
  const Case cases[] = {
      {"x count", [](Node_Simulation* n) { n->requested_num_voxels[0].value = 64; }, true},
      {"z count", [](Node_Simulation* n) { n->requested_num_voxels[2].value = 257; }, true},
      {"voxel size", [](Node_Simulation* n) { n->requested_voxel_size = 0.1000001; }, true},
      {"upscaling", [](Node_Simulation* n) { n->requested_upscaling = flamelux_simulator::Upscaler_Setting::X2; },
       true},
      {"bounds",
       [](Node_Simulation* n) {
         n->requested_minimum_bounds = {0.5, 0.5, 0.5};
       },
       false},
      {"current grid", [](Node_Simulation* n) { n->num_voxels[0].value = 32; }, false},
  };
  for (const Case& c : cases) {
    // Starts from the same defaults as the node that gave base, so a different hash can come only
    // from the one change made.
    auto* m = graph::new_node<Node_Simulation>(&registry);
    c.change(m);
    EXPECT_EQ(requested_resolution_hash(*m) != base, c.changes) << c.what;
    graph::delete_node(m);
  }

  // The panel's flow: the first look takes a requested grid equal to the one
  // in use as applied.
  EXPECT_EQ(n->requested_resolution_hash, 0u);
  // The question has a side effect: when the request agrees with the grid in use, the call stores
  // its hash, as the next line checks.
  EXPECT_FALSE(requested_resolution_changed(n));
  EXPECT_EQ(n->requested_resolution_hash, base);
  // A count of 100 would be applied as 128, the value it replaces, yet it counts as a change. Once
  // a hash is stored, the raw request is compared by hash and the rounding no longer plays a part.
  n->requested_num_voxels[1].value = 100;
  EXPECT_TRUE(requested_resolution_changed(n));
  EXPECT_TRUE(requested_resolution_changed(n));  // asking again changes nothing
  // Applying raises the flag and takes the hash of the present request, so the same request is no
  // longer reported as changed.
  apply_requested_resolution(n);
  EXPECT_TRUE(n->should_apply_new_resolution);
  EXPECT_FALSE(requested_resolution_changed(n));
  n->requested_num_voxels[1].value = 128;  // back to the old grid: still a change from the applied one
  EXPECT_TRUE(requested_resolution_changed(n));
}

// Before any apply since creation or loading, the request is compared with
// the grid in use as the set-up would apply it, and stays a request (no hash
// taken) until the two agree.
TEST_F(Simulation_Panel, AnUnappliedRequestIsComparedWithTheGridInUse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Counts round up to a multiple of 32 and are held between 32 and 2048: 33 becomes 64, 100
  // becomes 128 and 5000 becomes 2048. NaN has to end at the lower limit too, although it compares
  // false with every bound.
  const std::pair<double, double> counts[] = {{-5, 32},   {0, 32},      {31.9, 32},  {33, 64}, {100, 128},
                                              {2048, 2048}, {5000, 2048}, {nan, 32}};
  for (const auto& [requested, applied] : counts) EXPECT_EQ(applied_voxel_count(requested), applied) << requested;

  struct Case {
    const char* what;
    void (*change)(Node_Simulation*);
    bool changed;
  };
  // The request of 97 rounds up to 128, the count already in use, and so is no change. The last
  // case alters the grid in use instead of the request, which has to be noticed just the same.
  const Case cases[] = {
      {"as created", [](Node_Simulation*) {}, false},
      {"a count the rounding keeps", [](Node_Simulation* n) { n->requested_num_voxels[0].value = 97; }, false},
      {"a count", [](Node_Simulation* n) { n->requested_num_voxels[2].value = 192; }, true},
      {"a voxel size", [](Node_Simulation* n) { n->requested_voxel_size = 0.2; }, true},
      {"upscaling", [](Node_Simulation* n) { n->requested_upscaling = flamelux_simulator::Upscaler_Setting::X3; },
       true},
      {"the grid in use", [](Node_Simulation* n) { n->num_voxels[1].value = 64; }, true},
  };
  for (const Case& c : cases) {
    auto* n = graph::new_node<Node_Simulation>(&registry);
    c.change(n);
    EXPECT_EQ(requested_resolution_changed(n), c.changed) << c.what;
    // The first call may have stored a hash, in which case the second takes the other path through
    // the comparison. Both have to give the same answer.
    EXPECT_EQ(requested_resolution_changed(n), c.changed) << c.what << ", asked again";
    // A request that differs leaves the hash at zero, so it goes on being compared with the grid
    // in use; one that agrees stores its hash.
    EXPECT_EQ(n->requested_resolution_hash == 0, c.changed) << c.what;
    graph::delete_node(n);
  }
}

}  // namespace
