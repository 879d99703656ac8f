// Pressure projection on small grids: the divergence of the read-back
// velocity (the divergence pass's own stencil) falls by a stated factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "render_fixture.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

// The projection controls in the order of their record: cycles, sweeps on
// the coarsest level, max depth, pre-smoothing, post-smoothing, corrections.
using Controls = std::array<int32_t, 6>;
constexpr Controls STANDARD = {1, 20, 4, 0, 2, 3};
constexpr Controls STRONG = {4, 32, 4, 1, 3, 16};

// A double-precision model of the projection's programs, storing through the
// chains' formats: R16F levels and divergence rounded to half, the level-0
// solution (R32F) to float.
struct Vertex_Grid {
  int n = 0;
  std::vector<double> v;
  explicit Vertex_Grid(int size = 0) : n(size), v(size_t(size) * size_t(size) * size_t(size)) {}
  double& operator()(int x, int y, int z) { return v[(size_t(z) * size_t(n) + size_t(y)) * size_t(n) + size_t(x)]; }
  double get(int x, int y, int z) const {  // zero outside the grid
    if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n) return 0;
    return v[(size_t(z) * size_t(n) + size_t(y)) * size_t(n) + size_t(x)];
  }
};

double store(double v, bool half) { return half ? double(to_half(v)) : double(float(v)); }

struct Projection_Model {
  bool ground = false;

  // (stored divergence, pressure guess).
  std::pair<Vertex_Grid, Vertex_Grid> divergence(const std::vector<Vec4>& vel, int n) const {
    Vertex_Grid b(n), p(n);
    auto cell = [&](int x, int y, int z) { return vel[(size_t(z) * size_t(n) + size_t(y)) * size_t(n) + size_t(x)]; };
    for (int z = 1; z < n; ++z)
      for (int y = 1; y < n; ++y)
        for (int x = 1; x < n; ++x) {
          std::array<double, 3> upper{}, lower{};
          for (int k = 0; k < 8; ++k) {
            const int o[3] = {-(k & 1), -((k >> 1) & 1), -((k >> 2) & 1)};
            Vec4 c = cell(x + o[0], y + o[1], z + o[2]);
            if (ground && z == 1 && o[2] == -1) c = {};
            for (size_t a = 0; a < 3; ++a) (o[a] == 0 ? upper : lower)[a] += c[a];
          }
          const double div = (upper[0] - lower[0] + upper[1] - lower[1] + upper[2] - lower[2]) * 0.25;
          const double stored = 4 * (0 - div);
          b(x, y, z) = store(stored, true);
          p(x, y, z) = store(double(float(stored)) / 9, false);
        }
    return {b, p};
  }

  // Sum of the diagonal neighbours (zero beyond the far faces) and the
  // centre weight.
  double diagonal(const Vertex_Grid& x, int i, int j, int k, double& w) const {
    const bool floor_layer = ground && k <= 1;
    w = floor_layer ? 4 : 8;
    double s = 0;
    for (int c = 0; c < 8; ++c) {
      const int o[3] = {(c & 1) * 2 - 1, ((c >> 1) & 1) * 2 - 1, ((c >> 2) & 1) * 2 - 1};
      if (floor_layer && o[2] < 0) continue;
      if ((o[0] > 0 && i == x.n - 1) || (o[1] > 0 && j == x.n - 1) || (!floor_layer && o[2] > 0 && k == x.n - 1)) continue;
      s += x.get(i + o[0], j + o[1], k + o[2]);
    }
    return s;
  }

  // A grid of size n whose vertices with every index >= 1 hold f(i, j, k)
  // (index 0 stays the fixed zero).
  template <typename F>
  static Vertex_Grid inner(int n, F f) {
    Vertex_Grid out(n);
    for (int k = 1; k < n; ++k)
      for (int j = 1; j < n; ++j)
        for (int i = 1; i < n; ++i) out(i, j, k) = f(i, j, k);
    return out;
  }

  Vertex_Grid jacobi(const Vertex_Grid& x, const Vertex_Grid& b, bool half) const {
    return inner(x.n, [&](int i, int j, int k) {
      double w;
      const double s = diagonal(x, i, j, k, w);
      const double c = x.get(i, j, k);
      return store(c + ((b.get(i, j, k) + s) / w - c) * (8.0 / 9.0), half);
    });
  }

  Vertex_Grid residual(const Vertex_Grid& x, const Vertex_Grid& b, bool half) const {
    return inner(x.n, [&](int i, int j, int k) {
      double w;
      const double s = diagonal(x, i, j, k, w);
      return store(b.get(i, j, k) + s - w * x.get(i, j, k), half);
    });
  }

  // Full weighting (1, 2, 1) / 4 per axis around fine vertex 2i, times 4.
  std::pair<Vertex_Grid, Vertex_Grid> restrict_residual(const Vertex_Grid& r) const {
    Vertex_Grid b(r.n / 2), x(r.n / 2);
    for (int k = 1; k < b.n; ++k)
      for (int j = 1; j < b.n; ++j)
        for (int i = 1; i < b.n; ++i) {
          double s = 0;
          for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx)
                s += r.get(2 * i + dx, 2 * j + dy, 2 * k + dz) * (dx ? 0.25 : 0.5) * (dy ? 0.25 : 0.5) * (dz ? 0.25 : 0.5);
          b(i, j, k) = store(4 * s, true);
          x(i, j, k) = store(4 * s * (8.0 / 9.0) / 8, true);
        }
    return {b, x};
  }

  // Fine vertex 2i is coarse vertex i; odd vertices average two.
  Vertex_Grid prolongate(const Vertex_Grid& coarse, const Vertex_Grid& fine, bool half) const {
    Vertex_Grid out(fine.n);
    for (int k = 0; k < fine.n; ++k)
      for (int j = 0; j < fine.n; ++j)
        for (int i = 0; i < fine.n; ++i) {
          const int kk = ground ? std::max(2, k) : k;
          double s = 0;
          for (int c = 0; c < 8; ++c) {
            const int o[3] = {c & 1, (c >> 1) & 1, (c >> 2) & 1};
            const int at[3] = {i, j, kk};
            double w = 1;
            int q[3];
            for (int a = 0; a < 3; ++a) {
              q[a] = at[a] / 2 + o[a];
              w *= at[a] % 2 ? 0.5 : (o[a] ? 0.0 : 1.0);
            }
            if (w != 0) s += w * coarse.get(q[0], q[1], q[2]);
          }
          out(i, j, k) = store(fine.get(i, j, k) + s, half);
        }
    return out;
  }

  Vertex_Grid vertex_smooth(const Vertex_Grid& x, const Vertex_Grid& b) const {
    return inner(x.n, [&](int i, int j, int k) {
      double x2;
      if (ground && k == 1) {
        double corners = 0, diagonals = 0, edges = 0, faces = 0;
        for (int a = -1; a <= 1; a += 2) {
          for (int c = -1; c <= 1; c += 2) {
            corners += x.get(i + a, j + c, k + 1);
            diagonals += x.get(i + a, j + c, k);
          }
          edges += x.get(i + a, j, k + 1) + x.get(i, j + a, k + 1);
          faces += x.get(i + a, j, k) + x.get(i, j + a, k);
        }
        x2 = (4 * b.get(i, j, k) + 3 * corners + diagonals + 2 * edges - 2 * faces - 4 * x.get(i, j, k + 1)) / 12;
      } else {
        double corners = 0, edges = 0, faces = 0;
        for (int dz = -1; dz <= 1; ++dz)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int m = std::abs(dx) + std::abs(dy) + std::abs(dz);
              if (m == 0) continue;
              (m == 3 ? corners : m == 2 ? edges : faces) += x.get(i + dx, j + dy, k + dz);
            }
        x2 = (4 * b.get(i, j, k) + 3 * corners + 2 * edges - 4 * faces) / 24;
      }
      const double c = x.get(i, j, k);
      return store(c + (x2 - c) * 0.65, false);
    });
  }

  // The multigrid stage: levels of sizes n, n/2, ... with b0 and x0 given.
  Vertex_Grid multigrid(Vertex_Grid x0, const Vertex_Grid& b0, const Controls& c, int levels) const {
    const int cycles = c[0], solve = c[1], pre = c[3], post = c[4], corrections = c[5];
    for (int cycle = 0; cycle < cycles; ++cycle) {
      std::vector<Vertex_Grid> x(size_t(levels) + 1), b(size_t(levels) + 1);
      x[0] = x0, b[0] = b0;
      for (int l = 0; l < levels; ++l) {
        for (int s = 0; s < pre + l; ++s) x[size_t(l)] = jacobi(x[size_t(l)], b[size_t(l)], l > 0);
        const Vertex_Grid r = residual(x[size_t(l)], b[size_t(l)], l > 0);
        std::tie(b[size_t(l) + 1], x[size_t(l) + 1]) = restrict_residual(r);
      }
      for (int s = 0; s < solve; ++s) x[size_t(levels)] = jacobi(x[size_t(levels)], b[size_t(levels)], levels > 0);
      for (int f = levels - 1; f >= 0; --f) {
        x[size_t(f)] = prolongate(x[size_t(f) + 1], x[size_t(f)], f > 0);
        for (int s = 0; s < post + 2 * f; ++s) x[size_t(f)] = jacobi(x[size_t(f)], b[size_t(f)], f > 0);
      }
      x0 = x[0];
    }
    for (int s = 0; s < corrections; ++s) x0 = vertex_smooth(x0, b0);
    return x0;
  }

  // Velocity minus the pressure gradient, stored as half.
  std::vector<Vec4> gradient(std::vector<Vec4> vel, const Vertex_Grid& p) const {
    const int n = p.n;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          Vec4& v = vel[(size_t(z) * size_t(n) + size_t(y)) * size_t(n) + size_t(x)];
          if (ground && z == 0) {
            v = {0, 0, 0, v[3]};
            continue;
          }
          std::array<double, 3> upper{}, lower{};
          for (int k = 0; k < 8; ++k) {
            const int o[3] = {k & 1, (k >> 1) & 1, (k >> 2) & 1};
            const double q = p.get(x + o[0], y + o[1], z + o[2]);
            for (size_t a = 0; a < 3; ++a) (o[a] ? upper : lower)[a] += q;
          }
          for (size_t a = 0; a < 3; ++a) v[a] = to_half(double(v[a]) - (upper[a] - lower[a]) * 0.25);
        }
    return vel;
  }
};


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

  Vertex_Grid read_level0(T name) {
    const std::vector<Vec4> t = read(name);
    Vertex_Grid g(n);
    for (size_t i = 0; i < t.size(); ++i) g.v[i] = t[i][0];
    return g;
  }

  double project(const std::vector<Vec4>& velocity, const Controls& controls, bool blocking = false) {
    Simulation_Context& s = ctx->sim_ctx;
    s.multigrid_iterations = controls[0];
    s.solver_iterations = controls[1];
    s.max_depth = controls[2];
    s.pre_smooth_iterations = controls[3];
    s.post_smooth_iterations = controls[4];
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
    Controls controls;
    double factor;
  } rows[] = {
      // On llvmpipe: 26.3x and 1,600x (the model: 26.3x and 2,030x).
      {"smooth field, standard controls", 12, STANDARD, 20},
      {"smooth field, strong controls", 12, STRONG, 500},
      {"white noise, standard controls", 0, STANDARD, 5},
      {"no cycles: corrections only still reduce", 12, {0, 20, 4, 0, 2, 3}, 1.2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const double factor = project(random_field(r.modes, 7), r.controls);
    EXPECT_GE(factor, r.factor);
  }
}

// Every program of the stage against the model: the stage is isolated by
// its controls (no cycles: the guess, then the 26-neighbour smoother; no
// coarse level: Jacobi alone), then whole V-cycles and the gradient.
TEST_F(Projection, EachProgramMatchesTheModel) {
  const struct {
    const char* what;
    Controls controls;
    bool blocking;
  } rows[] = {
      {"divergence and first guess", {0, 0, 4, 0, 0, 0}, false},
      {"26-neighbour smoother", {0, 0, 4, 0, 0, 3}, false},
      {"Jacobi on level 0", {1, 3, 0, 0, 0, 0}, false},
      {"standard controls", STANDARD, false},
      {"strong controls", STRONG, false},
      {"pre-smoothing", {1, 2, 4, 4, 0, 0}, false},
      {"standard controls, blocking floor", STANDARD, true},
  };
  const std::vector<Vec4> velocity = halves(random_field(12, 7));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Projection_Model model;
    model.ground = r.blocking;
    const auto [b, guess] = model.divergence(velocity, n);
    const Vertex_Grid p = model.multigrid(guess, b, r.controls, multigrid_level_count(ctx->sim_ctx.num_voxels, r.controls[2]));
    project(velocity, r.controls, r.blocking);
    const Vertex_Grid gpu_b = read_level0(T::Divergence), gpu_p = read_level0(T::Pressure);
    double scale = 0;
    for (double v : p.v) scale = std::max(scale, std::abs(v));
    int bad = 0;
    for (size_t i = 0; i < p.v.size(); ++i) {
      if (std::abs(gpu_b.v[i] - b.v[i]) > 2e-3 * std::abs(b.v[i]) + 1e-6) ++bad;
      if (std::abs(gpu_p.v[i] - p.v[i]) > 2e-3 * scale) ++bad;
    }
    EXPECT_EQ(bad, 0);
    const std::vector<Vec4> v = model.gradient(velocity, p), gpu_v = read(T::Velocity);
    bad = 0;
    for (size_t i = 0; i < v.size(); ++i)
      for (size_t c = 0; c < 3; ++c)
        if (std::abs(gpu_v[i][c] - v[i][c]) > 2e-3 * std::abs(v[i][c]) + 2e-3 * scale) ++bad;
    EXPECT_EQ(bad, 0);
  }
}

// The programs walk columns of vertices whose work groups overhang grids
// that are not multiples of their size: the overhanging vertices must
// neither be stored nor leak into their neighbours' sums, and the far faces
// must still read as zero. 48 also runs a coarse level whose size is not a
// power of two.
TEST_F(Projection, GridsOffTheWorkGroupSizeMatchTheModel) {
  const struct {
    int size;
    bool blocking;
  } rows[] = {{20, false}, {20, true}, {13, false}, {48, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.size << "^3" << (r.blocking ? ", blocking floor" : ""));
    grid(r.size);
    upload(T::Extra_Divergence, 0, std::vector<Vec4>(texels(T::Extra_Divergence)));
    const std::vector<Vec4> velocity = halves(random_field(12, 9));
    Projection_Model model;
    model.ground = r.blocking;
    const auto [b, guess] = model.divergence(velocity, n);
    const int levels = multigrid_level_count(ctx->sim_ctx.num_voxels, STANDARD[2]);
    EXPECT_EQ(levels, r.size == 48 ? 1 : 0);
    const Vertex_Grid p = model.multigrid(guess, b, STANDARD, levels);
    project(velocity, STANDARD, r.blocking);
    const Vertex_Grid gpu_b = read_level0(T::Divergence), gpu_p = read_level0(T::Pressure);
    double scale = 0;
    for (double v : p.v) scale = std::max(scale, std::abs(v));
    ASSERT_GT(scale, 0.0);
    int bad_b = 0, bad_p = 0;
    for (size_t i = 0; i < p.v.size(); ++i) {
      bad_b += std::abs(gpu_b.v[i] - b.v[i]) > 2e-3 * std::abs(b.v[i]) + 1e-6;
      bad_p += std::abs(gpu_p.v[i] - p.v[i]) > 2e-3 * scale;
    }
    EXPECT_EQ(bad_b, 0);
    EXPECT_EQ(bad_p, 0);
  }
}

// The projection's programs load what the pass before stored as images. A
// GPU makes those stores visible to image loads only after the image-access
// barrier (the texel-fetch barrier of every dispatch does not cover them):
// one must come before every dispatch of the stage, the first included.
TEST_F(Projection, EveryDispatchLoadsAfterAnImageAccessBarrier) {
  std::string events;  // D a dispatch, B a barrier covering image loads
  test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  dispatches.on_call = [&](GLuint, GLuint, GLuint) { events += 'D'; };
  test_support::Gl_Spy<&gl::Api::MemoryBarrier> barriers;
  barriers.on_call = [&](GLbitfield bits) {
    if ((bits & GL_SHADER_IMAGE_ACCESS_BARRIER_BIT) != 0) events += 'B';
  };
  upload(T::Velocity, 0, random_field(12, 4));
  Simulation_Context& s = ctx->sim_ctx;
  s.multigrid_iterations = 1, s.solver_iterations = 2, s.max_depth = 4;
  s.pre_smooth_iterations = 1, s.post_smooth_iterations = 1, s.correction_iterations = 1;
  do_divergence(*ctx, true);
  do_multigrid(*ctx);
  do_gradient(*ctx);
  // The divergence; on levels 0 and 1, 1 and 2 pre-sweeps, then residual
  // and restriction each; 2 solve sweeps on level 2; prolongations to
  // levels 1 and 0 with 3 and 1 post-sweeps; 1 vertex sweep; the gradient.
  EXPECT_EQ(std::count(events.begin(), events.end(), 'D'), 1 + (1 + 2) + 4 + 2 + 2 + (1 + 3) + 1 + 1) << events;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] != 'D') continue;
    EXPECT_TRUE(i > 0 && events[i - 1] == 'B') << "dispatch at " << i << " of " << events;
  }
}

TEST_F(Projection, BlockingFloorKeepsTheBottomLayerStill) {
  std::vector<Vec4> v = random_field(12, 3);
  const double factor = project(v, STANDARD, true);
  EXPECT_GE(factor, 5.0);
  const std::vector<Vec4> out = read(T::Velocity);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) EXPECT_EQ(out[at(x, y, 0)], (Vec4{0, 0, 0, 0})) << x << "," << y;
}

// A sphere collider of radius 5 at the grid's centre that moved by +1 voxel
// along x since the last step, over a still pressure: a plain collider pulls
// the velocity towards its own motion wherever it reaches; a volume
// collider keeps the tangential part (less friction), turns it towards the
// outward normal and marks the cells as inside.
TEST_F(Projection, CollidersMatchTheModel) {
  Simulation_Context& s = ctx->sim_ctx;
  Distance_Op sphere;
  sphere.scale = sphere.previous_scale = 1;
  sphere.params[0] = 5;
  sphere.pos = {16, 16, 16};
  sphere.previous_pos = {15, 16, 16};
  s.uniforms_distance_ops_colliders = {sphere};
  s.uniforms_distance_ops_colliders_max_depth = 1;
  Uniforms_Advect_Collider& c = s.collision_uniforms.collider[0];
  c.num_shapes = 1;
  c.distance_repulse = 1024;  // a shell of 2 voxels outside
  c.collider_friction = 0.5f;
  c.collider_repulsion = 0.2f;
  c.velocity_transfer_volume = 0.5f;
  s.collision_uniforms.colliderCount = 1;
  const Vec4 v0 = {0.25f, -0.125f, 0.375f, 0.5f};
  const D3 cv = {0.5, 0, 0};  // moved by (1, 0, 0) x transfer 0.5
  auto distance = [](D3 p) { return norm(p - D3{16, 16, 16}) - 5; };
  auto model = [&](D3 p, bool volume, bool active, Vec4& out) {
    D3 v = {v0[0], v0[1], v0[2]};
    out = v0;
    const double r = std::clamp(1 - distance(p) / (2 + 0.001), 0.0, 1.0);
    if (r <= 0 || !active) return;
    if (!volume) {
      v = v + (cv - v) * std::min(norm(cv), 1.0);
    } else {
      D3 g{};
      for (size_t a = 0; a < 3; ++a) {
        D3 o{};
        o[a] = 1;
        g[a] = distance(p + o) - distance(p - o);
      }
      const D3 n = g * (1 / norm(g));
      D3 vt = v - n * dot(v, n);
      const double vn = std::max(-dot(v - cv, n), 0.0);
      vt = vt * std::max(1 - 0.5 * vn / norm(vt), 0.0);
      vt = vt + (n - vt) * (0.025 + 0.2 * 0.975);
      v = (v + cv) + (vt - v) * r;
      out[3] = -v0[3];
    }
    out = {float(v[0]), float(v[1]), float(v[2]), out[3]};
  };
  const struct {
    const char* what;
    bool volume, active;
  } rows[] = {{"plain collider", false, true}, {"volume collider", true, true}, {"inactive collider", true, false}};
  upload(T::Pressure, 0, std::vector<Vec4>(texels(T::Pressure)));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    c.flags = r.volume ? Advect_Collider_Flag_Set{Advect_Collider_Flags::VOLUME_COLLIDER} : Advect_Collider_Flag_Set{};
    c.collider_active = r.active ? 1 : 0;
    upload(T::Velocity, 0, std::vector<Vec4>(texels(T::Velocity), v0));
    do_gradient(*ctx);
    const std::vector<Vec4> out = read(T::Velocity);
    int bad = 0, changed = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          Vec4 want;
          model({x + 0.5, y + 0.5, z + 0.5}, r.volume, r.active, want);
          const Vec4& got = out[at(x, y, z)];
          for (size_t k = 0; k < 4; ++k)
            if (std::abs(got[k] - want[k]) > 2e-3 * std::abs(want[k]) + 1e-3) ++bad;
          if (got != v0) ++changed;
        }
    EXPECT_EQ(bad, 0);
    if (r.active) EXPECT_GT(changed, 500);  // the ball and its shell
    else EXPECT_EQ(changed, 0);
  }
}

// With a yield to make, the gradient of a volume collider (its distance
// and the six taps of its normal on every voxel) runs in slabs or cubes whose voxels
// at what their operations cost stay under the piece work, each after a
// yield and its bindings again, and gives the whole pass's velocity bit for
// bit, the pressure read across the pieces' faces.
TEST_F(Projection, CollidersInBoundedPiecesGiveTheWholePass) {
  Simulation_Context& s = ctx->sim_ctx;
  Distance_Op sphere;
  sphere.scale = sphere.previous_scale = 1;
  sphere.params[0] = 9;
  sphere.pos = {14, 17, 15};
  sphere.previous_pos = {13, 17, 15};
  s.uniforms_distance_ops_colliders = {sphere};
  s.uniforms_distance_ops_colliders_max_depth = 1;
  Uniforms_Advect_Collider& c = s.collision_uniforms.collider[0];
  c = {};
  c.num_shapes = 1;
  c.distance_repulse = 1024;
  c.collider_friction = 0.5f;
  c.collider_repulsion = 0.2f;
  c.velocity_transfer_volume = 0.5f;
  c.collider_active = 1;
  c.flags = Advect_Collider_Flag_Set{Advect_Collider_Flags::VOLUME_COLLIDER};
  s.collision_uniforms.colliderCount = 1;
  ASSERT_EQ(collider_operations(s), 7u);
  const uint64_t voxel_cost = SHAPE_PASS_VOXEL_COST + 7 * SHAPE_OPERATION_COST;
  const uint64_t whole = uint64_t(n) * n * n * voxel_cost;
  upload(T::Pressure, 0, random_field(0, 12));
  std::vector<Vec4> v = halves(random_field(0, 11));
  for (size_t i = 0; i < v.size(); ++i) v[i][3] = float(i % 7) - 3;  // the pass keeps or flips w
  const render_test::Piece_Case cases[] = {
      {"no yield to make", false, 1, 1},
      {"the whole grid at its last step", true, whole, 1},
      {"one voxel past it: slabs 24 deep", true, whole - voxel_cost, 2},
      {"one group a piece", true, 1, 64},
  };
  std::vector<Vec4> want;
  for (const render_test::Piece_Case& k : cases) {
    SCOPED_TRACE(k.what);
    upload(T::Velocity, 0, v);
    render_test::run_piece_case(*ctx, k, [&] { do_gradient(*ctx); });
    const std::vector<Vec4> out = read(T::Velocity);
    if (want.empty()) {
      want = out;
      int flipped = 0;  // inside the collider
      for (const Vec4& t : out) flipped += t[3] != 0 && std::signbit(t[3]) != std::signbit(v[&t - out.data()][3]);
      EXPECT_GT(flipped, 100);
      continue;
    }
    EXPECT_EQ(std::memcmp(out.data(), want.data(), out.size() * sizeof(Vec4)), 0);
  }
  ctx->piece_work = DEFAULT_PIECE_WORK;
}

// A step without colliders runs the gradient built without their code; it
// must give exactly what the whole program gives when its collider loop
// changes nothing (one inactive collider), on every voxel and channel,
// with and without the blocking floor.
TEST_F(Projection, GradientWithoutCollidersEqualsTheWholeProgram) {
  Simulation_Context& s = ctx->sim_ctx;
  std::vector<Vec4> v = random_field(0, 11);
  for (size_t i = 0; i < v.size(); ++i) {
    for (float& c : v[i]) c = to_half(c);  // as stored, so a changed texel means the pass acted
    v[i][3] = float(i % 7) - 3;            // the pass keeps or flips w
  }
  std::vector<Vec4> pressure = random_field(0, 12);
  upload(T::Pressure, 0, pressure);
  const auto run = [&](int colliders, bool floor) {
    s.collision_uniforms.colliderCount = colliders;
    s.blocking_floor = floor;
    upload(T::Velocity, 0, v);
    do_gradient(*ctx);
    return read(T::Velocity);
  };
  Uniforms_Advect_Collider& c = s.collision_uniforms.collider[0];
  c.num_shapes = 0;
  c.distance_repulse = 1024;
  c.collider_active = 0;
  const auto gradient_variants = [&] {
    return std::count_if(ctx->program_variants.begin(), ctx->program_variants.end(),
                         [](const Context::Program_Variant& pv) { return pv.type == P::Gradient_2; });
  };
  for (bool floor : {false, true}) {
    SCOPED_TRACE(floor ? "blocking floor" : "open floor");
    const auto before = gradient_variants();
    const std::vector<Vec4> whole = run(1, floor);
    EXPECT_EQ(gradient_variants(), before) << "a collider needs the whole program";
    const std::vector<Vec4> without = run(0, floor);
    EXPECT_EQ(gradient_variants(), 1);  // built once, then reused
    int differing = 0, changed = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
      differing += std::memcmp(whole[i].data(), without[i].data(), sizeof(Vec4)) != 0;
      changed += whole[i] != v[i];
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(changed, int(whole.size()) / 2);  // the pressure did act
  }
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
