// The rendering styles' filters on a 16 x 16 picture against CPU models:
// no pass for the realistic style, the pixelized style leaves the picture,
// Sobel and Frei-Chen edges (a flat patch has none), and the Kuwahara
// filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "flamelux2/simulator/render_stylise.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "sim_test_support.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using Tex = Texture_Name;
using sim_test::Vec4;

constexpr int W = 16, H = 16;

class Stylise : public sim_test::Programs_Test {
 protected:
  void SetUp() override {
    Programs_Test::SetUp();
    build({P::Copy, P::Raytrace_Postprocess_Filter_EdgeDetect, P::Raytrace_Postprocess_Filter_Kuwahara});
    ctx->texture(Tex::Render_Final) =
        make_texture_chain(Swap_Chain_Size::Double, Tex::Render_Final, Internal_Texture_Format::RGBA32F, W, H, 0, true,
                           Texture_Addressing_Mode::Clamp);
    ctx->texture(Tex::Render_Extra) =
        make_texture_chain(Swap_Chain_Size::Triple, Tex::Render_Extra, Internal_Texture_Format::RGBA32F, W, H, 0, true,
                           Texture_Addressing_Mode::Clamp);
    ctx->sim_ctx.render_size = {W, H};
    // Random colours with a flat 6 x 6 patch in one corner.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1.5f);
    picture.resize(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        picture[size_t(y * W + x)] =
            x < 6 && y < 6 ? Vec4{0.4f, 0.5f, 0.6f, 0.7f} : Vec4{u(rng), u(rng), u(rng), u(rng)};
  }
  void TearDown() override {
    for (Tex t : {Tex::Render_Final, Tex::Render_Extra}) delete_texture_chain(ctx->texture(t));
    Programs_Test::TearDown();
  }
  std::vector<Vec4> run(Rendering_Style style) {
    // The filtered picture replaces its source: start from the picture.
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(ctx->texture(Tex::Render_Final), 1)), 0, 0, 0, W, H,
                              GL_RGBA, GL_FLOAT, picture.data());
    ctx->sim_ctx.uniforms_postprocess_secondary.rendering_style = int32_t(style);
    forget_bindings();
    do_raymarch_postprocess_extra(*ctx, Tex::Render_Final, Tex::Render_Extra);
    std::vector<Vec4> out(W * H);
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetTextureImage(GLuint(get_texture_chain_handle(ctx->texture(Tex::Render_Final), 1)), 0, GL_RGBA, GL_FLOAT,
                            GLsizei(out.size() * sizeof(Vec4)), out.data());
    return out;
  }
  Vec4 at(int x, int y) const { return picture[size_t(std::clamp(y, 0, H - 1) * W + std::clamp(x, 0, W - 1))]; }
  std::vector<Vec4> picture;
};

TEST_F(Stylise, RealisticRunsNothingAndPixelizedLeavesThePicture) {
  test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  EXPECT_EQ(run(Rendering_Style::Realistic), picture);
  EXPECT_EQ(dispatches.calls, 0);
  EXPECT_EQ(run(Rendering_Style::Pixelized), picture);
}

double intensity(Vec4 c, bool alpha) {
  return alpha ? std::abs(c[3]) : std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
}

double sobel(const std::array<double, 9>& I) {
  const double gx = (I[0] + 2 * I[3] + I[6]) - (I[2] + 2 * I[5] + I[8]);
  const double gy = (I[0] + 2 * I[1] + I[2]) - (I[6] + 2 * I[7] + I[8]);
  const double f = std::sqrt(gx * gx + gy * gy);
  return f / std::max(0.01, 1 + f);
}

double frei_chen(const std::array<double, 9>& I) {
  const double r = std::sqrt(2.0);
  const double masks[9][9] = {
      {1, r, 1, 0, 0, 0, -1, -r, -1},  {1, 0, -1, r, 0, -r, 1, 0, -1},  {0, -1, r, 1, 0, -1, -r, 1, 0},
      {r, -1, 0, -1, 0, 1, 0, 1, -r},  {0, 1, 0, -1, 0, -1, 0, 1, 0},   {-1, 0, 1, 0, 0, 0, 1, 0, -1},
      {1, -2, 1, -2, 4, -2, 1, -2, 1}, {-2, 1, -2, 1, 4, 1, -2, 1, -2}, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
  const double scale[9] = {1 / (2 * r), 1 / (2 * r), 1 / (2 * r), 1 / (2 * r), 0.5, 0.5, 1.0 / 6, 1.0 / 6, 1.0 / 3};
  double M = 0, S = 0;
  for (int k = 0; k < 9; ++k) {
    double v = 0;
    for (int t = 0; t < 9; ++t) v += masks[k][t] * I[size_t(t)];
    v *= scale[k];
    if (k < 4) M += v * v;
    S += v * v;
  }
  return S < 1e-12 ? 0 : std::sqrt(M / S);
}

TEST_F(Stylise, EdgesBySobelAndFreiChen) {
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.edge_detect_color = {1, 0.5f, 0};
  u.edge_detect_ramp = 2;
  u.edge_detect_base = 0.75f;
  for (int style : {0, 1, 2, 3}) {
    SCOPED_TRACE(style);
    u.edge_detect_style = style;
    const std::vector<Vec4> got = run(Rendering_Style::Edge_detect_filter);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        std::array<double, 9> I{};
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i) I[size_t(j * 3 + i)] = intensity(at(x + i - 1, y + j - 1), style % 2 == 1);
        const double f = std::pow(style < 2 ? sobel(I) : frei_chen(I), 2.0);
        const Vec4 c = at(x, y), g = got[size_t(y * W + x)];
        for (size_t k = 0; k < 3; ++k)
          ASSERT_NEAR(g[k], c[k] * 0.75 + (u.edge_detect_color[k] - c[k] * 0.75) * f, 2e-4) << x << "," << y;
        ASSERT_EQ(g[3], c[3]);
      }
    // Inside the flat patch there is no edge: only the base darkening.
    const Vec4 flat = got[size_t(2 * W + 2)];
    EXPECT_NEAR(flat[0], 0.4f * 0.75f, 1e-5);
  }
}

TEST_F(Stylise, KuwaharaTakesTheCalmestSquare) {
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.kuwahara_intensity = 0.8f;
  u.post_proc_extra_AKF_radius = 2.7f;
  const std::vector<Vec4> got = run(Rendering_Style::Kuwahara);
  const int r = 2;
  const int corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Vec4 c = at(x, y);
      std::array<double, 3> best = {c[0], c[1], c[2]};
      double lowest = 100;
      for (const auto& k : corner) {
        std::array<double, 3> sum{}, squares{};
        for (int j = 0; j <= r; ++j)
          for (int i = 0; i <= r; ++i) {
            const Vec4 s = at(x + k[0] * i, y + k[1] * j);
            for (size_t ch = 0; ch < 3; ++ch) {
              const double v = std::clamp(double(s[ch]), 0.0, 10.0);
              sum[ch] += v;
              squares[ch] += v * v;
            }
          }
        double sigma2 = 0;
        std::array<double, 3> m{};
        for (size_t ch = 0; ch < 3; ++ch) {
          m[ch] = sum[ch] / 9;
          sigma2 += squares[ch] / 9 - m[ch] * m[ch];
        }
        if (sigma2 < lowest) lowest = sigma2, best = m;
      }
      const Vec4 g = got[size_t(y * W + x)];
      for (size_t ch = 0; ch < 3; ++ch) ASSERT_NEAR(g[ch], c[ch] + (best[ch] - c[ch]) * 0.8, 1e-4) << x << "," << y;
      ASSERT_EQ(g[3], c[3]);
    }
}

}  // namespace
