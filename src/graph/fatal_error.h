#pragma once
// The application's fatal-error handler and the graph's broken-invariant path.
#include <source_location>
#include <string_view>

namespace graph {

// Shows a modal message box (title, text) with one OK button and blocks until
// it is closed. Installed by the application only when someone can answer
// it; without one no box is shown.
using Fatal_Message_Box = void (*)(std::string_view title, std::string_view text);
void set_fatal_message_box(Fatal_Message_Box box);

// Records the fatal error's text where it outlives the process (the
// application's log file); runs before the box, so the record exists while
// the box waits for a person. None by default.
using Fatal_Report = void (*)(std::string_view text);
void set_fatal_report(Fatal_Report report);

// Ends the process after the report and the box; must not return. By default
// the process aborts.
using Fatal_Exit = void (*)();
void set_fatal_exit(Fatal_Exit exit);

// The execution context's assertion handler: formats "A fatal error
// occurred:\n<prefix>: <message>\nat <location>", writes the runtime's report
// to standard error, hands the text to the installed report, shows it in the
// installed message box ("Fatal Error") and ends the process through the
// installed exit. Never returns.
[[noreturn]] void app_fatal_error_handler(std::string_view prefix, std::string_view message,
                                          const std::source_location& loc);

// A broken invariant of the graph: ends the process through the context's
// assertion handler with the prefix "Runtime assertion".
[[noreturn]] void runtime_assertion(std::string_view message,
                                    std::source_location loc = std::source_location::current());

}  // namespace graph
