#include "expr_lang/expr_lang.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qts/runtime.h"
#include "support/test_support.h"

namespace {

using expr_lang::evaluate_expression;

struct Case {
  const char* text;
  double value;             // when message is null
  const char* message;      // the failure's message
};

constexpr double PI = 3.141592653589793;
constexpr double TAU = 6.283185307179586;
constexpr double PHI = 1.618033988749895;
constexpr double E = 2.718281828459045;

const Case CASES[] = {
    {"", 0, "invalid expression"},
    {"   ", 0, "invalid expression"},
    {"1,5", 1.5, nullptr},
    {"2*(1,5)", 3, nullptr},
    {"max(1,5)", 5, nullptr},
    {"sin(1,5)", 0, "invalid function used 'sin' with 2 arguments"},
    {"2(3,5)", 7, nullptr},
    {"0x1F", 31, nullptr},
    {"0X1F", 31, nullptr},
    {"0b101", 5, nullptr},
    {"0O17", 15, nullptr},
    {"1_000", 1000, nullptr},
    {"0x_f_f", 255, nullptr},
    {"0x", 0, "expected hexadecimal digits after prefix"},
    {"0b", 0, "expected binary digits after prefix"},
    {"0o", 0, "expected octal digits after prefix"},
    {"2e", 0, "invalid number"},
    {"2e+", 0, "invalid number"},
    {"1.5e-1_0", 1.5e-10, nullptr},
    {".", 0, nullptr},
    {".5", 0.5, nullptr},
    {"1.e2", 100, nullptr},
    {"0x1.5", 1, nullptr},
    {"12ab", 12, nullptr},
    {"2^3^2", 64, nullptr},
    {"2**3", 8, nullptr},
    {"2**3**2", 64, nullptr},
    {"-2^2", 4, nullptr},
    {"--3", 3, nullptr},
    {"+-+2", -2, nullptr},
    {"1+2*3", 7, nullptr},
    {"1-2-3", -4, nullptr},
    {"8/4/2", 1, nullptr},
    {"1+2^3*4", 33, nullptr},
    {"7 % -3", 1, nullptr},
    {"-7 % 3", -1, nullptr},
    {"7.5 % 2", 1.5, nullptr},
    {"1/0", 0, "failed binary value calculation"},
    {"1%0", 0, "failed binary value calculation"},
    {"1/-0", 0, "failed binary value calculation"},
    {"sqrt(-1)", 0, "invalid expression"},
    {"10^400", 0, "invalid expression"},
    {"1e400", 0, "invalid expression"},
    {"(1+2", 3, nullptr},
    {"(1 2)", 1, nullptr},
    {"1 2", 1, nullptr},
    {"1;2", 1, nullptr},
    {"1 2 $", 1, nullptr},
    {"1 $", 0, "invalid token found $"},
    {"1 + $", 0, "invalid token found $"},
    {"pi", PI, nullptr},
    {"PI", PI, nullptr},
    {"\u03C0", PI, nullptr},
    {"TAU", TAU, nullptr},
    {"\u03C4", TAU, nullptr},
    {"\u03D5", PHI, nullptr},
    {"phi", PHI, nullptr},
    {"E", E, nullptr},
    {"Pi(2)", TAU, nullptr},
    {"2(3)(4)", 24, nullptr},
    {"(1)(2)", 2, nullptr},
    {"Sin(0)", 0, "invalid use of call"},
    {"sin", 0, "invalid expression"},
    {"sin + 1", 0, "invalid expression"},
    {"1 + sin", 0, "failed binary value calculation"},
    {"-sin", 0, "invalid value for unary operator -"},
    {"max(1,2,)", 2, nullptr},
    {"max(1,2,3,4,5,6,7,8)", 0, "invalid function used 'max' with 8 arguments"},
    {"max(1,2,3,4,5,6,7,8,9)", 0, "maximum number of arguments met for function call, maximum is 8"},
    {"max(1,2", 0, "expected ), got "},
    {"max(1 2)", 0, "expected ), got 2"},
    {"max(1, sin)", 0, "expected a number as function call argument"},
    {"abs(1)(2)", 2, nullptr},
    {"\xEF\xBB\xBF" "1+1", 2, nullptr},
    {"1+\xEF\xBB\xBF" "1", 0, "invalid BOM found"},
    {"1+\xFF", 0, "invalid character found \xEF\xBF\xBD"},
    {"1+\xC0\x80", 0, "invalid character found \xEF\xBF\xBD"},
    {"1+\xE2\x82", 0, "invalid character found \xEF\xBF\xBD"},
    {"18446744073709551615", -1, nullptr},  // integer literals wrap like int64
    {"0x8000000000000000", -9223372036854775808.0, nullptr},
    {"x", 0, "invalid expression"},  // no resolver
    {"a.b[0]_c", 0, "invalid expression"},
};

TEST(Expression, TableOfTexts) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    const expr_lang::Result r = evaluate_expression(c.text);
    if (c.message) {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(std::holds_alternative<std::monostate>(r.value));
      EXPECT_EQ(r.message, c.message);
    } else {
      ASSERT_TRUE(r.ok) << r.message;
      EXPECT_TRUE(r.message.empty());
      EXPECT_EQ(std::get<double>(r.value), c.value);
    }
  }
  temp_reset();
}

TEST(Expression, NulCharacterIsReportedFirst) {
  const std::string text("1+\0" "2", 4);
  const expr_lang::Result r = evaluate_expression(text);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "NUL character found");
}

TEST(Expression, Atan2OfTwoArguments) {
  const expr_lang::Result r = evaluate_expression("atan2(1,2)");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::get<double>(r.value), std::atan2(1.0, 2.0));
}

// Reading stops one token after the expression: a text whose tail would be
// an error is never looked at, and the evaluator reads no byte past its
// text (ASan guards the heap copy's end).
TEST(Expression, ReadsNothingOutsideItsText) {
  const char* texts[] = {"1 2 \xFF", "1+", "max(", "0x", "2e", "\xE2", "(", "1,"};
  for (const char* t : texts) {
    std::string_view s(t);
    auto* heap = new char[s.size()];
    std::memcpy(heap, s.data(), s.size());
    evaluate_expression(std::string_view(heap, s.size()));
    delete[] heap;
  }
  EXPECT_TRUE(evaluate_expression("1 2 \xFF").ok);
}

std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Each parenthesis, argument list and sign is one nesting level. Up to the
// limit the text reads as usual; past it the evaluation fails with its own
// message, also for the 16,000-deep texts that overflowed the stack.
TEST(Expression, NestingBeyondTheLimitIsRefused) {
  constexpr int M = expr_lang::MAX_DEPTH;
  struct Row {
    std::string text;
    double value;  // when ok
    bool ok;
  };
  const Row rows[] = {
      {repeated("(", M) + "7" + repeated(")", M), 7, true},
      {repeated("-", M) + "7", 7, true},
      {repeated("abs(", M) + "7" + repeated(")", M), 7, true},
      {repeated("(", M - 1) + "-7" + repeated(")", M - 1), -7, true},
      {repeated("(", M + 1) + "7" + repeated(")", M + 1), 0, false},
      {repeated("-", M + 1) + "7", 0, false},
      {repeated("abs(", M + 1) + "7" + repeated(")", M + 1), 0, false},
      {repeated("max(1,", M + 1) + "7" + repeated(")", M + 1), 0, false},
      {repeated("(", 16000) + "1" + repeated(")", 16000), 0, false},
      {repeated("(", 65536), 0, false},
      {repeated("-", 65536) + "1", 0, false},
      {repeated("1+(", 16000) + "1" + repeated(")", 16000), 0, false},
      {repeated("sin(", 16000) + "0" + repeated(")", 16000), 0, false},
      // The text after the limit is never read: its invalid token is not
      // what the evaluation reports.
      {repeated("(", M + 1) + "1 $" + repeated(")", M + 1), 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40) + "... (" + std::to_string(row.text.size()) + " bytes)");
    const expr_lang::Result r = evaluate_expression(row.text);
    if (row.ok) {
      ASSERT_TRUE(r.ok) << r.message;
      EXPECT_EQ(std::get<double>(r.value), row.value);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(std::holds_alternative<std::monostate>(r.value));
      EXPECT_EQ(r.message, "nested too deep, maximum is 128");
    }
    temp_reset();
  }
}

struct Vars {
  int calls = 0;
};

expr_lang::Value resolve(std::string_view name, void* udata) {
  auto* v = static_cast<Vars*>(udata);
  ++v->calls;
  if (name == "x") return 4.0;
  if (name == "a.b[0]_c") return 0.5;
  if (name == "f") return expr_lang::Function::sqrt;
  return std::monostate{};
}

TEST(Expression, ResolverGivesNamesAfterFunctionsAndConstants) {
  struct Row {
    const char* text;
    double value;
    int resolver_calls;
  } rows[] = {
      {"x*2", 8, 1},
      {"a.b[0]_c + x", 4.5, 2},
      {"f(x)", 2, 2},       // a resolver may hand back a function
      {"pi", PI, 0},        // constants come first
      {"sqrt(9)", 3, 0},    // so do function names
      {"x(3)", 12, 1},      // a number applied to one argument multiplies
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Vars vars;
    const expr_lang::Result r = evaluate_expression(row.text, resolve, &vars);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(std::get<double>(r.value), row.value);
    EXPECT_EQ(vars.calls, row.resolver_calls);
  }
  Vars vars;
  const expr_lang::Result r = evaluate_expression("y + 1", resolve, &vars);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "invalid expression");  // y is unknown: nil + 1 stays nil
}

// A program parsed once and run with other values each time gives what
// evaluating its text with those values gives: the errors a value causes
// (a division by zero, a sign or an argument that is no number) come and go
// with the value, while an error of the text stays, and the first error met
// left to right is the one reported. Names are asked for at every run, in
// the text's order.
struct Bindings {
  std::vector<std::pair<std::string, expr_lang::Value>> values;
  std::vector<std::string> asked;
};

expr_lang::Value bound(std::string_view name, void* udata) {
  auto* b = static_cast<Bindings*>(udata);
  b->asked.emplace_back(name);
  for (const auto& [n, v] : b->values)
    if (n == name) return v;
  return std::monostate{};
}

TEST(Expression, AProgramRunsAgainWithOtherValues) {
  struct Run {
    double x;  // NaN: x unknown
    double value;
    const char* message;
  };
  struct Row {
    const char* text;
    std::vector<std::string> asked;  // at each run
    std::vector<Run> runs;
  };
  const double unknown = std::nan("");
  const Row rows[] = {
      {"1 / x + y", {"x", "y"}, {{2, 1.5, nullptr}, {0, 0, "failed binary value calculation"}, {-4, 0.75, nullptr}}},
      {"-x * y - x", {"x", "y", "x"}, {{3, -6, nullptr}, {unknown, 0, "invalid value for unary operator -"}}},
      {"max(x, y, 2)", {"x", "y"}, {{7, 7, nullptr}, {unknown, 0, "expected a number as function call argument"}}},
      {"y(x)", {"y", "x"}, {{5, 5, nullptr}, {unknown, 0, "expected a number as function call argument"}}},
      // The division comes before the bad token that follows it.
      {"y / x + $", {"y", "x"}, {{0, 0, "failed binary value calculation"}, {1, 0, "invalid token found $"}}},
      {"x + $", {"x"}, {{0, 0, "invalid token found $"}, {1, 0, "invalid token found $"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    expr_lang::Program program;
    const uint64_t parsed = expr_lang::texts_parsed();
    expr_lang::compile_expression(row.text, &program);
    EXPECT_FALSE(program.empty());
    for (const Run& run : row.runs) {
      SCOPED_TRACE(run.x);
      Bindings b;
      b.values = {{"y", 1.0}};
      if (!std::isnan(run.x)) b.values.emplace_back("x", run.x);
      const expr_lang::Result r = expr_lang::run_program(program, bound, &b);
      // The same as evaluating the text afresh.
      Bindings fresh = b;
      fresh.asked.clear();
      const expr_lang::Result e = evaluate_expression(row.text, bound, &fresh);
      EXPECT_EQ(b.asked, row.asked);
      EXPECT_EQ(fresh.asked, row.asked);
      if (run.message) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, run.message);
        EXPECT_EQ(e.message, run.message);
      } else {
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(std::get<double>(r.value), run.value);
        EXPECT_EQ(std::get<double>(e.value), run.value);
      }
    }
    // Parsed once for the program, once per fresh evaluation.
    EXPECT_EQ(expr_lang::texts_parsed() - parsed, 1 + row.runs.size());
    temp_reset();
  }
}

// What a program holds follows its text's length, whatever the text: the
// shapes that make the most steps, values and names per byte stay within
// `program_bytes_bound`, and a name written again and again is held once
// (a text naming one input 10,000 times holds far less than one whose names
// all differ).
TEST(Expression, AProgramHoldsAtMostItsBound) {
  // The text made of `piece(i)` repeated until it has about `bytes` bytes.
  const auto repeated = [](size_t bytes, const std::function<std::string(size_t)>& piece) {
    std::string s;
    for (size_t i = 0; s.size() < bytes; ++i) s += piece(i);
    return s;
  };
  const auto two_letters = [](size_t i) {
    return std::string{char('a' + i / 26 % 26), char('a' + i % 26), char('a' + i / 676 % 26)};
  };
  struct Row {
    const char* shape;
    std::function<std::string(size_t)> piece;
    double most_per_byte;  // what the shape may hold per byte of its text
  };
  const Row rows[] = {
      {"one name again and again", [](size_t i) { return i ? std::string("+a") : std::string("a"); }, 10},
      {"numbers", [](size_t i) { return i ? std::string("+1") : std::string("1"); }, 24},
      {"signed numbers", [](size_t) { return std::string("1+-"); }, 24},
      {"empty operands", [](size_t) { return std::string("(1+)+"); }, 24},
      {"calls of a number", [](size_t i) { return i ? std::string("()") : std::string("1"); }, 24},
      {"names that all differ", [&](size_t i) { return (i ? "+" : "") + two_letters(i); }, 24},
      {"names side by side", [&](size_t i) { return " " + two_letters(i); }, 24},
      {"a long name", [](size_t) { return std::string("x"); }, 24},
      {"an unclosed call naming a long token", [](size_t i) { return i ? std::string("q") : std::string("sin(1 "); }, 24},
      {"nesting past the limit", [](size_t) { return std::string("-("); }, 24},
      {"characters that are no tokens", [](size_t) { return std::string("$"); }, 24},
      // An operator without its operand pushes an empty value as well.
      {"divisions of nothing", [](size_t i) { return i ? std::string("/") : std::string("1"); }, 32},
      {"powers of nothing", [](size_t i) { return i ? std::string("^") : std::string("1"); }, 32},
      {"remainders of nothing", [](size_t i) { return i ? std::string("%") : std::string("1"); }, 32},
      {"products of nothing", [](size_t i) { return i ? std::string("*") : std::string("1"); }, 32},
      {"arguments left out", [](size_t i) { return i ? std::string(",") : std::string("max(1"); }, 32},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shape);
    const std::string text = repeated(20000, row.piece);
    expr_lang::Program program;
    expr_lang::compile_expression(text, &program);
    EXPECT_FALSE(program.empty());
    EXPECT_LE(program.bytes(), expr_lang::program_bytes_bound(text.size()));
    EXPECT_LE(double(program.bytes()), row.most_per_byte * double(text.size()) + double(expr_lang::PROGRAM_BYTES_FIXED));
    temp_reset();
  }
  // Every text repeating one or two characters of the language, whatever
  // they are, stays within the bound.
  const std::string alphabet = "1a.,()+-*/%^ $";
  std::vector<std::string> pieces;
  for (char c : alphabet) {
    pieces.push_back(std::string(1, c));
    for (char d : alphabet) pieces.push_back(std::string{c, d});
  }
  for (const std::string& piece : pieces) {
    for (const std::string& head : {std::string(), std::string("1"), std::string("max(")}) {
      const std::string text = head + repeated(4000, [&](size_t) { return piece; });
      expr_lang::Program program;
      expr_lang::compile_expression(text, &program);
      EXPECT_LE(program.bytes(), expr_lang::program_bytes_bound(text.size())) << "'" << head << "' then '" << piece << "'";
      temp_reset();
    }
  }
  // Held once, the name still resolves at each of its places.
  Bindings b;
  b.values = {{"a", 0.5}};
  expr_lang::Program program;
  expr_lang::compile_expression(repeated(1999, rows[0].piece), &program);  // 1,000 names
  const expr_lang::Result r = expr_lang::run_program(program, bound, &b);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(std::get<double>(r.value), 500);
  EXPECT_EQ(b.asked.size(), 1000u);
  temp_reset();
}

// A resolver may run another program on the same thread while a run waits
// for its answer (a Math node reading another Math node).
TEST(Expression, RunsNestWithinAResolver) {
  static expr_lang::Program inner;
  expr_lang::compile_expression("2 ^ 10 - 24", &inner);
  expr_lang::Program outer;
  expr_lang::compile_expression("(1 + (2 * (3 + v))) / 3", &outer);
  const expr_lang::Result r = expr_lang::run_program(
      outer,
      [](std::string_view, void*) -> expr_lang::Value {
        const expr_lang::Result in = expr_lang::run_program(inner);
        return in.value;
      },
      nullptr);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(std::get<double>(r.value), (1 + 2 * (3 + 1000.0)) / 3);
}

// Random sums, differences, products and quotients of decimal literals, with
// parentheses, evaluated by python3 as an independent reference: both agree
// bit for bit, or both fail on a division by zero.
std::string random_expression(std::mt19937_64& rng, int depth) {
  std::uniform_int_distribution<int> pick(0, 9);
  if (depth == 0 || pick(rng) < 3) {
    std::uniform_int_distribution<int> whole(0, 999), frac(0, 999);
    const int w = pick(rng) == 0 ? 0 : whole(rng);
    const int f = pick(rng) < 2 ? 0 : frac(rng);
    return std::to_string(w) + "." + std::to_string(f);
  }
  static const char* ops[] = {" + ", " - ", " * ", " / "};
  std::string s = random_expression(rng, depth - 1) + ops[pick(rng) % 4] + random_expression(rng, depth - 1);
  if (pick(rng) < 4) s = "(" + s + ")";
  return s;
}

TEST(Expression, AgreesWithPythonOnArithmetic) {
  std::mt19937_64 rng(1234);
  std::vector<std::string> exprs;
  for (int i = 0; i < 10000; ++i) exprs.push_back(random_expression(rng, 4));

  const auto dir = test_support::temp_dir();
  const auto input = dir / "exprs.txt";
  const auto output = dir / "python.txt";
  {
    std::ofstream f(input);
    for (const auto& e : exprs) f << e << "\n";
  }
  const std::string script =
      "import sys\n"
      "out = open(sys.argv[2], 'w')\n"
      "for line in open(sys.argv[1]):\n"
      "    try:\n"
      "        out.write(float(eval(line)).hex() + '\\n')\n"
      "    except ZeroDivisionError:\n"
      "        out.write('fail\\n')\n";
  const auto script_path = dir / "eval.py";
  std::ofstream(script_path) << script;
  const std::string cmd = "python3 " + script_path.string() + " " + input.string() + " " + output.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  std::ifstream results(output);
  std::string line;
  size_t i = 0, failures = 0;
  for (; std::getline(results, line) && i < exprs.size(); ++i) {
    SCOPED_TRACE(exprs[i]);
    const expr_lang::Result r = evaluate_expression(exprs[i]);
    if (line == "fail") {
      ++failures;
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, "failed binary value calculation");
    } else {
      ASSERT_TRUE(r.ok) << r.message;
      EXPECT_EQ(std::get<double>(r.value), std::strtod(line.c_str(), nullptr));
    }
    if (i % 1000 == 0) temp_reset();
  }
  EXPECT_EQ(i, exprs.size());
  EXPECT_GT(failures, 0u);  // the sample does exercise division by zero
  temp_reset();
}

}  // namespace
