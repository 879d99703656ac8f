#include "graph/fatal_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "qts/runtime.h"

namespace graph {

namespace {
std::atomic<Fatal_Message_Box> g_message_box{nullptr};
}  // namespace

void set_fatal_message_box(Fatal_Message_Box box) { g_message_box.store(box); }

void app_fatal_error_handler(std::string_view prefix, std::string_view message, const std::source_location& loc) {
  std::string where = fmt::format("{}({}:{})", source_path_from_root(loc.file_name()), loc.line(), loc.column());
  // Formatted on the heap rather than in the per-frame arena: the arena may be
  // what failed.
  std::string text = fmt::format("A fatal error occurred:\n{}: {}\nat {}", prefix, message, where);
  if (Fatal_Message_Box box = g_message_box.load()) box("Fatal Error", text);
  // The runtime's own report: location, prefix and message on standard error.
  std::fprintf(stderr, "%s: %.*s: %.*s [%s()]\n", where.c_str(), int(prefix.size()), prefix.data(),
               int(message.size()), message.data(), loc.function_name());
  std::fflush(stderr);
  std::abort();
}

void runtime_assertion(std::string_view message, std::source_location loc) {
  qts::fatal_with_kind("Runtime assertion", message, loc);
}

}  // namespace graph
