#version 440 core
// A quarter of one overlay pass, added into the accumulation target.
in vec2 v_uv;

uniform vec2 pixel_ratio;
layout(binding = 0) uniform sampler2D overlay_sampler;

layout(location = 0) out vec4 o_color;

void main() {
  ivec2 texel = ivec2(v_uv * vec2(textureSize(overlay_sampler, 0)) * pixel_ratio);
  o_color = texelFetch(overlay_sampler, texel, 0) * 0.25;
}
