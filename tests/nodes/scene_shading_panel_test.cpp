// The Scene and Shading panels: style rows, the colour pins that take a
// gradient and their warnings, the searches for the simulation that feeds the
// scene, and the Shading node's simple lighting mode.
#include <gtest/gtest.h>

#include "flamelux2/nodes/node_scene.h"
#include "flamelux2/nodes/node_shading.h"
#include "graph/modulator_nodes.h"
#include "graph/names.h"
#include "graph/overrides.h"
#include "graph/update.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
using flamelux_simulator::Color_Remap_Style;
using flamelux_simulator::Flames_Coloring_Type;
using flamelux_simulator::Rendering_Style;
using flamelux_simulator::Simulation_Mode;
using flamelux_simulator::Smoke_Coloring_Type;

// Keeps order and repeats; the tests compare whole lists, so the pieces must be given in the order
// the panel shows them.
Keys join(std::initializer_list<Keys> parts) {
  Keys out;
  for (const Keys& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------- Scene

using Scene_Panel = Scene_Graph;

// These nine close the tab under each style, after the style's own rows; "remap_style" is last
// because the rows of the chosen remapping follow it.
const Keys STYLE_ALWAYS = {"quantization_RGB",        "quantization_Hue",       "quantization_Value",
                           "quantization_Saturation", "quantization_dithering", "dither_type",
                           "translucency_limit",      "translucency_sharpen",   "remap_style"};

TEST_F(Scene_Panel, StyleTabListsTheChosenStylesRows) {
  struct Case {
    Rendering_Style style;
    Keys rows;
  };
  const Case cases[] = {
      {Rendering_Style::Realistic, {}},
      {Rendering_Style::Pixelized, {"pixel_size"}},
      {Rendering_Style::Edge_detect_filter,
       {"edge_detect_color", "edge_detect_ramp", "edge_detect_style", "edge_detect_base"}},
      {Rendering_Style::Chromatic_abberation, {"chromatic_abb_distort", "chromatic_abb_iterations"}},
      {Rendering_Style::Kuwahara, {"kuwahara_intensity", "post_proc_extra_AKF_radius"}},
      {Rendering_Style::Anisotropic_Kuwahara,
       {"post_proc_extra_GAU_sigma", "post_proc_extra_AKF_radius", "post_proc_extra_AKF_aniso",
        "post_proc_extra_AKF_sharpness"}},
      {Rendering_Style::Colored_thin_strokes, {"post_proc_extra_GAU_sigma", "post_proc_extra_LIC_sigma"}},
      {Rendering_Style::Thick_strokes,
       {"post_proc_extra_GAU_sigma", "post_proc_extra_P_FXDOG_sigma", "post_proc_extra_FXDOG_sigma_m",
        "post_proc_extra_FXDOG_contrast", "post_proc_extra_FXDOG_luminosity"}},
      {Rendering_Style::High_contrast_strokes,
       {"post_proc_extra_GAU_sigma", "post_proc_extra_P_FDOG_sigma_r", "post_proc_extra_FDOG_sigma_m",
        "post_proc_extra_FDOG_phi"}},
      {Rendering_Style::Colored_thick_strokes,
       {"post_proc_extra_GAU_sigma", "post_proc_extra_AKF_radius", "post_proc_extra_AKF_aniso",
        "post_proc_extra_AKF_sharpness", "post_proc_extra_FXDOG_sigma_m", "post_proc_extra_FXDOG_contrast",
        "post_proc_extra_FXDOG_luminosity", "post_proc_extra_P_FXDOG_sigma"}},
  };
  auto* n = add<Node_Scene>();
  EXPECT_EQ(n->rendering_style, Rendering_Style::Realistic);
  for (const Case& c : cases) {
    n->rendering_style = c.style;
    // The list is asked for directly after the style is set, with no update in between: it is
    // computed from the node's present values.
    const Keys rows = graph::get_node_parameters(n, "Style");
    EXPECT_EQ(rows, join({{"rendering_style"}, c.rows, STYLE_ALWAYS})) << int(c.style);
    // The four filter constants are listed under no style.
    for (const char* never : {"post_proc_extra_P_FDOG_sigma_e", "post_proc_extra_P_FDOG_tau",
                              "post_proc_extra_P_FXDOG_k", "post_proc_extra_P_FXDOG_p"})
      EXPECT_EQ(std::count(rows.begin(), rows.end(), never), 0);
  }
  n->rendering_style = Rendering_Style::Colored_thick_strokes;
  // The longest list: 1 for the style itself, 8 of its own and 9 fixed, with no remap rows added.
  EXPECT_EQ(graph::get_node_parameters(n, "Style").size(), 18u);

  EXPECT_EQ(graph::get_node_parameters(n, "Tonemapping"),
            (Keys{"real_gamma", "exposure", "color_vibrance", "hdr_tonemapping_mode", "tonemap_dithering", "contrast",
                  "brightness", "saturation"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Colors"), (Keys{"channels_swizzling", "bloom_intensity", "bloom_radius"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Vignetting"),
            (Keys{"vignette_width", "vignette_offset", "vignette_roundness", "vignette_intensity"}));
  // Tab names are matched with their case; an unknown one gives an empty list, not an error.
  EXPECT_TRUE(graph::get_node_parameters(n, "style").empty());
}

TEST_F(Scene_Panel, ColorRampRowTellsWhatThePinLacks) {
  // A warning row has the form "#attention", the parameter's key, then the text, so the key can
  // still be read from it.
  const std::string expose = "#attention remap_color Expose the Color ramp to use a color gradient";
  const std::string connect = "#attention remap_color Connect the Color ramp pin to a gradient node";
  const Keys dither = {"remap_dither_type", "remap_dither_intensity", "remap_dither_size"};
  enum Pin { None, Exposed, Gradient, Constant };
  struct Case {
    Color_Remap_Style style;
    Pin pin;
    Keys tail;  // after "remap_style"
  };
  // The row after "remap_style" is the key itself or its warning; it is the plain key only with a
  // gradient linked. A linked constant gets the same warning as an unlinked pin. The last row
  // depends on the style: weights for the palette, a ramp for greyscale.
  const Case cases[] = {
      {Color_Remap_Style::None, None, {}},
      {Color_Remap_Style::Use_as_palette, None, join({{expose}, dither, {"remap_weight_channels"}})},
      {Color_Remap_Style::Greyscale_to_colorramp, None, join({{expose}, dither, {"remap_ramp"}})},
      {Color_Remap_Style::Use_as_palette, Exposed, join({{connect}, dither, {"remap_weight_channels"}})},
      {Color_Remap_Style::Use_as_palette, Gradient, join({{"remap_color"}, dither, {"remap_weight_channels"}})},
      {Color_Remap_Style::Greyscale_to_colorramp, Constant, join({{connect}, dither, {"remap_ramp"}})},
  };
  for (const Case& c : cases) {
    // Each case makes its own nodes with new_node, so neither a pin nor a link carries over; the
    // loop must delete them itself at its end.
    auto* scene = graph::new_node<Node_Scene>(&registry);
    scene->remap_style = c.style;
    graph::Node* sources[2] = {graph::new_node<graph::Node_Color_Gradient>(&registry),
                               graph::new_node<graph::Node_Color>(&registry)};
    // The pin has to be added first: "Color ramp" is not among the inputs until the parameter is
    // exposed, and the links below look it up by that label.
    if (c.pin != None) graph::add_parameter_pin_by_name(scene, "remap_color");
    if (c.pin == Gradient) graph::link_pin(&registry, out(sources[0], "Color"), in(scene, "Color ramp"));
    if (c.pin == Constant) graph::link_pin(&registry, out(sources[1], "Color"), in(scene, "Color ramp"));
    EXPECT_EQ(graph::get_node_parameters(scene, "Style"), join({{"rendering_style"}, STYLE_ALWAYS, c.tail}))
        << int(c.style) << " " << c.pin;
    for (graph::Node* n : {static_cast<graph::Node*>(scene), sources[0], sources[1]}) graph::delete_node(n);
  }
}

TEST_F(Scene_Panel, ExposedColorRampPinGoesWhenRemappingIsOff) {
  auto* scene = add<Node_Scene>();
  auto* gradient = add<graph::Node_Color_Gradient>();
  scene->remap_style = Color_Remap_Style::Greyscale_to_colorramp;
  graph::add_parameter_pin_by_name(scene, "remap_color");
  link(gradient, "Color", scene, "Color ramp");
  // The update removes parameter pins whose key the panel no longer lists. Here "remap_color" is
  // listed, so the pin and its link stay.
  graph::update_graph_at_time(ctx, 0);
  ASSERT_EQ(scene->parameter_pins.size(), 1u);  // listed: the pin stays
  scene->remap_style = Color_Remap_Style::None;
  // With None the key leaves the list, and the pin goes although a gradient is still linked to it.
  graph::update_graph_at_time(ctx, 0);
  EXPECT_TRUE(scene->parameter_pins.empty());
  // The pin is held in two places, the map of parameter pins and the node's inputs; both have to
  // let go of it.
  for (graph::Input_Pin* p : scene->inputs) EXPECT_NE(p->info->label, "Color ramp");
}

TEST(Optional_Warning, AppendsTheKeyOrItsAttentionRow) {
  Keys rows;
  append_with_optional_warning(&rows, "remap_color", "");
  append_with_optional_warning(&rows, "flames_Ramp_color", "Mind the gap");
  EXPECT_EQ(rows, (Keys{"remap_color", "#attention flames_Ramp_color Mind the gap"}));
  EXPECT_EQ(graph::strip_parameter_ui_prefix(rows[1]), "flames_Ramp_color");
}

// ---------------------------------------------------------------- Shading

class Shading_Panel : public Scene_Graph {
 public:
  // The interruption table of one test reaches these through the fixture.
  using Scene_Graph::in;
  using Scene_Graph::link;
  using Scene_Graph::out;
  // Each value says how far the chain of Shading, Scene and Simulation is built; the last two
  // differ only in the simulation's mode.
  enum class Feed { Nothing, Scene_Only, Combustion, Colored_Smoke };
  // The Shading node feeding a Scene whose volume comes from a Simulation,
  // as far as `feed` says.
  Node_Shading* shading_fed_by(Feed feed) {
    auto* shading = add<Node_Shading>();
    // The early returns do not set `scene` or `simulation`, so a test may use them only after a
    // feed that makes them.
    if (feed == Feed::Nothing) return shading;
    scene = add<Node_Scene>();
    // The search for the simulation starts at the Shading output, goes on to the Scene and from
    // there back through its Volume input. Both links are needed before a simulation can be found.
    link(shading, "Shading", scene, "Shading");
    if (feed == Feed::Scene_Only) return shading;
    simulation = add<Node_Simulation>();
    simulation->simulation_mode =
        feed == Feed::Combustion ? Simulation_Mode::Combustion : Simulation_Mode::Colored_Smoke;
    link(simulation, "Volume", scene, "Volume");
    return shading;
  }
  // Runs the whole graph update at time 0. Derived lighting values and the exposing or dropping of
  // colour pins happen here, not when a field is set.
  void frame() { graph::update_graph_at_time(ctx, 0); }

  Node_Scene* scene = nullptr;
  Node_Simulation* simulation = nullptr;
};

const Keys DENSITY = {"smoke_density_min", "smoke_density_clamp", "smoke_density_scale"};
const Keys FLAMES_TAIL = {"flames_translucency_active", "flames_density_min", "flames_density_scale", "flames_alpha"};
const Keys FLAMES_REMAP = {
    "#temperature_histogram_for_flames", "flames_remap_range",        "flames_remap_ramp",     "flames_remap_clamp",
    "flames_masking_by_flames",          "flames_masking_by_density", "flames_coloring_source"};

TEST_F(Shading_Panel, SimpleModeDerivesTheAdvancedBlock) {
  struct Case {
    double sharpness, thickness, anisotropy, ao;
    double scattering, softness, radius, max_density, excentricity, ao_intensity, max_attenuation;
    bool ao_active;
  };
  // With s = max(0, 1 - sharpness / 100), the first three figures are 2.5 * s, 200 * s and 1 + 8 *
  // s: sharpness 75 gives s = 0.25 and so 0.625, 50 and 3. Density is 0.01 + thickness / 200, so
  // 0.26 for 50. Attenuation is 35 + 60 * (ao / 100)^2, so 38.75 for 25. Anisotropy and AO pass
  // through, and AO is active above 0.
  const Case cases[] = {
      {75, 50, 50, 25, 0.625, 50, 3, 0.26, 50, 25, 38.75, true},  // the defaults
      {100, 50, 50, 25, 0, 0, 1, 0.26, 50, 25, 38.75, true},
      {150, 50, 50, 25, 0, 0, 1, 0.26, 50, 25, 38.75, true},  // s never goes below 0
      {0, 0, 100, 0, 2.5, 200, 9, 0.01, 100, 0, 35, false},
      {75, 100, 0, 100, 0.625, 50, 3, 0.51, 0, 100, 95, true},
  };
  auto* n = add<Node_Shading>();
  EXPECT_EQ(n->master_shadowing_sharpness, 75);
  EXPECT_EQ(n->master_ao, 25);
  n->master_extinction_color = {0.1, 0.2, 0.3};
  n->master_shadowing_intensity = 321;
  for (const Case& c : cases) {
    n->master_shadowing_sharpness = c.sharpness;
    n->master_smoke_thickness = c.thickness;
    n->master_lighting_anisotropy = c.anisotropy;
    n->master_ao = c.ao;
    // The block is filled by the update, so reading it before this frame would give the previous
    // case's values.
    frame();
    // remap_parameters receives the derived values in simple mode; adv_parameters, the block
    // edited in advanced mode, is not read here.
    const Node_Shading_adv_parameters& p = n->remap_parameters;
    SCOPED_TRACE(testing::Message() << c.sharpness << " " << c.thickness << " " << c.anisotropy << " " << c.ao);
    EXPECT_NEAR(p.shadowing_scattering, c.scattering, 1e-9);
    EXPECT_NEAR(p.shadow_softness, c.softness, 1e-9);
    EXPECT_NEAR(p.scattering_radius, c.radius, 1e-9);
    EXPECT_NEAR(p.max_shadow_density, c.max_density, 1e-9);
    EXPECT_NEAR(p.mopf_phase_excentricity, c.excentricity, 1e-9);
    EXPECT_NEAR(p.ao_intensity, c.ao_intensity, 1e-9);
    EXPECT_NEAR(p.ao_max_attenuation_dl, c.max_attenuation, 1e-9);
    EXPECT_NEAR(p.ao_max_attenuation_em, c.max_attenuation, 1e-9);
    EXPECT_EQ(p.ao_active, c.ao_active);
    EXPECT_EQ(p.shadowing_intensity, 321);
    // This and the three that follow are constants of simple mode; no master changes them in any
    // case.
    EXPECT_EQ(p.mopf_octaves.value, 15);
    EXPECT_EQ(p.scattering_intensity, 150);
    EXPECT_EQ(p.scattering_intensity_ground, 25);
    EXPECT_EQ(p.scattering_attenuation, 0);
    for (const graph::Color_Rgb& e : {p.extinction_color, p.scattering_tinting, p.ao_extinction}) {
      EXPECT_EQ(e.r, 0.1);
      EXPECT_EQ(e.g, 0.2);
      EXPECT_EQ(e.b, 0.3);
    }
  }
}

TEST_F(Shading_Panel, SwitchingToAdvancedSeedsTheAdvancedBlockOnce) {
  auto* n = add<Node_Shading>();
  // Asks the node again at each call, since the tabs depend on adv_mode: "AO (adv)" appears after
  // "Scattering" in advanced mode.
  auto tabs = [n] {
    Keys t;
    n->vtable->get_tabs(n, &t);
    return t;
  };
  EXPECT_EQ(tabs(), (Keys{"Lighting", "Scattering", "Emissive masking", "Flames", "Smoke", "Fuel", "Rendering"}));
  n->master_ao = 80;
  // This frame, still in simple mode, derives the values from the new master; the frame after the
  // switch brings them into adv_parameters.
  frame();
  n->adv_mode = true;
  frame();
  EXPECT_EQ(tabs(),
            (Keys{"Lighting", "Scattering", "AO (adv)", "Emissive masking", "Flames", "Smoke", "Fuel", "Rendering"}));
  EXPECT_NEAR(n->adv_parameters.ao_intensity, 80, 1e-9);
  EXPECT_NEAR(n->adv_parameters.ao_max_attenuation_dl, 60 * 0.64 + 35, 1e-9);

  n->adv_parameters.ao_intensity = 12;  // edited in advanced mode: survives
  n->master_ao = 0;
  // Two frames, because the seeding must not happen again in a later one either. Without the
  // once-only rule the 12 would turn into 0, the value of the changed master.
  frame();
  frame();
  EXPECT_EQ(n->adv_parameters.ao_intensity, 12);
  n->adv_mode = false;  // off, new masters, on: every advanced value overwritten
  // A frame runs with the mode off, so the update gets to see simple mode before the next switch
  // on.
  frame();
  n->master_shadowing_sharpness = 100;
  frame();
  n->adv_mode = true;
  frame();
  // The 0 comes from master_ao, changed while advanced mode was on and without effect until now;
  // sharpness 100 gives the softness of 0 below.
  EXPECT_EQ(n->adv_parameters.ao_intensity, 0);
  EXPECT_FALSE(n->adv_parameters.ao_active);
  EXPECT_EQ(n->adv_parameters.shadow_softness, 0);
}

TEST_F(Shading_Panel, FixedTabsFollowTheLightingMode) {
  auto* n = add<Node_Shading>();
  struct Case {
    bool adv;
    const char* tab;
    Keys rows;
  };
  // Whole lists are compared, order included. Advanced Scattering keeps the 4 rows of simple mode,
  // but spread among 14 others, and advanced Lighting replaces the master rows and keeps adv_mode
  // only inside its warning.
  const Case cases[] = {
      {false,
       "Lighting",
       {"adv_mode", "master_shadowing_sharpness", "master_lighting_anisotropy", "master_ao", "master_extinction_color",
        "master_shadowing_intensity", "master_smoke_thickness"}},
      {true,
       "Lighting",
       {"#attention adv_mode Unchecking \"Advanced parameters\" will reset your changes",
        "adv_parameters.shadowing_intensity", "adv_parameters.shapes_shadowing_intensity",
        "adv_parameters.max_shadow_density", "adv_parameters.extinction_color"}},
      {false,
       "Scattering",
       {"direct_scattering_contribution", "flames_scattering_contribution_intensity",
        "particles_scattering_contribution", "scattering_occlusion"}},
      {true,
       "Scattering",
       {"adv_parameters.mopf_attenuation", "adv_parameters.mopf_contribution", "adv_parameters.mopf_phase_attenuation",
        "adv_parameters.mopf_phase_excentricity", "adv_parameters.mopf_octaves", "adv_parameters.shadowing_scattering",
        "adv_parameters.shadow_softness", "direct_scattering_contribution", "flames_scattering_contribution_intensity",
        "particles_scattering_contribution", "adv_parameters.scattering_intensity",
        "adv_parameters.scattering_intensity_shapes", "adv_parameters.scattering_intensity_ground",
        "adv_parameters.scattering_radius", "scattering_occlusion", "adv_parameters.scattering_attenuation",
        "adv_parameters.scattering_tinting", "adv_parameters.powder_intensity"}},
      {false,
       "AO (adv)",  // listed whatever the mode, offered only in advanced mode
       {"adv_parameters.ao_active", "adv_parameters.ao_intensity", "adv_parameters.ao_intensity_dl",
        "adv_parameters.ao_max_attenuation_dl", "adv_parameters.ao_intensity_em",
        "adv_parameters.ao_max_attenuation_em", "adv_parameters.ao_extinction", "adv_parameters.ao_radius"}},
      {false,
       "Emissive masking",
       {"masking_active", "masking_reference", "masking_width", "masking_ramp", "masking_intensity", "masking_low_freq",
        "masking_med_freq", "masking_hi_freq"}},
      {true,
       "Rendering",
       {"raymarch_sharpening", "raymarch_sharpening_intensityS", "raymarch_sharpening_intensityF",
        "raymarch_sharpening_intensityT"}},
      {false, "AO", {}},
      {false, "lighting", {}},
  };
  for (const Case& c : cases) {
    n->adv_mode = c.adv;
    // "AO" and "lighting" come close to real names and still give nothing: a tab must be named
    // exactly.
    EXPECT_EQ(graph::get_node_parameters(n, c.tab), c.rows) << c.tab << " " << c.adv;
  }
}

TEST_F(Shading_Panel, ElementTabsFollowTheSimulationFeedingTheScene) {
  const Keys smoke_combustion = {"element_smoke_level", "smoke_remap_by_temp", "#smoke_histogram",
                                 "smoke_remap_range",   "smoke_remap_ramp",    "smoke_coloring_source",
                                 "color_single_smoke"};
  struct Case {
    Feed feed;
    Keys flames, smoke, fuel;
  };
  // Only a simulation in Combustion mode opens the extra rows. Coloured smoke gives the same lists
  // as no simulation at all.
  const Case cases[] = {
      {Feed::Nothing, {}, join({{"element_smoke_level"}, DENSITY}), {"element_fuel_level"}},
      {Feed::Scene_Only, {}, join({{"element_smoke_level"}, DENSITY}), {"element_fuel_level"}},
      {Feed::Colored_Smoke, {}, join({{"element_smoke_level"}, DENSITY}), {"element_fuel_level"}},
      {Feed::Combustion,
       join({{"element_flames_level"}, FLAMES_REMAP, {"blackbody_scale"}, FLAMES_TAIL}),
       join({smoke_combustion, DENSITY}),
       {"element_fuel_level"}},
  };
  for (const Case& c : cases) {
    auto* n = shading_fed_by(c.feed);
    SCOPED_TRACE(int(c.feed));
    EXPECT_EQ(graph::get_node_parameters(n, "Flames"), c.flames);
    EXPECT_EQ(graph::get_node_parameters(n, "Smoke"), c.smoke);
    EXPECT_EQ(graph::get_node_parameters(n, "Fuel"), c.fuel);
    // The switch adds the fuel rows only in a combustion scene; elsewhere the list stays at the
    // switch alone.
    n->element_fuel_level = true;
    const Keys fuel_shown = {"element_fuel_level", "#fuel_histogram", "color_fuel", "fuel_density_min",
                             "fuel_density_scale"};
    EXPECT_EQ(graph::get_node_parameters(n, "Fuel"), c.feed == Feed::Combustion ? fuel_shown : c.fuel);
    // Empties the graph so the next case finds no older chain. The node list is copied first,
    // since removing nodes changes the list being read.
    graph::remove_nodes(ctx, std::vector<graph::Node*>(ctx->nodes.begin(), ctx->nodes.end()));
  }
}

TEST_F(Shading_Panel, SearchSkipsASimulationThatIsOffOrDisabled) {
  auto* n = shading_fed_by(Feed::Combustion);
  EXPECT_FALSE(graph::get_node_parameters(n, "Flames").empty());
  // No frame is run between the changes: the search happens anew whenever the rows are asked for.
  simulation->on = false;
  EXPECT_TRUE(graph::get_node_parameters(n, "Flames").empty());
  simulation->on = true;
  scene->disabled = true;
  EXPECT_TRUE(graph::get_node_parameters(n, "Flames").empty());
}

TEST_F(Shading_Panel, FlamesAndSmokeRowsInACombustionScene) {
  struct Case {
    const char* what;
    void (*set)(Node_Shading*);
    const char* tab;
    Keys rows;
  };
  // Hidden flames keep their remap and colouring rows as long as their scattering is on; with both
  // off only the tail is left. The scattering switch itself is listed only while the flames are
  // hidden. The translucent case spells out its tail, because level and width go in behind their
  // switch.
  const Case cases[] = {
      {"flames hidden, scattering on", [](Node_Shading* n) { n->element_flames_level = false; }, "Flames",
       join({{"element_flames_level", "flames_scattering_contribution"},
             FLAMES_REMAP,
             {"blackbody_scale"},
             FLAMES_TAIL})},
      {"flames hidden, scattering off",
       [](Node_Shading* n) {
         n->element_flames_level = false;
         n->flames_scattering_contribution = false;
       },
       "Flames", join({{"element_flames_level", "flames_scattering_contribution"}, FLAMES_TAIL})},
      {"colour ramp", [](Node_Shading* n) { n->flames_coloring_source = Flames_Coloring_Type::Color_Ramp; }, "Flames",
       join({{"element_flames_level"},
             FLAMES_REMAP,
             {"flames_Ramp_color", "flames_R_ramp", "flames_G_ramp", "flames_B_ramp", "#color_ramp_output_flames"},
             FLAMES_TAIL})},
      {"translucent", [](Node_Shading* n) { n->flames_translucency_active = true; }, "Flames",
       join({{"element_flames_level"},
             FLAMES_REMAP,
             {"blackbody_scale"},
             {"flames_translucency_active", "flames_translucency_level", "flames_translucency_width",
              "flames_density_min", "flames_density_scale", "flames_alpha"}})},
      {"smoke hidden", [](Node_Shading* n) { n->element_smoke_level = false; }, "Smoke", {"element_smoke_level"}},
      {"smoke by temperature, ramp",
       [](Node_Shading* n) {
         n->smoke_remap_by_temp = true;
         n->smoke_coloring_source = Smoke_Coloring_Type::Color_Ramp;
       },
       "Smoke",
       join({{"element_smoke_level", "smoke_remap_by_temp", "#temperature_histogram_for_smoke",
              "smoke_remap_range_temp", "smoke_remap_ramp", "smoke_coloring_source", "color_thin_smoke",
              "color_dense_smoke", "smoke_R_ramp", "smoke_G_ramp", "smoke_B_ramp", "#color_ramp_output_smoke"},
             DENSITY})},
  };
  auto* n = shading_fed_by(Feed::Combustion);
  for (const Case& c : cases) {
    auto* m = graph::new_node<Node_Shading>(&registry);
    c.set(m);
    // Same place in the graph: take over the link to the scene.
    graph::link_pin(&registry, out(m, "Shading"), in(scene, "Shading"));
    EXPECT_EQ(graph::get_node_parameters(m, c.tab), c.rows) << c.what;
    // Gives the place back to `n` before `m` is deleted, which leaves the graph as each case
    // expects it.
    graph::link_pin(&registry, out(n, "Shading"), in(scene, "Shading"));
    graph::delete_node(m);
  }
}

TEST_F(Shading_Panel, FireColorPinRowsTellWhatThePinLacks) {
  auto* n = shading_fed_by(Feed::Combustion);
  auto* gradient = add<graph::Node_Color_Gradient>();
  auto* constant = add<graph::Node_Color>();
  auto color_rows = [n] {
    Keys rows = graph::get_node_parameters(n, "Flames");
    // Only what follows the coloring source, up to the translucency switch.
    auto from = std::find(rows.begin(), rows.end(), "flames_coloring_source");
    auto to = std::find(rows.begin(), rows.end(), "flames_translucency_active");
    // Skips the source row itself. With no source row listed there is nothing to cut out and the
    // result is empty; otherwise the translucency switch follows in the tail, so `to` lies behind
    // `from`.
    return from == rows.end() ? Keys{} : Keys(from + 1, to);
  };
  const std::string connect = "#attention flames_Ramp_color Connect the fire color pin to a gradient node";

  n->flames_coloring_source = Flames_Coloring_Type::Exposed_Color_Gradient;
  EXPECT_EQ(color_rows(), Keys{"#attention flames_Ramp_color Expose the fire color to use a color gradient"});
  frame();  // the update exposes the colour as the pin "Fire color"
  ASSERT_EQ(n->parameter_pins.size(), 1u);
  EXPECT_EQ(n->parameter_pins.begin()->second->info->label, "Fire color");
  EXPECT_EQ(color_rows(), Keys{connect});
  link(constant, "Color", n, "Fire color");
  // A plain colour node does not count as a gradient, so linking it leaves the warning unchanged.
  EXPECT_EQ(color_rows(), Keys{connect});
  graph::unlink_pin(out(constant, "Color"), in(n, "Fire color"));
  link(gradient, "Color", n, "Fire color");
  frame();
  EXPECT_EQ(color_rows(), Keys{"flames_Ramp_color"});

  // From here on no frame runs until the end of the test. The linked pin therefore stays, and its
  // messages under the other colouring sources can be read.
  n->flames_coloring_source = Flames_Coloring_Type::Color_Ramp;
  EXPECT_EQ(color_rows(), (Keys{"#attention flames_Ramp_color Gradients are ignored when using color ramp coloring "
                                "scheme",
                                "flames_R_ramp", "flames_G_ramp", "flames_B_ramp", "#color_ramp_output_flames"}));
  n->flames_coloring_source = Flames_Coloring_Type::Blackbody;
  // The "#label" row carries text only and no key, so "flames_Ramp_color" is not listed and the
  // next update will drop the pin.
  EXPECT_EQ(color_rows(),
            (Keys{"#label Fire color is ignored when using blackbody coloring scheme", "blackbody_scale"}));
  // A linked pin keeps the colouring rows even with the flames hidden.
  n->element_flames_level = false;
  // With no pin these two settings would leave only the tail, as in the test above; here the link
  // to the gradient still holds the rows.
  n->flames_scattering_contribution = false;
  EXPECT_EQ(color_rows(),
            (Keys{"#label Fire color is ignored when using blackbody coloring scheme", "blackbody_scale"}));
  // Blackbody lists no colour row: the clean-up drops the pin.
  frame();
  EXPECT_TRUE(n->parameter_pins.empty());
  // The pin was all that held them: hidden flames without scattering list no colouring source, and
  // color_rows gives its empty result.
  EXPECT_EQ(color_rows(), Keys{});
}

TEST_F(Shading_Panel, SmokeColorPinRowsTellWhatThePinLacks) {
  auto* n = shading_fed_by(Feed::Combustion);
  auto* gradient = add<graph::Node_Color_Gradient>();
  auto smoke_color_row = [n] {
    Keys rows = graph::get_node_parameters(n, "Smoke");
    auto at = std::find(rows.begin(), rows.end(), "smoke_coloring_source");
    // The row right after the source is the colour row if there is one; the bounds are tested
    // before at + 1 is read.
    return at == rows.end() || at + 1 == rows.end() ? std::string() : *(at + 1);
  };
  n->smoke_coloring_source = Smoke_Coloring_Type::Exposed_Color_Gradient;
  EXPECT_EQ(smoke_color_row(), "#attention color_single_smoke Expose the smoke color to use a color gradient");
  frame();
  EXPECT_EQ(smoke_color_row(), "#attention color_single_smoke Connect the smoke color pin to a gradient node");
  link(gradient, "Color", n, "Smoke color");
  EXPECT_EQ(smoke_color_row(), "color_single_smoke");
  n->smoke_coloring_source = Smoke_Coloring_Type::Single_Color;
  EXPECT_EQ(smoke_color_row(),
            "#attention color_single_smoke Gradients are ignored when using single color coloring scheme");
  // Smoke hidden but the pin linked: the rows stay.
  n->element_smoke_level = false;
  EXPECT_EQ(smoke_color_row(),
            "#attention color_single_smoke Gradients are ignored when using single color coloring scheme");
  n->smoke_coloring_source = Smoke_Coloring_Type::Color_Ramp;
  // A ramp lists its own colours in place of color_single_smoke, so the update drops the pin
  // despite the link.
  frame();
  EXPECT_TRUE(n->parameter_pins.empty());  // no colour row under a ramp
  // With the pin gone nothing holds the rows of the hidden smoke, and only its switch remains.
  EXPECT_EQ(graph::get_node_parameters(n, "Smoke"), Keys{"element_smoke_level"});
}

// A gradient linked to a colour pin outlives frames in which no combustion
// simulation is reachable.
TEST_F(Shading_Panel, LinkedColorPinsSurviveAMomentWithoutACombustionSimulation) {
  struct Case {
    const char* what;
    // The functions take the fixture as an argument because a lambda that captures cannot become a
    // plain function pointer. They call in, out and link through that argument, which needs the
    // public using lines above.
    void (*interrupt)(Shading_Panel*);
    void (*restore)(Shading_Panel*);
  };
  const Case cases[] = {
      {"simulation unlinked",
       [](Shading_Panel* t) { graph::unlink_pin(t->out(t->simulation, "Volume"), t->in(t->scene, "Volume")); },
       [](Shading_Panel* t) { t->link(t->simulation, "Volume", t->scene, "Volume"); }},
      {"simulation switched off", [](Shading_Panel* t) { t->simulation->on = false; },
       [](Shading_Panel* t) { t->simulation->on = true; }},
      {"coloured smoke", [](Shading_Panel* t) { t->simulation->simulation_mode = Simulation_Mode::Colored_Smoke; },
       [](Shading_Panel* t) { t->simulation->simulation_mode = Simulation_Mode::Combustion; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* n = shading_fed_by(Feed::Combustion);
    auto* fire = add<graph::Node_Color_Gradient>();
    auto* smoke = add<graph::Node_Color_Gradient>();
    n->flames_coloring_source = Flames_Coloring_Type::Exposed_Color_Gradient;
    n->smoke_coloring_source = Smoke_Coloring_Type::Exposed_Color_Gradient;
    // The pins "Fire color" and "Smoke color" exist only after this frame, so the links have to
    // wait for it.
    frame();
    link(fire, "Color", n, "Fire color");
    link(smoke, "Color", n, "Smoke color");
    frame();
    c.interrupt(this);
    frame();
    // Without combustion the tab is normally empty. A linked pin keeps its key listed, alone and
    // without a warning, and being listed saves it from the clean-up.
    EXPECT_EQ(graph::get_node_parameters(n, "Flames"), Keys{"flames_Ramp_color"});
    EXPECT_EQ(graph::get_node_parameters(n, "Smoke"), join({{"element_smoke_level", "color_single_smoke"}, DENSITY}));
    c.restore(this);
    frame();
    ASSERT_EQ(in(n, "Fire color")->inputs.size(), 1u);
    // Checking the parent tells the surviving link from one that leads to the other gradient.
    EXPECT_EQ(in(n, "Fire color")->inputs[0]->parent, fire);
    ASSERT_EQ(in(n, "Smoke color")->inputs.size(), 1u);
    EXPECT_EQ(in(n, "Smoke color")->inputs[0]->parent, smoke);
    // The list ends with "flames_alpha" again, so the full combustion list is back and not just
    // the single held key.
    EXPECT_EQ(graph::strip_parameter_ui_prefix(graph::get_node_parameters(n, "Flames").back()), "flames_alpha");
    graph::remove_nodes(ctx, std::vector<graph::Node*>(ctx->nodes.begin(), ctx->nodes.end()));
  }
  // Without a link nothing holds the pin while the simulation is away.
  auto* n = shading_fed_by(Feed::Nothing);
  n->flames_coloring_source = Flames_Coloring_Type::Exposed_Color_Gradient;
  frame();
  EXPECT_TRUE(n->parameter_pins.empty());
  EXPECT_TRUE(graph::get_node_parameters(n, "Flames").empty());
}

}  // namespace
