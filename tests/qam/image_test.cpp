/*
 * Checks the in-memory image model: how many bytes a format and size take, how a layer comes to
 * hold its pixels, which layers an image refuses, and what a clone shares with its source. Pixels
 * enter a layer by COPY, BORROW or TAKE, and the tests tell the modes apart by the data pointer
 * and the layer's owned flag. One heap allocator serves all the tests, so a buffer made here for
 * TAKE can be released by the image that took it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qam/image.h"

namespace {

using qam::Image_Format;
using qam::Image_Layer_Mode;

const Allocator heap = heap_allocator();

// Pixels from the heap allocator, as TAKE mode needs them.
std::span<uint8_t> heap_bytes(size_t n, uint8_t first) {
  // The span does not free itself: it must go to a layer that takes it, or back to heap.free with
  // the same size.
  auto* p = static_cast<uint8_t*>(heap.alloc(n));
  // Values count up from `first` modulo 256, so heap_bytes(4, 10) holds 10, 11, 12, 13 and a later
  // check can tell one byte from the next.
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(first + i);
  return {p, n};
}

// `bytes` is width * height * channels * component size: RGB_F16 at 3x3 is 9 * 3 * 2 = 54.
struct Count_Case {
  Image_Format format;
  uint32_t width, height;
  uint64_t bytes;
};

TEST(ImageModel, ByteCountFollowsTheFormatTable) {
  // In the last row width * height alone is 2^32, which wraps to 0 in 32 bits; the count of 2^36
  // comes out only if the product is made in 64 bits.
  const Count_Case cases[] = {
      {Image_Format::R_UNORM8, 3, 3, 9},      {Image_Format::RGB_F16, 3, 3, 54},
      {Image_Format::SRGB, 2, 1, 6},          {Image_Format::RGBA_F32, 1, 2, 32},
      {Image_Format::RGBA_U32, 65536, 65536, uint64_t(65536) * 65536 * 16},  // beyond 32 bits
  };
  for (const auto& c : cases) {
    uint64_t n = 0;
    ASSERT_TRUE(qam::image_byte_count(c.format, c.width, c.height, &n)) << int(c.format);
    EXPECT_EQ(n, c.bytes) << int(c.format);
  }
  uint64_t n = 0;
  // 30 and 0xFFFF name no format: the count must fail and the lookup must answer null.
  EXPECT_FALSE(qam::image_byte_count(Image_Format(30), 1, 1, &n));
  EXPECT_EQ(qam::image_format_info(Image_Format(30)), nullptr);
  EXPECT_EQ(qam::image_format_info(Image_Format(0xFFFF)), nullptr);
}

TEST(ImageModel, CopyOfNothingIsZeroFilledAndExact) {
  qam::Image* image = qam::image_new("img", heap);
  qam::Image_Layer* layer = qam::image_add_layer(image, "main", Image_Format::RGB_F16, {3, 3}, {}, Image_Layer_Mode::COPY, heap);
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->pixels.size(), 54u);
  EXPECT_TRUE(layer->owned);
  for (uint8_t b : layer->pixels) EXPECT_EQ(b, 0);
  qam::image_free(image, heap);
}

TEST(ImageModel, ModesShareOrCopyThePixels) {
  // Nine bytes fill a 3x3 layer of one byte a pixel exactly.
  std::vector<uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  qam::Image* image = qam::image_new("", heap);

  qam::Image_Layer* copy = qam::image_add_layer(image, "copy", Image_Format::R_UNORM8, {3, 3}, source, Image_Layer_Mode::COPY, heap);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->pixels.data(), source.data());
  EXPECT_TRUE(copy->owned);
  EXPECT_EQ(std::vector<uint8_t>(copy->pixels.begin(), copy->pixels.end()), source);

  // This layer points into `source`, so the vector must keep its storage for as long as the layer
  // is read.
  qam::Image_Layer* borrow = qam::image_add_layer(image, "borrow", Image_Format::R_UNORM8, {3, 3}, source, Image_Layer_Mode::BORROW, heap);
  ASSERT_NE(borrow, nullptr);
  EXPECT_EQ(borrow->pixels.data(), source.data());
  EXPECT_FALSE(borrow->owned);

  std::span<uint8_t> taken = heap_bytes(9, 0);
  qam::Image_Layer* take = qam::image_add_layer(image, "take", Image_Format::R_UNORM8, {3, 3}, taken, Image_Layer_Mode::TAKE, heap);
  ASSERT_NE(take, nullptr);
  EXPECT_EQ(take->pixels.data(), taken.data());
  EXPECT_TRUE(take->owned);
  // Freeing must release the copied and taken buffers (the leak checker sees
  // the rest) and leave the borrowed one alone.
  qam::image_free(image, heap);
  EXPECT_EQ(source[8], 9);
}

TEST(ImageModel, OneByteShortOrLongIsRefusedInEveryMode) {
  // The layer needs exactly 9 bytes. 8 and 10 lie on either side, so a check for too few bytes
  // alone would let 10 through.
  for (Image_Layer_Mode mode : {Image_Layer_Mode::COPY, Image_Layer_Mode::BORROW, Image_Layer_Mode::TAKE}) {
    for (size_t n : {8u, 10u}) {
      std::span<uint8_t> bytes = heap_bytes(n, 1);
      qam::Image_Layer layer;
      EXPECT_FALSE(qam::image_layer_init(&layer, "main", Image_Format::R_UNORM8, {3, 3}, bytes, mode, heap))
          << int(mode) << " " << n;
      // The refused layer keeps its default state, so nothing in it claims the bytes freed below.
      EXPECT_TRUE(layer.name.empty());
      EXPECT_EQ(layer.pixels.data(), nullptr);
      EXPECT_FALSE(layer.owned);
      heap.free(bytes.data(), n);  // a refused TAKE leaves the bytes with the caller
    }
  }
}

TEST(ImageModel, BadLayerNamesAndFormatsLeaveTheImageUnchanged) {
  qam::Image* image = qam::image_new("img", heap);
  qam::Image_Layer* first = qam::image_add_layer(image, "main", Image_Format::R_UNORM8, {1, 1}, {}, Image_Layer_Mode::COPY, heap);
  ASSERT_NE(first, nullptr);
  // An empty name, a name already in use, and a good name with an unknown format. The second asks
  // for another format, so overwriting the first layer would show in the format check.
  struct Case {
    const char* name;
    Image_Format format;
  } cases[] = {{"", Image_Format::R_UNORM8}, {"main", Image_Format::RGBA_F32}, {"other", Image_Format(30)}};
  for (const auto& c : cases) {
    EXPECT_EQ(qam::image_add_layer(image, c.name, c.format, {1, 1}, {}, Image_Layer_Mode::COPY, heap), nullptr) << c.name;
    ASSERT_EQ(image->layers.size(), 1u);
    EXPECT_EQ(image->layers[0], first);
    EXPECT_EQ(first->format, Image_Format::R_UNORM8);
  }
  // Names are compared with case: "Main" is accepted beside "main".
  EXPECT_NE(qam::image_add_layer(image, "Main", Image_Format::R_UNORM8, {1, 1}, {}, Image_Layer_Mode::COPY, heap), nullptr);
  qam::image_free(image, heap);
}

TEST(ImageModel, MetadataKeepsTheFirstValue) {
  qam::Image_Layer layer;
  qam::image_layer_add_metadata(&layer, "k", "first", heap);
  qam::image_layer_add_metadata(&layer, "k", "second", heap);
  qam::image_layer_add_metadata(&layer, "j", "other", heap);
  EXPECT_EQ(layer.metadata.size(), 2u);
  EXPECT_EQ(layer.metadata["k"], "first");
  qam::image_layer_fini(&layer, heap);
  EXPECT_TRUE(layer.metadata.empty());
}

TEST(ImageModel, BorrowingCloneSharesPixelsAndLeavesTheSourceIntact) {
  qam::Image* image = qam::image_new("src", heap);
  qam::image_add_layer(image, "a", Image_Format::RG_UNORM8, {2, 1}, heap_bytes(4, 10), Image_Layer_Mode::TAKE, heap);
  qam::image_add_layer(image, "b", Image_Format::R_F32, {1, 1}, heap_bytes(4, 20), Image_Layer_Mode::TAKE, heap);
  qam::image_layer_add_metadata(image->layers[0], "k", "v", heap);

  // The flag alone decides whether the clone's layers point into the source or own copies. The
  // borrowing clone is usable only while the source keeps its pixels.
  auto* borrowed = static_cast<qam::Image*>(qam::image_clone_untyped(nullptr, image, qam::WRITE_FLAG_BORROW));
  auto* copied = static_cast<qam::Image*>(qam::image_clone_untyped(nullptr, image, 0));
  ASSERT_NE(borrowed, nullptr);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(borrowed->name, "src");
  ASSERT_EQ(borrowed->layers.size(), 2u);
  ASSERT_EQ(copied->layers.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(borrowed->layers[i]->name, image->layers[i]->name);
    EXPECT_EQ(borrowed->layers[i]->pixels.data(), image->layers[i]->pixels.data());
    EXPECT_FALSE(borrowed->layers[i]->owned);
    EXPECT_NE(copied->layers[i]->pixels.data(), image->layers[i]->pixels.data());
    EXPECT_TRUE(copied->layers[i]->owned);
    EXPECT_TRUE(std::equal(copied->layers[i]->pixels.begin(), copied->layers[i]->pixels.end(),
                           image->layers[i]->pixels.begin()));
    // Layer 0 of the source has metadata, yet its copy has none: a clone carries names and pixels
    // only.
    EXPECT_TRUE(copied->layers[i]->metadata.empty());
  }
  qam::image_free_untyped(nullptr, borrowed);
  qam::image_free_untyped(nullptr, copied);
  // The source's pixels are still its own (ASan reports a use after free otherwise).
  EXPECT_EQ(image->layers[0]->pixels[3], 13);
  EXPECT_EQ(image->layers[1]->pixels[0], 20);
  qam::image_free(image, heap);
}

TEST(ImageModel, CloneOfALayerlessImageKeepsItsName) {
  qam::Image* image = qam::image_new("empty", heap);
  auto* clone = static_cast<qam::Image*>(qam::image_clone_untyped(nullptr, image, 0));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->name, "empty");
  EXPECT_TRUE(clone->layers.empty());
  // Freed with `heap` although the clone call named no allocator, so cloning with a null context
  // has to draw on that same allocator.
  qam::image_free(clone, heap);
  qam::image_free(image, heap);
}

}  // namespace
