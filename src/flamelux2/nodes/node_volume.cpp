/*
 * Gives a Node_Volume its curves at set-up, then works out from its current field values which
 * tabs and parameter keys to show. The tab names listed by node_volume_get_tabs come back as plain
 * strings to node_volume_get_parameters, which matches them by exact text, so both ends must
 * change together. Curves are created in the order in which append_modulation later numbers them.
 */
#include "flamelux2/nodes/node_volume.h"

#include <fmt/format.h>

#include "flamelux2/nodes/traversal.h"
#include "graph/automation.h"

namespace nodes {

namespace {

using flamelux_simulator::Masking_Source_Elements_Combustion;
using flamelux_simulator::Modulation_Source_Elements_Combustion;
using flamelux_simulator::Simulation_Mode;
using flamelux_simulator::Volume_Post_Process_Type;

void add(std::vector<std::string>* result, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) result->emplace_back(k);
}

void post_process(Node_Volume* n, std::vector<std::string>* r) {
  // Added before the early return, so the selector stays listed when the choice is None.
  add(r, {"volume_post_process"});
  if (n->volume_post_process == Volume_Post_Process_Type::None) return;
  // Without a Simulation upstream the channels are those of combustion.
  const Node_Simulation* sim = find_input_node<Node_Simulation>(n);
  // The null test must come first: short-circuiting keeps sim from being dereferenced when no
  // Simulation is found.
  const bool colored = sim != nullptr && sim->simulation_mode == Simulation_Mode::Colored_Smoke;
  switch (n->volume_post_process) {
    case Volume_Post_Process_Type::None:
      break;
    case Volume_Post_Process_Type::Motion_Blur:
      add(r, {"motionblur_intensity"});
      if (colored)
        add(r, {"smoke_mb_style", "colored_smoke_mb_style"});
      else
        add(r, {"smoke_mb_style", "temperature_mb_style", "fuel_mb_style", "flames_mb_style"});
      break;
    case Volume_Post_Process_Type::Sharpen:
      add(r, {"sharpen_smoke_intensity"});
      if (colored)
        add(r, {"sharpen_colored_smoke_intensity"});
      else
        add(r, {"sharpen_temperature_intensity", "sharpen_flames_intensity", "sharpen_fuel_intensity"});
      break;
    case Volume_Post_Process_Type::Dilate:
      add(r, {"dilate_smoke"});
      if (colored)
        add(r, {"dilate_colored_smoke"});
      else
        add(r, {"dilate_temperature", "dilate_flames", "dilate_fuel"});
      // Softness applies to both channel sets, so it follows the branch.
      add(r, {"dilate_softness"});
      break;
  }
}

// The slot of a "Post Modulation k" tab (k = 1 to 4), or -1.
int modulation_tab_slot(std::string_view tab) {
  constexpr std::string_view prefix = "Post Modulation ";
  // The prefix has 16 characters, so only 17-character names pass: "Post Modulation 12" is
  // rejected here.
  if (tab.size() != prefix.size() + 1 || !tab.starts_with(prefix)) return -1;
  const char k = tab.back();
  // '3' gives slot 2; '0' and '5' give -1. The bound '4' has to follow VOLUME_MODULATION_SLOTS.
  return k >= '1' && k <= '4' ? k - '1' : -1;
}

}  // namespace

// The order of the three calls fixes the curve numbers: slot 2 owns curves 6, 7 and 8.
void node_volume_init(graph::Node* node) {
  Node_Volume* n = graph::node_as<Node_Volume>(node);
  for (int i = 0; i < VOLUME_MODULATION_SLOTS; ++i) {
    graph::add_curve(n, fmt::format("per_octave_curve_{}", i), "Per octave curve", graph::Curve_Preset::Ramp_up);
    graph::add_curve(n, fmt::format("remapping_curve_{}", i), "Remapping curve", graph::Curve_Preset::Ramp_up);
    graph::add_curve(n, fmt::format("masking_curve_{}", i), "Masking curve", graph::Curve_Preset::Ramp_up);
  }
}

// With only slot 2 active, modulation tabs 1, 3 and 4 appear: 1 unconditionally, 3 as active, 4 as
// its successor. Testing k == 1 first keeps k - 2 from indexing below zero.
void node_volume_get_tabs(graph::Node* node, std::vector<std::string>* result) {
  const Node_Volume* n = graph::node_as<Node_Volume>(node);
  result->emplace_back("Post Process");
  // One inactive slot beyond the last active one is always offered.
  for (int k = 1; k <= VOLUME_MODULATION_SLOTS; ++k)
    if (k == 1 || n->modulations[size_t(k - 1)].active || n->modulations[size_t(k - 2)].active)
      result->push_back(fmt::format("Post Modulation {}", k));
  result->emplace_back("Slicing Mask");
}

// An unknown tab name adds nothing to the result.
void node_volume_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  Node_Volume* n = graph::node_as<Node_Volume>(node);
  if (tab == "Post Process") {
    post_process(n, result);
  } else if (tab == "Slicing Mask") {
    add(result, {"x_minus_border", "x_minus_width", "x_plus_border", "x_plus_width", "y_minus_border", "y_minus_width",
                 "y_plus_border", "y_plus_width", "z_minus_border", "z_minus_width", "z_plus_border", "z_plus_width",
                 "border_mask_ramp"});
  } else if (int i = modulation_tab_slot(tab); i >= 0) {
    append_modulation(i, result, n->modulations[size_t(i)]);
  }
}

void append_modulation(int i, std::vector<std::string>* result, const Node_Volume_Modulation& slot) {
  auto key = [i, result](std::string_view field) { result->push_back(fmt::format("modulations.{}.{}", i, field)); };
  // For slot 2 the remapping curve (offset 1) becomes "#curve_data7".
  auto curve = [i, result](int offset) { result->push_back(fmt::format("#curve_data{}", 3 * i + offset)); };
  key("active");
  // An inactive slot shows just its switch, which is what turns it on again.
  if (!slot.active) return;
  key("source_combustion");
  key("target_combustion");
  key("operator_combustion");
  if (slot.source_combustion == Modulation_Source_Elements_Combustion::Constant) key("constant_amplitude");
  // Noise sits at a different place in each of the two enumerations.
  if (slot.source_combustion == Modulation_Source_Elements_Combustion::Noise ||
      slot.mask_source == Masking_Source_Elements_Combustion::Noise) {
    // Source and mask share one set of noise settings per slot, so the keys are listed once even
    // when both are Noise.
    for (std::string_view f : {"noise_seed", "noise_size", "noise_position", "noise_speed", "noise_octaves",
                               "noise_lacunarity", "noise_gain"})
      key(f);
    result->push_back(fmt::format("#noise_preview_{}", i));
    // The per-octave curve is shown with noise only, while the remapping curve below appears for
    // any active slot.
    curve(0);
  }
  key("source_range");
  key("target_range");
  curve(1);
  key("mask_source");
  if (slot.mask_source != Masking_Source_Elements_Combustion::None) {
    key("mask_source_range");
    key("mask_target_range");
    curve(2);
  }
}

}  // namespace nodes
