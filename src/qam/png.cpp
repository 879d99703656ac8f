// The PNG writer. 16-bit normalised layers are written by a minimal encoder
// of our own (stb writes 8 bits only): the image data is a zlib stream of
// stored deflate blocks, unfiltered, so the encoding is one pass over the
// pixels. Every other layer goes through stb at 8 bits.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <stb/stb_image_write.h>

#include "qam/image_formats.h"
#include "qio/stream.h"

namespace qam {

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t COLOUR_TYPE[5] = {0, 0, 4, 2, 6};  // by channel count
constexpr uint64_t MAX_STORED_BLOCK = 65535;          // LEN is a u16
constexpr uint64_t MAX_CHUNK_LENGTH = 0x7FFFFFFF;     // the PNG limit
constexpr size_t OUT_BUFFER = 1 << 16;

// Output through a buffer; the chunk CRC (and, inside the zlib data, the
// Adler-32 sum) are kept running over every byte put.
struct Png_Writer {
  uint32_t crc = 0;
  uLong adler = 1;
  qio::Stream* stream = nullptr;
  bool ok = true;
  size_t used = 0;
  uint8_t buffer[OUT_BUFFER];

  void flush() {
    if (ok && used > 0 && !qio::stream_write(stream, buffer, used)) ok = false;
    used = 0;
  }
  void raw(const uint8_t* p, size_t n) {
    while (ok && n > 0) {
      size_t k = std::min(n, OUT_BUFFER - used);
      std::memcpy(buffer + used, p, k);
      used += k, p += k, n -= k;
      if (used == OUT_BUFFER) flush();
    }
  }
  // Chunk data: counted into the CRC.
  void data(const uint8_t* p, size_t n) {
    crc = uint32_t(crc32(crc, p, uInt(n)));
    raw(p, n);
  }
  // Uncompressed zlib payload: counted into the CRC and the Adler sum.
  void payload(const uint8_t* p, size_t n) {
    adler = adler32(adler, p, uInt(n));
    data(p, n);
  }
  void u32_be(uint32_t v, bool into_crc) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    into_crc ? data(b, 4) : raw(b, 4);
  }
  // Length and type; the caller writes the data, then `end_chunk`.
  void chunk(const char (&type)[5], uint32_t length) {
    u32_be(length, false);
    crc = uint32_t(crc32(0, nullptr, 0));
    data(reinterpret_cast<const uint8_t*>(type), 4);
  }
  void end_chunk() { u32_be(crc, false); }
};

}  // namespace

bool png_write_unorm16(qio::Stream* stream, const Image_Layer& layer) {
  const Image_Format_Info* info = image_format_info(layer.format);
  if (!info || info->component != Image_Component::UNORM16 || info->channels < 1 || info->channels > 4) return false;
  const uint64_t w = layer.size.width, h = layer.size.height;
  if (w == 0 || h == 0) return false;
  // A row is its filter byte and its samples; a row longer than a stored
  // block holds is split over several blocks.
  const uint64_t row = w * info->channels * 2;
  const uint64_t stored = row + 1;
  const uint64_t blocks = (stored + MAX_STORED_BLOCK - 1) / MAX_STORED_BLOCK;
  const uint64_t idat = 2 + h * (stored + 5 * blocks) + 4;
  if (idat > MAX_CHUNK_LENGTH || layer.pixels.size() < row * h) return false;

  auto writer = std::make_unique<Png_Writer>();
  Png_Writer& out = *writer;
  out.stream = stream;
  out.raw(PNG_SIGNATURE, sizeof PNG_SIGNATURE);
  out.chunk("IHDR", 13);
  out.u32_be(uint32_t(w), true);
  out.u32_be(uint32_t(h), true);
  const uint8_t ihdr_tail[5] = {16, COLOUR_TYPE[info->channels], 0, 0, 0};
  out.data(ihdr_tail, sizeof ihdr_tail);
  out.end_chunk();

  out.chunk("IDAT", uint32_t(idat));
  const uint8_t zlib_header[2] = {0x78, 0x01};
  out.data(zlib_header, 2);
  std::vector<uint8_t> line(stored);
  line[0] = 0;  // no filtering
  const uint8_t* src = layer.pixels.data();
  for (uint64_t y = 0; y < h && out.ok; ++y) {
    // Samples are stored little-endian; PNG wants the high byte first.
    const uint8_t* r = src + y * row;
    for (uint64_t i = 0; i < row; i += 2) {
      line[1 + i] = r[i + 1];
      line[2 + i] = r[i];
    }
    for (uint64_t at = 0; at < stored;) {
      const uint64_t len = std::min(MAX_STORED_BLOCK, stored - at);
      const bool final = y + 1 == h && at + len == stored;
      const uint8_t header[5] = {uint8_t(final ? 1 : 0), uint8_t(len), uint8_t(len >> 8), uint8_t(~len),
                                 uint8_t(~len >> 8)};
      out.data(header, 5);
      out.payload(line.data() + at, len);
      at += len;
    }
  }
  out.u32_be(uint32_t(out.adler), true);
  out.end_chunk();
  out.chunk("IEND", 0);
  out.end_chunk();
  out.flush();
  return out.ok;
}

bool image_write_png(Context*, qio::Stream* stream, void* object, uint64_t) {
  Image_Layer* layer = image_first_layer(object);
  const Image_Format_Info* info = layer ? image_format_info(layer->format) : nullptr;
  if (!info) return false;
  if (info->component == Image_Component::UNORM16) return png_write_unorm16(stream, *layer);
  if (!image_layer_to_unorm8(layer, context().allocator)) return false;
  info = image_format_info(layer->format);
  const uint64_t stride = (uint64_t(info->bits_per_pixel) * layer->size.width + 7) / 8;
  if (stride > uint64_t(INT32_MAX)) return false;
  Stb_Write_Context out = stb_write_context(stream);
  int done = stbi_write_png_to_func(stb_write_callback, &out, int(layer->size.width), int(layer->size.height),
                                    info->channels, layer->pixels.data(), int(stride));
  return done != 0 && out.ok;
}

}  // namespace qam
