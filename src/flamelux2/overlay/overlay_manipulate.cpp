#include "flamelux2/overlay/overlay_manipulate.h"

#include <algorithm>
#include <cmath>

namespace overlay {

namespace {

std::array<Vec3, 3> gizmo_axes(const Manip& manip, bool scale_mode) {
  std::array<Vec3, 3> e{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (scale_mode)
    for (Vec3& a : e) a = rotate_vector(manip.start_rotation, a);
  return e;
}

}  // namespace

double ray_capped_cone(Vec3 ro, Vec3 rd, Vec3 pa, Vec3 pb, double ra, double rb) {
  Vec3 ba = pb - pa, oa = ro - pa, ob = ro - pb;
  double m0 = dot(ba, ba), m1 = dot(oa, ba), m2 = dot(ob, ba), m3 = dot(rd, ba);
  auto len2 = [](const Vec3& v) { return dot(v, v); };
  if (m1 < 0) {
    if (len2(oa * m3 - rd * m1) < ra * ra * m3 * m3) return -m1 / m3;
  } else if (m2 > 0) {
    if (len2(ob * m3 - rd * m2) < rb * rb * m3 * m3) return -m2 / m3;
  }
  double m4 = dot(rd, oa), m5 = dot(oa, oa);
  double rr = ra - rb, hy = m0 + rr * rr;
  double k2 = m0 * m0 - m3 * m3 * hy;
  double k1 = m0 * m0 * m4 - m1 * m3 * hy + m0 * ra * rr * m3;
  double k0 = m0 * m0 * m5 - m1 * m1 * hy + m0 * ra * (2 * rr * m1 - m0 * ra);
  double h = k1 * k1 - k2 * k0;
  if (h < 0) return -1;
  double t = (-k1 - std::sqrt(h)) / k2;
  double y = m1 + t * m3;
  if (y > 0 && y < m0) return t;
  return -1;
}

Vec3 ray_triangle(Vec3 ro, Vec3 rd, Vec3 c0, Vec3 c1, Vec3 c2) {
  Vec3 e1 = c1 - c0, e2 = c2 - c0, r = ro - c0;
  Vec3 n = cross(e1, e2), q = cross(r, rd);
  double d = 1 / dot(rd, n);
  double u = d * dot(q * -1.0, e2), v = d * dot(q, e1), t = d * dot(n * -1.0, r);
  // A ray in the triangle's plane has no finite t: a miss.
  if (u + v > 1 || v < 0 || u > 1 || u < 0 || !std::isfinite(t)) t = -1;
  return {t, u, v};
}

Closest_Points closest_points_line_segment(Vec3 p1, Vec3 p2, Vec3 p3, Vec3 p4) {
  constexpr double eps = 1e-9;
  Vec3 p13 = p1 - p3, p43 = p4 - p3, p21 = p2 - p1;
  double d4343 = dot(p43, p43), d2121 = dot(p21, p21), d4321 = dot(p43, p21);
  if (d4343 < eps || d2121 < eps) return {};
  double denom = d2121 * d4343 - d4321 * d4321;
  if (std::abs(denom) < eps) return {};
  double d1343 = dot(p13, p43), d1321 = dot(p13, p21);
  double mua = (d1343 * d4321 - d1321 * d4343) / denom;
  double mub = std::clamp((d1343 + d4321 * mua) / d4343, 0.0, 1.0);
  return {true, p1 + p21 * mua, p3 + p43 * mub};
}

Vec3 plane_handle_corner(const Manip& manip, bool scale_mode, int plane, int corner) {
  static constexpr std::array<Vec2, 3> in_plane{{{0.49, 0.49}, {0.25, 0.49}, {0.49, 0.25}}};
  double s = manip.gizmo_scale;
  double a = in_plane[size_t(corner)][0] * s, b = in_plane[size_t(corner)][1] * s;
  Vec3 off = plane == 0 ? Vec3{a, b, 0} : plane == 1 ? Vec3{0, a, b} : Vec3{a, 0, b};
  if (scale_mode) off = rotate_vector(manip.start_rotation, off);
  return manip.position + off;
}

Axis_Hover hover_gizmo_axes(const Manip_State& state, const Manip& manip, bool scale_mode, Vec2 ndc, Vec3 dir) {
  std::array<Vec3, 3> e = gizmo_axes(manip, scale_mode);
  double s = manip.gizmo_scale;
  Vec3 o = get_manip_position(state, ndc[0], ndc[1]);
  const Vec3& p = manip.position;
  Axis_Hover r;
  for (size_t k = 0; k < 3; ++k) {
    Vec3 end = p + e[k] * s;
    double shaft = ray_capped_cone(o, dir, p, end, 0.03 * s, 0.03 * s);
    double head = ray_capped_cone(o, dir, end, p + e[k] * (ARROW_TIP * s), 0.072 * s, 0);
    if (!(shaft > 0)) shaft = HOVER_MISS;
    if (!(head > 0)) head = HOVER_MISS;
    r.distance[k] = std::min(shaft, head);
    r.axes[k] = r.distance[k] != HOVER_MISS;
  }
  r.best = std::min({r.distance[0], r.distance[1], r.distance[2]});
  return r;
}

Plane_Hover hover_gizmo_planes(const Manip_State& state, const Manip& manip, bool scale_mode, Vec2 ndc, Vec3 dir) {
  Vec3 o = get_manip_position(state, ndc[0], ndc[1]);
  Vec3 t{};
  for (int plane = 0; plane < 3; ++plane) {
    Vec3 hit = ray_triangle(o, dir, plane_handle_corner(manip, scale_mode, plane, 0),
                            plane_handle_corner(manip, scale_mode, plane, 1),
                            plane_handle_corner(manip, scale_mode, plane, 2));
    t[size_t(plane)] = hit[0];
  }
  Plane_Hover r;
  r.hit = std::max({t[0], t[1], t[2]}) > 0;
  if (!r.hit) return r;
  for (double tp : t)
    if (tp > 0) r.distance = std::min(r.distance, tp);
  for (size_t p = 0; p < 3; ++p) r.planes[p] = t[p] == r.distance;
  // Triangles missed beside a hit read -1, whatever the ray distance of their plane.
  for (size_t p = 0; p < 3; ++p) r.depth[p] = t[p] > 0 ? t[p] : -1;
  return r;
}

void hover_gizmo_axes_on_screen(const Manip_State& state, Manip& manip, bool scale_mode, Vec2 ndc, Vec2 mouse,
                                Vec2 size, Vec3 dir) {
  std::array<Vec3, 3> e = gizmo_axes(manip, scale_mode);
  double s = manip.gizmo_scale;
  Vec3 o = get_manip_position(state, ndc[0], ndc[1]);
  const std::array<double, 16>& m = state.view_projection;
  Vec2 mn{2 * mouse[0] / size[0] - 1, 2 * mouse[1] / size[1] - 1};
  int kept = -1;
  double kept_distance = HOVER_MISS;
  for (int k = 0; k < 3; ++k) {
    Closest_Points c = closest_points_line_segment(o, o + dir, manip.position,
                                                   manip.position + e[size_t(k)] * (ARROW_TIP * s));
    if (!c.ok) continue;
    const Vec3& q = c.on_segment;
    double cx = m[0] * q[0] + m[4] * q[1] + m[8] * q[2] + m[12];
    double cy = m[1] * q[0] + m[5] * q[1] + m[9] * q[2] + m[13];
    double cw = m[3] * q[0] + m[7] * q[1] + m[11] * q[2] + m[15];
    double dx = (mn[0] - cx / cw) * size[0] * 0.5, dy = (mn[1] - cy / cw) * size[1] * 0.5;
    double d = std::sqrt(dx * dx + dy * dy);
    if (d < kept_distance) {
      kept = k;
      kept_distance = d;
    }
  }
  manip.axes = {};
  if (kept >= 0 && kept_distance < AXIS_PICK_PIXELS) manip.axes[size_t(kept)] = true;
}

}  // namespace overlay
