#pragma once
// The largest rectangle of a given aspect centred in another: the letterbox
// of a camera's image in the viewport, shared by the render set-up and the
// manipulators' camera.
#include <array>
#include <cstdint>

namespace overlay {

// The largest rectangle of `aspect` (width, height) centred in `rect` (x, y,
// width, height), its ratio taken in 32-bit reals and its sizes truncated. An
// aspect without a positive width and height gives `rect`.
std::array<int32_t, 4> fit_rect_to_aspect(std::array<int32_t, 2> aspect, std::array<int32_t, 4> rect);

}  // namespace overlay
