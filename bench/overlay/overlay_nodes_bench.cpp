// The node overlays' CPU side over 1, 10 and 100 records (OpenGL entries
// replaced by stubs that count draws and uploads), and one overlay pass of
// a field visualisation with 250,000 line arrows on the real driver, as a
// trend.
//
// Stated costs: one draw per record (a field visualisation two: its box and
// one instanced draw of all its arrows), 13 uniform uploads per point force,
// at most 250,000 cells, 32 bytes of grid buffer per arrow.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_nodes.h"
#include "flamelux2/renderer/render.h"
#include "flamelux2/shader/render.h"
#include "gl/gl.h"
#include "support/bench_gl.h"

namespace {

using namespace overlay;

int g_draws = 0;
int g_uploads = 0;

// The GL entries render_manip_specific calls, answered without a driver.
gl::Api stub_api() {
  gl::Api a;
  a.UseProgram = [](GLuint) {};
  a.Enable = [](GLenum) {};
  a.Disable = [](GLenum) {};
  a.BlendEquation = [](GLenum) {};
  a.BlendFunc = [](GLenum, GLenum) {};
  a.CullFace = [](GLenum) {};
  a.PushDebugGroup = [](GLenum, GLuint, GLsizei, const GLchar*) {};
  a.PopDebugGroup = [] {};
  a.BindBufferBase = [](GLenum, GLuint, GLuint) {};
  a.ActiveTexture = [](GLenum) {};
  a.BindTexture = [](GLenum, GLuint) {};
  a.GetUniformLocation = [](GLuint, const GLchar*) { return GLint(0); };
  a.UniformMatrix4fv = [](GLint, GLsizei, GLboolean, const GLfloat*) { ++g_uploads; };
  a.Uniform1i = [](GLint, GLint) { ++g_uploads; };
  a.Uniform1f = [](GLint, GLfloat) { ++g_uploads; };
  a.Uniform2f = [](GLint, GLfloat, GLfloat) { ++g_uploads; };
  a.Uniform3f = [](GLint, GLfloat, GLfloat, GLfloat) { ++g_uploads; };
  a.Uniform3i = [](GLint, GLint, GLint, GLint) { ++g_uploads; };
  a.Uniform4f = [](GLint, GLfloat, GLfloat, GLfloat, GLfloat) { ++g_uploads; };
  a.DrawArrays = [](GLenum, GLint, GLsizei) { ++g_draws; };
  a.DrawArraysInstanced = [](GLenum, GLint, GLsizei, GLsizei) { ++g_draws; };
  return a;
}

// A perspective camera at (3, -8, 5) looking at the origin, 1920 x 1080.
void look_at_origin(Context& ctx) {
  Manip_Camera& c = ctx.camera;
  c.position = {3, -8, 5};
  c.forward = Vec3{-3, 8, -5} * (1 / std::sqrt(98.0));
  c.right = cross(c.forward, Vec3{0, 0, 1});
  c.right = c.right * (1 / length(c.right));
  c.up = cross(c.right, c.forward);
  c.field_of_view = 60;
  const double t = std::tan(30 * DEG_TO_RAD), sx = 1 / t, sy = 1920.0 / (1080.0 * t), a = 1000.1 / 999.9,
               b = 200 / 999.9;
  const auto row = [&](Vec3 axis, double k, double off) {
    return std::array<double, 4>{k * axis[0], k * axis[1], k * axis[2], -k * dot(axis, c.position) + off};
  };
  const std::array<double, 4> rows[4] = {row(c.right, sx, 0), row(c.up, sy, 0), row(c.forward, a, -b),
                                         row(c.forward, 1, 0)};
  for (size_t r = 0; r < 4; ++r)
    for (size_t col = 0; col < 4; ++col) ctx.view_projection[4 * col + r] = rows[r][col];
}

// Records of one kind, spread a little.
std::vector<Manip> records(Manip_Kind kind, size_t count) {
  std::vector<Manip> list(count);
  for (size_t i = 0; i < count; ++i) {
    Manip& m = list[i];
    m.kind = kind;
    m.position = {0.05 * double(i), 0.02 * double(i % 7), 0};
    m.gizmo_scale = 0.4;
    m.start_scale = {1, 1, 1};
    m.scale = {2, 2, 2};
    m.offset = m.position + Vec3{0, 0, 1};
    m.length = 4;
    m.values = {1, 1, 1};
    m.matrix = mat4d_identity();
    m.start_rotation = {0, 0, 0, 1};
    m.subtype = 0;
    if (kind == Manip_Kind::Simulation_Grid) m.scale = {10, 0.2, 1};  // 10 cells per unit: 1000 arrows
  }
  return list;
}

void BM_RenderManipSpecificCpu(benchmark::State& bs) {
  const Manip_Kind kind = Manip_Kind(bs.range(0));
  const size_t count = size_t(bs.range(1));
  Context ctx;
  look_at_origin(ctx);
  ctx.specific_manips = records(kind, count);
  renderer::Render_Program programs[PROGRAM_SLOT_COUNT];
  for (int i = 0; i < PROGRAM_SLOT_COUNT; ++i) {
    programs[i].handle = 1;
    ctx.program(Program_Slot(i)) = &programs[i];
  }
  const gl::Api saved = gl::api;
  gl::api = stub_api();
  g_draws = g_uploads = 0;
  for (auto _ : bs) render_manip_specific(ctx, {0, 0, 1920, 1080}, 0);
  gl::api = saved;
  const double records_drawn = double(bs.iterations()) * double(count);
  bs.counters["draws/record"] = benchmark::Counter(double(g_draws) / records_drawn);
  bs.counters["uploads/record"] = benchmark::Counter(double(g_uploads) / records_drawn);
  bs.SetItemsProcessed(int64_t(bs.iterations()) * int64_t(count));
}
BENCHMARK(BM_RenderManipSpecificCpu)
    ->ArgNames({"kind", "records"})
    ->ArgsProduct({{int64_t(Manip_Kind::Point_Light), int64_t(Manip_Kind::Point_Force),
                    int64_t(Manip_Kind::Line_Force), int64_t(Manip_Kind::Torus_Force),
                    int64_t(Manip_Kind::Simulation_Grid), int64_t(Manip_Kind::Shape)},
                   {1, 10, 100}});

// One overlay pass of a 50 x 50 x 100 grid of line arrows (250,000, the
// most the simulation allows) at 640 x 360 on the real driver.
void BM_FieldArrowsPass(benchmark::State& bs) {
  if (!bench_gl::gl_ready()) return bs.SkipWithError("no OpenGL 4.5 context");
  Context* ctx = create_context();
  ctx->framebuffer_size = {640, 360};
  look_at_origin(*ctx);
  ctx->gizmo_mode = Gizmo_Mode::None;
  const int64_t cells = 50 * 50 * 100;
  std::vector<std::array<float, 4>> vectors(size_t(2 * cells), {1, 0.5f, 0.25f, 0});
  GLuint buffer = 0, texture = 0;
  gl::api.CreateBuffers(1, &buffer);
  gl::api.NamedBufferData(buffer, GLsizeiptr(vectors.size() * 16), vectors.data(), GL_STATIC_DRAW);
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &texture);
  gl::api.TextureStorage2D(texture, 1, GL_RGBA32F, 640, 360);
  const std::vector<float> far(size_t(640) * 360 * 4, 1e9f);
  gl::api.TextureSubImage2D(texture, 0, 0, 0, 640, 360, GL_RGBA, GL_FLOAT, far.data());
  ctx->vector_grid_buffer = buffer;
  ctx->voxel_size = 0.1;
  Manip m;
  m.kind = Manip_Kind::Simulation_Grid;
  m.start_scale = {5, 5, 10};
  m.scale = {10, 0.2, 1};
  m.matrix = mat4d_identity();
  m.length = 2;
  m.grid_max_index = -1;
  m.grid_lines = 1;
  m.grid_render_handle = texture;
  ctx->specific_manips = {m};
  renderer::Viewport_Renderer* r = renderer::viewport_renderer_create(ctx->framebuffer_size);
  for (auto _ : bs) {
    renderer::render_overlay(*r, ctx, {0, 0, 640, 360}, nullptr, 0);
    gl::api.Finish();
  }
  bs.counters["arrows"] = benchmark::Counter(double(cells));
  renderer::viewport_renderer_destroy(r);
  gl::api.DeleteBuffers(1, &buffer);
  gl::api.DeleteTextures(1, &texture);
  destroy_context(ctx);
}
BENCHMARK(BM_FieldArrowsPass)->Unit(benchmark::kMillisecond);

}  // namespace
