// The guided-tour steps over a small graph whose node type is registered
// under the render node's name.
#include <gtest/gtest.h>

#include "graph/node.h"
#include "qui/app_hooks.h"
#include "qui/shortcuts.h"
#include "support/ui/ui_harness.h"

struct Render_Sizes {
  double flipbook_col_row;
};
// The nested sizes record lets a test address a parameter by a dotted path,
// "sizes.flipbook_col_row", as well as by a plain field name.
struct Node_Render : graph::Node {
  double quality;
  double first_frame;
  Render_Sizes sizes;
};
struct Node_Other : graph::Node {
  double first_frame;
};
// These stay in the global namespace with their types, where argument-dependent lookup on
// Type_Tag<T> can find them; the anonymous namespace below would not do.
const graph::Type_Info* describe_type(graph::Type_Tag<Render_Sizes>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Render>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Other>);
GRAPH_DESCRIBE_RECORD(Render_Sizes, "tests", GRAPH_FIELD(flipbook_col_row))
GRAPH_DESCRIBE_RECORD(Node_Render, "tests", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(quality),
                      GRAPH_FIELD(first_frame), GRAPH_FIELD(sizes))
GRAPH_DESCRIBE_RECORD(Node_Other, "tests", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(first_frame))

namespace {

using namespace qui;

// The name doubles as the label. It must match a described field, or a dotted path to one, of the
// node type it is registered for.
graph::Parameter_Info param(const char* name) {
  graph::Parameter_Info p;
  p.name = name;
  p.label = name;
  p.max = 100;
  p.default_value = 0.0;
  return p;
}

// The graph hook captures nothing, so it reads the graph from here. A test can set this to null to
// act as if no project were open, while the fixture keeps its own pointer for cleanup.
graph::Graph_Context* g_graph = nullptr;

struct Tour : testing::Test {
  ui_harness::Harness h;
  graph::Registry registry;
  graph::Node_Info render_info, other_info;
  graph::Graph_Context* graph = nullptr;

  void SetUp() override {
    graph::registry_init(&registry, nullptr);
    render_info.label = "Render";
    // The order counts: the tests expect a reveal request to carry the index in this list, 1 for
    // first_frame and 2 for the flipbook size.
    render_info.parameters = {param("quality"), param("first_frame"), param("sizes.flipbook_col_row")};
    other_info.label = "Other";
    other_info.parameters = {param("first_frame")};
    graph::registry_add_node(&registry, graph::type_of<Node_Render>(), &render_info);
    graph::registry_add_node(&registry, graph::type_of<Node_Other>(), &other_info);
    graph = graph::new_context(&registry);
    g_graph = graph;
    app_hooks = {h.ctx, [] { return g_graph; }, nullptr, nullptr};
    // The request is a global that outlives a test, so one left by an earlier test would otherwise
    // be seen here.
    parameter_reveal_request = {};
  }
  void TearDown() override {
    app_hooks = {};
    // The graph goes before the registry it was created from.
    graph::delete_context(graph, true);
    graph::registry_fini(&registry);
  }
  graph::Node* add(graph::Type_Id type, bool disabled) {
    graph::Node* n = graph::new_node(&registry, type);
    n->disabled = disabled;
    EXPECT_TRUE(graph::add_node_without_selecting(graph, n));
    return n;
  }
  // Centring is detected by the name of the shortcut the step performs, not by the view's
  // position.
  bool centred() const { return h.ctx->io.shortcuts.performed.contains("center-graph-on-selection"); }
};

TEST_F(Tour, FirstEnabledRenderNodeBecomesActiveAndIsRaised) {
  using Step = void (*)(void*);
  struct Case {
    Step step;
    int64_t revealed;  // -1: no request
  };
  const Case cases[] = {{tutorial_select_render_node, -1},
                        {tutorial_select_render_node_first_frame, 1},
                        {tutorial_select_render_node_flipbook_size, 2}};
  add(graph::type_of<Node_Other>(), false);
  add(graph::type_of<Node_Render>(), true);  // disabled
  // The target comes after a node of another type and a disabled render node, so taking merely the
  // first node, or the first render node, fails the test.
  graph::Node* render = add(graph::type_of<Node_Render>(), false);
  add(graph::type_of<Node_Render>(), false);  // on top; the first one wins
  for (const Case& c : cases) {
    // Each case starts from cleared results, so what one step left behind cannot satisfy the
    // checks of the next.
    h.ctx->io.shortcuts.performed.clear();
    parameter_reveal_request = {};
    graph->active_node_id = 0;
    render->z_index = 0;  // below the top
    const int32_t top = graph->max_z_index;
    h.frame([&] { c.step(nullptr); }, 12.5);
    EXPECT_EQ(graph->active_node_id, render->id);
    // Raising takes the next z value and moves the maximum along: with a top of 4, both become 5
    // and stay 5 when the step runs again.
    EXPECT_EQ(render->z_index, top + 1);
    EXPECT_EQ(graph->max_z_index, top + 1);
    EXPECT_TRUE(centred());
    EXPECT_EQ(parameter_reveal_request.set, c.revealed >= 0);
    if (c.revealed >= 0) {
      EXPECT_EQ(parameter_reveal_request.index, c.revealed);
      // The request is stamped with the time passed to the frame, 12.5.
      EXPECT_EQ(parameter_reveal_request.time, 12.5);
    }
    // Already on top: the z order is left alone.
    h.frame([&] { c.step(nullptr); });
    EXPECT_EQ(render->z_index, top + 1);
    EXPECT_EQ(graph->max_z_index, top + 1);
  }
}

// Neither a node of another type nor a disabled render node qualifies, so the step must leave
// selection, z order, view and request as they were.
TEST_F(Tour, NoRenderNodeChangesNothing) {
  graph::Node* other = add(graph::type_of<Node_Other>(), false);
  add(graph::type_of<Node_Render>(), true);
  graph->active_node_id = 0;
  const int32_t z = other->z_index, top = graph->max_z_index;
  h.frame([&] { tutorial_select_render_node_first_frame(nullptr); });
  EXPECT_EQ(graph->active_node_id, 0u);
  EXPECT_EQ(other->z_index, z);
  EXPECT_EQ(graph->max_z_index, top);
  EXPECT_FALSE(centred());
  EXPECT_FALSE(parameter_reveal_request.set);

  // The hook now returns null, which the step has to accept without touching a graph.
  g_graph = nullptr;  // no project open
  h.frame([&] { tutorial_select_render_node(nullptr); });
  EXPECT_FALSE(centred());
}

}  // namespace
