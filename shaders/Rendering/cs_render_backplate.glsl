#version 440 core
// Composites the finished image over the backplate: the backplate covers the
// camera's frame centred with its aspect kept; colours are mixed linearly
// (gamma 2.2) and premultiplied, and stored back in gamma space.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D backplate;
layout(binding = 1) uniform sampler2D image;
layout(binding = 0) writeonly uniform image2D destination;

uniform float cam_aspect_ratio;
uniform float tex_aspect_ratio;
uniform vec2 scale;
uniform vec2 size;
uniform bool straight_alpha;

void main() {
  ivec2 pixel = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(pixel, ivec2(size)))) return;
  vec2 uv = (vec2(pixel) + 0.5) / size;
  vec2 q = uv * scale - (scale - 1.0) * 0.5;
  q.y = 1.0 - q.y;
  if (cam_aspect_ratio < tex_aspect_ratio)
    q.y = (q.y - 0.5) * (tex_aspect_ratio / cam_aspect_ratio) + 0.5;
  else
    q.x = (q.x - 0.5) * (cam_aspect_ratio / tex_aspect_ratio) + 0.5;
  vec4 b = texture(backplate, q);
  vec4 s = clamp(texture(image, uv), 0.0, 1.0);
  vec3 s_lin = pow(s.rgb, vec3(2.2));
  vec3 b_lin = pow(b.rgb, vec3(2.2));
  if (straight_alpha) b_lin *= b.a;
  vec3 rgb = b_lin * (1.0 - s.a) + s_lin;
  float a = b.a * (1.0 - s.a) + s.a;
  imageStore(destination, pixel, vec4(pow(rgb, vec3(1.0 / 2.2)), a));
}
