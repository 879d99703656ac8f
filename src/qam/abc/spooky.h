#pragma once
// SpookyHash V2, the 128-bit non-cryptographic hash whose digest precedes
// every sample block of an archive.
#include <cstddef>
#include <cstdint>

namespace alembic {

struct Spooky_Digest {
  uint64_t h1 = 0;
  uint64_t h2 = 0;

  friend bool operator==(const Spooky_Digest&, const Spooky_Digest&) = default;
};

// The 128-bit hash of `length` bytes at any alignment.
Spooky_Digest spooky_hash(const void* bytes, size_t length, uint64_t seed1 = 0, uint64_t seed2 = 0);

// The four-word final mix of the short form, applied in place; archives use
// it to fold one digest (h2, h3) into another (h0, h1).
void spooky_short_end(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3);

// One mixing round of the long form: twelve state words and one 96-byte
// block of twelve words.
void spooky_mix(const uint64_t* data, uint64_t state[12]);

}  // namespace alembic
