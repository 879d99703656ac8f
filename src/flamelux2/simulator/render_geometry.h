#pragma once
// What is not smoke or fire: the imported models rasterised into
// `Render_Opaque` (colour, and the camera distance in alpha), the shapes'
// quarter-resolution pre-march into `Render_Accelerator` slot 1, and the
// full-resolution shape march that writes the shapes over the background
// (colour, and the distance where the volume raymarch stops in alpha;
// 1.0e9 where nothing was hit).
#include <cstdint>

#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

struct Context;
struct Simulation_Context;

// The shape-program variant index for the deeper of the two shape stacks:
// 0 (`_2`), 1 (`_4`), 2 (`_8`), 3 (`_16`), or -1 when no variant holds it.
int shape_variant(const Simulation_Context& s);

// `Raytrace_Raymarch_SDF_L<level>_<variant>`; level 0 lit, 1 unlit, 2 black,
// 3 shadow only.
Program_Type sdf_raymarch_program(int level, int variant);

// The models into `Render_Opaque`. `geometry_drawn` starts false for an
// image; the first call clears the target and sets it.
void do_render_geometry(Context& ctx, bool force_volumetric_shading, bool black_albedo, bool lit, bool occlusion_pass,
                        bool white_albedo, bool no_outside_brightness, bool& geometry_drawn);

// The distance to the first shape per 4 x 4 pixels (slot 1 of
// `Render_Accelerator`, resized to a quarter of the render size, each side at
// least 4).
void do_preraymarch_sdf(Context& ctx);

// The shapes over `target` at `background_offset` into `output_offset`.
void do_raymarch_sdf(Context& ctx, Program_Type program, Texture_Name target, int64_t background_offset,
                     int64_t output_offset, bool half_width, float render_emissive, float render_scattering,
                     bool mix_geometry, bool shadow_shapes);

}  // namespace flamelux_simulator
