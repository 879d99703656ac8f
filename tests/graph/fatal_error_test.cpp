#include <gtest/gtest.h>

#include <cstdio>

#include "graph/fatal_error.h"
#include "qts/runtime.h"

namespace {
void print_box(std::string_view title, std::string_view text) {
  std::fprintf(stderr, "BOX[%.*s|%.*s]\n", int(title.size()), title.data(), int(text.size()), text.data());
}
}  // namespace

TEST(FatalErrorHandler, ShowsTheBoxThenReportsAndAborts) {
  EXPECT_DEATH(
      {
        graph::set_fatal_message_box(print_box);
        context().assertion_handler = graph::app_fatal_error_handler;
        graph::runtime_assertion("No mapping for type X");
      },
      "BOX\\[Fatal Error\\|A fatal error occurred:\nRuntime assertion: No mapping for type X\nat "
      "[^\n]*tests/graph/fatal_error_test\\.cpp\\([0-9]+:[0-9]+\\)\\]\n"
      "[^\n]*tests/graph/fatal_error_test\\.cpp\\([0-9]+:[0-9]+\\): Runtime assertion: No mapping for type X");
}

TEST(FatalErrorHandler, WithoutABoxOnlyReports) {
  EXPECT_DEATH(
      {
        graph::set_fatal_message_box(nullptr);
        context().assertion_handler = graph::app_fatal_error_handler;
        qts::ensure(false, "broken");
      },
      "^[^B]*fatal_error_test\\.cpp\\([0-9]+:[0-9]+\\): Assertion failed: broken");
}
