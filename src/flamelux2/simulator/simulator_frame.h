#pragma once
// One simulator frame: the volume textures kept at the grid size, the hard
// and soft resets, the imported models' animation and voxelisation, the
// looping work around the solver step, the masking pass, and the render
// half that turns the state into the viewport image (`Render_Final`), the
// Render node's preview, or only the lighting volumes. Main thread, GL
// context current; nothing is read back.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/render_pass_procs.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/simulator/types_enums.h"

namespace flamelux_simulator {

struct Context;

// The passes a frame calls, in one table so that tests can put recorders in
// their place; the defaults are the real passes.
struct Frame_Passes {
  const char* name;
  // Imported models.
  void (*update_animations)(Context& ctx, double time);
  void (*transform_models)(Context& ctx);
  void (*voxelize_models)(Context& ctx);
  // Resets and the solver.
  void (*init_GPU_particles_pool)(Context& ctx);
  void (*init_vorticles)(Context& ctx);
  void (*step)(Context& ctx);
  void (*swap)(Context& ctx, Texture_Name a, Texture_Name b);
  void (*blend)(Context& ctx, Texture_Name a, Texture_Name b, Texture_Name out, float weight);
  void (*mask)(Context& ctx, bool full, float time_in_seconds, float extra_smoke_density);
  // The viewport render.
  Gpu_Particles_Lighting_Pass gpu_particles_lighting;
  Lighting_And_Scattering_Pass lighting_and_scattering;
  Preraymarch_Pass preraymarch_volume;
  Preraymarch_Pass preraymarch_sdf;
  Raymarch_Skybox_Pass raymarch_skybox;
  Raymarch_Ground_Pass raymarch_ground;
  // The vorticle display over the raster target; clears it first unless
  // `target_cleared`, which it then sets.
  void (*render_vorticles)(Context& ctx, bool& target_cleared);
  Render_Geometry_Pass render_geometry;
  Raymarch_Sdf_Pass raymarch_sdf;
  Raymarch_Volume_Pass raymarch_volume;
  Render_Translucent_Particles_Pass render_translucent_particles;
  Gpu_Particles_Merge_Pass gpu_particles_merge;
  Bloom_Pass bloom;
  Raymarch_Postprocess_Pass raymarch_postprocess;
  Raymarch_Sdf_Postprocess_Pass raymarch_sdf_postprocess;
  Raymarch_Postprocess_Extra_Pass raymarch_postprocess_extra;
  Raymarch_Postprocess_Secondary_Pass raymarch_postprocess_secondary;
  Backplate_Render_Pass backplate_render;
  // The Render node's preview.
  void (*render_image)(Context& ctx, Texture_Swap_Chain& target, Capture_Type type, std::array<float, 2> image_size,
                       std::array<float, 2> camera_pixel_offset, std::array<int32_t, 2> output_size);
  // The light-direction captures of the six-point types into slot 0 of
  // `target`: the normal map, or the first (top, left, right) or second
  // (bottom, back, front) set of directions.
  void (*six_point_lighting)(Context& ctx, Texture_Swap_Chain& target, std::array<int32_t, 2> size, bool normal_map,
                             bool second_set, std::array<float, 2> image_size,
                             std::array<float, 2> camera_pixel_offset);
};
extern const Frame_Passes default_frame_passes;
// The table the frame calls through; `default_frame_passes` unless
// replaced.
extern Frame_Passes frame_passes;

// A field of a settings record ("Simulation_Context", "Shading_Context",
// "GPU_Particles_Context"), or a field inside one, that not every stage of
// the viewport reads, and
// the stages that do. Every field without a row is an input of every stage,
// so a field left out costs a render, never a stale image.
struct Stage_Input_Row {
  std::string_view record;
  std::string_view field;
  Render_Stages readers;
};
std::span<const Stage_Input_Row> stage_input_rows();
// The stages that read `field` of `record`; a field inside a field is
// named with a dot ("uniforms_raymarch.cam_f").
Render_Stages stage_readers(std::string_view record, std::string_view field);
// Whether rows name fields inside `field` of `record`.
bool stage_rows_inside(std::string_view record, std::string_view field);

// The stages a viewport render runs, from the inputs the set-up gave, the
// state and reallocation counters and the keys of the renders before;
// remembers this render's keys and answers the stages in `ran`. Every stage
// runs when reuse is off, without fresh inputs, or with `always`. A stage
// whose result alternates with the frame parity runs with the one after it:
// the image with the post-processing (`post_needs_image`, the
// checkerboard), the lighting with the image (`image_needs_lighting`, the
// particles' lighting).
Render_Stages decide_render_stages(Context& ctx, uint64_t image_extra, bool always, bool post_needs_image,
                                   bool image_needs_lighting);

// One simulator frame for the pass mode; `time` is the project time in
// seconds (it places model animations). The binding caches are cleared
// before it returns.
void do_simulation(Context& ctx, Draw_Mode mode, double time);

// Every volume chain but `Vector_Field` and `Particle_System` set to zero
// ("Sim: Init 3D Textures").
void do_init(Context& ctx);

// The scene viewport into `Render_Final`, the Render node's preview into
// `Render_Final`.
void render_viewport(Context& ctx);
void render_preview(Context& ctx);
// `render_preview`, which input may end before its end when the context says
// the render is interruptible: then `Render_Final` keeps what it held and
// `Context::preview_renders_due` asks for two whole previews.
void render_preview_unless_interrupted(Context& ctx);

// Clears `Render_Final` to transparent black, a picture of nothing, for a
// project that has not rendered yet: counted as a render (the viewport and
// the idle wait show it as a new picture) and as a write into what the
// render stages keep.
void clear_final_picture(Context& ctx);

// The volume's front and back distances per quarter-resolution pixel into
// `Render_Accelerator`.
void do_preraymarch_volume(Context& ctx);
// The vorticles drawn over `Render_Opaque` (debug display).
void do_render_vorticles(Context& ctx, bool& target_cleared);
void do_GPU_vorticles_render(Context& ctx);

// The looping blend weight of a cycle position x (0 to 1) for a curve.
float loop_blend_weight(Blending_Curve curve, float x);

// The volume program of the viewport for the lighting and mode settings and
// whether particles are composited through the occlusion records.
Program_Type viewport_volume_program(bool unlit, Simulation_Mode mode, bool hybrid);

}  // namespace flamelux_simulator
