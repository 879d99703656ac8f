/*
 * Renders one image of a capture type into a texture chain. A table row gives the type its layer,
 * lighting and shape settings; render_image writes them to the shared uniform blocks and then
 * calls the passes through a replaceable function table, in a fixed order: light, sky and ground,
 * models, shapes, volume, particles, composition. The slots carry the data: the background is
 * built in slot 1, the shape march writes it with the shapes to slot 0, the volume goes from 0 to
 * 1, and composition brings the finished image back to slot 0. Scope guards put borrowed state
 * back on every return.
 */
#include "flamelux2/simulator/render_image.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/dispatch_pieces.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/raymarch.h"
#include "flamelux2/simulator/render_backplate.h"
#include "flamelux2/simulator/render_geometry.h"
#include "flamelux2/simulator/render_stylise.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "gl/gl.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

using Zone = quorvane_profiler::Scoped_OpenGL_Block;
using T = Texture_Name;
using P = Program_Type;
using C = Capture_Type;
using L = Render_Layer;
using S = Shape_Rendering_Mode;

// ------------------------------------------------------- capture table

struct Row {
  // The rows below fill these fields by position, so a field moved or inserted here has to be
  // moved or inserted in every row too. capture_config finds a row by this value and takes the
  // first match.
  C type;
  L layer;
  // A fixed mode overrides the capture setting for the shape march only. Step 10 of render_image
  // and its visibility test still read the setting itself.
  int shape;  // -1: the setting
  bool shown, particles, lw;
  // Handed to the shape march as its emissive and scattering factors; they have no effect on the
  // volume pass.
  float e, s;
  // Passed in this order as the first five flags of the lighting pass, so Direct_Light's {1, 0, 1,
  // 1, 1} turns off only the second.
  std::array<bool, 5> lighting;
  bool smoke_only;
};

// Has to be tested before the value is cast to the enum: as a uint8_t, -1 would turn into 255.
constexpr int SET = -1;
constexpr int LIT = int(S::Regular_lit), UNLIT = int(S::Regular_unlit), BLACK = int(S::Regular_black);

// clang-format off
constexpr Row ROWS[] = {
  {C::Render_Viewport,            L::Render_Combined,             LIT,   true,  true,  true,  1, 1, {0, 0, 0, 0, 0}, false},
  {C::Render_All,                 L::Render_Combined,             LIT,   false, true,  true,  1, 1, {0, 0, 0, 0, 0}, false},
  {C::Smoke,                      L::Render_Combined,             SET,   false, true,  false, 0, 0, {0, 0, 0, 0, 1}, true},
  {C::Emissive_Scattering,        L::Render_Emissive_Scattering,  SET,   false, true,  false, 1, 1, {1, 1, 0, 0, 0}, false},
  {C::Emissive,                   L::Render_Emissive,             SET,   false, true,  false, 1, 0, {1, 1, 1, 1, 1}, false},
  {C::Scattering,                 L::Render_Scattering,           SET,   false, true,  false, 0, 1, {1, 1, 0, 0, 0}, false},
  {C::Direct_Light,               L::Render_Key,                  SET,   false, true,  false, 0, 0, {1, 0, 1, 1, 1}, false},
  {C::Ambient_Light,              L::Render_Ambient,              SET,   false, true,  false, 0, 0, {0, 1, 1, 1, 1}, false},
  {C::Alpha,                      L::Render_Alpha,                SET,   false, true,  false, 0, 0, {0, 0, 0, 0, 0}, false},
  {C::Depth,                      L::Depth,                       BLACK, false, true,  false, 0, 0, {0, 0, 0, 0, 0}, false},
  {C::Motion_Vector,              L::Motion_Vector,               BLACK, false, true,  false, 0, 0, {0, 0, 0, 0, 0}, false},
  {C::Gradient_Normal_Map,        L::Derivative_Normal,           BLACK, false, true,  false, 0, 0, {0, 0, 0, 0, 0}, false},
  {C::Albedo,                     L::Albedo,                      UNLIT, false, true,  false, 0, 0, {0, 0, 0, 0, 0}, false},
  {C::Smoke_Mask,                 L::Smoke_mask,                  BLACK, false, true,  false, 0, 0, {0, 0, 0, 0, 0}, false},
  {C::Flames_Mask,                L::Flames_mask,                 BLACK, false, true,  false, 0, 0, {0, 0, 0, 0, 0}, false},
  {C::Temperature,                L::Temperature,                 BLACK, false, true,  false, 0, 0, {0, 0, 0, 0, 0}, false},
  {C::Shapes_All,                 L::Shapes_Combined,             LIT,   true,  false, true,  1, 1, {0, 0, 0, 0, 0}, false},
  {C::Shapes_Direct_Light,        L::Shapes_Key,                  LIT,   true,  false, true,  0, 0, {1, 0, 1, 1, 0}, false},
  {C::Shapes_Ambient_Light,       L::Shapes_Ambient,              LIT,   true,  false, true,  0, 0, {0, 1, 1, 1, 0}, false},
  {C::Shapes_Emissive,            L::Shapes_Emissive,             LIT,   true,  false, true,  1, 1, {1, 1, 1, 0, 0}, false},
  {C::Shapes_Scattering,          L::Shapes_Scattering,           LIT,   true,  false, true,  0, 1, {1, 1, 0, 0, 0}, false},
  {C::Shapes_Emissive_Scattering, L::Shapes_Emissive_Scattering,  LIT,   true,  false, true,  1, 1, {1, 1, 0, 0, 0}, false},
  {C::Shapes_Shadow_RGB,          L::Shapes_Shadow_RGB,           LIT,   true,  false, false, 0, 0, {0, 0, 0, 0, 0}, false},
  {C::Shapes_Alpha,               L::Shapes_Alpha,                LIT,   true,  false, false, 0, 0, {0, 0, 0, 0, 0}, false},
};
// clang-format on

bool is_one_of(C t, std::initializer_list<C> list) { return std::find(list.begin(), list.end(), t) != list.end(); }

// Depends on the data types being contiguous in Capture_Type, with Depth first and Temperature
// last. An enumerator inserted between them becomes a data capture and so skips bloom and the
// other post passes.
bool is_data_capture(C t) { return uint8_t(t) >= uint8_t(C::Depth) && uint8_t(t) <= uint8_t(C::Temperature); }

// Depends on enumerator order in the same way. Types in this range show no volumetric colour, and
// the shape masking setting applies to them alone.
bool is_shape_capture(C t) { return uint8_t(t) >= uint8_t(C::Shapes_All) && uint8_t(t) <= uint8_t(C::Shapes_Alpha); }

// ------------------------------------------------ passes in the table's form

// The particle pass in the table's form; the depth capture's range comes
// from the capture settings.
void translucent_particles(Context& ctx, Capture_Type type, Texture_Name shapes, int64_t shapes_slot,
                           Texture_Name target, int64_t target_slot, std::array<float, 2>, std::array<float, 2>,
                           const std::array<bool, 8>& f) {
  const Capture_Data& capture = ctx.sim_ctx.capture_data;
  // The two unnamed pairs, image size and camera offset, are dropped here because this pass takes
  // neither. The eight flags go on by position, so the brace lists in render_image must keep the
  // callee's order.
  do_render_translucent_particles(type, ctx, shapes, shapes_slot, target, target_slot, capture.depth_min,
                                  capture.depth_max, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
}

// What a texel of a composition program costs, in steps of the volume's
// ray: the border growth reads a square of its radius, the defringe its
// 3 × 3 neighbours, the others their texel.
uint64_t compose_texel_cost(const Context& ctx, Program_Type program) {
  const Capture_Data& capture = ctx.sim_ctx.capture_data;
  const auto square = [](float radius) {
    // Rounds three times the radius to the nearest whole texel and counts the square around it: a
    // radius of 2 gives 6.5, cut to 6, so 13 x 13 = 169. A negative radius costs 1. The upper
    // clamp keeps the square near 1.7e10, well inside 64 bits.
    const uint64_t r = uint64_t(std::clamp(3.0f * radius + 0.5f, 0.0f, 65536.0f));
    return (2 * r + 1) * (2 * r + 1);
  };
  if (program == P::Expand_Borders) return square(capture.outer_blur_radius);
  if (program == P::Expand_Borders2) return square(capture.inner_blur_radius);
  if (program == P::Defringe) return 9;
  return 1;
}

// Runs one compute program from one or two slots of a chain into a third, which may be one of
// those read. A negative second_read_slot means a single input. The program's uniforms, such as
// its size, must be set before the call, as only textures are bound here.
void compose_pass(Context& ctx, Program_Type program, Texture_Name chain, int64_t read_slot, int64_t second_read_slot,
                  int64_t write_slot, std::array<int32_t, 2> size) {
  const Texture_Binding samplers[2] = {{chain, read_slot}, {chain, second_read_slot}};
  const Texture_Binding image[1] = {{chain, write_slot}};
  // A program that reads the slot it writes reads only the texel it writes,
  // so its pieces see what the whole pass would.
  const auto bind_compose = [&] { bind_textures(ctx, std::span(samplers, second_read_slot < 0 ? 1 : 2), image); };
  // Bound once for the first piece. The same function goes to the dispatcher as well, so the
  // textures can be bound again after a yield between pieces has let other work change the
  // bindings.
  bind_compose();
  // A negative side becomes 0 before the cast; -1 would otherwise turn into 4294967295 texels.
  dispatch_image_in_pieces(ctx, program, {uint32_t(std::max(size[0], 0)), uint32_t(std::max(size[1], 0))},
                           compose_texel_cost(ctx, program), bind_compose);
}

void clear_texture(const Texture_Swap_Chain& chain, int64_t slot) {
  const Handle h = get_texture_chain_handle(chain, slot);
  // A null data pointer makes OpenGL fill the level with zeros, and only level 0 is cleared. A
  // slot without a texture is skipped.
  if (h != 0) gl::api.ClearTexImage(GLuint(h), 0, gl_format(chain.format), gl_type(chain.type), nullptr);
}

// Every mode other than Colored_Smoke gets the combustion programs. The choice must agree with the
// soit flag that render_image uses for its particle steps, so both come from the same variable.
Program_Type volume_program(Simulation_Mode mode, bool lw, bool soit) {
  if (mode == Simulation_Mode::Colored_Smoke) {
    if (soit) return lw ? P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT : P::Raytrace_Raymarch_Colored_Smoke_SOIT;
    return lw ? P::Raytrace_Raymarch_LW_Colored_Smoke : P::Raytrace_Raymarch_Colored_Smoke;
  }
  if (soit) return lw ? P::Raytrace_Raymarch_LW_Combustion_SOIT : P::Raytrace_Raymarch_Combustion_SOIT;
  return lw ? P::Raytrace_Raymarch_LW_Combustion : P::Raytrace_Raymarch_Combustion;
}

// Saves the raymarch block byte for byte and the flame contribution, and
// puts both back when the render leaves.
class Saved_Render_State {
 public:
  // The copy is taken at construction, so only changes made to the block after this point are
  // undone, including those made by the passes. The byte copy is valid only while the block stays
  // trivially copyable, which the assertion enforces.
  explicit Saved_Render_State(Simulation_Context& s) : s_(s) {
    static_assert(std::is_trivially_copyable_v<Uniforms_Raymarch>);
    std::memcpy(&block_, &s.uniforms_raymarch, sizeof block_);
    flames_ = s.flames_contribution_to_scattering;
  }
  ~Saved_Render_State() {
    std::memcpy(&s_.uniforms_raymarch, &block_, sizeof block_);
    s_.flames_contribution_to_scattering = flames_;
  }
  Saved_Render_State(const Saved_Render_State&) = delete;
  Saved_Render_State& operator=(const Saved_Render_State&) = delete;

 private:
  Simulation_Context& s_;
  Uniforms_Raymarch block_;
  float flames_ = 0;
};

}  // namespace

// Passes address textures by name, so a chain from outside the context needs one. A chain that
// already is an entry of ctx.textures, compared by address, keeps its own index. Any other is lent
// to the External entry until the destructor runs, and must outlive this object.
Target_Name::Target_Name(Context& ctx, Texture_Swap_Chain& chain) : ctx_(ctx), chain_(chain) {
  bool own = false;
  for (size_t i = 0; i < ctx.textures.size(); ++i)
    if (&ctx.textures[i] == &chain) {
      name_ = Texture_Name(uint16_t(i));
      own = true;
    }
  if (own) return;
  // The entry gets a copy: the caller's chain keeps naming its textures
  // while the passes run, so a stop answered at one of their yields, which
  // ends the process from inside the render, frees them as it frees any.
  placeholder_ = ctx.texture(T::External);
  ctx.texture(T::External) = chain;
  lent_ = true;
}

Target_Name::~Target_Name() {
  if (!lent_) return;
  // The passes' exchanges of storage positions come back with the chain.
  chain_ = ctx_.texture(T::External);
  // Puts back what External held before the loan. Nested loans therefore unwind correctly as long
  // as they end in reverse order, which scopes guarantee.
  ctx_.texture(T::External) = placeholder_;
}

Capture_Config capture_config(Capture_Type type) {
  for (const Row& r : ROWS) {
    if (r.type != type) continue;
    Capture_Config c;
    c.valid = true;
    c.layer = r.layer;
    c.shape_mode_from_setting = r.shape == SET;
    // For a setting row, Ignore is only a filler: render_image checks shape_mode_from_setting
    // first and then reads the capture settings instead.
    c.shape_mode = r.shape == SET ? S::Ignore : S(uint8_t(r.shape));
    c.shapes_shown = r.shown;
    c.particles = r.particles;
    c.lightweight = r.lw;
    c.sdf_emissive = r.e;
    c.sdf_scattering = r.s;
    c.lighting = r.lighting;
    c.smoke_only = r.smoke_only;
    return c;
  }
  return {};
}

// Filled by position, so the order has to follow the struct's members. Two entries are local
// adapters, translucent_particles and compose_pass; the others are the pass functions themselves.
const Render_Image_Passes default_render_image_passes{
    "render",
    do_GPU_particles_lighting,
    do_lighting_and_scattering,
    do_raymarch_skybox,
    do_raymarch_ground,
    do_render_geometry,
    do_preraymarch_sdf,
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
    compose_pass,
};

// Callers hold a reference to this table, not a copy, so an entry replaced during a yield is
// already used by the next pass of the same image.
Render_Image_Passes render_image_passes = default_render_image_passes;

// Renders the scene a second time under different lighting flags and combines it with the first
// result. The ground and shape passes here use only slot 1, overwriting it, while slot 0 still
// holds what the earlier passes left; the compose step reads both and writes slot 0. It must
// therefore follow the main post-process, not precede it.
void do_compose_shadow_rgb(Context& ctx, Texture_Name target, Capture_Type type, bool yield_between_passes) {
  Simulation_Context& s = ctx.sim_ctx;
  const Render_Image_Passes& passes = render_image_passes;
  const Capture_Config config = capture_config(type);
  const Capture_Data& capture = s.capture_data;
  const auto between_passes = [&] {
    if (yield_between_passes) yield(ctx);
  };
  passes.lighting_and_scattering(ctx, config.lighting[0], config.lighting[1], config.lighting[2], config.lighting[3],
                                 config.lighting[4], true, false);
  between_passes();
  // This is the shared raymarch block, and it is not put back here. When render_image is the
  // caller, its saved copy does that.
  s.uniforms_raymarch.show_shapes = config.shapes_shown || capture.shapes_rendering != S::Ignore;
  bool geometry_drawn = false;
  passes.raymarch_ground(ctx, target, 1, 1, false, capture.ground_receives_shadows ? 1 : 3);
  between_passes();
  passes.render_geometry(ctx, true, false, true, true, false, false, geometry_drawn);
  between_passes();
  passes.preraymarch_sdf(ctx);
  between_passes();
  // Always takes the deepest variant without calling shape_variant. On the way from render_image
  // the depth was already checked: this type always shows shapes, so step 11 ran and would have
  // returned for a hierarchy that no variant holds.
  passes.raymarch_sdf(ctx, P::Raytrace_Raymarch_SDF_L0_16, target, 1, 1, false, config.sdf_emissive,
                      config.sdf_scattering, true, false);
  between_passes();
  Zone zone("Render: Compose Shadow RGB");
  const std::array<int64_t, 2>& r = s.render_size;
  passes.compose(ctx, P::Compose_Shadow_RGB, target, 1, 0, 0, {int32_t(r[0]), int32_t(r[1])});
}

// Works on slot 0 throughout. Steps that need only their own texel run in place; Defringe and
// Solidify read neighbours, so they write slot 1 and exchange the two. The colour is
// gamma-decompressed in the first step and compressed again in the last, so the steps between have
// to stay inside that pair.
void straight_alpha_postproc(Context& ctx, Texture_Name target, Emissive_Alpha_Mode emissive_alpha_mode,
                             std::array<float, 3> background_color, std::array<int32_t, 2> output_size) {
  const Render_Image_Passes& passes = render_image_passes;
  Texture_Swap_Chain& chain = ctx.texture(target);
  // The exchanges below act on storage positions 0 and 1, which are slots 0
  // and 1 only while the chain is unrotated.
  assert(chain.current_index == 0);
  Zone zone("Render: Straight Alpha Postproc");
  {
    Zone step("Unmultiply Alpha");
    set_uniform_ivec2(ctx, P::Unmultiply_Alpha, "size", output_size);
    set_uniform_bool(ctx, P::Unmultiply_Alpha, "gamma_decompress", true);
    set_uniform_i32(ctx, P::Unmultiply_Alpha, "emissive_alpha_mode", int32_t(emissive_alpha_mode));
    passes.compose(ctx, P::Unmultiply_Alpha, target, 0, -1, 0, output_size);
  }
  {
    Zone step("Defringe");
    set_uniform_ivec2(ctx, P::Defringe, "size", output_size);
    for (int i = 0; i < 4; ++i) {
      passes.compose(ctx, P::Defringe, target, 0, -1, 1, output_size);
      // After the exchange the newest result is in slot 0 again, ready to be the next input. The 4
      // exchanges here and the 32 below are both even, so the textures end in the positions where
      // they started.
      swap_texture_chain_handles(chain, chain);
    }
  }
  {
    Zone step("Fill Background");
    set_uniform_ivec2(ctx, P::Render_Backcolor, "size", output_size);
    set_uniform_vec3(ctx, P::Render_Backcolor, "color", background_color);
    passes.compose(ctx, P::Render_Backcolor, target, 0, -1, 0, output_size);
  }
  {
    // Each pass spreads the colour of covered texels one texel further into
    // the empty area.
    Zone step("Solidify");
    set_uniform_ivec2(ctx, P::Solidify, "size", output_size);
    // The count is the reach in texels: a texel 10 away from covered colour is filled on the tenth
    // pass, and one farther than 32 is not reached.
    for (int i = 0; i < 32; ++i) {
      passes.compose(ctx, P::Solidify, target, 0, -1, 1, output_size);
      swap_texture_chain_handles(chain, chain);
    }
  }
  {
    Zone step("Gamma Compress");
    set_uniform_ivec2(ctx, P::Gamma_Compress, "size", output_size);
    passes.compose(ctx, P::Gamma_Compress, target, 0, -1, 0, output_size);
  }
}

// Rewrites slot 0 in place, so it has to run after composition has put the image there, and no
// later pass may refill that slot from slot 1.
void alpha_only(Context& ctx, Texture_Name target, float invert_alpha, std::array<int32_t, 2> output_size) {
  Zone zone("Render: Alpha Only");
  set_uniform_ivec2(ctx, P::Alpha_Only, "size", output_size);
  set_uniform_f32(ctx, P::Alpha_Only, "invert_alpha", invert_alpha);
  render_image_passes.compose(ctx, P::Alpha_Only, target, 0, -1, 0, output_size);
}

void render_image(Context& ctx, Texture_Swap_Chain& target_chain, Capture_Type type, Blend_Mode blend_mode, bool hdr,
                  Emissive_Alpha_Mode emissive_alpha_mode, std::array<float, 3> background_color,
                  std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                  std::array<int32_t, 2> output_size, bool yield_between_passes) {
  Simulation_Context& s = ctx.sim_ctx;
  // Between two passes nothing a nested UI frame may do changes what the
  // next one reads: the commands that would wait for the frame after.
  const auto between_passes = [&] {
    if (yield_between_passes) yield(ctx);
  };
  // Its long image passes yield between their pieces too.
  struct Pieces_Scope {
    Context& ctx;
    bool kept;
    // Declared ahead of the first return, so the caller's setting comes back even when the camera
    // or the capture type ends the render early.
    ~Pieces_Scope() { ctx.yield_between_pieces = kept; }
  } pieces{ctx, ctx.yield_between_pieces};
  ctx.yield_between_pieces = yield_between_passes;
  // It writes where the viewport keeps its stages' results.
  ++ctx.stage_reuse.other_writes;
  // 1. Nothing at all for a broken camera.
  if (camera_is_not_finite(s)) return;
  const Capture_Config config = capture_config(type);
  if (!config.valid) return;  // the six-point types have their own render

  const Render_Image_Passes& passes = render_image_passes;
  const Capture_Data& capture = s.capture_data;
  Uniforms_Raymarch& u = s.uniforms_raymarch;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;

  // 2., 3. The capture's layer and flags.
  Zone zone("Export: Render Image");
  u.show_bbox = false;
  // This and show_bbox are written before Saved_Render_State copies the block. They are therefore
  // part of the copy and stay in force after the image is done.
  u.render_layer = config.layer;
  const S shape_mode = config.shape_mode_from_setting ? capture.shapes_rendering : config.shape_mode;
  // Looks at the capture setting, not at the mode from the row, so it can be true while a row
  // forces another mode. It sets sdf_alpha to 0, except for shape captures, which put it back to 1
  // below.
  const bool holdout = type != C::Render_Viewport && type != C::Shapes_Shadow_RGB && capture.shapes_rendering == S::Holdout;
  const bool has_particles = s.particles_data.has_particles;
  // All four conditions are needed; with no compact particles the image takes the plain particle
  // path. Shape captures never qualify, as their rows have particles off. The flag also picks the
  // volume program and delays the sky and ground.
  const bool soit = has_particles && config.particles &&
                    s.particles_data.main_rendering_mode == Main_Rendering_Mode::Hybrid_Experimental &&
                    gp.compact_particle_count != 0;
  s.soit_should_eat_vram = soit;
  const P volume = volume_program(s.simulation_mode, config.lightweight, soit);
  const float invert_alpha = (type == C::Alpha || type == C::Shapes_Alpha) && capture.invert_render_alpha ? 1.0f : 0.0f;
  float sdf_alpha = holdout ? 0.0f : 1.0f, show_volumetric = 1, mask_rgb = 1, mask_a = 0;
  if (is_shape_capture(type)) {
    sdf_alpha = 1;
    show_volumetric = 0;
    mask_rgb = capture.shapes_masking != Shape_Masking_Mode::No_masking ? 1.0f : 0.0f;
    mask_a = capture.shapes_masking == Shape_Masking_Mode::Mask_RGBA ? 1.0f : 0.0f;
  }
  // Alpha is not a data type, so without hdr it gets the full composition and then alpha_only;
  // with hdr it takes its own branch in step 16.
  const bool full_composition = !hdr && !is_data_capture(type);
  const bool shapes_visible = config.shapes_shown || capture.shapes_rendering != S::Ignore;

  // 4. Overrides for this image, undone on every return from here on.
  Saved_Render_State saved(s);
  Target_Name target_name(ctx, target_chain);
  const T target = target_name.name();
  if (config.smoke_only) {
    u.element_flames_level = 0;
    u.element_fuel_level = 0;
    s.flames_contribution_to_scattering = 0;
  }
  u.checkerboard_rendering = false;
  // The image render runs no volume pre-march, so the volume raymarch has no
  // accelerator distances to use.
  u.raymarch_accelerator = false;
  u.raymarch_accelerator_mip = s.raymarch_accelerator_mip;
  u.show_shapes = false;

  // 5., 6. Light.
  if (has_particles) passes.gpu_particles_lighting(ctx, type);
  passes.lighting_and_scattering(ctx, config.lighting[0], config.lighting[1], config.lighting[2], config.lighting[3],
                                 config.lighting[4], false, type == C::Shapes_Emissive);
  between_passes();

  // 7. Background cleared.
  {
    Zone clear("Render: Clear background");
    clear_texture(ctx.texture(T::Render), 0);
    // Types that draw neither sky nor ground rely on this: slot 1 stays zero, and the shapes are
    // then marched over an empty background.
    for (int64_t slot : {0, 1, 2}) clear_texture(ctx.texture(target), slot);
  }

  // 8., 9. Sky and ground, unless a backplate takes their place.
  const bool backplate =
      s.backplate.active && !get_backplate_frame_path(ctx.qio_ctx, s.backplate).empty();
  bool sky_later = false, ground_later = false;
  // Stays 0 for the viewport. The two shape types below choose by their ground setting, and both
  // use 3 when it is off.
  int32_t ground_pass = 0;
  if (type == C::Shapes_Scattering)
    ground_pass = capture.ground_receives_scattering ? 4 : 3;
  else if (type == C::Shapes_Shadow_RGB)
    ground_pass = capture.ground_receives_shadows ? 2 : 3;
  // A backplate counts only if it has a frame for this moment; otherwise the sky and ground are
  // drawn as usual. Shapes_Shadow_RGB draws them even when there is one.
  if (is_one_of(type, {C::Render_Viewport, C::Shapes_Scattering, C::Shapes_Shadow_RGB}) &&
      !(backplate && type != C::Shapes_Shadow_RGB)) {
    const bool masking_view = s.debug_data.show_masking;
    if (!ctx.shading_ctx.has_skybox || masking_view) {
      clear_texture(ctx.texture(T::Render), 0);
    } else if (soit) {
      clear_texture(ctx.texture(T::Render), 0);
      // The SOIT path keeps slot 1 free of sky and ground for now. Step 14 marches them into
      // Render_Particles and brings them in with the second merge.
      sky_later = true;
    } else {
      passes.raymarch_skybox(ctx, target, 1, false);
    }
    if (ctx.shading_ctx.has_ground && !masking_view) {
      if (soit)
        ground_later = true;
      else
        passes.raymarch_ground(ctx, target, 1, 1, false, ground_pass);
    }
  }
  between_passes();

  // 10. Imported geometry.
  bool geometry_drawn = false;
  if (shapes_visible) {
    // Emissive, for example, forces volumetric shading whatever the setting, while Render_All does
    // so only if the shapes are not Regular_lit. The comparison with Shapes_Ambient_Light covers
    // every later enumerator, so a type added at the end is forced too.
    const bool regular_lit = capture.shapes_rendering == S::Regular_lit;
    bool force_volumetric = false;
    if (is_one_of(type, {C::Emissive_Scattering, C::Emissive, C::Scattering, C::Ambient_Light, C::Alpha}) ||
        uint8_t(type) >= uint8_t(C::Shapes_Ambient_Light))
      force_volumetric = true;
    else if (is_one_of(type, {C::Render_All, C::Direct_Light, C::Shapes_All, C::Shapes_Direct_Light}))
      force_volumetric = !regular_lit;
    const bool black_albedo =
        is_one_of(type, {C::Emissive, C::Shapes_Emissive}) ||
        ((holdout || capture.shapes_rendering == S::Regular_black) &&
         is_one_of(type, {C::Render_All, C::Emissive_Scattering, C::Emissive, C::Scattering, C::Direct_Light,
                          C::Ambient_Light}));
    const bool lit = !(capture.shapes_rendering == S::Regular_unlit && type != C::Render_Viewport);
    // The last test compares raw enum values with 20 to 24. Reordering Capture_Type silently
    // changes which types it selects.
    passes.render_geometry(ctx, force_volumetric, black_albedo, lit, type == C::Shapes_Shadow_RGB,
                           type == C::Shapes_Emissive, uint8_t(type) >= 20 && uint8_t(type) <= 24, geometry_drawn);
    between_passes();
  }

  // 11. Shapes.
  if (shapes_visible || (config.particles && has_particles)) {
    // The march also runs for particles when no shape is visible, because the particle pass reads
    // slot 0 for its shapes. With show_shapes false, that slot is still written from the
    // background.
    u.show_shapes = shapes_visible;
    passes.preraymarch_sdf(ctx);
    between_passes();
    const int variant = shape_variant(s);
    if (variant < 0) return;  // too deep a shape hierarchy: nothing more is drawn
    // Every mode but the two lit and unlit ones, so black, holdout and ignore alike, gives level
    // 2. Level 3 is not used here: Shapes_Shadow_RGB marches at level 0 and asks for shadows
    // through the last argument.
    const int level = shape_mode == S::Regular_lit ? 0 : shape_mode == S::Regular_unlit ? 1 : 2;
    passes.raymarch_sdf(ctx, sdf_raymarch_program(level, variant), target, 1, 0, false, config.sdf_emissive,
                        config.sdf_scattering, geometry_drawn, type == C::Shapes_Shadow_RGB);
    between_passes();
  }

  // 12. The SOIT pre-pass: the volume's records for the particles.
  const float composite_background = config.shapes_shown ? 1.0f : 0.0f;
  const bool soit_pass = soit && has_particles;
  if (soit_pass) {
    gp.soit_cooldown = 10;
    passes.raymarch_volume(ctx, volume, target, 0, 1, false, image_size, camera_pixel_offset, composite_background,
                           invert_alpha, {0, 0, 0, 0}, sdf_alpha, show_volumetric, s.debug_data.show_masking, mask_rgb,
                           mask_a, false, false, false, true);
    between_passes();
    // Draws into Render_Particles and not into the target, since slot 1 is still to be written by
    // the volume in step 13. The capture's occlusion and visibility settings apply only on this
    // path; the plain one passes true for them.
    passes.render_translucent_particles(ctx, type, target, 0, T::Render_Particles, 0, image_size, camera_pixel_offset,
                                        {true, config.shapes_shown, true, false, true,
                                         capture.volume_occludes_particles, capture.volume_rendered,
                                         capture.particles_rendered});
    between_passes();
  }

  // 13. The volume.
  if (capture.volume_rendered) {
    // Reads the shapes from slot 0 and writes slot 1, which is the running image from here on.
    // composite_background is 1 for the rows that show shapes and 0 for the others.
    passes.raymarch_volume(ctx, volume, target, 0, 1, false, image_size, camera_pixel_offset, composite_background,
                           invert_alpha, {0, 0, 0, 0}, sdf_alpha, show_volumetric, s.debug_data.show_masking, mask_rgb,
                           mask_a, false, true, false, soit && capture.particles_occlude_volume);
    between_passes();
  }

  // 14. The particle layer.
  if (soit_pass) {
    passes.gpu_particles_merge(ctx, true, target, 1, target, 1);
    // Has to follow the first merge, or the particles drawn in step 12 would be lost. The layer
    // then starts empty for the delayed sky and ground.
    clear_texture(ctx.texture(T::Render_Particles), 0);
    if (sky_later) passes.raymarch_skybox(ctx, T::Render_Particles, 0, false);
    if (ground_later) passes.raymarch_ground(ctx, T::Render_Particles, 0, 0, false, ground_pass);
    passes.gpu_particles_merge(ctx, false, target, 1, target, 1);
    between_passes();
  } else if (has_particles) {
    passes.render_translucent_particles(ctx, type, target, 0, target, 1, image_size, camera_pixel_offset,
                                        {true, config.shapes_shown, false, false, true, true, true, true});
    between_passes();
  }

  // 15. Motion vectors grown past the silhouettes, then smoothed; the
  // result is in slot 2.
  if (type == C::Motion_Vector) {
    for (P p : {P::Expand_Borders, P::Expand_Borders2}) {
      set_uniform_f32(ctx, p, "outerBlurRadius", capture.outer_blur_radius);
      set_uniform_f32(ctx, p, "innerBlurRadius", capture.inner_blur_radius);
    }
    // The passes go 1 to 2, 2 to 1, 1 to 2, 2 to 1, so the fourth leaves its result in slot 1,
    // where Expand_Borders2 reads it. An odd count would leave the newest result in slot 2
    // instead.
    for (int i = 0; i < 4; ++i)
      passes.compose(ctx, P::Expand_Borders, target, i % 2 == 0 ? 1 : 2, -1, i % 2 == 0 ? 2 : 1, output_size);
    passes.compose(ctx, P::Expand_Borders2, target, 1, -1, 2, output_size);
    between_passes();
  }

  // 16. Composition.
  bool post_done = false;
  const int64_t copy_slot = type == C::Motion_Vector ? 2 : 1;
  if (full_composition) {
    Uniforms_Postprocess& post = s.uniforms_postprocess;
    if (type != C::Render_Viewport) post.bloom_intensity = 0;
    const Texture_Swap_Chain& extra = ctx.texture(T::Render_Extra);
    const std::array<int64_t, 2>& r = s.render_size;
    // A side below 5 is made 4, so a 3 x 100 render gets a 4 x 100 texture.
    if (int64_t(extra.w()) != r[0] || int64_t(extra.h()) != r[1])
      texture_change_size(ctx, T::Render_Extra, uint32_t(r[0] < 5 ? 4 : r[0]), uint32_t(r[1] < 5 ? 4 : r[1]), 0);
    passes.bloom(ctx, target, 1);
    between_passes();
    post.checkerboard_rendering = false;
    passes.raymarch_postprocess(ctx, target, 1, target, false, image_size, camera_pixel_offset);
    between_passes();
    if (type == C::Shapes_Shadow_RGB) do_compose_shadow_rgb(ctx, target, type, yield_between_passes);
    passes.raymarch_sdf_postprocess(ctx, target, 0, 1, s.export_SDF_aa == SDF_Aa_Mode::FXAA,
                                    type == C::Shapes_Shadow_RGB);
    between_passes();
    passes.raymarch_postprocess_extra(ctx, target, T::Render_Extra);
    between_passes();
    passes.raymarch_postprocess_secondary(ctx, target, false);
    between_passes();
    post_done = true;
  } else if (type == C::Alpha || type == C::Shapes_Alpha) {
    passes.raymarch_sdf_postprocess(ctx, target, 1, 0, s.export_SDF_aa == SDF_Aa_Mode::FXAA, false);
    post_done = true;
  } else {
    // Steps 17 and 18 and the caller expect the image in slot 0, so this branch copies it there,
    // from slot 2 for motion vectors and from slot 1 otherwise.
    passes.compose(ctx, P::Copy, target, copy_slot, -1, 0, output_size);
  }

  // 17. Straight alpha.
  if (blend_mode == Blend_Mode::Straight_Alpha && type != C::Render_Viewport && type != C::Emissive &&
      full_composition)
    straight_alpha_postproc(ctx, target, emissive_alpha_mode, background_color, output_size);

  // 18. Alpha only.
  if (type == C::Alpha || type == C::Shapes_Alpha) alpha_only(ctx, target, invert_alpha, output_size);

  // 19. The shapes' anti-aliasing from the copied slot, or the backplate.
  if (type != C::Render_Viewport) {
    // Only the plain copy branch still needs this. After the other two, slot 0 may already hold
    // straight or extracted alpha, and another pass from slot 1 would overwrite it.
    if (!post_done)
      passes.raymarch_sdf_postprocess(ctx, target, copy_slot, 0, s.export_SDF_aa == SDF_Aa_Mode::FXAA, false);
  } else if (backplate) {
    // Runs last, on the finished viewport image, and uses the same flag that kept the sky and
    // ground out in step 8.
    passes.backplate_render(ctx, target);
  }
  // 20. `saved` and `target_name` put everything back.
}

}  // namespace flamelux_simulator
