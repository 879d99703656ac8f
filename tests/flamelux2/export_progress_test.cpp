// The export progress window on a UI context of the null back end.
#include "flamelux2/export_progress.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "flamelux2/commandline_export.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "project_fixture.h"
#include "qui/common.h"
#include "qui/renderer/backend.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using qr = qui_renderer::Prim_Kind;

TEST(Export_Progress, LabelShowsTheWholePercentWritten) {
  struct Case {
    int64_t written, total;
    const char* label;
  };
  for (const Case& c : {Case{42, 100, "Exporting... 42%###Exporting..."}, Case{2, 3, "Exporting... 66%###Exporting..."},
                        Case{0, 0, "Exporting... 0%###Exporting..."}, Case{5, -1, "Exporting... 0%###Exporting..."},
                        Case{7, 7, "Exporting... 100%###Exporting..."}}) {
    Export_State s;
    s.frames_written = c.written;
    s.frames_total = c.total;
    EXPECT_EQ(export_progress_label(s), c.label) << c.written << "/" << c.total;
  }
}

TEST(Export_Progress, RemainingTimeOnlyOnceAFrameIsWritten) {
  Export_State s;
  s.frames_total = 40;
  s.elapsed = 20.9;
  EXPECT_EQ(export_remaining_text(s), "");
  s.frames_written = 10;  // (40 / 10 - 1) * 20.9 = 62.7 s, whole seconds
  EXPECT_EQ(export_remaining_text(s), "Estimated Time Remaining: " + qui::time_remaining_to_string(62, 2));
}

// The time left is the frames left at the pace of the frames done after the
// first, measured at their ends: the first frame's one-time work (the
// programs it builds) and the frame under way count for nothing.
TEST(Export_Progress, TimeLeftFollowsTheFramesDoneAfterTheFirst) {
  struct Case {
    int64_t written;
    double first_ran, last_ran;
    int64_t seconds;
  };
  const Case cases[] = {
      {1, 30, 30, 39 * 30},          // one frame: its own time is all there is
      {2, 30, 32, 38 * 2},           // a slow start, then 2 s a frame
      {11, 30, 50, 29 * 2},          // ten frames after the first in 20 s
      {40, 30, 108, 0},              // done
  };
  for (const Case& c : cases) {
    Export_State s;
    s.frames_total = 40;
    s.frames_written = c.written;
    s.first_frame_ran = c.first_ran;
    s.last_frame_ran = c.last_ran;
    s.elapsed = c.last_ran - 1;  // the start of a frame under way
    EXPECT_EQ(export_seconds_remaining(s), c.seconds) << c.written;
  }
}

// The command line's line a frame carries the window's figures.
TEST(Export_Progress, CommandLineLineCountsFramesAndTimeLeft) {
  struct Case {
    int64_t written, total;
    double elapsed;
    std::string line;
  };
  const Case cases[] = {
      {12, 64, 36.0, "Exported frame 12 of 64, about " + qui::time_remaining_to_string(156, 2) + " left"},
      {1, 3, 0.5, "Exported frame 1 of 3, about 1 second left"},
      {64, 64, 190.0, "Exported frame 64 of 64"},  // nothing left to estimate
  };
  for (const Case& c : cases) {
    Export_State s;
    s.frames_written = c.written;
    s.frames_total = c.total;
    s.elapsed = c.elapsed;
    EXPECT_EQ(export_progress_line(s, s.frames_written), c.line) << c.written << "/" << c.total;
  }
}

// The null back end, except that linking a GL texture answers an id made
// from its name, so a drawn preview shows which texture it links.
qui_renderer::Backend linking_backend() {
  qui_renderer::Backend b = qui_renderer::null_backend;
  b.texture_link = [](void*, uintptr_t native) {
    return qui_renderer::Texture_Id_Result{uint32_t(native) + 1000, true};
  };
  return b;
}
const qui_renderer::Backend linking = linking_backend();

class Export_Window : public Project_Test {
 protected:
  ui_harness::Harness h;
  Export_State state;
  flamelux_simulator::Texture_Swap_Chain chain;
  static inline int cancels = 0;

  void SetUp() override {
    Project_Test::SetUp();
    h.ctx->renderer.backend = &linking;
    chain.current_handle = 7;
    cancels = 0;
    cmdline_export_hooks.export_cancel = [](Export_State* s) {
      cancels++;
      s->running = false;
    };
    state.running = true;
    state.frames_written = 42;
    state.frames_total = 100;
    state.elapsed = 42;
  }
  void TearDown() override {
    cmdline_export_hooks = default_cmdline_export_hooks();
    Project_Test::TearDown();
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) h.frame([&] { draw_export_progress(h.ctx, &state, project); });
  }
  qui::Window* window() { return qui::get_window(h.ctx, "###Exporting...", {}); }
  qui::Vec2i over(std::string_view label) {
    const auto* t = h.text(label);
    EXPECT_NE(t, nullptr) << label;
    return t ? qui::Vec2i{int32_t(t->pen.x) + 2, int32_t(t->pen.y) - 4} : qui::Vec2i{0, 0};
  }
};

TEST_F(Export_Window, SeveralExportsAreListedWithoutPreview) {
  auto* a = add<nodes::Node_Render>();
  a->label = "Hero Render";
  auto* v = add<nodes::Node_Export_VDB>();
  v->label = "Smoke Cache";
  auto* b = add<nodes::Node_Render>();  // no label of its own: the type's
  state.image_nodes = {a, b};
  state.vdb_nodes = {v};
  state.preview_chain = &chain;  // a preview, but several nodes: the list
  frames(3);
  EXPECT_NE(h.text("Exporting... 42%"), nullptr);
  const auto* multiple = h.text("Multiple nodes are currently exporting");
  const auto* hero = h.text("Hero Render");
  const auto* smoke = h.text("Smoke Cache");
  const auto* plain = h.text(b->info->label);
  ASSERT_TRUE(multiple && hero && smoke && plain);
  // Images first, then volumes, below the heading.
  EXPECT_LT(multiple->pen.y, hero->pen.y);
  EXPECT_LT(hero->pen.y, plain->pen.y);
  EXPECT_LT(plain->pen.y, smoke->pen.y);
  EXPECT_TRUE(std::none_of(h.records.begin(), h.records.end(), [](const auto& r) {
    return r.kind == qr::Rect && r.rect.w == 360 && r.rect.h == 360;  // the preview's cell
  }));
  // Centred in the application window.
  const qui::Window* w = window();
  EXPECT_EQ(w->rect.x, (1280 - w->rect.w) / 2);
  EXPECT_EQ(w->rect.y, (720 - w->rect.h) / 2);
}

TEST_F(Export_Window, OneImageExportShowsItsCaptureFitted) {
  auto* r = add<nodes::Node_Render>();
  r->label = "Hero Render";
  r->export_mode = nodes::Export_Image_Mode::Sequence;
  r->sizes.sprite_size = {{512}, {256}};
  state.image_nodes = {r};
  state.preview_chain = &chain;
  frames(3);
  EXPECT_EQ(h.text("Hero Render"), nullptr);  // no list
  const auto black = std::find_if(h.records.begin(), h.records.end(), [](const auto& rec) {
    return rec.kind == qr::Rect && rec.rect.w == 360 && rec.rect.h == 360 &&
           rec.color == qui_renderer::Color{0, 0, 0, 255};
  });
  ASSERT_NE(black, h.records.end());
  // 512 x 256 fitted into 360 x 360: 360 x 180, centred vertically.
  std::vector<ui_harness::Record> fitted;
  for (const auto& rec : h.of_kind(qr::Rect_Textured))
    if (rec.rect.w == 360 && rec.rect.h == 180) fitted.push_back(rec);
  ASSERT_EQ(fitted.size(), 1u);
  EXPECT_EQ(fitted[0].rect.x, black->rect.x);
  EXPECT_EQ(fitted[0].rect.y, black->rect.y + 90);
  EXPECT_EQ(fitted[0].color, (qui_renderer::Color{255, 255, 255, 255}));
  EXPECT_EQ(fitted[0].texture, 1007u);  // the preview chain's current texture
  // The texture's first row is the picture's bottom: drawn bottom up.
  EXPECT_EQ(fitted[0].uv, (std::array<float, 4>{0, 1, 1, 0}));
}

TEST_F(Export_Window, TimeLeftStandsStillWhilePaused) {
  state.image_nodes = {add<nodes::Node_Render>()};
  state.start_time = 0.25;  // an export of its own
  project->playing = true;
  // The window at `t` seconds into the export, which has written 42 of its
  // 100 frames by then (two frames: the window takes its size in the first).
  const auto time_left_at = [&](double t) {
    state.elapsed = t;
    for (int i = 0; i < 2; i++) h.frame([&] { draw_export_progress(h.ctx, &state, project); }, t);
    for (const ui_harness::Text_Record& r : h.texts)
      if (r.text.starts_with("Estimated Time Remaining")) return r.text;
    return std::string();
  };
  time_left_at(41);
  const std::string playing = time_left_at(42);
  EXPECT_EQ(playing, export_remaining_text(state));
  project->playing = false;
  const std::string paused = time_left_at(43);
  EXPECT_FALSE(paused.empty());
  EXPECT_EQ(time_left_at(100), paused);
  project->playing = true;
  EXPECT_EQ(time_left_at(101), paused) << "the 57 paused seconds count for nothing";
}

// A pause pressed in a frame nested in a long render step, while the step's
// own figures still hold its start: the time left is measured by the frames
// done, so it stays as it was shown until the next frame is done.
TEST_F(Export_Window, TimeLeftStaysWhenPausedInTheMiddleOfAStep) {
  state.image_nodes = {add<nodes::Node_Render>()};
  state.start_time = 0;
  state.frames_written = 2;
  state.frames_total = 100;
  state.first_frame_ran = 10;  // the second frame took 10 s
  state.last_frame_ran = 20;
  project->playing = true;
  const auto time_left_at = [&](double t, double elapsed) {
    state.elapsed = elapsed;
    h.frame([&] { draw_export_progress(h.ctx, &state, project); }, t);
    for (const ui_harness::Text_Record& r : h.texts)
      if (r.text.starts_with("Estimated Time Remaining")) return r.text;
    return std::string();
  };
  time_left_at(20, 20);  // the window takes its size in the first two frames
  time_left_at(20.1, 20);
  const std::string before = time_left_at(20.2, 20);
  EXPECT_EQ(before, "Estimated Time Remaining: " + qui::time_remaining_to_string(980, 2));
  EXPECT_EQ(time_left_at(43.5, 20), before) << "23.5 s into the next step";
  project->playing = false;
  EXPECT_EQ(time_left_at(43.6, 20), before);
  EXPECT_EQ(time_left_at(60, 60), before) << "the step ended: its figures catch up";
  project->playing = true;
  state.frames_written = 3;  // the step's frame, done as it resumes after 41 s
  state.last_frame_ran = 61;
  EXPECT_NE(time_left_at(61, 61), before);
}

TEST_F(Export_Window, NoPreviewWithoutAPreviewTexture) {
  auto* r = add<nodes::Node_Render>();
  r->label = "Hero Render";
  r->export_mode = nodes::Export_Image_Mode::Sequence;
  r->sizes.sprite_size = {{512}, {256}};
  state.image_nodes = {r};
  chain.current_handle = 0;  // the capture has not made its texture yet
  for (auto* preview : {static_cast<flamelux_simulator::Texture_Swap_Chain*>(nullptr), &chain}) {
    state.preview_chain = preview;
    frames(2);
    EXPECT_NE(h.text("Hero Render"), nullptr);
    EXPECT_TRUE(std::none_of(h.records.begin(), h.records.end(), [](const auto& rec) { return rec.texture >= 1000; }));
  }
}

TEST_F(Export_Window, SpriteSizeOfSequencesAndFlipbooks) {
  auto* r = add<nodes::Node_Render>();
  r->sizes.sprite_size = {{300}, {200}};
  r->sizes.flipbook_size = {{1024}, {512}};
  struct Case {
    nodes::Export_Image_Mode mode;
    double cols, rows;
    std::array<int32_t, 2> size;
  };
  for (const Case& c : {Case{nodes::Export_Image_Mode::Sequence, 4, 2, {300, 200}},
                        Case{nodes::Export_Image_Mode::Flipbook, 4, 2, {256, 256}},
                        Case{nodes::Export_Image_Mode::Flipbook, 3, 0, {341, 512}}}) {
    r->export_mode = c.mode;
    r->sizes.flipbook_col_row = {graph::Integer{c.cols}, graph::Integer{c.rows}};
    EXPECT_EQ(export_sprite_size(r), c.size) << c.cols << " x " << c.rows;
  }
  EXPECT_EQ(export_sprite_size(add<nodes::Node_Export_VDB>()), (std::array<int32_t, 2>{0, 0}));
}

TEST_F(Export_Window, CancelStopsTheExportAndPlays) {
  auto* r = add<nodes::Node_Render>();
  r->label = "Hero Render";
  state.image_nodes = {r};
  frames(3);
  // Pressed where the window says its button is.
  const qui::Rect cell = export_progress_rects.cancel;
  ASSERT_GT(cell.w, 0);
  const qui::Vec2i at = over("Cancel");
  EXPECT_TRUE(at[0] >= cell.x && at[0] < cell.x + cell.w && at[1] >= cell.y && at[1] < cell.y + cell.h);
  h.move({cell.x + cell.w / 2, cell.y + cell.h / 2});
  frames(1);
  h.click();
  bool force_play = false;
  h.frame([&] {
    draw_export_progress(h.ctx, &state, project);
    force_play = qui::consume_shortcut(h.ctx, "force-play");
  });
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(force_play);
  EXPECT_FALSE(state.running);
  frames(1);
  EXPECT_EQ(h.text("Cancel"), nullptr);  // the window is gone with the export
}

TEST_F(Export_Window, PauseAndResumeTogglePlaying) {
  state.image_nodes = {add<nodes::Node_Render>()};
  project->playing = true;
  frames(3);
  ASSERT_NE(h.text("Pause"), nullptr);
  const qui::Rect r = export_progress_rects.pause;
  h.move({r.x + r.w / 2, r.y + r.h / 2});
  frames(1);
  h.click();
  frames(2);
  EXPECT_FALSE(project->playing);
  EXPECT_NE(h.text("Resume"), nullptr);
  EXPECT_EQ(cancels, 0);
}

// After the export its window shows the post-export command while it runs
// (its last lines, a stop) and, once it failed, how it ended until "Okay".
TEST_F(Export_Window, AfterTheExportItSaysThatTheCommandRunsAndHowItFailed) {
  struct Case {
    const char* name;
    Post_Export_Report report;
    bool quitting;
    std::vector<std::string> shown, hidden;
    const char* button;
    Post_Export_Window_Action pressed;
  };
  const Case cases[] = {
      {"runs",
       {"encode.sh shot12", {"frame 1", "frame 2"}, true, {}},
       false,
       {"Post-Export Command", "Running the post-export command", "encode.sh shot12", "frame 1", "frame 2"},
       {"Flamelux quits once it has ended", "Okay"},
       "Stop",
       Post_Export_Window_Action::Stop},
      {"runs while the program waits to quit",
       {"upload.sh", {}, true, {}},
       true,
       {"Running the post-export command", "upload.sh", "Flamelux quits once it has ended"},
       {"Okay"},
       "Stop",
       Post_Export_Window_Action::Stop},
      {"failed",
       {"echo hi; exit 3", {"hi"}, false, "Post-export command ended with status 3"},
       false,
       {"Post-Export Command", "Post-export command ended with status 3", "echo hi; exit 3", "hi"},
       {"Running the post-export command", "Stop"},
       "Okay",
       Post_Export_Window_Action::Dismiss},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_harness::Harness ui;
    Post_Export_Window_Action action = Post_Export_Window_Action::None;
    const auto draw = [&] { action = draw_post_export_window(ui.ctx, c.report, c.quitting); };
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    EXPECT_EQ(action, Post_Export_Window_Action::None);
    for (const std::string& text : c.shown) EXPECT_NE(ui.text(text), nullptr) << text;
    for (const std::string& text : c.hidden) EXPECT_EQ(ui.text(text), nullptr) << text;
    // Not modal: the work goes on beside it, in the window's lower right.
    const qui::Window* w = qui::get_window(ui.ctx, "###Exporting...", {});
    ASSERT_NE(w, nullptr);
    for (const qui::Drawn_Window& drawn : ui.ctx->drawn_windows) {
      if (drawn.window == w) {
        EXPECT_FALSE(drawn.modal);
      }
    }
    EXPECT_EQ(w->rect.x + w->rect.w, 1280 - 16);
    EXPECT_EQ(w->rect.y + w->rect.h, 720 - 16);
    const auto* button = ui.text(c.button);
    ASSERT_NE(button, nullptr);
    ui.move({int32_t(button->pen.x) + 2, int32_t(button->pen.y) - 4});
    ui.frame(draw);
    ui.click();
    ui.frame(draw);
    EXPECT_EQ(action, c.pressed);
  }
}

}  // namespace
