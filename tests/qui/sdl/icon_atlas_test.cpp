// The icon atlas: shelf packing, and baking registered icons through the
// asset manager into the "gl" back end's texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qam/image.h"
#include "qam/image_formats.h"
#include "qui/context.h"
#include "qui/renderer/backend_gl.h"
#include "qui/sdl/builtin_pixels.h"
#include "qui/sdl/icon_atlas.h"
#include "support/gl/bake_icons.h"
#include "support/gl/renderer_assets.h"
#include "support/test_support.h"

namespace qr = qui_renderer;
using qui::Icon_Scale;

namespace {

// Checks pack_icons alone, without a texture or a context: sizes go in already ordered, and
// offsets come back in the same order.
TEST(PackIcons, ShelvesStartAtOneThenZeroWithOnePixelGaps) {
  struct Case {
    const char* what;
    std::vector<std::array<int32_t, 2>> sizes;
    std::vector<std::array<int32_t, 2>> offsets;
    int32_t height;
  };
  // Placement starts at (1, 1), and each icon moves x on by its width plus one. In the first case
  // the next x after both squares is 1 + 11 + 11 = 23, and 23 + 2040 exceeds the atlas width of
  // 2049. So the wide icon opens a row at x 0, y 1 + 10 + 1 = 12, and the height becomes 12 + 5 +
  // 1 = 18. With no icons, 1 + 0 + 1 leaves 2.
  const Case cases[] = {
      {"the wide icon goes to a new row", {{10, 10}, {10, 10}, {2040, 5}}, {{1, 1}, {12, 1}, {0, 12}}, 18},
      {"2046 wide fits the first row", {{2046, 3}, {1, 1}}, {{1, 1}, {0, 5}}, 7},
      {"2047 wide does not", {{4, 4}, {2047, 2}}, {{1, 1}, {0, 6}}, 9},
      {"nothing", {}, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qui_sdl::Icon_Packing p = qui_sdl::pack_icons(c.sizes);
    EXPECT_EQ(p.offsets, c.offsets);
    // The width stays the same whatever is packed, even for an empty list; only the height follows
    // the icons.
    EXPECT_EQ(p.width, 2049);
    EXPECT_EQ(p.height, c.height);
  }
}

// A QIM file of one 8-bit layer filled with one pixel value.
std::vector<uint8_t> qim_file(qam::Image_Format format, uint32_t w, uint32_t h, std::vector<uint8_t> pixel) {
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), pixel.begin(), pixel.end());
  // The qualified name matters: this function has the same name, so an unqualified call would find
  // itself and recurse.
  return test_support::qim_file(format, w, h, pixels);
}

// Reads the baked atlas back from OpenGL by its texture name, so the tests compare what reached
// the texture with the offsets and sizes kept in the context. The helpers are for use after
// bake(), once baked.icons_texture is set.
class BakeIcons : public test_support::Gl_Bake_Icons_Test {
 protected:
  GLuint atlas_name() { return GLuint(qr::gl_backend.texture_handle(ui->renderer.ctx, baked.icons_texture)); }
  std::array<int32_t, 2> atlas_size() {
    GLint w = 0, h = 0;
    gl::api.GetTextureLevelParameteriv(atlas_name(), 0, GL_TEXTURE_WIDTH, &w);
    gl::api.GetTextureLevelParameteriv(atlas_name(), 0, GL_TEXTURE_HEIGHT, &h);
    return {w, h};
  }
  const qui::Icon& icon(Icon_Scale scale, const std::string& name) {
    // at() throws for an unknown name, so a missing icon fails the test, where operator[] would
    // quietly add an empty one.
    return ui->icons.texture_data[size_t(scale)].at(name);
  }
};

using Offset = std::array<int32_t, 2>;

TEST_F(BakeIcons, PlaceholdersAloneFillOneRowAndFontsAreLoaded) {
  bake();
  ASSERT_NE(baked.icons_texture, nullptr);
  // One 12-pixel placeholder for each of two scales: the second starts at 1 + 12 + 1 = 14, and the
  // single row is also 1 + 12 + 1 = 14 high.
  EXPECT_EQ(atlas_size(), (Offset{2049, 14}));
  EXPECT_TRUE(logged("0 Total icons: 2"));
  EXPECT_EQ(icon(Icon_Scale::x100, "qui_placeholder").offset, (Offset{1, 1}));
  EXPECT_EQ(icon(Icon_Scale::x250, "qui_placeholder").offset, (Offset{14, 1}));
  for (size_t f = 0; f < ui->style.fonts.size(); ++f) {
    SCOPED_TRACE(f);
    ASSERT_NE(ui->style.fonts[f], nullptr);
  }
}

TEST_F(BakeIcons, TallestFirstThenNamesWithinAScale) {
  std::vector<uint8_t> small = qim_file(qam::Image_Format::RGBA_UNORM8, 10, 10, {1, 2, 3, 255});
  std::vector<uint8_t> wide = qim_file(qam::Image_Format::RGBA_UNORM8, 2040, 5, {4, 5, 6, 255});
  // Registered out of order: the names decide among equal heights.
  qui::register_icon(ui.get(), "wide", wide, Icon_Scale::x100);
  qui::register_icon(ui.get(), "b", small, Icon_Scale::x100);
  qui::register_icon(ui.get(), "a", small, Icon_Scale::x100);
  bake();
  // The order by height spans both scales: the 12-pixel placeholders come first, then "a" at 14 +
  // 12 + 1 = 27 and "b" at 27 + 10 + 1 = 38. "wide" no longer fits beside them and opens a row at
  // y 14, which gives a height of 14 + 5 + 1 = 20.
  EXPECT_EQ(atlas_size(), (Offset{2049, 20}));
  EXPECT_TRUE(logged("0 Total icons: 5"));
  struct Case {
    Icon_Scale scale;
    const char* name;
    Offset offset, size;
  };
  const Case cases[] = {
      {Icon_Scale::x100, "qui_placeholder", {1, 1}, {12, 12}}, {Icon_Scale::x250, "qui_placeholder", {14, 1}, {12, 12}},
      {Icon_Scale::x100, "a", {27, 1}, {10, 10}},              {Icon_Scale::x100, "b", {38, 1}, {10, 10}},
      {Icon_Scale::x100, "wide", {0, 14}, {2040, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qui::Icon& i = icon(c.scale, c.name);
    EXPECT_EQ(i.offset, c.offset);
    EXPECT_EQ(i.size, c.size);
    EXPECT_EQ(i.id, c.name);
  }
}

TEST_F(BakeIcons, ManyIconsKeepTheirPixelsApartInTheAtlas) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> side(1, 24);
  std::vector<std::vector<uint8_t>> files;  // registered bytes must stay put
  std::vector<std::array<uint8_t, 4>> colours;
  files.reserve(1003);
  for (int i = 0; i < 1000; ++i) {
    // The first two bytes hold the index, low byte first, so no two of these icons share a colour
    // and swapped pixels are noticed. Icon 300, for example, gets 44 and 1.
    std::array<uint8_t, 4> c = {uint8_t(i), uint8_t(i >> 8), uint8_t(rng()), 255};
    colours.push_back(c);
    files.push_back(qim_file(qam::Image_Format::RGBA_UNORM8, uint32_t(side(rng)), uint32_t(side(rng)),
                             {c[0], c[1], c[2], c[3]}));
    // The parity of the index picks the scale, so the icons spread over two maps yet share one
    // atlas.
    qui::register_icon(ui.get(), "icon" + std::to_string(i), files.back(), Icon_Scale(i % 2));
  }
  // A grey layer becomes grey RGBA; an undecodable icon and a three-channel
  // one (no GPU form from QIM) get the placeholder's pixels under their name.
  files.push_back(qim_file(qam::Image_Format::R_UNORM8, 3, 2, {77}));
  qui::register_icon(ui.get(), "grey", files.back(), Icon_Scale::x100);
  files.push_back({'n', 'o', 'p', 'e'});
  qui::register_icon(ui.get(), "broken", files.back(), Icon_Scale::x250);
  files.push_back(qim_file(qam::Image_Format::RGB_UNORM8, 2, 2, {1, 2, 3}));
  qui::register_icon(ui.get(), "rgb", files.back(), Icon_Scale::x100);
  bake();
  ASSERT_NE(baked.icons_texture, nullptr);
  // 1000 coloured icons, the three special ones below them and the two placeholders. Icons that
  // fail to decode still count, since they keep an entry of their own.
  EXPECT_TRUE(logged("0 Total icons: 1005"));
  EXPECT_TRUE(logged("20 Icon 'broken' could not be decoded; the placeholder takes its place"));
  EXPECT_TRUE(logged("20 Icon 'rgb' could not be decoded; the placeholder takes its place"));

  const Offset size = atlas_size();
  std::vector<uint8_t> atlas(size_t(size[0]) * size_t(size[1]) * 4);
  // Four bytes per pixel satisfy OpenGL's default row alignment of 4, so rows arrive without
  // padding and the index in pixel() holds for the odd width of 2049 too.
  gl::api.GetTextureImage(atlas_name(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(atlas.size()), atlas.data());
  auto pixel = [&](int32_t x, int32_t y) {
    const uint8_t* p = &atlas[(size_t(y) * size_t(size[0]) + size_t(x)) * 4];
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  // Which icon (counted from 1) covers each atlas pixel.
  std::vector<int> owner(size_t(size[0]) * size_t(size[1]), 0);
  int overlaps = 0, wrong_pixels = 0, wrong_uvs = 0, count = 0;
  for (const auto& scale_map : ui->icons.texture_data)
    for (const auto& [name, i] : scale_map) {
      ++count;
      // The texture coordinates must be the pixel offset and size divided by the atlas size; the
      // tolerance only allows for rounding in double arithmetic.
      wrong_uvs += std::abs(i.uv2[0] - i.uv1[0] - double(i.size[0]) / size[0]) > 1e-12 ||
                   std::abs(i.uv2[1] - i.uv1[1] - double(i.size[1]) / size[1]) > 1e-12 ||
                   std::abs(i.uv1[0] - double(i.offset[0]) / size[0]) > 1e-12;
      std::vector<uint8_t> placeholder = qui_sdl::draw_placeholder_icon();
      for (int32_t y = 0; y < i.size[1]; ++y)
        for (int32_t x = 0; x < i.size[0]; ++x) {
          int& o = owner[size_t(i.offset[1] + y) * size_t(size[0]) + size_t(i.offset[0] + x)];
          // Zero means free, which is why icons count from 1. A pixel that already has an owner
          // has been claimed by an earlier icon.
          overlaps += o != 0;
          o = count;
          std::array<uint8_t, 4> expected;
          if (name.starts_with("icon")) {
            // Skips the four letters of "icon": "icon37" looks up colours[37].
            expected = colours[size_t(std::stoi(name.substr(4)))];
          } else if (name == "grey") {
            expected = {77, 77, 77, 255};
          } else {
            // Reached by "broken", "rgb" and both placeholders themselves. The row stride is the
            // placeholder's own width, not the atlas's.
            const uint8_t* p = &placeholder[size_t(y * qui_sdl::PLACEHOLDER_SIZE + x) * 4];
            expected = {p[0], p[1], p[2], p[3]};
          }
          wrong_pixels += pixel(i.offset[0] + x, i.offset[1] + y) != expected;
        }
    }
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(wrong_pixels, 0);
  EXPECT_EQ(wrong_uvs, 0);
  EXPECT_EQ(icon(Icon_Scale::x250, "broken").size, (Offset{12, 12}));
  EXPECT_EQ(count, 1005);
  // One empty pixel between icons: no pixel's right or lower neighbour
  // belongs to another icon.
  int touching = 0;
  for (int32_t y = 0; y + 1 < size[1]; ++y)
    for (int32_t x = 0; x + 1 < size[0]; ++x) {
      int o = owner[size_t(y) * size_t(size[0]) + size_t(x)];
      int right = owner[size_t(y) * size_t(size[0]) + size_t(x + 1)];
      int below = owner[size_t(y + 1) * size_t(size[0]) + size_t(x)];
      // Looking right and down is enough, because any side-by-side pair is met from its left or
      // upper pixel. Free neighbours and pixels of the same icon don't count.
      touching += o != 0 && ((right != 0 && right != o) || (below != 0 && below != o));
    }
  EXPECT_EQ(touching, 0);

  EXPECT_TRUE(test_support::write_png_checked(test_support::output_dir() / "icon_atlas.png", size[0], size[1], atlas));
}

}  // namespace
