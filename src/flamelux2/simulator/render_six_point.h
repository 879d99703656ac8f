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
// slots of `image_size`. The volume and particle passes are those of
// `render_image_passes`. The masked volume (the `Advection` and
// `Advection_Upscaled` next slots) ends as the frame's own mask made it,
// whatever the capture's density boost.
void render_six_point_lighting(Context& ctx, Texture_Swap_Chain& chain, std::array<int32_t, 2> image_size,
                               bool normal_map, int32_t half, const Allocator& allocator,
                               std::array<float, 2> image_size_f, std::array<float, 2> camera_pixel_offset);

// The six light directions in slot order (right, left, up, down, forward,
// back): the camera's axes normalised, or the world axes.
std::array<std::array<float, 3>, 6> six_point_directions(std::array<float, 3> cam_r, std::array<float, 3> cam_u,
                                                         std::array<float, 3> cam_f, bool world_space);

// The passes of the directional capture that are its own, in a table that
// tests replace with recorders.
struct Six_Point_Passes {
  const char* name;
  // The scattering mips, once per capture.
  void (*scattering_chain)(Context& ctx);
  // The occlusion mips, the masked data and the light volume `Shadow` for
  // one direction; `attenuation` is a fraction, `density_boost` the mask's
  // extra smoke density.
  void (*directional_light)(Context& ctx, std::array<float, 3> direction, float attenuation, float density_boost);
  // Slots 1 to 6 of `chain` packed into slot 0 over `size`.
  void (*assemble)(Context& ctx, Texture_Name chain, std::array<int32_t, 2> size, bool normal_map, int32_t half);
  // The frame's own mask of the volume, made again once every direction is
  // lit (`do_frame_mask`).
  void (*frame_mask)(Context& ctx);
};
extern const Six_Point_Passes default_six_point_passes;
extern Six_Point_Passes six_point_passes;

void do_six_point_scattering_chain(Context& ctx);
void do_six_point_directional_light(Context& ctx, std::array<float, 3> direction, float attenuation,
                                    float density_boost);
void do_assemble_six_point(Context& ctx, Texture_Name chain, std::array<int32_t, 2> size, bool normal_map,
                           int32_t half);
void do_six_point_frame_mask(Context& ctx);

}  // namespace flamelux_simulator
