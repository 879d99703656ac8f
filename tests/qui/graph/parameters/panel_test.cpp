// The node's parameter panel: sections per tab, the tab bar and its
// automation marks, jumps to a tab and the reveal of one parameter, the
// bottom room, the tour rectangles and the title with rename.
#include <gtest/gtest.h>

#include <cmath>

#include "graph/names.h"
#include "graph/overrides.h"
#include "kit_node.h"
#include "qui/app_hooks.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/window.h"

namespace {

using namespace qui;
using namespace qui_graph_parameters;
using ui_harness::rgba;

constexpr int32_t HEADER_H = 160;  // the header cell the tests give the panel, taller than its content

struct Panel_Fixture : Row_Fixture {
  Node_Tabbed* tabbed = nullptr;
  Parameter_Reveal_Request request;
  std::vector<std::string> result;
  Panel* panel = nullptr;

  Panel_Fixture() {
    reset_tabbed_layout();
    tabbed = graph::new_node<Node_Tabbed>(&kit.registry);
    if (!graph::add_node_without_selecting(graph, tabbed)) std::abort();
    for (std::string_view icon : {"keyframe_tiny", "minimize_cell", "expand_cell", "attention_color"})
      h.add_icon(icon, Icon_Scale::x100, {12, 12});
    pctx.focus_request = &request;
    // As the parameters section does: the common tags first.
    pctx.tag_widget = [](Context* ctx, Parameters_Context* p, graph::Node* node, std::string_view tag) {
      return param_tag_widgets(ctx, p, node, ctx->style.color(Color_Id::Accent), tag);
    };
    area = {0, 0, 800, 600};
  }
  // R, the panel's rect.
  int32_t panel_top() const { return HEADER_H + h.ctx->style.size(Size_Id::Spacing_Y); }
  void show(graph::Node* node, std::optional<double> time = std::nullopt) {
    h.frame(
        [&] {
          push_layout(h.ctx, area, {0, 0});
          const Unit widths[] = {Unit(0)};
          const Unit heights[] = {Unit(HEADER_H)};
          layout_row(h.ctx, widths, heights, true);
          enclosing = h.ctx->id_stack.empty() ? ID_SEED : h.ctx->id_stack.back();
          result = parameters_node(h.ctx, &pctx, node);
          push_id_value(h.ctx, get_id_of_value(h.ctx, node->id));
          panel = get_panel_by_id(h.ctx, get_id(h.ctx, "#parameters"));
          pop_id(h.ctx);
          drop_layout(h.ctx);
        },
        time);
  }
  Node_Parameters_State* state(graph::Node* node) {
    Node_Parameters_State* s = nullptr;
    frame([&] { s = node_parameters_state(h.ctx, node); });
    return s;
  }
  size_t icon_draws(std::string_view name) const {
    const Icon icon = get_icon(h.ctx, name);
    size_t n = 0;
    for (const auto& r : h.with_texture(uint32_t(qui::Texture_Id::Icons)))
      if (std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f && std::abs(r.uv[1] - float(icon.uv1[1])) < 1e-6f) ++n;
    return n;
  }
  // Rounded accent rects 4 px around a row: the reveal's highlight.
  std::vector<ui_harness::Record> highlight_records() const {
    const qui_renderer::Color accent = h.ctx->style.color(Color_Id::Accent);
    const int32_t row_h = h.ctx->style.size(Size_Id::Height);
    std::vector<ui_harness::Record> out;
    for (const auto& r : h.records)
      if (r.color.r == accent.r && r.color.g == accent.g && r.color.b == accent.b && r.rounding > 0 &&
          r.rect.h == float(row_h + 8))
        out.push_back(r);
    return out;
  }
  size_t highlights() const { return highlight_records().size(); }
  Rect tour(const std::string& key) {
    const auto it = tour_rects.find("node_details/parameters/" + key);
    return it == tour_rects.end() ? Rect{-1, -1, -1, -1} : it->second;
  }
  // The section header's label: drawn after the tab bar's.
  const ui_harness::Text_Record* header_text(std::string_view name) const {
    const ui_harness::Text_Record* last = nullptr;
    for (const auto& t : h.texts)
      if (t.text == name) last = &t;
    return last;
  }
};

TEST(ParametersNode, WithoutTabsOneHeaderlessSectionKeepsThePadding) {
  Panel_Fixture f;
  f.show(f.node);
  EXPECT_EQ(f.result, graph::get_node_parameters(f.node, ""));
  EXPECT_EQ(f.icon_draws("minimize_cell") + f.icon_draws("expand_cell"), 0u);
  const Rect first = f.tour("amount");
  EXPECT_EQ(first.y, f.panel_top() + f.h.ctx->style.size(Size_Id::Content_Padding_Y));
  EXPECT_EQ(f.state(f.node)->current_tab, -1);
}

TEST(ParametersNode, TabsAreSectionsInOnePanelAndTheResultIsTheCurrentTab) {
  Panel_Fixture f;
  f.show(f.tabbed);
  const int32_t sy = f.h.ctx->style.size(Size_Id::Spacing_Y);
  // The first header sits at the panel's top, without padding.
  EXPECT_EQ(f.tour("a0").y, f.panel_top() + 34 + sy);
  EXPECT_EQ(f.icon_draws("minimize_cell"), 3u);
  EXPECT_EQ(f.result, g_tabbed_keys["Main"]);
  EXPECT_EQ(f.state(f.tabbed)->current_tab, 0);
  // Tags are handed to the context's procedure; names that are no
  // parameter are skipped.
  f.show(f.tabbed);
  EXPECT_NE(f.h.text("hello"), nullptr);
  EXPECT_TRUE(f.tour_rects.contains("node_details/parameters/#label hello"));
  EXPECT_TRUE(f.tour_rects.contains("node_details/parameters/#space"));
  EXPECT_FALSE(f.tour_rects.contains("node_details/parameters/not_a_parameter"));
}

TEST(ParametersNode, ATabWithAutomationShowsTheKeyframeMark) {
  Panel_Fixture f;
  f.show(f.tabbed);
  EXPECT_EQ(f.icon_draws("keyframe_tiny"), 0u);
  graph::add_parameter_automation(f.tabbed, T_B0);
  f.show(f.tabbed);
  EXPECT_EQ(f.icon_draws("keyframe_tiny"), 1u);
  // A tag naming the automated parameter does not mark its tab.
  g_tabbed_keys["Extra"].push_back("#attention b0 careful");
  f.show(f.tabbed);
  EXPECT_EQ(f.icon_draws("keyframe_tiny"), 1u);
}

TEST(ParametersNode, ATabRequestJumpsOpensAndFades) {
  Panel_Fixture f;
  f.show(f.tabbed, 10.0);
  f.request = {false, 7, 3.0, "Time Control"};
  f.show(f.tabbed, 20.0);
  // Cleared: the tab and the scroll flag; kept: index and time.
  EXPECT_TRUE(f.request.tab.empty());
  EXPECT_FALSE(f.request.set);
  EXPECT_EQ(f.request.index, 7);
  EXPECT_EQ(f.request.time, 3.0);
  Node_Parameters_State* s = f.state(f.tabbed);
  EXPECT_EQ(s->current_tab, 1);
  EXPECT_EQ(s->jump_tab, 1);
  EXPECT_EQ(s->jump_time, 20.0);
  // The jumped-to header is scrolled to the top at once.
  const int32_t sy = f.h.ctx->style.size(Size_Id::Spacing_Y);
  const int32_t offset = f.tour("b0").y - 34 - sy - f.panel_top();  // drawn unscrolled
  EXPECT_GT(offset, 0);
  EXPECT_EQ(f.panel->scroll[1], offset);
  EXPECT_EQ(f.panel->scroll_target[1], offset);

  struct Fade {
    double dt;
    qui_renderer::Color band;
    uint8_t label_alpha;
  };
  const Fade fades[] = {
      {0.0, rgba(24, 41, 56, 255), 190},
      {0.25, rgba(26, 35, 43, 255), 143},
      {0.5, f.h.ctx->style.color(Color_Id::Background3), 96},
  };
  for (const Fade& fade : fades) {
    SCOPED_TRACE(fade.dt);
    f.show(f.tabbed, 20.0 + fade.dt);
    EXPECT_FALSE(f.h.with_color(fade.band).empty());
    const ui_harness::Text_Record* label = f.header_text("Time Control");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->color.a, fade.label_alpha);
    // The header is at the top of the panel now.
    EXPECT_EQ(f.tour("b0").y, f.panel_top() + 34 + sy);
    EXPECT_EQ(f.result, g_tabbed_keys["Time Control"]);
  }
}

TEST(ParametersNode, ATabThatNamesNothingIsIgnoredAndCleared) {
  Panel_Fixture f;
  f.request.tab = "Nowhere";
  f.show(f.tabbed);
  EXPECT_TRUE(f.request.tab.empty());
  EXPECT_EQ(f.panel->scroll[1], 0);
  EXPECT_EQ(f.state(f.tabbed)->current_tab, 0);
}

TEST(ParametersNode, ACollapsedTabJumpedToShowsItsRowsNextFrame) {
  Panel_Fixture f;
  f.show(f.tabbed);
  // Collapse "Extra" with a click on its header.
  f.request.tab = "Extra";
  f.show(f.tabbed);
  f.show(f.tabbed);
  const int32_t top = f.panel_top() + 10;
  f.h.move({300, top});
  f.show(f.tabbed);
  f.h.press();
  f.show(f.tabbed);
  f.h.release();
  f.show(f.tabbed);
  f.tour_rects.clear();
  f.show(f.tabbed);
  EXPECT_FALSE(f.tour_rects.contains("node_details/parameters/c0"));
  // A parameter focus in a closed section neither scrolls nor highlights.
  const int32_t scroll = f.panel->scroll[1];
  f.request = {true, T_C0, f.h.time() + 1.0 / 60, {}};
  f.show(f.tabbed);
  EXPECT_EQ(f.panel->scroll[1], scroll);
  EXPECT_EQ(f.highlights(), 0u);
  // The jump opens it; the rows follow on the next frame.
  f.request.tab = "Extra";
  f.show(f.tabbed);
  EXPECT_FALSE(f.tour_rects.contains("node_details/parameters/c0"));
  f.show(f.tabbed);
  EXPECT_TRUE(f.tour_rects.contains("node_details/parameters/c0"));
}

TEST(ParametersNode, AParameterRevealScrollsAndHighlightsFadingOverTwoSeconds) {
  Panel_Fixture f;
  f.show(f.tabbed, 1.0);
  f.request = {true, T_C0, 5.0, {}};
  f.show(f.tabbed, 5.0);
  const Rect cell = f.tour("c0");
  const int32_t sy = f.h.ctx->style.size(Size_Id::Spacing_Y);
  EXPECT_EQ(f.panel->scroll[1], cell.y - f.panel_top() - sy);
  EXPECT_FALSE(f.request.set);
  struct Step {
    double t;
    int alpha;  // -1: no highlight
  };
  for (const Step& s : {Step{5.0, 255}, Step{6.0, 127}, Step{7.0, -1}}) {
    SCOPED_TRACE(s.t);
    f.show(f.tabbed, s.t);
    const std::vector<ui_harness::Record> lit = f.highlight_records();
    if (s.alpha < 0) {
      EXPECT_TRUE(lit.empty());
    } else {
      ASSERT_EQ(lit.size(), 1u);
      EXPECT_EQ(lit[0].color.a, s.alpha);
    }
  }
}

// A request never made names no parameter: the first row of the first node
// shown in the program's first seconds is not lit.
TEST(ParametersNode, NoRequestYetLightsNothingAtStart) {
  Panel_Fixture f;
  f.show(f.node, 0.5);
  EXPECT_EQ(f.highlights(), 0u);
}

TEST(ParametersNode, ATabAndAParameterInOneFrameTheLaterInDrawingOrderWins) {
  struct Case {
    const char* tab;
    int64_t param;
    bool header_wins;
  };
  for (const Case& c : {Case{"Main", T_B0, false}, Case{"Time Control", T_A1, true}}) {
    SCOPED_TRACE(c.tab);
    Panel_Fixture f;
    f.show(f.tabbed);
    f.request = {true, c.param, f.h.time(), c.tab};
    f.show(f.tabbed);
    f.show(f.tabbed);
    const int32_t sy = f.h.ctx->style.size(Size_Id::Spacing_Y);
    if (c.header_wins)
      EXPECT_EQ(f.tour("b0").y, f.panel_top() + 34 + sy);
    else
      EXPECT_EQ(f.tour("b0").y, f.panel_top() + sy);
  }
}

TEST(ParametersNode, TheTitleFallsBackToTheTypesLabel) {
  Panel_Fixture f;
  f.tabbed->label = "Fire";
  f.show(f.tabbed);
  EXPECT_NE(f.h.text("Fire"), nullptr);
  f.tabbed->label.clear();
  f.show(f.tabbed);
  EXPECT_NE(f.h.text("Tabbed"), nullptr);
}

TEST(ParametersNode, RenameFromTheTitleMenuEditsTheLabel) {
  Panel_Fixture f;
  f.tabbed->label = "Fire";
  f.show(f.tabbed);
  const ui_harness::Text_Record* title = f.h.text("Fire");
  ASSERT_NE(title, nullptr);
  f.h.move({int32_t(title->pen.x) + 4, int32_t(title->pen.y) - 4});
  f.show(f.tabbed);
  f.h.press(Mouse_Button::Right);
  f.show(f.tabbed);
  f.h.release(Mouse_Button::Right);
  f.show(f.tabbed);
  f.show(f.tabbed);
  const ui_harness::Text_Record* item = f.h.text("Rename");
  ASSERT_NE(item, nullptr);
  f.h.move({int32_t(item->pen.x) + 4, int32_t(item->pen.y) - 4});
  f.show(f.tabbed);
  f.show(f.tabbed);
  f.h.press();
  f.show(f.tabbed);
  f.h.release();
  f.show(f.tabbed);
  f.show(f.tabbed);
  f.h.type("Blaze");
  f.show(f.tabbed);
  f.h.tap(Key::Return);
  f.show(f.tabbed);
  f.show(f.tabbed);
  EXPECT_NE(f.tabbed->label.find("Blaze"), std::string::npos) << f.tabbed->label;
  // Renaming has ended: the title shows the new name again.
  EXPECT_NE(f.h.text(f.tabbed->label), nullptr);
}

TEST(ParametersNode, AnEmptyNameShowsTheTypesLabelWhileAndAfterRenaming) {
  Panel_Fixture f;
  f.tabbed->label.clear();
  f.show(f.tabbed);
  const ui_harness::Text_Record* title = f.h.text("Tabbed");
  ASSERT_NE(title, nullptr);
  // A double click on the title starts renaming.
  f.h.move({int32_t(title->pen.x) + 4, int32_t(title->pen.y) - 4});
  f.show(f.tabbed);
  for (int i = 0; i < 2; ++i) {
    f.h.press();
    f.show(f.tabbed);
    f.h.release();
    f.show(f.tabbed);
  }
  f.show(f.tabbed);
  bool renaming = false;
  f.frame([&] {
    push_id_value(f.h.ctx, get_id_of_value(f.h.ctx, f.tabbed->id));
    renaming = std::get<bool>(get_state(f.h.ctx, get_id(f.h.ctx, "#node-header"), Basic{false}));
    pop_id(f.h.ctx);
  });
  EXPECT_TRUE(renaming);
  f.show(f.tabbed);
  EXPECT_NE(f.h.text("Tabbed"), nullptr);  // the placeholder
  f.h.tap(Key::Escape);
  f.show(f.tabbed);
  f.show(f.tabbed);
  EXPECT_TRUE(f.tabbed->label.empty());
  EXPECT_NE(f.h.text("Tabbed"), nullptr);
}

}  // namespace
