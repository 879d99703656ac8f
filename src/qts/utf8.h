#pragma once
// UTF-8 and the few Unicode properties the program needs: decoding and
// encoding one code point, the White_Space property and the simple case
// mappings.
#include <cstddef>
#include <string>
#include <string_view>

namespace qts {

// One code point from the front of `s` and its byte length; an invalid or
// cut-short sequence (and an empty `s`) reads as U+FFFD of length 1.
struct Decoded_Rune {
  char32_t rune;
  size_t width;
};
Decoded_Rune decode_utf8(std::string_view s);
// True when `d` stands for a byte that starts no valid sequence, as opposed
// to an encoded U+FFFD, which is three bytes long.
inline bool is_invalid(Decoded_Rune d) { return d.rune == 0xFFFD && d.width == 1; }
void append_utf8(std::string& out, char32_t rune);
bool is_valid_utf8(std::string_view s);

bool is_unicode_white_space(char32_t rune);
// `s` without the characters of the White_Space property at both ends.
std::string_view trim_white_space(std::string_view s);

// Unicode simple case mappings (one code point to one code point).
char32_t simple_upper(char32_t rune);
char32_t simple_lower(char32_t rune);
// Every character of `s` through the simple lower-case mapping; bytes that
// are not valid UTF-8 are kept as they are.
std::string to_lower(std::string_view s);

}  // namespace qts
