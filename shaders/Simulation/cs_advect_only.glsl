#version 440 core
// Semi-Lagrangian advection: traces each voxel centre back along the
// velocity (Runge-Kutta of order 1, 2 or 4) and resamples velocity and
// scalars there, linearly or with the 4-point Lagrange kernel.
#include "shaders/Common/enums.glinc"
#define ADVECTION_MODE_VOXEL COOL_COMPILE_TIME_CONSTANT0
#define ADVECTION_MODE_VELOCITY COOL_COMPILE_TIME_CONSTANT1
#define ADVECTION_ACCURACY_MODE COOL_COMPILE_TIME_CONSTANT2
#define UPSCALE_MODE COOL_COMPILE_TIME_CONSTANT3
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform ivec3 u_num_velocity_voxels;
uniform ivec3 u_num_voxel_voxels;
uniform vec3 u_dt_scaled;
uniform float u_dt;
uniform vec3 u_advection_offset_scaled;
uniform vec3 u_advection_offset;
uniform vec3 u_uvw_scale;
uniform float u_upscale_scale;
uniform float u_inverse_upscale_scale;
uniform bool u_colored_smoke_mode;

layout(binding = 0) uniform sampler3D velocity_in;
layout(binding = 1) uniform sampler3D voxels_in;
layout(binding = 0) writeonly uniform image3D velocity_out;
layout(binding = 1) writeonly uniform image3D voxels_out;

vec4 lagrange_weights(float t) {
  return vec4(-t * (t - 1.0) * (t - 2.0) / 6.0, (t - 2.0) * (t - 1.0) * (t + 1.0) / 2.0,
              -(t - 2.0) * t * (t + 1.0) / 2.0, (t - 1.0) * t * (t + 1.0) / 6.0);
}

// Cubic sample at uvw; taps outside the grid are clamped to it (velocity)
// or count as zero (scalars).
vec4 sample_cubic(sampler3D tex, vec3 uvw, bool clamp_taps) {
  ivec3 size = textureSize(tex, 0);
  vec3 pos = uvw * vec3(size) - 0.5;
  vec3 start = floor(pos);
  vec3 t = pos - start;
  vec4 wx = lagrange_weights(t.x), wy = lagrange_weights(t.y), wz = lagrange_weights(t.z);
  ivec3 base = ivec3(start) - 1;
  vec4 sum = vec4(0.0);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        ivec3 c = base + ivec3(x, y, z);
        vec4 v;
        if (clamp_taps) v = texelFetch(tex, clamp(c, ivec3(0), size - 1), 0);
        else v = all(greaterThanEqual(c, ivec3(0))) && all(lessThan(c, size)) ? texelFetch(tex, c, 0) : vec4(0.0);
        sum += wx[x] * wy[y] * wz[z] * v;
      }
  return sum;
}

// 1 inside the grid, fading to 0 at 3.5 voxels beyond the outer sample
// centres.
float out_of_bounds_mask(vec3 p) {
  vec3 q = vec3(u_num_velocity_voxels) * (abs(p - 0.5) - 0.5) + 0.5;
  float dist = length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0);
  return 1.0 - smoothstep(0.0, 3.5, dist);
}

vec3 velocity_at(vec3 uvw) { return texture(velocity_in, uvw).xyz; }

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, u_num_voxel_voxels))) return;
  vec3 base_uvw = (vec3(index) + 0.5) * u_inverse_upscale_scale * u_uvw_scale;

#if UPSCALE_MODE == 0
  vec3 ka = texelFetch(velocity_in, index, 0).xyz;
#else
  vec3 ka = velocity_at(base_uvw);
#endif
#if ADVECTION_ACCURACY_MODE == 0
  vec3 v = ka;
#elif ADVECTION_ACCURACY_MODE == 1
  vec3 kb = velocity_at(base_uvw - ka * u_dt_scaled);
  vec3 v = (ka + kb) * 0.5;
#else
  vec3 kb = velocity_at(base_uvw - 0.5 * ka * u_dt_scaled);
  vec3 kc = velocity_at(base_uvw - 0.5 * kb * u_dt_scaled);
  vec3 kd = velocity_at(base_uvw - kc * u_dt_scaled);
  vec3 v = (ka + 2.0 * kb + 2.0 * kc + kd) / 6.0;
#endif
  vec3 p = base_uvw - v * u_dt_scaled + u_advection_offset_scaled;

#if UPSCALE_MODE == 0
#if ADVECTION_MODE_VELOCITY == 1
  vec4 vel = sample_cubic(velocity_in, p, true);
#else
  vec4 vel = texture(velocity_in, p);
#endif
  imageStore(velocity_out, index, vec4(vel.xyz * out_of_bounds_mask(p), vel.w));
#endif

#if ADVECTION_MODE_VOXEL == 1
  vec4 vox;
  if (u_colored_smoke_mode) {
    vox = sample_cubic(voxels_in, p, false);
  } else {
    vec4 cubic = sample_cubic(voxels_in, p, false);
    vec4 lin = texture(voxels_in, p);
    vox = vec4(cubic.x, lin.y, lin.z, cubic.w);
  }
#else
  vec4 vox = texture(voxels_in, p);
#endif
  imageStore(voxels_out, index, max(vox, vec4(0.0)));
}
