// Glyph runs (UTF-8 to glyphs, with a separate Latin font and its ligatures),
// text measuring, the caret hit test, and the glyph quads and checkerboard
// drawn on the renderer alone.
#include <algorithm>
#include <cmath>

#include "qui/renderer/font.h"
#include "qui/renderer/renderer.h"
#include "qts/utf8.h"

namespace qui_renderer {
namespace {


// With the Latin font always in use, a Latin run opens only on a letter, digit or quote. A full
// stop or space before any run is open stays in the main font, although is_latin accepts it.
bool starts_latin_run(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || c == '"';
}

// The width summed here is plain advances; kerning is added later by walk_run. Glyph id 0 marks
// the conversion as failed, yet the glyph still joins the run.
void append_glyph(Font* font, char32_t c) {
  Glyph_Data* g = find_or_create_glyph_from_rune(font, c);
  if (!g) return;
  font->temp_glyphs.push_back(g);
  font->temp_glyphs_width_in_pixels += g->horizontal_advance;
  if (g->glyph_id == 0) font->glyph_conversion_failed = true;
}

void clear_run(Font* font, size_t reserve) {
  font->temp_glyphs.clear();
  font->temp_glyphs.reserve(reserve);
  font->temp_glyphs_width_in_pixels = 0;
  font->glyph_conversion_failed = false;
}

// Latin fonts may chain; a chain that loops back is cut rather than followed forever.
thread_local int conversion_depth = 0;

// Advance plus x kerning with the entry before, over the font's run.
template <typename Fn>
float walk_run(Font* font, Fn&& at_each_stop) {
  set_font_pixel_size(font);
  float x = 0;
  const Glyph_Data* prev = nullptr;
  // Kerning goes in before the advance, so each stop is the pen position after that glyph:
  // advances 10 and 8 with kerning -1 give stops 10 and 17.
  for (const Glyph_Data* g : font->temp_glyphs) {
    if (!g) continue;
    if (prev) x += get_kerning(font, prev, g).x;
    x += g->horizontal_advance;
    prev = g;
    at_each_stop(x);
  }
  return x;
}

}  // namespace

// The first range ends with Latin Extended-B and starts at 0, so ASCII spaces, digits and line
// breaks count as Latin. The second runs from General Punctuation through Number Forms.
bool is_latin(char32_t c) { return c <= 0x024F || (c >= 0x2000 && c <= 0x218F); }

// Moves the pending Latin run to the end of the font's own run. Ligatures are substituted first,
// while the Latin glyphs still stand alone in one list.
void accumulate_glyphs_to_font(Font* font) {
  Font* latin = font->latin_font;
  if (!latin || latin == font || latin->temp_glyphs.empty()) return;
  do_ligature_substitution(latin, latin->temp_glyphs);
  font->temp_glyphs.insert(font->temp_glyphs.end(), latin->temp_glyphs.begin(), latin->temp_glyphs.end());
  font->temp_glyphs_width_in_pixels += latin->temp_glyphs_width_in_pixels;
  font->glyph_conversion_failed |= latin->glyph_conversion_failed;
  // An empty Latin list is what convert_to_temp_glyphs takes to mean that no run is open.
  clear_run(latin, 0);
}

// Rebuilds the font's temp_glyphs, replacing the result of the last conversion, so a caller must
// finish with one run before converting another text with the same font.
void convert_to_temp_glyphs(Font* font, std::string_view text) {
  Font* latin = font->latin_font;
  if (latin == font || conversion_depth > 4) latin = nullptr;
  clear_run(font, text.size());
  if (latin) clear_run(latin, text.size());
  if (text.empty()) return;

  bool all_latin = true;
  const bool latin_always = font->use_other_font_for_latin_always;
  for (size_t i = 0; i < text.size();) {
    auto [c, n] = qts::decode_utf8(text.substr(i));
    i += n;
    if (c == 0) continue;
    bool to_latin = false;
    if (is_latin(c) && latin_always && latin) {
      // A space joins an open run only when a Latin character follows. In "a b" it is set in the
      // Latin font; before a Chinese character it goes to the main font.
      if (latin->temp_glyphs.empty())
        to_latin = starts_latin_run(c);
      else if (c == ' ')
        to_latin = i < text.size() && is_latin(qts::decode_utf8(text.substr(i)).rune);
      else
        to_latin = true;
    }
    if (to_latin) {
      append_glyph(latin, c);
    } else {
      // Flushing the pending Latin glyphs before this one is appended keeps the run in text order.
      if (latin) accumulate_glyphs_to_font(font);
      append_glyph(font, c);
      if (!is_latin(c)) all_latin = false;
    }
  }
  if (!latin) return;
  if (all_latin && !latin_always) {
    // A text that is Latin throughout is set entirely in the Latin font.
    conversion_depth++;
    convert_to_temp_glyphs(latin, text);
    conversion_depth--;
    // The loop has already filled the main run with the same text; without clearing it, the Latin
    // glyphs would be appended after it and the text would appear twice.
    clear_run(font, text.size());
  }
  accumulate_glyphs_to_font(font);
}

float measure_text_width(Font* font, std::string_view text) {
  if (!font) return 0;
  convert_to_temp_glyphs(font, text);
  return walk_run(font, [](float) {});
}

int32_t measure_text(std::string_view text, Font* font) {
  if (text.find('\n') == std::string_view::npos) return int32_t(measure_text_width(font, text));
  float widest = 0;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    // On the last line end is npos, and substr cuts the oversized length to what is left.
    widest = std::max(widest, measure_text_width(font, text.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return int32_t(widest + measure_text_width(font, "\n"));
}

size_t string_positions_at_codepoints(Font* font, std::string_view text, float x) {
  if (!font || text.empty()) return 0;
  convert_to_temp_glyphs(font, text);
  // One entry more than there are glyphs, for the stop at 0 in front of the first.
  auto* stops = static_cast<float*>(temp_alloc(sizeof(float) * (font->temp_glyphs.size() + 1), alignof(float)));
  size_t count = 0;
  stops[count++] = 0;
  walk_run(font, [&](float stop) { stops[count++] = stop; });
  size_t k = 0;
  // The strict comparison gives a tie to the earlier stop: with stops 0, 10 and 17, x = 14 picks
  // 17, while x = 5 stays at 0.
  for (size_t i = 1; i < count; i++)
    if (std::fabs(x - stops[i]) < std::fabs(x - stops[k])) k = i;
  // Zero bytes make no glyph (masked password text): they take no stop and
  // belong to the character before them.
  size_t offset = 0;
  for (size_t walked = 0; walked < k && offset < text.size();) {
    const qts::Decoded_Rune d = qts::decode_utf8(text.substr(offset));
    offset += d.width;
    if (d.rune != 0) walked++;
  }
  if (k > 0)
    while (offset < text.size() && text[offset] == '\0') offset++;
  return std::min(offset, text.size());
}

float add_text(Renderer* renderer, Font* font, std::string_view text, Color color, Vec2 pos) {
  // The observer runs before the early returns, so it also sees measuring calls, empty texts and a
  // null font.
  if (renderer->text_observer) renderer->text_observer(renderer->text_observer_data, font, text, color, pos);
  if (!font) return 0;
  if (color.a == 0) {
    // Only measured: the same advances and kerning the drawn quads would take.
    convert_to_temp_glyphs(font, text);
    return walk_run(font, [](float) {});
  }
  if (text.empty()) return 0;
  convert_to_temp_glyphs(font, text);
  Vec2 pen{std::round(pos.x), std::round(pos.y)};
  set_font_pixel_size(font);

  const Backend* backend = renderer->backend;
  const auto& run = font->temp_glyphs;
  const Texture* last_texture = nullptr;
  Texture_Id id = 0;
  for (size_t i = 0; i < run.size(); i++) {
    const Glyph_Data* g = run[i];
    if (!g || !g->atlas || !g->atlas->texture) continue;
    Font_Atlas* atlas = g->atlas;
    // The bitmap is uploaded when the first glyph that uses it is reached; clearing the flag
    // spares the rest of the run a repeat.
    if (atlas->dirty) {
      backend->texture_update(renderer->ctx, atlas->texture, atlas->bitmap);
      atlas->dirty = false;
    }
    if (atlas->texture != last_texture) {
      id = backend->texture_reference(renderer->ctx, atlas->texture).id;  // 0 (plain) when the list is full
      last_texture = atlas->texture;
    }
    float x0 = pen.x + g->horizontal_bearing;
    // Y grows downwards, so the ascent is subtracted: a baseline at 100 and an ascent of 12 put
    // the quad's top at 88.
    float y0 = pen.y - g->horizontal_ascent;
    if (font->y_offset_for_latin_characters > 0 && is_latin(g->char_)) y0 += font->y_offset_for_latin_characters;
    add_rect_textured(renderer, id, color, {x0, y0}, {g->width, g->height}, g->uv0, g->uv1);
    pen.x += g->horizontal_advance;
    if (i + 1 < run.size()) {
      Vec2 k = get_kerning(font, g, run[i + 1]);
      pen.x += k.x;
      pen.y += k.y;
    }
  }
  return pen.x - pos.x;
}

void add_checkerboard_rect(Renderer* renderer, Color color, Checkerboard_Colors colors, Vec2 pos, Vec2 size,
                           float cell, Vec2 offset) {
  if (color.a == 255) {
    add_rect(renderer, color, pos, size);
    return;
  }
  add_rect(renderer, colors.background, pos, size);
  // Zero, negative and NaN sizes stop here; with a zero step the loops below would never reach the
  // edge.
  if (!(cell > 0)) return;
  const float top = pos.y, bottom = pos.y + size.y, left = pos.x, right = pos.x + size.x;
  auto clamp_y = [&](float v) { return std::clamp(v, top, bottom); };
  auto clamp_x = [&](float v) { return std::clamp(v, left, right); };
  for (int k = 0;; k++) {
    const float y = pos.y + offset.y + float(k) * cell;
    if (!(y < bottom)) break;
    const float y0 = clamp_y(y), y1 = clamp_y(y + cell);
    if (!(y1 > y0)) continue;
    // Odd rows start one cell further right: with cell 8 and no offset, row 0 has squares at 0 and
    // 16, row 1 at 8 and 24. Clamping trims squares that cross the rectangle's edge.
    for (float x = pos.x + offset.x + float(k % 2) * cell; x < right; x += 2 * cell) {
      const float x0 = clamp_x(x), x1 = clamp_x(x + cell);
      if (x1 > x0) add_rect(renderer, colors.square, {x0, y0}, {x1 - x0, y1 - y0});
    }
  }
}

}  // namespace qui_renderer
