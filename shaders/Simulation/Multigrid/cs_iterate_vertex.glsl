#version 440 core
// The 26-neighbour smoother run after the V-cycles.
#include "shaders/Common/multigrid.glinc"

float at(ivec3 p) {
  return any(lessThan(p, ivec3(0))) || any(greaterThanEqual(p, size)) ? 0.0 : texelFetch(x_in, p, 0).x;
}

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, size))) return;
  float result = 0.0;
  if (all(greaterThan(index, ivec3(0)))) {
    float b = texelFetch(b_in, index, 0).x;
    float x2;
    if (blocking_ground && index.z == 1) {
      float corners_above = 0.0, diagonals = 0.0, edges_above = 0.0, faces = 0.0;
      for (int i = -1; i <= 1; i += 2)
        for (int j = -1; j <= 1; j += 2) {
          corners_above += at(index + ivec3(i, j, 1));
          diagonals += at(index + ivec3(i, j, 0));
        }
      for (int i = -1; i <= 1; i += 2) {
        edges_above += at(index + ivec3(i, 0, 1)) + at(index + ivec3(0, i, 1));
        faces += at(index + ivec3(i, 0, 0)) + at(index + ivec3(0, i, 0));
      }
      x2 = (4.0 * b + 3.0 * corners_above + diagonals + 2.0 * edges_above - 2.0 * faces -
            4.0 * at(index + ivec3(0, 0, 1))) / 12.0;
    } else {
      float corners = 0.0, edges = 0.0, faces = 0.0;
      for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
          for (int x = -1; x <= 1; ++x) {
            int n = abs(x) + abs(y) + abs(z);
            float v = n == 0 ? 0.0 : at(index + ivec3(x, y, z));
            if (n == 3) corners += v;
            else if (n == 2) edges += v;
            else if (n == 1) faces += v;
          }
      x2 = (4.0 * b + 3.0 * corners + 2.0 * edges - 4.0 * faces) / 24.0;
    }
    result = mix(texelFetch(x_in, index, 0).x, x2, 0.65);
  }
  imageStore(x_out, index, vec4(result));
}
