// Fuzz target of the expression language (cmake/Flamelux.cmake,
// flamelux_fuzz): any bytes as the text of a number field (no names) and of
// a Math node (a resolver that knows a few names, a function among them).
// A result is a finite number with no message, or nothing with a message.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "expr_lang/expr_lang.h"
#include "qts/runtime.h"
#include "support/fuzz_check.h"

namespace {

expr_lang::Value resolve(std::string_view name, void*) {
  if (name == "a" || name == "a.x" || name == "A[0]") return 0.25;
  if (name == "b") return -3.0;
  if (name == "t") return 1e300;
  if (name == "f") return expr_lang::Function::sqrt;
  return std::monostate{};
}

void check_result(const expr_lang::Result& r) {
  if (r.ok) {
    const double* d = std::get_if<double>(&r.value);
    FUZZ_CHECK(d != nullptr && std::isfinite(*d));
    FUZZ_CHECK(r.message.empty());
  } else {
    FUZZ_CHECK(std::holds_alternative<std::monostate>(r.value));
    FUZZ_CHECK(!r.message.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_result(expr_lang::evaluate_expression(text));
  check_result(expr_lang::evaluate_expression(text, resolve, nullptr));
  temp_reset();
  return 0;
}
