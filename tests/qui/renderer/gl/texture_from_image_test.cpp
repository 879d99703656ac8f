// Textures from encoded bytes in memory, decoded by the asset manager and
// made by the "gl" back end.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstring>
#include <vector>

#include "qam/image.h"
#include "qam/image_formats.h"
#include "qui/renderer/backend_gl.h"
#include "qui/renderer/renderer.h"
#include "qui/renderer/texture_from_image.h"
#include "support/gl/renderer_assets.h"

namespace qr = qui_renderer;

namespace {

using test_support::qim_file;

// The fixture keeps the storage of the renderer itself; start_renderer is given its address, so
// the object has to live until the test's TearDown is over, which a member of the fixture does.
class TextureFromMemory : public test_support::Gl_Renderer_Assets_Test {
 protected:
  void SetUp() override {
    Gl_Renderer_Assets_Test::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it must be asked for
    // here before a renderer is started on a half-made setup.
    if (!HasFatalFailure()) start_renderer(&owned_renderer);
  }

  // The pool entry the next texture would take.
  qr::Texture* next_entry() {
    // Makes a 1 x 1 texture without pixels and destroys it at once, which leaves the entry free
    // again. The pointer returned is for comparing only; it no longer names a live texture.
    qr::Texture_Result t = qr::gl_backend.texture_create(renderer->ctx, {1, 1, qr::Channel_Kind::R, {}},
                                                         qr::Texture_Filter::LINEAR, qr::Texture_Wrap::CLAMP, "");
    EXPECT_TRUE(t.ok);
    qr::gl_backend.texture_destroy(renderer->ctx, t.texture);
    return t.texture;
  }

  qr::Renderer owned_renderer;
};

TEST_F(TextureFromMemory, DecodedLayersBecomeTexturesOfTheirKind) {
  // Half floats, low byte first: 0x00, 0x3c is 0x3c00, which is 1. The -1 and 2 lie outside 0..1,
  // so a path through a normalized 8-bit format would lose them.
  const std::vector<uint8_t> half_pixels = {0x00, 0x3c, 0x00, 0x38, 0x00, 0x00, 0x00, 0x3c,   // 1, .5, 0, 1
                                            0x00, 0x34, 0x00, 0xbc, 0x00, 0x40, 0x00, 0x3c};  // .25, -1, 2, 1
  struct Case {
    const char* what;
    qam::Image_Format format;
    uint32_t w, h;
    std::vector<uint8_t> pixels;
    GLenum internal_format, read_format, read_type;
  };
  // The R_UNORM8 rows are 3 bytes long, not a multiple of four, so this case also needs upload and
  // read back to take rows without padding: 2 rows of 3 make exactly 6 bytes.
  const Case cases[] = {
      {"RGBA_F16", qam::Image_Format::RGBA_F16, 2, 1, half_pixels, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
      {"R_UNORM8", qam::Image_Format::R_UNORM8, 3, 2, {1, 2, 3, 250, 251, 252}, GL_R8, GL_RED, GL_UNSIGNED_BYTE},
      {"RGBA_UNORM8", qam::Image_Format::RGBA_UNORM8, 1, 2, {9, 8, 7, 6, 5, 4, 3, 2}, GL_RGBA8, GL_RGBA,
       GL_UNSIGNED_BYTE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = qim_file(c.format, c.w, c.h, c.pixels);
    qr::Texture_Result t = qr::load_texture_from_memory(renderer, file, "probe");
    ASSERT_TRUE(t.ok);
    ASSERT_NE(t.texture, nullptr);
    GLuint name = GLuint(qr::gl_backend.texture_handle(renderer->ctx, t.texture));
    GLint internal = 0, w = 0, h = 0;
    gl::api.GetTextureLevelParameteriv(name, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    gl::api.GetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &w);
    gl::api.GetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(GLenum(internal), c.internal_format);
    EXPECT_EQ(w, GLint(c.w));
    EXPECT_EQ(h, GLint(c.h));
    std::vector<uint8_t> back(c.pixels.size());
    // The size passed bounds what GL may write into back. Were the texture larger than the case
    // says, GL would report an error instead of writing past the vector, and the comparison would
    // fail.
    gl::api.GetTextureImage(name, 0, c.read_format, c.read_type, GLsizei(back.size()), back.data());
    EXPECT_EQ(back, c.pixels) << "the texture holds the file's pixels";
    qr::gl_backend.texture_destroy(renderer->ctx, t.texture);
  }
  qio::Ent_Kind kind;
  // Asked once after all three loads; kind is only an output the call needs and its value is not
  // read.
  EXPECT_FALSE(qio::call_query(mem, "/tmp/0", &kind)) << "the links are gone";
}

// PNG bytes as an encoder other than ours writes them.
std::vector<uint8_t> png_file(int w, int h, int channels, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  // stb may hand over the file in several pieces, so each piece goes at the end of what is there.
  // The lambda captures nothing, as it must to convert to stb's plain function pointer; the vector
  // comes in through context.
  const auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), bytes,
                                                        bytes + size);
  };
  // The last argument is the distance between rows in bytes. Rows are tight, so 2 pixels of 3
  // channels give 6. A return of 0 means the writer failed.
  EXPECT_NE(stbi_write_png_to_func(append, &out, w, h, channels, pixels.data(), w * channels), 0);
  return out;
}

TEST_F(TextureFromMemory, PngBecomesAnRgbaTexture) {
  struct Case {
    const char* what;
    int channels;
    std::vector<uint8_t> pixels, expected;  // 2 x 2; the texture read back as RGBA8
  };
  // The pixel 250, 128, 0 with alpha 1 must come back unchanged: colour multiplied by alpha would
  // turn the 250 into about 1. The RGB case grows from 12 bytes to 16, with 255 put in after every
  // third.
  const Case cases[] = {
      {"RGBA", 4, {9, 8, 7, 6, 250, 128, 0, 1, 0, 0, 0, 0, 255, 255, 255, 255},
       {9, 8, 7, 6, 250, 128, 0, 1, 0, 0, 0, 0, 255, 255, 255, 255}},
      {"RGB: opaque", 3, {9, 8, 7, 250, 128, 0, 0, 0, 0, 1, 2, 3},
       {9, 8, 7, 255, 250, 128, 0, 255, 0, 0, 0, 255, 1, 2, 3, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> file = png_file(2, 2, c.channels, c.pixels);
    qr::Texture_Result t = qr::load_texture_from_memory(renderer, file, "png");
    ASSERT_TRUE(t.ok);
    const GLuint name = GLuint(qr::gl_backend.texture_handle(renderer->ctx, t.texture));
    GLint internal = 0;
    gl::api.GetTextureLevelParameteriv(name, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(GLenum(internal), GLenum(GL_RGBA8));
    // Sized from expected, not from pixels: the RGB case has 12 bytes in its file but 16 in its
    // texture.
    std::vector<uint8_t> back(c.expected.size());
    gl::api.GetTextureImage(name, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(back.size()), back.data());
    EXPECT_EQ(back, c.expected);
    qr::gl_backend.texture_destroy(renderer->ctx, t.texture);
  }
}

TEST_F(TextureFromMemory, UnusableBytesMakeNoTexture) {
  // Taken before the first bad load, as the entry to compare with after each one.
  qr::Texture* free_entry = next_entry();
  const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', 0, 1, 2, 3};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // The QIM reader leaves three channels as they are, whatever flag 2 says.
      {"RGB_UNORM8 QIM", qim_file(qam::Image_Format::RGB_UNORM8, 1, 1, {1, 2, 3})},
      {"garbage", garbage},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qr::Texture_Result t = qr::load_texture_from_memory(renderer, c.bytes, "bad");
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.texture, nullptr);
    // A load that kept an entry would make the next texture land elsewhere. next_entry frees what
    // it takes, so asking in every round does not itself move the answer.
    EXPECT_EQ(next_entry(), free_entry) << "the pool is unchanged";
    qio::Ent_Kind kind;
    EXPECT_FALSE(qio::call_query(mem, "/tmp/0", &kind)) << "the link is gone";
  }
}

TEST(ImageFromQamImage, ChannelKindFollowsTheFirstLayer) {
  struct Case {
    qam::Image_Format format;
    qr::Channel_Kind kind;
  };
  // Formats of one, two and four channels have a kind here, and SRGBA shares RGBA with the plain
  // 8-bit format. The three-channel ones have none, whatever their sample size.
  const Case cases[] = {
      {qam::Image_Format::SRGBA, qr::Channel_Kind::RGBA},
      {qam::Image_Format::RGBA_UNORM8, qr::Channel_Kind::RGBA},
      {qam::Image_Format::R_UNORM8, qr::Channel_Kind::R},
      {qam::Image_Format::RG_UNORM8, qr::Channel_Kind::RG},
      {qam::Image_Format::R_F16, qr::Channel_Kind::RF16},
      {qam::Image_Format::RG_F16, qr::Channel_Kind::RGF16},
      {qam::Image_Format::RGBA_F16, qr::Channel_Kind::RGBAF16},
      {qam::Image_Format::SRGB, qr::Channel_Kind::NONE},
      {qam::Image_Format::RGB_F16, qr::Channel_Kind::NONE},
      {qam::Image_Format::RGB_UNORM16, qr::Channel_Kind::NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    qam::Image* image = qam::image_new("probe", heap_allocator());
    // Bytes of a 2 x 1 layer: RGBA_F16 has 64 bits a pixel, so 64 / 8 * 2 = 16.
    uint32_t bytes = qam::image_format_info(c.format)->bits_per_pixel / 8 * 2;
    std::vector<uint8_t> pixels(bytes);
    // Gives 1, 8, 15 and so on up to 106 for 16 bytes, with no value twice, so swapped or shifted
    // bytes show in the comparison.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 1);
    ASSERT_NE(qam::image_add_layer(image, "main", c.format, {2, 1}, pixels, qam::Image_Layer_Mode::COPY,
                                   heap_allocator()),
              nullptr);
    // A decoy that differs in size and has no pixels: a result taken from it would be 5 x 5
    // instead of 2 x 1.
    ASSERT_NE(qam::image_add_layer(image, "second", qam::Image_Format::RGBA_F16, {5, 5}, {},
                                   qam::Image_Layer_Mode::COPY, heap_allocator()),
              nullptr);
    qr::Image ui = qr::image_from_qam_image(image);
    // Freed before ui is looked at, so the checks below hold only if the result has its own copy
    // of the pixels.
    qam::image_free(image, heap_allocator());
    EXPECT_EQ(ui.channels, c.kind);
    if (c.kind == qr::Channel_Kind::NONE) {
      EXPECT_EQ(ui.width, 0);
      EXPECT_EQ(ui.height, 0);
      EXPECT_TRUE(ui.data.empty());
    } else {
      EXPECT_EQ(ui.width, 2);
      EXPECT_EQ(ui.height, 1);
      EXPECT_EQ(ui.data, pixels);
    }
  }
  // Null is an accepted input and gives the same kind as a format that cannot be shown.
  EXPECT_EQ(qr::image_from_qam_image(nullptr).channels, qr::Channel_Kind::NONE);
}

// A 16-bit picture (a 16-bit PNG) is shown at 8 bits: every sample at its
// nearest 8-bit level, in the 8-bit kind of its channel count.
TEST(ImageFromQamImage, SixteenBitLayersBecomeEightBitImages) {
  struct Case {
    qam::Image_Format format;
    qr::Channel_Kind kind;
  };
  // The nearest level is the sample divided by 257, rounded: 128 gives 0.498 and so 0, 129 gives
  // 0.502 and so 1. Keeping just the high byte would fail here, as 129 would become 0 and 65406
  // (0xFF7E) would become 255 instead of 254. Eight samples divide evenly into pixels of one, two
  // or four channels.
  const std::vector<uint16_t> samples = {0, 128, 129, 0x1234, 0x8000, 65406, 65535, 257};
  const std::vector<uint8_t> nearest = {0, 0, 1, 18, 128, 254, 255, 1};
  const Case cases[] = {{qam::Image_Format::R_UNORM16, qr::Channel_Kind::R},
                        {qam::Image_Format::RG_UNORM16, qr::Channel_Kind::RG},
                        {qam::Image_Format::RGBA_UNORM16, qr::Channel_Kind::RGBA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    const uint32_t channels = qam::image_format_info(c.format)->channels;
    qam::Image* image = qam::image_new("probe", heap_allocator());
    std::vector<uint8_t> bytes(samples.size() * 2);
    // The layer takes bytes, so the samples go in as they lie in memory, in the machine's own byte
    // order.
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    ASSERT_NE(qam::image_add_layer(image, "main", c.format, {uint32_t(samples.size()) / channels, 1}, bytes,
                                   qam::Image_Layer_Mode::COPY, heap_allocator()),
              nullptr);
    qr::Image ui = qr::image_from_qam_image(image);
    qam::image_free(image, heap_allocator());
    EXPECT_EQ(ui.channels, c.kind);
    EXPECT_EQ(ui.width, int32_t(samples.size() / channels));
    EXPECT_EQ(ui.height, 1);
    // The same eight bytes for each format: samples are converted one by one, and the channel
    // count changes only the width, 8, 4 or 2.
    EXPECT_EQ(ui.data, nearest);
  }
}

}  // namespace
