/*
 * Checks the way from a font file to text on screen: loading and caching fonts, finding glyphs and
 * kerning, placing glyphs on atlas lines, uploading the atlas and tearing it all down. Loading a
 * font puts its ASCII glyphs into an atlas and marks it dirty; drawing text uploads a dirty atlas
 * through the back end. Most tests run on the null back end, while the teardown test uses one that
 * logs its calls in globals of this file. Expected metrics are read from the font file by a Python
 * script.
 */
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "renderer_fixture.h"
#include "stb_image_write.h"
#include "support/test_support.h"

namespace renderer_test {
namespace {

TEST(Fonts, SameFileAndSizeIsOneFontAndOneFaceServesEverySize) {
  Null_Renderer nr;
  Font* a = nr.builtin("Roboto-Medium.ttf", 14);
  Font* b = nr.builtin("Roboto-Medium.ttf", 14);
  Font* c = nr.builtin("Roboto-Medium.ttf", 15);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // A font is cached by file and size, but the face by file alone, so two fonts here rest on one
  // face.
  EXPECT_EQ(a->ft_face, c->ft_face);
  EXPECT_EQ(nr.r.font_library.fonts.size(), 2u);
  EXPECT_EQ(nr.r.font_library.loaded_font_faces.size(), 1u);
  EXPECT_EQ(c->character_height, 15.0f);
}

TEST(Fonts, BuiltInFilesRenderAsciiAtLoadAndHaveNoKerning) {
  for (std::string_view name : {"Roboto-Medium.ttf", "Roboto-Bold.ttf", "RobotoMono-Medium.ttf"}) {
    Null_Renderer nr;
    Font* font = nr.builtin(name, 12);
    ASSERT_NE(font, nullptr) << name;
    EXPECT_TRUE(font->is_big_endian) << name;
    for (char32_t c = 0x20; c <= 0x7E; c++) {
      // A plain lookup shows that loading made the glyph; find_or_create_glyph_from_rune would
      // create it here and hide a gap.
      auto it = font->glyph_lookup_by_rune.find(c);
      ASSERT_NE(it, font->glyph_lookup_by_rune.end()) << name << " U+" << std::hex << uint32_t(c);
      // Glyph 0 stands for a missing character, so a non-zero id proves that the font has this
      // one.
      EXPECT_NE(it->second->glyph_id, 0) << name << " " << char(c);
      EXPECT_NE(it->second->atlas, nullptr);
    }
    const Glyph_Data* A = font->glyph_lookup_by_rune['A'];
    const Glyph_Data* V = font->glyph_lookup_by_rune['V'];
    EXPECT_EQ(get_kerning(font, A, V).x, 0.0f) << name;
    // A null neighbour gives no kerning instead of a crash.
    EXPECT_EQ(get_kerning(font, A, nullptr).x, 0.0f);
    EXPECT_FALSE(nr.r.font_library.atlases.empty());
    EXPECT_TRUE(nr.r.font_library.atlases[0]->dirty);
  }
}

TEST(Fonts, KerningAndAdvancesMatchTheFileAtItsSize) {
  Null_Renderer nr;
  std::filesystem::path p = DEJAVU_SANS_PATH;
  Font* font = internal_load_font(&nr.r, p.parent_path().string(), p.filename().string(), 24, {});
  ASSERT_NE(font, nullptr);
  // The script prints units per em and the A-V kerning on one line, then a code point and its
  // advance for each of six characters. The reads below depend on that order.
  std::istringstream in(run_python(test_support::temp_dir(),
      "from fontTools.ttLib import TTFont\n"
      "f = TTFont('" DEJAVU_SANS_PATH "')\n"
      "print(f['head'].unitsPerEm, f['kern'].kernTables[0][('A', 'V')])\n"
      "cmap = f.getBestCmap()\n"
      "for c in 'AVWm .':\n"
      "    print(ord(c), f['hmtx'][cmap[ord(c)]][0])\n"));
  double units, kern_av;
  ASSERT_TRUE(in >> units >> kern_av);
  const Glyph_Data* A = find_or_create_glyph_from_rune(font, 'A');
  const Glyph_Data* V = find_or_create_glyph_from_rune(font, 'V');
  EXPECT_LT(kern_av, 0) << "the pair is kerned in this file";
  // File values are in font units, so pixels are value * size / units: half an em at size 24 is 12
  // pixels. The tolerance of one pixel leaves room for rounding to whole pixels.
  EXPECT_NEAR(get_kerning(font, A, V).x, kern_av * 24 / units, 1.0);
  int code, advance, seen = 0;
  while (in >> code >> advance) {
    EXPECT_NEAR(find_or_create_glyph_from_rune(font, char32_t(code))->horizontal_advance, advance * 24 / units, 1.0)
        << code;
    seen++;
  }
  // Without this count, a script that printed too little would end the loop early and the test
  // would still pass.
  EXPECT_EQ(seen, 6);
}

TEST(Fonts, MissingCodePointsShareGlyphZeroNamedByTheFirst) {
  Null_Renderer nr;
  Font* font = nr.builtin("Roboto-Medium.ttf", 12);
  // Both code points are from the private use area and have no glyph in this font.
  Glyph_Data* a = find_or_create_glyph_from_rune(font, 0xE000);
  Glyph_Data* b = find_or_create_glyph_from_rune(font, 0xE001);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->glyph_id, 0);
  EXPECT_EQ(a->char_, char32_t(0xE000));
  EXPECT_EQ(a, b);
  // The second lookup returns the glyph made by the first, so char_ need not be the rune that was
  // asked for.
  EXPECT_EQ(b->char_, char32_t(0xE000));
}

TEST(Fonts, BytesThatAreNoFontPrintFreeTypesCodeAndCacheNothing) {
  Null_Renderer nr;
  std::vector<uint8_t> junk(4096);
  // The text has 23 characters, so the index wraps before the terminating null.
  for (size_t i = 0; i < junk.size(); i++) junk[i] = uint8_t("not a font, only words "[i % 23]);
  testing::internal::CaptureStderr();
  Font* font = internal_load_font(&nr.r, "fonts", "junk.ttf", 12, junk);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(font, nullptr);
  // 2 is FreeType's code for an unknown file format.
  EXPECT_EQ(err, "2\n");
  EXPECT_TRUE(nr.r.font_library.fonts.empty());
  EXPECT_TRUE(nr.r.font_library.loaded_font_faces.empty());
  // A missing file fails the same way (its own code), still caching nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(internal_load_font(&nr.r, "/nonexistent", "none.ttf", 12, {}), nullptr);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::MatchesRegex("[0-9]+\n"));
  EXPECT_TRUE(nr.r.font_library.fonts.empty());
}

TEST(Atlas_Shelves, LinesOpenWithHeadroomAndFillFirstFit) {
  Font_Atlas atlas;
  // The search needs only the size, so the bitmap gets no pixels.
  atlas.bitmap.width = 4096;
  atlas.bitmap.height = 4096;
  Font_Line* first = find_line_in_atlas(&atlas, 10, 12);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->y, 0);
  EXPECT_EQ(first->height, 13);
  // Finding a line does not reserve space on it. The caller moves x past the glyph's width and one
  // column of gap.
  first->x = int16_t(first->x + 10 + 1);  // as a placed glyph does
  EXPECT_EQ(first->x, 11);
  // The next line starts below this one's height of 13 plus one row of gap.
  EXPECT_EQ(atlas.line_cursor_y, 14);
  Font_Line* taller = find_line_in_atlas(&atlas, 10, 14);
  EXPECT_NE(taller, first);
  EXPECT_EQ(taller->y, 14);
  // The first line with enough height and width wins, even if it is much taller than the glyph.
  EXPECT_EQ(find_line_in_atlas(&atlas, 10, 5), first);
  // No line is wide enough any more: a new one opens below.
  first->x = 4090;
  // 4090 + 10 exceeds the width of 4096, so neither line can take the glyph.
  taller->x = 4090;
  Font_Line* third = find_line_in_atlas(&atlas, 10, 5);
  EXPECT_NE(third, first);
  EXPECT_NE(third, taller);
  // This atlas belongs to no library, so the test frees the lines itself.
  for (Font_Line* l : atlas.lines) delete l;
}

TEST(Atlas_Shelves, NearlyFullAtlasOpensANewOneOnlyWhenNeeded) {
  Null_Renderer nr;
  Font_Library* lib = &nr.r.font_library;
  Font_Line* line = get_font_line(lib, 10, 12);
  ASSERT_EQ(lib->atlases.size(), 1u);
  line->x = 4096;  // the only line is full
  // Six rows remain. A glyph 8 high needs a second atlas, but one 6 high still fits here, without
  // the usual headroom. The first atlas is tried in full, new line included, before the second
  // one's open line.
  lib->atlases[0]->line_cursor_y = 4090;
  Font_Line* eight = get_font_line(lib, 10, 8);
  ASSERT_EQ(lib->atlases.size(), 2u);
  EXPECT_EQ(eight->atlas, lib->atlases[1]);
  EXPECT_NE(lib->atlases[1]->texture, nullptr) << "made through the back end";
  Font_Line* six = get_font_line(lib, 10, 6);
  EXPECT_EQ(six->atlas, lib->atlases[0]);
  EXPECT_EQ(six->y, 4090);
  EXPECT_EQ(six->height, 6);
}

// Records texture and teardown calls, to check the renderer's teardown order.
std::vector<std::string> backend_calls;
// Only its address matters, as a context that is not null.
char recording_ctx;
// Textures are numbered from 1 and the number is cast to a pointer, so it can be logged but must
// not be dereferenced.
int texture_counter;
// The entries are matched by position and must keep the order of Backend's members. The lambdas
// capture nothing, so the log and the counter have to be globals.
const Backend recording_backend = {
    [](Backend_Options) { return Backend_Init_Result{&recording_ctx, true}; },
    [](void*) { backend_calls.push_back("fini"); },
    [](void*, std::array<float, 4>, std::array<uint32_t, 2>) { return true; },
    [](void*, const Draw_List&) { return true; },
    [](void*, const Image&, Texture_Filter, Texture_Wrap, std::string_view) {
      backend_calls.push_back("create");
      return Texture_Result{reinterpret_cast<Texture*>(uintptr_t(++texture_counter)), true};
    },
    [](void*, Texture* t) { backend_calls.push_back("destroy " + std::to_string(uintptr_t(t))); },
    [](void*, Texture* t, const Image&) { backend_calls.push_back("update " + std::to_string(uintptr_t(t))); },
    [](void*, Texture*) { return Texture_Id_Result{2, true}; },
    [](void*, Texture*) { return uintptr_t(0); },
    [](void*, uintptr_t) { return Texture_Id_Result{0, false}; },
};

TEST(Renderer, TeardownDestroysAtlasTexturesBeforeTheBackEnd) {
  // Globals outlive a test, so both are reset; otherwise a repeated run would see old calls and
  // higher texture numbers.
  backend_calls.clear();
  texture_counter = 0;
  Renderer r;
  ASSERT_TRUE(init_renderer(&r, &recording_backend, {}, heap_allocator()));
  reset_draw_list(r.draw_list);
  Font* font = internal_load_font(&r, "fonts", "Roboto-Medium.ttf", 12, builtin_font_data("Roboto-Medium.ttf"));
  ASSERT_NE(font, nullptr);
  add_text(&r, font, "hi", {255, 255, 255, 255}, {0, 20});
  add_text(&r, font, "hi", {255, 255, 255, 255}, {0, 40});  // clean now: no second upload
  get_font_line(&r.font_library, 10, 5000);                  // a second atlas
  fini_renderer(&r);
  EXPECT_EQ(backend_calls, (std::vector<std::string>{"create", "update 1", "create", "destroy 1", "destroy 2", "fini"}));
  EXPECT_EQ(r.draw_list, nullptr);
  EXPECT_FALSE(r.font_library.initialized);
}

TEST(Renderer, FailingBackEndInitLeavesNothingBehind) {
  Backend failing = null_backend;
  failing.init = [](Backend_Options) { return Backend_Init_Result{nullptr, false}; };
  Renderer r;
  EXPECT_FALSE(init_renderer(&r, &failing, {}, heap_allocator()));
  EXPECT_EQ(r.draw_list, nullptr);
  EXPECT_EQ(r.backend, nullptr);
}

TEST(Atlas_File, PangramsInThreeFontsAsPng) {
  // One renderer serves all three fonts, so their glyphs share the first atlas.
  Null_Renderer nr;
  const char* pangram = "Sphinx of black quartz, judge my vow! 0123456789";
  for (std::string_view name : {"Roboto-Medium.ttf", "Roboto-Bold.ttf", "RobotoMono-Medium.ttf"}) {
    Font* font = nr.builtin(name, 24);
    ASSERT_NE(font, nullptr);
    EXPECT_GT(add_text(&nr.r, font, pangram, {255, 255, 255, 255}, {0, 30}), 100.0f);
  }
  const Font_Atlas* atlas = nr.r.font_library.atlases.at(0);
  const int rows = atlas->line_cursor_y;
  ASSERT_GT(rows, 0);
  ASSERT_LE(rows, atlas->bitmap.height);
  size_t covered = 0;
  // Starting at byte 3 in steps of 4 reads the alpha of each pixel, in the used rows only.
  for (size_t i = 3; i < size_t(rows) * size_t(atlas->bitmap.width) * 4; i += 4) covered += atlas->bitmap.data[i] > 0;
  EXPECT_GT(covered, 1000u) << "glyph coverage landed in the bitmap";
  EXPECT_FALSE(atlas->dirty) << "drawing uploaded it";

  std::filesystem::path png = test_support::output_dir() / "glyph_atlas.png";
  // Only the used rows are written. stb returns 0 on failure.
  ASSERT_NE(stbi_write_png(png.c_str(), atlas->bitmap.width, rows, 4, atlas->bitmap.data.data(),
                           atlas->bitmap.width * 4),
            0);
  // Needs pngcheck on the path; a missing tool fails the test just as a bad file does.
  EXPECT_EQ(std::system(("pngcheck -q " + png.string() + " >/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace renderer_test
