// The inverse of PIZ's wavelet transform. Each level of the transform pairs
// values p apart in both directions (p halving from level to level down to
// 1) and undoes a lifting step on each pair, first down the columns, then
// along the lines. The finest level, pairs of neighbours, is three quarters
// of the work: with contiguous values it runs on eight values at a time,
// lines of pairs handled as 32-bit words whose low half is the first value
// (little-endian); the next level, pairs two apart, likewise in 32- and
// 64-bit words. The result is the same value for value.
#include "qam/exr_piz.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qam {

namespace {

// One lifting step undone: low l and high h back to the values a and b.
// Small tables (every value below 2^14) were transformed with 16-bit
// signed arithmetic, the others modulo 2^16 around an offset of 2^15.
template <bool W14>
inline void lift(uint16_t l, uint16_t h, uint16_t& a, uint16_t& b) {
  if constexpr (W14) {
    const uint16_t half = uint16_t(int16_t(h) >> 1);  // arithmetic: h is signed
    const uint16_t aa = uint16_t(l + (h & 1) + half);
    a = aa;
    b = uint16_t(aa - h);
  } else {
    const uint16_t bb = uint16_t(l - (h >> 1));
    a = uint16_t(h + bb - 0x8000);
    b = bb;
  }
}

// One level of the transform, every value by itself, in the order the
// transform was defined in.
template <bool W14>
void level_scalar(uint16_t* in, int nx, int ox, int ny, int oy, int p) {
  const int p2 = p * 2;
  const long oy1 = long(oy) * p, ox1 = long(ox) * p;
  int y = 0;
  for (; y <= ny - p2; y += p2) {
    uint16_t* line = in + long(y) * oy;
    int x = 0;
    for (; x <= nx - p2; x += p2) {
      uint16_t* p00 = line + long(x) * ox;
      uint16_t* p01 = p00 + ox1;
      uint16_t* p10 = p00 + oy1;
      uint16_t* p11 = p10 + ox1;
      uint16_t i00, i01, i10, i11;
      lift<W14>(*p00, *p10, i00, i10);
      lift<W14>(*p01, *p11, i01, i11);
      lift<W14>(i00, i01, *p00, *p01);
      lift<W14>(i10, i11, *p10, *p11);
    }
    if (nx & p) {  // a last column without a partner: down only
      uint16_t* p00 = line + long(x) * ox;
      uint16_t* p10 = p00 + oy1;
      lift<W14>(*p00, *p10, *p00, *p10);
    }
  }
  if (ny & p) {  // a last line without a partner: along only
    uint16_t* line = in + long(y) * oy;
    for (int x = 0; x <= nx - p2; x += p2) {
      uint16_t* p00 = line + long(x) * ox;
      uint16_t* p01 = p00 + ox1;
      lift<W14>(*p00, *p01, *p00, *p01);
    }
  }
}

using u16x8 = uint16_t __attribute__((vector_size(16)));
using i16x8 = int16_t __attribute__((vector_size(16)));
using u32x4 = uint32_t __attribute__((vector_size(16)));
using i32x4 = int32_t __attribute__((vector_size(16)));

// Down the columns: line a holds the lows, line b the highs of n pairs.
template <bool W14>
void lift_down(uint16_t* a, uint16_t* b, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    u16x8 l, h;
    std::memcpy(&l, a + i, sizeof l);
    std::memcpy(&h, b + i, sizeof h);
    u16x8 ra, rb;
    if constexpr (W14) {
      ra = l + (h & 1) + u16x8(i16x8(h) >> 1);
      rb = ra - h;
    } else {
      rb = l - (h >> 1);
      ra = h + rb - 0x8000;
    }
    std::memcpy(a + i, &ra, sizeof ra);
    std::memcpy(b + i, &rb, sizeof rb);
  }
  for (; i < n; ++i) lift<W14>(a[i], b[i], a[i], b[i]);
}

// Along a line of n neighbouring pairs, each pair one 32-bit word.
template <bool W14>
void lift_along(uint16_t* line, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    u32x4 w;
    std::memcpy(&w, line + 2 * i, sizeof w);
    const u32x4 l = w & 0xFFFF;
    u32x4 a, b;
    if constexpr (W14) {
      const u32x4 h = u32x4(i32x4(w) >> 16);  // sign-extended
      a = l + (h & 1) + u32x4(i32x4(h) >> 1);
      b = a - h;
    } else {
      const u32x4 h = w >> 16;
      b = (l - (h >> 1)) & 0xFFFF;
      a = h + b - 0x8000;
    }
    const u32x4 out = (a & 0xFFFF) | (b << 16);
    std::memcpy(line + 2 * i, &out, sizeof out);
  }
  for (; i < n; ++i) lift<W14>(line[2 * i], line[2 * i + 1], line[2 * i], line[2 * i + 1]);
}

using u64x2 = uint64_t __attribute__((vector_size(16)));

// Lanes of any width whose low 16 bits hold l and h: those bits of the
// results a and b, the rest of each lane unspecified. An arithmetic shift
// of a 16-bit value is its logical shift with the sign bit kept.
template <bool W14, typename V>
inline void lift_lanes(V l, V h, V& a, V& b) {
  if constexpr (W14) {
    a = l + (h & 1) + ((h >> 1) | (h & 0x8000));
    b = a - h;
  } else {
    b = l - ((h & 0xFFFF) >> 1);
    a = h + b - 0x8000;
  }
}

// The second finest level, down the columns: every other value of lines
// a and b (the low half of each of `words` 32-bit words) pairs with the
// one below it; the values between stay.
template <bool W14>
void lift_down_even(uint16_t* a, uint16_t* b, int words) {
  int i = 0;
  for (; i + 4 <= words; i += 4) {
    u32x4 wa, wb;
    std::memcpy(&wa, a + 2 * i, sizeof wa);
    std::memcpy(&wb, b + 2 * i, sizeof wb);
    u32x4 ra, rb;
    lift_lanes<W14>(wa & 0xFFFF, wb & 0xFFFF, ra, rb);
    wa = (wa & 0xFFFF0000u) | (ra & 0xFFFF);
    wb = (wb & 0xFFFF0000u) | (rb & 0xFFFF);
    std::memcpy(a + 2 * i, &wa, sizeof wa);
    std::memcpy(b + 2 * i, &wb, sizeof wb);
  }
  for (; i < words; ++i) lift<W14>(a[2 * i], b[2 * i], a[2 * i], b[2 * i]);
}

// The second finest level, along a line: in each of `words` 64-bit words,
// value 0 pairs with value 2; values 1 and 3 stay.
template <bool W14>
void lift_along_even(uint16_t* line, int words) {
  int i = 0;
  for (; i + 2 <= words; i += 2) {
    u64x2 w;
    std::memcpy(&w, line + 4 * i, sizeof w);
    u64x2 a, b;
    lift_lanes<W14>(w & 0xFFFF, (w >> 32) & 0xFFFF, a, b);
    w = (w & 0xFFFF0000FFFF0000u) | (a & 0xFFFF) | ((b & 0xFFFF) << 32);
    std::memcpy(line + 4 * i, &w, sizeof w);
  }
  for (; i < words; ++i) lift<W14>(line[4 * i], line[4 * i + 2], line[4 * i], line[4 * i + 2]);
}

// The second finest level with contiguous values: lines y and y + 2 pair
// up, and values x and x + 2 within a line, in blocks of four lines and
// four values.
template <bool W14>
void level_two_contiguous(uint16_t* in, int nx, int ny, int oy) {
  int y = 0;
  for (; y + 4 <= ny; y += 4) {
    uint16_t* a = in + long(y) * oy;
    uint16_t* b = a + 2 * long(oy);
    lift_down_even<W14>(a, b, nx / 2);  // with a last column of its own when nx & 2
    lift_along_even<W14>(a, nx / 4);
    lift_along_even<W14>(b, nx / 4);
  }
  if (ny & 2) lift_along_even<W14>(in + long(y) * oy, nx / 4);
}

// The finest level with contiguous values. Undoing each pair of lines
// down every column first and then along both lines gives what the
// reference's block by block order gives: the blocks do not overlap and
// each block's steps keep their order.
template <bool W14>
void level_one_contiguous(uint16_t* in, int nx, int ny, int oy) {
  const int pairs = nx / 2;
  int y = 0;
  for (; y + 2 <= ny; y += 2) {
    uint16_t* a = in + long(y) * oy;
    uint16_t* b = a + oy;
    lift_down<W14>(a, b, nx);  // the last column of an odd width goes down only
    lift_along<W14>(a, pairs);
    lift_along<W14>(b, pairs);
  }
  if (ny & 1) lift_along<W14>(in + long(y) * oy, pairs);
}

template <bool W14>
void decode(uint16_t* in, int nx, int ox, int ny, int oy) {
  const int n = nx < ny ? nx : ny;
  int p = 1;
  while (p <= n) p <<= 1;
  p >>= 2;  // the coarsest level pairs values half the largest power of two apart
  const bool fast = ox == 1 && std::endian::native == std::endian::little;
  for (; p >= 1; p >>= 1) {
    if (p == 1 && fast)
      level_one_contiguous<W14>(in, nx, ny, oy);
    else if (p == 2 && fast)
      level_two_contiguous<W14>(in, nx, ny, oy);
    else
      level_scalar<W14>(in, nx, ox, ny, oy, p);
  }
}

}  // namespace

void piz_wavelet_decode(uint16_t* values, int nx, int ox, int ny, int oy, uint16_t max_value) {
  if (max_value < (1 << 14))
    decode<true>(values, nx, ox, ny, oy);
  else
    decode<false>(values, nx, ox, ny, oy);
}

// ---------------------------------------------------------------- Huffman

namespace {

constexpr uint32_t SYMBOLS = 65537;  // every 16-bit value and the repeat symbol
constexpr int MAX_LENGTH = 58;
constexpr int SHORT_ZERO_RUN = 59;  // lengths 59-62: 2-5 unused symbols
constexpr int LONG_ZERO_RUN = 63;   // then 8 bits: 6-261 unused symbols
constexpr int SHORTEST_LONG_RUN = 6;
constexpr int LOOKUP_BITS = 11;
constexpr size_t STREAM_PADDING = 32;  // what refills may read past the codes

// A lookup entry: the bits its codes take (bits 0-7, first so that the
// decoding loop, which waits on them, has them straight from the load), the
// bits the first code takes (8-15), the entry's kind (16-23), the first
// value (32-47) and the second (48-63).
enum Lookup_Kind : uint64_t { LONG_CODE = 0, ONE = 1, TWO = 2, REPEAT = 3 };
uint64_t lookup_entry(Lookup_Kind kind, uint32_t first, uint32_t second, unsigned bits, unsigned first_bits) {
  return uint64_t(bits) | uint64_t(first_bits) << 8 | uint64_t(kind) << 16 | uint64_t(first & 0xFFFF) << 32 |
         uint64_t(second & 0xFFFF) << 48;
}
uint64_t entry_kind(uint64_t entry) { return (entry >> 16) & 0xFF; }

uint32_t read_u32_le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint64_t read_u64_be(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The codes as a bit stream, read most significant bit first through a
// 64-bit window: `window` holds the next bits from its top, `held` of them
// valid; a refill tops it up to at least 56 with one load.
struct Bit_Reader {
  const uint8_t* next;
  uint64_t window = 0;
  unsigned held = 0;
  void refill() {
    window |= read_u64_be(next) >> held;
    next += (63 - held) >> 3;
    held |= 56;
  }
  uint64_t peek(unsigned bits) const { return window >> (64 - bits); }
  void skip(unsigned bits) {
    window <<= bits;
    held -= bits;
  }
};

struct Code_Table {
  uint64_t start[MAX_LENGTH + 1] = {};  // the first code of each length
  uint32_t count[MAX_LENGTH + 1] = {};  // codes of each length
  uint32_t first[MAX_LENGTH + 1] = {};  // where each length's symbols begin in `sorted`
};

// Reads the code lengths of symbols lo..hi, 6 bits each, most significant
// first; lengths 59 and up stand for runs of unused symbols. The symbols
// used come out in order, each as symbol << 8 | length.
bool read_lengths(const uint8_t*& p, const uint8_t* end, uint32_t lo, uint32_t hi, std::vector<uint32_t>& used) {
  used.clear();
  uint64_t bits = 0;
  int held = 0;
  auto take = [&](int n, uint32_t* v) {
    while (held < n) {
      if (p >= end) return false;
      bits = bits << 8 | *p++;
      held += 8;
    }
    held -= n;
    *v = uint32_t(bits >> held) & ((1u << n) - 1);
    return true;
  };
  for (uint32_t i = lo; i <= hi; ++i) {
    uint32_t l = 0;
    if (!take(6, &l)) return false;
    uint32_t run = 0;
    if (l == LONG_ZERO_RUN) {
      if (!take(8, &run)) return false;
      run += SHORTEST_LONG_RUN;
    } else if (l >= SHORT_ZERO_RUN) {
      run = l - SHORT_ZERO_RUN + 2;
    } else {
      if (l > 0) used.push_back(i << 8 | l);
      continue;
    }
    if (i + run > hi + 1) return false;
    i += run - 1;
  }
  return true;
}

// Codes are canonical: the longest are the smallest numbers, and within a
// length codes follow the symbols' order. Only a complete prefix code (what
// building a Huffman code gives) is taken, so that no two codes overlap.
bool build_codes(const std::vector<uint32_t>& used, Code_Table& t, std::vector<uint32_t>& sorted) {
  for (uint32_t u : used) ++t.count[u & 0xFF];
  uint64_t code = 0;
  for (int l = MAX_LENGTH; l > 0; --l) {
    if ((code + t.count[l]) & 1) return false;  // a code without its sibling
    t.start[l] = code;
    code = (code + t.count[l]) >> 1;
  }
  if (code != 1) return false;  // codes left over, or too many of them
  uint32_t total = 0;
  for (int l = 1; l <= MAX_LENGTH; ++l) {
    t.first[l] = total;
    total += t.count[l];
  }
  sorted.resize(total);
  uint32_t filled[MAX_LENGTH + 1] = {};
  for (uint32_t u : used) {
    const uint32_t l = u & 0xFF;
    sorted[t.first[l] + filled[l]++] = u >> 8;
  }
  return true;
}

// Lookup entries for every LOOKUP_BITS-bit start of the stream: the code it
// begins with when that is short enough, and a second one when both fit.
void build_lookup(const Code_Table& t, const std::vector<uint32_t>& sorted, uint32_t repeat,
                  Piz_Huffman_Workspace& ws) {
  constexpr uint32_t SIZE = 1u << LOOKUP_BITS;
  ws.single.assign(SIZE, 0);  // symbol | bits << 20; 0: a longer code
  for (int l = 1; l <= LOOKUP_BITS; ++l)
    for (uint32_t k = 0; k < t.count[l]; ++k) {
      const uint32_t code = uint32_t(t.start[l]) + k, symbol = sorted[t.first[l] + k];
      const uint32_t from = code << (LOOKUP_BITS - l), to = (code + 1) << (LOOKUP_BITS - l);
      for (uint32_t i = from; i < to; ++i) ws.single[i] = symbol | uint32_t(l) << 20;
    }
  ws.lookup.resize(SIZE);
  for (uint32_t i = 0; i < SIZE; ++i) {
    const uint32_t a = ws.single[i], a_bits = a >> 20, a_symbol = a & 0xFFFFF;
    if (a_bits == 0) {
      ws.lookup[i] = lookup_entry(LONG_CODE, 0, 0, 0, 0);
    } else if (a_symbol == repeat) {
      ws.lookup[i] = lookup_entry(REPEAT, 0, 0, a_bits, a_bits);
    } else {
      // The bits after the first code, as far as they are known.
      const uint32_t b = ws.single[(i << a_bits) & (SIZE - 1)], b_bits = b >> 20, b_symbol = b & 0xFFFFF;
      if (b_bits != 0 && b_bits <= LOOKUP_BITS - a_bits && b_symbol != repeat)
        ws.lookup[i] = lookup_entry(TWO, a_symbol, b_symbol, a_bits + b_bits, a_bits);
      else
        ws.lookup[i] = lookup_entry(ONE, a_symbol, 0, a_bits, a_bits);
    }
  }
}

// What a lookup cannot give: a code longer than LOOKUP_BITS, and the
// repeat symbol with its count. The window holds at least 56 bits.
bool decode_slow(Bit_Reader& r, uint64_t entry, const Code_Table& t, const std::vector<uint32_t>& sorted,
                 uint32_t repeat, uint16_t* begin, uint16_t*& out, uint16_t* end) {
  uint32_t symbol = repeat;
  if (entry_kind(entry) == REPEAT) {
    r.skip(unsigned(entry >> 8) & 0xFF);
  } else {
    int l = LOOKUP_BITS + 1;
    for (; l <= MAX_LENGTH && unsigned(l) <= r.held; ++l)
      if (t.count[l] != 0 && r.peek(unsigned(l)) >= t.start[l]) break;
    if (l > MAX_LENGTH || unsigned(l) > r.held) return false;
    const uint64_t index = r.peek(unsigned(l)) - t.start[l];
    if (index >= t.count[l]) return false;
    symbol = sorted[t.first[l] + index];
    r.skip(unsigned(l));
    if (symbol != repeat) {
      *out++ = uint16_t(symbol);
      return true;
    }
    if (r.held < 8) r.refill();
  }
  const uint32_t times = uint32_t(r.peek(8));
  r.skip(8);
  if (out == begin || times > uint32_t(end - out)) return false;
  std::fill(out, out + times, out[-1]);
  out += times;
  return true;
}

}  // namespace

bool piz_huffman_decode(const uint8_t* in, size_t size, uint16_t* out, size_t count, Piz_Huffman_Workspace& ws) {
  if (size == 0) return count == 0;
  if (size < 20) return false;
  const uint32_t lo = read_u32_le(in), hi = read_u32_le(in + 4), n_bits = read_u32_le(in + 12);
  if (lo >= SYMBOLS || hi >= SYMBOLS || lo > hi) return false;
  const uint8_t* p = in + 20;
  const uint8_t* end = in + size;
  if (!read_lengths(p, end, lo, hi, ws.used)) return false;
  const size_t n_bytes = (size_t(n_bits) + 7) / 8;
  if (n_bytes > size_t(end - p)) return false;
  Code_Table table;
  if (!build_codes(ws.used, table, ws.sorted)) return false;
  const uint32_t repeat = hi;  // the last symbol of the table
  build_lookup(table, ws.sorted, repeat, ws);

  ws.stream.resize(n_bytes + STREAM_PADDING);
  std::memcpy(ws.stream.data(), p, n_bytes);
  std::memset(ws.stream.data() + n_bytes, 0, STREAM_PADDING);
  const uint8_t* stream = ws.stream.data();
  const uint8_t* stream_end = stream + n_bytes;
  const uint64_t* lookup = ws.lookup.data();
  Bit_Reader r{stream};
  uint16_t* o = out;
  uint16_t* const o_end = out + count;
  // Up to two values a lookup, as many lookups a refill as the 56 bits it
  // leaves hold, while there is room for their values; every refill reads
  // within the padding.
  constexpr int LOOKUPS_PER_REFILL = 56 / LOOKUP_BITS;
  static_assert(LOOKUPS_PER_REFILL == 5);
  while (r.next < stream_end && o_end - o >= 2 * LOOKUPS_PER_REFILL) {
    r.refill();
    uint64_t e = 0;
    bool slow = false;
#pragma GCC unroll 5
    for (int k = 0; k < LOOKUPS_PER_REFILL && !slow; ++k) {
      e = lookup[r.peek(LOOKUP_BITS)];
      const uint64_t kind = entry_kind(e);
      slow = kind != ONE && kind != TWO;
      if (!slow) {
        o[0] = uint16_t(e >> 32);
        o[1] = uint16_t(e >> 48);
        o += kind;
        r.skip(unsigned(e) & 0xFF);
      }
    }
    if (slow) {
      r.refill();  // the window's first bits stay: e is still theirs
      if (!decode_slow(r, e, table, ws.sorted, repeat, out, o, o_end)) return false;
    }
  }
  // The last values one at a time.
  while (o < o_end) {
    if (r.next > stream_end + 8) return false;  // far past the codes
    r.refill();
    const uint64_t e = lookup[r.peek(LOOKUP_BITS)];
    const uint64_t kind = entry_kind(e);
    if (kind == ONE || kind == TWO) {
      *o++ = uint16_t(e >> 32);
      r.skip(unsigned(e >> 8) & 0xFF);
    } else if (!decode_slow(r, e, table, ws.sorted, repeat, out, o, o_end)) {
      return false;
    }
  }
  // Every code read, and no more: an encoder counts the bits it wrote.
  const uint64_t used = uint64_t(r.next - stream) * 8 - r.held;
  return used == n_bits;
}

}  // namespace qam
