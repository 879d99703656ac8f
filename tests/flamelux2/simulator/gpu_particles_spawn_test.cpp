// Spawning: where each emission type puts its particles (checked against
// CPU signed distances after undoing the emitter's transform), the records
// each emitter's range covers, the particles that are written dead, and the
// packed word, sizes and lifetimes against a CPU replica of the randoms.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/simulation_model.h"
#include "flamelux2/simulator/types_structs.h"
#include "render_fixture.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

// One minimum-size block is the whole pool. SetUp allocates twice this many records, so every
// range a test reads back has to end before 2 * POOL.
constexpr int64_t POOL = GPU_PARTICLES_MIN_BLOCK;
constexpr int GRID = 16;

// A record packs two half floats into each 32-bit word. lo unpacks bits 0 to 15 and hi bits 16 to
// 31, so for color_zw lo gives z and hi gives w.
float lo(uint32_t w) { return Imath::half(Imath::half::FromBits, uint16_t(w & 0xffff)); }
float hi(uint32_t w) { return Imath::half(Imath::half::FromBits, uint16_t(w >> 16)); }

using F3 = std::array<float, 3>;

// The multiplications must wrap modulo 2^32, hence the uint32_t. The divisor rounds to 2^32 as a
// float, and so do the largest products, so a component lies in [0, 1] with 1 itself reachable. An
// input of 0 gives three zeros.
F3 hash31(uint32_t q) {
  const uint32_t m = (q * 1597334673u) ^ (q * 3812015801u) ^ (q * 2798796415u);
  return {float(m * 1597334673u) / 4294967295.0f, float(m * 3812015801u) / 4294967295.0f,
          float(m * 2798796415u) / 4294967295.0f};
}

// The emitter's placement: at (0.5, -0.25, 1) turned a quarter about z.
constexpr F3 ORIGIN = {0.5f, -0.25f, 1.0f};
// Sine and cosine of 45 degrees, half of the quarter turn, as the z and w of the emitter's
// quaternion need.
const float S45 = std::sqrt(0.5f);

// The local position of a world position: the quarter turn undone.
D3 local(const std::array<float, 3>& world) {
  // A quarter turn about z takes (x, y) to (-y, x), so undoing it takes (x, y) to (y, -x). The
  // world point (0.5, 0.75, 1) is (0, 1, 0) from the origin and becomes (1, 0, 0). The translation
  // comes off first, because the turn is about the emitter and not about the world's origin.
  const D3 d = {world[0] - ORIGIN[0], world[1] - ORIGIN[1], world[2] - ORIGIN[2]};
  return {d[1], -d[0], d[2]};
}

double len2(double x, double y) { return std::sqrt(x * x + y * y); }

// Takes half sizes. Outside, the result is the length of the positive excesses; inside, it is the
// least negative of the three. With half = (0.3, 0.2, 0.25) the point (0.4, 0, 0) gives 0.1 and
// the centre gives -0.2, the nearest face.
double box_sdf(D3 p, D3 half) {
  D3 d;
  for (size_t a = 0; a < 3; ++a) d[a] = std::abs(p[a]) - half[a];
  const D3 out = {std::max(d[0], 0.0), std::max(d[1], 0.0), std::max(d[2], 0.0)};
  return norm(out) + std::min(std::max({d[0], d[1], d[2]}), 0.0);
}

// Works in the (radius, z) plane: r1 is the radius at z = -h and r2 the one at z = +h. (cax, cay)
// is the offset to the nearer cap, (cbx, cby) the offset to the slanted side, and the smaller of
// the two lengths wins. It is negative only when the point is both within the side and between the
// caps. For radii 0.8 and 0.4 and h = 1 the centre gives about -0.588, the distance to the side.
double capped_cone(D3 p, double r1, double r2, double h) {
  const double qx = len2(p[0], p[1]), qy = p[2];
  const double k1x = r2, k1y = h, k2x = r2 - r1, k2y = 2 * h;
  const double cax = qx - std::min(qx, qy < 0 ? r1 : r2), cay = std::abs(qy) - h;
  // Projects the point on the side segment, clamped to its ends: t = 0 is the top rim (r2, h) and
  // t = 1 the bottom rim (r1, -h). The denominator is zero only if both rims coincide.
  const double t = std::clamp(((k1x - qx) * k2x + (k1y - qy) * k2y) / (k2x * k2x + k2y * k2y), 0.0, 1.0);
  const double cbx = qx - k1x + k2x * t, cby = qy - k1y + k2y * t;
  const double s = (cbx < 0 && cay < 0) ? -1 : 1;
  return s * std::sqrt(std::min(cax * cax + cay * cay, cbx * cbx + cby * cby));
}

// The hull of a sphere of radius r1 at z = 0 and one of radius r2 at z = h. Unlike capped_cone, h
// is the full distance between the centres and the shape starts at the local origin instead of
// being centred on it. Needs h above 0 and |r1 - r2| no larger than h, or the square root has a
// negative argument.
double rounded_cone(D3 p, double r1, double r2, double h) {
  const double qx = len2(p[0], p[1]), qy = p[2];
  const double b = (r1 - r2) / h, a = std::sqrt(1 - b * b);
  // How far along the slanted side the point projects. Below 0 the bottom sphere is nearest, above
  // a * h the top one, and in between the straight side. With radii 0.8 and 0.4 and h = 1, b is
  // 0.4 and a about 0.917.
  const double k = -b * qx + a * qy;
  if (k < 0) return len2(qx, qy) - r1;
  if (k > a * h) return len2(qx, qy - h) - r2;
  return qx * a + qy * b - r1;
}

// Shape sizes shared by the table's emitters.
constexpr F3 BOX = {0.3f, 0.2f, 0.25f};
constexpr float BEVEL = 0.05f;
constexpr float RADIUS = 0.3f;
constexpr F3 ELLIPSOID = {0.3f, 0.15f, 0.2f};
constexpr float CYL_R = 0.25f, CYL_H = 0.4f, TUBE = 0.1f;
constexpr float SPIRAL_R = 0.3f, SPIRAL_REV = 2.0f, SPIRAL_H = 0.5f, SPIRAL_PINCH = 0.5f;
constexpr float TORUS_MINOR = 0.08f, TORUS_MAJOR = 0.25f;

// The box size the rounded box, capsule, rounded cylinder and cones read
// their dimensions from.
F3 box_size_of(Particle_Emission_Type type) {
  using E = Particle_Emission_Type;
  // These values go into the emitter's box size and also into shape_sdf, so emitter and expected
  // shape change together. The components mean something different for each type, and the
  // capsule's third is not read by shape_sdf.
  switch (type) {
    case E::Capsule: return {0.3f, 0.1f, 0.0f};              // length, radius
    case E::Rounded_Cylinder: return {0.3f, 0.2f, 0.05f};    // radius, half height, rounding
    case E::Cone:
    case E::Rounded_Cone: return {0.8f, 0.4f, 1.0f};         // bottom and top radius, half height
    default: return BOX;
  }
}

// Signed distance of local point p to the shape of `type` (negative inside).
double shape_sdf(Particle_Emission_Type type, D3 p) {
  using E = Particle_Emission_Type;
  // A result of 0 is on the surface. Some branches are not true distances away from it, but the
  // tests only need the sign and the size of small errors near 0.
  const D3 box = {BOX[0], BOX[1], BOX[2]};
  const F3 c = box_size_of(type);
  const D3 cone = {c[0], c[1], c[2]};
  switch (type) {
    case E::Point:
    case E::Not_Allowed: return norm(p);
    case E::Box: return box_sdf(p, box);
    case E::Sphere: return norm(p) - RADIUS;
    // Measured in units of the semi-axes and not in world units: 1e-3 here is 1.5e-4 along y and
    // 3e-4 along x. The zero level is exact.
    case E::Ellipsoid: return norm({p[0] / ELLIPSOID[0], p[1] / ELLIPSOID[1], p[2] / ELLIPSOID[2]}) - 1.0;
    // The larger of two distances intersects two solids: the full sphere and the half space z >=
    // 0. The flat side belongs to the surface as well.
    case E::Hemisphere: return std::max(norm(p) - RADIUS, -p[2]);
    case E::Cylinder: return std::max(len2(p[0], p[1]) - CYL_R, std::abs(p[2]) - CYL_H / 2);
    case E::Tube: {
      const double r = len2(p[0], p[1]);
      // Three limits at once: no further out than 0.25, no further in than 0.25 - 0.1 = 0.15, and
      // within half the height of the centre.
      return std::max({r - CYL_R, (CYL_R - TUBE) - r, std::abs(p[2]) - CYL_H / 2});
    }
    case E::Spiral: {
      // u is the share of the height climbed, running from 0 at the local origin to 1 at the top.
      // It gives both the angle and the radius, so the height alone fixes the expected point. At u
      // = 0.25 the angle is pi and the radius 0.2625, so the point is (0, -0.2625, 0.125).
      const double u = p[2] / SPIRAL_H;
      const double a = 2 * M_PI * SPIRAL_REV * u;
      // The factor falls linearly from 1 at the bottom to 1 - SPIRAL_PINCH at the top, so the
      // radius goes from 0.3 to 0.15.
      const double r = SPIRAL_R * (1 + (1 - SPIRAL_PINCH - 1) * u);
      // Off either end there is no point of the curve at this height, so a distance far above the
      // tolerance makes the check fail.
      if (u < -1e-6 || u > 1 + 1e-6) return 1.0;
      return len2(p[0] - std::sin(a) * r, p[1] - std::cos(a) * r);
    }
    case E::Torus: return len2(len2(p[0], p[1]) - TORUS_MAJOR, p[2]) - TORUS_MINOR;
    case E::Rounded_Box: {
      // The inner box shrinks by bevel times sqrt 2 on each axis and is then grown by twice the
      // bevel, so the faces end up slightly outside the box size: along x, 0.3 - 0.0707 + 0.1 =
      // 0.3293.
      const D3 inner = box - D3{BEVEL, BEVEL, BEVEL} * std::sqrt(2.0);
      return box_sdf(p, inner) - 2 * BEVEL;
    }
    case E::Capsule: {
      // The nearest point of the core segment. Its length of 0.3 leaves out the round ends, so
      // with the radius of 0.1 the capsule reaches 0.25 either way along z.
      const double z = std::clamp(p[2], -cone[0] / 2, cone[0] / 2);
      return norm({p[0], p[1], p[2] - z}) - cone[1];
    }
    case E::Rounded_Cylinder: {
      // The cylinder is shrunk by its rounding, to radius 0.25 and half height 0.15, and grown
      // back by 0.05 at the end. The flat sides stay at 0.3 and 0.2 and only the rims become
      // round.
      const double dx = std::abs(len2(p[0], p[1])) - (cone[0] - cone[2]);
      const double dy = std::abs(p[2]) - (cone[1] - cone[2]);
      return std::min(std::max(dx, dy), 0.0) + len2(std::max(dx, 0.0), std::max(dy, 0.0)) - cone[2];
    }
    case E::Cone: return capped_cone(p, cone[0], cone[1], cone[2]);
    case E::Rounded_Cone: return rounded_cone(p, cone[0], cone[1], cone[2]);
    // A type without a formula fails the tolerance check instead of passing unnoticed.
    default: return 1e9;
  }
}

// A still emitter that spawns exactly `count` particles a step: the rate is per second and a step
// is a sixtieth of one, so 1000 asks for 60000 a second. Equal minimum and maximum values take the
// randoms out of size, mass, physics and lifetime; tests that need a range set their own.
Particles_Emitter_Data base_emitter(float count) {
  Particles_Emitter_Data e{};
  // Three equal positions and three equal rotations leave the emitter without velocity, so what a
  // test sees in its particles comes only from what it sets itself.
  e.position = e.previous_position = e.penultimate_position = ORIGIN;
  e.rotation_q = e.previous_rotation_q = e.penultimate_rotation_q = {0.0f, 0.0f, S45, S45};
  e.part_emitter_active = true;
  e.part_emission_rate = count * 60.0f;
  e.part_emission_box_size = BOX;
  e.part_emission_box_bevel = BEVEL;
  e.part_emission_sphere_radius = RADIUS;
  e.part_emission_ellipsoid_size = ELLIPSOID;
  e.part_emission_cylinder_radius = CYL_R;
  e.part_emission_cylinder_height = CYL_H;
  e.part_emission_tube_thickness = TUBE;
  e.part_emission_spiral_radius = SPIRAL_R;
  e.part_emission_spiral_revolutions = SPIRAL_REV;
  e.part_emission_spiral_height = SPIRAL_H;
  e.part_emission_spiral_pinching = SPIRAL_PINCH;
  e.part_emission_torus_minor_radius = TORUS_MINOR;
  e.part_emission_torus_major_radius = TORUS_MAJOR;
  e.particles_min_size = e.particles_max_size = 0.01f;
  e.particles_min_mass = e.particles_max_mass = 1.0f;
  e.particles_min_physics = e.particles_max_physics = 1.0f;
  e.particles_min_lifetime = e.particles_max_lifetime = 2.0f;
  e.particles_initial_color = {1.0f, 0.5f, 0.25f, 1.0f};
  e.particles_alpha = 100.0f;
  e.particles_cycle_duration = 1.0f;
  e.particles_noise_frequency = 1.0f;
  e.particles_max_speed = 1.0f;
  e.part_speed_scale = 1.0f;
  // The replicas of the two styles divide by these counts, so neither may be 0.
  e.part_style_entangled_count = 8;
  e.part_style_clumped_count = 8;
  return e;
}

// Gives each test a pool of dead records, an emitter buffer and a counter buffer, and curve layers
// with known values. A test reads the append position, calls spawn, then reads the records from
// that position on.
class Particle_Spawn : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Particles_Init, P::Particles_Spawn_2, P::Particles_Spawn_4, P::Copy_Part});
    grid(GRID);
    Simulation_Context& s = ctx->sim_ctx;
    // With 16 voxels of 0.1 the grid is 1.6 wide. The zero position shifts it to -0.8 .. 0.8 in x
    // and y and 0 .. 1.6 in z. The emitter's origin (0.5, -0.25, 1) is thus at voxel (13, 5.5,
    // 10), inside the grid.
    s.voxel_size = 0.1f;
    s.zero_position_in_units = {0.8f, 0.8f, 0.0f};
    s.particles_data.has_particles = true;
    // One record per trail group, so each record is its own leader and any start and count are
    // covered in full.
    s.particles_data.part_trail_group = 1;
    s.uniforms_distance_ops_particles_max_depth = 1;
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gp.pool_size = POOL;
    gp.compact_actual_block_size = GPU_PARTICLES_MIN_BLOCK;
    gl::api.CreateBuffers(1, &gp.ssbo);
    // The storage has no defined contents until the init dispatch below has run.
    gl::api.NamedBufferData(gp.ssbo, GLsizeiptr(2 * POOL * int64_t(sizeof(GPU_particle))), nullptr, GL_STATIC_DRAW);
    // Must match the room made in the emitter buffer on the next lines; the tests use at most
    // three emitters at once.
    gp.emitter_cnt = 8;
    gl::api.CreateBuffers(1, &gp.ssbo_emitter);
    gl::api.NamedBufferData(gp.ssbo_emitter, 8 * 176, nullptr, GL_STATIC_DRAW);
    gl::api.CreateBuffers(1, &gp.ssbo_counters_emission);
    gl::api.NamedBufferData(gp.ssbo_counters_emission, 32, nullptr, GL_STATIC_DRAW);
    // Pool_Init kills every record.
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
    // Covers both halves of the buffer and must come after the bind above. Tests rely on it: a
    // record that no spawn has touched reads back with lifetime -1.
    dispatch(*ctx, P::Particles_Init, {uint32_t(2 * POOL), 1, 1}, true);
    // Curve layer 3 holds 0.25 everywhere, the others 1.
    std::vector<float> curves(256 * 64, 1.0f);
    // The layers follow each other in 256-texel rows, so layer n starts at n * 256. A constant
    // layer makes a ramp lookup independent of the index it is read at.
    std::fill_n(curves.begin() + 3 * 256, 256, 0.25f);
    const Texture_Swap_Chain& c = ctx->texture(T::Curve_Array_Texture);
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(c, 0)), 0, 0, 0, 256, 64, GL_RED, GL_FLOAT,
                              curves.data());
  }
  void TearDown() override {
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    Simulation_Context& s = ctx->sim_ctx;
    // The list also names buffers SetUp does not create; those still at 0 are skipped. This has to
    // run before the base class's TearDown, as it still uses the context.
    for (uint32_t* b : {&gp.ssbo, &gp.ssbo_emitter, &gp.ssbo_counters_emission, &gp.ssbo_limited, &gp.ssbo_display,
                        &gp.ssbo_indices, &gp.ssbo_indices2, &gp.ssbo_compact, &s.ssbo_distance_fields_collider,
                        &s.ssbo_distance_fields_particles})
      if (*b != 0) gl::api.DeleteBuffers(1, b);
    Solver::TearDown();
  }
  // Copies `count` records from index `first`. The barrier makes the shaders' buffer writes
  // visible to the read; without it the copy could show older contents. A range past the end of
  // the buffer is a GL error and would leave the result all zeros.
  std::vector<GPU_particle> records(int64_t first, int64_t count) {
    std::vector<GPU_particle> out(static_cast<size_t>(count));
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, GLintptr(first * int64_t(sizeof(GPU_particle))),
                                  GLsizeiptr(count * int64_t(sizeof(GPU_particle))), out.data());
    return out;
  }
  // One step of spawning with these emitters.
  void spawn(std::vector<Particles_Emitter_Data> emitters) {
    // Replaces the emitters of any earlier call. The spawn moves the append position and the
    // serial counter forward, so a test must take its base index before calling this; the serial
    // counter read afterwards already includes the whole step.
    ctx->sim_ctx.particles_emitters_data = std::move(emitters);
    do_GPU_particles_spawn(*ctx);
  }
};

TEST(Gpu_Particles_Spawn_Ranges, MidAndSpread) {
  struct Row {
    float lo, hi, fallback, mid, spread;
  };
  // The spread is half the range relative to the mid, so a value is mid * (1 + r * spread) with r
  // in [-1, 1]: 1 and 3 give 2 and 0.5. A mid that is not positive is replaced by the fallback
  // before the division: for -1 and 0 the half range 0.5 over 0.0001 gives 5000.
  const Row rows[] = {{1.0f, 3.0f, 0.0001f, 2.0f, 0.5f},
                      {2.0f, 2.0f, 0.0001f, 2.0f, 0.0f},
                      {0.0f, 0.0f, 1.0f / 60.0f, 1.0f / 60.0f, 0.0f},
                      {-1.0f, 0.0f, 0.0001f, 0.0001f, 5000.0f}};
  for (const Row& r : rows) {
    const auto m = gpu_particles_mid_and_spread(r.lo, r.hi, r.fallback);
    EXPECT_FLOAT_EQ(m[0], r.mid) << r.lo << " " << r.hi;
    EXPECT_FLOAT_EQ(m[1], r.spread) << r.lo << " " << r.hi;
  }
}

TEST_F(Particle_Spawn, EveryEmissionTypePlacesItsParticlesInsideOrOnTheShape) {
  using E = Particle_Emission_Type;
  const E types[] = {E::Point,    E::Box,   E::Sphere,      E::Ellipsoid, E::Hemisphere,       E::Cylinder,
                     E::Spiral,   E::Torus, E::Not_Allowed, E::Rounded_Box, E::Tube,           E::Capsule,
                     E::Rounded_Cylinder, E::Cone, E::Rounded_Cone};
  constexpr int64_t COUNT = 1000;
  for (const bool surface : {false, true}) {
    for (const E type : types) {
      // For these three shape_sdf is the distance to a point or a curve and never negative, so the
      // pass with surface off already bounds it from both sides.
      if (surface && (type == E::Point || type == E::Not_Allowed || type == E::Spiral)) continue;
      Particles_Emitter_Data e = base_emitter(float(COUNT));
      e.part_emission_type = type;
      e.part_emission_box_size = box_size_of(type);
      e.part_emission_surface = surface;
      // Cases do not reset the append position. The 27 of them (15 types, then 12 on the surface)
      // each take the next 1000 records, so every case reads only its own.
      const int64_t base = ctx->gpu_particles_ctx.compact_new_particles;
      spawn({e});
      ASSERT_EQ(ctx->gpu_particles_ctx.compact_new_particles, base + COUNT);
      const std::vector<GPU_particle> got = records(base, COUNT);
      int worst = -1;
      double worst_d = 0;
      for (int i = 0; i < COUNT; ++i) {
        const GPU_particle& p = got[size_t(i)];
        ASSERT_GT(p.lifetime, 0.0f) << int(type) << " surface " << surface << " record " << i;
        const double d = shape_sdf(type, local(p.position));
        // In the volume any negative distance is fine and only sticking out counts. On the surface
        // a particle too deep inside is as wrong as one outside.
        const double err = surface ? std::abs(d) : d;
        if (err > worst_d) worst_d = err, worst = i;
      }
      // Float positions in world units a metre from the origin. Near the
      // cone's sharp rims the five projection steps converge slowest.
      const double tolerance = !surface ? 1e-4 : type == E::Cone ? 2e-3 : 1e-3;
      EXPECT_LE(worst_d, tolerance) << "type " << int(type) << " surface " << surface << " record "
                                                 << worst;
    }
  }
}

TEST_F(Particle_Spawn, EmittersFillConsecutiveRangesFromTheAppendPosition) {
  // The middle emitter has nothing to spawn, which shows that it takes no records and yet keeps
  // its index: the third emitter's particles carry 2, not 1.
  std::vector<Particles_Emitter_Data> emitters = {base_emitter(3), base_emitter(0), base_emitter(2)};
  ctx->gpu_particles_ctx.compact_new_particles = 100;
  spawn(emitters);
  const std::vector<GPU_particle> got = records(98, 9);
  // 98, 99 before the range; 100..102 emitter 0; 103..104 emitter 2; then dead.
  const int expected[9] = {-1, -1, 0, 0, 0, 2, 2, -1, -1};
  for (int i = 0; i < 9; ++i) {
    if (expected[i] < 0) {
      EXPECT_EQ(got[size_t(i)].lifetime, -1.0f) << i;
    } else {
      EXPECT_GT(got[size_t(i)].lifetime, 0.0f) << i;
      // The low byte of the packed word holds the emitter's index.
      EXPECT_EQ(got[size_t(i)].packed_bounciness_sliding & 0xffu, uint32_t(expected[i])) << i;
    }
  }
  // The append position moves on from where it stood, 100 + 5, while the two counters below
  // started at 0 and count only the five records.
  EXPECT_EQ(ctx->gpu_particles_ctx.compact_new_particles, 105);
  EXPECT_EQ(ctx->gpu_particles_ctx.first_free_particle, 5);
  EXPECT_EQ(ctx->gpu_particles_ctx.compact_infinite_new_particle_counter, 5);
}

// Every spawned record gets the next serial id, on from the step before
// (the count of all records spawned since the reset), wherever the append
// position stands; trail members are records of their own.
TEST_F(Particle_Spawn, SpawnedRecordsTakeTheNextSerialIds) {
  for (const int64_t group : {1, 2}) {
    SCOPED_TRACE(group);
    ctx->sim_ctx.particles_data.part_trail_group = group;
    // The ids start at 4294967293, so the fourth one is 2^32. It comes out right only if the carry
    // from the low 32 bits reaches the high ones.
    ctx->gpu_particles_ctx.compact_infinite_new_particle_counter = (int64_t(1) << 32) - 3;  // the low half wraps
    ctx->gpu_particles_ctx.compact_new_particles = 100;
    const std::vector<Particles_Emitter_Data> emitters = {base_emitter(4), base_emitter(0), base_emitter(2)};
    spawn(emitters);
    ctx->gpu_particles_ctx.compact_new_particles = 40;  // a compaction moved the append position back
    spawn(emitters);
    std::vector<uint64_t> ids;
    for (const GPU_particle& p : records(100, 6)) ids.push_back(gpu_particle_id(p));
    for (const GPU_particle& p : records(40, 6)) ids.push_back(gpu_particle_id(p));
    std::vector<uint64_t> want(12);
    // Two steps of 4 + 0 + 2 records make 12 ids without a gap between the steps, even though the
    // second step writes at 40 and not at 106.
    std::iota(want.begin(), want.end(), (uint64_t(1) << 32) - 3);
    EXPECT_EQ(ids, want);
  }
}

TEST_F(Particle_Spawn, DroppedParticlesAreWrittenDead) {
  struct Row {
    const char* what;
    void (*edit)(Particles_Emitter_Data&);
    bool alive;
  };
  const Row rows[] = {
      {"zero cone axis",
       [](Particles_Emitter_Data& e) { e.part_initial_velocity_type = Particles_Initial_Velocity_Type::Velocity_Cone; },
       false},
      {"cone axis (1, -1, 1)",
       [](Particles_Emitter_Data& e) {
         e.part_initial_velocity_type = Particles_Initial_Velocity_Type::Velocity_Cone;
         e.part_cone_direction = {1.0f, -1.0f, 1.0f};
         // Equal bounds fix the emission speed at 2, which leaves the length of the cone frame's
         // axes as the only thing that can change it.
         e.part_emit_min = e.part_emit_max = 2.0f;
         e.part_cone_spread = 0.5f;
         e.part_cone_filled = 1.0f;
       },
       true},
      {"emitter slower than the reference",
       [](Particles_Emitter_Data& e) {
         // The base emitter stands still, so its speed of 0 is not higher than the reference of 1.
         e.part_emission_cond = Particle_Emission_Condition::Velocity_Higher_Than;
         e.part_emission_velocity_ref = 1.0;
       },
       false},
      {"emitter faster than the reference",
       [](Particles_Emitter_Data& e) {
         e.part_emission_cond = Particle_Emission_Condition::Velocity_Higher_Than;
         // Steady motion of 0.5 a step: 5 in the velocity units of a 0.1 voxel.
         e.previous_position = {0.0f, -0.25f, 1.0f};
         // The three positions -0.5, 0 and 0.5 in x are equally spaced, so both past steps have
         // the same velocity.
         e.penultimate_position = {-0.5f, -0.25f, 1.0f};
         e.part_emission_velocity_ref = 1.0;
       },
       true},
      {"outside a mask of no shapes (distance 1e9)",
       [](Particles_Emitter_Data& e) { e.part_emission_cond = Particle_Emission_Condition::Inside_Masking_Shape; },
       false},
      {"polygons without a model",
       [](Particles_Emitter_Data& e) { e.part_emission_type = Particle_Emission_Type::From_Polygons; }, false},
  };
  for (const Row& r : rows) {
    Particles_Emitter_Data e = base_emitter(4);
    r.edit(e);
    const int64_t base = ctx->gpu_particles_ctx.compact_new_particles;
    spawn({e});
    for (const GPU_particle& p : records(base, 4)) {
      EXPECT_EQ(p.lifetime > 0.0f, r.alive) << r.what;
      // Checked for dead records too: a zero cone axis must not leave a NaN or an infinity in a
      // record that is written dead.
      const float v[3] = {lo(p.velocity_xy), hi(p.velocity_xy), lo(p.velocityz_fuel)};
      for (float c : v) EXPECT_TRUE(std::isfinite(c)) << r.what;
      // The row is found by its label. Renaming it in the table without changing this string drops
      // the speed check without any failure.
      if (std::string(r.what) == "cone axis (1, -1, 1)") {
        // The frame's axes are as long as the (unnormalised) axis, |a| = sqrt 3.
        const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        EXPECT_GE(speed, 1.99f) << r.what;
        EXPECT_LE(speed, 2.0f * std::sqrt(3.0f) + 0.01f) << r.what;
      }
    }
  }
}

TEST_F(Particle_Spawn, MaskConditionsKeepParticlesByTheSignOfTheMaskDistance) {
  Simulation_Context& s = ctx->sim_ctx;
  // A sphere of 100 voxels around the grid, then a flush: every spawn point
  // is inside. The same behind an inverting flush-less program is outside.
  Distance_Op sphere;
  sphere.type = EMIT_TYPE_SPHERE;
  sphere.rot = {0.0f, 0.0f, 0.0f, 1.0f};
  sphere.previous_rot = sphere.rot;
  sphere.scale = sphere.previous_scale = 1.0f;
  // In voxels. The grid's diagonal is 16 * sqrt 3, about 28, so a radius of 100 holds every spawn
  // point.
  sphere.params[0] = 100.0f;
  Distance_Op flush;
  // A flush closes the group of shapes before it, so each sphere needs its own for the result to
  // be the minimum of the two.
  flush.type = EMIT_TYPE_ADD_FROM_STACK_NOW;
  Distance_Op far_sphere = sphere;
  far_sphere.pos = {1000.0f, 0.0f, 0.0f};
  far_sphere.params[0] = 1.0f;
  // Two groups: the far sphere alone, then the big one; the minimum of both.
  s.uniforms_distance_ops_particles = {far_sphere, flush, sphere, flush};
  s.uniforms_distance_ops_particles_max_depth = 1;
  struct Row {
    Particle_Emission_Condition cond;
    int32_t start, num;
    bool alive;
  };
  // Start and count select a slice of the shared list. All four entries include the big sphere, so
  // the distance is negative and the particle inside. The first two are the far sphere alone,
  // about a thousand voxels away, and the same point is outside.
  const Row rows[] = {{Particle_Emission_Condition::Inside_Masking_Shape, 0, 4, true},
                      {Particle_Emission_Condition::Outside_Masking_Shape, 0, 4, false},
                      {Particle_Emission_Condition::Inside_Masking_Shape, 0, 2, false},
                      {Particle_Emission_Condition::Outside_Masking_Shape, 0, 2, true}};
  for (const Row& r : rows) {
    Particles_Emitter_Data e = base_emitter(3);
    e.part_emission_cond = r.cond;
    e.start_shape = r.start;
    e.num_shapes = r.num;
    const int64_t base = ctx->gpu_particles_ctx.compact_new_particles;
    spawn({e});
    for (const GPU_particle& p : records(base, 3))
      EXPECT_EQ(p.lifetime > 0.0f, r.alive) << int(r.cond) << " shapes " << r.num;
  }
}

TEST_F(Particle_Spawn, AttributesFollowTheRandomsOfTheirIndex) {
  Particles_Emitter_Data e = base_emitter(16);
  // Not 0, so that the seed's term in the random index is tested as well.
  e.seed = 5;
  e.particles_min_size = 0.01f;
  e.particles_max_size = 0.03f;
  e.particles_min_lifetime = 1.0f;
  e.particles_max_lifetime = 3.0f;
  e.particles_bounciness_min = 0.2f;
  e.particles_bounciness_max = 0.8f;
  e.particles_friction_min = 0.1f;
  e.particles_friction_max = 0.5f;
  e.particles_fading_probability = 50.0f;
  e.part_injection = true;
  e.part_emission_frozen = true;
  e.part_inject_smoke = 2.0f;  // clamped to 1
  e.part_inject_flames = 0.5f;
  e.part_inject_temperature_min = 1000.0f;
  e.part_inject_temperature_max = 3000.0f;
  // The ramp value blends minimum and maximum, so every particle gets 1000 + 0.25 * 2000 = 1500
  // whatever its random index is.
  e.part_inject_temperature_ramp = 3;  // 0.25 everywhere
  e.particles_initial_temperature_type = Particle_Initial_Temperature_Type::Random_Per_Particle;
  e.particles_alpha = 50.0f;
  ctx->sim_ctx.simulation_time = 0.5;  // frame 30
  ctx->gpu_particles_ctx.compact_new_particles = 10;
  ctx->gpu_particles_ctx.compact_infinite_new_particle_counter = 1000;
  spawn({e, e});
  // The randoms start from the counter after the whole step's advance, 1000 + 32, and not from the
  // particle's own serial id. The append position of 10 has no part in them.
  const uint32_t infinite = uint32_t(ctx->gpu_particles_ctx.compact_infinite_new_particle_counter);
  ASSERT_EQ(infinite, 1032u);
  const std::vector<GPU_particle> got = records(10, 32);
  for (int i = 0; i < 32; ++i) {
    const GPU_particle& p = got[size_t(i)];
    const uint32_t emitter = uint32_t(i / 16);
    // k counts within the emitter and restarts for the second one. Both emitters share a seed, so
    // their k-th particles draw the same randoms and differ in the emitter byte.
    const uint32_t k = uint32_t(i % 16);
    // For k = 0 this is 1032 + 30 + 35755 = 36817. Each set of randoms below adds its own offset
    // to it.
    const uint32_t index_rand = infinite + k + 30u + 5u * 7151u;
    const F3 u1 = hash31(index_rand + 10000u);
    const F3 r2 = hash31(index_rand + 15000u);
    const float r1x = 2 * u1[0] - 1, r1y = 2 * u1[1] - 1;
    // The same random decides this bit and the lifetime: with a probability of 50 the bit is set
    // for u1[0] from 0.5 up, which are the particles that live at least the middle 2 seconds.
    uint32_t packed = emitter | (u1[0] >= 0.5f ? GPU_PARTICLE_BIT_ACTIVE : 0u) | GPU_PARTICLE_BIT_INJECTS |
                      GPU_PARTICLE_BIT_FROZEN;
    // Bits 16 to 23 hold the bounciness as 0 to 255. The top byte holds one minus the friction, so
    // a friction of 0.1 to 0.5 is stored as 0.9 down to 0.5.
    packed |= uint32_t(std::lround((0.2f + (0.8f - 0.2f) * r2[2]) * 255.0f)) << 16;
    packed |= uint32_t(std::lround((1.0f - (0.1f + 0.4f * r2[1])) * 255.0f)) << 24;
    const uint32_t got_packed = p.packed_bounciness_sliding;
    // Compares the emitter byte and bits 13 to 15 exactly; bits 8 to 12 are left out. The two
    // quantised bytes are checked separately with a slack of one, because a small float difference
    // can tip their rounding.
    EXPECT_EQ(got_packed & 0xe0ffu, packed & 0xe0ffu) << i;
    EXPECT_NEAR(double((got_packed >> 16) & 0xff), double((packed >> 16) & 0xff), 1.0) << i;
    EXPECT_NEAR(double(got_packed >> 24), double(packed >> 24), 1.0) << i;
    EXPECT_NEAR(p.lifetime, 2.0f * (1 + r1x * 0.5f), 1e-5f) << i;
    EXPECT_EQ(p.current_lifetime, 0.0f);
    // Half floats near 0.02 are about 1.5e-5 apart, so the tolerance is barely wider than the
    // storage itself.
    EXPECT_NEAR(lo(p.size_timeoffset), 0.02f * (1 + r1y * 0.5f), 2e-5f) << i;
    // The emitter's particles are spread evenly over the step: the k-th of 16 is born k / 16 into
    // it.
    EXPECT_NEAR(hi(p.size_timeoffset), float(k) / 16.0f, 1e-3f) << i;
    EXPECT_EQ(lo(p.smoke_flames), 1.0f);
    EXPECT_EQ(hi(p.smoke_flames), 0.5f);
    EXPECT_NEAR(lo(p.temperature_velocityscale), 1500.0f, 1.0f) << i;
    EXPECT_EQ(lo(p.color_xy), 1.0f);
    EXPECT_EQ(hi(p.color_zw), 0.5f);  // alpha x 50 %
    // A newborn particle has no motion behind it yet, so both positions must be identical to the
    // bit.
    EXPECT_EQ(p.position, p.previous_position);
  }
}

TEST_F(Particle_Spawn, TemperatureRampIndexByType) {
  // Layer 5 holds the ramp x -> x (exact under linear filtering between the
  // texel centres), so the temperature shows the clamped index.
  std::vector<float> curves(256 * 64, 1.0f);
  // Each texel holds the coordinate of its own centre, so a lookup at x returns x. With a minimum
  // of 0 and a maximum of 1000 the temperature is 1000 times the index.
  for (int i = 0; i < 256; ++i) curves[size_t(5 * 256 + i)] = (float(i) + 0.5f) / 256.0f;
  gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(ctx->texture(T::Curve_Array_Texture), 0)), 0, 0, 0, 256,
                            64, GL_RED, GL_FLOAT, curves.data());
  using TT = Particle_Initial_Temperature_Type;
  const double t = 1.3;  // frame 78
  ctx->sim_ctx.simulation_time = t;
  for (const TT type : {TT::Uniform_Temperature, TT::Random_Per_Particle, TT::Per_Particle_Matching_Size,
                        TT::Per_Particle_Matching_Lifetime, TT::Cycle_With_Time, TT::Ping_Pong_With_Time,
                        TT::Velocity_Based}) {
    Particles_Emitter_Data e = base_emitter(8);
    e.particles_initial_temperature_type = type;
    e.part_inject_temperature_ramp = 5;
    e.part_inject_temperature_min = 0.0f;
    e.part_inject_temperature_max = 1000.0f;
    e.particles_cycle_duration = 0.8f;
    const int64_t base = ctx->gpu_particles_ctx.compact_new_particles;
    spawn({e});
    const uint32_t infinite = uint32_t(ctx->gpu_particles_ctx.compact_infinite_new_particle_counter);
    const std::vector<GPU_particle> got = records(base, 8);
    for (uint32_t k = 0; k < 8; ++k) {
      const F3 u1 = hash31(infinite + k + 78u + 10000u);
      // 1.3 / 0.8 = 1.625 cycles. The cycling type keeps the fraction, 0.625; the ping-pong type
      // gives |1.625 - 1|, also 0.625.
      const double cycle = t / 0.8;
      double index = 0;
      switch (type) {
        case TT::Random_Per_Particle: index = u1[2]; break;
        case TT::Per_Particle_Matching_Size: index = u1[1]; break;
        case TT::Per_Particle_Matching_Lifetime: index = u1[0]; break;
        case TT::Cycle_With_Time: index = cycle - std::floor(cycle); break;
        case TT::Ping_Pong_With_Time: index = std::abs(std::fmod(cycle, 2.0) - 1.0); break;
        default: index = 0; break;  // uniform, and a still emitter's velocity
      }
      // Keeps the lookup between the centres of the first and last texel. An index of 0 becomes
      // 1/256, so the uniform and the velocity type are expected at about 3.9 and not at 0.
      index = std::clamp(index, 1.0 / 256, 255.0 / 256);
      EXPECT_NEAR(lo(got[k].temperature_velocityscale), 1000.0 * index, 1.0) << int(type) << " particle " << k;
    }
  }
}

D3 d3(const F3& v) { return {v[0], v[1], v[2]}; }

// The Catmull-Rom spline through a, b, c, d at x.
D3 catmull_rom(D3 a, D3 b, D3 c, D3 d, double x) {
  const D3 c2 = a * -0.5 + c * 0.5;
  const D3 c3 = a - b * 2.5 + c * 2.0 - d * 0.5;
  const D3 c4 = a * -0.5 + b * 1.5 - c * 1.5 + d * 0.5;
  return ((c4 * x + c3) * x + c2) * x + b;
}

// The shape randoms of the entangled and clumped styles.
D3 entangled_random(uint32_t n, uint32_t e) {
  // The integer division gives e consecutive indices the same four control points, and the
  // remainder places them along that piece of curve. For n = 20 and e = 8 these are hashes 2 to 5
  // at x = 0.5. The next group starts at the point where this one ends, which joins the pieces
  // into one strand.
  const uint32_t b = n / e;
  return catmull_rom(d3(hash31(b)), d3(hash31(b + 1)), d3(hash31(b + 2)), d3(hash31(b + 3)), double(n % e) / e);
}

D3 clumped_random(uint32_t n, uint32_t g, double size) {
  // The centre is pulled towards 0.5 to leave room for the clump: with a size of 0.2 it lies in
  // [0.1, 0.9]. The offset is then scaled to a length of exactly 0.1, so the clump is a shell
  // around its centre and stays within [0, 1].
  const D3 centre = d3(hash31(n / g)) * (1 - size) + D3{0.5, 0.5, 0.5} * size;
  const D3 off = d3(hash31(n)) - D3{0.5, 0.5, 0.5};
  return centre + off * (size * 0.5 / norm(off));
}

TEST_F(Particle_Spawn, EntangledAndClumpedStylesPlaceParticlesByTheirRandoms) {
  using E = Particle_Emission_Type;
  ctx->sim_ctx.simulation_time = 0.5;  // frame 30
  constexpr uint32_t FRAME = 30, COUNT = 64, SEED = 3, GROUPS = 8;
  constexpr double CLUMP = 0.2;
  for (const Particle_Emission_Style style : {Particle_Emission_Style::Entangled, Particle_Emission_Style::Clumped}) {
    for (const E type : {E::Box, E::Sphere}) {
      Particles_Emitter_Data e = base_emitter(float(COUNT));
      e.part_emission_type = type;
      e.part_emission_style = style;
      e.part_style_entangled_count = int32_t(GROUPS);
      e.part_style_clumped_count = int32_t(GROUPS);
      // The emitter takes the clump size in percent, the replica as a fraction: 20 and 0.2.
      e.part_style_clumped_size = float(CLUMP * 100);
      e.seed = int32_t(SEED);
      const int64_t base = ctx->gpu_particles_ctx.compact_new_particles;
      spawn({e});
      const uint32_t infinite = uint32_t(ctx->gpu_particles_ctx.compact_infinite_new_particle_counter);
      const std::vector<GPU_particle> got = records(base, COUNT);
      for (uint32_t k = 0; k < COUNT; ++k) {
        const uint32_t index_rand = infinite + k + FRAME + SEED * 7151u;
        // The frame goes in a second time here, as index_rand already has it. The two offsets give
        // independent randoms: s1 for the box position or the sphere direction, s2 for the sphere
        // radius.
        const uint32_t n1 = index_rand + 20000u + FRAME, n2 = index_rand + 30000u + FRAME;
        const bool entangled = style == Particle_Emission_Style::Entangled;
        const D3 s1 = entangled ? entangled_random(n1, GROUPS) : clumped_random(n1, GROUPS, CLUMP);
        const D3 s2 = entangled ? entangled_random(n2, GROUPS) : clumped_random(n2, GROUPS, CLUMP);
        D3 want;
        if (type == E::Box) {
          // Maps [0, 1] to [-1, 1], then scales by the half sizes, so 0.75 on x becomes 0.5 * 0.3
          // = 0.15.
          want = s1 * 2.0 - D3{1, 1, 1};
          for (size_t a = 0; a < 3; ++a) want[a] *= BOX[a];
        } else {
          const D3 dir = s1 - D3{0.5, 0.5, 0.5};
          // A power near the cube root spreads the radii evenly over the volume. The exponent has
          // to be 0.33 as on the GPU: 1/3 would move particles near the centre by more than the
          // tolerance.
          want = dir * (std::pow(s2[0], 0.33) * RADIUS / norm(dir));
        }
        const D3 have = local(got[k].position);
        for (size_t a = 0; a < 3; ++a)
          EXPECT_NEAR(have[a], want[a], 2e-5) << int(style) << " type " << int(type) << " particle " << k;
      }
    }
  }
}

// Barycentric weights of (x, y) in the triangle a, b, c of the plane z = const.
std::array<double, 3> barycentric(const F3& p, const F3& a, const F3& b, const F3& c) {
  // Twice the signed area of the triangle, used as the divisor, so the triangle may not be
  // degenerate. Only x and y enter; callers check z on their own.
  const double d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
  const double u = ((b[1] - c[1]) * (p[0] - c[0]) + (c[0] - b[0]) * (p[1] - c[1])) / d;
  const double v = ((c[1] - a[1]) * (p[0] - c[0]) + (a[0] - c[0]) * (p[1] - c[1])) / d;
  return {u, v, 1 - u - v};
}

bool inside(const std::array<double, 3>& w) {
  // Slack for points on an edge, whose weights can come out slightly negative in floating point.
  constexpr double EPS = 1e-4;
  return w[0] >= -EPS && w[1] >= -EPS && w[2] >= -EPS;
}

TEST_F(Particle_Spawn, PolygonEmittersAreBornOnTheirModelsTriangles) {
  Simulation_Context& s = ctx->sim_ctx;
  // Slot 0: one triangle high up. Slot 1: two triangles at z = 0.5 moving
  // one voxel a step along +x, the first marked in mask component 1, the
  // second not. Slot 2: empty.
  const F3 high[3] = {{0.0f, 0.0f, 1.4f}, {0.3f, 0.0f, 1.4f}, {0.0f, 0.3f, 1.4f}};
  const F3 tris[2][3] = {{{0.0f, 0.0f, 0.5f}, {0.4f, 0.0f, 0.5f}, {0.0f, 0.4f, 0.5f}},
                         {{-0.4f, -0.4f, 0.5f}, {-0.1f, -0.4f, 0.5f}, {-0.4f, -0.1f, 0.5f}}};
  Model slot0, slot1;
  slot0.uploaded = slot1.uploaded = true;
  slot0.vertices_transformed = 3;
  slot1.vertices_transformed = 6;
  // The context keeps plain pointers to these two locals, so they are cleared again before the
  // test ends.
  s.models = {&slot0, &slot1, nullptr, nullptr};
  resize_transformed_vertices_buffer(s);
  // Slot 1 follows directly after slot 0's three vertices. The single upload below relies on this
  // layout.
  ASSERT_EQ(slot1.transformed_vertices_offset, 3);
  std::vector<Vec4> vertices;  // position, velocity (voxels a step), mask, spare
  for (const F3& v : high)
    vertices.insert(vertices.end(), {Vec4{v[0], v[1], v[2], 1.0f}, Vec4{}, Vec4{1, 1, 1, 1}, Vec4{}});
  for (int t = 0; t < 2; ++t)
    for (const F3& v : tris[t])
      vertices.insert(vertices.end(), {Vec4{v[0], v[1], v[2], 1.0f}, Vec4{1.0f, 0.0f, 0.0f, 0.0f},
                                       Vec4{0.0f, t == 0 ? 1.0f : 0.0f, 0.0f, 0.0f}, Vec4{}});
  gl::api.NamedBufferSubData(s.ssbo_transformed_vertices, 0, GLsizeiptr(vertices.size() * sizeof(Vec4)),
                             vertices.data());

  // The range is the first triangle and the number of triangles in the shared buffer: slot 1
  // starts at vertex 3, which is triangle 1. An empty slot and a negative index both give an empty
  // range.
  EXPECT_EQ(gpu_particles_polygon_range(s, 0), (std::array<int32_t, 2>{0, 1}));
  EXPECT_EQ(gpu_particles_polygon_range(s, 1), (std::array<int32_t, 2>{1, 2}));
  EXPECT_EQ(gpu_particles_polygon_range(s, 2), (std::array<int32_t, 2>{0, 0}));
  EXPECT_EQ(gpu_particles_polygon_range(s, -1), (std::array<int32_t, 2>{0, 0}));

  constexpr int COUNT = 400;
  struct Row {
    int32_t slot, mask;
  };
  // Mask 0 means no mask, and mask 2 selects component 1, the one that only the first triangle has
  // set.
  for (const Row r : {Row{1, 0}, Row{1, 2}, Row{0, 0}, Row{2, 0}}) {
    Particles_Emitter_Data e = base_emitter(float(COUNT));
    e.part_emission_type = Particle_Emission_Type::From_Polygons;
    e.part_polygons_model_index = r.slot;
    e.part_polygons_emission_mask = r.mask;
    // Full transfer, so the particle's velocity can be compared directly with the triangle's.
    e.particles_velocity_transfer = 1.0f;
    const int64_t base = ctx->gpu_particles_ctx.compact_new_particles;
    spawn({e});
    const std::vector<GPU_particle> got = records(base, COUNT);
    int on[2] = {0, 0};
    for (int k = 0; k < COUNT; ++k) {
      const GPU_particle& p = got[size_t(k)];
      const std::string what = "slot " + std::to_string(r.slot) + " mask " + std::to_string(r.mask) +
                               " particle " + std::to_string(k);
      if (r.slot == 2) {
        ASSERT_EQ(p.lifetime, -1.0f) << what;
        continue;
      }
      if (r.slot == 0) {
        ASSERT_GT(p.lifetime, 0.0f) << what;
        ASSERT_TRUE(inside(barycentric(p.position, high[0], high[1], high[2]))) << what;
        EXPECT_NEAR(p.position[2], 1.4f, 1e-6f) << what;
        continue;
      }
      // Born where the triangle was at its moment of the step: one voxel
      // (0.1) of motion times the share of the step still to come.
      F3 q = p.position;
      // Moves the particle forward to where the triangle is at the end of the step: k = 0 needs no
      // shift, k = 200 of 400 needs 0.05. Without this, early and late particles would miss the
      // triangle's edges.
      q[0] += 0.1f * float(k) / COUNT;
      EXPECT_NEAR(q[2], 0.5f, 1e-6f) << what;
      const int t = inside(barycentric(q, tris[0][0], tris[0][1], tris[0][2]))   ? 0
                    : inside(barycentric(q, tris[1][0], tris[1][1], tris[1][2])) ? 1
                                                                                   : -1;
      ASSERT_GE(t, 0) << what << " at " << q[0] << " " << q[1];
      ++on[t];
      // Particles dropped by the mask keep their position and velocity, which is why the checks
      // around this one apply to dead records as well.
      EXPECT_EQ(p.lifetime > 0.0f, r.mask == 0 || t == 0) << what;
      // The triangle's motion, 0.1 a step, in velocity units of a 0.1 voxel.
      EXPECT_NEAR(lo(p.velocity_xy), 1.0f, 1e-3f) << what;
      EXPECT_NEAR(hi(p.velocity_xy), 0.0f, 1e-3f) << what;
    }
    if (r.slot == 1) {
      // A loose bound, 40 of 400, against one triangle never being picked. The areas are 0.08 and
      // 0.045, so even in proportion to area the smaller one gets about 144.
      EXPECT_GT(on[0], COUNT / 10) << "mask " << r.mask;
      EXPECT_GT(on[1], COUNT / 10) << "mask " << r.mask;
    }
  }
  s.models = {};
  // The fixture's TearDown does not list this buffer, so the test that made it deletes it.
  gl::api.DeleteBuffers(1, &s.ssbo_transformed_vertices);
  s.ssbo_transformed_vertices = 0;
}

TEST_F(Particle_Spawn, MasksDeeperThanEveryVariantStopSpawning) {
  // The depth belongs to the context and not to an emitter, so it stops even this plain emitter,
  // which spawns normally at depth 1. Its records keep the lifetime of -1 from the init.
  ctx->sim_ctx.uniforms_distance_ops_particles_max_depth = 22;
  const int64_t base = ctx->gpu_particles_ctx.compact_new_particles;
  spawn({base_emitter(5)});
  for (const GPU_particle& p : records(base, 5)) EXPECT_EQ(p.lifetime, -1.0f);
}

// The invocations a spawn dispatches: those whose trail group's leader (a
// multiple of the group) lies in the range, never past the pool's groups.
TEST(Gpu_Particles_Spawn_Groups, LeadersInTheRange) {
  struct Row {
    int64_t start, count, group, pool;
    uint32_t first, invocations;
  };
  const Row rows[] = {
      {0, 5, 1, 64, 0, 5},      // from the pool's first record
      {101, 600, 1, 1024, 101, 600},
      {101, 600, 2, 1024, 51, 300},  // leaders 102 .. 700
      {100, 3, 4, 1024, 25, 1},      // the leader of the range's first record only
      {101, 2, 4, 1024, 0, 0},       // no leader in the range
      {60, 8, 2, 64, 30, 2},         // the range runs past the pool
      {7, 0, 1, 64, 0, 0},           // nothing to spawn
  };
  // Both numbers count groups, not records. The range 101 to 700 in pairs has leaders 102 to 700,
  // so first is 102 / 2 = 51 and the count is 598 / 2 + 1 = 300. For the range 60 to 67 in a pool
  // of 64 only the leaders 60 and 62 remain. An empty result has first = 0 too.
  for (const Row& r : rows) {
    const Gpu_Particles_Spawn_Groups g = gpu_particles_spawn_groups(r.start, r.count, r.group, r.pool);
    EXPECT_EQ(g.count, r.invocations) << r.start << " " << r.count << " " << r.group;
    EXPECT_EQ(g.first, r.first) << r.start << " " << r.count << " " << r.group;
  }
}

// With a yield to make, the spawn of an emitter whose condition evaluates a
// mask runs its range in pieces of whole groups, each after a yield that
// binds buffers of its own on every binding, and writes the whole pass's
// records bit for bit: the range at its last step in one, one past it in
// two (the last partial), one group a piece.
TEST_F(Particle_Spawn, MaskedSpawnInBoundedPiecesGivesTheWholePass) {
  Simulation_Context& s = ctx->sim_ctx;
  Distance_Op sphere;
  sphere.type = EMIT_TYPE_SPHERE;
  sphere.rot = sphere.previous_rot = {0.0f, 0.0f, 0.0f, 1.0f};
  sphere.scale = sphere.previous_scale = 1.0f;
  // Around the emitter's origin in the grid, smaller than its box.
  sphere.params[0] = 1.5f;
  // The emitter's origin in voxels: (0.5 + 0.8) / 0.1, (-0.25 + 0.8) / 0.1 and 1 / 0.1. The radius
  // of 1.5 voxels is 0.15 in world units, less than the box's smallest half size of 0.2, so the
  // mask cuts through the particles.
  sphere.pos = sphere.previous_pos = {13.0f, 5.5f, 10.0f};
  Distance_Op flush;
  flush.type = EMIT_TYPE_ADD_FROM_STACK_NOW;
  s.uniforms_distance_ops_particles = {sphere, flush};
  Particles_Emitter_Data e = base_emitter(600);
  e.part_emission_type = Particle_Emission_Type::Box;
  e.part_emission_cond = Particle_Emission_Condition::Inside_Masking_Shape;
  e.start_shape = 0;
  e.num_shapes = 2;
  constexpr int64_t first = 101, count = 600;
  // The estimated cost of the full range with two shapes per record. As a limit it just admits a
  // single piece, and one less forces a second. A limit of 1 still gives three pieces and not 600,
  // because a piece cannot be smaller than a group.
  const uint64_t whole = count * shape_item_cost(SHAPE_PASS_PARTICLE_COST, 2);
  const render_test::Piece_Case cases[] = {
      {"no yield to make", false, 1, 1},
      {"the range at its last step", true, whole, 1},
      {"one past it", true, whole - 1, 2},
      {"one group a piece", true, 1, 3},
  };
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  std::vector<GPU_particle> want;
  for (const render_test::Piece_Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The comparison is by bytes, so anything left from the case before would spoil or hide a
    // difference. The buffer is zeroed, bound again because the yields put other buffers on the
    // bindings, and initialised anew.
    gl::api.ClearNamedBufferData(gp.ssbo, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
    dispatch(*ctx, P::Particles_Init, {uint32_t(2 * POOL), 1, 1}, true);
    // Range, ids and randoms all derive from these counters, so every case has to start from the
    // same values to give the same bytes.
    gp.compact_new_particles = first;
    gp.compact_particle_count = gp.compact_infinite_new_particle_counter = gp.first_free_particle = 0;
    s.particles_emitters_remaining.clear();
    render_test::run_piece_case(*ctx, k, [&] { spawn({e}); }, 0, render_test::Foreign_Frames::Draws::Raster);
    ASSERT_EQ(gp.compact_new_particles, first + count);
    // Reads everything before the range and eight records after it, so a piece that writes outside
    // its bounds shows up as well.
    const std::vector<GPU_particle> got = records(0, first + count + 8);
    // The first case, which runs undivided, supplies the reference for the others.
    if (want.empty()) {
      want = got;
      // Some are kept by the mask and some dropped; the range's last has its id.
      int alive = 0;
      for (int64_t i = first; i < first + count; ++i) alive += got[size_t(i)].lifetime > 0 ? 1 : 0;
      EXPECT_GT(alive, 0);
      EXPECT_LT(alive, count);
      // The serial counter started at 0, so the last of the 600 records has id 599, whether the
      // mask kept it or not.
      EXPECT_EQ(gpu_particle_id(got[size_t(first + count - 1)]), uint64_t(count - 1));
      continue;
    }
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(GPU_particle)), 0);
  }
}

}  // namespace
}  // namespace solver_test
