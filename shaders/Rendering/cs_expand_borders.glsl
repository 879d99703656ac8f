#version 440 core
// Grows the motion vectors of covered texels outward: each texel becomes the
// coverage-weighted mean of its window, kept as it was where the whole
// window is covered. Vectors are stored as xyz * 0.5 + 0.5 with the coverage
// in alpha; a texel of all zeros is empty.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D in_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float outerBlurRadius;
uniform float innerBlurRadius;

vec4 decode(vec4 t) {
  if (t.r + t.g + t.b + t.a == 0.0) t = vec4(0.5, 0.5, 0.5, 0.0);
  return vec4((t.xyz - 0.5) * 2.0, t.a);
}

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(in_sampler, 0);
  if (any(greaterThanEqual(p, size))) return;
  int R = int(3.0 * outerBlurRadius + 0.5);
  ivec2 lo = ivec2(1), hi = max(size - 2, ivec2(1));
  vec4 sum = vec4(0.0);
  float weights = 0.0, count = 0.0;
  for (int j = -R; j <= R; ++j)
    for (int i = -R; i <= R; ++i) {
      vec4 s = decode(texelFetch(in_sampler, clamp(p + ivec2(i, j), lo, hi), 0));
      count += 1.0;
      weights += s.a;
      sum += s.a * s;
    }
  // A window without any coverage has nothing to spread: a neutral vector.
  if (weights <= 0.0) {
    imageStore(out_image, p, vec4(0.5, 0.5, 0.5, 0.0));
    return;
  }
  float coverage = weights / count;
  vec4 centre = decode(texelFetch(in_sampler, p, 0));
  vec4 v = mix(centre, sum / weights, 1.0 - pow(coverage, 4.0));
  imageStore(out_image, p, vec4(v.xyz * 0.5 + 0.5, pow(coverage, 0.25)));
}
