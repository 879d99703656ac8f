#pragma once
// The upload routines of the uniform groups: each sets every uniform of its
// group on one program by name (names the program lacks are ignored). Also
// the render passes that prepare what the raymarches sample: the render mip
// chain and the lighting volume, and the sky and ground under the volume.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/storage.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/simulator/types_structs.h"
#include "flamelux2/simulator/uniform_types.h"

namespace flamelux_simulator {

struct Context;
struct GPU_Particles_Context;
struct Simulation_Context;

// The 30 fields of element `index` of "emitter".
void upload_emitter_uniforms(Context& ctx, Program_Type program, const Uniforms_Advect_Emitter* emitter,
                             int32_t index);
// Elements 0 .. count - 1 of "emitter", then "emitterCount". A count above
// the array's 8 elements is clamped to 8.
void upload_emitter_array(Context& ctx, Program_Type program, const Uniforms_Advect_Emitter* emitters,
                          int32_t count);
// The simulation constants ("sim_" names), the emitters and "emitterCount".
void upload_simulation_uniforms(Context& ctx, Program_Type program, const Uniforms_Advect* uniforms);
// Every collider in use, then "colliderCount" (clamped to 8 like emitters).
void upload_collider_uniforms(Context& ctx, Program_Type program, const Uniforms_Colliders* uniforms);
void upload_raymarch_uniforms(Context& ctx, Program_Type program, const Uniforms_Raymarch* uniforms);
// The scattering model of the shading settings (extinction colour, powder,
// phase, masking), as every lighting pass and the directional capture read it.
void set_scattering_uniforms(Context& ctx, Program_Type p);
// Whether a collider in use carries `collider_flag` or an emitter in use
// `emitter_flag`.
bool shape_flagged(const Simulation_Context& s, Advect_Collider_Flags collider_flag,
                   Advect_Emitter_Flags emitter_flag);
void upload_postprocess_uniforms(Context& ctx, Program_Type program, const Uniforms_Postprocess* uniforms);
// The masking record with its derived values. In coloured-smoke mode it
// switches off (target 1000) the slots that read or write a channel other
// than smoke, in the record itself.
void upload_masking_uniforms(Context& ctx, Program_Type program, float time_in_seconds, float extra_smoke_density);

// ------------------------------------------------------ render mip chain

// The first mip level from the masked voxel data (the `Advection` slot
// after the current one): the occlusion form (density, shape occlusion, 0,
// density + occlusion) or the scattering form (density, emitted light) with
// the ambient term in `Mip0_Ext` (`ambient_probe`: six probes around the
// texel instead of eight above it). Skipped when the shape stacks are
// deeper than any program variant holds.
void do_mip0(Context& ctx, bool occlusion_only, bool ambient_probe, bool without_flames);
// The raymarch's occupancy mask (`Mip0_Adv`, or `Mip_Adv_Upscale` when
// upscaling).
void do_mip_fill_accelerator(Context& ctx);
// Which shape loops of the collider injection can change a voxel: a
// collider with shapes that emits a light (with the shapes' light on) or
// casts a shadow (with the shapes' shadowing on), an emitter with shapes
// that glows or casts a shadow.
struct Injected_Shapes {
  bool colliders = false;
  bool emitters = false;
};
Injected_Shapes injected_shapes(const Simulation_Context& s, float shapes_shadowing, float shapes_emissive);
// Adds the light of emitting colliders, emitters and particles to `Mip0`
// and the shadow of shadow-casting shapes to its density; only with
// `has_shading`. The loops `injected_shapes` finds idle are left out.
void do_mip_inject_colliders(Context& ctx, bool without_shape_light, bool without_particles,
                             const GPU_Particles_Context& particles);
// 2 x 2 x 2 averages: `Mip0` -> `Mip1` -> `Mip2` -> `Mip3`, and the first
// eighth of `Mip1` per axis -> `Mip2_Shadow`.
void do_mip1(Context& ctx);
void do_mip2(Context& ctx);
void do_mip3(Context& ctx);
void do_mip2_shadow(Context& ctx);
// Blurs the scattering light of each level along x, y and z (attenuated by
// the density it passes) and mixes the four levels back into `Mip0`, whose
// x becomes the ambient term.
void do_mip_bloom(Context& ctx);

// ------------------------------------------------- lighting and scattering

// Whether some particle emitter injects its occlusion into the lighting.
bool particles_inject_occlusion(const Simulation_Context& s);

// Writes the GPU particles' display colours into the colour segment of the
// accumulation buffer, one packed colour per cell (skipped without a
// buffer).
void do_inject_particles_color(Context& ctx);

// The lighting volume `Shadow`: one pass per light that runs (ambient
// lights left out with `skip_ambient_lights` or `occlusion_cache`, the
// others with `skip_direct_lights`; a light of no kind only gets its zone),
// or one occlusion-only pass when none runs, then the optional blur.
void do_lighting(Context& ctx, bool skip_ambient_lights, bool skip_direct_lights, bool occlusion_cache);

// The lighting volume and the scattering mips, in the order the raymarch
// needs them. The viewport passes every flag off.
void do_lighting_and_scattering(Context& ctx, bool skip_ambient_lights, bool skip_direct_lights, bool without_flames,
                                bool without_shape_light, bool without_particles, bool occlusion_cache,
                                bool scattering_only);

// (sin az cos el, cos el cos az, sin el) of angles in degrees.
std::array<float, 3> light_direction(float azimuth, float elevation);

// A directional light whose record equals the sky's sun byte for byte (and
// the sky has a sun) is the sun.
bool is_sun(const Light_Data& light, const Skybox_Data& skybox);

// -------------------------------------------------------- sky and ground

// The sky into slot `target_offset` of `target` over the render size (half
// its width with checkerboard rendering), and the sky palette's update.
void do_raymarch_skybox(Context& ctx, Texture_Name target, int64_t target_offset, bool half_width);

// The ground: the first pass (the volume's light on the floor), then one
// pass per light, reading the image at `read_offset` and writing it at
// `write_offset` (which may be equal). `shadow_pass` 0 draws the picture,
// 1 the shadow catcher, 2 a white ground without emission, 3 clears, 4 the
// emission alone.
void do_raymarch_ground(Context& ctx, Texture_Name target, int64_t read_offset, int64_t write_offset, bool half_width,
                        int32_t shadow_pass);

}  // namespace flamelux_simulator
