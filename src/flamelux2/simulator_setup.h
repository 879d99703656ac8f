#pragma once
// The simulation set-up: once per frame the node graph becomes the
// simulator's settings (`ctx.sim_ctx`, `ctx.shading_ctx`), the frame's
// request becomes the reset and step flags, and the counters, the looping
// state, the vector field, the camera, the sizes and the backplate are
// brought up to date. `do_simulation` then only reads what was written here.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"

namespace graph {
struct Node_Color_Gradient;
}

namespace flamelux2 {


// The pending request of the application; the set-up consumes it.
extern std::atomic<flamelux_simulator::Sim_Request> sim_request;
// False until the first set-up of the process has computed its flags.
extern bool simulation_setup_done;

// ---------------------------------------------------------------- the steps other files own
// Called at their steps through this table, so that tests can record them;
// the program's table holds the procedures declared below and in
// simulator_render_setup.h.
struct Setup_Procedures {
  std::string_view name;
  // Particle emitters: `particles_emitters_data`, `uniforms_distance_ops_particles`.
  void (*setup_particle_emitters)(flamelux_simulator::Context& ctx, nodes::Node_Simulation* simulation,
                                  std::span<graph::Node* const> upstream);
  // Camera vectors and matrices for a render size and a centre.
  void (*setup_camera)(flamelux_simulator::Context& ctx, nodes::Node_Camera* camera, std::array<float, 2> size,
                       std::array<float, 2> center);
  // One CPU step of the "Shape: Particles" nodes.
  void (*do_update_particles)(flamelux_simulator::Context& ctx, Project& project);
  // Volume emitters, their shapes and forces, the forces of the Simulation
  // node, particle forces, colliders.
  void (*do_setup_advection)(flamelux_simulator::Context& ctx, Project& project, nodes::Node_Simulation* simulation,
                             std::span<graph::Node* const> upstream);
  void (*render_setup)(flamelux_simulator::Context& ctx, Project& project, flamelux_simulator::Draw_Mode mode,
                       nodes::Node_Scene* scene, nodes::Node_Simulation* simulation, nodes::Node_Volume* volume,
                       nodes::Node_Shading* shading, std::span<graph::Node* const> upstream);
};
extern Setup_Procedures setup_procedures;

// ---------------------------------------------------------------- the set-up

void do_simulation_setup(Project& project, flamelux_simulator::Context& ctx, flamelux_simulator::Draw_Mode mode,
                         double time);
// The steps of the set-up that walk the graph and touch no GPU object: the
// main nodes, the resolution, the shading with its lights, the particle
// emitters, the volume emitters with their shapes and forces, the colliders
// and the volume's mask shapes, with the program's own procedures. False
// when the graph has no scene to simulate. The project-load fuzz replay runs
// it on every project that loads.
bool do_simulation_setup_walks(Project& project, flamelux_simulator::Context& ctx);

// Shading context, lights, skybox and ground of the frame; of the lights,
// the first `nodes::SHADING_LIGHTS_MOST` active ones in the graph's node order.
void setup_shading(flamelux_simulator::Context& ctx, const Project& project, nodes::Node_Scene* scene,
                   nodes::Node_Shading* shading, bool vol_connect);
// The light record of a light node; the empty record for any other node.
flamelux_simulator::Light_Data get_light_data(graph::Node* node);
// Ages the transforms of every moving node of the graph by one frame.
void update_previous_transforms(Project& project);
// Moves shape operations from world units into voxel units.
void distance_ops_to_volume_space(std::span<flamelux_simulator::Distance_Op> ops,
                                  const nodes::Node_Simulation& simulation);

// ---------------------------------------------------------------- emitters, particles, forces, colliders
// The real entries of the procedure table's emitter, particle and advection
// slots.

// The particle emitters on the Simulation node's "Emitters" input:
// `particles_emitters_data` (one record per shape link that is on, one for
// an emitter without shape links, the colour ramps of the first five links
// sampled; the first `nodes::PARTICLE_EMITTER_RECORDS_MOST` records in link
// order, the rest left out) and their mask shapes in
// `uniforms_distance_ops_particles`.
void setup_particle_emitters(flamelux_simulator::Context& ctx, nodes::Node_Simulation* simulation,
                             std::span<graph::Node* const> upstream);
// How many records the particle emitters linked to the Simulation node ask
// for, the limit aside.
int64_t particle_emitter_records_linked(nodes::Node_Simulation* simulation);
// One CPU step of the "Shape: Particles" nodes with their GPU collision pass.
void do_update_particles(flamelux_simulator::Context& ctx, Project& project);
// The advection block (the Simulation node's constants and forces, the
// volume emitters with their shapes and forces), the particle forces, then
// the colliders.
void do_setup_advection(flamelux_simulator::Context& ctx, Project& project, nodes::Node_Simulation* simulation,
                        std::span<graph::Node* const> upstream);
// The colliders upstream of the scene and their shapes.
void setup_colliders(flamelux_simulator::Context& ctx, nodes::Node_Simulation* simulation,
                     std::span<graph::Node* const> upstream);
// 256 samples of a colour gradient node, kept on the node and, linearised,
// in `out`.
void do_setup_gradient(graph::Node_Color_Gradient& gradient, flamelux_simulator::Color_Gradient_Data& out);

// The settings taken from the Shading node, the particle display settings,
// the grid, solver and quality settings and the vortex particles.
struct Connection_Flags {
  bool vol_connect = false;
  bool sim_connect = false;
  bool part_connect = false;
  bool render = false;  // some particle emitter on "Emitters" renders its particles
  bool inject = false;  // some injects into the volume, light or occlusion
};
void setup_shading_settings(flamelux_simulator::Simulation_Context& sim, const nodes::Node_Shading& shading);
void setup_particles_data(flamelux_simulator::Simulation_Context& sim, const nodes::Node_Simulation& simulation,
                          const Connection_Flags& flags);
void setup_grid_and_quality(flamelux_simulator::Simulation_Context& sim, const Project& project,
                            const nodes::Node_Simulation& simulation, const nodes::Node_Scene& scene,
                            flamelux_simulator::Draw_Mode mode);
void setup_vorticles(flamelux_simulator::Simulation_Context& sim, const nodes::Node_Simulation& simulation,
                     nodes::Node_Force_Vorticles* vorticles);

// Whether any link of any pin of `a` has `b` at its other end.
bool nodes_linked_directly(const graph::Node* a, const graph::Node* b);

}  // namespace flamelux2
