// The tag entries every node type may list among its parameters: warning
// and label lines, spacers, curve data with flips and presets, a plot of a
// modulator's output with the parameters it drives, a modulator's base in
// the units of what it drives, locked rows, text lines and attention marks.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "graph/automation.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/update.h"
#include "qts/utf8.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/plots.h"
#include "qui/ui_node_registry.h"
#include "qui/value_curve/value_curve.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_parameters {

using namespace qui;
using F = Widget_Result_Flag;

namespace {

const Widget_Opts ICON_BUTTON_OPTS{Widget_Opt::Text_Align_Center, Widget_Opt::No_Round_Corners,
                                   Widget_Opt::Hand_Cursor};

// Lays out cells of one shared height. With new_row false the cells continue the current line,
// which the curve editor uses to stay beside its label.
void set_row(Context* ctx, std::initializer_list<Unit> widths, Unit height, bool new_row = true) {
  const Unit heights[] = {height};
  layout_row(ctx, std::span<const Unit>(widths.begin(), widths.size()), heights, new_row);
}

// An unknown key gives 0, which callers can't tell from a key that maps to parameter 0. The names
// in the tags therefore have to match the node type's parameter names exactly.
int64_t key_index(const graph::Node* node, std::string_view key) {
  const auto it = node->info->parameter_name_map.find(std::string(key));
  return it == node->info->parameter_name_map.end() ? 0 : it->second;
}

// The number of components a value of this type shows.
int64_t value_components(graph::Type_Id t) {
  using namespace graph;
  if (t == type_of<Integer>()) return 1;
  if (t == type_of<std::array<Integer, 2>>() || t == type_of<Min_Max_Int>() || t == type_of<Min_Max_Float>() ||
      t == type_of<Image_Dimensions>() || t == type_of<std::array<f64, 2>>())
    return 2;
  if (t == type_of<std::array<Integer, 3>>() || t == type_of<Color_Rgb>() || t == type_of<Color_Rgb_Gradient>() ||
      t == type_of<std::array<f64, 3>>())
    return 3;
  if (t == type_of<Color_Rgba>() || t == type_of<Color_Rgba_Gradient>() || t == type_of<std::array<f64, 4>>())
    return 4;
  // A plain f64 ends up here, and so does any type not listed above, such as bool, string or an
  // enum.
  return 1;
}

// Accepts just the types whose value is made of numbers, because modulator_base_row carries the
// value over component by component. A bool, string or enum target is refused, and the base then
// keeps its own type.
bool base_can_borrow(graph::Type_Id t) {
  using namespace graph;
  for (Type_Id ok : {type_of<Integer>(), type_of<std::array<Integer, 2>>(), type_of<std::array<Integer, 3>>(),
                     type_of<Min_Max_Int>(), type_of<Min_Max_Float>(), type_of<Image_Dimensions>(),
                     type_of<Color_Rgb>(), type_of<Color_Rgba>(), type_of<Color_Rgb_Gradient>(),
                     type_of<Color_Rgba_Gradient>(), type_of<f64>(), type_of<std::array<f64, 2>>(),
                     type_of<std::array<f64, 3>>(), type_of<std::array<f64, 4>>()})
    if (t == ok) return true;
  return false;
}

// The bytes the node record keeps for a parameter's value: its field, and an
// adjacent "<field>_dummy_4th_component" when the record has one right after
// it (a three-real base kept room for a fourth component).
size_t stored_bytes(const graph::Node* node, const graph::Parameter_Info* info) {
  // The name may be a path into nested records. "a.b.c" is looked up as field "c" in the record
  // found at "a.b"; a name without a dot is a field of the node type itself.
  const std::string_view path = info->name;
  const size_t dot = path.rfind('.');
  graph::Type_Id record = node->info->type;
  if (dot != std::string_view::npos) record = graph::find_field_path(record, path.substr(0, dot), 0).type;
  const std::string_view name = dot == std::string_view::npos ? path : path.substr(dot + 1);
  const graph::Type_Id rec = graph::base_type(record);
  // When the owner is no record, or has no such field, the size of the declared type is the
  // answer, so no extra room is assumed.
  if (rec == nullptr || rec->kind != graph::Type_Kind::RECORD) return info->type()->size;
  const graph::Field_Info* field = graph::find_record_field(rec, name);
  if (field == nullptr) return info->type()->size;
  size_t bytes = field->type->size;
  // The dummy counts just when it starts where the field ends. Three f64 at offset 40 take 24
  // bytes, so a dummy at 64 raises the result from 24 to 32, enough for a four-component value; a
  // dummy anywhere else adds nothing.
  const graph::Field_Info* dummy = graph::find_record_field(rec, std::string(name) + "_dummy_4th_component");
  if (dummy != nullptr && dummy->offset == field->offset + bytes) bytes += dummy->type->size;
  return bytes;
}

// Leaves the label cell empty and puts the text in the value cell, so the line starts where the
// values of the other rows do.
void warning_or_label(Context* ctx, std::string_view text, Color_Id color) {
  param_label_row(ctx, {});
  draw_text_clipped(ctx, layout_next(ctx, true), text, ctx->style.color(color), Font_Id::Font, {});
}

// Mirrors the curve in time. A key at 0.25 moves to 0.75, and its two tangents change places
// because the side they pointed to is now the other one. A tangents[1] with delta_time 0.1 becomes
// tangents[0] with -0.1. Values and delta_value stay as they are.
void flip_horizontally(curve::Key_Array& keys) {
  for (curve::Key* k : keys) {
    k->position = 1 - k->position;
    std::swap(k->tangents[0], k->tangents[1]);
    k->tangents[0].delta_time = -k->tangents[0].delta_time;
    k->tangents[1].delta_time = -k->tangents[1].delta_time;
  }
  // Keys stay sorted by position.
  std::reverse(keys.begin(), keys.end());
}

// Mirrors the curve in value: 0.2 becomes 0.8 and the slopes change sign. Positions don't move, so
// neither the key order nor the two tangents need swapping.
void flip_vertically(curve::Key_Array& keys) {
  for (curve::Key* k : keys) {
    k->value = 1 - k->value;
    k->tangents[0].delta_value = -k->tangents[0].delta_value;
    k->tangents[1].delta_value = -k->tangents[1].delta_value;
  }
}

// Draws the editor of one curve with a row of flip and preset buttons under it. The index must be
// valid for node->curve_datas, which the loop in param_tag_widgets ensures. The whole tag serves
// as the id, so two curves on one node don't share widget state.
void curve_data_widgets(Context* ctx, graph::Node* node, size_t i, Color accent, std::string_view entry) {
  graph::Curve_Data& data = node->curve_datas[i];
  param_label_row(ctx, data.label);
  // The value cell, next on the label's line, grows to 130 high.
  set_row(ctx, {Unit(418)}, Unit(130), false);
  qui_value_curve::curve_data_editor(ctx, entry, &data.keys, accent);
  // The ruler is placed by last_rect, which has to be the editor's, so nothing may be drawn
  // between the two calls.
  qui_value_curve::value_axis_ruler(ctx, ctx->last_rect, {0, 100, "%.0f %%"}, {0, 100, "%.0f %%"});
  set_row(ctx, {Unit(0)}, Unit(6));
  layout_next(ctx, true);
  // The first cell is skipped to bring the buttons under the curve. The other two give 52 / 2 = 26
  // to a flip button and 156 / 6 = 26 to a preset button, before spacing, so both groups look
  // alike.
  set_row(ctx, {Unit(218), Unit(52), Unit(156)}, Unit(Size_Id::Height));
  layout_next(ctx, true);
  // The button labels are the same for every curve, so the tag is pushed to keep their ids apart.
  // The matching pop_id comes after the presets.
  push_id_raw(ctx, entry);
  // Each of the two splits in this row is closed by its own pop_clip_rect once its buttons are
  // drawn.
  layout_split_columns(ctx, 2);
  if (button(ctx, "##Flip H", "curve_flip_horizontal", ICON_BUTTON_OPTS).has(F::Submit)) flip_horizontally(data.keys);
  tooltip(ctx, "Flip Horizontally", {}, false, false);
  if (button(ctx, "##Flip V", "curve_flip_vertical", ICON_BUTTON_OPTS).has(F::Submit)) flip_vertically(data.keys);
  tooltip(ctx, "Flip Vertically", {}, false, false);
  pop_clip_rect(ctx);
  struct Preset_Button {
    std::string_view label, icon;
    graph::Curve_Preset preset;
  };
  static constexpr Preset_Button PRESETS[] = {
      {"##On", "curve_align_up", graph::Curve_Preset::All_on},
      {"##Off", "curve_align_down", graph::Curve_Preset::All_off},
      {"##Up", "curve_grow_right", graph::Curve_Preset::Ramp_up},
      {"##Down", "curve_grow_left", graph::Curve_Preset::Ramp_down},
      {"##UpDown", "curve_middle_up", graph::Curve_Preset::Ramp_up_down},
      {"##DownUp", "curve_middle_down", graph::Curve_Preset::Ramp_down_up},
  };
  layout_split_columns(ctx, 6);
  // A preset goes through the node and the curve index, while the flips above change the key array
  // in place.
  for (const Preset_Button& b : PRESETS)
    if (button(ctx, b.label, b.icon, ICON_BUTTON_OPTS).has(F::Submit)) graph::set_curve_preset(node, i, b.preset);
  pop_clip_rect(ctx);
  pop_id(ctx);
}

// Plots the three output components from the current time onward, then lists the parameters this
// node drives as rows that can be edited right there.
void modulator_output_widgets(Context* ctx, Parameters_Context* pctx, graph::Node* node) {
  Style& st = ctx->style;
  // A spacer, the label cell and four pairs of a narrow gap and a value cell. Three pairs are
  // filled below, one for each component.
  set_row(ctx, {Unit(22), Unit(184), Unit(4), Unit(126), Unit(4), Unit(126), Unit(4), Unit(126), Unit(4), Unit(126)},
          Unit(Size_Id::Height));
  // The spacing is zero just while the spacer cell is taken; the label after it is laid out with
  // the normal spacing again.
  push_size(ctx, Size_Id::Spacing_X, Unit(0));
  layout_next(ctx, true);
  pop_size(ctx);
  label_with_divider(ctx, "Output", {});
  update_widget_interaction(ctx, get_id(ctx, "#output_label"), ctx->last_rect, {});
  tooltip(ctx, "Visual representation of modulators's raw output", {}, false, false);

  // Starts as zeros, so a node type without a modulator_output function still gets three flat
  // plots.
  std::array<std::array<double, 48>, 3> series{};
  if (node->vtable != nullptr && node->vtable->modulator_output != nullptr)
    for (int k = 0; k < 48; ++k) {
      // The 48 samples cover 3 units of time without reaching the end: k = 24 lies 1.5 ahead and k
      // = 47 lies 2.9375 ahead.
      const double t = pctx->time + 3.0 * double(float(k) / 48.0f);
      const std::array<double, 3> v = node->vtable->modulator_output(node, t);
      for (size_t c = 0; c < 3; ++c) series[c][size_t(k)] = v[c];
    }

  // The largest component count among the connected inputs. With nothing connected it stays 0 and
  // all three plots are dimmed.
  int64_t used = 0;
  if (!node->outputs.empty() && node->outputs[0] != nullptr)
    for (graph::Input_Pin* in : node->outputs[0]->outputs) {
      // An input that belongs to no parameter counts as using all three components, so nothing is
      // dimmed on its account.
      int64_t n = 3;
      if (in != nullptr && in->parent != nullptr)
        for (const auto& [index, pin] : in->parent->parameter_pins)
          if (pin == in) {
            // The pin is traced back to its parameter for the value type. If Image_Dimensions is
            // the one target, the count is 2, so X and Y are drawn normally and Z is dimmed.
            n = value_components(graph::get_parameter_info(in->parent->info, index)->type());
            break;
          }
      used = std::max(used, n);
    }

  static constexpr std::string_view AXES[] = {"X", "Y", "Z"};
  const int32_t sx = st.size(Size_Id::Spacing_X);
  for (size_t c = 0; c < 3; ++c) {
    Rect gap = layout_next(ctx, true);
    // The gap is too narrow for a letter, so it borrows two spacings on either side: with a
    // spacing of 4 its width goes from 4 to 20. The queued rectangle is the one the next
    // layout_next hands out.
    layout_queue_rect(ctx, {gap.x - 2 * sx, gap.y, gap.w + 4 * sx, gap.h});
    draw_text_clipped(ctx, layout_next(ctx, true), AXES[c], st.color(Color_Id::Text_Dim), Font_Id::Font,
                      {Widget_Opt::Text_Align_Center});
    Rect plot = layout_next(ctx, true);
    // The plot is made taller than its row, then queued so that line_graph_1d draws into the
    // enlarged cell.
    plot.h = resolve_unit(ctx, 45);
    layout_queue_rect(ctx, plot);
    const bool dim = int64_t(c) >= used;
    // An unused component is drawn in the dim colour.
    if (dim) push_color(ctx, Color_Id::Text, st.color(Color_Id::Dimmer));
    line_graph_1d(ctx, series[c], 0, 0);
    if (dim) pop_color(ctx);
  }

  std::vector<graph::Modulated_Parameter> driven = graph::get_modulated_parameters(node);
  if (driven.empty()) return;
  // Sorting by node id and then parameter index keeps the rows in the same order, whatever order
  // the links were collected in.
  std::sort(driven.begin(), driven.end(), [](const auto& a, const auto& b) {
    return a.node->id != b.node->id ? a.node->id < b.node->id : a.index < b.index;
  });
  const int32_t sy = st.size(Size_Id::Spacing_Y);
  // Adds room above the first row for the upper edge of its background band; the same step after
  // the loop does so below the last one.
  current_layout(ctx).next_row += sy;
  set_row(ctx, {Unit(0)}, Unit(Size_Id::Height));
  push_layout(ctx, layout_next(ctx, true), {0, 0});
  // Within the list, text that asks for the dim colour is drawn in the normal one. This is undone
  // after the loop.
  push_color(ctx, Color_Id::Text_Dim, st.color(Color_Id::Text));
  for (const graph::Modulated_Parameter& d : driven) {
    // The band must be drawn before the row, or it would cover it. Peeking leaves the cell for
    // param_row to take. The band reaches one spacing above and below the row, which closes the
    // gaps between neighbours.
    const Rect band = layout_peek_visible(ctx);
    draw_rect(ctx, {band.x, band.y - sy, band.w, band.h + 2 * sy}, st.color(Color_Id::Background3));
    // Stays at colour 0 when there is no registry or the driven node's type isn't in it.
    Color_Id color = Color_Id(0);
    if (pctx->node_registry != nullptr) {
      const auto it = pctx->node_registry->node_entries.find(d.node->info->type);
      if (it != pctx->node_registry->node_entries.end()) color = it->second.color;
    }
    push_color(ctx, Color_Id::Dynamic_Accent, st.color(color));
    // The row is built on the driven node, so an edit changes that node's parameter and not the
    // modulator, and the accent pushed above is the driven node's as well.
    param_row(ctx, pctx, d.node, d.index);
    pop_color(ctx);
  }
  pop_color(ctx);
  pop_layout(ctx);
  current_layout(ctx).next_row += sy;
}

// Shows the base with the unit, range and type of the driven parameters by overwriting the base's
// entry in node->info while the row is drawn. The entry belongs to the node type's description
// rather than to this node, so it has to be put back before returning.
void modulator_base_row(Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t b) {
  graph::Parameter_Info* base = graph::get_parameter_info(node->info, b);
  const std::vector<graph::Modulated_Parameter> driven = graph::get_modulated_parameters(node);
  bool borrow = !driven.empty();
  const graph::Parameter_Info* first = nullptr;
  if (borrow) {
    first = graph::get_parameter_info(driven[0].node->info, driven[0].index);
    for (const auto& d : driven) {
      const graph::Parameter_Info* p = graph::get_parameter_info(d.node->info, d.index);
      // A single target with another unit, range or exponent rules out borrowing, since one row
      // can't show two scales. The type isn't compared here; it comes from the first target.
      if (p->unit != first->unit || p->min != first->min || p->max != first->max || p->exponent != first->exponent)
        borrow = false;
    }
    // The borrowed type is written at the base's field: it must fit the
    // bytes the record keeps there, or it would overwrite the next fields.
    borrow = borrow && base_can_borrow(first->type()) && first->type()->size <= stored_bytes(node, base);
  }
  if (!borrow) {
    param_row(ctx, pctx, node, b);
    return;
  }
  // A full copy, because the entry that base points to is overwritten below and restored from
  // here.
  const graph::Parameter_Info own = *base;
  std::array<double, 4> n{};
  const int64_t own_count = std::min<int64_t>(value_components(own.type()), 4);
  // The value is read as a normalized number while the entry still describes the base's own range.
  // Read after the switch, the same bytes would be taken for a value in the borrowed range.
  for (int64_t c = 0; c < own_count; ++c) n[size_t(c)] = graph::get_component_as_normalized_f64(node, b, c);

  graph::Parameter_Info borrowed = *first;
  // The label and offset stay the base's own, so the row keeps its caption and edits the base's
  // bytes. The rest of the entry comes from the first target.
  borrowed.label = own.label;
  borrowed.offset = own.offset;
  *base = borrowed;
  // At most three components are converted. One the base's own type lacks starts from the zero in
  // n, while a fourth one is shown from the bytes already stored there.
  const int64_t borrowed_count = value_components(base->type());
  for (int64_t c = 0; c < std::min<int64_t>(borrowed_count, 3); ++c)
    graph::set_component_from_normalized_f64(node, b, c, n[size_t(c)]);
  param_row(ctx, pctx, node, b);
  // Has to run before the entry is restored, because what the row left behind is still in borrowed
  // form.
  for (int64_t c = 0; c < std::min<int64_t>(borrowed_count, 4); ++c)
    n[size_t(c)] = graph::get_component_as_normalized_f64(node, b, c);
  *base = own;
  // Writes back just the components both types have. With a one-component target and a
  // three-component base, the first is converted back and the other two keep their values. This
  // happens on every pass, edited or not.
  for (int64_t c = 0; c < std::min<int64_t>({borrowed_count, own_count, 3}); ++c)
    graph::set_component_from_normalized_f64(node, b, c, n[size_t(c)]);
}

// Splits at the first colon: "Note: ratio 4:3" shows "Note" as the label and "ratio 4:3" as the
// value. Without a colon nothing is drawn.
void text_entry(Context* ctx, std::string_view arg) {
  const size_t colon = arg.find(':');
  if (colon != std::string_view::npos) {
    param_label_row(ctx, arg.substr(0, colon));
    draw_text_clipped(ctx, layout_next(ctx, true), qts::trim_white_space(arg.substr(colon + 1)),
                      ctx->style.color(Color_Id::Text_Dim), Font_Id::Font, {});
  }
  // Runs in both cases, so the next entry starts from a full-width row of normal height.
  set_row(ctx, {Unit(0)}, Unit(Size_Id::Height));
}

// The argument is a parameter key, a blank and a message that may contain more blanks. Without a
// blank the whole argument is the key and the message is empty.
void attention_entry(Context* ctx, Parameters_Context* pctx, graph::Node* node, std::string_view arg) {
  const size_t blank = arg.find(' ');
  const std::string_view key = arg.substr(0, blank);
  const std::string_view message = blank == std::string_view::npos ? std::string_view() : arg.substr(blank + 1);
  param_row(ctx, pctx, node, key_index(node, key));
  const Rect last = ctx->last_rect;
  // Puts the icon right after the last widget of the row, in a cell of the same size: a widget at
  // x 400 and 26 wide gives a cell starting at 426. last_rect is read straight after param_row,
  // before the icon can change it.
  layout_queue_rect(ctx, {last.x + last.w, last.y, last.w, last.h});
  const Rect cell = layout_next(ctx, true);
  draw_widget_icon(ctx, 0, cell, "attention_color", {});
  if (is_mouse_over(ctx, cell)) tooltip(ctx, message, {}, true, false);
}

}  // namespace

// Draws the entry a tag describes. True means the entry is finished; false means the caller still
// has work to do, either because the tag is unknown or because other widgets follow the curve or
// plot.
bool param_tag_widgets(Context* ctx, Parameters_Context* pctx, graph::Node* node, Color accent,
                       std::string_view tag) {
  // Writes the argument just on a match, as a view into the tag. The prefixes passed in end with a
  // blank, so "#label" on its own matches nothing and falls through to the final return.
  auto arg_of = [&](std::string_view prefix, std::string_view* arg) {
    if (!tag.starts_with(prefix)) return false;
    *arg = tag.substr(prefix.size());
    return true;
  };
  std::string_view arg;
  if (arg_of("#warning ", &arg)) {
    warning_or_label(ctx, arg, Color_Id::Attention);
    return true;
  }
  if (arg_of("#label ", &arg)) {
    warning_or_label(ctx, arg, Color_Id::Text);
    return true;
  }
  if (tag.starts_with("#curve_data")) {
    // The tag is compared as a whole, so "#curve_data1" can't be mistaken for "#curve_data10". A
    // number past the last curve draws nothing.
    for (size_t i = 0; i < node->curve_datas.size(); ++i)
      if (tag == "#curve_data" + std::to_string(i)) {
        curve_data_widgets(ctx, node, i, accent, tag);
        break;
      }
    return false;  // the node type's own widgets go on after the curve
  }
  if (tag == "#space") {
    set_row(ctx, {Unit(0)}, Unit(8));
    layout_next(ctx, true);
    // Sets the normal height again, or the next entry would inherit the 8 high row.
    set_row(ctx, {Unit(0)}, Unit(Size_Id::Height));
    return true;
  }
  if (tag == "#modulator_output") {
    modulator_output_widgets(ctx, pctx, node);
    return false;
  }
  if (arg_of("#modulator_base ", &arg)) {
    modulator_base_row(ctx, pctx, node, key_index(node, arg));
    return true;
  }
  if (arg_of("#locked ", &arg)) {
    // The row looks like any other but takes no input, as No_Interact is passed on to it.
    param_row(ctx, pctx, node, key_index(node, arg), {}, {Widget_Opt::No_Interact});
    return true;
  }
  if (arg_of("#text ", &arg)) {
    text_entry(ctx, arg);
    return true;
  }
  if (arg_of("#attention ", &arg)) {
    attention_entry(ctx, pctx, node, arg);
    return true;
  }
  return false;
}

}  // namespace qui_graph_parameters
