#version 440 core
// The flow field from the smoothed structure tensor (E, G, F): the unit
// eigenvector t of the smaller eigenvalue (along the edges), its angle, and
// the anisotropy (l1 - l2) / (l1 + l2). A flat region has no direction: the
// flow falls back to (0, 1) with anisotropy 0.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D tensor_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  vec3 g = texelFetch(tensor_sampler, p, 0).xyz;
  float E = g.x, G = g.y, F = g.z;
  float root = sqrt((G - E) * (G - E) + 4.0 * F * F);
  float l1 = (G + E + root) / 2.0, l2 = (G + E - root) / 2.0;
  vec2 v = vec2(l1 - E, -F);
  vec2 t = dot(v, v) > 0.0 ? normalize(v) : vec2(0.0, 1.0);
  float A = l1 + l2 > 0.0 ? (l1 - l2) / (l1 + l2) : 0.0;
  imageStore(out_image, p, vec4(t, atan(t.y, t.x), A));
}
