// QIM (the program's own uncompressed image file) and RAW (headerless pixels
// whose layout comes with the read request).
#include <algorithm>
#include <cstring>

#include "qam/image_formats.h"
#include "qam/read_limits.h"
#include "qio/stream.h"
#include "qio/stream_private.h"

namespace qam {

namespace {

// Turns QIM and RAW files into single-layer images and writes an image's first layer back out. A
// QIM read decodes a fixed header, checks the pixels it announces against the byte limit and the
// rest of the file, and only then makes the layer and fills it. A RAW read has no header to
// consult: width, height, format and options travel packed in the request's 64-bit flags, and the
// whole file becomes the layer's pixels. Readers and writers report failure by returning false,
// from which the request code sets the status.
constexpr uint8_t QIM_MAGIC[4] = {0x00, 'Q', 'I', 'M'};

// Header fields are little-endian whatever the host's order: bytes 0x80 0x02 give 640.
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

bool qim_side_ok(uint32_t side) { return side >= 1 && side <= QIM_MAX_SIZE; }

// Reverses each component in place, so 12 34 becomes 34 12 when components are two bytes. Single
// bytes have no order, and a tail shorter than one component stays as it is.
void swap_components(std::span<uint8_t> bytes, unsigned component_bytes) {
  if (component_bytes < 2) return;
  for (size_t i = 0; i + component_bytes <= bytes.size(); i += component_bytes)
    std::reverse(bytes.begin() + ptrdiff_t(i), bytes.begin() + ptrdiff_t(i + component_bytes));
}

}  // namespace

// ---------------------------------------------------------------- QIM

bool qim_decode_header(const uint8_t (&b)[QIM_HEADER_SIZE], Qim_Header* out) {
  Image_Format format{get16(b + 6)};
  uint32_t width = get16(b + 8), height = get16(b + 10);
  // `out` is written only after version, format and both sides have passed, so on failure the
  // caller's header is untouched.
  if (get16(b + 4) != QIM_VERSION || !image_format_info(format)) return false;
  if (!qim_side_ok(width) || !qim_side_ok(height)) return false;
  *out = Qim_Header{format, {width, height}};
  return true;
}

bool qim_encode_header(const Image* image, uint8_t (&out)[QIM_HEADER_SIZE]) {
  if (image->layers.empty()) return false;
  const Image_Layer* layer = image->layers.front();
  if (!image_format_info(layer->format)) return false;
  // Tested at full width before the casts below cut the sides to 16 bits; a side of 65537 would
  // otherwise be stored as 1.
  if (!qim_side_ok(layer->size.width) || !qim_side_ok(layer->size.height)) return false;
  std::memcpy(out, QIM_MAGIC, 4);
  put16(out + 4, QIM_VERSION);
  put16(out + 6, uint16_t(layer->format));
  put16(out + 8, uint16_t(layer->size.width));
  put16(out + 10, uint16_t(layer->size.height));
  return true;
}

bool image_read_qim(Context*, qio::Stream* stream, uint64_t, void** out_object) {
  const Allocator& a = context().allocator;
  uint8_t bytes[QIM_HEADER_SIZE];
  Qim_Header header;
  const std::string_view path = qio::stream_private(stream)->path;
  if (!qio::stream_read(stream, bytes, sizeof bytes)) {
    qlog::error("QIM file '{}' is refused: it ends within its {}-byte header", path, QIM_HEADER_SIZE);
    return false;
  }
  if (!qim_decode_header(bytes, &header)) {
    qlog::error(
        "QIM file '{}' is refused: its header (version {}, pixel format code {}, {} x {} pixels) is not one "
        "of version {} with a known pixel format and sides of 1 to {}",
        path, get16(bytes + 4), get16(bytes + 6), get16(bytes + 8), get16(bytes + 10), QIM_VERSION, QIM_MAX_SIZE);
    return false;
  }
  // The pixels the header announces must be in the file and within the
  // budget before their buffer is made: the buffer is zero-filled, so a
  // header alone would otherwise cost gigabytes.
  uint64_t pixel_bytes = 0;
  if (!image_byte_count(header.format, header.size.width, header.size.height, &pixel_bytes)) return false;
  // Loaded once, so the test and the message agree even if another thread changes the limit in
  // between.
  const uint64_t limit = image_read_byte_limit.load(std::memory_order_relaxed);
  if (pixel_bytes > limit) {
    qlog::error("Image of {} x {} pixels needs more than {} bytes, which is not supported", header.size.width,
                header.size.height, limit);
    return false;
  }
  const std::optional<uint64_t> size = qio::stream_size(stream);
  const uint64_t position = qio::stream_private(stream)->position;
  // The position is just past the header, so this is what remains for pixels; the comparison keeps
  // the unsigned subtraction from wrapping. A 4 x 2 image at 4 bytes a pixel needs 32 bytes here,
  // and surplus bytes are accepted.
  const uint64_t left = size && *size > position ? *size - position : 0;
  if (!size || pixel_bytes > left) {
    qlog::error("Image file of {} bytes cannot hold the {} x {} pixels its header announces", size.value_or(0),
                header.size.width, header.size.height);
    return false;
  }
  Image* image = image_new("", a);
  Image_Layer* layer =
      image ? image_add_layer(image, "main", header.format, header.size, {}, Image_Layer_Mode::COPY, a) : nullptr;
  // The layer was added without source bytes and is filled straight from the stream. A short read
  // discards the whole image and leaves `out_object` unset.
  if (!layer || !qio::stream_read(stream, layer->pixels.data(), layer->pixels.size())) {
    image_free(image, a);
    return false;
  }
  *out_object = image;
  return true;
}

bool image_write_qim(Context*, qio::Stream* stream, void* object, uint64_t) {
  const auto* image = static_cast<const Image*>(object);
  uint8_t header[QIM_HEADER_SIZE];
  if (!qim_encode_header(image, header)) return false;
  const Image_Layer* layer = image->layers.front();
  // A failed header write skips the pixels. Either failure ends the request as MALFORMED, and its
  // stream is failed before the close so that a cut file is not kept.
  return qio::stream_write(stream, header, sizeof header) &&
         qio::stream_write(stream, layer->pixels.data(), layer->pixels.size());
}

// ---------------------------------------------------------------- RAW

uint64_t raw_options_to_flags(const RAW_Options& o) {
  // Width takes bits 0 to 15, height 16 to 31, format 32 to 47 and options 48 to 63. Each value is
  // widened before its shift, since a 16-bit one promotes only to int. 256 x 2 with format and
  // options 0 gives 0x20100. The flags also enter the content key, so the same bytes read with two
  // layouts are two assets.
  return uint64_t(o.w) | uint64_t(o.h) << 16 | uint64_t(uint16_t(o.format)) << 32 | uint64_t(o.flags) << 48;
}

RAW_Options raw_options_from_flags(uint64_t f) {
  return RAW_Options{uint16_t(f), uint16_t(f >> 16), Image_Format(uint16_t(f >> 32)), uint16_t(f >> 48)};
}

// Takes ownership of `bytes` on every path: they become the layer's pixels, or are freed here when
// no layer was made. The caller must not free them afterwards.
Image* raw_decode(Context* ctx, std::span<uint8_t> bytes, std::string_view name, const RAW_Options& o,
                  const Allocator& allocator) {
  const Image_Format_Info* info = image_format_info(o.format);
  uint64_t expected = 0;
  Image* image = nullptr;
  // A side of 0 would make a layer of no pixels, which nothing can use.
  bool ok = info && o.w > 0 && o.h > 0 && image_byte_count(o.format, o.w, o.h, &expected) && bytes.size() == expected;
  if (!ok)
    qlog::error(
        "RAW file '{}' is refused: its {} bytes are not the pixels of the {} x {} layout of pixel format "
        "code {} it is read with",
        name, bytes.size(), o.w, o.h, uint32_t(o.format));
  if (ok) image = image_new(name, allocator);
  Image_Layer* layer = image ? image_add_layer(image, "main", o.format, {o.w, o.h}, bytes, Image_Layer_Mode::TAKE,
                                               allocator)
                             : nullptr;
  if (!layer) {
    allocator.free(bytes.data(), bytes.size());
    image_free(image, allocator);
    return nullptr;
  }
  // `info` cannot be null here, as an unknown format has left no layer. The swap comes first so
  // that the steps below work on reordered components; 64 bits over 4 channels gives 2 bytes each.
  if (o.flags & RAW_FLAG_BIG_ENDIAN) swap_components(layer->pixels, info->bits_per_pixel / info->channels / 8);
  if (((o.flags & RAW_FLAG_GPU) && !image_layer_to_gpu(image, allocator)) ||
      ((o.flags & RAW_FLAG_OCTAHEDRAL) && !image_layer_transform(image, ctx->qts_ctx, allocator))) {
    image_free(image, allocator);
    return nullptr;
  }
  return image;
}

bool image_read_raw(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object) {
  const Allocator& a = context().allocator;
  // The reader search only reaches a reader on a stream with a size.
  std::optional<uint64_t> size = qio::stream_size(stream);
  if (!size) return false;
  std::span<uint8_t> bytes{static_cast<uint8_t*>(a.alloc(*size ? *size : 1)), *size};
  if (!bytes.data()) return false;
  if (!qio::stream_seek(stream, 0, qio::Seek_From::START) || !qio::stream_read(stream, bytes.data(), *size)) {
    a.free(bytes.data(), bytes.size());
    return false;
  }
  // The buffer now belongs to raw_decode, so neither outcome frees it here.
  Image* image = raw_decode(ctx, bytes, qio::stream_private(stream)->path, raw_options_from_flags(flags), a);
  *out_object = image;
  return image != nullptr;
}

bool image_write_raw(Context*, qio::Stream* stream, void* object, uint64_t) {
  const auto* image = static_cast<const Image*>(object);
  if (image->layers.empty()) return false;
  const Image_Layer* layer = image->layers.front();
  // Neither size nor format is stored, so reading the file back takes a request that names RAW and
  // carries the layout in its flags.
  return qio::stream_write(stream, layer->pixels.data(), layer->pixels.size());
}

}  // namespace qam
