// The render mip chain: the first level in its occlusion and scattering
// forms, the accelerator, the collider injection, the reductions and the
// scattering bloom, against double-precision references rounded to half
// where the chain stores half.
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "flamelux2/simulator/simulator_run.h"
#include "render_fixture.h"

namespace render_test {
namespace {

// Bits of the shapes' flags word, combined with a bitwise or. The expectations below hang on an
// asymmetry: a collider adds light only with EMIT_LIGHT set, while an emitter adds it from a
// non-zero emissive colour alone.
constexpr uint32_t SHADOW_CASTER = 2, EMIT_LIGHT = 4;

class Mips : public Render {
 protected:
  // The generator is seeded anew in each call, so the same name, range and seed give the same
  // texels again. The split and unsplit runs of the preview test rely on that to start from equal
  // inputs.
  std::vector<Vec4> random_texels(T name, float lo, float hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<Vec4> v(texels(name));
    for (Vec4& t : v) t = {u(rng), u(rng), u(rng), u(rng)};
    return v;
  }

  // One collider of one sphere program.
  void collider_sphere(std::array<float, 3> centre, float radius, uint32_t flags, std::array<float, 3> emissive = {}) {
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_distance_ops_colliders = {sphere(centre, radius)};
    Uniforms_Advect_Collider& c = s.collision_uniforms.collider[0];
    c.start_shapes = 0;
    c.num_shapes = 1;
    c.flags.bits = flags;
    c.collider_emissive = emissive;
    s.collision_uniforms.colliderCount = 1;
  }

  // The emitters' counterpart of collider_sphere. It writes a separate program list and uniform
  // block, so a test can call both and have one shape of each kind at once.
  void emitter_sphere(std::array<float, 3> centre, float radius, uint32_t flags, std::array<float, 3> emissive = {}) {
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_distance_ops = {sphere(centre, radius)};
    Uniforms_Advect_Emitter& e = s.advection_uniforms_limited.emitter[0];
    e.start_shapes = 0;
    e.num_shapes = 1;
    e.flags.bits = flags;
    e.emitter_emissive = emissive;
    s.advection_uniforms_limited.emitterCount = 1;
  }

  // Signed distance from the centre of voxel p to the sphere's surface, negative inside. For voxel
  // (16, 16, 16), centre (16, 16, 16) and radius 6 it is sqrt(0.75) - 6, about -5.13.
  static double sphere_distance(std::array<int, 3> p, std::array<float, 3> c, float r) {
    return norm(D3{p[0] + 0.5 - c[0], p[1] + 0.5 - c[1], p[2] + 0.5 - c[2]}) - r;
  }
};

TEST_F(Mips, ReductionsAreExactMeansOfTheirEightTexels) {
  setup(32);
  build({P::Mip_Reduction});
  // The range reaches below zero so that a reduction that clamped its input or its result would
  // show.
  upload(T::Mip0, 0, random_texels(T::Mip0, -2, 2, 1));
  // Each call reads a level an earlier one wrote, so the order matters: Mip1 comes from Mip0, both
  // Mip2 and Mip2_Shadow from Mip1, and Mip3 from Mip2.
  do_mip1(*ctx);
  do_mip2(*ctx);
  do_mip2_shadow(*ctx);
  do_mip3(*ctx);
  struct Step {
    T source, destination;
  };
  for (Step step :
       {Step{T::Mip0, T::Mip1}, Step{T::Mip1, T::Mip2}, Step{T::Mip2, T::Mip3}, Step{T::Mip1, T::Mip2_Shadow}}) {
    SCOPED_TRACE(texture_name_string(step.destination));
    const Grid3 src = grid3(step.source), dst = grid3(step.destination);
    // Mip2_Shadow is a quarter of Mip1 along x where the other levels are half of their source.
    // Its texel x is still compared with source texels 2x and 2x + 1.
    ASSERT_EQ(dst.size[0] * 2 * (step.destination == T::Mip2_Shadow ? 2 : 1), src.size[0]);
    for (int z = 0; z < dst.size[2]; ++z)
      for (int y = 0; y < dst.size[1]; ++y)
        for (int x = 0; x < dst.size[0]; ++x) {
          std::array<double, 4> sum{};
          // The three bits of k choose the x, y and z half of the block: k = 5 is binary 101 and
          // reads the texel at (2x + 1, 2y, 2z + 1).
          for (int k = 0; k < 8; ++k) {
            const Vec4 t = src.fetch({2 * x + (k & 1), 2 * y + ((k >> 1) & 1), 2 * z + ((k >> 2) & 1)});
            for (size_t c = 0; c < 4; ++c) sum[c] += t[c];
          }
          const Vec4 got = dst.fetch({x, y, z});
          // The driver may round a half towards zero: one unit in the last place.
          for (size_t c = 0; c < 4; ++c)
            ASSERT_NEAR(got[c], sum[c] / 8, half_ulp(sum[c] / 8)) << x << "," << y << "," << z;
        }
  }
}

// In the occlusion form the second channel of Mip0 holds the shapes' coverage, the third stays
// zero and the fourth is the sum of the first two. Colliders and emitters must both cast when
// flagged and leave no trace when not.
TEST_F(Mips, OcclusionFormCarriesShadowCastingShapes) {
  setup(32);
  build({P::Mip_Reduction_Convert_2});
  const std::array<float, 3> c = {16, 16, 16};
  struct Row {
    const char* what;
    bool collider;
    uint32_t flags;
    bool casts;
  };
  for (Row row : {Row{"caster collider", true, SHADOW_CASTER, true}, Row{"plain collider", true, 0, false},
                  Row{"caster emitter", false, SHADOW_CASTER, true}, Row{"plain emitter", false, 0, false}}) {
    SCOPED_TRACE(row.what);
    // Both counts go back to zero because each helper sets only its own kind. Otherwise the
    // collider of an earlier row would still cast in the emitter rows.
    ctx->sim_ctx.collision_uniforms.colliderCount = 0;
    ctx->sim_ctx.advection_uniforms_limited.emitterCount = 0;
    if (row.collider) {
      collider_sphere(c, 6, row.flags);
    } else {
      emitter_sphere(c, 6, row.flags);
    }
    // A uniform density that is not zero keeps the fourth channel from matching the second by
    // accident, so the sum is really tested.
    upload(T::Advection, 1, filled(T::Advection, {0.25f, 0, 0, 0}));
    do_mip0(*ctx, true, false, false);
    const Grid3 mip = grid3(T::Mip0);
    int inside = 0, beyond = 0;
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const Vec4 t = mip.fetch({x, y, z});
          // A Mip0 texel takes the distance at the first voxel of its 2 x 2 x 2 block, hence the
          // doubled coordinates.
          const double d = sphere_distance({2 * x, 2 * y, 2 * z}, c, 6);
          // The coverage is a linear ramp over the surface: 1 up to d = -1.5, 0 from d = 0.25 on.
          // At d = -0.625 it is (-0.625 + 1 - 1.25) / -1.75 = 0.5.
          const double expected = row.casts ? std::clamp((d + 1 - 1.25) / -1.75, 0.0, 1.0) : 0.0;
          ASSERT_NEAR(t[1], expected, 2e-3) << x << "," << y << "," << z;
          ASSERT_EQ(t[2], 0.0f);
          ASSERT_NEAR(t[3], t[0] + t[1], 2 * half_ulp(t[0] + t[1]));
          // Where the ramp has saturated the value must be exact, not just within the tolerance
          // above. The two counters prove after the loop that such texels were met, so these
          // checks cannot pass by being skipped.
          if (row.casts && d <= -1.5) {
            ASSERT_EQ(t[1], 1.0f);
            ++inside;
          }
          if (d > 3) {
            ASSERT_EQ(t[1], 0.0f);
            ++beyond;
          }
        }
    if (row.casts) {
      EXPECT_GT(inside, 0);
    }
    EXPECT_GT(beyond, 0);
  }
}

// Particle occlusion is averaged over the eight voxels of a block, with 65536 counts standing for
// 1. Eight voxels of 32768 give 8 x 0.5 / 8 = 0.5, and a single voxel of 65536 gives 1 / 8 =
// 0.125.
TEST_F(Mips, InjectedParticleOcclusionAddsItsCounts) {
  setup(16);
  build({P::Mip_Reduction_Convert_2});
  const int n = 16 * 16 * 16;
  // The buffer holds three runs of n words. The occlusion counts are the last run, so the indices
  // below start at 2 * n; the particle colour test writes into the first.
  std::vector<uint32_t> words(size_t(3 * n), 0);
  auto cell = [](int x, int y, int z) { return size_t(x + y * 16 + z * 256); };
  // The block of Mip0 texel (1, 2, 3): 8 voxels of 32768 counts (0.5 in
  // all); one voxel of texel (5, 5, 5).
  for (int k = 0; k < 8; ++k) words[size_t(2 * n) + cell(2 + (k & 1), 4 + ((k >> 1) & 1), 6 + (k >> 2))] = 32768;
  // Voxel (10, 11, 10) halves, rounding down, to texel (5, 5, 5).
  words[size_t(2 * n) + cell(10, 11, 10)] = 65536;
  accumulation({16, 16, 16}, words);
  upload(T::Advection, 1, filled(T::Advection, {0, 0, 0, 0}));
  struct Row {
    bool flagged;
    bool buffer;
    float at_123, at_555;
  };
  // The counts reach the level only when an emitter asks for them and the buffer exists. Taking
  // away either one must give zero.
  for (Row row : {Row{true, true, 0.5f, 0.125f}, Row{false, true, 0, 0}, Row{true, false, 0, 0}}) {
    SCOPED_TRACE(row.flagged);
    Particles_Emitter_Data emitter;
    emitter.part_inject_occlusion = row.flagged;
    ctx->sim_ctx.particles_emitters_data = {emitter};
    // A zero handle plays the part of a missing buffer. The real one is kept and put back after
    // the pass, so the next row and later users find it again.
    const uint32_t kept = ctx->gpu_particles_ctx.ssbo_accumulation;
    if (!row.buffer) ctx->gpu_particles_ctx.ssbo_accumulation = 0;
    do_mip0(*ctx, true, false, false);
    ctx->gpu_particles_ctx.ssbo_accumulation = kept;
    const Grid3 mip = grid3(T::Mip0);
    EXPECT_EQ(mip.fetch({1, 2, 3})[1], row.at_123);
    EXPECT_EQ(mip.fetch({5, 5, 5})[1], row.at_555);
    EXPECT_EQ(mip.fetch({0, 0, 0})[1], 0.0f);
    EXPECT_EQ(mip.fetch({1, 2, 3})[3], 0.0f);  // the density-plus-shapes sum leaves particles out
  }
}

// The scattering form writes two textures: Mip0_Ext gets half the sum of the smoke at a set of
// distant voxels, and Mip0 gets the smoke smoothed over a voxel and its six neighbours. Only the
// set of distant voxels depends on the probe mode.
TEST_F(Mips, ScatteringFormProbesTheAmbientAbove) {
  setup(32);
  build({P::Mip_Reduction_Convert_2});
  // Some densities are negative on purpose, because the two results clamp at different moments.
  // The ambient clamps each sample before summing, while the smoothed density sums the raw values
  // and clamps the mean.
  const std::vector<Vec4> voxels = random_texels(T::Advection, -0.2f, 1, 7);
  upload(T::Advection, 1, voxels);
  const Grid3 v = grid3(T::Advection, 1);
  auto smoke = [&](std::array<int, 3> p) { return std::max(0.0, double(v.fetch(p)[0])); };
  // Offsets are in Mip0 texels and are doubled to voxels below, so {6, 6, 12} looks 12 voxels
  // along x and y and 24 along z. This mode looks only towards larger z, the other one along all
  // six axis directions.
  const std::vector<std::array<int, 3>> mode2 = {{0, 0, 1},  {0, 0, 2},   {0, 0, 6},   {0, 0, 16},
                                                 {6, 6, 12}, {6, -6, 12}, {-6, 6, 12}, {-6, -6, 12}};
  const std::vector<std::array<int, 3>> mode3 = {{5, 0, 0}, {-5, 0, 0}, {0, 5, 0}, {0, -5, 0}, {0, 0, 5}, {0, 0, -5}};
  for (bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "mode 3" : "mode 2");
    do_mip0(*ctx, false, probe, false);
    const Grid3 mip = grid3(T::Mip0), ext = grid3(T::Mip0_Ext);
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const std::array<int, 3> s = {2 * x, 2 * y, 2 * z};
          double ambient = 0;
          for (const auto& o : probe ? mode3 : mode2)
            ambient += smoke({s[0] + 2 * o[0], s[1] + 2 * o[1], s[2] + 2 * o[2]});
          // With smoke of 1 at each sample, mode 2 would give 0.5 x 8 = 4 and mode 3 would give
          // 0.5 x 6 = 3. The sum is not divided by the number of samples.
          ASSERT_NEAR(ext.fetch({x, y, z})[0], 0.5 * ambient, half_ulp(0.5 * ambient)) << x << "," << y << "," << z;
          // The cross is the block's first voxel and its six face neighbours, seven samples of
          // equal weight. Its voxels are one apart, unlike the ambient's offsets.
          double cross = v.fetch(s)[0];
          for (int a = 0; a < 3; ++a)
            for (int sign : {-1, 1}) {
              std::array<int, 3> p = s;
              p[size_t(a)] += sign;
              cross += v.fetch(p)[0];
            }
          const Vec4 t = mip.fetch({x, y, z});
          ASSERT_NEAR(t[0], std::max(0.0, cross / 7), half_ulp(cross / 7) + 1e-6);
          ASSERT_EQ(t[1], 0.0f);  // no fire contribution, no direct light
        }
  }
}

// Fire adds light to the last three channels of Mip0. It must vanish both when the caller asks for
// the level without flames and when the simulation is in coloured smoke mode.
TEST_F(Mips, FireLightsTheScatteringUnlessTheSmokeIsColoured) {
  setup(16);
  build({P::Mip_Reduction_Convert_2});
  Simulation_Context& s = ctx->sim_ctx;
  Uniforms_Raymarch& r = s.uniforms_raymarch;
  r.flames_coloring_source = 1;  // colour ramp: 5 x the ramp colour at full remap
  r.flames_Ramp_color = {1, 0.5f, 0.25f, 1};
  r.flames_remap_offset = 1;
  r.flames_remap_ramp = 1;
  r.flames_R_ramp = r.flames_G_ramp = r.flames_B_ramp = 1;
  r.translucency_min = 1e6f;
  r.translucency_scale = 1;
  r.flames_masking_by_flames = 1;
  s.flames_contribution_to_scattering = 1;
  // The density is zero, so whatever light appears comes from the flames channel of 0.5 together
  // with the temperature of 2000.
  upload(T::Advection, 1, filled(T::Advection, {0, 2000, 0, 0.5f}));
  // Interior texel: x = 0.5 (flames), fire = 5 x ramp x 0.5 (masking).
  for (auto [mode, without_flames, scale] :
       {std::tuple{Simulation_Mode::Combustion, false, 1.0}, std::tuple{Simulation_Mode::Combustion, true, 0.0},
        std::tuple{Simulation_Mode::Colored_Smoke, false, 0.0}}) {
    SCOPED_TRACE(int(mode));
    s.simulation_mode = mode;
    do_mip0(*ctx, false, false, without_flames);
    // The level is 8 texels wide, so (4, 4, 4) has its voxel neighbours inside the grid and the
    // uniform field gives a plain result.
    const Vec4 t = grid3(T::Mip0).fetch({4, 4, 4});
    // The first row comes to 10 x 0.5 x 5 x 1 x 0.5 = 12.5, then 6.25 and 3.125 as the ramp colour
    // halves. Half stores these values exactly, which allows the comparison without a tolerance.
    EXPECT_EQ(t[1], float(scale * 10 * 0.5 * 5 * 1 * 0.5));
    EXPECT_EQ(t[2], float(scale * 10 * 0.5 * 5 * 0.5 * 0.5));
    EXPECT_EQ(t[3], float(scale * 10 * 0.5 * 5 * 0.25 * 0.5));
  }
}

// Shares one check between the plain and the upscaled grid. A texel of the accelerator is 1 when
// any voxel it samples holds smoke, fuel or flames, and 0 otherwise.
class Accelerator : public Mips {
 protected:
  // One voxel at (5, 5, 5) of the source holding `value` at a time.
  void check(bool upscaled) {
    // The least positive value the source can store must still mark its block. A threshold
    // anywhere above zero would leave smoke out of the accelerator and fail here.
    const float tiny = float(std::numeric_limits<Imath::half>::denorm_min());  // the smallest half subnormal
    struct Row {
      const char* what;
      Vec4 value;
      bool marks;
    };
    // The setting goes in before setup, and the size assertion below confirms that the source grid
    // followed it: 32 voxels a side when upscaling, 16 when not.
    ctx->sim_ctx.upscaling = upscaled ? Upscaler_Setting::X2 : Upscaler_Setting::None;
    setup(16);
    build({P::Mip_Fill_Accelerator});
    const T source = upscaled ? T::Advection_Upscaled : T::Advection;
    const T target = upscaled ? T::Mip_Adv_Upscale : T::Mip0_Adv;
    const Grid3 shape = grid3(source, 1);
    ASSERT_EQ(shape.size[0], upscaled ? 32 : 16);
    // Smoke, fuel and flames are the first, third and fourth channels. Temperature is the second
    // and must not mark a block, however high it is.
    for (Row row :
         {Row{"empty", {0, 0, 0, 0}, false}, Row{"smoke", {tiny, 0, 0, 0}, true}, Row{"fuel", {0, 0, tiny, 0}, true},
          Row{"flames", {0, 0, 0, tiny}, true}, Row{"temperature alone", {0, 1000, 0, 0}, false}}) {
      SCOPED_TRACE(row.what);
      std::vector<Vec4> v(shape.texels.size(), Vec4{});
      // Texels are stored x first, then y, then z. Voxel (5, 5, 5) of a 16 grid is at (5 x 16 + 5)
      // x 16 + 5 = 1365.
      v[(size_t(5) * size_t(shape.size[1]) + 5) * size_t(shape.size[0]) + 5] = row.value;
      upload(source, 1, v);
      do_mip_fill_accelerator(*ctx);
      const Grid3 acc = grid3(target);
      ASSERT_EQ(acc.size[0] * 2, shape.size[0]);
      for (int z = 0; z < acc.size[2]; ++z)
        for (int y = 0; y < acc.size[1]; ++y)
          for (int x = 0; x < acc.size[0]; ++x) {
            // Texel i samples the source texel pairs (2i - 1, 2i) and
            // (2i + 1, 2i + 2): voxel 5 lies under texels 2 and 3.
            const bool near = x >= 2 && x <= 3 && y >= 2 && y <= 3 && z >= 2 && z <= 3;
            ASSERT_EQ(acc.fetch({x, y, z})[0], row.marks && near ? 1.0f : 0.0f) << x << "," << y << "," << z;
          }
    }
  }
};

TEST_F(Accelerator, MarksBlocksHoldingSmokeFuelOrFlames) { check(false); }
TEST_F(Accelerator, MarksTheUpscaledGridWhenUpscaling) { check(true); }

// The pass reads and writes Mip0 in place. It scales the density in the first channel, adds a
// caster's shadow to it, and adds emissive colour to the other three. A collider that both casts
// and glows gives its light and no shadow.
TEST_F(Mips, ColliderInjectionAddsLightAndShadowsUnlessTheColliderGlows) {
  setup(32);
  build({P::Mip_Inject_Colliders_2});
  Simulation_Context& s = ctx->sim_ctx;
  s.capture_data.shapes_cast_shadows = true;
  ctx->shading_ctx.shapes_shadowing_intensity = 100;
  ctx->shading_ctx.shadowing_intensity = 50;
  const std::array<float, 3> c = {16, 16, 16};
  // Far from the shape the density falls from 0.5 to 0.25, in line with the shadowing intensity of
  // 50, and the light of 0.25 is kept.
  const Vec4 base = {0.5f, 0.25f, 0, 0};
  struct Row {
    const char* what;
    bool collider;
    uint32_t flags;
    std::array<float, 3> emissive;
    float inside_x;
    std::array<float, 3> inside_light;
  };
  // The dark caster's emissive colour must be ignored because EMIT_LIGHT is missing, so its light
  // stays 0.25. The glowing caster adds 0.25 + 0.1 = 0.35 and keeps the density of 0.25 seen
  // outside. The unflagged emitter glows all the same: 0.25 + 1 = 1.25.
  const std::vector<Row> rows = {
      {"dark caster", true, SHADOW_CASTER, {0.05f, 0, 0}, 1.0f, {0.25f, 0, 0}},
      {"glowing caster", true, SHADOW_CASTER | EMIT_LIGHT, {0.1f, 0, 0}, 0.25f, {0.35f, 0, 0}},
      {"glowing collider", true, EMIT_LIGHT, {1, 2, 3}, 0.25f, {1.25f, 2, 3}},
      {"unflagged emitter", false, 0, {1, 2, 3}, 0.25f, {1.25f, 2, 3}},
      {"caster emitter", false, SHADOW_CASTER, {0, 0, 0}, 1.0f, {0.25f, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    s.collision_uniforms.colliderCount = 0;
    s.advection_uniforms_limited.emitterCount = 0;
    if (row.collider) {
      collider_sphere(c, 6, row.flags, row.emissive);
    } else {
      emitter_sphere(c, 6, row.flags, row.emissive);
    }
    // The level is restored for each row, as the pass before has already scaled and lit it.
    upload(T::Mip0, 0, filled(T::Mip0, base));
    do_mip_inject_colliders(*ctx, false, false, ctx->gpu_particles_ctx);
    const Grid3 mip = grid3(T::Mip0);
    // Texel (8, 8, 8) covers voxels 16 and 17 on each axis, well within the radius of 6 around 16.
    // Texel (1, 1, 1) covers voxels 2 and 3, far outside.
    const Vec4 inside = mip.fetch({8, 8, 8}), outside = mip.fetch({1, 1, 1});
    EXPECT_EQ(inside[0], row.inside_x);
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(inside[k + 1], row.inside_light[k], 1e-3);
    EXPECT_EQ(outside[0], 0.25f);
    EXPECT_EQ(outside[1], 0.25f);
  }

  // Without shading the pass does nothing.
  ctx->shading_ctx.has_shading = false;
  upload(T::Mip0, 0, filled(T::Mip0, base));
  do_mip_inject_colliders(*ctx, false, false, ctx->gpu_particles_ctx);
  // Not even the density scaling happens: the first channel is still 0.5, not 0.25.
  EXPECT_EQ(grid3(T::Mip0).fetch({8, 8, 8}), base);
}

// Shapes that add no light and no shadow leave the level as if there were
// none, whether the other kind of shape adds something or not.
TEST_F(Mips, IdleShapesLeaveTheInjectionAsWithoutThem) {
  setup(32);
  build({P::Mip_Inject_Colliders_2});
  Simulation_Context& s = ctx->sim_ctx;
  ctx->shading_ctx.shapes_shadowing_intensity = 100;
  ctx->shading_ctx.shadowing_intensity = 50;
  const std::array<float, 3> c = {16, 16, 16};
  const Vec4 base = {0.5f, 0.25f, 0, 0};
  struct Row {
    const char* what;
    bool shapes_cast_shadows;
    uint32_t collider_flags;
    std::array<float, 3> collider_emissive;
    uint32_t emitter_flags;
    std::array<float, 3> emitter_emissive;
    std::array<float, 3> inside_light;
  };
  // A collider and an emitter are present in all rows, and none of them may cast a shadow. The
  // collider's colour of (1, 1, 1) without its flag would show as extra light if it leaked in,
  // alone or next to a glowing emitter.
  const std::vector<Row> rows = {
      {"dark shapes", true, 0, {1, 1, 1}, 0, {0, 0, 0}, {0.25f, 0, 0}},
      {"casters with the shapes' shadows off", false, SHADOW_CASTER, {}, SHADOW_CASTER, {}, {0.25f, 0, 0}},
      {"a glowing collider and a dark emitter", true, EMIT_LIGHT, {1, 2, 3}, 0, {}, {1.25f, 2, 3}},
      {"a dark collider and a glowing emitter", true, 0, {1, 1, 1}, 0, {1, 2, 3}, {1.25f, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    s.capture_data.shapes_cast_shadows = row.shapes_cast_shadows;
    collider_sphere(c, 6, row.collider_flags, row.collider_emissive);
    emitter_sphere(c, 6, row.emitter_flags, row.emitter_emissive);
    upload(T::Mip0, 0, filled(T::Mip0, base));
    do_mip_inject_colliders(*ctx, false, false, ctx->gpu_particles_ctx);
    const Grid3 mip = grid3(T::Mip0);
    const Vec4 inside = mip.fetch({8, 8, 8}), outside = mip.fetch({1, 1, 1});
    // The density is scaled from 0.5 to 0.25 even when no shape contributes, so leaving the idle
    // shapes out must not leave out that part of the pass.
    EXPECT_EQ(inside[0], 0.25f);
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(inside[k + 1], row.inside_light[k], 1e-3);
    EXPECT_EQ(outside, (Vec4{0.25f, 0.25f, 0, 0}));
  }
}

// Needs no fixture: injected_shapes decides from the context's numbers alone which kind of shape
// is worth evaluating, and is asked here with one shape of one kind at a time.
TEST(Injected_Shapes, OnlyShapesThatLightOrShadowCount) {
  struct Row {
    const char* what;
    int32_t num_shapes;
    uint32_t flags;
    std::array<float, 3> emissive;
    float shapes_shadowing, shapes_emissive;
    bool collider, emitter;  // the loop runs for a collider, for an emitter
  };
  // A shape counts if it has a program and can add a shadow or light. Turning the shapes' light
  // off silences a flagged collider but not an emitter, and a flag with a black colour counts for
  // nothing.
  const Row rows[] = {
      {"no flags, no light", 1, 0, {}, 1, 1, false, false},
      {"a caster", 1, SHADOW_CASTER, {}, 1, 1, true, true},
      {"a caster, shapes' shadows off", 1, SHADOW_CASTER, {}, 0, 1, false, false},
      {"a light without the flag", 1, 0, {0, 0, 2}, 1, 1, false, true},
      {"a flagged light", 1, EMIT_LIGHT, {0, 0, 2}, 1, 1, true, true},
      {"a flagged light, shapes' light off", 1, EMIT_LIGHT, {0, 0, 2}, 1, 0, false, true},
      {"a flagged black light", 1, EMIT_LIGHT, {0, 0, 0}, 1, 1, false, false},
      {"a glowing caster without shapes", 0, SHADOW_CASTER | EMIT_LIGHT, {1, 1, 1}, 1, 1, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Simulation_Context s;
    s.collision_uniforms.colliderCount = 1;
    Uniforms_Advect_Collider& c = s.collision_uniforms.collider[0];
    c.num_shapes = row.num_shapes;
    c.flags.bits = row.flags;
    c.collider_emissive = row.emissive;
    EXPECT_EQ(injected_shapes(s, row.shapes_shadowing, row.shapes_emissive).colliders, row.collider);
    // The kind that is absent must be reported as idle, whatever the other one does.
    EXPECT_FALSE(injected_shapes(s, row.shapes_shadowing, row.shapes_emissive).emitters);

    Simulation_Context e;
    e.advection_uniforms_limited.emitterCount = 1;
    Uniforms_Advect_Emitter& m = e.advection_uniforms_limited.emitter[0];
    m.num_shapes = row.num_shapes;
    // Only the caster bit is passed on, so rows named after a flagged light prove that an emitter
    // counts through its colour alone.
    m.flags.bits = row.flags & SHADOW_CASTER;
    m.emitter_emissive = row.emissive;
    EXPECT_EQ(injected_shapes(e, row.shapes_shadowing, row.shapes_emissive).emitters, row.emitter);
    EXPECT_FALSE(injected_shapes(e, row.shapes_shadowing, row.shapes_emissive).colliders);
  }
}

// A particle's colour weighted by its alpha becomes light for the Mip0 texel whose block holds it.
// The third argument of do_mip_inject_colliders leaves the particles out.
TEST_F(Mips, ParticleColoursLightTheScatteringOfTheirBlock) {
  setup(16);
  build({P::Mip_Inject_Colliders_2});
  Simulation_Context& s = ctx->sim_ctx;
  s.particles_data.has_particles = true;
  s.particles_contribution_to_scattering = 0.5f;
  std::vector<uint32_t> words(size_t(3 * 4096), 0);
  // Red is the lowest byte and alpha the highest. The index is that of voxel (2, 4, 6), which
  // halves to texel (1, 2, 3).
  words[size_t(2 + 4 * 16 + 6 * 256)] = 0x10000080u;  // r 128/255, alpha 16/255, in the block of texel (1, 2, 3)
  accumulation({16, 16, 16}, words);
  for (bool without : {false, true}) {
    upload(T::Mip0, 0, filled(T::Mip0, {0, 0, 0, 0}));
    do_mip_inject_colliders(*ctx, false, without, ctx->gpu_particles_ctx);
    // That is 2048 / 65025 x 64 x 0.5, about 1.008, where the 0.5 is the contribution set above.
    const double expected = without ? 0.0 : 128.0 / 255 * 16.0 / 255 * 64 * 0.5;
    EXPECT_NEAR(grid3(T::Mip0).fetch({1, 2, 3})[1], expected, 2 * half_ulp(expected));
    // The texel next to it along z must stay black: the light is not spread beyond its own block.
    EXPECT_EQ(grid3(T::Mip0).fetch({1, 2, 2})[1], 0.0f);
  }
}

// With a collider stack depth of 22 the passes still open their trace zones but write nothing. The
// level must keep what it held, not be cleared or half filled.
TEST_F(Mips, StacksDeeperThanAnyVariantSkipThePasses) {
  setup(16);
  build({P::Mip_Reduction_Convert_2, P::Mip_Inject_Colliders_2});
  ctx->sim_ctx.uniforms_distance_ops_colliders_max_depth = 22;
  // These values are exact in half, so the comparison at the end can ask for equality.
  const Vec4 marker = {3, 1, 4, 1.5f};
  upload(T::Mip0, 0, filled(T::Mip0, marker));
  upload(T::Advection, 1, filled(T::Advection, {1, 1, 1, 1}));
  std::vector<std::string> zones;
  sim_test::Log_Capture quiet;
  zones = trace([&] {
    do_mip0(*ctx, true, false, false);
    do_mip0(*ctx, false, false, false);
    do_mip_inject_colliders(*ctx, false, false, ctx->gpu_particles_ctx);
  });
  EXPECT_EQ(zones, (std::vector<std::string>{"Render: Mip0", "Render: Mip0 Scatter", "Render: Mip Inject Colliders"}));
  for (const Vec4& t : read(T::Mip0)) ASSERT_EQ(t, marker);
}

// At this radius a blur takes in no neighbour, which leaves only the attenuation to check. Density
// and occlusion dim each colour, and the first channel is replaced by that of Mip0_Ext.
TEST_F(Mips, SmallestBloomRadiusAttenuatesEachTexelByItsOwnDensity) {
  setup(16);
  build({P::Mip_X_Blur, P::Mip_Y_Blur, P::Mip_Z_Blur, P::Mip_Mixing});
  Shading_Context& sh = ctx->shading_ctx;
  sh.scattering_radius = 0.25f;
  sh.scattering_occlusion = 0.5f;
  sh.scattering_tinting = {0, 0.5f, 1};
  sh.scattering_attenuation = 0.3f;
  const std::vector<Vec4> mip0 = random_texels(T::Mip0, 0, 1, 3);
  const std::vector<Vec4> ext = random_texels(T::Mip0_Ext, 0, 2, 4);
  upload(T::Mip0, 0, mip0);
  upload(T::Mip0_Ext, 0, ext);
  // The coarser levels hold noise that must not reach the result read below, which is the blurred
  // Mip0 before the levels are mixed.
  for (T level : {T::Mip1, T::Mip2, T::Mip3}) upload(level, 0, random_texels(level, 0, 1, 5));
  do_mip_bloom(*ctx);
  // Slot 0 has been overwritten by the mix, so the input is rebuilt from the uploaded values
  // rounded to half. Slot 1 holds the blurred level.
  const Grid3 in = {halves(mip0), grid3(T::Mip0).size}, out = grid3(T::Mip0, 1), e = grid3(T::Mip0_Ext);
  // The occlusion of 0.5 times one minus the tint: 0.5 x (1 - 0), 0.5 x (1 - 0.5) and 0.5 x (1 -
  // 1). At density 0.5 the first colour keeps exp(-3), about 5 percent, and the last is not dimmed
  // at all.
  const std::array<double, 3> occlusion = {0.5, 0.25, 0};
  for (size_t i = 0; i < in.texels.size(); ++i) {
    const Vec4 a = in.texels[i], b = out.texels[i];
    ASSERT_EQ(b[0], e.texels[i][0]);
    for (size_t c = 0; c < 3; ++c) {
      // Three passes, each exp(-4 x density x occlusion) and a half store
      // that may round towards zero.
      const double expected = a[c + 1] * std::exp(-12.0 * a[0] * occlusion[c]);
      ASSERT_NEAR(b[c + 1], expected, 4e-3 * expected + 1e-6) << i << " " << c;
    }
  }
}

// In the Render tab's preview each pass of the scattering levels, and a
// volume's fill, runs in cubes of at most the context's piece work,
// yielding before each and binding its textures again after a UI frame;
// every level is the unsplit one bit for bit, the injection that reads the
// level it writes included.
TEST_F(Mips, APreviewBuildsTheLevelsInBoundedPiecesAndGivesTheUnsplitOnes) {
  setup(32);
  build({P::Mip_Reduction, P::Mip_Reduction_Convert_2, P::Mip_Fill_Accelerator, P::Mip_Inject_Colliders_2,
         P::Mip_X_Blur, P::Mip_Y_Blur, P::Mip_Z_Blur, P::Mip_Mixing, P::Init});
  Simulation_Context& s = ctx->sim_ctx;
  Shading_Context& sh = ctx->shading_ctx;
  s.capture_data.shapes_cast_shadows = true;
  sh.shapes_shadowing_intensity = 100;
  sh.shadowing_intensity = 50;
  sh.scattering_radius = 2;
  sh.scattering_occlusion = 0.5f;
  collider_sphere({16, 16, 16}, 6, SHADOW_CASTER | EMIT_LIGHT, {0.5f, 0.25f, 0});
  // Textures the passes may read or write, refilled before each run. Several rows write their own
  // inputs, so anything left from the run before would spoil the comparison.
  const std::vector<std::pair<T, int64_t>> inputs = {{T::Advection, 1}, {T::Shadow, 0}, {T::Mip0, 0}, {T::Mip0, 1},
                                                     {T::Mip0_Ext, 0},  {T::Mip1, 0},   {T::Mip1, 1}, {T::Mip2, 0},
                                                     {T::Mip2, 1},      {T::Mip3, 0},   {T::Mip3, 1}, {T::Mip0_Adv, 0}};
  struct Row {
    const char* what;
    std::function<void()> run;
    std::vector<std::pair<T, int64_t>> written;
    int pieces;  // at least: the first level is two groups a side, the others one group
  };
  // The bloom's count is three blurs and the mix over the 8 groups of Mip0, plus three blurs over
  // the single group of each of the three coarser levels: 32 + 9 = 41.
  const Row rows[] = {
      {"occlusion form", [&] { do_mip0(*ctx, true, false, false); }, {{T::Mip0, 0}, {T::Mip0_Ext, 0}}, 8},
      {"scattering form", [&] { do_mip0(*ctx, false, false, false); }, {{T::Mip0, 0}, {T::Mip0_Ext, 0}}, 8},
      {"accelerator", [&] { do_mip_fill_accelerator(*ctx); }, {{T::Mip0_Adv, 0}}, 8},
      {"shapes' injection in place",
       [&] { do_mip_inject_colliders(*ctx, false, true, ctx->gpu_particles_ctx); },
       {{T::Mip0, 0}},
       8},
      {"reductions",
       [&] { do_mip1(*ctx), do_mip2(*ctx), do_mip3(*ctx); },
       {{T::Mip1, 0}, {T::Mip2, 0}, {T::Mip3, 0}},
       3},
      {"a fill", [&] { do_set_value(*ctx, T::Mip0, 0, 0.5f); }, {{T::Mip0, 0}}, 8},
      {"bloom",
       [&] { do_mip_bloom(*ctx); },
       {{T::Mip0, 0}, {T::Mip0, 1}, {T::Mip1, 0}, {T::Mip1, 1}, {T::Mip2, 1}, {T::Mip3, 1}},
       4 * 8 + 3 * 3},
  };
  Foreign_Frames frames(*ctx);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::vector<Vec4>> unsplit;
    // The unsplit run has to come first, as it supplies the reference for the split one.
    for (const bool pieces : {false, true}) {
      // Restarting the seed gives both runs identical inputs; it rises per texture so that no two
      // inputs are filled from the same seed.
      unsigned seed = 7;
      for (const auto& [name, slot] : inputs) upload(name, slot, random_texels(name, 0, 1, seed++));
      ctx->yield_between_pieces = pieces;
      // Set for both runs: with yielding off even this tiny budget must cause no yield.
      ctx->piece_work = 1;  // one group a piece
      int dispatches = 0;
      test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
      spy.on_call = [&](GLuint gx, GLuint gy, GLuint gz) {
        ++dispatches;
        if (pieces) {
          EXPECT_EQ(gx * gy * gz, 1u);
        }
      };
      r.run();
      // One yield for each dispatch when split, none when whole.
      EXPECT_EQ(frames.take_yields(), pieces ? dispatches : 0);
      std::vector<std::vector<Vec4>> levels;
      for (const auto& [name, slot] : r.written) levels.push_back(read(name, slot));
      if (!pieces) {
        unsplit = levels;
        continue;
      }
      // Guards against a pass that was not split at all, for which the comparison below would
      // prove nothing.
      EXPECT_GE(dispatches, r.pieces);
      for (size_t i = 0; i < levels.size(); ++i) {
        ASSERT_EQ(levels[i].size(), unsplit[i].size());
        // Compares bits rather than values, so even a zero of the other sign counts as a
        // difference.
        EXPECT_EQ(std::memcmp(levels[i].data(), unsplit[i].data(), levels[i].size() * sizeof(Vec4)), 0) << i;
      }
    }
  }
}

// The shapes' injection evaluates a collider's program at the eight corners
// of a texel's block, and its pieces are sized for that: a level whose
// texels at eight evaluations each fit the piece work runs whole, and one
// that fits only at four runs a group a piece, a stop answered between them.
TEST_F(Mips, TheShapesInjectionChargesTheEightCornersOfEachTexel) {
  setup(32);
  build({P::Mip_Inject_Colliders_2});
  Simulation_Context& s = ctx->sim_ctx;
  collider_sphere({16, 16, 16}, 6, EMIT_LIGHT, {0.5f, 0.25f, 0});
  // A long program: what the texel costs besides is under a tenth of it.
  constexpr uint64_t OPERATIONS = 100;
  s.uniforms_distance_ops_colliders.assign(OPERATIONS, s.uniforms_distance_ops_colliders[0]);
  // The shape count must match the program's length, since the cost of an evaluation is reckoned
  // below from the same number of operations.
  s.collision_uniforms.collider[0].num_shapes = int32_t(OPERATIONS);
  const uint64_t n = texels(T::Mip0);
  ASSERT_EQ(n, 16u * 16 * 16);  // two groups a side
  const uint64_t evaluation = OPERATIONS * SHAPE_OPERATION_COST;
  // The first budget allows 8.8 evaluations a texel, enough for eight and the small rest, so one
  // piece does it. The second would also run whole if only four corners were charged; the eight
  // pieces show that it is too small.
  const struct {
    const char* what;
    uint64_t piece_work;
    int pieces;
  } rows[] = {
      {"eight evaluations a texel and a tenth more", n * evaluation * 8 * 11 / 10, 1},
      {"four evaluations a texel", n * evaluation * 4, 8},
  };
  Foreign_Frames frames(*ctx);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ctx->yield_between_pieces = true;
    ctx->piece_work = r.piece_work;
    test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
    do_mip_inject_colliders(*ctx, false, true, ctx->gpu_particles_ctx);
    EXPECT_EQ(spy.calls, r.pieces);
    EXPECT_EQ(frames.take_yields(), r.pieces);  // one before each piece
  }
  // Puts the context's default budget back after the rows have changed it.
  ctx->piece_work = DEFAULT_PIECE_WORK;
}

// The mix is a fixed weighted sum of the four levels' colours, each sampled with the tricubic
// filter. Blur and occlusion are neutralised so that the uploaded levels are what gets mixed.
TEST_F(Mips, MixingWeighsTheFourLevelsThroughTheTricubicFilter) {
  setup(32);
  build({P::Mip_X_Blur, P::Mip_Y_Blur, P::Mip_Z_Blur, P::Mip_Mixing});
  Shading_Context& sh = ctx->shading_ctx;
  sh.scattering_radius = 0.25f;  // with no occlusion every blur keeps its texel
  sh.scattering_occlusion = 0;
  std::array<Grid3, 4> levels;
  int seed = 10;
  for (T level : {T::Mip0, T::Mip1, T::Mip2, T::Mip3}) upload(level, 0, random_texels(level, 0, 1, unsigned(seed++)));
  upload(T::Mip0_Ext, 0, random_texels(T::Mip0_Ext, 0, 1, 20));
  // Read back before the bloom, which overwrites them, and after the upload, so the reference
  // starts from the values as the textures store them.
  for (size_t l = 0; l < 4; ++l) levels[l] = grid3(std::array{T::Mip0, T::Mip1, T::Mip2, T::Mip3}[l]);
  do_mip_bloom(*ctx);
  const Grid3 mixed = grid3(T::Mip0), ext = grid3(T::Mip0_Ext);
  const double weights[4] = {0.4, 0.3, 0.2, 0.1};
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // The sample point is x / 16, with no half texel added, and is the same for all four
        // levels. Mip0's own share is therefore filtered too, not simply copied.
        const D3 uvw = {x / 16.0, y / 16.0, z / 16.0};
        std::array<double, 3> expected{};
        for (size_t l = 0; l < 4; ++l) {
          const std::array<double, 4> t = levels[l].tricubic(uvw);
          // The first channel takes no part in the weighting: t[c + 1] skips it, and the mixed
          // level carries that of Mip0_Ext unchanged.
          for (size_t c = 0; c < 3; ++c) expected[c] += weights[l] * t[c + 1];
        }
        const Vec4 got = mixed.fetch({x, y, z});
        ASSERT_EQ(got[0], ext.fetch({x, y, z})[0]);
        for (size_t c = 0; c < 3; ++c)
          ASSERT_NEAR(got[c + 1], expected[c], 2e-3 + 2 * half_ulp(expected[c])) << x << "," << y << "," << z;
      }
}

}  // namespace
}  // namespace render_test
