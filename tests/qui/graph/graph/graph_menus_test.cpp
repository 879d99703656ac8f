// The right-click menus of the view and the add-node menu.
#include <fmt/format.h>

#include <cmath>

#include "flamelux2/nodes/node_types.h"
#include "graph/overrides.h"
#include "graph_fixture.h"
#include "qui/common.h"
#include "qui/graph/graph/graph_internal.h"
#include "qui/palette/palette.h"
#include "qui/renderer/font.h"

namespace graph_test {
namespace {

using graph_kit::add;
using graph_kit::Kit_Export;
using graph_kit::Kit_Import;
using graph_kit::Kit_Plain;
using graph_kit::Kit_Source;
using qui::Mouse_Button;

// Drives the graph view's right-click menus with simulated mouse and keyboard input, then checks
// which popup is open, which rows are drawn and how the graph has changed. Graph_Menus supplies
// the click, hover and choose helpers, which find a row by its drawn text, so the menu has to be
// open and drawn before a row is picked. Graph_Add_Node builds on them with a graph over the real
// node types and works out the expected search list itself. Screen rectangles are read only after
// open_at_origin() has laid out the nodes.
constexpr std::string_view MENUS[] = {"#group_menu", "#input_pin_menu", "#output_pin_menu", "#empty_space_menu",
                                      "#node_menu"};

struct Graph_Menus : Graph_Widget {
  // Shortcuts start with no active panel. Graph_Add_Node has its own SetUp and does not run this
  // one.
  void SetUp() override { h.ctx->io.shortcuts.active_panel = nullptr; }
  // Menus are closed through their open flag and not by a click elsewhere, so the view gets no
  // extra click that could change the selection between two cases. The frame afterwards lets the
  // view run once with them closed.
  void close_menus() {
    for (std::string_view name : MENUS)
      if (auto* w = const_cast<qui::Window*>(graph_window(name))) w->open = false;
    frame();
  }
  // The result follows the order of MENUS. Comparing it with a one-element list therefore proves
  // both that the wanted menu is open and that the other four are not.
  std::vector<std::string_view> open_menus() {
    std::vector<std::string_view> out;
    for (std::string_view name : MENUS)
      if (window_open(name)) out.push_back(name);
    return out;
  }
  void right_click(Vec2i p) {
    move_to(p);
    click_at(p, Mouse_Button::Right);
    frame();  // the popup sizes itself to its rows
  }
  // The label has to match a drawn text as a whole: the row tests expect "Export" to be absent
  // while "Export Selected" is on screen.
  bool shown(std::string_view text) { return h.text(text) != nullptr; }
  // Clicks the row drawn with the label (hovered a frame first, as a user
  // would).
  void choose(std::string_view label) {
    const auto* t = h.text(label);
    // A failed ASSERT returns from this helper only. The calling test carries on, so the failure
    // shows up here first and later checks may fail after it.
    ASSERT_NE(t, nullptr) << label;
    // The point lies just inside the first letter, measured from the text's pen position: a pen at
    // (100, 200) gives (102, 196). It is worked out before the next frame draws the texts anew.
    const Vec2i p{int(t->pen.x) + 2, int(t->pen.y) - 4};
    move_to(p);
    frame();
    click_at(p);
  }
  // A row of a sub-menu, chosen the way a hand does it: the pointer moves a
  // little between press and release.
  void choose_in_submenu(std::string_view label) {
    const auto* t = h.text(label);
    ASSERT_NE(t, nullptr) << label;
    const Vec2i p{int(t->pen.x) + 2, int(t->pen.y) - 4};
    move_to(p);
    frame();
    press_at(p);
    // The six pixels are sideways only, so the pointer stays at the height of the same row and the
    // release still belongs to it.
    move_to({p[0] + 6, p[1]});
    release_at({p[0] + 6, p[1]});
  }
  // Two frames after the move give the sub-menu time to open and draw its rows, which
  // choose_in_submenu() then looks up by their text.
  void hover(std::string_view label) {
    const auto* t = h.text(label);
    ASSERT_NE(t, nullptr) << label;
    move_to({int(t->pen.x) + 2, int(t->pen.y) - 4});
    frames(2);
  }
  std::string label_of(std::string_view command) { return qui::get_command_label(h.ctx, command); }
};

TEST_F(Graph_Menus, ARightClickOpensOneMenuByWhatIsUnderTheMouse) {
  auto* node = add<Kit_Plain>(g, {0, 0});
  auto* other = add<Kit_Plain>(g, {400, 0});  // clear of the menus the cases before open
  graph::Group* group = graph::add_group_with_comment(g, "box");
  group->pos = {300, 300};
  group->size = {200, 100};
  open_at_origin();
  // Rectangles are taken once, up front: the cases open and close menus but do not move the nodes
  // or the group.
  const Rect in = rect_of(node->inputs[0]), out = rect_of(other->outputs[0]), gr = rect_of(group);
  struct Case {
    const char* what;
    Vec2i at;
    std::string_view menu;
  };
  // Each point is chosen to hit one kind of target: the group is hit 5 px below its top edge, in
  // the header, and the input pin 4 px from its left edge at half its height.
  const Case cases[] = {
      {"group header", {gr.x + gr.w / 2, gr.y + 5}, "#group_menu"},
      {"input pin", {in.x + 4, in.y + in.h / 2}, "#input_pin_menu"},
      {"output pin", {out.x + out.w / 2, out.y + out.h / 2}, "#output_pin_menu"},
      {"empty space", {700, 500}, "#empty_space_menu"},
      {"node", header_of(node), "#node_menu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close_menus();
    right_click(c.at);
    EXPECT_EQ(open_menus(), std::vector<std::string_view>{c.menu});
  }
  // The group was the first case, so this also shows that the later right clicks on pins, empty
  // space and a node leave edited_item alone.
  EXPECT_EQ(state()->edited_item, group);
  close_menus();
  // The creating state is set by hand, without dragging a link first. The same click on the node's
  // header opened #node_menu in the last case above.
  state()->creating = true;
  state()->create_first_frame = true;
  right_click(header_of(node));
  EXPECT_TRUE(open_menus().empty()) << "no menu while creating";
}

TEST_F(Graph_Menus, EnableSwapsTheRunningNodeOfAOneInstanceType) {
  auto* running = add<Kit_Import>(g, {0, 0});
  auto* idle = add<Kit_Import>(g, {300, 0});
  // Both nodes belong to one type, so one of them is marked disabled to start from the state the
  // test is about: one running, one idle. Enabling the idle one must then turn the other off
  // instead of being refused.
  idle->disabled = true;
  open_at_origin();
  right_click(header_of(idle));
  ASSERT_TRUE(window_open("#node_menu"));
  choose("Enable");
  frame();
  EXPECT_FALSE(idle->disabled);
  EXPECT_TRUE(running->disabled);
}

// The menu acts on the selection: once a key stroke's Delete removed its
// node there is nothing left for it, and it closes.
TEST_F(Graph_Menus, TheNodeMenuClosesWhenDeleteRemovedItsNode) {
  auto* node = add<Kit_Plain>(g, {0, 0});
  open_at_origin();
  right_click(header_of(node));
  ASSERT_TRUE(window_open("#node_menu"));
  // The command runs while the menu is still open, as a key stroke would, and not through the
  // menu's own row.
  command("delete");
  frames(3);
  EXPECT_TRUE(g->nodes.empty());
  EXPECT_FALSE(window_open("#node_menu"));
  // The open flag alone would not show a row left on screen, so the drawn text is checked too.
  EXPECT_EQ(h.text(label_of("delete")), nullptr);
}

// Which rows of the item menu a selection offers.
TEST_F(Graph_Menus, NodeMenuRowsFollowTheSelection) {
  auto* e1 = add<Kit_Export>(g, {0, 0});
  auto* e2 = add<Kit_Export>(g, {0, 150});
  auto* p1 = add<Kit_Plain>(g, {300, 0});
  auto* p2 = add<Kit_Plain>(g, {300, 150});
  auto* p3 = add<Kit_Plain>(g, {600, 0});
  // This link is what sets the pair p1 and p3 apart from p1 and p2 in the cases below: the first
  // offers the unlink row, the second does not.
  graph::link_pin(&kit.registry, p1->outputs[0], p3->inputs[0]);
  // Node titles must not read like the rows looked for.
  for (graph::Node* n : std::initializer_list<graph::Node*>{e1, e2, p1, p2, p3}) n->label = "Item";
  open_at_origin();
  struct Case {
    const char* what;
    std::vector<graph::Node*> nodes;
    std::vector<std::string> present, absent;
  };
  const std::string unlink = label_of("unlink"), autolink = label_of("autolink"), rename = label_of("rename");
  // A row named in neither list is not checked in that case. For the two linked nodes, for
  // example, nothing is said about the autolink row.
  const Case cases[] = {
      {"one exporter", {e1}, {"Export", rename}, {"Export Selected", autolink}},
      {"two exporters", {e1, e2}, {"Export Selected", autolink}, {"Export", unlink, rename}},
      {"an exporter and a plain node", {e1, p1}, {autolink}, {"Export", "Export Selected"}},
      {"two unlinked nodes", {p1, p2}, {autolink}, {unlink}},
      {"two linked nodes", {p1, p3}, {unlink}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close_menus();
    right_click(header_of(c.nodes[0]));
    ASSERT_TRUE(window_open("#node_menu"));
    // The right click has put its own node into the selection, so the wanted set replaces it while
    // the menu is open. The rows have to follow the selection as it is now, not as it was when the
    // menu opened.
    state()->selection.selected.clear();
    for (graph::Node* n : c.nodes) qui_selection::select(&state()->selection, graph::Entity_Ptr(n));
    // Only a case with a single node also sets the active node.
    if (c.nodes.size() == 1) g->active_node_id = c.nodes[0]->id;
    frames(2);
    for (const std::string& label : c.present) EXPECT_TRUE(shown(label)) << label;
    for (const std::string& label : c.absent) EXPECT_FALSE(shown(label)) << label;
  }
}

TEST_F(Graph_Menus, EverySelectsOnlyNodesOfThatType) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {0, 150});
  auto* c = add<Kit_Plain>(g, {0, 300});
  auto* s = add<Kit_Source>(g, {300, 0});
  open_at_origin();
  right_click(header_of(a));
  hover("Select");
  choose_in_submenu("Every Plain");
  frame();
  EXPECT_TRUE(selected(a) && selected(b) && selected(c));
  EXPECT_FALSE(selected(s));
  // The count rules out any further item having been selected besides a, b and c.
  EXPECT_EQ(state()->selection.selected.size(), 3u);
}

TEST_F(Graph_Menus, AlignMovesTheNodesOnly) {
  auto* a = add<Kit_Plain>(g, {0, 40});
  auto* b = add<Kit_Plain>(g, {300, 100});
  graph::Group* group = graph::add_group_with_comment(g, "box");
  group->pos = {0, 300};
  group->size = {200, 100};
  open_at_origin();
  right_click(header_of(a));
  // The group is selected along with the nodes on purpose, to show that aligning passes over it.
  state()->selection.selected.clear();
  for (graph::Entity_Ptr e : {graph::Entity_Ptr(a), graph::Entity_Ptr(b), graph::Entity_Ptr(group)})
    qui_selection::select(&state()->selection, e);
  frames(2);
  hover("Align");
  choose_in_submenu("Top");
  frame();
  // Top takes the smallest y of the selected nodes: with 40 and 100 both end at 40. A group
  // treated the same way would have gone from 300 to 40.
  EXPECT_EQ(a->pos[1], 40);
  EXPECT_EQ(b->pos[1], 40);
  EXPECT_EQ(group->pos, (std::array<double, 2>{0, 300}));
}

TEST_F(Graph_Menus, RemovePinIsOfferedOnParameterPinsOnly) {
  auto* node = add<Kit_Plain>(g, {0, 0});
  graph::Input_Pin* param = graph::add_parameter_pin(node, 0);
  open_at_origin();
  const Rect plain_pin = rect_of(node->inputs[0]);
  right_click({plain_pin.x + 4, plain_pin.y + plain_pin.h / 2});
  ASSERT_TRUE(window_open("#input_pin_menu"));
  EXPECT_TRUE(shown("Unlink All"));
  EXPECT_FALSE(shown("Remove Pin"));
  close_menus();
  // The parameter pin's rectangle is read after the first menu has closed, and the same offsets as
  // for the plain pin are used, so the two clicks differ only in the kind of pin.
  const Rect pin = rect_of(param);
  right_click({pin.x + 4, pin.y + pin.h / 2});
  ASSERT_TRUE(window_open("#input_pin_menu"));
  choose("Remove Pin");
  frames(2);
  EXPECT_TRUE(node->parameter_pins.empty());
  // menu_pin remembers the pin the menu was opened on. Once that pin is removed the pointer must
  // be null, or a later frame could use a pin that is gone.
  EXPECT_EQ(state()->menu_pin.pin, nullptr);
}

TEST_F(Graph_Menus, SetColorRecoloursEverySelectedGroup) {
  graph::Group* a = graph::add_group_with_comment(g, "a");
  a->pos = {0, 0};
  a->size = {200, 100};
  graph::Group* b = graph::add_group_with_comment(g, "b");
  b->pos = {300, 0};
  b->size = {200, 100};
  // Starting b at 5 makes sure that finding 3 at the end means the colour was set on it.
  b->color_idx = 5;
  open_at_origin();
  const Rect ra = rect_of(a);
  right_click({ra.x + ra.w / 2, ra.y + 5});
  ASSERT_TRUE(window_open("#group_menu"));
  // The right click was on a alone, so the selection is rebuilt with both groups before the colour
  // is picked.
  state()->selection.selected.clear();
  qui_selection::select(&state()->selection, graph::Entity_Ptr(a));
  qui_selection::select(&state()->selection, graph::Entity_Ptr(b));
  hover("Set Color");
  // The swatch of colour 3, found by its fill.
  const auto fills = h.with_color(ui_harness::rgba(106, 31, 55, 255));
  ASSERT_FALSE(fills.empty()) << "the colour grid is open";
  // The last rectangle of that colour is used, the one recorded latest in the frame, and the click
  // goes to its centre.
  const ui_harness::FRect r = fills.back().rect;
  const Vec2i swatch{int(r.x + r.w / 2), int(r.y + r.h / 2)};
  move_to(swatch);
  frame();
  click_at(swatch);
  frame();
  EXPECT_EQ(a->color_idx, 3);
  EXPECT_EQ(b->color_idx, 3);
  EXPECT_FALSE(window_open("#group_menu"));
}

// ---- the add-node menu over the real node types

struct Graph_Add_Node : Graph_Menus {
  graph::Registry registry;
  // The order matters: the types are registered before a context is made over them, and the
  // fixture's own graph is deleted before g is pointed at the new one. The view opens last, when
  // the registry and the menu groups are in place.
  void SetUp() override {
    nodes::register_node_types(&registry);
    graph::delete_context(g, true);
    g = graph::new_context(&registry);
    node_registry.menu_groups = nodes::node_menu_groups();
    open_at_origin();
  }
  // The graph over the real types goes first, since it refers to the registry that is then
  // finished. g is left holding an empty graph over the kit's registry.
  void TearDown() override {
    graph::delete_context(g, true);
    g = graph::new_context(&kit.registry);
    graph::registry_fini(&registry);
  }
  // The labels the search should list, best first: accepted by the word
  // match, ranked by the fuzzy score, ties in registration order.
  std::vector<std::string> ranked(std::string_view query) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (graph::Type_Id t : registry.registration_order) {
      const std::string label = graph::registry_find(&registry, t)->info->label;
      if (!qui::search_match(label, query).matched || !graph::check_node_max_instances(g, t).ok) continue;
      const auto f = qui_palette::fuzzy_match(label, query);
      // A label can pass the word match and still fail the fuzzy one; it then stays in the list
      // with score 0.
      out.emplace_back(f.matched ? f.score : 0, label);
    }
    // The sort has to be stable to keep registration order among equal scores: scores 5, 9, 5 give
    // the second label, then the first, then the third.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> labels;
    for (auto& [score, label] : out) labels.push_back(label);
    return labels;
  }
  void open_menu(Vec2i at = {400, 300}) { right_click(at); }
};

TEST_F(Graph_Add_Node, ARightClickEmptiesTheSearchAndFocusesTheBox) {
  state()->add_node_search = "old";
  open_menu();
  ASSERT_TRUE(window_open("#empty_space_menu"));
  EXPECT_TRUE(state()->add_node_search.empty());
  // The box is never clicked, so the letters arrive in it only if opening the menu gave it the
  // focus.
  h.type("mod");
  frame();
  EXPECT_EQ(state()->add_node_search, "mod");
  const std::vector<std::string> want = ranked("mod");
  for (std::string_view l : {"Mod: Constant", "Mod: Oscillator", "Mod: Cycle", "Mod: Math", "Mod: Time Shift",
                             "Mod: Combine", "Mod: ADSR", "Mod: MIDI"})
    EXPECT_NE(std::find(want.begin(), want.end(), l), want.end()) << l;
  // Enter creates the best result at the right-click point.
  h.tap(qui::Key::Return);
  frames(2);
  ASSERT_EQ(g->nodes.size(), 1u);
  EXPECT_EQ(g->nodes[0]->info->label, want[0]);
  // The node's top-left corner, not its centre, goes to the point of the right click.
  EXPECT_EQ(rect_of(g->nodes[0]).x, 400);
  EXPECT_EQ(rect_of(g->nodes[0]).y, 300);
  EXPECT_FALSE(window_open("#empty_space_menu"));
}

// A right click whose press and release come in one frame (a fast click,
// or one a remote desktop sends) opens the menu over the view at once; the
// node made by Enter lands where the menu was asked for, inside the view,
// not at the last release the view saw before (here none: the top-left
// corner of the window, outside the view).
TEST_F(Graph_Add_Node, ANodeAddedFromTheKeyboardLandsWhereTheMenuWasOpened) {
  area = {200, 100, 600, 500};
  frames(2);
  h.move({500, 350});
  frames(2);
  // Press and release are both queued before a single frame runs, which right_click() with its
  // separate steps would not guarantee.
  h.press(qui::Mouse_Button::Right);
  h.release(qui::Mouse_Button::Right);
  frame();
  ASSERT_TRUE(window_open("#empty_space_menu"));
  h.type("mod");
  frame();
  h.tap(qui::Key::Return);
  frames(2);
  ASSERT_EQ(g->nodes.size(), 1u);
  const Rect r = rect_of(g->nodes[0]);
  // Rectangles are in window coordinates, so the pointer's position is expected unchanged, without
  // taking off the view's origin of (200, 100).
  EXPECT_EQ(r.x, 500);
  EXPECT_EQ(r.y, 350);
}

// Typed on the frame after the right click, however slow the frames, the
// letters go into the search box and none runs its key binding ("m", "o",
// "d" are bound).
TEST_F(Graph_Add_Node, LettersTypedRightAfterTheOpeningOnSlowFramesAreSearched) {
  frames(2);
  h.move({400, 300});
  // The time is passed in explicitly, three seconds on at each frame, so that anything measured in
  // elapsed time has long run out between two steps.
  frame(h.time() + 3);
  h.press(qui::Mouse_Button::Right);
  frame(h.time() + 3);
  h.release(qui::Mouse_Button::Right);
  frame(h.time() + 3);
  ASSERT_TRUE(window_open("#empty_space_menu"));
  h.type("mod");
  frame(h.time() + 3);
  frame(h.time() + 3);
  EXPECT_EQ(state()->add_node_search, "mod");
  for (std::string_view bound : {"toggle-viewport-simulation", "toggle-timeline-sync"})
    EXPECT_FALSE(h.ctx->io.shortcuts.performed.contains(std::string(bound))) << bound;
}

// A node whose menu point is not in the view (the view moved or shrank
// under the open menu) goes to the view's centre, never out of sight.
TEST_F(Graph_Add_Node, WithTheMenuPointOutsideTheViewANodeGoesToItsCentre) {
  area = {200, 100, 600, 500};
  frames(2);
  open_menu({500, 350});
  ASSERT_TRUE(window_open("#empty_space_menu"));
  // The view covers x from 200 to 800 and y from 100 to 600, so (50, 50) lies outside it. Changing
  // the stored point has the same effect as the view moving away from under the menu.
  state()->release_pos = {50, 50};
  h.type("mod");
  frame();
  h.tap(qui::Key::Return);
  frames(2);
  ASSERT_EQ(g->nodes.size(), 1u);
  const Rect r = rect_of(g->nodes[0]);
  // The centre is 200 + 300 = 500 across and 100 + 250 = 350 down.
  EXPECT_EQ(r.x, 200 + 600 / 2);
  EXPECT_EQ(r.y, 100 + 500 / 2);
}

// "Create Comment" and its key stroke both fit the empty-space menu, the
// label whole and clear of the key stroke.
TEST_F(Graph_Add_Node, MenuLabelsKeepClearOfTheirKeyStrokes) {
  open_menu();
  frame();
  // The text is taken from the current key bindings, so the test holds when the binding changes,
  // as long as there is one.
  const std::string key = qui::command_key_text(h.ctx->io.shortcuts, "create-comment");
  ASSERT_FALSE(key.empty());
  const ui_harness::Text_Record* label = h.text(qui::get_command_label(h.ctx, "create-comment"));
  ASSERT_NE(label, nullptr) << "drawn whole";
  const ui_harness::Text_Record* stroke = nullptr;
  // The same key text may be drawn elsewhere, so only one on the label's own line counts, with
  // less than a pixel between their heights.
  for (const ui_harness::Text_Record& t : h.texts)
    if (t.text == key && std::abs(t.pen.y - label->pen.y) < 1) stroke = &t;
  ASSERT_NE(stroke, nullptr);
  EXPECT_LT(label->pen.x + float(qui_renderer::measure_text(label->text, label->font)), stroke->pen.x);
}

TEST_F(Graph_Add_Node, UpFromTheFirstResultWrapsToTheLastEvenWhenNotDrawn) {
  // A query with more results than the ten rows drawn.
  std::string query;
  // The first letter that gives more than ten results is used, so the test does not depend on the
  // exact set of registered types.
  for (std::string_view q : {"o", "e", "a", "i"})
    if (ranked(q).size() > 10) {
      query = q;
      break;
    }
  ASSERT_FALSE(query.empty());
  const std::vector<std::string> want = ranked(query);
  open_menu();
  h.type(query);
  frame();
  h.tap(qui::Key::Up);
  frame();
  // The index counts from 0 and starts at the first result, so Up goes to size - 1: with 14
  // results, to 13, which is past the rows drawn.
  EXPECT_EQ(state()->add_node_index, int64_t(want.size()) - 1);
  h.tap(qui::Key::Return);
  frames(2);
  ASSERT_EQ(g->nodes.size(), 1u);
  graph::Node* made = g->nodes[0];
  EXPECT_EQ(made->info->label, want.back());
  EXPECT_EQ(g->active_node_id, made->id);
  EXPECT_TRUE(selected(made));
  EXPECT_EQ(state()->selection.selected.size(), 1u);
}

TEST_F(Graph_Add_Node, ATypeAtItsLimitIsNotListedAndNoMatchSaysSo) {
  graph::Type_Id limited = nullptr;
  for (graph::Type_Id t : registry.registration_order)
    if (graph::registry_find(&registry, t)->info->max_instances == 1) limited = t;
  ASSERT_NE(limited, nullptr);
  const std::string label = graph::registry_find(&registry, limited)->info->label;
  EXPECT_NE(std::find(ranked(label).begin(), ranked(label).end(), label), ranked(label).end());
  graph::Node* n = graph::new_node(&registry, limited);
  ASSERT_TRUE(graph::add_node_without_selecting(g, n));
  // One instance fills a limit of 1, so the same query now has to leave the type out.
  const std::vector<std::string> left = ranked(label);
  EXPECT_EQ(std::find(left.begin(), left.end(), label), left.end());
  open_menu();
  h.type("zzqx");
  frame();
  EXPECT_TRUE(shown("No Matches..."));
  h.tap(qui::Key::Escape);
  frames(2);
  EXPECT_FALSE(window_open("#empty_space_menu"));
  // The one node is the one added directly above; Escape created nothing.
  EXPECT_EQ(g->nodes.size(), 1u);
}

TEST_F(Graph_Add_Node, BrowsingShowsSingleTypeGroupsAsRowsAndTheRestAsSubMenus) {
  open_menu({400, 20});  // room below for every row
  for (std::string_view row :
       {"Collider", "Import", "Skybox", "Ground", "Scene", "Simulation", "Shading", "Volume Processing", "Shape",
        "Emitter", "Force", "Light", "Camera", "Export", "Modulator", "Color"})
    EXPECT_TRUE(shown(row)) << row;
  EXPECT_FALSE(shown("Force: Noise")) << "sub-menus are closed";
  // Hovering is enough to open the group's sub-menu. A group with a single type, such as Collider
  // below, creates its node straight from the row.
  hover("Force");
  EXPECT_TRUE(shown("Force: Noise"));
  EXPECT_TRUE(shown("Force: Vorticles"));
  choose("Collider");
  frame();
  ASSERT_EQ(g->nodes.size(), 1u);
  EXPECT_EQ(g->nodes[0]->info->label, "Collider");
  // The node goes to the point where the menu was opened, not to where the row was clicked.
  EXPECT_EQ(rect_of(g->nodes[0]).x, 400);
  EXPECT_EQ(rect_of(g->nodes[0]).y, 20);
}

TEST_F(Graph_Add_Node, PasteIsOfferedOnlyForCopiedItems) {
  // The lambda captures nothing, so it can serve as a plain callback; the harness reaches it
  // through udata.
  h.ctx->io.set_clipboard = [](void* udata, std::string_view text) {
    static_cast<ui_harness::Harness*>(udata)->clipboard = std::string(text);
  };
  graph::Node* n = graph::new_node(&registry, registry.registration_order[0]);
  ASSERT_TRUE(graph::add_node_without_selecting(g, n));
  h.clipboard = "some text";
  const std::string paste = label_of("paste");
  open_menu({600, 400});
  choose(paste);
  frames(2);
  // choose() found the row, so paste is still drawn with plain text on the clipboard, but clicking
  // it does nothing.
  EXPECT_EQ(g->nodes.size(), 1u) << "disabled with text on the clipboard";
  // The node was added without being selected, so it is made active to give the copy something to
  // take.
  g->active_node_id = n->id;
  frame();
  ASSERT_TRUE(copy_items(h.ctx, state()));
  open_menu({600, 400});
  h.ctx->io.shortcuts.active_panel = panel();
  choose(paste);
  frames(2);
  EXPECT_EQ(g->nodes.size(), 2u);
}

}  // namespace
}  // namespace graph_test
