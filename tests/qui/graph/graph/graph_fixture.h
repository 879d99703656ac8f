#pragma once
// The graph widget on the headless UI harness (monospace, scale 1, built-in
// style), hosted the way the main window's graph section hosts it: options
// rebuilt and requests zeroed before every call.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "qui/graph/graph/graph.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/ui_node_registry.h"
#include "qui/window.h"
#include "support/graph_kit/graph_kit.h"
#include "support/ui/ui_harness.h"

namespace graph_test {

using namespace qui_graph_graph;
using qui::Rect;
using qui::Vec2i;

struct Graph_Widget : testing::Test {
  ui_harness::Harness h{{.monospace = true, .window_size = {800, 600}}};
  graph_kit::Kit kit;
  graph::Graph_Context* g = graph::new_context(&kit.registry);
  qui::Ui_Node_Registry node_registry;
  Rect area{0, 0, 800, 600};
  std::unordered_map<graph::Type_Id, graph::Node*> current;
  std::vector<uint64_t> selected_ids;
  std::vector<qui_status_bar::Item> status;
  bool show_tree = false;
  double tree_split = 0.2;
  Grid_Type grid = Grid_Type::Dot;
  std::unordered_map<std::string, Rect> onboarding;
  std::string open_window;
  Graph_Options options;  // what the last call handed back
  uint64_t generation = 0;  // the host's count of graph replacements
  std::string search;
  bool search_active = false;
  // Runs inside the frame after the widget (a later consumer of commands).
  std::function<void()> after;

  Graph_Widget() { qui::add_default_shortcuts(&h.ctx->io.shortcuts); }
  ~Graph_Widget() override { graph::delete_context(g, true); }

  void frame(std::optional<double> time = std::nullopt) {
    h.frame(
        [&] {
          options = {};
          options.current_nodes = &current;
          options.selected_node_ids = &selected_ids;
          options.status_bar = &status;
          options.show_tree = &show_tree;
          options.tree_split = &tree_split;
          options.grid_type = &grid;
          options.onboarding = &onboarding;
          options.open_window = &open_window;
          options.node_registry = &node_registry;
          options.graph_generation = generation;
          clear_request(&options);
          status.clear();
          qui::push_layout(h.ctx, area, {0, 0});
          qui_graph_graph::graph(h.ctx, g, &options, search, search_active);
          qui::drop_layout(h.ctx);
          if (after) after();
        },
        time);
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame();
  }

  Graph_State* state() { return find_graph_state(h.ctx); }
  qui::Panel* panel() { return qui::get_panel_by_id(h.ctx, qui::hash_label(qui::ID_SEED, "#node_graph")); }
  // A window the widget's menus and editors keep (they live in the view's
  // id scope); null when none was made.
  const qui::Window* graph_window(std::string_view name) {
    qui::push_id_value(h.ctx, qui::hash_label(qui::ID_SEED, "#node_graph"));
    const qui::Window* w = qui::get_window(h.ctx, name, {qui::Widget_Opt::Closed});
    qui::pop_id(h.ctx);
    return w;
  }
  bool window_open(std::string_view name) {
    const qui::Window* w = graph_window(name);
    return w != nullptr && w->open;
  }
  Rect rect_of(const void* item) { return cached_rect(state(), item); }
  Vec2i centre_of(const void* item) {
    const Rect r = rect_of(item);
    return {r.x + r.w / 2, r.y + r.h / 2};
  }
  // Header point of a node (away from the icon and toggle).
  Vec2i header_of(const graph::Node* n) {
    const Rect r = rect_of(n);
    return {r.x + r.w / 2, r.y + 6};
  }
  // A performed command, handled by the next frame.
  void command(std::string_view name) { qui::perform_shortcut(h.ctx, name); }
  // Keeps the view where it is: no centring (nor framing zoom) on the first
  // call.
  void open_at_origin() {
    frame();
    state()->zoom = 1.0;
    panel()->scroll = {0, 0};
    panel()->scroll_target = {0, 0};
    frame();
  }
  // One node is selected the way the tree or the parameters panel does it,
  // through the active node (the widget follows it next frame); several
  // straight in the set.
  void select_only(std::initializer_list<graph::Node*> nodes) {
    if (nodes.size() == 1) {
      g->active_node_id = (*nodes.begin())->id;
      return;
    }
    state()->selection.selected.clear();
    for (graph::Node* n : nodes) qui_selection::select(&state()->selection, graph::Entity_Ptr(n));
  }
  bool selected(void* item, int kind = 1) {
    graph::Entity_Ptr e;
    e.ptr = item;
    e.tag = uint64_t(kind);
    return state()->selection.selected.contains(e);
  }
  void press_at(Vec2i p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
    h.move(p);
    h.press(b);
    frame();
  }
  void release_at(Vec2i p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
    h.move(p);
    h.release(b);
    frame();
  }
  void move_to(Vec2i p) {
    h.move(p);
    frame();
  }
  void click_at(Vec2i p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
    press_at(p, b);
    release_at(p, b);
  }
};

}  // namespace graph_test
