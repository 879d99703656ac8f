// Parameter rows of one node in a real window, on a fixed clock of 1/60 s a
// frame:
//   qui_graph_parameters_live --scene rows --frames N [--until-file STOP] --out F.png
// The node has a real "amount" on [0, 1], a bool "enabled" and an
// enumeration "mode". After N frames the program prints one line
// "probe <name> x y w h" per place the checks act on, then, with
// --until-file, "ready", and keeps running frames, printing
// "status hover=<probe> amount=<v> enabled=<0|1> mode=<i> override=<k>"
// whenever that line changes, until the file STOP exists; then it writes
// the window as the display shows it to F.png.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/values.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qts/hash.h"
#include "qui/common.h"
#include "qui/dialog_box/dialog_box.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/sdl/app.h"
#include "qui/widgets.h"
#include "support/live_window/live_window.h"

enum class Live_Mode : uint8_t { Calm, Windy, Stormy };

struct Node_Live : graph::Node {
  double amount;
  bool enabled;
  Live_Mode mode;
};

GRAPH_DESCRIBE_ENUM(Live_Mode, "tests", {"Calm", Live_Mode::Calm}, {"Windy", Live_Mode::Windy},
                    {"Stormy", Live_Mode::Stormy})
GRAPH_DESCRIBE_RECORD(Node_Live, "tests", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(amount), GRAPH_FIELD(enabled),
                      GRAPH_FIELD(mode))

namespace {

using qui::Rect;

struct Live {
  std::string scene;
  int frames = 0;
  int frame = 0;
  std::string until_file;
  std::string status;
  graph::Registry registry;
  graph::Node_Info info;
  graph::Graph_Context* graph = nullptr;
  Node_Live* node = nullptr;
  qui_dialog_box::Dialog dialogs;
  std::unordered_map<std::string, Rect> tour_rects;
  qui_graph_parameters::Parameters_Context pctx;
  std::map<std::string, Rect> probes;
  std::map<std::string, uint64_t> probe_ids;
};
Live g;

double fixed_clock(qui_sdl::App*) { return double(g.frame) / 60.0; }

graph::Parameter_Info param(const char* name, graph::Parameter_Variant def, double min, double max) {
  graph::Parameter_Info p;
  p.name = p.label = name;
  p.default_value = std::move(def);
  p.min = min;
  p.max = max;
  return p;
}

void setup_node() {
  g.info.label = "Live";
  g.info.parameters = {param("amount", 0.25, 0, 1), param("enabled", false, 0, 1),
                       param("mode", Live_Mode::Calm, 0, 1)};
  graph::registry_init(&g.registry, nullptr);
  graph::registry_add_node(&g.registry, graph::type_of<Node_Live>(), &g.info);
  g.graph = graph::new_context(&g.registry);
  g.node = graph::new_node<Node_Live>(&g.registry);
  if (!graph::add_node_without_selecting(g.graph, g.node)) std::abort();
  g.pctx.graph = g.graph;
  g.pctx.dialogs = &g.dialogs;
  g.pctx.onboarding_rects = &g.tour_rects;
}

void probe(const char* name, Rect r, uint64_t id) {
  g.probes[name] = r;
  g.probe_ids[name] = id;
}

// The row scope `param_row` pushes for a parameter of the node.
uint64_t row_scope(qui::Context* ctx, int64_t index) {
  const uint64_t enclosing = ctx->id_stack.empty() ? qui::ID_SEED : ctx->id_stack.back();
  return (enclosing ^ (uint64_t(reinterpret_cast<uintptr_t>(static_cast<graph::Node*>(g.node))) + uint64_t(index))) *
         qts::FNV64_PRIME;
}

// Rows: cycler 22 and label 184 without a gap, one spacing, then the value
// cells 4, 126, 4, 126 (one spacing apart).
void rows_scene(qui::Context* ctx) {
  qui::push_layout(ctx, {16, 16, 768, 568}, {0, 0});
  const int32_t spacing = ctx->style.size(qui::Size_Id::Spacing_X);
  const int32_t value_x = 22 + 184 + spacing + 4 + spacing;
  const int32_t value_w = 126 + spacing + 4 + spacing + 126;
  for (int64_t index = 0; index < 3; ++index) {
    const Rect row = qui::layout_next(ctx, true);
    qui::layout_queue_rect(ctx, row);
    const uint64_t scope = row_scope(ctx, index);
    if (index == 0) {
      probe("amount_cycler", {row.x, row.y, 22, row.h}, qui::hash_label(scope, "###cycle"));
      probe("amount_slider", {row.x + value_x, row.y, value_w, row.h}, qui::hash_label(scope, "#value"));
    } else if (index == 1) {
      probe("enabled_box", {row.x + value_x, row.y, 16, row.h}, qui::hash_label(scope, "##checkbox"));
    } else {
      const uint64_t value = qui::hash_label(scope, "#value");
      const std::vector<std::string> names = graph::get_parameter_enum_strings(g.node, index);
      const std::string current = names[size_t(g.node->mode)];
      probe("mode_dropdown", {row.x + value_x, row.y, value_w, row.h}, qui::hash_label(value, current));
      // The list opens under the box, one menu row per member.
      const int32_t item_h = ctx->style.size(qui::Size_Id::Menu_Item_Height);
      const int32_t divider = ctx->style.size(qui::Size_Id::Divider);
      probe("mode_second", {row.x + value_x, row.y + row.h + divider + item_h, value_w, item_h},
            qui::hash_label(qui::hash_label(value, "#dropdown"), names[1]));
    }
    qui_graph_parameters::param_row(ctx, &g.pctx, g.node, index);
  }
  qui::drop_layout(ctx);
  qui_dialog_box::draw_dialog(ctx, &g.dialogs);
}

void update(qui_sdl::App* app) { rows_scene(app->ctx); }

int usage() {
  std::fprintf(stderr, "usage: qui_graph_parameters_live --scene rows --frames N [--until-file F] --out F.png\n");
  return 2;
}

void print_probes() {
  for (const auto& [name, r] : g.probes) std::printf("probe %s %d %d %d %d\n", name.c_str(), r.x, r.y, r.w, r.h);
  std::fflush(stdout);
}

void print_status_change(qui::Context* ctx) {
  std::string hover = "none";
  for (const auto& [name, id] : g.probe_ids)
    if (id != 0 && id == ctx->hover_id) hover = name;
  const std::string status =
      "hover=" + hover + " amount=" + qui::format_number("%v", g.node->amount) +
      " enabled=" + std::to_string(int(g.node->enabled)) + " mode=" + std::to_string(int(g.node->mode)) +
      " override=" + std::to_string(int(graph::get_parameter_override(g.node, 0)));
  if (status == g.status) return;
  g.status = status;
  std::printf("status %s\n", status.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--scene") g.scene = argv[i + 1];
    else if (flag == "--frames") g.frames = std::atoi(argv[i + 1]);
    else if (flag == "--out") out = argv[i + 1];
    else if (flag == "--until-file") g.until_file = argv[i + 1];
    else return usage();
  }
  if (g.scene != "rows" || g.frames < 1 || out.empty() || argc % 2 == 0) return usage();
  setup_node();

  if (!qts::resize(2)) return 1;
  static qio::Context fs;
  qio::Mount* mem = qio::mount(&fs, "mem", {qio::Mount_Flag::READ}, &qio::mem_kind, {});
  fs.mem_mount = mem;
  if (const char* d = std::getenv("DISPLAY")) fs.environment["DISPLAY"] = d;
  static qam::Context assets;
  if (!qam::init(&assets, &qts::g_ctx, &fs)) return 1;

  qui_sdl::App* app = test_support::open_window("Flamelux Parameters", &qts::g_ctx, &fs, &assets, update, fixed_clock);
  if (app == nullptr) return 1;
  for (; g.frame < g.frames && !app->quit; ++g.frame) qui_sdl::step(app);
  if (!g.until_file.empty()) {
    print_probes();
    test_support::run_until_file(app, g.until_file, &g.frame, [](qui_sdl::App* a) { print_status_change(a->ctx); });
  }
  const bool written = !app->quit && test_support::write_window_capture(app, out);
  print_probes();

  qui_sdl::fini(app);
  qam::fini(&assets);
  qio::unmount(&fs, mem);
  graph::delete_context(g.graph, true);
  graph::registry_fini(&g.registry);
  return written ? 0 : 1;
}
