#pragma once
// The format procedures registered by the asset manager, and the in-memory
// halves of the QIM and RAW codecs.
#include <cstdint>
#include <span>
#include <string_view>

#include "qam/image.h"
#include "qam/qam.h"

namespace qam {

// Read flags shared by the image readers.
inline constexpr uint64_t READ_FLAG_GPU = 2;
inline constexpr uint64_t READ_FLAG_OCTAHEDRAL = 16;

// ---------------------------------------------------------------- QIM

// Magic (a zero byte and "QIM"), version, format, width, height; all
// little-endian, followed by the layer's pixel bytes.
inline constexpr size_t QIM_HEADER_SIZE = 12;
inline constexpr uint16_t QIM_VERSION = 1024;
inline constexpr uint32_t QIM_MAX_SIZE = 16384;

struct Qim_Header {
  Image_Format format = Image_Format::SRGB;
  Image_Size size;
};

// Refuses anything the reader would refuse: a wrong version, a code that is
// not a format, a side of 0 or above 16384. The magic is not examined.
bool qim_decode_header(const uint8_t (&bytes)[QIM_HEADER_SIZE], Qim_Header* out);
// The header of the image's first layer; refuses a layerless image and a
// layer the reader could not read back.
bool qim_encode_header(const Image* image, uint8_t (&out)[QIM_HEADER_SIZE]);

bool image_read_qim(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
bool image_write_qim(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);

// ---------------------------------------------------------------- RAW

// The read options of a RAW file, carried in the request's flags: w in bits
// 0-15, h in 16-31, format in 32-47, option flags in 48-63.
struct RAW_Options {
  uint16_t w = 0;
  uint16_t h = 0;
  Image_Format format = Image_Format::SRGB;
  uint16_t flags = 0;
};
inline constexpr uint16_t RAW_FLAG_GPU = 2;
inline constexpr uint16_t RAW_FLAG_BIG_ENDIAN = 8;
inline constexpr uint16_t RAW_FLAG_OCTAHEDRAL = 16;

uint64_t raw_options_to_flags(const RAW_Options& options);
RAW_Options raw_options_from_flags(uint64_t flags);

// Builds the image named `name` from the whole file's bytes, which come from
// `allocator` and are taken over on success and freed on failure.
Image* raw_decode(Context* ctx, std::span<uint8_t> bytes, std::string_view name, const RAW_Options& options,
                  const Allocator& allocator);

bool image_read_raw(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
bool image_write_raw(Context* ctx, qio::Stream* stream, void* object, uint64_t flags);

// ---------------------------------------------------------------- tests

// True when the 17 bytes from the start of a file (up to the bits per pixel)
// describe a plausible TGA header.
bool tga_header_plausible(const uint8_t (&header)[17]);

}  // namespace qam
