// Particle files of the export: live particles picked from the GPU pool,
// turned into the node's axes with their attributes, and written as one
// archive per frame (llvmpipe; the archives read back by the reader).
#include <Imath/half.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "export_fixture.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_vdb.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/sim_test_support.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "qam/abc/archive.h"
#include "qam/abc/particles.h"
#include "qio/context.h"
#include "qio/filesystem.h"

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;
using Axes = sim::CoordinateSystem;

uint32_t halves(float low, float high) {
  return uint32_t(Imath::half(low).bits()) | uint32_t(Imath::half(high).bits()) << 16;
}

sim::GPU_particle particle(std::array<float, 3> position, std::array<float, 3> velocity, float lifetime,
                           uint64_t id = 0) {
  sim::GPU_particle p{};
  p.id_low = uint32_t(id);
  p.id_high = uint32_t(id >> 32);
  p.position = position;
  p.velocity_xy = halves(velocity[0], velocity[1]);
  p.velocityz_fuel = halves(velocity[2], 7);
  p.lifetime = lifetime;
  p.current_lifetime = 0.25f;
  p.color_xy = halves(0.5f, 0.25f);
  p.color_zw = halves(1.0f, 0.75f);
  p.size_timeoffset = halves(0.125f, 3);
  return p;
}

struct Frame {
  qam::Abc_Particles* p = nullptr;
  ~Frame() { qam::abc_particles_release(p); }
};

TEST(Particle_Frame, PicksTheLiveOnesAndTurnsTheirAxes) {
  struct Case {
    Axes axes;
    std::array<float, 3> position, velocity, want_position, want_velocity;
  };
  const Case cases[] = {
      // The simulation is Z up and right-handed: its own system keeps the
      // axes, the others turn them as the VDB export turns the grid's.
      {Axes::Z_Up_Right_Handed, {2, 3, 4}, {0, 1, 5}, {2, 3, 4}, {0, 1, 5}},
      {Axes::Z_Up_Left_Handed, {2, 3, 4}, {0, 1, 5}, {2, -3, 4}, {0, -1, 5}},
      {Axes::Y_Up_Right_Handed, {2, 3, 4}, {0, 1, 5}, {2, 4, -3}, {0, 5, -1}},
      {Axes::Y_Up_Left_Handed, {2, 3, 4}, {0, 1, 5}, {2, 4, 3}, {0, 5, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.axes));
    // Slot 0 dead, 1 live, 2 just dead (lifetime 0), 3 live at the origin;
    // each written with its own serial id, not its slot.
    const uint64_t big = (uint64_t(1) << 40) + 7;
    const std::vector<sim::GPU_particle> pool = {particle({9, 9, 9}, {}, -1, 5),
                                                 particle(c.position, c.velocity, 2.5f, big),
                                                 particle({-9, -9, -9}, {}, 0, 6), particle({0, 0, 0}, {}, 1, 2)};
    Particle_Frame_Options options;
    options.coordinate_system = c.axes;
    options.ages = options.colors = options.densities = options.sizes = true;
    bool failed = true;
    Frame f{particle_frame_from_pool(pool, options, &failed)};
    ASSERT_NE(f.p, nullptr);
    EXPECT_FALSE(failed);
    EXPECT_EQ(std::vector<uint64_t>(f.p->ids.begin(), f.p->ids.end()), (std::vector<uint64_t>{big, 2}));
    EXPECT_EQ(f.p->positions[0], c.want_position);
    EXPECT_EQ(f.p->velocities[0], c.want_velocity);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(f.p->bounds[k], std::min(0.0f, c.want_position[k]));  // the box holds the origin
      EXPECT_EQ(f.p->bounds[3 + k], std::max(0.0f, c.want_position[k]));
    }
    EXPECT_EQ(f.p->ages[0], 2.5f);  // the whole lifetime, not the time lived
    EXPECT_EQ(f.p->colors[0], (std::array<float, 3>{0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(f.p->densities[0], 0.75f);
    EXPECT_EQ(f.p->sizes[0], 0.125f);
    EXPECT_EQ(f.p->name, "particles");
    EXPECT_EQ(f.p->fps, 60);
  }
}

// A particle and the smoke of the voxel it sits in land in the same place
// in both caches, whatever system the two are written in: the particle's
// written position lies in the cell OpenVDB gives that voxel in the file
// (index turned and mirrored like the grid, placed by the grid's
// transform).
TEST(Particle_Frame, LandsInTheVoxelOfTheVolumeExport) {
  sim::Simulation_Context s{};
  s.voxel_size = 0.5f;
  s.num_voxels = {8, 12, 16};
  s.zero_position_in_units = {1.0f, 2.5f, 0.0f};
  const std::array<int32_t, 3> voxel{1, 10, 2};  // y and z far apart: a swap shows
  std::array<float, 3> world{};
  for (size_t a = 0; a < 3; ++a) world[a] = (float(voxel[a]) + 0.5f) * s.voxel_size - s.zero_position_in_units[a];
  for (const Axes axes : {Axes::Y_Up_Left_Handed, Axes::Y_Up_Right_Handed, Axes::Z_Up_Left_Handed, Axes::Z_Up_Right_Handed}) {
    SCOPED_TRACE(int(axes));
    const Vdb_Axes turn = vdb_coordinate_axes(axes);
    Vdb_Matrix m{};
    ASSERT_TRUE(vdb_grid_transform(s.voxel_size, s, turn, 1.0, nullptr, &m));
    std::array<double, 3> index{};
    for (size_t k = 0; k < 3; ++k) {
      const uint32_t from = turn.axes[k];
      index[k] = turn.mirror && from == 1 ? double(s.num_voxels[1] - 1 - voxel[1]) : double(voxel[from]);
    }
    Particle_Frame_Options options;
    options.coordinate_system = axes;
    bool failed = true;
    Frame f{particle_frame_from_pool(std::vector{particle(world, {}, 1)}, options, &failed)};
    ASSERT_NE(f.p, nullptr);
    for (size_t c = 0; c < 3; ++c) {
      // Row vectors: the cell's centre is index · m plus the fourth row.
      double centre = m[3][c];
      for (size_t k = 0; k < 3; ++k) centre += index[k] * m[k][c];
      EXPECT_NEAR(f.p->positions[0][c], centre, 0.5 * s.voxel_size + 1e-5) << "axis " << c;
    }
  }
}

TEST(Particle_Frame, AttributesOnlyWhenAskedFor) {
  const std::vector<sim::GPU_particle> pool = {particle({1, 1, 1}, {}, 1)};
  Particle_Frame_Options options;
  options.name = "sparks";
  options.frames_per_second = 24;
  options.frame = 7;
  options.ages = true;
  bool failed = false;
  Frame f{particle_frame_from_pool(pool, options, &failed)};
  ASSERT_NE(f.p, nullptr);
  EXPECT_EQ(f.p->name, "sparks");
  EXPECT_EQ(f.p->fps, 24);
  EXPECT_EQ(f.p->time, 7 * (1.0 / 24));  // the frame's simulation time
  EXPECT_EQ(f.p->ages.size(), 1u);
  EXPECT_TRUE(f.p->colors.empty() && f.p->densities.empty() && f.p->sizes.empty());
}

class Dump_Particles : public sim_test::Simulator_Test {
 protected:
  void SetUp() override {
    Simulator_Test::SetUp();
    scene = std::make_unique<export_test::Scene>();
    saved_project = current_project;
    current_project = scene->project;
    export_state = Export_State{};
    dir = export_test::temp_directory();
    graph::Node* n = graph::new_node(scene->project->graph->registry, graph::type_of<nodes::Node_Export_Particles>());
    EXPECT_TRUE(graph::add_node_without_selecting(scene->project->graph, n));
    node = static_cast<nodes::Node_Export_Particles*>(n);
    node->label = "";
    node->directory = dir + "/cache";
    node->filename = "frame_#####.abc";
    node->absolute_frames = false;
  }
  void TearDown() override {
    if (ssbo != 0) gl::api.DeleteBuffers(1, &ssbo);
    current_project = saved_project;
    scene.reset();
    Simulator_Test::TearDown();
  }
  void pool(const std::vector<sim::GPU_particle>& records) {
    if (ssbo == 0) gl::api.CreateBuffers(1, &ssbo);
    gl::api.NamedBufferData(ssbo, GLsizeiptr(records.size() * sizeof(sim::GPU_particle)), records.data(),
                            GL_DYNAMIC_DRAW);
    ctx->gpu_particles_ctx.ssbo = ssbo;
    ctx->gpu_particles_ctx.pool_size = int64_t(records.size());
  }
  std::vector<uint8_t> file(int64_t frame) {
    const std::string path = get_export_filename(node, frame, 0);
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::unique_ptr<export_test::Scene> scene;
  Project* saved_project = nullptr;
  std::string dir;
  nodes::Node_Export_Particles* node = nullptr;
  GLuint ssbo = 0;
};

TEST_F(Dump_Particles, WritesOneArchivePerFrameFromThePool) {
  ctx->sim_ctx.timestep = 0;  // 60 frames per second then
  node->coordinate_system = Axes::Z_Up_Right_Handed;
  pool({particle({5, 5, 5}, {}, -1, 1), particle({2, 3, 4}, {0, 1, 5}, 3, 1234)});
  Particle_Dump_Result r = dump_particles(*ctx, ctx->sim_ctx, node);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.allocation_failed);
  EXPECT_EQ(node->num_exported_frames, 1);

  const std::vector<uint8_t> bytes = file(0);
  alembic::Archive_Result a = alembic::load_ogawa_archive_from_data(bytes);
  ASSERT_EQ(a.error, alembic::Error::None);
  ASSERT_EQ(a.archive.top->children.size(), 1u);
  EXPECT_EQ(a.archive.top->children[0].name, "particles");
  EXPECT_EQ(a.archive.metadata->get("FramesPerTimeUnit"), "60.000000");
  const alembic::Object* points = a.archive.top->children[0].object;
  const auto& geom = std::get<alembic::Compound_Property_Data>(points->properties.properties[0].data);
  const auto& P = std::get<alembic::Array_Property_Data>(geom.properties[1].data);
  const auto& ids = std::get<alembic::Array_Property_Data>(geom.properties[2].data);
  const auto& bounds = std::get<alembic::Scalar_Property_Data>(geom.properties[0].data);
  std::array<float, 3> p{};
  ASSERT_EQ(alembic::sample_at(P, 0).data.size(), 12u);
  std::memcpy(p.data(), alembic::sample_at(P, 0).data.data(), 12);
  EXPECT_EQ(p, (std::array<float, 3>{2, 3, 4}));
  EXPECT_EQ(alembic::read_u64(alembic::sample_at(ids, 0).data.data()), 1234u);
  std::array<double, 6> box{};
  std::memcpy(box.data(), alembic::sample_at(bounds, 0).data.data(), 48);
  EXPECT_EQ(box, (std::array<double, 6>{0, 0, 0, 2, 3, 4}));
  alembic::archive_destroy(a.archive);

  // No live particle: still a file, counted, empty.
  pool({particle({5, 5, 5}, {}, -1)});
  node->label = "smoke";
  r = dump_particles(*ctx, ctx->sim_ctx, node);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(node->num_exported_frames, 2);
  a = alembic::load_ogawa_archive_from_data(file(1));
  ASSERT_EQ(a.error, alembic::Error::None);
  EXPECT_EQ(a.archive.top->children[0].name, "smoke");
  alembic::archive_destroy(a.archive);
}

// What stands in the way of a frame's file is named as it is: a file where
// its folder goes, or a folder where the file goes (no call was refused).
TEST_F(Dump_Particles, AFileThatCannotBeWrittenIsNotCounted) {
  struct Case {
    const char* name;
    void (*in_the_way)(const std::string& dir);
    const char* reason;
  };
  const Case cases[] = {
      {"a file in the folder's place",
       [](const std::string& d) { std::ofstream(d + "/cache") << "a file where the folder should be"; },
       "Not a directory"},
      {"a folder in the file's place",
       [](const std::string& d) { std::filesystem::create_directories(d + "/cache/frame_00000.abc"); },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir + "/cache");
    c.in_the_way(dir);
    export_state.write_failure.clear();
    pool({particle({1, 2, 3}, {}, 1)});
    const Particle_Dump_Result r = dump_particles(*ctx, ctx->sim_ctx, node);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.allocation_failed);
    EXPECT_EQ(node->num_exported_frames, 0);
    // What the failure will say: the file and the system's reason.
    EXPECT_EQ(export_state.write_failure,
              "Could not write \"" + dir + "/cache/frame_00000.abc\": " + std::string(c.reason) + ".");
  }
}

// Each file's one sample sits at its frame's simulation time (the step ×
// the frame length), not at the clock of the moment it was written.
TEST_F(Dump_Particles, SamplesSitAtTheSimulationTime) {
  ctx->sim_ctx.timestep = 24;
  pool({particle({1, 2, 3}, {}, 1)});
  export_state.last_capture_time = 1797585881.65;  // the clock of an earlier frame
  for (const int64_t step : {10, 11, 12}) {
    SCOPED_TRACE(step);
    ctx->sim_ctx.steps = step;
    ASSERT_TRUE(dump_particles(*ctx, ctx->sim_ctx, node).ok);
    alembic::Archive_Result a = alembic::load_ogawa_archive_from_data(file(node->num_exported_frames - 1));
    ASSERT_EQ(a.error, alembic::Error::None);
    ASSERT_EQ(a.archive.time_samplings.size(), 2u);
    const alembic::Time_Sampling& ts = a.archive.time_samplings[1];
    EXPECT_EQ(ts.type.time_per_cycle, 1.0 / 24);
    ASSERT_EQ(ts.sample_times.size(), 1u);
    EXPECT_EQ(ts.sample_times[0], double(step) * ts.type.time_per_cycle);
    alembic::archive_destroy(a.archive);
  }
}

// A label may hold "/", which separates names in an archive: the object
// takes the label with "_" in its place, and the frame is written.
TEST_F(Dump_Particles, ALabelWithASlashIsWritten) {
  node->label = "fire/sparks";
  pool({particle({1, 2, 3}, {}, 1)});
  ASSERT_TRUE(dump_particles(*ctx, ctx->sim_ctx, node).ok);
  alembic::Archive_Result a = alembic::load_ogawa_archive_from_data(file(0));
  ASSERT_EQ(a.error, alembic::Error::None);
  EXPECT_EQ(a.archive.top->children[0].name, "fire_sparks");
  alembic::archive_destroy(a.archive);
}

TEST_F(Dump_Particles, AbsoluteFramesNameTheFileByStep) {
  node->absolute_frames = true;
  ctx->sim_ctx.steps = 42;
  pool({});
  EXPECT_TRUE(dump_particles(*ctx, ctx->sim_ctx, node).ok);
  EXPECT_FALSE(file(42).empty());
}

}  // namespace
