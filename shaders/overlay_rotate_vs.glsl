#version 440 core
// Rotate gizmo: one draw shows, from the rotate mesh, the rings (front
// halves, the hovered one white), the viewer-facing circle and the shaded
// sphere; while a ring is dragged only that ring, the swept sector, its two
// arrows and the axis line. Each vertex is hidden or placed by comparing
// its flag word with "hover_mask".
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PVM;
uniform mat4 PVM_foreground;
uniform mat4 PVM_arc;
uniform mat4 PVM_arrow_start;
uniform mat4 PVM_arrow_end;
uniform mat4 PV;
uniform mat4 M;
uniform mat4 M_whole;
uniform mat4 M_dir;
uniform int hover_mask;
uniform vec4 line;
uniform vec2 res;
uniform vec4 normals[4];
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;
uniform vec3 light_pos;
uniform float light_r;

flat out vec4 vertex_col;
out vec4 position;
flat out int surface;  // 0 plain, 1 swept sector, 2 stripe, 3 sphere
flat out int axis_line;
out float across;
out vec2 stripe;
out float horizon;

const vec4 COL_RED = vec4(255.0, 45.0, 70.0, 255.0) / 255.0;
const vec4 COL_GREEN = vec4(28.0, 170.0, 2.0, 255.0) / 255.0;
const vec4 COL_BLUE = vec4(0.0, 137.0, 255.0, 255.0) / 255.0;
const vec4 COLORS[4] = vec4[4](COL_RED, COL_GREEN, COL_BLUE, vec4(1.0));
const vec4 COL_SPHERE = vec4(0.1, 0.1, 0.1, 0.3);

vec3 placed(mat4 m, vec3 p) {
  vec4 c = m * vec4(p, 1.0);
  return c.xyz / c.w;
}

// The point of a ring in the ring's own plane (code 0: x, y; 1: x, z; 2: y, z).
vec2 in_plane(vec3 p, int code) { return code == 0 ? p.xy : code == 1 ? p.xz : p.yz; }

void main() {
  vec4 v = vertices[gl_VertexID];
  int f = floatBitsToInt(v.w);
  int m = hover_mask;
  int code = f & MANIP_MODE_MASK;
  bool dragging = (m & MANIP_ROTATE_MASK_AXIS_LINE) != 0;
  surface = (f & MANIP_ROTATE_MASK_PLANE) != 0 ? 1 : 0;
  position = vec4(v.xyz, 1.0);
  axis_line = (f & MANIP_ROTATE_MASK_AXIS_LINE) != 0 ? 1 : 0;
  across = 0.0;
  stripe = vec2(0.0);
  horizon = -1.0;
  vertex_col = COLORS[code];
  gl_Position = vec4(0.0);

  if ((f & m & MANIP_ROTATE_DISABLE_ON_DIR) != 0) return;

  if ((f & MANIP_ROTATE_SPHERE) != 0) {
    if (dragging) return;
    vertex_col = COL_SPHERE;
    surface = 3;
    gl_Position = PVM * vec4(v.xyz, 1.0);
    position = M * vec4(v.xyz, 1.0);
    return;
  }

  if ((f & MANIP_ROTATE_MASK_LINE) != 0) {
    bool needed = !dragging || ((m & MANIP_ROTATE_MASK_X) != 0 && code == 2) ||
                  ((m & MANIP_ROTATE_MASK_Y) != 0 && code == 1) || ((m & MANIP_ROTATE_MASK_Z) != 0 && code == 0);
    if ((m & f) == 0 || !needed) return;
    int i = floatBitsToInt(v.z) & 0xffff;
    vec4 la = line_vertices[i];
    vec3 a = la.xyz;
    vec3 b = line_vertices[i + 1].xyz;
    bool use_dir = (f & MANIP_ROTATE_SPECIAL_DIR) != 0 && (m & MANIP_ROTATE_DISABLE_ON_DIR) != 0;
    vec2 corner = overlay_stripe_corner(gl_VertexID);
    bool look_at = (f & MANIP_ROTATE_LOOK_AT_CIRCLE) != 0;

    // The silhouette of the gizmo sphere seen from the eye; none with the
    // eye inside it, where the rings are drawn whole in their planes.
    float r = light_r / 1.15;
    float L = length(cam_pos - light_pos);
    bool outside = L > r;
    if (look_at && !outside) return;
    bool whole = (code == 0 && (m & MANIP_ROTATE_SHOW_WHOLE_Z) != 0) ||
                 (code == 1 && (m & MANIP_ROTATE_SHOW_WHOLE_Y) != 0) ||
                 (code == 2 && (m & MANIP_ROTATE_SHOW_WHOLE_X) != 0);
    vec3 A, B;
    if (outside && (look_at || whole)) {
      A = placed(M_whole, vec3(in_plane(a, code), 0.0));
      B = placed(M_whole, vec3(in_plane(b, code), 0.0));
    } else {
      A = placed(use_dir ? M_dir : M, a);
      B = placed(use_dir ? M_dir : M, b);
      if (outside && !dragging) {
        float q = sqrt(L * L - r * r);
        float hd = q * r / L;
        float z = q * hd / r;
        vec3 u = normalize(light_pos - cam_pos);
        vec3 P = corner.x == 1.0 ? B : A;
        horizon = dot(P - cam_pos, z * u) - z * z;
      }
    }
    vec4 ca = PV * vec4(A, 1.0);
    vec4 cb = PV * vec4(B, 1.0);
    ca /= ca.w;
    cb /= cb.w;
    vertex_col = overlay_unpack_color(floatBitsToUint(la.w));
    vec2 s = vec2(0.0), e = vec2(0.0);
    float t0, t1;
    vec3 P = A;
    if (overlay_clip_stripe(A, B, cam_pos, cam_f, normals, t0, t1)) {
      vec3 d = B - A;
      vec4 p0 = PV * vec4(A + d * t0, 1.0);
      vec4 p1 = PV * vec4(A + d * t1, 1.0);
      s = p0.xy / p0.w;
      e = p1.xy / p1.w;
      P = A + d * (corner.x == 1.0 ? t1 : t0);
    }
    vec2 thin = vec2(1.0);
    if (!dragging && !look_at) {
      vec3 g = normalize(P - light_pos);
      thin = vec2(max(0.7, 1.0 - abs(dot(cam_r, g))), max(0.7, 1.0 - abs(dot(cam_u, g))));
    }
    float width = look_at ? 1.5 * 1.5 : (!dragging ? 3.333 * 1.5 : 3.333);
    vec2 along = e - s;
    if (dot(along, along) == 0.0) return;
    vec2 nrm = normalize(along.yx) * vec2(-1.0, 1.0);
    vec2 xy = s + along * corner.x + nrm * corner.y * vec2(res.y / res.x, 1.0) * width / res.y * thin;
    gl_Position = vec4(xy, mix(ca.z, cb.z, corner.x), 1.0);
    stripe = vec2(2.0 * corner.x - 1.0, corner.y);
    surface = 2;
    return;
  }

  if ((m & f) == 0) return;

  if ((f & MANIP_ROTATE_MASK_HOVER_FOREGROUND) != 0 && (f & MANIP_ROTATE_MASK_HOVER_XYZ) != 0) {
    gl_Position = PVM_foreground * vec4(v.xyz, 1.0);
    return;
  }

  bool is_axis = (f & MANIP_ROTATE_MASK_AXIS) != 0 && (f & MANIP_ROTATE_MASK_AXIS_LINE) == 0;
  if (is_axis || (f & MANIP_ROTATE_MASK_AXIS_LINE) != 0)
    vertex_col = (m & MANIP_ROTATE_MASK_X) != 0 ? COL_RED : (m & MANIP_ROTATE_MASK_Y) != 0 ? COL_GREEN : COL_BLUE;
  if (is_axis) {
    mat4 place = (f & MANIP_ROTATE_MASK_ARROW_START) != 0 ? PVM_arrow_start
               : (f & MANIP_ROTATE_MASK_ARROW_END) != 0   ? PVM_arrow_end
                                                           : PVM_arc;
    gl_Position = place * vec4(v.xyz, 1.0);
    return;
  }
  if ((f & MANIP_ROTATE_MASK_AXIS_LINE) != 0) {
    vec2 s = line.xy, e = line.zw;
    across = v.y;
    // Mirrored across, as the quad is wound to face away (the line is
    // symmetric across).
    gl_Position = overlay_stripe_position(s, e, vec2((v.x + 1.0) * 0.5, -v.y), 6.666 * res.y / res.x, res, 0.999);
    return;
  }
  gl_Position = PVM * vec4(v.xyz, 1.0);
}
