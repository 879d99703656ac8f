#version 440 core
// One damped Jacobi sweep of the 8-point vertex operator.
#include "shaders/Common/multigrid.glinc"

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, size))) return;
  float result = 0.0;
  if (all(greaterThan(index, ivec3(0)))) {
    float w;
    float s = diagonal_sum(index, w);
    float b = texelFetch(b_in, index, 0).x;
    result = mix(texelFetch(x_in, index, 0).x, (b + s) / w, 8.0 / 9.0);
  }
  imageStore(x_out, index, vec4(result));
}
