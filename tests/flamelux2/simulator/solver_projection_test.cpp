// Pressure projection on small grids: the divergence of the read-back
// velocity (the divergence pass's own stencil) falls by a stated factor.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "solver_fixture.h"

namespace solver_test {
namespace {

class Projection : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Divergence, P::Pressure, P::Residual, P::Restrict_2x2x2, P::Prolongate_Single, P::Pressure_Vertex,
           P::Gradient_2});
    grid(32);
    upload(T::Extra_Divergence, 0, std::vector<Vec4>(texels(T::Extra_Divergence)));
  }

  // Sum of `modes` sinusoids of wave numbers 1 or 2 per axis (smooth), or
  // white noise when `modes` is 0.
  std::vector<Vec4> random_field(int modes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Vec4> v(texels(T::Velocity));
    if (modes == 0) {
      for (Vec4& t : v) t = {float(u(rng)), float(u(rng)), float(u(rng)), 0};
      return v;
    }
    struct Mode {
      std::array<double, 3> k, amplitude;
      double phase;
    };
    std::vector<Mode> m;
    std::uniform_int_distribution<int> k(1, 3);
    for (int i = 0; i < modes; ++i)
      m.push_back({{double(k(rng)), double(k(rng)), double(k(rng))}, {u(rng), u(rng), u(rng)}, 3.14159 * u(rng)});
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          std::array<double, 3> s{};
          for (const Mode& md : m) {
            const double a = 2 * M_PI * (md.k[0] * x + md.k[1] * y + md.k[2] * z) / n + md.phase;
            for (int c = 0; c < 3; ++c) s[size_t(c)] += md.amplitude[size_t(c)] * std::sin(a) / modes * 4;
          }
          v[at(x, y, z)] = {float(s[0]), float(s[1]), float(s[2]), 0};
        }
    return v;
  }

  // RMS over the vertices with every index component >= 1 of the divergence
  // pass's stencil (face means of the eight cells around each vertex).
  double divergence_rms(const std::vector<Vec4>& v, bool blocking = false) {
    double sum = 0;
    size_t count = 0;
    for (int z = 1; z < n; ++z)
      for (int y = 1; y < n; ++y)
        for (int x = 1; x < n; ++x) {
          std::array<double, 3> upper{}, lower{};
          for (int k = 0; k < 8; ++k) {
            const int ox = -(k & 1), oy = -((k >> 1) & 1), oz = -((k >> 2) & 1);
            Vec4 c = v[at(x + ox, y + oy, z + oz)];
            if (blocking && z == 1 && oz == -1) c = {};
            const int o[3] = {ox, oy, oz};
            for (int a = 0; a < 3; ++a) (o[a] == 0 ? upper : lower)[size_t(a)] += c[size_t(a)];
          }
          const double div = (upper[0] - lower[0] + upper[1] - lower[1] + upper[2] - lower[2]) * 0.25;
          sum += div * div;
          ++count;
        }
    return std::sqrt(sum / double(count));
  }

  double project(const std::vector<Vec4>& velocity, std::array<int32_t, 6> controls, bool blocking = false) {
    Simulation_Context& s = ctx->sim_ctx;
    s.multigrid_iterations = controls[0];
    s.max_depth = controls[1];
    s.pre_smooth_iterations = controls[2];
    s.post_smooth_iterations = controls[3];
    s.solver_iterations = controls[4];
    s.correction_iterations = controls[5];
    s.blocking_floor = blocking;
    upload(T::Velocity, 0, velocity);
    const double before = divergence_rms(velocity, blocking);
    do_divergence(*ctx, true);
    do_multigrid(*ctx);
    do_gradient(*ctx);
    const double after = divergence_rms(read(T::Velocity), blocking);
    return before / after;
  }
};

TEST_F(Projection, DivergenceFallsByTheStatedFactors) {
  const struct {
    const char* what;
    int modes;
    std::array<int32_t, 6> controls;  // cycles, max depth, pre, post, coarse sweeps, corrections
    double factor;
  } rows[] = {
      // Measured 19.8x on this field (1 to 3 periods per axis over 32 voxels).
      {"smooth field, standard controls", 12, {1, 20, 4, 0, 2, 3}, 15},
      {"smooth field, 4 cycles", 12, {4, 20, 1, 3, 32, 16}, 500},
      {"white noise, standard controls", 0, {1, 20, 4, 0, 2, 3}, 5},
      {"no cycles: corrections only still reduce", 12, {0, 20, 4, 0, 2, 3}, 1.2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const double factor = project(random_field(r.modes, 7), r.controls);
    EXPECT_GE(factor, r.factor);
  }
}

TEST_F(Projection, BlockingFloorKeepsTheBottomLayerStill) {
  std::vector<Vec4> v = random_field(12, 3);
  const double factor = project(v, {1, 20, 4, 0, 2, 3}, true);
  EXPECT_GE(factor, 5.0);
  const std::vector<Vec4> out = read(T::Velocity);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) EXPECT_EQ(out[at(x, y, 0)], (Vec4{0, 0, 0, 0})) << x << "," << y;
}

TEST_F(Projection, DeepColliderProgramsLeaveTheVelocity) {
  const std::vector<Vec4> v = random_field(12, 5);
  ctx->sim_ctx.uniforms_distance_ops_colliders_max_depth = 22;
  upload(T::Velocity, 0, v);
  do_divergence(*ctx, true);
  do_multigrid(*ctx);
  do_gradient(*ctx);
  const std::vector<Vec4> out = read(T::Velocity);
  for (size_t i = 0; i < v.size(); i += 97)
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(out[i][c], v[i][c], 1e-3 * std::max(1.0f, std::abs(v[i][c]))) << i;
}

}  // namespace
}  // namespace solver_test
