// The render set-up on the set-up fixture's graph: uniforms from the Scene,
// Shading, Simulation, Ground and Volume Processing nodes, colour ramps and
// curves read back from their array textures, the Render node's capture
// settings, the camera and the input hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "color_gradient/color_gradient.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "flamelux2/simulator_hash.h"
#include "flamelux2/simulator_render_setup.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "qts/hash.h"
#include "setup_fixture.h"
#include "support/gl_compute/gl_spy.h"
#include "support/log_recorder.h"
#include "support/pahole.h"

namespace {

using namespace flamelux_simulator;
using namespace nodes;
using flamelux2::calculate_curve_values;
using flamelux2::fit_rect_to_aspect;
using graph::Curve_Interpolation;
using Rgba = std::array<float, 4>;

// Points the procedure table at the real render and camera set-up and makes the two array textures
// that ramps and curves are written to: 256 texels wide, with room for 64 layers. Tests change the
// nodes, call render() or run(), and then read the uniforms from sim() or the texels back from GL.
class Render_Setup : public Setup_Test {
 protected:
  void SetUp() override {
    Setup_Test::SetUp();
    flamelux2::setup_procedures.render_setup = flamelux2::render_setup;
    flamelux2::setup_procedures.setup_camera = flamelux2::setup_camera;
    ctx->texture(Texture_Name::Gradient_Array_Texture) =
        make_texture_chain(Swap_Chain_Size::Single, Texture_Name::Gradient_Array_Texture,
                           Internal_Texture_Format::RGBA32F, 256, 64, 0, true, Texture_Addressing_Mode::Clamp, true);
    ctx->texture(Texture_Name::Curve_Array_Texture) =
        make_texture_chain(Swap_Chain_Size::Single, Texture_Name::Curve_Array_Texture, Internal_Texture_Format::R32F,
                           256, 64, 0, true, Texture_Addressing_Mode::Clamp, true);
  }

  // The render set-up alone, with the nodes upstream of the Scene.
  void render(Draw_Mode mode = Draw_Mode::Raytracer, Node_Volume* volume = nullptr) {
    flamelux2::render_setup(*ctx, project, mode, scene, simulation, volume, shading, upstream());
  }
  // Follows the Scene's input links and lists each connected node once. render() builds the list
  // anew on every call, so a node that a test links or removes counts from the next call on, and a
  // node that is not linked towards the Scene is not in it.
  std::vector<graph::Node*> upstream() {
    std::vector<graph::Node*> nodes;
    graph::get_all_connected_graph_nodes_no_duplicate(scene, graph::Direction::INPUTS, &nodes, false);
    return nodes;
  }

  std::vector<Rgba> gradient_layer(int layer) {
    std::vector<Rgba> out(256);
    // A layer is one row of the texture, so its number goes in as the y offset of a region 256
    // wide and 1 high at mip level 0. The texture holds 32-bit floats, which lets tests compare
    // the result exactly with floats worked out on the CPU.
    gl::api.GetTextureSubImage(GLuint(ctx->texture(Texture_Name::Gradient_Array_Texture).current_handle), 0, 0, layer,
                               0, 256, 1, 1, GL_RGBA, GL_FLOAT, GLsizei(out.size() * sizeof(Rgba)), out.data());
    return out;
  }
  std::vector<float> curve_layer(int layer) {
    std::vector<float> out(256);
    // The same read as for gradients, but with one red channel per texel, so a layer comes back as
    // 256 plain floats.
    gl::api.GetTextureSubImage(GLuint(ctx->texture(Texture_Name::Curve_Array_Texture).current_handle), 0, 0, layer, 0,
                               256, 1, 1, GL_RED, GL_FLOAT, GLsizei(out.size() * sizeof(float)), out.data());
    return out;
  }

  // A gradient from `from` to `to` linked to the parameter's pin.
  graph::Node_Color_Gradient* gradient_on(graph::Node* node, const char* parameter, Rgba from, Rgba to) {
    // Two keys at the ends and the RGB colour space keep the expected texels simple. The node is
    // returned so that a test can change its keys later or remove it.
    auto* g = add<graph::Node_Color_Gradient>();
    g->color_gradient.color_space = color_gradient::Color_Space::RGB;
    g->color_gradient.key_positions = {0.0, 1.0};
    g->color_gradient.key_colors = {{from[0], from[1], from[2], from[3]}, {to[0], to[1], to[2], to[3]}};
    link_to_parameter(g, node, parameter);
    return g;
  }
  void link_to_parameter(graph::Node* from, graph::Node* node, const char* parameter) {
    const std::optional<int64_t> index = graph::get_parameter_index(node->info, parameter);
    // ASSERT_TRUE leaves only this function: after an unknown parameter name the calling test goes
    // on, with the failure recorded and no link made.
    ASSERT_TRUE(index) << parameter;
    graph::link_pin(&registry, from->outputs[0], graph::add_parameter_pin(node, *index));
  }

  Node_Ground* ground(double distance) {
    auto* g = add<Node_Ground>();
    g->ground_distance = distance;
    // The link is what makes the ground count, because render() hands over the nodes found
    // upstream of the Scene.
    link(g, "Ground", scene, "Ground");
    return g;
  }
  Node_Volume* volume_node() {
    auto* v = add<Node_Volume>();
    // Puts the new node between the Simulation and the Scene. render() does not find it by itself:
    // a test passes it as an argument or goes through run().
    link(simulation, "Volume", v, "Volume");
    link(v, "Volume", scene, "Volume");
    return v;
  }
};

// What the texels of a baked gradient must be: the gradient sampled at
// t = 0, 1/255, ... (accumulated), red, green and blue to the power 2.2.
std::vector<Rgba> expected_ramp(const graph::Node_Color_Gradient& g) {
  std::vector<Rgba> out;
  double t = 0;
  // t is summed up rather than taken as i / 255.0. 1/255 has no exact binary form, so the two
  // differ in their last bits, and the layers are compared with ==. Alpha is passed on without the
  // power of 2.2.
  for (int i = 0; i < 256; ++i, t += 1.0 / 255.0) {
    const color_gradient::Color c = color_gradient::get_color(g.color_gradient, t);
    out.push_back({float(std::pow(c[0], 2.2)), float(std::pow(c[1], 2.2)), float(std::pow(c[2], 2.2)), float(c[3])});
  }
  return out;
}

void add_key(graph::Curve_Data& c, double position, double value,
             curve::Tangent_Mode mode = curve::Tangent_Mode::Linear) {
  curve::Key* k = curve::add_key_to_array(c.keys, false, position, value);
  // Both tangents get the same mode, so the spans before and after the key are treated alike
  // whichever side the sampling reads.
  k->tangents[0].mode = k->tangents[1].mode = mode;
}

// ---------------------------------------------------------------- uniforms from the nodes

TEST_F(Render_Setup, SceneAndShadingBecomeUniforms) {
  scene->quantization_RGB.value = 2.5;
  scene->quantization_Hue.value = -2.5;
  scene->tonemap_dithering = 25;
  scene->edge_detect_ramp = 4;
  scene->edge_detect_color = {0.5, 0.25, 1};
  scene->post_proc_extra_AKF_aniso = 30;
  scene->vignette_width.value = 7.4;
  scene->exposure = 1.25;
  scene->hdr_tonemapping_mode = Tonemapping_Mode::Hable;
  scene->translucency_sharpen = 40;
  shading->color_thin_smoke = {0.5, 0.5, 0.5, 1};
  shading->smoke_coloring_source = Smoke_Coloring_Type::Single_Color;
  shading->color_single_smoke = {0.5, 0.25, 1, 0.5};
  shading->color_dense_smoke = {1, 1, 1, 1};
  shading->color_fuel = {0.5, 0.5, 0.5};
  shading->smoke_density_scale = 150;
  shading->adv_mode = false;
  shading->remap_parameters.scattering_intensity = 50;
  shading->remap_parameters.scattering_intensity_shapes = 100;
  shading->adv_parameters.scattering_intensity = 0;  // not the active set
  shading->remap_parameters.ao_intensity = 50;
  shading->remap_parameters.ao_intensity_em = 40;
  shading->remap_parameters.ao_intensity_dl = 20;
  shading->remap_parameters.ao_extinction = {0.2, 0.5, 1};
  shading->flames_Ramp_color = {0.5, 0.5, 0.5, 1};
  shading->raymarch_sharpening_intensityS = 30;
  shading->direct_scattering_contribution = 70;
  sim().simulation_time = 1.5;
  render();

  const Uniforms_Postprocess_Secondary& q = sim().uniforms_postprocess_secondary;
  EXPECT_EQ(q.quantization_RGB, 3);
  EXPECT_EQ(q.quantization_Hue, -3);  // halves away from zero
  // Percentages are divided by 100, so 25 becomes 0.25. The edge ramp in the next line is a
  // reciprocal instead: 4 becomes 1/4, which happens to give the same number.
  EXPECT_FLOAT_EQ(q.tonemap_dithering, 0.25f);
  EXPECT_FLOAT_EQ(q.edge_detect_ramp, 0.25f);
  EXPECT_EQ(q.edge_detect_color, (std::array<float, 3>{0.5f, 0.25f, 1.0f}));  // no gamma
  EXPECT_FLOAT_EQ(q.post_proc_extra_AKF_anisotropy, 0.3f);
  EXPECT_EQ(q.vignette_width, 7);
  EXPECT_EQ(sim().uniforms_postprocess.exposure, 1.25f);
  EXPECT_EQ(sim().uniforms_postprocess.hdr_tonemapping_mode, 2);

  const Uniforms_Raymarch& r = sim().uniforms_raymarch;
  // Smoke colours are raised to the power 2.2 for the shader: 0.5 becomes 0.21764. Alpha is left
  // alone, and so are the fuel and flame colours checked below, which arrive as the 0.5 the node
  // holds.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.color_thin_smoke[size_t(i)], 0.21764, 1e-5) << i;
  EXPECT_EQ(r.color_thin_smoke[3], 1.0f);
  // The colouring source is Single_Color, so the dense smoke takes color_single_smoke, whose green
  // is 0.25 and alpha 0.5. The white set in color_dense_smoke does not show up.
  EXPECT_NEAR(r.color_dense_smoke[1], std::pow(0.25f, 2.2f), 1e-7);  // the single colour
  EXPECT_EQ(r.color_dense_smoke[3], 0.5f);
  EXPECT_EQ(r.color_fuel, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(r.flames_Ramp_color[0], 0.5f);
  EXPECT_FLOAT_EQ(r.smoke_density_scale, 1.5f);
  // Scattering goes through 10^(percent / 100) - 1, which makes 0 percent exactly 0. 50 gives
  // 10^0.5 - 1 = 2.1622777 and 100 gives 10 - 1 = 9. The adv_parameters value of 0 would have
  // given 0 here.
  EXPECT_FLOAT_EQ(r.scattering_intensity, 2.1622777f);
  EXPECT_FLOAT_EQ(r.scattering_intensity_shapes, 9.0f);
  EXPECT_FLOAT_EQ(r.translucency_sharpen, 0.4f);
  EXPECT_FLOAT_EQ(r.raymarch_sharpening_intensityS, 0.3f);
  // Each channel is intensity * part * (1 - extinction). For red that is 0.5 * 0.4 * 0.8 = 0.16
  // with the first part and 0.5 * 0.2 * 0.8 = 0.08 with the second; blue has an extinction of 1
  // and ends at 0.
  const std::array<float, 3> em = {0.16f, 0.1f, 0.0f}, dl = {0.08f, 0.05f, 0.0f};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(r.ao_intensity_em[i], em[i]) << i;
    EXPECT_FLOAT_EQ(r.ao_intensity_dl[i], dl[i]) << i;
  }
  EXPECT_EQ(r.render_layer, Render_Layer::Render_Combined);
  EXPECT_FALSE(r.use_precomputed_light_dir);
  EXPECT_FLOAT_EQ(sim().direct_contribution_to_scattering, 0.7f);
  // The frame number comes from the simulation time at 60 frames a second: 1.5 s * 60 = 90. The
  // raymarch and post-process blocks must carry the same number.
  EXPECT_EQ(sim().frameID, 90);
  EXPECT_EQ(r.frame_count, 90);
  EXPECT_EQ(sim().uniforms_postprocess.frame_count, 90);
}

// The parity flips before it is used, so the first call already gives 1. Both uniform blocks must
// agree with the simulator's own value within a call, or passes of one frame would work with
// different parities.
TEST_F(Render_Setup, FrameParityAlternatesFromCallToCall) {
  std::vector<int64_t> seen;
  for (int i = 0; i < 3; ++i) {
    render();
    seen.push_back(sim().frame_oddness);
    EXPECT_EQ(sim().uniforms_raymarch.frame_oddness, sim().frame_oddness);
    EXPECT_EQ(sim().uniforms_postprocess.frame_oddness, sim().frame_oddness);
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 0, 1}));
}

TEST_F(Render_Setup, GroundAboveTheFloorLowersGroundScattering) {
  // 100 percent makes the exponent 1, so without a ground the uniform is 10^1 - 1 = 9. A ground at
  // 10 m multiplies the exponent by e^-1, about 0.368, which leaves about 1.33. A ground below the
  // floor changes nothing, so -5 m gives 9 again.
  shading->remap_parameters.scattering_intensity_ground = 100;
  struct Row {
    const char* name;
    std::optional<double> distance;
    float exponent;
  } rows[] = {
      {"no ground", std::nullopt, 1.0f}, {"ground at 10 m", 10.0, std::exp(-1.0f)}, {"ground at -5 m", -5.0, 1.0f}};
  for (const Row& row : rows) {
    Node_Ground* g = row.distance ? ground(*row.distance) : nullptr;
    render();
    EXPECT_FLOAT_EQ(sim().uniforms_raymarch.scattering_intensity_ground, std::pow(10.0f, row.exponent) - 1.0f)
        << row.name;
    // The ground of one row must be gone before the next, or the last row would run with two of
    // them.
    if (g != nullptr) graph::remove_node(graph, g);
  }
}

TEST_F(Render_Setup, UpscalingFactorFollowsTheViewToggle) {
  struct Row {
    bool view_upscale;
    Upscaler_Setting upscaling;
    // The scale is 1 over the upscaling factor while the view toggle is on. With the toggle off it
    // is 1 even for X4, so the view is drawn at full size.
    float scaling;
  } rows[] = {{true, Upscaler_Setting::None, 1.0f},
              {true, Upscaler_Setting::X2, 0.5f},
              {true, Upscaler_Setting::X3, 0.33333334f},
              {true, Upscaler_Setting::X4, 0.25f},
              {false, Upscaler_Setting::X4, 1.0f}};
  for (const Row& row : rows) {
    project.settings.view_upscale = row.view_upscale;
    simulation->upscaling = row.upscaling;
    render();
    EXPECT_EQ(sim().uniforms_raymarch.scaling, row.scaling) << int(row.upscaling) << " " << row.view_upscale;
  }
}

TEST_F(Render_Setup, TranslucencyAndElementLevels) {
  shading->flames_translucency_active = false;
  shading->element_smoke_level = true;
  shading->element_flames_level = false;
  shading->element_fuel_level = true;
  render();
  // With translucency off, the lower limit is put far out at 10000 and the scale is 1, whatever
  // level and width the node holds.
  EXPECT_EQ(sim().uniforms_raymarch.translucency_min, 10000.0f);
  EXPECT_EQ(sim().uniforms_raymarch.translucency_scale, 1.0f);
  // The element switches are booleans on the node but reach the shader as factors of 1 or 0.
  EXPECT_EQ(sim().uniforms_raymarch.element_smoke_level, 1.0f);
  EXPECT_EQ(sim().uniforms_raymarch.element_flames_level, 0.0f);
  EXPECT_EQ(sim().uniforms_raymarch.element_fuel_level, 1.0f);

  shading->flames_translucency_active = true;
  shading->flames_translucency_level = 3;
  shading->flames_translucency_width = 2;
  // Hiding the simulation overrides the element switches: smoke and fuel are still on in the
  // Shading node, yet their factors drop to 0 below.
  project.settings.show_simulation = false;
  render();
  // The band is centred on the level: 3 - 2 / 2 = 2 is where it starts, and the scale is 1 over
  // the width, 1 / 2 = 0.5.
  EXPECT_EQ(sim().uniforms_raymarch.translucency_min, 2.0f);
  EXPECT_EQ(sim().uniforms_raymarch.translucency_scale, 0.5f);
  EXPECT_EQ(sim().uniforms_raymarch.element_smoke_level, 0.0f);
  EXPECT_EQ(sim().uniforms_raymarch.element_fuel_level, 0.0f);
}

// Without a Volume Processing node the masking pass still shows the
// simulation as the project says, or a scene would show no smoke or fire.
TEST_F(Render_Setup, WithoutAVolumeNodeTheMaskingFollowsTheProjectsShowSimulation) {
  // Going back to true at the end shows that the value is written on each call and does not stick
  // at the last one.
  for (bool show : {true, false, true}) {
    project.settings.show_simulation = show;
    render();
    EXPECT_EQ(sim().masking_uniforms.show_sim, show ? 1 : 0) << show;
  }
}

// Equal remap bounds and a zero translucency width would make infinite or
// NaN uniforms, and every pixel they touch NaN: the width counts as 1e-6.
TEST_F(Render_Setup, DegenerateRangesGiveFiniteUniforms) {
  shading->smoke_remap_range = {0.4, 0.4};
  shading->smoke_remap_range_temp = {0.4, 0.4};
  shading->flames_remap_range = {0.4, 0.4};
  shading->flames_translucency_active = true;
  shading->flames_translucency_width = 0;
  shading->flames_translucency_level = 0.5;
  render();
  // r is a reference into the simulator, so the checks after the second render() read the new
  // values without fetching it again.
  const Uniforms_Raymarch& r = sim().uniforms_raymarch;
  for (float v : {r.smoke_remap_offset, r.smoke_remap_scale, r.smoke_remap_offset_temp, r.smoke_remap_scale_temp,
                  r.flames_remap_offset, r.flames_remap_scale, r.translucency_min, r.translucency_scale})
    EXPECT_TRUE(std::isfinite(v)) << v;
  // The scale is 1 over the width of the range. A width of 0 counts as 1e-6, which gives 1e6
  // instead of infinity.
  EXPECT_FLOAT_EQ(r.smoke_remap_scale, 1e6f);
  EXPECT_FLOAT_EQ(r.translucency_scale, 1e6f);

  shading->smoke_remap_range = {0.2, 0.7};
  render();
  // The range 0.2 to 0.7 is 0.5 wide, so the scale is 2 and the offset -0.2 * 2 = -0.4. That takes
  // 0.2 to 0 and 0.7 to 1.
  EXPECT_FLOAT_EQ(r.smoke_remap_offset, -0.4f);
  EXPECT_FLOAT_EQ(r.smoke_remap_scale, 2.0f);
}

TEST_F(Render_Setup, OnlyTheViewportUsesThePreferencesQuality) {
  // The two quality sets differ in each value checked, so a uniform shows which set it came from.
  project.preferences.viewport_render_quality.raymarch_step_len = 1.5;
  project.preferences.viewport_render_quality.raymarch_tricubic = false;
  project.preferences.viewport_render_quality.SOIT_quality = flamelux2::config::SOIT_Quality::Low;
  project.settings.export_quality.raymarch_step_len = 0.25;
  project.settings.export_quality.raymarch_tricubic = true;
  project.settings.export_quality.SOIT_quality = flamelux2::config::SOIT_Quality::High;
  project.preferences.unlit = true;
  project.settings.show_bbox = true;
  struct Row {
    Draw_Mode mode;
    float step;
    bool tricubic, unlit, bbox;
    // This field follows the quality the mode uses: a Raytracer frame writes the preferences' Low
    // into it too, while the viewport field stays Low in all four modes.
    SOIT_Quality export_soit;
  } rows[] = {{Draw_Mode::Raytracer, 1.5f, false, true, true, SOIT_Quality::Low},
              {Draw_Mode::Preview, 0.25f, true, false, false, SOIT_Quality::High},
              {Draw_Mode::Debug, 0.25f, true, false, false, SOIT_Quality::High},
              {Draw_Mode::No_Render, 0.25f, true, false, false, SOIT_Quality::High}};
  for (const Row& row : rows) {
    render(row.mode);
    EXPECT_EQ(sim().uniforms_raymarch.raymarch_step_len, row.step) << int(row.mode);
    EXPECT_EQ(sim().uniforms_raymarch.raymarch_tricubic, row.tricubic) << int(row.mode);
    EXPECT_EQ(sim().unlit_mode, row.unlit) << int(row.mode);
    EXPECT_EQ(sim().uniforms_raymarch.show_bbox, row.bbox) << int(row.mode);
    EXPECT_EQ(sim().export_SOIT_quality, row.export_soit) << int(row.mode);
    EXPECT_EQ(sim().viewport_SOIT_quality, SOIT_Quality::Low) << int(row.mode);
  }

  // A value only a hand-edited file can hold keeps both fields as they were.
  sim().viewport_SDF_aa = SDF_Aa_Mode::FXAA;
  // Both fields start at a value that differs from the None written further down, so a field that
  // is left alone can be told from one that is written.
  sim().export_SDF_aa = SDF_Aa_Mode::FXAA;
  project.preferences.viewport_render_quality.SDF_aa = flamelux2::config::SDF_Aa_Mode(2);
  render(Draw_Mode::Raytracer);
  EXPECT_EQ(sim().viewport_SDF_aa, SDF_Aa_Mode::FXAA);
  EXPECT_EQ(sim().export_SDF_aa, SDF_Aa_Mode::FXAA);
  // A value the set-up knows is written to both fields in the same mode, so it was the value, not
  // the mode, that kept them unchanged before.
  project.preferences.viewport_render_quality.SDF_aa = flamelux2::config::SDF_Aa_Mode::None;
  render(Draw_Mode::Raytracer);
  EXPECT_EQ(sim().viewport_SDF_aa, SDF_Aa_Mode::None);
  EXPECT_EQ(sim().export_SDF_aa, SDF_Aa_Mode::None);
}

// ---------------------------------------------------------------- colour ramps

TEST_F(Render_Setup, LinkedRampsFillTheirLayersAndFlags) {
  auto* remap = gradient_on(scene, "remap_color", {1, 0, 0, 1}, {0, 0, 1, 1});
  auto* smoke = gradient_on(shading, "color_single_smoke", {0, 0, 0, 1}, {1, 1, 1, 0.5f});
  auto* fire = gradient_on(shading, "flames_Ramp_color", {1, 0.5f, 0, 1}, {1, 1, 0.2f, 1});
  render();

  // The Scene's remap ramp goes to layer 34, the smoke ramp to 0 and the fire ramp to 1. Layers 32
  // and 33 belong to smoke and fire as well and hold sums of their texels.
  EXPECT_EQ(gradient_layer(34), expected_ramp(*remap));
  const std::vector<Rgba> smoke_texels = expected_ramp(*smoke), fire_texels = expected_ramp(*fire);
  EXPECT_EQ(gradient_layer(0), smoke_texels);
  EXPECT_EQ(gradient_layer(1), fire_texels);
  for (auto [layer, texels] : {std::pair{32, smoke_texels}, std::pair{33, fire_texels}}) {
    const std::vector<Rgba> sums = gradient_layer(layer);
    Rgba s{};
    // The sum is taken in float and in texel order, because the comparison is exact and another
    // order could round differently. The last texel must hold the total of all 256, and the first
    // texel just its own value.
    for (size_t i = 0; i < 256; ++i)
      for (size_t k = 0; k < 4; ++k) s[k] += texels[i][k];
    EXPECT_EQ(sums[255], s) << layer;
    EXPECT_EQ(sums[0], texels[0]) << layer;
  }
  EXPECT_TRUE(smoke->ready);
  // The node keeps the sampled colours as doubles. The sampling position is a sum of 255 steps and
  // may miss 1.0 by a few bits, hence the tolerance on the end key's alpha.
  EXPECT_NEAR(smoke->colors[255][3], 0.5, 1e-12);
  EXPECT_TRUE(sim().uniforms_gradients.gradient_flags.has(Uniforms_Gradients_Flags::SMOKE));
  EXPECT_TRUE(sim().uniforms_gradients.gradient_flags.has(Uniforms_Gradients_Flags::FIRE));
  // The remap ramp is linked too but has no bit here: the two flags checked above make up the
  // whole value.
  EXPECT_EQ(sim().uniforms_gradients.gradient_flags.bits, 3u);

  // Unlinking the smoke ramp clears its flag; its layers keep what they held.
  graph::remove_node(graph, smoke);
  render();
  EXPECT_FALSE(sim().uniforms_gradients.gradient_flags.has(Uniforms_Gradients_Flags::SMOKE));
  EXPECT_TRUE(sim().uniforms_gradients.gradient_flags.has(Uniforms_Gradients_Flags::FIRE));
  EXPECT_EQ(gradient_layer(0), smoke_texels);
}

// One gradient of many keys on all three ramp inputs: its keys are sorted
// once for the first frame, not at all while nothing changes, and once again
// after each change of a key or of its colour space; every layer still holds
// what sampling the gradient gives.
TEST_F(Render_Setup, AGradientIsSortedOncePerChange) {
  auto* g = add<graph::Node_Color_Gradient>();
  g->color_gradient.color_space = color_gradient::Color_Space::RGB;
  // The fixed seed gives the same keys on each run. Random positions arrive unsorted, so sampling
  // cannot do without an order of the keys.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int k = 0; k < 3000; ++k) {
    g->color_gradient.key_positions.push_back(unit(rng));
    g->color_gradient.key_colors.push_back({unit(rng), unit(rng), unit(rng), unit(rng)});
  }
  link_to_parameter(g, scene, "remap_color");
  link_to_parameter(g, shading, "color_single_smoke");
  link_to_parameter(g, shading, "flames_Ramp_color");
  auto sorts_in_frame = [&] {
    // The counter runs on across the process, so the lambda returns the difference over one frame.
    // One gradient feeds three ramp inputs, and a result of 1 therefore means that they shared a
    // single sort.
    const uint64_t before = color_gradient::key_orders_sorted();
    render();
    return color_gradient::key_orders_sorted() - before;
  };
  auto layers_hold_the_gradient = [&] {
    const std::vector<Rgba> expected = expected_ramp(*g);
    for (int layer : {34, 0, 1}) EXPECT_EQ(gradient_layer(layer), expected) << layer;
  };
  EXPECT_EQ(sorts_in_frame(), 1u);
  layers_hold_the_gradient();
  EXPECT_EQ(sorts_in_frame(), 0u);
  EXPECT_EQ(sorts_in_frame(), 0u);
  layers_hold_the_gradient();

  // Each change edits the vectors in place without telling the node, so the set-up has to notice
  // it from the contents. A colour or colour space change moves no key but still counts as a
  // change.
  const struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"key colour", [&] { g->color_gradient.key_colors[1234][0] = 0.5; }},
      {"key position", [&] { g->color_gradient.key_positions[17] = 0.25; }},
      {"colour space", [&] { g->color_gradient.color_space = color_gradient::Color_Space::OKLab; }},
      {"key added", [&] {
         // Positions and colours are parallel arrays, so a new key needs an entry in both. It is
         // appended at the end although 0.5 belongs in the middle.
         g->color_gradient.key_positions.push_back(0.5);
         g->color_gradient.key_colors.push_back({1, 0, 0, 1});
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply();
    EXPECT_EQ(sorts_in_frame(), 1u);
    layers_hold_the_gradient();
    EXPECT_EQ(sorts_in_frame(), 0u);
  }
}

TEST_F(Render_Setup, AnotherNodeKindOnARampPinIsNoRamp) {
  auto* colour = add<graph::Node_Color>();
  link_to_parameter(colour, shading, "color_single_smoke");
  // The flag is set by hand first, so the check below proves that the set-up clears it and not
  // merely that nothing set it.
  sim().uniforms_gradients.gradient_flags.add(Uniforms_Gradients_Flags::SMOKE);
  // The spy counts the uploads made while it is in scope, so it has to exist before render() runs.
  test_support::Gl_Spy<&gl::Api::TexSubImage2D> uploads;
  render();
  EXPECT_FALSE(sim().uniforms_gradients.gradient_flags.has(Uniforms_Gradients_Flags::SMOKE));
  EXPECT_EQ(uploads.calls, 0);  // no curves either
}

// ---------------------------------------------------------------- curves

TEST_F(Render_Setup, CurvesAreNumberedSampledUploadedAndHashed) {
  auto* a = add<Node_Ground>();
  auto* b = add<Node_Ground>();
  for (auto* n : {a, b})
    for (const char* name : {"first", "second"}) graph::add_curve(n, name, name, graph::Curve_Preset::All_on);
  // Both keys lie away from the ends, so the table also covers the stretch before the first key
  // and the one after the last.
  add_key(a->curve_datas[0], 0.25, 1);
  add_key(a->curve_datas[0], 0.75, 3);
  add_key(a->curve_datas[1], 0.5, 0.75);  // one key: a constant
  add_key(b->curve_datas[1], 0.0, 2, curve::Tangent_Mode::Constant);
  add_key(b->curve_datas[1], 0.5, 4, curve::Tangent_Mode::Constant);
  // The list is the reverse of the order of creation, which shows that curves are numbered by
  // their place in this list.
  std::vector<graph::Node*> nodes = {b, a};
  // A start value other than 0 shows that the tables are folded into the hash already there and do
  // not replace it.
  ctx->hashes[0] = 7;
  {
    test_support::Gl_Spy<&gl::Api::TexSubImage2D> uploads;
    flamelux2::setup_curves(*ctx, nodes);
    EXPECT_EQ(uploads.calls, 4);
  }
  // Node order, then curve order.
  EXPECT_EQ(b->curve_datas[0].unique_id, 0);
  EXPECT_EQ(b->curve_datas[1].unique_id, 1);
  EXPECT_EQ(a->curve_datas[0].unique_id, 2);
  EXPECT_EQ(a->curve_datas[1].unique_id, 3);
  // Each table is folded in as it is uploaded, with the FNV-1 step.
  uint64_t h = 7;
  // 1024 bytes are the 256 floats of one table. Each result seeds the next call, so the order of
  // the curves matters to the final hash.
  for (const graph::Curve_Data* c : {&b->curve_datas[0], &b->curve_datas[1], &a->curve_datas[0], &a->curve_datas[1]})
    h = qts::fnv64(c->values.data(), 1024, h);
  EXPECT_EQ(ctx->hashes[0], h);

  const std::vector<float> linear = curve_layer(2);
  for (int i = 0; i < 256; ++i) {
    // Texel i stands for position i / 255. Texel 63 is at 0.247, before the key at 0.25, and 192
    // is at 0.753, past the key at 0.75; both sides hold their key's value. In between the line
    // climbs from 1 to 3, so texel 128 at 0.502 gives about 2.008.
    if (i <= 63)
      EXPECT_EQ(linear[size_t(i)], 1.0f) << i;
    else if (i >= 192)
      EXPECT_EQ(linear[size_t(i)], 3.0f) << i;
    else
      EXPECT_FLOAT_EQ(linear[size_t(i)], float(1.0 + 2.0 * (i / 255.0 - 0.25) / 0.5)) << i;
  }
  EXPECT_EQ(curve_layer(3), std::vector<float>(256, 0.75f));
  EXPECT_EQ(curve_layer(0), std::vector<float>(256, 0.0f));  // no keys: zeros
  const std::vector<float> step = curve_layer(1);
  // The key at 0.5 falls between texel 127 at 0.498 and texel 128 at 0.502, so a constant curve
  // jumps from 2 to 4 right there.
  EXPECT_EQ(step[127], 2.0f);
  EXPECT_EQ(step[128], 4.0f);

  // Unchanged keys are not resampled (a value written meanwhile stays), but
  // every curve is still uploaded and folded in once.
  a->curve_datas[0].values[10] = 42.0f;
  // The seed is the same as before, so a different hash can come only from the tables. It is taken
  // over the values, not the keys, and therefore sees the 42 written above.
  ctx->hashes[0] = 7;
  {
    test_support::Gl_Spy<&gl::Api::TexSubImage2D> uploads;
    flamelux2::setup_curves(*ctx, nodes);
    EXPECT_EQ(uploads.calls, 4);
  }
  EXPECT_EQ(curve_layer(2)[10], 42.0f);
  EXPECT_NE(ctx->hashes[0], h);
  // A moved key is.
  a->curve_datas[0].keys[1]->position = 0.5;
  // Resampling overwrites the 42. Texel 10 at 0.039 lies before the first key and gets 1 again,
  // and texel 200 at 0.784 lies past the last key and gets 3.
  flamelux2::setup_curves(*ctx, nodes);
  EXPECT_EQ(curve_layer(2)[10], 1.0f);
  EXPECT_EQ(curve_layer(2)[200], 3.0f);
}

// Curves beyond the texture's 64 layers would get no layer, and uniforms
// naming them would read another curve: the texture grows.
TEST_F(Render_Setup, SeventyCurvesGetSeventyLayers) {
  auto* n = add<Node_Ground>();
  for (int i = 0; i < 70; ++i) {
    graph::add_curve(n, "c", "c", graph::Curve_Preset::All_on);
    // A single key makes the whole curve constant, so every texel of a layer tells which curve was
    // written to it.
    add_key(n->curve_datas.back(), 0.5, double(i));
  }
  std::vector<graph::Node*> nodes = {n};
  sim_test::Log_Capture log;
  flamelux2::setup_curves(*ctx, nodes);
  // 70 curves do not fit 64 layers, and the texture comes out at 128. The single log line shows
  // that it is resized once, not once for each further curve.
  EXPECT_EQ(ctx->texture(Texture_Name::Curve_Array_Texture).h(), 128u);
  EXPECT_EQ(log.find(Log_Level::DEBUG, "Changing Curve_Array_Texture").size(), 1u);
  // 63 and 64 sit on either side of the old limit: layers from before the growth must hold their
  // curves as well as the new ones.
  for (int i : {0, 63, 64, 69}) EXPECT_EQ(curve_layer(i)[100], float(i)) << i;
  EXPECT_EQ(n->curve_datas[69].unique_id, 69);
}

TEST(Curve_Values, SampledTables) {
  using CI = Curve_Interpolation;
  // The lists are taken by value because calculate_curve_values may fill them when they are empty.
  // The output starts at -99, a value none of these curves produces, so a texel left unwritten
  // stands out.
  auto table = [](std::vector<double> p, std::vector<double> v, CI mode) {
    std::array<float, 256> out;
    out.fill(-99.0f);
    calculate_curve_values(p, &v, mode, out);
    return out;
  };
  const auto linear = table({0, 1}, {0, 1}, CI::Linear);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(linear[size_t(i)], float(i / 255.0)) << i;
  // Texel 85 is at exactly 1/3 of the span, and cosine easing gives (1 - cos(pi / 3)) / 2 = 0.25.
  EXPECT_EQ(table({0, 1}, {0, 1}, CI::Cosine)[85], 0.25f);

  const auto cubic = table({0, 0.25, 0.5, 1}, {0, 1, 2, 3}, CI::Cubic);
  // In the middle span the four neighbouring values 0, 1, 2, 3 are evenly spaced, so the cubic is
  // a straight line: from 1 at 0.25 to 2 at 0.5, a slope of 4. The spacing of the key positions
  // plays no part in the shape.
  for (int i = 64; i <= 127; ++i) EXPECT_FLOAT_EQ(cubic[size_t(i)], float(4.0 * i / 255.0)) << i;
  for (int i = 1; i <= 63; ++i) {
    // The first span has no key before it, so the first value is used twice: 0, 0, 1, 2. The
    // Catmull-Rom form of those four is 0.5t + t^2 - 0.5t^3, with t running from 0 to 1 over
    // positions 0 to 0.25.
    const double t = 4.0 * i / 255.0;
    EXPECT_FLOAT_EQ(cubic[size_t(i)], float(0.5 * t + t * t - 0.5 * t * t * t)) << i;
  }
  EXPECT_EQ(cubic[0], 0.0f);
  EXPECT_EQ(cubic[255], 3.0f);

  // An interpolation value outside the enumeration leaves 0 between the keys, while the stretches
  // outside them still hold the end values. 51 / 255 equals 0.2 and 204 / 255 equals 0.8, so both
  // keys are hit exactly and count as belonging to the outer stretches.
  const auto unknown = table({0.2, 0.8}, {5, 7}, CI(9));
  EXPECT_EQ(unknown[51], 5.0f);  // up to and including the first key
  EXPECT_EQ(unknown[100], 0.0f);
  EXPECT_EQ(unknown[204], 7.0f);  // from the last key on
  EXPECT_EQ(unknown[255], 7.0f);

  // Values must move along with their positions in the sort: the key at 0 has the value 1 and the
  // one at 0.5 the value 2, although both lists name them the other way round.
  const auto constant = table({0.5, 0}, {2, 1}, CI::Constant);  // unsorted
  EXPECT_EQ(constant[0], 1.0f);
  EXPECT_EQ(constant[127], 1.0f);
  EXPECT_EQ(constant[128], 2.0f);

  // Two keys at 0.4 make a span of zero width, which must not lead to a division by zero. Texel
  // 102 is exactly at 0.4 and takes the later key's 2; texel 101 is still on the climb to 1, at
  // about 0.99.
  const auto tied = table({0, 0.4, 0.4, 1}, {0, 1, 2, 3}, CI::Linear);
  for (float x : tied) EXPECT_FALSE(std::isnan(x));
  EXPECT_EQ(tied[102], 2.0f);
  EXPECT_FLOAT_EQ(tied[101], float(101 / 255.0 / 0.4));
  for (float x : tied) EXPECT_NE(x, -99.0f);
}

TEST(Curve_Values, EmptyListsBecomeTheRampAndKeysAreSortedInScratchOnly) {
  std::vector<double> p, v;
  std::array<float, 256> out{};
  // Empty lists are filled in place with positions and values 0 and 1, so the caller's lists hold
  // the ramp afterwards, and the table is the identity.
  calculate_curve_values(p, &v, Curve_Interpolation::Linear, out);
  EXPECT_EQ(p, (std::vector<double>{0, 1}));
  EXPECT_EQ(v, (std::vector<double>{0, 1}));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[size_t(i)], float(i / 255.0)) << i;

  std::vector<double> q;
  // The values may be null: the positions are still filled with the ramp.
  calculate_curve_values(q, nullptr, Curve_Interpolation::Linear, out);
  EXPECT_EQ(q, (std::vector<double>{0, 1}));

  std::vector<double> up = {1, 0}, uv = {3, 1};
  // Unsorted lists of the caller keep their order, since the sort works on a copy. The table still
  // follows the sorted keys: 1 at position 0 and 3 at position 1.
  calculate_curve_values(up, &uv, Curve_Interpolation::Linear, out);
  EXPECT_EQ(up, (std::vector<double>{1, 0}));
  EXPECT_EQ(uv, (std::vector<double>{3, 1}));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[255], 3.0f);
}

TEST_F(Render_Setup, ShapeParticlesLifeCurvesAreSampledEveryFrame) {
  auto* p = add<Node_Shape_Particles>();
  p->size_scale_life_interpolation = Curve_Interpolation::Linear;
  p->chaos_scale_life_interpolation = Curve_Interpolation::Constant;
  p->drag_scale_life_interpolation = Curve_Interpolation::Constant;
  p->drag_scale_life_key_positions.clear();
  p->drag_scale_life_key_values.clear();
  p->chaos_scale_life_key_positions = {0, 0.5};
  p->chaos_scale_life_key_values = {4, 8};
  // The node is passed directly and linked to nothing. Its life curves are plain lists and arrays
  // on the node, apart from curve_datas.
  const std::vector<graph::Node*> nodes = {p};
  flamelux2::setup_curves(*ctx, nodes);
  EXPECT_EQ(p->size_scale_life_key_positions, (std::vector<double>{0, 1}));
  EXPECT_EQ(p->size_scale_life_values[51], float(51 / 255.0));
  // The empty lists became the ramp; held constant, it is 0 up to its last key.
  EXPECT_EQ(p->drag_scale_life_values[254], 0.0f);
  EXPECT_EQ(p->drag_scale_life_values[255], 1.0f);
  // The keys are at 0 and 0.5. Texel 100 at 0.392 still holds the first value, 4, and texel 200 at
  // 0.784 holds the second, 8.
  EXPECT_EQ(p->chaos_scale_life_values[100], 4.0f);
  EXPECT_EQ(p->chaos_scale_life_values[200], 8.0f);
}

// ---------------------------------------------------------------- volume processing

TEST_F(Render_Setup, VolumeProcessingFillsTheMaskingUniforms) {
  Node_Volume* v = volume_node();
  // Twelve curves serve four modulations with three each, so modulation k owns curves 3k to 3k +
  // 2. The checks on the ramp ids below rely on this.
  ASSERT_EQ(v->curve_datas.size(), 12u);  // the node makes its curves at init
  for (int i = 0; i < 12; ++i) v->curve_datas[size_t(i)].unique_id = 20 + i;  // last frame's ids
  v->modulations[0].active = true;
  v->modulations[0].noise_size = 20;
  v->modulations[0].noise_position = {1, 2, 3};
  v->modulations[0].target_combustion = Modulation_Target_Elements_Combustion::Fuel;
  v->modulations[0].operator_combustion = Modulation_Operator_Combustion::Multiply;
  v->modulations[0].noise_adv = 50;
  v->modulations[2].active = true;
  v->modulations[2].noise_octaves.value = 2.5;
  v->modulations[2].source_range = {10, 90};
  // The 10 percent become 0.1, and the ground adds 5 m of the grid's 100 * 0.1 = 10 m height,
  // which is 0.5. The border checked below is therefore 0.6.
  v->z_minus_border = 10;
  v->sharpen_smoke_intensity = 30;
  v->volume_post_process = Volume_Post_Process_Type::Dilate;
  simulation->voxel_size = 0.1;
  for (auto& n : simulation->num_voxels) n.value = 100;
  ground(-5);
  run();

  const Uniforms_Masking& m = sim().masking_uniforms;
  // Active modulations are packed without gaps: the node's modulation 0 goes to slot 0 and
  // modulation 2 to slot 1, so the index 1 in the checks below means modulation 2.
  EXPECT_EQ(m.modulation_count, 2);
  EXPECT_EQ(m.modulation_target_combustion[0], 43);
  // The size goes over as a reciprocal, 1 / 20 = 0.05. The position two lines on goes over in
  // voxels: 2 m / 0.1 m = 20.
  EXPECT_FLOAT_EQ(m.modulation_noise_size[0], 0.05f);
  EXPECT_EQ(m.modulation_noise_adv[0], 0.0f);
  EXPECT_FLOAT_EQ(m.modulation_noise_position[0][1], 20.0f);
  EXPECT_EQ(m.modulation_noise_octaves[1], 3);
  EXPECT_FLOAT_EQ(m.modulation_source_max[1], 0.9f);
  // The ids of the modulation's own three curves, as the last frame numbered them.
  EXPECT_EQ((std::array{m.modulation_per_octave_ramp[0], m.modulation_source_ramp[0], m.modulation_mask_ramp[0]}),
            (std::array{20, 21, 22}));
  // The curves are found by the modulation's own index, not by its slot: modulation 2 owns curves
  // 6 to 8, which were numbered 26 to 28.
  EXPECT_EQ((std::array{m.modulation_per_octave_ramp[1], m.modulation_source_ramp[1], m.modulation_mask_ramp[1]}),
            (std::array{26, 27, 28}));
  // A ground 5 m below, 100 voxels of 0.1 m: half the height.
  EXPECT_FLOAT_EQ(m.z_minus_border, 0.6f);
  EXPECT_FLOAT_EQ(m.sharpen_smoke_intensity, 0.3f);
  EXPECT_EQ(m.volume_post_process, 3);
  EXPECT_EQ(m.show_sim, 1u);
  // This frame numbered the curves afresh, after the uniforms took theirs.
  EXPECT_EQ(v->curve_datas[0].unique_id, 0);

  // No active modulation: the count drops, the slots keep their values.
  v->modulations[0].active = v->modulations[2].active = false;
  run();
  EXPECT_EQ(m.modulation_count, 0);
  EXPECT_EQ(m.modulation_target_combustion[0], 43);
}

// The octave count a modulation hands the mask's noise loop stays in the
// parameter's fixed 1 to 8, to the nearest whole number, whatever the node
// holds (a value driven through bounds a file widened, a NaN).
TEST_F(Render_Setup, ModulationNoiseOctavesStayWithinTheirFixedRange) {
  Node_Volume* v = volume_node();
  const struct Row {
    // The bounds have to be applied before the conversion to int32_t, because converting a double
    // such as 1e300 or a NaN is undefined. A half rounds up here, so 2.5 gives 3, and a NaN counts
    // as the lowest value, 1.
    double octaves;
    int32_t handed;
  } rows[] = {{1, 1}, {2.5, 3}, {8, 8}, {8.4, 8}, {100, 8}, {2e9, 8}, {1e300, 8}, {0, 1}, {-7, 1}, {std::nan(""), 1}};
  // With modulation 3 as the one active modulation, its values land in slot 0.
  v->modulations[3].active = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.octaves);
    v->modulations[3].noise_octaves.value = r.octaves;
    flamelux2::setup_volume_processing(sim(), project, *v, *simulation, 0);
    EXPECT_EQ(sim().masking_uniforms.modulation_noise_octaves[0], r.handed);
  }
}

// The loop counts of a soft range stop, where they reach the GPU, at four
// times their slider's top; a count typed past the slider keeps its meaning.
TEST_F(Render_Setup, SoftRangedShaderLoopCountsStopAtTheirBound) {
  const struct Row {
    double count;
    int64_t octaves;
    int32_t iterations;
  } rows[] = {{15, 15, 15},     {50.6, 50, 51},     {180, 180, 180}, {200, 200, 200},
              {250, 200, 250},  {400.4, 200, 400},  {2e9, 200, 400}, {1e300, 200, 400},
              {std::nan(""), 0, 0}, {-3, -3, -3}};
  // The octaves belong to the advanced parameters, which are read in this mode alone.
  shading->adv_mode = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.count);
    shading->adv_parameters.mopf_octaves.value = r.count;
    scene->chromatic_abb_iterations.value = r.count;
    flamelux2::setup_shading(*ctx, project, scene, shading, true);
    render();
    EXPECT_EQ(ctx->shading_ctx.mopf_octaves, r.octaves);
    EXPECT_EQ(sim().uniforms_postprocess_secondary.chromatic_abb_iterations, r.iterations);
  }
}

// The reals a shader turns into a loop count or a kernel size stop at their
// bound where they are handed over, both ways; within it they reach the GPU
// as they did (the slider's top bit for bit), NaN as none.
TEST_F(Render_Setup, SoftRangedShaderExtentsStopAtTheirBound) {
  using Q = Uniforms_Postprocess_Secondary;
  struct Row {
    const char* name;
    // The member pointers pair the node's field with the uniform it feeds, so one loop can cover
    // parameters that share nothing but their type.
    double Node_Scene::*held;
    float Q::*handed;
    double top;   // the slider's
    double most;  // four times it
    bool percent;
  };
  const Row rows[] = {
      {"Flow smoothness", &Node_Scene::post_proc_extra_GAU_sigma, &Q::post_proc_extra_GAU_sigma, 15, 60, false},
      {"thin Strokes length", &Node_Scene::post_proc_extra_LIC_sigma, &Q::post_proc_extra_LIC_sigma, 15, 60, false},
      {"high-contrast Strokes length", &Node_Scene::post_proc_extra_FDOG_sigma_m, &Q::post_proc_extra_FDOG_sigma_m, 15,
       60, false},
      {"thick Strokes length", &Node_Scene::post_proc_extra_FXDOG_sigma_m, &Q::post_proc_extra_FXDOG_sigma_m, 10, 40,
       false},
      {"P_FDOG_sigma_e", &Node_Scene::post_proc_extra_P_FDOG_sigma_e, &Q::post_proc_extra_P_FDOG_sigma_e, 15, 60,
       false},
      {"Strokes thickness", &Node_Scene::post_proc_extra_P_FDOG_sigma_r, &Q::post_proc_extra_P_FDOG_sigma_r, 10, 40,
       false},
      {"Strokes width", &Node_Scene::post_proc_extra_P_FXDOG_sigma, &Q::post_proc_extra_P_FXDOG_sigma, 8, 32, false},
      {"P_FXDOG_k", &Node_Scene::post_proc_extra_P_FXDOG_k, &Q::post_proc_extra_P_FXDOG_k, 15, 60, false},
      {"Kuwahara radius", &Node_Scene::post_proc_extra_AKF_radius, &Q::post_proc_extra_AKF_radius, 25, 100, false},
      {"Sharpness", &Node_Scene::post_proc_extra_AKF_sharpness, &Q::post_proc_extra_AKF_sharpness, 99, 396, true},
  };
  const double nan = std::nan("");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The bound applies to the value as the node holds it, before a percentage is scaled: a
    // sharpness cut at 396 reaches the uniform as 3.96.
    auto handed = [&](double v) { return r.percent ? float(v * 0.01) : float(v); };
    const struct {
      double held;
      double want;
    } values[] = {{r.top, r.top},   {0.37 * r.top, 0.37 * r.top},
                  {r.most, r.most}, {r.most + 0.5, r.most},
                  {1e9, r.most},    {1e300, r.most},
                  {-2, -2},         {-1e300, -r.most},
                  {nan, 0}};
    for (const auto& v : values) {
      SCOPED_TRACE(v.held);
      scene->*r.held = v.held;
      render();
      EXPECT_EQ(sim().uniforms_postprocess_secondary.*r.handed, handed(v.want));
    }
    // Back at its slider's top the parameter is within its bound again while the following rows
    // are tested.
    scene->*r.held = r.top;
  }

  // The Shading node's radii of the scattering bloom and of the shadow blur.
  struct Shading_Row {
    const char* name;
    double Node_Shading_adv_parameters::*held;
    float Shading_Context::*handed;
    double top, most;
  };
  const Shading_Row shading_rows[] = {
      {"Scattering radius", &Node_Shading_adv_parameters::scattering_radius, &Shading_Context::scattering_radius, 20,
       80},
      {"Shadow scattering", &Node_Shading_adv_parameters::shadowing_scattering, &Shading_Context::shadowing_scattering,
       2.5, 10},
  };
  shading->adv_mode = true;
  for (const Shading_Row& r : shading_rows) {
    SCOPED_TRACE(r.name);
    for (const auto& [held, want] :
         {std::pair{r.top, r.top}, {0.3, 0.3}, {1e12, r.most}, {-1e12, -r.most}, {nan, 0.0}}) {
      SCOPED_TRACE(held);
      // These radii are advanced parameters and end up in the shading context, so setup_shading is
      // enough and no render() is needed.
      shading->adv_parameters.*r.held = held;
      flamelux2::setup_shading(*ctx, project, scene, shading, true);
      EXPECT_EQ(ctx->shading_ctx.*r.handed, float(want));
    }
  }
}

// Each bound is four times the top of its parameter's slider, as the
// descriptor tables give it.
TEST_F(Render_Setup, ShaderLoopBoundsAreFourTimesTheirSlidersTop) {
  struct Row {
    // The slider's top is read from the descriptor table at run time, so changing a slider without
    // its bound, or the bound without its slider, makes this test fail. For
    // post_proc_extra_GAU_sigma that means 4 * 15 = 60.
    std::vector<graph::Parameter_Info> (*table)();
    const char* parameter;
    double most;
  };
  const Row rows[] = {
      {scene_parameters, "chromatic_abb_iterations", double(CHROMATIC_ABERRATION_ITERATIONS_MOST)},
      {scene_parameters, "post_proc_extra_GAU_sigma", FLOW_SMOOTHNESS_MOST},
      {scene_parameters, "post_proc_extra_LIC_sigma", LIC_STROKES_LENGTH_MOST},
      {scene_parameters, "post_proc_extra_FDOG_sigma_m", FDOG_STROKES_LENGTH_MOST},
      {scene_parameters, "post_proc_extra_FXDOG_sigma_m", FXDOG_STROKES_LENGTH_MOST},
      {scene_parameters, "post_proc_extra_P_FDOG_sigma_e", FDOG_SIGMA_E_MOST},
      {scene_parameters, "post_proc_extra_P_FDOG_sigma_r", FDOG_STROKES_THICKNESS_MOST},
      {scene_parameters, "post_proc_extra_P_FXDOG_sigma", FXDOG_STROKES_WIDTH_MOST},
      {scene_parameters, "post_proc_extra_P_FXDOG_k", FXDOG_K_MOST},
      {scene_parameters, "post_proc_extra_AKF_radius", KUWAHARA_RADIUS_MOST},
      {scene_parameters, "post_proc_extra_AKF_sharpness", KUWAHARA_SHARPNESS_MOST},
      {shading_parameters, "adv_parameters.mopf_octaves", double(MOPF_OCTAVES_MOST)},
      {shading_parameters, "adv_parameters.scattering_radius", SCATTERING_RADIUS_MOST},
      {shading_parameters, "adv_parameters.shadowing_scattering", SHADOW_SCATTERING_MOST},
      {shape_primitive_parameters, "spiral_revolutions", SPIRAL_REVOLUTIONS_MOST},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.parameter);
    const std::vector<graph::Parameter_Info> table = r.table();
    const auto p =
        std::find_if(table.begin(), table.end(), [&](const graph::Parameter_Info& i) { return i.name == r.parameter; });
    // Stops before p is dereferenced: a parameter missing from the table would leave p at the end
    // iterator.
    ASSERT_NE(p, table.end());
    EXPECT_EQ(r.most, 4 * p->max);
    EXPECT_EQ(p->bounds_mode, 0) << "a soft range on both sides";
  }
}

// The motion-vector blur radii have a fixed range: a NaN a file let through
// reaches the GPU as the lowest radius, a value within it as it is.
TEST_F(Render_Setup, MotionVectorBlurRadiiStayWithinTheirFixedRange) {
  auto* render_node = add<Node_Render>();
  const double nan = std::nan("");
  const struct {
    double outer, inner;
    float want_outer, want_inner;
  } rows[] = {{4, 2, 4, 2},           {8, 4, 8, 4}, {0.1, 0.1, 0.1f, 0.1f},
              {nan, nan, 0.1f, 0.1f}, {9, 5, 8, 4}, {-1, 0, 0.1f, 0.1f}};
  for (const auto& r : rows) {
    SCOPED_TRACE(fmt::format("{} {}", r.outer, r.inner));
    render_node->render.motion_vector.outer_blur_radius = r.outer;
    render_node->render.motion_vector.inner_blur_radius = r.inner;
    // The settings are applied directly, so the capture record can be checked without rendering a
    // frame.
    flamelux2::apply_render_node_settings(sim(), *render_node);
    EXPECT_EQ(sim().capture_data.outer_blur_radius, r.want_outer);
    EXPECT_EQ(sim().capture_data.inner_blur_radius, r.want_inner);
  }
  const std::vector<graph::Parameter_Info> table = render_parameters();
  for (const auto& [name, most] : {std::pair{"render.motion_vector.outer_blur_radius", MV_OUTER_BLUR_RADIUS_MAX},
                                   {"render.motion_vector.inner_blur_radius", MV_INNER_BLUR_RADIUS_MAX}}) {
    SCOPED_TRACE(name);
    const auto p =
        std::find_if(table.begin(), table.end(), [&](const graph::Parameter_Info& i) { return i.name == name; });
    ASSERT_NE(p, table.end());
    // 1 stands for the fixed range here, where the soft-ranged parameters of the test above have
    // 0.
    EXPECT_EQ(p->bounds_mode, 1);
    EXPECT_EQ(p->min, MV_BLUR_RADIUS_MIN);
    EXPECT_EQ(p->max, most);
  }
}

// A value cut on its way to the GPU is said once per node and parameter,
// naming both and the value; a value within its bound says nothing.
TEST_F(Render_Setup, AValueCutAtItsShaderBoundIsLoggedOncePerNodeAndParameter) {
  test_support::Log_Recorder log;
  // The Scene gets a label and the Shading node none, so the expected lines cover both forms: with
  // the quoted name after the id and without it.
  scene->label = "Main scene";
  render();
  scene->post_proc_extra_GAU_sigma = 1e9;
  scene->chromatic_abb_iterations.value = std::nan("");
  // Three frames with the same two values must give one line for each parameter, not one per
  // frame.
  for (int frame = 0; frame < 3; ++frame) render();
  scene->post_proc_extra_GAU_sigma = 2e9;  // still past: no second line
  render();
  shading->adv_mode = true;
  shading->adv_parameters.mopf_octaves.value = 1e6;
  for (int frame = 0; frame < 2; ++frame) flamelux2::setup_shading(*ctx, project, scene, shading, true);

  const std::vector<std::string> lines = log.at_level(Log_Level::WARNING);
  const std::vector<std::string> want = {
      fmt::format("Scene node {} \"Main scene\" parameter chromatic_abb_iterations: value nan clamped to 0 where it "
                  "reaches the GPU",
                  scene->id),
      fmt::format("Scene node {} \"Main scene\" parameter post_proc_extra_GAU_sigma: value 1000000000 clamped to 60 "
                  "where it reaches the GPU",
                  scene->id),
      fmt::format("Shading node {} parameter adv_parameters.mopf_octaves: value 1000000 clamped to 200 where it "
                  "reaches the GPU",
                  shading->id),
  };
  // The whole list is compared, in the order of logging, so an extra or repeated warning fails the
  // test just as a missing one does.
  EXPECT_EQ(lines, want);
}

TEST_F(Render_Setup, ModulationCurvesTheNodeLacksReadAsCurveZero) {
  Node_Volume* v = volume_node();
  graph::deinit_curve_datas(v);  // as a damaged file could leave it: one curve of twelve
  graph::add_curve(v, "c", "c", graph::Curve_Preset::All_on);
  // Modulation 1 would use curves 3 to 5, but the node holds just curve 0. Giving that one the id
  // 5 shows that the 0 read below is the fallback and not the id of the curve that exists.
  v->curve_datas[0].unique_id = 5;
  v->modulations[1].active = true;
  flamelux2::setup_volume_processing(sim(), project, *v, *simulation, 0);
  EXPECT_EQ(sim().masking_uniforms.modulation_per_octave_ramp[0], 0);
  EXPECT_EQ(sim().masking_uniforms.modulation_mask_ramp[0], 0);
}

// ---------------------------------------------------------------- capture settings

TEST_F(Render_Setup, RenderNodeSettingsReachTheCaptureRecord) {
  auto* render_node = add<Node_Render>();
  Node_Render_Settings& R = render_node->render;
  render_node->preview_capture_type = Capture_Type::Sixpoint_BBF;
  R.common.blend_mode = Blend_Mode::Straight_Alpha;
  R.common.invert_shapes_alpha = true;
  R.common.render_particles = true;
  R.common.shapes_rendering = Shape_Rendering_Mode::Holdout;
  R.derivative_normal.derivative_normal_low = 50;
  R.derivative_normal.derivative_normal_med = 0;
  R.smoke.smoke_range_min_pc = 10;
  R.smoke.smoke_range_max_pc = 80;
  R.flames.flames_range_max_pc = 40;
  R.depth.depth_max = 12;
  R.six_point.six_points_global_att_pc_fr = 33;
  R.shapes_scattering.ground_receives_scattering = true;
  render();

  // The capture record keeps the values in the node's own units, so a minimum of 10 percent stays
  // 10. The raymarch uniforms checked further down hold them as the shader wants them.
  const Capture_Data& c = sim().capture_data;
  EXPECT_EQ(c.capture_type, Capture_Type::Sixpoint_BBF);
  EXPECT_EQ(c.blend_mode, Blend_Mode::Straight_Alpha);
  EXPECT_TRUE(c.invert_shapes_alpha);
  EXPECT_TRUE(c.particles_rendered);
  EXPECT_EQ(c.shapes_rendering, Shape_Rendering_Mode::Holdout);
  EXPECT_EQ(c.derivative_normal_low, 50.0f);
  EXPECT_EQ(c.smoke_range_min_pc, 10.0f);
  EXPECT_EQ(c.six_points_global_att_pc_fr, 33.0f);
  EXPECT_TRUE(c.ground_receives_scattering);
  const Uniforms_Raymarch& r = sim().uniforms_raymarch;
  // The shader gets 100 / value: 50 becomes 2. The capture record above still holds the 50.
  EXPECT_EQ(r.derivative_normal_low, 2.0f);
  EXPECT_TRUE(std::isfinite(r.derivative_normal_med));  // 0 would divide by zero
  EXPECT_FLOAT_EQ(r.smoke_range_min, 0.1f);
  EXPECT_FLOAT_EQ(r.smoke_range_max, 0.8f);
  EXPECT_FLOAT_EQ(r.flames_range_max, 0.4f);
  EXPECT_EQ(r.depth_max, 12.0f);

  // Without a Render node nothing is copied.
  graph::remove_node(graph, render_node);
  // A depth of -1 serves as a marker; it would be overwritten if settings were still copied from
  // somewhere.
  sim().capture_data.depth_max = -1;
  render();
  EXPECT_EQ(sim().capture_data.depth_max, -1.0f);
}

// ---------------------------------------------------------------- the camera

class Camera_Setup : public Render_Setup {
 protected:
  // Sets a camera that looks along +Y with X to the right and Z up. At 90 degrees the half width
  // equals the distance, since tan 45 = 1, and a voxel is 1 m, so positions in the tests can be
  // read directly as voxels and frame edges.
  void SetUp() override {
    Render_Setup::SetUp();
    camera = add<Node_Camera>();
    camera->position = {0, 0, 0};
    camera->forward = {0, 1, 0};
    camera->right = {1, 0, 0};
    camera->up = {0, 0, 1};
    camera->field_of_view = 90;
    camera->near_plane = 0.1;
    camera->far_plane = 100;
    sim().voxel_size = 1;
    // No grid: voxel space is world space, and the camera sits at its origin.
    sim().num_voxels = {0, 0, 0};
    sim().zero_position_in_units = {0, 0, 0};
    sim().cam_aspect = sim().viewport_aspect = 1;
    opaque(64, 64);
  }
  // Sets only the recorded size and creates no GL texture. This size is the window that gets
  // drawn, which may be a part of the full image given to setup().
  void opaque(uint32_t w, uint32_t h) { ctx->texture(Texture_Name::Render_Opaque).size = {w, h, 0}; }
  void setup(std::array<float, 2> size = {64, 64}, std::array<float, 2> offset = {0.5f, 0.5f}) {
    // The size is that of the full image in pixels, and the offset is the centre of the window's
    // first pixel, so (0.5, 0.5) starts the window at the image's corner.
    flamelux2::setup_camera(*ctx, camera, size, offset);
  }
  // Normalised device coordinates of a world position.
  std::array<float, 3> ndc(std::array<float, 3> p) {
    const auto& m = sim().pvm_mat.m;
    std::array<float, 4> c{};
    // The matrix is stored by columns: m[0..3] goes with x, and m[12..15] is the translation. The
    // result has to be divided by the fourth component to give device coordinates.
    for (size_t r = 0; r < 4; ++r) c[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
  }
  Node_Camera* camera = nullptr;
};

TEST_F(Camera_Setup, RayScalesFitTheFrameIntoTheViewport) {
  setup();
  // tan of 45 degrees worked out in float need not be exactly 1, so the neighbouring floats on
  // both sides are accepted.
  const float one_below = std::nextafter(1.0f, 0.0f), one_above = std::nextafter(1.0f, 2.0f);
  EXPECT_GE(sim().uniforms_raymarch.cam_r[0], one_below);
  EXPECT_LE(sim().uniforms_raymarch.cam_r[0], one_above);
  EXPECT_GE(sim().uniforms_raymarch.cam_u[2], one_below);
  EXPECT_LE(sim().uniforms_raymarch.cam_u[2], one_above);
  EXPECT_EQ(sim().uniforms_raymarch.cam_f, (std::array<float, 3>{0, 1, 0}));

  camera->field_of_view = 60;
  const float k = std::tan(60 * 0.017453292f / 2);
  // The field of view runs across the frame's width. A 2:1 frame is k wide and k / 2 high, and a
  // square viewport extends the height to k. A square frame of k by k in a 2:1 viewport is widened
  // to 2k. For 60 degrees k is tan 30, about 0.577.
  struct Row {
    float ca, va, sx, sy;
  } rows[] = {{2, 1, k, k}, {1, 2, 2 * k, k}};
  for (const Row& row : rows) {
    sim().cam_aspect = row.ca;
    sim().viewport_aspect = row.va;
    setup();
    EXPECT_FLOAT_EQ(sim().uniforms_raymarch.cam_r[0], row.sx) << row.ca << " " << row.va;
    EXPECT_FLOAT_EQ(sim().uniforms_raymarch.cam_u[2], row.sy) << row.ca << " " << row.va;
    EXPECT_EQ(sim().cam_r, (std::array<float, 3>{1, 0, 0}));  // unscaled
  }
}

TEST_F(Camera_Setup, ProjectionMapsTheClipPlanesAndTheAxis) {
  // Near 0.0005 m at 1 m voxels is below the smallest near plane: it moves
  // to 0.001 and the far plane by the same amount (0.002 + 0.0005).
  camera->near_plane = 0.0005;
  camera->far_plane = 0.002;
  setup();
  EXPECT_EQ(sim().cam_pos, (std::array<float, 3>{0, 0, 0}));
  const std::array<float, 3> near_point = ndc({0, 0.001f, 0}), far_point = ndc({0, 0.0025f, 0});
  EXPECT_NEAR(near_point[2], -1.0f, 1e-4);
  EXPECT_NEAR(far_point[2], 1.0f, 1e-4);
  EXPECT_NEAR(near_point[0], 0.0f, 1e-6);
  EXPECT_NEAR(near_point[1], 0.0f, 1e-6);
  // A point on the edge of the 90-degree frame lands on the window's edge.
  camera->far_plane = 50;
  setup();
  EXPECT_NEAR(ndc({10, 10, 0})[0], 1.0f, 1e-5);
  EXPECT_NEAR(ndc({0, 10, -10})[1], -1.0f, 1e-5);
  // The near plane is still 0.0005, so the far plane moves along by 0.0005 here as well, from 50
  // to 50.0005.
  EXPECT_NEAR(ndc({0, 50.0005f, 0})[2], 1.0f, 1e-4);

  // Planes in the wrong order are swapped; equal ones are 0.001 apart.
  struct Row {
    double near_plane, far_plane, n, f;
  } rows[] = {{50, 2, 2, 50}, {3, 3, 3, 3.001f}};
  for (const Row& row : rows) {
    camera->near_plane = row.near_plane;
    camera->far_plane = row.far_plane;
    setup();
    // The tolerance is wide because of the planes 0.001 apart: the depth runs from -1 to 1 over
    // that short distance, which magnifies float rounding at a distance of 3.
    EXPECT_NEAR(ndc({0, float(row.n), 0})[2], -1.0f, 1e-2) << row.near_plane;
    EXPECT_NEAR(ndc({0, float(row.f), 0})[2], 1.0f, 1e-2) << row.near_plane;
  }
}

TEST_F(Camera_Setup, ViewportWindowIsTheWholeFrame) {
  // With W = w and the offset (0.5, 0.5) the window spans -sx..sx.
  opaque(80, 40);
  sim().cam_aspect = sim().viewport_aspect = 2;
  setup({80, 40});
  const auto& m = sim().pvm_mat.m;
  // Symmetric window: no skew terms in P, so the centre of the frame is the axis.
  const std::array<float, 3> centre = ndc({0, 40, 0});
  EXPECT_NEAR(centre[0], 0.0f, 1e-6);
  EXPECT_NEAR(centre[1], 0.0f, 1e-6);
  EXPECT_TRUE(std::isfinite(m[0]));
  // A window that is the right half of a larger image is skewed to it.
  opaque(40, 40);
  // The image is 80 pixels wide and the window shows columns 40 to 79, so its first pixel centre
  // is at 40.5.
  setup({80, 40}, {40.5f, 0.5f});
  EXPECT_NEAR(ndc({0, 40, 0})[0], -1.0f, 1e-5);  // the image's centre is the window's left edge
}

TEST_F(Camera_Setup, VoxelSpaceFollowsTheGrid) {
  sim().num_voxels = {64, 64, 64};
  sim().voxel_size = 0.1f;
  // Voxel space has its origin in the middle of the grid. The zero position is 3.2 / 0.1 = 32
  // voxels in x and y and 0 in z; less half the grid, 32, the world origin ends up at (0, 0, -32).
  // The model matrix scales by 1 / 0.1 = 10 voxels per metre.
  sim().zero_position_in_units = {3.2f, 3.2f, 0};
  camera->position = {0, 0, 0};
  setup();
  EXPECT_NEAR(sim().cam_pos[0], 0.0f, 1e-5);
  EXPECT_NEAR(sim().cam_pos[1], 0.0f, 1e-5);
  EXPECT_NEAR(sim().cam_pos[2], -32.0f, 1e-5);
  EXPECT_EQ(sim().uniforms_raymarch.cam_pos, sim().cam_pos);
  const auto& M = sim().model_mat.m;
  EXPECT_FLOAT_EQ(M[0], 10.0f);
  EXPECT_NEAR(M[12], 0.0f, 1e-5);
  EXPECT_NEAR(M[13], 0.0f, 1e-5);
  EXPECT_NEAR(M[14], -32.0f, 1e-5);
  EXPECT_EQ(M[15], 1.0f);
}

TEST_F(Camera_Setup, OrthographicFrameSpansTwiceItsWidth) {
  camera->projection = Camera_Projection::Orthographic;
  camera->orthographic_width = 8;
  camera->display_resolution = {{100}, {100}};
  sim().viewport_aspect = 2;
  setup({200, 100});
  EXPECT_TRUE(sim().use_orthographic);
  EXPECT_TRUE(sim().uniforms_raymarch.use_orthographic);
  EXPECT_EQ(sim().uniforms_raymarch.orthographic_width, 8.0f);
  // k = 1, widened to the viewport twice as wide as the square frame.
  EXPECT_EQ(sim().uniforms_raymarch.cam_r, (std::array<float, 3>{2, 0, 0}));
  // The square frame letterboxed into 200 x 100 covers x from 50 to 150:
  // in device coordinates -0.5 to 0.5, reached at +-8 voxels.
  EXPECT_NEAR(ndc({8, 4, 0})[0], 0.5f, 1e-6);
  EXPECT_NEAR(ndc({-8, 4, 0})[0], -0.5f, 1e-6);
  // The frame fills the viewport's height, so 8 voxels up reach the window's edge, while 8 voxels
  // across reached just half way.
  EXPECT_NEAR(ndc({0, 4, 8})[1], 1.0f, 1e-6);
  // The depth row is fixed whatever the clip planes: 0.001 per voxel ahead.
  EXPECT_NEAR(ndc({0, 100, 0})[2], 0.1f, 1e-6);
}

TEST(Fit_Rect_To_Aspect, LetterboxesOrPillarboxes) {
  using R = std::array<int32_t, 4>;
  // 16:9 in a width of 100 is 56.25 high, cut to 56, and (100 - 56) / 2 = 22 is left above and
  // below. The second case does the same across, with the rectangle's own x added: 10 + 22 = 32.
  EXPECT_EQ(fit_rect_to_aspect({16, 9}, {0, 0, 100, 100}), (R{0, 22, 100, 56}));
  EXPECT_EQ(fit_rect_to_aspect({9, 16}, {10, 0, 100, 100}), (R{32, 0, 56, 100}));
  EXPECT_EQ(fit_rect_to_aspect({2, 1}, {0, 0, 200, 100}), (R{0, 0, 200, 100}));
  // An aspect of 0:0 gives the rectangle back unchanged, so there is no division by zero.
  EXPECT_EQ(fit_rect_to_aspect({0, 0}, {1, 2, 30, 40}), (R{1, 2, 30, 40}));
}

// ---------------------------------------------------------------- through the whole set-up

TEST_F(Render_Setup, TheSetUpRunsTheRealProcedures) {
  project.viewport_panel_size = {200, 100};
  // The camera's own update turns its exposed angles into its frame.
  project.default_camera->exposed.field_of_view = 90;
  scene->exposure = 2;
  // Unlike render(), this goes through the procedure table filled in SetUp, so it shows that the
  // real set-up functions are reached from the whole.
  run();
  EXPECT_EQ(sim().uniforms_postprocess.exposure, 2.0f);
  const Node_Camera* camera = project.default_camera;
  for (size_t a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(sim().cam_f[a], float(camera->forward[a])) << a;
  // The project camera's frame is the viewport: 90 degrees across, half the height up.
  const auto length = [](const std::array<float, 3>& v) { return std::hypot(v[0], v[1], v[2]); };
  // Lengths are compared because the camera's angles turn the vectors off the axes. tan 45 gives 1
  // across, and 100 / 200 of that gives 0.5 up.
  EXPECT_NEAR(length(sim().uniforms_raymarch.cam_r), 1.0f, 1e-6);
  EXPECT_NEAR(length(sim().uniforms_raymarch.cam_u), 0.5f, 1e-6);
}

TEST_F(Render_Setup, RampCurveAndSceneChangesChangeTheInputHash) {
  auto* v = volume_node();
  // The node's first curve gets a key here, so that the "curve key" change below has a keys[0] to
  // edit.
  add_key(v->curve_datas[0], 0.5, 1);
  auto* smoke = gradient_on(shading, "color_single_smoke", {0, 0, 0, 1}, {1, 1, 1, 1});
  // The time is fixed at 0.0 for all frames, so a new hash must come from a change to the nodes
  // and not from the clock.
  auto frame = [&] { return flamelux2::setup_and_hash_frame(project, *ctx, Draw_Mode::Raytracer, 0.0); };
  for (int i = 0; i < 3; ++i) frame();  // the first frame's hard reset passes
  const uint64_t settled = ctx->hashes[0];
  EXPECT_EQ(frame(), Draw_Mode::No_Render);  // nothing changed
  EXPECT_EQ(ctx->hashes[0], settled);

  struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"ramp",
       [&] {
         smoke->color_gradient.key_colors[1] = {1, 0, 0, 1};
       }},
      {"curve key", [&] { v->curve_datas[0].keys[0]->value = 0.5; }},
      {"scene parameter", [&] { scene->contrast += 1; }},
  };
  for (const Change& c : changes) {
    const uint64_t before = ctx->hashes[0];
    c.apply();
    EXPECT_EQ(frame(), Draw_Mode::Raytracer) << c.name;
    EXPECT_NE(ctx->hashes[0], before) << c.name;
    // Two more frames let the set-up settle on the changed input, so the next change is measured
    // from a steady hash.
    frame();
    frame();
  }
}

// ---------------------------------------------------------------- record layouts

TEST(Render_Records, DescriptionsEqualTheDebugInformation) {
  if (const std::string why = test_support::pahole_missing(); !why.empty()) GTEST_SKIP() << why;
  const graph::Type_Id records[] = {graph::type_of<Capture_Data>(), graph::type_of<Uniforms_Postprocess_Secondary>()};
  // Compilers can leave types that no code uses out of the debug information, so an object of each
  // keeps both records there for pahole to read.
  Capture_Data c;
  Uniforms_Postprocess_Secondary u;
  (void)c;
  (void)u;
  std::vector<std::string> names;
  for (graph::Type_Id t : records) names.emplace_back(t->name);
  auto layouts = test_support::pahole_layouts(names, "");
  for (graph::Type_Id t : records) {
    const std::string name(t->name);
    // This must come before layouts[name], because the map's subscript would insert an empty
    // layout for a name that pahole did not report.
    ASSERT_TRUE(layouts.count(name)) << name;
    EXPECT_EQ(layouts[name], graph::dump_record_layout(t)) << name;
  }
  // The secondary post-process block keeps the order of its table.
  const graph::Type_Id s = graph::type_of<Uniforms_Postprocess_Secondary>();
  ASSERT_EQ(s->fields.size(), 42u);
  EXPECT_EQ(s->fields.front().name, "tonemap_dithering");
  EXPECT_EQ(s->fields[1].name, "rendering_style");
  EXPECT_EQ(s->fields.back().name, "edge_detect_base");
}

}  // namespace
