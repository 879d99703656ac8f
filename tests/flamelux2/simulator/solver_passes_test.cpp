// Advection, diffusion, vorticity, vorticles, mask and blend on tiny grids
// against double-precision CPU references or analytic properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "render_fixture.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

// ---------------------------------------------------------------- advection

class Advection : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    std::vector<P> programs;
    build({P::Advect_Linear_Linear_First_NoUpscale, P::Advect_Linear_Linear_Second_NoUpscale,
           P::Advect_Linear_Linear_Fourth_NoUpscale, P::Advect_Cubic_Cubic_First_NoUpscale,
           P::Advect_Cubic_Cubic_Second_NoUpscale, P::Advect_Cubic_Cubic_Fourth_NoUpscale});
    // All programs the fixture needs are built before the textures are sized. At 16 voxels a side
    // the grid is two 8-voxel work groups per axis, which the box test below relies on.
    grid(16);
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_distance_ops_max_depth = 22;  // advection alone
    s.advection_uniforms.sim.dt = 0.01f;     // velocity 1 moves one voxel per step
    s.voxel_size = 1;
  }

  // Sets the voxel and the velocity filter together, so only the Linear_Linear and Cubic_Cubic
  // programs built in SetUp are needed. A mixed pair would need its own program in that list.
  void modes(Advection_Mode mode, Advection_Accuracy accuracy) {
    ctx->sim_ctx.voxel_advection_mode = mode;
    ctx->sim_ctx.velocity_advection_mode = mode;
    ctx->sim_ctx.advection_accuracy = accuracy;
  }

  // The step writes its results over both input textures, so each run uploads the two fields
  // again. That makes runs independent and lets a test compare two builds on the same input.
  void run(const std::vector<Vec4>& velocity, const std::vector<Vec4>& voxels) {
    upload(T::Velocity, 0, velocity);
    upload(T::Advection, 0, voxels);
    do_advect(*ctx);
  }

  // Visits voxels with x fastest and z slowest, calling f once per voxel, so a lambda that draws
  // from a seeded generator gives the same field on each run. The size comes from the velocity
  // texture, and voxel fields made here are uploaded to T::Advection at that same size.
  std::vector<Vec4> field(const std::function<Vec4(double, double, double)>& f) {
    std::vector<Vec4> v(texels(T::Velocity));
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) v[at(x, y, z)] = f(x, y, z);
    return v;
  }

  // The texel at integer coordinates: clamped to the grid, or 0 outside.
  Vec4 fetch(const std::vector<Vec4>& f, int x, int y, int z, bool clamp) const {
    // Velocity is fetched with clamping, so the border value continues outward. Voxel contents are
    // fetched without it, so nothing flows in from beyond the grid.
    if (clamp) {
      x = std::clamp(x, 0, n - 1), y = std::clamp(y, 0, n - 1), z = std::clamp(z, 0, n - 1);
    } else if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n) {
      return {};
    }
    return f[at(x, y, z)];
  }

  // Linear (order 1) or 4-point Lagrange (order 3) sample at uvw.
  std::array<double, 4> sample(const std::vector<Vec4>& f, std::array<double, 3> uvw, int order, bool clamp) const {
    std::array<double, 3> t{};
    std::array<int, 3> base{};
    for (size_t a = 0; a < 3; ++a) {
      // Texel centres sit at half-integers, hence the 0.5. With n = 16, uvw 0.5 gives pos 7.5,
      // base 7 and t 0.5, which is halfway between texels 7 and 8.
      const double pos = uvw[a] * n - 0.5;
      base[a] = int(std::floor(pos));
      t[a] = pos - base[a];
    }
    // The four weights belong to the texels at base - 1 to base + 2. Linear fills only the middle
    // two, so one loop serves both orders. The cubic weights at s = 0.5 are -0.0625, 0.5625,
    // 0.5625, -0.0625: they sum to 1, but the negative ends can undershoot.
    auto weights = [&](double s) -> std::array<double, 4> {
      if (order == 1) return {0, 1 - s, s, 0};
      return {-s * (s - 1) * (s - 2) / 6, (s - 2) * (s - 1) * (s + 1) / 2, -(s - 2) * s * (s + 1) / 2,
              (s - 1) * s * (s + 1) / 6};
    };
    const auto wx = weights(t[0]), wy = weights(t[1]), wz = weights(t[2]);
    std::array<double, 4> r{};
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const double w = wx[size_t(i)] * wy[size_t(j)] * wz[size_t(k)];
          // Saves the fetch for taps that add nothing, which in linear mode is at least 56 of the
          // 64. At s = 0 the cubic weights are exactly 0, 1, 0, 0, so a sample on a texel centre
          // returns that texel unchanged.
          if (w == 0) continue;
          const Vec4 v = fetch(f, base[0] + i - 1, base[1] + j - 1, base[2] + k - 1, clamp);
          for (size_t c = 0; c < 4; ++c) r[c] += w * v[c];
        }
    return r;
  }

  // CPU model of one advection step at voxel (x, y, z).
  std::pair<std::array<double, 4>, std::array<double, 4>> reference(const std::vector<Vec4>& vel,
                                                                    const std::vector<Vec4>& vox, int x, int y, int z,
                                                                    int order, int accuracy) const {
    // Positions are in 0..1 across the grid while velocities are in voxels per step, so each
    // displacement is multiplied by h, the size of one voxel.
    const double h = 1.0 / n;
    const std::array<double, 3> base = {(x + 0.5) * h, (y + 0.5) * h, (z + 0.5) * h};
    // The intermediate velocities are sampled linearly whatever the order. Only the final sample
    // at the departure point uses the requested filter.
    auto v_at = [&](std::array<double, 3> p) { return sample(vel, p, 1, true); };
    // Traces backwards, and starts from the voxel's own centre for each stage, not from the
    // previous stage's point. With k = 4, f = 0.5 and n = 16 the point lies 2 voxels, or 0.125,
    // upstream.
    auto step = [&](const std::array<double, 4>& k, double f) {
      return std::array<double, 3>{base[0] - f * k[0] * h, base[1] - f * k[1] * h, base[2] - f * k[2] * h};
    };
    // The first stage sits on a texel centre, so it is read directly without filtering. With
    // accuracy 0 this velocity alone gives the departure point.
    const Vec4 ka4 = vel[at(x, y, z)];
    const std::array<double, 4> ka = {ka4[0], ka4[1], ka4[2], 0};
    std::array<double, 4> v = ka;
    // Second order averages the velocity here with the one found a full step upstream.
    if (accuracy == 1) {
      const auto kb = v_at(step(ka, 1));
      for (size_t c = 0; c < 3; ++c) v[c] = (ka[c] + kb[c]) / 2;
    } else if (accuracy == 2) {
      // Classic fourth-order Runge-Kutta: two half-step probes, each using the previous slope,
      // then a full-step probe, weighted 1, 2, 2, 1 over 6.
      const auto kb = v_at(step(ka, 0.5));
      const auto kc = v_at(step(kb, 0.5));
      const auto kd = v_at(step(kc, 1));
      for (size_t c = 0; c < 3; ++c) v[c] = (ka[c] + 2 * kb[c] + 2 * kc[c] + kd[c]) / 6;
    }
    // One departure point serves both outputs, so velocity and voxel contents are carried from the
    // same place.
    const std::array<double, 3> p = step(v, 1);
    std::array<double, 4> velocity = sample(vel, p, order, true);
    double dist = 0, inside = -1e9, outside2 = 0;
    for (size_t a = 0; a < 3; ++a) {
      // Per-axis distance in voxels from the box through the outermost sample centres, negative
      // inside. For n = 16 and p = 0.5 / 16 it is 16 x (0.46875 - 0.5) + 0.5 = 0, exactly on the
      // first centre.
      const double q = n * (std::abs(p[a] - 0.5) - 0.5) + 0.5;
      inside = std::max(inside, q);
      outside2 += std::max(q, 0.0) * std::max(q, 0.0);
    }
    // Signed distance to that box: Euclidean outside, so corners are rounded, and negative inside.
    // Negative values clamp to s = 0 below and leave the velocity at full strength.
    dist = std::sqrt(outside2) + std::min(inside, 0.0);
    const double s = std::clamp(dist / 3.5, 0.0, 1.0);
    // A smoothstep falling from 1 to 0: at 1.75 voxels outside, s = 0.5 and the mask is 0.5; from
    // 3.5 voxels on it is 0.
    const double mask = 1 - s * s * (3 - 2 * s);
    for (size_t c = 0; c < 3; ++c) velocity[c] *= mask;
    std::array<double, 4> voxels = sample(vox, p, order, false);
    if (order == 3) {  // combustion: temperature and fuel stay linear
      const auto lin = sample(vox, p, 1, false);
      voxels[1] = lin[1];
      voxels[2] = lin[2];
    }
    // The cubic filter can undershoot below zero next to steep edges, and the voxel channels may
    // not go negative. Velocity is left signed.
    for (double& c : voxels) c = std::max(c, 0.0);
    return {velocity, voxels};
  }
};

// The rotation reaches 0.15 x 7.5 = 1.125 voxels per step at the rim, so some departure points
// fall outside the grid. Clamped velocity, zero voxels and the fade are therefore compared as well
// as the interior.
TEST_F(Advection, RotatingFieldMatchesTheCpuModelForEveryVariant) {
  const double c = (n - 1) / 2.0;
  // Rounding the inputs to half precision first gives the CPU model the same numbers the textures
  // hold, so storage error in the input does not count against the tolerance.
  const std::vector<Vec4> vel = halves(field([&](double x, double y, double z) {
    return Vec4{float(-0.15 * (y - c)), float(0.15 * (x - c)), float(0.3 * std::sin(z * 0.4)), 0};
  }));
  const std::vector<Vec4> vox = halves(field([&](double x, double y, double z) {
    return Vec4{float(1 + std::sin(x * 0.5) * std::cos(y * 0.3)), float(2 + 0.1 * z), float(0.5 + 0.4 * std::cos(x * 0.7)),
                float(std::exp(-((x - 5) * (x - 5) + (y - 9) * (y - 9)) / 8.0))};
  }));
  for (Advection_Mode mode : {Advection_Mode::Linear, Advection_Mode::Cubic})
    for (Advection_Accuracy accuracy :
         {Advection_Accuracy::First_Order, Advection_Accuracy::Second_Order, Advection_Accuracy::Fourth_Order}) {
      // The accuracy is passed to the model as an integer, where 1 selects the two-stage trace and
      // 2 the four-stage one. Renumbering the enumerators would make the model trace something
      // else.
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " accuracy " << int(accuracy));
      modes(mode, accuracy);
      run(vel, vox);
      const std::vector<Vec4> out_vel = read(T::Velocity), out_vox = read(T::Advection);
      int bad = 0;
      // Layers 0, 3, ..., 15 are checked: six of them, with both outer faces included.
      for (int z = 0; z < n; z += 3)
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) {
            const auto [rv, rs] = reference(vel, vox, x, y, z, mode == Advection_Mode::Cubic ? 3 : 1, int(accuracy));
            for (size_t k = 0; k < 4; ++k) {
              // Linear filtering weights carry 8 bits on llvmpipe; storage is half.
              const double tol = 4e-3 * std::max(1.0, std::abs(rs[k])) + 2e-3;
              // The fourth velocity channel is left out because the model computes no fade for it.
              // The voxel comparison covers all four.
              if (k < 3 && std::abs(out_vel[at(x, y, z)][k] - rv[k]) > tol) ++bad;
              if (std::abs(out_vox[at(x, y, z)][k] - rs[k]) > tol) ++bad;
            }
          }
      EXPECT_EQ(bad, 0);
    }
}

// Departure points here land on texel centres, where linear and cubic weights reduce to a single
// 1. That is why the results are compared for exact equality.
TEST_F(Advection, AtRestNothingMovesAndAnOffsetShiftsByWholeVoxels) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0, 2);
  const std::vector<Vec4> vox = halves(field([&](double, double, double) { return Vec4{u(rng), u(rng), u(rng), u(rng)}; }));
  const std::vector<Vec4> rest(texels(T::Velocity));
  for (Advection_Mode mode : {Advection_Mode::Linear, Advection_Mode::Cubic}) {
    SCOPED_TRACE(int(mode));
    modes(mode, Advection_Accuracy::Fourth_Order);
    // The offset outlives the loop body, so it must return to zero before the second mode's rest
    // check, or that run would still shift by two voxels.
    ctx->sim_ctx.advection_uniforms.sim.advection_offset = {0, 0, 0};
    run(rest, vox);
    EXPECT_EQ(read(T::Advection), vox);
    EXPECT_EQ(read(T::Velocity), rest);
    // off = offset x dt / voxel size = 2 voxels along y: out(y) = in(y + 2).
    ctx->sim_ctx.advection_uniforms.sim.advection_offset = {0, 200, 0};
    run(rest, vox);
    const std::vector<Vec4> shifted = read(T::Advection);
    // The last two rows are left out since their sources, y = 16 and 17, lie outside the grid.
    for (int z = 0; z < n; ++z)
      for (int y = 0; y + 2 < n; ++y)
        for (int x = 0; x < n; ++x) ASSERT_EQ(shifted[at(x, y, z)], vox[at(x, y + 2, z)]) << x << "," << y << "," << z;
    for (int x = 0; x < n; ++x) EXPECT_EQ(shifted[at(x, n - 1, 3)], (Vec4{0, 0, 0, 0}));  // from outside: zero
  }
}

TEST_F(Advection, VelocityFromOutsideFadesOverThreeAndAHalfVoxels) {
  modes(Advection_Mode::Linear, Advection_Accuracy::First_Order);
  // A uniform 5 voxels per step puts the departure of voxel x at x - 5. All Runge-Kutta stages
  // would agree on such a field, so first order is enough.
  const std::vector<Vec4> vel = field([](double, double, double) { return Vec4{5, 0, 0, 0}; });
  run(vel, std::vector<Vec4>(texels(T::Advection)));
  const std::vector<Vec4> out = read(T::Velocity);
  for (int x = 0; x < 8; ++x) {
    // At x = 3 the departure is 2 voxels out: s = 0.571, the mask is 0.394 and the expected
    // velocity 1.97. From x = 5 on the departure is inside and the full 5 remains. Row 7 in y and
    // z keeps the other two axes from adding distance.
    const double s = std::clamp((5.0 - x) / 3.5, 0.0, 1.0);  // 5 - x voxels beyond the first sample centre
    EXPECT_NEAR(out[at(x, 7, 7)][0], 5 * (1 - s * s * (3 - 2 * s)), 0.02) << x;
  }
}

// The cubic variants read their taps from a shared box when a work group's
// departure points lie close together; direct fetches (the same program
// with a box limit of 0) must give the very same bits. In the fast field
// the sheared half of the grid spreads its departures over more than the
// box holds, so those groups fall back on their own.
TEST_F(Advection, SharedBoxGivesTheBitsOfDirectFetchesAndWideGroupsFallBack) {
  const double c = (n - 1) / 2.0;
  const std::vector<Vec4> slow = halves(field([&](double x, double y, double z) {
    return Vec4{float(-0.15 * (y - c)), float(0.15 * (x - c)), float(0.3 * std::sin(z * 0.4)), 0.5f};
  }));
  // x >= 8: x velocity 4 (z - 7.5), departures 28 voxels apart in a group.
  const std::vector<Vec4> fast = halves(field([&](double x, double y, double z) {
    return Vec4{x >= 8 ? float(4 * (z - 7.5)) : 0.0f, float(0.2 * std::sin(y)), 0.1f, 0};
  }));
  const std::vector<Vec4> vox = halves(field([&](double x, double y, double z) {
    return Vec4{float(1 + std::sin(x * 0.5) * std::cos(y * 0.3)), float(2 + 0.1 * z), float(0.5 + 0.4 * std::cos(x * 0.7)),
                float(std::exp(-((x - 5) * (x - 5) + (y - 9) * (y - 9)) / 8.0))};
  }));
  // Box volume of each 8^3 group under first-order tracing (start = floor(x - v)).
  auto wide_groups = [&](const std::vector<Vec4>& v) {
    int wide = 0;
    // The bits of g pick the group along x, y and z. Group 5, for example, covers x 8 to 15, y 0
    // to 7 and z 8 to 15.
    for (int g = 0; g < 8; ++g) {
      std::array<int, 3> lo{10000, 10000, 10000}, hi{-10000, -10000, -10000};
      for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const std::array<int, 3> p = {x + 8 * (g & 1), y + 8 * ((g >> 1) & 1), z + 8 * (g >> 2)};
            for (size_t a = 0; a < 3; ++a) {
              // The integer division gives the group's origin, so starts are relative to the
              // group. For p = 11 and v = 1.5 the start is floor(9.5) - 8 = 1.
              const int s = int(std::floor(p[a] - v[at(p[0], p[1], p[2])][a])) - int(p[a] / 8 * 8);
              lo[a] = std::min(lo[a], s), hi[a] = std::max(hi[a], s);
            }
          }
      // The box spans hi - lo + 1 starts plus 3 more texels for the four-point stencil. A group at
      // rest needs 11^3 = 1331 texels. A sheared one in the fast field has starts 35 apart in x,
      // and its 39 x 10 x 11 = 4290 or more no longer fit.
      if ((hi[0] - lo[0] + 4) * (hi[1] - lo[1] + 4) * (hi[2] - lo[2] + 4) > 4092) ++wide;
    }
    return wide;
  };
  // Preconditions of the comparison: without them the bits could match while one of the two paths
  // was not exercised. The slow field must fit in every group.
  ASSERT_EQ(wide_groups(slow), 0);
  // Four groups are wide, the ones with x from 8 up; the other four still use the box in the same
  // dispatch.
  ASSERT_EQ(wide_groups(fast), 4);
  const struct {
    const char* what;
    // Holds a reference, so slow and fast must outlive the table.
    const std::vector<Vec4>& velocity;
    Simulation_Mode mode;
    Advection_Accuracy accuracy;
  } rows[] = {
      {"slow field, combustion, second order", slow, Simulation_Mode::Combustion, Advection_Accuracy::Second_Order},
      {"slow field, coloured smoke, first order", slow, Simulation_Mode::Colored_Smoke, Advection_Accuracy::First_Order},
      {"fast field, coloured smoke, first order", fast, Simulation_Mode::Colored_Smoke, Advection_Accuracy::First_Order},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    modes(Advection_Mode::Cubic, r.accuracy);
    ctx->sim_ctx.simulation_mode = r.mode;
    // The lookup reads the modes and the simulation mode from the context, so both must be set
    // before it. Dereferencing requires that a program exists for the combination.
    const P program = *advection_program_for(ctx->sim_ctx, false);
    build({program});
    run(r.velocity, vox);
    const std::vector<Vec4> box_vel = read(T::Velocity), box_vox = read(T::Advection);
    rebuild_with(program, "#define SHARED_BOX_LIMIT 0\n");
    run(r.velocity, vox);
    // Exact equality is intended: both builds must apply the same arithmetic to the same taps, and
    // only the route by which the taps arrive may differ.
    EXPECT_EQ(read(T::Velocity), box_vel);
    EXPECT_EQ(read(T::Advection), box_vox);
    // The field moved: the comparison is not between two copies of the input.
    EXPECT_NE(box_vox, vox);
  }
}

// A CPU rasteriser's build of the cubic variants reads every tap straight
// from the textures, without the shared box or its barriers; it must give
// the very bits of the GPU build, box or no box.
TEST_F(Advection, CpuRasteriserBuildGivesTheBitsOfTheGpuBuild) {
  const double c = (n - 1) / 2.0;
  const std::vector<Vec4> velocity = halves(field([&](double x, double y, double z) {
    return Vec4{float(-0.2 * (y - c)), float(0.2 * (x - c)), float(0.3 * std::sin(z * 0.4)), 0.25f};
  }));
  const std::vector<Vec4> vox = halves(field([&](double x, double y, double z) {
    return Vec4{float(1 + std::sin(x * 0.5) * std::cos(y * 0.3)), float(2 + 0.1 * z), float(0.5 + 0.4 * std::cos(x)),
                float(std::exp(-((x - 5) * (x - 5) + (y - 9) * (y - 9)) / 8.0))};
  }));
  const struct {
    Simulation_Mode mode;
    Advection_Accuracy accuracy;
  } rows[] = {{Simulation_Mode::Combustion, Advection_Accuracy::Second_Order},
              {Simulation_Mode::Colored_Smoke, Advection_Accuracy::Fourth_Order}};
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.accuracy));
    // Cubic in both rows, since these are the variants that have a shared box to leave out.
    modes(Advection_Mode::Cubic, r.accuracy);
    ctx->sim_ctx.simulation_mode = r.mode;
    const P program = *advection_program_for(ctx->sim_ctx, false);
    rebuild_with(program, "");
    run(velocity, vox);
    const std::vector<Vec4> gpu_vel = read(T::Velocity), gpu_vox = read(T::Advection);
    // The renderer name is passed as text, so both builds run in turn on whatever device executes
    // the test.
    rebuild_with(program, device_defines("llvmpipe (LLVM 15.0.6, 256 bits)"));
    run(velocity, vox);
    EXPECT_EQ(read(T::Velocity), gpu_vel);
    EXPECT_EQ(read(T::Advection), gpu_vox);
    EXPECT_NE(gpu_vox, vox);
  }
}

// ---------------------------------------------------------------- diffusion

class Diffusion : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    // These programs serve half-size 12 only, which is what the coefficient 3 below yields.
    // Another coefficient can change the half-size and then needs other programs, as the tile test
    // shows.
    build({P::DiffusionX_12, P::DiffusionY_12, P::DiffusionZ_12});
    // An impulse at 16 reaches at most 12 voxels, to 4 and 28, so the whole kernel fits inside the
    // 32 voxels.
    grid(32);
    Simulation_Context& s = ctx->sim_ctx;
    s.timestep = 1;
    s.voxel_size = 1;
    s.advection_uniforms.sim.smoke_diffusion = 3;  // variance 9 per axis, K 12
  }
};

TEST_F(Diffusion, AnImpulseSpreadsWithTheVarianceAndLosesMassOnlyAtTheBoundary) {
  // The kernel has a standard deviation of 3 voxels. From x = 1 only offsets of -1 and up stay
  // inside, about 69 % of the mass, hence the range 0.5 to 0.8.
  const struct {
    int x;
    double mass_min, mass_max;
  } rows[] = {{16, 0.995, 1.005}, {1, 0.5, 0.8}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.x);
    // Starts each row from fresh diffusion state, so nothing kept from the previous pass can
    // influence this one.
    ctx->sim_ctx.diffusion_state = {};
    std::vector<Vec4> v(texels(T::Advection));
    v[at(r.x, 16, 16)] = {1, 0, 0, 0};
    upload(T::Advection, 0, v);
    do_diffusion(*ctx);
    const std::vector<Vec4> out = read(T::Advection);
    double mass = 0, moment = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const double f = out[at(x, y, z)][0];
          mass += f;
          // The spread is measured along y, where the impulse is far from both ends in each row.
          // Dividing by the remaining mass cancels the loss in x, so 9 is expected in both cases.
          moment += f * (y - 16) * (y - 16);
        }
    EXPECT_GT(mass, r.mass_min);
    EXPECT_LT(mass, r.mass_max);
    EXPECT_NEAR(moment / mass, 9.0, 9.0 * 0.02);
  }
}

// The axis programs stage their rows in shared tiles; the result must be
// the plain separable sum of the half-float texels, per channel, with zero
// beyond the grid: checked against a CPU model on a random 20^3 field (the
// groups past the grid's end are partial) at the smallest and largest
// half-size.
TEST_F(Diffusion, SharedTilesGiveThePlainSeparableSum) {
  grid(20);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0, 2);
  std::vector<Vec4> field(texels(T::Advection));
  for (Vec4& t : field) t = {u(rng), u(rng), u(rng), u(rng)};
  field = halves(field);
  const struct {
    float smoke, temperature;  // coefficients; the largest sets K
    int k;
  } rows[] = {{0.5f, 0.3f, 4}, {10.9f, 2.0f, 44}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.k);
    Simulation_Context& s = ctx->sim_ctx;
    s.diffusion_state = {};
    s.advection_uniforms.sim.smoke_diffusion = r.smoke;
    s.advection_uniforms.sim.temperature_diffusion = r.temperature;
    // The kernel takes variances, so the coefficients are squared: 10.9 becomes 118.81 for smoke
    // and 2 becomes 4 for temperature. Each channel has its own weights, while the half-size is
    // shared.
    const Diffusion_Kernel kernel =
        diffusion_kernel({r.smoke * r.smoke, r.temperature * r.temperature, 0.01f, 0.01f});
    // The programs below are built for r.k. If the kernel chose another half-size, the pass would
    // ask for programs that this row did not build.
    ASSERT_EQ(kernel.half_size, r.k);
    build({diffusion_program(0, r.k), diffusion_program(1, r.k), diffusion_program(2, r.k)});
    upload(T::Advection, 0, field);
    do_diffusion(*ctx);
    const std::vector<Vec4> out = read(T::Advection);

    // The model filters x, then y, then z, each axis reading the complete result of the one
    // before. A separate next buffer keeps already filtered voxels out of the current sum.
    std::vector<Vec4> ref = field;
    for (int axis = 0; axis < 3; ++axis) {
      std::vector<Vec4> next(ref.size());
      for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x) {
            std::array<double, 4> sum{};
            for (int i = -r.k; i <= r.k; ++i) {
              std::array<int, 3> p = {x, y, z};
              p[size_t(axis)] += i;
              // Taps beyond the grid count as zero and the remaining weights are not rescaled, so
              // voxels near a face lose mass. With a half-size of 44 on 20 voxels every row has
              // such taps.
              if (p[size_t(axis)] < 0 || p[size_t(axis)] >= n) continue;
              for (size_t c = 0; c < 4; ++c)
                sum[c] += double(kernel.weights[size_t(std::abs(i))][c]) * ref[at(p[0], p[1], p[2])][c];
            }
            // Rounding after each axis follows the half-float texture between passes; rounding
            // only at the end would drift from what the passes read.
            for (size_t c = 0; c < 4; ++c) next[at(x, y, z)][c] = to_half(sum[c]);
          }
      ref = next;
    }
    // Each of the three stores may land one half ULP away (up to 2^-10
    // relative): within four.
    int bad = 0;
    for (size_t i = 0; i < out.size(); ++i)
      for (size_t c = 0; c < 4; ++c)
        if (std::abs(out[i][c] - ref[i][c]) > 4e-3 * std::abs(ref[i][c]) + 1e-6) ++bad;
    EXPECT_EQ(bad, 0);
  }
}

// ---------------------------------------------------------------- vorticity

class Vorticity : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Velocity_Reduction, P::Vorticity, P::Vorticity_Confinement, P::Vorticles_Init, P::Vorticles_Update});
    grid(16);
    ctx->sim_ctx.advection_uniforms.sim.dt = 0.01f;
    upload(T::Advection, 0, std::vector<Vec4>(texels(T::Advection), Vec4{1, 0, 0, 0}));
  }
};

// The field (-w(y - c), w(x - c), 0) has curl 2w = 0.5 along z at every point, so one expected
// value serves all voxels behind the first layer.
TEST_F(Vorticity, RigidRotationHasAConstantCurlAndZeroOnTheFirstLayer) {
  const double w = 0.25, c = 7.5;
  std::vector<Vec4> v(texels(T::Velocity));
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) v[at(x, y, z)] = {float(-w * (y - c)), float(w * (x - c)), 0, 0};
  v = halves(v);
  upload(T::Velocity, 0, v);
  ctx->sim_ctx.vorticity = 0;  // the confinement only writes the curl magnitude
  do_vorticity(*ctx);
  // After the pass, slot 1 holds the curl vector with its magnitude in the fourth channel, and
  // slot 0 holds the velocity with that magnitude alongside.
  const std::vector<Vec4> curl = read(T::Velocity, 1), out = read(T::Velocity);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const bool first = x == 0 || y == 0 || z == 0;
        const Vec4 expected = first ? Vec4{0, 0, 0, 0} : Vec4{0, 0, float(2 * w), float(2 * w)};
        for (size_t k = 0; k < 4; ++k) ASSERT_NEAR(curl[at(x, y, z)][k], expected[k], 2e-3) << x << y << z;
        // With zero strength the confinement must pass the three velocity components through bit
        // for bit.
        for (size_t k = 0; k < 3; ++k) ASSERT_EQ(out[at(x, y, z)][k], v[at(x, y, z)][k]);
      }
  EXPECT_NEAR(out[at(5, 5, 5)][3], 2 * w, 2e-3);
}

TEST_F(Vorticity, ConfinementLeavesTheOuterLayerAndRampZeroTurnsTheFactorOff) {
  std::vector<Vec4> v(texels(T::Velocity));
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // A Gaussian vortex has curl that falls off from its core. Confinement pushes along the
        // gradient of the curl magnitude, which a rigid rotation would not provide.
        const double dx = x - 7.5, dy = y - 7.5, g = std::exp(-(dx * dx + dy * dy) / 10.0);
        v[at(x, y, z)] = {float(-g * dy), float(g * dx), 0, 0};
      }
  v = halves(v);
  ctx->sim_ctx.vorticity = 100;
  ctx->sim_ctx.vorticity_constant = 100;
  std::vector<double> change;
  for (float ramp : {0.0f, 1000.0f}) {
    ctx->sim_ctx.vorticity_ramp = ramp;  // 0: no ramp; 1000: factor (|w| / 1000)^3, almost nothing
    // The pass changes the velocity texture, so each ramp starts from the original field.
    upload(T::Velocity, 0, v);
    do_vorticity(*ctx);
    const std::vector<Vec4> out = read(T::Velocity);
    double interior = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const bool outer = x == 0 || y == 0 || z == 0 || x == n - 1 || y == n - 1 || z == n - 1;
          for (size_t k = 0; k < 3; ++k) {
            const double d = std::abs(out[at(x, y, z)][k] - v[at(x, y, z)][k]);
            // The outer layer must match exactly on all six faces; elsewhere only the largest
            // change is kept.
            if (outer) ASSERT_EQ(d, 0.0) << x << "," << y << "," << z;
            else interior = std::max(interior, d);
          }
        }
    change.push_back(interior);
  }
  // The entries follow the loop order. At the core |w| is at most about 2, so ramp 1000 gives a
  // factor near (2 / 1000)^3 = 8e-9 and the force all but disappears.
  EXPECT_GT(change[0], 0.01);
  EXPECT_LT(change[1], 1e-4);
}

// Twelve floats in the order the buffer stores them, so that raw bytes can be read straight into
// the struct. Each three-component vector is followed by a scalar that fills its 16-byte slot.
struct Vorticle_Record {
  float position[3], size, axis[3], rotation_velocity, lifetime, current_lifetime, advection, push;
};
// The buffer is sized and read as 512 x 48 bytes; a field added here alone would shift every
// record after the first.
static_assert(sizeof(Vorticle_Record) == 48);

// Integer hash giving three values from 0 to 1 inclusive, relying on unsigned wraparound. Masking
// drops the top bit, and the division stays in float before widening, because double arithmetic
// would round differently.
std::array<double, 3> cpu_hash3(uint32_t n) {
  n = (n << 13u) ^ n;
  n = n * (n * n * 15731u + 789221u) + 1376312589u;
  const uint32_t k[3] = {n * n, n * (n * 16807u), n * (n * 48271u)};
  std::array<double, 3> r{};
  for (size_t i = 0; i < 3; ++i) r[i] = double(float(k[i] & 0x7fffffffu) / float(0x7fffffff));
  return r;
}

TEST_F(Vorticity, InitKillsEveryVorticleAndTheUpdateRespawnsThemFromTheHash) {
  Simulation_Context& s = ctx->sim_ctx;
  s.vorticles_pool_size = 512;
  gl::api.CreateBuffers(1, &s.ssbo_vorticles);
  gl::api.NamedBufferData(s.ssbo_vorticles, 512 * 48, nullptr, GL_DYNAMIC_COPY);
  init_vorticles(*ctx);
  std::vector<Vorticle_Record> pool(512);
  gl::api.GetNamedBufferSubData(s.ssbo_vorticles, 0, 512 * 48, pool.data());
  for (const Vorticle_Record& r : pool) {
    // A lifetime of -1 with a current lifetime of 1 marks the record as already expired, which is
    // what makes the next update respawn it.
    ASSERT_EQ(r.lifetime, -1.0f);
    ASSERT_EQ(r.current_lifetime, 1.0f);
  }
  s.vorticles_active = true;
  s.vorticles_count = 16;
  s.vorticles_seed = 3;
  s.frameID = 4;
  s.vorticles_min_life = 1, s.vorticles_max_life = 2;
  s.vorticles_min_size = 2, s.vorticles_max_size = 4;
  s.vorticles_spawn_position_type = 0;  // fill the volume: position = hash x grid size
  upload(T::Velocity, 0, std::vector<Vec4>(texels(T::Velocity)));
  do_vorticity(*ctx);
  // The update writes the buffer from a shader, so the writes must be made visible before the CPU
  // reads them back.
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  gl::api.GetNamedBufferSubData(s.ssbo_vorticles, 0, 512 * 48, pool.data());
  // Samples every 37th slot of the whole pool, well past vorticles_count = 16, so respawning is
  // expected in all of these slots.
  for (uint32_t i = 0; i < 512; i += 37) {
    // With seed 3 and frame 4 the key is 7 x 64 + i, so slot 37 uses 485. Keys stay below 50000
    // and the second draw starts at 50001, so the two sets never share one.
    const uint32_t k = (uint32_t(s.vorticles_seed + s.frameID) * 64u + i) % 50000u;
    const std::array<double, 3> rnd1 = cpu_hash3(k), rnd2 = cpu_hash3(50001u + k);
    for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(pool[i].position[a], rnd1[a] * n, 1e-4) << i;
    EXPECT_NEAR(pool[i].size, 2 + 2 * rnd2[0], 1e-5);
    EXPECT_NEAR(pool[i].lifetime, 1 + rnd2[2], 1e-5);
    EXPECT_EQ(pool[i].current_lifetime, 0.0f);
  }
  gl::api.DeleteBuffers(1, &s.ssbo_vorticles);
  // Clears the name after deletion so that the context does not keep the id of a buffer that is
  // gone.
  s.ssbo_vorticles = 0;
}

// -------------------------------------------------------------- mask, blend

class Mask : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Masking_2, P::Masking_Minimal_2, P::Blend, P::Init});
    grid(16);
    Simulation_Context& s = ctx->sim_ctx;
    s.masking_uniforms.show_sim = 1;
    s.masking_uniforms.border_mask_ramp = 1;
    s.smoke_density_scale = s.smoke_density_clamp = s.fuel_density_scale = s.flames_density_scale = 100;
    s.uniforms_raymarch.element_fuel_level = 1;
    s.uniforms_raymarch.element_flames_level = 1;
    s.timestep = 30;
    std::mt19937 rng(2);
    // The range reaches below 0 and above 1 so that both clamps have work to do. Temperature is
    // scaled by 1000 and runs from -500 to 2000.
    std::uniform_real_distribution<float> u(-0.5f, 2.0f);
    input.resize(texels(T::Advection));
    for (Vec4& t : input) t = {u(rng), u(rng) * 1000, u(rng), u(rng)};
    input = halves(input);
    upload(T::Advection, 0, input);
    upload(T::Velocity, 0, std::vector<Vec4>(texels(T::Velocity)));
  }
  std::vector<Vec4> input;
};

TEST_F(Mask, IdentitySettingsClampAndOthersLeaveTheValue) {
  // Expected result: negative values become 0 in all channels, and only the first channel is also
  // capped at 1.
  const std::vector<Vec4> clamped = [&] {
    std::vector<Vec4> v = input;
    for (Vec4& t : v) {
      for (float& c : t) c = std::max(c, 0.0f);
      t[0] = std::min(t[0], 1.0f);
    }
    return v;
  }();
  struct Row {
    const char* what;
    bool full;
    std::function<void(Simulation_Context&)> configure;
  };
  // Each configure changes the shared context and nothing undoes it, so the row that enables a
  // modulation slot comes last.
  const Row rows[] = {
      {"minimal at 100 %", false, [](Simulation_Context&) {}},
      {"full with zero borders", true, [](Simulation_Context&) {}},
      {"full, a slot with target 1000", true,
       [](Simulation_Context& s) {
         s.masking_uniforms.modulation_count = 1;
         s.masking_uniforms.modulation_target_combustion = {1000, 0, 0, 0};
         s.masking_uniforms.modulation_source_combustion = {17, 0, 0, 0};
         s.masking_uniforms.modulation_max_intensity = {5, 0, 0, 0};
         s.masking_uniforms.modulation_target_mask_max = {1, 0, 0, 0};
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.configure(ctx->sim_ctx);
    do_mask(*ctx, r.full, 0, 0);
    // The mask writes to slot 1 and reads slot 0. The tolerance is relative for large values, so a
    // temperature of 2000 may differ by 2.
    const std::vector<Vec4> out = read(T::Advection, 1);
    for (size_t i = 0; i < out.size(); ++i)
      for (size_t k = 0; k < 4; ++k) ASSERT_NEAR(out[i][k], clamped[i][k], 1e-3 * std::max(1.0f, clamped[i][k])) << i;
    EXPECT_EQ(read(T::Advection, 0), input);  // the simulation state stays
  }
}

// The fast upscaler's mask samples the grid with the tricubic B-spline at
// uvw = (index + 0.5 x 2) / (2 S): a smooth field against a CPU sum over the
// 4^3 taps (zero beyond the grid), through the minimal remap.
TEST_F(Mask, UpscaledMaskIsTheTricubicSampleOfTheGrid) {
  Simulation_Context& s = ctx->sim_ctx;
  build({P::Masking_Minimal_2, P::Masking_Upscaled_Minimal_2});
  // Both settings must be in place before the resize, which allocates the upscaled texture from
  // them; the assertion after it confirms 32 voxels a side.
  s.upscaling = Upscaler_Setting::X2;
  s.fast_upscaler = true;
  resize_volume_textures(*ctx, {n, n, n});
  ASSERT_EQ(ctx->texture(T::Advection_Upscaled).size, (std::array<uint32_t, 3>{32, 32, 32}));
  std::vector<Vec4> field(texels(T::Advection));
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        field[at(x, y, z)] = {float(0.5 + 0.3 * std::sin(x * 0.4) * std::cos(y * 0.3)), float(400 + 20 * z),
                              float(0.5 + 0.2 * std::cos(x * 0.5 + z * 0.2)), float(0.3 + 0.01 * x * y)};
  field = halves(field);
  upload(T::Advection, 0, field);
  do_mask(*ctx, false, 0, 0);
  const std::vector<Vec4> out = read(T::Advection_Upscaled, 1);
  // B-spline weights smooth instead of interpolating: at f = 0 they are 1/6, 4/6, 1/6, 0, so even
  // a sample on a texel centre mixes in its neighbours.
  auto bspline = [](double f) -> std::array<double, 4> {
    return {(1 - f) * (1 - f) * (1 - f) / 6, (3 * f * f * f - 6 * f * f + 4) / 6,
            (-3 * f * f * f + 3 * f * f + 3 * f + 1) / 6, f * f * f / 6};
  };
  const int m = 2 * n;
  int bad = 0;
  for (int z = 0; z < m; ++z)
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x) {
        const int idx[3] = {x, y, z};
        std::array<std::array<double, 4>, 3> w{};
        int base[3];
        for (int a = 0; a < 3; ++a) {
          // Output voxel 0 maps to coordinate 0 and voxel 1 to 0.5. Voxel 31 maps to 15.5, so its
          // taps are 14 to 17 and the last two lie outside.
          const double coord = (idx[a] + 1.0) / m * n - 0.5;  // uvw x S - 0.5
          base[a] = int(std::floor(coord)) - 1;
          w[size_t(a)] = bspline(coord - std::floor(coord));
        }
        std::array<double, 4> want{};
        for (int k = 0; k < 4; ++k)
          for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
              const int t[3] = {base[0] + i, base[1] + j, base[2] + k};
              // Outside taps add zero without rescaling the rest, so the result darkens towards
              // the faces, as the test expects of the shader.
              if (std::min({t[0], t[1], t[2]}) < 0 || std::max({t[0], t[1], t[2]}) >= n) continue;
              const double weight = w[0][size_t(i)] * w[1][size_t(j)] * w[2][size_t(k)];
              for (size_t c = 0; c < 4; ++c) want[c] += weight * field[at(t[0], t[1], t[2])][c];
            }
        // The clamp comes after the filtering; clamping the input texels first would be a
        // different operation.
        want[0] = std::min(want[0], 1.0);  // the minimal remap's smoke clamp
        // The output has m = 32 voxels a side, so it needs its own index; at() is the index for
        // the grid of n.
        const Vec4& got = out[(size_t(z) * size_t(m) + size_t(y)) * size_t(m) + size_t(x)];
        for (size_t c = 0; c < 4; ++c)
          if (std::abs(got[c] - std::max(want[c], 0.0)) > 3e-3 * std::max(1.0, std::abs(want[c]))) ++bad;
      }
  EXPECT_EQ(bad, 0);
}

// With a yield to make, the mask of a shape runs in slabs or cubes whose voxels at
// what their operations cost stay under the piece work, each after a yield
// and its bindings again, and gives the whole pass's voxels bit for bit.
TEST_F(Mask, MaskShapesInBoundedPiecesGiveTheWholePass) {
  Simulation_Context& s = ctx->sim_ctx;
  Distance_Op sphere;
  sphere.scale = sphere.previous_scale = 1;
  sphere.params[0] = 5;
  sphere.pos = sphere.previous_pos = {7, 9, 8};
  s.uniforms_distance_ops_masks = {sphere};
  s.uniforms_distance_ops_masks_max_depth = 1;
  // The cost of all 4096 voxels with one shape. Used as the limit it is the exact boundary at
  // which the grid still goes through in a single piece.
  const uint64_t whole = uint64_t(n) * n * n * (SHAPE_PASS_VOXEL_COST + SHAPE_OPERATION_COST);
  s.masking_uniforms.num_shapes = 1;
  const render_test::Piece_Case cases[] = {
      {"no yield to make", false, 1, 1},
      {"the whole grid at its last step", true, whole, 1},
      {"one group a piece", true, 1, 8},
  };
  std::vector<Vec4> want;
  for (const render_test::Piece_Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refilling slot 1 before each case exposes voxels that a piece failed to cover; otherwise the
    // previous case's correct values would hide the gap.
    do_set_value(*ctx, T::Advection, 1, 7);
    render_test::run_piece_case(*ctx, c, [&] { do_mask(*ctx, true, 0, 0); });
    const std::vector<Vec4> out = read(T::Advection, 1);
    // The first case, which has no yield, supplies the reference for the later ones, so it must
    // stay first in the table.
    if (want.empty()) {
      want = out;
      continue;
    }
    EXPECT_EQ(std::memcmp(out.data(), want.data(), out.size() * sizeof(Vec4)), 0);
  }
  // The cases change the piece limit in the context, so the default is put back afterwards.
  ctx->piece_work = DEFAULT_PIECE_WORK;
  // Every voxel was written (the fill was 7 everywhere).
  EXPECT_EQ(std::count(want.begin(), want.end(), Vec4{7, 7, 7, 7}), 0);
}

TEST_F(Mask, DeepMaskProgramsSkipThePass) {
  do_set_value(*ctx, T::Advection, 1, 7);
  ctx->sim_ctx.uniforms_distance_ops_masks_max_depth = 22;
  do_mask(*ctx, true, 0, 0);
  // A skipped pass leaves the fill of 7 in slot 1, so whoever reads the slot after such a call
  // sees its earlier contents.
  EXPECT_EQ(read(T::Advection, 1), std::vector<Vec4>(texels(T::Advection), Vec4{7, 7, 7, 7}));
}

TEST_F(Mask, BlendZeroAndOneCopyTheirInputs) {
  std::vector<Vec4> b = input;
  // Reversing the channels makes the second input differ from the first in each voxel, so swapped
  // or ignored inputs would show. It is uploaded once because the blend writes only T::Advection.
  for (Vec4& t : b) t = {t[3], t[2], t[1], t[0]};
  upload(T::Velocity, 0, b);
  for (float blend : {0.0f, 1.0f, 0.5f}) {
    SCOPED_TRACE(blend);
    upload(T::Advection, 0, input);  // the output may be the first input itself
    do_blend(*ctx, T::Advection, T::Velocity, T::Advection, blend);
    const std::vector<Vec4> out = read(T::Advection);
    for (size_t i = 0; i < out.size(); i += 7)
      for (size_t k = 0; k < 4; ++k) {
        // Linear blend: 0 gives the first input, 1 the second and 0.5 their mean. Because the
        // output overwrites the first input, the expectation is taken from the CPU copy.
        const float expected = input[i][k] + (b[i][k] - input[i][k]) * blend;
        ASSERT_NEAR(out[i][k], expected, 1e-3 * std::max(1.0f, std::abs(expected)));
      }
  }
}

}  // namespace
}  // namespace solver_test
