// "when" expressions over the active names of a permutation.
#include <gtest/gtest.h>

#include "qri/predicate.h"
#include "support/log_recorder.h"

namespace {

struct Case {
  const char* expression;
  bool expected;
};

TEST(Predicate, EvaluatesOverTheActiveNames) {
  const qri::Active_Set names{{"A", true}, {"B", false}, {"C", false}};
  const Case cases[] = {
      {"A && B", false},
      {"A || B", true},
      {"!B", true},
      {"!A", false},
      {"!(A && B)", true},
      {"( A )", true},
      {"A || B && C", false},  // same precedence, left to right
      {"B && C || A", true},
      {"A || X", false},  // one undeclared name makes the whole expression false
      {"X || A", false},
      {"", true},
      {"!", true},
      {"A&&B", false},  // a single undeclared name
      {"! A", false},   // the name begins with the space
      {"A B", true},    // the rest after a complete expression is ignored
      {"A)", true},
  };
  for (const Case& c : cases) {
    test_support::Log_Recorder log;
    EXPECT_EQ(qri::evaluate_predicate(names, c.expression), c.expected) << c.expression;
    EXPECT_TRUE(log.errors().empty()) << c.expression;
  }
}

TEST(Predicate, UnmatchedParenthesisIsLoggedAndFalse) {
  const qri::Active_Set names{{"A", true}};
  for (const char* expression : {"(A", "!(A || (A)", "(A && A"}) {
    test_support::Log_Recorder log;
    EXPECT_FALSE(qri::evaluate_predicate(names, expression));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Failed to evaluate predicate: \"" + std::string(expression) +
                                                     "\" unmatched parenthesis\n"});
  }
}

}  // namespace
