/*
 * Parses JSON5 text into a tree of values by recursive descent. parse sets up one Parser, whose
 * value method reads a value at the cursor, calls itself for members and items, and hands strings
 * and numbers to their own methods. The methods share the text and the cursor i, which moves
 * forward as input is consumed. A method that fails records the error and returns false, and its
 * callers pass that up at once, so parse returns either a whole tree or nothing.
 */
#include "qts/json5.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>

#include "qts/utf8.h"

namespace qts::json5 {

const Value* Value::find(std::string_view key) const {
  // Members keep their source order and repeated keys are all stored, so for {a: 1, a: 2} a lookup
  // of "a" yields 1.
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

namespace {

struct Parser {
  std::string_view s;
  size_t i = 0;
  Error error;
  bool failed = false;

  bool fail(std::string message) {
    if (!failed) {
      failed = true;
      error.message = std::move(message);
      error.line = 1;
      error.column = 1;
      for (size_t k = 0; k < i && k < s.size(); ++k) {
        if (s[k] == '\n') {
          ++error.line;
          error.column = 1;
        } else {
          ++error.column;
        }
      }
    }
    return false;
  }
  bool at_end() const { return i >= s.size(); }
  // The '\0' at the end matches no token, so callers can compare the result without a bounds
  // check.
  char peek() const { return at_end() ? '\0' : s[i]; }

  // White space and comments.
  bool skip() {
    // Stops at the first byte that is neither space nor comment, possibly the end of the text. The
    // only failure is a block comment left open.
    while (!at_end()) {
      const char c = s[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++i;
      } else if (s.substr(i, 3) == "\xEF\xBB\xBF" || s.substr(i, 2) == "\xC2\xA0") {
        i += s[i] == '\xEF' ? 3 : 2;
      } else if (s.substr(i, 2) == "//") {
        while (!at_end() && s[i] != '\n') ++i;
      } else if (s.substr(i, 2) == "/*") {
        const size_t end = s.find("*/", i + 2);
        if (end == std::string_view::npos) return fail("unterminated comment");
        i = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  static bool identifier_start(char c) {
    // Bytes from 0x80 up are accepted one by one, so an unquoted key can hold UTF-8 letters
    // without being decoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
  }
  static bool identifier_part(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool string(std::string& out) {
    // The cursor must be on the opening quote. Only the same quote ends the string, so the other
    // kind needs no escape inside it.
    const char quote = s[i++];
    out.clear();
    while (true) {
      if (at_end()) return fail("unterminated string");
      const char c = s[i++];
      if (c == quote) return true;
      if (c == '\n' || c == '\r') {
        --i;  // the error names the break itself
        return fail("line break in a string");
      }
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return fail("unterminated string");
      const char e = s[i++];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case '0': out.push_back('\0'); break;
        case '\n': break;  // a line continuation
        case '\r':
          // A CR LF pair is one line break, so the continuation swallows both.
          if (peek() == '\n') ++i;
          break;
        case 'x': case 'u': {
          const int digits = e == 'x' ? 2 : 4;
          uint32_t cp = 0;
          for (int k = 0; k < digits; ++k) {
            const int h = hex(peek());
            if (h < 0) return fail("bad escape");
            cp = cp * 16 + uint32_t(h);
            ++i;
          }
          // A surrogate pair spelled as two escapes.
          if (cp >= 0xD800 && cp <= 0xDBFF && s.substr(i, 2) == "\\u") {
            uint32_t low = 0;
            bool ok = i + 6 <= s.size();
            for (int k = 0; ok && k < 4; ++k) {
              const int h = hex(s[i + 2 + size_t(k)]);
              ok = h >= 0;
              low = low * 16 + uint32_t(h);
            }
            if (ok && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          append_utf8(out, char32_t(cp));
          break;
        }
        default: out.push_back(e);  // \" \' \\ \/ and any other character as itself
      }
    }
  }

  bool number(double& out) {
    const size_t start = i;
    bool negative = false;
    // The sign is kept apart from the digits because from_chars does not accept a leading plus. It
    // applies to Infinity and hex as well.
    if (peek() == '+' || peek() == '-') negative = s[i++] == '-';
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("Infinity")) {
      i += 8;
      out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return true;
    }
    if (rest.starts_with("NaN")) {
      i += 3;
      out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    // Tested before the decimal path, which would otherwise take the "0" and stop at the "x".
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
      i += 2;
      uint64_t v = 0;
      size_t digits = 0;
      while (hex(peek()) >= 0) {
        v = v * 16 + uint64_t(hex(s[i++]));
        ++digits;
      }
      if (digits == 0) return fail("bad number");
      out = negative ? -double(v) : double(v);
      return true;
    }
    size_t digits = 0;
    std::string text;
    while (peek() >= '0' && peek() <= '9') text.push_back(s[i++]), ++digits;
    if (peek() == '.') {
      text.push_back(s[i++]);
      while (peek() >= '0' && peek() <= '9') text.push_back(s[i++]), ++digits;
    }
    if (digits == 0) {
      // Moves the error back to where the number began, sign included.
      i = start;
      return fail("bad number");
    }
    if (peek() == 'e' || peek() == 'E') {
      text.push_back(s[i++]);
      if (peek() == '+' || peek() == '-') text.push_back(s[i++]);
      size_t exponent = 0;
      while (peek() >= '0' && peek() <= '9') text.push_back(s[i++]), ++exponent;
      if (exponent == 0) return fail("bad number");
    }
    // A bare point gets a zero beside it: ".5" becomes "0.5" and "5." becomes "5.0".
    if (text.front() == '.') text.insert(text.begin(), '0');
    if (text.back() == '.') text.push_back('0');
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range) v = HUGE_VAL;  // beyond double: infinity
    else if (ec != std::errc{} || end != text.data() + text.size()) return fail("bad number");
    out = negative ? -v : v;
    return true;
  }

  bool value(Value& out, int depth) {
    if (!skip()) return false;
    if (at_end()) return fail("value expected");
    const char c = peek();
    if (c == '{' || c == '[') {
      // Each open object or array costs one level of recursion, so this limit bounds the stack
      // that nested input can use.
      if (depth >= MAX_DEPTH) return fail("nested too deep");
      ++i;
      const bool object = c == '{';
      out.kind = object ? Value::Kind::OBJECT : Value::Kind::ARRAY;
      const char close = object ? '}' : ']';
      while (true) {
        if (!skip()) return false;
        // Testing for the closing bracket before each element admits empty containers and one
        // trailing comma: "[1,]" has one item. "[,]" fails, because the comma is then read as a
        // value.
        if (peek() == close) {
          ++i;
          return true;
        }
        if (object) {
          std::string key;
          if (peek() == '"' || peek() == '\'') {
            if (!string(key)) return false;
          } else if (identifier_start(peek())) {
            while (!at_end() && identifier_part(peek())) key.push_back(s[i++]);
          } else {
            return fail("key expected");
          }
          if (!skip()) return false;
          if (peek() != ':') return fail("':' expected");
          ++i;
          // The member is appended first and filled in place. The reference stays valid, since the
          // nested call grows only vectors inside that new value.
          out.members.push_back(Member{std::move(key), Value{}});
          if (!value(out.members.back().value, depth + 1)) return false;
        } else {
          out.items.emplace_back();
          if (!value(out.items.back(), depth + 1)) return false;
        }
        if (!skip()) return false;
        if (peek() == ',') {
          ++i;
          continue;
        }
        if (peek() == close) {
          ++i;
          return true;
        }
        return fail(object ? "',' or '}' expected" : "',' or ']' expected");
      }
    }
    if (c == '"' || c == '\'') {
      out.kind = Value::Kind::STRING;
      return string(out.string);
    }
    const std::string_view rest = s.substr(i);
    struct Literal {
      std::string_view w;
      Value::Kind kind;
      bool b;
    };
    static constexpr Literal LITERALS[] = {{"true", Value::Kind::BOOL, true}, {"false", Value::Kind::BOOL, false},
                                           {"null", Value::Kind::NUL, false}};
    for (const auto& [w, kind, b] : LITERALS) {
      // The word must end here: "nullx" is not null and falls through to the number reader, which
      // reports it as a bad number.
      if (rest.starts_with(w) && (rest.size() == w.size() || !identifier_part(rest[w.size()]))) {
        i += w.size();
        out.kind = kind;
        out.boolean = b;
        return true;
      }
    }
    // Whatever matched nothing above is tried as a number, so stray characters also end in that
    // reader's error.
    out.kind = Value::Kind::NUMBER;
    return number(out.number);
  }
};

}  // namespace

std::optional<Value> parse(std::string_view text, Error* error) {
  Parser p{text};
  Value v;
  // The final skip allows spaces and comments after the value; anything else there is an error, as
  // in "1 2".
  bool ok = p.value(v, 0) && p.skip();
  if (ok && !p.at_end()) ok = p.fail("text after the value");
  if (!ok) {
    // Callers may pass null when they need no details; on success the error object is left
    // untouched.
    if (error) *error = p.error;
    return std::nullopt;
  }
  return v;
}

}  // namespace qts::json5
