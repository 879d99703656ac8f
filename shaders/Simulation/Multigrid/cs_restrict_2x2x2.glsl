#version 440 core
// Full-weighting restriction of the residual (unit 0) to the next coarser
// level: its right-hand side (image 0) and its first guess (image 1).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform vec3 mul;  // 1 / fine size

layout(binding = 0) uniform sampler3D residual_in;
layout(binding = 0) writeonly uniform image3D b_out;
layout(binding = 1) writeonly uniform image3D x_out;

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, imageSize(b_out)))) return;
  float value = 0.0;
  if (all(greaterThan(index, ivec3(0)))) {
    vec3 uvw = mul * (2.0 * vec3(index) + 0.5);
    float sum = 0.0;
    for (int k = 0; k < 8; ++k) {
      vec3 o = vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1) - 0.5;
      sum += texture(residual_in, uvw + mul * o).x;
    }
    value = sum * 0.125 * 4.0;
  }
  imageStore(b_out, index, vec4(value));
  imageStore(x_out, index, vec4(value * (8.0 / 9.0) * 0.125));
}
