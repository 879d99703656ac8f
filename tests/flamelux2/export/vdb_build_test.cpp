// The VDB export's CPU side without GL: the three leaf jobs, the tree build
// from block masks (also under ThreadSanitizer, on 1, 2 and 8 workers), the
// grid transforms and the remap of thresholds and scales.
#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "flamelux2/export_vdb.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/simulation_context.h"
#include "qam/volume.h"
#include "qts/context.h"

namespace {

using namespace flamelux2;
using Texel = std::array<uint16_t, 4>;

struct Workers_Environment : ::testing::Environment {
  // Runs once after the last test, so the workers survive from test to test and are only resized
  // in between.
  void TearDown() override { qts::fini(); }
};

void start_workers(int count) {
  // A function-local static runs its initialiser once, so however often tests ask for workers, the
  // scheduler is initialised at most once here and a single environment is registered. GoogleTest
  // owns the environment from then on.
  static const bool registered = [] {
    if (qts::g_ctx.threads.empty()) qts::init();
    ::testing::AddGlobalTestEnvironment(new Workers_Environment);
    return true;
  }();
  ASSERT_TRUE(registered);
  ASSERT_TRUE(qts::resize(count));
}

// Rounds to the nearest half and returns its bit pattern, the form in which textures, thresholds,
// scales and leaves hold their values. f() goes the other way and loses nothing, since each half
// is exactly representable as a float.
uint16_t h(float v) { return Imath::half(v).bits(); }
float f(uint16_t bits) {
  Imath::half x;
  x.setBits(bits);
  return float(x);
}

// The leaf holding index voxel p, or null.
const qam::Leaf_Node* find_leaf(const qam::Grid* grid, std::array<int32_t, 3> p) {
  // Three levels are walked with x as the most significant axis: 2 roots per axis of 4096 voxels,
  // 32 lower nodes of 128, then 16 leaves of 8. Voxel (8, 0, 0) gives root 0, s = 0 and t = 1 *
  // 256. Coordinates must lie in 0 to 8191, as the root index is not checked.
  const qam::Upper_Node* upper = grid->roots[(p[0] >> 12) * 4 + (p[1] >> 12) * 2 + (p[2] >> 12)];
  if (upper == nullptr) return nullptr;
  const int s = ((p[0] >> 7) & 31) * 1024 + ((p[1] >> 7) & 31) * 32 + ((p[2] >> 7) & 31);
  if (!qam::mask_test(upper->child_mask, s)) return nullptr;
  const qam::Lower_Node* lower = upper->children[s];
  const int t = ((p[0] >> 3) & 15) * 256 + ((p[1] >> 3) & 15) * 16 + ((p[2] >> 3) & 15);
  return qam::mask_test(lower->child_mask, t) ? lower->children[t] : nullptr;
}

int64_t leaf_count(const qam::Grid* grid) {
  int64_t n = 0;
  for (const qam::Upper_Node* upper : grid->roots)
    if (upper != nullptr)
      qam::mask_for_each(upper->child_mask, 512, [&](int s) {
        const qam::Lower_Node* lower = upper->children[s];
        // Each set bit in a lower node's child mask is one leaf, so counting bits is enough and no
        // leaf is touched. Leaves without active voxels count too.
        for (uint64_t w : lower->child_mask) n += __builtin_popcountll(w);
        return true;
      });
  return n;
}

// A volume with the grids the tests ask for, in the context's slots.
struct Grids {
  qam::Volume* volume = qam::volume_new(heap_allocator());
  // The volume is freed together with its grids and the leaves the tree build inserted, so a
  // context must not use its grid pointers after this object is gone.
  Grids() { qam::volume_init(volume, 0, 0, "test", heap_allocator()); }
  ~Grids() { qam::volume_free(volume, heap_allocator()); }
  qam::Grid* add(const char* name, qam::Grid_Format format) {
    const int32_t res[3] = {8, 8, 8};
    const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    qam::Grid* g = nullptr;
    // EXPECT does not leave the function, so if adding the grid fails the test is marked as failed
    // and null is returned.
    EXPECT_TRUE(qam::volume_add_grid(volume, name, format, 0, res, identity, heap_allocator(), &g));
    return g;
  }
};

size_t texel_index(std::array<int32_t, 3> size, int x, int y, int z) {
  // x runs fastest, then y, then z, the reverse of the order inside a leaf. For size (8, 16, 8),
  // texel (0, 7, 0) is at (0 * 16 + 7) * 8 + 0 = 56. The casts come before the products so that
  // they are formed in size_t.
  return (size_t(z) * size_t(size[1]) + size_t(y)) * size_t(size[0]) + size_t(x);
}

// One job run on the calling thread; the leaf is freed with the grids.
struct Job_Fixture : ::testing::Test {
  Grids grids;
  Tree_Build_Context c;
  std::vector<Texel> texels;
  std::vector<qam::Leaf_Node*> made;

  void SetUp() override {
    // Scale 1 and threshold 0 make the remap an identity for positive values; zero itself is not
    // above the threshold and stays inactive.
    c.scales.fill(h(1.0f));
    c.thresholds.fill(h(0.0f));
  }
  void TearDown() override {
    // A job only fills a leaf and does not hang it into a grid, so these leaves belong to the
    // fixture and have to be freed by hand.
    for (qam::Leaf_Node* leaf : made) heap_allocator().free(leaf, sizeof(qam::Leaf_Node));
  }
  void scalar_texture(std::array<int32_t, 3> size) {
    c.size = size;
    texels.assign(size_t(size[0]) * size_t(size[1]) * size_t(size[2]), Texel{});
    // The context refers to the texels and does not copy them: tests write single texels after
    // this call and the job sees them. Replacing the vector's contents may move its storage, so
    // the reference is renewed each time.
    c.voxels = texels;
    // Tests call this in a loop while older grids stay in the volume, so the current number of
    // grids is appended to keep the names distinct.
    c.grids[0] = grids.add(("density" + std::to_string(grids.volume->grids.size())).c_str(), qam::Grid_Format::R_F16);
  }
  void velocity_texture(std::array<int32_t, 3> size) {
    c.velocity_size = size;
    texels.assign(size_t(size[0]) * size_t(size[1]) * size_t(size[2]), Texel{});
    c.velocities = texels;
  }
  const qam::Leaf_Node* run(void (*job)(void*, int), std::array<int32_t, 3> origin, int32_t component = 0) {
    // A job takes its whole input from the work item and leaves its result in the item's last
    // field. The component matters only to the job that fills the separate velocity grids.
    Work_Item item{&c, origin, component, nullptr};
    // Stands for one outstanding job, so the count must be back at zero once the job returns;
    // build_trees hands its jobs the same context.
    c.done.count = 1;
    job(&item, 0);
    EXPECT_EQ(c.done.count, 0);  // the job counts itself done
    if (item.leaf != nullptr) made.push_back(item.leaf);
    return item.leaf;
  }
};

uint16_t value_at(const qam::Leaf_Node* leaf, int n) {
  // Values are kept as raw bytes, two per scalar voxel, so they are copied out rather than read
  // through a cast pointer. The voxel number n is x * 64 + y * 8 + z.
  uint16_t v;
  std::memcpy(&v, leaf->values + 2 * n, 2);
  return v;
}

TEST_F(Job_Fixture, FarFaceLeafVisitsOnlyTheTexelsThatExist) {
  // Along x the second leaf starts at 8 but the texture ends at 11, so only local x of 0, 1 and 2
  // exist. That is 3 * 64 = 192 active voxels, and n >> 6 recovers the local x in the mask check.
  scalar_texture({11, 8, 8});
  for (Texel& t : texels) t[0] = h(1.0f);
  const qam::Leaf_Node* leaf = run(fill_scalar_leaves_job, {8, 0, 0});
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->voxel_count, 3 * 8 * 8);
  EXPECT_EQ(leaf->bbox_max[0], 2);
  for (int n = 0; n < 512; n++) EXPECT_EQ(qam::mask_test(leaf->value_mask, n), (n >> 6) < 3) << n;
}

TEST_F(Job_Fixture, ScalarThresholdAndRemap) {
  struct Case {
    const char* what;
    float threshold, scale, value;
    bool active;
  };
  const float t = 0.5f;
  // Halves between 0.5 and 1 are 2^-11 = 0.00048828125 apart, so this is the smallest value that
  // can pass a strict comparison with 0.5.
  const float above = float(Imath::half(t)) + 0.00048828125f;  // the next half above 0.5
  // A voxel is active only if its value is strictly above the threshold, and then stores (value -
  // threshold) * scale: 2.75 with threshold 0.5 and scale 3 gives 6.75. NaN fails the comparison
  // and stays inactive, while infinity passes.
  const std::vector<Case> cases{
      {"equal to the threshold", t, 1.0f, t, false},
      {"the next half above", t, 1.0f, above, true},
      {"remapped", t, 3.0f, 2.75f, true},
      {"scaled down", 0.25f, 0.1f, 7.0f, true},
      {"below", t, 1.0f, 0.25f, false},
      {"negative below a zero threshold", 0.0f, 1.0f, -2.0f, false},
      {"NaN", t, 1.0f, std::numeric_limits<float>::quiet_NaN(), false},
      {"infinity", t, 1.0f, std::numeric_limits<float>::infinity(), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    scalar_texture({8, 8, 8});
    c.thresholds[0] = h(k.threshold);
    c.scales[0] = h(k.scale);
    texels[texel_index(c.size, 1, 2, 3)][0] = h(k.value);
    const qam::Leaf_Node* leaf = run(fill_scalar_leaves_job, {0, 0, 0});
    ASSERT_NE(leaf, nullptr);
    // Texel (1, 2, 3) becomes voxel 64 + 16 + 3 = 83. The other texels are zero and no threshold
    // in the table is negative, so at most this one voxel is active.
    const int n = 1 * 64 + 2 * 8 + 3;
    EXPECT_EQ(qam::mask_test(leaf->value_mask, n), k.active);
    EXPECT_EQ(leaf->voxel_count, k.active ? 1 : 0);
    if (k.active) {
      // Computed in single precision, each step rounded to a half.
      const float diff = float(Imath::half(f(h(k.value)) - f(h(k.threshold))));
      EXPECT_EQ(value_at(leaf, n), h(diff * f(h(k.scale))));
    }
  }
}

TEST_F(Job_Fixture, FlipReadsRowsFromTheOtherEnd) {
  scalar_texture({8, 16, 8});
  c.flip = true;
  // The leaf starts at index row 8, which reads texture row 16 - 1 - 8 = 7. The value therefore
  // shows up in the leaf's first voxel, number 0.
  texels[texel_index(c.size, 0, 16 - 1 - 8, 0)][0] = h(2.0f);  // sy − 1 − oy
  const qam::Leaf_Node* leaf = run(fill_scalar_leaves_job, {0, 8, 0});
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->voxel_count, 1);
  EXPECT_TRUE(qam::mask_test(leaf->value_mask, 0));
  EXPECT_EQ(value_at(leaf, 0), h(2.0f));
}

TEST_F(Job_Fixture, PermutedAxesAndBoundsOfOneVoxel) {
  struct Case {
    std::array<uint32_t, 3> axes;
    std::array<int, 3> texel;
    int voxel;
    std::array<int32_t, 3> bounds;
  };
  // With axes (0, 2, 1) index axis 1 takes texture z and axis 2 takes texture y, so texel (1, 2,
  // 3) lands on index (1, 3, 2), voxel 64 + 24 + 2 = 90. With a single active voxel both corners
  // of the bounds are that voxel, so the upper corner is inclusive.
  const Case cases[] = {
      {{0, 2, 1}, {1, 2, 3}, 90, {1, 3, 2}},
      {{0, 1, 2}, {2, 5, 7}, 2 * 64 + 5 * 8 + 7, {2, 5, 7}},
  };
  for (const Case& k : cases) {
    scalar_texture({8, 8, 8});
    c.axes = k.axes;
    texels[texel_index(c.size, k.texel[0], k.texel[1], k.texel[2])][0] = h(1.5f);
    const qam::Leaf_Node* leaf = run(fill_scalar_leaves_job, {0, 0, 0});
    ASSERT_NE(leaf, nullptr);
    EXPECT_TRUE(qam::mask_test(leaf->value_mask, k.voxel));
    EXPECT_EQ(value_at(leaf, k.voxel), h(1.5f));
    EXPECT_EQ(leaf->voxel_count, 1);
    for (size_t a = 0; a < 3; a++) {
      EXPECT_EQ(leaf->bbox_min[a], k.bounds[a]);
      EXPECT_EQ(leaf->bbox_max[a], k.bounds[a]);
    }
  }
}

TEST_F(Job_Fixture, VelocityLeavesAreFullyActive) {
  velocity_texture({8, 8, 8});
  // The fourth channel is given a value of its own, 9, so that it would stand out if a job copied
  // it in place of x, y or z.
  texels[texel_index(c.velocity_size, 3, 4, 5)] = {h(1.0f), h(-2.0f), h(3.5f), h(9.0f)};
  c.grids[4] = grids.add("velocity", qam::Grid_Format::RGB_F16);
  for (size_t i = 0; i < 3; i++) c.grids[5 + i] = grids.add(std::array{"vx", "vy", "vz"}[i], qam::Grid_Format::R_F16);

  const qam::Leaf_Node* vector = run(fill_vector_leaves_job, {0, 0, 0});
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(vector->voxel_count, 512);  // zero vectors included
  for (uint64_t w : vector->value_mask) EXPECT_EQ(w, ~uint64_t(0));
  // Voxel 192 + 32 + 5 = 229. In the vector grid its three halves lie side by side, so it starts
  // at byte 6 * 229; in a component grid it starts at byte 2 * 229.
  const int n = 3 * 64 + 4 * 8 + 5;
  uint16_t xyz[3];
  std::memcpy(xyz, vector->values + 6 * n, 6);
  EXPECT_EQ(xyz[0], h(1.0f));
  EXPECT_EQ(xyz[1], h(-2.0f));
  EXPECT_EQ(xyz[2], h(3.5f));

  const float expected[3] = {1.0f, -2.0f, 3.5f};
  for (int32_t component = 0; component < 3; component++) {
    // The same texture is read three times, and the component picks channel 0, 1 or 2. Unlike the
    // scalar job this one applies no threshold, so voxels holding zero, such as number 0, are
    // active as well.
    const qam::Leaf_Node* leaf = run(fill_component_leaves_job, {0, 0, 0}, component);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->voxel_count, 512);
    EXPECT_EQ(value_at(leaf, n), h(expected[component]));
    EXPECT_EQ(value_at(leaf, 0), 0);
  }
}

// ---------------------------------------------------------------- tree build

struct Build_Fixture : ::testing::Test {
  Grids grids;
  Tree_Build_Context c;
  Tree_Build_Input in;
  std::vector<Texel> voxels, velocities;
  std::vector<uint8_t> mask, velocity_mask;
  Timings timings;

  void SetUp() override {
    // The build spreads its jobs over these workers. The context and the input refer to the
    // fixture's arrays, which stay alive until build_trees has returned.
    start_workers(4);
    c.scales.fill(h(1.0f));
    c.thresholds.fill(h(0.0f));
  }
  // Density side of `size`, every channel 1.0 everywhere; velocity of
  // `velocity_size` with (x, y, z) = (1, 2, 3); masks empty.
  void textures(std::array<int32_t, 3> size, std::array<int32_t, 3> velocity_size, int32_t upscale) {
    c.size = size;
    c.velocity_size = velocity_size;
    voxels.assign(size_t(size[0]) * size_t(size[1]) * size_t(size[2]), Texel{h(1), h(1), h(1), h(1)});
    velocities.assign(size_t(velocity_size[0]) * size_t(velocity_size[1]) * size_t(velocity_size[2]),
                      Texel{h(1), h(2), h(3), 0});
    c.voxels = voxels;
    c.velocities = velocities;
    for (size_t a = 0; a < 3; a++) {
      // Rounded up, so a partly filled block at the far face is counted: 24 texels make 3 blocks
      // and 11 would make 2.
      in.blocks[a] = (size[a] + 7) / 8;
      in.velocity_blocks[a] = (velocity_size[a] + 7) / 8;
    }
    in.upscale = upscale;
    // One byte per block, x fastest. Because both masks are cleared here, a test has to set its
    // mask bits after calling textures().
    mask.assign(size_t(in.blocks[0] * in.blocks[1] * in.blocks[2]), 0);
    velocity_mask.assign(size_t(in.velocity_blocks[0] * in.velocity_blocks[1] * in.velocity_blocks[2]), 0);
    in.mask = mask;
    in.velocity_mask = velocity_mask;
  }
  void scalar_grids() {
    const char* names[4] = {"density", "temperature", "fuel", "flames"};
    // Slots 0 to 3 follow the order of the mask bits, so bit i of a block's mask byte concerns the
    // grid in slot i.
    for (size_t i = 0; i < 4; i++) c.grids[i] = grids.add(names[i], qam::Grid_Format::R_F16);
  }
};

TEST_F(Build_Fixture, ScalarItemsFollowTheMaskBits) {
  struct Case {
    uint8_t bits;
    std::array<bool, 4> leaves;  // density, temperature, fuel, flames
  };
  // Bits 0 to 3 are density, temperature, fuel and flames. A block is built only if density or
  // flames is set; temperature and fuel then follow their own bits. So 0x2 gives nothing, 0x3
  // gives density and temperature, and 0xE gives all but density.
  const Case cases[] = {
      {0x2, {false, false, false, false}},  // temperature alone: nothing visible
      {0x4, {false, false, false, false}},
      {0x1, {true, false, false, false}},
      {0x3, {true, true, false, false}},
      {0xE, {false, true, true, true}},  // flames make temperature and fuel visible
      {0xF, {true, true, true, true}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.bits));
    // Leaf and voxel counts must start at zero in each case. These grids go at the end of the
    // pass, and the next pass refills all four slots before it builds again.
    Grids fresh;
    const char* names[4] = {"density", "temperature", "fuel", "flames"};
    for (size_t i = 0; i < 4; i++) c.grids[i] = fresh.add(names[i], qam::Grid_Format::R_F16);
    textures({8, 8, 8}, {8, 8, 8}, 1);
    mask[0] = k.bits;
    ASSERT_TRUE(build_trees(&c, in, &qts::g_ctx, nullptr));
    for (size_t i = 0; i < 4; i++) {
      EXPECT_EQ(leaf_count(c.grids[i]), k.leaves[i] ? 1 : 0) << names[i];
      EXPECT_EQ(c.grids[i]->voxel_count, k.leaves[i] ? 512 : 0) << names[i];
    }
  }
}

TEST_F(Build_Fixture, NoItemsQueueNothingAndRecordBothLaps) {
  scalar_grids();
  textures({16, 16, 16}, {16, 16, 16}, 1);
  timings.last = 1;  // laps add the time since the previous one
  ASSERT_TRUE(build_trees(&c, in, &qts::g_ctx, &timings));
  EXPECT_EQ(timings.laps.count("Tree Build - Fill"), 1u);
  EXPECT_EQ(timings.laps.count("Tree Build - Insert"), 1u);
  // With no leaf to insert, not even a root node is created, so an empty grid keeps a null root.
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(c.grids[i]->roots[0], nullptr);
}

TEST_F(Build_Fixture, VelocityComponentsGoToTheirGridsInOrder) {
  for (size_t i = 0; i < 3; i++) c.grids[5 + i] = grids.add(std::array{"v_x", "v_y", "v_z"}[i], qam::Grid_Format::R_F16);
  textures({16, 8, 8}, {16, 8, 8}, 1);
  in.export_velocity = true;
  velocity_mask[1] = 1;  // block (1, 0, 0)
  ASSERT_TRUE(build_trees(&c, in, &qts::g_ctx, nullptr));
  // One marked block gives three items, one per component. The texture holds (1, 2, 3) everywhere,
  // so any voxel, here number 77, tells which component reached which grid. The grid's bounds are
  // in index space, 8 to 15, and not relative to the leaf.
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const qam::Grid* g = c.grids[5 + i];
    EXPECT_EQ(leaf_count(g), 1);
    EXPECT_EQ(g->voxel_count, 512);
    const qam::Leaf_Node* leaf = find_leaf(g, {8, 0, 0});
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(value_at(leaf, 77), h(float(i + 1)));
    EXPECT_EQ(g->bbox_min[0], 8);
    EXPECT_EQ(g->bbox_max[0], 15);
  }

  // A single vector grid takes one item per block.
  Grids single;
  // The slots are emptied first so that the second build has only the vector grid as its target.
  // The velocity mask and export_velocity stay as set above.
  c.grids = {};
  c.grids[4] = single.add("velocity", qam::Grid_Format::RGB_F16);
  in.single_velocity_grid = true;
  ASSERT_TRUE(build_trees(&c, in, &qts::g_ctx, nullptr));
  EXPECT_EQ(leaf_count(c.grids[4]), 1);
  EXPECT_EQ(c.grids[4]->voxel_count, 512);
}

TEST_F(Build_Fixture, UpscaledBlocksVisitEveryDensityBlockOnceAndSkipThoseBeyond) {
  scalar_grids();
  // Velocity 16 × 8 × 8 (2 × 1 × 1 blocks); density side 24 × 16 × 16, so
  // the velocity blocks reach density blocks x = 0..3, of which 3 is beyond.
  textures({24, 16, 16}, {16, 8, 8}, 2);
  std::fill(mask.begin(), mask.end(), uint8_t(1));
  // Density blocks are 3 x 2 x 2, so 12 leaves of 512 voxels make 6144. Block x = 3 has to be
  // skipped and not merely looked up: with three blocks in a row its mask index is that of the
  // first block in the next row, which would then be built twice.
  ASSERT_TRUE(build_trees(&c, in, &qts::g_ctx, nullptr));
  EXPECT_EQ(leaf_count(c.grids[0]), 3 * 2 * 2);
  EXPECT_EQ(c.grids[0]->voxel_count, 24 * 16 * 16);
  EXPECT_EQ(c.grids[0]->bbox_max[0], 23);
  EXPECT_EQ(leaf_count(c.grids[1]), 0);
}

TEST_F(Build_Fixture, FlipReadsTheMaskOfTheMirroredBlockAndKeepsTheOrigin) {
  scalar_grids();
  textures({8, 16, 8}, {8, 16, 8}, 1);
  for (Texel& t : voxels) t = Texel{};
  // Rows 8 to 15 mirror to index rows 7 to 0, so this mask byte belongs to the leaf at index
  // origin 0. Mirroring the rows but not the mask lookup would put a leaf at y = 8 and miss the
  // voxel.
  mask[1] = 1;  // block y = 1 of the texture: rows 8..15
  // One voxel in texture row 12: index row 16 − 1 − 12 = 3.
  voxels[texel_index(c.size, 2, 12, 4)][0] = h(1.0f);
  c.flip = true;
  ASSERT_TRUE(build_trees(&c, in, &qts::g_ctx, nullptr));
  EXPECT_EQ(leaf_count(c.grids[0]), 1);
  ASSERT_NE(find_leaf(c.grids[0], {0, 0, 0}), nullptr);
  EXPECT_EQ(c.grids[0]->voxel_count, 1);
  EXPECT_EQ(c.grids[0]->bbox_min[1], 3);
  EXPECT_EQ(c.grids[0]->bbox_max[1], 3);
}

TEST_F(Build_Fixture, EmptyLeafIsInsertedWithoutChangingCountOrBounds) {
  scalar_grids();
  textures({8, 8, 8}, {8, 8, 8}, 1);
  for (Texel& t : voxels) t = Texel{};  // the mask says density, the texels say nothing
  mask[0] = 1;
  ASSERT_TRUE(build_trees(&c, in, &qts::g_ctx, nullptr));
  const qam::Grid* g = c.grids[0];
  EXPECT_NE(find_leaf(g, {0, 0, 0}), nullptr);
  // An inactive leaf adds nothing to the count, and the grid's bounds keep the values that mark
  // them as empty instead of growing to the leaf's corner.
  EXPECT_EQ(g->voxel_count, 0);
  EXPECT_EQ(g->bbox_min[0], qam::BBOX_EMPTY_MIN);
  EXPECT_EQ(g->bbox_max[0], qam::BBOX_EMPTY_MAX);
}

TEST_F(Build_Fixture, ArraysSmallerThanTheTexturesAreRefused) {
  scalar_grids();
  textures({16, 16, 16}, {16, 16, 16}, 1);
  voxels.resize(voxels.size() - 1);
  // The context has to be pointed at the shortened array again, otherwise it would still claim
  // 4096 texels. One texel too few is enough for a refusal.
  c.voxels = voxels;
  std::fill(mask.begin(), mask.end(), uint8_t(1));
  EXPECT_FALSE(build_trees(&c, in, &qts::g_ctx, nullptr));
}

// Everything a grid's leaves hold, in tree order.
std::vector<uint8_t> grid_bytes(const qam::Grid* g) {
  std::vector<uint8_t> out;
  // Voxels take a different number of bytes in scalar and vector grids, so the size of a leaf's
  // value block depends on the format.
  const size_t element = qam::grid_format_size(g->format);
  for (const qam::Upper_Node* upper : g->roots)
    if (upper != nullptr)
      qam::mask_for_each(upper->child_mask, 512, [&](int s) {
        // Nodes are visited by ascending mask bit, not in the order the leaves were finished. The
        // bytes therefore depend on what the tree holds and not on which worker was quicker.
        const qam::Lower_Node* lower = upper->children[s];
        qam::mask_for_each(lower->child_mask, 64, [&](int t) {
          const qam::Leaf_Node* leaf = lower->children[t];
          const auto* m = reinterpret_cast<const uint8_t*>(leaf->value_mask);
          out.insert(out.end(), m, m + sizeof leaf->value_mask);
          out.insert(out.end(), leaf->values, leaf->values + 512 * element);
          for (int32_t v : {s, t, int32_t(leaf->voxel_count)}) out.push_back(uint8_t(v));
          return true;
        });
        return true;
      });
  for (int32_t v : {g->bbox_min[0], g->bbox_min[1], g->bbox_min[2], g->bbox_max[0], g->bbox_max[1], g->bbox_max[2]})
    out.push_back(uint8_t(v));
  const int64_t count = g->voxel_count;
  const auto* p = reinterpret_cast<const uint8_t*>(&count);
  out.insert(out.end(), p, p + 8);
  return out;
}

TEST(Vdb_Build_Workers, OneTwoAndEightWorkersBuildTheSameVolume) {
  std::vector<std::vector<uint8_t>> results;
  for (int workers : {1, 2, 8}) {
    SCOPED_TRACE(workers);
    start_workers(workers);
    Grids grids;
    Tree_Build_Context c;
    // The swapped axes, the flip, and a different threshold and scale per channel are all in use
    // together, so the comparison covers those paths at once. Workers, grids and context are set
    // up anew for each worker count.
    c.size = {32, 32, 32};
    c.velocity_size = {32, 32, 32};
    c.axes = {0, 2, 1};
    c.flip = true;
    c.thresholds = {h(0.1f), h(0.2f), h(0.3f), h(0.4f)};
    c.scales = {h(1.0f), h(2.0f), h(0.5f), h(3.0f)};
    std::vector<Texel> voxels(32 * 32 * 32), velocities(32 * 32 * 32);
    for (size_t i = 0; i < voxels.size(); i++) {
      // Multiplying the index by a large odd number and keeping the remainder scatters values over
      // 0 to 0.999 without a random generator, so the three runs get identical input.
      const float v = float((i * 2654435761u) % 1000) / 1000.0f;
      voxels[i] = {h(v), h(v * 0.7f), h(1 - v), h(v * v)};
      velocities[i] = {h(v), h(-v), h(v * 2), 0};
    }
    c.voxels = voxels;
    c.velocities = velocities;
    const char* names[4] = {"density", "temperature", "fuel", "flames"};
    for (size_t i = 0; i < 4; i++) c.grids[i] = grids.add(names[i], qam::Grid_Format::R_F16);
    for (size_t i = 0; i < 3; i++) c.grids[5 + i] = grids.add(std::array{"v_x", "v_y", "v_z"}[i], qam::Grid_Format::R_F16);
    std::vector<uint8_t> mask(64), velocity_mask(64);
    for (size_t i = 0; i < 64; i++) {
      // 7 and 16 share no factor, so the 64 blocks go through all 16 combinations of mask bits
      // four times. The velocity mask marks every third block, 22 in all.
      mask[i] = uint8_t((i * 7) % 16);
      velocity_mask[i] = uint8_t(i % 3 == 0);
    }
    Tree_Build_Input in{mask, velocity_mask, {4, 4, 4}, {4, 4, 4}, 1, true, false};
    ASSERT_TRUE(build_trees(&c, in, &qts::g_ctx, nullptr));
    std::vector<uint8_t> all;
    for (qam::Grid* g : c.grids)
      if (g != nullptr) {
        const std::vector<uint8_t> b = grid_bytes(g);
        all.insert(all.end(), b.begin(), b.end());
      }
    // Guards the comparison below: three empty volumes would be equal too.
    EXPECT_GT(c.grids[0]->voxel_count, 0);
    results.push_back(std::move(all));
  }
  EXPECT_TRUE(results[0] == results[1]);
  EXPECT_TRUE(results[0] == results[2]);
}

// ---------------------------------------------------------------- transforms

flamelux_simulator::Simulation_Context simulation() {
  flamelux_simulator::Simulation_Context sim{};
  // The box measures 5 x 10 x 15 and its zero point is (1, 2, 3). All three axes differ in both,
  // so a swapped or wrongly mirrored axis changes the result.
  sim.voxel_size = 0.5f;
  sim.num_voxels = {10, 20, 30};
  sim.zero_position_in_units = {1.0f, 2.0f, 3.0f};
  return sim;
}

TEST(Vdb_Transform, CoordinateSystemsPermuteAndMirrorTheTranslation) {
  using C = flamelux_simulator::CoordinateSystem;
  struct Case {
    C system;
    std::array<uint32_t, 3> axes;
    bool mirror;
    std::array<double, 3> translation;  // metres, voxel 0.25
  };
  // Index point 0 is the first voxel's centre, half a voxel (0.125) inside
  // the corner; mirrored y: (zero[1] − voxel_size · num_voxels[1]) = 2 − 10 = −8.
  const Case cases[] = {
      {C::Y_Up_Left_Handed, {0, 2, 1}, false, {-0.875, -2.875, -1.875}},
      {C::Y_Up_Right_Handed, {0, 2, 1}, true, {-0.875, -2.875, -7.875}},
      {C::Z_Up_Left_Handed, {0, 1, 2}, true, {-0.875, -7.875, -2.875}},
      {C::Z_Up_Right_Handed, {0, 1, 2}, false, {-0.875, -1.875, -2.875}},
  };
  // Unmirrored, an axis starts at 0.125 - zero, for example 0.125 - 1 = -0.875 for x. The mirrored
  // y starts at the far side, -8 + 0.125 = -7.875. The half voxel is that of the exported 0.25
  // grid, not of the simulation's 0.5.
  const flamelux_simulator::Simulation_Context sim = simulation();
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.system));
    const Vdb_Axes axes = vdb_coordinate_axes(k.system);
    EXPECT_EQ(axes.axes, k.axes);
    EXPECT_EQ(axes.mirror, k.mirror);
    for (double u : {1.0, 100.0}) {
      Vdb_Matrix m{};
      ASSERT_TRUE(vdb_grid_transform(0.25 * u, sim, axes, u, nullptr, &m));
      // The matrix is laid out for row vectors: scale on the diagonal, translation in row 3. The
      // unit factor applies to both, so at 100 the voxel is 25 and -0.875 becomes -87.5.
      for (size_t r = 0; r < 3; r++)
        for (size_t c = 0; c < 4; c++) EXPECT_DOUBLE_EQ(m[r][c], r == c ? 0.25 * u : 0.0);
      for (size_t c = 0; c < 3; c++) EXPECT_DOUBLE_EQ(m[3][c], k.translation[c] * u);
    }
  }
  EXPECT_DOUBLE_EQ(vdb_length_unit_factor(flamelux_simulator::Length_Units::Centimeters), 100.0);
  EXPECT_DOUBLE_EQ(vdb_length_unit_factor(flamelux_simulator::Length_Units::Inches), 39.3701);
}

// Readers of the file take index point i for the centre of voxel i: the map
// puts it at the centre of the simulation's voxel, (i + ½)·d − zero in the
// simulation's axes, carried into the exported axes (the mirrored axis
// counting voxels from its far side), for the full-size grid and for one
// upscaled twice.
TEST(Vdb_Transform, IndexPointsAreTheSimulationsVoxelCentres) {
  using C = flamelux_simulator::CoordinateSystem;
  const flamelux_simulator::Simulation_Context sim = simulation();
  for (C system : {C::Y_Up_Left_Handed, C::Y_Up_Right_Handed, C::Z_Up_Left_Handed, C::Z_Up_Right_Handed})
    for (int upscale : {1, 2}) {
      SCOPED_TRACE(testing::Message() << int(system) << " upscale " << upscale);
      const Vdb_Axes axes = vdb_coordinate_axes(system);
      // Upscaling shrinks the voxel but not the box, so at 2 the spacing is 0.25 and there are
      // twice as many voxels along each axis.
      const double u = 100, d = double(sim.voxel_size) / upscale;
      Vdb_Matrix m{};
      ASSERT_TRUE(vdb_grid_transform(d * u, sim, axes, u, nullptr, &m));
      for (std::array<int, 3> v : {std::array<int, 3>{0, 0, 0}, {3, 7, 11}, {9, 19, 29}}) {
        std::array<double, 3> centre{};  // simulation axes, metres
        std::array<int, 3> index{};      // exported axes
        for (size_t a = 0; a < 3; a++) centre[a] = (v[a] + 0.5) * d - double(sim.zero_position_in_units[a]);
        for (size_t i = 0; i < 3; i++) {
          const size_t a = axes.axes[i];
          // For y = 7 at upscale 2 the mirrored index is 40 - 1 - 7 = 32. Its centre is 7.5 * 0.25
          // - 2 = -0.125, negated 0.125, and the grid gives the same: -7.875 + 32 * 0.25 = 0.125,
          // before the unit factor.
          const bool mirrored = axes.mirror && a == 1;
          index[i] = mirrored ? sim.num_voxels[1] * upscale - 1 - v[a] : v[a];
        }
        for (size_t c = 0; c < 3; c++) {
          const size_t a = axes.axes[c];
          const double expected = (axes.mirror && a == 1 ? -centre[a] : centre[a]) * u;
          const double world = m[3][c] + index[0] * m[0][c] + index[1] * m[1][c] + index[2] * m[2][c];
          EXPECT_NEAR(world, expected, 1e-9 * std::max(1.0, std::abs(expected))) << "axis " << c;
        }
      }
    }
}

// The Import placement at (1, 2, 3), turned 90° about Y, scaled by 2 — as
// column vectors — and the reference map N(q) = A(u M⁻¹(A⁻¹ q / u)) worked
// out by hand: M⁻¹(x) = R_y(−90°)(x − t) / 2.
std::array<double, 3> reference_import(std::array<double, 3> q, const Vdb_Axes& axes, double u) {
  // A⁻¹: simulation axis a_i takes exported axis i (signs undone).
  std::array<double, 3> s{};
  // Leaves the exported space: the unit is divided out, the mirrored axis gets its sign back, and
  // each value returns to the simulation axis it came from. Only there does the placement's
  // inverse apply.
  for (size_t i = 0; i < 3; i++) s[axes.axes[i]] = (axes.mirror && axes.axes[i] == 1 ? -q[i] : q[i]) / u;
  const std::array<double, 3> d{s[0] - 1, s[1] - 2, s[2] - 3};
  // R_y(−90°): x' = −z, z' = x.
  const std::array<double, 3> local{-d[2] / 2, d[1] / 2, d[0] / 2};
  std::array<double, 3> out{};
  // The way back applies the same permutation, sign and unit in the forward direction. Negation is
  // its own inverse, so the same condition serves both ways.
  for (size_t i = 0; i < 3; i++) {
    const double v = local[axes.axes[i]] * u;
    out[i] = axes.mirror && axes.axes[i] == 1 ? -v : v;
  }
  return out;
}

TEST(Vdb_Transform, ImportPlacementIsUndoneInTheExportedAxes) {
  Vdb_Matrix m{};  // T R_y(90°) S(2)
  // Laid out for column vectors, with the translation in the last column, unlike the grid
  // transforms, which keep theirs in row 3.
  m[0] = {0, 0, 2, 1};
  m[1] = {0, 2, 0, 2};
  m[2] = {-2, 0, 0, 3};
  m[3] = {0, 0, 0, 1};
  const flamelux_simulator::Simulation_Context sim = simulation();
  for (auto system : {flamelux_simulator::CoordinateSystem::Z_Up_Right_Handed,
                      flamelux_simulator::CoordinateSystem::Y_Up_Right_Handed}) {
    SCOPED_TRACE(int(system));
    const Vdb_Axes axes = vdb_coordinate_axes(system);
    const double u = 100, voxel = 25;
    Vdb_Matrix plain{}, placed{};
    // The transform without a placement supplies the point q for each index, and the one with it
    // must equal the reference map applied to q. The placement's inverse thus acts after the
    // grid's own transform.
    ASSERT_TRUE(vdb_grid_transform(voxel, sim, axes, u, nullptr, &plain));
    ASSERT_TRUE(vdb_grid_transform(voxel, sim, axes, u, &m, &placed));
    for (std::array<double, 3> i : {std::array<double, 3>{0, 0, 0}, {3, 1, 7}, {-2, 5, 11}}) {
      std::array<double, 3> p{}, world{};
      for (size_t c = 0; c < 3; c++) {
        p[c] = plain[3][c] + i[0] * plain[0][c] + i[1] * plain[1][c] + i[2] * plain[2][c];
        world[c] = placed[3][c] + i[0] * placed[0][c] + i[1] * placed[1][c] + i[2] * placed[2][c];
      }
      const std::array<double, 3> expected = reference_import(p, axes, u);
      for (size_t c = 0; c < 3; c++) EXPECT_NEAR(world[c], expected[c], 1e-9 * std::max(1.0, std::abs(expected[c])));
    }
  }
}

TEST(Vdb_Transform, SingularMatricesAreRefused) {
  Vdb_Matrix zero_scale{};
  zero_scale[3] = {1, 2, 3, 1};
  zero_scale[0][0] = 0;
  Vdb_Matrix out{};
  // A marker that shows whether a refused call wrote to its output.
  out[0][0] = 42;
  EXPECT_FALSE(volume_transform_matrix(zero_scale, &out));
  EXPECT_EQ(out[0][0], 42);  // untouched
  EXPECT_FALSE(vdb_grid_transform(1.0, simulation(), {}, 1.0, &zero_scale, &out));

  // A mix of scaling, a quarter turn about x and a translation, with determinant 2 * 12 = 24, so
  // the inverse exists but is not just the transpose. The product with it must give the identity,
  // including the translation column.
  Vdb_Matrix m{};
  m[0] = {2, 0, 0, 1};
  m[1] = {0, 0, -3, 2};
  m[2] = {0, 4, 0, 3};
  m[3] = {0, 0, 0, 1};
  Vdb_Matrix inverse{};
  ASSERT_TRUE(volume_transform_matrix(m, &inverse));
  for (size_t r = 0; r < 4; r++)
    for (size_t c = 0; c < 4; c++) {
      double v = 0;
      for (size_t k = 0; k < 4; k++) v += m[r][k] * inverse[k][c];
      EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-12);
    }
}

TEST(Vdb_Remap, ThresholdsAndScalesPerChannel) {
  auto node = std::make_unique<nodes::Node_Export_VDB>();
  node->threshold = 0.25;
  node->density_range = {0.5, 2.5};
  node->temperature_range = {1.0, 1.0};  // empty: stored unscaled
  node->fuel_range = {0.0, 1e-6};        // 1e6 is beyond halves
  node->flames_range = {-1.0, 3.0};

  // Without remapping the ranges are ignored: each channel uses the node's single threshold and
  // scale 1, and no channel is flagged.
  Vdb_Channel_Remap plain = vdb_channel_remap(*node);
  for (size_t c = 0; c < 4; c++) {
    EXPECT_EQ(plain.thresholds[c], h(0.25f));
    EXPECT_EQ(plain.scales[c], h(1.0f));
  }
  EXPECT_EQ(plain.unscaled, 0u);

  node->remap_values = true;
  const Vdb_Channel_Remap r = vdb_channel_remap(*node);
  // With remapping the threshold is the lower end of the channel's range and the scale is 1 /
  // width: density 1 / 2 = 0.5, flames 1 / 4 = 0.25. Temperature has width zero and fuel would
  // need 1e6, above the largest half, 65504, so both keep scale 1 and set bits 1 and 2 of
  // unscaled.
  EXPECT_EQ(r.thresholds, (std::array<uint16_t, 4>{h(0.5f), h(1.0f), h(0.0f), h(-1.0f)}));
  EXPECT_EQ(r.scales, (std::array<uint16_t, 4>{h(0.5f), h(1.0f), h(1.0f), h(0.25f)}));
  EXPECT_EQ(r.unscaled, 0b0110u);
}

}  // namespace
