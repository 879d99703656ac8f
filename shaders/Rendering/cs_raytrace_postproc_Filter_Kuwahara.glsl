#version 440 core
// The Kuwahara filter: each texel moves towards the mean of the least
// varied of the four squares that meet at it, flattening texture while
// keeping edges.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;
uniform float kuwahara_intensity;
uniform float kuwahara_radius;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  int r = max(1, int(floor(kuwahara_radius)));
  ivec2 last = textureSize(image_sampler, 0) - 1;
  // Upper-left, upper-right, lower-right, lower-left, rows counted down.
  const ivec2 corner[4] = ivec2[4](ivec2(-1, -1), ivec2(1, -1), ivec2(1, 1), ivec2(-1, 1));
  vec4 c = texelFetch(image_sampler, p, 0);
  vec3 best = c.rgb;
  float lowest = 100.0;
  float count = float((r + 1) * (r + 1));
  for (int k = 0; k < 4; ++k) {
    vec3 sum = vec3(0.0), squares = vec3(0.0);
    for (int j = 0; j <= r; ++j)
      for (int i = 0; i <= r; ++i) {
        vec3 s = clamp(texelFetch(image_sampler, clamp(p + corner[k] * ivec2(i, j), ivec2(0), last), 0).rgb, 0.0, 10.0);
        sum += s;
        squares += s * s;
      }
    vec3 m = sum / count;
    vec3 v = squares / count - m * m;
    float sigma2 = v.r + v.g + v.b;
    if (sigma2 < lowest) {
      lowest = sigma2;
      best = m;
    }
  }
  imageStore(out_image, p, vec4(mix(c.rgb, best, kuwahara_intensity), c.a));
}
