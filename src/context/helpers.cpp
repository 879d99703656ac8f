/*
 * Formats messages into C-allocated buffers and passes them to the caller's log, makes names
 * unique within a kind, and does small vector arithmetic. Both variadic entries go through
 * format_text_v; log_message frees the text once the callback returns, so a callback must copy
 * what it wants to keep. The name tables live as long as their Name_Tables object and remember
 * each name given.
 */
#include "context/helpers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fbx {

Formatted_Text format_text_v(const char* format, va_list args) {
  va_list measure;
  // The measuring pass uses up its argument list, so it runs on a copy and leaves args for the
  // real one.
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) return {};
  const uint64_t capacity = grown_capacity(0, uint64_t(n) + 1);
  char* data = static_cast<char*>(std::malloc(capacity));
  if (!data) return {};
  std::memset(data, 0, size_t(n) + 1);
  std::vsnprintf(data, size_t(n) + 1, format, args);
  return {data, uint64_t(n) + 1, capacity, true};
}

Formatted_Text format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Formatted_Text t = format_text_v(format, args);
  va_end(args);
  return t;
}

void log_message(const Log_Target& target, int32_t level, const char* file, const char* procedure, int32_t line,
                 const char* format, ...) {
  if (!target.callbacks || !target.callbacks->log) return;
  va_list args;
  va_start(args, format);
  Formatted_Text t = format_text_v(format, args);
  va_end(args);
  if (!t.ok) return;
  const FBX_Log_Location at{file, procedure, line};
  target.callbacks->log(target.user, level, &at, t.data);
  std::free(t.data);
}

// "Box" given twice yields "Box" and "Box (1)", while an incoming "Box (1)" becomes "Box [1]".
std::string Name_Tables::make_unique_name(Name_Kind kind, const char* text) {
  std::string name = text && *text ? text : "Unnamed";
  if (name.back() == ')') {
    const size_t open = name.rfind('(');
    if (open != std::string::npos) {
      name[open] = '[';
      name.back() = ']';
    }
  }
  auto [it, inserted] = tables[size_t(kind)].try_emplace(name, 0);
  if (inserted) return name;
  it->second += 1;
  return name + " (" + std::to_string(it->second) + ")";
}

Vector4 normalize4(const Vector4& a) {
  const float length = std::sqrt(a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2] + a.v[3] * a.v[3]);
  // A zero vector gives zeros instead of dividing by zero.
  if (length == 0) return {};
  return {{a.v[0] / length, a.v[1] / length, a.v[2] / length, a.v[3] / length}};
}

Vector4 normalize3(const Vector4& a) {
  const float length = std::sqrt(a.v[0] * a.v[0] + a.v[1] * a.v[1] + a.v[2] * a.v[2]);
  if (length == 0) return {};
  return {{a.v[0] / length, a.v[1] / length, a.v[2] / length, 0}};
}

float dot3(const Vector4& a, const Vector4& b) { return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2]; }

Vector4 cross3(const Vector4& a, const Vector4& b) {
  return {{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2], a.v[0] * b.v[1] - a.v[1] * b.v[0], 0}};
}

}  // namespace fbx
