// The Render tab's preview of the default project with a backplate behind
// it, on a small grid with the real passes: paused and unchanged, it stops
// rendering as the viewport does, and the backplate is read once; an import
// of the plate while paused renders one frame, not one more for the read,
// and yields to the UI between the preview's passes. Input ends a paused
// preview before its next piece, the last finished picture staying, and
// once input rests the preview settles on the picture it settles on
// uninterrupted.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/simulator_hash.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qui/context.h"
#include "qui/sdl/app.h"
#include "support/sim_frame/default_project_test.h"
#include "support/sim_frame/project_frames.h"
#include "support/test_support.h"

namespace {

using flamelux_simulator::Draw_Mode;
namespace fs = std::filesystem;

class Render_Tab_Backplate : public sim_frame_test::Default_Project_Test {
 protected:
  // The project on the Render tab, its programs built, paused; its camera.
  nodes::Node_Camera* open_paused_preview() {
    open_project(16, 0.8, {64, 36});
    project->viewport_tab = flamelux2::VIEWPORT_TAB_RENDER_PREVIEW;
    nodes::Node_Camera* camera = flamelux2::get_current_camera_node(*project);
    if (camera == nullptr) camera = project->default_camera;
    EXPECT_FALSE(sim_frame_test::build_programs_used(*ctx, [&] {
                   for (int i = 0; i < 3; ++i) sim_frame_test::run_frame(*project, *ctx, Draw_Mode::Preview);
                 }).empty());
    project->playing = false;
    return camera;
  }
  // A frame of the Render tab as the render callback runs it, input last
  // come long ago.
  Draw_Mode preview_frame() {
    const Draw_Mode hashed = flamelux2::setup_and_hash_frame(*project, *ctx, Draw_Mode::Preview, project->time);
    const Draw_Mode m = flamelux2::preview_frame_mode(hashed, ctx->preview_renders_due > 0, 60.0);
    ctx->render_interruptible = m == Draw_Mode::Preview;
    flamelux_simulator::do_simulation(*ctx, m, project->time);
    ctx->render_interruptible = false;
    return m;
  }
  // The frames until the preview settles; the whole renders among them.
  int settle() {
    int renders = 0;
    for (int i = 0; i < 8 && preview_frame() != Draw_Mode::No_Render; ++i) ++renders;
    return renders;
  }
};

// Counts the yields made after the frame's render began (it marks its
// writes) and before it ended (it counts the render).
const flamelux_simulator::Context* g_ctx = nullptr;
uint64_t g_render_count = 0, g_other_writes = 0;
int g_yields_in_render = 0;
void count_yield_in_render() {
  if (g_ctx->stage_reuse.other_writes > g_other_writes && g_ctx->render_count == g_render_count) ++g_yields_in_render;
}

TEST_F(Render_Tab_Backplate, APausedPreviewWithABackplateStopsRendering) {
  ASSERT_TRUE(qts::g_ctx.threads.size() >= 1 || qts::resize(2));
  qio::Context files;
  files.sys_mount = qio::mount(&files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
  ASSERT_NE(files.sys_mount, nullptr);
  qam::Context assets;
  ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &files));
  const fs::path dir = test_support::temp_dir();
  const std::string plate = (dir / "plate.png").string();
  {
    std::vector<uint8_t> px(size_t(64) * 36 * 4, 200);
    qam::Image* image = qam::image_new("", heap_allocator());
    qam::image_add_layer(image, "main", qam::Image_Format::RGBA_UNORM8, {64, 36}, px, qam::Image_Layer_Mode::COPY,
                         heap_allocator());
    qam::Resource* w = qam::write_file(&assets, plate, "PNG", image, 0);
    ASSERT_NE(w, nullptr);
    qam::resource_wait(w);
    qam::dispose(&assets, w);
    qam::image_free(image, heap_allocator());
  }
  open_project(16, 0.8, {64, 36});
  ctx->qam_ctx = &assets;
  ctx->qio_ctx = &files;
  project->viewport_tab = flamelux2::VIEWPORT_TAB_RENDER_PREVIEW;
  // The preview looks through the Render node's camera, else the project's.
  nodes::Node_Camera* camera = flamelux2::get_current_camera_node(*project);
  if (camera == nullptr) camera = project->default_camera;
  ASSERT_NE(camera, nullptr);
  camera->backplate_filename = plate;
  camera->use_back_plate = true;
  project->settings.show_backplates = true;
  ASSERT_FALSE(sim_frame_test::build_programs_used(*ctx, [&] {
                 for (int i = 0; i < 3; ++i) sim_frame_test::run_frame(*project, *ctx, Draw_Mode::Preview);
               }).empty());
  for (int i = 0; i < 3; ++i) sim_frame_test::run_frame(*project, *ctx, Draw_Mode::Preview);
  project->playing = false;
  // The frame of the pause and the one after it still render; from the
  // third on nothing does, the plate held in its texture.
  std::vector<Draw_Mode> modes;
  for (int i = 0; i < 6; ++i) modes.push_back(sim_frame_test::run_frame(*project, *ctx, Draw_Mode::Preview));
  EXPECT_EQ(ctx->sim_ctx.backplate.last_filepath, plate);
  const std::vector<Draw_Mode> settled(modes.begin() + 2, modes.end());
  EXPECT_EQ(settled, std::vector<Draw_Mode>(4, Draw_Mode::No_Render));

  // The same plate imported again (its file may have changed on disk): the
  // frame of the import reads it, and it and the one after it render as
  // after any change; the read itself asks for no render more.
  flamelux_simulator::Context* const kept = flamelux2::simulator_context;
  flamelux2::simulator_context = &*ctx;
  flamelux2::load_camera_node_backplate(camera, plate);
  flamelux2::simulator_context = kept;
  EXPECT_TRUE(ctx->sim_ctx.backplate.last_filepath.empty());
  modes.clear();
  for (int i = 0; i < 4; ++i) modes.push_back(sim_frame_test::run_frame(*project, *ctx, Draw_Mode::Preview));
  EXPECT_NE(modes[0], Draw_Mode::No_Render);
  EXPECT_EQ(std::vector<Draw_Mode>(modes.begin() + 2, modes.end()), std::vector<Draw_Mode>(2, Draw_Mode::No_Render));
  EXPECT_EQ(ctx->sim_ctx.backplate.last_filepath, plate);

  // Paused, nothing steps: the one long stretch of a changed frame is the
  // preview render, and it hands over to the UI between its passes.
  flamelux2::simulator_context = &*ctx;
  flamelux2::load_camera_node_backplate(camera, plate);
  flamelux2::simulator_context = kept;
  g_ctx = &*ctx;
  g_render_count = ctx->render_count;
  g_other_writes = ctx->stage_reuse.other_writes;
  g_yields_in_render = 0;
  const flamelux_simulator::Yield_Proc saved_yield = ctx->yield;
  ctx->yield = count_yield_in_render;
  const Draw_Mode changed = sim_frame_test::run_frame(*project, *ctx, Draw_Mode::Preview);
  ctx->yield = saved_yield;
  g_ctx = nullptr;
  EXPECT_EQ(changed, Draw_Mode::Preview);
  EXPECT_EQ(ctx->render_count, g_render_count + 1);
  EXPECT_GE(g_yields_in_render, 10);
  EXPECT_EQ(ctx->sim_ctx.backplate.last_filepath, plate);
  ctx->qam_ctx = nullptr;
  ctx->qio_ctx = nullptr;
  qam::fini(&assets);
  qio::unmount(&files, files.sys_mount);
}

// Input that comes at the `g_input_at`-th question of an interruptible
// render, and the yields that render made (those of `g_ctx`'s render that
// yields between its pieces).
int g_questions = 0, g_input_at = 0, g_yields = 0;
bool input_from_the_nth_question() { return ++g_questions >= g_input_at; }
void count_yield() {
  if (g_ctx->yield_between_pieces) ++g_yields;
}

TEST_F(Render_Tab_Backplate, InputEndsAPausedPreviewAndItSettlesOnTheSamePicture) {
  nodes::Node_Camera* camera = open_paused_preview();
  ASSERT_NE(camera, nullptr);
  settle();
  const std::vector<sim_frame_test::Rgba> before = sim_frame_test::read_final(*ctx);
  const double fov = camera->exposed.field_of_view;
  camera->exposed.field_of_view = fov * 0.7;
  EXPECT_EQ(settle(), 2);
  const std::vector<sim_frame_test::Rgba> changed = sim_frame_test::read_final(*ctx);
  ASSERT_NE(changed, before);
  camera->exposed.field_of_view = fov;
  settle();
  ASSERT_EQ(sim_frame_test::read_final(*ctx), before);

  // The same edit, and input at the fourth question of its preview: three
  // yields ran, no piece after the question, and the picture is the last
  // finished one.
  const flamelux_simulator::Yield_Proc saved_yield = ctx->yield;
  g_ctx = &*ctx;
  ctx->yield = count_yield;
  ctx->render_interrupt_wanted = input_from_the_nth_question;
  g_questions = 0, g_input_at = 4, g_yields = 0;
  // The frames' parity, which the raymarch's noise follows, is the one the
  // uninterrupted edit's last render had: one frame more, a quiet one, than
  // the interrupted one takes.
  ASSERT_EQ(preview_frame(), Draw_Mode::No_Render);
  const uint64_t interruptions = ctx->preview_interruptions, renders = ctx->render_count;
  camera->exposed.field_of_view = fov * 0.7;
  EXPECT_EQ(preview_frame(), Draw_Mode::Preview);
  EXPECT_EQ(g_questions, 4);
  EXPECT_EQ(g_yields, 3);
  EXPECT_EQ(ctx->preview_interruptions, interruptions + 1);
  EXPECT_EQ(ctx->preview_renders_due, 2);
  EXPECT_EQ(sim_frame_test::read_final(*ctx), before);
  // Input rests: the preview renders again, whole, as often as after the
  // edit itself, and shows what it showed uninterrupted.
  ctx->render_interrupt_wanted = nullptr;
  EXPECT_EQ(settle(), 2);
  EXPECT_EQ(ctx->preview_renders_due, 0);
  EXPECT_EQ(ctx->render_count, renders + 3);
  EXPECT_EQ(sim_frame_test::read_final(*ctx), changed);
  ctx->yield = saved_yield;
  g_ctx = nullptr;
}

// A pointer that keeps moving over the window while the preview renders: a
// motion event, with the buttons `g_buttons`, before each of its pieces.
uint32_t g_buttons = 0;
int g_moves = 0;
void move_pointer() {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.state = g_buttons;
  e.motion.x = ++g_moves % 200, e.motion.y = 100;
  SDL_PushEvent(&e);
}

// The program's own question of what ends a preview, asked in the render
// callback: a pointer that moves all through the preview with no button
// held lets it finish, and the picture settles as with no input at all; a
// drag ends it, the last finished picture staying until the drag rests.
TEST_F(Render_Tab_Backplate, APointerMovingWithoutAButtonLetsThePreviewFinish) {
  nodes::Node_Camera* camera = open_paused_preview();
  ASSERT_NE(camera, nullptr);
  const double fov = camera->exposed.field_of_view;
  camera->exposed.field_of_view = fov * 0.7;
  settle();
  const std::vector<sim_frame_test::Rgba> zoomed = sim_frame_test::read_final(*ctx);
  camera->exposed.field_of_view = fov;
  settle();
  const std::vector<sim_frame_test::Rgba> wide = sim_frame_test::read_final(*ctx);
  ASSERT_NE(zoomed, wide);

  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(0, 0xFFFF);
  qui::Context ui;
  qui_sdl::App app;
  app.ctx = &ui;
  app.in_render = true;  // as the run loop sets it around the render callback
  flamelux2::g_app = &app;
  const flamelux2::config::Preferences saved_prefs = flamelux2::config::preferences;
  flamelux2::config::preferences.enable_smooth_ui = true;
  const flamelux2::Cmdline_Export_State saved_state = flamelux2::cmdline_export_state;
  flamelux2::cmdline_export_state = flamelux2::Cmdline_Export_State::Idle;  // a window, no command line
  const flamelux_simulator::Yield_Proc saved_yield = ctx->yield;
  ctx->yield = move_pointer;
  ctx->render_interrupt_wanted = flamelux2::render_input_waiting;

  g_buttons = 0, g_moves = 0;
  const uint64_t interruptions = ctx->preview_interruptions;
  camera->exposed.field_of_view = fov * 0.7;
  EXPECT_EQ(settle(), 2);
  EXPECT_GT(g_moves, 10);
  EXPECT_EQ(ctx->preview_interruptions, interruptions);
  EXPECT_EQ(sim_frame_test::read_final(*ctx), zoomed);
  // Settled, the tab does no work while the pointer keeps moving: its
  // frames render nothing and run no simulation pass.
  const uint64_t renders = ctx->render_count, changes = ctx->change_count;
  for (int i = 0; i < 4; ++i) {
    move_pointer();
    EXPECT_EQ(preview_frame(), Draw_Mode::No_Render);
  }
  EXPECT_EQ(ctx->render_count, renders);
  EXPECT_EQ(ctx->change_count, changes);
  EXPECT_EQ(ctx->preview_renders_due, 0);

  // A drag: the preview ends at its first piece, and comes whole once the
  // button is up and the pointer only moves. A quiet frame first keeps the
  // frames' parity, which the raymarch's noise follows, the one the
  // uninterrupted render had.
  SDL_FlushEvents(0, 0xFFFF);
  ASSERT_EQ(preview_frame(), Draw_Mode::No_Render);
  g_buttons = SDL_BUTTON_LMASK;
  ui.io.mouse_down = {qui::Mouse_Button::Left};
  camera->exposed.field_of_view = fov;
  EXPECT_EQ(preview_frame(), Draw_Mode::Preview);
  EXPECT_EQ(ctx->preview_interruptions, interruptions + 1);
  EXPECT_EQ(ctx->preview_renders_due, 2);
  EXPECT_EQ(sim_frame_test::read_final(*ctx), zoomed);
  SDL_FlushEvents(0, 0xFFFF);
  g_buttons = 0;
  ui.io.mouse_down = {};
  EXPECT_EQ(settle(), 2);
  EXPECT_EQ(ctx->preview_interruptions, interruptions + 1);
  EXPECT_EQ(sim_frame_test::read_final(*ctx), wide);

  ctx->render_interrupt_wanted = nullptr;
  ctx->yield = saved_yield;
  flamelux2::config::preferences = saved_prefs;
  flamelux2::cmdline_export_state = saved_state;
  flamelux2::g_app = nullptr;
  SDL_FlushEvents(0, 0xFFFF);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
