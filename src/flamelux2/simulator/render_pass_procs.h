/*
 * Gives the pass signatures as plain function pointers, so a table entry carries no state of its
 * own and what a pass needs beyond its arguments comes through the `Context`. Images are passed as
 * a `Texture_Name` with a slot, not as a chain; a caller's own chain therefore has to be lent to
 * the context through `Target_Name` before a pass can reach it. Passes hand results on through
 * these slots, so call order matters: in the six-point capture `Raymarch_Sdf_Pass` writes the
 * shape image to slot 0, then `Raymarch_Volume_Pass` reads slot 0 as its background and writes the
 * direction's slot.
 */
#pragma once
// The render passes both the frame driver's and the image render's
// procedure tables hold, one type each, so that the two tables cannot drift
// apart and one recorder serves both.
#include <array>
#include <cstdint>

#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/simulator/types_enums.h"

namespace flamelux_simulator {

// A forward declaration is enough because the signatures take `Context` by reference only; code
// that reads its members includes context.h. Function pointer types carry no default arguments, so
// callers spell out each value, and neighbouring `bool`, `int64_t` and `float` parameters convert
// silently: two swapped ones still compile. Check calls by position. For direction 0 the six-point
// capture passes offsets 1, 0 to the SDF raymarch (background slot 1, output slot 0) but 0, 1 to
// the volume raymarch. Its particle flags start true, false, true, false, true: export, no shapes,
// SOIT, full resolution, high quality.
struct Context;

using Gpu_Particles_Lighting_Pass = void (*)(Context& ctx, Capture_Type type);
using Lighting_And_Scattering_Pass = void (*)(Context& ctx, bool skip_ambient_lights, bool skip_direct_lights,
                                              bool without_flames, bool without_shape_light, bool without_particles,
                                              bool occlusion_cache, bool scattering_only);
using Preraymarch_Pass = void (*)(Context& ctx);
using Raymarch_Skybox_Pass = void (*)(Context& ctx, Texture_Name target, int64_t target_offset, bool half_width);
using Raymarch_Ground_Pass = void (*)(Context& ctx, Texture_Name target, int64_t read_offset, int64_t write_offset,
                                      bool half_width, int32_t shadow_pass);
// `geometry_drawn` starts false; the first call clears the target and sets
// it.
using Render_Geometry_Pass = void (*)(Context& ctx, bool force_volumetric_shading, bool black_albedo, bool lit,
                                      bool occlusion_pass, bool white_albedo, bool no_outside_brightness,
                                      bool& geometry_drawn);
using Raymarch_Sdf_Pass = void (*)(Context& ctx, Program_Type program, Texture_Name target, int64_t background_offset,
                                   int64_t output_offset, bool half_width, float render_emissive,
                                   float render_scattering, bool mix_geometry, bool shadow_shapes);
using Raymarch_Volume_Pass = void (*)(Context& ctx, Program_Type program, Texture_Name target,
                                      int64_t background_offset, int64_t output_offset, bool half_width,
                                      std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                                      float composite_background, float invert_alpha,
                                      std::array<float, 4> default_background, float sdf_alpha,
                                      float show_volumetric, bool show_masking, float volumetric_mask_rgb,
                                      float volumetric_mask_a, bool six_points_black_background,
                                      bool enable_rendering, bool lowres_soit, bool volume_and_particles);
// Flags: export, show shapes, SOIT, low-resolution SOIT, high quality,
// volume occludes particles, volume rendered, particles rendered.
using Render_Translucent_Particles_Pass = void (*)(Context& ctx, Capture_Type type, Texture_Name shape_chain,
                                                   int64_t shape_slot, Texture_Name particle_chain,
                                                   int64_t particle_slot, std::array<float, 2> image_size,
                                                   std::array<float, 2> camera_pixel_offset,
                                                   const std::array<bool, 8>& flags);
using Gpu_Particles_Merge_Pass = void (*)(Context& ctx, bool with_raytracer, Texture_Name source, int64_t source_slot,
                                          Texture_Name target, int64_t target_slot);
using Bloom_Pass = void (*)(Context& ctx, Texture_Name source, int64_t source_offset);
using Raymarch_Postprocess_Pass = void (*)(Context& ctx, Texture_Name source, int64_t source_offset,
                                           Texture_Name target, bool volume_and_particles,
                                           std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset);
using Raymarch_Sdf_Postprocess_Pass = void (*)(Context& ctx, Texture_Name chain, int64_t read_offset,
                                               int64_t write_offset, bool enable_fxaa_export, bool force_fxaa_always);
using Raymarch_Postprocess_Extra_Pass = void (*)(Context& ctx, Texture_Name chain, Texture_Name extra);
using Raymarch_Postprocess_Secondary_Pass = void (*)(Context& ctx, Texture_Name chain, bool reset_alpha);
using Backplate_Render_Pass = void (*)(Context& ctx, Texture_Name target);

}  // namespace flamelux_simulator
