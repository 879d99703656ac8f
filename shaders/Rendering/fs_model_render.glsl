#version 440 core
// Shades a model fragment by the lighting volume and the scattering, and
// stores its camera distance (voxel units, times the rendered-mask weight)
// in alpha, where the volume raymarch stops.
layout(binding = 0) uniform sampler3D shadow_sampler;
layout(binding = 1) uniform sampler3D mip0_sampler;

uniform vec3 center_pos;
uniform vec3 num_voxels;
uniform float to_voxel_scale;
uniform float lighting;
uniform float lighting_bias;
uniform float scattering_intensity;
uniform bool occlusion_pass;
uniform bool volumetric_shading;
uniform float shadow_scale;
uniform vec3 cam_p;
uniform vec3 albedo;
uniform float ground_height;
uniform float outside_brightness;
uniform float default_rendered_mask;
uniform vec4 rendered_masks;

in vec3 world_position;
in vec3 vertex_color;
in vec3 vertex_normal;
in vec4 vertex_masks;

out vec4 frag_color;

void main() {
  if (world_position.z + center_pos.z < -ground_height) discard;
  vec4 weighted = vertex_masks * rendered_masks;
  float m = max(default_rendered_mask, max(max(weighted.x, weighted.y), max(weighted.z, weighted.w)));
  if (m == 0.0) discard;
  vec3 uvw = (world_position + center_pos) * to_voxel_scale / num_voxels;
  vec3 scatter = texture(mip0_sampler, uvw).yzw;
  vec3 c = vertex_color;
  if (volumetric_shading) {
    vec3 coord = uvw * shadow_scale + lighting_bias * vertex_normal * shadow_scale / num_voxels;
    vec3 light = mix(vec3(1.0), texture(shadow_sampler, coord).rgb, lighting);
    float edge = all(lessThanEqual(abs(coord / shadow_scale - 0.5), vec3(0.5))) ? 1.0 : 0.0;
    vec3 outside = occlusion_pass ? vec3(outside_brightness, outside_brightness, 0.0) : vec3(outside_brightness);
    c = mix(outside, light, edge) * lighting * vertex_color;
  }
  c += scatter * scattering_intensity * vertex_color;
  frag_color = vec4(c * albedo, length(cam_p - world_position) * to_voxel_scale * m);
}
