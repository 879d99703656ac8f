#pragma once
// The Render node's capture mapping list, the colour-ramp strip of the
// Shading rows, and the histogram row procedure the export rows draw with.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/simulator_enums.h"
#include "qui/context.h"
#include "qui/renderer/backend.h"

namespace nodes {
struct Node_Render;
}

namespace flamelux2 {

// The capture rows of a Render node: each row's source capture (type,
// background colour, HDR) and destination image (name, channel mode), their
// channels as pins linked by curves (drag from a pin to one of the other
// side; a double click or "Remove Links" unlinks), rows reordered by their
// handle or removed, and "Add Capture" with the capture-type menu.
void ui_parameters_export_image_capture_types(qui::Context* ctx, nodes::Node_Render* node);

enum class Capture_Channel_Side : uint8_t { Source, Destination };
struct Capture_Link_Curve {
  std::array<int32_t, 2> from, to;
  qui::Color color;
};
struct Channel_Label {
  std::string_view letter, name;
  qui::Color color;
};
// Whether a capture type's rows offer a background colour (with straight
// alpha blending).
bool capture_type_has_background(flamelux_simulator::Capture_Type type);
// The label of channel position 0..3; the fourth is "Alpha" on a destination
// and "Luminance" on a source.
Channel_Label channel_label(qui::Context* ctx, int index, bool is_destination);
// The pin row of one channel in the next cell: name, letter and pin (the
// other way round on a destination). An empty name shows the label's name.
qui::Widget_Result capture_channel_selector(qui::Context* ctx, int index, std::string_view name, bool is_destination);
// Appends the curve from the middle of `from`'s right edge to the middle of
// `to`'s left edge (colour 0: the dim text colour); false when full.
bool add_link(qui::Context* ctx, std::span<Capture_Link_Curve> curves, size_t* count, qui::Rect from, qui::Rect to,
              qui::Color color);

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
