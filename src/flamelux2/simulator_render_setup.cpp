/*
 * Turns the scene's nodes and the project's settings into what the render passes read: uniform
 * records in `ctx.sim_ctx`, rows of the gradient and curve textures, and the camera's matrices.
 * `render_setup` drives the first part, baking the colour ramps, advancing the frame counters,
 * filling the uniforms group by group and refreshing the curves. The rows meant for a texture are
 * also folded into `ctx.hashes[0]`, so a changed ramp or curve makes the frame count as new.
 * `setup_camera` is a separate entry that relies on the voxel size, grid dimensions and aspect
 * ratios already standing in the simulation context.
 */
#include "flamelux2/simulator_render_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "color_gradient/color_gradient.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "qts/hash.h"
#include "qts/runtime.h"
#include "qts/std_allocator.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux2 {

using namespace flamelux_simulator;
using namespace nodes;
using graph::Node;
using graph::type_of;

namespace {

// The layers of `Gradient_Array_Texture` the ramps go to.
constexpr int32_t SMOKE_RAMP_LAYER = 0;
constexpr int32_t FIRE_RAMP_LAYER = 1;
// The running sums of the smoke and fire ramps stand 32 layers above the ramps themselves.
constexpr int32_t SMOKE_RAMP_SUM_LAYER = 32;
constexpr int32_t FIRE_RAMP_SUM_LAYER = 33;
// The scene's ramp has no running sum beside it.
constexpr int32_t SCENE_RAMP_LAYER = 34;
// `Curve_Array_Texture` grows by this many layers at a time.
constexpr uint32_t CURVE_LAYER_STEP = 64;

// An exact match of the node's registered type, which is what entitles callers to the
// `static_cast` that follows. A null node, or one without type info, matches nothing.
template <typename T>
bool is_kind(const Node* n) {
  return n != nullptr && n->info != nullptr && n->info->type == type_of<T>();
}

float f32(double v) { return float(v); }
// A percentage as a fraction.
float pc(double v) { return float(v * 0.01); }
// Nearest integer, halves away from zero.
int32_t nearest(double v) { return int32_t(std::llround(v)); }
int32_t nearest(graph::Integer v) { return nearest(v.value); }
template <typename E>
int32_t enum_value(E e) {
  return int32_t(e);
}
std::array<float, 3> f32x3(const graph::Color_Rgb& c) { return {f32(c.r), f32(c.g), f32(c.b)}; }
std::array<float, 4> f32x4(const graph::Color_Rgba_Gradient& c) { return {f32(c.r), f32(c.g), f32(c.b), f32(c.a)}; }
// Red, green and blue to the power 2.2 in 32 bits; alpha as it is.
template <typename C>
std::array<float, 4> gamma4(const C& c) {
  return {std::pow(f32(c.r), 2.2f), std::pow(f32(c.g), 2.2f), std::pow(f32(c.b), 2.2f), f32(c.a)};
}

// A divisor of (almost) no size would give infinite or NaN uniforms, and a
// NaN pixel spreads through every filter after it: it counts as 1e-6.
double at_least_tiny(double width) { return std::fabs(width) >= 1e-6 ? width : 1e-6; }

// Offset and scale that map the range onto 0..1.
void remap_uniforms(const graph::Min_Max_Float& r, float& offset, float& scale) {
  // The shader-side form is value * scale + offset. For a range of 20 to 70 the width is 50, the
  // scale 0.02 and the offset -0.4, so 20 gives 0, 45 gives 0.5 and 70 gives 1. With min equal to
  // max the width becomes 1e-6 and the mapping a near step.
  const double width = at_least_tiny(r.max - r.min);
  offset = f32(-r.min / width);
  scale = f32(1.0 / width);
}

// The label text is the lookup key, so it has to match the node's description exactly; the first
// pin that does wins. `n` itself must not be null.
graph::Input_Pin* find_input_pin(Node* n, std::string_view label) {
  for (graph::Input_Pin* p : n->inputs)
    if (p->info != nullptr && p->info->label == label) return p;
  return nullptr;
}

// The gradient node behind the input labelled `label`: the node at the far
// end of the pin's first link, when it is a colour gradient.
graph::Node_Color_Gradient* linked_gradient(Node* n, std::string_view label) {
  graph::Input_Pin* pin = find_input_pin(n, label);
  if (pin == nullptr || pin->inputs.empty()) return nullptr;
  Node* other = pin->inputs[0]->parent;
  if (!is_kind<graph::Node_Color_Gradient>(other)) return nullptr;
  return static_cast<graph::Node_Color_Gradient*>(other);
}

using Ramp = std::array<std::array<float, 4>, 256>;

// What each gradient node's table was last sampled from, on the main thread
// (the set-up's): its id, colour space and keys, compared bit for bit. An
// entry not read between two sweeps belongs to a node that is gone or no
// longer linked, and goes.
class Sampled_Gradients {
 public:
  // Marks the entry as read even when the answer is false, since the node is evidently still in
  // use. Clearing `g.ready` elsewhere forces a new sampling whatever the keys say. Comparing bits
  // lets a NaN key equal itself, where a comparison by value would resample it every time.
  bool current(const graph::Node_Color_Gradient& g) {
    auto it = entries_.find(&g);
    if (it == entries_.end()) return false;
    it->second.read = true;
    const Entry& e = it->second;
    const color_gradient::Color_Gradient& c = g.color_gradient;
    return g.ready && e.id == g.id && e.space == c.color_space && same_bits(e.positions, c.key_positions) &&
           same_bits(e.colors, c.key_colors);
  }
  // The keys are copied, not referenced: an edit made in place in the node is found by comparing
  // with the copy.
  void sampled(const graph::Node_Color_Gradient& g) {
    Entry& e = entries_[&g];
    e.id = g.id;
    e.space = g.color_gradient.color_space;
    e.positions = g.color_gradient.key_positions;
    e.colors = g.color_gradient.key_colors;
    e.read = true;
  }
  // A new entry outlives the next sweep because `sampled` marks it read. After that it has to be
  // asked for through `current` between two sweeps, or the second one drops it.
  void sweep() {
    std::erase_if(entries_, [](const auto& e) { return !e.second.read; });
    for (auto& e : entries_) e.second.read = false;
  }

 private:
  // The id tells apart two nodes that had the same address one after the other, as happens when a
  // new node takes the memory of a deleted one.
  struct Entry {
    uint64_t id = 0;
    color_gradient::Color_Space space{};
    std::vector<double> positions;
    std::vector<color_gradient::Color> colors;
    bool read = false;
  };
  // The empty case is settled before `memcmp`, which must not be handed the null pointer an empty
  // vector may return from `data()`.
  template <typename T>
  static bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
  }
  // The node's address serves as a key and is not followed, so an entry may outlast its node until
  // a sweep removes it.
  std::unordered_map<const graph::Node*, Entry> entries_;
};

// One table for the whole process, made at first use. Its entries are changed without a lock, so
// calls have to stay on one thread.
Sampled_Gradients& sampled_gradients() {
  static Sampled_Gradients tables;
  return tables;
}

// The node's table, linearised: red, green and blue to the power 2.2.
void linear_texels(const graph::Node_Color_Gradient& g, Ramp& texels) {
  // Reads `g.colors`, so the node's table has to be sampled first. The power is taken in 64 bits
  // and narrowed afterwards, whereas `gamma4` works in 32 bits throughout.
  for (size_t i = 0; i < 256; ++i) {
    const std::array<double, 4>& c = g.colors[i];
    texels[i] = {f32(std::pow(c[0], 2.2)), f32(std::pow(c[1], 2.2)), f32(std::pow(c[2], 2.2)), f32(c[3])};
  }
}

// Entry i holds the total of texels 0 to i inclusive, not normalised. The mean over entries 11 to
// 20 is therefore (sums[20] - sums[10]) / 10, without visiting the texels between; a channel that
// is 1 throughout ends at 256.
void running_sum(const Ramp& texels, Ramp& sums) {
  std::array<float, 4> s{};
  for (size_t i = 0; i < 256; ++i) {
    for (size_t k = 0; k < 4; ++k) s[k] += texels[i][k];
    sums[i] = s;
  }
}

// Uploads one row of an array texture and folds its bytes into the frame's
// hash. A chain that was never made has nowhere to put the row.
void upload_row(Context& ctx, Texture_Name name, int32_t layer, const void* data, size_t bytes) {
  // `bytes` is for the hash; the upload takes 256 by 1 texels from `data`, which must therefore
  // hold a full row in the texture's format. A layer outside the texture is not uploaded, but its
  // row still enters the hash, so the hash depends on the data and not on the state of the
  // texture.
  const Texture_Swap_Chain& chain = ctx.texture(name);
  if (chain.current_handle != 0 && layer >= 0 && uint32_t(layer) < chain.h())
    texture_chain_upload(ctx, chain, layer, 256, 1, 0, data);
  ctx.hashes[0] = qts::fnv64(data, bytes, ctx.hashes[0]);
}

// FNV-1a over the fields of the keys (the padding of a key is not data).
uint64_t keys_hash(std::span<curve::Key* const> keys) {
  // `setup_curves` resamples when this value changes. A key field that shapes the curve but is not
  // added here could be edited without the sampled values following.
  uint64_t h = qts::FNV64_BASIS;
  auto add = [&h](const auto& v) { h = qts::fnv64a(&v, sizeof v, h); };
  for (const curve::Key* k : keys) {
    for (const curve::Tangent& t : k->tangents) {
      add(t.mode);
      add(t.delta_time);
      add(t.delta_value);
    }
    add(k->handle_type);
    add(k->value);
    add(k->position);
  }
  return h;
}

// Fills the 256 samples over 0..1 from keys that must already be sorted by position, since the
// first and last are taken as the curve's ends. Outside the keys the nearest end value holds, and
// a single key gives a constant.
void resample_curve(graph::Curve_Data& c) {
  const std::span<curve::Key* const> keys = c.keys;
  if (keys.empty()) {
    c.values.fill(0.0f);  // nothing to sample
    return;
  }
  if (keys.size() == 1) {
    c.values.fill(f32(keys[0]->value));
    return;
  }
  const double first = keys.front()->position, last = keys.back()->position;
  for (size_t i = 0; i < 256; ++i) {
    const double t = double(i) / 255.0;
    double v;
    if (t <= first) {
      v = keys.front()->value;
    } else if (t >= last) {
      v = keys.back()->value;
    } else {
      // The search stays inside the list because t is below the last position here, and it stops
      // with keys[j - 1] < t <= keys[j], so the divisor is positive even if other keys coincide.
      // With keys at 0, 0.5 and 1, sample 64 has t = 0.251, stops at j = 1 and lies 0.502 of the
      // way along the segment.
      size_t j = 1;
      while (keys[j]->position < t) ++j;
      const double p0 = keys[j - 1]->position, p1 = keys[j]->position;
      v = curve::get_interpolated_key_value(keys, j - 1, (t - p0) / (p1 - p0));
    }
    c.values[i] = f32(v);
  }
}

// The Raytracer mode draws with the viewport's quality and the other modes with the project's
// export quality. The viewport's anti-aliasing and SOIT choices are stored in either case.
void setup_render_quality(Simulation_Context& sim, const Project& project, Draw_Mode mode) {
  const Render_Quality_Settings& viewport = project.preferences.viewport_render_quality;
  // Values other than the two known ones (a hand-edited file) keep the field.
  auto take_aa = [](config::SDF_Aa_Mode from, flamelux_simulator::SDF_Aa_Mode& to) {
    if (from == config::SDF_Aa_Mode::None || from == config::SDF_Aa_Mode::FXAA)
      to = flamelux_simulator::SDF_Aa_Mode(from);
  };
  auto take_soit = [](config::SOIT_Quality from, flamelux_simulator::SOIT_Quality& to) {
    if (from == config::SOIT_Quality::Low || from == config::SOIT_Quality::High)
      to = flamelux_simulator::SOIT_Quality(from);
  };
  take_aa(viewport.SDF_aa, sim.viewport_SDF_aa);
  take_soit(viewport.SOIT_quality, sim.viewport_SOIT_quality);
  const Render_Quality_Settings& q = mode == Draw_Mode::Raytracer ? viewport : project.settings.export_quality;
  Uniforms_Raymarch& r = sim.uniforms_raymarch;
  r.raymarch_tricubic = q.raymarch_tricubic;
  r.raymarch_tricubic_smoke = q.raymarch_tricubic_smoke;
  r.raymarch_tricubic_shadows = q.raymarch_tricubic_shadows;
  r.raymarch_tricubic_ambient = q.raymarch_tricubic_ambient;
  r.raymarch_HQgradients = q.raymarch_HQgradients;
  r.raymarch_dithering = q.raymarch_dithering;
  r.raymarch_tricubic_intensity = f32(q.raymarch_tricubic_intensity);
  r.raymarch_step_len = f32(q.raymarch_step_len);
  r.raymarch_dithering_intensity = f32(q.raymarch_dithering_intensity);
  // These export fields take the quality chosen for the current mode, so in Raytracer mode they
  // hold the viewport's values too.
  take_aa(q.SDF_aa, sim.export_SDF_aa);
  take_soit(q.SOIT_quality, sim.export_SOIT_quality);
  r.checkerboard_rendering = sim.vp_checkerboard_rendering;
  sim.uniforms_postprocess.checkerboard_rendering = sim.vp_checkerboard_rendering;
  r.raymarch_accelerator = sim.raymarch_accelerator;
  r.raymarch_accelerator_mip = sim.raymarch_accelerator_mip;
}

// Copies the scene node's grading and stylising parameters into the two post-process records.
// Parameters passed through `pc` are percentages in the node and fractions in the uniforms, so 35
// arrives as 0.35; the others keep their unit.
void setup_postprocess(Simulation_Context& sim, const Node_Scene& s) {
  Uniforms_Postprocess& p = sim.uniforms_postprocess;
  p.hdr_tonemapping_mode = enum_value(s.hdr_tonemapping_mode);
  p.exposure = f32(s.exposure);
  p.real_gamma = f32(s.real_gamma);
  p.color_vibrance = f32(s.color_vibrance);
  p.bloom_intensity = f32(s.bloom_intensity);
  p.bloom_radius = f32(s.bloom_radius);
  p.brightness = f32(s.brightness);
  p.contrast = f32(s.contrast);
  p.saturation = f32(s.saturation);
  p.checkerboard_rendering = sim.vp_checkerboard_rendering;

  Uniforms_Postprocess_Secondary& q = sim.uniforms_postprocess_secondary;
  q.tonemap_dithering = pc(s.tonemap_dithering);
  q.rendering_style = enum_value(s.rendering_style);
  q.quantization_RGB = nearest(s.quantization_RGB);
  q.pixel_size = nearest(s.pixel_size);
  q.dither_type = enum_value(s.dither_type);
  q.quantization_dithering = f32(s.quantization_dithering);
  q.quantization_Hue = nearest(s.quantization_Hue);
  q.quantization_Value = nearest(s.quantization_Value);
  q.quantization_Saturation = nearest(s.quantization_Saturation);
  q.kuwahara_intensity = pc(s.kuwahara_intensity);
  q.chromatic_abb_distort = pc(s.chromatic_abb_distort);
  // Every value below that a shader turns into a loop count or a kernel
  // size stops at its bound (parameter_tables.h) where it is handed over.
  auto extent = [&s](const char* parameter, double v, double most) {
    return nodes::shader_loop_extent(s, parameter, v, most);
  };
  q.chromatic_abb_iterations = nodes::shader_loop_count(s, "chromatic_abb_iterations", s.chromatic_abb_iterations.value,
                                                        nodes::CHROMATIC_ABERRATION_ITERATIONS_MOST, true);
  q.post_proc_extra_AKF_radius =
      f32(extent("post_proc_extra_AKF_radius", s.post_proc_extra_AKF_radius, KUWAHARA_RADIUS_MOST));
  // The node calls this parameter `aniso`, the uniform spells it out; a search for one name will
  // not find the other.
  q.post_proc_extra_AKF_anisotropy = pc(s.post_proc_extra_AKF_aniso);
  // The bound is applied before the division by 100, so `KUWAHARA_SHARPNESS_MOST` is in the node's
  // percent, not in the uniform's fraction.
  q.post_proc_extra_AKF_sharpness =
      pc(extent("post_proc_extra_AKF_sharpness", s.post_proc_extra_AKF_sharpness, KUWAHARA_SHARPNESS_MOST));
  q.post_proc_extra_FDOG_sigma_m =
      f32(extent("post_proc_extra_FDOG_sigma_m", s.post_proc_extra_FDOG_sigma_m, FDOG_STROKES_LENGTH_MOST));
  q.post_proc_extra_FDOG_phi = f32(s.post_proc_extra_FDOG_phi);
  q.post_proc_extra_FXDOG_sigma_m =
      f32(extent("post_proc_extra_FXDOG_sigma_m", s.post_proc_extra_FXDOG_sigma_m, FXDOG_STROKES_LENGTH_MOST));
  q.post_proc_extra_FXDOG_contrast = f32(s.post_proc_extra_FXDOG_contrast);
  q.post_proc_extra_FXDOG_luminosity = f32(s.post_proc_extra_FXDOG_luminosity);
  q.post_proc_extra_GAU_sigma =
      f32(extent("post_proc_extra_GAU_sigma", s.post_proc_extra_GAU_sigma, FLOW_SMOOTHNESS_MOST));
  q.post_proc_extra_LIC_sigma =
      f32(extent("post_proc_extra_LIC_sigma", s.post_proc_extra_LIC_sigma, LIC_STROKES_LENGTH_MOST));
  q.post_proc_extra_P_FDOG_sigma_e =
      f32(extent("post_proc_extra_P_FDOG_sigma_e", s.post_proc_extra_P_FDOG_sigma_e, FDOG_SIGMA_E_MOST));
  q.post_proc_extra_P_FDOG_sigma_r =
      f32(extent("post_proc_extra_P_FDOG_sigma_r", s.post_proc_extra_P_FDOG_sigma_r, FDOG_STROKES_THICKNESS_MOST));
  q.post_proc_extra_P_FDOG_tau = f32(s.post_proc_extra_P_FDOG_tau);
  q.post_proc_extra_P_FXDOG_sigma =
      f32(extent("post_proc_extra_P_FXDOG_sigma", s.post_proc_extra_P_FXDOG_sigma, FXDOG_STROKES_WIDTH_MOST));
  q.post_proc_extra_P_FXDOG_k = f32(extent("post_proc_extra_P_FXDOG_k", s.post_proc_extra_P_FXDOG_k, FXDOG_K_MOST));
  q.post_proc_extra_P_FXDOG_p = f32(s.post_proc_extra_P_FXDOG_p);
  q.remap_ramp = f32(s.remap_ramp);
  q.remap_style = enum_value(s.remap_style);
  q.remap_weight_channels = s.remap_weight_channels;
  q.remap_dither_intensity = f32(s.remap_dither_intensity);
  q.remap_dither_type = enum_value(s.remap_dither_type);
  q.remap_dither_size = nearest(s.remap_dither_size);
  q.vignette_width = nearest(s.vignette_width);
  q.vignette_offset = nearest(s.vignette_offset);
  q.vignette_roundness = pc(s.vignette_roundness);
  q.vignette_intensity = pc(s.vignette_intensity);
  q.edge_detect_color = f32x3(s.edge_detect_color);
  q.edge_detect_ramp = f32(1.0 / s.edge_detect_ramp);
  q.edge_detect_style = enum_value(s.edge_detect_style);
  q.edge_detect_base = pc(s.edge_detect_base);
}

void setup_raymarch(Simulation_Context& sim, const Project& project, Draw_Mode mode, const Node_Scene& scene,
                    const Node_Simulation& simulation, const Node_Shading& S, double g) {
  // Scattering and ambient occlusion come from one of two complete parameter sets, and everything
  // else comes straight from the shading node. A parameter read through `P` must be kept in both
  // sets, or it changes with `adv_mode`.
  const Node_Shading_adv_parameters& P = S.adv_mode ? S.adv_parameters : S.remap_parameters;
  const bool show_simulation = project.settings.show_simulation;
  Uniforms_Raymarch& r = sim.uniforms_raymarch;
  r.color_thin_smoke = gamma4(S.color_thin_smoke);
  // With a single smoke colour the dense slot carries that colour, so a reader of
  // `color_dense_smoke` must not assume it is the node's dense colour.
  r.color_dense_smoke = S.smoke_coloring_source == Smoke_Coloring_Type::Single_Color ? gamma4(S.color_single_smoke)
                                                                                     : gamma4(S.color_dense_smoke);
  r.color_fuel = f32x3(S.color_fuel);
  r.fuel_density_min = pc(S.fuel_density_min);
  r.fuel_density_scale = pc(S.fuel_density_scale);
  r.smoke_density_min = pc(S.smoke_density_min);
  r.smoke_density_clamp = pc(S.smoke_density_clamp);
  r.smoke_density_scale = pc(S.smoke_density_scale);
  r.flames_density_min = pc(S.flames_density_min);
  r.flames_density_scale = pc(S.flames_density_scale);
  // An exponential response to the percentage: 0 gives exactly 0, 50 gives about 2.16 and 100
  // gives 9. The subtraction is what makes zero percent mean no scattering.
  r.scattering_intensity = std::pow(10.0f, pc(P.scattering_intensity)) - 1.0f;
  r.scattering_intensity_shapes = std::pow(10.0f, pc(P.scattering_intensity_shapes)) - 1.0f;
  // A ground above the domain's floor takes light from the volume: the
  // higher it sits, the less it scatters.
  const float ground_factor = std::exp(std::min(-0.1f * f32(g), 0.0f));
  // The ground's factor scales the exponent, not the result. At a height of 10 it is e^-1 = 0.368,
  // so 100 percent gives 10^0.368 - 1 = 1.33 instead of 9. For a height of 0 or less the factor
  // stays 1.
  r.scattering_intensity_ground = std::pow(10.0f, pc(P.scattering_intensity_ground) * ground_factor) - 1.0f;
  r.rendering_style = enum_value(scene.rendering_style);
  r.simulation_mode = enum_value(simulation.simulation_mode);
  r.render_layer = Render_Layer::Render_Combined;
  r.smoke_coloring_source = enum_value(S.smoke_coloring_source);
  remap_uniforms(S.smoke_remap_range, r.smoke_remap_offset, r.smoke_remap_scale);
  r.smoke_remap_ramp = f32(S.smoke_remap_ramp);
  remap_uniforms(S.smoke_remap_range_temp, r.smoke_remap_offset_temp, r.smoke_remap_scale_temp);
  r.smoke_remap_by_temp = S.smoke_remap_by_temp;
  r.smoke_R_ramp = f32(S.smoke_R_ramp);
  r.smoke_G_ramp = f32(S.smoke_G_ramp);
  r.smoke_B_ramp = f32(S.smoke_B_ramp);
  r.translucency_limit = f32(scene.translucency_limit);
  r.translucency_sharpen = pc(scene.translucency_sharpen);
  // Hiding the simulation zeroes the smoke, fuel and flame levels here, whatever the node's own
  // switches say.
  r.element_smoke_level = S.element_smoke_level && show_simulation ? 1.0f : 0.0f;
  r.element_fuel_level = S.element_fuel_level && show_simulation ? 1.0f : 0.0f;
  r.element_flames_level = S.element_flames_level && show_simulation ? 1.0f : 0.0f;
  r.flames_alpha = pc(S.flames_alpha);
  remap_uniforms(S.flames_remap_range, r.flames_remap_offset, r.flames_remap_scale);
  r.flames_remap_ramp = f32(S.flames_remap_ramp);
  r.flames_remap_clamp = S.flames_remap_clamp;
  r.flames_coloring_source = enum_value(S.flames_coloring_source);
  r.flames_Ramp_color = f32x4(S.flames_Ramp_color);
  r.flames_masking_by_flames = pc(S.flames_masking_by_flames);
  r.flames_masking_by_density = pc(S.flames_masking_by_density);
  r.flames_R_ramp = f32(S.flames_R_ramp);
  r.flames_G_ramp = f32(S.flames_G_ramp);
  r.flames_B_ramp = f32(S.flames_B_ramp);
  // The band is centred on the level and runs over the width: level 50 with width 20 gives a start
  // of 40 and a scale of 0.05, so the ramp goes from 40 to 60. A width near zero turns it into a
  // step.
  if (S.flames_translucency_active) {
    const double width = at_least_tiny(S.flames_translucency_width);
    r.translucency_min = f32(S.flames_translucency_level - 0.5 * width);
    r.translucency_scale = f32(1.0 / width);
  } else {
    // With translucency off the ramp does not start before 10000, and its scale stays finite.
    r.translucency_min = 10000.0f;
    r.translucency_scale = 1.0f;
  }
  r.blackbody_scale = pc(S.blackbody_scale);
  r.masking_ramp = f32(S.masking_ramp);
  r.masking_intensity = pc(S.masking_intensity);
  r.masking_reference = f32(S.masking_reference);
  r.masking_width = f32(S.masking_width);
  r.masking_active = S.masking_active;
  const std::array<float, 3> e = f32x3(P.ao_extinction);
  // Two percentages multiplied, hence the factor 0.0001: 80 and 50 give 0.4. The extinction colour
  // then works inverted per channel, so a channel of 0.25 leaves 0.75 * 0.4 = 0.3 and a channel of
  // 1 leaves no occlusion.
  const float em = f32(P.ao_intensity * P.ao_intensity_em * 0.0001);
  const float dl = f32(P.ao_intensity * P.ao_intensity_dl * 0.0001);
  for (size_t i = 0; i < 3; ++i) {
    r.ao_intensity_em[i] = (1.0f - e[i]) * em;
    r.ao_intensity_dl[i] = (1.0f - e[i]) * dl;
  }
  r.ao_max_attenuation_em = pc(P.ao_max_attenuation_em);
  r.ao_max_attenuation_dl = pc(P.ao_max_attenuation_dl);
  r.ao_radius = f32(P.ao_radius);
  r.ao_active = P.ao_active;
  r.raymarch_sharpening = S.raymarch_sharpening;
  // Narrowed first and scaled in 32 bits, unlike `pc`; the last bit of the result may differ
  // between the two, which is enough to change the hash.
  r.raymarch_sharpening_intensityS = f32(S.raymarch_sharpening_intensityS) * 0.01f;
  r.raymarch_sharpening_intensityF = f32(S.raymarch_sharpening_intensityF) * 0.01f;
  r.raymarch_sharpening_intensityT = f32(S.raymarch_sharpening_intensityT) * 0.01f;
  r.use_precomputed_light_dir = false;
  // The bounding box belongs to the viewport and stays out of the other draw modes, while the
  // shapes below follow the project's switch in any mode.
  r.show_bbox = project.settings.show_bbox && mode == Draw_Mode::Raytracer;
  r.show_shapes = project.settings.show_shapes;

  // Flames feed the scattering if either their own switch or the visible flames ask for it, but
  // not while the simulation is hidden or `vol_connect` is off. The zero in the other case
  // matters, because the context lives on from frame to frame and would keep the old strength.
  sim.flames_contribution_to_scattering =
      (S.flames_scattering_contribution || S.element_flames_level) && show_simulation && sim.vol_connect
          ? pc(S.flames_scattering_contribution_intensity)
          : 0.0f;
  sim.direct_contribution_to_scattering = pc(S.direct_scattering_contribution);
  sim.particles_contribution_to_scattering = pc(S.particles_scattering_contribution);
  // Like the bounding box, unlit drawing is a viewport preference and does not reach the other
  // modes.
  sim.unlit_mode = project.preferences.unlit && mode == Draw_Mode::Raytracer;
}

// The reciprocal of the setting's factor. A value outside the enumerators, which a cast can
// produce, falls through to 1 and so means no upscaling.
float upscaling_factor(Upscaler_Setting u) {
  switch (u) {
    case Upscaler_Setting::None:
      return 1.0f;
    case Upscaler_Setting::X2:
      return 0.5f;
    case Upscaler_Setting::X3:
      return 1.0f / 3.0f;
    case Upscaler_Setting::X4:
      return 0.25f;
  }
  return 1.0f;
}

}  // namespace

// ---------------------------------------------------------------- colour ramps and curves

void sample_gradient_table(graph::Node_Color_Gradient& g) {
  // Refreshes the node's 256 colours if its keys, colour space or id changed since the last
  // sampling; otherwise it returns at once with the table as it stands.
  Sampled_Gradients& tables = sampled_gradients();
  if (tables.current(g)) return;
  const color_gradient::Color_Gradient& c = g.color_gradient;
  // The shorter of the two key lists sets the length, so an index from `order` is valid in both
  // positions and colours. Sorting once here saves doing it for each of the 256 lookups.
  std::vector<uint32_t> order(std::min(c.key_positions.size(), c.key_colors.size()));
  color_gradient::sort_key_order(c, order.data());
  // The position is summed up step by step, so rounding may leave the last sample a hair off 1.0
  // instead of exactly on it.
  double t = 0;
  for (size_t i = 0; i < 256; ++i, t += 1.0 / 255.0) g.colors[i] = color_gradient::get_color_in_order(c, order, t);
  g.ready = true;
  tables.sampled(g);
}

// Bakes the linked gradients into rows of the gradient texture. `scene` and `shading` are
// dereferenced without a check and must not be null. The sweep comes before the first lookup, so
// the marks set below last until the next call.
void setup_color_ramps(Context& ctx, Node_Scene* scene, Node_Shading* shading) {
  // Once a frame: the tables of gradients no longer read since the last
  // frame are forgotten.
  sampled_gradients().sweep();
  // One pair of buffers serves all the ramps in turn; each bake overwrites all 256 entries, so
  // nothing of the ramp before shows through.
  Ramp texels{}, sums{};
  auto bake_gradient = [](graph::Node_Color_Gradient& g, Ramp& out) {
    sample_gradient_table(g);
    linear_texels(g, out);
  };
  // Without a linked gradient nothing is uploaded and no flag is touched: the scene layer keeps
  // the row it had.
  if (graph::Node_Color_Gradient* g = linked_gradient(scene, "Color ramp")) {
    bake_gradient(*g, texels);
    upload_row(ctx, Texture_Name::Gradient_Array_Texture, SCENE_RAMP_LAYER, texels.data(), sizeof texels);
  }
  Uniforms_Gradients_Flag_Set& flags = ctx.sim_ctx.uniforms_gradients.gradient_flags;
  graph::Node_Color_Gradient* fire = linked_gradient(shading, "Fire color");
  graph::Node_Color_Gradient* smoke = linked_gradient(shading, "Smoke color");
  auto ramp = [&](graph::Node_Color_Gradient* g, Uniforms_Gradients_Flags flag, int32_t layer, int32_t sum_layer) {
    // An unlinked ramp also leaves its old row in the texture, so the cleared flag is what says
    // that the layer is not to be used.
    if (g == nullptr) {
      flags.remove(flag);
      return;
    }
    bake_gradient(*g, texels);
    running_sum(texels, sums);
    flags.add(flag);
    upload_row(ctx, Texture_Name::Gradient_Array_Texture, layer, texels.data(), sizeof texels);
    upload_row(ctx, Texture_Name::Gradient_Array_Texture, sum_layer, sums.data(), sizeof sums);
  };
  ramp(smoke, Uniforms_Gradients_Flags::SMOKE, SMOKE_RAMP_LAYER, SMOKE_RAMP_SUM_LAYER);
  ramp(fire, Uniforms_Gradients_Flags::FIRE, FIRE_RAMP_LAYER, FIRE_RAMP_SUM_LAYER);
}

// Numbers the curves of all the nodes, brings their samples up to date and uploads them, then does
// the same job for the particle shapes' curves over life, which stay in the node's own arrays
// instead of the texture.
void setup_curves(Context& ctx, std::span<Node* const> nodes) {
  size_t count = 0;
  for (const Node* n : nodes) count += n->curve_datas.size();
  // Every curve needs its own layer; the texture grows (and is refilled
  // whole below, as every frame) when the scene has more curves than layers.
  const Texture_Swap_Chain& chain = ctx.texture(Texture_Name::Curve_Array_Texture);
  // Rounded up to whole steps of 64: 65 curves ask for (65 + 63) / 64 = 2 steps, that is 128
  // layers. The texture is not shrunk here when curves go away, which spares a resize whenever the
  // count moves around a step.
  if (chain.current_handle != 0 && count > chain.h()) {
    const uint32_t layers = uint32_t((count + CURVE_LAYER_STEP - 1) / CURVE_LAYER_STEP * CURVE_LAYER_STEP);
    texture_change_size(ctx, Texture_Name::Curve_Array_Texture, chain.w(), layers, 0);
  }
  int64_t k = 0;
  for (Node* n : nodes) {
    for (graph::Curve_Data& c : n->curve_datas) {
      // The id is also the curve's layer, counted through all the nodes in list order. Adding or
      // removing a curve shifts the ids after it, so an id must not be kept across a change of the
      // scene.
      c.unique_id = k++;
      const uint64_t h = keys_hash(c.keys);
      if (h != c.values_hash) {
        c.values_hash = h;
        resample_curve(c);
      }
      // Uploaded even when the samples were not recomputed: the curve may have moved to another
      // layer since the last frame, and its values have to enter this frame's hash.
      upload_row(ctx, Texture_Name::Curve_Array_Texture, int32_t(c.unique_id), c.values.data(), sizeof c.values);
    }
  }
  for (Node* n : nodes) {
    if (!is_kind<Node_Shape_Particles>(n)) continue;
    auto* p = static_cast<Node_Shape_Particles*>(n);
    calculate_curve_values(p->size_scale_life_key_positions, &p->size_scale_life_key_values,
                           p->size_scale_life_interpolation, p->size_scale_life_values);
    calculate_curve_values(p->advection_scale_life_key_positions, &p->advection_scale_life_key_values,
                           p->advection_scale_life_interpolation, p->advection_scale_life_values);
    calculate_curve_values(p->tightness_scale_life_key_positions, &p->tightness_scale_life_key_values,
                           p->tightness_scale_life_interpolation, p->tightness_scale_life_values);
    calculate_curve_values(p->drag_scale_life_key_positions, &p->drag_scale_life_key_values,
                           p->drag_scale_life_interpolation, p->drag_scale_life_values);
    calculate_curve_values(p->chaos_scale_life_key_positions, &p->chaos_scale_life_key_values,
                           p->chaos_scale_life_interpolation, p->chaos_scale_life_values);
  }
}

// Samples a curve given as separate position and value lists into 256 entries over 0..1. The keys
// may come in any order. Entries before the first key take its value, those after the last key
// take that one's, and the segments between are interpolated.
void calculate_curve_values(std::vector<double>& key_positions, std::vector<double>* key_values,
                            graph::Curve_Interpolation interpolation, std::array<float, 256>& values) {
  if (key_positions.empty()) {
    // The default ramp is written back into the caller's lists, so a node whose curve was empty
    // owns two real keys afterwards.
    key_positions.insert(key_positions.end(), {0.0, 1.0});
    if (key_values != nullptr) key_values->insert(key_values->end(), {0.0, 1.0});
  }
  struct Key {
    double p, v;
  };
  const size_t n = key_positions.size();
  // Position and value are paired in a temporary copy, so sorting does not disturb the order of
  // the caller's lists. A key without a value of its own, or a missing value list, counts as 0.
  std::vector<Key, Std_Allocator<Key>> keys{Std_Allocator<Key>(context().temp_allocator())};
  keys.reserve(n);
  for (size_t i = 0; i < n; ++i)
    keys.push_back({key_positions[i], key_values != nullptr && i < key_values->size() ? (*key_values)[i] : 0.0});
  // Stable, because keys at one position form a step whose direction is their order in the list:
  // the first one ends the stretch before it and the last one starts the stretch after it.
  if (n > 1) std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.p < b.p; });

  // Index ranges are clamped to the table: positions lie in 0..1, but a
  // file may say otherwise.
  auto index = [](double x) { return int64_t(std::clamp(x, -1.0, 256.0)); };
  // With keys at 0.25 and 0.75, `first` is floor(63.75) = 63 and `last` is ceil(191.25) = 192:
  // entries 0 to 63 take the front value, 192 to 255 the back value, and the segment fills 64 to
  // 191. The clamp allows one step beyond either end, so that a curve starting before the table,
  // or ending after it, skips that constant run.
  const int64_t first = index(std::floor(keys.front().p * 255.0));
  const int64_t last = index(std::ceil(keys.back().p * 255.0));
  for (int64_t i = 0; i <= std::min<int64_t>(first, 255); ++i) values[size_t(i)] = f32(keys.front().v);
  for (size_t s = 0; s + 1 < n; ++s) {
    const double p0 = keys[s].p, p1 = keys[s + 1].p;
    // Keys at one position make a step; the segment after them starts it.
    if (!(p1 > p0)) continue;
    const double y1 = keys[s].v, y2 = keys[s + 1].v;
    // The cubic needs a neighbour on either side of the segment. At the ends of the curve the end
    // key stands in for the missing one.
    const double y0 = s == 0 ? y1 : keys[s - 1].v;
    const double y3 = s + 2 < n ? keys[s + 2].v : y2;
    // Kept strictly between `first` and `last`, so a segment does not overwrite the constant ends.
    // Where an inner key falls exactly on an entry, both of its segments write it and the later
    // one decides, which gives a Constant curve the new value at the key itself.
    const int64_t from = std::max<int64_t>({index(std::ceil(p0 * 255.0)), first + 1, 0});
    const int64_t to = std::min<int64_t>({index(std::floor(p1 * 255.0)), last - 1, 255});
    for (int64_t i = from; i <= to; ++i) {
      const double t = (double(i) / 255.0 - p0) / (p1 - p0);
      double v = 0.0;
      switch (interpolation) {
        case graph::Curve_Interpolation::Constant:
          v = y1;
          break;
        case graph::Curve_Interpolation::Linear:
          v = y2 * t + y1 * (1.0 - t);
          break;
        case graph::Curve_Interpolation::Cosine: {
          const double w = (1.0 - std::cos(std::numbers::pi * t)) / 2.0;
          v = y2 * w + y1 * (1.0 - w);
          break;
        }
        // A Catmull-Rom spline with uniform spacing: it passes through the keys but may overshoot
        // between them, so the table can leave the range of the key values. For y0 = y1 = 2, y2 =
        // y3 = 6 and t = 0.25 it gives 2 + 0.5 + 0.375 - 0.0625 = 2.8125, where Linear gives 3.
        case graph::Curve_Interpolation::Cubic:
          v = y1 + t * (0.5 * y2 - 0.5 * y0) + t * t * (2.0 * y2 - 2.5 * y1 + y0 - 0.5 * y3) +
              t * t * t * (1.5 * y1 - 0.5 * y0 - 1.5 * y2 + 0.5 * y3);
          break;
      }
      values[size_t(i)] = f32(v);
    }
  }
  // Runs last and so wins where the two constant runs meet: with two keys both at 0, the whole
  // table takes the value of the second.
  for (int64_t i = std::max<int64_t>(last, 0); i < 256; ++i) values[size_t(i)] = f32(keys.back().v);
}

// ---------------------------------------------------------------- volume processing

void setup_volume_processing(Simulation_Context& sim, const Project& project, const Node_Volume& V,
                             const Node_Simulation& simulation, double g) {
  // Fills the uniforms of the masking pass from the Volume Processing node. Borders, widths,
  // sharpening and dilation are percentages turned into fractions.
  Uniforms_Masking& m = sim.masking_uniforms;
  m.toggle_sharpening_technique = V.toggle_sharpening_technique ? 1 : 0;
  m.border_mask_ramp = f32(V.border_mask_ramp);
  m.x_minus_border = pc(V.x_minus_border);
  m.x_plus_border = pc(V.x_plus_border);
  m.y_minus_border = pc(V.y_minus_border);
  m.y_plus_border = pc(V.y_plus_border);
  m.z_plus_border = pc(V.z_plus_border);
  // A ground below the domain's floor raises the lower border by its depth,
  // as a fraction of the domain's height.
  const double height = simulation.voxel_size * double(sim.num_voxels[2]);
  // A ground above the floor is cut to 0 and changes nothing. With voxels of 0.1 and 200 of them
  // in height the domain is 20 tall, so a ground at -2 gives -0.1, and a lower border of 5 percent
  // becomes 0.05 + 0.1 = 0.15. A domain without height skips the division.
  const double ground = height > 0 ? std::min(g / simulation.voxel_size / double(sim.num_voxels[2]), 0.0) : 0.0;
  m.z_minus_border = f32(V.z_minus_border * 0.01 - ground);
  m.x_minus_width = pc(V.x_minus_width);
  m.x_plus_width = pc(V.x_plus_width);
  m.y_minus_width = pc(V.y_minus_width);
  m.y_plus_width = pc(V.y_plus_width);
  m.z_minus_width = pc(V.z_minus_width);
  m.z_plus_width = pc(V.z_plus_width);
  m.motionblur_intensity = pc(V.motionblur_intensity);
  m.motionblur_min_intensity = pc(V.motionblur_min_intensity);
  m.smoke_mb_style = enum_value(V.smoke_mb_style);
  m.temperature_mb_style = enum_value(V.temperature_mb_style);
  m.fuel_mb_style = enum_value(V.fuel_mb_style);
  m.flames_mb_style = enum_value(V.flames_mb_style);
  m.colored_smoke_mb_style = enum_value(V.colored_smoke_mb_style);
  m.sharpen_smoke_intensity = pc(V.sharpen_smoke_intensity);
  m.sharpen_fuel_intensity = pc(V.sharpen_fuel_intensity);
  m.sharpen_flames_intensity = pc(V.sharpen_flames_intensity);
  m.sharpen_temperature_intensity = pc(V.sharpen_temperature_intensity);
  m.sharpen_colored_smoke_intensity = pc(V.sharpen_colored_smoke_intensity);
  m.show_sim = project.settings.show_simulation ? 1 : 0;
  m.dilate_smoke = pc(V.dilate_smoke);
  m.dilate_temperature = pc(V.dilate_temperature);
  m.dilate_flames = pc(V.dilate_flames);
  m.dilate_fuel = pc(V.dilate_fuel);
  m.dilate_colored_smoke = pc(V.dilate_colored_smoke);
  m.dilate_softness = pc(V.dilate_softness);

  // The node's curves come in threes per modulation; one it lacks reads as
  // curve 0.
  auto curve_id = [&V](size_t i) { return i < V.curve_datas.size() ? int32_t(V.curve_datas[i].unique_id) : 0; };
  const double vs = simulation.voxel_size;
  // Active modulations are packed at the front of the arrays: `k` is the slot written, while `i`
  // stays the place in the node's list. With the first of three switched off, the second goes to
  // slot 0 and the third to slot 1.
  int32_t k = 0;
  for (size_t i = 0; i < V.modulations.size(); ++i) {
    const Node_Volume_Modulation& M = V.modulations[i];
    if (!M.active) continue;
    const size_t s = size_t(k);
    // Positions go from scene units to voxels, by division through the voxel size; the size below
    // goes over as a reciprocal, a frequency in effect.
    for (size_t a = 0; a < 3; ++a) m.modulation_noise_position[s][a] = f32(M.noise_position[a] / vs);
    m.modulation_noise_size[s] = 1.0f / f32(M.noise_size);
    m.modulation_noise_adv[s] = 0.0f;  // noise advection is off
    m.modulation_noise_speed[s] = f32(M.noise_speed);
    m.modulation_noise_octaves[s] = nearest(noise_octaves_in_range(M.noise_octaves.value));
    m.modulation_noise_seed[s] = nearest(M.noise_seed);
    m.modulation_noise_lacunarity[s] = f32(M.noise_lacunarity);
    m.modulation_noise_gain[s] = f32(M.noise_gain);
    m.modulation_constant_amplitude[s] = f32(M.constant_amplitude);
    m.modulation_source_combustion[s] = enum_value(M.source_combustion);
    m.modulation_mask_source[s] = enum_value(M.mask_source);
    // Two choices share one integer, target in the ones and operator in the tens: target 3 with
    // operator 2 is 23. Taking them apart again works as long as target values stay below 10.
    m.modulation_target_combustion[s] = enum_value(M.target_combustion) + 10 * enum_value(M.operator_combustion);
    m.modulation_mask_min[s] = pc(M.mask_source_range.min);
    m.modulation_mask_max[s] = pc(M.mask_source_range.max);
    m.modulation_target_mask_min[s] = pc(M.mask_target_range.min);
    m.modulation_target_mask_max[s] = pc(M.mask_target_range.max);
    m.modulation_source_min[s] = pc(M.source_range.min);
    m.modulation_source_max[s] = pc(M.source_range.max);
    m.modulation_min_intensity[s] = pc(M.target_range.min);
    m.modulation_max_intensity[s] = pc(M.target_range.max);
    // Indexed by the place in the node's list and not by the slot, because switched-off
    // modulations keep their curves: the third modulation owns curves 6, 7 and 8 wherever it is
    // packed.
    m.modulation_per_octave_ramp[s] = curve_id(3 * i);
    m.modulation_source_ramp[s] = curve_id(3 * i + 1);
    m.modulation_mask_ramp[s] = curve_id(3 * i + 2);
    ++k;
  }
  // Slots from here on still hold what an earlier frame wrote, so readers have to stop at this
  // count.
  m.modulation_count = k;
}

// ---------------------------------------------------------------- capture settings

void apply_render_node_settings(Simulation_Context& sim, const Node_Render& N) {
  // Copies the Render node's settings into the capture data, and the ranges the ray marcher needs
  // into its uniforms as well.
  const Node_Render_Settings& R = N.render;
  Capture_Data& c = sim.capture_data;
  c.capture_type = N.preview_capture_type;
  c.blend_mode = R.common.blend_mode;
  c.invert_render_alpha = R.common.invert_render_alpha;
  c.invert_shapes_alpha = R.common.invert_shapes_alpha;
  c.shapes_rendering = R.common.shapes_rendering;
  c.shapes_masking = R.common.shapes_masking;
  c.volume_occludes_particles = R.common.volume_occludes_particles;
  c.particles_occlude_volume = R.common.particles_occlude_volume;
  c.volume_rendered = R.common.render_volume;
  c.particles_rendered = R.common.render_particles;
  c.outer_blur_radius =
      f32(shader_extent_in_range(R.motion_vector.outer_blur_radius, MV_BLUR_RADIUS_MIN, MV_OUTER_BLUR_RADIUS_MAX));
  c.inner_blur_radius =
      f32(shader_extent_in_range(R.motion_vector.inner_blur_radius, MV_BLUR_RADIUS_MIN, MV_INNER_BLUR_RADIUS_MAX));
  c.temperature_range_min = f32(R.temperature.temperature_range_min);
  c.temperature_range_max = f32(R.temperature.temperature_range_max);
  c.smoke_range_min_pc = f32(R.smoke.smoke_range_min_pc);
  c.smoke_range_max_pc = f32(R.smoke.smoke_range_max_pc);
  c.flames_range_min_pc = f32(R.flames.flames_range_min_pc);
  c.flames_range_max_pc = f32(R.flames.flames_range_max_pc);
  c.normal_global_att_pc = f32(R.normal.normal_global_att_pc);
  c.normal_density_boost = f32(R.normal.normal_density_boost);
  c.normal_intensity = f32(R.normal.normal_intensity);
  c.normal_normalize = R.normal.normal_normalize;
  c.derivative_normal_low = f32(R.derivative_normal.derivative_normal_low);
  c.derivative_normal_med = f32(R.derivative_normal.derivative_normal_med);
  c.derivative_normal_high = f32(R.derivative_normal.derivative_normal_high);
  c.depth_min = f32(R.depth.depth_min);
  c.depth_max = f32(R.depth.depth_max);
  c.shapes_cast_shadows = R.shapes_shadow.shapes_cast_shadows;
  c.ground_receives_shadows = R.shapes_shadow.ground_receives_shadows;
  c.ground_receives_scattering = R.shapes_scattering.ground_receives_scattering;
  const Node_Render_six_point& six = R.six_point;
  c.six_points_world_space = six.six_points_world_space;
  c.six_points_black_background = six.six_points_black_background;
  c.six_points_density_boost = f32(six.six_points_density_boost);
  c.six_points_exposure = f32(six.six_points_exposure);
  c.six_points_gamma = f32(six.six_points_gamma);
  c.six_points_blacks = f32(six.six_points_blacks);
  c.six_points_whites = f32(six.six_points_whites);
  c.six_points_per_direction_params = six.six_points_per_direction_params;
  c.six_points_global_att_pc = f32(six.six_points_global_att_pc);
  c.six_points_global_att_pc_up = f32(six.six_points_global_att_pc_up);
  c.six_points_global_att_pc_dn = f32(six.six_points_global_att_pc_dn);
  c.six_points_global_att_pc_rg = f32(six.six_points_global_att_pc_rg);
  c.six_points_global_att_pc_lt = f32(six.six_points_global_att_pc_lt);
  c.six_points_global_att_pc_bk = f32(six.six_points_global_att_pc_bk);
  c.six_points_global_att_pc_fr = f32(six.six_points_global_att_pc_fr);

  // The same ranges again in the ray marcher's units: a smoke maximum of 80 stays 80 in the
  // capture data and becomes 0.8 here, while depth and temperature go over unchanged. A new range
  // has to be set in both places.
  Uniforms_Raymarch& r = sim.uniforms_raymarch;
  r.depth_min = f32(R.depth.depth_min);
  r.depth_max = f32(R.depth.depth_max);
  r.temperature_range_min = f32(R.temperature.temperature_range_min);
  r.temperature_range_max = f32(R.temperature.temperature_range_max);
  r.smoke_range_min = f32(R.smoke.smoke_range_min_pc * 0.01);
  r.smoke_range_max = f32(R.smoke.smoke_range_max_pc * 0.01);
  r.flames_range_min = f32(R.flames.flames_range_min_pc * 0.01);
  r.flames_range_max = f32(R.flames.flames_range_max_pc * 0.01);
  // Percentages turned into reciprocals: 25 gives 1 / 0.25 = 4. A setting of 0 counts as 1e-6 and
  // gives a million instead of infinity.
  r.derivative_normal_low = f32(1.0 / at_least_tiny(R.derivative_normal.derivative_normal_low * 0.01));
  r.derivative_normal_med = f32(1.0 / at_least_tiny(R.derivative_normal.derivative_normal_med * 0.01));
  r.derivative_normal_high = f32(1.0 / at_least_tiny(R.derivative_normal.derivative_normal_high * 0.01));
}

// ---------------------------------------------------------------- the render set-up

void render_setup(Context& ctx, Project& project, Draw_Mode mode, Node_Scene* scene, Node_Simulation* simulation,
                  Node_Volume* volume, Node_Shading* shading, std::span<Node* const> nodes) {
  // `scene`, `simulation` and `shading` must not be null; `volume` may be. `simulation_time` and
  // the grid dimensions have to be set before the call, because the frame number and the border
  // fractions are worked out from them.
  Simulation_Context& sim = ctx.sim_ctx;
  quorvane_profiler::Scoped_Block zone("Render: Setup");
  // Without a Ground node the distance stays 0, which leaves both the ground's scattering and the
  // lower border unchanged. With several, the last in the list counts.
  double g = 0;
  for (const Node* n : nodes)
    if (is_kind<Node_Ground>(n)) g = static_cast<const Node_Ground*>(n)->ground_distance;

  setup_color_ramps(ctx, scene, shading);

  // Sixty frames to a unit of simulation time, cut to a whole number: 2.51 gives frame 150. While
  // the time stands still the number does too, unlike the parity below.
  sim.frameID = int64_t(sim.simulation_time * 60.0);
  // Flips between 0 and 1 on each call, paused or not. Both uniform records get a copy, so a
  // caller that changes one of the three has to change them all.
  sim.frame_oddness = 1 - sim.frame_oddness;
  sim.uniforms_postprocess.frame_count = int32_t(sim.frameID);
  sim.uniforms_raymarch.frame_count = int32_t(sim.frameID);
  sim.uniforms_postprocess.frame_oddness = int32_t(sim.frame_oddness);
  sim.uniforms_raymarch.frame_oddness = int32_t(sim.frame_oddness);

  setup_postprocess(sim, *scene);
  setup_raymarch(sim, project, mode, *scene, *simulation, *shading, g);
  setup_render_quality(sim, project, mode);
  if (volume != nullptr) setup_volume_processing(sim, project, *volume, *simulation, g);
  // Without a Volume Processing node the masking pass still shows the
  // simulation (or hides it) as the project says; a scene without one would
  // otherwise never show its smoke and fire.
  else
    sim.masking_uniforms.show_sim = project.settings.show_simulation ? 1 : 0;
  setup_curves(ctx, nodes);
  if (volume != nullptr) sim.masking_uniforms.volume_post_process = enum_value(volume->volume_post_process);
  // The setting on the Simulation node takes effect only while the project's `view_upscale` is on;
  // otherwise the scale is reset to full size.
  sim.uniforms_raymarch.scaling = project.settings.view_upscale ? upscaling_factor(simulation->upscaling) : 1.0f;
  sim.uniforms_raymarch.channels_swizzling = enum_value(scene->channels_swizzling);
  // With no current Render node the capture data and the ranges stay as an earlier frame left
  // them.
  if (Node_Render* render = get_current_render_node(project)) apply_render_node_settings(sim, *render);
}

// ---------------------------------------------------------------- the camera

namespace {

using M4 = std::array<float, 16>;  // column-major: [c * 4 + r]

// The product a * b for column vectors: b is applied first, then a. Swapping the arguments gives a
// different transform.
M4 multiply(const M4& a, const M4& b) {
  M4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[size_t(k * 4 + r)] * b[size_t(c * 4 + k)];
      out[size_t(c * 4 + r)] = s;
    }
  return out;
}

float dot(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::array<float, 3> f32x3(const std::array<double, 3>& v) { return {f32(v[0]), f32(v[1]), f32(v[2])}; }

}  // namespace

// Places the camera in the grid's own space, where one unit is one voxel, then builds the ray
// basis for the ray marcher and the combined matrix for drawn geometry. Both have to describe the
// same view, or meshes and volume drift apart in the picture.
void setup_camera(Context& ctx, Node_Camera* camera, std::array<float, 2> image_size,
                  std::array<float, 2> pixel_offset) {
  Simulation_Context& sim = ctx.sim_ctx;
  const float vs = sim.voxel_size;
  const std::array<float, 3> N = {float(sim.num_voxels[0]), float(sim.num_voxels[1]), float(sim.num_voxels[2])};
  const std::array<float, 3>& Z = sim.zero_position_in_units;

  sim.cam_fov = f32(camera->field_of_view);
  sim.cam_f = f32x3(camera->forward);
  sim.cam_r = f32x3(camera->right);
  sim.cam_u = f32x3(camera->up);
  const std::array<float, 3> position = f32x3(camera->position);
  // From scene units to voxels, with the origin moved by half the domain: for 100 voxels of 0.1,
  // no zero offset and a camera at 7, this gives (7 - 5) / 0.1 = 20. The model matrix at the end
  // applies the same mapping to geometry, so the two must be changed together.
  for (size_t i = 0; i < 3; ++i) sim.cam_pos[i] = (position[i] - 0.5f * N[i] * vs + Z[i]) / vs;

  const bool ortho = camera->projection == Camera_Projection::Orthographic;
  const float ca = sim.cam_aspect, va = sim.viewport_aspect;
  // Half the horizontal field of view in radians; the constant is pi / 180. The tangent is the
  // half width of the view at distance 1, which is 1 for 90 degrees. Orthographic rays need no
  // spread, so 1 stands in.
  const float k = ortho ? 1.0f : std::tan(sim.cam_fov * 0.017453292f / 2.0f);
  // The camera's frame is kept whole inside the viewport and the view widened along the other
  // axis. With k = 1, a camera aspect of 1 and a viewport aspect of 2 the result is 2 by 1; with
  // the aspects swapped it is 1 by 1. In both cases sx / sy equals the viewport's aspect.
  float sx = k, sy = k / ca;
  if (ca <= va)
    sx = k * (va / ca);
  else
    sy = sy * (ca / va);

  sim.use_orthographic = ortho;
  sim.orthographic_width = f32(camera->orthographic_width);
  Uniforms_Raymarch& u = sim.uniforms_raymarch;
  // The ray marcher gets right and up stretched to the half extents, so that a ray needs no
  // further scaling. The copies in `sim` keep the camera's own lengths, because the view matrix
  // below is built from them.
  u.cam_f = sim.cam_f;
  for (size_t i = 0; i < 3; ++i) {
    u.cam_r[i] = sim.cam_r[i] * sx;
    u.cam_u[i] = sim.cam_u[i] * sy;
  }
  u.cam_pos = sim.cam_pos;
  u.use_orthographic = sim.use_orthographic;
  u.orthographic_width = sim.orthographic_width;

  const auto [w, h] = image_size;
  M4 P{};
  if (!ortho) {
    // An off-centre frustum: the render target may cover just a part of the image, beginning at
    // the pixel offset. For an image 1920 wide and a target of 960, an offset of 960.5 gives l = 0
    // and r = sx, the right half; with a target of full width and an offset of 0.5 the edges are
    // -sx and sx.
    const Texture_Swap_Chain& target = ctx.texture(Texture_Name::Render_Opaque);
    const float W = float(target.w()), H = float(target.h());
    const auto [ox, oy] = pixel_offset;
    const float l = (2.0f * (ox - 0.5f) / w - 1.0f) * sx;
    const float r = (2.0f * (W + ox - 0.5f) / w - 1.0f) * sx;
    const float b = (2.0f * (oy - 0.5f) / h - 1.0f) * sy;
    const float t = (2.0f * (H + oy - 0.5f) / h - 1.0f) * sy;
    // Planes in voxels, put in order if they come swapped and kept at least 0.001 apart. A near
    // plane below 0.001 is lifted to it and the far plane moved by the same amount, so the depth
    // range keeps its length: near 0 and far 500 become 0.001 and 500.001. Without this the
    // divisions below could be by zero.
    const float a = f32(camera->near_plane) / vs, bb = f32(camera->far_plane) / vs;
    const float n = std::min(a, bb);
    const float f = std::max({a, bb, n + 0.001f});
    const float n2 = std::max(n, 0.001f);
    const float f2 = n < 0.001f ? f + 0.001f - n : f;
    // The edges are measured at distance 1 and not on the near plane, so the near distance does
    // not appear in these terms as it does in the textbook frustum. Depth runs from -1 at the near
    // plane to 1 at the far plane.
    P[0 * 4 + 0] = 2.0f / (r - l);
    P[1 * 4 + 1] = 2.0f / (t - b);
    P[2 * 4 + 0] = (r + l) / (r - l);
    P[2 * 4 + 1] = (t + b) / (t - b);
    P[2 * 4 + 2] = -(f2 + n2) / (f2 - n2);
    P[2 * 4 + 3] = -1.0f;
    P[3 * 4 + 2] = -2.0f * f2 * n2 / (f2 - n2);
  } else {
    // The width set on the camera belongs to the frame with the display's aspect. If that frame
    // takes up half the width of the image, the visible half width `hw` is doubled, so the frame
    // keeps its scale however the window is shaped.
    const std::array<int32_t, 4> fit =
        fit_rect_to_aspect({int32_t(camera->display_resolution.w.value), int32_t(camera->display_resolution.h.value)},
                           {0, 0, int32_t(w), int32_t(h)});
    const float hw = sim.orthographic_width * (w / float(fit[2]));
    const float bottom = -hw / va, top = hw / va;
    P[0 * 4 + 0] = 2.0f / (2.0f * hw);
    P[1 * 4 + 1] = 2.0f / (top - bottom);
    P[3 * 4 + 1] = -(top + bottom) / (top - bottom);
    P[3 * 4 + 0] = 0.0f;
    // Depth has a fixed scale here and takes no notice of the near and far planes: a point 1000
    // voxels in front of the camera has view depth -1000 and lands on 1.
    P[2 * 4 + 2] = -0.001f;
    P[3 * 4 + 3] = 1.0f;
  }

  const std::array<float, 3>& f = sim.cam_f;
  const std::array<float, 3>& r = sim.cam_r;
  const std::array<float, 3>& up = sim.cam_u;
  const std::array<float, 3>& p = sim.cam_pos;
  // Written out column by column: the rows are right, up and minus forward, so the camera looks
  // down its negative z axis. The last column moves the camera to the origin. This inverts the
  // camera's placement as long as the three vectors are of unit length and at right angles.
  const M4 V = {r[0], up[0], -f[0], 0, r[1],       up[1],       -f[1],     0,
                r[2], up[2], -f[2], 0, -dot(r, p), -dot(up, p), dot(f, p), 1};
  M4 M{};
  M[0] = M[5] = M[10] = 1.0f / vs;
  // The offset used for `cam_pos`, already divided by the voxel size because it is applied after
  // the scale.
  for (size_t i = 0; i < 3; ++i) M[12 + i] = (Z[i] - 0.5f * N[i] * vs) / vs;
  M[15] = 1.0f;

  sim.model_mat.m = M;
  // Read from right to left: scene units to voxels, voxels to the camera's view, view to clip
  // space.
  sim.pvm_mat.m = multiply(multiply(P, V), M);
}

}  // namespace flamelux2
