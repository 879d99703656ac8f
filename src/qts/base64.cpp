/*
 * Converts bytes to base64 text and back, three bytes to four characters at a time. Both
 * directions rest on one ALPHABET: encoding indexes it, and decoding looks characters up in its
 * inverse, a table built at compile time. The caller supplies the output buffer, except in the
 * overload that returns a string.
 */
#include "qts/base64.h"

#include <array>

namespace qts {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, 64 for "=", 255 for anything else.
constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> t{};
  // Both marker values, 64 and 255, lie above the six-bit range, so the decoder rejects them with
  // one comparison.
  for (auto& v : t) v = 255;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(ALPHABET[i])] = i;
  t['='] = 64;
  return t;
}
constexpr auto DECODE = make_decode_table();

}  // namespace

void base64_encode(std::span<const uint8_t> bytes, char* out) {
  size_t i = 0;
  const size_t n = bytes.size();
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    *out++ = ALPHABET[v >> 18];
    *out++ = ALPHABET[(v >> 12) & 63];
    *out++ = ALPHABET[(v >> 6) & 63];
    *out++ = ALPHABET[v & 63];
  }
  // One byte left gives two characters and two pads: 0x4D splits into 19 and 16, so "TQ==".
  if (n - i == 1) {
    uint32_t v = uint32_t(bytes[i]) << 16;
    *out++ = ALPHABET[v >> 18];
    *out++ = ALPHABET[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (n - i == 2) {
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
    *out++ = ALPHABET[v >> 18];
    *out++ = ALPHABET[(v >> 12) & 63];
    *out++ = ALPHABET[(v >> 6) & 63];
    *out++ = '=';
  }
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string s(base64_encoded_size(bytes.size()), '\0');
  base64_encode(bytes, s.data());
  return s;
}

std::optional<size_t> base64_decode(std::string_view text, uint8_t* out) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t o = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint8_t c[4];
    for (int k = 0; k < 4; ++k) c[k] = DECODE[static_cast<uint8_t>(text[i + k])];
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Pads count only from the end of the last group: "TQ==" gives 2, while "TQ=x" gives 0 and
    // then fails on its "=".
    if (last) pad = (c[3] == 64) + (c[3] == 64 && c[2] == 64);
    // Padding only at the end, at most two, and never in the first two places.
    for (int k = 0; k < 4 - pad; ++k)
      if (c[k] >= 64) return std::nullopt;
    uint32_t v = uint32_t(c[0]) << 18 | uint32_t(c[1]) << 12;
    if (pad < 2) v |= uint32_t(c[2]) << 6;
    if (pad < 1) v |= c[3];
    // Earlier groups are already in out when a later one fails, so ignore its contents after
    // nullopt.
    out[o++] = uint8_t(v >> 16);
    if (pad < 2) out[o++] = uint8_t(v >> 8);
    if (pad < 1) out[o++] = uint8_t(v);
  }
  return o;
}

}  // namespace qts
