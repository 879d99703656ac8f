// The Render tab on the headless UI: the empty state, the menu bar and its
// selectors, the image's size and placement, the commands, the render
// settings rows, the crop handles' conversion into the camera, and the
// empty-state box.
#include "flamelux2/ui_capture_preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/nodes/graph_errors.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/project.h"
#include "flamelux2/project_fixture.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/viewport_render.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/registry.h"
#include "qts/runtime.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "qui/renderer/backend.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using flamelux_simulator::Camera_Projection;
using flamelux_simulator::Capture_Type;
using nodes::Node_Camera;
using nodes::Node_Render;

// The strip given to the tab for its menu bar: the right 800 pixels of the 1000-pixel window. The
// controls are located from its right end, x = 1000, so the tests that compute a pointer position
// subtract widths and spacings from HEADER.x + HEADER.w.
constexpr qui::Rect HEADER{200, 0, 800, 24};

// Fixture shared by the tab's tests. A test builds a graph, lets frame() draw the tab one or more
// times, then reads the result back from the node fields, from globals such as viewport_rect, or
// from the texts and rects the harness recorded. Input queued through h takes effect in the next
// frame(), so a check made without a frame in between still sees the old state.
class Render_Tab : public Project_Test {
 protected:
  ui_harness::Harness h{{.window_size = {1000, 800}}};
  // Everything below the header: 24 + 776 = 800, the window's height. It is not constant because a
  // test may shrink it to get round numbers for the fitted image; frame() reads it anew on each
  // call.
  qui::Rect content{0, 24, 1000, 776};
  double frame_seconds = 1.0 / 60;  // how long each frame takes

  void SetUp() override {
    Project_Test::SetUp();
    // The tab works on process-wide globals, so each test starts from known ones. Default
    // preferences undo a settings panel switched off by an earlier test, and a zero viewport_id
    // lets a test tell that the tab published no image.
    current_project = project;
    config::preferences = {};
    viewport_id = 0;
  }
  void TearDown() override {
    // Cleared before the base class tears down, so that no global still refers to this test's
    // project or viewport while that happens.
    current_project = nullptr;
    frame_viewport = nullptr;
    config::preferences = {};
    Project_Test::TearDown();
  }

  template <typename T>
  T* on() {
    T* n = add<T>();
    n->on = true;
    return n;
  }
  // Simulation, Scene, Shading and a light: a graph without errors.
  nodes::Node_Scene* renderable_graph() {
    auto* sim = on<nodes::Node_Simulation>();
    auto* scene = on<nodes::Node_Scene>();
    auto* shading = on<nodes::Node_Shading>();
    // The link is tried in one direction and, if that fails, in the other, so the helper does not
    // depend on which of the two nodes holds the input. The checks are EXPECT and not ASSERT
    // because ASSERT needs a function returning void, and this one returns the scene.
    EXPECT_TRUE(link_any(sim, scene) || link_any(scene, sim));
    EXPECT_TRUE(link_any(scene, shading) || link_any(shading, scene));
    EXPECT_TRUE(link_any(on<nodes::Node_Light_Point>(), shading));
    return scene;
  }
  struct Setup {
    Node_Render* render;
    Node_Camera* camera;
  };
  // A Render node fed by a 1920 x 1080 perspective camera and the scene.
  Setup render_setup(bool with_camera = true, bool with_scene = true) {
    // The scene and its graph are built even when with_scene is false; then it is just not linked
    // to the Render node. The returned camera is null when with_camera is false, so a caller must
    // not touch it in that case.
    nodes::Node_Scene* scene = renderable_graph();
    auto* render = on<Node_Render>();
    Node_Camera* camera = nullptr;
    if (with_camera) {
      camera = on<Node_Camera>();
      EXPECT_TRUE(link_any(camera, render));
      camera->display_resolution = {{1920}, {1080}};
      camera->display_scale_multiplier = 100;
      camera->scale_to_fit = true;
      // The projection is held both on the node and in its exposed part. Both are set, so that
      // neither contradicts the other whichever one is read.
      camera->projection = camera->exposed.projection = Camera_Projection::Perspective;
      camera->exposed.field_of_view = 60;
    }
    if (with_scene) {
      EXPECT_TRUE(link_any(scene, render));
    }
    // Holds for all four combinations of the two flags: a Render node without a camera or scene is
    // no graph error here. What the tab then says about the missing input comes from its own
    // check, not from an error in the graph.
    EXPECT_TRUE(nodes::get_all_graph_errors(project->graph, true, heap_allocator()).empty());
    return {render, camera};
  }

  // One frame of the tab; `commands` are performed first, and the ones of
  // `pending` still waiting afterwards are returned.
  std::vector<std::string> frame(const std::vector<std::string>& commands = {},
                                 const std::vector<std::string>& pending = {}) {
    // A command left in the returned list is one the tab did not take. The check has to run inside
    // the same harness frame and after ui_capture_preview, which gets the first chance to consume
    // it. Passing the same names as `commands` and `pending` therefore tests that the tab leaves
    // them alone.
    std::vector<std::string> left;
    h.frame([&] {
      for (const std::string& c : commands) qui::perform_shortcut(h.ctx, c);
      // Inside a window under everything, as the main window draws it, so
      // that popups take the pointer from the panel beneath them.
      const qui::Widget_Opts root{qui::Widget_Opt::No_Title, qui::Widget_Opt::No_Round_Corners,
                                  qui::Widget_Opt::No_Content_Padding, qui::Widget_Opt::No_Scrollbar_X,
                                  qui::Widget_Opt::No_Scrollbar_Y};
      qui::Window* window = qui::get_window(h.ctx, "#root", root);
      window->rect = {0, 0, 1000, 800};
      window->z_index = -1;
      if (qui::begin_window(h.ctx, "#root", {}, root)) {
        // The layout holds the area under the menu bar, while the header is passed separately in
        // window coordinates. Push and pop must stay paired inside the window.
        qui::push_layout(h.ctx, content, {0, 0});
        ui_capture_preview(h.ctx, HEADER);
        qui::pop_layout(h.ctx);
        qui::end_window(h.ctx);
      }
      for (const std::string& c : pending)
        if (qui::consume_shortcut(h.ctx, c)) left.push_back(c);
    }, h.time() + frame_seconds);
    return left;
  }
  bool drew(std::string_view text) const { return h.text(text) != nullptr; }
  // The popups live in the id scope of the window they open from.
  bool any_popup_open() const {
    for (const auto& [id, w] : h.ctx->window_state)
      if (w->popup && w->open) return true;
    return false;
  }
  std::string all_text() const {
    // The texts are joined in the order they were drawn, with one space after each. A sentence
    // wrapped over several lines arrives as several records, and the space stands where the line
    // broke, so a search for the whole sentence still finds it.
    std::string all;
    for (const ui_harness::Text_Record& t : h.texts) all += t.text + " ";
    return all;
  }
  bool drew_wrapped(std::string_view text) const { return all_text().find(text) != std::string::npos; }
  void point_at_text(std::string_view text) {
    const ui_harness::Text_Record* t = h.text(text);
    // A failed ASSERT leaves this helper but not the test that called it: click_text would go on
    // and click wherever the pointer last was. The first reported failure is the one to look at.
    ASSERT_NE(t, nullptr) << text;
    // The offset from the pen position, two pixels right and four up, puts the pointer on the
    // first letter. The frame that follows lets the widget take the hover before any press
    // arrives.
    h.move({int32_t(t->pen.x) + 2, int32_t(t->pen.y) - 4});
    frame();
  }
  void click_text(std::string_view text) {
    point_at_text(text);
    h.click();
    frame();
  }
  // A row of an open popup: the popup settles and becomes the hover
  // window, the row takes the hover, then the press and the release.
  void choose_item(std::string_view text) {
    // The position is read once, before the frames below, so the row must already be drawn where
    // it will stay. Press and release go into separate frames, unlike the single click() used for
    // the buttons.
    const ui_harness::Text_Record* t = h.text(text);
    ASSERT_NE(t, nullptr) << text;
    h.move({int32_t(t->pen.x) + 2, int32_t(t->pen.y) - 4});
    for (int i = 0; i < 4; ++i) frame();
    h.press();
    frame();
    h.release();
    frame();
  }
  int32_t spacing() const { return h.ctx->style.size(qui::Size_Id::Spacing_X); }
  // The capture-type drop-down with the camera fitted (the warning button's
  // cell is the selectors' last 24 pixels, whether or not it shows).
  void open_capture_types() {
    // Walks left from the header's end: toggle 24, "Scale to Fit" 90, warning cell 24, each
    // followed by a spacing, then the 190-pixel selectors. That gives 1000 - 24 - 90 - 24 - 190 =
    // 672 less three spacings. The capture-type button is the right half of the selectors, so
    // three quarters of 190, 142 pixels in, hits its middle. Without a camera "Scale to Fit" is
    // missing and the sum no longer fits.
    const int32_t left = HEADER.x + HEADER.w - 24 - spacing() - 90 - spacing() - 24 - spacing() - 190;
    h.move({left + 190 * 3 / 4, 12});
    frame();
    h.click();
    frame();
  }
};

TEST_F(Render_Tab, WithoutRenderNodeOneLineViewAndToggleOnlyAndNoCommandTaken) {
  renderable_graph();
  const std::vector<std::string> commands{"render-preview-default-zoom", "next-capture-type", "previous-capture-type"};
  // The same three names are performed and then looked for. Equality means that all of them were
  // still waiting, in the same order, so without a Render node the tab consumes none.
  EXPECT_EQ(frame(commands, commands), commands);
  EXPECT_TRUE(drew_wrapped("To enabled the render please do the following on the node graph:"));
  EXPECT_TRUE(drew_wrapped("Create a \"Render\" node and attach a \"Camera\" and \"Scene\" to its inputs."));
  // The search is case-sensitive: the sentence checked above contains a lower-case "attach a",
  // while the lines for a missing input begin with a capital.
  EXPECT_FALSE(drew_wrapped("Attach a"));
  EXPECT_TRUE(drew("View"));
  EXPECT_FALSE(drew("Scale to Fit"));
  EXPECT_FALSE(drew("---"));
  EXPECT_EQ(viewport_id, 0u);
  EXPECT_EQ(frame_viewport, nullptr);
}

TEST_F(Render_Tab, MissingCameraOrSceneLines) {
  struct Case {
    const char* what;
    // `lines` are the messages expected, in the order they must appear. A disabled camera stays
    // linked but must give the same message as no camera.
    bool camera, scene, disable_camera;
    std::vector<std::string> lines;
  };
  const std::string CAMERA = "Attach a \"Camera\" to the \"Render\" node.";
  const std::string SCENE = "Attach a \"Scene\" to the \"Render\" node.";
  const Case cases[] = {
      {"no camera", false, true, false, {CAMERA}},
      {"neither", false, false, false, {CAMERA, SCENE}},
      {"disabled camera", true, true, true, {CAMERA}},
      {"no scene", true, false, false, {SCENE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives each case its own project and cleared globals; otherwise a case would add its nodes to
    // the graph of the one before. The calls stay balanced with the framework's own, which set up
    // before the first case and tear down after the last. The harness is a member and lives
    // through all the cases.
    TearDown();
    SetUp();
    Setup s = render_setup(c.camera, c.scene);
    if (c.disable_camera) s.camera->disabled = true;
    frame();
    const std::string all = all_text();
    // Each search starts where the previous line was found, so a camera line drawn after the scene
    // line fails the "neither" case.
    size_t at = 0;
    for (const std::string& line : c.lines) {
      const size_t found = all.find(line, at);
      EXPECT_NE(found, std::string::npos) << line;
      at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(all.find("Attach a", 0) != std::string::npos, true);
    // When one input is missing, the other one must not be asked for as well.
    if (c.lines.size() == 1) {
      EXPECT_EQ(all.find(c.lines[0] == CAMERA ? SCENE : CAMERA), std::string::npos);
    }
    EXPECT_TRUE(drew("Render 1"));  // the selectors stay
    EXPECT_EQ(drew("Scale to Fit"), c.camera && !c.disable_camera);
    EXPECT_EQ(viewport_id, 0u);
  }
}

TEST_F(Render_Tab, RenderNodeSelectorNamesChoosesAndShowsDashesForADisabledCurrent) {
  Setup s = render_setup();
  auto* second = on<Node_Render>();
  // The label replaces the name of this node but does not take it out of the numbering: the third
  // node is still "Render 3", not "Render 2".
  second->label = "B";
  auto* third = on<Node_Render>();
  project->current_render_node_id = s.render->id;
  frame();
  EXPECT_TRUE(drew("Render 1"));
  click_text("Render 1");  // opens the list
  EXPECT_TRUE(drew("B"));
  EXPECT_TRUE(drew("Render 3"));
  choose_item("Render 3");
  EXPECT_EQ(project->current_render_node_id, third->id);

  // The two other Render nodes are still enabled, so the dashes show that the selector does not
  // quietly name one of them in place of the disabled current node.
  third->disabled = true;
  frame();
  EXPECT_TRUE(drew("---"));
}

TEST_F(Render_Tab, CaptureTypeCommandsAndKeysWrapAround) {
  Setup s = render_setup();
  struct Case {
    int from;
    std::string command;
    int to;
  };
  // The types run from 0 to 26 and the commands treat them as a ring: next on 26 gives 0, previous
  // on 0 gives 26, and 5 goes to 6 in the plain case.
  for (const Case& c : {Case{26, "next-capture-type", 0}, Case{0, "previous-capture-type", 26},
                        Case{5, "next-capture-type", 6}}) {
    s.render->preview_capture_type = Capture_Type(c.from);
    frame({c.command});
    EXPECT_EQ(int(s.render->preview_capture_type), c.to) << c.command << " on " << c.from;
  }

  // The arrow keys in the open list follow the same ring. Type 26 is on the button, so the name of
  // type 0 asserted below can come only from the list. No Enter is pressed: an arrow changes the
  // node's type at once.
  s.render->preview_capture_type = Capture_Type(26);
  frame();
  open_capture_types();
  ASSERT_TRUE(drew(nodes::capture_type_display_name(Capture_Type(0))));
  h.tap(qui::Key::Down);
  frame();
  EXPECT_EQ(int(s.render->preview_capture_type), 0);
  h.tap(qui::Key::Up);
  frame();
  EXPECT_EQ(int(s.render->preview_capture_type), 26);
}

// Needs no project or harness, as the rect depends just on the camera's fields and the area.
TEST(Capture_Preview_Image_Rect, SizesFitsAndCentres) {
  struct Case {
    const char* what;
    double w, h, zoom;
    bool fit;
    qui::Rect area, image;
  };
  // At zoom 50, 1920 x 1080 becomes 960 x 540, and the left edge is (1200 - 960) / 2 = 120. An
  // image larger than the area is centred too, hence the negative origin (1200 - 3840) / 2 =
  // -1320. Fitted to 800 x 800 the width decides: 800 x 1080 / 1920 = 450 high, at 20 + (800 -
  // 450) / 2 = 195. Fitted to 1600 x 600 the height decides: 1066.67 is cut to 1066, at 10 + 534 /
  // 2 = 277.
  const Case cases[] = {
      {"half size, centred", 1920, 1080, 50, false, {0, 0, 1200, 800}, {120, 130, 960, 540}},
      {"double size, past the area", 1920, 1080, 200, false, {0, 0, 1200, 800}, {-1320, -680, 3840, 2160}},
      {"fit a square area", 1920, 1080, 100, true, {10, 20, 800, 800}, {10, 195, 800, 450}},
      {"fit a wide area", 1920, 1080, 100, true, {10, 20, 1600, 600}, {277, 20, 1066, 600}},
      // Both sides count as one pixel: a square, fitted to the area.
      {"a zoom that truncates to nothing, fitted", 1920, 1080, 0.001, true, {0, 0, 800, 800}, {0, 0, 800, 800}},
      {"a zoom that truncates to nothing", 1920, 1080, 0.001, false, {0, 0, 800, 800}, {399, 399, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node_Camera camera{};
    camera.display_resolution = {{c.w}, {c.h}};
    camera.display_scale_multiplier = c.zoom;
    camera.scale_to_fit = c.fit;
    EXPECT_EQ(capture_preview_image_rect(camera, c.area), c.image);
  }
}

TEST_F(Render_Tab, PublishesTheImageAndDefaultZoomResetsTheMultiplier) {
  Setup s = render_setup();
  // With the settings panel hidden the preview has the whole content, which the numbers below rely
  // on.
  config::preferences.show_viewport_render_settings = false;
  s.camera->display_scale_multiplier = 37;
  frame({"render-preview-default-zoom"});
  EXPECT_EQ(s.camera->display_scale_multiplier, 100);
  frame();
  EXPECT_NE(viewport_id, 0u);
  ASSERT_NE(frame_viewport, nullptr);
  EXPECT_EQ(frame_viewport->rect, viewport_rect);
  // Fitted into the whole content: 1000 x 776 is narrower than 16:9.
  EXPECT_EQ(viewport_rect, (qui::Rect{0, 24 + (776 - 562) / 2, 1000, 562}));
  // The project is told the size of the image, not that of the 1000 x 776 panel around it. The
  // height is 1000 x 1080 / 1920 = 562.5, cut to 562.
  EXPECT_EQ(project->viewport_panel_size, (std::array<int32_t, 2>{1000, 562}));
  // The blend mode is one of the settings rows, so its missing label shows that the panel is not
  // drawn.
  EXPECT_FALSE(drew(graph::get_parameter_label(s.render, s.render->info->parameter_name_map.at(
                                                             "render.common.blend_mode"))));

  // With the settings the preview keeps the left part, 300 pixels less.
  config::preferences.show_viewport_render_settings = true;
  frame();
  // The fitted image is limited by its width in the narrower area as well, so its width equals
  // that of the preview: 1000 - 300.
  EXPECT_EQ(viewport_rect.w, 700);
}

// The UI back end links a texture name as that name plus 1000.
qui_renderer::Backend linking_backend() {
  // A copy of the null back end with one function replaced, so everything else still draws
  // nothing. The shifted id makes a linked texture easy to find among the recorded rects.
  qui_renderer::Backend b = qui_renderer::null_backend;
  b.texture_link = [](void*, uintptr_t native) {
    return qui_renderer::Texture_Id_Result{uint32_t(native) + 1000, true};
  };
  return b;
}
// The renderer keeps a pointer to its back end, so the object has to outlive every harness that
// uses it; at namespace scope it does.
const qui_renderer::Backend linking = linking_backend();

TEST_F(Render_Tab, ImageShowsTheRenderedPartTopRowUp) {
  render_setup();
  h.ctx->renderer.backend = &linking;
  const auto saved = capture_preview_image;
  capture_preview_image = [] { return Capture_Preview_Image{7, 64, 64, {48, 32}}; };
  frame();
  capture_preview_image = saved;
  const auto drawn = h.with_texture(1007);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].rect, (ui_harness::FRect{float(viewport_rect.x), float(viewport_rect.y),
                                               float(viewport_rect.w), float(viewport_rect.h)}));
  // The rendered part is 48 x 32 of a 64 x 64 texture, so u ends at 48 / 64 = 0.75 and v spans 32
  // / 64 = 0.5. The v values run from 0.5 at the top of the rect to 0 at its bottom, because the
  // texture's first row is the bottom of the picture. Swapping them would show it upside down.
  EXPECT_EQ(drawn[0].uv, (std::array<float, 4>{0, 0.5f, 0.75f, 0}));
}

TEST_F(Render_Tab, WarningButtonAddsARowForTheShownTypeAtTheFront) {
  Setup s = render_setup();
  // Type 1 gets a row first, so that the node has a row before the click and a new row at the
  // front can be told from one added at the back.
  nodes::node_render_add_row(s.render, Capture_Type(1), false);
  s.render->preview_capture_type = Capture_Type(5);
  const size_t rows = s.render->rows.size();
  frame();
  // Left of the toggle (24) and "Scale to Fit" (90): the warning's 24-pixel
  // cell, then the selectors.
  const int32_t right = HEADER.x + HEADER.w - 24 - spacing() - 90 - spacing();
  h.move({right - 12, 12});
  frame();
  h.click();
  frame();
  ASSERT_EQ(s.render->rows.size(), rows + 1);
  EXPECT_EQ(s.render->rows.front()->src.type, Capture_Type(5));
  // Mapped now: the cell stays empty, a click there adds nothing.
  h.click();
  frame();
  EXPECT_EQ(s.render->rows.size(), rows + 1);
}

// The capture-type button keeps its label's room and its arrow where they
// are whether or not the shown type has a mapping, the warning sits beside
// it, and every click on the arrow, paused or after a slow frame, opens or
// closes the list, adding no mapping.
TEST_F(Render_Tab, TheCaptureTypeButtonKeepsItsArrowAndEveryClickOnItActs) {
  Setup s = render_setup();
  h.add_icon("scroll_down", qui::Icon_Scale::x100, {16, 16});
  h.add_icon("attention_small", qui::Icon_Scale::x100, {16, 16});
  const auto icons = [&](std::string_view name) {
    // An icon is recognised in the records by three things: it uses the icon texture, it lies in
    // the header's height, and its first texture corner matches the icon's own. The last
    // comparison allows a tiny tolerance for the float conversion.
    const qui::Icon& icon = h.ctx->icons.texture_data[size_t(qui::Icon_Scale::x100)].at(std::string(name));
    std::vector<ui_harness::FRect> out;
    for (const ui_harness::Record& r : h.records)
      if (r.texture == uint32_t(qui::Texture_Id::Icons) && r.rect.y < float(HEADER.y + HEADER.h) &&
          std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f && std::abs(r.uv[1] - float(icon.uv1[1])) < 1e-6f)
        out.push_back(r.rect);
    return out;
  };
  // The right-most arrow of the header is the capture-type button's.
  const auto arrow = [&] {
    std::vector<ui_harness::FRect> all = icons("scroll_down");
    EXPECT_FALSE(all.empty());
    ui_harness::FRect right{};
    for (const ui_harness::FRect& r : all)
      if (r.x > right.x) right = r;
    return right;
  };
  // Type 1 has a mapping and type 5 has none, so switching between them turns the warning on while
  // all else stays the same.
  nodes::node_render_add_row(s.render, Capture_Type(1), false);
  s.render->preview_capture_type = Capture_Type(1);
  frame();
  const ui_harness::FRect mapped_arrow = arrow();
  EXPECT_TRUE(icons("attention_small").empty());
  s.render->preview_capture_type = Capture_Type(5);
  frame();
  const ui_harness::FRect unmapped_arrow = arrow();
  EXPECT_EQ(unmapped_arrow, mapped_arrow) << "the arrow stays where it was";
  const std::vector<ui_harness::FRect> warning = icons("attention_small");
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_GE(warning[0].x, unmapped_arrow.x + unmapped_arrow.w) << "the warning sits beside the arrow";

  // Counted before the clicks. The warning sits right beside the arrow and a click on it would add
  // a row, so an unchanged count proves that no click went astray.
  const size_t rows = s.render->rows.size();
  h.queue_input(true);
  h.move({int32_t(mapped_arrow.x + mapped_arrow.w / 2), int32_t(mapped_arrow.y + mapped_arrow.h / 2)});
  frame();
  for (const double seconds : {1.0 / 60, 3.0}) {
    frame_seconds = seconds;
    // The list starts closed, so clicks 0 and 2 open it and clicks 1 and 3 close it. Four clicks
    // leave it closed again, which is what the round with three-second frames needs to start from.
    for (int click = 0; click < 4; ++click) {
      h.click();
      frame();
      frame();
      EXPECT_EQ(any_popup_open(), click % 2 == 0) << "click " << click << " after frames of " << seconds << " s";
    }
  }
  EXPECT_EQ(s.render->rows.size(), rows) << "no mapping was added";
  EXPECT_EQ(int(s.render->preview_capture_type), 5);
}

// Down then Enter in the list of all types: the frame that takes them shows
// the next type on the button and no longer draws the list.
TEST_F(Render_Tab, DownAndEnterChooseAndCloseTheListInTheirFrame) {
  Setup s = render_setup();
  // Counts the types whose full name is on screen. The button accounts for one at most, and for
  // none when its name is cut short, so more than two means the list is drawn and one or fewer
  // means it is gone.
  const auto listed_names = [&] {
    int n = 0;
    for (int t = 0; t < nodes::CAPTURE_TYPE_COUNT; ++t)
      if (drew(nodes::capture_type_display_name(Capture_Type(t)))) ++n;
    return n;
  };
  for (const double seconds : {1.0 / 60, 3.0}) {
    SCOPED_TRACE(seconds);
    s.render->preview_capture_type = Capture_Type::Smoke;
    // The type is reset under a normal frame time, and the slow frames begin after that, so each
    // round opens the list from the same settled state.
    frame_seconds = 1.0 / 60;
    frame();
    frame_seconds = seconds;
    h.queue_input(true);
    open_capture_types();
    frame();
    frame();
    ASSERT_GT(listed_names(), 2) << "the list shows";
    // Both keys are sent before the single frame below. The checks after it fail if the list acts
    // on one key per frame or if the button still draws the old name.
    h.tap(qui::Key::Down);
    h.tap(qui::Key::Return);
    frame();
    EXPECT_EQ(int(s.render->preview_capture_type), int(Capture_Type::Smoke) + 1);
    EXPECT_FALSE(any_popup_open());
    EXPECT_LE(listed_names(), 1) << "only the button's name is drawn";
    h.queue_input(false);
  }
}

TEST_F(Render_Tab, SettingsRowsFollowTheCaptureType) {
  Setup s = render_setup();
  auto label = [&](std::string_view key) {
    return std::string(graph::get_parameter_label(s.render, s.render->info->parameter_name_map.at(std::string(key))));
  };
  std::vector<std::string> keys(render_common_parameter_names().begin(), render_common_parameter_names().end());
  // The ten common rows come first and the two of the Depth type follow, giving the twelve
  // expected below. The index 10 at the end of the test relies on this split.
  ASSERT_EQ(keys.size(), 10u);
  s.render->preview_capture_type = Capture_Type::Depth;
  for (std::string_view k : nodes::capture_type_parameters(Capture_Type::Depth)) keys.emplace_back(k);
  ASSERT_EQ(keys.size(), 12u);
  frame();
  frame();
  // Each label is searched for after the previous match, which enforces the order of the rows and
  // keeps one drawn text from counting for two keys.
  size_t at = 0;
  for (const std::string& key : keys) {
    const std::string text = label(key);
    // A label too wide for its cell is drawn shortened, ending in "...".
    const auto it = std::find_if(h.texts.begin() + long(at), h.texts.end(), [&](const ui_harness::Text_Record& t) {
      return t.text == text ||
             (t.text.size() > 3 && t.text.ends_with("...") && text.starts_with(t.text.substr(0, t.text.size() - 3)));
    });
    ASSERT_NE(it, h.texts.end()) << key;
    at = size_t(it - h.texts.begin()) + 1;
  }
  s.render->preview_capture_type = Capture_Type(0);
  frame();
  // keys[10] is the first of the two Depth rows; it must go when another type is shown.
  EXPECT_FALSE(drew(label(keys[10])));
}

TEST_F(Render_Tab, SearchTextShowsTheSearchableList) {
  Setup s = render_setup();
  // With type 0 on the button, the name of type 2 can come only from the open list, so its
  // presence and later absence describe the list alone.
  s.render->preview_capture_type = Capture_Type(0);
  frame();
  open_capture_types();
  const std::string other(nodes::capture_type_display_name(Capture_Type(2)));
  ASSERT_TRUE(drew(other));
  h.type("zzzz");  // the box took the keyboard when the list opened
  frame();
  frame();
  EXPECT_FALSE(drew(other));  // the marked list gave way to the filtered one
}

// The capture-type list opened on frames of three seconds each, with key
// bindings on letters of the typed search.
class Slow_Capture_List : public Render_Tab {
 protected:
  bool popup_open() { return any_popup_open(); }
  // Opens the list, types "shad" in two slow frames and ends with `key`;
  // the capture type shown afterwards.
  Capture_Type type_then(qui::Key key) {
    Setup s = render_setup();
    // Three of the four letters typed below are bound to commands. Those commands are passed to
    // frame() as `pending`, so an empty result means that the letters went to the search box and
    // triggered nothing.
    for (const char* k : {"a", "d", "h"}) qui::add_shortcut(&h.ctx->io.shortcuts, k, std::string("bound-") + k);
    const std::vector<std::string> bound{"bound-a", "bound-d", "bound-h"};
    s.render->preview_capture_type = Capture_Type::Smoke;
    frame();
    frame_seconds = 3;
    open_capture_types();
    EXPECT_TRUE(popup_open());
    h.type("sh");
    EXPECT_EQ(frame({}, bound), std::vector<std::string>{}) << "a key binding ran";
    h.type("ad");
    EXPECT_EQ(frame({}, bound), std::vector<std::string>{}) << "a key binding ran";
    frame();
    // The matched part "Shad" is drawn as a text of its own, which leaves "ow Shapes" as a
    // separate record.
    EXPECT_TRUE(drew("ow Shapes")) << "Shadow Shapes, its matched letters drawn apart";
    EXPECT_FALSE(drew(nodes::capture_type_display_name(Capture_Type::Render_All))) << "the typing filtered the list";
    h.tap(key);
    frame();
    EXPECT_FALSE(popup_open());
    return s.render->preview_capture_type;
  }
};

TEST_F(Slow_Capture_List, EnterChoosesTheFirstMatchAndCloses) {
  EXPECT_EQ(type_then(qui::Key::Return), Capture_Type::Shapes_Shadow_RGB);
}

TEST_F(Slow_Capture_List, EscapeClosesWithoutAChoice) {
  // Typing filters the list without changing the type, so after Escape the type is still the one
  // shown before the list was opened.
  EXPECT_EQ(type_then(qui::Key::Escape), Capture_Type::Smoke);
}

TEST_F(Render_Tab, OnSlowFramesTheMarkedCaptureListTakesUpAndEscape) {
  Setup s = render_setup();
  s.render->preview_capture_type = Capture_Type::Smoke;
  frame();
  frame_seconds = 3;
  open_capture_types();
  h.tap(qui::Key::Up);
  frame();
  EXPECT_EQ(s.render->preview_capture_type, Capture_Type::Render_All);
  ASSERT_TRUE(any_popup_open());
  h.tap(qui::Key::Escape);
  frame();
  EXPECT_FALSE(any_popup_open());
  // Escape closes the list but does not take back the step made by Up, which was applied when the
  // key was handled. This differs from the filtered list, where the typing chooses nothing until
  // Enter.
  EXPECT_EQ(s.render->preview_capture_type, Capture_Type::Render_All);
}

// Keys typed into the capture-type list during one slow frame act together
// in the next: two Downs and Enter move two types on and close the list,
// a lone Escape closes it; in the filtered list Down then Enter chooses the
// second match.
TEST_F(Render_Tab, OnSlowFramesTheKeysOfAFrameActTogether) {
  Setup s = render_setup();
  // Sends all the keys first and then runs one frame. An empty event queue afterwards shows that
  // the frame took the whole burst and did not put a key off to the next one.
  const auto burst = [&](std::initializer_list<qui::Key> keys) {
    for (qui::Key k : keys) h.tap(k);
    frame();
    EXPECT_TRUE(h.ctx->io.queued_events.empty()) << "a key waited for another frame";
  };
  s.render->preview_capture_type = Capture_Type::Smoke;
  frame();
  frame_seconds = 3;
  h.queue_input(true);
  open_capture_types();
  ASSERT_TRUE(any_popup_open());
  burst({qui::Key::Down, qui::Key::Down, qui::Key::Return});
  EXPECT_FALSE(any_popup_open());
  // Two steps on from Smoke, with the remainder to follow the ring past the last type.
  EXPECT_EQ(int(s.render->preview_capture_type), (int(Capture_Type::Smoke) + 2) % nodes::CAPTURE_TYPE_COUNT);

  open_capture_types();
  ASSERT_TRUE(any_popup_open());
  burst({qui::Key::Escape});
  EXPECT_FALSE(any_popup_open());

  std::vector<Capture_Type> chosen;
  // The order of the rounds matters. The first types "sha" and presses Enter, taking the first
  // match. The second types nothing, since the list still has that search, and presses Down before
  // Enter, taking the second.
  for (const bool down : {false, true}) {
    s.render->preview_capture_type = Capture_Type::Smoke;
    frame();
    open_capture_types();
    if (!down) h.type("sha");  // the list keeps its search for its next opening
    for (int i = 0; i < 3; ++i) frame();  // until the filtered list shows whole
    // The search "sha" is matched and drawn apart, so the rest of "Shadow Shapes" is "dow Shapes".
    // Seeing it in the second round as well confirms that the search was kept.
    ASSERT_TRUE(drew("dow Shapes")) << down;
    if (down)
      burst({qui::Key::Down, qui::Key::Return});
    else
      burst({qui::Key::Return});
    EXPECT_FALSE(any_popup_open());
    chosen.push_back(s.render->preview_capture_type);
  }
  EXPECT_NE(chosen[0], Capture_Type::Smoke);
  EXPECT_NE(chosen[1], Capture_Type::Smoke);
  EXPECT_NE(chosen[0], chosen[1]) << "Down then Enter chooses the second match";
}

// The capture types the last frame showed as chosen: on the selector's
// button in the header, and marked in the open list.
struct Shown_Choice {
  // Either string stays empty when the last frame drew no such text, so a missing button name or
  // mark fails the comparison and does not pass unseen.
  std::string button, marked;
};

// The frame that takes a burst of Up and Down in the list of all types
// draws the choice they made, on the button and in the list: the preview of
// the new type renders after that frame, not before the list answers.
TEST_F(Render_Tab, TheFrameThatTakesTheListsKeysShowsTheirChoice) {
  Setup s = render_setup();
  // Reads both answers from what the last frame drew, not from the node. That is the point of the
  // test: the node could already hold the new type while the screen still shows the old one.
  const auto shown = [&] {
    Shown_Choice c;
    // The capture-type button: the right half of the selectors.
    const int32_t left = HEADER.x + HEADER.w - 24 - spacing() - 90 - spacing() - 24 - spacing() - 190;
    for (const ui_harness::Text_Record& text : h.texts)
      if (!text.text.empty() && text.pen.y < float(HEADER.y + HEADER.h) && text.pen.x >= float(left + 190 / 2) &&
          text.pen.x < float(left + 190))
        c.button = text.text;
    // A list entry counts as marked when the start of its text lies inside a rect drawn in the
    // highlight colour.
    const qui::Color mark = h.ctx->style.color(qui::Color_Id::Widget_Highlight);
    for (int t = 0; t < nodes::CAPTURE_TYPE_COUNT; ++t) {
      const std::string name(nodes::capture_type_display_name(Capture_Type(t)));
      for (const ui_harness::Text_Record& text : h.texts) {
        if (text.text != name) continue;
        for (const ui_harness::Record& r : h.with_color(mark))
          if (text.pen.x >= r.rect.x && text.pen.x < r.rect.x + r.rect.w && text.pen.y > r.rect.y &&
              text.pen.y <= r.rect.y + r.rect.h)
            c.marked = name;
      }
    }
    return c;
  };
  struct Case {
    std::vector<qui::Key> keys;
    int steps;
  };
  // The steps are added to Smoke without wrapping, so each case must stay inside the range of
  // types: one up, one down and three down do.
  for (const Case& c : {Case{{qui::Key::Down}, 1}, Case{{qui::Key::Up}, -1},
                        Case{{qui::Key::Down, qui::Key::Down, qui::Key::Down}, 3}}) {
    s.render->preview_capture_type = Capture_Type::Smoke;
    frame_seconds = 1.0 / 60;
    frame();
    frame_seconds = 3;
    h.queue_input(true);
    open_capture_types();
    frame();
    ASSERT_TRUE(any_popup_open());
    ASSERT_EQ(shown().marked, nodes::capture_type_display_name(Capture_Type::Smoke));
    for (qui::Key k : c.keys) h.tap(k);
    frame();
    const std::string expected(
        nodes::capture_type_display_name(Capture_Type(int(Capture_Type::Smoke) + c.steps)));
    EXPECT_EQ(int(s.render->preview_capture_type), int(Capture_Type::Smoke) + c.steps);
    const Shown_Choice now = shown();
    EXPECT_EQ(now.marked, expected) << c.steps << " steps: the list";
    // The narrow button cuts a long name short with an ellipsis.
    const std::string_view cut = std::string_view(now.button).substr(0, now.button.find("..."));
    EXPECT_TRUE(!cut.empty() && expected.starts_with(cut) && now.button != "Smoke")
        << c.steps << " steps: the button shows " << now.button;
    // Closes the list so that the next case's click opens it; a click on the button of an open
    // list would close it.
    h.tap(qui::Key::Escape);
    frame();
    ASSERT_FALSE(any_popup_open());
    h.queue_input(false);
  }
}

// ---------------------------------------------------------------- rows

class Capture_Value_Row : public Render_Tab {
 protected:
  void row(Node_Render* render, std::string_view key) {
    // Draws a single settings row without the rest of the tab, so drew() sees no text from the
    // selectors or from other rows. The label cell is 90 pixels wide and the row 20 high.
    h.frame([&] {
      qui::push_layout(h.ctx, {0, 0, 400, 200}, {0, 0});
      const qui::Unit widths[] = {qui::Unit(90), qui::Unit(0)};
      const qui::Unit heights[] = {qui::Unit(20)};
      qui::layout_row(h.ctx, widths, heights, true);
      capture_value_row(h.ctx, render, key);
      qui::drop_layout(h.ctx);
    });
  }
};

TEST_F(Capture_Value_Row, WidgetsByKind) {
  Setup s = render_setup();
  const int64_t blend = s.render->info->parameter_name_map.at("render.common.blend_mode");
  const std::vector<std::string> names = graph::get_parameter_enum_strings(s.render, blend);
  // Checked first because names[1] is read below.
  ASSERT_GE(names.size(), 2u);
  // Value 1 is stored so that the drop-down has to show the second name, not whichever comes
  // first.
  graph::set_parameter_integer(s.render, blend, 1);
  row(s.render, "render.common.blend_mode");
  EXPECT_TRUE(drew(names[1]));
  row(s.render, "render.common.render_volume");
  EXPECT_TRUE(drew("Enabled"));
  row(s.render, "filename");  // a text: no widget of its kind here
  EXPECT_TRUE(drew("???"));
}

TEST_F(Capture_Value_Row, SliderBoundsFollowTheParameterBoundsKind) {
  Setup s = render_setup();
  struct Case {
    const char* key;  // bounds kind in the comment
    double set, kept;
  };
  // No slider is dragged: drawing the row is enough to bring a stored value into its bounds. With
  // both sides fixed at 0.1 and 8, 20 becomes 8 and -3 becomes 0.1. With just the lower side fixed
  // at 0, -5 becomes 0 while 5000 stays. With both sides free, 5 and -5 stay as they are.
  const Case cases[] = {
      {"render.six_point.six_points_exposure", 5, 5},  // 0: both sides free
      {"render.six_point.six_points_exposure", -5, -5},
      {"render.motion_vector.outer_blur_radius", 20, 8},  // 1: neither
      {"render.motion_vector.outer_blur_radius", -3, 0.1},
      {"render.depth.depth_min", 5000, 5000},  // 3: the upper side free
      {"render.depth.depth_min", -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.set));
    const int64_t p = s.render->info->parameter_name_map.at(c.key);
    const graph::Parameter_Info* info = s.render->info->registry->get_parameter_info(s.render->info, p);
    // The value is reached through a raw pointer below, so the parameter must really be a double.
    ASSERT_EQ(info->type(), graph::type_of<double>());
    // The offset is applied from the graph::Node base, hence the cast to it before the bytes are
    // counted. Writing through the pointer bypasses the setter, so the out-of-range value is still
    // there when the row is drawn.
    auto* value = reinterpret_cast<double*>(reinterpret_cast<char*>(static_cast<graph::Node*>(s.render)) + info->offset);
    *value = c.set;
    row(s.render, c.key);
    EXPECT_EQ(*value, c.kept);
  }
}

// A stored bounds override past a fixed bound (a file may hold one): the
// row's slider stops at the fixed bound, as every value widget does, and
// within the override elsewhere.
TEST_F(Capture_Value_Row, AStoredOverridePastAFixedBoundStopsTheSliderThere) {
  Setup s = render_setup();
  struct Case {
    const char* key;
    std::array<double, 2> stored;
    double set, kept;
  };
  const Case cases[] = {
      {"render.motion_vector.outer_blur_radius", {0.1, 50}, 20, 8},  // fixed 0.1 to 8
      {"render.motion_vector.outer_blur_radius", {-5, 8}, -3, 0.1},
      {"render.motion_vector.outer_blur_radius", {0.1, 50}, 5, 5},
      {"render.depth.depth_min", {-10, 100}, -5, 0},       // fixed below at 0, free above
      {"render.depth.depth_min", {-10, 100}, 5000, 5000},  // the free side passes the override
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.set));
    const int64_t p = s.render->info->parameter_name_map.at(c.key);
    const graph::Parameter_Info* info = s.render->info->registry->get_parameter_info(s.render->info, p);
    auto* value =
        reinterpret_cast<double*>(reinterpret_cast<char*>(static_cast<graph::Node*>(s.render)) + info->offset);
    // The stored range does not widen a fixed side: with {0.1, 50} a value of 20 still ends at 8,
    // and with {-10, 100} a value of -5 ends at 0. On a free side it does not limit either, so
    // 5000 passes the stored 100.
    s.render->bounds_overrides[p] = c.stored;
    *value = c.set;
    row(s.render, c.key);
    EXPECT_EQ(*value, c.kept);
    // Removed so that the override does not stay on the node for the following cases.
    s.render->bounds_overrides.erase(p);
  }
}

TEST_F(Capture_Value_Row, AValueOutsideTheEnumerationShowsNothingAndIsKept) {
  Setup s = render_setup();
  auto& mode = s.render->render.common.blend_mode;
  using Mode = std::remove_reference_t<decltype(mode)>;
  // A number that no name belongs to. The row is drawn three times, so a widget that wrote a
  // corrected value back in any of these frames would be caught.
  mode = Mode(99);
  const std::vector<std::string> names = graph::get_parameter_enum_strings(
      s.render, s.render->info->parameter_name_map.at("render.common.blend_mode"));
  for (int i = 0; i < 3; ++i) row(s.render, "render.common.blend_mode");
  EXPECT_EQ(int(mode), 99);
  for (const std::string& n : names) EXPECT_FALSE(drew(n)) << n;
}

// ---------------------------------------------------------------- crop

class Crop : public Render_Tab {
 protected:
  // One handle alone over an image of `size`.
  void handle(uint64_t crop_id, std::string_view label, std::array<int32_t, 2> pos, std::array<int32_t, 2> dir,
              Node_Camera* camera, std::array<int32_t, 2> size) {
    // Calls the handle's function directly, without the tab. `crop_id` is the key under which
    // crop_offsets keeps the drag state, so a test can set or read the offsets under the same id.
    h.frame([&] { capture_camera_gizmo(h.ctx, crop_id, label, pos, dir, camera, size); });
  }
};

TEST_F(Crop, DraggingRightWithoutFitAppliesAtOnce) {
  Setup s = render_setup();
  config::preferences.show_viewport_render_settings = false;
  s.camera->scale_to_fit = false;
  s.camera->display_scale_multiplier = 50;
  frame();
  const qui::Rect I = viewport_rect;
  ASSERT_EQ(I.w, 960);
  ASSERT_EQ(I.h, 540);
  // The right handle's place: on the image's right edge and halfway down, (540 - 2) / 2 = 269
  // below its top. The pointer lands one pixel right and three below that, inside the handle, as
  // the resize cursor confirms.
  const std::array<int32_t, 2> pos{I.x + I.w, I.y + (I.h - 2) / 2};
  h.move({pos[0] + 1, pos[1] + 3});
  frame();
  EXPECT_EQ(h.ctx->io.mouse_cursor, qui::Mouse_Cursor::Horizontal_Resize);
  h.press();
  frame();
  h.move({pos[0] + 11, pos[1] + 3});
  frame();
  // The pointer moved 10 pixels. The image stays centred, so both sides move, and at half size
  // each screen pixel is two image pixels: 10 x 2 x 2 = 40 added to 1920.
  EXPECT_EQ(s.camera->display_resolution.w.value, 1960);
  EXPECT_EQ(s.camera->display_resolution.h.value, 1080);
  EXPECT_NEAR(s.camera->exposed.field_of_view, 61.028, 0.0005);
  // The half angle's tangent grows with the width, so the picture's scale is kept and the frame
  // just shows more at the sides. tan(30°) x 1960 / 1920 gives a half angle of about 30.514°,
  // hence 61.028.
  EXPECT_DOUBLE_EQ(s.camera->exposed.field_of_view,
                   2 * std::atan(1960.0 / 1920 * std::tan(M_PI / 6)) * 180 / M_PI);
  h.release();
  frame();
  // The same id the tab derives for its own handles. The offset is back at zero because it has
  // been turned into resolution; left in place it would be applied again.
  const uint64_t crop = qui::hash_label(viewport_id, "#crop");
  EXPECT_EQ(crop_offsets(h.ctx, crop)->x, 0);
}

TEST_F(Crop, DraggingTopWithFitMovesTheFrameAndAppliesOnRelease) {
  Setup s = render_setup();
  config::preferences.show_viewport_render_settings = false;
  content = {0, 24, 960, 700};  // fitted: 960 x 540, 80 pixels below the top
  frame();
  const qui::Rect I = viewport_rect;
  ASSERT_EQ(I, (qui::Rect{0, 104, 960, 540}));
  const uint64_t crop = qui::hash_label(viewport_id, "#crop");
  const int32_t x = I.x + (I.w - 2) / 2;
  h.move({x, I.y - 1});
  frame();
  h.press();
  frame();
  h.move({x, I.y + 299});
  frame();
  // The pointer went 300 pixels down, more than half the image. At half size the least height of 8
  // is 4 screen pixels, so the offset stops at (540 - 4) / 2 = 268. On the top handle a positive
  // offset shrinks the frame, as y grows downwards.
  EXPECT_EQ(crop_offsets(h.ctx, crop)->y, 268);  // the height clamped to 8
  EXPECT_EQ(I.h - 2 * crop_offsets(h.ctx, crop)->y, 4);
  EXPECT_EQ(s.camera->display_resolution.h.value, 1080);  // nothing applied while dragging
  h.release();
  frame();
  EXPECT_EQ(s.camera->display_resolution.w.value, 1920);
  EXPECT_EQ(s.camera->display_resolution.h.value, 8);
  // The field of view follows the width, so a change of height alone leaves it at 60.
  EXPECT_EQ(s.camera->exposed.field_of_view, 60);
  EXPECT_EQ(crop_offsets(h.ctx, crop)->y, 0);
}

TEST_F(Crop, ConversionByProjectionAndHandle) {
  struct Case {
    const char* what;
    Camera_Projection projection;
    Crop_Offsets offsets;
    double w, h, fov, ortho;
  };
  const double fov_2400 = 2 * std::atan(2400.0 / 1920 * std::tan(M_PI / 6)) * 180 / M_PI;
  // The image is half the resolution and both sides move, so an offset counts four times: 120
  // gives 1920 + 480 = 2400, -50 at the top gives 1080 + 200 = 1280, and 50 gives 880. The
  // orthographic width scales likewise, 10 x 2400 / 1920 = 12.5. An offset of -1000 would give a
  // negative width and stops at 8. A `fov` of -1 means that the field of view is not compared.
  const Case cases[] = {
      {"orthographic widened", Camera_Projection::Orthographic, {120, 0}, 2400, 1080, 60, 12.5},
      {"corner: both sides, the width's ratio", Camera_Projection::Perspective, {120, -50}, 2400, 1280, fov_2400, 10},
      {"corner on an orthographic camera", Camera_Projection::Orthographic, {120, 50}, 2400, 880, 60, 12.5},
      {"narrowed below 8 stops at 8", Camera_Projection::Perspective, {-1000, 0}, 8, 1080, -1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node_Camera camera{};
    camera.display_resolution = {{1920}, {1080}};
    camera.projection = c.projection;
    camera.exposed.field_of_view = 60;
    camera.exposed.orthographic_width = 10;
    camera.scale_to_fit = false;
    // The offsets are written under this id as a drag would leave them. No button is held and the
    // camera is not fitted, so drawing the handle once applies them, and they must read zero
    // afterwards.
    const uint64_t crop = 0x1234;
    *crop_offsets(h.ctx, crop) = c.offsets;
    const bool corner = c.offsets.y != 0;
    handle(crop, corner ? "#top_right" : "#right", {500, 300}, {1, corner ? 1 : 0}, &camera, {960, 540});
    EXPECT_EQ(camera.display_resolution.w.value, c.w);
    EXPECT_EQ(camera.display_resolution.h.value, c.h);
    if (c.fov >= 0) {
      EXPECT_DOUBLE_EQ(camera.exposed.field_of_view, c.fov);
    }
    EXPECT_DOUBLE_EQ(camera.exposed.orthographic_width, c.ortho);
    EXPECT_EQ(crop_offsets(h.ctx, crop)->x, 0);
    EXPECT_EQ(crop_offsets(h.ctx, crop)->y, 0);
  }
}

TEST_F(Crop, NothingChangesForAnEmptyImageOrResolution) {
  // The first resolution has a height of less than one pixel and the second no width. The offsets
  // of 10 would change a usable resolution, so unchanged values show that the conversion was
  // skipped.
  for (const std::array<double, 2> res : {std::array<double, 2>{1920, 0.4}, std::array<double, 2>{0, 1080}}) {
    Node_Camera camera{};
    camera.display_resolution = {{res[0]}, {res[1]}};
    camera.exposed.field_of_view = 60;
    *crop_offsets(h.ctx, 7) = {10, 10};
    handle(7, "#right", {100, 100}, {1, 0}, &camera, {960, 540});
    EXPECT_EQ(camera.display_resolution.w.value, res[0]);
    EXPECT_EQ(camera.display_resolution.h.value, res[1]);
  }
  Node_Camera camera{};
  camera.display_resolution = {{1920}, {1080}};
  // An image without width gives no ratio between screen and resolution pixels, so the camera has
  // to stay as it is.
  handle(8, "#right", {100, 100}, {1, 0}, &camera, {0, 540});
  EXPECT_EQ(camera.display_resolution.w.value, 1920);
}

TEST_F(Crop, HandleLengthFollowsTheFrame) {
  Node_Camera camera{};
  camera.display_resolution = {{1920}, {1080}};
  camera.scale_to_fit = true;
  const qui::Color fill = h.ctx->style.color(qui::Color_Id::Node_Camera);
  struct Case {
    std::array<int32_t, 2> size;
    float length;
  };
  // A small frame gets a shorter handle: 9 pixels for 30 x 30 against 18 for 960 x 540. The stub
  // is half of that in whole pixels, 4 and 9.
  for (const Case& c : {Case{{30, 30}, 9}, Case{{960, 540}, 18}}) {
    handle(9, "#right", {200, 200}, {1, 0}, &camera, c.size);
    // The handle is found by the camera node's colour and consists of two rects, the bar along the
    // edge first and the stub second.
    const auto bars = h.with_color(fill);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].rect.h, c.length);  // along the right edge
    EXPECT_EQ(bars[0].rect.w, 2.0f);
    EXPECT_EQ(bars[1].rect.w, float(int32_t(c.length) / 2));  // the stub across it
  }
}

TEST_F(Crop, IdleFramesLeaveTheCameraBytesAlone) {
  Setup s = render_setup();
  config::preferences.show_viewport_render_settings = false;
  s.camera->scale_to_fit = false;
  // The zoom, angle and resolution are chosen uneven, so that the image's size in whole pixels
  // cannot be turned back into them exactly. A frame that recomputed the camera from the screen
  // would shift these values.
  s.camera->display_scale_multiplier = 73;
  s.camera->exposed.field_of_view = 47.123456789;
  s.camera->display_resolution = {{1917.3}, {1081.6}};
  frame();
  std::vector<uint8_t> before(sizeof(nodes::Node_Camera_Exposed) + sizeof(graph::Image_Dimensions));
  // Copies the raw bytes of both parts, so the comparison is exact to the last bit and no rounding
  // is tolerated. The first snapshot is taken after one frame has run.
  auto snapshot = [&] {
    std::vector<uint8_t> b(before.size());
    std::memcpy(b.data(), &s.camera->exposed, sizeof(nodes::Node_Camera_Exposed));
    std::memcpy(b.data() + sizeof(nodes::Node_Camera_Exposed), &s.camera->display_resolution,
                sizeof(graph::Image_Dimensions));
    return b;
  };
  before = snapshot();
  for (int i = 0; i < 100; ++i) frame();
  EXPECT_EQ(snapshot(), before);
}

// ---------------------------------------------------------------- empty-state box

class Empty_Box : public ::testing::Test {
 protected:
  ui_harness::Harness h{{.window_size = {1200, 800}}};
  // The text column the box leaves queued, after `before` queued rects.
  std::vector<qui::Rect> run(qui::Rect body, const std::vector<qui::Rect>& before, size_t take) {
    // Queues `before`, lets the box add its text column, then takes `take` rects in the order the
    // layout hands them out. Nothing else is laid out, so the order of the result is that of the
    // queue.
    std::vector<qui::Rect> out;
    h.frame([&] {
      qui::push_layout(h.ctx, body, {0, 0});
      for (const qui::Rect& r : before) qui::layout_queue_rect(h.ctx, r);
      empty_view_panel(h.ctx, "empty_capture_view");
      for (size_t i = 0; i < take; ++i) out.push_back(qui::layout_next(h.ctx));
      qui::drop_layout(h.ctx);
    });
    return out;
  }
};

TEST_F(Empty_Box, CentredBoxIconColumnAndTextColumn) {
  const int32_t s = h.ctx->style.size(qui::Size_Id::Spacing_X);
  const auto r = run({0, 0, 1001, 500}, {}, 1);
  // The box is 490 x 130 and centred: (1001 - 490) / 2 is 255 in whole pixels and (500 - 130) / 2
  // = 185. The icon column takes 162 pixels and a spacing, and the text column gets the rest of
  // the width at full height.
  EXPECT_EQ(r[0], (qui::Rect{255 + 162 + s, 185, 490 - 162 - s, 130}));
  qui::set_ui_scale(h.ctx, 2);
  // Read again after the scale changed, since the style's spacing may differ now. The box, its
  // icon column and its height are all doubled: 980, 324 and 260.
  const int32_t s2 = h.ctx->style.size(qui::Size_Id::Spacing_X);
  const auto big = run({0, 0, 1001, 500}, {}, 1);
  EXPECT_EQ(big[0], (qui::Rect{(1001 - 980) / 2 + 324 + s2, (500 - 260) / 2, 980 - 324 - s2, 260}));
}

TEST_F(Empty_Box, RectsQueuedBeforeComeOutAfterTheTextColumn) {
  const qui::Rect a{1, 2, 3, 4}, b{5, 6, 7, 8};
  // The newest rect comes out first: the text column, queued last, then b, then a. The box must
  // leave the rects queued before it in place and in order.
  const auto r = run({0, 0, 1001, 500}, {a, b}, 3);
  EXPECT_EQ(r[0].y, 185);
  EXPECT_EQ(r[1], b);
  EXPECT_EQ(r[2], a);
}

TEST_F(Empty_Box, AFullQueueHandsBackTheNewestRect) {
  std::vector<qui::Rect> queued;
  // Sixteen rects fill the queue, so the box's own rect finds no room. The newest is number 15, at
  // x = 150 and 500 x 100 in size, and the icon and text columns are cut from that one.
  for (int i = 0; i < 16; ++i) queued.push_back({i * 10, 0, 500, 100});
  const int32_t s = h.ctx->style.size(qui::Size_Id::Spacing_X);
  const auto r = run({0, 0, 1001, 500}, queued, 1);
  // The box was not taken: its columns lie in the newest queued rect.
  EXPECT_EQ(r[0], (qui::Rect{150 + 162 + s, 0, 500 - 162 - s, 100}));
}

}  // namespace

