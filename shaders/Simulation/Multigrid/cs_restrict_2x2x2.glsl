#version 440 core
// Full-weighting restriction of the residual (image 2) to the next coarser
// level: its right-hand side (image 0) and its first guess (image 1). The
// residual is loaded as an image (cheaper than texel fetches on a CPU
// rasteriser), so level 0's R32F residual needs the program built with
// SOLUTION_R32F; the coarse levels' is R16F.
//
// Coarse vertex i is the mean of eight trilinear averages of 2 x 2 x 2 fine
// vertices, at fine 2i - 1 .. 2i and 2i .. 2i + 1 per axis (together
// weights 1, 2, 1). The averages are interpolated here from fetched texels,
// halfway each way, x then y then z, as the texture unit's filter does at
// those points. Each invocation walks a column of COLUMN coarse vertices
// along z, so that neighbours in the column share the bilinear averages of
// a fine plane. Stores beyond the coarse grid are dropped by the image
// unit; the dispatch covers (size.x, size.y, ceil(size.z / COLUMN)) of the
// coarse size.
#define COLUMN 8
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#ifdef SOLUTION_R32F
#define SOLUTION_FORMAT r32f
#else
#define SOLUTION_FORMAT r16f
#endif
layout(binding = 0) writeonly uniform image3D b_out;
layout(binding = 1) writeonly uniform image3D x_out;
layout(binding = 2, SOLUTION_FORMAT) readonly uniform image3D residual_in;

float halfway(float a, float b) {
  precise float r = a + 0.5 * (b - a);
  return r;
}

// The four bilinear averages of fine plane z around fine vertex f = 2i,
// x pair fastest: (f - 1, f) then (f, f + 1) per axis.
vec4 plane(ivec2 f, ivec3 fine, int z) {
  ivec2 lo = max(f - 1, ivec2(0)), hi = min(f + 1, fine.xy - 1);
  int zc = clamp(z, 0, fine.z - 1);
  vec3 rows[3];
  int ys[3] = int[3](lo.y, f.y, hi.y);
  for (int r = 0; r < 3; ++r) {
    float l = imageLoad(residual_in, ivec3(lo.x, ys[r], zc)).x;
    float m = imageLoad(residual_in, ivec3(f.x, ys[r], zc)).x;
    float h = imageLoad(residual_in, ivec3(hi.x, ys[r], zc)).x;
    rows[r] = vec3(halfway(l, m), halfway(m, h), 0.0);
  }
  return vec4(halfway(rows[0].x, rows[1].x), halfway(rows[0].y, rows[1].y), halfway(rows[1].x, rows[2].x),
              halfway(rows[1].y, rows[2].y));
}

void main() {
  ivec3 fine = imageSize(residual_in);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  int z0 = int(gl_GlobalInvocationID.z) * COLUMN;
  ivec2 f = min(2 * p, fine.xy - 1);
  vec4 below = plane(f, fine, 2 * z0 - 1);
  for (int j = 0; j < COLUMN; ++j) {
    ivec3 index = ivec3(p, z0 + j);
    vec4 here = plane(f, fine, 2 * index.z), above = plane(f, fine, 2 * index.z + 1);
    float sum = 0.0;
    for (int k = 0; k < 4; ++k) sum += halfway(below[k], here[k]);
    for (int k = 0; k < 4; ++k) sum += halfway(here[k], above[k]);
    float value = sum * 0.125 * 4.0;
    if (any(equal(index, ivec3(0)))) value = 0.0;
    imageStore(b_out, index, vec4(value));
    imageStore(x_out, index, vec4(value * (8.0 / 9.0) * 0.125));
    below = above;
  }
}
