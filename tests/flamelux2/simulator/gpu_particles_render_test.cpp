// The particle render pass: the capture tables, each blend type's output at
// a quad's centre against the fragment formula with the total occlusion it
// writes for the volume, the cases that draw nothing, and the pass in the
// preview's pieces against the unsplit layers.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <string>

#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/types_structs.h"
#include "qui/qprofiler/profiler.h"
#include "render_fixture.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

using test_support::Gl_Spy;

constexpr int64_t POOL = 256;
constexpr int SIZE = 16;
const Vec4 COLOR = {0.8f, 0.4f, 0.2f, 0.5f};

uint32_t half2(float a, float b) {
  return uint32_t(Imath::half(a).bits()) | uint32_t(Imath::half(b).bits()) << 16;
}

TEST(Gpu_Particles_Render_Tables, CaptureFlagsAndLayers) {
  using C = Capture_Type;
  struct Row {
    C capture;
    bool lit, emissive, alpha_only, drawn;
    int32_t mode;
  };
  const Row rows[] = {{C::Render_Viewport, true, true, false, true, 0}, {C::Render_All, true, true, false, true, 0},
                      {C::Smoke, true, false, false, true, 18},         {C::Emissive_Scattering, true, true, false, true, 5},
                      {C::Emissive, false, true, false, true, 3},       {C::Alpha, true, false, true, true, 6},
                      {C::Shapes_All, true, false, false, false, 0},    {C::Shapes_Alpha, true, false, false, false, 0},
                      {C::Depth, true, false, false, true, 17},         {C::Motion_Vector, true, false, false, true, 15},
                      {C::Albedo, true, false, false, true, 16},        {C::Temperature, true, false, false, true, 19}};
  for (const Row& r : rows) {
    const Gpu_Particles_Capture_Flags f = gpu_particles_capture_flags(r.capture, true);
    EXPECT_EQ(f.lit, r.lit) << int(r.capture);
    EXPECT_EQ(f.emissive, r.emissive) << int(r.capture);
    EXPECT_EQ(f.alpha_only, r.alpha_only) << int(r.capture);
    EXPECT_EQ(f.drawn, r.drawn) << int(r.capture);
    EXPECT_EQ(gpu_particles_advanced_mode(r.capture), r.mode) << int(r.capture);
  }
  // The viewport draws everything whatever the capture.
  const Gpu_Particles_Capture_Flags viewport = gpu_particles_capture_flags(C::Shapes_All, false);
  EXPECT_TRUE(viewport.lit && viewport.emissive && viewport.drawn && !viewport.alpha_only);
}

class Particle_Render : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Particles_Render_LQ, P::Particles_Render_HQ, P::Particles_Render_Export_HQ, P::Particles_Presort_Radix,
           P::Particles_Sort_Radix});
    grid(16);
    Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = 0.1f;
    s.zero_position_in_units = {0.8f, 0.8f, 0.0f};
    s.render_size = {SIZE, SIZE};
    s.soit_should_eat_vram = true;
    gl::api.CreateBuffers(1, &s.ssbo_soit_volume);
    gl::api.NamedBufferData(s.ssbo_soit_volume, 64, nullptr, GL_STATIC_DRAW);
    resize_SOIT_textures(*ctx, SIZE, SIZE);
    create_framebuffers(*ctx);
    gl::api.GenVertexArrays(1, &ctx->vao);
    // Clip space is world space, z shrunk to keep the grid's 1.6 units
    // inside the clip volume: the quads are drawn as placed. The model
    // matrix takes world units to voxels about the grid's centre.
    for (int i = 0; i < 4; ++i) s.pvm_mat.m[size_t(i * 5)] = i == 2 ? 0.1f : 1.0f;
    s.model_mat.m = {10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 10, 0, 0, 0, -8, 1};
    s.cam_r = {1, 0, 0};
    s.cam_u = {0, 1, 0};
    s.cam_f = {0, 0, 1};
    s.cam_pos = {0, 0, -100};
    // The volume's camera sees each pixel along the ray through the world
    // point clip space puts there: (x, y) of clip space is (10 x, 10 y)
    // voxels, 100 voxels in front of the camera.
    Uniforms_Raymarch& u = s.uniforms_raymarch;
    u.cam_pos = s.cam_pos;
    u.cam_f = s.cam_f;
    u.cam_r = {0.1f, 0, 0};
    u.cam_u = {0, 0.1f, 0};
    u.scaling = 1.0f;
    s.particles_data.has_particles = true;
    s.particles_data.part_trail_group = 1;
    s.particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gp.pool_size = POOL;
    gp.sort_slices = 256;
    gp.ssbo = buffer(POOL * int64_t(sizeof(GPU_particle)));
    gp.ssbo_limited = buffer(POOL * 8);
    gp.ssbo_display = buffer(POOL * 48);
    gp.ssbo_indices = buffer(POOL * 4 + 1024);
    gp.ssbo_indices2 = buffer(1024);
    gp.emitter_cnt = 8;
    gp.ssbo_emitter = buffer(8 * 176);
    gp.ssbo_counters_emission = buffer(32);
  }
  void TearDown() override {
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    for (uint32_t* b : {&gp.ssbo, &gp.ssbo_limited, &gp.ssbo_display, &gp.ssbo_indices, &gp.ssbo_indices2,
                        &gp.ssbo_emitter, &gp.ssbo_counters_emission, &ctx->sim_ctx.ssbo_soit_volume})
      if (*b != 0) gl::api.DeleteBuffers(1, b);
    gl::api.DeleteVertexArrays(1, &ctx->vao);
    gl::api.DeleteFramebuffers(1, &ctx->framebuffer5);
    gl::api.DeleteFramebuffers(1, &ctx->framebuffer);
    Solver::TearDown();
  }
  static uint32_t buffer(int64_t bytes) {
    uint32_t b = 0;
    gl::api.CreateBuffers(1, &b);
    gl::api.NamedBufferData(b, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
    static constexpr uint32_t ZERO = 0;
    gl::api.ClearNamedBufferData(b, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
    return b;
  }
  // One live particle per blend type, each centred on pixel `pixels[i]`, keyed
  // for the sort; the rest of the pool dead.
  void scene(const std::vector<Particle_Blend_Type>& blends, const std::vector<std::array<int, 2>>& pixels) {
    Simulation_Context& s = ctx->sim_ctx;
    s.particles_emitters_data.clear();
    std::vector<GPU_particle> pool(POOL);
    std::vector<int32_t> keys(POOL * 2, -1);
    for (GPU_particle& p : pool) p.lifetime = -1.0f;
    for (size_t i = 0; i < blends.size(); ++i) {
      Particles_Emitter_Data e{};
      e.part_blend_type = blends[i];
      e.flags = 1 | 64;  // rendered, emissive
      e.part_display_scale = 1.0f;
      e.particles_roundness = 100;
      s.particles_emitters_data.push_back(e);
      GPU_particle& p = pool[i];
      const float x = (float(pixels[i][0]) + 0.5f) / (SIZE / 2) - 1, y = (float(pixels[i][1]) + 0.5f) / (SIZE / 2) - 1;
      p.position = p.previous_position = {x, y, 0.0f};
      p.lifetime = 2.0f;
      p.current_lifetime = 1.0f;
      p.display_color_xy = half2(COLOR[0], COLOR[1]);
      p.display_color_zw = half2(COLOR[2], COLOR[3]);
      p.occlusion_displaysize = half2(1.0f, 0.25f);  // a quad of 2 x 2 pixels' half-extent
      p.packed_bounciness_sliding = uint32_t(i);
      keys[i] = 10 + int32_t(i);
    }
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gl::api.NamedBufferSubData(gp.ssbo, 0, GLsizeiptr(POOL * int64_t(sizeof(GPU_particle))), pool.data());
    gl::api.NamedBufferSubData(gp.ssbo_limited, 0, GLsizeiptr(POOL * 4), keys.data());
  }
  void render(Capture_Type capture, bool is_export) {
    do_render_translucent_particles(capture, *ctx, T::Render, 0, T::Render_Particles, 0, 0.0f, 1.0f, is_export,
                                    false, true, false, false, true, true, true);
  }
  std::vector<Vec4> read2d(T name, int64_t slot) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    std::vector<Vec4> out(size_t(c.w()) * c.h());
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetTextureImage(GLuint(get_texture_chain_handle(c, slot)), 0, GL_RGBA, GL_FLOAT,
                            GLsizei(out.size() * sizeof(Vec4)), out.data());
    return out;
  }
  void fill2d(T name, int64_t slot, Vec4 v) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    gl::api.ClearTexImage(GLuint(get_texture_chain_handle(c, slot)), 0, GL_RGBA, GL_FLOAT, v.data());
  }
};

TEST_F(Particle_Render, EachBlendTypeAtItsQuadCentre) {
  using B = Particle_Blend_Type;
  const std::vector<B> blends = {B(0), B(1), B(2), B(10)};
  const std::vector<std::array<int, 2>> pixels = {{3, 3}, {11, 3}, {3, 11}, {11, 11}};
  scene(blends, pixels);
  render(Capture_Type::Render_Viewport, false);
  EXPECT_EQ(ctx->gpu_particles_ctx.current_count, 4);
  const std::vector<Vec4> image = read2d(T::Render_Particles, 0);
  ASSERT_EQ(image.size(), size_t(SIZE * SIZE));
  const float a = COLOR[3];
  const Vec4 want[4] = {{a * COLOR[0], a * COLOR[1], a * COLOR[2], a},  // translucent
                        {COLOR[0], COLOR[1], COLOR[2], 0.0f},           // additive: opaque colour, no alpha
                        {COLOR[0], COLOR[1], COLOR[2], a},              // translucent-additive
                        {1.0f, 1.0f, 1.0f, 1.0f}};                      // alpha output of an opaque colour
  for (size_t i = 0; i < 4; ++i) {
    const Vec4& got = image[size_t(pixels[i][1] * SIZE + pixels[i][0])];
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[i][k], 2e-3f) << "blend " << int(blends[i]) << " " << k;
  }
  // Far from every quad nothing is drawn.
  EXPECT_EQ(image[size_t(7 * SIZE + 7)], (Vec4{0, 0, 0, 0}));
  // The total occlusion slice (14: slot 3, blue) holds -ln(1 - alpha) of the
  // translucent particle.
  const std::vector<Vec4> slices = read2d(T::Render_Particles_Occl, 3);
  EXPECT_NEAR(slices[size_t(3 * SIZE + 3)][2], -std::log(1.0f - a), 2e-3f);
}

TEST_F(Particle_Render, VolumeInFrontByTheSoitRecordAndShapesInFront) {
  using B = Particle_Blend_Type;
  // One translucent particle mid-volume (depth 0.5 along the camera's path
  // through the marched box) on pixel (3, 3); the volume's record there is
  // hand-packed: total alpha 1 with all six depths at 0.25 (in front) or
  // 0.75 (behind).
  struct Row {
    const char* what;
    uint8_t depth;
    bool occluded;
    float shape_depth;  // the shapes' depth in the shape image's alpha
    float shape_factor;
  };
  const Row rows[] = {{"volume in front", 64, true, 1e9f, 1.0f},
                      {"volume behind", 191, false, 1e9f, 1.0f},
                      {"a shape 2 units nearer than the particle", 191, false, 0.0f, 0.0f},
                      {"a shape level with the particle", 191, false, 0.0f, 0.0f}};
  for (const Row& r : rows) {
    scene({B(0)}, {{3, 3}});
    GPU_particle p;
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, sizeof(p), &p);
    p.position[2] = p.previous_position[2] = 0.8f;
    gl::api.NamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, sizeof(p), &p);
    // From the camera at world (0, 0, -9.2) to the particle at
    // (-0.5625, -0.5625, 0.8), pixel (3, 3)'s centre.
    const float distance = std::sqrt(2 * 0.5625f * 0.5625f + 100.0f);
    float shape_depth = r.shape_depth;
    float shape_factor = r.shape_factor;
    if (std::string(r.what) == "a shape 2 units nearer than the particle") {
      shape_depth = distance - 2.0f;
      shape_factor = 0.5f;  // smoothstep(3, 1, 2): half occluded
    } else if (std::string(r.what) == "a shape level with the particle") {
      shape_depth = distance;
      shape_factor = 1.0f;  // smoothstep(3, 1, 0)
    }
    const uint32_t w0 = uint32_t(r.depth) * 0x01010101u;
    const uint32_t w1 = uint32_t(r.depth) | uint32_t(r.depth) << 8 | 0xffu << 16 | 0xffu << 24;
    std::vector<uint32_t> record(SIZE * SIZE * 2, 0);
    record[size_t(3 * SIZE + 3) * 2] = w0;
    record[size_t(3 * SIZE + 3) * 2 + 1] = w1;
    gl::api.NamedBufferSubData(ctx->sim_ctx.ssbo_soit_volume, 0, GLsizeiptr(record.size() * 4), record.data());
    fill2d(T::Render_Opaque, 0, {0.0f, 0.0f, 0.0f, shape_depth});
    const Texture_Swap_Chain& opaque = ctx->texture(T::Render_Opaque);
    ASSERT_GE(opaque.w(), 4u);
    do_render_translucent_particles(Capture_Type::Render_Viewport, *ctx, T::Render_Opaque, 0, T::Render_Particles, 0,
                                    0.0f, 1.0f, false, /*show_shapes=*/true, true, false, false,
                                    /*volume_occludes_particles=*/true, true, true);
    const Vec4 got = read2d(T::Render_Particles, 0)[size_t(3 * SIZE + 3)];
    const float a = COLOR[3] * shape_factor;
    const float visible = r.occluded ? 0.0f : 1.0f;
    EXPECT_NEAR(got[0], a * COLOR[0] * shape_factor * visible, 3e-3f) << r.what;
    EXPECT_NEAR(got[3], a, 3e-3f) << r.what;
    const float total = read2d(T::Render_Particles_Occl, 3)[size_t(3 * SIZE + 3)][2];
    EXPECT_NEAR(total, -std::log(1.0f - a * visible), 3e-3f) << r.what;
  }
}

// In the Render tab's preview the pool's sort and the quads' draw run in
// pieces: the sort in pieces of work groups, the quads in consecutive
// ranges of instances farthest first, each redrawn in scissor tiles of the
// layer, the UI drawing its own frame before each (its framebuffer,
// program, vertex array, buffers, blending, scissor, viewport, culling,
// depth and colour masks). Overlapping quads of the three blends make the
// order show; the layer and its occlusion slices are the unsplit ones bit
// for bit, at every size of piece.
TEST_F(Particle_Render, APreviewDrawsInBoundedPiecesAndGivesTheUnsplitLayers) {
  constexpr int W = 40, H = 36;
  Simulation_Context& s = ctx->sim_ctx;
  s.render_size = {W, H};
  resize_SOIT_textures(*ctx, W, H);
  gl::api.NamedBufferData(s.ssbo_soit_volume, W * H * 16, nullptr, GL_STATIC_DRAW);
  static constexpr uint32_t ZERO = 0;
  gl::api.ClearNamedBufferData(s.ssbo_soit_volume, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
  using B = Particle_Blend_Type;
  std::vector<B> blends;
  std::vector<std::array<int, 2>> pixels;
  for (int i = 0; i < 12; ++i) {
    blends.push_back(B(i % 3));
    pixels.push_back({1 + i, 2 + i / 2});
  }
  scene(blends, pixels);
  render_test::Foreign_Frames frames(*ctx, render_test::Foreign_Frames::Draws::Raster);
  struct Case {
    const char* what;
    bool pieces;
    uint64_t work;
    int yields;  // the sort's two passes' and the draw's
    std::vector<GLsizei> draws;
  };
  // A piece of no work holds one quad in a 16 x 16 tile: twelve ranges in
  // 3 x 3 tiles.
  const Case cases[] = {{"whole", false, DEFAULT_PIECE_WORK, 0, {12}},
                        {"one piece", true, ~uint64_t(0), 3, {12}},
                        {"a quad in a tile each", true, 1, 2 + 12 * 9, std::vector<GLsizei>(12 * 9, 1)}};
  std::vector<std::vector<Vec4>> unsplit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx->yield_between_pieces = c.pieces;
    ctx->piece_work = c.work;
    std::vector<GLsizei> drawn;
    Gl_Spy<&gl::Api::DrawArraysInstanced> spy;
    spy.on_call = [&](GLenum, GLint, GLsizei, GLsizei instances) { drawn.push_back(instances); };
    render(Capture_Type::Render_Viewport, false);
    EXPECT_EQ(frames.take_yields(), c.yields);
    EXPECT_EQ(drawn, c.draws);
    std::vector<std::vector<Vec4>> got = {read2d(T::Render_Particles, 0)};
    for (int64_t slot = 0; slot < 4; ++slot) got.push_back(read2d(T::Render_Particles_Occl, slot));
    if (unsplit.empty()) {
      unsplit = got;
      // Something was drawn in tiles on both sides of the first boundaries.
      const auto drawn_at = [&](int x, int y) { return got[0][size_t(y * W + x)][3] != 0.0f; };
      int tiles = 0;
      for (int ty = 0; ty < 3; ++ty)
        for (int tx = 0; tx < 3; ++tx) {
          bool any = false;
          for (int y = ty * 16; y < std::min(H, ty * 16 + 16); ++y)
            for (int x = tx * 16; x < std::min(W, tx * 16 + 16); ++x) any = any || drawn_at(x, y);
          tiles += any ? 1 : 0;
        }
      EXPECT_GE(tiles, 2);
      continue;
    }
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].size(), unsplit[k].size());
      EXPECT_EQ(std::memcmp(got[k].data(), unsplit[k].data(), got[k].size() * sizeof(Vec4)), 0) << "image " << k;
    }
  }
}

// The 16 occlusion slices a particle of `alpha` at normalised depth `depth`
// writes (slice 14 the total, nothing occluding it).
std::array<float, 16> expected_slices(double depth, double alpha) {
  std::array<double, 16> s{};
  const double f = std::clamp(depth, 0.0, 1.0) * 14;
  const int k = std::clamp(int(f), 0, 13);
  const int idx[3] = {k, std::clamp(k + 1, 0, 13), std::clamp(k - 1, 0, 13)};
  double w[3], total = 0;
  for (int i = 0; i < 3; ++i) total += w[i] = 2 - std::abs(idx[i] - f);
  for (int i = 0; i < 3; ++i) s[size_t(idx[i])] += -std::log(1 - alpha * w[i] / total);
  s[14] = -std::log(1 - alpha);
  std::array<float, 16> out{};
  for (size_t i = 0; i < 16; ++i) out[i] = float(s[i]);
  return out;
}

TEST_F(Particle_Render, DepthSlicesFollowTheVolumeRaymarchsCamera) {
  using B = Particle_Blend_Type;
  // The particle of pixel (3, 3) at world z: voxel z about the grid's
  // centre is 10 z - 8, and the marched box spans -7.5 .. 7.5.
  struct Row {
    const char* what;
    bool orthographic;
    float camera_z;      // voxels about the centre
    float side;          // the camera's scaled side vectors' length
    float z;             // the particle's world z
    double depth;
  };
  const Row rows[] = {
      // Straight rays along +z from 8 voxels before the box's entry.
      {"orthographic, near the entry", true, -100.0f, 10.0f, 0.35f, (-4.5 + 7.5) / 15},
      {"orthographic, mid-volume", true, -100.0f, 10.0f, 0.8f, 0.5},
      {"orthographic, behind the exit", true, -100.0f, 10.0f, 1.6f, 1.0},
      // An orthographic march starts at the box's entry even behind the
      // camera's origin.
      {"orthographic from inside the box", true, -2.0f, 10.0f, 0.8f, 0.5},
      // A perspective camera inside the box starts its march at the camera:
      // along (-1.125, -1.125, 1) the particle lies 5 of the 6.67 steps to
      // the exit through x = -7.5.
      {"perspective from inside the box", false, -2.0f, 2.0f, 1.1f, 0.75},
  };
  for (const Row& r : rows) {
    Simulation_Context& s = ctx->sim_ctx;
    s.use_orthographic = r.orthographic;
    Uniforms_Raymarch& u = s.uniforms_raymarch;
    u.use_orthographic = r.orthographic;
    u.orthographic_width = 1.0f;
    u.cam_pos = {0, 0, r.camera_z};
    u.cam_r = {r.side, 0, 0};
    u.cam_u = {0, r.side, 0};
    scene({B(0)}, {{3, 3}});
    GPU_particle p;
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, sizeof(p), &p);
    p.position[2] = p.previous_position[2] = r.z;
    gl::api.NamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, sizeof(p), &p);
    do_render_translucent_particles(Capture_Type::Render_Viewport, *ctx, T::Render, 0, T::Render_Particles, 0, 0.0f,
                                    1.0f, false, false, true, false, false, false, true, true);
    const std::array<float, 16> want = expected_slices(r.depth, COLOR[3]);
    for (int64_t slot = 0; slot < 4; ++slot) {
      const Vec4 got = read2d(T::Render_Particles_Occl, slot)[size_t(3 * SIZE + 3)];
      for (size_t c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want[size_t(slot * 4) + c], 2e-3f) << r.what << " slice " << slot * 4 + int64_t(c);
    }
  }
}

TEST_F(Particle_Render, HighQualityQuadsKeepTheirFootprintAndFadeBelowAPixel) {
  using B = Particle_Blend_Type;
  // The sums of the layer's channels after drawing particle 0 at world (x, y)
  // with display size `size` (a quad of half-extent size x 8 pixels here).
  auto draw = [&](B blend, float x, float y, float size, bool high_quality) {
    scene({blend}, {{0, 0}});
    GPU_particle p;
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, sizeof(p), &p);
    p.position = p.previous_position = {x, y, 0.0f};
    p.occlusion_displaysize = half2(1.0f, size);
    gl::api.NamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, sizeof(p), &p);
    do_render_translucent_particles(Capture_Type::Render_Viewport, *ctx, T::Render, 0, T::Render_Particles, 0, 0.0f,
                                    1.0f, false, false, true, false, high_quality, true, true, true);
    Vec4 sum{};
    for (const Vec4& t : read2d(T::Render_Particles, 0))
      for (size_t k = 0; k < 4; ++k) sum[k] += t[k];
    return sum;
  };
  // A quarter-pixel particle on the corner of four pixels covers no pixel
  // centre: the plain quad draws nothing, the widened one a faded dot.
  const float quarter = 1.0f / 64, half = 1.0f / 32;
  EXPECT_EQ(draw(B(0), 0.0f, 0.0f, quarter, false)[3], 0.0f);
  const Vec4 small = draw(B(0), 0.0f, 0.0f, quarter, true);
  const Vec4 larger = draw(B(0), 0.0f, 0.0f, half, true);
  ASSERT_GT(small[3], 0.01f);
  // Below a pixel only the fade differs: a quarter pixel against a half.
  EXPECT_NEAR(small[3] / larger[3], 0.5f, 2e-3f);
  // Translucent colour follows its alpha (faded once, not twice); additive
  // colour fades itself.
  EXPECT_NEAR(small[0] / larger[0], 0.5f, 2e-3f);
  const Vec4 add_small = draw(B(1), 0.0f, 0.0f, quarter, true);
  const Vec4 add_larger = draw(B(1), 0.0f, 0.0f, half, true);
  ASSERT_GT(add_larger[0], 0.01f);
  EXPECT_NEAR(add_small[0] / add_larger[0], 0.5f, 2e-3f);
  // A quad of 4 pixels' half-extent centred on pixel (8, 8): the widened
  // quad draws the same disc as the plain one (a footprint a pixel wider
  // would add over a quarter).
  const float centre = 0.5f / 8;
  const Vec4 plain = draw(B(0), centre, centre, 0.5f, false);
  const Vec4 wide = draw(B(0), centre, centre, 0.5f, true);
  ASSERT_GT(plain[3], 1.0f);
  EXPECT_NEAR(wide[3] / plain[3], 1.0f, 0.08f);
}

TEST_F(Particle_Render, NothingDrawnWhereNothingShouldBe) {
  using B = Particle_Blend_Type;
  // No live particle: no instances.
  scene({}, {});
  {
    Gl_Spy<&gl::Api::DrawArraysInstanced> draw;
    render(Capture_Type::Render_Viewport, false);
    EXPECT_EQ(draw.calls, 0);
  }
  EXPECT_EQ(ctx->gpu_particles_ctx.current_count, 0);
  // A shapes capture draws no particle, yet clears the layer.
  scene({B(0)}, {{3, 3}});
  fill2d(T::Render_Particles, 0, {0.5f, 0.5f, 0.5f, 0.5f});
  render(Capture_Type::Shapes_All, true);
  for (const Vec4& t : read2d(T::Render_Particles, 0)) ASSERT_EQ(t, (Vec4{0, 0, 0, 0}));
  // Volume-only rendering leaves the layer alone.
  ctx->sim_ctx.particles_data.main_rendering_mode = Main_Rendering_Mode::Volumetric;
  fill2d(T::Render_Particles, 0, {0.5f, 0.5f, 0.5f, 0.5f});
  render(Capture_Type::Render_Viewport, false);
  EXPECT_EQ(read2d(T::Render_Particles, 0)[0], (Vec4{0.5f, 0.5f, 0.5f, 0.5f}));
}

}  // namespace
}  // namespace solver_test
