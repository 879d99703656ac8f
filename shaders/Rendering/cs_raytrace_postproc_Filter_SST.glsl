#version 440 core
// The structure tensor of the picture: from the Sobel differences u (along
// x) and v (along y) of the colour, (u.u, v.v, u.v, 1). Edge texels repeat.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;

vec3 at(ivec2 p) { return texelFetch(image_sampler, clamp(p, ivec2(0), textureSize(image_sampler, 0) - 1), 0).rgb; }

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  // Whole columns (rows) subtracted, so that a flat picture gives exactly 0.
  vec3 right = at(p + ivec2(1, -1)) + 2.0 * at(p + ivec2(1, 0)) + at(p + ivec2(1, 1));
  vec3 left = at(p + ivec2(-1, -1)) + 2.0 * at(p + ivec2(-1, 0)) + at(p + ivec2(-1, 1));
  vec3 up = at(p + ivec2(-1, 1)) + 2.0 * at(p + ivec2(0, 1)) + at(p + ivec2(1, 1));
  vec3 down = at(p + ivec2(-1, -1)) + 2.0 * at(p + ivec2(0, -1)) + at(p + ivec2(1, -1));
  vec3 u = (right - left) / 4.0, v = (up - down) / 4.0;
  imageStore(out_image, p, vec4(dot(u, u), dot(v, v), dot(u, v), 1.0));
}
