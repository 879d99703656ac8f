#pragma once
// The application's fatal-error handler and the graph's broken-invariant path.
#include <source_location>
#include <string_view>

namespace graph {

// Shows a modal message box (title, text) with one OK button and blocks until
// it is closed. Installed by the UI platform once a display exists; without
// one no box is shown.
using Fatal_Message_Box = void (*)(std::string_view title, std::string_view text);
void set_fatal_message_box(Fatal_Message_Box box);

// The execution context's assertion handler: formats "A fatal error
// occurred:\n<prefix>: <message>\nat <location>", shows it in the installed
// message box ("Fatal Error"), then writes it to standard error and ends the
// process abnormally. Never returns.
[[noreturn]] void app_fatal_error_handler(std::string_view prefix, std::string_view message,
                                          const std::source_location& loc);

// A broken invariant of the graph: ends the process through the context's
// assertion handler with the prefix "Runtime assertion".
[[noreturn]] void runtime_assertion(std::string_view message,
                                    std::source_location loc = std::source_location::current());

}  // namespace graph
