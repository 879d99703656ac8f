#version 440 core
// Vorticity confinement: pushes the velocity along the direction that
// sharpens the vortices, on the fine grid and optionally the coarse one
// (VORTICITY_WITHOUT_LARGE builds the coarse one out).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform float vorticity;
uniform float vorticity_velocity;
uniform float vorticity_temperature;
uniform float vorticity_smoke;
uniform float vorticity_constant;
uniform float large_vorticity;
uniform float vorticity_ramp;  // 1 / the ramp setting
uniform float u_dt;

layout(binding = 0) uniform sampler3D curl_in;
layout(binding = 1) uniform sampler3D velocity_in;
layout(binding = 2) uniform sampler3D voxels_in;
layout(binding = 3) uniform sampler3D coarse_curl_in;
layout(binding = 4) uniform sampler3D coarse_velocity_in;
layout(binding = 0) writeonly uniform image3D velocity_out;
// curl_in again, for the taps: a CPU rasteriser loads texels from an image at
// little more than half the cost of a fetch through a sampler.
layout(binding = 1, rgba16f) readonly uniform image3D curl_taps;

vec3 normalise_gradient(vec3 n) { return n / (length(n) + 1e-6); }

float ramp(float magnitude) {
  return vorticity_ramp <= 1000.0 ? pow(min(magnitude * vorticity_ramp, 1.0), 3.0) : 1.0;
}

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  ivec3 size = textureSize(velocity_in, 0);
  if (any(greaterThanEqual(index, size))) return;
  vec3 uvw = (vec3(index) + 0.5) / vec3(size);
  bool inside = all(greaterThan(index, ivec3(0))) && all(lessThan(index, size - 1));

  vec4 wM = vec4(0.0);
  vec3 N = vec3(0.0);
  for (int k = 0; k < 8; ++k) {
    ivec3 o = ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
    vec4 w = imageLoad(curl_taps, min(index + o, size - 1));
    wM += w * 0.125;
    for (int a = 0; a < 3; ++a) N[a] += (o[a] == 1 ? 0.25 : -0.25) * w.w;
  }
  N = normalise_gradient(N) * ramp(wM.w);

  float speed = length(texture(coarse_velocity_in, uvw).xyz);
  if (speed > 0.0) speed = log2(speed + 1.0);
  vec4 d = texelFetch(voxels_in, index, 0);
  float mask = vorticity_velocity * speed + vorticity_temperature * d.y * 0.00025 + vorticity_smoke * d.x +
               vorticity_constant;
  vec3 base = cross(N, wM.xyz);

  vec3 large = vec3(0.0);
#ifndef VORTICITY_WITHOUT_LARGE
  if (large_vorticity > 0.0) {
    vec3 c = vec3(textureSize(coarse_curl_in, 0));
    vec3 L = vec3(ivec3(uvw * c + 0.5));
    vec3 sub = vec3(index % 4) * 0.25 + 0.125;
    vec3 n2;
    for (int a = 0; a < 3; ++a) {
      vec3 e = vec3(0.0);
      e[a] = 1.0;
      n2[a] = texture(coarse_curl_in, (L + e + sub) / c).w - texture(coarse_curl_in, (L - e + sub) / c).w;
    }
    vec4 w2 = texture(curl_in, uvw);
    n2 = normalise_gradient(n2) * ramp(w2.w);
    large = cross(n2, w2.xyz);
  }
#endif

  vec4 v = texelFetch(velocity_in, index, 0);
  v.xyz += (inside ? 1.0 : 0.0) * mask * (vorticity * base + large_vorticity * large) * u_dt * 60.0;
  imageStore(velocity_out, index, vec4(v.xyz, wM.w));
}
