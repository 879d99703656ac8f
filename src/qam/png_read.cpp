// PNG files of 8- or 16-bit grey, grey-alpha, RGB or RGBA samples (grey and
// RGB with a transparency key too) and of palettes of every depth, decoded
// straight into the layer: the image data is inflated many rows at a time
// into one batch of filtered rows and unfiltered from there into the layer
// (8-bit rows of a plain file straight into their places; 16-bit ones and
// an interlaced file's pass rows in the batch first, then put in the layer
// in its byte order and at their places). Inflating in large spans lets
// zlib copy its matches in its fast loop and keep its window once a batch
// rather than once a row. Reading such a picture holds its pixels once, a
// batch of at most PNG_DIRECT_BATCH_BYTES (and at most half the rows) and
// the inflater's window, where inflating the whole image data first and
// unfiltering it into another buffer held it about three times over.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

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

// Eight bytes added byte by byte, each sum modulo 256 (no carry between
// bytes).
uint64_t add_bytes(uint64_t a, uint64_t b) {
  constexpr uint64_t LOW = 0x7F7F7F7F7F7F7F7FULL;
  return ((a & LOW) + (b & LOW)) ^ ((a ^ b) & ~LOW);
}
uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Undoes one row's filter from `in` into `out`, which may be the same
// bytes; `prior` is the row above, unfiltered (zeros above a pass's first
// row), and `bytes` a whole number of pixels of BPP bytes. The first pixel
// has no left neighbour, so its bytes take the filters without it. The
// pixel size is fixed per instance, so each pixel's bytes are worked on side
// by side; Up and 8-byte pixels under Sub take eight bytes at a time.
template <size_t BPP>
bool unfilter_row(uint8_t filter, const uint8_t* in, uint8_t* out, const uint8_t* prior, size_t bytes) {
  switch (filter) {
    case 0:
      if (out != in) std::memmove(out, in, bytes);
      return true;
    case 1: {
      for (size_t k = 0; k < BPP; ++k) out[k] = in[k];
      size_t i = BPP;
      if constexpr (BPP == 8)
        for (; i < bytes; i += 8) store8(out + i, add_bytes(load8(in + i), load8(out + i - 8)));
      for (; i < bytes; i += BPP)
        for (size_t k = 0; k < BPP; ++k) out[i + k] = uint8_t(in[i + k] + out[i + k - BPP]);
      return true;
    }
    case 2: {
      size_t i = 0;
      for (; i + 8 <= bytes; i += 8) store8(out + i, add_bytes(load8(in + i), load8(prior + i)));
      for (; i < bytes; ++i) out[i] = uint8_t(in[i] + prior[i]);
      return true;
    }
    case 3:
      for (size_t k = 0; k < BPP; ++k) out[k] = uint8_t(in[k] + prior[k] / 2);
      for (size_t i = BPP; i < bytes; i += BPP)
        for (size_t k = 0; k < BPP; ++k) out[i + k] = uint8_t(in[i + k] + (out[i + k - BPP] + prior[i + k]) / 2);
      return true;
    case 4:
      for (size_t k = 0; k < BPP; ++k) out[k] = uint8_t(in[k] + prior[k]);  // paeth(0, b, 0) is b
      for (size_t i = BPP; i < bytes; i += BPP)
        for (size_t k = 0; k < BPP; ++k)
          out[i + k] = uint8_t(in[i + k] + paeth(out[i + k - BPP], prior[i + k], prior[i + k - BPP]));
      return true;
    default:
      return false;
  }
}

// The row filter for pixels of `bpp` bytes (1, 2, 3, 4, 6 or 8: 8- and
// 16-bit samples, one to four of them).
using Unfilter = bool (*)(uint8_t, const uint8_t*, uint8_t*, const uint8_t*, size_t);
Unfilter unfilter_for(size_t bpp) {
  switch (bpp) {
    case 1:
      return unfilter_row<1>;
    case 2:
      return unfilter_row<2>;
    case 3:
      return unfilter_row<3>;
    case 4:
      return unfilter_row<4>;
    case 6:
      return unfilter_row<6>;
    case 8:
      return unfilter_row<8>;
    default:
      return nullptr;
  }
}

// Gives the inflater the image data chunks one after another; false when
// none is left.
struct Data_Feed {
  std::span<const uint8_t> file;
  const Png_Layout* layout;
  z_stream* z;
  size_t next = 0;
  bool operator()() {
    if (next == layout->data.size()) return false;
    z->next_in = const_cast<Bytef*>(file.data() + layout->data[next].first);
    z->avail_in = uInt(layout->data[next].second);
    ++next;
    return true;
  }
};

// Takes the next `n` bytes of the image data into `out`; false when the
// data ends first.
bool take_bytes(z_stream& z, Data_Feed& feed, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    while (z.avail_in == 0)
      if (!feed()) return false;
    out[i] = *z.next_in++;
    --z.avail_in;
  }
  return true;
}

// The zlib header of the image data, checked as zlib checks it: the bits
// of the stream's window, 0 when the data ends inside it or zlib would not
// go on (the direct decoder then leaves the file to the check that names
// why).
int zlib_window_bits(z_stream& z, Data_Feed& feed) {
  uint8_t h[2];
  if (!take_bytes(z, feed, h, 2)) return 0;
  const bool usable = (h[0] << 8 | h[1]) % 31 == 0 && (h[0] & 15) == Z_DEFLATED && (h[0] >> 4) <= 7 && !(h[1] & 0x20);
  return usable ? (h[0] >> 4) + 8 : 0;
}

// Where the Adler-32 checksum stands once the picture's rows are inflated:
// `last` is what the call that gave the last row returned. The inflater
// goes on to the stream's end without room for more output (a stream that
// holds more than the picture stops there: its checksum lies past bytes
// that would have to be inflated for nothing); `feed` gives it the next
// image data chunk, false when none is left. With `adler` the inflater
// reads raw deflate, and the checksum that follows it is checked against
// `*adler`, that of the rows.
Png_Checksum checksum_past_rows(z_stream& z, int last, Data_Feed& feed, const char** damage,
                                const uint32_t* adler = nullptr) {
  auto ended = [&](int r) -> std::optional<Png_Checksum> {
    if (r == Z_STREAM_END) {
      if (!adler) return Png_Checksum::MATCHES;
      uint8_t b[4];
      if (!take_bytes(z, feed, b, 4)) return Png_Checksum::MISSING;
      const uint32_t stored = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
      return stored == *adler ? Png_Checksum::MATCHES : Png_Checksum::WRONG;
    }
    if (r == Z_DATA_ERROR) {
      if (z.msg && std::strcmp(z.msg, "incorrect data check") == 0) return Png_Checksum::WRONG;
      *damage = z.msg;
      return Png_Checksum::DAMAGED;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) {
      *damage = z.msg;
      return Png_Checksum::DAMAGED;
    }
    return std::nullopt;
  };
  if (std::optional<Png_Checksum> e = ended(last)) return *e;
  uint8_t none = 0;
  for (;;) {
    if (z.avail_in == 0 && !feed()) return Png_Checksum::MISSING;
    z.next_out = &none;
    z.avail_out = 0;
    const int r = inflate(&z, Z_NO_FLUSH);
    if (std::optional<Png_Checksum> e = ended(r)) return *e;
    if (r == Z_BUF_ERROR && z.avail_in > 0) return Png_Checksum::NOT_REACHED;  // it needs room for more rows
  }
}

// The passes of a picture: their rows and each row's bytes after its filter
// byte (one pass, the picture, when not interlaced; passes without pixels
// have no rows in the data).
struct Png_Pass {
  uint32_t x0, dx, y0, dy;
  size_t columns, rows, bytes;
};
std::vector<Png_Pass> png_passes(const Png_Layout& l) {
  std::vector<Png_Pass> passes;
  const uint64_t bits = uint64_t(l.channels) * l.depth;
  for (int pass = 0; pass < (l.interlaced ? 7 : 1); ++pass) {
    Png_Pass p{};
    p.x0 = l.interlaced ? PASS_X0[pass] : 0;
    p.dx = l.interlaced ? PASS_DX[pass] : 1;
    p.y0 = l.interlaced ? PASS_Y0[pass] : 0;
    p.dy = l.interlaced ? PASS_DY[pass] : 1;
    if (p.x0 < l.width && p.y0 < l.height) {
      p.columns = (l.width - p.x0 + p.dx - 1) / p.dx;
      p.rows = (l.height - p.y0 + p.dy - 1) / p.dy;
      p.bytes = size_t((p.columns * bits + 7) / 8);
    }
    passes.push_back(p);
  }
  return passes;
}

}  // namespace

bool png_layout(std::span<const uint8_t> file, Png_Layout* out) {
  static constexpr uint8_t SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 + 25 || std::memcmp(file.data(), SIGNATURE, 8) != 0) return false;
  if (be32(file, 8) != 13 || !chunk_is(file, 8, "IHDR")) return false;
  Png_Layout l;
  l.width = be32(file, 16);
  l.height = be32(file, 20);
  l.depth = file[24];
  const uint8_t colour = file[25];
  l.channels = colour == 0 || colour == 3 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
  l.interlaced = file[28] == 1;
  const bool depth_known = l.depth == 1 || l.depth == 2 || l.depth == 4 || l.depth == 8 || l.depth == 16;
  if (l.channels == 0 || !depth_known || file[26] != 0 || file[27] != 0 || file[28] > 1) return false;
  if (l.width == 0 || l.height == 0) return false;
  l.paletted = colour == 3;
  // The bounds the general decoder keeps (a palette's pixel counted as four
  // samples), so that the same files read whichever decodes them.
  const uint32_t counted = l.paletted ? 4 : l.channels;
  l.direct = (l.paletted || l.depth == 8 || l.depth == 16) && (uint32_t(1) << 30) / l.width / counted >= l.height;
  // Every chunk up to IEND: image data gathered wherever it lies, ancillary
  // chunks skipped. The palette and transparency chunks are taken where
  // both decoders read them alike: one palette of whole entries before the
  // data, and after it (or, for grey and RGB, before the data) one
  // transparency chunk of at most an alpha an entry its indices reach, or
  // of a key within the depth's range, which is all the reader's chunk walk
  // leaves. Any other of them, or a critical chunk of another kind, is the
  // general decoder's.
  size_t entries = 0;
  bool has_palette = false, has_transparency = false;
  for (size_t at = 8 + 25; at + 12 <= file.size();) {
    const uint64_t length = be32(file, at);
    if (length > file.size() - at - 12) return false;
    if (chunk_is(file, at, "IEND")) {
      if (l.paletted && !has_palette) l.direct = false;
      l.out_channels = l.paletted ? (has_transparency ? 4 : 3) : uint8_t(l.channels + (l.keyed ? 1 : 0));
      *out = std::move(l);
      return !out->data.empty();
    }
    const bool before_data = l.data.empty();
    if (chunk_is(file, at, "CgBI")) l.raw_deflate = true;
    if (chunk_is(file, at, "IDAT")) {
      l.data.emplace_back(at + 8, size_t(length));
    } else if (chunk_is(file, at, "PLTE")) {
      // A suggested palette of a colour file changes nothing.
      if (l.paletted) {
        if (has_palette || !before_data || length % 3 != 0 || length / 3 > 256 || length == 0) l.direct = false;
        has_palette = true;
        // The entries an index of the depth can reach, and no more than the
        // palette holds: a longer transparency chunk is not taken.
        entries = std::min({size_t(length / 3), size_t(256), size_t(1) << std::min<uint8_t>(l.depth, 8)});
        l.palette.assign(256 * 4, 0);
        for (size_t i = 0; i < 256; ++i) l.palette[i * 4 + 3] = 255;
        for (size_t i = 0; i < entries; ++i) std::memcpy(&l.palette[i * 4], &file[at + 8 + i * 3], 3);
      }
    } else if (chunk_is(file, at, "tRNS")) {
      const size_t data = at + 8;
      if (has_transparency || !before_data || (l.paletted && (!has_palette || length > entries))) {
        l.direct = false;
      } else if (l.paletted) {
        for (size_t i = 0; i < length; ++i) l.palette[i * 4 + 3] = file[data + i];
      } else if ((colour == 0 && length == 2) || (colour == 2 && length == 6)) {
        l.keyed = true;
        for (size_t k = 0; k < length / 2; ++k) {
          l.key[k] = uint16_t(file[data + 2 * k] << 8 | file[data + 2 * k + 1]);
          if (l.key[k] >> l.depth != 0) l.direct = false;  // a key the samples cannot hold
        }
      } else {
        l.direct = false;
      }
      has_transparency = true;
    } else if (chunk_is(file, at, "IHDR") || chunk_is(file, at, "CgBI") || !(file[at + 4] & 0x20)) {
      l.direct = false;
    }
    at += 12 + size_t(length);
  }
  return false;
}

namespace {

// Inflates the image data with zlib into `rows` (exactly the filtered rows'
// bytes), saying where the stream stands once they are all there, or how it
// ends or breaks before: the slow way, which knows zlib's words for what is
// wrong.
void inflate_rows_slowly(std::span<const uint8_t> file, const Png_Layout& l, std::span<uint8_t> rows,
                         Png_Data_Report* report, size_t* got) {
  z_stream z{};
  if (inflateInit2(&z, l.raw_deflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) return;
  Data_Feed feed{file, &l, &z};
  z.next_out = rows.data();
  size_t left = rows.size();
  int r = Z_OK;
  while (left > 0) {
    if (z.avail_in == 0 && !feed()) {
      r = Z_BUF_ERROR;
      break;
    }
    uint8_t* from = z.next_out;
    z.avail_out = uInt(std::min<size_t>(left, size_t(1) << 30));
    r = inflate(&z, Z_NO_FLUSH);
    left -= size_t(z.next_out - from);
    if (left > 0 && r != Z_OK && r != Z_BUF_ERROR) break;  // the stream ends or breaks before the last row
  }
  *got = rows.size() - left;
  report->rows_whole = left == 0;
  if (report->rows_whole) {
    report->checksum = checksum_past_rows(z, r, feed, &report->damage);
  } else if (r != Z_STREAM_END && r != Z_BUF_ERROR) {
    report->checksum = Png_Checksum::DAMAGED;
    report->damage = z.msg;
  }
  inflateEnd(&z);
}

}  // namespace

uint64_t png_filtered_bytes(const Png_Layout& l) {
  uint64_t n = 0;
  for (const Png_Pass& p : png_passes(l)) n += uint64_t(p.rows) * (p.bytes + 1);
  return n;
}

Png_Data_Report png_inflate_data(std::span<const uint8_t> file, const Png_Layout& l, std::span<uint8_t> rows,
                                 const Allocator& a) {
  Png_Data_Report report;
  size_t got = 0;
  // A whole stream that holds the rows, its checksum right, inflates in one
  // call from the data in one piece (the chunks' bytes side by side).
  size_t packed_bytes = 0;
  for (const auto& [at, n] : l.data) packed_bytes += n;
  uint8_t* gathered = nullptr;
  const uint8_t* packed = file.data() + l.data.front().first;
  if (l.data.size() > 1) {
    gathered = static_cast<uint8_t*>(a.alloc(packed_bytes));
    if (gathered) {
      size_t put = 0;
      for (const auto& [at, n] : l.data) {
        std::memcpy(gathered + put, file.data() + at, n);
        put += n;
      }
    }
    packed = gathered;
  }
  // libdeflate takes every window as 32 KiB, so a stream announcing a
  // smaller one (which zlib holds it to) is zlib's.
  if (packed && (l.raw_deflate || (packed_bytes > 0 && packed[0] >> 4 == 7))) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t in = 0, out = 0;
    const libdeflate_result r =
        !d              ? LIBDEFLATE_BAD_DATA
        : l.raw_deflate ? libdeflate_deflate_decompress_ex(d, packed, packed_bytes, rows.data(), rows.size(), &in, &out)
                        : libdeflate_zlib_decompress_ex(d, packed, packed_bytes, rows.data(), rows.size(), &in, &out);
    if (d) libdeflate_free_decompressor(d);
    if (r == LIBDEFLATE_SUCCESS && out == rows.size()) {
      report.rows_whole = true;
      report.checksum = Png_Checksum::MATCHES;
      got = out;
    }
  }
  if (gathered) a.free(gathered, packed_bytes);
  // Anything else (a stream that ends, breaks or goes on, a checksum wrong
  // or missing) is told apart by zlib, which inflates the rows again.
  if (!report.rows_whole) inflate_rows_slowly(file, l, rows, &report, &got);
  // The first row whose filter byte is no filter, among the rows inflated.
  const std::vector<Png_Pass> passes = png_passes(l);
  size_t at = 0;
  for (size_t pass = 0; pass < passes.size() && !report.bad_filter; ++pass)
    for (size_t row = 0; row < passes[pass].rows && at < got; ++row, at += passes[pass].bytes + 1)
      if (rows[at] > 4) {
        report.bad_filter = true;
        report.filter_pass = l.interlaced ? uint8_t(pass + 1) : 0;
        report.filter_row = uint32_t(row);
        report.filter = rows[at];
        break;
      }
  return report;
}

Png_Stored png_with_stored_data(std::vector<uint8_t>* file, const Png_Layout& l, const Allocator& a,
                                Png_Data_Report* report) {
  constexpr size_t BLOCK = 65535;          // the most a stored block holds
  constexpr size_t BLOCKS_PER_CHUNK = 16;  // about 1 MiB of rows a data chunk
  const uint64_t filtered = png_filtered_bytes(l);
  const size_t head = l.raw_deflate ? 0 : 2, tail = l.raw_deflate ? 0 : 4;  // the zlib header and checksum
  const size_t blocks = size_t((filtered + BLOCK - 1) / BLOCK);
  const size_t chunks = (blocks + BLOCKS_PER_CHUNK - 1) / BLOCKS_PER_CHUNK;
  const std::vector<uint8_t>& old = *file;
  const size_t prefix = l.data.front().first - 8;  // the chunks before the first data chunk
  // The chunks after it but the data chunks, IEND the last of them.
  std::vector<std::pair<size_t, size_t>> others;
  size_t others_bytes = 0;
  for (size_t at = prefix; at + 12 <= old.size();) {
    const size_t length = size_t(be32(old, at));
    if (!chunk_is(old, at, "IDAT")) {
      others.emplace_back(at, 12 + length);
      others_bytes += 12 + length;
    }
    if (chunk_is(old, at, "IEND")) break;
    at += 12 + length;
  }
  const uint64_t total = prefix + 12 * uint64_t(chunks) + head + 5 * uint64_t(blocks) + filtered + tail + others_bytes;
  if (total > uint64_t(INT_MAX)) return Png_Stored::TOO_LARGE;
  std::vector<uint8_t> out(static_cast<size_t>(total));
  std::memcpy(out.data(), old.data(), prefix);
  // Where each block's bytes go: behind its chunk's header (the first
  // chunk's behind the zlib header too) and its own five bytes.
  auto chunk_at = [&](size_t k) { return prefix + k * (12 + BLOCKS_PER_CHUNK * (5 + BLOCK)) + (k > 0 ? head : 0); };
  auto block_at = [&](size_t i) {
    const size_t k = i / BLOCKS_PER_CHUNK;
    return chunk_at(k) + 8 + (k == 0 ? head : 0) + (i % BLOCKS_PER_CHUNK) * (5 + BLOCK) + 5;
  };
  // The rows inflate where the first block's bytes go, then each block
  // moves up to its place, the last first.
  const std::span<uint8_t> rows(out.data() + block_at(0), size_t(filtered));
  *report = png_inflate_data(old, l, rows, a);
  if (!report->rows_whole || report->bad_filter) return Png_Stored::NOT_WHOLE;
  for (size_t i = blocks; i-- > 1;)
    std::memmove(out.data() + block_at(i), rows.data() + i * BLOCK, std::min<uint64_t>(BLOCK, filtered - i * BLOCK));
  auto put32 = [&](size_t at, uint32_t v) {
    out[at] = uint8_t(v >> 24), out[at + 1] = uint8_t(v >> 16), out[at + 2] = uint8_t(v >> 8), out[at + 3] = uint8_t(v);
  };
  const uint32_t adler = uint32_t(libdeflate_adler32(1, rows.data(), rows.size()));
  for (size_t k = 0; k < chunks; ++k) {
    const size_t first = k * BLOCKS_PER_CHUNK, last = std::min(blocks, first + BLOCKS_PER_CHUNK);
    const size_t start = chunk_at(k);
    size_t at = start + 8;
    if (k == 0 && head) {
      out[at++] = 0x78;  // deflate, a 32 KiB window
      out[at++] = 0x01;
    }
    for (size_t i = first; i < last; ++i) {
      const size_t n = size_t(std::min<uint64_t>(BLOCK, filtered - i * BLOCK));
      out[at] = i + 1 == blocks ? 1 : 0;
      out[at + 1] = uint8_t(n), out[at + 2] = uint8_t(n >> 8), out[at + 3] = uint8_t(~n),
               out[at + 4] = uint8_t(~n >> 8);
      at += 5 + n;
    }
    if (k + 1 == chunks && tail) {
      put32(at, adler);
      at += 4;
    }
    put32(start, uint32_t(at - start - 8));
    std::memcpy(&out[start + 4], "IDAT", 4);
    put32(at, uint32_t(libdeflate_crc32(0, &out[start + 4], at - start - 4)));
  }
  size_t at = size_t(total - others_bytes);
  for (const auto& [from, n] : others) {
    std::memcpy(out.data() + at, old.data() + from, n);
    at += n;
  }
  file->swap(out);
  return Png_Stored::STORED;
}

uint64_t png_direct_bytes(const Png_Layout& l) {
  return uint64_t(l.width) * l.height * l.out_channels * (l.paletted ? 1 : l.depth / 8);
}

namespace {

// A filtered row's samples, unfiltered, as the layer holds them: palette
// indices (of any depth) as their entries' colours, a keyed colour with its
// alpha, 16-bit samples little-endian; `columns` pixels from `in` to `out`,
// each `step` bytes after the one before (the layer's pixel size, or a
// multiple of it in an interlace pass). Each layout has its own instance,
// with its channels and depth fixed, chosen once a picture (`expander_for`).
// `lookup` is the palette's 4-byte entries, or for indices of fewer than 8
// bits what each byte of indices expands to (`Png_Byte_Lookup`).
using Expand = void (*)(const Png_Layout& l, const uint8_t* lookup, const uint8_t* in, uint8_t* out, size_t columns,
                        size_t step);

// 8-bit indices to N-byte colours (RGB or RGBA).
template <size_t N>
void expand_palette8(const Png_Layout&, const uint8_t* palette, const uint8_t* in, uint8_t* out, size_t columns,
                     size_t step) {
  if (N == 3 && step == 3 && columns > 0) {
    // Each entry stored whole, its fourth byte overwritten by the next
    // pixel's; the last pixel takes its three bytes alone.
    for (size_t c = 0; c + 1 < columns; ++c, out += 3) std::memcpy(out, palette + in[c] * 4, 4);
    std::memcpy(out, palette + in[columns - 1] * 4, 3);
    return;
  }
  for (size_t c = 0; c < columns; ++c, out += step) std::memcpy(out, palette + in[c] * 4, N);
}

// What each byte of indices of DEPTH bits expands to: the colours of its
// 8 / DEPTH pixels side by side, N bytes each, first pixel in the high bits.
struct Png_Byte_Lookup {
  uint8_t bytes[256 * 8 * 4];
};
void fill_byte_lookup(const Png_Layout& l, Png_Byte_Lookup* out) {
  const unsigned depth = l.depth, per_byte = 8 / depth, mask = (1u << depth) - 1, n = l.out_channels;
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned k = 0; k < per_byte; ++k)
      std::memcpy(&out->bytes[(b * per_byte + k) * n], &l.palette[((b >> (8 - depth * (k + 1))) & mask) * 4], n);
}

// Indices of 1, 2 or 4 bits to N-byte colours, a byte of them at a time
// through the byte lookup.
template <unsigned DEPTH, size_t N>
void expand_packed(const Png_Layout&, const uint8_t* lookup, const uint8_t* in, uint8_t* out, size_t columns,
                   size_t step) {
  constexpr size_t PER_BYTE = 8 / DEPTH, SPAN = PER_BYTE * N;
  if (step == N) {
    const size_t whole = columns / PER_BYTE, rest = columns % PER_BYTE;
    for (size_t i = 0; i < whole; ++i, out += SPAN) std::memcpy(out, lookup + in[i] * SPAN, SPAN);
    if (rest > 0) std::memcpy(out, lookup + in[whole] * SPAN, rest * N);
    return;
  }
  for (size_t c = 0; c < columns; ++c, out += step)
    std::memcpy(out, lookup + in[c / PER_BYTE] * SPAN + (c % PER_BYTE) * N, N);
}

// Grey or RGB samples of IN bytes a pixel (one or three channels, 8 or 16
// bits) with their key's alpha, into a Word of the layer's pixel: the pixel
// is compared with the key as one word, 16-bit samples swap their bytes to
// little-endian, and the alpha (0 for the key, all ones otherwise) fills
// the bytes after the samples.
template <size_t IN, typename Word>
void expand_keyed(const Png_Layout& l, const uint8_t*, const uint8_t* in, uint8_t* out, size_t columns, size_t step) {
  constexpr bool SIXTEEN = IN % 2 == 0;
  constexpr size_t CHANNELS = SIXTEEN ? IN / 2 : IN;
  static_assert(sizeof(Word) == (SIXTEEN ? 2 : 1) * (CHANNELS + 1));
  // The key as the file's bytes hold it, and the alpha's bytes.
  uint8_t key_bytes[sizeof(Word)] = {}, alpha_bytes[sizeof(Word)] = {};
  for (size_t k = 0; k < CHANNELS; ++k) {
    if (SIXTEEN) {
      key_bytes[2 * k] = uint8_t(l.key[k] >> 8);
      key_bytes[2 * k + 1] = uint8_t(l.key[k]);
    } else {
      key_bytes[k] = uint8_t(l.key[k]);
    }
  }
  for (size_t b = IN; b < sizeof(Word); ++b) alpha_bytes[b] = 0xFF;
  Word key, alpha;
  std::memcpy(&key, key_bytes, sizeof(Word));
  std::memcpy(&alpha, alpha_bytes, sizeof(Word));
  // Each sample's two bytes swapped whichever the host's order: the mask
  // takes every other byte of the word, which the shifts move by one.
  constexpr Word EVEN = Word(0x00FF00FF00FF00FFULL);
  for (size_t c = 0; c < columns; ++c, in += IN, out += step) {
    Word v = 0;
    std::memcpy(&v, in, IN);
    const Word a = v == key ? Word(0) : alpha;
    if constexpr (SIXTEEN) v = Word(((v & EVEN) << 8) | ((v >> 8) & EVEN));
    v = Word(v | a);
    std::memcpy(out, &v, sizeof(Word));
  }
}

// The row expansion of the layout, for the kinds the layer does not take
// as the file holds them (palettes and keyed samples); nullptr otherwise.
Expand expander_for(const Png_Layout& l) {
  const bool rgba = l.out_channels == 4;
  if (l.paletted) switch (l.depth) {
      case 1:
        return rgba ? expand_packed<1, 4> : expand_packed<1, 3>;
      case 2:
        return rgba ? expand_packed<2, 4> : expand_packed<2, 3>;
      case 4:
        return rgba ? expand_packed<4, 4> : expand_packed<4, 3>;
      case 8:
        return rgba ? expand_palette8<4> : expand_palette8<3>;
      default:
        return nullptr;
    }
  if (!l.keyed) return nullptr;
  if (l.channels == 1) return l.depth == 8 ? expand_keyed<1, uint16_t> : expand_keyed<2, uint32_t>;
  if (l.channels == 3) return l.depth == 8 ? expand_keyed<3, uint32_t> : expand_keyed<6, uint64_t>;
  return nullptr;
}

}  // namespace

Png_Direct_Result png_direct_decode(std::span<const uint8_t> file, const Png_Layout& l, std::span<uint8_t> pixels,
                                    const Allocator& a, Png_Data_Report* report) {
  // A filtered row's bytes a pixel (at least one, for samples of fewer
  // than 8 bits), and the layer's.
  const size_t bpp = std::max<size_t>(1, size_t(l.channels) * l.depth / 8);
  const size_t out_bpp = size_t(l.out_channels) * (l.paletted ? 1 : l.depth / 8);
  const Unfilter unfilter = unfilter_for(bpp);
  if (pixels.size() != png_direct_bytes(l) || unfilter == nullptr) return Png_Direct_Result::UNDECODABLE;
  // Of the widest row, filtered and unfiltered in the layer.
  const size_t stride = (size_t(l.width) * l.channels * l.depth + 7) / 8, out_stride = size_t(l.width) * out_bpp;
  // The batch holds whole filtered rows of the widest pass (each behind its
  // filter byte): as many as fit PNG_DIRECT_BATCH_BYTES, at most half the
  // picture's rows, at least one. `prior` holds the row above a batch's
  // first row, unfiltered.
  const size_t filtered = stride + 1;
  const size_t half_rows = std::max<size_t>(1, (size_t(l.height) + 1) / 2);
  const size_t batch_rows = std::clamp<size_t>(PNG_DIRECT_BATCH_BYTES / filtered, 1, half_rows);
  const size_t batch_bytes = batch_rows * filtered;
  auto* batch = static_cast<uint8_t*>(a.alloc(batch_bytes));
  if (!batch) return Png_Direct_Result::UNDECODABLE;
  auto* prior = static_cast<uint8_t*>(a.alloc(stride));
  if (!prior) {
    a.free(batch, batch_bytes);
    return Png_Direct_Result::UNDECODABLE;
  }

  // The deflate stream is inflated raw, its header read here and its
  // checksum computed over the rows by libdeflate, faster than zlib's.
  z_stream z{};
  Data_Feed feed{file, &l, &z};
  const int window_bits = zlib_window_bits(z, feed);
  if (window_bits == 0 || inflateInit2(&z, -window_bits) != Z_OK) {
    a.free(prior, stride);
    a.free(batch, batch_bytes);
    return Png_Direct_Result::UNDECODABLE;
  }
  uint32_t adler = 1;
  // What the last inflate call returned: the one that gives the last row
  // may also have found the stream's end and its checksum.
  int last = Z_OK;
  // Inflates exactly `n` bytes into `to`, feeding the chunks as they run
  // out. An error found once the bytes are all there lies past them: the
  // next batch meets it, or, past the last row, the checksum does.
  auto inflate_into = [&](uint8_t* to, size_t n) {
    z.next_out = to;
    z.avail_out = uInt(n);
    while (z.avail_out > 0) {
      if (z.avail_in == 0) {
        if (!feed()) return Png_Direct_Result::DATA_ENDS_EARLY;
        continue;
      }
      last = inflate(&z, Z_NO_FLUSH);
      if (last == Z_STREAM_END)
        return z.avail_out == 0 ? Png_Direct_Result::DECODED : Png_Direct_Result::DATA_ENDS_EARLY;
      if (last != Z_OK && last != Z_BUF_ERROR)
        return z.avail_out == 0 ? Png_Direct_Result::DECODED : Png_Direct_Result::UNDECODABLE;
    }
    return Png_Direct_Result::DECODED;
  };
  // A row whose filter byte is no filter: which it is, in the report.
  auto bad_filter = [&](int pass, size_t row, uint8_t filter) {
    report->bad_filter = true;
    report->filter_pass = l.interlaced ? uint8_t(pass + 1) : 0;
    report->filter_row = uint32_t(row);
    report->filter = filter;
    return Png_Direct_Result::BAD_FILTER;
  };

  const Expand expand = expander_for(l);
  Png_Byte_Lookup byte_lookup;
  const uint8_t* lookup = l.paletted ? l.palette.data() : nullptr;
  if (l.paletted && l.depth < 8) {
    fill_byte_lookup(l, &byte_lookup);
    lookup = byte_lookup.bytes;
  }

  Png_Direct_Result result = Png_Direct_Result::DECODED;
  for (int pass = 0; result == Png_Direct_Result::DECODED && pass < (l.interlaced ? 7 : 1); ++pass) {
    const uint32_t x0 = l.interlaced ? PASS_X0[pass] : 0, dx = l.interlaced ? PASS_DX[pass] : 1;
    const uint32_t y0 = l.interlaced ? PASS_Y0[pass] : 0, dy = l.interlaced ? PASS_DY[pass] : 1;
    if (x0 >= l.width || y0 >= l.height) continue;  // an empty pass has no rows in the data
    const size_t columns = (l.width - x0 + dx - 1) / dx, bytes = (columns * l.channels * l.depth + 7) / 8;
    const size_t rows = (l.height - y0 + dy - 1) / dy;
    const size_t per_batch = batch_bytes / (bytes + 1);
    // 8-bit rows whose pixels lie side by side, as the layer holds them, go
    // from the batch straight to their place, under the pass's row above
    // them there.
    const bool in_place = l.depth == 8 && !l.paletted && !l.keyed && dx == 1;
    std::memset(prior, 0, bytes);
    for (size_t r = 0; r < rows; r += per_batch) {
      const size_t n = std::min(per_batch, rows - r);
      result = inflate_into(batch, n * (bytes + 1));
      if (result != Png_Direct_Result::DECODED) break;
      adler = uint32_t(libdeflate_adler32(adler, batch, n * (bytes + 1)));
      for (size_t j = 0; j < n; ++j) {
        uint8_t* row = batch + j * (bytes + 1);
        const uint32_t y = y0 + uint32_t(r + j) * dy;
        uint8_t* out = pixels.data() + size_t(y) * out_stride + size_t(x0) * out_bpp;
        if (in_place) {
          if (!unfilter(row[0], row + 1, out, y == y0 ? prior : out - size_t(dy) * out_stride, bytes)) {
            result = bad_filter(pass, r + j, row[0]);
            break;
          }
          continue;
        }
        const uint8_t* above = j == 0 ? prior : row - bytes;  // the previous row's samples end where this row starts
        if (!unfilter(row[0], row + 1, row + 1, above, bytes)) {
          result = bad_filter(pass, r + j, row[0]);
          break;
        }
        // Samples go to the layer in its order: 16-bit ones little-endian.
        const uint8_t* in = row + 1;
        if (expand) {
          expand(l, lookup, in, out, columns, dx * out_bpp);
        } else if (l.depth == 8) {
          for (size_t c = 0; c < columns; ++c, in += bpp, out += dx * bpp) std::memcpy(out, in, bpp);
        } else if (dx == 1) {
          for (size_t s = 0; s < bytes; s += 2) {
            out[s] = in[s + 1];
            out[s + 1] = in[s];
          }
        } else {
          for (size_t c = 0; c < columns; ++c, in += bpp, out += dx * bpp)
            for (size_t s = 0; s < bpp; s += 2) {
              out[s] = in[s + 1];
              out[s + 1] = in[s];
            }
        }
      }
      if (result != Png_Direct_Result::DECODED) break;
      if (!in_place) std::memcpy(prior, batch + (n - 1) * (bytes + 1) + 1, bytes);
    }
  }
  report->rows_whole = result == Png_Direct_Result::DECODED;
  if (result == Png_Direct_Result::DECODED)
    report->checksum = checksum_past_rows(z, last, feed, &report->damage, &adler);
  inflateEnd(&z);
  a.free(prior, stride);
  a.free(batch, batch_bytes);
  return result;
}

}  // namespace qam
