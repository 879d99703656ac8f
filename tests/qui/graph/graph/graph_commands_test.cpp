// The graph commands and the selection's link with the active node.
#include <algorithm>

#include "graph_fixture.h"

namespace graph_test {
namespace {

using graph_kit::add;
using graph_kit::Kit_Plain;

// Follows direct links only, from outputs to the inputs they feed. The autolink test relies on
// this: a feeding c through b does not count as a link from a to c.
bool linked(graph::Node* from, graph::Node* to) {
  for (graph::Output_Pin* o : from->outputs)
    for (graph::Input_Pin* i : o->outputs)
      if (i->parent == to) return true;
  return false;
}

// The three nodes stand left to right, which autolink uses as its order. The graph owns them, so
// after a delete the pointers may be read only until the end of that frame.
struct Graph_Commands : Graph_Widget {
  Kit_Plain* a = nullptr;
  Kit_Plain* b = nullptr;
  Kit_Plain* c = nullptr;
  void SetUp() override {
    a = add<Kit_Plain>(g, {0, 0});
    b = add<Kit_Plain>(g, {300, 0});
    c = add<Kit_Plain>(g, {600, 40});
    open_at_origin();
    h.ctx->io.shortcuts.active_panel = panel();
  }
};

// The link between selection and active node runs both ways: one selected node becomes active,
// several set the active id to 0, and an active id set by the host replaces the selection.
TEST_F(Graph_Commands, OneSelectedNodeBecomesActiveAndRaisedSeveralClearIt) {
  select_only({a});
  frame();
  EXPECT_EQ(g->active_node_id, a->id);
  EXPECT_EQ(a->z_index, g->max_z_index);
  EXPECT_EQ(selected_ids, (std::vector<uint64_t>{a->id}));
  select_only({a, b});
  frame();
  EXPECT_EQ(g->active_node_id, 0u);
  EXPECT_EQ(selected_ids.size(), 2u);
  // The active node set from outside selects that node alone.
  g->active_node_id = c->id;
  frame();
  EXPECT_TRUE(selected(c));
  EXPECT_FALSE(selected(a) || selected(b));
}

// Both commands are pending in the same frame, and the delete empties the selection the autolink
// would use. Nodes c and d are left so that an autolink falling back on the remaining nodes would
// show up as a link between them.
TEST_F(Graph_Commands, DeleteThenAutolinkInOneFrameTouchesNoRemovedNode) {
  auto* d = add<Kit_Plain>(g, {900, 0});
  frame();
  select_only({a, b});
  command("delete");
  command("autolink");
  frame();
  ASSERT_EQ(g->nodes.size(), 2u);
  EXPECT_FALSE(linked(c, d) || linked(d, c)) << "autolink found no selected nodes";
  EXPECT_TRUE(state()->selection.selected.empty());
}

TEST_F(Graph_Commands, DeletedNodesLeaveTheGraphWholeAtOnceAndStayReadableUntilTheFrameEnds) {
  graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
  graph::link_pin(&kit.registry, b->outputs[0], c->inputs[0]);
  frame();
  select_only({b});
  // The starting values are the wrong answers, so the test fails if the callback does not run.
  bool in_graph = true;
  size_t b_links = 99, a_links = 99, c_links = 99;
  // What runs after the widget in the frame of the delete (the parameter
  // panel, the timeline, a dialog) may still hold the node.
  after = [&] {
    in_graph = std::find(g->nodes.begin(), g->nodes.end(), b) != g->nodes.end();
    b_links = b->inputs[0]->inputs.size() + b->outputs[0]->outputs.size();
    a_links = a->outputs[0]->outputs.size();
    c_links = c->inputs[0]->inputs.size();
  };
  command("delete");
  frame();
  EXPECT_FALSE(in_graph);
  EXPECT_EQ(b_links, 0u);
  EXPECT_EQ(a_links, 0u);
  EXPECT_EQ(c_links, 0u);
  // The callback reads b, which must not be touched in a later frame, so it is taken off before
  // anything else runs.
  after = {};
  ASSERT_EQ(g->nodes.size(), 2u);
  EXPECT_TRUE(a->outputs[0]->outputs.empty());
}

TEST_F(Graph_Commands, DeleteWhileCarryingATornOffLinkLeavesNoDanglingPin) {
  graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
  frame();
  // Tear the link off and carry it out of a's output.
  const Rect out = rect_of(a->outputs[0]), in = rect_of(b->inputs[0]);
  // Halfway between the right edge of the output and the left edge of the input. Both nodes are at
  // y 0, so the link passes through this point.
  const Vec2i mid{(out.x + out.w + in.x) / 2, out.y + out.h / 2};
  h.move(mid);
  frame();
  press_at(mid);
  move_to({mid[0], mid[1] + 20});
  // The drag has to be under way here, or the delete would have no carried link to clean up.
  ASSERT_EQ(state()->link_drag_output, a->outputs[0]);
  select_only({a, b});
  command("delete");
  frame();
  move_to({mid[0] + 30, mid[1] + 40});
  EXPECT_EQ(state()->link_drag_output, nullptr);
  EXPECT_EQ(g->nodes.size(), 1u);
  // Letting go after the delete must not count as dropping a link from the removed output.
  release_at({mid[0] + 30, mid[1] + 40});
  EXPECT_EQ(state()->dropped_output_pin, nullptr);
}

// The state keeps plain pointers to pins and nodes. They are filled in by hand and the node is
// removed directly through the graph, so only the widget's next frame can notice and clear them.
// The flag that opens the pin menu has to go with its pin.
TEST_F(Graph_Commands, ReferencesToItemsThatLeftTheGraphAreForgotten) {
  state()->dropped_input_pin = c->inputs[0];
  state()->menu_pin = graph::Any_Pin_Ptr(c->outputs[0]);
  state()->open_output_pin_menu = true;
  state()->renaming_node = c;
  state()->dragged_items[c] = Item_Kind::Node;
  // Removed behind the widget's back, as an undo replaces nodes.
  graph::remove_node(g, c);
  frame();
  EXPECT_EQ(state()->dropped_input_pin, nullptr);
  EXPECT_EQ(state()->menu_pin.pin, nullptr);
  EXPECT_FALSE(state()->open_output_pin_menu);
  EXPECT_EQ(state()->renaming_node, nullptr);
  EXPECT_TRUE(state()->dragged_items.empty());
}

// An undo or another project replaces the graph: new records under the old
// ids, in a new graph or in the same one. Nothing the widget held of the old
// records is read again, and the active node is selected anew.
TEST_F(Graph_Commands, AReplacedGraphIsForgottenAndItsActiveNodeSelectedAgain) {
  struct Case {
    const char* name;
    bool same_context;   // the records are replaced inside the graph the widget had
    bool one_selected;   // one node selected (the active one), else two
  };
  const Case cases[] = {
      {"new graph, active node", false, true},
      {"new graph, two selected", false, false},
      {"same graph, active node", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.one_selected)
      select_only({a});
    else
      select_only({a, b});
    frame();
    ASSERT_TRUE(selected(a));
    state()->renaming_node = a;
    // Ids are read while the old records still exist. With one node selected the active id is that
    // of a; with two it is 0.
    const uint64_t id = a->id;
    const uint64_t active = g->active_node_id;
    graph::Graph_Context* replacement = g;
    if (!k.same_context) replacement = graph::new_context(&kit.registry);
    else graph::remove_nodes(replacement, std::vector<graph::Node*>(g->nodes.begin(), g->nodes.end()));
    a = add<Kit_Plain>(replacement, {0, 0});
    b = add<Kit_Plain>(replacement, {300, 0});
    c = add<Kit_Plain>(replacement, {600, 40});
    // The new node takes the old id, so a lookup by id succeeds while the pointers held from
    // before are stale. A check by id alone would miss the change.
    graph::set_node_id(replacement, a, id);
    replacement->active_node_id = active;
    if (!k.same_context) graph::delete_context(g, true);
    g = replacement;
    // When the records are replaced inside the same graph its address stays the same, so the
    // counter is what tells the widget that they are new.
    generation++;
    frame();
    EXPECT_EQ(state()->renaming_node, nullptr);
    // These checks read the new a and b. An active id of 0 names no node, so with two selected
    // before the change nothing is selected after it.
    EXPECT_EQ(selected(a), k.one_selected);
    EXPECT_FALSE(selected(b));
    EXPECT_EQ(selected_ids, k.one_selected ? std::vector<uint64_t>{id} : std::vector<uint64_t>{});
  }
}

TEST_F(Graph_Commands, WithTheViewInactiveDeleteIsLeftButCentringActs) {
  // Neither pressed in last nor under the pointer.
  h.ctx->io.shortcuts.active_panel = nullptr;
  h.move({area.x + area.w + 10, area.y + area.h + 10});
  select_only({a});
  frame();
  // Starting from zero makes any centring visible as a changed scroll.
  panel()->scroll = {0, 0};
  bool left_for_others = false;
  // Runs after the widget, so it gets the shortcut only if the widget did not consume it. That is
  // how a delete meant for another panel gets through.
  after = [&] { left_for_others = qui::consume_shortcut(h.ctx, "delete"); };
  command("delete");
  command("center-graph");
  frame();
  EXPECT_TRUE(left_for_others);
  EXPECT_EQ(g->nodes.size(), 3u);
  EXPECT_NE(panel()->scroll, (Vec2i{0, 0}));
}

TEST_F(Graph_Commands, RenameIsConsumedOnlyWithOneSelectedNode) {
  bool left = false;
  // Runs in every frame, so the flag tells about the latest one only. The frame without a command
  // resets it to false, and it stays false when the widget takes the rename itself.
  after = [&] { left = qui::consume_shortcut(h.ctx, "rename"); };
  select_only({a, b});
  command("rename");
  frame();
  EXPECT_TRUE(left);
  EXPECT_EQ(state()->renaming_node, nullptr);
  select_only({b});
  frame();
  command("rename");
  frame();
  EXPECT_FALSE(left);
  EXPECT_EQ(state()->renaming_node, b);
}

TEST_F(Graph_Commands, AutolinkChainsLeftToRight) {
  // The nodes are given out of order on purpose: the chain must follow their x positions 0, 300
  // and 600.
  select_only({c, a, b});
  command("autolink");
  frame();
  EXPECT_TRUE(linked(a, b));
  EXPECT_TRUE(linked(b, c));
  EXPECT_FALSE(linked(a, c)) << "c is already fed through b";
}

TEST_F(Graph_Commands, UnlinkRemovesOnlyLinksBetweenSelectedNodes) {
  graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
  graph::link_pin(&kit.registry, b->outputs[0], c->inputs[0]);
  select_only({a, b});
  command("unlink");
  frame();
  EXPECT_FALSE(linked(a, b));
  EXPECT_TRUE(linked(b, c));
}

// A fan-out and a fan-in longer than a searched list, half their ends
// selected: the links among the selection go, and the hub's lists keep the
// others in the order unlinking each in turn leaves them.
TEST_F(Graph_Commands, UnlinkOfAFanKeepsTheOtherLinksInOrder) {
  std::vector<graph::Node*> fed, feeding;
  for (int k = 0; k < 40; ++k) {
    fed.push_back(add<graph_kit::Kit_Plain>(g, {double(k) * 10, 300}));
    graph::link_pin(&kit.registry, a->outputs[0], fed.back()->inputs[0]);
    feeding.push_back(add<graph_kit::Kit_Plain>(g, {double(k) * 10, 600}));
    graph::link_pin(&kit.registry, feeding.back()->outputs[0], c->inputs[0]);
  }
  // This local hides the fixture's selected() for the rest of the test.
  std::vector<graph::Node*> selected{a, c};
  std::vector<graph::Input_Pin*> fed_left = a->outputs[0]->outputs;
  std::vector<graph::Output_Pin*> feeding_left = c->inputs[0]->inputs;
  // As one unlink at a time takes a link out: the last entry fills its place.
  auto take = [](auto& list, auto* pin) {
    *std::find(list.begin(), list.end(), pin) = list.back();
    list.pop_back();
  };
  // The command walks the selection's outputs from their last link to their
  // first: the hub's list from its end, then each feeding node's one link.
  for (int k = 39; k >= 0; --k)
    if (k % 3 != 0) take(fed_left, fed[size_t(k)]->inputs[0]);
  for (int k = 0; k < 40; ++k)
    if (k % 3 != 0) {
      selected.push_back(fed[size_t(k)]);
      selected.push_back(feeding[size_t(k)]);
    }
  frame();
  state()->selection.selected.clear();
  for (graph::Node* n : selected) qui_selection::select(&state()->selection, graph::Entity_Ptr(n));
  // The feeding nodes let go of the fan-in in the order the selection lists them.
  for (graph::Node* n : get_selected_nodes(state()))
    if (std::find(feeding.begin(), feeding.end(), n) != feeding.end()) take(feeding_left, n->outputs[0]);
  command("unlink");
  frame();
  EXPECT_EQ(a->outputs[0]->outputs, fed_left);
  EXPECT_EQ(c->inputs[0]->inputs, feeding_left);
  EXPECT_EQ(fed_left.size(), 14u);
}

// One node that is off is enough for the first command to turn both on; only when both are on does
// the next turn them off. The plain node has the same field, so it shows that the type decides and
// not the field.
TEST_F(Graph_Commands, ToggleSelectedNodes) {
  auto* t1 = add<graph_kit::Kit_Toggle>(g, {0, 300});
  auto* t2 = add<graph_kit::Kit_Toggle>(g, {300, 300});
  frame();
  t1->on = false;
  select_only({t1, t2, a});
  a->on = false;
  command("toggle-selected-nodes");
  frame();
  EXPECT_TRUE(t1->on && t2->on);
  EXPECT_FALSE(a->on) << "only toggleable types take part";
  command("toggle-selected-nodes");
  frame();
  EXPECT_FALSE(t1->on || t2->on);
}

TEST_F(Graph_Commands, ExportSelectedNodesAsksOnlyWhenEveryNodeExports) {
  auto* e1 = add<graph_kit::Kit_Export>(g, {0, 300});
  auto* e2 = add<graph_kit::Kit_Export>(g, {300, 300});
  struct Case {
    const char* what;
    std::vector<graph::Node*> nodes;
    bool asked;
  };
  const Case cases[] = {
      {"nothing", {}, false},
      {"an exporter and a shape", {e1, a}, false},
      {"a shape alone", {a}, false},
      {"two exporters, in the order given", {e2, e1}, true},
      {"one exporter", {e1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own options and state, filled with a request of another kind. An
    // unchanged kind then proves that no request was made, and the id 7 has to be reset to 0 by a
    // real one.
    Graph_Options o;
    o.request_kind = Graph_Request_Kind::Import_File;  // anything but a request of its own
    o.request_node_id = 7;
    Graph_State st;
    st.options = &o;
    export_selected_nodes(&st, c.nodes);
    if (!c.asked) {
      EXPECT_EQ(o.request_kind, Graph_Request_Kind::Import_File);
      EXPECT_TRUE(o.request_nodes.empty());
      continue;
    }
    EXPECT_EQ(o.request_kind, Graph_Request_Kind::Export_Nodes);
    EXPECT_EQ(o.request_type, nullptr);
    EXPECT_EQ(o.request_node_id, 0u);
    EXPECT_EQ(std::vector<graph::Node*>(o.request_nodes.begin(), o.request_nodes.end()), c.nodes);
    EXPECT_NE(o.request_nodes.data(), c.nodes.data()) << "the request holds a copy";
  }
}

// The two commands treat a mixed set differently: export-selected does nothing when a non-exporter
// is selected, while export-all picks out the exporters of the graph and ignores the selection.
TEST_F(Graph_Commands, ExportCommandsHandTheHostOnlyExporters) {
  frame();
  command("export-all");
  frame();
  EXPECT_TRUE(options.request_nodes.empty()) << "no exporter in the graph";

  auto* e1 = add<graph_kit::Kit_Export>(g, {0, 300});
  auto* e2 = add<graph_kit::Kit_Export>(g, {300, 300});
  frame();
  select_only({a, e1});
  command("export-selected");
  frame();
  EXPECT_TRUE(options.request_nodes.empty()) << "a shape among the selected nodes spoils the command";
  select_only({e2});
  command("export-all");
  frame();
  EXPECT_EQ(options.request_kind, Graph_Request_Kind::Export_Nodes);
  ASSERT_EQ(options.request_nodes.size(), 2u) << "every exporter, whatever is selected";
  EXPECT_EQ(options.request_nodes[0], e1);
  EXPECT_EQ(options.request_nodes[1], e2);
  select_only({e2, e1});
  command("export-selected");
  frame();
  EXPECT_EQ(options.request_nodes.size(), 2u);
  // A request lasts for one frame, so the host has to pick it up before the next one.
  frame();
  EXPECT_TRUE(options.request_nodes.empty()) << "no request without a command";
}

TEST_F(Graph_Commands, EditParametersNamesTheActiveNodesWindow) {
  b->label = "Name";
  select_only({b});
  // The frame makes b the active node; the command works on the active node, so it has to come
  // after.
  frame();
  command("edit-parameters");
  frame();
  EXPECT_EQ(open_window, "Name###parameters:" + std::to_string(b->id));
  // Cleared so that the name from the first command cannot pass for an answer to the second.
  open_window.clear();
  select_only({a, b});
  frame();
  command("edit-parameters");
  frame();
  EXPECT_EQ(open_window, "") << "no active node with two selected";
}

// A disabled node still passes the walk on: from c it goes through b and reaches a. Select-all
// then counts three nodes and one note, which makes 4.
TEST_F(Graph_Commands, SelectAllAndUpstreamThroughADisabledNode) {
  graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
  graph::link_pin(&kit.registry, b->outputs[0], c->inputs[0]);
  b->disabled = true;
  select_only({c});
  frame();
  command("select-upstream");
  frame();
  EXPECT_TRUE(selected(a) && selected(b) && selected(c));
  select_only({a});
  frame();
  g->notes.push_back(graph::new_note("n"));
  command("select-all");
  frame();
  EXPECT_TRUE(selected(g->notes[0], 3));
  EXPECT_EQ(state()->selection.selected.size(), 4u);
}

TEST_F(Graph_Commands, StatusHintsWhileTheMouseIsOverTheView) {
  h.move({400, 300});
  frame();
  std::vector<std::pair<std::string, std::string>> items;
  // Copied into pairs of strings so that the whole list, its order included, is compared at once.
  for (const auto& i : status) items.emplace_back(i.gesture, i.action);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Ctrl+Click", "Select Multiple"}, {"MouseWheel", "Zoom In/Out"},     {"MiddleClick", "Pan"},
      {"RightClick", "Add Node"},        {"Ctrl+G", "Create Comment"},      {"Ctrl+H", "Create Note"}};
  EXPECT_EQ(items, want);
}

}  // namespace
}  // namespace graph_test
