#pragma once
// The render passes on real chains at a small grid (voxel data in the spare
// slot of `Advection`, the mip chain, the lighting volume, a render image
// and the sky palette), the zone trace of a pass, and the CPU pieces the
// references share: GL's linear filter and the tricubic filter over
// read-back texels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "qui/qprofiler/profiler.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace render_test {

using namespace solver_test;

struct Grid3 {
  std::vector<Vec4> texels;
  std::array<int, 3> size{};
  // GL's linear filter at normalised `uvw`; outside the texture the border
  // colour 0 (Border chains) or the edge texel (clamp).
  Vec4 linear(D3 uvw, bool border = true) const {
    Vec4 out{};
    std::array<int, 3> i0{};
    std::array<double, 3> f{};
    for (int a = 0; a < 3; ++a) {
      const double g = uvw[size_t(a)] * size[size_t(a)] - 0.5;
      i0[size_t(a)] = int(std::floor(g));
      f[size_t(a)] = g - std::floor(g);
    }
    for (int k = 0; k < 8; ++k) {
      std::array<int, 3> p{};
      double w = 1;
      for (int a = 0; a < 3; ++a) {
        const int bit = (k >> a) & 1;
        p[size_t(a)] = i0[size_t(a)] + bit;
        w *= bit ? f[size_t(a)] : 1 - f[size_t(a)];
      }
      const Vec4 t = fetch(p, border);
      for (size_t c = 0; c < 4; ++c) out[c] += float(w * t[c]);
    }
    return out;
  }
  Vec4 fetch(std::array<int, 3> p, bool border = true) const {
    for (int a = 0; a < 3; ++a) {
      if (p[size_t(a)] < 0 || p[size_t(a)] >= size[size_t(a)]) {
        if (border) return {};
        p[size_t(a)] = std::clamp(p[size_t(a)], 0, size[size_t(a)] - 1);
      }
    }
    return texels[(size_t(p[2]) * size_t(size[1]) + size_t(p[1])) * size_t(size[0]) + size_t(p[0])];
  }
  // The cubic B-spline filter as eight linear fetches.
  std::array<double, 4> tricubic(D3 uvw) const {
    std::array<double, 3> h0{}, h1{}, g0{}, g1{};
    for (int a = 0; a < 3; ++a) {
      const double n = size[size_t(a)];
      const double c = uvw[size_t(a)] * n - 0.5, i = std::floor(c), x = c - i;
      const double w0 = (1 - x) * (1 - x) * (1 - x) / 6, w1 = 2.0 / 3 - 0.5 * x * x * (2 - x);
      const double w2 = 2.0 / 3 - 0.5 * (1 - x) * (1 - x) * (1 + x), w3 = x * x * x / 6;
      g0[size_t(a)] = w0 + w1;
      g1[size_t(a)] = w2 + w3;
      h0[size_t(a)] = (i - 0.5 + w1 / g0[size_t(a)]) / n;
      h1[size_t(a)] = (i + 1.5 + w3 / g1[size_t(a)]) / n;
    }
    std::array<double, 4> r{};
    for (int k = 0; k < 8; ++k) {
      D3 pos{};
      double g = 1;
      for (int a = 0; a < 3; ++a) {
        const bool b = (k >> a) & 1;
        pos[size_t(a)] = b ? h1[size_t(a)] : h0[size_t(a)];
        g *= b ? g1[size_t(a)] : g0[size_t(a)];
      }
      const Vec4 t = linear(pos);
      for (size_t c = 0; c < 4; ++c) r[c] += g * t[c];
    }
    return r;
  }
};

class Render : public Solver {
 protected:
  void TearDown() override {
    if (!buffers_.empty() && context != nullptr) gl::api.DeleteBuffers(GLsizei(buffers_.size()), buffers_.data());
    buffers_.clear();
    ctx->gpu_particles_ctx.ssbo_accumulation = 0;
    ctx->gpu_particles_ctx.ssbo = 0;
    Solver::TearDown();
  }

  // A grid of n³ with shading on and neutral shading settings.
  void setup(int n_) {
    grid(n_);
    Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = 1;
    s.lighting_quality_multiplier = 1;
    ctx->shading_ctx.has_shading = true;
    // Fresh textures hold no defined values; the passes read these.
    for (T name : {T::Shadow, T::Mip0, T::Mip1, T::Mip2, T::Mip3, T::Mip0_Ext})
      for (int64_t slot : {0, 1})
        if (slot < int64_t(std::max<size_t>(1, get_texture_chain_storage(ctx->texture(name)).size())))
          upload(name, slot, filled(name, {0, 0, 0, 0}));
  }

  Grid3 grid3(T name, int64_t slot = 0) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    return {read(name, slot), {int(c.w()), int(std::max(c.h(), 1u)), int(std::max(c.d(), 1u))}};
  }

  std::vector<Vec4> filled(T name, Vec4 v) { return std::vector<Vec4>(texels(name), v); }

  // A 2D chain's slot (render images, the sky palette).
  void upload2d(T name, int64_t slot, const std::vector<Vec4>& data) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    ASSERT_EQ(data.size(), size_t(c.w()) * c.h());
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(c, slot)), 0, 0, 0, GLsizei(c.w()), GLsizei(c.h()),
                              GL_RGBA, GL_FLOAT, data.data());
  }

  void render_size(int w, int h) {
    ASSERT_TRUE(texture_change_size(*ctx, T::Render, uint32_t(w), uint32_t(h), 0));
    ctx->sim_ctx.render_size = {w, h};
  }

  // The particle accumulation buffer of a grid, from its words.
  void accumulation(std::array<int32_t, 3> size, const std::vector<uint32_t>& words) {
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gp.ssbo_accumulation = make_buffer(words.data(), words.size() * 4);
    gp.ssbo_accumulation_size = size;
  }
  std::vector<uint32_t> accumulation_words(size_t count) {
    std::vector<uint32_t> out(count);
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo_accumulation, 0, GLsizeiptr(count * 4), out.data());
    return out;
  }

  GLuint make_buffer(const void* data, size_t bytes) {
    GLuint b = 0;
    gl::api.CreateBuffers(1, &b);
    gl::api.NamedBufferData(b, GLsizeiptr(std::max<size_t>(bytes, 16)), nullptr, GL_DYNAMIC_COPY);
    if (bytes > 0) gl::api.NamedBufferSubData(b, 0, GLsizeiptr(bytes), data);
    buffers_.push_back(b);
    return b;
  }

  // The profiler zones that `run` opens, indented by nesting.
  std::vector<std::string> trace(const std::function<void()>& run) {
    std::vector<std::string> events;
    int depth = 0;
    const bool was_on = quorvane_profiler::flags().has(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups);
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, true);
    {
      test_support::Gl_Spy<&gl::Api::PushDebugGroup> push;
      push.replace = [&](auto, GLenum, GLuint, GLsizei length, const GLchar* text) {
        events.push_back(std::string(size_t(depth) * 2, ' ') + std::string(text, size_t(length)));
        ++depth;
      };
      test_support::Gl_Spy<&gl::Api::PopDebugGroup> pop;
      pop.replace = [&](auto) { --depth; };
      run();
    }
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, was_on);
    return events;
  }

  static bool has(const std::vector<std::string>& events, std::string_view name) {
    for (const std::string& e : events)
      if (std::string_view(e).substr(e.find_first_not_of(' ')) == name) return true;
    return false;
  }

 private:
  std::vector<GLuint> buffers_;
};

inline Distance_Op sphere(std::array<float, 3> centre, float radius) {
  Distance_Op op;
  op.type = 0;
  op.params[0] = radius;
  op.pos = op.previous_pos = centre;
  op.scale = op.previous_scale = 1;
  return op;
}

// A half-float ULP at v.
inline double half_ulp(double v) {
  const double a = std::max(std::abs(v), 6.1e-5);
  return std::exp2(std::floor(std::log2(a)) - 10);
}

// A nested UI frame as a yielding render's yield meets it, for the time it
// lives: counted, and leaving textures of its own bound on unit 0, where
// the passes sample their voxels and images, and on image unit 0, where
// the image passes write, so a pass that did not bind its own again after a
// yield reads or writes them. A frame that draws (`Draws::Raster`) also
// draws a triangle into a framebuffer of its own with a program and vertex
// array of its own and leaves them bound, its buffer on every storage
// binding, and blending, scissor, viewport, culling, depth and colour
// masks set as no pass of the simulator draws with.
class Foreign_Frames {
 public:
  enum class Draws { Nothing, Raster };
  explicit Foreign_Frames(Context& ctx, Draws draws = Draws::Nothing) : ctx_(ctx) {
    gl::api.CreateTextures(GL_TEXTURE_3D, 1, &texture_);
    gl::api.TextureStorage3D(texture_, 1, GL_RGBA16F, 2, 2, 2);
    gl::api.CreateTextures(GL_TEXTURE_2D, 1, &image_);
    gl::api.TextureStorage2D(image_, 1, GL_RGBA32F, 2, 2);
    if (draws == Draws::Raster) make_raster();
    ctx.yield = draw;
    yields_ = 0;
  }
  ~Foreign_Frames() {
    ctx_.yield = nullptr;
    ctx_.yield_between_pieces = false;
    gl::api.DeleteTextures(1, &texture_);
    gl::api.DeleteTextures(1, &image_);
    texture_ = image_ = 0;
    if (program_ != 0) {
      gl::api.DeleteProgram(program_);
      gl::api.DeleteFramebuffers(1, &framebuffer_);
      gl::api.DeleteTextures(1, &colour_);
      gl::api.DeleteVertexArrays(1, &vao_);
      gl::api.DeleteBuffers(1, &buffer_);
      program_ = framebuffer_ = colour_ = vao_ = buffer_ = 0;
    }
    // What the frames left set is not the next test's.
    set_raster_defaults();
    gl::api.Disable(GL_BLEND);
    gl::api.Disable(GL_DEPTH_TEST);
    gl::api.BlendEquation(GL_FUNC_ADD);
    gl::api.BlendFunc(GL_ONE, GL_ZERO);
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    clear_binding_caches(ctx_);
  }
  Foreign_Frames(const Foreign_Frames&) = delete;
  Foreign_Frames& operator=(const Foreign_Frames&) = delete;

  // The yields since the last call.
  int take_yields() { return std::exchange(yields_, 0); }

 private:
  static void draw() {
    ++yields_;
    gl::api.BindTextureUnit(0, texture_);
    gl::api.BindTextureUnit(0, image_);
    gl::api.BindImageTexture(0, image_, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA32F);
    if (program_ == 0) return;
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl::api.UseProgram(program_);
    gl::api.BindVertexArray(vao_);
    for (GLuint b = 0; b < 16; ++b) gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, b, buffer_);
    gl::api.Enable(GL_BLEND);
    gl::api.BlendEquation(GL_FUNC_REVERSE_SUBTRACT);
    gl::api.BlendFunc(GL_SRC_ALPHA, GL_ONE);
    gl::api.Enable(GL_SCISSOR_TEST);
    gl::api.Scissor(1, 1, 2, 2);
    gl::api.Viewport(0, 0, 3, 3);
    gl::api.Enable(GL_CULL_FACE);
    gl::api.CullFace(GL_FRONT_AND_BACK);
    gl::api.Disable(GL_DEPTH_TEST);
    // Not an entry point the passes draw with, whose calls a test counts.
    gl::api.DrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 3, 1, 0);
    gl::api.Enable(GL_DEPTH_TEST);
    gl::api.DepthFunc(GL_GREATER);
    gl::api.DepthMask(GL_FALSE);
    gl::api.ColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  }
  static void make_raster() {
    static const char* const VS =
        "#version 440 core\nvoid main() { gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, "
        "float(gl_VertexID >> 1) * 4.0 - 1.0, 0.5, 1.0); }\n";
    static const char* const FS = "#version 440 core\nout vec4 c;\nvoid main() { c = vec4(1.0, 0.5, 0.25, 1.0); }\n";
    program_ = gl::api.CreateProgram();
    for (auto [type, text] : {std::pair{GLenum(GL_VERTEX_SHADER), VS}, std::pair{GLenum(GL_FRAGMENT_SHADER), FS}}) {
      const GLuint shader = gl::api.CreateShader(type);
      gl::api.ShaderSource(shader, 1, &text, nullptr);
      gl::api.CompileShader(shader);
      gl::api.AttachShader(program_, shader);
      gl::api.DeleteShader(shader);
    }
    gl::api.LinkProgram(program_);
    gl::api.CreateTextures(GL_TEXTURE_2D, 1, &colour_);
    gl::api.TextureStorage2D(colour_, 1, GL_RGBA8, 4, 4);
    gl::api.CreateFramebuffers(1, &framebuffer_);
    gl::api.NamedFramebufferTexture(framebuffer_, GL_COLOR_ATTACHMENT0, colour_, 0);
    gl::api.CreateVertexArrays(1, &vao_);
    gl::api.CreateBuffers(1, &buffer_);
    gl::api.NamedBufferData(buffer_, 256, nullptr, GL_STATIC_DRAW);
  }
  static inline GLuint texture_ = 0;
  static inline GLuint image_ = 0;
  static inline GLuint program_ = 0, framebuffer_ = 0, colour_ = 0, vao_ = 0, buffer_ = 0;
  static inline int yields_ = 0;
  Context& ctx_;
};

// A simulation pass run whole or in pieces: with a yield to make or none
// (`yields`, through `Foreign_Frames`), at a piece work of `piece_work`, and
// the pieces that makes (one dispatch each, each after a yield where there
// are several).
struct Piece_Case {
  const char* what;
  bool yields;
  uint64_t piece_work;
  int pieces;
};

// Runs `run` (the pass, and `other_dispatches` dispatches besides) as `c`
// says and checks the dispatches and yields it made; the frames are gone and
// the piece work is the default again after.
template <class Run>
void run_piece_case(Context& ctx, const Piece_Case& c, Run&& run, int other_dispatches = 0,
                    Foreign_Frames::Draws draws = Foreign_Frames::Draws::Nothing) {
  std::optional<Foreign_Frames> frames;
  if (c.yields) frames.emplace(ctx, draws);
  ctx.piece_work = c.piece_work;
  test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
  run();
  EXPECT_EQ(spy.calls, other_dispatches + c.pieces);
  EXPECT_EQ(frames ? frames->take_yields() : 0, c.pieces > 1 ? c.pieces : 0);
  frames.reset();
  ctx.piece_work = DEFAULT_PIECE_WORK;
}

}  // namespace render_test
