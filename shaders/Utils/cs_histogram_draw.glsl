#version 440 core
// Paints one quantity's 100 counters as white bars on black into image 0;
// outside the caller's range the picture is dimmed toward grey.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

uniform int bin_offset;     // 100 x the quantity
uniform vec2 pixel_to_hist; // bins per pixel, counts (or decades) per pixel
uniform vec2 bounds;        // the range in bins
uniform bool log_y;
layout(std430, binding = 0) buffer Counters { uint counters[400]; };
layout(binding = 0, rgba8) writeonly uniform image2D picture;

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(pixel, imageSize(picture)))) return;
  vec2 p = vec2(pixel) * pixel_to_hist;
  if (log_y) p.y = pow(10.0, p.y);
  uint count = counters[clamp(int(p.x), 0, 99) + bin_offset];
  vec3 color = p.y < float(count) ? vec3(1.0) : vec3(0.0);
  if (!(bounds.x <= p.x && p.x <= bounds.y)) color = vec3(0.3 * 0.6) + color * 0.4;
  imageStore(picture, pixel, vec4(color, 1.0));
}
