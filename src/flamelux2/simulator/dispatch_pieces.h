#pragma once
// What the simulator's passes share to run in pieces: the yield between
// pieces and passes, the dispatch of compute passes over pixels, voxels and
// items in pieces of bounded work, the costs the shape programs charge, the
// raster passes' pieces, and the fill of a texture. The solver's step, the
// render passes and the particle passes all stand above it.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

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
// The distinct masks whose result at a point the force pass keeps while it
// sums a list of forces (FORCE_MASKS_KEPT of shaders/Common/enums.glinc):
// a mask among the first that many the list reads is evaluated once at the
// point however many forces read it, any later one again for each reader.
inline constexpr int32_t FORCE_MASKS_KEPT = 8;
// The operations a voxel evaluates for the forces [start, start + count) of
// `Simulation_Context::uniforms_forces`: each force's own, and each mask as
// often as the shader evaluates it: once for all the forces that read one of
// the first `FORCE_MASKS_KEPT` distinct ranges, once a force past them.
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
// The work groups a device runs at once, by its GL_RENDERER string: on a
// CPU rasteriser one a thread it starts (`read_software_renderer_threads`; none,
// that is on the calling thread, counts as one); 1 on any other device,
// whose driver does not say how many it runs at once.
uint32_t device_parallel_groups(std::string_view renderer);
// The piece, in work groups (x, y, z), that `dispatch_shape_pass` tiles a
// pass of `groups` with, the last piece of each axis holding what is left:
// among the boxes whose voxels (`extent`, the pass's voxels, at 8 a group and
// clipped to it) number at most `most_voxels` (at least one group), the
// tiling whose pieces take the fewest rounds of `parallel` groups, a piece
// counting one round more for the finish and yield before it, the widest
// along x and then y where several take as many.
std::array<uint32_t, 3> shape_piece_groups(std::array<uint32_t, 3> extent, uint64_t most_voxels, uint32_t parallel);
// Dispatches `program` over the voxels of `extent` (x, y, z), a simulation
// pass whose voxels each evaluate `operations` of shape programs (8 × 8 × 8
// groups; `place(first, size)` sets on the program where the dispatch
// starts and how far it reaches, relative to the extent). Whenever the
// context has a yield and the pass costs more than `Context::piece_work`
// (its voxels at `SHAPE_PASS_VOXEL_COST` plus `operations` at
// `SHAPE_OPERATION_COST` each), it runs in pieces of at most that, boxes of
// whole groups that take the device's threads the fewest rounds
// (`shape_piece_groups`, `Context::parallel_groups`); before each piece the GPU finishes what it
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

// Every texel of the texture at `slot` (offset from the current one) of
// chain `name` becomes (value, value, value, value).
void do_set_value(Context& ctx, Texture_Name name, int64_t slot, float value);

}  // namespace flamelux_simulator
