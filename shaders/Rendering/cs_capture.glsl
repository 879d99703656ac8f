#version 440 core
// Writes an image into its cell of a flip-book, rows flipped, blended over
// what the cell held.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D input_sampler;
layout(binding = 1) uniform sampler2D flipbook_sampler;
layout(binding = 0) writeonly uniform image2D output_image;

uniform ivec2 sprite_size;
uniform ivec2 render_size;
uniform ivec2 flipbook_size;
uniform int flipbook_index;
uniform float flipbook_weight;
uniform vec4 mask;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, sprite_size))) return;
  int columns = max(flipbook_size.x / max(sprite_size.x, 1), 1);
  int i = flipbook_index % columns, j = flipbook_index / columns;
  if (j * sprite_size.y >= flipbook_size.y) return;
  ivec2 q = ivec2(i, j) * sprite_size + ivec2(p.x, sprite_size.y - 1 - p.y);
  vec4 under = texelFetch(flipbook_sampler, q, 0);
  vec4 c = texelFetch(input_sampler, p, 0);
  imageStore(output_image, q, mix(under, c, clamp(flipbook_weight, 0.0, 1.0)));
}
