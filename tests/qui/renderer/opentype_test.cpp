#include <fstream>
#include <sstream>

#include "renderer_fixture.h"
#include "support/test_support.h"

namespace renderer_test {
namespace {

// The raw bytes of one table of a TrueType file, from its table directory.
std::vector<uint8_t> sfnt_table(std::span<const uint8_t> file, std::string_view tag) {
  auto be16 = [&](size_t at) { return size_t(file[at] << 8 | file[at + 1]); };
  auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
  for (size_t i = 0, n = be16(4); i < n; i++) {
    size_t rec = 12 + 16 * i;
    if (std::string_view(reinterpret_cast<const char*>(&file[rec]), 4) == tag) {
      size_t off = be32(rec + 8), len = be32(rec + 12);
      return {file.begin() + ptrdiff_t(off), file.begin() + ptrdiff_t(off + len)};
    }
  }
  return {};
}

std::vector<uint8_t> roboto_gsub() { return sfnt_table(builtin_font_data("Roboto-Medium.ttf"), "GSUB"); }

TEST(Gsub, FirstLigatureLookupReadsAsFontToolsReadsIt) {
  Null_Renderer nr;
  Font* font = nr.builtin("Roboto-Medium.ttf", 12);
  ASSERT_NE(font->feature_ligatures, nullptr);
  const std::filesystem::path dir = test_support::temp_dir();
  const std::filesystem::path ttf = dir / "Roboto-Medium.ttf";
  auto bytes = builtin_font_data("Roboto-Medium.ttf");
  std::ofstream(ttf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const std::string expected = run_python(dir,
      "from fontTools.ttLib import TTFont\n"
      "f = TTFont('" + ttf.string() + "')\n"
      "g = f['GSUB'].table\n"
      "rec = [r for r in g.FeatureList.FeatureRecord if r.FeatureTag == 'liga'][0]\n"
      "idx = rec.Feature.LookupListIndex\n"
      "print('lookups', *idx)\n"
      "lk = g.LookupList.Lookup[idx[0]]\n"
      "print('lookup', lk.LookupType, lk.LookupFlag, lk.SubTableCount)\n"
      "gid = f.getGlyphID\n"
      "for st in lk.SubTable:\n"
      "    for first, ligs in st.ligatures.items():\n"
      "        print('set', gid(first), *[str(gid(l.LigGlyph)) + ':' + ','.join(str(gid(c)) for c in l.Component) for l in ligs])\n");

  const Font_Feature* liga = font->feature_ligatures;
  std::ostringstream got;
  got << "lookups";
  for (uint16_t i : liga->lookup_lists) got << ' ' << i;
  const Font_Lookup_Table& t = liga->lookup_tables.at(0);
  got << "\nlookup " << t.lookup_type << ' ' << t.lookup_flags << ' ' << t.subtables.size() << '\n';
  for (const Font_Lookup_Subtable& st : t.subtables) {
    ASSERT_EQ(st.variant, 4);
    for (const Font_Ligature_Set& set : st.ligature_sets.sets) {
      got << "set " << set.glyph_id;
      for (const Font_Ligature_Table& lig : set.ligatures) {
        got << ' ' << lig.glyph_id_to_substitute << ':';
        for (size_t i = 0; i < lig.components.size(); i++) got << (i ? "," : "") << lig.components[i];
      }
      got << '\n';
    }
  }
  EXPECT_EQ(got.str(), expected);
  EXPECT_NE(expected.find("set "), std::string::npos);
}

struct Latin_Pair : testing::Test {
  Null_Renderer nr;
  Font* font = nullptr;   // the font text is converted in
  Font* latin = nullptr;  // draws its Latin runs
  void SetUp() override {
    font = nr.builtin("RobotoMono-Medium.ttf", 12);
    latin = nr.builtin("Roboto-Medium.ttf", 12);
    ASSERT_TRUE(font && latin);
    font->latin_font = latin;
  }
  std::vector<char32_t> chars() {
    std::vector<char32_t> out;
    for (auto* g : font->temp_glyphs) out.push_back(g->char_);
    return out;
  }
  // Which font each glyph of the run came from: 'L' Latin font, 'F' the font.
  std::string owners() {
    std::string out;
    for (auto* g : font->temp_glyphs) {
      bool in_latin = std::find(latin->glyphs.begin(), latin->glyphs.end(), g) != latin->glyphs.end();
      out += in_latin ? 'L' : 'F';
    }
    return out;
  }
};

TEST_F(Latin_Pair, AllLatinTextTakesTheLatinFontsLigatures) {
  struct Case {
    const char* text;
    std::vector<char32_t> chars;
  };
  const Case cases[] = {
      {"fl", {'f'}},       // one ligature glyph named by its first code point
      {"ffl", {'f'}},      // the three-glyph ligature comes first in its set
      {"fi", {'f', 'i'}},  // not in the first liga lookup of this file
      {"af", {'a', 'f'}},  // a final f has nothing to join
      {"flo", {'f', 'o'}},
  };
  const uint16_t f_id = find_or_create_glyph_from_rune(latin, 'f')->glyph_id;
  for (const Case& k : cases) {
    convert_to_temp_glyphs(font, k.text);
    EXPECT_EQ(chars(), k.chars) << k.text;
    EXPECT_EQ(owners(), std::string(k.chars.size(), 'L')) << k.text;
  }
  convert_to_temp_glyphs(font, "fl");
  EXPECT_NE(font->temp_glyphs[0]->glyph_id, f_id) << "replaced by the ligature glyph";
  // One non-Latin character keeps the whole text in the font, unsubstituted.
  convert_to_temp_glyphs(font, "fl\xE6\x97\xA5");
  EXPECT_EQ(owners(), "FFF");
}

TEST_F(Latin_Pair, LatinAlwaysSplitsRunsAtSpacesBeforeOtherScripts) {
  font->use_other_font_for_latin_always = true;
  struct Case {
    const char* text;
    const char* owners;
  };
  const Case cases[] = {
      {"x, y", "LLLL"},
      {"x \xE6\x97\xA5", "LFF"},  // the space goes to the font: a non-Latin code point follows
      {", x", "FFL"},             // punctuation does not start a Latin run
      {"x ", "LF"},               // nor does a space stay at the end of one
  };
  for (const Case& k : cases) {
    convert_to_temp_glyphs(font, k.text);
    EXPECT_EQ(owners(), k.owners) << k.text;
  }
}

TEST(Gsub, UnknownVersionsGiveNoFeatures) {
  auto table = roboto_gsub();
  ASSERT_GT(table.size(), 100u);
  table[3] = 1;  // 00 01 00 01: version 1.1
  Font font;
  EXPECT_FALSE(read_font_features_from_table(&font, table));
  EXPECT_TRUE(font.features.empty());
  EXPECT_EQ(font.feature_ligatures, nullptr);
}

TEST(Gsub, DamagedTablesLoadCleanly) {
  const auto table = roboto_gsub();
  for (size_t n = 0; n <= table.size(); n++) {
    Font font;
    read_font_features_from_table(&font, std::span(table).first(n));
    // What is read is whole: the ligature lookup's subtables all hold their sets.
    if (font.feature_ligatures) {
      for (auto& st : font.feature_ligatures->lookup_tables.at(0).subtables) EXPECT_EQ(st.variant, 4) << n;
    }
    free_font_features(&font);
  }
  // Every 16-bit field in turn pointing far past the end.
  size_t dropped = 0;
  for (size_t at = 0; at + 1 < table.size(); at += 2) {
    auto bad = table;
    bad[at] = 0xFF;
    bad[at + 1] = 0xFF;
    Font font;
    read_font_features_from_table(&font, bad);
    dropped += font.feature_ligatures == nullptr;
    free_font_features(&font);
  }
  EXPECT_GT(dropped, 0u) << "some damage reaches the ligature tables";
}

// A minimal table: one "liga" feature whose ligature subtable has a Format 2
// coverage (ranges), which names no first glyph per set.
std::vector<uint8_t> format2_ligature_table(uint16_t first, uint16_t second, uint16_t ligature) {
  std::vector<uint8_t> b(64, 0);
  auto put = [&](size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
  };
  put(0, 1);   // version 1.0
  put(6, 10);  // FeatureList
  put(8, 24);  // LookupList
  put(10, 1);
  b[12] = 'l', b[13] = 'i', b[14] = 'g', b[15] = 'a';
  put(16, 8);  // Feature at 18
  put(20, 1);  // one lookup index: 0
  put(22, 0);
  put(24, 1);  // LookupList: one lookup at 28
  put(26, 4);
  put(28, 4);  // ligature substitution
  put(32, 1);
  put(34, 8);  // subtable at 36
  put(36, 1);
  put(38, 8);   // coverage at 44
  put(40, 1);   // one set at 54
  put(42, 18);
  put(44, 2);  // Format 2: one range {first, first, 0}
  put(46, 1);
  put(48, first);
  put(50, first);
  put(52, 0);
  put(54, 1);  // one ligature at 58
  put(56, 4);
  put(58, ligature);
  put(60, 2);
  put(62, second);
  return b;
}

TEST_F(Latin_Pair, LigatureWithRangeCoverageIsReadAndApplied) {
  const uint16_t a = find_or_create_glyph_from_rune(latin, 'a')->glyph_id;
  const uint16_t b = find_or_create_glyph_from_rune(latin, 'b')->glyph_id;
  const uint16_t z = find_or_create_glyph_from_rune(latin, 'z')->glyph_id;
  free_font_features(latin);
  ASSERT_TRUE(read_font_features_from_table(latin, format2_ligature_table(a, b, z)));
  ASSERT_NE(latin->feature_ligatures, nullptr);
  const auto& sub = latin->feature_ligatures->lookup_tables.at(0).subtables.at(0);
  EXPECT_EQ(sub.coverage_table->variant, 2);
  ASSERT_EQ(sub.ligature_sets.sets.size(), 1u);
  EXPECT_EQ(sub.ligature_sets.sets[0].glyph_id, 0);
  EXPECT_EQ(sub.ligature_sets.sets[0].ligatures.at(0).components, std::vector<uint16_t>{b});

  convert_to_temp_glyphs(font, "cab");
  ASSERT_EQ(font->temp_glyphs.size(), 2u);
  EXPECT_EQ(font->temp_glyphs[1]->glyph_id, z);
  EXPECT_EQ(font->temp_glyphs[1]->char_, char32_t('a'));
}

TEST(Gsub, CoverageTables) {
  const std::vector<uint8_t> f1 = {0, 1, 0, 3, 0, 5, 0, 9, 0, 12};
  const std::vector<uint8_t> f2 = {0, 2, 0, 1, 0, 10, 0, 20, 0, 7};
  const std::vector<uint8_t> f3 = {0, 3, 0, 0};
  Font_Coverage_Table* c1 = read_coverage_table(f1, true);
  Font_Coverage_Table* c2 = read_coverage_table(f2, true);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(read_coverage_table(f3, true), nullptr);
  EXPECT_EQ(read_coverage_table(std::span(f1).first(7), true), nullptr) << "count past the end";
  const std::tuple<const Font_Coverage_Table*, uint16_t, int> table[] = {
      {c1, 5, 0}, {c1, 12, 2}, {c1, 6, -1}, {c2, 10, 7}, {c2, 20, 17}, {c2, 21, -1}, {c2, 9, -1},
  };
  for (auto [c, glyph, index] : table) EXPECT_EQ(coverage_index(c, glyph), index) << glyph;
  delete c1;
  delete c2;
}

}  // namespace
}  // namespace renderer_test
