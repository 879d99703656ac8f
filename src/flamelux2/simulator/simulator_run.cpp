/*
 * Runs the GPU passes of one simulation step: advection and injection, diffusion, vorticity, the
 * pressure projection and, when present, the particle passes, plus the separate swap, blend and
 * mask passes a frame can call. State lives in texture chains held by the context. A pass normally
 * reads slot 0 and writes slot 1, then rotates the chain so its result becomes the new slot 0;
 * some passes write slot 0 in place or use slot 1 as scratch. Each pass must therefore leave the
 * current state in the slot the next one binds. Settings are turned into uniforms, storage buffers
 * and program variants just before each dispatch, and the step yields between passes so that a
 * stop can come in.
 */
#include "flamelux2/simulator/simulator_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "flamelux2/simulator/storage.h"
#include "flamelux2/simulator/types_enums.h"
#include "gl/gl.h"
#include "qts/runtime.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

using Zone = quorvane_profiler::Scoped_OpenGL_Block;
using T = Texture_Name;
using P = Program_Type;
using Vec4 = std::array<float, 4>;


std::array<uint32_t, 3> size_of(const Context& ctx, T name) { return ctx.texture(name).size; }

std::array<int32_t, 3> isize_of(const Context& ctx, T name) {
  const std::array<uint32_t, 3> s = size_of(ctx, name);
  return {int32_t(s[0]), int32_t(s[1]), int32_t(s[2])};
}

// The spans point into the caller's braced lists, which live only until the end of the calling
// statement, so this wrapper suits bindings written inline at the call.
void bind(Context& ctx, std::initializer_list<Texture_Binding> samplers, std::initializer_list<Texture_Binding> images) {
  bind_textures(ctx, std::span(samplers.begin(), samplers.size()), std::span(images.begin(), images.size()));
}

std::array<float, 3> to_float3(const std::array<double, 3>& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

// Sets a piece's first voxel as the uniform `voxel_offset` of `program`.
auto voxel_offset_of(Context& ctx, P program) {
  // The returned callable holds the context by reference, so it must not outlive the call that
  // built it. The piece's size is ignored because only the first voxel has to reach the program.
  return [&ctx, program](std::array<uint32_t, 3> first, std::array<uint32_t, 3>) {
    set_uniform_ivec3(ctx, program, "voxel_offset", {int32_t(first[0]), int32_t(first[1]), int32_t(first[2])});
  };
}

}  // namespace

// Any setting other than the three enlargements gives 1, which the callers read as "no upscaled
// grid": advection, diffusion and masking each skip their upscaled pass for it.
int upscale_factor(Upscaler_Setting setting) {
  switch (setting) {
    case Upscaler_Setting::X2: return 2;
    case Upscaler_Setting::X3: return 3;
    case Upscaler_Setting::X4: return 4;
    default: return 1;
  }
}

// Advection's programs are indexed by these settings, so a value past the last known one must not
// reach the lookup. The empty answer makes `do_advect` skip both the dispatch and the chain
// rotation.
std::optional<Program_Type> advection_program_for(const Simulation_Context& s, bool upscale) {
  const auto voxel = int64_t(s.voxel_advection_mode), velocity = int64_t(s.velocity_advection_mode);
  const auto accuracy = int64_t(s.advection_accuracy);
  if (voxel > 1 || velocity > 1 || accuracy > 2) return std::nullopt;
  return advection_program(voxel, velocity, accuracy, upscale ? 1 : 0);
}

std::optional<Program_Type> injection_program_for(const Simulation_Context& s) {
  P family;
  switch (s.simulation_mode) {
    case Simulation_Mode::Combustion: family = P::Inject_Combustion_2; break;
    case Simulation_Mode::Colored_Smoke: family = P::Inject_Colored_Smoke_2; break;
    default: return std::nullopt;
  }
  // The mode picks the family and the emitters' deepest shape stack picks the member. An empty
  // answer makes `do_advect` return after advection, with nothing injected in this step.
  return program_for_stack_depth(family, s.uniforms_distance_ops_max_depth, 1);
}

// ------------------------------------------------------------------- step

void do_step(Context& ctx) {
  // The order matters: injection, diffusion and vorticity all change the velocity, so the
  // projection comes after them and removes the divergence they brought in. A velocity pass moved
  // behind it would leave its divergence in the field until the next step. Vorticity runs exactly
  // once, before advection or after diffusion depending on the setting.
  Simulation_Context& s = ctx.sim_ctx;
  yield(ctx);
  if (s.vorticity_pre_advection) do_vorticity(ctx);
  yield(ctx);
  do_advect(ctx);
  yield(ctx);
  do_inject_particles(ctx);
  yield(ctx);
  do_diffusion(ctx);
  yield(ctx);
  if (!s.vorticity_pre_advection) do_vorticity(ctx);
  yield(ctx);
  {
    Zone zone("Projection");
    // The divergence is the right-hand side the multigrid solves against, and the gradient pass
    // then corrects the velocity with the solved pressure. None of the three can change places.
    do_divergence(ctx, true);
    yield(ctx);
    do_multigrid(ctx);
    yield(ctx);
    do_gradient(ctx);
    yield(ctx);
    if (s.debug_data.in_debugger) {
      // In the debugger the divergence is computed again from the corrected velocity, so the
      // texture shows what the projection left over and not what it started from. The false flag
      // asks for the solved pressure to be left alone.
      do_divergence(ctx, false);
      yield(ctx);
    }
  }
  if (s.particles_data.has_particles) {
    // Spawning, one compaction block and the physics of the particle
    // system run inside these zones.
    Zone zone("Sim: Update particles step");
    do_GPU_particles_spawn(ctx);
    do_GPU_particles_compaction(ctx);
    yield(ctx);
    do_GPU_particles_physics(ctx);
    yield(ctx);
  }
}

// Both textures are bound as samplers and as images at slot 0, so the exchange happens in place
// and no chain is rotated. The extent comes from `b` alone, so the two need the same size for all
// of `a` to take part.
void do_swap(Context& ctx, Texture_Name a, Texture_Name b) {
  const std::string label = fmt::format("Sim: Swap Texture {} Slot {} <==> Texture {} Slot {}",
                                        texture_name_string(a), 0, texture_name_string(b), 0);
  Zone zone(label);
  set_uniform_ivec3_size(ctx, P::Swap, isize_of(ctx, b));
  bind(ctx, {{a, 0}, {b, 0}}, {{a, 0}, {b, 0}});
  dispatch(ctx, P::Swap, size_of(ctx, b), true);
}

// -------------------------------------------------------------- advection

namespace {

struct Advect_Setup {
  P program;
  std::array<int32_t, 3> voxel_grid;
  double upscale;
  T voxels;
  std::array<uint32_t, 3> dispatch_size;
};

void run_advection(Context& ctx, const Advect_Setup& a) {
  const Simulation_Context& s = ctx.sim_ctx;
  const std::array<int64_t, 3>& n = s.num_voxels;
  const double dt = s.advection_uniforms.sim.dt;
  std::array<double, 3> off{}, dt_scaled{}, uvw_scale{}, off_scaled{}, off_up{};
  // Offsets are worked out in double and narrowed only at upload. With an offset of 2, dt 0.01, a
  // voxel size of 0.04 and 128 voxels on the axis, the shift is 0.5 voxels, or 0.5 / 128 = 0.0039
  // in texture coordinates. At an upscale of 2 it is 1.0 voxel of the finer grid. The floor of 1
  // keeps an axis without voxels from dividing by zero.
  for (size_t i = 0; i < 3; ++i) {
    const double ni = double(std::max<int64_t>(n[i], 1));
    off[i] = double(s.advection_uniforms.sim.advection_offset[i]) * dt / double(s.voxel_size);
    dt_scaled[i] = 100.0 * dt / ni;
    uvw_scale[i] = 1.0 / ni;
    off_scaled[i] = off[i] / ni;
    off_up[i] = off[i] * a.upscale;
  }
  const P p = a.program;
  // The cubic scalars are built for the simulation mode, so the channels
  // and the linear read that mode discards are not computed at all.
  const bool colored = s.simulation_mode == Simulation_Mode::Colored_Smoke;
  Variant_Scope variant(ctx, p,
                        s.voxel_advection_mode != Advection_Mode::Cubic ? ""
                        : colored ? "#define ADVECTION_COLORED_SMOKE 1\n"
                                  : "#define ADVECTION_COMBUSTION 1\n");
  // Two grid sizes go up because the velocity stays on the base grid even when the advected voxels
  // are on the upscaled one; in the plain pass the two are equal.
  set_uniform_ivec3(ctx, p, "u_num_velocity_voxels", {int32_t(n[0]), int32_t(n[1]), int32_t(n[2])});
  set_uniform_ivec3(ctx, p, "u_num_voxel_voxels", a.voxel_grid);
  set_uniform_vec3(ctx, p, "u_dt_scaled", to_float3(dt_scaled));
  set_uniform_f32(ctx, p, "u_dt", float(100.0 * dt));
  set_uniform_vec3(ctx, p, "u_advection_offset_scaled", to_float3(off_scaled));
  set_uniform_vec3(ctx, p, "u_advection_offset", to_float3(off_up));
  set_uniform_vec3(ctx, p, "u_uvw_scale", to_float3(uvw_scale));
  set_uniform_f32(ctx, p, "u_upscale_scale", float(a.upscale));
  set_uniform_f32(ctx, p, "u_inverse_upscale_scale", float(1.0 / a.upscale));
  set_uniform_bool(ctx, p, "u_colored_smoke_mode", colored);
  // Units 2 and 3 hold the sampled textures again, for the cubic's taps.
  bind(ctx, {{T::Velocity, 0}, {a.voxels, 0}}, {{T::Velocity, 1}, {a.voxels, 1}, {T::Velocity, 0, true}, {a.voxels, 0, true}});
  dispatch(ctx, p, a.dispatch_size, true);
}

// The injection over the voxels [origin, origin + extent), each of which
// evaluates `operations` of shape programs: in pieces that a stop can come
// between when it costs more than one.
void inject_over(Context& ctx, P program, int32_t mode, T voxels, std::array<int32_t, 3> origin,
                 std::array<uint32_t, 3> extent, uint64_t operations) {
  Simulation_Context& s = ctx.sim_ctx;
  // Uniforms belong to one GL program object, and the caller may have put a variant in the
  // program's place. They are therefore set again on each call, inside the caller's variant scope,
  // and are not carried over from an earlier injection.
  set_uniform_f32(ctx, program, "time_in_seconds", float(s.simulation_time));
  set_uniform_i32(ctx, program, "advectionMode", mode);
  set_uniform_bool(ctx, program, "blocking_ground", s.blocking_floor);
  set_uniform_bool(ctx, program, "u_colored_smoke_mode", s.simulation_mode == Simulation_Mode::Colored_Smoke);
  upload_simulation_uniforms(ctx, program, &s.advection_uniforms);
  upload_storage(s.ssbo_distance_fields, BUFFER_BINDING_EMITTER_DISTANCE_DATA, s.uniforms_distance_ops);
  upload_storage(s.ssbo_forces, BUFFER_BINDING_FORCE_DATA, s.uniforms_forces);
  upload_storage(s.ssbo_particles, BUFFER_BINDING_PARTICLE_DATA, s.uniforms_particles);
  // Velocity and voxels are sampled from slot 0 and written to slot 0, so injection changes the
  // state in place and needs no rotation afterwards. The bindings are kept in a callable because
  // the piecewise dispatch takes them along as well as needing them set beforehand.
  const auto bind_pass = [&] {
    bind_shape_storage(s);
    bind_textures(
        ctx,
        with_animation_textures(
            {{T::Velocity, 0}, {voxels, 0}, {T::Vector_Field, 0}, {T::Particle_System, 0}, {T::Mask_Texture, 0}}),
        {{T::Velocity, 0}, {voxels, 0}, {T::Extra_Divergence, 0}});
  };
  bind_pass();
  dispatch_shape_pass(ctx, program, extent, operations, bind_pass,
                      [&](std::array<uint32_t, 3> first, std::array<uint32_t, 3> size) {
                        // Pieces are counted from the start of the extent, while the program wants
                        // grid coordinates. With an origin of 16, a piece that starts at 8 and is
                        // 4 long becomes the half-open range 24 to 28.
                        std::array<int32_t, 3> lo{}, hi{};
                        for (size_t a = 0; a < 3; ++a) {
                          lo[a] = origin[a] + int32_t(first[a]);
                          hi[a] = lo[a] + int32_t(size[a]);
                        }
                        set_uniform_ivec3(ctx, program, "u_region_origin", lo);
                        set_uniform_ivec3(ctx, program, "u_region_end", hi);
                      });
}

// The injection's features that are off this step (forces, wind,
// shredding, mask), as defines that build them out: a CPU rasteriser runs
// the code of a branch whether any voxel takes it or not. Each condition is
// the shader's own, in single precision. `with_emitters`: for the program
// that runs the emitters, whose own forces count too.
std::string injection_feature_defines(const Simulation_Context& s, bool with_emitters) {
  const Uniforms_Advect& u = s.advection_uniforms;
  const Uniforms_Advect_Simulation& sim = u.sim;
  // Only the global forces are counted at first; the emitters' own forces are added just for the
  // program that runs emitters. The variant for the rest of the grid can so drop the force code
  // even when an emitter has forces of its own.
  bool forces = sim.num_forces > 0;
  for (int e = 0; with_emitters && e < std::min(u.emitterCount, MAX_EMITTERS); ++e)
    forces = forces || u.emitter[size_t(e)].num_forces > 0;
  std::string defines;
  if (!forces) defines += "#define INJECT_WITHOUT_FORCES 1\n";
  // The sum is tested, not each term: a speed of 2 with a chaos of -2 gives 0 and builds the wind
  // out. The negated comparison also treats a NaN as off, since a NaN fails the greater-than test.
  if (!(sim.wind_speed + sim.wind_chaos > 0.0f)) defines += "#define INJECT_WITHOUT_WIND 1\n";
  if (!(sim.shredding_intensity != 0.0f)) defines += "#define INJECT_WITHOUT_SHREDDING 1\n";
  if (!(sim.mask_intensity > 0.0f)) defines += "#define INJECT_WITHOUT_MASK 1\n";
  return defines;
}

// The injection of the velocity grid: the whole program over the region
// emitters reach, the one without emitters over the rest, so the voxels no
// emitter reaches skip the emitters' code, which a CPU rasteriser would
// otherwise run for every voxel.
void run_injection(Context& ctx, P program, T voxels) {
  const Simulation_Context& s = ctx.sim_ctx;
  const std::array<uint32_t, 3> size = size_of(ctx, T::Velocity);
  const std::array<int32_t, 3> n = {int32_t(size[0]), int32_t(size[1]), int32_t(size[2])};
  // An empty optional means the emitters' reach has no bound and the whole grid must run the
  // emitter code. That differs from an empty box, which means that no emitter reaches any voxel.
  const std::optional<Voxel_Box> reach = injection_region(s, n);
  const std::string features = injection_feature_defines(s, true);
  const uint64_t with_emitters = injection_operations(s, true);
  const auto over = [&](std::array<int32_t, 3> lo, std::array<int32_t, 3> hi) {
    // Empty boxes are dropped here, so the callers can pass an empty region, or a slab of no
    // thickness where the region touches the edge of the grid, without testing for it.
    if (lo[0] >= hi[0] || lo[1] >= hi[1] || lo[2] >= hi[2]) return;
    inject_over(ctx, program, 3, voxels, lo, {uint32_t(hi[0] - lo[0]), uint32_t(hi[1] - lo[1]), uint32_t(hi[2] - lo[2])},
                with_emitters);
  };
  if (!reach) {
    Variant_Scope whole(ctx, program, features);
    inject_over(ctx, program, 3, voxels, {0, 0, 0}, size, with_emitters);
    return;
  }
  const std::array<int32_t, 3> lo = reach->lo, hi = reach->hi;
  {
    // The braces end this variant before the next one takes the program's place. Both scopes act
    // on the same program entry, so their lifetimes are kept apart.
    Variant_Scope region(ctx, program, features);
    over(lo, hi);
  }
  {
    // The rest in one dispatch over the grid that skips the region.
    Variant_Scope rest(ctx, program,
                       "#define INJECT_WITHOUT_EMITTERS 1\n" + injection_feature_defines(s, false));
    if (rest.built()) {
      // The rest runs over the full grid, so the region just handled has to be skipped: injection
      // writes in place, and a voxel visited twice would be injected twice. These uniforms belong
      // to the variant and are set only once it is known to be built.
      set_uniform_ivec3(ctx, program, "u_skip_origin", lo);
      set_uniform_ivec3(ctx, program, "u_skip_end", hi);
      inject_over(ctx, program, 3, voxels, {0, 0, 0}, size, injection_operations(s, false));
      return;
    }
  }
  // The whole program gives the same result there, only slower: the six
  // slabs around the region.
  Variant_Scope whole(ctx, program, features);
  // The slabs never overlap and, with the region, tile the grid: two span all of x and y, two fill
  // y within the region's z range, two fill x within its y and z ranges. For a grid of 64 cubed
  // and a region from 16 to 32 on each axis they hold 196608, 49152 and 12288 voxels; the region's
  // 4096 bring that to 262144, which is 64 cubed.
  over({0, 0, 0}, {n[0], n[1], lo[2]});
  over({0, 0, hi[2]}, n);
  over({0, 0, lo[2]}, {n[0], lo[1], hi[2]});
  over({0, hi[1], lo[2]}, {n[0], n[1], hi[2]});
  over({0, lo[1], lo[2]}, {lo[0], hi[1], hi[2]});
  over({hi[0], lo[1], lo[2]}, {n[0], hi[1], hi[2]});
}

}  // namespace

// Where emitter e can inject: its mask is smoothstep(0, -w, d - w / 2) with
// w = 1 + emission_smoothness, zero wherever the distance d to its shapes
// is w / 2 or more, and every emitter term (sources, velocity transfer,
// divergence, the emitter's own forces) is scaled by that mask. Sphere and
// box distances never undercut the distance to a bounding sphere, so a
// voxel centre farther than radius x scale + w / 2 from every bounding
// sphere is untouched; one voxel more absorbs rounding. A moving sphere
// also sweeps from its previous position: the box around both end spheres
// holds the sweep.
// Any other shape, modifier or blend than a plain union leaves the emitter
// unbounded (the whole grid).
std::optional<Voxel_Box> injection_region(const Simulation_Context& s, std::array<int32_t, 3> n) {
  const Uniforms_Advect& u = s.advection_uniforms;
  const std::vector<Distance_Op>& ops = s.uniforms_distance_ops;
  // The bounds start inverted, so the first sphere added replaces them. If none is added, lo stays
  // above hi, which is how the end of the function recognises that nothing can inject.
  std::array<double, 3> lo{1e30, 1e30, 1e30}, hi{-1e30, -1e30, -1e30};
  const auto add = [&](const std::array<float, 3>& c, double r) {
    for (size_t a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], double(c[a]) - r);
      hi[a] = std::max(hi[a], double(c[a]) + r);
    }
  };
  for (int e = 0; e < std::min(u.emitterCount, MAX_EMITTERS); ++e) {
    const Uniforms_Advect_Emitter& em = u.emitter[size_t(e)];
    // No shapes: the distance is the evaluator's "far", the mask zero.
    if (em.num_shapes <= 0) continue;
    // The sum is taken in `size_t` so that a large start and count cannot overflow an int. A range
    // outside the operations gives no usable bound, so the whole grid is used.
    if (em.start_shapes < 0 || size_t(em.start_shapes) + size_t(em.num_shapes) > ops.size()) return std::nullopt;
    // The mask's ramp is defined only for a positive width.
    const double w = 1.0 + double(em.emission_smoothness);
    if (!(w > 0) || !std::isfinite(w)) return std::nullopt;
    // Half the mask's width plus the spare voxel. With a smoothness of 0 the width is 1 and the
    // reach is 1.5 voxels beyond the bounding sphere; with a smoothness of 3 it is 3.
    const double reach = w / 2.0 + 1.0;
    for (int i = em.start_shapes; i < em.start_shapes + em.num_shapes; ++i) {
      const Distance_Op& op = ops[size_t(i)];
      if (op.type == 200) continue;  // union: the minimum of two bounded shapes
      const double scale = double(op.scale);
      if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
      double r = 0;
      if (op.type == 0) {  // sphere, with any sweep from its previous position
        uint32_t mode = 0;
        // The parameter holds an integer's bit pattern in a float slot, so its bytes are copied. A
        // numeric conversion would turn the pattern of 1, a tiny denormal, into 0 and the sweep
        // would be missed.
        std::memcpy(&mode, &op.params[1], sizeof mode);
        r = std::abs(double(op.params[0]));
        if (mode != 0) {
          // The sweep's cone or capsule joins radii x and z (or x twice).
          r = std::max(r, std::abs(double(op.params[2])));
          add(op.previous_pos, r * scale + reach);
        }
      } else if (op.type == 1) {  // box of full size params[0..2]
        // Half the box's diagonal is the radius of its bounding sphere, which holds the box
        // however it is rotated. A box of 2 by 4 by 4 has the half sizes 1, 2 and 2 and so a
        // radius of 3.
        const double x = op.params[0] / 2.0, y = op.params[1] / 2.0, z = op.params[2] / 2.0;
        r = std::sqrt(x * x + y * y + z * z);
      } else {
        return std::nullopt;
      }
      // A NaN radius would pass unnoticed through the min and max in `add`, which keep the old
      // bound when the comparison fails, and the shape would be missing from the box. The whole
      // grid is the answer that cannot cut anything off.
      if (!std::isfinite(r)) return std::nullopt;
      add(op.pos, r * scale + reach);
    }
  }
  Voxel_Box box;
  if (lo[0] > hi[0]) return box;  // nothing can inject: an empty region
  for (size_t a = 0; a < 3; ++a) {
    // The voxels whose centres (i + 0.5) lie in [lo, hi].
    box.lo[a] = int32_t(std::clamp(std::ceil(lo[a] - 0.5), 0.0, double(n[a])));
    // The end is exclusive. A sphere of radius 4 at 32 with a reach of 1.5 spans 26.5 to 37.5, so
    // lo is 26 and hi is 38: voxels 26 to 37, whose centres run from 26.5 to 37.5. Clamping while
    // still in double keeps a far-off bound from overflowing the integer conversion.
    box.hi[a] = int32_t(std::clamp(std::floor(hi[a] - 0.5) + 1.0, 0.0, double(n[a])));
    // Being off the grid on one axis is enough for the box to hold no voxels, so the answer is the
    // empty box and not one with a crossed axis.
    if (box.lo[a] >= box.hi[a]) return Voxel_Box{};
  }
  // A region that fills the grid leaves nothing to skip, so it is reported as unbounded and
  // `run_injection` uses its single dispatch in place of a region pass and a pass for the rest.
  if (box.lo == std::array<int32_t, 3>{0, 0, 0} && box.hi == n) return std::nullopt;
  return box;
}

void do_advect(Context& ctx) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Sim: Advection");
  const int u = upscale_factor(s.upscaling);
  // With the fast upscaler the finer grid is not simulated, so its advection, injection and
  // diffusion are all left out. Masking then fills the upscaled texture from the base grid.
  const bool upscaled = u > 1 && !s.fast_upscaler;
  {
    Zone only("Sim: Only Advection");
    const std::optional<P> forwards = advection_program_for(s, false);
    if (forwards) {
      Zone pass("Sim: Advect Only Forwards");
      const std::array<int64_t, 3>& n = s.num_voxels;
      run_advection(ctx, {*forwards, {int32_t(n[0]), int32_t(n[1]), int32_t(n[2])}, 1.0, T::Advection,
                          size_of(ctx, T::Velocity)});
    }
    const std::optional<P> upscale = advection_program_for(s, true);
    if (upscaled && upscale) {
      Zone pass("Sim: Only Advect Upscale");
      std::array<int32_t, 3> grid{};
      for (size_t i = 0; i < 3; ++i) grid[i] = int32_t(double(u) * double(s.num_voxels[i]));
      // This pass also samples velocity slot 0, on the base grid. It has to see the same velocity
      // as the forward pass did, which is why no chain has been rotated yet.
      run_advection(ctx, {*upscale, grid, double(u), T::Advection_Upscaled, size_of(ctx, T::Advection_Upscaled)});
    }
    // A mode outside its enumerators skips the pass; the chains then keep
    // their current state instead of rotating stale textures in.
    if (forwards) {
      // Both advection passes have now read the old slot 0, so the results in slot 1 can become
      // current. Rotating the velocity before the upscaled pass would carry the finer grid along
      // with a velocity already advected, out of step with the base grid.
      rotate_texture_chain(ctx.texture(T::Velocity));
      rotate_texture_chain(ctx.texture(T::Advection));
    }
    if (upscaled && upscale) rotate_texture_chain(ctx.texture(T::Advection_Upscaled));
  }
  const std::optional<P> inject = injection_program_for(s);
  if (!inject) return;
  Zone non("Sim: Non Advection");
  {
    Zone pass("Sim: Non Advect Forwards");
    run_injection(ctx, *inject, T::Advection);
  }
  if (upscaled) {
    Zone pass("Sim: Non Advect Upscale");
    std::array<uint32_t, 3> size = size_of(ctx, T::Velocity);
    for (uint32_t& v : size) v *= uint32_t(u);
    // The finer grid is injected in one go, without the split by region, so each of its voxels
    // pays for the emitters' shapes. It comes after the base grid's injection, and the velocity
    // bound here already holds that result.
    inject_over(ctx, *inject, 2, T::Advection_Upscaled, {0, 0, 0}, size, injection_operations(s, true));
  }
}

// -------------------------------------------------------------- diffusion

namespace {

// Variances are in squared voxels. Smaller amounts wait in the accumulators until they reach the
// threshold, since a blur that narrow would cost three dispatches for next to no effect. The cap
// limits what one step can owe: 176 / 120.978 rounds up to 2 passes on the base grid.
constexpr float APPLY_THRESHOLD = 0.0625f;
constexpr float ACCUMULATION_CAP = 176.0f;
// The widest blur the kernel can hold: the square root of 120.978 is 10.999, and four times that
// rounds up to 44, the largest half size in `diffusion_kernel`. A larger variance is split over
// several passes.
constexpr float LARGEST_PASS_VARIANCE = 120.978f;
// Keeps sigma above zero, as a zero would make the centre weight 0 / 0. At 0.01 sigma is 0.1 and a
// neighbour weighs about exp(-50), so a channel with nothing to diffuse comes through practically
// unchanged.
constexpr float SMALLEST_PASS_VARIANCE = 0.01f;

void accumulate(float& cumulative, float coefficient, float timestep, float voxel_size) {
  // No time step, no increment: an infinite or NaN variance would never
  // drain.
  if (timestep > 0) cumulative += coefficient * coefficient / timestep / voxel_size / voxel_size;
  cumulative = std::min(cumulative, ACCUMULATION_CAP);
}

// All or nothing: either the whole amount is spent in this step or none of it, so that the drain
// in `plan_diffusion` leaves the accumulator at zero or as it was.
float applied(float cumulative) { return cumulative >= APPLY_THRESHOLD ? cumulative : 0.0f; }

int pass_count(float variance) { return int(std::ceil(variance / LARGEST_PASS_VARIANCE)); }

// Passes for per-channel variances v: the largest count and the per-pass
// variance of each channel.
int split(const Vec4& v, Vec4& per_pass) {
  int passes = 0;
  for (size_t c = 0; c < 4; ++c) {
    // A channel with no variance counts 0 passes; dividing by at least 1 gives it a per-pass
    // variance of 0 in place of a NaN.
    const int n = pass_count(v[c]);
    passes = std::max(passes, n);
    per_pass[c] = v[c] / float(std::max(n, 1));
  }
  return passes;
}

void diffusion_pass(Context& ctx, T target, Vec4& remaining, const Vec4& per_pass) {
  Vec4 s{};
  for (size_t c = 0; c < 4; ++c) {
    const float amount = std::min(remaining[c], per_pass[c]);
    remaining[c] -= amount;
    s[c] = std::max(amount, SMALLEST_PASS_VARIANCE);
  }
  const Diffusion_Kernel kernel = diffusion_kernel(s);
  static constexpr const char* AXIS_ZONES[3] = {"Sim: Diffusion Pass X", "Sim: Diffusion Pass Y",
                                                "Sim: Diffusion Pass Z"};
  // A Gaussian separates by axis, so three one-dimensional passes give the full blur. The rotation
  // after each one lets the next axis read what the last one wrote; without it each axis would
  // start from the same unblurred slot 0.
  for (int axis = 0; axis < 3; ++axis) {
    Zone zone(AXIS_ZONES[axis]);
    const P program = diffusion_program(axis, kernel.half_size);
    set_uniform_weights(ctx, program, kernel.weights);
    set_uniform_i32(ctx, program, "upper_bound", isize_of(ctx, target)[size_t(axis)]);
    bind(ctx, {{target, 0}}, {{target, 1}});
    dispatch(ctx, program, size_of(ctx, target), true);
    rotate_texture_chain(ctx.texture(target));
  }
}

void diffusion_stage(Context& ctx, const char* name, T target, int passes, const Vec4& per_pass) {
  // The chain stays as it is when there is nothing to apply, which is common, as small
  // coefficients need several steps to reach the threshold.
  if (passes <= 0) return;
  Zone zone(name);
  Vec4 remaining{};
  for (size_t c = 0; c < 4; ++c) remaining[c] = per_pass[c] * float(passes);
  for (int i = 0; i < passes; ++i) {
    const std::string label = fmt::format("Sim: Diffusion Pass {}", i);
    Zone pass(label);
    diffusion_pass(ctx, target, remaining, per_pass);
  }
}

}  // namespace

// Adds this step's variances, picks those large enough to apply, splits them into passes and takes
// them off the accumulators, so calling it twice counts the step twice. With a voxel size of 1 and
// a timestep of 60, a coefficient of 1 adds 1 / 60 = 0.0167 per step: three steps reach 0.05 and
// apply nothing, the fourth reaches 0.067, is applied and leaves 0.
Diffusion_Plan plan_diffusion(Simulation_Context& s) {
  const Uniforms_Advect_Simulation& u = s.advection_uniforms.sim;
  Diffusion_State& d = s.diffusion_state;
  const float ts = s.timestep, vs = s.voxel_size;
  accumulate(d.cumulative_smoke_variance, u.smoke_diffusion, ts, vs);
  accumulate(d.cumulative_temperature_variance, u.temperature_diffusion, ts, vs);
  accumulate(d.cumulative_fuel_variance, u.fuel_diffusion, ts, vs);
  accumulate(d.cumulative_flames_variance, u.flames_diffusion, ts, vs);
  accumulate(d.cumulative_color_variance, u.color_diffusion, ts, vs);
  accumulate(d.cumulative_viscosity_variance, u.force_diffusion, ts, vs);

  const Vec4 a = {applied(d.cumulative_smoke_variance), applied(d.cumulative_temperature_variance),
                  applied(d.cumulative_fuel_variance), applied(d.cumulative_flames_variance)};
  const float a_color = applied(d.cumulative_color_variance);
  const float a_viscosity = applied(d.cumulative_viscosity_variance);
  // The channels of the voxel texture depend on the mode: colored smoke keeps smoke in the first
  // and color in the other three, so one color variance serves all three.
  const Vec4 v = s.simulation_mode == Simulation_Mode::Colored_Smoke ? Vec4{a[0], a_color, a_color, a_color} : a;

  Diffusion_Plan plan;
  plan.voxel_passes = split(v, plan.voxel_variance);
  // The same blur covers more voxels on the finer grid, and a variance grows with the square of
  // the length. At a factor of 2 a variance of 100 becomes 400, which takes 4 passes where the
  // base grid takes 1.
  const float u2 = float(upscale_factor(s.upscaling) * upscale_factor(s.upscaling));
  plan.upscaled_passes = split({v[0] * u2, v[1] * u2, v[2] * u2, v[3] * u2}, plan.upscaled_variance);
  plan.velocity_passes = pass_count(a_viscosity);
  plan.velocity_variance = a_viscosity / float(std::max(plan.velocity_passes, 1));

  // Each accumulator is drained whatever the mode, including those the mode does not diffuse, so
  // no backlog waits to be released when the mode changes.
  auto drain = [](float& cumulative, float amount) { cumulative = std::max(cumulative - amount, 0.0f); };
  drain(d.cumulative_smoke_variance, a[0]);
  drain(d.cumulative_temperature_variance, a[1]);
  drain(d.cumulative_fuel_variance, a[2]);
  drain(d.cumulative_flames_variance, a[3]);
  drain(d.cumulative_color_variance, a_color);
  drain(d.cumulative_viscosity_variance, a_viscosity);
  return plan;
}

// One set of weights per channel, all on the half size that the widest channel needs, because the
// four channels are blurred by the same program in one dispatch. The variances must be above zero,
// which `diffusion_pass` sees to.
Diffusion_Kernel diffusion_kernel(Vec4 variance) {
  Vec4 sigma{};
  float largest = 0;
  for (size_t c = 0; c < 4; ++c) {
    sigma[c] = std::sqrt(variance[c]);
    largest = std::max(largest, sigma[c]);
  }
  Diffusion_Kernel k;
  // Four sigmas to each side, rounded up to a multiple of 4 so that a few programs cover all
  // widths. A variance of 2.25 has a sigma of 1.5, needs 6 voxels and gets 8.
  k.half_size = std::clamp((int(std::ceil(4.0f * largest)) + 3) / 4 * 4, 4, 44);
  k.weights.assign(size_t(k.half_size) + 1, Vec4{});
  for (size_t c = 0; c < 4; ++c) {
    double total = 0;
    // The total runs over both sides although only the centre and one side are stored. The centre
    // weight plus twice the others then comes to 1, and the blur neither adds nor loses any of the
    // quantity.
    for (int i = -k.half_size; i <= k.half_size; ++i) total += std::exp(-double(i * i) / (2.0 * sigma[c] * sigma[c]));
    for (int i = 0; i <= k.half_size; ++i)
      k.weights[size_t(i)][c] = float(std::exp(-double(i * i) / (2.0 * sigma[c] * sigma[c])) / total);
  }
  return k;
}

void do_diffusion(Context& ctx) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Sim: Diffusion");
  const Diffusion_Plan plan = plan_diffusion(s);
  const float v = plan.velocity_variance;
  // Viscosity is a single number, so all four channels of the velocity texture get the same
  // variance.
  diffusion_stage(ctx, "Sim: Velocity Diffusion", T::Velocity, plan.velocity_passes, {v, v, v, v});
  diffusion_stage(ctx, "Sim: Voxel Diffusion", T::Advection, plan.voxel_passes, plan.voxel_variance);
  if (upscale_factor(s.upscaling) >= 2 && !s.fast_upscaler)
    diffusion_stage(ctx, "Sim: Voxel Diffusion Upscaled", T::Advection_Upscaled, plan.upscaled_passes,
                    plan.upscaled_variance);
}

// ------------------------------------------------------------- projection

int multigrid_level_count(std::array<int64_t, 3> n, int32_t max_depth) {
  // A level counts only if each axis of the halved grid is at least 8 and a multiple of 8. 128
  // halves to 64, 32, 16 and 8, which gives 4 levels; 96 gives 48 and 24 but then 12, so it stops
  // at 2. The shortest or least even axis decides for the whole grid. The limit of 4 matches the
  // coarse textures in the level tables.
  int levels = 0;
  while (levels < 4) {
    bool ok = true;
    for (int64_t& v : n) {
      v /= 2;
      ok = ok && v >= 8 && v % 8 == 0;
    }
    if (!ok) break;
    ++levels;
  }
  return std::clamp(levels, 0, std::max(max_depth, 0));
}

namespace {
// The counts come from the project: a negative one becomes 0, so its loop does not run, and a huge
// one stops at the ceiling. Clamping before the narrowing keeps a large 64-bit value from wrapping
// into a wrong int.
int bounded(int64_t count, int64_t ceiling) { return int(std::clamp<int64_t>(count, 0, ceiling)); }
}  // namespace

// These are base counts. `do_multigrid` adds more smoothing according to the level, so the
// smoothing ceilings here do not limit the sweeps on each level exactly.
Solver_Counts solver_counts(const Simulation_Context& s) {
  Solver_Counts c;
  c.cycles = bounded(s.multigrid_iterations, MAX_MULTIGRID_CYCLES);
  c.levels = multigrid_level_count(s.num_voxels, int32_t(std::clamp<int64_t>(s.max_depth, 0, 4)));
  c.coarse_sweeps = bounded(s.solver_iterations, MAX_COARSE_SOLVER_ITERATIONS);
  c.pre_smooth = bounded(s.pre_smooth_iterations, MAX_SMOOTH_ITERATIONS);
  c.post_smooth = bounded(s.post_smooth_iterations, MAX_SMOOTH_ITERATIONS);
  c.corrections = bounded(s.correction_iterations, MAX_CORRECTION_ITERATIONS);
  return c;
}

namespace {

// The projection's programs load their inputs as images: what was stored
// before the stage, by passes or uploads that set no barrier of their own,
// must be made visible to image loads first.
void image_load_barrier() { gl::api.MemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT); }

// Dispatches one of the projection's programs over `size` vertices, one
// column per invocation.
void dispatch_columns(Context& ctx, P program, std::array<uint32_t, 3> size) {
  // The depth is rounded up so that a last, partly filled column is still covered: if a column
  // held 8 voxels, a depth of 20 would give 27 / 8 = 3 columns and not 2.
  dispatch(ctx, program, {size[0], size[1], (size[2] + PROJECTION_COLUMN - 1) / PROJECTION_COLUMN}, true);
}

}  // namespace

void do_divergence(Context& ctx, bool write_pressure) {
  Zone zone("Divergence");
  image_load_barrier();  // the velocity and extra divergence were stored by earlier passes
  set_uniform_ivec3_size(ctx, P::Divergence, isize_of(ctx, T::Divergence));
  // True before the solve, when the pressure may be written to give the solver its start; false
  // for the debug display afterwards, when the pressure texture holds the solved result.
  set_uniform_bool(ctx, P::Divergence, "write_pressure", write_pressure);
  set_uniform_bool(ctx, P::Divergence, "blocking_ground", ctx.sim_ctx.blocking_floor);
  bind(ctx, {}, {{T::Divergence, 0}, {T::Pressure, 0}, {T::Velocity, 0, true}, {T::Extra_Divergence, 0, true}});
  dispatch_columns(ctx, P::Divergence, size_of(ctx, T::Divergence));
}

namespace {

// Both tables are indexed by level, 0 being the full grid. The five entries are the reason
// `multigrid_level_count` never goes beyond 4.
constexpr T X_LEVELS[5] = {T::Pressure, T::X1, T::X2, T::X3, T::X4};
constexpr T B_LEVELS[5] = {T::Divergence, T::B1, T::B2, T::B3, T::B4};

// The programs load their level's solution as an image, whose format they
// must name: R32F on level 0, R16F on the coarse levels. The rows are built
// for R16F; on level 0 the R32F variant takes the row's place while it is
// set up and dispatched. The vertex smoother runs on level 0 only and is
// built for it.
std::string level_defines(P program, int level) {
  return level == 0 && program != P::Pressure_Vertex ? "#define SOLUTION_R32F 1\n" : "";
}

// One sweep of `program` on level l from slot `from` into slot `to`, then a
// rotation of the level's solution chain.
void sweep(Context& ctx, P program, int l, int64_t from, int64_t to) {
  // The caller names the slots since the solution changes sides during a cycle: 0 to 1 on the way
  // down, 1 to 0 on the way up. After the rotation the newest values are back in `from`, so sweeps
  // can simply be repeated.
  const T x = X_LEVELS[l];
  const Variant_Scope level(ctx, program, level_defines(program, l));
  set_uniform_ivec3_size(ctx, program, isize_of(ctx, x));
  set_uniform_bool(ctx, program, "blocking_ground", ctx.sim_ctx.blocking_floor);
  bind(ctx, {}, {{x, to}, {x, from, true}, {B_LEVELS[l], 0, true}});
  dispatch_columns(ctx, program, size_of(ctx, x));
  rotate_texture_chain(ctx.texture(x));
}

}  // namespace

void do_multigrid(Context& ctx) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Multigrid");
  const bool ground = s.blocking_floor;
  const Solver_Counts counts = solver_counts(s);
  // Every sweep yields: a stop reaches the program between any two of them,
  // however many a project asks for.
  const auto swept = [&](P program, int l, int64_t from, int64_t to) {
    sweep(ctx, program, l, from, to);
    yield(ctx);
  };
  // One V-cycle per turn: smooth and restrict down to the coarsest level, solve there, then
  // correct and smooth on the way up. Each cycle starts from the pressure in slot 0 that the one
  // before it left. Without any coarse level both loops are skipped and only the sweeps on level 0
  // remain.
  for (int c = 0; c < counts.cycles; ++c) {
    const std::string cycle_label = fmt::format("Cycle {}", c);
    Zone cycle(cycle_label);
    const int L = counts.levels;
    {
      Zone descent("Descent");
      for (int l = 0; l < L; ++l) {
        const std::string level_label = fmt::format("Level {} -> {}", l, l + 1);
        Zone level(level_label);
        {
          // Coarser levels get more sweeps, as they are cheaper. With a setting of 2, levels 0 to
          // 3 run 2, 3, 4 and 5 sweeps.
          const int n = counts.pre_smooth + l;
          const std::string label = fmt::format("Pre-Smooth x{}", n);
          Zone pre(label);
          for (int i = 0; i < n; ++i) swept(P::Pressure, l, 0, 1);
          // One extra rotation moves the smoothed solution from slot 0 to slot 1, where it is kept
          // for the way up. Slot 0 is now free to take the residual.
          rotate_texture_chain(ctx.texture(X_LEVELS[l]));
        }
        Zone coarsen("Coarsen Residual");
        {
          Zone residual("Residual");
          const Variant_Scope program(ctx, P::Residual, level_defines(P::Residual, l));
          set_uniform_ivec3_size(ctx, P::Residual, isize_of(ctx, X_LEVELS[l]));
          set_uniform_bool(ctx, P::Residual, "blocking_ground", ground);
          // The residual overwrites slot 0, while the solution is read from slot 1 and must
          // survive until the prolongation adds its correction to it.
          bind(ctx, {}, {{X_LEVELS[l], 0}, {X_LEVELS[l], 1, true}, {B_LEVELS[l], 0, true}});
          dispatch_columns(ctx, P::Residual, size_of(ctx, X_LEVELS[l]));
        }
        {
          Zone restrict("Restriction + Set");
          const Variant_Scope program(ctx, P::Restrict_2x2x2, level_defines(P::Restrict_2x2x2, l));
          // The fine residual in slot 0 becomes the right-hand side of the next level. The same
          // dispatch writes that level's solution slot 0, so its sweeps do not start from what an
          // earlier cycle or step left there.
          bind(ctx, {}, {{B_LEVELS[l + 1], 0}, {X_LEVELS[l + 1], 0}, {X_LEVELS[l], 0, true}});
          dispatch_columns(ctx, P::Restrict_2x2x2, size_of(ctx, B_LEVELS[l + 1]));
        }
      }
    }
    {
      const std::string label = fmt::format("Solve Level {} x{}", L, counts.coarse_sweeps);
      Zone solve(label);
      // The coarsest level leaves its result in slot 0, which is where the first prolongation
      // reads it.
      for (int i = 0; i < counts.coarse_sweeps; ++i) swept(P::Pressure, L, 0, 1);
    }
    Zone ascent("Ascent");
    for (int f = L - 1; f >= 0; --f) {
      const std::string level_label = fmt::format("Level {} -> {}", f + 1, f);
      Zone level(level_label);
      {
        Zone prolongate("Prolongate + Correction");
        const Variant_Scope program(ctx, P::Prolongate_Single, level_defines(P::Prolongate_Single, f));
        set_uniform_ivec3_size(ctx, P::Prolongate_Single, isize_of(ctx, X_LEVELS[f]));
        set_uniform_bool(ctx, P::Prolongate_Single, "blocking_ground", ground);
        // The correction from the coarser level's slot 0 is applied in place to this level's
        // solution in slot 1. Slot 0 still holds the residual, which is no longer needed and is
        // overwritten by the sweeps that follow.
        bind(ctx, {}, {{X_LEVELS[f], 1}, {X_LEVELS[f], 1, true}, {X_LEVELS[f + 1], 0, true}});
        dispatch_columns(ctx, P::Prolongate_Single, size_of(ctx, X_LEVELS[f]));
      }
      // The way up adds two sweeps per level. With a setting of 2, levels 3 to 0 run 8, 6, 4 and 2
      // sweeps.
      const int n = counts.post_smooth + 2 * f;
      const std::string label = fmt::format("Post-Smooth x{}", n);
      Zone post(label);
      // The slots are reversed compared with the way down because the corrected solution is in
      // slot 1. Using 0 to 1 here would smooth the residual in place of the pressure.
      for (int i = 0; i < n; ++i) swept(P::Pressure, f, 1, 0);
      // Puts the solution back into slot 0, undoing the extra rotation made on the way down. The
      // next finer level, the next cycle and the gradient all look for it there.
      rotate_texture_chain(ctx.texture(X_LEVELS[f]));
    }
  }
  const std::string label = fmt::format("Corrections x{}", counts.corrections);
  Zone corrections(label);
  // The final sweeps run on the full grid only and again go from slot 0 to 1 with a rotation, so
  // the pressure is in slot 0 when `do_gradient` loads it.
  for (int i = 0; i < counts.corrections; ++i) swept(P::Pressure_Vertex, 0, 0, 1);
}

void do_gradient(Context& ctx) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Gradient");
  const std::optional<P> program = program_for_stack_depth(P::Gradient_2, s.uniforms_distance_ops_colliders_max_depth, 1);
  if (!program) return;
  const P p = *program;
  // Without colliders the pass runs the program built without their code
  // (same result: its collider loop would run zero times).
  Variant_Scope variant(ctx, p, s.collision_uniforms.colliderCount <= 0 ? "#define GRADIENT_WITHOUT_COLLIDERS 1\n" : "");
  upload_collider_uniforms(ctx, p, &s.collision_uniforms);
  upload_storage(s.ssbo_distance_fields_collider, BUFFER_BINDING_COLLIDER_DISTANCE_DATA,
                 s.uniforms_distance_ops_colliders);
  upload_storage(s.ssbo_particles, BUFFER_BINDING_PARTICLE_DATA, s.uniforms_particles);
  set_uniform_bool(ctx, p, "blocking_ground", s.blocking_floor);
  set_uniform_f32(ctx, p, "time_in_seconds", float(s.simulation_time));
  // The velocity is corrected in place in slot 0 and the pressure is only read. Collider and
  // particle buffers are bound along with the textures, so the one callable restores all that a
  // piece of the dispatch needs.
  const auto bind_pass = [&] {
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_COLLIDER_DISTANCE_DATA,
                           s.ssbo_distance_fields_collider);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLE_DATA, s.ssbo_particles);
    bind_textures(ctx, with_animation_textures({{T::Velocity, 0}, {T::Pressure, 0}}),
                  {{T::Velocity, 0}, {T::Pressure, 0, true}});
  };
  bind_pass();
  set_uniform_ivec3_size(ctx, p, isize_of(ctx, T::Velocity));
  // The cost per voxel decides how the dispatch is divided. Without colliders no shapes are
  // evaluated, so the cost is given as zero.
  const uint64_t operations = s.collision_uniforms.colliderCount > 0 ? collider_operations(s) : 0;
  dispatch_shape_pass(ctx, p, size_of(ctx, T::Velocity), operations, bind_pass, voxel_offset_of(ctx, p));
}

// -------------------------------------------------------------- vorticity

void init_vorticles(Context& ctx) {
  Zone zone("Sim: Vorticles Init");
  qlog::debug("Init vorticles");
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_VORTICLES, ctx.sim_ctx.ssbo_vorticles);
  dispatch(ctx, P::Vorticles_Init, {uint32_t(ctx.sim_ctx.vorticles_pool_size), 1, 1}, true);
  // The shader wrote the records through a storage buffer; the barrier makes those writes visible
  // to the update and injection passes that read the buffer later.
  gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
}

namespace {

void upload_vorticle_settings(Context& ctx, P p) {
  const Simulation_Context& s = ctx.sim_ctx;
  set_uniform_vec3(ctx, p, "sim_size", {float(s.num_voxels[0]), float(s.num_voxels[1]), float(s.num_voxels[2])});
  // A fixed sixtieth of a second, whatever the simulation's own timestep is.
  set_uniform_f32(ctx, p, "frame_duration", 1.0f / 60.0f);
  // The seed shifts the frame counter as well as being sent by itself. With a seed of 7, frame 100
  // is counted as 107.
  set_uniform_i32(ctx, p, "frame_count", s.vorticles_seed + s.frameID);
  set_uniform_i32(ctx, p, "frame_oddness", s.frame_oddness);
  set_uniform_bool(ctx, p, "vorticles_active", s.vorticles_active);
  set_uniform_i32(ctx, p, "vorticles_count", s.vorticles_count);
  set_uniform_i32(ctx, p, "vorticles_seed", s.vorticles_seed);
  set_uniform_f32(ctx, p, "vorticles_min_size", s.vorticles_min_size);
  set_uniform_f32(ctx, p, "vorticles_max_size", s.vorticles_max_size);
  set_uniform_f32(ctx, p, "vorticles_ramp", s.vorticles_ramp);
  set_uniform_f32(ctx, p, "vorticles_min_velocity", s.vorticles_min_velocity);
  set_uniform_f32(ctx, p, "vorticles_max_velocity", s.vorticles_max_velocity);
  set_uniform_f32(ctx, p, "vorticles_min_push_velocity", s.vorticles_min_push_velocity);
  set_uniform_f32(ctx, p, "vorticles_max_push_velocity", s.vorticles_max_push_velocity);
  set_uniform_f32(ctx, p, "vorticles_min_life", s.vorticles_min_life);
  set_uniform_f32(ctx, p, "vorticles_max_life", s.vorticles_max_life);
  set_uniform_f32(ctx, p, "vorticles_advection", s.vorticles_advection);
  set_uniform_f32(ctx, p, "vorticles_damping", s.vorticles_damping);
  set_uniform_i32(ctx, p, "vorticles_spawn_position_type", s.vorticles_spawn_position_type);
  set_uniform_i32(ctx, p, "vorticles_spawn_rotation_type", s.vorticles_spawn_rotation_type);
  const float params[8] = {s.vorticles_param0, s.vorticles_param1, s.vorticles_param2, s.vorticles_param3,
                           s.vorticles_param4, s.vorticles_param5, s.vorticles_param6, s.vorticles_param7};
  for (int i = 0; i < 8; ++i) set_uniform_f32(ctx, p, fmt::format("vorticles_param{}", i), params[i]);
  set_uniform_vec3(ctx, p, "vorticles_orientation_const", s.vorticles_orientation_const);
  set_uniform_i32(ctx, p, "vorticles_spawn_rotation_axis", s.vorticles_spawn_rotation_axis);
  set_uniform_bool(ctx, p, "vorticles_invert_rotation_axis", s.vorticles_invert_rotation_axis);
  set_uniform_bool(ctx, p, "vorticles_randomize_rotation_axis", s.vorticles_randomize_rotation_axis);
  set_uniform_vec3(ctx, p, "vorticles_randomize_position", s.vorticles_randomize_position);
  set_uniform_f32(ctx, p, "vorticles_randomize_orientation", s.vorticles_randomize_orientation);
  set_uniform_i32(ctx, p, "vorticles_size_spreading", s.vorticles_size_spreading);
  set_uniform_vec3(ctx, p, "vorticles_position", s.vorticles_position);
  set_uniform_vec4(ctx, p, "vorticles_rotation", s.vorticles_rotation);
  set_uniform_bool(ctx, p, "vorticles_surface", s.vorticles_surface);
}

}  // namespace

// Velocity slot 0 stays current throughout, and slot 1 is only scratch space for the vorticity, so
// no chain is rotated here. The vorticity passes must run before the confinement, which reads both
// slots and changes the velocity in slot 0. Rotating the velocity in between would make the
// vorticity the state.
void do_vorticity(Context& ctx) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Sim: Vorticity + Vorticles");
  {
    Zone pass("Sim: Velocity Reduction");
    bind(ctx, {{T::Velocity, 0}}, {{T::Velocity_Coarse, 0}});
    dispatch(ctx, P::Velocity_Reduction, size_of(ctx, T::Velocity_Coarse), true);
  }
  // When this is skipped, coarse slot 1 holds values from some earlier step. The confinement below
  // is then built without its large-scale code, so the two conditions have to stay in agreement.
  if (s.large_vorticity > 0) {
    Zone pass("Sim: Calculate Large Vorticity");
    bind(ctx, {{T::Velocity_Coarse, 0}}, {{T::Velocity_Coarse, 1}, {T::Velocity_Coarse, 0, true}});
    dispatch(ctx, P::Vorticity, size_of(ctx, T::Velocity_Coarse), true);
  }
  {
    Zone pass("Sim: Calculate Vorticity");
    // Unit 1: the velocity again, for the taps.
    bind(ctx, {{T::Velocity, 0}}, {{T::Velocity, 1}, {T::Velocity, 0, true}});
    dispatch(ctx, P::Vorticity, size_of(ctx, T::Velocity), true);
  }
  if (s.vorticles_active) {
    Zone pass("Sim: Vorticles Update");
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_VORTICLES, s.ssbo_vorticles);
    bind(ctx, {{T::Velocity, 0}}, {});
    upload_vorticle_settings(ctx, P::Vorticles_Update);
    dispatch(ctx, P::Vorticles_Update, {uint32_t(s.vorticles_pool_size), 1, 1}, true);
    // The injection further down reads the vorticles this update stored, so the writes must be
    // made visible before it.
    gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
  }
  {
    Zone pass("Sim: Vorticity Confinement");
    const P p = P::Vorticity_Confinement;
    // The vorticity settings are percentages and go up as fractions: 50 becomes 0.5.
    const float large = s.large_vorticity * 0.01f;
    // Without large-scale vorticity the program is built without its code,
    // which a CPU rasteriser would run for every voxel.
    Variant_Scope variant(ctx, p, large > 0.0f ? "" : "#define VORTICITY_WITHOUT_LARGE 1\n");
    set_uniform_f32(ctx, p, "vorticity", s.vorticity * 0.01f);
    set_uniform_f32(ctx, p, "vorticity_velocity", s.vorticity_velocity * 0.01f);
    set_uniform_f32(ctx, p, "vorticity_temperature", s.vorticity_temperature * 0.01f);
    set_uniform_f32(ctx, p, "vorticity_smoke", s.vorticity_smoke * 0.01f);
    set_uniform_f32(ctx, p, "vorticity_constant", s.vorticity_constant * 0.01f);
    set_uniform_f32(ctx, p, "large_vorticity", large);
    // The program gets the reciprocal, so a ramp of 4 arrives as 0.25. The setting has to be
    // non-zero.
    set_uniform_f32(ctx, p, "vorticity_ramp", 1.0f / s.vorticity_ramp);
    set_uniform_f32(ctx, p, "u_dt", s.advection_uniforms.sim.dt);
    bind(ctx,
         {{T::Velocity, 1}, {T::Velocity, 0}, {T::Advection, 0}, {T::Velocity_Coarse, 1}, {T::Velocity_Coarse, 0}},
         {{T::Velocity, 0}, {T::Velocity, 1, true}});
    dispatch(ctx, p, size_of(ctx, T::Velocity), true);
  }
  if (s.vorticles_active) {
    Zone pass("Sim: Vorticles Injection");
    const P p = P::Vorticles_Injection;
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_VORTICLES, s.ssbo_vorticles);
    set_uniform_vec3(ctx, p, "sim_size", {float(s.num_voxels[0]), float(s.num_voxels[1]), float(s.num_voxels[2])});
    set_uniform_i32(ctx, p, "vorticles_count", s.vorticles_count);
    set_uniform_f32(ctx, p, "vorticles_ramp", s.vorticles_ramp);
    // Reads and writes velocity slot 0, after the confinement, so the vorticles' push is added on
    // top of the confined velocity.
    bind(ctx, {{T::Velocity, 0}}, {{T::Velocity, 0}});
    dispatch(ctx, p, size_of(ctx, T::Velocity), true);
  }
}

// ---------------------------------------------------------- mask, blend

void do_mask(Context& ctx, bool full, float time_in_seconds, float extra_smoke_density) {
  Simulation_Context& s = ctx.sim_ctx;
  std::optional<P> program;
  {
    Zone zone("Sim: Mask");
    upload_storage(s.ssbo_distance_fields_masks, BUFFER_BINDING_MASK_DISTANCE_DATA, s.uniforms_distance_ops_masks);
    auto samplers = [](T voxels) {
      return with_animation_textures({{voxels, 0}, {T::Velocity, 0}, {T::Curve_Array_Texture, 0}});
    };
    // The masked voxels go to slot 1 and the chain is not rotated, so slot 0 keeps the unmasked
    // state that the next step advects. A rotation here would feed the mask back into the
    // simulation, and it would build up step by step.
    const std::array<Texture_Binding, 1> out = {Texture_Binding{T::Advection, 1}};
    bind_textures(ctx, samplers(T::Advection), out);
    program = program_for_stack_depth(full ? P::Masking_2 : P::Masking_Minimal_2,
                                      s.uniforms_distance_ops_masks_max_depth, 1);
    if (!program) return;
    upload_masking_uniforms(ctx, *program, time_in_seconds, extra_smoke_density);
    // The minimal programs evaluate no shapes.
    const uint64_t operations = full ? uint64_t(std::max(s.masking_uniforms.num_shapes, 0)) : 0;
    const auto bind_pass = [&](T voxels, T target) {
      // The inner callable copies the texture names and the sampler helper, because the parameters
      // of the outer one are gone once it returns. Only the context and its settings, which
      // outlive the dispatch, are held by reference.
      return [&ctx, &s, samplers, voxels, target] {
        gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_MASK_DISTANCE_DATA,
                               s.ssbo_distance_fields_masks);
        const std::array<Texture_Binding, 1> image = {Texture_Binding{target, 1}};
        bind_textures(ctx, samplers(voxels), image);
      };
    };
    dispatch_shape_pass(ctx, *program, size_of(ctx, T::Advection), operations, bind_pass(T::Advection, T::Advection),
                        voxel_offset_of(ctx, *program));

    const int f = upscale_factor(s.upscaling);
    if (f == 1) return;
    Zone upscaled("Sim: Mask Upscaled");
    const std::array<Texture_Binding, 1> up_out = {Texture_Binding{T::Advection_Upscaled, 1}};
    P p = *program;
    if (s.fast_upscaler) {
      // The fast path samples the base grid and writes the upscaled one, which takes a program of
      // its own. The dereference relies on the upscaled families covering the same stack depths as
      // the base families, for which a program was found above.
      p = *program_for_stack_depth(full ? P::Masking_Upscaled_2 : P::Masking_Upscaled_Minimal_2,
                                   s.uniforms_distance_ops_masks_max_depth, 1);
      bind_textures(ctx, samplers(T::Advection), up_out);
      // This is a different program from the one set up above, so it needs the masking uniforms
      // itself. The other branch reuses the base program, which already has them.
      upload_masking_uniforms(ctx, p, time_in_seconds, extra_smoke_density);
    } else {
      bind_textures(ctx, samplers(T::Advection_Upscaled), up_out);
    }
    set_uniform_f32(ctx, p, "upscale", float(f));
    set_uniform_ivec3_size(ctx, p, isize_of(ctx, T::Advection_Upscaled));
    dispatch_shape_pass(ctx, p, size_of(ctx, T::Advection_Upscaled), operations,
                        bind_pass(s.fast_upscaler ? T::Advection : T::Advection_Upscaled, T::Advection_Upscaled),
                        voxel_offset_of(ctx, p));
  }
}

void do_frame_mask(Context& ctx) {
  const Simulation_Context& s = ctx.sim_ctx;
  // The full mask runs only when `vol_connect` is set; otherwise the minimal program does, which
  // evaluates no shapes. No extra smoke density is added here.
  do_mask(ctx, s.vol_connect, float(s.simulation_time), 0.0f);
}

void do_blend(Context& ctx, Texture_Name a, Texture_Name b, Texture_Name out, float blend) {
  Zone zone("Sim: Blend");
  set_uniform_f32(ctx, P::Blend, "blend", blend);
  // Current slots go in and the result goes straight into slot 0 of `out`, without a rotation. The
  // extent is that of `out`.
  bind(ctx, {{a, 0}, {b, 0}}, {{out, 0}});
  dispatch(ctx, P::Blend, size_of(ctx, out), true);
}

}  // namespace flamelux_simulator
