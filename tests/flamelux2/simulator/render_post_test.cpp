// Bloom and post-processing against CPU models: the bloom pyramid, the tone
// maps and colour controls, the checkerboard fill, the edge flag through
// the chain, FXAA on a hard diagonal edge, and the secondary pass's
// quantisation, dithers, vignette and remapping.
#include <fmt/format.h>

#include <cstring>
#include <random>

#include "flamelux2/simulator/raymarch.h"
#include "flamelux2/simulator/render_image.h"
#include "flamelux2/simulator/simulator_run.h"
#include "raymarch_replica.h"

namespace render_test {
namespace {

// Square default size of the test images. Halved level by level with a floor of 4, it gives bloom
// widths of 32, 16, 8, 4, 4 and 4, so the last two levels are no smaller than their source and
// their model reads run past its border.
constexpr int N = 64;
const D3 LUMA = {0.299, 0.587, 0.114};

double luma(D4 c) { return c[0] * LUMA[0] + c[1] * LUMA[1] + c[2] * LUMA[2]; }

struct Image {
  int w = 0, h = 0;
  std::vector<Vec4> px;
  // Coordinates outside the image read the nearest border texel, so at(-1, 70) on a 64 by 64 image
  // reads px[63 * 64 + 0]. The blur, the bloom selection and the FXAA model all rely on this near
  // the borders.
  Vec4 at(int x, int y) const { return px[size_t(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))]; }
};

// Fixture of the pass tests: a test builds the programs it needs, uploads its input into a slot,
// runs a pass and reads the written slot back to compare with a CPU model.
class Post : public Render {
 protected:
  void SetUp() override {
    Render::SetUp();
    setup(16);
    resize(N, N);
    Uniforms_Postprocess& p = ctx->sim_ctx.uniforms_postprocess;
    p.exposure = 1;
    // Mode 10 has no branch in tonemap(), so the colour passes it unchanged. Tests that aren't
    // about tone maps can then predict plain values, but the clamp to 0..1 in grade() still
    // applies to them.
    p.hdr_tonemapping_mode = 10;
  }
  void resize(int w, int h) {
    render_size(w, h);
    resize_render_final_texture(*ctx);
    resize_bloom_textures(*ctx);
  }
  Image read_image(T name, int64_t slot) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    return {int(c.w()), int(c.h()), read(name, slot)};
  }
  // Reads slot 0 of Render and writes slot 0 of Render_Final. The size passed stays N by N even
  // after resize(); the preview test may still call this at 40 by 36 because it only compares two
  // runs with each other.
  void post() { do_raymarch_postprocess(*ctx, T::Render, 0, T::Render_Final, false, {float(N), float(N)}, {0.5f, 0.5f}); }
};

bool near4(Vec4 got, D4 want, double rel, double abs_) {
  // The comparison is written as a negated "<=" so that a NaN in either value fails; "difference >
  // tolerance" would let NaN pass. The relative part scales with the wanted value, so the order of
  // got and want matters.
  for (size_t c = 0; c < 4; ++c)
    if (!(std::abs(got[c] - want[c]) <= rel * std::abs(want[c]) + abs_)) return false;
  return true;
}
std::string show(Vec4 g, D4 w) {
  return fmt::format("got ({} {} {} {}) want ({} {} {} {})", g[0], g[1], g[2], g[3], w[0], w[1], w[2], w[3]);
}

// ------------------------------------------------------------ tone maps

double uchimura(double x) {
  const double P = 1, a = 1, m = 0.4, l = 0.24, c = 1.33, b = 0;
  // With these constants l0 is 0.144, both S0 and S1 are 0.544, and CP is about -2.19. The
  // exponential shoulder therefore starts at 0.544 exactly where the straight part ends, and
  // approaches P = 1.
  const double l0 = (P - m) * l / a, S0 = m + l0, S1 = m + a * l0, C2 = a * P / (P - S1), CP = -C2 / P;
  // A negative base with the exponent 1.33 would make std::pow return NaN.
  x = std::max(x, 0.0);
  // The three weights sum to 1. Below m = 0.4 the toe fades into the straight line, between 0.4
  // and 0.544 only the line counts, and from 0.544 only the shoulder. At x = 0.2 the smoothstep is
  // 0.5, so toe (about 0.159) and line (0.2) mix evenly to about 0.18.
  const double w0 = 1 - smoothstep(0, m, x), w2 = x >= m + l0 ? 1 : 0, w1 = 1 - w0 - w2;
  const double T = m * std::pow(x / m, c) + b, S = P - (P - S1) * std::exp(CP * (x - S0)), L = m + a * (x - m);
  return T * w0 + L * w1 + S * w2;
}

double lottes(double x) {
  const double a = 1.6, d = 0.977, hm = 8, mi = 0.18, mo = 0.267;
  // b and c solve two conditions on the curve x^a / (x^(a*d) * b + c): an input of mi must give
  // mo, and an input of hm must give 1. Changing one constant moves both, so neither can be tuned
  // alone.
  const double b = (-std::pow(mi, a) + std::pow(hm, a) * mo) / ((std::pow(hm, a * d) - std::pow(mi, a * d)) * mo);
  const double c = (std::pow(hm, a * d) * std::pow(mi, a) - std::pow(hm, a) * std::pow(mi, a * d) * mo) /
                   ((std::pow(hm, a * d) - std::pow(mi, a * d)) * mo);
  x = std::max(x, 0.0);
  return std::pow(x, a) / (std::pow(x, a * d) * b + c);
}

// Modes 5 and 9 mix channels and return before the per-channel loop; mode 6 also returns early,
// since it shares one curve and its white scale. Each mode applies its own input scale after the
// exposure. A mode without a branch, such as 10 or 42, returns the colour as it came.
D3 tonemap(D3 x, int mode) {
  D3 r{};
  if (mode == 5) {
    const D3 s = x * 0.2;
    const double l = dot(s, LUMA);
    for (size_t c = 0; c < 3; ++c) {
      const double tv = s[c] / (1 + s[c]);
      // Mixes the luminance-scaled colour with the per-channel curve, using the per-channel result
      // tv as its own weight, so bright channels lean towards tv. For grey both agree: s = 1 gives
      // tv = 0.5 and 0.5 * 0.5 + 0.25 = 0.5.
      r[c] = s[c] / (1 + l) * (1 - tv) + tv * tv;
    }
    return r;
  }
  if (mode == 6) {
    auto f = [](double h) {
      const double a = 1.425 * h + 0.05;
      return (h * a + 0.004) / (h * (a + 0.55) + 0.0491) - 0.0821;
    };
    // Dividing by f(1) makes the input that reaches h = 1 come out as exactly 1; that is x = 1 /
    // 0.075, about 13.3.
    for (size_t c = 0; c < 3; ++c) r[c] = f(2.5 * x[c] * 0.03) / f(1);
    return r;
  }
  if (mode == 9) {
    const double in[3][3] = {{0.59719, 0.35458, 0.04823}, {0.07600, 0.90834, 0.01566}, {0.02840, 0.13383, 0.83777}};
    const double out[3][3] = {{1.60475, -0.53108, -0.07367}, {-0.10208, 1.10813, -0.00605}, {-0.00327, -0.07276, 1.07602}};
    D3 v{};
    for (size_t i = 0; i < 3; ++i) v[i] = dot({in[i][0], in[i][1], in[i][2]}, x * 0.2);
    // At 0 the numerator is slightly negative, so black leaves the curve a little below zero. The
    // clamp in grade() brings it back to 0.
    for (double& c : v) c = (c * (c + 0.0245786) - 0.000090537) / (c * (0.983729 * c + 0.4329510) + 0.238081);
    for (size_t i = 0; i < 3; ++i) r[i] = dot({out[i][0], out[i][1], out[i][2]}, v);
    return r;
  }
  for (size_t c = 0; c < 3; ++c) {
    const double v = x[c];
    switch (mode) {
      case 0: r[c] = std::clamp(v * 0.1, 0.0, 1.0); break;
      case 1: {
        // The floor of 0.001 means a black input doesn't give exactly 0 here: the result is about
        // 0.00023. The model has to keep this, as the test's absolute tolerance is only 2e-6.
        const double s = std::max(v * 0.1, 0.001);
        r[c] = std::clamp(s * (2.51 * s + 0.03) / (s * (2.43 * s + 0.59) + 0.14), 0.0, 1.0);
        break;
      }
      case 2: {
        const double A = 0.15, B = 0.5, C = 0.1, D = 0.2, E = 0.02, F = 0.3, s = std::max(v * 0.4, 0.001);
        // At s = 0 the fraction is D * E / (D * F) = E / F, so subtracting E / F puts the foot of
        // the curve at zero.
        r[c] = (s * (A * s + C * B) + D * E) / (s * (A * s + B) + D * F) - E / F;
        break;
      }
      case 3: {
        const double s = std::max(v * 0.2, 0.001);
        r[c] = s / std::max(0.01, 1 + s);
        break;
      }
      case 4: {
        const double s = std::max(v * 0.2, 0.001);
        // The curve reaches 1 at s = 4, which is v = 20: 4 * 1.25 / 5 = 1. Brighter input goes
        // above 1 and is cut by the clamp in grade().
        r[c] = s * (1 + s / 16) / std::max(0.01, 1 + s);
        break;
      }
      case 7: r[c] = uchimura(v * 0.2); break;
      case 8: r[c] = lottes(v * 0.1); break;
      default: r[c] = v;
    }
  }
  return r;
}

// Steps 4 to 8 of the post-process on one colour.
D4 grade(D4 c, const Uniforms_Postprocess& p) {
  D3 rgb = tonemap(D3{c[0], c[1], c[2]} * p.exposure, p.hdr_tonemapping_mode);
  const double s = std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]});
  // Vibrance scales the distance from luma by k, depending on s, the spread between the largest
  // and smallest channel. With s = 0.2, v = 0.5 gives k = 1.4 while v = -0.75 gives k = 0.1. A
  // positive v thus acts most on dull colours and a negative v most on vivid ones.
  const double v = p.color_vibrance, sg = v > 0 ? 1 : (v < 0 ? -1 : 0), k = 1 + v * (1 - sg * s);
  double l = dot(rgb, LUMA);
  // The clamp runs even at vibrance 0, where k is 1. Everything above 1 after the tone map is lost
  // here, before contrast and brightness, which may leave the range again.
  for (double& x : rgb) x = std::clamp(l + (x - l) * k, 0.0, 1.0);
  // Contrast turns about 0.5 and brightness is added after it, unscaled: 0.8 with contrast 0.25
  // and brightness 0.1 becomes 0.3 * 1.25 + 0.6 = 0.975.
  for (double& x : rgb) x = (x - 0.5) * (1 + p.contrast) + 0.5 + p.brightness;
  // Contrast and brightness have changed the colour, so the luma that saturation pulls towards
  // must be taken again. A saturation of -1 gives pure grey.
  l = dot(rgb, LUMA);
  // The floor at 0 also protects the gamma step, where a negative base would give NaN.
  for (double& x : rgb) x = std::max(0.0, l + (x - l) * (p.saturation + 1));
  if (p.real_gamma > 0)
    for (double& x : rgb) x = std::pow(x, 1 / double(p.real_gamma));
  // Alpha passes through all steps untouched, sign included, because a negative alpha carries the
  // edge flag to the FXAA pass.
  return {rgb[0], rgb[1], rgb[2], c[3]};
}

TEST_F(Post, ToneMapsAndColourControlsMatchTheModel) {
  build({P::Raytrace_Postprocess});
  // Red follows x % 6, green y % 6 and blue (x / 6 + y) % 6, so a block 36 wide and 6 high holds
  // all 216 combinations of these values. The loops below check 36 by 12 pixels, which covers them
  // twice.
  const double values[6] = {0, 0.001, 0.18, 1, 4, 50};
  std::vector<Vec4> img(N * N);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      img[size_t(y * N + x)] = {float(values[x % 6]), float(values[y % 6]), float(values[(x / 6 + y) % 6]),
                                (x + y) % 3 == 0 ? -0.5f : 0.75f};
  upload2d(T::Render, 0, img);
  Uniforms_Postprocess& p = ctx->sim_ctx.uniforms_postprocess;
  struct Row {
    const char* what;
    int mode;
    float exposure, vibrance, contrast, brightness, saturation, gamma;
  };
  std::vector<Row> rows;
  // All other controls are neutral in these rows, exposure being 1, so a mismatch points at the
  // tone map itself. Gamma 0 means that no gamma step runs.
  for (int mode = 0; mode <= 10; ++mode) rows.push_back({"tone map", mode, 1, 0, 0, 0, 0, 0});
  rows.push_back({"a mode past the table", 42, 1, 0, 0, 0, 0, 0});
  rows.push_back({"negative gamma: none", 1, 2, 0, 0, 0, 0, -1});
  rows.push_back({"gamma 2.2", 1, 2, 0, 0, 0, 0, 2.2f});
  rows.push_back({"vibrance up", 3, 4, 0.5f, 0, 0, 0, 0});
  rows.push_back({"vibrance down", 3, 4, -0.75f, 0, 0, 0, 0});
  rows.push_back({"contrast, brightness, saturation", 2, 1, 0, 0.25f, 0.1f, -0.5f, 1.5f});
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} {}", row.what, row.mode));
    p.hdr_tonemapping_mode = row.mode;
    p.exposure = row.exposure, p.color_vibrance = row.vibrance, p.contrast = row.contrast;
    p.brightness = row.brightness, p.saturation = row.saturation, p.real_gamma = row.gamma;
    post();
    const Image out = read_image(T::Render_Final, 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 36; ++x) {
        const D4 want = grade(d4(img[size_t(y * N + x)]), p);
        const Vec4 got = out.at(x, y);
        ASSERT_TRUE(near4(got, want, 2e-5, 2e-6)) << x << "," << y << " " << show(got, want);
      }
  }
}

// ---------------------------------------------------------------- bloom

// The model's level i from the level above (level 0 from the image).
Image bloom_level(const Image& src, int w, int h, int level, int oddness) {
  // First halves the source into sel, then blurs it with a separable seven-tap filter. The result
  // has the size the real level has, which the caller passes in.
  Image sel{w, h, std::vector<Vec4>(size_t(w * h))};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      D4 s{};
      auto add = [&](int dx, int dy, double k) { s = s + d4(src.at(2 * x + dx, 2 * y + dy)) * k; };
      if (level > 0) {
        // Below level 0 each texel is the plain mean of a 2 by 2 block.
        add(0, 0, 0.25), add(1, 0, 0.25), add(0, 1, 0.25), add(1, 1, 0.25);
      } else if (oddness == 0) {
        // At level 0 only one diagonal of each 2 by 2 block is read: texels with x + y even when
        // oddness is 0, and those with x + y odd when it is 1. These are the pixels a checkerboard
        // frame draws, so stale ones don't enter the bloom.
        add(0, 0, 0.5), add(1, 1, 0.5);
      } else {
        add(1, 0, 0.5), add(0, 1, 0.5);
      }
      sel.px[size_t(y * w + x)] = {float(s[0]), float(s[1]), float(s[2]), float(s[3])};
    }
  // The weights sum to 1 (2 * (0.0205 + 0.0855 + 0.232) + 0.324), so a flat image keeps its value
  // and total needs no correction.
  const double wt[7] = {0.0205, 0.0855, 0.232, 0.324, 0.232, 0.0855, 0.0205};
  const double total = 1.0;
  auto blur = [&](const Image& in, bool horizontal) {
    Image out = in;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        D4 s{};
        for (int k = -3; k <= 3; ++k) s = s + d4(horizontal ? in.at(x + k, y) : in.at(x, y + k)) * wt[k + 3];
        // Rounding to float after each direction follows what the float texture between the two
        // blur passes stores.
        out.px[size_t(y * w + x)] = {float(s[0] / total), float(s[1] / total), float(s[2] / total), float(s[3] / total)};
      }
    return out;
  };
  return blur(blur(sel, true), false);
}

TEST_F(Post, BloomPyramidMatchesTheModel) {
  build({P::Bloom_Select_Color, P::Bloom_H_Blur, P::Bloom_V_Blur});
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0, 8);
  std::vector<Vec4> img(N * N);
  // Alpha runs from -4 to 4, so the comparison also covers negative values in the fourth channel,
  // which is filtered like the colours.
  for (Vec4& t : img) t = {u(rng), u(rng), u(rng), u(rng) - 4};
  upload2d(T::Render, 0, img);
  ctx->sim_ctx.uniforms_postprocess.bloom_intensity = 1;
  for (int oddness : {0, 1}) {
    SCOPED_TRACE(oddness);
    ctx->sim_ctx.frame_oddness = oddness;
    test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
    do_bloom(*ctx, T::Render, 0);
    // Six levels with three passes each: select, horizontal blur, vertical blur.
    EXPECT_EQ(dispatches.calls, 18);
    Image above{N, N, img};
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      // Counts up from Render_Bloom0, which needs the six bloom names to keep consecutive enum
      // values.
      const T level = T(uint16_t(uint16_t(T::Render_Bloom0) + i));
      const Image got = read_image(level, 0);
      const Image want = bloom_level(above, got.w, got.h, i, oddness);
      for (size_t k = 0; k < got.px.size(); ++k)
        ASSERT_TRUE(near4(got.px[k], d4(want.px[k]), 1e-5, 1e-6)) << k << " " << show(got.px[k], d4(want.px[k]));
      // The next level is modelled from the texture just read rather than from the model's own
      // result, so rounding errors don't add up down the pyramid and a failure names the level
      // where it arises.
      above = got;
    }
  }
  // The levels are half, quarter ... of the render size, at least 4.
  EXPECT_EQ(ctx->texture(T::Render_Bloom0).w(), 32u);
  EXPECT_EQ(ctx->texture(T::Render_Bloom5).w(), 4u);
}

TEST_F(Post, BloomIntensityAndRadiusChooseTheLevels) {
  build({P::Raytrace_Postprocess, P::Bloom_Select_Color, P::Bloom_H_Blur, P::Bloom_V_Blur});
  upload2d(T::Render, 0, std::vector<Vec4>(N * N, Vec4{0, 0, 0, 0.5f}));
  // Flat levels: the bicubic filter returns their value.
  const float level_value[6] = {0.1f, 0.2f, 0.4f, 0.8f, 1.6f, 3.2f};
  for (int i = 0; i < 6; ++i) {
    const T level = T(uint16_t(uint16_t(T::Render_Bloom0) + i));
    const Texture_Swap_Chain& c = ctx->texture(level);
    upload2d(level, 0, std::vector<Vec4>(size_t(c.w()) * c.h(), Vec4{level_value[i], 0, 0, 0}));
  }
  Uniforms_Postprocess& p = ctx->sim_ctx.uniforms_postprocess;
  struct Row {
    const char* what;
    float intensity, radius;
    double want_red;
  };
  // Each wanted red is 0.2 * intensity * the sum of weight * level value. Radius 0 gives 0.2 *
  // (0.01 + 0.02) = 0.006. Radius 1 at intensity 0.5 gives 0.1 * 4.89 = 0.489, with weights rising
  // from 0.1 at level 0 to 1 at level 5.
  const std::vector<Row> rows = {
      {"intensity 0: no bloom", 0, 1, 0},
      {"radius 0: levels 0 and half of 1", 1, 0, 0.2 * (0.1 * 0.1 + 0.2 * 0.5 * 0.2)},
      {"radius 1: all six", 0.5f, 1, 0.1 * (0.1 * 0.1 + 0.2 * 0.2 + 0.3 * 0.4 + 0.5 * 0.8 + 0.7 * 1.6 + 3.2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    p.bloom_intensity = row.intensity, p.bloom_radius = row.radius;
    test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
    // Only the row with intensity 0 calls do_bloom, to show that it dispatches nothing then. In
    // the other rows it would overwrite the flat levels uploaded above.
    if (row.intensity == 0) do_bloom(*ctx, T::Render, 0);
    // Must be checked before post(), which dispatches a pass of its own while the spy is still
    // counting.
    EXPECT_EQ(dispatches.calls, 0);
    post();
    const Image out = read_image(T::Render_Final, 0);
    // First pixel, one inside and the last one, so the flat result is also checked at two corners,
    // where the filter reaches past the border.
    for (int k : {0, 5 * N + 9, N * N - 1}) {
      EXPECT_NEAR(out.px[size_t(k)][0], std::min(row.want_red, 1.0), 1e-6) << k;
      EXPECT_EQ(out.px[size_t(k)][3], 0.5f);
    }
  }
}

// --------------------------------------------------- checkerboard fill

TEST_F(Post, CheckerboardFillTakesTheMeanOrKeepsTheBetterPreviousValue) {
  build({P::Raytrace_Postprocess});
  Uniforms_Postprocess& p = ctx->sim_ctx.uniforms_postprocess;
  p.checkerboard_rendering = true;
  p.frame_oddness = 1;
  // Pixel (5, 5) is not drawn this frame ((5 + 5 + 1) is odd).
  struct Row {
    const char* what;
    std::array<Vec4, 4> neighbours;  // +x, -x, +y, -y
    Vec4 previous;
    Vec4 want;
  };
  // The second row's mean would be 0.75, yet the previous value 1 must win; the third row's
  // neighbours alternate between 0.2 and 0.4, so a previous value of 1 must lose to the mean 0.3.
  // In the first row there is no edge, so the differing previous value is ignored.
  const std::vector<Row> rows = {
      {"flat neighbours: their mean",
       {Vec4{0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}},
       {0.9f, 0.1f, 0.1f, 1},
       {0.5f, 0.5f, 0.5f, 1}},
      {"an edge the previous value fits",
       {Vec4{1, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},
       {1, 1, 1, 1},
       {1, 1, 1, 1}},
      {"an edge the mean fits better",
       {Vec4{0.2f, 0.2f, 0.2f, 1}, {0.4f, 0.4f, 0.4f, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.4f, 0.4f, 0.4f, 1}},
       {1, 1, 1, 1},
       {0.3f, 0.3f, 0.3f, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Vec4> img(N * N, Vec4{0, 0, 0, 1});
    img[size_t(5 * N + 6)] = row.neighbours[0];
    img[size_t(5 * N + 4)] = row.neighbours[1];
    img[size_t(6 * N + 5)] = row.neighbours[2];
    img[size_t(4 * N + 5)] = row.neighbours[3];
    // The previous value sits in the same image as the neighbours, since a pixel not drawn this
    // frame still holds its old colour. The four neighbours have x + y odd, which with oddness 1
    // makes them drawn pixels.
    img[size_t(5 * N + 5)] = row.previous;
    upload2d(T::Render, 0, img);
    post();
    const Image out = read_image(T::Render_Final, 0);
    EXPECT_TRUE(near4(out.at(5, 5), d4(row.want), 1e-6, 1e-6)) << show(out.at(5, 5), d4(row.want));
    // Drawn pixels pass unchanged.
    EXPECT_TRUE(near4(out.at(6, 5), d4(row.neighbours[0]), 1e-6, 1e-7));
  }
  // Without checkerboard rendering, or with volume and particles, nothing
  // is filled.
  std::vector<Vec4> img(N * N, Vec4{0.5f, 0.5f, 0.5f, 1});
  img[size_t(5 * N + 5)] = {0.9f, 0.1f, 0.1f, 1};
  upload2d(T::Render, 0, img);
  // Checkerboard rendering is still on here; the true argument alone has to prevent the fill. The
  // reddish pixel must survive, where a fill would give its neighbours' mean 0.5.
  do_raymarch_postprocess(*ctx, T::Render, 0, T::Render_Final, true, {float(N), float(N)}, {0.5f, 0.5f});
  EXPECT_TRUE(near4(read_image(T::Render_Final, 0).at(5, 5), {0.9, 0.1, 0.1, 1}, 1e-6, 1e-7));
}

// ---------------------------------------------------------------- FXAA

struct Fxaa_Model {
  // Holds a reference, so the image must outlive the model.
  const Image& src;
  D4 fetch(int x, int y) const {
    Vec4 t = src.at(x, y);
    // Reading the absolute alpha drops the edge flag's sign, so neither the filtered nor the
    // unfiltered result carries it on.
    return {t[0], t[1], t[2], std::abs(t[3])};
  }
  D4 bilinear(double px, double py) const {
    // Positions are in pixels with texel centres at .5. For (3.0, 2.5), ix is 2, fx is 0.5 and fy
    // is 0, which gives the mean of texels 2 and 3 in row 2.
    const double cx = px - 0.5, cy = py - 0.5;
    const int ix = int(std::floor(cx)), iy = int(std::floor(cy));
    const double fx = cx - ix, fy = cy - iy;
    return (fetch(ix, iy) * (1 - fx) + fetch(ix + 1, iy) * fx) * (1 - fy) +
           (fetch(ix, iy + 1) * (1 - fx) + fetch(ix + 1, iy + 1) * fx) * fy;
  }
  static double lum(D4 c) { return luma(c) * 2.963210702; }

  D4 operator()(int x, int y) const {
    const D4 M = fetch(x, y), Nn = fetch(x, y - 1), W = fetch(x - 1, y), E = fetch(x + 1, y), S = fetch(x, y + 1);
    const double lM = lum(M);
    double lN = lum(Nn), lW = lum(W), lE = lum(E), lS = lum(S);
    const double mx = std::max({lN, lW, lE, lS, lM}), mn = std::min({lN, lW, lE, lS, lM}), range = mx - mn;
    // Leaves pixels of low local contrast alone. Only the four direct neighbours and the centre
    // count, so a flat cross returns M whatever the corners hold.
    if (range < std::max(1.0 / 64, mx / 64)) return M;
    const D4 NW = fetch(x - 1, y - 1), NE = fetch(x + 1, y - 1), SW = fetch(x - 1, y + 1), SE = fetch(x + 1, y + 1);
    const D4 L = (M + Nn + W + E + S + NW + NE + SW + SE) * (1.0 / 9);
    // Has to be taken before lN and lS are reassigned below for vertical edges.
    const double lL = (lN + lW + lE + lS) / 4;
    // Measures how far the centre stands out from its neighbours. A lone bright pixel gives a
    // ratio of 1, thus 0.75 * 4 / 3 = 1, capped at 0.75; a ratio of 0.5 gives about 0.33, and 0.25
    // or less gives no blend.
    const double blend = std::min(0.75, std::max(0.0, std::abs(lL - lM) / range - 0.25) * (4.0 / 3));
    const double lNW = lum(NW), lNE = lum(NE), lSW = lum(SW), lSE = lum(SE);
    const double ev = std::abs(0.25 * lNW - 0.5 * lN + 0.25 * lNE) + std::abs(0.5 * lW - lM + 0.5 * lE) +
                      std::abs(0.25 * lSW - 0.5 * lS + 0.25 * lSE);
    const double eh = std::abs(0.25 * lNW - 0.5 * lW + 0.25 * lSW) + std::abs(0.5 * lN - lM + 0.5 * lS) +
                      std::abs(0.25 * lNE - 0.5 * lE + 0.25 * lSE);
    // eh sums second differences taken down the columns and ev those along the rows, so a larger
    // eh means the edge runs horizontally. A tie counts as horizontal.
    const bool horz = eh >= ev;
    double sign = -1;
    // From here lN and lS mean the two neighbours across the edge, which are west and east when
    // the edge is vertical.
    if (!horz) lN = lW, lS = lE;
    double gn = std::abs(lN - lM);
    const double gs = std::abs(lS - lM);
    double pair = (lN + lM) / 2;
    // Takes the side with the steeper step. sign is then +1 for south or east, and stays -1 for
    // north or west.
    if (gn < gs) pair = (lS + lM) / 2, gn = gs, sign = 1;
    const double px = x + 0.5, py = y + 0.5;
    const double ax = horz ? 0 : 1, ay = horz ? 1 : 0, lx = horz ? 1 : 0, ly = horz ? 0 : 1;
    // The search starts half a pixel across the edge, where bilinear sampling returns the mean of
    // the two sides. Along an unbroken straight edge the luma therefore stays at pair; a change of
    // at least a quarter of the step marks the edge's end.
    const double sx = px + ax * 0.5 * sign, sy = py + ay * 0.5 * sign, threshold = gn / 4;
    double nx = sx - lx, ny = sy - ly, qx = sx + lx, qy = sy + ly, en = pair, ep = pair;
    bool dn = false, dp = false;
    // Walks one pixel a step in both directions, at most 32 samples each. A direction that has
    // found its end keeps its position and luma while the other goes on, as the distances below
    // need both.
    for (int i = 0; i < 32; ++i) {
      if (!dn) en = lum(bilinear(nx, ny));
      if (!dp) ep = lum(bilinear(qx, qy));
      dn = dn || std::abs(en - pair) >= threshold;
      dp = dp || std::abs(ep - pair) >= threshold;
      if (dn && dp) break;
      if (!dn) nx -= lx, ny -= ly;
      if (!dp) qx += lx, qy += ly;
    }
    const double dist_n = (px - nx) * lx + (py - ny) * ly, dist_p = (qx - px) * lx + (qy - py) * ly;
    const bool nearer_n = dist_n < dist_p;
    const double end = nearer_n ? en : ep;
    // If the centre lies on the same side of pair as the nearer end, the sample isn't shifted; the
    // blend with the 3 by 3 mean still applies.
    if (((lM - pair) < 0) == ((end - pair) < 0)) sign = 0;
    // The shift grows as the pixel nears an end of the edge: distances 1 and 3 give 0.5 - 1/4 =
    // 0.25 pixel towards the other side, and equal distances give 0.
    const double off = (0.5 - (nearer_n ? dist_n : dist_p) / (dist_n + dist_p)) * sign;
    const D4 F = bilinear(px + ax * off, py + ay * off);
    return F * (1 - blend) + L * blend;
  }
};

TEST_F(Post, FxaaOnAHardDiagonalEdgeMatchesTheModel) {
  build({P::Raytrace_Postprocess_FXAA});
  ctx->sim_ctx.viewport_SDF_aa = SDF_Aa_Mode::FXAA;
  // A bright shape below a shallow diagonal, the sky above; the shapes
  // image marks the shape's distance there.
  std::vector<Vec4> colour(N * N), shapes(N * N);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // The slope of 1/3 makes steps three pixels wide, so the walk along the edge has ends to
      // find close by. In row 14 only x = 0 and 1 are inside, in row 15 x = 0 to 4.
      const bool inside = 3 * y > x + 40;
      colour[size_t(y * N + x)] = inside ? Vec4{1, 0.9f, 0.8f, -1} : Vec4{0.05f, 0.1f, 0.2f, 0.25f};
      shapes[size_t(y * N + x)] = inside ? Vec4{1, 0.9f, 0.8f, 30} : Vec4{0, 0, 0, 1e9f};
    }
  upload2d(T::Render, 1, shapes);
  upload2d(T::Render_Final, 0, colour);
  do_raymarch_sdf_postprocess(*ctx, T::Render_Final, 0, 1, false, false);
  const Image out = read_image(T::Render_Final, 1);
  const Image in{N, N, colour};
  const Fxaa_Model fxaa{in};
  int filtered = 0;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // True where one of the four direct neighbours lies on the other side of the diagonal.
      // Everywhere else the wanted value is the input with positive alpha, even next to a corner
      // of the shape.
      const bool edge = (3 * y > x + 40) != (3 * (y - 1) > x + 40) || (3 * y > x + 40) != (3 * (y + 1) > x + 40) ||
                        (3 * y > x + 40) != (3 * y > x - 1 + 40) || (3 * y > x + 40) != (3 * y > x + 1 + 40);
      const D4 want = edge ? fxaa(x, y) : fxaa.fetch(x, y);
      filtered += edge && std::abs(want[0] - fxaa.fetch(x, y)[0]) > 0.01;
      ASSERT_TRUE(near4(out.at(x, y), want, 0, 1.0 / 255)) << x << "," << y << " " << show(out.at(x, y), want);
    }
  // Keeps the test from passing with a model that changes nothing: enough edge pixels must move
  // visibly.
  EXPECT_GT(filtered, 10);
}

TEST_F(Post, TheEdgeFlagSurvivesBloomAndToneMapsAndLeavesAtTheFxaaPass) {
  build({P::Raytrace_Postprocess, P::Bloom_Select_Color, P::Bloom_H_Blur, P::Bloom_V_Blur, P::Raytrace_Postprocess_FXAA});
  std::vector<Vec4> img(N * N, Vec4{2, 1, 0.5f, 0.75f});
  // One row carries the flag as a negative alpha in an otherwise flat image, so bloom, tone map
  // and FXAA see no colour edge and alpha is the only difference between rows.
  for (int x = 0; x < N; ++x) img[size_t(20 * N + x)][3] = -0.75f;
  upload2d(T::Render, 0, img);
  upload2d(T::Render, 1, std::vector<Vec4>(N * N, Vec4{0, 0, 0, 1e9f}));
  Uniforms_Postprocess& p = ctx->sim_ctx.uniforms_postprocess;
  p.bloom_intensity = 1, p.bloom_radius = 1, p.hdr_tonemapping_mode = 1;
  do_bloom(*ctx, T::Render, 0);
  post();
  const Image graded = read_image(T::Render_Final, 0);
  EXPECT_EQ(graded.at(7, 20)[3], -0.75f);
  EXPECT_EQ(graded.at(7, 21)[3], 0.75f);
  for (SDF_Aa_Mode mode : {SDF_Aa_Mode::None, SDF_Aa_Mode::FXAA}) {
    SCOPED_TRACE(int(mode));
    ctx->sim_ctx.viewport_SDF_aa = mode;
    do_raymarch_sdf_postprocess(*ctx, T::Render_Final, 0, 1, true, false);
    const Image out = read_image(T::Render_Final, 1);
    for (int x = 0; x < N; x += 7) {
      // The flag is dropped even with anti-aliasing set to None, while the unflagged row 30 must
      // come through bit for bit equal.
      EXPECT_NEAR(out.at(x, 20)[3], 0.75f, 1e-6) << x;
      EXPECT_EQ(out.at(x, 30), graded.at(x, 30)) << x;
    }
  }
}

// ------------------------------------------------------ secondary pass

double b4(int x, int y) {
  const int M[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // The first index is x and the second y, so b4(1, 2) is 14 / 16. Swapping them gives a different
  // pattern. Values run from 0 to 15/16.
  return M[x & 3][y & 3] / 16.0;
}
double b2(int x, int y) {
  const int M[2][2] = {{0, 2}, {3, 1}};
  return M[x & 1][y & 1] / 4.0;
}
// In C++ -1 % 4 is -1; this gives 3. The diagonal dithers need it because x - y can be negative.
int pmod(int a, int b) { return ((a % b) + b) % b; }

double remap_dither(int type, int s, int x, int y) {
  switch (type) {
    case 1: return b2(x, y);
    case 2: return b4(x, y);
    case 3: return std::abs(double(pmod(y, s)) / s - 0.5);
    case 4: return std::abs(double(pmod(x, s)) / s - 0.5);
    case 5: return std::abs(double(pmod(x + y, s)) / s - 0.5);
    case 6: return std::abs(double(pmod(x - y, s)) / s - 0.5);
    case 7: return std::abs(std::max(double(pmod(x + y, s)) / s, double(pmod(x - y, s)) / s) - 0.5);
    case 8: {
      const int o = pmod(x / s, 2);
      // Every other column of cells is shifted by half a cell, rounded down: 2 pixels for size 5.
      // The value falls from 1 at a cell's centre to about -0.41 at its corner, so unlike the
      // other patterns this one goes below 0.
      const double qx = pmod(x, s) - s / 2.0, qy = pmod(o * s / 2 + y, s) - s / 2.0;
      return 1 - 2 * std::sqrt(qx * qx + qy * qy) / s;
    }
    default: return 0;
  }
}

// The Render tab's preview runs each post-processing and composition pass
// in pieces of at most the context's piece work, yielding before each and
// binding its textures again after a UI frame; each pass's images are the
// unsplit ones bit for bit, the narrower last pieces of a row and a column
// included, and so are those of a pass that reads the slot it writes.
TEST_F(Post, APreviewPostProcessesInBoundedPiecesAndGivesTheUnsplitImages) {
  build({P::Bloom_Select_Color, P::Bloom_H_Blur, P::Bloom_V_Blur, P::Raytrace_Postprocess, P::Raytrace_Postprocess_FXAA,
         P::Raytrace_Postprocess_Sec, P::Gamma_Compress, P::Expand_Borders, P::Defringe, P::Copy});
  // A piece covers 16 by 16 pixels (four groups of 8 by 8 for the copy), so the last piece of each
  // row is 8 wide and the last of each column 4 high.
  const int W = 40, H = 36;
  resize(W, H);
  Simulation_Context& s = ctx->sim_ctx;
  s.uniforms_postprocess.bloom_intensity = 1;
  s.viewport_SDF_aa = SDF_Aa_Mode::FXAA;
  s.uniforms_postprocess_secondary.quantization_RGB = 5;
  s.capture_data.outer_blur_radius = 1;
  for (P p : {P::Gamma_Compress, P::Defringe}) set_uniform_ivec2(*ctx, p, "size", {W, H});
  set_uniform_f32(*ctx, P::Expand_Borders, "outerBlurRadius", 1);
  set_uniform_f32(*ctx, P::Expand_Borders, "innerBlurRadius", 0);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.5f, 4);
  std::vector<std::vector<Vec4>> inputs(5, std::vector<Vec4>(size_t(W) * H));
  for (std::vector<Vec4>& img : inputs)
    for (Vec4& t : img) t = {u(rng), u(rng), u(rng), u(rng)};
  // The closure copies its pass and slots, because it runs later in the row loop, after compose's
  // own parameters are gone.
  const auto compose = [&](P p, int64_t read, int64_t write) {
    return [=, this] { default_render_image_passes.compose(*ctx, p, T::Render_Final, read, -1, write, {W, H}); };
  };
  std::vector<std::pair<T, int64_t>> bloom_levels;
  for (int i = 0; i < 6; ++i) bloom_levels.push_back({T(uint16_t(uint16_t(T::Render_Bloom0) + i)), 0});
  struct Row {
    const char* what;
    std::function<void()> run;
    std::vector<std::pair<T, int64_t>> written;
    uint32_t groups;  // what one piece of one group's pixels dispatches
  };
  const Row rows[] = {
      {"bloom", [&] { do_bloom(*ctx, T::Render, 0); }, bloom_levels, 1},
      {"post-process", [&] { post(); }, {{T::Render_Final, 0}}, 1},
      {"anti-aliasing",
       [&] { do_raymarch_sdf_postprocess(*ctx, T::Render_Final, 0, 1, false, true); },
       {{T::Render_Final, 1}},
       1},
      {"secondary",
       [&] { do_raymarch_postprocess_secondary(*ctx, T::Render_Final, false); },
       {{T::Render_Final, 0}},
       1},
      {"gamma in place", compose(P::Gamma_Compress, 0, 0), {{T::Render_Final, 0}}, 1},
      {"border growth", compose(P::Expand_Borders, 1, 2), {{T::Render_Final, 2}}, 1},
      {"defringe", compose(P::Defringe, 0, 1), {{T::Render_Final, 1}}, 1},
      {"copy, 8 x 8 groups", compose(P::Copy, 1, 0), {{T::Render_Final, 0}}, 4},
  };
  Foreign_Frames frames(*ctx);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::vector<Vec4>> unsplit;
    // The unsplit run comes first and is kept as the reference. Inputs are uploaded again before
    // each run because several passes overwrite a slot that they, or another row, read.
    for (const bool pieces : {false, true}) {
      upload2d(T::Render, 0, inputs[0]);
      upload2d(T::Render, 1, inputs[1]);
      for (int64_t slot : {0, 1, 2}) upload2d(T::Render_Final, slot, inputs[size_t(2 + slot)]);
      // The bloom's levels hold nothing of the run before.
      for (const auto& [level, slot] : bloom_levels) {
        const Texture_Swap_Chain& c = ctx->texture(level);
        upload2d(level, slot, std::vector<Vec4>(size_t(c.w()) * c.h(), Vec4{-7, -7, -7, -7}));
      }
      ctx->yield_between_pieces = pieces;
      ctx->piece_work = 1;  // one group a piece
      int dispatches = 0;
      test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
      spy.on_call = [&](GLuint gx, GLuint gy, GLuint gz) {
        ++dispatches;
        if (pieces) {
          EXPECT_LE(gx * gy * gz, r.groups);
        }
      };
      r.run();
      // One yield for each dispatch when split, and none at all otherwise.
      EXPECT_EQ(frames.take_yields(), pieces ? dispatches : 0);
      std::vector<std::vector<Vec4>> images;
      for (const auto& [name, slot] : r.written) images.push_back(read(name, slot));
      if (!pieces) {
        unsplit = images;
        continue;
      }
      // The full-size passes split into 3 × 3 pieces.
      EXPECT_GE(dispatches, 9);
      for (size_t i = 0; i < images.size(); ++i) {
        ASSERT_EQ(images[i].size(), unsplit[i].size());
        // Compares raw bytes, so even a change of a zero's sign counts as a difference, and equal
        // NaNs don't fail.
        EXPECT_EQ(std::memcmp(images[i].data(), unsplit[i].data(), images[i].size() * sizeof(Vec4)), 0) << i;
      }
    }
  }
}

// Starts with every effect neutral, so each test switches on only what it checks. Input goes to
// slot 1 of Render_Final and the result is read from slot 0.
class Secondary : public Post {
 protected:
  void SetUp() override {
    Post::SetUp();
    Uniforms_Postprocess_Secondary& q = ctx->sim_ctx.uniforms_postprocess_secondary;
    // 64 levels means no quantisation, as the first test below shows.
    q.quantization_RGB = 64;
    q.quantization_Hue = q.quantization_Value = q.quantization_Saturation = 64;
    // Above 1 this also keeps the tone dither off; the test of that dither sets it itself.
    q.pixel_size = 2;
    q.remap_dither_size = 4;
    q.remap_ramp = 1;
    // Row 34: a grey ramp whose linear filter returns its coordinate.
    std::vector<Vec4> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[size_t(i)] = Vec4{(i + 0.5f) / 256, (i + 0.5f) / 256, (i + 0.5f) / 256, 1};
    row34(ramp);
  }
  void row34(const std::vector<Vec4>& texels) {
    const Texture_Swap_Chain& g = ctx->texture(T::Gradient_Array_Texture);
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(g, 0)), 0, 0, 34, 256, 1, GL_RGBA, GL_FLOAT, texels.data());
  }
  Image run(const std::vector<Vec4>& img, bool reset_alpha = false) {
    upload2d(T::Render_Final, 1, img);
    do_raymarch_postprocess_secondary(*ctx, T::Render_Final, reset_alpha);
    return read_image(T::Render_Final, 0);
  }
  Uniforms_Postprocess_Secondary& q() { return ctx->sim_ctx.uniforms_postprocess_secondary; }
};

std::vector<Vec4> ramp_image() {
  std::vector<Vec4> img(N * N);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      img[size_t(y * N + x)] = {float(x % 16) / 16 + 1.0f / 128, float(y % 16) / 16 + 1.0f / 128,
                                float((x + y) % 16) / 16 + 1.0f / 128, 0.5f};
  return img;
}

TEST_F(Secondary, QuantisationIsOffAtSixtyFourLevelsAndExactWithBayerFour) {
  build({P::Raytrace_Postprocess_Sec});
  const std::vector<Vec4> img = ramp_image();
  // Off: every count at 64, or hue + value + saturation at 192.
  for (std::array<int, 3> hvs : {std::array<int, 3>{64, 64, 64}, {63, 64, 65}, {100, 46, 46}}) {
    q().quantization_Hue = hvs[0], q().quantization_Value = hvs[1], q().quantization_Saturation = hvs[2];
    EXPECT_EQ(run(img).px, img) << hvs[0];
  }
  q().quantization_Hue = q().quantization_Value = q().quantization_Saturation = 64;
  q().quantization_RGB = 4;
  q().dither_type = 1;
  q().quantization_dithering = 1;
  const Image out = run(img);
  // The Bayer value replaces the rounding offset of 0.5. Red at (5, 0) is 0.3203125: 1.28125 +
  // 0.75 has floor 2 and gives 0.5, where plain rounding would give 0.25.
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const Vec4 in = img[size_t(y * N + x)];
      for (size_t c = 0; c < 3; ++c)
        ASSERT_EQ(out.at(x, y)[c], float(std::floor(in[c] * 4 + 0.5 + (b4(x, y) - 0.5)) / 4)) << x << "," << y;
      ASSERT_EQ(out.at(x, y)[3], 0.5f);
    }
}

TEST_F(Secondary, HueQuantisationLeavesChannelsAtSixtyFourAlone) {
  build({P::Raytrace_Postprocess_Sec});
  const std::vector<Vec4> img = ramp_image();
  q().quantization_Hue = 6;
  q().dither_type = 2;  // no dither
  const Image out = run(img);
  auto hsv = [](D3 c) {
    const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), d = mx - mn;
    double h = 0;
    if (d > 0) {
      // Adding 6 before the modulo keeps the hue positive when green is below blue. Grey has no
      // hue and stays at 0.
      if (mx == c[0]) h = std::fmod((c[1] - c[2]) / d + 6, 6);
      else if (mx == c[1]) h = (c[2] - c[0]) / d + 2;
      else h = (c[0] - c[1]) / d + 4;
    }
    return D3{h / 6, mx > 0 ? d / mx : 0, mx};
  };
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const Vec4 in = img[size_t(y * N + x)];
      const D3 before = hsv({in[0], in[1], in[2]});
      const Vec4 o = out.at(x, y);
      const D3 after = hsv({o[0], o[1], o[2]});
      // Saturation and value unchanged, hue on a sixth (or wrapped to 1).
      EXPECT_NEAR(after[1], before[1], 1e-5) << x << "," << y;
      EXPECT_NEAR(after[2], before[2], 1e-5) << x << "," << y;
      // Near grey the hue depends on tiny channel differences and isn't worth comparing.
      if (before[1] > 0.01) {
        const double want = std::floor(before[0] * 6 + 0.5) / 6;
        // Both sides are taken modulo 1 because hue wraps: 0.95 rounds to 6 / 6 = 1, which is the
        // same red as 0.
        EXPECT_NEAR(std::fmod(after[0] + 1e-9, 1.0), std::fmod(want, 1.0), 1e-4) << x << "," << y;
      }
    }
}

TEST_F(Secondary, ToneDitherReachesAllFourChannelsOnlyAtPixelSizeOne) {
  build({P::Raytrace_Postprocess_Sec});
  const std::vector<Vec4> img(N * N, Vec4{0.25f, 0.5f, 0.75f, 0.5f});
  q().tonemap_dithering = 0.01f;
  for (int size : {1, 2}) {
    SCOPED_TRACE(size);
    q().pixel_size = size;
    const Image out = run(img);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        for (size_t c = 0; c < 4; ++c) {
          // At strength 0.01 the dither adds the Bayer value times 1/256, so at most 15/16 of an
          // eighth-bit step, and alpha receives it as well.
          const double add = size <= 1 ? b4(x, y) * 0.01 * 100 / 256 : 0;
          ASSERT_NEAR(out.at(x, y)[c], img[0][c] + add, 1e-6) << x << "," << y << " " << c;
        }
  }
}

TEST_F(Secondary, VignetteDarkensTowardsTheCorners) {
  build({P::Raytrace_Postprocess_Sec});
  resize(48, 32);
  const std::vector<Vec4> img(48 * 32, Vec4{1, 1, 1, 1});
  q().vignette_intensity = 0.75f, q().vignette_width = 8, q().vignette_offset = 2, q().vignette_roundness = 0.5f;
  const Image out = run(img);
  for (auto [x, y] : std::vector<std::array<int, 2>>{{24, 16}, {0, 0}, {47, 31}, {40, 10}, {5, 16}, {24, 1}, {44, 29}}) {
    const double h = 16, wd = 48, ht = 32;
    // Distances from the centre in units of half the height. The extra width, (48 - 32) / 2 / 16 =
    // 0.5, is taken off x, so x = 0 gives 1.5 - 0.5 = 1 just as y = 0 does.
    double o[2] = {std::abs(x - wd / 2) / h - std::max(0.0, wd - ht) / 2 / h, std::abs(y - ht / 2) / h};
    for (double& v : o) v = std::clamp(v, 0.0, 1.0);
    // Here w = 0.5, f = 0.25 and r = 0.25. At (0, 0) mx and my are 0.75, and (1.061 - 0.25) / 0.5
    // = 1.62 is clamped to 1.25, so ramp is 0 and the result 1 - 0.75 = 0.25. At the centre ramp
    // is 1 and nothing darkens.
    const double w = 8 / h, f = 2 * 2 / h, r = (1 - w) * 0.5;
    const double mx = std::max(0.0, o[0] + r - (1 - w)), my = std::max(0.0, o[1] + r - (1 - w));
    const double ramp = 1 - (std::clamp((std::sqrt(mx * mx + my * my) - r) / w, f, 1 + f) - f);
    const double want = 1 + (smoothstep(0, 1, ramp) - 1) * 0.75;
    EXPECT_NEAR(out.at(x, y)[0], want, 1e-5) << x << "," << y;
  }
  EXPECT_LT(out.at(0, 0)[0], out.at(24, 16)[0]);
}

TEST_F(Secondary, RemapDithersShiftTheRampCoordinate) {
  build({P::Raytrace_Postprocess_Sec});
  const std::vector<Vec4> img(N * N, Vec4{0.5f, 0.5f, 0.5f, 0.25f});
  q().remap_style = 1;
  q().remap_dither_intensity = 1;
  for (int type = 0; type <= 8; ++type)
    for (int size : {4, 5}) {
      SCOPED_TRACE(fmt::format("type {} size {}", type, size));
      q().remap_dither_type = type, q().remap_dither_size = size;
      const Image out = run(img);
      for (auto [x, y] : std::vector<std::array<int, 2>>{{0, 0}, {1, 2}, {3, 1}, {7, 5}, {12, 9}, {2, 14}, {9, 3}}) {
        // The ramp returns its own coordinate, so red shows the shifted lookup position directly.
        // Type 1 at (1, 2) has dither 0.75 and gives 0.5 + 0.15 * 0.25 = 0.5375.
        const double want = std::clamp(0.5 + 0.15 * (remap_dither(type, size, x, y) - 0.5), 0.0, 1.0);
        ASSERT_NEAR(out.at(x, y)[0], want, 2e-6) << x << "," << y;
        ASSERT_EQ(out.at(x, y)[3], 0.25f);
      }
    }
  // Type 0 still shifts by -0.075 per unit of intensity.
  q().remap_dither_type = 0;
  q().remap_dither_intensity = 2;
  EXPECT_NEAR(run(img).at(3, 3)[0], 0.5 - 0.15, 2e-6);
}

TEST_F(Secondary, ThePaletteSearchSkipsTheLastTexel) {
  build({P::Raytrace_Postprocess_Sec});
  // Texel 255 is the pixel's exact colour, texel 10 near it, the rest far.
  const Vec4 pixel = {0.6f, 0.3f, 0.2f, 1};
  // The palette row holds linear values while the pixel and the result are gamma encoded, so
  // colours are raised to 2.2 before the upload and come back as 0.62, 0.31 and 0.19.
  auto lin = [](float v) { return float(std::pow(double(v), 2.2)); };
  std::vector<Vec4> palette(256, Vec4{1, 1, 1, 1});
  palette[255] = {lin(0.6f), lin(0.3f), lin(0.2f), 1};
  palette[10] = {lin(0.62f), lin(0.31f), lin(0.19f), 1};
  // With the same colour in texels 10 and 11, a filtered read anywhere between their centres
  // returns it unmixed.
  palette[11] = palette[10];
  row34(palette);
  q().remap_style = 2;
  q().remap_dither_intensity = 0;
  for (bool weighted : {false, true}) {
    q().remap_weight_channels = weighted;
    const Image out = run(std::vector<Vec4>(N * N, pixel));
    // The exact match in texel 255 must lose to the close one in texel 10, with and without
    // channel weights. Picking 255 would give 0.6 here.
    EXPECT_NEAR(out.at(4, 4)[0], 0.62, 1e-5);
    EXPECT_NEAR(out.at(4, 4)[1], 0.31, 1e-5);
    EXPECT_NEAR(out.at(4, 4)[2], 0.19, 1e-5);
  }
}

}  // namespace
}  // namespace render_test
