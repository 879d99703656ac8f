/*
 * Finds the gizmo handle under the mouse ray and turns a mouse drag on it into a new position,
 * rotation or scale. The hover tests intersect the ray with cones, triangles and tori, and the
 * drag code picks up the result from the axes, center and ring_faces_view fields of a Manip.
 * update_ring_facing has to run before hover_rotate_rings and before a rotate drag, as both read
 * ring_faces_view. update_gizmo_drag passes each record to the step function of the current mode,
 * which keeps the drag state in the record from frame to frame.
 */
#include "flamelux2/overlay/overlay_manipulate.h"

#include <algorithm>
#include <cmath>

#include "qui/context.h"

namespace overlay {

namespace {

std::array<Vec3, 3> gizmo_axes(const Manip& manip, bool scale_mode) {
  std::array<Vec3, 3> e{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (scale_mode)
    for (Vec3& a : e) a = quat_rotate(manip.start_rotation, a);
  return e;
}

}  // namespace

// Heights along the axis are scaled by its length, so the ends lie at 0 and m0. An end disc is
// tried when the origin lies beyond it, then the side as the smaller root of k2*t^2 + 2*k1*t + k0.
// Example: a shaft from (0,0,0) to (1,0,0) with radii 0.03, seen from (0.5,0,5) along (0,0,-1),
// gives k2 = 1, k1 = -5, k0 = 24.9991, h = 0.0009 and t = 5 - 0.03 = 4.97, with y = 0.5 between
// the ends.
double ray_capped_cone(Vec3 ro, Vec3 rd, Vec3 pa, Vec3 pb, double ra, double rb) {
  Vec3 ba = pb - pa, oa = ro - pa, ob = ro - pb;
  double m0 = dot(ba, ba), m1 = dot(oa, ba), m2 = dot(ob, ba), m3 = dot(rd, ba);
  auto len2 = [](const Vec3& v) { return dot(v, v); };
  if (m1 < 0) {
    // Both sides carry the factor m3 squared, which puts the division after the test: for a ray
    // square to the axis m3 is 0, the strict comparison fails and nothing is divided by zero. A
    // ray pointing away from the cone can return a negative t here, so callers must test for t >
    // 0.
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

// Cramer's rule for ro + t*rd = c0 + u*e1 + v*e2. The sign of the determinant divides out, so both
// faces of the triangle can be hit. A triangle behind the origin comes back with its negative t,
// not with -1, hence the t > 0 tests in hover_gizmo_planes.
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
  // mua is left free because p1-p2 stands for an endless line, while mub has to stay on the
  // segment. The squared distance to the line is a parabola in mub, so the clamped value is the
  // nearest point of the segment.
  double mub = std::clamp((d1343 + d4321 * mua) / d4343, 0.0, 1.0);
  return {true, p1 + p21 * mua, p3 + p43 * mub};
}

// The corners lie in the positive quarter of the plane. Example: with gizmo_scale 2, plane 1 and
// corner 1 give a = 0.5 and b = 0.98, an offset of (0, 0.5, 0.98) from the gizmo position before
// any rotation.
Vec3 plane_handle_corner(const Manip& manip, bool scale_mode, int plane, int corner) {
  static constexpr std::array<Vec2, 3> in_plane{{{0.49, 0.49}, {0.25, 0.49}, {0.49, 0.25}}};
  double s = manip.gizmo_scale;
  double a = in_plane[size_t(corner)][0] * s, b = in_plane[size_t(corner)][1] * s;
  Vec3 off = plane == 0 ? Vec3{a, b, 0} : plane == 1 ? Vec3{0, a, b} : Vec3{a, 0, b};
  if (scale_mode) off = quat_rotate(manip.start_rotation, off);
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
    // The negated comparison sends NaN, -1 and hits behind the origin to HOVER_MISS, the largest
    // double, so std::min needs no special case.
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
  // Exact comparison works because distance was copied from one of these values. Example: t = (-1,
  // 4, 6) gives distance 4, flags plane 1 alone and leaves depth at (-1, 4, 6).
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
    Closest_Points c =
        closest_points_line_segment(o, o + dir, manip.position, manip.position + e[size_t(k)] * (ARROW_TIP * s));
    if (!c.ok) continue;
    const Vec3& q = c.on_segment;
    double cx = m[0] * q[0] + m[4] * q[1] + m[8] * q[2] + m[12];
    double cy = m[1] * q[0] + m[5] * q[1] + m[9] * q[2] + m[13];
    double cw = m[3] * q[0] + m[7] * q[1] + m[11] * q[2] + m[15];
    // The factor size * 0.5 turns a device coordinate difference into pixels: 0.05 across an 800
    // pixel wide viewport is 20 pixels, inside the 30 of AXIS_PICK_PIXELS. A NaN distance fails
    // the comparison below and leaves the axis out.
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

// These kinds turn their X ring with the heading m.yaw and offer no Y ring for picking.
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

// With d of unit length the surface equation becomes t^4 + 4*k3*t^3 + 4*k2*t^2 + 8*k1*t + 4*k0 =
// 0, solved in closed form through its cubic resolvent. Example: major 1, minor 0.09, o = (5,0,0)
// and d = (-1,0,0) have the roots 3.91, 4.09, 5.91 and 6.09; the nearest, 5 - 1.09 = 3.91, is
// returned.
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
    // Substituting t = 2/s gives a quartic in s of the same form, with k1 and k3 exchanged, k0
    // inverted and the rest divided by k0. That is why take() maps a root back with 2 / t. The
    // example above lands here, since k3 = -5, k2 = 36.996 and k1 = -59.98 make the tested value
    // 0.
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
  // Here c1 / d1 would divide by almost zero, so d2 comes from z instead.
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
    // A Newton step on f, the torus equation at p, with df its derivative along the ray. The 10
    // percent limit below stops a flat spot of the curve from throwing the result onto another
    // root.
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
    // s runs from the eye to the plane of the circle where sight lines touch a sphere of radius
    // 1.15 r, at distance t*t/d. Example: r = 1 and d = 10 put that plane at 9.868, so a ring seen
    // edge-on has about 46 of its 100 samples in front of it and a ring seen flat has none; the
    // limit of 29 separates the two.
    Vec3 s = normalize(p - eye) * (t * t / d);
    double ss = dot(s, s);

    bool two_point = is_two_point(m.kind);
    Ring_Frame f = two_point ? heading_frame(m, cam.up) : Ring_Frame{};
    for (size_t ring = 0; ring < 3; ++ring) {
      int in_front = 0;
      for (int i = 0; i < RING_SAMPLES; ++i) {
        double th = TWO_PI * i / (RING_SAMPLES - 1);
        double c = std::cos(th) * r, sn = std::sin(th) * r;
        Vec3 off = ring == 0   ? (two_point ? f.b1 * c + f.b2 * sn : Vec3{0, c, sn})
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
  // During a drag the flags stay as they were, so the grabbed ring keeps the drag even when the
  // mouse leaves it.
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
      // The torus test assumes a ring about z, so the ray is rewritten with the ring's own axis as
      // the third component. Swapping two components mirrors the scene, which a torus does not
      // notice, and t is unchanged.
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
        // Of a ring that does not face the viewer, just the half nearer than the gizmo centre can
        // be picked. The 1e20 of ray_torus_intersect can get through for a facing ring, but the
        // outline test below overwrites that ring's flag.
        if (dot(hit - p, cam.forward) < 0 || m.ring_faces_view[size_t(k)]) {
          best = tk;
          taken = k;
        }
      }
      if (taken >= 0) m.axes[size_t(taken)] = true;

      bool any_facing = m.ring_faces_view[0] || m.ring_faces_view[1] || m.ring_faces_view[2];
      if (any_facing) {
        double d = length(origin - p);
        // c and rs are the centre and radius of the gizmo sphere's visible outline circle, and x
        // is where the mouse ray crosses the plane through c square to the view. Example: d = 5
        // and r = 3 give c at 16/5 = 3.2 from the origin and rs = 3*4/5 = 2.4, so lengths between
        // 2.184 and 2.616 count as on the outline.
        Vec3 c = origin + normalize(p - origin) * ((d * d - r * r) / d);
        double rs = r * std::sqrt(d * d - r * r) / d;
        Vec3 x = origin + dir * (dot(c - origin, cam.forward) / dot(dir, cam.forward));
        bool on_outline = RING_TUBE * rs > std::abs(length(x - c) - rs);
        for (size_t k = 0; k < 3; ++k) {
          // Two-point records have no Y ring to pick.
          if (!m.ring_faces_view[k] || (two_point && k == 1)) continue;
          // A facing ring takes its flag from the outline alone and clears the others on a hit, so
          // with several facing rings the last one wins.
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

namespace overlay {

namespace {

constexpr double MOVE_LIMIT = 10000;            // farthest a gizmo may be moved from the camera
constexpr double ROTATE_PER_NDC = 6.666 * 0.5;  // radians per unit of scaled device motion
constexpr double ROTATE_SNAP = 3.141592653589793 / 12;
constexpr double PI = 3.141592653589793;

using Matrix = std::array<double, 16>;

Vec2 ndc_of_world(const Matrix& m, const Vec3& p, Vec2 ndc_scale) {
  double w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
  return {(m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) / w * ndc_scale[0],
          (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) / w * ndc_scale[1]};
}

double dot2(Vec2 a, Vec2 b) { return a[0] * b[0] + a[1] * b[1]; }
Vec2 sub2(Vec2 a, Vec2 b) { return {a[0] - b[0], a[1] - b[1]}; }
double len2(Vec2 a) { return std::sqrt(dot2(a, a)); }

bool any_axis(const Manip& m) { return m.axes[0] || m.axes[1] || m.axes[2]; }
bool is_light(Manip_Kind k) { return k == Manip_Kind::Directional_Light || k == Manip_Kind::Spot_Light; }
bool all_finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Holds references to the state, matrix and input of one update_gizmo_drag call and must not
// outlive it.
struct Drag_Frame {
  const Manip_State& state;
  Vec2 size;    // viewport, pixels
  Vec2 origin;  // viewport, window pixels
  const Matrix& vp;
  const qui::Io& io;
  // Equality, not a bit test: pressing a second button ends a running drag.
  bool left_only_down() const { return io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left}; }
  // The mouse relative to the viewport, y up.
  Vec2 viewport_mouse() const { return {io.mouse_pos[0] - origin[0], size[1] - (io.mouse_pos[1] - origin[1])}; }
  Vec2 ndc_of_pixel(Vec2 v) const {
    const Vec2& k = state.camera.ndc_scale;
    return {(2 * v[0] / size[0] - 1) * k[0], (2 * v[1] / size[1] - 1) * k[1]};
  }
  Vec2 ndc_of(const Vec3& p) const { return ndc_of_world(vp, p, state.camera.ndc_scale); }
  void ray(Vec2 c, Vec3& o, Vec3& d) const {
    o = get_manip_position(state, c[0], c[1]);
    d = camera_pixel_ray(c[0], c[1], size[0], size[1], state.camera);
  }
};

// The mouse position of the last idle frame is the drag start, and the motion since then is summed
// in drag_mouse_delta. The sum is extended after the offset is computed, so a frame's motion shows
// in the position one frame later.
void move_step(const Drag_Frame& f, Manip& m) {
  const qui::Io& io = f.io;
  const Manip_Camera& cam = f.state.camera;
  Vec2 d{double(io.mouse_delta[0]), double(io.mouse_delta[1])};
  bool flagged = any_axis(m) || m.center;
  bool pressed = io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left};
  if (flagged && (pressed || (m.dragging && f.left_only_down()))) {
    if (!m.dragging) m.drag_mouse_delta = {0, 0};
    m.dragging = true;
    Vec3 a{double(m.axes[0]), double(m.axes[1]), double(m.axes[2])};
    // k tells the handles apart: 1 for one axis, 2/sqrt(2) = 1.414 for a plane handle, NaN for the
    // centre with no axis set.
    double k = (a[0] + a[1] + a[2]) / length(a);
    Vec3 offset{0, 0, 0};
    // Window positions to device coordinates; only differences matter, so
    // the viewport origin is left in.
    auto conv = [&](Vec2 p) {
      return Vec2{(2 * p[0] / f.size[0] - 1) * cam.ndc_scale[0], -(2 * p[1] / f.size[1] - 1) * cam.ndc_scale[1]};
    };
    Vec2 press = conv(m.drag_mouse_start);
    Vec2 now = conv({m.drag_mouse_start[0] + m.drag_mouse_delta[0], m.drag_mouse_start[1] + m.drag_mouse_delta[1]});
    Vec2 p0 = f.ndc_of(m.start_position);
    Vec2 target = sub2(now, sub2(press, p0));
    if (k == 1) {
      // The mouse target is projected onto the axis as it appears on the screen, so motion across
      // the axis has no effect. An axis seen end-on has e = 0 and keeps c at the gizmo.
      Vec2 e = sub2(f.ndc_of(m.start_position + a), p0);
      Vec2 c = p0;
      if (dot2(e, e) != 0) {
        double u = dot2(sub2(target, p0), e) / dot2(e, e);
        c = {p0[0] + e[0] * u, p0[1] + e[1] * u};
      }
      Vec3 o, dir;
      f.ray(c, o, dir);
      if (dot(cam.forward, dir) > 0) {
        double t = 0;
        for (size_t j = 0; j < 3; ++j) {
          // The ray through c meets the axis line; t follows from a coordinate the drag must not
          // change. For the X axis that is y, or z when dir[1] is 0.
          if (dir[j] != 0 && a[j] == 0) {
            t = (m.start_position[j] - o[j]) / dir[j];
            break;
          }
        }
        if (t > 0) offset = o + dir * t - m.start_position;
      }
    } else if (m.center || k > 1) {
      // Two axes leave the normal on the third: a = (1,1,0) gives n = (0,0,1). The centre handle
      // moves in the plane facing the camera.
      Vec3 n = m.center ? cam.forward : Vec3{1 - a[0], 1 - a[1], 1 - a[2]};
      Vec3 o, dir;
      f.ray(target, o, dir);
      n = n * (1 / length(n));
      double t = dot(m.start_position - o, n) / dot(dir, n);
      Vec3 x = o + dir * t;
      Vec3 towards = x - o;
      double facing = dot(cam.forward, towards * (1 / length(towards)));
      if (facing > 0) {  // false for NaN too
        offset = x - m.start_position;
        if (!m.center)
          for (size_t j = 0; j < 3; ++j) offset[j] *= a[j];
      }
    }
    // A zero or non-finite offset leaves the last position in place. Snapping truncates toward
    // zero, so -2.7 becomes -2, while m.offset keeps the unsnapped value.
    if (!(offset[0] == 0 && offset[1] == 0 && offset[2] == 0) && all_finite(offset)) {
      m.offset = offset;
      if (m.snap)
        for (double& c : offset) c = std::trunc(c);
      m.position = m.start_position + offset;
    }
    m.drag_mouse_delta = {m.drag_mouse_delta[0] + d[0], m.drag_mouse_delta[1] + d[1]};
  } else {
    m.dragging = false;
    m.drag_mouse_start = {double(io.mouse_pos[0]), double(io.mouse_pos[1])};
  }
  Vec3 r = m.position - cam.position;
  double dist = length(r);
  if (dist > MOVE_LIMIT) m.position = cam.position + r * (MOVE_LIMIT / dist);
}

void rotate_step(const Drag_Frame& f, Manip& m) {
  const qui::Io& io = f.io;
  const Manip_Camera& cam = f.state.camera;
  Vec2 d{double(io.mouse_delta[0]), -double(io.mouse_delta[1])};
  Vec2 cur = f.viewport_mouse();
  // A drag needs a ring: the centre handle has no axis to turn about here.
  bool moving = d[0] != 0 || d[1] != 0 || m.dragging;
  if (!any_axis(m) || !moving || !f.left_only_down()) {
    m.dragging = false;
    return;
  }
  bool facing =
      (m.axes[0] && m.ring_faces_view[0]) || (m.axes[1] && m.ring_faces_view[1]) || (m.axes[2] && m.ring_faces_view[2]);
  Vec3 a{double(m.axes[0]), double(m.axes[1]), double(m.axes[2])};
  double g = m.yaw;
  if (m.kind == Manip_Kind::Camera && m.axes[0]) {
    a = {-std::sin(g), std::cos(g), 0};
  } else if (is_light(m.kind) && !m.axes[2]) {
    a = {a[0] * std::cos(g) - a[1] * std::sin(g), a[0] * std::sin(g) + a[1] * std::cos(g), a[2]};
  }
  bool invert = false;
  // A facing ring's axis is flipped to point along the view direction. Lights rotate about axes
  // chosen further down, so for them just the reported angle is negated, after the rotation is
  // built.
  if (facing && dot(cam.forward, a) < 0) {
    if (is_light(m.kind))
      invert = true;
    else
      a = a * -1.0;
  }
  Vec3 n = a * (1 / length(a));
  if (!m.dragging) {
    Vec2 mn = f.ndc_of_pixel(cur);
    Vec3 o, dir;
    f.ray(mn, o, dir);
    const Vec3& c = m.position;
    double t = dot(c - o, n) / dot(dir, n);
    Vec3 h = o + dir * t;
    Vec3 hc = h - c;
    Vec3 v = hc * (1 / length(hc));
    // tv is the ring's direction at the pressed point; its screen image, reversed and normalised,
    // becomes ring_tangent, the direction in which mouse motion counts.
    Vec3 tv = cross(v, a);
    tv = tv * (1 / length(tv));
    Vec2 s = sub2(f.ndc_of(h + tv), mn);
    double sl = len2(s);
    double start;
    if (facing) {
      Vec3 w = c - o;
      w = w * (1 / length(w));
      Vec3 e1 = cross(w, cam.up);
      e1 = e1 * (1 / length(e1));
      Vec3 e2 = cross(w, e1);
      e2 = e2 * (1 / length(e2));
      // Angles start at the right of the centre: there dot(hc, e1) > 0 and dot(hc, e2) = 0 give
      // PI/2 - PI/2 = 0, and a press straight above gives PI/2 - PI = -PI/2.
      start = PI / 2 - std::atan2(dot(hc, e1), dot(hc, e2));
    } else {
      if (m.axes[0])
        start = PI - std::atan2(hc[1], hc[2]);
      else if (m.axes[1])
        start = std::atan2(hc[0], hc[2]) - PI / 2;
      else
        start = PI / 2 - std::atan2(hc[0], hc[1]);
      if ((m.kind == Manip_Kind::Camera || is_light(m.kind)) && !m.axes[2] && m.yaw > 0) start = -start;
    }
    // A ring seen edge-on, a press on the centre or a tangent along the view
    // ray gives no direction to drag along: no drag starts this frame.
    if (!all_finite(h) || !all_finite(tv) || !(sl > 0) || !std::isfinite(sl) || !std::isfinite(start)) {
      m.dragging = false;
      return;
    }
    m.ring_tangent = {-s[0] / sl, -s[1] / sl};
    m.press_ndc = mn;
    m.drag_mouse_delta = {0, 0};
    m.start_values[0] = start;
  }
  m.dragging = true;
  m.drag_mouse_delta = {m.drag_mouse_delta[0] + d[0], m.drag_mouse_delta[1] + d[1]};
  Vec2 delta{2 * m.drag_mouse_delta[0] / f.size[0] * cam.ndc_scale[0],
             2 * m.drag_mouse_delta[1] / f.size[1] * cam.ndc_scale[1]};
  // Example: 150 pixels along a horizontal tangent in a 1000 pixel wide viewport, with ndc_scale
  // 1, are 0.3 device units and 3.333 * 0.3 = 1.0 radian. Snapping rounds 1.0 / 0.2618 = 3.82 to 4
  // steps, or 60 degrees.
  double theta = ROTATE_PER_NDC * dot2(delta, m.ring_tangent);
  if (m.kind == Manip_Kind::Camera && m.axes[0]) theta = -theta;
  if (m.snap) theta = std::floor(theta / ROTATE_SNAP + 0.5) * ROTATE_SNAP;
  m.values[0] = theta;
  Vec3 axis = n;
  if (is_light(m.kind))
    axis = m.axes[0] ? Vec3{0, 1, 0} : m.axes[1] ? Vec3{0, -1, 0} : quat_rotate(m.start_rotation, {-1, 0, 0});
  Vec3 sa = axis * std::sin(theta / 2);
  m.rotation = quat_mul(Quat{sa[0], sa[1], sa[2], std::cos(theta / 2)}, m.start_rotation);
  if (invert) m.values[0] = -m.values[0];
}

// drag_mouse_start is in viewport pixels with y up here, whereas move_step stores window pixels in
// the same field.
void scale_step(const Drag_Frame& f, Manip& m) {
  const qui::Io& io = f.io;
  Vec2 d{double(io.mouse_delta[0]), -double(io.mouse_delta[1])};
  Vec2 cur = f.viewport_mouse();
  bool moving = d[0] != 0 || d[1] != 0 || m.dragging;
  if (!(any_axis(m) || m.center) || !moving || !f.left_only_down()) {
    m.dragging = false;
    m.drag_mouse_start = cur;
    return;
  }
  m.dragging = true;
  Vec2 now = f.ndc_of_pixel(cur), press = f.ndc_of_pixel(m.drag_mouse_start), centre = f.ndc_of(m.position);
  // A factor without a finite value (a press on the centre, a handle seen
  // end-on) leaves that size unchanged.
  auto finite_or_one = [](double v) { return std::isfinite(v) ? v : 1.0; };
  if (m.center) {
    double s = finite_or_one(len2(sub2(now, centre)) / len2(sub2(press, centre)));
    m.scale = {s, s, s};
    return;
  }
  int count = m.axes[0] + m.axes[1] + m.axes[2];
  m.scale = {1, 1, 1};
  if (count == 3) return;
  Vec3 dir{double(m.axes[0]), double(m.axes[1]), double(m.axes[2])};
  double s = finite_or_one(
      axis_scale_factor(press, now, centre, f.state.camera.ndc_scale, m, f.vp, quat_rotate(m.start_rotation, dir)));
  for (size_t j = 0; j < 3; ++j)
    if (m.axes[j]) m.scale[j] = s;
}

}  // namespace

// Just the parts of both offsets along the projected handle e count, and its length cancels.
// Example: e = (0.2,0), centre (0,0), press (0.1,0.05) and now (0.3,-0.1) give 0.06 / 0.02 = 3.
// The absolute value makes the factor grow again after the mouse crosses the centre.
double axis_scale_factor(Vec2 press, Vec2 now, Vec2 centre, Vec2 ndc_scale, Manip manip, const Matrix& vp,
                         Vec3 direction) {
  Vec2 e = sub2(ndc_of_world(vp, manip.position + direction * manip.gizmo_scale, ndc_scale), centre);
  return std::abs(dot2(sub2(now, centre), e) / dot2(sub2(press, centre), e));
}

void update_gizmo_drag(Manip_State& state, uint64_t widget_id, std::array<int32_t, 2> origin,
                       std::array<int32_t, 2> size, const qui::Context& ui, Matrix view_projection) {
  if (widget_id != ui.hover_id && widget_id != ui.active_id) return;
  Drag_Frame f{
      state, {double(size[0]), double(size[1])}, {double(origin[0]), double(origin[1])}, view_projection, ui.io};
  for (Manip& m : state.manips) {
    switch (state.gizmo_mode) {
      case Gizmo_Mode::Move:
        move_step(f, m);
        break;
      case Gizmo_Mode::Rotate:
        rotate_step(f, m);
        break;
      case Gizmo_Mode::Scale:
        scale_step(f, m);
        break;
      case Gizmo_Mode::None:
        break;
    }
  }
}

}  // namespace overlay
