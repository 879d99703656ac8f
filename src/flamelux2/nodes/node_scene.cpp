/*
 * Builds the list of rows for one tab of a Scene node and holds two colour-pin helpers that the
 * Shading panel calls as well. The tab name selects a branch, the branch appends parameter keys in
 * a fixed order, and a tab name without a branch appends nothing. The node is only read: its style
 * fields and the state of its "Color ramp" pin decide which rows appear. A key that may need a
 * hint passes through the warning helper, which turns it into an attention row.
 */
#include "flamelux2/nodes/node_scene.h"

#include <fmt/format.h>

#include "graph/modulator_nodes.h"

namespace nodes {

namespace {

using flamelux_simulator::Color_Remap_Style;
using flamelux_simulator::Rendering_Style;

void add(std::vector<std::string>* result, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) result->emplace_back(k);
}

// Appends the rows special to one style, which land between "rendering_style" and the quantization
// rows. Several styles list the same key, such as "post_proc_extra_GAU_sigma", so they edit one
// shared parameter. Realistic adds nothing.
void style_rows(Rendering_Style style, std::vector<std::string>* r) {
  switch (style) {
    case Rendering_Style::Realistic:
      break;
    case Rendering_Style::Pixelized:
      add(r, {"pixel_size"});
      break;
    case Rendering_Style::Edge_detect_filter:
      add(r, {"edge_detect_color", "edge_detect_ramp", "edge_detect_style", "edge_detect_base"});
      break;
    case Rendering_Style::Chromatic_abberation:
      add(r, {"chromatic_abb_distort", "chromatic_abb_iterations"});
      break;
    case Rendering_Style::Kuwahara:
      add(r, {"kuwahara_intensity", "post_proc_extra_AKF_radius"});
      break;
    case Rendering_Style::Anisotropic_Kuwahara:
      add(r, {"post_proc_extra_GAU_sigma", "post_proc_extra_AKF_radius", "post_proc_extra_AKF_aniso",
              "post_proc_extra_AKF_sharpness"});
      break;
    case Rendering_Style::Colored_thin_strokes:
      add(r, {"post_proc_extra_GAU_sigma", "post_proc_extra_LIC_sigma"});
      break;
    case Rendering_Style::Thick_strokes:
      add(r, {"post_proc_extra_GAU_sigma", "post_proc_extra_P_FXDOG_sigma", "post_proc_extra_FXDOG_sigma_m",
              "post_proc_extra_FXDOG_contrast", "post_proc_extra_FXDOG_luminosity"});
      break;
    case Rendering_Style::High_contrast_strokes:
      add(r, {"post_proc_extra_GAU_sigma", "post_proc_extra_P_FDOG_sigma_r", "post_proc_extra_FDOG_sigma_m",
              "post_proc_extra_FDOG_phi"});
      break;
    case Rendering_Style::Colored_thick_strokes:
      add(r, {"post_proc_extra_GAU_sigma", "post_proc_extra_AKF_radius", "post_proc_extra_AKF_aniso",
              "post_proc_extra_AKF_sharpness", "post_proc_extra_FXDOG_sigma_m", "post_proc_extra_FXDOG_contrast",
              "post_proc_extra_FXDOG_luminosity", "post_proc_extra_P_FXDOG_sigma"});
      break;
  }
}

}  // namespace

// The empty warning is the normal case, so callers can pass their text without testing it first.
// "remap_color" with an empty warning stays "remap_color"; with "Connect the pin" it becomes
// "#attention remap_color Connect the pin".
void append_with_optional_warning(std::vector<std::string>* result, std::string_view key, std::string_view warning) {
  if (warning.empty())
    result->emplace_back(key);
  else
    result->push_back(fmt::format("#attention {} {}", key, warning));
}

// Stops at the first pin whose label matches; a pin without info has no label to compare and is
// passed over. The flags build on each other: linked implies exposed, and linked_to_gradient
// implies linked. When no pin matches, all three are false.
Color_Pin_State color_pin_state(const graph::Node* node, std::string_view label) {
  for (const graph::Input_Pin* pin : node->inputs) {
    if (pin->info == nullptr || pin->info->label != label) continue;
    Color_Pin_State s;
    s.exposed = true;
    s.linked = !pin->inputs.empty();
    if (s.linked) {
      // Index 0 is valid here because `linked` has just shown the list to be non-empty. Later
      // links are not looked at, and a source without a parent or info counts as no gradient.
      const graph::Node* source = pin->inputs[0]->parent;
      s.linked_to_gradient = source != nullptr && source->info != nullptr &&
                             source->info->type == graph::type_of<graph::Node_Color_Gradient>();
    }
    return s;
  }
  return {};
}

void node_scene_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Scene* n = graph::node_as<Node_Scene>(node);
  std::vector<std::string>* r = result;
  if (tab == "Tonemapping") {
    add(r, {"real_gamma", "exposure", "color_vibrance", "hdr_tonemapping_mode", "tonemap_dithering", "contrast",
            "brightness", "saturation"});
  } else if (tab == "Colors") {
    add(r, {"channels_swizzling", "bloom_intensity", "bloom_radius"});
  } else if (tab == "Vignetting") {
    add(r, {"vignette_width", "vignette_offset", "vignette_roundness", "vignette_intensity"});
  } else if (tab == "Style") {
    add(r, {"rendering_style"});
    style_rows(n->rendering_style, r);
    add(r, {"quantization_RGB", "quantization_Hue", "quantization_Value", "quantization_Saturation",
            "quantization_dithering", "dither_type", "translucency_limit", "translucency_sharpen", "remap_style"});
    // With no remap the list ends at "remap_style", and the pin is not looked up.
    if (n->remap_style == Color_Remap_Style::None) return;
    const Color_Pin_State pin = color_pin_state(n, "Color ramp");
    std::string_view warning;
    // A missing pin also has linked_to_gradient false, so exposure is tested first; otherwise the
    // user would be told to connect a pin that is not there. The second text covers both an
    // unlinked pin and one fed by another kind of node.
    if (!pin.exposed)
      warning = "Expose the Color ramp to use a color gradient";
    else if (!pin.linked_to_gradient)
      warning = "Connect the Color ramp pin to a gradient node";
    append_with_optional_warning(r, "remap_color", warning);
    add(r, {"remap_dither_type", "remap_dither_intensity", "remap_dither_size"});
    // Only these two remap styles have a row of their own; any other style ends with the dither
    // rows.
    if (n->remap_style == Color_Remap_Style::Greyscale_to_colorramp)
      add(r, {"remap_ramp"});
    else if (n->remap_style == Color_Remap_Style::Use_as_palette)
      add(r, {"remap_weight_channels"});
  }
}

}  // namespace nodes
