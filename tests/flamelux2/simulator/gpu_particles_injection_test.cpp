// The particles' injection into the grid: the accumulation words each kind
// of particle writes, against a CPU replica, and what the grid takes from
// them, with and without upscaling.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <map>

#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/types_structs.h"
#include "solver_fixture.h"

namespace solver_test {
namespace {

// Sixteen cells of 0.1 make the domain 1.6 wide. The replica's hard-coded bounds and its division
// by 1.6 depend on both constants, so they have to change together.
constexpr int GRID = 16;
constexpr float VOXEL = 0.1f;
// min_bounds (-0.8, -0.8, 0), max_bounds (0.8, 0.8, 1.6)
constexpr std::array<float, 3> ZERO_POSITION = {0.8f, 0.8f, 0.0f};
// The index is also the row of the curve texture that scene() fills with the constant, so the fade
// is the same at any point of a particle's life.
constexpr float CURVES[5] = {0.5f, 0.75f, 1.0f, 0.25f, 1.0f};  // temperature, smoke, fuel, flames, velocity

// The first value goes to the low 16 bits and the second to the high ones: half2(1.0f, 0.5f) is
// 0x38003C00. lo() and hi() take them apart again.
uint32_t half2(float a, float b) {
  return uint32_t(Imath::half(a).bits()) | uint32_t(Imath::half(b).bits()) << 16;
}
float lo(uint32_t w) { return Imath::half(Imath::half::FromBits, uint16_t(w & 0xffff)); }
float hi(uint32_t w) { return Imath::half(Imath::half::FromBits, uint16_t(w >> 16)); }

using F3 = std::array<float, 3>;

// The difference between position and previous is the path along which matter is injected; equal
// positions make a still particle. The default bits let it inject.
GPU_particle particle(F3 position, F3 previous, uint32_t bits = GPU_PARTICLE_BIT_INJECTS) {
  GPU_particle p;
  p.position = position;
  p.previous_position = previous;
  p.lifetime = 2.0f;
  p.current_lifetime = 0.5f;
  p.smoke_flames = half2(0.6f, 0.3f);
  p.temperature_velocityscale = half2(2000.0f, 1.0f);
  p.velocityz_fuel = half2(0.0f, 0.4f);
  p.occlusion_displaysize = half2(0.0f, 0.05f);  // s = 0.5
  p.color_xy = half2(1.0f, 0.5f);
  p.color_zw = half2(0.25f, 0.8f);
  p.packed_bounciness_sliding = bits;
  return p;
}

// lround rounds halves away from zero, so 0.5 gives 63.5 and then 64. The clamp keeps the result
// within -127 to 127; -128 is never produced.
int8_t snorm(float c) { return int8_t(std::lround(std::clamp(c, -1.0f, 1.0f) * 127.0f)); }
uint32_t pack_snorm(std::array<float, 4> v) {
  uint32_t w = 0;
  // The cast to uint8_t comes before the widening: -127 must become 0x81 in its own byte, or its
  // sign bits would fill the bytes above it.
  for (int i = 0; i < 4; ++i) w |= uint32_t(uint8_t(snorm(v[size_t(i)]))) << (8 * i);
  return w;
}
std::array<float, 4> unpack_snorm(uint32_t w) {
  std::array<float, 4> out;
  // The byte goes through int8_t to get its sign back. The clamp matters for -128 alone, which
  // would otherwise decode to slightly less than -1.
  for (int i = 0; i < 4; ++i) out[size_t(i)] = std::clamp(float(int8_t(uint8_t(w >> (8 * i)))) / 127.0f, -1.0f, 1.0f);
  return out;
}

// The cells one particle writes: cell index -> (velocity word, components word).
std::map<int, std::pair<uint32_t, uint32_t>> replica(const GPU_particle& p, bool colored) {
  // Points of the path that fall into the same cell collapse into one entry. Each point carries
  // the same two words, so the order of the writes does not matter.
  std::map<int, std::pair<uint32_t, uint32_t>> out;
  const F3 lo_b = {-0.8f, -0.8f, 0.0f}, hi_b = {0.8f, 0.8f, 1.6f};
  if (!(p.lifetime > 0) || !(p.packed_bounciness_sliding & GPU_PARTICLE_BIT_INJECTS) ||
      (p.packed_bounciness_sliding & GPU_PARTICLE_BIT_FROZEN))
    return out;
  F3 path;
  for (size_t a = 0; a < 3; ++a) path[a] = p.position[a] - p.previous_position[a];
  const float len = std::sqrt(path[0] * path[0] + path[1] * path[1] + path[2] * path[2]);
  // The path length in voxels, at most 10. A path of 0.11 gives 1.1, so r is about 0.91 and t
  // takes the values 0 and 0.91: two points. A path of 1.157 would give 11.57 and is cut to ten
  // points.
  const float n = std::min(10.0f, len / 1.6f * float(GRID));
  // The lower limit of 1 gives a still particle, or one that moved less than a voxel, exactly one
  // point with full weight, and keeps the division away from zero.
  const float r = 1.0f / std::max(n, 1.0f);
  const float s = std::clamp(10.0f * hi(p.occlusion_displaysize), 0.0f, 1.0f);
  F3 v;
  for (size_t a = 0; a < 3; ++a) v[a] = path[a] * 60.0f * s;
  const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The first three bytes hold the direction and the fourth the speed in units of 16. The 0.001
  // keeps the direction of a still particle at zero instead of dividing zero by zero.
  const uint32_t vw =
      pack_snorm({v[0] / (speed + 0.001f), v[1] / (speed + 0.001f), v[2] / (speed + 0.001f),
                  std::clamp(speed * hi(p.temperature_velocityscale) / 16.0f * CURVES[4], -1.0f, 1.0f)});
  uint32_t cw;
  if (!colored) {
    // Smoke, fuel and flames are multiplied by r, which splits them over the points of the path.
    // Temperature is not, since the grid takes its maximum and not a sum.
    std::array<float, 4> k = {lo(p.smoke_flames) * r * CURVES[1], lo(p.temperature_velocityscale) * CURVES[0] / 8000,
                              hi(p.velocityz_fuel) * r * CURVES[2], hi(p.smoke_flames) * r * CURVES[3]};
    // The fourth root gives small amounts more of the 127 steps; the grid raises the value to the
    // fourth power again. Temperature here is 2000 * 0.5 / 8000 * 0.5 = 0.0625, whose root is 0.5.
    // The max keeps a negative base out of pow, which would return NaN.
    for (float& c : k) c = std::pow(std::max(c * s, 0.0f), 0.25f);
    cw = pack_snorm(k);
  } else {
    F3 c = {lo(p.color_xy), hi(p.color_xy), lo(p.color_zw)};
    // Dividing by the largest channel stores the hue alone, with the amount in the density byte.
    // The small addend keeps black from dividing by zero.
    const float m = std::max({c[0], c[1], c[2]}) + 0.00001f;
    const float density = std::pow(lo(p.smoke_flames) * hi(p.color_zw) * r * s, 0.25f);
    cw = pack_snorm({std::clamp(density, 0.0f, 1.0f), c[0] / m, c[1] / m, c[2] / m});
  }
  // The walk starts at the current position and goes back towards the previous one, which is
  // itself not sampled because t stays below 1.
  for (float t = 0; t < 1; t += r) {
    F3 coord;
    bool inside = true;
    for (size_t a = 0; a < 3; ++a) {
      const float point = p.position[a] * (1 - t) + p.previous_position[a] * t;
      coord[a] = (point - lo_b[a]) / (hi_b[a] - lo_b[a]);
      inside = inside && coord[a] > 0 && coord[a] < 1;
    }
    // Only this point is dropped, so a path that crosses the border still writes the cells of its
    // inner part. Points exactly on a bound count as outside.
    if (!inside) continue;
    int cell[3];
    // Rounds to the nearest of the cells 0 to 15. For x = 0.05 the coordinate is 0.53125, times 15
    // is 7.97, and the cell is 8.
    for (size_t a = 0; a < 3; ++a) cell[a] = int(std::floor(std::clamp(coord[a], 0.0f, 1.0f) * (GRID - 1) + 0.5f));
    out[cell[0] + cell[1] * GRID + cell[2] * GRID * GRID] = {vw, cw};
  }
  return out;
}

// Allows one step of difference per byte, since a value near a half step, such as 63.5, may round
// either way on the GPU. The bytes are compared as signed numbers, so 0x00 and 0xFF are one step
// apart.
bool near_words(uint32_t a, uint32_t b) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(int(int8_t(uint8_t(a >> (8 * i)))) - int(int8_t(uint8_t(b >> (8 * i))))) > 1) return false;
  return true;
}

// A test calls scene() first, then do_inject_particles(), and then reads accumulation() or the
// grid textures. scene() creates new buffers on every call, so a second scene needs TearDown() and
// SetUp() in between.
class Particle_Injection : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Particles_Injection_Init, P::Particles_Injection_Update_Substeps, P::Particles_Injection_Inject});
  }
  void TearDown() override {
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    for (uint32_t* b : {&gp.ssbo, &gp.ssbo_emitter, &gp.ssbo_accumulation})
      if (*b != 0) gl::api.DeleteBuffers(1, b);
    Solver::TearDown();
  }
  // A grid of 16^3 with uniform velocity and voxel data, constant fade
  // curves, one injecting emitter and `records` in a pool of 256.
  void scene(Upscaler_Setting upscaling, Simulation_Mode mode, const std::vector<GPU_particle>& records) {
    Simulation_Context& s = ctx->sim_ctx;
    s.upscaling = upscaling;
    s.simulation_mode = mode;
    grid(GRID);
    s.voxel_size = VOXEL;
    s.zero_position_in_units = ZERO_POSITION;
    s.particles_data.has_particles = true;
    s.particles_emitters_data.assign(1, Particles_Emitter_Data{});
    s.particles_emitters_data[0].part_injection = true;
    upload(T::Velocity, 0, std::vector<Vec4>(texels(T::Velocity), VELOCITY));
    upload(T::Advection, 0, std::vector<Vec4>(texels(T::Advection), VOXELS));
    upload(T::Advection_Upscaled, 0, std::vector<Vec4>(texels(T::Advection_Upscaled), VOXELS));
    // Rows 0 to 4 belong to the emitter's curve_fade_id of 0. The other rows stay at zero, so a
    // lookup in a wrong row would remove the matter and fail the test.
    std::vector<float> curves(256 * 64, 0.0f);
    for (size_t layer = 0; layer < 5; ++layer) std::fill_n(curves.begin() + long(layer) * 256, 256, CURVES[layer]);
    const Texture_Swap_Chain& c = ctx->texture(T::Curve_Array_Texture);
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(c, 0)), 0, 0, 0, 256, 64, GL_RED, GL_FLOAT,
                              curves.data());

    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gp.pool_size = 256;
    std::vector<GPU_particle> pool(256);
    // A negative lifetime marks the unused records as dead, so that only the given ones inject.
    for (GPU_particle& p : pool) p.lifetime = -1.0f;
    std::copy(records.begin(), records.end(), pool.begin());
    gl::api.CreateBuffers(1, &gp.ssbo);
    gl::api.NamedBufferData(gp.ssbo, GLsizeiptr(pool.size() * sizeof(GPU_particle)), pool.data(), GL_STATIC_DRAW);
    GPU_Particle_Emitter e{};
    e.curve_fade_id = 0;
    gl::api.CreateBuffers(1, &gp.ssbo_emitter);
    gl::api.NamedBufferData(gp.ssbo_emitter, sizeof e, &e, GL_STATIC_DRAW);
  }
  std::vector<uint32_t> accumulation() {
    // Two words per cell: the velocity word at 2 * c and the components word at 2 * c + 1.
    std::vector<uint32_t> out(GRID * GRID * GRID * 2);
    // Makes the shader's writes visible to the read of the buffer that follows.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo_accumulation, 0, GLsizeiptr(out.size() * 4), out.data());
    return out;
  }
  static constexpr Vec4 VELOCITY = {0.1f, -0.2f, 0.3f, 0.7f};
  static constexpr Vec4 VOXELS = {0.2f, 1500.0f, 0.1f, 0.05f};
};

TEST_F(Particle_Injection, CellsAndWordsMatchTheReplica) {
  struct Row {
    const char* name;
    GPU_particle p;
    Simulation_Mode mode;
    size_t cells;  // distinct cells the replica expects (ten points may share one), a check of the row itself
  };
  const Row rows[] = {
      {"moving, ten substeps", particle({0.3f, 0.2f, 0.9f}, {-0.5f, -0.3f, 0.23f}), Simulation_Mode::Combustion, 9},
      {"moving, coloured smoke", particle({0.3f, 0.2f, 0.9f}, {-0.5f, -0.3f, 0.23f}), Simulation_Mode::Colored_Smoke,
       9},
      {"just over a voxel: two points", particle({0.02f, 0.01f, 0.71f}, {-0.09f, 0.01f, 0.71f}),
       Simulation_Mode::Combustion, 2},
      {"still", particle({0.05f, 0.05f, 0.83f}, {0.05f, 0.05f, 0.83f}), Simulation_Mode::Combustion, 1},
      {"below the grid", particle({0.05f, 0.05f, -0.2f}, {0.05f, 0.05f, -0.2f}), Simulation_Mode::Combustion, 0},
      {"outside on two axes", particle({-2.0f, -2.0f, 0.5f}, {-1.9f, -1.95f, 0.6f}), Simulation_Mode::Combustion, 0},
      {"not injecting", particle({0.05f, 0.05f, 0.83f}, {0.05f, 0.05f, 0.83f}, 0), Simulation_Mode::Combustion, 0},
      {"frozen",
       particle({0.05f, 0.05f, 0.83f}, {0.05f, 0.05f, 0.83f}, GPU_PARTICLE_BIT_INJECTS | GPU_PARTICLE_BIT_FROZEN),
       Simulation_Mode::Combustion, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    scene(Upscaler_Setting::None, r.mode, {r.p});
    const auto want = replica(r.p, r.mode == Simulation_Mode::Colored_Smoke);
    // Guards the row itself: a replica that wrongly returned nothing would otherwise agree with a
    // pass that wrote nothing.
    ASSERT_EQ(want.size(), r.cells);
    do_inject_particles(*ctx);
    const std::vector<uint32_t> words = accumulation();
    std::map<int, std::pair<uint32_t, uint32_t>> got;
    // Either word marks a cell as written. The still particle has a zero velocity word, and only
    // its components word shows the cell.
    for (int c = 0; c < GRID * GRID * GRID; ++c)
      if (words[size_t(2 * c)] != 0 || words[size_t(2 * c + 1)] != 0) got[c] = {words[size_t(2 * c)], words[size_t(2 * c + 1)]};
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [cell, w] : want) {
      ASSERT_TRUE(got.count(cell)) << cell;
      EXPECT_TRUE(near_words(got[cell].first, w.first)) << std::hex << got[cell].first << " " << w.first;
      EXPECT_TRUE(near_words(got[cell].second, w.second)) << std::hex << got[cell].second << " " << w.second;
    }
    // Releases this row's buffers and starts from a fresh context. The last SetUp leaves a fixture
    // for the TearDown that the test framework runs itself.
    TearDown();
    SetUp();
  }
}

// What the grid takes from a cell: velocity along the packed direction,
// matter as fourth powers, temperature by maximum, colour by the added
// share; the upscaled voxels of the cell take the same matter.
TEST_F(Particle_Injection, GridTakesTheCells) {
  struct Row {
    Upscaler_Setting upscaling;
    Simulation_Mode mode;
  };
  for (const Row& r : {Row{Upscaler_Setting::None, Simulation_Mode::Combustion},
                       Row{Upscaler_Setting::X2, Simulation_Mode::Combustion},
                       Row{Upscaler_Setting::None, Simulation_Mode::Colored_Smoke}}) {
    SCOPED_TRACE(int(r.upscaling) * 10 + int(r.mode));
    // The path is about 0.036 long, less than a voxel, so there is one point and a single touched
    // cell, (8, 8, 8).
    scene(r.upscaling, r.mode, {particle({0.05f, 0.05f, 0.83f}, {0.02f, 0.03f, 0.83f})});
    do_inject_particles(*ctx);
    // The expected grid is built from the words the GPU wrote, not from the replica. One step of
    // the speed byte is 16 / 127, about 0.126, far more than the tolerances below allow.
    const std::vector<uint32_t> words = accumulation();
    const std::vector<Vec4> velocity = read(T::Velocity), voxels = read(T::Advection);
    int touched = 0;
    for (int c = 0; c < GRID * GRID * GRID; ++c) {
      const uint32_t vw = words[size_t(2 * c)], cw = words[size_t(2 * c + 1)];
      Vec4 want_v = VELOCITY, want_a = VOXELS;
      std::array<float, 4> k{};
      if (vw != 0 || cw != 0) {
        ++touched;
        const auto d = unpack_snorm(vw);
        // The 16 undoes the division made when the speed was packed. The fourth velocity component
        // is left as it was and is compared too.
        for (size_t a = 0; a < 3; ++a) want_v[a] += d[a] * d[3] * 16.0f * 0.1f;
        k = unpack_snorm(cw);
        if (r.mode == Simulation_Mode::Combustion) {
          want_a = {VOXELS[0] + std::pow(k[0], 4.0f), std::max(VOXELS[1], k[1] * 8000), VOXELS[2] + std::pow(k[2], 4.0f),
                    VOXELS[3] + std::pow(k[3], 4.0f)};
        } else {
          // The share uses the stored root and not its fourth power: a density byte of 89 gives k
          // = 0.70 and a share of 0.70 / 0.90, about 0.78.
          const float share = k[0] / (VOXELS[0] + k[0] + 0.0001f);
          want_a[0] = VOXELS[0] + std::pow(k[0], 4.0f);
          for (size_t a = 1; a < 4; ++a) want_a[a] = VOXELS[a] + (k[a] - VOXELS[a]) * share;
        }
        if (r.upscaling == Upscaler_Setting::X2) {
          const int x = c % GRID, y = c / GRID % GRID, z = c / (GRID * GRID);
          const std::vector<Vec4> up = read(T::Advection_Upscaled);
          int changed = 0;
          // Counts over the whole upscaled volume, so matter that leaks beyond the eight voxels of
          // the one touched cell fails as well.
          for (size_t u = 0; u < up.size(); ++u) changed += std::abs(up[u][0] - VOXELS[0]) > 1e-3f;
          EXPECT_EQ(changed, 8);
          for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
              for (int dx = 0; dx < 2; ++dx) {
                // Cell (8, 8, 8) covers the upscaled voxels 16 and 17 on each axis; its first
                // index is (16 * 32 + 16) * 32 + 16 = 16912.
                const size_t u = size_t(((2 * z + dz) * 2 * GRID + 2 * y + dy) * 2 * GRID + 2 * x + dx);
                for (size_t a = 0; a < 4; ++a) EXPECT_NEAR(up[u][a], want_a[a], 2e-3 * std::abs(want_a[a]) + 1e-4);
              }
        }
      }
      // Untouched cells are compared as well and must keep their initial values. The relative part
      // of the tolerance serves the temperatures, 3 at 1500, and the absolute part the values near
      // zero.
      for (size_t a = 0; a < 4; ++a) {
        ASSERT_NEAR(velocity[size_t(c)][a], want_v[a], 2e-3 * std::abs(want_v[a]) + 1e-4) << c;
        ASSERT_NEAR(voxels[size_t(c)][a], want_a[a], 2e-3 * std::abs(want_a[a]) + 1e-4) << c;
      }
    }
    EXPECT_EQ(touched, 1);
    // The particle's 2000 degrees, faded to half, beat the cell's 1500.
    if (r.mode == Simulation_Mode::Combustion) {
      // The stored root of 0.5 becomes 63 or 64 steps, which decode to about 3970 or 4030; the
      // limit lies below both.
      EXPECT_GT(voxels[size_t(8 + 8 * GRID + 8 * GRID * GRID)][1], 3900.0f);
    }
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace solver_test
