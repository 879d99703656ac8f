#include "flamelux2/simulator/dispatch_pieces.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/renderer_threads.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/storage.h"
#include "gl/gl.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

// The yield that never ends what runs: the simulation's passes change its
// state, which a pass ended half way would leave torn.
void yield_uninterrupted(Context& ctx) {
  if (ctx.yield == nullptr) return;
  ctx.yield();
  // The procedure may have drawn a nested UI frame, which binds its own
  // program and textures.
  clear_binding_caches(ctx);
}

}  // namespace

void yield(Context& ctx) {
  // Input that waits ends the render before its next piece, so the window
  // answers it in a frame of its own, whatever a piece costs on the device.
  if (ctx.yield_between_pieces && ctx.render_interruptible && ctx.render_interrupt_wanted != nullptr &&
      ctx.render_interrupt_wanted())
    throw Render_Interrupted{};
  yield_uninterrupted(ctx);
}

uint32_t piece_side(uint64_t piece_work, uint64_t item_cost, int dimensions, uint32_t group) {
  // Past 2^48 items every side is the largest: no product below overflows.
  const uint64_t items = std::min(piece_work / std::max<uint64_t>(item_cost, 1), uint64_t(1) << 48);
  const auto fits = [&](uint64_t side) {
    uint64_t n = 1;
    for (int d = 0; d < dimensions; ++d) n *= side;
    return n <= items;
  };
  uint64_t side = uint64_t(std::pow(double(items), 1.0 / dimensions)) + 1;
  while (side > 0 && !fits(side)) --side;  // the root of a double may round either way
  side = side / group * group;
  return uint32_t(std::clamp<uint64_t>(side, group, uint64_t(1) << 16));
}

namespace {

// How the tiles of a pass yield: not at all, as a yielding render does
// (input may end it before a tile), or as the simulation's passes do (never
// ended there).
enum class Tile_Yield { None, Render, Uninterrupted };

// The tiles of `extent` of `side` on each axis (0: the whole extent), the
// context yielding before each as `yields` says; `place` sets the first
// item of a tile, and its size, on the program.
void dispatch_tiles(Context& ctx, Program_Type program, std::array<uint32_t, 3> extent, std::array<uint32_t, 3> side,
                    Tile_Yield yields, const std::function<void()>& bind,
                    const std::function<void(std::array<uint32_t, 3>, std::array<uint32_t, 3>)>& place) {
  std::array<uint32_t, 3> step{};
  for (size_t a = 0; a < 3; ++a) step[a] = side[a] == 0 ? std::max(extent[a], 1u) : side[a];
  for (uint32_t z = 0; z < extent[2]; z += step[2]) {
    for (uint32_t y = 0; y < extent[1]; y += step[1]) {
      for (uint32_t x = 0; x < extent[0]; x += step[0]) {
        if (yields != Tile_Yield::None) {
          // What ran before is done before the UI draws, so what runs
          // between two yields is one piece, on any device.
          if (gl::api.Finish != nullptr) gl::api.Finish();
          if (yields == Tile_Yield::Render) yield(ctx);
          else yield_uninterrupted(ctx);
          bind();
        }
        const std::array<uint32_t, 3> size = {std::min(step[0], extent[0] - x), std::min(step[1], extent[1] - y),
                                              std::min(step[2], extent[2] - z)};
        place({x, y, z}, size);
        dispatch(ctx, program, size, false);
      }
    }
  }
  // The program's next whole dispatch elsewhere starts at the first item.
  place({0, 0, 0}, extent);
}

Tile_Yield render_tile_yield(const Context& ctx) {
  return ctx.yield_between_pieces ? Tile_Yield::Render : Tile_Yield::None;
}

}  // namespace

void dispatch_in_pieces(Context& ctx, Program_Type program, std::array<uint32_t, 2> extent, uint64_t pixel_cost,
                        uint32_t tile, const std::function<void()>& bind) {
  const uint32_t side = ctx.yield_between_pieces ? piece_side(ctx.piece_work, pixel_cost, 2, 16) : tile;
  dispatch_tiles(ctx, program, {extent[0], extent[1], 1}, {side, side, 0}, render_tile_yield(ctx), bind,
                 [&](std::array<uint32_t, 3> at, std::array<uint32_t, 3>) {
                   set_uniform_ivec2(ctx, program, "pixel_offset", {int32_t(at[0]), int32_t(at[1])});
                 });
}

void dispatch_image_in_pieces(Context& ctx, Program_Type program, std::array<uint32_t, 2> extent, uint64_t pixel_cost,
                              const std::function<void()>& bind) {
  dispatch_in_pieces(ctx, program, extent, pixel_cost, 0, bind);
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

std::array<uint32_t, 2> image_extent(const Context& ctx, bool half_width) {
  const std::array<int64_t, 2>& r = ctx.sim_ctx.render_size;
  const uint32_t w = uint32_t(std::max<int64_t>(r[0], 0)), h = uint32_t(std::max<int64_t>(r[1], 0));
  return {half_width ? w >> 1 : w, h};
}

void dispatch_voxels_in_pieces(Context& ctx, Program_Type program, std::array<uint32_t, 3> extent,
                               uint64_t voxel_cost, const std::function<void()>& bind) {
  const uint32_t side = ctx.yield_between_pieces ? piece_side(ctx.piece_work, voxel_cost, 3, 8) : 0;
  dispatch_tiles(ctx, program, extent, {side, side, side}, render_tile_yield(ctx), bind,
                 [&](std::array<uint32_t, 3> at, std::array<uint32_t, 3>) {
                   set_uniform_ivec3(ctx, program, "voxel_offset", {int32_t(at[0]), int32_t(at[1]), int32_t(at[2])});
                 });
}

uint64_t force_operations(const Simulation_Context& s, int64_t start, int64_t count) {
  return force_operations(std::span<const Force>(s.uniforms_forces), start, count);
}

uint64_t force_operations(std::span<const Force> forces, int64_t start, int64_t count) {
  const int64_t first = std::clamp<int64_t>(start, 0, int64_t(forces.size()));
  const int64_t end = std::clamp<int64_t>(start + std::max<int64_t>(count, 0), first, int64_t(forces.size()));
  uint64_t operations = 0;
  // The ranges whose result the shader keeps, as it meets them.
  std::array<std::pair<int32_t, int32_t>, size_t(FORCE_MASKS_KEPT)> kept{};
  size_t kept_count = 0;
  for (int64_t i = first; i < end; ++i) {
    const Force& f = forces[size_t(i)];
    operations += FORCE_OPERATIONS;
    if (f.num_shapes <= 0) continue;
    const std::pair<int32_t, int32_t> range{f.start_shapes, f.num_shapes};
    const auto kept_end = kept.begin() + std::ptrdiff_t(kept_count);
    if (std::find(kept.begin(), kept_end, range) != kept_end) continue;
    if (kept_count < kept.size()) kept[kept_count++] = range;
    operations += uint64_t(f.num_shapes);
  }
  return operations;
}

uint64_t injection_operations(const Simulation_Context& s, bool with_emitters) {
  const Uniforms_Advect& u = s.advection_uniforms;
  uint64_t operations = force_operations(s, u.sim.start_forces, u.sim.num_forces);
  for (int e = 0; with_emitters && e < std::min(u.emitterCount, MAX_EMITTERS); ++e) {
    const Uniforms_Advect_Emitter& em = u.emitter[size_t(e)];
    operations += uint64_t(std::max(em.num_shapes, 0)) + force_operations(s, em.start_forces, em.num_forces);
  }
  return operations;
}

uint64_t particle_collider_operations(const Simulation_Context& s, Particle_Collider_Pass pass) {
  const Uniforms_Colliders& u = s.collision_uniforms;
  uint64_t operations = 0;
  for (int c = 0; c < std::min(u.colliderCount, MAX_COLLIDERS); ++c) {
    const Uniforms_Advect_Collider& collider = u.collider[size_t(c)];
    // The physics moves particles off the particle colliders only: the
    // distance and the six taps of its gradient; a shape particle meets
    // every collider: the distance, the velocity's and the gradient's.
    if (pass == Particle_Collider_Pass::Physics &&
        !collider.flags.has(Advect_Collider_Flags::PARTICLE_COLLIDER))
      continue;
    const uint64_t taps = pass == Particle_Collider_Pass::Physics ? 7 : 8;
    operations += uint64_t(std::max(collider.num_shapes, 0)) * taps;
  }
  return operations;
}

uint64_t shape_render_operations(const Simulation_Context& s, bool with_forces) {
  uint64_t operations = 0;
  const Uniforms_Colliders& colliders = s.collision_uniforms;
  for (int c = 0; c < std::min(colliders.colliderCount, MAX_COLLIDERS); ++c)
    operations += uint64_t(std::max(colliders.collider[size_t(c)].num_shapes, 0));
  const Uniforms_Advect_Limited& emitters = s.advection_uniforms_limited;
  for (int e = 0; e < std::min(emitters.emitterCount, MAX_EMITTERS); ++e)
    operations += uint64_t(std::max(emitters.emitter[size_t(e)].num_shapes, 0));
  if (with_forces) operations += force_operations(s, 0, int64_t(s.uniforms_forces.size()));
  return operations;
}

void bind_shape_storage(const Simulation_Context& s) {
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_COLLIDER_DISTANCE_DATA,
                         s.ssbo_distance_fields_collider);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_EMITTER_DISTANCE_DATA, s.ssbo_distance_fields);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLE_DATA, s.ssbo_particles);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_FORCE_DATA, s.ssbo_forces);
}

uint64_t collider_operations(const Simulation_Context& s) {
  const Uniforms_Colliders& u = s.collision_uniforms;
  uint64_t operations = 0;
  for (int c = 0; c < std::min(u.colliderCount, MAX_COLLIDERS); ++c) {
    const Uniforms_Advect_Collider& collider = u.collider[size_t(c)];
    const uint64_t taps = collider.flags.has(Advect_Collider_Flags::VOLUME_COLLIDER) ? 7 : 1;
    operations += uint64_t(std::max(collider.num_shapes, 0)) * taps;
  }
  return operations;
}

uint32_t device_parallel_groups(std::string_view renderer) {
  if (!is_cpu_rasteriser(renderer)) return 1;
  return uint32_t(std::max(read_software_renderer_threads().threads, 1L));
}

std::array<uint32_t, 3> shape_piece_groups(std::array<uint32_t, 3> extent, uint64_t most_voxels, uint32_t parallel) {
  constexpr uint32_t GROUP = 8;
  std::array<uint32_t, 3> groups{};
  for (size_t a = 0; a < 3; ++a) groups[a] = std::max<uint32_t>((extent[a] + GROUP - 1) / GROUP, 1);
  // Per axis, the sizes that split it into n pieces, for every n: no other
  // size gives a tiling of fewer pieces along it.
  std::array<std::vector<uint32_t>, 3> sizes;
  for (size_t a = 0; a < 3; ++a) {
    for (uint32_t n = 1; n <= groups[a]; ++n) {
      const uint32_t s = (groups[a] + n - 1) / n;
      if (sizes[a].empty() || sizes[a].back() != s) sizes[a].push_back(s);
    }
  }
  const uint64_t width = std::max<uint32_t>(parallel, 1);
  const auto voxels_of = [&](size_t a, uint32_t s) { return std::min<uint64_t>(uint64_t(s) * GROUP, extent[a]); };
  std::array<uint32_t, 3> best = {1, 1, 1};
  uint64_t best_rounds = UINT64_MAX;
  for (uint32_t sx : sizes[0]) {
    for (uint32_t sy : sizes[1]) {
      for (uint32_t sz : sizes[2]) {
        if (voxels_of(0, sx) * voxels_of(1, sy) * voxels_of(2, sz) > most_voxels && (sx | sy | sz) != 1) continue;
        // Along each axis the whole pieces and the one left over, if any.
        const std::array<uint32_t, 3> s = {sx, sy, sz};
        std::array<std::array<uint64_t, 2>, 3> count{}, size{};
        for (size_t a = 0; a < 3; ++a) {
          count[a] = {groups[a] / s[a], groups[a] % s[a] != 0 ? 1u : 0u};
          size[a] = {s[a], groups[a] % s[a]};
        }
        uint64_t rounds = 0;
        for (int k = 0; k < 8; ++k) {
          const uint64_t n = count[0][k & 1] * count[1][(k >> 1) & 1] * count[2][k >> 2];
          const uint64_t g = size[0][k & 1] * size[1][(k >> 1) & 1] * size[2][k >> 2];
          rounds += n * ((g + width - 1) / width + 1);
        }
        if (rounds < best_rounds) best_rounds = rounds, best = s;
      }
    }
  }
  return best;
}

void dispatch_shape_pass(Context& ctx, Program_Type program, std::array<uint32_t, 3> extent, uint64_t operations,
                         const std::function<void()>& bind,
                         const std::function<void(std::array<uint32_t, 3> first, std::array<uint32_t, 3> size)>& place) {
  const uint64_t voxel_cost = shape_item_cost(SHAPE_PASS_VOXEL_COST, operations);
  const uint64_t voxels = uint64_t(extent[0]) * extent[1] * extent[2];
  const uint64_t items = ctx.piece_work / voxel_cost;
  const bool pieces = ctx.yield != nullptr && voxels > items;
  std::array<uint32_t, 3> side{};
  if (pieces) {
    const std::array<uint32_t, 3> g = shape_piece_groups(extent, items, ctx.parallel_groups);
    for (size_t a = 0; a < 3; ++a) side[a] = g[a] * 8 >= extent[a] ? 0 : g[a] * 8;
  }
  dispatch_tiles(ctx, program, extent, side, pieces ? Tile_Yield::Uninterrupted : Tile_Yield::None, bind, place);
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

namespace {

// The items [first, first + count) of a one-dimensional pass in pieces of
// `side` items (0: one piece), yielding before each as `yields` says.
void dispatch_items(Context& ctx, Program_Type program, uint32_t first, uint32_t count, uint32_t side,
                    Tile_Yield yields, const std::function<void()>& bind) {
  // The pieces of a pass that counts into its buffer with atomics see the
  // counts of the pieces before.
  const auto bind_piece = [&] {
    gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_ATOMIC_COUNTER_BARRIER_BIT);
    bind();
  };
  dispatch_tiles(ctx, program, {count, 1, 1}, {side, 0, 0}, yields, bind_piece,
                 [&](std::array<uint32_t, 3> at, std::array<uint32_t, 3>) {
                   set_uniform_u32(ctx, program, "item_offset", first + at[0]);
                 });
  // The program's next whole dispatch elsewhere starts at the first item.
  if (first != 0) set_uniform_u32(ctx, program, "item_offset", 0);
}

// The items a piece of `program` holds at `item_cost` each: a whole number
// of its groups, at least one.
uint32_t item_piece_side(const Context& ctx, Program_Type program, uint64_t item_cost) {
  const auto* compute = std::get_if<Program_Compute>(&ctx.programs[size_t(program)]);
  const uint64_t group = compute != nullptr && compute->local_size[0] > 0 ? compute->local_size[0] : 1;
  const uint64_t items = ctx.piece_work / std::max<uint64_t>(item_cost, 1) / group * group;
  return uint32_t(std::clamp<uint64_t>(items, group, uint64_t(1) << 31));
}

}  // namespace

void dispatch_items_in_pieces(Context& ctx, Program_Type program, uint32_t count, uint64_t item_cost,
                              const std::function<void()>& bind) {
  const uint32_t side = ctx.yield_between_pieces ? item_piece_side(ctx, program, item_cost) : 0;
  dispatch_items(ctx, program, 0, count, side, render_tile_yield(ctx), bind);
}

uint64_t shape_item_cost(uint64_t item_cost, uint64_t operations) {
  // Past 2^40 operations an item costs the most: no product below overflows.
  return std::min(item_cost, uint64_t(1) << 40) + std::min(operations, uint64_t(1) << 40) * SHAPE_OPERATION_COST;
}

void dispatch_shape_items(Context& ctx, Program_Type program, uint32_t first, uint32_t count, uint64_t item_cost,
                          uint64_t operations, const std::function<void()>& bind) {
  const uint64_t cost = shape_item_cost(item_cost, operations);
  const bool pieces = ctx.yield != nullptr && uint64_t(count) > ctx.piece_work / cost;
  dispatch_items(ctx, program, first, count, pieces ? item_piece_side(ctx, program, cost) : 0,
                 pieces ? Tile_Yield::Uninterrupted : Tile_Yield::None, bind);
}

void set_raster_defaults() {
  for (GLenum cap : {GL_SCISSOR_TEST, GL_CULL_FACE, GL_STENCIL_TEST, GL_COLOR_LOGIC_OP, GL_RASTERIZER_DISCARD,
                     GL_POLYGON_OFFSET_FILL, GL_FRAMEBUFFER_SRGB, GL_SAMPLE_ALPHA_TO_COVERAGE, GL_DEPTH_CLAMP})
    gl::api.Disable(cap);
  gl::api.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  gl::api.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl::api.DepthMask(GL_TRUE);
  gl::api.DepthFunc(GL_LESS);
  gl::api.DepthRangef(0.0f, 1.0f);
}

void draw_in_pieces(Context& ctx, const Raster_Work& work, std::span<const uint64_t> counts,
                    const std::function<void()>& restore,
                    const std::function<void(size_t call, uint64_t first, uint64_t count)>& draw) {
  if (!ctx.yield_between_pieces) {
    for (size_t i = 0; i < counts.size(); ++i) draw(i, 0, counts[i]);
    return;
  }
  // A call's items past its last whole primitive draw nothing: dropped, so
  // that every call starts a primitive in the items taken together.
  const uint64_t primitive = std::max<uint32_t>(work.primitive, 1);
  std::vector<uint64_t> whole(counts.begin(), counts.end());
  uint64_t total = 0;
  for (uint64_t& c : whole) total += c -= c % primitive;
  // Half the work at most for a range's items, at least one primitive; the
  // rest for the pixels of its tile.
  const uint64_t item_cost = std::max<uint64_t>(work.item_cost, 1);
  const uint64_t primitives = (total + primitive - 1) / primitive;
  const uint64_t range_primitives =
      std::clamp<uint64_t>(ctx.piece_work / 2 / item_cost / primitive, 1, std::max<uint64_t>(primitives, 1));
  const uint64_t range = range_primitives * primitive;
  const uint64_t range_cost = std::min(range, total) * item_cost;
  const uint64_t tile_work = ctx.piece_work > range_cost ? ctx.piece_work - range_cost : 0;
  const uint32_t side = piece_side(tile_work, work.pixel_cost, 2, 16);
  const auto [w, h] = work.extent;
  for (uint64_t start = 0; start < total; start += range) {
    const uint64_t end = std::min(total, start + range);
    for (uint32_t y = 0; y < h; y += side) {
      for (uint32_t x = 0; x < w; x += side) {
        if (gl::api.Finish != nullptr) gl::api.Finish();
        yield(ctx);
        restore();
        gl::api.Enable(GL_SCISSOR_TEST);
        gl::api.Scissor(GLint(x), GLint(y), GLsizei(std::min(side, w - x)), GLsizei(std::min(side, h - y)));
        // The parts of the calls the range holds, in order.
        uint64_t base = 0;
        for (size_t i = 0; i < whole.size() && base < end; base += whole[i], ++i) {
          const uint64_t first = std::max(start, base), last = std::min(end, base + whole[i]);
          if (first < last) draw(i, first - base, last - first);
        }
      }
    }
  }
  gl::api.Disable(GL_SCISSOR_TEST);
}

void do_set_value(Context& ctx, Texture_Name name, int64_t slot, float value) {
  const std::string label = fmt::format("Sim: Set Value Texture {}", texture_name_string(name));
  quorvane_profiler::Scoped_OpenGL_Block zone(label);
  set_uniform_vec4(ctx, Program_Type::Init, "init_value", {value, value, value, value});
  const Texture_Binding images[] = {{name, slot}};
  const auto bind_fill = [&] { bind_textures(ctx, {}, images); };
  bind_fill();
  dispatch_voxels_in_pieces(ctx, Program_Type::Init, ctx.texture(name).size, 1, bind_fill);
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

}  // namespace flamelux_simulator
