/*
 * Builds, queries and releases the sparse voxel trees of a volume's grids. Building goes from the
 * root down: grid_find_node, node_find_child and leaf_new each return the existing node or create
 * and link a new one, and leaf_update_bounds then adds a finished leaf to the grid's totals.
 * Memory comes from three places: records from the caller's allocator, leaf values from the grid's
 * arena and tile arrays from the C heap, and grid_release_tree returns each to its own. Only the
 * arena is guarded by a mutex, so linking nodes and updating totals in one grid must not run
 * concurrently.
 */
#include "qam/volume.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qam {

namespace {

// Records are allocated with the allocator's default alignment: the heap
// allocator releases with that alignment, whatever was asked at allocation.
constexpr size_t RECORD_ALIGN = alignof(std::max_align_t);

// The empty braces matter for the node types, which have no default member values: they zero the
// masks and pointers, so a new node has no children and no tiles.
template <typename T>
T* new_record(Allocator allocator) {
  void* p = allocator.alloc(sizeof(T), RECORD_ALIGN);
  if (!p) return nullptr;
  return new (p) T{};
}

// The size handed back is that of T, so T must be the type the record was created with, and the
// allocator must match as well.
template <typename T>
void free_record(T* p, Allocator allocator) {
  if (!p) return;
  p->~T();
  allocator.free(p, sizeof(T));
}

// The bounds start inverted, so the first voxel merged by min and max sets both ends:
// min(2147483647, 3) and max(-2147483648, 3) both give 3.
void set_empty_bounds(int32_t* mn, int32_t* mx) {
  for (int a = 0; a < 3; ++a) {
    mn[a] = BBOX_EMPTY_MIN;
    mx[a] = BBOX_EMPTY_MAX;
  }
}

void grid_release_tree(Grid* grid, Allocator allocator) {
  {
    grid->arena.mutex.lock();
    // From here on the leaves' value pointers dangle. That is harmless because the walk below only
    // frees the leaf records and never reads their values.
    grid->arena.arena.free_all();
    grid->arena.mutex.unlock();
  }
  for (Upper_Node*& upper : grid->roots) {
    if (!upper) continue;
    // The walk follows the child masks, so a child whose bit is not set would never be freed. The
    // callbacks return true to keep it going to the last child.
    mask_for_each(upper->child_mask, 512, [&](int s) {
      Lower_Node* lower = upper->children[s];
      mask_for_each(lower->child_mask, 64, [&](int t) {
        free_record(lower->children[t], allocator);
        return true;
      });
      // Must come before the record that holds the pointer is freed. A node without tiles has a
      // null pointer here, which std::free accepts.
      std::free(lower->values);
      free_record(lower, allocator);
      return true;
    });
    std::free(upper->values);
    free_record(upper, allocator);
    upper = nullptr;
  }
}

}  // namespace

uint32_t grid_format_size(Grid_Format format) {
  switch (format) {
    case Grid_Format::R_F16: return 2;
    case Grid_Format::R_F32: return 4;
    case Grid_Format::RGB_F16: return 6;
    case Grid_Format::RGB_F32: return 12;
  }
  return 0;
}

Volume* volume_new(Allocator allocator) { return new_record<Volume>(allocator); }

void volume_free(Volume* volume, Allocator allocator) {
  if (!volume) return;
  volume_fini(volume, allocator);
  free_record(volume, allocator);
}

// Meant for a volume that holds no grids: clear() drops the pointers without freeing what they
// point to. The owned flag is left as it is.
void volume_init(Volume* volume, int32_t timestep, float simulation_time, std::string_view version, Allocator) {
  volume->timestep = timestep;
  volume->simulation_time = simulation_time;
  volume->version.assign(version);
  volume->grids.clear();
  volume->grids.reserve(16);
}

void volume_fini(Volume* volume, Allocator allocator) {
  if (!volume) return;
  // Swapping with an empty temporary gives the capacity back, which clear() would not. The volume
  // ends up empty, so a second call finds nothing to release.
  std::string().swap(volume->version);
  for (Grid* grid : volume->grids) grid_free(grid, allocator);
  std::vector<Grid*>().swap(volume->grids);
  std::vector<uint8_t>().swap(volume->blosc_buffer);
  std::vector<uint8_t>().swap(volume->value_buffer);
}

bool volume_add_grid(Volume* volume, std::string_view name, Grid_Format format, uint8_t grid_class,
                     const int32_t original_texture_resolution[3], const double transform[4][4], Allocator allocator,
                     Grid** out_grid) {
  *out_grid = nullptr;
  for (const Grid* g : volume->grids)
    if (g->name == name) return false;
  Grid* grid = new_record<Grid>(allocator);
  if (!grid) return false;
  grid_init(grid, name, format, grid_class, original_texture_resolution, transform, 0, allocator);
  // From here the volume owns the grid, and volume_fini frees it through the allocator passed
  // there.
  volume->grids.push_back(grid);
  *out_grid = grid;
  return true;
}

void grid_init(Grid* grid, std::string_view name, Grid_Format format, uint8_t grid_class,
               const int32_t original_texture_resolution[3], const double transform[4][4], uint8_t compression,
               Allocator) {
  grid->name.assign(name);
  grid->format = format;
  grid->grid_class = grid_class;
  grid->compression = compression;
  std::copy(original_texture_resolution, original_texture_resolution + 3, grid->original_texture_resolution);
  for (int r = 0; r < 4; ++r) std::copy(transform[r], transform[r] + 4, grid->transform[r]);
  // The constructor leaves the bounds at 0, which would read as an active voxel at the origin and
  // pull every later minimum down to 0.
  set_empty_bounds(grid->bbox_min, grid->bbox_max);
  // Nothing is reserved before the grid holds a leaf: the first block holds
  // one leaf's values, and each later block what the grid holds so far, so
  // the arena stays within about twice its leaves' values however many
  // grids a file has.
  grid->arena.arena.block_size = grid_leaf_value_bytes(format) + 64;
}

void grid_free(Grid* grid, Allocator allocator) {
  if (!grid) return;
  grid_release_tree(grid, allocator);
  free_record(grid, allocator);
}

Upper_Node* grid_find_node(Grid* grid, Allocator allocator, const int32_t voxel[3]) {
  for (int a = 0; a < 3; ++a)
    qts::ensure(voxel[a] >= 0 && voxel[a] < ROOT_EXTENT, "voxel coordinate outside the volume's root");
  // Each coordinate contributes one bit: voxel (5000, 100, 4096) gives 1 * 4 + 0 * 2 + 1 = slot 5.
  int slot = (voxel[0] >> 12) * 4 + (voxel[1] >> 12) * 2 + (voxel[2] >> 12);
  // A reference, so the assignment below links the new node into the root directly.
  Upper_Node*& node = grid->roots[slot];
  if (!node) {
    node = new_record<Upper_Node>(allocator);
    if (!node) return nullptr;
    // Clears the low 12 bits, rounding down to the node's corner: 5000 becomes 4096 and 100
    // becomes 0.
    for (int a = 0; a < 3; ++a) node->origin[a] = voxel[a] & -4096;
  }
  return node;
}

// The tile mask is not consulted, so the slot must not be an active tile: grid_voxel_value looks
// at tiles first and would never reach the child. The bit is set only after the pointer is stored,
// and a failed allocation leaves the node unchanged.
Lower_Node* node_find_child(Upper_Node* node, int slot, Allocator allocator) {
  if (mask_test(node->child_mask, slot)) return node->children[slot];
  Lower_Node* lower = new_record<Lower_Node>(allocator);
  if (!lower) return nullptr;
  node->children[slot] = lower;
  mask_set(node->child_mask, slot);
  return lower;
}

namespace {

Leaf_Node* leaf_record(uint8_t* values, Allocator allocator) {
  Leaf_Node* leaf = new_record<Leaf_Node>(allocator);
  if (!leaf) return nullptr;
  leaf->values = values;
  set_empty_bounds(leaf->bbox_min, leaf->bbox_max);
  return leaf;
}

Leaf_Node* leaf_make(Grid* grid, Allocator allocator) {
  // Taking the values first means that a failure here leaves no record to free.
  uint8_t* values = grid_leaf_values(grid);
  if (!values) return nullptr;
  return leaf_record(values, allocator);  // without a record, the value array goes with the arena
}

}  // namespace

size_t grid_leaf_value_bytes(Grid_Format format) { return 512 * size_t(grid_format_size(format)); }

// The mutex covers only the arena call. The array already belongs to this caller alone, so it can
// be cleared outside the lock while other threads allocate.
uint8_t* grid_leaf_values(Grid* grid) {
  const size_t bytes = grid_leaf_value_bytes(grid->format);
  grid->arena.mutex.lock();
  void* values = grid->arena.arena.alloc(bytes, 64);
  grid->arena.mutex.unlock();
  if (values) std::memset(values, 0, bytes);
  return static_cast<uint8_t*>(values);
}

Leaf_Node* leaf_new(Grid* grid) { return leaf_make(grid, context().allocator); }

Leaf_Node* leaf_new(Lower_Node* node, int slot, Grid* grid, Allocator allocator) {
  // An existing leaf comes back untouched, with its values, mask and counts.
  if (mask_test(node->child_mask, slot)) return node->children[slot];
  Leaf_Node* leaf = leaf_make(grid, allocator);
  if (!leaf) return nullptr;
  node->children[slot] = leaf;
  mask_set(node->child_mask, slot);
  return leaf;
}

bool leaf_insert(Lower_Node* node, int slot, std::span<const uint8_t> value, Grid* grid, Allocator allocator,
                 const int32_t leaf_coordinate[3]) {
  Leaf_Node* leaf = leaf_new(node, slot, grid, allocator);
  if (!leaf) return false;
  // The mask has to be full before the bounds are updated, since the count of 512 is taken from
  // it.
  std::fill(std::begin(leaf->value_mask), std::end(leaf->value_mask), ~uint64_t(0));
  leaf_update_bounds(leaf, grid, leaf_coordinate);
  size_t size = grid_format_size(grid->format);
  size_t n = std::min(value.size(), size);
  // With a value shorter than the element, the remaining bytes keep what they held, zero in a new
  // leaf: 4 bytes in an RGB_F32 grid set only x.
  for (size_t i = 0; i < 512; ++i) std::memcpy(leaf->values + i * size, value.data(), n);
  return true;
}

// The counts are added to, not recomputed, so a second call for the same leaf would count its
// voxels twice.
void leaf_update_bounds(Leaf_Node* leaf, Grid* grid, const int32_t leaf_coordinate[3]) {
  for (int w = 0; w < 8; ++w) {
    uint64_t bits = leaf->value_mask[w];
    int count = __builtin_popcountll(bits);
    leaf->voxel_count = uint16_t(leaf->voxel_count + count);
    grid->voxel_count += count;
    // An empty word must be skipped, because the ctz and clz builtins are undefined for 0.
    if (!bits) continue;
    // Word w holds the voxels of x = w: byte y of it the row y, bit z of
    // that byte the voxel z.
    unsigned rows = 0, columns = 0;
    for (int y = 0; y < 8; ++y) {
      // Example: word 2 holding 0x0600 has row 1 equal to 0x06, so rows is 0b10 and columns 0b110.
      // That gives low {2, 1, 1} and high {2, 1, 2}.
      const unsigned row = unsigned(bits >> (8 * y)) & 0xFF;
      if (row) rows |= 1u << y;
      columns |= row;
    }
    const int low[3] = {w, __builtin_ctz(rows), __builtin_ctz(columns)};
    const int high[3] = {w, 31 - __builtin_clz(rows), 31 - __builtin_clz(columns)};
    for (int a = 0; a < 3; ++a) {
      leaf->bbox_min[a] = std::min(leaf->bbox_min[a], low[a]);
      leaf->bbox_max[a] = std::max(leaf->bbox_max[a], high[a]);
    }
  }
  bool empty = false;
  for (int a = 0; a < 3; ++a) empty |= leaf->bbox_min[a] > leaf->bbox_max[a];
  // A leaf without active voxels still has its sentinel bounds, and adding 8 times a leaf
  // coordinate to them could overflow.
  if (empty) return;
  for (int a = 0; a < 3; ++a) {
    grid->bbox_min[a] = std::min(grid->bbox_min[a], 8 * leaf_coordinate[a] + leaf->bbox_min[a]);
    grid->bbox_max[a] = std::max(grid->bbox_max[a], 8 * leaf_coordinate[a] + leaf->bbox_max[a]);
  }
}

const uint8_t* grid_voxel_value(const Grid* grid, const int32_t voxel[3]) {
  const int x = voxel[0], y = voxel[1], z = voxel[2];
  if (x < 0 || y < 0 || z < 0 || x >= ROOT_EXTENT || y >= ROOT_EXTENT || z >= ROOT_EXTENT) return nullptr;
  const size_t size = grid_format_size(grid->format);
  const Upper_Node* upper = grid->roots[(x >> 12) * 4 + (y >> 12) * 2 + (z >> 12)];
  if (!upper) return nullptr;
  // Voxel (130, 9, 5000) lies in root slot 1. Here s = 1 * 1024 + 0 * 32 + 7 = 1031, then t = 0 *
  // 256 + 1 * 16 + 1 = 17 and i = 2 * 64 + 1 * 8 + 0 = 136.
  const int s = ((x >> 7) & 31) * 1024 + ((y >> 7) & 31) * 32 + ((z >> 7) & 31);
  // The pointer leads into the tree's own storage and is valid only until the grid is released.
  if (mask_test(upper->value_mask, s)) return upper->values + size_t(s) * size;
  if (!mask_test(upper->child_mask, s)) return nullptr;
  const Lower_Node* lower = upper->children[s];
  const int t = ((x >> 3) & 15) * 256 + ((y >> 3) & 15) * 16 + ((z >> 3) & 15);
  if (mask_test(lower->value_mask, t)) return lower->values + size_t(t) * size;
  if (!mask_test(lower->child_mask, t)) return nullptr;
  const Leaf_Node* leaf = lower->children[t];
  const int i = (x & 7) * 64 + (y & 7) * 8 + (z & 7);
  return mask_test(leaf->value_mask, i) ? leaf->values + size_t(i) * size : nullptr;
}

void* volume_clone_untyped(Context*, void* object, uint64_t flags) {
  if (!(flags & 1) || !object) return nullptr;
  static_cast<Volume*>(object)->owned = false;
  return object;
}

void volume_free_untyped(Context*, void* object) {
  auto* volume = static_cast<Volume*>(object);
  // New volumes start with owned false, so nothing is released here until the flag has been set.
  if (!volume || !volume->owned) return;
  volume_free(volume, context().allocator);
}

}  // namespace qam
