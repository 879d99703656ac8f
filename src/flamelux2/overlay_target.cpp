/*
 * Collects the width and height of each display the window hooks report and has the overlay code
 * choose one framebuffer size from them.
 */
#include "flamelux2/overlay_target.h"

#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/overlay/context.h"

namespace flamelux2::config {

std::array<int32_t, 2> overlay_target_size() {
  std::vector<std::array<int32_t, 2>> modes;
  for (const Display_Size& d : window_hooks.displays()) modes.push_back({d.width, d.height});
  return overlay::overlay_framebuffer_size(modes);
}

}  // namespace flamelux2::config
