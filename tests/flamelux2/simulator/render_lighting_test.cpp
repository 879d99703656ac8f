// The lighting volume: the occlusion-only pass, the light march of a
// directional light against a CPU replica, point and spot attenuation, sun
// inheritance, lights left out, the blur, the particle colour grid (and the
// particles' injection in the preview's pieces) and the order of the passes
// for the export's flag sets.
#include <algorithm>
#include <cstring>
#include <map>
#include <numbers>
#include <random>

#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/render_six_point.h"
#include "render_fixture.h"

namespace render_test {
namespace {

using F3 = std::array<float, 3>;

// Builds a directional light from angles in degrees. With inherit_sun left at 0 the light asks for
// no part of the sky's sun colour, so the tests that don't pass it see the given colour times the
// intensity.
Light_Data directional(float azimuth, float elevation, float intensity, F3 color, float inherit_sun = 0) {
  Light_Data l;
  l.tag = Light_Kind::Directional;
  l.directional = {azimuth, elevation, intensity, color, inherit_sun};
  return l;
}

Light_Data point(F3 position, float intensity, float bulb, F3 color) {
  Light_Data l;
  l.tag = Light_Kind::Point;
  l.point = {position, intensity, bulb, color};
  return l;
}

Light_Data ambient(float intensity, F3 color) {
  Light_Data l;
  l.tag = Light_Kind::Ambient;
  l.ambient = {intensity, color, 0, {0, 0, 0}, 0};
  return l;
}

// Cone and penumbra are full angles in degrees, while the falloff works with half of them. A cone
// of 60 with a penumbra of 20 is fully lit up to 30 - 20 / 2 = 20 degrees off the axis and dark
// from 30 on. The ramp is the exponent applied to the blend between the two.
Light_Data spot(F3 position, float azimuth, float elevation, float cone, float ramp, float penumbra, float intensity,
                float bulb, F3 color) {
  Light_Data l;
  l.tag = Light_Kind::Spot;
  l.spot = {position, azimuth, elevation, cone, ramp, penumbra, intensity, bulb, color};
  return l;
}

// The programs built for each test that calls build_lighting. A test that reaches further passes,
// such as the blur or the particle injection, has to name their programs itself.
const std::vector<P> LIGHTING = {P::Lighting_Simple, P::Init, P::Mip_Reduction, P::Mip_Reduction_Convert_2};

class Lighting : public Render {
 protected:
  // The base class must be set up first. The size 16 is repeated as a literal in the loops below
  // and as the default S of Replica, so it can't be changed here alone.
  void SetUp() override {
    Render::SetUp();
    setup(16);
  }

  // Settings under which a light's colour reaches every cell unchanged but
  // for the phase constant pi / 4: one octave, no excentricity, no
  // extinction, no powder.
  void plain_shading() {
    Shading_Context& sh = ctx->shading_ctx;
    // The march absorbs by one minus this colour. White gives an extinction of 0 and exp(-t * 0) =
    // 1, so the light's colour survives whatever optical depth the march finds.
    sh.extinction_color = {1, 1, 1};
    sh.mopf_octaves = 1;
    sh.shadowing_intensity = 100;
    sh.max_shadow_density = 10;
  }

  void build_lighting(std::initializer_list<P> more = {}) {
    std::vector<P> all = LIGHTING;
    all.insert(all.end(), more.begin(), more.end());
    // Resets the slots from the program table before building, then compiles just the programs in
    // the list. The handle check turns a shader that fails to build into a named failure here, not
    // a puzzling image difference later.
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
    Compile_Options options;
    for (P t : all) options.only.set(size_t(t));
    splashscreen::Context splash;
    build_programs(*ctx, splash, options);
    for (P t : all) ASSERT_NE(program_handle(ctx->programs[size_t(t)]), 0u) << program_type_name(t);
  }

  // Builds the density levels from fine to coarse. Call it after uploading the density and before
  // do_lighting, and before copying the mips into a Replica, since both sides of the comparison
  // must read the same levels.
  void occlusion_mips() {
    do_mip0(*ctx, true, false, false);
    do_mip1(*ctx);
    do_mip2(*ctx);
    do_mip3(*ctx);
  }
};

// ------------------------------------------------------ CPU replica

double smooth(double e0, double e1, double x) {
  // Cubic step with flat ends, clamped outside the edges. Between 0.2 and 1, an input of 0.6 gives
  // t = 0.5 and the result 0.5.
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Recomputes on the CPU what the lighting shader writes to a cell. The test fills in the grids and
// the settings, already converted from percent to fractions. Positions and lengths are in
// full-resolution voxels, whatever level is being read.
struct Replica {
  Grid3 voxels, mip0, mip1, mip2, mip3;
  // Size of a lighting cell in voxels: cell g is evaluated at voxel q * g, so q = 2 covers the
  // 16-voxel volume with 8 cells an axis.
  int q = 1;
  double S = 16;
  // viewdir shifts the occlusion samples along the view. The tests here leave it at zero, which
  // centres the samples on the voxel.
  F3 viewdir{}, viewpos{}, dir{}, light_color{}, extinction{};
  float si = 1, ssi = 0, msd = 10, spread = 0, powder = 0, att = 0, contribution = 0, phase_att = 0, g = 0;
  int octaves = 1;
  float low = 1, med = 1, high = 1, normalization = 1;
  // Runs the march even where no density is found nearby. Otherwise such a cell gets the fixed
  // optical depth 10.
  bool force = false;

  // Divides by the full volume size for each grid, coarse ones included, so a position in voxels
  // means the same place at all levels.
  Vec4 at(const Grid3& grid, std::array<float, 3> p) const { return grid.linear({p[0] / S, p[1] / S, p[2] / S}); }

  // Averages 27 density samples on a 3x3x3 lattice at three spacings (2, 4 and 8 voxels) and
  // blends the three results by the frequency weights. A sample saturates at a density of 0.25
  // because of the factor 4. Example: 0.15 everywhere gives 0.6 a sample, and the step from 0.2 to
  // 1 turns that into 0.5 at each spacing.
  double occlusion(std::array<int, 3> v, double& t) const {
    double d[3];
    for (int s = 0; s < 3; ++s) {
      const double r = double(2 << s);
      double sum = 0;
      for (int k = 0; k < 27; ++k) {
        const double o[3] = {double(k % 3 - 1), double((k / 3) % 3 - 1), double(k / 9 - 1)};
        std::array<float, 3> p{};
        for (int a = 0; a < 3; ++a) p[size_t(a)] = float(v[size_t(a)] + 0.5 + viewdir[size_t(a)] * r / 4 + o[a] * r);
        const Vec4 x = at(voxels, p);
        sum += std::clamp(4.0 * (x[0] + x[2]), 0.0, 1.0);
      }
      d[s] = smooth(0.2, 1, sum / 27);
    }
    // The widest spacing also seeds the optical depth of the light march: the caller starts from
    // this t, at most 0.25, and adds the marched density to it.
    t = 0.25 * d[2];
    return std::max(0.0, (d[2] * low + d[1] * med + d[0] * high) * normalization);
  }

  // A directional light at cell g: (rgb, occlusion).
  std::array<double, 4> directional(std::array<int, 3> cell) const {
    const std::array<int, 3> v = {q * cell[0], q * cell[1], q * cell[2]};
    double t = 0;
    const double occ = occlusion(v, t);
    // For a unit direction a step covers two voxels. It grows during the march, so the length and
    // the weight below have to grow with it.
    std::array<float, 3> step = {2 * dir[0], 2 * dir[1], 2 * dir[2]};
    // Exit from the box [-0.5, S + 0.5] along dir.
    float exit = 1e30f;
    for (int a = 0; a < 3; ++a) {
      // An axis the light barely moves along sets no exit, and skipping it avoids dividing by
      // almost zero. On the other axes the farther of the two plane crossings counts, and the
      // nearest of those is the exit. With S = 16, v = 4 and a component of 0.5, the crossings are
      // -9 and 25, so that axis gives 25.
      if (std::abs(dir[size_t(a)]) < 1e-12f) continue;
      const float t0 = (-0.5f - float(v[size_t(a)])) / dir[size_t(a)];
      const float t1 = (float(S) + 0.5f - float(v[size_t(a)])) / dir[size_t(a)];
      exit = std::min(exit, std::max(t0, t1));
    }
    const float to_go = std::max(exit, 0.0f);
    float step_length = std::max(std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]), 0.01f);
    // The distance counter starts four steps ahead, at 8 voxels for a unit direction, though
    // sampling begins at the cell itself. The march thus moves to the coarser levels and ends
    // earlier than the limits alone suggest.
    float travelled = 4 * step_length;
    const float m = float(S);
    // Length of the full-resolution stage, shrinking from 0.35 to 0.075 of the volume as the
    // spread goes from 0 to 2.5. With S = 16 and a spread of 0.5 it is 5.6 - 4.4 * 0.2 = 4.72. A
    // unit direction then starts at 8, already past 4.72 + 2, so its first sample comes from mip0.
    const float range = 0.35f * m + (0.075f * m - 0.35f * m) * (spread / 2.5f);

    // Gathers what is near the cell, to decide whether marching is worthwhile: first the
    // channel-wise maximum of the voxel and its eight diagonal neighbours at distance q.
    Vec4 local = voxels.fetch(v);
    for (int k = 0; k < 8; ++k) {
      const Vec4 n = voxels.fetch({v[0] + ((k & 1) ? q : -q), v[1] + ((k & 2) ? q : -q), v[2] + ((k & 4) ? q : -q)});
      for (size_t c = 0; c < 4; ++c) local[c] = std::max(local[c], n[c]);
    }
    auto shifted = [&](double o, std::array<float, 3> extra = {}) {
      return std::array<float, 3>{float(v[0] + o + extra[0]), float(v[1] + o + extra[1]), float(v[2] + o + extra[2])};
    };
    // The factor 100 makes even a faint trace of density in mip0 count as smoke nearby.
    local[0] = std::max(local[0], 100 * at(mip0, shifted(1))[0]);
    double nearby = std::min(msd, local[0]) + std::min(1.0f, local[2]) + std::min(msd, at(mip1, shifted(2.5))[0]);
    // Six more reads, 4 voxels away along both directions of the three axes: k >> 1 picks the axis
    // and the low bit the sign. They use the fourth channel of mip1, unlike the read above.
    for (int k = 0; k < 6; ++k) {
      std::array<float, 3> o{};
      o[size_t(k >> 1)] = (k & 1) ? -4.0f : 4.0f;
      nearby += std::min(msd, at(mip1, shifted(2.5, o))[3]);
    }
    std::array<float, 3> p = {float(v[0]), float(v[1]), float(v[2])};
    // With nothing nearby the march is skipped and the depth is set to 10, replacing the occlusion
    // seed. The cell's own position then serves for the view angle below.
    if (nearby == 0 && !force) {
      t = 10;
    } else {
      // Starts one step back because the loop advances before it samples, so the first sample
      // falls on the cell itself.
      std::array<float, 3> pos = {p[0] - step[0], p[1] - step[1], p[2] - step[2]};
      // multiplier is the step's weight in the optical depth. It starts at 2, the step length of a
      // unit direction, and grows at the same rate. D boosts the shapes' shadow near the cell,
      // fading from 2 by a tenth a step (2, 1.8, 1.62, ...) until it stays at 1.
      float multiplier = 2, previous = 0, D = 2;
      // Distances at which the march moves on to the next coarser grid. The last limit is so large
      // that in a small volume the exit distance ends the final stage.
      const float limits[5] = {range, 2 * range, 4 * range, 8 * range, 1000};
      int steps = 0;
      for (int stage = 0; stage < 5; ++stage) {
        // travelled, pos and step carry over between stages, so a coarser level continues where
        // the finer one stopped. A stage whose limit is already passed takes no step. The step cap
        // bounds the loop whatever the inputs are.
        while (travelled < std::min(limits[stage], to_go) + step_length && steps < 4096) {
          for (size_t a = 0; a < 3; ++a) pos[a] += step[a];
          float value;
          if (stage == 0) {
            // The half voxel turns an index into a cell centre for the linear lookup. The offsets
            // for the coarser levels double in the same way, from 1 for mip0 to 8 for mip3.
            const float x = std::min(msd, at(voxels, {pos[0] + 0.5f, pos[1] + 0.5f, pos[2] + 0.5f})[0]);
            const float shapes = at(mip0, {pos[0] + 1, pos[1] + 1, pos[2] + 1})[1];
            value = std::max(x * si, D * shapes * ssi);
            D = std::max(1.0f, 0.9f * D);
          } else {
            const Grid3* level[4] = {&mip0, &mip1, &mip2, &mip3};
            const float offset[4] = {1, 2, 4, 8};
            const Vec4 mm = at(*level[stage - 1],
                               {pos[0] + offset[stage - 1], pos[1] + offset[stage - 1], pos[2] + offset[stage - 1]});
            value = std::max(std::min(msd, mm[0]) * si, mm[1] * ssi);
          }
          value *= multiplier;
          // Trapezoid rule with an implied zero before the first sample: two weighted samples of 1
          // add 0.5 and then 1.
          t += 0.5 * (previous + value);
          previous = value;
          travelled += step_length;
          // The step, its length and its weight grow by 5 percent together. If one of them were
          // left out, the distance walked and the density summed over it would no longer agree.
          for (float& s : step) s *= 1.05f;
          step_length *= 1.05f;
          multiplier *= 1.05f;
          ++steps;
        }
      }
      // After a march the view angle is taken from the point where the march ended, not from the
      // lit cell.
      p = pos;
    }
    // Negating the normalised vector gives the direction from the eye to the point, which is what
    // the phase function compares with the light's direction.
    D3 view = {viewpos[0] - p[0], viewpos[1] - p[1], viewpos[2] - p[2]};
    view = view * (-1.0 / norm(view));
    const double cos_theta = dot(view, D3{dir[0], dir[1], dir[2]});
    // Simplifies to 1 - powder * exp(-2t): thin smoke is darkened and deep smoke is left alone.
    // With a powder of 0.5 the factor is 0.5 at t = 0 and approaches 1 as t grows.
    const double P = std::clamp(1 + (1 - std::exp(-2 * t) - 1) * powder, 0.0, 1.0);
    std::array<double, 4> out = {0, 0, 0, occ};
    double a = 1, b = 1, c = 1;
    // Sums the scattering octaves, the later ones with weaker extinction, weight and excentricity.
    // With both factors at 0.5 and a phase attenuation of 0.2, the second octave uses half the
    // extinction, half the light and 0.8 of g. Zero octaves leave the colour at 0, while the
    // occlusion in the fourth channel is still returned.
    for (int o = 0; o < octaves; ++o) {
      const double h = g * c;
      // With g at 0 the fraction is 1 and pi / 4 remains, which is the constant k in the tests
      // below. The cosine is clamped at 0, so directions facing away share one value.
      const double hg =
          std::numbers::pi / 4 * (1 - h * h) / (1 + h * h - 2 * h * std::pow(std::clamp(cos_theta, 0.0, 1.0), 1.5));
      for (size_t k = 0; k < 3; ++k) out[k] += b * light_color[k] * hg * std::exp(-t * a * extinction[k]) * P;
      a *= att;
      b *= contribution;
      c *= 1 - phase_att;
    }
    return out;
  }
};

TEST_F(Lighting, WithoutLightsOnlyTheOcclusionDensityIsWritten) {
  build_lighting();
  Shading_Context& sh = ctx->shading_ctx;
  sh.masking_low_freq = 100;
  sh.masking_med_freq = 50;
  sh.masking_hi_freq = 25;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(0, 0.4f);
  std::vector<Vec4> v(texels(T::Advection));
  // Density goes into both channels that the occlusion adds up, so dropping either one from the
  // sum would show.
  for (Vec4& t : v) t = {u(rng), 0, u(rng), 0};
  upload(T::Advection, 1, v);
  Replica r;
  r.voxels = grid3(T::Advection, 1);
  // The masking percentages as fractions, normalised by their sum: 1 + 0.5 + 0.25 = 1.75, plus the
  // small term that keeps the division finite when the weights are zero.
  r.low = 1, r.med = 0.5f, r.high = 0.25f, r.normalization = 1.0f / (1.75f + 0.001f);
  struct Row {
    const char* what;
    std::vector<Light_Data> lights;
    bool skip_ambient, skip_direct;
  };
  const std::vector<Row> rows = {
      {"no lights", {}, false, false},
      {"all left out", {ambient(1, {1, 1, 1}), directional(0, 45, 1, {1, 1, 1})}, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sh.lights_data = row.lights;
    // Nines mark cells the pass fails to write, and keep the second row from passing on the
    // results of the first.
    upload(T::Shadow, 0, filled(T::Shadow, {9, 9, 9, 9}));
    do_lighting(*ctx, row.skip_ambient, row.skip_direct, false);
    const Grid3 shadow = grid3(T::Shadow);
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          double t;
          const double occ = r.occlusion({x, y, z}, t);
          const Vec4 got = shadow.fetch({x, y, z});
          ASSERT_EQ(got[0], 0.0f);
          ASSERT_EQ(got[2], 0.0f);
          ASSERT_NEAR(got[3], occ, 1e-4 + 2 * half_ulp(occ)) << x << "," << y << "," << z;
        }
  }
}

// The directional capture lights with a grey light, but the smoke it lights
// absorbs each channel as the scene's extinction colour says, as under the
// scene's own lights: a tinted extinction colour tints the light volume.
TEST_F(Lighting, DirectionalCaptureTakesTheScenesExtinctionColour) {
  build_lighting({P::Masking_2});
  Shading_Context& sh = ctx->shading_ctx;
  plain_shading();
  sh.mopf_octaves = 2;
  sh.mopf_attenuation = 50;
  sh.mopf_contribution = 50;
  ctx->sim_ctx.cam_pos = {0, -40, 0};
  std::vector<Vec4> v(texels(T::Advection), Vec4{});
  for (int z = 4; z < 12; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) v[at(x, y, z)] = {0.5f, 0, 0, 0};
  upload(T::Advection, 0, v);
  upload(T::Advection, 1, v);
  const auto light_volume = [&](F3 extinction) {
    sh.extinction_color = extinction;
    upload(T::Shadow, 0, filled(T::Shadow, {9, 9, 9, 9}));
    do_six_point_directional_light(*ctx, {0, 0, -1}, 1.0f, 1.0f);
    return grid3(T::Shadow);
  };
  // Red is absorbed most, blue least.
  const Grid3 tinted = light_volume({0.2f, 0.5f, 0.9f});
  const Grid3 white = light_volume({1, 1, 1});
  // The cells the light reaches through the smoke.
  for (int z = 6; z < 10; ++z) {
    const Vec4 t = tinted.fetch({8, 8, z}), w = white.fetch({8, 8, z});
    // White means no extinction in any channel, so the grey light must stay exactly grey. This
    // ties the tint checked next to the extinction colour alone.
    EXPECT_EQ(w[0], w[2]) << z;
    EXPECT_LT(t[0], t[1]) << z;
    EXPECT_LT(t[1], t[2]) << z;
  }
}

TEST_F(Lighting, DirectionalMarchMatchesTheCpuReplica) {
  build_lighting();
  Simulation_Context& s = ctx->sim_ctx;
  Shading_Context& sh = ctx->shading_ctx;
  // Percentages here, fractions in the replica: a change to one of these settings needs the
  // matching change to r below.
  sh.shadowing_intensity = 100;
  sh.max_shadow_density = 10;
  sh.shadow_softness = 50;
  sh.extinction_color = {0.1f, 0.2f, 0.3f};
  sh.powder_intensity = 50;
  sh.mopf_octaves = 2;
  sh.mopf_attenuation = 50;
  sh.mopf_contribution = 50;
  sh.mopf_phase_attenuation = 20;
  sh.mopf_phase_excentricity = 30;
  sh.masking_low_freq = sh.masking_med_freq = sh.masking_hi_freq = 100;
  s.cam_pos = {0, -40, 0};
  const Light_Data sun = directional(30, 60, 2, {1, 0.8f, 0.6f});
  sh.lights_data = {sun};
  std::vector<Vec4> v(texels(T::Advection), Vec4{});
  for (int z = 6; z < 10; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) v[at(x, y, z)] = {0.5f, 0, 0, 0};
  upload(T::Advection, 1, v);

  // At a multiplier of 2 just the first 8 cells an axis are computed, each standing for two
  // voxels.
  for (int q : {1, 2}) {
    SCOPED_TRACE(q);
    s.lighting_quality_multiplier = q;
    // Rebuilt for each multiplier and before the grids are copied below, so that the replica
    // marches the very levels the shader reads.
    occlusion_mips();
    Replica r;
    r.q = q;
    r.voxels = grid3(T::Advection, 1);
    r.mip0 = grid3(T::Mip0), r.mip1 = grid3(T::Mip1), r.mip2 = grid3(T::Mip2), r.mip3 = grid3(T::Mip3);
    // The camera in voxel coordinates: cam_pos moved by half the volume, so (0, -40, 0) becomes
    // (8, -32, 8).
    r.viewpos = {8, -32, 8};
    r.dir = light_direction(30, 60);
    // The sun's colour times its intensity of 2.
    r.light_color = {2, 1.6f, 1.2f};
    // One minus the extinction colour of the scene, channel by channel.
    r.extinction = {0.9f, 0.8f, 0.7f};
    r.spread = 0.5f, r.powder = 0.5f, r.att = 0.5f, r.contribution = 0.5f, r.phase_att = 0.2f;
    // The excentricity of 30 percent is scaled by 0.995. Even a setting of 100 then stays below 1,
    // where the phase function's denominator could reach 0.
    r.g = 0.3f * 0.995f, r.octaves = 2;
    r.normalization = 1 / (3.0f + 0.001f);
    upload(T::Shadow, 0, filled(T::Shadow, {9, 9, 9, 9}));
    do_lighting(*ctx, false, false, false);
    const Grid3 shadow = grid3(T::Shadow);
    double bottom = 0, top = 0;
    for (int z = 0; z < 16 / q; ++z)
      for (int y = 0; y < 16 / q; ++y)
        for (int x = 0; x < 16 / q; ++x) {
          const std::array<double, 4> expected = r.directional({x, y, z});
          const Vec4 got = shadow.fetch({x, y, z});
          for (size_t c = 0; c < 4; ++c)
            ASSERT_NEAR(got[c], expected[c], 1e-3 + 2 * half_ulp(expected[c])) << x << "," << y << "," << z << " " << c;
          // Compares by voxel height, not by cell index, so both multipliers look at the same
          // layers: voxel 6 is cell 6 at q = 1 and cell 3 at q = 2.
          if (q * z == 6) bottom += expected[0];
          if (q * z == 8) top += expected[0];
        }
    // The slab's own upper half shadows its lower half.
    EXPECT_LT(bottom, 0.9 * top);
    // Beyond the computed corner the volume keeps what it held.
    EXPECT_EQ(shadow.fetch({15, 15, 15})[0], q == 1 ? shadow.fetch({15, 15, 15})[0] : 9.0f);
  }
}

// In the Render tab's preview each light's pass and each axis of the blur
// run in cubes of at most the context's piece work, yielding before each
// and binding their textures again after; the lighting volume is the
// unsplit one bit for bit.
TEST_F(Lighting, APreviewLightsInBoundedPiecesAndGivesTheUnsplitVolume) {
  build_lighting({P::Lighting_X_Blur, P::Lighting_Y_Blur, P::Lighting_Z_Blur});
  Shading_Context& sh = ctx->shading_ctx;
  plain_shading();
  sh.masking_low_freq = sh.masking_med_freq = sh.masking_hi_freq = 100;
  ctx->sim_ctx.cam_pos = {0, -40, 0};
  sh.lights_data = {ambient(1, {1, 0.5f, 0.25f}), directional(30, 60, 2, {1, 0.8f, 0.6f})};
  std::vector<Vec4> v(texels(T::Advection), Vec4{});
  // The periods 7 and 3 don't divide the 16-cell rows, so neighbouring rows and layers differ and
  // a piece lit at the wrong offset shows. Eighths are exact in half floats.
  for (size_t i = 0; i < v.size(); ++i) v[i] = {float(i % 7) / 8, 0, float(i % 3) / 8, 0};
  upload(T::Advection, 1, v);
  occlusion_mips();
  Foreign_Frames frames(*ctx);
  struct Case {
    const char* what;
    float scattering;  // the blur's radius in voxels, 0: none
    bool pieces;
    uint64_t piece_work;
    int dispatches;  // two lights' passes, then three blurs, over the 16³ volume
  };
  // The 16³ volume has eight groups of 512 cells. Two lights at a group a piece make 16
  // dispatches, and three blur axes add 24 to give 40. At radius 3 a cell reads 7 cells, so an
  // axis costs 4096 * 7 = 28672, below 512 * 256 = 131072, and stays whole: 16 + 3.
  const Case cases[] = {
      {"unsplit", 0, false, DEFAULT_PIECE_WORK, 2},
      {"one group a piece", 0, true, 512 * 256, 16},
      {"the whole volume a piece", 0, true, DEFAULT_PIECE_WORK, 2},
      {"blurred, unsplit", 127, false, DEFAULT_PIECE_WORK, 5},
      // A blurred cell reads 255 cells: a group's cells a piece too.
      {"blurred, one group a piece", 127, true, 512 * 256, 40},
      {"blurred by a narrower radius, unsplit", 3, false, DEFAULT_PIECE_WORK, 5},
      {"blurred by a narrower radius, whole axes a piece", 3, true, 512 * 256, 16 + 3},
  };
  std::map<float, std::vector<Vec4>> unsplit;  // by radius
  // The first row of a radius supplies the reference for the later ones, so the unsplit row has to
  // come first in its group.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sh.shadowing_scattering = c.scattering;
    upload(T::Shadow, 0, filled(T::Shadow, {9, 9, 9, 9}));
    // The blur's scratch texture is refilled too, so that a blurred result left by an earlier case
    // can't hide a piece that was not written.
    upload(T::Velocity, 1, filled(T::Velocity, {9, 9, 9, 9}));
    ctx->yield_between_pieces = c.pieces;
    ctx->piece_work = c.piece_work;
    test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
    do_lighting(*ctx, false, false, false);
    EXPECT_EQ(spy.calls, c.dispatches);
    // A yield precedes each piece, the first included, so a split run yields as often as it
    // dispatches and an unsplit run not at all.
    EXPECT_EQ(frames.take_yields(), c.pieces ? c.dispatches : 0);
    const std::vector<Vec4> volume = grid3(T::Shadow).texels;
    std::vector<Vec4>& want = unsplit[c.scattering];
    if (want.empty()) {
      want = volume;
      continue;
    }
    ASSERT_EQ(volume.size(), want.size());
    // Compares bytes, which is stricter than comparing floats: 0 and -0 would count as different.
    EXPECT_EQ(std::memcmp(volume.data(), want.data(), volume.size() * sizeof(Vec4)), 0);
  }
  // The blur changed the volume.
  EXPECT_NE(std::memcmp(unsplit[0].data(), unsplit[127].data(), unsplit[0].size() * sizeof(Vec4)), 0);
}

TEST_F(Lighting, PointAndSpotLightsFallOffAndStayFinite) {
  build_lighting();
  plain_shading();
  ctx->sim_ctx.particles_data.has_particles = true;  // light every cell
  const double k = std::numbers::pi / 4;
  // Distance is measured from the bulb's surface. Five away with a bulb of 1 gives d = 4 and 2000
  // / (16 + 1 + 4 * sqrt(17)), about 59.7. With a bulb of 0 it becomes 1000 / d².
  auto attenuation = [](double d, double r) {
    d = std::max(0.0, d - r);
    return 2000 / std::max(1e-6, d * d + r * r + d * std::sqrt(d * d + r * r));
  };
  struct Row {
    const char* what;
    Light_Data light;
    // Cells are measured at their integer index with no half-cell offset, so a light at (8, 8, 8)
    // is exactly 5 from cell (8, 8, 3).
    std::array<int, 3> cell;
    // A negative value asks the loop to work out the penumbra's result.
    double expected;
  };
  const F3 red = {1, 0, 0};
  // The light that sits on its cell with no bulb hits the 1e-6 floor, an attenuation of 2e9. Its
  // intensity of 1e-6 brings the result to about 1571, well within the range of a half float.
  const std::vector<Row> rows = {
      {"point, 5 away", point({8, 8, 8}, 0.001f, 1, red), {8, 8, 3}, 0.001 * k * attenuation(5, 1)},
      {"point, 7 away, bulb 2", point({8, 8, 8}, 0.001f, 2, red), {1, 8, 8}, 0.001 * k * attenuation(7, 2)},
      {"point on its cell, bulb 0", point({8, 8, 8}, 1e-6f, 0, red), {8, 8, 8}, 1e-6 * k * 2000 / 1e-6},
      // Spot pointing up at cells below: cone 60 degrees, penumbra 20.
      {"spot on the axis",
       spot({8, 8, 12}, 0, 90, 60, 2, 20, 0.001f, 0, red),
       {8, 8, 4},
       0.001 * k * attenuation(8, 0)},
      {"spot inside the penumbra", spot({8, 8, 12}, 0, 90, 60, 2, 20, 0.001f, 0, red), {12, 8, 4}, -1},
      {"spot outside the cone", spot({8, 8, 12}, 0, 90, 60, 2, 20, 0.001f, 0, red), {15, 8, 8}, 0},
      {"spot without penumbra, inside",
       spot({8, 8, 12}, 0, 90, 60, 2, 0, 0.001f, 0, red),
       {12, 8, 4},
       0.001 * k * attenuation(std::sqrt(80.0), 0)},
      {"spot without penumbra, outside", spot({8, 8, 12}, 0, 90, 60, 2, 0, 0.001f, 0, red), {15, 8, 8}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ctx->shading_ctx.lights_data = {row.light};
    do_lighting(*ctx, false, false, false);
    const Vec4 got = grid3(T::Shadow).fetch(row.cell);
    double expected = row.expected;
    if (expected < 0) {
      // Inside the penumbra: ((cos - cos 30) / (cos 20 - cos 30))^2.
      const D3 to_light = D3{-4, 0, 8} * (1 / (norm(D3{-4, 0, 8}) + 0.001));
      // The cell lies 4 across and 8 down, about 26.6 degrees off the axis and so between the 20
      // and 30 degree edges. The cosine is 0.894, the blend about 0.38, and the ramp of 2 squares
      // it to about 0.15.
      const double cos_phi = to_light[2];
      const double inner = std::cos(20 * std::numbers::pi / 180), outer = std::cos(30 * std::numbers::pi / 180);
      const double cone = std::clamp((cos_phi - outer) / (inner - outer), 0.0, 1.0);
      // Guards the test itself: if the geometry were changed so that the cell left the penumbra,
      // the comparison would no longer exercise the blend.
      ASSERT_GT(cone, 0.05);
      ASSERT_LT(cone, 0.95);
      expected = 0.001 * k * attenuation(std::sqrt(80.0), 0) * cone * cone;
    }
    EXPECT_TRUE(std::isfinite(got[0]) && std::isfinite(got[1]));
    EXPECT_NEAR(got[0], expected, 2e-3 * expected + 1e-6);
    EXPECT_EQ(got[1], 0.0f);
  }
}

TEST_F(Lighting, NoOctavesGiveNoDirectLight) {
  build_lighting();
  plain_shading();
  ctx->shading_ctx.mopf_octaves = 0;
  ctx->sim_ctx.particles_data.has_particles = true;
  ctx->shading_ctx.lights_data = {directional(0, 45, 5, {1, 1, 1}), point({8, 8, 8}, 1, 1, {1, 1, 1}),
                                  spot({8, 8, 12}, 0, 90, 60, 1, 20, 1, 1, {1, 1, 1})};
  do_lighting(*ctx, false, false, false);
  for (const Vec4& t : read(T::Shadow)) ASSERT_EQ((std::array{t[0], t[1], t[2]}), (std::array{0.0f, 0.0f, 0.0f}));
}

TEST_F(Lighting, OnlyTheSunInheritsTheSkyPaletteSunColour) {
  build_lighting();
  plain_shading();
  Shading_Context& sh = ctx->shading_ctx;
  std::vector<Vec4> palette(texels(T::Render_Sky_Palette), Vec4{});
  // The first texel of the palette holds the sun's colour. Its three channels differ, so a swapped
  // channel would show.
  palette[0] = {2, 3, 4, 1};
  upload2d(T::Render_Sky_Palette, 0, palette);
  sh.skybox_data.has_sun = true;
  // A light counts as the sun when it matches this data. The second row has the same angles but
  // another intensity, and must keep its own colour despite asking for full inheritance.
  sh.skybox_data.sun_light_data = {20, 40, 1, {1, 1, 1}, 100};
  const double k = std::numbers::pi / 4;
  struct Row {
    const char* what;
    Light_Data light;
    std::array<double, 3> expected;
  };
  const std::vector<Row> rows = {
      {"the sun", directional(20, 40, 1, {1, 1, 1}, 100), {2 * k, 3 * k, 4 * k}},
      {"same angles, other intensity", directional(20, 40, 1.5f, {1, 1, 1}, 100), {1.5 * k, 1.5 * k, 1.5 * k}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sh.lights_data = {row.light};
    do_lighting(*ctx, false, false, false);
    // An empty volume: every cell counts as deep in shadow (optical depth
    // 10), which no extinction dims.
    const Vec4 got = grid3(T::Shadow).fetch({3, 4, 5});
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], row.expected[c], 2 * half_ulp(row.expected[c]));
  }
  // The light is the same as in the first row, but without a sun in the sky it falls back to its
  // own white and gives k in place of 4 * k.
  sh.skybox_data.has_sun = false;
  sh.lights_data = {rows[0].light};
  do_lighting(*ctx, false, false, false);
  EXPECT_NEAR(grid3(T::Shadow).fetch({3, 4, 5})[2], k, 2 * half_ulp(k));
}

TEST_F(Lighting, LightsOfNoKindOnlyGetTheirZone) {
  build_lighting();
  plain_shading();
  Shading_Context& sh = ctx->shading_ctx;
  const Light_Data a = directional(0, 45, 1, {1, 0, 0}), b = directional(90, 30, 1, {0, 0, 1});
  sh.lights_data = {a, b};
  do_lighting(*ctx, false, false, false);
  const std::vector<Vec4> two = read(T::Shadow);
  // The light without a kind sits between the two real ones, so this also checks that the second
  // still adds to the first. It takes up an index as well: b becomes Light 2.
  sh.lights_data = {a, Light_Data{}, b};
  std::vector<std::string> zones = trace([&] { do_lighting(*ctx, false, false, false); });
  EXPECT_EQ(read(T::Shadow), two);
  EXPECT_EQ(zones, (std::vector<std::string>{"Render: Lighting", "  Render: Light 0", "  Render: Light 1",
                                             "  Render: Light 2"}));
  // Alone, it leaves the volume to the occlusion-only pass.
  sh.lights_data = {Light_Data{}};
  upload(T::Shadow, 0, filled(T::Shadow, {9, 9, 9, 9}));
  do_lighting(*ctx, false, false, false);
  for (const Vec4& t : read(T::Shadow)) ASSERT_EQ(t[0], 0.0f);
}

TEST_F(Lighting, BlurSpreadsAnImpulseWithCubicWeights) {
  build_lighting({P::Lighting_X_Blur, P::Lighting_Y_Blur, P::Lighting_Z_Blur});
  // Runs one axis at a time straight from the impulse, so an error can be traced to its own
  // program.
  for (auto [program, axis] :
       {std::pair{P::Lighting_X_Blur, 0}, std::pair{P::Lighting_Y_Blur, 1}, std::pair{P::Lighting_Z_Blur, 2}}) {
    SCOPED_TRACE(axis);
    std::vector<Vec4> v(texels(T::Shadow), Vec4{});
    v[at(8, 8, 8)] = {1, 2, 4, 8};
    upload(T::Shadow, 0, v);
    set_uniform_f32(*ctx, program, "radius", 2.6f);  // rounds to 3
    set_uniform_i32(*ctx, program, "quality_multiplier", 1);
    const std::array<Texture_Binding, 1> in = {Texture_Binding{T::Shadow, 0}}, out = {Texture_Binding{T::Velocity, 1}};
    bind_textures(*ctx, in, out);
    dispatch(*ctx, program, {16, 16, 16}, true);
    const Grid3 blurred = grid3(T::Velocity, 1);
    double total = 0;
    // The weights are (1 - |i| / 4)³: 1, 27/64, 1/8 and 1/64 outwards. They sum to 2.125 over both
    // sides, so the centre keeps about 0.47 of the impulse.
    for (int i = -3; i <= 3; ++i) total += std::pow(1 - std::abs(i) / 4.0, 3);
    // Goes one cell past the radius, where the expected weight is 0, to catch a kernel that is too
    // wide.
    for (int i = -4; i <= 4; ++i) {
      std::array<int, 3> p = {8, 8, 8};
      p[size_t(axis)] += i;
      const double w = std::abs(i) <= 3 ? std::pow(1 - std::abs(i) / 4.0, 3) / total : 0.0;
      const Vec4 got = blurred.fetch(p);
      for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(got[c], w * v[at(8, 8, 8)][c], 2 * half_ulp(w * 8) + 1e-7) << i;
    }
    // This cell is off the impulse in both x and y, so a blur along a single axis can't reach it.
    EXPECT_EQ(blurred.fetch({9, 9, 8})[0], 0.0f);
  }
}

TEST_F(Lighting, BlurUsesTheVelocityScratchOnlyWhenAsked) {
  build_lighting({P::Lighting_X_Blur, P::Lighting_Y_Blur, P::Lighting_Z_Blur});
  plain_shading();
  Shading_Context& sh = ctx->shading_ctx;
  ctx->sim_ctx.particles_data.has_particles = true;
  sh.lights_data = {point({8, 8, 8}, 0.001f, 1, {1, 1, 1})};
  const Vec4 marker = {7, 7, 7, 7};
  upload(T::Velocity, 1, filled(T::Velocity, marker));
  do_lighting(*ctx, false, false, false);
  // With no scattering the marker must survive, because the texture belongs to the velocity and is
  // borrowed just for the blur.
  for (const Vec4& t : read(T::Velocity, 1)) ASSERT_EQ(t, marker);
  const std::vector<Vec4> sharp = read(T::Shadow);

  sh.shadowing_scattering = 2;  // two voxels
  const std::vector<std::string> zones = trace([&] { do_lighting(*ctx, false, false, false); });
  EXPECT_TRUE(has(zones, "Render: Blur Lighting Pass"));
  EXPECT_TRUE(has(zones, "Render: Blur Lighting"));
  const std::vector<Vec4> soft = read(T::Shadow);
  // The blur keeps the total light (away from the edges) and lowers the peak.
  EXPECT_LT(soft[at(8, 8, 8)][0], sharp[at(8, 8, 8)][0]);
  EXPECT_GT(soft[at(8, 8, 11)][0], sharp[at(8, 8, 11)][0]);
  EXPECT_EQ(read(T::Shadow), read(T::Velocity, 1));
}

TEST_F(Lighting, UnlitModeFillsTheVolumeWithFive) {
  build_lighting(
      {P::Mip_Fill_Accelerator, P::Mip_Inject_Colliders_2, P::Mip_X_Blur, P::Mip_Y_Blur, P::Mip_Z_Blur, P::Mip_Mixing});
  ctx->sim_ctx.unlit_mode = true;
  ctx->shading_ctx.lights_data = {directional(0, 45, 1, {1, 1, 1})};
  const std::vector<std::string> zones =
      trace([&] { do_lighting_and_scattering(*ctx, false, false, false, false, false, false, false); });
  for (const Vec4& t : read(T::Shadow)) ASSERT_EQ(t, (Vec4{5, 5, 5, 5}));
  EXPECT_FALSE(has(zones, "Render: Light 0"));
  EXPECT_FALSE(has(zones, "Render: Mip Bloom Blur"));
  EXPECT_TRUE(has(zones, "Render: Mip0 Scatter"));
  // Without the bloom's mix nothing reads the deeper scattering levels: the
  // chain after the scattering ends at the level the image reads.
  const auto scatter = std::find(zones.begin(), zones.end(), "Render: Scattering");
  ASSERT_NE(scatter, zones.end());
  EXPECT_EQ(std::vector<std::string>(scatter, zones.end()),
            (std::vector<std::string>{"Render: Scattering", "  Render: Mip0 Scatter", "  Render: Mip Inject Colliders",
                                      "  Render: Mip1"}));
}

TEST_F(Lighting, ScatteringOnlyLeavesTheLightingVolumeAlone) {
  build_lighting({P::Mip_Fill_Accelerator, P::Mip_Inject_Colliders_2});
  ctx->shading_ctx.lights_data = {directional(0, 45, 1, {1, 1, 1})};
  upload(T::Advection, 1, filled(T::Advection, {0.5f, 0, 0, 0}));
  const Vec4 marker = {3, 3, 3, 3};
  upload(T::Shadow, 0, filled(T::Shadow, marker));
  upload(T::Mip2_Shadow, 0, filled(T::Mip2_Shadow, marker));
  // The last flag asks for the scattering alone. The markers show that neither the lighting volume
  // nor its coarser level is rewritten, though a light is set.
  do_lighting_and_scattering(*ctx, false, false, false, false, false, false, true);
  for (const Vec4& t : read(T::Shadow)) ASSERT_EQ(t, marker);
  for (const Vec4& t : read(T::Mip2_Shadow)) ASSERT_EQ(t, marker);
  EXPECT_GT(grid3(T::Mip0_Ext).fetch({4, 4, 4})[0], 0.0f);  // the scattering form was built
}

// The zones of the lighting for the flag sets the export uses.
TEST_F(Lighting, PassesRunInTheirOrderForEachFlagSet) {
  // Installs the table without compiling it. The passes still open their zones, so their order can
  // be checked for the full set of programs without a shader running.
  for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
  Shading_Context& sh = ctx->shading_ctx;
  sh.lights_data = {ambient(1, {1, 1, 1}), directional(0, 45, 1, {1, 1, 1})};
  // The leading spaces are the nesting depth that trace reports, so moving a pass into another
  // zone also fails the test.
  const std::vector<std::string> occlusion_chain = {"  Render: Mip0",    "  Mip Accelerator Fill", "  Render: Mip1",
                                                    "  Render: Mip2",    "  Render: Mip3",         "  Render: Lighting"};
  const std::vector<std::string> scattering = {
      "Render: Scattering", "  Render: Mip0 Scatter", "  Render: Mip Inject Colliders", "  Render: Mip1",
      "  Render: Mip2",     "  Render: Mip3",         "  Render: Mip Bloom Blur",       "  Render: Mip Bloom Mixing"};
  auto expected = [&](std::vector<std::string> lights) {
    std::vector<std::string> out = {"Render: Lighting"};
    out.insert(out.end(), occlusion_chain.begin(), occlusion_chain.end());
    out.insert(out.end(), lights.begin(), lights.end());
    out.insert(out.end(), scattering.begin(), scattering.end());
    return out;
  };
  struct Row {
    const char* what;
    // Passed on by position to the seven flags of do_lighting_and_scattering. The empty braces in
    // the first row mean false throughout.
    std::array<bool, 7> flags;
    std::vector<std::string> events;
  };
  const std::vector<Row> rows = {
      {"viewport 0 0 0 0 0", {}, expected({"    Render: Light 0", "    Render: Light 1"})},
      {"emissive 1 1 1 1 1",
       {true, true, true, true, true, false, false},
       expected({"    Render: Light 0", "    Render: Light 1"})},
      {"occlusion cache",
       {false, false, false, false, false, true, false},
       expected({"    Render: Light 0", "    Render: Light 1"})},
      {"scattering only",
       {true, true, false, false, false, false, true},
       {"Render: Lighting", "  Render: Mip0", "  Mip Accelerator Fill", "Render: Scattering", "  Render: Mip0 Scatter",
        "  Render: Mip Inject Colliders"}},
  };
  sim_test::Log_Capture quiet;  // nothing is built: every dispatch is skipped
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto& f = row.flags;
    EXPECT_EQ(trace([&] { do_lighting_and_scattering(*ctx, f[0], f[1], f[2], f[3], f[4], f[5], f[6]); }), row.events);
  }
  // Particles add the colour injection first, and the shadow injection when
  // an emitter injects its occlusion.
  ctx->sim_ctx.particles_data.has_particles = true;
  Particles_Emitter_Data emitter;
  emitter.part_type = Particle_Type::Lit;
  emitter.part_inject_occlusion = true;
  ctx->sim_ctx.particles_emitters_data = {emitter};
  const std::vector<std::string> zones =
      trace([&] { do_lighting_and_scattering(*ctx, false, false, false, false, false, false, false); });
  // Stops before the indexing below if too few zones were recorded. Index 0 is the enclosing
  // lighting zone, so the injections are expected at 1 and 2.
  ASSERT_GE(zones.size(), 3u);
  EXPECT_EQ(zones[1], "  Particles: Inject values color");
  EXPECT_EQ(zones[2], "  Particles: Inject shadows");
}

// ------------------------------------------------- particle colours

using GPU_Particle = flamelux_simulator::GPU_particle;

// Packs two half floats into a word, the first in the low 16 bits.
uint32_t halves2(float a, float b) { return uint32_t(Imath::half(a).bits()) | (uint32_t(Imath::half(b).bits()) << 16); }

// A negative lifetime marks a dead particle. The remaining fields stay zero, so a test that needs
// more, such as the occlusion, sets it afterwards.
GPU_Particle particle(F3 position, F3 rgb, float lifetime = 1) {
  GPU_Particle p{};
  p.position = position;
  p.lifetime = lifetime;
  p.display_color_xy = halves2(rgb[0], rgb[1]);
  p.display_color_zw = halves2(rgb[2], 0.5f);
  return p;
}

TEST_F(Lighting, ParticleColoursLandInTheirCellsPacked) {
  build_lighting({P::Particles_Injection_Init, P::Particles_Injection_Color_Update});
  Simulation_Context& s = ctx->sim_ctx;
  s.voxel_size = 0.5f;
  s.zero_position_in_units = {4, 4, 0};  // the box spans (-4, -4, 0) .. (4, 4, 8)
  // A cell is (position + zero position) / voxel size: -3.9 gives 0.2 and so cell 0. The upper
  // corner gives 16, one past the end, and is expected in cell 15.
  const std::vector<GPU_Particle> particles = {
      particle({-3.9f, -3.9f, 0.1f}, {3, 0, 0}),       // cell (0, 0, 0), colour (3, 0, 0)
      particle({4, 4, 8}, {0, 0.6f, 0}),               // the upper corner: the last cell
      particle({1.1f, -0.1f, 4.1f}, {100, 0, 0}, -1),  // dead
      particle({9, 0, 4}, {0, 0, 1}),                  // outside in x
      particle({9, 9, 4}, {0, 0, 1}),                  // outside in x and y
      particle({0, 0, -1}, {0, 0, 1}),                 // below
      particle({0.1f, 0.1f, 4.1f}, {30, 40, 0}),       // cell (8, 8, 8): length 50
  };
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  gp.ssbo = make_buffer(particles.data(), particles.size() * sizeof(GPU_Particle));
  gp.pool_size = int64_t(particles.size());
  const int n = 4096;
  // The buffer has three segments of one word a cell. The fill value tells a word that was cleared
  // to zero from one that was not touched.
  accumulation({16, 16, 16}, std::vector<uint32_t>(size_t(3 * n), 0xdeadbeefu));
  do_inject_particles_color(*ctx);
  const std::vector<uint32_t> words = accumulation_words(size_t(3 * n));
  // The colour is stored divided by its length, with the length in the top byte as a fraction of
  // 64: 3 / 64 * 255 rounds to 12. The length is at least 1, so the green of 0.6 below stays 0.6 *
  // 255 = 153 and its top byte is 255 / 64, rounded to 4.
  EXPECT_EQ(words[0], 0x0c0000ffu);     // (255, 0, 0, 12)
  EXPECT_EQ(words[4095], 0x04009900u);  // (0, 153, 0, 4): length at least 1
  const uint32_t mid = words[size_t(8 + 8 * 16 + 8 * 256)];
  EXPECT_EQ(mid & 0xffu, 153u);         // 30 / 50
  EXPECT_EQ((mid >> 8) & 0xffu, 204u);  // 40 / 50
  EXPECT_EQ(mid >> 24, 199u);           // 50 / 64
  size_t coloured = 0;
  // Covers the first two segments, which the injection clears, so the three live particles inside
  // the box account for the nonzero words.
  for (size_t i = 0; i < size_t(2 * n); ++i) coloured += words[i] != 0;
  EXPECT_EQ(coloured, 3u);                       // nothing from the dead or outside particles
  EXPECT_EQ(words[size_t(2 * n)], 0xdeadbeefu);  // the occlusion segment is not touched

  // Without a buffer nothing runs.
  gp.ssbo_accumulation = 0;
  do_inject_particles_color(*ctx);
}

// In the Render tab's preview both injections of the particles into the
// lighting (the colours and the occlusion) clear the grid and visit the
// pool in pieces of whole work groups, yielding before each to a UI frame
// that binds its own buffer on every storage binding: every word of the
// accumulation grid is the unsplit one.
TEST_F(Lighting, APreviewInjectsTheParticlesInPiecesAndGivesTheUnsplitWords) {
  build_lighting({P::Particles_Injection_Init, P::Particles_Injection_Color_Update,
                  P::Particles_Shadow_Injection_Init, P::Particles_Shadow_Injection_Update});
  Simulation_Context& s = ctx->sim_ctx;
  s.voxel_size = 0.5f;
  s.zero_position_in_units = {4, 4, 0};  // the box spans (-4, -4, 0) .. (4, 4, 8)
  s.particles_data.has_particles = true;
  s.particles_emitters_data.assign(1, Particles_Emitter_Data{});
  s.particles_emitters_data[0].part_type = Particle_Type::Lit;
  s.particles_emitters_data[0].part_inject_occlusion = true;
  // 600 particles, each in a cell of its own, every fifth dead: three
  // pieces of the pool.
  std::vector<GPU_Particle> particles;
  for (int i = 0; i < 600; ++i) {
    // Places particle i at the centre of cell i: x runs fastest, then y, and 256 particles fill a
    // layer. The index of a particle is thus also the index of its word in a segment.
    const F3 at = {-3.75f + 0.5f * float(i % 16), -3.75f + 0.5f * float((i / 16) % 16), 0.25f + 0.5f * float(i / 256)};
    GPU_Particle p = particle(at, {float(i % 7) * 0.125f, float(i % 5) * 0.25f, 1}, i % 5 == 0 ? -1.0f : 1.0f);
    // The occlusion cycles through 0.25, 0.5 and 0.75, so neighbouring cells hold different values
    // and a shifted piece shows.
    p.occlusion_displaysize = halves2(float(i % 3) * 0.25f + 0.25f, 0.1f);
    particles.push_back(p);
  }
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  gp.ssbo = make_buffer(particles.data(), particles.size() * sizeof(GPU_Particle));
  gp.pool_size = int64_t(particles.size());
  const int n = 4096;
  Foreign_Frames frames(*ctx, Foreign_Frames::Draws::Raster);
  ctx->piece_work = 1;  // a work group a piece
  std::vector<uint32_t> unsplit;
  // The unsplit run goes first because its words are the reference for the split one.
  for (const bool pieces : {false, true}) {
    SCOPED_TRACE(pieces);
    ctx->yield_between_pieces = pieces;
    // Refilled for both runs, so the split run can't pass on words the unsplit one left behind.
    accumulation({16, 16, 16}, std::vector<uint32_t>(size_t(3 * n), 0xdeadbeefu));
    do_inject_particles_color(*ctx);
    do_inject_shadow_particles(gp, *ctx);
    // Each injection: the grid's 16 pieces, the pool's 3.
    EXPECT_EQ(frames.take_yields(), pieces ? 2 * (16 + 3) : 0);
    const std::vector<uint32_t> words = accumulation_words(size_t(3 * n));
    if (!pieces) {
      // Both injections wrote: colours in the first segment, occlusion in
      // the third, and the grid was cleared.
      EXPECT_NE(words[1], 0u);
      EXPECT_NE(words[size_t(2 * n + 1)], 0u);
      EXPECT_EQ(std::count(words.begin(), words.end(), 0xdeadbeefu), 0);
      unsplit = words;
      continue;
    }
    EXPECT_EQ(words, unsplit);
  }
}

}  // namespace
}  // namespace render_test
