/*
 * Translates the project's node graph and settings into the simulator context, once per frame. The
 * driver, `do_simulation_setup`, finds the Scene and the nodes it runs with, then fills shading,
 * particle, grid, vorticle and timing state in a fixed order, in which later steps read what
 * earlier ones wrote. Resolution comes first because lengths are converted with the voxel size,
 * and the reset and step flags come before the particle update that depends on them. The step
 * counters, the interval clocks and the content hashes live in the context and carry over from
 * frame to frame. `do_simulation_setup_walks` runs just the part that gathers shading, emitters,
 * advection and masks, without touching the counters.
 */
#include "flamelux2/simulator_setup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include "flamelux2/nodes/light_angles.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/simulator/quaternion.h"
#include "flamelux2/simulator_render_setup.h"
#include "flamelux2/simulator_shapes.h"
#include "graph/fatal_error.h"
#include "qts/hash.h"
#include "qts/runtime.h"

namespace flamelux2 {

using namespace flamelux_simulator;
using namespace nodes;
using graph::Node;
using graph::node_if;
using graph::type_of;

// A single slot: a new request replaces one that has not been taken yet.
// `update_flags_and_counters` reads it and puts it back to `None`, so a request acts on one
// set-up; a set-up that finds no scene to run leaves it pending.
std::atomic<Sim_Request> sim_request{Sim_Request::None};
// False until a set-up has got through `update_flags_and_counters`; until then each attempt counts
// as a hard reset, so the first simulated frame starts from step 0.
bool simulation_setup_done = false;

// The driver calls these steps through the table, while `do_simulation_setup_walks` calls the
// emitter and advection functions directly. The entries are positional and must stay in the order
// of the fields of `Setup_Procedures`.
Setup_Procedures setup_procedures{
    "simulator", setup_particle_emitters, setup_camera, do_update_particles, do_setup_advection, render_setup,
};

namespace {

// Says once, until the Timestep changes, that it cannot be simulated and
// what the simulation steps at instead.
void say_unusable_rate(double timestep) {
  static std::optional<uint64_t> said;  // the bits of the Timestep last said
  // A usable rate clears the memory, so going back to the same unusable Timestep later is said
  // again.
  if (nodes::simulation_rate_usable(timestep)) {
    said.reset();
    return;
  }
  // The bits are compared, not the numbers: a NaN Timestep is unequal to itself and would
  // otherwise be logged every frame.
  const uint64_t bits = std::bit_cast<uint64_t>(timestep);
  if (said == bits) return;
  said = bits;
  qlog::warn("The Simulation node's Timestep of {} Hz cannot be simulated: it steps at {} Hz", timestep,
             nodes::FALLBACK_SIMULATION_RATE);
}

// The tolerant test: a null node or one without a descriptor is simply not of the kind. Callers
// use it before `expect_kind` or a plain `static_cast`, which both rely on the answer.
template <typename T>
bool is_kind(const Node* n) {
  return n != nullptr && n->info != nullptr && n->info->type == type_of<T>();
}

// A node whose descriptor names kind T but whose record is another is a
// broken invariant.
template <typename T>
T* expect_kind(Node* n, std::source_location loc = std::source_location::current()) {
  // The node must not be null here. `loc` is a default argument, so the assertion reports the
  // place that called `expect_kind`, not this line.
  if (n->variant.id != graph::pointer_type_of(type_of<T>())) graph::runtime_assertion("node variant does not match its type", loc);
  return static_cast<T*>(n);
}

float f32(double v) { return float(v); }
std::array<float, 3> f32x3(const std::array<double, 3>& v) { return {float(v[0]), float(v[1]), float(v[2])}; }
std::array<float, 3> f32x3(const graph::Color_Rgb& c) { return {float(c.r), float(c.g), float(c.b)}; }
template <typename C>
std::array<float, 4> f32x4(const C& c) {
  return {float(c.r), float(c.g), float(c.b), float(c.a)};
}
// Approximates the conversion from display colour to linear light with a 2.2 power: 0.5 becomes
// about 0.218, while 0 and 1 stay. A negative component would give NaN. `linear4` below leaves
// alpha as it is, since alpha is not a colour.
float linear(float c) { return std::pow(c, 2.2f); }
std::array<float, 3> linear3(std::array<float, 3> c) { return {linear(c[0]), linear(c[1]), linear(c[2])}; }
template <typename C>
std::array<float, 4> linear4(const C& c) {
  return {linear(float(c.r)), linear(float(c.g)), linear(float(c.b)), float(c.a)};
}
// The whole part, saturated: a file may hold a value past the 64-bit range,
// or not a number (0).
int64_t trunc_int(graph::Integer v) {
  // NaN is tested first because `std::clamp` would pass it through, and converting it to an
  // integer is undefined. The bound 9.2e18 lies just under the largest 64-bit value, about
  // 9.223e18, so the cast fits.
  if (std::isnan(v.value)) return 0;
  return int64_t(std::clamp(v.value, -9.2e18, 9.2e18));
}
// Nearest integer, halves away from zero.
int64_t round_int(double v) { return int64_t(std::llround(v)); }

// The Shading node carries two full parameter sets and `adv_mode` picks one. `setup_shading` reads
// these fields through the result and takes the remaining ones from the node itself.
const Node_Shading_adv_parameters& active_parameters(const Node_Shading& s) {
  return s.adv_mode ? s.adv_parameters : s.remap_parameters;
}

// The label has to match exactly. The first match wins, pins without a descriptor are passed over,
// and a missing label gives null, which the caller must test.
graph::Input_Pin* find_input_pin(Node* n, std::string_view label) {
  for (graph::Input_Pin* p : n->inputs)
    if (p->info != nullptr && p->info->label == label) return p;
  return nullptr;
}

// Looks the flag up by name in the node's own descriptor, so one function serves all four light
// kinds. A kind whose descriptor has no "active" parameter counts as inactive and is not rendered.
bool light_parameter_active(Node* light) {
  auto it = light->info->parameter_name_map.find("active");
  if (it == light->info->parameter_name_map.end()) return false;
  return *static_cast<const bool*>(graph::get_parameter_ptr(light, it->second));
}

}  // namespace

// The first pair of loops finds links that run from `a` to `b`, the second those from `b` to `a`,
// so the order of the arguments does not matter. It looks one link far: nodes joined through a
// third one are not directly linked.
bool nodes_linked_directly(const Node* a, const Node* b) {
  for (const graph::Output_Pin* p : a->outputs)
    for (const graph::Input_Pin* q : p->outputs)
      if (q->parent == b) return true;
  for (const graph::Input_Pin* p : a->inputs)
    for (const graph::Output_Pin* q : p->inputs)
      if (q->parent == b) return true;
  return false;
}

// ---------------------------------------------------------------- lights and shading

namespace {

// Says once, for as long as the count stays, that the graph links more of
// `what` than the set-up hands on, naming the project's file and the limit:
// in the log, and on standard error too during a command-line export.
void say_left_out(const Project& project, std::string_view what, int64_t linked, int64_t most, std::string_view words) {
  // One entry per `what`, holding the file and count last reported. The transparent `std::less<>`
  // lets `find` take the `string_view` as it is, so a string is built just when something is
  // reported.
  static std::map<std::string, std::pair<std::string, int64_t>, std::less<>> said;
  auto at = said.find(what);
  // Back within the limit the entry is dropped, so that exceeding it again is reported again, even
  // with the same count.
  if (linked <= most) {
    if (at != said.end()) said.erase(at);
    return;
  }
  const std::string& file = project.file_path;
  // The same file with the same count stays silent. Going from 12 linked to 13, or opening another
  // project, is reported anew.
  if (at != said.end() && at->second.first == file && at->second.second == linked) return;
  said[std::string(what)] = {file, linked};
  say_left_out_on_console(
      fmt::format("{}: {} {} {}; the rest are left out", file.empty() ? "the unsaved project" : file, linked, words, most));
}

}  // namespace

// Converts one light node to the simulator's single-precision record and sets the tag that tells
// which part was filled. Directional and spot lights are stored as azimuth and elevation, worked
// out by the angle helpers instead of copied. A node of another kind gives the default record,
// which is why callers test the kind first.
Light_Data get_light_data(Node* node) {
  Light_Data d;
  if (auto* n = node_if<Node_Light_Point>(node)) {
    d.tag = Light_Kind::Point;
    d.point = {f32x3(n->light_position), f32(n->light_intensity), f32(n->light_bulb_size), f32x3(n->light_color)};
  } else if (auto* n = node_if<Node_Light_Directional>(node)) {
    const auto [azimuth, elevation] = nodes::angles_toward_target_directional(*n);
    d.tag = Light_Kind::Directional;
    d.directional = {f32(azimuth), f32(elevation), f32(n->light_intensity), f32x3(n->light_color),
                     f32(n->light_inherit_sun)};
  } else if (auto* n = node_if<Node_Light_Ambient>(node)) {
    d.tag = Light_Kind::Ambient;
    d.ambient = {f32(n->ambient_light_intensity), f32x3(n->ambient_color), f32(n->ambient_shadowing),
                 f32x3(n->ambient_occlusion_color), f32(n->ambient_inherit_sky)};
  } else if (auto* n = node_if<Node_Light_Spot>(node)) {
    const auto [azimuth, elevation] = nodes::angles_toward_target(*n);
    d.tag = Light_Kind::Spot;
    d.spot = {f32x3(n->light_position),  f32(azimuth),           f32(elevation),
              f32(n->light_cone_angle),  f32(n->light_penumbra_ramp), f32(n->light_penumbra_angle),
              f32(n->light_intensity),   f32(n->light_bulb_size),  f32x3(n->light_color)};
  }
  return d;
}

// Fills the shading context from the Shading node, the lights that belong to it, and the Scene's
// Skybox and Ground. `shading` must not be null. `vol_connect` tells whether a Volume Processing
// node is linked directly to the Scene; without it the volume's own shadowing is switched off
// below.
void setup_shading(Context& ctx, const Project& project, Node_Scene* scene, Node_Shading* shading,
                   bool vol_connect) {
  Shading_Context& sh = ctx.shading_ctx;
  const Node_Shading_adv_parameters& p = active_parameters(*shading);
  sh.has_shading = true;
  sh.extinction_color = f32x3(p.extinction_color);
  // The added 0.001 keeps the value above zero for a parameter of zero and without a volume link:
  // a density of 2 gives 2.001, and no link gives 0.001.
  sh.max_shadow_density = (vol_connect ? f32(p.max_shadow_density) : 0.0f) + 0.001f;
  sh.shadow_softness = f32(p.shadow_softness);
  // This radius, the shadow scattering and the octave count go through helpers that take an upper
  // limit, unlike their neighbours, which are copied as they stand. They feed loops in the
  // shaders, so a new parameter of that sort belongs with them.
  sh.scattering_radius = f32(nodes::shader_loop_extent(*shading, "adv_parameters.scattering_radius",
                                                       p.scattering_radius, nodes::SCATTERING_RADIUS_MOST));
  sh.scattering_occlusion = f32(shading->scattering_occlusion);
  sh.scattering_intensity = f32(p.scattering_intensity);
  sh.scattering_intensity_shapes = f32(p.scattering_intensity_shapes);
  sh.scattering_intensity_ground = f32(p.scattering_intensity_ground);
  sh.scattering_attenuation = f32(p.scattering_attenuation);
  sh.scattering_tinting = f32x3(p.scattering_tinting);
  sh.shadowing_intensity = vol_connect ? f32(p.shadowing_intensity) : 0.0f;
  sh.shadowing_scattering = f32(nodes::shader_loop_extent(*shading, "adv_parameters.shadowing_scattering",
                                                          p.shadowing_scattering, nodes::SHADOW_SCATTERING_MOST));
  sh.shapes_shadowing_intensity = f32(p.shapes_shadowing_intensity);
  sh.powder_intensity = f32(p.powder_intensity);
  sh.mopf_attenuation = f32(p.mopf_attenuation);
  sh.mopf_contribution = f32(p.mopf_contribution);
  sh.mopf_phase_attenuation = f32(p.mopf_phase_attenuation);
  sh.mopf_phase_excentricity = f32(p.mopf_phase_excentricity);
  sh.mopf_octaves = nodes::shader_loop_count(*shading, "adv_parameters.mopf_octaves", p.mopf_octaves.value,
                                             nodes::MOPF_OCTAVES_MOST, false);
  sh.masking_low_freq = f32(shading->masking_low_freq);
  sh.masking_med_freq = f32(shading->masking_med_freq);
  sh.masking_hi_freq = f32(shading->masking_hi_freq);
  // Colours are made linear here, whereas `setup_shading_settings` copies the thin and dense smoke
  // colours into the simulation context as they are in the node. The two copies therefore differ
  // and cannot stand in for each other.
  sh.color_fuel = linear3(f32x3(shading->color_fuel));
  // While the colouring source has its zero value the single smoke colour takes the place of the
  // dense one. The choice is made for this copy and not for the one in the simulation context.
  sh.color_dense_smoke = shading->smoke_coloring_source != Smoke_Coloring_Type{}
                             ? linear4(shading->color_dense_smoke)
                             : linear4(shading->color_single_smoke);
  sh.color_thin_smoke = linear4(shading->color_thin_smoke);
  sh.blackbody_intensity = f32(shading->blackbody_intensity);

  // Lights of this Shading and Scene, in the graph's node order (the list
  // beside the node graph, which a save keeps), up to the limit.
  sh.lights_data.clear();
  // Counts every matching active light, also those past the limit, so that the message can name
  // the full number.
  int64_t lights = 0;
  for (Node* n : project.graph->nodes) {
    if (!is_kind<Node_Light_Spot>(n) && !is_kind<Node_Light_Ambient>(n) && !is_kind<Node_Light_Point>(n) &&
        !is_kind<Node_Light_Directional>(n))
      continue;
    // A light belongs here when the Shading found from it is this one and the Scene found from
    // that Shading is this one, so a second set of nodes in the graph keeps its own lights. The
    // first comparison also stops a light without a Shading before the second search would use a
    // null node.
    Node* own_shading = find_connected_node<Node_Shading>(n, 2);
    if (own_shading != shading || find_connected_node<Node_Scene>(own_shading, 2) != scene) continue;
    // Tested before counting, so a switched-off light takes up no place within the limit.
    if (!light_parameter_active(n)) continue;
    // With one light more than the limit, the last is counted but not stored.
    if (++lights <= nodes::SHADING_LIGHTS_MOST) sh.lights_data.push_back(get_light_data(n));
  }
  say_left_out(project, "lights", lights, nodes::SHADING_LIGHTS_MOST,
               "active lights are linked into the Shading node; the render takes, in the graph's node order, "
               "the first");

  Node_Skybox* skybox = find_input_node<Node_Skybox>(scene);
  sh.has_skybox = skybox != nullptr;
  Skybox_Data& sky = sh.skybox_data;
  if (skybox != nullptr) {
    sky.background_style = skybox->background_style;
    sky.background_color = f32x3(skybox->background_color);
    sky.background_secondary_color = f32x3(skybox->background_secondary_color);
    sky.background_intensity = f32(skybox->background_intensity);
    sky.background_atm_MIE = f32(skybox->background_atm_MIE);
    sky.background_atm_RAYLEIGH = f32(skybox->background_atm_RAYLEIGH);
    sky.background_atm_color = f32x3(skybox->background_atm_color);
    sky.background_shade_min = f32(skybox->background_shade_min);
    sky.background_shade_max = f32(skybox->background_shade_max);
    // The sun is a directional light linked into the Skybox itself and is kept apart from
    // `lights_data`. It goes through the same conversion, and the assertion after it holds as long
    // as `get_light_data` knows the directional kind.
    if (Node* sun = find_input_node<Node_Light_Directional>(skybox)) {
      const Light_Data d = get_light_data(expect_kind<Node_Light_Directional>(sun));
      if (d.tag != Light_Kind::Directional) graph::runtime_assertion("the sun is not a directional light");
      sky.has_sun = true;
      sky.sun_light_data = d.directional;
    } else {
      sky.has_sun = false;
      // The rest of the sun record keeps what the last sun left there, so its intensity is zeroed
      // along with the flag.
      sky.sun_light_data.intensity = 0;
    }
  } else {
    // Without a Skybox just the flag and the style are reset; the colours and atmosphere values
    // stay as last written and mean nothing while the style is `None`.
    sky.has_sun = false;
    sky.background_style = Background_Style::None;
  }

  Node_Ground* ground = find_input_node<Node_Ground>(scene);
  sh.has_ground = ground != nullptr;
  Ground_Data& gd = sh.ground_data;
  if (ground != nullptr) {
    gd.ground_style = ground->ground_style;
    gd.ground_distance = f32(ground->ground_distance);
    gd.ground_scale = f32(ground->ground_scale);
    gd.ground_lit_radius = f32(ground->ground_lit_radius);
    gd.ground_shadow = f32(ground->ground_shadow);
    gd.ground_primary = f32x3(ground->ground_primary);
    gd.ground_secondary = f32x3(ground->ground_secondary);
    // The grid's colours, thicknesses and smoothing are constants, not parameters of the Ground
    // node, and are written anew each time a Ground is linked.
    gd.ground_grid_color = {0.102f, 0.11f, 0.114f};
    gd.ground_major_grid = {0.251f, 0.251f, 0.251f};
    gd.ground_minor_grid = {0.157f, 0.157f, 0.157f};
    gd.ground_axis_x = {0.494f, 0.176f, 0.227f};
    gd.ground_axis_y = {0.055f, 0.33f, 0.004f};
    gd.ground_axis_thickness = 0.5f;
    gd.ground_major_thickness = 0.5f;
    gd.ground_minor_thickness = 0.5f;
    gd.ground_grid_smoothing = 0.75f;
  } else {
    gd.ground_style = Ground_Style::None;
  }
}

// Makes the present placement of each moving node the previous one, so that the difference between
// the two is the motion since the last call. On a hard reset this brings the two together and the
// first step sees no movement from before the reset.
void update_previous_transforms(Project& project) {
  if (project.graph == nullptr) return;
  for (Node* n : project.graph->nodes) {
    if (auto* c = node_if<Node_Collider>(n)) {
      c->previous_transform = c->transform;
    } else if (auto* e = node_if<Node_Emitter>(n)) {
      e->previous_transform = e->transform;
    } else if (auto* t = node_if<Node_Shape_Transform>(n)) {
      t->previous_transform = t->transform;
    } else if (auto* p = node_if<Node_Shape_Primitive>(n)) {
      // Primitives and particle emitters keep two steps of history, so the older value has to be
      // moved before the newer one is overwritten. With previous A and current B, the call leaves
      // penultimate A and previous B; in the other order both would be B.
      p->penultimate_transform = p->previous_transform;
      p->previous_transform = p->transform;
      p->previous_radius = p->sphere_radius;
    } else if (auto* pe = node_if<Node_Particles_Emitter>(n)) {
      pe->penultimate_transform = pe->previous_transform;
      pe->previous_transform = pe->transform;
    } else if (auto* im = node_if<Node_Import>(n)) {
      im->prev_xform = im->curr_xform;
    }
  }
}

// Rewrites the operations in place from project units to voxels: a position is shifted by the grid
// origin and divided by the voxel size, a length is just divided. With an origin of 50 and voxels
// of 2, position 10 becomes 30 and a radius of 10 becomes 5. A list may be passed once after it is
// built, since a second pass would convert it again, and the voxel size must not be zero.
void distance_ops_to_volume_space(std::span<Distance_Op> ops, const Node_Simulation& simulation) {
  const std::array<float, 3> z = f32x3(simulation.zero_position_in_units);
  const float s = f32(simulation.voxel_size);
  for (Distance_Op& op : ops) {
    // The test relies on the numbering of the types: primitives come up to `EMIT_TYPE_LAST` and
    // the burst combiners form one unbroken range. A new type with a position must be numbered
    // inside one of these, or it stays in project units.
    const bool primitive = op.type <= EMIT_TYPE_LAST;
    const bool burst_combiner = op.type >= EMIT_TYPE_MODIFIER_BURST_COMBINER_SPHERE &&
                                op.type <= EMIT_TYPE_MODIFIER_BURST_COMBINER_SPIKE;
    // Any other operation is left as it is, position and parameters alike.
    if (!primitive && !burst_combiner) continue;
    for (int i = 0; i < 3; ++i) {
      op.pos[i] = (op.pos[i] + z[i]) / s;
      op.previous_pos[i] = (op.previous_pos[i] + z[i]) / s;
    }
    switch (op.type) {
      // A noise operation has its position converted like the others, but its parameters are kept.
      case EMIT_TYPE_NOISE:
        break;
      case EMIT_TYPE_RT_VOXELIZED_MESH:
        for (int i = 0; i < 3; ++i) op.params[i] /= s;
        break;
      // Parameters 1 and 3 of a spiral and parameter 2 of a tube are not divided. A new type whose
      // parameters are not all lengths needs its own case too, because the default divides all
      // four.
      case EMIT_TYPE_SPIRAL:
        op.params[0] /= s;
        op.params[2] /= s;
        break;
      case EMIT_TYPE_TUBE:
        op.params[0] /= s;
        op.params[1] /= s;
        op.params[3] /= s;
        break;
      default:
        for (int i = 0; i < 4; ++i) op.params[i] /= s;
        break;
    }
  }
}

// ---------------------------------------------------------------- node settings

void setup_shading_settings(Simulation_Context& sim, const Node_Shading& s) {
  sim.smoke_density_scale = f32(s.smoke_density_scale);
  sim.smoke_density_min = f32(s.smoke_density_min);
  sim.smoke_density_clamp = f32(s.smoke_density_clamp);
  sim.flames_density_scale = f32(s.flames_density_scale);
  sim.flames_density_min = f32(s.flames_density_min);
  sim.fuel_density_scale = f32(s.fuel_density_scale);
  sim.fuel_density_min = f32(s.fuel_density_min);
  sim.color_thin_smoke = f32x4(s.color_thin_smoke);
  sim.color_dense_smoke = f32x4(s.color_dense_smoke);
  sim.smoke_coloring_source = int32_t(s.smoke_coloring_source);
  // A range of (almost) no width would give infinite or NaN uniforms: its
  // width counts as at least 1e-6.
  auto remap = [](const graph::Min_Max_Float& r, float& offset, float& scale) {
    // The pair is chosen so that x * scale + offset takes the range's minimum to 0 and its maximum
    // to 1. For 2 to 6 the width is 4, the scale 0.25 and the offset -0.5, so 4 lands on 0.5. A
    // range with its ends swapped keeps its negative width and gives a falling ramp.
    double width = r.max - r.min;
    // Written as a negated comparison so that a NaN width is replaced as well; `width < 1e-6`
    // would let it through.
    if (!(std::fabs(width) >= 1e-6)) width = 1e-6;
    offset = f32(-r.min / width);
    scale = f32(1.0 / width);
  };
  remap(s.smoke_remap_range, sim.smoke_remap_offset, sim.smoke_remap_scale);
  remap(s.smoke_remap_range_temp, sim.smoke_remap_offset_temp, sim.smoke_remap_scale_temp);
  sim.smoke_remap_ramp = f32(s.smoke_remap_ramp);
  sim.smoke_remap_by_temp = s.smoke_remap_by_temp;
  sim.smoke_R_ramp = f32(s.smoke_R_ramp);
  sim.smoke_G_ramp = f32(s.smoke_G_ramp);
  sim.smoke_B_ramp = f32(s.smoke_B_ramp);
  sim.element_fuel_level = s.element_fuel_level;
  sim.element_smoke_level = s.element_smoke_level;
}

// Decides how particles are displayed and converts the trail settings. It must run before
// `setup_grid_and_quality`, which reads `has_particles` for the checkerboard choice.
void setup_particles_data(Simulation_Context& sim, const Node_Simulation& s, const Connection_Flags& f) {
  Particles_Data& pd = sim.particles_data;
  pd.has_particles = (f.vol_connect || f.sim_connect) && f.part_connect;
  // With no particle emitter linked, all the fields get fixed values rather than the node's, so
  // nothing lingers from a frame that had emitters.
  if (!f.part_connect) {
    pd.main_rendering_mode = Main_Rendering_Mode::Volumetric;
    pd.part_particle_pool_M = 1048576;
    pd.part_HQ_rendering = false;
    pd.part_display_scale = 1.0f;
    pd.part_simulation_connected = 0.0f;
    pd.part_trail_group = 1;
    pd.part_trail_folding = 1;
    pd.part_trail_color_attenuation = 1.0f;
    pd.part_trail_sphere_radius = 10.0f;
    pd.part_trail_sphere_stretch = 1.0f;
    pd.part_trail_inertia = 0.0f;
    pd.part_trail_inverted_ramp = 0.0f;
    pd.part_trail_type = Particles_Trail_Type::Follow;
    return;
  }
  // Rendering wins over injection, and both need the Simulation linked directly to the Scene. An
  // emitter that renders gives the hybrid mode with a volume and the particle mode without one;
  // one that merely injects gives `Volumetric_Inject`; anything else stays volumetric.
  if (f.render && f.sim_connect)
    pd.main_rendering_mode =
        f.vol_connect ? Main_Rendering_Mode::Hybrid_Experimental : Main_Rendering_Mode::Particles_Experimental;
  else if (f.inject && f.sim_connect)
    pd.main_rendering_mode = Main_Rendering_Mode::Volumetric_Inject;
  else
    pd.main_rendering_mode = Main_Rendering_Mode::Volumetric;
  pd.part_particle_pool_M = round_int(s.part_particle_limit_M.value);
  pd.part_HQ_rendering = s.part_HQ_rendering;
  pd.part_simulation_connected = 1.0f;
  static constexpr int64_t TRAIL_SIZES[] = {1, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
  static constexpr int64_t TRAIL_FOLDINGS[] = {1, 2, 4, 8, 16, 32};
  // The setting is an index into the table: 3 gives 8. An index past the end takes the last entry,
  // and so does a negative one, which turns into a huge number when made unsigned.
  pd.part_trail_group = TRAIL_SIZES[std::min<size_t>(size_t(s.part_trail_size), std::size(TRAIL_SIZES) - 1)];
  pd.part_trail_folding =
      TRAIL_FOLDINGS[std::min<size_t>(size_t(s.part_trail_folding), std::size(TRAIL_FOLDINGS) - 1)];
  // The settings are percentages. This one is stored as what remains, so 25 gives 0.75, while the
  // ones below are stored as the fraction itself.
  pd.part_trail_color_attenuation = f32(1.0 - s.part_trail_color_attenuation * 0.01);
  pd.part_trail_sphere_radius = f32(s.part_trail_sphere_radius * 0.01);
  pd.part_trail_sphere_stretch = f32(s.part_trail_sphere_stretch * 0.01);
  pd.part_trail_inertia = f32(s.part_trail_inertia * 0.01);
  pd.part_trail_inverted_ramp = s.part_trail_inverted_ramp ? 1.0f : 0.0f;
  pd.part_trail_type = s.part_trail_type;
}

// Copies the solver and grid settings and works out the render quality. `apply_new_resolution`
// must have run, as the voxel size, the counts and the origin are read from the node here.
void setup_grid_and_quality(Simulation_Context& sim, const Project& project, const Node_Simulation& s,
                            const Node_Scene& scene, Draw_Mode mode) {
  sim.blending_mode = s.blending_mode;
  sim.blending_curve = s.blending_curve;
  sim.upscaling = s.upscaling;
  sim.velocity_advection_mode = s.velocity_advection_mode;
  sim.voxel_advection_mode = s.voxel_advection_mode;
  sim.advection_accuracy = s.advection_accuracy;
  sim.voxel_size = f32(s.voxel_size);
  // The grid every chain, buffer and pass is sized by: a file may hold any
  // count, which is brought into what a 3D texture can have.
  for (int i = 0; i < 3; ++i)
    sim.num_voxels[i] = std::clamp<int64_t>(trunc_int(s.num_voxels[i]), 0, int64_t(nodes::MAX_VOXELS_PER_AXIS));
  sim.zero_position_in_units = f32x3(s.zero_position_in_units);
  const Projection_Controls& pc = s.projection_controls;
  // The iteration counts are cut to whole numbers and otherwise handed on unbounded, so a negative
  // count reaches the solver as it is in the file.
  sim.multigrid_iterations = trunc_int(pc.multigrid_iterations);
  sim.solver_iterations = trunc_int(pc.solver_iterations);
  sim.max_depth = trunc_int(pc.max_depth);
  sim.pre_smooth_iterations = trunc_int(pc.pre_smooth_iterations);
  sim.post_smooth_iterations = trunc_int(pc.post_smooth_iterations);
  sim.correction_iterations = trunc_int(pc.correction_iterations);
  sim.blocking_floor = s.blocking_floor;
  sim.vorticity_pre_advection = s.vorticity_pre_advection;
  sim.large_vorticity = f32(s.large_vorticity);
  sim.vorticity = f32(s.vorticity);
  sim.vorticity_velocity = f32(s.vorticity_velocity);
  sim.vorticity_temperature = f32(s.vorticity_temperature);
  sim.vorticity_smoke = f32(s.vorticity_smoke);
  sim.vorticity_constant = f32(s.vorticity_constant);
  // Keeps the ramp away from zero. With the floor as the first argument a NaN ramp also yields the
  // floor, because `std::max` returns its first argument when the comparison is false.
  sim.vorticity_ramp = f32(std::max(0.000999, s.vorticity_ramp));
  sim.bloom_intensity = f32(scene.bloom_intensity);

  const Render_Quality_Settings& vp = project.preferences.viewport_render_quality;
  // Checkerboard rendering gives way when the preference to disable it for particles is set and
  // particles are present: with both true it is off, with either one false the main setting
  // decides.
  sim.vp_checkerboard_rendering =
      vp.checkerboard_rendering && (!vp.disable_checkerboard_part || !sim.particles_data.has_particles);
  sim.vp_disable_checkerboard_part = vp.disable_checkerboard_part;
  sim.raymarch_accelerator = project.settings.accelerator;
  sim.raymarch_accelerator_mip = project.settings.mip_accelerator;
  sim.viewport_lighting_quality = vp.lighting_quality;
  sim.export_lighting_quality = project.settings.export_quality.lighting_quality;
  // Read as unsigned: a negative quality counts as the highest.
  const uint64_t q = uint64_t(mode == Draw_Mode::Raytracer ? sim.viewport_lighting_quality : sim.export_lighting_quality);
  // Quality 0 gives 4, 1 gives 2, and 2 or more gives 1. The limit on the shift also keeps a huge
  // value, such as a negative quality read as unsigned, from shifting past the width of the
  // integer.
  sim.lighting_quality_multiplier = int32_t(4 >> std::min<uint64_t>(q, 2));
}

// Copies the Vorticles node into the uniforms. The origin and the spawn shape's lengths are turned
// into voxels and percentages into fractions, whereas vortex sizes, velocities and lifetimes are
// passed on as entered.
void setup_vorticles(Simulation_Context& sim, const Node_Simulation& s, Node_Force_Vorticles* v) {
  // The node is found from the Scene's inputs but counts just when it is also linked directly to
  // this Simulation. Otherwise the flag alone is cleared and the other values stay from before.
  if (v == nullptr || !nodes_linked_directly(v, &s)) {
    sim.vorticles_active = false;
    return;
  }
  const double vs = s.voxel_size;
  sim.vorticles_active = v->vorticles_active;
  sim.vorticles_seed = int32_t(trunc_int(v->vorticles_seed));
  sim.vorticles_count = int32_t(trunc_int(v->vorticles_count));
  sim.vorticles_min_size = f32(v->vorticles_min_size);
  sim.vorticles_max_size = f32(v->vorticles_max_size);
  sim.vorticles_ramp = f32(v->vorticles_ramp);
  sim.vorticles_min_velocity = f32(v->vorticles_min_velocity);
  sim.vorticles_max_velocity = f32(v->vorticles_max_velocity);
  sim.vorticles_min_push_velocity = f32(v->vorticles_min_push_velocity);
  sim.vorticles_max_push_velocity = f32(v->vorticles_max_push_velocity);
  sim.vorticles_min_life = f32(v->vorticles_min_life);
  sim.vorticles_max_life = f32(v->vorticles_max_life);
  sim.vorticles_advection = f32(v->vorticles_advection * 0.01);
  sim.vorticles_damping = f32(v->vorticles_damping * 0.01);
  sim.vorticles_spawn_position_type = int32_t(v->vorticles_spawn_position_type);
  sim.vorticles_spawn_rotation_type = int32_t(v->vorticles_spawn_rotation_type);
  sim.vorticles_spawn_rotation_axis = int32_t(v->vorticles_spawn_rotation_axis);
  sim.vorticles_size_spreading = int32_t(v->vorticles_size_spreading);
  sim.vorticles_orientation_const = f32x3(v->vorticles_orientation_const);
  sim.vorticles_invert_rotation_axis = v->vorticles_invert_rotation_axis;
  sim.vorticles_randomize_rotation_axis = v->vorticles_randomize_rotation_axis;
  sim.vorticles_surface = v->vorticles_surface;
  for (int i = 0; i < 3; ++i) sim.vorticles_randomize_position[i] = f32(v->vorticles_randomize_position[i] / vs);
  sim.vorticles_randomize_orientation = f32(v->vorticles_randomize_orientation * 0.01);
  // What each of the eight slots means depends on the spawn shape. Starting from zeros keeps the
  // slots a shape does not use from holding values of the shape chosen before.
  std::array<float, 8> param{};
  switch (v->vorticles_spawn_position_type) {
    case Vorticles_Position_Type::Box:
      for (int i = 0; i < 3; ++i) param[i] = f32(v->vorticles_box_size[i] / vs);
      break;
    case Vorticles_Position_Type::Sphere:
      param[0] = f32(v->vorticles_sphere_radius / vs);
      break;
    case Vorticles_Position_Type::Line:
      param[0] = f32(v->vorticles_line_length / vs);
      break;
    case Vorticles_Position_Type::Spiral:
      // With voxels of 2, a radius of 20 becomes 10 and a height of 60 becomes 30. The revolutions
      // are a plain count and the pinching a percentage, so neither is divided by the voxel size.
      param[0] = f32(v->vorticles_spiral_radius / vs);
      param[1] = f32(v->vorticles_spiral_revolutions);
      param[2] = f32(v->vorticles_spiral_height / vs);
      param[3] = f32(v->vorticles_spiral_pinching * 0.01);
      break;
    case Vorticles_Position_Type::FillVolume:
      break;
  }
  sim.vorticles_param0 = param[0];
  sim.vorticles_param1 = param[1];
  sim.vorticles_param2 = param[2];
  sim.vorticles_param3 = param[3];
  sim.vorticles_param4 = param[4];
  sim.vorticles_param5 = param[5];
  sim.vorticles_param6 = param[6];
  sim.vorticles_param7 = param[7];
  // A point in space, so the grid origin is added before dividing; the extents above, the random
  // offset among them, are divided without that shift.
  for (int i = 0; i < 3; ++i)
    sim.vorticles_position[i] = f32((v->transform.position[i] + s.zero_position_in_units[i]) / vs);
  const Quat q = quat_from_euler_degrees(v->transform.rotation);
  sim.vorticles_rotation = {q.x, q.y, q.z, q.w};
}

// ---------------------------------------------------------------- the driver

namespace {

// Gathers which nodes are joined and what the linked particle emitters do. `volume` may be null;
// `scene` and `simulation` may not.
Connection_Flags connection_flags(Node_Scene* scene, Node_Simulation* simulation, Node_Volume* volume) {
  Connection_Flags f;
  f.vol_connect = volume != nullptr && nodes_linked_directly(volume, scene);
  f.sim_connect = nodes_linked_directly(simulation, scene);
  // The pin is found by its label, so renaming it in the node's descriptor would make the set-up
  // behave as if no emitter were linked.
  if (graph::Input_Pin* emitters = find_input_pin(simulation, "Emitters")) {
    for (graph::Output_Pin* link : emitters->inputs) {
      Node* n = link->parent;
      if (!is_kind<Node_Particles_Emitter>(n)) continue;
      auto* pe = expect_kind<Node_Particles_Emitter>(n);
      f.part_connect = true;
      // The flags add up over all linked emitters: one that renders and another that injects set
      // both. Any of the three injection options is enough for `inject`.
      f.render = f.render || pe->part_render;
      f.inject = f.inject || pe->part_injection || pe->part_inject_light || pe->part_inject_occlusion;
    }
  }
  return f;
}

// Takes over a resolution requested in the panel, then places the grid's origin. It changes the
// node itself and has to come before the steps that read the voxel size, the counts or the origin.
void apply_new_resolution(Node_Simulation& s) {
  if (s.should_apply_new_resolution) {
    // A count beyond any grid (a project written elsewhere) is brought in
    // as the panel brings in a typed one.
    nodes::clamp_requested_voxels(&s);
    for (int i = 0; i < 3; ++i) s.num_voxels[i].value = nodes::applied_voxel_count(s.requested_num_voxels[i].value);
    s.minimum_bounds = s.requested_minimum_bounds;
    s.maximum_bounds = s.requested_maximum_bounds;
    s.voxel_size = s.requested_voxel_size;
    s.upscaling = s.requested_upscaling;
    // The request is taken once; later frames go on with the applied values until the flag is set
    // again.
    s.should_apply_new_resolution = false;
  }
  const Zero_Positioning zp[3] = {s.zero_position_x, s.zero_position_y, s.zero_position_z};
  for (int i = 0; i < 3; ++i) {
    // Worked out every frame, since the choice per axis can change without a new resolution. For
    // 128 voxels of 0.5 the extent is 64, giving an origin of 64 for `Max`, 32 for `Center` and 0
    // otherwise.
    const double extent = double(trunc_int(s.num_voxels[i])) * s.voxel_size;
    s.zero_position_in_units[i] = zp[i] == Zero_Positioning::Max      ? extent
                                  : zp[i] == Zero_Positioning::Center ? extent * 0.5
                                                                      : 0.0;
  }
}

// Turns the pending request, the play state and the looping mode into this frame's flags, and
// moves the counters and clocks along. At most one of hard reset, soft reset and step is set. The
// caller must already have stored the new mode, rate and loop bounds, and passes the old mode so
// that a change can be seen.
void update_flags_and_counters(Project& project, Simulation_Context& sim, const Node_Simulation& s,
                               Simulation_Mode previous_mode) {
  const Sim_Request r = sim_request.load();
  sim.should_hard_reset = !simulation_setup_done || sim.simulation_mode != previous_mode || r == Sim_Request::Hard_Reset;
  sim.should_soft_reset = r == Sim_Request::Reset;
  // A plain reset stays soft just when a loop is on and the count has passed the loop's end,
  // meaning a first cycle has been completed. In every other case it becomes a hard reset.
  if (r == Sim_Request::Reset &&
      !(s.looping_mode == Simulation_Looping_Mode::Loop_Simulation && sim.steps > sim.loop_bounds[1]))
    sim.should_hard_reset = true;
  // With 100 repeat frames, step 100 is the last one counted: the next set-up finds the count at
  // the limit and goes back to 0.
  if (s.looping_mode == Simulation_Looping_Mode::Repeat_Simulation && sim.steps >= sim.repeat_frames)
    sim.should_hard_reset = true;
  if (sim.should_hard_reset) sim.should_soft_reset = false;
  sim.should_step = (r == Sim_Request::Step_Once || project.playing) && !sim.should_hard_reset && !sim.should_soft_reset;
  // Without a positive rate a step would add an infinite time.
  if (!(sim.timestep > 0.0f)) sim.should_step = false;
  // Cleared whether or not the request could be carried out, so a refused step is not kept for a
  // later frame.
  sim_request.store(Sim_Request::None);

  if (sim.should_hard_reset) {
    // Before any simulation of the new run, so that movement made before the reset does not count
    // as velocity.
    update_previous_transforms(project);
    sim.steps = 0;
    sim.simulation_time = 0;
  } else if (sim.should_soft_reset) {
    // Puts the count one past the loop's end. With bounds 10 and 20 it becomes 21, which the
    // looping code below reads as cycle 1 with progress 0, a boundary; its branch for later cycles
    // then sets both clocks to the time of the first interval.
    sim.steps = sim.loop_bounds[1] + 1;
    sim.simulation_time = sim.simulation_time_second_interval;
    sim.simulation_time_secondary = sim.simulation_time_first_interval;
  } else if (sim.should_step) {
    sim.steps += 1;
    // `timestep` is a rate in Hz, so 50 adds 0.02 seconds per step.
    sim.simulation_time += 1.0 / double(sim.timestep);
  }

  const bool looping = s.looping_mode == Simulation_Looping_Mode::Loop_Simulation;
  // Comes after the counters have moved, so a frozen simulation without a loop still advances its
  // step count and time but is not stepped. A looping one keeps its step flag.
  if (s.freeze_simulation && !looping) sim.should_step = false;
  sim.is_frozen = s.freeze_simulation;
  sim.fast_upscaler = s.fast_upscaler;

  bool boundary = false;
  if (looping) {
    // Both ends belong to the loop, so a region from 10 to 20 has a period of 11. Step 20 gives
    // progress 10 and fraction 1; step 21 gives cycle 1, progress 0 and absolute step 10.
    const int64_t L = sim.loop_bounds[1] - sim.loop_bounds[0];
    const int64_t period = L + 1;
    const int64_t d = sim.steps - sim.loop_bounds[0];
    // Before the loop begins the distance is negative; taking it as 0 keeps the cycle and progress
    // at 0, and the absolute step is then the plain count.
    const int64_t e = std::max<int64_t>(d, 0);
    sim.looped_cycles_count = e / period;
    sim.looped_progress_steps = e % period;
    sim.looped_absolute_steps = (d >= 0 ? sim.loop_bounds[0] : sim.steps) + sim.looped_progress_steps;
    // A region of a single frame has L = 0 and would divide by zero.
    sim.looped_progress_fraction = L == 0 ? 0.0f : float(sim.looped_progress_steps) / float(L);
    // The first condition is needed because progress is also 0 on the way to the loop's start.
    boundary = sim.steps >= sim.loop_bounds[0] && sim.looped_progress_steps == 0;
    if (boundary) {
      if (sim.looped_cycles_count == 0) {
        // On first reaching the loop's start the current time is kept; each later cycle goes back
        // to it.
        sim.simulation_time_first_interval = sim.simulation_time_secondary = sim.simulation_time;
        qlog::info("{} Cached first time interval time:  {}", sim.steps, sim.simulation_time_first_interval);
      } else {
        // The secondary clock must be saved before the next statement sets both clocks back to the
        // first interval's time.
        sim.simulation_time_second_interval = sim.simulation_time_secondary;
        sim.simulation_time_secondary = sim.simulation_time = sim.simulation_time_first_interval;
        qlog::info("{} Reverted time intervals {} {}", sim.steps, sim.simulation_time_first_interval,
                   sim.simulation_time_second_interval);
      }
    }
  } else {
    // Zeroing the cycle count also keeps `should_blend_loop` below false while no loop is running.
    sim.looped_cycles_count = 0;
    sim.looped_progress_steps = 0;
    sim.looped_absolute_steps = sim.steps;
    sim.looped_progress_fraction = 0;
  }

  // Read after freezing has had its say, so a frozen step without a loop does not count as active.
  const bool active = sim.should_hard_reset || sim.should_soft_reset || sim.should_step;
  sim.should_step_loop = looping && sim.should_step && sim.steps >= sim.loop_bounds[0];
  // True on the step that enters the loop's first frame, in the first cycle as well as the later
  // ones.
  sim.should_reset_loop = sim.should_step_loop && boundary;
  // The capture happens once per run, in cycle 0. A hard reset is included for a loop that begins
  // at step 0: the count is then already on the boundary without a step having been made.
  sim.should_capture_loop =
      looping && (sim.should_hard_reset || sim.should_step) && boundary && sim.looped_cycles_count == 0;
  sim.should_blend_loop = sim.looped_cycles_count != 0 && (active || !looping);
  // The two display flags follow the step count alone, so they also hold while paused. The first
  // interval shows from the loop's start, the static blend from the step after its end.
  sim.should_display_first_interval =
      looping && sim.blending_mode == Blending_Mode::First_Interval && sim.steps >= sim.loop_bounds[0];
  sim.should_display_static_blend =
      looping && sim.blending_mode == Blending_Mode::Static_Blend && sim.steps > sim.loop_bounds[1];
  simulation_setup_done = true;
}

// Uploads the vectors of the one enabled Vector Field node when they differ from those last taken
// over. With none or several enabled, the texture stays as it is.
void update_vector_field(Project& project, Context& ctx) {
  Node_Force_Vector_Field* vf = nullptr;
  for (Node* n : project.graph->nodes) {
    if (!n->active() || !is_kind<Node_Force_Vector_Field>(n)) continue;
    if (vf != nullptr) return;  // several: not this frame
    vf = static_cast<Node_Force_Vector_Field*>(n);
  }
  if (vf == nullptr) return;
  Vector_Field_Data& data = ctx.sim_ctx.vf_data;
  const uint64_t filename_hash = qts::fnv64(vf->filename);
  const uint64_t vectors_hash = uint64_t(vf->vectors_hash);
  // Change is recognised by the file name and by the hash the node carries; the vectors are not
  // examined here. Code that alters them must update `vectors_hash`, or the texture stays old.
  if (filename_hash == data.filename_hash && vectors_hash == data.vectors_hash) return;
  qlog::debug("VF Content changed, swapping content.");
  // Stored before the size check below, so content of the wrong size is reported once and not
  // every frame.
  data.filename_hash = filename_hash;
  data.vectors_hash = vectors_hash;
  std::array<uint32_t, 3> num{};
  // A count of zero, a negative one or NaN becomes 1, and anything beyond 1000 becomes 1000.
  for (int i = 0; i < 3; ++i) num[i] = uint32_t(std::clamp<int64_t>(trunc_int(vf->num[i]), 1, 1000));
  const size_t cells = size_t(num[0]) * num[1] * num[2];
  if (!vf->vectors.empty() && vf->vectors.size() != cells) {
    // Uploading would read past the vectors (or leave cells unset).
    qlog::warn("Vector field \"{}\" holds {} vectors for a {}x{}x{} grid; keeping the previous content",
               vf->filename, vf->vectors.size(), num[0], num[1], num[2]);
    return;
  }
  texture_change_size(ctx, Texture_Name::Vector_Field, num[0], num[1], num[2]);
  // An empty field still resizes the texture, but there is nothing to upload or hash.
  if (vf->vectors.empty()) return;
  texture_chain_upload(ctx, ctx.texture(Texture_Name::Vector_Field), 0, int32_t(num[0]), int32_t(num[1]),
                       int32_t(num[2]), vf->vectors.data());
  // The previous value seeds the new one, so this running hash depends on the whole sequence of
  // uploads and not on the latest alone.
  ctx.hashes[0] = qts::fnv64(vf->vectors.data(), vf->vectors.size() * sizeof(vf->vectors[0]), ctx.hashes[0]);
}

// Outside the raytracer mode the project's current camera comes first. Failing that, and in
// raytracer mode from the start, the camera named by id is tried, then the default camera. The
// result may be null when there is no default; the driver then skips the camera and backplate
// steps.
Node_Camera* choose_camera(Project& project, Draw_Mode mode) {
  Node_Camera* cam = mode != Draw_Mode::Raytracer ? get_current_camera_node(project) : nullptr;
  if (cam != nullptr) return cam;
  if (Node* n = graph::find_node_by_id(project.graph, project.current_camera_id)) {
    if (is_kind<Node_Camera>(n)) return expect_kind<Node_Camera>(n);
    // A stale id must not stop the program: the project's camera stands in.
    qlog::warn("The current camera \"{}\" is not a Camera node; using the project camera", n->label);
  }
  return project.default_camera;
}

// Works out the aspects and the render and output sizes, then hands the render size to the camera
// step. `cam` must not be null.
void setup_camera_and_sizes(Project& project, Context& ctx, Draw_Mode mode, Node_Camera* cam) {
  Simulation_Context& sim = ctx.sim_ctx;
  // The camera's own update runs first, because its resolution is read further down.
  if (cam->vtable != nullptr && cam->vtable->update != nullptr) cam->vtable->update(cam);
  int64_t vw = project.viewport_panel_size[0], vh = project.viewport_panel_size[1];
  // Panels below five pixels count as four, which covers a collapsed panel of size 0 and keeps the
  // divisions below away from zero.
  if (vw < 5) vw = 4;
  if (vh < 5) vh = 4;
  const int64_t dw = trunc_int(cam->display_resolution.w), dh = trunc_int(cam->display_resolution.h);
  // The project's default camera takes the shape of the panel; a Camera node keeps the shape of
  // its own display resolution, with 1 standing in for a height of 0.
  if (cam == project.default_camera)
    sim.cam_aspect = vh == 0 ? 1.0f : float(vw) / float(vh);
  else
    sim.cam_aspect = dh == 0 ? 1.0f : float(dw) / float(dh);
  sim.viewport_aspect = vh == 0 ? 1.0f : float(vw) / float(vh);
  // Each axis is capped by itself: a panel of 2560 by 1000 renders at 1920 by 1000.
  // `viewport_aspect` is therefore taken from the panel and not from this size.
  sim.render_size = {std::min<int64_t>(vw, 1920), std::min<int64_t>(vh, 1080)};
  if (mode == Draw_Mode::Preview)
    sim.render_size = {std::min(sim.render_size[0], dw), std::min(sim.render_size[1], dh)};
  const int64_t ow = project.overlay_framebuffer_size[0], oh = project.overlay_framebuffer_size[1];
  // The output must also fit the overlay framebuffer. A preview starts from the reduced render
  // size, the other modes from the panel's full size.
  if (mode == Draw_Mode::Preview)
    sim.output_size = {std::min(sim.render_size[0], ow), std::min(sim.render_size[1], oh)};
  else
    sim.output_size = {std::min(vw, ow), std::min(vh, oh)};
  setup_procedures.setup_camera(ctx, cam, {float(sim.render_size[0]), float(sim.render_size[1])}, {0.5f, 0.5f});
}

// Picks the backplate frame for `time`, given in seconds, and shrinks the texture when none is
// shown. The plate has to be enabled both on the camera and in the project's view settings.
void setup_backplate(Project& project, Context& ctx, Node_Camera* cam, double time) {
  Backplate& b = ctx.sim_ctx.backplate;
  b.active = cam->use_back_plate && project.settings.show_backplates;
  b.animated = cam->animated_backplate;
  b.blend_mode = cam->backplate_blend_mode;
  b.filename = cam->backplate_filename;
  b.frame_rate = round_int(cam->backplate_frame_rate.value);
  b.first_frame = round_int(cam->backplate_first_frame.value);
  const double x = time * double(b.frame_rate);
  // Products of time and rate often fall a hair short of a whole frame: 28.99999999 would floor to
  // 28 and show the wrong image, and is rounded to 29 instead.
  double f = std::floor(x);
  // A product just below an integer counts as that integer.
  if (1.0 - (x - f) < 1e-7) f = std::round(x);
  // Counted from the first frame: frame 29 with a first frame of 5 gives 24. The result is
  // negative while the time lies before the first frame.
  b.current_frame = int64_t(f) - b.first_frame;
  if (!b.active) {
    // Swapping with an empty string gives up the path's storage as well as its text.
    std::string().swap(b.last_filepath);
    texture_change_size(ctx, Texture_Name::Backplate_Texture, 4, 4, 0);
  }
}

// Clears what particle emission has built up, so a new run starts without old particles or pending
// bursts. The burst states are cleared in any case, the nodes just when exactly one Simulation is
// enabled.
void hard_reset_side_effects(Project& project, Context& ctx) {
  std::fill(ctx.gpu_particles_ctx.burst_status.begin(), ctx.gpu_particles_ctx.burst_status.end(), uint8_t(0));
  int simulations = 0;
  for (Node* n : project.graph->nodes)
    if (n->active() && is_kind<Node_Simulation>(n)) ++simulations;
  if (simulations != 1) return;
  // Goes through the whole graph, so "Shape: Particles" nodes that are not linked to the Scene are
  // reset too.
  for (Node* n : project.graph->nodes) {
    if (!is_kind<Node_Shape_Particles>(n)) continue;
    auto* p = static_cast<Node_Shape_Particles*>(n);
    p->has_bursted = true;
    p->particles_emission_accumulation = 0;
    p->time_before_next_burst = 0;
    p->simulation_particles.clear();
    ctx.sim_ctx.uniforms_particles.clear();
  }
}

// Rebuilds the mask shapes from nothing each time. The clearing matters, because the conversion to
// voxels works in place and would convert leftover operations twice.
void setup_masks(Context& ctx, Node_Simulation* simulation, Node_Volume* volume) {
  Simulation_Context& sim = ctx.sim_ctx;
  sim.uniforms_distance_ops_masks.clear();
  sim.uniforms_distance_ops_masks_max_depth = 0;
  if (volume != nullptr) {
    // Held until the end of the block, so the walk below runs while it is alive; it must stay a
    // named variable, as a temporary would be gone at once.
    const Shape_Walks_Outside_Allowance one_volume;
    sim.uniforms_distance_ops_masks_max_depth =
        append_shape_program(sim, volume, sim.uniforms_distance_ops_masks, nullptr, Shape_Transform{}).stack_need;
    // The walk writes positions in project units, so the conversion follows it. `stack_need` is
    // the evaluation depth the list calls for and is unaffected.
    distance_ops_to_volume_space(sim.uniforms_distance_ops_masks, *simulation);
  }
  sim.masking_uniforms.start_shapes = 0;
  // Zero without a volume, as the list has been cleared.
  sim.masking_uniforms.num_shapes = int32_t(sim.uniforms_distance_ops_masks.size());
}

}  // namespace

namespace {

// The nodes one set-up works with. The pointers belong to the graph and are not owned. When
// `find_setup_nodes` returns a value, the scene, simulation and shading are set, while the volume
// and the vorticles may be null.
struct Setup_Nodes {
  Node_Scene* scene = nullptr;
  Node_Simulation* simulation = nullptr;
  Node_Volume* volume = nullptr;
  Node_Shading* shading = nullptr;
  Node_Force_Vorticles* vorticles = nullptr;
  Connection_Flags flags;
  std::vector<Node*> upstream;
};

// Steps 1 to 4: the main nodes, their connections (into `sim`) and every
// node upstream of the Scene; nothing when the graph has no scene to run.
std::optional<Setup_Nodes> find_setup_nodes(Project& project, Simulation_Context& sim) {
  Setup_Nodes n;
  // 1. Exactly one enabled Scene node.
  for (Node* node : project.graph->nodes) {
    if (!node->active() || !is_kind<Node_Scene>(node)) continue;
    // Two enabled Scenes leave it open which one to run, so the set-up does nothing at all.
    if (n.scene != nullptr) return std::nullopt;
    n.scene = expect_kind<Node_Scene>(node);
  }
  if (n.scene == nullptr) return std::nullopt;
  // 2. Main nodes.
  n.simulation = find_connected_node<Node_Simulation>(n.scene, 1);
  n.volume = find_connected_node<Node_Volume>(n.scene, 1);
  n.shading = find_connected_node<Node_Shading>(n.scene, 1);
  n.vorticles = find_input_node<Node_Force_Vorticles>(n.scene);
  // Nothing has been written to `sim` up to here, so a failed search leaves the context as the
  // last frame had it.
  if (n.simulation == nullptr || n.shading == nullptr) return std::nullopt;
  // 3. Connections.
  n.flags = connection_flags(n.scene, n.simulation, n.volume);
  sim.vol_connect = n.flags.vol_connect;
  sim.part_connect = n.flags.part_connect;
  sim.sim_connect = n.flags.sim_connect;
  // 4. Everything upstream of the Scene, once each.
  n.upstream.reserve(project.graph->nodes.size());
  graph::get_all_connected_graph_nodes_no_duplicate(n.scene, graph::Direction::INPUTS, &n.upstream, false);
  return n;
}

}  // namespace

// Does the graph walks of a frame in the driver's order, without the request, counters, camera or
// rendering. It is not free of effects: it applies a requested resolution to the node and refills
// the context's lists. False means there is no scene to run.
bool do_simulation_setup_walks(Project& project, Context& ctx) {
  const Shape_Frame_Allowance allowance;
  std::optional<Setup_Nodes> n = find_setup_nodes(project, ctx.sim_ctx);
  if (!n) return false;
  apply_new_resolution(*n->simulation);
  setup_shading(ctx, project, n->scene, n->shading, n->flags.vol_connect);
  setup_shading_settings(ctx.sim_ctx, *n->shading);
  setup_particles_data(ctx.sim_ctx, *n->simulation, n->flags);
  setup_particle_emitters(ctx, n->simulation, n->upstream);
  do_setup_advection(ctx, project, n->simulation, n->upstream);
  setup_masks(ctx, n->simulation, n->volume);
  return true;
}

// Prepares one frame. The numbered steps depend on their order, so a new step has to be placed
// after whatever it reads. `time` is used for the backplate alone; the simulation's own time comes
// from the step counters.
void do_simulation_setup(Project& project, Context& ctx, Draw_Mode mode, double time) {
  Simulation_Context& sim = ctx.sim_ctx;
  const Shape_Frame_Allowance allowance;
  // 1 to 4.
  std::optional<Setup_Nodes> nodes = find_setup_nodes(project, sim);
  // Returns before the pending request is read, so a reset asked for while no scene can run takes
  // effect once one can.
  if (!nodes) return;
  Node_Scene* scene = nodes->scene;
  Node_Simulation* simulation = nodes->simulation;
  Node_Volume* volume = nodes->volume;
  Node_Shading* shading = nodes->shading;
  Node_Force_Vorticles* vorticles = nodes->vorticles;
  const Connection_Flags flags = nodes->flags;
  const std::vector<Node*>& upstream = nodes->upstream;
  // 5. Resolution and grid origin.
  apply_new_resolution(*simulation);
  // 6. Shading.
  setup_shading(ctx, project, scene, shading, flags.vol_connect);
  // 7. Shading-derived settings, particle display, particle emitters.
  setup_shading_settings(sim, *shading);
  setup_particles_data(sim, *simulation, flags);
  setup_procedures.setup_particle_emitters(ctx, simulation, upstream);
  say_left_out(project, "particle emitter records", particle_emitter_records_linked(simulation),
               nodes::PARTICLE_EMITTER_RECORDS_MOST,
               "particle emitter records (one per shape link of each Emitter: Particles node) reach the Simulation "
               "node; the particles emit from the first");
  // 8. Debug and scene data; `sim.vorticles_active` is still last frame's.
  Node* active_node = graph::find_node_by_id(project.graph, project.graph->active_node_id);
  // An id of 0 means that no node is selected, so whatever the lookup returned is then ignored.
  auto* active_vorticles = project.graph->active_node_id != 0 ? node_if<Node_Force_Vorticles>(active_node) : nullptr;
  sim.debug_data.show_vorticles = active_vorticles != nullptr && sim.vorticles_active &&
                                  active_vorticles->vorticles_active && active_vorticles->vorticles_view;
  sim.debug_data.show_masking = project.settings.show_masking;
  sim.debug_data.in_debugger = project.viewport_tab == VIEWPORT_TAB_DEBUG;
  sim.scene_data.rendering_style = scene->rendering_style;
  // 9, 10. Grid, solver, quality, vorticity; vortex particles.
  setup_grid_and_quality(sim, project, *simulation, *scene, mode);
  setup_vorticles(sim, *simulation, vorticles);
  // 11. Rate and mode.
  sim.timestep = f32(nodes::simulation_step_rate(*simulation));
  say_unusable_rate(simulation->timestep);
  // Kept before it is overwritten in the next statement; the comparison of the two is what makes a
  // change of mode start the simulation afresh.
  const Simulation_Mode previous_mode = sim.simulation_mode;
  sim.simulation_mode = simulation->simulation_mode;
  // 12. Looping; the loop region's ends are put in order.
  sim.looping_mode = simulation->looping_mode;
  // The loop region is stored in seconds and becomes steps here: 1 to 3 seconds at 50 Hz is steps
  // 50 to 150. A new rate therefore moves the bounds.
  const double rate = double(sim.timestep);
  const int64_t b0 = round_int(project.settings.loop_region[0] * rate);
  const int64_t b1 = round_int(project.settings.loop_region[1] * rate);
  // In order, the loop's length cannot be negative and its period is at least 1, which the
  // division by the period relies on.
  sim.loop_bounds = {std::min(b0, b1), std::max(b0, b1)};
  sim.repeat_frames = trunc_int(simulation->repeat_frames);
  // Without a volume the earlier value stays.
  if (volume != nullptr) sim.volume_post_process = volume->volume_post_process;
  // 13 to 17. Request, counters, freezing, looping counters and flags.
  update_flags_and_counters(project, sim, *simulation, previous_mode);
  // 18. Vector-field content.
  update_vector_field(project, ctx);
  // 19, 20. Camera, sizes and backplate.
  Node_Camera* cam = choose_camera(project, mode);
  if (cam != nullptr) {
    setup_camera_and_sizes(project, ctx, mode, cam);
    setup_backplate(project, ctx, cam, time);
  }
  // 21 to 25.
  if (sim.should_hard_reset) hard_reset_side_effects(project, ctx);
  // Particles move on before the advection set-up that follows. On a reset the step flag is off,
  // so the cleared particles are not updated in the same frame.
  if (sim.should_step) setup_procedures.do_update_particles(ctx, project);
  setup_procedures.do_setup_advection(ctx, project, simulation, upstream);
  setup_masks(ctx, simulation, volume);
  setup_procedures.render_setup(ctx, project, mode, scene, simulation, volume, shading, upstream);
}

}  // namespace flamelux2
