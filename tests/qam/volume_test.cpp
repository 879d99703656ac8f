/*
 * Exercises the volume model itself: node lookup and creation, leaf storage, counts and bounds,
 * voxel lookup and release. Tests go down the tree with grid_find_node, node_find_child and
 * leaf_new, in that order, since each step needs the node from the one before. Setting a voxel
 * leaves counts and bounds alone until leaf_update_bounds runs, whereas leaf_insert updates them
 * itself. Volume_Holder frees the volume at the end of a scope, except in the last two tests,
 * which release it by hand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "vdb_support.h"

namespace {

using namespace vdb_test;
using qam::Grid_Format;

TEST(VolumeModel, FormatsHaveTheirElementSizes) {
  EXPECT_EQ(qam::grid_format_size(Grid_Format::R_F16), 2u);
  EXPECT_EQ(qam::grid_format_size(Grid_Format::R_F32), 4u);
  EXPECT_EQ(qam::grid_format_size(Grid_Format::RGB_F16), 6u);
  EXPECT_EQ(qam::grid_format_size(Grid_Format::RGB_F32), 12u);
  EXPECT_EQ(int(Grid_Format::R_F16), 0);
  EXPECT_EQ(int(Grid_Format::RGB_F32), 3);
}

TEST(VolumeModel, NewGridIsEmptyWithItsParameters) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "density", Grid_Format::R_F16, 2);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->name, "density");
  EXPECT_EQ(g->format, Grid_Format::R_F16);
  EXPECT_EQ(g->grid_class, 2);
  EXPECT_EQ(g->compression, 0);
  EXPECT_EQ(g->voxel_count, 0);
  for (int a = 0; a < 3; ++a) {
    // An empty box has its minimum at the largest int and its maximum at the smallest, so the
    // first voxel replaces both. The smallest is written as a subtraction because 2147483648 does
    // not fit in an int.
    EXPECT_EQ(g->bbox_min[a], 2147483647);
    EXPECT_EQ(g->bbox_max[a], -2147483647 - 1);
  }
  EXPECT_EQ(g->original_texture_resolution[0], 64);
  EXPECT_EQ(g->original_texture_resolution[2], 16);
  for (qam::Upper_Node* r : g->roots) EXPECT_EQ(r, nullptr);
  EXPECT_EQ(v->version, "2.3.4");
  EXPECT_EQ(v->timestep, 7);
}

TEST(VolumeModel, AddGridRefusesARepeatedName) {
  Volume_Holder v(new_volume());
  qam::Grid* first = add_grid(v.v, "density", Grid_Format::R_F32);
  ASSERT_NE(first, nullptr);
  double m[4][4];
  identity(m);
  const int32_t res[3] = {};
  // Starts out non-null so that the check below proves the refused call cleared it.
  qam::Grid* again = first;
  EXPECT_FALSE(qam::volume_add_grid(v.v, "density", Grid_Format::R_F16, 0, res, m, heap, &again));
  EXPECT_EQ(again, nullptr);
  ASSERT_EQ(v->grids.size(), 1u);
  EXPECT_EQ(v->grids[0], first);
  // A name that is a prefix of an existing one is accepted, so names must be compared in full.
  EXPECT_NE(add_grid(v.v, "densit", Grid_Format::R_F32), nullptr);
  EXPECT_EQ(v->grids.size(), 2u);
}

TEST(VolumeModel, FindNodeUsesTheRootSlotAndClearsLowBits) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "d", Grid_Format::R_F32);
  // Dividing by 4096 gives (1, 0, 1), and 4 * 1 + 2 * 0 + 1 is slot 5. The point b below falls
  // into the same slot and must find the same node, while c gives (1, 0, 0), which is slot 4.
  const int32_t a[3] = {5000, 10, 6000};
  qam::Upper_Node* node = qam::grid_find_node(g, heap, a);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(g->roots[5], node);
  EXPECT_EQ(node->origin[0], 4096);
  EXPECT_EQ(node->origin[1], 0);
  EXPECT_EQ(node->origin[2], 4096);
  const int32_t b[3] = {4100, 4000, 8000};
  EXPECT_EQ(qam::grid_find_node(g, heap, b), node);
  const int32_t c[3] = {4096, 0, 0};
  qam::Upper_Node* slot4 = qam::grid_find_node(g, heap, c);
  EXPECT_EQ(g->roots[4], slot4);
  EXPECT_NE(slot4, node);
}

TEST(VolumeModel, ChildrenAreCreatedOnceAndReturnedAfterwards) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "d", Grid_Format::R_F32);
  const int32_t o[3] = {0, 0, 0};
  qam::Upper_Node* upper = qam::grid_find_node(g, heap, o);
  qam::Lower_Node* lower = qam::node_find_child(upper, 1025, heap);
  ASSERT_NE(lower, nullptr);
  EXPECT_TRUE(qam::mask_test(upper->child_mask, 1025));
  // Slot 1025 is bit 1 of word 16, as 16 * 64 + 1 = 1025.
  EXPECT_EQ(upper->child_mask[16], uint64_t(1) << 1);
  EXPECT_EQ(qam::node_find_child(upper, 1025, heap), lower);

  qam::Leaf_Node* leaf = qam::leaf_new(lower, 70, g, heap);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(leaf->values) % 64, 0u);
  size_t arena_used = g->arena.arena.used_total;
  // A mark that would be lost if the second leaf_new for slot 70 cleared or replaced the leaf.
  leaf->value_mask[0] = 5;
  EXPECT_EQ(qam::leaf_new(lower, 70, g, heap), leaf);
  EXPECT_EQ(leaf->value_mask[0], 5u);
  EXPECT_EQ(g->arena.arena.used_total, arena_used);  // nothing allocated again
  EXPECT_EQ(leaf->bbox_min[1], 2147483647);
  EXPECT_EQ(leaf->voxel_count, 0);
}

TEST(VolumeModel, FreeStandingLeafTakesItsValuesFromTheArenaAndStaysOutOfTheTree) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "v", Grid_Format::RGB_F16);
  const size_t arena_used = g->arena.arena.used_total;
  qam::Leaf_Node* leaf = qam::leaf_new(g);
  ASSERT_NE(leaf, nullptr);
  // The arena grows by the values alone: 512 elements of 6 bytes are 3072, already a multiple of
  // the 64-byte alignment.
  EXPECT_EQ(g->arena.arena.used_total, arena_used + 512 * 6);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(leaf->values) % 64, 0u);
  for (size_t i = 0; i < 512 * 6; i++) ASSERT_EQ(leaf->values[i], 0) << i;
  for (uint64_t w : leaf->value_mask) EXPECT_EQ(w, 0u);
  for (int a = 0; a < 3; a++) {
    EXPECT_EQ(leaf->bbox_min[a], qam::BBOX_EMPTY_MIN);
    EXPECT_EQ(leaf->bbox_max[a], qam::BBOX_EMPTY_MAX);
  }
  EXPECT_EQ(leaf->voxel_count, 0);
  for (const qam::Upper_Node* root : g->roots) EXPECT_EQ(root, nullptr);  // linked by whoever made it
  EXPECT_EQ(g->voxel_count, 0);
  // Linked into a lower node, it goes with the grid.
  const int32_t o[3] = {0, 0, 0};
  qam::Lower_Node* lower = qam::node_find_child(qam::grid_find_node(g, heap, o), 0, heap);
  ASSERT_NE(lower, nullptr);
  // The mask bit and the child pointer go together: walks such as finish_leaves find children
  // through the mask and then follow the pointer.
  qam::mask_set(lower->child_mask, 9);
  lower->children[9] = leaf;
}

TEST(VolumeModel, LeafBoundsAddOneVoxelToLeafAndGrid) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "d", Grid_Format::R_F32);
  float value = 1.5f;
  set_voxel(g, 2 * 8 + 3, 0 * 8 + 5, 1 * 8 + 7, &value);
  const int32_t o[3] = {0, 0, 0};
  // The leaf's slot comes from its coordinate (2, 0, 1): 2 * 256 + 0 * 16 + 1.
  qam::Leaf_Node* leaf = qam::grid_find_node(g, heap, o)->children[0]->children[2 * 256 + 1];
  // Counted in leaves, not voxels. Leaf bounds are local, and the grid's add eight times this
  // coordinate: (3, 5, 7) becomes (2 * 8 + 3, 5, 1 * 8 + 7) = (19, 5, 15).
  const int32_t coordinate[3] = {2, 0, 1};
  qam::leaf_update_bounds(leaf, g, coordinate);
  EXPECT_EQ(leaf->voxel_count, 1);
  EXPECT_EQ(g->voxel_count, 1);
  const int32_t want_leaf[3] = {3, 5, 7}, want_grid[3] = {19, 5, 15};
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(leaf->bbox_min[a], want_leaf[a]);
    EXPECT_EQ(leaf->bbox_max[a], want_leaf[a]);
    EXPECT_EQ(g->bbox_min[a], want_grid[a]);
    EXPECT_EQ(g->bbox_max[a], want_grid[a]);
  }
}

TEST(VolumeModel, EmptyLeafAddsNothing) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "d", Grid_Format::R_F32);
  float value = 1.0f;
  set_voxel(g, 1, 1, 1, &value);
  finish_leaves(g);
  const int32_t o[3] = {0, 0, 0};
  // Slot 4095 is leaf (15, 15, 15), whose voxels start at 120 on every axis, so counting the empty
  // leaf by mistake would move the grid's maximum far from 1.
  qam::Leaf_Node* empty = qam::leaf_new(qam::grid_find_node(g, heap, o)->children[0], 4095, g, heap);
  const int32_t coordinate[3] = {15, 15, 15};
  qam::leaf_update_bounds(empty, g, coordinate);
  EXPECT_EQ(empty->voxel_count, 0);
  EXPECT_EQ(g->voxel_count, 1);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(g->bbox_min[a], 1);
    EXPECT_EQ(g->bbox_max[a], 1);
  }
}

TEST(VolumeModel, LeafInsertFillsEveryElementWithTheValuePrefix) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "c", Grid_Format::RGB_F32);
  const int32_t o[3] = {0, 0, 0};
  qam::Lower_Node* lower = qam::node_find_child(qam::grid_find_node(g, heap, o), 0, heap);
  // Four bytes for a 12-byte element: leaf_insert copies these and leaves the other eight zero in
  // each of the 512 elements.
  const uint8_t value[4] = {1, 2, 3, 4};
  const int32_t coordinate[3] = {1, 2, 3};
  ASSERT_TRUE(qam::leaf_insert(lower, 1 * 256 + 2 * 16 + 3, value, g, heap, coordinate));
  qam::Leaf_Node* leaf = lower->children[1 * 256 + 2 * 16 + 3];
  for (uint64_t w : leaf->value_mask) EXPECT_EQ(w, ~uint64_t(0));
  EXPECT_EQ(leaf->voxel_count, 512);
  EXPECT_EQ(g->voxel_count, 512);
  const uint8_t want[12] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 512; ++i) ASSERT_EQ(std::memcmp(leaf->values + i * 12, want, 12), 0) << i;
  // Leaf (1, 2, 3) covers 8 voxels from eight times its coordinate, so x runs from 8 to 15, y from
  // 16 to 23 and z from 24 to 31.
  const int32_t lo[3] = {8, 16, 24}, hi[3] = {15, 23, 31};
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(g->bbox_min[a], lo[a]);
    EXPECT_EQ(g->bbox_max[a], hi[a]);
  }
}

// A voxel's value is found through its leaf or the tile over it; inactive
// voxels, empty slots and coordinates outside the root have none.
TEST(VolumeModel, VoxelValueComesFromLeafOrTile) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "density", Grid_Format::R_F32);
  const float leaf_value = 2.0f;
  set_voxel(g, 4100, 3, 5, &leaf_value);
  finish_leaves(g);
  // A lower tile beside the leaf and an upper tile in another slot, as a
  // file's reader leaves them.
  qam::Upper_Node* upper = g->roots[4];
  qam::Lower_Node* lower = upper->children[0];
  const float lower_tile = 3.0f, upper_tile = 4.0f;
  // A value array has room for every slot of its node, 4096 in a lower node and 32768 in an upper
  // one, at 4 bytes each. An element's byte offset is its slot times 4, so slot 1 is at 4 and slot
  // 1024 at 4096.
  lower->values = static_cast<uint8_t*>(std::calloc(4096, 4));
  upper->values = static_cast<uint8_t*>(std::calloc(32768, 4));
  qam::mask_set(lower->value_mask, 1);  // voxels (4096..4103, 0..7, 8..15)
  std::memcpy(lower->values + 4, &lower_tile, 4);
  qam::mask_set(upper->value_mask, 1024);  // voxels (4224..4351, 0..127, 0..127)
  std::memcpy(upper->values + 4096, &upper_tile, 4);
  // Rows probe both ends of each tile and the first voxel past it, then an empty root slot, a
  // negative x and a y of 8192, just beyond the root. The -1 is what voxel_f32 returns when no
  // value is found.
  struct Case {
    int x, y, z;
    float want;  // -1: inactive
  } cases[] = {
      {4100, 3, 5, 2.0f},     {4100, 3, 6, -1.0f},   {4096, 0, 8, 3.0f},  {4103, 7, 15, 3.0f},
      {4103, 7, 16, -1.0f},   {4224, 0, 0, 4.0f},    {4351, 127, 127, 4.0f}, {4352, 0, 0, -1.0f},
      {0, 0, 0, -1.0f},       {-1, 3, 5, -1.0f},     {4100, 8192, 5, -1.0f},
  };
  for (const Case& k : cases) EXPECT_EQ(voxel_f32(g, k.x, k.y, k.z), k.want) << k.x << " " << k.y << " " << k.z;
}

// The clone is the same pointer, not a copy. With flag 0 the result is null and owned stays set;
// with flag 1 owned is cleared, which makes the untyped free leave the volume alone, so the holder
// still frees it just once.
TEST(VolumeModel, CloneHandsTheVolumeOverOnlyWithFlagOne) {
  Volume_Holder v(new_volume());
  v->owned = true;
  EXPECT_EQ(qam::volume_clone_untyped(nullptr, v.v, 0), nullptr);
  EXPECT_TRUE(v->owned);
  EXPECT_EQ(qam::volume_clone_untyped(nullptr, v.v, 1), v.v);
  EXPECT_FALSE(v->owned);
  // The asset manager's release of the clone leaves the builder's volume.
  qam::volume_free_untyped(nullptr, v.v);
  EXPECT_EQ(v->version, "2.3.4");
}

TEST(VolumeModel, FreeUntypedReleasesAnOwnedVolume) {
  // Kept out of a Volume_Holder, since volume_free_untyped frees it here and the holder would free
  // it a second time.
  qam::Volume* v = new_volume();
  qam::Grid* g = add_grid(v, "d", Grid_Format::R_F16);
  uint16_t half_one = 0x3C00;
  set_voxel(g, 4000, 5000, 6000, &half_one);
  v->owned = true;
  qam::volume_free_untyped(nullptr, v);  // the leak checker sees the rest
}

TEST(VolumeModel, FiniOfNullAndOfAGridlessVolume) {
  qam::volume_fini(nullptr, heap);
  qam::volume_free(nullptr, heap);
  qam::Volume* v = new_volume();
  // volume_fini empties the volume but leaves the object itself, so volume_free must still follow
  // and must cope with a volume that is already empty.
  qam::volume_fini(v, heap);
  EXPECT_TRUE(v->version.empty());
  EXPECT_TRUE(v->grids.empty());
  qam::volume_free(v, heap);
}

}  // namespace
