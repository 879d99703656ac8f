/*
 * Sets up and tears down the OpenGL objects and cached binding state that a `Context` holds.
 * Samplers and framebuffers are made into fields of the context, and `shutdown_simulator` later
 * deletes them through those same fields, together with the texture chains and programs. Zero
 * stands for "no object" throughout, so releasing also zeroes names and handles. Creation and
 * release issue GL calls and need the GL context current. A separate lookup leads from an asset to
 * its model through the context the asset points to.
 */
#include "flamelux2/simulator/context.h"

#include <string>

#include "gl/gl.h"
#include "qts/runtime.h"

namespace flamelux_simulator {

// Hashed whole every frame: no field is left out.
GRAPH_DESCRIBE_RECORD(GPU_Particles_Context, "flamelux_simulator", GRAPH_FIELD(pool_size), GRAPH_FIELD(first_free_particle), GRAPH_FIELD(sort_slices), GRAPH_FIELD(current_count), GRAPH_FIELD(spawn_pool_size), GRAPH_FIELD(spawn_pool_count), GRAPH_FIELD(ssbo), GRAPH_FIELD(ssbo_tmp), GRAPH_FIELD(ssbo_limited), GRAPH_FIELD(ssbo_display), GRAPH_FIELD(ssbo_indices), GRAPH_FIELD(ssbo_indices2), GRAPH_FIELD(ssbo_emitter), GRAPH_FIELD(ssbo_emission_pool), GRAPH_FIELD(ssbo_counters_emission), GRAPH_FIELD(ssbo_accumulation), GRAPH_FIELD(atomic_counter_compact), GRAPH_FIELD(ssbo_compact), GRAPH_FIELD(ssbo_counter), GRAPH_FIELD(ssbo_counter_ptr), GRAPH_FIELD(emitter_cnt), GRAPH_FIELD(soit_cooldown), GRAPH_FIELD(compact_blocks_cnt), GRAPH_FIELD(compact_blocks_current), GRAPH_FIELD(compact_group_size), GRAPH_FIELD(compact_actual_block_size), GRAPH_FIELD(compact_new_particles), GRAPH_FIELD(compact_particle_count), GRAPH_FIELD(compact_infinite_new_particle_counter), GRAPH_FIELD(compact_resize_happened), GRAPH_FIELD(burst_status), GRAPH_FIELD(ssbo_accumulation_size), GRAPH_FIELD_TAGGED(prev_pvm_mat, "no_hash"), GRAPH_FIELD_TAGGED(prev_simulation_time, "no_hash"))

void create_samplers(Context& ctx) {
  // One wrap for the three axes and one filter for both minifying and magnifying. The filters are
  // the plain ones without mipmaps, so sampling through these objects reads a texture's base
  // level.
  struct Mode {
    GLint wrap, filter;
  };
  // Indexed by Sampler_Mode; `None` has no sampler.
  static constexpr Mode MODES[nodes::SAMPLER_MODE_COUNT] = {
      {0, 0},
      {GL_REPEAT, GL_NEAREST},
      {GL_REPEAT, GL_LINEAR},
      {GL_MIRRORED_REPEAT, GL_NEAREST},
      {GL_MIRRORED_REPEAT, GL_LINEAR},
      {GL_CLAMP_TO_EDGE, GL_NEAREST},
      {GL_CLAMP_TO_EDGE, GL_LINEAR},
      {GL_CLAMP_TO_BORDER, GL_NEAREST},
      {GL_CLAMP_TO_BORDER, GL_LINEAR},
  };
  ctx.sampler_handles[size_t(Sampler_Mode::None)] = 0;
  // Slot and row share the index: slot 4 gets `GL_MIRRORED_REPEAT` with `GL_LINEAR`. A mode added
  // to the enum without a row here would be zero-filled, and GL rejects 0 as a wrap or filter.
  for (size_t m = size_t(Sampler_Mode::Wrap_Nearest); m < std::size(MODES); ++m) {
    GLuint s = 0;
    gl::api.GenSamplers(1, &s);
    gl::api.SamplerParameteri(s, GL_TEXTURE_WRAP_R, MODES[m].wrap);
    gl::api.SamplerParameteri(s, GL_TEXTURE_WRAP_S, MODES[m].wrap);
    gl::api.SamplerParameteri(s, GL_TEXTURE_WRAP_T, MODES[m].wrap);
    gl::api.SamplerParameteri(s, GL_TEXTURE_MIN_FILTER, MODES[m].filter);
    gl::api.SamplerParameteri(s, GL_TEXTURE_MAG_FILTER, MODES[m].filter);
    ctx.sampler_handles[m] = s;
  }
}

namespace {

// A framebuffer with `count` colour draw buffers and a fresh 4 x 4 depth
// renderbuffer, whose name goes to `ctx.depthbuffer`. An incomplete one is
// reported, naming it; start-up goes on.
GLuint make_framebuffer(Context& ctx, int count, std::string_view label) {
  // Fragment output i goes to colour attachment i; `count` must not exceed the five entries.
  static constexpr GLenum DRAW_BUFFERS[5] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                             GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4};
  GLuint fb = 0;
  gl::api.GenFramebuffers(1, &fb);
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, fb);
  gl::api.DrawBuffers(count, DRAW_BUFFERS);
  gl::api.GenRenderbuffers(1, &ctx.depthbuffer);
  gl::api.BindRenderbuffer(GL_RENDERBUFFER, ctx.depthbuffer);
  gl::api.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, 4, 4);
  gl::api.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ctx.depthbuffer);
  // Asked while `fb` is still bound, since the query is about the bound framebuffer. Depth is the
  // one image attached here, so the answer says nothing about colour textures.
  const GLenum status = gl::api.CheckFramebufferStatus(GL_FRAMEBUFFER);
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) qlog::error("Framebuffer {} is incomplete: 0x{:04X}", label, unsigned(status));
  return fb;
}

}  // namespace

// Touches the records on the CPU side alone and makes no GL call: what is bound in the driver
// stays bound.
void clear_binding_caches(Context& ctx) {
  ctx.current_bound_program = 0;
  ctx.current_texture_unit_handle.fill(0);
  ctx.current_image_unit_handle.fill(0);
  ctx.current_image_unit_load.fill(false);
  ctx.current_texture_unit_sampler_mode.fill(Sampler_Mode{});
}

void create_framebuffers(Context& ctx) {
  ctx.framebuffer = make_framebuffer(ctx, 1, "framebuffer");
  ctx.framebuffer5 = make_framebuffer(ctx, 5, "framebuffer5");
}

void release_programs(Context& ctx) {
  // Variants are programs of their own, apart from the table's rows. Clearing the deque
  // invalidates pointers to its elements, so no `Variant_Scope` may be alive here.
  for (Context::Program_Variant& v : ctx.program_variants)
    if (Handle h = program_handle(v.program); h != 0) gl::api.DeleteProgram(GLuint(h));
  ctx.program_variants.clear();
  for (Program& p : ctx.programs) {
    std::visit(
        [](auto& row) {
          // A row holding `std::monostate` has no handle or uniforms to release.
          if constexpr (!std::is_same_v<std::decay_t<decltype(row)>, std::monostate>) {
            if (row.handle != 0) gl::api.DeleteProgram(GLuint(row.handle));
            row.uniforms = {};
            // With the handle at 0, a second call passes over the row.
            row.handle = 0;
          }
        },
        p);
  }
}

Model* model_of_asset(const Asset* asset) {
  // The negative index is refused before the cast to `size_t`. With three models, index 2 gives
  // the third slot, which may itself be null, and index 3 gives null.
  if (asset == nullptr || asset->ctx == nullptr || asset->model_index < 0) return nullptr;
  const auto& models = asset->ctx->sim_ctx.models;
  return size_t(asset->model_index) < models.size() ? models[size_t(asset->model_index)] : nullptr;
}

// One hook serves any number of contexts, as the lookup starts from the asset's own `ctx`.
void install_asset_model_hook() { set_asset_model_hook(model_of_asset); }

// Hooks run while the GL context is still needed, and assets are unimported first, while textures
// and programs still exist.
void shutdown_simulator(Context& ctx, const Shutdown_Hooks& hooks) {
  if (hooks.unimport_asset != nullptr) {
    // Unimporting may take the asset off the list, so walk a copy.
    const std::vector<Asset*> assets = ctx.sim_ctx.assets;
    // The copy holds plain pointers, so unimporting one asset must not destroy another that comes
    // later in it.
    for (Asset* a : assets) hooks.unimport_asset(ctx, a);
  }

  gl::api.DeleteRenderbuffers(1, &ctx.depthbuffer);
  gl::api.DeleteFramebuffers(1, &ctx.framebuffer);
  gl::api.DeleteFramebuffers(1, &ctx.framebuffer5);
  ctx.depthbuffer = ctx.framebuffer = ctx.framebuffer5 = 0;
  if (ctx.vao != 0) gl::api.DeleteVertexArrays(1, &ctx.vao);
  ctx.vao = 0;

  for (Texture_Swap_Chain& chain : ctx.textures) {
    // `External` is named Invalid and holds a placeholder handle, no texture.
    if (chain.name == Texture_Name::Invalid || chain.name == Texture_Name::External || chain.current_handle == 0)
      continue;
    delete_texture_chain(chain);
  }
  // Resets the skipped chains too, including the `External` placeholder.
  ctx.textures = {};

  // The `None` slot holds 0, which GL ignores when deleting.
  for (Handle& s : ctx.sampler_handles) {
    const GLuint name = GLuint(s);
    gl::api.DeleteSamplers(1, &name);
    s = 0;
  }

  release_programs(ctx);
  if (hooks.release_gpu_particles != nullptr) hooks.release_gpu_particles(ctx);
  // Swapping with an empty vector gives the storage back, which `clear()` need not do. The `Asset`
  // objects themselves are not deleted here.
  std::vector<Asset*>().swap(ctx.sim_ctx.assets);
  // The model table is emptied before the arena ends, so it keeps no pointers past that point.
  ctx.sim_ctx.models = {};
  arena_fini(ctx.sim_ctx.model_arena);
  std::vector<Light_Data>().swap(ctx.shading_ctx.lights_data);
}

}  // namespace flamelux_simulator
