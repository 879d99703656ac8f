#version 440 core
// Toroidal force: the inner tube's faint fill, the dark veil out to the
// outer tube and its outline, traced per pixel; the centre circle dashed;
// the twist and push arcs cut to their swept angles.
#include "shaders/overlay_torus.glinc"

flat in vec4 vertex_col;
flat in int is_proxy;
in vec4 vertex_pos;
in vec2 vertex;
in vec3 model_pos;
flat in float line_kind;
flat in float is_geometry;

uniform vec2 res;
uniform vec2 ortho_ndc_multiplier;
uniform mat4 torus_M;
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;
uniform vec3 light_pos;
uniform float light_r;
uniform float light_r2;
uniform float light_r3;
uniform float orthographic_width;
uniform float twist;
uniform float push;
uniform int use_ortho;

layout(location = 0) out vec4 o_color;

const vec4 COL_SPHERE = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 0.1);
const vec4 COL_SPHERE_OUTER = vec4(0.0, 0.0, 0.0, 0.4);
const vec4 COL_OUTLINE = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 0.2);
const float PI = 3.14159;

// The torus of ring radius R and tube radius r about its own z axis: a
// positive answer is a hit. A few sphere-tracing steps settle the clear
// cases; the rest is solved exactly.
float torus_hit(vec3 o, vec3 rd, float R, float r) {
  if (R == 0.0 || r == 0.0) return -1.0;
  vec3 x = o;
  float t = 0.0, limit = length(o) + R + r;
  for (int i = 0; i < 10; ++i) {
    float dist = length(vec2(length(x.xy) - R, x.z)) - r;
    if (dist < 0.04) return t + 0.08;
    if (dist > limit) return -1.0;
    x += rd * dist;
    t += dist;
  }
  return float(torus_quartic(dvec3(o) / double(R), dvec3(rd), double(r) / double(R)));
}

vec4 premultiplied(vec4 c) { return vec4(pow(c.rgb, vec3(2.2)) * c.a, c.a); }

void main() {
  vec4 c = vertex_col;
  if (is_proxy != 0) {
    vec2 nd = (gl_FragCoord.xy / res * 2.0 - 1.0) * ortho_ndc_multiplier;
    vec3 o = use_ortho == 0 ? cam_pos : cam_pos + cam_r * nd.x * orthographic_width + cam_u * nd.y * orthographic_width;
    vec3 qw = vertex_pos.xyz / vertex_pos.w;
    vec3 rd = use_ortho == 1 ? cam_f : normalize(qw - o);
    vec4 o4 = torus_M * vec4(o, 1.0);
    vec3 ot = o4.xyz / o4.w, rt = (torus_M * vec4(rd, 0.0)).xyz;
    float inner = torus_hit(ot, rt, light_r3, light_r) > 0.0 ? 1.0 : 0.0;
    bool outer = torus_hit(ot, rt, light_r3, light_r2) > 0.0;
    vec3 dx = 0.5 * dFdx(qw), dy = 0.5 * dFdy(qw);
    bool edge = false;
    for (int i = 0; i < 4; ++i) {
      float sx = (i == 0 || i == 3) ? -1.0 : 1.0, sy = i < 2 ? -1.0 : 1.0;
      vec3 dir = normalize((torus_M * vec4(qw + sx * dx + sy * dy - o, 0.0)).xyz);
      if ((torus_hit(ot, dir, light_r3, light_r2) > 0.0) != outer) edge = true;
    }
    c = edge ? COL_OUTLINE : COL_SPHERE * inner + COL_SPHERE_OUTER * (1.0 - inner) * (outer ? 1.0 : 0.0);
    o_color = premultiplied(c);
    return;
  }
  if (is_geometry == 0.0) {
    c.a *= 1.0 - abs(vertex.y);
    vec3 m = model_pos;
    if (line_kind == 1.0) {
      float g = sqrt(length(light_pos - cam_pos) / light_r3);
      float a = atan(m.y, m.x) + atan(m.z, m.x) + atan(m.z, m.y);
      if ((int(a / PI * 180.0 / g) & 1) == 0)
        c.a = 0.0;
      else
        c.a *= 0.5;
    } else if (line_kind == 2.0 || line_kind == 3.0) {
      // Only the swept part of the arc's circle.
      float a0 = line_kind == 2.0 ? 0.0 : PI / 2.0;
      float a1 = line_kind == 2.0 ? -push * PI / 2.0 : PI / 2.0 - twist * PI / 2.0;
      if (a0 > a1) {
        float s = a0;
        a0 = a1;
        a1 = s;
      }
      while (a0 < -PI) {
        a0 += 2.0 * PI;
        a1 += 2.0 * PI;
      }
      float extra0 = -PI, extra1 = a1 > PI ? -PI + (a1 - PI) : -PI;
      float a = atan(m.y, m.x);
      if (!((a >= a0 && a <= a1) || (a >= extra0 && a <= extra1))) {
        o_color = vec4(0.0);
        return;
      }
    }
  }
  o_color = premultiplied(c);
}
