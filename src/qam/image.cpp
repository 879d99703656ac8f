/*
 * Describes pixel formats and manages images as lists of separately allocated, named layers. A
 * layer either owns its pixels or borrows them, and that one flag decides whether image_layer_fini
 * frees them. Creation runs from image_new through image_add_layer to image_layer_init, and
 * teardown goes the opposite way from image_free. The same allocator has to be used throughout,
 * because images and layers do not record which one made them.
 */
#include "qam/image.h"

#include <cstring>
#include <new>

namespace qam {

namespace {

using C = Image_Component;

// Indexed by the numeric value of Image_Format, so the rows must keep the order of that enum. A
// row gives channels, bits per pixel and component kind: three F32 channels take 3 x 32 = 96 bits.
constexpr Image_Format_Info FORMAT_INFO[IMAGE_FORMAT_COUNT] = {
    {3, 24, C::UNORM8},  {4, 32, C::UNORM8},  {1, 8, C::UNORM8},   {2, 16, C::UNORM8},  {3, 24, C::UNORM8},
    {4, 32, C::UNORM8},  {1, 16, C::UNORM16}, {2, 32, C::UNORM16}, {3, 48, C::UNORM16}, {4, 64, C::UNORM16},
    {1, 16, C::F16},     {2, 32, C::F16},     {3, 48, C::F16},     {4, 64, C::F16},     {1, 32, C::F32},
    {2, 64, C::F32},     {3, 96, C::F32},     {4, 128, C::F32},    {1, 8, C::U8},       {2, 16, C::U8},
    {3, 24, C::U8},      {4, 32, C::U8},      {1, 16, C::U16},     {2, 32, C::U16},     {3, 48, C::U16},
    {4, 64, C::U16},     {1, 32, C::U32},     {2, 64, C::U32},     {3, 96, C::U32},     {4, 128, C::U32},
};

// The one-channel format of each component kind; the others follow it.
constexpr Image_Format FIRST_OF_KIND[] = {Image_Format::R_UNORM8, Image_Format::R_UNORM16, Image_Format::R_F16,
                                          Image_Format::R_F32,    Image_Format::R_U8,      Image_Format::R_U16,
                                          Image_Format::R_U32};

// Largest pixel buffer a layer may describe: keeps every later size
// computation (offsets, w × h × c products) inside 64 bits.
constexpr uint64_t MAX_LAYER_BYTES = uint64_t(1) << 48;

// The allocation names no alignment, hence the assertion that the type needs no more than the
// usual maximum.
template <typename T>
T* new_record(const Allocator& a) {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  void* p = a.alloc(sizeof(T));
  return p ? new (p) T{} : nullptr;
}

template <typename T>
void free_record(T* p, const Allocator& a) {
  p->~T();
  a.free(p, sizeof(T));
}

}  // namespace

const Image_Format_Info* image_format_info(Image_Format format) {
  auto code = static_cast<uint16_t>(format);
  return code < IMAGE_FORMAT_COUNT ? &FORMAT_INFO[code] : nullptr;
}

// Counts on from the one-channel format, so 3 channels add 2 to its code. The channel count must
// be 1 to 4, or the result lands in another kind's formats.
Image_Format image_format_with_channels(Image_Component component, int channels) {
  return Image_Format(uint16_t(FIRST_OF_KIND[uint8_t(component)]) + (channels - 1));
}

bool image_byte_count(Image_Format format, uint32_t width, uint32_t height, uint64_t* out_bytes) {
  const Image_Format_Info* info = image_format_info(format);
  if (!info) return false;
  // Two 32-bit sizes times up to 128 bits can reach about 2^71, which 64 bits would wrap before
  // the limit is tested.
  unsigned __int128 bits = (unsigned __int128)info->bits_per_pixel * width * height;
  // Rounds up to whole bytes over the entire layer, with no padding per row.
  unsigned __int128 bytes = (bits + 7) / 8;
  if (bytes > MAX_LAYER_BYTES) return false;
  *out_bytes = uint64_t(bytes);
  return true;
}

Image* image_new(std::string_view name, const Allocator& allocator) {
  Image* image = new_record<Image>(allocator);
  if (image) image->name = name;
  return image;
}

void image_layer_fini(Image_Layer* layer, const Allocator& allocator) {
  if (layer->owned && layer->pixels.data()) allocator.free(layer->pixels.data(), layer->pixels.size());
  *layer = Image_Layer{};
}

// The layer must already be constructed, as its old contents are released first; for the same
// reason the pixels passed in must not be a buffer it owns. On failure the layer ends up empty,
// and pixels offered with TAKE still belong to the caller.
bool image_layer_init(Image_Layer* layer, std::string_view name, Image_Format format, Image_Size size,
                      std::span<uint8_t> pixels, Image_Layer_Mode mode, const Allocator& allocator) {
  image_layer_fini(layer, allocator);
  uint64_t expected = 0;
  bool ok = image_byte_count(format, size.width, size.height, &expected);
  if (ok) {
    layer->name = name;
    layer->format = format;
    layer->size = size;
    switch (mode) {
      case Image_Layer_Mode::TAKE:
      case Image_Layer_Mode::BORROW:
        ok = pixels.size() == expected;
        if (ok) {
          layer->pixels = pixels;
          // A taken buffer is later freed through the allocator given to image_layer_fini, so it
          // must come from that one.
          layer->owned = mode == Image_Layer_Mode::TAKE;
        }
        break;
      case Image_Layer_Mode::COPY: {
        // No pixels at all is a request for a zeroed layer; otherwise the size must match exactly.
        ok = pixels.empty() || pixels.size() == expected;
        auto* bytes = ok ? static_cast<uint8_t*>(allocator.alloc(expected ? expected : 1)) : nullptr;
        ok = bytes != nullptr;
        if (ok) {
          if (pixels.empty()) {
            std::memset(bytes, 0, expected);
          } else {
            std::memcpy(bytes, pixels.data(), expected);
          }
          layer->pixels = {bytes, expected};
          layer->owned = true;
        }
        break;
      }
      default:
        ok = false;
    }
  }
  if (!ok) image_layer_fini(layer, allocator);
  return ok;
}

// Layer names are unique and not empty within an image. On a null return the image is unchanged.
// Since the image stores pointers, a returned layer stays where it is when more are added.
Image_Layer* image_add_layer(Image* image, std::string_view name, Image_Format format, Image_Size size,
                             std::span<uint8_t> pixels, Image_Layer_Mode mode, const Allocator& allocator) {
  if (name.empty()) return nullptr;
  for (const Image_Layer* l : image->layers)
    if (l->name == name) return nullptr;
  Image_Layer* layer = new_record<Image_Layer>(allocator);
  if (!layer) return nullptr;
  if (!image_layer_init(layer, name, format, size, pixels, mode, allocator)) {
    free_record(layer, allocator);
    return nullptr;
  }
  image->layers.push_back(layer);
  return layer;
}

void image_layer_add_metadata(Image_Layer* layer, std::string_view key, std::string_view value, const Allocator&) {
  // The first value given for a key stays; a later one for the same key is ignored.
  layer->metadata.try_emplace(std::string(key), value);
}

// Leaves the image record itself alive but empty; image_free goes on to release that as well.
void image_fini(Image* image, const Allocator& allocator) {
  for (Image_Layer* layer : image->layers) {
    image_layer_fini(layer, allocator);
    free_record(layer, allocator);
  }
  *image = Image{};
}

void image_free(Image* image, const Allocator& allocator) {
  if (!image) return;
  image_fini(image, allocator);
  free_record(image, allocator);
}

void image_free_untyped(Context*, void* data) { image_free(static_cast<Image*>(data), context().allocator); }

void* image_clone_untyped(Context*, void* data, uint64_t flags) {
  const Allocator& a = context().allocator;
  const auto* source = static_cast<const Image*>(data);
  Image* clone = image_new(source->name, a);
  if (!clone) return nullptr;
  // A borrowing clone shares the source's pixels, so the source must keep them alive and in place
  // for as long as the clone is used.
  auto mode = (flags & WRITE_FLAG_BORROW) ? Image_Layer_Mode::BORROW : Image_Layer_Mode::COPY;
  for (const Image_Layer* l : source->layers) {
    if (!image_add_layer(clone, l->name, l->format, l->size, l->pixels, mode, a)) {
      // Drops the layers made so far; borrowed pixels are left alone because those layers do not
      // own them.
      image_free(clone, a);
      return nullptr;
    }
  }
  return clone;
}

}  // namespace qam
