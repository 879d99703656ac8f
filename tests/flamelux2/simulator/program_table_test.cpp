// The program table: rows, families and the variant rules.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "flamelux2/simulator/shader_programs.h"

namespace fs = flamelux_simulator;
using fs::Program_Type;

namespace {

// Looks up the row of a program that must be a compute program. On another kind of row it records
// a failure with the program's name and returns a static empty row, so the reference stays valid
// and the calling test runs on. EXPECT is used because the ASSERT macros need a function returning
// void.
const fs::Program_Compute& compute_row(Program_Type t) {
  const auto* c = std::get_if<fs::Program_Compute>(&fs::program_table()[size_t(t)]);
  EXPECT_NE(c, nullptr) << fs::program_type_name(t);
  static const fs::Program_Compute empty;
  return c != nullptr ? *c : empty;
}

// Copies just the first consts_cnt constants, so comparing the result with a literal vector checks
// the count as well as the values.
std::vector<int64_t> consts_of(Program_Type t) {
  const fs::Program_Compute& c = compute_row(t);
  return {c.consts.begin(), c.consts.begin() + c.consts_cnt};
}

}  // namespace

// Row 0 is the empty placeholder, so the loop starts at 1 and demands a compute or a raster
// program in each row after it.
TEST(Program_Table, ShapeOfTheTable) {
  const auto& table = fs::program_table();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(table[0]));
  int compute = 0, raster = 0;
  for (size_t i = 1; i < fs::PROGRAM_TYPE_COUNT; ++i) {
    SCOPED_TRACE(fs::program_type_name(Program_Type(i)));
    if (const auto* c = std::get_if<fs::Program_Compute>(&table[i])) {
      ++compute;
      // The rows describe programs that aren't built yet: no handle, no uniforms and a zero local
      // size.
      EXPECT_EQ(c->handle, 0u);
      EXPECT_TRUE(c->uniforms.empty());
      EXPECT_EQ(c->local_size, (std::array<uint32_t, 3>{0, 0, 0}));
      EXPECT_TRUE(c->filename_compute.starts_with("shaders/") && c->filename_compute.ends_with(".glsl"));
      // At most 4 constants are in use, but the array is checked up to index 7: what lies beyond
      // the count must be zero.
      EXPECT_LE(c->consts_cnt, 4);
      for (int64_t k = c->consts_cnt; k < 8; ++k) EXPECT_EQ(c->consts[size_t(k)], 0);
    } else if (const auto* r = std::get_if<fs::Program_Raster>(&table[i])) {
      ++raster;
      EXPECT_EQ(r->consts_cnt, 0);
      EXPECT_NE(r->filename_vertex, r->filename_fragment);
    } else {
      ADD_FAILURE() << "empty row";
    }
  }
  // Adding or removing a program changes these totals. With the placeholder they make 249 rows.
  EXPECT_EQ(compute, 243);
  EXPECT_EQ(raster, 5);
  EXPECT_EQ(fs::program_type_name(Program_Type::Velocity_Reduction), "Velocity_Reduction");
  EXPECT_EQ(compute_row(Program_Type::Divergence).filename_compute, "shaders/Simulation/cs_divergence.glsl");
}

// The formula places the 24 variants in rows 1 to 24. Cubic voxel, linear velocity, accuracy index
// 2 and upscale give 1 + 0 + 6 + 4 + 1 = 12.
TEST(Program_Table, AdvectionRowsFollowTheFormula) {
  for (int64_t velocity = 0; velocity < 2; ++velocity)
    for (int64_t voxel = 0; voxel < 2; ++voxel)
      for (int64_t accuracy = 0; accuracy < 3; ++accuracy)
        for (int64_t upscale = 0; upscale < 2; ++upscale) {
          // The voxel filter is the first argument and the first constant, yet the velocity filter
          // has the larger stride in the row number.
          const Program_Type t = fs::advection_program(voxel, velocity, accuracy, upscale);
          EXPECT_EQ(int64_t(t), 1 + 12 * velocity + 6 * voxel + 2 * accuracy + upscale);
          EXPECT_EQ(consts_of(t), (std::vector<int64_t>{voxel, velocity, accuracy, upscale}));
          EXPECT_EQ(compute_row(t).filename_compute, "shaders/Simulation/cs_advect_only.glsl");
        }
  // The loop only ties numbers to constants; these lines tie the names to them. The first filter
  // word is the voxel filter, the second the velocity filter.
  EXPECT_EQ(consts_of(Program_Type::Advect_Cubic_Linear_First_NoUpscale), (std::vector<int64_t>{1, 0, 0, 0}));
  EXPECT_EQ(consts_of(Program_Type::Advect_Linear_Cubic_First_NoUpscale), (std::vector<int64_t>{0, 1, 0, 0}));
  EXPECT_EQ(consts_of(Program_Type::Advect_Linear_Cubic_Second_Upscale), (std::vector<int64_t>{0, 1, 1, 1}));
  EXPECT_EQ(consts_of(Program_Type::Advect_Cubic_Cubic_Fourth_Upscale), (std::vector<int64_t>{1, 1, 2, 1}));
}

TEST(Program_Table, DiffusionAndStackFamilies) {
  static constexpr const char* AXES[3] = {"x", "y", "z"};
  for (int axis = 0; axis < 3; ++axis)
    for (int64_t n = 4; n <= 44; n += 4) {
      const Program_Type t = fs::diffusion_program(axis, n);
      // Each axis takes 11 rows, one for each n from 4 to 44 in steps of 4. Axis z with n = 44
      // gives 45 + 22 + 11 - 1 = 77.
      EXPECT_EQ(int64_t(t), 45 + 11 * axis + n / 4 - 1);
      EXPECT_EQ(consts_of(t), std::vector<int64_t>{n});
      EXPECT_EQ(compute_row(t).filename_compute, fmt::format("shaders/Simulation/cs_diffuse_{}.glsl", AXES[axis]));
    }
  EXPECT_EQ(fs::program_type_name(Program_Type(77)), "DiffusionZ_44");

  // Every `_16` member carries 21, `_2` to `_8` their own number.
  int sixteens = 0;
  for (size_t i = 1; i < fs::PROGRAM_TYPE_COUNT; ++i) {
    const std::string_view name = fs::program_type_name(Program_Type(i));
    for (auto [suffix, value] : {std::pair{"_2", 2}, {"_4", 4}, {"_8", 8}, {"_16", 21}}) {
      // Diffusion names end in their own n, so a diffusion row ending in `_16` carries 16 and
      // would fail against 21.
      if (!name.ends_with(suffix) || name.starts_with("Diffusion")) continue;
      EXPECT_EQ(consts_of(Program_Type(i)), std::vector<int64_t>{value}) << name;
      sixteens += value == 21;
    }
  }
  // Guards the loop above against passing because no name matched.
  EXPECT_EQ(sixteens, 18);

  // SDF raymarching: 156 + 4 x size index + level, source by level.
  for (int size = 0; size < 4; ++size)
    for (int level = 0; level < 4; ++level) {
      // Levels of one size lie side by side, and `2 << size` gives the suffixes 2, 4, 8 and 16.
      // Size index 2 at level 2 is row 156 + 8 + 2 = 166.
      const Program_Type t = Program_Type(156 + 4 * size + level);
      EXPECT_EQ(fs::program_type_name(t), fmt::format("Raytrace_Raymarch_SDF_L{}_{}", level, 2 << size));
      EXPECT_EQ(compute_row(t).filename_compute,
                fmt::format("shaders/Rendering/cs_raytrace_raymarch_SDF_L{}.glsl", level));
    }
}

TEST(Program_Table, VariantByStackDepth) {
  const std::pair<int64_t, std::optional<Program_Type>> cases[] = {
      {0, Program_Type::Inject_Combustion_2},  {2, Program_Type::Inject_Combustion_2},
      {3, Program_Type::Inject_Combustion_4},  {4, Program_Type::Inject_Combustion_4},
      {5, Program_Type::Inject_Combustion_8},  {8, Program_Type::Inject_Combustion_8},
      {9, Program_Type::Inject_Combustion_16}, {21, Program_Type::Inject_Combustion_16},
      {22, std::nullopt},
  };
  // The depth is rounded up to the smallest variant that holds it. The `_16` variant reaches to
  // 21, the constant it carries, and beyond that there is no program.
  for (const auto& [depth, expected] : cases)
    EXPECT_EQ(fs::program_for_stack_depth(Program_Type::Inject_Combustion_2, depth), expected) << depth;
  // The last argument is the row distance between neighbouring sizes, 4 here because four levels
  // lie between them. Depth 6 needs the third size: 158 + 2 x 4 = 166.
  EXPECT_EQ(fs::program_for_stack_depth(Program_Type::Raytrace_Raymarch_SDF_L2_2, 6, 4),
            Program_Type::Raytrace_Raymarch_SDF_L2_8);
  EXPECT_EQ(int(Program_Type::Raytrace_Raymarch_SDF_L2_8), 166);
}
