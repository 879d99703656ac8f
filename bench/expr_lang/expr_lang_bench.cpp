// Evaluations per second of a typical number-field text with three calls.
#include <benchmark/benchmark.h>

#include "expr_lang/expr_lang.h"
#include "qts/runtime.h"

namespace {

void BM_EvaluateThreeCalls(benchmark::State& state) {
  const char* text = "clamp(sin(pi * 0.25) * 2.5 + max(1.5, 2) / 3, 0, 10) - 0x1F";
  for (auto _ : state) {
    benchmark::DoNotOptimize(expr_lang::evaluate_expression(text));
  }
  temp_reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateThreeCalls);

}  // namespace
