/*
 * Turns INI text into maps of folded names and answers typed lookups from them. Both load_text and
 * section_entries cut the text at line feeds and pass each line to parse_line, which classifies it
 * and decodes a quoted value through unquote. Names are folded when stored, and get_section and
 * find_value fold the requested name too, so both sides meet in the same form. The typed getters
 * chain find_value with a parser and fall back to the caller's default if either yields nothing.
 */
#include "ini/ini.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "ini/line.h"
#include "qio/filesystem.h"
#include "qts/real.h"
#include "qts/utf8.h"

namespace ini {

namespace {

// Bytes from 0x80 up count as well, since they may belong to a letter with a lower-case form. A
// false result lets lookups search with the view directly instead of building a lowered string.
bool needs_folding(std::string_view s) {
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly `count` hex digits at the front of `s`.
std::optional<uint32_t> fixed_hex(std::string_view s, size_t count) {
  if (s.size() < count) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    int d = hex_digit(s[i]);
    if (d < 0) return std::nullopt;
    // Callers ask for 8 digits at most, so the value fits 32 bits.
    v = v * 16 + uint32_t(d);
  }
  return v;
}

// The length of the last character of `s`: a whole UTF-8 sequence when `s`
// ends in one, else one byte.
size_t last_character_width(std::string_view s) {
  // Walks back over continuation bytes to the nearest possible lead byte and accepts it only if
  // its sequence ends exactly at the end of the text. For C3 A9 the result is 2; for "a" followed
  // by a quote, w = 2 finds "a", whose width is 1, so the result is 1.
  for (size_t w = 2; w <= 4 && w <= s.size(); ++w) {
    unsigned char lead = static_cast<unsigned char>(s[s.size() - w]);
    if ((lead & 0xC0) == 0x80) continue;
    qts::Decoded_Rune d = qts::decode_utf8(s.substr(s.size() - w));
    return (!qts::is_invalid(d) && d.width == w) ? w : 1;
  }
  return 1;
}

// The text of a value that begins with a double quote; nothing when the
// quoted form does not decode (the whole line is then ignored).
std::optional<std::string> unquote(std::string_view v) {
  // A lone quote has no closing partner; leaving here also guarantees that rest holds at least one
  // byte to remove below.
  if (v.size() == 1) return std::nullopt;
  if (v == "\"\"") return std::string();
  std::string_view rest = v.substr(1);
  // The final character is taken as the closing delimiter whatever it is, and removed whole so
  // that a multi-byte one is not cut in half.
  rest.remove_suffix(last_character_width(rest));
  if (rest.find_first_of("\\\"") == std::string_view::npos) return std::string(rest);

  std::string out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size();) {
    char c = rest[i++];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the end has nothing left to escape.
    if (i == rest.size()) return std::nullopt;
    char e = rest[i++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'e': out += '\x1b'; break;  // older files wrote ESC this way
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\':
      case '\'':
      case '"': out += e; break;
      case 'x': {
        auto b = fixed_hex(rest.substr(i), 2);
        if (!b) return std::nullopt;
        out += char(*b);
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        size_t n = e == 'u' ? 4 : 8;
        auto r = fixed_hex(rest.substr(i), n);
        if (!r || *r > 0x10FFFF) return std::nullopt;
        qts::append_utf8(out, char32_t(*r));
        i += n;
        break;
      }
      default: {
        // Octal escapes take exactly three digits, the first already in e: \101 is 1*64 + 0*8 + 1
        // = 65, "A". \400 would be 256 and is rejected below.
        if (e < '0' || e > '7' || rest.size() - i < 2) return std::nullopt;
        uint32_t b = uint32_t(e - '0');
        for (size_t k = 0; k < 2; ++k) {
          char o = rest[i + k];
          if (o < '0' || o > '7') return std::nullopt;
          b = b * 8 + uint32_t(o - '0');
        }
        if (b > 255) return std::nullopt;
        out += char(b);
        i += 2;
      }
    }
  }
  return out;
}

}  // namespace

std::string fold_key(std::string_view s) { return needs_folding(s) ? qts::to_lower(s) : std::string(s); }

// The kind stays IGNORED until a line is fully accepted, so each early return of p drops the line.
// The name is a view into the caller's text and must not outlive it.
Parsed_Line parse_line(std::string_view line) {
  Parsed_Line p;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = qts::trim_white_space(line);
  if (line.empty() || line[0] == ';') return p;
  if (line[0] == '[') {
    std::string_view name = line.substr(1);
    // Blanks inside the brackets are kept, so "[ a ]" names " a "; text after the bracket is
    // dropped.
    name = name.substr(0, name.find(']'));
    p.kind = Line_Kind::HEADER;
    p.name = name;
    return p;
  }
  // Keys may hold "=" themselves (key strokes such as "ctrl+="), so a blank
  // before the equals sign marks the separator, unless a quote comes first.
  size_t blank_equals = line.find(" =");
  size_t quote = line.find('"');
  size_t separator;
  // In `ctrl+= = x` the blank at 6 wins and the key is "ctrl+=". In `a="b = c"` the quote at 2
  // precedes the blank at 4, so the first "=" is used. A quote at position 0 belongs to the key
  // and does not count.
  if (blank_equals != std::string_view::npos && !(quote != std::string_view::npos && quote > 0 && quote < blank_equals)) {
    separator = blank_equals + 1;
  } else {
    separator = line.find('=');
    if (separator == std::string_view::npos) return p;
  }
  std::string_view key = qts::trim_white_space(line.substr(0, separator));
  std::string_view value = qts::trim_white_space(line.substr(separator + 1));
  if (!value.empty() && value[0] == '"') {
    std::optional<std::string> text = unquote(value);
    if (!text) return p;
    p.value = std::move(*text);
  } else {
    p.value = value;
  }
  p.kind = Line_Kind::ENTRY;
  p.name = key;
  return p;
}

Document load_text(std::string_view text) {
  Document doc;
  // Points at a section inside doc; unordered_map keeps its elements in place when it rehashes, so
  // adding sections does not invalidate it.
  Section* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed consumes the rest, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    Parsed_Line p = parse_line(line);
    if (p.kind == Line_Kind::HEADER) {
      // A repeated header starts its section over.
      current = &doc[fold_key(p.name)];
      current->clear();
    } else if (p.kind == Line_Kind::ENTRY && current != nullptr) {
      // Key lines before the first header belong to no section.
      current->insert_or_assign(fold_key(p.name), std::move(p.value));
    }
  }
  return doc;
}

std::vector<Entry> section_entries(std::string_view text, std::string_view section) {
  const std::string wanted = fold_key(section);
  std::vector<Entry> entries;
  bool inside = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    Parsed_Line p = parse_line(line);
    if (p.kind == Line_Kind::HEADER) {
      inside = fold_key(p.name) == wanted;
      if (inside) entries.clear();
    } else if (p.kind == Line_Kind::ENTRY && inside) {
      // Keys are compared as written, so "Key" and "key" make two entries here but one in
      // load_text.
      auto same = std::ranges::find(entries, p.name, &Entry::key);
      if (same != entries.end())
        same->value = std::move(p.value);
      else
        entries.push_back({std::string(p.name), std::move(p.value)});
    }
  }
  return entries;
}

Loaded load_file(qio::Context* ctx, std::string_view path) {
  std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(ctx, path);
  if (!bytes) return {};
  Loaded loaded{load_text({reinterpret_cast<const char*>(bytes->data()), bytes->size()}), true};
  return loaded;
}

// Swapping with a temporary also gives up the bucket storage, which clear() may keep.
void delete_loaded(Document* document) { Document().swap(*document); }

const Section& get_section(const Document& document, std::string_view name) {
  // Static, so the reference returned for an absent section stays valid after the call.
  static const Section empty;
  auto it = needs_folding(name) ? document.find(qts::to_lower(name)) : document.find(name);
  return it == document.end() ? empty : it->second;
}

namespace {

// Null means the key is absent, which differs from a key with an empty value.
const std::string* find_value(std::string_view key, const Section& section) {
  auto it = needs_folding(key) ? section.find(qts::to_lower(key)) : section.find(key);
  return it == section.end() ? nullptr : &it->second;
}

}  // namespace

// The result may be default_value itself, so the text behind that view must live as long as the
// result is used.
std::string_view config_get_string(std::string_view key, std::string_view default_value, const Section& section) {
  const std::string* v = find_value(key, section);
  return v ? std::string_view(*v) : default_value;
}

int64_t config_get_int(std::string_view key, int64_t default_value, const Section& section) {
  const std::string* v = find_value(key, section);
  return v ? parse_int(*v).value_or(default_value) : default_value;
}

double config_get_float(std::string_view key, double default_value, const Section& section) {
  const std::string* v = find_value(key, section);
  return v ? parse_float(*v).value_or(default_value) : default_value;
}

bool config_get_bool(std::string_view key, bool default_value, const Section& section) {
  const std::string* v = find_value(key, section);
  return v ? parse_bool(*v).value_or(default_value) : default_value;
}

std::optional<int64_t> parse_int(std::string_view s) {
  bool negative = false;
  // A sign standing alone is not removed and then fails as a digit.
  if (s.size() >= 2 && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'b': base = 2; break;
      case 'o': base = 8; break;
      case 'd': base = 10; break;
      case 'z': base = 12; break;
      case 'x': base = 16; break;
      // Zero marks "no prefix": "012" keeps its characters and reads as decimal 12, not octal.
      // Prefix letters are lower case only, so "0X10" fails at the X.
      default: base = 0;
    }
    if (base != 0) {
      s.remove_prefix(2);
    } else {
      base = 10;
    }
  }
  uint64_t magnitude = 0;
  size_t digits = 0;
  for (char c : s) {
    if (c == '_') continue;
    uint64_t d;
    if (c >= '0' && c <= '9') {
      d = uint64_t(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      d = uint64_t(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      d = uint64_t(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Tests before multiplying, because unsigned arithmetic would wrap silently. The digit check
    // also rejects letters beyond the base.
    if (d >= base || magnitude > (std::numeric_limits<uint64_t>::max() - d) / base) return std::nullopt;
    magnitude = magnitude * base + d;
    // Counted apart from the magnitude so that "0" is accepted while "_" or "0x" alone is not.
    ++digits;
  }
  constexpr uint64_t max_positive = uint64_t(std::numeric_limits<int64_t>::max());
  // The negative side reaches one further: a magnitude of 2^63 is accepted only with a minus sign.
  if (digits == 0 || magnitude > max_positive + (negative ? 1 : 0)) return std::nullopt;
  // Negating while unsigned avoids signed overflow at 2^63; a magnitude of 5 wraps to 2^64 - 5,
  // which converts to -5.
  return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

std::optional<double> parse_float(std::string_view s) { return qts::parse_real_exact(s); }

// Only these exact spellings match; "yes" or "tRUE" gives nothing, and config_get_bool then
// returns its default.
std::optional<bool> parse_bool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (s == f) return false;
  return std::nullopt;
}

void load_colors(std::vector<Color>* list, const Section& section) {
  for (int index = 0;; ++index) {
    const std::string* v = find_value(fmt::format("color{}", index), section);
    if (v == nullptr) return;
    Color c = {0, 0, 0, 1};
    std::string_view rest = *v;
    for (size_t field = 0; field < 4; ++field) {
      size_t blank = rest.find(' ');
      std::optional<double> x = parse_float(rest.substr(0, blank));
      // A field that does not parse keeps its preset but still uses up its position: in "1 x 0.5"
      // the 0.5 lands in c[2].
      if (x) c[field] = *x;
      // Fields after the last one present keep their presets, so "1 0.5" gives {1, 0.5, 0, 1}.
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
    list->push_back(c);
  }
}

}  // namespace ini
