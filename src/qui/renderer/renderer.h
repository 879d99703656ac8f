#pragma once
// The UI renderer: one draw list per frame, the font library and the chosen
// back end with the state its `init` made.
#include <span>
#include <string_view>

#include "qui/renderer/backend.h"
#include "qui/renderer/draw_list.h"
#include "qui/renderer/font.h"

namespace qui_renderer {

struct Renderer {
  qts::Context* qts_ctx = nullptr;
  qio::Context* qio_ctx = nullptr;
  qam::Context* qam_ctx = nullptr;
  const Backend* backend = nullptr;
  Draw_List* draw_list = nullptr;
  Font_Library font_library;
  void* ctx = nullptr;  // what the back end's `init` returned
  // Called by every `add_text` when set (tests read the texts drawn this
  // way); null in the program.
  void (*text_observer)(void* data, Font* font, std::string_view text, Color color, Vec2 pos) = nullptr;
  void* text_observer_data = nullptr;
};

// Start-up of the renderer with a chosen back end: the draw list, the back
// end's `init`, then the font library. On failure everything made is torn
// down again (`fini_renderer`) and false is returned.
bool init_renderer(Renderer* renderer, const Backend* backend, const Backend_Options& options,
                   Allocator allocator);
// Teardown in order: draw list, font library, back end.
void fini_renderer(Renderer* renderer);

struct Checkerboard_Colors {
  Color background;
  Color square;
};
// A colour that may be transparent, over a checkerboard (the colour itself is
// drawn only when opaque; callers draw it on top otherwise).
void add_checkerboard_rect(Renderer* renderer, Color color, Checkerboard_Colors colors, Vec2 pos, Vec2 size,
                           float cell, Vec2 offset);
// Glyph quads of a text with its baseline at pos.y; returns the advance. A
// transparent colour only measures.
float add_text(Renderer* renderer, Font* font, std::string_view text, Color color, Vec2 pos);

}  // namespace qui_renderer
