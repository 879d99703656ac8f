// The value widgets of timeline keys: one key's value in the parameter's own
// units (number, checkbox or drop-down), and a lane's value cell over its
// selected keys or the live parameter value.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_timeline_keys.h"
#include "graph/automation.h"
#include "graph/bounds.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/registry.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

using qui::Color_Id;
using qui::Widget_Opt;
using qui::Widget_Opts;
using F = qui::Widget_Result_Flag;

// Tests for bool and enumeration on the generic type first and for numeric kinds last, so a kind
// that passes both tests still gets a checkbox or drop-down. An index without a type gives
// Unsupported, which lets callers switch on the result without checking the index beforehand.
Key_Value_Class key_value_class(const graph::Node* node, int64_t index) {
  const graph::Type_Id kind = graph::get_parameter_type(node, index);
  if (kind == nullptr) return Key_Value_Class::Unsupported;
  const graph::Type_Id g = graph::get_generic_type(kind);
  if (g == graph::type_of<bool>()) return Key_Value_Class::Bool;
  if (g == graph::type_of<graph::Parameter_Enum>()) return Key_Value_Class::Enumeration;
  if (graph::is_numeric_kind(kind)) return Key_Value_Class::Number;
  return Key_Value_Class::Unsupported;
}

// Clamps the stored value to 0..1 before mapping it, so a key at 1.2 reads the same as a key at
// 1.0. The mapping therefore cannot be undone exactly by key_number_to_value for such keys.
double key_value_to_number(const graph::Node* node, int64_t index, double n) {
  // What the key gives the parameter: under bounds a file stored past the
  // kind's fixed ones, a key past them gives the fixed bound.
  const auto [lo, hi] = graph::get_parameter_bounds(node, index);
  return graph::clamp_to_fixed_bounds(
      node, index,
      graph::normalized_to_value(std::clamp(n, 0.0, 1.0), lo, hi, graph::get_parameter_exponent(node, index)));
}

// Adds no clamp of its own; the key widget lets the bounds widen to the new number before it calls
// this.
double key_number_to_value(const graph::Node* node, int64_t index, double v) {
  const auto [lo, hi] = graph::get_parameter_bounds(node, index);
  return graph::value_to_normalized(v, lo, hi, graph::get_parameter_exponent(node, index));
}

// The order is reversed: value 1 is the first entry and 0 the last. With four entries, 0.6 gives
// trunc(4 * 0.4) = 1, while 0 gives 4 and is clamped to 3. NaN counts as 1 and so picks entry 0.
// An empty list also returns 0, so callers must check the count before indexing with it.
int64_t key_value_to_enum_index(double n, int64_t count) {
  if (count <= 0) return 0;
  const double i = std::trunc(double(count) * (1 - (std::isnan(n) ? 1 : n)));
  return int64_t(std::clamp(i, 0.0, double(count - 1)));
}

// Gives the middle of the entry's slot, so rounding cannot push it into a neighbour: entry 1 of 4
// becomes 1 - 1.5 / 4 = 0.625, which key_value_to_enum_index turns back into 1. The count must be
// above zero.
double enum_index_to_key_value(int64_t i, int64_t count) { return 1 - (double(i) + 0.5) / double(count); }

// Mode 0 opens both ends, 2 the lower end and 3 the upper one. A parameter without info is treated
// as mode 1, which like other values keeps the widget inside the bounds.
qui::Widget_Opts bounds_mode_options(const graph::Node* node, int64_t index) {
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  switch (info != nullptr ? info->bounds_mode : 1) {
    case 0: return {Widget_Opt::Allow_Out_Of_Upper_Bounds, Widget_Opt::Allow_Out_Of_Lower_Bounds};
    case 2: return {Widget_Opt::Allow_Out_Of_Lower_Bounds};
    case 3: return {Widget_Opt::Allow_Out_Of_Upper_Bounds};
    default: return {};
  }
}

namespace {

// The returned view does not own its text, so use it while the node's parameter info is alive.
std::string_view unit_of(const graph::Node* node, int64_t index) {
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  return info != nullptr ? std::string_view(info->unit) : std::string_view();
}

// Treats the parameter's storage as consecutive doubles and does not check the component, so call
// it for Number parameters with a component they really have.
double* component_field(graph::Node* node, int64_t index, int component) {
  return static_cast<double*>(graph::get_parameter_ptr(node, index)) + component;
}

void text_cell(qui::Context* ctx, std::string_view text) {
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), text, ctx->style.color(Color_Id::Text), qui::Font_Id::Font, {});
}

// Closes the named popup when it is open, else opens it at the mouse.
void enum_dropdown(qui::Context* ctx, std::string_view name, int* index, std::span<const std::string> names,
                   Widget_Opts opts, qui::Widget_Result* result) {
  // These views point into the caller's strings, so names must stay alive until the popup has been
  // drawn.
  std::vector<std::string_view> items(names.begin(), names.end());
  qui::push_id_raw(ctx, "#value");
  // An index outside the list, including any index into an empty list, shows a blank button
  // instead of reading past the end.
  const std::string_view current =
      *index >= 0 && size_t(*index) < items.size() ? items[size_t(*index)] : std::string_view();
  // A press on the button just toggles the popup. What reaches the caller is the popup's result,
  // so a Change there means an entry was picked, not that the button was pressed.
  if (qui::dropdown_button(ctx, current, {}, true, opts).has(F::Submit)) qui::toggle_popup(ctx, name);
  *result = qui::dropdown_popup(ctx, index, items);
  qui::pop_id(ctx);
}

// The multi-key menu also uses this text to drop duplicates, so keys with different values can
// share one entry: with four names, 0.6 and 0.7 both read as entry 1.
std::string key_display_text(graph::Node* node, int64_t index, const curve::Key* key) {
  switch (key_value_class(node, index)) {
    case Key_Value_Class::Bool: return key->value >= 0.5 ? "true" : "false";
    case Key_Value_Class::Enumeration: {
      const std::vector<std::string> names = graph::get_parameter_enum_strings(node, index);
      const int64_t i = key_value_to_enum_index(key->value, int64_t(names.size()));
      // An empty list yields index 0, so the emptiness test has to come before the lookup.
      return names.empty() ? std::string() : names[size_t(i)];
    }
    case Key_Value_Class::Number:
      return fmt::format("{} {}", qui::format_number("%v", key_value_to_number(node, index, key->value)),
                         unit_of(node, index));
    case Key_Value_Class::Unsupported: break;
  }
  return "???";
}

}  // namespace

// Draws one key's value and writes an edit straight back into the key. No_Frame marks a
// display-only cell: the cases that can edit then draw the value and leave before their write, so
// the key stays as it was.
void ui_timeline_key_value_widget(qui::Context* ctx, graph::Node* node, int64_t param_idx, int component,
                                  curve::Key* key, Widget_Opts opts) {
  const Key_Value_Class cls = key_value_class(node, param_idx);
  for (Widget_Opt o : {Widget_Opt::Allow_Out_Of_Upper_Bounds, Widget_Opt::Allow_Out_Of_Lower_Bounds})
    if (bounds_mode_options(node, param_idx).has(o)) opts.add(o);
  const bool display_only = opts.has(Widget_Opt::No_Frame);
  // Keeps the equally named widgets of different components apart. The key itself is not part of
  // this id.
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(component)));
  switch (cls) {
    case Key_Value_Class::Number: {
      const auto [lo, hi] = graph::get_parameter_bounds(node, param_idx);
      const double exponent = graph::get_parameter_exponent(node, param_idx);
      double number = key_value_to_number(node, param_idx, key->value);
      const std::string_view unit = unit_of(node, param_idx);
      if (display_only) {
        qui::drag_number_format(ctx, "#number_box", &number, unit, lo, hi, "%v", opts);
        break;
      }
      const double remembered = graph::get_component_as_normalized_f64(node, param_idx, component);
      const auto [typed_lo, typed_hi] = graph::get_parameter_typed_limit(node, param_idx);
      // A slider needs a span to move in. When the bounds coincide, say both are 0, the plain drag
      // box below takes over, without the exponent or the typed limits.
      if (lo < hi) qui::slider(ctx, "#number_box", &number, unit, lo, hi, exponent, "%v", opts, {typed_lo, typed_hi});
      else qui::drag_number_format(ctx, "#number_box", &number, unit, lo, hi, "%v", opts);
      // Through the parameter, so a number past a soft bound widens the
      // bounds (the other keys keep their real values); then the parameter
      // gets its own value back.
      if (std::isfinite(number)) {
        // Taken before the bounds can widen, because the same key value means another number
        // afterwards. On a linear 0..10 range a key at 0.5 shows 5; read after widening to 0..20
        // it would give 10 and look like an edit.
        const double shown = key_value_to_number(node, param_idx, key->value);
        *component_field(node, param_idx, component) = number;
        graph::expand_parameter_bounds_to_values(node);
        // An untouched key keeps its exact value: the round trip through
        // the exponent would otherwise move it by a rounding step a frame.
        const auto [lo2, hi2] = graph::get_parameter_bounds(node, param_idx);
        // Besides an edit, changed bounds call for a rewrite, since 5 is 0.5 of 0..10 but 0.25 of
        // 0..20. A stored value outside 0..1 is rewritten too, to match the clamped number on
        // display.
        const bool moved = number != shown || lo2 != lo || hi2 != hi || !(key->value >= 0 && key->value <= 1);
        if (moved) key->value = key_number_to_value(node, param_idx, number);
      }
      graph::set_component_from_normalized_f64(node, param_idx, component, remembered);
      break;
    }
    case Key_Value_Class::Bool: {
      bool flag = key->value >= 0.5;
      if (display_only) {
        text_cell(ctx, flag ? "true" : "false");
        break;
      }
      // Written on a change alone, so a key at 0.7 shows as ticked and keeps 0.7 until the box is
      // clicked.
      if (qui::checkbox(ctx, "Enabled", &flag, opts).has(F::Change)) key->value = flag ? 1.0 : 0.0;
      break;
    }
    case Key_Value_Class::Enumeration: {
      const std::vector<std::string> names = graph::get_parameter_enum_strings(node, param_idx);
      const int64_t count = int64_t(names.size());
      int index = int(key_value_to_enum_index(key->value, count));
      if (display_only) {
        text_cell(ctx, count > 0 ? std::string_view(names[size_t(index)]) : std::string_view());
        break;
      }
      opts.add(Widget_Opt::Hand_Cursor);
      qui::Widget_Result r;
      enum_dropdown(ctx, "#dropdown", &index, names, opts, &r);
      // Writing without a change would pull the key to the middle of its slot, for example from
      // 0.7 to 0.625 with four names. The count test also avoids a division by zero.
      if (r.has(F::Change) && count > 0) key->value = enum_index_to_key_value(index, count);
      break;
    }
    case Key_Value_Class::Unsupported: text_cell(ctx, "???"); break;
  }
  qui::pop_id(ctx);
}

// Collects the lane's keys found in the current or the previous selection, in lane order and once
// apiece. The lane keeps ownership of them. A parameter without automation or a component outside
// 0..3 gives an empty list, which makes the multi-key widget fall back to the live value.
std::vector<curve::Key*> ui_timeline_get_all_selected_keys_for_component(Timeline_State* state, graph::Node* node,
                                                                         int64_t param_idx, int component) {
  std::vector<curve::Key*> keys;
  const auto it = node->parameter_automation.find(param_idx);
  if (it == node->parameter_automation.end() || component < 0 || component > 3) return keys;
  for (curve::Key* key : it->second.lanes[size_t(component)].keys)
    if (state->selection.selected.contains(key) || state->previous_selection.contains(key)) keys.push_back(key);
  return keys;
}

// Takes one of three forms: selected keys that agree share a single editor, keys that differ get a
// menu for choosing one of their values, and with no selected keys the live parameter is edited.
void ui_timeline_multi_key_value_widget(qui::Context* ctx, Timeline_State* state, graph::Node* node, int64_t param_idx,
                                        int component) {
  const std::vector<curve::Key*> keys =
      ui_timeline_get_all_selected_keys_for_component(state, node, param_idx, component);
  if (!keys.empty()) {
    // The comparison is exact. NaN is not equal to itself, so a NaN in the first key leads to the
    // menu even when it is the only key.
    const bool alike = std::all_of(keys.begin(), keys.end(), [&](const curve::Key* k) { return k->value == keys[0]->value; });
    if (alike) {
      ui_timeline_key_value_widget(ctx, node, param_idx, component, keys[0], {});
      // The editor changed just the first key. Copying its normalized value afterwards also keeps
      // the others in step when the edit widened the bounds.
      for (curve::Key* k : keys) k->value = keys[0]->value;
      return;
    }
    qui_graph_parameters::multi_edit_button(ctx, "#multi_dropdown");
    qui::push_color(ctx, Color_Id::Background, ctx->style.color(Color_Id::Widget));
    const bool open = qui::begin_attached_popup(ctx, "#multi_dropdown");
    if (open) {
      qui::draw_text_clipped(ctx, qui::layout_next(ctx), "Sel All To...", ctx->style.color(Color_Id::Text_Dim),
                             qui::Font_Id::Font, {});
      // Holds the texts already on the menu: keys reading 5, 5 and 8 give two entries.
      std::unordered_set<std::string> offered;
      for (curve::Key* key : keys) {
        // The key's address makes the id, so items stay distinct whatever their text.
        qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(key))));
        const std::string text = key_display_text(node, param_idx, key);
        if (key_value_class(node, param_idx) == Key_Value_Class::Unsupported) {
          text_cell(ctx, "???");
        } else if (offered.insert(text).second &&
                   qui::menu_item(ctx, text, {}, {}, {Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor}).has(F::Submit)) {
          const double value = key->value;
          // Copies the normalized value instead of parsing the text, so the keys match the picked
          // one exactly and not merely to the digits shown.
          for (curve::Key* k : keys) k->value = value;
        }
        qui::pop_id(ctx);
      }
    }
    // Called whether or not the popup is open, with the flag passed along; the colour pushed above
    // is likewise popped in both cases.
    qui::end_popup(ctx, open);
    qui::pop_color(ctx);
    return;
  }

  // The live value, keyed at the playhead while stopped.
  qui::push_color(ctx, Color_Id::Widget, [&] {
    qui::Color c = ctx->style.color(Color_Id::Dynamic_Accent);
    // Leaves a faint tint of the accent colour: an alpha of 255 becomes 17.
    c.a = uint8_t(double(c.a) * 0.07);
    return c;
  }());
  // Mixing the component into the parameter's address keeps the lanes of one parameter from
  // sharing an id.
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(
                                                    graph::get_parameter_ptr(node, param_idx))) ^
                                                    uint64_t(component)));
  qui::Widget_Result r;
  switch (key_value_class(node, param_idx)) {
    case Key_Value_Class::Number: {
      const auto [lo, hi] = graph::get_parameter_bounds(node, param_idx);
      // Points into the live parameter, so the widget edits it in place without passing through a
      // normalized value.
      double* field = component_field(node, param_idx, component);
      const Widget_Opts opts = bounds_mode_options(node, param_idx);
      const auto [typed_lo, typed_hi] = graph::get_parameter_typed_limit(node, param_idx);
      if (lo < hi)
        r = qui::slider(ctx, "#number", field, unit_of(node, param_idx), lo, hi,
                        graph::get_parameter_exponent(node, param_idx), "%v", opts, {typed_lo, typed_hi});
      else
        r = qui::drag_number_format(ctx, "#number", field, unit_of(node, param_idx), lo, hi, "%v", opts);
      break;
    }
    case Key_Value_Class::Bool:
      r = qui::checkbox(ctx, "Enabled", static_cast<bool*>(graph::get_parameter_ptr(node, param_idx)),
                        {Widget_Opt::Hand_Cursor});
      break;
    case Key_Value_Class::Enumeration: {
      const std::vector<std::string> names = graph::get_parameter_enum_strings(node, param_idx);
      const int64_t count = int64_t(names.size());
      int index = int(key_value_to_enum_index(graph::get_component_as_normalized_f64(node, param_idx, 0), count));
      enum_dropdown(ctx, "#dropdown", &index, names, {Widget_Opt::Hand_Cursor}, &r);
      // Runs on each draw, changed or not. The slot's middle leads back to the same entry, for
      // example 2 of 4 gives 0.375 and then 2 again, so repeating it does not shift the choice.
      if (count > 0) graph::set_component_from_normalized_f64(node, param_idx, 0, enum_index_to_key_value(index, count));
      break;
    }
    case Key_Value_Class::Unsupported: text_cell(ctx, "???"); break;
  }
  Project* project = current_project;
  // The call carries no value, so the edit must already be in the parameter here. During playback
  // the live value changes but no key is added.
  if (project != nullptr && !project->playing && (r.has(F::Submit) || r.has(F::Change)))
    graph::add_automation_key(node, param_idx, component, project->time);
  qui::pop_id(ctx);
  qui::pop_color(ctx);
}

}  // namespace flamelux2
