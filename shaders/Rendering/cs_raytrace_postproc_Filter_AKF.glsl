#version 440 core
// The anisotropic Kuwahara filter: the neighbourhood is an ellipse along
// the flow (longer where the flow is more anisotropic), split into eight
// smooth sectors weighted by the sector kernel; the sector means are
// blended, the calmer sectors (smaller colour variance) counting more.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 1) uniform sampler2D flow_sampler;
layout(binding = 2) uniform sampler2D kernel_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;
uniform float radius;
uniform float q;
uniform float alpha;

const int N = 8;
const int REACH = 6;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  vec2 size = vec2(textureSize(image_sampler, 0));
  vec4 flow = texelFetch(flow_sampler, p, 0);
  float phi = flow.z, A = flow.w;
  float a = radius * clamp((alpha + A) / alpha, 0.1, 2.0);
  float b = radius * clamp(alpha / (alpha + A), 0.1, 2.0);
  float cos_phi = cos(phi), sin_phi = sin(phi);
  // Offsets along the flow land on the ellipse's first axis.
  vec2 scale = vec2(0.5 / a, 0.5 / b);
  const float c45 = 0.70710678118654752;
  vec4 m[N];
  vec3 s[N];
  float w_sum[N];
  for (int k = 0; k < N; ++k) {
    m[k] = vec4(0.0);
    s[k] = vec3(0.0);
    w_sum[k] = 0.0;
  }
  for (int j = -REACH; j <= REACH; ++j)
    for (int i = -REACH; i <= REACH; ++i) {
      vec2 v = scale * vec2(cos_phi * float(i) + sin_phi * float(j), -sin_phi * float(i) + cos_phi * float(j));
      if (dot(v, v) > 0.25) continue;
      vec4 c = textureLod(image_sampler, (vec2(p) + 0.5 + vec2(i, j)) / size, 0.0);
      for (int k = 0; k < N; ++k) {
        float w = textureLod(kernel_sampler, vec2(0.5) + v, 0.0).x;
        m[k] += c * w;
        s[k] += c.rgb * c.rgb * w;
        w_sum[k] += w;
        v = vec2(c45 * v.x - c45 * v.y, c45 * v.x + c45 * v.y);
      }
    }
  vec4 out_sum = vec4(0.0);
  float weights = 0.0;
  for (int k = 0; k < N; ++k) {
    if (!(w_sum[k] > 0.0)) continue;
    vec4 mean = m[k] / w_sum[k];
    vec3 variance = max(s[k] / w_sum[k] - mean.rgb * mean.rgb, vec3(0.0));
    float sigma2 = 255.0 * (variance.r + variance.g + variance.b);
    float w = 1.0 / (1.0 + (sigma2 > 0.0 ? pow(sigma2, 0.5 * q) : 0.0));
    out_sum += w * mean;
    weights += w;
  }
  imageStore(out_image, p, weights > 0.0 ? out_sum / weights : texelFetch(image_sampler, p, 0));
}
