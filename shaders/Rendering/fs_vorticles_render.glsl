#version 440 core
// A bright ring whose opening grows with the spin; alpha carries the
// distance to the camera in voxels, measured per fragment (a distance
// interpolated from the corners would bulge between them).
in vec2 quad_uv;
in float spin;
in vec3 world_position;

uniform vec3 cam_pos;
uniform float to_voxel_scale;

layout(location = 0) out vec4 frag_color;

void main() {
  float r = length(quad_uv);
  if (r > 1.0) discard;
  float opening = clamp(abs(spin), 0.0, 1.0);
  float ring = smoothstep(1.0 - 0.5 * opening - 0.1, 1.0 - 0.5 * opening, r) * (1.0 - smoothstep(0.9, 1.0, r));
  frag_color = vec4(vec3(0.25 + 0.75 * ring), length(world_position - cam_pos) * to_voxel_scale);
}
