#version 440 core
// Point force: a proxy cube around the outer falloff sphere, over which the
// fragment stage ray-casts both spheres, and the inner sphere's three great
// circles, their far halves dashed.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"
#include "shaders/overlay_node_stripe.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PV;
uniform mat4 M;
uniform vec2 res;
uniform vec4 normals[4];
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform vec3 light_pos;
uniform float light_r;
uniform float light_r2;
uniform int use_ortho;
uniform int hover_mask;
uniform vec3 ground_position;

const vec4 COL_RED = vec4(1.0, 0.0, 0.0, 1.0);
const vec4 COL_GREEN = vec4(0.0, 1.0, 0.0, 1.0);
const vec4 COL_BLUE = vec4(0.0, 0.0, 1.0, 1.0);
const vec4 COL_WHITE = vec4(1.0);

flat out vec4 color;
flat out int is_proxy;
out vec4 world;
out vec2 vertex;
out vec3 model_pos;
out float hg;

void main() {
  vec4 v = vertices[gl_VertexID];
  int mode = floatBitsToInt(v.w);
  vertex = vec2(0.0);
  model_pos = vec3(0.0);
  hg = -1.0;
  world = vec4(0.0);
  if ((mode & MANIP_POINT_FORCE_SPHERE) != 0) {
    is_proxy = 1;
    color = vec4(0.0);
    world = M * vec4(v.xyz, 1.0);
    gl_Position = PV * world;
    return;
  }
  is_proxy = 0;
  int id1 = floatBitsToInt(v.z) & 0xffff;
  vec4 l0 = line_vertices[id1];
  vec3 a0 = l0.xyz, a1 = line_vertices[id1 + 1].xyz;
  color = overlay_unpack_color(floatBitsToUint(l0.w));

  // The inner sphere's horizon as the camera sees it; none with the camera
  // inside it.
  float r1 = light_r;
  float d = length(cam_pos - light_pos);
  float s = sqrt(max(d * d - r1 * r1, 0.0));
  vec3 u = normalize(light_pos - cam_pos);
  vec3 P = (s * s / d) * u;

  Node_Stripe st = node_stripe(a0 * r1 + light_pos, a1 * r1 + light_pos, PV, cam_pos, cam_f, normals, res,
                               gl_VertexID, 2.0);
  gl_Position = st.position;
  vertex = vec2(st.corner.x * 2.0 - 1.0, st.corner.y);
  model_pos = mix(a0, a1, st.corner.x);
  hg = dot(mix(st.a, st.b, st.corner.x) - cam_pos, P) - dot(P, P);
  if (dot(u, cam_f) < 0.0) hg = -hg;
  if (!(d > r1)) hg = -1.0;
}
