#pragma once
// The upload routines of the uniform groups: each sets every uniform of its
// group on one program by name (names the program lacks are ignored).
#include <cstdint>

#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/uniform_types.h"

namespace flamelux_simulator {

struct Context;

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
void upload_postprocess_uniforms(Context& ctx, Program_Type program, const Uniforms_Postprocess* uniforms);
// The masking record with its derived values. In coloured-smoke mode it
// switches off (target 1000) the slots that read or write a channel other
// than smoke, in the record itself.
void upload_masking_uniforms(Context& ctx, Program_Type program, float time_in_seconds, float extra_smoke_density);

}  // namespace flamelux_simulator
