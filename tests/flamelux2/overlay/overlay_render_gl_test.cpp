// The overlay pass on the GPU (llvmpipe, 320 x 180): the gizmo programs
// drawn through render_overlay into the overlay target, the four jittered
// passes summed into the accumulation texture, the calls each pass makes,
// and the reload of program sources from the developer directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_render.h"
#include "flamelux2/renderer/render.h"
#include "flamelux2/shader/render.h"
#include "flamelux2/simulator/shader_sources.h"
#include "overlay_render_support.h"
#include "qts/runtime.h"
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

constexpr int W = 320, H = 180;
constexpr double PI = std::numbers::pi;

// Records log lines while it lives.
struct Log_Lines {
  struct Line {
    Log_Level level;
    std::string text;
  };
  std::vector<Line> lines;
  Logger saved;
  // The logger takes a plain function and a data pointer, so the recorder is static and gets its
  // object back through data.
  static void record(void* data, Log_Level level, std::string_view text, Logger_Options,
                     const std::source_location&) {
    static_cast<Log_Lines*>(data)->lines.push_back({level, std::string(text)});
  }
  // The old logger is saved in the initialiser, before the body replaces it. The new one holds
  // this object's address, so a Log_Lines must stay where it was built, and nested ones must end
  // in reverse order for the right logger to come back.
  Log_Lines() : saved(context().logger) { context().logger = Logger{record, this, Log_Level::DEBUG, 0}; }
  ~Log_Lines() { context().logger = saved; }
  // Matches a substring at exactly one level, and counts a line once however often the text occurs
  // in it.
  int count(Log_Level level, std::string_view text) const {
    int n = 0;
    for (const Line& l : lines) n += l.level == level && l.text.find(text) != std::string::npos;
    return n;
  }
};

class Overlay_Gl : public test_support::Gl_Context_Test {
 protected:
  void SetUp() override {
    width = W;
    height = H;
    Gl_Context_Test::SetUp();
    ctx = create_context();
    const Context cam = overlay_test::look_down_z(W, H);
    ctx->camera = cam.camera;
    ctx->view_projection = cam.view_projection;
    ctx->framebuffer_size = {W, H};
    ctx->manip_scale = 0.5;  // gizmo unit 1.9 world units at distance 10
    renderer = renderer::viewport_renderer_create(ctx->framebuffer_size);
  }
  void TearDown() override {
    // The renderer and the context go first, while the GL context that the base class tears down
    // last is still there to release their objects.
    renderer::viewport_renderer_destroy(renderer);
    destroy_context(ctx);
    Gl_Context_Test::TearDown();
  }

  // RGBA8 texels, rows from the bottom.
  std::vector<uint8_t> read(const renderer::Render_Texture& t) const {
    std::vector<uint8_t> px(size_t(t.width) * t.height * 4);
    // The texture is named directly, so reading it back leaves the texture bindings alone. Rows of
    // four-byte texels satisfy the default pack alignment, so the vector needs no padding.
    gl::api.GetTextureImage(t.handle, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
    return px;
  }
  static Rgba at(const std::vector<uint8_t>& px, int x, int y) {
    // The row stride is W, not the width of the texture that was read, so this fits images of the
    // full view size. Neither x nor y is checked against the image.
    const size_t i = (size_t(y) * W + size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
  // The pixel of a world point under the un-jittered camera.
  std::array<int, 2> pixel_of(Vec3 p) const {
    // Clip space is divided by w, moved from -1..1 to 0..1 and scaled to pixels: NDC (0, 0) gives
    // (160, 90). The cast truncates and nothing is clamped, so the point must lie in front of the
    // eye and inside the view.
    const Vec4 c = mat4d_apply(ctx->view_projection, {p[0], p[1], p[2], 1});
    return {int((c[0] / c[3] + 1) / 2 * W), int((c[1] / c[3] + 1) / 2 * H)};
  }
  Rgba pixel(const std::vector<uint8_t>& px, Vec3 p) const {
    const auto [x, y] = pixel_of(p);
    return at(px, x, y);
  }
  std::vector<uint8_t> one_pass(int jitter = 0) {
    // The image returned holds this single pass. Summing passes into the accumulation texture is a
    // separate call, draw_fullscreen_texture.
    renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, jitter);
    return read(renderer->overlay_color);
  }
  // Rows from the top, as a checked PNG in the test output folder.
  static void write_png(const std::string& name, const std::vector<uint8_t>& bottom_up) {
    std::vector<uint8_t> rgba(bottom_up.size());
    const size_t row = size_t(W) * 4;
    // GL hands rows over from the bottom and PNG wants them from the top, so output row 0 is
    // copied from row 179.
    for (size_t y = 0; y < size_t(H); ++y)
      std::copy_n(bottom_up.begin() + std::ptrdiff_t((size_t(H) - 1 - y) * row), row,
                  rgba.begin() + std::ptrdiff_t(y * row));
    const std::filesystem::path out = test_support::output_dir();
    const std::filesystem::path raw = test_support::temp_dir() / (name + ".rgba");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the encoder below opens it.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
    const std::filesystem::path png = out / name;
    const test_support::Command_Result encode = test_support::run_command(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('RGBA', (" + std::to_string(W) +
        ", " + std::to_string(H) + "), open(sys.argv[1], 'rb').read()).save(sys.argv[2])\" '" + raw.string() + "' '" +
        png.string() + "'");
    // A missing python3, Pillow or pngcheck makes the test fail here, but the pixel checks that
    // follow still run.
    EXPECT_EQ(encode.status, 0) << name;
    EXPECT_EQ(test_support::run_command("pngcheck -v '" + png.string() + "' >/dev/null").status, 0) << name;
  }

  Context* ctx = nullptr;
  renderer::Viewport_Renderer* renderer = nullptr;
};

TEST_F(Overlay_Gl, EveryProgramLinks) {
  for (Program_Slot s : {Program_Slot::Move, Program_Slot::Rotate, Program_Slot::Scale, Program_Slot::Manipdot}) {
    // Stops the test on a null program, since the next lines dereference it.
    ASSERT_NE(ctx->program(s), nullptr);
    EXPECT_NE(ctx->program(s)->handle, 0u) << ctx->program(s)->vertex_path;
    EXPECT_FALSE(ctx->program(s)->watching);
  }
  EXPECT_NE(renderer->accumulation_program->handle, 0u);
}

TEST_F(Overlay_Gl, MoveGizmoColoursHoverAndSegmentsBehindTheEye) {
  ctx->gizmo_mode = Gizmo_Mode::Move;
  ctx->manips = {manip_at({0, 0, 0})};
  // Fills gizmo_scale from the camera and the view size, so it has to run after the manipulators
  // are set and before s is read. The other tests that place points in gizmo units keep the same
  // order.
  update_gizmo_scales(*ctx, {W, H}, 1.0);
  const double s = ctx->manips[0].gizmo_scale;
  const Vec3 tip{1.0 * s, 0, 0};  // inside the X arrow head

  std::vector<uint8_t> idle = one_pass();
  write_png("move_idle.png", idle);
  expect_near(pixel(idle, tip), premultiplied(1, 45 / 255.0, 70 / 255.0, 1), 2, "X head, idle");
  EXPECT_EQ(at(idle, 2, 2).a, 0) << "nothing drawn far from the gizmo";

  ctx->manips[0].axes = {true, false, false};
  std::vector<uint8_t> hovered = one_pass();
  write_png("move_x_hovered.png", hovered);
  expect_near(pixel(hovered, tip), premultiplied(1, 1, 1, 1), 2, "X head, hovered");
  expect_near(pixel(hovered, {0, 1.0 * s, 0}), premultiplied(28 / 255.0, 170 / 255.0, 2 / 255.0, 1), 2, "Y head");

  // Behind the eye: neither the meshes nor the axis stripes leave a pixel.
  ctx->manips = {manip_at({0, 0, 14})};
  // The eye is at z = 10 looking down -z, so a gizmo at z = 14 is 4 units behind it. Its scale is
  // set by hand, as update_gizmo_scales does not run again for this new manipulator.
  ctx->manips[0].gizmo_scale = 1;
  const std::vector<uint8_t> behind = one_pass();
  int covered = 0;
  // Starts at byte 3 and steps by 4, which visits the alpha of each texel and counts those with
  // any coverage.
  for (size_t i = 3; i < behind.size(); i += 4) covered += behind[i] != 0;
  EXPECT_EQ(covered, 0);
}

TEST_F(Overlay_Gl, OrthographicViewDrawsTheGizmoAndItsStripes) {
  // Orthographic: NDC x is the right offset over the view width, y the up
  // offset over the height in world units; depth linear from 0.1 to 1000.
  Manip_Camera& cam = ctx->camera;
  cam.orthographic = true;
  cam.orthographic_width = 8;
  // hh is 8 * 180 / 320 = 4.5, which keeps a world unit equally long in pixels on both axes.
  const double hw = 8, hh = 8.0 * H / W, n = 0.1, f = 1000;
  const std::array<double, 4> rows[4] = {
      {1 / hw, 0, 0, 0}, {0, 1 / hh, 0, 0}, {0, 0, -2 / (f - n), 2 * (cam.position[2] - n) / (f - n) - 1}, {0, 0, 0, 1}};
  // The table is written row by row for reading, while the matrix is stored by columns, hence the
  // index 4 * c + r. Its third row takes a distance n from the camera to depth -1 and a distance f
  // to +1.
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) ctx->view_projection[4 * c + r] = rows[r][c];
  ctx->gizmo_mode = Gizmo_Mode::Move;
  ctx->manips = {manip_at({0, 0, 0})};
  ctx->manip_scale = 4;  // the arrow heads clear of the dot
  update_gizmo_scales(*ctx, {W, H}, 1.0);
  const double s = ctx->manips[0].gizmo_scale;
  const std::vector<uint8_t> px = one_pass();
  write_png("move_orthographic.png", px);
  expect_near(pixel(px, {1.0 * s, 0, 0}), premultiplied(1, 45 / 255.0, 70 / 255.0, 1), 2, "X head");
  EXPECT_GT(pixel(px, {0, 0.5 * s, 0}).a, 0) << "Y axis stripe";
}

TEST_F(Overlay_Gl, JitterIndexOutsideThePassesDrawsNothing) {
#ifndef NDEBUG
  // In a debug build the bad index would end the whole test program at the assertion, so this
  // behaviour can be tested in release builds only.
  GTEST_SKIP() << "a debug build stops at the assertion";
#else
  ctx->gizmo_mode = Gizmo_Mode::Move;
  ctx->manips = {manip_at({0, 0, 0})};
  Gl_Spy<&gl::Api::DrawArrays> draws;
  for (int bad : {-1, 4}) renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, bad);
  EXPECT_EQ(draws.calls, 0);
  // Index 3 is the last valid pass. It draws the gizmo and its dot, which shows that the zero
  // above comes from the index and not from an empty scene.
  renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, 3);
  EXPECT_EQ(draws.calls, 2);
#endif
}

TEST_F(Overlay_Gl, ScaleDragShowsOnlyTheCopiesAndTheGuideLine) {
  ctx->gizmo_mode = Gizmo_Mode::Scale;
  ctx->manips = {manip_at({0, 0, 0})};
  update_gizmo_scales(*ctx, {W, H}, 1.0);
  const double s = ctx->manips[0].gizmo_scale;
  const Vec3 on_y_line{0, 0.45 * s, 0};
  // Eight pixels from the right edge at the height of the gizmo's centre: far beyond the arrows,
  // where a line across the whole screen is the one thing that can leave colour.
  const std::array<int, 2> far_on_x{W - 8, pixel_of({0, 0, 0})[1]};

  const std::vector<uint8_t> idle = one_pass();
  write_png("scale_idle.png", idle);
  EXPECT_GT(pixel(idle, on_y_line).a, 0) << "Y axis line";
  EXPECT_EQ(at(idle, far_on_x[0], far_on_x[1]).a, 0) << "no guide line while idle";

  ctx->manips[0].axes = {true, false, false};
  ctx->manips[0].dragging = true;
  const std::vector<uint8_t> drag = one_pass();
  write_png("scale_drag_x.png", drag);
  EXPECT_EQ(pixel(drag, on_y_line).a, 0) << "axis lines hidden during the drag";
  const Rgba guide = at(drag, far_on_x[0], far_on_x[1]);
  EXPECT_GT(guide.a, 100) << "X guide line across the screen";
  // More red than green tells the X guide line from the green of the Y axis.
  EXPECT_GT(guide.r, guide.g);
  // The guide line lies behind the rest of the gizmo, at NDC depth 0.999.
  std::vector<float> depth(size_t(W) * H);
  gl::api.GetTextureImage(renderer->overlay_depth.handle, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                          GLsizei(depth.size() * sizeof(float)), depth.data());
  // NDC depth -1..1 is stored as 0..1, so 0.999 becomes 0.5 * 0.999 + 0.5 = 0.9995.
  EXPECT_NEAR(depth[size_t(far_on_x[1]) * W + size_t(far_on_x[0])], 0.5 * 0.999 + 0.5, 1e-5);
}

TEST_F(Overlay_Gl, RotateSectorShadesWholeTurnsAndHidesOtherRings) {
  ctx->gizmo_mode = Gizmo_Mode::Rotate;
  Manip m = manip_at({0, 0, 0});
  m.axes = {false, false, true};
  m.dragging = true;
  ctx->manips = {m};
  update_gizmo_scales(*ctx, {W, H}, 1.0);
  const double s = ctx->manips[0].gizmo_scale;
  // Gives a point on the plane of the Z ring, from an angle in degrees counted from +x towards +y
  // and a radius in gizmo units, so r = 1 lies on the ring itself.
  const auto polar = [&](double deg, double r) {
    return Vec3{r * s * std::cos(deg * PI / 180), r * s * std::sin(deg * PI / 180), 0};
  };
  const auto blue = [](double a) { return premultiplied(0, 137 / 255.0, 1, a); };
  // Each turn lays one layer of alpha 0.5. A sweep of 2.5 pi is 450 degrees: 225 degrees is
  // covered once, while 45 degrees is covered twice and reaches 1 - 0.5 * 0.5 = 0.75. A quarter
  // turn covers 45 degrees once and leaves 225 degrees empty.
  const struct {
    const char* name;
    double sweep;
    double inside, outside;
  } cases[] = {
      {"one and a quarter turns", 2.5 * PI, 0.75, 0.5},
      {"a quarter turn", 0.5 * PI, 0.5, 0.0},
  };
  for (const auto& c : cases) {
    // The sector runs from the start value to the current one, so with a start of 0 the value is
    // the sweep itself.
    ctx->manips[0].start_values[0] = 0;
    ctx->manips[0].values[0] = c.sweep;
    const std::vector<uint8_t> px = one_pass();
    write_png(std::string("rotate_drag_") + (c.sweep > 2 * PI ? "turns" : "quarter") + ".png", px);
    expect_near(pixel(px, polar(45, 0.5)), blue(c.inside), 2, std::string(c.name) + ", inside");
    expect_near(pixel(px, polar(225, 0.5)), blue(c.outside), 2, std::string(c.name) + ", outside");
    // 200 degrees lies outside the quarter-turn sector, so the colour found there must come from
    // the ring.
    EXPECT_GT(pixel(px, polar(200, 1)).a, 100) << c.name << ": the dragged ring, whole";
  }
  // The ring about X, seen edge on along the screen's y axis, shows while
  // idle and not during the Z drag.
  const Vec3 on_x_ring{0, -0.7 * s, 0};
  EXPECT_EQ(pixel(one_pass(), on_x_ring).a, 0);
  ctx->manips[0].dragging = false;
  ctx->manips[0].axes = {};
  const std::vector<uint8_t> idle = one_pass();
  write_png("rotate_idle.png", idle);
  // The second point lies inside the sphere but on none of the rings, so it gives the alpha of the
  // shading alone, which a ring must exceed.
  EXPECT_GT(pixel(idle, on_x_ring).a, pixel(idle, {0.3 * s, 0.5 * s, 0}).a);

  // A ring that faces the viewer is drawn whole, on the silhouette circle.
  ctx->manips[0].ring_faces_view = {false, false, true};
  const std::vector<uint8_t> whole = one_pass();
  write_png("rotate_z_whole.png", whole);
  // The silhouette circle, eye 10 away: radius s sqrt(100 - s^2) / 10, its
  // plane (100 - s^2) / 10 from the eye.
  const double rc = s * std::sqrt(100 - s * s) / 10;
  // For s = 1.9 the radius is 1.9 * sqrt(96.39) / 10 = 1.865 and the plane lies 9.639 from the
  // eye, at z = 0.361. The angle of 0.6 radians above the -x axis keeps the point away from the X
  // and Y rings, which are seen edge on along the screen axes.
  const Vec3 on_circle{-rc * std::cos(0.6), rc * std::sin(0.6), 10 - (100 - s * s) / 10};
  EXPECT_GT(pixel(whole, on_circle).b, pixel(idle, on_circle).b + 50);
  // Cleared so that the directional image differs from the idle one in its kind alone.
  ctx->manips[0].ring_faces_view = {};

  // A direction-bearing kind hides the ring about Y (edge on along x).
  const Vec3 on_y_ring{0.7 * s, 0, 0};
  ctx->manips[0].kind = Manip_Kind::Directional_Light;
  const std::vector<uint8_t> directional = one_pass();
  write_png("rotate_directional.png", directional);
  EXPECT_LT(pixel(directional, on_y_ring).g, pixel(idle, on_y_ring).g);
  EXPECT_EQ(pixel(directional, on_y_ring).a, pixel(directional, {0.3 * s, 0.5 * s, 0}).a) << "only the sphere";
}

TEST_F(Overlay_Gl, DotIsWhiteInEveryPassAndTheFourPassesAverage) {
  ctx->gizmo_mode = Gizmo_Mode::Move;
  ctx->manips = {manip_at({0, 0, 0})};
  update_gizmo_scales(*ctx, {W, H}, 1.0);
  const double s = ctx->manips[0].gizmo_scale;
  std::vector<std::vector<uint8_t>> passes;
  for (int pass = 0; pass < 4; ++pass) {
    renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, pass);
    // Each pass overwrites the overlay target, so it has to be read before the next one is drawn.
    passes.push_back(read(renderer->overlay_color));
    // The flag is true for the first pass, which starts the sum afresh. Without it the result
    // would include whatever the accumulation texture held before.
    renderer::draw_fullscreen_texture(*renderer, W, H, pass == 0);
  }
  // A tolerance of 0 holds because the dot is wider than the jitter: its centre stays fully
  // covered in all four passes.
  for (const auto& px : passes) expect_near(pixel(px, {0, 0, 0}), {255, 255, 255, 255}, 0, "dot centre");
  EXPECT_GT(s, 0);
  const std::vector<uint8_t> acc = read(renderer->overlay_accumulation);
  write_png("accumulation.png", acc);
  // Flat areas: the dot's middle and the inside of the X arrow head.
  // Flat areas: the dot's middle.
  const auto [cx, cy] = pixel_of({0, 0, 0});
  // The offsets stay within a few pixels of the dot's centre, away from its edge. There the
  // average of four equal passes must match a single pass, while an edge pixel would differ from
  // pass to pass.
  for (auto [dx, dy] : {std::array<int, 2>{0, 0}, {4, 0}, {0, -4}, {-3, 3}})
    expect_near(at(acc, cx + dx, cy + dy), at(passes[0], cx + dx, cy + dy), 2, "flat area");
  EXPECT_EQ(at(acc, 2, 2).a, 0);
}

TEST_F(Overlay_Gl, AccumulationAddsAQuarterPerPassWhateverTheBlendState) {
  // A fully covered overlay image: white, opaque.
  renderer::framebuffer_bind_texture(renderer->overlay_framebuffer, renderer->overlay_color, nullptr);
  gl::api.ClearColor(1, 1, 1, 1);
  gl::api.Clear(GL_COLOR_BUFFER_BIT);
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // Blending is switched off and both factors are zero on purpose. The accumulation must set up
  // its own blend state, or each pass would replace the sum or wipe it out.
  gl::api.Disable(GL_BLEND);
  gl::api.BlendFunc(GL_ZERO, GL_ZERO);

  // Multiples of 255 / 4 = 63.75, rounded: 64, 128, 191 and 255. The tolerance of 1 in the check
  // leaves room for rounding on the way.
  const int expected[4] = {64, 128, 191, 255};
  for (int pass = 0; pass < 4; ++pass) {
    renderer::draw_fullscreen_texture(*renderer, W, H, pass == 0);
    const Rgba p = at(read(renderer->overlay_accumulation), W / 2, H / 2);
    expect_near(p, {expected[pass], expected[pass], expected[pass], expected[pass]}, 1,
                "after pass " + std::to_string(pass));
  }
}

TEST_F(Overlay_Gl, CallsPerPass) {
  ctx->gizmo_mode = Gizmo_Mode::Rotate;
  ctx->manips = {manip_at({0, 0, 0}), manip_at({2, 0, 0}), manip_at({-2, 1, 0})};
  // The spies are in place before the first pass, so the location look-ups that happen once per
  // uniform name are counted too.
  Gl_Spy<&gl::Api::DrawArrays> draws;
  Gl_Spy<&gl::Api::GetUniformLocation> lookups;
  Gl_Spy<&gl::Api::Uniform1i> u1i;
  Gl_Spy<&gl::Api::Uniform1f> u1f;
  Gl_Spy<&gl::Api::Uniform2f> u2f;
  Gl_Spy<&gl::Api::Uniform3f> u3f;
  Gl_Spy<&gl::Api::Uniform4f> u4f;
  Gl_Spy<&gl::Api::UniformMatrix4fv> umat;
  const auto uniforms = [&] { return u1i.calls + u1f.calls + u2f.calls + u3f.calls + u4f.calls + umat.calls; };

  renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, 0);
  EXPECT_EQ(draws.calls, 3);
  // Each of the three gizmos sets 29 uniforms again, giving 87 calls, while the 29 names are
  // looked up once and then come from the program's cache. The second pass therefore adds draws
  // but no look-ups.
  EXPECT_EQ(uniforms(), 3 * 29);
  EXPECT_EQ(lookups.calls, 29);  // each name asked once
  renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, 1);
  EXPECT_EQ(draws.calls, 6);
  EXPECT_EQ(lookups.calls, 29);

  // Move mode: one gizmo and one dot per manipulator; none while dragging.
  ctx->gizmo_mode = Gizmo_Mode::Move;
  draws.calls = 0;
  renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, 2);
  EXPECT_EQ(draws.calls, 6);
  ctx->manips[1].dragging = true;
  ctx->manips[1].center = true;
  draws.calls = 0;
  renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, 2);
  // Three gizmos and two dots: the manipulator being dragged keeps its gizmo and loses its dot,
  // one less than the six draws before.
  EXPECT_EQ(draws.calls, 5);
}

TEST_F(Overlay_Gl, EmptyManipsAndHiddenGizmoDrawNothing) {
  Gl_Spy<&gl::Api::DrawArrays> draws;
  Gl_Spy<&gl::Api::UseProgram> use;
  std::vector<GLuint> used;
  use.on_call = [&](GLuint p) { used.push_back(p); };

  ctx->gizmo_mode = Gizmo_Mode::Move;
  renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, 0);
  EXPECT_EQ(draws.calls, 0);
  // The programs are bound even with no manipulators, and their order matters. Move draws the
  // gizmos and then the dots, with the depth test off at the end. Scale, below, goes the other way
  // round and leaves the depth test on.
  EXPECT_EQ(used, (std::vector<GLuint>{ctx->program_move->handle, ctx->program_manipdot->handle}));
  EXPECT_FALSE(gl::api.IsEnabled(GL_DEPTH_TEST));

  used.clear();
  ctx->gizmo_mode = Gizmo_Mode::Scale;
  renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, 0);
  EXPECT_EQ(used, (std::vector<GLuint>{ctx->program_manipdot->handle, ctx->program_scale->handle}));
  EXPECT_TRUE(gl::api.IsEnabled(GL_DEPTH_TEST));

  used.clear();
  ctx->manips = {manip_at({0, 0, 0})};
  ctx->gizmo_mode = Gizmo_Mode::None;
  renderer::render_overlay(*renderer, ctx, {0, 0, W, H}, nullptr, 0);
  EXPECT_TRUE(used.empty());
  EXPECT_EQ(draws.calls, 0);
  // The node overlays' state is left all the same.
  EXPECT_TRUE(gl::api.IsEnabled(GL_BLEND));
  EXPECT_TRUE(gl::api.IsEnabled(GL_CULL_FACE));

  // Without an overlay record only the framebuffer is bound and unbound.
  Gl_Spy<&gl::Api::BindFramebuffer> binds;
  // The two binds are the target and then the default framebuffer. A null context is a valid
  // argument here and must reach no program.
  renderer::render_overlay(*renderer, nullptr, {0, 0, W, H}, nullptr, 0);
  EXPECT_EQ(binds.calls, 2);
  EXPECT_TRUE(used.empty());
}

// The developer directory: sources read from there, watched and rebuilt.
class Program_Reload : public Overlay_Gl {
 protected:
  void SetUp() override {
    Overlay_Gl::SetUp();
    dir = test_support::temp_dir();
    std::filesystem::create_directories(dir / "shaders");
    // Starts the directory with copies of the embedded sources, so that a test changes just the
    // file it writes. The names carry the shaders/ prefix, which is why that folder is created
    // first.
    for (const char* name : {VS, FS}) write(name, flamelux_simulator::find_shader_source(name)->source);
  }
  void TearDown() override {
    flamelux_simulator::set_shader_override_directory("");
    Overlay_Gl::TearDown();
  }
  void write(std::string_view name, std::string_view text) {
    const std::filesystem::path p = dir / name;
    // The temporary stream closes at the end of this statement. Were it still open in bump, the
    // late write would replace the modification time set there.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    bump(name);
  }
  // A later modification time than any before, whatever the clock's grain.
  void bump(std::string_view name) {
    const std::filesystem::path p = dir / name;
    // The access time is left as it is, and the modification time moves on by a whole second per
    // call. Two writes within one clock step are thus still seen as two changes.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + ++tick, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  static constexpr const char* VS = "shaders/overlay_manipdot_vs.glsl";
  static constexpr const char* FS = "shaders/overlay_manipdot_fs.glsl";
  std::filesystem::path dir;
  int tick = 0;
};

TEST_F(Program_Reload, TouchedBrokenAndFixedSources) {
  // The directory must be set before the program is created, since the test relies on watching
  // being on from creation.
  ASSERT_TRUE(flamelux_simulator::set_shader_override_directory(dir.string()));
  renderer::Render_Program* p = renderer::render_program_create_embedded(VS, FS);
  ASSERT_TRUE(p->watching);
  const GLuint first = p->handle;
  ASSERT_NE(first, 0u);

  {
    Log_Lines log;
    bump(FS);
    renderer::render_program_update(p);
    // The second update finds the modification time already noted and adds no line, so the message
    // below is expected once, not twice.
    renderer::render_program_update(p);
    EXPECT_EQ(log.count(Log_Level::INFO, "changed, but content the same."), 1);
    EXPECT_EQ(p->handle, first);
  }
  const std::string fs_text(flamelux_simulator::find_shader_source(FS)->source);
  {
    // A failed compile is the point of this step, so the GL errors it may raise must not fail the
    // test.
    test_support::Allow_Gl_Errors allow;
    Log_Lines log;
    write(FS, fs_text + "\nthis is not GLSL\n");
    renderer::render_program_update(p);
    EXPECT_EQ(log.count(Log_Level::ERROR, "Failed to compile program shaders/overlay_manipdot_vs.glsl"), 1);
    EXPECT_EQ(log.count(Log_Level::WARNING, (dir / FS).string()), 1);
    // A broken source leaves the last working program in use, so drawing can go on while the file
    // is being mended.
    EXPECT_EQ(p->handle, first);
  }
  {
    Log_Lines log;
    write(FS, fs_text + "\n// edited\n");
    renderer::render_program_update(p);
    EXPECT_EQ(log.count(Log_Level::INFO, "changed, and content changed."), 1);
    EXPECT_EQ(log.count(Log_Level::WARNING, (dir / FS).string()), 1);
    EXPECT_EQ(log.count(Log_Level::ERROR, ""), 0);
    EXPECT_NE(p->handle, 0u);
    EXPECT_NE(p->handle, first);
    // The locations must be valid for the new program, so the look-up goes through the rebuilt
    // handle.
    EXPECT_GE(renderer::get_loc(p, "mode"), 0);
  }
  // A file that disappears ends the watching without a message.
  {
    Log_Lines log;
    std::filesystem::remove(dir / VS);
    renderer::render_program_update(p);
    EXPECT_FALSE(p->watching);
    EXPECT_TRUE(log.lines.empty());
  }
  // This program was created by the test and not by the context, so the test has to destroy it.
  renderer::render_program_destroy(p);
}

TEST_F(Program_Reload, OffByDefaultReadsNothing) {
  // The broken source lies in the directory, but no override is set, so the program must link from
  // the embedded text. Any use of the file would show as a log line or a zero handle.
  write(FS, "this is not GLSL\n");
  Log_Lines log;
  renderer::Render_Program* p = renderer::render_program_create_embedded(VS, FS);
  EXPECT_FALSE(p->watching);
  EXPECT_NE(p->handle, 0u);
  EXPECT_TRUE(log.lines.empty());
  renderer::render_program_update(p);
  EXPECT_TRUE(log.lines.empty());
  renderer::render_program_destroy(p);
}

TEST_F(Program_Reload, UniformLocationsAreCachedIncludingMissingOnes) {
  renderer::Render_Program* p = ctx->program_manipdot;
  Gl_Spy<&gl::Api::GetUniformLocation> lookups;
  const int32_t pvm = renderer::get_loc(p, "PVM");
  EXPECT_GE(pvm, 0);
  EXPECT_EQ(renderer::get_loc(p, "no_such_uniform"), -1);
  EXPECT_EQ(renderer::get_loc(p, "PVM"), pvm);
  EXPECT_EQ(renderer::get_loc(p, "no_such_uniform"), -1);
  // Four requests for two names give two GL calls. The -1 of a missing uniform has to be cached as
  // an answer, for a cache that took it as not yet asked would make a third call.
  EXPECT_EQ(lookups.calls, 2);
}

}  // namespace

namespace {

// Phases of one overlay scene, each opened by a debug marker so that a GL
// trace of this test (check_gizmo_trace.py, under apitrace) can count the
// calls of each phase on its own; the spies count the same calls here.
void marker(const char* name) {
  // The length of -1 tells GL that the name ends at its null character.
  gl::api.DebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 0, GL_DEBUG_SEVERITY_NOTIFICATION, -1,
                             name);
}

TEST_F(Overlay_Gl, TracedPhases) {
  Gl_Spy<&gl::Api::DrawArrays> draws;
  Gl_Spy<&gl::Api::GetUniformLocation> lookups;
  Gl_Spy<&gl::Api::UseProgram> use;
  Gl_Spy<&gl::Api::Uniform1i> u1i;
  Gl_Spy<&gl::Api::Uniform1f> u1f;
  Gl_Spy<&gl::Api::Uniform2f> u2f;
  Gl_Spy<&gl::Api::Uniform3f> u3f;
  Gl_Spy<&gl::Api::Uniform4f> u4f;
  Gl_Spy<&gl::Api::UniformMatrix4fv> umat;
  const auto counts = [&] {
    return std::array<int, 4>{draws.calls, u1i.calls + u1f.calls + u2f.calls + u3f.calls + u4f.calls + umat.calls,
                              lookups.calls, use.calls};
  };
  const auto phase = [&](const char* name, auto&& body) {
    const std::array<int, 4> before = counts();
    marker(name);
    body();
    const std::array<int, 4> after = counts();
    // The spies run through the whole test, so a phase is the difference of two readings. The
    // marker call between them is none of the counted functions.
    return std::array<int, 4>{after[0] - before[0], after[1] - before[1], after[2] - before[2], after[3] - before[3]};
  };
  const qui::Rect view{0, 0, W, H};

  ctx->gizmo_mode = Gizmo_Mode::Rotate;
  ctx->manips = {manip_at({0, 0, 0}), manip_at({2, 1, 0})};
  // draws, uniform calls, location look-ups, program binds
  EXPECT_EQ(phase("phase rotate", [&] { renderer::render_overlay(*renderer, ctx, view, nullptr, 0); }),
            (std::array<int, 4>{2, 58, 29, 1}));
  // Two gizmos at 29 uniforms make 58 calls, as in the phase before. The look-ups fall from 29 to
  // 0 because the locations are kept between passes, and one program bind serves both gizmos.
  EXPECT_EQ(phase("phase rotate again", [&] { renderer::render_overlay(*renderer, ctx, view, nullptr, 1); }),
            (std::array<int, 4>{2, 58, 0, 1}));
  ctx->gizmo_mode = Gizmo_Mode::Move;
  ctx->manips.clear();
  // With no manipulators, move mode still binds the gizmo and dot programs, hence two binds and
  // nothing else. The hidden mode below does not even bind those.
  EXPECT_EQ(phase("phase empty", [&] { renderer::render_overlay(*renderer, ctx, view, nullptr, 2); }),
            (std::array<int, 4>{0, 0, 0, 2}));
  ctx->gizmo_mode = Gizmo_Mode::None;
  ctx->manips = {manip_at({0, 0, 0})};
  EXPECT_EQ(phase("phase hidden", [&] { renderer::render_overlay(*renderer, ctx, view, nullptr, 3); }),
            (std::array<int, 4>{0, 0, 0, 0}));
  marker("phase end");
}

}  // namespace
