// Parameter rows of one node in a real window, on a fixed clock of 1/60 s a
// frame:
//   qui_graph_parameters_live --scene rows|panel --frames N [--until-file STOP] --out F.png
// "panel" shows the whole panel of a node with the tabs "First" (a, b) and
// "Second" (c, d) and prints "status hover=<probe> current_tab=<i> top=<tab
// whose header is at the panel's top> c=<v> editing=<a text box is open>";
// its probes follow the rows as they scroll.
// The node has a real "amount" on [0, 1], a bool "enabled" and an
// enumeration "mode". After N frames the program prints one line
// "probe <name> x y w h" per place the checks act on, then, with
// --until-file, "ready", and keeps running frames, printing
// "status hover=<probe> amount=<v> enabled=<0|1> mode=<i> override=<k>"
// whenever that line changes, until the file STOP exists; then it writes
// the window as the display shows it to F.png.
#include <algorithm>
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
#include "qui/app_hooks.h"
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

struct Node_Live_Tabbed : graph::Node {
  double a, b, c, d;
};
GRAPH_DESCRIBE_RECORD(Node_Live_Tabbed, "tests", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(a), GRAPH_FIELD(b),
                      GRAPH_FIELD(c), GRAPH_FIELD(d))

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
  graph::Node_Info tabbed_info;
  graph::Graph_Context* graph = nullptr;
  Node_Live* node = nullptr;
  Node_Live_Tabbed* tabbed = nullptr;
  qui::Parameter_Reveal_Request request;
  int64_t current_tab = 0;
  std::string top;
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
  g.tabbed_info.label = "Tabs";
  g.tabbed_info.parameters = {param("a", 0.5, 0, 10), param("b", 0.5, 0, 10), param("c", 1.0, 0, 10),
                              param("d", 1.0, 0, 10)};
  g.tabbed_info.vtable.get_tabs = [](graph::Node*, std::vector<std::string>* out) { *out = {"First", "Second"}; };
  g.tabbed_info.vtable.get_parameters = [](graph::Node*, std::string_view tab, std::vector<std::string>* out) {
    if (tab == "First") *out = {"a", "b"};
    if (tab == "Second") *out = {"c", "d"};
  };
  graph::registry_init(&g.registry, nullptr);
  graph::registry_add_node(&g.registry, graph::type_of<Node_Live>(), &g.info);
  graph::registry_add_node(&g.registry, graph::type_of<Node_Live_Tabbed>(), &g.tabbed_info);
  g.graph = graph::new_context(&g.registry);
  g.node = graph::new_node<Node_Live>(&g.registry);
  if (!graph::add_node_without_selecting(g.graph, g.node)) std::abort();
  g.tabbed = graph::new_node<Node_Live_Tabbed>(&g.registry);
  if (!graph::add_node_without_selecting(g.graph, g.tabbed)) std::abort();
  g.pctx.focus_request = &g.request;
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

uint64_t row_scope_of(qui::Context* ctx, graph::Node* node, int64_t index) {
  const uint64_t enclosing = ctx->id_stack.empty() ? qui::ID_SEED : ctx->id_stack.back();
  return (enclosing ^ (uint64_t(reinterpret_cast<uintptr_t>(node)) + uint64_t(index))) * qts::FNV64_PRIME;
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

constexpr int32_t PANEL_HEADER_H = 100;

// The panel of the tabbed node over the whole 800 x 600 window. The probes
// repeat the panel's own layout: the tab bar's grid under the title, and the
// value cell of "c" below its section header.
void panel_scene(qui::Context* ctx) {
  using namespace qui;
  const Style& st = ctx->style;
  auto size = [&](Size_Id id) { return st.sizes[size_t(id)]; };
  push_layout(ctx, {0, 0, 800, 600}, {0, 0});
  {
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(PANEL_HEADER_H)};
    layout_row(ctx, widths, heights, true);
  }
  const int32_t px = size(Size_Id::Content_Padding_X), py = size(Size_Id::Padding_Y), sy = size(Size_Id::Spacing_Y);
  const Rect inset{px, py, 800 - 2 * px, PANEL_HEADER_H - 2 * py};
  const Rect tabs_cell{inset.x, inset.y + std::max(size(Size_Id::Height), size(Size_Id::Header_Height)) + sy, inset.w,
                       size(Size_Id::Height)};
  const Rect R{0, PANEL_HEADER_H + sy, 800, 600 - PANEL_HEADER_H - sy};

  g.pctx.time = double(g.frame) / 60.0;
  g.tour_rects.clear();
  // The ids the panel gives its tabs and the slider of "c".
  push_id_value(ctx, get_id_of_value(ctx, g.tabbed->id));
  push_id_raw(ctx, "#node_tabs");
  const uint64_t first_id = get_id(ctx, "First"), second_id = get_id(ctx, "Second");
  pop_id(ctx);
  push_id_value(ctx, get_id(ctx, "#parameters"));
  push_id_value(ctx, get_id_of_value(ctx, 1));
  const uint64_t c_slider = hash_label(row_scope_of(ctx, g.tabbed, 2), "#value");
  pop_id(ctx);
  pop_id(ctx);
  pop_id(ctx);

  const std::vector<std::string> keys = qui_graph_parameters::parameters_node(ctx, &g.pctx, g.tabbed);
  qui::drop_layout(ctx);
  {
    // The tab grid as the tab bar lays it out.
    const int32_t d = size(Size_Id::Divider), pad = size(Size_Id::Padding_X);
    const int32_t widest = std::max(text_width(ctx, "First", Font_Id::Font), text_width(ctx, "Second", Font_Id::Font));
    const int32_t tw = std::max(size(Size_Id::Min_Tab_Width), widest) + 2 * pad + resolve_unit(ctx, 24);
    const int32_t cap = std::max(size(Size_Id::Max_Tab_Width), tw);
    const int32_t cols = std::clamp((tabs_cell.w + d) / std::max(tw + d, 1), 1, 2);
    const int32_t tab_w = std::min(tabs_cell.w / cols - d, cap);
    auto tab_rect = [&](int i) {
      return Rect{tabs_cell.x + (i % cols) * (tab_w + d), tabs_cell.y + (i / cols) * (tabs_cell.h + d), tab_w,
                  tabs_cell.h};
    };
    probe("first_tab", tab_rect(0), first_id);
    probe("second_tab", tab_rect(1), second_id);
  }
  g.top = "none";
  for (const auto& [tab, key] : {std::pair{"First", "a"}, std::pair{"Second", "c"}}) {
    const auto it = g.tour_rects.find(std::string("node_details/parameters/") + key);
    if (it != g.tour_rects.end() && it->second.y - 34 - sy == R.y) g.top = tab;
  }
  const auto c_row = g.tour_rects.find("node_details/parameters/c");
  if (c_row != g.tour_rects.end()) {
    const int32_t spacing = size(Size_Id::Spacing_X);
    const Rect row = c_row->second;
    probe("c_slider", {row.x + 22 + 184 + spacing + 4 + spacing, row.y, 126 + spacing + 4 + spacing + 126, row.h},
          c_slider);
  }
  g.current_tab = qui_graph_parameters::node_parameters_state(ctx, g.tabbed)->current_tab;
  (void)keys;
}

void update(qui_sdl::App* app) {
  if (g.scene == "panel")
    panel_scene(app->ctx);
  else
    rows_scene(app->ctx);
}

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
  if (g.scene == "panel") {
    const std::string status = "hover=" + hover + " current_tab=" + std::to_string(g.current_tab) +
                               " top=" + g.top + " c=" + qui::format_number("%v", g.tabbed->c) +
                               " editing=" + std::to_string(int(ctx->text_edit_state.id != 0));
    if (status == g.status) return;
    g.status = status;
    print_probes();  // before the status, so a reader has them when it sees it
    std::printf("status %s\n", status.c_str());
    std::fflush(stdout);
    return;
  }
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
  if ((g.scene != "rows" && g.scene != "panel") || g.frames < 1 || out.empty() || argc % 2 == 0) return usage();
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
