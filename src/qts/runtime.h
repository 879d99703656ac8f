#pragma once
// The execution context every thread carries (allocator, temporary arena,
// assertion handler, logger), the program arguments, the one fatal-error
// path and the logging calls used by every package.
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

// ---------------------------------------------------------------- allocators

enum class Allocator_Mode : uint8_t { ALLOC, FREE, RESIZE, FREE_ALL };

// An allocator is a procedure and its data. Every allocation names its source
// location so that leak reports can point at the caller.
using Allocator_Proc = void* (*)(void* data, Allocator_Mode mode, size_t size, size_t align, void* old_ptr,
                                 size_t old_size, const std::source_location& loc);

struct Allocator {
  Allocator_Proc procedure = nullptr;
  void* data = nullptr;

  void* alloc(size_t size, size_t align = alignof(std::max_align_t),
              std::source_location loc = std::source_location::current()) const;
  void free(void* ptr, size_t size, std::source_location loc = std::source_location::current()) const;
  void free_all(std::source_location loc = std::source_location::current()) const;
};

Allocator heap_allocator();

// A growing arena: blocks are chained, nothing is freed one by one. A new
// block holds the request and at least what was asked since the last reset,
// so a period's blocks total about twice what it asked, whatever blocks
// earlier periods kept. `reset` keeps one block: the newest, the largest,
// which steady periods reuse; after a period that outgrew it, one block of
// what that period asked; none once the periods after a large one ask far
// less than it holds. Used as the per-thread temporary allocator for
// short-lived scratch.
struct Arena {
  struct Block;
  Block* head = nullptr;
  size_t block_size = 64 * 1024;  // the smallest block made
  size_t used_total = 0;          // bytes asked since the last reset
  // What recent periods asked: the last one's bytes, or half the figure
  // before it when that is more; a kept block may be four times this.
  size_t recent_use = 0;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  void* alloc(size_t size, size_t align = alignof(std::max_align_t));
  // Grows the most recent allocation `p` of `old_size` bytes to `size` where
  // it stands, when it is the last thing in its block and the block has
  // room; false (nothing changed) otherwise.
  bool extend(void* p, size_t old_size, size_t size);
  void reset();     // start a new period, keeping at most the newest block
  void free_all();  // release every block
  size_t reserved() const;  // the bytes of the blocks held
  Allocator allocator();
};

// ---------------------------------------------------------------- logging

enum class Log_Level : int32_t { DEBUG = 0, INFO = 10, WARNING = 20, ERROR = 30, FATAL = 40 };

enum class Logger_Option : uint8_t { THREAD_ID = 0, TERMINAL_COLOR = 1 };
using Logger_Options = uint32_t;

using Logger_Proc = void (*)(void* data, Log_Level level, std::string_view text, Logger_Options options,
                             const std::source_location& loc);

struct Logger {
  Logger_Proc procedure = nullptr;  // empty: messages are discarded
  void* data = nullptr;
  Log_Level lowest_level = Log_Level::DEBUG;
  Logger_Options options = 0;

  bool admits(Log_Level level) const { return procedure != nullptr && level >= lowest_level; }
};

// ---------------------------------------------------------------- context

// Called by failed assertions with a short kind ("Assertion failed",
// "Fatal error"), the message and where it happened. The process aborts when
// the handler returns.
using Assertion_Handler = void (*)(std::string_view kind, std::string_view message, const std::source_location& loc);

struct Execution_Context {
  Allocator allocator = heap_allocator();
  Arena* temp_arena = nullptr;  // the thread's own arena unless replaced
  Assertion_Handler assertion_handler = nullptr;  // empty: print and abort
  Logger logger;                                  // default: discards
  void* user_ptr = nullptr;
  int64_t user_index = 0;

  Allocator temp_allocator() const;
};

// The calling thread's context. Threads the program starts get a fresh one;
// the task system installs its logger in its workers.
Execution_Context& context();

// Temporary allocations in the calling thread's arena.
void* temp_alloc(size_t size, size_t align = alignof(std::max_align_t));
std::string_view temp_copy(std::string_view s);
template <typename... Args>
std::string_view temp_format(fmt::format_string<Args...> f, Args&&... args) {
  return temp_copy(fmt::format(f, std::forward<Args>(args)...));
}
void temp_reset();

// ---------------------------------------------------------------- arguments

// The process's argument list; element 0 is the program path.
const std::vector<std::string>& program_args();
void set_program_args(int argc, char** argv);

// ---------------------------------------------------------------- source paths

// A source location's file as logs print it: from the source tree's root
// folder name on ("Flamelux/src/qts/context.cpp"); see cmake/Flamelux.cmake.
std::string_view source_path_from_root(std::string_view file);

namespace qts {

// The one fatal path: hands the message and its source location to the
// context's assertion handler (or prints it) and aborts.
[[noreturn]] void fatal(std::string_view message, std::source_location loc = std::source_location::current());
[[noreturn]] void fatal_with_kind(std::string_view kind, std::string_view message, const std::source_location& loc);

// A broken invariant ends the process with its location.
inline void ensure(bool condition, std::string_view message,
                   std::source_location loc = std::source_location::current()) {
  if (!condition) [[unlikely]]
    fatal_with_kind("Assertion failed", message, loc);
}

// Formats a duration the way logs show it: "1.5s", "250ms", "12.3µs", "80ns".
std::string format_duration(int64_t ns);

}  // namespace qts

// ---------------------------------------------------------------- log calls

namespace qlog {

void write(Log_Level level, std::string_view text, const std::source_location& loc);

// log::info("Loaded {}", name) captures the caller's source location.
#define FLAMELUX_LOG_LEVEL_FN(fn, LEVEL)                                                              \
  template <typename... Args>                                                                        \
  struct fn {                                                                                         \
    fn(fmt::format_string<Args...> f, Args&&... args,                                                 \
       std::source_location loc = std::source_location::current()) {                                  \
      if (context().logger.admits(Log_Level::LEVEL))                                                  \
        write(Log_Level::LEVEL, fmt::format(f, std::forward<Args>(args)...), loc);                    \
    }                                                                                                 \
  };                                                                                                  \
  template <typename... Args>                                                                        \
  fn(fmt::format_string<Args...>, Args&&...) -> fn<Args...>;

FLAMELUX_LOG_LEVEL_FN(debug, DEBUG)
FLAMELUX_LOG_LEVEL_FN(info, INFO)
FLAMELUX_LOG_LEVEL_FN(warn, WARNING)
FLAMELUX_LOG_LEVEL_FN(error, ERROR)
FLAMELUX_LOG_LEVEL_FN(fatal, FATAL)
#undef FLAMELUX_LOG_LEVEL_FN

}  // namespace qlog
