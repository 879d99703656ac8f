#pragma once
// A viewport camera and gizmo records for the overlay renderer's suites.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/overlay/overlay_render.h"

namespace overlay_test {

// A pixel read back from a render target.
struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};

// A colour as the programs write it: rgb^2.2 times alpha, in bytes.
inline Rgba premultiplied(double r, double g, double b, double a) {
  const auto byte = [](double v) { return int(std::lround(v * 255)); };
  return {byte(std::pow(r, 2.2) * a), byte(std::pow(g, 2.2) * a), byte(std::pow(b, 2.2) * a), byte(a)};
}

inline void expect_near(Rgba got, Rgba want, int tol, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, tol) << what;
  EXPECT_NEAR(got.g, want.g, tol) << what;
  EXPECT_NEAR(got.b, want.b, tol) << what;
  EXPECT_NEAR(got.a, want.a, tol) << what;
}

// Perspective projection times view for `cam` (horizontal field of view,
// near 0.1, far 1000), the way the camera controller builds it: NDC x is the
// ray's right component over tan(fov / 2), y its up component over
// tan(fov / 2) h / w.
inline overlay::Mat4d view_projection(const overlay::Manip_Camera& cam, double w, double h) {
  using overlay::Vec3;
  const double t = std::tan(cam.field_of_view / 2 * overlay::DEG_TO_RAD);
  const double sx = 1 / t, sy = 1 / (t * h / w);
  const double n = 0.1, f = 1000;
  const double a = (f + n) / (f - n), b = 2 * f * n / (f - n);
  // Rows of P V acting on (p, 1): x = sx r.(p - e), y = sy u.(p - e),
  // z = a f.(p - e) - b, w = f.(p - e).
  const Vec3 e = cam.position, r = cam.right, u = cam.up, fw = cam.forward;
  const auto row = [&](Vec3 axis, double k, double c) {
    return std::array<double, 4>{k * axis[0], k * axis[1], k * axis[2], -k * overlay::dot(axis, e) + c};
  };
  const std::array<double, 4> rows[4] = {row(r, sx, 0), row(u, sy, 0), row(fw, a, -b), row(fw, 1, 0)};
  overlay::Mat4d m{};
  for (size_t rr = 0; rr < 4; ++rr)
    for (size_t c = 0; c < 4; ++c) m[4 * c + rr] = rows[rr][c];
  return m;
}

// The eye at (0, 0, 10) looking down -z, x to the right and y up, 60 degrees
// across.
inline overlay::Context look_down_z(double w, double h) {
  overlay::Context ctx;
  ctx.camera.position = {0, 0, 10};
  ctx.camera.forward = {0, 0, -1};
  ctx.camera.right = {1, 0, 0};
  ctx.camera.up = {0, 1, 0};
  ctx.camera.field_of_view = 60;
  ctx.camera.aspect = w / h;
  ctx.view_projection = view_projection(ctx.camera, w, h);
  return ctx;
}

inline overlay::Manip manip_at(overlay::Vec3 p) {
  overlay::Manip m;
  m.position = p;
  m.scale = {1, 1, 1};
  m.gizmo_scale = 1;
  return m;
}

}  // namespace overlay_test
