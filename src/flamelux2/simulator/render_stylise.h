#pragma once
// The rendering styles' image filters, between the shapes' anti-aliasing
// and the secondary post-process: edge detection, chromatic aberration, the
// Kuwahara filter, and the flow-guided styles (anisotropic Kuwahara, line
// integral convolution, DoG and XDoG lines, and the abstraction that draws
// XDoG lines over anisotropic Kuwahara colours). The filtered picture
// replaces slot offset 1 of the image chain; `Render_Extra` is the scratch
// image (and holds the structure tensor and the flow field).
#include <array>
#include <vector>

#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

struct Context;

// Nothing at all (no zone) for the realistic style; the pixelized style is
// the secondary post-process's.
void do_raymarch_postprocess_extra(Context& ctx, Texture_Name chain, Texture_Name extra);

// The anisotropic Kuwahara filter's four 45-degree sector kernels on a
// 32 x 32 grid (row-major from the bottom row): channel i is 1 inside the
// disc of radius 16 within 22.5 degrees of -45 x i degrees, else 0.
std::vector<std::array<float, 4>> akf_sector_kernels();

// The flow preparation of the flow-guided styles: the kernels in
// `K0_Texture` (built into its first slot once per texture, smoothed into
// slot offsets 1 and 2 whenever the sharpness differs from the last one
// used), then the structure tensor of the picture at slot offset 1 of
// `chain`, blurred, and the flow field (direction, angle, anisotropy) in
// slot offset 1 of `extra`.
void do_flow_preparation(Context& ctx, Texture_Name chain, Texture_Name extra);

// Makes the next flow preparation build and smooth the kernels again, for
// a kernel texture made anew (GL may hand out a deleted texture's name).
void forget_akf_kernels();

}  // namespace flamelux_simulator
