#pragma once
// Helpers the module's readers share: messages to the caller's log, unique
// names per kind, and four-float vector operations.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "context/fbx_import.h"
#include "context/records.h"

namespace fbx {

// A message: text and its zero (size = length + 1) in a buffer of the
// growth rule's capacity, from the C allocator; the caller frees `data`.
struct Formatted_Text {
  char* data = nullptr;
  uint64_t size = 0;
  uint64_t capacity = 0;
  bool ok = false;
};

Formatted_Text format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
Formatted_Text format_text_v(const char* format, va_list args);

// The caller's log and where a message comes from.
struct Log_Target {
  const FBX_Log_Callbacks* callbacks = nullptr;
  void* user = nullptr;
};

// Formats and logs at the level; a message that cannot be formatted is
// dropped. The location names this module's source.
void log_message(const Log_Target& target, int32_t level, const char* file, const char* procedure, int32_t line,
                 const char* format, ...) __attribute__((format(printf, 6, 7)));

#define FBX_LOG(target, level, ...) ::fbx::log_message((target), (level), __FILE__, __func__, __LINE__, __VA_ARGS__)

// Names made unique per kind within one import.
enum class Name_Kind : uint8_t { Animation = 0, Mesh_Instance = 1, Bone = 2, Light = 3, Camera = 4, Mesh = 5 };

struct Name_Tables {
  std::unordered_map<std::string, uint64_t> tables[6];

  // Empty names become "Unnamed"; a name ending "(n)" is written "[n]" so
  // that it cannot meet a generated one; a repeat gets " (count)".
  // Throws std::bad_alloc when memory runs out.
  std::string make_unique_name(Name_Kind kind, const char* text);
};

Vector4 normalize4(const Vector4& a);
Vector4 normalize3(const Vector4& a);
float dot3(const Vector4& a, const Vector4& b);
Vector4 cross3(const Vector4& a, const Vector4& b);

}  // namespace fbx
