#version 440 core
// Lens dispersion: the image sampled along a barrel distortion that grows
// with the sample's spectral position, red to blue, and averaged with
// spectral weights.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;
uniform float chromatic_abb_distort;
uniform int chromatic_abb_iterations;

vec4 spectrum(float t) {
  float lo = t <= 0.5 ? 1.0 : 0.0;
  float r = clamp((t - 1.0 / 6.0) / (4.0 / 6.0), 0.0, 1.0);
  float s = clamp(1.0 - abs(2.0 * r - 1.0), 0.0, 1.0);
  return pow(vec4(lo, 1.0, 1.0 - lo, 1.0) * vec4(1.0 - s, s, 1.0 - s, 1.0), vec4(1.0 / 2.2));
}

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  vec2 size = vec2(cvsWidth, cvsHeight);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  vec2 uv = (vec2(p) + 0.5) / size;
  vec2 d = uv - 0.5;
  int n = max(chromatic_abb_iterations, 1);
  vec4 sum = vec4(0.0), weights = vec4(0.0);
  for (int i = 0; i < n; ++i) {
    float t = float(i) / float(n);
    vec4 w = spectrum(t);
    vec2 q = d * mix(1.0, 0.96, chromatic_abb_distort) + 0.5 + d * dot(d, d) * 0.25 * chromatic_abb_distort * t;
    sum += w * texture(image_sampler, q);
    weights += w;
  }
  imageStore(out_image, p, sum / max(weights, vec4(1e-30)));
}
