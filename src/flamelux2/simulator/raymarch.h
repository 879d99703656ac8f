#pragma once
// The volume raymarch and the passes that finish its image: the bloom
// pyramid, the post-process (checkerboard fill, bloom, tone mapping and
// colour), the shapes' anti-aliasing and the secondary post-process
// (quantisation, dithers, vignette, remapping).
#include <array>
#include <cstdint>

#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

struct Context;
struct Simulation_Context;

// True when cam_pos + cam_f + cam_u + cam_r of the raymarch uniforms sums
// to a value that is not finite; the renders then draw nothing.
bool camera_is_not_finite(const Simulation_Context& s);

// The volume over the image so far: reads `target` at `background_offset`
// (shapes colour and distance in alpha) and writes it at `output_offset`.
// `program` is one of the ten volume programs. `half_width` halves the
// dispatched width (checkerboard rendering); `lowres_soit` runs at 1/8 per
// axis and fills the low-resolution SOIT records. Dispatched in tiles of at
// most 256 x 256.
void do_raymarch_volume(Context& ctx, Program_Type program, Texture_Name target, int64_t background_offset,
                        int64_t output_offset, bool half_width, std::array<float, 2> image_size,
                        std::array<float, 2> camera_pixel_offset, float composite_background, float invert_alpha,
                        std::array<float, 4> default_background, float sdf_alpha, float show_volumetric,
                        bool show_masking, float volumetric_mask_rgb, float volumetric_mask_a,
                        bool six_points_black_background, bool enable_rendering, bool lowres_soit,
                        bool volume_and_particles);

// The six bloom levels from `source` at `source_offset`; nothing when the
// bloom intensity is not above 0.
void do_bloom(Context& ctx, Texture_Name source, int64_t source_offset);

// `source` at `source_offset` plus the bloom, tone-mapped, into the current
// slot of `target`.
void do_raymarch_postprocess(Context& ctx, Texture_Name source, int64_t source_offset, Texture_Name target,
                             bool volume_and_particles, std::array<float, 2> image_size,
                             std::array<float, 2> camera_pixel_offset);

// FXAA on the shapes' edges: `chain` at `read_offset` into `write_offset`,
// the edges found in `Render` at slot offset 1 (or, with
// `enable_fxaa_export`, in the alpha's sign). The alpha always leaves
// non-negative.
void do_raymarch_sdf_postprocess(Context& ctx, Texture_Name chain, int64_t read_offset, int64_t write_offset,
                                 bool enable_fxaa_export, bool force_fxaa_always);

// `chain` at slot offset 1 into its current slot: pixelisation,
// quantisation, dithers, vignette and remapping.
void do_raymarch_postprocess_secondary(Context& ctx, Texture_Name chain, bool reset_alpha);

}  // namespace flamelux_simulator
