// The volume raymarch: the camera test, the tiled dispatch, the march
// against a CPU model (combustion, coloured smoke, misses, shapes, rays
// parallel to the box faces), the accelerator's empty blocks, the layer
// finishing with degenerate ranges, the edge flag and the SOIT records.
#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "flamelux2/simulator/raymarch.h"
#include "flamelux2/simulator/simulator_run.h"
#include "raymarch_replica.h"
#include "support/test_support.h"

namespace render_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ----------------------------------------------------------------- camera

TEST(Camera_Test, NotFiniteWhenAnyVectorHoldsNaNOrInfinity) {
  // A plain context with no GL setup: the camera test reads nothing but the uniforms held in it.
  Simulation_Context s;
  Uniforms_Raymarch& u = s.uniforms_raymarch;
  auto reset = [&] {
    u.cam_pos = {1, -40, 2}, u.cam_f = {0, 1, 0}, u.cam_u = {0, 0, 0.5f}, u.cam_r = {0.5f, 0, 0};
  };
  reset();
  EXPECT_FALSE(camera_is_not_finite(s));
  // Pointers into the live uniforms, so the loops can spoil one component at a time: 4 vectors, 3
  // components and 3 bad values make 36 cases.
  std::array<std::array<float, 3>*, 4> vectors = {&u.cam_pos, &u.cam_f, &u.cam_u, &u.cam_r};
  for (size_t v = 0; v < 4; ++v)
    for (size_t c = 0; c < 3; ++c)
      for (float bad : {kNaN, kInf, -kInf}) {
        // Restores the good camera before each case. Without it an earlier bad component would
        // remain and hide a component the function fails to look at.
        reset();
        (*vectors[v])[c] = bad;
        EXPECT_TRUE(camera_is_not_finite(s)) << v << " " << c << " " << bad;
      }
  // Large but finite vectors stay finite.
  reset();
  // The square of 1e30 overflows a float, so a test made through a float squared length would
  // wrongly report this camera.
  u.cam_pos = {1e30f, 1e30f, 1e30f};
  EXPECT_FALSE(camera_is_not_finite(s));
}

// ------------------------------------------------------------ the fixture

class Raymarch : public Render {
 protected:
  // Gives each test the same look settings over a cube of grid_n voxels, a uniform shadow volume
  // and an accelerator that skips nothing. Tests then change just what they are about.
  void SetUp() override {
    Render::SetUp();
    // Reads grid_n, so a derived fixture that wants another size has to set it in its constructor,
    // before SetUp runs.
    setup(grid_n);
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.raymarch_step_len = 0.75f;
    u.element_smoke_level = 1, u.element_flames_level = 1, u.element_fuel_level = 1;
    u.color_dense_smoke = {0.5f, 0.6f, 0.7f, 1};
    u.color_thin_smoke = {1, 1, 1, 1};
    u.color_fuel = {0.2f, 0.3f, 0.1f};
    u.flames_remap_scale = 1, u.flames_remap_ramp = 1;
    u.blackbody_scale = 1;
    u.translucency_min = 10, u.translucency_scale = 1;
    u.flames_masking_by_flames = 1;
    u.flames_alpha = 0.1f;
    u.depth_min = 0, u.depth_max = 100;
    ctx->sim_ctx.lighting_quality_multiplier = 1;
    // The three colour channels differ, so a march that mixes up the shadow's channels departs
    // from the model.
    upload(T::Shadow, 0, filled(T::Shadow, {0.8f, 0.9f, 1.0f, 1}));
    accelerator_fill({0, 0, 0, 0});
  }

  // Writes the same pair to every texel of slot 0. The texture takes two channels here, so v[2]
  // and v[3] are dropped. Zeros mean nothing is skipped from either end; 1e6 in both marks a block
  // with nothing to march.
  void accelerator_fill(Vec4 v) {
    const Texture_Swap_Chain& c = ctx->texture(T::Render_Accelerator);
    std::vector<std::array<float, 2>> texels(size_t(c.w()) * c.h(), {v[0], v[1]});
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(c, 0)), 0, 0, 0, GLsizei(c.w()), GLsizei(c.h()), GL_RG,
                              GL_FLOAT, texels.data());
  }

  // Fills slot 1 of the advection texture, the slot model() reads back.
  void voxels(Vec4 v) { upload(T::Advection, 1, filled(T::Advection, v)); }

  // The viewport's call: background slot 1 to slot 0.
  void march(P program, int w, int h, bool show_masking = false, bool enable_rendering = true,
             bool volume_and_particles = false, bool lowres = false) {
    // Slot 1 is read and slot 0 written, so a background uploaded once serves several marches.
    // Tests that need half width or a default background colour call do_raymarch_volume
    // themselves.
    do_raymarch_volume(*ctx, program, T::Render, 1, 0, false, {float(w), float(h)}, {0.5f, 0.5f}, 1, 0, {0, 0, 0, 0}, 1,
                       1, show_masking, 1, 0, false, enable_rendering, lowres, volume_and_particles);
  }

  // The fourth component is the distance to a shape behind or inside the volume; the tests use 1e9
  // for no shape.
  void background(int w, int h, Vec4 v) { upload2d(T::Render, 1, std::vector<Vec4>(size_t(w) * size_t(h), v)); }

  // Reads the volumes back from the GPU, so the model works from the values as stored and not as
  // uploaded. Call it after the uploads of a case. The grids are members of the fixture and
  // outlive the returned model, but the next call overwrites them.
  March_Model model(bool combustion) {
    vox_ = grid3(T::Advection, 1);
    shadow_ = grid3(T::Shadow);
    March_Model m{ctx->sim_ctx.uniforms_raymarch, vox_, shadow_};
    m.combustion = combustion;
    return m;
  }

  int grid_n = 16;
  Grid3 vox_, shadow_;
};

// The allowed error is rel * |want| + abs_, so the absolute part carries the comparison near zero.
// The test is written as a negated <= because a NaN compares false and must count as a mismatch.
bool near4(Vec4 got, D4 want, double rel, double abs_) {
  for (size_t c = 0; c < 4; ++c)
    if (!(std::abs(got[c] - want[c]) <= rel * std::abs(want[c]) + abs_)) return false;
  return true;
}

std::string show(Vec4 g, D4 w) {
  return fmt::format("got ({} {} {} {}) want ({} {} {} {})", g[0], g[1], g[2], g[3], w[0], w[1], w[2], w[3]);
}

// --------------------------------------------------------------- dispatch

TEST_F(Raymarch, DispatchesTilesOfAtMost256RowsOuter) {
  build({P::Raytrace_Raymarch_LW_Combustion});
  struct Row {
    const char* what;
    int w, h;
    bool half_width, lowres;
    std::vector<std::array<int, 4>> tiles;  // pixel offset, then groups
  };
  // A group covers 16 pixels. 600 splits into 256 + 256 + 88, and 88 needs 6 groups; 300 splits
  // into 256 + 44, and 44 needs 3. At half width 300 columns remain, hence 16 and 3 groups. At 1/8
  // the width is 75, or 5 groups.
  const std::vector<Row> rows = {
      {"600 x 300", 600, 300, false, false,
       {{0, 0, 16, 16}, {256, 0, 16, 16}, {512, 0, 6, 16}, {0, 256, 16, 3}, {256, 256, 16, 3}, {512, 256, 6, 3}}},
      {"checkerboard halves the width", 600, 300, true, false,
       {{0, 0, 16, 16}, {256, 0, 3, 16}, {0, 256, 16, 3}, {256, 256, 3, 3}}},
      {"low resolution at 1/8", 600, 300, false, true, {{0, 0, 5, 3}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Setting the size alone is enough, without resizing textures, because the dispatches are
    // replaced and nothing is drawn.
    ctx->sim_ctx.render_size = {row.w, row.h};
    std::vector<std::array<int, 2>> offsets;
    std::array<int, 2> last_offset{-1, -1};
    std::vector<std::array<int, 4>> tiles;
    int barriers_after_last = 0;
    test_support::Gl_Spy<&gl::Api::Uniform2i> uniform;
    // Remembers the latest pair of integers set as a uniform. The dispatch that follows takes it
    // as its tile's offset, so the offset has to be set before each dispatch.
    uniform.on_call = [&](GLint, GLint x, GLint y) { last_offset = {x, y}; };
    test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatch_spy;
    dispatch_spy.replace = [&](auto, GLuint gx, GLuint gy, GLuint) {
      tiles.push_back({last_offset[0], last_offset[1], int(gx), int(gy)});
      // Starting again at each dispatch leaves, at the end, the number of barriers issued after
      // the last tile.
      barriers_after_last = 0;
    };
    test_support::Gl_Spy<&gl::Api::MemoryBarrier> barrier;
    barrier.on_call = [&](GLbitfield bits) { barriers_after_last += (bits & GL_TEXTURE_FETCH_BARRIER_BIT) != 0; };
    do_raymarch_volume(*ctx, P::Raytrace_Raymarch_LW_Combustion, T::Render, 1, 0, row.half_width,
                       {float(row.w), float(row.h)}, {0.5f, 0.5f}, 1, 0, {0, 0, 0, 0}, 1, 1, false, 1, 0, false, true,
                       row.lowres, false);
    EXPECT_EQ(tiles, row.tiles);
    // One texture fetch barrier has to follow the last tile, so that later passes sampling the
    // image see what was written.
    EXPECT_EQ(barriers_after_last, 1);
  }
}

// A piece's side: whole groups, the most whose items times their cost fit
// in the work, never less than one group, whatever the work or the cost.
TEST(Piece_Side, TheMostWholeGroupsWithinTheWork) {
  struct Row {
    uint64_t work, cost;
    int dimensions;
    uint32_t group, side;
  };
  // With cost 1 in two dimensions a side of 32 needs 1024 items: 1023 falls back to 16, and 1024
  // just fits. In three dimensions 16 needs 4096. Work 0 still gives one group, and the largest
  // work stops at a side of 65536.
  const Row rows[] = {
      {256 * 100, 100, 2, 16, 16}, {1023, 1, 2, 16, 16},       {1024, 1, 2, 16, 32},
      {0, 5, 2, 16, 16},           {512, 0, 3, 8, 8},          {4096, 1, 3, 8, 16},
      {4095, 1, 3, 8, 8},          {~uint64_t(0), 1, 2, 16, 65536}, {~uint64_t(0), 1, 3, 8, 65536},
  };
  for (const Row& r : rows)
    EXPECT_EQ(piece_side(r.work, r.cost, r.dimensions, r.group), r.side)
        << r.work << " " << r.cost << " " << r.dimensions;
}

// The Render tab's preview marches in pieces of at most the context's
// piece work (pixels times the step limit), yielding before each; after a
// yield that drew a UI frame the march binds its textures again, and the
// picture is the unsplit one bit for bit, the narrower last pieces of a
// row and a column included.
TEST_F(Raymarch, APreviewMarchesInBoundedPiecesAndDrawsTheUnsplitPicture) {
  build({P::Raytrace_Raymarch_LW_Combustion});
  // 40 x 36 pixels need 3 x 3 groups of 16, with the last column 8 pixels wide and the last row 4
  // high, so pieces at both edges are partial.
  const int W = 40, H = 36;
  render_size(W, H);
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  // The periods 7, 5, 3 and 11 differ per channel, so the volume varies from voxel to voxel and a
  // piece drawn at the wrong offset changes the picture.
  std::vector<Vec4> v = filled(T::Advection, {});
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = {float(i % 7) / 8, float(i % 5) / 6, float(i % 3) / 4, float(i % 11) / 12};
  upload(T::Advection, 1, v);
  Foreign_Frames frames(*ctx);
  // The step limit for a cube of 16 voxels: 100 * (16 + 16 + 16) = 4800. Multiplied by pixels it
  // gives the work of a piece.
  const uint64_t steps = 100 * 3 * uint64_t(grid_n);
  struct Case {
    const char* what;
    bool pieces;
    uint64_t piece_work;
    int dispatches;  // of groups at most `groups`
    uint32_t groups;
  };
  // One group is 256 pixels, so 256 * 4800 work allows one group a piece and 9 pieces. Four times
  // that allows a side of 32, which splits 40 x 36 into 2 x 2 pieces. The unsplit case comes first
  // because the others are compared with its picture.
  const Case cases[] = {
      {"unsplit", false, DEFAULT_PIECE_WORK, 1, 9},
      {"one group a piece", true, 256 * steps, 9, 1},
      {"less than a group's work still draws a group", true, 1, 9, 1},
      {"two by two groups", true, 4 * 256 * steps + 1, 4, 4},
  };
  std::vector<Vec4> unsplit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    background(W, H, {0.1f, 0.2f, 0.3f, 1e9f});
    // Clears the target to -1, so a pixel that a piece fails to draw can't pass with the value of
    // the case before.
    upload2d(T::Render, 0, std::vector<Vec4>(size_t(W) * H, Vec4{-1, -1, -1, -1}));
    ctx->yield_between_pieces = c.pieces;
    ctx->piece_work = c.piece_work;
    int dispatches = 0;
    test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
    spy.on_call = [&](GLuint gx, GLuint gy, GLuint gz) {
      ++dispatches;
      EXPECT_LE(gx * gy * gz, c.groups);
    };
    march(P::Raytrace_Raymarch_LW_Combustion, W, H);
    EXPECT_EQ(dispatches, c.dispatches);
    // One yield for each piece, and none when the march is not split.
    EXPECT_EQ(frames.take_yields(), c.pieces ? dispatches : 0);
    const std::vector<Vec4> img = grid3(T::Render, 0).texels;
    if (unsplit.empty()) {
      unsplit = img;
      continue;
    }
    ASSERT_EQ(img.size(), unsplit.size());
    // Compares the bytes, with no tolerance: splitting must not change how any ray is computed.
    EXPECT_EQ(std::memcmp(img.data(), unsplit.data(), img.size() * sizeof(Vec4)), 0);
  }
}

TEST_F(Raymarch, MaxStepCountIsAHundredTimesTheVoxelSides) {
  build({P::Raytrace_Raymarch_LW_Combustion});
  // The sides add up to 384 voxels, which makes the expected limit 38400.
  ASSERT_TRUE(texture_change_size(*ctx, T::Advection, 128, 128, 128));
  ctx->sim_ctx.render_size = {16, 16};
  // The program the march dispatches (the frame's variant of the row).
  GLint program = 0;
  test_support::Gl_Spy<&gl::Api::DispatchCompute> no_march;
  // The program is looked up at the moment of the dispatch, when it is certain to be the current
  // one. The replacement does not pass the call on, so the large volume is never marched.
  no_march.replace = [&](auto, GLuint, GLuint, GLuint) { gl::api.GetIntegerv(GL_CURRENT_PROGRAM, &program); };
  march(P::Raytrace_Raymarch_LW_Combustion, 16, 16);
  ASSERT_NE(program, 0);
  GLint steps = 0;
  gl::api.GetUniformiv(GLuint(program), gl::api.GetUniformLocation(GLuint(program), "max_step_count"), &steps);
  EXPECT_EQ(steps, 38400);
  // A 16 x 16 image is one tile, so one dispatch is all there may be.
  EXPECT_EQ(no_march.calls, 1);
}

// ------------------------------------------------------------ the march

TEST_F(Raymarch, CombustionBoxMatchesTheModelPerPixel) {
  build({P::Raytrace_Raymarch_LW_Combustion});
  const int W = 12, H = 10;
  render_size(W, H);
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  struct Row {
    const char* what;
    Vec4 voxel;
    int32_t fire_source;
  };
  // Each row takes another path: ordinary accumulation, the early stop at high opacity, and fire
  // coloured from the gradient instead of the blackbody curve.
  const std::vector<Row> rows = {
      {"blackbody fire and smoke", {0.25f, 0.5f, 0.125f, 0.5f}, 0},
      {"dense smoke stops at 0.9999", {1, 0.25f, 0, 0}, 0},
      {"exposed fire gradient", {0.125f, 0.375f, 0, 1}, 2},
  };
  // The fire gradient's running integral (row 33): a quadratic.
  std::vector<Vec4> row33(256);
  for (int i = 0; i < 256; ++i) row33[size_t(i)] = Vec4{float(i * i) / 512, float(i) / 8, 0, 1};
  const Texture_Swap_Chain& g = ctx->texture(T::Gradient_Array_Texture);
  // Replaces just row 33 of the gradient array, 256 texels wide and one high; the other rows keep
  // their contents.
  gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(g, 0)), 0, 0, 33, 256, 1, GL_RGBA, GL_FLOAT, row33.data());
  background(W, H, {0.1f, 0.2f, 0.3f, 1e9f});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    voxels(row.voxel);
    ctx->sim_ctx.uniforms_raymarch.flames_coloring_source = row.fire_source;
    // Source 2 also needs its bit in the gradient flags, and the flags go back to 0 for the other
    // rows so that no state carries over.
    ctx->sim_ctx.uniforms_gradients.gradient_flags.bits = row.fire_source == 2 ? 2u : 0u;
    march(P::Raytrace_Raymarch_LW_Combustion, W, H);
    March_Model m = model(true);
    m.gradient_flags = ctx->sim_ctx.uniforms_gradients.gradient_flags.bits;
    m.fire_integral = [&](double x) {  // GL's linear filter, clamped
      // Texel centres again: x = 0.5 gives c = 127.5, halfway between texels 127 and 128. The
      // index is clamped to 0 to 255, so x = 0 reads texel 0 twice.
      const double c = x * 256 - 0.5, i = std::floor(c), f = c - i;
      auto t = [&](double k) { return d4(row33[size_t(std::clamp(int(k), 0, 255))]); };
      return t(i) * (1 - f) + t(i + 1) * f;
    };
    const Grid3 img = grid3(T::Render, 0);
    int hits = 0, stopped = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto [o, d] = cam.ray(x, y, W, H);
        const March_Model::Result r = m.march(o, d, 1e9);
        hits += !r.missed;
        // Counts the rays the model ended by opacity. The dense row has to produce some, or the
        // early stop would go untested.
        stopped += !r.missed && r.color[3] >= 0.9999;
        const D4 want = composite(r.color, {0.1, 0.2, 0.3, 1e9}, false);
        const Vec4 got = img.fetch({x, y, 0});
        ASSERT_TRUE(near4(got, want, 2e-5, 1e-6)) << x << "," << y << " " << show(got, want);
      }
    // Guards against a camera that misses the box, where the model and the image would agree on
    // bare background.
    EXPECT_GT(hits, 20);
    if (row.voxel[0] == 1) {
      EXPECT_GT(stopped, 0);
    }
  }
}

// Checks the coloured smoke march both with slanted rays and with rays parallel to the box faces,
// where two direction components are zero and a slab test divides by them.
TEST_F(Raymarch, ColoredSmokeAccumulatesTransmittanceAndNeverStopsEarly) {
  build({P::Raytrace_Raymarch_LW_Colored_Smoke});
  const int W = 8, H = 8;
  render_size(W, H);
  struct Row {
    const char* what;
    Camera cam;
  };
  const std::vector<Row> rows = {
      {"perspective", {{0, -30, 0}, {0, 1, 0}, {0.3, 0, 0}, {0, 0, 0.3}}},
      // Orthographic along +y: two direction components are exactly 0.
      {"parallel to the faces", {{0, -30, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, true, 7}},
  };
  voxels({1, 0.5f, 0.25f, 0.75f});
  background(W, H, {0, 0, 0, 1e9f});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.cam.apply(ctx->sim_ctx.uniforms_raymarch);
    march(P::Raytrace_Raymarch_LW_Colored_Smoke, W, H);
    const March_Model m = model(false);
    const Grid3 img = grid3(T::Render, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto [o, d] = row.cam.ray(x, y, W, H);
        const March_Model::Result r = m.march(o, d, 1e9);
        // The box without its outer half voxel is 16 - 1 = 15 voxels deep, and 15 / 0.75 = 20
        // steps. A ray stopped early by opacity would take fewer.
        if (row.cam.ortho) {
          ASSERT_FALSE(r.missed);
          // Every step to the box exit, 15 voxels.
          EXPECT_NEAR(r.steps, 20, 0);
        }
        const D4 want = composite(r.color, {0, 0, 0, 1e9}, false);
        const Vec4 got = img.fetch({x, y, 0});
        ASSERT_TRUE(near4(got, want, 2e-5, 1e-6)) << x << "," << y << " " << show(got, want);
      }
  }
}

// Runs both unlit programs over a shadow volume of NaN. A single shadow sample used in the colour
// would turn the pixel into NaN, which near4 rejects.
TEST_F(Raymarch, UnlitVariantsMatchTheModel) {
  build({P::Raytrace_Raymarch_Unlit_LW_Combustion, P::Raytrace_Raymarch_Unlit_LW_Colored_Smoke});
  const int W = 8, H = 6;
  render_size(W, H);
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  background(W, H, {0.1f, 0.2f, 0.3f, 1e9f});
  // The shadow volume holds nothing the unlit march may read.
  upload(T::Shadow, 0, filled(T::Shadow, {kNaN, kNaN, kNaN, kNaN}));
  struct Row {
    const char* what;
    P program;
    bool combustion;
    Vec4 voxel;
  };
  const std::vector<Row> rows = {
      {"combustion", P::Raytrace_Raymarch_Unlit_LW_Combustion, true, {0.0625f, 0.5f, 0.125f, 0.25f}},
      {"coloured smoke", P::Raytrace_Raymarch_Unlit_LW_Colored_Smoke, false, {0.125f, 0.01f, 0.02f, 0.03f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    voxels(row.voxel);
    march(row.program, W, H);
    March_Model m = model(row.combustion);
    // model() has read the NaN shadow grid back as well, so the flag must be set before the model
    // marches.
    m.unlit = true;
    const Grid3 img = grid3(T::Render, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto [o, d] = cam.ray(x, y, W, H);
        const D4 want = composite(m.march(o, d, 1e9).color, {0.1, 0.2, 0.3, 1e9}, false);
        const Vec4 got = img.fetch({x, y, 0});
        ASSERT_TRUE(near4(got, want, 2e-5, 1e-6)) << x << "," << y << " " << show(got, want);
      }
  }
}

// The volume here is dense and the camera faces away, so anything beyond the background must come
// from the handling of a miss.
TEST_F(Raymarch, MissedRaysAreClearOrMaskingGrey) {
  build({P::Raytrace_Raymarch_LW_Combustion});
  const int W = 8, H = 8;
  render_size(W, H);
  // Looking away from the box.
  const Camera cam{{0, -30, 0}, {0, -1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  voxels({1, 1, 1, 1});
  for (bool masking : {false, true}) {
    SCOPED_TRACE(masking);
    for (Vec4 bg : {Vec4{0, 0, 0, 1e9f}, Vec4{0.5f, 0.25f, 1, 1e9f}}) {
      background(W, H, bg);
      march(P::Raytrace_Raymarch_LW_Combustion, W, H, masking);
      // The masking grey is 0.6 in alpha too, so it covers the background in part; without masking
      // a miss adds nothing.
      const D4 volume = masking ? D4{0.6, 0.6, 0.6, 0.6} : D4{};
      const D4 want = composite(volume, d4(bg), false);
      const Grid3 img = grid3(T::Render, 0);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_TRUE(near4(img.fetch({x, y, 0}), want, 1e-6, 1e-7)) << x << "," << y;
    }
  }
}

// Puts a shape's distance inside the box and checks that the march stops there, including the size
// of the last step.
TEST_F(Raymarch, AShapeEndsTheRayAtItsDistance) {
  build({P::Raytrace_Raymarch_LW_Combustion});
  const int W = 4, H = 4;
  render_size(W, H);
  // From inside the box, so the march starts at the camera.
  const Camera cam{{0, -6, 0}, {0, 1, 0}, {0.05, 0, 0}, {0, 0, 0.05}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  // The distance in the background's alpha limits the march when shapes are shown.
  ctx->sim_ctx.uniforms_raymarch.show_shapes = true;
  ctx->sim_ctx.uniforms_raymarch.raymarch_step_len = 1.5f;
  voxels({0.0625f, 0.25f, 0, 0});
  // Six steps of 1.5 reach 9, which leaves 0.05 to the shape at 9.05. From the camera at y = -6
  // the box exit is 13.5 away, so the shape is what ends the ray.
  const Vec4 bg = {0.3f, 0.2f, 0.1f, 9.05f};
  background(W, H, bg);
  march(P::Raytrace_Raymarch_LW_Combustion, W, H);
  const March_Model m = model(true);
  const Grid3 img = grid3(T::Render, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const auto [o, d] = cam.ray(x, y, W, H);
      const March_Model::Result r = m.march(o, d, bg[3]);
      ASSERT_FALSE(r.missed);
      // Six steps of 1.5, then one of 0.1 (not the 0.05 left to the shape).
      EXPECT_EQ(r.steps, 7);
      EXPECT_NEAR(r.last_step, 0.1, 1e-9);
      // The same ray without the shape must gather clearly more alpha; otherwise the limit would
      // have cut off nothing and the test would prove little.
      const March_Model::Result unlimited = m.march(o, d, 1e9);
      EXPECT_GT(unlimited.color[3], r.color[3] * 1.2);
      const D4 want = composite(r.color, d4(bg), true);
      const Vec4 got = img.fetch({x, y, 0});
      ASSERT_TRUE(near4(got, want, 2e-5, 1e-6)) << x << "," << y << " " << show(got, want);
    }
}

// Draws the same dense volume twice for each row, first with the accelerator calling it empty and
// then with nothing skipped, so the accelerator alone makes the difference.
TEST_F(Raymarch, AnEmptyAcceleratorBlockIsNotMarched) {
  build({P::Raytrace_Raymarch_LW_Combustion, P::Raytrace_Raymarch_Combustion});
  const int W = 16, H = 16;
  render_size(W, H);
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.1, 0, 0}, {0, 0, 0.1}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  ctx->sim_ctx.uniforms_raymarch.raymarch_accelerator = true;
  voxels({1, 0.25f, 0, 0});
  background(W, H, {0.25f, 0.5f, 0.75f, 1e9f});
  struct Row {
    const char* what;
    P program;
    Render_Layer layer;
    float depth_min, depth_max;
    Vec4 empty, marched_differs_from;
  };
  // An unmarched pixel still goes through the layer's finishing. The combined render shows the
  // background with alpha 0, while the depth layer gives opaque black, or opaque white when its
  // range has equal ends.
  const std::vector<Row> rows = {
      {"final render", P::Raytrace_Raymarch_LW_Combustion, Render_Layer::Render_Combined, 0, 100,
       {0.25f, 0.5f, 0.75f, 0}, {0.25f, 0.5f, 0.75f, 0}},
      {"depth, max above min: black", P::Raytrace_Raymarch_Combustion, Render_Layer::Depth, 0, 100, {0, 0, 0, 1}, {0, 0, 0, 1}},
      {"depth, equal ends: white", P::Raytrace_Raymarch_Combustion, Render_Layer::Depth, 20, 20, {1, 1, 1, 1}, {1, 1, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.render_layer = row.layer;
    u.depth_min = row.depth_min, u.depth_max = row.depth_max;
    // 1e6 is what the pre-pass stores for a ray that meets no occupied cell.
    accelerator_fill({1e6f, 1e6f, 0, 0});
    march(row.program, W, H);
    Grid3 img = grid3(T::Render, 0);
    // Samples coordinates 0, 5, 10 and 15 on each axis, 16 pixels from corner to corner.
    for (int y = 0; y < H; y += 5)
      for (int x = 0; x < W; x += 5) ASSERT_TRUE(near4(img.fetch({x, y, 0}), d4(row.empty), 1e-6, 1e-7)) << x << "," << y;
    // An occupied block from the entry on: the middle pixel is marched.
    accelerator_fill({0, 0, 0, 0});
    march(row.program, W, H);
    img = grid3(T::Render, 0);
    EXPECT_NE(img.fetch({8, 8, 0}), row.marched_differs_from);
    // Also covers the depth row with equal ends, where a plain division by the range would give
    // infinity or NaN.
    for (float c : img.fetch({8, 8, 0})) EXPECT_TRUE(std::isfinite(c));
  }
}

TEST_F(Raymarch, CheckerboardDrawsTheColumnsOfTheRowsParity) {
  build({P::Raytrace_Raymarch_LW_Combustion, P::Raytrace_Raymarch_LW_Combustion_SOIT});
  const int W = 8, H = 6;
  render_size(W, H);
  ctx->sim_ctx.soit_should_eat_vram = true;
  ctx->sim_ctx.ssbo_soit_volume = make_buffer(nullptr, 16);
  // The flag and the buffer are set before this call. The buffer starts with 16 bytes, and the
  // test later reads 8 * 6 * 8 = 384 bytes from it.
  resize_SOIT_textures(*ctx, W, H);
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  ctx->sim_ctx.uniforms_raymarch.checkerboard_rendering = true;
  voxels({0.25f, 0.5f, 0, 0});
  background(W, H, {0, 0, 0, 1e9f});
  for (int oddness : {0, 1}) {
    SCOPED_TRACE(oddness);
    ctx->sim_ctx.uniforms_raymarch.frame_oddness = oddness;
    // Marks the whole target with 7, so a column the pass skips can be told from one it drew.
    upload2d(T::Render, 0, std::vector<Vec4>(W * H, Vec4{7, 7, 7, 7}));
    // Called directly because march() passes full width; here the dispatch covers half the
    // columns.
    do_raymarch_volume(*ctx, P::Raytrace_Raymarch_LW_Combustion, T::Render, 1, 0, true, {float(W), float(H)},
                       {0.5f, 0.5f}, 1, 0, {0, 0, 0, 0}, 1, 1, false, 1, 0, false, true, false, false);
    const Grid3 img = grid3(T::Render, 0);
    // With oddness 0, row 0 draws columns 0, 2, 4 and 6 and row 1 draws 1, 3, 5 and 7. Oddness 1
    // swaps them, so two frames together cover the image.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) EXPECT_EQ(img.fetch({x, y, 0})[3] != 7, x % 2 == (y + oddness) % 2) << x << "," << y;
  }
  // The pass that fills the SOIT records covers every column all the same.
  const GLuint b = ctx->sim_ctx.ssbo_soit_volume;
  const uint32_t sentinel = 0x12345678u;
  gl::api.ClearNamedBufferData(b, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &sentinel);
  march(P::Raytrace_Raymarch_LW_Combustion_SOIT, W, H, false, false, true);
  std::vector<uint32_t> words(size_t(W * H * 2));
  // The records were written by a shader, so a barrier is needed before the CPU reads them back.
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  gl::api.GetNamedBufferSubData(b, 0, GLsizeiptr(words.size() * 4), words.data());
  // Two words a pixel, and both must have changed, for hits and misses alike.
  for (size_t i = 0; i < words.size(); ++i) EXPECT_NE(words[i], sentinel) << i;
}

// Checks the layers whose result is remapped or composited differently from the final render, with
// one ordinary, one equal and one inverted range.
TEST_F(Raymarch, OtherLayersOfTheFullProgramMatchTheModel) {
  build({P::Raytrace_Raymarch_Combustion});
  const int W = 6, H = 4;
  render_size(W, H);
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
  u.temperature_range_min = 0.25f, u.temperature_range_max = 0.75f;
  u.smoke_range_min = 0.5f, u.smoke_range_max = 0.5f;
  u.flames_range_min = 1, u.flames_range_max = 0;
  u.depth_min = 10, u.depth_max = 30;
  voxels({0.125f, 0.625f, 0.25f, 0.375f});
  const D4 bg = {0.2, 0.4, 0.1, 1e9};
  background(W, H, {0.2f, 0.4f, 0.1f, 1e9f});
  // Keeps a range from having zero width while preserving its sign. With both ends at 0.5 the
  // remap becomes a step: just below 0.5 gives 0, just above gives 1.
  auto width = [](double w) { return std::abs(w) < 1e-6 ? (w < 0 ? -1e-6 : 1e-6) : w; };
  for (int layer : {16, 17, 18, 19, 20}) {
    SCOPED_TRACE(layer);
    u.render_layer = Render_Layer(layer);
    march(P::Raytrace_Raymarch_Combustion, W, H);
    March_Model m = model(true);
    m.layer = layer;
    const Grid3 img = grid3(T::Render, 0);
    int hits = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto [o, d] = cam.ray(x, y, W, H);
        const March_Model::Result r = m.march(o, d, 1e9);
        if (r.missed) continue;
        ++hits;
        D4 v = r.color, want{};
        if (layer == 16) {
          want = composite(v, bg, false);
        } else if (layer == 17) {
          // Near is white and far is black: with the range 10 to 30, a depth of 20 gives 1 - 10 /
          // 20 = 0.5.
          const double k = 1 - std::clamp((r.depth - u.depth_min) / width(u.depth_max - u.depth_min), 0.0, 1.0);
          want = composite({k, k, k, 1}, bg, false);
        } else if (layer == 19) {
          // This layer keeps the marched colour as it is, with alpha 1 and no background.
          want = {v[0], v[1], v[2], 1};
        } else {
          const double lo = layer == 18 ? u.smoke_range_min : u.flames_range_min;
          const double hi = layer == 18 ? u.smoke_range_max : u.flames_range_max;
          // An inverted range works through its negative width: from 1 to 0, a value of 0.25 gives
          // (0.25 - 1) / -1 = 0.75.
          const double k = std::clamp((v[0] - lo) / width(hi - lo), 0.0, 1.0);
          want = composite({k, k, k, 1}, {0, 0, 0, 0}, false);
        }
        const Vec4 got = img.fetch({x, y, 0});
        ASSERT_TRUE(near4(got, want, 2e-5, 2e-6)) << x << "," << y << " " << show(got, want);
      }
    EXPECT_GT(hits, 4);
  }
}

// Leaves the voxels unchanged and switches the coarse occupancy between empty and full, so the
// mask alone decides whether the smoke and fire appear.
TEST_F(Raymarch, TheEmptySkipLeavesEmptyStepsUncoloured) {
  build({P::Raytrace_Raymarch_LW_Combustion});
  const int W = 8, H = 8;
  render_size(W, H);
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  ctx->sim_ctx.uniforms_raymarch.raymarch_accelerator_mip = true;
  voxels({0.5f, 0.5f, 0, 0.25f});
  background(W, H, {0.1f, 0.2f, 0.3f, 1e9f});
  const Texture_Swap_Chain& adv = ctx->texture(T::Mip0_Adv);
  const size_t cells = size_t(adv.w()) * adv.h() * adv.d();
  for (uint8_t occupied : {uint8_t(0), uint8_t(255)}) {
    SCOPED_TRACE(int(occupied));
    const std::vector<uint8_t> mask(cells, occupied);
    gl::api.TextureSubImage3D(GLuint(get_texture_chain_handle(adv, 0)), 0, 0, 0, 0, GLsizei(adv.w()), GLsizei(adv.h()),
                              GLsizei(adv.d()), GL_RED, GL_UNSIGNED_BYTE, mask.data());
    march(P::Raytrace_Raymarch_LW_Combustion, W, H);
    const March_Model m = model(true);
    const Grid3 img = grid3(T::Render, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto [o, d] = cam.ray(x, y, W, H);
        const March_Model::Result r = m.march(o, d, 1e9);
        // With an empty mask the march still runs, but it must add nothing, which leaves the
        // background composited with a zero volume.
        const D4 want = composite(occupied ? r.color : D4{}, {0.1, 0.2, 0.3, 1e9}, false);
        ASSERT_TRUE(near4(img.fetch({x, y, 0}), want, 2e-5, 1e-6)) << x << "," << y << " " << show(img.fetch({x, y, 0}), want);
      }
  }
}

// Compares a first pass without particles against second passes with rising occlusion, looking at
// the middle pixels where the ray crosses both the volume and the shape.
TEST_F(Raymarch, ParticleOcclusionDimsTheVolumeAndTheShapesBehindIt) {
  build({P::Raytrace_Raymarch_LW_Combustion_SOIT});
  const int W = 8, H = 8;
  render_size(W, H);
  ctx->sim_ctx.soit_should_eat_vram = true;
  ctx->sim_ctx.ssbo_soit_volume = make_buffer(nullptr, 16);
  resize_SOIT_textures(*ctx, W, H);
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.2, 0, 0}, {0, 0, 0.2}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  ctx->sim_ctx.uniforms_raymarch.show_shapes = true;
  voxels({0.125f, 0.5f, 0, 0.25f});
  // A shape behind the box.
  background(W, H, {0.5f, 0.5f, 0.5f, 60});
  auto occlusion = [&](float slices, float total) {
    for (int k = 0; k < 4; ++k) {
      Vec4 v = {slices, slices, slices, slices};
      // The four slots hold 16 components. The third component of the last one is not a slice but
      // the particles' total, so it is set apart from the others.
      if (k == 3) v[2] = total;
      upload2d(T::Render_Particles_Occl, k, std::vector<Vec4>(W * H, v));
    }
  };
  occlusion(0, 0);
  march(P::Raytrace_Raymarch_LW_Combustion_SOIT, W, H);
  const Grid3 plain = grid3(T::Render, 0);
  // The second pass of a frame with particles reads the occlusion slices:
  // they dim the shape behind the volume; the volume's own steps only
  // within the budget of the particles' total.
  auto second_pass = [&](float slices, float total) {
    occlusion(slices, total);
    march(P::Raytrace_Raymarch_LW_Combustion_SOIT, W, H, false, true, true);
    return grid3(T::Render, 0);
  };
  // The three runs separate the effects: no occlusion must match the first pass, slices with total
  // 0 dim the shape alone, and slices with total 20 dim the volume too.
  const Grid3 none = second_pass(0, 0), shapes_only = second_pass(5, 0), both = second_pass(5, 20);
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) {
      const Vec4 a = plain.fetch({x, y, 0});
      // Makes sure there is colour to dim; with black pixels the comparisons below would mean
      // nothing.
      ASSERT_GT(a[0], 0.01f);
      EXPECT_NEAR(none.fetch({x, y, 0})[0], a[0], 1e-6 * a[0]) << x << "," << y;
      EXPECT_LT(shapes_only.fetch({x, y, 0})[0], 0.99f * a[0]) << x << "," << y;
      EXPECT_LT(both.fetch({x, y, 0})[0], 0.05f * a[0]) << x << "," << y;
      // The final render keeps its alpha.
      EXPECT_EQ(both.fetch({x, y, 0})[3], a[3]) << x << "," << y;
    }
}

// ------------------------------------------------------- layer finishing

class Layers : public Raymarch {
 protected:
  // A miss seen through a default background of `shape`, in `layer`.
  Vec4 finish(Render_Layer layer, Vec4 shape, bool fxaa_export = false) {
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.render_layer = layer;
    // Set on every call, so the mode of an earlier case does not leak into the next.
    ctx->sim_ctx.export_SDF_aa = fxaa_export ? SDF_Aa_Mode::FXAA : SDF_Aa_Mode::None;
    do_raymarch_volume(*ctx, P::Raytrace_Raymarch_Combustion, T::Render, 1, 0, false, {4, 4}, {0.5f, 0.5f}, 0, 0, shape,
                       1, 1, false, 1, 0, false, true, false, false);
    return grid3(T::Render, 0).fetch({1, 1, 0});
  }
};

// First checks exact results for single colours sent through each finishing, then marches a real
// box in layers 0 to 24 with every range collapsed and asks just for finite values.
TEST_F(Layers, FinishingOfEachLayerStaysFiniteWithEqualRangeEnds) {
  build({P::Raytrace_Raymarch_Combustion});
  render_size(4, 4);
  background(4, 4, {0, 0, 0, 1e9f});
  // Away from the box: only the shape colour reaches the finishing.
  const Camera away{{0, -30, 0}, {0, -1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  away.apply(ctx->sim_ctx.uniforms_raymarch);
  Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
  struct Row {
    const char* what;
    Render_Layer layer;
    std::array<float, 2> range;  // smoke and flames range
    Vec4 shape, want;
  };
  // In range, (0.5 - 0.25) / 0.5 = 0.5. Inverted, (0.625 - 0.75) / -0.5 = 0.25. With equal ends
  // the result jumps from 0 to 1 at the shared value, here between 0.4 and 0.6.
  const std::vector<Row> rows = {
      {"smoke in range", Render_Layer::Smoke_mask, {0.25f, 0.75f}, {0.5f, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}},
      {"smoke, equal ends, below", Render_Layer::Smoke_mask, {0.5f, 0.5f}, {0.4f, 0, 0, 1}, {0, 0, 0, 1}},
      {"smoke, equal ends, above", Render_Layer::Smoke_mask, {0.5f, 0.5f}, {0.6f, 0, 0, 1}, {1, 1, 1, 1}},
      {"smoke, inverted range", Render_Layer::Smoke_mask, {0.75f, 0.25f}, {0.625f, 0, 0, 1}, {0.25f, 0.25f, 0.25f, 1}},
      {"flames, equal ends", Render_Layer::Flames_mask, {0.5f, 0.5f}, {0.75f, 0, 0, 1}, {1, 1, 1, 1}},
      {"temperature: alpha 1", Render_Layer::Temperature, {0, 1}, {0.25f, 0.5f, 0.75f, 0}, {0, 0, 0, 1}},
      {"motion: alpha + 0.00001", Render_Layer::Motion_Vector, {0, 1}, {0, 0, 0, 0}, {0.5f, 0.5f, 0, 0.00101f}},
      {"derivative normal: z 1", Render_Layer::Derivative_Normal, {0, 1}, {0, 0, 0, 0}, {0.5f, 0.5f, 1, 1}},
      {"shapes shadow", Render_Layer::Shapes_Shadow, {0, 1}, {0.25f, 1.5f, 0.75f, 1}, {0.75f, 0, 0.25f, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both ranges get the row's values, so the smoke and flames rows can share one column of the
    // table.
    u.smoke_range_min = u.flames_range_min = row.range[0];
    u.smoke_range_max = u.flames_range_max = row.range[1];
    const Vec4 got = finish(row.layer, row.shape);
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(got[c], row.want[c], 1e-6) << c;
  }

  // Every layer over a combustion box, every range with equal ends.
  const Camera at_box{{0, -30, 0}, {0, 1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  at_box.apply(u);
  voxels({0.5f, 0.5f, 0.25f, 0.5f});
  u.smoke_range_min = u.smoke_range_max = 0.5f;
  u.flames_range_min = u.flames_range_max = 0.5f;
  u.temperature_range_min = u.temperature_range_max = 0.5f;
  u.depth_min = u.depth_max = 20;
  for (int layer = 0; layer <= 24; ++layer) {
    SCOPED_TRACE(layer);
    u.render_layer = Render_Layer(layer);
    march(P::Raytrace_Raymarch_Combustion, 4, 4);
    const Grid3 img = grid3(T::Render, 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        for (float c : img.fetch({x, y, 0})) ASSERT_TRUE(std::isfinite(c)) << x << "," << y;
  }
}

// The edge between shapes and background runs between columns 1 and 2. The sign of alpha carries
// the flag, so it may appear in those two columns and in no other.
TEST_F(Layers, TheEdgeFlagNegatesAlphaOnlyForTheExportAndNeverForMotion) {
  build({P::Raytrace_Raymarch_Combustion});
  render_size(4, 4);
  // Shapes in the left two columns, background in the right two.
  std::vector<Vec4> bg(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) bg[size_t(y * 4 + x)] = x < 2 ? Vec4{0.5f, 0.5f, 0.5f, 5} : Vec4{0, 0, 0, 1e9f};
  upload2d(T::Render, 1, bg);
  const Camera away{{0, -30, 0}, {0, -1, 0}, {0.3, 0, 0}, {0, 0, 0.3}};
  away.apply(ctx->sim_ctx.uniforms_raymarch);
  ctx->sim_ctx.uniforms_raymarch.show_shapes = true;
  struct Row {
    const char* what;
    Render_Layer layer;
    bool fxaa_export;
    bool negated_at_edge;
  };
  const std::vector<Row> rows = {
      {"export with FXAA", Render_Layer::Render_Combined, true, true},
      {"no FXAA export", Render_Layer::Render_Combined, false, false},
      {"motion vectors", Render_Layer::Motion_Vector, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The returned pixel is not needed: the whole image is read back, because the flag depends on
    // the column.
    finish(row.layer, {0, 0, 0, 0}, row.fxaa_export);
    const Grid3 img = grid3(T::Render, 0);
    for (int y = 0; y < 4; ++y) {
      // Columns 1 and 2 touch both; 0 and 3 see one kind only.
      EXPECT_EQ(std::signbit(img.fetch({1, y, 0})[3]), row.negated_at_edge) << y;
      EXPECT_EQ(std::signbit(img.fetch({2, y, 0})[3]), row.negated_at_edge) << y;
      EXPECT_FALSE(std::signbit(img.fetch({0, y, 0})[3])) << y;
      EXPECT_FALSE(std::signbit(img.fetch({3, y, 0})[3])) << y;
    }
  }
}

// ------------------------------------------------------------------- SOIT

uint32_t hash_u32(uint32_t q) { return ((q * 1597334673u) ^ (q * 3812015801u)) * 1597334673u; }

// Reads and predicts the records the SOIT programs write: two 32-bit words a pixel, holding six
// depth bytes and a 16-bit alpha.
class Soit : public Raymarch {
 protected:
  void SetUp() override {
    Raymarch::SetUp();
    ctx->sim_ctx.ssbo_soit_volume = make_buffer(nullptr, 16);
  }
  std::vector<std::array<uint32_t, 2>> records(size_t count) {
    std::vector<std::array<uint32_t, 2>> out(count);
    // Needed before each read, since the records come from shader writes to the buffer.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(ctx->sim_ctx.ssbo_soit_volume, 0, GLsizeiptr(count * 8), out.data());
    return out;
  }
  // Gives every word a known value, so that records the pass did not touch can be recognised
  // afterwards.
  void fill_records(uint32_t word) {
    const GLuint b = ctx->sim_ctx.ssbo_soit_volume;
    gl::api.ClearNamedBufferData(b, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &word);
  }

  // The record the model expects for a ray: six interval depths and the
  // 16-bit alpha with its hashed rounding.
  static std::array<uint32_t, 2> expected(const March_Model::Result& r, uint32_t x, uint32_t y, uint32_t soit_h) {
    // Splits the ray into six intervals by the opacity reached so far and averages the depth in
    // each, weighted by the alpha of its steps. n is the number of intervals opened.
    std::array<double, 6> depth{}, weight{};
    int n = 0;
    for (size_t i = 0; i < r.step_alpha.size(); ++i) {
      const double w = r.step_alpha[i], dd = r.travelled[i] / std::max(r.path, 1e-6) * 254 / 255;
      // Transparency is stretched so that an opacity of 254 / 255 already counts as complete. The
      // floor lies slightly below 0, so an opaque ray still passes the last threshold, 1 - 5 / 5 =
      // 0.
      const double t2 = std::max(-0.001, 1 - (1 - r.transparency_before[i]) * 255 / 254);
      if (n >= 1) depth[size_t(n - 1)] += w * dd, weight[size_t(n - 1)] += w;
      // One step can open several intervals. If transparency falls from 1 to 0.5, t2 is about
      // 0.498, which passes the thresholds 0.8 and 0.6 but not 0.4, so n goes from 1 to 3.
      while (n <= 5 && t2 <= 1 - n / 5.0) {
        ++n;
        // A newly opened interval starts with the step that opened it, so an interval skipped
        // within one step still has a depth.
        if (weight[size_t(n - 1)] == 0) depth[size_t(n - 1)] += w * dd, weight[size_t(n - 1)] += w;
      }
    }
    std::array<uint32_t, 6> bytes{};
    for (size_t i = 0; i < 6; ++i)
      bytes[i] = weight[i] > 0 ? uint32_t(std::lround(std::clamp(depth[i] / weight[i], 0.0, 1.0) * 255)) : 0;
    // The hash gives an offset from -0.5 to 0.5 that differs from pixel to pixel. soit_h must be
    // the height of the grid of records being written: the full height, or an eighth of it for the
    // low resolution.
    const double rr = double(hash_u32(x + y * soit_h)) / 4294967295.0 - 0.5;
    // The factor 256 / 255 makes alpha reach 65535 at 255 / 256, and the clamp holds it there for
    // anything more opaque.
    const int a16 = std::clamp(int(r.color[3] * 65535 * 256 / 255 + rr), 0, 65535);
    // The first word holds depths 0 to 3, lowest byte first. The second holds depths 4 and 5, then
    // the alpha's high byte and then its low byte.
    return {bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24,
            bytes[4] | bytes[5] << 8 | uint32_t(a16 >> 8) << 16 | uint32_t(a16 & 255) << 24};
  }
};

// Depth bytes and the alpha's low byte within one rounding step, the
// alpha's high byte exact.
void expect_record(std::array<uint32_t, 2> got, std::array<uint32_t, 2> want, int x, int y) {
  for (int b = 0; b < 8; ++b) {
    // b / 4 picks the word and b % 4 the byte in it. Byte 6, the alpha's high byte, is bits 16 to
    // 23 of the second word.
    const int g = int(got[size_t(b / 4)] >> (8 * (b % 4)) & 255), w = int(want[size_t(b / 4)] >> (8 * (b % 4)) & 255);
    EXPECT_LE(std::abs(g - w), b == 6 ? 0 : 1) << x << "," << y << " byte " << b << ": " << g << " vs " << w;
  }
}

TEST_F(Soit, RecordsHoldIntervalDepthsAndAlphaAndMissesStayCleared) {
  build({P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT});
  const int W = 16, H = 8;
  render_size(W, H);
  ctx->sim_ctx.soit_should_eat_vram = true;
  resize_SOIT_textures(*ctx, W, H);
  // The wide right vector sends the outer columns past the box, so the image has both hits and
  // misses.
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.45, 0, 0}, {0, 0, 0.3}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  voxels({0.25f, 1, 1, 1});
  background(W, H, {0, 0, 0, 1e9f});
  fill_records(0x12345678u);
  // The SOIT-filling pass: no image, every column.
  march(P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT, W, H, false, false, true);
  const March_Model m = model(false);
  const auto got = records(size_t(W * H));
  int misses = 0, hits = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const auto [o, d] = cam.ray(x, y, W, H);
      const March_Model::Result r = m.march(o, d, 1e9);
      const std::array<uint32_t, 2> rec = got[size_t(y * W + x)];
      if (r.missed) {
        ++misses;
        // A miss is written as all ones, which differs from the fill value, so this also shows
        // that the pass reached the pixel.
        EXPECT_EQ(rec, (std::array<uint32_t, 2>{0xffffffffu, 0xffffffffu})) << x << "," << y;
        continue;
      }
      ++hits;
      expect_record(rec, expected(r, uint32_t(x), uint32_t(y), uint32_t(H)), x, y);
    }
  EXPECT_GT(misses, 0);
  EXPECT_GT(hits, 0);
}

// Checks where the low-resolution pass puts its records: behind the 32 * 16 = 512 full ones, with
// nothing written before or after them.
TEST_F(Soit, LowResolutionRecordsFollowTheFullOnes) {
  build({P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT});
  const int W = 32, H = 16;
  render_size(W, H);
  ctx->sim_ctx.soit_should_eat_vram = true;
  resize_SOIT_textures(*ctx, W, H);
  const Camera cam{{0, -30, 0}, {0, 1, 0}, {0.2, 0, 0}, {0, 0, 0.1}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  voxels({0.5f, 1, 1, 1});
  background(W, H, {0, 0, 0, 1e9f});
  fill_records(0x12345678u);
  march(P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT, W, H, false, false, true, true);
  // 512 full records, 4 * 2 = 8 low-resolution ones and one more, which serves as a guard behind
  // them.
  const auto got = records(size_t(W * H + (W / 8) * (H / 8)) + 1);
  for (int i = 0; i < W * H; ++i) ASSERT_EQ(got[size_t(i)][0], 0x12345678u) << i;
  const March_Model m = model(false);
  for (int y = 0; y < H / 8; ++y)
    for (int x = 0; x < W / 8; ++x) {
      // The low-resolution pixel's own ray.
      const auto [o, d] = cam.ray(x, y, W / 8, H / 8);
      const March_Model::Result r = m.march(o, d, 1e9);
      ASSERT_FALSE(r.missed);
      // Low-resolution rows are W / 8 = 4 records long, so pixel (1, 1) is record 512 + 4 + 1 =
      // 517.
      const std::array<uint32_t, 2> rec = got[size_t(W * H + y * (W / 8) + x)];
      expect_record(rec, expected(r, uint32_t(x), uint32_t(y), uint32_t(H / 8)), x, y);
    }
  // The record after the last low-resolution one must still hold the fill value; a pass that wrote
  // a row or column too many would change it.
  EXPECT_EQ(got[size_t(W * H + (W / 8) * (H / 8))][0], 0x12345678u);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// ------------------------------------------------------- a sample image

// RGBA rows from the top as a PNG through PIL, checked by pngcheck and read
// back by PIL at its size.
void write_png(const std::string& name, int w, int h, const std::vector<uint8_t>& rgba) {
  const std::filesystem::path png = test_support::output_dir() / name;
  const std::filesystem::path raw = test_support::temp_dir() / (name + ".rgba");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before Python opens it.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
  // The same text serves as the size passed to PIL and as the tuple Python prints, such as (320,
  // 180).
  const std::string size = std::to_string(w) + ", " + std::to_string(h);
  const test_support::Command_Result encode = test_support::run_command(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('RGBA', (" + size +
      "), open(sys.argv[1], 'rb').read()).save(sys.argv[2]); print(Image.open(sys.argv[2]).size)\" '" + raw.string() +
      "' '" + png.string() + "'");
  EXPECT_EQ(encode.status, 0);
  EXPECT_EQ(encode.output, "(" + size + ")\n");
  EXPECT_EQ(test_support::run_command("pngcheck -v '" + png.string() + "' >/dev/null").status, 0);
}

class Fire_Sphere : public Raymarch {
 protected:
  // Set in the constructor because googletest runs it before SetUp, which builds the volume from
  // this value.
  Fire_Sphere() { grid_n = 64; }
};

// Runs a whole frame through the real passes: lighting, sky, ground, march, bloom and tone
// mapping. It checks the result for finite values, variety and a few relative colours, and then
// writes it out as a picture.
TEST_F(Fire_Sphere, OverTheSkyAndGroundWithBloomAndAcesOpensInOutsideViewers) {
  build({P::Raytrace_Raymarch_Skybox, P::Raytrace_Raymarch_Ground, P::Lighting_Simple, P::Mip_Reduction,
         P::Mip_Reduction_Convert_2, P::Mip_Inject_Colliders_2, P::Mip_X_Blur, P::Mip_Y_Blur, P::Mip_Z_Blur,
         P::Mip_Mixing, P::Raytrace_Raymarch_LW_Combustion, P::Bloom_Select_Color, P::Bloom_H_Blur, P::Bloom_V_Blur,
         P::Raytrace_Postprocess});
  const int W = 320, H = 180;
  render_size(W, H);
  resize_render_final_texture(*ctx);
  resize_bloom_textures(*ctx);
  // A sphere of smoke with a hot, flaming core.
  std::vector<Vec4> v(texels(T::Advection), Vec4{});
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const double r = norm(D3{x - 31.5, y - 31.5, z - 26.5}) / 16;
        // Outside the radius of 16 voxels the volume stays zero.
        if (r >= 1) continue;
        // The core falls to 0 at half the radius. At r = 0.25 it is 0.5, which makes the voxel
        // (0.375, 0.65, 0.1, 0.5).
        const float core = float(std::max(0.0, 1 - 2 * r));
        v[at(x, y, z)] = {float(0.5 * (1 - r)), 0.3f + 0.7f * core, 0.2f * core, core};
      }
  upload(T::Advection, 1, v);

  Shading_Context& sh = ctx->shading_ctx;
  sh.shadowing_intensity = 100, sh.max_shadow_density = 10, sh.mopf_octaves = 2;
  sh.mopf_attenuation = 50, sh.mopf_contribution = 50, sh.extinction_color = {0.2f, 0.3f, 0.4f};
  Skybox_Data& sky = sh.skybox_data;
  sky.has_sun = true;
  sky.sun_light_data = {30, 35, 1, {1, 1, 1}, 100};
  sky.background_style = Background_Style::Atmosphere;
  sky.background_intensity = 25, sky.background_atm_RAYLEIGH = 40, sky.background_atm_MIE = 6;
  sky.background_atm_color = {0.2f, 0.45f, 1};
  Ground_Data& g = sh.ground_data;
  g.ground_style = Ground_Style::Grid;
  g.ground_primary = {0.3f, 0.3f, 0.3f}, g.ground_grid_color = {0.5f, 0.5f, 0.5f};
  g.ground_minor_grid = {0.3f, 0.3f, 0.3f}, g.ground_major_grid = {0.15f, 0.15f, 0.15f};
  g.ground_minor_thickness = 1, g.ground_major_thickness = 1.5f, g.ground_grid_smoothing = 1;
  g.ground_scale = 4, g.ground_lit_radius = 400, g.ground_distance = 1;
  Light_Data sun;
  sun.tag = Light_Kind::Directional;
  // The light shares the sky's sun data, so the smoke is lit from where the sky shows the sun.
  sun.directional = sky.sun_light_data;
  Light_Data ambient;
  ambient.tag = Light_Kind::Ambient;
  ambient.ambient = {1, {0.3f, 0.35f, 0.45f}, 0, {1, 1, 1}, 0};
  sh.lights_data = {sun, ambient};

  Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
  const Camera cam{{0, -75, 5}, {0, 1, -0.14}, {0.56, 0, 0}, {0, 0, 0.315}};
  cam.apply(u);
  u.raymarch_step_len = 1;
  u.scattering_intensity = 1;
  Uniforms_Postprocess& p = ctx->sim_ctx.uniforms_postprocess;
  p.bloom_intensity = 0.5f, p.bloom_radius = 0.5f, p.hdr_tonemapping_mode = 1, p.exposure = 6;

  // Has to come before the march, which reads the shadow volume.
  do_lighting_and_scattering(*ctx, false, false, false, false, true, false, false);
  // The sky palette the lights inherit settles over a few frames.
  for (int frame = 0; frame < 12; ++frame) do_raymarch_skybox(*ctx, T::Render, 1, false);
  // Drawn into slot 1 over the sky, which must be there already. The march then reads slot 1 and
  // writes slot 0, and bloom and the final pass go on from slot 0.
  do_raymarch_ground(*ctx, T::Render, 1, 1, false, 0);
  march(P::Raytrace_Raymarch_LW_Combustion, W, H);
  do_bloom(*ctx, T::Render, 0);
  do_raymarch_postprocess(*ctx, T::Render, 0, T::Render_Final, false, {float(W), float(H)}, {0.5f, 0.5f});

  const std::vector<Vec4> out = read(T::Render_Final, 0);
  std::vector<uint8_t> rgba;
  std::set<uint32_t> colours;
  // Row 0 of the texture is the bottom of the picture and a PNG starts at the top, so the rows are
  // taken in reverse.
  for (int y = H - 1; y >= 0; --y)
    for (int x = 0; x < W; ++x) {
      const Vec4 t = out[size_t(y * W + x)];
      uint32_t key = 0;
      for (size_t c = 0; c < 3; ++c) {
        ASSERT_TRUE(std::isfinite(t[c])) << x << "," << y;
        const uint8_t b = uint8_t(std::lround(std::clamp(t[c], 0.0f, 1.0f) * 255));
        rgba.push_back(b);
        // Packs the three bytes into one number, so the set counts distinct colours.
        key = key << 8 | b;
      }
      rgba.push_back(255);
      colours.insert(key);
    }
  // A flat or nearly flat picture would still be finite; this count rules it out.
  EXPECT_GT(colours.size(), 200u);
  // The fire's core is redder than the sky above it and the ground below.
  const Vec4 core = out[size_t(90 * W + 160)];
  // Pixel (160, 90) is the middle of the frame, (20, 170) lies near the top left and (20, 5) near
  // the bottom left, both away from the fire.
  EXPECT_GT(core[0], out[size_t(170 * W + 20)][0]);
  EXPECT_GT(core[0], out[size_t(5 * W + 20)][0]);
  write_png("raymarch_fire_sphere.png", W, H, rgba);
}

}  // namespace
}  // namespace render_test
