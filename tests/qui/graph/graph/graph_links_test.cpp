// Links: dragging and its refusals, the link a drop would replace, hover
// ties, tearing off, removing by double clicks, thickness, and the menus of
// a link dropped on empty space.
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph_fixture.h"
#include "qui/icons.h"

namespace graph_test {
namespace {

using graph_kit::add;
using graph_kit::Kit_Plain;

// Points 4 px inside the pin's outer edge at mid-height: an output at x 100 and 20 wide gives x
// 116, while an input there gives 104. Staying inside the rect keeps the press on the pin itself.
Vec2i out_point(Rect r) { return {r.x + r.w - 4, r.y + r.h / 2}; }
Vec2i in_point(Rect r) { return {r.x + 4, r.y + r.h / 2}; }

struct Graph_Links : Graph_Widget {
  // The icon has to be registered before the widget draws, since icon_drawn() recognises it by its
  // place in the texture.
  void SetUp() override { h.add_icon("attention_small", qui::Icon_Scale::x100, {12, 12}); }

  // Presses on `from`, moves over `to` and lets the frame before the
  // release run, so the target is known.
  void drag(Vec2i from, Vec2i to) {
    frames(30);  // no double click with an earlier press
    // Two frames: the hover passes from a later widget to an earlier one
    // only once the later one has let it go.
    move_to(from);
    frame();
    press_at(from);
    // The stop halfway gives the drag a frame away from the source pin before it reaches the
    // target.
    move_to({(from[0] + to[0]) / 2, (from[1] + to[1]) / 2});
    move_to(to);
    frame();
  }
  // The text drawn this frame, wrapped lines joined by spaces, holds `part`.
  bool shown(std::string_view part) {
    // Searches all the text of the frame, not just one tooltip. The space after each run lets a
    // reason match even when it was wrapped between two words.
    std::string all;
    for (const auto& t : h.texts) all += t.text + " ";
    return all.find(part) != std::string::npos;
  }
  bool icon_drawn(std::string_view name) {
    const qui::Icon icon = qui::get_icon(h.ctx, name);
    // A textured rect counts as the icon when its first texture corner agrees with the icon's; the
    // small tolerance absorbs float rounding.
    for (const auto& r : h.of_kind(qui_renderer::Prim_Kind::Rect_Textured))
      if (std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f && std::abs(r.uv[1] - float(icon.uv1[1])) < 1e-6f) return true;
    return false;
  }
  // Matches the colour exactly, alpha included, and returns copies, so the result stays usable
  // after another frame.
  std::vector<ui_harness::Record> lines(qui::Color c) {
    std::vector<ui_harness::Record> out;
    for (const auto& r : h.of_kind(qui_renderer::Prim_Kind::Line_AA))
      if (r.color == c) out.push_back(r);
    return out;
  }
};

TEST_F(Graph_Links, RefusedDropsExplainWhy) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {300, 0});
  auto* c = add<Kit_Plain>(g, {300, 200});
  graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
  graph::link_pin(&kit.registry, c->outputs[0], a->inputs[0]);
  open_at_origin();
  struct Case {
    graph::Node* from;
    graph::Node* to;
    std::string reason;
  };
  // With a>b and c>a already linked, the first case joins a node to itself, the second repeats
  // a>b, and the third would close the loop c>a>c.
  const Case cases[] = {
      {a, a, "Pins share the same parent"},
      {a, b, "Connection already exists"},
      {a, c, "Connection would result in a cycle"},
  };
  for (const Case& k : cases) {
    drag(out_point(rect_of(k.from->outputs[0])), in_point(rect_of(k.to->inputs[0])));
    EXPECT_TRUE(shown(k.reason)) << k.reason;
    EXPECT_TRUE(icon_drawn("attention_small")) << k.reason;
    // Counted while the link is still held, so the comparison isolates what the release does. The
    // count is 1 in each case, from a>b.
    const size_t links = k.from->outputs[0]->outputs.size();
    release_at(in_point(rect_of(k.to->inputs[0])));
    EXPECT_EQ(k.from->outputs[0]->outputs.size(), links) << "nothing is linked";
    EXPECT_EQ(state()->dropped_output_pin, nullptr) << "a release over a pin opens no menu";
  }
}

TEST_F(Graph_Links, ADropOnASingleLinkInputReplacesItsLink) {
  auto* old_source = add<Kit_Plain>(g, {0, 0});
  auto* new_source = add<Kit_Plain>(g, {0, 200});
  auto* single = add<graph_kit::Kit_Single>(g, {300, 100});
  graph::link_pin(&kit.registry, old_source->outputs[0], single->inputs[0]);
  open_at_origin();
  drag(out_point(rect_of(new_source->outputs[0])), in_point(rect_of(single->inputs[0])));
  EXPECT_TRUE(shown("The existing connection will be replaced"));
  frame();  // the link the drop would replace is known one frame later
  EXPECT_FALSE(lines(h.ctx->style.color(qui::Color_Id::Error)).empty()) << "the old link is drawn as replaced";
  release_at(in_point(rect_of(single->inputs[0])));
  // One entry that is the new source shows that the old link was removed, not merely joined by a
  // second one.
  ASSERT_EQ(single->inputs[0]->inputs.size(), 1u);
  EXPECT_EQ(single->inputs[0]->inputs[0], new_source->outputs[0]);
}

TEST_F(Graph_Links, TheNearerLinkIsHoveredAndTiesKeepTheEarlierOne) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {300, 0});
  auto* c = add<Kit_Plain>(g, {300, 0});  // on top of b: the same curve
  graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
  graph::link_pin(&kit.registry, a->outputs[0], c->inputs[0]);
  open_at_origin();
  const Rect out = rect_of(a->outputs[0]);
  // A point 60 px along and 2 px below the output's middle. Both links run along the same curve,
  // so neither is closer and only their order can decide.
  move_to({out.x + out.w + 60, out.y + out.h / 2 + 2});
  frame();
  EXPECT_EQ(state()->hovered_link.output, a->outputs[0]);
  EXPECT_EQ(state()->hovered_link.input, b->inputs[0]) << "equal distance: the earlier link";
  c->pos = {300, 40};
  // The link to c now ends 40 px lower than the one to b. At 30 px below the output the pointer is
  // closer to c's curve, although b's link comes earlier.
  move_to({out.x + out.w + 150, out.y + out.h / 2 + 30});
  frame();
  EXPECT_EQ(state()->hovered_link.input, c->inputs[0]) << "the nearer link";
}

TEST_F(Graph_Links, ALinkTearsOffBeyondSixPixels) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {300, 0});
  open_at_origin();
  struct Case {
    int dy;
    bool torn;
  };
  // The limit itself still holds the link: 6 px down leaves it in place, 7 px tears it off.
  for (const Case c : {Case{6, false}, Case{7, true}}) {
    frames(30);  // no double click
    // Linked anew in each pass, because the end of the loop body removes whatever is left.
    graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
    frame();
    const Rect out = rect_of(a->outputs[0]), in = rect_of(b->inputs[0]);
    // Both nodes are of one kind and at one height, so the link is level and its midpoint lies at
    // the output's mid-height.
    const Vec2i mid{(out.x + out.w + in.x) / 2, out.y + out.h / 2};
    move_to(mid);
    press_at(mid);
    // Stops here if the press missed the link, as the case with no tearing would otherwise pass
    // without testing anything.
    ASSERT_EQ(state()->pressed_link.input, b->inputs[0]);
    move_to({mid[0], mid[1] + c.dy});
    EXPECT_EQ(b->inputs[0]->inputs.empty(), c.torn) << c.dy;
    // A torn link is not gone: it becomes a drag that still hangs from its output.
    EXPECT_EQ(state()->link_drag_output == a->outputs[0], c.torn) << c.dy;
    release_at({mid[0], mid[1] + c.dy});
    // Walks a copy, since unlink_pin() changes the very list being iterated.
    for (graph::Input_Pin* i : std::vector<graph::Input_Pin*>(a->outputs[0]->outputs)) graph::unlink_pin(a->outputs[0], i);
    state()->dropped_output_pin = nullptr;
  }
}

TEST_F(Graph_Links, DoubleClicksRemoveLinks) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  std::vector<Kit_Plain*> targets;
  for (int i = 0; i < 3; i++) {
    // The targets sit at y 0, 150 and 300. Only the first is level with the source, which is why
    // the midpoint taken below lies on its link and away from the others.
    targets.push_back(add<Kit_Plain>(g, {300, 150.0 * i}));
    graph::link_pin(&kit.registry, a->outputs[0], targets.back()->inputs[0]);
  }
  open_at_origin();
  // On a link: that one link.
  const Rect out = rect_of(a->outputs[0]), in = rect_of(targets[0]->inputs[0]);
  const Vec2i mid{(out.x + out.w + in.x) / 2, out.y + out.h / 2};
  move_to(mid);
  click_at(mid);
  press_at(mid);
  release_at(mid);
  EXPECT_EQ(a->outputs[0]->outputs.size(), 2u);
  // Restores the third link, so the double click on the pin has three to remove.
  graph::link_pin(&kit.registry, a->outputs[0], targets[0]->inputs[0]);
  // On the pin: all three.
  const Vec2i p = out_point(out);
  // Lets the double click on the link expire, so that the next click counts as a first one.
  frames(30);
  move_to(p);
  click_at(p);
  press_at(p);
  release_at(p);
  EXPECT_TRUE(a->outputs[0]->outputs.empty());
  // The inputs keep their own lists, so both ends of each link are checked.
  for (Kit_Plain* t : targets) EXPECT_TRUE(t->inputs[0]->inputs.empty());
}

TEST_F(Graph_Links, AReleaseOverANodeBodyDoesNothing) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* body = add<graph_kit::Kit_Pinless>(g, {300, 0});
  open_at_origin();
  const Rect r = rect_of(body);
  // The point lies 4 px above the node's bottom edge. This kind of node has no pins, so the
  // release finds neither a target nor empty space.
  drag(out_point(rect_of(a->outputs[0])), {r.x + 60, r.y + r.h - 4});
  release_at({r.x + 60, r.y + r.h - 4});
  EXPECT_TRUE(a->outputs[0]->outputs.empty());
  EXPECT_EQ(state()->dropped_output_pin, nullptr);
  EXPECT_EQ(g->nodes.size(), 2u);
}

TEST_F(Graph_Links, ThicknessFollowsTheZoomInWholePixels) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {300, 100});
  graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
  open_at_origin();
  // Zoom 1 gives 1 px and zoom 2 gives 2 px; at 0.25 the thickness is held at 1 px, so the link
  // does not fade out.
  for (const auto& [zoom, px] : {std::pair{1.0, 1.0f}, std::pair{2.0, 2.0f}, std::pair{0.25, 1.0f}}) {
    state()->zoom = zoom;
    frame();
    // Text_Dim, drawn opaque as over black.
    const auto drawn = lines(qui::Color{96, 96, 96, 255});
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(drawn.empty()) << zoom;
    for (const auto& line : drawn) EXPECT_EQ(line.thickness, px) << zoom;
  }
}

// ---- dropped-link menus

struct Graph_Dropped_Menus : Graph_Links {
  // Drops a link out of the pin at `from` on empty space at `at`.
  void drop(Vec2i from, Vec2i at) {
    drag(from, at);
    release_at(at);
    // One more frame after the release, so the menu's entries are among the drawn texts when
    // choose() looks for them.
    frame();
  }
  // Clicks the menu entry drawn with the label.
  void choose(std::string_view label) {
    const auto* t = h.text(label);
    // A failed assertion leaves only this helper, not the test that called it, so later checks
    // still run and may fail as a consequence.
    ASSERT_NE(t, nullptr) << label;
    // The pen marks the start of the text on its baseline; 2 px right and 4 px up lands on the
    // letters.
    const Vec2i p{int(t->pen.x) + 2, int(t->pen.y) - 4};
    // The popup becomes the window under the mouse one frame after the move.
    move_to(p);
    frame();
    click_at(p);
  }
};

TEST_F(Graph_Dropped_Menus, FromAnInputThePickedNodeFeedsItFromTheLeft) {
  auto* target = add<Kit_Plain>(g, {400, 100});
  open_at_origin();
  const Vec2i at{200, 300};
  drop(in_point(rect_of(target->inputs[0])), at);
  ASSERT_EQ(state()->dropped_input_pin, target->inputs[0]);
  choose("Source");
  // The new node needs a frame of its own before rect_of() can tell where its pins are.
  frame();
  ASSERT_EQ(g->nodes.size(), 2u);
  // A new node goes to the end of the list, so the last entry is the one the menu made.
  graph::Node* made = g->nodes.back();
  ASSERT_EQ(target->inputs[0]->inputs.size(), 1u);
  EXPECT_EQ(target->inputs[0]->inputs[0], made->outputs[0]);
  const Rect out = rect_of(made->outputs[0]);
  // It is the output pin, not the node's corner, that meets the drop: the middle of its right edge
  // lies at 200, 300, give or take a pixel of rounding.
  EXPECT_NEAR(out.x + out.w, at[0], 1);
  EXPECT_NEAR(out.y + out.h / 2, at[1], 1);
  EXPECT_EQ(g->active_node_id, made->id);
  EXPECT_TRUE(selected(made));
  // The new node replaces the earlier selection instead of adding to it.
  EXPECT_EQ(state()->selection.selected.size(), 1u);
}

TEST_F(Graph_Dropped_Menus, FromAnOutputThePickedNodeStartsAtTheDrop) {
  auto* source = add<graph_kit::Kit_Source>(g, {0, 100});
  open_at_origin();
  const Vec2i at{400, 300};
  drop(out_point(rect_of(source->outputs[0])), at);
  ASSERT_EQ(state()->dropped_output_pin, source->outputs[0]);
  choose("Wide");
  frame();
  graph::Node* made = g->nodes.back();
  ASSERT_EQ(source->outputs[0]->outputs.size(), 1u);
  EXPECT_EQ(source->outputs[0]->outputs[0], made->inputs[0]) << "the first allowed input";
  // Dropped from an output, the node lies to the right of the drop, with its left edge at x 400.
  EXPECT_NEAR(rect_of(made).x, at[0], 1);
}

TEST_F(Graph_Dropped_Menus, AModulatorStartsAtTheParameterValue) {
  auto* target = add<Kit_Plain>(g, {400, 100});
  graph::Input_Pin* pin = graph::add_parameter_pin(target, 0);
  target->value = 25;  // a quarter of [0, 100]
  open_at_origin();
  drop(in_point(rect_of(pin)), {200, 300});
  choose("Mod: Constant");
  frame();
  auto* made = graph::node_if<graph::Node_Constant>(g->nodes.back());
  ASSERT_NE(made, nullptr);
  // The share of the range is carried over, not the number: 25 / 100 = 0.25, and -100 + 0.25 * 200
  // = -50.
  EXPECT_DOUBLE_EQ(made->value[0], -50) << "a quarter of [-100, 100]";
  EXPECT_EQ(pin->inputs.size(), 1u);
}

TEST_F(Graph_Dropped_Menus, AKeyPressClosesTheMenu) {
  auto* target = add<Kit_Plain>(g, {400, 100});
  open_at_origin();
  drop(in_point(rect_of(target->inputs[0])), {200, 300});
  // Proves that the menu was open, since the entry's absence after the key would otherwise mean
  // nothing.
  ASSERT_NE(h.text("Source"), nullptr);
  h.tap(qui::Key::Escape);
  frames(2);
  EXPECT_EQ(state()->dropped_input_pin, nullptr);
  EXPECT_EQ(h.text("Source"), nullptr);
  EXPECT_EQ(g->nodes.size(), 1u);
}

TEST_F(Graph_Dropped_Menus, ATypeAtItsLimitIsRefused) {
  auto* existing = add<graph_kit::Kit_Import>(g, {0, 400});
  existing->label = "Cache";  // only the menu entry reads "Import"
  auto* target = add<Kit_Plain>(g, {400, 100});
  open_at_origin();
  drop(in_point(rect_of(target->inputs[0])), {200, 300});
  const auto* entry = h.text("Import");
  ASSERT_NE(entry, nullptr);
  const Vec2i p{int(entry->pen.x) + 2, int(entry->pen.y) - 4};
  move_to(p);
  frames(2);
  EXPECT_TRUE(shown("There can only be a maximum of 1 Import node"));
  click_at(p);
  // The existing node and the target are still the only two, so clicking the refused entry made
  // nothing.
  EXPECT_EQ(g->nodes.size(), 2u);
}

}  // namespace
}  // namespace graph_test
