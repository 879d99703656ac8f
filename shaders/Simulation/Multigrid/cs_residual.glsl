#version 440 core
// Residual b + (sum of diagonal neighbours) - w x of the 8-point operator.
#include "shaders/Common/multigrid.glinc"

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, size))) return;
  float r = 0.0;
  if (all(greaterThan(index, ivec3(0)))) {
    float w;
    float s = diagonal_sum(index, w);
    r = texelFetch(b_in, index, 0).x + s - w * texelFetch(x_in, index, 0).x;
  }
  imageStore(x_out, index, vec4(r));
}
