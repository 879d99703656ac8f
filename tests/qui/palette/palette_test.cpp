// Searchable lists in a palette window driven by scripted frames, and the
// items of the three palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/node.h"
#include "graph/registry.h"
#include "qui/app_hooks.h"
#include "qui/layout.h"
#include "qui/palette/palette.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

// Runs the searchable list and the three palettes built on it through scripted frames. The List
// fixture shows fixed items in a palette window, Graph_Palette builds a small graph for the
// parameter palette, and Slow_Dropdown puts the list into a popup attached to a button. In each,
// keys, text and mouse moves are queued on the harness and the next frame handles them, so a test
// alternates between input and frames and then looks at the drawn texts and the chosen items. The
// palettes reach the application through the global qui::app_hooks, which a test must set before
// drawing and clear before its context goes away.
struct Node_Camera_Test : graph::Node {
  double fov;
  double near_plane;
};
// Its two fields are shown on different tabs, which Graph_Palette sets up, so that labels with a
// tab in the middle can be tested.
struct Node_Tabbed_Test : graph::Node {
  double quality;
  double first_frame;
};
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Camera_Test>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Tabbed_Test>);
// The field names given here are the same strings by which Graph_Palette names the parameters, so
// renaming a field means renaming it there too.
GRAPH_DESCRIBE_RECORD(Node_Camera_Test, "tests", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(fov),
                      GRAPH_FIELD(near_plane))
GRAPH_DESCRIBE_RECORD(Node_Tabbed_Test, "tests", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(quality),
                      GRAPH_FIELD(first_frame))

namespace {

using namespace qui_palette;
using qui::Key;
using ui_harness::Harness;

std::vector<std::string> labels_of(const std::vector<Palette_Item>& items) {
  std::vector<std::string> out;
  // Copied into strings, so the result may outlive the items, which callers also pass as a
  // temporary.
  for (const Palette_Item& i : items) out.emplace_back(i.label);
  return out;
}

// A palette window over fixed items, opened in the first frame.
struct List : testing::Test {
  Harness h;
  std::vector<Palette_Item> items;
  // The result of the latest frame, overwritten by the next one. Choices are therefore gathered in
  // `chosen`, where they stay.
  Searchable_List_Result last;
  std::vector<std::string> chosen;

  void SetUp() override {
    for (const char* l : {"alpha", "beta", "gamma"}) items.push_back({l, {}, nullptr});
    reopen();
  }
  // The list starts over in the first frame of a showing.
  void reopen() {
    frame();  // a frame closed, so the next opening is a new showing
    open_palette_window(h.ctx, "Test Palette");
    // Lets the window open and draw its rows before a test sends keys or looks up a label's
    // position.
    for (int i = 0; i < 8; i++) frame();
  }
  void frame() {
    h.frame([&] {
      // Called in every frame, open or not, and handed the current items, so a test may replace
      // them between frames.
      last = palette_window(h.ctx, "Test Palette", items);
      if (last.chosen) chosen.emplace_back(last.item.label);
    });
  }
  bool is_open() { return qui::get_window(h.ctx, "Test Palette", {qui::Widget_Opt::Closed})->open; }
  // A point over the row of the label, found where its text was drawn.
  qui::Vec2i over(std::string_view label) {
    const auto* t = h.text(label);
    // EXPECT and a fallback point, as ASSERT cannot be used in a function that returns a value.
    EXPECT_NE(t, nullptr) << label;
    return t ? qui::Vec2i{int32_t(t->pen.x) + 2, int32_t(t->pen.y) - 4} : qui::Vec2i{0, 0};
  }
  std::string choose_with_return() {
    // A choice is recognised by the list having grown, so an earlier choice is not taken for a new
    // one. An empty string means Return chose nothing.
    const size_t before = chosen.size();
    h.tap(Key::Return);
    frame();
    return chosen.size() == before ? "" : chosen.back();
  }
};

TEST_F(List, EmptySearchListsAllInOrderAndReturnChoosesTheFirst) {
  ASSERT_NE(h.text("gamma"), nullptr);
  EXPECT_LT(h.text("alpha")->pen.y, h.text("beta")->pen.y);
  EXPECT_LT(h.text("beta")->pen.y, h.text("gamma")->pen.y);
  EXPECT_EQ(choose_with_return(), "alpha");
  EXPECT_FALSE(is_open());
}

TEST_F(List, UpAndDownWrapAround) {
  // The first item is selected at the start, so one step up wraps to the last.
  h.tap(Key::Up);
  frame();
  EXPECT_EQ(choose_with_return(), "gamma");
  reopen();
  for (int i = 0; i < 3; i++) h.tap(Key::Down), frame();  // alpha -> beta -> gamma -> alpha
  // The fourth press over three items: three come back to alpha, the fourth gives beta.
  h.tap(Key::Down);
  frame();
  EXPECT_EQ(choose_with_return(), "beta");
}

TEST_F(List, HoverSelectsOnlyWhenTheMouseMoved) {
  h.move(over("gamma"));
  frame();
  EXPECT_EQ(choose_with_return(), "gamma");
  // Reopened with the pointer resting on gamma: the keys move the selection
  // and the resting pointer does not take it back.
  reopen();
  h.tap(Key::Down);
  frame();
  // A second frame without input gives the resting pointer a chance to take the selection back,
  // which it must not do.
  frame();
  EXPECT_EQ(choose_with_return(), "beta");
}

TEST_F(List, ClickChoosesAndCloses) {
  h.move(over("beta"));
  frame();
  h.click();
  frame();
  ASSERT_EQ(chosen, std::vector<std::string>{"beta"});
  EXPECT_FALSE(is_open());
  // h.text looks at the last frame drawn, so the closed window needs one more frame to vanish from
  // it.
  frame();
  EXPECT_EQ(h.text("beta"), nullptr);
}

TEST_F(List, TypingFiltersAndSortsBestFirst) {
  items = {{"Simple Node", {}, nullptr}, {"Smoke Noise", {}, nullptr}, {"Other", {}, nullptr}};
  // Moves the selection off the first item, so that the choice at the end shows that typing set it
  // back.
  h.tap(Key::Down);
  frame();
  // "Smoke Noise" scores -45 and "Simple Node" -54, so the later item is listed first. "Other" has
  // no s and drops out.
  h.type("sn");
  frame();
  frame();
  EXPECT_EQ(h.text("Other"), nullptr);
  // Matched letters are drawn apart, highlighted: "S", "moke", " N", "oise".
  ASSERT_NE(h.text("imple"), nullptr);
  ASSERT_NE(h.text("moke"), nullptr);
  EXPECT_LT(h.text("moke")->pen.y, h.text("imple")->pen.y);
  // Typing selected the first listed item again.
  EXPECT_EQ(choose_with_return(), "Smoke Noise");
}

TEST_F(List, NothingMatchedChoosesNothing) {
  h.type("zzz");
  frame();
  EXPECT_EQ(choose_with_return(), "");
  // Return without a match must leave the window open, so the search can be corrected.
  EXPECT_TRUE(is_open());
}

TEST_F(List, EscapeClosesFromTheSearchBoxWithoutAChoice) {
  h.type("al");
  frame();
  h.tap(Key::Escape);
  frame();
  EXPECT_FALSE(is_open());
  // The search box was active while typing. With id 0 no widget is left holding the keyboard once
  // its window is gone.
  EXPECT_EQ(h.ctx->active_id, 0u);
  EXPECT_TRUE(chosen.empty());
}

TEST(Palette, EqualScoresKeepTheirOrder) {
  Harness h;
  std::vector<Palette_Item> items;
  // With an empty search the scores are equal. The labels are deliberately out of alphabetical
  // order, so sorting by label would be noticed.
  for (const char* l : {"b x", "a x", "c x"}) items.push_back({l, {}, nullptr});
  open_palette_window(h.ctx, "P");
  for (int i = 0; i < 2; i++) h.frame([&] { palette_window(h.ctx, "P", items); });
  ASSERT_NE(h.text("c x"), nullptr);
  EXPECT_LT(h.text("b x")->pen.y, h.text("a x")->pen.y);
  EXPECT_LT(h.text("a x")->pen.y, h.text("c x")->pen.y);
}

TEST(CommandPalette, ListsEveryCommandOnceWithItsKey) {
  Harness h;
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  const std::vector<Palette_Item> items = command_palette_items(h.ctx);
  // An exact count, so adding or removing a listed command means changing it here.
  EXPECT_EQ(items.size(), 98u);
  bool zoom_in = false;
  std::vector<std::string_view> commands;
  for (const Palette_Item& i : items) {
    const std::string_view c = palette_item_command(i);
    // The palette leaves out the command that opens itself.
    EXPECT_NE(c, "open-command-palette");
    // Counted before the command is added, so a hit means that an earlier item already had it.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), c), 0) << c;
    commands.push_back(c);
    if (c == "zoom-in") {
      zoom_in = true;
      EXPECT_EQ(i.hint, "Ctrl+=");
      EXPECT_EQ(i.label, qui::get_command_label(h.ctx, "zoom-in"));
    }
  }
  // Without this the checks on the hint and label could be skipped unnoticed if the command were
  // not listed.
  EXPECT_TRUE(zoom_in);
  // The window performs the chosen command.
  open_palette_window(h.ctx, COMMAND_PALETTE);
  h.frame([&] { command_palette_window(h.ctx); });
  h.type("zoom in");
  h.frame([&] { command_palette_window(h.ctx); });
  h.tap(Key::Return);
  h.frame([&] { command_palette_window(h.ctx); });
  EXPECT_TRUE(h.ctx->io.shortcuts.performed.contains("zoom-in"));
}

struct Graph_Palette : testing::Test {
  // Static, because the graph hook set in SetUp is a lambda without captures and cannot reach the
  // fixture's own member.
  static inline graph::Graph_Context* g_graph = nullptr;
  Harness h;
  graph::Registry registry;
  graph::Node_Info camera_info, tabbed_info;
  graph::Graph_Context* graph = nullptr;

  static graph::Parameter_Info param(const char* name, const char* label) {
    // The name is the key a tab's list refers to, and the label is what the palette shows.
    graph::Parameter_Info p;
    p.name = name;
    p.label = label;
    p.max = 100;
    p.default_value = 0.0;
    return p;
  }
  void SetUp() override {
    graph::registry_init(&registry, nullptr);
    camera_info.label = "Camera";
    camera_info.parameters = {param("fov", "Field of View"), param("near_plane", "Near Plane")};
    tabbed_info.label = "Render";
    tabbed_info.parameters = {param("quality", "Quality"), param("first_frame", "First Frame")};
    tabbed_info.tabs = {"Main", "Time"};
    // Directives and unknown keys in a tab's list are skipped.
    tabbed_info.vtable.get_parameters = [](graph::Node*, std::string_view tab, std::vector<std::string>* out) {
      if (tab == "Main") *out = {"#attention quality Check", "quality", "no_such_key"};
      if (tab == "Time") *out = {"first_frame"};
    };
    graph::registry_add_node(&registry, graph::type_of<Node_Camera_Test>(), &camera_info);
    graph::registry_add_node(&registry, graph::type_of<Node_Tabbed_Test>(), &tabbed_info);
    graph = graph::new_context(&registry);
    g_graph = graph;
    qui::app_hooks = {h.ctx, [] { return g_graph; }, nullptr, nullptr};
    // The request is global. Cleared here, so one found set later comes from the choice made in
    // the test.
    qui::parameter_reveal_request = {};
  }
  void TearDown() override {
    // The hooks go first, as they refer to the context and the graph. The graph was made from the
    // registry, so it is deleted before the registry is closed.
    qui::app_hooks = {};
    graph::delete_context(graph, true);
    graph::registry_fini(&registry);
  }
  graph::Node* add(graph::Type_Id type, const char* label) {
    graph::Node* n = graph::new_node(&registry, type);
    // An empty label is allowed: the palette then shows the label of the node's type, such as
    // "Camera".
    n->label = label;
    EXPECT_TRUE(graph::add_node_without_selecting(graph, n));
    return n;
  }
};

TEST_F(Graph_Palette, ItemsAndLabels) {
  add(graph::type_of<Node_Camera_Test>(), "");
  add(graph::type_of<Node_Tabbed_Test>(), "Hero Shot");
  const std::vector<Palette_Item> items = parameter_palette_items(graph);
  EXPECT_EQ(labels_of(items), (std::vector<std::string>{"Camera", "Camera › Field of View", "Camera › Near Plane",
                                                        "Hero Shot", "Hero Shot › Main › Quality",
                                                        "Hero Shot › Time › First Frame"}));
  const auto* first = static_cast<const Node_Parameter*>(items[0].data);
  // -1 marks the item for the node itself rather than one of its parameters.
  EXPECT_EQ(first->index, -1);
  // The index counts in the node type's full parameter list, not within the tab: First Frame is
  // the sole entry of "Time" but comes second after Quality, hence 1.
  EXPECT_EQ(static_cast<const Node_Parameter*>(items[5].data)->index, 1);
}

TEST_F(Graph_Palette, ChoosingAParameterActivatesTheNodeAndAsksForIt) {
  graph::Node* camera = add(graph::type_of<Node_Camera_Test>(), "");
  graph::Node* other = add(graph::type_of<Node_Tabbed_Test>(), "");
  graph::set_active_node(graph, other);
  // Checked beforehand, so that the camera being above the other node at the end can only come
  // from the choice.
  ASSERT_GT(other->z_index, camera->z_index);
  open_palette_window(h.ctx, PARAMETER_PALETTE);
  const auto ui = [&] { parameter_palette_window(h.ctx); };
  h.frame(ui);
  h.type("near");
  h.frame(ui);
  h.tap(Key::Return);
  h.frame(ui);
  EXPECT_TRUE(h.ctx->io.shortcuts.performed.contains("switch-tab-to-parameters"));
  EXPECT_EQ(graph->active_node_id, camera->id);
  EXPECT_GT(camera->z_index, other->z_index);
  EXPECT_TRUE(qui::parameter_reveal_request.set);
  // Near Plane is the second of the camera's parameters, after Field of View.
  EXPECT_EQ(qui::parameter_reveal_request.index, 1);
  // No frame has run since the choice, so the clock still shows the time at which the request was
  // made.
  EXPECT_EQ(qui::parameter_reveal_request.time, h.ctx->current_time);
}

TEST(ProjectPalette, NewestFirstByFileNameAndAChoiceOpensIt) {
  // Oldest first, the reverse of the palette's order. Static, like `opened`, so that the hooks'
  // lambdas can use them without capturing.
  static const std::vector<std::string> recent = {"/p/old.flx", "/p/dir/", "///", "/p/new.flx"};
  static std::vector<std::string> opened;
  // Trailing slashes are dropped before the last part is taken, so "/p/dir/" gives "dir". A path
  // of slashes alone has no last part and is shown as "/".
  EXPECT_EQ(labels_of(project_palette_items(recent)), (std::vector<std::string>{"new.flx", "/", "dir", "old.flx"}));
  // The predicate says which paths are missing. It holds for the oldest one, which comes last and
  // gets the hint.
  const std::vector<Palette_Item> marked =
      project_palette_items(recent, [](std::string_view path) { return path == "/p/old.flx"; });
  ASSERT_EQ(marked.size(), 4u);
  EXPECT_EQ(marked[3].hint, "missing");
  EXPECT_EQ(marked[0].hint, "");
  Harness h;
  qui::app_hooks = {h.ctx, nullptr, [] { return std::span<const std::string>(recent); },
                    [](std::string_view path) { opened.emplace_back(path); }};
  open_palette_window(h.ctx, PROJECT_PALETTE);
  const auto ui = [&] { project_palette_window(h.ctx); };
  h.frame(ui);
  h.type("old");
  h.frame(ui);
  h.tap(Key::Return);
  h.frame(ui);
  // Cleared before the harness is destroyed, since the hooks hold its context and there is no
  // fixture to do it.
  qui::app_hooks = {};
  // The whole path is opened, though the item shows and the search matches just the file name.
  EXPECT_EQ(opened, std::vector<std::string>{"/p/old.flx"});
}

}  // namespace

// A searchable drop-down: a button whose press opens an attached popup that
// holds the list, in a window that also has a key binding on "a". Every
// frame takes `seconds`, as a busy simulation's frames do.
struct Slow_Dropdown : testing::Test {
  Harness h;
  std::vector<Palette_Item> items;
  std::vector<std::string> chosen;
  int bound_performed = 0;
  // The time each frame() adds to the clock. A test may change it between frames.
  double seconds = 3;
  const qui::Window* list_window = nullptr;  // in the id scope of "Panel"

  void SetUp() override {
    for (const char* l : {"Density", "Shadow", "Shading Normal", "Heat"}) items.push_back({l, {}, nullptr});
    // Both keys occur in the typed "sha", so a letter that slips past the search box is counted as
    // a binding.
    qui::add_shortcut(&h.ctx->io.shortcuts, "a", "bound-to-a");
    qui::add_shortcut(&h.ctx->io.shortcuts, "h", "bound-to-h");
    // Draws the button once, since open_list() finds it by its text.
    frame();
  }
  void frame() {
    h.frame(
        [&] {
          qui::begin_window(h.ctx, "Panel", {0, 0, 400, 600}, {qui::Widget_Opt::No_Title});
          // Looked up between begin_window and end_window, because the same name outside "Panel"
          // would give a different id and so another window.
          list_window = qui::get_window(h.ctx, "#list", {qui::Widget_Opt::Closed});
          if (qui::dropdown_button(h.ctx, "Capture", {}, true).has(qui::Widget_Result_Flag::Submit))
            qui::toggle_popup(h.ctx, "#list");
          if (qui::begin_attached_popup(h.ctx, "#list")) {
            const qui::Unit w[] = {qui::Unit(180)};
            const qui::Unit hh[] = {qui::Unit(300)};
            qui::layout_row(h.ctx, w, hh, true);
            const Searchable_List_Result r = searchable_list_window_body(h.ctx, "#items", items, true, nullptr);
            if (r.chosen) chosen.emplace_back(r.item.label);
            qui::end_popup(h.ctx, true);
          }
          qui::end_window(h.ctx);
          // Asked for after the list has been drawn, so the search box has had the first claim on
          // the typed letters.
          if (qui::consume_shortcut(h.ctx, "bound-to-a")) bound_performed++;
          if (qui::consume_shortcut(h.ctx, "bound-to-h")) bound_performed++;
        },
        h.time() + seconds);
  }
  bool is_open() { return list_window != nullptr && list_window->open; }
  void open_list() {
    const auto* t = h.text("Capture");
    ASSERT_NE(t, nullptr);
    h.move({int32_t(t->pen.x) + 2, int32_t(t->pen.y) - 4});
    frame();
    h.press();
    frame();
    h.release();
    frame();
    // Checked before returning, and no further frame is run, so a test can type straight after the
    // opening.
    ASSERT_TRUE(is_open());
  }
};

TEST_F(Slow_Dropdown, TypingRightAfterTheOpeningFiltersAndRunsNoBinding) {
  // Once with frames of three seconds and once at 60 frames a second, so that the result cannot
  // depend on how much time passes between frames.
  for (const double s : {3.0, 1.0 / 60.0}) {
    SCOPED_TRACE(s);
    seconds = s;
    chosen.clear();
    bound_performed = 0;
    open_list();
    h.type("sha");
    frame();
    frame();
    EXPECT_EQ(bound_performed, 0);
    // Density has no h and Heat has no s, so neither can match "sha".
    EXPECT_EQ(h.text("Density"), nullptr) << "the typing filtered the list";
    EXPECT_EQ(h.text("Heat"), nullptr);
    h.type("d");
    frame();
    // "shad" still matches Shadow and Shading Normal. The first is selected after typing, so one
    // step down gives the second.
    h.tap(Key::Down);
    frame();
    h.tap(Key::Return);
    frame();
    EXPECT_EQ(chosen, std::vector<std::string>{"Shading Normal"});
    EXPECT_FALSE(is_open());
    frame();
  }
}

TEST_F(Slow_Dropdown, EscapeClosesTheJustOpenedListWithoutAChoice) {
  open_list();
  h.type("sh");
  frame();
  h.tap(Key::Escape);
  frame();
  EXPECT_FALSE(is_open());
  EXPECT_TRUE(chosen.empty());
  // Opened again, its search starts empty.
  open_list();
  frame();
  // Density does not match "sh", so seeing it again shows that the earlier search text is gone.
  EXPECT_NE(h.text("Density"), nullptr);
}
