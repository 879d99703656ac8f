#pragma once
// The timeline panel: the project clock's transport, the loop region, the
// current time, the lanes of the animated nodes with their region bars and
// special lanes, the playhead, the scrubber and the loop and repeat markers.
// Drawn once a frame inside the timeline section's cell; main thread only.
//
// Times are seconds everywhere; frames are seconds times the Simulation
// node's rate, rounded half away from zero.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "curve/curve.h"
#include "qui/context.h"
#include "qui/draw.h"
#include "qui/selection/selection.h"

namespace graph {
struct Graph_Context;
struct Lane;
struct Node;
}  // namespace graph
namespace nodes {
struct Node_Simulation;
}

namespace flamelux2 {

struct Project;

// One lane of one parameter component, as the curve editor lists it.
struct Curve_Lane_Ref {
  graph::Node* node = nullptr;
  int64_t parameter = 0;
  int32_t component = 0;  // 0 to 3
  graph::Lane* lane = nullptr;
};

// The panel's record, kept for the life of the UI context under
// "#timeline_ctx" (`timeline_state`).
struct Timeline_State {
  std::string search_text;
  bool panning = false;                  // a middle-button pan is in progress
  std::array<double, 2> pan{};           // x: pixels of the time axis; y: curve band offset
  std::array<double, 2> zoom{};          // x: pixels per second at UI scale 1; y: curve band zoom
  qui_selection::Selection<curve::Key*> selection;
  std::unordered_map<curve::Key*, bool> previous_selection;  // the selected set at the end of the last frame
  bool was_playing = false;              // the playing flag while the scrubber is held
  bool curve_editor = false;
  std::vector<curve::Key*> visible_keys;  // markers drawn this frame
  std::vector<Curve_Lane_Ref> curve_lanes;
  std::unordered_map<const graph::Lane*, bool> selected_lanes;
  std::unordered_map<const graph::Lane*, bool> previous_selected_lanes;
  bool scaling_keys = false;
  bool ruler_dragging = false;  // the ruler was pressed: the scrubber takes the drag
  // The project graph the key references above belong to (see
  // `forget_replaced_graph`).
  uint64_t graph_generation = 0;
  qui::Rect scrubber_rect;  // where the scrubber's handle was drawn last
};

// The panel's state of this UI context, made on first use with the initial
// pan and zoom; lives until the context is finished.
Timeline_State* timeline_state(qui::Context* ctx);

// Empties the selection, the previous selection, the lane maps and the drag
// flags when the project's graph was replaced (undo, redo, another project)
// since the state last looked: its keys were freed with the old graph.
void forget_replaced_graph(Timeline_State* state, const Project* project);

// ---- the Simulation node and the time axis

// The one enabled Simulation node of the graph in graph order; none when
// there is none or more than one.
nodes::Node_Simulation* find_simulation_node(const graph::Graph_Context* graph);

// Screen x of time t on an axis whose origin (t = 0 at pan 0) is `origin_x`:
// origin_x + int(t * zoom * scale - pan), saturated to +-2^30. None for a
// non-finite t or axis.
std::optional<int32_t> timeline_time_to_x(double t, int32_t origin_x, double pan, double zoom, double scale);
// The inverse: the time at screen x.
double timeline_x_to_time(int32_t x, int32_t origin_x, double pan, double zoom, double scale);
// Half away from zero, the rounding of every frame number and whole value.
double timeline_round(double v);

// The key area (ruler and lanes alike) starts this many pixels right of the
// timeline's left edge; the panel sets it from its vertical divider every
// frame, so keys, bars and the ruler line up wherever the divider sits.
extern int32_t timeline_key_area_offset;

// Adds every key of the parameter's lane `component` (-1: all four) to the
// selection, keeping what is selected.
void select_automation_keys(Timeline_State* state, graph::Node* node, int64_t index, int component);

// ---- deletions while the timeline is drawn
//
// The lanes view lists keys and lanes as it draws them (`visible_keys`,
// `curve_lanes`) and reads the lists later in the frame, so what a command
// of the frame deletes leaves its owner at once and is freed when the frame
// ends (`qui::defer_disposal`).

void defer_key_disposal(qui::Context* ctx, curve::Key* key);
// Drops the keys `removed` names from the frame's list of drawn keys and
// from the selection (its current, touched, initial and previous sets).
void forget_removed_keys(Timeline_State* state, const std::function<bool(curve::Key*)>& removed);
// Takes the parameter's automation (-1: every automation) off the node; a
// parameter without one is left alone. Its keys and lanes leave the
// timeline's lists and selection of `ctx` at once.
void remove_automation_at_frame_end(qui::Context* ctx, graph::Node* node, int64_t index);

// ---- the panel

// Keeps the playhead in view while playing; off at every start, not stored.
extern bool follow_playhead;

// The whole panel in the next layout cell of the current layout.
void ui_timeline(qui::Context* ctx);
// The lanes area below the header: node and parameter rows, special lanes,
// markers and scrubber.
void ui_timeline_main(qui::Context* ctx, Timeline_State* state);
// Every lane of every automation in ascending time order again (edits of
// the frame may have moved keys past each other); keys at equal times may
// change places.
void sort_automation_keys(graph::Graph_Context* graph);

// The number box of a time in seconds, shown as seconds or as frames of the
// Simulation node (preference `use_frame_units`); adaptive: the decimals
// follow the project time. Takes the next cell.
qui::Widget_Result ui_timeline_time_value(qui::Context* ctx, std::string_view label, double* seconds, bool adaptive,
                                          qui::Widget_Opts opts);
// Seconds to a frame at the rate of `loop_region_sim_node` (60 without one).
int timeline_seconds_to_frame(double seconds);
// Set by the panel just before it draws the loop region.
extern nodes::Node_Simulation* loop_region_sim_node;

// ---- region bars

// A range of simulation frames; the pointed values are edited in place.
struct Region_Bar_Values {
  double* first_frame = nullptr;
  double* frame_count = nullptr;
  double* stride = nullptr;
  double frame_limit = 0;  // above 0 and below the count: only that many shown filled
};
inline constexpr uint32_t REGION_BAR_CHANGED = 0x2;
// One bar lane in the next cell; returns REGION_BAR_CHANGED when a value
// differs from its value at entry. `sim` gives the rate (60 without).
uint32_t ui_timeline_region_bar(qui::Context* ctx, Timeline_State* state, const nodes::Node_Simulation* sim,
                                Region_Bar_Values values);

// Frames of simulation per frame of an imported animation: the simulation
// rate over |fps| (override) or over the take's rate; 1 when either is 0 or
// the ratio is not finite.
double import_frame_ratio(double simulation_rate, bool override_fps, double fps, const double* take_rate);

// One component row of a parameter: label (the component's entry of
// `component_labels`, else the parameter's label) with the search
// `highlights`, loop mode, value cell, visibility and, outside the curve
// editor, the key strip. Lists a visible lane in `curve_lanes`.
void ui_timeline_lane(qui::Context* ctx, Timeline_State* state, graph::Node* node, int64_t param_idx, int component,
                      std::span<const std::string> component_labels, std::span<const qui::Text_Range> highlights);

// How many lanes a parameter's value type has (1 to 4); 0 for a type the
// timeline cannot animate.
int parameter_component_count(const graph::Node* node, int64_t index);

}  // namespace flamelux2
