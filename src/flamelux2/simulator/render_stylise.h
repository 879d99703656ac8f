#pragma once
// The rendering styles' image filters, between the shapes' anti-aliasing
// and the secondary post-process: edge detection, chromatic aberration and
// the Kuwahara filter. The filtered picture replaces slot offset 1 of the
// image chain; `Render_Extra` is the scratch image.
#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

struct Context;

// Nothing at all (no zone) for the realistic style; the pixelized style is
// the secondary post-process's. The flow-guided styles (5 to 9) are not
// drawn yet and leave the picture as it is.
void do_raymarch_postprocess_extra(Context& ctx, Texture_Name chain, Texture_Name extra);

}  // namespace flamelux_simulator
