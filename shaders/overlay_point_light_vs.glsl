#version 440 core
// Point light: the bulb's three great circles (far halves dashed), its
// silhouette circle as the eye sees it, a dashed plumb line down to the
// ground and a cross on the ground below the light.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"
#include "shaders/overlay_node_stripe.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PV;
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
out vec2 vertex;
out vec3 model_pos;
out vec2 horizon;

void main() {
  vec4 v = vertices[gl_VertexID];
  int mode = floatBitsToInt(v.w);
  int id1 = floatBitsToInt(v.z) & 0xffff;
  vec4 l0 = line_vertices[id1];
  vec3 p0 = l0.xyz;
  vec3 p1 = line_vertices[id1 + 1].xyz;
  color = overlay_unpack_color(floatBitsToUint(l0.w));
  vertex = vec2(0.0);
  model_pos = vec3(0.0);
  horizon = vec2(0.0, -1.0);

  // The sphere seen from the eye: the tangent cone touches it on a circle of
  // radius h whose plane lies z from the eye. With the eye inside the bulb
  // there is no such circle.
  float r = light_r;
  float d = length(cam_pos - light_pos);
  bool outside = d > r;
  float q = sqrt(max(d * d - r * r, 0.0));
  float h = q * r / d;
  float z = q * q / d;
  vec3 c = normalize(light_pos - cam_pos);

  vec3 a, b;
  bool circle = false, plumb = false;
  if ((mode & MANIP_POINT_LIGHT_LOOK_AT_CIRCLE) != 0) {
    if (!outside) {
      gl_Position = vec4(0.0);
      return;
    }
    vec3 rc = cross(c, vec3(0.0, 0.0, 1.0));
    // Seen straight from above or below any perpendicular pair serves.
    if (dot(rc, rc) < 1e-12) rc = cross(c, vec3(0.0, 1.0, 0.0));
    vec3 right = normalize(rc);
    vec3 up = normalize(cross(c, right));
    a = cam_pos + z * c + h * (p0.x * right + p0.y * up);
    b = cam_pos + z * c + h * (p1.x * right + p1.y * up);
  } else if ((mode & MANIP_POINT_LIGHT_DOWN_TO_GROUND) != 0) {
    a = light_pos;
    b = vec3(light_pos.xy, ground_position.z);
    plumb = true;
  } else if ((mode & MANIP_POINT_LIGHT_GROUND_CROSS) != 0) {
    vec3 o = vec3(light_pos.xy, ground_position.z);
    a = p0 + o;
    b = p1 + o;
  } else {
    a = p0 * r + light_pos;
    b = p1 * r + light_pos;
    circle = true;
  }

  Node_Stripe s = node_stripe(a, b, PV, cam_pos, cam_f, normals, res, gl_VertexID, 2.0);
  gl_Position = s.position;
  vertex = vec2(s.corner.x * 2.0 - 1.0, s.corner.y);
  vec3 pt = mix(s.a, s.b, s.corner.x);
  if (plumb) {
    model_pos = pt;
    horizon.y = 1.0;
  } else if (circle) {
    // Beyond the silhouette plane lies the far half of the sphere.
    vec3 cp = z * c;
    horizon.x = dot(pt - cam_pos, cp) - dot(cp, cp);
    if (dot(c, cam_f) < 0.0) horizon.x = -horizon.x;
    if (!outside) horizon.x = -1.0;
    model_pos = mix(p0, p1, s.corner.x);
  }
}
