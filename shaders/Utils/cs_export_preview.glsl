#version 440 core
// One image's channels composited over a background colour, in linear light
// unless the image is HDR: the export progress window's frame (into RGBA16F)
// and the Export tab's player (into RGBA8). The destination is written
// without a declared format, so either storage format takes the stores.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D source;
layout(binding = 0) writeonly uniform image2D destination;

uniform ivec2 size;
uniform ivec4 channels;  // source channel of r, g, b, a; negative: none
uniform vec3 bg_color;
uniform bool is_gamma_compressed;
uniform bool straight_alpha;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.x || p.y >= size.y) return;
  vec4 v = texelFetch(source, p, 0);
  vec3 rgb = vec3(channels.r < 0 ? 0.0 : v[channels.r], channels.g < 0 ? 0.0 : v[channels.g],
                  channels.b < 0 ? 0.0 : v[channels.b]);
  float a = channels.a < 0 ? 1.0 : v[channels.a];
  if (is_gamma_compressed) rgb = pow(max(rgb, vec3(0.0)), vec3(2.2));
  rgb = straight_alpha ? bg_color * (1.0 - a) + rgb * a : bg_color * (1.0 - a) + rgb;
  if (is_gamma_compressed) rgb = pow(max(rgb, vec3(0.0)), vec3(1.0 / 2.2));
  imageStore(destination, p, vec4(rgb, 1.0));
}
