// The particle physics against a CPU replica: damping, gravity, the grid's
// velocity, ageing and the bounds over 1 and 10 steps; freezing and its
// flags; a sphere collider; sphere and follow trails; the sort keys.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/types_structs.h"
#include "render_fixture.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

// The grid is a cube of 16 cells of 0.1, so 1.6 world units a side. MIN_B, MAX_B and the zero
// position given in SetUp are written out for exactly these numbers, so a change here has to be
// carried into them.
constexpr int GRID = 16;
constexpr int64_t POOL = 256;
constexpr float VOXEL = 0.1f;
// Factor from the grid's velocity to a particle's: a grid velocity of 0.5 becomes 5 world units a
// second.
constexpr float UNITS = VOXEL * 100.0f;
constexpr float DISPLAY_CURVE = 0.5f;  // the size curve's value everywhere
const std::array<float, 3> MIN_B = {-0.8f, -0.8f, 0.0f}, MAX_B = {0.8f, 0.8f, 1.6f};
constexpr std::array<float, 3> GRID_VELOCITY = {0.5f, 0.25f, 0.0f};

// The first value goes into the low 16 bits and the second into the high 16, the order that lo()
// and hi() take apart again.
uint32_t half2(float a, float b) {
  return uint32_t(Imath::half(a).bits()) | uint32_t(Imath::half(b).bits()) << 16;
}
float lo(uint32_t w) { return Imath::half(Imath::half::FromBits, uint16_t(w & 0xffff)); }
float hi(uint32_t w) { return Imath::half(Imath::half::FromBits, uint16_t(w >> 16)); }
// Rounds a value the way a packed field stores it. The replica needs it wherever the GPU record
// keeps a half, or the two would drift apart over ten steps.
float h(float v) { return float(Imath::half(v)); }

using F3 = std::array<float, 3>;

// A particle in plain floats, as the replica advances it. record() packs it for the GPU, so a test
// states its start once and both sides begin from the same values.
struct Body {
  F3 position{};
  F3 velocity{};
  // A time offset of -1 stands for a particle that lived through the whole step. A value above 0
  // is the part of the step that had passed before its birth.
  float size = 0.02f, time_offset = -1.0f;
  float current_lifetime = 0.5f, lifetime = 4.0f;
  float mass = 1.0f, physics = 1.0f;
  float bounciness = 0.6f, sliding = 0.8f;
  // The low bits carry the index of the particle's emitter, next to flags such as the frozen one.
  uint32_t bits = 0;
};

GPU_particle record(const Body& b) {
  GPU_particle p;
  // Both positions start equal, so the record shows no motion before its first step. Fields not
  // set here keep the defaults of GPU_particle.
  p.position = b.position;
  p.previous_position = b.position;
  p.size_timeoffset = half2(b.size, b.time_offset);
  p.velocity_xy = half2(b.velocity[0], b.velocity[1]);
  p.velocityz_fuel = half2(b.velocity[2], 0.0f);
  p.current_lifetime = b.current_lifetime;
  p.lifetime = b.lifetime;
  p.mass_physics = half2(b.mass, b.physics);
  p.occlusion_displaysize = half2(1.0f, b.size);
  // Two bytes sit above the index and flags: 0.6 becomes 153 in bits 16 to 23 and 0.8 becomes 204
  // in bits 24 to 31. A bit of b.bits at 16 or higher would corrupt them.
  p.packed_bounciness_sliding = b.bits | uint32_t(std::lround(b.bounciness * 255)) << 16 |
                                uint32_t(std::lround(b.sliding * 255)) << 24;
  return p;
}

// The tests fill this by position, as in {0, 9.8f, O::Ignore, O::Kill}, so the order of the fields
// matters. The defaults switch off damping, gravity, the bounds and the grid's pull.
struct Emitter_Settings {
  float damping = 0;  // percent
  float gravity = 0;
  Particle_OOB_Type bound = Particle_OOB_Type::Ignore, ground = Particle_OOB_Type::Ignore;
  float connected = 0;
  // Far above the grid's speed of about 0.56, so by default the grid does not thaw a frozen
  // particle.
  float unfreeze_simulation = 1e9f;
  int32_t flags = 0;
};

// One leader step of the replica (no forces, no colliders, no randomised
// bounce), as the physics program takes it.
void replica_step(Body& b, const Emitter_Settings& e, float delta_time) {
  // A particle born a quarter into the step has time_offset 0.25 and moves for 0.75 / 60 = 0.0125
  // s. Negative offsets are clamped to 0 and give the whole step.
  const float dt = delta_time * (1 - std::max(0.0f, b.time_offset));
  // Keeps the fraction and moves it into the range from -1 up to 0: 0.25 becomes -0.75, and -0.75
  // stays as it is. From the second step on the particle therefore moves for whole steps while its
  // phase is preserved.
  b.time_offset = h(-1.0f + (b.time_offset - std::floor(b.time_offset)));
  if (!(b.lifetime > 0)) return;
  // Has to be read before the age advances below, because the bounds treat a particle in its first
  // step differently.
  const bool newborn = b.current_lifetime == 0;
  // Goes through the same byte as record(), so the replica bounces with the value the shader can
  // see: 0.5 would become 128 / 255, about 0.502.
  const float bounciness = float(std::lround(b.bounciness * 255)) / 255;
  const float sliding = float(std::lround(b.sliding * 255)) / 255;
  F3 v = b.velocity;
  // With 30 percent and a step of 1 / 60 the factor is 1 - 0.3 / 60 = 0.995. The min keeps strong
  // damping from turning the velocity round: it stops at zero.
  const float damping = 1 - std::min(1.0f, e.damping * 0.01f * dt);
  for (float& c : v) c *= damping;
  // Gravity is weighted by the physics share, so a particle that wholly follows the grid (physics
  // 0) does not fall.
  v[2] -= e.gravity * dt * b.mass * b.physics;
  // The move uses the velocity after damping and gravity but before the grid's pull further down.
  // What the grid adds is felt in the position one step later.
  for (size_t a = 0; a < 3; ++a) b.position[a] += v[a] * dt;
  b.current_lifetime += dt;
  // A particle that dies of age still goes through the bounds in this step. The early return above
  // holds it from the next step on.
  if (b.current_lifetime >= b.lifetime) b.lifetime = -1;
  F3 c;
  bool inside = true;
  for (size_t a = 0; a < 3; ++a) {
    // Position as a fraction of the box, 0 at its lower face and 1 at its upper one. Both faces
    // count as inside.
    c[a] = (b.position[a] - MIN_B[a]) / (MAX_B[a] - MIN_B[a]);
    inside = inside && std::abs(c[a] - 0.5f) <= 0.5f;
  }
  bool frozen = (b.bits & GPU_PARTICLE_BIT_FROZEN) != 0;
  if (inside) {
    F3 gv;
    for (size_t a = 0; a < 3; ++a) gv[a] = GRID_VELOCITY[a] * e.connected;
    // Compares the grid's own velocity, before UNITS. With connected at 1 the speed is sqrt(0.25 +
    // 0.0625), about 0.56, which passes a threshold of 0.1.
    if (std::sqrt(gv[0] * gv[0] + gv[1] * gv[1] + gv[2] * gv[2]) > e.unfreeze_simulation) frozen = false;
    // Cubed, so the pull fades fast: physics 0 takes the grid's velocity whole, 0.5 takes an
    // eighth of the difference and 1 takes nothing. At 0.5 a particle at rest in x gets 5 / 8 =
    // 0.625 in one step.
    const float follow = std::pow(1 - b.physics, 3.0f);
    for (size_t a = 0; a < 3; ++a) v[a] = v[a] + (gv[a] * UNITS - v[a]) * follow;
  } else {
    // Below the floor the ground rule wins, even if the particle has also left through a side. The
    // side rule covers the other five faces, the top included.
    const bool ground = c[2] < 0;
    const Particle_OOB_Type type = ground ? e.ground : e.bound;
    using O = Particle_OOB_Type;
    // A particle outside in its very first step was born there, so Stop and Bounce kill it as Kill
    // does rather than pull it to the border.
    if (type == O::Kill || ((type == O::Stop || type == O::Bounce) && newborn)) {
      b.lifetime = -1;
      b.position = {1e6f, 1e6f, 1e6f};
    } else if (type == O::Stop) {
      // The ground puts back the height alone and leaves x and y where they are, while the sides
      // clamp all three axes.
      if (ground)
        b.position[2] = MIN_B[2];
      else
        for (size_t a = 0; a < 3; ++a) b.position[a] = std::clamp(b.position[a], MIN_B[a], MAX_B[a]);
      v = {0, 0, 0};
    } else if (type == O::Bounce) {
      if (ground) {
        b.position[2] = MIN_B[2];
        // Gravity has already acted: -2 - 9.8 / 60 is about -2.163, which turns into +1.298 at a
        // bounciness of 0.6. The sideways parts are scaled by sliding instead.
        v = {v[0] * sliding, v[1] * sliding, -v[2] * bounciness};
      } else {
        for (size_t a = 0; a < 3; ++a) {
          // Every axis that is outside scales the whole velocity once, so a corner hit loses speed
          // twice. For the side bounce row (2, 0.5, 0) becomes (-1.2, 0.3, 0).
          if (c[a] >= 0 && c[a] <= 1) continue;
          for (size_t k = 0; k < 3; ++k) v[k] *= k == a ? -bounciness : bounciness;
        }
        for (size_t a = 0; a < 3; ++a) b.position[a] = std::clamp(b.position[a], MIN_B[a], MAX_B[a]);
      }
    }
  }
  if (!frozen) b.bits &= ~GPU_PARTICLE_BIT_FROZEN;
  // The stored velocity is rounded to halves after each step, as in the GPU record. The position
  // is kept in full floats there and here.
  for (size_t a = 0; a < 3; ++a) b.velocity[a] = h(v[a]);
}

class Particle_Physics : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Particles_Physics_2, P::Particles_Physics_16});
    grid(GRID);
    Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = VOXEL;
    s.zero_position_in_units = {0.8f, 0.8f, 0.0f};
    // Steps per second, so one step lasts 1 / 60 s, the delta the tests hand to the replica.
    s.timestep = 60.0f;
    s.cam_pos = {0.0f, -40.0f, 8.0f};
    s.particles_data.has_particles = true;
    // Groups of one make each particle its own leader. The trail tests raise this.
    s.particles_data.part_trail_group = 1;
    s.particles_data.part_trail_folding = 1;
    // Every texel holds the same velocity, so the expected pull does not depend on where or how
    // the grid is sampled.
    upload(T::Velocity, 0, std::vector<Vec4>(texels(T::Velocity), Vec4{GRID_VELOCITY[0], GRID_VELOCITY[1], 0, 0}));
    // A table of 64 curves with 256 samples each. Curve 9, the one emitters() selects as the size
    // curve, is 0.5 throughout and the others are 1, so a wrong index changes the trail radius.
    std::vector<float> curves(256 * 64, 1.0f);
    std::fill_n(curves.begin() + 9 * 256, 256, DISPLAY_CURVE);
    const Texture_Swap_Chain& c = ctx->texture(T::Curve_Array_Texture);
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(c, 0)), 0, 0, 0, 256, 64, GL_RED, GL_FLOAT,
                              curves.data());
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gp.pool_size = POOL;
    gl::api.CreateBuffers(1, &gp.ssbo);
    // Allocated without contents, so a test has to call write() before the first step or the
    // records are undefined.
    gl::api.NamedBufferData(gp.ssbo, GLsizeiptr(POOL * int64_t(sizeof(GPU_particle))), nullptr, GL_STATIC_DRAW);
    gl::api.CreateBuffers(1, &gp.ssbo_limited);
    gl::api.NamedBufferData(gp.ssbo_limited, GLsizeiptr(POOL * 8), nullptr, GL_STATIC_DRAW);
    gp.emitter_cnt = 8;
    gl::api.CreateBuffers(1, &gp.ssbo_emitter);
    gl::api.NamedBufferData(gp.ssbo_emitter, 8 * 176, nullptr, GL_STATIC_DRAW);
    gl::api.CreateBuffers(1, &gp.ssbo_counters_emission);
    gl::api.NamedBufferData(gp.ssbo_counters_emission, 32, nullptr, GL_STATIC_DRAW);
  }
  void TearDown() override {
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    Simulation_Context& s = ctx->sim_ctx;
    // Four of these are not created in SetUp and can still be 0, which is why each name is tested
    // before it is deleted.
    for (uint32_t* b : {&gp.ssbo, &gp.ssbo_limited, &gp.ssbo_emitter, &gp.ssbo_counters_emission, &s.ssbo_forces,
                        &s.ssbo_distance_fields, &s.ssbo_distance_fields_collider, &s.ssbo_distance_fields_particles})
      if (*b != 0) gl::api.DeleteBuffers(1, b);
    Solver::TearDown();
  }
  // A sphere of radius 3 voxels at the grid's centre, a collider of the
  // particles alone.
  void sphere_collider() {
    Simulation_Context& s = ctx->sim_ctx;
    Distance_Op sphere;
    sphere.type = EMIT_TYPE_SPHERE;
    // No rotation, and the previous pose equals the current one, so the collider stands still and
    // adds no velocity of its own.
    sphere.rot = sphere.previous_rot = {0.0f, 0.0f, 0.0f, 1.0f};
    sphere.scale = sphere.previous_scale = 1.0f;
    // Position and radius are in voxels of the grid, not in world units.
    sphere.pos = sphere.previous_pos = {8.0f, 8.0f, 8.0f};
    sphere.params[0] = 3.0f;
    s.uniforms_distance_ops_colliders = {sphere};
    s.uniforms_distance_ops_colliders_max_depth = 1;
    s.collision_uniforms.colliderCount = 1;
    Uniforms_Advect_Collider& c = s.collision_uniforms.collider[0];
    c.start_shapes = 0;
    c.num_shapes = 1;
    c.collider_active = 1.0f;
    c.flags.bits = 32;  // particle collider
  }
  // One emitter record per entry; the grid link of the first.
  void emitters(const std::vector<Emitter_Settings>& list) {
    // Cleared first, so an entry's place in the list is the emitter number that particles refer to
    // in their low bits.
    ctx->sim_ctx.particles_emitters_data.clear();
    for (const Emitter_Settings& e : list) {
      Particles_Emitter_Data d{};
      d.part_velocity_damping = e.damping;
      d.part_gravity_intensity = e.gravity;
      d.part_bound_type = e.bound;
      d.part_ground_type = e.ground;
      d.particles_size_curve = 9;
      d.part_unfreeze_min_simulation_force = e.unfreeze_simulation;
      // Keeps forces from thawing particles, which leaves the grid's velocity as the one cause
      // under test.
      d.part_unfreeze_min_particles_force = 1e9f;
      d.flags = e.flags;
      ctx->sim_ctx.particles_emitters_data.push_back(d);
    }
    // One value for all the particles, so it cannot differ by emitter. The list must not be empty.
    ctx->sim_ctx.particles_data.part_simulation_connected = list.front().connected;
  }
  void emitter(const Emitter_Settings& e) { emitters({e}); }
  void write(const std::vector<GPU_particle>& records) {
    // The whole pool is rewritten each time, with dead records behind the given ones, so nothing
    // survives from an earlier row. There must be no more than POOL records.
    std::vector<GPU_particle> pool(POOL);
    for (GPU_particle& p : pool) p.lifetime = -1.0f;
    std::copy(records.begin(), records.end(), pool.begin());
    gl::api.NamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, GLsizeiptr(POOL * int64_t(sizeof(GPU_particle))),
                               pool.data());
  }
  std::vector<GPU_particle> read(size_t count) {
    std::vector<GPU_particle> out(count);
    // The shader's writes to the buffer are not ordered against a read by the API without this
    // barrier.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, GLsizeiptr(count * int64_t(sizeof(GPU_particle))),
                                  out.data());
    return out;
  }
  std::vector<int32_t> keys(size_t count) {
    std::vector<int32_t> out(count);
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo_limited, 0, GLsizeiptr(count * 4), out.data());
    return out;
  }
};

void expect_matches(const GPU_particle& got, const Body& want, const std::string& what) {
  // For the dead only the sign of the lifetime counts, and their age is not compared. Their
  // position is: at 1e6 floats lie 0.0625 apart, so a killed particle must match exactly.
  EXPECT_EQ(got.lifetime > 0, want.lifetime > 0) << what;
  if (want.lifetime > 0) {
    EXPECT_NEAR(got.current_lifetime, want.current_lifetime, 1e-5f) << what;
  }
  for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(got.position[a], want.position[a], 2e-4f) << what << " axis " << a;
  // The tolerance grows with the speed because halves do: at 5 units a second it is 0.012.
  const F3 v = {lo(got.velocity_xy), hi(got.velocity_xy), lo(got.velocityz_fuel)};
  for (size_t a = 0; a < 3; ++a)
    EXPECT_NEAR(v[a], want.velocity[a], 2e-3f * (1 + std::abs(want.velocity[a]))) << what << " velocity " << a;
}

TEST_F(Particle_Physics, LeadersFollowTheReplicaForOneAndTenSteps) {
  using O = Particle_OOB_Type;
  struct Row {
    const char* what;
    Emitter_Settings e;
    Body b;
  };
  auto body = [](F3 p, F3 v, float physics = 1.0f, float age = 0.5f) {
    Body b;
    b.position = p;
    b.velocity = v;
    b.physics = physics;
    b.current_lifetime = age;
    return b;
  };
  const Row rows[] = {
      {"damping and gravity", {30, 2.0f}, body({0.0f, 0.0f, 0.8f}, {0.6f, -0.3f, 0.5f})},
      {"half physics follows the grid", {0, 0}, body({0.1f, 0.0f, 0.5f}, {0, 0, 1}, 0.5f)},
      {"zero physics moves with the grid", {0, 0}, body({0.0f, 0.2f, 0.5f}, {0, 0, 0}, 0.0f)},
      {"ground kill", {0, 9.8f, O::Ignore, O::Kill}, body({0.0f, 0.0f, 0.01f}, {0, 0, -2})},
      {"ground stop", {0, 9.8f, O::Ignore, O::Stop}, body({0.0f, 0.0f, 0.01f}, {0.5f, 0, -2})},
      {"ground bounce", {0, 9.8f, O::Ignore, O::Bounce}, body({0.0f, 0.0f, 0.01f}, {0.5f, 0.3f, -2})},
      {"newborn below the grid dies by stop", {0, 0, O::Ignore, O::Stop}, body({0.0f, 0.0f, -0.1f}, {0, 0, 0}, 1, 0)},
      {"newborn below the grid dies by bounce", {0, 0, O::Ignore, O::Bounce}, body({0.0f, 0.0f, -0.1f}, {0, 0, 0}, 1, 0)},
      {"side bounce", {0, 0, O::Bounce, O::Ignore}, body({0.79f, 0.0f, 0.5f}, {2, 0.5f, 0})},
      {"side stop", {0, 0, O::Stop, O::Ignore}, body({-0.79f, 0.79f, 0.5f}, {-2, 2, 0})},
      {"side kill", {0, 0, O::Kill, O::Ignore}, body({0.0f, 0.79f, 1.59f}, {0, 1, 1})},
      {"side ignore", {0, 0, O::Ignore, O::Ignore}, body({0.79f, 0.0f, 0.5f}, {2, 0, 0})},
      {"ageing to death", {0, 0}, body({0.0f, 0.0f, 0.5f}, {0, 0, 0}, 1, 3.95f)},
      {"born mid-step moves for the rest of it", {0, 0}, [] {
         // Built in place because body() takes no time offset. It moves 1.2 x 0.75 / 60 = 0.015 in
         // the first step and 0.02 in each later one.
         Body b;
         b.position = {0.0f, 0.0f, 0.5f};
         b.velocity = {1.2f, 0, 0};
         b.time_offset = 0.25f;
         return b;
       }()},
  };
  // Every row at once: row i's particle belongs to emitter i.
  std::vector<Emitter_Settings> settings;
  std::vector<GPU_particle> records;
  std::vector<Body> want;
  for (const Row& r : rows) {
    Emitter_Settings e = r.e;
    // The context takes this from the first emitter while the replica reads it from each one, so
    // all rows need the same value.
    e.connected = 1.0f;
    settings.push_back(e);
    Body b = r.b;
    b.bits = uint32_t(want.size());
    records.push_back(record(b));
    want.push_back(b);
  }
  emitters(settings);
  write(records);
  for (int step = 1; step <= 10; ++step) {
    do_GPU_particles_physics(*ctx);
    for (size_t i = 0; i < want.size(); ++i) replica_step(want[i], settings[i], 1.0f / 60.0f);
    // The first step shows each rule by itself, and the tenth shows what adds up, such as rounding
    // or a second bounce. Both sides advance on every step in between.
    if (step != 1 && step != 10) continue;
    const std::vector<GPU_particle> got = read(want.size());
    for (size_t i = 0; i < want.size(); ++i)
      expect_matches(got[i], want[i], std::string(rows[i].what) + ", steps " + std::to_string(step));
  }
}

TEST_F(Particle_Physics, NoTimestepMeansNoMotion) {
  ctx->sim_ctx.timestep = 0.0f;
  emitter({0, 9.8f});
  Body b;
  b.position = {0.1f, 0.2f, 0.3f};
  b.velocity = {1, 1, 1};
  write({record(b)});
  do_GPU_particles_physics(*ctx);
  const GPU_particle got = read(1)[0];
  // Compared exactly: with a step of zero length neither the velocity nor gravity may change a
  // single bit of it.
  EXPECT_EQ(got.position, b.position);
  EXPECT_EQ(got.current_lifetime, b.current_lifetime);
}

TEST_F(Particle_Physics, FrozenParticlesHoldUntilSomethingUnfreezesThem) {
  struct Row {
    const char* what;
    int32_t flags;
    float unfreeze_simulation;
    bool moves, ages;
  };
  // Flag 256 stops the ageing as well while the particle is frozen. In the last row the grid's
  // 0.56 exceeds 0.1, so the particle thaws and moves within the same step.
  const Row rows[] = {{"frozen, ageing", 0, 1e9f, false, true},
                      {"frozen, paused until unfreeze", 256, 1e9f, false, false},
                      {"unfrozen by the grid's velocity", 256, 0.1f, true, true}};
  for (const Row& r : rows) {
    Emitter_Settings e{0, 0, Particle_OOB_Type::Ignore, Particle_OOB_Type::Ignore, 1.0f, r.unfreeze_simulation, r.flags};
    emitter(e);
    Body b;
    b.position = {0.0f, 0.0f, 0.5f};
    b.velocity = {1, 0, 0};
    b.bits = GPU_PARTICLE_BIT_FROZEN;
    write({record(b)});
    do_GPU_particles_physics(*ctx);
    const GPU_particle got = read(1)[0];
    EXPECT_EQ(got.position != b.position, r.moves) << r.what;
    EXPECT_EQ(got.current_lifetime != b.current_lifetime, r.ages) << r.what;
    // The frozen bit has to be gone exactly when the particle moved, or it would be held again in
    // the next step.
    EXPECT_EQ((got.packed_bounciness_sliding & GPU_PARTICLE_BIT_FROZEN) == 0, r.moves) << r.what;
  }
}

TEST_F(Particle_Physics, PointForcePushesAwayFromItsCentre) {
  // A point force of constant intensity 0.6 at grid point (2.5, 8.5, 5.5);
  // the particle at world (0.3, 0, 0.5) sits at grid point (11.5, 8.5, 5.5),
  // straight along +x from it.
  Force f;
  f.rot = {0.0f, 0.0f, 0.0f, 1.0f};
  f.pos = {2.5f, 8.5f, 5.5f};
  f.scale = 1.0f;
  f.type = 0;
  f.params[0] = 1.0f;
  f.params[3] = f.params[4] = 0.6f;
  f.params[5] = f.params[6] = 1.0f;
  f.weighting_params = {0.0f, 0.0f, 0.0f, 1.0f};
  ctx->sim_ctx.uniforms_particles_forces = {f};
  const float dt = 1.0f / 60.0f;
  // 0.6 / 60 x 10 = 0.1.
  const float push = 0.6f * dt * UNITS;  // the force's velocity change in one step
  struct Row {
    float tightness;  // percent
    float dv;
  };
  // Tightness decides where the push goes. At 0 all of it becomes velocity, at 100 all of it
  // shifts the position by 0.1 at once, and at 50 each gets half: 0.05 of velocity and a shift of
  // 0.05.
  const Row rows[] = {{0.0f, push}, {100.0f, 0.0f}, {50.0f, push / 2}};
  for (const Row& r : rows) {
    emitter({});
    ctx->sim_ctx.particles_emitters_data[0].part_tightness = r.tightness;
    Body b;
    b.position = {0.3f, 0.0f, 0.5f};
    write({record(b)});
    do_GPU_particles_physics(*ctx);
    const GPU_particle got = read(1)[0];
    EXPECT_NEAR(lo(got.velocity_xy), r.dv, 1e-3f) << r.tightness;
    EXPECT_NEAR(hi(got.velocity_xy), 0.0f, 1e-4f) << r.tightness;
    // Moved by the new velocity and, held tight, by the force itself.
    EXPECT_NEAR(got.position[0] - 0.3f, r.dv * dt + push * r.tightness * 0.01f, 2e-5f) << r.tightness;
  }
}

TEST_F(Particle_Physics, ForcesActAtEachParticlesMomentOfTheStep) {
  // A point force whose strength wobbles fast in time (its chaos noise): a
  // particle born half-way through a step feels it half a step later than
  // one born at its start, as a particle a half step later would.
  Force f;
  f.rot = {0.0f, 0.0f, 0.0f, 1.0f};
  f.pos = {2.5f, 8.5f, 5.5f};
  f.scale = 1.0f;
  f.type = 0;
  f.params[0] = 1.0f;
  f.params[3] = f.params[4] = 6.0f;
  f.params[5] = f.params[6] = 1.0f;
  f.chaos_params = {1.0f, 50.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  f.weighting_params = {0.0f, 0.0f, 0.0f, 1.0f};
  ctx->sim_ctx.uniforms_particles_forces = {f};
  emitter({});
  const double t = 0.25;
  Body start, middle;
  start.position = middle.position = {0.3f, 0.0f, 0.5f};
  start.time_offset = -1.0f;   // phase 0 of the step, a whole step to move
  middle.time_offset = -0.5f;  // phase 0.5, still a whole step to move
  ctx->sim_ctx.simulation_time = t;
  write({record(start), record(middle)});
  do_GPU_particles_physics(*ctx);
  const std::vector<GPU_particle> now = read(2);
  // Half a step later, so a particle at phase 0 now meets the force at the moment the one at phase
  // 0.5 met it before.
  ctx->sim_ctx.simulation_time = t + 0.5 / 60.0;
  write({record(start)});
  do_GPU_particles_physics(*ctx);
  const GPU_particle later = read(1)[0];
  const float v_start = lo(now[0].velocity_xy), v_middle = lo(now[1].velocity_xy), v_later = lo(later.velocity_xy);
  EXPECT_NEAR(v_middle, v_later, 2e-3f);
  // Guards the comparison above: with a force that did not change over half a step, it would pass
  // even if the phase were ignored.
  EXPECT_GT(std::abs(v_middle - v_start), 0.02f) << v_start << " " << v_middle;
  // Strength 6 wobbling by at most half either way.
  for (float v : {v_start, v_middle}) {
    // Strength 6 alone gives 6 / 60 x 10 = 1, so the velocity must lie between 0.5 and 1.5.
    EXPECT_GE(v, 0.5f * 6.0f / 60.0f * UNITS - 1e-3f);
    EXPECT_LE(v, 1.5f * 6.0f / 60.0f * UNITS + 1e-3f);
  }
}

TEST_F(Particle_Physics, SphereColliderBouncesAndPushesOut) {
  sphere_collider();
  emitter({});
  // World centre of the sphere: grid point 8 - 0.5 (the physics samples at
  // the voxel centre) -> (-0.05, -0.05, 0.75). A particle just inside its top
  // moving down.
  Body b;
  // The top of the sphere is at 0.75 + 0.3 = 1.05, so at 1.0 the particle is half a voxel inside.
  b.position = {-0.05f, -0.05f, 0.75f + 0.25f};
  b.velocity = {0.0f, 0.0f, -3.0f};
  // With both at 1 the hit loses no speed, and the expected velocity is simply the mirrored one.
  b.bounciness = 1.0f;
  b.sliding = 1.0f;
  write({record(b)});
  do_GPU_particles_physics(*ctx);
  const GPU_particle got = read(1)[0];
  const F3 v = {lo(got.velocity_xy), hi(got.velocity_xy), lo(got.velocityz_fuel)};
  EXPECT_GT(v[2], 2.5f) << "bounced upward";
  EXPECT_NEAR(v[0], 0.0f, 0.05f);
  // Pushed back against its motion by 1.25 x the overlap ((0.75 + 0.5) /
  // units + 2 x size), then moved by the bounced velocity.
  const float overlap = 1.25f / UNITS + 2 * h(0.02f);
  EXPECT_NEAR(got.position[2], b.position[2] + overlap * 1.25f + 3.0f / 60.0f, 2e-3f);
  // A particle far from the sphere is not touched.
  b.position = {-0.6f, -0.6f, 0.2f};
  write({record(b)});
  do_GPU_particles_physics(*ctx);
  EXPECT_NEAR(lo(read(1)[0].velocityz_fuel), -3.0f, 1e-3f);
}

TEST_F(Particle_Physics, SphereColliderSlidesAndRepels) {
  Simulation_Context& s = ctx->sim_ctx;
  // The sphere of the bounce test: radius 3 voxels about grid point
  // (8, 8, 8), world (-0.05, -0.05, 0.75); its top at world z 1.05.
  sphere_collider();
  const float size = h(0.02f);
  struct Row {
    const char* what;
    float z;  // world height above the sphere's centre column
    F3 velocity;
    float bounciness, sliding;
    float reach, intensity;  // repulsion distance and strength
    F3 want;
  };
  // Inside (2.5 voxels above the centre, half a voxel in): the normal is +z.
  // Outside, 2 voxels above the top: du = (0.75 - 2) / 10 + 2 size.
  const float du = (0.75f - 2.0f) / UNITS + 2 * size;
  // 0.085 / 0.5 x 2, about 0.34.
  const float push = std::abs(du) / (0.5f + 0.0001f) * 2.0f;
  // The normal is +z in every row, so sliding scales x and bounciness turns and scales z. At half
  // each, (2, 0, -3) becomes (1, 0, 1.5), and the tolerance covers the rounding of 0.5 to a byte.
  const Row rows[] = {
      {"slides along the surface", 1.0f, {2.0f, 0.0f, -3.0f}, 0.0f, 1.0f, 0.0f, 0.0f, {2.0f, 0.0f, 0.0f}},
      {"half bounce, half slide", 1.0f, {2.0f, 0.0f, -3.0f}, 0.5f, 0.5f, 0.0f, 0.0f, {1.0f, 0.0f, 1.5f}},
      {"repelled within reach", 1.25f, {0.0f, 0.0f, 0.0f}, 0.5f, 0.5f, 0.5f, 2.0f, {0.0f, 0.0f, push}},
      {"out of reach", 1.25f, {0.5f, 0.0f, 0.0f}, 0.5f, 0.5f, 0.05f, 2.0f, {0.5f, 0.0f, 0.0f}},
  };
  for (const Row& r : rows) {
    emitter({});
    s.particles_emitters_data[0].part_colliders_repulsion_distance = r.reach;
    s.particles_emitters_data[0].part_colliders_repulsion_intensity = r.intensity;
    Body b;
    b.position = {-0.05f, -0.05f, r.z};
    b.velocity = r.velocity;
    b.bounciness = r.bounciness;
    b.sliding = r.sliding;
    write({record(b)});
    do_GPU_particles_physics(*ctx);
    const GPU_particle got = read(1)[0];
    const F3 v = {lo(got.velocity_xy), hi(got.velocity_xy), lo(got.velocityz_fuel)};
    for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(v[a], r.want[a], 0.02f) << r.what << " axis " << a;
  }
}

TEST_F(Particle_Physics, SphereTrailGroupsShareTheLeadersLifeAndSurroundIt) {
  Particles_Data& pd = ctx->sim_ctx.particles_data;
  pd.part_trail_group = 4;
  pd.part_trail_type = Particles_Trail_Type::Sphere;
  pd.part_trail_sphere_radius = 2.0f;
  pd.part_trail_sphere_stretch = 0.0f;
  emitter({});
  Body leader;
  leader.position = {0.0f, 0.0f, 0.5f};
  // Eight equal records make two trail groups of four, led by records 0 and 4.
  std::vector<GPU_particle> group(8, record(leader));
  // The second group's leader is dead: every member's key is -1.
  for (int i = 4; i < 8; ++i) group[size_t(i)].lifetime = -1.0f;
  group[1].lifetime = group[2].lifetime = 9.0f;  // members take the leader's
  // The ids differ in both halves from a default record, so a member that took the leader's id
  // along with its state would show.
  for (size_t i = 0; i < group.size(); ++i) group[i].id_low = uint32_t(100 + i), group[i].id_high = 1;
  write(group);
  do_GPU_particles_physics(*ctx);
  const std::vector<GPU_particle> got = read(8);
  // Members are copies of the leader placed around it, each still itself.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(gpu_particle_id(got[i]), (uint64_t(1) << 32) + 100 + i) << i;
  const std::vector<int32_t> k = keys(8);
  // 2 x 0.02 x 0.5 = 0.02: the radius follows the displayed size, after the size curve.
  const float radius = 2.0f * h(0.02f) * DISPLAY_CURVE;
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(got[size_t(i)].lifetime, got[0].lifetime) << i;
    // Points spread evenly over a sphere by the golden ratio. Member 1 of 4 has kk = 1.5 and sits
    // at cos(phi) = 1 - 0.75 = 0.25. The leader is left out because it stays at the centre.
    const double kk = i + 0.5, phi = std::acos(1 - 2 * kk / 4), theta = M_PI * (1 + std::sqrt(5.0)) * kk;
    const D3 f = {std::cos(theta) * std::sin(phi), std::sin(theta) * std::sin(phi), std::cos(phi)};
    for (size_t a = 0; a < 3; ++a)
      EXPECT_NEAR(got[size_t(i)].position[a], got[0].position[a] + f[a] * radius, 1e-5) << i << " axis " << a;
  }
  const Gpu_Particles_Camera_Range cam = gpu_particles_camera_range(ctx->sim_ctx);
  for (int i = 0; i < 4; ++i) {
    D3 d;
    for (size_t a = 0; a < 3; ++a) d[a] = got[size_t(i)].position[a] - cam.camera_position_fixed[a];
    // The distance from the camera is spread over 1 to 255, near to far. Keys of 0 and below are
    // thus free to mean that nothing is drawn, and the tolerance of 1 covers rounding.
    const double key = 1 + std::clamp(std::round((norm(d) - cam.min_dist) * cam.inv_range_dist * 254), 0.0, 254.0);
    EXPECT_NEAR(k[size_t(i)], key, 1) << i;
  }
  for (int i = 4; i < 8; ++i) EXPECT_EQ(k[size_t(i)], -1) << i;
}

TEST_F(Particle_Physics, FollowTrailsStepTowardTheMemberAhead) {
  Particles_Data& pd = ctx->sim_ctx.particles_data;
  pd.part_trail_group = 4;
  pd.part_trail_type = Particles_Trail_Type::Follow;
  pd.part_trail_folding = 2;
  pd.part_trail_inertia = 1.0f;
  pd.part_trail_inverted_ramp = 0.0f;
  emitter({});
  std::vector<GPU_particle> group;
  for (int i = 0; i < 4; ++i) {
    Body b;
    b.position = {0.1f * float(i), 0.0f, 0.5f};
    b.velocity = {-1.2f, 0, 0};
    group.push_back(record(b));
    // Ids 3, 10, 17 and 24, all different, so a copied one is recognised.
    group.back().id_low = uint32_t(7 * i + 3);
  }
  write(group);
  do_GPU_particles_physics(*ctx);
  const std::vector<GPU_particle> got = read(4);
  // Members take the state of the one ahead, not its id.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(gpu_particle_id(got[size_t(i)]), uint64_t(7 * i + 3)) << i;
  // M = 2, S = 2: member 1 is the leader's stored record moved by half its
  // velocity step; member 3 lies halfway between member 1 less a velocity
  // step and member 1.
  const float dt = 1.0f / 60.0f;
  const float v = h(-1.2f);
  // With v x dt = -0.02 the members end at -0.02 for the leader, -0.03 for member 1 and -0.02 for
  // member 3, although member 3 began at 0.3.
  EXPECT_NEAR(got[0].position[0], v * dt, 1e-5f);
  EXPECT_NEAR(got[1].position[0], got[0].position[0] + v * 0.5f * dt, 1e-5f);
  EXPECT_NEAR(got[3].position[0], got[1].position[0] - v * dt * 0.5f, 1e-5f);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(got[size_t(i)].lifetime, got[0].lifetime);
  // The physics runs a quarter of the pool's invocations: the leaders.
  EXPECT_NEAR(got[2].position[0], 0.2f, 1e-6f) << "member 2 is no leader and keeps its place";
}

TEST_F(Particle_Physics, CollidersDeeperThanEveryVariantSkipTheStep) {
  ctx->sim_ctx.uniforms_distance_ops_colliders_max_depth = 22;
  emitter({0, 9.8f});
  Body b;
  b.position = {0.1f, 0.2f, 0.3f};
  write({record(b)});
  do_GPU_particles_physics(*ctx);
  // Gravity would have moved the particle by about 9.8 / 3600 = 0.0027, so an equal position shows
  // that the step did not run.
  EXPECT_EQ(read(1)[0].position, b.position);
}

// With a yield to make, the physics of a pool whose leaders evaluate a
// particle collider runs in pieces of whole groups of trail groups, each
// after a yield that binds buffers of its own on every binding, and gives
// the whole pass's records and keys bit for bit: the whole pool at its last
// step in one, one past it in two (the last partial), one group a piece.
TEST_F(Particle_Physics, CollidersInBoundedPiecesGiveTheWholePass) {
  Simulation_Context& s = ctx->sim_ctx;
  sphere_collider();
  s.particles_data.part_trail_group = 2;
  emitter({});
  // 576 trail groups: two whole groups of 256 invocations and a part.
  constexpr int64_t pool = 1152;
  // 576 leaders are 2 x 256 + 64, so the last work group is only partly filled.
  constexpr uint32_t leaders = pool / 2;
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  gp.pool_size = pool;
  // The names of the buffers stay and their storage is replaced by a larger one, so TearDown needs
  // no change.
  gl::api.NamedBufferData(gp.ssbo, GLsizeiptr(pool * int64_t(sizeof(GPU_particle))), nullptr, GL_STATIC_DRAW);
  gl::api.NamedBufferData(gp.ssbo_limited, GLsizeiptr(pool * 8), nullptr, GL_STATIC_DRAW);
  std::vector<GPU_particle> start(pool);
  for (int64_t i = 0; i < pool; ++i) {
    // Spread through the grid, many of them inside the sphere.
    Body b;
    // The periods 11, 7 and 13 share no factor, so a position repeats only after 1001 records and
    // a piece that worked on the wrong range would be noticed.
    b.position = {-0.7f + 1.4f * float(i % 11) / 10, -0.7f + 1.4f * float(i % 7) / 6, 0.1f + 1.4f * float(i % 13) / 12};
    b.velocity = {0.5f, -1.0f, -3.0f};
    start[size_t(i)] = record(b);
  }
  // The budgets below rest on the cost of a trail group, so a changed count of collider operations
  // should fail here first.
  ASSERT_EQ(particle_collider_operations(s, Particle_Collider_Pass::Physics), 7u);
  const uint64_t whole = leaders * physics_trail_group_cost(s, 2);
  // The budget decides the number of pieces: all the work fits in one, one unit less needs two,
  // and a budget of 1 leaves one work group a piece, which makes three.
  const render_test::Piece_Case cases[] = {
      {"no yield to make", false, 1, 1},
      {"the whole pool at its last step", true, whole, 1},
      {"one past it", true, whole - 1, 2},
      {"one group a piece", true, 1, 3},
  };
  std::vector<GPU_particle> want;
  std::vector<int32_t> want_keys;
  for (const render_test::Piece_Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case starts from the same records and from keys set to 0, so a trail group that a piece
    // skipped cannot pass on the results of the case before.
    gl::api.NamedBufferSubData(gp.ssbo, 0, GLsizeiptr(pool * int64_t(sizeof(GPU_particle))), start.data());
    gl::api.ClearNamedBufferData(gp.ssbo_limited, GL_R32I, GL_RED_INTEGER, GL_INT, nullptr);
    render_test::run_piece_case(*ctx, k, [&] { do_GPU_particles_physics(*ctx); }, 0,
                                render_test::Foreign_Frames::Draws::Raster);
    const std::vector<GPU_particle> got = read(pool);
    const std::vector<int32_t> got_keys = keys(pool);
    // The first case runs undivided and becomes the reference for the others.
    if (want.empty()) {
      want = got;
      want_keys = got_keys;
      // The last trail group's leader moved too.
      EXPECT_NE(std::memcmp(&got[pool - 2], &start[pool - 2], sizeof(GPU_particle)), 0);
      continue;
    }
    // Compared as bytes, because the pieces do the same arithmetic on the same input and leave no
    // room for a tolerance.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(GPU_particle)), 0);
    EXPECT_EQ(got_keys, want_keys);
  }
}

}  // namespace
}  // namespace solver_test
