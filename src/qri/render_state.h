#pragma once
// The render state a draw carries: scissor, per-attachment blending, depth,
// culling, stencil and viewport. A default-constructed record is the default
// state the back ends start from.
#include <array>
#include <cstdint>

namespace qri {

struct Scissor_State {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool enabled = false;
  bool operator==(const Scissor_State&) const = default;
};
struct Blend_State {
  uint8_t write_mask = 0xF;  // bit 0 red … bit 3 alpha
  uint8_t src_color = 1, dst_color = 0, color_op = 0;
  uint8_t src_alpha = 1, dst_alpha = 0, alpha_op = 0;
  bool enabled = false;
  bool srgb = false;
  bool operator==(const Blend_State&) const = default;
};
struct Depth_State {
  bool test = false;
  bool write = true;
  uint8_t compare = 1;  // LESS
  float range_near = 0.0f, range_far = 1.0f;
  bool operator==(const Depth_State&) const = default;
};
struct Cull_State {
  uint8_t front_face = 1;  // 0 clockwise, 1 counter-clockwise
  uint8_t cull_face = 1;   // 0 front, 1 back
  bool enabled = false;
  bool operator==(const Cull_State&) const = default;
};
struct Stencil_Face {
  uint16_t write_mask = 0xFFFF;
  uint8_t compare = 7;  // ALWAYS
  uint16_t reference = 0;
  uint16_t compare_mask = 0xFFFF;
  uint8_t fail = 0, depth_fail = 0, pass = 0;  // KEEP
  bool operator==(const Stencil_Face&) const = default;
};
struct Viewport_State {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Viewport_State&) const = default;
};
// Default-constructed: the default render state.
struct Render_State {
  Scissor_State scissor;
  std::array<Blend_State, 8> blend{};
  Depth_State depth;
  Cull_State cull;
  Stencil_Face stencil_front;
  Stencil_Face stencil_back;
  bool stencil_enabled = false;
  Viewport_State viewport;
};

}  // namespace qri
