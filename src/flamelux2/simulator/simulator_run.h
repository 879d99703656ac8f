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

#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

struct Context;

// Thrown by `yield` to end an interruptible render (`Context::render_interruptible`)
// that input asked to end, before its next piece.
struct Render_Interrupted {};

// Calls the context's yield procedure, if any, and then forgets every
// binding: the procedure may draw a UI frame with its own program and
// textures. In an interruptible render whose `Context::render_interrupt_wanted`
// answers true it first throws `Render_Interrupted`, drawing no frame.
void yield(Context& ctx);

// Dispatches `program` over the pixels of `extent` (x, y) in tiles, each
// with its first pixel in the uniform `pixel_offset`; the program's groups
// are 16 × 16, so every tile but the last of a row or column is a whole
// number of groups and no pixel is drawn twice. With
// `Context::yield_between_pieces` a tile holds at most `Context::piece_work`
// (its pixels times `pixel_cost`, at least one group), and before each
// tile the GPU finishes what it was given, the context yields and `bind`
// binds the pass's textures again; otherwise tiles are `tile` pixels square (0: the
// whole extent in one). A pixel's result does not depend on its tile. The
// caller places the barrier for what reads the result.
void dispatch_in_pieces(Context& ctx, Program_Type program, std::array<uint32_t, 2> extent, uint64_t pixel_cost,
                        uint32_t tile, const std::function<void()>& bind);
// `dispatch_in_pieces` whole outside a yielding render, then the barrier
// for the passes that sample or load what it stored.
void dispatch_image_in_pieces(Context& ctx, Program_Type program, std::array<uint32_t, 2> extent, uint64_t pixel_cost,
                              const std::function<void()>& bind);
// The render's image in pixels (x, y), half as wide when asked.
std::array<uint32_t, 2> image_extent(const Context& ctx, bool half_width = false);
// The same over the voxels of `extent` (x, y, z) in cubes, the first voxel
// of each in the uniform `voxel_offset`, for programs of 8 × 8 × 8 groups;
// whole outside a yielding render.
void dispatch_voxels_in_pieces(Context& ctx, Program_Type program, std::array<uint32_t, 3> extent,
                               uint64_t voxel_cost, const std::function<void()>& bind);
// The side of the tiles (`dimensions` 2) or cubes (3) those use for an
// item's cost: a multiple of `group`, the largest whose items times
// `item_cost` fit in `piece_work`, at least `group`.
uint32_t piece_side(uint64_t piece_work, uint64_t item_cost, int dimensions, uint32_t group);
// The same over `count` items of a one-dimensional pass (particles, runs of
// them), the first item of each piece in the uniform `item_offset`: pieces
// of a whole number of the program's groups, the last one's rounding the
// whole dispatch's, whole outside a yielding render.
void dispatch_items_in_pieces(Context& ctx, Program_Type program, uint32_t count, uint64_t item_cost,
                              const std::function<void()>& bind);
// What a voxel of a simulation pass that evaluates shape programs (the
// emitters' shapes and the forces' masks in the injection, the colliders in
// the gradient, the volume's mask) costs, in the units of
// `Context::piece_work`: the voxel's own work, and each operation of the
// programs evaluated there (a CPU rasteriser runs the evaluator's whole body
// for every operation, whichever it is). A force costs an operation besides
// its mask.
inline constexpr uint64_t SHAPE_PASS_VOXEL_COST = 16;
inline constexpr uint64_t SHAPE_OPERATION_COST = 16;
inline constexpr uint64_t FORCE_OPERATIONS = 1;
// A particle record a particle pass that evaluates shape programs writes
// (spawned, moved and laid out in its trail, fed back), in the same units.
inline constexpr uint64_t SHAPE_PASS_PARTICLE_COST = 16;
// The operations a voxel evaluates for the forces [start, start + count) of
// `Simulation_Context::uniforms_forces`: each force's own, and each mask once
// for a run of forces that read the same range, as the shader does.
uint64_t force_operations(const Simulation_Context& s, int64_t start, int64_t count);
// The same over a list of forces (the particles' own, say).
uint64_t force_operations(std::span<const Force> forces, int64_t start, int64_t count);
// The operations of a voxel of the injection: the forces that act on the
// whole grid, and with `with_emitters` each emitter's shapes and forces.
uint64_t injection_operations(const Simulation_Context& s, bool with_emitters);
// The operations of a voxel of the gradient: each collider's shapes, seven
// times for a volume collider (its distance and the six taps of its
// gradient).
uint64_t collider_operations(const Simulation_Context& s);
// The particle passes that evaluate the colliders' shapes at each particle.
enum class Particle_Collider_Pass {
  Physics,         // a particle pushed off the particle colliders
  Shape_Particles  // a shape particle's collisions with every collider
};
// The operations a particle of `pass` evaluates: the physics, the distance
// and the six taps of the gradient of each particle collider; a shape
// particle, those and the winning shape's velocity for every collider.
uint64_t particle_collider_operations(const Simulation_Context& s, Particle_Collider_Pass pass);
// The operations a render pass that meets the shapes evaluates at a point
// (a step of the shapes' raymarch, a voxel of the scattering levels' shape
// passes): every collider's and emitter's shapes and, `with_forces`, the
// forces' own and their masks.
uint64_t shape_render_operations(const Simulation_Context& s, bool with_forces);
// Binds the shape programs' storage (the colliders', emitters' and
// particles' shapes, the forces) again, as a render pass's pieces do after
// a yield.
void bind_shape_storage(const Simulation_Context& s);
// What an item of a pass costs whose own work is `item_cost` and which
// evaluates `operations` of shape programs (at `SHAPE_OPERATION_COST`
// each), saturating far below overflow.
uint64_t shape_item_cost(uint64_t item_cost, uint64_t operations);
// Dispatches `program` over the items [first, first + count) of a
// one-dimensional pass (particles, trail groups) whose items each cost
// `item_cost` and evaluate `operations` of shape programs, the first item of
// each dispatch in the uniform `item_offset`: as `dispatch_shape_pass` does
// for voxels, in pieces of a whole number of the program's groups (at least
// one) costing at most `Context::piece_work` whenever the context has a
// yield and the items cost more, the GPU finishing before each, the context
// yielding (never ending the step) and `bind` binding the pass's textures
// and buffers again after a shader-storage barrier; otherwise in one
// dispatch. An item's result does not depend on its piece. Leaves
// `item_offset` at 0; the caller places the barrier for what reads the
// result.
void dispatch_shape_items(Context& ctx, Program_Type program, uint32_t first, uint32_t count, uint64_t item_cost,
                          uint64_t operations, const std::function<void()>& bind);
// Dispatches `program` over the voxels of `extent` (x, y, z), a simulation
// pass whose voxels each evaluate `operations` of shape programs (8 × 8 × 8
// groups; `place(first, size)` sets on the program where the dispatch
// starts and how far it reaches, relative to the extent). Whenever the
// context has a yield and the pass costs more than `Context::piece_work`
// (its voxels at `SHAPE_PASS_VOXEL_COST` plus `operations` at
// `SHAPE_OPERATION_COST` each), it runs in pieces of at most that, slabs of
// whole layers (z) a whole number of groups deep where one group deep fits,
// else cubes of whole groups; before each piece the GPU finishes what it
// was given, the context yields (a stop is looked at there; the step is
// never ended there) and `bind` binds the pass's textures and buffers
// again; otherwise in one dispatch. A voxel's result does not depend on its
// piece. Ends with the barrier for the passes that sample or load what it
// stored.
void dispatch_shape_pass(Context& ctx, Program_Type program, std::array<uint32_t, 3> extent, uint64_t operations,
                         const std::function<void()>& bind,
                         const std::function<void(std::array<uint32_t, 3> first, std::array<uint32_t, 3> size)>& place);

// What the particles' injections into an accumulation grid (the lighting's
// and the shadows') cost, in steps of the volume's ray: a voxel of the grid
// cleared, a particle read and stored into its voxel.
inline constexpr uint64_t ACCUMULATION_VOXEL_COST = 1;
inline constexpr uint64_t INJECTED_PARTICLE_COST = 4;

// Where a raster pass draws and what its pieces cost: the target's pixels,
// what a pixel of a tile may cost whatever a piece's range draws there, and
// what an item (a vertex, an instance) costs before any pixel.
struct Raster_Work {
  std::array<uint32_t, 2> extent{};
  uint64_t pixel_cost = 1;
  uint64_t item_cost = 1;
  // Items of one primitive: a range never splits one.
  uint32_t primitive = 1;
};
// Draws the items of `counts` (one entry a draw call, in order) with
// `draw(call, first, count)`. Outside a yielding render each call draws
// whole, once, in the state the caller set. With
// `Context::yield_between_pieces` the items, taken in their order across the
// calls, go in consecutive ranges of whole primitives, each drawn in scissor
// tiles of the target, a piece (a range in one tile) costing at most
// `Context::piece_work` (the range's items and the tile's pixels at their
// costs, at least one primitive in a 16 × 16 tile); before each piece the GPU
// finishes what it was given, the context yields and `restore` sets again
// all the raster state the pass relies on (`set_raster_defaults`, then the
// pass's framebuffer, viewport, blending, depth, program, vertex array,
// buffers and textures), which the UI's frame may have changed. A pixel's
// fragments come in primitive order either way, so the picture is the
// unsplit one. Leaves the scissor test off.
void draw_in_pieces(Context& ctx, const Raster_Work& work, std::span<const uint64_t> counts,
                    const std::function<void()>& restore,
                    const std::function<void(size_t call, uint64_t first, uint64_t count)>& draw);
// The fixed-function state every raster pass of the simulator draws with,
// whatever a UI frame left: no scissor, culling, stencil, logic op,
// rasterizer discard, polygon offset or sRGB conversion; filled polygons;
// every colour channel and depth written; depth compared with less over the
// range 0 to 1. Each pass then sets its blending and depth test.
void set_raster_defaults();

// One solver step: vorticity (before advection when asked), advection and
// injection, particle injection, diffusion, vorticity, projection, and the
// particle update when the scene has particles, with a yield between
// complete passes.
void do_step(Context& ctx);

// Every texel of the texture at `slot` (offset from the current one) of
// chain `name` becomes (value, value, value, value).
void do_set_value(Context& ctx, Texture_Name name, int64_t slot, float value);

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
