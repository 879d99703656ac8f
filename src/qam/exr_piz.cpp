// The inverse of PIZ's wavelet transform. Each level of the transform pairs
// values p apart in both directions (p halving from level to level down to
// 1) and undoes a lifting step on each pair, first down the columns, then
// along the lines. The finest level, pairs of neighbours, is three quarters
// of the work: with contiguous values it runs on eight values at a time,
// lines of pairs handled as 32-bit words whose low half is the first value
// (little-endian); the next level, pairs two apart, likewise in 32- and
// 64-bit words. The result is the same value for value.
#include "qam/exr_piz.h"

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

// One level of the transform, every value by itself: the reference order.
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

}  // namespace qam
