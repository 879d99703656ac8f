// The toroidal force's CPU side: its node frame, the handles' matrices and
// the hover mask.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_nodes.h"
#include "overlay_render_support.h"

namespace {

using namespace overlay;
using overlay_test::manip_at;

constexpr double PI = std::numbers::pi;

Manip torus(double twist, double repel, double push) {
  Manip m = manip_at({1, -2, 3});
  m.kind = Manip_Kind::Torus_Force;
  m.matrix = mat4d_mul(mat4d_rotation(0.4, {0, 0, 1}), mat4d_rotation(1.1, {1, 0, 0}));
  m.start_scale = {0.3, 0.3, 0.3};
  m.scale = {0.6, 2, 0.6};
  m.values = {twist, repel, push};
  m.gizmo_scale = 1.5;
  return m;
}

Vec3 apply(const Mat4d& m, Vec3 p) {
  const Vec4 r = mat4d_apply(m, {p[0], p[1], p[2], 1});
  return {r[0], r[1], r[2]};
}

TEST(Torus_Force, NodeFrameAndItsInverse) {
  const Torus_Force_Uniforms u = torus_force_uniforms(torus(1, 1, 1));
  const Mat4d id = mat4d_mul(u.node, u.node_inv);
  const Mat4d want = mat4d_identity();
  for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(id[i], want[i], 1e-12) << i;
  // The proxy: no rotation, mirrored, 4 (r2 + r3) to each side.
  EXPECT_EQ(u.m[0], -10.4);
  EXPECT_EQ(u.m[5], -10.4);
  EXPECT_EQ(u.m[1], 0);
  EXPECT_EQ((Vec3{u.m[12], u.m[13], u.m[14]}), (Vec3{1, -2, 3}));
  EXPECT_EQ(u.r1, 0.3);
  EXPECT_EQ(u.r2, 0.6);
  EXPECT_EQ(u.r3, 2);
}

TEST(Torus_Force, HandleMatricesFollowTheStrengths) {
  struct Case {
    const char* name;
    double twist, repel, push;
    double phi, sigma, repel_uploaded;
  };
  const Case cases[] = {
      {"all positive", 2, 1, 1, PI / 2, 1, 1},
      {"twist zero: turned the other way, head collapsed", 0, -1, -1, -PI / 2, -1, -1},
      {"negative twist, repel beyond the range", -2, 3, 0, -PI / 2, 1, 2},
  };
  for (const Case& c : cases) {
    const Manip m = torus(c.twist, c.repel, c.push);
    const Torus_Force_Uniforms u = torus_force_uniforms(m);
    EXPECT_EQ(u.repel, c.repel_uploaded) << c.name;
    const double s = 1.5;
    const Mat4d at_ring = mat4d_mul(u.node, mat4d_mul(mat4d_translation({2, 0, 0}), mat4d_rotation(PI / 2, {1, 0, 0})));
    // The twist head, from its own frame.
    Mat4d twist = mat4d_mul(at_ring, mat4d_scale({0.75, 0.75, 0.75}));
    const double e_twist = c.twist == 0 ? 0 : 1;
    for (const Mat4d& x : {mat4d_rotation(-PI / 2 * c.twist, {0, 0, 1}), mat4d_translation({0, 0.7 * s, 0}),
                           mat4d_rotation(c.phi, {0, 0, 1}), mat4d_rotation(PI / 2, {1, 0, 0}),
                           mat4d_scale({0.5 * s * e_twist, 0.5 * s * e_twist, 0.5 * s * e_twist})})
      twist = mat4d_mul(twist, x);
    for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(u.m_twist[i], twist[i], 1e-12) << c.name << " twist " << i;
    // The push head's own z: mirrored for a negative push, a point for none.
    const Vec3 tip = apply(u.m_push, {0, 0, 1}) - apply(u.m_push, {0, 0, 0});
    const double k = c.push == 0 ? 0 : 0.375 * s;
    EXPECT_NEAR(length(tip), k, 1e-12) << c.name;
    const Vec3 z_axis = apply(u.node, {0, 0, 1}) - apply(u.node, {0, 0, 0});
    const Vec3 along = apply(u.node, {0, 0, 0}) - apply(u.m_push, {0, 0, 0});
    if (k > 0) {
      // Laid along the circle, toward decreasing angles for a positive push.
      const Vec3 tangent = cross(z_axis, along * -1.0);
      EXPECT_NEAR(dot(tip * (1 / k), tangent * (1 / length(tangent))), -c.sigma, 1e-9) << c.name;
    }
  }
  // The twist head sits at the angle pi/2 - twist pi/2 of its circle
  // (radius 0.7 * 0.75 * s about the ring point (2, 0, 0), its own y along
  // the node's z): at twist 2 below the ring, at twist 1 outward of it.
  for (auto [twist, want] : {std::pair{2.0, Vec3{2, 0, -0.7875}}, std::pair{1.0, Vec3{2.7875, 0, 0}},
                             std::pair{-1.0, Vec3{1.2125, 0, 0}}}) {
    const Torus_Force_Uniforms u = torus_force_uniforms(torus(twist, 1, 1));
    const Vec3 local = apply(u.node_inv, apply(u.m_twist, {0, 0, 0}));
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(local[k], want[k], 1e-9) << twist;
  }
}

TEST(Torus_Force, HoverMaskFromHandlesAndQuarters) {
  struct Case {
    std::array<bool, 3> axes;
    std::array<int64_t, 2> index;  // twist quarter, repel quarter
    int32_t mask;
  };
  const Case cases[] = {
      {{false, false, false}, {3, 3}, 0b1100000 | 0b1100},
      {{true, false, false}, {2, 0}, 1 | 2 << 5},
      {{false, true, false}, {0, 1}, 2 | 1 << 2},
      {{false, false, true}, {0, 0}, 16},
      {{true, true, true}, {7, 6}, 1 | 2 | 16 | 3 << 5 | 2 << 2},
  };
  for (const Case& c : cases) {
    Manip m = torus(1, 1, 1);
    m.axes = c.axes;
    m.handle_index = {c.index[0], c.index[1], 0};
    EXPECT_EQ(torus_hover_mask(m), c.mask);
  }
}

}  // namespace
