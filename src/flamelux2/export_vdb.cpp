// The VDB export's frame: GPU block masks, read-back, grids, transforms and
// the write. The CPU build it drives lives in export_vdb_build.cpp.
#include "flamelux2/export_vdb.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "flamelux2/export_simulation.h"
#include "flamelux2/export_timings.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/startup.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qam/qam.h"
#include "qam/volume.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qts/version.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux2 {

namespace sim_ns = flamelux_simulator;

namespace {

// The volume must outlive the returned request, because the writer reads it while it works.
// vdb_wait_pending_write therefore waits before it frees.
qam::Resource* write_through_assets(std::string_view path, qam::Volume* volume) {
  // Flag bit 0: the writer borrows the export's volume instead of copying it.
  return qam::write_file(export_assets, path, "VDB", volume, 1);
}

// A height or depth of 0 counts as 1, so that products and block counts stay usable for a texture
// with fewer than three dimensions. The width is taken as it is.
std::array<int32_t, 3> chain_size(const sim_ns::Texture_Swap_Chain& chain) {
  return {int32_t(chain.w()), int32_t(std::max(chain.h(), 1u)), int32_t(std::max(chain.d(), 1u))};
}

// Rounds up to whole blocks of 8: 64 voxels give 8 blocks, 65 give 9, and the last block is then
// only partly covered by the texture.
std::array<int32_t, 3> block_counts(const std::array<int32_t, 3>& size) {
  std::array<int32_t, 3> b{};
  for (size_t a = 0; a < 3; a++) b[a] = int32_t((uint32_t(size[a]) + 7u) >> 3);
  return b;
}

// The first factor is widened, so the whole product is computed in 64 bits. 2048 × 2048 × 2048
// would already overflow an int32_t.
int64_t product(const std::array<int32_t, 3>& v) { return int64_t(v[0]) * v[1] * v[2]; }

// Setup and dump_vdb both choose the scalar texture here, so the planned memory and the texture
// read back agree on the upscaling.
const sim_ns::Texture_Swap_Chain& density_chain(sim_ns::Context& ctx, const sim_ns::Simulation_Context& sim) {
  return ctx.texture(sim.upscaling == sim_ns::Upscaler_Setting::None ? sim_ns::Texture_Name::Advection
                                                                      : sim_ns::Texture_Name::Advection_Upscaled);
}

// Unit 0 is rebound only when the cached handle differs. The cache and the GL binding must change
// together, or a later call would skip a bind that is needed.
void bind_sampled(sim_ns::Context& ctx, const sim_ns::Texture_Swap_Chain& chain, int64_t k) {
  const sim_ns::Handle h = sim_ns::get_texture_chain_handle(chain, k);
  if (ctx.current_texture_unit_handle[0] == h) return;
  gl::api.BindTextureUnit(0, GLuint(h));
  ctx.current_texture_unit_handle[0] = h;
}

// Binds level 0 as a layered image (the GL_TRUE), so a pass can write every z layer of the 3D
// texture and not just one slice.
void bind_image(sim_ns::Context& ctx, const sim_ns::Texture_Swap_Chain& chain, int64_t k) {
  const sim_ns::Handle h = sim_ns::get_texture_chain_handle(chain, k);
  if (ctx.current_image_unit_handle[0] == h) return;
  gl::api.BindImageTexture(0, GLuint(h), 0, GL_TRUE, 0, GL_WRITE_ONLY, sim_ns::gl_internal_format(chain.internal));
  ctx.current_image_unit_handle[0] = h;
}

// Whole level 0 of a chain's texture into client memory, in slabs of whole
// z layers of under 2 GiB (what one read can be told); false when the
// destination is too small for it.
bool read_texture(const sim_ns::Texture_Swap_Chain& chain, int64_t k, GLenum format, GLenum type,
                  int64_t bytes_per_texel, std::span<uint8_t> out) {
  const std::array<int32_t, 3> s = chain_size(chain);
  const int64_t layer = int64_t(s[0]) * s[1] * bytes_per_texel;
  // A single layer is the smallest read made here, so one whose byte count exceeds a GLsizei is
  // refused along with a destination that is too small.
  if (layer * s[2] > int64_t(out.size()) || layer > INT32_MAX) return false;
  // 1024 × 1024 texels of 8 bytes make a layer of 8388608 bytes, so a slab holds 255 layers and a
  // depth of 1024 takes five reads. The inner max avoids dividing by zero for an empty layer.
  const int32_t slab = int32_t(std::max<int64_t>(1, INT32_MAX / std::max<int64_t>(layer, 1)));
  const GLuint texture = GLuint(sim_ns::get_texture_chain_handle(chain, k));
  for (int32_t z = 0; z < s[2]; z += slab) {
    const int32_t depth = std::min(slab, s[2] - z);
    // The offset is computed in 64 bits, since the destination may exceed 2 GiB even though each
    // slab does not. The pointer is a client address only while no pixel pack buffer is bound,
    // which dump_vdb sees to first.
    gl::api.GetTextureSubImage(texture, 0, 0, 0, z, s[0], s[1], depth, format, type, GLsizei(layer * depth),
                               out.data() + layer * z);
  }
  return true;
}

template <typename T>
std::span<uint8_t> bytes_of(std::span<T> s) {
  return {reinterpret_cast<uint8_t*>(s.data()), s.size_bytes()};
}

// The Import node's T·R·S when one is linked to the node's "Transform" pin.
const nodes::Node_Import* linked_import(nodes::Node_Export_VDB* node) {
  for (const graph::Input_Pin* pin : node->inputs) {
    if (pin->info == nullptr || pin->info->label != "Transform") continue;
    // The first pin with this label decides: if nothing is linked to it, the search ends and the
    // grids are placed without an import matrix.
    if (pin->inputs.empty() || pin->inputs[0] == nullptr) return nullptr;
    graph::Node* source = pin->inputs[0]->parent;
    return graph::node_if<nodes::Node_Import>(source);
  }
  return nullptr;
}

// Keeps the row and column order of the source, because vdb_grid_transform composes with column
// vectors and transposes once at its end. The values become doubles before they are inverted
// there.
Vdb_Matrix import_matrix(const nodes::Node_Import& import) {
  const nodes::Composed_Transform placed = nodes::compose_transform_matrix(import.curr_xform);
  const nodes::Mat4 m = nodes::transform_matrix(placed.translation, placed.rotation, placed.scale);
  Vdb_Matrix out{};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out[size_t(r)][size_t(c)] = double(nodes::at(m, r, c));
  return out;
}

std::string node_name(const nodes::Node_Export_VDB& node) { return node.label.empty() ? "Export: VDB" : node.label; }

void make_mask_chain(sim_ns::Texture_Swap_Chain* chain, sim_ns::Swap_Chain_Size count,
                     const std::array<int32_t, 3>& blocks) {
  // Integer textures are read with texelFetch only; nearest filtering keeps
  // them complete.
  *chain = sim_ns::make_texture_chain(count, sim_ns::Texture_Name::External, sim_ns::Internal_Texture_Format::R8UI,
                                      blocks[0], blocks[1], blocks[2], false, sim_ns::Texture_Addressing_Mode::Clamp);
  // Each texture of the chain is cleared, both of them for a double chain. New texture storage has
  // undefined contents, and null data makes GL fill it with zeros.
  for (sim_ns::Handle h : sim_ns::get_texture_chain_storage(*chain))
    gl::api.ClearTexImage(GLuint(h), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, nullptr);
}

}  // namespace

Vdb_Write_Proc vdb_write_volume = write_through_assets;

namespace {

// What the read-back memory was last made for: which grids, and the
// density and velocity texture sizes.
struct Vdb_Memory_Plan {
  // The two flags are kept so that dump_vdb can repeat the setup with the same choice of arrays
  // when the texture sizes change.
  bool any_scalar = false;
  bool velocity = false;
  std::array<int32_t, 3> size{};
  std::array<int32_t, 3> velocity_size{};
};
Vdb_Memory_Plan g_plan;

}  // namespace

bool vdb_export_setup(Export_State* state, sim_ns::Context& ctx, const sim_ns::Simulation_Context& sim,
                      bool any_scalar, bool velocity) {
  Vdb_Export_State& vdb = state->vdb;
  g_plan = {any_scalar, velocity, chain_size(density_chain(ctx, sim)),
            chain_size(ctx.texture(sim_ns::Texture_Name::Velocity))};
  const std::array<int32_t, 3> size = chain_size(density_chain(ctx, sim));
  const std::array<int32_t, 3> velocity_size = chain_size(ctx.texture(sim_ns::Texture_Name::Velocity));
  const std::array<int32_t, 3> db = block_counts(size), vb = block_counts(velocity_size);

  Aggregate aggregate;
  aggregate_init(&aggregate);
  // The 8 and 2 match the size and alignment of four half floats. At 256 × 256 × 256 texels this
  // array takes 128 MiB, while its mask needs 32 × 32 × 32 = 32768 bytes. An index of −1 marks an
  // array this export does not want.
  const int64_t voxels = any_scalar ? aggregate_insert(&aggregate, 8, 2, uint64_t(product(size))) : -1;
  const int64_t velocities = velocity ? aggregate_insert(&aggregate, 8, 2, uint64_t(product(velocity_size))) : -1;
  const int64_t mask = aggregate_insert(&aggregate, 1, 1, uint64_t(product(db)));
  const int64_t velocity_mask = aggregate_insert(&aggregate, 1, 1, uint64_t(product(vb)));
  void* block = nullptr;
  int64_t block_size = 0;
  const bool mapped = aggregate_map(&aggregate, &block, &block_size);
  // The record is touched only once the memory is mapped. Address and size are kept because
  // aggregate_unmap needs both later.
  if (mapped) {
    vdb.block = block;
    vdb.block_size = block_size;
    vdb.voxels = aggregate_slice_of<std::array<uint16_t, 4>>(aggregate, block, voxels);
    vdb.velocities = aggregate_slice_of<std::array<uint16_t, 4>>(aggregate, block, velocities);
    vdb.mask = aggregate_slice_of<uint8_t>(aggregate, block, mask);
    vdb.velocity_mask = aggregate_slice_of<uint8_t>(aggregate, block, velocity_mask);
    // Made even for a velocity-only export, because the velocity mask pass reads this mask. One
    // texture is enough here; the velocity chain needs two, since the growing pass reads one and
    // writes the other.
    make_mask_chain(&vdb.mask_chain, sim_ns::Swap_Chain_Size::Single, db);
    if (velocity) make_mask_chain(&vdb.velocity_mask_chain, sim_ns::Swap_Chain_Size::Double, vb);
  }
  aggregate_fini(&aggregate);
  return mapped;
}

namespace {

// The volume in flight did not reach the disk: its frame, and every frame
// after it, is not whole, and its node has that many frames fewer written.
// Said before the write is let go, so that no count tells it as written.
void forget_unwritten_volume(Export_State* state) {
  Vdb_Export_State& vdb = state->vdb;
  Async_Queue& queue = state->async_queue;
  // Zero means no frame is lost yet, and otherwise the smallest number wins: with 12 on record, a
  // failed frame 9 replaces it and a failed frame 15 does not.
  if (vdb.pending_frame > 0 && (queue.first_lost_frame == 0 || vdb.pending_frame < queue.first_lost_frame))
    queue.first_lost_frame = vdb.pending_frame;
  // The node is looked up by id and not kept as a pointer, as the project or the node may have
  // gone while the write ran.
  graph::Graph_Context* graph = current_project != nullptr ? current_project->graph : nullptr;
  graph::Node* node =
      graph != nullptr && vdb.pending_node_id != 0 ? graph::find_node_by_id(graph, vdb.pending_node_id) : nullptr;
  // dump_vdb counts a frame as soon as its write is queued, so a failed write takes that one back.
  // The floor of 0 covers a counter that was reset in the meantime.
  if (auto* written = graph::node_if<nodes::Node_Export_VDB>(node); written != nullptr)
    written->num_exported_frames = std::max<int64_t>(written->num_exported_frames - 1, 0);
}

}  // namespace

bool vdb_wait_pending_write(Export_State* state) {
  Vdb_Export_State& vdb = state->vdb;
  // With nothing pending this value stands, so the call reports success.
  qam::Status status = qam::Status::COMPLETED;
  if (vdb.pending_write != nullptr) {
    // The order matters: the request is still needed by note_failed_write, so it is disposed of
    // after that, and the volume it borrows is freed last.
    status = qam::resource_wait(vdb.pending_write);
    if (status != qam::Status::COMPLETED) forget_unwritten_volume(state);
    note_failed_write(state, vdb.pending_write);
    qam::dispose(export_assets, vdb.pending_write);
  }
  qam::volume_free(vdb.volume, heap_allocator());
  // Clearing both pointers makes a second call harmless: it finds nothing pending and returns
  // true.
  vdb.pending_write = nullptr;
  vdb.volume = nullptr;
  return status == qam::Status::COMPLETED;
}

// Runs the mask passes, reads masks and texels back, collects the previous write, builds the trees
// and queues the new write. The frame's write may still be running on return, so an export must
// end with vdb_wait_pending_write to learn the last result and free the last volume.
bool dump_vdb(sim_ns::Context& ctx, sim_ns::Simulation_Context& sim, nodes::Node_Export_VDB* node) {
  using P = sim_ns::Program_Type;
  quorvane_profiler::Scoped_OpenGL_Block zone("Export: Dump VDB");
  Export_State& state = export_state;
  Vdb_Export_State& vdb = state.vdb;

  // Relative numbering uses the node's own counter, which a false return here does not advance, so
  // the next frame takes the same number.
  const int64_t frame = node->absolute_frames ? sim.steps : node->num_exported_frames;
  const std::string name = get_export_filename(node, frame, 0);
  // For "out/smoke/a.vdb" the directory is "out/smoke". A slash at position 0 is the root, which
  // needs no creating.
  if (const size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0)
    qio::make_directories(&qio::g_ctx, std::string_view(name).substr(0, slash));  // a failure shows in the write

  // The first frame after the export's hard reset may size the simulation's
  // textures anew (the project's grid or upscaling): the read-back memory
  // and the block masks follow, once the write in flight has read them.
  if (chain_size(density_chain(ctx, sim)) != g_plan.size ||
      chain_size(ctx.texture(sim_ns::Texture_Name::Velocity)) != g_plan.velocity_size) {
    // Only waits. The request stays pending, so that vdb_wait_pending_write below still checks its
    // status and disposes of it.
    if (vdb.pending_write != nullptr) qam::resource_wait(vdb.pending_write);
    // The old block goes before the new one is requested, so the two never take up memory
    // together.
    aggregate_unmap(vdb.block, vdb.block_size);
    // Setup fills these in again only on success, so after a failure the record does not point at
    // unmapped memory.
    vdb.block = nullptr;
    vdb.block_size = 0;
    // The velocity chain exists only when velocity is exported; a handle of 0 marks a chain that
    // was not made.
    for (sim_ns::Texture_Swap_Chain* chain : {&vdb.mask_chain, &vdb.velocity_mask_chain})
      if (chain->current_handle != 0) sim_ns::delete_texture_chain(*chain);
    if (!vdb_export_setup(&state, ctx, sim, g_plan.any_scalar, g_plan.velocity)) {
      qlog::error("{}: out of memory for the simulation's textures", node_name(*node));
      return false;
    }
  }

  const bool any_scalar = node->export_density || node->export_temperature || node->export_fuel || node->export_flames;
  const sim_ns::Texture_Swap_Chain& density = density_chain(ctx, sim);
  const sim_ns::Texture_Swap_Chain& velocity = ctx.texture(sim_ns::Texture_Name::Velocity);
  const std::array<int32_t, 3> size = chain_size(density), velocity_size = chain_size(velocity);
  const std::array<int32_t, 3> db = block_counts(size), vb = block_counts(velocity_size);
  // Relies on each setting's value being its factor minus one: a value of 1 gives 2 density voxels
  // per velocity voxel along each axis.
  const int32_t upscale = int32_t(sim.upscaling) + 1;
  const Vdb_Channel_Remap remap = vdb_channel_remap(*node);

  // The "Download" lap starts here, so the file name, the directories and any new setup are not
  // part of it.
  state.timings.last = timings_now();

  // Block masks: which channels hold anything per 8³ block; velocity blocks
  // marked where smoke or flames are, then grown by one block.
  std::array<float, 4> threshold{};
  // The same node fields feed vdb_channel_remap, which gives the jobs their per-voxel thresholds.
  // The two must stay in step, because a block the mask leaves out gets no leaf, whatever its
  // voxels hold.
  if (node->remap_values)
    threshold = {float(node->density_range.min), float(node->temperature_range.min), float(node->fuel_range.min),
                 float(node->flames_range.min)};
  else
    threshold.fill(float(node->threshold));
  sim_ns::set_uniform_ivec3(ctx, P::VDB_Mask, "size", size);
  sim_ns::set_uniform_vec4(ctx, P::VDB_Mask, "threshold", threshold);
  // The index 1 must match the one used when the density texels are read back below, or masks and
  // voxels would come from different textures.
  bind_sampled(ctx, density, 1);
  bind_image(ctx, vdb.mask_chain, 0);
  // This dispatch is sized in voxels, the two velocity dispatches below in blocks.
  sim_ns::dispatch(ctx, P::VDB_Mask, {uint32_t(size[0]), uint32_t(size[1]), uint32_t(size[2])}, true);
  const std::array<uint32_t, 3> vb_u{uint32_t(vb[0]), uint32_t(vb[1]), uint32_t(vb[2])};
  if (node->export_velocity) {
    sim_ns::set_uniform_ivec3(ctx, P::VDB_Mask_Velocity, "size", vb);
    sim_ns::set_uniform_i32(ctx, P::VDB_Mask_Velocity, "upscale", upscale);
    // The scalar mask just written is the input here, so this pass has to follow the one above.
    bind_sampled(ctx, vdb.mask_chain, 0);
    bind_image(ctx, vdb.velocity_mask_chain, 1);
    sim_ns::dispatch(ctx, P::VDB_Mask_Velocity, vb_u, true);
    sim_ns::set_uniform_ivec3(ctx, P::VDB_Mask_Dilate, "size", vb);
    // Reads texture 1 and writes texture 0, since growing in place could spread marks set during
    // the same pass. The result ends in texture 0, the one read back.
    bind_sampled(ctx, vdb.velocity_mask_chain, 1);
    bind_image(ctx, vdb.velocity_mask_chain, 0);
    sim_ns::dispatch(ctx, P::VDB_Mask_Dilate, vb_u, true);
  }

  // Read-back into client memory, after the passes' image writes.
  gl::api.MemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
  // With a pack buffer bound, GL would take the destination pointers as offsets into that buffer.
  gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  GLint alignment = 4;
  // The caller's alignment is saved and put back after the reads, before the failure return as
  // well.
  gl::api.GetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  // At an alignment of 4, a mask row of 33 bytes would take 36, and the slab sizes and offsets in
  // read_texture would no longer hold.
  gl::api.PixelStorei(GL_PACK_ALIGNMENT, 1);  // mask rows are any number of bytes
  // The &= does not short-circuit, so each requested read is still attempted after one has failed.
  bool fits = true;
  if (any_scalar) fits &= read_texture(vdb.mask_chain, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, vdb.mask);
  if (node->export_velocity)
    fits &= read_texture(vdb.velocity_mask_chain, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, vdb.velocity_mask);
  if (any_scalar) fits &= read_texture(density, 1, GL_RGBA, GL_HALF_FLOAT, 8, bytes_of(vdb.voxels));
  if (node->export_velocity) fits &= read_texture(velocity, 0, GL_RGBA, GL_HALF_FLOAT, 8, bytes_of(vdb.velocities));
  gl::api.PixelStorei(GL_PACK_ALIGNMENT, alignment);
  if (!fits) {
    qlog::error("{}: the simulation's textures no longer fit the export's read-back memory", node_name(*node));
    return false;
  }

  // Returning here, or at the failures just above and below, leaves the previous write pending for
  // a later call to collect.
  if (name.empty()) return false;

  // Transforms of the scalar (D) and velocity (V) grids.
  const Vdb_Axes axes = vdb_coordinate_axes(node->coordinate_system);
  const double u = vdb_length_unit_factor(node->length_units);
  // The simulation's voxel size is that of the velocity grid. With 0.25 m voxels, centimetres and
  // a factor of 2, v is 25 and a density voxel is 12.5 wide.
  const double v = double(sim.voxel_size) * u;
  // The optional owns the matrix, so the pointer passed below stays valid for both calls. Without
  // a linked Import node that pointer is null.
  std::optional<Vdb_Matrix> placed;
  if (const nodes::Node_Import* import = linked_import(node)) placed = import_matrix(*import);
  Vdb_Matrix d_transform{}, v_transform{};
  if (!vdb_grid_transform(v / upscale, sim, axes, u, placed ? &*placed : nullptr, &d_transform) ||
      !vdb_grid_transform(v, sim, axes, u, placed ? &*placed : nullptr, &v_transform)) {
    qlog::error("{}: the linked Import node's transform cannot be inverted (a scale of 0?)", node_name(*node));
    return false;
  }

  timings_lap(&state.timings, "Download");
  // Waiting this late lets the previous write overlap the passes and the read-back. It must come
  // before the new volume is stored, since the record holds just one, and it frees the old volume
  // before the new one is allocated.
  const bool previous_written = vdb_wait_pending_write(&state);
  timings_lap(&state.timings, "QAM Write Wait");
  if (!previous_written) return false;

  // The volume and its grids.
  for (size_t c = 0; c < 4; c++) {
    // One warning per node and channel, so a long export does not repeat it for each frame.
    const std::pair<uint64_t, int32_t> key{node->id, int32_t(c)};
    // Bit c is set when 1 / (max − min) is not a finite half. That covers max equal to min and
    // also very narrow ranges: a width of 0.00001 gives 100000, above the half maximum of 65504.
    if (!(remap.unscaled & (1u << c)) ||
        std::find(vdb.unscaled_warned.begin(), vdb.unscaled_warned.end(), key) != vdb.unscaled_warned.end())
      continue;
    static constexpr const char* CHANNELS[4] = {"density", "temperature", "fuel", "flames"};
    qlog::warn("{}: the {} range is empty; its values are written without remapping", node_name(*node),
                  CHANNELS[c]);
    vdb.unscaled_warned.push_back(key);
  }

  // Until it is stored in the record, the volume belongs to this function, and an early return has
  // to free it.
  qam::Volume* volume = qam::volume_new(heap_allocator());
  if (volume == nullptr) return false;
  qam::volume_init(volume, int32_t(sim.steps), float(sim.simulation_time), version_to_string(), heap_allocator());

  Tree_Build_Context build;
  // Reorders a size into index axes: with axes {0, 2, 1}, a texture of 128 × 64 × 256 becomes a
  // grid of 128 × 256 × 64.
  const auto permuted = [&](const std::array<int32_t, 3>& s) {
    return std::array<int32_t, 3>{s[axes.axes[0]], s[axes.axes[1]], s[axes.axes[2]]};
  };
  const auto add = [&](std::string_view grid_name, qam::Grid_Format format, sim_ns::VDB_Grid_Class grid_class,
                       const std::array<int32_t, 3>& s, const Vdb_Matrix& m) -> qam::Grid* {
    double t[4][4];
    for (size_t r = 0; r < 4; r++)
      for (size_t c = 0; c < 4; c++) t[r][c] = m[r][c];
    const std::array<int32_t, 3> resolution = permuted(s);
    // Starts null so that a refused name yields null. build_trees then skips that scalar channel;
    // for split velocity, one missing component grid drops all three.
    qam::Grid* grid = nullptr;
    qam::volume_add_grid(volume, grid_name, format, uint8_t(grid_class), resolution.data(), t, heap_allocator(),
                         &grid);
    return grid;  // null when the name is taken: that channel is left out
  };
  using F = qam::Grid_Format;
  // The density grid is a fog volume (values from zero up over a zero
  // background): a class the node leaves unknown is written as that.
  const sim_ns::VDB_Grid_Class density_class = node->density_grid_class == sim_ns::VDB_Grid_Class::Unknown
                                                   ? sim_ns::VDB_Grid_Class::Fog_Volume
                                                   : node->density_grid_class;
  // Slots 0 to 3 follow the texel's component order, and the jobs use the same number to pick
  // grid, threshold and scale. Reordering them would mix up channels.
  if (node->export_density) build.grids[0] = add(node->density_name, F::R_F16, density_class, size, d_transform);
  if (node->export_temperature)
    build.grids[1] = add(node->temperature_name, F::R_F16, node->temperature_grid_class, size, d_transform);
  if (node->export_fuel) build.grids[2] = add(node->fuel_name, F::R_F16, node->fuel_grid_class, size, d_transform);
  if (node->export_flames) build.grids[3] = add(node->flames_name, F::R_F16, node->flames_grid_class, size, d_transform);
  // Slot 4 is for the vector grid and slots 5 to 7 for the components. Only one of the two layouts
  // is filled, and build_trees picks its job by the same flag.
  if (node->export_velocity && node->single_velocity_grid)
    build.grids[4] = add(node->velocity_name, F::RGB_F16, node->velocity_grid_class, velocity_size, v_transform);
  if (node->export_velocity && !node->single_velocity_grid)
    for (size_t c = 0; c < 3; c++)
      build.grids[5 + c] = add(node->velocity_name + std::array{"_x", "_y", "_z"}[c], F::R_F16,
                               node->velocity_grid_class, velocity_size, v_transform);

  build.size = size;
  build.velocity_size = velocity_size;
  // These are views, not copies. The read-back arrays must stay unchanged until build_trees
  // returns, which it does only after its jobs have finished.
  build.voxels = vdb.voxels;
  build.velocities = vdb.velocities;
  // Axes and flip must come from the same Vdb_Axes as the transforms above, or the voxels would
  // not lie where the grid's matrix puts them.
  build.axes = axes.axes;
  build.flip = axes.mirror;
  build.thresholds = remap.thresholds;
  build.scales = remap.scales;
  Tree_Build_Input input;
  input.mask = vdb.mask;
  input.velocity_mask = vdb.velocity_mask;
  input.blocks = db;
  input.velocity_blocks = vb;
  input.upscale = upscale;
  input.export_velocity = node->export_velocity;
  input.single_velocity_grid = node->single_velocity_grid;
  if (!build_trees(&build, input, &qts::g_ctx, &state.timings)) {
    // No job is running any more at this point, so the grids that the build context points to can
    // go with the volume.
    qam::volume_free(volume, heap_allocator());
    return false;
  }

  // From here the record owns the volume, and vdb_wait_pending_write frees it once the write is
  // over.
  vdb.volume = volume;
  vdb.pending_write = vdb_write_volume(name, volume);
  if (vdb.pending_write == nullptr) {
    // Nothing will write this frame: report it rather than lose the file.
    qlog::error("{}: the write of \"{}\" could not be queued", node_name(*node), name);
    // Without a request no writer holds the volume, so it is freed at once. The record is cleared
    // too, or the next wait would free it a second time.
    qam::volume_free(volume, heap_allocator());
    vdb.volume = nullptr;
    return false;
  }
  // Counts a queued write, not a finished one; forget_unwritten_volume corrects the number if the
  // write fails later.
  node->num_exported_frames++;
  return true;
}

}  // namespace flamelux2
