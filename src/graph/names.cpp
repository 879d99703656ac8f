#include "graph/names.h"

#include <locale.h>
#include <wctype.h>

#include "graph/node.h"

namespace graph {

std::string_view get_parameter_label(const Node* node, i64 index) {
  auto it = node->parameter_label_overrides.find(index);
  if (it != node->parameter_label_overrides.end()) return it->second;
  return get_parameter_info(node->info, index)->label;
}

std::vector<std::string> get_node_parameters(Node* node, std::string_view tab) {
  std::vector<std::string> result;
  node->vtable->get_parameters(node, tab, &result);
  return result;
}

namespace {

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Decoded_Rune r = decode_utf8(s.substr(start));
    if (!is_unicode_white_space(r.rune)) break;
    start += r.width;
  }
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    Decoded_Rune r = decode_utf8(s.substr(i));
    i += r.width;
    if (!is_unicode_white_space(r.rune)) end = i;
  }
  return s.substr(start, end - start);
}

}  // namespace

std::string_view strip_parameter_ui_prefix(std::string_view entry) {
  for (std::string_view prefix : {"#attention", "#modulator_base"}) {
    if (!entry.starts_with(prefix)) continue;
    std::string_view rest = trim_white_space(entry.substr(prefix.size()));
    size_t blank = rest.find(' ');
    if (blank != std::string_view::npos) rest = rest.substr(0, blank);
    return trim_white_space(rest);
  }
  return entry;
}

Decoded_Rune decode_utf8(std::string_view s) {
  constexpr Decoded_Rune bad = {0xFFFD, 1};
  if (s.empty()) return bad;
  unsigned char b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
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
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return bad;
  return {r, n};
}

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

bool is_unicode_white_space(char32_t r) {
  // The White_Space property of the Unicode character database.
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

char32_t simple_upper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  // The C library's UTF-8 locale carries the character database's simple
  // case mappings; it is used independently of the process's own locale.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  if (utf8 == locale_t(0)) return r;
  return char32_t(towupper_l(wint_t(r), utf8));
}

std::string prettify_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool capitalise = true;
  while (!name.empty()) {
    Decoded_Rune d = decode_utf8(name);
    name.remove_prefix(d.width);
    char32_t r = d.rune;
    if (r == '_') {
      if (out.empty()) continue;
      r = ' ';
    } else if (capitalise) {
      r = simple_upper(r);
    }
    append_utf8(out, r);
    capitalise = is_unicode_white_space(r);
  }
  return out;
}

std::string safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '&' || c == '+') {
      out += "and";
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += char(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  return out;
}

}  // namespace graph
