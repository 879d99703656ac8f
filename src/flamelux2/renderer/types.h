#pragma once
// The GL objects the application keeps outside the simulator: plain 2D
// textures, framebuffer cells and the viewport renderer's overlay targets.
#include <cstdint>

namespace renderer {

struct Render_Program;

struct Render_Texture {
  uint32_t handle = 0;
  uint32_t width = 0, height = 0, depth = 0;
  uint32_t internal_format = 0;
  uint32_t samples = 0;  // 1 for a plain 2D texture; more attaches as multisample
};

// A heap cell holding one GL framebuffer name; passed by address.
struct Framebuffer {
  uint32_t name = 0;
};

// The viewport renderer's overlay state. The three textures share one size,
// fixed at start-up (the overlay record's `framebuffer_size`).
struct Viewport_Renderer {
  Framebuffer* overlay_framebuffer = nullptr;
  Render_Texture overlay_color;         // RGBA8: one jittered overlay pass
  Render_Texture overlay_accumulation;  // RGBA8: the mean of the four passes
  Render_Texture overlay_depth;         // depth component
  Render_Program* display_program = nullptr;  // the viewport display's (not built here)
  Render_Program* accumulation_program = nullptr;
  uint32_t empty_vao = 0;  // the full-screen triangle has no attributes
  // RGBA8: the automatic thumbnail's picture, composed without the overlay;
  // made at its first use and again when the render's size changes.
  Render_Texture thumbnail_scene;
};

}  // namespace renderer
