#version 440 core
// Semi-Lagrangian advection: traces each voxel centre back along the
// velocity (Runge-Kutta of order 1, 2 or 4) and resamples velocity and
// scalars there, linearly or with the 4-point Lagrange kernel.
// ADVECTION_COMBUSTION or ADVECTION_COLORED_SMOKE builds the cubic scalars
// for one simulation mode instead of choosing by uniform.
#include "shaders/Common/enums.glinc"
#define ADVECTION_MODE_VOXEL COOL_COMPILE_TIME_CONSTANT0
#define ADVECTION_MODE_VELOCITY COOL_COMPILE_TIME_CONSTANT1
#define ADVECTION_ACCURACY_MODE COOL_COMPILE_TIME_CONSTANT2
#define UPSCALE_MODE COOL_COMPILE_TIME_CONSTANT3
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

// The cubic resamples read 64 texels each; on a GPU, a work group whose
// departure points stay close together loads their bounding box once into
// shared memory instead (two words of two half floats per texel: 32 KiB
// with the bounds). Velocity is resampled only without upscaling. A CPU
// rasteriser fetches texels about as cheaply as it reads shared memory, and
// the box's loading, atomics and barriers cost it more than twice the
// direct fetches, so there the taps read the textures, as image loads: a
// CPU rasteriser loads a texel from an image at little more than half the
// cost of a texel fetch through a sampler.
#if ADVECTION_MODE_VOXEL == 1 || (ADVECTION_MODE_VELOCITY == 1 && UPSCALE_MODE == 0)
#define CUBIC_RESAMPLE 1
#endif
#if defined(CUBIC_RESAMPLE) && !defined(CPU_RASTERISER)
#define SHARED_BOX 1
#define SHARED_BOX_CAPACITY 4092
#ifndef SHARED_BOX_LIMIT
#define SHARED_BOX_LIMIT SHARED_BOX_CAPACITY
#endif
shared uint box_a[SHARED_BOX_CAPACITY];
shared uint box_b[SHARED_BOX_CAPACITY];
shared int box_bounds[6];  // min xyz, max xyz of the group's tap starts
#endif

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
// The same textures as velocity_in and voxels_in, for the cubic's taps.
layout(binding = 2, rgba16f) readonly uniform image3D velocity_taps;
layout(binding = 3, rgba16f) readonly uniform image3D voxels_taps;

const int TAP_VELOCITY = 0;          // texel, clamped to the grid
const int TAP_SCALARS = 1;           // texel, zero outside the grid
const int TAP_BOX_VELOCITY = 2;      // from the shared box
const int TAP_BOX_SCALARS = 3;

ivec3 box_origin;  // grid coordinates of the shared box's first texel
ivec3 box_size;

vec4 tap(int source, ivec3 c, ivec3 size) {
  if (source == TAP_VELOCITY) return imageLoad(velocity_taps, clamp(c, ivec3(0), size - 1));
  if (source == TAP_SCALARS)
    return all(greaterThanEqual(c, ivec3(0))) && all(lessThan(c, size)) ? imageLoad(voxels_taps, c) : vec4(0.0);
#ifdef SHARED_BOX
  ivec3 b = c - box_origin;
  int e = (b.z * box_size.y + b.y) * box_size.x + b.x;
  vec2 a = unpackHalf2x16(box_a[e]), d = unpackHalf2x16(box_b[e]);
  return source == TAP_BOX_VELOCITY ? vec4(a, d) : vec4(d.x, a, d.y);
#else
  return vec4(0.0);
#endif
}

vec4 lagrange_weights(float t) {
  return vec4(-t * (t - 1.0) * (t - 2.0) / 6.0, (t - 2.0) * (t - 1.0) * (t + 1.0) / 2.0,
              -(t - 2.0) * t * (t + 1.0) / 2.0, (t - 1.0) * t * (t + 1.0) / 6.0);
}

// Cubic sample at `pos` (texel units: uvw x size - 0.5) over a grid of
// `size`, its taps read from `source`. The taps run from floor(pos) - 1 to
// floor(pos) + 2. The sum keeps its order and its per-tap weights: a
// turbulent flow turns any change of rounding into visibly different
// smoke within a few dozen steps.
vec4 sample_cubic(int source, vec3 pos, ivec3 size) {
  vec3 start = floor(pos);
  vec3 t = pos - start;
  vec4 wx = lagrange_weights(t.x), wy = lagrange_weights(t.y), wz = lagrange_weights(t.z);
  ivec3 base = ivec3(start) - 1;
  vec4 sum = vec4(0.0);
  if (source == TAP_VELOCITY || source == TAP_SCALARS) {
    // Addressing per axis instead of per tap: the clamped coordinates, and
    // for the scalars a zero weight on every tap outside the grid.
    ivec4 cx = base.x + ivec4(0, 1, 2, 3), cy = base.y + ivec4(0, 1, 2, 3), cz = base.z + ivec4(0, 1, 2, 3);
    if (source == TAP_SCALARS) {
      wx *= vec4(greaterThanEqual(cx, ivec4(0))) * vec4(lessThan(cx, ivec4(size.x)));
      wy *= vec4(greaterThanEqual(cy, ivec4(0))) * vec4(lessThan(cy, ivec4(size.y)));
      wz *= vec4(greaterThanEqual(cz, ivec4(0))) * vec4(lessThan(cz, ivec4(size.z)));
    }
    cx = clamp(cx, ivec4(0), ivec4(size.x - 1));
    cy = clamp(cy, ivec4(0), ivec4(size.y - 1));
    cz = clamp(cz, ivec4(0), ivec4(size.z - 1));
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          ivec3 c = ivec3(cx[x], cy[y], cz[z]);
          sum += wx[x] * wy[y] * wz[z] *
                 (source == TAP_VELOCITY ? imageLoad(velocity_taps, c) : imageLoad(voxels_taps, c));
        }
    return sum;
  }
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) sum += wx[x] * wy[y] * wz[z] * tap(source, base + ivec3(x, y, z), size);
  return sum;
}

#ifdef SHARED_BOX
// Every invocation loads up to 8 texels of the box from `source`.
void load_box(int source, ivec3 size) {
  int plane = box_size.x * box_size.y;
  int total = plane * box_size.z;
  float inverse_plane = 1.0 / float(plane), inverse_row = 1.0 / float(box_size.x);
  for (int i = 0; i < 8; ++i) {
    int e = i * 512 + int(gl_LocalInvocationIndex);
    if (e >= total) break;
    int z = int((float(e) + 0.5) * inverse_plane);
    int xy = e - z * plane;
    int y = int((float(xy) + 0.5) * inverse_row);
    vec4 t = tap(source, box_origin + ivec3(xy - y * box_size.x, y, z), size);
    if (source == TAP_VELOCITY) {
      box_a[e] = packHalf2x16(t.xy);
      box_b[e] = packHalf2x16(t.zw);
    } else {
      box_a[e] = packHalf2x16(t.yz);
      box_b[e] = packHalf2x16(t.xw);
    }
  }
}
#endif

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
  // Invocations past the grid write nothing but still meet the group's
  // barriers.
  bool live = all(lessThan(index, u_num_voxel_voxels));
  vec3 base_uvw = (vec3(index) + 0.5) * u_inverse_upscale_scale * u_uvw_scale;

#if UPSCALE_MODE == 0
  vec3 ka = live ? texelFetch(velocity_in, index, 0).xyz : vec3(0.0);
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

#ifdef CUBIC_RESAMPLE
  // Velocity and scalars share one grid wherever both are resampled.
#if ADVECTION_MODE_VOXEL == 1
  ivec3 grid = textureSize(voxels_in, 0);
#else
  ivec3 grid = textureSize(velocity_in, 0);
#endif
  vec3 pos = p * vec3(grid) - 0.5;
#endif
#ifdef SHARED_BOX
  // The box spans every tap of the group: the tap starts' bounds, one
  // texel below and two above. The bounds come from the very positions the
  // samples use, so rounding never puts a tap outside the box.
  ivec3 group_base = ivec3(gl_WorkGroupID) * 8;
  if (gl_LocalInvocationIndex < 6u) box_bounds[gl_LocalInvocationIndex] = gl_LocalInvocationIndex < 3u ? 10000 : -10000;
  barrier();
  if (live) {
    ivec3 start = ivec3(floor(pos)) - group_base;
    for (int a = 0; a < 3; ++a) {
      atomicMin(box_bounds[a], start[a]);
      atomicMax(box_bounds[3 + a], start[a]);
    }
  }
  barrier();
  ivec3 low = ivec3(box_bounds[0], box_bounds[1], box_bounds[2]);
  box_size = ivec3(box_bounds[3], box_bounds[4], box_bounds[5]) - low + 4;
  box_origin = group_base + low - 1;
  // Decided per group from shared values, so a group never diverges on it.
  bool fast = all(greaterThan(box_size, ivec3(0))) && all(lessThanEqual(box_size, ivec3(SHARED_BOX_LIMIT))) &&
              box_size.x * box_size.y <= SHARED_BOX_LIMIT && box_size.x * box_size.y * box_size.z <= SHARED_BOX_LIMIT;
#else
  const bool fast = false;
#endif

#if UPSCALE_MODE == 0
#if ADVECTION_MODE_VELOCITY == 1
#ifdef SHARED_BOX
  if (fast) load_box(TAP_VELOCITY, textureSize(velocity_in, 0));
  barrier();
#endif
  vec4 vel = vec4(0.0);
  // One call per source, so each inlines with its tap read alone.
  if (live && fast) vel = sample_cubic(TAP_BOX_VELOCITY, pos, textureSize(velocity_in, 0));
  if (live && !fast) vel = sample_cubic(TAP_VELOCITY, pos, textureSize(velocity_in, 0));
#ifdef SHARED_BOX
  barrier();  // the scalars reuse the box
#endif
#else
  vec4 vel = texture(velocity_in, p);
#endif
  if (live) imageStore(velocity_out, index, vec4(vel.xyz * out_of_bounds_mask(p), vel.w));
#endif

#if ADVECTION_MODE_VOXEL == 1
#ifdef SHARED_BOX
  if (fast) load_box(TAP_SCALARS, textureSize(voxels_in, 0));
  barrier();
#endif
  vec4 cubic = vec4(0.0);
  if (live && fast) cubic = sample_cubic(TAP_BOX_SCALARS, pos, textureSize(voxels_in, 0));
  if (live && !fast) cubic = sample_cubic(TAP_SCALARS, pos, textureSize(voxels_in, 0));
  // Combustion keeps temperature and fuel linear.
#if defined(ADVECTION_COLORED_SMOKE)
  vec4 vox = cubic;
#elif defined(ADVECTION_COMBUSTION)
  vec4 vox = vec4(cubic.x, texture(voxels_in, p).yz, cubic.w);
#else
  vec4 vox = u_colored_smoke_mode ? cubic : vec4(cubic.x, texture(voxels_in, p).yz, cubic.w);
#endif
#else
  vec4 vox = texture(voxels_in, p);
#endif
  if (live) imageStore(voxels_out, index, max(vox, vec4(0.0)));
}
