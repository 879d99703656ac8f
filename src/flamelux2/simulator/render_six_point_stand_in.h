#pragma once
// The six-point preview's light-direction captures until the directional
// capture is connected to the frame: the target is cleared to transparent
// black, so the preview shows an empty image instead of an old one.
#include <array>
#include <cstdint>

#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

struct Context;

void render_six_point_lighting_stand_in(Context& ctx, Texture_Swap_Chain& target, std::array<int32_t, 2> size,
                                        bool normal_map, bool second_set, std::array<float, 2> image_size,
                                        std::array<float, 2> camera_pixel_offset);

}  // namespace flamelux_simulator
