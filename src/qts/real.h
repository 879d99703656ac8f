#pragma once
// The program's one real-number syntax: optional sign, decimal digits with an
// optional fraction and exponent "e", or "0x" hexadecimal digits with an
// optional fraction and binary exponent "p"; "_" among the digits skipped;
// "inf" and "infinity" (optionally signed) and unsigned "nan" in any letter
// case. Values are rounded as the C locale's conversion rounds them: overflow
// gives ±inf, underflow ±0.
#include <cstddef>
#include <optional>
#include <string_view>

namespace qts {

struct Real_Prefix {
  double value = 0;
  size_t consumed = 0;  // bytes of the longest valid prefix; 0 = no number
};

// Reads the longest prefix of `text` that is a number ("1e" gives 1 and
// consumes 1 byte).
Real_Prefix parse_real(std::string_view text);

// The whole text as one number; empty when any byte is left over.
std::optional<double> parse_real_exact(std::string_view text);

}  // namespace qts
