#pragma once
// Fonts, glyph caches and the shared glyph atlases; the OpenType (GSUB)
// records read at load time and the glyph run a text is converted into.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qts/runtime.h"
#include "qui/renderer/backend.h"
#include "qui/renderer/draw_list.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace qui_renderer {

struct Renderer;
struct Font;
struct Font_Atlas;

struct Glyph_Data {
  char32_t char_ = 0;  // the code point the glyph was first made for (0 when none maps to it)
  uint16_t glyph_id = 0;
  float x0 = 0, y0 = 0;  // top-left of the bitmap in its atlas
  float width = 0, height = 0;
  Vec2 uv0, uv1;
  float horizontal_bearing = 0;
  float horizontal_advance = 0;
  float horizontal_ascent = 0;
  Font_Atlas* atlas = nullptr;
};

struct Font_Line {
  Font_Atlas* atlas = nullptr;
  int16_t x = 0;  // next free column
  int16_t y = 0;  // top row
  int32_t height = 0;
};

struct Font_Atlas {
  struct Font_Library* library = nullptr;
  Texture* texture = nullptr;
  Image bitmap;
  int16_t line_cursor_y = 0;  // top of the free space below the last line
  std::vector<Font_Line*> lines;
  bool dirty = false;
};

// ---- GSUB records

struct Font_Coverage_Format1 {
  std::vector<uint16_t> glyphs;
};
struct Font_Range {
  int32_t start = 0, end = 0, start_coverage_index = 0;
};
struct Font_Coverage_Format2 {
  std::vector<Font_Range> range_records;
};
struct Font_Coverage_Table {
  int variant = 0;  // 1 or 2
  Font_Coverage_Format1 format1;
  Font_Coverage_Format2 format2;
};

struct Font_Single_Subst_Format_1 {
  uint16_t delta_glyph_id = 0;
};
struct Font_Single_Subst_Format_2 {
  std::vector<uint16_t> glyphs;
};
struct Font_Sequence_Table_Entry {
  std::vector<uint16_t> glyphs;
};
struct Font_Sequence_Table {
  std::vector<Font_Sequence_Table_Entry> entries;
};
struct Font_Ligature_Table {
  uint16_t glyph_id_to_substitute = 0;
  std::vector<uint16_t> components;  // the component glyphs after the first
};
struct Font_Ligature_Set {
  uint16_t glyph_id = 0;  // the covered first glyph (0 under a Format 2 coverage)
  std::vector<Font_Ligature_Table> ligatures;
};
struct Font_Sequence_Ligature_Sets {
  std::vector<Font_Ligature_Set> sets;
};

struct Font_Lookup_Subtable {
  Font_Coverage_Table* coverage_table = nullptr;
  int variant = 0;  // 0 none, 1..4 as below
  Font_Single_Subst_Format_1 single_1;
  Font_Single_Subst_Format_2 single_2;
  Font_Sequence_Table sequence;
  Font_Sequence_Ligature_Sets ligature_sets;
};

struct Font_Lookup_Table {
  uint16_t lookup_type = 0;
  uint32_t lookup_flags = 0;
  std::vector<Font_Lookup_Subtable> subtables;
};

struct Font_Feature {
  uint32_t tag = 0;
  std::vector<uint8_t> tables_data;  // the Feature table's bytes
  bool expanded = false;
  std::vector<uint16_t> lookup_lists;
  std::vector<Font_Lookup_Table> lookup_tables;
};

struct Font_Fallback_Ranges {
  std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
  Font* font = nullptr;
};

struct Font {
  struct Font_Library* library = nullptr;
  std::vector<uint8_t> file_memory;  // the file when built in, else empty
  std::string path;                  // directory
  std::string name;                  // file name
  Font* latin_font = nullptr;
  std::unordered_map<char32_t, Glyph_Data*> glyph_lookup_by_rune;
  std::unordered_map<uint16_t, Glyph_Data*> glyph_lookup_by_id;
  std::vector<Glyph_Data*> glyphs;
  FT_FaceRec_* ft_face = nullptr;
  float character_height = 0;
  float default_line_spacing = 0;
  float y_offset_for_latin_characters = 0;
  bool is_big_endian = false;
  bool use_other_font_for_latin_always = false;
  bool glyph_conversion_failed = false;
  std::vector<Font_Fallback_Ranges> fallback_ranges;
  std::vector<Font_Feature> features;
  Font_Feature* feature_small_caps = nullptr;
  Font_Feature* feature_ligatures = nullptr;
  Font_Feature* feature_discretionary_ligatures = nullptr;
  Font_Feature* feature_swashes = nullptr;
  Font_Feature* feature_lining_numbers = nullptr;
  Font_Feature* feature_case_sensitive_forms = nullptr;
  Font_Feature* feature_small_caps_from_caps = nullptr;
  Font_Feature* feature_superscript = nullptr;
  Font_Feature* feature_subscript = nullptr;
  std::vector<Glyph_Data*> temp_glyphs;
  float temp_glyphs_width_in_pixels = 0;
};

struct Font_Library {
  Renderer* renderer = nullptr;
  FT_LibraryRec_* ft_library = nullptr;
  bool initialized = false;
  Allocator font_allocator;
  std::unordered_map<std::string, FT_FaceRec_*> loaded_font_faces;
  int atlas_width = 0;
  int atlas_height = 0;
  std::vector<Font_Atlas*> atlases;
  std::vector<Font*> fonts;
};

bool init_font_library(Renderer* renderer, Allocator allocator);
// A font of that file at that pixel size, shared when already loaded; null
// when its face cannot be opened (FreeType's error code goes to stderr).
Font* internal_load_font(Renderer* renderer, std::string_view directory, std::string_view name, int pixel_size,
                         std::span<const uint8_t> file_data);
Glyph_Data* find_or_create_glyph_from_rune(Font* font, char32_t code_point);
Glyph_Data* find_or_create_glyph_from_index(Font* font, uint16_t glyph_index, char32_t code_point);
Font_Line* find_line_in_atlas(Font_Atlas* atlas, int width, int height);
// First fit over all atlases; opens a new atlas when none has room.
Font_Line* get_font_line(Font_Library* library, int width, int height);
Vec2 get_kerning(const Font* font, const Glyph_Data* a, const Glyph_Data* b);
Image create_image_blank(int32_t width, int32_t height, Channel_Kind channels);
void destroy_image(Image* image);
// Sets the face's pixel size to the font's character height.
void set_font_pixel_size(const Font* font);

// ---- OpenType features (GSUB)

// Reads the font's GSUB table and its nine features; a table that cannot be
// read leaves the font without features. True when the table was read and its
// version recognised.
bool read_font_features(Font* font);
// The same on raw table bytes (tests feed it damaged tables).
bool read_font_features_from_table(Font* font, std::span<const uint8_t> gsub);
Font_Feature* create_font_feature(Font* font, std::string_view tag, std::span<const uint8_t> lookup_list);
Font_Coverage_Table* read_coverage_table(std::span<const uint8_t> bytes, bool big_endian);
// Position of a glyph in a coverage table, or -1 when not covered.
int coverage_index(const Font_Coverage_Table* coverage, uint16_t glyph_id);
void free_font_features(Font* font);

// ---- glyph runs

bool is_latin(char32_t c);
void convert_to_temp_glyphs(Font* font, std::string_view text);
void accumulate_glyphs_to_font(Font* font);
void do_ligature_substitution(Font* latin_font, std::vector<Glyph_Data*>& run);
float measure_text_width(Font* font, std::string_view text);
int32_t measure_text(std::string_view text, Font* font);
// Caret hit test: the byte offset of the caret stop nearest to x.
size_t string_positions_at_codepoints(Font* font, std::string_view text, float x);

}  // namespace qui_renderer
