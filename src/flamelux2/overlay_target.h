#pragma once
// The size of the viewport overlay's off-screen target, fixed at start-up.
#include <array>
#include <cstdint>

namespace flamelux2::config {

// For the current display modes of `window_hooks` (1920 x 1080 with no
// display).
std::array<int32_t, 2> overlay_target_size();

}  // namespace flamelux2::config
