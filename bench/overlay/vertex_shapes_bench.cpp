// Start-up: building every gizmo and handle mesh on the CPU (the part of
// `generate_vertex_shapes` before the line buffer's upload). The result is
// 27,642 vertices (442,272 bytes, uploaded once into "Vertices") and 3,836
// line points (61,376 bytes, uploaded once into "Line_Vertices"); nothing is
// rebuilt after start-up. Scratch lists live on the temporary allocator,
// reset between iterations as the frame does.
#include <benchmark/benchmark.h>

#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/vertex_shapes.h"
#include "qts/runtime.h"

namespace {

void BM_BuildVertexShapes(benchmark::State& state) {
  int64_t vertices = 0, points = 0;
  for (auto _ : state) {
    overlay::Context ctx;
    overlay::Packed_List line_points = overlay::build_vertex_shapes(&ctx);
    benchmark::DoNotOptimize(ctx.vertices.data());
    vertices = int64_t(ctx.vertices.size());
    points = int64_t(line_points.size());
    temp_reset();
  }
  state.counters["vertices"] = double(vertices);
  state.counters["line_points"] = double(points);
  state.counters["upload_bytes"] = double((vertices + points) * 16);
}
BENCHMARK(BM_BuildVertexShapes)->Unit(benchmark::kMicrosecond);

}  // namespace
