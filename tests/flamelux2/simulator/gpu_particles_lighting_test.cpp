// The particles' display colours from the lighting pass against a CPU
// replica, the trail colour hand-down, and the merge of the particle layer
// with the raymarched or finished image; the lighting in the preview's
// pieces against the unsplit records.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <string>

#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/types_structs.h"
#include "render_fixture.h"
#include "solver_fixture.h"

namespace solver_test {
namespace {

constexpr int GRID = 16;
constexpr int64_t POOL = 256;
// The textures are filled uniformly with these values, so any lookup inside the grid returns them
// whatever the position or filtering. They differ from the 1 and 0 that the replica uses outside.
const Vec4 SHADOW = {0.5f, 0.25f, 1.0f, 1.0f};
const Vec4 EMISSION = {0.0f, 0.125f, 0.25f, 0.5f};
const Vec4 FILTER_RAMP = {0.25f, 0.5f, 1.0f, 0.75f};

uint32_t half2(float a, float b) {
  return uint32_t(Imath::half(a).bits()) | uint32_t(Imath::half(b).bits()) << 16;
}
float lo(uint32_t w) { return Imath::half(Imath::half::FromBits, uint16_t(w & 0xffff)); }
float hi(uint32_t w) { return Imath::half(Imath::half::FromBits, uint16_t(w >> 16)); }

// The replica passes the edges in falling order, e0 = 1.001 above e1, so the result is 1 up to e1
// and drops to 0 at 1.001. Without attenuation e1 is 1, and the extra 0.001 keeps the divisor from
// being zero.
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// The defaults describe a lit particle without fading, filter or tint. The replica reads three
// bits of the flags: 2 keeps the colour positive, 32 takes the grid's light and 64 applies the
// boost.
struct Look {
  int32_t flags = 32 | 2;  // lit, injects light
  float boost = 100;       // percent, used with the emissive flag
  float alpha_att = 0, color_att = 0;
  Particle_Color_Filter_Type filter{};
  std::array<float, 4> modulation = {1.0f, 1.0f, 1.0f, 1.0f};
};

struct Case {
  const char* what;
  Look look;
  // The default place is inside the grid and the default life is 1 / 4, so a case lists only what
  // it varies.
  std::array<float, 3> position = {0.0f, 0.0f, 0.5f};
  float age = 1.0f, lifetime = 4.0f;
};

// The display colour the pass gives a particle of colour (0.8, 0.6, 0.4, 0.9).
Vec4 replica(const Case& c, bool gradient, float emissive_injection) {
  const Look& l = c.look;
  const std::array<float, 3> lo_b = {-0.8f, -0.8f, 0.0f}, hi_b = {0.8f, 0.8f, 1.6f};
  bool inside = true;
  for (size_t a = 0; a < 3; ++a) {
    const float t = (c.position[a] - lo_b[a]) / (hi_b[a] - lo_b[a]);
    // The bounds themselves count as inside. A height of 2.0 gives t = 1.25, so that particle gets
    // full shadow values and no emission.
    inside = inside && t >= 0 && t <= 1;
  }
  const Vec4 shadow = inside ? SHADOW : Vec4{1, 1, 1, 1};
  const Vec4 emission = inside ? EMISSION : Vec4{0, 0, 0, 0};
  const float life = std::clamp(c.age / c.lifetime, 0.0f, 1.0f);
  Vec4 modulation = l.modulation;
  // The ramp replaces the modulation colour, alpha included, and is not multiplied with it. A
  // filter without an uploaded gradient falls back to the modulation.
  if (l.filter != Particle_Color_Filter_Type{} && gradient) modulation = FILTER_RAMP;
  const float boost = (l.flags & 64) ? l.boost * 0.01f : 1.0f;
  // The boost scales the three colours and leaves alpha alone.
  Vec4 color = {0.8f * boost * modulation[0], 0.6f * boost * modulation[1], 0.4f * boost * modulation[2],
                0.9f * modulation[3]};
  // The emission's colours sit in components 1 to 3, hence k + 1. The light is 0.5 + 0.25, 0.25 +
  // 0.5 and 1 + 1, which turns 0.8, 0.6, 0.4 into 0.6, 0.45, 0.8. Unlit particles depend on the
  // capture type alone.
  for (size_t k = 0; k < 3; ++k)
    color[k] *= (l.flags & 32) ? shadow[k] + 2 * emission[k + 1] : emissive_injection;
  // With age 3.8 of 4 the life is 0.95. An attenuation of 40 starts the fade at 0.6, so t is 0.051
  // / 0.401 = 0.127 and alpha keeps about 4 percent; the colours, with 20, keep about 16 percent.
  color[3] *= smoothstep(1.001f, 1 - l.alpha_att * 0.01f, life);
  for (size_t k = 0; k < 3; ++k) color[k] *= smoothstep(1.001f, 1 - l.color_att * 0.01f, life);
  // The sign of all four channels carries the light injection flag, so a reader needs the absolute
  // value to get the colour.
  for (float& v : color) v = std::abs(v) * ((l.flags & 2) ? 1.0f : -1.0f);
  return color;
}

// SetUp() gives a uniform grid and buffers for one pass, and run() fills the pool, lights it and
// reads it back. Particle_Merge inherits this, since the merge program is built here too.
class Particle_Lighting : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Particles_Lighting_2, P::Particles_Soit_Merge});
    grid(GRID);
    Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = 0.1f;
    s.zero_position_in_units = {0.8f, 0.8f, 0.0f};
    s.lighting_quality_multiplier = 1;
    s.cam_pos = {0.0f, -40.0f, 8.0f};
    s.particles_data.has_particles = true;
    // With groups of one, no particle follows another and each gets its own colour. The trail
    // tests raise this value.
    s.particles_data.part_trail_group = 1;
    s.particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
    upload(T::Shadow, 0, std::vector<Vec4>(texels(T::Shadow), SHADOW));
    upload(T::Mip0, 0, std::vector<Vec4>(texels(T::Mip0), EMISSION));
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gp.pool_size = POOL;
    gl::api.CreateBuffers(1, &gp.ssbo);
    gl::api.NamedBufferData(gp.ssbo, GLsizeiptr(POOL * int64_t(sizeof(GPU_particle))), nullptr, GL_STATIC_DRAW);
    gl::api.CreateBuffers(1, &gp.ssbo_limited);
    gl::api.NamedBufferData(gp.ssbo_limited, GLsizeiptr(POOL * 8), nullptr, GL_STATIC_DRAW);
    // Room for eight emitters. run() makes one emitter per case, so a longer case list needs a
    // larger buffer here.
    gp.emitter_cnt = 8;
    gl::api.CreateBuffers(1, &gp.ssbo_emitter);
    gl::api.NamedBufferData(gp.ssbo_emitter, 8 * 176, nullptr, GL_STATIC_DRAW);
    gl::api.CreateBuffers(1, &gp.ssbo_counters_emission);
    gl::api.NamedBufferData(gp.ssbo_counters_emission, 32, nullptr, GL_STATIC_DRAW);
  }
  void TearDown() override {
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    for (uint32_t* b : {&gp.ssbo, &gp.ssbo_limited, &gp.ssbo_emitter, &gp.ssbo_counters_emission})
      if (*b != 0) gl::api.DeleteBuffers(1, b);
    Solver::TearDown();
  }
  // Case i becomes emitter i and particle i, so each look is tested on its own in a single pass.
  // The returned pool holds the records as the pass left them.
  std::vector<GPU_particle> run(const std::vector<Case>& cases, Capture_Type capture, bool gradient) {
    Simulation_Context& s = ctx->sim_ctx;
    s.particles_emitters_data.clear();
    // The records start zeroed, so a display colour that is still zero afterwards was not written.
    std::vector<GPU_particle> pool(POOL);
    for (GPU_particle& p : pool) p.lifetime = -1.0f;
    for (size_t i = 0; i < cases.size(); ++i) {
      const Look& l = cases[i].look;
      Particles_Emitter_Data e{};
      e.flags = l.flags;
      e.particles_color_boost = l.boost;
      e.particles_alpha_att = l.alpha_att;
      e.particles_color_att = l.color_att;
      e.particles_color_filter_type = l.filter;
      e.particles_filter_min = 0.0f;
      e.particles_filter_max = 1.0f;
      e.particles_modulation_color = l.modulation;
      e.particles_occlusion = 150.0f;
      s.particles_emitters_data.push_back(e);
      GPU_particle& p = pool[i];
      p.position = p.previous_position = cases[i].position;
      p.current_lifetime = cases[i].age;
      p.lifetime = cases[i].lifetime;
      p.color_xy = half2(0.8f, 0.6f);
      p.color_zw = half2(0.4f, 0.9f);
      p.occlusion_displaysize = half2(0.0f, 0.02f);
      // The low bits of this field name the particle's emitter, which ties the particle to the
      // look of its case.
      p.packed_bounciness_sliding = uint32_t(i);
    }
    // The filter ramp of every emitter, layer 2 + index.
    s.uniforms_gradients.gradient_flags.bits = 0;
    // Without a gradient the flags stay cleared, also after an earlier call that had set them, and
    // the filtered case has to use its modulation colour.
    if (gradient) {
      std::vector<Vec4> ramp(256, FILTER_RAMP);
      const Texture_Swap_Chain& c = ctx->texture(T::Gradient_Array_Texture);
      for (int i = 0; i < int(cases.size()); ++i) {
        gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(c, 0)), 0, 0, 2 + i, 256, 1, GL_RGBA, GL_FLOAT,
                                  ramp.data());
        // The bit number equals the texture layer: emitter 0 uses bit 2 and layer 2.
        s.uniforms_gradients.gradient_flags.bits |= 1u << (2 + i);
      }
    }
    gl::api.NamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, GLsizeiptr(POOL * int64_t(sizeof(GPU_particle))),
                               pool.data());
    do_GPU_particles_lighting(*ctx, capture);
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, GLsizeiptr(POOL * int64_t(sizeof(GPU_particle))),
                                  pool.data());
    return pool;
  }
};

TEST_F(Particle_Lighting, DisplayColoursFollowTheReplica) {
  const std::vector<Case> cases = {
      {"lit, injecting light", {}},
      {"lit, no light injection (negated)", {32}},
      {"unlit emissive with boost", {64 | 2, 250}},
      {"lit outside the grid", {}, {0.0f, 0.0f, 2.0f}},
      {"fading near its end", {32 | 2, 100, 40, 20}, {0.0f, 0.0f, 0.5f}, 3.8f, 4.0f},
      {"modulated", {32 | 2, 100, 0, 0, {}, {0.5f, 1.0f, 0.25f, 0.5f}}},
      {"filtered by life", {32 | 2, 100, 0, 0, Particle_Color_Filter_Type(1), {0.5f, 1.0f, 0.25f, 0.5f}}},
  };
  for (const bool gradient : {false, true}) {
    for (const Capture_Type capture : {Capture_Type::Render_Viewport, Capture_Type::Direct_Light}) {
      // In the direct light capture unlit particles are expected to be black; lit ones do not
      // change with the capture type.
      const float injection = capture == Capture_Type::Direct_Light ? 0.0f : 1.0f;
      const std::vector<GPU_particle> got = run(cases, capture, gradient);
      for (size_t i = 0; i < cases.size(); ++i) {
        const Vec4 want = replica(cases[i], gradient, injection);
        const Vec4 display = {lo(got[i].display_color_xy), hi(got[i].display_color_xy), lo(got[i].display_color_zw),
                              hi(got[i].display_color_zw)};
        for (size_t k = 0; k < 4; ++k)
          EXPECT_NEAR(display[k], want[k], 2e-3f * (1 + std::abs(want[k])))
              << cases[i].what << " channel " << k << " gradient " << gradient << " capture " << int(capture);
        // The emitter's occlusion of 150 percent arrives as 1.5, although the record was uploaded
        // with 0. A half holds 1.5 exactly, so an exact comparison works.
        EXPECT_EQ(lo(got[i].occlusion_displaysize), 1.5f) << cases[i].what;
      }
    }
  }
}

// In the Render tab's preview the lighting runs in pieces of whole work
// groups of trail groups, yielding before each to a UI frame that binds its
// own buffer on every storage binding. Every record and key is the unsplit
// one, a trail group past the last whole work group included: 1,000
// particles in trails of 3 are 333 groups and the one of the last particle.
TEST_F(Particle_Lighting, APreviewLightsInBoundedPiecesAndGivesTheUnsplitRecords) {
  constexpr int64_t BIG = 1000;
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  gp.pool_size = BIG;
  // Gives the same buffer names larger storage; TearDown() still deletes them as usual.
  gl::api.NamedBufferData(gp.ssbo, GLsizeiptr(BIG * int64_t(sizeof(GPU_particle))), nullptr, GL_STATIC_DRAW);
  gl::api.NamedBufferData(gp.ssbo_limited, GLsizeiptr(BIG * 8), nullptr, GL_STATIC_DRAW);
  Simulation_Context& s = ctx->sim_ctx;
  s.particles_data.part_trail_group = 3;
  s.particles_emitters_data.assign(2, Particles_Emitter_Data{});
  s.particles_emitters_data[0].flags = 32 | 2;
  s.particles_emitters_data[1].flags = 64;
  std::vector<GPU_particle> pool(BIG);
  for (size_t i = 0; i < pool.size(); ++i) {
    GPU_particle& p = pool[i];
    const float f = float(i);
    // Heights run from about -0.2 to 1.8, so particles both inside and outside the grid are lit.
    p.position = p.previous_position = {std::sin(f) * 0.7f, std::cos(f * 0.3f) * 0.7f, 0.8f + std::sin(f * 0.7f)};
    // Every seventh particle is dead. The last one, 999, is alive because 999 % 7 is 5, so its
    // record can show whether the final group was lit.
    p.lifetime = i % 7 == 0 ? -1.0f : 4.0f;
    p.current_lifetime = float(i % 5);
    p.color_xy = half2(0.8f, 0.6f);
    p.color_zw = half2(0.4f, 0.9f);
    p.packed_bounciness_sliding = uint32_t(i % 2);
  }
  render_test::Foreign_Frames frames(*ctx, render_test::Foreign_Frames::Draws::Raster);
  ctx->piece_work = 1;  // a work group a piece
  std::vector<GPU_particle> unsplit;
  std::vector<int32_t> unsplit_keys;
  // The unsplit run has to come first, as it supplies the records that the run in pieces is
  // compared with.
  for (const bool pieces : {false, true}) {
    SCOPED_TRACE(pieces);
    ctx->yield_between_pieces = pieces;
    // The pass rewrites the records in place, so both runs need the same input uploaded again.
    gl::api.NamedBufferSubData(gp.ssbo, 0, GLsizeiptr(BIG * int64_t(sizeof(GPU_particle))), pool.data());
    static constexpr int32_t NONE = 7;
    // Fills the keys with a marker, so that a key the pass skipped is recognisable and cannot be
    // left over from the first run.
    gl::api.ClearNamedBufferData(gp.ssbo_limited, GL_R32I, GL_RED_INTEGER, GL_INT, &NONE);
    do_GPU_particles_lighting(*ctx, Capture_Type::Render_Viewport);
    // The 334 trail groups take two work groups, so there are two pieces with one yield before
    // each.
    EXPECT_EQ(frames.take_yields(), pieces ? 2 : 0);
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    std::vector<GPU_particle> got(BIG);
    std::vector<int32_t> keys(BIG);
    gl::api.GetNamedBufferSubData(gp.ssbo, 0, GLsizeiptr(BIG * int64_t(sizeof(GPU_particle))), got.data());
    gl::api.GetNamedBufferSubData(gp.ssbo_limited, 0, GLsizeiptr(BIG * 4), keys.data());
    if (!pieces) {
      // The last particle's trail group was lit and keyed too.
      EXPECT_NE(keys[BIG - 1], NONE);
      EXPECT_NE(got[BIG - 1].display_color_xy, 0u);
      unsplit = got;
      unsplit_keys = keys;
      continue;
    }
    EXPECT_EQ(keys, unsplit_keys);
    // Compares bytes, which covers fields the pass does not write: both runs start from the same
    // upload, so these agree as well.
    EXPECT_EQ(std::memcmp(got.data(), unsplit.data(), got.size() * sizeof(GPU_particle)), 0);
  }
}

TEST_F(Particle_Lighting, VolumetricModeLightsNothing) {
  ctx->sim_ctx.particles_data.main_rendering_mode = Main_Rendering_Mode::Volumetric;
  const std::vector<GPU_particle> got = run({{"lit", {}}}, Capture_Type::Render_Viewport, false);
  EXPECT_EQ(got[0].display_color_xy, 0u);
  EXPECT_EQ(got[0].display_color_zw, 0u);
}

TEST_F(Particle_Lighting, FollowTrailsHandTheColourDownAttenuated) {
  Particles_Data& pd = ctx->sim_ctx.particles_data;
  pd.part_trail_group = 4;
  pd.part_trail_folding = 1;
  pd.part_trail_type = Particles_Trail_Type::Follow;
  pd.part_trail_color_attenuation = 0.5f;
  // Four equal particles form exactly one trail group, with particle 0 as its leader.
  std::vector<Case> cases(4, Case{"trail", {}});
  const std::vector<GPU_particle> got = run(cases, Capture_Type::Render_Viewport, false);
  // Members take half of the colour the member ahead had before the pass
  // (the leader's new one for member 1; 0 for the others, never lit).
  EXPECT_NEAR(lo(got[1].display_color_xy), 0.5f * lo(got[0].display_color_xy), 1e-3f);
  // Keeps the check above from passing as 0 = 0.5 * 0. The leader's red is 0.8 * 0.75 = 0.6, so
  // member 1 gets 0.3.
  EXPECT_GT(lo(got[0].display_color_xy), 0.0f);
  EXPECT_EQ(lo(got[2].display_color_xy), 0.0f);
}

class Particle_Merge : public Particle_Lighting {
 protected:
  std::vector<Vec4> read2d(T name, int64_t slot) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    std::vector<Vec4> out(size_t(c.w()) * c.h());
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetTextureImage(GLuint(get_texture_chain_handle(c, slot)), 0, GL_RGBA, GL_FLOAT,
                            GLsizei(out.size() * sizeof(Vec4)), out.data());
    return out;
  }
  // GL reads width times height texels from the vector, so it must have at least that many.
  void write2d(T name, int64_t slot, const std::vector<Vec4>& texels) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(c, slot)), 0, 0, 0, GLsizei(c.w()), GLsizei(c.h()),
                              GL_RGBA, GL_FLOAT, texels.data());
  }
};

TEST_F(Particle_Merge, BothModesAgainstTheFormula) {
  const Texture_Swap_Chain& render = ctx->texture(T::Render);
  ctx->sim_ctx.render_size = {int64_t(render.w()), int64_t(render.h())};
  const size_t n = size_t(render.w()) * render.h();
  // The first four pixels each hold a case of their own: ordinary, negative alpha, empty image and
  // empty particle layer.
  ASSERT_GE(n, 4u);
  std::vector<Vec4> image(n, Vec4{0.1f, 0.2f, 0.3f, 0.5f}), particles(n, Vec4{0.4f, 0.2f, 0.1f, 0.6f});
  image[1] = {0.1f, 0.2f, 0.3f, -0.25f};  // the sign marker
  image[2] = {0.0f, 0.0f, 0.0f, 0.0f};
  particles[3] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (const bool raytracer : {true, false}) {
    write2d(T::Render, 0, image);
    write2d(T::Render_Particles, 0, particles);
    do_GPU_particles_merge(*ctx, raytracer, T::Render, 0, T::Render, 1);
    const std::vector<Vec4> got = read2d(T::Render, 1);
    for (size_t i = 0; i < 4; ++i) {
      const Vec4& c = image[i];
      const Vec4& p = particles[i];
      // For pixel 1, a is 0.25 and s is -1. The raytracer mode gives alpha -(0.25 + 0.75 * 0.6) =
      // -0.7 and red 0.5; the other mode dims the particles to red 0.4 * 0.75 + 0.1 = 0.4 and
      // keeps alpha at -0.25.
      const float a = std::abs(c[3]), s = c[3] < 0 ? -1.0f : 1.0f;
      Vec4 want;
      if (raytracer)
        want = {p[0] + c[0], p[1] + c[1], p[2] + c[2], s * (a + (1 - a) * p[3])};
      else
        want = {p[0] * (1 - a) + c[0], p[1] * (1 - a) + c[1], p[2] * (1 - a) + c[2], c[3]};
      for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[i][k], want[k], 1e-6f) << "raytracer " << raytracer << " " << i;
    }
  }
  // An empty particle layer under the finished image leaves it as it was.
  write2d(T::Render_Particles, 0, std::vector<Vec4>(n, Vec4{0, 0, 0, 0}));
  // Slot 0 still holds the image, because the runs above wrote their results to slot 1.
  do_GPU_particles_merge(*ctx, false, T::Render, 0, T::Render, 1);
  EXPECT_EQ(read2d(T::Render, 1), image);
}

}  // namespace
}  // namespace solver_test
