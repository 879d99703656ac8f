// The technique language's front end: preprocessing throughput, a large
// technique, and the worst lookup of the fixed table.
#include <benchmark/benchmark.h>

#include <string>

#include "qri/fixed_map.h"
#include "qri/module.h"
#include "qri/preprocessor.h"
#include "qri/technique.h"

namespace {

// About 1 MB of module GLSL: directives, code and blank lines.
void BM_PreprocessModule1MB(benchmark::State& state) {
  qri::File file;
  file.info.name = "bench.glsl";
  file.contents = "#pragma QVX name bench\n#pragma QVX import common when FOR_F16\n";
  while (file.contents.size() < (1u << 20))
    file.contents +=
        "vec4 shade(vec3 p, vec3 n) { float d = max(dot(n, normalize(vec3(1.0, 2.0, 3.0))), 0.0); return vec4(d); }\n"
        "\n"
        "  #pragma unroll\n";
  for (auto _ : state) {
    auto m = qri::preprocessor_run_module(file);
    benchmark::DoNotOptimize(m.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.contents.size()));
}
BENCHMARK(BM_PreprocessModule1MB)->Unit(benchmark::kMillisecond);

// A technique at the uniform bound with 16 inputs and 16 outputs.
void BM_PreprocessLargeTechnique(benchmark::State& state) {
  qri::File file;
  file.info.name = "large.glsl";
  std::string& t = file.contents;
  t = "#pragma QVX name large\n#pragma QVX configuration variant FOR_F16\n#pragma QVX specialize FOR_F16 USE_R\n";
  for (int i = 0; i < 128; ++i)
    t += "#pragma QVX uniform image2D(r_f16:rw(coherent)) u_image" + std::to_string(i) + " when FOR_F16 && USE_R\n";
  t += "#pragma QVX shader vertex\n";
  for (int i = 0; i < 16; ++i) t += "#pragma QVX input vec4 in" + std::to_string(i) + "\n";
  for (int i = 0; i < 16; ++i) t += "#pragma QVX output vec4(flat) vs_out" + std::to_string(i) + "\n";
  t += "void main() {}\n#pragma QVX shader fragment\n#pragma QVX output vec4 fs_color\nvoid main() {}\n";
  for (auto _ : state) {
    auto technique = qri::preprocessor_run_technique(file);
    benchmark::DoNotOptimize(technique.get());
  }
}
BENCHMARK(BM_PreprocessLargeTechnique)->Unit(benchmark::kMicrosecond);

// An absent key in a full 256-slot table visits every slot.
void BM_AbsentKeyInFullTable(benchmark::State& state) {
  auto map = std::make_unique<qri::Fixed_Map<int, 256>>();
  map->set_key_procedures(qri::exact_key_procedures());
  for (int i = 0; i < 256; ++i) map->insert("FOR_CONFIGURATION_" + std::to_string(i), i);
  for (auto _ : state) benchmark::DoNotOptimize(map->find("FOR_ABSENT"));
}
BENCHMARK(BM_AbsentKeyInFullTable);

}  // namespace
