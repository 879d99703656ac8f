// The timeline panel's record, its time axis and header: transport, loop
// settings, the current time, search and mode toggles, the scroller, the
// ruler with the loop region, then the lanes and the key sort.
#include "flamelux2/ui_timeline.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "graph/automation.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "qui/app_hooks.h"
#include "qui/draw.h"
#include "qui/editor_widgets.h"
#include "qui/layout.h"
#include "qui/onboarding/onboarding.h"
#include "qui/qprofiler/profiler.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

using qui::Color_Id;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using qui::Widget_Opt;
using qui::Widget_Opts;
using F = qui::Widget_Result_Flag;
using Looping = flamelux_simulator::Simulation_Looping_Mode;

// Starts at the second divider's default and is overwritten by ui_timeline in each frame that has
// a project, with the ruler's distance from the panel's left edge.
int32_t timeline_key_area_offset = 316;
bool follow_playhead = false;
// Recorded by loop_region when it draws the band, and read by timeline_seconds_to_frame for the
// step rate. The graph owns the node; this is a plain pointer to it.
nodes::Node_Simulation* loop_region_sim_node = nullptr;

namespace {

// Multiplies the alpha the colour already has, so a translucent colour becomes fainter still: 255
// at 0.2 gives 51, while 128 at 0.2 gives 26.
qui::Color scaled_alpha(qui::Color c, double f) {
  c.a = uint8_t(std::clamp(std::round(double(c.a) * f), 0.0, 255.0));
  return c;
}

int32_t px(qui::Context* ctx, int32_t logical) { return qui::resolve_unit(ctx, Unit(logical)); }

// Pairs with the `new` in timeline_state; the context holds the state as a bare void pointer, so
// the type has to be restored before the delete.
void delete_state(qui::Context*, void* udata) { delete static_cast<Timeline_State*>(udata); }

const Widget_Opts TRANSPORT_OPTS{Widget_Opt::Text_Align_Center, Widget_Opt::No_Highlight, Widget_Opt::No_Frame,
                                 Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};
const Widget_Opts MENU_OPTS{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};

// The toolkit's raise of a node: a new front z order unless it is in front.
void make_active_and_raise(graph::Graph_Context* graph, graph::Node* node) {
  graph->active_node_id = node->id;
  // The node in front holds the graph's largest z order. With a maximum of 7, a node at 3 moves to
  // 8 and the maximum follows; a node already at 7 is left alone, so repeated calls don't use up
  // numbers.
  if (node->z_index != graph->max_z_index) node->z_index = ++graph->max_z_index;
}

}  // namespace

// ---------------------------------------------------------------- state

Timeline_State* timeline_state(qui::Context* ctx) {
  // One per UI context, wherever the panel is drawn from: a root id.
  const uint64_t id = qui::hash_label(qui::ID_SEED, "#timeline_ctx");
  // Only the pointer sits in the context's state store. The record itself is on the heap, so the
  // address handed out stays the same from frame to frame, and the search box can build its id
  // from it.
  void* stored = qui::get_state_as<void*>(ctx, id, nullptr);
  if (stored != nullptr) return static_cast<Timeline_State*>(stored);
  auto* state = new Timeline_State;
  // A pan of minus one padding puts time zero one padding to the right of the ruler's left edge,
  // since positions are computed as time times zoom minus pan. The scroller adds the padding back
  // to read this as zero.
  state->pan = {-double(ctx->style.size(Size_Id::Padding_X)), 0};
  // The horizontal zoom is in logical pixels per second; the style's scale is multiplied in
  // wherever it is used.
  state->zoom = {140, 1};
  qui::set_state(ctx, id, qui::Basic{static_cast<void*>(state)});
  // Registered once, right after the allocation, as later calls return early with the stored
  // pointer.
  ctx->finalizers.push_back({delete_state, state});
  return state;
}

// The state holds raw pointers to keys and lanes of the graph. When the project's generation
// number changes, those may point into a graph that is gone, so they are dropped along with any
// drag in progress. Pan, zoom and the search text refer to no graph and are kept. Has to run
// before anything in the frame reads the selection or the lane lists.
void forget_replaced_graph(Timeline_State* state, const Project* project) {
  // Without a project the generation counts as 0.
  const uint64_t generation = project != nullptr ? project->graph_generation : 0;
  if (state->graph_generation == generation) return;
  state->graph_generation = generation;
  state->selection.initial.clear();
  state->selection.selected.clear();
  state->selection.touched.clear();
  state->selection.box_active = state->selection.box_was_active = false;
  state->selection.changed = state->selection.dragging = false;
  state->previous_selection.clear();
  state->visible_keys.clear();
  state->curve_lanes.clear();
  state->selected_lanes.clear();
  state->previous_selected_lanes.clear();
  state->scaling_keys = false;
  state->panning = false;
}

// Returns the graph's single active simulation node. A null graph, no such node, or two of them
// all give null, so callers treat an ambiguous graph as one without a simulation.
nodes::Node_Simulation* find_simulation_node(const graph::Graph_Context* graph) {
  if (graph == nullptr) return nullptr;
  nodes::Node_Simulation* found = nullptr;
  for (graph::Node* node : graph->nodes) {
    // The exact type comparison is what makes the static_cast below valid.
    if (node == nullptr || !node->active() || node->info->type != graph::type_of<nodes::Node_Simulation>()) continue;
    if (found != nullptr) return nullptr;
    found = static_cast<nodes::Node_Simulation*>(node);
  }
  return found;
}

double timeline_round(double v) { return std::round(v); }  // std::round: halves away from zero

// Gives the pixel column of time `t`, or none when the product is infinite or not a number. With
// an origin of 300, a pan of -8, a zoom of 140 and a scale of 1, time 2 gives 280 + 8 = 288 and so
// column 588.
std::optional<int32_t> timeline_time_to_x(double t, int32_t origin_x, double pan, double zoom, double scale) {
  const double offset = t * zoom * scale - pan;
  if (!std::isfinite(offset)) return std::nullopt;
  // Clamping to 2^30 either way keeps the cast to int32_t defined and leaves room to add ordinary
  // widths to the result without overflow.
  constexpr double LIMIT = double(int32_t(1) << 30);
  return int32_t(std::clamp(double(origin_x) + std::trunc(offset), -LIMIT, LIMIT));
}

// The inverse of timeline_time_to_x apart from its truncation and clamp: column 588 with the same
// origin, pan and zoom gives (288 - 8) / 140 = 2. Zoom and scale must not be zero.
double timeline_x_to_time(int32_t x, int32_t origin_x, double pan, double zoom, double scale) {
  return (double(x) - double(origin_x) + pan) / zoom / scale;
}

// Adds the keys of one automated parameter to the selection without clearing what is selected. A
// negative component takes all four lanes; a parameter without automation changes nothing.
void select_automation_keys(Timeline_State* state, graph::Node* node, int64_t index, int component) {
  const auto it = node->parameter_automation.find(index);
  if (it == node->parameter_automation.end()) return;
  for (int c = 0; c < 4; ++c) {
    if (component >= 0 && c != component) continue;
    for (curve::Key* key : it->second.lanes[size_t(c)].keys) state->selection.selected.insert(key);
  }
}

// Puts off freeing the key, because code later in the frame may still hold its address. The
// state's own lists are not touched here; forget_removed_keys clears those.
void defer_key_disposal(qui::Context* ctx, curve::Key* key) {
  qui::defer_disposal(ctx, key, [](void* k) { curve::free_key(static_cast<curve::Key*>(k)); });
}

// Drops matching keys from every list of key pointers in the state, and frees nothing.
// `previous_selection` is keyed by the key's address, so its entries are tested by `first`. The
// predicate should compare addresses only if the keys may already be freed.
void forget_removed_keys(Timeline_State* state, const std::function<bool(curve::Key*)>& removed) {
  std::erase_if(state->visible_keys, removed);
  std::erase_if(state->selection.selected, removed);
  std::erase_if(state->selection.touched, removed);
  std::erase_if(state->selection.initial, removed);
  std::erase_if(state->previous_selection, [&](const auto& entry) { return removed(entry.first); });
}

// An index of zero or more removes that parameter's automation, if it has one; a negative index
// removes all of the node's automation.
void remove_automation_at_frame_end(qui::Context* ctx, graph::Node* node, int64_t index) {
  std::vector<int64_t> indices;
  if (index >= 0) {
    if (node->parameter_automation.contains(index)) indices.push_back(index);
  } else {
    // The indices are copied out first, since detaching entries inside a loop over the map would
    // change the map being walked.
    for (const auto& [i, automation] : node->parameter_automation) indices.push_back(i);
  }
  if (indices.empty()) return;
  // The rest of the frame neither jumps to nor draws what is removed.
  std::unordered_set<const void*> gone;
  for (const int64_t i : indices)
    for (graph::Lane& lane : node->parameter_automation.at(i).lanes) {
      // One set holds the addresses of lanes and of keys alike, so the same lookup serves the key
      // lists and the curve lanes below. It is filled while the automation is still attached,
      // because `at(i)` needs the entries in place.
      gone.insert(&lane);
      for (const curve::Key* key : lane.keys) gone.insert(key);
    }
  Timeline_State* state = timeline_state(ctx);
  forget_removed_keys(state, [&](curve::Key* k) { return gone.contains(k); });
  std::erase_if(state->curve_lanes, [&](const Curve_Lane_Ref& ref) { return gone.contains(ref.lane); });
  // Detaching happens now, so the node's map no longer offers the automation, while the deletion
  // of the detached object is deferred.
  for (const int64_t i : indices)
    qui::defer_disposal(ctx, graph::detach_parameter_automation(node, i), graph::delete_detached_automation);
}

// ---------------------------------------------------------------- time display

int timeline_seconds_to_frame(double seconds) {
  // Frame number nearest to a time, at the step rate of the node loop_region recorded: 1.26 s at
  // 60 steps a second is 75.6, so frame 76.
  const double rate = nodes::simulation_step_rate(loop_region_sim_node);
  const double frame = timeline_round(seconds * rate);
  // Converting a non-finite or out-of-range double to int is undefined, hence the zero here and
  // the clamp below.
  if (!std::isfinite(frame)) return 0;
  return int(std::clamp(frame, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// A draggable number for a time held in seconds, shown in frames when the preference asks for it
// and the graph has a usable simulation node. The caller's value stays in seconds in both cases.
qui::Widget_Result ui_timeline_time_value(qui::Context* ctx, std::string_view label, double* seconds, bool adaptive,
                                          Widget_Opts opts) {
  const Project* project = current_project;
  const nodes::Node_Simulation* sim = project != nullptr ? find_simulation_node(project->graph) : nullptr;
  const Rect cell = qui::layout_next(ctx);
  // The cell is taken only to measure its width and is then put back for the number widget to use.
  // Cells wider than 80 logical pixels have room for the long unit name.
  qui::layout_queue_rect(ctx, cell);
  const bool long_unit = cell.w > px(ctx, 80);
  if (sim != nullptr && config::preferences.use_frame_units) {
    const double rate = nodes::simulation_step_rate(*sim);
    // The rounded count is a local copy, written back only on an edit. A time of 0.51 s at 60
    // steps a second shows as frame 31 yet stays 0.51 until the user changes it; writing it back
    // each frame would snap the time while it is merely displayed.
    double frames = timeline_round(*seconds * rate);
    const qui::Widget_Result r =
        qui::drag_number_format(ctx, label, &frames, long_unit ? "frames" : "f", 0, 1000000, "%.0f", opts);
    if (r.has(F::Submit) || r.has(F::Change)) *seconds = frames / rate;
    return r;
  }
  std::string_view format = "%.3f";
  if (adaptive) {
    const double t = project != nullptr ? project->time : 0;
    // Fewer decimals as the project's time grows, so the text keeps to a narrow box: 99.5 shows as
    // 99.500, 250.5 as 250.50 and 12000.4 as 12000. The choice follows the project's time, not
    // `*seconds`.
    format = t < 100 ? "%.3f" : t < 1000 ? "%.2f" : t < 10000 ? "%.1f" : "%.0f";
  }
  return qui::drag_number_format(ctx, label, seconds, long_unit ? "seconds" : "s", 0, 1000000, format, opts);
}

// ---------------------------------------------------------------- header

namespace {

// Splits one cell of the header row into five equal buttons. Each one performs the named command
// rather than acting on the project itself, so a click and the keyboard shortcut take the same
// path.
void transport_buttons(qui::Context* ctx, Project* project) {
  const Rect column = qui::layout_next(ctx);
  qui_onboarding::add_rect_rect("timeline/transport_controls", column, false);
  qui::layout_queue_rect(ctx, column);
  qui::layout_split_columns(ctx, 5);
  // The modifiers must equal Shift exactly, so Ctrl with Shift still gives the plain reset.
  const bool shift_only = ctx->io.modifiers == qui::Modifier_Keys{qui::Modifier_Key::Shift};
  if (qui::button(ctx, "##reset", "reset_timeline", TRANSPORT_OPTS).has(F::Submit))
    qui::perform_shortcut(ctx, shift_only ? "hard-reset" : "reset");
  qui_onboarding::add_rect_rect("timeline/reset", ctx->last_rect, false);
  qui::command_tooltip(ctx, "reset", "");
  if (qui::button(ctx, "##prev-key", "timeline_prev_key", TRANSPORT_OPTS).has(F::Submit))
    qui::perform_shortcut(ctx, "go-to-previous-key");
  qui::command_tooltip(ctx, "go-to-previous-key", "");
  const bool exporting = project->viewport_tab == VIEWPORT_TAB_EXPORT;
  Widget_Opts play_opts = TRANSPORT_OPTS;
  // On the export tab the play button is drawn but takes no input, and the check on its result
  // below keeps the command from running as well.
  if (exporting) play_opts.add(Widget_Opt::No_Interact);
  const qui::Widget_Result play =
      qui::button(ctx, "##play/pause", project->playing ? "pause_timeline" : "play_timeline", play_opts);
  if (play.has(F::Submit) && !exporting) qui::perform_shortcut(ctx, "pause");
  qui_onboarding::add_rect_rect("timeline/play_pause", ctx->last_rect, false);
  qui::command_tooltip(ctx, "pause", "");
  if (qui::button(ctx, "##next-key", "timeline_next_key", TRANSPORT_OPTS).has(F::Submit))
    qui::perform_shortcut(ctx, "go-to-next-key");
  qui::command_tooltip(ctx, "go-to-next-key", "");
  if (qui::button(ctx, "##step", "move_forward", TRANSPORT_OPTS).has(F::Submit)) qui::perform_shortcut(ctx, "step-once");
  qui::command_tooltip(ctx, "step-once", "");
  // Balances the clip rectangle that layout_split_columns leaves pushed; the header does the same
  // after its four mode toggles.
  qui::pop_clip_rect(ctx);
}

void loop_settings_popup(qui::Context* ctx, Project* project) {
  const bool open = qui::begin_attached_popup(ctx, "#loop_settings");
  if (!open) {
    // end_popup is called with the open flag in both cases, so the closed path must not return
    // before it.
    qui::end_popup(ctx, open);
    return;
  }
  const Unit width[] = {Unit(120)};
  qui::layout_row(ctx, width, {}, true);
  qui::button(ctx, "Timeline", {}, {Widget_Opt::No_Interact, Widget_Opt::No_Round_Corners});
  // A negative spacing of one divider makes neighbouring rows overlap by their border, so it isn't
  // drawn twice as thick. With a divider of zero there is nothing to overlap.
  qui::push_size(ctx, Size_Id::Spacing_Y, Unit(ctx->style.size(Size_Id::Divider) == 0 ? 0 : -ctx->style.size(Size_Id::Divider)));
  if (qui::menu_item(ctx, "Loop", {}, project->settings.loop ? "check_button" : "blank", MENU_OPTS).has(F::Submit))
    project->settings.loop = !project->settings.loop;
  if (nodes::Node_Simulation* sim = find_simulation_node(project->graph)) {
    qui::button(ctx, "Simulation", {}, {Widget_Opt::No_Interact, Widget_Opt::No_Round_Corners});
    // Both flags are read before either item can change the mode. Loop and Repeat share one enum
    // value, so choosing one replaces the other, and choosing the ticked one returns to
    // No_Looping.
    const bool looping = sim->looping_mode == Looping::Loop_Simulation;
    const bool repeating = sim->looping_mode == Looping::Repeat_Simulation;
    if (qui::menu_item(ctx, "Loop##sim", {}, looping ? "check_button" : "blank", MENU_OPTS).has(F::Submit))
      sim->looping_mode = looping ? Looping::No_Looping : Looping::Loop_Simulation;
    if (qui::menu_item(ctx, "Repeat", {}, repeating ? "check_button" : "blank", MENU_OPTS).has(F::Submit))
      sim->looping_mode = repeating ? Looping::No_Looping : Looping::Repeat_Simulation;
    if (qui::menu_item(ctx, "Time Controls", {}, "timecontrol", MENU_OPTS).has(F::Submit)) {
      make_active_and_raise(project->graph, sim);
      // Raising the node alone would leave its parameters on whichever tab was last shown; this
      // request names the tab and carries the current time.
      qui::parameter_reveal_request = {.set = true, .index = 0, .time = ctx->current_time, .tab = "Time Control"};
    }
  }
  qui::pop_size(ctx);
  qui::end_popup(ctx, open);
}

void number_box_context_popup(qui::Context* ctx) {
  const bool open = qui::begin_popup(ctx, "#numberbox_context");
  if (open) {
    const Unit width[] = {Unit(120)};
    qui::layout_row(ctx, width, {}, true);
    // The caption names the unit the click switches to, not the one in use.
    qui::menu_item_shortcut(ctx, "toggle-timeline-frame-units",
                            config::preferences.use_frame_units ? "Use Seconds" : "Use Frames", {}, MENU_OPTS);
  }
  qui::end_popup(ctx, open);
}

// The readout left of the time box, giving the current time in the other unit: seconds while the
// box counts frames, frames while it counts seconds. Without a simulation node there are no
// frames, so it shows seconds. A left click swaps the units and a right click opens the shared
// context popup.
void unit_label(qui::Context* ctx, Project* project) {
  const nodes::Node_Simulation* sim = find_simulation_node(project->graph);
  Rect r = qui::layout_next(ctx);
  // Widened by two spacings to close the gap to the time box, so the two look like one control.
  r.w += 2 * ctx->style.size(Size_Id::Spacing_X);
  const uint64_t id = qui::get_id(ctx, "#alt_time_unit");
  const qui::Widget_Result res = qui::update_widget_interaction(ctx, id, r, {Widget_Opt::Hand_Cursor});
  if (res.has(F::Left_Released)) qui::perform_shortcut(ctx, "toggle-timeline-frame-units");
  if (res.has(F::Right_Released)) qui::open_popup(ctx, "#numberbox_context");
  const bool lit = res.has(F::Hover) || ctx->active_id == id;
  std::string number;
  std::string_view unit;
  const double rate = nodes::simulation_step_rate(sim);
  if (sim == nullptr || config::preferences.use_frame_units) {
    // With a simulation the picture is of a whole frame: its time is shown,
    // not the playhead's time between two frames.
    const double t = sim != nullptr ? timeline_round(project->time * rate) / rate : project->time;
    number = qui::format_number(t < 100 ? "%.3f" : t < 1000 ? "%.2f" : t < 10000 ? "%.1f" : "%.0f", t);
    unit = "s";
  } else {
    number = qui::format_number("%.0f", timeline_round(project->time * rate));
    unit = "f";
  }
  qui::Style& st = ctx->style;
  // The label's background reaches under the time box (square on its left,
  // rounded on its right); drawn first so the text stays on top.
  qui::draw_widget_background(ctx, {r.x, r.y, r.w + st.size(Size_Id::Corner_Radius), r.h}, st.color(Color_Id::Widget),
                              {});
  const qui::Color number_color = st.color(lit ? Color_Id::Text : Color_Id::Text_Dim);
  const qui::Color unit_color = st.color(lit ? Color_Id::Text_Dim : Color_Id::Dimmer);
  const std::string text = number + " ";
  qui::push_font(ctx, qui::Font_Id::Font, st.font(qui::Font_Id::Font_Small));
  // The number and unit are aligned as one string but drawn in two colours, so the unit starts
  // where the drawn number's width ends.
  const qui::Vec2i pen = qui::align_text(ctx, r, text + std::string(unit), 0, qui::Font_Id::Font,
                                         {Widget_Opt::Text_Align_Right});
  const int32_t w = qui::draw_text(ctx, pen, text, number_color, qui::Font_Id::Font);
  qui::draw_text(ctx, {pen[0] + w, pen[1]}, unit, unit_color, qui::Font_Id::Font);
  qui::pop_font(ctx);
  // This label is put together by hand, so it publishes its own rectangle and id for the tooltip
  // that follows.
  ctx->last_rect = r;
  ctx->last_id = id;
  qui::command_tooltip(ctx, "toggle-timeline-frame-units", "Toggle Between Seconds / Frames");
  qui_onboarding::add_rect_rect("timeline/play_position", {r.x, r.y, r.w + px(ctx, 60), r.h}, false);
}

// Lays out the left block in two rows: transport, loop controls and time above, search and mode
// toggles below. Widgets take their cells in order, so adding or moving one means changing the
// column widths with it.
void header(qui::Context* ctx, Timeline_State* state, Project* project, Rect block) {
  qui::Style& st = ctx->style;
  const int32_t sx = st.size(Size_Id::Spacing_X), sy = st.size(Size_Id::Spacing_Y);
  qui::push_layout(ctx, {block.x + sx, block.y + sy, block.w - 2 * sx, block.h - 2 * sy}, {0, 0});
  const Unit row1[] = {Unit(126), Unit(25), Unit(6), Unit(0), Unit(48), Unit(64)};
  qui::layout_row(ctx, row1, {}, true);
  transport_buttons(ctx, project);

  // The loop toggle, with a pin when the simulation loops or repeats.
  qui::toggle_button(ctx, "##toggle_loop", &project->settings.loop, "loop_timeline", "loop_timeline_active",
                     TRANSPORT_OPTS);
  // Saved to place the pin in the toggle's top right corner, and put back afterwards so that the
  // tooltip belongs to the toggle.
  const Rect loop_rect = ctx->last_rect;
  if (const nodes::Node_Simulation* sim = find_simulation_node(project->graph)) {
    qui::Color pin{};
    if (sim->looping_mode == Looping::Loop_Simulation) pin = st.color(Color_Id::Node_Simulation);
    if (sim->looping_mode == Looping::Repeat_Simulation) pin = st.color(Color_Id::Attention);
    // A colour of four zeros stands for "no pin", which is the case when the simulation neither
    // loops nor repeats.
    if (pin.r != 0 || pin.g != 0 || pin.b != 0 || pin.a != 0) {
      const int32_t s = px(ctx, 13);
      qui::draw_icon(ctx, {loop_rect.x + loop_rect.w - s, loop_rect.y, s, s}, "pin", pin);
    }
  }
  ctx->last_rect = loop_rect;
  qui::command_tooltip(ctx, "toggle-loop", "");

  Rect drop = qui::layout_next(ctx);
  // Stretched left over the spacing, so the narrow arrow joins the loop toggle and is easier to
  // hit than its six units.
  drop.x -= sx, drop.w += sx;
  qui::layout_queue_rect(ctx, drop);
  if (qui::button(ctx, "###loop_settings_dropdown", "scroll_down",
                  {Widget_Opt::Text_Align_Center, Widget_Opt::No_Highlight, Widget_Opt::No_Frame,
                   Widget_Opt::No_Ellipses, Widget_Opt::Hand_Cursor})
          .has(F::Submit))
    qui::toggle_popup(ctx, "#loop_settings");
  loop_settings_popup(ctx, project);

  // The cell still has to be taken, or the unit label would land in the stretching column.
  qui::layout_next(ctx);  // stays empty
  unit_label(ctx, project);
  ui_timeline_time_value(ctx, "#play_position", &project->time, true, {Widget_Opt::Round_Right_Corners_Only});
  // Needs the ids left by the time box just drawn, so nothing may come between the two. The popup
  // it opens is the one the unit label opens too.
  if (ctx->active_id == ctx->last_id && ctx->io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Right})
    qui::open_popup(ctx, "#numberbox_context");
  number_box_context_popup(ctx);

  // The search box, then the four mode toggles over the rest of the block
  // (at the divider's default the block is too narrow to keep an empty
  // column after them).
  const Unit row2[] = {Unit(180), Unit(0)};
  qui::layout_row(ctx, row2, {}, true);
  const Rect search = qui::layout_next(ctx);
  // Built before the box is drawn, so that the search shortcut can make it the active widget and
  // the box takes the keyboard in the same frame.
  const uint64_t search_id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(state)));
  if (qui::consume_shortcut(ctx, "search-timeline")) {
    ctx->active_id = search_id;
    ctx->updated_active = true;
  }
  qui::textbox_raw(ctx, search_id, search, &state->search_text, "Search",
                   {Widget_Opt::Update_On_Change, Widget_Opt::Search_Icon, Widget_Opt::Clear_Icon});
  qui::layout_split_columns(ctx, 4);
  qui::toggle_button(ctx, "##toggle_curve_editor", &state->curve_editor, "curves_mode", "curves_mode_active",
                     TRANSPORT_OPTS);
  qui_onboarding::add_rect_rect("timeline/toggle_curve_editor", ctx->last_rect, false);
  qui::command_tooltip(ctx, "toggle-curve-editor", "");
  // Tints the pressed look of the autokey toggle alone with a faint record colour; popped straight
  // after, so the next toggles keep the usual one.
  qui::push_color(ctx, Color_Id::Widget_Selected, scaled_alpha(st.color(Color_Id::Record), 0.15));
  qui::toggle_button(ctx, "##toggle_autokey", &config::preferences.timeline_autokey, "autokey_off", "autokey_on",
                     TRANSPORT_OPTS);
  qui::pop_color(ctx);
  qui::command_tooltip(ctx, "toggle-timeline-autokey", "");
  qui::toggle_button(ctx, "##toggle_timeline_desync", &config::preferences.sync_timeline_to_sim, "sync_sim",
                     "sync_sim_active", TRANSPORT_OPTS);
  qui::command_tooltip(ctx, "toggle-timeline-sync", "");
  qui::toggle_button(ctx, "##toggle_follow", &follow_playhead, "follow_playhead", "follow_playhead_active",
                     TRANSPORT_OPTS);
  qui::command_tooltip(ctx, "toggle-follow-playhead", "");
  qui::pop_clip_rect(ctx);
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- ruler block

double largest_key_time(const graph::Graph_Context* graph) {
  // Starting from zero means a graph without keys gives 0, and keys before time zero don't count.
  // Every key is visited, so the result doesn't depend on the lanes being sorted.
  double t_max = 0;
  for (const graph::Node* node : graph->nodes) {
    if (node == nullptr) continue;
    for (const auto& [index, automation] : node->parameter_automation)
      for (const graph::Lane& lane : automation.lanes)
        for (const curve::Key* key : lane.keys) t_max = std::max(t_max, key->position);
  }
  return t_max;
}

// A horizontal scroll bar that edits the pan directly. `p` is the pan measured from the start of
// the content, so it is zero when time zero sits one padding from the left edge.
void scroller(qui::Context* ctx, Timeline_State* state, const Project* project, int32_t visible_width) {
  const qui::Next_Widget w = qui::next_widget(ctx, "#scroller", {});
  const double pps = state->zoom[0] * ctx->style.scale;
  const int32_t pad = ctx->style.size(Size_Id::Padding_X);
  double p = state->pan[0] + pad;
  // The pan cancels out but for truncation, leaving the padding plus the last key's position. With
  // a pan of -8, a padding of 8 and the last key at 10 s and 140 pixels a second, it is 0 + 1408.
  const double content = double(int64_t(state->pan[0])) + pad +
                         double(int64_t(largest_key_time(project->graph) * pps - state->pan[0]));
  qui::Io& io = ctx->io;
  if (ctx->active_id == w.id) {
    // The drag adds pointer pixels to the pan one for one, and stops at the start of the content.
    p = std::max(0.0, p + io.mouse_delta[0]);
    if (!io.use_mouse_compatibility_mode) {
      // Outside the compatibility mode the cursor is hidden and the pointer put back where it was
      // pressed, so a drag isn't stopped by the screen's edge. The recorded position changes only
      // if the move succeeded.
      io.mouse_cursor = qui::Mouse_Cursor::None;
      if (io.set_mouse_pos != nullptr && io.set_mouse_pos(io.udata, io.mouse_pressed_pos))
        io.mouse_pos = io.mouse_pressed_pos;
    }
    state->pan[0] = p - pad;
  }
  // At least the visible span from the current position, so the thumb stays within the bar even
  // when panned past the last key. With 800 visible, p = 1000 and content of 1408, the total is
  // 1800 and the thumb covers 1000 to 1800.
  const double total = std::max(double(visible_width) + p, content);
  const Rect r = w.rect;
  qui::draw_rect(ctx, r, ctx->style.color(Color_Id::Widget));
  if (total > 0) {
    const Rect thumb{r.x + int32_t(p / total * r.w), r.y, int32_t(double(visible_width) / total * r.w), r.h};
    qui::draw_rect(ctx, thumb, ctx->style.color(Color_Id::Widget_Highlight));
  }
  qui::draw_widget_frame(ctx, w.id, r, {});
}

constexpr std::string_view LOOP_REGION_WINDOW = "Edit Loop Region";

// Drawn whatever the timeline's state: the window stays open when the loop
// is switched off.
void loop_region_window(qui::Context* ctx, Project* project) {
  auto& region = project->settings.loop_region;
  if (qui::begin_window(ctx, LOOP_REGION_WINDOW, {0, 0, 0, 0},
                        {Widget_Opt::Size_To_Content, Widget_Opt::Closed, Widget_Opt::Dialog})) {
    const Unit cols[] = {Unit(60), Unit(120)};
    for (int i = 0; i < 2; ++i) {
      const char* name = i == 0 ? "Left" : "Right";
      // Each row gets its own id scope, as both are built by the same calls.
      qui::push_id_raw(ctx, name);
      qui::layout_row(ctx, cols, {}, true);
      qui::label_with_divider(ctx, name);
      ui_timeline_time_value(ctx, name, &region[size_t(i)], false, {});
      qui::pop_id(ctx);
    }
    // Keeps the region ordered after typing: entering 5 as Left with Right at 3 gives 3 to 5.
    if (region[0] > region[1]) std::swap(region[0], region[1]);
    qui::end_window(ctx);
  }
}

// The loop band shows while the project loops, or else while the simulation
// does (in its colour).
bool loop_band_shown(const Project* project, const nodes::Node_Simulation* sim) {
  return project->settings.loop || (sim != nullptr && sim->looping_mode == Looping::Loop_Simulation);
}

// The loop region's span on the ruler, from `y` down `h` pixels; none when
// either end lies where the ruler cannot place it.
std::optional<Rect> loop_band_rect(qui::Context* ctx, const Project* project, const Timeline_State* state, Rect ruler,
                                   int32_t y, int32_t h) {
  const auto& region = project->settings.loop_region;
  const qui::Style& st = ctx->style;
  const auto a = timeline_time_to_x(region[0], ruler.x, state->pan[0], state->zoom[0], st.scale);
  const auto b = timeline_time_to_x(region[1], ruler.x, state->pan[0], state->zoom[0], st.scale);
  if (!a || !b) return std::nullopt;
  // The extra pixel includes the end's own column. The difference is taken in double because two
  // columns near the opposite limits are 2^31 apart, which int32_t cannot hold.
  return Rect{*a, y, int32_t(std::clamp(double(*b) - double(*a) + 1, -1e9, 1e9)), h};
}

// The band fills the lowest nine logical pixels of the ruler. Hit testing and drawing both start
// from here, so they agree.
int32_t loop_band_top(qui::Context* ctx, Rect ruler) { return ruler.y + ruler.h - px(ctx, 9); }

// Where the band takes the pointer, when it shows.
std::optional<Rect> loop_band_hit_rect(qui::Context* ctx, const Project* project, const Timeline_State* state,
                                       Rect ruler) {
  if (!loop_band_shown(project, find_simulation_node(project->graph))) return std::nullopt;
  // Must be the same rectangle loop_region passes to its interaction, since ruler_block uses it to
  // decide when the ruler gives way.
  return loop_band_rect(ctx, project, state, ruler, loop_band_top(ctx, ruler), ruler.h);
}

// Handles the band's drag, tooltip and context menu, then draws it. A drag mode is kept in the
// state store under the widget's id: 1 moves the start, 2 the end, 3 the whole region and 0
// nothing.
void loop_region(qui::Context* ctx, Project* project, Timeline_State* state, Rect ruler) {
  nodes::Node_Simulation* sim = find_simulation_node(project->graph);
  if (!loop_band_shown(project, sim)) return;
  loop_region_sim_node = sim;
  qui::Style& st = ctx->style;
  const bool sim_colour = !project->settings.loop;
  // Pushed only when the band shows for the simulation's sake, and popped under the same condition
  // at the end, so no return may be added between the two.
  if (sim_colour) qui::push_color(ctx, Color_Id::Accent, st.color(Color_Id::Node_Simulation));
  auto& region = project->settings.loop_region;
  const double pps = state->zoom[0] * st.scale;
  const int32_t band_y = loop_band_top(ctx, ruler);
  // A region the ruler cannot place gets an empty rectangle, which the pointer cannot hit.
  const Rect hit = loop_band_rect(ctx, project, state, ruler, band_y, ruler.h).value_or(Rect{});
  const uint64_t id = qui::get_id(ctx, "#timeruler-loop-region");
  const qui::Widget_Result res = qui::update_widget_interaction(ctx, id, hit, {});
  qui::Io& io = ctx->io;

  const double tm = timeline_x_to_time(io.mouse_pos[0], ruler.x, state->pan[0], state->zoom[0], st.scale);
  // Eight logical pixels expressed in seconds, so the grab distance looks the same at every zoom:
  // about 0.057 s at 140 pixels a second.
  const double tolerance = px(ctx, 8) / pps;
  const double ds = std::fabs(tm - region[0]), de = std::fabs(tm - region[1]);
  int hit_mode = 0;
  // The nearer end wins over the middle, and a tie goes to the end. For a region from 1 to 2 s, a
  // pointer at 1.03 s is 0.03 from the start and gives mode 1; at 1.5 s both ends are too far and
  // it gives 3.
  if (std::min(ds, de) <= tolerance)
    hit_mode = de > ds ? 1 : 2;
  else if (region[0] <= tm && tm <= region[1])
    hit_mode = 3;
  const int64_t retained = qui::get_state_as<int64_t>(ctx, id, int64_t(0));
  const bool active = ctx->active_id == id;
  if ((res.has(F::Hover) || active) && (retained == 1 || retained == 2 || hit_mode == 1 || hit_mode == 2))
    io.mouse_cursor = qui::Mouse_Cursor::Horizontal_Resize;
  int64_t mode = 0;
  if (active) {
    const bool left_alone_pressed = io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left};
    // The mode is fixed on the frame of the press and then carried over, or a fast drag would
    // change its grip as the pointer passes the other end. A press with another button finds the
    // stored 0 and moves nothing.
    mode = left_alone_pressed ? hit_mode : retained;
  }
  if (res.has(F::Active_In)) {
    const double origin = mode == 2 ? region[1] : region[0];
    // Remembers the value the grabbed end had at the press; moving the whole region is measured
    // from its start.
    io.active_in_value = {origin, origin};
  }
  if (active && mode != 0) {
    // Computed from the press position instead of summed up frame by frame, so the distance
    // dragged past zero is not lost when the pointer comes back.
    const double v = io.active_in_value[0] + double(io.mouse_pos[0] - io.mouse_pressed_pos[0]) / pps;
    std::string text;
    const auto seconds = [](double s) { return qui::format_number("%v", s); };
    const auto frame = [](double s) { return std::to_string(timeline_seconds_to_frame(s)); };
    if (mode == 3) {
      const double length = region[1] - region[0];
      region[0] = std::max(0.0, v);
      // The length is taken before the start moves, so a region of 1 to 3 s pushed to -0.5 becomes
      // 0 to 2 and isn't shortened.
      region[1] = region[0] + length;
      text = sim != nullptr ? "Start: " + seconds(region[0]) + " s (" + frame(region[0]) + " f)\nEnd: " +
                                  seconds(region[1]) + " s (" + frame(region[1]) + " f)"
                            : "Start: " + seconds(region[0]) + " s\nEnd: " + seconds(region[1]) + " s";
    } else if (mode == 1) {
      region[0] = std::max(0.0, v);
      text = "Start: " + seconds(region[0]) + " s";
      if (sim != nullptr) text += " (" + frame(region[0]) + " f)";
    } else {
      // Not clamped here: dragging the end to -1 with the start at 2 is swapped below into -1 to
      // 2, and the start is then raised to 0.
      region[1] = v;
      text = "End: " + seconds(region[1]) + " s";
      if (sim != nullptr) text += " (" + frame(region[1]) + " f)";
    }
    // A one-pixel rectangle under the pointer makes the tooltip follow the drag along the band.
    ctx->last_rect = {io.mouse_pos[0], hit.y, 1, 1};
    qui::tooltip(ctx, text, {}, true, true);
  }
  if (region[0] > region[1]) {
    std::swap(region[0], region[1]);
    // When the dragged end crosses the other, the ends trade places and the mode changes with
    // them, so the pointer keeps hold of the same end. Dragging the start to 5 past an end at 4
    // gives 4 to 5 with mode 2, and the next frame writes to the end.
    mode = mode == 1 ? 2 : 1;
  }
  region[0] = std::max(0.0, region[0]);
  // Stored after the possible swap, for the next frame's `retained`; an idle band with its ends in
  // order stores 0.
  qui::set_state(ctx, id, qui::Basic{mode});

  // Computed again because the drag above may have moved the region since the hit rectangle was
  // made. The height stops one divider short of the ruler's bottom.
  if (const auto band =
          loop_band_rect(ctx, project, state, ruler, band_y, ruler.y + ruler.h - band_y - st.size(Size_Id::Divider))) {
    qui::push_size(ctx, Size_Id::Corner_Radius, Unit(3));
    const qui::Color accent = st.color(Color_Id::Accent);
    qui::draw_widget_background(ctx, *band, scaled_alpha(accent, 0.2), {});
    const int32_t edge = px(ctx, 3);
    // The solid edges are the full rounded shape drawn twice more, each time clipped to three
    // pixels on one side, so they follow the rounded corners.
    qui::push_clip_rect(ctx, {band->x, band->y, edge, band->h}, true, {Widget_Opt::No_Round_Corners});
    qui::draw_widget_background(ctx, *band, accent, {});
    qui::pop_clip_rect(ctx);
    qui::push_clip_rect(ctx, {band->x + band->w - edge, band->y, edge, band->h}, true, {Widget_Opt::No_Round_Corners});
    qui::draw_widget_background(ctx, *band, accent, {});
    qui::pop_clip_rect(ctx);
    qui::pop_size(ctx);
  }
  if (res.has(F::Right_Released)) qui::open_popup(ctx, "#loop_region_context_menu");
  const bool menu = qui::begin_popup(ctx, "#loop_region_context_menu");
  const bool edit = menu && qui::menu_item(ctx, "Edit Loop Region", {}, {}, MENU_OPTS).has(F::Submit);
  qui::end_popup(ctx, menu);
  // Opened outside the menu, under the id the window is begun with: a name
  // taken inside the menu would name a window of the menu's own.
  if (edit) qui::open_popup(ctx, LOOP_REGION_WINDOW);
  if (sim_colour) qui::pop_color(ctx);
}

// Draws the scroller above the ruler and settles which of ruler, loop band and scrubber handle
// gets a press. The scroller goes first, so a pan from dragging it already applies to the ruler
// and the band in the same frame.
void ruler_block(qui::Context* ctx, Timeline_State* state, Project* project, Rect block) {
  qui::Style& st = ctx->style;
  const int32_t py = st.size(Size_Id::Padding_Y), pxx = st.size(Size_Id::Padding_X);
  qui::push_clip_rect(ctx, block, true, {Widget_Opt::No_Round_Corners});
  qui::push_layout(ctx, {block.x, block.y + py, block.w, block.h - 2 * py}, {0, 0});
  const Unit full[] = {Unit(0)};
  const Unit scroller_height[] = {Unit(10)};
  qui::layout_row(ctx, full, scroller_height, true);
  const Rect first = qui::layout_next(ctx);
  qui::push_layout(ctx, {first.x + pxx, first.y, first.w - 2 * pxx, first.h}, {0, 0});
  qui::layout_row(ctx, full, scroller_height, true);
  scroller(ctx, state, project, block.w);
  qui::pop_layout(ctx);

  const Unit ruler_height[] = {Unit(Size_Id::Height)};
  qui::layout_row(ctx, full, ruler_height, true);
  Rect ruler = qui::layout_next(ctx);
  ruler.y += px(ctx, 2);
  // Grows over the spacing and divider below so the ruler meets the lanes without a gap; the two
  // pixels it was moved down by are taken off again.
  ruler.h += st.size(Size_Id::Spacing_Y) + st.size(Size_Id::Divider) - px(ctx, 2);
  qui::layout_queue_rect(ctx, ruler);
  const nodes::Node_Simulation* sim = find_simulation_node(project->graph);
  // In frame units the ruler needs pixels per frame: 140 pixels a second at 60 steps a second is
  // about 2.33. It is a local copy, so `state->zoom` keeps its value in seconds, whereas the pan
  // is handed over directly.
  double ruler_zoom = state->zoom[0];
  if (config::preferences.use_frame_units && sim != nullptr)
    ruler_zoom = state->zoom[0] / nodes::simulation_step_rate(*sim);
  const uint64_t ruler_id = qui::get_id(ctx, "#timeruler");
  // The band lies on the ruler and takes the presses that land on it, even
  // one that comes with the pointer's arrival, before anything hovers it
  // (the ruler is drawn first and would take it). The scrubber's handle,
  // which overlaps the band, keeps its own.
  const qui::Vec2i p = ctx->io.mouse_pos;
  const Rect handle = state->scrubber_rect;
  const bool on_handle = handle.x <= p[0] && p[0] < handle.x + handle.w && handle.y <= p[1] && p[1] < handle.y + handle.h;
  const std::optional<Rect> band = loop_band_hit_rect(ctx, project, state, ruler);
  const bool on_band = band && qui::is_mouse_over(ctx, *band) && !on_handle;
  qui::time_ruler(ctx, &state->pan[0], &ruler_zoom, on_band ? Widget_Opts{Widget_Opt::No_Interact} : Widget_Opts{});
  // Only the left button scrubs.
  if (ctx->active_id == ruler_id && ctx->io.mouse_down.has(qui::Mouse_Button::Left)) state->ruler_dragging = true;
  // Drawn after the ruler so that the band lies on top, and with the pan the ruler may just have
  // changed.
  loop_region(ctx, project, state, ruler);
  loop_region_window(ctx, project);
  qui::pop_layout(ctx);
  qui::pop_clip_rect(ctx);
}

}  // namespace

// Puts each lane's keys back in time order after edits that may have moved them past one another.
// Only the pointers change places, so selections held by key address stay valid. Keys at equal
// positions may end up in either order.
void sort_automation_keys(graph::Graph_Context* graph) {
  for (graph::Node* node : graph->nodes) {
    if (node == nullptr) continue;
    for (auto& [index, automation] : node->parameter_automation)
      for (graph::Lane& lane : automation.lanes)
        if (lane.keys.size() > 1)
          std::sort(lane.keys.begin(), lane.keys.end(),
                    [](const curve::Key* a, const curve::Key* b) { return a->position < b->position; });
  }
}

// Draws the whole panel for the current project. The cell is taken even without a project, so the
// surrounding layout stays the same, and the early return closes the profiler block itself.
void ui_timeline(qui::Context* ctx) {
  quorvane_profiler::begin_block("UI: Timeline");
  Timeline_State* state = timeline_state(ctx);
  Project* project = current_project;
  const Unit fill[] = {Unit(0)};
  qui::layout_row(ctx, fill, fill, true);
  const Rect cell = qui::layout_next(ctx);
  if (project == nullptr || project->graph == nullptr) {
    quorvane_profiler::end_block("UI: Timeline");
    return;
  }
  // Comes before the header and lanes, as they read the key and lane pointers it may have to drop.
  forget_replaced_graph(state, project);
  qui::push_clip_rect(ctx, cell, true, {Widget_Opt::No_Round_Corners});
  qui::push_layout(ctx, cell, {0, 0});
  qui::draggable(ctx, "split1", false, nullptr, true, 68);
  qui::draggable(ctx, "split2", false, nullptr, false, 316);
  // The dividers cut the panel into pieces handed out in order: the transport block, the ruler,
  // and what is left for ui_timeline_main.
  const Rect transport = qui::layout_next(ctx);
  const Rect ruler = qui::layout_next(ctx);
  timeline_key_area_offset = ruler.x - cell.x;
  header(ctx, state, project, transport);
  ruler_block(ctx, state, project, ruler);
  ui_timeline_main(ctx, state);
  // Sorted last, once the lanes have handled their input, so the order isn't changed while
  // ui_timeline_main works through the keys and the next frame starts with sorted lanes.
  sort_automation_keys(project->graph);
  qui::pop_layout(ctx);
  qui::pop_clip_rect(ctx);
  quorvane_profiler::end_block("UI: Timeline");
}

}  // namespace flamelux2
