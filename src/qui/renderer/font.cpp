/*
 * Opens font faces through FreeType, renders glyphs on demand into shared RGBA atlases, and sets
 * up and tears down the renderer that owns them. A code point becomes a glyph index in the font or
 * one of its fallbacks; the index lookup then returns the cached glyph or renders it, takes room
 * on an atlas line and copies the bitmap there. Faces, fonts and atlases hang off the renderer's
 * font library, so init_renderer comes before loading a font. Teardown closes faces before the
 * FreeType library and destroys textures before the backend context.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdio>
#include <cstring>

#include "qui/renderer/font.h"
#include "qui/renderer/renderer.h"

namespace qui_renderer {
namespace {

// 26.6 fixed point to pixels, keeping the fraction.
float from_26_6(FT_Pos v) { return float(v >> 6) + float(v & 63) / 64.0f; }

// Faces are cached by path without a size, so two fonts of one file at 16 and 24 pixels share a
// face. The map owns the face; fonts borrow it.
FT_Face load_font_face(Font_Library* lib, std::string_view directory, std::string_view name,
                       std::span<const uint8_t> data) {
  std::string key = std::string(directory) + "/" + std::string(name);
  if (auto it = lib->loaded_font_faces.find(key); it != lib->loaded_font_faces.end()) return it->second;
  FT_Face face = nullptr;
  FT_Error err;
  // FT_New_Memory_Face reads these bytes in place, so they must stay alive and unmoved until the
  // face is closed.
  if (!data.empty())
    err = FT_New_Memory_Face(lib->ft_library, data.data(), FT_Long(data.size()), 0, &face);
  else
    err = FT_New_Face(lib->ft_library, key.c_str(), 0, &face);
  if (err != 0) {
    std::fprintf(stderr, "%d\n", int(err));
    return nullptr;
  }
  lib->loaded_font_faces.emplace(std::move(key), face);
  return face;
}

Font_Atlas* create_atlas(Font_Library* lib) {
  auto* atlas = new Font_Atlas{};
  atlas->library = lib;
  atlas->bitmap = create_image_blank(lib->atlas_width, lib->atlas_height, Channel_Kind::RGBA);
  Renderer* r = lib->renderer;
  if (r && r->backend)
    atlas->texture =
        r->backend->texture_create(r->ctx, atlas->bitmap, Texture_Filter::LINEAR, Texture_Wrap::CLAMP, "").texture;
  atlas->lines.reserve(16);
  lib->atlases.push_back(atlas);
  return atlas;
}

void copy_glyph_to_bitmap(Font_Line* line, const FT_Bitmap& bm) {
  Image& img = line->atlas->bitmap;
  if (!(int(bm.width) <= img.width))
    qts::fatal(fmt::format("Font atlas width too small {} <= {}", bm.width, img.width));
  if (!(int(bm.rows) <= img.height))
    qts::fatal(fmt::format("Font atlas height too small {} <= {}", bm.rows, img.height));
  // Lines never reach past the atlas; the bounds below only make that local.
  const int x0 = line->x, y0 = line->y;
  const int w = std::min(int(bm.width), img.width - x0);
  const int h = std::min(int(bm.rows), img.height - y0);
  const int pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
  for (int y = 0; y < h; y++) {
    const uint8_t* src = bm.buffer + size_t(y) * size_t(pitch);
    uint8_t* dst = &img.data[(size_t(y0 + y) * size_t(img.width) + size_t(x0)) * 4];
    for (int x = 0; x < w; x++) {
      // Mono bitmaps pack eight pixels into a byte, leftmost in the top bit: x = 10 is byte 1 with
      // mask 0x80 >> 2 = 0x20.
      uint8_t a;
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
        a = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
        a = src[x];
      else
        return;  // other modes stay blank
      // Coverage is kept in alpha alone, over plain white, so the bitmap holds no text colour.
      dst[x * 4 + 0] = 255;
      dst[x * 4 + 1] = 255;
      dst[x * 4 + 2] = 255;
      dst[x * 4 + 3] = a;
    }
  }
}

// Glyphs borrowed from a fallback font sit in the rune map but not in glyphs, so they are not
// deleted twice. The face is left to the library.
void free_font(Font* font) {
  for (Glyph_Data* g : font->glyphs) delete g;
  free_font_features(font);
  delete font;
}

}  // namespace

Image create_image_blank(int32_t width, int32_t height, Channel_Kind channels) {
  Image img;
  img.width = width;
  img.height = height;
  img.channels = channels;
  img.data.assign(size_t(width) * size_t(height) * size_t(channel_kind_bytes(channels)), 0);
  return img;
}

void destroy_image(Image* image) { *image = Image{}; }

bool init_font_library(Renderer* renderer, Allocator allocator) {
  Font_Library& lib = renderer->font_library;
  lib.renderer = renderer;
  if (lib.initialized) return true;
  lib.atlas_width = 4096;
  lib.atlas_height = 4096;
  if (FT_Init_FreeType(&lib.ft_library) != 0) {
    lib.ft_library = nullptr;
    return false;
  }
  lib.font_allocator = allocator;
  lib.loaded_font_faces.reserve(32);
  lib.initialized = true;
  lib.fonts.reserve(4);
  lib.atlases.reserve(16);
  return true;
}

// A width of 0 makes FreeType use the height for both. A shared face keeps whatever size was set
// last, so this has to run before a glyph is loaded.
void set_font_pixel_size(const Font* font) {
  if (font->ft_face) FT_Set_Pixel_Sizes(font->ft_face, 0, FT_UInt(font->character_height));
}

Font* internal_load_font(Renderer* renderer, std::string_view directory, std::string_view name, int pixel_size,
                         std::span<const uint8_t> file_data) {
  Font_Library* lib = &renderer->font_library;
  for (Font* f : lib->fonts)
    if (f->name == name && int(f->character_height) == pixel_size) return f;

  FT_Face face = load_font_face(lib, directory, name, file_data);
  if (!face) return nullptr;  // nothing is cached for a face that did not open

  auto* font = new Font{};
  font->library = lib;
  font->path = directory;
  font->name = name;
  font->file_memory.assign(file_data.begin(), file_data.end());
  font->glyph_lookup_by_rune.reserve(256);
  font->glyph_lookup_by_id.reserve(256);
  font->glyphs.reserve(16);
  font->fallback_ranges.reserve(8);
  font->ft_face = face;
  font->character_height = float(pixel_size);
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);

  // ASCII is rendered up front for fonts whose GSUB table was understood;
  // other fonts make every glyph on first use.
  if (read_font_features(font))
    for (char32_t c = 0x20; c <= 0x7E; c++) find_or_create_glyph_from_rune(font, c);
  lib->fonts.push_back(font);
  return font;
}

// Code point 0 skips the map and goes to glyph index 0, the face's missing-glyph shape. A code
// point that neither the font nor a fallback covers ends up there too.
Glyph_Data* find_or_create_glyph_from_rune(Font* font, char32_t code_point) {
  if (code_point > 0)
    if (auto it = font->glyph_lookup_by_rune.find(code_point); it != font->glyph_lookup_by_rune.end())
      return it->second;
  if (!font->ft_face) return nullptr;
  set_font_pixel_size(font);
  FT_UInt index = code_point > 0 ? FT_Get_Char_Index(font->ft_face, FT_ULong(code_point)) : 0;
  Font* owner = font;
  if (index == 0) {
    // Fallbacks are tried in list order. A range that holds the code point is not enough: the
    // search goes on until a face has a glyph for it.
    for (const Font_Fallback_Ranges& fb : font->fallback_ranges) {
      if (!fb.font || fb.font == font || !fb.font->ft_face) continue;
      for (auto [first, last] : fb.ranges) {
        if (code_point < first || code_point > last) continue;
        set_font_pixel_size(fb.font);
        index = FT_Get_Char_Index(fb.font->ft_face, FT_ULong(code_point));
        if (index != 0) break;
      }
      if (index != 0) {
        owner = fb.font;
        break;
      }
    }
  }
  Glyph_Data* g = find_or_create_glyph_from_index(owner, uint16_t(index), code_point);
  // A glyph found through a fallback font is also remembered here.
  if (g && owner != font && code_point > 0) font->glyph_lookup_by_rune.emplace(code_point, g);
  return g;
}

Glyph_Data* find_or_create_glyph_from_index(Font* font, uint16_t glyph_index, char32_t code_point) {
  if (auto it = font->glyph_lookup_by_id.find(glyph_index); it != font->glyph_lookup_by_id.end()) return it->second;
  FT_Face face = font->ft_face;
  if (!face) return nullptr;
  set_font_pixel_size(font);
  // Without a code point, as for a ligature glyph, the charmap is walked for the first character
  // that maps to this index; it stays 0 if none does. The walk is long but runs once per glyph, as
  // the result is cached.
  if (code_point == 0) {
    FT_UInt gi = 0;
    FT_ULong c = FT_Get_First_Char(face, &gi);
    while (gi != 0) {
      if (gi == glyph_index) {
        code_point = char32_t(c);
        break;
      }
      c = FT_Get_Next_Char(face, c, &gi);
    }
  }
  auto* g = new Glyph_Data{};
  g->char_ = code_point;
  g->glyph_id = glyph_index;
  if (FT_Load_Glyph(face, glyph_index, FT_LOAD_DEFAULT) == 0) {
    g->horizontal_advance = from_26_6(face->glyph->metrics.horiAdvance);
    g->horizontal_bearing = from_26_6(face->glyph->metrics.horiBearingX);
  }
  // This load replaces the slot's contents, so the advance was read before it. If rendering fails,
  // the glyph has no atlas but is still cached, and loading is not retried.
  if (FT_Load_Glyph(face, glyph_index, FT_LOAD_RENDER | FT_LOAD_COLOR) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    g->width = from_26_6(slot->metrics.width);
    g->height = from_26_6(slot->metrics.height);
    g->horizontal_ascent = from_26_6(slot->metrics.horiBearingY);
    const FT_Bitmap& bm = slot->bitmap;
    Font_Library* lib = font->library;
    Font_Line* line = get_font_line(lib, int(bm.width), int(bm.rows));
    if (!line)
      qts::fatal(fmt::format("nil font_line!!!! {} {} {} {}", face->family_name ? face->family_name : "",
                             face->style_name ? face->style_name : "", bm.width, bm.rows));
    Font_Atlas* atlas = line->atlas;
    g->x0 = line->x;
    g->y0 = line->y;
    g->atlas = atlas;
    const float aw = float(atlas->bitmap.width), ah = float(atlas->bitmap.height);
    g->uv0 = {g->x0 / aw, g->y0 / ah};
    g->uv1 = {(g->x0 + g->width) / aw, (g->y0 + g->height) / ah};
    copy_glyph_to_bitmap(line, bm);
    // The spare column keeps linear filtering at a glyph's edge from picking up its neighbour. x
    // moves after the copy, which still needs the old value.
    line->x = int16_t(line->x + int(bm.width) + 1);
    atlas->dirty = true;
  }
  font->glyph_lookup_by_rune.emplace(g->char_, g);
  font->glyph_lookup_by_id.emplace(glyph_index, g);
  font->glyphs.push_back(g);
  return g;
}

// Lines are shelves of fixed height stacked from the top, and the first with enough height and
// width left is used. A new line is not checked for width; copy_glyph_to_bitmap stops on a bitmap
// wider than the atlas.
Font_Line* find_line_in_atlas(Font_Atlas* atlas, int width, int height) {
  const int W = atlas->bitmap.width, H = atlas->bitmap.height;
  for (Font_Line* line : atlas->lines)
    if (line->height >= height && W - line->x >= width) return line;
  if (height <= H - atlas->line_cursor_y) {
    auto* line = new Font_Line{};
    line->atlas = atlas;
    line->x = 0;
    line->y = atlas->line_cursor_y;
    // A tenth of slack lets slightly taller glyphs share the line: height 20 gives 22, and from y
    // = 0 the next line starts at 23. Near the bottom the height is cut to what is left.
    line->height = std::min(height * 11 / 10, H - atlas->line_cursor_y);
    atlas->lines.push_back(line);
    atlas->line_cursor_y = int16_t(atlas->line_cursor_y + line->height + 1);
    return line;
  }
  return nullptr;
}

// Null comes back when even an empty atlas is too low for the height; the glyph creation above
// treats that as fatal.
Font_Line* get_font_line(Font_Library* lib, int width, int height) {
  for (Font_Atlas* atlas : lib->atlases)
    if (Font_Line* line = find_line_in_atlas(atlas, width, height)) return line;
  return find_line_in_atlas(create_atlas(lib), width, height);
}

// Negative distances survive the fixed-point conversion: -96 is -2 pixels plus 32/64, so -1.5. A
// missing glyph, a face without kerning or a FreeType error gives no offset.
Vec2 get_kerning(const Font* font, const Glyph_Data* a, const Glyph_Data* b) {
  if (!a || !b || !font->ft_face || !FT_HAS_KERNING(font->ft_face)) return {0, 0};
  FT_Vector v{};
  if (FT_Get_Kerning(font->ft_face, a->glyph_id, b->glyph_id, FT_KERNING_DEFAULT, &v) != 0) return {0, 0};
  return {from_26_6(v.x), from_26_6(v.y)};
}

// Also cleans up after an init_renderer that failed halfway, which is why the pieces are tested
// for null first.
void fini_renderer(Renderer* renderer) {
  if (renderer->draw_list) destroy_draw_list(renderer->draw_list);
  renderer->draw_list = nullptr;

  Font_Library& lib = renderer->font_library;
  // Faces go before FT_Done_FreeType, which destroys the faces it still holds; closing one after
  // it would free it twice.
  for (auto& [key, face] : lib.loaded_font_faces) FT_Done_Face(face);
  lib.loaded_font_faces.clear();
  for (Font* f : lib.fonts) free_font(f);
  lib.fonts.clear();
  for (Font_Atlas* atlas : lib.atlases) {
    if (atlas->texture && renderer->backend) renderer->backend->texture_destroy(renderer->ctx, atlas->texture);
    destroy_image(&atlas->bitmap);
    for (Font_Line* line : atlas->lines) delete line;
    delete atlas;
  }
  lib.atlases.clear();
  if (lib.ft_library) FT_Done_FreeType(lib.ft_library);
  lib = Font_Library{};

  if (renderer->backend && renderer->ctx) renderer->backend->fini(renderer->ctx);
  *renderer = Renderer{};
}

bool init_renderer(Renderer* renderer, const Backend* backend, const Backend_Options& options,
                   Allocator allocator) {
  renderer->qts_ctx = options.qts_ctx;
  renderer->qio_ctx = options.qio_ctx;
  renderer->qam_ctx = options.qam_ctx;
  renderer->backend = backend;
  renderer->draw_list = create_draw_list(allocator);
  Backend_Init_Result r = backend->init(options);
  if (!r.ok) {
    fini_renderer(renderer);
    return false;
  }
  renderer->ctx = r.ctx;
  if (!init_font_library(renderer, allocator)) {
    fini_renderer(renderer);
    return false;
  }
  return true;
}

}  // namespace qui_renderer
