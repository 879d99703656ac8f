// PNG files of 8- or 16-bit grey, grey-alpha, RGB or RGBA samples, decoded
// row by row straight into the layer: the image data is inflated a row at a
// time into two row buffers, unfiltered there and put in the layer (for an
// interlaced file, each pass row's pixels at their places). Reading such a
// picture holds its pixels once, two rows and the inflater's window, where
// inflating the whole image data first and unfiltering it into another
// buffer held it about three times over.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "qam/image_formats.h"

namespace qam {

namespace {

uint32_t be32(std::span<const uint8_t> d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

bool chunk_is(std::span<const uint8_t> d, size_t at, const char (&type)[5]) {
  return std::memcmp(&d[at + 4], type, 4) == 0;
}

// The passes of Adam7: origin and spacing across and down.
constexpr uint32_t PASS_X0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t PASS_Y0[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t PASS_DX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t PASS_DY[7] = {8, 8, 8, 4, 4, 2, 2};

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes one row's filter in place; `prior` is the row above, unfiltered
// (zeros above a pass's first row). `bpp` is the bytes of one pixel.
bool unfilter(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (size_t i = bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(row[i] + ((i >= bpp ? row[i - bpp] : 0) + prior[i]) / 2);
      return true;
    case 4:
      for (size_t i = 0; i < bytes; ++i)
        row[i] = uint8_t(row[i] + (i >= bpp ? paeth(row[i - bpp], prior[i], prior[i - bpp]) : paeth(0, prior[i], 0)));
      return true;
    default:
      return false;
  }
}

// The image data chunks, fed to the inflater one after another.
struct Data_Feed {
  std::span<const uint8_t> file;
  const std::vector<std::pair<size_t, size_t>>* chunks;  // offset and length of each IDAT's bytes
  size_t next = 0;
};

}  // namespace

bool png_direct_layout(std::span<const uint8_t> file, Png_Direct_Layout* out) {
  static constexpr uint8_t SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 + 25 || std::memcmp(file.data(), SIGNATURE, 8) != 0) return false;
  if (be32(file, 8) != 13 || !chunk_is(file, 8, "IHDR")) return false;
  Png_Direct_Layout l;
  l.width = be32(file, 16);
  l.height = be32(file, 20);
  l.depth = file[24];
  const uint8_t colour = file[25];
  l.channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
  l.interlaced = file[28] == 1;
  if (l.channels == 0 || (l.depth != 8 && l.depth != 16) || file[26] != 0 || file[27] != 0 || file[28] > 1)
    return false;
  // The bounds the general decoder keeps, so that the same files read
  // whichever decodes them.
  if (l.width == 0 || l.height == 0 || (uint32_t(1) << 30) / l.width / l.channels < l.height) return false;
  // Every chunk up to IEND: image data gathered wherever it lies, ancillary
  // chunks skipped. A transparency chunk (its colour becomes an alpha
  // channel) or a critical chunk of another kind is the general decoder's.
  for (size_t at = 8 + 25; at + 12 <= file.size();) {
    const uint64_t length = be32(file, at);
    if (length > file.size() - at - 12) return false;
    if (chunk_is(file, at, "IEND")) {
      *out = std::move(l);
      return !out->data.empty();
    }
    if (chunk_is(file, at, "IDAT")) {
      l.data.emplace_back(at + 8, size_t(length));
    } else if (chunk_is(file, at, "tRNS") || chunk_is(file, at, "IHDR") || chunk_is(file, at, "CgBI") ||
               !(file[at + 4] & 0x20)) {
      if (!chunk_is(file, at, "PLTE")) return false;  // a suggested palette changes nothing here
    }
    at += 12 + size_t(length);
  }
  return false;
}

uint64_t png_direct_bytes(const Png_Direct_Layout& l) {
  return uint64_t(l.width) * l.height * l.channels * (l.depth / 8);
}

bool png_direct_decode(std::span<const uint8_t> file, const Png_Direct_Layout& l, std::span<uint8_t> pixels,
                       const Allocator& a) {
  const size_t sample = l.depth / 8, bpp = size_t(l.channels) * sample;
  if (pixels.size() != png_direct_bytes(l)) return false;
  const size_t widest = size_t(l.width) * bpp;
  // The row being inflated after the row above it, each behind its filter byte.
  auto* rows = static_cast<uint8_t*>(a.alloc(2 * (widest + 1)));
  if (!rows) return false;
  uint8_t* prior = rows;
  uint8_t* current = rows + widest + 1;

  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    a.free(rows, 2 * (widest + 1));
    return false;
  }
  size_t chunk = 0;
  // Inflates exactly `n` bytes into `to`, feeding the chunks as they run
  // out; false when the data ends or is not a deflate stream.
  auto inflate_into = [&](uint8_t* to, size_t n) {
    z.next_out = to;
    z.avail_out = uInt(n);
    while (z.avail_out > 0) {
      if (z.avail_in == 0) {
        if (chunk == l.data.size()) return false;
        z.next_in = const_cast<Bytef*>(file.data() + l.data[chunk].first);
        z.avail_in = uInt(l.data[chunk].second);
        ++chunk;
        continue;
      }
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END) return z.avail_out == 0;
      if (r != Z_OK && r != Z_BUF_ERROR) return false;
    }
    return true;
  };

  bool ok = true;
  const size_t stride = size_t(l.width) * bpp;
  for (int pass = 0; ok && pass < (l.interlaced ? 7 : 1); ++pass) {
    const uint32_t x0 = l.interlaced ? PASS_X0[pass] : 0, dx = l.interlaced ? PASS_DX[pass] : 1;
    const uint32_t y0 = l.interlaced ? PASS_Y0[pass] : 0, dy = l.interlaced ? PASS_DY[pass] : 1;
    if (x0 >= l.width || y0 >= l.height) continue;  // an empty pass has no rows in the data
    const size_t columns = (l.width - x0 + dx - 1) / dx, bytes = columns * bpp;
    std::memset(prior, 0, bytes + 1);
    for (uint32_t y = y0; ok && y < l.height; y += dy) {
      ok = inflate_into(current, bytes + 1) && unfilter(current[0], current + 1, prior + 1, bytes, bpp);
      if (!ok) break;
      // Samples go to the layer in its order: 16-bit ones little-endian.
      uint8_t* out = pixels.data() + size_t(y) * stride + size_t(x0) * bpp;
      const uint8_t* in = current + 1;
      if (sample == 1 && dx == 1) {
        std::memcpy(out, in, bytes);
      } else {
        for (size_t c = 0; c < columns; ++c, in += bpp, out += dx * bpp) {
          if (sample == 1) {
            std::memcpy(out, in, bpp);
          } else {
            for (size_t s = 0; s < bpp; s += 2) {
              out[s] = in[s + 1];
              out[s + 1] = in[s];
            }
          }
        }
      }
      std::swap(prior, current);
    }
  }
  inflateEnd(&z);
  a.free(rows, 2 * (widest + 1));
  return ok;
}

}  // namespace qam
