// The panel building blocks: header button, titled panel, node entries,
// empty states and the four-column rows.
#include <gtest/gtest.h>

#include "kit_node.h"
#include "qui/common.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/ui_node_registry.h"
#include "qui/window.h"

namespace {

using namespace qui;
using namespace qui_graph_parameters;
using ui_harness::FRect;

TEST(ParamBlocks, HeaderButtonFillsA34HighBandAndMovesTheButton4Left) {
  Row_Fixture f;
  Rect button_rect;
  f.frame([&] {
    push_clip_rect(f.h.ctx, f.area, false, {});
    header_button(f.h.ctx, "Favorites", {}, {});
    // last_rect must be read right after the button, before another widget can replace it.
    button_rect = f.h.ctx->last_rect;
    pop_clip_rect(f.h.ctx);
  });
  // The button moves but keeps the full width, so it spans -4 to 1196, while the band drawn behind
  // it still covers 0 to 1200.
  EXPECT_EQ(button_rect, (Rect{-4, 0, 1200, 34}));
  const auto bands = f.h.with_color(f.h.ctx->style.color(Color_Id::Background2));
  ASSERT_FALSE(bands.empty());
  EXPECT_EQ(bands.front().rect, (FRect{0, 0, 1200, 34}));
  // The row after it is back to one full-width cell of the style's height.
  Rect next;
  f.frame([&] {
    // The header button needs a 34 high row of its own. The cell taken right after it shows that
    // this height does not leak into the rows that follow.
    header_button(f.h.ctx, "Favorites", {}, {});
    next = layout_next(f.h.ctx);
  });
  EXPECT_EQ(next.w, 1200);
  EXPECT_EQ(next.h, f.h.ctx->style.size(Size_Id::Height));
}

TEST(ParamBlocks, HeaderButtonReportsAClick) {
  Row_Fixture f;
  // Results are merged over a hover, a press and a release frame, so the test does not depend on
  // which of them reports the click.
  Widget_Result all;
  f.h.move({100, 10});
  for (int i = 0; i < 3; ++i) {
    if (i == 1) f.h.press();
    if (i == 2) f.h.release();
    f.frame([&] { all = all | header_button(f.h.ctx, "Favorites", {}, {}); });
  }
  EXPECT_TRUE(all.has(Widget_Result_Flag::Submit));
}

TEST(ParamBlocks, ParametersPanelReturnsTheRightHeaderCellAndCloses) {
  Row_Fixture f;
  Rect right;
  // The depth of the layout stack is compared around the begin and end pair: a layout left pushed,
  // or one popped too many, would upset whatever the caller lays out next.
  size_t layouts_before = 0, layouts_after = 0;
  f.frame([&] {
    layouts_before = f.h.ctx->layout_stack.size();
    right = begin_parameters_panel(f.h.ctx, "Favorites", "star_filled", Unit(70));
    // Takes one cell of the panel's body, so that the panel is closed with content in it.
    layout_next(f.h.ctx);
    end_parameters_panel(f.h.ctx);
    layouts_after = f.h.ctx->layout_stack.size();
  });
  EXPECT_EQ(right.w, 70);
  EXPECT_EQ(right.h, f.h.ctx->style.size(Size_Id::Height));
  // The cell sits at the right end of the header, inside its padding.
  EXPECT_EQ(right.x + right.w, 1200 - f.h.ctx->style.size(Size_Id::Content_Padding_X));
  EXPECT_EQ(layouts_after, layouts_before);
  EXPECT_FALSE(f.h.with_color(f.h.ctx->style.color(Color_Id::Background3)).empty());
}

// One click on a node entry: the node's state before it, and the z index, graph top and drawn text
// expected after it.
struct Entry_Case {
  const char* name;
  int32_t z;  // the node's z index before the click; the graph's top is 5
  const char* label;
  int32_t want_z;
  int32_t want_top;
  const char* shown;
};

class NodeEntry : public testing::TestWithParam<Entry_Case> {};

TEST_P(NodeEntry, ClickMakesTheNodeActiveRaisesItAndSwitchesTab) {
  const Entry_Case& c = GetParam();
  Row_Fixture f;
  // The panel context keeps a pointer to this registry, so it has to outlive the frames below.
  Ui_Node_Registry registry;
  registry.node_entries[graph::type_of<Node_Kit>()] = {"kit", Color_Id::Accent};
  // The entry's icon is "kit", but the button draws the small variant, whose name gets the suffix
  // "_small".
  f.h.add_icon("kit_small", Icon_Scale::x100, {12, 12});
  f.pctx.node_registry = &registry;
  f.graph->max_z_index = 5;
  // Starts with no active node, so that the id checked at the end can only come from the click.
  f.graph->active_node_id = 0;
  f.node->z_index = c.z;
  f.node->label = c.label;
  f.h.move({100, 10});
  for (int i = 0; i < 3; ++i) {
    if (i == 1) f.h.press();
    if (i == 2) f.h.release();
    f.frame([&] { node_entry_button(f.h.ctx, &f.pctx, f.node); });
  }
  EXPECT_EQ(f.graph->active_node_id, f.node->id);
  EXPECT_EQ(f.node->z_index, c.want_z);
  EXPECT_EQ(f.graph->max_z_index, c.want_top);
  // The button does not switch the tab itself. It leaves a shortcut pending, which the code that
  // owns the tabs can consume.
  EXPECT_TRUE(consume_shortcut(f.h.ctx, "switch-tab-to-parameters"));
  EXPECT_NE(f.h.text(c.shown), nullptr);
}

// A node already at the top (5 of 5) is not raised again, so the graph's top stays 5. One at 2
// goes to 5 + 1 = 6 and takes the top with it. An empty label makes the entry show "Kit" instead.
INSTANTIATE_TEST_SUITE_P(Cases, NodeEntry,
                         testing::Values(Entry_Case{"Top", 5, "Smoke", 5, 5, "Smoke"},
                                         Entry_Case{"Below", 2, "Smoke", 6, 6, "Smoke"},
                                         Entry_Case{"EmptyLabel", 5, "", 5, 5, "Kit"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ParamBlocks, NodeIconPrefersTheVariantProcedure) {
  Row_Fixture f;
  Ui_Node_Registry registry;
  registry.node_entries[graph::type_of<Node_Kit>()] = {"kit", Color_Id::Accent};
  // Without a variant procedure the name comes from the registry entry: "kit" plus "_small".
  EXPECT_EQ(node_small_icon_name(&registry, f.node), "kit_small");
  registry.get_variant_icon = [](const Ui_Node_Registry*, graph::Node*) { return std::string_view("kit_hot"); };
  EXPECT_EQ(node_small_icon_name(&registry, f.node), "kit_hot_small");
  // An empty answer from the procedure means no variant, and the entry's own icon is used again.
  registry.get_variant_icon = [](const Ui_Node_Registry*, graph::Node*) { return std::string_view(); };
  EXPECT_EQ(node_small_icon_name(&registry, f.node), "kit_small");
}

TEST(ParamBlocks, EmptyStateCentresA220HighBlockOfWrapped18HighLines) {
  const std::string message =
      "To view and edit parameters of a node, select a single node from the Node Graph panel.";
  // The second height is smaller than the block, to show that centring goes on past the area's
  // edges instead of stopping at 0.
  for (int32_t area_h : {600, 100}) {
    Row_Fixture f;
    f.area = {0, 0, 400, area_h};
    f.frame([&] { empty_state_message(f.h.ctx, "empty_node_details", message); });
    // For 600 this gives 190, so the first text line starts at 350 and the next at 368. For 100 it
    // gives -60, and the first line starts at 100.
    const int32_t top = (area_h - 220) / 2;  // above the area when it is shorter
    // The lines are views into message, which therefore has to live as long as they are used.
    const std::vector<std::string_view> lines =
        format_to_lines(f.h.ctx->style.font(Font_Id::Font), message, 320);
    // With a single line the step of 18 pixels from line to line would go untested.
    ASSERT_GT(lines.size(), 1u) << "the message must wrap at 320";
    // The icon's row is 160 high, then one 18 high line each, no spacing.
    int found = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const ui_harness::Text_Record* t = f.h.text(lines[i]);
      ASSERT_NE(t, nullptr) << lines[i];
      // The pen only has to fall within its line's 18 pixels, which leaves the exact baseline to
      // the font.
      const float line_top = float(top + 160 + 18 * int32_t(i));
      EXPECT_GE(t->pen.y, line_top);
      EXPECT_LT(t->pen.y, line_top + 18);
      EXPECT_EQ(t->color, f.h.ctx->style.color(Color_Id::Text_Dim));
      ++found;
    }
    EXPECT_EQ(found, int(lines.size()));
  }
}

TEST(ParamBlocks, EmptyNodeDetailsOnlyWithoutAnActiveNode) {
  Row_Fixture f;
  bool shown = false;
  // With an active node that exists, the function returns false and draws no text, so the caller
  // can go on to show the node's details.
  f.graph->active_node_id = f.node->id;
  f.frame([&] { shown = empty_node_details(f.h.ctx, f.graph); });
  EXPECT_FALSE(shown);
  EXPECT_TRUE(f.h.texts.empty());

  // The id is looked up in the graph, so a nonzero id alone is not enough to count as an active
  // node.
  f.graph->active_node_id = 12345;  // a node that was deleted
  f.frame([&] { shown = empty_node_details(f.h.ctx, f.graph); });
  EXPECT_TRUE(shown);
  EXPECT_FALSE(f.h.texts.empty());

  // This context belongs to the test and is deleted only after the frame that reads it.
  graph::Graph_Context* empty = graph::new_context(&f.kit.registry);
  f.frame([&] { shown = empty_node_details(f.h.ctx, empty); });
  EXPECT_TRUE(shown);
  graph::delete_context(empty, true);
}

TEST(ParamBlocks, FourColumnRowsLeaveThe418WideValueCellNext) {
  Row_Fixture f;
  Rect after_label, after_value_cell;
  f.frame([&] {
    // The label row uses up the columns before the value, so the caller's next cell is the value
    // cell.
    param_label_row(f.h.ctx, "Curve");
    after_label = layout_next(f.h.ctx);
    // Begins another row and skips the same leading columns, for a value that has no label of its
    // own.
    param_row_value_cell(f.h.ctx);
    after_value_cell = layout_next(f.h.ctx);
  });
  const int32_t s = f.h.ctx->style.size(Size_Id::Spacing_X);
  EXPECT_EQ(after_label.w, 418);
  // The columns before the value are 14, 184 and 4 wide, each followed by one spacing: x is 202 +
  // 3 * s.
  EXPECT_EQ(after_label.x, 14 + 184 + 4 + 3 * s);
  EXPECT_EQ(after_value_cell.w, 418);
  EXPECT_EQ(after_value_cell.x, after_label.x);
  EXPECT_GT(after_value_cell.y, after_label.y);
  EXPECT_NE(f.h.text("Curve"), nullptr);
}

}  // namespace
