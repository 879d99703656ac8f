#pragma once
// One line of INI text as the parser sees it; shared by the parser and by the
// writer, which checks that what it writes reads back.
#include <string>
#include <string_view>

namespace ini {

enum class Line_Kind { IGNORED, HEADER, ENTRY };

struct Parsed_Line {
  Line_Kind kind = Line_Kind::IGNORED;
  std::string_view name;  // the section name or the key, not yet folded
  std::string value;      // ENTRY: the value, unquoted
};

// One line without its line feed (a carriage return at its end is dropped).
Parsed_Line parse_line(std::string_view line);

// The stored form of a section name or key: the simple lower-case mapping.
std::string fold_key(std::string_view s);

}  // namespace ini
