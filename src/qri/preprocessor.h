#pragma once
// The line-oriented preprocessor of module and technique files: it finds
// the "#pragma QVX" directive lines, checks their keyword, "when" predicate
// and argument count, refuses the GLSL barrier intrinsics the back end
// replaces, and keeps every other line as GLSL source. Any error is logged
// once as "path:line:0: message" and drops the whole file.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qri/file.h"
#include "qri/types.h"
#include "qts/runtime.h"

namespace qri {

struct Module;
struct Technique;

enum class Pragma_Kind : uint8_t {
  NAME, SHADER, IMPORT, UNIFORM, INITIAL, BUFFER, SPECIALIZE, CONFIGURATION, INPUT, OUTPUT, REPEAT, LOCAL_SIZE, FEATURE,
};

enum Pragma_Flag : uint8_t {
  PRAGMA_PREDICABLE = 1u << 0,  // may end with "when" and an expression
  PRAGMA_TECHNIQUE = 1u << 1,   // stands at technique level
  PRAGMA_MODULE = 1u << 2,      // allowed in a module
  PRAGMA_VERTEX = 1u << 3,      // allowed inside a vertex shader
  PRAGMA_FRAGMENT = 1u << 4,
  PRAGMA_COMPUTE = 1u << 5,
};

struct Pragma {
  Pragma_Kind kind;
  std::string_view name;
  int64_t arguments;
  uint8_t flags;
};

// The 13 directives, in table order.
std::span<const Pragma> pragma_table();
const Pragma* find_pragma(std::string_view keyword);

struct Preprocessor {
  std::optional<Shader_Kind> shader;  // the open shader section (technique mode)
  std::string source;                 // the retained text
};

struct Preprocessor_Location {
  const File* file = nullptr;
  int64_t line = 0;    // 1 for the first line
  int64_t column = 0;  // stays 0
};

Preprocessor preprocessor_init();

// Logs "path:line:column: message" at error level. `errorable` returns the
// empty value of the caller's result type, which the caller returns.
void report_error(const Preprocessor_Location& location, std::string_view message);
template <typename Result = bool, typename... Args>
Result errorable(const Preprocessor_Location& location, fmt::format_string<Args...> format, Args&&... args) {
  report_error(location, fmt::format(format, std::forward<Args>(args)...));
  return Result{};
}

// Module mode: the accepted module, or null after one logged message (or
// none when the record could not be made); nothing of a refused file stays.
std::unique_ptr<Module> preprocessor_run_module(const File& file);
// Technique mode: the accepted technique, or null.
std::unique_ptr<Technique> preprocessor_run_technique(const File& file);

}  // namespace qri
