#version 440 core
// Solid field arrows: lit from the camera, never darker than 0.6 of their
// colour, discarded where the scene is nearer.
layout(binding = 0) uniform sampler2D distance_sampler;

flat in vec4 color;
in vec3 normal;
in float dist;

uniform vec2 res;
uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;

layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = color;
  vec3 l = normalize(-cam_f + 0.0 * cam_r);
  c.rgb *= max(0.6, dot(normalize(normal), l));
  vec2 tr = min(res, vec2(1920.0, 1080.0));
  if (dist > texelFetch(distance_sampler, ivec2(gl_FragCoord.xy / res * tr), 0).w) discard;
  o_color = vec4(pow(c.rgb, vec3(2.2)) * c.a, c.a);
}
