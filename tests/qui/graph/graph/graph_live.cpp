// The node-graph widget in one real window over three kit nodes, on a fixed
// clock of 1/60 s a frame:
//   qui_graph_live --zoom Z --frames N [--until-file STOP] --out F.png
// A lies 30 px (at the zoom) above B, so that a drag 30 px down lines A's
// output up with B's input. After N frames it prints "probe <name> x y w h" for the nodes A, B, C and
// the pins A_out and B_in, then "ready" when it stays live (--until-file);
// every change of node positions, links or zoom prints one line
//   status A=x,y B=x,y C=x,y links=A>B zoom=1.1333 hover=A_out pending=A>B sel=A nodes=Source,Plain last=x,y
// (hover: the node or pin under the pointer; pending: the link a release
// would make now; sel: the selected nodes; nodes: every node's title in list
// order; last: the screen corner of the last node; search: the add-node
// menu's search text, and whether that menu is open)
// The default key bindings are on, so the editor's commands run from keys.
// Once STOP exists (and 30 frames later) it writes the window to F.png.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qui/graph/graph/graph.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/sdl/app.h"
#include "qui/ui_node_registry.h"
#include "qui/window.h"
#include "qui/context.h"
#include "support/graph_kit/graph_kit.h"
#include "support/live_window/live_window.h"

namespace {

using namespace qui_graph_graph;

struct Live {
  double zoom = 1;
  int frames = 0;
  int frame = 0;
  std::string until_file;
  graph_kit::Kit* kit = nullptr;
  graph::Graph_Context* g = nullptr;
  graph::Node* nodes[3] = {};
  qui::Ui_Node_Registry node_registry;
  std::unordered_map<graph::Type_Id, graph::Node*> current;
  std::vector<uint64_t> selected;
  std::vector<qui_status_bar::Item> status_bar;
  Grid_Type grid = Grid_Type::None;  // plain background for the pixel checks
  std::string status;
} g_live;

constexpr const char* NAMES[3] = {"A", "B", "C"};

double fixed_clock(qui_sdl::App*) { return double(g_live.frame) / 60.0; }

void update(qui_sdl::App* app) {
  qui::Context* ctx = app->ctx;
  Graph_Options options;
  options.current_nodes = &g_live.current;
  options.selected_node_ids = &g_live.selected;
  options.status_bar = &g_live.status_bar;
  options.grid_type = &g_live.grid;
  options.node_registry = &g_live.node_registry;
  g_live.status_bar.clear();
  qui::push_layout(ctx, {0, 0, ctx->io.window_size[0], ctx->io.window_size[1]}, {0, 0});
  qui_graph_graph::graph(ctx, g_live.g, &options, "", false);
  qui::drop_layout(ctx);
  if (g_live.frame == 0) {
    // The view starts at the graph's origin and the zoom asked for.
    find_graph_state(ctx)->zoom = g_live.zoom;
    qui::Panel* panel = qui::get_panel_by_id(ctx, qui::hash_label(qui::ID_SEED, "#node_graph"));
    panel->scroll = panel->scroll_target = {0, 0};
  }
}

void print_probes(qui::Context* ctx) {
  Graph_State* s = find_graph_state(ctx);
  auto print = [](const char* name, qui::Rect r) { std::printf("probe %s %d %d %d %d\n", name, r.x, r.y, r.w, r.h); };
  for (int i = 0; i < 3; i++) print(NAMES[i], cached_rect(s, g_live.nodes[i]));
  print("A_out", cached_rect(s, g_live.nodes[0]->outputs[0]));
  print("B_in", cached_rect(s, g_live.nodes[1]->inputs[0]));
  std::fflush(stdout);
}

void print_status_change(qui_sdl::App* app) {
  Graph_State* s = find_graph_state(app->ctx);
  std::string status;
  for (int i = 0; i < 3; i++)
    status += fmt::format("{}={},{} ", NAMES[i], g_live.nodes[i]->pos[0], g_live.nodes[i]->pos[1]);
  std::string links;
  for (int i = 0; i < 3; i++)
    for (graph::Output_Pin* o : g_live.nodes[i]->outputs)
      for (graph::Input_Pin* in : o->outputs)
        for (int j = 0; j < 3; j++)
          if (in->parent == g_live.nodes[j]) links += fmt::format("{}{}>{}", links.empty() ? "" : ";", NAMES[i], NAMES[j]);
  // The widget under the pointer, by the ids the widget gives nodes and pins.
  qui::Context* ctx = app->ctx;
  const uint64_t panel = qui::hash_label(qui::ID_SEED, "#node_graph");
  std::string hover = "none";
  qui::push_id_value(ctx, panel);
  for (int i = 0; i < 3; i++) {
    graph::Node* n = g_live.nodes[i];
    const uint64_t node_id = qui::get_id_of_value(ctx, uint64_t(uintptr_t(n)));
    if (node_id == ctx->hover_id) hover = NAMES[i];
    qui::push_id_value(ctx, node_id);
    for (graph::Output_Pin* o : n->outputs)
      if (qui::get_id_of_value(ctx, uint64_t(uintptr_t(o))) == ctx->hover_id) hover = std::string(NAMES[i]) + "_out";
    for (graph::Input_Pin* in : n->inputs)
      if (qui::get_id_of_value(ctx, uint64_t(uintptr_t(in))) == ctx->hover_id) hover = std::string(NAMES[i]) + "_in";
    qui::pop_id(ctx);
  }
  qui::pop_id(ctx);
  std::string pending = "none";
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      if (s->pending_link.output != nullptr && s->pending_link.input != nullptr &&
          s->pending_link.output->parent == g_live.nodes[i] && s->pending_link.input->parent == g_live.nodes[j])
        pending = fmt::format("{}>{}", NAMES[i], NAMES[j]);
  std::string sel;
  for (int i = 0; i < 3; i++)
    if (s->selection.selected.contains(graph::Entity_Ptr(g_live.nodes[i]))) sel += NAMES[i];
  qui::push_id_value(ctx, panel);
  const qui::Window* menu = qui::get_window(ctx, "#empty_space_menu", {qui::Widget_Opt::Closed});
  qui::pop_id(ctx);
  const bool menu_open = menu != nullptr && menu->open;
  std::string titles;
  for (const graph::Node* n : g_live.g->nodes)
    titles += fmt::format("{}{}", titles.empty() ? "" : ",", n->label.empty() ? n->info->label : n->label);
  const qui::Rect last = g_live.g->nodes.empty() ? qui::Rect{} : cached_rect(s, g_live.g->nodes.back());
  status += fmt::format("links={} zoom={:.4f} hover={} pending={} sel={} nodes={} last={},{} menu={} search={}",
                        links, s->zoom, hover, pending, sel.empty() ? "none" : sel, titles, last.x, last.y,
                        menu_open ? "open" : "closed", s->add_node_search);
  if (status == g_live.status) return;
  g_live.status = status;
  std::printf("status %s\n", status.c_str());
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr, "usage: qui_graph_live --zoom Z --frames N [--until-file F] --out F.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--zoom")
      g_live.zoom = std::atof(argv[i + 1]);
    else if (flag == "--frames")
      g_live.frames = std::atoi(argv[i + 1]);
    else if (flag == "--out")
      out = argv[i + 1];
    else if (flag == "--until-file")
      g_live.until_file = argv[i + 1];
    else
      return usage();
  }
  if (g_live.frames < 1 || out.empty() || argc % 2 == 0 || !(g_live.zoom >= 0.25 && g_live.zoom <= 2)) return usage();

  if (!qts::resize(2)) return 1;
  static qio::Context fs;
  qio::Mount* mem = qio::mount(&fs, "mem", {qio::Mount_Flag::READ}, &qio::mem_kind, {});
  fs.mem_mount = mem;
  if (const char* d = std::getenv("DISPLAY")) fs.environment["DISPLAY"] = d;
  static qam::Context assets;
  if (!qam::init(&assets, &qts::g_ctx, &fs)) return 1;

  graph_kit::Kit kit;
  g_live.kit = &kit;
  g_live.g = graph::new_context(&kit.registry);
  // A sits so that the checks' drag of 30 px down brings its output level
  // with B's input at any zoom: the link between them is then horizontal.
  g_live.nodes[0] = graph_kit::add<graph_kit::Kit_Source>(g_live.g, {20, 40 - 30 / g_live.zoom});
  g_live.nodes[1] = graph_kit::add<graph_kit::Kit_Plain>(g_live.g, {220, 40});
  g_live.nodes[2] = graph_kit::add<graph_kit::Kit_Plain>(g_live.g, {220, 160});

  qui_sdl::App* app = test_support::open_window("Flamelux Graph", &qts::g_ctx, &fs, &assets, update, fixed_clock);
  if (app == nullptr) return 1;
  qui::add_default_shortcuts(&app->ctx->io.shortcuts);
  for (; g_live.frame < g_live.frames && !app->quit; ++g_live.frame) qui_sdl::step(app);
  if (!g_live.until_file.empty()) {
    print_probes(app->ctx);
    print_status_change(app);
    test_support::run_until_file(app, g_live.until_file, &g_live.frame, print_status_change);
  }
  const bool written = !app->quit && test_support::write_window_capture(app, out);
  print_probes(app->ctx);

  qui_sdl::fini(app);
  graph::delete_context(g_live.g, true);
  qam::fini(&assets);
  qio::unmount(&fs, mem);
  return written ? 0 : 1;
}
