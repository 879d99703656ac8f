// The Export tab on the headless UI harness: which Render node it previews,
// the chooser, the missing steps, the menu bar's row and channel buttons,
// the playback clock and the time ruler. The player is replaced by a
// recorder, so no GL is needed; frame files are written by the export's own
// image writer.
#include "flamelux2/ui_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "export_fixture.h"
#include "flamelux2/export_preview.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/update_frame.h"
#include "graph/node.h"
#include "qui/layout.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using ui_harness::Harness;
using Mode = nodes::Export_Image_Mode;

// Counts since SetUp, which zeroes it: a frame that shows the preview adds one, a frame that shows
// missing steps adds none.
int player_calls = 0;
// Takes the player's layout cell as well as counting, so that widgets laid out after it do not
// land in the player's place.
void recording_player(qui::Context* ctx, Export_Preview_State*, nodes::Node_Render*) {
  ++player_calls;
  qui::layout_next(ctx);
}

class Export_Tab : public ::testing::Test {
 protected:
  // The tab works from globals as well as from the fixture's members, so each one is set to a
  // known value here. The scene comes first because current_project points into it.
  void SetUp() override {
    scene = std::make_unique<export_test::Scene>();
    current_project = scene->project;
    init_ui_node_registry();
    export_state = Export_State{};
    export_preview_playing = false;
    export_panel_player = recording_player;
    player_calls = 0;
    dir = export_test::temp_directory();
  }
  // The order matters: image writes still in flight finish before the export state is cancelled
  // and replaced, and current_project is cleared before the scene that holds the project is
  // destroyed.
  void TearDown() override {
    export_test::wait_pending();
    export_cancel(&export_state);
    export_state = Export_State{};
    export_panel_player = ui_export_preview;
    export_preview_playing = false;
    current_project = nullptr;
    scene.reset();
  }

  graph::Graph_Context* graph() const { return scene->project->graph; }

  // A Render node with a directory, a linked four-channel row "beauty" and
  // a flipbook of 4 x 2 frames.
  nodes::Node_Render* ready_node() {
    nodes::Node_Render* n = scene->render();
    scene->row(n, "beauty", 4);
    n->directory = dir;
    n->filename = "frame_###";
    n->file_type = nodes::Exported_Image_File_Type::Png;
    n->export_mode = Mode::Flipbook;
    // An image of 8 x 4 pixels in 4 columns and 2 rows gives eight frames of 2 x 2. write_frame_0
    // passes the same 8 x 4, so keep the two in step.
    n->cached_sizes.flipbook_size = {{8}, {4}};
    n->cached_sizes.flipbook_col_row = {graph::Integer{4}, graph::Integer{2}};
    return n;
  }
  // The node's frame-0 files as the export writes them.
  void write_frame_0(nodes::Node_Render* n) {
    // The export state is reset afterwards, so the tab sees the file on disk and no trace of an
    // export. A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(write_singlelayer_image(export_test::group_without_gl(n, {8, 4}, 1), 0));
    for (qam::Status s : export_test::wait_pending()) ASSERT_EQ(s, qam::Status::COMPLETED);
    export_cancel(&export_state);
    export_state = Export_State{};
  }

  // Ends at y 24, exactly where frame() starts the inner layout, so the menu bar and the tab's
  // body do not overlap.
  static constexpr qui::Rect STRIP{300, 0, 500, 24};
  // One frame of the tab under a 24-pixel strip at `time`.
  void frame(std::optional<double> time = std::nullopt) {
    h.frame(
        [&] {
          qui::push_layout(h.ctx, {0, 0, 800, 600}, {0, 0});
          qui::push_layout(h.ctx, {0, 24, 800, 576}, {0, 0});
          ui_export(h.ctx, STRIP, &state);
          qui::pop_layout(h.ctx);
          qui::drop_layout(h.ctx);
        },
        time);
  }
  bool drew(std::string_view text) const { return h.text(text) != nullptr; }
  // Whether the frame's texts, wrapped lines joined by spaces, hold `text`.
  bool drew_wrapped(std::string_view text) const {
    // Each text is followed by one space, so a sentence broken over two lines is still found
    // whole.
    std::string all;
    for (const ui_harness::Text_Record& t : h.texts) all += t.text + " ";
    return all.find(text) != std::string::npos;
  }
  bool strip_is_empty() const {
    // A rectangle counts if it ends at or above y 24 and starts at x 300 or further right. One
    // that reaches down into the body is ignored, and so is one without width.
    for (const ui_harness::Record& r : h.records)
      if (r.rect.y + r.rect.h <= float(STRIP.h) && r.rect.x >= float(STRIP.x) && r.rect.w > 0) return false;
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.pen.y <= float(STRIP.h) && t.pen.x >= float(STRIP.x)) return false;
    return true;
  }
  void click_text(std::string_view text) {
    // The position comes from the last frame drawn, so that frame must have shown the text. The
    // click takes effect in the caller's next frame().
    const ui_harness::Text_Record* t = h.text(text);
    ASSERT_NE(t, nullptr) << text;
    // The pointer arrives one frame before the click: an earlier widget
    // takes the hover only in the frame after the pointer left a later one.
    h.move({int32_t(t->pen.x) + 2, int32_t(t->pen.y) - 4});
    frame();
    h.click();
  }

  std::unique_ptr<export_test::Scene> scene;
  Harness h{{.window_size = {800, 600}}};
  Export_Preview_State state;
  std::string dir;
};

TEST_F(Export_Tab, WithoutRenderNodeAsksForOneAndLeavesTheStripEmpty) {
  frame();
  EXPECT_TRUE(drew_wrapped("To enable the export preview please do the following on the node graph:"));
  EXPECT_TRUE(drew_wrapped("Create a \"Render\" node and attach a Camera and Scene"));
  EXPECT_TRUE(strip_is_empty());
  EXPECT_EQ(player_calls, 0);
}

TEST_F(Export_Tab, ChooserListsRenderNodesAndAClickMakesOneActiveAndFront) {
  nodes::Node_Render* hero = scene->render();
  hero->label = "Hero";
  nodes::Node_Render* unnamed = scene->render();
  // Two Render nodes with neither active leave the choice open, which brings up the chooser; a
  // lone one would be previewed straight away.
  graph()->active_node_id = 0;
  const int32_t z_before = graph()->max_z_index;
  frame();
  EXPECT_TRUE(drew_wrapped("Select an Render node to show the preview of:"));
  EXPECT_TRUE(drew("Hero"));
  EXPECT_TRUE(drew(unnamed->info->label));  // listed under the type's label
  EXPECT_TRUE(strip_is_empty());
  EXPECT_EQ(export_panel_render_node(graph()), nullptr);

  click_text("Hero");
  // This frame delivers the click: the node becomes active and moves one above the old highest z
  // index, and the graph's maximum rises with it.
  frame();
  EXPECT_EQ(graph()->active_node_id, hero->id);
  EXPECT_EQ(hero->z_index, z_before + 1);
  EXPECT_EQ(graph()->max_z_index, z_before + 1);
  frame();
  EXPECT_TRUE(drew("Scale to Fit"));  // its menu bar from the next frame on
}

TEST_F(Export_Tab, ALoneRenderNodeIsPreviewedWhileAnotherNodeStaysActive) {
  nodes::Node_Render* render = ready_node();
  graph::Node* other = graph::new_node(graph()->registry, graph::type_of<nodes::Node_Scene>());
  ASSERT_TRUE(graph::add_node_without_selecting(graph(), other));
  // The active node is no Render node, so the only Render node is the fallback. Previewing it must
  // not change the selection, which is checked after the frame.
  graph()->active_node_id = other->id;
  EXPECT_EQ(export_panel_render_node(graph()), render);
  // A disabled Render node is not counted: none is left to preview.
  render->disabled = true;
  EXPECT_EQ(export_panel_render_node(graph()), nullptr);
  render->disabled = false;
  frame();
  EXPECT_EQ(graph()->active_node_id, other->id);
  EXPECT_TRUE(drew("Scale to Fit"));
  EXPECT_TRUE(drew("beauty"));
}

TEST_F(Export_Tab, MissingStepsInTheOrderTheUserActs) {
  nodes::Node_Render* bare = scene->render();
  EXPECT_EQ(export_missing_steps(bare),
            (std::vector<std::string>{"Set a directory on the Render node", "Add capture type on Render node"}));

  nodes::Node_Render* n = ready_node();
  // The row still exists but nothing feeds it, so the link step appears in place of the capture
  // type step and names the row.
  for (nodes::Node_Render_Channel& c : n->rows[0]->dst.channels) nodes::node_render_unlink_channels(&c);
  EXPECT_EQ(export_missing_steps(n), (std::vector<std::string>{
                                         "Link source outputs to beauty inputs on Render node's capture types"}));
  // One link is enough, even from source channel 2 to destination channel 3; the only thing still
  // missing is the exported file.
  nodes::node_render_link_channels(&n->rows[0]->src.channels[2], &n->rows[0]->dst.channels[3]);
  EXPECT_EQ(export_missing_steps(n), std::vector<std::string>{"Click the Export Now button on the Render node"});

  write_frame_0(n);
  EXPECT_TRUE(export_missing_steps(n).empty());
  // The file is there, the directory is not: only the directory is asked for.
  const std::string kept = n->directory;
  n->directory.clear();
  const std::vector<std::string> steps = export_missing_steps(n);
  n->directory = kept;
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "Set a directory on the Render node");
}

TEST_F(Export_Tab, MissingStepsShowInTheBoxAndThePreviewOnceTheFileExists) {
  nodes::Node_Render* n = ready_node();
  frame();
  EXPECT_TRUE(drew_wrapped("To enable the export preview please do the following actions:"));
  EXPECT_TRUE(drew_wrapped("Click the Export Now button on the Render node"));
  EXPECT_EQ(player_calls, 0);
  write_frame_0(n);
  frame();
  EXPECT_EQ(player_calls, 1);
  EXPECT_FALSE(drew_wrapped("Click the Export Now button"));
}

TEST_F(Export_Tab, PreviewedRowIndexIsClampedToTheRows) {
  nodes::Node_Render* n = ready_node();
  scene->row(n, "second", 4);
  scene->row(n, "third", 4);
  struct Case {
    int64_t index, clamped;
  };
  // Three rows allow indices 0 to 2. Drawing the tab writes the clamped value back to the node, so
  // 5 is stored as 2 and -1 as 0.
  for (const Case c : {Case{5, 2}, Case{-1, 0}, Case{1, 1}}) {
    n->export_preview_idx = c.index;
    frame();
    EXPECT_EQ(n->export_preview_idx, c.clamped) << c.index;
  }
}

TEST_F(Export_Tab, ChannelButtons) {
  ready_node();
  state.channel_mask = 15;
  frame();
  struct Step {
    const char* button;
    bool ctrl;
    uint32_t mask;
  };
  // Each step starts from the mask the previous one left: G alone is 2, Ctrl with R adds bit 0 for
  // 3, B alone replaces that with 4, and B again, already the sole channel, restores all four as
  // 15.
  const Step steps[] = {{"G", false, 2}, {"R", true, 3}, {"B", false, 4}, {"B", false, 15}};
  for (const Step& s : steps) {
    // The key goes down a frame before the pointer moves and comes up only after the click was
    // handled, so the button sees the modifier during the click.
    if (s.ctrl) {
      h.key_down(qui::Key::Left_Ctrl);
      frame();
    }
    click_text(s.button);
    frame();
    if (s.ctrl) {
      h.key_up(qui::Key::Left_Ctrl);
      frame();
    }
    EXPECT_EQ(state.channel_mask, s.mask) << s.button;
  }
}

TEST(Export_Playback_Clock, AdvancesByElapsedTime) {
  struct Case {
    const char* what;
    bool skip, loop, running;
    int64_t start, count;
    int64_t frame;
    double time_left;
    bool playing, flag;
  };
  // At 32 frames a second the elapsed 0.125 s is exactly 4 frames: skipping goes from 0 to 4, and
  // from 6 of 8 to 10 mod 8 = 2. A time_left of -1 means the value is not compared. These numbers
  // are exact in binary, so doubles can be tested for equality.
  const Case cases[] = {
      {"skipping catches up four frames", true, true, false, 0, 100, 4, 0, true, true},
      {"without skipping one frame", false, true, false, 0, 100, 1, 0, true, true},
      {"looping wraps to the start", true, true, false, 6, 8, 2, 0, true, true},
      {"without loop the end stops on frame 0", false, false, false, 7, 8, 0, 0, false, true},
      {"no advance while exporting", true, true, true, 3, 8, 3, -1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Export_Preview_State s;
    s.fps = 32;
    s.skip_frames = c.skip;
    s.loop = c.loop;
    s.playing = true;
    s.current_frame = c.start;
    s.time_left = 0;
    s.last_time = 1.0;
    const bool flag = export_playback_clock(&s, c.count, 1.125, c.running);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(s.current_frame, c.frame);
    EXPECT_EQ(s.playing, c.playing);
    // The time is taken over even while an export runs, so playback does not jump ahead by the
    // export's duration afterwards.
    EXPECT_EQ(s.last_time, 1.125);
    if (c.time_left >= 0) {
      EXPECT_EQ(s.time_left, c.time_left);
    }
  }
}

TEST(Export_Playback_Clock, WithoutLoopTheLastFrameKeepsItsFullTime) {
  Export_Preview_State s;
  s.fps = 4;
  s.loop = false;
  s.skip_frames = false;
  s.playing = true;
  s.current_frame = 1;
  double now = 1;
  export_playback_clock(&s, 3, now, false);  // the first update measures nothing
  std::vector<int64_t> seen;
  // Each step is one frame at 4 a second. Frame 1 goes to 2, the last of three; only after another
  // 0.25 s does the clock return to 0 and stop, and the third step changes nothing.
  for (int i = 0; i < 3; ++i) {
    now += 0.25;
    export_playback_clock(&s, 3, now, false);
    seen.push_back(s.current_frame);
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{2, 0, 0}));
  EXPECT_FALSE(s.playing);
  now += 1;
  EXPECT_FALSE(export_playback_clock(&s, 3, now, false));
  EXPECT_EQ(s.current_frame, 0);
}

TEST(Export_Playback_Clock, ARateThatIsNoNumberEndsTheCatchUp) {
  Export_Preview_State s;
  // Arithmetic with NaN gives NaN and ordered comparisons with it are false, so a loop waiting for
  // the time to run out might never end. One frame forward and a return are required.
  s.fps = std::nan("");
  s.playing = true;
  s.last_time = 1;
  EXPECT_TRUE(export_playback_clock(&s, 10, 2, false));
  EXPECT_EQ(s.current_frame, 1);
}

TEST_F(Export_Tab, PlayingPreviewSetsTheFrameFlagButNotWhileExporting) {
  nodes::Node_Render* n = ready_node();
  write_frame_0(n);
  state.playing = true;
  state.fps = 32;
  // The first frame only sets the time base; the second measures 0.125 s, which at 32 a second
  // leads to frame 4 of the eight.
  frame(1.0);
  frame(1.125);
  EXPECT_TRUE(export_preview_playing);
  EXPECT_EQ(state.current_frame, 4);
  export_preview_playing = false;
  export_state.running = true;
  frame(1.25);
  frame(1.5);
  EXPECT_FALSE(export_preview_playing);
  EXPECT_EQ(state.current_frame, 4);
  EXPECT_EQ(state.last_time, 1.5);
}

TEST(Export_Ruler, FrameUnderThePointer) {
  struct Case {
    int32_t x, left, width;
    int64_t count, frame;
  };
  // The frame is (x - left) * count / width, held within 0 and count - 1: 200 * 100 / 400 = 50.
  // With 100 million frames the product is 39,900,000,000, hence 64 bits. The result -1 means
  // there is nothing to scrub on.
  const Case cases[] = {
      {200, 0, 400, 100, 50},
      {-30, 0, 400, 100, 0},                   // left of the ruler
      {900, 0, 400, 100, 99},                  // right of it
      {399, 0, 400, 100'000'000, 99'750'000},  // past 32 bits in the product
      {200, 0, 0, 100, -1},                    // no width: no scrub
      {200, 0, -24, 100, -1},
      {200, 0, 400, 0, 0},
      {200, 0, 400, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(export_ruler_frame_at(c.x, c.left, c.width, c.count), c.frame)
        << c.x << " " << c.width << " " << c.count;
}

class Export_Ruler_Frame : public ::testing::Test {
 protected:
  // The ruler alone: R is 424 wide, so the inner ruler I is 400 wide at x 112.
  static constexpr qui::Rect R{100, 50, 424, 24};
  static constexpr int32_t IX = 112;
  void frame(int64_t count) {
    h.frame([&] {
      qui::push_layout(h.ctx, R, {0, 0});
      const qui::Unit full[] = {qui::Unit(0)};
      qui::layout_row(h.ctx, full, full, true);
      export_time_ruler(h.ctx, &state, count);
      qui::drop_layout(h.ctx);
    });
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const ui_harness::Text_Record& t : h.texts) out.push_back(t.text);
    return out;
  }
  std::vector<ui_harness::Record> minor_ticks() const {
    // Ticks carry no text, so they are recognised by colour, which works because the ruler is the
    // only widget in the frame.
    return h.with_color(h.ctx->style.color(qui::Color_Id::Dimmer));
  }
  Harness h{{.window_size = {800, 600}}};
  Export_Preview_State state;
};

TEST_F(Export_Ruler_Frame, LabelsAndMinorTicksFollowTheSpacing) {
  frame(100);
  std::vector<std::string> every_ten;
  for (int k = 0; k < 100; k += 10) every_ten.push_back(std::to_string(k));
  EXPECT_EQ(labels(), every_ten);
  // Ticks are placed by count - 1, so frame 99 would fall on the right end and frame 4 is at 112 +
  // 16 = 128. export_ruler_frame_at divides by count instead, giving each frame an equal share of
  // the width.
  const auto ticks = minor_ticks();
  ASSERT_EQ(ticks.size(), 20u);  // k mod 10 of 4 and 6, spacing class 4
  // Frame 4 sits at I.x + trunc(4 x 400 / 99).
  EXPECT_EQ(ticks[0].rect.x, float(IX + int32_t(4 * 400.0 / 99)));
  EXPECT_EQ(ticks[0].rect.w, 1.0f);
  EXPECT_EQ(ticks[0].rect.h, 4.0f);

  // One frame is now about 0.4 pixels, so labels move to hundreds, again some 40 pixels apart, and
  // the minor ticks disappear.
  frame(1000);
  std::vector<std::string> every_hundred;
  for (int k = 0; k < 1000; k += 100) every_hundred.push_back(std::to_string(k));
  EXPECT_EQ(labels(), every_hundred);
  EXPECT_TRUE(minor_ticks().empty());
}

TEST_F(Export_Ruler_Frame, NoOrOneFrame) {
  state.current_frame = 0;
  frame(0);
  EXPECT_TRUE(labels().empty());
  EXPECT_TRUE(minor_ticks().empty());
  // With one frame count - 1 is zero, so its position cannot come from the usual division; it sits
  // at the left end.
  frame(1);
  EXPECT_EQ(labels(), std::vector<std::string>{"0"});
  const ui_harness::Text_Record* zero = h.text("0");
  ASSERT_NE(zero, nullptr);
  EXPECT_LT(zero->pen.x, float(IX));  // centred on I.x
}

TEST_F(Export_Ruler_Frame, ScrubbingPausesAndTheReleaseResumes) {
  state.playing = true;
  frame(100);
  h.move({IX + 200, R.y + 8});
  frame(100);
  ASSERT_TRUE(state.playing);
  h.press();
  frame(100);
  // 200 of 400 pixels is frame 50 of 100. resume_after_scrub remembers that playback was on, so
  // that the release can restart it.
  EXPECT_EQ(state.current_frame, 50);
  EXPECT_FALSE(state.playing);
  EXPECT_TRUE(state.resume_after_scrub);
  h.move({IX + 100, R.y + 8});
  frame(100);
  EXPECT_EQ(state.current_frame, 25);
  h.release();
  frame(100);
  frame(100);
  // The playback clock is not run in this fixture, so the frame stays at 25 although playing is on
  // again.
  EXPECT_TRUE(state.playing);
  EXPECT_FALSE(state.resume_after_scrub);
  EXPECT_EQ(state.current_frame, 25);
}

}  // namespace
