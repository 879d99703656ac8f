// The emitting nodes of the frame as GPU records: particle emitters with
// their colour ramps and mask shapes, the advection block (the Simulation
// node's constants and forces, then the volume emitters with their shapes
// and forces), and the colliders with their shapes.
#include <algorithm>
#include <cmath>
#include <source_location>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "color_gradient/color_gradient.h"
#include "flamelux2/commandline_export.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/simulator/quaternion.h"
#include "flamelux2/simulator_forces.h"
#include "flamelux2/simulator_render_setup.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/simulator_setup_particles.h"
#include "flamelux2/simulator_shapes.h"
#include "graph/fatal_error.h"
#include "graph/modulator_nodes.h"
#include "qts/runtime.h"

namespace flamelux2 {

using namespace flamelux_simulator;
using namespace nodes;
using graph::Node;
using graph::type_of;

namespace {

// Tests the node's descriptor only, so a null node or one without a descriptor is simply not of
// the kind. It says nothing about the record behind the pointer; expect_kind checks that before it
// casts.
template <typename T>
bool is_kind(const Node* n) {
  return n != nullptr && n->info != nullptr && n->info->type == type_of<T>();
}

// A node whose descriptor names kind T but whose record is another is a
// broken invariant.
template <typename T>
T* expect_kind(Node* n, std::source_location loc = std::source_location::current()) {
  // The static_cast below is valid only if the record really is a T, so the variant id is compared
  // first. The defaulted `loc` makes the assertion name the caller's line. `n` must not be null:
  // callers test with is_kind beforehand.
  if (n->variant.id != graph::pointer_type_of(type_of<T>()))
    graph::runtime_assertion("node variant does not match its type", loc);
  return static_cast<T*>(n);
}

float f32(double v) { return float(v); }
std::array<float, 3> f32x3(const std::array<double, 3>& v) { return {float(v[0]), float(v[1]), float(v[2])}; }
std::array<float, 3> f32x3(const graph::Color_Rgb& c) { return {float(c.r), float(c.g), float(c.b)}; }
// The whole part, saturated: a file may hold a value past the 64-bit range,
// or not a number (0).
int64_t trunc_int(graph::Integer v) {
  // Comes before the clamp because std::clamp passes a NaN through, and converting a NaN to an
  // integer is undefined.
  if (std::isnan(v.value)) return 0;
  // The bounds lie just inside the 64-bit range of about ±9.223e18, so the conversion, which drops
  // the fraction, cannot overflow: 2.9 gives 2, -2.9 gives -2 and 1e30 gives 9200000000000000000.
  return int64_t(std::clamp(v.value, -9.2e18, 9.2e18));
}

// The label is the key. A pin whose label does not match exactly is just not found, and callers
// then treat the input as absent instead of failing.
graph::Input_Pin* find_input_pin(Node* n, std::string_view label) {
  for (graph::Input_Pin* p : n->inputs)
    if (p->info != nullptr && p->info->label == label) return p;
  return nullptr;
}

// The first `keep` nodes are used; the rest are named once in a warning
// (again only when the set left out changes), by kind, id and label.
void warn_left_out(std::string& last, std::string_view kind, std::span<Node* const> nodes, size_t keep) {
  std::string names;
  // Starts at `keep`, so a list that fits leaves `names` empty and nothing is said. The note for
  // the job is made on every call, while the console message below depends on the names having
  // changed.
  for (size_t i = keep; i < nodes.size(); ++i) {
    if (!names.empty()) names += ", ";
    names += shape_owner_name(*nodes[i]);
    note_node_left_out_of_job(owner_kind(*nodes[i]), nodes[i]->id);
  }
  if (!names.empty() && names != last)
    say_left_out_on_console(
        fmt::format("At most {} {} nodes take part in the simulation; left out: {}", keep, kind, names));
  // Remembered even when empty: once all nodes fit again, the same set left out later is reported
  // anew.
  last = std::move(names);
}

// These outlive the frame, which is what keeps a warning from repeating at each set-up. Emitters
// and colliders have one each, since a shared string would alternate between the two lists and
// warn every frame.
std::string left_out_emitters, left_out_colliders;

// Percent to fraction: 25 becomes 0.25.
float pc(double v) { return f32(v * 0.01); }

// The colour gradient linked alone to the input labelled `label`.
graph::Node_Color_Gradient* single_gradient(Node* node, std::string_view label) {
  graph::Input_Pin* pin = find_input_pin(node, label);
  // Exactly one link counts. With two gradients linked to the input neither is chosen and the
  // result is null, as with no link at all.
  if (pin == nullptr || pin->inputs.size() != 1) return nullptr;
  Node* source = pin->inputs[0]->parent;
  if (!is_kind<graph::Node_Color_Gradient>(source)) return nullptr;
  return expect_kind<graph::Node_Color_Gradient>(source);
}

// Appends the shapes of `owner` to `ops` in voxel units; the number added.
// `depth` grows to the stack depth they need; `left_out`, if given, says
// whether they were left out past a limit.
int32_t append_shapes(Simulation_Context& sim, Node* owner, std::vector<Distance_Op>& ops,
                      const Node_Simulation& simulation, int64_t& depth, bool* left_out = nullptr) {
  const Shape_Walks_Outside_Allowance bounded_by_count;
  // Marks where this owner's shapes begin. Those already in `ops` were converted by earlier calls,
  // and converting them again would shift and scale them twice.
  const size_t before = ops.size();
  const Shape_Program program = append_shape_program(sim, owner, ops, nullptr, Shape_Transform{});
  // Callers pass one `depth` through several owners that share a buffer, so it keeps the maximum
  // and is never lowered here.
  depth = std::max(depth, program.stack_need);
  if (left_out != nullptr) *left_out = program.left_out;
  distance_ops_to_volume_space(std::span(ops).subspan(before), simulation);
  return int32_t(ops.size() - before);
}

// Force positions from world into voxel units.
void forces_to_voxels(std::span<Force> forces, const Node_Simulation& s) {
  // Shifts by the grid's origin offset, then divides by the voxel size: position 1 with offset 5
  // and voxel size 0.1 gives (1 + 5) / 0.1 = 60. Not repeatable, so each force must pass through
  // exactly once, after any placement in world units.
  for (Force& f : forces)
    for (size_t i = 0; i < 3; ++i) f.pos[i] = f32((double(f.pos[i]) + s.zero_position_in_units[i]) / s.voxel_size);
}

// The unit vector of the direction scaled by the (signed) speed.
std::array<float, 3> wind_vector(const Node_Simulation& s) {
  // The speed's sign ends up in the direction, while the uniform's wind_speed takes the absolute
  // value. Direction (0, 3, 4) at speed -2 gives (0, -6, -8), length 10, hence the vector (0,
  // -0.6, -0.8) with speed 2.
  const std::array<double, 3> d = {s.wind_direction[0] * s.wind_speed, s.wind_direction[1] * s.wind_speed,
                                   s.wind_direction[2] * s.wind_speed};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Written as a negation so that a NaN length is caught along with zero; both give the zero
  // vector instead of a division that yields NaN.
  if (!(l > 0)) return {};
  return {f32(d[0] / l), f32(d[1] / l), f32(d[2] / l)};
}

// Fills the constants only. The force range of the block, start_forces and num_forces, is written
// by do_setup_advection once the forces have been gathered.
void fill_simulation_uniforms(Uniforms_Advect_Simulation& u, const Simulation_Context& sim, Node_Simulation& s) {
  // The node holds two full parameter sets and adv_mode picks one. Everything read through `p`
  // follows that choice; what is read through `s` is common to both modes.
  const Node_Simulation_adv_parameters& p = s.adv_mode ? s.adv_parameters : s.remap_parameters;
  const float dt = f32(1.0 / nodes::simulation_step_rate(s));
  // Turns a percentage lost per unit of time into the factor kept per step, so the total loss does
  // not depend on the step rate. At 60 steps, a loss of 10 gives 0.9^(1/60), about 0.99825, and
  // sixty such steps multiply back to 0.9.
  const auto rate = [dt](double v) { return std::pow(f32(1.0 - v * 0.01), dt); };
  // Clamped while still 64 bits wide, before the narrowing to 32, so a huge value from a file
  // becomes the axis limit instead of wrapping. Negative and NaN sizes become 0.
  for (size_t i = 0; i < 3; ++i)
    u.num_voxels[i] = int32_t(std::clamp<int64_t>(trunc_int(s.num_voxels[i]), 0, int64_t(nodes::MAX_VOXELS_PER_AXIS)));
  u.dt = dt;
  u.buoyancy = pc(s.buoyancy);
  u.smoke_weight = pc(s.smoke_weight);
  u.fuel_weight = pc(s.fuel_weight);
  u.force_tightness = pc(s.force_tightness_pc);
  u.simulation_mode = int32_t(s.simulation_mode);
  u.sim_frame = uint32_t(sim.steps);
  u.mask_shape = int32_t(s.mask_shape);
  u.mask_intensity = f32(s.mask_intensity);
  u.mask_distance = f32(s.mask_distance);
  u.extinction_smoke_temperature = f32(p.extinction_smoke_temperature + 0.001);
  u.extinction_flames_loss = pc(p.extinction_flames_loss);
  u.extinction_smoke_gain = pc(p.extinction_smoke_gain);
  u.combustion_flames_gain = pc(p.combustion_flames_gain);
  u.combustion_fuel_loss = pc(p.combustion_fuel_loss);
  u.combustion_gas_release = pc(p.combustion_gas_release);
  u.combustion_prog_combustion = pc(p.combustion_prog_combustion);
  u.combustion_prog_extinction = pc(p.combustion_prog_extinction);
  u.fuel_OIF = pc(p.fuel_OIF);
  u.combustion_temperature_gain = f32(p.combustion_temperature_gain);
  u.combustion_ignition_temperature = f32(p.combustion_ignition_temperature);
  u.force_diffusion = f32(p.force_diffusion_speed);
  u.temperature_diffusion = f32(p.temperature_diffusion_speed);
  u.fuel_diffusion = f32(p.fuel_diffusion_speed);
  u.smoke_diffusion = f32(p.smoke_diffusion_speed);
  u.flames_diffusion = f32(p.flames_diffusion_speed);
  u.color_diffusion = f32(p.color_diffusion_speed);
  // These three are plain amounts per step, scaled linearly by dt, unlike the `_rate` fields
  // below, which are factors made by `rate`.
  u.smoke_dissipation = f32(p.smoke_dissipation) * dt;
  u.flames_dissipation = f32(p.flames_dissipation) * dt;
  u.fuel_dissipation = f32(p.fuel_dissipation) * dt;
  u.temperature_cooling = rate(p.temperature_cooling);
  u.force_dissipation_rate = rate(p.force_dissipation_rate);
  u.smoke_dissipation_rate = rate(p.smoke_dissipation_rate);
  u.flames_dissipation_rate = rate(p.flames_dissipation_rate);
  u.fuel_dissipation_rate = rate(p.fuel_dissipation_rate);
  // Inverted: a weight of 30 percent is stored as 0.7, and a weight of 0 as 1.
  u.flames_oxygen_weight = f32(1.0 - p.flames_oxygen_weight * 0.01);
  for (size_t i = 0; i < 3; ++i) u.advection_offset[i] = f32(s.advection_offset[i] / (s.voxel_size * 60));
  u.overall_gravity = f32(s.overall_gravity * s.voxel_size * 0.1 * 0.01);
  u.shredding_threshold_width = f32(s.shredding_threshold_width);
  u.shredding_temp_threshold = f32(s.shredding_temp_threshold);
  u.wind_chaos = f32(s.wind_chaos);
  u.shredding_intensity = pc(s.shredding_intensity);
  u.wind_direction = wind_vector(s);
  u.wind_speed = f32(std::abs(s.wind_speed));
  u.wind_randomization = f32x3(s.wind_randomization);
  u.velocity_advection_mode = uint32_t(s.velocity_advection_mode);
  u.voxel_advection_mode = uint32_t(s.voxel_advection_mode);
  u.advection_accuracy = int32_t(s.advection_accuracy);
  // The flag needs both the setting and a collider found through the node's inputs; without a
  // collider the setting has no effect on the block.
  if (s.disable_sticky_colliders && find_input_node<Node_Collider>(&s) != nullptr)
    u.flags.add(Advect_Simulation_Flags::DISABLE_STICKY_COLLIDERS);
}

// strength, rate, max and tightness of one emitted component.
struct Component_Emission {
  float strength = 0, rate = 0, max = 0, tightness = 0;
};

// Maps the emission type to the four numbers of one component. The Add types use `rate` and leave
// strength and tightness at 0; Replace uses `value` with tightness 1 and no rate. Types that
// ignore the node's own max get 100000 in its place. For Replace with value 0.5 and max 2 the
// result is {0.5, 0, 2, 1}.
Component_Emission component_emission(Component_Emission_Type type, double value, double rate, double max) {
  switch (type) {
    case Component_Emission_Type::No_Emission:
      return {0, 0, 100000, 0};
    case Component_Emission_Type::Add:
      return {0, f32(rate), 100000, 0};
    case Component_Emission_Type::Add_Clamped:
      return {0, f32(rate), f32(max), 0};
    case Component_Emission_Type::Replace:
      return {f32(value), 0, f32(max), 1};
  }
  // Reached only by a value that is none of the enumerators; everything is then 0, the max
  // included.
  return {};
}

void fill_emitter_uniforms(Uniforms_Advect_Emitter& u, const Node_Emitter& e) {
  u.emit_pulse_cycle = f32(e.burst_interval + e.burst_duration);
  // Temperature goes in as it stands, while fuel and smoke are percentages and are scaled by 0.01
  // in value, rate and max alike, so that a clamp compares like with like.
  const Component_Emission t = component_emission(e.temperature_emission_type, e.simple_temperature,
                                                  e.simple_temperature_rate, e.temperature_max);
  const Component_Emission f =
      component_emission(e.fuel_emission_type, e.simple_fuel * 0.01, e.simple_fuel_rate * 0.01, e.fuel_max * 0.01);
  const Component_Emission s =
      component_emission(e.smoke_emission_type, e.simple_smoke * 0.01, e.simple_smoke_rate * 0.01, e.smoke_max * 0.01);
  u.temperature_strength = t.strength, u.temperature_rate = t.rate, u.temperature_max = t.max;
  u.fuel_strength = f.strength, u.fuel_rate = f.rate, u.fuel_max = f.max;
  u.smoke_strength = s.strength, u.smoke_rate = s.rate, u.smoke_max = s.max;
  u.temperature_tightness = t.tightness, u.fuel_tightness = f.tightness, u.smoke_tightness = s.tightness;
  u.smoke_primary_color = f32x3(e.smoke_primary_color);
  u.emit_active = e.active ? 1.0f : 0.0f;
  // The share of the pulse cycle spent emitting: duration 1 and interval 3 give 1 / 4.001, about
  // 0.25. The added 0.001 keeps the division defined when both are 0, and the share is then 0.
  u.emit_pulse_active = f32(e.burst_duration) / (f32(e.burst_duration) + f32(e.burst_interval) + 0.001f);
  u.divergence_rate = pc(e.divergence_rate);
  u.velocity_transfer = f32(e.velocity_transfer * 0.05);
  u.divergence_rnd_scale = f32(e.divergence_rnd_scale);
  u.divergence_rnd_speed = f32(e.divergence_rnd_speed);
  u.divergence_rnd_intensity = pc(e.divergence_rnd_intensity);
  u.divergence_rnd_seed = int32_t(trunc_int(e.divergence_rnd_seed));
  u.emitter_albedo = f32x3(e.emitter_albedo);
  // There is no separate light flag for emitters: switching the light off multiplies the colour to
  // black. Colliders do it differently, with COLLIDER_EMIT_LIGHT beside an unchanged colour.
  const double light = e.emitter_emit_light ? e.emitter_emissive_intensity : 0.0;
  u.emitter_emissive = {f32(e.emitter_emissive.r * light), f32(e.emitter_emissive.g * light),
                        f32(e.emitter_emissive.b * light)};
  if (e.show_emitter) u.flags.add(Advect_Emitter_Flags::SHOW_EMITTER);
  // A shown emitter casts a shadow whatever its shadow_caster setting; that setting matters only
  // for a hidden one.
  if (e.show_emitter || e.shadow_caster) u.flags.add(Advect_Emitter_Flags::SHADOW_CASTER);
  u.emission_smoothness = f32(e.emission_smoothness);
}

void fill_collider_uniforms(Uniforms_Advect_Collider& u, const Node_Collider& c, bool linked) {
  // A collider acts on the volume or the particles only if its mode includes them and it is linked
  // directly to the Simulation node. Unlinked, both are false: velocity transfer is 0 and neither
  // the VOLUME_COLLIDER nor the PARTICLE_COLLIDER flag is set, though DO_COLLISIONS may still be.
  const bool volume =
      linked && (c.mode == Volume_Particle_Mode::Volume_And_Particles || c.mode == Volume_Particle_Mode::Volume);
  const bool particles =
      linked && (c.mode == Volume_Particle_Mode::Volume_And_Particles || c.mode == Volume_Particle_Mode::Particles);
  u.distance_repulse = f32(c.distance_repulse);
  u.collider_friction = pc(c.collider_friction);
  u.collider_repulsion = pc(c.collider_repulsion);
  u.collider_albedo = f32x3(c.collider_albedo);
  u.collider_emissive = {f32(c.collider_emissive.r * c.collider_emissive_intensity),
                         f32(c.collider_emissive.g * c.collider_emissive_intensity),
                         f32(c.collider_emissive.b * c.collider_emissive_intensity)};
  u.velocity_transfer_volume = volume ? pc(c.velocity_transfer) : 0.0f;
  u.velocity_transfer_particle = particles ? pc(c.velocity_transfer) : 0.0f;
  u.collider_active = c.collider_active ? 1.0f : 0.0f;
  if (c.do_collisions) u.flags.add(Advect_Collider_Flags::DO_COLLISIONS);
  if (c.show_collider) u.flags.add(Advect_Collider_Flags::SHOW_COLLIDER);
  if (c.collider_emit_light) u.flags.add(Advect_Collider_Flags::COLLIDER_EMIT_LIGHT);
  if (c.show_collider || c.shadow_caster) u.flags.add(Advect_Collider_Flags::SHADOW_CASTER);
  if (c.do_collisions && volume) u.flags.add(Advect_Collider_Flags::VOLUME_COLLIDER);
  if (c.do_collisions && particles) u.flags.add(Advect_Collider_Flags::PARTICLE_COLLIDER);
}

template <typename T>
std::vector<Node*> upstream_of_kind(std::span<Node* const> upstream) {
  // Keeps the order of `upstream`. That order decides which nodes fall past MAX_EMITTERS or
  // MAX_COLLIDERS and are left out. Entries must not be null, as `disabled` is read before
  // is_kind.
  std::vector<Node*> out;
  for (Node* n : upstream)
    if (!n->disabled && n->on && is_kind<T>(n)) out.push_back(n);
  return out;
}

}  // namespace

void do_setup_gradient(graph::Node_Color_Gradient& gradient, Color_Gradient_Data& out) {
  // Must run first: it fills the node's `colors` table that the loop reads. The node keeps the
  // samples as they are; only the copy in `out` is raised to the power 2.2, so 0.5 becomes about
  // 0.218. Alpha is copied unchanged.
  sample_gradient_table(gradient);
  for (size_t i = 0; i < 256; ++i) {
    const std::array<double, 4>& c = gradient.colors[i];
    out.colors[i] = {f32(std::pow(c[0], 2.2)), f32(std::pow(c[1], 2.2)), f32(std::pow(c[2], 2.2)), f32(c[3])};
  }
}

namespace {

// The records an emitter asks for: one per shape link that is on, one when
// it has no shape link.
int64_t emitter_records(Node* emitter) {
  graph::Input_Pin* shape = find_input_pin(emitter, "Shape");
  if (shape == nullptr || shape->inputs.empty()) return 1;
  // An emitter whose shape links are all off asks for no record at all, unlike one without links,
  // which asks for one. setup_particle_emitters follows the same rule.
  return std::count_if(shape->inputs.begin(), shape->inputs.end(),
                       [](const graph::Output_Pin* link) { return link->parent->on; });
}

}  // namespace

// Counts per link, so an emitter linked twice counts twice. Emitters dropped because their mask
// was left out are still counted, so the result can exceed the number of records actually built.
int64_t particle_emitter_records_linked(Node_Simulation* simulation) {
  graph::Input_Pin* emitters = find_input_pin(simulation, "Emitters");
  if (emitters == nullptr) return 0;
  int64_t records = 0;
  for (graph::Output_Pin* link : emitters->inputs)
    if (is_kind<Node_Particles_Emitter>(link->parent)) records += emitter_records(link->parent);
  return records;
}

void setup_particle_emitters(Context& ctx, Node_Simulation* simulation, std::span<Node* const>) {
  Simulation_Context& sim = ctx.sim_ctx;
  // Cleared before the early return, so a Simulation node without the input keeps no records or
  // mask shapes from the previous frame.
  sim.particles_emitters_data.clear();
  sim.uniforms_distance_ops_particles.clear();
  graph::Input_Pin* emitters = find_input_pin(simulation, "Emitters");
  if (emitters == nullptr) return;
  // Tested before each emitter and before each shape link. At most one record is added per test,
  // so the limit is never passed.
  const auto room = [&] { return int64_t(sim.particles_emitters_data.size()) < nodes::PARTICLE_EMITTER_RECORDS_MOST; };
  // True until one emitter's mask has been kept. That emitter replaces the depth left from the
  // previous frame, and later ones can only raise it.
  bool first = true;
  for (size_t k = 0; k < emitters->inputs.size() && room(); ++k) {
    Node* n = emitters->inputs[k]->parent;
    if (!is_kind<Node_Particles_Emitter>(n)) continue;
    auto* pe = expect_kind<Node_Particles_Emitter>(n);
    // What every record of this emitter shares; each shape link then fills
    // its own copy, so one shape's sizes never leak into the next.
    Particles_Emitter_Data base{};
    // `k` is the position of the link on the input, not a count of emitters: links to other kinds
    // of node use up places too. An emitter further on keeps both gradient flags false.
    if (k <= 4) {
      if (graph::Node_Color_Gradient* g = single_gradient(pe, "Initial color")) {
        base.has_initial_color_gradient = true;
        do_setup_gradient(*g, base.initial_color_gradient_data);
      }
      if (graph::Node_Color_Gradient* g = single_gradient(pe, "Modulation color")) {
        base.has_color_over_life_gradient = true;
        do_setup_gradient(*g, base.color_over_life_gradient_data);
      }
    }
    // Read before append_shapes grows the buffer, so start and count describe exactly this
    // emitter's mask shapes. Every record copied from `base` points at the same range.
    base.start_shape = int32_t(sim.uniforms_distance_ops_particles.size());
    int64_t depth = 0;
    bool mask_left_out = false;
    base.num_shapes = append_shapes(sim, pe, sim.uniforms_distance_ops_particles, *simulation, depth, &mask_left_out);
    // Without its mask the emitter would emit where the mask keeps it from:
    // it is left out with it.
    if (mask_left_out) continue;
    // The programs read every emitter's mask: the stack is the deepest's.
    sim.uniforms_distance_ops_particles_max_depth =
        std::max(first ? 0 : sim.uniforms_distance_ops_particles_max_depth, depth);
    first = false;
    graph::Input_Pin* shape = find_input_pin(pe, "Shape");
    if (shape == nullptr || shape->inputs.empty()) {
      Particles_Emitter_Data& d = sim.particles_emitters_data.emplace_back(base);
      // Index -1 stands for no shape link, with a link count of 1 so that the rate is not divided.
      setup_particles_emitter_data(sim, *pe, d, *simulation, -1, 1);
      continue;
    }
    // Past the records' limit the rest of the links are left out; the rate
    // stays shared among all of them.
    const auto links = int32_t(shape->inputs.size());
    // `links` includes those that are off. With three links and the second off, records are made
    // for j = 0 and j = 2, and both are passed a count of 3.
    for (int32_t j = 0; j < links && room(); ++j) {
      if (!shape->inputs[size_t(j)]->parent->on) continue;
      // The reference holds only until the next emplace_back, which may move the vector's storage;
      // it must not be kept beyond this iteration.
      Particles_Emitter_Data& d = sim.particles_emitters_data.emplace_back(base);
      setup_particles_emitter_data(sim, *pe, d, *simulation, j, links);
    }
  }
}

void do_setup_advection(Context& ctx, Project&, Node_Simulation* simulation, std::span<Node* const> upstream) {
  Simulation_Context& sim = ctx.sim_ctx;
  const Node_Simulation& s = *simulation;
  const std::vector<Node*> emitters = upstream_of_kind<Node_Emitter>(upstream);
  // All three buffers start empty because the ranges stored below are indices into them. The
  // volume forces of the node and its emitters share one buffer, as do the emitters' shapes and
  // the shapes of all the forces.
  sim.uniforms_forces.clear();
  sim.uniforms_particles_forces.clear();
  sim.uniforms_distance_ops.clear();
  sim.uniforms_distance_ops_max_depth = 0;

  // Built whole, then copied, so no field is left from another frame.
  Uniforms_Advect a{};
  fill_simulation_uniforms(a.sim, sim, *simulation);

  // The Simulation node's forces on the volume, then on the particles.
  Force_Masks masks;
  size_t f = sim.uniforms_forces.size();
  size_t o = sim.uniforms_distance_ops.size();
  scan_force_node_tree(sim, s, simulation, sim.uniforms_forces, &sim.uniforms_distance_ops,
                       &sim.uniforms_distance_ops_max_depth, FORCE_MODES_VOLUME, &masks);
  forces_to_voxels(std::span(sim.uniforms_forces).subspan(f), s);
  a.sim.start_forces = int32_t(f);
  a.sim.num_forces = int32_t(sim.uniforms_forces.size() - f);
  distance_ops_to_volume_space(std::span(sim.uniforms_distance_ops).subspan(o), s);
  // Taken again because the shapes up to here are already in voxel units; only those added by the
  // particle scan may be converted next. The particle forces need no such mark, as this scan alone
  // fills their buffer.
  o = sim.uniforms_distance_ops.size();
  scan_force_node_tree(sim, s, simulation, sim.uniforms_particles_forces, &sim.uniforms_distance_ops,
                       &sim.uniforms_distance_ops_max_depth, FORCE_MODES_PARTICLES, &masks);
  forces_to_voxels(sim.uniforms_particles_forces, s);
  distance_ops_to_volume_space(std::span(sim.uniforms_distance_ops).subspan(o), s);

  // Volume emitters: their shapes, then their forces placed by the emitter.
  const size_t count = std::min<size_t>(emitters.size(), MAX_EMITTERS);
  warn_left_out(left_out_emitters, "Emitter: Volume", emitters, count);
  for (size_t i = 0; i < count; ++i) {
    auto* emitter = expect_kind<Node_Emitter>(emitters[i]);
    Uniforms_Advect_Emitter& e = a.emitter[i];
    // Covers the emitter's own shapes alone. Shapes brought in by its forces are appended after
    // them and stay outside num_shapes.
    e.start_shapes = int32_t(sim.uniforms_distance_ops.size());
    e.num_shapes = append_shapes(sim, emitter, sim.uniforms_distance_ops, s, sim.uniforms_distance_ops_max_depth);
    f = sim.uniforms_forces.size();
    // Taken after append_shapes, which has already converted what it added.
    o = sim.uniforms_distance_ops.size();
    scan_force_node_tree(sim, s, emitter, sim.uniforms_forces, &sim.uniforms_distance_ops,
                         &sim.uniforms_distance_ops_max_depth, FORCE_MODES_VOLUME, &masks);
    distance_ops_to_volume_space(std::span(sim.uniforms_distance_ops).subspan(o), s);
    // Forces found through an emitter are relative to it: they turn with it about its origin and
    // then move to its position. With the emitter at (1, 0, 0), turned 180 degrees about y, a
    // force at (2, 0, 0) goes to (-2, 0, 0) and then to (-1, 0, 0).
    const Quat q = quat_from_euler_degrees(emitter->transform.rotation);
    const std::array<float, 3> at = f32x3(emitter->transform.position);
    for (Force& force : std::span(sim.uniforms_forces).subspan(f)) {
      force.rot = quat_mul(q, force.rot);
      const std::array<float, 3> turned = quat_rotate(q, force.pos);
      force.pos = {turned[0] + at[0], turned[1] + at[1], turned[2] + at[2]};
    }
    // Has to follow the placement above, since the emitter's position is in world units and would
    // be added to voxel coordinates otherwise.
    forces_to_voxels(std::span(sim.uniforms_forces).subspan(f), s);
    e.start_forces = int32_t(f);
    e.num_forces = int32_t(sim.uniforms_forces.size() - f);
    fill_emitter_uniforms(e, *emitter);
  }
  a.emitterCount = int32_t(count);
  sim.advection_uniforms = a;
  // The limited block repeats the emitter records and their count, so it has to be refreshed
  // whenever the full block is; otherwise the two would describe different frames.
  sim.advection_uniforms_limited.emitter = a.emitter;
  sim.advection_uniforms_limited.emitterCount = a.emitterCount;

  setup_colliders(ctx, simulation, upstream);
}

void setup_colliders(Context& ctx, Node_Simulation* simulation, std::span<Node* const> upstream) {
  Simulation_Context& sim = ctx.sim_ctx;
  const std::vector<Node*> colliders = upstream_of_kind<Node_Collider>(upstream);
  sim.uniforms_distance_ops_colliders.clear();
  // Starts at 0 each frame and is stored after the loop, so without colliders the stored depth is
  // 0 and not that of an earlier frame.
  int64_t depth = 0;
  Uniforms_Colliders block{};
  const size_t count = std::min<size_t>(colliders.size(), MAX_COLLIDERS);
  warn_left_out(left_out_colliders, "Collider", colliders, count);
  for (size_t i = 0; i < count; ++i) {
    auto* collider = expect_kind<Node_Collider>(colliders[i]);
    Uniforms_Advect_Collider& c = block.collider[i];
    // Indices into the colliders' own shape buffer, separate from the one used by emitters and
    // forces.
    c.start_shapes = int32_t(sim.uniforms_distance_ops_colliders.size());
    c.num_shapes = append_shapes(sim, collider, sim.uniforms_distance_ops_colliders, *simulation, depth);
    fill_collider_uniforms(c, *collider, nodes_linked_directly(collider, simulation));
  }
  // Holds the clamped count, so readers never go past the filled records; the remaining ones stay
  // zero from the initialisation of `block`.
  block.colliderCount = int32_t(count);
  sim.uniforms_distance_ops_colliders_max_depth = depth;
  sim.collision_uniforms = block;
}

}  // namespace flamelux2
