#include "qts/real.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace qts {

namespace {

bool word_at(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != word[i]) return false;
  }
  return true;
}

bool is_digit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Collects the digits of the text without its underscores.
struct Clean {
  char small[128];
  std::string large;
  size_t n = 0;

  void push(char c) {
    if (n < sizeof small) {
      small[n++] = c;
      return;
    }
    if (large.empty()) large.assign(small, n);
    large += c;
    ++n;
  }
  const char* data() const { return large.empty() ? small : large.data(); }
};

// Advances over digits and underscores; counts the digits and keeps them.
size_t take_digits(std::string_view s, size_t* at, bool hex, Clean* out) {
  size_t digits = 0;
  size_t i = *at;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') continue;
    if (!is_digit(c, hex)) break;
    out->push(c);
    ++digits;
  }
  *at = i;
  return digits;
}

// Digits, fraction and exponent of one number at `start`, with `hex` telling
// whether they follow "0x". Returns the end of the longest valid prefix, or
// `start` when there are no digits.
size_t scan_number(std::string_view s, size_t start, bool hex, Clean* clean) {
  size_t i = start;
  size_t digits = take_digits(s, &i, hex, clean);
  if (i < s.size() && s[i] == '.') {
    ++i;
    clean->push('.');
    digits += take_digits(s, &i, hex, clean);
  }
  if (digits == 0) return start;
  const size_t mantissa_end = i;
  const size_t mantissa_chars = clean->n;
  if (i < s.size() && (hex ? (s[i] == 'p' || s[i] == 'P') : (s[i] == 'e' || s[i] == 'E'))) {
    size_t j = i + 1;
    clean->push(hex ? 'p' : 'e');
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) clean->push(s[j++]);
    if (take_digits(s, &j, false, clean) > 0) return j;
    // An exponent marker without digits is not part of the number.
    clean->n = mantissa_chars;
    if (!clean->large.empty()) clean->large.resize(mantissa_chars);
  }
  return mantissa_end;
}

double convert(const Clean& clean, bool hex, bool negative) {
  double value = 0;
  const char* first = clean.data();
  const auto r = std::from_chars(first, first + clean.n, value, hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != first + clean.n) {
    // Out of range (or anything from_chars declines): the C locale's
    // conversion gives the correctly signed infinity or zero.
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    std::string text = hex ? "0x" : "";
    text.append(first, clean.n);
    value = strtod_l(text.c_str(), nullptr, c_locale);
  }
  return negative ? -value : value;
}

}  // namespace

Real_Prefix parse_real(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (word_at(s, i, "inf")) return {negative ? -inf : inf, i + (word_at(s, i, "infinity") ? 8 : 3)};
  if (word_at(s, i, "nan")) {
    if (i != 0) return {};
    return {std::numeric_limits<double>::quiet_NaN(), 3};
  }
  Clean clean;
  if (s.size() - i >= 3 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    const size_t end = scan_number(s, i + 2, true, &clean);
    if (end != i + 2) return {convert(clean, true, negative), end};
    clean = Clean();  // "0x" without digits: the number is the "0"
  }
  const size_t end = scan_number(s, i, false, &clean);
  if (end == i) return {};
  return {convert(clean, false, negative), end};
}

std::optional<double> parse_real_exact(std::string_view text) {
  const Real_Prefix r = parse_real(text);
  if (r.consumed == 0 || r.consumed != text.size()) return std::nullopt;
  return r.value;
}

}  // namespace qts
