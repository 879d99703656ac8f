// Pixel conversions that replace a layer's pixels by those of another format.
#include <Imath/half.h>

#include <cmath>
#include <cstring>

#include "qam/image.h"

namespace qam {

namespace {

using Imath::half;

// 1/2.4 in single and in half precision.
constexpr float GAMMA_F32 = 0.41666666f;
// This is 1707/4096: halves from 0.25 to 0.5 lie 1/4096 apart, and 1/2.4 falls at 1706.67 of those
// steps.
constexpr float GAMMA_F16 = 0.416748046875f;

// Negative components and NaN have no real power; they are black.
inline float non_negative(float x) { return x > 0.0f ? x : 0.0f; }

// The result is truncated, not rounded: 0.5 gives 0.7492, times 255 is 191.03, stored as 191.
// Level 255 therefore needs p to reach 1.
inline uint8_t encode_f32(float x) {
  float p = std::pow(non_negative(x), GAMMA_F32);
  // Infinity passes through pow unchanged and is caught here; converting a value of 256 or more to
  // uint8_t would be undefined.
  if (!(p < 1.0f)) p = 1.0f;
  return uint8_t(p * 255.0f);
}

// Rounds to half after the power and again after the scaling, so results can differ from
// encode_f32. With p = 1799/2048 the product 223.9966 rounds to the half 224, where truncating the
// float would give 223.
inline uint8_t encode_f16(half x) {
  half p(std::pow(non_negative(float(x)), GAMMA_F16));
  if (!(float(p) < 1.0f)) p = half(1.0f);
  return uint8_t(float(half(float(p) * 255.0f)));
}

// Refills the layer with the new buffer in TAKE mode; frees the buffer when
// the layer refuses it.
bool refill(Image_Layer* layer, Image_Format format, uint8_t* bytes, uint64_t size, const Allocator& a) {
  // Name and size are copied first, so that the arguments do not refer into the layer being
  // initialised again.
  std::string name = layer->name;
  Image_Size dims = layer->size;
  if (image_layer_init(layer, name, format, dims, {bytes, size}, Image_Layer_Mode::TAKE, a)) return true;
  a.free(bytes, size);
  return false;
}

uint64_t component_count(const Image_Layer* layer, const Image_Format_Info& info) {
  // Widening the width first keeps the whole product in 64 bits; 70000 x 70000 pixels would
  // already overflow 32.
  return uint64_t(layer->size.width) * layer->size.height * info.channels;
}

// An empty layer still asks for one byte, so callers can take null as a failed allocation.
uint8_t* alloc_bytes(const Allocator& a, uint64_t size) { return static_cast<uint8_t*>(a.alloc(size ? size : 1)); }

}  // namespace

bool image_layer_to_unorm8(Image_Layer* layer, const Allocator& allocator) {
  const Image_Format_Info* info = image_format_info(layer->format);
  if (!info) return false;
  if (info->component == Image_Component::UNORM8) return true;
  // Other component types are refused before anything is allocated, and the layer keeps its
  // pixels.
  if (info->component != Image_Component::F16 && info->component != Image_Component::F32 &&
      info->component != Image_Component::UNORM16)
    return false;
  uint64_t n = component_count(layer, *info);
  uint8_t* out = alloc_bytes(allocator, n);
  if (!out) return false;
  const uint8_t* src = layer->pixels.data();
  // Adding 32767, half the divisor, makes the integer division round to nearest: 32768 becomes
  // (8355840 + 32767) / 65535 = 128. The largest sum, 16744192, fits in 32 bits.
  if (info->component == Image_Component::UNORM16) {
    // Already display-encoded like 8-bit values: only the precision drops,
    // to the nearest of the 256 levels.
    for (uint64_t i = 0; i < n; ++i)
      out[i] = uint8_t((uint32_t(src[2 * i] | src[2 * i + 1] << 8) * 255 + 32767) / 65535);
  } else if (info->component == Image_Component::F32) {
    for (uint64_t i = 0; i < n; ++i) {
      float x;
      std::memcpy(&x, src + 4 * i, 4);
      out[i] = encode_f32(x);
    }
  } else {
    for (uint64_t i = 0; i < n; ++i) {
      half x;
      // The low byte comes first: bytes 00 3C give 0x3C00, which is 1.0.
      x.setBits(uint16_t(src[2 * i] | src[2 * i + 1] << 8));
      out[i] = encode_f16(x);
    }
  }
  // This must follow the loops, since src points into the pixels being replaced. From here refill
  // answers for the buffer, also on failure.
  return refill(layer, image_format_with_channels(Image_Component::UNORM8, info->channels), out, n, allocator);
}

// Layers are converted one by one, so after a failure the earlier ones stay in their four-channel
// format. Layers of an unknown format or another channel count are skipped, not refused.
bool image_layer_to_gpu(Image* image, const Allocator& allocator) {
  for (Image_Layer* layer : image->layers) {
    const Image_Format_Info* info = image_format_info(layer->format);
    if (!info || info->channels != 3) continue;
    // SRGB stays in its own family; every other format moves to the
    // four-channel format of its kind.
    Image_Format target = layer->format == Image_Format::SRGB ? Image_Format::SRGBA
                                                              : image_format_with_channels(info->component, 4);
    uint64_t width = info->bits_per_pixel / 24;  // bytes per component
    uint64_t pixels = uint64_t(layer->size.width) * layer->size.height;
    uint64_t size = pixels * 4 * width;
    uint8_t* out = alloc_bytes(allocator, size);
    if (!out) return false;
    // Holds one fourth component, lowest byte first, of which the loop copies the first width
    // bytes. The cases set just the bytes that are not zero.
    uint8_t opaque[4] = {};
    switch (info->component) {
      case Image_Component::UNORM8:
        opaque[0] = 0xFF;
        break;
      case Image_Component::UNORM16:
        opaque[0] = opaque[1] = 0xFF;
        break;
      case Image_Component::F16:
        opaque[1] = 0x3C;  // 1.0 is 3C00
        break;
      case Image_Component::F32:
        opaque[2] = 0x80, opaque[3] = 0x3F;  // 1.0f is 3F800000
        break;
      default:  // integer components have no opaque value beyond 0
        break;
    }
    const uint8_t* src = layer->pixels.data();
    for (uint64_t p = 0; p < pixels; ++p) {
      // With 2-byte components, pixel 1 is read from byte 6 and written at byte 8, and its fourth
      // component goes to byte 14.
      std::memcpy(out + p * 4 * width, src + p * 3 * width, 3 * width);
      std::memcpy(out + p * 4 * width + 3 * width, opaque, width);
    }
    if (!refill(layer, target, out, size, allocator)) return false;
  }
  return true;
}

bool image_layer_half_to_single(Image_Layer* layer, const Allocator& allocator) {
  const Image_Format_Info* info = image_format_info(layer->format);
  if (!info) return false;
  // A layer of any other component type counts as success and stays unchanged, so true does not
  // promise single precision.
  if (info->component != Image_Component::F16) return true;
  uint64_t n = component_count(layer, *info);
  uint8_t* out = alloc_bytes(allocator, n * 4);
  if (!out) return false;
  const uint8_t* src = layer->pixels.data();
  for (uint64_t i = 0; i < n; ++i) {
    half x;
    x.setBits(uint16_t(src[2 * i] | src[2 * i + 1] << 8));
    // Exact, since float represents every finite half; no curve or clamp is applied.
    float f = x;
    std::memcpy(out + 4 * i, &f, 4);
  }
  return refill(layer, image_format_with_channels(Image_Component::F32, info->channels), out, n * 4, allocator);
}

bool image_layer_unorm16_to_single(Image_Layer* layer, const Allocator& allocator) {
  const Image_Format_Info* info = image_format_info(layer->format);
  if (!info) return false;
  if (info->component != Image_Component::UNORM16) return true;
  uint64_t n = component_count(layer, *info);
  uint8_t* out = alloc_bytes(allocator, n * 4);
  if (!out) return false;
  const uint8_t* src = layer->pixels.data();
  for (uint64_t i = 0; i < n; ++i) {
    // Dividing by 65535 maps the largest value to exactly 1.0. The values are only rescaled, so
    // they stay display-encoded.
    const float f = float(uint16_t(src[2 * i] | src[2 * i + 1] << 8)) / 65535.0f;
    std::memcpy(out + 4 * i, &f, 4);
  }
  return refill(layer, image_format_with_channels(Image_Component::F32, info->channels), out, n * 4, allocator);
}

}  // namespace qam
