#version 440 core
// Residual b + (sum of diagonal neighbours) - w x of the 8-point operator.
#include "shaders/Common/multigrid.glinc"

void main() {
  Column c = column();
  Diagonal_Walk k = diagonal_walk(c);
  for (int j = 0; j < COLUMN; ++j) {
    int z = c.z0 + j;
    float w;
    float s = diagonal_sum(c, z, k, w);
    float r = own_b(c, z) + s - w * own_x(c, z);
    imageStore(x_out, ivec3(c.p, z), vec4(on_zero_face(c, z) ? 0.0 : r));
  }
}
