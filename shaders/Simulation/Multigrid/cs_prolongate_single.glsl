#version 440 core
// Adds the interpolated coarse correction (image 2, R16F) to the fine
// solution (image 1), written in place (image 0). Both are loaded as images
// (cheaper than texel fetches on a CPU rasteriser), so level 0's R32F
// solution needs the program built with SOLUTION_R32F.
//
// Fine vertex 2i is coarse vertex i and an odd vertex lies halfway between
// two, per axis (a coarse vertex beyond the last counts 0); interpolated
// from fetched texels x then y then z, as the texture unit's filter does at
// those points. Each invocation walks a column of COLUMN fine vertices along
// z, which share COLUMN / 2 + 1 coarse planes; stores beyond the grid are
// dropped by the image unit, and the dispatch covers
// (size.x, size.y, ceil(size.z / COLUMN)).
#define COLUMN 8
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

uniform ivec3 size;
uniform bool blocking_ground;

#ifdef SOLUTION_R32F
#define SOLUTION_FORMAT r32f
#else
#define SOLUTION_FORMAT r16f
#endif
layout(binding = 0) writeonly uniform image3D fine_out;
layout(binding = 1, SOLUTION_FORMAT) readonly uniform image3D fine_in;
layout(binding = 2, r16f) readonly uniform image3D coarse_in;

// a + w (b - a) with w 0 or 1/2.
float lerp(float a, float b, float w) {
  precise float r = a + w * (b - a);
  return r;
}

void main() {
  ivec3 coarse = imageSize(coarse_in);
  ivec2 p = min(ivec2(gl_GlobalInvocationID.xy), size.xy - 1);
  int z0 = int(gl_GlobalInvocationID.z) * COLUMN;
  ivec2 lo = min(p / 2, coarse.xy - 1), hi = min(p / 2 + 1, coarse.xy - 1);
  bvec2 hi_inside = lessThan(p / 2 + 1, coarse.xy);
  vec2 w = vec2(p & 1) * 0.5;
  float planes[COLUMN / 2 + 1];
  for (int i = 0; i <= COLUMN / 2; ++i) {
    int z = z0 / 2 + i;
    int zc = min(z, coarse.z - 1);
    float a = imageLoad(coarse_in, ivec3(lo.x, lo.y, zc)).x;
    float b = imageLoad(coarse_in, ivec3(hi.x, lo.y, zc)).x;
    float c = imageLoad(coarse_in, ivec3(lo.x, hi.y, zc)).x;
    float d = imageLoad(coarse_in, ivec3(hi.x, hi.y, zc)).x;
    if (!hi_inside.x) b = d = 0.0;
    if (!hi_inside.y) c = d = 0.0;
    float q = lerp(lerp(a, b, w.x), lerp(c, d, w.x), w.y);
    planes[i] = z < coarse.z ? q : 0.0;
  }
  for (int j = 0; j < COLUMN; ++j) {
    ivec3 index = ivec3(gl_GlobalInvocationID.xy, z0 + j);
    // Over a blocking ground vertex layers 0 and 1 take the correction of
    // layer 2.
    float correction = lerp(planes[j / 2], planes[j / 2 + 1], 0.5 * float(j & 1));
    if (blocking_ground && index.z < 2) correction = planes[1];
    float x = imageLoad(fine_in, min(index, size - 1)).x + correction;
    imageStore(fine_out, index, vec4(x));
  }
}
