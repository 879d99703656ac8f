// The VDB export of one frame on llvmpipe: the block masks against a CPU
// reference, the files read back by OpenVDB's Python module and vdb_print,
// the grids' transforms, and the ways a frame fails.
#include <Imath/half.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "export_fixture.h"
#include "flamelux2/export_timings.h"
#include "flamelux2/export_vdb.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/sim_test_support.h"
#include "flamelux2/simulator/simulation_context.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "qam/qam.h"
#include "qam/volume.h"
#include "support/test_support.h"

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;
using export_test::Scene;
using Texel = std::array<uint16_t, 4>;
using Coordinates = sim::CoordinateSystem;

// Blocks are 8 texels a side, so the density has 8 blocks per axis and the velocity has 4, and one
// velocity block covers 2×2×2 density blocks. D has to stay twice V to match the X2 setting in
// SetUp, and both have to divide by 8 for the block arithmetic below.
constexpr int D = 64;  // density side, X2 upscaling
constexpr int V = 32;  // velocity

// Bits of the nearest half. Together with f it also serves as a rounding step: f(h(x)) is x as a
// 16-bit texel or leaf would hold it.
uint16_t h(float v) { return Imath::half(v).bits(); }
float f(uint16_t bits) {
  Imath::half x;
  x.setBits(bits);
  return float(x);
}
// x runs fastest, then y, then z, the order TextureSubImage3D reads texels in. For n = 8, (1, 2,
// 3) gives (3 · 8 + 2) · 8 + 1 = 209. The same formula indexes texels and blocks, depending on the
// n passed.
size_t at(int n, int x, int y, int z) { return (size_t(z) * size_t(n) + size_t(y)) * size_t(n) + size_t(x); }

// Returns the command's exit code, or -1 when it could not be started or did not exit normally.
// stderr is merged into the output, so a failed check can print its reason. The text is appended,
// so a caller reusing the string has to clear it first.
int run(const std::string& command, std::string* output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) output->append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a context holding known density and velocity textures, a scene to put nodes in,
// and a fresh export state. A test then makes a node with vdb_node, adjusts it, calls setup, and
// only then dump_vdb.
class Vdb_Export : public sim_test::Programs_Test {
 protected:
  void SetUp() override {
    Programs_Test::SetUp();
    scene = std::make_unique<Scene>();
    export_state = Export_State{};
    // One test swaps this global writer for its own; the saved pointer lets TearDown put it back,
    // or the replacement would leak into later tests.
    saved_write = vdb_write_volume;
    build({sim::Program_Type::VDB_Mask, sim::Program_Type::VDB_Mask_Velocity, sim::Program_Type::VDB_Mask_Dilate});
    fields();
    settings.upscaling = sim::Upscaler_Setting::X2;
    // 32 voxels of 0.5 make a domain 16 units wide. The zero position differs on each axis, so a
    // swapped axis shows up in the grid transforms.
    settings.voxel_size = 0.5f;
    settings.num_voxels = {V, V, V};
    settings.zero_position_in_units = {4.0f, 3.0f, 2.0f};
    settings.steps = 7;
    settings.simulation_time = 1.25;
    upload(sim::Texture_Name::Advection_Upscaled, D, density);
    upload(sim::Texture_Name::Velocity, V, velocity);
  }
  // The export is cancelled and the textures deleted before the base TearDown, while the context
  // they belong to is still there.
  void TearDown() override {
    vdb_write_volume = saved_write;
    export_cancel(&export_state);
    scene.reset();
    for (auto name : {sim::Texture_Name::Advection_Upscaled, sim::Texture_Name::Velocity})
      sim::delete_texture_chain(ctx->texture(name));
    Programs_Test::TearDown();
  }

  // A smoke ball with a hot core and a flame cap, and a velocity field
  // whose three components differ everywhere.
  void fields() {
    density.assign(size_t(D) * D * D, Texel{});
    for (int z = 0; z < D; z++)
      for (int y = 0; y < D; y++)
        for (int x = 0; x < D; x++) {
          // The centre (27, 35, 30) lies off the middle by a different amount on each axis, so a
          // mirrored or permuted export cannot match by symmetry. Smoke falls from 1 at the centre
          // to 0 at a radius of 14.
          const float r = std::sqrt(float((x - 27) * (x - 27) + (y - 35) * (y - 35) + (z - 30) * (z - 30)));
          const float smoke = std::max(0.0f, 1.0f - r / 14.0f);
          const float flames = (y > 38 && smoke > 0) ? 0.5f * smoke : 0.0f;
          // Channels are smoke, temperature, fuel and flames, in that order. Temperature jumps in
          // where smoke exceeds 0.5, within radius 7, and peaks at 3. Fuel exists on the low x
          // side alone, so the four channels cover different sets of voxels.
          density[at(D, x, y, z)] = {h(smoke), h(smoke > 0.5f ? 3 * smoke : 0.0f), h(x < 24 ? 0.25f * smoke : 0.0f),
                                     h(flames)};
        }
    // Block (7, 0, 7) thereby gets mask bit 2 and no other. Without smoke or flames beside it the
    // fuel is left out, and FilesReadByOpenVdb expects this voxel to be off.
    density[at(D, 60, 2, 60)][2] = h(0.9f);  // fuel alone: never exported
    velocity.assign(size_t(V) * V * V, Texel{});
    // The values are exact in half precision, so they can be compared without rounding: texel (13,
    // 17, 15) holds 1.625, -4.25 and 1. The constant 9 in the fourth channel would stand out if it
    // were exported.
    for (int z = 0; z < V; z++)
      for (int y = 0; y < V; y++)
        for (int x = 0; x < V; x++)
          velocity[at(V, x, y, z)] = {h(float(x) / 8), h(-float(y) / 4), h(float(z + 1) / 16), h(9)};
  }

  // A chain of two RGBA16F textures; the one at offset 1 (the density
  // side's newest) and the one at 0 (the velocity's) both hold `texels`.
  void upload(sim::Texture_Name name, int n, const std::vector<Texel>& texels) {
    // The chain is a reference into the context, replaced in place. An earlier chain is deleted
    // first, since a test may upload again after SetUp has done so.
    sim::Texture_Swap_Chain& chain = ctx->texture(name);
    if (chain.current_handle != 0) sim::delete_texture_chain(chain);
    chain = sim::make_texture_chain(sim::Swap_Chain_Size::Double, name, sim::Internal_Texture_Format::RGBA16F, n, n, n,
                                    true, sim::Texture_Addressing_Mode::Clamp);
    for (int64_t k = 0; k < 2; k++)
      gl::api.TextureSubImage3D(GLuint(sim::get_texture_chain_handle(chain, k)), 0, 0, 0, 0, n, n, n, GL_RGBA,
                                GL_HALF_FLOAT, texels.data());
  }

  // Adds a node to the scene's graph with every channel switched on; tests change what they need
  // afterwards. The caller does not delete the returned pointer.
  nodes::Node_Export_VDB* vdb_node(const std::string& directory) {
    graph::Node* n = graph::new_node(scene->project->graph->registry, graph::type_of<nodes::Node_Export_VDB>());
    EXPECT_TRUE(graph::add_node_without_selecting(scene->project->graph, n));
    auto* node = static_cast<nodes::Node_Export_VDB*>(n);
    node->export_density = node->export_temperature = node->export_fuel = node->export_flames = true;
    node->export_velocity = true;
    node->single_velocity_grid = true;
    node->density_name = "density";
    node->temperature_name = "temperature";
    node->fuel_name = "fuel";
    node->flames_name = "flames";
    node->velocity_name = "vel";
    node->density_grid_class = sim::VDB_Grid_Class::Fog_Volume;
    node->velocity_grid_class = sim::VDB_Grid_Class::Staggered;
    node->coordinate_system = Coordinates::Z_Up_Right_Handed;
    node->length_units = sim::Length_Units::Centimeters;
    node->remap_values = false;
    node->threshold = 0.05;
    node->absolute_frames = false;
    node->directory = directory;
    node->filename = "frame_####";
    return node;
  }

  // Prepares the export state for the channels the node has on, so it has to run after the test's
  // last change to them and before dump_vdb. Any one of the four scalar channels is enough to set
  // the scalar flag.
  bool setup(const nodes::Node_Export_VDB& node) {
    const bool scalar = node.export_density || node.export_temperature || node.export_fuel || node.export_flames;
    return vdb_export_setup(&export_state, *ctx, settings, scalar, node.export_velocity);
  }

  // Valid between a successful dump_vdb and vdb_wait_pending_write; with no write pending this
  // would dereference null. Tests therefore copy the path out before they wait.
  std::string pending_path() const {
    return static_cast<qam::Resource_Private*>(export_state.vdb.pending_write)->request.path;
  }

  std::unique_ptr<Scene> scene;
  sim::Simulation_Context settings{};
  std::vector<Texel> density, velocity;
  Vdb_Write_Proc saved_write = nullptr;
};

// CPU references of the three passes.
std::vector<uint8_t> reference_mask(const std::vector<Texel>& texels, std::array<float, 4> threshold) {
  // One byte per 8³ block, where bit c is set if any texel's channel c is strictly over its
  // threshold in magnitude. At 0.05, block (3, 4, 3) holds the ball's centre: smoke, temperature
  // and, at y = 39, flames, but no fuel since x ≥ 24, so its byte is 1 + 2 + 8 = 11.
  std::vector<uint8_t> mask(size_t(D / 8) * (D / 8) * (D / 8));
  for (int z = 0; z < D; z++)
    for (int y = 0; y < D; y++)
      for (int x = 0; x < D; x++)
        for (int c = 0; c < 4; c++)
          if (std::abs(f(texels[at(D, x, y, z)][size_t(c)])) > threshold[size_t(c)]) mask[at(D / 8, x / 8, y / 8, z / 8)] |= 1 << c;
  return mask;
}

// A velocity block is marked when one of its eight density blocks has smoke or flames; 9 is bits 0
// and 3, so temperature or fuel alone do not count. The bits of s choose the density block: s = 5
// is the one at +1 in x and z.
std::vector<uint8_t> reference_velocity_mask(const std::vector<uint8_t>& mask) {
  constexpr int B = V / 8;
  // The growth reads one array and writes the other. Done in place, a block marked by the growth
  // would spread again within the same pass.
  std::vector<uint8_t> marked(size_t(B) * B * B), dilated(marked.size());
  for (int z = 0; z < B; z++)
    for (int y = 0; y < B; y++)
      for (int x = 0; x < B; x++)
        for (int s = 0; s < 8; s++)
          if (mask[at(D / 8, 2 * x + (s & 1), 2 * y + (s >> 1 & 1), 2 * z + (s >> 2))] & 9) marked[at(B, x, y, z)] = 1;
  for (int z = 0; z < B; z++)
    for (int y = 0; y < B; y++)
      for (int x = 0; x < B; x++)
        for (int dz = -1; dz <= 1; dz++)
          for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
              // The offset (0, 0, 0) is part of the loop, so a marked block stays marked.
              // Neighbours beyond the domain are skipped, which means growth stops at the border
              // and does not wrap around.
              const int nx = x + dx, ny = y + dy, nz = z + dz;
              if (nx >= 0 && ny >= 0 && nz >= 0 && nx < B && ny < B && nz < B && marked[at(B, nx, ny, nz)])
                dilated[at(B, x, y, z)] = 1;
            }
  return dilated;
}

TEST_F(Vdb_Export, BlockMasksMatchTheCpuReference) {
  nodes::Node_Export_VDB* node = vdb_node(export_test::temp_directory());
  ASSERT_TRUE(setup(*node));
  ASSERT_TRUE(dump_vdb(*ctx, settings, node));
  const std::vector<uint8_t> mask = reference_mask(density, {0.05f, 0.05f, 0.05f, 0.05f});
  // Compared as whole vectors, so a difference in size fails as well as a wrong bit.
  EXPECT_EQ(std::vector<uint8_t>(export_state.vdb.mask.begin(), export_state.vdb.mask.end()), mask);
  EXPECT_EQ(std::vector<uint8_t>(export_state.vdb.velocity_mask.begin(), export_state.vdb.velocity_mask.end()),
            reference_velocity_mask(mask));
  EXPECT_TRUE(vdb_wait_pending_write(&export_state));
  for (const char* lap : {"Download", "QAM Write Wait", "Tree Build - Fill", "Tree Build - Insert"})
    EXPECT_EQ(export_state.timings.laps.count(lap), 1u) << lap;
}

TEST_F(Vdb_Export, LoneMarkedBlockKeepsItsOwnVelocity) {
  // One smoke voxel in the middle of velocity block (2, 1, 3): its
  // neighbours are marked by the growth, and the block itself too.
  for (Texel& t : density) t = Texel{};
  // Density voxel (41, 25, 57) lies over velocity voxel (20, 12, 28), and dividing that by 8 gives
  // block (2, 1, 3).
  density[at(D, 2 * 20 + 1, 2 * 12 + 1, 2 * 28 + 1)][0] = h(1.0f);
  upload(sim::Texture_Name::Advection_Upscaled, D, density);
  nodes::Node_Export_VDB* node = vdb_node(export_test::temp_directory());
  // Turning all four scalar channels off makes setup pass false for them, while the marks still
  // have to come from the density texture.
  node->export_density = node->export_temperature = node->export_fuel = node->export_flames = false;
  ASSERT_TRUE(setup(*node));
  ASSERT_TRUE(dump_vdb(*ctx, settings, node));
  const auto& vm = export_state.vdb.velocity_mask;
  EXPECT_EQ(vm[at(V / 8, 2, 1, 3)], 1);
  // A diagonal neighbour, reached by a step of -1 on all three axes. Block (0, 0, 0) is two steps
  // away in x and z and stays unmarked.
  EXPECT_EQ(vm[at(V / 8, 1, 0, 2)], 1);
  EXPECT_EQ(vm[at(V / 8, 0, 0, 0)], 0);
  // Velocity only: no scalar grid, the density pass still feeding the marks.
  const qam::Volume* volume = export_state.vdb.volume;
  ASSERT_NE(volume, nullptr);
  ASSERT_EQ(volume->grids.size(), 1u);
  EXPECT_EQ(volume->grids[0]->name, "vel");
  // Growth around (2, 1, 3) covers x 1 to 3, y 0 to 2 and z 2 to 3, which is 18 blocks of 512
  // voxels, 9216 in all.
  EXPECT_EQ(volume->grids[0]->voxel_count, 3 * 3 * 2 * 512);  // z stops at the last block
  EXPECT_TRUE(vdb_wait_pending_write(&export_state));
}

// ---------------------------------------------------------------- files

struct File_Case {
  // Names the trace, the case's output directory and its .expect file, so it has to differ between
  // cases.
  const char* what;
  Coordinates system;
  bool single_velocity;
  bool remap;
  sim::VDB_Grid_Class density_class;
  const char* density_class_name;  // as pyopenvdb names the class in the file
};

// Exported index of a texel under a coordinate system.
std::array<int, 3> index_of(const Vdb_Axes& axes, int n, int x, int y, int z) {
  // The mirror flips the simulation's y before the axes are permuted; axes.axes[j] is the texel
  // axis read for exported axis j. With n = 64 and axes (0, 2, 1), texel (1, 2, 3) goes to (1, 3,
  // 2), or to (1, 3, 61) when mirrored.
  const int l[3] = {x, axes.mirror ? n - 1 - y : y, z};
  return {l[axes.axes[0]], l[axes.axes[1]], l[axes.axes[2]]};
}

// Each case exports one frame, works out the expected grids from the texels and writes them as
// text for the Python check to compare with the file. Grid order, names, active counts and sampled
// values all go into that text.
TEST_F(Vdb_Export, FilesReadByOpenVdb) {
  const std::vector<File_Case> cases{
      // A density class left unknown is written as what the grid is.
      {"y_up_left", Coordinates::Y_Up_Left_Handed, true, false, sim::VDB_Grid_Class::Unknown, "fog_volume"},
      {"y_up_right", Coordinates::Y_Up_Right_Handed, false, false, sim::VDB_Grid_Class::Fog_Volume, "fog_volume"},
      {"z_up_left", Coordinates::Z_Up_Left_Handed, true, true, sim::VDB_Grid_Class::Level_Set, "level_set"},
      {"z_up_right", Coordinates::Z_Up_Right_Handed, false, false, sim::VDB_Grid_Class::Unknown, "fog_volume"},
  };
  const std::filesystem::path out = test_support::output_dir() / "vdb_export";
  std::filesystem::create_directories(out);
  const std::string check = test_support::source_dir() + "/tests/flamelux2/export/vdb_export_check.py";
  for (const File_Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Drops what the previous case left in the export state before setup runs on it again.
    export_cancel(&export_state);
    nodes::Node_Export_VDB* node = vdb_node((out / k.what).string());
    node->coordinate_system = k.system;
    node->single_velocity_grid = k.single_velocity;
    node->remap_values = k.remap;
    node->density_grid_class = k.density_class;
    // The ranges are set in each case, but the expectation uses them only where remap is on.
    node->density_range = {0.1, 0.6};
    node->temperature_range = {0.2, 3.2};
    node->fuel_range = {0.05, 0.3};
    node->flames_range = {0.0, 0.5};
    ASSERT_TRUE(setup(*node));
    ASSERT_TRUE(dump_vdb(*ctx, settings, node));
    const std::string path = pending_path();
    ASSERT_TRUE(vdb_wait_pending_write(&export_state));
    EXPECT_EQ(node->num_exported_frames, 1);

    // The expectation, from the texels alone.
    const Vdb_Axes axes = vdb_coordinate_axes(k.system);
    // When remapping, the low end of each range takes the place of the 0.05 threshold.
    const float thresholds[4] = {k.remap ? 0.1f : 0.05f, k.remap ? 0.2f : 0.05f, k.remap ? 0.05f : 0.05f,
                                 k.remap ? 0.0f : 0.05f};
    // The scale is 1 / (high − low): density 1 / (0.6 − 0.1) = 2, temperature 1 / (3.2 − 0.2) =
    // 1/3, fuel 1 / 0.25 = 4, flames 1 / 0.5 = 2.
    const float scales[4] = {k.remap ? 2.0f : 1.0f, k.remap ? 1.0f / 3.0f : 1.0f, k.remap ? 4.0f : 1.0f,
                             k.remap ? 2.0f : 1.0f};
    // The masks compare with 32-bit thresholds, the leaves with halves.
    const std::vector<uint8_t> mask =
        reference_mask(density, k.remap ? std::array<float, 4>{0.1f, 0.2f, 0.05f, 0.0f}
                                        : std::array<float, 4>{0.05f, 0.05f, 0.05f, 0.05f});
    std::ostringstream expect;
    // Scalar voxels 25 cm (0.5 m at 100 cm per metre, halved by X2),
    // velocity 50 cm; index point 0, the first voxel's centre to OpenVDB, is
    // half a voxel inside the domain's corner: the negated zero position in
    // the exported axes, the mirrored axis starting at zero − size instead.
    const double zero[3] = {4, 3, 2};
    // For the 25 cm voxel, x starts at -400 + 12.5 = -387.5, and a mirrored y at (3 − 16) · 100 +
    // 12.5 = -1287.5. Here axes.axes picks the slot written, while index_of uses it to pick the
    // one read; the two agree as long as the axis order is its own inverse, as (0, 2, 1) is.
    auto world_line = [&](double voxel) {
      double t[3];
      for (size_t j = 0; j < 3; j++) t[axes.axes[j]] = -zero[j] * 100 + voxel / 2;
      if (axes.mirror) t[axes.axes[1]] = (zero[1] - 0.5 * V) * 100 + voxel / 2;
      std::ostringstream w;
      w << "voxel " << voxel << "\nworld 1e-9";
      // Writes four points: index (0, 0, 0), then one voxel along each exported axis in turn.
      // Together they pin down the origin, the voxel size and the direction of the axes.
      for (int p = 0; p < 4; p++)
        for (int c = 0; c < 3; c++) w << " " << t[c] + (p > 0 && p - 1 == c ? voxel : 0.0);
      return w.str() + "\n";
    };
    const char* names[4] = {"density", "temperature", "fuel", "flames"};
    const char* classes[4] = {k.density_class_name, "unknown", "unknown", "unknown"};
    for (int c = 0; c < 4; c++) {
      int64_t active = 0;
      std::vector<std::string> values, off;
      for (int z = 0; z < D; z++)
        for (int y = 0; y < D; y++)
          for (int x = 0; x < D; x++) {
            const uint8_t m = mask[at(D / 8, x / 8, y / 8, z / 8)];
            // Smoke and flames need just their own bit. Temperature and fuel also need smoke or
            // flames somewhere in the same block, which is why the lone fuel voxel is left out.
            const bool block = (m >> c & 1) && (c == 0 || c == 3 || (m & 9));
            const float v = f(density[at(D, x, y, z)][size_t(c)]);
            // Rounded to half because the voxel comparison is made in halves; using the 32-bit
            // threshold could put a voxel on the wrong side and change the active count.
            const float t = f(h(thresholds[c]));
            const std::array<int, 3> i = index_of(axes, D, x, y, z);
            if (!(block && v > t)) {
              // Up to three voxels that pass the threshold but sit in a block that is not
              // exported, listed so that the file is checked for what it must leave out.
              if (v > t && off.size() < 3) off.push_back(fmt::format("off {} {} {}\n", i[0], i[1], i[2]));
              continue;
            }
            active++;
            // Samples the 1st, 98th, 195th active voxel and so on, which keeps the text short yet
            // gives at least one value for any grid that has voxels.
            if (active % 97 == 1) {
              // The threshold is subtracted even without remapping, so smoke of 1 is stored as
              // about 0.95. Difference, scale and product are each rounded to half in this order;
              // 1/3 is inexact, so another order could change the last bit. Nothing is clamped:
              // remapped smoke of 1 becomes about (1 − 0.1) · 2 = 1.8.
              const float stored = f(h(f(h(v - t)) * f(h(scales[c]))));
              values.push_back(fmt::format("value {} {} {} {}\n", i[0], i[1], i[2], stored));
            }
          }
      ASSERT_GT(active, 0) << names[c];
      expect << "grid " << names[c] << " float " << active << " " << classes[c] << "\n" << world_line(25);
      for (const std::string& s : values) expect << s;
      for (const std::string& s : off) expect << s;
    }
    // Velocity: every voxel of the marked blocks.
    const std::vector<uint8_t> vm = reference_velocity_mask(mask);
    int64_t blocks = 0;
    // Each entry is 0 or 1, so the sum is the number of marked blocks. Velocity has no threshold
    // per voxel, hence 512 active voxels for each of them.
    for (uint8_t b : vm) blocks += b;
    const std::array<int, 3> sample = index_of(axes, V, 13, 17, 15);  // inside a marked block
    // Guards the sample itself: if the ball were moved, this would fail here and not as a puzzling
    // value mismatch in the script.
    ASSERT_EQ(vm[at(V / 8, 13 / 8, 17 / 8, 15 / 8)], 1);
    const Texel& s = velocity[at(V, 13, 17, 15)];
    if (k.single_velocity) {
      expect << "grid vel vec3s " << blocks * 512 << " staggered\n" << world_line(50);
      // The index is permuted and mirrored, but the three components are expected as the texel
      // holds them, in simulation order and with their signs unchanged.
      expect << fmt::format("value {} {} {} {} {} {}\n", sample[0], sample[1], sample[2], f(s[0]), f(s[1]), f(s[2]));
    } else {
      for (int c = 0; c < 3; c++) {
        expect << "grid vel_" << "xyz"[c] << " float " << blocks * 512 << " staggered\n" << world_line(50);
        expect << fmt::format("value {} {} {} {}\n", sample[0], sample[1], sample[2], f(s[size_t(c)]));
      }
    }
    const std::filesystem::path expect_path = out / (std::string(k.what) + ".expect");
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // script opens it.
    std::ofstream(expect_path) << expect.str();
    std::string output;
    EXPECT_EQ(run("/usr/bin/python3 " + check + " " + path + " " + expect_path.string(), &output), 0) << output;
    output.clear();
    // Here the exit code is the whole test: a second reader has to be able to open the file and
    // list its metadata.
    EXPECT_EQ(run("vdb_print -l -m " + path, &output), 0) << output;
  }
}

// The Import placement of the linked node, undone in the exported axes by
// hand: world = A(u · M⁻¹(A⁻¹(q) / u)) with M⁻¹(x) = R_y(−90°)(x − (1, 2, 3)) / 2.
TEST_F(Vdb_Export, LinkedImportTransformPlacesTheGrids) {
  const std::filesystem::path out = test_support::output_dir() / "vdb_export";
  nodes::Node_Export_VDB* node = vdb_node((out / "import").string());
  // This system exchanges y and z and mirrors nothing, which is what the hand-written formulas
  // below assume.
  node->coordinate_system = Coordinates::Y_Up_Left_Handed;
  node->export_temperature = node->export_fuel = node->export_flames = node->export_velocity = false;
  graph::Node* n = graph::new_node(scene->project->graph->registry, graph::type_of<nodes::Node_Import>());
  ASSERT_TRUE(graph::add_node_without_selecting(scene->project->graph, n));
  auto* import = static_cast<nodes::Node_Import*>(n);
  import->curr_xform = {{0, 0, 0}, {1, 2, 3}, {0, 90, 0}, sim::Master_Scale::X_1, 200};
  graph::Output_Pin* from = nullptr;
  graph::Input_Pin* to = nullptr;
  for (graph::Output_Pin* p : import->outputs)
    if (p->info->label == "Transform") from = p;
  for (graph::Input_Pin* p : node->inputs)
    if (p->info->label == "Transform") to = p;
  // Both pins are looked up by label; a renamed label stops the test here, before a null pin
  // reaches link_pin.
  ASSERT_TRUE(from && to);
  graph::link_pin(scene->project->graph->registry, from, to);

  ASSERT_TRUE(setup(*node));
  ASSERT_TRUE(dump_vdb(*ctx, settings, node));
  const std::string path = pending_path();
  ASSERT_TRUE(vdb_wait_pending_write(&export_state));

  const double u = 100, voxel = 25, zero[3] = {4, 3, 2};
  // For index (0, 0, 0), q is (-387.5, -187.5, -287.5). Swapping to simulation axes and
  // subtracting (1, 2, 3) gives -4.875 in each component; the turn and the halving make that
  // (243.75, -243.75, -243.75), which the final swap leaves as it is.
  auto world = [&](std::array<double, 3> i) {
    // Before the placement: the voxel's centre, voxel · (i + ½) − zero, in
    // the exported axes (0, 2, 1).
    const double q[3] = {voxel * (i[0] + 0.5) - zero[0] * u, voxel * (i[1] + 0.5) - zero[2] * u,
                         voxel * (i[2] + 0.5) - zero[1] * u};
    const double s[3] = {q[0] / u - 1, q[2] / u - 2, q[1] / u - 3};  // simulation axes, moved back
    // The turn by -90° about y sends (x, y, z) to (-z, y, x), and the division by 2 undoes the
    // import's scale of 200.
    const double local[3] = {-s[2] / 2 * u, s[1] / 2 * u, s[0] / 2 * u};
    return std::array<double, 3>{local[0], local[2], local[1]};
  };
  std::ostringstream expect;
  int64_t active = 0;
  // No block test is needed: a half above the rounded threshold is at least the next half up,
  // which also exceeds 0.05 itself, so its block is sure to be marked.
  for (const Texel& t : density) active += f(t[0]) > f(h(0.05f));
  expect << "grid density float " << active << " fog_volume\nworld 1e-4";
  for (auto p : {std::array<double, 3>{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}})
    for (double c : world(p)) expect << " " << c;
  expect << "\n";
  const std::filesystem::path expect_path = out / "import.expect";
  std::ofstream(expect_path) << expect.str();
  std::string output;
  const std::string check = test_support::source_dir() + "/tests/flamelux2/export/vdb_export_check.py";
  EXPECT_EQ(run("/usr/bin/python3 " + check + " " + path + " " + expect_path.string(), &output), 0) << output;
}

TEST_F(Vdb_Export, SameGridNameKeepsTheFirstChannel) {
  nodes::Node_Export_VDB* node = vdb_node(export_test::temp_directory());
  // Fuel now asks for a name that density, which comes earlier, has already taken. Fuel has to
  // drop out while the grids after it keep their order.
  node->fuel_name = "density";
  node->single_velocity_grid = false;
  ASSERT_TRUE(setup(*node));
  ASSERT_TRUE(dump_vdb(*ctx, settings, node));
  std::vector<std::string> names;
  for (const qam::Grid* g : export_state.vdb.volume->grids) names.push_back(g->name);
  EXPECT_EQ(names, (std::vector<std::string>{"density", "temperature", "flames", "vel_x", "vel_y", "vel_z"}));
  EXPECT_EQ(export_state.vdb.volume->timestep, 7);
  EXPECT_FLOAT_EQ(export_state.vdb.volume->simulation_time, 1.25f);
  EXPECT_TRUE(vdb_wait_pending_write(&export_state));
}

// ---------------------------------------------------------------- failures

TEST_F(Vdb_Export, FailedWriteFailsTheNextFrameBeforeItBuilds) {
  const std::string dir = export_test::temp_directory();
  // A plain file at this path keeps the export from creating or writing into a directory there.
  std::ofstream(dir + "/blocked") << "a file where the directory should be";
  nodes::Node_Export_VDB* node = vdb_node(dir + "/blocked");
  ASSERT_TRUE(setup(*node));
  ASSERT_TRUE(dump_vdb(*ctx, settings, node));  // queued; fails on the writer
  // A frame counts once its write is queued, so the counter is already 1 although the file will
  // not appear.
  EXPECT_EQ(node->num_exported_frames, 1);
  // Cleared so that the missing fill lap further down speaks for the second frame and not the
  // first.
  export_state.timings.laps.clear();
  // This call meets the first frame's failed write and returns false. The pending write and the
  // volume must be gone afterwards, or the failure would be reported again and the retry below
  // could not succeed.
  EXPECT_FALSE(dump_vdb(*ctx, settings, node));
  EXPECT_EQ(node->num_exported_frames, 1);
  EXPECT_EQ(export_state.vdb.pending_write, nullptr);
  EXPECT_EQ(export_state.vdb.volume, nullptr);
  EXPECT_EQ(export_state.timings.laps.count("Tree Build - Fill"), 0u);  // nothing was built
  // The next frame starts with nothing pending.
  node->directory = dir;
  EXPECT_TRUE(dump_vdb(*ctx, settings, node));
  EXPECT_TRUE(vdb_wait_pending_write(&export_state));
}

// Stands in for vdb_write_volume; the null return means that no write was queued.
qam::Resource* refuse_write(std::string_view, qam::Volume*) { return nullptr; }

TEST_F(Vdb_Export, WriteThatCannotBeQueuedFailsTheFrame) {
  nodes::Node_Export_VDB* node = vdb_node(export_test::temp_directory());
  ASSERT_TRUE(setup(*node));
  vdb_write_volume = refuse_write;
  EXPECT_FALSE(dump_vdb(*ctx, settings, node));
  // The counter stays at 0 because nothing was queued, unlike a write that fails later on the
  // writer.
  EXPECT_EQ(node->num_exported_frames, 0);
  EXPECT_EQ(export_state.vdb.volume, nullptr);
  EXPECT_EQ(export_state.vdb.pending_write, nullptr);
}

TEST_F(Vdb_Export, ImportScaleOfZeroRefusesTheFrame) {
  nodes::Node_Export_VDB* node = vdb_node(export_test::temp_directory());
  graph::Node* n = graph::new_node(scene->project->graph->registry, graph::type_of<nodes::Node_Import>());
  ASSERT_TRUE(graph::add_node_without_selecting(scene->project->graph, n));
  // The last field is the scale, 200 in the linked import test. At 0 the placement has no inverse,
  // so the grids cannot be given a transform.
  static_cast<nodes::Node_Import*>(n)->curr_xform = {{0, 0, 0}, {1, 2, 3}, {0, 0, 0}, sim::Master_Scale::X_1, 0};
  node->label = "Smoke out";
  for (graph::Output_Pin* p : n->outputs)
    if (p->info->label == "Transform")
      for (graph::Input_Pin* q : node->inputs)
        if (q->info->label == "Transform") graph::link_pin(scene->project->graph->registry, p, q);
  ASSERT_TRUE(setup(*node));
  // Capturing starts after setup, so the single error expected comes from dump_vdb. It has to
  // contain the node's label, which tells a user which of several export nodes failed.
  sim_test::Log_Capture log;
  EXPECT_FALSE(dump_vdb(*ctx, settings, node));
  const std::vector<std::string> errors = log.find(Log_Level::ERROR, "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Smoke out"), std::string::npos) << errors[0];
  EXPECT_EQ(node->num_exported_frames, 0);
}

TEST_F(Vdb_Export, EmptyRemapRangeWritesFiniteValuesAndWarnsOnce) {
  nodes::Node_Export_VDB* node = vdb_node(export_test::temp_directory());
  node->label = "Ranges";
  node->remap_values = true;
  // Low equals high, so 1 / (high − low) would divide by zero. The other ranges are valid, which
  // leaves density as the one channel to warn about.
  node->density_range = {0.2, 0.2};
  node->temperature_range = {0.0, 1.0};
  node->fuel_range = {0.0, 1.0};
  node->flames_range = {0.0, 1.0};
  ASSERT_TRUE(setup(*node));
  // Lives across both frames, so a warning repeated on the second frame would be counted.
  sim_test::Log_Capture log;
  for (int frame = 0; frame < 2; frame++) {
    ASSERT_TRUE(dump_vdb(*ctx, settings, node));
    const qam::Grid* g = export_state.vdb.volume->grids[0];
    ASSERT_EQ(g->name, "density");
    EXPECT_GT(g->voxel_count, 0);
    // Every active value finite: the ball's peak minus 0.2, unscaled.
    bool finite = true;
    float peak = 0;
    for (const qam::Upper_Node* upper : g->roots)
      if (upper != nullptr)
        qam::mask_for_each(upper->child_mask, 512, [&](int s) {
          const qam::Lower_Node* lower = upper->children[s];
          qam::mask_for_each(lower->child_mask, 64, [&](int t) {
            const qam::Leaf_Node* leaf = lower->children[t];
            qam::mask_for_each(leaf->value_mask, 8, [&](int i) {
              uint16_t bits;
              // Each value takes two bytes, so voxel i starts at byte 2 · i; copying them out
              // avoids reading the storage through a pointer of another type.
              std::memcpy(&bits, leaf->values + 2 * i, 2);
              finite &= std::isfinite(f(bits));
              // std::max keeps the old peak when the new value is NaN, so a NaN would not show in
              // the peak; the finite flag is what catches it.
              peak = std::max(peak, f(bits));
              return true;
            });
            return true;
          });
          return true;
        });
    EXPECT_TRUE(finite);
    // The ball's centre holds exactly 1, which gives 0.8 after the subtraction; 0.01 is room for
    // rounding to half.
    EXPECT_LE(peak, 1.0f - 0.2f + 0.01f);
  }
  std::vector<std::string> warnings;
  for (const std::string& w : log.find(Log_Level::WARNING, ""))
    if (w.find("Ranges") != std::string::npos) warnings.push_back(w);
  // One warning for two frames: it is given once for the node and not once per frame. Filtering by
  // label keeps unrelated warnings out of the count.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Ranges"), std::string::npos);
  EXPECT_NE(warnings[0].find("density"), std::string::npos);
  EXPECT_TRUE(vdb_wait_pending_write(&export_state));
}

}  // namespace
