#include <charconv>
#include <cmath>

#include "ini/ini.h"
#include "ini/line.h"
#include "qts/runtime.h"
#include "qts/utf8.h"

namespace ini {

namespace {

bool has_control_character(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// Whether a plain "key = value" line gives the value back. The separator of
// such a line is always the one the writer put after an accepted key, so only
// the value's own text matters: the parser trims white space and unquotes a
// leading double quote, and a line feed would end the line. Control
// characters and bytes that are not UTF-8 are quoted as well, so that the
// file stays one line per entry for any reader and valid UTF-8 throughout.
bool reads_back_unquoted(std::string_view value) {
  if (value.empty()) return true;
  return value[0] != '"' && qts::trim_white_space(value).size() == value.size() && !has_control_character(value) &&
         qts::is_valid_utf8(value);
}

// Whether `key = ...` reads back with this key (folded to lower case): the
// line must stay one line, must not become a header or a comment, and the
// separator the parser picks must be the one after the key.
bool key_reads_back(std::string_view key) {
  if (has_control_character(key) || !qts::is_valid_utf8(key)) return false;
  std::string line(key);
  line += " = x";
  Parsed_Line p = parse_line(line);
  return p.kind == Line_Kind::ENTRY && p.value == "x" && fold_key(p.name) == fold_key(key);
}

bool write_line(std::string* builder, std::string_view key, std::string_view text) {
  if (!key_reads_back(key)) {
    qlog::warn("Not writing the setting {}: its name would not read back as written", quote_value(key));
    return false;
  }
  *builder += key;
  *builder += " = ";
  *builder += text;
  *builder += '\n';
  return true;
}

void append_escape(std::string* out, char kind, uint32_t value, int digits) {
  *out += '\\';
  *out += kind;
  *out += fmt::format("{:0{}x}", value, digits);
}

}  // namespace

std::string quote_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (size_t i = 0; i < value.size();) {
    unsigned char b = static_cast<unsigned char>(value[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (b >= 0x20 && b < 0x7F) {
            out += char(b);
          } else if (b < 0x20) {
            append_escape(&out, 'x', b, 2);  // ESC included: "\e" is no standard escape
          } else {
            append_escape(&out, 'u', b, 4);
          }
      }
      continue;
    }
    qts::Decoded_Rune d = qts::decode_utf8(value.substr(i));
    if (qts::is_invalid(d)) {
      append_escape(&out, 'x', b, 2);
    } else if (d.rune >= 0xA1 && d.rune <= 0xFF && d.rune != 0xAD) {
      out.append(value.substr(i, d.width));
    } else if (d.rune <= 0xFFFF) {
      append_escape(&out, 'u', d.rune, 4);
    } else {
      append_escape(&out, 'U', d.rune, 8);
    }
    i += d.width;
  }
  out += '"';
  return out;
}

std::string format_real(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Fixed notation from the exact binary value, ties to even; the largest
  // double has 309 integer digits.
  char buffer[320];
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  return std::string(buffer, r.ptr);
}

void write_section_header(std::string* builder, std::string_view written_name) {
  if (!builder->empty()) *builder += '\n';
  *builder += '[';
  *builder += written_name;
  *builder += "]\n";
}

bool config_write_value(std::string* builder, std::string_view key, std::string_view value) {
  if (reads_back_unquoted(value)) return write_line(builder, key, value);
  return write_line(builder, key, quote_value(value));
}

bool config_write_bool(std::string* builder, std::string_view key, bool value) {
  return write_line(builder, key, value ? "true" : "false");
}

bool config_write_int(std::string* builder, std::string_view key, int64_t value) {
  return write_line(builder, key, fmt::format_int(value).str());
}

bool config_write_float(std::string* builder, std::string_view key, double value) {
  return write_line(builder, key, format_real(value));
}

void save_colors(std::string* builder, std::string_view written_name, const std::vector<Color>& list) {
  write_section_header(builder, written_name);
  for (size_t i = 0; i < list.size(); ++i) {
    const Color& c = list[i];
    config_write_value(builder, fmt::format("color{}", i),
                       fmt::format("{} {} {} {}", format_real(c[0]), format_real(c[1]), format_real(c[2]),
                                   format_real(c[3])));
  }
}

}  // namespace ini
