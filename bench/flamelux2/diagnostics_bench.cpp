// The diagnostics panels on the null UI back end: a profiler window frame over
// 4 threads of 1,000 zones each (a new frame number every time, so every zone
// adds a sample), and a debug-panel frame with every section open over a
// simulation of 292 shape operations.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../qui/bench_ui.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_debug.h"
#include "flamelux2/ui_profiler.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/window.h"

namespace {

using namespace flamelux2;
namespace qp = quorvane_profiler;

// Per thread a root, 10 zones and 99 zones below each: 1,000 zones.
struct Zone_Trees {
  // Nodes, roots and threads point at one another by address. A deque leaves existing elements in
  // place when it grows at the end, whereas a vector would move them and break those links.
  std::deque<Profile_Node> nodes;
  std::deque<qp::Thread_Root> roots;
  std::deque<qp::Profile_Thread> threads;

  // Returns the head of a list that borrows from the deques, so this object must outlive its use.
  // Each root is put in front of the earlier ones: four threads come out as 103, 102, 101, 100.
  qp::Thread_Root* build(int thread_count) {
    qp::Thread_Root* first = nullptr;
    // Counts on across threads, so ids are unique over the whole forest: 1 to 4000 for four
    // threads.
    uint64_t id = 1;
    for (int t = 0; t < thread_count; t++) {
      qp::Profile_Thread& th = threads.emplace_back();
      th.thread_id = uint32_t(100 + t);
      qp::Thread_Root& r = roots.emplace_back();
      r.thread = &th;
      // Must be set before the first add(), which copies thread_root from the parent down to each
      // new node.
      r.root.thread_root = &r;
      r.next = first;
      first = &r;
      for (int i = 0; i < 10; i++) {
        Profile_Node* parent = add(&r.root, id++, i * 1000, i * 1000 + 900);
        // Children start 9 apart and last 8, so they never overlap. The last one, j = 98, covers
        // 882 to 890 and stays inside the parent's 900.
        for (int j = 0; j < 99; j++) add(parent, id++, i * 1000 + j * 9, i * 1000 + j * 9 + 8);
      }
    }
    return first;
  }
  // Appends the node as the parent's last child, so siblings keep the order of the calls;
  // last_child spares a walk along the list.
  Profile_Node* add(Profile_Node* parent, uint64_t id, int64_t begin, int64_t end) {
    Profile_Node& n = nodes.emplace_back();
    n.id = id;
    // Multiplying by an odd constant modulo 2^64 is one-to-one, so distinct ids give distinct
    // keys.
    n.zone_key = id * 0x9E3779B97F4A7C15ull;
    std::memcpy(n.event.name_buf, "Zone", 4);
    // The length is passed explicitly because the copy above writes four letters and no
    // terminator.
    n.event.name = {n.event.name_buf, 4};
    n.begin = begin, n.end = end, n.duration = end - begin;
    n.parent = parent;
    n.thread_root = parent->thread_root;
    if (parent->first_child == nullptr)
      parent->first_child = &n;
    else
      parent->last_child->next_sibling = &n;
    // Updated only after the link above, which still needs the previous last child.
    parent->last_child = &n;
    return &n;
  }
};

void BM_ProfilerFrame(benchmark::State& state) {
  bench_ui::Ui ui;
  Zone_Trees trees;
  qp::Global_State& g = qp::global_state();
  qp::Profile_Frame& frame = g.frames[1];
  frame.roots = trees.build(4);
  frame.start = 0, frame.end = 10000, frame.duration = 10000;
  g.view_frame = g.first_frame = 1;
  bool opened = false;
  int64_t number = 0;
  auto one = [&] {
    // The frame stays in slot 1 while its index goes up.
    frame.index = ++number;
    ui.frame(double(number) / 60, [&] {
      if (!opened) qui::get_window(ui.ctx, "Profiler", {})->open = true;
      opened = true;
      ui_profiler(ui.ctx);
    });
  };
  // One untimed frame opens the window and lets the histories fill. The bucket count is read after
  // it, so map_growth shows rehashing during the timed frames only; 0 means none.
  one();
  const size_t buckets = profile_histories.bucket_count();
  for (auto _ : state) one();
  state.counters["zones"] = double(profile_histories.size());
  state.counters["map_growth"] = double(profile_histories.bucket_count()) - double(buckets);
  // The global frame points into the local trees, which die on return, so it is emptied here. The
  // view numbers and histories are reset too, leaving nothing for a later benchmark to find.
  frame = qp::Profile_Frame{};
  g.view_frame = g.first_frame = 0;
  g.viewing_frame_offset = 0;
  profile_histories.clear();
}
BENCHMARK(BM_ProfilerFrame)->Unit(benchmark::kMicrosecond);

void BM_DebugPanelFrame(benchmark::State& state) {
  // "exe" on a folder of its own, every section flag set.
  char dir_template[] = "/tmp/flamelux_debug_bench_XXXXXX";
  // mkdtemp replaces the X letters in the buffer itself, which is why the template is a writable
  // array and not a string literal.
  const std::filesystem::path dir = mkdtemp(dir_template);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // folder is mounted.
  std::ofstream(dir / ".debug_ui", std::ios::binary) << std::string(64, '\1');
  qio::Context* io = &qio::g_ctx;
  io->sys_mount = qio::mount_unlocked(io, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
  qio::Mount_Request request{{qio::File_Flag::READ, qio::File_Flag::WRITE}, dir.string()};
  io->exe_mount =
      qio::mount_unlocked(io, "exe", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::path_kind, request);

  auto sim = std::make_unique<flamelux_simulator::Context>();
  simulator_context = sim.get();
  auto& ops = sim->sim_ctx.uniforms_distance_ops;
  ops.resize(292);
  for (size_t i = 0; i < ops.size(); i++)
    ops[i].type = i == 0 ? 0 : (i % 2 == 1 ? 1 : 200);  // shape, then shape and blend pairs
  sim->sim_ctx.advection_uniforms.emitter[0].num_shapes = int32_t(ops.size());
  Project* project = new_project_with_graph(graph::new_context(node_registry()));
  current_project = project;
  graph::Node* simulation = graph::new_node(node_registry(), graph::type_of<nodes::Node_Simulation>());
  graph::Node* emitter = graph::new_node(node_registry(), graph::type_of<nodes::Node_Emitter>());
  if (!graph::add_node_without_selecting(project->graph, simulation) ||
      !graph::add_node_without_selecting(project->graph, emitter)) {
    state.SkipWithError("the graph refused a node");
    return;
  }
  for (graph::Output_Pin* out : emitter->outputs)
    for (graph::Input_Pin* in : simulation->inputs)
      if (graph::can_link_pins(node_registry(), out, in, false).ok) graph::link_pin(node_registry(), out, in);

  {
    // The inner scope destroys the UI before the project, the simulator pointer and the mounts it
    // uses are taken down.
    bench_ui::Ui ui;
    ui.ctx->qio_ctx = io;
    double t = 1;
    for (auto _ : state) {
      t += 1.0 / 60;
      ui.frame(t, [&] {
        qui::push_layout(ui.ctx, {0, 0, 400, 900}, {0, 0});
        ui_debug(ui.ctx);
        qui::drop_layout(ui.ctx);
      });
    }
  }
  // The globals are cleared first, so neither is left pointing at a deleted project or at the
  // simulator context freed on return.
  current_project = nullptr;
  simulator_context = nullptr;
  delete_project(project);
  while (!io->mounts.empty()) qio::unmount_unlocked(io, qio::mount_handle(io->mounts.back()));
  // The loop above has unmounted everything, so these handles no longer name a mount.
  io->sys_mount = io->exe_mount = nullptr;
  std::filesystem::remove_all(dir);
  qts::fini();
}
BENCHMARK(BM_DebugPanelFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
