#pragma once
// The image model every image reader produces and every image writer
// consumes: an image is a name and an ordered list of named layers, each with
// its own pixel format, size, pixel bytes and string metadata.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qts/runtime.h"

namespace qts {
struct Context;
}

namespace qam {

struct Context;

// Pixel layouts. Codes 30 and above are not formats.
enum class Image_Format : uint16_t {
  SRGB = 0,
  SRGBA = 1,
  R_UNORM8 = 2,
  RG_UNORM8 = 3,
  RGB_UNORM8 = 4,
  RGBA_UNORM8 = 5,
  R_UNORM16 = 6,
  RG_UNORM16 = 7,
  RGB_UNORM16 = 8,
  RGBA_UNORM16 = 9,
  R_F16 = 10,
  RG_F16 = 11,
  RGB_F16 = 12,
  RGBA_F16 = 13,
  R_F32 = 14,
  RG_F32 = 15,
  RGB_F32 = 16,
  RGBA_F32 = 17,
  R_U8 = 18,
  RG_U8 = 19,
  RGB_U8 = 20,
  RGBA_U8 = 21,
  R_U16 = 22,
  RG_U16 = 23,
  RGB_U16 = 24,
  RGBA_U16 = 25,
  R_U32 = 26,
  RG_U32 = 27,
  RGB_U32 = 28,
  RGBA_U32 = 29,
};
inline constexpr uint16_t IMAGE_FORMAT_COUNT = 30;

enum class Image_Component : uint8_t { UNORM8 = 0, UNORM16 = 1, F16 = 2, F32 = 3, U8 = 4, U16 = 5, U32 = 6 };

struct Image_Format_Info {
  uint8_t channels;
  uint8_t bits_per_pixel;
  Image_Component component;
};

// The table entry of a format, or nothing for a code that is not a format.
// Every caller that takes a format from outside goes through this check.
const Image_Format_Info* image_format_info(Image_Format format);

// The format with the same component kind and `channels` channels.
Image_Format image_format_with_channels(Image_Component component, int channels);

// (bits × width × height + 7) div 8, or nothing for a code that is not a
// format or a byte count no buffer could hold.
bool image_byte_count(Image_Format format, uint32_t width, uint32_t height, uint64_t* out_bytes);

struct Image_Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// How a layer takes the pixels it is given.
enum class Image_Layer_Mode : int { COPY = 0, BORROW = 1, TAKE = 2 };

struct Image_Layer {
  std::string name;
  Image_Format format = Image_Format::SRGB;
  Image_Size size;
  std::span<uint8_t> pixels;
  bool owned = false;  // pixels come from the image's allocator and are freed with it
  std::unordered_map<std::string, std::string> metadata;
};

struct Image {
  std::string name;
  std::vector<Image_Layer*> layers;  // names non-empty and unique
};

Image* image_new(std::string_view name, const Allocator& allocator);
// Adds a layer after the existing ones; refuses an empty or repeated name and
// leaves the image unchanged on any failure.
Image_Layer* image_add_layer(Image* image, std::string_view name, Image_Format format, Image_Size size,
                             std::span<uint8_t> pixels, Image_Layer_Mode mode, const Allocator& allocator);
// Refills a layer in place (its old content is finished first). A pixel slice
// whose length is not the exact byte count is refused in every mode, except
// the empty slice in COPY mode, which gives zero-filled pixels. On failure the
// layer is left zeroed.
bool image_layer_init(Image_Layer* layer, std::string_view name, Image_Format format, Image_Size size,
                      std::span<uint8_t> pixels, Image_Layer_Mode mode, const Allocator& allocator);
void image_layer_fini(Image_Layer* layer, const Allocator& allocator);
// The metadata key under which a reader leaves, on the first layer it made,
// its warning about what the file held that no layer took (an EXR file's
// channels not read), for where the file was imported to show.
inline constexpr std::string_view METADATA_READ_WARNING = "READ_WARNING";
// An existing key keeps its first value.
void image_layer_add_metadata(Image_Layer* layer, std::string_view key, std::string_view value,
                              const Allocator& allocator);
void image_fini(Image* image, const Allocator& allocator);
void image_free(Image* image, const Allocator& allocator);

// The free and clone procedures of every image format; they use the calling
// thread's allocator. Write flag 1 makes the clone borrow the caller's pixels.
inline constexpr uint64_t WRITE_FLAG_BORROW = 1;
void image_free_untyped(Context* ctx, void* data);
void* image_clone_untyped(Context* ctx, void* data, uint64_t flags);

// Pixel conversions; each refills the layer with a new buffer (dropping its
// metadata) or leaves it unchanged when it refuses.
// F16 and F32 to 8 bits with a 1/2.4 display gamma; UNORM16 to the nearest
// 8-bit level (its values are display-encoded already); UNORM8 layers are
// kept; integer layers are refused.
bool image_layer_to_unorm8(Image_Layer* layer, const Allocator& allocator);
// Every three-channel layer gains an opaque fourth component.
bool image_layer_to_gpu(Image* image, const Allocator& allocator);
// F16 to F32; any other layer is kept.
bool image_layer_half_to_single(Image_Layer* layer, const Allocator& allocator);
// UNORM16 to F32 (0..65535 to 0..1); any other layer is kept.
bool image_layer_unorm16_to_single(Image_Layer* layer, const Allocator& allocator);

// Environment maps: every layer wider or taller than 2048 pixels is resampled
// into an octahedral map of half its size (never below 2048 a side), in tiles
// run as jobs of the task system while the caller helps run queued jobs.
// Single-precision layers become half precision, with very bright values
// rolled off below the largest half. Transformed layers gain the metadata
// "TRANSFER" and "PROJECTION". Layers done before a failure stay done.
bool image_layer_transform(Image* image, qts::Context* qts_ctx, const Allocator& allocator);

}  // namespace qam
