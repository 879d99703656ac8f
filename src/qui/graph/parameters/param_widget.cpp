// The value widget of a parameter, chosen by its value type, and the compact
// one-component editor of the randomised list.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "graph/automation.h"
#include "graph/bounds.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/values.h"
#include "qui/common.h"
#include "qui/colorpicker/colorpicker.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_parameters {

using namespace qui;
using F = Widget_Result_Flag;
using graph::type_of;

// One state for the Image_Dimensions widgets of every node. While naming is set, a text field
// stands in for the preset drop-down; focus marks the first pass of that field and is cleared at
// its end.
Preset_Naming_State preset_naming_state;

namespace {

// Looks through base_type, so a type whose base is an enum counts too. A missing base type gives
// false.
bool is_enum(graph::Type_Id t) {
  const graph::Type_Id b = graph::base_type(t);
  return b != nullptr && b->kind == graph::Type_Kind::ENUM;
}

// Component count of the real and Integer vectors; 0 for anything else.
int vector_count(graph::Type_Id t, bool* integer) {
  *integer = false;
  if (t == type_of<std::array<double, 2>>()) return 2;
  if (t == type_of<std::array<double, 3>>()) return 3;
  if (t == type_of<std::array<double, 4>>()) return 4;
  *integer = true;
  // These leave integer set, by which the caller picks the "%.0f" format. Scalars, colours and
  // ranges aren't vectors here and have their own branches in param_widget.
  if (t == type_of<std::array<graph::Integer, 2>>()) return 2;
  if (t == type_of<std::array<graph::Integer, 3>>()) return 3;
  if (t == type_of<std::array<graph::Integer, 4>>()) return 4;
  *integer = false;
  return 0;
}

// The next cells of the current line merged into one, queued for the widget.
Rect take_span(Context* ctx, int cells) {
  // Takes the cells one by one and joins the first to the last: widths 126, 4 and 126 give 256
  // plus the spacing between them. The result is queued, so the next widget gets the whole span.
  // cells has to be at least 1.
  Rect first = layout_next(ctx, true);
  Rect last = first;
  for (int i = 1; i < cells; ++i) last = layout_next(ctx, true);
  const Rect span{first.x, first.y, last.x + last.w - first.x, first.h};
  layout_queue_rect(ctx, span);
  return span;
}

// Replaces what is left of the line with a single cell, without starting a new line.
void one_cell_row(Context* ctx, Unit width) {
  const Unit widths[] = {width};
  layout_row(ctx, widths, {}, false);
}

// The current enumerator as a drop-down under "#value"; stores the index.
Widget_Result enum_dropdown(Context* ctx, graph::Node* node, int64_t index, Widget_Opts opts) {
  const graph::Type_Id e = graph::base_type(graph::get_parameter_type(node, index));
  const std::vector<std::string> names = graph::get_parameter_enum_strings(node, index);
  std::vector<std::string_view> views(names.begin(), names.end());
  // The stored value doubles as the index into the names. One outside the list shows an empty
  // caption instead of reading past the end.
  int selected = int(graph::read_integer(e, graph::get_parameter_ptr(node, index)));
  // The button, the toggle and the popup must share this id scope, or the click would open a popup
  // that dropdown_popup doesn't draw.
  push_id_raw(ctx, "#value");
  const std::string_view shown =
      selected >= 0 && size_t(selected) < views.size() ? views[size_t(selected)] : std::string_view();
  Widget_Result r = dropdown_button(ctx, shown, {}, true, opts | Widget_Opt::Hand_Cursor);
  if (r.has(F::Submit)) {
    toggle_popup(ctx, "#dropdown");
    // A click on the button merely opens or closes the list. Left in, its Submit would count as an
    // edit and param_widget could add an automation key for it.
    r.remove(F::Submit);
  }
  r = r | dropdown_popup(ctx, &selected, views);
  pop_id(ctx);
  // Stored on every pass. If nothing was picked, selected still holds the value read above.
  graph::set_parameter_integer(node, index, selected);
  return r;
}

// Shows the members side by side with the current one highlighted, and joins the results of all
// buttons into one.
Widget_Result enum_buttons(Context* ctx, graph::Node* node, int64_t index) {
  const graph::Type_Id e = graph::base_type(graph::get_parameter_type(node, index));
  const std::vector<std::string> names = graph::get_parameter_enum_strings(node, index);
  const int64_t current = graph::read_integer(e, graph::get_parameter_ptr(node, index));
  Widget_Result all;
  layout_split_columns(ctx, int(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    // The buttons share the "###member" suffix, so the loop index is pushed to tell them apart.
    push_id_value(ctx, get_id_of_value(ctx, i));
    const Color_Id c = int64_t(i) == current ? Color_Id::Widget_Selected : Color_Id::Widget;
    push_color(ctx, Color_Id::Widget, ctx->style.color(c));
    const Widget_Result r =
        button(ctx, names[i] + "###member", {},
               {Widget_Opt::Text_Align_Center, Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor});
    pop_color(ctx);
    pop_id(ctx);
    if (r.has(F::Submit)) {
      graph::set_parameter_integer(node, index, int64_t(i));
      // Pressing the member that is already set reports Submit without Change.
      if (int64_t(i) != current) all.add(F::Change);
    }
    all = all | r;
  }
  // An enum without names draws no button, and the clip rectangle is popped just when there were
  // columns to draw in.
  if (!names.empty()) pop_clip_rect(ctx);
  return all;
}

// Uses the first four cells of the line set by param_widget for the W and H sliders, then puts a
// preset picker after them. The sliders and presets write straight into the node's value.
Widget_Result image_dimensions_widget(Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                                      Widget_Opts opts) {
  auto* dims = static_cast<graph::Image_Dimensions*>(graph::get_parameter_ptr(node, index));
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  const auto [lo, hi] = graph::get_parameter_reach(node, index);
  const double p = graph::get_parameter_exponent(node, index);
  Widget_Result all;
  param_label(ctx, "W");
  all = all | slider(ctx, "#w", &dims->w.value, info->unit, lo, hi, p, "%.0f", opts);
  param_label(ctx, "H");
  all = all | slider(ctx, "#h", &dims->h.value, info->unit, lo, hi, p, "%.0f", opts);
  one_cell_row(ctx, Unit(100));

  // The sliders show whole numbers but hold doubles, so 1919.7 is compared, and saved in a preset,
  // as 1920. The stored value itself isn't rounded.
  const double w = std::round(dims->w.value), h = std::round(dims->h.value);
  // An empty static list gives the span something lasting to point to when there are no user
  // presets.
  static const std::vector<Image_Dimension_Preset> no_presets;
  std::vector<Image_Dimension_Preset>* user = pctx->image_dimension_presets;
  const std::span<const Image_Dimension_Preset> user_list = user ? std::span(*user) : std::span(no_presets);
  const std::string name = image_dimensions_preset_name(w, h, user_list);
  // A user preset may itself be called "Custom": custom means no preset matches.
  bool custom = !((w == 1280 && h == 720) || (w == 1920 && h == 1080) || (w == 3840 && h == 2160));
  for (const Image_Dimension_Preset& p : user_list) custom &= !(double(p.width) == w && double(p.height) == h);
  Preset_Naming_State& naming = preset_naming_state;

  if (naming.naming) {
    const Rect cell = layout_next(ctx, true);
    const uint64_t id = get_id(ctx, "#preset_name");
    // On the first pass the field is made active before it is drawn. Otherwise the check below
    // would find another active widget and end the naming at once.
    if (naming.focus) {
      naming.name = "Custom";
      ctx->active_id = id;
      ctx->updated_active = true;
    }
    const Widget_Result r = textbox_raw(ctx, id, cell, &naming.name, {}, {});
    // Without a user list the typed name is dropped.
    if (r.has(F::Submit) && user != nullptr) user->push_back({naming.name, int64_t(w), int64_t(h)});
    // Naming lasts as long as the text field is the active widget, so activating something else
    // leaves it without saving.
    if (ctx->active_id != id) naming.naming = false;
    naming.focus = false;
    return all;
  }

  // A nested layout splits the 100 wide cell. For a custom size the drop-down takes 82 and the add
  // button the rest; otherwise the drop-down has the cell to itself.
  push_layout(ctx, layout_next(ctx, true), {0, 0});
  if (custom) {
    const Unit widths[] = {Unit(82), Unit(0)};
    layout_row(ctx, widths, {}, true);
  }
  if (dropdown_button(ctx, name, {}, true, {Widget_Opt::Hand_Cursor}).has(F::Submit))
    toggle_popup(ctx, "#resolution_preset_dropdown");
  // Looked up here, in the row's id scope: inside the popup the scope is the
  // popup's own.
  Window* popup = get_window(ctx, "#resolution_preset_dropdown", {Widget_Opt::Closed});
  if (begin_attached_popup(ctx, "#resolution_preset_dropdown")) {
    static constexpr std::array<std::pair<std::string_view, std::array<int64_t, 2>>, 3> BUILT_IN = {{
        {"720p", {1280, 720}}, {"1080p", {1920, 1080}}, {"4k", {3840, 2160}}}};
    const Widget_Opts item_opts{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};
    for (const auto& [label, size] : BUILT_IN) {
      if (menu_item(ctx, label, {}, {}, item_opts).has(F::Submit)) {
        dims->w.value = double(size[0]), dims->h.value = double(size[1]);
        // Reported as Submit so that param_widget treats the choice as an edit, with an automation
        // key if that applies.
        all.add(F::Submit);
      }
    }
    if (user != nullptr) {
      for (size_t i = 0; i < user->size(); ++i) {
        // Every user entry has the same delete button label, so its index goes into the id.
        push_id_value(ctx, get_id_of_value(ctx, i));
        const Unit widths[] = {Unit(0), Unit(26)};
        layout_row(ctx, widths, {}, true);
        const Image_Dimension_Preset preset = (*user)[i];
        if (menu_item(ctx, preset.name + "###preset", {}, {}, item_opts).has(F::Submit)) {
          dims->w.value = double(preset.width), dims->h.value = double(preset.height);
          all.add(F::Submit);
          if (popup != nullptr) popup->open = false;
        }
        const bool removed = button(ctx, "##delete_preset", "delete", item_opts).has(F::Submit);
        pop_id(ctx);
        // Comes after pop_id so that the id stack is balanced when the loop is left. Erasing
        // shifts the later entries, so the loop stops here and the next pass draws the shortened
        // list.
        if (removed) {
          if (popup != nullptr) popup->open = false;
          user->erase(user->begin() + int64_t(i));
          break;
        }
      }
    }
    end_popup(ctx, true);
  }
  if (custom && button(ctx, "##add_custom_resolution", "add_button", {Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor})
                    .has(F::Submit)) {
    // Takes effect on the next pass, when the text field replaces the picker. The size it saves is
    // read again then.
    naming.naming = true;
    naming.focus = true;
  }
  pop_layout(ctx);
  return all;
}

}  // namespace

// Later matches replace earlier ones, so a user preset of 1920 by 1080 named "Full" wins over
// "1080p", and the last of several equal user presets wins over the others. With no match the name
// is "Custom".
std::string image_dimensions_preset_name(double w, double h, std::span<const Image_Dimension_Preset> user) {
  const double rw = std::round(w), rh = std::round(h);
  std::string name = "Custom";
  if (rw == 1280 && rh == 720) name = "720p";
  if (rw == 1920 && rh == 1080) name = "1080p";
  if (rw == 3840 && rh == 2160) name = "4k";
  for (const Image_Dimension_Preset& p : user)
    if (double(p.width) == rw && double(p.height) == rh) name = p.name;
  return name;
}

// Adds to the caller's flags and never removes one, so a row locked by its caller stays locked.
Widget_Opts param_widget_options(Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                                 Widget_Opts flags) {
  Widget_Opts opts = flags;
  // A connected input supplies the value, so the widget is locked against editing by hand. A pin
  // without a connection leaves it editable.
  if (auto pin = node->parameter_pins.find(index); pin != node->parameter_pins.end() && pin->second != nullptr &&
                                                    !pin->second->inputs.empty())
    opts.add(Widget_Opt::No_Interact);
  // While the viewport is the active widget both bounds are lifted, whatever the mode below says.
  // An id of 0 is left out, so it can't match an active_id of 0.
  if (pctx != nullptr && pctx->viewport_id != 0 && ctx->active_id == pctx->viewport_id) {
    opts.add(Widget_Opt::Allow_Out_Of_Upper_Bounds);
    opts.add(Widget_Opt::Allow_Out_Of_Lower_Bounds);
  }
  // Mode 0 lifts both bounds, 2 the lower and 3 the upper; any other value keeps both.
  switch (graph::get_parameter_info(node->info, index)->bounds_mode) {
    case 0:
      opts.add(Widget_Opt::Allow_Out_Of_Upper_Bounds);
      opts.add(Widget_Opt::Allow_Out_Of_Lower_Bounds);
      break;
    case 2: opts.add(Widget_Opt::Allow_Out_Of_Lower_Bounds); break;
    case 3: opts.add(Widget_Opt::Allow_Out_Of_Upper_Bounds); break;
    default: break;
  }
  return opts;
}

// Draws a component's name in the narrow gap before its slider. The cell is widened by two
// spacings on both sides: with a spacing of 4, a width of 4 becomes 20. Just the drawing is
// widened, the layout isn't.
void param_label(Context* ctx, std::string_view text) {
  Rect cell = layout_next(ctx, true);
  const int32_t grow = 2 * ctx->style.size(Size_Id::Spacing_X);
  cell = {cell.x - grow, cell.y, cell.w + 2 * grow, cell.h};
  draw_text_clipped(ctx, cell, text, ctx->style.color(Color_Id::Text_Dim), Font_Id::Font,
                    {Widget_Opt::Text_Align_Center, Widget_Opt::No_Ellipses});
}

// Picks the widget by value type, draws it on the line the label has begun, then handles the
// context menu and automatic keys in one place for all types.
Widget_Result param_widget(Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                           Widget_Opts flags) {
  const Widget_Opts opts = param_widget_options(ctx, pctx, node, index, flags);
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  const graph::Type_Id t = info->type();
  void* value = graph::get_parameter_ptr(node, index);
  const auto [lo, hi] = graph::get_parameter_reach(node, index);
  // The reach bounds the slider itself; the typed limit is a separate pair, passed to the scalar
  // and vector sliders alone.
  const auto [typed_lo, typed_hi] = graph::get_parameter_typed_limit(node, index);
  const Number_Limit limit{typed_lo, typed_hi};
  const double p = graph::get_parameter_exponent(node, index);
  qui_colorpicker::Color_Picker_Presets* presets = pctx ? pctx->color_presets : nullptr;

  {
    // Four pairs of a gap for a component name and a value cell, enough for a four-component
    // vector. Branches that need another shape merge cells or replace the rest of the line.
    const Unit widths[] = {Unit(4), Unit(126), Unit(4), Unit(126), Unit(4), Unit(126), Unit(4), Unit(126)};
    layout_row(ctx, widths, {}, false);
  }
  // The first cell is taken to learn where the widget starts and queued again at once. This is why
  // most branches begin with a layout_next that skips it, while the vector branch uses it for its
  // first label.
  const Rect first = layout_next(ctx, true);
  layout_queue_rect(ctx, first);

  Widget_Result r;
  bool integer = false;
  if (const int n = vector_count(t, &integer); n > 0) {
    static constexpr std::array<std::string_view, 4> IDS = {"#x", "#y", "#z", "#w"};
    const std::span<const std::string> names = graph::get_parameter_component_names(node, index);
    // Integer vectors are edited through the same pointer, which relies on an Integer being stored
    // as a single double.
    auto* v = static_cast<double*>(value);
    for (int i = 0; i < n; ++i) {
      // There may be fewer names than components; the rest get an empty label.
      param_label(ctx, size_t(i) < names.size() ? std::string_view(names[size_t(i)]) : std::string_view());
      r = r | slider(ctx, IDS[size_t(i)], &v[i], info->unit, lo, hi, p, integer ? "%.0f" : "%v", opts, limit);
    }
  } else if (t == type_of<double>() || t == type_of<graph::Integer>()) {
    layout_next(ctx, true);
    take_span(ctx, 3);
    r = slider(ctx, "#value", static_cast<double*>(value), info->unit, lo, hi, p,
               t == type_of<double>() ? "%v" : "%.0f", opts, limit);
  } else if (t == type_of<bool>()) {
    layout_next(ctx, true);
    one_cell_row(ctx, Unit(16));
    r = checkbox(ctx, "##checkbox", static_cast<bool*>(value), {Widget_Opt::Hand_Cursor});
  } else if (t == type_of<std::string>()) {
    layout_next(ctx, true);
    one_cell_row(ctx, Unit(448));
    const Rect cell = layout_next(ctx, true);
    // The id comes from the address of the string, so the text field stays tied to this one value.
    const uint64_t id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(value)));
    r = textbox_raw(ctx, id, cell, static_cast<std::string*>(value), {}, {});
  } else if (t == type_of<graph::Color_Rgb>() || t == type_of<graph::Color_Rgb_Gradient>()) {
    layout_next(ctx, true);
    one_cell_row(ctx, Unit(Size_Id::Height));
    r = qui_colorpicker::color_picker_button(ctx, "#color", static_cast<std::array<double, 3>*>(value), presets);
  } else if (t == type_of<graph::Color_Rgba>() || t == type_of<graph::Color_Rgba_Gradient>()) {
    layout_next(ctx, true);
    one_cell_row(ctx, Unit(2 * ctx->style.size(Size_Id::Height)));
    r = qui_colorpicker::color_picker_button_alpha(ctx, "#color", static_cast<std::array<double, 4>*>(value), presets,
                                                   {Widget_Opt::Hand_Cursor});
  } else if (t == type_of<graph::Min_Max_Float>() || t == type_of<graph::Min_Max_Int>()) {
    // Skips the gap and merges the next value cell, gap and value cell, as the scalar branch does,
    // so both sliders have the same width.
    layout_next(ctx, true);
    take_span(ctx, 3);
    r = range_slider(ctx, "#range", static_cast<std::array<double, 2>*>(value), info->unit, lo, hi,
                     t == type_of<graph::Min_Max_Float>() ? "%v" : "%.0f", opts);
  } else if (t == type_of<graph::Image_Dimensions>()) {
    r = image_dimensions_widget(ctx, pctx, node, index, opts);
  } else if (is_enum(t)) {
    layout_next(ctx, true);
    take_span(ctx, 3);
    if (info->enum_as_buttons)
      r = enum_buttons(ctx, node, index);
    else
      r = enum_dropdown(ctx, node, index, opts);
  } else {
    layout_next(ctx, true);
    const Rect cell = take_span(ctx, 3);
    layout_next(ctx, true);
    draw_text_clipped(ctx, cell, graph::type_to_string(t) + " not yet implemented...",
                      ctx->style.color(Color_Id::Text), Font_Id::Font, {});
  }

  // A locked widget's own result is thrown away and replaced by an interaction over the whole
  // area, from the first cell to the last widget drawn. A right click there can still open the
  // context menu.
  if (opts.has(Widget_Opt::No_Interact)) {
    const Rect last = ctx->last_rect;
    const Rect area{first.x, first.y, last.x + last.w - first.x, std::max(first.h, last.h)};
    r = update_widget_interaction(ctx, get_id(ctx, "#dummy_for_ctx_menu"), area, {});
  }
  if (r.has(F::Right_Released)) open_popup(ctx, "#context_menu");
  // A key is added just for a parameter that already has automation that isn't disabled. It has to
  // come after the widget, which has written the new value by now.
  if ((r.has(F::Submit) || r.has(F::Change)) && pctx != nullptr && pctx->autokey) {
    const auto a = node->parameter_automation.find(index);
    if (a != node->parameter_automation.end() && !a->second.disabled)
      graph::add_automation_key(node, index, -1, pctx->time);
  }
  return r;
}

// Edits one component in a single cell. It gets no Parameters_Context, so it adds no automation
// keys, and it doesn't look at connected pins; the caller gets the plain result.
Widget_Result param_value_widget(Context* ctx, graph::Node* node, int64_t index, int64_t component) {
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  const graph::Type_Id t = info->type();
  void* value = graph::get_parameter_ptr(node, index);
  bool integer = false;
  const int n = vector_count(t, &integer);
  // These types are all edited as a row of doubles, which is what makes the pointer step to one
  // component below possible.
  const bool real_vector = n > 0 || t == type_of<graph::Color_Rgb>() || t == type_of<graph::Color_Rgb_Gradient>() ||
                           t == type_of<graph::Color_Rgba>() || t == type_of<graph::Color_Rgba_Gradient>() ||
                           t == type_of<graph::Min_Max_Float>() || t == type_of<graph::Min_Max_Int>() ||
                           t == type_of<graph::Image_Dimensions>();
  if (real_vector || t == type_of<double>() || t == type_of<graph::Integer>()) {
    const auto [lo, hi] = graph::get_parameter_reach(node, index);
    const int64_t count = graph::get_component_count_of_kind(graph::get_generic_type(t));
    // Forces the component into range: of three components, 5 becomes 2 and -1 becomes 0. A count
    // of 0 is raised to 1, so the upper end never falls below the lower one.
    const int64_t c = std::clamp<int64_t>(component, 0, std::max<int64_t>(count, 1) - 1);
    double* v = static_cast<double*>(value) + c;
    return slider(ctx, "#number", v, info->unit, lo, hi, graph::get_parameter_exponent(node, index), "%v", {});
  }
  // A bool or an enum has a single value, so the component is ignored from here on.
  if (t == type_of<bool>()) return checkbox(ctx, "##checkbox", static_cast<bool*>(value), {Widget_Opt::Hand_Cursor});
  if (is_enum(t)) return enum_dropdown(ctx, node, index, {});
  draw_text_clipped(ctx, layout_next(ctx, true), "???", ctx->style.color(Color_Id::Text), Font_Id::Font, {});
  return {};
}

}  // namespace qui_graph_parameters
