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

namespace overlay {

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr int RING_SAMPLES = 100;
constexpr int RING_FACING_MAX_IN_FRONT = 29;
constexpr double RING_TUBE = 0.09;  // torus minor radius, and the outline band, per unit radius

bool is_two_point(Manip_Kind k) {
  return k == Manip_Kind::Directional_Light || k == Manip_Kind::Spot_Light || k == Manip_Kind::Camera;
}

Vec3 normalize(Vec3 v) { return v * (1 / length(v)); }

// The plane of a two-point record's X ring: orthonormal b1, b2 across the
// horizontal axis a = (cos h, sin h, 0).
struct Ring_Frame {
  Vec3 b1, b2, axis;
};
Ring_Frame heading_frame(const Manip& m, const Vec3& up) {
  Vec3 a{std::cos(m.yaw), std::sin(m.yaw), 0};
  Vec3 b1 = cross(a, up);
  // A camera whose up lies along the axis leaves the vertical to span the plane.
  if (length(b1) < 1e-12) b1 = cross(a, Vec3{0, 0, 1});
  b1 = normalize(b1);
  return {b1, normalize(cross(a, b1)), a};
}

}  // namespace

double ray_torus_intersect(double major, double minor, Vec3 o, Vec3 d) {
  double po = 1;
  double ra2 = major * major, rb2 = minor * minor;
  double m = dot(o, o), n = dot(o, d);
  double k = (m - rb2 - ra2) / 2;
  double k3 = n;
  double k2 = n * n + ra2 * d[2] * d[2] + k;
  double k1 = k * n + ra2 * o[2] * d[2];
  double k0 = k * k + ra2 * o[2] * o[2] - ra2 * rb2;
  // Near a double root the resolvent loses precision: solve for 1/t instead.
  if (std::abs(k3 * (k3 * k3 - k2) + k1) < 0.01) {
    po = -1;
    std::swap(k1, k3);
    k0 = 1 / k0;
    k1 *= k0;
    k2 *= k0;
    k3 *= k0;
  }
  double c2 = (2 * k2 - 3 * k3 * k3) / 3;
  double c1 = 2 * (k3 * (k3 * k3 - k2) + k1);
  double c0 = (k3 * (k3 * (4 * k2 - 3 * k3 * k3) - 8 * k1) + 4 * k0) / 3;
  double q = c2 * c2 + c0;
  double r = 3 * c0 * c2 - c2 * c2 * c2 - c1 * c1;
  double h = r * r - q * q * q;
  double z;
  if (h < 0) {
    double sq = std::sqrt(q);
    z = 2 * sq * std::cos(std::acos(r / (sq * q)) / 3);
  } else {
    double u = std::pow(std::abs(r) + std::sqrt(h), 1.0 / 3);
    z = (r < 0 ? -1 : r > 0 ? 1 : 0) * std::abs(u + q / u);
  }
  z = c2 - z;
  double d1 = z - 3 * c2;
  double d2 = z * z - 3 * c0;
  if (std::abs(d1) < 1e-4) {
    if (d2 < 0) return -1;
    d2 = std::sqrt(d2);
  } else {
    if (d1 < 0) return -1;
    d1 = std::sqrt(d1 / 2);
    d2 = c1 / d1;
  }
  double result = 1e20;
  auto take = [&](double t) {
    if (po < 0) t = 2 / t;
    if (t > 0 && t < result) result = t;
  };
  double g = d1 * d1 - z + d2;
  if (g > 0) {
    g = std::sqrt(g);
    take(-d1 - g - k3);
    take(-d1 + g - k3);
  }
  g = d1 * d1 - z - d2;
  if (g > 0) {
    g = std::sqrt(g);
    take(d1 - g - k3);
    take(d1 + g - k3);
  }
  if (result == 1e20) return result;
  // The closed form loses digits, most of all on the reversed polynomial (up
  // to a few percent of the distance): polish the root on the quartic itself.
  for (int i = 0; i < 4; ++i) {
    Vec3 p = o + d * result;
    double a = dot(p, p) + ra2 - rb2;
    double f = a * a - 4 * ra2 * (p[0] * p[0] + p[1] * p[1]);
    double df = 4 * a * dot(p, d) - 8 * ra2 * (p[0] * d[0] + p[1] * d[1]);
    if (df == 0) break;
    double next = result - f / df;
    if (!(next > 0) || std::abs(next - result) > 0.1 * result) break;  // stay on this root
    result = next;
  }
  return result;
}

void update_ring_facing(Manip_State& state) {
  const Manip_Camera& cam = state.camera;
  const std::array<double, 16>& vp = state.view_projection;
  for (Manip& m : state.manips) {
    m.ring_faces_view = {};
    const Vec3& p = m.position;
    double r = m.gizmo_scale;
    double cw = vp[3] * p[0] + vp[7] * p[1] + vp[11] * p[2] + vp[15];
    double nx = (vp[0] * p[0] + vp[4] * p[1] + vp[8] * p[2] + vp[12]) / cw * cam.ndc_scale[0];
    double ny = (vp[1] * p[0] + vp[5] * p[1] + vp[9] * p[2] + vp[13]) / cw * cam.ndc_scale[1];
    Vec3 eye = get_manip_position(state, nx, ny);
    if (cam.orthographic) eye = p - (p - eye) * (cam.orthographic_width / length(p - eye));
    double big_r = 1.15 * r;
    double d = length(eye - p);
    double t = std::sqrt(d * d - big_r * big_r);
    Vec3 s = normalize(p - eye) * (t * t / d);
    double ss = dot(s, s);

    bool two_point = is_two_point(m.kind);
    Ring_Frame f = two_point ? heading_frame(m, cam.up) : Ring_Frame{};
    for (size_t ring = 0; ring < 3; ++ring) {
      int in_front = 0;
      for (int i = 0; i < RING_SAMPLES; ++i) {
        double th = TWO_PI * i / (RING_SAMPLES - 1);
        double c = std::cos(th) * r, sn = std::sin(th) * r;
        Vec3 off = ring == 0 ? (two_point ? f.b1 * c + f.b2 * sn : Vec3{0, c, sn})
                   : ring == 1 ? Vec3{c, 0, sn}
                               : Vec3{c, sn, 0};
        // NaN (the eye inside the outline sphere) counts as not in front.
        if (dot(p + off - eye, s) < ss) ++in_front;
      }
      m.ring_faces_view[ring] = in_front <= RING_FACING_MAX_IN_FRONT;
    }
  }
}

void hover_rotate_rings(Manip_State& state, bool inside, Vec2 ndc, Vec3 dir) {
  auto dragging = [](const std::vector<Manip>& list) {
    return std::any_of(list.begin(), list.end(), [](const Manip& m) { return m.dragging; });
  };
  const Manip_Camera& cam = state.camera;
  if (!dragging(state.manips) && !dragging(state.specific_manips)) {
    Vec3 origin = get_manip_position(state, ndc[0], ndc[1]);
    for (Manip& m : state.manips) {
      m.axes = {};
      m.center = false;
      if (!inside) continue;
      const Vec3& p = m.position;
      double r = m.gizmo_scale;
      Vec3 o = origin - p;
      bool two_point = is_two_point(m.kind);
      Vec3 ox, dx;
      if (two_point) {
        Ring_Frame f = heading_frame(m, cam.up);
        ox = {dot(o, f.b1), dot(o, f.b2), dot(o, f.axis)};
        dx = {dot(dir, f.b1), dot(dir, f.b2), dot(dir, f.axis)};
      } else {
        ox = {o[2], o[1], o[0]};
        dx = {dir[2], dir[1], dir[0]};
      }
      Vec3 dz = dir;
      dz[2] += 0.001;
      std::array<double, 3> t = {
          ray_torus_intersect(r, RING_TUBE * r, ox, dx),
          two_point ? -1 : ray_torus_intersect(r, RING_TUBE * r, {o[0], o[2], o[1]}, {dir[0], dir[2], dir[1]}),
          ray_torus_intersect(r, RING_TUBE * r, o, dz),
      };
      double best = HOVER_MISS;
      int taken = -1;
      for (int k = 0; k < 3; ++k) {
        double tk = t[size_t(k)];
        if (!(tk > 0) || !(tk < best)) continue;
        Vec3 hit = origin + dir * tk;
        if (dot(hit - p, cam.forward) < 0 || m.ring_faces_view[size_t(k)]) {
          best = tk;
          taken = k;
        }
      }
      if (taken >= 0) m.axes[size_t(taken)] = true;

      bool any_facing = m.ring_faces_view[0] || m.ring_faces_view[1] || m.ring_faces_view[2];
      if (any_facing) {
        double d = length(origin - p);
        Vec3 c = origin + normalize(p - origin) * ((d * d - r * r) / d);
        double rs = r * std::sqrt(d * d - r * r) / d;
        Vec3 x = origin + dir * (dot(c - origin, cam.forward) / dot(dir, cam.forward));
        bool on_outline = RING_TUBE * rs > std::abs(length(x - c) - rs);
        for (size_t k = 0; k < 3; ++k) {
          // Two-point records have no Y ring to pick.
          if (!m.ring_faces_view[k] || (two_point && k == 1)) continue;
          m.axes[k] = on_outline;
          if (on_outline)
            for (size_t other = 0; other < 3; ++other)
              if (other != k) m.axes[other] = false;
        }
      }
      if (cam.camera_moved) {
        m.axes = {};
        m.center = false;
      }
      m.hovered = m.axes[0] || m.axes[1] || m.axes[2];
    }
  }
  for (const Manip& m : state.manips) state.gizmo_hovered = state.gizmo_hovered || m.hovered;
}

}  // namespace overlay
