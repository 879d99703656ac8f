/*
 * Hashes a byte range, given as pointer and length or as a string view, to 32 or 64 bits with
 * wrapping unsigned arithmetic. The four loops differ in width and in the order of multiply and
 * XOR, so their results are not interchangeable.
 */
#pragma once
// The FNV hashes of the program, one implementation each. FNV-1 multiplies
// before it XORs the byte, FNV-1a XORs first.
#include <cstdint>
#include <string_view>

namespace qts {

inline constexpr uint32_t FNV32_BASIS = 0x811c9dc5u;
inline constexpr uint32_t FNV32_PRIME = 0x01000193u;
inline constexpr uint64_t FNV64_BASIS = 0xcbf29ce484222325ull;
inline constexpr uint64_t FNV64_PRIME = 0x100000001b3ull;

inline uint32_t fnv32(const void* data, size_t n, uint32_t seed = FNV32_BASIS) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t h = seed;
  // Starting from the seed lets a hash continue: the result for "a", used as the seed for "b",
  // equals the hash of "ab". Empty input returns the seed.
  for (size_t i = 0; i < n; ++i) h = (h * FNV32_PRIME) ^ p[i];
  return h;
}
inline uint32_t fnv32a(const void* data, size_t n, uint32_t seed = FNV32_BASIS) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t h = seed;
  // For the single byte "a" this gives 0xe40c292c, where fnv32 gives 0x050c5d7e.
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * FNV32_PRIME;
  return h;
}
inline uint64_t fnv64(const void* data, size_t n, uint64_t seed = FNV64_BASIS) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t h = seed;
  for (size_t i = 0; i < n; ++i) h = (h * FNV64_PRIME) ^ p[i];
  return h;
}
inline uint64_t fnv64a(const void* data, size_t n, uint64_t seed = FNV64_BASIS) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t h = seed;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * FNV64_PRIME;
  return h;
}

// The length comes from the view, so embedded zero bytes are hashed too.
inline uint32_t fnv32(std::string_view s, uint32_t seed = FNV32_BASIS) { return fnv32(s.data(), s.size(), seed); }
inline uint32_t fnv32a(std::string_view s, uint32_t seed = FNV32_BASIS) { return fnv32a(s.data(), s.size(), seed); }
inline uint64_t fnv64(std::string_view s, uint64_t seed = FNV64_BASIS) { return fnv64(s.data(), s.size(), seed); }
inline uint64_t fnv64a(std::string_view s, uint64_t seed = FNV64_BASIS) { return fnv64a(s.data(), s.size(), seed); }

}  // namespace qts
