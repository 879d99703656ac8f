#pragma once
// The Render node's capture mapping list, the colour-ramp strip of the
// Shading rows, and the histogram row procedure the export rows draw with.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qui/context.h"
#include "qui/renderer/backend.h"

namespace nodes {
struct Node_Render;
}

namespace flamelux2 {

// The capture rows of a Render node: capture type and destination name of
// each row, its removal, and "Add Capture" with the capture-type menu.
void ui_parameters_export_image_capture_types(qui::Context* ctx, nodes::Node_Render* node);

// A histogram row of one quantity (0 density, 1 temperature, 2 fuel, 3
// flames) over [min, max] in the next cell. The GPU-backed histogram widget
// is installed here by the rows that own it; until then the cell stays empty.
using Histogram_Proc = void (*)(qui::Context* ctx, int quantity, double min, double max);
extern Histogram_Proc ui_histogram_proc;
void ui_histogram(qui::Context* ctx, int quantity, double min, double max);

// ---- colour ramp

inline constexpr int RAMP_WIDTH = 512;
using Ramp_Triple = std::array<double, 3>;
// Texel i at t = i / 512: per channel p = t^exponent and (1 - p) start + p
// end; alpha 1. Each value becomes a byte clamped to 0..255 (NaN as 0).
void color_ramp_image(qui_renderer::Image* image, const Ramp_Triple& start, const Ramp_Triple& end,
                      const Ramp_Triple& exponent);
// The strip in the next cell (two rows high, drawn in the upper one), kept
// in a texture of its own per id that is rebuilt only when an input changes.
void color_ramp_preview(qui::Context* ctx, std::string_view id, const Ramp_Triple& start, const Ramp_Triple& end,
                        const Ramp_Triple& exponent);

}  // namespace flamelux2
