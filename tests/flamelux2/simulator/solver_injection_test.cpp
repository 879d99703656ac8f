// Injection and the local physics after an advection at rest (which leaves
// the fields as they are).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>

#include "noise_mirror.h"
#include "render_fixture.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

class Injection : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Advect_Linear_Linear_First_NoUpscale, P::Inject_Combustion_2});
    grid(8);
    Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = 1;
    Uniforms_Advect_Simulation& u = s.advection_uniforms.sim;
    u.num_voxels = {8, 8, 8};
    u.dt = 1.0f / 60;
    u.force_dissipation_rate = u.fuel_dissipation_rate = u.smoke_dissipation_rate = u.flames_dissipation_rate = 1;
    u.temperature_cooling = 1;
    u.combustion_ignition_temperature = 100;
    u.combustion_fuel_loss = u.combustion_flames_gain = 1;
    u.extinction_smoke_temperature = 1e9f;
    velocity.assign(texels(T::Velocity), Vec4{0, 0, 0, 0});
    voxels.assign(texels(T::Advection), Vec4{0, 0, 0, 0});
  }

  std::pair<std::vector<Vec4>, std::vector<Vec4>> step() {
    upload(T::Velocity, 0, velocity);
    upload(T::Advection, 0, voxels);
    do_advect(*ctx);
    return {read(T::Velocity), read(T::Advection)};
  }

  std::vector<Vec4> velocity, voxels;
};

TEST_F(Injection, CombustionNeedsFuelAboveItsThreshold) {
  voxels[at(2, 2, 2)] = {0, 500, 0.5f, 0};
  voxels[at(5, 5, 5)] = {0, 500, 0.00005f, 0};
  const auto [vel, vox] = step();
  EXPECT_NEAR(vox[at(2, 2, 2)][2], 0.0f, 1e-3);  // burnt: min(fuel, oxygen) = 0.5
  EXPECT_NEAR(vox[at(2, 2, 2)][3], 0.5f, 1e-3);
  EXPECT_NEAR(vox[at(5, 5, 5)][2], 0.00005f, 1e-7);
  EXPECT_EQ(vox[at(5, 5, 5)][3], 0.0f);
}

// Stepped extinction (no progressive part): flames at or below the
// extinction temperature turn into smoke within the step, above it they stay.
TEST_F(Injection, SteppedExtinctionIncludesItsTemperature) {
  Uniforms_Advect_Simulation& u = ctx->sim_ctx.advection_uniforms.sim;
  u.extinction_smoke_temperature = 500;
  u.extinction_flames_loss = 1;
  u.extinction_smoke_gain = 2;
  u.combustion_prog_extinction = 0;
  const struct {
    float temperature, flames, smoke;
  } rows[] = {{499, 0, 1}, {500, 0, 1}, {501, 0.5f, 0}};
  for (size_t i = 0; i < std::size(rows); ++i) voxels[at(int(i) + 1, 3, 3)] = {0, rows[i].temperature, 0, 0.5f};
  const auto [vel, vox] = step();
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].temperature);
    const Vec4 v = vox[at(int(i) + 1, 3, 3)];
    EXPECT_NEAR(v[3], rows[i].flames, 1e-3);  // loss x flames x dt x 60 = all of it
    EXPECT_NEAR(v[0], rows[i].smoke, 1e-3);   // gain 2 x 0.5
    EXPECT_EQ(v[1], rows[i].temperature);
  }
}

// ---------------------------------------------------------------- forces

// p rotated by the unit quaternion q (x, y, z, w); `inverse` by its conjugate.
D3 rotate(D3 p, const Quat& q, bool inverse = false) {
  const D3 v = D3{q.x, q.y, q.z} * (inverse ? -1.0 : 1.0);
  return p + cross(v, cross(v, p) + p * double(q.w)) * 2.0;
}

// CPU model of a point, line, toroidal or vector-field force at p with
// weight w: (force, divergence). The vector field is n^3 texels of `field`
// filling the force's box, zero outside it.
std::pair<D3, double> force_model(const Force& f, D3 p, double w, const std::vector<Vec4>& field, int fn) {
  const D3 pos = {f.pos[0], f.pos[1], f.pos[2]};
  const auto& k = f.params;
  if (f.type == 3) {
    D3 q = rotate(p - pos, f.rot, true);
    D3 t{};  // texel coordinates
    for (size_t a = 0; a < 3; ++a) t[a] = (q[a] / (f.scale * k[a + 1]) + 0.5) * fn - 0.5;
    D3 sum{};
    for (int c = 0; c < 8; ++c) {
      double weight = 1;
      int at[3];
      for (size_t a = 0; a < 3; ++a) {
        const int lo = int(std::floor(t[a])), hi = (c >> a) & 1;
        at[a] = lo + hi;
        weight *= hi ? t[a] - lo : 1 - (t[a] - lo);
      }
      if (std::min({at[0], at[1], at[2]}) < 0 || std::max({at[0], at[1], at[2]}) >= fn) continue;
      const Vec4& v = field[(size_t(at[2]) * size_t(fn) + size_t(at[1])) * size_t(fn) + size_t(at[0])];
      sum = sum + D3{v[0], v[1], v[2]} * weight;
    }
    return {rotate(sum * k[0], f.rot) * w, 0};
  }
  const D3 r0 = p - pos;
  D3 force;
  double falloff;
  if (f.type == 0) {
    falloff = norm(r0);
    force = r0 * (k[0] / std::max(0.0001, falloff));
  } else if (f.type == 1) {
    const D3 push = rotate({0, 0, 1}, f.rot);
    const double along = dot(r0, push);
    const D3 r = r0 - push * along;
    const D3 repel = r * (1 / std::max(0.0001, norm(r)));
    force = push * k[0] + cross(push, repel) * k[1] + repel * k[2];
    if (k[8] >= 0) {
      const double x = norm(r) - k[7], y = std::abs(along) - k[8] / 2;
      falloff = std::sqrt(std::max(0.0, std::abs(x) * x) + std::max(0.0, std::abs(y) * y)) + k[7];
    } else {
      falloff = norm(r);
    }
  } else {
    const D3 q = rotate(r0, f.rot, true);
    const double l = std::max(0.00001, std::hypot(q[0], q[1]));
    const D3 radial = {q[0] / l, q[1] / l, 0};
    const D3 off = q - radial * double(k[8]);
    falloff = norm(off);
    const D3 twist = cross({0, 0, 1}, radial), repel = off * (1 / std::max(0.00001, falloff));
    force = rotate(twist * k[0] + cross(twist, repel) * k[1] + repel * k[2], f.rot);
  }
  const double n = std::clamp((falloff - k[7]) / k[6], 0.0, 1.0);
  const double intensity = (k[3] + (k[4] - k[3]) * std::pow(n, double(k[5]))) * w;
  return {force * intensity, f.scale * intensity};
}

// One global force at a time on voxels at rest holding smoke 0.25: with
// tightness 0 the velocity gains force x dt and the extra divergence is the
// force's divergence (x dt x 60 = 1).
TEST_F(Injection, GlobalForcesMatchTheModel) {
  Simulation_Context& s = ctx->sim_ctx;
  for (Vec4& v : voxels) v = {0.25f, 0, 0, 0};
  s.advection_uniforms.sim.num_forces = 1;
  const int fn = 4;  // the vector field: a linear ramp per component
  ASSERT_TRUE(texture_change_size(*ctx, T::Vector_Field, fn, fn, fn));
  std::vector<Vec4> field(size_t(fn * fn * fn));
  for (int z = 0; z < fn; ++z)
    for (int y = 0; y < fn; ++y)
      for (int x = 0; x < fn; ++x) field[size_t((z * fn + y) * fn + x)] = {float(x) - 1.5f, 0.5f * float(y), -float(z), 0};
  const Texture_Swap_Chain& vf = ctx->texture(T::Vector_Field);
  gl::api.TextureSubImage3D(GLuint(get_texture_chain_handle(vf, 0)), 0, 0, 0, 0, fn, fn, fn, GL_RGBA, GL_FLOAT,
                            field.data());
  const Quat turn = {0.3f / 1.0677078f, 0.2f / 1.0677078f, 0.1f / 1.0677078f, 1.0f / 1.0677078f};  // unit length
  const Quat none = {0, 0, 0, 1};
  // Falloff: inner 1.5, outer 0.25, exponent 2, width 3, inner bound 0.5;
  // params 8 is the line's length or the torus radius.
  const std::vector<std::pair<int, float>> falloff = {{3, 1.5f}, {4, 0.25f}, {5, 2}, {6, 3}, {7, 0.5f}};
  auto with = [&](std::initializer_list<std::pair<int, float>> own, float length) {
    std::vector<std::pair<int, float>> all = falloff;
    all.insert(all.end(), own);
    all.push_back({8, length});
    return all;
  };
  struct Row {
    const char* what;
    Force force;
  };
  std::vector<Row> rows;
  auto add = [&](const char* what, int type, std::array<float, 3> pos, Quat rot, std::vector<std::pair<int, float>> p) {
    Force f;
    f.type = type;
    f.pos = pos;
    f.rot = rot;
    f.scale = 0.5f;
    f.weighting_params = {0, 0, 0.5f, 1};  // weight 0.5 x 4 x smoke + 1 = 1.5
    for (auto [i, v] : p) f.params[size_t(i)] = v;
    rows.push_back({what, f});
  };
  add("point", 0, {3.2f, 4.1f, 3.7f}, none, with({{0, 2}}, 0));
  add("line, finite, turned", 1, {4, 3.6f, 4.2f}, turn, with({{0, 1}, {1, 0.7f}, {2, -0.5f}}, 3));
  add("line, endless", 1, {4, 3.6f, 4.2f}, turn, with({{0, 1}, {1, 0.7f}, {2, -0.5f}}, -1));
  add("toroidal, turned", 4, {4.3f, 3.9f, 4}, turn, with({{0, 0.8f}, {1, 0.5f}, {2, 0.3f}}, 2));
  add("vector field, turned", 3, {4, 4, 4}, turn, {{0, 2}, {1, 6}, {2, 6}, {3, 6}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    s.uniforms_forces = {r.force};
    const auto [vel, vox] = step();
    const std::vector<Vec4> div = read(T::Extra_Divergence);
    int bad = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const auto [force, divergence] = force_model(r.force, {x + 0.5, y + 0.5, z + 0.5}, 1.5, field, fn);
          const size_t i = at(x, y, z);
          for (size_t c = 0; c < 3; ++c)
            if (std::abs(vel[i][c] - force[c] / 60) > 2e-3 * std::abs(force[c] / 60) + 2e-4) ++bad;
          if (std::abs(div[i][0] - divergence) > 2e-3 * std::abs(divergence) + 1e-4) ++bad;
        }
    EXPECT_EQ(bad, 0);
  }
}

// The noise force's field at p, per the force record (weight 1, no bias).
D3 noise_force_model(const Force& f, D3 p, double t) {
  uint32_t word;
  std::memcpy(&word, &f.params[0], 4);
  const D3 q = rotate((p - D3{f.pos[0], f.pos[1], f.pos[2]}) * (1 / std::max(0.0001, double(f.scale))), f.rot, true);
  const D3 sum = sim_test::force_octave_noise(q, word & 0xffffu, int(word >> 24u), f.params[1], f.params[2],
                                              f.params[3], f.curl_noise, float(t) * f.params[7], f.params[7] != 0);
  return rotate(sum, f.rot);
}

// The force's frame puts voxels (0, 3, 0) and (7, 4, 7) exactly on lattice
// points of the first octave, where the noise is 0.
TEST_F(Injection, NoiseForcesMatchTheModel) {
  Simulation_Context& s = ctx->sim_ctx;
  s.advection_uniforms.sim.num_forces = 1;
  s.simulation_time = 1.3;
  const struct {
    const char* what;
    uint32_t seed, octaves;
    bool curl;
    float speed;
  } rows[] = {{"three noises, two octaves", 11, 2, false, 0}, {"curl, three octaves, animated", 300, 3, true, 0.7f}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Force f;
    f.type = 2;
    f.pos = {4, 4, 4};
    f.rot = {0.6f, 0, 0, 0.8f};
    f.scale = 1.5f;
    f.weighting_params = {0, 0, 0, 2};
    const uint32_t word = r.seed | (r.octaves << 24u);
    std::memcpy(&f.params[0], &word, 4);
    f.params[1] = 2, f.params[2] = 0.5f, f.params[3] = 1.25f, f.params[7] = r.speed;
    f.curl_noise = r.curl;
    s.uniforms_forces = {f};
    const auto [vel, vox] = step();
    int bad = 0;
    double largest = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const D3 force = noise_force_model(f, {x + 0.5, y + 0.5, z + 0.5}, s.simulation_time) * 2.0;
          for (size_t c = 0; c < 3; ++c) {
            largest = std::max(largest, std::abs(force[c]));
            if (std::abs(vel[at(x, y, z)][c] - force[c] / 60) > 2e-3 * std::abs(force[c] / 60) + 2e-4) ++bad;
          }
        }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(largest, 0.5);  // a field, not zeros on both sides
  }
}

TEST_F(Injection, BlockingGroundAndColliderWithoutStickiness) {
  for (Vec4& v : voxels) v = {0.5f, 300, 0.25f, 0.125f};
  for (Vec4& v : velocity) v = {0, 0, 0.5f, 0};
  ctx->sim_ctx.advection_uniforms.sim.combustion_ignition_temperature = 1e9f;  // nothing burns
  velocity[at(4, 4, 4)][3] = -1;  // inside a collider
  ctx->sim_ctx.blocking_floor = true;
  ctx->sim_ctx.advection_uniforms.sim.flags = {Advect_Simulation_Flags::DISABLE_STICKY_COLLIDERS};
  const auto [vel, vox] = step();
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      EXPECT_EQ(vox[at(x, y, 0)], (Vec4{0, 0, 0, 0}));
      EXPECT_EQ(vel[at(x, y, 0)][2], 0.0f);
      EXPECT_EQ(vel[at(x, y, 1)][2], 0.5f);
    }
  EXPECT_EQ(vox[at(4, 4, 4)], (Vec4{0, 300, 0, 0}));
  EXPECT_EQ(vox[at(3, 4, 4)], (Vec4{0.5f, 300, 0.25f, 0.125f}));
}

TEST_F(Injection, EmittersStopAtTheirMaximumAndOnlyWhileTheirPulseIsOn) {
  Simulation_Context& s = ctx->sim_ctx;
  Distance_Op sphere;
  sphere.type = 0;
  sphere.scale = sphere.previous_scale = 1;
  sphere.params[0] = 2.5f;
  sphere.pos = sphere.previous_pos = {4, 4, 4};
  s.uniforms_distance_ops = {sphere};
  Uniforms_Advect_Emitter& e = s.advection_uniforms.emitter[0];
  e = {};
  e.num_shapes = 1;
  e.emit_active = 1;
  e.emit_pulse_cycle = 1;
  e.emit_pulse_active = 1;
  e.smoke_strength = 1, e.smoke_tightness = 1, e.smoke_max = 0.6f;
  s.advection_uniforms.emitterCount = 1;
  const struct {
    float pulse_active;
    float smoke;
  } rows[] = {{1, 0.6f}, {0.25f, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pulse_active);
    e.emit_pulse_active = r.pulse_active;
    s.simulation_time = 0.5;
    const auto [vel, vox] = step();
    EXPECT_NEAR(vox[at(4, 4, 4)][0], r.smoke, 1e-3);
    EXPECT_EQ(vox[at(0, 0, 0)][0], 0.0f);
  }
}

// With a yield to make, the injection of a program's emitter and a masked
// force runs in slabs or cubes whose voxels at what their operations cost stay under
// the piece work, yielding before each and binding again after, and gives
// the whole pass's fields bit for bit; a pass within one piece runs whole,
// with no yield.
TEST_F(Injection, AStepInjectsInBoundedPiecesAndGivesTheWholePass) {
  constexpr int N = 20;  // not a whole number of groups: the last cubes are cut
  grid(N);
  Simulation_Context& s = ctx->sim_ctx;
  s.advection_uniforms.sim.num_voxels = {N, N, N};
  velocity.assign(texels(T::Velocity), Vec4{});
  voxels.assign(texels(T::Advection), Vec4{});
  for (size_t i = 0; i < voxels.size(); ++i) voxels[i] = {0.125f * float(i % 5), 0, 0, 0};
  // Two spheres in a smooth union, which bounds nothing: the program runs on
  // every voxel. The force's mask is a third sphere.
  const auto sphere = [](std::array<float, 3> at, float radius) {
    Distance_Op op;
    op.type = 0;
    op.scale = op.previous_scale = 1;
    op.params[0] = radius;
    op.pos = op.previous_pos = at;
    return op;
  };
  Distance_Op blend;
  blend.type = 201;
  blend.scale = blend.previous_scale = 1;
  blend.params[0] = 2;
  s.uniforms_distance_ops = {sphere({6, 7, 9}, 4), sphere({13, 12, 10}, 3), blend, sphere({10, 10, 10}, 6)};
  s.uniforms_distance_ops_max_depth = 2;
  Uniforms_Advect_Emitter& e = s.advection_uniforms.emitter[0];
  e = {};
  e.num_shapes = 3;
  e.emit_active = e.emit_pulse_cycle = e.emit_pulse_active = 1;
  e.smoke_strength = e.smoke_tightness = 1, e.smoke_max = 0.6f;
  e.velocity_transfer = 0.5f;
  s.advection_uniforms.emitterCount = 1;
  Force f;
  f.type = 0;  // a point force
  f.pos = {9, 11, 8};
  f.rot = {0, 0, 0, 1};
  f.scale = 0.5f;
  f.weighting_params = {0, 0, 0.5f, 1};
  for (auto [i, v] : {std::pair{0, 2.0f}, {3, 1.5f}, {4, 0.25f}, {5, 2.0f}, {6, 3.0f}, {7, 0.5f}}) f.params[size_t(i)] = v;
  f.start_shapes = 3;
  f.num_shapes = 1;
  s.uniforms_forces = {f};
  s.advection_uniforms.sim.num_forces = 1;
  s.simulation_time = 0.5;
  ASSERT_EQ(injection_operations(s, true), 3u + 2u);  // the shapes, the force and its mask
  const uint64_t voxel_cost = SHAPE_PASS_VOXEL_COST + 5 * SHAPE_OPERATION_COST;
  const uint64_t whole = uint64_t(N) * N * N * voxel_cost;
  const render_test::Piece_Case cases[] = {
      {"no yield to make", false, 1, 1},
      {"the whole grid a piece", true, DEFAULT_PIECE_WORK, 1},
      {"the whole grid at its last step", true, whole, 1},
      {"one voxel past it: slabs 16 deep", true, whole - voxel_cost, 2},
      {"one group a piece", true, 1, 27},
  };
  std::vector<Vec4> want_velocity, want_voxels, want_divergence;
  for (const render_test::Piece_Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Vec4> vel, vox;
    // The advection, then the injection.
    render_test::run_piece_case(*ctx, c, [&] { std::tie(vel, vox) = step(); }, 1);
    const std::vector<Vec4> divergence = read(T::Extra_Divergence);
    if (want_velocity.empty()) {
      want_velocity = vel, want_voxels = vox, want_divergence = divergence;
      // The emitter and the force acted.
      EXPECT_GT(want_voxels[at(6, 7, 9)][0], voxels[at(6, 7, 9)][0]);
      EXPECT_NE(want_velocity[at(9, 11, 9)][2], 0.0f);
      continue;
    }
    EXPECT_EQ(std::memcmp(vel.data(), want_velocity.data(), vel.size() * sizeof(Vec4)), 0);
    EXPECT_EQ(std::memcmp(vox.data(), want_voxels.data(), vox.size() * sizeof(Vec4)), 0);
    EXPECT_EQ(std::memcmp(divergence.data(), want_divergence.data(), divergence.size() * sizeof(Vec4)), 0);
  }
  ctx->piece_work = DEFAULT_PIECE_WORK;
}

// The pieces of a shape pass take the device's threads the fewest rounds
// of work groups, a piece's finish counting one more: at 64^3 with a
// 256-operation emitter (32,640 voxels a piece) two threads get twelve
// pieces of 48 and 32 groups, where cubes of three groups a side gave 27
// pieces of 27, 18, 12 and 8 groups, an odd piece leaving a thread idle at
// its end. One thread (a GPU, whose driver does not say) takes the fewest
// pieces, slabs where several tilings take as many; a piece holds at least
// one group.
TEST(Shape_Pieces, PiecesTakeTheFewestRoundsOfTheDevicesThreads) {
  const struct Row {
    const char* what;
    std::array<uint32_t, 3> extent;
    uint64_t most_voxels;
    uint32_t parallel;
    std::array<uint32_t, 3> piece;
  } rows[] = {
      {"64^3, two threads", {64, 64, 64}, 32640, 2, {8, 3, 2}},
      {"64^3, one thread", {64, 64, 64}, 32640, 1, {8, 3, 2}},
      {"24^3 one voxel short of whole: slabs 16 deep", {24, 24, 24}, 24 * 24 * 24 - 1, 1, {3, 3, 2}},
      {"a piece smaller than a group: one group", {24, 24, 24}, 0, 4, {1, 1, 1}},
      // Two slabs of 15 groups would end each on one thread; 18 and 12
      // groups do not (the clipped groups count the voxels they hold).
      {"20 x 36 x 12, two threads", {20, 36, 12}, 20 * 36 * 8, 2, {3, 3, 2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::array<uint32_t, 3> got = shape_piece_groups(r.extent, r.most_voxels, r.parallel);
    EXPECT_EQ(got, r.piece);
  }
  // Pieces of 48 and 32 groups: whole rounds for two threads.
  const std::array<uint32_t, 3> p = shape_piece_groups({64, 64, 64}, 32640, 2);
  EXPECT_EQ(p[0] * p[1] * p[2] % 2, 0u);
  EXPECT_LE(uint64_t(p[0] * 8) * (p[1] * 8) * (p[2] * 8), 32640u);
}

// What a voxel of the injection evaluates: each force once and each mask
// once for the forces that read it wherever they stand, the emitters'
// shapes and forces only with the emitters.
TEST_F(Injection, OperationsCountASharedMaskOnceWhereverItsForcesStand) {
  Simulation_Context& s = ctx->sim_ctx;
  const auto masked = [](int32_t start, int32_t count) {
    Force f;
    f.start_shapes = start;
    f.num_shapes = count;
    return f;
  };
  // A run of three forces reading one mask of 40, one unmasked, one reading
  // the same mask after it, one another range of 40, one its own mask of 7
  // and one the second range again.
  s.uniforms_forces = {masked(0, 40), masked(0, 40), masked(0, 40), masked(0, 0), masked(0, 40), masked(40, 40),
                       masked(80, 7), masked(40, 40)};
  struct Row {
    const char* what;
    int32_t start, count;
    uint64_t operations;
  };
  const Row rows[] = {
      {"none", 0, 0, 0},
      {"one run of three", 0, 3, 3 + 40},
      {"a run, an unmasked force, the same mask", 0, 5, 5 + 40},
      {"every force", 0, 8, 8 + 40 + 40 + 7},
      {"the last two but one", 5, 2, 2 + 40 + 7},
      {"a mask again after another", 5, 3, 3 + 40 + 7},
      {"a range past the list keeps to the list", 5, 10, 3 + 40 + 7},
      {"a range before the list", -3, 4, 1 + 40},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(force_operations(s, r.start, r.count), r.operations);
  }
  Uniforms_Advect& u = s.advection_uniforms;
  u.sim.start_forces = 0, u.sim.num_forces = 3;
  u.emitter[0].num_shapes = 12;
  u.emitter[0].start_forces = 6, u.emitter[0].num_forces = 1;
  u.emitterCount = 1;
  EXPECT_EQ(injection_operations(s, false), 3u + 40u);
  EXPECT_EQ(injection_operations(s, true), 3u + 40u + 12u + 1u + 7u);
}

}  // namespace
}  // namespace solver_test
