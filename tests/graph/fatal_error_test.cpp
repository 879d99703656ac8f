/*
 * Checks what a failing program prints and how it ends once the graph's fatal handler is
 * installed. Each test sets its hooks and then fails on purpose inside a death-test statement,
 * which runs in a child process, so neither the hooks nor the exit touch the other tests. The
 * stubs write tagged text to stderr, the stream the patterns are matched against.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "graph/fatal_error.h"
#include "qts/runtime.h"

namespace {
void print_box(std::string_view title, std::string_view text) {
  std::fprintf(stderr, "BOX[%.*s|%.*s]\n", int(title.size()), title.data(), int(text.size()), text.data());
}
void print_report(std::string_view text) { std::fprintf(stderr, "REPORT[%.*s]\n", int(text.size()), text.data()); }
}  // namespace

TEST(FatalErrorHandler, ReportsThenShowsTheBoxThenAborts) {
  EXPECT_DEATH(
      {
        graph::set_fatal_message_box(print_box);
        context().assertion_handler = graph::app_fatal_error_handler;
        graph::runtime_assertion("No mapping for type X");
      },
      "[^\n]*tests/graph/fatal_error_test\\.cpp\\([0-9]+:[0-9]+\\): Runtime assertion: No mapping for type X[^\n]*\n"
      "BOX\\[Fatal Error\\|A fatal error occurred:\nRuntime assertion: No mapping for type X\nat "
      "[^\n]*tests/graph/fatal_error_test\\.cpp\\([0-9]+:[0-9]+\\)\\]");
}

TEST(FatalErrorHandler, WithoutABoxOnlyReports) {
  // No capital B may come before the file name, so a box printed ahead of the report would break
  // the match.
  EXPECT_DEATH(
      {
        graph::set_fatal_message_box(nullptr);
        context().assertion_handler = graph::app_fatal_error_handler;
        qts::ensure(false, "broken");
      },
      "^[^B]*fatal_error_test\\.cpp\\([0-9]+:[0-9]+\\): Assertion failed: broken");
}

// The application's record comes before its box, and its exit ends the
// process with its own status.
TEST(FatalErrorHandler, ReportAndExitOfTheApplication) {
  // An abort would end the child by a signal, so this status can only come from the exit hook.
  EXPECT_EXIT(
      {
        graph::set_fatal_report(print_report);
        graph::set_fatal_message_box(print_box);
        graph::set_fatal_exit([] { std::_Exit(1); });
        context().assertion_handler = graph::app_fatal_error_handler;
        graph::runtime_assertion("gone");
      },
      ::testing::ExitedWithCode(1), "REPORT\\[A fatal error occurred:\nRuntime assertion: gone\nat [^]]*\\]\nBOX\\[");
}
