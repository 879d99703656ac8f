#version 440 core
// Line force: the inner cylinder's faint fill, the dark veil out to the
// outer cylinder and its outline; arrows solid; rings dashed where hidden,
// the axis dashed along its length.
#include "shaders/overlay_cylinder.glinc"

flat in vec4 vertex_col;
flat in int is_proxy;
in vec4 vertex_pos;
in vec2 vertex;
in vec3 model_pos;
in vec2 horizon_ground;
flat in float is_geometry;

uniform vec2 res;
uniform vec2 ortho_ndc_multiplier;
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;
uniform vec3 light_pos;
uniform vec3 light_pos_outer;
uniform vec3 light_to;
uniform vec3 light_to_outer;
uniform float orthographic_width;
uniform float light_r;
uniform float light_r2;
uniform int use_ortho;

layout(location = 0) out vec4 o_color;

const vec4 COL_SPHERE = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 0.1);
const vec4 COL_SPHERE_OUTER = vec4(0.0, 0.0, 0.0, 0.4);
const vec4 COL_OUTLINE = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 0.2);
const float PI = 3.14159;

vec4 premultiplied(vec4 c) { return vec4(pow(c.rgb, vec3(2.2)) * c.a, c.a); }

bool hits_outer(vec3 ro, vec3 rd) {
  return light_r2 > 0.0 && cyl_intersect(ro, rd, light_pos_outer, light_to_outer, light_r2).x > 0.0;
}

void main() {
  vec4 c = vertex_col;
  if (is_geometry != 0.0) {
    o_color = premultiplied(c);
    return;
  }
  // The viewer of this pixel: on the camera plane for an orthographic view.
  vec2 ndc = (gl_FragCoord.xy / res * 2.0 - 1.0) * ortho_ndc_multiplier;
  vec3 eye = use_ortho == 0 ? cam_pos : cam_pos + cam_r * ndc.x * orthographic_width + cam_u * ndc.y * orthographic_width;
  if (is_proxy != 0) {
    vec3 P = vertex_pos.xyz / vertex_pos.w;
    vec3 ray = use_ortho == 1 ? cam_f : normalize(P - eye);
    bool inner = light_r > 0.0 && cyl_intersect(eye, ray, light_pos, light_to, light_r).x > 0.0;
    bool outer = hits_outer(eye, ray);
    vec3 dx = dFdx(P) * 0.5, dy = dFdy(P) * 0.5;
    bool edge = hits_outer(eye, normalize(P - dx - dy - eye)) != outer ||
                hits_outer(eye, normalize(P + dx - dy - eye)) != outer ||
                hits_outer(eye, normalize(P + dx + dy - eye)) != outer ||
                hits_outer(eye, normalize(P - dx + dy - eye)) != outer;
    float fi = inner ? 1.0 : 0.0, fo = outer ? 1.0 : 0.0;
    c = edge ? COL_OUTLINE : COL_SPHERE * fi + COL_SPHERE_OUTER * (1.0 - fi) * fo;
    o_color = premultiplied(c);
    return;
  }
  c.a *= 1.0 - abs(vertex.y);
  if (horizon_ground.x > 0.0) {
    float ds = sqrt(length(light_pos - eye) / light_r);
    vec3 m = model_pos;
    float angle = atan(m.y, m.x) + atan(m.z, m.x) + atan(m.z, m.y);
    if ((int(angle / PI * 180.0 / ds) & 1) == 0)
      c.a = 0.0;
    else
      c.a *= 0.5;
  }
  if (horizon_ground.y != 0.0 && (int((length(model_pos) + 1000.0) * 40.0) & 1) != 0) c.a = 0.0;
  o_color = premultiplied(c);
}
