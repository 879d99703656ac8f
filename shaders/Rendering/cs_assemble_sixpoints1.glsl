#version 440 core
// One half of the six-point lightmap: the light arriving from right, left and up
// in red, green and blue, through the lightmap's tone curves.
#include "shaders/Common/color_correction.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D light_right;
layout(binding = 1) uniform sampler2D light_left;
layout(binding = 2) uniform sampler2D light_up;
layout(binding = 3) uniform sampler2D light_down;
layout(binding = 4) uniform sampler2D light_forward;
layout(binding = 5) uniform sampler2D light_back;
layout(binding = 0) writeonly uniform image2D output_image;

uniform ivec2 size;
uniform float six_points_exposure;
uniform float six_points_gamma;
uniform float six_points_blacks;
uniform float six_points_whites;

float adjust(float x) {
  return exposure(whites_blacks(x, six_points_whites, six_points_blacks), six_points_exposure, six_points_gamma);
}

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, size))) return;
  imageStore(output_image, p,
             vec4(adjust(texelFetch(light_right, p, 0).r), adjust(texelFetch(light_left, p, 0).r),
                  adjust(texelFetch(light_up, p, 0).r), 1.0));
}
