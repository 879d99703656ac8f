// The primitive shapes' CPU side: the matrices and sizes of a draw, and a
// copy of the program's exact ray-torus intersection checked against ray
// marching.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_nodes.h"
#include "overlay_render_support.h"

namespace {

using namespace overlay;

constexpr double PI = std::numbers::pi;

TEST(Shape_Overlay, MatricesAndScale) {
  struct Case {
    const char* name;
    Vec3 size;
    Vec3 scale;
    double proxy;
  };
  const Case cases[] = {
      {"sphere of radius 1", {1.05, 1.05, 1.05}, {1.05105, 1.05105, 1.05105}, 1.05},
      {"capsule (2, 0.5)", {0.55, 0.55, 1.05}, {0.55055, 0.55055, 1.05105}, 1.05},
      {"torus (0.5, 2)", {2.5, 2.5, 2.5}, {2.5025, 2.5025, 2.5025}, 2.5},
  };
  for (const Case& c : cases) {
    Manip m;
    m.kind = Manip_Kind::Shape;
    m.start_scale = c.size;
    m.matrix = mat4d_identity();
    const Shape_Uniforms u = shape_uniforms(m);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(u.scale[k], c.scale[k], 1e-12) << c.name;
      EXPECT_EQ(u.m[5 * k], -c.size[k]) << c.name;
      EXPECT_EQ(u.m_overprovision[5 * k], -c.proxy) << c.name;
    }
    // The arcs' matrix scales z like x.
    EXPECT_NEAR(u.m_no_z_scale[10], -c.size[0], 1e-12) << c.name;
  }

  // Rotated and moved: M_inv takes a world point back into the local frame.
  Manip m;
  m.start_scale = {1, 2, 3};
  m.position = {4, -5, 6};
  m.matrix = mat4d_mul(mat4d_rotation(0.7, {1, 2, 3}), mat4d_rotation(-1.1, {0, 1, 0}));
  const Shape_Uniforms u = shape_uniforms(m);
  const Vec3 local{0.3, -0.2, 0.9};
  const Vec4 world = mat4d_apply(mat4d_mul(mat4d_translation(m.position), m.matrix), {local[0], local[1], local[2], 1});
  const Vec4 back = mat4d_apply(u.m_inv, world);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(back[k], local[k], 1e-12);
  // The proxy is mirrored: its determinant is negative, so culling keeps its far faces.
  const Mat4d& p = u.m_overprovision;
  const double det = p[0] * (p[5] * p[10] - p[9] * p[6]) - p[4] * (p[1] * p[10] - p[9] * p[2]) +
                     p[8] * (p[1] * p[6] - p[5] * p[2]);
  EXPECT_NEAR(det, -27, 1e-9);
}

// ------------------------------------------------------------ torus

// The program's quartic, line for line, with the same single-precision
// steps (cos, acos and the cube root) inside the double-precision solve,
// and the same Newton polish of the resolvent's root and the quartic's.
double torus_quartic(Vec3 o, Vec3 d, double tube) {
  double m = dot(o, o), n = dot(o, d);
  double k = (m + 1.0 - tube * tube) * 0.5;
  double dxy = d[0] * d[0] + d[1] * d[1], oxy = o[0] * o[0] + o[1] * o[1], doxy = d[0] * o[0] + d[1] * o[1];
  double k3 = n, k2 = n * n - dxy + k, k1 = n * k - doxy, k0 = k * k - oxy;
  const double f[4] = {4 * k3, 4 * k2, 8 * k1, 4 * k0};
  bool reciprocal = false;
  if (std::abs(k3 * (k3 * k3 - k2) + k1) < 0.01) {
    reciprocal = true;
    std::swap(k1, k3);
    k0 = 1.0 / k0;
    k1 *= k0;
    k2 *= k0;
    k3 *= k0;
  }
  double c2 = (2.0 * k2 - 3.0 * k3 * k3) / 3.0;
  double c1 = (k3 * (k3 * k3 - k2) + k1) * 2.0;
  double c0 = (k3 * (k3 * (-3.0 * k3 * k3 + 4.0 * k2) - 8.0 * k1) + 4.0 * k0) / 3.0;
  double Q = c2 * c2 + c0;
  double R = 3.0 * c0 * c2 - c2 * c2 * c2 - c1 * c1;
  double h = R * R - Q * Q * Q;
  double z, threshold;
  if (h < 0.0) {
    double sQ = std::sqrt(Q);
    z = 2.0 * sQ * double(std::cos(std::acos(float(R / (sQ * Q))) / 3.0f));
    threshold = 0.01;
  } else {
    double sQ = double(std::pow(float(std::sqrt(h) + std::abs(R)), 1.0f / 3.0f));
    z = (R > 0 ? 1 : R < 0 ? -1 : 0) * std::abs(sQ + Q / sQ);
    threshold = 0.0;
  }
  for (int i = 0; i < 3; ++i) {
    const double slope = 3.0 * (z * z - Q);
    if (slope != 0) z -= (z * (z * z - 3.0 * Q) - 2.0 * R) / slope;
  }
  z = c2 - z;
  double d1 = z - 3.0 * c2, d2 = z * z - 3.0 * c0;
  if (std::abs(d1) < 1.0e-4) {
    if (d2 < 0.0) return -1.0;
    d2 = std::sqrt(d2);
  } else {
    if (d1 < 0.0) return -1.0;
    d1 = std::sqrt(d1 / 2.0);
    d2 = c1 / d1;
  }
  double best = 1e20;
  const auto offer = [&](double root) {
    const double t = reciprocal ? 2.0 / root : root;
    if (t > threshold) best = std::min(best, t);
  };
  h = d1 * d1 - z + d2;
  if (h > 0.0) {
    h = std::sqrt(h);
    offer(-d1 - h - k3);
    offer(-d1 + h - k3);
  }
  h = d1 * d1 - z - d2;
  if (h > 0.0) {
    h = std::sqrt(h);
    offer(d1 - h - k3);
    offer(d1 + h - k3);
  }
  if (best == 1e20) return -1.0;
  for (int i = 0; i < 6; ++i) {
    const double t = best;
    const double value = (((t + f[0]) * t + f[1]) * t + f[2]) * t + f[3];
    const double slope = ((4 * t + 3 * f[0]) * t + 2 * f[1]) * t + f[2];
    if (slope != 0) best = t - value / slope;
  }
  return best;
}

double torus_distance(Vec3 p, double tube) {
  return std::hypot(std::hypot(p[0], p[1]) - 1, p[2]) - tube;
}

TEST(Shape_Overlay, TorusQuarticAgreesWithRayMarching) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-1, 1);
  const auto unit = [&] {
    Vec3 v;
    do v = {u(rng), u(rng), u(rng)};
    while (dot(v, v) > 1 || dot(v, v) < 1e-4);
    return v * (1 / length(v));
  };
  int compared = 0, hits = 0;
  for (int i = 0; i < 10000; ++i) {
    const double tube = 0.05 + 0.45 * (u(rng) + 1);
    const Vec3 o = unit() * (2 + 2 * (u(rng) + 1));
    // Aimed at a point near the ring, so that about half the rays hit.
    const double a = PI * u(rng);
    const Vec3 aim = Vec3{std::cos(a), std::sin(a), 0} + unit() * (tube + 0.3) * std::abs(u(rng));
    const Vec3 d = aim - o;
    const Vec3 dir = d * (1 / length(d));
    // Sphere tracing on the exact distance; rays that pass close by without
    // entering, or cross only a sliver, are grazing and left out.
    double t_ref = -1, closest = 1e9;
    for (double t = 0; t < 12;) {
      const double dist = torus_distance(o + dir * t, tube);
      closest = std::min(closest, std::abs(dist));
      if (dist < 1e-9) {
        t_ref = t;
        break;
      }
      t += std::max(dist, 1e-6);
    }
    if (t_ref < 0 && closest < 0.01) continue;
    if (t_ref >= 0 && torus_distance(o + dir * (t_ref + 0.02), tube) > 0) continue;
    ++compared;
    const double t = torus_quartic(o, dir, tube);
    if (t_ref < 0) {
      EXPECT_LT(t, 0) << "ray " << i;
    } else {
      ++hits;
      EXPECT_NEAR(t, t_ref, 1e-4) << "ray " << i;
    }
  }
  EXPECT_GT(compared, 9000);
  EXPECT_GT(hits, 2000);
  EXPECT_GT(compared - hits, 1000);
}

}  // namespace
