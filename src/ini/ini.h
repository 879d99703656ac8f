#pragma once
// INI text: parsing a whole file into sections of key/value strings, typed
// reading of one key with a default, and the line forms of the writer.
//
// Section names and keys are case-insensitive: the parser stores them
// through the Unicode simple lower-case mapping and the getters fold the
// requested key the same way. Values keep their case. A value that would not
// survive a plain line (edge blanks, a leading double quote, control
// characters, bytes that are not UTF-8) is written in a double-quoted form
// with backslash escapes, which the parser decodes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qio/context.h"

namespace ini {

// Key -> value. Hash maps: the order of entries is not the file's.
using Section = qio::String_Map;
// Section name -> section.
using Document = std::unordered_map<std::string, Section, qio::String_Hash, std::equal_to<>>;

// Red, green, blue and alpha.
using Color = std::array<double, 4>;

// ---------------------------------------------------------------- reading

struct Loaded {
  Document document;
  bool ok = false;  // false: the file could not be read (the document is empty)
};

// Reads the whole file through the virtual file system and parses it.
Loaded load_file(qio::Context* ctx, std::string_view path);

// Lines are split at line feeds (a carriage return before one is dropped)
// and trimmed of Unicode white space; ";" starts a comment line; "[name]"
// (or "[name" to the end) starts a section and empties an earlier one of the
// same name; other lines are `key = value`. Key lines before the first
// header, lines without "=", and lines whose quoted value does not decode
// are ignored.
Document load_text(std::string_view text);

struct Entry {
  std::string key;
  std::string value;
  bool operator==(const Entry&) const = default;
};
// The entries of one section as `load_text` reads them, but with the keys as
// written (not folded) and in file order. A repeated header starts the
// section over; a key written again takes the later value in its first place.
std::vector<Entry> section_entries(std::string_view text, std::string_view section);

// Releases every string and map; views handed out by the getters end here.
void delete_loaded(Document* document);

// The section of that name (folded to lower case); an empty section when the
// document has none.
const Section& get_section(const Document& document, std::string_view name);

// The value of the key in the section converted to the type, or the default
// when the key is absent or its text does not convert. The string points
// into the document.
std::string_view config_get_string(std::string_view key, std::string_view default_value, const Section& section);
int64_t config_get_int(std::string_view key, int64_t default_value, const Section& section);
double config_get_float(std::string_view key, double default_value, const Section& section);
bool config_get_bool(std::string_view key, bool default_value, const Section& section);

// The number syntax of the getters, on a bare text.
// Integers: optional sign (the text has two characters at least), optional
// base prefix 0b, 0o, 0d, 0z (twelve) or 0x, digits of that base, "_"
// anywhere among them skipped.
std::optional<int64_t> parse_int(std::string_view text);
// Reals: the program's one real-number syntax (qts::parse_real_exact).
std::optional<double> parse_float(std::string_view text);
// "1", "t", "T", "true", "TRUE", "True" and their "0"/"f"/"false" twins.
std::optional<bool> parse_bool(std::string_view text);

// An enumeration read by member name: `members` is any table of records with
// `name` and `value` (such as a reflected enumeration's member list). The
// text must equal a member's name exactly; otherwise the default.
template <typename Members, typename Value>
Value config_get_enum(std::string_view key, Value default_value, const Members& members, const Section& section) {
  std::string_view default_name;
  for (const auto& m : members) {
    if (static_cast<Value>(m.value) == default_value) {
      default_name = m.name;
      break;
    }
  }
  std::string_view text = config_get_string(key, default_name, section);
  for (const auto& m : members)
    if (m.name == text) return static_cast<Value>(m.value);
  return default_value;
}

// Appends the colours of the keys "color0", "color1", ... up to the first
// missing index. Each value holds four reals separated by single blanks; a
// missing or malformed field gives 0 (alpha: 1). The list is not emptied.
void load_colors(std::vector<Color>* list, const Section& section);

// ---------------------------------------------------------------- writing

// The text is built in one string and written in one piece by the caller.

// "[name]" on its own line, preceded by an empty line unless the text is
// empty so far.
void write_section_header(std::string* builder, std::string_view written_name);

// "key = value" and a line feed; the value is quoted when it would not read
// back as itself. A key that would not read back as itself (after folding to
// lower case) is not written: a warning is logged and false returned.
bool config_write_value(std::string* builder, std::string_view key, std::string_view value);
bool config_write_bool(std::string* builder, std::string_view key, bool value);
bool config_write_int(std::string* builder, std::string_view key, int64_t value);
bool config_write_float(std::string* builder, std::string_view key, double value);

// Fixed point with three decimals, rounded from the exact binary value with
// ties to even ("0.062" for 0.0625); "+Inf", "-Inf" and "NaN".
std::string format_real(double value);

// The value's quoted form: the value between double quotes, with backslash
// escapes for quotes, backslashes, control characters, bytes that are not
// UTF-8 and characters outside printable ASCII and Latin-1.
std::string quote_value(std::string_view value);

// A header and one "colorN = r g b a" line per colour; an empty list still
// writes its header.
void save_colors(std::string* builder, std::string_view written_name, const std::vector<Color>& list);

}  // namespace ini
