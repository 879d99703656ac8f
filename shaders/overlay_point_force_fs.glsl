#version 440 core
// Point force: a faint fill where the view ray passes within the inner
// radius, a dark veil out to the outer radius, a thin outline along the
// outer silhouette; the circles' far halves dashed at half strength.
#include "shaders/overlay_stripe.glinc"
#include "shaders/overlay_node_stripe.glinc"

flat in vec4 color;
flat in int is_proxy;
in vec4 world;
in vec2 vertex;
in vec3 model_pos;
in float hg;

uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform vec3 light_pos;
uniform float light_r;
uniform float light_r2;
uniform int use_ortho;

layout(location = 0) out vec4 o_color;

const vec4 COL_SPHERE = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 0.1);
const vec4 COL_SPHERE_OUTER = vec4(0.0, 0.0, 0.0, 0.4);
const vec4 COL_OUTLINE = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 0.2);

// Distance from the centre to the ray's closest point.
float miss_distance(vec3 ro, vec3 rd) {
  float t = -dot(ro - light_pos, rd) / dot(rd, rd);
  return length(ro + t * rd - light_pos);
}

// 1 inside radius r, falling to 0 over one percent of it; 0 for r = 0.
float inside(float l, float r) { return r > 0.0 ? 1.0 - clamp((l - r) / r * 100.0, 0.0, 1.0) : 0.0; }

void main() {
  vec4 c = color;
  if (is_proxy != 0) {
    vec3 q = world.xyz / world.w;
    // An orthographic ray leaves the camera plane at this fragment.
    vec3 ro = use_ortho == 1 ? q - cam_f * dot(q - cam_pos, cam_f) : cam_pos;
    vec3 rd = use_ortho == 1 ? cam_f : normalize(q - cam_pos);
    float l = miss_distance(ro, rd);
    float alpha_inner = inside(l, light_r);
    float alpha_outer = inside(l, light_r2);
    vec3 dx = 0.5 * dFdx(q), dy = 0.5 * dFdy(q);
    bool edge = false;
    for (int k = 0; k < 4; ++k) {
      float sx = (k == 0 || k == 3) ? -1.0 : 1.0;
      float sy = k < 2 ? -1.0 : 1.0;
      vec3 qc = q + sx * dx + sy * dy;
      vec3 roc = use_ortho == 1 ? qc - cam_f * dot(qc - cam_pos, cam_f) : cam_pos;
      vec3 rdc = use_ortho == 1 ? cam_f : normalize(qc - cam_pos);
      if ((inside(miss_distance(roc, rdc), light_r2) != 0.0) != (alpha_outer != 0.0)) edge = true;
    }
    c = edge ? COL_OUTLINE : COL_SPHERE * alpha_inner + COL_SPHERE_OUTER * (1.0 - alpha_inner) * alpha_outer;
    o_color = node_overlay_output(c);
    return;
  }
  c.a *= 1.0 - abs(vertex.y);
  if (hg > 0.0) {
    float g = sqrt(length(light_pos - cam_pos) / light_r);
    vec3 m = model_pos;
    float a = atan(m.y, m.x) + atan(m.z, m.x) + atan(m.z, m.y);
    int i = int(a / 3.14159 * 180.0 / g);
    if ((i & 1) == 0)
      c.a = 0.0;
    else
      c.a *= 0.5;
  }
  o_color = node_overlay_output(c);
}
