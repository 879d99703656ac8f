/*
 * Runs one frame of the simulator on the GPU: resets, steps, loop capture and blending, then the
 * picture. Passes are called through the replaceable table `frame_passes`, and all state travels
 * in `Context`, mostly in its `sim_ctx`. Most of the simulation works on the textures named
 * `Velocity` and `Advection`, so a looping or blended state is swapped under those names for
 * stepping or display and must be swapped back before the frame ends. The viewport render is split
 * into lighting, image and post stages, and a chain of hashes over their inputs decides which can
 * be skipped. The preview path bypasses that decision and counts its writes, so that the next
 * viewport render does not reuse stale results.
 */
#include "flamelux2/simulator/simulator_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/model_passes.h"
#include "flamelux2/simulator/raymarch.h"
#include "flamelux2/simulator/render_backplate.h"
#include "flamelux2/simulator/render_geometry.h"
#include "flamelux2/simulator/render_image.h"
#include "flamelux2/simulator/render_six_point.h"
#include "flamelux2/simulator/render_stylise.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "gl/gl.h"
#include "qts/hash.h"
#include "qts/runtime.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

namespace qp = quorvane_profiler;
using Zone = qp::Scoped_OpenGL_Block;
using T = Texture_Name;
using P = Program_Type;

// Half a pixel on both axes: passes that take a camera pixel offset get the middle of the pixel
// rather than its corner.
constexpr std::array<float, 2> PIXEL_OFFSET = {0.5f, 0.5f};

// ------------------------------------------------------- default passes

void translucent_particles(Context& ctx, Capture_Type type, Texture_Name shapes, int64_t shapes_slot,
                           Texture_Name target, int64_t target_slot, std::array<float, 2>, std::array<float, 2>,
                           const std::array<bool, 8>& f) {
  // Adapts the pass table's signature to the real renderer: the size and offset arguments are
  // unnamed and dropped, the depth range comes from the capture data, and the eight flags are
  // spread out by position. Reordering flags at a call site changes their meaning without a
  // compile error.
  const Capture_Data& capture = ctx.sim_ctx.capture_data;
  do_render_translucent_particles(type, ctx, shapes, shapes_slot, target, target_slot, capture.depth_min,
                                  capture.depth_max, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
}

// Pins the options the preview does not vary (default blend and alpha modes, the false and true
// switches), so the pass table carries only what differs between calls.
void preview_render_image(Context& ctx, Texture_Swap_Chain& target, Capture_Type type,
                          std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                          std::array<int32_t, 2> output_size) {
  render_image(ctx, target, type, Blend_Mode{}, false, Emissive_Alpha_Mode{}, {0, 0, 0}, image_size,
               camera_pixel_offset, output_size, true);
}

// ------------------------------------------------------------- helpers

std::array<float, 2> size2f(std::array<int64_t, 2> v) { return {float(v[0]), float(v[1])}; }

// Zeroes slot 0 of a chain: a null data pointer makes `ClearTexImage` fill with zeros. A texture
// that has no handle yet is skipped without an error.
void clear_current(Context& ctx, T name) {
  const Texture_Swap_Chain& chain = ctx.texture(name);
  const Handle h = get_texture_chain_handle(chain, 0);
  if (h != 0) gl::api.ClearTexImage(GLuint(h), 0, gl_format(chain.format), gl_type(chain.type), nullptr);
}

// Slot `from_slot` of `from` into slot `to_slot` of `to`, over the whole
// source texture.
void copy_slot(Context& ctx, T from, int64_t from_slot, T to, int64_t to_slot) {
  // Copies on the GPU without conversion, so both textures need compatible formats and the target
  // must be at least as large as the source. The extent is raised to 1 per axis because a chain
  // may report a depth of 0: 512 x 256 x 0 is copied as 512 x 256 x 1.
  const Texture_Swap_Chain& src = ctx.texture(from);
  const Texture_Swap_Chain& dst = ctx.texture(to);
  const Handle s = get_texture_chain_handle(src, from_slot);
  const Handle d = get_texture_chain_handle(dst, to_slot);
  // A missing texture on either side turns the copy into a no-op, so the target keeps what it
  // held.
  if (s == 0 || d == 0) return;
  gl::api.CopyImageSubData(GLuint(s), gl_target(src.target), 0, 0, 0, 0, GLuint(d), gl_target(dst.target), 0, 0, 0,
                           0, GLsizei(std::max(src.w(), 1u)), GLsizei(std::max(src.h(), 1u)),
                           GLsizei(std::max(src.d(), 1u)));
}

// A frame half: a profiler zone whose GPU time is read back frames later,
// so the frame never waits for its timer queries. Without a running
// profiler (tools, tests) it is a plain zone.
class Timed_Zone {
 public:
  // Only a view of the name is kept, so the characters must outlive the zone; the callers here
  // pass string literals.
  explicit Timed_Zone(std::string_view name) : name_(name) {
    qp::begin_opengl_block(name_);
    // Left default when the profiler is not running; `close` tests `query_.begin` to know whether
    // there is a query to end.
    if (qp::global_state().initialized) query_ = qp::begin_delayed_gpu_query(name_);
  }
  ~Timed_Zone() { close(); }
  // Lets a zone end before its scope does, as `do_simulation` needs for the step half. The
  // `closed_` flag makes the destructor's later call harmless.
  void close() {
    if (closed_) return;
    closed_ = true;
    // Ends in the reverse of the opening order, so the query stays nested inside its block.
    if (query_.begin != nullptr) qp::end_delayed_gpu_query(query_);
    qp::end_opengl_block(name_);
  }
  // A copy would have its own `closed_` flag and end the same block and query a second time.
  Timed_Zone(const Timed_Zone&) = delete;
  Timed_Zone& operator=(const Timed_Zone&) = delete;

 private:
  std::string_view name_;
  qp::Delayed_GPU_Query query_{};
  bool closed_ = false;
};

void log_state(const char* message, const Simulation_Context& s) {
  qlog::info("{} {} {}", message, s.steps, s.looped_progress_steps);
}

// Advances the looping state with the ordinary step pass, which works on the main names. The sync
// textures are swapped in, stepped and swapped out in reverse order, so the main state is
// untouched and the stepped loop state ends up back under the `_Sync` names.
void looping_step(Context& ctx) {
  const Frame_Passes& passes = frame_passes;
  Zone zone("Sim: Looping Step");
  passes.swap(ctx, T::Velocity, T::Velocity_Sync);
  passes.swap(ctx, T::Advection, T::Advection_Sync);
  passes.step(ctx);
  passes.swap(ctx, T::Advection, T::Advection_Sync);
  passes.swap(ctx, T::Velocity, T::Velocity_Sync);
}

// The swaps that put the state to display into `Velocity` and `Advection`;
// the same swaps undo them.
void display_swap(Context& ctx) {
  // Called twice per frame, once after blending and once at the end. Both calls must see the same
  // two flags: if one changed in between, the second call would not undo the first and the next
  // frame would step the wrong state.
  const Simulation_Context& s = ctx.sim_ctx;
  const Frame_Passes& passes = frame_passes;
  // The first interval wins when both flags are set; only one pair may be swapped, or the undo in
  // the same order would not restore the names.
  if (s.should_display_first_interval) {
    passes.swap(ctx, T::Advection, T::Advection_Sync);
    passes.swap(ctx, T::Velocity, T::Velocity_Sync);
  } else if (s.should_display_static_blend) {
    passes.swap(ctx, T::Advection, T::Advection_Blend);
    passes.swap(ctx, T::Velocity, T::Velocity_Blend);
  }
}

// Capture and reset exclude each other, with capture winning, while blending is tested separately
// and can follow either in the same frame. The blend has to come before `display_swap`, because
// afterwards the main names may hold another state.
void looping_cache_and_blend(Context& ctx) {
  Simulation_Context& s = ctx.sim_ctx;
  const Frame_Passes& passes = frame_passes;
  Zone zone("Sim: Looping Cache and Blend");
  if (s.should_capture_loop) {
    log_state("Capturing sync state", s);
    // Slot 1 of the sync textures keeps the captured loop start and slot 0 is the running copy
    // that looping steps advance. Right after a capture both are equal.
    copy_slot(ctx, T::Velocity, 0, T::Velocity_Sync, 1);
    copy_slot(ctx, T::Advection, 0, T::Advection_Sync, 1);
    copy_slot(ctx, T::Velocity, 0, T::Velocity_Sync, 0);
    copy_slot(ctx, T::Advection, 0, T::Advection_Sync, 0);
  } else if (s.should_reset_loop) {
    // The loop state is kept for a soft reset, becomes the main state and
    // starts again from the captured loop start.
    log_state("Resetting sync state", s);
    // The order matters: the running loop state in slot 0 is read for the cache and for the main
    // textures first, and only then overwritten from slot 1. Restoring slot 0 earlier would lose
    // the state the loop had reached.
    copy_slot(ctx, T::Velocity_Sync, 0, T::Velocity_Cache, 0);
    copy_slot(ctx, T::Advection_Sync, 0, T::Advection_Cache, 0);
    copy_slot(ctx, T::Velocity_Sync, 0, T::Velocity, 0);
    copy_slot(ctx, T::Advection_Sync, 0, T::Advection, 0);
    copy_slot(ctx, T::Velocity_Sync, 1, T::Velocity_Sync, 0);
    copy_slot(ctx, T::Advection_Sync, 1, T::Advection_Sync, 0);
  }
  if (s.should_blend_loop) {
    // Static blending writes to separate `_Blend` textures, which `display_swap` can show, and
    // leaves the simulation alone. Dynamic blending writes back into the main textures, so the
    // next step continues from the blended result.
    const float w = loop_blend_weight(s.blending_curve, s.looped_progress_fraction);
    if (s.blending_mode == Blending_Mode::Static_Blend) {
      passes.blend(ctx, T::Velocity, T::Velocity_Sync, T::Velocity_Blend, w);
      passes.blend(ctx, T::Advection, T::Advection_Sync, T::Advection_Blend, w);
    } else if (s.blending_mode == Blending_Mode::Dynamic_Blend) {
      passes.blend(ctx, T::Velocity, T::Velocity_Sync, T::Velocity, w);
      passes.blend(ctx, T::Advection, T::Advection_Sync, T::Advection, w);
    }
  }
  display_swap(ctx);
}

// Goes back to the state cached at the last loop reset, not to an empty volume, and restarts the
// running loop copy from the captured start in slot 1. The cache itself is only read, so a soft
// reset can be repeated.
void soft_reset(Context& ctx) {
  copy_slot(ctx, T::Velocity_Cache, 0, T::Velocity, 0);
  copy_slot(ctx, T::Advection_Cache, 0, T::Advection, 0);
  copy_slot(ctx, T::Velocity_Sync, 1, T::Velocity_Sync, 0);
  copy_slot(ctx, T::Advection_Sync, 1, T::Advection_Sync, 0);
}

// Resizes the shared targets for each drawing mode, but the occlusion and image textures only for
// the viewport. The early return leaves the preview to size its occlusion textures itself, in
// `render_preview`.
void render_texture_upkeep(Context& ctx, Draw_Mode mode) {
  resize_render_final_texture(ctx);
  resize_bloom_textures(ctx);
  resize_render_opaque_texture(ctx);
  if (mode != Draw_Mode::Raytracer) return;
  const std::array<int64_t, 2>& r = ctx.sim_ctx.render_size;
  resize_SOIT_textures(ctx, r[0], r[1]);
  resize_image_textures(ctx);
}

// Scales to unit length: {3, 0, 4} has length 5 and gives {0.6, 0, 0.8}.
std::array<float, 3> normalised(std::array<float, 3> v) {
  const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Written as a negated comparison so that a NaN length is caught as well as zero; the vector is
  // then returned as it came instead of being divided.
  if (!(n > 0)) return v;
  return {v[0] / n, v[1] / n, v[2] / n};
}

}  // namespace


// The preview's six-point captures: the directional capture into the
// light-direction chain (seven slots), its first or second set of lights.
void preview_six_point_lighting(Context& ctx, Texture_Swap_Chain& target, std::array<int32_t, 2> size,
                                bool normal_map, bool second_set, std::array<float, 2> image_size,
                                std::array<float, 2> camera_pixel_offset) {
  render_six_point_lighting(ctx, target, size, normal_map, second_set ? 1 : 0, context().temp_allocator(), image_size,
                            camera_pixel_offset);
}

// The entries are matched to the fields of `Frame_Passes` by position, so the order here must
// follow its declaration. Two neighbours with the same signature, such as the two model passes,
// could be exchanged without a compile error.
const Frame_Passes default_frame_passes{
    "frame",
    do_update_animations,
    do_transform_models,
    do_voxelize_models,
    init_GPU_particles_pool,
    init_vorticles,
    do_step,
    do_swap,
    do_blend,
    do_mask,
    do_GPU_particles_lighting,
    do_lighting_and_scattering,
    do_preraymarch_volume,
    do_preraymarch_sdf,
    do_raymarch_skybox,
    do_raymarch_ground,
    do_render_vorticles,
    do_render_geometry,
    do_raymarch_sdf,
    do_raymarch_volume,
    translucent_particles,
    do_GPU_particles_merge,
    do_bloom,
    do_raymarch_postprocess,
    do_raymarch_sdf_postprocess,
    do_raymarch_postprocess_extra,
    do_raymarch_postprocess_secondary,
    backplate_render,
    preview_render_image,
    preview_six_point_lighting,
};

// The table the frame really calls through. It is a mutable copy, so single passes can be replaced
// and restored from the defaults. Keep it below `default_frame_passes`, since it is initialised
// from it.
Frame_Passes frame_passes = default_frame_passes;

// ------------------------------------------------------- render stages

namespace {

// Bit 0 is the lighting, bit 1 the image and bit 2 the post-processing, the order in which
// `decide_render_stages` walks them. A field marked with a mask should only restart the stages
// whose bits are set.
constexpr Render_Stages IMAGE_AND_POST{0b110};
constexpr Render_Stages POST_ONLY{0b100};
constexpr Render_Stages NO_STAGE{0b000};

// Each row is a field some stage does not read (checked against the passes
// of that stage: the lighting reads the camera's position and direction,
// for the light scattered towards the viewer, but not its projection).
constexpr Stage_Input_Row STAGE_INPUT_ROWS[] = {
    {"Simulation_Context", "render_size", IMAGE_AND_POST},
    {"Simulation_Context", "output_size", IMAGE_AND_POST},
    {"Simulation_Context", "cam_aspect", IMAGE_AND_POST},
    {"Simulation_Context", "viewport_aspect", IMAGE_AND_POST},
    {"Simulation_Context", "model_mat", IMAGE_AND_POST},
    {"Simulation_Context", "pvm_mat", IMAGE_AND_POST},
    {"Simulation_Context", "cam_fov", IMAGE_AND_POST},
    {"Simulation_Context", "cam_r", IMAGE_AND_POST},
    {"Simulation_Context", "cam_u", IMAGE_AND_POST},
    // The lighting reads the flame colours of these, through its own
    // uniforms, never the camera's.
    {"Simulation_Context", "uniforms_raymarch.cam_f", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.cam_r", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.cam_u", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.cam_pos", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.use_orthographic", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.orthographic_width", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.checkerboard_rendering", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.render_layer", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.show_bbox", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.raymarch_accelerator", IMAGE_AND_POST},
    {"Simulation_Context", "uniforms_raymarch.raymarch_accelerator_mip", IMAGE_AND_POST},
    {"Simulation_Context", "vp_checkerboard_rendering", IMAGE_AND_POST},
    {"Simulation_Context", "vp_disable_checkerboard_part", IMAGE_AND_POST},
    {"Simulation_Context", "raymarch_accelerator", IMAGE_AND_POST},
    {"Simulation_Context", "raymarch_accelerator_mip", IMAGE_AND_POST},
    {"Simulation_Context", "raymarch_accelerator_fullres", IMAGE_AND_POST},
    {"Simulation_Context", "backplate", IMAGE_AND_POST},
    {"Simulation_Context", "debug_data", IMAGE_AND_POST},
    {"Simulation_Context", "bloom_intensity", POST_ONLY},
    {"Simulation_Context", "uniforms_postprocess", POST_ONLY},
    {"Simulation_Context", "uniforms_postprocess_secondary", POST_ONLY},
    {"Simulation_Context", "viewport_SDF_aa", POST_ONLY},
    // The vector grid is drawn over the image by the overlay.
    {"Simulation_Context", "vector_grid_do", NO_STAGE},
    {"Simulation_Context", "vector_grid_hash", NO_STAGE},
    {"Simulation_Context", "vector_grid_density", NO_STAGE},
    {"Simulation_Context", "vector_grid_mode", NO_STAGE},
    {"Simulation_Context", "vector_grid_offset", NO_STAGE},
    {"Simulation_Context", "vector_grid_axis", NO_STAGE},
    {"Simulation_Context", "vector_grid_type", NO_STAGE},
    {"Simulation_Context", "vector_grid_id", NO_STAGE},
    {"Simulation_Context", "vector_grid_size", NO_STAGE},
    {"Simulation_Context", "vector_grid_max_index", NO_STAGE},
    {"Simulation_Context", "vector_grid_render_handle", NO_STAGE},
    {"Simulation_Context", "ssbo_vector_grid", NO_STAGE},
    {"Simulation_Context", "ssbo_vector_grid_size", NO_STAGE},
    {"Shading_Context", "ground_data", IMAGE_AND_POST},
};

// Folds the eight bytes of `v` into the running hash `h`. The result depends on the order of the
// calls, so the same values mixed in another order give another key.
uint64_t mix(uint64_t h, uint64_t v) { return qts::fnv64(&v, sizeof v, h); }

}  // namespace

std::span<const Stage_Input_Row> stage_input_rows() { return STAGE_INPUT_ROWS; }

// An unlisted field counts as read by every stage, so forgetting a row costs needless rendering,
// whereas a row with too few bits would leave an old picture standing. `cam_fov` gives image and
// post; a field nobody listed gives all stages.
Render_Stages stage_readers(std::string_view record, std::string_view field) {
  for (const Stage_Input_Row& row : STAGE_INPUT_ROWS)
    if (row.record == record && row.field == field) return row.readers;
  return Render_Stages{}.set();
}

// Tells whether the table has rows for members of this field, so that it has to be looked at
// member by member. `uniforms_raymarch` matches because of `uniforms_raymarch.cam_f`;
// `uniforms_postprocess` does not match `uniforms_postprocess_secondary`, where the next character
// is an underscore instead of a dot. The size test comes first and keeps that index in range.
bool stage_rows_inside(std::string_view record, std::string_view field) {
  for (const Stage_Input_Row& row : STAGE_INPUT_ROWS)
    if (row.record == record && row.field.size() > field.size() && row.field.starts_with(field) &&
        row.field[field.size()] == '.')
      return true;
  return false;
}

// Compares each stage's hash with the one of the last call and skips a stage only once its key has
// held long enough. It changes `stage_reuse` on each call, so it must run once per viewport
// render; a second call would count as another repeat.
Render_Stages decide_render_stages(Context& ctx, uint64_t image_extra, bool always, bool post_needs_image,
                                   bool image_needs_lighting) {
  Render_Stage_Reuse& r = ctx.stage_reuse;
  // Inputs are valid for one decision only. Clearing the flag below means that a frame whose
  // caller gave no fresh inputs renders every stage instead of trusting old hashes.
  const bool usable = r.enabled && r.inputs_given && !always;
  r.inputs_given = false;
  // Each stage's key holds the keys of the stages before it: what they
  // write, it reads.
  uint64_t key = mix(mix(mix(qts::FNV64_BASIS, r.state_changes), r.other_writes), ctx.texture_reallocations);
  Render_Stages run;
  for (size_t i = 0; i < RENDER_STAGE_COUNT; ++i) {
    // Since the key is carried on from stage to stage, a changed lighting input also changes the
    // image and post keys, while a changed post input leaves the two before it alone. The
    // backplate switch and reallocated render targets enter at the image, so they do not restart
    // the lighting.
    key = mix(key, r.inputs[i]);
    if (i == size_t(Render_Stage::Image)) key = mix(mix(key, image_extra), ctx.render_target_reallocations);
    const bool same = usable && key == r.last_key[i];
    // A new key is rendered twice before it may be skipped, which covers both frame parities. With
    // usable inputs, the first frame sets `repeats` to 1, the second runs and sets it to 2, and
    // the third is settled. After an unusable frame the count starts at 0, so two more frames run.
    const bool settled = same && r.repeats[i] >= 2;
    r.repeats[i] = same ? uint8_t(std::min(r.repeats[i] + 1, 2)) : uint8_t(usable ? 1 : 0);
    r.last_key[i] = key;
    // A stage also runs whenever the one before it does, because it reads what that one writes.
    run[i] = !settled || (i > 0 && run[i - 1]);
  }
  // Stages that alternate with the frame parity: the checkerboard's image
  // holds only the half of its last render, which the post-processing of
  // the other parity would fill wrongly; the particles' lighting and
  // drawing alternate too, and a stage of one parity needs the stages
  // before it of the same.
  const size_t L = size_t(Render_Stage::Lighting), I = size_t(Render_Stage::Image), P = size_t(Render_Stage::Post);
  // Goes from back to front so that a forced image can in turn force the lighting. With particles,
  // a change of `bloom_intensity` alone first gives only post, then this line adds the image and
  // the next one the lighting.
  if (post_needs_image && run[P]) run[I] = true;
  if (image_needs_lighting && run[I]) run[L] = true;
  r.ran = run;
  return run;
}

// Maps loop progress to a blend weight; each curve takes 0 to 0 and 1 to 1. Nothing is clamped, so
// the caller must keep `x` within 0 to 1: `Smoothstep` gives 0.5 at 0.5, but -4 at 2.
float loop_blend_weight(Blending_Curve curve, float x) {
  switch (curve) {
    case Blending_Curve::Linear: return x;
    case Blending_Curve::Smoothstep: return 3.0f * std::pow(x, 2.0f) - 2.0f * std::pow(x, 3.0f);
    // The smoothstep polynomial applied to the square of `x`, which starts more slowly: 0.5 gives
    // 0.1875 - 0.03125 = 0.15625.
    case Blending_Curve::Quadratic_Smoothstep: return 3.0f * std::pow(x, 4.0f) - 2.0f * std::pow(x, 6.0f);
    case Blending_Curve::Quadratic: return std::pow(x, 2.0f);
    case Blending_Curve::Cubic: return std::pow(x, 3.0f);
    case Blending_Curve::Quintic: return std::pow(x, 5.0f);
  }
  // Reached only for a value outside the listed curves, which then behaves as linear.
  return x;
}

// Unlit is tested first, so it wins over `hybrid` and uses a program without occlusion records.
// Any mode other than `Colored_Smoke` gets the combustion program.
Program_Type viewport_volume_program(bool unlit, Simulation_Mode mode, bool hybrid) {
  const bool smoke = mode == Simulation_Mode::Colored_Smoke;
  if (unlit) return smoke ? P::Raytrace_Raymarch_Unlit_LW_Colored_Smoke : P::Raytrace_Raymarch_Unlit_LW_Combustion;
  if (hybrid) return smoke ? P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT : P::Raytrace_Raymarch_LW_Combustion_SOIT;
  return smoke ? P::Raytrace_Raymarch_LW_Colored_Smoke : P::Raytrace_Raymarch_LW_Combustion;
}

// Zeroes the volumes with a compute dispatch per texture, covering the chain's full size. It needs
// the textures at their final size, which is why `do_simulation` resizes before it resets.
void do_init(Context& ctx) {
  Zone zone("Sim: Init 3D Textures");
  for (size_t i = 0; i < TEXTURE_NAME_COUNT; ++i) {
    const T name = T(uint16_t(i));
    if (name == T::Vector_Field || name == T::Particle_System) continue;
    const Texture_Swap_Chain& chain = ctx.texture(name);
    // Leaves out flat textures, whose depth is 0, and chains that were never allocated.
    if (chain.d() == 0 || chain.current_handle == 0) continue;
    set_uniform_vec4(ctx, P::Init, "init_value", {0, 0, 0, 0});
    const Texture_Binding image[] = {{name, 0}};
    bind_textures(ctx, {}, image);
    dispatch(ctx, P::Init, chain.size, true);
  }
}

void do_simulation(Context& ctx, Draw_Mode mode, double time) {
  Simulation_Context& s = ctx.sim_ctx;
  const Frame_Passes& passes = frame_passes;

  // 1., 2.
  Timed_Zone step_zone("Simulator: Step");
  // Drawing implies `simulate`, so animations, transforms and the mask are refreshed for each
  // drawn frame even when no step is due. It is false only for `No_Render` with none of the listed
  // flags set.
  const bool render = mode != Draw_Mode::No_Render;
  const bool simulate = s.should_step || s.is_frozen || s.should_soft_reset || s.should_hard_reset || render;

  // 3. Cheap when nothing changed.
  resize_volume_textures(ctx, s.num_voxels);

  // 4. A hard reset wins over a soft one.
  if (s.should_hard_reset) {
    log_state("Hard reset state", s);
    // Volumes, particle pool and vorticles are all emptied before this frame's step, so a step in
    // the same frame starts from nothing.
    do_init(ctx);
    passes.init_GPU_particles_pool(ctx);
    passes.init_vorticles(ctx);
    s.diffusion_state = {};
  } else if (s.should_soft_reset) {
    log_state("Soft reset state", s);
    soft_reset(ctx);
  }

  // 5.
  s.sdf_stack_depth = std::max({s.uniforms_distance_ops_max_depth, s.uniforms_distance_ops_colliders_max_depth,
                                s.uniforms_distance_ops_masks_max_depth, s.uniforms_distance_ops_particles_max_depth});

  // 6. - 11.
  if (simulate) {
    passes.update_animations(ctx, time);
    passes.transform_models(ctx);
  }
  // Voxelizing waits for a step or a hard reset, unlike the transforms above, which also run for a
  // paused view.
  if (s.should_step || s.should_hard_reset) passes.voxelize_models(ctx);
  // Must be finished before the main step: it borrows the main texture names and gives them back
  // on return.
  if (s.should_step_loop) looping_step(ctx);
  if (s.should_step) passes.step(ctx);
  // Called even when nothing is captured, reset or blended, because it also does the first
  // `display_swap`, which the end of the frame undoes.
  looping_cache_and_blend(ctx);
  // Comes after the display swap, when the state to be shown already sits under the main names.
  if (simulate) passes.mask(ctx, s.vol_connect, float(s.simulation_time), 0.0f);

  // 12.
  step_zone.close();
  if (simulate || s.should_step_loop || s.should_capture_loop || s.should_reset_loop || s.should_blend_loop)
    ++ctx.change_count;
  // Unlike the counter above, this one leaves out `simulate`, which is true for each drawn frame.
  // It enters every stage key, so counting plain redraws here would keep the stages from ever
  // settling.
  if (s.should_step || s.should_step_loop || s.should_hard_reset || s.should_soft_reset || s.should_capture_loop ||
      s.should_reset_loop || s.should_blend_loop)
    ++ctx.stage_reuse.state_changes;

  // 13.
  if (render) {
    render_texture_upkeep(ctx, mode);
    Timed_Zone render_zone("Simulator: Render");
    switch (mode) {
      case Draw_Mode::Raytracer: render_viewport(ctx); break;
      // `Render_Interrupted` is caught inside this call. If it escaped, the swap back at the end
      // of the frame would be skipped and the displayed state would be simulated as the main one.
      case Draw_Mode::Preview: render_preview_unless_interrupted(ctx); break;
      case Draw_Mode::Debug:
        // This lighting run happens outside the stage decision, so it is counted as a foreign
        // write and the next viewport render starts all stages afresh.
        ++ctx.stage_reuse.other_writes;
        passes.lighting_and_scattering(ctx, false, false, false, false, false, false, false);
        break;
      case Draw_Mode::No_Render: break;
    }
    ++ctx.render_count;
  }

  // The stages' inputs were this frame's.
  ctx.stage_reuse.inputs_given = false;

  // 14. Whatever ran between two frames (the UI, the overlay, other
  // renderers) may have changed any binding.
  clear_binding_caches(ctx);

  // 15.
  Zone zone("Sim: Looping Swap Back");
  // Undoes the swap made in `looping_cache_and_blend`, whatever the draw mode, so that the next
  // frame steps the real state.
  display_swap(ctx);
}

// --------------------------------------------------------------- render

void render_viewport(Context& ctx) {
  // Builds the viewport picture in `Render` and finishes it in `Render_Final`, running only the
  // stages that are due. A camera with non-finite values leaves before the stage decision, so the
  // last picture and the stored keys stay as they are.
  Simulation_Context& s = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  Uniforms_Raymarch& u = s.uniforms_raymarch;
  const Frame_Passes& passes = frame_passes;

  // 1., 2.
  if (camera_is_not_finite(s)) return;
  Zone zone("Render: Viewport");

  // 3.
  const bool has_particles = s.particles_data.has_particles;
  // All three conditions are needed: in hybrid mode with no compacted particles the ordinary path
  // below is taken.
  const bool hybrid = has_particles &&
                      s.particles_data.main_rendering_mode == Main_Rendering_Mode::Hybrid_Experimental &&
                      gp.compact_particle_count != 0;
  s.soit_should_eat_vram = hybrid;
  // The files are only counted when the backplate is active, and an empty sequence counts as no
  // backplate.
  const bool backplate = s.backplate.active && count_sequence_frames(ctx.qio_ctx, s.backplate.filename) >= 1;
  // The particles' occlusion records follow the camera over several frames
  // of their own: that mode renders every stage.
  const bool checkerboard_image = s.vp_checkerboard_rendering && !backplate;
  // Switching the backplate on or off changes the image key through the 1 or 0 passed here.
  // `hybrid` is passed as `always`, so in that mode all three stages are due.
  const Render_Stages stages =
      decide_render_stages(ctx, backplate ? 1 : 0, hybrid, checkerboard_image || has_particles, has_particles);
  const bool lighting = stages[size_t(Render_Stage::Lighting)];
  const bool image = stages[size_t(Render_Stage::Image)];
  const bool post = stages[size_t(Render_Stage::Post)];
  if (lighting) {
    if (has_particles) passes.gpu_particles_lighting(ctx, Capture_Type::Render_Viewport);
    passes.lighting_and_scattering(ctx, false, false, false, false, false, false, false);
  }

  // 4.
  const P volume = viewport_volume_program(s.unlit_mode, s.simulation_mode, hybrid);
  // `u` refers to the uniforms inside the simulation context, which `do_preraymarch_volume`
  // uploads, so these fields must be set before that pass.
  u.render_layer = Render_Layer::Render_Combined;
  u.show_bbox = false;
  const bool checkerboard = s.vp_checkerboard_rendering && !backplate;
  u.checkerboard_rendering = checkerboard;

  // 5., 6.
  if (image && s.raymarch_accelerator) passes.preraymarch_volume(ctx);
  if (image) passes.preraymarch_sdf(ctx);

  // 7. Background: with particles composited through the occlusion records
  // the sky and ground go under the particle layer later.
  const bool masking_view = s.debug_data.show_masking;
  // Remember what the hybrid path postpones; both stay false in the other paths, where sky and
  // ground are drawn at once.
  bool sky_pending = false, ground_pending = false;
  if (!image) {
    // The image of the renders before stands.
  } else if (backplate) {
    // The background is left empty because the backplate is only added to `Render_Final` at the
    // very end. Sky and ground are not drawn in this case.
    clear_current(ctx, T::Render);
  } else {
    if (!ctx.shading_ctx.has_skybox || masking_view) {
      clear_current(ctx, T::Render);
    } else if (hybrid) {
      clear_current(ctx, T::Render);
      sky_pending = true;
    } else {
      passes.raymarch_skybox(ctx, T::Render, 0, checkerboard);
    }
    if (ctx.shading_ctx.has_ground && !masking_view) {
      if (hybrid)
        ground_pending = true;
      else
        passes.raymarch_ground(ctx, T::Render, 0, 0, checkerboard, 0);
    }
  }

  // 8., 9.
  bool target_cleared = false;
  // The flag starts false and is passed on through the opaque passes. The vorticle pass clears the
  // target and sets it, so that later passes can tell that there is already something to keep.
  if (image && s.debug_data.show_vorticles) passes.render_vorticles(ctx, target_cleared);
  if (image) passes.render_geometry(ctx, false, false, true, false, false, false, target_cleared);

  // 10. No shape program holds a deeper tree: the last image stays.
  const int variant = shape_variant(s);
  // Leaves before compositing and post-processing, so `Render_Final` is not written.
  if (variant < 0) return;

  // 11.
  if (image)
    passes.raymarch_sdf(ctx, sdf_raymarch_program(0, variant), T::Render, 0, 1, checkerboard, 1.0f, 1.0f,
                        target_cleared, false);

  // 12.
  const std::array<float, 2> image_size = {float(ctx.texture(T::Render).w()), float(ctx.texture(T::Render).h())};
  bool changed = false;
  // An exact byte comparison: the smallest camera movement counts as a change. The values are
  // stored below even outside hybrid mode, so switching it on compares with the frame before and
  // not with some much older view.
  if (hybrid)
    changed = std::memcmp(s.pvm_mat.m.data(), gp.prev_pvm_mat.data(), sizeof gp.prev_pvm_mat) != 0 ||
              s.simulation_time != gp.prev_simulation_time;
  std::memcpy(gp.prev_pvm_mat.data(), s.pvm_mat.m.data(), sizeof gp.prev_pvm_mat);
  gp.prev_simulation_time = s.simulation_time;

  // 13. The particles' occlusion by the volume follows the camera and time
  // for ten frames after they change, then rests in the low quality.
  if (hybrid) {
    // A change sets the count to 10 and runs; the following frames count 9, 8 and so on down to 1
    // and run too, which makes ten runs. The next frame finds 1 - 1 = 0, sets 0 and rests.
    bool run = false;
    if (changed) {
      gp.soit_cooldown = 10;
      run = true;
    } else if (gp.soit_cooldown - 1 > 0) {
      --gp.soit_cooldown;
      run = true;
    } else {
      gp.soit_cooldown = 0;
    }
    const bool low = s.viewport_SOIT_quality == SOIT_Quality::Low;
    const bool lowres = run && low;
    // In low quality the pass runs only within that window and at reduced resolution; otherwise it
    // runs each frame at full resolution.
    if (run || !low)
      passes.raymarch_volume(ctx, volume, T::Render, 1, 0, false, image_size, PIXEL_OFFSET, 1.0f, 0.0f, {0, 0, 0, 0},
                             1.0f, 1.0f, masking_view, 1.0f, 0.0f, false, false, lowres, hybrid);
    // Redrawn each hybrid frame into a layer of its own, so that it can be merged with volume and
    // background afterwards.
    passes.render_translucent_particles(ctx, s.capture_data.capture_type, T::Render, 1, T::Render_Particles, 0,
                                        image_size, PIXEL_OFFSET,
                                        {false, true, true, lowres, false, true, true, true});
  }

  // 14.
  if (image)
    passes.raymarch_volume(ctx, volume, T::Render, 1, 0, checkerboard, image_size, PIXEL_OFFSET, 1.0f, 0.0f,
                           {0, 0, 0, 0}, 1.0f, 1.0f, masking_view, 1.0f, 0.0f, false, true, false, hybrid);

  // 15.
  const std::array<float, 2> render_size = size2f(s.render_size);
  // No test of `post` is needed in this branch, as hybrid frames run every stage. The background
  // postponed earlier is drawn here and merged under the particles before bloom and
  // post-processing.
  if (hybrid) {
    passes.gpu_particles_merge(ctx, true, T::Render, 0, T::Render_Particles, 1);
    // The first merge has to come before this clear, which empties the layer so that sky and
    // ground can be drawn into it.
    clear_current(ctx, T::Render_Particles);
    if (sky_pending) passes.raymarch_skybox(ctx, T::Render_Particles, 0, checkerboard);
    if (ground_pending) passes.raymarch_ground(ctx, T::Render_Particles, 0, 0, checkerboard, 0);
    passes.gpu_particles_merge(ctx, false, T::Render_Particles, 1, T::Render_Particles, 1);
    passes.bloom(ctx, T::Render_Particles, 1);
    passes.raymarch_postprocess(ctx, T::Render_Particles, 1, T::Render_Final, true, render_size, PIXEL_OFFSET);
  } else {
    // Without occlusion records the particles go straight over the finished volume in `Render`, so
    // they belong to the image stage and are skipped with it.
    if (image && has_particles)
      passes.render_translucent_particles(ctx, s.capture_data.capture_type, T::Render, 1, T::Render, 0, image_size,
                                          PIXEL_OFFSET, {false, true, false, false, false, true, true, true});
    // Nothing changed for the final picture either, so the one in `Render_Final` stays.
    if (!post) return;
    passes.bloom(ctx, T::Render, 0);
    passes.raymarch_postprocess(ctx, T::Render, 0, T::Render_Final, false, render_size, PIXEL_OFFSET);
  }

  // 16., 17.
  passes.raymarch_sdf_postprocess(ctx, T::Render_Final, 0, 1, false, false);
  passes.raymarch_postprocess_extra(ctx, T::Render_Final, T::Render_Extra);
  // The background handling is switched off when a backplate follows, which is added last and onto
  // the finished picture.
  passes.raymarch_postprocess_secondary(ctx, T::Render_Final, !backplate);
  if (backplate) passes.backplate_render(ctx, T::Render_Final);
}

void render_preview_unless_interrupted(Context& ctx) {
  try {
    render_preview(ctx);
    // Counts down only after a complete preview. An interruption sets the count to 2, so it takes
    // two finished renders to bring it back to 0.
    if (ctx.preview_renders_due > 0) --ctx.preview_renders_due;
  } catch (const Render_Interrupted&) {
    // Nothing reached `Render_Final`: the viewport keeps the last finished
    // picture until the preview is rendered again whole.
    ctx.preview_renders_due = 2;
    ++ctx.preview_interruptions;
    // What the pass in progress left set goes with it.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    // The exception left the pass before its own clean-up, so raster state, blending, depth test
    // and framebuffer are put back here for whatever draws next.
    set_raster_defaults();
    gl::api.Disable(GL_BLEND);
    gl::api.Disable(GL_DEPTH_TEST);
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

// Blanks the shown picture. Raising `other_writes` changes every stage key; without it a settled
// viewport would skip its stages and the blank picture would stay.
void clear_final_picture(Context& ctx) {
  clear_current(ctx, T::Render_Final);
  ++ctx.stage_reuse.other_writes;
  ++ctx.render_count;
}

// Renders the flipbook capture at viewport size and copies it into `Render_Final`. The foreign
// write is counted before any work, so an interrupted preview also makes the viewport stages run
// again.
void render_preview(Context& ctx) {
  ++ctx.stage_reuse.other_writes;
  Simulation_Context& s = ctx.sim_ctx;
  const Frame_Passes& passes = frame_passes;
  // A viewport collapsed to 0 pixels is treated as 1 x 1, which keeps the texture sizes valid.
  const int64_t w = std::max<int64_t>(s.render_size[0], 1), h = std::max<int64_t>(s.render_size[1], 1);

  // 1.
  resize_SOIT_textures(ctx, w, h);
  // Only the first flipbook's size is checked, yet both are resized, so the two must always be
  // changed together.
  const Texture_Swap_Chain& flipbook = ctx.texture(T::Render_Flipbook);
  if (int64_t(flipbook.w()) != w || int64_t(flipbook.h()) != h) {
    texture_change_size(ctx, T::Render_Flipbook, uint32_t(w), uint32_t(h), 0);
    texture_change_size(ctx, T::Render_Flipbook_Lightdir, uint32_t(w), uint32_t(h), 0);
  }

  // 2.
  const std::array<int32_t, 2> size = {int32_t(w), int32_t(h)};
  const std::array<float, 2> image_size = {float(w), float(h)};
  const Capture_Type type = s.capture_data.capture_type;
  T source = T::Render_Flipbook;
  // The three six-point types go through the light-direction chain. `Sixpoint_TLR` asks for the
  // first set of lights, `Sixpoint_BBF` for the second, and the normal map type sets its own flag;
  // everything else is a plain image.
  if (type == Capture_Type::Sixpoint_TLR || type == Capture_Type::Sixpoint_BBF ||
      type == Capture_Type::Sixpoint_Normal_Map) {
    source = T::Render_Flipbook_Lightdir;
    passes.six_point_lighting(ctx, ctx.texture(source), size, type == Capture_Type::Sixpoint_Normal_Map,
                              type == Capture_Type::Sixpoint_BBF, image_size, PIXEL_OFFSET);
  } else {
    passes.render_image(ctx, ctx.texture(source), type, image_size, PIXEL_OFFSET, size);
  }

  // 3. The preview into the viewport image.
  const Texture_Binding sampled[] = {{source, 0}};
  // `Render_Final` is touched only by this last copy, so an interruption in the passes above
  // leaves the previous picture whole.
  const Texture_Binding image[] = {{T::Render_Final, 0}};
  bind_textures(ctx, sampled, image);
  dispatch(ctx, P::Copy, {uint32_t(w), uint32_t(h), 0}, true);
}

// Fills `Render_Accelerator` ahead of the volume raymarch, with one invocation per texel of that
// texture.
void do_preraymarch_volume(Context& ctx) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Render: Viewport Pre Raymarch");
  const P p = P::Raytrace_Pre_Raymarch;
  upload_raymarch_uniforms(ctx, p, &s.uniforms_raymarch);
  // Chooses both the sampled mip texture and the volume whose size is passed on; the two must come
  // from the same resolution or the shader would step through the wrong grid.
  const bool upscaled = s.upscaling != Upscaler_Setting::None;
  const Texture_Binding sampled[] = {{upscaled ? T::Mip_Adv_Upscale : T::Mip0_Adv, 0}};
  const Texture_Binding image[] = {{T::Render_Accelerator, 0}};
  bind_textures(ctx, sampled, image);
  const Texture_Swap_Chain& accelerator = ctx.texture(T::Render_Accelerator);
  const Texture_Swap_Chain& volume = ctx.texture(upscaled ? T::Advection_Upscaled : T::Advection);
  set_uniform_f32(ctx, p, "time_in_seconds", float(s.simulation_time));
  set_uniform_bool(ctx, p, "render_volume",
                   s.particles_data.main_rendering_mode != Main_Rendering_Mode::Particles_Experimental);
  set_uniform_i32(ctx, p, "upscale", upscale_factor(s.upscaling));
  // The size of the accelerator texture and not of the viewport, as that is the grid being
  // dispatched.
  set_uniform_vec2(ctx, p, "image_size", {float(accelerator.w()), float(accelerator.h())});
  set_uniform_vec3(ctx, p, "volume_size", {float(volume.w()), float(volume.h()), float(volume.d())});
  set_uniform_vec2(ctx, p, "camera_pixel_offset", PIXEL_OFFSET);
  dispatch(ctx, p, {accelerator.w(), accelerator.h(), 1}, true);
}

void do_render_vorticles(Context& ctx, bool& target_cleared) {
  Zone zone("Render: Show Vorticles");
  const Texture_Swap_Chain& opaque = ctx.texture(T::Render_Opaque);
  // Waits for earlier GPU work, and the barrier makes shader image writes visible to the texture
  // reads of this draw.
  gl::api.Finish();
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
  // The scissor test also limits `Clear`, so a rectangle left by an earlier pass would leave part
  // of the target uncleared.
  gl::api.Disable(GL_SCISSOR_TEST);
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, ctx.framebuffer);
  gl::api.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GLuint(opaque.current_handle), 0);
  gl::api.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ctx.depthbuffer);
  gl::api.Viewport(0, 0, GLsizei(opaque.w()), GLsizei(opaque.h()));
  // Colour and depth are cleared only by the first pass to draw into the target; clearing again
  // would erase what is already there.
  if (!target_cleared) {
    gl::api.ClearColor(0, 0, 0, 0);
    gl::api.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    target_cleared = true;
  }
  do_GPU_vorticles_render(ctx);
  gl::api.Finish();
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws into whatever framebuffer is bound, so the caller must attach colour and depth first, as
// `do_render_vorticles` does.
void do_GPU_vorticles_render(Context& ctx) {
  const Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Partiles: Vorticles Render");
  gl::api.Enable(GL_BLEND);
  gl::api.BlendEquation(GL_FUNC_ADD);
  gl::api.Enable(GL_DEPTH_TEST);
  // With factors one and zero the new colour replaces the old one, so overlaps are settled by the
  // depth test and not by mixing.
  gl::api.BlendFunc(GL_ONE, GL_ZERO);
  const P p = P::Vorticles_Render;
  // Converts the camera from voxels around the grid's centre to world units. With a voxel size of
  // 0.1, 100 voxels, a camera at 20 and a zero position of 5, the result is 2 + 5 - 5 = 2.
  std::array<float, 3> cam_pos{};
  for (size_t a = 0; a < 3; ++a)
    cam_pos[a] = s.cam_pos[a] * s.voxel_size + float(s.num_voxels[a]) * s.voxel_size / 2.0f -
                 s.zero_position_in_units[a];
  set_uniform_mat4(ctx, p, "M", s.model_mat.m);
  set_uniform_mat4(ctx, p, "PVM", s.pvm_mat.m);
  set_uniform_vec3(ctx, p, "cam_f", normalised(s.cam_f));
  set_uniform_vec3(ctx, p, "cam_u", normalised(s.cam_u));
  set_uniform_vec3(ctx, p, "cam_r", normalised(s.cam_r));
  set_uniform_vec3(ctx, p, "cam_pos", cam_pos);
  set_uniform_f32(ctx, p, "display_scale", 1.0f);
  set_uniform_i32(ctx, p, "particles_count", s.vorticles_count);
  // The inverse of `voxel_size`, which therefore must not be zero.
  set_uniform_f32(ctx, p, "to_voxel_scale", 1.0f / s.voxel_size);
  set_uniform_f32(ctx, p, "voxel_size", s.voxel_size);
  set_uniform_vec3(ctx, p, "center_pos", s.zero_position_in_units);
  // The binding index 12 has to match the one declared in the shader.
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, s.ssbo_vorticles);
  // The quads come from the vertex index alone, but a core context draws
  // nothing without a vertex array object bound.
  if (ctx.vao == 0) gl::api.GenVertexArrays(1, &ctx.vao);
  gl::api.BindVertexArray(ctx.vao);
  // Each instance is 18 vertices, or six triangles. Instances cover the whole pool and not only
  // `vorticles_count`, which the shader gets separately as `particles_count`.
  gl::api.DrawArraysInstanced(GL_TRIANGLES, 0, 18, GLsizei(s.vorticles_pool_size));
}

}  // namespace flamelux_simulator
