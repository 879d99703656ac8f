#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), the program's one
// implementation. Decoding is strict: the text's length is a multiple of
// four, only the alphabet appears, and padding only ends the text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qts {

// Characters needed to encode n bytes (padding included).
inline constexpr size_t base64_encoded_size(size_t n) { return (n + 2) / 3 * 4; }
// An upper bound of the bytes a text of n characters decodes to.
inline constexpr size_t base64_decoded_max(size_t n) { return n / 4 * 3; }

// Writes base64_encoded_size(bytes.size()) characters to out.
void base64_encode(std::span<const uint8_t> bytes, char* out);
std::string base64_encode(std::span<const uint8_t> bytes);

// Decodes text into out (room for base64_decoded_max(text.size()) bytes);
// returns the decoded length, or nothing when the text is not base64.
std::optional<size_t> base64_decode(std::string_view text, uint8_t* out);

}  // namespace qts
