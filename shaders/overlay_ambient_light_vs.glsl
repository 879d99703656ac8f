#version 440 core
// Ambient light: a hemisphere wireframe of constant size on screen, and a
// proxy cube over which the fragment stage finds three translucent discs.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"
#include "shaders/overlay_node_stripe.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PV;
uniform mat4 M;
uniform vec2 res;
uniform vec3 ground_position;
uniform vec4 normals[4];
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform vec3 light_pos;
uniform float light_r;
uniform int use_ortho;
uniform int hover_mask;

flat out vec4 color;
flat out int is_disc;
out vec2 vertex;
out vec4 world;

void main() {
  vec4 v = vertices[gl_VertexID];
  int mode = floatBitsToInt(v.w);
  vertex = vec2(0.0);
  world = vec4(0.0);
  if ((mode & MANIP_AMBIENT_LIGHT_SPHERE) != 0) {
    color = vec4(0.1, 0.1, 0.1, 0.7);
    is_disc = 1;
    world = M * vec4(v.xyz, 1.0);
    gl_Position = PV * world;
    return;
  }
  is_disc = 0;
  int id1 = floatBitsToInt(v.z) & 0xffff;
  vec4 l0 = line_vertices[id1];
  color = overlay_unpack_color(floatBitsToUint(l0.w));
  vec4 a = M * vec4(l0.xyz, 1.0);
  vec4 b = M * vec4(line_vertices[id1 + 1].xyz, 1.0);
  Node_Stripe s = node_stripe(a.xyz / a.w, b.xyz / b.w, PV, cam_pos, cam_f, normals, res, gl_VertexID, 2.0);
  gl_Position = s.position;
  vertex = vec2(s.corner.x * 2.0 - 1.0, s.corner.y);
}
