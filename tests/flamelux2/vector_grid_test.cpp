// The vector-grid display: the settings taken from the active node, the
// arrow cap, and on llvmpipe the fill and the largest-vector search.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator_forces.h"
#include "flamelux2/vector_grid.h"
#include "setup_fixture.h"
#include "simulator/sim_test_support.h"

namespace {

namespace fl = flamelux2;
using flamelux_simulator::Program_Type;
using flamelux_simulator::Texture_Name;
using sim_test::Vec4;

class Vector_Grid : public Setup_Test {
 protected:
  bool prepare() { return fl::prepare_vector_grid(graph, *ctx); }
  void activate(graph::Node* n) { graph->active_node_id = n->id; }
};

TEST_F(Vector_Grid, NoSupportedActiveNodeKeepsTheDefaults) {
  sim().vector_grid_id = 77;
  sim().vector_grid_density = 5;
  EXPECT_FALSE(prepare());  // no active node
  EXPECT_FALSE(sim().vector_grid_do);
  EXPECT_EQ(sim().vector_grid_density, 0.6666667f);
  EXPECT_EQ(sim().vector_grid_id, -1);
  activate(shading);  // a kind without a grid
  EXPECT_FALSE(prepare());
  EXPECT_EQ(sim().vector_grid_id, -1);
}

TEST_F(Vector_Grid, ActiveForceNodeSelectsItsKindAndFillsOnlyWhenOn) {
  auto* point = add<nodes::Node_Force_Point>();
  point->visual_density = 3;
  point->visual_mode = flamelux_simulator::Vector_Grid_Vis_Mode::_2D_Grid;
  point->visual_axis = flamelux_simulator::Vector_Grid_Vis_Axis::Z;
  point->visual_offset_z = 0.25;
  activate(point);
  EXPECT_TRUE(prepare());
  EXPECT_EQ(sim().vector_grid_type, int64_t(fl::Vector_Grid_Type::Point));
  EXPECT_EQ(sim().vector_grid_id, int64_t(point->id));
  EXPECT_EQ(sim().vector_grid_mode, 1);
  EXPECT_EQ(sim().vector_grid_axis, 2);
  EXPECT_EQ(sim().vector_grid_offset, 0.25f);
  EXPECT_EQ(sim().vector_grid_density, 3.0f);

  point->on = false;  // switched off: still its kind, but no fill
  EXPECT_FALSE(prepare());
  EXPECT_EQ(sim().vector_grid_type, int64_t(fl::Vector_Grid_Type::Point));

  activate(simulation);  // the velocity has no node id
  EXPECT_TRUE(prepare());
  EXPECT_EQ(sim().vector_grid_type, int64_t(fl::Vector_Grid_Type::Simulation));
  EXPECT_EQ(sim().vector_grid_id, -1);
}

// The grid buffer is filled again only when something the fill reads has
// changed: the frame's settings, the simulator's textures, the active
// node's grid settings.
TEST_F(Vector_Grid, FillsAgainOnlyWhenWhatItReadsChanged) {
  activate(simulation);
  auto fills = [&] {
    fl::update_vector_grid(project, *ctx);
    return ctx->vector_grid_fills;
  };
  struct Row {
    const char* input;
    std::function<void()> change;
  };
  const std::vector<Row> rows = {
      {"the frame's settings", [&] { ctx->hashes[0] ^= 1; }},
      {"a frame that changed the textures", [&] { ++ctx->change_count; }},
      {"the grid's density", [&] { simulation->visual_density += 1; }},
      {"the grid's axis", [&] { simulation->visual_axis = flamelux_simulator::Vector_Grid_Vis_Axis::Y; }},
      {"the velocity texture", [&] { ctx->texture(Texture_Name::Velocity).current_handle += 1; }},
      {"the grid buffer", [&] { ctx->sim_ctx.ssbo_vector_grid_size += 16; }},
  };
  uint64_t count = fills();
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(fills(), count);  // nothing changed
  for (const Row& row : rows) {
    row.change();
    EXPECT_EQ(fills(), count + 1) << row.input;
    EXPECT_EQ(fills(), count + 1) << row.input;
    ++count;
  }
  ctx->texture(Texture_Name::Velocity).current_handle -= 1;

  // A grid switched off and on again is filled again.
  simulation->on = false;
  EXPECT_EQ(fills(), count);
  simulation->on = true;
  EXPECT_EQ(fills(), count + 1);
}

TEST_F(Vector_Grid, ArrowLimitScalesTheDensity) {
  struct Row {
    std::array<int64_t, 3> voxels;
    bool plane;
    flamelux_simulator::Vector_Grid_Vis_Axis axis;
    bool limit;
    float density;
  };
  using A = flamelux_simulator::Vector_Grid_Vis_Axis;
  // Voxels of 0.5 at 2 arrows a unit: one arrow per voxel. 128 x 256 x 128
  // is 4,194,304 points in 3D; 1024 x 1024 x 128 on a plane across Z is
  // 1,048,576, across Y 131,072 (under the cap).
  for (const Row& r : {Row{{128, 256, 128}, false, A::X, true, 0.78125f},
                       Row{{128, 256, 128}, false, A::X, false, 2.0f},
                       Row{{1024, 1024, 128}, true, A::Z, true, 2.0f * std::sqrt(250000.0f / 1048576.0f)},
                       Row{{1024, 1024, 128}, true, A::Y, true, 2.0f}}) {
    simulation->visual_density = 2;
    simulation->visual_limit = r.limit;
    simulation->visual_mode =
        r.plane ? flamelux_simulator::Vector_Grid_Vis_Mode::_2D_Grid : flamelux_simulator::Vector_Grid_Vis_Mode::_3D_Grid;
    simulation->visual_axis = r.axis;
    activate(simulation);
    sim().num_voxels = r.voxels;
    sim().voxel_size = 0.5f;
    prepare();
    EXPECT_NEAR(sim().vector_grid_density, r.density, 1e-5f) << r.plane << " " << int(r.axis) << " " << r.limit;
  }
}

TEST_F(Vector_Grid, VectorFieldMaximumFollowsTheRecord) {
  auto* field = add<nodes::Node_Force_Vector_Field>();
  field->vectors = {{3, 4, 0}, {1, 1, 1}, {0, 0, -2}};
  activate(field);
  prepare();
  EXPECT_EQ(field->max_magnitude, 5.0);
  EXPECT_EQ(sim().vector_grid_id, -1);
  field->max_magnitude = 42;  // an unchanged record is not scanned again
  prepare();
  EXPECT_EQ(field->max_magnitude, 42.0);
  field->vectors[2] = {0, 0, -7};  // a vector rewritten in place is a change
  prepare();
  EXPECT_EQ(field->max_magnitude, 7.0);
}

TEST(Vector_Grid_Plan, PowerOfTwoHalvesAndOddCountsAreCarried) {
  using P = fl::Vector_Grid_Reduction_Pass;
  EXPECT_EQ(fl::vector_grid_reduction_plan(1024),
            (std::vector<P>{{0, 512, 512, 256}, {512, 768, 256, 128}, {768, 896, 128, 64}, {896, 960, 64, 32},
                            {960, 992, 32, 16}, {992, 1008, 16, 8}, {1008, 1016, 8, 4}, {1016, 1020, 4, 2},
                            {1020, 1022, 2, 1}}));
  EXPECT_EQ(fl::vector_grid_reduction_plan(12), (std::vector<P>{{0, 6, 6, 3}, {6, 9, 3, 1}}));
  EXPECT_EQ(fl::vector_grid_reduction_plan(2), (std::vector<P>{{0, 1, 1, 1}}));
  EXPECT_TRUE(fl::vector_grid_reduction_plan(0).empty());
  EXPECT_TRUE(fl::vector_grid_reduction_plan(1).empty());
  // Every pass stays inside the buffer, whatever the count.
  for (int64_t n = 1; n < 600; ++n)
    for (const P& p : fl::vector_grid_reduction_plan(2 * n)) EXPECT_LE(p.write + p.invocations, 2 * n) << n;
}

class Vector_Grid_Gpu : public sim_test::Programs_Test {};

TEST_F(Vector_Grid_Gpu, ReducedMaximumEqualsTheLargestLength) {
  build({Program_Type::Max_Vector_Grid});
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-3, 3);
  for (int n : {512, 6, 7, 6000}) {
    std::vector<Vec4> entries(size_t(2 * n), Vec4{-1, -1, -1, -1});
    float largest = 0;
    for (int i = 0; i < n; ++i) {
      entries[size_t(i)] = {value(random), value(random), value(random), 100.0f};  // w never counts
      const Vec4& e = entries[size_t(i)];
      largest = std::max(largest, std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]));
    }
    // The largest value last, where halving alone would drop it.
    entries[size_t(n - 1)] = {9, 9, 9, 0};
    largest = std::sqrt(243.0f);
    ctx->sim_ctx.ssbo_vector_grid = buffer(entries.data(), entries.size() * sizeof(Vec4));
    ctx->sim_ctx.ssbo_vector_grid_size = 2 * n;
    fl::reduce_vector_grid(*ctx);
    const std::vector<Vec4> out = read_buffer<Vec4>(ctx->sim_ctx.ssbo_vector_grid, entries.size());
    const int64_t at = ctx->sim_ctx.vector_grid_max_index;
    ASSERT_LT(at, 2 * n);
    EXPECT_NEAR(out[size_t(at)][0], largest, 1e-4f) << n;
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], entries[size_t(i)]) << "values kept, n " << n;
  }
}

TEST_F(Vector_Grid_Gpu, SimulationVelocityFillsEveryGridPoint) {
  build({Program_Type::Fill_Vector_Grid, Program_Type::Max_Vector_Grid});
  // A 4 x 4 x 4 velocity whose texel holds its own index.
  std::vector<Vec4> texels;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) texels.push_back({float(x), float(y), float(z), 0});
  make(Texture_Name::Velocity, 4, 4, 4, texels);
  make(Texture_Name::Advection, 4, 4, 4, texels);
  flamelux_simulator::Simulation_Context& s = ctx->sim_ctx;
  s.vector_grid_do = true;
  s.vector_grid_type = int64_t(fl::Vector_Grid_Type::Simulation);
  s.vector_grid_mode = 0;
  s.vector_grid_density = 0.5f;  // an arrow every 2 units
  s.voxel_size = 1;
  s.vector_grid_size = {2, 2, 2};
  const std::vector<Vec4> zero(16, Vec4{});
  s.ssbo_vector_grid = buffer(zero.data(), zero.size() * sizeof(Vec4));
  s.ssbo_vector_grid_size = 16;
  forget_bindings();
  fl::do_fill_vector_grid(*ctx);
  const std::vector<Vec4> out = read_buffer<Vec4>(s.ssbo_vector_grid, 16);
  for (int i = 0; i < 8; ++i) {
    const int x = i / 4, y = (i % 4) / 2, z = (i % 4) % 2;  // point (x, y, z) at voxel 2 (x, y, z)
    EXPECT_EQ(out[size_t(i)], (Vec4{2.0f * x, 2.0f * y, 2.0f * z, 0})) << i;
  }
  EXPECT_NEAR(out[size_t(s.vector_grid_max_index)][0], std::sqrt(12.0f), 1e-5f);
}

// The arrows of a force node show that force's field, whichever records of
// its kind come before it in the list.
TEST_F(Vector_Grid_Gpu, ASelectedForceShowsItsOwnField) {
  build({Program_Type::Fill_Vector_Grid, Program_Type::Max_Vector_Grid});
  const std::vector<Vec4> still(64, Vec4{});
  make(Texture_Name::Velocity, 4, 4, 4, still);
  make(Texture_Name::Advection, 4, 4, 4, still);
  // Point forces at the origin acting everywhere alike: the field's largest
  // vector is the force's strength.
  const auto point = [](uint32_t id, float strength) {
    flamelux_simulator::Force f;
    f.type = 0;
    f.params[0] = strength;
    f.params[3] = f.params[4] = f.params[5] = f.params[6] = 1;
    f.weighting_params[3] = 1;
    f.params[fl::FORCE_NODE_ID_PARAM] = std::bit_cast<float>(id);
    return f;
  };
  flamelux_simulator::Force line = point(5, 8);
  line.type = 1;
  flamelux_simulator::Simulation_Context& s = ctx->sim_ctx;
  s.uniforms_forces = {line, point(7, 1), point(5, 3), point(9, 2)};
  s.ssbo_forces = buffer(s.uniforms_forces.data(), s.uniforms_forces.size() * sizeof(flamelux_simulator::Force));
  s.vector_grid_do = true;
  s.vector_grid_type = int64_t(fl::Vector_Grid_Type::Point);
  s.vector_grid_mode = 0;
  s.vector_grid_density = 0.5f;
  s.voxel_size = 1;
  s.vector_grid_size = {2, 2, 2};
  const struct {
    int64_t id;
    float largest;
  } rows[] = {{7, 1}, {5, 3}, {9, 2}, {11, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    const std::vector<Vec4> zero(16, Vec4{});
    s.ssbo_vector_grid = buffer(zero.data(), zero.size() * sizeof(Vec4));
    s.ssbo_vector_grid_size = 16;
    s.vector_grid_id = r.id;
    forget_bindings();
    fl::do_fill_vector_grid(*ctx);
    const std::vector<Vec4> out = read_buffer<Vec4>(s.ssbo_vector_grid, 16);
    EXPECT_NEAR(out[size_t(s.vector_grid_max_index)][0], r.largest, 1e-5f);
  }
}

}  // namespace
