// The settings windows' per-frame work: the Shortcuts list rebuilt every
// frame (with no search and with "zoom"), whole Preferences frames on the
// General and Shortcuts sections, and the changed-parameter report of a
// 500-node project.
#include <benchmark/benchmark.h>

#include <string>

#include "../qui/bench_ui.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_preferences.h"
#include "flamelux2/ui_project_settings.h"
#include "graph/changed.h"
#include "graph/node.h"
#include "qui/shortcuts.h"
#include "qui/window.h"

namespace {

using namespace flamelux2;

// The list the Shortcuts section builds afresh every frame: 99 commands, or
// the six that match "zoom".
void BM_ShortcutRowsPerFrame(benchmark::State& state) {
  bench_ui::Ui ui;
  qui::add_default_shortcuts(&ui.ctx->io.shortcuts);
  const std::string search = state.range(0) == 0 ? "" : "zoom";
  for (auto _ : state) {
    const std::vector<Shortcut_Row> rows = shortcut_rows(ui.ctx->io.shortcuts, search);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_ShortcutRowsPerFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One Preferences window frame on the General section.
void BM_PreferencesFrame(benchmark::State& state) {
  bench_ui::Ui ui;
  qui::add_default_shortcuts(&ui.ctx->io.shortcuts);
  qui::get_window(ui.ctx, "Preferences", {})->open = true;
  double t = 1;
  ui.frame(t, [&] { ui_preferences(ui.ctx); });
  for (auto _ : state) {
    t += 1.0 / 60;
    ui.frame(t, [&] { ui_preferences(ui.ctx); });
  }
}
BENCHMARK(BM_PreferencesFrame)->Unit(benchmark::kMicrosecond);

// One Preferences window frame on the Shortcuts section: the list rebuilt
// and its rows drawn, with no search (99 rows, most scrolled out of sight)
// and with "zoom" (six).
void BM_ShortcutsSectionFrame(benchmark::State& state) {
  bench_ui::Ui ui;
  qui::add_default_shortcuts(&ui.ctx->io.shortcuts);
  qui::get_window(ui.ctx, "Preferences", {})->open = true;
  // The section list keeps its choice under "#sections" inside the window.
  const uint64_t sections = qui::hash_label(qui::hash_label(qui::ID_SEED, "Preferences"), "#sections");
  double t = 1;
  ui.frame(t, [&] { ui_preferences(ui.ctx); });
  const size_t panels_on_general = ui.ctx->panel_state.size();
  qui::set_state(ui.ctx, sections, qui::Basic{int64_t(2)});
  preferences_search_text = state.range(0) == 0 ? "" : "zoom";
  ui.frame(t += 1.0 / 60, [&] { ui_preferences(ui.ctx); });
  // Only the Shortcuts section draws its list in a panel of its own.
  if (ui.ctx->panel_state.size() <= panels_on_general) state.SkipWithError("the Shortcuts section is not shown");
  for (auto _ : state) {
    t += 1.0 / 60;
    ui.frame(t, [&] { ui_preferences(ui.ctx); });
  }
  preferences_search_text.clear();
}
BENCHMARK(BM_ShortcutsSectionFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ChangedParameterReport(benchmark::State& state) {
  Project* project = new_project_with_graph(graph::new_context(node_registry()));
  Project* reference = new_project_with_graph(graph::new_context(node_registry()));
  for (int64_t i = 0; i < state.range(0); i++) {
    graph::Node* n = graph::new_node(node_registry(), graph::type_of<nodes::Node_Shape_Primitive>());
    if (!graph::add_node_without_selecting(project->graph, n)) break;
  }
  for (auto _ : state) {
    const std::vector<graph::Changed_Parameter> changed =
        graph::get_all_changed_parameters(project->graph, reference->graph);
    std::string text = node_parameter_slice_to_csv(changed);
    benchmark::DoNotOptimize(text.data());
  }
  delete_project(reference);
  delete_project(project);
}
BENCHMARK(BM_ChangedParameterReport)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
