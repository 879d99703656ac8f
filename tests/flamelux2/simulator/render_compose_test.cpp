// The image composition programs on 16 x 16 images against CPU models:
// unmultiply, defringe, background fill, solidify, gamma, alpha only, the
// shapes' shadow composition and the motion-vector border expansion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "flamelux2/simulator/shader.h"
#include "sim_test_support.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using Tex = Texture_Name;
using sim_test::Vec4;
using D4 = std::array<double, 4>;

// Each test builds its input in plain vectors, passes it through `Compose::run`, which uploads it,
// runs one program and reads the result back, then hands that image to `expect_near` with a lambda
// that recomputes a texel in double precision. The lambdas read the same input image the GPU got,
// so changes to it must come before `run`. `W` and `H` size the textures, the sample images and
// the edge handling of the models alike. Exact or near-exact checks on single texels follow where
// a limit case has a known answer.
constexpr int W = 16, H = 16;

// Texels are stored row by row, so (3, 2) is index 35. `at` checks no bounds; models that look at
// neighbours must clamp, mirror or test the coordinates first.
struct Image {
  std::vector<Vec4> px;
  Vec4 at(int x, int y) const { return px[size_t(y * W + x)]; }
};

// Texels with every case the programs tell apart: empty, nearly empty,
// faint, opaque, black, bright.
Image sample_image(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 1);
  Image img{std::vector<Vec4>(W * H)};
  // The list straddles the thresholds the models use: 1e-8, 1e-7 and 1/65536. Every third texel
  // takes the next entry, so i = 12 gets entry 4, exactly 1/65536, and the list repeats after 24
  // texels.
  const float alphas[] = {0, 1e-9f, 5e-8f, 1e-6f, 1.0f / 65536, 0.01f, 0.5f, 1};
  for (int i = 0; i < W * H; ++i) {
    const float a = (i % 3 == 0) ? alphas[size_t(i / 3) % 8] : u(rng);
    // Red reaches up to 2 so that values above 1 are covered, and blue is exactly 0 in every fifth
    // texel.
    img.px[size_t(i)] = {u(rng) * 2, u(rng), (i % 5 == 0) ? 0.0f : u(rng), a};
  }
  // The unmultiply test checks texel (0, 0) by value, so this fixed texel must stay in step with
  // it.
  img.px[0] = {1, 0, 0, 0};  // pure red emission over nothing
  img.px[1] = {0, 0, 0, 0};
  return img;
}

class Compose : public sim_test::Programs_Test {
 protected:
  // `program` on `input` (unit 0, and `second` on unit 1 when given) into a
  // fresh image.
  Image run(P program, const Image& input, const std::function<void()>& uniforms, const Image* second = nullptr) {
    build({program});
    make(Tex::Render, W, H, 0, input.px);
    make(Tex::Render_Particles, W, H, 0, second != nullptr ? second->px : input.px);
    // A texel the program fails to write keeps -7 in all channels, which no model yields, so the
    // comparison reports it.
    make(Tex::Render_Final, W, H, 0, std::vector<Vec4>(W * H, Vec4{-7, -7, -7, -7}));
    forget_bindings();
    const Texture_Binding in[] = {{Tex::Render, 0}, {Tex::Render_Particles, 0}};
    const Texture_Binding out[] = {{Tex::Render_Final, 0}};
    // Without a second image the span stops after the first entry, so unit 1 is not part of the
    // request.
    bind_textures(*ctx, std::span(in, second != nullptr ? 2 : 1), out);
    set_uniform_ivec2(*ctx, program, "size", {W, H});
    uniforms();
    dispatch(*ctx, program, {W, H, 1}, true);
    return {read(Tex::Render_Final)};
  }
};

// The tolerance is absolute up to a magnitude of 1 and relative above it: a wanted value of 1e6 at
// `tol` 2e-5 may be off by 20. The assertion stops at the first bad channel but leaves only this
// helper; the calling test goes on.
void expect_near(const Image& got, const std::function<D4(int, int)>& want, double tol) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const D4 w = want(x, y);
      const Vec4 g = got.at(x, y);
      for (size_t c = 0; c < 4; ++c)
        ASSERT_NEAR(g[c], w[c], tol * std::max(1.0, std::abs(w[c])))
            << "texel (" << x << ", " << y << ") channel " << c;
    }
}

D4 d4(Vec4 v) { return {v[0], v[1], v[2], v[3]}; }

// One texel at the end of a program's transition: a division there may round
// the last bit either way on the GPU, so colours are compared to a millionth,
// the alpha the programs pass through exactly.
void expect_texel(Vec4 got, Vec4 want) {
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-6) << "channel " << c;
  EXPECT_EQ(got[3], want[3]);
}

double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The order matters: gamma is undone first, the alpha is then raised from the linear colour, and
// the division uses the raised alpha. For {1, 0, 0, 0} without gamma, mode 0 gives all zeros, mode
// 1 gives {1, 0, 0, 1}, and mode 2 gives alpha 0.2126 and red about 4.7. The mode is the integer
// value of `Emissive_Alpha_Mode`.
D4 unmultiply(Vec4 t, bool gamma, int mode) {
  D4 c = d4(t);
  if (gamma)
    for (size_t i = 0; i < 3; ++i) c[i] = std::pow(std::max(c[i], 0.0), 2.2);
  if (mode == 1) c[3] = std::max(c[3], std::max({c[0], c[1], c[2]}));
  if (mode == 2) c[3] = std::max(c[3], 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]);
  // Testing the alpha avoids 0 / 0 and turns the colour of an empty texel into 0.
  for (size_t i = 0; i < 3; ++i) c[i] = c[3] > 0 ? c[i] / c[3] : 0;
  return c;
}

TEST_F(Compose, UnmultiplyAlphaByModeAndGamma) {
  const Image in = sample_image(1);
  struct Case {
    bool gamma;
    Emissive_Alpha_Mode mode;
  };
  for (Case k : {Case{false, Emissive_Alpha_Mode::None}, Case{true, Emissive_Alpha_Mode::None},
                 Case{false, Emissive_Alpha_Mode::Black_To_Alpha}, Case{true, Emissive_Alpha_Mode::Luminance}}) {
    SCOPED_TRACE(testing::Message() << "gamma " << k.gamma << " mode " << int(k.mode));
    const Image out = run(P::Unmultiply_Alpha, in, [&] {
      set_uniform_bool(*ctx, P::Unmultiply_Alpha, "gamma_decompress", k.gamma);
      set_uniform_i32(*ctx, P::Unmultiply_Alpha, "emissive_alpha_mode", int32_t(k.mode));
    });
    expect_near(
        out, [&](int x, int y) { return unmultiply(in.at(x, y), k.gamma, int(k.mode)); }, 2e-5);
    // A texel without alpha has no colour, unless its light lends it alpha.
    if (k.mode == Emissive_Alpha_Mode::None) {
      EXPECT_EQ(out.at(0, 0), (Vec4{0, 0, 0, 0}));
    }
    if (k.mode == Emissive_Alpha_Mode::Black_To_Alpha) {
      EXPECT_EQ(out.at(0, 0), (Vec4{1, 0, 0, 1}));
    }
  }
}

TEST_F(Compose, DefringeRecoloursOnlyFaintTexels) {
  const Image in = sample_image(2);
  const Image out = run(P::Defringe, in, [] {});
  expect_near(
      out,
      [&](int x, int y) -> D4 {
        const Vec4 c = in.at(x, y);
        // 1/65536 is exact in a float, so sample texels with that alpha fall on the unchanged
        // side. Those at 1e-6 and 5e-8 go on to the neighbourhood average, and those at 1e-9 or 0
        // are cleared.
        if (c[3] >= 1.0f / 65536) return d4(c);
        if (c[3] < 1e-8f || (c[0] < 1e-8f && c[1] < 1e-8f && c[2] < 1e-8f)) return {0, 0, 0, 0};
        D4 sum{};
        double alpha = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) {
            const Vec4 s = in.at(std::clamp(x + i, 0, W - 1), std::clamp(y + j, 0, H - 1));
            // The centre weighs 3, edge neighbours 2 and corners 1, each times its own alpha, so
            // empty neighbours add no colour. The texel's own alpha is kept.
            const double f = 3 - std::abs(i) - std::abs(j);
            for (size_t k = 0; k < 3; ++k) sum[k] += f * s[k] * s[3];
            alpha += f * s[3];
          }
        if (alpha < 1e-8) return d4(c);
        return {sum[0] / alpha, sum[1] / alpha, sum[2] / alpha, c[3]};
      },
      1e-5);
}

TEST_F(Compose, BackcolorFillsEmptyTexelsOnly) {
  Image in = sample_image(3);
  // These two texels sit on the ends of the blend: 1e-8 takes the fill colour whole, 1e-7 keeps
  // its own. Between them, an alpha of 5e-8 gives t = 0.444 and a smoothed weight of about 0.417
  // for the texel's colour.
  in.px[5] = {0.3f, 0.6f, 0.9f, 1e-8f};
  in.px[6] = {0.3f, 0.6f, 0.9f, 1e-7f};
  const std::array<float, 3> colour = {0.25f, 0.5f, 0.75f};
  const Image out = run(P::Render_Backcolor, in, [&] { set_uniform_vec3(*ctx, P::Render_Backcolor, "color", colour); });
  expect_near(
      out,
      [&](int x, int y) -> D4 {
        const Vec4 c = in.at(x, y);
        const double t = smoothstep(1e-8, 1e-7, c[3]);
        D4 r = d4(c);
        for (size_t k = 0; k < 3; ++k) r[k] = colour[k] + (c[k] - colour[k]) * t;
        return r;
      },
      1e-5);
  expect_texel(out.px[5], Vec4{0.25f, 0.5f, 0.75f, 1e-8f});
  expect_texel(out.px[6], in.px[6]);
}

TEST_F(Compose, SolidifyMirrorsAtTheEdges) {
  const Image in = sample_image(4);
  const Image out = run(P::Solidify, in, [] {});
  // Reflects without repeating the edge texel: -1 becomes 1 and 16 becomes 14. At x = 0 both
  // horizontal neighbours are therefore texel 1, which counts twice. It holds only for one step
  // outside.
  auto mirror = [](int v, int n) { return v < 0 ? 1 : v > n - 1 ? n - 2 : v; };
  expect_near(
      out,
      [&](int x, int y) -> D4 {
        const Vec4 c = in.at(x, y);
        if (c[3] >= 1e-8f) return d4(c);
        D4 r{0, 0, 0, c[3]};
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const Vec4 s = in.at(mirror(x + dx, W), mirror(y + dy, H));
          // A plain mean, not weighted by alpha, so even an empty neighbour's colour counts in
          // full.
          for (size_t k = 0; k < 3; ++k) r[k] += 0.25 * s[k];
        }
        return r;
      },
      1e-6);
}

TEST_F(Compose, GammaCompressAndAlphaOnly) {
  const Image in = sample_image(5);
  const Image gamma = run(P::Gamma_Compress, in, [] {});
  expect_near(
      gamma,
      [&](int x, int y) -> D4 {
        const Vec4 c = in.at(x, y);
        return {std::pow(c[0], 1 / 2.2), std::pow(c[1], 1 / 2.2), std::pow(c[2], 1 / 2.2), c[3]};
      },
      2e-6);
  for (float invert : {0.0f, 1.0f}) {
    SCOPED_TRACE(invert);
    const Image out = run(P::Alpha_Only, in, [&] { set_uniform_f32(*ctx, P::Alpha_Only, "invert_alpha", invert); });
    expect_near(
        out,
        [&](int x, int y) -> D4 {
          const double a = in.at(x, y)[3], v = invert > 0 ? 1 - a : a;
          // The result is an opaque grey: an alpha of 0.25 gives 0.25, or 0.75 when inverted.
          return {v, v, v, 1};
        },
        1e-6);
  }
}

TEST_F(Compose, ShadowCompositionIsOpaqueAndWhiteWithoutOcclusion) {
  Image occlusion = sample_image(6), rgb = sample_image(7);
  // Zero occlusion must give white whatever colour the second image holds there.
  occlusion.px[3] = {0, 0, 0, 1};
  const Image out = run(
      P::Compose_Shadow_RGB, occlusion, [] {}, &rgb);
  expect_near(
      out,
      [&](int x, int y) -> D4 {
        const Vec4 t = occlusion.at(x, y);
        const D4 o = {std::sqrt(t[0]), std::sqrt(t[1]), std::sqrt(t[2]), 0};
        const double occ = 0.5 * (o[0] + o[1] + o[2]);
        D4 c = d4(rgb.at(x, y));
        // Blue's share of the occlusion decides how much of the colour stays. Occlusion {0, 0.25,
        // 0.25} has roots 0, 0.5, 0.5 and `occ` 0.5, equal to blue, so a colour of 0.2 stays and
        // comes out as 0.6. With {0.25, 0.25, 0} the colour is lifted to 1 and the result is
        // white. The zero test prevents a division by zero.
        if (occ != o[2] && occ != 0)
          for (size_t k = 0; k < 3; ++k) c[k] += (1 - c[k]) * (1 - o[2] / occ);
        return {c[0] * occ + 1 - occ, c[1] * occ + 1 - occ, c[2] * occ + 1 - occ, 1};
      },
      1e-5);
  expect_texel(out.px[3], Vec4{1, 1, 1, 1});
}

// Motion vectors: coverage in alpha, the vector as xyz * 0.5 + 0.5.
D4 decode(Vec4 t) {
  // An all-zero texel would otherwise decode to (-1, -1, -1); it stands for no motion and no
  // coverage.
  if (t[0] + t[1] + t[2] + t[3] == 0) t = {0.5f, 0.5f, 0.5f, 0};
  return {(t[0] - 0.5) * 2, (t[1] - 0.5) * 2, (t[2] - 0.5) * 2, t[3]};
}

Image motion_image() {
  Image img{std::vector<Vec4>(W * H, Vec4{0, 0, 0, 0})};
  // A block 4 wide and 5 high whose left column is half covered, so coverage weighting shows in
  // the results.
  for (int y = 6; y < 11; ++y)
    for (int x = 5; x < 9; ++x) img.px[size_t(y * W + x)] = {0.8f, 0.3f, 0.5f, x == 5 ? 0.5f : 1.0f};
  return img;
}

TEST_F(Compose, ExpandBordersGrowsCoveredVectors) {
  const Image in = motion_image();
  const float radius = 1;
  const Image out = run(P::Expand_Borders, in, [&] {
    set_uniform_f32(*ctx, P::Expand_Borders, "outerBlurRadius", radius);
    set_uniform_f32(*ctx, P::Expand_Borders, "innerBlurRadius", 0.5f);
  });
  const int R = int(3 * radius + 0.5);
  expect_near(
      out,
      [&](int x, int y) -> D4 {
        D4 sum{};
        double weights = 0, count = 0;
        for (int j = -R; j <= R; ++j)
          for (int i = -R; i <= R; ++i) {
            // The window stays one texel inside the image, so the outermost ring is never sampled
            // here, though the centre texel below is read directly.
            const D4 s = decode(in.at(std::clamp(x + i, 1, W - 2), std::clamp(y + j, 1, H - 2)));
            count += 1;
            weights += s[3];
            for (size_t k = 0; k < 4; ++k) sum[k] += s[3] * s[k];
          }
        if (weights == 0) return {0.5, 0.5, 0.5, 0};
        // Low coverage pulls the vector towards the weighted mean, full coverage would leave it
        // alone. At (7, 8) the 7 x 7 window holds the whole block: 17.5 / 49 = 0.357, so `f` is
        // about 0.984 and the alpha about 0.773.
        const double coverage = weights / count, f = 1 - std::pow(coverage, 4);
        const D4 c = decode(in.at(x, y));
        D4 v{};
        for (size_t k = 0; k < 3; ++k) v[k] = (c[k] + (sum[k] / weights - c[k]) * f) * 0.5 + 0.5;
        v[3] = std::pow(coverage, 0.25);
        return v;
      },
      1e-5);
  // A window that sees no coverage at all gives the neutral vector.
  EXPECT_EQ(out.at(0, 0), (Vec4{0.5f, 0.5f, 0.5f, 0}));
}

TEST_F(Compose, ExpandBorders2SmoothsWithEmptyOutside) {
  Image in = motion_image();
  // A covered vector in the corner makes edge handling visible: repeating the edge texel would
  // give a different result from reading nothing outside.
  in.px[0] = {0.9f, 0.1f, 0.5f, 1};
  const float radius = 1;
  const Image out =
      run(P::Expand_Borders2, in, [&] { set_uniform_f32(*ctx, P::Expand_Borders2, "innerBlurRadius", radius); });
  const int R = int(3 * radius + 0.5);
  auto s = [&](double d) {
    // With radius 1 the weights at distances 0, 1, 2 and 3 are 1, 0.844, 0.5 and 0.156, reaching 0
    // at 4, so `R` = 3 takes in the whole kernel.
    const double t = std::clamp(1 - d / (3 * radius + 1), 0.0, 1.0);
    return t * t * (3 - 2 * t);
  };
  expect_near(
      out,
      [&](int x, int y) -> D4 {
        D4 sum{};
        double weights = 0;
        for (int j = -R; j <= R; ++j)
          for (int i = -R; i <= R; ++i) {
            const int qx = x + i, qy = y + j;
            const bool inside = qx >= 0 && qy >= 0 && qx < W && qy < H;
            const D4 v = inside ? decode(in.at(qx, qy)) : D4{};
            const double w = s(std::abs(i)) * s(std::abs(j));
            // Samples outside add weight but a zero vector, so results near the edge shrink
            // towards the neutral 0.5.
            weights += w;
            for (size_t k = 0; k < 3; ++k) sum[k] += w * v[k];
          }
        return {sum[0] / weights * 0.5 + 0.5, sum[1] / weights * 0.5 + 0.5, sum[2] / weights * 0.5 + 0.5, 1};
      },
      1e-5);
}

}  // namespace
