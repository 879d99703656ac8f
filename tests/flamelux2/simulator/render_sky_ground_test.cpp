// The sky and the ground: background styles, the sun disc and the sky
// palette against a CPU atmosphere; the floor's misses, shadow passes,
// patterns and the volume's shadow against CPU replicas; and two sample
// images for outside viewers.
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>

#include "render_fixture.h"
#include "support/test_support.h"

namespace render_test {
namespace {

using F3 = std::array<float, 3>;

// Builds rays on the CPU and hands the same view to the programs, so both sides see one camera. r
// and u are not unit vectors: their lengths set how far the image edge lies from the axis at
// distance 1. f must be a unit vector, because the orthographic case returns it as it is.
struct Camera {
  D3 pos, f, r, u;
  bool ortho = false;
  double ortho_width = 0;
  // Has to run before the pass it is meant for. Values are narrowed to float here while ray keeps
  // working in double, one source of the small differences that the tolerances allow.
  void apply(Uniforms_Raymarch& u_) const {
    auto f3 = [](D3 v) { return F3{float(v[0]), float(v[1]), float(v[2])}; };
    u_.cam_pos = f3(pos), u_.cam_f = f3(f), u_.cam_r = f3(r), u_.cam_u = f3(u);
    u_.use_orthographic = ortho;
    u_.scaling = 1;
    u_.orthographic_width = float(ortho_width);
  }
  // (origin, direction) through pixel (x, y) of a w x h image, with an
  // extra ndc shift.
  std::pair<D3, D3> ray(double x, double y, int w, int h, double sx = 0, double sy = 0) const {
    // Pixel centres map to -1 to 1: with w = 24, x = 0 gives 1/24 - 1, about -0.958. A shift of 2
    // / w therefore moves the ray by exactly one pixel.
    const double nx = 2 * (x + 0.5) / w - 1 + sx, ny = 2 * (y + 0.5) / h - 1 + sy;
    const D3 across = r * nx + u * ny;
    // Here the start moves and the direction stays. With a width of 12, 24 pixels and unit axes,
    // neighbouring rays are 1 apart and the first starts at -11.5.
    if (ortho) return {pos + across * ortho_width, f};
    const D3 d = f + across;
    return {pos, d * (1 / norm(d))};
  }
};

// The vector must not be zero, as the division would then give NaN.
D3 unit(D3 v) { return v * (1 / norm(v)); }

// Single scattering as the sky program computes it (metres, planet radius
// 600 km, atmosphere 670 km).
struct Atmosphere {
  // Heights in metres over which the density of the two kinds of particles falls by a factor of e.
  double hr, hm;
  D3 beta_r;
  // Distance along the unit direction d to the nearest crossing ahead with a sphere around the
  // origin, or -1 if there is none. From inside, the first root is negative and the second counts:
  // at 600 km from the centre, looking outwards, a radius of 670 km gives 70 km.
  static double exit(D3 p, D3 d, double radius) {
    const double b = dot(p, d), c = dot(p, p) - radius * radius, disc = b * b - c;
    if (disc < 0) return -1;
    const double t0 = -b - std::sqrt(disc), t1 = -b + std::sqrt(disc);
    return t0 >= 0 ? t0 : (t1 >= 0 ? t1 : -1);
  }
  D3 operator()(D3 camera, D3 view, D3 sun) const {
    const D3 centre = {0, 0, -600e3};
    const double g = 0.76, beta_m = 31e-6;
    // The camera is lifted to the ground at least, so the ray starts on or above the planet's
    // surface.
    const D3 o = {camera[0], camera[1], std::max(camera[2], 0.0)};
    const double L = exit(o - centre, view, 670e3);
    if (L < 0) return {};
    // Five segments that double in length: u0 is (L - 100) / 31 and the samples lie at 1, 3, 7, 15
    // and 31 times u0. The last is thus 100 m short of the edge, so its sun ray still starts
    // inside the atmosphere.
    const double u0 = -(L - 100) / (1 - 32.0);
    double vr = 0, vm = 0;
    D3 sr{}, sm{};
    for (int i = 0; i < 5; ++i) {
      const double at = -u0 * (1 - std::exp2(i + 1)), seg = u0 * std::exp2(i);
      const D3 p = o + view * at;
      // Rays below the horizon run through the planet, where the exponential would grow
      // enormously; the height is therefore held at -10 km or above.
      const double h = std::max(norm(p - centre) - 600e3, -10000.0);
      const double dr = std::exp(-h / hr) * seg, dm = std::exp(-h / hm) * seg;
      vr += dr, vm += dm;
      const double Ll = exit(p - centre, sun, 670e3);
      if (Ll < 0) return {};
      double lr = 0, lm = 0;
      // Density towards the sun is summed at the start of three equal steps, at 0, 1/3 and 2/3 of
      // the way out.
      for (int j = 0; j < 3; ++j) {
        const double hj = std::max(norm(p + sun * (j * Ll / 3) - centre) - 600e3, -10000.0);
        lr += std::exp(-hj / hr) * Ll / 3, lm += std::exp(-hj / hm) * Ll / 3;
      }
      for (size_t c = 0; c < 3; ++c) {
        // Light is dimmed on both legs, from the sun to the sample and from there to the camera.
        // The first coefficient differs per channel, the second is common to all three.
        const double T = std::exp(-(beta_r[c] * (lr + vr) + beta_m * (lm + vm)));
        sr[c] += dr * T, sm[c] += dm * T;
      }
    }
    const double mu = dot(view, sun);
    const double pr = 0.0596831 * (1 + mu * mu);
    const double pm = 0.1193662 * (1 - g * g) * (1 + mu * mu) / ((2 + g * g) * std::pow(1 + g * g - 2 * g * mu, 1.5));
    D3 out{};
    for (size_t c = 0; c < 3; ++c) out[c] = 50 * (sr[c] * beta_r[c] * pr + sm[c] * beta_m * pm);
    return out;
  }
};

// Unlike the GLSL function this is defined for reversed edges and then falls: (60, 0, 15) gives t
// = 0.75 and a result of about 0.844. Equal edges act as a step with 1 at the edge itself.
double ordered_smoothstep(double e0, double e1, double x) {
  const double d = e1 - e0;
  if (std::abs(d) < 1e-30) return x < e0 ? 0 : 1;
  const double t = std::clamp((x - e0) / d, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

class Sky_Ground : public Render {
 protected:
  void SetUp() override {
    Render::SetUp();
    setup(16);
  }

  void build_sky_ground() { build({P::Raytrace_Raymarch_Skybox, P::Raytrace_Raymarch_Ground}); }

  Skybox_Data& sky() { return ctx->shading_ctx.skybox_data; }
  Ground_Data& ground() { return ctx->shading_ctx.ground_data; }

  // A snapshot of the current sky settings, so it must be taken after they are set. With
  // a_sunny_sky the heights are 8000 m and 1200 m, and the coefficients 6.6e-6, 14.85e-6 and 33e-6
  // for red, green and blue.
  Atmosphere atmosphere() {
    const Skybox_Data& s = sky();
    return {
        20e3 * s.background_atm_RAYLEIGH * 0.01, 20e3 * s.background_atm_MIE * 0.01,
        D3{33e-6 * s.background_atm_color[0], 33e-6 * s.background_atm_color[1], 33e-6 * s.background_atm_color[2]}};
  }

  // Azimuth turns from +y towards +x. The factor 0.99 keeps the sun off the vertical, so 90
  // degrees becomes 89.1. The values of a_sunny_sky, 30 and 20, give about (0.470, 0.815, 0.339).
  D3 sun_dir() {
    const double az = sky().sun_light_data.azimuth * std::numbers::pi / 180;
    const double el = float(sky().sun_light_data.elevation * 0.99f) * std::numbers::pi / 180;
    return {std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
  }

  void a_sunny_sky() {
    Skybox_Data& s = sky();
    s.has_sun = true;
    s.sun_light_data = {30, 20, 1, {1, 1, 1}, 100};
    s.background_style = Background_Style::Atmosphere;
    s.background_intensity = 25;
    s.background_atm_RAYLEIGH = 40;
    s.background_atm_MIE = 6;
    s.background_atm_color = {0.2f, 0.45f, 1};
  }

  Grid3 image(int64_t slot = 0) { return grid3(T::Render, slot); }
};

// The tolerance is relative plus absolute, so a channel expected to be 0 can pass too. The negated
// <= makes NaN fail, which a plain > would let through. Alpha is not looked at; the callers check
// it where it matters.
bool near3(Vec4 got, D3 expected, double rel, double abs_) {
  for (size_t c = 0; c < 3; ++c)
    if (!(std::abs(got[c] - expected[c]) <= rel * std::abs(expected[c]) + abs_)) return false;
  return true;
}

// ------------------------------------------------------------------- sky

TEST_F(Sky_Ground, BackgroundStylesColourEveryPixel) {
  build_sky_ground();
  render_size(24, 16);
  const Camera cam{{0, -40, 0}, {0, 1, 0}, {0.6, 0, 0}, {0, 0, 0.5}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  Skybox_Data& s = sky();
  s.background_color = {0.2f, 0.4f, 0.8f};
  s.background_secondary_color = {1, 0.5f, 0};
  s.background_intensity = 50;
  struct Row {
    const char* what;
    Background_Style style;
    float lo, hi;
    bool sun;
    // The expected colours contain the factor 0.5 from the intensity of 50 set above, so the
    // uniform (0.2, 0.4, 0.8) becomes (0.1, 0.2, 0.4).
    std::function<D3(D3 dir)> expected;
  };
  const std::vector<Row> rows = {
      {"uniform", Background_Style::Uniform_Color, 0, 0, false,
       [](D3) {
         return D3{0.1, 0.2, 0.4};
       }},
      {"shade 50 to 100 %", Background_Style::Shade, 50, 100, false,
       [](D3 d) {
         // The direction's z is mapped to 0 to 1 and then stretched between the two limits: at the
         // horizon 0.5 gives r = 0, the first colour, and straight up 1 gives r = 1, the second.
         const double r = std::clamp(((d[2] + 1) / 2 - 0.5) / 0.5, 0.0, 1.0);
         return D3{0.5 * (0.2 + 0.8 * r), 0.5 * (0.4 + 0.1 * r), 0.5 * (0.8 - 0.8 * r)};
       }},
      {"shade with equal ends", Background_Style::Shade, 50, 50, false,
       [](D3 d) {
         // The range is held at 1e-6 or more, so equal limits make a near step instead of a
         // division by zero.
         const double r = std::clamp(((d[2] + 1) / 2 - 0.5) / 1e-6, 0.0, 1.0);
         return D3{0.5 * (0.2 + 0.8 * r), 0.5 * (0.4 + 0.1 * r), 0.5 * (0.8 - 0.8 * r)};
       }},
      {"atmosphere without a sun", Background_Style::Atmosphere, 0, 0, false, [](D3) { return D3{}; }},
      {"none", Background_Style::None, 0, 0, true, [](D3) { return D3{}; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    s.background_style = row.style;
    s.background_shade_min = row.lo;
    s.background_shade_max = row.hi;
    s.has_sun = row.sun;
    // The fill of 9 exposes pixels that the pass leaves out: nothing here expects that value, and
    // alpha must come back as 0.
    upload2d(T::Render, 0, std::vector<Vec4>(24 * 16, Vec4{9, 9, 9, 9}));
    do_raymarch_skybox(*ctx, T::Render, 0, false);
    const Grid3 img = image();
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) {
        const Vec4 got = img.fetch({x, y, 0});
        const D3 dir = cam.ray(x, y, 24, 16).second;
        // Skip the pixels on the step of the equal ends (float and double
        // may fall on different sides).
        if (row.lo == row.hi && row.style == Background_Style::Shade && std::abs((dir[2] + 1) / 2 - 0.5) < 1e-5)
          continue;
        ASSERT_TRUE(std::isfinite(got[0]) && std::isfinite(got[1]) && std::isfinite(got[2]));
        ASSERT_TRUE(near3(got, row.expected(dir), 1e-5, 1e-6)) << x << "," << y << " " << got[0] << " " << got[1];
        ASSERT_EQ(got[3], 0.0f);
      }
  }
}

TEST_F(Sky_Ground, TheSunDiscShinesOverTheAtmosphere) {
  build_sky_ground();
  render_size(16, 16);
  a_sunny_sky();
  const D3 sun = sun_dir();
  // Orthographic rays straight at the sun, then a perspective view beside it.
  const Camera at_sun{{0, 0, 100}, sun, {0.001, 0, 0}, {0, 0, 0.001}, true, 1};
  at_sun.apply(ctx->sim_ctx.uniforms_raymarch);
  do_raymarch_skybox(*ctx, T::Render, 0, false);
  const Atmosphere atm = atmosphere();
  const D3 a = atm({0, 0, 100}, sun, sun);
  // The sky is scaled by 3 and the disc adds its own colour on top. All rays share the sun's
  // direction, so any pixel may be picked.
  const D3 expected = {a[0] * 3 + 15, a[1] * 3 + 8.5, a[2] * 3 + 6};
  EXPECT_TRUE(near3(image().fetch({5, 7, 0}), expected, 1e-3, 1e-4)) << image().fetch({5, 7, 0})[0];

  // The sun still lies inside this view, a little below the middle, so the sampled pixels have to
  // miss it.
  const Camera beside{{0, 0, 100}, unit(sun + D3{0, 0, 0.1}), {0.2, 0, 0}, {0, 0, 0.2}};
  beside.apply(ctx->sim_ctx.uniforms_raymarch);
  do_raymarch_skybox(*ctx, T::Render, 0, false);
  const Grid3 img = image();
  for (int y = 0; y < 16; y += 5)
    for (int x = 0; x < 16; x += 5) {
      const D3 dir = beside.ray(x, y, 16, 16).second;
      // Guards the expectation, which has no disc term: each ray must be more than about 1.8
      // degrees away from the sun.
      ASSERT_LT(dot(dir, sun), 0.9995);
      const D3 b = atm({0, 0, 100}, dir, sun);
      EXPECT_TRUE(near3(img.fetch({x, y, 0}), D3{b[0] * 3, b[1] * 3, b[2] * 3}, 1e-3, 1e-5)) << x << "," << y;
    }
}

TEST_F(Sky_Ground, PaletteMovesFifteenPercentTowardsSunAndSky) {
  build_sky_ground();
  render_size(8, 8);
  a_sunny_sky();
  const Camera cam{{0, 0, 50}, {0, 1, 0}, {0.5, 0, 0}, {0, 0, 0.5}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  const Atmosphere atm = atmosphere();
  const D3 sun = sun_dir(), origin = {0, 0, 50};
  // A horizontal direction at right angles to the sun. It exists only while the sun is not
  // vertical.
  const D3 right = unit(cross(sun * -1, D3{0, 0, 1}));
  D3 sun_sum{}, sky_sum{};
  // Nine samples in a short row across the sun; negative values count as 0 in both sums.
  for (int i = -4; i <= 4; ++i) {
    const D3 a = atm(origin, unit(sun + right * (i * 0.010)), sun);
    for (size_t c = 0; c < 3; ++c) sun_sum[c] += std::max(a[c], 0.0);
  }
  // 81 directions around straight up, with slopes up to 2 in x and in y.
  for (int j = -4; j <= 4; ++j)
    for (int i = -4; i <= 4; ++i) {
      const D3 a = atm(origin, unit(D3{0.5 * i, 0.5 * j, 1}), sun);
      for (size_t c = 0; c < 3; ++c) sky_sum[c] += std::max(a[c], 0.0);
    }
  // Both targets are means, over 9 and 81 samples, weighted by 0.3 and 2.
  const D3 sun_target = sun_sum * (0.3 / 9), sky_target = sky_sum * (2.0 / 81);
  for (int k = 1; k <= 3; ++k) {
    do_raymarch_skybox(*ctx, T::Render, 0, false);
    const Grid3 palette = grid3(T::Render_Sky_Palette);
    // Each run covers 15% of the distance still left, starting from an empty palette: 0.15, then
    // 0.2775, then about 0.386. An extra sky pass before this loop would break the numbers.
    const double reached = 1 - std::pow(0.85, k);
    EXPECT_TRUE(near3(palette.fetch({0, 0, 0}), sun_target * reached, 2e-3, 1e-6))
        << k << " " << palette.fetch({0, 0, 0})[0] << " " << sun_target[0] * reached;
    EXPECT_TRUE(near3(palette.fetch({1, 0, 0}), sky_target * reached, 2e-3, 1e-6)) << k;
  }
  // With a target of zero the comparisons above would prove nothing.
  EXPECT_GT(sun_target[0], 0.0);

  // With checkerboard rendering pixel (0, 0) is drawn, and the palette
  // moved, only on even frames.
  ctx->sim_ctx.uniforms_raymarch.checkerboard_rendering = true;
  for (int oddness : {1, 0}) {
    SCOPED_TRACE(oddness);
    ctx->sim_ctx.uniforms_raymarch.frame_oddness = oddness;
    const Vec4 before = grid3(T::Render_Sky_Palette).fetch({0, 0, 0});
    upload2d(T::Render, 0, std::vector<Vec4>(64, Vec4{9, 9, 9, 9}));
    do_raymarch_skybox(*ctx, T::Render, 0, true);
    const Vec4 after = grid3(T::Render_Sky_Palette).fetch({0, 0, 0});
    const Grid3 img = image();
    // On the even frame the palette is still about 61% short of its target, so one more run has to
    // change it visibly.
    EXPECT_EQ(before == after, oddness == 1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(img.fetch({x, y, 0})[3] == 9.0f, ((x + y + oddness) & 1) == 1) << x << "," << y;
  }
}

// ---------------------------------------------------------------- ground

class Ground : public Sky_Ground {
 protected:
  // A camera above and in front of the box looking down at the floor.
  Camera look_down() const { return {{0, -40, 30}, unit({0, 0.6, -0.8}), {0.5, 0, 0}, {0, 0.2, 0.15}}; }

  // The base that tests adjust afterwards. A distance of 2 puts the floor at z = -10, below the
  // box bottom at -8, and the huge lit radius keeps the fade at practically 1.
  void plain_ground() {
    Ground_Data& g = ground();
    g.ground_style = Ground_Style::Uniform_Color;
    g.ground_primary = {0.3f, 0.6f, 0.9f};
    g.ground_secondary = {0.9f, 0.1f, 0.2f};
    g.ground_distance = 2;
    g.ground_lit_radius = 1e6f;
    g.ground_scale = 1;
  }

  // Replaces the whole light list with one white light of strength 1, so the lit floor shows its
  // own colour and the patterns can be compared directly.
  void white_ambient() {
    Light_Data l;
    l.tag = Light_Kind::Ambient;
    l.ambient = {1, {1, 1, 1}, 0, {1, 1, 1}, 0};
    ctx->shading_ctx.lights_data = {l};
  }

  // The floor's hit of a ray (box-centred), or nothing.
  static std::optional<D3> floor_hit(std::pair<D3, D3> ray, double floor_z, bool ortho) {
    // Level and rising rays never reach the floor, and leaving them out here keeps the division
    // below away from zero. Perspective rays must also hit in front of the camera; orthographic
    // ones may start below the floor.
    if (ray.second[2] >= 0) return std::nullopt;
    const double t = (floor_z - ray.first[2]) / ray.second[2];
    if (t <= 0 && !ortho) return std::nullopt;
    return ray.first + ray.second * t;
  }
};

TEST_F(Ground, MissesKeepThePreviousColourAndSpecialPassesClear) {
  build_sky_ground();
  render_size(16, 16);
  plain_ground();
  white_ambient();
  std::vector<Vec4> before(256);
  // Red differs in each pixel, so a texel copied from the wrong place is noticed, not just a wrong
  // colour.
  for (size_t i = 0; i < before.size(); ++i) before[i] = {float(i), 1, 2, 0.5f};
  struct Row {
    const char* what;
    Camera cam;
    int32_t pass;
    std::function<Vec4(Vec4)> expected;
  };
  const Camera up{{0, -40, 0}, unit({0, 1, 0.5}), {0.2, 0, 0}, {0, 0, 0.2}};
  const Camera under{{0, 0, -30}, {0, 0, -1}, {0.2, 0, 0}, {0, 0.2, 0}};  // below the floor, looking down
  // The last argument of the pass selects what a miss leaves behind: 0 and 2 keep the previous
  // colour, 1 and 3 write zeros, 4 writes opaque black. Pass 3 clears even where the floor is in
  // view.
  const std::vector<Row> rows = {
      {"up, picture", up, 0, [](Vec4 c) { return c; }},
      {"behind, picture", under, 0, [](Vec4 c) { return c; }},
      {"behind, white", under, 2, [](Vec4 c) { return c; }},
      {"up, shadow catcher", up, 1, [](Vec4) { return Vec4{}; }},
      {"up, clear", up, 3, [](Vec4) { return Vec4{}; }},
      {"down, clear", look_down(), 3, [](Vec4) { return Vec4{}; }},
      {"up, emission", up, 4,
       [](Vec4) {
         return Vec4{0, 0, 0, 1};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.cam.apply(ctx->sim_ctx.uniforms_raymarch);
    upload2d(T::Render, 1, before);
    // Reads the previous picture from slot 1 and writes slot 0, so the comparison is between two
    // different slots.
    do_raymarch_ground(*ctx, T::Render, 1, 0, false, row.pass);
    const Grid3 img = image(0);
    for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(img.texels[i], row.expected(before[i])) << i;
  }
}

TEST_F(Ground, PatternsMatchTheirCpuReplicas) {
  build_sky_ground();
  const int W = 48, H = 32;
  render_size(W, H);
  plain_ground();
  white_ambient();
  Ground_Data& g = ground();
  g.ground_grid_color = {0.1f, 0.1f, 0.1f};
  g.ground_minor_grid = {0.3f, 0.3f, 0.3f};
  g.ground_major_grid = {0.6f, 0.6f, 0.6f};
  g.ground_axis_x = {1, 0, 0};
  g.ground_axis_y = {0, 1, 0};
  // The replica below repeats the thicknesses 1, 2 and 3 as literals in its calls of line; change
  // both together.
  g.ground_minor_thickness = 1;
  g.ground_major_thickness = 2;
  g.ground_axis_thickness = 3;
  g.ground_grid_smoothing = 1;
  g.ground_lit_radius = 60;
  const Camera cam = look_down();
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  const double floor_z = -8 - 2;

  // A triangle wave of period 2, with 0 at x = 0 and 1 at x = 1. Its slope is +1 or -1, so a
  // difference across a width divided by that width is the mean of a square wave over it.
  auto tri = [](double x) { return 1 - 2 * std::abs(x / 2 - std::floor(x / 2) - 0.5); };
  // Coverage of a line at distance q from its centre, with the thickness counted in pixel
  // footprints w. For thickness 2 and w = 0.1 it is 1 in the centre and 0.5 at q = 0.1.
  auto line = [&](double q, double thickness, double w) {
    const double s = g.ground_grid_smoothing * w;
    return 1 - ordered_smoothstep(-s, s, std::abs(q) - thickness * w / 2);
  };
  auto mix3 = [](D3 a, D3 b, double t) { return a + (b - a) * t; };
  auto d3 = [](F3 v) { return D3{v[0], v[1], v[2]}; };
  // A pseudo-random value from 0 to 1 for an integer n. The large factor magnifies errors: 1e-7 in
  // the sine becomes about 7.5e-5 here, so float and double drift apart.
  auto lattice = [](double n) {
    const double v = 753.5453123 * std::sin(n);
    return v - std::floor(v);
  };
  auto value_noise = [&](D3 x) {
    const D3 p = {std::floor(x[0]), std::floor(x[1]), std::floor(x[2])};
    D3 f = x - p;
    for (double& c : f) c = c * c * (3 - 2 * c);
    // Lattice corners are numbered with steps of 1 in x, 157 in y and 113 in z, so 270 below is
    // the corner one step on in both y and z.
    const double n = p[0] + p[1] * 157 + p[2] * 113;
    auto lx = [&](double a, double b) { return lattice(a) + (lattice(b) - lattice(a)) * f[0]; };
    const double y0 = lx(n, n + 1) + (lx(n + 157, n + 158) - lx(n, n + 1)) * f[1];
    const double y1 = lx(n + 113, n + 114) + (lx(n + 270, n + 271) - lx(n + 113, n + 114)) * f[1];
    return y0 + (y1 - y0) * f[2];
  };
  // The point is rotated first, then four octaves are added, each at double the frequency. The
  // weights add up to 0.935, so the pattern stays below 1.
  auto noise = [&](D3 p) {
    const D3 c0 = {0.28862355854826727, 0.6997227302779844, 0.6535170557707412};
    const D3 c1 = {0.06997493955670424, 0.6653237235314099, -0.7432683571499161};
    const D3 c2 = {-0.9548821651308448, 0.26025457467376617, 0.14306504491456504};
    const D3 q = c0 * p[0] + c1 * p[1] + c2 * p[2];
    return 0.5 * value_noise(q) + 0.25 * value_noise(q * 2) + 0.125 * value_noise(q * 4) + 0.06 * value_noise(q * 8);
  };

  struct Row {
    Ground_Style style;
    float scale;
    double tolerance;
  };
  for (Row row : {Row{Ground_Style::Uniform_Color, 1, 1e-5}, Row{Ground_Style::Checkerboard, 0.2f, 2e-3},
                  Row{Ground_Style::Grid, 2, 3e-3}, Row{Ground_Style::Noise, 0.05f, 2e-3}}) {
    SCOPED_TRACE(int(row.style));
    g.ground_style = row.style;
    g.ground_scale = row.scale;
    do_raymarch_ground(*ctx, T::Render, 1, 0, false, 0);
    const Grid3 img = image(0);
    int compared = 0, far_off = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto ray = cam.ray(x, y, W, H);
        const std::optional<D3> hit = floor_hit(ray, floor_z, false);
        if (!hit) continue;
        const D3 P = *hit;
        std::array<D3, 2> d{};
        for (int k = 0; k < 2; ++k) {
          // Hits of the rays one pixel to the right and one pixel up give the footprint on the
          // floor. A neighbour that misses counts as no distance.
          const auto n = cam.ray(x, y, W, H, k == 0 ? 2.0 / W : 0, k == 1 ? 2.0 / H : 0);
          const std::optional<D3> h = floor_hit(n, floor_z, false);
          d[size_t(k)] = h ? *h - P : D3{};
        }
        D3 color{};
        const double t = (floor_z - ray.first[2]) / ray.second[2];
        if (row.style == Ground_Style::Uniform_Color) {
          color = d3(g.ground_primary);
        } else if (row.style == Ground_Style::Checkerboard) {
          const double s = 0.0001 + row.scale;
          double i[2];
          for (int c = 0; c < 2; ++c) {
            // The added 0.01 keeps the filter width above zero, so the division below holds even
            // without any footprint.
            const double w = std::max(std::abs(d[0][size_t(c)] * 2 * s), std::abs(d[1][size_t(c)] * 2 * s)) + 0.01;
            const double uv = P[size_t(c)] * s;
            i[c] = (tri(uv + w / 2) - tri(uv - w / 2)) / w;
          }
          // Each i lies between -1 and 1. Equal signs give a product of 1 and the first colour,
          // opposite signs -1 and the second, and values between blend where squares become
          // smaller than a pixel.
          color = mix3(d3(g.ground_primary), d3(g.ground_secondary), 0.5 - 0.5 * i[0] * i[1]);
        } else if (row.style == Ground_Style::Grid) {
          // At scale 2 this is 0.2, so minor lines with period 0.1 are 0.5 apart on the floor and
          // major ones with period 1 are 5 apart.
          const double s = row.scale * 0.1;
          const double p[2] = {P[0] * s, P[1] * s};
          const double w[2] = {std::abs(d[0][0] * s) + std::abs(d[1][0] * s),
                               std::abs(d[0][1] * s) + std::abs(d[1][1] * s)};
          const double dist = std::hypot(p[0], p[1]);
          // Minor lines fade sooner than major ones: at distance 20 the weights are about 0.37 and
          // 0.78.
          const double fm = std::exp(-(dist / 20) * (dist / 20)), fM = std::exp(-(dist / 40) * (dist / 40));
          const double fa = ordered_smoothstep(100000, 10000, dist);
          // Signed distance to the nearest multiple of the period: 0.97 with period 1 gives -0.03.
          auto wrap = [](double v, double period) {
            return v + period / 2 - period * std::floor((v + period / 2) / period) - period / 2;
          };
          // Layers are laid over each other from here on, so the order counts: minor, major, then
          // the y axis, where p[0] is 0, and the x axis on top. Far away the base turns into the
          // minor line colour.
          color = mix3(d3(g.ground_minor_grid), d3(g.ground_grid_color), fm);
          for (int c = 0; c < 2; ++c) color = mix3(color, d3(g.ground_minor_grid), line(wrap(p[c], 0.1), 1, w[c]) * fm);
          for (int c = 0; c < 2; ++c) color = mix3(color, d3(g.ground_major_grid), line(wrap(p[c], 1.0), 2, w[c]) * fM);
          color = mix3(color, d3(g.ground_axis_y), line(p[0], 3, w[0]) * fa);
          color = mix3(color, d3(g.ground_axis_x), line(p[1], 3, w[1]) * fa);
        } else {
          const double s = 0.0001 + row.scale;
          double pattern = noise({P[0] * s * 4, P[1] * s * 4, 0.5});
          // Noise moves to the even value 0.5 with distance, more so at flat angles; a ray
          // straight down is not changed.
          pattern = pattern + (0.5 - pattern) * (1 - std::abs(ray.second[2])) * std::clamp(0.001 * t, 0.0, 1.0);
          color = mix3(d3(g.ground_primary), d3(g.ground_secondary), pattern);
        }
        // The distance is taken from the centre of the box bottom at z = -8, not from the floor
        // point below it.
        const double fade = ordered_smoothstep(60, 0, norm(P - D3{0, 0, -8}));
        const Vec4 got = img.fetch({x, y, 0});
        ASSERT_EQ(got[3], 1.0f);
        ++compared;
        if (!near3(got, color * fade, row.tolerance, row.tolerance)) ++far_off;
      }
    // Makes sure that enough pixels see the floor, more than 384 of the 1536, since the loop
    // passes over misses silently.
    EXPECT_GT(compared, W * H / 4);
    EXPECT_EQ(far_off, 0);
  }
}

TEST_F(Ground, FirstPassShowsTheVolumesLightAndSpecialPassesTheirLayers) {
  build_sky_ground();
  const int W = 24, H = 16;
  render_size(W, H);
  plain_ground();
  white_ambient();
  ctx->sim_ctx.uniforms_raymarch.scattering_intensity_ground = 2;
  upload(T::Mip0, 0, filled(T::Mip0, {0, 0.5f, 0.25f, 0.125f}));
  const Camera cam = look_down();
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  const Grid3 mip0 = grid3(T::Mip0);
  const double floor_z = -10;
  auto emission_at = [&](D3 P) {
    const D3 pc = P + D3{8, 8, 8};
    const double x = pc[0] / 16, y = pc[1] / 16;
    // The floor lies 2 below the box, so z would be -0.125; the clamp reads the volume just inside
    // its bottom instead. x and y are likewise held off the sides.
    const D3 uvw = {std::clamp(x, 0.05, 0.95), std::clamp(y, 0.05, 0.95), std::clamp(-2.0 / 16, 0.01, 0.99)};
    const std::array<double, 4> t = mip0.tricubic(uvw);
    // The light falls from full at 0.45 box widths from the centre to none at 0.55. The factor 2
    // is the scattering intensity set above.
    const double k = 2 * ordered_smoothstep(0.55, 0.45, std::hypot(x - 0.5, y - 0.5));
    return D3{t[1] * k, t[2] * k, t[3] * k};
  };
  struct Row {
    const char* what;
    int32_t pass;
    bool lights;
  };
  for (Row row : {Row{"picture, no lights", 0, false}, Row{"picture, ambient", 0, true}, Row{"white", 2, true},
                  Row{"emission", 4, true}}) {
    SCOPED_TRACE(row.what);
    if (!row.lights)
      ctx->shading_ctx.lights_data.clear();
    else
      white_ambient();
    const std::vector<std::string> zones = trace([&] { do_raymarch_ground(*ctx, T::Render, 1, 0, false, row.pass); });
    // The pass, its first dispatch, then one per further light: the
    // picture's first dispatch also adds its first light.
    EXPECT_EQ(zones.size(), row.lights && row.pass != 0 ? 3u : 2u);
    const Grid3 img = image(0);
    int lit = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const std::optional<D3> hit = floor_hit(cam.ray(x, y, W, H), floor_z, false);
        if (!hit) continue;
        const D3 P = *hit;
        const D3 e = emission_at(P);
        // Pass 2 replaces the floor colour by white and leaves out the emission, while pass 4
        // shows the emission without any light; the picture adds both.
        const D3 ground = row.pass == 2 ? D3{1, 1, 1} : D3{0.3, 0.6, 0.9};
        const double fade = ordered_smoothstep(1e6, 0, norm(P - D3{0, 0, -8}));
        D3 expected{};
        for (size_t c = 0; c < 3; ++c) {
          const double emission = row.pass == 2 ? 0 : ground[c] * e[c];
          const double ambient = row.lights && row.pass != 4 ? ground[c] : 0;
          expected[c] = (emission + ambient) * fade;
        }
        const Vec4 got = img.fetch({x, y, 0});
        ASSERT_TRUE(near3(got, expected, 2e-3, 1e-5)) << x << "," << y << " " << got[0] << " " << expected[0];
        ASSERT_EQ(got[3], 1.0f);
        lit += e[0] > 0.01;
      }
    // At least one hit must lie in the volume's glow, or the emission would be compared only with
    // zero.
    EXPECT_GT(lit, 0);
  }
}

TEST_F(Ground, TheVolumeShadowsTheFloorUnderIt) {
  build_sky_ground();
  const int W = 24, H = 24;
  render_size(W, H);
  plain_ground();
  Ground_Data& g = ground();
  g.ground_primary = {1, 1, 1};
  // Puts the floor on the box bottom, so the march below can begin at z = 0 in box coordinates.
  g.ground_distance = 0;
  g.ground_shadow = 100;
  Light_Data sun;
  sun.tag = Light_Kind::Directional;
  sun.directional = {0, 90, 1, {1, 1, 1}, 0};
  ctx->shading_ctx.lights_data = {sun};
  // A block of density 0.5 over the middle of the box (voxels 4 .. 12).
  std::vector<Vec4> mip1(texels(T::Mip1), Vec4{});
  for (int z = 1; z < 3; ++z)
    for (int y = 1; y < 3; ++y)
      for (int x = 1; x < 3; ++x) mip1[(size_t(z) * 4 + size_t(y)) * 4 + size_t(x)] = {0.5f, 0, 0, 0};
  upload(T::Mip1, 0, mip1);
  const Grid3 density = grid3(T::Mip1);
  // One unit per pixel, from -11.5 to 11.5. The box ends at 8, so the outer pixels lie beside it
  // and must stay fully lit.
  const Camera cam{{0, 0, 30}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, true, 12};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  for (int32_t pass : {0, 1}) {
    SCOPED_TRACE(pass);
    do_raymarch_ground(*ctx, T::Render, 1, 0, false, pass);
    const Grid3 img = image(0);
    int shadowed = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const D3 o = cam.ray(x, y, W, H).first;
        const D3 pc = {o[0] + 8, o[1] + 8, 0};
        // Trapezoid rule in steps of 1 straight up through the box; -1 marks that there is no
        // earlier sample yet.
        double integral = 0, previous = -1;
        for (double t = 0; t <= 16; t += 1) {
          const D3 p = {pc[0], pc[1], t};
          // Distance to the nearest face, negative outside the box. The density fades in over 8
          // from there: 4 inside gives half, the centre gives all, and outside it is 0.
          const double face = std::min({p[0], p[1], p[2], 16 - p[0], 16 - p[1], 16 - p[2]});
          const double sample = density.linear({p[0] / 16, p[1] / 16, p[2] / 16})[0] * ordered_smoothstep(0, 8, face);
          if (previous >= 0) integral += 0.5 * (previous + sample);
          previous = sample;
        }
        const double attenuation = std::exp(-integral);
        // The shadow pass stores the complement: an integral of 1 gives about 0.368 in the picture
        // and 0.632 in the shadow pass.
        const double expected = pass == 0 ? attenuation : 1 - attenuation;
        const Vec4 got = img.fetch({x, y, 0});
        ASSERT_NEAR(got[0], expected, 2e-3) << x << "," << y;
        ASSERT_EQ(got[3], 1.0f);
        shadowed += attenuation < 0.9;
      }
    EXPECT_GT(shadowed, 0);
  }
}

// RGBA rows from the top as a PNG through PIL, checked by pngcheck and read
// back by PIL at its size.
void write_png(const std::string& name, int w, int h, const std::vector<uint8_t>& rgba) {
  const std::filesystem::path png = test_support::output_dir() / name;
  const std::filesystem::path raw = test_support::temp_dir() / (name + ".rgba");
  // The unnamed stream is destroyed at the end of this statement, which closes the file before
  // Python opens it.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
  const std::string size = std::to_string(w) + ", " + std::to_string(h);
  const test_support::Command_Result encode = test_support::run_command(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('RGBA', (" + size +
      "), open(sys.argv[1], 'rb').read()).save(sys.argv[2]); print(Image.open(sys.argv[2]).size)\" '" + raw.string() +
      "' '" + png.string() + "'");
  EXPECT_EQ(encode.status, 0);
  // Python prints the size of the reopened image as a tuple, for example (320, 180), so this
  // checks the file and not just the exit status.
  EXPECT_EQ(encode.output, "(" + size + ")\n");
  EXPECT_EQ(test_support::run_command("pngcheck -v '" + png.string() + "' >/dev/null").status, 0);
}

// Exposure 1 - e^-v, then the display gamma.
uint8_t to_byte(float v) { return uint8_t(std::lround(std::pow(1 - std::exp(-std::max(v, 0.0f)), 1 / 2.2f) * 255)); }

TEST_F(Ground, SampleImagesOpenInOutsideViewers) {
  build({P::Raytrace_Raymarch_Skybox, P::Raytrace_Raymarch_Ground, P::Lighting_Simple, P::Mip_Reduction,
         P::Mip_Reduction_Convert_2});
  const int W = 320, H = 180;
  render_size(W, H);
  a_sunny_sky();
  plain_ground();
  Ground_Data& g = ground();
  g.ground_style = Ground_Style::Grid;
  g.ground_grid_color = {0.5f, 0.5f, 0.5f};
  g.ground_minor_grid = {0.3f, 0.3f, 0.3f};
  g.ground_major_grid = {0.15f, 0.15f, 0.15f};
  g.ground_axis_x = {0.8f, 0.1f, 0.1f};
  g.ground_axis_y = {0.1f, 0.8f, 0.1f};
  g.ground_minor_thickness = 1, g.ground_major_thickness = 1.5f, g.ground_axis_thickness = 2;
  g.ground_grid_smoothing = 1;
  g.ground_scale = 2;
  g.ground_lit_radius = 200;
  Light_Data sun;
  sun.tag = Light_Kind::Directional;
  // The floor is lit by the same sun that the sky draws.
  sun.directional = sky().sun_light_data;
  ctx->shading_ctx.lights_data = {sun};
  const Camera cam{{0, -60, 10}, unit({0, 1, -0.12}), {0.8, 0, 0}, {0, 0, 0.45}};
  cam.apply(ctx->sim_ctx.uniforms_raymarch);
  do_raymarch_skybox(*ctx, T::Render, 0, false);
  // Takes the sky in slot 0 as the previous picture and writes slot 1, so pixels without floor
  // keep the sky.
  do_raymarch_ground(*ctx, T::Render, 0, 1, false, 0);
  const Grid3 img = image(1);
  std::vector<uint8_t> rgba;
  // Texture rows count from the bottom and image rows from the top, hence the loop runs downwards.
  for (int y = H - 1; y >= 0; --y)
    for (int x = 0; x < W; ++x) {
      const Vec4 t = img.fetch({x, y, 0});
      rgba.insert(rgba.end(), {to_byte(t[0]), to_byte(t[1]), to_byte(t[2]), 255});
    }
  write_png("sky_ground.png", W, H, rgba);

  // The lighting volume of a smoke sphere under the sun, its middle slice.
  Shading_Context& sh = ctx->shading_ctx;
  sh.shadowing_intensity = 100, sh.max_shadow_density = 10, sh.mopf_octaves = 2;
  sh.mopf_attenuation = 50, sh.mopf_contribution = 50, sh.extinction_color = {0.2f, 0.3f, 0.4f};
  std::vector<Vec4> v(texels(T::Advection), Vec4{});
  // A sphere of radius 5 around the middle of the 16 cells, at 7.5 on each axis, with density in
  // red only.
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if (norm(D3{x - 7.5, y - 7.5, z - 7.5}) < 5) v[at(x, y, z)] = {1, 0, 0, 0};
  upload(T::Advection, 1, v);
  // The reductions of the density run before the lighting pass, whose result is read from the
  // shadow volume.
  do_mip0(*ctx, true, false, false);
  do_mip1(*ctx);
  do_mip2(*ctx);
  do_mip3(*ctx);
  do_lighting(*ctx, false, false, false);
  const Grid3 shadow = grid3(T::Shadow);
  std::vector<uint8_t> slice;
  for (int y = 15; y >= 0; --y)
    for (int x = 0; x < 16; ++x) {
      const Vec4 t = shadow.fetch({x, y, 8});
      slice.insert(slice.end(), {to_byte(t[0]), to_byte(t[1]), to_byte(t[2]), 255});
    }
  EXPECT_LT(shadow.fetch({7, 7, 8})[0], shadow.fetch({0, 0, 8})[0]);  // the inside of the sphere is darker
  write_png("shadow_slice.png", 16, 16, slice);
}

}  // namespace
}  // namespace render_test
