#pragma once
// The vector descriptions of the built-in icons: one simple glyph per name,
// chosen from the words of the name, in the design pixels of its picture.
#include <string_view>

#include "vector_canvas.h"

namespace builtin_icon_glyphs {

// Draws the glyph of `name` into pic (sized to the icon's scale-1 picture).
// variant > 0 adds a small distinguishing mark, for names whose glyph would
// otherwise come out the same as an unrelated icon's.
void draw_glyph(vector_canvas::Picture& pic, std::string_view name, int variant);

// The name a picture is drawn for: "_active" and "_selected" only highlight
// the same icon, so they are left out.
std::string identity_name(std::string_view name);

}  // namespace builtin_icon_glyphs
