// The node overlays on the GPU (llvmpipe, 256 x 256): the overlay pass with
// only node records, read back and compared with what the camera should see;
// the calls each kind makes. Each kind leaves a PNG in
// build/test-output/overlay/nodes/.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_nodes.h"
#include "flamelux2/renderer/render.h"
#include "flamelux2/shader/render.h"
#include "overlay_render_support.h"
#include "support/gl/gl_fixture.h"
#include "support/gl_compute/gl_spy.h"
#include "support/test_support.h"

namespace {

using namespace overlay;
using overlay_test::expect_near;
using overlay_test::manip_at;
using overlay_test::premultiplied;
using overlay_test::Rgba;
using test_support::Gl_Spy;

constexpr int W = 256, H = 256;
constexpr double PI = std::numbers::pi;

class Overlay_Nodes_Gl : public test_support::Gl_Context_Test {
 protected:
  void SetUp() override {
    width = W;
    height = H;
    Gl_Context_Test::SetUp();
    ctx = create_context();
    set_camera({0, 0, 10}, 60);
    ctx->framebuffer_size = {W, H};
    ctx->gizmo_mode = Gizmo_Mode::None;  // node overlays only
    ctx->manip_scale = 0.5;
    renderer = renderer::viewport_renderer_create(ctx->framebuffer_size);
  }
  void TearDown() override {
    renderer::viewport_renderer_destroy(renderer);
    destroy_context(ctx);
    Gl_Context_Test::TearDown();
  }

  // The eye at `eye` looking down -z, `fov` degrees across.
  void set_camera(Vec3 eye, double fov) {
    Manip_Camera& cam = ctx->camera;
    cam.position = eye;
    cam.forward = {0, 0, -1};
    cam.right = {1, 0, 0};
    cam.up = {0, 1, 0};
    cam.field_of_view = fov;
    cam.aspect = 1;
    ctx->view_projection = overlay_test::view_projection(cam, W, H);
  }

  std::vector<uint8_t> one_pass() {
    update_gizmo_scales(*ctx, {W, H}, 1.0);
    renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, 0);
    std::vector<uint8_t> px(size_t(W) * H * 4);
    gl::api.GetTextureImage(renderer->overlay_color.handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()),
                            px.data());
    return px;
  }
  static Rgba at(const std::vector<uint8_t>& px, int x, int y) {
    const size_t i = (size_t(y) * W + size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
  // Pixel coordinates (fractional) of a world point under the un-jittered camera.
  std::array<double, 2> pixel_of(Vec3 p) const {
    const Vec4 c = mat4d_apply(ctx->view_projection, {p[0], p[1], p[2], 1});
    return {(c[0] / c[3] + 1) / 2 * W, (c[1] / c[3] + 1) / 2 * H};
  }
  Rgba pixel(const std::vector<uint8_t>& px, Vec3 p) const {
    const auto [x, y] = pixel_of(p);
    return at(px, int(x), int(y));
  }
  // The strongest alpha within a pixel of a world point: a two-pixel line
  // through it peaks there whatever its sub-pixel placement.
  int line_alpha(const std::vector<uint8_t>& px, Vec3 p) const {
    const auto [x, y] = pixel_of(p);
    int a = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) a = std::max(a, at(px, int(x) + dx, int(y) + dy).a);
    return a;
  }
  // The alpha summed down the pixel column through a world point: a
  // horizontal two-pixel stripe's tent profile sums to its full alpha
  // whatever its sub-pixel placement.
  int column_sum(const std::vector<uint8_t>& px, Vec3 p) const {
    const auto [x, y] = pixel_of(p);
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy) sum += at(px, int(x), int(y) + dy).a;
    return sum;
  }
  // As render_overlay sets them up before the node overlays.
  void bind_pass_inputs() {
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, ctx->vertex_buffer.name);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, ctx->line_buffer.name);
    gl::api.BindVertexArray(ctx->vao);
  }
  // The outermost pixel along the diagonal from the centre towards the top
  // right whose alpha reaches `min_alpha`, as a distance from the centre.
  static double outermost_on_diagonal(const std::vector<uint8_t>& px, int min_alpha) {
    for (int i = W / 2 - 1; i >= 0; --i)
      if (at(px, W / 2 + i, H / 2 + i).a >= min_alpha) return (i + 0.5) * std::sqrt(2.0);
    return -1;
  }
  // Rows from the top, as a checked PNG in build/test-output/overlay/nodes/.
  static void write_png(const std::string& name, const std::vector<uint8_t>& bottom_up) {
    std::vector<uint8_t> rgba(bottom_up.size());
    const size_t row = size_t(W) * 4;
    for (size_t y = 0; y < size_t(H); ++y)
      std::copy_n(bottom_up.begin() + std::ptrdiff_t((size_t(H) - 1 - y) * row), row,
                  rgba.begin() + std::ptrdiff_t(y * row));
    const std::filesystem::path out = test_support::output_dir() / "nodes";
    std::filesystem::create_directories(out);
    const std::filesystem::path raw = test_support::temp_dir() / (name + ".rgba");
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
    const std::filesystem::path png = out / name;
    const test_support::Command_Result encode = test_support::run_command(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('RGBA', (" + std::to_string(W) +
        ", " + std::to_string(H) + "), open(sys.argv[1], 'rb').read()).save(sys.argv[2])\" '" + raw.string() + "' '" +
        png.string() + "'");
    EXPECT_EQ(encode.status, 0) << name;
    EXPECT_EQ(test_support::run_command("pngcheck -v '" + png.string() + "' >/dev/null").status, 0) << name;
  }

  Context* ctx = nullptr;
  renderer::Viewport_Renderer* renderer = nullptr;
};

TEST_F(Overlay_Nodes_Gl, NodeProgramsLink) {
  for (Program_Slot s : {Program_Slot::Point_Light, Program_Slot::Dir_Light, Program_Slot::Ambient_Light,
                         Program_Slot::Spot_Light, Program_Slot::Point_Force, Program_Slot::Line_Force, Program_Slot::Torus_Force, Program_Slot::Bbox,
                         Program_Slot::Shape, Program_Slot::Vector_Force, Program_Slot::Vector_Force_2d,
                         Program_Slot::Vector_Force_Arrow, Program_Slot::Vector_Force_3d}) {
    ASSERT_NE(ctx->program(s), nullptr) << int(s);
    EXPECT_NE(ctx->program(s)->handle, 0u) << ctx->program(s)->vertex_path;
  }
}

TEST_F(Overlay_Nodes_Gl, RecordsWithoutAnOverlayAreSkippedAndTheRestDrawnInOrder) {
  Manip light = manip_at({0, 0, 0});
  light.kind = Manip_Kind::Point_Light;
  light.start_scale = {1, 1, 1};
  Manip box = manip_at({0, 0, 0});
  box.kind = Manip_Kind::Domain_Box;
  box.start_scale = {4, 4, 4};
  Manip skipped[3] = {manip_at({0, 0, 0}), manip_at({0, 0, 0}), manip_at({0, 0, 0})};
  skipped[0].kind = Manip_Kind::Transform;
  skipped[1].kind = Manip_Kind::Camera;
  skipped[2].kind = Manip_Kind(18);
  ctx->specific_manips = {skipped[0], light, skipped[1], skipped[2], box};

  std::vector<uint32_t> programs;
  std::vector<std::array<int, 2>> draws;
  std::vector<std::string> groups;
  Gl_Spy<&gl::Api::UseProgram> use;
  use.on_call = [&](GLuint p) { programs.push_back(p); };
  Gl_Spy<&gl::Api::DrawArrays> draw;
  draw.on_call = [&](GLenum, GLint first, GLsizei count) { draws.push_back({first, count}); };
  Gl_Spy<&gl::Api::PushDebugGroup> push;
  push.on_call = [&](GLenum source, GLuint id, GLsizei n, const GLchar* text) {
    EXPECT_EQ(source, GLenum(GL_DEBUG_SOURCE_APPLICATION));
    EXPECT_EQ(id, 0u);
    groups.emplace_back(text, size_t(n));
  };
  Gl_Spy<&gl::Api::PopDebugGroup> pop;
  bind_pass_inputs();
  render_manip_specific(*ctx, {0, 0, W, H}, 2);

  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[0], ctx->program_point_light->handle);
  EXPECT_EQ(programs[1], ctx->program_bbox->handle);
  const Shape_Slot a = ctx->slot(Vertex_Shape::Point_Light), b = ctx->slot(Vertex_Shape::Bbox);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0], (std::array<int, 2>{int(a.start), int(a.count)}));
  EXPECT_EQ(draws[1], (std::array<int, 2>{int(b.start), int(b.count)}));
  EXPECT_EQ(groups, std::vector<std::string>{"UI: BBox"});
  EXPECT_EQ(pop.calls, 1);

  // A domain with an empty axis: no draw and no group.
  ctx->specific_manips = {box};
  ctx->specific_manips[0].start_scale = {4, 0, 4};
  draws.clear();
  render_manip_specific(*ctx, {0, 0, W, H}, 0);
  EXPECT_TRUE(draws.empty());
  EXPECT_EQ(pop.calls, 1);
}

TEST_F(Overlay_Nodes_Gl, EmptyListLeavesTheBlendAndCullState) {
  gl::api.Disable(GL_BLEND);
  gl::api.Enable(GL_DEPTH_TEST);
  gl::api.Disable(GL_CULL_FACE);
  Gl_Spy<&gl::Api::DrawArrays> draw;
  render_manip_specific(*ctx, {0, 0, W, H}, 0);
  EXPECT_EQ(draw.calls, 0);
  EXPECT_TRUE(gl::api.IsEnabled(GL_BLEND));
  EXPECT_FALSE(gl::api.IsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(gl::api.IsEnabled(GL_CULL_FACE));
  GLint src = 0, dst = 0, face = 0;
  gl::api.GetIntegerv(GL_BLEND_SRC_RGB, &src);
  gl::api.GetIntegerv(GL_BLEND_DST_RGB, &dst);
  gl::api.GetIntegerv(GL_CULL_FACE_MODE, &face);
  EXPECT_EQ(src, GL_ONE);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(face, GL_BACK);
}

TEST_F(Overlay_Nodes_Gl, PointLightSilhouetteCircleAtTheTangentCone) {
  // Bulb 1 seen from 2 away: the silhouette has radius sqrt(3)/2 and lies
  // 1.5 from the eye; 120 degrees across keeps it on screen.
  set_camera({0, 0, 10}, 120);
  Manip m = manip_at({0, 0, 8});
  m.kind = Manip_Kind::Point_Light;
  m.start_scale = {1, 1, 1};
  ctx->specific_manips = {m};
  const std::vector<uint8_t> px = one_pass();
  write_png("point_light.png", px);
  const double t = std::tan(PI / 3);
  const double expected = std::sqrt(3.0) / 2 / 1.5 / t * (W / 2.0);  // pixels from the centre
  EXPECT_NEAR(outermost_on_diagonal(px, 40), expected, 1.5);
  const Rgba ring = at(px, W / 2 + int(expected / std::sqrt(2.0)), H / 2 + int(expected / std::sqrt(2.0)));
  EXPECT_GT(ring.r, ring.b) << "light yellow";

  // The plumb line runs from the light down to the ground height, dashed.
  set_camera({0, -10, 4}, 60);
  ctx->camera.forward = {0, 1, 0};
  ctx->camera.up = {0, 0, 1};
  ctx->view_projection = overlay_test::view_projection(ctx->camera, W, H);
  ctx->domain_offset = {0, 0, 1};
  ctx->specific_manips[0].position = {0, 0, 6};
  const std::vector<uint8_t> side = one_pass();
  write_png("point_light_plumb.png", side);
  int lit = 0, dark = 0;
  for (double z = 1.2; z < 4.8; z += 0.02) {
    const Rgba c = pixel(side, {0, 0, z});
    (c.a > 60 ? lit : dark) += 1;
  }
  EXPECT_GT(lit, 20) << "dashes drawn";
  EXPECT_GT(dark, 20) << "gaps between them";
  EXPECT_EQ(pixel(side, {0, 0, 0.5}).a, 0) << "nothing below the ground";
}

TEST_F(Overlay_Nodes_Gl, DirectionalRingKeepsItsSizeOnScreenAndDashesTheLookAt) {
  Manip m = manip_at({0, 0, 0});
  m.kind = Manip_Kind::Directional_Light;
  m.start_rotation = {0, 0, 0, 1};
  m.point_b = m.position;
  ctx->manip_scale = 2;
  ctx->specific_manips = {m};
  const std::vector<uint8_t> near = one_pass();
  write_png("dir_light.png", near);
  ctx->specific_manips[0].position = {0, 0, -10};
  ctx->specific_manips[0].point_b = {0, 0, -10};
  const std::vector<uint8_t> far = one_pass();
  const double r_near = outermost_on_diagonal(near, 40), r_far = outermost_on_diagonal(far, 40);
  EXPECT_GT(r_near, 5);
  EXPECT_NEAR(r_near, r_far, 1.5);

  // The look-at line: none while not selected, dashes 1/40 NDC long otherwise.
  ctx->manip_scale = 0.2;
  Manip& l = ctx->specific_manips[0];
  l.position = {-3, 0, 0};
  l.point_b = {3, 0, 0};
  const auto row = [&](const std::vector<uint8_t>& px) {
    std::string s;
    const auto [x0, y0] = pixel_of({-2, 0, 0});
    const auto [x1, y1] = pixel_of({2, 0, 0});
    for (int x = int(x0); x < int(x1); ++x)
      s += std::max(at(px, x, int(y0)).a, at(px, x, int(y0) - 1).a) > 40 ? '#' : '.';
    return s;
  };
  l.part = 0;
  const std::string off = row(one_pass());
  EXPECT_EQ(off.find('#'), std::string::npos) << off;
  l.part = 1;
  const std::vector<uint8_t> on_px = one_pass();
  write_png("dir_light_look_at.png", on_px);
  const std::string on = row(on_px);
  int runs = 0;
  for (size_t i = 1; i < on.size(); ++i) runs += on[i] != on[i - 1];
  // 3.2 pixels a dash at 256 pixels across: about one change per 3.2 pixels.
  EXPECT_NEAR(double(runs), on.size() / 3.2, on.size() / 12.0) << on;
}

TEST_F(Overlay_Nodes_Gl, AmbientDiscsOnlyWhereTheRayCrossesOne) {
  Manip m = manip_at({0, 0, 0});
  m.kind = Manip_Kind::Ambient_Light;
  ctx->manip_scale = 3;
  ctx->specific_manips = {m};
  const std::vector<uint8_t> px = one_pass();
  write_png("ambient_light.png", px);
  const double r = light_shape_scale(ctx->specific_manips[0]);
  ASSERT_GT(r, 0.5);
  // Inside the horizontal disc, off every line: the translucent dark disc.
  expect_near(pixel(px, {0.5 * r, 0.4 * r, 0}), premultiplied(0.1, 0.1, 0.1, 0.7), 2, "disc");
  // On the proxy cube's face but beyond every disc: transparent.
  expect_near(pixel(px, {0.9 * r, 0.9 * r, r}), Rgba{}, 0, "corner of the cube");
  EXPECT_GT(line_alpha(px, {r * std::sqrt(0.5), r * std::sqrt(0.5), 0}), 100) << "the equator";
}

TEST_F(Overlay_Nodes_Gl, SpotConeOpensToItsAngleAtTheTarget) {
  Manip m = manip_at({0, 0, 0});
  m.kind = Manip_Kind::Spot_Light;
  m.values[0] = PI / 2;
  m.aim_point = {0, 0, -6};
  m.point_b = m.position;
  m.start_rotation = {0, 0, 0, 1};
  m.part = 1;
  ctx->specific_manips = {m};
  const std::vector<uint8_t> px = one_pass();
  write_png("spot_light.png", px);
  // The base circle: radius 6 at 16 from the eye.
  const double expected = 6.0 / 16 / std::tan(PI / 6) * (W / 2.0);
  EXPECT_NEAR(outermost_on_diagonal(px, 40), expected, 1.5);
  EXPECT_GT(line_alpha(px, {3, 0, -3}), 100) << "a cone line";
  EXPECT_EQ(line_alpha(px, {1.5, 1.5, -3}), 0) << "inside the cone";
}

// Each pixel of a point force seen from +z falls in the class a CPU ray cast
// gives it, except within a pixel or two of a class edge or a circle.
TEST_F(Overlay_Nodes_Gl, PointForceClassesMatchARayCast) {
  Manip m = manip_at({0, 0, 0});
  m.kind = Manip_Kind::Point_Force;
  m.start_scale = {1, 1, 1};
  m.scale = {2, 2, 2};
  ctx->specific_manips = {m};
  const std::vector<uint8_t> px = one_pass();
  write_png("point_force.png", px);

  enum Class { Empty, Veil, Fill, Other };
  const auto observed = [](Rgba c) {
    if (c.a == 0) return Empty;
    if (std::abs(c.a - 102) <= 2 && c.r + c.g + c.b == 0) return Veil;
    if (std::abs(c.a - 26) <= 2 && c.b > c.r) return Fill;
    return Other;
  };
  const double t = std::tan(PI / 6);
  const double px_per_unit = (W / 2.0) / t / 10;  // at the centre's depth
  int compared = 0, wrong = 0;
  for (int y = 0; y < H; y += 2)
    for (int x = 0; x < W; x += 2) {
      // The ray through the pixel centre and its closest approach to the centre.
      const Vec3 dir{((x + 0.5) / W * 2 - 1) * t, ((y + 0.5) / H * 2 - 1) * t, -1};
      const Vec3 e = ctx->camera.position;
      const double s = -dot(e, dir) / dot(dir, dir);
      const double l = length(e + dir * s);
      const double margin = 2.5 / px_per_unit;
      const double cx = std::abs(x + 0.5 - W / 2.0), cy = std::abs(y + 0.5 - H / 2.0);
      const bool near_edge = std::abs(l - 1) < margin || std::abs(l - 2) < margin;
      const double ring = std::hypot(cx, cy) / px_per_unit;  // the xy circle, at the centre's depth
      const bool near_line = cx < 3 || cy < 3 || std::abs(ring - 1) < margin;
      if (near_edge || near_line) continue;
      const Class want = l < 1 ? Fill : l < 2 ? Veil : Empty;
      ++compared;
      if (observed(at(px, x, y)) != want) ++wrong;
    }
  EXPECT_GT(compared, 3000);
  EXPECT_EQ(wrong, 0);

  // The camera inside the outer sphere: the proxy's far faces still draw.
  // From 1.9 on the axis, 90 degrees across, the corner rays pass 1.55 from
  // the centre: the veil.
  set_camera({0, 0, 1.9}, 90);
  const std::vector<uint8_t> inside = one_pass();
  write_png("point_force_inside.png", inside);
  EXPECT_EQ(observed(at(inside, W / 2 + 1, H / 2 + 10)), Fill);
  EXPECT_EQ(observed(at(inside, 4, 4)), Veil);
}

TEST_F(Overlay_Nodes_Gl, BoundingBoxBracketsAndGreyEdges) {
  struct Case {
    const char* name;
    Vec3 size;
    bool middle_pink;
  };
  const Case cases[] = {{"4 units", {4, 4, 4}, false}, {"2 units along x", {2, 4, 4}, true}};
  for (const Case& c : cases) {
    Manip m;
    m.kind = Manip_Kind::Domain_Box;
    m.start_scale = c.size;
    ctx->specific_manips = {m};
    const std::vector<uint8_t> px = one_pass();
    if (!c.middle_pink) write_png("bbox.png", px);
    const double hx = c.size[0] / 2, hy = c.size[1] / 2, hz = c.size[2] / 2;
    const Rgba pink = premultiplied(226 / 255.0, 113 / 255.0, 194 / 255.0, 1);
    // Half a unit along the bracket from the near top-right corner.
    expect_near(pixel(px, {hx, hy - 0.5, hz}), pink, 3, std::string(c.name) + ": bracket");
    const Rgba mid = pixel(px, {0, hy, hz});
    if (c.middle_pink) {
      expect_near(mid, pink, 3, std::string(c.name) + ": brackets meet");
    } else {
      EXPECT_GT(mid.a, 6) << c.name;
      EXPECT_LE(mid.a, 26) << c.name;
      EXPECT_EQ(mid.r, mid.g) << c.name;
      EXPECT_EQ(mid.g, mid.b) << c.name;
    }
  }
}

}  // namespace

namespace {

TEST_F(Overlay_Nodes_Gl, LineForceCylindersFromAbove) {
  Manip m = manip_at({0, 0, 0});
  m.kind = Manip_Kind::Line_Force;
  m.matrix = mat4d_rotation(PI / 2, {0, 1, 0});  // along x
  m.offset = {1, 0, 0};
  m.start_scale = {1, 1, 1};
  m.scale = {2, 2, 2};
  m.length = 4;
  m.values[0] = 1;
  ctx->specific_manips = {m};
  const std::vector<uint8_t> px = one_pass();
  write_png("line_force.png", px);
  const Rgba fill = premultiplied(115 / 255.0, 192 / 255.0, 254 / 255.0, 0.1);
  const Rgba veil{0, 0, 0, 102};
  expect_near(pixel(px, {1, 0.5, 0}), fill, 2, "inside the inner cylinder");
  expect_near(pixel(px, {-1, -0.5, 0}), fill, 2, "inside the inner cylinder, other side");
  expect_near(pixel(px, {1, 1.5, 0}), veil, 2, "between the cylinders");
  expect_near(pixel(px, {3.3, 0.5, 0}), veil, 2, "beyond the inner cap, inside the outer one");
  expect_near(pixel(px, {1, 2.6, 0}), Rgba{}, 0, "outside");
  expect_near(pixel(px, {4.6, 0.5, 0}), Rgba{}, 0, "beyond the outer cap");
  EXPECT_GT(line_alpha(px, {-4.5, 0, 0}), 100) << "the axis line";

  // Without a falloff only the handles remain.
  ctx->specific_manips[0].start_scale = {0, 0, 0};
  ctx->specific_manips[0].scale = {0, 0, 0};
  const std::vector<uint8_t> bare = one_pass();
  expect_near(pixel(bare, {1, 1.5, 0}), Rgba{}, 0, "no volume");
}

}  // namespace

namespace {

// A primitive shape at the origin, unrotated.
Manip shape(int64_t mode, Vec3 size) {
  Manip m = manip_at({0, 0, 0});
  m.kind = Manip_Kind::Shape;
  m.subtype = mode;
  m.start_scale = size;
  m.matrix = mat4d_identity();
  return m;
}

int covered(const std::vector<uint8_t>& px) {
  int n = 0;
  for (size_t i = 3; i < px.size(); i += 4) n += px[i] != 0;
  return n;
}

TEST_F(Overlay_Nodes_Gl, ShapeSphereIsAOnePixelRingOverItsCircles) {
  ctx->specific_manips = {shape(0, {1.05, 1.05, 1.05})};
  Gl_Spy<&gl::Api::PushDebugGroup> push;
  std::string group;
  push.on_call = [&](GLenum, GLuint, GLsizei n, const GLchar* text) { group.assign(text, size_t(n)); };
  const std::vector<uint8_t> px = one_pass();
  write_png("shape_sphere.png", px);
  EXPECT_EQ(group, "UI: Shape");
  const double r = 1.05105;
  const double expected = std::tan(std::asin(r / 10)) / std::tan(PI / 6) * (W / 2.0);
  EXPECT_NEAR(outermost_on_diagonal(px, 100), expected, 1.5);
  EXPECT_EQ(pixel(px, {0.5, 0.3, 0}).a, 0) << "inside the silhouette, off the circles";
  EXPECT_EQ(pixel(px, {1.5, 1.5, 0}).a, 0) << "outside";
}

TEST_F(Overlay_Nodes_Gl, ShapeBoxHiddenEdgesDashedAtHalfStrength) {
  ctx->specific_manips = {shape(1, {1.05, 1.05, 1.05})};
  const std::vector<uint8_t> px = one_pass();
  write_png("shape_box.png", px);
  EXPECT_NEAR(column_sum(px, {0.3, 1.05, 1.05}), 255, 20) << "near edge, solid";
  EXPECT_EQ(pixel(px, {0.3, 0.2, 1.05}).a, 0) << "the proxy cube draws nothing";
  int strongest = 0, drawn = 0, gaps = 0;
  for (double x = -0.8; x <= 0.8; x += 0.02) {
    const int a = column_sum(px, {x, 1.05, -1.05});
    strongest = std::max(strongest, a);
    drawn += a > 100;
    gaps += a == 0;
  }
  EXPECT_LE(strongest, 140) << "hidden edge at half alpha";
  EXPECT_GT(drawn, 10);
  EXPECT_GT(gaps, 10);
}

TEST_F(Overlay_Nodes_Gl, ShapeSpiralSolidAndUnknownModesTransparent) {
  Manip spiral = shape(12, {1, 1, 1});
  spiral.offset = {1, 2, 2};  // radius, revolutions, height
  spiral.scale = {50, 50, 50};  // pinching: half the radius at the top
  ctx->specific_manips = {spiral};
  const std::vector<uint8_t> px = one_pass();
  write_png("shape_spiral.png", px);
  // Mirrored through the origin: the start (0, -1, 0) of the model lands
  // at (0, 1, 0), a quarter of the way up at (0, -0.875, 0.5).
  EXPECT_NEAR(column_sum(px, {0, 1, 0}), 255, 20);
  EXPECT_NEAR(column_sum(px, {0, -0.875, 0.5}), 255, 20);

  ctx->specific_manips = {shape(13, {1, 1, 1})};
  EXPECT_EQ(covered(one_pass()), 0);
}

TEST_F(Overlay_Nodes_Gl, ShapeTorusSilhouette) {
  Manip torus = shape(4, {2.5, 2.5, 2.5});
  torus.scale = {2, 0.525, 0};  // ring and tube radii
  ctx->specific_manips = {torus};
  const std::vector<uint8_t> px = one_pass();
  write_png("shape_torus.png", px);
  const double expected = 2.5275 / 10 / std::tan(PI / 6) * (W / 2.0);
  EXPECT_NEAR(outermost_on_diagonal(px, 100), expected, 2);
  // Through the hole nothing is hit: no silhouette at the centre.
  EXPECT_EQ(at(px, W / 2 + 3, H / 2 + 3).a, 0);
}

}  // namespace

namespace {

Manip torus_force(double r1, double r2, Vec3 strengths) {
  Manip m = manip_at({0, 0, 0});
  m.kind = Manip_Kind::Torus_Force;
  m.matrix = mat4d_identity();
  m.start_scale = {r1, r1, r1};
  m.scale = {r2, 2, r2};
  m.values = strengths;
  return m;
}

// Seen from +z, each pixel's class (fill, veil, empty) is that of a CPU ray
// cast against the two tubes, away from their edges and the centre circle.
TEST_F(Overlay_Nodes_Gl, TorusForceClassesMatchARayCast) {
  ctx->specific_manips = {torus_force(0.3, 0.6, {0, 0, 0})};
  const std::vector<uint8_t> px = one_pass();
  write_png("torus_force.png", px);
  enum Class { Empty, Veil, Fill, Other };
  const auto observed = [](Rgba c) {
    if (c.a == 0) return Empty;
    if (std::abs(c.a - 102) <= 2 && c.r + c.g + c.b == 0) return Veil;
    if (std::abs(c.a - 26) <= 2 && c.b > c.r) return Fill;
    return Other;
  };
  const double t = std::tan(PI / 6);
  const double margin = 0.12;  // 2.5 pixels at the torus' depth
  int compared = 0, wrong = 0, fills = 0;
  for (int y = 0; y < H; y += 3)
    for (int x = 0; x < W; x += 3) {
      const Vec3 dir{((x + 0.5) / W * 2 - 1) * t, ((y + 0.5) / H * 2 - 1) * t, -1};
      const Vec3 e = ctx->camera.position;
      // Closest approach of the ray to the ring, sampled finely through its slab.
      double closest = 1e9;
      for (double z = 1; z >= -1; z -= 0.004) {
        const Vec3 q = e + dir * (e[2] - z);
        closest = std::min(closest, std::hypot(std::hypot(q[0], q[1]) - 2, q[2]));
      }
      const Vec3 at_ground = e + dir * e[2];
      const bool near_circle = std::abs(std::hypot(at_ground[0], at_ground[1]) - 2) < margin;
      if (std::abs(closest - 0.3) < margin || std::abs(closest - 0.6) < margin || near_circle) continue;
      const Class want = closest < 0.3 ? Fill : closest < 0.6 ? Veil : Empty;
      ++compared;
      fills += want == Fill;
      if (observed(at(px, x, y)) != want) ++wrong;
    }
  EXPECT_GT(compared, 5000);
  EXPECT_GT(fills, 50);
  EXPECT_EQ(wrong, 0);
}

TEST_F(Overlay_Nodes_Gl, TorusTwistArcSweepsAndHoveredQuarterTurnsWhite) {
  // From the side: the quarter-0 twist circle faces the camera.
  Manip_Camera& cam = ctx->camera;
  cam.position = {0, -10, 0};
  cam.forward = {0, 1, 0};
  cam.right = {1, 0, 0};
  cam.up = {0, 0, 1};
  ctx->view_projection = overlay_test::view_projection(cam, W, H);
  ctx->specific_manips = {torus_force(0, 0, {2, 0, 0})};
  std::vector<uint8_t> px = one_pass();
  write_png("torus_force_twist.png", px);
  const double r = 0.7 * 0.75 * ctx->specific_manips[0].gizmo_scale;
  const double d = r * std::sqrt(0.5);
  // Twist 2 sweeps the circle's own angles -pi/2 to pi/2: the outer half.
  const Vec3 swept{2 + d, 0, d}, unswept{2 - d, 0, d}, mirrored{-2 - d, 0, d};
  EXPECT_GT(line_alpha(px, swept), 100);
  EXPECT_EQ(line_alpha(px, unswept), 0);
  const Rgba blue = pixel(px, swept);
  EXPECT_GT(blue.b, blue.r + 20);

  ctx->specific_manips[0].axes = {true, false, false};
  ctx->specific_manips[0].handle_index = {0, 0, 0};
  px = one_pass();
  write_png("torus_force_hover.png", px);
  const auto peak = [&](Vec3 p) {
    const auto [x, y] = pixel_of(p);
    Rgba best;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (const Rgba c = at(px, int(x) + dx, int(y) + dy); c.a > best.a) best = c;
    return best;
  };
  const Rgba white = peak(swept), other = peak(mirrored);
  EXPECT_GT(white.a, 100);
  EXPECT_NEAR(white.r, white.b, 3) << "the hovered quarter is white";
  EXPECT_GT(other.a, 100);
  EXPECT_GT(other.b, other.r + 20) << "the other quarters stay blue";
}

}  // namespace

namespace {

// A field visualisation over a box at the origin with the given cells of
// one world unit each, reading `vectors` from its own grid buffer, and a
// distance texture of the viewport's size holding `scene_distance`.
class Field_Gl : public Overlay_Nodes_Gl {
 protected:
  void TearDown() override {
    if (buffer != 0) gl::api.DeleteBuffers(1, &buffer);
    if (texture != 0) gl::api.DeleteTextures(1, &texture);
    Overlay_Nodes_Gl::TearDown();
  }
  Manip field(Vec3 size, const std::vector<std::array<float, 4>>& vectors, float scene_distance) {
    if (buffer == 0) gl::api.CreateBuffers(1, &buffer);
    std::vector<std::array<float, 4>> data = vectors;
    data.resize(data.size() * 2);  // room for the partial maxima behind the cells
    gl::api.NamedBufferData(buffer, GLsizeiptr(data.size() * 16), data.data(), GL_STATIC_DRAW);
    if (texture == 0) {
      gl::api.CreateTextures(GL_TEXTURE_2D, 1, &texture);
      gl::api.TextureStorage2D(texture, 1, GL_RGBA32F, W, H);
    }
    const std::vector<float> texels(size_t(W) * H * 4, scene_distance);
    gl::api.TextureSubImage2D(texture, 0, 0, 0, W, H, GL_RGBA, GL_FLOAT, texels.data());
    ctx->vector_grid_buffer = buffer;
    ctx->voxel_size = 0.1;
    Manip m = manip_at({0, 0, 0});
    m.kind = Manip_Kind::Simulation_Grid;
    m.start_scale = size;
    m.scale = {1, 0, 1};  // density, minimum size, size
    m.matrix = mat4d_identity();
    m.length = 5;  // full size at length 5
    m.grid_max_index = -1;
    m.grid_render_handle = texture;
    m.grid_lines = 1;
    m.grid_arrows = int64_t(vectors.size());
    return m;
  }
  uint32_t buffer = 0, texture = 0;
};

TEST_F(Field_Gl, AGridItsBufferCouldNotHoldDrawsOnlyItsBox) {
  // The buffer's sizing failed (beyond the storage-block limit, or out of
  // memory): nothing may read past its empty store.
  Manip m = field({2, 3, 4}, std::vector<std::array<float, 4>>(24), 1e9f);
  m.grid_arrows = 0;
  int instanced = 0, boxes = 0;
  Gl_Spy<&gl::Api::DrawArraysInstanced> inst;
  inst.on_call = [&](GLenum, GLint, GLsizei, GLsizei) { ++instanced; };
  Gl_Spy<&gl::Api::DrawArrays> draw;
  draw.on_call = [&](GLenum, GLint, GLsizei) { ++boxes; };
  bind_pass_inputs();
  for (const int64_t slice : {0, 1}) {
    for (const int64_t lines : {0, 1}) {
      m.subtype = slice;
      m.grid_lines = lines;
      ctx->specific_manips = {m};
      render_manip_specific(*ctx, {0, 0, W, H}, 0);
    }
  }
  EXPECT_EQ(instanced, 0);
  EXPECT_EQ(boxes, 4);
}

TEST_F(Field_Gl, ArrowsPassCallsGroupsAndDepthState) {
  Manip m = field({2, 3, 4}, std::vector<std::array<float, 4>>(24), 1e9f);
  m.grid_lines = 0;  // solid arrows
  ctx->specific_manips = {m};
  std::vector<std::string> groups;
  std::vector<std::array<int, 3>> instanced;
  std::vector<std::array<int, 2>> draws;
  Gl_Spy<&gl::Api::PushDebugGroup> push;
  push.on_call = [&](GLenum, GLuint, GLsizei n, const GLchar* text) { groups.emplace_back(text, size_t(n)); };
  Gl_Spy<&gl::Api::PopDebugGroup> pop;
  Gl_Spy<&gl::Api::DrawArrays> draw;
  draw.on_call = [&](GLenum, GLint first, GLsizei count) { draws.push_back({first, count}); };
  Gl_Spy<&gl::Api::DrawArraysInstanced> inst;
  inst.on_call = [&](GLenum, GLint first, GLsizei count, GLsizei n) { instanced.push_back({first, count, n}); };
  bool depth_during = false;
  Gl_Spy<&gl::Api::Enable> enable;
  enable.on_call = [&](GLenum cap) { depth_during |= cap == GL_DEPTH_TEST; };
  bind_pass_inputs();
  render_manip_specific(*ctx, {0, 0, W, H}, 0);

  EXPECT_EQ(groups, (std::vector<std::string>{"UI: Render Manip Specific Vector Force Base",
                                              "UI: Render Manip Specific Vector Force Arrows"}));
  EXPECT_EQ(pop.calls, 2);
  const Shape_Slot box = ctx->slot(Vertex_Shape::Vector_Force), arrow = ctx->slot(Vertex_Shape::Arrow_Normals);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0], (std::array<int, 2>{int(box.start), int(box.count)}));
  ASSERT_EQ(instanced.size(), 1u);
  EXPECT_EQ(instanced[0], (std::array<int, 3>{int(arrow.start), int(arrow.count / 2), 24}));
  EXPECT_TRUE(depth_during);
  EXPECT_FALSE(gl::api.IsEnabled(GL_DEPTH_TEST)) << "off again after the arrows";

  // Slice mode: the 2D group and a slice's worth of instances; no depth test.
  groups.clear();
  instanced.clear();
  depth_during = false;
  ctx->specific_manips[0].subtype = 1;
  ctx->specific_manips[0].grid_axis = 2;
  render_manip_specific(*ctx, {0, 0, W, H}, 0);
  EXPECT_EQ(groups.back(), "UI: Render Manip Specific Vector Force 2D");
  ASSERT_EQ(instanced.size(), 1u);
  EXPECT_EQ(instanced[0][2], 6);
  EXPECT_FALSE(depth_during);

  // Density 0: the box alone.
  instanced.clear();
  draws.clear();
  ctx->specific_manips[0].scale[0] = 0;
  render_manip_specific(*ctx, {0, 0, W, H}, 0);
  EXPECT_EQ(draws.size(), 1u);
  EXPECT_TRUE(instanced.empty());
}

// Sums of one channel (0 to 3: r, g, b, a) over five pixels across a line
// through a world point, less those of a picture without the arrows: the
// box and the slice plane drop out. `across_x` sums a row (for a vertical
// line on screen), else a column.
int arrow_sum(const std::vector<uint8_t>& px, const std::vector<uint8_t>& base, std::array<double, 2> at_px,
              int channel, bool across_x) {
  int s = 0;
  for (int k = -2; k <= 2; ++k) {
    const int x = int(at_px[0]) + (across_x ? k : 0), y = int(at_px[1]) + (across_x ? 0 : k);
    const size_t i = (size_t(y) * W + size_t(x)) * 4 + size_t(channel);
    s += int(px[i]) - int(base[i]);
  }
  return s;
}

TEST_F(Field_Gl, LineArrowOfOneCellAtItsCentre) {
  // Grid (2, 3, 4): instance 17 is the cell (1, 1, 1), centred (0.5, 0, -0.5).
  std::vector<std::array<float, 4>> vectors(24);
  ctx->specific_manips = {field({2, 3, 4}, vectors, 1e9f)};
  const std::vector<uint8_t> base = one_pass();  // zero vectors, no minimum size: no arrows
  vectors[17] = {5, 0, 0, 0};
  ctx->specific_manips = {field({2, 3, 4}, vectors, 1e9f)};
  const std::vector<uint8_t> px = one_pass();
  write_png("field_3d_line.png", px);
  const auto sum = [&](Vec3 p) { return arrow_sum(px, base, pixel_of(p), 3, false); };
  // Full size: 2 x 0.4 x 1.625 = 1.3 long, along +x.
  EXPECT_NEAR(sum({0.5, 0, -0.5}), 255, 25);
  EXPECT_NEAR(sum({0.5 - 0.5, 0, -0.5}), 255, 25);
  EXPECT_GT(sum({0.5 + 0.55, 0, -0.5}), 400) << "the head's barbs beside the shaft";
  EXPECT_EQ(sum({0.5 + 0.8, 0, -0.5}), 0) << "beyond the tip";
  EXPECT_EQ(sum({0.5 - 0.8, 0, -0.5}), 0) << "behind the tail";

  // Coloured by cell: (1, 0, 0) of a (2, 2, 2) grid is (0, 1, 1).
  std::vector<std::array<float, 4>> eight(8);
  eight[4] = {5, 0, 0, 0};
  Manip cells = field({2, 2, 2}, eight, 1e9f);
  cells.grid_color = 1;
  ctx->specific_manips = {cells};
  const std::vector<uint8_t> coloured = one_pass();
  write_png("field_3d_cell_colour.png", coloured);
  Rgba best;
  const auto [x, y] = pixel_of({0.5, -0.5, -0.5});
  for (int dy = -2; dy <= 2; ++dy)
    if (const Rgba c = at(coloured, int(x), int(y) + dy); c.a > best.a) best = c;
  EXPECT_GT(best.a, 120);
  EXPECT_LE(best.r, 2);
  EXPECT_NEAR(best.g, best.a, 2);
  EXPECT_NEAR(best.b, best.a, 2);

  // The scene nearer than the arrows hides them.
  ctx->specific_manips = {field({2, 3, 4}, vectors, 1.0f)};
  EXPECT_EQ(arrow_sum(one_pass(), base, pixel_of({0.5, 0, -0.5}), 3, false), 0);
}

TEST_F(Field_Gl, SliceArrowsHeatMapAndSceneTest) {
  // A z slice through the middle of a 4 x 4 x 1 box: cell (1, 2) is
  // instance 6, centred (-0.5, 0.5) in the slice.
  const auto slice = [&](const std::vector<std::array<float, 4>>& v, float scene) {
    Manip m = field({4, 4, 1}, v, scene);
    m.subtype = 1;
    m.grid_axis = 2;
    m.values = {0, 0, 0.5};
    m.toggle = true;  // heat map
    return m;
  };
  std::vector<std::array<float, 4>> vectors(16);
  ctx->specific_manips = {slice(vectors, 1e9f)};
  const std::vector<uint8_t> base = one_pass();
  vectors[6] = {0, 5, 7, 0};  // in-plane part (0, 5): along +y, full size
  ctx->specific_manips = {slice(vectors, 1e9f)};
  const std::vector<uint8_t> px = one_pass();
  write_png("field_slice.png", px);
  // 0.4 x 2.2 = 0.88 cells long, from (-0.5, 0.06) to (-0.5, 0.94): a
  // vertical line on screen, summed across a row. Red at m = 1; the plane
  // below it is black, so the red is the arrow's alone.
  const auto sum = [&](const std::vector<uint8_t>& img, Vec3 p, int channel) {
    return arrow_sum(img, base, pixel_of(p), channel, true);
  };
  EXPECT_NEAR(sum(px, {-0.5, 0.3, 0}, 0), 255, 25) << "red at m = 1";
  EXPECT_LE(std::abs(sum(px, {-0.5, 0.3, 0}, 2)), 5);
  EXPECT_EQ(sum(px, {-0.5, 1.2, 0}, 0), 0) << "beyond the tip";
  EXPECT_EQ(sum(px, {-0.5, -0.2, 0}, 0), 0) << "behind the tail";

  ctx->specific_manips = {slice(vectors, 1.0f)};
  EXPECT_EQ(sum(one_pass(), {-0.5, 0.3, 0}, 0), 0) << "behind the scene";
}

}  // namespace

namespace {

// One solid arrow at the origin, seen from just above: its head is wide,
// its shaft thin, so the side of the head shows where it points.
TEST_F(Field_Gl, SolidArrowTurnsOntoItsVector) {
  set_camera({0, 0, 3}, 60);
  struct Case {
    const char* name;
    std::array<float, 4> vector;
    double head_x;  // where the head's side lies; 0: seen end-on, drawn at the centre
  };
  const Case cases[] = {
      {"along +x", {5, 0, 0, 0}, 0.2},
      {"along -x", {-5, 0, 0, 0}, -0.2},
      {"exactly against +z: half a turn", {0, 0, -5, 0}, 0},
      {"zero: left as built", {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    Manip m = field({1, 1, 1}, {c.vector}, 1e9f);
    m.grid_lines = 0;
    m.yaw = 1;  // shaft thickness
    m.scale[1] = 0.5;  // minimum size, so that the zero vector shows
    ctx->specific_manips = {m};
    const std::vector<uint8_t> px = one_pass();
    if (c.head_x > 0) write_png("field_3d_solid.png", px);
    if (c.head_x != 0) {
      EXPECT_GT(pixel(px, {c.head_x, 0.05, 0}).a, 200) << c.name << ": the head";
      EXPECT_EQ(pixel(px, {-c.head_x, 0.05, 0}).a, 0) << c.name << ": beside the thin shaft";
    } else {
      EXPECT_GT(pixel(px, {0, 0, 0}).a, 200) << c.name;
      EXPECT_EQ(pixel(px, {0.3, 0, 0}).a, 0) << c.name;
    }
  }
}

}  // namespace

namespace {

void marker(const char* text) {
  gl::api.DebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 0, GL_DEBUG_SEVERITY_NOTIFICATION, -1,
                             text);
}

// One pass over records of every drawn kind, with two that draw nothing,
// between markers; check_node_trace.py counts the same calls in a trace.
TEST_F(Field_Gl, TracedRecords) {
  Manip light = manip_at({0, 0, 0});
  light.kind = Manip_Kind::Point_Light;
  light.start_scale = {1, 1, 1};
  Manip spot = manip_at({0, 0, 0});
  spot.kind = Manip_Kind::Spot_Light;
  spot.values[0] = 1;
  spot.aim_point = {0, 0, -3};
  spot.start_rotation = {0, 0, 0, 1};
  Manip skipped = manip_at({0, 0, 0});
  skipped.kind = Manip_Kind::Camera;
  Manip force = manip_at({0, 0, 0});
  force.kind = Manip_Kind::Point_Force;
  force.start_scale = {1, 1, 1};
  force.scale = {2, 2, 2};
  Manip box;
  box.kind = Manip_Kind::Domain_Box;
  box.start_scale = {4, 4, 4};
  Manip shape_record = manip_at({0, 0, 0});
  shape_record.kind = Manip_Kind::Shape;
  shape_record.start_scale = {1, 1, 1};
  shape_record.matrix = mat4d_identity();
  Manip grid = field({2, 3, 4}, std::vector<std::array<float, 4>>(24, {1, 0, 0, 0}), 1e9f);
  grid.grid_lines = 0;
  ctx->specific_manips = {light, spot, skipped, force, Manip{}, box, shape_record, grid};

  Gl_Spy<&gl::Api::DrawArrays> draw;
  Gl_Spy<&gl::Api::DrawArraysInstanced> instanced;
  bind_pass_inputs();
  marker("phase nodes");
  render_manip_specific(*ctx, {0, 0, W, H}, 0);
  marker("phase end");
  gl::api.Finish();
  // One draw per record with an overlay, the field visualisation two.
  EXPECT_EQ(draw.calls, 6);
  EXPECT_EQ(instanced.calls, 1);
}

}  // namespace

namespace {

// Orthographic: every proxy ray leaves the camera plane at its own
// fragment along the view direction, so the point force shows as a disc of
// its true radii; the light's eye is one view width away.
TEST_F(Overlay_Nodes_Gl, OrthographicPointForceAndPointLight) {
  Manip_Camera& cam = ctx->camera;
  cam.orthographic = true;
  cam.orthographic_width = 4;
  const double hw = 4, hh = 4, n = 0.1, f = 1000;
  const std::array<double, 4> rows[4] = {
      {1 / hw, 0, 0, 0}, {0, 1 / hh, 0, 0}, {0, 0, -2 / (f - n), 2 * (cam.position[2] - n) / (f - n) - 1}, {0, 0, 0, 1}};
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) ctx->view_projection[4 * c + r] = rows[r][c];
  Manip m = manip_at({0, 0, 0});
  m.kind = Manip_Kind::Point_Force;
  m.start_scale = {1, 1, 1};
  m.scale = {2, 2, 2};
  ctx->specific_manips = {m};
  const std::vector<uint8_t> px = one_pass();
  write_png("point_force_ortho.png", px);
  const Rgba fill = premultiplied(115 / 255.0, 192 / 255.0, 254 / 255.0, 0.1);
  expect_near(pixel(px, {0.5, 0.6, 0}), fill, 2, "within the inner radius");
  expect_near(pixel(px, {1.2, 1.0, 0}), Rgba{0, 0, 0, 102}, 2, "between the radii");
  expect_near(pixel(px, {1.6, 1.6, 0}), Rgba{}, 0, "beyond the outer radius");

  // A point light: its silhouette is the bulb's outline seen from one view
  // width away, radius sqrt(1 - 1/16) for a bulb of 1.
  Manip light = manip_at({0, 0, 0});
  light.kind = Manip_Kind::Point_Light;
  light.start_scale = {1, 1, 1};
  ctx->specific_manips = {light};
  const std::vector<uint8_t> lit = one_pass();
  write_png("point_light_ortho.png", lit);
  EXPECT_NEAR(outermost_on_diagonal(lit, 40), std::sqrt(1 - 1.0 / 16) / hw * (W / 2.0), 1.5);
}

}  // namespace
