#pragma once
// The VDB export: one frame of an Export: VDB node as an OpenVDB file. GPU
// passes reduce the simulation's textures to one byte per 8³ block saying
// which channels hold anything there; the masks and the textures are read
// back; one task-system job per occupied block and grid fills a leaf from
// the half-float texels, and the main thread links the leaves into the
// grids' trees; the asset manager writes the volume in the background, one
// file in flight per export.
//
// The tree build, the leaf jobs and the transform maths need no GL (this
// header pulls none in); `dump_vdb` and `vdb_export_setup` run on the main
// thread with the GL context current.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "flamelux2/export_state.h"
#include "flamelux2/nodes/simulator_enums.h"
#include "qts/context.h"

namespace qam {
struct Grid;
struct Leaf_Node;
struct Resource;
}  // namespace qam
namespace nodes {
struct Node_Export_VDB;
}
namespace flamelux_simulator {
struct Context;
struct Simulation_Context;
}  // namespace flamelux_simulator

namespace flamelux2 {

// Row-major 4 × 4 of a grid's index-to-world map: rows 0 to 2 the basis
// vectors, row 3 the translation (a point maps to p·M), as grids keep it.
using Vdb_Matrix = std::array<std::array<double, 4>, 4>;

// ---------------------------------------------------------------- leaf jobs

// What every leaf job of one frame shares. Read-only for the jobs except
// `done`, whose count is the number of jobs not yet finished.
struct Tree_Build_Context {
  std::array<int32_t, 3> size{};           // density-side texture, simulation axes
  std::array<int32_t, 3> velocity_size{};  // velocity texture
  std::span<const std::array<uint16_t, 4>> voxels{};      // RGBA halves, x fastest
  std::span<const std::array<uint16_t, 4>> velocities{};  // xyz_ halves
  std::array<uint32_t, 3> axes{0, 1, 2};  // index axis i takes simulation axis axes[i]
  bool flip = false;                       // reverse the simulation's y axis
  std::array<uint16_t, 4> thresholds{};    // half bits, per scalar channel
  std::array<uint16_t, 4> scales{};        // half bits
  // Density, temperature, fuel, flames, velocity (vector), velocity x, y, z;
  // null where the grid does not exist.
  std::array<qam::Grid*, 8> grids{};
  qts::Event_Counter done;
};

// One leaf to build.
struct Work_Item {
  Tree_Build_Context* context = nullptr;
  std::array<int32_t, 3> origin{};  // 8 × block, simulation axes, before mirroring
  int32_t component = 0;  // scalar: channel 0..3; velocity: 0, 1, 2 for x, y, z (0 for a vector grid)
  qam::Leaf_Node* leaf = nullptr;  // set by the job; null when it could not be allocated
};

void work_add(Tree_Build_Context* context, std::vector<Work_Item>* list, uint32_t x, uint32_t y, uint32_t z,
              int32_t component);

// Task-system jobs, `data` a Work_Item. Each allocates one leaf of its grid,
// fills it from the texels of its block (far faces clipped, y read reversed
// under `flip`, voxels at the permuted local offset) and counts itself done.
// Scalar voxels are active when value > threshold (NaN never) and store
// half(half(value − threshold) × scale); velocity voxels are all active and
// keep the texel's halves.
void fill_scalar_leaves_job(void* data, int worker_index);
void fill_vector_leaves_job(void* data, int worker_index);
void fill_component_leaves_job(void* data, int worker_index);

// ---------------------------------------------------------------- tree build

struct Tree_Build_Input {
  std::span<const uint8_t> mask{};           // density-side blocks, x fastest
  std::span<const uint8_t> velocity_mask{};  // velocity blocks
  std::array<int32_t, 3> blocks{};           // density-side block counts
  std::array<int32_t, 3> velocity_blocks{};
  int32_t upscale = 1;  // density-side voxels per velocity voxel and axis
  bool export_velocity = false;
  bool single_velocity_grid = false;
};

// Makes the work items from the masks, runs one job per item on `tasks` and
// waits, then links every leaf into its grid and adds its count and bounds.
// An occupied slot keeps its first leaf. Records the laps "Tree Build -
// Fill" and "Tree Build - Insert" into `timings` when given. False when a
// leaf or a tree node could not be allocated (the volume is then
// incomplete and must not be written).
bool build_trees(Tree_Build_Context* context, const Tree_Build_Input& input, qts::Context* tasks, Timings* timings);

// ---------------------------------------------------------------- transforms

// Output axes and mirror flag of a coordinate system.
struct Vdb_Axes {
  std::array<uint32_t, 3> axes{0, 1, 2};
  bool mirror = false;
};
Vdb_Axes vdb_coordinate_axes(flamelux_simulator::CoordinateSystem system);
// Units per metre.
double vdb_length_unit_factor(flamelux_simulator::Length_Units units);

// The inverse of a 4 × 4 (adjugate over determinant). False, with `out`
// untouched, when the matrix is singular or its inverse not finite.
bool volume_transform_matrix(const Vdb_Matrix& m, Vdb_Matrix* out);

// The index-to-world map of a grid whose voxels are `voxel` world units
// wide: scaled, moved to the simulation's zero position (index point i, a
// voxel's centre to readers of the file, at the centre of the simulation's
// voxel i, (i + ½)·voxel − zero), and, when
// `import_matrix` is given (the Import node's T·R·S, column vectors,
// element (r, c) at [r][c]), carried through its inverse in the exported
// axes. False when that matrix cannot be inverted.
bool vdb_grid_transform(double voxel, const flamelux_simulator::Simulation_Context& sim, const Vdb_Axes& axes,
                        double unit_factor, const Vdb_Matrix* import_matrix, Vdb_Matrix* out);

// Per scalar channel (density, temperature, fuel, flames) the threshold and
// scale handed to the jobs, as half bits. Without remapping every channel
// has the node's threshold and scale 1; with it, the range's minimum and
// 1 / (maximum − minimum), or 1 where that is not a finite half (bit c of
// `unscaled` set).
struct Vdb_Channel_Remap {
  std::array<uint16_t, 4> thresholds{};
  std::array<uint16_t, 4> scales{};
  uint32_t unscaled = 0;
};
Vdb_Channel_Remap vdb_channel_remap(const nodes::Node_Export_VDB& node);

// ---------------------------------------------------------------- export

// The read-back arrays and the mask textures of an export that writes
// scalar channels (`any_scalar`) and/or velocity, for the simulation's
// current texture sizes; both mask chains start at zero. False, with
// nothing made, when the memory cannot be had. Stands in for the part of
// the export start that prepares the VDB record.
bool vdb_export_setup(Export_State* state, flamelux_simulator::Context& ctx,
                      const flamelux_simulator::Simulation_Context& sim, bool any_scalar, bool velocity);

// Waits for the write in flight, disposes of it and frees its volume. True
// when nothing was pending or the write completed.
bool vdb_wait_pending_write(Export_State* state);

// Writes one frame of the node into `export_state`'s VDB record; false
// (nothing written, the frame not counted) on an empty file name, a failed
// previous write, an Import transform that cannot be inverted, a read-back
// that does not fit, an allocation failure or a write that cannot be
// queued. Main thread, GL context current.
bool dump_vdb(flamelux_simulator::Context& ctx, flamelux_simulator::Simulation_Context& sim,
              nodes::Node_Export_VDB* node);

// How the write is handed to the asset manager; tests replace it to refuse
// the request.
using Vdb_Write_Proc = qam::Resource* (*)(std::string_view path, qam::Volume* volume);
extern Vdb_Write_Proc vdb_write_volume;

}  // namespace flamelux2
