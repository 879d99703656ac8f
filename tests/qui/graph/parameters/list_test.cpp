// Lists of chosen parameters across nodes and the index lists of a tab.
#include <gtest/gtest.h>

#include <algorithm>

#include "graph/overrides.h"
#include "kit_node.h"
#include "qui/layout.h"

namespace {

using namespace qui;
using namespace qui_graph_parameters;

// Adds a tabbed node beside the kit node, so a list can span two nodes. The search text is a
// global, so it is cleared both before and after each test.
struct List_Fixture : Row_Fixture {
  Node_Tabbed* tabbed = nullptr;
  bool clicked = false;
  List_Fixture() {
    reset_tabbed_layout();
    tabbed = graph::new_node<Node_Tabbed>(&kit.registry);
    if (!graph::add_node_without_selecting(graph, tabbed)) std::abort();
    parameter_search.clear();
  }
  ~List_Fixture() { parameter_search.clear(); }
  void show(const std::vector<Parameter_List_Entry>& entries) {
    frame([&] {
      const Unit rest[] = {Unit(0)};
      layout_row(h.ctx, rest, rest, true);  // the list fills the section
      // clicked holds the answer of the latest frame only; a test that clicks has to look at it
      // after every show.
      clicked = parameters_list(h.ctx, &pctx, "Favorites", "star", entries, "empty_favorites", "Nothing chosen yet.");
    });
  }
  // Index of the first text record equal to `text`, -1 when none.
  int text_index(std::string_view text) const {
    for (size_t i = 0; i < h.texts.size(); ++i)
      if (h.texts[i].text == text) return int(i);
    return -1;
  }
  // Press and release over the text drawn as `text`.
  void click_text(std::string_view text, const std::vector<Parameter_List_Entry>& entries) {
    // Hover, press and release each get a frame. The same entries must be passed throughout so
    // that the text stays under the mouse.
    const ui_harness::Text_Record* t = h.text(text);
    ASSERT_NE(t, nullptr);
    h.move({int32_t(t->pen.x) + 2, int32_t(t->pen.y) - 4});
    show(entries);
    h.press();
    show(entries);
    h.release();
    show(entries);
  }
};

TEST(ParametersList, ListsTrueEntriesInIndexOrderUnderTheirNode) {
  List_Fixture f;
  f.tabbed->label = "Tabby";
  // C0 is listed before A1 on purpose: the rows must come out in index order, not in the order
  // given.
  const std::vector<Parameter_List_Entry> entries = {
      {f.node, {}},  // empty: no node button
      {f.tabbed, {{T_C0, true}, {T_A1, true}, {T_A2, false}}},
  };
  f.show(entries);
  EXPECT_EQ(f.text_index("Kit"), -1);
  // Text records are kept in drawing order, so comparing their positions shows which was drawn
  // first.
  const int node = f.text_index("Tabby"), a1 = f.text_index("a1"), c0 = f.text_index("c0");
  ASSERT_GE(node, 0);
  EXPECT_GT(a1, node);
  EXPECT_GT(c0, a1);
  EXPECT_EQ(f.text_index("a2"), -1);
  EXPECT_FALSE(f.clicked);
  EXPECT_GE(f.text_index("Clear All"), 0);
}

TEST(ParametersList, ASearchThatFailsEverywhereShowsItsEmptyState) {
  List_Fixture f;
  parameter_search = "xyz";
  const std::vector<Parameter_List_Entry> entries = {{f.tabbed, {{T_A0, true}, {T_B0, true}}}};
  f.show(entries);
  EXPECT_EQ(f.text_index("Node_Tabbed"), -1);
  EXPECT_EQ(f.text_index("a0"), -1);
  EXPECT_EQ(f.text_index("Clear All"), -1);
  // The message may be wrapped over several records, so they are joined before the search.
  std::string all;
  for (const auto& t : f.h.texts) all += t.text;  // wrapped lines keep their blanks
  EXPECT_NE(all.find("No parameters on this node match the search term \"xyz\""), std::string::npos) << all;
  f.click_text("Clear Search", entries);
  EXPECT_TRUE(parameter_search.empty());
  // One more frame draws the list with the search cleared, since the release frame may have been
  // laid out with the old text.
  f.show(entries);
  EXPECT_GE(f.text_index("a0"), 0);
}

TEST(ParametersList, ASearchNarrowsTheRows) {
  List_Fixture f;
  parameter_search = "b0";
  f.show({{f.tabbed, {{T_A0, true}, {T_B0, true}}}});
  EXPECT_EQ(f.text_index("a0"), -1);
  EXPECT_GE(f.text_index("b0"), 0);
}

// An empty choice and a failed search are different states: this one shows the caller's own
// message and offers no "Clear Search".
TEST(ParametersList, NothingChosenShowsTheCallersMessageWithoutClearAll) {
  List_Fixture f;
  f.show({{f.node, {}}});
  EXPECT_GE(f.text_index("Nothing chosen yet."), 0);
  EXPECT_EQ(f.text_index("Clear All"), -1);
  EXPECT_EQ(f.text_index("Clear Search"), -1);
  EXPECT_FALSE(f.clicked);
}

TEST(ParametersList, ClearAllReportsItsClick) {
  List_Fixture f;
  const std::vector<Parameter_List_Entry> entries = {{f.tabbed, {{T_A0, true}}}};
  f.show(entries);
  bool any = false;
  const ui_harness::Text_Record* t = f.h.text("Clear All");
  ASSERT_NE(t, nullptr);
  f.h.move({int32_t(t->pen.x) + 2, int32_t(t->pen.y) - 4});
  // The passes are hover, press and release. Each show overwrites clicked, so any collects the
  // answers and the test does not depend on which frame reports the click.
  for (int i = 0; i < 3; ++i) {
    if (i == 1) f.h.press();
    if (i == 2) f.h.release();
    f.show(entries);
    any = any || f.clicked;
  }
  EXPECT_TRUE(any);
}

TEST(ParametersList, IndexListsOfATab) {
  List_Fixture f;
  struct Case {
    const char* tab;
    std::vector<int64_t> all;
  };
  // A tab made only of tags must give an empty list, the same as a tab that does not exist.
  g_tabbed_keys["Tags"] = {"#space", "#label x"};
  // "Extra" has six entries, but "#space" and "not_a_parameter" match no parameter, which leaves
  // the four indexes from T_C0 to T_MODE.
  for (const Case& c : {Case{"Main", {T_A0, T_A1, T_A2}}, Case{"Extra", {T_C0, T_VEC, T_COLOR, T_MODE}},
                        Case{"Tags", {}}, Case{"Missing", {}}}) {
    SCOPED_TRACE(c.tab);
    EXPECT_EQ(get_params(f.tabbed, c.tab), c.all);
    EXPECT_TRUE(get_automated_params(f.tabbed, c.tab).empty());
  }
  // With one of the four automated, the automated list must shrink to that index alone.
  graph::add_parameter_automation(f.tabbed, T_VEC);
  EXPECT_EQ(get_automated_params(f.tabbed, "Extra"), (std::vector<int64_t>{T_VEC}));
  // A node without tabs lists its unnamed tab.
  EXPECT_EQ(get_params(f.node, "").size(), size_t(K_COUNT_ALL));
}

}  // namespace
