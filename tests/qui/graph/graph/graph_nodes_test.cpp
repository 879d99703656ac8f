// Nodes in the view: outlines, fading names, toggles, inert pins of a node
// over its instance limit, pressing and raising, dragging, files dropped on
// the view and export progress bars.
#include "graph_fixture.h"
#include "qui/renderer/font.h"

namespace graph_test {
namespace {

using graph_kit::add;
using qui::Key;
using qui::Mouse_Button;
using ui_harness::FRect;
using ui_harness::rgba;

// Puts nodes into the graph view, feeds it pointer moves, clicks, keys and dropped files, and
// checks the result in the draw records, the nodes' fields or the request left in options. The
// view does not import a file or change the current node itself: it writes a request with a kind,
// node and path for the host to carry out, and the tests read that after a frame. Tests of timed
// effects pass the frame time explicitly. An outline counts as found when its colour and top-left
// corner match; its size is not compared.
bool has_outline(const ui_harness::Harness& h, Rect r, qui::Color c) {
  for (const auto& rec : h.of_kind(qui_renderer::Prim_Kind::Rect_Rounded_Outline))
    if (rec.color == c && rec.rect.x == float(r.x) && rec.rect.y == float(r.y)) return true;
  return false;
}

// The description overlay of a node shows its whole text: every line lies
// inside the overlay's window.
TEST_F(Graph_Widget, TheNodeDescriptionShowsWholeInItsOverlay) {
  // The kit's toggle type is changed for this test, so its own description is kept and put back at
  // the end.
  const std::string saved = kit.toggle.description;
  kit.toggle.description =
      "Switches the nodes downstream on and off, so that a part of the graph can be left out of the "
      "simulation without unlinking it. Useful while comparing two set-ups.";
  graph::Node* n = add<graph_kit::Kit_Toggle>(g, {100, 100});
  open_at_origin();
  h.move(header_of(n));
  frames(3);
  // The pointer has rested on the header for some frames; a jump of one second then gets past the
  // delay before the overlay shows, and one more frame draws it.
  frame(h.time() + 1.0);
  frame();
  const qui::Window* tip = graph_window("#tooltip");
  if (tip == nullptr) tip = qui::get_window(h.ctx, "#tooltip", {qui::Widget_Opt::Closed});
  ASSERT_NE(tip, nullptr);
  ASSERT_TRUE(tip->open);
  const Rect w = tip->rect;
  std::string shown;
  for (const ui_harness::Text_Record& t : h.texts) {
    // The overlay breaks the text into lines, so a line is recognised by being part of the
    // description. Empty texts are skipped first, because an empty string is found in every
    // string.
    if (t.text.empty() || kit.toggle.description.find(t.text) == std::string::npos) continue;
    shown += t.text;
    const float right = t.pen.x + float(qui_renderer::measure_text(t.text, t.font));
    EXPECT_LE(right, float(w.x + w.w)) << t.text;
    EXPECT_GE(t.pen.x, float(w.x)) << t.text;
    EXPECT_LE(t.pen.y, float(w.y + w.h)) << t.text;
    EXPECT_GE(t.pen.y, float(w.y)) << t.text;
  }
  // Without this the checks in the loop would also pass if no line had been drawn at all.
  EXPECT_GT(shown.size(), 100u) << shown;
  // The card is a window of its own beside the node, in front of the view,
  // sized to its text rather than cut to the node's box.
  const Rect node = rect_of(n);
  EXPECT_GE(w.x, node.x + node.w);
  EXPECT_GT(w.h, node.h);
  EXPECT_EQ(tip->z_index, 16777215);
  kit.toggle.description = saved;
}

TEST_F(Graph_Widget, OutlinesFollowHoverSelectionAndTheInstanceLimit) {
  auto* hovered = add<graph_kit::Kit_Pinless>(g, {0, 0});
  auto* chosen = add<graph_kit::Kit_Pinless>(g, {0, 100});
  auto* over = add<graph_kit::Kit_Pinless>(g, {0, 200});
  over->disabled = true;
  open_at_origin();
  g->active_node_id = chosen->id;
  const Rect r = rect_of(hovered);
  // The point is near the node's lower edge, away from the header, to show that hovering the body
  // is enough.
  h.move({r.x + 60, r.y + r.h - 4});
  frames(2);
  EXPECT_TRUE(has_outline(h, r, rgba(25, 64, 93, 255)));
  EXPECT_TRUE(has_outline(h, rect_of(chosen), h.ctx->style.color(qui::Color_Id::Accent)));
  EXPECT_TRUE(has_outline(h, rect_of(over), h.ctx->style.color(qui::Color_Id::Error)));
}

TEST_F(Graph_Widget, NamesFadeWhileALinkIsDragged) {
  auto* a = add<graph_kit::Kit_Plain>(g, {0, 0});
  auto* b = add<graph_kit::Kit_Plain>(g, {300, 0});
  // The label gives b a text of its own, so the lookup below cannot pick up the name of a.
  b->label = "Target";
  open_at_origin();
  const Rect pin = rect_of(a->outputs[0]);
  h.move({pin.x + pin.w - 4, pin.y + 4});
  frame(10.0);
  h.press();
  frame(10.0 + 1.0 / 60);
  ASSERT_EQ(state()->link_drag_output, a->outputs[0]);
  h.move({pin.x + pin.w + 40, pin.y + 4});
  // 75 ms after the frame that started the drag, the alpha is midway: (190 + 96) / 2 = 143.
  frame(10.0 + 1.0 / 60 + 0.075);
  const auto* name = h.text("Target");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->color.a, 143) << "half-way between Text (190) and Text_Dim (96)";
}

TEST_F(Graph_Widget, EnableToggleWithShiftAndCtrl) {
  auto* t1 = add<graph_kit::Kit_Toggle>(g, {0, 0});
  auto* t2 = add<graph_kit::Kit_Toggle>(g, {0, 100});
  auto* t3 = add<graph_kit::Kit_Toggle>(g, {0, 200});
  auto* plain = add<graph_kit::Kit_Plain>(g, {0, 300});
  open_at_origin();
  // The toggle is taken to lie 15 px in from the right edge and 15 px down from the top of the
  // node.
  const auto toggle_of = [&](graph::Node* n) {
    const Rect r = rect_of(n);
    return Vec2i{r.x + r.w - 15, r.y + 15};
  };
  // The key is held down over both the move and the click and let go only afterwards, so the view
  // sees the modifier during the whole click.
  const auto click_with = [&](Key key, graph::Node* n) {
    h.key_down(key);
    move_to(toggle_of(n));
    click_at(toggle_of(n));
    h.key_up(key);
    frame();
  };
  click_with(Key::Left_Shift, t1);
  EXPECT_TRUE(t1->on);
  EXPECT_FALSE(t2->on || t3->on) << "Shift leaves the node the only one on";
  click_with(Key::Left_Shift, t1);
  EXPECT_TRUE(t1->on && t2->on && t3->on) << "and again turns the whole type on";

  // t1 is left out of the selection: the clicked node changes anyway, and its new value, off, is
  // handed on to t2 and t3. The plain node is selected but has no such toggle, so it stays on.
  select_only({t2, t3, plain});
  frame();
  click_with(Key::Left_Ctrl, t1);
  EXPECT_FALSE(t1->on);
  EXPECT_FALSE(t2->on || t3->on) << "Ctrl gives the selected toggleable nodes the new value";
  EXPECT_TRUE(plain->on);
}

TEST_F(Graph_Widget, TheCurrentToggleAsksTheHost) {
  auto* a = add<graph_kit::Kit_Plain>(g, {0, 0});
  auto* b = add<graph_kit::Kit_Plain>(g, {0, 200});
  // The host keeps the current node for each type, and here it is a.
  current[graph::type_of<graph_kit::Kit_Plain>()] = a;
  open_at_origin();
  struct Case {
    graph::Node* node;
    size_t nodes;
  };
  // Clicking the toggle of the node that is already current asks for none, an empty list; clicking
  // that of another node asks for that node.
  for (const Case c : {Case{a, 0}, Case{b, 1}}) {
    const Rect r = rect_of(c.node);
    const Vec2i p{r.x + r.w - 15, r.y + 15};
    move_to(p);
    press_at(p);
    h.release();
    frame();
    EXPECT_EQ(options.request_kind, Graph_Request_Kind::Set_Current_Node);
    EXPECT_EQ(options.request_type, graph::type_of<graph_kit::Kit_Plain>());
    ASSERT_EQ(options.request_nodes.size(), c.nodes);
    if (c.nodes == 1) {
      EXPECT_EQ(options.request_nodes[0], b);
    }
    EXPECT_EQ(current[graph::type_of<graph_kit::Kit_Plain>()], a) << "the host applies the request";
  }
}

TEST_F(Graph_Widget, PinsOfANodeOverItsLimitAreInert) {
  auto* ok = add<graph_kit::Kit_Plain>(g, {0, 0});
  auto* over = add<graph_kit::Kit_Plain>(g, {0, 200});
  over->disabled = true;
  open_at_origin();
  struct Case {
    graph::Node* node;
    bool drags;
  };
  for (const Case c : {Case{ok, true}, Case{over, false}}) {
    const Rect pin = rect_of(c.node->outputs[0]);
    const Vec2i p{pin.x + pin.w - 4, pin.y + 4};
    move_to(p);
    // A frame with the pointer resting on the pin comes before the press, so the pin is hovered
    // when the button goes down.
    frame();
    press_at(p);
    // A pin that works starts a link drag on the press already; that of the disabled node leaves
    // link_drag_output null.
    EXPECT_EQ(state()->link_drag_output != nullptr, c.drags);
    release_at(p);
    EXPECT_EQ(state()->open_output_pin_menu, c.drags) << "a click on the pin opens its menu only when it works";
    // The flags are reset by hand, since otherwise the second case would read what the first one
    // left behind.
    state()->open_output_pin_menu = false;
    state()->dropped_output_pin = nullptr;
  }
}

TEST_F(Graph_Widget, RightPressRaisesAndSelectsWithoutDragging) {
  auto* a = add<graph_kit::Kit_Pinless>(g, {0, 0});
  auto* b = add<graph_kit::Kit_Pinless>(g, {300, 0});
  open_at_origin();
  // The raise can only be seen if a starts out below b, so that is checked first.
  ASSERT_LT(a->z_index, b->z_index);
  const Vec2i p = header_of(a);
  move_to(p);
  press_at(p, Mouse_Button::Right);
  EXPECT_EQ(a->z_index, g->max_z_index);
  EXPECT_TRUE(selected(a));
  // The button is still held during this move; a left press here would have dragged the node
  // along.
  move_to({p[0] + 40, p[1] + 30});
  EXPECT_EQ(a->pos, (std::array<double, 2>{0, 0}));
  release_at({p[0] + 40, p[1] + 30}, Mouse_Button::Right);
}

TEST_F(Graph_Widget, DraggingMovesBySizeOverZoom) {
  auto* a = add<graph_kit::Kit_Pinless>(g, {10, 10});
  auto* b = add<graph_kit::Kit_Pinless>(g, {300, 10});
  open_at_origin();
  // The zoom is followed by a frame so that the header's position below is read at the new scale.
  state()->zoom = 2.0;
  frame();
  const Vec2i p = header_of(a);
  move_to(p);
  press_at(p);
  move_to({p[0] + 10, p[1]});
  EXPECT_DOUBLE_EQ(a->pos[0], 15.0) << "10 px at zoom 2 is 5 units";
  EXPECT_DOUBLE_EQ(a->pos[1], 10.0);
  EXPECT_DOUBLE_EQ(b->pos[0], 300.0) << "only the selection moves";
  release_at({p[0] + 10, p[1]});
}

TEST_F(Graph_Widget, DroppedFiles) {
  open_at_origin();
  struct Case {
    std::vector<std::string> files;
    bool creates;
  };
  // Only the last file of a drop counts.
  for (const Case& c : {Case{{"a.abc", "b.txt"}, false}, Case{{"b.txt", "a.abc"}, true}}) {
    const size_t before = g->nodes.size();
    h.move({200, 150});
    for (const std::string& f : c.files) h.drop(f);
    frame();
    ASSERT_EQ(g->nodes.size(), before + (c.creates ? 1 : 0));
    if (!c.creates) {
      // Export_Nodes with node id 0 is how the options look when the frame left no request.
      EXPECT_TRUE(options.request_kind == Graph_Request_Kind::Export_Nodes && options.request_node_id == 0);
      continue;
    }
    graph::Node* n = g->nodes.back();
    EXPECT_EQ(options.request_kind, Graph_Request_Kind::Import_File);
    EXPECT_EQ(options.request_node_id, n->id);
    EXPECT_EQ(options.request_path, "a.abc");
    EXPECT_EQ(g->active_node_id, n->id);
    // The node is placed 24 units up and left of the pointer: (200, 150) gives (176, 126).
    EXPECT_EQ(n->pos, (std::array<double, 2>{200 - 24, 150 - 24}));
    EXPECT_FALSE(n->disabled);
  }
  // A second importer goes over the type's limit of one; dropped on the
  // first one, the file goes into it instead.
  h.move({500, 400});
  h.drop("c.abc");
  frame();
  ASSERT_EQ(g->nodes.size(), 2u);
  // The limit does not stop the node from being created; it is only disabled.
  EXPECT_TRUE(g->nodes.back()->disabled);
  graph::Node* first = g->nodes.front();
  move_to(header_of(first));
  h.drop("d.abc");
  frame();
  EXPECT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(options.request_kind, Graph_Request_Kind::Import_File);
  EXPECT_EQ(options.request_node_id, first->id);
}

// A frame nested in the render step must leave the graph as the step reads
// it: a drop then is carried out in the first frame after the step, where it
// was dropped, one drop a frame.
TEST_F(Graph_Widget, FilesDroppedDuringTheRenderStepWaitForTheFrameAfterIt) {
  open_at_origin();
  h.ctx->nested_frame = true;
  // Each file is dropped at its own place in its own frame, so the checks below can tell whether
  // both the place and the order were kept.
  h.move({200, 150});
  h.drop("a.abc");
  frame();
  h.move({400, 300});
  h.drop("b.abc");
  frame();
  frames(2);
  EXPECT_TRUE(g->nodes.empty());
  EXPECT_EQ(options.request_kind, Graph_Request_Kind::Export_Nodes);
  EXPECT_EQ(options.request_node_id, 0u);

  h.ctx->nested_frame = false;
  h.move({600, 50});  // the pointer has gone on since
  frame();
  ASSERT_EQ(g->nodes.size(), 1u);
  graph::Node* first = g->nodes.back();
  // The place is the one from the time of the drop, not (600, 50), where the pointer is now.
  EXPECT_EQ(first->pos, (std::array<double, 2>{200 - 24, 150 - 24}));
  EXPECT_EQ(options.request_kind, Graph_Request_Kind::Import_File);
  EXPECT_EQ(options.request_node_id, first->id);
  EXPECT_EQ(options.request_path, "a.abc");
  // The second drop waits for a frame of its own, since the options hold one request at a time.
  frame();
  ASSERT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(g->nodes.back()->pos, (std::array<double, 2>{400 - 24, 300 - 24}));
  EXPECT_EQ(options.request_path, "b.abc");
  frame();
  EXPECT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(options.request_node_id, 0u) << "each drop is carried out once";

  // Dropped on a node during the step: into that node afterwards, or
  // nowhere if it went meanwhile.
  const Vec2i on_first = header_of(first);
  h.ctx->nested_frame = true;
  move_to(on_first);
  h.drop("c.abc");
  frame();
  h.ctx->nested_frame = false;
  h.move({700, 500});
  frame();
  EXPECT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(options.request_kind, Graph_Request_Kind::Import_File);
  EXPECT_EQ(options.request_node_id, first->id);
  EXPECT_EQ(options.request_path, "c.abc");

  h.ctx->nested_frame = true;
  move_to(on_first);
  h.drop("d.abc");
  frame();
  // The node goes after the drop on it but before the drop is carried out. The file must then
  // neither reach another node nor create a new one, although its drop point is now free.
  graph::remove_node(g, first);
  h.ctx->nested_frame = false;
  h.move({700, 500});
  frame();
  EXPECT_EQ(g->nodes.size(), 1u);
  EXPECT_EQ(options.request_node_id, 0u);
}

TEST_F(Graph_Widget, ExportProgressBarsOnlyBetweenZeroAndOne) {
  auto* a = add<graph_kit::Kit_Pinless>(g, {0, 100});
  auto* b = add<graph_kit::Kit_Pinless>(g, {300, 100});
  auto* c = add<graph_kit::Kit_Pinless>(g, {600, 100});
  // The end values 0 and 1 stand for not started and finished and draw no bar, so only b's is
  // expected.
  a->export_progress = 0;
  b->export_progress = 0.3;
  c->export_progress = 1;
  open_at_origin();
  const qui::Color success = h.ctx->style.color(qui::Color_Id::Success);
  std::vector<FRect> fills;
  for (const auto& r : h.with_color(success)) fills.push_back(r.rect);
  const Rect rb = rect_of(b);
  ASSERT_EQ(fills.size(), 1u);
  // The bar lies 8 px above the node's top edge and is 4 px high. Its width is cut to a whole
  // pixel: a node 155 px wide at 0.3 gives 46.5, so 46.
  EXPECT_EQ(fills[0], (FRect{float(rb.x), float(rb.y - 8), float(int(rb.w * 0.3)), 4}));
}

TEST_F(Graph_Widget, DoubleClickOnAHeaderRenames) {
  auto* a = add<graph_kit::Kit_Plain>(g, {0, 0});
  open_at_origin();
  const Vec2i p = header_of(a);
  move_to(p);
  click_at(p);
  // Together with the click just before, this second press at the same point makes the double
  // click.
  press_at(p);
  release_at(p);
  ASSERT_EQ(state()->renaming_node, a);
  h.type("Fire");
  // The label follows the typing while the editor is still open; the click on empty space below
  // only ends the renaming and keeps the text.
  frames(2);
  EXPECT_EQ(a->label, "Fire");
  click_at({600, 500});
  frame();
  EXPECT_EQ(state()->renaming_node, nullptr);
  EXPECT_EQ(a->label, "Fire");
}

}  // namespace
}  // namespace graph_test
