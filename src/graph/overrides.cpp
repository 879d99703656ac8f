/*
 * Decides what drives a node's parameter and switches between the choices. The state is three maps
 * in the node, keyed by parameter index, and a parameter is free when none of them has an entry
 * for it. The add functions demand a free parameter, so each change of kind removes first and adds
 * second. A pin is held both in its map and among the node's inputs, and the two are kept in step
 * here. Cycling, for one node or a whole selection, is built from these add and remove pairs.
 */
#include "graph/overrides.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "graph/automation.h"
#include "graph/fatal_error.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/random.h"
#include "graph/values.h"

namespace graph {

GRAPH_DESCRIBE_ENUM(Parameter_Override, "graph", {"None", Parameter_Override::None},
                    {"Automation", Parameter_Override::Automation}, {"Pin", Parameter_Override::Pin},
                    {"Randomization", Parameter_Override::Randomization})

Parameter_Override get_parameter_override(const Node* node, i64 index) {
  if (node->parameter_pins.count(index)) return Parameter_Override::Pin;
  if (node->parameter_automation.count(index)) return Parameter_Override::Automation;
  if (node->parameter_randomization.count(index)) return Parameter_Override::Randomization;
  return Parameter_Override::None;
}

namespace {

const std::string& parameter_name(const Node* node, i64 index) { return get_parameter_info(node->info, index)->name; }

// The descriptor of a parameter's pin, allocated as the registry's pin
// descriptor type (the part beyond the base stays zero) and owned by the pin.
Pin_Info_Base* new_parameter_pin_info(const Node* node, i64 index) {
  const Registry* registry = node->info->registry;
  Type_Id type = registry->pin_info_type ? registry->pin_info_type : type_of<Pin_Info_Base>();
  // The registry's type may be larger than the base, so the memory is taken by its run-time size.
  // Zeroing has to come before construct_value, or it would wipe what that sets.
  void* p = ::operator new(type->size);
  std::memset(p, 0, type->size);
  construct_value(type, p);
  // This cast needs the base to sit at the very start of the registry's type.
  auto* info = static_cast<Pin_Info_Base*>(p);
  const Parameter_Info* param = get_parameter_info(node->info, index);
  Type_Id kind = param->type();
  info->label = param->label;
  info->description = "Parameter override";
  info->singleton = kind == type_of<Color_Rgb_Gradient>() || kind == type_of<Color_Rgba_Gradient>();
  info->unique = true;
  // A type that matches none of these branches keeps the compatible types it was constructed with.
  if (kind == type_of<Color_Rgb>() || kind == type_of<Color_Rgba>()) {
    info->compatible_types = registry->compatible_types_color;
  } else if (info->singleton) {
    info->compatible_types = registry->compatible_types_color_gradient;
  } else if (has_normalized_view(kind)) {
    info->compatible_types = registry->compatible_types_modulator;
  }
  // Stored one higher, so that parameter 0 becomes 1 and differs from the zero fill.
  info->param_idx = index + 1;
  return info;
}

// The node type's own inputs first, then the parameter pins by index.
void restore_input_order(Node* node) {
  // All parameter pins are taken out before any is put back, which leaves the other inputs in
  // their order. Adding parameter 2 to the inputs A, pin 5 gives A, pin 2, pin 5.
  for (const auto& [index, pin] : node->parameter_pins) {
    auto it = std::find(node->inputs.begin(), node->inputs.end(), pin);
    if (it == node->inputs.end())
      qts::fatal_with_kind("Index out of range",
                           fmt::format("the pin of parameter {} is not among the node's inputs", index),
                           std::source_location::current());
    node->inputs.erase(it);
  }
  for (const auto& entry : node->parameter_pins) node->inputs.push_back(entry.second);
}

}  // namespace

Input_Pin* add_parameter_pin(Node* node, i64 index) {
  if (get_parameter_override(node, index) != Parameter_Override::None)
    runtime_assertion(fmt::format("Tried to add parameter pin to parameter with existing override ('{}')",
                                  parameter_name(node, index)));
  if (node->parameter_pins.count(index))
    runtime_assertion(fmt::format("Pin already exists for parameter '{}' on '{}' node", parameter_name(node, index),
                                  node->info->label));
  Input_Pin* pin = add_input_pin(node, new_parameter_pin_info(node, index));
  // The map entry has to exist before the reordering, which moves only the pins it finds in the
  // map.
  node->parameter_pins[index] = pin;
  restore_input_order(node);
  return pin;
}

void remove_parameter_pin(Node* node, i64 index, Link_Remover* remover) {
  auto it = node->parameter_pins.find(index);
  if (it == node->parameter_pins.end())
    runtime_assertion(fmt::format("Pin does not exist for parameter '{}' on '{}' node", parameter_name(node, index),
                                  node->info->label));
  Input_Pin* pin = it->second;
  // The map lets go of the pin before remove_pin runs, so no entry refers to a pin that is being
  // removed.
  node->parameter_pins.erase(it);
  remove_pin(node, pin, remover);
}

void add_parameter_automation(Node* node, i64 index) {
  if (get_parameter_override(node, index) != Parameter_Override::None)
    runtime_assertion(fmt::format("Tried to add parameter automation to parameter with existing override ('{}')",
                                  parameter_name(node, index)));
  // Starts as a default Automation; keys are added separately.
  node->parameter_automation[index] = Automation{};
}

void remove_parameter_automation(Node* node, i64 index) {
  auto it = node->parameter_automation.find(index);
  if (it == node->parameter_automation.end()) runtime_assertion("Tried to remove automation mapping that doesn't exist");
  // Must come before the erase, while the entry still exists.
  delete_automation(&it->second);
  node->parameter_automation.erase(it);
}

void remove_all_automation(Node* node) {
  // The indices are copied first because each removal erases from the map, which would invalidate
  // an iterator standing on that entry.
  std::vector<i64> indices;
  for (const auto& entry : node->parameter_automation) indices.push_back(entry.first);
  for (i64 i : indices) remove_parameter_automation(node, i);
}

// Owns the extracted map entry, key and automation together.
struct Detached_Automation {
  decltype(Node::parameter_automation)::node_type entry;
};

// The parameter stops counting as automated at once, so another override can be added while the
// old automation is still in use. The caller owns the result.
Detached_Automation* detach_parameter_automation(Node* node, i64 index) {
  auto it = node->parameter_automation.find(index);
  if (it == node->parameter_automation.end()) return nullptr;
  // The map's own node is taken whole, so the automation does not move.
  return new Detached_Automation{node->parameter_automation.extract(it)};
}

void delete_detached_automation(void* detached) {
  auto* d = static_cast<Detached_Automation*>(detached);
  if (d == nullptr) return;
  // Frees what the automation holds; deleting d then releases the map entry itself.
  delete_automation(&d->entry.mapped());
  delete d;
}

void add_parameter_randomization(Node* node, i64 index) {
  if (get_parameter_override(node, index) != Parameter_Override::None)
    runtime_assertion(fmt::format("Tried to add parameter randomization to parameter with existing override ('{}')",
                                  parameter_name(node, index)));
  auto& ranges = node->parameter_randomization[index];
  // Each component starts with the full normalised range, so a draw may land anywhere in it.
  for (auto& r : ranges) r = {0, 1};
}

void remove_parameter_randomization(Node* node, i64 index) {
  if (!node->parameter_randomization.erase(index))
    runtime_assertion("Tried to remove randomization mapping that doesn't exist");
}

namespace {

// Tests each map by itself, as get_parameter_override would report just one of several entries. A
// parameter without an override passes through unchanged.
void remove_override(Node* node, i64 index, Link_Remover* remover) {
  // Every map is cleared: the invariant allows only one entry, but a broken
  // file must not leave a second one behind.
  if (node->parameter_automation.count(index)) remove_parameter_automation(node, index);
  if (node->parameter_randomization.count(index)) remove_parameter_randomization(node, index);
  if (node->parameter_pins.count(index)) remove_parameter_pin(node, index, remover);
}

}  // namespace

void remove_parameter_override(Node* node, i64 index) { remove_override(node, index, nullptr); }

void randomize_parameter_in_range(Node* node, i64 index, i64 component) {
  auto it = node->parameter_randomization.find(index);
  if (it == node->parameter_randomization.end()) return;
  // Ranges are in normalised units, so a type without such a view can't be drawn and stays as it
  // is.
  if (!has_normalized_view(get_parameter_type(node, index))) return;
  if (component == -1) {
    // An entry has ranges for four components, so further ones aren't drawn.
    i64 count = std::min<i64>(get_parameter_component_count(node, index), 4);
    for (i64 c = 0; c < count; ++c) randomize_parameter_in_range(node, index, c);
    return;
  }
  qts::ensure(component >= 0 && component < 4, "component index out of range");
  auto [low, high] = it->second[size_t(component)];
  // A range of 0.2 to 0.6 and a draw of 0.5 give 0.4.
  f64 x = low + random_f64() * (high - low);
  // Rounding can carry x up to `high`, which is meant to be excluded: with `high` at 1 it becomes
  // 0.9999999999999998. The max keeps an empty range such as 0.5 to 0.5 at exactly 0.5.
  if (x >= high) x = std::max(low, high * 0.9999999999999998);
  set_component_from_normalized_f64(node, index, component, x);
}

namespace {

void cycle_forward(Node* node, i64 index, Link_Remover* remover) {
  switch (get_parameter_override(node, index)) {
    case Parameter_Override::None:
      add_parameter_automation(node, index);
      break;
    case Parameter_Override::Automation:
      // The automation and its keys are gone before the pin is added, which the add function
      // requires.
      remove_parameter_automation(node, index);
      add_parameter_pin(node, index);
      break;
    case Parameter_Override::Pin:
      remove_parameter_pin(node, index, remover);
      break;
    case Parameter_Override::Randomization:
      remove_parameter_randomization(node, index);
      break;
  }
}

}  // namespace

void cycle_parameter_override(Node* node, i64 index, bool reverse) {
  cycle_forward(node, index, nullptr);
  // None, Automation and Pin form a ring of three, so two steps forward equal one back: Pin goes
  // through None to Automation.
  if (reverse) cycle_forward(node, index, nullptr);
}

void set_parameter_override_kind(const Cycler_Change& change) {
  if (change.nodes.empty()) return;
  Parameter_Override first = get_parameter_override(change.nodes.front(), change.parameter);
  bool mixed = false;
  // Settled before the loop below changes any node, since each change would alter the comparison.
  for (Node* n : change.nodes) mixed |= get_parameter_override(n, change.parameter) != first;
  // The constant is a bit number and not a mask: modifiers of 2 mean that Shift is held.
  bool shift = (change.modifiers >> CYCLER_MODIFIER_SHIFT) & 1u;
  bool reverse = (change.result & CYCLER_RESULT_REVERSE) != 0;
  // The pins of a selection fed by one output leave its list in one pass.
  Link_Remover remover;
  for (Node* n : change.nodes) {
    if (shift) {
      // Shift wins over the other cases. A parameter that is already randomised is removed and
      // added again, which resets its ranges to 0 to 1.
      remove_override(n, change.parameter, &remover);
      add_parameter_randomization(n, change.parameter);
    } else if (mixed) {
      // A mixed selection is only cleared, so that the next click moves all its nodes together
      // from None.
      remove_override(n, change.parameter, &remover);
    } else {
      cycle_forward(n, change.parameter, &remover);
      if (reverse) cycle_forward(n, change.parameter, &remover);
    }
    // Checked after the change, so a key is set only where the parameter has ended up automated.
    if (change.add_key && get_parameter_override(n, change.parameter) == Parameter_Override::Automation)
      add_automation_key(n, change.parameter, -1, change.time);
  }
}

void add_parameter_pin_by_name(Node* node, std::string_view name) {
  std::optional<i64> index = get_parameter_index(node->info, name);
  if (!index)
    runtime_assertion(fmt::format("Couldn't find parameter '{}' on '{}' node", name, node->info->label));
  // Returning here keeps an existing pin with its links; removing and adding it again would lose
  // them.
  if (node->parameter_pins.count(*index)) return;
  remove_parameter_override(node, *index);
  add_parameter_pin(node, *index);
}

}  // namespace graph
