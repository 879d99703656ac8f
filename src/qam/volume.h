#pragma once
// Sparse voxel volumes: a volume holds named grids, each grid a fixed
// three-level tree (32³ upper nodes of 128³-voxel slots, 16³ lower nodes of
// 8³-voxel slots, 8³ leaves) under a 2×2×2 root that covers voxel coordinates
// 0 to 8191 on each axis. Leaves hold voxels one by one; a volume read from a
// file also keeps the file's active tiles, slots of an internal node that hold
// no child and stand for their whole region at one value (8³ voxels in a
// lower node, 128³ in an upper node), so that a region of one value costs one
// element however large it is. Volumes built in memory have no tiles. Values
// are raw bytes in the grid's format: half floats stay half floats.
//
// Indexing is x-major everywhere, as in VDB files:
//   root slot   (x >> 12)·4 + (y >> 12)·2 + (z >> 12)
//   upper slot  ((x >> 7) & 31)·1024 + ((y >> 7) & 31)·32 + ((z >> 7) & 31)
//   lower slot  ((x >> 3) & 15)·256 + ((y >> 3) & 15)·16 + ((z >> 3) & 15)
//   leaf voxel  (x & 7)·64 + (y & 7)·8 + (z & 7)
// Bit i of a mask is bit (i & 63) of word i >> 6. A leaf coordinate is a voxel
// coordinate divided by 8.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qts/runtime.h"
#include "qts/sync.h"

namespace qam {

struct Context;

enum class Grid_Format : uint8_t {
  R_F16 = 0,    // one half float
  R_F32 = 1,    // one float
  RGB_F16 = 2,  // three half floats x, y, z
  RGB_F32 = 3,  // three floats x, y, z
};

// Bytes of one element: 2, 4, 6 or 12.
uint32_t grid_format_size(Grid_Format format);

// Grid classes, numbered as VDB files name them.
enum : uint8_t { GRID_CLASS_UNKNOWN = 0, GRID_CLASS_LEVEL_SET = 1, GRID_CLASS_FOG_VOLUME = 2, GRID_CLASS_STAGGERED = 3 };

// Grid compression bits, as found in the file a grid was read from.
enum : uint8_t { GRID_COMPRESSION_BLOSC = 1, GRID_COMPRESSION_ACTIVE_MASK = 2, GRID_COMPRESSION_ZIP = 4 };

inline constexpr int32_t BBOX_EMPTY_MIN = 2147483647;
inline constexpr int32_t BBOX_EMPTY_MAX = -2147483647 - 1;
inline constexpr int32_t ROOT_EXTENT = 8192;  // voxels per axis the root covers

struct Leaf_Node {
  uint64_t value_mask[8];
  uint8_t* values;      // 512 elements, 64-byte aligned, from the grid arena; may be shared
  int32_t bbox_min[3];  // local 0..7 bounds of the active voxels
  int32_t bbox_max[3];
  uint16_t voxel_count;
};

// The tiles of a node: `value_mask` marks its active tiles (never a slot
// that holds a child) and `values`, 4096 or 32768 elements from the C heap,
// holds their values (zero elsewhere); it is null while no slot is a tile.
struct Lower_Node {
  uint64_t child_mask[64];
  Leaf_Node* children[4096];
  uint64_t value_mask[64];
  uint8_t* values;
};

struct Upper_Node {
  int32_t origin[3];  // a multiple of 4096 on every axis
  uint64_t child_mask[512];
  Lower_Node* children[32768];
  uint64_t value_mask[512];
  uint8_t* values;
};

// Leaf value arrays of one grid, released all at once with the grid. Several
// threads may allocate from it at the same time.
struct Grid_Arena {
  qts::Mutex mutex;
  Arena arena;
};

struct Grid {
  std::string name;
  Grid_Format format = Grid_Format::R_F32;
  uint8_t grid_class = GRID_CLASS_UNKNOWN;
  uint8_t compression = 0;
  int64_t voxel_count = 0;  // active voxels of leaves and tiles; the bounds as well
  int32_t bbox_min[3] = {};
  int32_t bbox_max[3] = {};
  int32_t original_texture_resolution[3] = {};
  Upper_Node* roots[8] = {};
  // Index space to world space, row-major: rows are the basis vectors and
  // row 3 the translation, so a point maps to p·M with p a row vector.
  double transform[4][4] = {};
  Grid_Arena arena;
};

struct Volume {
  bool owned = false;  // the asset manager's free procedure releases it
  int32_t timestep = 0;
  float simulation_time = 0.0f;
  std::string version;
  std::vector<Grid*> grids;
  std::vector<uint8_t> blosc_buffer;  // reader scratch, empty otherwise
  std::vector<uint8_t> value_buffer;  // reader scratch, empty otherwise
};

// A fresh, default-initialised volume record; null when allocation fails.
Volume* volume_new(Allocator allocator);
// volume_fini, then the record. Null is ignored.
void volume_free(Volume* volume, Allocator allocator);

void volume_init(Volume* volume, int32_t timestep, float simulation_time, std::string_view version,
                 Allocator allocator);
// Everything the volume holds, not the record. Null is ignored.
void volume_fini(Volume* volume, Allocator allocator);

// Fails, allocating nothing, when the volume already has a grid of that name
// or the grid record cannot be had.
bool volume_add_grid(Volume* volume, std::string_view name, Grid_Format format, uint8_t grid_class,
                     const int32_t original_texture_resolution[3], const double transform[4][4], Allocator allocator,
                     Grid** out_grid);

// `grid` is a freshly constructed record.
void grid_init(Grid* grid, std::string_view name, Grid_Format format, uint8_t grid_class,
               const int32_t original_texture_resolution[3], const double transform[4][4], uint8_t compression,
               Allocator allocator);
// Releases the grid's tree and arena and its record.
void grid_free(Grid* grid, Allocator allocator);

// The tree operations return the node they found or made; null only when a
// record or value array cannot be allocated.
//
// The upper node whose root slot holds the voxel; the coordinate must lie in
// 0..8191 on every axis (a broken invariant otherwise).
Upper_Node* grid_find_node(Grid* grid, Allocator allocator, const int32_t voxel[3]);
Lower_Node* node_find_child(Upper_Node* node, int slot, Allocator allocator);
Leaf_Node* leaf_new(Lower_Node* node, int slot, Grid* grid, Allocator allocator);
// A leaf in no tree yet, for builders that fill leaves on several threads and
// link them afterwards: its values (zero-filled) from the grid's arena under
// the arena's mutex, its record from the running thread's allocator, empty
// bounds and no voxels. Null when either cannot be had (the values then stay
// with the arena). The record is released with the grid once linked; an
// unlinked leaf's record is the caller's to free with that allocator.
Leaf_Node* leaf_new(Grid* grid);
// Makes the leaf in `slot` fully active with every voxel set to the first
// min(value.size(), element size) bytes of `value`, and counts it. False when
// the leaf cannot be allocated.
bool leaf_insert(Lower_Node* node, int slot, std::span<const uint8_t> value, Grid* grid, Allocator allocator,
                 const int32_t leaf_coordinate[3]);
// The bytes of one leaf's 512 values of the format.
size_t grid_leaf_value_bytes(Grid_Format format);
// A zeroed array for 512 values of the grid's format from its arena, under
// the arena's mutex; null when it cannot be had.
uint8_t* grid_leaf_values(Grid* grid);
// Adds the leaf's active voxels to the counts and bounds of leaf and grid;
// pass each leaf exactly once, after its value mask is final.
void leaf_update_bounds(Leaf_Node* leaf, Grid* grid, const int32_t leaf_coordinate[3]);

// The element of voxel (x, y, z) when it is active, from its leaf or from
// the tile that covers it; null for an inactive voxel or one outside 0..8191.
const uint8_t* grid_voxel_value(const Grid* grid, const int32_t voxel[3]);

// The "VDB" writer's clone: with flag bit 0 the caller's volume itself, its
// `owned` cleared so the asset manager never frees it; else nothing.
void* volume_clone_untyped(Context* ctx, void* object, uint64_t flags);
// The "VDB" free procedure: releases an owned volume through the calling
// thread's allocator; leaves a borrowed one alone.
void volume_free_untyped(Context* ctx, void* object);

// Mask helpers shared by the tree walkers.
inline bool mask_test(const uint64_t* mask, int i) { return (mask[i >> 6] >> (i & 63)) & 1; }
inline void mask_set(uint64_t* mask, int i) { mask[i >> 6] |= uint64_t(1) << (i & 63); }

// Calls f(i) for every set bit of a mask of `words` 64-bit words, lowest
// first, while f returns true; false when f stopped the walk.
template <typename F>
inline bool mask_for_each(const uint64_t* mask, int words, F&& f) {
  for (int w = 0; w < words; ++w) {
    uint64_t bits = mask[w];
    while (bits) {
      if (!f(w * 64 + __builtin_ctzll(bits))) return false;
      bits &= bits - 1;
    }
  }
  return true;
}

}  // namespace qam
