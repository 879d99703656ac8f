#pragma once
// Parameter overrides: a parameter's value may come from the timeline
// (automation), from modulators linked to a pin of its own (pin), or from a
// random draw inside per-component ranges (randomisation). At most one at a
// time; misuse of the add/remove pairs is a broken invariant, the cycler and
// the by-name entry always remove before adding.
#include <cstdint>
#include <string_view>
#include <vector>

#include "graph/type_info.h"

namespace graph {

struct Node;
struct Input_Pin;
class Link_Remover;

// Stored in project files by number.
enum class Parameter_Override : u8 { None = 0, Automation = 1, Pin = 2, Randomization = 3 };
const Type_Info* describe_type(Type_Tag<Parameter_Override>);

// Pin wins over automation, automation over randomisation.
Parameter_Override get_parameter_override(const Node* node, i64 index);

Input_Pin* add_parameter_pin(Node* node, i64 index);
// Its links break through `remover` when one is given (`remove_pin`).
void remove_parameter_pin(Node* node, i64 index, Link_Remover* remover = nullptr);
void add_parameter_automation(Node* node, i64 index);
void remove_parameter_automation(Node* node, i64 index);
void remove_all_automation(Node* node);
// The parameter's automation taken out of the node but not freed: its lanes
// and keys stay where they are until `delete_detached_automation`, so a
// caller that still points at them may use them meanwhile. None when the
// parameter has no automation.
struct Detached_Automation;
Detached_Automation* detach_parameter_automation(Node* node, i64 index);
// Frees a detached automation with its keys; takes a void pointer so that
// it can be handed on as a disposal procedure.
void delete_detached_automation(void* detached);
void add_parameter_randomization(Node* node, i64 index);
void remove_parameter_randomization(Node* node, i64 index);
// Removes whatever override the parameter has.
void remove_parameter_override(Node* node, i64 index);

// Draws component `component` (-1: all) inside its randomisation range; a
// parameter without randomisation is left unchanged.
void randomize_parameter_in_range(Node* node, i64 index, i64 component);

// One step of the override cycler: None -> Automation -> Pin -> None, and
// Randomization -> None; reverse applies the step twice.
void cycle_parameter_override(Node* node, i64 index, bool reverse);

// The cycler button's result flag asking for the reverse step.
inline constexpr uint16_t CYCLER_RESULT_REVERSE = 16;
// The bit number of Shift among the modifier keys.
inline constexpr uint32_t CYCLER_MODIFIER_SHIFT = 1;

// One click of a parameter row's override cycler over a selection.
struct Cycler_Change {
  std::vector<Node*> nodes;
  i64 parameter = 0;
  uint16_t result = 0;     // the button's result flags
  uint32_t modifiers = 0;  // bit n: modifier key n held (Shift randomises)
  f64 time = 0;
  bool add_key = false;  // key an automation override at `time`
};
void set_parameter_override_kind(const Cycler_Change& change);

// Forces a pin on the parameter of that name, replacing another override.
void add_parameter_pin_by_name(Node* node, std::string_view name);

}  // namespace graph
