// The builtin functions, their tables by argument count and the aliases.
// The tables are constant data, complete before anything can evaluate.
#include <cmath>
#include <numbers>

#include "expr_lang/expr_lang.h"
#include "qts/random.h"

namespace expr_lang {

namespace {

using F = Function;

// NaN in the first place yields the second argument.
double min2(double a, double b) { return a < b ? a : b; }
// The order of the arguments matters for NaN: max2(NaN, 0) is 0, but max2(0, NaN) is NaN.
double max2(double a, double b) { return a > b ? a : b; }

// Box-Muller on two uniform draws; 1 - u keeps the logarithm's argument in
// (0, 1].
double standard_normal() {
  // Two statements fix the order of the draws, so a given random sequence always yields the same
  // result. Each call uses up two draws.
  const double u1 = 1.0 - qts::random_f64();
  const double u2 = qts::random_f64();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

double b_rand() { return qts::random_f64(); }
double b_norm_rand() { return standard_normal(); }

double b_pass(double x) { return x; }
double b_abs(double x) { return x < 0 ? -x : x; }
double b_sqrt(double x) { return std::sqrt(x); }
double b_cbrt(double x) { return std::pow(x, 0.3333333333333333); }
double b_sin(double x) { return std::sin(x); }
double b_cos(double x) { return std::cos(x); }
double b_tan(double x) { return std::sin(x) / std::cos(x); }
double b_asin(double x) { return std::asin(x); }
double b_acos(double x) { return std::acos(x); }
double b_atan(double x) { return std::atan2(x, 1.0); }
// The sign is put back from x, so -0.0 stays -0.0, which the difference of the exponentials alone
// would lose.
double b_sinh(double x) {
  const double h = std::fabs((std::exp(x) - std::exp(-x)) * 0.5);
  return std::copysign(h, x);
}
double b_cosh(double x) { return (std::exp(x) + std::exp(-x)) * 0.5; }
double b_tanh(double x) { return std::tanh(x); }
double b_floor(double x) { return std::floor(x); }
double b_ceil(double x) { return std::ceil(x); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double b_round(double x) { return x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }
double b_trunc(double x) { return std::trunc(x); }
double b_ln(double x) { return std::log(x); }
// A quotient of natural logarithms, so the last digit may differ from that of std::log2.
double b_log2(double x) { return std::log(x) / std::log(2.0); }
double b_log10(double x) { return std::log(x) / std::log(10.0); }
double b_exp(double x) { return std::exp(x); }
double b_exp2(double x) { return std::pow(2.0, x); }
double b_exp10(double x) { return std::pow(10.0, x); }
// Both zeros and NaN fail the two comparisons and give 0.
double b_sign(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }
// max2 comes first with x in first place, so NaN becomes 0 instead of passing through.
double b_saturate(double x) { return min2(max2(x, 0.0), 1.0); }
// Zero gives infinity, which run_program rejects if it is still there as the final value.
double b_inversesqrt(double x) { return std::pow(x, -0.5); }

// The edge itself belongs to the upper side: step(2, 2) is 1.
double b_step(double edge, double x) { return x < edge ? 0.0 : 1.0; }
double b_pow(double a, double b) { return std::pow(a, b); }
double b_atan2(double y, double x) { return std::atan2(y, x); }
// Rounding can carry the sum up to hi. For a positive hi such a draw becomes the value just below
// hi, but no less than lo: with lo = hi = 5 the result is 5.
double b_rand_range(double lo, double hi) {
  const double r = lo + (hi - lo) * qts::random_f64();
  return r >= hi ? max2(lo, hi * 0.9999999999999998) : r;
}
double b_norm_rand_args(double mean, double deviation) { return standard_normal() * deviation + mean; }

// A NaN x gives lo. When lo is above hi, the outer min2 decides and the result is hi.
double b_clamp(double x, double lo, double hi) { return min2(max2(x, lo), hi); }
// The weight t falls on the first argument.
double b_lerp(double a, double b, double t) { return a * t + (1 - t) * b; }
// NaN in a or b is dropped by the next comparison; NaN in c comes through.
double b_min3(double a, double b, double c) { return min2(min2(a, b), c); }
double b_max3(double a, double b, double c) { return max2(max2(a, b), c); }

// One entry for each Function value. A null entry means that the function does not take that
// number of arguments.
template <typename T>
using Table = std::array<T, FUNCTION_COUNT>;

constexpr Table<Builtin_0> make_table_0() {
  Table<Builtin_0> t{};
  t[size_t(F::rand)] = b_rand;
  t[size_t(F::norm_rand)] = b_norm_rand;
  return t;
}

constexpr Table<Builtin_1> make_table_1() {
  Table<Builtin_1> t{};
  t[size_t(F::pass)] = b_pass;
  t[size_t(F::abs)] = b_abs;
  t[size_t(F::sqrt)] = b_sqrt;
  t[size_t(F::cbrt)] = b_cbrt;
  t[size_t(F::sin)] = b_sin;
  t[size_t(F::cos)] = b_cos;
  t[size_t(F::tan)] = b_tan;
  t[size_t(F::asin)] = b_asin;
  t[size_t(F::acos)] = b_acos;
  t[size_t(F::atan)] = b_atan;
  t[size_t(F::sinh)] = b_sinh;
  t[size_t(F::cosh)] = b_cosh;
  t[size_t(F::tanh)] = b_tanh;
  t[size_t(F::floor)] = b_floor;
  t[size_t(F::ceil)] = b_ceil;
  t[size_t(F::round)] = b_round;
  t[size_t(F::trunc)] = b_trunc;
  t[size_t(F::ln)] = b_ln;
  // log is the natural logarithm, as are ln and loge: log(100) is about 4.6, and log10 gives 2.
  t[size_t(F::log)] = b_ln;
  t[size_t(F::loge)] = b_ln;
  t[size_t(F::log2)] = b_log2;
  t[size_t(F::log10)] = b_log10;
  t[size_t(F::exp)] = b_exp;
  t[size_t(F::exp2)] = b_exp2;
  t[size_t(F::exp10)] = b_exp10;
  t[size_t(F::sign)] = b_sign;
  t[size_t(F::saturate)] = b_saturate;
  t[size_t(F::inversesqrt)] = b_inversesqrt;
  return t;
}

constexpr Table<Builtin_2> make_table_2() {
  Table<Builtin_2> t{};
  t[size_t(F::step)] = b_step;
  t[size_t(F::min)] = min2;
  t[size_t(F::max)] = max2;
  t[size_t(F::pow)] = b_pow;
  t[size_t(F::atan2)] = b_atan2;
  t[size_t(F::rand_range)] = b_rand_range;
  t[size_t(F::norm_rand_args)] = b_norm_rand_args;
  return t;
}

constexpr Table<Builtin_3> make_table_3() {
  Table<Builtin_3> t{};
  t[size_t(F::clamp)] = b_clamp;
  t[size_t(F::lerp)] = b_lerp;
  t[size_t(F::min3)] = b_min3;
  t[size_t(F::max3)] = b_max3;
  return t;
}

// Indexed by argument count, then by the function as written. Entries not set here are zero,
// _invalid, which call_builtin reads as "no alias". Each target must have its own entry in the
// table for that count, since aliases are followed only once.
constexpr std::array<Table<Function>, 4> make_aliases() {
  std::array<Table<Function>, 4> a{};
  a[0][size_t(F::normal)] = F::norm_rand;
  a[0][size_t(F::gaussian)] = F::norm_rand;
  a[1][size_t(F::invsqrt)] = F::inversesqrt;
  a[1][size_t(F::isqrt)] = F::inversesqrt;
  // With one argument there is nothing to compare, so min and max return it unchanged.
  a[1][size_t(F::min)] = F::pass;
  a[1][size_t(F::max)] = F::pass;
  a[2][size_t(F::rand)] = F::rand_range;
  a[2][size_t(F::norm_rand)] = F::norm_rand_args;
  a[2][size_t(F::normal)] = F::norm_rand_args;
  a[2][size_t(F::gaussian)] = F::norm_rand_args;
  a[2][size_t(F::atan)] = F::atan2;
  a[3][size_t(F::min)] = F::min3;
  a[3][size_t(F::max)] = F::max3;
  // mix has lerp's weighting, t on the first argument: mix(10, 20, 0.25) = 2.5 + 15 = 17.5.
  a[3][size_t(F::mix)] = F::lerp;
  return a;
}

// Indexed by the Function value, so the order must be the enum's. A name left out would still
// compile: the later names would shift and the last entry would be empty.
constexpr std::string_view NAMES[FUNCTION_COUNT] = {
    "_invalid", "rand",  "norm_rand", "normal",   "gaussian", "pass",        "abs",     "sqrt",  "cbrt",
    "sin",      "cos",   "tan",       "asin",     "acos",     "atan",        "sinh",    "cosh",  "tanh",
    "floor",    "ceil",  "round",     "trunc",    "ln",       "log",         "loge",    "log2",  "log10",
    "exp",      "exp2",  "exp10",     "sign",     "saturate", "step",        "inversesqrt", "invsqrt",
    "isqrt",    "min",   "max",       "pow",      "atan2",    "rand_range",  "norm_rand_args", "clamp",
    "lerp",     "mix",   "min3",      "max3",
};

}  // namespace

const std::array<Builtin_0, FUNCTION_COUNT> builtin_table_0 = make_table_0();
const std::array<Builtin_1, FUNCTION_COUNT> builtin_table_1 = make_table_1();
const std::array<Builtin_2, FUNCTION_COUNT> builtin_table_2 = make_table_2();
const std::array<Builtin_3, FUNCTION_COUNT> builtin_table_3 = make_table_3();
const std::array<std::array<Function, FUNCTION_COUNT>, 4> function_aliases = make_aliases();

std::string_view function_name(Function f) {
  const auto i = size_t(f);
  return i < FUNCTION_COUNT ? NAMES[i] : std::string_view{};
}

// Matching is case-sensitive. The parser asks here before it tries constants and variables, so a
// variable with a builtin's name never reaches the resolver. The search runs once per identifier
// parsed, not at each run of the program.
Function function_by_name(std::string_view name) {
  // "_invalid" cannot be typed: a name never begins with "_".
  for (size_t i = 1; i < FUNCTION_COUNT; ++i)
    if (NAMES[i] == name) return Function(i);
  return Function::_invalid;
}

// On false, *result is left unwritten, so callers must test the return value first. args must hold
// count numbers and is not read when count is 0.
bool call_builtin(Function f, const double* args, int count, double* result) {
  // Checked before the lookup below, because count and f index the alias table directly.
  if (count < 0 || count > 3 || size_t(f) >= FUNCTION_COUNT) return false;
  // atan with two arguments becomes atan2 here, while atan with one has no alias and stays as it
  // is.
  if (Function alias = function_aliases[count][size_t(f)]; alias != Function::_invalid) f = alias;
  const size_t i = size_t(f);
  switch (count) {
    case 0:
      if (!builtin_table_0[i]) return false;
      *result = builtin_table_0[i]();
      return true;
    case 1:
      if (!builtin_table_1[i]) return false;
      *result = builtin_table_1[i](args[0]);
      return true;
    case 2:
      // clamp(1, 2) ends here: clamp has no alias and no entry for two arguments, and run_program
      // reports the name with the count.
      if (!builtin_table_2[i]) return false;
      *result = builtin_table_2[i](args[0], args[1]);
      return true;
    // Only 3 is left, since the range check has turned away every other count.
    default:
      if (!builtin_table_3[i]) return false;
      *result = builtin_table_3[i](args[0], args[1], args[2]);
      return true;
  }
}

}  // namespace expr_lang
