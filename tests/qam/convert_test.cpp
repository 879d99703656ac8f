/*
 * Checks the in-memory pixel conversions of image layers: to 8-bit, to the four-component GPU
 * layouts, and from half or 16-bit normalised to 32-bit float. Each test packs typed values into
 * bytes, adds them as layers through the fixture, converts in place and reads format and samples
 * back. The fixture gives every layer one metadata entry, so an empty list afterwards marks a
 * converted layer, while a surviving entry or an unchanged pixel pointer marks one left alone.
 */
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "qam/image.h"

namespace {

using Imath::half;
using qam::Image_Format;

// Creation, conversion and freeing all use this one allocator, so a buffer replaced by a
// conversion goes back where it came from.
const Allocator heap = heap_allocator();

template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// The index counts components, not pixels: in an RGBA layer, 3 is the first pixel's alpha and 7
// the second's. Copying the bytes out avoids reading a T through a byte pointer.
template <typename T>
T component(const qam::Image_Layer* layer, size_t i) {
  T v;
  std::memcpy(&v, layer->pixels.data() + i * sizeof(T), sizeof(T));
  return v;
}

struct Fixture {
  qam::Image* image = qam::image_new("", heap);
  ~Fixture() { qam::image_free(image, heap); }
  qam::Image_Layer* add(const char* name, Image_Format f, qam::Image_Size size, std::vector<uint8_t> px) {
    qam::Image_Layer* l = qam::image_add_layer(image, name, f, size, px, qam::Image_Layer_Mode::COPY, heap);
    // This entry is what lets the tests tell a converted layer from an untouched one; without it
    // the metadata checks would prove nothing.
    if (l) qam::image_layer_add_metadata(l, "key", "value", heap);
    return l;
  }
};

// Paired by index with the outputs below; the count of nine is repeated in the layer sizes and the
// loop bound. The expected bytes match x^(1/2.4) * 255 with the fraction dropped: 0.18 gives
// 124.8, stored as 124. Values above 1 clamp to 255; negatives and NaN give 0.
const float GAMMA_INPUTS[] = {0.0f, 0.001f, 0.18f, 0.5f, 0.9f, 1.0f, 2.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()};
const uint8_t GAMMA_OUTPUTS[] = {0, 14, 124, 191, 244, 255, 255, 0, 0};

TEST(PixelConversions, Unorm8GammaOnBothFloatPaths) {
  std::vector<float> f32(std::begin(GAMMA_INPUTS), std::end(GAMMA_INPUTS));
  // Rounding to half shifts some inputs slightly, 0.18 to about 0.18005, but none far enough to
  // change its expected byte, so one table serves both paths.
  std::vector<half> f16(f32.begin(), f32.end());
  Fixture fx;
  qam::Image_Layer* single = fx.add("f32", Image_Format::R_F32, {9, 1}, bytes_of(f32));
  qam::Image_Layer* halfl = fx.add("f16", Image_Format::R_F16, {9, 1}, bytes_of(f16));
  ASSERT_TRUE(qam::image_layer_to_unorm8(single, heap));
  ASSERT_TRUE(qam::image_layer_to_unorm8(halfl, heap));
  for (qam::Image_Layer* l : {single, halfl}) {
    EXPECT_EQ(l->format, Image_Format::R_UNORM8);
    ASSERT_EQ(l->pixels.size(), 9u);
    EXPECT_TRUE(l->metadata.empty());
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(l->pixels[i], GAMMA_OUTPUTS[i]) << l->name << " input " << GAMMA_INPUTS[i];
  }
}

TEST(PixelConversions, Unorm8KeepsChannelCountAndRefusesIntegerKinds) {
  Fixture fx;
  qam::Image_Layer* rgba = fx.add("rgba", Image_Format::RGBA_F16, {1, 1}, bytes_of(std::vector<half>{0.18f, 0.5f, 1.0f, 2.0f}));
  ASSERT_TRUE(qam::image_layer_to_unorm8(rgba, heap));
  EXPECT_EQ(rgba->format, Image_Format::RGBA_UNORM8);
  EXPECT_EQ(std::vector<uint8_t>(rgba->pixels.begin(), rgba->pixels.end()), (std::vector<uint8_t>{124, 191, 255, 255}));
  EXPECT_EQ(rgba->name, "rgba");

  // Already 8 bits a channel, so the call succeeds and keeps the same buffer.
  qam::Image_Layer* srgb = fx.add("srgb", Image_Format::SRGB, {1, 1}, {1, 2, 3});
  uint8_t* before = srgb->pixels.data();
  ASSERT_TRUE(qam::image_layer_to_unorm8(srgb, heap));
  EXPECT_EQ(srgb->format, Image_Format::SRGB);
  EXPECT_EQ(srgb->pixels.data(), before);

  // Plain integers have no 0 to 1 range to map, so the call returns false and must leave format,
  // buffer and metadata as they were.
  for (Image_Format f : {Image_Format::R_U8, Image_Format::R_U16, Image_Format::R_U32}) {
    qam::Image_Layer* l = fx.add(std::to_string(int(f)).c_str(), f, {1, 1}, {});
    ASSERT_NE(l, nullptr);
    uint8_t* px = l->pixels.data();
    EXPECT_FALSE(qam::image_layer_to_unorm8(l, heap)) << int(f);
    EXPECT_EQ(l->format, f);
    EXPECT_EQ(l->pixels.data(), px);
    EXPECT_EQ(l->metadata.size(), 1u);
  }
}

// 16-bit normalised values are display-encoded already: each goes to the
// nearest 8-bit level, with no gamma.
TEST(PixelConversions, Unorm8OfUnorm16RoundsToTheNearestLevel) {
  Fixture fx;
  // One 8-bit level spans 65535 / 255 = 257 steps, so the rounding boundary lies between 128
  // (0.498, to 0) and 129 (0.502, to 1). Likewise 0x8000 is 127.502, to 128, and 65406 is 254.498,
  // to 254.
  qam::Image_Layer* l = fx.add("u16", Image_Format::RG_UNORM16, {3, 1},
                               bytes_of(std::vector<uint16_t>{0, 128, 129, 0x8000, 65406, 65535}));
  ASSERT_TRUE(qam::image_layer_to_unorm8(l, heap));
  EXPECT_EQ(l->format, Image_Format::RG_UNORM8);
  EXPECT_EQ(std::vector<uint8_t>(l->pixels.begin(), l->pixels.end()), (std::vector<uint8_t>{0, 0, 1, 128, 254, 255}));
  EXPECT_TRUE(l->metadata.empty());
}

TEST(PixelConversions, GpuAddsAnOpaqueFourthComponent) {
  Fixture fx;
  qam::Image_Layer* f32 = fx.add("f32", Image_Format::RGB_F32, {2, 1}, bytes_of(std::vector<float>{0.1f, 0.2f, 0.3f, 4, 5, 6}));
  qam::Image_Layer* srgb = fx.add("srgb", Image_Format::SRGB, {1, 1}, {7, 8, 9});
  qam::Image_Layer* u16 = fx.add("u16", Image_Format::RGB_UNORM16, {1, 1}, bytes_of(std::vector<uint16_t>{1, 2, 0xBEEF}));
  qam::Image_Layer* f16 = fx.add("f16", Image_Format::RGB_F16, {1, 1}, bytes_of(std::vector<half>{0.5f, 0.25f, 2.0f}));
  qam::Image_Layer* ui = fx.add("ui", Image_Format::RGB_U32, {1, 1}, bytes_of(std::vector<uint32_t>{7, 8, 9}));
  // Layers of one, two or four components need no padding and must keep their buffers.
  qam::Image_Layer* keep[] = {fx.add("r", Image_Format::R_F32, {1, 1}, {}), fx.add("rg", Image_Format::RG_UNORM8, {1, 1}, {}),
                              fx.add("rgba", Image_Format::RGBA_F16, {1, 1}, {})};
  uint8_t* kept_pixels[3] = {keep[0]->pixels.data(), keep[1]->pixels.data(), keep[2]->pixels.data()};

  // Takes the whole image, so one call has to handle converted and kept layers side by side.
  ASSERT_TRUE(qam::image_layer_to_gpu(fx.image, heap));

  EXPECT_EQ(f32->format, Image_Format::RGBA_F32);
  const float want[] = {0.1f, 0.2f, 0.3f, 1.0f, 4, 5, 6, 1.0f};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(component<float>(f32, i), want[i]) << i;
  EXPECT_EQ(srgb->format, Image_Format::SRGBA);
  EXPECT_EQ(std::vector<uint8_t>(srgb->pixels.begin(), srgb->pixels.end()), (std::vector<uint8_t>{7, 8, 9, 255}));
  EXPECT_EQ(u16->format, Image_Format::RGBA_UNORM16);
  EXPECT_EQ(component<uint16_t>(u16, 2), 0xBEEF);
  EXPECT_EQ(component<uint16_t>(u16, 3), 65535);
  EXPECT_EQ(f16->format, Image_Format::RGBA_F16);
  // 0x3C00 is 1.0 as a half.
  EXPECT_EQ(component<uint16_t>(f16, 3), 0x3C00);
  EXPECT_EQ(float(half(half::FromBits, component<uint16_t>(f16, 2))), 2.0f);
  EXPECT_EQ(ui->format, Image_Format::RGBA_U32);
  EXPECT_EQ(component<uint32_t>(ui, 2), 9u);
  // Unnormalised integers get 0 in the fourth component, unlike the opaque maximum or 1.0 of the
  // other kinds.
  EXPECT_EQ(component<uint32_t>(ui, 3), 0u);
  for (qam::Image_Layer* l : {f32, srgb, u16, f16, ui}) EXPECT_TRUE(l->metadata.empty()) << l->name;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(keep[i]->pixels.data(), kept_pixels[i]) << keep[i]->name;
    EXPECT_EQ(keep[i]->metadata.size(), 1u);
  }
}

TEST(PixelConversions, HalfToSingleMatchesImathForEveryBitPattern) {
  std::vector<uint16_t> bits(65536);
  for (uint32_t i = 0; i < 65536; ++i) bits[i] = uint16_t(i);
  Fixture fx;
  qam::Image_Layer* l = fx.add("h", Image_Format::R_F16, {256, 256}, bytes_of(bits));
  ASSERT_TRUE(qam::image_layer_half_to_single(l, heap));
  EXPECT_EQ(l->format, Image_Format::R_F32);
  EXPECT_TRUE(l->metadata.empty());
  int mismatches = 0;
  // Compared as bits, since NaN never equals itself and -0 equals 0 as floats. Mismatches are
  // counted so that a broken conversion reports one failure, not thousands.
  for (uint32_t i = 0; i < 65536; ++i) {
    float expected = half(half::FromBits, uint16_t(i));
    uint32_t want, got = component<uint32_t>(l, i);
    std::memcpy(&want, &expected, 4);
    mismatches += want != got;
  }
  EXPECT_EQ(mismatches, 0);

  // A layer of another kind counts as success and stays untouched, where the 8-bit conversion
  // returns false for integers.
  qam::Image_Layer* other = fx.add("f", Image_Format::RG_F32, {1, 1}, {});
  EXPECT_TRUE(qam::image_layer_half_to_single(other, heap));
  EXPECT_EQ(other->format, Image_Format::RG_F32);
  EXPECT_EQ(other->metadata.size(), 1u);
}

}  // namespace

namespace {

TEST(PixelConversions, Unorm16ToSingleSpansZeroToOneAndKeepsOtherKinds) {
  Fixture fx;
  qam::Image_Layer* l =
      fx.add("u16", Image_Format::RG_UNORM16, {2, 1}, bytes_of(std::vector<uint16_t>{0, 65535, 32768, 0xBEEF}));
  ASSERT_TRUE(qam::image_layer_unorm16_to_single(l, heap));
  EXPECT_EQ(l->format, Image_Format::RG_F32);
  // 2 pixels x 2 components x 4 bytes.
  EXPECT_EQ(l->pixels.size(), 16u);
  EXPECT_TRUE(l->metadata.empty());
  // The divisor is 65535, not 65536, so that the largest value reaches exactly 1.0.
  const float want[] = {0.0f, 1.0f, 32768.0f / 65535.0f, float(0xBEEF) / 65535.0f};
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(component<float>(l, i), want[i]) << i;

  qam::Image_Layer* other = fx.add("u8", Image_Format::RGBA_UNORM8, {1, 1}, {1, 2, 3, 4});
  uint8_t* kept = other->pixels.data();
  EXPECT_TRUE(qam::image_layer_unorm16_to_single(other, heap));
  EXPECT_EQ(other->format, Image_Format::RGBA_UNORM8);
  EXPECT_EQ(other->pixels.data(), kept);
}

}  // namespace
