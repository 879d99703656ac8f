#include "flamelux2/resources/builtin_resources.h"

#include <string_view>

namespace flamelux2 {

std::span<const uint8_t> window_icon_png() {
  for (size_t i = 0; i < builtin_resource_files_count; ++i)
    if (std::string_view(builtin_resource_files[i].name) == "flamelux_icon.png")
      return {builtin_resource_files[i].data, builtin_resource_files[i].size};
  return {};
}

}  // namespace flamelux2
