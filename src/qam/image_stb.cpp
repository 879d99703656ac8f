// PNG, JPEG, Radiance HDR, BMP and TGA through stb: one reader for all of
// them and the JPEG, BMP, TGA and HDR writers. Every encoder writes through
// one callback that appends to the request's stream.
#include <algorithm>
#include <climits>
#include <span>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "qam/image_formats.h"
#include "qio/stream.h"

namespace qam {

namespace {

bool fits_int(uint32_t v) { return v <= uint32_t(INT_MAX); }

// The pixels of a decoded file, given back to stb however the read ends.
struct Stb_Pixels {
  void* data = nullptr;
  ~Stb_Pixels() { stbi_image_free(data); }
};

// Brings the layer to 8-bit components for the 8-bit encoders; refuses what
// has no 8-bit form (16-bit normalised and integer layers).
bool to_unorm8(Image_Layer* layer, const Allocator& a) {
  const Image_Format_Info* info = image_format_info(layer->format);
  if (!info) return false;
  return info->component == Image_Component::UNORM8 || image_layer_to_unorm8(layer, a);
}

// Runs an stb encoder and reports success only when every byte it produced
// reached the stream.
template <typename Encode>
bool encode(qio::Stream* stream, Encode encoder) {
  Stb_Write_Context out = stb_write_context(stream);
  int done = encoder(&out);
  return done != 0 && out.ok;
}

using Stb_Encoder = int (*)(stbi_write_func*, void*, int, int, int, const void*);

bool write_8bit(qio::Stream* stream, void* object, Stb_Encoder encoder) {
  Image_Layer* layer = image_first_layer(object);
  if (!layer || !to_unorm8(layer, context().allocator)) return false;
  const Image_Format_Info* info = image_format_info(layer->format);
  return encode(stream, [&](Stb_Write_Context* out) {
    return encoder(stb_write_callback, out, int(layer->size.width), int(layer->size.height), info->channels,
                   layer->pixels.data());
  });
}

// Whether every Huffman table the JPEG in `data` defines holds at most 256
// codes. The system's stb decoder copies a table's code lengths into a
// 257-entry array before checking their sum, so a corrupt table would write
// past it; such files are refused here instead. Anything that is not a JPEG,
// or whose markers end early, passes: the decoder refuses it on its own.
bool jpeg_huffman_tables_fit(std::span<const uint8_t> data) {
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return true;
  size_t i = 2;
  while (i + 1 < data.size()) {
    if (data[i] != 0xFF) {  // entropy-coded data of a scan: look for the next marker
      ++i;
      continue;
    }
    const uint8_t marker = data[i + 1];
    // Fill bytes, stuffed zeros and restart markers stand alone.
    if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += marker == 0xFF ? 1 : 2;
      continue;
    }
    if (marker == 0xD9) return true;  // end of image
    if (i + 3 >= data.size()) return true;
    const size_t length = size_t(data[i + 2]) << 8 | data[i + 3];
    if (length < 2) return true;
    const size_t end = std::min(data.size(), i + 2 + length);
    if (marker == 0xC4) {
      for (size_t t = i + 4; t + 17 <= end;) {
        size_t codes = 0;
        for (size_t k = 1; k <= 16; ++k) codes += data[t + k];
        if (codes > 256) return false;
        t += 17 + codes;
      }
    }
    i = end;
  }
  return true;
}

}  // namespace

Stb_Write_Context stb_write_context(qio::Stream* stream) {
  return Stb_Write_Context{context().allocator, context().logger, true, stream};
}

void stb_write_callback(void* context, void* bytes, int size) {
  auto* out = static_cast<Stb_Write_Context*>(context);
  uint64_t n = size > 0 ? uint64_t(size) : 0;
  // A failed stream refuses every later write, so the encoder's remaining
  // output vanishes.
  if (n > 0 && !qio::stream_write(out->stream, bytes, n)) out->ok = false;
}

int jpg_quality(uint64_t flags) { return int(std::clamp<uint64_t>(flags, 75, 100)); }

Image_Layer* image_first_layer(void* object) {
  auto* image = static_cast<Image*>(object);
  if (!image || image->layers.empty()) return nullptr;
  Image_Layer* layer = image->layers.front();
  if (layer->size.width == 0 || layer->size.height == 0) return nullptr;
  if (!fits_int(layer->size.width) || !fits_int(layer->size.height)) return nullptr;
  return layer;
}

bool image_read_stb(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object) {
  const Allocator& a = context().allocator;
  std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(stream);
  if (!bytes || bytes->empty() || bytes->size() > size_t(INT_MAX)) return false;
  const auto* data = bytes->data();
  const int length = int(bytes->size());
  if (!jpeg_huffman_tables_fit(*bytes)) {
    qlog::warn("JPEG with a Huffman table of more than 256 codes refused");
    return false;
  }

  int w = 0, h = 0, components = 0;
  Stb_Pixels pixels;
  const bool hdr = stbi_is_hdr_from_memory(data, length) != 0;
  pixels.data = hdr ? static_cast<void*>(stbi_loadf_from_memory(data, length, &w, &h, &components, 0))
                    : static_cast<void*>(stbi_load_from_memory(data, length, &w, &h, &components, 0));
  if (!pixels.data || w <= 0 || h <= 0 || components < 1 || components > 4) return false;

  Image_Format format = hdr ? image_format_with_channels(Image_Component::F32, components)
                        : components == 3 ? Image_Format::SRGB
                        : components == 4 ? Image_Format::SRGBA
                                          : image_format_with_channels(Image_Component::UNORM8, components);
  const uint64_t size = uint64_t(w) * uint64_t(h) * uint64_t(components) * (hdr ? 4 : 1);
  Image* image = image_new("", a);
  bool ok = image && image_add_layer(image, "main", format, {uint32_t(w), uint32_t(h)},
                                     {static_cast<uint8_t*>(pixels.data), size}, Image_Layer_Mode::COPY, a);
  if (ok && (flags & READ_FLAG_GPU)) ok = image_layer_to_gpu(image, a);
  if (ok && (flags & READ_FLAG_OCTAHEDRAL)) ok = image_layer_transform(image, ctx->qts_ctx, a);
  if (!ok) {
    image_free(image, a);
    return false;
  }
  *out_object = image;
  return true;
}

bool image_write_jpg(Context*, qio::Stream* stream, void* object, uint64_t flags) {
  Image_Layer* layer = image_first_layer(object);
  if (!layer || !to_unorm8(layer, context().allocator)) return false;
  const Image_Format_Info* info = image_format_info(layer->format);
  return encode(stream, [&](Stb_Write_Context* out) {
    return stbi_write_jpg_to_func(stb_write_callback, out, int(layer->size.width), int(layer->size.height),
                                  info->channels, layer->pixels.data(), jpg_quality(flags));
  });
}

bool image_write_bmp(Context*, qio::Stream* stream, void* object, uint64_t) {
  return write_8bit(stream, object, stbi_write_bmp_to_func);
}

bool image_write_tga(Context*, qio::Stream* stream, void* object, uint64_t) {
  return write_8bit(stream, object, stbi_write_tga_to_func);
}

bool image_write_hdr(Context*, qio::Stream* stream, void* object, uint64_t) {
  Image_Layer* layer = image_first_layer(object);
  const Image_Format_Info* info = layer ? image_format_info(layer->format) : nullptr;
  if (!info) return false;
  if (info->component == Image_Component::F16) {
    if (!image_layer_half_to_single(layer, context().allocator)) return false;
    info = image_format_info(layer->format);
  } else if (info->component != Image_Component::F32) {
    return false;
  }
  return encode(stream, [&](Stb_Write_Context* out) {
    return stbi_write_hdr_to_func(stb_write_callback, out, int(layer->size.width), int(layer->size.height),
                                  info->channels, reinterpret_cast<const float*>(layer->pixels.data()));
  });
}

}  // namespace qam
