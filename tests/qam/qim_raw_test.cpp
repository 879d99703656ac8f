/*
 * Checks the QIM header codec, the QIM reader and the RAW decoder on small byte strings whose
 * results can be worked out by hand. Header cases go straight to the encode and decode functions,
 * while whole QIM files are staged on a memory mount and read back through a stream. RAW input is
 * copied into heap memory first, because the decoder takes over the buffer it is given. Images
 * that come back belong to the test, which frees them with the same heap allocator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qam/read_limits.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/stream.h"
#include "qts/context.h"
#include "support/log_recorder.h"

namespace {

using qam::Image_Format;

const Allocator heap = heap_allocator();

// Gives raw_decode a buffer it can own: it comes from the allocator that is also passed to the
// decoder, and no caller here frees it. An empty vector skips memcpy, whose pointers must be valid
// even for a length of 0.
std::span<uint8_t> heap_copy(const std::vector<uint8_t>& v) {
  auto* p = static_cast<uint8_t*>(heap.alloc(v.size()));
  if (!v.empty()) std::memcpy(p, v.data(), v.size());
  return {p, v.size()};
}

TEST(Qim, HeaderLimitsAreChecked) {
  // Each refused row changes one field of the valid first header. Numbers are little-endian: bytes
  // 4 and 5 hold the version, so 0x00 0x04 is 1024 and 0xFF 0x03 is 1023; a height of 0x01 0x40 is
  // 0x4001, or 16385, one past the limit.
  struct Case {
    uint8_t bytes[12];
    bool ok;
  } cases[] = {
      {{0, 'Q', 'I', 'M', 0x00, 0x04, 0x0D, 0, 0x02, 0, 0x01, 0}, true},
      {{0, 'Q', 'I', 'M', 0xFF, 0x03, 0x0D, 0, 0x02, 0, 0x01, 0}, false},  // version 1023
      {{0, 'Q', 'I', 'M', 0x00, 0x04, 30, 0, 0x02, 0, 0x01, 0}, false},    // format 30
      {{0, 'Q', 'I', 'M', 0x00, 0x04, 0x0D, 0, 0, 0, 0x01, 0}, false},     // width 0
      {{0, 'Q', 'I', 'M', 0x00, 0x04, 0x0D, 0, 0x02, 0, 0x01, 0x40}, false},  // height 16385
      {{0, 'Q', 'I', 'M', 0x00, 0x04, 0x0D, 0, 0x00, 0x40, 0x00, 0x40}, true},  // 16384 × 16384
  };
  for (const auto& c : cases) {
    qam::Qim_Header h;
    EXPECT_EQ(qam::qim_decode_header(c.bytes, &h), c.ok) << int(c.bytes[4]) << " " << int(c.bytes[6]);
  }
  qam::Qim_Header h;
  ASSERT_TRUE(qam::qim_decode_header(cases[0].bytes, &h));
  EXPECT_EQ(h.format, Image_Format::RGBA_F16);
  EXPECT_EQ(h.size.width, 2u);
  EXPECT_EQ(h.size.height, 1u);
}

TEST(Qim, WriterHeaderRefusesWhatCannotBeReadBack) {
  uint8_t out[12];
  qam::Image* image = qam::image_new("", heap);
  EXPECT_FALSE(qam::qim_encode_header(image, out));  // no layer
  qam::image_add_layer(image, "main", Image_Format::RGBA_F16, {2, 1}, {}, qam::Image_Layer_Mode::COPY, heap);
  ASSERT_TRUE(qam::qim_encode_header(image, out));
  const uint8_t want[12] = {0x00, 0x51, 0x49, 0x4D, 0x00, 0x04, 0x0D, 0x00, 0x02, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(out, want, 12), 0);
  qam::image_free(image, heap);

  // Widths 0 and 16385 lie just outside the range. The height 65537 would become 1 if cut to the
  // header's 16 bits, so the check has to come before the narrowing.
  for (qam::Image_Size size : {qam::Image_Size{0, 1}, qam::Image_Size{16385, 1}, qam::Image_Size{1, 65537}}) {
    image = qam::image_new("", heap);
    // The layer itself accepts these sizes, so the refusal below comes from the encoder.
    ASSERT_NE(qam::image_add_layer(image, "main", Image_Format::R_UNORM8, size, {}, qam::Image_Layer_Mode::COPY, heap), nullptr);
    EXPECT_FALSE(qam::qim_encode_header(image, out)) << size.width << "x" << size.height;
    qam::image_free(image, heap);
  }
}

// The bytes as a file of a memory mount, read by the QIM reader as a
// request would.
qam::Image* read_qim(const std::vector<uint8_t>& bytes) {
  qio::Context ctx;
  ctx.mem_mount = qio::mount_unlocked(&ctx, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
  qio::Stream* w = qio::stream_open_file_on(&ctx, ctx.mem_mount, "in.qim", {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
  // Closing is part of the success test, and the file is opened for reading only once the writer
  // has closed it.
  const bool written = w && qio::stream_write(w, bytes.data(), bytes.size()) && qio::stream_close(w);
  void* object = nullptr;
  bool read = false;
  if (qio::Stream* s = written ? qio::stream_open_file_on(&ctx, ctx.mem_mount, "in.qim", {qio::Stream_Flag::READ}) : nullptr) {
    qam::Context qam_ctx;
    read = qam::image_read_qim(&qam_ctx, s, 0, &object);
    qio::stream_close(s);
  }
  // The image outlives the stream, both contexts and the mount, so it must not point into any of
  // them.
  qio::unmount_unlocked(&ctx, ctx.mem_mount);
  return read ? static_cast<qam::Image*>(object) : nullptr;
}

// A header is checked against the bytes that follow it and the read limit
// before its zero-filled layer is made: a header alone announcing 16384 x
// 16384 RGBA_F32 pixels (4 GiB) is refused at once.
TEST(Qim, PixelsAnnouncedMustBeInTheFileAndWithinTheLimit) {
  const std::vector<uint8_t> header_2x1 = {0, 'Q', 'I', 'M', 0x00, 0x04, 0x0D, 0, 0x02, 0, 0x01, 0};
  std::vector<uint8_t> whole = header_2x1;
  // Two RGBA_F16 pixels take 2 x 8 = 16 bytes, so the whole file is 12 + 16 = 28 bytes; the last
  // value, 15 x 7 = 105, still fits a byte.
  for (uint8_t i = 0; i < 16; ++i) whole.push_back(uint8_t(i * 7));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // The first case allows 8 GiB, above the 4 GiB announced, so only the file's length can refuse
    // it; the last two straddle the 16 bytes needed.
    uint64_t limit;
    std::string error;  // empty: reads
  } cases[] = {
      {"huge_header_only.qim", {0x00, 0x51, 0x49, 0x4D, 0x00, 0x04, 0x11, 0x00, 0x00, 0x40, 0x00, 0x40}, uint64_t(8) << 30,
       "Image file of 12 bytes cannot hold the 16384 x 16384 pixels its header announces"},
      {"one_byte_short.qim", std::vector<uint8_t>(whole.begin(), whole.end() - 1), uint64_t(4) << 30,
       "Image file of 27 bytes cannot hold the 2 x 1 pixels its header announces"},
      {"over_the_limit.qim", whole, 15, "Image of 2 x 1 pixels needs more than 15 bytes, which is not supported"},
      {"at_the_limit.qim", whole, 16, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is a global, so it is put back right after the read, before an ASSERT can leave
    // the test early.
    const uint64_t saved = qam::image_read_byte_limit.exchange(c.limit);
    test_support::Log_Recorder log;
    qam::Image* image = read_qim(c.bytes);
    qam::image_read_byte_limit = saved;
    if (!c.error.empty()) {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(log.errors(), std::vector<std::string>{c.error});
      continue;
    }
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->layers.size(), 1u);
    EXPECT_EQ(image->layers[0]->format, Image_Format::RGBA_F16);
    EXPECT_EQ(std::vector<uint8_t>(image->layers[0]->pixels.begin(), image->layers[0]->pixels.end()),
              std::vector<uint8_t>(whole.begin() + 12, whole.end()));
    qam::image_free(image, heap);
  }
}

TEST(Raw, OptionsPackIntoTheFlagWord) {
  qam::RAW_Options o{4, 2, Image_Format::RG_UNORM16, qam::RAW_FLAG_BIG_ENDIAN};
  uint64_t f = qam::raw_options_to_flags(o);
  // Four 16-bit fields, lowest first: width 4, height 2, format code 7 and option bits 8.
  EXPECT_EQ(f, 0x0008'0007'0002'0004ull);
  qam::RAW_Options back = qam::raw_options_from_flags(f);
  EXPECT_EQ(back.w, 4);
  EXPECT_EQ(back.h, 2);
  EXPECT_EQ(back.format, Image_Format::RG_UNORM16);
  EXPECT_EQ(back.flags, qam::RAW_FLAG_BIG_ENDIAN);
}

TEST(Raw, LengthMustMatchTheOptionsExactly) {
  qam::RAW_Options o{4, 2, Image_Format::RG_UNORM16, 0};
  // RG_UNORM16 has two 2-byte components, so 4 x 2 pixels need exactly 32 bytes: one less, one
  // more and none are tried.
  for (size_t n : {31u, 33u, 0u}) {
    // Refused bytes are freed by the decoder; the leak checker sees a fault.
    EXPECT_EQ(qam::raw_decode(nullptr, heap_copy(std::vector<uint8_t>(n, 1)), "x", o, heap), nullptr) << n;
  }
  EXPECT_EQ(qam::raw_decode(nullptr, heap_copy(std::vector<uint8_t>(4, 1)), "x",
                            qam::RAW_Options{1, 1, Image_Format(30), 0}, heap),
            nullptr);
  // A side of 0 matches an empty file, but gives no image (the octahedral
  // transform of it would sample at 0 / 0).
  for (qam::RAW_Options zero : {qam::RAW_Options{31240, 0, Image_Format::SRGB, qam::RAW_FLAG_OCTAHEDRAL},
                                qam::RAW_Options{0, 4, Image_Format::R_F32, 0}}) {
    // The task context is filled in so that a null result comes from the zero side and not from a
    // missing task system.
    qam::Context ctx;
    ctx.qts_ctx = &qts::g_ctx;
    EXPECT_EQ(qam::raw_decode(&ctx, heap_copy({}), "x", zero, heap), nullptr) << zero.w << " x " << zero.h;
  }

  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < 32; i += 2) bytes[i] = 0x12, bytes[i + 1] = 0x34;
  std::span<uint8_t> taken = heap_copy(bytes);
  qam::Image* image = qam::raw_decode(nullptr, taken, "mem://pic.raw", o, heap);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->name, "mem://pic.raw");
  ASSERT_EQ(image->layers.size(), 1u);
  EXPECT_EQ(image->layers[0]->name, "main");
  EXPECT_EQ(image->layers[0]->pixels.data(), taken.data());  // no copy
  EXPECT_EQ(image->layers[0]->pixels[0], 0x12);
  qam::image_free(image, heap);
}

TEST(Raw, BigEndianComponentsAreSwappedByTheirWidth) {
  struct Case {
    Image_Format format;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {Image_Format::RG_UNORM16, {0x12, 0x34, 0x56, 0x78}, {0x34, 0x12, 0x78, 0x56}},
      {Image_Format::R_F32, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {Image_Format::RG_UNORM8, {1, 2}, {1, 2}},
  };
  // One pixel each: two 16-bit components swap within their own pairs, one 32-bit component
  // reverses all four bytes, and 8-bit components stay as they are.
  for (const auto& c : cases) {
    qam::Image* image = qam::raw_decode(nullptr, heap_copy(c.in), "x", {1, 1, c.format, qam::RAW_FLAG_BIG_ENDIAN}, heap);
    ASSERT_NE(image, nullptr);
    const auto& px = image->layers[0]->pixels;
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.end()), c.out) << int(c.format);
    qam::image_free(image, heap);
  }
}

TEST(Raw, GpuFlagWidensThreeChannels) {
  std::vector<float> rgb = {0.25f, 0.5f, 0.75f};
  std::vector<uint8_t> bytes(12);
  std::memcpy(bytes.data(), rgb.data(), 12);
  qam::Image* image = qam::raw_decode(nullptr, heap_copy(bytes), "x", {1, 1, Image_Format::RGB_F32, qam::RAW_FLAG_GPU}, heap);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->layers[0]->format, Image_Format::RGBA_F32);
  float px[4];
  // Widening adds a fourth component, so the layer holds 16 bytes where 12 came in; the new alpha
  // is 1.
  std::memcpy(px, image->layers[0]->pixels.data(), 16);
  EXPECT_EQ(px[2], 0.75f);
  EXPECT_EQ(px[3], 1.0f);
  qam::image_free(image, heap);
}

// Without workers, the transform's caller runs every tile itself.
TEST(Raw, OctahedralFlagTransformsLargeMaps) {
  qam::Context ctx;
  ctx.qts_ctx = &qts::g_ctx;
  qam::Image* image = qam::raw_decode(&ctx, heap_copy(std::vector<uint8_t>(2049 * 2, 7)), "x",
                                      {2049, 2, Image_Format::R_UNORM8, qam::RAW_FLAG_OCTAHEDRAL}, heap);
  ASSERT_NE(image, nullptr);
  const qam::Image_Layer* layer = image->layers[0];
  EXPECT_EQ(layer->size.width, 2048u);
  EXPECT_EQ(layer->size.height, 2048u);
  EXPECT_EQ(layer->metadata.at("PROJECTION"), "OCTAHEDRAL");
  // The input is one value throughout, so any blend of its samples is 7 again, and a tile left
  // unwritten would show in the count.
  EXPECT_EQ(std::count(layer->pixels.begin(), layer->pixels.end(), 7), ptrdiff_t(layer->pixels.size()));
  qam::image_free(image, heap);
}

}  // namespace
