#version 440 core
// Toroidal force: a proxy cube over which the fragment stage traces the
// inner and outer falloff tubes, the dashed centre circle, and the twist,
// repel and push handles, each built once at quarter 0 of the circle and
// turned to its quarter here.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PV;
uniform mat4 M;
uniform mat4 M_noscale;
uniform mat4 M_twist;
uniform mat4 M_repel;
uniform mat4 M_push;
uniform mat4 M_detransform;
uniform mat4 M_dedetransform;
uniform mat4 torus_M_ntr;
uniform vec2 res;
uniform vec4 normals[4];
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform float light_r3;
uniform float twist;
uniform float repel;
uniform float push;
uniform int hover_mask;

const vec4 COL_SPHERE = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 0.1);
const vec4 COL_ARROW = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 1.0);
const vec4 COL_WHITE = vec4(1.0);
const float PI = 3.14159265359;

flat out vec4 vertex_col;
flat out int is_proxy;
out vec4 vertex_pos;
out vec2 vertex;
out vec3 model_pos;
flat out float line_kind;
flat out float is_geometry;

// Rotation by `a` about the torus axis, in world space.
mat4 quarter_turn(float a) {
  float c = cos(a), s = sin(a);
  mat4 rz = mat4(vec4(c, s, 0.0, 0.0), vec4(-s, c, 0.0, 0.0), vec4(0.0, 0.0, 1.0, 0.0), vec4(0.0, 0.0, 0.0, 1.0));
  return M_dedetransform * rz * M_detransform;
}

bool twist_hovered(int q) {
  return (hover_mask & MANIP_TORUS_HOVER_TWIST) != 0 && q == ((hover_mask & MANIP_TORUS_HOVER_TWIST_P) >> 5);
}
bool repel_hovered(int q) {
  return (hover_mask & MANIP_TORUS_HOVER_REPEL) != 0 && q == ((hover_mask & MANIP_TORUS_HOVER_REPEL_P) >> 2);
}
bool push_hovered() { return (hover_mask & MANIP_TORUS_HOVER_PUSH) != 0; }

void main() {
  vec4 v = vertices[gl_VertexID];
  int flags = floatBitsToInt(v.w);
  int q = (flags >> 6) & 3;
  int k = (flags >> 12) & 3;
  is_proxy = 0;
  is_geometry = 0.0;
  line_kind = 0.0;
  vertex_pos = vec4(0.0);
  vertex = vec2(0.0);
  model_pos = vec3(0.0);

  if ((flags & MANIP_TORUS_FORCE_SPHERE) != 0) {
    vertex_col = COL_SPHERE;
    is_proxy = 1;
    vertex_pos = M * vec4(v.xyz, 1.0);
    gl_Position = PV * vertex_pos;
    return;
  }
  if ((flags & MANIP_TORUS_FORCE_TWIST_ARROW_HEAD) != 0) {
    vertex_col = twist_hovered(q) ? COL_WHITE : COL_ARROW;
    gl_Position = PV * quarter_turn(float(q) * PI / 2.0) * M_twist * vec4(v.xyz, 1.0);
    is_geometry = 1.0;
    return;
  }
  if ((flags & MANIP_TORUS_FORCE_REPEL_ARROW_HEAD) != 0) {
    vertex_col = repel_hovered(q) ? COL_WHITE : COL_ARROW;
    vec3 b = v.xyz;
    float D = repel / 2.0 - 1.0;
    if (repel < 0.0) {
      b.y = -b.y;
      D = repel / 2.0 + 2.0;
    }
    if (k == 0)
      b.xy = vec2(b.x, b.y - D);
    else if (k == 1)
      b.xy = vec2(b.y - D, -b.x);
    else if (k == 2)
      b.xy = vec2(b.x, D - b.y);
    else
      b.xy = vec2(D - b.y, -b.x);
    gl_Position = PV * quarter_turn(float(q) * PI / 2.0) * M_repel * vec4(b, 1.0);
    is_geometry = 1.0;
    return;
  }
  if ((flags & MANIP_TORUS_FORCE_PUSH_ARROW_HEAD) != 0) {
    vertex_col = push_hovered() ? COL_WHITE : COL_ARROW;
    gl_Position = PV * quarter_turn(float(q) * PI) * M_push * vec4(v.xyz, 1.0);
    is_geometry = 1.0;
    return;
  }

  int i1 = floatBitsToInt(v.z) & 0xffff;
  vec4 l0 = line_vertices[i1];
  vec3 a0 = l0.xyz, a1 = line_vertices[i1 + 1].xyz;
  vec2 corner = overlay_stripe_corner(gl_VertexID);
  vertex_col = overlay_unpack_color(floatBitsToUint(l0.w));
  vec4 w0, w1;
  bool collapsed = false;
  if ((flags & MANIP_TORUS_FORCE_TWIST_ARROW) != 0) {
    if (twist_hovered(q)) vertex_col = COL_WHITE;
    else vertex_col = COL_ARROW;
    mat4 G = quarter_turn(float(q) * PI / 2.0) * M_noscale;
    w0 = G * vec4(a0, 1.0);
    w1 = G * vec4(a1, 1.0);
    collapsed = twist == 0.0;
    line_kind = 3.0;
  } else if ((flags & MANIP_TORUS_FORCE_REPEL_ARROW) != 0) {
    vertex_col = repel_hovered(q) ? COL_WHITE : COL_ARROW;
    mat4 G = quarter_turn(float(q) * PI / 2.0) * M_noscale;
    w0 = G * vec4(a0, 1.0);
    w1 = G * vec4(a1, 1.0);
    w0 /= w0.w;
    w1 /= w1.w;
    // The grown part of the arm: from the centre outward for a positive
    // repel, from the outer end inward for a negative one.
    float r = repel / 2.0;
    if (r > 0.0)
      w0 = r * w0 + (1.0 - r) * w1;
    else
      w1 = (1.0 - abs(r)) * w0 + abs(r) * w1;
    collapsed = repel == 0.0;
    line_kind = -1.0;
  } else if ((flags & MANIP_TORUS_FORCE_PUSH_ARROW) != 0) {
    vertex_col = push_hovered() ? COL_WHITE : COL_ARROW;
    w0 = torus_M_ntr * vec4(light_r3 * a0, 1.0);
    w1 = torus_M_ntr * vec4(light_r3 * a1, 1.0);
    collapsed = push == 0.0;
    line_kind = 2.0;
  } else {
    w0 = torus_M_ntr * vec4(light_r3 * a0, 1.0);
    w1 = torus_M_ntr * vec4(light_r3 * a1, 1.0);
    line_kind = 1.0;
  }
  vec3 s3 = w0.xyz / w0.w, e3 = w1.xyz / w1.w;
  vec3 d = e3 - s3;
  float t0, t1;
  if (collapsed || dot(d, d) == 0.0 || !overlay_clip_stripe(s3, e3, cam_pos, cam_f, normals, t0, t1)) {
    gl_Position = vec4(0.0);
    return;
  }
  vec4 c0 = PV * vec4(s3, 1.0), c1 = PV * vec4(e3, 1.0);
  vec4 p0 = PV * vec4(s3 + d * t0, 1.0), p1 = PV * vec4(s3 + d * t1, 1.0);
  vertex = vec2(corner.x * 2.0 - 1.0, corner.y);
  model_pos = mix(a0, a1, corner.x);
  gl_Position = overlay_stripe_position(p0.xy / p0.w, p1.xy / p1.w, corner, 2.0, res,
                                        mix(c0.z / c0.w, c1.z / c1.w, corner.x));
}
