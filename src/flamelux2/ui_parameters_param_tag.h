#pragma once
// The parameter panel's tag rows: the one callback the panel calls for every
// key of a node's list that begins with "#", which offers the tag to the
// rows every node type shares and then to the branch of the node's type, and
// the widgets of the branches drawn here (gradient editor, Simulation grid
// and solver rows, MIDI learn, waveform and envelope previews, particle
// scale-by-life curves, the colour selector's previews).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "flamelux2/nodes/simulator_enums.h"
#include "qui/context.h"
#include "qui/graph/parameters/parameters.h"

namespace graph {
struct Node;
struct Node_Adsr;
}  // namespace graph
namespace nodes {
struct Node_Simulation;
}

namespace flamelux2 {

using Tag_Parameters_Context = qui_graph_parameters::Parameters_Context;

// The panel's tag-widget callback; always true (the row counts as handled
// whether or not anything was drawn).
bool ui_parameters_param_tag(qui::Context* ctx, Tag_Parameters_Context* pctx, graph::Node* node, std::string_view tag);

// One node type's tag rows. `common_ending` false: the branch leaves the
// layout exactly as it found it for tags that are not its own, and the
// callback adds no closing row.
using Tag_Branch_Proc = void (*)(qui::Context* ctx, Tag_Parameters_Context* pctx, graph::Node* node,
                                 std::string_view tag);
struct Tag_Branch {
  graph::Type_Id type;
  Tag_Branch_Proc draw;
  bool common_ending = true;
};
// Every branch, looked up by the node record's type.
std::span<const Tag_Branch> tag_branches();

// Where the Color: Gradient editor drew its strip last.
extern qui::Rect gradient_editor_strip;

// ---- shared rows

// A label row with the grid size (each axis rounded up to a multiple of 32,
// at least 32) and its voxel count, upscaled when asked.
void voxel_count_label(qui::Context* ctx, std::string_view label, flamelux_simulator::Upscaler_Setting upscaling,
                       const std::array<double, 3>& resolution);
std::string voxel_count_text(flamelux_simulator::Upscaler_Setting upscaling, const std::array<double, 3>& resolution);

// ---- the Simulation node's loop

// Frames from the project's loop region at `rate` frames a second, rounded
// half away from zero; non-finite products give 0.
std::array<double, 2> loop_region_to_bounds(const std::array<double, 2>& region, double rate);
// The region back from frames. A rate of 0 or less (or not finite) cannot
// turn frames into seconds: the region is kept as it was.
std::array<double, 2> loop_bounds_to_region(const std::array<double, 2>& bounds, double rate,
                                            const std::array<double, 2>& region);

// ---- the envelope preview

inline constexpr int ENVELOPE_SAMPLES = 512;
inline constexpr double ENVELOPE_PREVIEW_SUSTAIN = 0.5;
// The preview's length: attack + decay + the preview sustain + release, at
// least 3 s; may be infinite when the durations passed their bounds.
double envelope_preview_length(const graph::Node_Adsr& node);
// One pass through the envelope over `length` seconds, each sample level x 2
// - 1 (so 0..1 fills -1..1).
void envelope_preview_samples(const graph::Node_Adsr& node, double length, std::span<double, ENVELOPE_SAMPLES> samples);
// Where the running envelope stands on the preview's time axis; negative
// while it is idle.
double envelope_marker_time(const graph::Node_Adsr& node);

}  // namespace flamelux2
