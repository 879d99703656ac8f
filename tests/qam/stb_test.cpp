// PNG, JPEG, HDR, BMP and TGA through stb: the reader on small fixtures made
// with PIL, the writers checked by PIL and by our own reader.
#include <Imath/half.h>

#include <cctype>
#include <cmath>
#include <span>
#include <sstream>

#include <stb/stb_image.h>
#include <zlib.h>

#include "fake_mount.h"
#include "image_files.h"
#include "qam/qam.h"
#include "qam/read_limits.h"
#include "support/log_recorder.h"

namespace {

using namespace image_files;
using qam::Image_Format;

std::vector<uint8_t> rgba8_pattern(uint32_t w, uint32_t h);

struct Refused_File {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string error;  // "{}" stands for the file's path
};
// Each file is refused with its error while the decoder holds less than
// `peak_limit` bytes at any time.
void expect_refused_within(std::span<const Refused_File> cases, uint64_t peak_limit);

TEST(StbRead, FormatsAndFlags) {
  struct Case {
    const char* file;
    uint64_t flags;
    Image_Format format;
    qam::Image_Size size;
    std::vector<uint8_t> pixels;  // exact bytes, when the file is lossless
  } cases[] = {
      {"grey.png", 0, Image_Format::R_UNORM8, {4, 3}, {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220}},
      {"rgba.png", 0, Image_Format::SRGBA, {3, 2}, {0,  100, 200, 50,  10, 101, 199, 80,  20, 102, 198, 110,
                                                    30, 103, 197, 140, 40, 104, 196, 170, 50, 105, 195, 200}},
      {"rgb.jpg", 0, Image_Format::SRGB, {8, 8}, {}},
      {"small.hdr", 0, Image_Format::RGB_F32, {2, 1}, bytes_of(std::vector<float>{1, 0.5f, 0.25f, 4, 2, 0})},
      // 16-bit files keep their 16 bits (0, 0x1234, 0x8000, 0xFFFF).
      {"grey16.png", 0, Image_Format::R_UNORM16, {2, 2}, {0x00, 0x00, 0x34, 0x12, 0x00, 0x80, 0xFF, 0xFF}},
      {"rgb.jpg", qam::READ_FLAG_GPU, Image_Format::SRGBA, {8, 8}, {}},
      {"grey.png",
       qam::READ_FLAG_GPU,
       Image_Format::R_UNORM8,
       {4, 3},
       {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(c.flags));
    qam::Image* image = read_with(qam::image_read_stb, fixture(c.file), c.flags);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->layers.size(), 1u);
    const qam::Image_Layer* layer = image->layers[0];
    EXPECT_EQ(layer->name, "main");
    EXPECT_EQ(layer->format, c.format);
    EXPECT_EQ(layer->size.width, c.size.width);
    EXPECT_EQ(layer->size.height, c.size.height);
    if (!c.pixels.empty()) {
      EXPECT_EQ(pixels_of(layer), c.pixels);
    }
    if (std::string(c.file) == "rgb.jpg") {
      // The left half is red, the right half blue, whatever the channel count.
      const size_t n = c.format == Image_Format::SRGBA ? 4 : 3;
      const uint8_t* p = layer->pixels.data();
      EXPECT_GT(p[0], 150);
      EXPECT_LT(p[2], 90);
      EXPECT_GT(p[7 * n + 2], 150);
      for (size_t i = 3; n == 4 && i < layer->pixels.size(); i += 4) ASSERT_EQ(p[i], 255) << i;
    }
    qam::image_free(image, heap);
  }
}

TEST(StbRead, UndecodableBytesFail) {
  const std::string path = out_path("not_an_image.png");
  put_file(path, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1, 2});
  EXPECT_EQ(read_with(qam::image_read_stb, path), nullptr);
  put_file(path, {});
  EXPECT_EQ(read_with(qam::image_read_stb, path), nullptr);
}

// A Huffman table announcing more than 256 codes, or whose header or codes
// run past its segment or the file, is refused before the decoder sees it
// (the decoder would write past its code-length table, or build the table
// from the zeros it reads past the end); the unaltered file still reads.
TEST(StbRead, JpegWithAnOversizedHuffmanTableIsRefused) {
  const std::vector<uint8_t> good = file_bytes(fixture("rgb.jpg"));
  size_t dht = 0;
  for (size_t i = 2; i + 1 < good.size() && !dht; ++i)
    if (good[i] == 0xFF && good[i + 1] == 0xC4) dht = i;
  ASSERT_NE(dht, 0u) << "the fixture has no Huffman table";
  struct Case {
    const char* name;
    uint8_t count16;  // codes of length 16 in the file's first table
    bool reads;
  } cases[] = {{"as_written.jpg", good[dht + 5 + 15], true}, {"overfull.jpg", 255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    bytes[dht + 5 + 15] = c.count16;  // marker (2), length (2), class and slot (1), then 16 counts
    const std::string path = out_path(c.name);
    put_file(path, bytes);
    qam::Image* image = read_with(qam::image_read_stb, path);
    EXPECT_EQ(image != nullptr, c.reads);
    if (image) qam::image_free(image, heap);
  }

  // Tables that do not fit: a segment announcing 21 bytes in a file of 9
  // (the 17-byte table header runs past the end), one whose header runs
  // past its own segment into the next marker's bytes, and a table whose
  // codes run past the segment.
  struct Short {
    const char* name;
    std::vector<uint8_t> bytes;
  } shorts[] = {
      {"table_past_the_end.jpg", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x15, 0x10, 0xD9, 0xD9}},
      {"header_past_the_segment.jpg",
       [] {
         std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x05, 0x10, 0x00, 0x00};
         b.insert(b.end(), 20, 0xD9);
         return b;
       }()},
      {"codes_past_the_segment.jpg",
       [] {
         std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x00, 3};
         b.insert(b.end(), 15, 0);
         b.insert(b.end(), {0, 1, 2, 0xFF, 0xD9});
         return b;
       }()},
      {"length_missing.jpg", {0xFF, 0xD8, 0xFF, 0xC4, 0x00}},
  };
  for (const Short& c : shorts) {
    SCOPED_TRACE(c.name);
    const std::string path = out_path(c.name);
    put_file(path, c.bytes);
    test_support::Log_Recorder log;
    const uint64_t before = qam::image_read_bytes_allocated;
    EXPECT_EQ(read_with(qam::image_read_stb, path), nullptr);
    EXPECT_EQ(qam::image_read_bytes_allocated, before) << "the decoder ran";
    EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(
                                "JPEG file '{}' is refused: a Huffman table of it does not fit its segment", path)});
  }
}

// Hands the decoder blocks whose new bytes hold `fill`, for as long as it
// lives, as a heap holding other data would.
struct Filled_Blocks {
  static inline uint8_t fill = 0;
  qam::Stb_Block_Realloc outer;
  explicit Filled_Blocks(uint8_t f) : outer(qam::stb_block_realloc.exchange(&filled)) { fill = f; }
  ~Filled_Blocks() { qam::stb_block_realloc.store(outer); }
  static void* filled(void* block, size_t old_bytes, size_t bytes) {
    auto* p = static_cast<uint8_t*>(std::realloc(block, bytes));
    if (p && bytes > old_bytes) std::memset(p + old_bytes, fill, bytes - old_bytes);
    return p;
  }
};

struct Decoded {
  bool read = false;
  Image_Format format = Image_Format::R_UNORM8;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::vector<std::string> errors;
  bool operator==(const Decoded&) const = default;
};

Decoded decoded(const std::string& path) {
  test_support::Log_Recorder log;
  Decoded d;
  qam::Image* image = read_with(qam::image_read_stb, path);
  d.errors = log.errors();
  if (!image) return d;
  d.read = true;
  d.format = image->layers[0]->format;
  d.width = image->layers[0]->size.width;
  d.height = image->layers[0]->size.height;
  d.pixels = pixels_of(image->layers[0]);
  qam::image_free(image, heap);
  return d;
}

// What a file decodes to does not depend on what the decoder's fresh memory
// held. A JPEG defining no Huffman table reads with the standard tables (a
// Motion-JPEG frame, equal to PIL's decoding of it within the decoders'
// differences); one whose scan selects a table it never defines is refused
// (the decoder would build that table's codes from whatever its memory held).
TEST(StbRead, DecodingDoesNotDependOnWhatFreshMemoryHolds) {
  const std::vector<uint8_t> frame = file_bytes(fixture("motion_frame.jpg"));
  // The frame with its third component's scan tables moved to slot 2,
  // which even the standard tables leave undefined.
  std::vector<uint8_t> slot2 = frame;
  size_t sos = 0;
  for (size_t i = 2; i + 1 < slot2.size() && !sos; ++i)
    if (slot2[i] == 0xFF && slot2[i + 1] == 0xDA) sos = i;
  ASSERT_NE(sos, 0u);
  slot2[sos + 10] = 0x22;  // marker, length, count, then (component, tables) from the first
  put_file(out_path("scan_of_slot_2.jpg"), slot2);
  const auto undefined = [](const std::string& path) {
    return fmt::format("JPEG file '{}' is refused: a scan of it uses a Huffman table it does not define", path);
  };
  struct Case {
    std::string path;
    bool reads;
    std::vector<std::string> errors;
  } cases[] = {
      {fixture("motion_frame.jpg"), true, {}},
      {fixture("rgb.jpg"), true, {}},
      {fixture("rgba.png"), true, {}},
      {fixture("small.hdr"), true, {}},
      // Defines DC and AC tables 0; its scan selects tables 1.
      {test_support::build_path("PNG_CORPUS") + "/c7bb2472fcb485ebcdf8c97497009c9b5184460a",
       false,
       {undefined(test_support::build_path("PNG_CORPUS") + "/c7bb2472fcb485ebcdf8c97497009c9b5184460a")}},
      {out_path("scan_of_slot_2.jpg"), false, {undefined(out_path("scan_of_slot_2.jpg"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Decoded zeros, ones, mixed;
    {
      Filled_Blocks fill(0x00);
      zeros = decoded(c.path);
    }
    {
      Filled_Blocks fill(0xFF);
      ones = decoded(c.path);
    }
    {
      Filled_Blocks fill(0xA5);
      mixed = decoded(c.path);
    }
    EXPECT_EQ(zeros.read, c.reads);
    EXPECT_EQ(zeros.errors, c.errors);
    EXPECT_TRUE(zeros == ones);
    EXPECT_TRUE(zeros == mixed);
  }

  const Decoded motion = decoded(fixture("motion_frame.jpg"));
  ASSERT_TRUE(motion.read);
  EXPECT_EQ(motion.format, Image_Format::SRGB);
  EXPECT_EQ(motion.width, 64u);
  EXPECT_EQ(motion.height, 64u);
  const Run_Result check = pil_check(fixture("motion_frame.jpg"), motion.pixels, "RGB", 8);
  EXPECT_EQ(check.status, 0) << check.output;
}

// Files whose header asks for more than their bytes can give: refused
// before stb allocates for them (stb would read zeros for the missing
// bytes, gigabytes of them), with the reader's own count of what it
// allocated staying small.
TEST(StbRead, HeadersCannotMakeTheDecoderAllocateWhatTheFileDoesNotHold) {
  std::vector<uint8_t> bmp_bytes, tga_bytes;
  {
    qam::Image* image = one_layer(Image_Format::RGBA_UNORM8, {40, 30}, rgba8_pattern(40, 30));
    ASSERT_TRUE(write_with(qam::image_write_bmp, image, out_path("whole.bmp")));
    qam::image_free(image, heap);
    bmp_bytes = file_bytes(out_path("whole.bmp"));
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: the file reads; "{}" stands for its path
  } cases[] = {
      // An uncompressed 32-bit TGA header announcing 65535 x 8192 pixels.
      {"huge.tga",
       {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x20, 32, 0x28},
       "Image file '{}' of 18 bytes cannot hold the 65535 x 8192 pixels its header announces"},
      // The same as run-length packets: at least one packet per 128 pixels.
      {"huge_rle.tga",
       {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x20, 32, 0x28, 0xFF, 1, 2, 3, 4},
       "Image file '{}' of 23 bytes cannot hold the 65535 x 8192 pixels its header announces"},
      // A run-length TGA header one byte short announcing 2570 x 28682:
      // the decoder would take zeros for the rest of its header and pixels.
      {"short_header.tga",
       {0x01, 0x00, 0x0A, 0x07, 0x06, 0x07, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x70, 0x08},
       "Image file '{}' of 17 bytes cannot hold the 2570 x 28682 pixels its header announces"},
      {"whole.bmp", bmp_bytes, ""},
      {"half.bmp", std::vector<uint8_t>(bmp_bytes.begin(), bmp_bytes.begin() + ptrdiff_t(bmp_bytes.size() / 2)),
       fmt::format("Image file '{{}}' of {} bytes cannot hold the 40 x 30 pixels its header announces", bmp_bytes.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = out_path(c.name);
    put_file(path, c.bytes);
    test_support::Log_Recorder log;
    const uint64_t before = qam::image_read_bytes_allocated;
    qam::Image* image = read_with(qam::image_read_stb, path);
    const uint64_t allocated = qam::image_read_bytes_allocated - before;
    if (c.error.empty()) {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(pixels_of(image->layers[0]), rgba8_pattern(40, 30));
      qam::image_free(image, heap);
      continue;
    }
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(fmt::runtime(c.error), path)});
    EXPECT_LT(allocated, uint64_t(64) << 10);
  }
}

// Files whose compressed data makes the decoder ask for more than a file
// of their size may cost, or never end: each refused with one error naming
// what failed, whatever its first bytes look like, the decoder holding
// little at any time (what it asks past its budget it is refused whole).
std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

std::vector<uint8_t> png_announcing_idat(uint32_t idat_length) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, std::vector<uint8_t> body, uint32_t length) {
    std::vector<uint8_t> l = be32(length);
    b.insert(b.end(), l.begin(), l.end());
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
  };
  std::vector<uint8_t> ihdr = be32(1);
  std::vector<uint8_t> h = be32(1);
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});  // RGB, 8 bits; then a CRC the decoder skips
  chunk("IHDR", ihdr, 13);
  chunk("IDAT", {0x78, 0x9C, 0, 0}, idat_length);
  return b;
}

// A whole PNG of the size and colour type: its data a zlib stream of one
// stored block of 16 zero bytes (a few rows of filter bytes and pixels).
std::vector<uint8_t> png_of(uint32_t width, uint32_t height, uint8_t colour) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> l = be32(uint32_t(body.size()));
    b.insert(b.end(), l.begin(), l.end());
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    b.insert(b.end(), 4, 0);  // a CRC the decoder skips
  };
  std::vector<uint8_t> ihdr = be32(width), h = be32(height);
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {8, colour, 0, 0, 0});
  chunk("IHDR", ihdr);
  std::vector<uint8_t> zlib = {0x78, 0x01, 0x01, 0x10, 0x00, 0xEF, 0xFF};
  zlib.insert(zlib.end(), 16, 0);
  zlib.insert(zlib.end(), {0, 0, 0, 0});  // an Adler-32 the decoder does not reach
  chunk("IDAT", zlib);
  chunk("IEND", {});
  return b;
}

TEST(StbRead, HostileCompressedFilesAreRefusedWithinTheirBudget) {
  const std::string hdr_header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 16\n";
  std::vector<uint8_t> hdr_stalls(hdr_header.begin(), hdr_header.end());
  hdr_stalls.insert(hdr_stalls.end(), {0x02, 0x02, 0x00, 0x10});
  // A run-length scanline with a dump of length 0 in the middle of the data.
  std::vector<uint8_t> hdr_zero_dump = hdr_stalls;
  hdr_zero_dump.insert(hdr_zero_dump.end(), {0x90, 0x01, 0x00});
  const uint64_t floor_budget = uint64_t(16) << 20;
  // A GIF canvas of 4096 x 4096 and a frame of one pixel: the decoder makes
  // the canvas (64 MiB) at the first frame, whatever the frame covers.
  const std::vector<uint8_t> gif_canvas = {'G', 'I', 'F', '8', '9', 'a', 0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00,
                                           0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  const std::string huffman = "JPEG file '{}' is refused: a Huffman table of it does not fit its segment";
  const Refused_File cases[] = {
      {"rle_past_the_end.hdr", hdr_stalls,
       "Image file '{}' of 50 bytes cannot hold the 16 x 1 pixels its header announces"},
      {"rle_zero_dump.hdr", hdr_zero_dump,
       "Image file '{}' of 53 bytes cannot hold the 16 x 1 pixels its header announces"},
      // A fill byte before the start of image, then a table of 355 codes.
      {"fill_byte_huffman.jpg", {0xFF, 0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x00, 0x00, 0x8A, 0xD9}, huffman},
      // The decoder would grow its buffer to the gigabyte first.
      {"idat_of_a_gigabyte.png", png_announcing_idat(uint32_t(1) << 30),
       "PNG file '{}' is refused: it ends inside its IDAT chunk at byte 33: 1073741820 of the chunk's 1073741824 "
       "bytes of data and its CRC are missing"},
      // A binary PNM of a width of 15 digits: the decoder would overflow an
      // int reading it (the format is one stb picks by content).
      {"width_of_15_digits.pgm",
       {'P', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5', '5'},
       "PNM file '{}' is refused: its header holds a number beyond 2147483647"},
      // 16384 x 16384 RGBA: within the pixel limit, but the decoder would ask
      // for its whole inflated size (1 GiB) at once, from 23 bytes of data.
      {"rgba_16384x16384.png", png_of(16384, 16384, 6),
       "Image file '{}' of 84 bytes cannot hold the 16384 x 16384 pixels its header announces"},
      {"canvas_4096x4096.gif", gif_canvas,
       fmt::format("Decoding image file '{{}}' of 29 bytes needs more than {} bytes, which is not supported",
                   floor_budget)},
      // Progressive, 23308 x 16401, three components and no scan: the
      // decoder would make its coefficient planes at the frame header and
      // decode zeros for every block; each block needs a bit of the file.
      {"progressive_23308x16401.jpg",
       {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x40, 0x11, 0x5B, 0x0C, 0x03,
        0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xFF, 0xD9},
       "Image file '{}' of 23 bytes cannot hold the 23308 x 16401 pixels its header announces"},
      // The same of 39679 x 364 with a first component sampled 1 x 3: 43 MB
      // of pixels, within every budget, but seconds of decoding zeros.
      {"progressive_39679x364.jpg",
       {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x01, 0x6C, 0x9A, 0xFF, 0x03,
        0x13, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xFF, 0xD9},
       "Image file '{}' of 23 bytes cannot hold the 39679 x 364 pixels its header announces"},
  };
  expect_refused_within(cases, uint64_t(1) << 20);
  // A binary PNM of numbers that fit still reads.
  const std::string pgm = "P5 2 1\n# a comment\n255\n\x07\x09";
  put_file(out_path("two_pixels.pgm"), std::vector<uint8_t>(pgm.begin(), pgm.end()));
  qam::Image* image = read_with(qam::image_read_stb, out_path("two_pixels.pgm"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->layers[0]->format, Image_Format::R_UNORM8);
  EXPECT_EQ(pixels_of(image->layers[0]), (std::vector<uint8_t>{7, 9}));
  qam::image_free(image, heap);
}

// An IDAT chunk of no bytes before the image's data holds nothing of it:
// the file reads as without it (the decoder alone would copy into a null
// buffer).
TEST(StbRead, EmptyPngDataChunkReadsAsWithout) {
  const std::vector<uint8_t> good = file_bytes(fixture("rgba.png"));
  size_t idat = 0;
  for (size_t i = 8; i + 4 <= good.size() && !idat; ++i)
    if (std::memcmp(&good[i], "IDAT", 4) == 0) idat = i - 4;
  ASSERT_NE(idat, 0u);
  std::vector<uint8_t> bytes = good;
  const uint8_t empty[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  bytes.insert(bytes.begin() + ptrdiff_t(idat), std::begin(empty), std::end(empty));
  put_file(out_path("empty_idat.png"), bytes);
  qam::Image* want = read_with(qam::image_read_stb, fixture("rgba.png"));
  qam::Image* got = read_with(qam::image_read_stb, out_path("empty_idat.png"));
  ASSERT_NE(want, nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->layers[0]->format, want->layers[0]->format);
  EXPECT_EQ(pixels_of(got->layers[0]), pixels_of(want->layers[0]));
  qam::image_free(want, heap);
  qam::image_free(got, heap);
  // An empty IDAT ending the file, its CRC cut short: refused by the
  // decoder, which finds no data, without the copy.
  std::vector<uint8_t> cut(good.begin(), good.begin() + ptrdiff_t(idat));
  cut.insert(cut.end(), std::begin(empty), std::begin(empty) + 10);
  put_file(out_path("empty_idat_cut.png"), cut);
  EXPECT_EQ(read_with(qam::image_read_stb, out_path("empty_idat_cut.png")), nullptr);
}

// The chunks of a PNG: length, type, data (CRCs dropped, and made anew by
// put_chunk).
struct Png_Chunk {
  std::string type;
  std::vector<uint8_t> data;
};
std::vector<Png_Chunk> png_chunks(const std::vector<uint8_t>& b) {
  std::vector<Png_Chunk> chunks;
  for (size_t at = 8; at + 12 <= b.size();) {
    const size_t length = size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
    chunks.push_back({std::string(reinterpret_cast<const char*>(&b[at + 4]), 4),
                      std::vector<uint8_t>(b.begin() + ptrdiff_t(at + 8), b.begin() + ptrdiff_t(at + 8 + length))});
    at += 12 + length;
  }
  return chunks;
}
void put_chunk(std::vector<uint8_t>* b, const std::string& type, const std::vector<uint8_t>& data) {
  const std::vector<uint8_t> length = be32(uint32_t(data.size()));
  b->insert(b->end(), length.begin(), length.end());
  b->insert(b->end(), type.begin(), type.end());
  b->insert(b->end(), data.begin(), data.end());
  const std::vector<uint8_t> crc =
      be32(uint32_t(crc32(0, b->data() + b->size() - data.size() - 4, uInt(4 + data.size()))));
  b->insert(b->end(), crc.begin(), crc.end());
}

// What follows IEND is not part of the image, and empty IDAT chunks hold
// nothing of it, however many there are and wherever they stand: each file
// reads as the one it was made from.
TEST(StbRead, PngReadsUpToItsEndWithoutItsEmptyDataChunks) {
  const std::vector<uint8_t> good = file_bytes(fixture("rgba.png"));
  const std::vector<Png_Chunk> chunks = png_chunks(good);
  ASSERT_EQ(chunks.back().type, "IEND");
  // The image data cut into chunks of 7 bytes, each after `empty` empty ones.
  auto rebuilt = [&](int empty) {
    std::vector<uint8_t> b(good.begin(), good.begin() + 8);
    for (const Png_Chunk& c : chunks) {
      if (c.type != "IDAT") {
        put_chunk(&b, c.type, c.data);
        continue;
      }
      for (size_t at = 0; at < c.data.size(); at += 7) {
        for (int e = 0; e < empty; ++e) put_chunk(&b, "IDAT", {});
        const size_t end = std::min(at + 7, c.data.size());
        put_chunk(&b, "IDAT", std::vector<uint8_t>(c.data.begin() + ptrdiff_t(at), c.data.begin() + ptrdiff_t(end)));
      }
    }
    return b;
  };
  // A chunk header announcing a megabyte, then text: bytes a reader walking
  // on past IEND would take for a chunk running past the end.
  const std::vector<uint8_t> trailer = {0x00, 0x10, 0x00, 0x00, 't', 'E', 'X', 't', 'm', 'o', 'r', 'e'};
  auto with_trailer = [&](std::vector<uint8_t> b) {
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
  };
  const struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"after_iend.png", with_trailer(good)},
      {"data_in_pieces.png", rebuilt(0)},
      {"empty_idat_between_pieces.png", rebuilt(40)},
      {"empty_idat_and_after_iend.png", with_trailer(rebuilt(3))},
  };
  qam::Image* want = read_with(qam::image_read_stb, fixture("rgba.png"));
  ASSERT_NE(want, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(out_path(c.name), c.bytes);
    test_support::Log_Recorder log;
    qam::Image* got = read_with(qam::image_read_stb, out_path(c.name));
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(log.errors().empty());
    EXPECT_TRUE(log.at_level(Log_Level::WARNING).empty());
    EXPECT_EQ(got->layers[0]->format, want->layers[0]->format);
    EXPECT_EQ(pixels_of(got->layers[0]), pixels_of(want->layers[0]));
    qam::image_free(got, heap);
  }
  // A chunk running past the end after the image data, where IEND would
  // stand, is a cut after the picture: it reads as the whole file, saying
  // so.
  std::vector<uint8_t> cut(good.begin(), good.end() - 12);
  cut.insert(cut.end(), trailer.begin(), trailer.end());
  const std::string cut_path = out_path("past_the_end_before_iend.png");
  put_file(cut_path, cut);
  test_support::Log_Recorder log;
  qam::Image* got = read_with(qam::image_read_stb, cut_path);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(pixels_of(got->layers[0]), pixels_of(want->layers[0]));
  qam::image_free(got, heap);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(log.at_level(Log_Level::WARNING),
            std::vector<std::string>{fmt::format(
                "PNG file '{}' is cut short: it ends inside its tEXt chunk at byte {}: 1048572 of the chunk's 1048576 "
                "bytes of data and its CRC are missing; its image data is whole and is read",
                cut_path, good.size() - 12)});
  qam::image_free(want, heap);
}

// A whole PNG of 8-bit samples, its chunks with their CRCs: `rows` holds the
// filtered rows, deflated and split into `pieces` IDAT chunks of about equal
// length; a palette, when given, goes in a PLTE chunk before them.
std::vector<uint8_t> png_with_crcs(uint32_t width, uint32_t height, uint8_t colour, const std::vector<uint8_t>& rows,
                                   const std::vector<uint8_t>& palette, size_t pieces) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&](const char* type, std::span<const uint8_t> body) {
    const std::vector<uint8_t> length = be32(uint32_t(body.size()));
    b.insert(b.end(), length.begin(), length.end());
    const size_t typed = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    const std::vector<uint8_t> crc = be32(uint32_t(crc32(0, b.data() + typed, uInt(4 + body.size()))));
    b.insert(b.end(), crc.begin(), crc.end());
  };
  std::vector<uint8_t> ihdr = be32(width), h = be32(height);
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {8, colour, 0, 0, 0});
  chunk("IHDR", ihdr);
  if (!palette.empty()) chunk("PLTE", palette);
  uLongf packed_size = compressBound(uLong(rows.size()));
  std::vector<uint8_t> packed(packed_size);
  EXPECT_EQ(compress2(packed.data(), &packed_size, rows.data(), uLong(rows.size()), 9), Z_OK);
  packed.resize(packed_size);
  const size_t piece = (packed.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < packed.size(); at += piece)
    chunk("IDAT", std::span(packed).subspan(at, std::min(piece, packed.size() - at)));
  chunk("IEND", {});
  return b;
}

// PNGs cut short as downloads are, at every kind of place, checked against
// pngcheck's verdict on the same bytes. Cut anywhere after the last image
// data (after whole chunks, inside IEND's length, type or CRC, inside the
// last data chunk's CRC), as libpng reads such files too: the pixels read
// as the whole file's, with a warning naming the file and where it ends,
// also left on the layer for where the picture is imported. Cut inside the
// image data, or before it is whole: refused, naming the file, the chunk
// and what is missing. Both decoders: RGBA (decoded straight into its
// layer) and paletted (stb's).
TEST(StbRead, CutPngsReadWhenOnlyTheirEndIsMissingAndElseSayWhy) {
  const uint32_t w = 24, h = 16;
  std::vector<uint8_t> rgba_rows, index_rows, palette;
  uint32_t noise = 12345;
  auto next = [&] { return uint8_t((noise = noise * 1103515245u + 12345u) >> 24); };
  for (uint32_t y = 0; y < h; ++y) {
    rgba_rows.push_back(uint8_t(y % 5));  // every filter type
    index_rows.push_back(0);
    for (uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) rgba_rows.push_back(next());
      index_rows.push_back(uint8_t(next() % 16));
    }
  }
  for (int i = 0; i < 16 * 3; ++i) palette.push_back(uint8_t(i * 5));
  const struct Kind {
    const char* name;
    std::vector<uint8_t> whole;
  } kinds[] = {
      {"rgba", png_with_crcs(w, h, 6, rgba_rows, {}, 2)},
      {"paletted", png_with_crcs(w, h, 3, index_rows, palette, 2)},
  };
  for (const Kind& kind : kinds) {
    const std::vector<uint8_t>& whole = kind.whole;
    // Where each chunk starts.
    std::vector<std::pair<std::string, size_t>> starts;
    for (size_t at = 8; at + 12 <= whole.size();) {
      const size_t length = size_t(whole[at]) << 24 | size_t(whole[at + 1]) << 16 | size_t(whole[at + 2]) << 8 |
                            whole[at + 3];
      starts.emplace_back(std::string(reinterpret_cast<const char*>(&whole[at + 4]), 4), at);
      at += 12 + length;
    }
    ASSERT_EQ(starts.size(), kind.name == std::string_view("rgba") ? 4u : 5u);
    const size_t iend = starts.back().second, second = starts[starts.size() - 2].second,
                 first = starts[starts.size() - 3].second, before = starts[starts.size() - 4].second;
    const std::string before_type = starts[starts.size() - 4].first;
    const size_t second_length = iend - second - 12;
    const struct Case {
      const char* name;
      size_t keep;          // bytes of the whole file
      const char* pngcheck;  // what pngcheck says of it
      std::string said;      // the warning (read) or error (refused), "{}" for the path
      bool reads;
    } cases[] = {
        {"no_iend", iend, "file doesn't end with an IEND chunk",
         fmt::format("PNG file '{{}}' is cut short: it ends after its IDAT chunk at byte {}, without an IEND chunk; "
                     "its image data is whole and is read",
                     second),
         true},
        {"in_iend_type", iend + 6, "EOF while reading chunk type",
         fmt::format("PNG file '{{}}' is cut short: it ends inside the length and type of the chunk after its IDAT "
                     "chunk at byte {} (2 of their 8 bytes are missing); its image data is whole and is read",
                     second),
         true},
        {"in_data", second + 8 + second_length / 2, "EOF while reading IDAT data",
         fmt::format("PNG file '{{}}' is refused: it ends inside its IDAT chunk at byte {}: {} of the chunk's {} bytes "
                     "of data and its CRC are missing",
                     second, second_length - second_length / 2, second_length),
         false},
        {"in_iend_length", iend + 2, "EOF while reading chunk length",
         fmt::format("PNG file '{{}}' is cut short: it ends inside the length and type of the chunk after its IDAT "
                     "chunk at byte {} (6 of their 8 bytes are missing); its image data is whole and is read",
                     second),
         true},
        {"in_iend_crc_first", iend + 8, "EOF while reading CRC value",
         fmt::format("PNG file '{{}}' is cut short: it ends inside the CRC of its IEND chunk at byte {}: 4 of its 4 "
                     "bytes are missing; its image data is whole and is read",
                     iend),
         true},
        {"in_iend_crc_last", iend + 11, "EOF while reading CRC value",
         fmt::format("PNG file '{{}}' is cut short: it ends inside the CRC of its IEND chunk at byte {}: 1 of its 4 "
                     "bytes are missing; its image data is whole and is read",
                     iend),
         true},
        {"in_crc", iend - 1, "EOF while reading CRC value",
         fmt::format("PNG file '{{}}' is cut short: it ends inside the CRC of its IDAT chunk at byte {}: 1 of its 4 "
                     "bytes are missing; its image data is whole and is read",
                     second),
         true},
        {"in_first_idat_crc", second - 3, "EOF while reading CRC value",
         fmt::format("PNG file '{{}}' is refused: it ends inside the CRC of its IDAT chunk at byte {}: 3 of its 4 "
                     "bytes are missing, and its image data ends before the picture's last row",
                     first),
         false},
        {"in_first_idat_length", first + 2, "EOF while reading chunk length",
         fmt::format("PNG file '{{}}' is refused: it ends inside the length and type of the chunk after its {} chunk "
                     "at byte {} (6 of their 8 bytes are missing), and no image data comes before it",
                     before_type, before),
         false},
        {"in_second_idat_type", second + 5, "EOF while reading chunk type",
         fmt::format("PNG file '{{}}' is refused: it ends inside the length and type of the chunk after its IDAT "
                     "chunk at byte {} (3 of their 8 bytes are missing), and its image data ends before the "
                     "picture's last row",
                     first),
         false},
        {"after_first_idat", second, "file doesn't end with an IEND chunk",
         fmt::format("PNG file '{{}}' is refused: it ends after its IDAT chunk at byte {}, without an IEND chunk, and "
                     "its image data ends before the picture's last row",
                     first),
         false},
    };
    const std::string whole_path = out_path(fmt::format("cut_{}_whole.png", kind.name));
    put_file(whole_path, whole);
    qam::Image* want = read_with(qam::image_read_stb, whole_path);
    ASSERT_NE(want, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", kind.name, c.name));
      const std::string path = out_path(fmt::format("cut_{}_{}.png", kind.name, c.name));
      put_file(path, std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(c.keep)));
      const Run_Result check = run("pngcheck " + path);
      EXPECT_NE(check.status, 0);
      EXPECT_NE(check.output.find(c.pngcheck), std::string::npos) << check.output;
      test_support::Log_Recorder log;
      qam::Image* got = read_with(qam::image_read_stb, path);
      const std::string said = fmt::format(fmt::runtime(c.said), path);
      if (!c.reads) {
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(log.errors(), std::vector<std::string>{said});
        continue;
      }
      ASSERT_NE(got, nullptr);
      EXPECT_TRUE(log.errors().empty());
      EXPECT_EQ(log.at_level(Log_Level::WARNING), std::vector<std::string>{said});
      EXPECT_EQ(got->layers[0]->format, want->layers[0]->format);
      EXPECT_EQ(pixels_of(got->layers[0]), pixels_of(want->layers[0]));
      const auto warning = got->layers[0]->metadata.find(std::string(qam::METADATA_READ_WARNING));
      ASSERT_NE(warning, got->layers[0]->metadata.end());
      EXPECT_EQ(warning->second, said);
      qam::image_free(got, heap);
    }
    qam::image_free(want, heap);
  }
}

// Files of a few bytes to a few kilobytes whose headers announce pictures of
// hundreds of megabytes: refused from what their bytes can hold before the
// decoder makes anything for the picture, so that what the decoder holds at
// once (the budget's peak, its blocks' heads included) stays a few pages.
// An image's data must hold every block of a JPEG's frame at a bit each
// after its frame header, and a PNG's rows deflated at most 1032 to 1.
TEST(StbRead, SmallFilesAnnouncingHugePicturesAreRefusedBeforeAnyPlaneIsMade) {
  // 640 x 131296 RGB (252 MB of rows) whose data is a whole zlib stream of
  // 13 MB of zeros, deflated as well as zlib can.
  std::vector<uint8_t> zeros_png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  {
    std::vector<uint8_t> ihdr = be32(640), h = be32(131296);
    ihdr.insert(ihdr.end(), h.begin(), h.end());
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    put_chunk(&zeros_png, "IHDR", ihdr);
    const std::vector<uint8_t> zeros(13'000'000, 0);
    uLongf packed_size = compressBound(uLong(zeros.size()));
    std::vector<uint8_t> packed(packed_size);
    ASSERT_EQ(compress2(packed.data(), &packed_size, zeros.data(), uLong(zeros.size()), 9), Z_OK);
    packed.resize(packed_size);
    put_chunk(&zeros_png, "IDAT", packed);
    put_chunk(&zeros_png, "IEND", {});
  }
  // A progressive frame after a comment of 60,000 bytes: 2048 x 1024 in
  // three components needs 12,288 bytes of scans, and none follow it.
  std::vector<uint8_t> comment_then_frame = {0xFF, 0xD8, 0xFF, 0xFE, 0xEA, 0x62};
  comment_then_frame.insert(comment_then_frame.end(), 60'000, 'c');
  comment_then_frame.insert(comment_then_frame.end(), {0xFF, 0xC2, 0x00, 0x11, 0x08, 0x04, 0x00, 0x08, 0x00, 0x03, 0x01,
                                                       0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xFF, 0xD9});
  const Refused_File cases[] = {
      // Progressive, 16475 x 2316 in three components, the frame header cut
      // short in its last component (the decoder reads a zero for it).
      {"frame_header_cut_short.jpg",
       {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x09, 0x0C, 0x40, 0x5B, 0x03, 0x11, 0x11, 0x00, 0x02, 0x11, 0x00,
        0x03, 0x11},
       "Image file '{}' of 20 bytes cannot hold the 16475 x 2316 pixels its header announces"},
      {"comment_then_frame.jpg", comment_then_frame,
       "Image file '{}' of 60027 bytes cannot hold the 2048 x 1024 pixels its header announces"},
      // 64895 x 4099 grey from 23 bytes of data.
      {"grey_64895x4099.png",
       {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0xFD, 0x7F, 0x00, 0x00, 0x10, 0x03, 0x08, 0x00, 0x00, 0x00, 0x00, 0x91, 0x9F, 0xF1,
        0x1A, 0x00, 0x00, 0x00, 0x17, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x6C, 0x64, 0x10, 0x49, 0x44,
        0x41, 0x54, 0x78, 0x11, 0x11, 0x61, 0x09, 0x10, 0x11, 0x11, 0x01, 0xBF, 0x09, 0x38, 0x01, 0x5B,
        0x69, 0xF3, 0x89, 0x5B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82},
       "Image file '{}' of 80 bytes cannot hold the 64895 x 4099 pixels its header announces"},
      {"rgb_640x131296.png", zeros_png,
       fmt::format("Image file '{{}}' of {} bytes cannot hold the 640 x 131296 pixels its header announces", zeros_png.size())},
  };
  expect_refused_within(cases, uint64_t(64) << 10);
}

// A PNG that compresses about as far as deflate can reads whole: PIL's 2 KB
// of one palette colour at 4096 x 4096, which the direct decoder takes
// (stb holds nothing for it), and the same of 1-bit grey, which stb
// decodes, its decoding justified many times the file's size.
TEST(StbRead, PngDeflatedAsFarAsPossibleReads) {
  const uint32_t side = 4096;
  const std::vector<uint8_t> rows(size_t(side) * (side / 8 + 1), 0);  // black, unfiltered
  std::vector<uint8_t> packed(compressBound(uLong(rows.size())));
  uLongf n = uLongf(packed.size());
  ASSERT_EQ(compress2(packed.data(), &n, rows.data(), uLong(rows.size()), 9), Z_OK);
  packed.resize(n);
  std::vector<uint8_t> grey = png_of(side, side, 0);
  grey[24] = 1;  // the depth
  const size_t idat = 8 + 25;
  grey.erase(grey.begin() + ptrdiff_t(idat), grey.end() - 12);
  const std::vector<uint8_t> length = be32(uint32_t(packed.size()));
  grey.insert(grey.end() - 12, length.begin(), length.end());
  grey.insert(grey.end() - 12, {'I', 'D', 'A', 'T'});
  grey.insert(grey.end() - 12, packed.begin(), packed.end());
  grey.insert(grey.end() - 12, 4, 0);  // CRCs as png_of leaves them: the read warns of them
  put_file(out_path("solid_grey1_4096.png"), grey);
  struct Case {
    std::string path;
    Image_Format format;
    std::vector<uint8_t> pixel;
    bool stb;  // decoded by stb
  } cases[] = {
      {fixture("solid_4096.png"), Image_Format::SRGB, {10, 200, 30}, false},
      {out_path("solid_grey1_4096.png"), Image_Format::R_UNORM8, {0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    qam::Stb_Budget measured(0);
    qam::Image* image = read_with(qam::image_read_stb, c.path);
    ASSERT_NE(image, nullptr);
    if (c.stb)
      EXPECT_GT(measured.peak(), uint64_t(4096) * file_bytes(c.path).size());
    else
      EXPECT_EQ(measured.peak(), 0u);
    const qam::Image_Layer* layer = image->layers[0];
    EXPECT_EQ(layer->format, c.format);
    ASSERT_EQ(layer->size.width, side);
    ASSERT_EQ(layer->size.height, side);
    const uint8_t* p = layer->pixels.data();
    size_t wrong = 0;
    for (size_t i = 0; i < layer->pixels.size(); i += c.pixel.size())
      wrong += std::memcmp(p + i, c.pixel.data(), c.pixel.size()) != 0;
    EXPECT_EQ(wrong, 0u);
    qam::image_free(image, heap);
  }
}

// A read that runs inside another on the same thread (a helping wait) is
// judged by its own budget, not by what the enclosing decoding holds, and
// closing it gives the enclosing read its own budget back.
TEST(StbBudget, NestedBudgetsJudgeEachDecodingByItsOwn) {
  auto png_file = [](uint32_t w, uint32_t h, const std::string& name) {
    qam::Image* image = one_layer(Image_Format::SRGBA, {w, h}, rgba8_pattern(w, h));
    EXPECT_TRUE(write_with(qam::image_write_png, image, out_path(name)));
    qam::image_free(image, heap);
    return file_bytes(out_path(name));
  };
  const std::vector<uint8_t> large = png_file(1024, 512, "budget_large.png");  // 2 MiB of pixels
  const std::vector<uint8_t> small = png_file(64, 64, "budget_small.png");     // 16 KiB of pixels
  // The decoder asks for this one's inflated size, 16 MiB, at once.
  const std::vector<uint8_t> asks_16_mib = png_of(2048, 2048, 6);
  auto decode = [](const std::vector<uint8_t>& b) {
    int w = 0, h = 0, n = 0;
    return stbi_load_from_memory(b.data(), int(b.size()), &w, &h, &n, 0);
  };
  qam::Stb_Budget outer(uint64_t(8) << 20);
  stbi_uc* held = decode(large);
  ASSERT_NE(held, nullptr);
  {
    qam::Stb_Budget inner(uint64_t(1) << 20);
    stbi_uc* pixels = decode(small);
    EXPECT_NE(pixels, nullptr);
    EXPECT_FALSE(inner.refused());
    stbi_image_free(pixels);
    EXPECT_EQ(decode(asks_16_mib), nullptr);
    EXPECT_TRUE(inner.refused());
  }
  EXPECT_FALSE(outer.refused());
  EXPECT_EQ(decode(asks_16_mib), nullptr);
  EXPECT_TRUE(outer.refused());
  stbi_image_free(held);
}

// A whole run-length Radiance file passes the walk of its runs and reads.
TEST(StbRead, RunLengthHdrReads) {
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int row = 0; row < 2; ++row) {
    bytes.insert(bytes.end(), {0x02, 0x02, 0x00, 0x08});
    // R, G and B as runs of 8; the exponent as a dump of 8 bytes.
    for (uint8_t v : {uint8_t(128), uint8_t(64), uint8_t(32)}) bytes.insert(bytes.end(), {0x88, v});
    bytes.push_back(8);
    bytes.insert(bytes.end(), 8, uint8_t(129 + row));
  }
  const std::string path = out_path("run_length.hdr");
  put_file(path, bytes);
  qam::Image* image = read_with(qam::image_read_stb, path);
  ASSERT_NE(image, nullptr);
  const qam::Image_Layer* layer = image->layers[0];
  EXPECT_EQ(layer->format, Image_Format::RGB_F32);
  ASSERT_EQ(layer->size.width, 8u);
  ASSERT_EQ(layer->size.height, 2u);
  const auto* f = reinterpret_cast<const float*>(layer->pixels.data());
  // A mantissa m at exponent e is m · 2^(e − 136): 128 at 129 is 1, and
  // the second row's exponent doubles each value.
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[7 * 3 + 1], 0.5f);
  EXPECT_EQ(f[8 * 3], 2.0f);
  EXPECT_EQ(f[8 * 3 + 2], 0.5f);
  qam::image_free(image, heap);
}

// The decoded pixels of every stb format count against the same limit as
// EXR layers, checked from the header.
TEST(StbRead, DecodedPixelsCountAgainstTheReadLimit) {
  struct Case {
    const char* file;
    uint64_t bytes;  // decoded: width x height x components (x 4 for HDR, x 2 for 16-bit PNG)
  } cases[] = {{"grey.png", 12}, {"rgba.png", 24}, {"rgb.jpg", 192}, {"small.hdr", 24}, {"grey16.png", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const uint64_t saved = qam::image_read_byte_limit.exchange(c.bytes);
    qam::Image* image = read_with(qam::image_read_stb, fixture(c.file));
    EXPECT_NE(image, nullptr);
    if (image) qam::image_free(image, heap);
    qam::image_read_byte_limit = c.bytes - 1;
    test_support::Log_Recorder log;
    EXPECT_EQ(read_with(qam::image_read_stb, fixture(c.file)), nullptr);
    qam::image_read_byte_limit = saved;
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find(fmt::format("needs more than {} bytes", c.bytes - 1)), std::string::npos)
        << log.errors()[0];
  }
}

// Arithmetic-coded JPEGs, as libjpeg writes them (sequential and
// progressive), are refused with a message that names the file; the same
// picture Huffman coded reads.
TEST(StbRead, ArithmeticCodedJpegIsRefusedByName) {
  const std::string ppm = out_path("arithmetic_source.ppm");
  std::vector<uint8_t> bytes = {'P', '6', '\n', '1', '6', ' ', '8', '\n', '2', '5', '5', '\n'};
  for (int i = 0; i < 16 * 8 * 3; ++i) bytes.push_back(uint8_t(i * 5));
  put_file(ppm, bytes);
  struct Case {
    const char* file;
    const char* options;
    bool refused;
  } cases[] = {
      {"arithmetic.jpg", "-arithmetic", true},
      {"arithmetic_progressive.jpg", "-arithmetic -progressive", true},
      {"huffman.jpg", "-optimize", false},
  };
  // A table segment defining only DC table 3, which no scan of these files
  // selects, put right before the frame header of an arithmetic-coded file:
  // the file is refused for its coding, not for the tables it lacks.
  auto table_before_frame = [&](const std::string& from, const std::string& to) {
    std::vector<uint8_t> b = file_bytes(from);
    size_t sof = 0;
    for (size_t i = 2; i + 1 < b.size() && sof == 0; ++i)
      if (b[i] == 0xFF && b[i + 1] >= 0xC9 && b[i + 1] <= 0xCF && b[i + 1] != 0xCC) sof = i;
    ASSERT_NE(sof, 0u) << "no arithmetic frame header in " << from;
    std::vector<uint8_t> dht = {0xFF, 0xC4, 0, 20, 0x03, 0, 1};
    dht.resize(4 + 17, 0);
    dht.push_back(0);  // the one code's value
    b.insert(b.begin() + ptrdiff_t(sof), dht.begin(), dht.end());
    put_file(to, b);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = out_path(c.file);
    const Run_Result made = run(std::string("cjpeg ") + c.options + " -outfile " + path + " " + ppm);
    ASSERT_EQ(made.status, 0) << made.output;
    if (c.refused) {
      const std::string crafted = out_path(std::string("table_before_frame_") + c.file);
      table_before_frame(path, crafted);
      test_support::Log_Recorder log;
      EXPECT_EQ(read_with(qam::image_read_stb, crafted), nullptr);
      EXPECT_EQ(log.errors(),
                std::vector<std::string>{"JPEG file '" + crafted + "' uses arithmetic coding, which is not read"});
    }
    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_stb, path);
    if (!c.refused) {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->layers[0]->size.width, 16u);
      EXPECT_TRUE(log.errors().empty());
      qam::image_free(image, heap);
      continue;
    }
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"JPEG file '" + path + "' uses arithmetic coding, which is not read"});
  }
}

// The pixels of a binary PPM (P6, 8-bit) as djpeg writes it.
std::vector<uint8_t> ppm_pixels(const std::string& path, int* w, int* h) {
  const std::vector<uint8_t> b = file_bytes(path);
  size_t at = 2;
  int numbers[3] = {};
  for (int& n : numbers) {
    while (at < b.size() && std::isspace(b[at])) ++at;
    while (at < b.size() && std::isdigit(b[at])) n = n * 10 + (b[at++] - '0');
  }
  ++at;  // the one white-space byte after the largest value
  *w = numbers[0];
  *h = numbers[1];
  return at <= b.size() ? std::vector<uint8_t>(b.begin() + ptrdiff_t(at), b.end()) : std::vector<uint8_t>{};
}

// JPEGs of every chroma sampling, made by cjpeg from a picture whose colour
// changes from column to column (the right edge included) and every second
// line, odd widths and heights among them, read within 3 levels of djpeg's
// decoding of the same file at every pixel: the doubled chroma of 4:2:2
// files too, whose last pair of columns the decoder once weighted wrongly,
// and pictures 1 to 4 pixels wide, whose one or two chroma samples a row
// djpeg repeats over their pixels rather than blending them (5 wide and up
// it blends).
TEST(StbRead, JpegOfEverySamplingReadsAsDjpegReadsIt) {
  struct Size {
    int w, h;
  } sizes[] = {{34, 16}, {33, 17}, {35, 9}, {8, 8}, {5, 3}, {5, 6}, {4, 6}, {4, 5}, {3, 7}, {3, 4}, {2, 5}, {1, 6}};
  const char* samplings[] = {"1x1", "2x1", "2x2", "1x2"};
  for (const Size& size : sizes) {
    const std::string ppm = out_path(fmt::format("sampling_{}x{}.ppm", size.w, size.h));
    std::vector<uint8_t> bytes;
    const std::string header = fmt::format("P6\n{} {}\n255\n", size.w, size.h);
    bytes.assign(header.begin(), header.end());
    for (int y = 0; y < size.h; ++y)
      for (int x = 0; x < size.w; ++x) {
        // Strong colour steps every column, so chroma differs between the
        // samples a doubled column is made of.
        const bool odd = (x + y / 2) % 2 != 0;
        bytes.push_back(uint8_t(odd ? 230 - 3 * y : 20 + 5 * x));
        bytes.push_back(uint8_t(odd ? 40 + 4 * x : 200 - 2 * y));
        bytes.push_back(uint8_t((x * 71 + y * 29) % 256));
      }
    put_file(ppm, bytes);
    for (const char* sampling : samplings) {
      SCOPED_TRACE(fmt::format("{} x {}, sampled {}", size.w, size.h, sampling));
      const std::string jpg = out_path(fmt::format("sampling_{}x{}_{}.jpg", size.w, size.h, sampling));
      const std::string back = jpg + ".ppm";
      const Run_Result made = run(fmt::format("cjpeg -quality 95 -sample {} -outfile {} {}", sampling, jpg, ppm));
      ASSERT_EQ(made.status, 0) << made.output;
      const Run_Result decoded_by_djpeg = run(fmt::format("djpeg -ppm -outfile {} {}", back, jpg));
      ASSERT_EQ(decoded_by_djpeg.status, 0) << decoded_by_djpeg.output;
      int w = 0, h = 0;
      const std::vector<uint8_t> reference = ppm_pixels(back, &w, &h);
      ASSERT_EQ(w, size.w);
      ASSERT_EQ(h, size.h);
      ASSERT_EQ(reference.size(), size_t(w * h * 3));
      qam::Image* image = read_with(qam::image_read_stb, jpg);
      ASSERT_NE(image, nullptr);
      const qam::Image_Layer* layer = image->layers[0];
      ASSERT_EQ(layer->format, Image_Format::SRGB);
      ASSERT_EQ(layer->pixels.size(), reference.size());
      int worst = 0;
      size_t worst_at = 0;
      for (size_t i = 0; i < reference.size(); ++i) {
        const int d = std::abs(int(layer->pixels[i]) - int(reference[i]));
        if (d > worst) worst = d, worst_at = i;
      }
      EXPECT_LE(worst, 3) << "at column " << worst_at / 3 % size_t(w) << ", line " << worst_at / 3 / size_t(w)
                          << ", component " << worst_at % 3;
      qam::image_free(image, heap);
    }
  }
}

// A read request named "PNG" whose file holds a JPEG: the name picks the
// reader, the bytes pick the decoder.
TEST(StbRead, RequestNamedPngDecodesAJpeg) {
  ASSERT_TRUE(qts::resize(2));
  Host host;
  qam::Context ctx;
  ASSERT_TRUE(qam::init(&ctx, &qts::g_ctx, &host.ctx));
  qam::Resource* r = qam::read_file(&ctx, fixture("rgb.jpg"), "PNG", 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(qam::resource_wait(r), qam::Status::COMPLETED);
  const auto* image = static_cast<const qam::Image*>(qam::resource_object(r));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->layers[0]->format, Image_Format::SRGB);
  EXPECT_EQ(image->layers[0]->size.width, 8u);
  qam::dispose(&ctx, r);
  qam::fini(&ctx);
  qts::fini();
}

std::vector<uint8_t> rgba8_pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v(size_t(w) * h * 4);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 37 + 11);
  for (size_t i = 3; i < v.size(); i += 4) v[i] = uint8_t(255 - i);  // alpha
  return v;
}

TEST(StbWrite, BmpAndTgaArePixelExact) {
  const std::vector<uint8_t> pixels = rgba8_pattern(5, 3);
  struct Case {
    const char* file;
    qam::Write_Proc write;
  } cases[] = {{"rgba8.bmp", qam::image_write_bmp}, {"rgba8.tga", qam::image_write_tga}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    qam::Image* image = one_layer(Image_Format::RGBA_UNORM8, {5, 3}, pixels);
    const std::string path = out_path(c.file);
    ASSERT_TRUE(write_with(c.write, image, path));
    qam::image_free(image, heap);
    Run_Result check = pil_check(path, pixels, "RGBA", 0);
    EXPECT_EQ(check.status, 0) << check.output;
  }
}

TEST(StbWrite, JpegOfSinglePrecisionIsItsEightBitConversion) {
  // Flat blocks keep the JPEG error small.
  std::vector<float> values;
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const float v = x < 8 ? 0.8f : 0.1f;
      values.insert(values.end(), {v, 0.3f, 1.0f - v, 1.0f});
    }
  qam::Image* image = one_layer(Image_Format::RGBA_F32, {16, 16}, bytes_of(values));
  qam::Image_Layer converted;
  ASSERT_TRUE(qam::image_layer_init(&converted, "x", Image_Format::RGBA_F32, {16, 16}, image->layers[0]->pixels,
                                    qam::Image_Layer_Mode::COPY, heap));
  ASSERT_TRUE(qam::image_layer_to_unorm8(&converted, heap));
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < converted.pixels.size(); i += 4)
    expected.insert(expected.end(), converted.pixels.begin() + ptrdiff_t(i), converted.pixels.begin() + ptrdiff_t(i + 3));
  qam::image_layer_fini(&converted, heap);

  const std::string path = out_path("rgb8_from_f32.jpg");
  ASSERT_TRUE(write_with(qam::image_write_jpg, image, path, 100));
  qam::image_free(image, heap);
  Run_Result check = pil_check(path, expected, "RGB", 8);
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST(StbWrite, JpegQualityIsClampedTo75Through100) {
  auto encode = [](uint64_t flags) {
    qam::Image* image = one_layer(Image_Format::SRGB, {16, 16}, rgba8_pattern(16, 12));
    const std::string path = out_path("quality.jpg");
    EXPECT_TRUE(write_with(qam::image_write_jpg, image, path, flags));
    qam::image_free(image, heap);
    return file_bytes(path);
  };
  const std::vector<uint8_t> q0 = encode(0), q75 = encode(75), q90 = encode(90), q100 = encode(100), q150 = encode(150);
  EXPECT_EQ(q0, q75);
  EXPECT_EQ(q150, q100);
  EXPECT_NE(q90, q75);
  EXPECT_NE(q90, q100);
}

TEST(StbWrite, HdrOfHalvesReadsBackWithinRgbePrecision) {
  const float values[] = {1.0f, 0.5f, 0.25f, 1.0f, 100.0f, 3.0f, 0.0f, 0.5f, 0.001f, 0.002f, 0.003f, 1.0f};
  std::vector<uint16_t> halves;
  for (float v : values) halves.push_back(Imath::half(v).bits());
  qam::Image* image = one_layer(Image_Format::RGBA_F16, {3, 1}, bytes_of(halves));
  const std::string path = out_path("rgba16f.hdr");
  ASSERT_TRUE(write_with(qam::image_write_hdr, image, path));
  qam::image_free(image, heap);

  qam::Image* back = read_with(qam::image_read_stb, path);
  ASSERT_NE(back, nullptr);
  const qam::Image_Layer* layer = back->layers[0];
  ASSERT_EQ(layer->format, Image_Format::RGB_F32);
  ASSERT_EQ(layer->size.width, 3u);
  for (int p = 0; p < 3; ++p) {
    float largest = std::max({values[4 * p], values[4 * p + 1], values[4 * p + 2]});
    for (int k = 0; k < 3; ++k) {
      float got;
      std::memcpy(&got, layer->pixels.data() + (3 * p + k) * 4, 4);
      // RGBE keeps 8 bits of mantissa against the pixel's largest component.
      EXPECT_NEAR(got, float(Imath::half(values[4 * p + k])), largest / 128) << p << " " << k;
    }
  }
  qam::image_free(back, heap);
}

TEST(StbWrite, RefusedLayersWriteNothing) {
  struct Case {
    const char* what;
    qam::Write_Proc write;
    Image_Format format;
    qam::Image_Size size;
    bool layer;
  } cases[] = {
      {"jpg of U16", qam::image_write_jpg, Image_Format::RGBA_U16, {2, 2}, true},
      {"hdr of SRGB", qam::image_write_hdr, Image_Format::SRGB, {2, 2}, true},
      {"hdr of UNORM16", qam::image_write_hdr, Image_Format::R_UNORM16, {2, 2}, true},
      {"png of U16", qam::image_write_png, Image_Format::RGB_U16, {2, 2}, true},
      {"bmp of U32", qam::image_write_bmp, Image_Format::R_U32, {2, 2}, true},
      {"png without layer", qam::image_write_png, Image_Format::R_UNORM16, {1, 1}, false},
      {"png16 of width 0", qam::image_write_png, Image_Format::R_UNORM16, {0, 3}, true},
      {"png16 of height 0", qam::image_write_png, Image_Format::RGBA_UNORM16, {3, 0}, true},
      {"png8 of width 0", qam::image_write_png, Image_Format::SRGBA, {0, 3}, true},
      {"jpg without layer", qam::image_write_jpg, Image_Format::SRGB, {1, 1}, false},
      {"jpg of height 0", qam::image_write_jpg, Image_Format::SRGB, {2, 0}, true},
      {"bmp of width 0", qam::image_write_bmp, Image_Format::SRGB, {0, 2}, true},
      {"tga without layer", qam::image_write_tga, Image_Format::SRGB, {1, 1}, false},
      {"hdr of height 0", qam::image_write_hdr, Image_Format::RGB_F32, {2, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qam::Image* image = c.layer ? one_layer(c.format, c.size) : qam::image_new("", heap);
    const std::string path = out_path("refused.bin");
    EXPECT_FALSE(write_with(c.write, image, path));
    EXPECT_TRUE(file_bytes(path).empty());
    qam::image_free(image, heap);
  }
}

// A device that fills up after a few bytes: the writer fails and nothing is
// written after the failure.
TEST(ImageWriters, StreamFailingMidwayStopsTheEncoder) {
  struct Case {
    const char* what;
    qam::Write_Proc write;
    Image_Format format;
  } cases[] = {
      {"png8", qam::image_write_png, Image_Format::SRGBA},     {"png16", qam::image_write_png, Image_Format::RGBA_UNORM16},
      {"jpg", qam::image_write_jpg, Image_Format::SRGB},       {"bmp", qam::image_write_bmp, Image_Format::SRGBA},
      {"tga", qam::image_write_tga, Image_Format::R_UNORM8},   {"hdr", qam::image_write_hdr, Image_Format::RGB_F32},
      {"exr", qam::image_write_exr, Image_Format::RGBA_F16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qio::Context qctx;
    fake::Store store;
    qio::Mount* mount = qio::mount(&qctx, "fake", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &fake::kind,
                                   qio::Mount_Request{{}, static_cast<void*>(&store)});
    ASSERT_NE(mount, nullptr);
    store.put("out", {})->write_limit = 20;
    qio::Stream* s = qio::stream_open_file_on(&qctx, mount, "out", {qio::Stream_Flag::WRITE});
    ASSERT_NE(s, nullptr);
    qam::Image* image = one_layer(c.format, {40, 40});
    qam::Context ctx;
    EXPECT_FALSE(c.write(&ctx, s, image, 0));
    EXPECT_FALSE(qio::stream_close(s));
    EXPECT_EQ(store.find("out")->bytes.size(), 20u);
    qam::image_free(image, heap);
    qio::unmount(&qctx, mount);
  }
}

void expect_refused_within(std::span<const Refused_File> cases, uint64_t peak_limit) {
  for (const Refused_File& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = out_path(c.name);
    put_file(path, c.bytes);
    test_support::Log_Recorder log;
    qam::Stb_Budget measured(0);
    EXPECT_EQ(read_with(qam::image_read_stb, path), nullptr);
    EXPECT_LT(measured.peak(), peak_limit);
    EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(fmt::runtime(c.error), path)});
  }
}

// A binary PNM's header and big-endian samples of `bytes` bytes each.
std::vector<uint8_t> pnm_file(char kind, int w, int h, int largest, const std::vector<int>& samples, int bytes) {
  const std::string head = fmt::format("P{}\n{} {}\n{}\n", kind, w, h, largest);
  std::vector<uint8_t> out(head.begin(), head.end());
  for (int v : samples) {
    if (bytes == 2) out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  return out;
}

// Samples read at their largest value: 8-bit files scaled to 255, files of
// a largest value above 255 kept at 16 bits, scaled to 65535, as a 16-bit
// PNG's; netpbm's pamdepth scales every one of these files to these values.
// PIL reads the 8-bit and grey ones alike, except at an exact half, which
// it rounds to even where netpbm rounds it up.
TEST(StbRead, PnmSamplesReadAtTheirLargestValue) {
  struct Case {
    const char* file;
    char kind;
    int w, largest;
    std::vector<int> samples;
    Image_Format format;
    std::vector<int> expected;  // the layer's components
    const char* pil;            // the PIL mode it compares in; null: not compared
  } cases[] = {
      {"grey_255.pgm", '5', 4, 255, {0, 7, 128, 255}, Image_Format::R_UNORM8, {0, 7, 128, 255}, "L"},
      {"grey_15.pgm", '5', 4, 15, {0, 5, 10, 15}, Image_Format::R_UNORM8, {0, 85, 170, 255}, "L"},
      {"grey_100.pgm", '5', 3, 100, {1, 50, 99}, Image_Format::R_UNORM8, {3, 128, 252}, "L"},
      {"grey_65535.pgm", '5', 3, 65535, {0x1234, 0xFFFF, 0x0080}, Image_Format::R_UNORM16, {0x1234, 0xFFFF, 0x0080},
       "I16"},
      {"grey_4095.pgm", '5', 3, 4095, {4095, 1, 2048}, Image_Format::R_UNORM16, {65535, 16, 32776}, "I16"},
      {"rgb_255.ppm", '6', 2, 255, {255, 128, 0, 1, 2, 3}, Image_Format::SRGB, {255, 128, 0, 1, 2, 3}, "RGB"},
      {"rgb_1023.ppm", '6', 1, 1023, {1023, 512, 0}, Image_Format::RGB_UNORM16, {65535, 32800, 0}, nullptr},
      {"rgb_3.ppm", '6', 1, 3, {1, 2, 3}, Image_Format::SRGB, {85, 170, 255}, "RGB"},
      // 1/6 of 255 is 42.5: up to 43 (PIL rounds the half to even, 42).
      {"grey_6.pgm", '5', 2, 6, {1, 5}, Image_Format::R_UNORM8, {43, 213}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = out_path(c.file);
    const int channels = c.kind == '6' ? 3 : 1;
    put_file(path, pnm_file(c.kind, c.w, 1, c.largest, c.samples, c.largest > 255 ? 2 : 1));
    qam::Image* image = read_with(qam::image_read_stb, path);
    ASSERT_NE(image, nullptr);
    const qam::Image_Layer* layer = image->layers[0];
    EXPECT_EQ(layer->format, c.format);
    EXPECT_EQ(layer->size.width, uint32_t(c.w));
    std::vector<uint8_t> expected;
    for (int v : c.expected) {
      expected.push_back(uint8_t(v));
      if (c.largest > 255) expected.push_back(uint8_t(v >> 8));
    }
    EXPECT_EQ(pixels_of(layer), expected);
    if (c.pil != nullptr) {
      const Run_Result pil = pil_check(path, expected, c.pil, 0);
      EXPECT_EQ(pil.status, 0) << pil.output;
    }
    EXPECT_EQ(int(c.samples.size()), c.w * channels);
    qam::image_free(image, heap);
  }
}

// Netpbm's reading of a PNM: its samples scaled to `top` (255 or 65535), or
// empty with its words in `said` when it refuses the file.
std::vector<int> netpbm_samples(const std::string& path, int top, std::string* said) {
  const Run_Result r = run(fmt::format("(pamdepth {} '{}' | pnmtopnm -plain)", top, path));
  *said = r.output;
  std::vector<int> numbers;
  std::istringstream in(r.output);
  std::string magic;
  in >> magic;
  for (int v; in >> v;) numbers.push_back(v);
  if (r.status != 0 || (magic != "P2" && magic != "P3") || numbers.size() < 3) return {};
  return {numbers.begin() + 3, numbers.end()};
}

// Whitespace and comments may stand before and between the header's
// numbers, and one byte ends the largest value: whitespace, or a comment,
// which runs to the end of its line (a line feed or a carriage return), the
// samples starting right after it. Whatever follows that one byte or comment
// is samples. Each file reads as netpbm reads it.
TEST(StbRead, PnmHeaderCommentsReadAsNetpbmReadsThem) {
  struct Case {
    const char* what;
    std::string header;
    int largest;
    std::vector<int> samples;   // as the file stores them, after the header
    std::vector<int> expected;  // the layer's components
  } cases[] = {
      {"a comment right after the largest value",
       "P5\n3 2\n255#c\n",
       255,
       {10, 60, 99, 140, 200, 255},
       {10, 60, 99, 140, 200, 255}},
      {"the same at 16 bits",
       "P5\n3 2\n1023#c\n",
       1023,
       {1023, 512, 0, 1, 700, 99},
       {65535, 32800, 0, 64, 44843, 6342}},
      // The carriage return ends the comment: the line feed after it is the
      // first sample.
      {"a comment ended by CR LF", "P5\n3 2\n255#c\r", 255, {'\n', 1, 2, 3, 4, 5}, {10, 1, 2, 3, 4, 5}},
      {"comments between every field, none spaced",
       "P6#a\n2#b\n1#c\n255#d\n",
       255,
       {1, 2, 3, 250, 251, 252},
       {1, 2, 3, 250, 251, 252}},
      {"a space ends the largest value, so the comment after it is samples",
       "P5\n3 2\n255 ",
       255,
       {'#', 'c', '\n', 4, 5, 6},
       {35, 99, 10, 4, 5, 6}},
      {"a second comment after the largest value is samples",
       "P5\n3 2\n255#c\n",
       255,
       {'#', 'd', '\n', 7, 8, 9},
       {35, 100, 10, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = out_path("pnm_header_comment.pnm");
    const bool wide = c.largest > 255;
    std::vector<uint8_t> file(c.header.begin(), c.header.end());
    for (int v : c.samples) {
      if (wide) file.push_back(uint8_t(v >> 8));
      file.push_back(uint8_t(v));
    }
    put_file(path, file);
    std::string said;
    EXPECT_EQ(netpbm_samples(path, wide ? 65535 : 255, &said), c.expected) << said;
    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_stb, path);
    ASSERT_NE(image, nullptr) << ::testing::PrintToString(log.errors());
    const qam::Image_Layer* layer = image->layers[0];
    const bool rgb = c.header[1] == '6';
    EXPECT_EQ(layer->format, wide ? Image_Format::R_UNORM16 : rgb ? Image_Format::SRGB : Image_Format::R_UNORM8);
    EXPECT_EQ(layer->size.width, rgb ? 2u : 3u);
    EXPECT_EQ(layer->size.height, rgb ? 1u : 2u);
    std::vector<uint8_t> expected;
    for (int v : c.expected) {
      expected.push_back(uint8_t(v));
      if (wide) expected.push_back(uint8_t(v >> 8));
    }
    EXPECT_EQ(pixels_of(layer), expected);
    qam::image_free(image, heap);
  }
}

// The PNM kinds that are not read, in the forms netpbm and PIL write, are
// refused naming the file and the kind.
TEST(StbRead, PnmKindsNotReadAreRefusedByName) {
  struct Case {
    const char* file;
    std::string bytes;
    const char* kind;
  } cases[] = {
      {"plain.pbm", "P1\n# a comment\n3 1\n1 0 1\n", "a plain PBM (P1)"},
      {"plain.pgm", "P2\n3 1\n255\n0 128 255\n", "a plain PGM (P2)"},
      {"plain.ppm", "P3\n1 1\n255\n255 0 0\n", "a plain PPM (P3)"},
      {"binary.pbm", "P4\n3 1\n\xa0", "a binary PBM (P4)"},
      {"pil.pbm", "P4\n8 2\n\x0f\xf0", "a binary PBM (P4)"},
      {"grey.pam", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01\x02", "a PAM (P7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = out_path(c.file);
    put_file(path, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    // Real files of their kind: netpbm reads each.
    const Run_Result netpbm = run(fmt::format("pnmtopnm '{}' > /dev/null", path));
    EXPECT_EQ(netpbm.status, 0) << netpbm.output;
    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_stb, path);
    EXPECT_EQ(image, nullptr);
    if (image != nullptr) qam::image_free(image, heap);
    EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(
                                "PNM file '{}' is refused: it is {}, which is not read; of the PNM kinds only binary "
                                "PGM (P5) and PPM (P6) are",
                                path, c.kind)});
  }
}

// What netpbm refuses is refused naming the file: a largest value of 0, a
// sample above the largest value, and samples of two bytes cut to one.
TEST(StbRead, PnmSamplesBeyondTheirLargestValueAreRefused) {
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"largest_0.pgm", pnm_file('5', 2, 1, 0, {0, 0}, 1),
       "PNM file '{}' is refused: its largest sample value is 0, where 1 to 65535 are allowed"},
      {"above_largest.pgm", pnm_file('5', 3, 1, 1000, {0, 1000, 1001}, 2),
       "PNM file '{}' is refused: its sample 1001 at pixel (2, 0) is above its largest value 1000"},
      {"above_largest.ppm", pnm_file('6', 2, 1, 15, {0, 1, 2, 3, 16, 5}, 1),
       "PNM file '{}' is refused: its sample 16 at pixel (1, 0) is above its largest value 15"},
      {"wide_samples_cut.pgm", pnm_file('5', 4, 1, 1023, {1, 2, 3, 4}, 1),
       "Image file '{}' of 16 bytes cannot hold the 4 x 1 pixels its header announces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = out_path(c.file);
    put_file(path, c.bytes);
    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_stb, path);
    EXPECT_EQ(image, nullptr);
    if (image != nullptr) qam::image_free(image, heap);
    EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(fmt::runtime(c.error), path)});
  }
}

}  // namespace
