#version 440 core
// One damped Jacobi sweep of the 8-point vertex operator.
#include "shaders/Common/multigrid.glinc"

void main() {
  Column c = column();
  Diagonal_Walk k = diagonal_walk(c);
  for (int j = 0; j < COLUMN; ++j) {
    int z = c.z0 + j;
    float w;
    float s = diagonal_sum(c, z, k, w);
    float result = mix(own_x(c, z), (own_b(c, z) + s) / w, 8.0 / 9.0);
    imageStore(x_out, ivec3(c.p, z), vec4(on_zero_face(c, z) ? 0.0 : result));
  }
}
