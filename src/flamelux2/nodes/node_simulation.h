#pragma once
// The Simulation node: its panel (tabs and rows), the simple-settings mode
// that derives the combustion set from four sliders, the pressure-solver
// presets and the hash that tells the panel the requested grid changed.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// ---------------------------------------------------------------- slots

void node_simulation_get_tabs(graph::Node* node, std::vector<std::string>* result);
void node_simulation_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
// Simple mode: rebuilds `remap_parameters` from the sliders. Switching to
// advanced mode seeds `adv_parameters` from them once.
void node_simulation_update(graph::Node* node);

// The combustion set the four sliders give.
Node_Simulation_adv_parameters simulation_simple_mode_parameters(const Node_Simulation& node);

// ---------------------------------------------------------------- pressure-solver presets

inline constexpr int PROJECTION_QUALITY_COUNT = 4;
// The six counts of a preset, in field order.
Projection_Controls projection_quality_preset(Projection_Quality quality);
// The preset whose six counts all equal `controls`, if any.
std::optional<Projection_Quality> projection_controls_quality(const Projection_Controls& controls);
// Writes a preset's six counts into the node.
void set_projection_controls_quality(Node_Simulation* node, Projection_Quality quality);

// ---------------------------------------------------------------- requested grid

// The most voxels a grid takes on an axis: the 3D texture size every OpenGL
// 4.5 driver holds (a texture's size also has to fit its 32-bit count).
inline constexpr double MAX_VOXELS_PER_AXIS = 2048;

// A hash of the bytes of the requested voxel count, voxel size and upscaling
// (never 0, which stands for "no grid applied yet").
graph::u64 requested_resolution_hash(const Node_Simulation& node);
// The voxel count the simulation set-up makes of a requested one on an axis:
// brought into [0, MAX_VOXELS_PER_AXIS] (not a number: 0), truncated, then
// rounded up to a multiple of 32, at least 32.
double applied_voxel_count(double requested);
// Whether the grid in use (`num_voxels`, `voxel_size`, `upscaling`) is what
// applying the requested one would give.
bool requested_grid_is_applied(const Node_Simulation& node);
// Whether the requested grid differs from the applied one: from the last
// "Apply New Resolution" press by the hash it stored; before any since
// creation or loading, by the grid in use, so a request saved unapplied is
// still one when the project is opened again.
bool requested_resolution_changed(Node_Simulation* node);
// The "Apply New Resolution" press: the set-up applies the requested grid at
// its next run, and the panel takes it as applied.
void apply_requested_resolution(Node_Simulation* node);
// Brings each requested voxel count into [0, MAX_VOXELS_PER_AXIS] (one that
// is not a number becomes 0); the first value it changed, if any.
std::optional<double> clamp_requested_voxels(Node_Simulation* node);

// ---------------------------------------------------------------- rate

// The rate the simulation steps at: the Timestep as it is, every value of
// the field's range (0 excepted) and beyond it alike, so a project steps as
// it was saved, 0.5 Hz as two-second steps. A rate that cannot be simulated
// steps at FALLBACK_SIMULATION_RATE instead: 0 (in the field's range), and
// what a file may hold besides, a negative rate, one that is not a number
// or infinite, or one whose step or rate a single-precision real cannot
// hold. A rate of 0 would make no step at all, and the export that waits for
// the steps would never end.
inline constexpr double FALLBACK_SIMULATION_RATE = 1;
bool simulation_rate_usable(double rate);
double simulation_step_rate(const Node_Simulation& node);
// The rate every conversion between a project's frames and its seconds uses
// (the timeline, the project's advance, the export's loop region): the rate
// the node's simulation steps at, RATE_WITHOUT_SIMULATION without one, so a
// frame lasts as long on the timeline as the step it shows.
inline constexpr double RATE_WITHOUT_SIMULATION = 60;
double simulation_step_rate(const Node_Simulation* node);

}  // namespace nodes
