// The PNG writer: the own 16-bit encoder, byte for byte and through pngcheck,
// PIL and zlib; the 8-bit path through stb. The reader of 16-bit files, on
// files libpng writes (filtered, interlaced) and on the writer's own.
#include <png.h>
#include <zlib.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "image_files.h"
#include "support/log_recorder.h"
#include "support/test_support.h"

namespace {

using namespace image_files;
using qam::Image_Format;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  bool crc_ok = false;
};

// The chunks after the signature; fails the test on a malformed layout.
std::vector<Chunk> chunks_of(const std::vector<uint8_t>& file) {
  static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<Chunk> out;
  EXPECT_TRUE(file.size() >= 8 && std::memcmp(file.data(), SIGNATURE, 8) == 0);
  for (size_t at = 8; at + 12 <= file.size();) {
    uint32_t length = be32(&file[at]);
    if (at + 12 + length > file.size()) {
      ADD_FAILURE() << "chunk past the end";
      break;
    }
    Chunk c{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
            {file.begin() + ptrdiff_t(at + 8), file.begin() + ptrdiff_t(at + 8 + length)}};
    c.crc_ok = crc32(0, &file[at + 4], length + 4) == be32(&file[at + 8 + length]);
    out.push_back(std::move(c));
    at += 12 + length;
  }
  return out;
}

// Little-endian samples numbered so that every byte differs from its
// neighbours' and high and low bytes cannot be confused.
std::vector<uint8_t> sample_pattern(size_t samples) {
  std::vector<uint16_t> v(samples);
  for (size_t i = 0; i < samples; ++i) v[i] = uint16_t(i * 7919 + 0x0102);
  return bytes_of(v);
}

TEST(Png16, OneGreyPixelIsWrittenExactly) {
  qam::Image* image = one_layer(Image_Format::R_UNORM16, {1, 1}, {0x34, 0x12});
  const std::string path = out_path("grey16_1x1.png");
  ASSERT_TRUE(write_with(qam::image_write_png, image, path));
  qam::image_free(image, heap);

  std::vector<Chunk> chunks = chunks_of(file_bytes(path));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  const std::vector<uint8_t> ihdr = {0, 0, 0, 1, 0, 0, 0, 1, 16, 0, 0, 0, 0};
  EXPECT_EQ(chunks[0].data, ihdr);
  EXPECT_EQ(chunks[1].type, "IDAT");
  const std::vector<uint8_t> idat = {0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 0x00, 0x12, 0x34, 0x00, 0x5B, 0x00, 0x47};
  EXPECT_EQ(chunks[1].data, idat);
  EXPECT_EQ(chunks[2].type, "IEND");
  EXPECT_TRUE(chunks[2].data.empty());
  for (const Chunk& c : chunks) EXPECT_TRUE(c.crc_ok) << c.type;

  Run_Result check = run("pngcheck -v " + path);
  EXPECT_EQ(check.status, 0) << check.output;
  check = pil_check(path, {0x34, 0x12}, "I16", 0);
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST(Png16, StoredBlocksSplitLongRows) {
  struct Case {
    const char* file;
    Image_Format format;
    qam::Image_Size size;
    uint8_t colour_type;
    std::vector<std::pair<uint8_t, uint16_t>> blocks;  // header byte, LEN, for every block in order
  } cases[] = {
      {"grey16_1x2.png", Image_Format::R_UNORM16, {1, 2}, 0, {{0, 3}, {1, 3}}},
      {"grey16_3x2.png", Image_Format::R_UNORM16, {3, 2}, 0, {{0, 7}, {1, 7}}},
      {"greya16_2x1.png", Image_Format::RG_UNORM16, {2, 1}, 4, {{1, 9}}},
      {"rgb16_2x2.png", Image_Format::RGB_UNORM16, {2, 2}, 2, {{0, 13}, {1, 13}}},
      {"rgba16_3x2.png", Image_Format::RGBA_UNORM16, {3, 2}, 6, {{0, 25}, {1, 25}}},
      // Rows of 72,001 bytes do not fit one block (65,535 at most).
      {"rgba16_9000x2.png", Image_Format::RGBA_UNORM16, {9000, 2}, 6, {{0, 65535}, {0, 6466}, {0, 65535}, {1, 6466}}},
      // 8191 RGBA pixels are the widest row that still fits one block.
      {"rgba16_8191x1.png", Image_Format::RGBA_UNORM16, {8191, 1}, 6, {{1, 65529}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto* info = qam::image_format_info(c.format);
    const std::vector<uint8_t> pixels = sample_pattern(size_t(c.size.width) * c.size.height * info->channels);
    qam::Image* image = one_layer(c.format, c.size, pixels);
    const std::string path = out_path(c.file);
    ASSERT_TRUE(write_with(qam::image_write_png, image, path));
    qam::image_free(image, heap);

    std::vector<Chunk> chunks = chunks_of(file_bytes(path));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].data[8], 16);
    EXPECT_EQ(chunks[0].data[9], c.colour_type);
    // Walk the stored blocks; they must fill the chunk up to the Adler sum.
    const std::vector<uint8_t>& z = chunks[1].data;
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    std::vector<std::pair<uint8_t, uint16_t>> blocks;
    size_t at = 2;
    while (at + 5 <= z.size() - 4 && blocks.size() < 16) {
      uint16_t len = uint16_t(z[at + 1] | z[at + 2] << 8), nlen = uint16_t(z[at + 3] | z[at + 4] << 8);
      EXPECT_EQ(uint16_t(~len), nlen);
      blocks.push_back({z[at], len});
      at += 5 + len;
    }
    EXPECT_EQ(at, z.size() - 4);
    EXPECT_EQ(blocks, c.blocks);

    Run_Result check = run("pngcheck -v " + path);
    EXPECT_EQ(check.status, 0) << check.output;
    put_file(path + ".expected", pixels);
    check = run(std::string(SYSTEM_PYTHON) + " " + test_support::build_path("IMAGE_CHECK_SCRIPT") + " png16 " + path +
                " " + path + ".expected");
    EXPECT_EQ(check.status, 0) << check.output;
    if (info->channels == 1) {
      check = pil_check(path, pixels, "I16", 0);
      EXPECT_EQ(check.status, 0) << check.output;
    }
  }
}

TEST(Png8, OtherLayersGoThroughStbAtEightBits) {
  // Single precision is written with the 8-bit conversion (gamma 1/2.4);
  // only the first layer is written.
  std::vector<float> values;
  for (int i = 0; i < 3 * 2 * 4; ++i) values.push_back(float(i) / 23.0f);
  qam::Image* image = one_layer(Image_Format::RGBA_F32, {3, 2}, bytes_of(values));
  qam::image_add_layer(image, "other", Image_Format::R_UNORM8, {5, 5}, {}, qam::Image_Layer_Mode::COPY, heap);
  qam::Image_Layer expected_layer;
  ASSERT_TRUE(qam::image_layer_init(&expected_layer, "x", Image_Format::RGBA_F32, {3, 2},
                                    image->layers[0]->pixels, qam::Image_Layer_Mode::COPY, heap));
  ASSERT_TRUE(qam::image_layer_to_unorm8(&expected_layer, heap));
  const std::vector<uint8_t> expected = pixels_of(&expected_layer);
  qam::image_layer_fini(&expected_layer, heap);

  const std::string path = out_path("rgba8_from_f32.png");
  ASSERT_TRUE(write_with(qam::image_write_png, image, path));
  qam::image_free(image, heap);
  Run_Result check = run("pngcheck -v " + path);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("32-bit RGB+alpha"), std::string::npos) << check.output;
  check = pil_check(path, expected, "RGBA", 0);
  EXPECT_EQ(check.status, 0) << check.output;

  image = one_layer(Image_Format::R_UNORM8, {4, 3}, {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220});
  const std::string grey = out_path("grey8.png");
  ASSERT_TRUE(write_with(qam::image_write_png, image, grey));
  check = pil_check(grey, pixels_of(image->layers[0]), "L", 0);
  EXPECT_EQ(check.status, 0) << check.output;
  qam::image_free(image, heap);
}

// A PNG as libpng writes it, with its own filter choice: 16-bit rows of
// little-endian samples given to it swapped into the file's order, 8-bit
// ones as they are.
bool write_with_libpng(const std::string& path, uint32_t w, uint32_t h, int colour_type, bool interlaced,
                       const std::vector<uint8_t>& samples, int depth = 16, int filters = PNG_ALL_FILTERS,
                       int level = Z_DEFAULT_COMPRESSION, const std::vector<png_color>& palette = {},
                       const std::function<void(png_structp, png_infop)>& more = {}) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_compression_level(png, level);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (more) more(png, info);
    png_write_info(png, info);
    if (depth == 16) png_set_swap(png);
    const size_t row = samples.size() / h;
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(samples.data() + y * row);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

// The high byte of every little-endian 16-bit sample: what PIL decodes a
// 16-bit colour PNG to.
std::vector<uint8_t> high_bytes(const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> out;
  for (size_t i = 1; i < samples.size(); i += 2) out.push_back(samples[i]);
  return out;
}

// 16-bit files that libpng writes read at 16 bits, sample for sample: grey
// as PIL decodes it exactly, colour as PIL's own (8-bit) decode in its high
// bytes. GPU-ready reads give RGB an opaque 16-bit alpha.
TEST(Png16Read, LibpngFilesKeepTheirSixteenBits) {
  struct Case {
    const char* file;
    int colour_type;
    bool interlaced;
    Image_Format format;
    const char* pil;  // PIL's mode for the comparison
  } cases[] = {
      {"libpng_grey16.png", PNG_COLOR_TYPE_GRAY, false, Image_Format::R_UNORM16, "I16"},
      {"libpng_grey16_adam7.png", PNG_COLOR_TYPE_GRAY, true, Image_Format::R_UNORM16, "I16"},
      {"libpng_greya16.png", PNG_COLOR_TYPE_GRAY_ALPHA, false, Image_Format::RG_UNORM16, "LA"},
      {"libpng_rgb16.png", PNG_COLOR_TYPE_RGB, false, Image_Format::RGB_UNORM16, "RGB"},
      {"libpng_rgb16_adam7.png", PNG_COLOR_TYPE_RGB, true, Image_Format::RGB_UNORM16, "RGB"},
      {"libpng_rgba16.png", PNG_COLOR_TYPE_RGB_ALPHA, false, Image_Format::RGBA_UNORM16, "RGBA"},
  };
  const uint32_t w = 37, h = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t channels = qam::image_format_info(c.format)->channels;
    const std::vector<uint8_t> samples = sample_pattern(size_t(w) * h * channels);
    const std::string path = out_path(c.file);
    ASSERT_TRUE(write_with_libpng(path, w, h, c.colour_type, c.interlaced, samples));
    const bool grey = std::string_view(c.pil) == "I16";
    Run_Result check = pil_check(path, grey ? samples : high_bytes(samples), c.pil, 0);
    EXPECT_EQ(check.status, 0) << check.output;

    qam::Image* image = read_with(qam::image_read_stb, path);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->layers.size(), 1u);
    EXPECT_EQ(image->layers[0]->format, c.format);
    EXPECT_EQ(image->layers[0]->size.width, w);
    EXPECT_EQ(image->layers[0]->size.height, h);
    EXPECT_EQ(pixels_of(image->layers[0]), samples);
    qam::image_free(image, heap);

    image = read_with(qam::image_read_stb, path, qam::READ_FLAG_GPU);
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> gpu = samples;
    if (channels == 3) {
      gpu.clear();
      for (size_t i = 0; i < samples.size(); i += 6) {
        gpu.insert(gpu.end(), samples.begin() + ptrdiff_t(i), samples.begin() + ptrdiff_t(i + 6));
        gpu.insert(gpu.end(), {0xFF, 0xFF});
      }
    }
    EXPECT_EQ(image->layers[0]->format, channels == 3 ? Image_Format::RGBA_UNORM16 : c.format);
    EXPECT_EQ(pixels_of(image->layers[0]), gpu);
    qam::image_free(image, heap);
  }
}

// 8-bit files that libpng writes, with every filter it chooses, interlaced
// or not, read as written: pictures of a few rows and ones of more rows than
// the decoder inflates at once, so that rows meet the row above them across
// the spans it inflates, and an interlaced pass's rows the pass's row above.
TEST(Png8Read, LibpngFilesReadAsWritten) {
  struct Case {
    const char* file;
    int colour_type;
    bool interlaced;
    uint32_t width, height;
    Image_Format format;
  } cases[] = {
      {"libpng_grey8.png", PNG_COLOR_TYPE_GRAY, false, 37, 11, Image_Format::R_UNORM8},
      {"libpng_grey8_adam7.png", PNG_COLOR_TYPE_GRAY, true, 37, 11, Image_Format::R_UNORM8},
      {"libpng_greya8_adam7.png", PNG_COLOR_TYPE_GRAY_ALPHA, true, 29, 13, Image_Format::RG_UNORM8},
      {"libpng_rgb8.png", PNG_COLOR_TYPE_RGB, false, 37, 11, Image_Format::SRGB},
      {"libpng_rgba8_adam7.png", PNG_COLOR_TYPE_RGB_ALPHA, true, 37, 11, Image_Format::SRGBA},
      {"libpng_rgba8_tall.png", PNG_COLOR_TYPE_RGB_ALPHA, false, 1024, 600, Image_Format::SRGBA},
      {"libpng_rgb8_tall_adam7.png", PNG_COLOR_TYPE_RGB, true, 1024, 600, Image_Format::SRGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t channels = qam::image_format_info(c.format)->channels;
    // Smooth areas with noise: libpng picks a different filter row by row.
    std::vector<uint8_t> samples(size_t(c.width) * c.height * channels);
    uint32_t noise = 7;
    for (size_t i = 0; i < samples.size(); ++i) {
      noise = noise * 1103515245u + 12345u;
      const size_t pixel = i / channels, x = pixel % c.width, y = pixel / c.width;
      samples[i] = uint8_t((y / 7) % 3 == 0 ? noise >> 24 : x * 3 + y * 5 + i % channels * 40);
    }
    const std::string path = out_path(c.file);
    ASSERT_TRUE(write_with_libpng(path, c.width, c.height, c.colour_type, c.interlaced, samples, 8));
    qam::Image* image = read_with(qam::image_read_stb, path);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->layers[0]->format, c.format);
    EXPECT_EQ(pixels_of(image->layers[0]), samples);
    qam::image_free(image, heap);
  }
}

// Every row filter alone, on pixels of every size the direct decoder takes
// (1 to 4 samples of 8 or 16 bits: 1, 2, 3, 4, 6 and 8 bytes), interlaced
// or not, reads as libpng wrote it.
TEST(PngRead, EveryFilterOfEveryPixelSizeReadsAsWritten) {
  const int colour_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
  const struct Filter {
    const char* name;
    int flag;
  } filters[] = {{"none", PNG_FILTER_NONE},
                 {"sub", PNG_FILTER_SUB},
                 {"up", PNG_FILTER_UP},
                 {"avg", PNG_FILTER_AVG},
                 {"paeth", PNG_FILTER_PAETH}};
  const uint32_t w = 13, h = 9;
  for (int depth : {8, 16})
    for (size_t channels = 1; channels <= 4; ++channels)
      for (const Filter& filter : filters)
        for (bool interlaced : {false, true}) {
          const std::string name =
              fmt::format("filter_{}_{}x{}{}.png", filter.name, channels, depth, interlaced ? "_adam7" : "");
          SCOPED_TRACE(name);
          std::vector<uint8_t> samples(size_t(w) * h * channels * size_t(depth / 8));
          uint32_t noise = uint32_t(channels * 31 + depth);
          for (size_t i = 0; i < samples.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            samples[i] = uint8_t(i % 3 == 0 ? noise >> 24 : i * 7);
          }
          const std::string path = out_path(name);
          ASSERT_TRUE(
              write_with_libpng(path, w, h, colour_types[channels - 1], interlaced, samples, depth, filter.flag));
          qam::Image* image = read_with(qam::image_read_stb, path);
          ASSERT_NE(image, nullptr);
          EXPECT_EQ(pixels_of(image->layers[0]), samples);
          qam::image_free(image, heap);
        }
}

// An allocator over the heap that keeps the bytes it holds and the most it
// held at once, and fills what it gives out.
struct Held_Bytes {
  uint64_t held = 0, peak = 0;
};
void* counting_procedure(void* data, Allocator_Mode mode, size_t size, size_t align, void* old_ptr, size_t old_size,
                         const std::source_location& loc) {
  auto* count = static_cast<Held_Bytes*>(data);
  const Allocator h = heap_allocator();
  void* p = h.procedure(h.data, mode, size, align, old_ptr, old_size, loc);
  if (mode == Allocator_Mode::ALLOC && p) {
    count->held += size;
    std::memset(p, 0xA5, size);  // what fresh memory holds must not show in a picture
  }
  if (mode == Allocator_Mode::RESIZE && p) count->held = count->held - old_size + size;
  if (mode == Allocator_Mode::FREE) count->held -= old_size;
  count->peak = std::max(count->peak, count->held);
  return p;
}

// Runs `read` with the thread's allocator counting; gives the most the
// reader held at once: the image allocator's peak and the decoder's.
template <typename Read>
uint64_t peak_of_reading(Read read) {
  Held_Bytes count;
  const Allocator saved = context().allocator;
  context().allocator = Allocator{counting_procedure, &count};
  qam::Stb_Budget measured(0);
  read();
  context().allocator = saved;
  return count.peak + measured.peak();
}

// A 16-bit picture, interlaced or not, reads holding at most twice its
// pixels at any time (its layer, and what decoding needs beside it), and
// equal to what libpng wrote, also when fresh memory holds anything.
TEST(Png16Read, PeakWithinTwiceThePixels) {
  const auto filled = [](void* block, size_t old_bytes, size_t bytes) {
    auto* p = static_cast<uint8_t*>(std::realloc(block, bytes));
    if (p && bytes > old_bytes) std::memset(p + old_bytes, 0xA5, bytes - old_bytes);
    return static_cast<void*>(p);
  };
  const qam::Stb_Block_Realloc saved = qam::stb_block_realloc.exchange(filled);
  struct Case {
    const char* file;
    int colour_type;
    bool interlaced;
    uint32_t width, height;
  } cases[] = {
      {"peak_rgba16_adam7.png", PNG_COLOR_TYPE_RGB_ALPHA, true, 509, 301},
      {"peak_rgba16.png", PNG_COLOR_TYPE_RGB_ALPHA, false, 509, 301},
      {"peak_grey16_adam7.png", PNG_COLOR_TYPE_GRAY, true, 1001, 203},
      {"peak_rgb16.png", PNG_COLOR_TYPE_RGB, false, 640, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t channels = c.colour_type == PNG_COLOR_TYPE_GRAY ? 1 : c.colour_type == PNG_COLOR_TYPE_RGB ? 3 : 4;
    const std::vector<uint8_t> samples = sample_pattern(size_t(c.width) * c.height * channels);
    const std::string path = out_path(c.file);
    ASSERT_TRUE(write_with_libpng(path, c.width, c.height, c.colour_type, c.interlaced, samples));
    std::vector<uint8_t> got;
    const uint64_t peak = peak_of_reading([&] {
      qam::Image* image = read_with(qam::image_read_stb, path);
      ASSERT_NE(image, nullptr);
      got = pixels_of(image->layers[0]);
      qam::image_free(image, context().allocator);
    });
    EXPECT_EQ(got, samples);
    EXPECT_LE(peak, 2 * samples.size());
    EXPECT_GE(peak, samples.size());
  }
  qam::stb_block_realloc.store(saved);
}

// A PNG whose header announces more than the decoder takes is refused
// with a message naming the file and the bound, from a small file.
TEST(PngRead, PicturesPastTheDecoderBoundAreRefusedByName) {
  struct Case {
    const char* file;
    uint32_t side;
    uint8_t colour;  // IHDR colour type, 8-bit samples
  } cases[] = {
      {"rgba_17000.png", 17000, 6},
      {"rgb_60000.png", 60000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {c.side, c.side})
      for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(uint8_t(v >> shift));
    ihdr.insert(ihdr.end(), {8, c.colour, 0, 0, 0});
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    file.insert(file.end(), ihdr.begin(), ihdr.end());
    const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>("IHDR"), 4), ihdr.data(), uInt(ihdr.size()));
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(crc >> shift));
    const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    file.insert(file.end(), iend.begin(), iend.end());
    const std::string path = out_path(c.file);
    put_file(path, file);
    test_support::Log_Recorder log;
    EXPECT_EQ(read_with(qam::image_read_stb, path), nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(
                                "PNG file '{}' of {} x {} pixels is refused: pictures of more than 1073741824 samples "
                                "(16384 x 16384 in four channels) are not read",
                                path, c.side, c.side)});
  }
}

// What the program writes from a 16-bit layer reads back as it was.
TEST(Png16Read, OwnFilesReadBackExactly) {
  for (Image_Format format :
       {Image_Format::R_UNORM16, Image_Format::RG_UNORM16, Image_Format::RGB_UNORM16, Image_Format::RGBA_UNORM16}) {
    SCOPED_TRACE(int(format));
    const qam::Image_Size size{9000, 2};  // rows split over stored blocks
    const std::vector<uint8_t> pixels =
        sample_pattern(size_t(size.width) * size.height * qam::image_format_info(format)->channels);
    qam::Image* image = one_layer(format, size, pixels);
    const std::string path = out_path("own16.png");
    ASSERT_TRUE(write_with(qam::image_write_png, image, path));
    qam::image_free(image, heap);
    qam::Image* back = read_with(qam::image_read_stb, path);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->layers[0]->format, format);
    EXPECT_EQ(pixels_of(back->layers[0]), pixels);
    qam::image_free(back, heap);
  }
}

// What a decoding by libpng holds: the rows, set up once the header is
// read. It lives outside the function that calls setjmp, so that what
// libpng changed before it jumps back is there to see after.
struct Libpng_Decoding {
  const std::vector<uint8_t>* file;
  bool checks = false;  // CRCs and the zlib checksum checked, as libpng checks them unless told otherwise
  size_t at = 0;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  int channels = 0;       // of the rows
  bool finished = false;  // libpng read on to IEND without an error
};
// Decodes into `d` until libpng is done or jumps back from an error.
void run_libpng(png_structp png, png_infop info, Libpng_Decoding* d) {
  if (setjmp(png_jmpbuf(png)) != 0) return;
  png_set_read_fn(png, d, [](png_structp p, png_bytep out, size_t n) {
    auto* s = static_cast<Libpng_Decoding*>(png_get_io_ptr(p));
    if (s->at + n > s->file->size()) png_error(p, "end of file");
    std::memcpy(out, s->file->data() + s->at, n);
    s->at += n;
  });
  if (!d->checks) {
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  }
  png_set_benign_errors(png, 1);
  png_read_info(png, info);
  png_set_expand(png);
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  d->channels = png_get_channels(png, info);
  const size_t row = png_get_rowbytes(png, info), height = png_get_image_height(png, info);
  d->pixels.resize(row * height);
  for (size_t y = 0; y < height; ++y) d->rows.push_back(d->pixels.data() + y * row);
  png_read_image(png, d->rows.data());
  png_read_end(png, nullptr);
  d->finished = true;
}
// The pixels libpng decodes from a PNG in memory: 8-bit palettes expanded
// to RGB, 16-bit samples little-endian. Palettes, transparency chunks and
// samples of fewer than 8 bits are expanded as the reader expands them.
// With `checks`, as libpng reads a file unless told otherwise: empty when it
// stops with an error. Without, its checks of CRCs and of the zlib checksum
// off and its complaints past the last row ignored (as it leaves every row
// in place before it finds the stream's end missing): empty when it does not
// give every row.
Libpng_Decoding libpng_run(const std::vector<uint8_t>& file, bool checks) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  Libpng_Decoding d{&file, checks};
  run_libpng(png, info, &d);
  png_destroy_read_struct(&png, &info, nullptr);
  if (d.rows.empty() || (checks && !d.finished)) d.pixels.clear();
  return d;
}
std::vector<uint8_t> libpng_decoding(const std::vector<uint8_t>& file) { return libpng_run(file, false).pixels; }

// A chunk of a PNG in memory: its type, where it starts, and its data's
// length.
struct Placed_Chunk {
  std::string type;
  size_t at, length;
};
std::vector<Placed_Chunk> placed_chunks(const std::vector<uint8_t>& file) {
  std::vector<Placed_Chunk> out;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = be32(&file[at]);
    out.push_back({std::string(reinterpret_cast<const char*>(&file[at + 4]), 4), at, length});
    at += 12 + length;
  }
  return out;
}
const Placed_Chunk& first_chunk(const std::vector<uint8_t>& file, const std::string& type) {
  static std::vector<Placed_Chunk> chunks;
  chunks = placed_chunks(file);
  for (const Placed_Chunk& c : chunks)
    if (c.type == type) return c;
  ADD_FAILURE() << "no " << type;
  return chunks.front();
}
void put_be32(std::vector<uint8_t>* file, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*file)[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
// The chunk's CRC made right again after its bytes changed.
void recrc(std::vector<uint8_t>* file, const Placed_Chunk& c) {
  put_be32(file, c.at + 8 + c.length, uint32_t(crc32(0, file->data() + c.at + 4, uInt(4 + c.length))));
}

// PNGs that libpng writes, then damaged where only a check can tell: a
// chunk's CRC, the zlib checksum (wrong, or the stream ends without it), a
// sample of a stored (uncompressed) block changed under its checksum. Each
// reads as libpng decodes it with its checks off, which is what the file
// holds, with one warning naming the file and every check that failed, also
// left on the layer; a whole file reads in silence. Both decoders: RGB and
// interlaced 16-bit RGBA decode straight into the layer, the paletted file
// through stb, whose decoder checks neither CRCs nor the checksum itself.
TEST(PngRead, FilesThatDoNotCheckOutReadAsTheyAreWithOneWarning) {
  const uint32_t w = 23, h = 9;
  auto pattern = [](size_t n, uint32_t modulo) {
    std::vector<uint8_t> v(n);
    uint32_t noise = 99;
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((noise = noise * 1103515245u + 12345u) >> 24) % modulo;
    return v;
  };
  std::vector<png_color> palette;
  for (int i = 0; i < 16; ++i) palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5)});
  // The paletted rows are not filtered, so that the changed sample stays an
  // index into the palette.
  struct Kind {
    const char* name;
    int colour_type, depth;
    bool interlaced;
    int filters;
    std::vector<uint8_t> samples;
    std::vector<png_color> palette;
  } kinds[] = {
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, PNG_ALL_FILTERS, pattern(size_t(w) * h * 3, 256), {}},
      {"rgba16_adam7", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, PNG_ALL_FILTERS, sample_pattern(size_t(w) * h * 4), {}},
      {"paletted", PNG_COLOR_TYPE_PALETTE, 8, false, PNG_FILTER_NONE, pattern(size_t(w) * h, 16), palette},
  };
  using Damage = std::function<std::string(std::vector<uint8_t>*)>;  // what the warning says of it
  // The zlib stream's last four bytes, its checksum.
  auto adler_at = [](const std::vector<uint8_t>& f) {
    const std::vector<Placed_Chunk> chunks = placed_chunks(f);
    const Placed_Chunk idat = chunks[chunks.size() - 2];
    EXPECT_EQ(idat.type, "IDAT");
    return idat;
  };
  const struct Case {
    const char* name;
    int level;  // of the writer's compression: 0 writes stored blocks
    Damage damage;
  } cases[] = {
      {"ihdr_crc", 6,
       [](std::vector<uint8_t>* f) {
         (*f)[8 + 8 + 13] ^= 0x40;
         return std::string("its IHDR chunk at byte 8 fails its CRC");
       }},
      {"idat_crc", 6,
       [](std::vector<uint8_t>* f) {
         const Placed_Chunk idat = first_chunk(*f, "IDAT");
         (*f)[idat.at + 8 + idat.length + 3] ^= 1;
         return fmt::format("its IDAT chunk at byte {} fails its CRC", idat.at);
       }},
      {"adler", 6,
       [&](std::vector<uint8_t>* f) {
         const Placed_Chunk idat = adler_at(*f);
         (*f)[idat.at + 8 + idat.length - 1] ^= 0x10;
         recrc(f, idat);
         return std::string("its image data fails its zlib checksum");
       }},
      {"no_adler", 6,
       [&](std::vector<uint8_t>* f) {
         Placed_Chunk idat = adler_at(*f);
         f->erase(f->begin() + ptrdiff_t(idat.at + 8 + idat.length - 4),
                  f->begin() + ptrdiff_t(idat.at + 8 + idat.length));
         idat.length -= 4;
         put_be32(f, idat.at, uint32_t(idat.length));
         recrc(f, idat);
         return std::string("its image data ends before its zlib checksum");
       }},
      {"stored_sample", 0,
       [](std::vector<uint8_t>* f) {
         // A sample in the first stored block's rows (after the zlib
         // header and the block's five header bytes), changed within the
         // palette's 16 entries.
         const Placed_Chunk idat = first_chunk(*f, "IDAT");
         (*f)[idat.at + 8 + 2 + 5 + 40] ^= 0x03;
         recrc(f, idat);
         return std::string("its image data fails its zlib checksum");
       }},
      {"ihdr_crc_and_adler", 6,
       [&](std::vector<uint8_t>* f) {
         (*f)[8 + 8 + 13] ^= 0x40;
         const Placed_Chunk idat = adler_at(*f);
         (*f)[idat.at + 8 + idat.length - 2] ^= 0x10;
         recrc(f, idat);
         return std::string("its IHDR chunk at byte 8 fails its CRC and its image data fails its zlib checksum");
       }},
  };
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", kind.name, c.name));
      const std::string path = out_path(fmt::format("unchecked_{}_{}.png", kind.name, c.name));
      ASSERT_TRUE(write_with_libpng(path, w, h, kind.colour_type, kind.interlaced, kind.samples, kind.depth,
                                    kind.filters, c.level, kind.palette));
      std::vector<uint8_t> file = file_bytes(path);
      {
        test_support::Log_Recorder log;
        qam::Image* whole = read_with(qam::image_read_stb, path);
        ASSERT_NE(whole, nullptr);
        EXPECT_TRUE(log.errors().empty());
        EXPECT_TRUE(log.at_level(Log_Level::WARNING).empty()) << log.at_level(Log_Level::WARNING)[0];
        EXPECT_EQ(pixels_of(whole->layers[0]), libpng_decoding(file));
        qam::image_free(whole, heap);
      }
      const std::string said = c.damage(&file);
      put_file(path, file);
      const std::vector<uint8_t> reference = libpng_decoding(file);
      ASSERT_FALSE(reference.empty());
      test_support::Log_Recorder log;
      qam::Image* got = read_with(qam::image_read_stb, path);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(pixels_of(got->layers[0]), reference);
      const std::string warning =
          fmt::format("PNG file '{}' does not check out: {}; its pixels are read as the file holds them", path, said);
      EXPECT_TRUE(log.errors().empty());
      EXPECT_EQ(log.at_level(Log_Level::WARNING), std::vector<std::string>{warning});
      const auto left = got->layers[0]->metadata.find(std::string(qam::METADATA_READ_WARNING));
      ASSERT_NE(left, got->layers[0]->metadata.end());
      EXPECT_EQ(left->second, warning);
      qam::image_free(got, heap);
    }
  }
}

// A row whose filter byte is no filter cannot be decoded: the file is
// refused naming that row, for both decoders, whether the file is whole or
// ends without IEND (where its data's end is not the reason).
TEST(PngRead, RowOfNoFilterIsRefusedNamingIt) {
  const uint32_t w = 6, h = 5;
  std::vector<png_color> palette(4, png_color{10, 20, 30});
  struct Kind {
    const char* name;
    int colour_type;
    bool interlaced;
    size_t bytes;  // a pixel's
    std::vector<png_color> palette;
    size_t damaged_row;  // in the data's order, counted from 0
    const char* row;     // as the refusal names it
  } kinds[] = {
      {"rgb8", PNG_COLOR_TYPE_RGB, false, 3, {}, 2, "row 3 of its picture"},
      {"paletted", PNG_COLOR_TYPE_PALETTE, false, 1, palette, 4, "row 5 of its picture"},
      // Passes 1 to 4 of 6 x 5 hold one, one, one and two rows: the sixth
      // row of the data is pass 5's first.
      {"rgb8_adam7", PNG_COLOR_TYPE_RGB, true, 3, {}, 5, "row 1 of its interlace pass 5"},
  };
  for (const Kind& kind : kinds) {
    for (const bool with_iend : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", kind.name, with_iend));
      const std::string path = out_path(fmt::format("no_filter_{}_{}.png", kind.name, with_iend));
      std::vector<uint8_t> samples(size_t(w) * h * kind.bytes);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(kind.palette.empty() ? i * 11 : i % 4);
      ASSERT_TRUE(write_with_libpng(path, w, h, kind.colour_type, kind.interlaced, samples, 8, PNG_ALL_FILTERS,
                                    Z_DEFAULT_COMPRESSION, kind.palette));
      std::vector<uint8_t> file = file_bytes(path);
      const Placed_Chunk idat = first_chunk(file, "IDAT");
      ASSERT_EQ(placed_chunks(file).size(), kind.palette.empty() ? 3u : 4u);  // the data in one chunk
      std::vector<uint8_t> rows(size_t(w) * h * kind.bytes * 2 + 64);
      uLongf size = uLongf(rows.size());
      ASSERT_EQ(uncompress(rows.data(), &size, file.data() + idat.at + 8, uLong(idat.length)), Z_OK);
      rows.resize(size);
      // The damaged row's filter byte: the rows before it, each behind its
      // own (every row of a pass as wide as the pass).
      size_t at = 0;
      if (!kind.interlaced) {
        at = kind.damaged_row * (1 + w * kind.bytes);
      } else {
        const size_t widths[] = {1, 1, 2, 1, 3}, heights[] = {1, 1, 1, 2, 1};
        for (size_t pass = 0, row = 0; row < kind.damaged_row; ++pass)
          for (size_t r = 0; r < heights[pass] && row < kind.damaged_row; ++r, ++row)
            at += 1 + widths[pass] * kind.bytes;
      }
      rows[at] = 7;
      std::vector<uint8_t> packed(compressBound(uLong(rows.size())));
      uLongf packed_size = uLongf(packed.size());
      ASSERT_EQ(compress(packed.data(), &packed_size, rows.data(), uLong(rows.size())), Z_OK);
      packed.resize(packed_size);
      std::vector<uint8_t> damaged(file.begin(), file.begin() + ptrdiff_t(idat.at));
      for (uint8_t b : {uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(0)}) damaged.push_back(b);
      put_be32(&damaged, idat.at, uint32_t(packed.size()));
      damaged.insert(damaged.end(), {'I', 'D', 'A', 'T'});
      damaged.insert(damaged.end(), packed.begin(), packed.end());
      damaged.insert(damaged.end(), 4, 0);
      recrc(&damaged, {"IDAT", idat.at, packed.size()});
      if (with_iend) damaged.insert(damaged.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
      put_file(path, damaged);
      test_support::Log_Recorder log;
      EXPECT_EQ(read_with(qam::image_read_stb, path), nullptr);
      const std::string reason = fmt::format(
          "PNG file '{}' is refused: {} has the filter byte 7, which is no PNG filter (0 to 4)", path, kind.row);
      EXPECT_EQ(log.errors(),
                std::vector<std::string>{with_iend ? reason
                                                   : fmt::format("{}; besides, it ends after its IDAT chunk at byte "
                                                                 "{}, without an IEND chunk",
                                                                 reason, idat.at)});
    }
  }
}

// Palettes, transparency chunks and samples of fewer than 8 bits,
// interlaced or not, read as libpng decodes them: small ones, and ones whose
// rows span more than one data chunk. Grey of fewer than 8 bits goes to stb
// (its rows in stored blocks); the others decode straight into the layer.
TEST(PngRead, FilesThroughStbReadAsLibpngDecodesThem) {
  std::vector<png_color> colours(256);
  std::vector<png_byte> alphas(256);
  for (int i = 0; i < 256; ++i) {
    colours[size_t(i)] = {png_byte(i), png_byte(255 - i), png_byte(i * 7)};
    alphas[size_t(i)] = png_byte(255 - i / 2);
  }
  const struct Case {
    const char* name;
    int colour_type, depth;
    bool interlaced;
    uint32_t width, height;
    int colours;  // in the palette, 0: none
    bool transparency;
    size_t channels;  // of the layer read
    bool stb;         // decoded by stb; else straight into the layer, stb holding nothing
  } cases[] = {
      {"paletted8_alpha_tall", PNG_COLOR_TYPE_PALETTE, 8, false, 1800, 600, 256, true, 4, false},
      {"rgb8_key_tall_adam7", PNG_COLOR_TYPE_RGB, 8, true, 1024, 600, 0, true, 4, false},
      {"paletted4_alpha_adam7", PNG_COLOR_TYPE_PALETTE, 4, true, 37, 11, 16, true, 4, false},
      {"paletted2", PNG_COLOR_TYPE_PALETTE, 2, false, 37, 11, 4, false, 3, false},
      {"paletted1_adam7", PNG_COLOR_TYPE_PALETTE, 1, true, 37, 11, 2, false, 3, false},
      {"grey2_adam7", PNG_COLOR_TYPE_GRAY, 2, true, 37, 11, 0, false, 1, true},
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, 29, 7, 0, false, 1, true},
      {"grey16_key", PNG_COLOR_TYPE_GRAY, 16, false, 64, 20, 0, true, 2, false},
      {"grey8_key_adam7", PNG_COLOR_TYPE_GRAY, 8, true, 37, 11, 0, true, 2, false},
      {"rgb16_key", PNG_COLOR_TYPE_RGB, 16, false, 37, 11, 0, true, 4, false},
      // Each layout expanded, its pixels side by side and an interlace
      // pass's apart, rows ending inside a byte of indices.
      {"paletted1_alpha", PNG_COLOR_TYPE_PALETTE, 1, false, 37, 11, 2, true, 4, false},
      {"paletted2_alpha_adam7", PNG_COLOR_TYPE_PALETTE, 2, true, 37, 11, 4, true, 4, false},
      {"paletted4", PNG_COLOR_TYPE_PALETTE, 4, false, 37, 11, 16, false, 3, false},
      {"paletted8_adam7", PNG_COLOR_TYPE_PALETTE, 8, true, 37, 11, 256, false, 3, false},
      {"paletted8_alpha_adam7", PNG_COLOR_TYPE_PALETTE, 8, true, 37, 11, 256, true, 4, false},
      {"grey8_key", PNG_COLOR_TYPE_GRAY, 8, false, 37, 11, 0, true, 2, false},
      {"rgb8_key", PNG_COLOR_TYPE_RGB, 8, false, 37, 11, 0, true, 4, false},
      {"grey16_key_adam7", PNG_COLOR_TYPE_GRAY, 16, true, 64, 20, 0, true, 2, false},
      {"rgb16_key_adam7", PNG_COLOR_TYPE_RGB, 16, true, 37, 11, 0, true, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t samples_per_pixel = c.colour_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const size_t row = (size_t(c.width) * samples_per_pixel * size_t(c.depth) + 7) / 8;
    std::vector<uint8_t> rows(row * c.height);
    uint32_t noise = 5;
    for (size_t i = 0; i < rows.size(); ++i) {
      noise = noise * 1103515245u + 12345u;
      // Smooth runs and noise; sub-byte samples and indices within the
      // palette, packed.
      uint8_t v = uint8_t((i / row) % 4 == 0 ? noise >> 24 : i * 3 + i / row);
      if (c.colours > 0 && c.depth == 8) v = uint8_t(v % c.colours);
      rows[i] = v;
    }
    const std::vector<png_color> palette(colours.begin(), colours.begin() + c.colours);
    const auto transparency = [&](png_structp png, png_infop info) {
      if (!c.transparency) return;
      png_color_16 key{};
      // Colours the rows hold.
      key.red = 40, key.green = 43, key.blue = 46, key.gray = 0x02;
      if (c.depth == 16) {
        // The first pixel of the second row (its samples little-endian, as
        // the writer takes them).
        auto sample = [&](size_t k) { return png_uint_16(rows[row + 2 * k] | rows[row + 2 * k + 1] << 8); };
        key.gray = key.red = sample(0), key.green = sample(1), key.blue = sample(2);
      }
      if (c.colours > 0)
        png_set_tRNS(png, info, alphas.data(), c.colours, nullptr);
      else
        png_set_tRNS(png, info, nullptr, 0, &key);
    };
    const std::string path = out_path(fmt::format("through_stb_{}.png", c.name));
    ASSERT_TRUE(write_with_libpng(path, c.width, c.height, c.colour_type, c.interlaced, rows, c.depth, PNG_ALL_FILTERS,
                                  Z_DEFAULT_COMPRESSION, palette, transparency));
    const std::vector<uint8_t> reference = libpng_decoding(file_bytes(path));
    ASSERT_FALSE(reference.empty());
    if (c.transparency && c.colours == 0) {
      // The key is met: some pixel is transparent (its alpha's last byte 0).
      const size_t pixel = c.channels * size_t(c.depth / 8);
      bool met = false;
      for (size_t i = pixel - 1; i < reference.size(); i += pixel) met = met || reference[i] == 0;
      EXPECT_TRUE(met);
    }
    test_support::Log_Recorder log;
    qam::Stb_Budget measured(0);
    qam::Image* image = read_with(qam::image_read_stb, path);
    ASSERT_NE(image, nullptr) << (log.errors().empty() ? "" : log.errors()[0]);
    EXPECT_EQ(measured.peak() > 0, c.stb);
    EXPECT_EQ(image_format_info(image->layers[0]->format)->channels, c.channels);
    EXPECT_EQ(pixels_of(image->layers[0]), reference);
    EXPECT_TRUE(log.at_level(Log_Level::WARNING).empty());
    qam::image_free(image, heap);
  }
}

// A picture built by hand, each stream written with zlib: the kinds of
// both decoders (8-bit grey and RGBA straight into the layer; a palette and
// 4-bit grey through stb), their rows unfiltered, and what a reader makes of
// each pixel.
struct Hand_Png {
  const char* name;
  uint8_t depth, colour_type;
  size_t channels;               // of the layer read
  std::vector<uint8_t> rows;     // filtered, each behind its filter byte
  std::vector<uint8_t> pixels;   // as the layer holds them
  std::vector<uint8_t> palette;  // RGB triples
};
std::vector<Hand_Png> hand_kinds(uint32_t w, uint32_t h) {
  std::vector<Hand_Png> kinds = {{"grey8", 8, 0, 1, {}, {}, {}},
                                 {"rgba8", 8, 6, 4, {}, {}, {}},
                                 {"paletted", 8, 3, 3, {}, {}, {}},
                                 {"grey4", 4, 0, 1, {}, {}, {}}};
  for (int i = 0; i < 7; ++i)
    kinds[2].palette.insert(kinds[2].palette.end(), {uint8_t(i * 40), uint8_t(200 - i), uint8_t(i * 3)});
  uint32_t noise = 7;
  auto next = [&] { return uint8_t((noise = noise * 1103515245u + 12345u) >> 24); };
  for (Hand_Png& k : kinds)
    for (uint32_t y = 0; y < h; ++y) {
      k.rows.push_back(0);
      if (k.colour_type == 3) {
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t index = next() % 7;
          k.rows.push_back(index);
          k.pixels.insert(k.pixels.end(), k.palette.begin() + 3 * index, k.palette.begin() + 3 * index + 3);
        }
      } else if (k.depth == 4) {
        for (uint32_t x = 0; x < w; x += 2) {
          const uint8_t a = next() % 16, b = next() % 16;
          k.rows.push_back(uint8_t(a << 4 | b));
          k.pixels.push_back(uint8_t(a * 17));
          if (x + 1 < w) k.pixels.push_back(uint8_t(b * 17));
        }
      } else {
        for (size_t i = 0; i < w * k.channels; ++i) k.pixels.push_back(next());
        k.rows.insert(k.rows.end(), k.pixels.end() - ptrdiff_t(w * k.channels), k.pixels.end());
      }
    }
  return kinds;
}
void put_chunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& data) {
  const size_t at = file->size();
  file->resize(at + 4);
  put_be32(file, at, uint32_t(data.size()));
  file->insert(file->end(), type, type + 4);
  file->insert(file->end(), data.begin(), data.end());
  file->resize(file->size() + 4);
  recrc(file, {type, at, data.size()});
}
std::vector<uint8_t> hand_png(const Hand_Png& k, uint32_t w, uint32_t h, const std::vector<uint8_t>& idat) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr(13);
  put_be32(&ihdr, 0, w);
  put_be32(&ihdr, 4, h);
  ihdr[8] = k.depth;
  ihdr[9] = k.colour_type;
  put_chunk(&file, "IHDR", ihdr);
  if (!k.palette.empty()) put_chunk(&file, "PLTE", k.palette);
  put_chunk(&file, "IDAT", idat);
  put_chunk(&file, "IEND", {});
  return file;
}
// The first `n` bytes of `rows` deflated, the stream left as `flush`
// leaves it (Z_FINISH: whole, with its final block and checksum).
std::vector<uint8_t> deflated(const std::vector<uint8_t>& rows, size_t n, int flush) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  std::vector<uint8_t> out(compressBound(uLong(rows.size())) + 64);
  z.next_in = const_cast<Bytef*>(rows.data());
  z.avail_in = uInt(n);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The rows as raw deflate, without zlib's header and checksum (a CgBI
// file's image data).
std::vector<uint8_t> raw_deflated(const std::vector<uint8_t>& rows) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(compressBound(uLong(rows.size())) + 64);
  z.next_in = const_cast<Bytef*>(rows.data());
  z.avail_in = uInt(rows.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A stream that stops right after the last row, with no final block and no
// checksum (a writer killed after a sync or full flush), holds every row:
// it reads on both decoders, with the warning of the missing checksum; the
// same rows in a whole stream read in silence.
TEST(PngRead, StreamThatStopsAfterItsLastRowReadsWithOneWarning) {
  const uint32_t w = 13, h = 6;
  for (const Hand_Png& kind : hand_kinds(w, h))
    for (const int flush : {Z_FINISH, Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
      SCOPED_TRACE(fmt::format("{} flush {}", kind.name, flush));
      const std::string path = out_path(fmt::format("flushed_{}_{}.png", kind.name, flush));
      put_file(path, hand_png(kind, w, h, deflated(kind.rows, kind.rows.size(), flush)));
      test_support::Log_Recorder log;
      qam::Image* image = read_with(qam::image_read_stb, path);
      ASSERT_NE(image, nullptr) << (log.errors().empty() ? "" : log.errors()[0]);
      EXPECT_EQ(image_format_info(image->layers[0]->format)->channels, kind.channels);
      EXPECT_EQ(pixels_of(image->layers[0]), kind.pixels);
      qam::image_free(image, heap);
      EXPECT_TRUE(log.errors().empty());
      const std::vector<std::string> warned =
          flush == Z_FINISH
              ? std::vector<std::string>{}
              : std::vector<std::string>{fmt::format("PNG file '{}' does not check out: its image data ends before "
                                                     "its zlib checksum; its pixels are read as the file holds them",
                                                     path)};
      EXPECT_EQ(log.at_level(Log_Level::WARNING), warned);
    }
}

// A file with a CgBI chunk holds raw deflate, without zlib's header and
// checksum: it reads as its rows hold it, with nothing to warn of.
TEST(PngRead, CgbiFileOfRawDeflateReads) {
  const uint32_t w = 9, h = 4;
  const Hand_Png kind = hand_kinds(w, h)[1];  // 8-bit RGBA
  std::vector<uint8_t> file = hand_png(kind, w, h, raw_deflated(kind.rows));
  std::vector<uint8_t> cgbi;
  put_chunk(&cgbi, "CgBI", {0x50, 0x00, 0x20, 0x06});
  file.insert(file.begin() + 8 + 25, cgbi.begin(), cgbi.end());
  const std::string path = out_path("cgbi_raw_deflate.png");
  put_file(path, file);
  test_support::Log_Recorder log;
  qam::Image* image = read_with(qam::image_read_stb, path);
  ASSERT_NE(image, nullptr) << (log.errors().empty() ? "" : log.errors()[0]);
  EXPECT_EQ(pixels_of(image->layers[0]), kind.pixels);
  EXPECT_TRUE(log.at_level(Log_Level::WARNING).empty()) << log.at_level(Log_Level::WARNING)[0];
  qam::image_free(image, heap);
}

// Image data that ends or breaks before the last row is not the picture:
// the file is refused, whole or cut inside IEND's CRC, on both decoders,
// saying how the data ends (never read with the missing rows made up).
TEST(PngRead, ImageDataThatEndsBeforeTheLastRowIsRefused) {
  const uint32_t w = 13, h = 6;
  for (const Hand_Png& kind : hand_kinds(w, h)) {
    // Half the rows, flushed to a byte boundary.
    const std::vector<uint8_t> half = deflated(kind.rows, kind.rows.size() / 2, Z_SYNC_FLUSH);
    std::vector<uint8_t> broken = half;
    broken.push_back(0x07);  // a final block of the reserved type
    const struct Case {
      const char* name;
      std::vector<uint8_t> idat;
      size_t cut;  // bytes of IEND's CRC left out
      std::string reason;
    } cases[] = {
        {"ends", half, 0, "its image data ends before the picture's last row"},
        {"breaks", broken, 0,
         "its image data's zlib stream is damaged (invalid block type) before the picture's last row"},
        {"breaks_cut", broken, 4,
         "and its image data's zlib stream is damaged (invalid block type) before the picture's last row"},
        {"ends_cut", half, 1, "and its image data ends before the picture's last row"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", kind.name, c.name));
      const std::string path = out_path(fmt::format("short_{}_{}.png", kind.name, c.name));
      std::vector<uint8_t> file = hand_png(kind, w, h, c.idat);
      const size_t iend = file.size() - 12;
      file.resize(file.size() - c.cut);
      put_file(path, file);
      test_support::Log_Recorder log;
      EXPECT_EQ(read_with(qam::image_read_stb, path), nullptr);
      const std::string cut =
          c.cut ? fmt::format("it ends inside the CRC of its IEND chunk at byte {}: {} of its 4 bytes are missing, ",
                              iend, c.cut)
                : "";
      EXPECT_EQ(log.errors(),
                std::vector<std::string>{fmt::format("PNG file '{}' is refused: {}{}", path, cut, c.reason)});
      EXPECT_TRUE(log.at_level(Log_Level::WARNING).empty());
    }
  }
}

// A critical chunk of no kind the decoder knows refuses the file, naming the
// chunk's type whatever bytes it holds (a NUL among them too).
TEST(PngRead, UnknownCriticalChunkIsRefusedNamingItsType) {
  const uint32_t w = 5, h = 3;
  const Hand_Png kind = hand_kinds(w, h)[0];
  const struct Case {
    const char* name;
    std::string type;
    const char* named;
  } cases[] = {
      {"letters", "ABCD", "ABCD"},
      {"nul_inside", std::string("AB\0D", 4), "of type 0x41420044"},
      {"nul_first", std::string("\0BCD", 4), "of type 0x00424344"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = out_path(fmt::format("critical_{}.png", c.name));
    std::vector<uint8_t> file = hand_png(kind, w, h, deflated(kind.rows, kind.rows.size(), Z_FINISH));
    std::vector<uint8_t> chunk;
    put_chunk(&chunk, c.type.c_str(), {1, 2, 3});  // its four bytes, past a NUL too
    file.insert(file.begin() + 8 + 25, chunk.begin(), chunk.end());
    put_file(path, file);
    test_support::Log_Recorder log;
    EXPECT_EQ(read_with(qam::image_read_stb, path), nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(
                                "PNG file '{}' is refused: its chunk {} is critical, and of no kind the decoder knows",
                                path, c.named)});
  }
}

// A file of the first one to seven bytes of a PNG signature is no whole
// PNG, and the refusal says so rather than what another format's decoder
// finds missing.
TEST(PngRead, FileCutInsideItsSignatureIsRefusedAsNoWholePng) {
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (size_t n = 1; n < 8; ++n) {
    SCOPED_TRACE(n);
    const std::string path = out_path(fmt::format("signature_{}.png", n));
    put_file(path, std::vector<uint8_t>(signature, signature + n));
    test_support::Log_Recorder log;
    EXPECT_EQ(read_with(qam::image_read_stb, path), nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(
                                "PNG file '{}' is refused: it ends inside its 8-byte signature ({} of its bytes are "
                                "there), so it is not a whole PNG",
                                path, n)});
  }
}

// The 8-bit writers take a 16-bit layer (a 16-bit PNG read, saved as a
// JPEG thumbnail or a BMP) at the nearest 8-bit level of every sample.
TEST(Png16Read, EightBitWritersTakeSixteenBitLayersAtTheNearestLevel) {
  const std::vector<uint16_t> samples = {0, 128, 129, 257, 0x1234, 0x8000, 65406, 65535};
  const std::vector<uint8_t> nearest = {0, 0, 1, 1, 18, 128, 254, 255};
  qam::Image* image = one_layer(Image_Format::R_UNORM16, {8, 1}, bytes_of(samples));
  const std::string path = out_path("from16.bmp");
  ASSERT_TRUE(write_with(qam::image_write_bmp, image, path));
  qam::image_free(image, heap);
  Run_Result check = pil_check(path, nearest, "L", 0);
  EXPECT_EQ(check.status, 0) << check.output;
}

// A PNG of one IDAT holding `rows` (filtered rows, deflated), its IHDR of
// the given depth and colour type, and `before` the chunks put between the
// IHDR and the data.
std::vector<uint8_t> png_of_rows(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour,
                                 const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr(13);
  put_be32(&ihdr, 0, w);
  put_be32(&ihdr, 4, h);
  ihdr[8] = depth;
  ihdr[9] = colour;
  put_chunk(&file, "IHDR", ihdr);
  std::vector<uint8_t> packed(compressBound(uLong(rows.size())));
  uLongf n = uLongf(packed.size());
  EXPECT_EQ(compress(packed.data(), &n, rows.data(), uLong(rows.size())), Z_OK);
  packed.resize(n);
  put_chunk(&file, "IDAT", packed);
  put_chunk(&file, "IEND", {});
  return file;
}

// A bit depth the colour type does not allow is refused naming the file, as
// libpng refuses it ("Invalid IHDR data"); the depths it allows read.
TEST(PngRead, DepthTheColourTypeDoesNotAllowIsRefused) {
  struct Case {
    uint8_t colour, depth;
    const char* refusal;  // after the file's name; null: it reads
  } cases[] = {
      {2, 1, "its bit depth of 1 is not one an RGB image may have (8 or 16)"},
      {2, 4, "its bit depth of 4 is not one an RGB image may have (8 or 16)"},
      {4, 2, "its bit depth of 2 is not one a grey and alpha image may have (8 or 16)"},
      {6, 4, "its bit depth of 4 is not one an RGBA image may have (8 or 16)"},
      {2, 8, nullptr},
      {4, 16, nullptr},
      {0, 2, nullptr},
      {3, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("colour type {} depth {}", c.colour, c.depth));
    const uint32_t w = 4, h = 2;
    const size_t samples = c.colour == 2 ? 3 : c.colour == 4 ? 2 : c.colour == 6 ? 4 : 1;
    const size_t row = 1 + (w * samples * c.depth + 7) / 8;
    std::vector<uint8_t> rows(row * h, 0);
    std::vector<uint8_t> file = png_of_rows(w, h, c.depth, c.colour, rows);
    if (c.colour == 3) {  // a palette of 16 entries before the data
      std::vector<uint8_t> with(file.begin(), file.begin() + 33);
      put_chunk(&with, "PLTE", std::vector<uint8_t>(48, 7));
      with.insert(with.end(), file.begin() + 33, file.end());
      file = with;
    }
    const std::string path = out_path(fmt::format("depth_{}_colour_{}.png", c.depth, c.colour));
    put_file(path, file);
    EXPECT_EQ(libpng_decoding(file).empty(), c.refusal != nullptr);
    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_stb, path);
    EXPECT_EQ(image == nullptr, c.refusal != nullptr);
    if (image != nullptr) qam::image_free(image, heap);
    EXPECT_EQ(log.errors(), c.refusal ? std::vector<std::string>{fmt::format("PNG file '{}' is refused: {}", path,
                                                                             c.refusal)}
                                      : std::vector<std::string>{});
  }
}

// A transparency chunk whose CRC fails is left out, as libpng leaves out a
// damaged ancillary chunk, and the warning says so: the file reads as it
// does without it (opaque), through both decoders.
TEST(PngRead, DamagedTransparencyChunkIsLeftOut) {
  const uint32_t w = 6, h = 3;
  struct Case {
    const char* name;
    int colour_type;
    size_t samples;  // a pixel's, in the rows
  } cases[] = {
      {"paletted", PNG_COLOR_TYPE_PALETTE, 1},
      {"rgb_key", PNG_COLOR_TYPE_RGB, 3},
  };
  std::vector<png_color> palette(4);
  for (int i = 0; i < 4; ++i) palette[size_t(i)] = {png_byte(60 * i), png_byte(200 - 40 * i), png_byte(i)};
  const png_byte alphas[4] = {0, 80, 160, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> rows(size_t(w) * h * c.samples);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(c.samples == 1 ? i % 4 : i % 3 == 0 ? 40 : i);
    const auto transparency = [&](png_structp png, png_infop info) {
      png_color_16 key{};
      key.red = 40, key.green = 1, key.blue = 2;  // the first pixel's colour
      if (c.samples == 1)
        png_set_tRNS(png, info, alphas, 4, nullptr);
      else
        png_set_tRNS(png, info, nullptr, 0, &key);
    };
    const std::string path = out_path(fmt::format("damaged_trns_{}.png", c.name));
    ASSERT_TRUE(write_with_libpng(path, w, h, c.colour_type, false, rows, 8, PNG_FILTER_NONE, Z_DEFAULT_COMPRESSION,
                                  c.samples == 1 ? palette : std::vector<png_color>{}, transparency));
    std::vector<uint8_t> file = file_bytes(path);
    const Placed_Chunk trns = first_chunk(file, "tRNS");
    std::vector<uint8_t> without = file;
    without.erase(without.begin() + ptrdiff_t(trns.at), without.begin() + ptrdiff_t(trns.at + 12 + trns.length));
    const std::vector<uint8_t> opaque = libpng_decoding(without);
    ASSERT_FALSE(opaque.empty());
    file[trns.at + 8 + trns.length] ^= 0x01;
    put_file(path, file);

    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_stb, path);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->layers[0]->format, Image_Format::SRGB);
    EXPECT_EQ(pixels_of(image->layers[0]), opaque);
    EXPECT_EQ(log.at_level(Log_Level::WARNING),
              std::vector<std::string>{fmt::format("PNG file '{}' does not check out: its tRNS chunk at byte {} fails "
                                                   "its CRC and is left out; its pixels are read as the file holds them",
                                                   path, trns.at)});
    qam::image_free(image, heap);
  }
}

// A chunk whose type is not letters is named by its code, in words that
// read: "its chunk of type 0x1108F578".
TEST(PngRead, ChunkOfATypeThatIsNotLettersIsNamedByItsCode) {
  std::vector<uint8_t> file = png_of_rows(2, 1, 8, 0, {0, 9, 9});
  file.resize(file.size() - 12);  // without IEND
  const size_t at = file.size();
  const uint8_t header[8] = {0, 0, 0, 100, 0x11, 0x08, 0xF5, 0x78};
  file.insert(file.end(), std::begin(header), std::end(header));
  file.resize(file.size() + 10);  // 10 of its 100 bytes
  const std::string path = out_path("cut_in_coded_chunk.png");
  put_file(path, file);
  test_support::Log_Recorder log;
  qam::Image* image = read_with(qam::image_read_stb, path);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(log.at_level(Log_Level::WARNING),
            std::vector<std::string>{fmt::format(
                "PNG file '{}' is cut short: it ends inside its chunk of type 0x1108F578 at byte {}: 90 of the "
                "chunk's 100 bytes of data and its CRC are missing; its image data is whole and is read",
                path, at)});
  qam::image_free(image, heap);
}

// A picture of 9 x 9 pixels of the depth and colour type, its rows
// unfiltered, and the chunks given between IHDR and IEND: "IDAT" for its
// image data, "IDAT0" for an IDAT of no bytes, others as given, "!" ahead of
// a type for a chunk whose CRC fails.
struct Hand_Chunk {
  std::string type;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> png_of_chunks(uint8_t depth, uint8_t colour, const std::vector<Hand_Chunk>& chunks) {
  constexpr uint32_t SIDE = 9;
  const size_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const size_t row = (SIDE * channels * depth + 7) / 8;
  std::vector<uint8_t> rows;
  for (size_t y = 0; y < SIDE; ++y) {
    rows.push_back(0);
    for (size_t i = 0; i < row; ++i) rows.push_back(uint8_t(y * row + i * 37 + y));
  }
  std::vector<uint8_t> file = png_of_rows(SIDE, SIDE, depth, colour, rows);
  const std::vector<uint8_t> data(file.begin() + 8 + 25 + 8, file.end() - 12 - 4);
  file.resize(8 + 25);
  for (const Hand_Chunk& c : chunks) {
    const bool bad = c.type[0] == '!';
    const std::string type = bad ? c.type.substr(1) : c.type;
    put_chunk(&file, type.substr(0, 4).c_str(),
              type == "IDAT"    ? data
              : type == "IDAT0" ? std::vector<uint8_t>{}
                                : c.data);
    if (bad) file.back() ^= 0x01;
  }
  put_chunk(&file, "IEND", {});
  return file;
}
// A palette of `n` entries, each unlike the others, and `n` alphas.
std::vector<uint8_t> entries(size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), {uint8_t(i * 7), uint8_t(i * 7 + 50), uint8_t(i * 7 + 100)});
  return out;
}
std::vector<uint8_t> alphas(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(255 - i);
  return out;
}
// A transparency key of 16-bit samples.
std::vector<uint8_t> key(std::initializer_list<unsigned> samples) {
  std::vector<uint8_t> out;
  for (const unsigned v : samples) out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
  return out;
}

// Palette and transparency chunks that are repeated, misplaced, damaged,
// empty, of the wrong length or beyond what the depth reaches read as
// libpng reads them (its checks on, its benign errors warnings, expanded
// with the transparency as alpha): the same pixels and channels where it
// reads the file, and a refusal naming the fault where it refuses it.
// What is left out or cut to the depth is said in one warning.
TEST(PngRead, PaletteAndTransparencyChunksReadAsLibpngReadsThem) {
  const struct Case {
    const char* name;
    uint8_t depth, colour;
    std::vector<Hand_Chunk> chunks;
    const char* refusal;  // after "is refused: "; nullptr: read
    const char* warning;  // after "does not check out: ", {} the first chunk after the image data; nullptr: none
  } cases[] = {
      // Palettes of more than 256 entries, with alphas past the 256th.
      {"bad_trns_plte300_trns280",
       8,
       3,
       {{"!tRNS", alphas(4)}, {"PLTE", entries(300)}, {"tRNS", alphas(280)}, {"IDAT", {}}},
       "its PLTE chunk at byte 49 holds 300 entries, more than the 256 a palette may have",
       nullptr},
      {"bad_trns_plte60000",
       8,
       3,
       {{"!tRNS", alphas(4)}, {"PLTE", entries(60000)}, {"tRNS", alphas(60000)}, {"IDAT", {}}},
       "its PLTE chunk at byte 49 holds 60000 entries, more than the 256 a palette may have",
       nullptr},
      {"plte1_empty_idat_plte300",
       8,
       3,
       {{"PLTE", entries(1)}, {"IDAT0", {}}, {"PLTE", entries(300)}, {"tRNS", alphas(280)}, {"IDAT", {}}},
       "it has a second PLTE chunk at byte 60, and a picture has one palette",
       nullptr},
      {"two_plte",
       8,
       3,
       {{"PLTE", entries(5)}, {"PLTE", entries(7)}, {"IDAT", {}}},
       "it has a second PLTE chunk at byte 60, and a picture has one palette",
       nullptr},
      {"plte257",
       8,
       3,
       {{"PLTE", entries(257)}, {"IDAT", {}}},
       "its PLTE chunk at byte 33 holds 257 entries, more than the 256 a palette may have",
       nullptr},
      {"plte_empty", 8, 3, {{"PLTE", {}}, {"IDAT", {}}}, "its PLTE chunk at byte 33 holds no entry", nullptr},
      {"plte_partial_entry",
       8,
       3,
       {{"PLTE", std::vector<uint8_t>(10, 9)}, {"IDAT", {}}},
       "its PLTE chunk at byte 33 holds 10 bytes, which are no whole number of 3-byte entries",
       nullptr},
      {"plte_after_idat_only",
       8,
       3,
       {{"IDAT", {}}, {"PLTE", entries(7)}},
       "its IDAT chunk at byte 33 comes before any PLTE chunk, which a paletted picture needs before its image data",
       nullptr},
      // Palettes and alphas longer than the depth reaches: the palette is
      // cut, and alphas past it leave the transparency chunk out.
      {"depth4_plte256_trns256",
       4,
       3,
       {{"PLTE", entries(256)}, {"tRNS", alphas(256)}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 813 holds 256 alphas for the 16 palette entries its indices reach and is left out"},
      {"depth4_plte20_trns18",
       4,
       3,
       {{"PLTE", entries(20)}, {"tRNS", alphas(18)}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 105 holds 18 alphas for the 16 palette entries its indices reach and is left out"},
      {"depth4_plte256_trns16", 4, 3, {{"PLTE", entries(256)}, {"tRNS", alphas(16)}, {"IDAT", {}}}, nullptr, nullptr},
      {"depth4_plte17", 4, 3, {{"PLTE", entries(17)}, {"IDAT", {}}}, nullptr, nullptr},
      // Indices past the palette read opaque black, with or without alphas.
      {"indices_past_palette", 8, 3, {{"PLTE", entries(5)}, {"tRNS", alphas(3)}, {"IDAT", {}}}, nullptr, nullptr},
      // Transparency chunks libpng leaves out.
      {"two_trns",
       8,
       3,
       {{"PLTE", entries(5)}, {"tRNS", alphas(3)}, {"tRNS", alphas(5)}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 75 follows the one taken and is left out"},
      {"trns_empty",
       8,
       3,
       {{"PLTE", entries(5)}, {"tRNS", {}}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 60 holds no alpha and is left out"},
      {"trns_empty_then_trns",
       8,
       3,
       {{"PLTE", entries(5)}, {"tRNS", {}}, {"tRNS", alphas(3)}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 60 holds no alpha and is left out"},
      {"trns_before_plte",
       8,
       3,
       {{"tRNS", alphas(3)}, {"PLTE", entries(5)}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 33 comes before the palette and is left out"},
      {"trns_and_plte_after_idat",
       8,
       3,
       {{"PLTE", entries(5)}, {"IDAT", {}}, {"tRNS", alphas(3)}, {"PLTE", entries(6)}},
       nullptr,
       "2 of its palette and transparency chunks are left out, the first its tRNS chunk at byte {}, which comes "
       "after the image data"},
      {"grey_alpha_trns",
       8,
       4,
       {{"tRNS", key({1})}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 33 is of a picture with an alpha channel and is left out"},
      {"rgba_trns",
       8,
       6,
       {{"tRNS", key({1, 2, 3})}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 33 is of a picture with an alpha channel and is left out"},
      {"grey_key_of_two",
       8,
       0,
       {{"tRNS", key({1, 2})}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 33 holds 4 bytes for a grey key of 2 and is left out"},
      {"rgb_key_of_one",
       8,
       2,
       {{"tRNS", key({1})}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 33 holds 2 bytes for an RGB key of 6 and is left out"},
      {"two_grey_keys",
       8,
       0,
       {{"tRNS", key({3})}, {"tRNS", key({4})}, {"IDAT", {}}},
       nullptr,
       "its tRNS chunk at byte 47 follows the one taken and is left out"},
      // Keys beyond the depth: their bits past it do not count.
      {"grey1_key2",
       1,
       0,
       {{"tRNS", key({2})}, {"IDAT", {}}},
       nullptr,
       "its transparency key 2 is beyond 1-bit samples and is taken as 0"},
      {"grey2_key7",
       2,
       0,
       {{"tRNS", key({7})}, {"IDAT", {}}},
       nullptr,
       "its transparency key 7 is beyond 2-bit samples and is taken as 3"},
      {"grey4_key18",
       4,
       0,
       {{"tRNS", key({0x12})}, {"IDAT", {}}},
       nullptr,
       "its transparency key 18 is beyond 4-bit samples and is taken as 2"},
      {"grey8_key258",
       8,
       0,
       {{"tRNS", key({0x102})}, {"IDAT", {}}},
       nullptr,
       "its transparency key 258 is beyond 8-bit samples and is taken as 2"},
      {"rgb8_key_beyond",
       8,
       2,
       {{"tRNS", key({0x100 + 37, 0x101, 0x102})}, {"IDAT", {}}},
       nullptr,
       "its transparency key (293, 257, 258) is beyond 8-bit samples and is taken as (37, 1, 2)"},
      // Palettes that do not concern the picture.
      {"grey_plte300", 8, 0, {{"PLTE", entries(300)}, {"IDAT", {}}}, nullptr, nullptr},
      {"rgb_plte_partial_entry", 8, 2, {{"PLTE", std::vector<uint8_t>(10, 9)}, {"IDAT", {}}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = png_of_chunks(c.depth, c.colour, c.chunks);
    const std::string path = out_path(fmt::format("palette_chunks_{}.png", c.name));
    put_file(path, file);
    const Libpng_Decoding reference = libpng_run(file, true);
    test_support::Log_Recorder log;
    qam::Image* image = read_with(qam::image_read_stb, path);
    EXPECT_EQ(reference.pixels.empty(), c.refusal != nullptr);
    if (c.refusal) {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format("PNG file '{}' is refused: {}", path, c.refusal)});
      if (image) qam::image_free(image, heap);
      continue;
    }
    if (!image) {
      ADD_FAILURE() << "refused: " << (log.errors().empty() ? "" : log.errors()[0]);
      continue;
    }
    EXPECT_EQ(int(image_format_info(image->layers[0]->format)->channels), reference.channels);
    EXPECT_EQ(pixels_of(image->layers[0]), reference.pixels);
    const Placed_Chunk& data = first_chunk(file, "IDAT");
    const std::string warning = c.warning ? fmt::format(fmt::runtime(c.warning), data.at + 12 + data.length) : "";
    EXPECT_EQ(log.at_level(Log_Level::WARNING),
              c.warning ? std::vector<std::string>{fmt::format("PNG file '{}' does not check out: {}; its pixels are "
                                                               "read as the file holds them",
                                                               path, warning)}
                        : std::vector<std::string>{});
    qam::image_free(image, heap);
  }
}

// An IDAT chunk of no bytes holds nothing of the picture, and is dropped
// wherever it stands: before the palette too, where the palette is then
// found before the image data by the header's reading as by the decoding
// (the file reads as it does without the empty chunk).
TEST(PngRead, EmptyImageDataBeforeThePaletteIsDropped) {
  const std::vector<uint8_t> with =
      png_of_chunks(8, 3, {{"IDAT0", {}}, {"PLTE", entries(81)}, {"tRNS", alphas(9)}, {"IDAT", {}}});
  const std::vector<uint8_t> without = png_of_chunks(8, 3, {{"PLTE", entries(81)}, {"tRNS", alphas(9)}, {"IDAT", {}}});
  const std::string path = out_path("empty_idat_before_plte.png");
  put_file(path, with);
  test_support::Log_Recorder log;
  qam::Image* image = read_with(qam::image_read_stb, path);
  ASSERT_NE(image, nullptr) << (log.errors().empty() ? "" : log.errors()[0]);
  EXPECT_EQ(image->layers[0]->format, Image_Format::SRGBA);
  EXPECT_EQ(pixels_of(image->layers[0]), libpng_run(without, true).pixels);
  EXPECT_TRUE(log.at_level(Log_Level::WARNING).empty());
  qam::image_free(image, heap);
}

}  // namespace

// Writes a pattern over the stack below the caller, where the decoder's
// frames will lie, so that a buffer it leaves unset shows.
[[gnu::noinline]] void dirty_stack() {
  volatile uint8_t junk[1 << 16];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = uint8_t(0xA5 ^ i);
}

// A paletted file that goes to stb (a CgBI file: raw deflate) with indices
// past its palette reads them as libpng expands them, opaque black, whatever
// the memory under the decoder held: the same pixels as libpng gives for
// the file without the CgBI chunk, whose zlib stream holds the same rows.
TEST(PngRead, IndicesPastThePaletteOfACgbiFileReadBlack) {
  const struct Case {
    const char* name;
    uint8_t depth;
    std::vector<Hand_Chunk> chunks;
  } cases[] = {
      {"depth8_alphas", 8, {{"PLTE", entries(5)}, {"tRNS", alphas(3)}, {"IDAT", {}}}},
      {"depth8_opaque", 8, {{"PLTE", entries(2)}, {"IDAT", {}}}},
      {"depth4_alphas", 4, {{"PLTE", entries(3)}, {"tRNS", alphas(2)}, {"IDAT", {}}}},
      {"depth2_opaque", 2, {{"PLTE", entries(1)}, {"IDAT", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> plain = png_of_chunks(c.depth, 3, c.chunks);
    const Libpng_Decoding reference = libpng_run(plain, true);
    ASSERT_FALSE(reference.pixels.empty());
    bool black = false;  // a pixel of an index past the palette (no entry of `entries` is black)
    for (size_t i = 0; i + 3 <= reference.pixels.size(); i += size_t(reference.channels))
      black = black || (reference.pixels[i] == 0 && reference.pixels[i + 1] == 0 && reference.pixels[i + 2] == 0);
    ASSERT_TRUE(black);
    // The same rows as raw deflate, behind a CgBI chunk.
    const Placed_Chunk data = first_chunk(plain, "IDAT");
    std::vector<uint8_t> rows(1 << 12);
    uLongf rows_length = uLongf(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &rows_length, &plain[data.at + 8], uLong(data.length)), Z_OK);
    rows.resize(rows_length);
    std::vector<uint8_t> file(plain.begin(), plain.begin() + ptrdiff_t(data.at));
    put_chunk(&file, "IDAT", raw_deflated(rows));
    put_chunk(&file, "IEND", {});
    std::vector<uint8_t> cgbi;
    put_chunk(&cgbi, "CgBI", {0x50, 0x00, 0x20, 0x06});
    file.insert(file.begin() + 8 + 25, cgbi.begin(), cgbi.end());
    const std::string path = out_path(fmt::format("cgbi_past_palette_{}.png", c.name));
    put_file(path, file);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "as the stack was" : "the stack dirtied");
      if (round == 1) dirty_stack();
      test_support::Log_Recorder log;
      qam::Image* image = read_with(qam::image_read_stb, path);
      ASSERT_NE(image, nullptr) << (log.errors().empty() ? "" : log.errors()[0]);
      EXPECT_EQ(int(image_format_info(image->layers[0]->format)->channels), reference.channels);
      EXPECT_EQ(pixels_of(image->layers[0]), reference.pixels);
      qam::image_free(image, heap);
    }
  }
}
