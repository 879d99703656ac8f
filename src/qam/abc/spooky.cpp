/*
 * Hashes a byte range to 128 bits by one of two routes, chosen by length. Input under 192 bytes
 * goes through spooky_short, which folds it into four words; longer input is taken in 96-byte
 * blocks over twelve words by spooky_mix and closed by three end_partial passes. Words are loaded
 * as little-endian on either route, so the digest does not depend on the host. Nothing is kept
 * between calls. A changed rotation, constant or statement order gives different digests, which no
 * longer match those already stored in archives.
 */
#include "qam/abc/spooky.h"

#include <bit>
#include <cstring>

namespace alembic {
namespace {

constexpr uint64_t SPOOKY_CONST = 0xDEADBEEFDEADBEEFull;
constexpr size_t NUM_VARS = 12;
constexpr size_t BLOCK_SIZE = NUM_VARS * 8;  // 96
constexpr size_t BUF_SIZE = 2 * BLOCK_SIZE;  // inputs below this take the short form

inline uint64_t rot(uint64_t x, int k) { return std::rotl(x, k); }

// Little-endian word loads at any alignment.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  // A copy instead of a pointer cast, because p may have any alignment and a cast would also break
  // the aliasing rules.
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Each of the twelve steps rotates one word, adds the next one and xors the sum into the word two
// places on. Each step reads what the one before it wrote, so the steps cannot be reordered.
inline void short_mix(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3) {
  h2 = rot(h2, 50); h2 += h3; h0 ^= h2;
  h3 = rot(h3, 52); h3 += h0; h1 ^= h3;
  h0 = rot(h0, 30); h0 += h1; h2 ^= h0;
  h1 = rot(h1, 41); h1 += h2; h3 ^= h1;
  h2 = rot(h2, 54); h2 += h3; h0 ^= h2;
  h3 = rot(h3, 48); h3 += h0; h1 ^= h3;
  h0 = rot(h0, 38); h0 += h1; h2 ^= h0;
  h1 = rot(h1, 37); h1 += h2; h3 ^= h1;
  h2 = rot(h2, 62); h2 += h3; h0 ^= h2;
  h3 = rot(h3, 34); h3 += h0; h1 ^= h3;
  h0 = rot(h0, 5);  h0 += h1; h2 ^= h0;
  h1 = rot(h1, 36); h1 += h2; h3 ^= h1;
}

inline void short_end(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3) {
  h3 ^= h2; h2 = rot(h2, 15); h3 += h2;
  h0 ^= h3; h3 = rot(h3, 52); h0 += h3;
  h1 ^= h0; h0 = rot(h0, 26); h1 += h0;
  h2 ^= h1; h1 = rot(h1, 51); h2 += h1;
  h3 ^= h2; h2 = rot(h2, 28); h3 += h2;
  h0 ^= h3; h3 = rot(h3, 9);  h0 += h3;
  h1 ^= h0; h0 = rot(h0, 47); h1 += h0;
  h2 ^= h1; h1 = rot(h1, 54); h2 += h1;
  h3 ^= h2; h2 = rot(h2, 32); h3 += h2;
  h0 ^= h3; h3 = rot(h3, 25); h0 += h3;
  h1 ^= h0; h0 = rot(h0, 63); h1 += h0;
}

Spooky_Digest spooky_short(const uint8_t* p, size_t length, uint64_t seed1, uint64_t seed2) {
  size_t remainder = length % 32;
  uint64_t a = seed1, b = seed2, c = SPOOKY_CONST, d = SPOOKY_CONST;

  // Length 50 runs one 32-byte group, then the 16-byte step, and leaves 2 bytes for the switch.
  // Length 20 skips the loop, since end equals p, and leaves 4.
  if (length > 15) {
    const uint8_t* end = p + (length / 32) * 32;
    for (; p < end; p += 32) {
      c += load64(p);
      d += load64(p + 8);
      short_mix(a, b, c, d);
      // These two words go in after the mix; the next short_mix or the closing short_end spreads
      // them.
      a += load64(p + 16);
      b += load64(p + 24);
    }
    if (remainder >= 16) {
      c += load64(p);
      d += load64(p + 8);
      short_mix(a, b, c, d);
      p += 16;
      remainder -= 16;
    }
  }

  // The length is below 192, so it fits the top byte of d. Tail bytes reach bit 55 of d at most
  // (p[14] shifted by 48), so they are never placed over it.
  d += uint64_t(length) << 56;
  // The remainder is 0 to 15 here. With 13, p[12] goes to bit 32 of d, load32 supplies bytes 8 to
  // 11 below it, and c takes bytes 0 to 7.
  switch (remainder) {
    case 15: d += uint64_t(p[14]) << 48; [[fallthrough]];
    case 14: d += uint64_t(p[13]) << 40; [[fallthrough]];
    case 13: d += uint64_t(p[12]) << 32; [[fallthrough]];
    case 12:
      d += load32(p + 8);
      c += load64(p);
      break;
    case 11: d += uint64_t(p[10]) << 16; [[fallthrough]];
    case 10: d += uint64_t(p[9]) << 8; [[fallthrough]];
    case 9: d += uint64_t(p[8]); [[fallthrough]];
    case 8:
      c += load64(p);
      break;
    case 7: c += uint64_t(p[6]) << 48; [[fallthrough]];
    case 6: c += uint64_t(p[5]) << 40; [[fallthrough]];
    case 5: c += uint64_t(p[4]) << 32; [[fallthrough]];
    case 4:
      c += load32(p);
      break;
    case 3: c += uint64_t(p[2]) << 16; [[fallthrough]];
    case 2: c += uint64_t(p[1]) << 8; [[fallthrough]];
    case 1:
      c += uint64_t(p[0]);
      break;
    // No tail is left, so p is not read. Empty input comes straight here and still gets a
    // seed-dependent digest.
    case 0:
      c += SPOOKY_CONST;
      d += SPOOKY_CONST;
      break;
  }
  short_end(a, b, c, d);
  return {a, b};
}

// One pass round the ring of twelve words, each step building on the last; spooky_hash needs three
// passes in a row for its digest.
inline void end_partial(uint64_t h[12]) {
  h[11] += h[1]; h[2] ^= h[11]; h[1] = rot(h[1], 44);
  h[0] += h[2]; h[3] ^= h[0]; h[2] = rot(h[2], 15);
  h[1] += h[3]; h[4] ^= h[1]; h[3] = rot(h[3], 34);
  h[2] += h[4]; h[5] ^= h[2]; h[4] = rot(h[4], 21);
  h[3] += h[5]; h[6] ^= h[3]; h[5] = rot(h[5], 38);
  h[4] += h[6]; h[7] ^= h[4]; h[6] = rot(h[6], 33);
  h[5] += h[7]; h[8] ^= h[5]; h[7] = rot(h[7], 10);
  h[6] += h[8]; h[9] ^= h[6]; h[8] = rot(h[8], 13);
  h[7] += h[9]; h[10] ^= h[7]; h[9] = rot(h[9], 38);
  h[8] += h[10]; h[11] ^= h[8]; h[10] = rot(h[10], 53);
  h[9] += h[11]; h[0] ^= h[9]; h[11] = rot(h[11], 42);
  h[10] += h[0]; h[1] ^= h[10]; h[0] = rot(h[0], 54);
}

}  // namespace

void spooky_short_end(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3) { short_end(h0, h1, h2, h3); }

// Row i adds data[i] to s[i] and carries it into the neighbouring words, with indices wrapping at
// 12. The data is read as native words, so callers convert it from little-endian first, as
// spooky_hash does with load64.
void spooky_mix(const uint64_t* data, uint64_t s[12]) {
  s[0] += data[0];   s[2] ^= s[10];  s[11] ^= s[0];  s[0] = rot(s[0], 11);   s[11] += s[1];
  s[1] += data[1];   s[3] ^= s[11];  s[0] ^= s[1];   s[1] = rot(s[1], 32);   s[0] += s[2];
  s[2] += data[2];   s[4] ^= s[0];   s[1] ^= s[2];   s[2] = rot(s[2], 43);   s[1] += s[3];
  s[3] += data[3];   s[5] ^= s[1];   s[2] ^= s[3];   s[3] = rot(s[3], 31);   s[2] += s[4];
  s[4] += data[4];   s[6] ^= s[2];   s[3] ^= s[4];   s[4] = rot(s[4], 17);   s[3] += s[5];
  s[5] += data[5];   s[7] ^= s[3];   s[4] ^= s[5];   s[5] = rot(s[5], 28);   s[4] += s[6];
  s[6] += data[6];   s[8] ^= s[4];   s[5] ^= s[6];   s[6] = rot(s[6], 39);   s[5] += s[7];
  s[7] += data[7];   s[9] ^= s[5];   s[6] ^= s[7];   s[7] = rot(s[7], 57);   s[6] += s[8];
  s[8] += data[8];   s[10] ^= s[6];  s[7] ^= s[8];   s[8] = rot(s[8], 55);   s[7] += s[9];
  s[9] += data[9];   s[11] ^= s[7];  s[8] ^= s[9];   s[9] = rot(s[9], 54);   s[8] += s[10];
  s[10] += data[10]; s[0] ^= s[8];   s[9] ^= s[10];  s[10] = rot(s[10], 22); s[9] += s[11];
  s[11] += data[11]; s[1] ^= s[9];   s[10] ^= s[11]; s[11] = rot(s[11], 46); s[10] += s[0];
}

Spooky_Digest spooky_hash(const void* bytes, size_t length, uint64_t seed1, uint64_t seed2) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (length < BUF_SIZE) return spooky_short(p, length, seed1, seed2);

  uint64_t h[NUM_VARS];
  h[0] = h[3] = h[6] = h[9] = seed1;
  h[1] = h[4] = h[7] = h[10] = seed2;
  h[2] = h[5] = h[8] = h[11] = SPOOKY_CONST;

  // Blocks are copied into aligned words, which also makes unaligned input
  // and big-endian hosts read the same little-endian words.
  uint64_t block[NUM_VARS];
  const size_t whole = length / BLOCK_SIZE;
  for (size_t i = 0; i < whole; ++i, p += BLOCK_SIZE) {
    for (size_t k = 0; k < NUM_VARS; ++k) block[k] = load64(p + 8 * k);
    spooky_mix(block, h);
  }

  // The last partial block, zero-padded, with its length in its final byte.
  const size_t remainder = length - whole * BLOCK_SIZE;
  // The remainder is at most 95, so the final byte is free for the length. For 200 bytes, two
  // whole blocks leave 8 bytes and last[95] becomes 8; for 192 the block is all zeros but is still
  // added.
  uint8_t last[BLOCK_SIZE] = {};
  std::memcpy(last, p, remainder);
  last[BLOCK_SIZE - 1] = uint8_t(remainder);
  // The last block is added without spooky_mix; the end_partial passes do its mixing.
  for (size_t k = 0; k < NUM_VARS; ++k) h[k] += load64(last + 8 * k);
  end_partial(h);
  end_partial(h);
  end_partial(h);
  return {h[0], h[1]};
}

}  // namespace alembic
