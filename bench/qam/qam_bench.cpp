#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qam/image.h"

namespace {

// Mpixel/s of the 8-bit gamma conversion from single and half precision; the
// counter reports pixels per second.
void BM_ToUnorm8(benchmark::State& state, qam::Image_Format format) {
  const Allocator heap = heap_allocator();
  const uint32_t side = 512;
  const auto* info = qam::image_format_info(format);
  std::vector<uint8_t> source(size_t(side) * side * info->bits_per_pixel / 8);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37);
  // Keep the half values finite and the floats in a plausible range.
  if (format == qam::Image_Format::RGBA_F32) {
    for (size_t i = 0; i < source.size() / 4; ++i) {
      float v = float(i % 1000) / 700.0f;
      std::memcpy(source.data() + 4 * i, &v, 4);
    }
  } else {
    for (size_t i = 1; i < source.size(); i += 2) source[i] &= 0x3B;
  }
  for (auto _ : state) {
    qam::Image_Layer layer;
    qam::image_layer_init(&layer, "main", format, {side, side}, source, qam::Image_Layer_Mode::BORROW, heap);
    bool ok = qam::image_layer_to_unorm8(&layer, heap);
    benchmark::DoNotOptimize(ok);
    qam::image_layer_fini(&layer, heap);
  }
  state.counters["pixels/s"] =
      benchmark::Counter(double(side) * side * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_ToUnorm8, f32, qam::Image_Format::RGBA_F32);
BENCHMARK_CAPTURE(BM_ToUnorm8, f16, qam::Image_Format::RGBA_F16);

}  // namespace
