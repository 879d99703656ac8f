/*
 * Decodes and encodes UTF-8 one code point at a time and builds validation, trimming and
 * lower-casing on that. The loops over a string advance by the width decode_utf8 reports, which is
 * at least 1 even for a bad byte, so they always end. Case mapping beyond ASCII goes through a C
 * library locale that is created on first use.
 */
#include "qts/utf8.h"

#include <locale.h>
#include <wctype.h>

namespace qts {

Decoded_Rune decode_utf8(std::string_view s) {
  constexpr Decoded_Rune bad = {0xFFFD, 1};
  // Empty input also reports width 1, so callers must check for the end of the string themselves.
  if (s.empty()) return bad;
  unsigned char b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte gives the length n, the first payload bits r, and min, the smallest code point
  // that needs that length.
  size_t n;
  char32_t r;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (s.size() < n) return bad;
  for (size_t i = 1; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return bad;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, such as C0 80 for 0, values past the Unicode range, and surrogates.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return bad;
  return {r, n};
}

// Does no checking: the caller must pass a code point up to 0x10FFFF that is not a surrogate, or
// decode_utf8 will reject the bytes written.
void append_utf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded_Rune d = decode_utf8(s.substr(i));
    if (is_invalid(d)) return false;
    i += d.width;
  }
  return true;
}

bool is_unicode_white_space(char32_t r) {
  // The White_Space property of the Unicode character database.
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

namespace {

// The length of the white space at the end of `s`: ASCII first, then the
// few two- and three-byte sequences of the property, decoded in place.
size_t trailing_white_space(std::string_view s) {
  size_t n = s.size();
  while (n > 0) {
    unsigned char last = static_cast<unsigned char>(s[n - 1]);
    if (last < 0x80) {
      if (!is_unicode_white_space(last)) break;
      --n;
      continue;
    }
    size_t width = 0;
    // Both widths are tried, and a match must fill its whole slice. For E3 80 80 (U+3000) the
    // two-byte slice is invalid and the three-byte one matches.
    for (size_t w : {size_t(2), size_t(3)}) {
      if (n < w) break;
      Decoded_Rune d = decode_utf8(s.substr(n - w, w));
      if (d.width == w && is_unicode_white_space(d.rune)) width = w;
    }
    if (width == 0) break;
    n -= width;
  }
  return s.size() - n;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Decoded_Rune d = decode_utf8(s.substr(start));
    if (is_invalid(d) || !is_unicode_white_space(d.rune)) break;
    start += d.width;
  }
  s.remove_prefix(start);
  s.remove_suffix(trailing_white_space(s));
  return s;
}

namespace {

// The C library's UTF-8 locale carries the character database's simple case
// mappings; it is used independently of the process's own locale.
locale_t utf8_locale() {
  // Initialized once, also when several threads arrive together, and kept for the life of the
  // process. A failure is kept too, and the case mappings then return non-ASCII characters
  // unchanged.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return utf8;
}

}  // namespace

char32_t simple_upper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  locale_t utf8 = utf8_locale();
  if (utf8 == locale_t(0)) return r;
  return char32_t(towupper_l(wint_t(r), utf8));
}

char32_t simple_lower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  locale_t utf8 = utf8_locale();
  if (utf8 == locale_t(0)) return r;
  return char32_t(towlower_l(wint_t(r), utf8));
}

std::string to_lower(std::string_view s) {
  std::string out;
  // Only an estimate, as a mapping can change the byte length: the Kelvin sign, three bytes, maps
  // to a one-byte k.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? char(b + 32) : char(b);
      ++i;
      continue;
    }
    Decoded_Rune d = decode_utf8(s.substr(i));
    if (is_invalid(d)) {
      out += char(b);
    } else {
      append_utf8(out, simple_lower(d.rune));
    }
    i += d.width;
  }
  return out;
}

}  // namespace qts
