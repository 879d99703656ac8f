// Output file names of a Render node with ten user variables, and linking
// and unlinking channels across twenty capture rows. Heap allocations per
// call are reported next to the time: operator new (scratch that missed the
// per-frame arena) and the caller's allocator (the returned path).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <fmt/format.h>

#include "flamelux2/nodes/node_render.h"
#include "flamelux2/nodes/node_types.h"
#include "graph/node.h"
#include "support/allocation_counter.h"

using namespace nodes;
using CT = flamelux_simulator::Capture_Type;

namespace {

long g_result_allocations = 0;
void* counting_proc(void*, Allocator_Mode mode, size_t size, size_t align, void* old_ptr, size_t old_size,
                    const std::source_location& loc) {
  if (mode == Allocator_Mode::ALLOC || mode == Allocator_Mode::RESIZE) ++g_result_allocations;
  const Allocator heap = heap_allocator();
  return heap.procedure(heap.data, mode, size, align, old_ptr, old_size, loc);
}

struct Render_Setup {
  graph::Registry registry;
  Node_Render* node;
  Render_Setup() {
    register_node_types(&registry);
    node = graph::new_node<Node_Render>(&registry);
  }
  ~Render_Setup() {
    graph::delete_node(node);
    graph::registry_fini(&registry);
  }
};

void BM_RenderGetFilename(benchmark::State& state) {
  Render_Setup s;
  Node_Render* n = s.node;
  n->directory = "/home/artist/renders/$(project)/$(date)";
  n->filename = "$(project)_$(shot)_$(safename)_v$(version)_####";
  n->export_mode = Export_Image_Mode::Sequence;
  Filename_Variables vars = {{"$(project)", "fire"},
                             {"$(projectdir)", "/home/artist/projects"},
                             {"$(date)", "2026-12-17"},
                             {"$(appversion)", "1_0_0"}};
  const char* user[] = {"shot", "version", "seq", "client", "take", "lens", "fps", "res", "artist", "note"};
  for (int i = 0; i < 10; ++i) vars[fmt::format("$({})", user[i])] = fmt::format("value{}", i);
  const Allocator counting{counting_proc, nullptr};
  int64_t frame = 0;
  const long new_before = bench_support::allocations();
  g_result_allocations = 0;
  for (auto _ : state) {
    Path_String path = node_render_get_filename(n, "Render Viewport", frame++, counting, vars);
    benchmark::DoNotOptimize(path.data());
    temp_reset();
  }
  const double calls = double(state.iterations());
  state.counters["new_per_call"] = double(bench_support::allocations() - new_before) / calls;
  state.counters["result_allocs_per_call"] = double(g_result_allocations) / calls;
}
BENCHMARK(BM_RenderGetFilename);

// Relinks every destination channel of 20 rows to a source of another row,
// then cuts them all again.
void BM_LinkUnlink20Rows(benchmark::State& state) {
  Render_Setup s;
  Node_Render* n = s.node;
  for (int i = 1; i < 20; ++i) node_render_add_row(n, CT(i % CAPTURE_TYPE_COUNT), false);
  for (auto _ : state) {
    for (size_t r = 0; r < 20; ++r)
      for (size_t c = 0; c < 4; ++c)
        node_render_link_channels(&n->rows[(r + 7) % 20]->src.channels[c], &n->rows[r]->dst.channels[c]);
    for (size_t r = 0; r < 20; ++r)
      for (size_t c = 0; c < 4; ++c) node_render_unlink_channels(&n->rows[r]->src.channels[c]);
    benchmark::DoNotOptimize(n->rows.data());
  }
  state.counters["links"] = 80;
}
BENCHMARK(BM_LinkUnlink20Rows);

}  // namespace
