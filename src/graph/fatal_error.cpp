#include "graph/fatal_error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "qts/runtime.h"

namespace graph {

namespace {
std::atomic<Fatal_Message_Box> g_message_box{nullptr};
std::atomic<Fatal_Report> g_report{nullptr};
std::atomic<Fatal_Exit> g_exit{nullptr};
}  // namespace

void set_fatal_message_box(Fatal_Message_Box box) { g_message_box.store(box); }
void set_fatal_report(Fatal_Report report) { g_report.store(report); }
void set_fatal_exit(Fatal_Exit exit) { g_exit.store(exit); }

void app_fatal_error_handler(std::string_view prefix, std::string_view message, const std::source_location& loc) {
  std::string where = fmt::format("{}({}:{})", source_path_from_root(loc.file_name()), loc.line(), loc.column());
  // Formatted on the heap rather than in the per-frame arena: the arena may be
  // what failed.
  std::string text = fmt::format("A fatal error occurred:\n{}: {}\nat {}", prefix, message, where);
  // The runtime's own report first: location, prefix and message on standard
  // error, where a script or a terminal sees it even if what follows hangs.
  std::fprintf(stderr, "%s: %.*s: %.*s [%s()]\n", where.c_str(), int(prefix.size()), prefix.data(), int(message.size()),
               message.data(), loc.function_name());
  std::fflush(stderr);
  if (Fatal_Report report = g_report.load()) report(text);
  if (Fatal_Message_Box box = g_message_box.load()) box("Fatal Error", text);
  if (Fatal_Exit exit = g_exit.load()) exit();
  std::abort();
}

void runtime_assertion(std::string_view message, std::source_location loc) {
  qts::fatal_with_kind("Runtime assertion", message, loc);
}

}  // namespace graph
