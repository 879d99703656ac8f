// The view of the graph widget: wheel zoom and its pivot, resize and
// UI-scale compensation, the zoomed style, the grid, the rect cache, the
// view commands and search-as-you-type.
#include <cmath>

#include "graph_fixture.h"
#include "qui/common.h"

namespace graph_test {
namespace {

using graph_kit::add;
using ui_harness::FRect;

TEST_F(Graph_Widget, WheelNotchesStepTheZoomAndStopAtTheLimits) {
  open_at_origin();
  h.move({400, 300});
  const double up[] = {1.1333, 1.2844, 1.4557, 1.6498, 1.8698, 2.0, 2.0};
  for (double want : up) {
    h.wheel(0, 1);
    frame();
    EXPECT_NEAR(state()->zoom, want, 1e-4);
  }
  const Vec2i scroll = panel()->scroll;
  h.wheel(0, 1);
  frame();
  EXPECT_EQ(panel()->scroll, scroll) << "a notch at the limit moves nothing";

  // A notch out divides by what a notch in multiplies with.
  state()->zoom = 1.0;
  for (int i = 1; i <= 12; i++) {
    h.wheel(0, -1);
    frame();
    if (i == 1 || i == 11) {
      EXPECT_NEAR(state()->zoom, i == 1 ? 0.8824 : 0.2524, 1e-4);
    }
  }
  EXPECT_DOUBLE_EQ(state()->zoom, 0.25);
}

TEST_F(Graph_Widget, TheGraphPointUnderTheMouseStaysUnderIt) {
  open_at_origin();
  struct Case {
    Vec2i mouse;
    int notches;
  };
  for (const Case c : {Case{{400, 300}, 1}, Case{{37, 560}, 1}, Case{{700, 40}, -1}, Case{{123, 456}, -1}}) {
    h.move(c.mouse);
    frame();
    Graph_State* s = state();
    const Vec2i origin{24 - panel()->scroll[0], 24 - panel()->scroll[1]};
    const double gx = (c.mouse[0] - origin[0]) / s->zoom_px, gy = (c.mouse[1] - origin[1]) / s->zoom_px;
    const double before = s->zoom;
    h.wheel(0, c.notches);
    frame();
    frame();
    const double r = s->zoom / before;
    const Vec2i o2{24 - panel()->scroll[0], 24 - panel()->scroll[1]};
    const double sx = o2[0] + gx * s->zoom_px, sy = o2[1] + gy * s->zoom_px;
    ASSERT_NE(r, 1.0);
    // To within the pan's rounding to a whole pixel, the content padding
    // (24 px) included.
    EXPECT_LE(std::fabs(sx - c.mouse[0]), 0.5) << c.mouse[0];
    EXPECT_LE(std::fabs(sy - c.mouse[1]), 0.5) << c.mouse[1];
  }
}

// Notches in and as many out at one pointer position give back the view
// they began with, pan and zoom, whatever the position, the zoom and the
// pan; so do notches out and back in. A notch at a limit moves nothing,
// and a notch back undoes it (moving nothing either).
TEST_F(Graph_Widget, NotchesInAndOutAtOneSpotGiveBackTheView) {
  open_at_origin();
  struct Row {
    Vec2i mouse;
    double zoom;
    Vec2i scroll;
    int first, back;  // notches one way (positive: in), then the other
  };
  const Row rows[] = {
      {{400, 300}, 1.0, {0, 0}, 1, -1},     {{37, 560}, 1.0, {-250, 75}, 1, -1}, {{700, 40}, 0.6061, {131, -17}, 3, -3},
      {{123, 456}, 1.7, {-3, 999}, -1, 1},  {{611, 222}, 0.3, {57, 58}, -2, 2},  {{250, 500}, 1.8698, {40, 40}, 2, -2},  // the limit ate the second notch in: two back, as for any two
      {{790, 590}, 0.26, {-77, 12}, -1, 1}, {{5, 5}, 1.0, {0, 0}, 6, -6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.mouse[0] << "," << r.mouse[1] << " zoom " << r.zoom);
    h.move(r.mouse);
    state()->zoom = r.zoom;
    panel()->scroll = panel()->scroll_target = r.scroll;
    frame();
    const double zoom = state()->zoom;
    const Vec2i scroll = panel()->scroll;
    for (const int notches : {r.first, r.back})
      for (int i = 0; i < std::abs(notches); i++) {
        h.wheel(0, notches > 0 ? 1 : -1);
        frame();
      }
    frame();
    EXPECT_EQ(state()->zoom, zoom);
    EXPECT_EQ(panel()->scroll, scroll);
    EXPECT_EQ(panel()->scroll_target, scroll);
  }
}

// However the frames take the notches (several in one slow frame, one a
// frame), notches in and as many out at one spot give back the view; from
// a limit too, where the notches the limit ate are undone by as many back.
TEST_F(Graph_Widget, NotchesGiveBackTheViewWhateverTheirPaceAndTheLimits) {
  open_at_origin();
  struct Row {
    const char* what;
    double zoom;
    std::vector<int> frames;  // the notches each frame takes (positive: in)
    double peak;              // the zoom after the notches one way
  };
  const Row rows[] = {
      {"three in one frame, then one out a frame", 1.0, {3, -1, -1, -1}, 1.4557},
      {"one in a frame, then five out in one frame", 1.0, {1, 1, 1, 1, 1, -5}, 1.8698},
      {"in and out in uneven bunches", 0.6, {2, 1, 2, -2, -3}, 1.1219},
      {"five in at the upper limit, then one out a frame", 2.0, {5, -1, -1, -1, -1, -1}, 2.0},
      {"two to the upper limit, then three in past it and five back", 1.8, {2, 3, -2, -2, -1}, 2.0},
      {"five out at the lower limit, then in by two and three", 0.25, {-5, 2, 3}, 0.25},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    h.move({431, 277});
    state()->zoom = r.zoom;
    panel()->scroll = panel()->scroll_target = {-37, 52};
    frame();
    const double zoom = state()->zoom;
    const Vec2i scroll = panel()->scroll;
    bool turned = false;
    for (size_t i = 0; i < r.frames.size(); i++) {
      if (!turned && (r.frames[i] > 0) != (r.frames[0] > 0)) {
        turned = true;
        EXPECT_NEAR(state()->zoom, r.peak, 1e-4);
      }
      h.wheel(0, r.frames[i]);
      frame();
    }
    frame();
    EXPECT_EQ(state()->zoom, zoom);
    EXPECT_EQ(panel()->scroll, scroll);
    EXPECT_EQ(panel()->scroll_target, scroll);
  }
}

TEST_F(Graph_Widget, ResetZoomAtTwoKeepsTheCentre) {
  open_at_origin();
  h.move({300, 200});
  for (int i = 0; i < 7; i++) {
    h.wheel(0, 1);
    frame();
  }
  ASSERT_DOUBLE_EQ(state()->zoom, 2.0);
  const auto centre_graph = [&] {
    return std::array<double, 2>{(400 - (24 - panel()->scroll[0])) / state()->zoom_px,
                                 (300 - (24 - panel()->scroll[1])) / state()->zoom_px};
  };
  const auto before = centre_graph();
  command("reset-graph-zoom");
  frame();
  frame();
  EXPECT_DOUBLE_EQ(state()->zoom, 1.0);
  const auto after = centre_graph();
  // The content padding lies outside the pivot's offset: 24 px times the change.
  EXPECT_NEAR(after[0], before[0], 13);
  EXPECT_NEAR(after[1], before[1], 13);
  EXPECT_EQ(panel()->scroll_target, panel()->scroll);
}

// A new view size or UI scale keeps the graph point at the view's centre.
TEST_F(Graph_Widget, ResizeAndUiScaleCompensateTheScroll) {
  open_at_origin();
  panel()->scroll = {100, 40};
  area = {0, 0, 1000, 600};
  frame();
  EXPECT_EQ(panel()->scroll, (Vec2i{0, 40})) << "800 -> 1000 wide adds -100";
  // The centre (500, 300) shows graph point (476, 316): 24 px of padding.
  qui::set_ui_scale(h.ctx, 1.5);
  frame();
  EXPECT_DOUBLE_EQ(state()->zoom_px, 1.5);
  const int32_t pad = h.ctx->style.size(qui::Size_Id::Content_Padding_X);
  EXPECT_EQ(panel()->scroll, (Vec2i{476 * 3 / 2 - 500 + pad, 316 * 3 / 2 - 300 + pad}));
}

// The UI zoom stepped in three times and out three times, the view growing
// and shrinking with it as the panels around it do, brings the pan back to
// the very pixel it left, with the graph point at the view's centre kept
// there at every step; a pan in between is kept as the user left it.
TEST_F(Graph_Widget, UiZoomStepsInAndOutGiveBackThePan) {
  open_at_origin();
  const auto centre = [&] {
    const Vec2i o = state()->view_origin;
    return std::array<double, 2>{(area.x + area.w / 2.0 - o[0]) / state()->zoom_px,
                                 (area.y + area.h / 2.0 - o[1]) / state()->zoom_px};
  };
  struct Step {
    double scale;
    Rect area;
  };
  const Step steps[] = {{1.2, {0, 0, 797, 583}}, {1.4, {0, 0, 795, 567}}, {1.6, {0, 0, 793, 551}},
                        {1.4, {0, 0, 795, 567}}, {1.2, {0, 0, 797, 583}}, {1.0, {0, 0, 800, 600}}};
  for (const Vec2i start : {Vec2i{7, 13}, Vec2i{-333, 251}, Vec2i{1001, -7}}) {
    SCOPED_TRACE(start[0]);
    panel()->scroll = panel()->scroll_target = start;
    frame();
    const std::array<double, 2> before = centre();
    for (const Step& st : steps) {
      qui::set_ui_scale(h.ctx, st.scale);
      area = st.area;
      frame();
      const std::array<double, 2> now = centre();
      EXPECT_NEAR(now[0], before[0], 1.0 / state()->zoom_px) << st.scale;
      EXPECT_NEAR(now[1], before[1], 1.0 / state()->zoom_px) << st.scale;
    }
    EXPECT_EQ(panel()->scroll, start) << "back where it was";
    EXPECT_EQ(panel()->scroll_target, start);
  }
  // Panned at 1.4: stepping back to 1 and in again returns to that pan.
  qui::set_ui_scale(h.ctx, 1.4);
  frame();
  panel()->scroll = panel()->scroll_target = {40, 50};
  frame();
  qui::set_ui_scale(h.ctx, 1.0);
  frame();
  qui::set_ui_scale(h.ctx, 1.4);
  frame();
  EXPECT_EQ(panel()->scroll, (Vec2i{40, 50}));
}

TEST_F(Graph_Widget, TheFirstCallCentresOnAllNodes) {
  graph::Node* a = add<graph_kit::Kit_Plain>(g, {0, 0});
  graph::Node* b = add<graph_kit::Kit_Plain>(g, {1000, 600});
  frame();
  frame();
  // Zoomed out to fit, the boxes' sizes round at the new zoom: a few pixels.
  const Vec2i ca = centre_of(a), cb = centre_of(b);
  EXPECT_NEAR((ca[0] + cb[0]) / 2, 400, 3);
  EXPECT_NEAR((ca[1] + cb[1]) / 2, 300, 3);
}

// "center-graph" frames the whole graph: zoomed out as far as its nodes
// need to fit the view (never in beyond 1), also for the first call.
TEST_F(Graph_Widget, CentringFramesEveryNodeZoomingOutAsNeeded) {
  const std::vector<graph::Node*> nodes = {add<graph_kit::Kit_Plain>(g, {-1200, -300}),
                                           add<graph_kit::Kit_Plain>(g, {0, 0}),
                                           add<graph_kit::Kit_Plain>(g, {1500, 700})};
  const auto outside = [&] {
    std::string out;
    for (graph::Node* n : nodes) {
      const Rect r = rect_of(n);
      if (r.x < area.x || r.y < area.y || r.x + r.w > area.x + area.w || r.y + r.h > area.y + area.h)
        out += " " + std::to_string(r.x) + "," + std::to_string(r.y);
    }
    return out;
  };
  frames(2);
  EXPECT_EQ(outside(), "") << "the graph fits at start";
  EXPECT_LT(state()->zoom, 0.3);
  EXPECT_GE(state()->zoom, 0.25) << "no further than the wheel goes";

  panel()->scroll = panel()->scroll_target = {4000, -2000};
  state()->zoom = 2.0;
  frame();
  ASSERT_NE(outside(), "");
  command("center-graph");
  frames(2);
  EXPECT_EQ(outside(), "") << "centring frames it again";

  // Two nodes that fit at zoom 1 are centred at zoom 1.
  graph::remove_node(g, nodes[0]);
  graph::remove_node(g, nodes[2]);
  graph::Node* near = add<graph_kit::Kit_Plain>(g, {300, 150});
  state()->zoom = 0.5;
  command("center-graph");
  frames(2);
  EXPECT_DOUBLE_EQ(state()->zoom, 1.0);
  const Rect a = rect_of(nodes[1]), b = rect_of(near);
  EXPECT_NEAR((a.x + b.x + b.w) / 2, 400, 2);
  EXPECT_NEAR((a.y + b.y + b.h) / 2, 300, 2);
}

TEST_F(Graph_Widget, AnEmptyGraphKeepsItsScrollAndCentringCommandsDoNothing) {
  frame();
  EXPECT_EQ(panel()->scroll, (Vec2i{0, 0}));
  add<graph_kit::Kit_Plain>(g, {500, 500});
  command("center-graph-on-selection");
  frame();
  EXPECT_EQ(panel()->scroll, (Vec2i{0, 0})) << "nothing selected";
}

TEST(Graph_Zoomed_Style, SizesRoundAndNeverDropBelowOne) {
  const qui::Style base = qui::default_style();
  const qui::Style quarter = zoomed_style(base, 0.25);
  EXPECT_EQ(quarter.sizes[size_t(qui::Size_Id::Height)], 6);
  EXPECT_EQ(quarter.sizes[size_t(qui::Size_Id::Divider)], 1);
  EXPECT_EQ(quarter.sizes[size_t(qui::Size_Id::Param_Width2)], 1) << "0 is below 2 too";
  EXPECT_EQ(quarter.font_sizes[size_t(qui::Font_Id::Font_Small)], 3);
  EXPECT_DOUBLE_EQ(quarter.scale, 0.25);
  const qui::Style two = zoomed_style(base, 2.0);
  EXPECT_EQ(two.sizes[size_t(qui::Size_Id::Node_Width)], 250);
  EXPECT_EQ(two.font_sizes[size_t(qui::Font_Id::Font)], 24);
}

TEST_F(Graph_Widget, APinlessNodeDoublesAtZoomTwo) {
  graph::Node* n = add<graph_kit::Kit_Pinless>(g, {10, 20});
  open_at_origin();
  EXPECT_EQ(rect_of(n), (Rect{24 + 10, 24 + 20, 125, 34}));
  state()->zoom = 2.0;
  frame();
  EXPECT_EQ(rect_of(n), (Rect{24 + 20, 24 + 40, 250, 68}));
}

TEST_F(Graph_Widget, GridKinds) {
  area = {0, 0, 100, 50};
  const qui::Color line = h.ctx->style.color(qui::Color_Id::Grid_Line);
  const qui::Color dot = h.ctx->style.color(qui::Color_Id::Grid_Dot);

  grid = Grid_Type::Grid;
  frame();
  std::vector<float> xs, ys;
  for (const auto& r : h.with_color(line)) {
    if (r.rect.h == 50 && r.rect.w == 1) xs.push_back(r.rect.x);
    if (r.rect.w == 100 && r.rect.h == 1) ys.push_back(r.rect.y);
  }
  EXPECT_EQ(xs, (std::vector<float>{10, 24, 38, 52, 66, 80}));
  EXPECT_EQ(ys, (std::vector<float>{10, 24, 38}));

  grid = Grid_Type::Dot;
  frame();
  const auto dots = h.with_color(dot);
  ASSERT_EQ(dots.size(), 32u);
  EXPECT_EQ(dots[0].rect, (FRect{10, 10, 2, 2}));
  EXPECT_EQ(dots[1].rect, (FRect{24, 10, 2, 2}));
  EXPECT_EQ(dots[8].rect, (FRect{10, 24, 2, 2}));

  grid = Grid_Type::None;
  frame();
  EXPECT_TRUE(h.with_color(dot).empty());
  EXPECT_TRUE(h.with_color(line).empty());
}

TEST_F(Graph_Widget, PinRowsAndHeights) {
  graph::Node* wide = add<graph_kit::Kit_Wide>(g, {0, 0});
  open_at_origin();
  const Rect r = rect_of(wide);
  EXPECT_EQ(r.h, 144) << "3 inputs and 5 outputs lay out 5 rows";
  for (int j = 0; j < 3; j++) {
    const Rect p = rect_of(wide->inputs[size_t(j)]);
    EXPECT_EQ(p.y, r.y + 30 + 22 * j);
    EXPECT_EQ(p.x, r.x);
  }
  const Rect out4 = rect_of(wide->outputs[4]);
  EXPECT_EQ(out4.y, r.y + 30 + 22 * 4);
  EXPECT_EQ(out4.x + out4.w, r.x + r.w) << "outputs are right-aligned";
}

TEST_F(Graph_Widget, AToggleOrCurrentEntryWidensTheHeaderOnce) {
  const std::string name = "A rather long node name";
  auto* toggle = add<graph_kit::Kit_Toggle>(g, {0, 0});
  auto* plain = add<graph_kit::Kit_Plain>(g, {0, 200});
  auto* source = add<graph_kit::Kit_Source>(g, {0, 400});
  for (graph::Node* n : {(graph::Node*)toggle, (graph::Node*)plain, (graph::Node*)source}) n->label = name;
  current[graph::type_of<graph_kit::Kit_Toggle>()] = nullptr;
  current[graph::type_of<graph_kit::Kit_Plain>()] = nullptr;
  open_at_origin();
  const int32_t text = qui::text_width(h.ctx, name, qui::Font_Id::Font_Small);
  ASSERT_GT(text + 38, 125);
  EXPECT_EQ(rect_of(source).w, text + 38);
  EXPECT_EQ(rect_of(plain).w, text + 38 + 30);
  EXPECT_EQ(rect_of(toggle).w, text + 38 + 30);
}

TEST_F(Graph_Widget, EveryPinLabelIsMeasuredPastTheFirst128) {
  auto* n = add<graph_kit::Kit_Plain>(g, {0, 0});
  std::vector<graph::Pin_Info_Base> infos(200);
  infos[180].label = std::string(60, 'x');
  for (size_t i = 1; i < infos.size(); i++) graph::add_input_pin(n, &infos[i]);
  open_at_origin();
  const int32_t longest = qui::text_width(h.ctx, infos[180].label, qui::Font_Id::Font_Small);
  EXPECT_GE(rect_of(n).w, longest + 3 * 22);
  EXPECT_EQ(rect_of(n).h, 201 * 22 + 12);
  while (n->inputs.size() > 1) graph::remove_pin(n, graph::Any_Pin_Ptr(n->inputs.back()));
}

TEST_F(Graph_Widget, SearchSelectsMatchesAndCentresASingleOne) {
  auto* a = add<graph_kit::Kit_Plain>(g, {0, 0});
  auto* b = add<graph_kit::Kit_Plain>(g, {900, 700});
  a->label = "Smoke source";
  b->label = "Fire source";
  open_at_origin();
  search_active = true;
  search = "fire";
  frame();
  EXPECT_TRUE(selected(b));
  EXPECT_FALSE(selected(a));
  frame();
  EXPECT_EQ(centre_of(b), (Vec2i{400, 300}));

  const Vec2i scroll = panel()->scroll;
  search = "source";
  frame();
  EXPECT_TRUE(selected(a) && selected(b));
  EXPECT_EQ(panel()->scroll, scroll) << "two matches do not move the view";

  search = "";
  frame();
  EXPECT_TRUE(state()->selection.selected.empty());
}

}  // namespace
}  // namespace graph_test
