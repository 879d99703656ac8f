// PNG, JPEG, Radiance HDR, BMP and TGA through stb: one reader for all of
// them (16-bit PNGs at 16 bits, everything else but HDR at 8; binary PNMs
// are read here, scaled by their largest value, 16-bit ones at 16) and the JPEG,
// BMP, TGA and HDR writers. Every encoder writes through one callback that
// appends to the request's stream.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <span>

#include <libdeflate.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <zlib.h>

#include "qam/image_formats.h"
#include "qam/read_limits.h"
#include "qio/stream.h"
#include "qio/stream_private.h"

namespace qam {

namespace {

bool fits_int(uint32_t v) { return v <= uint32_t(INT_MAX); }

// The pixels of a decoded file, given back to stb however the read ends.
struct Stb_Pixels {
  void* data = nullptr;
  ~Stb_Pixels() { stbi_image_free(data); }
};

// Brings the layer to 8-bit components for the 8-bit encoders; refuses what
// has no 8-bit form (integer layers).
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

// What the Huffman tables of a JPEG allow, its markers walked as the decoder
// walks them.
enum class Jpeg_Tables : uint8_t {
  USABLE,          // every table fits and every scan's tables are defined
  DO_NOT_FIT,      // a table runs past its segment or holds too many codes
  UNDEFINED,       // a scan selects a table no segment before it defines
  STANDARD_NEEDED  // none is defined before the first scan (Motion-JPEG frames)
};

// Checks the tables of the JPEG in `data`; `soi_end` receives where its
// start of image ends. A table fits when its 17-byte header (class, slot
// and 16 code counts) and its codes lie inside its segment and the data and
// it holds at most 256 codes: the stb decoder reads a table's counts before
// checking them against the segment, and copies them into a 257-entry
// array before checking their sum. A scan's tables must be defined: the
// decoder would build the codes of an undefined one from memory nothing
// wrote. A file that defines no table before its first scan relies on the
// standard tables of the JPEG standard (Annex K), as Motion-JPEG frames do;
// its scans are checked as if those were defined. Anything that is not a
// JPEG, or whose other markers end early, is USABLE: the decoder refuses it
// on its own.
Jpeg_Tables jpeg_huffman_tables(std::span<const uint8_t> data, size_t* soi_end) {
  // The start of image as the decoder finds it: a marker byte, any number of
  // fill bytes, then D8.
  size_t i = 0;
  if (data.empty() || data[0] != 0xFF) return Jpeg_Tables::USABLE;
  while (i < data.size() && data[i] == 0xFF) ++i;
  if (i >= data.size() || data[i] != 0xD8) return Jpeg_Tables::USABLE;
  ++i;
  *soi_end = i;
  bool defined[2][4] = {};  // by class (DC 0, AC 1) and slot
  bool any_table = false, standard = false, progressive = false;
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
    if (marker == 0xD9) break;  // end of image
    if (i + 3 >= data.size()) return marker == 0xC4 ? Jpeg_Tables::DO_NOT_FIT : Jpeg_Tables::USABLE;
    const size_t length = size_t(data[i + 2]) << 8 | data[i + 3];
    const size_t end = i + 2 + length;
    if (marker == 0xC4) {
      if (length < 2 || end > data.size()) return Jpeg_Tables::DO_NOT_FIT;
      for (size_t t = i + 4; t < end;) {
        if (t + 17 > end) return Jpeg_Tables::DO_NOT_FIT;
        size_t codes = 0;
        for (size_t k = 1; k <= 16; ++k) codes += data[t + k];
        if (codes > 256 || t + 17 + codes > end) return Jpeg_Tables::DO_NOT_FIT;
        // The decoder refuses a class past 1 or a slot past 3 itself.
        if (data[t] >> 4 < 2 && (data[t] & 15) < 4) defined[data[t] >> 4][data[t] & 15] = true;
        any_table = true;
        t += 17 + codes;
      }
    }
    if (marker == 0xC2) progressive = true;
    if (marker == 0xDA && end <= data.size() && length >= 3) {
      if (!any_table && !standard) {
        standard = true;
        defined[0][0] = defined[0][1] = defined[1][0] = defined[1][1] = true;
      }
      // The component count, a component and its two table slots each, then
      // the spectral selection and the approximation. A progressive scan of
      // DC coefficients decodes with the DC table alone, and only in its
      // first pass; one of AC coefficients with the AC table alone.
      const size_t count = data[i + 4];
      if (i + 5 + 2 * count + 3 > end) return Jpeg_Tables::USABLE;
      const uint8_t spectral_start = data[i + 5 + 2 * count], high = data[i + 7 + 2 * count] >> 4;
      const bool dc = !progressive || (spectral_start == 0 && high == 0);
      const bool ac = !progressive || spectral_start != 0;
      for (size_t c = 0; c < count; ++c) {
        const uint8_t slots = data[i + 6 + 2 * c];
        if (dc && (slots >> 4) < 4 && !defined[0][slots >> 4]) return Jpeg_Tables::UNDEFINED;
        if (ac && (slots & 15) < 4 && !defined[1][slots & 15]) return Jpeg_Tables::UNDEFINED;
      }
    }
    if (length < 2) break;
    i = std::min(data.size(), end);
  }
  return standard ? Jpeg_Tables::STANDARD_NEEDED : Jpeg_Tables::USABLE;
}

// The four tables of the JPEG standard's Annex K (luminance DC and AC in
// slot 0, chrominance DC and AC in slot 1) as one table segment.
std::vector<uint8_t> jpeg_standard_tables_segment() {
  static constexpr uint8_t DC_LUMINANCE[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  static constexpr uint8_t DC_CHROMINANCE[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  static constexpr uint8_t DC_VALUES[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  static constexpr uint8_t AC_LUMINANCE[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
  static constexpr uint8_t AC_LUMINANCE_VALUES[162] = {
      0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
      0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
      0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
      0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
      0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
      0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
      0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
      0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
      0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
  static constexpr uint8_t AC_CHROMINANCE[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
  static constexpr uint8_t AC_CHROMINANCE_VALUES[162] = {
      0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
      0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
      0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
      0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
      0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
      0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
      0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
      0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
      0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
  std::vector<uint8_t> segment = {0xFF, 0xC4, 0, 0};
  auto table = [&](uint8_t class_and_slot, std::span<const uint8_t> counts, std::span<const uint8_t> values) {
    segment.push_back(class_and_slot);
    segment.insert(segment.end(), counts.begin(), counts.end());
    segment.insert(segment.end(), values.begin(), values.end());
  };
  table(0x00, DC_LUMINANCE, DC_VALUES);
  table(0x10, AC_LUMINANCE, AC_LUMINANCE_VALUES);
  table(0x01, DC_CHROMINANCE, DC_VALUES);
  table(0x11, AC_CHROMINANCE, AC_CHROMINANCE_VALUES);
  const size_t length = segment.size() - 2;
  segment[2] = uint8_t(length >> 8);
  segment[3] = uint8_t(length);
  return segment;
}

// The bytes the decoder consumes to fill every pixel of a Radiance file of
// the header's size, walking its scanlines as the decoder does;
// UINT64_MAX when a run of length 0 would stall the decoder (it reads
// zeros past the end of the data, so any run-length file cut short does).
uint64_t hdr_bytes_consumed(const Stb_Header& h, std::span<const uint8_t> d) {
  // The header: lines up to an empty one (the decoder takes a line whose
  // first byte is 0 for one), then the size line.
  size_t at = 0;
  auto line = [&] {
    const size_t start = at;
    while (at < d.size() && d[at] != '\n') ++at;
    const bool empty = at == start || d[start] == 0;
    if (at < d.size()) ++at;
    return !empty;
  };
  line();                   // the magic
  while (at < d.size() && line()) {
  }
  line();                   // -Y height +X width
  const uint64_t width = uint64_t(h.width), height = uint64_t(h.height);
  const uint64_t flat = at + width * height * 4;
  if (width < 8 || width >= 32768) return flat;
  auto get = [&]() -> uint8_t { return at < d.size() ? d[at++] : (++at, 0); };
  for (uint64_t row = 0; row < height; ++row) {
    const size_t row_start = at;
    const uint8_t c1 = get(), c2 = get(), high = get();
    // Not run-length encoded: the decoder reads every pixel as 4 bytes,
    // starting over with these.
    if (c1 != 2 || c2 != 2 || (high & 0x80)) return row_start + width * height * 4;
    if ((uint64_t(high) << 8 | get()) != width) return 0;  // the decoder refuses the scanline
    for (int component = 0; component < 4; ++component) {
      for (uint64_t i = 0; i < width;) {
        uint64_t count = get();
        const bool run = count > 128;
        if (run) count -= 128;
        if (count > width - i) return 0;  // refused by the decoder
        if (count == 0) return UINT64_MAX;
        if (run) get();
        else at += count;
        if (at > d.size()) return UINT64_MAX;  // the next count would read as 0
        i += count;
      }
    }
  }
  return at;
}

// The fewest bytes a JPEG can take: its first frame header (sizes and
// sampling factors), then entropy-coded data in which every block of every
// component carries at least one Huffman code of at least one bit (its DC
// difference), in baseline and progressive files alike. 0 when there is no
// frame header to read or the decoder refuses it itself. The decoder takes
// the zeros it reads past the end for the rest of a header and for blocks,
// so a frame header cut short counts as the decoder reads it, and a file
// shorter than this would have it make planes for gigabytes of zeros from a
// 20-byte header.
uint64_t jpeg_least_bytes(std::span<const uint8_t> d) {
  size_t i = 0;
  if (d.empty() || d[0] != 0xFF) return 0;
  while (i < d.size() && d[i] == 0xFF) ++i;
  if (i >= d.size() || d[i] != 0xD8) return 0;
  ++i;
  auto at = [&](size_t k) -> uint64_t { return k < d.size() ? d[k] : 0; };
  while (i + 3 < d.size()) {
    if (d[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t marker = d[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    const size_t length = size_t(d[i + 2]) << 8 | d[i + 3];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      const size_t f = i + 4;  // precision, height, width, component count, then 3 bytes a component
      const uint64_t height = at(f + 1) << 8 | at(f + 2), width = at(f + 3) << 8 | at(f + 4);
      const size_t count = size_t(at(f + 5));
      if (count == 0 || count > 4) return 0;
      uint64_t hmax = 1, vmax = 1;
      for (size_t c = 0; c < count; ++c) {
        const uint64_t q = at(f + 7 + 3 * c);
        if ((q >> 4) == 0 || (q & 15) == 0) return 0;  // a factor of 0: refused by the decoder
        hmax = std::max<uint64_t>(hmax, q >> 4);
        vmax = std::max<uint64_t>(vmax, q & 15);
      }
      uint64_t blocks = 0;
      for (size_t c = 0; c < count; ++c) {
        const uint64_t h = at(f + 7 + 3 * c) >> 4, v = at(f + 7 + 3 * c) & 15;
        const uint64_t cw = (width * h + hmax - 1) / hmax, ch = (height * v + vmax - 1) / vmax;
        blocks += (cw + 7) / 8 * ((ch + 7) / 8);
      }
      return f + 6 + 3 * count + (blocks + 7) / 8;
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0x00) {
      i += 2;
      continue;
    }
    if (marker == 0xD9 || length < 2) return 0;
    i += 2 + length;
  }
  return 0;
}

// Whether the JPEG in `d` is arithmetic coded: its first frame header is
// one of SOF9 to SOF15, or an arithmetic-conditioning segment (DAC, CC)
// comes before it, whatever tables (DHT, C4, which is no frame header) come
// before that. The decoder takes Huffman-coded files only.
bool jpeg_arithmetic_coded(std::span<const uint8_t> d) {
  size_t i = 0;
  if (d.empty() || d[0] != 0xFF) return false;
  while (i < d.size() && d[i] == 0xFF) ++i;
  if (i >= d.size() || d[i] != 0xD8) return false;
  ++i;
  while (i + 3 < d.size()) {
    if (d[i] != 0xFF) return false;  // no marker where one must be: the decoder refuses the file itself
    const uint8_t marker = d[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker >= 0xC9 && marker <= 0xCF) return true;
    const bool huffman_frame = marker >= 0xC0 && marker <= 0xC7 && marker != 0xC4;
    if (huffman_frame || marker == 0xDA || marker == 0xD9) return false;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    const size_t length = size_t(d[i + 2]) << 8 | d[i + 3];
    if (length < 2) return false;
    i += 2 + length;
  }
  return false;
}

// A binary PNM header (P5 grey, P6 RGB): its three numbers (width, height,
// largest sample value), with whitespace and comments (from "#" to the end
// of its line) before and between them, and where its samples start, as
// netpbm finds it: right after the one byte that ends the last number, or,
// when a comment ends it ("255#c\n"), right after the comment's line end,
// since a comment stands for the whitespace byte it begins at.
struct Pnm_Header {
  bool binary = false;
  bool fits = true;  // every number fits an int, which the decoder accumulates them in unchecked
  int channels = 0;
  uint64_t number[3] = {};
  size_t samples = 0;
};

Pnm_Header pnm_header(std::span<const uint8_t> d) {
  Pnm_Header h;
  if (d.size() < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return h;
  h.binary = true;
  h.channels = d[1] == '6' ? 3 : 1;
  size_t next = 2;  // the decoder's position: the byte it reads next
  auto at_end = [&] { return next >= d.size(); };
  auto get = [&]() -> char { return at_end() ? 0 : char(d[next++]); };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  char c = get();
  for (uint64_t& value : h.number) {
    for (;;) {
      while (!at_end() && space(c)) c = get();
      if (at_end() || c != '#') break;
      while (!at_end() && c != '\n' && c != '\r') c = get();
    }
    while (!at_end() && c >= '0' && c <= '9') {
      value = value * 10 + uint64_t(c - '0');
      if (value > INT_MAX) {
        h.fits = false;
        return h;
      }
      c = get();
    }
  }
  if (c == '#')
    while (!at_end() && c != '\n' && c != '\r') c = get();
  h.samples = next;
  return h;
}

// The kind of a PNM that is not read, as its refusal names it ("a plain PPM
// (P3)"): its magic number followed by whitespace or a comment, as netpbm
// writes them; empty for every other file.
std::string_view pnm_kind_not_read(std::span<const uint8_t> d) {
  if (d.size() < 3 || d[0] != 'P') return {};
  const uint8_t after = d[2];
  if (after != ' ' && after != '\t' && after != '\n' && after != '\r' && after != '#') return {};
  switch (d[1]) {
    case '1':
      return "a plain PBM (P1)";
    case '2':
      return "a plain PGM (P2)";
    case '3':
      return "a plain PPM (P3)";
    case '4':
      return "a binary PBM (P4)";
    case '7':
      return "a PAM (P7)";
    default:
      return {};
  }
}

// Sample `i` of a binary PNM's samples: a byte, or two, most significant
// first.
template <bool WIDE>
uint32_t pnm_sample(const uint8_t* in, uint64_t i) {
  if constexpr (WIDE)
    return uint32_t(in[2 * i]) << 8 | in[2 * i + 1];
  else
    return in[i];
}

// The first of `count` samples that is above `largest`, or `count` when none
// is (none can be at the top of the range). The largest sample is found in
// one pass with no branch a sample; only a file that is refused is walked
// again.
template <bool WIDE>
uint64_t pnm_first_above(const uint8_t* in, uint64_t count, uint32_t largest) {
  if (largest >= (WIDE ? 65535u : 255u)) return count;
  uint32_t most = 0;
  for (uint64_t i = 0; i < count; ++i) most = std::max(most, pnm_sample<WIDE>(in, i));
  if (most <= largest) return count;
  uint64_t i = 0;
  while (pnm_sample<WIDE>(in, i) <= largest) ++i;
  return i;
}

// Puts `count` samples of at most `largest` into `out` at the layer's range
// (255, or 65535 as little-endian pairs of bytes): as they are at the top of
// the range, otherwise each through a table of its scaled value.
template <bool WIDE>
void pnm_scale(const uint8_t* in, uint64_t count, uint32_t largest, uint8_t* out) {
  constexpr uint32_t TOP = WIDE ? 65535 : 255;
  if (largest == TOP) {
    if constexpr (WIDE)
      for (uint64_t i = 0; i < count; ++i) {
        out[2 * i] = in[2 * i + 1];
        out[2 * i + 1] = in[2 * i];
      }
    else
      std::memcpy(out, in, size_t(count));
    return;
  }
  std::vector<uint16_t> scaled(size_t(largest) + 1);
  for (uint32_t v = 0; v <= largest; ++v) scaled[v] = uint16_t((uint64_t(v) * TOP + largest / 2) / largest);
  for (uint64_t i = 0; i < count; ++i) {
    const uint16_t v = scaled[pnm_sample<WIDE>(in, i)];
    if constexpr (WIDE) {
      out[2 * i] = uint8_t(v);
      out[2 * i + 1] = uint8_t(v >> 8);
    } else {
      out[i] = uint8_t(v);
    }
  }
}

// The samples of a binary PNM, read at their largest value as netpbm reads
// them: scaled to the layer's range, rounded to the nearest (halves up), 8
// bits for a largest value up to 255, 16 for one above (samples of two
// bytes, most significant first), as a 16-bit PNG's. A sample above the
// largest value, which netpbm refuses, refuses the file. The caller has
// checked that the file holds every sample. Null, said in the log, on
// failure.
Image* read_pnm(std::span<const uint8_t> d, const Pnm_Header& h, std::string_view path, const Allocator& a) {
  const uint64_t width = h.number[0], height = h.number[1], largest = h.number[2];
  if (largest == 0 || largest > 65535) {
    qlog::error("PNM file '{}' is refused: its largest sample value is {}, where 1 to 65535 are allowed", path, largest);
    return nullptr;
  }
  const bool wide = largest > 255;
  const uint64_t count = width * height * uint64_t(h.channels);
  const uint64_t bytes = count * (wide ? 2 : 1);
  const uint8_t* in = d.data() + h.samples;
  const uint64_t above =
      wide ? pnm_first_above<true>(in, count, uint32_t(largest)) : pnm_first_above<false>(in, count, uint32_t(largest));
  if (above < count) {
    const uint64_t pixel = above / uint64_t(h.channels);
    qlog::error("PNM file '{}' is refused: its sample {} at pixel ({}, {}) is above its largest value {}", path,
                wide ? pnm_sample<true>(in, above) : pnm_sample<false>(in, above), pixel % width, pixel / width,
                largest);
    return nullptr;
  }
  auto* pixels = static_cast<uint8_t*>(a.alloc(size_t(bytes)));
  if (pixels == nullptr) return nullptr;
  image_read_bytes_allocated += bytes;
  if (wide)
    pnm_scale<true>(in, count, uint32_t(largest), pixels);
  else
    pnm_scale<false>(in, count, uint32_t(largest), pixels);
  const Image_Format format = wide             ? image_format_with_channels(Image_Component::UNORM16, h.channels)
                              : h.channels == 3 ? Image_Format::SRGB
                                                : Image_Format::R_UNORM8;
  Image* image = image_new("", a);
  if (image && image_add_layer(image, "main", format, {uint32_t(width), uint32_t(height)}, {pixels, size_t(bytes)},
                               Image_Layer_Mode::TAKE, a))
    return image;
  if (image) image_free(image, a);
  a.free(pixels, size_t(bytes));
  return nullptr;
}

// How a PNG's chunks end, as `walk_png_chunks` found them, and which of
// them fail their CRCs.
struct Png_Chunks {
  enum class End : uint8_t {
    IEND,            // at IEND: the file is whole
    WITHOUT_IEND,    // after a whole chunk, with no IEND
    IN_NEXT_HEADER,  // inside the length and type of the chunk after a whole one
    IN_DATA,         // inside a chunk's data (or its length announces more than the file holds)
    IN_CRC,          // inside a chunk's CRC
  };
  End end = End::IEND;
  // The chunk cut (IN_DATA, IN_CRC) or the last whole one (WITHOUT_IEND,
  // IN_NEXT_HEADER): its type and where it starts in the file as it came
  // (0: none, the file ends after its signature).
  std::string type;
  size_t at = 0;
  uint64_t length = 0;  // its data's announced length
  size_t held = 0;      // of its data (IN_DATA), its CRC (IN_CRC) or the next header (IN_NEXT_HEADER): bytes there
  bool data = false;    // image data (IDAT of some bytes) comes before the end
  // Whether the chunks now end with IEND: a whole file, or one cut after its
  // last image data, which then holds every byte of that data.
  bool ends = true;
  // The critical chunks whose CRC is not that of their type and data: how
  // many, and the first one's type and place.
  size_t bad_crcs = 0;
  std::string bad_crc_type;
  size_t bad_crc_at = 0;
  // The same of the ancillary ones, which are left out.
  size_t dropped = 0;
  std::string dropped_type;
  size_t dropped_at = 0;
  // The palette and transparency chunks left out as libpng leaves them out
  // (`Png_Palette_Rules`): how many, and the first one's place and why.
  size_t ignored = 0;
  std::string ignored_chunk, ignored_why;  // "tRNS chunk at byte 120", "comes after the image data"
  // A transparency key beyond the samples' depth, in words, taken at the
  // depth's bits as libpng takes it; empty when none.
  std::string key_masked;
  // Why the palette refuses the file, in words; empty when it does not.
  std::string palette_refusal;
};

// Which palette and transparency chunks of a PNG count, as libpng takes
// them, chunk by chunk in the file's order (their CRCs checked). A paletted
// picture has one PLTE chunk of 1 to 256 whole entries before its image data
// (any other refuses the file; one after the data is left out), of which an
// index of the depth reaches at most 2^depth. A colour picture's suggested
// palette, and a grey one's, change nothing and are left out. One tRNS chunk
// before the data counts: for a palette after it and of at most an alpha an
// entry reached, for grey or RGB a key of one sample a channel, whose bits
// past the depth do not count. Any other (a second one, one after the data,
// one of a picture with an alpha channel, one of no alpha or of another
// length) is left out, so that the decoders never see it.
class Png_Palette_Rules {
 public:
  enum class Verdict : uint8_t { KEEP, LEAVE_OUT, REFUSE };
  // `ihdr` is the file's first chunk's data when it is IHDR, else empty
  // (the decoder refuses such a file, and every chunk is kept); a key cut
  // to the depth is said in `key_masked`.
  Png_Palette_Rules(std::span<const uint8_t> ihdr, std::string* key_masked) : key_masked_(key_masked) {
    if (ihdr.size() == 13) depth_ = ihdr[8], colour_ = ihdr[9];
  }
  // What to do with the chunk of `type` and `data` at `at` in the file as
  // it came; a key kept has its samples cut to the depth in `data`. `why`
  // receives the reason for leaving it out or refusing the file.
  Verdict judge(std::span<const uint8_t> type, std::span<uint8_t> data, size_t at, std::string* why) {
    if (colour_ > 6) return Verdict::KEEP;
    const bool idat = std::memcmp(type.data(), "IDAT", 4) == 0;
    if (idat && !data_) {
      data_ = true;
      if (colour_ == 3 && entries_ == 0) {
        *why = fmt::format(
            "its IDAT chunk at byte {} comes before any PLTE chunk, which a paletted picture needs "
            "before its image data",
            at);
        return Verdict::REFUSE;
      }
    }
    if (std::memcmp(type.data(), "PLTE", 4) == 0) return palette(data, at, why);
    if (std::memcmp(type.data(), "tRNS", 4) == 0) return transparency(data, why);
    return Verdict::KEEP;
  }

 private:
  Verdict palette(std::span<const uint8_t> data, size_t at, std::string* why) {
    if (colour_ != 3) return Verdict::LEAVE_OUT;  // nothing said: the picture does not use it
    if (data_) {
      *why = "comes after the image data";
      return Verdict::LEAVE_OUT;
    }
    if (entries_ > 0)
      *why = fmt::format("it has a second PLTE chunk at byte {}, and a picture has one palette", at);
    else if (data.empty())
      *why = fmt::format("its PLTE chunk at byte {} holds no entry", at);
    else if (data.size() % 3 != 0)
      *why = fmt::format("its PLTE chunk at byte {} holds {} bytes, which are no whole number of 3-byte entries", at,
                         data.size());
    else if (data.size() / 3 > 256)
      *why = fmt::format("its PLTE chunk at byte {} holds {} entries, more than the 256 a palette may have", at,
                         data.size() / 3);
    else
      entries_ = std::min(data.size() / 3, size_t(1) << std::min<uint8_t>(depth_, 8));
    return why->empty() ? Verdict::KEEP : Verdict::REFUSE;
  }
  Verdict transparency(std::span<uint8_t> data, std::string* why) {
    const size_t key_bytes = colour_ == 0 ? 2 : colour_ == 2 ? 6 : 0;
    if (data_)
      *why = "comes after the image data";
    else if (transparency_)
      *why = "follows the one taken";
    else if (colour_ == 4 || colour_ == 6)
      *why = "is of a picture with an alpha channel";
    else if (colour_ == 3 && entries_ == 0)
      *why = "comes before the palette";
    else if (colour_ == 3 && data.empty())
      *why = "holds no alpha";
    else if (colour_ == 3 && data.size() > entries_)
      *why = fmt::format("holds {} alphas for the {} palette entries its indices reach", data.size(), entries_);
    else if (colour_ != 3 && data.size() != key_bytes)
      *why = fmt::format("holds {} bytes for {} key of {}", data.size(), colour_ == 0 ? "a grey" : "an RGB", key_bytes);
    if (!why->empty()) return Verdict::LEAVE_OUT;
    transparency_ = true;
    if (colour_ != 3 && depth_ < 16) {
      std::string as_given, as_taken;
      bool beyond = false;
      for (size_t k = 0; k < key_bytes; k += 2) {
        const unsigned v = unsigned(data[k]) << 8 | data[k + 1], taken = v & ((1u << depth_) - 1);
        beyond = beyond || v != taken;
        as_given += fmt::format("{}{}", k ? ", " : "", v);
        as_taken += fmt::format("{}{}", k ? ", " : "", taken);
        data[k] = 0;
        data[k + 1] = uint8_t(taken);
      }
      // One sample as it is, three in parentheses.
      if (key_bytes == 6) as_given = "(" + as_given + ")", as_taken = "(" + as_taken + ")";
      if (beyond)
        *key_masked_ = fmt::format("its transparency key {} is beyond {}-bit samples and is taken as {}", as_given,
                                   depth_, as_taken);
    }
    return Verdict::KEEP;
  }

  std::string* key_masked_;
  uint8_t depth_ = 0, colour_ = 0xFF;
  size_t entries_ = 0;  // of the palette taken, those an index reaches; 0: none yet
  bool transparency_ = false, data_ = false;
};

bool png_type_is_letters(std::span<const uint8_t> type) {
  return std::all_of(type.begin(), type.end(),
                     [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// A chunk's type as words name it after "its chunk": its four letters, or
// its code when they are not letters ("of type 0x1108F578").
std::string png_chunk_type(std::span<const uint8_t> type) {
  return png_type_is_letters(type)
             ? std::string(type.begin(), type.end())
             : fmt::format("of type 0x{:02X}{:02X}{:02X}{:02X}", type[0], type[1], type[2], type[3]);
}

// A chunk as words name it after "its": "IDAT chunk", or "chunk of type
// 0x1108F578" when its type is not letters.
std::string png_chunk_named(std::span<const uint8_t> type) {
  return png_type_is_letters(type) ? png_chunk_type(type) + " chunk" : "chunk " + png_chunk_type(type);
}

// Why libpng refuses the bit depth of a PNG's IHDR for its colour type
// (RGB, grey with alpha and RGBA below 8 bits, palette indices above 8),
// in words; empty when it does not.
std::string png_depth_refusal(std::span<const uint8_t> d) {
  if (d.size() < 8 + 8 + 13 || std::memcmp(&d[12], "IHDR", 4) != 0) return {};
  const uint8_t depth = d[24], colour = d[25];
  const bool wide = colour == 2 || colour == 4 || colour == 6;
  if ((!wide || depth >= 8) && (colour != 3 || depth <= 8)) return {};
  const char* kind = colour == 2 ? "an RGB" : colour == 4 ? "a grey and alpha" : colour == 6 ? "an RGBA" : "a paletted";
  return fmt::format("its bit depth of {} is not one {} image may have ({})", depth, kind,
                     colour == 3 ? "1, 2, 4 or 8" : "8 or 16");
}

// Walks the chunks of a PNG up to IEND, where the decoder stops, checks
// each one's CRC, and drops what follows it (other readers ignore it as
// well) and the chunks IDAT of no bytes, which hold nothing of the image:
// before any data the decoder would copy their nothing into a buffer it has
// not made yet (a null pointer). Empty data chunks are looked for first, as
// one 12-byte pattern: a file may hold hundreds of thousands of them. The
// chunks after them move down in the same pass. A file cut short after its
// last image data (after whole chunks without IEND, inside the header of
// the chunk after them, inside a later chunk, or inside the CRC of a data
// chunk whose bytes are all there) keeps every whole byte of that data and
// gets its IEND, so that the picture decodes when the data is whole, as
// libpng reads such a file. One cut inside a data chunk's bytes, or inside
// a chunk before any image data, is left as it is, for the caller to refuse.
// A chunk that announces more bytes than the file has left counts as cut
// inside its data: the decoder would grow its buffer to the announced length
// before finding the bytes missing. Of the palette and transparency chunks,
// it keeps those `Png_Palette_Rules` takes.
Png_Chunks walk_png_chunks(std::vector<uint8_t>* bytes) {
  static constexpr uint8_t IEND[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  static constexpr uint8_t EMPTY_IDAT[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  std::vector<uint8_t>& b = *bytes;
  Png_Chunks out;
  static constexpr uint8_t IHDR_HEAD[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const bool ihdr_first = b.size() >= 8 + 25 && std::memcmp(&b[8], IHDR_HEAD, 8) == 0;
  Png_Palette_Rules rules(ihdr_first ? std::span<const uint8_t>(&b[16], 13) : std::span<const uint8_t>(),
                          &out.key_masked);
  auto crc_of = [&](size_t at, uint64_t length) {
    return uint32_t(libdeflate_crc32(0, b.data() + at + 4, size_t(4 + length)));
  };
  // Whether the chunk is kept: one whose CRC fails is counted, and left
  // out when it is ancillary, as libpng drops such a chunk.
  auto note_crc = [&](size_t at, uint64_t length, std::span<const uint8_t> type) {
    const size_t crc_at = at + 8 + size_t(length);
    const uint32_t stored =
        uint32_t(b[crc_at]) << 24 | uint32_t(b[crc_at + 1]) << 16 | uint32_t(b[crc_at + 2]) << 8 | b[crc_at + 3];
    if (stored == crc_of(at, length)) return true;
    const bool ancillary = (type[0] & 0x20) != 0;
    size_t& count = ancillary ? out.dropped : out.bad_crcs;
    if (count++ == 0) {
      (ancillary ? out.dropped_type : out.bad_crc_type) = png_chunk_named(type);
      (ancillary ? out.dropped_at : out.bad_crc_at) = at;
    }
    return !ancillary;
  };
  // The chunks kept end at `kept`, then IEND.
  auto end_with_iend = [&](size_t kept) {
    b.resize(kept);
    b.insert(b.end(), std::begin(IEND), std::end(IEND));
  };
  // The chunks kept move down over the dropped ones; the bytes from `at` on
  // are still as the file came, so `at` is an offset in the file.
  size_t at = 8;    // the next chunk to read, after the signature
  size_t kept = 8;  // the end of the chunks kept so far
  while (at < b.size()) {
    if (b.size() - at >= 12 && std::memcmp(&b[at], EMPTY_IDAT, 12) == 0) {
      at += 12;
      continue;
    }
    if (b.size() - at < 8) {
      out.end = Png_Chunks::End::IN_NEXT_HEADER;
      out.held = b.size() - at;
      break;
    }
    const uint64_t length = uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
    const std::span<const uint8_t> type(&b[at + 4], 4);
    const bool end = std::memcmp(type.data(), "IEND", 4) == 0;
    const bool idat = std::memcmp(type.data(), "IDAT", 4) == 0;
    if (length > b.size() - at - 8 || b.size() - at - 8 - length < 4) {
      out.end = length > b.size() - at - 8 ? Png_Chunks::End::IN_DATA : Png_Chunks::End::IN_CRC;
      out.type = png_chunk_named(type);
      out.at = at;
      out.length = length;
      out.held = out.end == Png_Chunks::End::IN_DATA ? b.size() - at - 8 : size_t(b.size() - at - 8 - length);
      if (out.data && !idat) {
        // After the last image data: the chunk cut holds nothing of it.
        end_with_iend(kept);
        return out;
      }
      if (idat && length > 0 && out.end == Png_Chunks::End::IN_CRC) {
        // Every byte of its data is there; only the CRC to check them by
        // is not, which the cut's warning says.
        const uint32_t crc = crc_of(at, length);
        const uint8_t crc_bytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        const size_t next = at + 8 + size_t(length);
        if (kept != at) std::memmove(b.data() + kept, b.data() + at, next - at);
        kept += next - at;
        b.resize(kept);
        b.insert(b.end(), std::begin(crc_bytes), std::end(crc_bytes));
        out.data = true;
        end_with_iend(b.size());
        return out;
      }
      // Kept as it came: the caller refuses it.
      out.data = out.data || (idat && length > 0);
      out.ends = false;
      if (kept != at) std::memmove(b.data() + kept, b.data() + at, b.size() - at);
      b.resize(kept + (b.size() - at));
      return out;
    }
    const size_t next = at + 12 + size_t(length);
    if (!note_crc(at, length, type) || (idat && length == 0)) {
      at = next;
      continue;
    }
    std::string why;
    switch (rules.judge(type, std::span<uint8_t>(&b[at + 8], size_t(length)), at, &why)) {
      case Png_Palette_Rules::Verdict::KEEP:
        break;
      case Png_Palette_Rules::Verdict::LEAVE_OUT:
        if (!why.empty() && out.ignored++ == 0) {
          out.ignored_chunk = fmt::format("{} at byte {}", png_chunk_named(type), at);
          out.ignored_why = why;
        }
        at = next;
        continue;
      case Png_Palette_Rules::Verdict::REFUSE:
        if (out.palette_refusal.empty()) out.palette_refusal = why;
        break;
    }
    if (kept != at) std::memmove(b.data() + kept, b.data() + at, next - at);
    kept += next - at;
    out.type = png_chunk_named(type);
    out.at = at;
    out.length = length;
    out.data = out.data || idat;
    at = next;
    if (end) {
      b.resize(kept);
      out.end = Png_Chunks::End::IEND;
      return out;
    }
    out.end = Png_Chunks::End::WITHOUT_IEND;
  }
  // Cut after whole chunks, or inside the next one's header: the file ends
  // where IEND would stand.
  if (out.end != Png_Chunks::End::IN_NEXT_HEADER) out.end = Png_Chunks::End::WITHOUT_IEND;
  end_with_iend(kept);
  return out;
}

// Where a cut PNG ends, in words: "after its IDAT chunk at byte 33" and
// the like.
std::string png_cut_place(const Png_Chunks& c) {
  const std::string last =
      c.at == 0 ? std::string("its signature") : fmt::format("its {} at byte {}", c.type, c.at);
  switch (c.end) {
    case Png_Chunks::End::WITHOUT_IEND:
      return fmt::format("it ends after {}, without an IEND chunk", last);
    case Png_Chunks::End::IN_NEXT_HEADER:
      return fmt::format("it ends inside the length and type of the chunk after {} ({} of their 8 bytes are missing)",
                         last, 8 - c.held);
    case Png_Chunks::End::IN_DATA:
      return fmt::format(
          "it ends inside its {} at byte {}: {} of the chunk's {} bytes of data and its CRC "
          "are missing",
          c.type, c.at, c.length - c.held, c.length);
    case Png_Chunks::End::IN_CRC:
      return fmt::format("it ends inside the CRC of its {} at byte {}: {} of its 4 bytes are missing", c.type,
                         c.at, 4 - c.held);
    case Png_Chunks::End::IEND:
      break;
  }
  return {};
}

// What did not check out in a PNG that decodes, in words: its chunks'
// CRCs and its zlib stream's end (libpng's "CRC error", "incorrect data
// check", "Not enough image data"); empty when everything did.
std::string png_unchecked(const Png_Chunks& c, const Png_Data_Report& r) {
  std::vector<std::string> said;
  if (c.bad_crcs == 1)
    said.push_back(fmt::format("its {} at byte {} fails its CRC", c.bad_crc_type, c.bad_crc_at));
  else if (c.bad_crcs > 1)
    said.push_back(fmt::format("{} of its chunks fail their CRCs, the first its {} at byte {}", c.bad_crcs,
                               c.bad_crc_type, c.bad_crc_at));
  if (c.dropped == 1)
    said.push_back(fmt::format("its {} at byte {} fails its CRC and is left out", c.dropped_type, c.dropped_at));
  else if (c.dropped > 1)
    said.push_back(fmt::format("{} of its ancillary chunks fail their CRCs and are left out, the first its {} at byte {}",
                               c.dropped, c.dropped_type, c.dropped_at));
  if (c.ignored == 1)
    said.push_back(fmt::format("its {} {} and is left out", c.ignored_chunk, c.ignored_why));
  else if (c.ignored > 1)
    said.push_back(fmt::format("{} of its palette and transparency chunks are left out, the first its {}, which {}",
                               c.ignored, c.ignored_chunk, c.ignored_why));
  if (!c.key_masked.empty()) said.push_back(c.key_masked);
  switch (r.checksum) {
    case Png_Checksum::WRONG:
      said.push_back("its image data fails its zlib checksum");
      break;
    case Png_Checksum::MISSING:
      said.push_back("its image data ends before its zlib checksum");
      break;
    case Png_Checksum::DAMAGED:
      said.push_back(
          fmt::format("its image data's zlib stream is damaged ({})", r.damage ? r.damage : "no reason given"));
      break;
    case Png_Checksum::NOT_REACHED:
      if (r.rows_whole) said.push_back("its image data goes on past the picture's last row");
      break;
    case Png_Checksum::MATCHES:
      break;
  }
  std::string out;
  for (size_t i = 0; i < said.size(); ++i) out += (i == 0 ? "" : i + 1 == said.size() ? " and " : ", ") + said[i];
  return out;
}

// Where the first chunk before IEND starts that is critical (its type's
// first letter upper case) and of no kind the decoder knows; 0 for none.
size_t png_unknown_critical_chunk(std::span<const uint8_t> d) {
  static constexpr const char* KNOWN[] = {"IHDR", "PLTE", "IDAT", "IEND", "CgBI"};
  for (size_t at = 8; at + 12 <= d.size();) {
    const uint8_t* type = &d[at + 4];
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (!(type[0] & 0x20) &&
        std::none_of(std::begin(KNOWN), std::end(KNOWN), [&](const char* k) { return std::memcmp(type, k, 4) == 0; }))
      return at;
    const uint64_t length = uint64_t(d[at]) << 24 | uint64_t(d[at + 1]) << 16 | uint64_t(d[at + 2]) << 8 | d[at + 3];
    if (length > d.size() - at - 12) break;
    at += 12 + size_t(length);
  }
  return 0;
}

// The row whose filter byte is no filter, in words; rows count from 1.
std::string png_bad_filter(const Png_Data_Report& r) {
  if (r.filter_pass == 0)
    return fmt::format("row {} of its picture has the filter byte {}, which is no PNG filter (0 to 4)",
                       r.filter_row + 1, r.filter);
  return fmt::format("row {} of its interlace pass {} has the filter byte {}, which is no PNG filter (0 to 4)",
                     r.filter_row + 1, r.filter_pass, r.filter);
}

uint16_t le16(std::span<const uint8_t> d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
uint32_t le32(std::span<const uint8_t> d, size_t at) { return uint32_t(le16(d, at)) | uint32_t(le16(d, at + 2)) << 16; }
uint32_t be32(std::span<const uint8_t> d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// Gives a paletted PNG's palette every entry an index of its depth reaches,
// those past the file's own black (and opaque, having no alpha in tRNS), as
// libpng expands such an index. stb holds the palette in a buffer it does not
// clear, so an index past the file's entries would otherwise read whatever
// that memory held. The chunks are as `walk_png_chunks` left them (one PLTE
// at most); false when the longer file would not fit the decoder's count.
bool pad_png_palette(std::vector<uint8_t>* bytes) {
  std::vector<uint8_t>& b = *bytes;
  if (b.size() < 8 + 25 || b[25] != 3 || b[24] > 8) return true;
  const size_t reached = size_t(1) << b[24];
  for (size_t at = 8; at + 12 <= b.size();) {
    const size_t length = be32(b, at);
    if (length > b.size() - at - 12 || std::memcmp(&b[at + 4], "IEND", 4) == 0) return true;
    if (std::memcmp(&b[at + 4], "PLTE", 4) != 0) {
      at += 12 + length;
      continue;
    }
    if (length / 3 >= reached) return true;
    const size_t added = reached * 3 - length;
    if (b.size() > size_t(INT_MAX) - added) return false;
    b.insert(b.begin() + ptrdiff_t(at + 8 + length), added, 0);
    auto put32 = [&](size_t to, uint32_t v) {
      for (size_t i = 0; i < 4; ++i) b[to + i] = uint8_t(v >> (24 - 8 * i));
    };
    const size_t n = reached * 3;
    put32(at, uint32_t(n));
    put32(at + 8 + n, uint32_t(libdeflate_crc32(0, &b[at + 4], 4 + n)));
    return true;
  }
  return true;
}

// The fewest bytes a PNG can take: its chunks other than the image data as
// they are, then image data whose zlib stream inflates to the rows the
// header announces. A deflate stream cannot expand more than 1032 times
// (a match of 258 bytes takes at least a bit for its length and one for its
// distance), so the data must hold at least 1/1032 of its inflated size,
// which is at least every row's filter byte and samples (an interlaced
// image's passes hold more). 0 when the file has no header the decoder
// would take; the chunks are as `walk_png_chunks` left them.
uint64_t png_least_bytes(std::span<const uint8_t> d) {
  constexpr uint64_t MOST_INFLATION = 1032;
  if (d.size() < 8 + 8 + 13 || std::memcmp(&d[12], "IHDR", 4) != 0) return 0;
  const uint64_t width = be32(d, 16), height = be32(d, 20);
  const uint8_t depth = d[24], colour = d[25], interlace = d[28];
  const uint64_t channels = colour == 0 || colour == 3 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
  if (channels == 0 || depth == 0 || depth > 16) return 0;  // refused by the decoder
  const uint64_t bits = channels * depth;
  const uint64_t inflated =
      interlace ? (width * height * bits + 7) / 8 : height * (1 + (width * bits + 7) / 8);
  uint64_t data = 0;
  for (size_t at = 8; at + 8 <= d.size();) {
    const uint64_t length = std::min<uint64_t>(be32(d, at), d.size() - at - 8);
    if (std::memcmp(&d[at + 4], "IDAT", 4) == 0) data += length;
    if (std::memcmp(&d[at + 4], "IEND", 4) == 0) break;
    at += size_t(std::min<uint64_t>(12 + length, d.size() - at));
  }
  return d.size() - data + (inflated + MOST_INFLATION - 1) / MOST_INFLATION;
}

// The most samples (width x height x channels, a palette's counted as four)
// the decoder takes from a PNG.
constexpr uint64_t PNG_MOST_SAMPLES = uint64_t(1) << 30;

// Whether the PNG's header announces more than the decoder takes, as it
// judges it: a side past 2^24 or more than `PNG_MOST_SAMPLES` samples; its
// size then goes to `width` and `height`.
bool png_beyond_decoder_bound(std::span<const uint8_t> d, uint32_t* width, uint32_t* height) {
  if (d.size() < 8 + 8 + 13 || std::memcmp(&d[12], "IHDR", 4) != 0) return false;
  const uint64_t w = be32(d, 16), h = be32(d, 20);
  const uint8_t depth = d[24], colour = d[25];
  const uint64_t channels = colour == 3 ? 4 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : colour == 0 ? 1 : 0;
  *width = uint32_t(w);
  *height = uint32_t(h);
  if (w > (uint64_t(1) << 24) || h > (uint64_t(1) << 24)) return true;
  // The decoder judges the sample count after the depth and colour type.
  const bool usable = channels != 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16);
  return usable && w * h * channels > PNG_MOST_SAMPLES;
}

// The fewest bytes a file of stb's kind `h` needs to hold the pixels its
// header announces, where the format bounds it: the pixel data of the
// uncompressed formats (BMP, PNM, raw PSD and TGA), for run-length TGA
// one packet of at most 128 pixels per 129 pixel bytes, for JPEG a bit a
// block, for PNG its rows deflated at the most deflate can, and for Radiance
// files what their scanlines consume. 0 for the formats that compress too
// well to tell. Offsets before the pixels are counted
// only where they are fixed, so the figure never exceeds a valid file.
uint64_t least_file_bytes(const Stb_Header& h, std::span<const uint8_t> d) {
  const uint64_t pixels = uint64_t(h.width) * uint64_t(h.height);
  switch (h.kind) {
    case Stb_Kind::TGA: {
      // A file shorter than its header is one the decoder fills with zeros.
      if (d.size() < 18) return 18;
      const uint64_t palette = d[1] == 1 ? uint64_t(le16(d, 5)) * ((d[7] + 7u) / 8u) : 0;
      const uint64_t start = 18 + uint64_t(d[0]) + palette;
      const uint64_t bytes = (d[16] + 7u) / 8u;
      const uint8_t type = d[2];
      if (type >= 1 && type <= 3) return start + pixels * bytes;
      if (type >= 9 && type <= 11) return start + (pixels + 127) / 128 * (1 + bytes);
      return 0;
    }
    case Stb_Kind::BMP: {
      if (d.size() < 18) return 18;
      const uint32_t header = le32(d, 14);
      const bool core = header == 12;
      if (d.size() < (core ? 26u : 34u)) return core ? 26 : 34;
      const uint64_t bits = core ? le16(d, 24) : le16(d, 28);
      const uint32_t compression = core || header < 40 ? 0 : le32(d, 30);
      if (compression != 0 && compression != 3) return 0;  // run-length or embedded: stb refuses them
      const uint64_t row = (uint64_t(h.width) * bits + 31) / 32 * 4;
      return 14 + uint64_t(header) + row * uint64_t(h.height - 1) + (uint64_t(h.width) * bits + 7) / 8;
    }
    case Stb_Kind::HDR:
      return hdr_bytes_consumed(h, d);
    case Stb_Kind::JPEG:
      return jpeg_least_bytes(d);
    case Stb_Kind::PNG:
      return png_least_bytes(d);
    case Stb_Kind::PNM: {
      // A byte a sample, two above a largest value of 255.
      const Pnm_Header pnm = pnm_header(d);
      return pnm.samples + pixels * uint64_t(h.components) * (pnm.number[2] > 255 ? 2 : 1);
    }
    case Stb_Kind::PSD: {
      // Header, then three sections, each a length and its bytes, then the
      // compression code: 0 for raw planes.
      if (d.size() < 26) return 26;
      uint64_t at = 26;
      for (int section = 0; section < 3; ++section) {
        if (at + 4 > d.size()) return 0;
        at += 4 + uint64_t(be32(d, size_t(at)));
      }
      if (at + 2 > d.size() || (d[size_t(at)] << 8 | d[size_t(at) + 1]) != 0) return 0;
      const uint64_t channels = std::min<uint64_t>(uint64_t(d[12]) << 8 | d[13], 4);
      const uint64_t depth = uint64_t(d[22]) << 8 | d[23];
      return at + 2 + channels * pixels * std::max<uint64_t>(depth / 8, 1);
    }
    default:
      return 0;
  }
}

}  // namespace

uint64_t stb_decode_budget(uint64_t file_bytes, uint64_t decoded_bytes) {
  constexpr uint64_t FLOOR = uint64_t(16) << 20, PER_BYTE = 4096, PER_DECODED_BYTE = 8;
  const uint64_t limit = image_read_byte_limit.load(std::memory_order_relaxed);
  const uint64_t scaled = file_bytes > limit / PER_BYTE ? limit : file_bytes * PER_BYTE;
  const uint64_t granted = decoded_bytes > limit / PER_DECODED_BYTE ? limit : decoded_bytes * PER_DECODED_BYTE;
  return std::max(FLOOR, std::min(limit, scaled + granted));
}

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
  const uint8_t* data = bytes->data();
  int length = int(bytes->size());
  stb_forget_failure_reason();
  // What the decoder may hold, its header reads included, is bounded by the
  // file's size until its header is shown to fit the file.
  uint64_t budget = stb_decode_budget(bytes->size());
  Stb_Budget held(budget);
  const size_t file_size = bytes->size();
  const std::string_view path = qio::stream_private(stream)->path;
  size_t added = 0;  // bytes the reader put into the file's
  size_t soi_end = 0;
  // The first bytes of a PNG and nothing more: no other decoder's reason
  // fits it.
  static constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file_size < sizeof PNG_SIGNATURE && std::memcmp(data, PNG_SIGNATURE, file_size) == 0) {
    qlog::error(
        "PNG file '{}' is refused: it ends inside its 8-byte signature ({} of its bytes are there), so it "
        "is not a whole PNG",
        path, file_size);
    return false;
  }
  if (jpeg_arithmetic_coded(*bytes)) {
    qlog::error("JPEG file '{}' uses arithmetic coding, which is not read", path);
    return false;
  }
  switch (jpeg_huffman_tables(*bytes, &soi_end)) {
    case Jpeg_Tables::USABLE:
      break;
    case Jpeg_Tables::DO_NOT_FIT:
      qlog::error("JPEG file '{}' is refused: a Huffman table of it does not fit its segment", path);
      return false;
    case Jpeg_Tables::UNDEFINED:
      qlog::error("JPEG file '{}' is refused: a scan of it uses a Huffman table it does not define", path);
      return false;
    case Jpeg_Tables::STANDARD_NEEDED: {
      // The standard tables go right after the start of image, where any
      // table the file defines later replaces them.
      const std::vector<uint8_t> tables = jpeg_standard_tables_segment();
      if (bytes->size() > size_t(INT_MAX) - tables.size()) return false;
      bytes->insert(bytes->begin() + ptrdiff_t(soi_end), tables.begin(), tables.end());
      added = tables.size();
      data = bytes->data();
      length = int(bytes->size());
      break;
    }
  }
  if (const std::string_view kind = pnm_kind_not_read(*bytes); !kind.empty()) {
    qlog::error(
        "PNM file '{}' is refused: it is {}, which is not read; of the PNM kinds only binary PGM (P5) and "
        "PPM (P6) are",
        path, kind);
    return false;
  }
  const Pnm_Header pnm = pnm_header(*bytes);
  if (!pnm.fits) {
    qlog::error("PNM file '{}' is refused: its header holds a number beyond {}", path, INT_MAX);
    return false;
  }
  // What the header announces, checked before stb allocates anything for it.
  Stb_Header header = stb_header(data, length);
  // The chunk the decoder refused a PNG for when it is one of no kind it
  // knows (its words, "XXXX PNG chunk not known", hold the type as it is,
  // cut at a NUL byte in it); 0 when it refused the file for anything else.
  auto png_unknown_critical = [&]() -> size_t {
    const char* said = stbi_failure_reason();
    const size_t at = header.kind == Stb_Kind::PNG && said ? png_unknown_critical_chunk(*bytes) : 0;
    if (at == 0) return 0;
    const std::string words =
        std::string(reinterpret_cast<const char*>(bytes->data() + at + 4), 4) + " PNG chunk not known";
    return std::strcmp(words.c_str(), said) == 0 ? at : 0;
  };
  // Every refusal says why: past the budget in its words, otherwise in the
  // decoder's (or in ours, where its words do not hold the chunk's type).
  auto refused = [&] {
    if (held.refused())
      qlog::error("Decoding image file '{}' of {} bytes needs more than {} bytes, which is not supported", path,
                  file_size, budget);
    else if (const size_t unknown = png_unknown_critical(); unknown != 0)
      qlog::error("PNG file '{}' is refused: its chunk {} is critical, and of no kind the decoder knows", path,
                  png_chunk_type(std::span<const uint8_t>(bytes->data() + unknown + 4, 4)));
    else
      qlog::error("Image file '{}' is refused: {}", path, stbi_failure_reason() ? stbi_failure_reason() : "not read");
    return false;
  };
  // A PNG cut short inside its image data, or before any, is refused,
  // naming the chunk and what it lacks; one cut after its last image data
  // decodes what it holds (the walk gave it its IEND) and says so.
  Png_Chunks png_chunks;
  if (header.kind == Stb_Kind::PNG) {
    if (const std::string depth = png_depth_refusal(*bytes); !depth.empty()) {
      qlog::error("PNG file '{}' is refused: {}", path, depth);
      return false;
    }
    png_chunks = walk_png_chunks(&*bytes);
    data = bytes->data();
    length = int(bytes->size());
    if (!png_chunks.ends || (png_chunks.end != Png_Chunks::End::IEND && !png_chunks.data)) {
      qlog::error("PNG file '{}' is refused: {}{}", path, png_cut_place(png_chunks),
                  png_chunks.ends ? ", and no image data comes before it" : "");
      return false;
    }
    if (!png_chunks.palette_refusal.empty()) {
      qlog::error("PNG file '{}' is refused: {}", path, png_chunks.palette_refusal);
      return false;
    }
    // The header is read from the chunks the walk kept, which both decoders
    // take.
    header = stb_header(data, length);
  }
  const bool png_cut = header.kind == Stb_Kind::PNG && png_chunks.end != Png_Chunks::End::IEND;
  // What the image data held, as the decoding found it.
  Png_Data_Report png_report;
  // A cut PNG whose data does not decode is refused for the cut, which is
  // where its data ends.
  auto refused_cut = [&] {
    if (png_report.checksum == Png_Checksum::DAMAGED)
      qlog::error(
          "PNG file '{}' is refused: {}, and its image data's zlib stream is damaged ({}) before the "
          "picture's last row",
          path, png_cut_place(png_chunks), png_report.damage ? png_report.damage : "no reason given");
    else
      qlog::error("PNG file '{}' is refused: {}, and its image data ends before the picture's last row", path,
                  png_cut_place(png_chunks));
    return false;
  };
  // A whole file whose rows do not all inflate, in the words of how its
  // stream ends or breaks.
  auto refused_short = [&] {
    if (png_report.checksum == Png_Checksum::DAMAGED)
      qlog::error(
          "PNG file '{}' is refused: its image data's zlib stream is damaged ({}) before the picture's last row", path,
          png_report.damage ? png_report.damage : "no reason given");
    else
      qlog::error("PNG file '{}' is refused: its image data ends before the picture's last row", path);
    return false;
  };
  // A row whose filter byte is no filter cannot be decoded, cut or not.
  auto refused_filter = [&] {
    qlog::error("PNG file '{}' is refused: {}{}", path, png_bad_filter(png_report),
                png_cut ? "; besides, " + png_cut_place(png_chunks) : std::string());
    return false;
  };
  if (!header.known) {
    // A PNG header the decoder refuses for its size, named with it.
    uint32_t png_width = 0, png_height = 0;
    if (header.kind == Stb_Kind::PNG && png_beyond_decoder_bound(*bytes, &png_width, &png_height)) {
      qlog::error("PNG file '{}' of {} x {} pixels is refused: pictures of more than {} samples "
                  "(16384 x 16384 in four channels) are not read",
                  path, png_width, png_height, PNG_MOST_SAMPLES);
      return false;
    }
    return refused();
  }
  const bool hdr = header.kind == Stb_Kind::HDR;
  // A paletted PNG announces its index plane; it decodes to 3 or 4 components.
  const bool paletted = header.kind == Stb_Kind::PNG && bytes->size() > 25 && (*bytes)[25] == 3;
  // A PNG of 16-bit samples (its IHDR's bit depth) keeps them: it decodes to
  // 16-bit normalised components.
  const bool png16 = header.kind == Stb_Kind::PNG && bytes->size() > 24 && (*bytes)[24] == 16;
  // A PNM of largest value above 255 reads at 16 bits.
  const bool pnm16 = header.kind == Stb_Kind::PNM && pnm.number[2] > 255;
  const uint64_t component_bytes = hdr ? 4 : png16 || pnm16 ? 2 : 1;
  const uint64_t limit = image_read_byte_limit.load(std::memory_order_relaxed);
  const uint64_t decoded = uint64_t(header.width) * uint64_t(header.height) *
                           uint64_t(paletted ? 4 : std::clamp(header.components, 1, 4)) * component_bytes;
  if (decoded > limit) {
    qlog::error("Image file '{}' of {} x {} pixels needs more than {} bytes, which is not supported", path, header.width,
                header.height, limit);
    return false;
  }
  // Counted in the bytes the decoder reads (a JPEG's with the tables put in).
  const uint64_t least = least_file_bytes(header, *bytes);
  if (least > bytes->size()) {
    qlog::error("Image file '{}' of {} bytes cannot hold the {} x {} pixels its header announces", path,
                bytes->size() - added,
                header.width, header.height);
    return false;
  }
  // A header the file's bytes were shown to hold justifies the buffers of
  // decoding its pixels, however well the file compresses them.
  if (least > 0) {
    budget = stb_decode_budget(file_size, decoded);
    held.widen(budget);
  }

  // Post-processing the request asks for; the image is freed when it fails.
  auto finish = [&](Image* image) {
    bool ok = image != nullptr;
    if (ok && (flags & READ_FLAG_GPU)) ok = image_layer_to_gpu(image, a);
    if (ok && (flags & READ_FLAG_OCTAHEDRAL)) ok = image_layer_transform(image, ctx->qts_ctx, a);
    if (!ok) {
      image_free(image, a);
      return false;
    }
    // Where the file is imported tells what it lacked or what did not
    // check out, in one warning, as the log does.
    const std::string unchecked = header.kind == Stb_Kind::PNG ? png_unchecked(png_chunks, png_report) : "";
    if (png_cut || !unchecked.empty()) {
      const std::string warning =
          unchecked.empty() ? fmt::format("PNG file '{}' is cut short: {}; its image data is whole and is read", path,
                                          png_cut_place(png_chunks))
          : png_cut ? fmt::format("PNG file '{}' is cut short: {}, and {}; its pixels are read as the file holds them",
                                  path, png_cut_place(png_chunks), unchecked)
                    : fmt::format("PNG file '{}' does not check out: {}; its pixels are read as the file holds them",
                                  path, unchecked);
      qlog::warn("{}", warning);
      image_layer_add_metadata(image->layers[0], METADATA_READ_WARNING, warning, a);
    }
    *out_object = image;
    return true;
  };

  // Binary PNMs are read here, at their largest value, which the decoder
  // does not scale by.
  if (header.kind == Stb_Kind::PNM && pnm.binary) {
    Image* image = read_pnm(*bytes, pnm, path, a);
    return image != nullptr && finish(image);
  }

  // Most PNGs decode straight into their layer. One whose data does not
  // decode there goes on to the check below, which refuses it saying how.
  Png_Layout direct;
  const bool png_laid_out = header.kind == Stb_Kind::PNG && png_layout(*bytes, &direct);
  if (png_laid_out && direct.direct) {
    const uint64_t direct_bytes = png_direct_bytes(direct);
    // The decoder writes every byte before the layer is used, so whatever
    // the allocator gave never shows in the picture.
    auto* direct_pixels = static_cast<uint8_t*>(a.alloc(size_t(direct_bytes)));
    if (!direct_pixels) return false;
    image_read_bytes_allocated += direct_bytes;
    const std::span<uint8_t> span{direct_pixels, size_t(direct_bytes)};
    const Png_Direct_Result decoded_directly = png_direct_decode(*bytes, direct, span, a, &png_report);
    if (decoded_directly == Png_Direct_Result::DECODED) {
      const int channels = direct.out_channels;
      const Image_Format direct_format =
          direct.depth == 16 && !direct.paletted ? image_format_with_channels(Image_Component::UNORM16, channels)
          : channels == 3    ? Image_Format::SRGB
          : channels == 4    ? Image_Format::SRGBA
                             : image_format_with_channels(Image_Component::UNORM8, channels);
      Image* image = image_new("", a);
      if (image && image_add_layer(image, "main", direct_format, {direct.width, direct.height}, span,
                                   Image_Layer_Mode::TAKE, a))
        return finish(image);
      if (image) image_free(image, a);
    }
    a.free(direct_pixels, size_t(direct_bytes));
    if (decoded_directly == Png_Direct_Result::BAD_FILTER) return refused_filter();
    // Data that ends or breaks before the last row is inflated once more
    // below, which says how.
    png_report = {};
  }

  // What stb cannot say of a PNG's data is found as it is inflated, once:
  // a row of no filter, a checksum wrong or missing, a stream that ends or
  // breaks before its last row (whose rows stb would fill with nothing),
  // and one that stops after its last row without its final block. Stb
  // then decodes the rows from stored blocks.
  if (png_laid_out) {
    switch (png_with_stored_data(&*bytes, direct, a, &png_report)) {
      case Png_Stored::STORED:
        data = bytes->data();
        length = int(bytes->size());
        break;
      case Png_Stored::NOT_WHOLE:
        if (png_report.bad_filter) return refused_filter();
        return png_cut ? refused_cut() : refused_short();
      case Png_Stored::TOO_LARGE:
        break;  // past what stb's counts hold, which it refuses in its words
    }
  }
  if (paletted && !pad_png_palette(&*bytes)) return false;
  data = bytes->data();
  length = int(bytes->size());
  int w = 0, h = 0, components = 0;
  Stb_Pixels pixels;
  pixels.data = hdr     ? static_cast<void*>(stbi_loadf_from_memory(data, length, &w, &h, &components, 0))
                : png16 ? static_cast<void*>(stbi_load_16_from_memory(data, length, &w, &h, &components, 0))
                        : static_cast<void*>(stbi_load_from_memory(data, length, &w, &h, &components, 0));
  // A cut PNG whose rows are not all there is refused for the cut.
  if (!pixels.data) return refused();
  if (w <= 0 || h <= 0 || components < 1 || components > 4) return false;

  Image_Format format = hdr               ? image_format_with_channels(Image_Component::F32, components)
                        : png16           ? image_format_with_channels(Image_Component::UNORM16, components)
                        : components == 3 ? Image_Format::SRGB
                        : components == 4 ? Image_Format::SRGBA
                                          : image_format_with_channels(Image_Component::UNORM8, components);
  const uint64_t size = uint64_t(w) * uint64_t(h) * uint64_t(components) * component_bytes;
  // The decoder gives 16-bit samples in the host's order; layers hold them
  // little-endian.
  if constexpr (std::endian::native == std::endian::big)
    if (png16)
      for (uint16_t *p = static_cast<uint16_t*>(pixels.data), *end = p + size / 2; p != end; ++p)
        *p = uint16_t(*p << 8 | *p >> 8);
  Image* image = image_new("", a);
  if (image && !image_add_layer(image, "main", format, {uint32_t(w), uint32_t(h)},
                                {static_cast<uint8_t*>(pixels.data), size}, Image_Layer_Mode::COPY, a)) {
    image_free(image, a);
    return false;
  }
  return finish(image);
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
