// The Export tab's player in a real window on a fixed clock of 1/60 s a
// frame: a 4 x 2 flipbook sheet of eight coloured cells is written as PNG
// into D, and the player shows it with frame 5 selected for N frames:
//   flamelux2_export_preview_window --dir D --frames N --out F.png
// The window is then written as the display shows it to F.png, and "shown"
// is printed when the player held the file and both textures.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/export_preview.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qui/layout.h"
#include "qui/sdl/app.h"
#include "support/live_window/live_window.h"

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;

// The cells' colours, row by row; the check knows them too.
constexpr uint8_t CELL_COLORS[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                                       {255, 0, 255}, {0, 255, 255}, {255, 128, 0}, {128, 0, 255}};
// The 4 x 2 grid divides this evenly into cells of 64 x 64 pixels. A size that did not divide
// evenly could push the cell index in write_sheet past the eight colours.
constexpr int32_t SHEET_W = 256, SHEET_H = 128;

// The clock reads this counter, and main's stepping loop alone advances it, so each pass of update
// sees the time of its own frame: frame 30 is 0.5 s.
int g_frame = 0;
nodes::Node_Render* g_node = nullptr;
Export_Preview_State g_state;

double fixed_clock(qui_sdl::App*) { return double(g_frame) / 60.0; }

// Draws the player over the whole window. It dereferences simulator_context and hands on g_node,
// so main sets both before its first step.
void update(qui_sdl::App* app) {
  qui::Context* ctx = app->ctx;
  // The UI renderer drew with its own program and textures since the last
  // frame, as the application's frame assumes too.
  simulator_context->current_bound_program = 0;
  simulator_context->current_texture_unit_handle.fill(0);
  const qui::Rect all{0, 0, ctx->io.window_size[0], ctx->io.window_size[1]};
  qui::push_layout(ctx, all, {0, 0});
  ctx->last_rect = all;
  ui_export_preview(ctx, &g_state, g_node);
  qui::drop_layout(ctx);
}

// Returns true when the layer was made, the write was started and it completed. A failure at one
// stage skips the later ones, and the image is freed on each path.
bool write_sheet(qam::Context* assets, const std::string& path) {
  std::vector<uint8_t> pixels(size_t(SHEET_W) * SHEET_H * 4);
  for (int32_t y = 0; y < SHEET_H; y++)
    for (int32_t x = 0; x < SHEET_W; x++) {
      // Integer division picks the cell, row by row. Pixel x = 70, y = 65 gives (65 / 64) * 4 + 70
      // / 64 = 5, the cyan cell that main selects.
      const int32_t cell = (y / (SHEET_H / 2)) * 4 + x / (SHEET_W / 4);
      uint8_t* p = &pixels[(size_t(y) * SHEET_W + size_t(x)) * 4];
      for (int c = 0; c < 3; c++) p[c] = CELL_COLORS[cell][c];
      p[3] = 255;
    }
  const Allocator heap = heap_allocator();
  qam::Image* image = qam::image_new("sheet", heap);
  bool ok = qam::image_add_layer(image, "main", qam::Image_Format::RGBA_UNORM8, {SHEET_W, SHEET_H}, pixels,
                                 qam::Image_Layer_Mode::COPY, heap) != nullptr;
  qam::Resource* write = ok ? qam::write_file(assets, path, "PNG", image, 0) : nullptr;
  // The write was given the image itself, so the wait comes before image_free below, and its
  // status decides the result.
  ok = write != nullptr && qam::resource_wait(write) == qam::Status::COMPLETED;
  if (write != nullptr) qam::dispose(assets, write);
  qam::image_free(image, heap);
  return ok;
}

}  // namespace

// Returns 2 for a bad command line, 1 when a set-up step fails or no capture was written, and 0
// once the capture is written. Whether "shown" was printed does not change the exit code.
int main(int argc, char** argv) {
  std::string dir, out;
  int frames = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--dir")
      dir = argv[i + 1];
    else if (flag == "--frames")
      frames = std::atoi(argv[i + 1]);
    else if (flag == "--out")
      out = argv[i + 1];
  }
  // The program's name and whole pairs make argc odd, so an even argc means a flag without its
  // value. A frame count that is no number comes out of atoi as 0 and is refused here too.
  if (dir.empty() || out.empty() || frames < 1 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: flamelux2_export_preview_window --dir D --frames N --out F.png\n");
    return 2;
  }

  // Each init takes the contexts set up before it, so the order is fixed: qts, then qio, then the
  // assets.
  qts::init();
  if (!qio::init(&qio::g_ctx, &qts::g_ctx)) return 1;
  static qam::Context assets;
  if (!qam::init(&assets, &qts::g_ctx, &qio::g_ctx)) return 1;
  export_assets = &assets;
  Project* project = new_project_with_graph(graph::new_context(node_registry()));
  current_project = project;
  g_node = static_cast<nodes::Node_Render*>(
      graph::new_node(project->graph->registry, graph::type_of<nodes::Node_Render>()));
  if (!graph::add_node_without_selecting(project->graph, g_node)) return 1;
  while (!g_node->rows.empty()) nodes::node_render_remove_row(g_node, g_node->rows.back());
  // The loop above has emptied the node, so this is its one row.
  nodes::Node_Render_Row* row = nodes::node_render_add_row(g_node, sim::Capture_Type::Render_All, false);
  row->dst.name = "main";
  g_node->export_mode = nodes::Export_Image_Mode::Flipbook;
  g_node->file_type = nodes::Exported_Image_File_Type::Png;
  g_node->directory = dir;
  g_node->filename = "sheet";
  // These sizes are filled in by hand and must agree with what write_sheet draws: 256 x 128 pixels
  // in 4 columns and 2 rows.
  g_node->cached_sizes.flipbook_size = {{double(SHEET_W)}, {double(SHEET_H)}};
  g_node->cached_sizes.flipbook_col_row = {graph::Integer{4}, graph::Integer{2}};
  g_node->scale_to_fit = true;
  g_node->display_scale_multiplier = 100;
  g_state.current_frame = 5;
  // The path is asked of the node, so its directory, file name, file type and row must be set
  // before this line.
  if (!write_sheet(&assets, get_export_filename(g_node, 0, 0))) return 1;

  qui_sdl::App* app =
      test_support::open_window("Flamelux Export Preview", &qts::g_ctx, &qio::g_ctx, &assets, update, fixed_clock);
  if (app == nullptr) return 1;
  auto sim_ctx = std::make_unique<sim::Context>();
  for (size_t i = 0; i < sim::PROGRAM_TYPE_COUNT; ++i) sim_ctx->programs[i] = sim::program_table()[i];
  sim::Compile_Options options;
  // Restricts the build to the one program the player draws with.
  options.only.set(size_t(sim::Program_Type::Export_Preview));
  splashscreen::Context splash;
  sim::build_programs(*sim_ctx, splash, options);
  simulator_context = sim_ctx.get();

  // A window closed early ends the loop, and then no capture is written and the exit code is 1.
  for (; g_frame < frames && !app->quit; ++g_frame) qui_sdl::step(app);
  // Tested before release_export_preview below, which lets go of the state these handles belong
  // to.
  if (g_state.resource != nullptr && g_state.source.current_handle != 0 && g_state.display.current_handle != 0)
    std::printf("shown\n");
  const bool written = !app->quit && test_support::write_window_capture(app, out);

  // The preview is released while the window's context, the simulator and the project still exist;
  // these are then taken down in turn, the asset, file and window contexts last.
  release_export_preview(app->ctx, &g_state);
  simulator_context = nullptr;
  sim::shutdown_simulator(*sim_ctx);
  delete_project(project);
  current_project = nullptr;
  qui_sdl::fini(app);
  qam::fini(&assets);
  qio::fini(&qio::g_ctx);
  return written ? 0 : 1;
}
