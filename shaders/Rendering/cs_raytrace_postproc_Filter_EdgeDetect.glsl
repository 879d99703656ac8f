#version 440 core
// Outlines: the edge strength of the colour or of the alpha (Sobel, or the
// edge share of the Frei-Chen basis) blends each texel towards the edge
// colour. Texels past the image edge repeat the edge.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;
uniform vec3 edge_detect_color;
uniform float edge_detect_ramp;
uniform int edge_detect_style;
uniform float edge_detect_base;

float intensity(ivec2 p) {
  vec4 c = texelFetch(image_sampler, clamp(p, ivec2(0), textureSize(image_sampler, 0) - 1), 0);
  return edge_detect_style == 1 || edge_detect_style == 3 ? abs(c.a) : length(c.rgb);
}

const float R2 = 1.41421356;
// The Frei-Chen basis, row by row from the row above: four edge masks,
// four line masks and the mean.
const float FREI_CHEN[81] = float[81](
    1.0, R2, 1.0, 0.0, 0.0, 0.0, -1.0, -R2, -1.0,
    1.0, 0.0, -1.0, R2, 0.0, -R2, 1.0, 0.0, -1.0,
    0.0, -1.0, R2, 1.0, 0.0, -1.0, -R2, 1.0, 0.0,
    R2, -1.0, 0.0, -1.0, 0.0, 1.0, 0.0, 1.0, -R2,
    0.0, 1.0, 0.0, -1.0, 0.0, -1.0, 0.0, 1.0, 0.0,
    -1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, -1.0,
    1.0, -2.0, 1.0, -2.0, 4.0, -2.0, 1.0, -2.0, 1.0,
    -2.0, 1.0, -2.0, 1.0, 4.0, 1.0, -2.0, 1.0, -2.0,
    1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
const float FREI_CHEN_SCALE[9] = float[9](0.35355339, 0.35355339, 0.35355339, 0.35355339, 0.5, 0.5,
                                          0.16666667, 0.16666667, 0.33333333);

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  float I[9];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) I[j * 3 + i] = intensity(p + ivec2(i - 1, j - 1));
  float f;
  if (edge_detect_style <= 1) {
    float gx = (I[0] + 2.0 * I[3] + I[6]) - (I[2] + 2.0 * I[5] + I[8]);
    float gy = (I[0] + 2.0 * I[1] + I[2]) - (I[6] + 2.0 * I[7] + I[8]);
    f = sqrt(gx * gx + gy * gy);
    f = f / max(0.01, 1.0 + f);
  } else {
    float M = 0.0, S = 0.0;
    for (int k = 0; k < 9; ++k) {
      float r = 0.0;
      for (int t = 0; t < 9; ++t) r += FREI_CHEN[k * 9 + t] * I[t];
      r *= FREI_CHEN_SCALE[k];
      if (k < 4) M += r * r;
      S += r * r;
    }
    // A flat neighbourhood has no edge (and no basis response at all).
    f = S < 1e-12 ? 0.0 : sqrt(M / S);
  }
  f = pow(f, edge_detect_ramp);
  vec4 c = texelFetch(image_sampler, p, 0);
  imageStore(out_image, p, vec4(mix(c.rgb * edge_detect_base, edge_detect_color, f), c.a));
}
