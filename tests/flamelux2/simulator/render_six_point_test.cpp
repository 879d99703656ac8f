// The directional capture: which directions each mode lights from and with
// which attenuation, the slots the volume and particle passes read and
// write, the early stop on too deep a shape stack, the restored raymarch
// block; and the two packing programs against CPU models in double.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/render_image.h"
#include "flamelux2/simulator/render_six_point.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "sim_test_support.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using Tex = Texture_Name;
using sim_test::Vec4;
using Dir = std::array<float, 3>;

// The recording lambdas capture nothing, so they reach the running test's call list through this
// pointer. It is set in SetUp and nulled in TearDown, and log uses it unchecked, so a recorder may
// run only between the two.
std::vector<std::string>* g_log = nullptr;
Context* g_ctx = nullptr;

void log(std::string text) { g_log->push_back(std::move(text)); }

std::string_view tn(Tex n) { return texture_name_string(n); }

// Starts from the default table and replaces some entries, so a pass that is not replaced still
// does its real work. The tests compare these lines word for word: a change of format or of
// argument order must be made in their expected strings too. Capture types print as numbers, for
// example "particles_lighting 13".
Render_Image_Passes recording_image_passes() {
  Render_Image_Passes r = default_render_image_passes;
  r.name = "recorder";
  r.gpu_particles_lighting = [](Context&, Capture_Type t) { log(fmt::format("particles_lighting {}", int(t))); };
  r.preraymarch_sdf = [](Context&) { log("preraymarch_sdf"); };
  r.raymarch_sdf = [](Context&, P p, Tex t, int64_t bg, int64_t out, bool, float, float, bool, bool) {
    log(fmt::format("sdf {} {} {} {}", program_type_name(p), tn(t), bg, out));
  };
  // The layer is read from the uniforms at the moment of the call, as it is not among the
  // arguments. Letters tag the values in the line: c composite, s shape alpha, v show, r and a the
  // two masks, b black, e enable.
  r.raymarch_volume = [](Context& ctx, P p, Tex t, int64_t bg, int64_t out, bool, std::array<float, 2> size,
                         std::array<float, 2> offset, float composite, float, std::array<float, 4>, float sdf_alpha,
                         float show, bool, float mask_rgb, float mask_a, bool black, bool enable, bool, bool vp) {
    log(fmt::format("volume {} {} {} {} {}x{} {},{} c{} s{} v{} r{} a{} b{} e{} vp{} layer{}", program_type_name(p),
                    tn(t), bg, out, size[0], size[1], offset[0], offset[1], composite, sdf_alpha, show, mask_rgb, mask_a,
                    int(black), int(enable), int(vp), int(ctx.sim_ctx.uniforms_raymarch.render_layer)));
  };
  // The eight flags print as one digit string in index order, so 10101101 means that flags 0, 2,
  // 4, 5 and 7 are set.
  r.render_translucent_particles = [](Context&, Capture_Type t, Tex shapes, int64_t shapes_slot, Tex target,
                                      int64_t slot, std::array<float, 2>, std::array<float, 2>,
                                      const std::array<bool, 8>& f) {
    log(fmt::format("particles {} {} {} {} {} {}{}{}{}{}{}{}{}", int(t), tn(shapes), shapes_slot, tn(target), slot,
                    int(f[0]), int(f[1]), int(f[2]), int(f[3]), int(f[4]), int(f[5]), int(f[6]), int(f[7])));
  };
  r.gpu_particles_merge = [](Context&, bool raytracer, Tex s, int64_t ss, Tex t, int64_t ts) {
    log(fmt::format("merge {} {} {} {} {}", int(raytracer), tn(s), ss, tn(t), ts));
  };
  return r;
}

// The g format keeps the sign of a negative zero, so a negated axis prints as (-0,-1,-0). The
// expected strings rely on it: a direction computed as 0 - x would print 0 and fail, though it
// compares equal as a number.
std::string dir_text(Dir d) { return fmt::format("({:g},{:g},{:g})", d[0], d[1], d[2]); }

// Entries match the members of Six_Point_Passes by position, so their order must follow that type.
// None of them draws, so with this table in place the slots hold only what other code wrote.
const Six_Point_Passes RECORDER{
    "recorder",
    [](Context&) { log("scattering"); },
    [](Context& ctx, Dir d, float att, float boost) {
      // The flags are sampled while a direction is being lit. The caller puts them back
      // afterwards, so a check after the run would see the old values.
      const Uniforms_Raymarch& u = ctx.sim_ctx.uniforms_raymarch;
      log(fmt::format("light {} {:.3g} {:.3g} cb{} acc{} shapes{} mip{}", dir_text(d), att, boost,
                      int(u.checkerboard_rendering), int(u.raymarch_accelerator), int(u.show_shapes),
                      int(u.raymarch_accelerator_mip)));
    },
    [](Context&, Tex t, std::array<int32_t, 2> size, bool normal_map, int32_t half) {
      log(fmt::format("assemble {} {}x{} {} {}", tn(t), size[0], size[1], int(normal_map), half));
    },
    [](Context&) { log("frame mask"); },
};

// 32 texels, so each of the eight inputs of the curve test occurs four times in a slot.
constexpr int W = 8, H = 4;

// Tests that call record() judge the sequence of passes in calls; the packing tests do not, and so
// run the real programs and read back slot 0. Both use one chain of seven slots: slot 0 for the
// shape image and then the assembled picture, slots 1 to 6 for one direction each.
class Six_Point : public sim_test::Programs_Test {
 protected:
  // The base fixture goes first because ctx is taken from it. Float texels hold values above 1 and
  // the marker 1e9 in alpha, which a normalised 8-bit format would clamp.
  void SetUp() override {
    Programs_Test::SetUp();
    chain = make_texture_chain(Swap_Chain_Size::Septuple, Tex::External, Internal_Texture_Format::RGBA32F, W, H, 0,
                               false, Texture_Addressing_Mode::Clamp);
    g_ctx = ctx.get();
    g_log = &calls;
  }
  // The pass tables are global, so they are put back first; left in place, the recorders would be
  // called in a later test. The chain is deleted before the base fixture takes down what it set
  // up.
  void TearDown() override {
    render_image_passes = default_render_image_passes;
    six_point_passes = default_six_point_passes;
    delete_texture_chain(chain);
    g_log = nullptr;
    g_ctx = nullptr;
    Programs_Test::TearDown();
  }
  void record() {
    render_image_passes = recording_image_passes();
    six_point_passes = RECORDER;
  }
  // Clears the log first, so each run is judged by its own calls. The last argument comes back in
  // the volume lines as "0.5,0.25".
  void run(bool normal_map, int32_t half) {
    calls.clear();
    render_six_point_lighting(*ctx, chain, {W, H}, normal_map, half, ::context().allocator, {float(W), float(H)},
                              {0.5f, 0.25f});
  }
  // Matches only the start of a line: "light" does not pick up "particles_lighting", while
  // "particles" picks up both the lighting and the drawing of particles.
  std::vector<std::string> only(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
  // Needs at least W * H texels: the upload reads that many from the pointer whatever the size of
  // the vector.
  void upload_slot(int64_t slot, const std::vector<Vec4>& texels) {
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(chain, slot)), 0, 0, 0, W, H, GL_RGBA, GL_FLOAT,
                              texels.data());
  }
  std::vector<Vec4> read_slot(int64_t slot) {
    std::vector<Vec4> out(size_t(W) * H);
    // Image writes by shaders are not ordered before a read-back by themselves; without the
    // barrier old texels could come back.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetTextureImage(GLuint(get_texture_chain_handle(chain, slot)), 0, GL_RGBA, GL_FLOAT,
                            GLsizei(out.size() * sizeof(Vec4)), out.data());
    return out;
  }
  // Slots 1 to 6 with red = the given values per texel (the rest 0).
  void upload_reds(const std::vector<std::array<float, 6>>& reds) {
    // Value k goes to slot k + 1, since slot 0 receives the packed result.
    for (int64_t k = 0; k < 6; ++k) {
      std::vector<Vec4> texels(size_t(W) * H);
      // Green, blue and alpha are 0.25, 0.5 and 1 in every texel, so a program that sampled a
      // channel other than red would give a flat colour and miss the model.
      for (size_t t = 0; t < texels.size(); ++t) texels[t] = {reds[t][size_t(k)], 0.25f, 0.5f, 1};
      upload_slot(k + 1, texels);
    }
  }

  // Packs whatever slots 1 to 6 hold, so upload_reds has to come first. The name object ends with
  // the inner block, before slot 0 is read back.
  std::vector<Vec4> assemble(bool normal_map, int32_t half) {
    forget_bindings();
    {
      Target_Name name(*ctx, chain);
      do_assemble_six_point(*ctx, name.name(), {W, H}, normal_map, half);
    }
    return read_slot(0);
  }

  Texture_Swap_Chain chain;
  std::vector<std::string> calls;
};

TEST_F(Six_Point, EachModeLightsFromItsDirections) {
  record();
  Simulation_Context& s = ctx->sim_ctx;
  Uniforms_Raymarch& u = s.uniforms_raymarch;
  // A camera turned about z, its axes not unit length.
  u.cam_r = {0, 2, 0};
  // Normalised, right is +y, up is +z and forward is -x, so the camera order right, left, up,
  // down, forward, back gives +y, -y, +z, -z, -x, +x. No entry equals the world direction at the
  // same place, so a mix-up of the two modes shows.
  u.cam_u = {0, 0, 0.5f};
  u.cam_f = {-3, 0, 0};
  // These three are on so that "cb0 acc0 shapes0" proves they are switched off while lighting;
  // "mip1" proves that the simulation's mip flag was copied into the block.
  u.checkerboard_rendering = true;
  u.raymarch_accelerator = true;
  u.show_shapes = true;
  s.raymarch_accelerator_mip = true;
  Capture_Data& c = s.capture_data;
  // The attenuations all differ, so a light line tells which setting it used. Percentages reach
  // the pass as fractions, 70 as 0.7 and 11 as 0.11, while the boosts go through unscaled.
  c.normal_global_att_pc = 40;
  c.normal_density_boost = 3;
  c.six_points_global_att_pc = 70;
  c.six_points_density_boost = 5;
  c.six_points_global_att_pc_rg = 11;
  c.six_points_global_att_pc_lt = 12;
  c.six_points_global_att_pc_up = 13;
  c.six_points_global_att_pc_dn = 14;
  c.six_points_global_att_pc_fr = 15;
  c.six_points_global_att_pc_bk = 16;
  // A half picks three of the six directions: 0 and 2 the first three, 1 and 3 the last three. The
  // normal map case lights all six at half 0.
  struct Case {
    bool normal_map, world, per_direction;
    int32_t half;
    std::vector<std::string> lights;
    std::string assemble;
  };
  const std::string tail = " cb0 acc0 shapes0 mip1";
  const Case cases[] = {
      {false, false, false, 0,
       {"light (0,1,0) 0.7 5" + tail, "light (-0,-1,-0) 0.7 5" + tail, "light (0,0,1) 0.7 5" + tail},
       "assemble External 8x4 0 0"},
      {false, false, true, 1,
       {"light (-0,-0,-1) 0.14 5" + tail, "light (-1,0,0) 0.15 5" + tail, "light (1,-0,-0) 0.16 5" + tail},
       "assemble External 8x4 0 1"},
      // Half 0 in world space: +x, -x, +y whatever the camera; half 3 is 1.
      {false, true, true, 2,
       {"light (1,0,0) 0.11 5" + tail, "light (-1,0,0) 0.12 5" + tail, "light (0,1,0) 0.13 5" + tail},
       "assemble External 8x4 0 0"},
      {false, true, false, 3,
       {"light (0,-1,0) 0.7 5" + tail, "light (0,0,1) 0.7 5" + tail, "light (0,0,-1) 0.7 5" + tail},
       "assemble External 8x4 0 1"},
      {true, false, true, 0,
       {"light (0,1,0) 0.4 3" + tail, "light (-0,-1,-0) 0.4 3" + tail, "light (0,0,1) 0.4 3" + tail,
        "light (-0,-0,-1) 0.4 3" + tail, "light (-1,0,0) 0.4 3" + tail, "light (1,-0,-0) 0.4 3" + tail},
       "assemble External 8x4 1 0"},
  };
  // The last case has per-direction parameters on and still expects 0.4 and 3 for all six lights:
  // a normal map uses its own attenuation and boost.
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("normal {} world {} half {}", k.normal_map, k.world, k.half));
    c.six_points_world_space = k.world;
    c.six_points_per_direction_params = k.per_direction;
    run(k.normal_map, k.half);
    // Scattering is prepared once for the whole capture, not once per direction, and before the
    // first light.
    EXPECT_EQ(only("scattering").size(), 1u);
    EXPECT_EQ(only("light"), k.lights);
    EXPECT_EQ(only("assemble"), std::vector<std::string>{k.assemble});
    EXPECT_EQ(calls.front(), "scattering");
    // The frame's own mask goes back once every direction is lit.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "frame mask");
    EXPECT_EQ(only("frame mask").size(), 1u);
    EXPECT_EQ(calls.back(), k.assemble);
  }
}

TEST_F(Six_Point, VolumeWritesEachDirectionsSlotOverTheShapeImage) {
  record();
  Simulation_Context& s = ctx->sim_ctx;
  s.capture_data.six_points_black_background = true;
  s.capture_data.shapes_rendering = Shape_Rendering_Mode::Holdout;
  s.simulation_mode = Simulation_Mode::Colored_Smoke;
  run(false, 1);
  // s0 goes with the Holdout mode set above and b1 with the black background. The calls read the
  // shape image in slot 0 and write slots 4 to 6, the three of half 1.
  const std::string rest = " 8x4 0.5,0.25 c0 s0 v1 r1 a0 b1 e1 vp0 layer24";
  EXPECT_EQ(only("volume"), (std::vector<std::string>{
                                "volume Raytrace_Raymarch_Colored_Smoke External 0 4" + rest,
                                "volume Raytrace_Raymarch_Colored_Smoke External 0 5" + rest,
                                "volume Raytrace_Raymarch_Colored_Smoke External 0 6" + rest,
                            }));
  EXPECT_TRUE(only("particles").empty());
  EXPECT_TRUE(only("sdf").empty());
  // The slots a half does not render keep their pictures; the rendered ones
  // start from the empty shape image.
  const std::vector<Vec4> kept(size_t(W) * H, Vec4{0.125f, 0.25f, 0.5f, 1});
  for (int64_t slot = 1; slot <= 6; ++slot) upload_slot(slot, kept);
  run(false, 1);
  for (int64_t slot = 1; slot <= 3; ++slot) EXPECT_EQ(read_slot(slot), kept) << slot;
  // The volume pass only records here, so these texels are what was put there before it ran:
  // black, with 1e9 in alpha.
  for (int64_t slot = 4; slot <= 6; ++slot) EXPECT_EQ(read_slot(slot)[0], (Vec4{0, 0, 0, 1.0e9f})) << slot;
}

TEST_F(Six_Point, ParticlesAddTheShapeAndParticlePassesPerDirection) {
  record();
  Simulation_Context& s = ctx->sim_ctx;
  s.particles_data.has_particles = true;
  s.particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
  ctx->gpu_particles_ctx.compact_particle_count = 5;
  s.capture_data.volume_occludes_particles = true;
  s.capture_data.particles_rendered = true;
  s.capture_data.six_points_world_space = true;
  run(true, 0);
  std::vector<std::string> first;
  // Keeps the lines of the first direction. Index 1 is that direction's own light line, so the cut
  // is taken only at a later one.
  for (size_t i = 0; i < calls.size() && !(i > 1 && calls[i].starts_with("light")); ++i) first.push_back(calls[i]);
  const std::string rest = " 8x4 0.5,0.25 c0 s1 v1 r1 a0 b0";
  // The shape pass writes slot 0, which the volume and particle passes then read. The particles
  // are drawn between two volume calls, the first with enable off and vp on, the second the
  // reverse. Both merges then work in place on slot 1.
  EXPECT_EQ(first, (std::vector<std::string>{
                       "scattering",
                       "light (1,0,0) 0 0 cb0 acc0 shapes0 mip0",
                       "particles_lighting 13",
                       "preraymarch_sdf",
                       "sdf Raytrace_Raymarch_SDF_L0_2 External 1 0",
                       "volume Raytrace_Raymarch_Combustion_SOIT External 0 1" + rest + " e0 vp1 layer21",
                       "particles 13 External 0 Render_Particles 0 10101101",
                       "volume Raytrace_Raymarch_Combustion_SOIT External 0 1" + rest + " e1 vp0 layer21",
                       "merge 1 External 1 External 1",
                       "merge 0 External 1 External 1",
                   }))
      << fmt::format("{}", fmt::join(calls, "\n"));
  EXPECT_TRUE(s.soit_should_eat_vram);
  EXPECT_EQ(ctx->gpu_particles_ctx.soit_cooldown, 10);
  // Two merges for each of the six directions of a normal map.
  EXPECT_EQ(only("merge").size(), 12u);
}

TEST_F(Six_Point, RaymarchBlockIsRestoredButTheLayer) {
  record();
  Simulation_Context& s = ctx->sim_ctx;
  Uniforms_Raymarch& u = s.uniforms_raymarch;
  u.checkerboard_rendering = true;
  u.raymarch_accelerator = true;
  u.show_shapes = true;
  // The two mip flags differ, so the value copied in for lighting must be replaced by the old
  // false for the comparison to hold.
  u.raymarch_accelerator_mip = false;
  u.render_layer = Render_Layer::Render_Combined;
  s.raymarch_accelerator_mip = true;
  s.particles_data.has_particles = true;
  struct Case {
    bool normal_map;
    int32_t half;
    int32_t stack_depth;  // 22 and deeper: no shape program holds it
    Render_Layer layer;
    bool assembled;
  };
  // Depth 21 still assembles and 22 does not, which pins the limit from both sides.
  const Case cases[] = {
      {true, 0, 0, Render_Layer::Normal, true},
      {false, 0, 5, Render_Layer::SixPoints1, true},
      {false, 1, 21, Render_Layer::SixPoints2, true},
      {false, 1, 22, Render_Layer::SixPoints2, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.layer));
    s.uniforms_distance_ops_max_depth = k.stack_depth;
    // Copied anew for each case, because the case before leaves its layer in the block.
    Uniforms_Raymarch before = u;
    run(k.normal_map, k.half);
    EXPECT_EQ(u.render_layer, k.layer);
    // The layer is the one field allowed to change, so the copy takes the new one and all
    // remaining bytes must match.
    before.render_layer = k.layer;
    EXPECT_EQ(std::memcmp(&before, &u, sizeof u), 0);
    EXPECT_EQ(only("assemble").size(), k.assembled ? 1u : 0u);
    // A stack too deep stops at the first direction's shape pass; the
    // frame's own mask still goes back.
    if (!k.assembled) {
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[calls.size() - 2], "preraymarch_sdf");
      EXPECT_EQ(calls.back(), "frame mask");
    }
  }
}

// ------------------------------------------------------------ packing

struct Normal_Case {
  float intensity_pc;
  bool normalize;
};

// Opposite renders are subtracted: v[0] - v[1] gives red, v[2] - v[3] green, v[4] alone blue, and
// v[5] counts only through the maximum. For {0.25, 0, 0, 0.5, 0, 0} this is (0.625, 0.25, 0.5)
// before the fade.
std::array<double, 3> normal_model(const std::array<float, 6>& v, double intensity, bool normalize) {
  double m = 0;
  for (float x : v) m = std::max(m, double(x));
  auto half_of = [](double x) { return std::clamp(x / 2, 0.0, 1.0); };
  std::array<double, 3> rgb = {0.5 + half_of(v[0]) - half_of(v[1]), 0.5 + half_of(v[2]) - half_of(v[3]),
                               0.5 + half_of(v[4])};
  const std::array<double, 3> flat = {0.5, 0.5, 1};
  // Fades towards the flat normal where little light arrives. In the same example the maximum is
  // 0.5, so at intensity 1 the result is halfway: (0.5625, 0.375, 0.75). With no light t is 0 and
  // the flat normal comes out exactly.
  const double t = std::clamp(m, 0.0, 1.0) * intensity;
  for (size_t c = 0; c < 3; ++c) rgb[c] = flat[c] + (rgb[c] - flat[c]) * t;
  if (normalize) {
    // Blue is rebuilt from red and green to give a unit vector. The clamp keeps the root real when
    // these two alone are longer than 1.
    const double nx = (rgb[0] - 0.5) * 2, ny = (rgb[1] - 0.5) * 2;
    rgb[2] = 0.5 + 0.5 * std::sqrt(1 - std::clamp(nx * nx + ny * ny, 0.0, 1.0));
  }
  return rgb;
}

TEST_F(Six_Point, NormalMapPacksTheSixRendersLikeTheModel) {
  build({P::Assemble_Normal});
  std::mt19937 rng(3);
  // Inputs reach past 2, where the halved value is clamped to 1. The fixed seed repeats the same
  // values on every run.
  std::uniform_real_distribution<float> u(0, 2.5f);
  std::vector<std::array<float, 6>> reds(size_t(W) * H);
  for (auto& r : reds)
    for (float& v : r) v = u(rng);
  reds[0] = {};                          // nothing lit: the flat normal
  reds[1] = {2, 0, 1, 1, 0.3f, 0};       // (1, 0.5, x) before normalising
  reds[2] = {0.25f, 0, 0, 0.5f, 0, 0};   // dim light: a partial fade
  upload_reds(reds);
  for (const Normal_Case& k : {Normal_Case{100, false}, Normal_Case{100, true}, Normal_Case{35, false}}) {
    SCOPED_TRACE(fmt::format("{} {}", k.intensity_pc, k.normalize));
    ctx->sim_ctx.capture_data.normal_intensity = k.intensity_pc;
    ctx->sim_ctx.capture_data.normal_normalize = k.normalize;
    const std::vector<Vec4> got = assemble(true, 0);
    for (size_t t = 0; t < got.size(); ++t) {
      const std::array<double, 3> want = normal_model(reds[t], k.intensity_pc * 0.01, k.normalize);
      for (size_t c = 0; c < 3; ++c) ASSERT_NEAR(got[t][c], want[c], 1e-5) << t << " " << c;
      ASSERT_EQ(got[t][3], 1.0f);
    }
    EXPECT_EQ(got[0], (Vec4{0.5f, 0.5f, 1, 1}));
    // Texel 1 has red 0.5 + 1 = 1.5, so nx is 2 and its square, 4, clamps to 1: no length is left
    // for blue, which stays at 0.5.
    if (k.normalize && k.intensity_pc == 100) {
      EXPECT_NEAR(got[1][2], 0.5f, 1e-6);
    }
  }
}

// The lightmap's tone curves in double.
double poly(double x, std::initializer_list<double> c) {
  // Coefficients run from the constant term upwards, with p holding the current power: {0, 1, 3}
  // at x = 2 gives 0 + 2 + 12 = 14.
  double r = 0, p = 1;
  for (double k : c) {
    r += k * p;
    p *= x;
  }
  return r;
}

// Whites shifts x by a fitted curve, then blacks scales the result by a second curve divided by x.
// Raising curves are capped at 1 - x and lowering ones floored at -x, so at settings of 1 and -1
// the shifted x stays within 0 to 1.
double whites_blacks_model(double x, double whites, double blacks) {
  double p = std::min(poly(x, {0, 5.336778471840789E-03, 6.664243592410049E-01, 3.023761372137289E+00,
                               -6.994413182098681E+00, 3.293987131616894E+00}),
                      1 - x);
  double n = std::max(poly(x, {0, -1.881032803339283E-01, 2.812945435181010E+00, -1.495096839176419E+01,
                               3.349416467551858E+01, -3.433024909629221E+01, 1.314308200442166E+01}),
                      -x);
  const double r = whites >= 0 ? p * whites + x : x - n * whites;
  // The last step divides by x, so black returns its limit here.
  if (x <= 1e-8) return 0;
  p = std::min(poly(x, {0, 8.376727344831676E-01, -3.418495999327269E+00, 8.078054837335609E+00,
                        -1.209938703324099E+01, 9.520315785756406E+00, -2.919340722745241E+00}),
               1 - x);
  // Up to 0.23 the lowering curve is -x itself, so blacks = -1 sends such inputs to 0: x = 0.1
  // gives r * (0.1 - 0.1) / 0.1. The test input 0.23 sits on the seam.
  n = x <= 0.23 ? -x
                : poly(x, {5.088652898054800E-01, -9.767371127415029E+00, 4.910705739925203E+01, -1.212150899746360E+02,
                           1.606205314047741E+02, -1.085660871669277E+02, 2.931582214601388E+01});
  n = std::max(n, -x);
  return blacks >= 0 ? r * (p * blacks + x) / x : r * (x - n * blacks) / x;
}

// Slider e maps to a: -1 gives -0.962, 0 gives 0.009 and 1 gives 0.98. So e = 0 takes the
// brightening branch and is not quite neutral. For b = 1 and e = -1 the darkening branch gives
// 0.038 / 0.1342, about 0.283.
double exposure_model(double b, double e, double g) {
  const double a = 0.009 + (0.98 - 0.009) * e;
  double r = 0;
  if (a < 0) {
    r = b * (a + 1);
    const double blend = b + (0 - b) * (a + 1);
    r = std::min(r / (1 - 0.9 * blend), 1.0);
  } else {
    r = b + (1 - b) * a;
    // The blend keeps both ends fixed: b = 0 gives r = a and blend = 1 - a, hence 0; b = 1 gives r
    // = 1 and blend = 1, hence 1.
    const double blend = 1 + (std::pow(std::max(b, 0.0), 1 / 0.7) - 1) * a;
    r = std::max(1 - (1 - r) / blend, 0.0);
  }
  // t equals 1 - g. g = 0 gives exponent 1, g = 1 gives 0, which is raised to 0.001, and g = -1
  // gives about 10.03, which is cut to 10.
  double t = (1 - (g + 1) / 2) * 2;
  if (t >= 1) t = std::log(0.5) / std::log(0.5 * (1 - (t - 1)) + 0.9332 * (t - 1));
  return std::pow(std::max(r, 0.0), std::clamp(t, 0.001, 10.0));
}

TEST_F(Six_Point, LightmapCurvesMatchTheModel) {
  build({P::Assemble_SixPoints1, P::Assemble_SixPoints2});
  // Each texel its own input in every slot; black is finite (its limit 0).
  const float xs[] = {0, 0.01f, 0.23f, 0.5f, 1, 0.75f, 0.1f, 0.3f};
  std::vector<std::array<float, 6>> reds(size_t(W) * H);
  for (size_t t = 0; t < reds.size(); ++t) {
    // Shifted per slot so that each channel reads its own slot.
    for (size_t k = 0; k < 6; ++k) reds[t][k] = xs[(t + k) % 8];
  }
  upload_reds(reds);
  Capture_Data& c = ctx->sim_ctx.capture_data;
  const float settings[] = {-1, 0, 1};
  for (float whites : settings)
    for (float blacks : settings)
      for (float exposure : settings)
        for (float gamma : settings) {
          c.six_points_whites = whites;
          c.six_points_blacks = blacks;
          c.six_points_exposure = exposure;
          c.six_points_gamma = gamma;
          for (int32_t half : {0, 1}) {
            SCOPED_TRACE(fmt::format("w {} b {} e {} g {} half {}", whites, blacks, exposure, gamma, half));
            const std::vector<Vec4> got = assemble(false, half);
            for (size_t t = 0; t < got.size(); ++t) {
              for (size_t ch = 0; ch < 3; ++ch) {
                // Half 1 starts at the fourth value, so its channel 2 compares with index 5, which
                // was uploaded to slot 6.
                const double x = reds[t][size_t(half) * 3 + ch];
                const double want = exposure_model(whites_blacks_model(x, whites, blacks), exposure, gamma);
                ASSERT_TRUE(std::isfinite(got[t][ch]));
                ASSERT_NEAR(got[t][ch], want, 1e-4) << "x " << x;
              }
              ASSERT_EQ(got[t][3], 1.0f);
            }
          }
        }
}

// Right has length 5, so it becomes (0.6, 0.8, 0), and each axis is followed by its negative. With
// the world flag the same camera is passed and has no influence, so those results are compared
// exactly.
TEST(Six_Point_Directions, CameraAxesAreNormalisedAndWorldAxesFixed) {
  const auto cam = six_point_directions({3, 4, 0}, {0, 0, 2}, {-4, 3, 0}, false);
  const std::array<Dir, 6> want = {{{0.6f, 0.8f, 0}, {-0.6f, -0.8f, 0}, {0, 0, 1}, {0, 0, -1}, {-0.8f, 0.6f, 0},
                                    {0.8f, -0.6f, 0}}};
  for (size_t i = 0; i < 6; ++i)
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(cam[i][k], want[i][k], 1e-6) << i;
  const auto world = six_point_directions({3, 4, 0}, {0, 0, 2}, {-4, 3, 0}, true);
  EXPECT_EQ(world[0], (Dir{1, 0, 0}));
  EXPECT_EQ(world[3], (Dir{0, -1, 0}));
  EXPECT_EQ(world[5], (Dir{0, 0, -1}));
}

}  // namespace
