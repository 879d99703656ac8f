// Evaluation of key curves of 2, 16 and 256 keys, every tangent mode.
#include <benchmark/benchmark.h>

#include <cmath>

#include "curve/curve.h"

using namespace curve;

namespace {

// Samples a looping curve at times that keep growing past its last key, so wrapping is part of the
// cost; the running sum keeps the results in use.
void BM_EvaluateKeysArray(benchmark::State& state) {
  Key_Array keys;
  int64_t n = state.range(0);
  for (int64_t i = 0; i < n; ++i) {
    Key* k = add_key_to_array(keys, false, f64(i), std::sin(f64(i)));
    // Modes repeat every four keys; the two-key curve therefore has only modes 0 and 1.
    k->tangents[1].mode = Tangent_Mode(i % 4);
  }
  f64 t = 0, step = f64(n) / 997.0, sum = 0;
  for (auto _ : state) {
    sum += evaluate_keys_array(keys, Key_Loop_Mode::Loop, t, 0);
    t += step;
  }
  benchmark::DoNotOptimize(sum);
  delete_keys_array(keys);
}
BENCHMARK(BM_EvaluateKeysArray)->Arg(2)->Arg(16)->Arg(256);

}  // namespace
