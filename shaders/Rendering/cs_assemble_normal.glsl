#version 440 core
// The normal map from the six directional renders (red channel: the light
// arriving from right, left, up, down, forward, back): x from right against
// left, y from up against down, z from the front; faded towards the flat
// normal where little light arrives.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D light_right;
layout(binding = 1) uniform sampler2D light_left;
layout(binding = 2) uniform sampler2D light_up;
layout(binding = 3) uniform sampler2D light_down;
layout(binding = 4) uniform sampler2D light_forward;
layout(binding = 5) uniform sampler2D light_back;
layout(binding = 0) writeonly uniform image2D output_image;

uniform ivec2 size;
uniform float normal_intensity;
uniform bool normal_normalize;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, size))) return;
  float R = texelFetch(light_right, p, 0).r, L = texelFetch(light_left, p, 0).r;
  float U = texelFetch(light_up, p, 0).r, D = texelFetch(light_down, p, 0).r;
  float F = texelFetch(light_forward, p, 0).r, B = texelFetch(light_back, p, 0).r;
  float m = max(max(max(R, L), max(U, D)), max(F, B));
  vec3 rgb = vec3(0.5 + clamp(R / 2.0, 0.0, 1.0) - clamp(L / 2.0, 0.0, 1.0),
                  0.5 + clamp(U / 2.0, 0.0, 1.0) - clamp(D / 2.0, 0.0, 1.0), 0.5 + clamp(F / 2.0, 0.0, 1.0));
  rgb = mix(vec3(0.5, 0.5, 1.0), rgb, clamp(m, 0.0, 1.0) * normal_intensity);
  if (normal_normalize) {
    vec2 n = (rgb.xy - 0.5) * 2.0;
    rgb.z = 0.5 + 0.5 * sqrt(1.0 - clamp(dot(n, n), 0.0, 1.0));
  }
  imageStore(output_image, p, vec4(rgb, 1.0));
}
