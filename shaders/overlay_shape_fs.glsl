#version 440 core
// Primitive shapes: the view ray of each fragment meets the analytic shape
// in its local frame. On the proxy cubes that draws the silhouette, one
// pixel wide; on the wires it tells visible parts (solid) from hidden ones
// (dashed at half strength).
#include "shaders/overlay_cylinder.glinc"
#include "shaders/overlay_torus.glinc"

flat in vec4 color;
in vec2 vertex;
in vec3 model_pos;
in vec3 world_pos;
in vec3 h;

uniform mat4 M_inv;
uniform vec3 scale;
uniform vec2 res;
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;
uniform float orthographic_width;
uniform int use_ortho;
uniform vec2 ortho_ndc_multiplier;
uniform int shape_mode;
uniform vec3 manip_pos;
uniform float box_bevel;
uniform vec2 torus_radius;
uniform float manip_scale;

layout(location = 0) out vec4 o_color;

const vec4 COL_SHAPE = vec4(89.0, 255.0, 200.0, 255.0) / 255.0;
const float PI = 3.14159;
const float SQRT2 = 1.4142135623731;

// ---- analytic shapes: the distance along the ray, or -1

float i_sphere(vec3 ro, vec3 rd, float r) {
  float b = dot(ro, rd), c = dot(ro, ro) - r * r, hh = b * b - c;
  if (hh < 0.0) return -1.0;
  hh = sqrt(hh);
  float t0 = -b - hh, t1 = -b + hh;
  return t0 > 0.0 ? t0 : t1;
}

float i_hemisphere(vec3 ro, vec3 rd, float r) {
  float t = i_sphere(ro, rd, r);
  return (ro + t * rd).z >= 0.0 ? t : -1.0;
}

float i_ellipsoid(vec3 ro, vec3 rd, vec3 a) {
  vec3 o = ro / a, d = rd / a;
  float A = dot(d, d), B = dot(o, d), C = dot(o, o);
  float hh = B * B - A * (C - 1.0);
  if (hh < 0.0) return -1.0;
  return (-B - sqrt(hh)) / A;
}

float i_box(vec3 ro, vec3 rd, vec3 b) {
  vec3 m = 1.0 / rd, n = m * ro, k = abs(m) * b;
  vec3 t1 = -n - k, t2 = -n + k;
  float tn = max(max(t1.x, t1.y), t1.z), tf = min(min(t2.x, t2.y), t2.z);
  if (tn > tf || tf < 0.0) return -1.0;
  return tn;
}

float i_capsule(vec3 ro, vec3 rd, vec3 pa, vec3 pb, float r) {
  vec3 ba = pb - pa, oa = ro - pa;
  float baba = dot(ba, ba), bard = dot(ba, rd), baoa = dot(ba, oa), rdoa = dot(rd, oa), oaoa = dot(oa, oa);
  float a = baba - bard * bard, b = baba * rdoa - baoa * bard, c = baba * oaoa - baoa * baoa - r * r * baba;
  float hh = b * b - a * c;
  if (hh < 0.0) return -1.0;
  float t = (-b - sqrt(hh)) / a;
  float y = baoa + t * bard;
  if (y > 0.0 && y < baba) return t;
  vec3 oc = y <= 0.0 ? oa : ro - pb;
  b = dot(rd, oc);
  c = dot(oc, oc) - r * r;
  hh = b * b - c;
  return hh > 0.0 ? -b - sqrt(hh) : -1.0;
}

// ---- distance functions of the sphere-traced shapes (q = (|p.xy|, p.z))

float sd_box(vec3 p, vec3 b) {
  vec3 e = abs(p) - b;
  return length(max(e, 0.0)) + min(max(max(e.x, e.y), e.z), 0.0);
}

float sd_cylinder(vec3 p, vec2 c) {
  vec2 e = abs(vec2(length(p.xy), p.z)) - c;
  return min(max(e.x, e.y), 0.0) + length(max(e, 0.0));
}

float sd_capped_cone(vec3 p, float r1, float r2, float hh) {
  vec2 q = vec2(length(p.xy), p.z);
  vec2 k1 = vec2(r2, hh), k2 = vec2(r2 - r1, 2.0 * hh);
  vec2 ca = vec2(q.x - min(q.x, q.y < 0.0 ? r1 : r2), abs(q.y) - hh);
  vec2 cb = q - k1 + k2 * clamp(dot(k1 - q, k2) / dot(k2, k2), 0.0, 1.0);
  float s = (cb.x < 0.0 && ca.y < 0.0) ? -1.0 : 1.0;
  return s * sqrt(min(dot(ca, ca), dot(cb, cb)));
}

float sd_rounded_cone(vec3 p, float r1, float r2, float hh) {
  vec2 q = vec2(length(p.xy), p.z);
  float b = (r1 - r2) / hh, a = sqrt(1.0 - b * b);
  float k = dot(q, vec2(-b, a));
  if (k < 0.0) return length(q) - r1;
  if (k > a * hh) return length(q - vec2(0.0, hh)) - r2;
  return dot(q, vec2(a, b)) - r1;
}

float sdf(int shape, vec3 p) {
  if (shape == 2) return sd_box(p, scale - 0.5 * box_bevel * SQRT2) - box_bevel;
  if (shape == 6) return sd_cylinder(p, vec2(scale.x, scale.z) - box_bevel) - box_bevel;
  if (shape == 8) return sd_capped_cone(p, scale.x, box_bevel, scale.z);
  return sd_rounded_cone(p, scale.x, box_bevel, scale.z);
}

float sdf_bound(int shape) {
  if (shape == 2) return scale.x + scale.y + scale.z;
  if (shape == 6) return scale.x + scale.z;
  return scale.x + box_bevel + scale.z;
}

// Sphere tracing; `signs` is the octant of the last point reached (zero on
// a miss).
float i_traced(int shape, vec3 ro, vec3 rd, out vec3 signs) {
  vec3 pos = ro;
  float t = 0.0, bound = length(ro) + sdf_bound(shape);
  signs = vec3(0.0);
  for (int i = 0; i < 64; ++i) {
    float d = sdf(shape, pos);
    if (d < 0.004) {
      signs = sign(ro + t * rd);
      return t + d;
    }
    if (d > bound) return -1.0;
    pos += rd * d;
    t += d;
  }
  return -1.0;
}

float i_torus(vec3 ro, vec3 rd, float R, float r) {
  if (R == 0.0 || r == 0.0) return -1.0;
  vec3 pos = ro;
  float t = 0.0, bound = length(ro) + R + r;
  for (int i = 0; i < 10; ++i) {
    float d = length(vec2(length(pos.xy) - R, pos.z)) - r;
    if (d < 0.04) return t + 0.08;
    if (d > bound) return -1.0;
    pos += rd * d;
    t += d;
  }
  double q = torus_quartic(dvec3(ro) / double(R), dvec3(rd), double(r) / double(R));
  return q < 0.0 ? -1.0 : float(q * double(R));
}

// The shape of the mode; `inner` picks the tube's inner wall.
float shape_hit(vec3 ro, vec3 rd, bool inner, out vec3 signs) {
  signs = vec3(0.0);
  vec3 s = scale;
  switch (shape_mode) {
    case 0: return i_sphere(ro, rd, s.x);
    case 1: return i_box(ro, rd, s);
    case 3: return i_capsule(ro, rd, vec3(0.0, 0.0, -s.z), vec3(0.0, 0.0, s.z), s.x);
    case 4: return i_torus(ro, rd, torus_radius.x, torus_radius.y);
    case 5: return cyl_intersect(ro, rd, vec3(0.0, 0.0, -s.z), vec3(0.0, 0.0, s.z), s.x).x;
    case 7:
      return cyl_intersect(ro, rd, vec3(0.0, 0.0, -s.z), vec3(0.0, 0.0, s.z), inner ? s.x - box_bevel : s.x).x;
    case 10: return i_ellipsoid(ro, rd, s);
    case 11: return i_hemisphere(ro, rd, s.x);
    case 2:
    case 6:
    case 8:
    case 9: return i_traced(shape_mode, ro, rd, signs);
  }
  return -1.0;
}

// ---- dashes: factors of the alpha

float dash_of(float a, float s, float halve) {
  float k = sqrt(length(manip_pos - cam_pos) / s);
  int n = int(a / PI * 180.0 / k * halve);
  return (n & 1) == 0 ? 0.0 : 0.5;
}
float angular_dash(vec3 p, float s, float halve) {
  return dash_of(atan(p.y, p.x) + atan(p.z, p.x) + atan(p.z, p.y), s, halve);
}
float planar_dash(vec3 p, float s) { return dash_of(atan(p.y, p.x), s, 1.0); }
float box_dash() {
  vec3 e = (1.0 + model_pos) * scale;
  return (int((e.x + e.y + e.z) * 4.0) & 1) == 0 ? 0.5 : 0.0;
}

vec3 local_dir(vec3 d) { return (M_inv * vec4(d, 0.0)).xyz; }

void main() {
  vec2 ndc = (gl_FragCoord.xy / res * 2.0 - 1.0) * ortho_ndc_multiplier;
  vec3 O = use_ortho == 0 ? cam_pos : cam_pos + cam_r * ndc.x * orthographic_width + cam_u * ndc.y * orthographic_width;
  vec3 P = world_pos;
  vec3 D = use_ortho == 1 ? cam_f : normalize(P - O);
  vec4 ro4 = M_inv * vec4(O, 1.0);
  vec3 ro = ro4.xyz / ro4.w, rd = local_dir(D);
  float line_t = length(P - O);
  float s3 = (scale.x + scale.y + scale.z) * 0.33333;

  vec4 c = vec4(0.0);
  bool proxy = color == vec4(0.0, 0.0, 0.0, 0.7) || color == vec4(0.0, 0.0, 0.0, 0.8);
  if (proxy) {
    bool inner = color.a == 0.8;
    bool silhouette_drawn = shape_mode <= 11 && shape_mode != 1;
    if (silhouette_drawn) {
      vec3 signs;
      bool hit = shape_hit(ro, rd, inner, signs) > 0.0;
      vec3 dx = dFdx(P) * 0.5, dy = dFdy(P) * 0.5;
      vec3 corners[4] = vec3[4](P - dx - dy, P + dx - dy, P + dx + dy, P - dx + dy);
      bool edge = false;
      for (int i = 0; i < 4; ++i) {
        vec3 cs;
        bool ch = shape_hit(ro, local_dir(normalize(corners[i] - O)), inner, cs) > 0.0;
        if (ch != hit || (shape_mode == 2 && cs != signs)) edge = true;
      }
      if (edge) {
        c = COL_SHAPE;
      } else if (shape_mode == 2) {
        // Hidden creases of the rounded box: trace back from behind it.
        vec3 B = ro + rd * length(ro) * 2.0;
        vec3 bs;
        float tb = shape_hit(B, -rd, false, bs);
        bool crease = false;
        for (int i = 0; i < 4; ++i) {
          vec3 cs;
          shape_hit(B, -local_dir(normalize(corners[i] - O)), false, cs);
          if (cs != bs) crease = true;
        }
        if (crease) c = vec4(COL_SHAPE.rgb, angular_dash(B - tb * rd, s3, 1.0));
      }
    }
  } else if (shape_mode <= 12) {
    vec3 signs;
    float t = shape_hit(ro, rd, false, signs);
    bool hidden = line_t - t > 0.5;
    c = COL_SHAPE;
    vec3 m = model_pos;
    switch (shape_mode) {
      case 0:
        if (hidden) c.a *= angular_dash(m, scale.x, 1.0);
        break;
      case 1:
        if (hidden) c.a *= box_dash();
        break;
      case 3:
        if (hidden) {
          float shift = h.x == 0.0 ? scale.z / scale.x : 1.0;
          m.z += m.z > 0.0 ? -shift : shift;
          c.a *= angular_dash(m, s3, 1.0);
        }
        break;
      case 4:
        if (h.x == 1.0)
          c.a *= planar_dash(vec3(normalize(m.xy), 0.0), s3);
        else if (hidden)
          c.a *= angular_dash(m - vec3(h.y, h.z, 0.0), scale.x, 0.5);
        break;
      case 5:
      case 7:
      case 8:
        if (hidden && h.x == 0.0) c.a *= planar_dash(m, s3);
        break;
      case 10:
        c.a *= angular_dash(m, (scale.x + scale.y + scale.z) * 0.333333, 1.0);
        break;
      case 11:
        if (hidden && h.x == 0.0) c.a *= angular_dash(m, scale.x, 1.0);
        break;
      default:  // 2, 6, 9 and the spiral: solid
        break;
    }
  }
  c.a *= 1.0 - abs(vertex.y);
  o_color = vec4(pow(c.rgb, vec3(2.2)) * c.a, c.a);
}
