#pragma once
// Key editing on the timeline: the key clipboard, the key commands and
// paste, the value widgets of keys and lanes, the key marker with its menu,
// the lane rows, the curve editor and the gestures over the lanes area.
// Main thread only, inside the timeline's frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "curve/curve.h"
#include "flamelux2/ui_timeline.h"
#include "qui/context.h"

namespace graph {
struct Graph_Context;
}

namespace flamelux2 {

// ---------------------------------------------------------------- key clipboard

// One copied key. On the clipboard it is a 96-byte little-endian record
// (padding zero): node id, parameter index, component, then the key's 72
// bytes. The layout never changes: copies travel between program versions.
struct Copied_Key {
  uint64_t node_id = 0;
  int64_t param_idx = 0;
  int64_t component = 0;
  curve::Key key;
};
inline constexpr size_t COPIED_KEY_SIZE = 96;

// The records one after another, padding written as zero.
std::vector<uint8_t> encode_copied_keys(std::span<const Copied_Key> keys);
// The records of a payload whose length is a whole number of records. The
// clipboard is written by any program: a record with a non-finite position,
// value or tangent delta, or a tangent mode or handle type above 3, refuses
// the whole payload (nothing).
std::optional<std::vector<Copied_Key>> decode_copied_keys(std::span<const uint8_t> bytes);

// Every selected key of the graph (every node, every automation, lanes 0 to
// 3, disabled nodes and hidden lanes included), in node, automation, lane
// and time order, onto the clipboard.
void copy_selected_keys(qui::Context* ctx, Timeline_State* state);
// Removes every selected key of the graph from its lane; a lane left
// without keys is hidden from the curve editor (its automation stays). The
// selection is emptied. The keys are freed when `ctx`'s frame ends: the
// frame's lists (`visible_keys`) still name them.
void remove_selected_keys(qui::Context* ctx, Timeline_State* state);
// Inserts the clipboard's keys so the earliest lands at t_mouse (0 when
// negative or not a number); they become the selection. Keys of unknown
// nodes, of parameters without automation and of components outside 0..3
// are skipped; anything but a valid key payload changes nothing.
void paste_keys(qui::Context* ctx, Timeline_State* state, double t_mouse);
// The insertion step of `paste_keys` over records already checked.
void paste_copied_keys(Timeline_State* state, graph::Graph_Context* graph, std::span<const Copied_Key> keys,
                       double t_mouse);

// Every key of every lane of every automation of every node.
std::vector<curve::Key*> get_all_keys_from_graph(graph::Graph_Context* graph);
// The key list of one lane; a missing automation or a component beyond the
// parameter's count is a broken invariant.
curve::Key_Array& get_parameter_automation_keys(graph::Node* node, int64_t index, int component);

// ---------------------------------------------------------------- commands and view

// The lanes area's commands: the empty-space menu, the focus, the focus
// commands (only the first performed of "delete", "cut", "copy", "paste",
// "select-all", "search") and the view, mode and jump commands.
// `area` is the lanes area, `panel_clip` the panel's clip rectangle.
void timeline_key_commands(qui::Context* ctx, Timeline_State* state, qui::Panel* panel, qui::Rect area,
                           qui::Rect panel_clip);
// "fit-timeline-view-to-all" and "-selected" over a list of keys: nothing
// with fewer than two; an extent of zero leaves that axis alone.
void fit_view_to_keys(qui::Context* ctx, Timeline_State* state, std::span<curve::Key* const> keys, int32_t view_width);

// The gestures over the lanes area: wheel zoom and scroll, panning, follow,
// clamps, dragging keys in time, the rubber band, the purge and the drag
// flags; hints go to `status`.
void timeline_key_gestures(qui::Context* ctx, Timeline_State* state, qui::Rect area);

// Horizontal and vertical wheel factors, never below 0.1, and the zoom
// limits of the value axis.
double wheel_zoom_factor(double dy, double per);
inline constexpr double CURVE_ZOOM_MIN = 0.001, CURVE_ZOOM_MAX = 1000;
// The time-scaling factor for a mouse step of dx pixels at d pixels from
// the pivot: d at least 60 and d - dx at least 1.
double key_scale_factor(double d, double dx);

// ---------------------------------------------------------------- value widgets

enum class Key_Value_Class { Number, Bool, Enumeration, Unsupported };
Key_Value_Class key_value_class(const graph::Node* node, int64_t index);
// Denormalised display value and its inverse, through the parameter's
// bounds and exponent (the graph's one mapping).
double key_value_to_number(const graph::Node* node, int64_t index, double n);
double key_number_to_value(const graph::Node* node, int64_t index, double v);
// Enumerations: the first member at the top of 0..1.
int64_t key_value_to_enum_index(double n, int64_t count);
double enum_index_to_key_value(int64_t i, int64_t count);
// The number field's options for the parameter's bounds mode.
qui::Widget_Opts bounds_mode_options(const graph::Node* node, int64_t index);

void ui_timeline_key_value_widget(qui::Context* ctx, graph::Node* node, int64_t param_idx, int component,
                                  curve::Key* key, qui::Widget_Opts opts);
void ui_timeline_multi_key_value_widget(qui::Context* ctx, Timeline_State* state, graph::Node* node, int64_t param_idx,
                                        int component);
std::vector<curve::Key*> ui_timeline_get_all_selected_keys_for_component(Timeline_State* state, graph::Node* node,
                                                                         int64_t param_idx, int component);

// ---------------------------------------------------------------- key marker, lanes, curve editor

// One key's marker in the queued cell: selection, playhead jump, tooltip and
// the key menu. `view` is the curve editor's band, all zero in lane rows.
void ui_timeline_key_extra(qui::Context* ctx, Timeline_State* state, graph::Node* node, int64_t param_idx,
                           int component, curve::Key* key, qui::Rect view);
// "Align" of the key menu: every key takes the extreme key's value (top,
// bottom) or time (left, right); the first extreme in list order wins.
enum class Key_Align { Top, Left, Right, Bottom };
void align_selected_keys(std::span<curve::Key* const> keys, Key_Align side);
// "Fit View" of the key menu over the selected keys.
void fit_view_horizontally(qui::Context* ctx, Timeline_State* state, std::span<curve::Key* const> keys, qui::Rect view);
void fit_view_vertically(Timeline_State* state, std::span<curve::Key* const> keys);

// The value band of the curve editor over `body`: its height (at least one
// pixel) and top.
struct Curve_Band {
  int32_t h = 1;
  int32_t y0 = 0;
};
Curve_Band curve_band(const Timeline_State* state, qui::Rect body);
// Whether the one selected key `keys[i]` shows its tangent handle of `side`
// (0 in, 1 out): only towards a neighbour over a Bezier segment (a segment
// takes the first tangent mode of the key it starts at).
bool key_shows_handle(std::span<curve::Key* const> keys, size_t i, int side);
// Value ticks of the scale for the band's zoom.
int curve_tick_count(double zoom_y);

// The curve editor over the lanes area (`area`), after the rows listed the
// visible lanes.
void ui_timeline_curve_editor(qui::Context* ctx, Timeline_State* state, qui::Rect area);

}  // namespace flamelux2
