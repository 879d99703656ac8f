#version 440 core
// Right-hand side of the pressure equation at each vertex between eight
// velocity cells, and optionally the first pressure guess.
//
// Each invocation walks a column of COLUMN vertices along z: two vertices
// one above the other share a plane of four cells, fetched once. Stores
// beyond the grid are dropped by the image unit, so a column may overhang;
// the dispatch covers (size.x, size.y, ceil(size.z / COLUMN)).
#define COLUMN 8
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

uniform ivec3 size;
uniform bool write_pressure;
uniform bool blocking_ground;

// The inputs are loaded as images: cheaper than texel fetches on a CPU
// rasteriser.
layout(binding = 0) writeonly uniform image3D divergence_out;
layout(binding = 1) writeonly uniform image3D pressure_out;
layout(binding = 2, rgba16f) readonly uniform image3D velocity_in;
layout(binding = 3, r16f) readonly uniform image3D extra_divergence_in;

// The four cells of plane z around the column's vertices: at (x, y),
// (x - 1, y), (x, y - 1) and (x - 1, y - 1).
struct Plane {
  vec3 c00, c10, c01, c11;
};

Plane plane(ivec2 hi, ivec2 lo, int z) {
  int zc = clamp(z, 0, size.z - 1);
  return Plane(imageLoad(velocity_in, ivec3(hi.x, hi.y, zc)).xyz, imageLoad(velocity_in, ivec3(lo.x, hi.y, zc)).xyz,
               imageLoad(velocity_in, ivec3(hi.x, lo.y, zc)).xyz, imageLoad(velocity_in, ivec3(lo.x, lo.y, zc)).xyz);
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  int z0 = int(gl_GlobalInvocationID.z) * COLUMN;
  ivec2 hi = min(p, size.xy - 1);
  ivec2 lo = max(hi - 1, ivec2(0));
  Plane below = plane(hi, lo, z0 - 1);
  for (int j = 0; j < COLUMN; ++j) {
    ivec3 index = ivec3(p, z0 + j);
    Plane here = plane(hi, lo, index.z);
    Plane under = below;
    // Over a blocking ground the cells under vertex layer 1 stand still.
    if (blocking_ground && index.z == 1) under = Plane(vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0));
    // Sums over the cells at offset 0 (upper) and -1 (lower) per axis, the
    // cells taken in a fixed order: the plane at the vertex first, x fastest.
    precise vec3 upper, lower;
    upper.x = (((0.0 + here.c00.x) + here.c01.x) + under.c00.x) + under.c01.x;
    lower.x = (((0.0 + here.c10.x) + here.c11.x) + under.c10.x) + under.c11.x;
    upper.y = (((0.0 + here.c00.y) + here.c10.y) + under.c00.y) + under.c10.y;
    lower.y = (((0.0 + here.c01.y) + here.c11.y) + under.c01.y) + under.c11.y;
    upper.z = (((0.0 + here.c00.z) + here.c10.z) + here.c01.z) + here.c11.z;
    lower.z = (((0.0 + under.c00.z) + under.c10.z) + under.c01.z) + under.c11.z;
    vec3 face = (upper - lower) * 0.25;
    float div = face.x + face.y + face.z;
    float e = imageLoad(extra_divergence_in, min(index, size - 1)).x;
    float stored = any(equal(index, ivec3(0))) ? 0.0 : 4.0 * (e - div);
    imageStore(divergence_out, index, vec4(stored));
    if (write_pressure) imageStore(pressure_out, index, vec4(stored / 9.0));
    below = here;
  }
}
