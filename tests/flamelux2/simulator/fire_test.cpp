// The whole road from the node graph to the viewport image: the built-in
// default project (a sphere emitter under a light, on a ground, seen by its
// camera) simulated on a 64³ grid for 48 frames at 60 Hz and rendered at
// 256 x 144 with the real passes. The image and a maximum-intensity
// projection of the temperature are written as PNG files for a person to
// look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator_setup.h"
#include "graph/node.h"
#include "support/gl/gl_fixture.h"
#include "support/sim_frame/default_project_test.h"
#include "support/sim_frame/project_frames.h"
#include "support/test_support.h"

namespace {

using flamelux_simulator::Draw_Mode;
using flamelux_simulator::Texture_Name;
using sim_frame_test::Rgba;

constexpr int GRID = 64;
constexpr int W = 256, H = 144;
constexpr int FRAMES = 48;
constexpr size_t TEMPERATURE = 1;  // channel of `Advection`

std::filesystem::path output_folder() {
  const std::filesystem::path p = test_support::output_dir() / "simulator";
  std::filesystem::create_directories(p);
  return p;
}

// 8-bit RGBA rows from the top, written through PIL and checked by pngcheck.
void write_png(const std::string& name, int w, int h, const std::vector<uint8_t>& rgba) {
  const std::filesystem::path raw = test_support::temp_dir() / (name + ".rgba");
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
  const std::filesystem::path png = output_folder() / name;
  const test_support::Command_Result encode = test_support::run_command(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('RGBA', (" + std::to_string(w) + ", " +
      std::to_string(h) + "), open(sys.argv[1], 'rb').read()).save(sys.argv[2])\" '" + raw.string() + "' '" +
      png.string() + "'");
  EXPECT_EQ(encode.status, 0) << name;
  EXPECT_EQ(test_support::run_command("pngcheck -v '" + png.string() + "' >/dev/null").status, 0) << name;
}

uint8_t to_byte(float v) { return uint8_t(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f)); }

// The viewport image (rows bottom-up) as bytes, rows from the top.
std::vector<uint8_t> image_bytes(const std::vector<Rgba>& px) {
  std::vector<uint8_t> out(size_t(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (size_t c = 0; c < 4; ++c)
        out[(size_t(H - 1 - y) * W + size_t(x)) * 4 + c] = c == 3 ? 255 : to_byte(px[size_t(y) * W + size_t(x)][c]);
  return out;
}

class Fire : public sim_frame_test::Default_Project_Test {
 protected:
  // 12.8 m across like the default grid: the sphere of 2.5 m stays inside.
  void open_project() { Default_Project_Test::open_project(GRID, 0.2, {W, H}); }

  // One frame at the project's time, then the clock moves 1/60 s.
  void frame() {
    sim_frame_test::run_frame(*project, *ctx, Draw_Mode::Raytracer);
    project->time += 1.0 / 60.0;
  }

  std::vector<Rgba> temperature_grid() {
    return sim_frame_test::read_volume(*ctx, uint16_t(Texture_Name::Advection));
  }

};

TEST_F(Fire, TheDefaultProjectBurnsAndIsRendered) {
  // Build what the scene dispatches, on a throw-away run of three frames.
  open_project();
  const std::vector<uint16_t> built = sim_frame_test::build_programs_used(*ctx, [&] {
    for (int i = 0; i < 3; ++i) frame();
  });
  ASSERT_FALSE(built.empty());

  // The frames that count; the fixture's debug context fails the test on
  // any GL error.
  open_project();
  frame();
  ASSERT_EQ(ctx->texture(Texture_Name::Advection).size, (std::array<uint32_t, 3>{GRID, GRID, GRID}));
  const auto at = [](int x, int y, int z) { return (size_t(z) * GRID + size_t(y)) * GRID + size_t(x); };
  {
    const std::vector<Rgba> t = temperature_grid();
    // A corner far from the sphere (centred in x and y, on the floor).
    float far_max = 0;
    for (int z = 40; z < GRID; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) far_max = std::max(far_max, std::abs(t[at(x, y, z)][TEMPERATURE]));
    EXPECT_EQ(far_max, 0.0f);
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i < FRAMES; ++i) frame();
  const double ms_per_frame =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / (FRAMES - 1);

  const std::vector<Rgba> t = temperature_grid();
  float above = 0, peak = 0;
  for (size_t i = 0; i < t.size(); ++i)
    for (float c : t[i]) ASSERT_TRUE(std::isfinite(c)) << "voxel " << i;
  for (int z = 16; z < GRID; ++z)
    for (int y = GRID / 2 - 8; y < GRID / 2 + 8; ++y)
      for (int x = GRID / 2 - 8; x < GRID / 2 + 8; ++x) above = std::max(above, t[at(x, y, z)][TEMPERATURE]);
  for (const Rgba& v : t) peak = std::max(peak, v[TEMPERATURE]);
  EXPECT_GT(above, 0.0f) << "the heat has not risen above the sphere";

  // The temperature's maximum along y, seen from the front (z up).
  std::vector<uint8_t> mip(size_t(GRID) * GRID * 4, 255);
  for (int z = 0; z < GRID; ++z)
    for (int x = 0; x < GRID; ++x) {
      float m = 0;
      for (int y = 0; y < GRID; ++y) m = std::max(m, t[at(x, y, z)][TEMPERATURE]);
      const float v = peak > 0 ? m / peak : 0;
      uint8_t* p = &mip[(size_t(GRID - 1 - z) * GRID + size_t(x)) * 4];
      p[0] = to_byte(v * 3);
      p[1] = to_byte(v * 3 - 1);
      p[2] = to_byte(v * 3 - 2);
    }
  write_png("fire_mip.png", GRID, GRID, mip);

  const std::vector<Rgba> fire = sim_frame_test::read_final(*ctx);
  ASSERT_EQ(fire.size(), size_t(W) * H);
  for (const Rgba& p : fire)
    for (float c : p) ASSERT_TRUE(std::isfinite(c));
  write_png("fire_64.png", W, H, image_bytes(fire));

  // The same frame without the emitter: a hard reset leaves the grid as
  // 48 frames without emission would. What differs is the fire, in the
  // middle of the picture and warm.
  for (graph::Node* n : project->graph->nodes)
    if (n->info->type == graph::type_of<nodes::Node_Emitter>()) n->on = false;
  flamelux2::sim_request = flamelux_simulator::Sim_Request::Hard_Reset;
  project->time -= 1.0 / 60.0;
  frame();
  const std::vector<Rgba> still = sim_frame_test::read_final(*ctx);
  write_png("fire_64_off.png", W, H, image_bytes(still));
  double sx = 0, sy = 0, dr = 0, db = 0;
  int n = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Rgba& a = fire[size_t(y) * W + size_t(x)];
      const Rgba& b = still[size_t(y) * W + size_t(x)];
      if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) < 3.0f / 255.0f) continue;
      sx += x;
      sy += y;
      dr += a[0] - b[0];
      db += a[2] - b[2];
      ++n;
    }
  ASSERT_GT(n, 0) << "the fire is not in the picture";
  const double cx = sx / n, cy = sy / n;
  EXPECT_GT(cx, W / 3.0);
  EXPECT_LT(cx, 2 * W / 3.0);
  EXPECT_GT(cy, H / 3.0);
  EXPECT_LT(cy, 2 * H / 3.0);
  EXPECT_GT(dr / n, db / n) << "the difference is not warm";
  std::printf("fire: %.0f ms per frame, %zu programs built, %d pixels differ, centroid (%.1f, %.1f), mean dR %.4f "
              "dB %.4f, peak temperature %.4f\n",
              ms_per_frame, built.size(), n, cx, cy, dr / n, db / n, double(peak));
}

}  // namespace
