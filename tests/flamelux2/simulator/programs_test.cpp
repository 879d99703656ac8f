// The programs built for real, dispatched on small inputs and compared with
// a CPU model of what they compute.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/types_enums.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "sim_test_support.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using Tex = Texture_Name;
using sim_test::Vec4;

using Programs = sim_test::Programs_Test;

// Makes repeatable texels: the first channel is different in each texel, the others repeat with
// periods 7, 5 and 3. The values are small integers and quarters, exact in 32-bit floats, so
// copies can be compared without a tolerance.
std::vector<Vec4> pattern(size_t n, float base) {
  std::vector<Vec4> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = {base + float(i), float(i % 7), -float(i % 5), 0.25f * float(i % 3)};
  return v;
}

// Stands for the side of a binding call that has no textures.
const std::span<const Texture_Binding> NONE;

}  // namespace

// The volume starts with a pattern, so a voxel the program skips keeps a wrong value and fails.
// The three extents differ, so swapped axes would also leave voxels unwritten.
TEST_F(Programs, InitFillsEveryVoxel) {
  build({P::Init});
  make(Tex::Velocity, 12, 8, 10, pattern(12 * 8 * 10, 1));
  set_uniform_vec4(*ctx, P::Init, "init_value", {0.5f, -1, 2, 3});
  const Texture_Binding out[] = {{Tex::Velocity, 0}};
  bind_textures(*ctx, NONE, out);
  dispatch(*ctx, P::Init, {12, 8, 10}, true);
  for (const Vec4& v : read(Tex::Velocity)) ASSERT_EQ(v, (Vec4{0.5f, -1, 2, 3}));
}

// The target is filled with a pattern of another base, so a pixel that isn't written can't pass as
// copied. The depth 0 goes with a 2D texture, both in make and in dispatch.
TEST_F(Programs, CopyStoresEachPixel) {
  build({P::Copy});
  const std::vector<Vec4> source = pattern(12 * 10, 3);
  make(Tex::Render, 12, 10, 0, source);
  make(Tex::Render_Final, 12, 10, 0, pattern(12 * 10, 100));
  const Texture_Binding in[] = {{Tex::Render, 0}};
  const Texture_Binding out[] = {{Tex::Render_Final, 0}};
  bind_textures(*ctx, in, out);
  dispatch(*ctx, P::Copy, {12, 10, 0}, true);
  EXPECT_EQ(read(Tex::Render_Final), source);
}

// Runs the swap with either volume as the larger one. The dispatch covers the second volume, so
// with a = 8 and b = 16 it also visits voxels that a doesn't have, and those must keep their value
// in b.
TEST_F(Programs, SwapExchangesOnlyTheSecondVolumesRegion) {
  build({P::Swap});
  for (bool a_larger : {true, false}) {
    SCOPED_TRACE(a_larger ? "a larger" : "b larger");
    const int na = a_larger ? 16 : 8, nb = a_larger ? 8 : 16;
    // The first channels run from 1000 to at most 5095 in a and from -5000 to at most -905 in b,
    // so a voxel's value tells which volume it came from.
    const std::vector<Vec4> a = pattern(size_t(na * na * na), 1000), b = pattern(size_t(nb * nb * nb), -5000);
    make(Tex::Velocity, na, na, na, a);
    make(Tex::Advection, nb, nb, nb, b);
    // The program reads and writes both volumes, so the same list serves as inputs and outputs.
    const Texture_Binding both[] = {{Tex::Velocity, 0}, {Tex::Advection, 0}};
    forget_bindings();
    bind_textures(*ctx, both, both);
    dispatch(*ctx, P::Swap, {uint32_t(nb), uint32_t(nb), uint32_t(nb)}, true);
    const std::vector<Vec4> ra = read(Tex::Velocity), rb = read(Tex::Advection);
    const int m = std::min(na, nb);
    // Each volume is indexed with its own edge length; using the other's would address a different
    // voxel.
    const auto at = [](int n, int x, int y, int z) { return size_t(x + n * (y + n * z)); };
    for (int z = 0; z < na; ++z)
      for (int y = 0; y < na; ++y)
        for (int x = 0; x < na; ++x) {
          // Only the cube both volumes have, 8 voxels a side in both runs, is exchanged. The rest
          // must equal the original.
          const bool shared = x < m && y < m && z < m;
          ASSERT_EQ(ra[at(na, x, y, z)], shared ? b[at(nb, x, y, z)] : a[at(na, x, y, z)]) << x << y << z;
        }
    for (int z = 0; z < nb; ++z)
      for (int y = 0; y < nb; ++y)
        for (int x = 0; x < nb; ++x) {
          const bool shared = x < m && y < m && z < m;
          ASSERT_EQ(rb[at(nb, x, y, z)], shared ? a[at(na, x, y, z)] : b[at(nb, x, y, z)]) << x << y << z;
        }
  }
}

// Weight 0 must give the first input and 1 the second. In place, the output is the first input
// itself, so each voxel has to be read before it is overwritten. With weight 0.5, voxel 0 mixes 2
// and -40 into -19 in its first channel.
TEST_F(Programs, BlendMixesPerVoxelAlsoInPlace) {
  build({P::Blend});
  const size_t n = 8 * 8 * 8;
  const std::vector<Vec4> a = pattern(n, 2), b = pattern(n, -40);
  for (float w : {0.0f, 0.5f, 1.0f}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message() << w << (in_place ? " in place" : ""));
      // The inputs are made again for each run because the in-place run overwrites the first one.
      make(Tex::Velocity, 8, 8, 8, a);
      make(Tex::Advection, 8, 8, 8, b);
      make(Tex::Velocity_Blend, 8, 8, 8, std::vector<Vec4>(n));
      const Tex out = in_place ? Tex::Velocity : Tex::Velocity_Blend;
      const Texture_Binding in[] = {{Tex::Velocity, 0}, {Tex::Advection, 0}};
      const Texture_Binding image[] = {{out, 0}};
      forget_bindings();
      bind_textures(*ctx, in, image);
      set_uniform_f32(*ctx, P::Blend, "blend", w);
      dispatch(*ctx, P::Blend, {8, 8, 8}, true);
      const std::vector<Vec4> r = read(out);
      for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 4; ++c) ASSERT_FLOAT_EQ(r[i][c], a[i][c] * (1 - w) + b[i][c] * w) << i;
    }
  }
}

// Two lone voxels are spread by one step. The one at (3, 3, 3) must reach (2, 3, 3) but not the
// diagonal (2, 2, 3), and the one in the corner must not wrap round to the opposite side.
TEST_F(Programs, MaskExpandTakesTheMaximumOfTheFaceNeighbours) {
  build({P::Animation_Mask_Expand});
  const int n = 8;
  std::vector<Vec4> mask(size_t(n * n * n));
  mask[size_t(3 + n * (3 + n * 3))] = {1, 0, 0, 0.5f};
  mask[size_t(0 + n * (0 + n * 0))] = {0, 0.75f, 0, 0};
  make(Tex::Animation_Mask0, n, n, n, mask);
  make(Tex::Animation_Mask, n, n, n, std::vector<Vec4>(mask.size()));
  const Texture_Binding in[] = {{Tex::Animation_Mask0, 0}};
  const Texture_Binding out[] = {{Tex::Animation_Mask, 0}};
  bind_textures(*ctx, in, out);
  dispatch(*ctx, P::Animation_Mask_Expand, {8, 8, 8}, true);
  const std::vector<Vec4> r = read(Tex::Animation_Mask);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // The voxel's own value takes part in the maximum, so the mask can't shrink.
        Vec4 expected = mask[size_t(x + n * (y + n * z))];
        for (auto [dx, dy, dz] : {std::array{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}) {
          const int qx = x + dx, qy = y + dy, qz = z + dz;
          if (qx < 0 || qy < 0 || qz < 0 || qx >= n || qy >= n || qz >= n) continue;
          // The maximum is taken channel by channel and from the source mask, not from results
          // already expanded, so one pass spreads by just one voxel.
          for (size_t c = 0; c < 4; ++c) expected[c] = std::max(expected[c], mask[size_t(qx + n * (qy + n * qz))][c]);
        }
        ASSERT_EQ(r[size_t(x + n * (y + n * z))], expected) << x << y << z;
      }
}

// The fourth channel is a weight. A candidate two voxels away loses 0.25 of it across a face and
// 0.25 x 1.41421 across an edge; the heaviest remaining weight wins and brings its other channels
// along.
TEST_F(Programs, ExpandKeepsTheHeaviestCandidateAndTheEarlierOnTies) {
  build({P::Animation_Expand});
  const int n = 8;
  const auto at = [&](int x, int y, int z) { return size_t(x + n * (y + n * z)); };
  // Voxels not listed are zero, so they compete with weight 0.
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, Vec4>> voxels;
    Vec4 expected;  // at (4, 4, 4)
  };
  const float w = 0.25f;
  // In the first case 1.0 - 0.25 = 0.75 beats the centre's 0.5. In the second 0.75 - 0.25 = 0.5
  // only equals it, so the centre stays. In the last 0.1 - 0.25 falls below 0, and the empty
  // centre is kept.
  const Case cases[] = {
      {"a face neighbour outweighs", {{at(4, 4, 4), {1, 1, 1, 0.5f}}, {at(4, 4, 6), {7, 7, 7, 1.0f}}}, {7, 7, 7, 0.75f}},
      {"self wins a tie", {{at(4, 4, 4), {1, 1, 1, 0.5f}}, {at(2, 4, 4), {9, 9, 9, 0.75f}}}, {1, 1, 1, 0.5f}},
      {"+x before -x", {{at(6, 4, 4), {2, 0, 0, 1.0f}}, {at(2, 4, 4), {3, 0, 0, 1.0f}}}, {2, 0, 0, 0.75f}},
      {"faces before edges", {{at(4, 2, 4), {4, 0, 0, 1.0f}}, {at(6, 6, 4), {5, 0, 0, 1.0f + 0.25f * 0.41421f}}},
       {4, 0, 0, 0.75f}},
      {"an edge at its reduced weight", {{at(6, 6, 4), {5, 0, 0, 1.0f}}}, {5, 0, 0, 1.0f - 0.25f * 1.41421f}},
      {"weights stop at 0", {{at(4, 6, 4), {6, 0, 0, 0.1f}}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Vec4> volume(size_t(n * n * n));
    for (const auto& [i, v] : c.voxels) volume[i] = v;
    make(Tex::Animation_SDF_Velocity0, n, n, n, volume);
    make(Tex::Animation_SDF_Velocity, n, n, n, std::vector<Vec4>(volume.size()));
    const Texture_Binding in[] = {{Tex::Animation_SDF_Velocity0, 0}};
    const Texture_Binding out[] = {{Tex::Animation_SDF_Velocity, 0}};
    forget_bindings();
    bind_textures(*ctx, in, out);
    set_uniform_i32(*ctx, P::Animation_Expand, "scale", 1);
    set_uniform_i32(*ctx, P::Animation_Expand, "stepSize", 2);
    set_uniform_f32(*ctx, P::Animation_Expand, "stepWeight", w);
    dispatch(*ctx, P::Animation_Expand, {8, 8, 8}, true);
    // Only the centre is judged, as the cases place their candidates around it.
    const Vec4 r = read(Tex::Animation_SDF_Velocity)[at(4, 4, 4)];
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(r[k], c.expected[k], 1e-6) << k;
  }
  // With scale 2 only even voxels are written.
  std::vector<Vec4> volume(size_t(n * n * n), Vec4{1, 1, 1, 1});
  make(Tex::Animation_SDF_Velocity0, n, n, n, volume);
  make(Tex::Animation_SDF_Velocity, n, n, n, std::vector<Vec4>(volume.size()));
  forget_bindings();
  const Texture_Binding in[] = {{Tex::Animation_SDF_Velocity0, 0}};
  const Texture_Binding out[] = {{Tex::Animation_SDF_Velocity, 0}};
  bind_textures(*ctx, in, out);
  // stepSize and stepWeight keep the values of the last case, since uniforms stay with the
  // program.
  set_uniform_i32(*ctx, P::Animation_Expand, "scale", 2);
  // Half the extent is dispatched: invocation (1, 2, 3) writes voxel (2, 4, 6), where its own
  // weight 1 beats the neighbours' 0.75. The odd voxel (3, 4, 6) keeps its initial zero.
  dispatch(*ctx, P::Animation_Expand, {4, 4, 4}, true);
  const std::vector<Vec4> r = read(Tex::Animation_SDF_Velocity);
  EXPECT_EQ(r[at(2, 4, 6)], (Vec4{1, 1, 1, 1}));
  EXPECT_EQ(r[at(3, 4, 6)], (Vec4{0, 0, 0, 0}));
}

namespace {

using Gpu_Particle = flamelux_simulator::GPU_particle;

// Packs two half floats into one word, the first in the lower 16 bits.
uint32_t halves(float low, float high) {
  const auto half = [](float f) -> uint32_t {  // exact for the values used here
    // Zero needs its own path, because frexp returns a zero mantissa that the formula below would
    // turn negative.
    if (f == 0) return 0;
    int e = 0;
    const float m = std::frexp(std::fabs(f), &e);
    // frexp gives a mantissa from 0.5 up to 1, so it is doubled and its exponent is biased by 14
    // instead of 15. For 0.5 that yields 0x3800, for -1 it yields 0xBC00. Extra mantissa bits are
    // cut off, and subnormal or overflowing values aren't handled.
    return (f < 0 ? 0x8000u : 0u) | uint32_t((e + 14) << 10) | uint32_t((m * 2 - 1) * 1024);
  };
  return half(low) | (half(high) << 16);
}

// Builds a particle with just the fields this test varies; the rest is zero. Alpha sits in the
// upper half of its word and occlusion in the lower half of the other, with 0.5 and 1 as fixed
// companions.
Gpu_Particle particle(std::array<float, 3> p, float lifetime, float alpha, float occlusion) {
  Gpu_Particle g{};
  g.position = p;
  g.lifetime = lifetime;
  g.display_color_zw = halves(0.5f, alpha);
  g.occlusion_displaysize = halves(occlusion, 1.0f);
  return g;
}

}  // namespace

// Runs the two passes in order: the first clears the cells, the second writes 65536 x |alpha| x
// occlusion into the voxel nearest to each live particle inside the bounds.
TEST_F(Programs, ShadowInjectionWritesEachParticlesOcclusionIntoItsVoxel) {
  build({P::Particles_Shadow_Injection_Init, P::Particles_Shadow_Injection_Update});
  const int nx = 8, ny = 4, nz = 6, n = nx * ny * nz;
  // The buffer holds three blocks of 192 cells. Filling it with 7 shows which cells the passes
  // touch: only the last block may change.
  std::vector<uint32_t> cells(size_t(3 * n), 7u);
  const GLuint accumulation = buffer(cells.data(), cells.size() * 4);
  // Bounds: (-4, -2, 0) to (4, 2, 6).
  const std::vector<Gpu_Particle> particles = {
      particle({4, 2, 6}, 1, 0.5f, 0.5f),      // on the upper faces: the last voxel
      particle({-4, -2, 0}, 1, -1.0f, 0.25f),  // on the lower faces, alpha taken by magnitude
      particle({0.4f, 0, 3}, 1, 1, 1),         // inside
      particle({0.4f, 0, 9}, 1, 1, 1),         // outside on one axis
      particle({1, 1, 1}, -1, 1, 1),           // dead
  };
  const GLuint pool = buffer(particles.data(), particles.size() * sizeof(Gpu_Particle));
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION, accumulation);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, pool);
  set_uniform_i32(*ctx, P::Particles_Shadow_Injection_Init, "voxel_count", n);
  dispatch(*ctx, P::Particles_Shadow_Injection_Init, {uint32_t(n), 1, 1}, true);
  // Both passes write the same buffer, so the clearing must be visible before the second one
  // starts.
  gl::api.MemoryBarrier(0xa208);
  set_uniform_ivec3(*ctx, P::Particles_Shadow_Injection_Update, "voxel_size", {nx, ny, nz});
  set_uniform_vec3(*ctx, P::Particles_Shadow_Injection_Update, "min_bounds", {-4, -2, 0});
  set_uniform_vec3(*ctx, P::Particles_Shadow_Injection_Update, "max_bounds", {4, 2, 6});
  set_uniform_i32(*ctx, P::Particles_Shadow_Injection_Update, "particles_count", int(particles.size()));
  set_uniform_i32(*ctx, P::Particles_Shadow_Injection_Update, "voxel_count", n);
  dispatch(*ctx, P::Particles_Shadow_Injection_Update, {uint32_t(particles.size()), 1, 1}, true);

  std::vector<uint32_t> expected = cells;
  std::fill(expected.begin() + 2 * n, expected.end(), 0u);
  // Indexes the third block with x running fastest: (4, 2, 3) is cell 384 + 4 + 16 + 96 = 500.
  const auto cell = [&](int x, int y, int z) { return size_t(2 * n + x + y * nx + z * nx * ny); };
  expected[cell(7, 3, 5)] = 16384;  // 65536 x 0.5 x 0.5
  // 65536 x 1 x 0.25, with the alpha of -1 counted as 1.
  expected[cell(0, 0, 0)] = 16384;
  // (0.4 + 4) / 8 x 7 = 3.85 -> 4; 0.5 x 3 = 1.5 -> 2; 3 / 6 x 5 = 2.5 -> 3.
  expected[cell(4, 2, 3)] = 65536;
  // Comparing the whole buffer also proves that the dead particle and the one outside left no
  // trace.
  EXPECT_EQ(read_buffer<uint32_t>(accumulation, cells.size()), expected);
}

namespace {

// Every group of four floats fills 16 bytes, so the layout has no hidden padding. The field order
// must match what the shader reads.
struct Particle_Gpu {  // the host's 64-byte shape particle
  float position[3];
  float size;
  float velocity[3];
  float current_life;
  float rotational_speed[4];
  float impact_position[3];
  float impact_size;
};
// The record the program writes for each particle. The dummies fill up the 16 bytes of their
// three-float neighbours, and the test doesn't check them.
struct Feedback {
  float position[3];
  float collision;
  float normal[3];
  float dummy1;
  float local_velocity[3];
  float dummy2;
};
static_assert(sizeof(Particle_Gpu) == 64 && sizeof(Feedback) == 48);

}  // namespace

// With no colliders the stack size must not matter, so the smallest and the largest variant have
// to give the same feedback: the particle's position, no collision, a zero normal and the velocity
// at its place.
TEST_F(Programs, CollisionsWithoutCollidersGiveTheSampledVelocity) {
  build({P::Shapes_Particles_Collisions_2, P::Shapes_Particles_Collisions_16});
  const int n = 8;
  std::vector<Vec4> velocity(size_t(n * n * n));
  // Each voxel stores its own coordinates as velocity, so a wrong sample shows where it was taken.
  for (size_t i = 0; i < velocity.size(); ++i) velocity[i] = {float(i % 8), float(i / 8 % 8), float(i / 64), 9};
  make(Tex::Velocity, n, n, n, velocity);
  std::vector<Particle_Gpu> particles(40);
  for (size_t i = 0; i < particles.size(); ++i) {
    particles[i] = {};
    // Whole-number positions from 0 to 7 fall on stored voxels. Particle 10 sits at (2, 6, 2) and
    // must report the velocity (2, 6, 2).
    particles[i].position[0] = float(i % 8);
    particles[i].position[1] = float((i * 3) % 8);
    particles[i].position[2] = float((i * 5) % 8);
    particles[i].size = 2;
  }
  for (P program : {P::Shapes_Particles_Collisions_2, P::Shapes_Particles_Collisions_16}) {
    SCOPED_TRACE(program_type_name(program));
    // Prefilled with values no particle here should end with, so a field that isn't written fails.
    // There are 64 records for 40 particles, which leaves a tail to check for stray writes.
    const std::vector<Feedback> stale(64, Feedback{{-1, -1, -1}, 5, {5, 5, 5}, 0, {5, 5, 5}, 0});
    const GLuint feedback = buffer(stale.data(), stale.size() * sizeof(Feedback));
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLE_DATA,
                           buffer(particles.data(), particles.size() * sizeof(Particle_Gpu)));
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLE_FEEDBACK_DATA, feedback);
    const Texture_Binding in[] = {{Tex::Velocity, 0}};
    bind_textures(*ctx, in, NONE);
    set_uniform_i32(*ctx, program, "particles_count", int(particles.size()));
    set_uniform_i32(*ctx, program, "colliderCount", 0);
    dispatch(*ctx, program, {uint32_t(particles.size()), 1, 1}, true);
    const std::vector<Feedback> r = read_buffer<Feedback>(feedback, stale.size());
    for (size_t i = 0; i < particles.size(); ++i) {
      const Particle_Gpu& p = particles[i];
      // The index is worked out in floats, which is exact for numbers this small.
      const Vec4& v = velocity[size_t(p.position[0] + n * (p.position[1] + n * p.position[2]))];
      EXPECT_EQ(std::vector<float>(r[i].position, r[i].position + 3), std::vector<float>(p.position, p.position + 3));
      EXPECT_EQ(r[i].collision, 0);
      EXPECT_EQ(std::vector<float>(r[i].normal, r[i].normal + 3), std::vector<float>(3, 0.0f));
      EXPECT_EQ(std::vector<float>(r[i].local_velocity, r[i].local_velocity + 3), std::vector<float>(v.begin(), v.begin() + 3));
    }
    EXPECT_EQ(r[40].collision, 5);  // beyond particles_count: untouched
  }
}
