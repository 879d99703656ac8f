#pragma once
// The frame lit from six fixed directions (right, left, up, down, forward,
// back), packed into one image: a normal map, or one half of a six-point
// lightmap (right, left and up; or down, forward and back). The directional
// renders go to slots 1 to 6 of the output chain, the packed image to slot 0.
#include <array>
#include <cstdint>

#include "flamelux2/simulator/texture.h"

struct Allocator;

namespace flamelux_simulator {

struct Context;

// `half` (taken modulo 2) picks the lightmap half: 0 renders right, left and
// up, 1 down, forward and back; a normal map renders all six. `image_size_f`
// and `camera_pixel_offset` go unchanged to the volume raymarch and the
// particle render. The raymarch uniforms end as they were, except for their
// render layer, which keeps the capture's layer. `chain` holds at least seven
// slots of `image_size`.
void render_six_point_lighting(Context& ctx, Texture_Swap_Chain& chain, std::array<int32_t, 2> image_size,
                               bool normal_map, int32_t half, const Allocator& allocator,
                               std::array<float, 2> image_size_f, std::array<float, 2> camera_pixel_offset);

}  // namespace flamelux_simulator
