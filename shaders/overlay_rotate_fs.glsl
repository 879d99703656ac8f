#version 440 core
// Rotate gizmo shading, premultiplied: the sphere cut at the gizmo radius
// with a soft rim, the swept sector shaded by the turns it covers, stripes
// soft across and cut behind the silhouette, and the soft axis line.
flat in vec4 vertex_col;
in vec4 position;
flat in int surface;
flat in int axis_line;
in float across;
in vec2 stripe;
in float horizon;

uniform float angle_start;
uniform float angle_end;
uniform int arc_mode;
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;
uniform vec3 cam_pos_ortho;
uniform vec3 light_pos;
uniform float orthographic_width;
uniform float light_r;
uniform int cam_ortho;
uniform vec2 ortho_ndc_multiplier;
uniform vec2 res;

layout(location = 0) out vec4 o_color;

const float TAU = 6.283185307179586;

// Whether q lies in the wedge from the origin between the rays through ds
// and de (at any distance).
bool in_wedge(vec2 q, vec2 ds, vec2 de) {
  float den = (ds.y - de.y) * (0.0 - de.x) + (de.x - ds.x) * (0.0 - de.y);
  float ws = ((de.y - 0.0) * (q.x - de.x) + (0.0 - de.x) * (q.y - de.y)) / den;
  float wo = ((ds.y - de.y) * (q.x - de.x) + (de.x - ds.x) * (q.y - de.y)) / den;
  float we = 1.0 - wo - ws;
  return ws >= 0.0 && we >= 0.0;
}

vec4 premultiplied(vec3 rgb, float alpha) { return vec4(pow(rgb, vec3(2.2)) * alpha, alpha); }

void main() {
  vec3 rgb = vertex_col.rgb;
  float alpha = vertex_col.a;

  if (surface == 3) {
    vec2 n = (gl_FragCoord.xy / res * 2.0 - 1.0) * ortho_ndc_multiplier;
    vec3 C = cam_ortho == 0 ? cam_pos : cam_pos_ortho + cam_r * n.x * orthographic_width + cam_u * n.y * orthographic_width;
    vec3 ray = cam_ortho == 0 ? normalize(position.xyz / position.w - C) : cam_f;
    float t = -dot(C - light_pos, ray) / dot(ray, ray);
    float l = length(C + t * ray - light_pos);
    alpha *= 1.0 - clamp(100.0 * (l - light_r / 1.15) / light_r, 0.0, 1.0);
    o_color = premultiplied(rgb, alpha);
    return;
  }

  if (surface == 1) {
    vec2 p = position.xy / position.w;
    vec2 ds = vec2(cos(angle_start), sin(angle_start));
    vec2 de = vec2(cos(angle_end), sin(angle_end));
    float k0 = trunc(angle_start / TAU);
    float s2 = angle_start - TAU * k0;
    float e2 = angle_end - TAU * k0;
    float mid = (s2 + e2) / 2.0;
    vec2 dm = vec2(cos(mid), sin(mid));
    float n = trunc(abs(angle_end - angle_start) / TAU);
    bool odd = mod(n, 2.0) == 1.0;
    bool mid_in = in_wedge(dm, ds, de);
    bool large = (!mid_in && !odd) || (mid_in && odd);
    bool p_in = in_wedge(p, ds, de);
    bool outside = (p_in && large) || (!p_in && !large);
    if (arc_mode == 1) {
      if (length(p) > 1.0) discard;
      alpha = outside ? 1.0 - pow(0.5, n) : 1.0 - pow(0.5, n + 1.0);
    } else if (outside && n == 0.0) {
      discard;
    }
  } else if (surface == 2) {
    alpha *= 1.0 - pow(abs(stripe.y), 4.0);
    if (horizon > 0.0) discard;
    o_color = premultiplied(rgb, alpha);
    return;
  }

  if (axis_line != 0) alpha = 0.9 * (1.0 - smoothstep(0.0, 1.0, abs(across)));
  o_color = premultiplied(rgb, alpha);
}
