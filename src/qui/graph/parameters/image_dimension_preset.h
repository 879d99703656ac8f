#pragma once
// A named image size of the preset menus, in pixels. The preferences file
// keeps the user's list in its "Image Dimension Presets" section; the image
// dimension widget reads it and appends to it.
#include <cstdint>
#include <string>

#include "graph/type_info.h"

namespace qui_graph_parameters {

struct Image_Dimension_Preset {
  std::string name;
  int64_t width = 0;
  int64_t height = 0;

  bool operator==(const Image_Dimension_Preset&) const = default;
};

const graph::Type_Info* describe_type(graph::Type_Tag<Image_Dimension_Preset>);

}  // namespace qui_graph_parameters
