#pragma once
// The program's JSON reader. It takes JSON5 as the GPU model lists and the
// home screen's feeds are written: line and block comments, unquoted keys,
// single-quoted strings, trailing commas, hexadecimal, Infinity and NaN.
// Nesting deeper than 16 arrays and objects is refused.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qts::json5 {

inline constexpr int MAX_DEPTH = 16;

struct Member;

struct Value {
  enum class Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };
  Kind kind = Kind::NUL;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> items;                            // ARRAY
  std::vector<Member> members;  // OBJECT, in document order

  // The first member of that name, or null (also for a value that is no
  // object).
  const Value* find(std::string_view key) const;
  bool is(Kind k) const { return kind == k; }
};

struct Member {
  std::string key;
  Value value;
};

struct Error {
  size_t line = 0;  // 1 for the first line
  size_t column = 0;
  std::string message;
};

// The document, or nothing with the first error found.
std::optional<Value> parse(std::string_view text, Error* error = nullptr);

}  // namespace qts::json5
