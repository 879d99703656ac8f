// The Render node's capture mapping list: header and rows, channel pins and
// their labels, linking by dragging, unlinking, capture-type changes, the
// HDR cell, reordering and removal, and the link curves' geometry.
#include <gtest/gtest.h>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/ui_parameters_render_node.h"
#include "panels_fixture.h"

namespace {

using namespace flamelux2;
using qui::Vec2i;
using CT = flamelux_simulator::Capture_Type;

// Each test works on one Render node that a new fixture adds to the project. Input given to the
// harness reaches the list only in a frame that show() draws afterwards, so the tests go input,
// show(), then a look at the node or at the texts of the latest frame.
class Mapping_List : public Panels_Test {
 protected:
  nodes::Node_Render* render = nullptr;
  void SetUp() override {
    Panels_Test::SetUp();
    render = add<nodes::Node_Render>();
    // RowsReorderAndRemove finds "section_drag" and "delete" quads through their place in the icon
    // texture, so the icons have to be registered before a frame is drawn.
    for (std::string_view icon : {"section_drag", "delete", "links_enabled", "links_disabled", "add_static", "pin"})
      h.add_icon(icon, qui::Icon_Scale::x100, {12, 12});
  }
  void show() { tag_frame(render, "#capture_types"); }
  // Compares whole texts, so a channel name drawn on both the source and the destination side
  // counts twice.
  size_t count_texts(std::string_view text) const {
    size_t n = 0;
    for (const auto& t : h.texts) n += t.text == text;
    return n;
  }
  // The middle of the n-th text equal to `text`, in drawing order.
  Vec2i nth(std::string_view text, size_t n) const {
    // The short-circuit lets n count down on matching texts only: with n = 1 the first match is
    // passed over and the second is returned.
    for (const auto& t : h.texts)
      if (t.text == text && n-- == 0) return {int32_t(t.pen.x) + 3, int32_t(t.pen.y) - 4};
    // A missing text fails the test without ending it, and the caller goes on with the origin as
    // its position.
    ADD_FAILURE() << text;
    return {0, 0};
  }
  // The pointer rests two frames on the start before the press and two on the target before the
  // release, so the frame that handles the button has already seen the pointer there. The stop
  // halfway makes the movement span several frames.
  void drag(Vec2i from, Vec2i to) {
    h.move(from);
    show();
    show();
    h.press();
    show();
    h.move({(from[0] + to[0]) / 2, (from[1] + to[1]) / 2});
    show();
    h.move(to);
    show();
    show();
    h.release();
    show();
    show();
  }
};

// A new node already has a row, so the rows are removed from the back until none is left. The
// header and the add button must not depend on there being a row.
TEST_F(Mapping_List, EmptyNodeShowsHeaderAndAddCapture) {
  while (!render->rows.empty()) nodes::node_render_remove_row(render, render->rows.back());
  show();
  EXPECT_NE(h.text("Source"), nullptr);
  EXPECT_NE(h.text("Destination"), nullptr);
  EXPECT_NE(h.text("Add Capture"), nullptr);
  EXPECT_EQ(h.text("Render Viewport"), nullptr);
}

// In the expanded row each colour name appears once per side, which gives two of each, while
// "Luminance" belongs to the source.
TEST_F(Mapping_List, PinsOfANewRenderViewportRow) {
  render->expanded = true;
  show();
  EXPECT_NE(h.text("Luminance"), nullptr);
  EXPECT_EQ(h.text("Alpha"), nullptr);
  EXPECT_EQ(count_texts("Red"), 2u);
  EXPECT_EQ(count_texts("Green"), 2u);
  EXPECT_EQ(count_texts("Blue"), 2u);
  // Named channels keep their names; the letter still shows the position.
  render->rows[0]->src.type = CT::Motion_Vector;
  // With motion vectors the source names its own channels, so the one "Red" left is the
  // destination's.
  show();
  EXPECT_NE(h.text("X"), nullptr);
  EXPECT_EQ(count_texts("Red"), 1u);
}

// A new link to a destination channel that is already linked takes the place of the old one
// instead of joining it: there is one link before the drop and one after, now to source channel 3.
TEST_F(Mapping_List, DraggingASourcePinOntoADestinationReplacesItsLink) {
  render->expanded = true;
  nodes::Node_Render_Row* row = render->rows[0];
  ASSERT_EQ(row->dst.channels[0].links.size(), 1u);
  show();
  // Source "Luminance" (channel 3) onto the destination's "Red" (the second
  // "Red" drawn).
  drag(nth("Luminance", 0), nth("Red", 1));
  ASSERT_EQ(row->dst.channels[0].links.size(), 1u);
  EXPECT_EQ(row->dst.channels[0].links[0], &row->src.channels[3]);
  // Links are recorded at both ends, so the source that was displaced must lose its entry too.
  EXPECT_TRUE(row->src.channels[0].links.empty());

  // Dropping on a pin of the same side changes nothing.
  drag(nth("Green", 0), nth("Blue", 0));
  // Both names are the first of their kind drawn, hence source pins 1 and 2, and each keeps its
  // single link.
  EXPECT_EQ(row->src.channels[1].links.size(), 1u);
  EXPECT_TRUE(row->src.channels[2].links.size() == 1u);
}

TEST_F(Mapping_List, DoubleClickAndMenuUnlink) {
  render->expanded = true;
  nodes::Node_Render_Row* row = render->rows[0];
  show();
  // The first "Green" drawn is the source pin, channel 1.
  const Vec2i green = nth("Green", 0);
  h.move(green);
  show();
  show();
  h.click();
  show();
  // Only one frame lies between the two clicks, so they count as a double click.
  h.click();
  show();
  show();
  EXPECT_TRUE(row->src.channels[1].links.empty());
  EXPECT_TRUE(row->dst.channels[1].links.empty());
  // The unlinking stays with the clicked channel; its neighbour keeps its link.
  EXPECT_EQ(row->src.channels[0].links.size(), 1u);

  // The second "Blue" is the destination pin, so the menu is tried from the other end of a link.
  click(render, "#capture_types", nth("Blue", 1), qui::Mouse_Button::Right);
  ASSERT_TRUE(click_text(render, "#capture_types", "Remove Links"));
  EXPECT_TRUE(row->dst.channels[2].links.empty());
}

// A destination name equal to the name of the current source type follows a type change, as
// "Smoke" becomes "Depth". Any other name, such as "mine", is kept.
TEST_F(Mapping_List, TypeChangeRenamesOnlyDefaultNames) {
  nodes::Node_Render_Row* row = render->rows[0];
  row->src.type = CT::Smoke;
  row->dst.name = "Smoke";
  // An ASSERT inside the lambda leaves only the lambda; after a failed pick the test runs on to
  // the checks below.
  auto pick = [&](std::string_view from, std::string_view to) {
    ASSERT_TRUE(click_text(render, "#capture_types", from));
    show();
    ASSERT_TRUE(click_text(render, "#capture_types", to));
  };
  pick("Smoke", "Depth");
  EXPECT_EQ(row->src.type, CT::Depth);
  EXPECT_EQ(row->dst.name, "Depth");
  row->dst.name = "mine";
  pick("Depth", "Albedo");
  EXPECT_EQ(row->src.type, CT::Albedo);
  EXPECT_EQ(row->dst.name, "mine");
}

TEST_F(Mapping_List, HdrFlipsOnRelease) {
  nodes::Node_Render_Row* row = render->rows[0];
  row->src.hdr = false;
  show();
  const Vec2i at = nth("HDR", 0);
  h.move(at);
  show();
  show();
  h.press();
  show();
  // The press alone must leave the value as it was.
  EXPECT_FALSE(row->src.hdr);
  h.release();
  show();
  EXPECT_TRUE(row->src.hdr);
}

TEST_F(Mapping_List, RowsReorderAndRemove) {
  nodes::Node_Render_Row* first = render->rows[0];
  nodes::Node_Render_Row* second = nodes::node_render_add_row(render, CT::Alpha, false);
  show();
  const qui::Icon icon = qui::get_icon(h.ctx, "section_drag");
  std::vector<Vec2i> handles;
  // All icons share one texture, so a handle is recognised by the left edge of its texture
  // coordinates. The quads come in drawing order, which puts the top row's handle first.
  for (const auto& r : h.with_texture(uint32_t(qui::Texture_Id::Icons)))
    if (std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f)
      handles.push_back({int32_t(r.rect.x + r.rect.w / 2), int32_t(r.rect.y + r.rect.h / 2)});
  ASSERT_EQ(handles.size(), 2u);
  const int32_t row_h = handles[1][1] - handles[0][1];
  // The drop point lies just past the lower half of the second row: with handles 24 apart it is 14
  // below the second handle's centre.
  drag(handles[0], {handles[1][0], handles[1][1] + row_h / 2 + 2});
  ASSERT_EQ(render->rows.size(), 2u);
  EXPECT_EQ(render->rows[0], second);
  EXPECT_EQ(render->rows[1], first);

  const qui::Icon del = qui::get_icon(h.ctx, "delete");
  std::optional<Vec2i> at;
  // Another frame is drawn so that the icon positions belong to the new order.
  show();
  // Only the first match is kept, which is the top row's button. After the reorder that row is
  // `second`, so `first` must survive.
  for (const auto& r : h.with_texture(uint32_t(qui::Texture_Id::Icons)))
    if (!at && std::abs(r.uv[0] - float(del.uv1[0])) < 1e-6f)
      at = Vec2i{int32_t(r.rect.x + r.rect.w / 2), int32_t(r.rect.y + r.rect.h / 2)};
  ASSERT_TRUE(at.has_value());
  click(render, "#capture_types", *at);
  ASSERT_EQ(render->rows.size(), 1u);
  EXPECT_EQ(render->rows[0], first);
}

TEST_F(Mapping_List, AddCaptureAppendsARow) {
  ASSERT_TRUE(click_text(render, "#capture_types", "Add Capture"));
  show();
  // The list scrolls inside its cell: the search brings the type first.
  h.type("temperature");
  // The typed text gets a frame of its own to filter the list before Return takes the match.
  show();
  h.tap(qui::Key::Return);
  show();
  show();
  ASSERT_EQ(render->rows.size(), 2u);
  EXPECT_EQ(render->rows[1]->src.type, CT::Temperature);
}

TEST_F(Mapping_List, LinkCurveGeometry) {
  std::array<Capture_Link_Curve, 2> curves{};
  size_t n = 0;
  frame([&] {
    EXPECT_TRUE(add_link(h.ctx, curves, &n, {10, 20, 31, 9}, {100, 40, 5, 5}, {0, 0, 0, 0}));
    EXPECT_TRUE(add_link(h.ctx, curves, &n, {0, 0, 1, 1}, {2, 2, 1, 1}, {1, 2, 3, 4}));
    // The array holds two curves, so a third is refused and n stays at 2.
    EXPECT_FALSE(add_link(h.ctx, curves, &n, {0, 0, 1, 1}, {2, 2, 1, 1}, {1, 2, 3, 4}));
  });
  // A curve runs from the middle of the first rectangle's right edge to the middle of the second's
  // left edge, halves rounded down: 10 + 31 = 41 and 20 + 9 / 2 = 24, then 100 and 40 + 5 / 2 =
  // 42.
  EXPECT_EQ(curves[0].from, (std::array<int32_t, 2>{41, 24}));
  EXPECT_EQ(curves[0].to, (std::array<int32_t, 2>{100, 42}));
  // An all-zero colour is replaced by the style's dim text colour.
  EXPECT_EQ(curves[0].color, h.ctx->style.color(qui::Color_Id::Text_Dim));
  EXPECT_EQ(n, 2u);
}

// The flag can't be told from a part of the type's name: Emissive has no background, yet
// Shapes_Emissive_Scattering has one.
TEST(CaptureTypes, BackgroundFlag) {
  EXPECT_TRUE(capture_type_has_background(CT::Render_All));
  EXPECT_FALSE(capture_type_has_background(CT::Render_Viewport));
  EXPECT_FALSE(capture_type_has_background(CT::Emissive));
  EXPECT_TRUE(capture_type_has_background(CT::Shapes_Emissive_Scattering));
  EXPECT_FALSE(capture_type_has_background(CT::Shapes_Shadow_RGB));
}

}  // namespace
