#version 440 core
// Smooths the expanded motion vectors with a separable smoothstep window of
// radius 3 * innerBlurRadius + 1; texels outside the image count as empty.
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

float falloff(float d) {
  float t = clamp(1.0 - d / (3.0 * innerBlurRadius + 1.0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = textureSize(in_sampler, 0);
  if (any(greaterThanEqual(p, size))) return;
  int R = int(3.0 * innerBlurRadius + 0.5);
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int j = -R; j <= R; ++j)
    for (int i = -R; i <= R; ++i) {
      ivec2 q = p + ivec2(i, j);
      bool inside = all(greaterThanEqual(q, ivec2(0))) && all(lessThan(q, size));
      vec4 s = inside ? decode(texelFetch(in_sampler, q, 0)) : vec4(0.0);
      float w = falloff(abs(float(i))) * falloff(abs(float(j)));
      weights += w;
      sum += w * s;
    }
  vec4 v = sum / max(weights, 1e-30);
  imageStore(out_image, p, vec4(v.xyz * 0.5 + 0.5, 1.0));
}
