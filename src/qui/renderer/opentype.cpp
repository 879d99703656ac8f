// The GSUB reader: FreeType hands over the raw table, everything else is read
// here. Every offset and count is checked against the bytes at hand; a table
// that does not hold together drops the feature it belongs to.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cstdio>
#include <algorithm>

#include "qui/renderer/font.h"

namespace qui_renderer {
namespace {

// Bounds-checked reads; a read past the end clears `ok` and gives 0.
struct Reader {
  std::span<const uint8_t> bytes;
  bool big_endian = true;
  // Once false it stays false, so a caller can make several reads and test it once at the end.
  bool ok = true;

  bool fits(size_t at, size_t n) {
    // Testing at first keeps the subtraction from wrapping. In 10 bytes, 2 bytes at 8 fit and 2
    // bytes at 9 do not.
    if (at <= bytes.size() && n <= bytes.size() - at) return true;
    ok = false;
    return false;
  }
  uint16_t u16(size_t at) {
    if (!fits(at, 2)) return 0;
    uint16_t v = uint16_t(bytes[at] | bytes[at + 1] << 8);
    // v was put together low byte first, so big-endian data needs a swap: bytes 01 02 give 0x0201,
    // then 0x0102.
    return big_endian ? uint16_t(v >> 8 | v << 8) : v;
  }
  uint32_t u32(size_t at) {
    if (!fits(at, 4)) return 0;
    uint32_t v = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                 uint32_t(bytes[at + 3]) << 24;
    return big_endian ? __builtin_bswap32(v) : v;
  }
  // `count` u16 values from `at`, or empty (and not ok) when they do not fit.
  std::vector<uint16_t> u16_list(size_t at, size_t count) {
    std::vector<uint16_t> out;
    if (!fits(at, count * 2)) return out;
    out.reserve(count);
    for (size_t i = 0; i < count; i++) out.push_back(u16(at + 2 * i));
    return out;
  }
};

// Gives the number Reader::u32 yields for the same four bytes, so tags compare as words: liga is
// 0x6C696761 in a big-endian table and 0x6167696C in a little-endian one. Short tags are padded
// with spaces.
uint32_t tag_value(std::string_view tag, bool big_endian) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; i++) {
    uint32_t byte = i < tag.size() ? uint8_t(tag[i]) : uint8_t(' ');
    v |= big_endian ? byte << (24 - 8 * i) : byte << (8 * i);
  }
  return v;
}

// UNKNOWN_FORMAT lets read_subtable go on with a null coverage table, which covers no glyph; BAD
// makes it fail.
enum class Coverage_Read { OK, UNKNOWN_FORMAT, BAD };

// The caller owns *out, which is non-null on OK alone. Format 1 lists glyphs; format 2 lists
// ranges as first glyph, last glyph and the coverage index of the first.
Coverage_Read read_coverage(Reader& r, size_t at, Font_Coverage_Table** out) {
  *out = nullptr;
  uint16_t format = r.u16(at);
  uint16_t count = r.u16(at + 2);
  if (!r.ok) return Coverage_Read::BAD;
  if (format == 1) {
    auto glyphs = r.u16_list(at + 4, count);
    if (!r.ok) return Coverage_Read::BAD;
    auto* c = new Font_Coverage_Table{};
    c->variant = 1;
    c->format1.glyphs = std::move(glyphs);
    *out = c;
    return Coverage_Read::OK;
  }
  if (format == 2) {
    // One check covers the whole array of 6-byte records, so the reads in the loop cannot fail
    // once the table is allocated.
    if (!r.fits(at + 4, size_t(count) * 6)) return Coverage_Read::BAD;
    auto* c = new Font_Coverage_Table{};
    c->variant = 2;
    c->format2.range_records.reserve(count);
    for (size_t i = 0; i < count; i++) {
      size_t rec = at + 4 + 6 * i;
      c->format2.range_records.push_back({r.u16(rec), r.u16(rec + 2), r.u16(rec + 4)});
    }
    *out = c;
    return Coverage_Read::OK;
  }
  return Coverage_Read::UNKNOWN_FORMAT;
}

void free_lookup_tables(std::vector<Font_Lookup_Table>& tables) {
  for (Font_Lookup_Table& t : tables)
    for (Font_Lookup_Subtable& s : t.subtables) delete s.coverage_table;
  tables.clear();
}

// One subtable of a lookup; false when it does not hold together.
bool read_subtable(Reader& r, size_t st, uint16_t lookup_type, Font_Lookup_Subtable& out) {
  uint16_t format = r.u16(st);
  uint16_t coverage_offset = r.u16(st + 2);
  if (!r.ok) return false;
  // Offsets in a subtable count from its own start. A coverage table read here stays in out even
  // if a later read fails, and the caller frees it.
  if (read_coverage(r, st + coverage_offset, &out.coverage_table) == Coverage_Read::BAD) return false;

  // variant tells which member of out is filled: 1 a delta, 2 a list of replacements, 3 sequences,
  // 4 ligatures. Other pairs of type and format leave it 0.
  if (lookup_type == 1 && format == 1) {
    out.single_1.delta_glyph_id = r.u16(st + 4);
    out.variant = 1;
  } else if (lookup_type == 1 && format == 2) {
    out.single_2.glyphs = r.u16_list(st + 6, r.u16(st + 4));
    out.variant = 2;
  } else if (lookup_type == 2) {
    auto offsets = r.u16_list(st + 6, r.u16(st + 4));
    for (uint16_t off : offsets) {
      size_t seq = st + off;
      out.sequence.entries.push_back({r.u16_list(seq + 2, r.u16(seq))});
      if (!r.ok) return false;
    }
    out.variant = 3;
  } else if (lookup_type == 4 && format == 1) {
    auto set_offsets = r.u16_list(st + 6, r.u16(st + 4));
    const Font_Coverage_Table* cov = out.coverage_table;
    for (size_t i = 0; i < set_offsets.size() && r.ok; i++) {
      Font_Ligature_Set set;
      // The set's first glyph is known only from a Format 1 coverage list.
      if (cov && cov->variant == 1 && i < cov->format1.glyphs.size()) set.glyph_id = cov->format1.glyphs[i];
      size_t set_at = st + set_offsets[i];
      auto lig_offsets = r.u16_list(set_at + 2, r.u16(set_at));
      for (uint16_t lo : lig_offsets) {
        size_t lig = set_at + lo;
        Font_Ligature_Table t;
        t.glyph_id_to_substitute = r.u16(lig);
        uint16_t component_count = r.u16(lig + 2);
        // The count includes the first glyph, so ffi has 3 and lists 2. A count of 0 would wrap to
        // a huge length in the subtraction below.
        if (!r.ok || component_count == 0) return false;
        t.components = r.u16_list(lig + 4, component_count - 1u);
        if (!r.ok) return false;
        set.ligatures.push_back(std::move(t));
      }
      out.ligature_sets.sets.push_back(std::move(set));
    }
    out.variant = 4;
  }
  return r.ok;
}

}  // namespace

Font_Coverage_Table* read_coverage_table(std::span<const uint8_t> bytes, bool big_endian) {
  Reader r{bytes, big_endian};
  Font_Coverage_Table* c = nullptr;
  read_coverage(r, 0, &c);
  return c;
}

int coverage_index(const Font_Coverage_Table* coverage, uint16_t glyph_id) {
  if (!coverage) return -1;
  if (coverage->variant == 1) {
    const auto& g = coverage->format1.glyphs;
    for (size_t i = 0; i < g.size(); i++)
      if (g[i] == glyph_id) return int(i);
    return -1;
  }
  if (coverage->variant == 2) {
    // A range from 10 to 20 with start index 5 puts glyph 12 at 5 + 12 - 10 = 7.
    for (const Font_Range& r : coverage->format2.range_records)
      if (r.start <= glyph_id && glyph_id <= r.end) return r.start_coverage_index + glyph_id - r.start;
    return -1;
  }
  std::fputs("Unhandled table format\n", stderr);
  return -1;
}

// Expands the first feature with this tag once; later calls return it as it is. Null means absent
// or damaged. The result points into font->features, so that vector must not grow afterwards.
Font_Feature* create_font_feature(Font* font, std::string_view tag, std::span<const uint8_t> lookup_list) {
  const uint32_t want = tag_value(tag, font->is_big_endian);
  Font_Feature* feature = nullptr;
  for (Font_Feature& f : font->features)
    if (f.tag == want) {
      feature = &f;
      break;
    }
  if (!feature) return nullptr;
  if (feature->expanded) return feature;

  Reader fr{feature->tables_data, font->is_big_endian};
  std::vector<uint16_t> indices = fr.u16_list(4, fr.u16(2));
  if (!fr.ok) return nullptr;
  std::vector<Font_Lookup_Table> tables(indices.size());

  // Only the first lookup of a feature is read; the others stay empty.
  if (!indices.empty()) {
    Reader r{lookup_list, font->is_big_endian};
    uint16_t lookup_count = r.u16(0);
    // The list is a count followed by one offset per lookup, so index 3 is read at byte 8. An
    // index beyond the count may read other data here, but is refused on the next line.
    size_t lookup_at = r.u16(2 + 2 * size_t(indices[0]));
    if (!r.ok || indices[0] >= lookup_count) return nullptr;
    Font_Lookup_Table& t = tables[0];
    t.lookup_type = r.u16(lookup_at);
    t.lookup_flags = r.u16(lookup_at + 2);
    auto sub_offsets = r.u16_list(lookup_at + 6, r.u16(lookup_at + 4));
    bool good = r.ok;
    for (size_t i = 0; good && i < sub_offsets.size(); i++) {
      // Added before it is read, so that free_lookup_tables finds a coverage table allocated by a
      // read_subtable that then fails.
      t.subtables.emplace_back();
      good = read_subtable(r, lookup_at + sub_offsets[i], t.lookup_type, t.subtables.back());
    }
    if (!good) {
      free_lookup_tables(tables);
      return nullptr;
    }
  }
  // The feature is changed only once everything was read, so a failure above leaves it unexpanded.
  feature->lookup_lists = std::move(indices);
  feature->lookup_tables = std::move(tables);
  feature->expanded = true;
  return feature;
}

bool read_font_features_from_table(Font* font, std::span<const uint8_t> gsub) {
  if (gsub.size() < 4) return false;
  // The byte order is not known yet, so the version is read low byte first and reveals it: bytes
  // 00 01 00 00 give 0x00000100, meaning big-endian.
  const uint32_t version = uint32_t(gsub[0]) | uint32_t(gsub[1]) << 8 | uint32_t(gsub[2]) << 16 |
                           uint32_t(gsub[3]) << 24;
  if (version == 0x00000100u)
    font->is_big_endian = true;  // 1.0 in the standard byte order
  else if (version == 0x00010000u)
    font->is_big_endian = false;
  else
    return false;

  Reader r{gsub, font->is_big_endian};
  const size_t feature_list = r.u16(6);
  const size_t lookup_list = r.u16(8);
  const uint16_t feature_count = r.u16(feature_list);
  if (!r.ok || !r.fits(feature_list + 2, size_t(feature_count) * 6)) return false;
  font->features.reserve(feature_count);
  for (size_t i = 0; i < feature_count; i++) {
    size_t rec = feature_list + 2 + 6 * i;
    Font_Feature f;
    f.tag = r.u32(rec);
    // The Feature table itself (parameters, count, lookup indices) is all that
    // is read from it later; what follows it in the file belongs to others.
    size_t at = feature_list + r.u16(rec + 4);
    // An offset past the end leaves tables_data empty; create_font_feature then cannot read its
    // count and returns null.
    if (at < gsub.size()) {
      // Two lookup indices make 4 + 2 * 2 = 8 bytes. A count that runs past the table is cut here
      // and fails when the indices are read.
      size_t len = std::min(gsub.size() - at, size_t(4) + 2 * size_t(r.u16(at + 2)));
      f.tables_data.assign(gsub.begin() + ptrdiff_t(at), gsub.begin() + ptrdiff_t(at + len));
    }
    font->features.push_back(std::move(f));
  }
  std::span<const uint8_t> lookups = lookup_list <= gsub.size() ? gsub.subspan(lookup_list) : std::span<const uint8_t>{};
  // These calls return pointers into font->features, so they come after the last push_back.
  font->feature_small_caps = create_font_feature(font, "smcp", lookups);
  font->feature_ligatures = create_font_feature(font, "liga", lookups);
  font->feature_discretionary_ligatures = create_font_feature(font, "dlig", lookups);
  font->feature_swashes = create_font_feature(font, "swsh", lookups);
  font->feature_lining_numbers = create_font_feature(font, "lnum", lookups);
  font->feature_case_sensitive_forms = create_font_feature(font, "case", lookups);
  font->feature_small_caps_from_caps = create_font_feature(font, "c2sc", lookups);
  font->feature_superscript = create_font_feature(font, "sups", lookups);
  font->feature_subscript = create_font_feature(font, "subs", lookups);
  return true;
}

bool read_font_features(Font* font) {
  if (!font->ft_face) return false;
  FT_ULong length = 0;
  // With a null buffer FreeType just reports the table's length; the second call fetches the
  // bytes.
  if (FT_Load_Sfnt_Table(font->ft_face, TTAG_GSUB, 0, nullptr, &length) != 0 || length == 0) return false;
  std::vector<uint8_t> table(length);
  if (FT_Load_Sfnt_Table(font->ft_face, TTAG_GSUB, 0, table.data(), &length) != 0) return false;
  return read_font_features_from_table(font, table);
}

void free_font_features(Font* font) {
  for (Font_Feature& f : font->features) free_lookup_tables(f.lookup_tables);
  font->features.clear();
  font->feature_small_caps = font->feature_ligatures = font->feature_discretionary_ligatures = nullptr;
  font->feature_swashes = font->feature_lining_numbers = font->feature_case_sensitive_forms = nullptr;
  font->feature_small_caps_from_caps = font->feature_superscript = font->feature_subscript = nullptr;
}

// Rewrites the run in place. Glyph ids are compared with this font's tables, so the run should
// hold glyphs of latin_font. For the run f f i and a ligature with components f, i, entry 0
// becomes the ligature and entries 1 and 2 are erased.
void do_ligature_substitution(Font* latin_font, std::vector<Glyph_Data*>& run) {
  const Font_Feature* feature = latin_font->feature_ligatures;
  if (!feature) return;
  // Adding to i instead of subtracting from the size keeps an empty run from wrapping. After a
  // replacement i moves on, so a new ligature is not tried as the first glyph of another.
  for (size_t i = 0; i + 1 < run.size(); i++) {
    Glyph_Data* g = run[i];
    if (!g) continue;
    bool replaced = false;
    for (const Font_Lookup_Table& table : feature->lookup_tables) {
      for (const Font_Lookup_Subtable& sub : table.subtables) {
        if (sub.variant != 4) continue;
        int k = coverage_index(sub.coverage_table, g->glyph_id);
        if (k < 0 || size_t(k) >= sub.ligature_sets.sets.size()) continue;
        // The first match in table order wins: with ff listed before ffi, the longer one would not
        // be reached.
        for (const Font_Ligature_Table& lig : sub.ligature_sets.sets[size_t(k)].ligatures) {
          const auto& comps = lig.components;
          if (i + 1 + comps.size() > run.size()) continue;
          bool match = true;
          for (size_t c = 0; c < comps.size() && match; c++)
            match = run[i + 1 + c] && run[i + 1 + c]->glyph_id == comps[c];
          if (!match) continue;
          Glyph_Data* ligature = find_or_create_glyph_from_index(latin_font, lig.glyph_id_to_substitute, 0);
          if (!ligature) continue;
          ligature->char_ = g->char_;
          run[i] = ligature;
          run.erase(run.begin() + ptrdiff_t(i + 1), run.begin() + ptrdiff_t(i + 1 + comps.size()));
          replaced = true;
          break;
        }
        if (replaced) break;
      }
      if (replaced) break;
    }
  }
}

}  // namespace qui_renderer
