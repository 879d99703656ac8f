// The shapes' pre-pass and march and the models' raster pass: distances on
// a sphere against the analytic ones, the colour of each shading level at a
// hit, the merge with the rasterised models, and a model triangle's
// distance, ground clip and masks; the pre-pass and the models' raster in
// the preview's pieces against the unsplit results.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/simulator/render_geometry.h"
#include "flamelux2/simulator/simulator_run.h"
#include "render_fixture.h"

namespace render_test {
namespace {

constexpr int N = 16;
constexpr int W = 16, H = 16;
constexpr std::array<float, 3> CENTRE = {8, 8, 8};
constexpr float RADIUS = 4;

class Geometry : public Render {
 protected:
  void SetUp() override {
    Render::SetUp();
    setup(N);
    render_size(W, H);
    Simulation_Context& s = ctx->sim_ctx;
    Uniforms_Raymarch& u = s.uniforms_raymarch;
    // Looking along +y from outside the grid, ray origins relative to the
    // grid centre; the image spans about ±6 voxels at the sphere.
    u.cam_pos = {0, -20, 0};
    u.cam_f = {0, 1, 0};
    u.cam_r = {0.3f, 0, 0};
    u.cam_u = {0, 0, 0.3f};
    u.scaling = 1;
    u.show_shapes = true;
    s.lighting_quality_multiplier = 1;
  }

  void emitter_sphere(uint32_t flags, std::array<float, 3> albedo, std::array<float, 3> emissive) {
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_distance_ops = {sphere(CENTRE, RADIUS)};
    Uniforms_Advect_Emitter& e = s.advection_uniforms_limited.emitter[0];
    e.start_shapes = 0;
    e.num_shapes = 1;
    e.flags.bits = flags;
    e.emitter_albedo = albedo;
    e.emitter_emissive = emissive;
    s.advection_uniforms_limited.emitterCount = 1;
  }
  void collider_sphere(uint32_t flags, std::array<float, 3> albedo, std::array<float, 3> emissive) {
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_distance_ops_colliders = {sphere(CENTRE, RADIUS)};
    Uniforms_Advect_Collider& c = s.collision_uniforms.collider[0];
    c.start_shapes = 0;
    c.num_shapes = 1;
    c.flags.bits = flags;
    c.collider_albedo = albedo;
    c.collider_emissive = emissive;
    s.collision_uniforms.colliderCount = 1;
  }

  // The ray of pixel (x, y) of a w x h image: origin in grid space and
  // direction.
  std::pair<D3, D3> ray(int x, int y, int w, int h) const {
    const Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    const double nx = 2 * (x + 0.5) / w - 1, ny = 2 * (y + 0.5) / h - 1;
    D3 d{};
    for (size_t i = 0; i < 3; ++i) d[i] = u.cam_f[i] + u.cam_r[i] * nx + u.cam_u[i] * ny;
    d = d * (1 / norm(d));
    const D3 o = {u.cam_pos[0] + N / 2.0, u.cam_pos[1] + N / 2.0, u.cam_pos[2] + N / 2.0};
    return {o, d};
  }
  // Distance along the ray to the sphere of radius r, or none.
  static double hit(D3 o, D3 d, double r) {
    const D3 oc = o - D3{CENTRE[0], CENTRE[1], CENTRE[2]};
    const double b = dot(oc, d), c = dot(oc, oc) - r * r, disc = b * b - c;
    return disc < 0 ? -1 : -b - std::sqrt(disc);
  }
  static double box_entry(D3 o, D3 d) {
    double t0 = -1e30;
    for (size_t a = 0; a < 3; ++a) {
      if (std::abs(d[a]) < 1e-12) continue;
      const double t1 = (0 - o[a]) / d[a], t2 = (N - o[a]) / d[a];
      t0 = std::max(t0, std::min(t1, t2));
    }
    return std::max(t0, 0.0);
  }
};

TEST_F(Geometry, PrePassWithoutShapesShownIsFarEverywhere) {
  build({P::Raytrace_Pre_Raymarch_SDF_2});
  emitter_sphere(1, {1, 1, 1}, {});
  ctx->sim_ctx.uniforms_raymarch.show_shapes = false;
  render_size(19, 10);
  do_preraymarch_sdf(*ctx);
  const Texture_Swap_Chain& a = ctx->texture(T::Render_Accelerator);
  EXPECT_EQ(a.w(), 4u);
  EXPECT_EQ(a.h(), 4u);
  // Two channels, both the distance.
  for (const Vec4& v : read(T::Render_Accelerator, 1)) {
    ASSERT_EQ(v[0], 1e9f);
    ASSERT_EQ(v[1], 1e9f);
  }
}

TEST_F(Geometry, PrePassFindsTheSphereWithinOneStep) {
  build({P::Raytrace_Pre_Raymarch_SDF_2});
  emitter_sphere(1, {1, 1, 1}, {});
  do_preraymarch_sdf(*ctx);
  const std::vector<Vec4> got = read(T::Render_Accelerator, 1);
  ASSERT_EQ(got.size(), 16u);
  int hits = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const auto [o, d] = ray(x, y, 4, 4);
      // The march stops where the distance plus one falls below two: one
      // voxel outside the surface; its steps are at most two voxels.
      const double t = hit(o, d, RADIUS + 1);
      const float g = got[size_t(y * 4 + x)][0];
      if (t < 0) {
        EXPECT_EQ(g, 1e9f) << x << "," << y;
      } else {
        ++hits;
        EXPECT_NEAR(g, t - box_entry(o, d), 2.0) << x << "," << y;
      }
    }
  EXPECT_GT(hits, 0);
}

// In the Render tab's preview the shapes' pre-pass runs in pieces of at
// most the context's piece work, yielding before each and binding its
// textures again after a UI frame; its distances are the unsplit ones bit
// for bit, on 3 × 3 pieces whose last row and column are narrower.
TEST_F(Geometry, APreviewPreMarchesInBoundedPiecesAndGivesTheUnsplitDistances) {
  build({P::Raytrace_Pre_Raymarch_SDF_2});
  emitter_sphere(1, {1, 1, 1}, {});
  render_size(160, 144);  // a 40 × 36 pre-pass
  Foreign_Frames frames(*ctx);
  ctx->piece_work = 1;  // one group a piece
  std::vector<Vec4> unsplit;
  for (const bool pieces : {false, true}) {
    SCOPED_TRACE(pieces);
    ctx->yield_between_pieces = pieces;
    test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
    spy.on_call = [&](GLuint gx, GLuint gy, GLuint gz) { EXPECT_EQ(gx * gy * gz, pieces ? 1u : 9u); };
    do_preraymarch_sdf(*ctx);
    EXPECT_EQ(spy.calls, pieces ? 9 : 1);
    EXPECT_EQ(frames.take_yields(), pieces ? 9 : 0);
    const std::vector<Vec4> got = read(T::Render_Accelerator, 1);
    if (!pieces) {
      unsplit = got;
      // The sphere is in the picture: some distances are not the far one.
      EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Vec4& v) { return v[0] != 1e9f; }));
      continue;
    }
    ASSERT_EQ(got.size(), unsplit.size());
    EXPECT_EQ(std::memcmp(got.data(), unsplit.data(), got.size() * sizeof(Vec4)), 0);
  }
}

// A ray of the shapes' march costs what its steps evaluate: the same piece
// work holds fewer of its pixels the more operations the shapes' programs
// hold, and the pieces give the unsplit distances bit for bit.
TEST_F(Geometry, ThePrePassChargesTheShapesOperations) {
  build({P::Raytrace_Pre_Raymarch_SDF_2});
  render_size(160, 144);  // a 40 × 36 pre-pass
  Foreign_Frames frames(*ctx);
  // 32 × 32 pixels of a ray evaluating one operation.
  ctx->piece_work = 32 * 32 * (uint64_t(1) << 10) * shape_item_cost(SHAPE_PASS_VOXEL_COST, 1);
  struct Case {
    int operations;
    int pieces;  // 32 × 32 tiles; 16 × 16, the least, for 64 operations
  };
  for (const Case c : {Case{1, 4}, Case{64, 9}}) {
    SCOPED_TRACE(c.operations);
    emitter_sphere(1, {1, 1, 1}, {});
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_distance_ops.assign(size_t(c.operations), s.uniforms_distance_ops.front());
    s.advection_uniforms_limited.emitter[0].num_shapes = c.operations;
    ASSERT_EQ(shape_render_operations(s, true), uint64_t(c.operations));
    std::vector<Vec4> unsplit;
    for (const bool pieces : {false, true}) {
      SCOPED_TRACE(pieces);
      ctx->yield_between_pieces = pieces;
      test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
      do_preraymarch_sdf(*ctx);
      EXPECT_EQ(spy.calls, pieces ? c.pieces : 1);
      EXPECT_EQ(frames.take_yields(), pieces ? c.pieces : 0);
      const std::vector<Vec4> got = read(T::Render_Accelerator, 1);
      if (!pieces) {
        unsplit = got;
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Vec4& v) { return v[0] != 1e9f; }));
        continue;
      }
      EXPECT_EQ(std::memcmp(got.data(), unsplit.data(), got.size() * sizeof(Vec4)), 0);
    }
  }
}

struct Level_Case {
  int level;
  bool collider;
  float render_emissive;
  Vec4 want;
};

TEST_F(Geometry, ShadingLevelsAtAHitAndTheBackgroundElsewhere) {
  build({P::Raytrace_Pre_Raymarch_SDF_2, P::Raytrace_Raymarch_SDF_L0_2, P::Raytrace_Raymarch_SDF_L1_2,
         P::Raytrace_Raymarch_SDF_L2_2, P::Raytrace_Raymarch_SDF_L3_2});
  ASSERT_TRUE(texture_change_size(*ctx, T::Render_Final, W, H, 0));
  upload(T::Shadow, 0, filled(T::Shadow, {0.8f, 0.8f, 0.8f, 1}));
  const std::vector<Vec4> background(W * H, Vec4{0.1f, 0.2f, 0.3f, 7});
  upload2d(T::Render_Final, 1, background);
  const std::array<float, 3> albedo = {0.25f, 0.5f, 0.75f}, emissive = {0.125f, 0, 0};
  // clang-format off
  const Level_Case cases[] = {
    // Lit: shadow x albedo + emission; an emitter glows whatever the layer
    // asks, a collider only when it renders emission.
    {0, false, 0, {0.8f * 0.25f + 0.125f, 0.8f * 0.5f, 0.8f * 0.75f, 1}},
    {0, true,  0, {0.8f * 0.25f, 0.8f * 0.5f, 0.8f * 0.75f, 1}},
    {0, true,  1, {0.8f * 0.25f + 0.125f, 0.8f * 0.5f, 0.8f * 0.75f, 1}},
    {1, false, 1, {0.25f, 0.5f, 0.75f, 1}},
    {2, false, 1, {0, 0, 0, 1}},
    {3, true,  1, {0.6f, 0.6f, 0.6f, 1}},
  };
  // clang-format on
  for (const Level_Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.collider ? " collider" : " emitter"));
    Simulation_Context& s = ctx->sim_ctx;
    s.advection_uniforms_limited.emitterCount = 0;
    s.collision_uniforms.colliderCount = 0;
    if (c.collider)
      collider_sphere(1, albedo, emissive);
    else
      emitter_sphere(1, albedo, emissive);
    do_preraymarch_sdf(*ctx);
    do_raymarch_sdf(*ctx, sdf_raymarch_program(c.level, 0), T::Render_Final, 1, 0, false, c.render_emissive, 1, false,
                    false);
    const std::vector<Vec4> got = read(T::Render_Final, 0);
    const Vec4 centre = got[size_t((H / 2) * W + W / 2)];
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], c.want[k], 2e-3) << k;
    const auto [o, d] = ray(W / 2, H / 2, W, H);
    EXPECT_NEAR(centre[3], hit(o, d, RADIUS + 0.5), 1.0);
    // A corner ray misses: the background's colour, never its alpha.
    EXPECT_EQ(got[0], (Vec4{0.1f, 0.2f, 0.3f, 1e9f}));
  }
}

TEST_F(Geometry, ModelsMergeByDistanceAndEmptyOpaqueNeverWins) {
  build({P::Raytrace_Pre_Raymarch_SDF_2, P::Raytrace_Raymarch_SDF_L1_2});
  ASSERT_TRUE(texture_change_size(*ctx, T::Render_Final, W, H, 0));
  resize_render_opaque_texture(*ctx);
  emitter_sphere(1, {0.25f, 0.5f, 0.75f}, {});
  upload2d(T::Render_Final, 1, std::vector<Vec4>(W * H, Vec4{0.1f, 0.2f, 0.3f, 7}));
  std::vector<Vec4> opaque(W * H, Vec4{0.9f, 0.9f, 0.9f, 0});
  opaque[size_t((H / 2) * W + W / 2)] = {1, 0, 1, 3};        // in front of the sphere
  opaque[size_t((H / 2) * W + W / 2 + 1)] = {0, 1, 0, 500};  // behind it
  opaque[1] = {0, 0, 1, 50};                                 // where the ray misses
  upload2d(T::Render_Opaque, 0, opaque);
  do_preraymarch_sdf(*ctx);
  do_raymarch_sdf(*ctx, P::Raytrace_Raymarch_SDF_L1_2, T::Render_Final, 1, 0, false, 1, 1, true, false);
  const std::vector<Vec4> got = read(T::Render_Final, 0);
  EXPECT_EQ(got[size_t((H / 2) * W + W / 2)], (Vec4{1, 0, 1, 3}));
  const Vec4 behind = got[size_t((H / 2) * W + W / 2 + 1)];
  EXPECT_EQ(behind[0], 0.25f);
  EXPECT_LT(behind[3], 500);
  EXPECT_EQ(got[1], (Vec4{0, 0, 1, 50}));
  EXPECT_EQ(got[0], (Vec4{0.1f, 0.2f, 0.3f, 1e9f}));
}

// ------------------------------------------------------------ models

class Models : public Geometry {
 protected:
  void SetUp() override {
    Geometry::SetUp();
    build({P::Model_Render});
    create_framebuffers(*ctx);
    resize_render_opaque_texture(*ctx);
    Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = 1;
    s.zero_position_in_units = {8, 8, 8};
    // World x, y in [-8, 8] fill the image; depth from z.
    s.pvm_mat.m = {0.125f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 1};
    s.uniforms_raymarch.cam_pos = {0, 0, 30};
    model.uploaded = true;
    model.default_rendered_mask = true;
    model.albedo = {1, 1, 1};
    model.meshes.resize(1);
    model.meshes[0].length = 3;
    s.models = {&model, nullptr, nullptr, nullptr};
  }
  void TearDown() override {
    ctx->sim_ctx.models = {};
    Geometry::TearDown();
  }
  // One big triangle at height z (world units), vertex masks `masks`.
  void triangle(float z, Vec4 masks) {
    std::vector<Vec4> v;
    for (std::array<float, 2> p : {std::array<float, 2>{-20, -20}, {20, -20}, {0, 40}}) {
      v.push_back({p[0], p[1], z, 0});  // position, normal x
      v.push_back({0, 0, 0, 0});        // normal y
      v.push_back(masks);
      v.push_back({0.5f, 0.5f, 0.5f, 1});  // colour, normal z
    }
    Simulation_Context& s = ctx->sim_ctx;
    s.ssbo_transformed_vertices = make_buffer(v.data(), v.size() * sizeof(Vec4));
    s.ssbo_transformed_vertices_size = int64_t(v.size() * sizeof(Vec4));
  }
  std::vector<Vec4> draw(bool drawn_before = false) {
    bool drawn = drawn_before;
    do_render_geometry(*ctx, false, false, true, false, false, false, drawn);
    EXPECT_TRUE(drawn);
    return read(T::Render_Opaque, 0);
  }
  Model model;
};

TEST_F(Models, TriangleAlphaIsItsDistanceTimesTheMask) {
  struct Case {
    bool all;
    std::array<bool, 4> masks;
    Vec4 vertex_masks;
    double m;
  };
  for (Case c :
       {Case{true, {}, {0, 0, 0, 0}, 1.0}, Case{false, {false, true, false, false}, {0.9f, 0.5f, 0, 0}, 0.5}}) {
    SCOPED_TRACE(c.m);
    model.default_rendered_mask = c.all;
    model.rendered_masks = c.masks;
    triangle(2, c.vertex_masks);
    const std::vector<Vec4> got = draw();
    // Pixel (x, y) shows world (x + 0.5 - 8, y + 0.5 - 8); the camera sits
    // at its position + half the grid - the grid's zero: (0, 0, 30).
    const double px = (W / 2 + 0.5) - 8, py = (H / 2 + 0.5) - 8;
    const double want = norm(D3{0 - px, 0 - py, 30 - 2}) * c.m;
    const Vec4 centre = got[size_t((H / 2) * W + W / 2)];
    EXPECT_NEAR(centre[3], want, 1e-3 * want);
    // Lit by nothing but its colour's brightening: colour + (normal z + 1) / 2.
    EXPECT_NEAR(centre[0], 1.5f, 1e-5);
  }
}

TEST_F(Models, BelowTheGroundOrWithoutMasksNothingIsDrawn) {
  ctx->shading_ctx.has_ground = true;
  ctx->shading_ctx.ground_data.ground_distance = 5;
  triangle(-14, {0, 0, 0, 0});  // z + 8 = -6 < -5
  for (const Vec4& v : draw()) ASSERT_EQ(v[3], 0.0f);
  ctx->shading_ctx.ground_data.ground_distance = 7;
  const std::vector<Vec4> above = draw();
  EXPECT_GT(above[size_t((H / 2) * W + W / 2)][3], 0.0f);

  // No mask to render: the model is skipped and an earlier image stays.
  model.default_rendered_mask = false;
  model.rendered_masks = {};
  upload2d(T::Render_Opaque, 0, std::vector<Vec4>(W * H, Vec4{0, 0, 0, 42}));
  for (const Vec4& v : draw(true)) ASSERT_EQ(v[3], 42.0f);
}

// In the Render tab's preview the models' raster runs in pieces: ranges of
// whole triangles in their order, each redrawn in scissor tiles of the
// target, the UI drawing its own frame (its framebuffer, program, vertex
// array, buffers, blending, scissor, viewport, culling, depth and colour
// masks) before each. Two triangles at one depth, where the first drawn
// wins, and a nearer one of a second mesh over both make the order show;
// the first mesh ends with a vertex of no triangle. The picture is the
// unsplit one bit for bit, at every size of piece.
TEST_F(Models, APreviewDrawsInBoundedPiecesAndGivesTheUnsplitPicture) {
  render_size(40, 36);
  resize_render_opaque_texture(*ctx);
  struct Tri {
    std::array<std::array<float, 2>, 3> corners;
    float z;
    float grey;
  };
  const Tri tris[] = {{{{{-8, -8}, {8, -8}, {-8, 8}}}, 2, 0.25f},
                      {{{{-8, -8}, {8, -8}, {8, 8}}}, 2, 0.5f},
                      {{{{-4, -6}, {7, 0}, {-2, 7}}}, 1, 0.125f}};
  std::vector<Vec4> v;
  const auto vertex = [&](std::array<float, 2> p, float z, float grey) {
    v.push_back({p[0], p[1], z, 0});
    v.push_back({0, 0, 0, 0});
    v.push_back({0, 0, 0, 0});
    v.push_back({grey, grey, grey, 1});
  };
  for (int t = 0; t < 2; ++t)
    for (const auto& c : tris[t].corners) vertex(c, tris[t].z, tris[t].grey);
  vertex({0, 0}, 0, 1);  // no triangle's
  for (const auto& c : tris[2].corners) vertex(c, tris[2].z, tris[2].grey);
  Simulation_Context& s = ctx->sim_ctx;
  s.ssbo_transformed_vertices = make_buffer(v.data(), v.size() * sizeof(Vec4));
  s.ssbo_transformed_vertices_size = int64_t(v.size() * sizeof(Vec4));
  model.meshes.resize(2);
  model.meshes[0].length = 7;
  model.meshes[1].length = 3;
  model.meshes[1].transformed_vertices_offset = 7;

  Foreign_Frames frames(*ctx, Foreign_Frames::Draws::Raster);
  struct Case {
    const char* what;
    bool pieces;
    uint64_t work;
    int yields;
    std::vector<GLsizei> draws;  // the vertex counts drawn, in order
  };
  // A piece of no work holds one triangle in a 16 x 16 tile: three ranges
  // in 3 x 3 tiles.
  const std::vector<GLsizei> one_each(27, 3);
  const Case cases[] = {{"whole", false, DEFAULT_PIECE_WORK, 0, {7, 3}},
                        {"one piece", true, ~uint64_t(0), 1, {6, 3}},
                        {"a triangle in a tile each", true, 1, 27, one_each}};
  std::vector<Vec4> unsplit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx->yield_between_pieces = c.pieces;
    ctx->piece_work = c.work;
    std::vector<GLsizei> drawn;
    test_support::Gl_Spy<&gl::Api::DrawArrays> spy;
    spy.on_call = [&](GLenum, GLint, GLsizei count) { drawn.push_back(count); };
    const std::vector<Vec4> got = draw();
    EXPECT_EQ(frames.take_yields(), c.yields);
    EXPECT_EQ(drawn, c.draws);
    if (unsplit.empty()) {
      unsplit = got;
      // Where the first two overlap the first wins, each has a corner of
      // its own, the third covers the centre and the top right is empty
      // (a grey, brightened by 1 facing the camera).
      const auto at = [&](int x, int y) { return got[size_t(y * 40 + x)][0]; };
      EXPECT_EQ(at(20, 3), 1.25f);
      EXPECT_EQ(at(2, 30), 1.25f);
      EXPECT_EQ(at(38, 5), 1.5f);
      EXPECT_EQ(at(20, 18), 1.125f);
      EXPECT_EQ(at(30, 34), 0.0f);
      continue;
    }
    ASSERT_EQ(got.size(), unsplit.size());
    EXPECT_EQ(std::memcmp(got.data(), unsplit.data(), got.size() * sizeof(Vec4)), 0);
  }
}

}  // namespace
}  // namespace render_test
