// The rendering styles' filters on a 16 x 16 picture against CPU models:
// no pass for the realistic style, the pixelized style leaves the picture,
// Sobel and Frei-Chen edges (a flat patch has none), and the Kuwahara
// filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>

#include <fmt/format.h>

#include "flamelux2/simulator/render_stylise.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/simulator_run.h"
#include "sim_test_support.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using Tex = Texture_Name;
using sim_test::Vec4;

// Size of the fixture's picture and of its Render chains. `at()`, `run()` and the model loops
// count on it, so a test with another size has to upload, run and read through `put()` and
// `slot()`.
constexpr int W = 16, H = 16;

// Holds the CPU copy of the source picture next to the GPU chains. A test edits `picture` and the
// uniforms, then either `run()` takes it through a whole style or `prepare()` stops after the flow
// passes. The models read the same `picture` through `at()`, so both sides start from identical
// texels.
class Stylise : public sim_test::Programs_Test {
 protected:
  void SetUp() override {
    Programs_Test::SetUp();
    build({P::Copy, P::Raytrace_Postprocess_Filter_EdgeDetect, P::Raytrace_Postprocess_Filter_Kuwahara,
           P::Raytrace_Postprocess_Filter_SST, P::Raytrace_Postprocess_Filter_GAU_H,
           P::Raytrace_Postprocess_Filter_GAU_V, P::Raytrace_Postprocess_Filter_TFM,
           P::Raytrace_Postprocess_Filter_AKF, P::Raytrace_Postprocess_Filter_LIC,
           P::Raytrace_Postprocess_Filter_P_FDoG, P::Raytrace_Postprocess_Filter_FDoG,
           P::Raytrace_Postprocess_Filter_P_FXDoG, P::Raytrace_Postprocess_Filter_FXDoG,
           P::Raytrace_Postprocess_Filter_Abstraction});
    // The sector kernels have a fixed 32 x 32 size of their own. The kernel test reads the raw
    // sectors at offset 0 and the smoothed ones at offset 2.
    ctx->texture(Tex::K0_Texture) =
        make_texture_chain(Swap_Chain_Size::Triple, Tex::K0_Texture, Internal_Texture_Format::RGBA32F, 32, 32, 0, true,
                           Texture_Addressing_Mode::Clamp);
    // The record of built kernels is not passed in here, so it can outlive a test. The chain above
    // is new and empty, and without this call a kernel set from an earlier test could count as
    // already present.
    forget_akf_kernels();
    ctx->texture(Tex::Render_Final) =
        make_texture_chain(Swap_Chain_Size::Double, Tex::Render_Final, Internal_Texture_Format::RGBA32F, W, H, 0, true,
                           Texture_Addressing_Mode::Clamp);
    ctx->texture(Tex::Render_Extra) =
        make_texture_chain(Swap_Chain_Size::Triple, Tex::Render_Extra, Internal_Texture_Format::RGBA32F, W, H, 0, true,
                           Texture_Addressing_Mode::Clamp);
    ctx->sim_ctx.render_size = {W, H};
    // Random colours with a flat 6 x 6 patch in one corner.
    std::mt19937 rng(7);
    // Values reach 1.5, above the usual 1, so a filter that clamped its input to 1 would show up
    // against the models. The seed is fixed, and the models need no particular numbers since they
    // read the same array.
    std::uniform_real_distribution<float> u(0, 1.5f);
    picture.resize(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        picture[size_t(y * W + x)] =
            x < 6 && y < 6 ? Vec4{0.4f, 0.5f, 0.6f, 0.7f} : Vec4{u(rng), u(rng), u(rng), u(rng)};
  }
  void TearDown() override {
    // Undone in the reverse order of `SetUp()`: the chains were made after the base's setup, so
    // they go before its teardown.
    for (Tex t : {Tex::Render_Final, Tex::Render_Extra, Tex::K0_Texture}) delete_texture_chain(ctx->texture(t));
    Programs_Test::TearDown();
  }
  // Uploads `picture`, runs all passes of one style and returns the result from the same slot,
  // offset 1 of Render_Final. Uniforms other than the style stay as the test set them, so a test
  // sets them before the call.
  std::vector<Vec4> run(Rendering_Style style) {
    // The filtered picture replaces its source: start from the picture.
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(ctx->texture(Tex::Render_Final), 1)), 0, 0, 0, W, H,
                              GL_RGBA, GL_FLOAT, picture.data());
    ctx->sim_ctx.uniforms_postprocess_secondary.rendering_style = int32_t(style);
    forget_bindings();
    do_raymarch_postprocess_extra(*ctx, Tex::Render_Final, Tex::Render_Extra);
    std::vector<Vec4> out(W * H);
    // The passes write through image stores, which a texture read-back does not wait for by
    // itself. Without the barrier the copy could hold texels from before the last pass.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetTextureImage(GLuint(get_texture_chain_handle(ctx->texture(Tex::Render_Final), 1)), 0, GL_RGBA, GL_FLOAT,
                            GLsizei(out.size() * sizeof(Vec4)), out.data());
    return out;
  }
  // Reads one slot at the chain's own size, so it serves the 32 x 32 kernels and the 40 x 36
  // preview as well as the 16 x 16 picture.
  std::vector<Vec4> slot(Tex name, int64_t offset) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    std::vector<Vec4> out(size_t(c.w()) * c.h());
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetTextureImage(GLuint(get_texture_chain_handle(c, offset)), 0, GL_RGBA, GL_FLOAT,
                            GLsizei(out.size() * sizeof(Vec4)), out.data());
    return out;
  }
  // `texels` must hold as many texels as the chain's slot, row by row. The count is not checked,
  // and a shorter vector would be read past its end.
  void put(Tex name, int64_t offset, const std::vector<Vec4>& texels) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(c, offset)), 0, 0, 0, GLsizei(c.w()), GLsizei(c.h()),
                              GL_RGBA, GL_FLOAT, texels.data());
  }
  // Runs only the passes that the flow-guided styles share. Afterwards Render_Extra holds the
  // blurred structure tensor at offset 0 and the flow at offset 1, which a full `run()` may
  // overwrite with later passes.
  void prepare() {
    put(Tex::Render_Final, 1, picture);
    forget_bindings();
    do_flow_preparation(*ctx, Tex::Render_Final, Tex::Render_Extra);
  }
  // Coordinates outside the picture repeat the border texel, as the chains' Clamp addressing does:
  // `at(-1, 5)` is `at(0, 5)`. The models can therefore walk over the border without cases of
  // their own.
  Vec4 at(int x, int y) const { return picture[size_t(std::clamp(y, 0, H - 1) * W + std::clamp(x, 0, W - 1))]; }
  std::vector<Vec4> picture;
};

// The two styles are held to different rules: the realistic one must not dispatch at all, while
// the pixelized one may run passes as long as the picture comes back exactly equal.
TEST_F(Stylise, RealisticRunsNothingAndPixelizedLeavesThePicture) {
  test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  EXPECT_EQ(run(Rendering_Style::Realistic), picture);
  EXPECT_EQ(dispatches.calls, 0);
  EXPECT_EQ(run(Rendering_Style::Pixelized), picture);
}

// The scalar the edge filters work on: the length of the colour vector, or the size of alpha
// alone. The flat patch gives sqrt(0.16 + 0.25 + 0.36), about 0.877, by colour and 0.7 by alpha.
double intensity(Vec4 c, bool alpha) {
  return alpha ? std::abs(c[3]) : std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
}

// `I` is the 3 x 3 neighbourhood row by row, with the pixel itself at index 4. The gradient length
// f is squeezed into 0 to 1 by f / (1 + f): a length of 1 gives 0.5 and a length of 3 gives 0.75.
double sobel(const std::array<double, 9>& I) {
  const double gx = (I[0] + 2 * I[3] + I[6]) - (I[2] + 2 * I[5] + I[8]);
  const double gy = (I[0] + 2 * I[1] + I[2]) - (I[6] + 2 * I[7] + I[8]);
  const double f = std::sqrt(gx * gx + gy * gy);
  return f / std::max(0.01, 1 + f);
}

// Projects the neighbourhood on nine masks which, once scaled, form an orthonormal basis: four for
// edges, four for lines and one for the mean. The result is the share of the edge masks in the
// whole energy. A constant patch of value c answers only the mean mask, with 3c, so its edge
// strength is 0 however bright it is.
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
  // A black neighbourhood has no energy at all, and the ratio would be 0 / 0.
  return S < 1e-12 ? 0 : std::sqrt(M / S);
}

TEST_F(Stylise, EdgesBySobelAndFreiChen) {
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  // The ramp is the exponent put on the edge strength, hence the `pow` with 2 below, and the base
  // scales the picture before the edge colour is mixed in.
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
        // The style number carries two choices: 0 and 1 are Sobel, 2 and 3 are Frei-Chen, and the
        // odd ones look at alpha in place of the colour.
        const double f = std::pow(style < 2 ? sobel(I) : frei_chen(I), 2.0);
        const Vec4 c = at(x, y), g = got[size_t(y * W + x)];
        // A mix from the darkened colour to the edge colour by f. With red 0.4 and f = 0 this is
        // 0.3; with f = 1 it is the edge colour itself. Alpha must pass through bit for bit.
        for (size_t k = 0; k < 3; ++k)
          ASSERT_NEAR(g[k], c[k] * 0.75 + (u.edge_detect_color[k] - c[k] * 0.75) * f, 2e-4) << x << "," << y;
        ASSERT_EQ(g[3], c[3]);
      }
    // Inside the flat patch there is no edge: only the base darkening.
    const Vec4 flat = got[size_t(2 * W + 2)];
    // Texel (2, 2) has its whole neighbourhood, 1 to 3 on both axes, inside the 6 x 6 patch.
    EXPECT_NEAR(flat[0], 0.4f * 0.75f, 1e-5);
  }
}

TEST_F(Stylise, KuwaharaTakesTheCalmestSquare) {
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.kuwahara_intensity = 0.8f;
  // A fractional radius counts as its whole part: 2.7 must act like the `r = 2` of the model,
  // which makes squares of 3 x 3 texels with the pixel in one corner.
  u.post_proc_extra_AKF_radius = 2.7f;
  const std::vector<Vec4> got = run(Rendering_Style::Kuwahara);
  const int r = 2;
  const int corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Vec4 c = at(x, y);
      std::array<double, 3> best = {c[0], c[1], c[2]};
      // Channels are clamped to 0..10, so a channel's variance is at most 25 and the three
      // together at most 75. A start of 100 thus lets the first square win over the unfiltered
      // colour in `best`.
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
        // The strict comparison keeps the earlier square on a tie, so the order of `corner`
        // matters when two squares are equally calm but differ in their mean.
        if (sigma2 < lowest) lowest = sigma2, best = m;
      }
      const Vec4 g = got[size_t(y * W + x)];
      for (size_t ch = 0; ch < 3; ++ch) ASSERT_NEAR(g[ch], c[ch] + (best[ch] - c[ch]) * 0.8, 1e-4) << x << "," << y;
      ASSERT_EQ(g[3], c[3]);
    }
}

// ------------------------------------------------------ flow-guided styles

using D4 = std::array<double, 4>;
using Image = std::vector<D4>;

D4 fetch(const Image& im, int w, int h, int x, int y) {
  return im[size_t(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))];
}

// One axis of the normalised Gaussian, edge texels repeating.
Image gaussian_model(const Image& im, int w, int h, double sigma, bool horizontal, bool alpha_one) {
  Image out(im.size());
  // The window reaches two sigmas, rounded up: 1.3 gives 3 texels to each side, 3.875 gives 8 and
  // 7.75 gives 16. A shader with another cut-off would miss the tolerances, because the weights
  // are normalised over this window.
  const int half = sigma > 0 ? int(std::ceil(2 * sigma)) : 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      D4 sum{};
      double weights = 0;
      for (int d = -half; d <= half; ++d) {
        const double wt = std::exp(-double(d * d) / (2 * sigma * sigma));
        const D4 t = horizontal ? fetch(im, w, h, x + d, y) : fetch(im, w, h, x, y + d);
        for (size_t c = 0; c < 4; ++c) sum[c] += wt * t[c];
        weights += wt;
      }
      for (size_t c = 0; c < 4; ++c) sum[c] /= weights;
      // Only the tensor's horizontal pass forces alpha to 1. The sector kernels keep their fourth
      // sector there, so they have to be blurred with this off.
      if (alpha_one) sum[3] = 1;
      out[size_t(y * w + x)] = sum;
    }
  return out;
}

Image to_image(const std::vector<Vec4>& v) {
  Image out;
  for (const Vec4& t : v) out.push_back({t[0], t[1], t[2], t[3]});
  return out;
}

// The Sobel structure tensor of the colour.
Image tensor_model(const Image& im, int w, int h) {
  Image out(im.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double E = 0, G = 0, F = 0;
      for (size_t c = 0; c < 3; ++c) {
        // One channel's value at an offset from the pixel. The division by 4 below takes out the
        // Sobel weights 1 + 2 + 1, leaving the difference across two texels: red rising by 0.1 a
        // texel along x gives u = 0.2 and v = 0, so E = 0.04 and G = F = 0.
        auto I = [&](int dx, int dy) { return fetch(im, w, h, x + dx, y + dy)[c]; };
        const double u = (I(1, -1) + 2 * I(1, 0) + I(1, 1) - I(-1, -1) - 2 * I(-1, 0) - I(-1, 1)) / 4;
        const double v = (I(-1, 1) + 2 * I(0, 1) + I(1, 1) - I(-1, -1) - 2 * I(0, -1) - I(1, -1)) / 4;
        E += u * u;
        G += v * v;
        F += u * v;
      }
      out[size_t(y * w + x)] = {E, G, F, 1};
    }
  return out;
}

TEST_F(Stylise, FlatPictureHasNoFlow) {
  for (Vec4& v : picture) v = {0.4f, 0.5f, 0.6f, 0.7f};
  ctx->sim_ctx.uniforms_postprocess_secondary.post_proc_extra_GAU_sigma = 2;
  prepare();
  // Without gradients the tensor is zero apart from its constant alpha.
  for (const Vec4& t : slot(Tex::Render_Extra, 0)) ASSERT_EQ(t, (Vec4{0, 0, 0, 1}));
  // A flow texel is the unit direction, its angle and the anisotropy. With no gradient to follow,
  // the direction must fall back to (0, 1) with the matching angle of pi / 2, not become a
  // division by a zero length.
  for (const Vec4& f : slot(Tex::Render_Extra, 1)) {
    ASSERT_EQ(f[0], 0.0f);
    ASSERT_EQ(f[1], 1.0f);
    ASSERT_NEAR(f[2], std::numbers::pi / 2, 1e-6);
    ASSERT_EQ(f[3], 0.0f);
  }
}

TEST_F(Stylise, FlowFieldFollowsTheBlurredTensor) {
  ctx->sim_ctx.uniforms_postprocess_secondary.post_proc_extra_GAU_sigma = 1.3f;
  prepare();
  const Image tensor = gaussian_model(
      gaussian_model(tensor_model(to_image(picture), W, H), W, H, 1.3, true, true), W, H, 1.3, false, true);
  const std::vector<Vec4> got_tensor = slot(Tex::Render_Extra, 0), flow = slot(Tex::Render_Extra, 1);
  int directed = 0;
  for (size_t i = 0; i < tensor.size(); ++i) {
    const auto [E, G, F, one] = tensor[i];
    for (size_t c = 0; c < 4; ++c) ASSERT_NEAR(got_tensor[i][c], tensor[i][c], 1e-5 * (1 + std::abs(tensor[i][c])));
    // Eigenvalues of the tensor [E F; F G], `l1` being the larger. Their normalised difference is
    // the anisotropy: 0 where no direction stands out, 1 where the gradient has a single
    // direction.
    const double root = std::sqrt((G - E) * (G - E) + 4 * F * F);
    const double l1 = (G + E + root) / 2, l2 = (G + E - root) / 2;
    ASSERT_NEAR(flow[i][3], l1 + l2 > 0 ? (l1 - l2) / (l1 + l2) : 0, 1e-3) << i;
    // The eigenvector of the smaller eigenvalue, which points along the edge. With E = F = 0 and G
    // = 0.04, colour changing down the picture, it is (0.04, 0): the flow runs along x.
    const double vx = l1 - E, vy = -F, len = std::hypot(vx, vy);
    if (len < 1e-2) continue;  // the direction is ill-conditioned there
    ++directed;
    ASSERT_NEAR(flow[i][0], vx / len, 1e-3) << i;
    ASSERT_NEAR(flow[i][1], vy / len, 1e-3) << i;
    ASSERT_NEAR(flow[i][2], std::atan2(vy / len, vx / len), 2e-3) << i;
  }
  // Keeps the skip above from emptying the test: more than 128 of the 256 texels must have had
  // their direction checked.
  EXPECT_GT(directed, W * H / 2);
}

// Channel i: inside the disc, within 22.5 degrees of -45 i degrees.
std::vector<Vec4> sector_rule() {
  // The centre lies at 15.5, between texels, so no texel has distance 0. The four sectors span
  // -157.5 to 22.5 degrees, and texels in the opposite half of the disc stay 0 in all channels.
  std::vector<Vec4> out(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const double dx = x - 15.5, dy = y - 15.5;
      if (std::hypot(dx, dy) > 16) continue;
      const double deg = std::atan2(dy, dx) * 180 / std::numbers::pi;
      for (int i = 0; i < 4; ++i) {
        // Wraps the angle to the sector's axis into -180..180. At -45 degrees with i = 1 the sum
        // is 540, whose remainder 180 gives a difference of 0, the middle of the sector. Adding
        // 540 keeps the argument of `fmod` positive, since its result takes the sign of the first
        // operand.
        double diff = std::fmod(deg + 45.0 * i + 540.0, 360.0) - 180.0;
        out[size_t(y * 32 + x)][size_t(i)] = std::abs(diff) <= 22.5 ? 1.0f : 0.0f;
      }
    }
  return out;
}

TEST_F(Stylise, SectorKernelsAreBuiltOnceAndSmoothedWhenTheSharpnessChanges) {
  const std::vector<Vec4> raw = sector_rule();
  EXPECT_EQ(akf_sector_kernels(), raw);
  // Sharpness 0 on the first use still smooths (the last sharpness starts
  // unknown).
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.post_proc_extra_AKF_sharpness = 0;
  prepare();
  EXPECT_EQ(slot(Tex::K0_Texture, 0), raw);
  auto smoothed = [&](double sigma) {
    return gaussian_model(gaussian_model(to_image(raw), 32, 32, sigma, true, false), 32, 32, sigma, false, false);
  };
  auto expect_near = [](const std::vector<Vec4>& got, const Image& want) {
    for (size_t i = 0; i < got.size(); ++i)
      for (size_t c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], want[i][c], 1e-5) << i;
  };
  // The smoothing width shrinks as the sharpness grows: 7.75 texels at sharpness 0, and half of it
  // at 0.5 below.
  expect_near(slot(Tex::K0_Texture, 2), smoothed(7.75));
  // The same sharpness again: nothing is smoothed.
  const std::vector<Vec4> marker(32 * 32, Vec4{9, 9, 9, 9});
  put(Tex::K0_Texture, 2, marker);
  prepare();
  EXPECT_EQ(slot(Tex::K0_Texture, 2), marker);
  u.post_proc_extra_AKF_sharpness = 0.5f;
  prepare();
  expect_near(slot(Tex::K0_Texture, 2), smoothed(7.75 * 0.5));
  EXPECT_EQ(slot(Tex::K0_Texture, 0), raw);
}

// A picture whose colour changes along one axis only (random steps, so the
// gradient is never zero): its edges and flow run along the other axis.
std::vector<Vec4> bands(bool rows) {
  // With `rows` true each row has one colour, otherwise each column has. Alpha stays at 0.5 or
  // above, so results multiplied by it keep enough size to compare.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<Vec4> line(size_t(rows ? H : W));
  for (Vec4& v : line) v = {u(rng), u(rng), u(rng), 0.5f + 0.5f * u(rng)};
  std::vector<Vec4> out(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out[size_t(y * W + x)] = line[size_t(rows ? y : x)];
  return out;
}

TEST_F(Stylise, LineIntegralConvolutionSmoothsAlongTheEdgesOnly) {
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.post_proc_extra_GAU_sigma = 1;
  u.post_proc_extra_LIC_sigma = 3;
  // Both directions are needed: for column bands F = 0 and l1 = E, so the direction vector of the
  // flow test vanishes and the strokes have to follow the default (0, 1).
  for (bool rows : {true, false}) {
    SCOPED_TRACE(rows);
    picture = bands(rows);
    const std::vector<Vec4> got = run(Rendering_Style::Colored_thin_strokes);
    for (size_t i = 0; i < got.size(); ++i)
      for (size_t c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], picture[i][c], 1e-5) << i;
  }
  // Across a noisy picture the smear changes it.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> n(0, 1);
  for (Vec4& v : picture) v = {n(rng), n(rng), n(rng), 1};
  const std::vector<Vec4> got = run(Rendering_Style::Colored_thin_strokes);
  // Guards against a filter that merely copies its input, which the two band pictures alone would
  // accept.
  double change = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    for (float f : got[i]) ASSERT_TRUE(std::isfinite(f));
    change += std::abs(got[i][0] - picture[i][0]);
  }
  EXPECT_GT(change, 0.5);
}

TEST_F(Stylise, DogLinesAcrossHorizontalBandsMatchTheModel) {
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.post_proc_extra_GAU_sigma = 1;
  u.post_proc_extra_P_FDOG_sigma_e = 1;
  u.post_proc_extra_P_FDOG_sigma_r = 1.6f;
  u.post_proc_extra_P_FDOG_tau = 0.99f;
  u.post_proc_extra_FDOG_sigma_m = 2;
  u.post_proc_extra_FDOG_phi = 0.5f;
  picture = bands(true);
  const std::vector<Vec4> got = run(Rendering_Style::High_contrast_strokes);
  // The flow runs along x, so the differences are taken down the columns
  // and the smoothing along the rows changes nothing.
  auto g = [&](int y, double sigma) {
    double sum = at(0, y)[0], weights = 1;
    for (int d = 1; d <= int(std::floor(2 * 1.6)); ++d) {
      const double w = std::exp(-d * d / (2 * sigma * sigma));
      sum += w * (at(0, y - d)[0] + at(0, y + d)[0]);
      weights += 2 * w;
    }
    return sum / weights;
  };
  for (int y = 0; y < H; ++y) {
    const double h = 100 * (g(y, 1) - 0.99 * g(y, 1.6));
    // Twice the smoothstep over -2..2 of phi times h, cut to 1 for positive h. At h = -2 the
    // argument is -1, t = 0.25 and the edge 0.3125; at h = 0 it is 2 x 0.5 = 1, so both branches
    // meet without a jump.
    const double t = std::clamp((0.5 * h + 2) / 4, 0.0, 1.0);
    const double edge = h > 0 ? 1 : 2 * t * t * (3 - 2 * t);
    const double a = at(0, y)[3];
    for (int x = 0; x < W; ++x) {
      const Vec4 v = got[size_t(y * W + x)];
      ASSERT_NEAR(v[0], edge * a, 2e-4) << x << "," << y;
      ASSERT_EQ(v[0], v[2]);
      ASSERT_NEAR(v[3], a, 1e-5);
    }
  }
}

// The Gaussians across the flow count their steps: twice the larger sigma
// plus two at most, whatever the length of the flow they are handed (each
// step is a texel or more along the unit flows the flow pass makes). A flow
// of length 10^4 makes steps of 10^-4 that still move a texel each: the
// two Gaussians weigh them all alike, and both are the mean of the 13
// texels from 6 left to 6 right.
TEST_F(Stylise, CrossFlowGaussiansTakeAtMostTheirStepCount) {
  put(Tex::Render_Final, 1, picture);
  // The flow points along y, so the pass samples along x. Its length is what stretches each tiny
  // step to a whole texel: 10^-4 x 10^4 = 1.
  put(Tex::Render_Extra, 1, std::vector<Vec4>(W * H, Vec4{0, 1e4f, 0, 0}));
  const P p = P::Raytrace_Postprocess_Filter_P_FDoG;
  // The pass is dispatched on its own here, so the test sets by name the uniforms it needs and
  // binds the source, the flow and the target itself.
  set_uniform_f32(*ctx, p, "sigma_e", 1.0f);
  set_uniform_f32(*ctx, p, "sigma_r", 1.6f);
  set_uniform_f32(*ctx, p, "tau", 0.5f);
  set_uniform_f32(*ctx, p, "cvsWidth", float(W));
  set_uniform_f32(*ctx, p, "cvsHeight", float(H));
  forget_bindings();
  const Texture_Binding sampled[2] = {{Tex::Render_Final, 1}, {Tex::Render_Extra, 1}};
  const Texture_Binding images[1] = {{Tex::Render_Extra, 0}};
  bind_textures(*ctx, sampled, images);
  dispatch(*ctx, p, {W, H, 1}, true);
  const std::vector<Vec4> got = slot(Tex::Render_Extra, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double sum = at(x, y)[0];
      for (int j = 1; j <= 6; ++j) sum += at(x - j, y)[0] + at(x + j, y)[0];
      // With equal weights both Gaussians are the same mean, so tau = 0.5 leaves half of it: a
      // mean red of 0.75 gives 37.5.
      const double h = 100 * (1 - 0.5) * sum / 13;
      const Vec4 v = got[size_t(y * W + x)];
      ASSERT_NEAR(v[0], h, 1e-3) << x << "," << y;
      ASSERT_EQ(v[3], at(x, y)[3]);
    }
}

// On a flat picture every flow-guided style has a closed form: the
// Kuwahara means and the smoothing give the colour back, both differences
// of Gaussians give 100 x red times their weights' sum.
TEST_F(Stylise, FlowGuidedStylesOnAFlatPicture) {
  const Vec4 colour{0.4f, 0.5f, 0.6f, 0.7f};
  for (Vec4& v : picture) v = colour;
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.post_proc_extra_GAU_sigma = 1;
  u.post_proc_extra_AKF_radius = 4;
  u.post_proc_extra_LIC_sigma = 2;
  u.post_proc_extra_P_FXDOG_sigma = 1;
  u.post_proc_extra_P_FXDOG_k = 1.6f;
  u.post_proc_extra_P_FXDOG_p = 20;
  u.post_proc_extra_FXDOG_sigma_m = 1.5f;
  u.post_proc_extra_FXDOG_contrast = 0.01f;
  u.post_proc_extra_FXDOG_luminosity = 0.6f;  // the threshold is 60
  u.post_proc_extra_P_FDOG_sigma_e = 1;
  u.post_proc_extra_P_FDOG_sigma_r = 1.6f;
  u.post_proc_extra_P_FDOG_tau = 1.5f;
  u.post_proc_extra_FDOG_sigma_m = 1.5f;
  u.post_proc_extra_FDOG_phi = 0.05f;
  // The difference is 100 x 0.4 x (21 - 20) = 40, below the threshold of 60, so the soft branch
  // applies: 1 + tanh(-0.2), about 0.803.
  const double xdog = 1 + std::tanh(0.01 * (40 - 60));
  // The difference is 100 x 0.4 x (1 - 1.5) = -20, and phi = 0.05 makes it -1. There t = 0.25 and
  // the smoothstep is 0.0625 x 2.5 = 0.15625.
  const double fdog = 2 * 0.15625;  // 2 smoothstep(-2, 2, -1)
  struct Case {
    Rendering_Style style;
    float anisotropy;
    std::array<double, 4> want;
  };
  // The styles treat the line value differently: Thick_strokes shows it as it is,
  // High_contrast_strokes multiplies it by alpha, and Colored_thick_strokes multiplies the colour
  // by it.
  const Case cases[] = {
      {Rendering_Style::Anisotropic_Kuwahara, 0.5f, {0.4, 0.5, 0.6, 0.7}},
      {Rendering_Style::Anisotropic_Kuwahara, 1.0f, {0.4, 0.5, 0.6, 0.7}},
      {Rendering_Style::Colored_thin_strokes, 0.5f, {0.4, 0.5, 0.6, 0.7}},
      {Rendering_Style::Thick_strokes, 0.5f, {xdog, xdog, xdog, 0.7}},
      {Rendering_Style::High_contrast_strokes, 0.5f, {fdog * 0.7, fdog * 0.7, fdog * 0.7, 0.7}},
      {Rendering_Style::Colored_thick_strokes, 1.0f, {0.4 * xdog, 0.5 * xdog, 0.6 * xdog, 0.7}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("style {} anisotropy {}", int(k.style), k.anisotropy));
    u.post_proc_extra_AKF_anisotropy = k.anisotropy;
    const std::vector<Vec4> got = run(k.style);
    for (const Vec4& v : got)
      for (size_t c = 0; c < 4; ++c) ASSERT_NEAR(v[c], k.want[c], 2e-5) << c;
  }
}

// In the Render tab's preview every filter of every style runs in pieces of
// at most the context's piece work, yielding before each and binding its
// textures again after a UI frame that bound its own; the picture is the
// unsplit one bit for bit, on a picture of 3 × 3 pieces whose last row and
// column are narrower.
TEST_F(Stylise, APreviewFiltersInBoundedPiecesAndGivesTheUnsplitPicture) {
  // In groups of 16 x 16 texels this is 3 x 3, the last column 8 texels wide and the last row 4
  // high. The chains are remade at this size, and `TearDown()` deletes the new ones under the same
  // names.
  const int w = 40, h = 36;
  for (auto [name, size] :
       {std::pair{Tex::Render_Final, Swap_Chain_Size::Double}, {Tex::Render_Extra, Swap_Chain_Size::Triple}}) {
    delete_texture_chain(ctx->texture(name));
    ctx->texture(name) =
        make_texture_chain(size, name, Internal_Texture_Format::RGBA32F, w, h, 0, true, Texture_Addressing_Mode::Clamp);
  }
  ctx->sim_ctx.render_size = {w, h};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u01(0, 1.5f);
  std::vector<Vec4> big(size_t(w) * h);
  for (Vec4& v : big) v = {u01(rng), u01(rng), u01(rng), u01(rng)};
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.post_proc_extra_GAU_sigma = 1;
  u.post_proc_extra_AKF_radius = 3;
  u.post_proc_extra_LIC_sigma = 2;
  u.post_proc_extra_P_FXDOG_sigma = 1;
  u.post_proc_extra_P_FXDOG_k = 1.6f;
  u.post_proc_extra_P_FXDOG_p = 20;
  u.post_proc_extra_FXDOG_sigma_m = 1.5f;
  u.post_proc_extra_P_FDOG_sigma_e = 1;
  u.post_proc_extra_P_FDOG_sigma_r = 1.6f;
  u.post_proc_extra_FDOG_sigma_m = 1.5f;
  u.kuwahara_intensity = 1;
  // A UI frame between pieces binds a texture of its own where the
  // filters sample and write.
  GLuint foreign = 0;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &foreign);
  gl::api.TextureStorage2D(foreign, 1, GL_RGBA32F, 2, 2);
  // The yield lambda captures nothing, so it reaches its texture and counter through statics. They
  // outlive the test body, which is why `bound` is assigned here and `yields` is reset before each
  // run.
  static GLuint bound;
  static int yields;
  bound = foreign;
  ctx->yield = [] {
    ++yields;
    gl::api.BindTextureUnit(0, bound);
    gl::api.BindImageTexture(0, bound, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA32F);
  };
  ctx->piece_work = 1;  // one group a piece
  for (Rendering_Style style :
       {Rendering_Style::Edge_detect_filter, Rendering_Style::Kuwahara, Rendering_Style::Anisotropic_Kuwahara,
        Rendering_Style::Colored_thin_strokes, Rendering_Style::Thick_strokes, Rendering_Style::High_contrast_strokes,
        Rendering_Style::Colored_thick_strokes}) {
    SCOPED_TRACE(int(style));
    u.rendering_style = int32_t(style);
    std::vector<Vec4> unsplit;
    // The unsplit run comes first, since its picture is the reference for the run in pieces.
    for (const bool pieces : {false, true}) {
      put(Tex::Render_Final, 1, big);
      // Both runs must start from the same scratch contents. Otherwise the second could find the
      // first one's intermediate results in Render_Extra and match even if a piece had been left
      // out.
      for (int64_t k : {0, 1, 2}) put(Tex::Render_Extra, k, std::vector<Vec4>(big.size(), Vec4{-7, -7, -7, -7}));
      // Makes the second run build and smooth the kernels again. Those passes would otherwise be
      // skipped for an unchanged sharpness and never run in pieces.
      forget_akf_kernels();
      forget_bindings();
      ctx->yield_between_pieces = pieces;
      yields = 0;
      int dispatches = 0;
      test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
      spy.on_call = [&](GLuint gx, GLuint gy, GLuint gz) {
        ++dispatches;
        if (pieces) {
          EXPECT_LE(gx * gy * gz, 4u);  // one 16 × 16 group, or 2 × 2 of the copy's 8 × 8
        }
      };
      do_raymarch_postprocess_extra(*ctx, Tex::Render_Final, Tex::Render_Extra);
      EXPECT_EQ(yields, pieces ? dispatches : 0);
      const std::vector<Vec4> got = slot(Tex::Render_Final, 1);
      if (!pieces) {
        unsplit = got;
        continue;
      }
      EXPECT_GE(dispatches, 2 * 9);  // a filter and the copy back, each of 3 × 3 pieces
      ASSERT_EQ(got.size(), unsplit.size());
      EXPECT_EQ(std::memcmp(got.data(), unsplit.data(), got.size() * sizeof(Vec4)), 0);
    }
  }
  // The hook binds `foreign`, so it is taken out before that texture is deleted.
  ctx->yield = nullptr;
  ctx->yield_between_pieces = false;
  gl::api.DeleteTextures(1, &foreign);
}

TEST_F(Stylise, AnisotropicKuwaharaKeepsAStepEdgeAndStaysFinite) {
  // Left half dark, right half bright: each side's calm sectors win.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) picture[size_t(y * W + x)] = x < W / 2 ? Vec4{0.1f, 0.1f, 0.1f, 1} : Vec4{0.9f, 0.8f, 0.7f, 1};
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.post_proc_extra_GAU_sigma = 1;
  u.post_proc_extra_AKF_radius = 4;
  u.post_proc_extra_AKF_sharpness = 0.5f;
  for (Rendering_Style style : {Rendering_Style::Anisotropic_Kuwahara, Rendering_Style::Colored_thick_strokes})
    for (float anisotropy : {0.0f, 1.0f}) {
      SCOPED_TRACE(fmt::format("{} {}", int(style), anisotropy));
      u.post_proc_extra_AKF_anisotropy = anisotropy;
      const std::vector<Vec4> got = run(style);
      for (const Vec4& v : got)
        for (float f : v) ASSERT_TRUE(std::isfinite(f));
      // The coloured strokes also multiply the colour by the line value, so for them only
      // finiteness is checked.
      if (style != Rendering_Style::Anisotropic_Kuwahara) continue;
      for (int y = 0; y < H; ++y) {
        // The step lies between columns 7 and 8. Columns 6 and 9 are one texel clear of it on
        // either side, and the tolerance of 0.05 is small against the jump of 0.8, so a blur
        // across the edge would fail.
        EXPECT_NEAR(got[size_t(y * W + W / 2 - 2)][0], 0.1f, 0.05f) << y;
        EXPECT_NEAR(got[size_t(y * W + W / 2 + 1)][0], 0.9f, 0.05f) << y;
      }
    }
}

}  // namespace
