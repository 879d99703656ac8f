// Editing one parameter across several nodes: common tabs and keys, one
// widget when all agree, "Multi" with every node's value when they differ,
// component cells of three reals, and the value texts of every kind.
#include <gtest/gtest.h>

#include "graph/overrides.h"
#include "graph/parameter.h"
#include "kit_node.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/window.h"

namespace {

using namespace qui;
using namespace qui_graph_parameters;

// Draws the multi-edit panel for several tabbed nodes and replays mouse input on it. `nodes` and
// `selection` hold the same pointers in the same order: tests set values through the first, and
// the panel receives the second. The text and draw records describe the latest frame only, so a
// test must call show() after a change before it reads them.
struct Multi_Fixture : Row_Fixture {
  std::vector<Node_Tabbed*> nodes;
  std::vector<graph::Node*> selection;
  Multi_Fixture(size_t count = 2) {
    // The tests edit the tab layout through a global that outlives a fixture, so each fixture
    // starts by resetting it.
    reset_tabbed_layout();
    for (size_t i = 0; i < count; ++i) {
      Node_Tabbed* n = graph::new_node<Node_Tabbed>(&kit.registry);
      // A failed add aborts, because gtest's ASSERT macros cannot be used in a constructor.
      if (!graph::add_node_without_selecting(graph, n)) std::abort();
      // The labels N0, N1 and so on are what the drop-down prints beside each node's value.
      n->label = "N" + std::to_string(i);
      nodes.push_back(n);
      selection.push_back(n);
    }
    for (std::string_view icon : {"keyframe_multi", "minimize_cell", "expand_cell", "scroll_down"})
      h.add_icon(icon, Icon_Scale::x100, {12, 12});
    area = {0, 0, 900, 600};
  }
  void show() {
    frame([&] {
      const Unit widths[] = {Unit(0)};
      const Unit heights[] = {Unit(Size_Id::Height)};
      layout_row(h.ctx, widths, heights, true);
      parameters_multiedit(h.ctx, &pctx, selection);
    });
  }
  // Counts exact matches of a whole drawn text, so "Multi" is not found inside a longer string.
  int count_text(std::string_view text) const {
    int n = 0;
    for (const auto& t : h.texts) n += t.text == text;
    return n;
  }
  const ui_harness::Text_Record* text_after(std::string_view text, float y_min) const {
    for (const auto& t : h.texts)
      if (t.text == text && t.pen.y > y_min) return &t;
    return nullptr;
  }
  // Press and release each get a frame of their own, so the widgets see the button go down and
  // then up.
  void click_at(Vec2i p) {
    h.move(p);
    show();
    show();  // a popup under the mouse is hovered from the second frame
    h.press();
    show();
    h.release();
    show();
  }
  // The offset from the pen, 3 right and 4 up, puts the mouse on the glyphs. A missing text fails
  // the test but leaves only this helper; the caller runs on.
  void click_text(const ui_harness::Text_Record* t) {
    ASSERT_NE(t, nullptr);
    click_at({int32_t(t->pen.x) + 3, int32_t(t->pen.y) - 4});
  }
  // An icon is recognised by the left texture coordinate of its place in the icon texture,
  // compared with a small tolerance because the records hold floats.
  size_t icon_draws(std::string_view name) const {
    const Icon icon = get_icon(h.ctx, name);
    size_t n = 0;
    for (const auto& r : h.with_texture(uint32_t(qui::Texture_Id::Icons)))
      if (std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f) ++n;
    return n;
  }
};

TEST(ValueAsString, EveryKindHasItsText) {
  Row_Fixture f;
  Node_Kit* n = f.node;
  n->amount = 1.5;
  n->count = {2};
  n->pair = {1, 2};
  n->itriple = {graph::Integer{1}, graph::Integer{2}, graph::Integer{3}};
  n->mmf = {0.5, 2};
  n->dims = {graph::Integer{1920}, graph::Integer{1080}};
  n->rgb = {1, 0.5, 0};
  n->rgba = {0.1, 0.2, 0.3, 0.4};
  n->flag = true;
  n->mode = Kit_Mode::Medium;
  n->text = "hello there";
  // Units belong to the kit's parameter, not to the node. The pair repeats its unit after each
  // number, the range prints it once at the end, and the dimensions leave it out.
  f.kit.param(K_AMOUNT).unit = "m";
  f.kit.param(K_PAIR).unit = "m";
  f.kit.param(K_MMF).unit = "s";
  f.kit.param(K_DIMS).unit = "px";
  struct Case {
    int64_t index;
    const char* text;
  };
  const Case cases[] = {
      {K_AMOUNT, "1.500000 m"},
      {K_COUNT, "2"},
      {K_PAIR, "1.000000 m, 2.000000 m"},
      {K_ITRIPLE, "1, 2, 3"},
      {K_MMF, "0.500000 .. 2.000000 s"},
      {K_DIMS, "1920 x 1080"},
      {K_RGB, "rgb(255, 128, 0)"},
      {K_RGBA, "rgba(26, 51, 77, 0.40)"},
      {K_FLAG, "true"},
      {K_MODE, "Medium"},
      {K_TEXT, "hello there"},
      {K_BOOLS, "???"},
  };
  for (const Case& c : cases) EXPECT_EQ(graph::get_parameter_value_as_string(n, c.index), c.text) << c.index;
  n->rgb = {0, 0, 1};
  EXPECT_EQ(graph::get_parameter_value_as_string(n, K_RGB), "rgb(0, 0, 255)");
}

TEST(IntersectingStrings, KeepsTheFirstListsOrder) {
  using L = std::vector<std::string>;
  struct Case {
    std::vector<L> lists;
    L want;
  };
  // In the first case "b" is missing from the second list and drops out; "a" stays before "c"
  // although the other lists have them reversed. A single list comes back whole, and no lists at
  // all give an empty result.
  const Case cases[] = {
      {{{"a", "b", "c"}, {"c", "a"}, {"d", "c", "a"}}, {"a", "c"}},
      {{{"x", "y"}}, {"x", "y"}},
      {{{"a"}, {"b"}}, {}},
      {{{}, {"a"}}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(get_intersecting_strings(c.lists), c.want);
}

TEST(MultiEdit, EqualValuesShareOneWidgetAndAnEditReachesEveryNode) {
  Multi_Fixture f(3);
  f.show();
  EXPECT_EQ(f.count_text("Multi"), 0);
  EXPECT_NE(f.h.text("(Editing 3 Nodes)"), nullptr);
  // Drag the first row's slider (a0) to the right.
  const ui_harness::Text_Record* label = f.h.text("a0");
  ASSERT_NE(label, nullptr);
  const int32_t y = int32_t(label->pen.y) - 4;
  // The slider lies to the right of its label. The press gets a frame here before the mouse moves
  // on 60 pixels, so the movement counts as a drag.
  f.h.move({int32_t(label->pen.x) + 240, y});
  f.show();
  f.h.press();
  f.show();
  f.h.move({int32_t(label->pen.x) + 300, y});
  f.show();
  // Read while the button is still down: the edit reaches the nodes during the drag, not on
  // release. Checking that the value left its initial 0.5 keeps the two equalities below from
  // passing on an untouched slider.
  const double v = f.nodes[0]->a0;
  EXPECT_NE(v, 0.5);
  EXPECT_EQ(f.nodes[1]->a0, v);
  EXPECT_EQ(f.nodes[2]->a0, v);
  f.h.release();
  f.show();
}

TEST(MultiEdit, DifferingValuesOfferEveryNodesValue) {
  Multi_Fixture f(2);
  f.nodes[0]->a0 = 0.25;
  f.nodes[1]->a0 = 0.75;
  // Only the first node gets an override, to show that choosing a value from the list writes the
  // value and nothing else.
  graph::add_parameter_randomization(f.nodes[0], T_A0);
  f.show();
  EXPECT_EQ(f.count_text("Multi"), 1);
  f.click_text(f.h.text("Multi"));
  f.show();
  EXPECT_NE(f.h.text("Set All To..."), nullptr);
  EXPECT_NE(f.h.text("0.250000"), nullptr);
  EXPECT_NE(f.h.text("N0"), nullptr);
  EXPECT_NE(f.h.text("N1"), nullptr);
  // Picks the second node's value, so the first goes from 0.25 to 0.75 and the second keeps its
  // own.
  f.click_text(f.h.text("0.750000"));
  EXPECT_EQ(f.nodes[0]->a0, 0.75);
  EXPECT_EQ(f.nodes[1]->a0, 0.75);
  // Overrides stay as they were.
  EXPECT_EQ(graph::get_parameter_override(f.nodes[0], T_A0), graph::Parameter_Override::Randomization);
  EXPECT_EQ(graph::get_parameter_override(f.nodes[1], T_A0), graph::Parameter_Override::None);
  f.show();
  EXPECT_EQ(f.count_text("Multi"), 0);
}

TEST(MultiEdit, ThreeRealsAreEditedComponentByComponent) {
  Multi_Fixture f(2);
  // X and Z agree and only Y differs, so just one of the three cells turns into "Multi".
  f.nodes[0]->vec = {1, 1.5, 3};
  f.nodes[1]->vec = {1, 2.5, 3};
  f.show();
  EXPECT_EQ(f.count_text("Multi"), 1);  // Y only
  EXPECT_NE(f.h.text("X"), nullptr);
  f.click_text(f.h.text("Multi"));
  f.show();
  EXPECT_NE(f.h.text("1.500000 m"), nullptr);
  EXPECT_NE(f.h.text("2.500000 m"), nullptr);
  f.click_text(f.h.text("2.500000 m"));
  // The whole arrays are compared to show that setting Y leaves X and Z alone.
  EXPECT_EQ(f.nodes[0]->vec, (std::array<double, 3>{1, 2.5, 3}));
  EXPECT_EQ(f.nodes[1]->vec, (std::array<double, 3>{1, 2.5, 3}));
}

TEST(MultiEdit, MixedOverridesShowTheirOwnIconAndDisableTheValue) {
  Multi_Fixture f(2);
  f.show();
  EXPECT_EQ(f.icon_draws("keyframe_multi"), 0u);
  // One node automated and the other not makes the overrides differ, which brings up the icon.
  graph::add_parameter_automation(f.nodes[1], T_A0);
  f.show();
  EXPECT_EQ(f.icon_draws("keyframe_multi"), 1u);
  // The value widget takes no drag while any node has an override.
  const ui_harness::Text_Record* label = f.h.text("a0");
  ASSERT_NE(label, nullptr);
  const int32_t y = int32_t(label->pen.y) - 4;
  // The same drag changes a0 when no node has an override, so the unchanged 0.5 below comes from
  // the lock. The node checked has no override itself.
  f.h.move({int32_t(label->pen.x) + 240, y});
  f.show();
  f.h.press();
  f.show();
  f.h.move({int32_t(label->pen.x) + 300, y});
  f.show();
  f.h.release();
  f.show();
  EXPECT_EQ(f.nodes[0]->a0, 0.5);
  // Hovering the cycler explains.
  f.h.move({int32_t(label->pen.x) - 14, y});
  // The mouse rests on the cycler for 60 frames to give the tooltip time to appear.
  for (int i = 0; i < 60; ++i) f.show();
  // The tooltip wraps its text: compare without blanks.
  std::string all;
  for (const auto& t : f.h.texts)
    for (char c : t.text)
      if (c != ' ') all += c;
  EXPECT_NE(all.find("Nodeparameterscurrentlyhavedifferingoverrides,clicktoreset"), std::string::npos) << all;
}

TEST(MultiEdit, AnOverrideLocksTheComponentSlidersButNotMulti) {
  Multi_Fixture f(2);
  f.nodes[0]->vec = {1, 1.5, 3};
  f.nodes[1]->vec = {1, 2.5, 3};
  graph::add_parameter_automation(f.nodes[0], T_VEC);
  f.show();
  // Drag across the X slider: nothing changes.
  const ui_harness::Text_Record* x = f.h.text("X");
  ASSERT_NE(x, nullptr);
  const int32_t y = int32_t(x->pen.y) - 4;
  // X is 1 in both nodes, so its cell is an ordinary slider, and only the automation on the first
  // node keeps the drag from moving it.
  f.h.move({int32_t(x->pen.x) + 40, y});
  f.show();
  f.h.press();
  f.show();
  f.h.move({int32_t(x->pen.x) + 110, y});
  f.show();
  f.h.release();
  f.show();
  EXPECT_EQ(f.nodes[0]->vec[0], 1);
  EXPECT_EQ(f.nodes[1]->vec[0], 1);
  // The Y drop-down still sets every node.
  f.click_text(f.h.text("Multi"));
  f.show();
  ASSERT_NE(f.h.text("Set All To..."), nullptr);
  f.click_text(f.h.text("2.500000 m"));
  // The second node held 2.5 already; the first one, which carries the automation, shows that the
  // choice was written.
  EXPECT_EQ(f.nodes[0]->vec[1], 2.5);
}

TEST(MultiEdit, TagEntriesGiveOrdinaryRowsOrNone) {
  Multi_Fixture f(2);
  // The first two tags name a parameter and give its ordinary row. The others give no row, not
  // even "#locked", which names a real parameter.
  g_tabbed_keys["Main"] = {"#attention a0 take care", "#modulator_base a1", "#warning hidden", "#label gone",
                           "#locked a2", "#text k: v"};
  f.show();
  EXPECT_NE(f.h.text("a0"), nullptr);
  EXPECT_NE(f.h.text("a1"), nullptr);
  EXPECT_EQ(f.h.text("a2"), nullptr);
  EXPECT_EQ(f.h.text("hidden"), nullptr);
  EXPECT_EQ(f.h.text("gone"), nullptr);
}

// The last section is the hard case for a jump, since no further section follows to fill the panel
// below it.
TEST(MultiEdit, TheLastTabChosenReachesTheTopAndStaysHighlighted) {
  Multi_Fixture f(2);
  f.show();
  ASSERT_EQ(f.count_text("Extra"), 2);  // tab and header
  const ui_harness::Text_Record* tab = f.h.text("Extra");
  f.click_text(tab);
  for (int i = 0; i < 3; ++i) f.show();
  // The header sits at the top of the panel: the first "Extra" after the
  // tab bar is at the same height as "Main" was before.
  const ui_harness::Text_Record* header = nullptr;
  // The tab bar is drawn before the sections, so the last match is the header, while h.text()
  // finds the tab.
  for (const auto& t : f.h.texts)
    if (t.text == "Extra") header = &t;
  ASSERT_NE(header, nullptr);
  // A second, unclicked fixture supplies the height of a header at the top of the panel, so no
  // pixel value is fixed here.
  Multi_Fixture g(2);
  g.show();
  const ui_harness::Text_Record* main_header = nullptr;
  for (const auto& t : g.h.texts)
    if (t.text == "Main") main_header = &t;
  ASSERT_NE(main_header, nullptr);
  EXPECT_EQ(header->pen.y, main_header->pen.y);
  // The tab stays selected: its label is drawn bold.
  const ui_harness::Text_Record* tab_now = f.h.text("Extra");
  const ui_harness::Text_Record* main_tab = f.h.text("Main");
  EXPECT_NE(tab_now->font, main_tab->font);
}

}  // namespace
