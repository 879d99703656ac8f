#pragma once
// The one-word grammars inside technique directives: uniform kinds
// ("image2D(r_f16:rw(coherent))"), storage-buffer kinds ("float[]"), stage
// in/out kinds ("float(flat)") and initial values. Each parser logs its own
// message at the directive's location and returns nothing on failure.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>

#include "qri/technique.h"
#include "qri/types.h"

namespace qri {

struct Preprocessor_Location;

// The value a keyword table of {word, value} pairs gives a word (exact,
// case-sensitive comparison), or nothing.
template <typename Table>
auto find_word(const Table& table, std::string_view word) {
  using V = std::remove_cvref_t<decltype(std::begin(table)->second)>;
  for (const auto& [name, value] : table)
    if (name == word) return std::optional<V>(value);
  return std::optional<V>();
}

std::optional<Value_Properties> parse_value_properties(const Preprocessor_Location& location, std::string_view text);
std::optional<Flags8<Value_Access_Flag>> parse_access(const Preprocessor_Location& location, std::string_view word);
std::optional<Flags8<Value_Memory_Flag>> parse_memory_qualifiers(const Preprocessor_Location& location,
                                                                  std::string_view text);
std::optional<Storage_Buffer_Definition> parse_storage_buffer_definition(const Preprocessor_Location& location,
                                                                         std::string_view text);
// `direction` is "input" or "output", named in the messages.
std::optional<InOut> parse_inout(const Preprocessor_Location& location, std::string_view text,
                                 std::string_view direction);
std::optional<Technique_Uniform_Variant> parse_uniform_variant(const Preprocessor_Location& location,
                                                               std::string_view literal, Value_Kind kind);

// Literals: an optional sign, an optional base prefix ("0b", "0o", "0d",
// "0z", "0x"), digits of the base with "_" ignored; the whole word, within
// the 64-bit range.
std::optional<int64_t> read_signed_literal(std::string_view word);
std::optional<uint64_t> read_unsigned_literal(std::string_view word);
// Decimal with optional fraction and exponent, or "inf", "infinity", "nan"
// in any case; the whole word.
std::optional<double> read_float_literal(std::string_view word);

}  // namespace qri
