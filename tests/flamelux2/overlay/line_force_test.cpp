// The line force's CPU side: the near-plane cut of its segments, the
// matrices of its proxy, rings and arrows, and a copy of the program's
// cylinder intersection checked against ray marching.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_nodes.h"
#include "overlay_render_support.h"

namespace {

using namespace overlay;
using overlay_test::look_down_z;
using overlay_test::manip_at;

constexpr double PI = std::numbers::pi;

void expect_vec_near(Vec3 got, Vec3 want, double tol, const std::string& what) {
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " [" << k << "]";
}

TEST(Line_Force, ClipLineToNearPlane) {
  Manip_Camera cam;
  cam.forward = {0, 0, -1};
  const Vec3 eye{0, 0, 10};
  const Vec3 plane{0, 0, 9};  // one unit in front of the eye
  struct Case {
    const char* name;
    Vec3 p0, p1;
    std::array<Vec3, 2> want;
  };
  const Case cases[] = {
      {"wholly in front: reversed", {0, 0, 0}, {1, 0, 0}, {{{1, 0, 0}, {0, 0, 0}}}},
      {"crossing: front end, then the crossing", {0, 0, 0}, {0, 0, 20}, {{{0, 0, 0}, {0, 0, 9}}}},
      {"crossing the other way", {0, 1, 20}, {0, 1, 0}, {{{0, 1, 0}, {0, 1, 9}}}},
      {"wholly behind", {0, 0, 11}, {3, 0, 12}, {}},
      {"behind and parallel to the plane", {0, 0, 12}, {5, 0, 12}, {}},
  };
  for (const Case& c : cases) {
    const std::array<Vec3, 2> got = clip_line_to_near_plane(c.p0, c.p1, cam, plane, cam.forward, eye);
    expect_vec_near(got[0], c.want[0], 1e-12, std::string(c.name) + ", first");
    expect_vec_near(got[1], c.want[1], 1e-12, std::string(c.name) + ", second");
  }
}

// A line force along x at the origin, seen down -z from 10 away.
Manip line_force(double twist, double length, bool infinite) {
  Manip m = manip_at({0, 0, 0});
  m.kind = Manip_Kind::Line_Force;
  m.matrix = mat4d_rotation(PI / 2, {0, 1, 0});  // +z onto +x
  const double sign = length < 0 ? -1 : 1;
  m.offset = {sign, 0, 0};
  m.start_scale = {1, 1, 1};
  m.scale = {2, 2, 2};
  m.length = length;
  m.toggle = infinite;
  m.values[0] = twist;
  m.gizmo_scale = 2;
  return m;
}

TEST(Line_Force, TwistHeadSideAndTurnFollowTheTwistSign) {
  const Context ctx = look_down_z(256, 256);
  const View_Uniforms view = view_uniforms(ctx, 256, 256, 0);
  struct Case {
    const char* name;
    double twist;
    double tau, theta, h;
  };
  const Case cases[] = {
      {"positive", 0.5, 1, 5.78, 1},
      {"negative zero", -0.0, 1, 5.78, 0},
      {"negative", -0.5, -1, 9.98, 1},
      {"zero", 0, 1, 5.78, 0},
  };
  for (const Case& c : cases) {
    const Manip m = line_force(c.twist, 4, false);
    const Line_Force_Uniforms u = line_force_uniforms(ctx, view, m);
    const double ms = 2;
    const Mat4d want = mat4d_mul(
        mat4d_mul(mat4d_translation(m.position), m.matrix),
        mat4d_mul(mat4d_translation({-0.603 * ms, c.tau * 0.356 * ms, 0}),
                  mat4d_mul(mat4d_rotation(c.theta, {0, 0, 1}),
                            mat4d_mul(mat4d_rotation(PI / 2, {1, 0, 0}),
                                      mat4d_scale({c.h * ms / 2, c.h * ms / 2, c.h * ms / 2})))));
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(u.m_twist[i], want[i], 1e-12) << c.name << " element " << i;
    EXPECT_EQ(u.twist, c.twist) << c.name;
  }
}

TEST(Line_Force, SegmentsMatricesAndTheInfiniteCase) {
  const Context ctx = look_down_z(256, 256);
  const View_Uniforms view = view_uniforms(ctx, 256, 256, 0);

  // Finite, wholly in front: the inner pair comes back reversed, (b, a); the
  // outer one is longer by the falloff distance at each end.
  const Line_Force_Uniforms finite = line_force_uniforms(ctx, view, line_force(1, 4, false));
  expect_vec_near(finite.inner[0], {2, 0, 0}, 1e-12, "light_pos");
  expect_vec_near(finite.inner[1], {-2, 0, 0}, 1e-12, "light_to");
  expect_vec_near(finite.outer[0], {3, 0, 0}, 1e-12, "light_pos_outer");
  expect_vec_near(finite.outer[1], {-3, 0, 0}, 1e-12, "light_to_outer");
  expect_vec_near(finite.eye, ctx.camera.position, 0, "eye");
  EXPECT_FALSE(finite.infinite);
  // The proxy: -10 r2 across, -5 |L| r2 along, mirrored.
  const Vec4 corner = mat4d_apply(finite.m, {1, 1, 1, 1});
  expect_vec_near({corner[0], corner[1], corner[2]}, {-40, -20, 20}, 1e-9, "proxy corner");
  // The rings: radius r1 about the axis.
  const Vec4 ring = mat4d_apply(finite.m_inner, {1, 0, 0, 1});
  EXPECT_NEAR(std::hypot(ring[1], ring[2]), 1, 1e-12);
  EXPECT_NEAR(ring[0], 0, 1e-12);
  // The axis line lies along x through the force, cut to the screen.
  EXPECT_NEAR(finite.axis[0][1], 0, 1e-9);
  EXPECT_GT(std::abs(finite.axis[0][0] - finite.axis[1][0]), 5);

  // Infinite: the inner pair as it is, 50 apart, unclipped.
  const Line_Force_Uniforms inf = line_force_uniforms(ctx, view, line_force(1, 50, true));
  expect_vec_near(inf.inner[0], {-25, 0, 0}, 1e-12, "infinite light_pos");
  expect_vec_near(inf.inner[1], {25, 0, 0}, 1e-12, "infinite light_to");
  EXPECT_TRUE(inf.infinite);

  // A negative push mirrors the arrows' z.
  const Line_Force_Uniforms back = line_force_uniforms(ctx, view, line_force(1, -4, false));
  const Vec4 tip = mat4d_apply(back.m_noscale, {0, 0, 1, 1});
  EXPECT_NEAR(tip[0], -2, 1e-12);
}

// ------------------------------------------------------------ cylinder

// The program's capped-cylinder intersection, line for line: t of the first
// hit along the unit direction rd, or -1.
double cyl_intersect(Vec3 ro, Vec3 rd, Vec3 pa, Vec3 pb, double ra) {
  const Vec3 ca = pb - pa, oc = ro - pa;
  const double caca = dot(ca, ca), card = dot(ca, rd), caoc = dot(ca, oc);
  const double a = caca - card * card;
  const double b = caca * dot(oc, rd) - caoc * card;
  const double c = caca * dot(oc, oc) - caoc * caoc - ra * ra * caca;
  double h = b * b - a * c;
  if (h < 0) return -1;
  h = std::sqrt(h);
  double t = (-b - h) / a;
  const double y = caoc + t * card;
  if (y > 0 && y < caca) return t;
  t = ((y < 0 ? 0 : caca) - caoc) / card;
  if (std::abs(b + a * t) < h) return t;
  return -1;
}

// Signed distance to the capped cylinder.
double cyl_distance(Vec3 p, Vec3 pa, Vec3 pb, double ra) {
  const Vec3 ca = pb - pa;
  const double len = length(ca);
  const Vec3 axis = ca * (1 / len);
  const double along = dot(p - pa, axis);
  const double radial = length(p - pa - axis * along);
  const double dx = radial - ra, dy = std::abs(along - len / 2) - len / 2;
  return std::min(std::max(dx, dy), 0.0) + std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

TEST(Line_Force, CylinderIntersectionAgreesWithRayMarching) {
  std::mt19937_64 rng(62);
  std::uniform_real_distribution<double> u(-1, 1);
  const auto unit = [&] {
    Vec3 v;
    do v = {u(rng), u(rng), u(rng)};
    while (dot(v, v) > 1 || dot(v, v) < 1e-4);
    return v * (1 / length(v));
  };
  int compared = 0, hits = 0;
  for (int i = 0; i < 10000; ++i) {
    const Vec3 pa = unit() * 0.5, pb = pa + unit() * (0.5 + 3 * (u(rng) + 1));
    const double ra = 0.2 + (u(rng) + 1);
    const Vec3 centre = (pa + pb) * 0.5;
    const Vec3 ro = centre + unit() * 8;
    const Vec3 rd = unit() * 0.3 + (centre + unit() * 2.5 - ro) * (1.0 / 8);
    const Vec3 dir = rd * (1 / length(rd));
    // Sphere tracing: the distance is exact, so no step passes the surface.
    double t_ref = -1, closest = 1e9;
    for (double t = 0; t < 16;) {
      const double d = cyl_distance(ro + dir * t, pa, pb, ra);
      closest = std::min(closest, std::abs(d));
      if (d < 1e-9) {
        t_ref = t;
        break;
      }
      t += std::max(d, 1e-6);
    }
    // Grazing rays: a miss that passes close by, or a hit whose chord is
    // shorter than a few steps.
    if (t_ref < 0 && closest < 0.01) continue;
    if (t_ref >= 0 && cyl_distance(ro + dir * (t_ref + 0.02), pa, pb, ra) > 0) continue;
    ++compared;
    const double t = cyl_intersect(ro, dir, pa, pb, ra);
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
