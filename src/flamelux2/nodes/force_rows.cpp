/*
 * Appends key names to a list the caller owns, choosing them from the current settings. Nothing is
 * cleared or checked for duplicates, so calls can be chained and their order is the order of the
 * keys.
 */
#include "flamelux2/nodes/force_rows.h"

#include <string_view>

namespace nodes {

namespace {
void add(std::vector<std::string>* result, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) result->emplace_back(k);
}
}  // namespace

void append_falloff_rows(std::vector<std::string>* r, flamelux_simulator::Falloff_Type type, const bool* use_segment) {
  using flamelux_simulator::Falloff_Type;
  add(r, {"falloff_type"});
  if (type == Falloff_Type::None) return;
  // Null leaves out both segment keys; a pointer to false still lists the switch, without its
  // length. A custom falloff with the segment on yields eight keys in all.
  if (use_segment != nullptr) {
    add(r, {"use_segment"});
    if (*use_segment) add(r, {"segment_length"});
  }
  add(r, {"falloff_inverse", "falloff_percent", "falloff_distance", "falloff_start"});
  if (type == Falloff_Type::Custom) add(r, {"falloff_exponent"});
}

void append_chaos_rows(std::vector<std::string>* r) {
  add(r, {"chaos_scale", "chaos_speed", "chaos_intensity", "chaos_seed"});
}

void append_masking_rows(std::vector<std::string>* r) {
  add(r, {"weighting_constant", "weighting_velocity", "weighting_temperature", "weighting_smoke"});
}

void append_gizmo_rows(std::vector<std::string>* r, bool visual_enable, flamelux_simulator::Vector_Grid_Vis_Mode mode) {
  // Listed even when off, so that the switch itself remains in the list.
  add(r, {"visual_enable"});
  if (!visual_enable) return;
  add(r, {"visual_mode"});
  // Every mode other than `_3D_Grid` takes the second list, including one added later.
  if (mode == flamelux_simulator::Vector_Grid_Vis_Mode::_3D_Grid)
    add(r, {"visual_arrow_type", "visual_density", "visual_min_size", "visual_size", "visual_arrow_color",
            "visual_arrow_thiccness", "visual_limit"});
  else
    add(r, {"visual_density", "visual_axis", "visual_offset_x", "visual_offset_y", "visual_offset_z", "visual_size",
            "visual_min_size", "visual_heatmap", "visual_limit"});
}

}  // namespace nodes
