#pragma once
// A CPU model of the lightweight volume march (no accelerator, dither,
// tricubic filtering, occlusion or masking; no scattering light) in double
// precision over the read-back voxel and shadow texels, and of the
// compositing that follows it. The tests compare the GPU pixels with it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "render_fixture.h"

namespace render_test {

using D4 = std::array<double, 4>;
// The vector operators of D3 stay visible beside those of D4.
using solver_test::operator+;
using solver_test::operator-;
using solver_test::operator*;

inline D4 d4(Vec4 v) { return {v[0], v[1], v[2], v[3]}; }
inline D4 operator+(D4 a, D4 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }
inline D4 operator*(D4 a, double s) { return {a[0] * s, a[1] * s, a[2] * s, a[3] * s}; }

inline double smoothstep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

struct Camera {
  D3 pos, f, r, u;
  bool ortho = false;
  double ortho_width = 0;
  void apply(Uniforms_Raymarch& u_) const {
    auto f3 = [](D3 v) { return std::array<float, 3>{float(v[0]), float(v[1]), float(v[2])}; };
    u_.cam_pos = f3(pos), u_.cam_f = f3(f), u_.cam_r = f3(r), u_.cam_u = f3(u);
    u_.use_orthographic = ortho;
    u_.scaling = 1;
    u_.orthographic_width = float(ortho_width);
  }
  // (origin, direction) through pixel (x, y) of a w x h image (box-centred).
  std::pair<D3, D3> ray(double x, double y, double w, double h) const {
    const double nx = 2 * (x + 0.5) / w - 1, ny = 2 * (y + 0.5) / h - 1;
    const D3 across = r * nx + u * ny;
    if (ortho) return {pos + across * ortho_width, f};
    const D3 d = f + across;
    return {pos, d * (1 / norm(d))};
  }
};

// The box entry and exit of a ray (x > y: a miss).
inline std::array<double, 2> slab(D3 o, D3 d, D3 lo, D3 hi) {
  double t0 = -1e300, t1 = 1e300;
  for (size_t a = 0; a < 3; ++a) {
    double in = -999999, out = 999999;
    if (std::abs(d[a]) >= 1e-12) {
      const double p = (lo[a] - o[a]) / d[a], q = (hi[a] - o[a]) / d[a];
      in = std::min(p, q), out = std::max(p, q);
    }
    t0 = std::max(t0, in), t1 = std::min(t1, out);
  }
  return {t0, t1};
}

struct March_Model {
  const Uniforms_Raymarch& u;
  const Grid3& voxels;  // the Advection slot (border addressing)
  const Grid3& shadow;  // clamp addressing
  bool combustion = true;
  // Rows of the gradient array: the fire gradient's running integral, as
  // a linear filter over its 256 texels (for the exposed fire colouring).
  std::function<D4(double)> fire_integral;
  uint32_t gradient_flags = 0;
  int max_steps = 1 << 30;
  // The render layer of a full program: 0 (lit), 16 albedo, 17 depth,
  // 18 smoke, 19 temperature, 20 flames.
  int layer = 0;
  // The unlit march: the midpoint sample only, a light fading with the
  // distance from the camera in place of the shadow volume.
  bool unlit = false;

  D3 size() const { return {double(voxels.size[0]), double(voxels.size[1]), double(voxels.size[2])}; }

  D4 voxel(D3 p) const {
    const D3 s = size();
    return d4(voxels.linear({p[0] / s[0], p[1] / s[1], p[2] / s[2]}));
  }
  D4 light(D3 p) const {
    const D3 s = size();
    return d4(shadow.linear({(p[0] + 0.5) / s[0], (p[1] + 0.5) / s[1], (p[2] + 0.5) / s[2]}, false));
  }

  double flames_remap(double t) const {
    double adj = std::max(0.0, u.flames_remap_offset + u.flames_remap_scale * t);
    if (u.flames_remap_clamp) adj = std::min(adj, 1.0);
    return adj <= 0 ? 0 : std::pow(adj, double(u.flames_remap_ramp));
  }

  D4 fire(double t, double previous_t, double smoke, double flames) const {
    const double adj = flames_remap(t);
    D4 c{};
    if (u.flames_coloring_source == 0) {
      const double k = adj * 4500 * u.blackbody_scale;
      c = {0, 0, 0, 1};
      if (k > 0) {
        const double A = 11.0 / 750000, B = 330.0 / 7;
        const double f[3] = {400, 600, 800};
        for (int i = 0; i < 3; ++i) c[size_t(i)] = A * f[i] * f[i] * f[i] / (std::exp(B * f[i] / k) - 1);
      }
    } else if (u.flames_coloring_source == 2 && (gradient_flags & 2u) != 0) {
      const double a = adj, b = flames_remap(previous_t);
      const double lo = std::clamp(std::min(a, b), 0.5 / 256, 254.5 / 256);
      const double hi = std::clamp(std::max(a, b), 1.5 / 256, 255.5 / 256);
      const double d = std::max(hi - lo, 1.0 / 256);
      c = (fire_integral(lo + d) + fire_integral(lo) * -1) * (1 / (d * 256));
    }
    const double m = std::clamp((u.translucency_min - t) * u.translucency_scale, 0.0, 1.0) *
                     (u.flames_masking_by_density * std::clamp(smoke, 0.0, 1.0) +
                      u.flames_masking_by_flames * std::clamp(flames, 0.0, 1.0));
    return c * m;
  }

  // The lit colour of a sample (final-render layer, translucency
  // sharpening 0, no scattering light).
  D4 color(D4 d, D4 previous_t, D4 previous_s, D4 sh, double light = 1) const {
    auto width = [](double w) { return std::abs(w) < 1e-6 ? (w < 0 ? -1e-6 : 1e-6) : w; };
    if (layer == 18) {
      const double v = d[0] * u.element_smoke_level;
      return {v, v, v, std::clamp(v, 0.0, 1.0)};
    }
    if (layer == 19) {
      const double t = std::clamp((d[1] - u.temperature_range_min) / width(u.temperature_range_max - u.temperature_range_min), 0.0, 1.0);
      return {0.05 * t, 0.05 * t, 0.05 * t, std::clamp(0.025 * t * t, 0.0, 1.0)};
    }
    if (layer == 20) {
      const double v = std::clamp(d[3], 0.0, 1.0) * u.element_flames_level;
      return {v, v, v, std::clamp(d[0], 0.0, 1.0) * u.element_smoke_level};
    }
    if (layer == 16) {
      d[3] = 0;
      sh = {1, 1, 1, 1};
    }
    if (!combustion) {
      const double a = std::clamp(d[0] * u.element_smoke_level, 0.0, 1.0);
      if (unlit) return {d[1] * 20 * light, d[2] * 20 * light, d[3] * 20 * light, a};
      return {d[1] * sh[0], d[2] * sh[1], d[3] * sh[2], a};
    }
    double smoke = std::clamp(d[0], 0.0, 1.0), fuel = d[2], flames = d[3];
    const D4 F = fire(d[1], previous_t[1], smoke, flames);
    (void)previous_s;
    const D4 S = d4(u.color_dense_smoke);
    D4 fire_c = F * (layer == 16 ? 0.0 : double(u.element_flames_level));
    D4 smoke_c{}, fuel_c{};
    for (size_t c = 0; c < 3; ++c) {
      smoke_c[c] = (unlit ? 20 * light : sh[c]) * S[c] * u.element_smoke_level;
      fuel_c[c] = (unlit ? 20 : sh[c]) * u.color_fuel[c] * u.element_fuel_level;
    }
    smoke *= u.element_smoke_level;
    fuel *= u.element_fuel_level;
    const double sum = std::max(0.0001, smoke + fuel), a1 = smoke / sum, a2 = fuel / sum;
    const double phi = std::clamp(fire_c[0] * 0.299 + fire_c[1] * 0.587 + fire_c[2] * 0.144, 0.0, 1.0);
    D4 out{};
    for (size_t c = 0; c < 3; ++c)
      out[c] = smoke * smoke_c[c] * S[3] * a1 + fuel * fuel_c[c] * a2 +
               fire_c[c] * (1 + phi * u.flames_alpha * F[3] * 200);
    out[3] = smoke * S[3] * a1 + fuel * a2 + std::clamp(phi * u.flames_alpha * F[3], 0.0, 1.0);
    out[3] = std::clamp(out[3], 0.0, 1.0);
    return out;
  }

  static D4 integrate(D4 s1, D4 s2, D4 s3, double acc, double dt) {
    const D4 f1 = s1 * (1 - acc);
    const D4 f2 = s2 * (1 - (acc + dt / 2 * f1[3]));
    const D4 f3 = s2 * (1 - (acc + dt / 2 * f2[3]));
    const D4 f4 = s3 * (1 - (acc + dt * f3[3]));
    return (f1 + f2 * 2 + f3 * 2 + f4) * (dt / 6);
  }

  struct Result {
    D4 color{};
    bool missed = false;
    int steps = 0;
    double last_step = 0;
    std::vector<double> step_alpha, travelled, transparency_before;  // per step
    double path = 0;
    double depth = 10000;  // camera distance of the first dense end sample
  };

  // The volume colour of a ray (box-centred origin), before compositing.
  Result march(D3 origin, D3 dir, double limit) const {
    Result r;
    const D3 s = size();
    const D3 o = origin + s * 0.5;
    const auto [t0, t1] = slab(o, dir, {0.5, 0.5, 0.5}, s - D3{0.5, 0.5, 0.5});
    if (t0 > t1 || (!u.use_orthographic && t1 < 0)) {
      r.missed = true;
      return r;
    }
    const double start = u.use_orthographic ? t0 : std::max(t0, 0.0);
    const double path = t1 - start;
    r.path = path;
    D3 p = o + dir * start;
    D4 d = voxel(p);
    auto distance_light = [&](D3 q) { return 0.02 + std::exp(-0.007 * (norm(o - q) - norm(origin) + norm(s * 0.5))); };
    D4 s1 = color(d, d, d, light(p), distance_light(p));
    D4 last_end = d, last_mid = d;
    D4 acc{};
    double transmittance = 1, travelled = 0;
    const D3 fwd = u.cam_f[0] == 0 && u.cam_f[1] == 0 && u.cam_f[2] == 0
                       ? D3{}
                       : D3{u.cam_f[0], u.cam_f[1], u.cam_f[2]} * (1 / norm({u.cam_f[0], u.cam_f[1], u.cam_f[2]}));
    for (int i = 0; i < max_steps; ++i) {
      const double cam = norm(p - o);
      if (travelled >= path || cam > limit || acc[3] >= 0.9999) break;
      const double step = std::max(0.1, std::min(double(u.raymarch_step_len), limit - cam));
      const D3 m = p + dir * (0.5 * step), q = p + dir * step;
      travelled += step;
      const D4 dm = voxel(m), dq = unlit ? dm : voxel(q);
      if (r.depth == 10000 && (dq[0] * u.element_smoke_level > 0.0025 || dq[3] * u.element_flames_level > 0.0025 ||
                               dq[2] * u.element_fuel_level > 0.0025))
        r.depth = norm(q - o);
      D4 s2 = color(dm, last_end, last_mid, light(m), distance_light(m));
      D4 s3 = unlit ? s2 : color(dq, dm, last_end, light(q));
      if (i < 8) {
        s2 = s2 * smoothstep(-1, 1, dot(m - o, fwd));
        s3 = unlit ? s2 : s3 * smoothstep(-1, 1, dot(q - o, fwd));
      }
      const D4 st = integrate(s1, s2, s3, acc[3], step);
      r.transparency_before.push_back(combustion ? 1 - acc[3] : transmittance);
      transmittance *= std::max(0.0, 1 - st[3]);
      if (combustion) {
        acc = acc + st;
      } else {
        for (size_t c = 0; c < 3; ++c) acc[c] += st[c] * st[3] * transmittance / u.raymarch_step_len;
      }
      r.step_alpha.push_back(st[3]);
      r.travelled.push_back(travelled);
      s1 = s3;
      last_end = dq, last_mid = dm;
      p = q;
      r.steps = i + 1;
      r.last_step = step;
    }
    if (!combustion) acc[3] = 1 - transmittance;
    for (size_t c = 0; c < 3; ++c) acc[c] = std::clamp(acc[c], 0.0, 1000.0);
    acc[3] = std::clamp(acc[3], 0.0, 1.0);
    r.color = acc;
    return r;
  }
};

// The pixel after compositing the volume over the shape (shape alpha a
// and colour from the background texel when `shape`) and the background,
// with the viewport's switches, highlight compression and clamps.
inline D4 composite(D4 volume, D4 background, bool shape) {
  D4 sh = shape ? D4{background[0], background[1], background[2], 1} : D4{0, 0, 0, 0};
  const double a = volume[3];
  D4 c{};
  for (size_t k = 0; k < 3; ++k) c[k] = volume[k] + (sh[k] * (1 - a) + volume[k] - volume[k]) * sh[3];
  c[3] = volume[3] + (1 - volume[3]) * sh[3];
  for (size_t k = 0; k < 3; ++k) c[k] = background[k] * (1 - c[3]) + c[k];
  const double i = 0.0001 + 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
  if (i >= 1) {
    const double p = std::pow(i, 8), q = std::pow(20.0, 8);
    const double k = std::pow(p * q / (p + q), 1.0 / 8) / i;
    for (size_t j = 0; j < 3; ++j) c[j] *= k;
  }
  for (size_t j = 0; j < 3; ++j) c[j] = std::min(c[j], 10000.0);
  c[3] = std::clamp(c[3], 0.0, 1.0);
  return c;
}

}  // namespace render_test
