/*
 * Draws the scene's solid things: models are rasterised into `Render_Opaque`, and shapes are
 * ray-marched by compute programs. The shapes take two passes: a quarter-size march writes
 * `Render_Accelerator`, and the full march samples that same slot, so the quarter-size one has to
 * run first. Both take the shape settings from the simulation context at the moment of upload,
 * which lets the full march alter them for a shadow view and put them back. The work is issued in
 * pieces by helpers that are handed a callback re-establishing the bindings, so each callback has
 * to set everything its pass depends on.
 */
#include "flamelux2/simulator/render_geometry.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "flamelux2/simulator/storage.h"
#include "gl/gl.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

// What a ray through the shapes costs, in steps of the volume's ray: a
// march of up to a thousand steps, each evaluating the shapes' programs, a
// step costing what a voxel of a simulation pass evaluating them does.
constexpr uint64_t SDF_MARCH_STEPS = uint64_t(1) << 10;
uint64_t sdf_pixel_cost(const Simulation_Context& s) {
  return SDF_MARCH_STEPS * shape_item_cost(SHAPE_PASS_VOXEL_COST, shape_render_operations(s, true));
}
// What the models' raster costs, in the same steps: a pixel of the target
// shades a few layers of triangles, two volume fetches each; a vertex is
// fetched from the buffer, transformed and set up with its triangle, which
// a CPU rasteriser does on one thread (about 0.25 us a vertex on llvmpipe,
// a hundred times a shaded pixel).
constexpr uint64_t MODEL_PIXEL_COST = 64;
constexpr uint64_t MODEL_VERTEX_COST = 256;

using Zone = quorvane_profiler::Scoped_OpenGL_Block;
using T = Texture_Name;
using P = Program_Type;

// The spans point into the braced lists of the caller, which live until the end of the calling
// expression; they must not be kept beyond this call.
void bind(Context& ctx, std::initializer_list<Texture_Binding> samplers,
          std::initializer_list<Texture_Binding> images) {
  bind_textures(ctx, std::span(samplers.begin(), samplers.size()), std::span(images.begin(), images.size()));
}

// The size in voxels of the advected grid, taken from the upscaled texture while an upscaler is
// on, so the shape programs work at the resolution of that grid.
std::array<float, 3> volume_size(const Context& ctx) {
  const T name = ctx.sim_ctx.upscaling != Upscaler_Setting::None ? T::Advection_Upscaled : T::Advection;
  const Texture_Swap_Chain& c = ctx.texture(name);
  return {float(c.w()), float(c.h()), float(c.d())};
}

// The shape arrays, the emitters below `emitterCount`, the storage buffers
// of the shape programs, particles and forces, and the values both shape
// passes share.
void upload_shape_state(Context& ctx, P p) {
  // Everything is read from the context now, so a caller wanting other colours has to change the
  // settings before this call, as the shadow view does.
  Simulation_Context& s = ctx.sim_ctx;
  set_uniform_u32(ctx, p, "gradient_flags", s.uniforms_gradients.gradient_flags.bits);
  upload_raymarch_uniforms(ctx, p, &s.uniforms_raymarch);
  upload_collider_uniforms(ctx, p, &s.collision_uniforms);
  upload_emitter_array(ctx, p, s.advection_uniforms_limited.emitter.data(), s.advection_uniforms_limited.emitterCount);
  upload_storage(s.ssbo_distance_fields_collider, BUFFER_BINDING_COLLIDER_DISTANCE_DATA,
                 s.uniforms_distance_ops_colliders);
  upload_storage(s.ssbo_distance_fields, BUFFER_BINDING_EMITTER_DISTANCE_DATA, s.uniforms_distance_ops);
  upload_storage(s.ssbo_particles, BUFFER_BINDING_PARTICLE_DATA, s.uniforms_particles);
  upload_storage(s.ssbo_forces, BUFFER_BINDING_FORCE_DATA, s.uniforms_forces);
  // The count comes from the same vector as the buffer uploaded just above; the two have to stay
  // in step or the program would read past the forces.
  set_uniform_i32(ctx, p, "forceCount", int32_t(s.uniforms_forces.size()));
  set_uniform_f32(ctx, p, "time_in_seconds", float(s.simulation_time));
  set_uniform_vec3(ctx, p, "volume_size", volume_size(ctx));
}

// Whether the shape marches can meet a shape: one shown collider, emitter
// or force. Without one both passes are built without their march.
bool shapes_shown(const Simulation_Context& s) {
  // The global switch wins over the flags of single colliders, emitters and forces.
  if (!s.uniforms_raymarch.show_shapes) return false;
  if (shape_flagged(s, Advect_Collider_Flags::SHOW_COLLIDER, Advect_Emitter_Flags::SHOW_EMITTER)) return true;
  return std::any_of(s.uniforms_forces.begin(), s.uniforms_forces.end(),
                     [](const auto& f) { return f.should_display != 0; });
}

}  // namespace

// Picks the program size by the deeper of the emitter and collider operation trees: depths up to 2
// give 0, 3 to 4 give 1, 5 to 8 give 2, 9 to 21 give 3. Emitters of depth 4 with colliders of
// depth 7 give 2. From 22 on the result is -1, which must be caught before it is used to index a
// program.
int shape_variant(const Simulation_Context& s) {
  const int64_t n = std::max(s.uniforms_distance_ops_max_depth, s.uniforms_distance_ops_colliders_max_depth);
  if (n < 3) return 0;
  if (n < 5) return 1;
  if (n < 9) return 2;
  if (n < 22) return 3;
  return -1;
}

// Relies on the enum listing four levels in a row for each variant, starting at the named entry:
// level 2 of variant 1 lies 4 * 1 + 2 = 6 entries after it. Reordering the enum breaks this
// silently.
Program_Type sdf_raymarch_program(int level, int variant) {
  return Program_Type(int(P::Raytrace_Raymarch_SDF_L0_2) + 4 * variant + level);
}

// `geometry_drawn` is read and written: the first call of a series finds it false, clears colour
// and depth and sets it, and later calls draw over what is there. The clear happens even when no
// model qualifies, so the target is then left empty and not stale.
void do_render_geometry(Context& ctx, bool force_volumetric_shading, bool black_albedo, bool lit, bool occlusion_pass,
                        bool white_albedo, bool no_outside_brightness, bool& geometry_drawn) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Render: Geometry");
  const Texture_Swap_Chain& opaque = ctx.texture(T::Render_Opaque);
  // Core profiles draw nothing without a vertex array, even one without
  // attributes.
  if (ctx.vao == 0) gl::api.GenVertexArrays(1, &ctx.vao);
  const P p = P::Model_Render;
  // Also handed to `draw_in_pieces`, so it sets the whole state from scratch. The clear stays
  // outside it, since running that again would erase the meshes already drawn.
  const auto restore = [&] {
    set_raster_defaults();
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, ctx.framebuffer);
    gl::api.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GLuint(opaque.current_handle), 0);
    gl::api.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ctx.depthbuffer);
    gl::api.Viewport(0, 0, GLsizei(opaque.w()), GLsizei(opaque.h()));
    gl::api.Enable(GL_DEPTH_TEST);
    gl::api.BlendEquation(GL_FUNC_ADD);
    // With these factors the source replaces the destination, so enabled blending still behaves as
    // a plain overwrite.
    gl::api.BlendFunc(GL_ONE, GL_ZERO);
    gl::api.Enable(GL_BLEND);
    use_program(ctx, p);
    gl::api.BindVertexArray(ctx.vao);
    // GL rejects a buffer range whose size is not positive.
    if (s.ssbo_transformed_vertices != 0 && s.ssbo_transformed_vertices_size > 0)
      gl::api.BindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, s.ssbo_transformed_vertices, 0,
                              GLsizeiptr(s.ssbo_transformed_vertices_size));
    bind(ctx, {{T::Shadow, 0}, {T::Mip0, 0}}, {});
  };
  restore();
  if (!geometry_drawn) {
    gl::api.ClearColor(0, 0, 0, 0);
    gl::api.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    geometry_drawn = true;
  }

  const float lighting = lit && !black_albedo ? 1.0f : 0.0f;
  const bool override_albedo = black_albedo || occlusion_pass || white_albedo;
  // White wins when flags are combined: `black_albedo` with `occlusion_pass` gives 1, although the
  // black flag still turns the lighting off.
  const float override_value = occlusion_pass || white_albedo ? 1.0f : 0.0f;
  const float outside_brightness = no_outside_brightness ? 0.0f : 1.0f;
  // The draw calls in order: every mesh of every model drawn.
  struct Call {
    const Model* model;
    const Mesh* mesh;
  };
  std::vector<Call> calls;
  // Parallel to `calls`: the call index passed to the draw callback picks the entry in both, so
  // the two are pushed together.
  std::vector<uint64_t> counts;
  for (Model* model : s.models) {
    if (model == nullptr || !model->uploaded) continue;
    const std::array<bool, 4>& masks = model->rendered_masks;
    // A model with the default mask and all four numbered masks off would show nothing.
    if (!model->default_rendered_mask && std::none_of(masks.begin(), masks.end(), [](bool b) { return b; })) continue;
    for (const Mesh& mesh : model->meshes) {
      calls.push_back({model, &mesh});
      // A negative length would turn into a huge unsigned count; it becomes an empty call instead,
      // which keeps the indices aligned.
      counts.push_back(uint64_t(std::max<int64_t>(mesh.length, 0)));
    }
  }
  // The program keeps its uniforms through a UI frame: a model's are set
  // when its first part is drawn.
  const Model* uniforms_of = nullptr;
  const auto set_model_uniforms = [&](const Model& model) {
    const std::array<bool, 4>& masks = model.rendered_masks;
    set_uniform_mat4(ctx, p, "pvm", s.pvm_mat.m);
    set_uniform_vec3(ctx, p, "center_pos", s.zero_position_in_units);
    const std::array<float, 3> voxels = {float(s.num_voxels[0]), float(s.num_voxels[1]), float(s.num_voxels[2])};
    set_uniform_vec3(ctx, p, "num_voxels", voxels);
    set_uniform_f32(ctx, p, "to_voxel_scale", 1.0f / s.voxel_size);
    set_uniform_f32(ctx, p, "lighting", lighting);
    set_uniform_f32(ctx, p, "lighting_bias", model.lighting_bias * 3.267f);
    set_uniform_f32(ctx, p, "scattering_intensity", s.uniforms_raymarch.scattering_intensity_shapes);
    set_uniform_bool(ctx, p, "occlusion_pass", occlusion_pass);
    set_uniform_bool(ctx, p, "volumetric_shading", model.volumetric_shading || force_volumetric_shading);
    // A multiplier of 4 gives 0.25; 0 or less counts as 1, which avoids a division by zero.
    set_uniform_f32(ctx, p, "shadow_scale", 1.0f / float(std::max(s.lighting_quality_multiplier, 1)));
    // The camera is held in voxels from the grid's centre and is brought to the models' units.
    // With a position of 0, 128 voxels of size 0.5 and a zero position of 10, an axis gives (0 +
    // 64) * 0.5 - 10 = 22.
    std::array<float, 3> cam{};
    for (size_t i = 0; i < 3; ++i)
      cam[i] = (s.uniforms_raymarch.cam_pos[i] + 0.5f * voxels[i]) * s.voxel_size - s.zero_position_in_units[i];
    set_uniform_vec3(ctx, p, "cam_p", cam);
    set_uniform_vec3(ctx, p, "albedo",
                     override_albedo ? std::array<float, 3>{override_value, override_value, override_value}
                                     : model.albedo);
    set_uniform_f32(ctx, p, "ground_height",
                    ctx.shading_ctx.has_ground ? ctx.shading_ctx.ground_data.ground_distance : 5000.0f);
    set_uniform_f32(ctx, p, "outside_brightness", outside_brightness);
    set_uniform_f32(ctx, p, "default_rendered_mask", model.default_rendered_mask ? 1.0f : 0.0f);
    set_uniform_vec4(ctx, p, "rendered_masks",
                     {masks[0] ? 1.0f : 0.0f, masks[1] ? 1.0f : 0.0f, masks[2] ? 1.0f : 0.0f, masks[3] ? 1.0f : 0.0f});
    // Makes earlier shader writes to the vertex buffer and the sampled textures visible to the
    // draws that follow.
    gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
  };
  const Raster_Work work{{opaque.w(), opaque.h()}, MODEL_PIXEL_COST, MODEL_VERTEX_COST, 3};
  draw_in_pieces(ctx, work, counts, restore, [&](size_t call, uint64_t first, uint64_t count) {
    const Call& c = calls[call];
    // Calls are grouped by model, so the uniforms change once per model, however many meshes or
    // pieces it has; the null start forces the first upload.
    if (c.model != uniforms_of) set_model_uniforms(*c.model);
    uniforms_of = c.model;
    // The mesh's offset is relative to its model and the model's to the shared buffer: 120 and
    // 3000 give 3120. `first` then counts from the mesh's own start.
    set_uniform_u32(ctx, p, "mesh_offset",
                    uint32_t(c.mesh->transformed_vertices_offset + c.model->transformed_vertices_offset));
    gl::api.DrawArrays(GL_TRIANGLES, GLint(first), GLsizei(count));
  });
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void do_preraymarch_sdf(Context& ctx) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Render: Viewport Pre Raymarch SDF");
  // A quarter of the render size per axis, at least 4: 1920 x 1080 gives 480 x 270, and a width of
  // 10 gives 4, not 2.
  const uint32_t w = uint32_t(std::max<int64_t>(s.render_size[0] / 4, 4));
  const uint32_t h = uint32_t(std::max<int64_t>(s.render_size[1] / 4, 4));
  const Texture_Swap_Chain& accelerator = ctx.texture(T::Render_Accelerator);
  // Resizing comes before the binding below, so that the texture bound is the one of the new size.
  if (accelerator.w() != w || accelerator.h() != h) texture_change_size(ctx, T::Render_Accelerator, w, h, 0);
  const auto bind_pre = [&] {
    bind_shape_storage(s);
    bind_textures(ctx, with_animation_textures({}), {{T::Render_Accelerator, 1}});
  };
  bind_pre();
  const int variant = shape_variant(s);
  // Shapes too deep for the largest program skip the pass: nothing is dispatched and the
  // accelerator is not written.
  if (variant < 0) return;
  const P p = Program_Type(int(P::Raytrace_Pre_Raymarch_SDF_2) + variant);
  const Variant_Scope program = render_variant(ctx, p, Render_Defines(ctx).define("SDF_WITHOUT_SHAPES", !shapes_shown(s)));
  upload_shape_state(ctx, p);
  // The size is the accelerator's own, not the render size, so that its fewer pixels still span
  // the whole view.
  set_uniform_vec2(ctx, p, "image_size", {float(accelerator.w()), float(accelerator.h())});
  set_uniform_vec2(ctx, p, "camera_pixel_offset", {0.5f, 0.5f});
  // A pixel marches the shapes as the full march does.
  dispatch_image_in_pieces(ctx, p, {accelerator.w(), accelerator.h()}, sdf_pixel_cost(s), bind_pre);
}

// Reads `target` at `background_offset` and writes it at `output_offset`. The caller chooses `p`,
// so the check for a negative variant has to be made before this call.
void do_raymarch_sdf(Context& ctx, Program_Type p, Texture_Name target, int64_t background_offset,
                     int64_t output_offset, bool half_width, float render_emissive, float render_scattering,
                     bool mix_geometry, bool shadow_shapes) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Render: Raymarch SDF");
  const Variant_Scope program = render_variant(ctx, p, Render_Defines(ctx).define("SDF_WITHOUT_SHAPES", !shapes_shown(s)));
  const auto bind_sdf = [&] {
    bind_shape_storage(s);
    bind_textures(
        ctx,
        with_animation_textures({{T::Shadow, 0}, {T::Mip0, 0}, {T::Render_Accelerator, 1}, {target, background_offset}},
                                {{T::Render_Opaque, 0}}),
        {{target, output_offset}});
  };
  bind_sdf();

  // The shadow view of the shapes draws them white and without light of
  // their own; the settings' arrays are put back afterwards.
  const Uniforms_Colliders colliders = s.collision_uniforms;
  // Copied by value, because the loops below overwrite the live settings that the rest of the
  // simulation uses.
  const Uniforms_Advect_Limited emitters = s.advection_uniforms_limited;
  if (shadow_shapes) {
    for (Uniforms_Advect_Collider& c : s.collision_uniforms.collider) {
      c.collider_albedo = {1, 1, 1};
      c.collider_emissive = {0, 0, 0};
    }
    for (Uniforms_Advect_Emitter& e : s.advection_uniforms_limited.emitter) {
      e.emitter_albedo = {1, 1, 1};
      e.emitter_emissive = {0, 0, 0};
    }
  }
  // Has to follow the whitening above, as it is what carries the changed colours to the program.
  upload_shape_state(ctx, p);
  set_uniform_bool(ctx, p, "render_volume", s.particles_data.main_rendering_mode != Main_Rendering_Mode::Particles_Experimental);
  // The full march samples slot 1 of `Render_Accelerator`, the slot `do_preraymarch_sdf` writes.
  set_uniform_bool(ctx, p, "use_accelerator", true);
  set_uniform_bool(ctx, p, "mix_geometry", mix_geometry);
  set_uniform_f32(ctx, p, "render_scattering", render_scattering);
  set_uniform_f32(ctx, p, "render_emissive", render_emissive);
  set_uniform_i32(ctx, p, "lighting_quality_multiplier", std::max(s.lighting_quality_multiplier, 1));
  set_uniform_vec2(ctx, p, "image_size", {float(s.render_size[0]), float(s.render_size[1])});
  set_uniform_vec2(ctx, p, "camera_pixel_offset", {0.5f, 0.5f});
  const uint32_t w = uint32_t(std::max<int64_t>(s.render_size[0], 0));
  // `half_width` narrows only the dispatch (1920 becomes 960 columns), while `image_size` above
  // stays that of the full image.
  dispatch_in_pieces(ctx, p, {half_width ? w / 2 : w, uint32_t(std::max<int64_t>(s.render_size[1], 0))},
                     sdf_pixel_cost(s), 0, bind_sdf);
  // Later passes may sample the result or access it as an image; both need the writes finished.
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  // Any return added between the whitening and this point would leave the shapes white and without
  // emission for later passes.
  if (shadow_shapes) {
    s.collision_uniforms = colliders;
    s.advection_uniforms_limited = emitters;
  }
}

}  // namespace flamelux_simulator
