#pragma once
// The render half of the per-frame set-up: the Scene, Shading, Simulation,
// Volume Processing and Ground nodes, the project's view toggles and the
// render-quality settings become the post-process and raymarch uniforms;
// colour ramps and curves are baked into the simulator's array textures;
// the Render node's capture settings and the camera reach the settings
// record. Everything runs on the main thread; the only GL calls are the
// uploads of the ramps and curves.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/overlay/fit_rect.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "graph/curve_types.h"

namespace graph {
struct Node_Color_Gradient;
}

namespace flamelux2 {

// The last step of `do_simulation_setup`: everything above, in the CPU zone
// "Render: Setup". `nodes` are the nodes upstream of the Scene, each once.
void render_setup(flamelux_simulator::Context& ctx, Project& project, flamelux_simulator::Draw_Mode mode,
                  nodes::Node_Scene* scene, nodes::Node_Simulation* simulation, nodes::Node_Volume* volume,
                  nodes::Node_Shading* shading, std::span<graph::Node* const> nodes);

// Fills the gradient node's 256-colour table (`colors`, sampled at t = 0,
// 1/255, ... added up) from one sorted order of its keys, and only when its
// colour space or keys differ from those the table was last filled from: a
// gradient of many keys read by several inputs every frame is sorted once
// per change. Main thread.
void sample_gradient_table(graph::Node_Color_Gradient& gradient);

// The colour ramps linked to the Scene's "Color ramp" and the Shading
// node's "Smoke color" and "Fire color" inputs, baked into layers 34, 0 and 1
// of `Gradient_Array_Texture` (32 and 33 hold the running sums of 0 and 1).
void setup_color_ramps(flamelux_simulator::Context& ctx, nodes::Node_Scene* scene, nodes::Node_Shading* shading);

// Numbers every curve of `nodes` (in node order, then curve order) with its
// layer of `Curve_Array_Texture`, resamples the curves whose keys changed,
// uploads and hashes every curve, then fills the life tables of every
// "Shape: Particles" node.
void setup_curves(flamelux_simulator::Context& ctx, std::span<graph::Node* const> nodes);

// The Volume Processing node's borders, post-process and modulations.
// `ground_distance` is the Ground node's (0 without one); the modulations
// name their curves by the ids the previous frame gave them.
void setup_volume_processing(flamelux_simulator::Simulation_Context& sim, const Project& project,
                             const nodes::Node_Volume& volume, const nodes::Node_Simulation& simulation,
                             double ground_distance);

// Copies a Render node's capture settings into `capture_data` and its value
// ranges into the raymarch uniforms.
void apply_render_node_settings(flamelux_simulator::Simulation_Context& sim, const nodes::Node_Render& render_node);

// Camera vectors, ray scales and matrices in voxel space for an image of
// `image_size` pixels of which the window at `pixel_offset` is rendered
// (the viewport passes its render size and (0.5, 0.5)). The window's size
// is that of `Render_Opaque`.
void setup_camera(flamelux_simulator::Context& ctx, nodes::Node_Camera* camera, std::array<float, 2> image_size,
                  std::array<float, 2> pixel_offset);

// The largest rectangle of `aspect` centred in a rectangle, shared with the
// manipulators' letterbox.
using overlay::fit_rect_to_aspect;

// Samples a keyed curve into 256 values. An empty key list first becomes
// the ramp (0, 0), (1, 1) in the lists themselves; keys are sorted in scratch
// only. Keys at the same position make a step; missing values read as 0.
void calculate_curve_values(std::vector<double>& key_positions, std::vector<double>* key_values,
                            graph::Curve_Interpolation interpolation, std::array<float, 256>& values);

}  // namespace flamelux2
