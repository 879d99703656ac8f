#pragma once
// The solver step and its passes: advection with injection, diffusion,
// vorticity and vorticles, pressure projection by multigrid, and the mask
// and blend passes that turn the simulated voxels into rendered ones. Each
// pass opens its profiler zone, sets its uniforms by name, binds its
// textures by chain and slot and dispatches with a texture-fetch barrier.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "flamelux2/simulator/dispatch_pieces.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

struct Context;

// One solver step: vorticity (before advection when asked), advection and
// injection, particle injection, diffusion, vorticity, projection, and the
// particle update when the scene has particles, with a yield between
// complete passes.
void do_step(Context& ctx);

// Exchanges the contents of the current textures of `a` and `b` over the
// size of `b`.
void do_swap(Context& ctx, Texture_Name a, Texture_Name b);

void do_advect(Context& ctx);
void do_diffusion(Context& ctx);
void do_vorticity(Context& ctx);
void do_divergence(Context& ctx, bool write_pressure);
void do_multigrid(Context& ctx);
void do_gradient(Context& ctx);

// Marks every vorticle of the pool dead (start-up and hard resets).
void init_vorticles(Context& ctx);

// The mask pass into the spare slot of `Advection` (and of
// `Advection_Upscaled` when upscaling): the full programs when `full`, else
// the remap-only ones.
void do_mask(Context& ctx, bool full, float time_in_seconds, float extra_smoke_density);
// The frame's own mask of the volume, as the frame makes it after its step:
// the project's masking (`vol_connect`) at the simulation time, no density
// added. What the frame's renders and exports read.
void do_frame_mask(Context& ctx);

// mix(a, b, blend) into `out` (current slots) over the size of `out`.
void do_blend(Context& ctx, Texture_Name a, Texture_Name b, Texture_Name out, float blend);

// Program choices of the step. None when a mode lies outside its
// enumerators or the stack depth exceeds 21: the pass is then skipped.
std::optional<Program_Type> advection_program_for(const Simulation_Context& s, bool upscale);
std::optional<Program_Type> injection_program_for(const Simulation_Context& s);

// A box of voxels [lo, hi) of the velocity grid.
struct Voxel_Box {
  std::array<int32_t, 3> lo{};
  std::array<int32_t, 3> hi{};
};

// The voxels of an `n` grid outside which no emitter injects anything, or
// none when that cannot be bounded or is the whole grid. An empty box when
// no emitter can inject at all.
std::optional<Voxel_Box> injection_region(const Simulation_Context& s, std::array<int32_t, 3> n);

// 1, 2, 3 or 4 for None, X2, X3, X4 (1 for anything else).
int upscale_factor(Upscaler_Setting setting);

// Coarse multigrid levels for a grid: the halvings whose every component
// stays a multiple of 8 and at least 8, at most 4, at most `max_depth`.
int multigrid_level_count(std::array<int64_t, 3> num_voxels, int32_t max_depth);

// The counts the pressure solver runs, each brought into [0, its ceiling]:
// a project may hold any count (the fields' ranges are soft), and past four
// times the top of each range a step gains nothing it could show while its
// cost grows without end. The levels follow `multigrid_level_count`.
inline constexpr int64_t MAX_MULTIGRID_CYCLES = 16;
inline constexpr int64_t MAX_COARSE_SOLVER_ITERATIONS = 400;
inline constexpr int64_t MAX_SMOOTH_ITERATIONS = 40;
inline constexpr int64_t MAX_CORRECTION_ITERATIONS = 40;
struct Solver_Counts {
  int cycles = 0;
  int levels = 0;
  int coarse_sweeps = 0;
  int pre_smooth = 0;   // on level 0; one more per deeper level
  int post_smooth = 0;  // on level 0; two more per deeper level
  int corrections = 0;
};
Solver_Counts solver_counts(const Simulation_Context& s);

// The projection's programs (divergence, sweeps, residual, restriction,
// prolongation) each walk a column of this many vertices along z (COLUMN in
// their sources): their dispatches cover one column per invocation.
inline constexpr uint32_t PROJECTION_COLUMN = 8;

// The diffusion planned for one step (variances in voxels squared).
struct Diffusion_Plan {
  int voxel_passes = 0;
  std::array<float, 4> voxel_variance{};  // per pass, per channel
  int upscaled_passes = 0;
  std::array<float, 4> upscaled_variance{};
  int velocity_passes = 0;
  float velocity_variance = 0;
};

// Accumulates this step's variances into `diffusion_state`, takes out what
// is applied and returns the passes. A timestep of 0 or less adds nothing.
Diffusion_Plan plan_diffusion(Simulation_Context& s);

// The kernel of one pass: half-size K (a multiple of 4, 4..44) and the
// weights of offsets 0..K per channel, normalised over -K..K.
struct Diffusion_Kernel {
  int half_size = 4;
  std::vector<std::array<float, 4>> weights;
};
Diffusion_Kernel diffusion_kernel(std::array<float, 4> variance);

}  // namespace flamelux_simulator
