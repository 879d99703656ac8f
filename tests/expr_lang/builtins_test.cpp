/*
 * Checks the expression language's builtin functions from two sides. Most tests pass text through
 * evaluate_expression and compare the number or the failure message; the others index the
 * per-argument-count tables directly, which reaches NaN arguments and empty entries. The random
 * tests share one default generator, so they seed it before drawing, and the order of draws after
 * a seed decides the values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "expr_lang/expr_lang.h"
#include "qts/random.h"
#include "qts/runtime.h"

namespace {

using expr_lang::evaluate_expression;

// A failure is recorded without stopping the test, and NAN is returned so that the caller's own
// comparison fails too, since NaN equals nothing.
double eval_ok(const std::string& text) {
  const expr_lang::Result r = evaluate_expression(text);
  EXPECT_TRUE(r.ok) << text << ": " << r.message;
  return r.ok ? std::get<double>(r.value) : NAN;
}

std::string eval_message(const std::string& text) {
  const expr_lang::Result r = evaluate_expression(text);
  EXPECT_FALSE(r.ok) << text;
  return std::string(r.message);
}

TEST(Builtins, Values) {
  struct Row {
    const char* text;
    double value;
  } rows[] = {
      {"rand(5, 1)", 5},  // r >= hi: max(lo, hi * (1 - 2^-52))
      {"rand(1, 1)", 1},
      {"lerp(0, 10, 0.25)", 7.5},
      {"mix(0, 10, 0.25)", 7.5},
      {"min(7)", 7},
      {"max(7)", 7},
      {"min(3, 1, 2)", 1},
      {"max(1, 2, 3)", 3},
      {"min(2, 1)", 1},
      {"max(2, 1)", 2},
      {"step(1, 0.5)", 0},
      {"step(1, 1)", 1},
      {"clamp(5, 0, 1)", 1},
      {"clamp(-5, 0, 1)", 0},
      {"saturate(-2)", 0},
      {"saturate(0.25)", 0.25},
      {"cbrt(27)", 3},
      {"log2(8)", 3},
      {"log10(1000)", std::log(1000.0) / std::log(10.0)},
      {"ln(e)", 1},
      {"log(1)", 0},
      {"loge(1)", 0},
      {"atan(1)", std::atan2(1.0, 1.0)},
      {"atan(1, 1)", std::atan2(1.0, 1.0)},
      {"atan2(-1, -1)", std::atan2(-1.0, -1.0)},
      {"invsqrt(4)", 0.5},
      {"isqrt(4)", 0.5},
      {"inversesqrt(4)", 0.5},
      {"sign(-3)", -1},
      {"sign(2)", 1},
      {"sign(0)", 0},
      {"round(-2.5)", -3},
      {"round(2.5)", 3},
      {"round(-2.4)", -2},
      {"floor(-1.5)", -2},
      {"ceil(-1.5)", -1},
      {"trunc(-1.5)", -1},
      {"abs(-3)", 3},
      {"pass(4)", 4},
      {"sqrt(16)", 4},
      {"exp(0)", 1},
      {"exp2(10)", 1024},
      {"exp10(3)", 1000},
      {"pow(2, 10)", 1024},
      {"sin(0)", 0},
      {"cos(0)", 1},
      {"tan(1)", std::sin(1.0) / std::cos(1.0)},
      {"asin(1)", std::asin(1.0)},
      {"acos(0)", std::acos(0.0)},
      {"sinh(1)", (std::exp(1.0) - std::exp(-1.0)) * 0.5},
      {"sinh(-1)", -(std::exp(1.0) - std::exp(-1.0)) * 0.5},
      {"cosh(1)", (std::exp(1.0) + std::exp(-1.0)) * 0.5},
      {"tanh(0.5)", std::tanh(0.5)},
  };
  // Equality is exact, with no tolerance, so several rows spell out the expected value as a
  // formula: a differently rounded one could miss by the last bit.
  for (const Row& row : rows) EXPECT_EQ(eval_ok(row.text), row.value) << row.text;
  // In doubles the quotient log(1000) / log(10) comes out just below 3.
  EXPECT_NE(eval_ok("log10(1000)"), 3.0);  // the quotient, not a rounded 3
}

// The tables are called directly because a NaN result, as from ln(-1), comes back from
// evaluate_expression as a failure.
TEST(Builtins, MinMaxTakeTheSecondArgumentAfterNaN) {
  using expr_lang::builtin_table_2;
  using expr_lang::builtin_table_3;
  using F = expr_lang::Function;
  // This fits a comparison that picks the first argument only when it holds: NaN < 2 is false, so
  // 2 is taken, while 2 < NaN is false as well and yields NaN.
  EXPECT_EQ(builtin_table_2[size_t(F::min)](NAN, 2), 2);
  EXPECT_EQ(builtin_table_2[size_t(F::max)](NAN, 2), 2);
  EXPECT_TRUE(std::isnan(builtin_table_2[size_t(F::min)](2, NAN)));
  // Zero shows that the lower bound acts first: max(NaN, 0) = 0, then min(0, 1) = 0. The other
  // order would give min(NaN, 1) = 1 and end at 1.
  EXPECT_EQ(builtin_table_3[size_t(F::clamp)](NAN, 0, 1), 0);
  EXPECT_EQ(expr_lang::builtin_table_1[size_t(F::saturate)](NAN), 0);
  EXPECT_EQ(expr_lang::builtin_table_1[size_t(F::sign)](NAN), 0);
}

// Two kinds of failure: an argument count the function does not take, named in the message, and no
// finite number as the result, as when exp(1000) overflows a double.
TEST(Builtins, Failures) {
  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {"rand(1)", "invalid function used 'rand' with 1 argument"},
      {"min()", "invalid function used 'min' with 0 arguments"},
      {"sin()", "invalid function used 'sin' with 0 arguments"},
      {"clamp(1, 2)", "invalid function used 'clamp' with 2 arguments"},
      {"normal(1)", "invalid function used 'normal' with 1 argument"},
      {"lerp(1, 2, 3, 4)", "invalid function used 'lerp' with 4 arguments"},
      {"min(1, 2, 3, 4, 5, 6, 7)", "invalid function used 'min' with 7 arguments"},
      {"cbrt(-8)", "invalid expression"},
      {"ln(-1)", "invalid expression"},
      {"log(0)", "invalid expression"},
      {"exp(1000)", "invalid expression"},
      {"rand_range", "invalid expression"},
  };
  for (const Row& row : rows) EXPECT_EQ(eval_message(row.text), row.message) << row.text;
}

// Every function has a procedure for exactly the argument counts listed, and
// aliases always lead to a procedure.
TEST(Builtins, TablesMatchTheLanguage) {
  using namespace expr_lang;
  // Indexed by argument count; adding or removing a builtin procedure means updating the totals
  // expected below.
  int entries[4] = {};
  for (int f = 0; f < FUNCTION_COUNT; ++f) {
    entries[0] += builtin_table_0[size_t(f)] != nullptr;
    entries[1] += builtin_table_1[size_t(f)] != nullptr;
    entries[2] += builtin_table_2[size_t(f)] != nullptr;
    entries[3] += builtin_table_3[size_t(f)] != nullptr;
    EXPECT_EQ(function_by_name(function_name(Function(f))), f == 0 ? Function::_invalid : Function(f));
  }
  EXPECT_EQ(entries[0], 2);
  EXPECT_EQ(entries[1], 28);
  EXPECT_EQ(entries[2], 7);
  EXPECT_EQ(entries[3], 4);
  for (int n = 0; n < 4; ++n) {
    for (int f = 0; f < FUNCTION_COUNT; ++f) {
      // The first index is the argument count, so a name can be an alias at one count and not at
      // another.
      const Function a = function_aliases[size_t(n)][size_t(f)];
      if (a == Function::_invalid) continue;
      double args[3] = {1, 2, 0.5}, r;
      // The call passes f, not its target a, so call_builtin has to follow the alias itself. Only
      // success is checked, not r.
      EXPECT_TRUE(call_builtin(Function(f), args, n, &r)) << function_name(Function(f)) << "/" << n;
    }
  }
  EXPECT_EQ(function_by_name("_invalid"), Function::_invalid);
  // Names are case-sensitive, and an unknown one gives _invalid.
  EXPECT_EQ(function_by_name("Sin"), Function::_invalid);
}

TEST(Builtins, RandomDrawsFollowTheirDistributions) {
  qts::seed_default_random(42);
  constexpr int N = 100000;
  double sum = 0;
  for (int i = 0; i < N; ++i) {
    const double u = eval_ok("rand()");
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    sum += u;
    if (i % 4096 == 0) temp_reset();
  }
  // The mean of 100,000 uniform draws has a standard error near 0.0009, so the tolerance is over
  // five of them.
  EXPECT_NEAR(sum / N, 0.5, 0.005);

  double s1 = 0, s2 = 0;
  for (int i = 0; i < N; ++i) {
    const double z = eval_ok("norm_rand()");
    s1 += z;
    s2 += z * z;
  }
  const double mean = s1 / N;
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(std::sqrt(s2 / N - mean * mean), 1.0, 0.02);

  for (int i = 0; i < 10000; ++i) {
    const double r = eval_ok("rand(2, 4)");
    ASSERT_GE(r, 2.0);
    ASSERT_LT(r, 4.0);
  }
  double g = 0;
  // Odd rounds use one alias and even rounds the other, so both feed the same mean.
  for (int i = 0; i < 10000; ++i) g += eval_ok(i % 2 ? "gaussian(10, 2)" : "normal(10, 2)");
  EXPECT_NEAR(g / 10000, 10.0, 0.1);
  temp_reset();
}

// The aliases draw from the same generator in the same way as their targets.
TEST(Builtins, AliasesDrawLikeTheirTargets) {
  const char* pairs[][2] = {{"gaussian()", "norm_rand()"},
                            {"normal()", "norm_rand()"},
                            {"gaussian(10, 2)", "norm_rand_args(10, 2)"},
                            {"norm_rand(10, 2)", "norm_rand_args(10, 2)"},
                            {"rand(2, 4)", "rand_range(2, 4)"}};
  for (auto& p : pairs) {
    qts::seed_default_random(7);
    const double a = eval_ok(p[0]);
    // Without seeding again, the second text would draw the generator's next value and the exact
    // comparison would fail.
    qts::seed_default_random(7);
    EXPECT_EQ(a, eval_ok(p[1])) << p[0];
  }
}

}  // namespace
