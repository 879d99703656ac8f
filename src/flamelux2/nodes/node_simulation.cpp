/*
 * Chooses which keys the simulation node's panel shows, derives a full combustion set from a few
 * sliders, and keeps track of the grid the user requests against the one in use. The panel
 * functions only read the record; the update and the grid functions write to it. The combustion
 * path runs through node_simulation_update, which remembers the last mode in previous_mode to
 * notice a switch. The grid path clamps the requested counts, compares their hash with the stored
 * one, and stores a new hash when the request is applied. The step rate is checked on its own,
 * with a fixed rate to fall back on.
 */
#include "flamelux2/nodes/node_simulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qts/hash.h"

namespace nodes {

namespace {

using flamelux_simulator::Simulation_Looping_Mode;
using flamelux_simulator::Simulation_Mode;

// Appends without clearing, so a tab's rows can be built from several calls, with conditional keys
// between fixed ones.
void add(std::vector<std::string>* result, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) result->emplace_back(k);
}

// Carries "looping_mode" as its second word and stands in the list instead of the plain key, so
// that row is not added twice.
constexpr std::string_view LOOPING_ATTENTION =
    "#attention looping_mode Note: The following functionality does not work with the Loop Simulation mode: "
    "upscaling, GPU-particles, shape particles.\nThis mode is slower to compute and uses more memory; using sharp "
    "gradients can cause flickering. Consume at your own risk";
constexpr std::string_view ADV_MODE_ATTENTION =
    "#attention adv_mode Unchecking \"Advanced parameters\" will reset your changes";

// The loop mode swaps the plain looping_mode row for the one with the warning and adds the loop
// bounds row. All three modes keep freeze_simulation, and timestep closes the list whatever the
// mode.
void time_control(const Node_Simulation* n, std::vector<std::string>* r) {
  if (n->looping_mode == Simulation_Looping_Mode::Loop_Simulation)
    add(r, {LOOPING_ATTENTION, "#loop_bounds"});
  else
    add(r, {"looping_mode"});
  switch (n->looping_mode) {
    case Simulation_Looping_Mode::No_Looping:
      add(r, {"freeze_simulation"});
      break;
    case Simulation_Looping_Mode::Loop_Simulation:
      add(r, {"blending_mode", "blending_curve", "freeze_simulation"});
      break;
    case Simulation_Looping_Mode::Repeat_Simulation:
      add(r, {"repeat_frames", "freeze_simulation"});
      break;
  }
  add(r, {"timestep"});
}

// Advanced mode lists the single parameters, simple mode the four sliders they are derived from.
// The adv_mode switch is in both lists, in advanced mode through the attention row, so the user
// can always switch back.
void combustion(const Node_Simulation* n, std::vector<std::string>* r) {
  if (n->adv_mode)
    add(r, {ADV_MODE_ATTENTION, "adv_parameters.advect_fuel", "adv_parameters.fuel_OIF",
            "adv_parameters.flames_oxygen_weight", "adv_parameters.combustion_ignition_temperature",
            "adv_parameters.combustion_temperature_gain", "adv_parameters.combustion_flames_gain",
            "adv_parameters.combustion_fuel_loss", "adv_parameters.combustion_gas_release",
            "adv_parameters.extinction_flames_loss", "adv_parameters.extinction_smoke_temperature",
            "adv_parameters.extinction_smoke_gain", "adv_parameters.combustion_prog_combustion",
            "adv_parameters.combustion_prog_extinction"});
  else
    add(r, {"adv_mode", "master_smoke", "master_smoke_dissipation", "master_flame", "master_expansion"});
}

void visual(const Node_Simulation* n, std::vector<std::string>* r) {
  add(r, {"visual_enable"});
  // While the display is off only its switch is listed; the mode, its options and the limit appear
  // once it is on.
  if (!n->visual_enable) return;
  add(r, {"visual_mode"});
  switch (n->visual_mode) {
    case flamelux_simulator::Vector_Grid_Vis_Mode::_2D_Grid:
      add(r, {"visual_density", "visual_axis", "visual_offset_x", "visual_offset_y", "visual_offset_z", "visual_size",
              "visual_min_size", "visual_heatmap"});
      break;
    case flamelux_simulator::Vector_Grid_Vis_Mode::_3D_Grid:
      add(r, {"visual_arrow_type", "visual_density", "visual_min_size", "visual_size", "visual_arrow_color",
              "visual_arrow_thiccness"});
      break;
  }
  add(r, {"visual_limit"});
}

void particles(const Node_Simulation* n, std::vector<std::string>* r) {
  add(r, {"part_particle_limit_M", "part_HQ_rendering", "part_trail_size"});
  // With the trail size at _1 the trail type and its options are left out, and the list ends after
  // three keys.
  if (n->part_trail_size == flamelux_simulator::Particles_Trail_Size::_1) return;
  add(r, {"part_trail_type"});
  switch (n->part_trail_type) {
    case flamelux_simulator::Particles_Trail_Type::Sphere:
      add(r, {"part_trail_sphere_radius", "part_trail_sphere_stretch"});
      break;
    case flamelux_simulator::Particles_Trail_Type::Follow:
      add(r, {"part_trail_folding", "part_trail_color_attenuation", "part_trail_inertia", "part_trail_inverted_ramp"});
      break;
  }
}

}  // namespace

void node_simulation_get_tabs(graph::Node* node, std::vector<std::string>* result) {
  const Node_Simulation* n = graph::node_as<Node_Simulation>(node);
  add(result, {"Simulation Size", "Simulation", "Time Control"});
  // One of two tabs is shown, never both. The names in this function are compared as text in
  // node_simulation_get_parameters, so a tab renamed in one place only would open with no rows.
  add(result, {n->simulation_mode == Simulation_Mode::Colored_Smoke ? "Smoke behavior" : "Combustion"});
  // These two tabs hold only adv_parameters keys, which is why they come and go with advanced
  // mode.
  if (n->adv_mode) add(result, {"Dissipation (adv)", "Diffusion (adv)"});
  add(result, {"Vorticity", "Force", "Wind", "Shredding", "Mask", "Visual", "Particles"});
}

// An unknown tab name matches no branch and leaves the list as it was. The tab is not checked
// against the current mode: asking for "Combustion" on a colored smoke node still gives the
// combustion rows.
void node_simulation_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Simulation* n = graph::node_as<Node_Simulation>(node);
  std::vector<std::string>* r = result;
  const bool colored = n->simulation_mode == Simulation_Mode::Colored_Smoke;
  if (tab == "Simulation Size") {
    add(r, {"#current_size", "requested_num_voxels", "requested_voxel_size", "requested_upscaling",
            "#apply_new_resolution", "fast_upscaler", "zero_position_x", "zero_position_y", "zero_position_z"});
  } else if (tab == "Simulation") {
    add(r,
        {"simulation_mode", "velocity_advection_mode", "voxel_advection_mode", "advection_accuracy", "advection_offset",
         "disable_sticky_colliders", "#projection_controls_quality", "projection_controls.multigrid_iterations",
         "projection_controls.solver_iterations", "projection_controls.pre_smooth_iterations",
         "projection_controls.post_smooth_iterations", "projection_controls.correction_iterations"});
  } else if (tab == "Time Control") {
    time_control(n, r);
  } else if (tab == "Combustion") {
    combustion(n, r);
  } else if (tab == "Smoke behavior") {
    add(r, {"adv_mode"});
  } else if (tab == "Dissipation (adv)") {
    // Colored smoke has no fuel, flames or temperature rows here; the Diffusion tab splits the
    // same way, with a color row in their place.
    if (colored)
      add(r, {"adv_parameters.force_dissipation_rate", "adv_parameters.smoke_dissipation_rate",
              "adv_parameters.smoke_dissipation"});
    else
      add(r, {"adv_parameters.temperature_cooling", "adv_parameters.force_dissipation_rate",
              "adv_parameters.smoke_dissipation_rate", "adv_parameters.flames_dissipation_rate",
              "adv_parameters.fuel_dissipation_rate", "adv_parameters.smoke_dissipation",
              "adv_parameters.flames_dissipation", "adv_parameters.fuel_dissipation"});
  } else if (tab == "Diffusion (adv)") {
    add(r, {"adv_parameters.smoke_diffusion_speed"});
    if (colored)
      add(r, {"adv_parameters.color_diffusion_speed"});
    else
      add(r, {"adv_parameters.temperature_diffusion_speed", "adv_parameters.fuel_diffusion_speed",
              "adv_parameters.flames_diffusion_speed"});
    add(r, {"adv_parameters.force_diffusion_speed"});
  } else if (tab == "Vorticity") {
    add(r, {"vorticity_pre_advection", "vorticity", "large_vorticity", "vorticity_velocity", "vorticity_temperature",
            "vorticity_smoke", "vorticity_constant", "vorticity_ramp"});
  } else if (tab == "Force") {
    add(r, {"force_tightness_pc", "buoyancy", "smoke_weight"});
    if (!colored) add(r, {"fuel_weight"});
    add(r, {"overall_gravity", "blocking_floor"});
  } else if (tab == "Wind") {
    add(r, {"wind_direction", "wind_randomization", "wind_speed", "wind_chaos"});
  } else if (tab == "Shredding") {
    add(r, {"shredding_intensity", "shredding_temp_threshold", "shredding_threshold_width"});
  } else if (tab == "Mask") {
    add(r, {"mask_shape", "mask_intensity", "mask_distance"});
  } else if (tab == "Visual") {
    visual(n, r);
  } else if (tab == "Particles") {
    particles(n, r);
  }
}

// Scales the percent sliders to factors and fills the set from them. With master_flame at 50, f is
// 0.5: fuel_OIF becomes 50, the temperature gain 6000, the fuel loss 60 - 10 - 10 = 40 and the
// cooling 50 - 22.5 = 27.5. The sliders are not clamped, so a flame value above 150 would make the
// fuel loss negative.
Node_Simulation_adv_parameters simulation_simple_mode_parameters(const Node_Simulation& node) {
  const f64 s = node.master_smoke * 0.01;
  const f64 f = node.master_flame * 0.01;
  const f64 e = node.master_expansion * 0.01;
  // Starts from a copy, so a field not assigned below keeps the node's advanced value instead of a
  // default.
  Node_Simulation_adv_parameters p = node.adv_parameters;
  p.advect_fuel = true;
  p.fuel_OIF = 100 * f;
  p.combustion_ignition_temperature = 2600;
  p.combustion_temperature_gain = 12000 * f;
  p.combustion_flames_gain = 100;
  p.combustion_fuel_loss = 60 - 20 * f - 20 * f;
  p.combustion_gas_release = 300 * e;
  p.extinction_smoke_temperature = 2160;
  p.extinction_flames_loss = 100;
  p.extinction_smoke_gain = 100 * s;
  p.combustion_prog_combustion = 50;
  p.combustion_prog_extinction = 50;
  p.temperature_cooling = 50 - 45 * f;
  p.flames_oxygen_weight = 100;
  p.force_dissipation_rate = 0;
  // The slider is scaled to slightly less than its own value: 100 gives a rate of 95, 50 gives
  // 47.5.
  p.smoke_dissipation_rate = 100 * (node.master_smoke_dissipation * 0.0095);
  p.flames_dissipation_rate = 0;
  p.fuel_dissipation_rate = 0;
  p.smoke_dissipation = 0;
  p.flames_dissipation = 0;
  p.fuel_dissipation = 0;
  p.force_diffusion_speed = 0;
  p.smoke_diffusion_speed = 0;
  p.color_diffusion_speed = 0;
  p.temperature_diffusion_speed = 0.77;
  p.flames_diffusion_speed = 0;
  p.fuel_diffusion_speed = 0;
  return p;
}

// Has to run in simple mode before a switch, because the switch copies the set made by the last
// simple update. From then on the user's edits in adv_parameters stay untouched. Going back to
// simple mode and then to advanced again overwrites them with the slider values.
void node_simulation_update(graph::Node* node) {
  Node_Simulation* n = graph::node_as<Node_Simulation>(node);
  if (!n->adv_mode)
    n->remap_parameters = simulation_simple_mode_parameters(*n);
  else if (!n->previous_mode)
    n->adv_parameters = n->remap_parameters;
  // Stored last: the test above needs the mode of the previous update to see the switch, and to
  // seed only once.
  n->previous_mode = n->adv_mode;
}

// ---------------------------------------------------------------- presets

namespace {

// Takes the counts in field order, each wrapped in its own braces because the fields are small
// records around a value.
Projection_Controls controls(double multigrid, double solver, double depth, double pre, double post,
                             double correction) {
  return {{multigrid}, {solver}, {depth}, {pre}, {post}, {correction}};
}

// Exact comparison works since the presets are small whole numbers, which a double holds exactly.
// max_depth counts too, although the Simulation tab does not list it: a node with another depth
// matches no preset.
bool same(const Projection_Controls& a, const Projection_Controls& b) {
  return a.multigrid_iterations.value == b.multigrid_iterations.value &&
         a.solver_iterations.value == b.solver_iterations.value && a.max_depth.value == b.max_depth.value &&
         a.pre_smooth_iterations.value == b.pre_smooth_iterations.value &&
         a.post_smooth_iterations.value == b.post_smooth_iterations.value &&
         a.correction_iterations.value == b.correction_iterations.value;
}

}  // namespace

Projection_Controls projection_quality_preset(Projection_Quality quality) {
  switch (quality) {
    case Projection_Quality::Minimal:
      return controls(1, 16, 4, 0, 1, 1);
    case Projection_Quality::Standard:
      return controls(1, 20, 4, 0, 2, 3);
    case Projection_Quality::High:
      return controls(1, 24, 4, 0, 2, 9);
    case Projection_Quality::Ultra:
      return controls(1, 32, 4, 1, 3, 16);
  }
  // Reached only for a value outside the enumeration. Standard has its own case, so the call goes
  // one level deep.
  return projection_quality_preset(Projection_Quality::Standard);
}

// Tries the values from 0 up. A new quality needs both a case in the preset function and a higher
// count, or it is never found here.
std::optional<Projection_Quality> projection_controls_quality(const Projection_Controls& c) {
  for (int q = 0; q < PROJECTION_QUALITY_COUNT; ++q)
    if (same(c, projection_quality_preset(Projection_Quality(q)))) return Projection_Quality(q);
  return std::nullopt;
}

void set_projection_controls_quality(Node_Simulation* node, Projection_Quality quality) {
  node->projection_controls = projection_quality_preset(quality);
}

// ---------------------------------------------------------------- requested grid

graph::u64 requested_resolution_hash(const Node_Simulation& n) {
  // Each call continues from the hash before it, so the order of the three parts is part of the
  // result. Changing it would make hashes stored earlier look like a changed request.
  graph::u64 h = qts::fnv64a(n.requested_num_voxels.data(), sizeof n.requested_num_voxels);
  h = qts::fnv64a(&n.requested_voxel_size, sizeof n.requested_voxel_size, h);
  h = qts::fnv64a(&n.requested_upscaling, sizeof n.requested_upscaling, h);
  return h == 0 ? 1 : h;  // 0 means "none stored yet"
}

// Adding 31 before the whole division rounds up: 100.9 is cut to 100, then 131 / 32 = 4 gives 128.
// A count of 128 stays 128, 129 becomes 160, 10 becomes 32 and 3000 is first held to 2048.
double applied_voxel_count(double requested) {
  // The test for not a number comes first because std::clamp would let it through, and converting
  // it to an integer is undefined.
  const double kept = std::isnan(requested) ? 0.0 : std::clamp(requested, 0.0, MAX_VOXELS_PER_AXIS);
  const int64_t n = int64_t(kept);
  return double(n < 32 ? 32 : (n + 31) / 32 * 32);
}

bool requested_grid_is_applied(const Node_Simulation& n) {
  // The requested count is rounded before the comparison, so a request of 100 agrees with a grid
  // of 128.
  for (size_t i = 0; i < 3; ++i)
    if (applied_voxel_count(n.requested_num_voxels[i].value) != n.num_voxels[i].value) return false;
  return n.requested_voxel_size == n.voxel_size && n.requested_upscaling == n.upscaling;
}

bool requested_resolution_changed(Node_Simulation* node) {
  const graph::u64 h = requested_resolution_hash(*node);
  // Not applied since creation or loading: the grid in use is the one to
  // compare with. A request the file holds stays a request; once the two
  // agree, the requested grid counts as applied.
  if (node->requested_resolution_hash == 0) {
    // Returns without storing a hash, so the next call compares the grids again until they agree
    // or the request is applied.
    if (!requested_grid_is_applied(*node)) return true;
    node->requested_resolution_hash = h;
  }
  return node->requested_resolution_hash != h;
}

// Storing the hash at once makes requested_resolution_changed false before the set-up has run.
// Clamp the counts before this call: a count changed afterwards gives another hash, and the
// request shows as changed again.
void apply_requested_resolution(Node_Simulation* node) {
  node->should_apply_new_resolution = true;
  node->requested_resolution_hash = requested_resolution_hash(*node);
}

// Goes through all three axes even after a change, but reports only the first old value. Counts of
// 3000, -5 and 64 become 2048, 0 and 64, and 3000 is returned.
std::optional<double> clamp_requested_voxels(Node_Simulation* node) {
  std::optional<double> changed;
  for (graph::Integer& count : node->requested_num_voxels) {
    const double was = count.value;
    const double kept = std::isnan(was) ? 0.0 : std::clamp(was, 0.0, MAX_VOXELS_PER_AXIS);
    // Not a number equals nothing, so it does not skip here: it is replaced by 0 and can be the
    // value reported.
    if (kept == was) continue;
    count.value = kept;
    if (!changed) changed = was;
  }
  return changed;
}

bool simulation_rate_usable(double rate) {
  // The set-up hands the rate and the step to the passes as single-precision
  // reals: both must be finite there. Not a number fails the comparisons
  // too, and infinity the first bound.
  constexpr double MOST = std::numeric_limits<float>::max();
  // The order matters: rate > 0 is tested before the division. A rate of 0.5 passes with a step of
  // 2, while 1e-39 fails because its step of 1e39 is beyond the largest float.
  return rate > 0 && rate <= MOST && 1.0 / rate <= MOST;
}

double simulation_step_rate(const Node_Simulation& node) {
  return simulation_rate_usable(node.timestep) ? node.timestep : FALLBACK_SIMULATION_RATE;
}

// The two fallbacks differ: no node at all gives 60, a node with an unusable rate gives 1.
double simulation_step_rate(const Node_Simulation* node) {
  return node != nullptr ? simulation_step_rate(*node) : RATE_WITHOUT_SIMULATION;
}

}  // namespace nodes
