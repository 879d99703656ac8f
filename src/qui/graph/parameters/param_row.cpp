// One parameter row: the override cycler, the label with its menu (rename,
// the parameter clipboard, bounds), the value widget and the reset,
// favourite and bounds buttons; and the two cells of the randomised list.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "graph/bounds.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "qts/hash.h"
#include "qui/app_hooks.h"
#include "qui/clipboard.h"
#include "qui/common.h"
#include "qui/dialog_box/dialog_box.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_parameters {

using namespace qui;
using F = Widget_Result_Flag;

// One state serves all rows, so at most one label is being renamed at a time. An id of 0 means
// none; otherwise the row whose own "#rename" id matches shows the text box.
Rename_State rename_state;

namespace {

constexpr std::string_view CONTEXT_MENU = "#context_menu";
const Widget_Opts MENU_OPTS{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};
const Widget_Opts ICON_OPTS{Widget_Opt::No_Highlight, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor};

std::string_view override_icon(graph::Parameter_Override kind) {
  switch (kind) {
    case graph::Parameter_Override::Automation: return "keyframe_active";
    case graph::Parameter_Override::Pin: return "node_graph";
    case graph::Parameter_Override::Randomization: return "param_random";
    default: return "circle";
  }
}

// The request waiting for the answer to "Switch From Timeline Override"; a
// newer question replaces it. It names its nodes by id: while the question
// is up a node may be deleted, or the graph replaced (undo, another
// project), and the answer acts on the nodes that are still there.
struct Pending_Change {
  graph::Cycler_Change change;  // without its nodes
  std::vector<uint64_t> node_ids;
  graph::Graph_Context* asked_in = nullptr;  // the graph when the application names none
};
// Owns the open question. Its address is also the dialog's user data, which is how an answer is
// matched to the question it belongs to.
std::unique_ptr<Pending_Change> pending_change;

// Applies a change kept without its nodes to the nodes that still exist.
void apply_pending_change(const Pending_Change& pending) {
  // The application's current graph comes first, so an answer given after the graph was replaced
  // looks up the ids in the new one.
  graph::Graph_Context* graph = app_hooks.graph_context != nullptr ? app_hooks.graph_context() : pending.asked_in;
  if (graph == nullptr) return;
  graph::Cycler_Change change = pending.change;
  change.nodes = graph::node_ids_to_nodes(graph, pending.node_ids);
  if (!change.nodes.empty()) graph::set_parameter_override_kind(change);
}

Pending_Change keep_change(const Parameters_Context* pctx, const graph::Cycler_Change& change) {
  Pending_Change pending;
  pending.change = change;
  pending.change.nodes.clear();
  for (const graph::Node* n : change.nodes) pending.node_ids.push_back(n->id);
  pending.asked_in = pctx != nullptr ? pctx->graph : nullptr;
  return pending;
}

// An answer whose user data isn't the current question belongs to one that was replaced, and is
// ignored. Otherwise the question is taken out of pending_change first, so it is gone whichever
// button was pressed. Button 0 is "Continue", the first entry of BUTTONS.
void pending_change_answered(void* user_data, int64_t button) {
  if (user_data != pending_change.get()) return;
  const std::unique_ptr<Pending_Change> pending = std::move(pending_change);
  if (button != 0) return;
  apply_pending_change(*pending);
}

void cycler_tooltip(Context* ctx) {
  if (!begin_tooltip(ctx, {0, 0, 0, 0}, false, true)) return;
  const Color text = ctx->style.color(Color_Id::Text);
  {
    // As wide as the heading needs (the rows below take 160 units): the
    // tooltip sizes itself to its widest row.
    constexpr std::string_view HEADING = "Cycles the override state for this parameter:";
    const int32_t w = std::max(resolve_unit(ctx, 160),
                               text_width(ctx, HEADING, Font_Id::Font) + 2 * ctx->style.size(Size_Id::Padding_X));
    // w is already in pixels, and a negative Unit carries pixels that must not be scaled a second
    // time.
    const Unit widths[] = {Unit(-w)};
    const Unit heights[] = {Unit(14)};
    layout_row(ctx, widths, heights, true);
    draw_text_clipped(ctx, layout_next(ctx, true), HEADING, text, Font_Id::Font, {Widget_Opt::No_Ellipses});
  }
  const Unit heights[] = {Unit(Size_Id::Height)};
  auto row = [&](std::string_view icon, std::string_view label, Color color) {
    // 140 units, or what the label needs whole.
    const int32_t w = std::max(resolve_unit(ctx, 140),
                               text_width(ctx, label, Font_Id::Font) + 2 * ctx->style.size(Size_Id::Padding_X));
    const Unit widths[] = {Unit(20), Unit(-w)};
    layout_row(ctx, widths, heights, true);
    const Rect icon_cell = layout_next(ctx, true);
    if (!icon.empty()) draw_icon_state(ctx, icon_cell, icon, Icon_State::Normal);
    draw_text_clipped(ctx, layout_next(ctx, true), label, color, Font_Id::Font, {});
  };
  row("circle", "No Override", text);
  row("keyframe_active", "Timeline Override", text);
  row("node_graph", "Pin Override", text);
  {
    const Unit full[] = {Unit(0)};
    const Unit four[] = {Unit(4)};
    layout_row(ctx, full, four, true);
    const Rect r = layout_next(ctx, true);
    const int32_t t = ctx->style.size(Size_Id::Divider);
    draw_rect(ctx, {r.x, r.y + (r.h - t) / 2, r.w, t}, ctx->style.color(Color_Id::Dimmer));
  }
  row("param_random", "Randomize Override", text);
  row({}, "Shift+Click to activate", ctx->style.color(Color_Id::Text_Dim));
  end_tooltip(ctx, true);
}

// Takes effect through label_cell, which compares this id with its own on a later pass. focus asks
// it to activate the text box once.
void start_rename(Context* ctx) {
  rename_state.id = get_id(ctx, "#rename");
  rename_state.focus = true;
}

// Strings are compared by content, because their bytes hold pointers and sizes that can differ for
// equal text. Other types are compared byte by byte, so 0.0 and -0.0 count as different. A
// parameter without a default never equals it, which leaves its reset button enabled unless an
// override is active.
bool value_equals_default(graph::Node* node, int64_t index) {
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  const void* def = info->default_value.data();
  const void* value = graph::get_parameter_ptr(node, index);
  if (def == nullptr) return false;
  if (info->type() == graph::type_of<std::string>())
    return *static_cast<const std::string*>(value) == *static_cast<const std::string*>(def);
  return std::memcmp(value, def, info->type()->size) == 0;
}

bool has_override(graph::Node* node, int64_t index) {
  return graph::get_parameter_override(node, index) != graph::Parameter_Override::None;
}

// Runs in every pass of the row and draws nothing until the popup is open. "Copy" stays visible
// but inert for types without a normalised view, while "Paste" and "Set Bounds" are left out when
// they don't apply.
void context_menu(Context* ctx, graph::Node* node, int64_t index) {
  const bool open = begin_popup(ctx, CONTEXT_MENU);
  if (!open) return;
  const graph::Type_Id t = graph::get_parameter_type(node, index);
  const bool normalized = graph::has_normalized_view(t);
  if (menu_item(ctx, "Rename", {}, {}, MENU_OPTS).has(F::Submit)) start_rename(ctx);
  Widget_Opts copy_opts = MENU_OPTS;
  if (!normalized) copy_opts.add(Widget_Opt::No_Interact);
  if (menu_item(ctx, "Copy", {}, {}, copy_opts).has(F::Submit) && normalized) {
    const Copied_Parameter record = make_copied_parameter(node, index);
    // The record travels as the raw bytes of the struct, so read_copied_parameter has to use the
    // same layout and size.
    set_clipboard(ctx, uint64_t(Clipboard_Type::Copied_Parameter),
                  std::span(reinterpret_cast<const uint8_t*>(&record), sizeof record));
  }
  Copied_Parameter pasted;
  // The order of the conditions matters: the item is drawn only once a valid record has been read
  // into pasted.
  if (normalized && read_copied_parameter(ctx, &pasted) &&
      menu_item(ctx, "Paste", {}, {}, MENU_OPTS).has(F::Submit))
    paste_copied_parameter(node, index, pasted);
  if (normalized && graph::is_numeric_kind(graph::get_generic_type(t)) &&
      menu_item(ctx, "Set Bounds", {}, {}, MENU_OPTS).has(F::Submit))
    open_parameter_bounds_window(ctx);
  end_popup(ctx, true);
}

void label_cell(Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                std::span<const Text_Range> highlights) {
  // Compared with rename_state.id to choose between the text box and the plain label. It has to be
  // computed under the same id stack as in start_rename.
  const uint64_t rename_id = get_id(ctx, "#rename");
  if (rename_state.id != 0 && rename_state.id == rename_id) {
    // Creates an empty entry when there is none, to give the text box a string to edit. The entry
    // is removed again below if it is still empty when editing ends.
    std::string& text = node->parameter_label_overrides[index];
    if (rename_state.focus) {
      ctx->active_id = rename_id;
      ctx->updated_active = true;
      rename_state.focus = false;
    }
    const Widget_Result r = textbox_raw(ctx, rename_id, layout_next(ctx, true), &text, {}, {});
    // Submitting or losing focus ends the rename. The first pass doesn't end it by accident,
    // because the focus step above has just made the box active.
    if (r.has(F::Submit) || ctx->active_id != rename_id) {
      rename_state.id = 0;
      // An empty text means no label of its own, so the row goes back to the label from the
      // parameter's info.
      if (auto it = node->parameter_label_overrides.find(index);
          it != node->parameter_label_overrides.end() && it->second.empty())
        node->parameter_label_overrides.erase(it);
    }
  } else {
    const auto override_label = node->parameter_label_overrides.find(index);
    const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
    const std::string_view text =
        override_label != node->parameter_label_overrides.end() ? override_label->second : info->label;
    label_with_divider(ctx, text, highlights);
    const Rect rect = ctx->last_rect;
    add_tour_rect_if_absent(pctx, "node_details/first_parameter_name", rect);
    const Widget_Result r = update_widget_interaction(ctx, get_id(ctx, "#label"), rect, {});
    if (r.has(F::Right_Released)) open_popup(ctx, CONTEXT_MENU);
    if (r.has(F::Left_Released) && ctx->io.click_count == 2) start_rename(ctx);
    if (!info->description.empty()) tooltip(ctx, info->description, {}, false, true);
  }
  context_menu(ctx, node, index);
}

// Whether the row keeps its reset enabled: off the default, or with exactly
// Shift over a bounds override; never under another override.
bool resettable(Context* ctx, graph::Node* node, int64_t index) {
  if (has_override(node, index)) return false;
  if (!value_equals_default(node, index)) return true;
  // Lets a value already at its default be reset for the sake of its bounds. The comparison is
  // exact: Ctrl+Shift doesn't count as Shift.
  return ctx->io.modifiers == Modifier_Keys{Modifier_Key::Shift} && node->bounds_overrides.count(index) != 0;
}

}  // namespace

// ---------------------------------------------------------------- clipboard record

uint64_t copied_parameter_type_id(graph::Type_Id type) { return qts::fnv64a(graph::type_qualified_name(type)); }

// Holds the bounds and up to four components, each normalised, so the record can be pasted into a
// parameter of another type. Components past the fourth are not copied.
Copied_Parameter make_copied_parameter(graph::Node* node, int64_t index) {
  Copied_Parameter c;
  c.type = copied_parameter_type_id(graph::get_parameter_type(node, index));
  c.bounds = graph::get_parameter_bounds(node, index);
  const int64_t n = std::min<int64_t>(4, graph::get_parameter_component_count(node, index));
  for (int64_t i = 0; i < n; ++i) c.value[size_t(i)] = graph::get_component_as_normalized_f64(node, index, i);
  return c;
}

// Guards against clipboard bytes that don't form a usable record. The bounds must be finite and
// strictly increasing, so 0 to 0 is refused, and no component may be infinite or NaN.
bool copied_parameter_is_valid(const Copied_Parameter& c) {
  if (!std::isfinite(c.bounds[0]) || !std::isfinite(c.bounds[1]) || !(c.bounds[0] < c.bounds[1])) return false;
  return std::all_of(c.value.begin(), c.value.end(), [](double v) { return std::isfinite(v); });
}

bool read_copied_parameter(Context* ctx, Copied_Parameter* out) {
  const auto bytes = get_clipboard_records(ctx, Clipboard_Type::Copied_Parameter, sizeof(Copied_Parameter));
  // Exactly one record is accepted. On every failure *out keeps its old contents.
  if (!bytes || bytes->size() != sizeof(Copied_Parameter)) return false;
  Copied_Parameter c;
  // Copied into a local because the clipboard's bytes needn't be aligned for the struct.
  std::memcpy(&c, bytes->data(), sizeof c);
  if (!copied_parameter_is_valid(c)) return false;
  *out = c;
  return true;
}

// Checks the record itself, so it can be called without read_copied_parameter. It asks for a
// normalised view of the target and doesn't compare c.type, which lets a value move between types.
void paste_copied_parameter(graph::Node* node, int64_t index, const Copied_Parameter& c) {
  if (!copied_parameter_is_valid(c) || !graph::has_normalized_view(graph::get_parameter_type(node, index))) return;
  // Bounds copied from a parameter of another kind stop at this one's fixed
  // bounds, as any bounds override does.
  const std::array<double, 2> bounds = graph::limit_bounds_to_kind(node, index, c.bounds[0], c.bounds[1]);
  // Written before the components, so that they are set with the pasted bounds in place. Bounds
  // equal to the present ones add no override: pasting 0 to 1 onto a parameter already at 0 to 1
  // leaves bounds_overrides as it was.
  if (bounds != graph::get_parameter_bounds(node, index)) node->bounds_overrides[index] = bounds;
  const int64_t n = std::min<int64_t>(4, graph::get_parameter_component_count(node, index));
  for (int64_t i = 0; i < n; ++i) graph::set_component_from_normalized_f64(node, index, i, c.value[size_t(i)]);
}

// ---------------------------------------------------------------- cycler

bool cycler_change_loses_keys(const graph::Cycler_Change& change) {
  // True as soon as one lane of one node has two or more keys for this parameter. Automation with
  // a single key in each lane is given up without a question. The kind being switched to plays no
  // part here.
  for (graph::Node* n : change.nodes) {
    const auto a = n->parameter_automation.find(change.parameter);
    if (a == n->parameter_automation.end()) continue;
    for (const graph::Lane& lane : a->second.lanes)
      if (lane.keys.size() >= 2) return true;
  }
  return false;
}

// Either applies the change or asks first. A change that loses no keys is made at once, or at the
// end of the frame when frames are nested. One that does waits in pending_change until
// pending_change_answered gets the user's answer, so the caller can't assume that the override has
// changed on return.
void cycler_perform_change(Context* ctx, Parameters_Context* pctx, const graph::Cycler_Change& change) {
  if (!cycler_change_loses_keys(change)) {
    // The change may free automation a running render step reads: a frame
    // nested in the step leaves it to the first frame after it.
    if (ctx->nested_frame)
      defer_to_frame_end(ctx, [pending = keep_change(pctx, change)] { apply_pending_change(pending); });
    else
      graph::set_parameter_override_kind(change);
    return;
  }
  // Without a dialog to ask through, nothing is erased.
  if (pctx == nullptr || pctx->dialogs == nullptr) return;
  // Filled before the dialog is shown, since its address goes along as user data. If the dialog
  // can't be shown, it is dropped again and nothing changes.
  pending_change = std::make_unique<Pending_Change>(keep_change(pctx, change));
  static constexpr std::string_view BUTTONS[] = {"Continue", "Cancel"};
  if (!qui_dialog_box::show_dialog(pctx->dialogs, "Switch From Timeline Override",
                                   "Are you sure you want to switch this parameter from timeline override?",
                                   "Switching from timeline override will erase all the keys on the timeline for "
                                   "this parameter.",
                                   "popup_warning", BUTTONS, pending_change_answered, pending_change.get()))
    pending_change.reset();
}

void param_cycler_tooltip(Context* ctx) { cycler_tooltip(ctx); }

// ---------------------------------------------------------------- row

void param_row_cycler_and_label(Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                                std::span<const Text_Range> highlights, int32_t label_width_delta, Widget_Opts flags) {
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  // Without spacing the cycler and the label touch, as the 22 and 184 unit columns intend.
  push_size(ctx, Size_Id::Spacing_X, Unit(0));
  {
    const Unit widths[] = {Unit(22), Unit(184 + label_width_delta)};
    layout_row(ctx, widths, {}, true);
  }
  // Rows that can't be overridden still use up the first cell, so the label stays in the second
  // column.
  if (flags.has(Widget_Opt::No_Interact) || info->no_overrides) {
    layout_next(ctx, true);
  } else {
    const graph::Parameter_Override kind = graph::get_parameter_override(node, index);
    const Widget_Result r =
        button(ctx, "###cycle", override_icon(kind), {Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor});
    add_tour_rect_if_absent(pctx, "node_details/first_cycle_button", ctx->last_rect);
    cycler_tooltip(ctx);
    // Both buttons trigger a change. The result bits are passed on, so the graph code can tell a
    // left click from a right one.
    if (r.has(F::Submit) || r.has(F::Right_Released)) {
      graph::Cycler_Change change;
      change.nodes = {node};
      change.parameter = index;
      change.result = r.bits;
      change.modifiers = ctx->io.modifiers.bits;
      // pctx may be null here; the change then carries time 0 and adds no key.
      change.time = pctx ? pctx->time : 0;
      change.add_key = pctx && pctx->add_key_on_timeline_override;
      cycler_perform_change(ctx, pctx, change);
    }
  }
  pop_size(ctx);
  label_cell(ctx, pctx, node, index, highlights);
}

// One cell serves two buttons. While exactly Ctrl and Shift are held over it, it randomises the
// value; otherwise it resets it. The cell is taken and queued back because the mouse test needs
// its rect before the button is laid out.
Widget_Result param_reset_button(Context* ctx, graph::Node* node, int64_t index) {
  const Rect cell = layout_next(ctx, true);
  layout_queue_rect(ctx, cell);
  const Widget_Opts opts{Widget_Opt::Text_Align_Center, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor};
  const Modifier_Keys ctrl_shift{Modifier_Key::Ctrl, Modifier_Key::Shift};
  if (ctx->io.modifiers == ctrl_shift && is_mouse_over(ctx, cell)) {
    const Widget_Result r = button(ctx, "##reset", "random", opts);
    if (r.has(F::Submit)) graph::randomize_parameter(node, index);
    return r;
  }
  Widget_Opts reset_opts = opts;
  if (!resettable(ctx, node, index)) reset_opts.add(Widget_Opt::No_Interact);
  const Widget_Result r = button(ctx, "##reset", "reset", reset_opts);
  if (r.has(F::Submit)) {
    graph::set_parameter_to_default(node, index);
    // Shift also drops the bounds override. This pairs with resettable, which enables the button
    // under Shift even when the value is already the default.
    if (ctx->io.modifiers == Modifier_Keys{Modifier_Key::Shift}) node->bounds_overrides.erase(index);
  }
  tooltip(ctx,
          "Reverts the parameter to its default value. Shift+Click to also reset parameter's bounds override if it "
          "is active",
          {}, false, true);
  return r;
}

// Lays out one row in a single cell of the enclosing layout: cycler and label, value widget, then
// three small buttons. The pushes of layout and id are undone in reverse order at the end, so an
// early return in between would upset the rows that follow.
void param_row(Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
               std::span<const Text_Range> highlights, Widget_Opts flags) {
  push_layout(ctx, layout_next(ctx, true), {0, 0});
  const uint64_t enclosing = ctx->id_stack.empty() ? ID_SEED : ctx->id_stack.back();
  // Mixing in the enclosing id keeps two rows for the same parameter apart when they stand in
  // different places. The node's address and the index separate rows of different nodes and
  // parameters within one place.
  push_id_value(ctx, (enclosing ^ (uint64_t(reinterpret_cast<uintptr_t>(node)) + uint64_t(index))) * qts::FNV64_PRIME);

  param_row_cycler_and_label(ctx, pctx, node, index, highlights, 0, flags);
  param_widget(ctx, pctx, node, index, flags);

  {
    const Unit widths[] = {Unit(66)};
    layout_row(ctx, widths, {}, false);
  }
  layout_split_columns(ctx, 3);
  param_reset_button(ctx, node, index);
  add_tour_rect_if_absent(pctx, "node_details/first_reset_icon", ctx->last_rect);

  auto favorite = node->parameter_favorites.find(index);
  // A missing entry and a stored false both mean not a favourite. Switching off erases the entry,
  // so the map doesn't fill up with false values.
  bool on = favorite != node->parameter_favorites.end() && favorite->second;
  if (toggle_button(ctx, "favourite", &on, "star_outlined", "star_filled", ICON_OPTS).has(F::Change)) {
    if (on)
      node->parameter_favorites[index] = true;
    else
      node->parameter_favorites.erase(index);
  }
  tooltip(ctx, "Toggles whether this parameter appears on the favorites list", {}, false, true);

  if (node->bounds_overrides.count(index) != 0) {
    if (button(ctx, "##bounds_override", "bounds_override", ICON_OPTS).has(F::Submit))
      open_parameter_bounds_window(ctx);
    tooltip(ctx,
            "Opens the \"Set Parameter Bounds\" window. The parameter's bounds affect the range of the parameter's "
            "slider, modulation and timeline controls",
            {}, false, true);
  } else {
    // Keeps the third column occupied when there is no bounds override.
    layout_next(ctx, true);
  }
  pop_clip_rect(ctx);

  // Called before pop_id, so it runs under the same row id as the calls to
  // open_parameter_bounds_window above.
  set_parameter_bounds_window(ctx, node, index);
  pop_id(ctx);
  pop_layout(ctx);
}

// ---------------------------------------------------------------- randomised list

double random_range_to_value(double t, double lo, double hi, double exponent) {
  // Clamps first, so a stored 1.2 is treated as 1.0 and can't map past the bound.
  return graph::normalized_to_value(std::clamp(t, 0.0, 1.0), lo, hi, exponent);
}

double random_range_from_value(double v, double lo, double hi, double exponent) {
  return graph::value_to_normalized(v, lo, hi, exponent);
}

// Edits the low and high ends of one component's random range. Without randomisation, or with a
// component outside 0 to 3, it uses up its cell to keep the columns in step and returns an empty
// result.
Widget_Result random_range_slider(Context* ctx, graph::Node* node, int64_t index, int64_t component) {
  const auto entry = node->parameter_randomization.find(index);
  if (entry == node->parameter_randomization.end() || component < 0 || component > 3) {
    layout_next(ctx, true);
    return {};
  }
  std::array<double, 2>& range = entry->second[size_t(component)];
  // The range is kept normalised to the bounds, but the slider covers only
  // their reach: a stored override past a fixed bound stops at that bound.
  const auto [lo, hi] = graph::get_parameter_bounds(node, index);
  const auto [reach_lo, reach_hi] = graph::get_parameter_reach(node, index);
  const double p = graph::get_parameter_exponent(node, index);
  std::array<double, 2> values = {random_range_to_value(range[0], lo, hi, p), random_range_to_value(range[1], lo, hi, p)};
  // With bounds of -5 to 10 and a reach starting at 0, an end stored at -5 is shown at 0.
  for (double& v : values) v = std::clamp(v, reach_lo, reach_hi);
  const Widget_Result r = range_slider(ctx, "#random", &values, graph::get_parameter_info(node->info, index)->unit,
                                       reach_lo, reach_hi, "%v", {});
  // Nothing is written until the user moves the slider, so the clamping above doesn't alter the
  // stored range by itself. On a change both ends are written, the clamped one included,
  // normalised to the bounds and not to the reach.
  if (r.has(F::Change))
    range = {random_range_from_value(values[0], lo, hi, p), random_range_from_value(values[1], lo, hi, p)};
  return r;
}

// Draws a button that picks a new random value and one that resets, both for a single component
// where the type allows it. Types that are neither several numbers nor a bool array are compared
// and reset as a whole.
Widget_Result param_reset_random_buttons(Context* ctx, graph::Node* node, int64_t index, int64_t component) {
  const Widget_Opts opts{Widget_Opt::Text_Align_Center, Widget_Opt::No_Highlight, Widget_Opt::No_Frame,
                         Widget_Opt::Hand_Cursor};
  layout_split_columns(ctx, 2);
  Widget_Result all = button(ctx, "##random", "param_update", opts);
  if (all.has(F::Submit)) graph::randomize_parameter_in_range(node, index, component);

  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  const graph::Type_Id t = info->type();
  const graph::Type_Id generic = graph::get_generic_type(t);
  auto* value = static_cast<unsigned char*>(graph::get_parameter_ptr(node, index));
  const auto* def = static_cast<const unsigned char*>(info->default_value.data());
  const bool reals = graph::get_component_count_of_kind(generic) > 1 && graph::is_numeric_kind(generic);
  const bool bools = t->kind == graph::Type_Kind::ARRAY && t->elem == graph::type_of<bool>();
  // A negative component is read as the first one here, while the randomising call above receives
  // it unchanged.
  const int64_t c = std::max<int64_t>(0, component);
  bool equal = false;
  // The size test keeps the access inside the value: component 2 needs 24 bytes, so a 16-byte type
  // of two doubles goes on to the whole-value comparison instead.
  if (def != nullptr && reals && size_t(c + 1) * sizeof(double) <= t->size)
    equal = std::memcmp(value + c * 8, def + c * 8, sizeof(double)) == 0;
  else if (def != nullptr && bools && size_t(c) < t->count)
    equal = value[c] == def[c];
  else
    equal = value_equals_default(node, index);
  const Widget_Result r = button(ctx, "##reset", "reset", equal ? opts | Widget_Opt::No_Interact : opts);
  // Picks its branch by the same conditions as the comparison above. The two must change together,
  // or the button would be enabled for one part of the value and reset another.
  if (r.has(F::Submit)) {
    if (def != nullptr && reals && size_t(c + 1) * sizeof(double) <= t->size)
      std::memcpy(value + c * 8, def + c * 8, sizeof(double));
    else if (def != nullptr && bools && size_t(c) < t->count)
      value[c] = def[c];
    else
      graph::set_parameter_to_default(node, index);
  }
  pop_clip_rect(ctx);
  // Joins both results, so the caller sees a submit from either button without learning which one
  // it was.
  return all | r;
}

}  // namespace qui_graph_parameters
