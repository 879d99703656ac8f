#pragma once
// UI textures from encoded image files held in memory: the bytes get a name in
// the memory mount, the asset manager's workers decode them (the format is
// found from the bytes) and the back end makes the texture.
#include <cstdint>
#include <span>
#include <string_view>

#include "qui/renderer/backend.h"

namespace qam {
struct Image;
}

namespace qui_renderer {

struct Renderer;

// The first layer of a decoded image as a UI image of its own (a copy of the
// pixels; 16-bit normalised components brought to the nearest 8-bit level).
// A layer format without a channel kind (three-channel formats, integer and
// 32-bit components...) gives the empty image (0 x 0, NONE), which no back
// end makes a texture of.
Image image_from_qam_image(const qam::Image* image);

// Links the bytes into the memory mount, has the asset manager decode them
// (read flags 3) and waits: true with the first layer in *out (the empty
// image when its format has no channel kind), false when the bytes cannot be
// linked, no reader takes them or the decode fails.
bool decode_image_from_memory(Renderer* renderer, std::span<const uint8_t> data, Image* out);

// Blocks while a task-system worker decodes the bytes. (nil, false) when the
// bytes cannot be linked, no reader takes them, the decode fails or the
// first layer has no channel kind. The bytes must stay valid until the call
// returns. The texture (LINEAR, CLAMP) belongs to the caller.
Texture_Result load_texture_from_memory(Renderer* renderer, std::span<const uint8_t> data, std::string_view label);

}  // namespace qui_renderer
