// The transform gizmos' CPU side per mode over 1, 10 and 100 manipulators
// (OpenGL entries replaced by stubs that count draws and uploads), and the
// frame's four overlay passes with their accumulation at 1920 x 1080 on the
// real driver.
//
// Stated costs: one draw per manipulator (move mode adds its dot), 29
// uniform uploads per rotate gizmo, four passes a frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_render.h"
#include "flamelux2/renderer/render.h"
#include "flamelux2/shader/render.h"
#include "gl/gl.h"
#include "support/bench_gl.h"

namespace {

using namespace overlay;

int g_draws = 0;
int g_uploads = 0;

// The GL entries render_gizmo calls, answered without a driver.
gl::Api stub_api() {
  gl::Api a;
  a.UseProgram = [](GLuint) {};
  a.Enable = [](GLenum) {};
  a.Disable = [](GLenum) {};
  a.BlendEquation = [](GLenum) {};
  a.BlendFunc = [](GLenum, GLenum) {};
  a.CullFace = [](GLenum) {};
  a.DepthFunc = [](GLenum) {};
  a.GetUniformLocation = [](GLuint, const GLchar*) { return GLint(0); };
  a.UniformMatrix4fv = [](GLint, GLsizei, GLboolean, const GLfloat*) { ++g_uploads; };
  a.Uniform1i = [](GLint, GLint) { ++g_uploads; };
  a.Uniform1f = [](GLint, GLfloat) { ++g_uploads; };
  a.Uniform2f = [](GLint, GLfloat, GLfloat) { ++g_uploads; };
  a.Uniform3f = [](GLint, GLfloat, GLfloat, GLfloat) { ++g_uploads; };
  a.Uniform4f = [](GLint, GLfloat, GLfloat, GLfloat, GLfloat) { ++g_uploads; };
  a.DrawArrays = [](GLenum, GLint, GLsizei) { ++g_draws; };
  return a;
}

void look_at_gizmos(Context& ctx, size_t count, double w, double h) {
  Manip_Camera& c = ctx.camera;
  c.position = {3, -8, 5};
  c.forward = Vec3{-3, 8, -5} * (1 / std::sqrt(98.0));
  c.right = cross(c.forward, Vec3{0, 0, 1});
  c.right = c.right * (1 / length(c.right));
  c.up = cross(c.right, c.forward);
  c.field_of_view = 60;
  // Perspective times view, near 0.1, far 1000.
  const double t = std::tan(30 * DEG_TO_RAD), sx = 1 / t, sy = w / (h * t), a = 1000.1 / 999.9, b = 200 / 999.9;
  const auto row = [&](Vec3 axis, double k, double off) {
    return std::array<double, 4>{k * axis[0], k * axis[1], k * axis[2], -k * dot(axis, c.position) + off};
  };
  const std::array<double, 4> rows[4] = {row(c.right, sx, 0), row(c.up, sy, 0), row(c.forward, a, -b),
                                         row(c.forward, 1, 0)};
  for (size_t r = 0; r < 4; ++r)
    for (size_t col = 0; col < 4; ++col) ctx.view_projection[4 * col + r] = rows[r][col];
  ctx.manips.resize(count);
  for (size_t i = 0; i < count; ++i) {
    Manip& m = ctx.manips[i];
    m.position = {0.05 * double(i), 0.02 * double(i % 7), 0};
    m.gizmo_scale = 0.4;
    m.scale = {1, 1, 1};
    m.axes = {i % 3 == 0, false, false};
  }
}

void BM_RenderGizmoCpu(benchmark::State& bs) {
  const Gizmo_Mode mode = Gizmo_Mode(bs.range(0));
  const size_t count = size_t(bs.range(1));
  Context ctx;
  look_at_gizmos(ctx, count, 1920, 1080);
  ctx.gizmo_mode = mode;
  renderer::Render_Program programs[4];
  for (renderer::Render_Program& p : programs) p.handle = 1;
  ctx.program_move = &programs[0];
  ctx.program_rotate = &programs[1];
  ctx.program_scale = &programs[2];
  ctx.program_manipdot = &programs[3];
  const gl::Api saved = gl::api;
  gl::api = stub_api();
  g_draws = g_uploads = 0;
  for (auto _ : bs) render_gizmo(ctx, {0, 0, 1920, 1080}, 0);
  gl::api = saved;
  bs.counters["draws/pass"] = benchmark::Counter(double(g_draws) / double(bs.iterations()));
  bs.counters["uploads/pass"] = benchmark::Counter(double(g_uploads) / double(bs.iterations()));
  bs.SetItemsProcessed(int64_t(bs.iterations()) * int64_t(count));
}
BENCHMARK(BM_RenderGizmoCpu)
    ->ArgNames({"mode", "manips"})
    ->ArgsProduct({{int64_t(Gizmo_Mode::Move), int64_t(Gizmo_Mode::Rotate), int64_t(Gizmo_Mode::Scale)},
                   {1, 10, 100}});

// The frame's four jittered passes into 1920 x 1080 targets, each summed
// into the accumulation texture, one gizmo of the mode drawn.
void BM_OverlayFrame(benchmark::State& bs) {
  if (!bench_gl::gl_ready()) return bs.SkipWithError("no OpenGL 4.5 context");
  Context* ctx = create_context();
  ctx->framebuffer_size = {1920, 1080};
  look_at_gizmos(*ctx, 1, 1920, 1080);
  ctx->manips[0].gizmo_scale = 1.5;
  ctx->gizmo_mode = Gizmo_Mode(bs.range(0));
  renderer::Viewport_Renderer* r = renderer::viewport_renderer_create(ctx->framebuffer_size);
  for (auto _ : bs) {
    renderer::render_overlay_frame(*r, ctx, {0, 0, 1920, 1080}, nullptr);
    gl::api.Finish();
  }
  renderer::viewport_renderer_destroy(r);
  destroy_context(ctx);
}
BENCHMARK(BM_OverlayFrame)
    ->ArgName("mode")
    ->Arg(int64_t(Gizmo_Mode::Move))
    ->Arg(int64_t(Gizmo_Mode::Rotate))
    ->Arg(int64_t(Gizmo_Mode::Scale))
    ->Unit(benchmark::kMillisecond);

}  // namespace
