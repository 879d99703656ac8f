// The Render tab's preview of the default project with a backplate behind
// it, on a small grid with the real passes: paused and unchanged, it stops
// rendering as the viewport does, and the backplate is read once; an import
// of the plate while paused renders one frame, not one more for the read,
// and yields to the UI between the preview's passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "support/sim_frame/default_project_test.h"
#include "support/sim_frame/project_frames.h"
#include "support/test_support.h"

namespace {

using flamelux_simulator::Draw_Mode;
namespace fs = std::filesystem;

class Render_Tab_Backplate : public sim_frame_test::Default_Project_Test {};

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

}  // namespace
