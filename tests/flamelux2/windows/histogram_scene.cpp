/*
 * Draws a single voxel histogram over a density field of known contents and prints what the widget
 * did, so that a check outside the process can follow it. The program calls set_up once, frame for
 * each UI frame, print_probes after the fixed run of frames, report after each live frame, and
 * tear_down while the window still exists. They share one Scene record: set_up stores the
 * simulator context there, frame and the text observer fill in what the widget made and where its
 * label was drawn, and the printing functions read it back.
 */
#include "histogram_scene.h"

#include <Imath/half.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_histogram.h"
#include "gl/gl.h"
#include "qui/layout.h"
#include "qui/window.h"
#include "report_input.h"

namespace histogram_scene {

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;

constexpr int N = 32;
constexpr qui::Rect AREA{20, 40, 760, 400};  // where the widget is laid out

struct Scene {
  std::unique_ptr<sim::Context> sim_ctx;
  qui::Vec2i log_y_pen{-1, -1};
  // The widget's state records, found under the root window's id.
  Histogram_Context* state = nullptr;
  Histogram_Preview* preview = nullptr;
};
Scene g;

// Only an exact "Log Y" counts. Each new match overwrites the last, so the stored pen is from the
// latest drawing, with its fractions cut off.
void observe_text(void*, qui_renderer::Font*, std::string_view text, qui_renderer::Color, qui_renderer::Vec2 pen) {
  if (text == "Log Y") g.log_y_pen = {int32_t(pen.x), int32_t(pen.y)};
}

// The records the widget made; looked up only once they exist, so that the
// lookup never makes one.
template <typename T>
T* existing(qui::Context* ctx, uint64_t id) {
  auto s = qui::get_state_object_by_id<T>(ctx, id);
  return s.found ? s.object : nullptr;
}

void find_records(qui::Context* ctx) {
  // Ids depend on the id stack, so these pushes repeat the nesting the records are filed under.
  // This has to run between begin_window and end_window, and both pushes are popped before the
  // lookups.
  qui::push_id_raw(ctx, "#voxel_histograms");
  const uint64_t state_id = qui::get_id(ctx, "#ctx");
  qui::push_id_raw(ctx, "#density");
  const uint64_t preview_id = qui::get_id(ctx, "#hist");
  qui::pop_id(ctx);
  qui::pop_id(ctx);
  g.state = existing<Histogram_Context>(ctx, state_id);
  g.preview = existing<Histogram_Preview>(ctx, preview_id);
}

}  // namespace

bool is_histogram_scene(std::string_view scene) { return scene == "histogram"; }

bool set_up(qui_sdl::App* app) {
  g.sim_ctx = std::make_unique<sim::Context>();
  for (size_t i = 0; i < sim::PROGRAM_TYPE_COUNT; ++i) g.sim_ctx->programs[i] = sim::program_table()[i];
  sim::Compile_Options options;
  // The two bits limit the build to the programs this widget needs.
  options.only.set(size_t(sim::Program_Type::Histograms));
  options.only.set(size_t(sim::Program_Type::Histogram_Draw));
  splashscreen::Context splash;
  sim::build_programs(*g.sim_ctx, splash, options);
  sim::Texture_Swap_Chain& chain = g.sim_ctx->texture(sim::Texture_Name::Advection);
  chain = sim::make_texture_chain(sim::Swap_Chain_Size::Double, sim::Texture_Name::Advection,
                                  sim::Internal_Texture_Format::RGBA16F, N, N, N, false,
                                  sim::Texture_Addressing_Mode::Clamp);
  // Density rising along x from 0 to 0.9, so that every bin up to 90 holds
  // voxels; the other quantities are zero.
  std::vector<uint16_t> texels(size_t(N) * N * N * 4, Imath::half(0.0f).bits());
  // A voxel has four half floats and x varies fastest in the upload, so i % N is x and i * 4 the
  // first channel. Voxel 33 has x = 1 and gets 0.9 / 31, about 0.029; x = 31 gets 0.9.
  for (size_t i = 0; i < size_t(N) * N * N; ++i) texels[i * 4] = Imath::half(float(i % N) * 0.9f / float(N - 1)).bits();
  gl::api.TextureSubImage3D(GLuint(sim::get_texture_chain_handle(chain, 1)), 0, 0, 0, 0, N, N, N, GL_RGBA,
                            GL_HALF_FLOAT, texels.data());
  g.sim_ctx->sim_ctx.steps = 1;
  simulator_context = g.sim_ctx.get();
  app->ctx->io.use_mouse_compatibility_mode = true;
  app->ctx->renderer.text_observer = observe_text;
  // A zero handle means there is no drawing program; the false result makes main exit with status
  // 1.
  return sim::program_handle(g.sim_ctx->programs[size_t(sim::Program_Type::Histogram_Draw)]) != 0;
}

void frame(qui_sdl::App* app) {
  qui::Context* ctx = app->ctx;
  const qui::Widget_Opts root{qui::Widget_Opt::No_Title, qui::Widget_Opt::No_Round_Corners,
                              qui::Widget_Opt::No_Content_Padding, qui::Widget_Opt::No_Scrollbar_X,
                              qui::Widget_Opt::No_Scrollbar_Y};
  qui::Window* window = qui::get_window(ctx, "#root_window", root);
  window->rect = {0, 0, ctx->io.window_size[0], ctx->io.window_size[1]};
  window->z_index = -1;
  if (!qui::begin_window(ctx, "#root_window", {}, root)) return;
  qui::push_layout(ctx, AREA, {0, 0});
  const qui::Unit fill[] = {qui::Unit(0)};
  const qui::Unit line[] = {qui::Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, fill, line, true);
  ui_histogram(ctx, 0, 0.2, 0.5);
  // Comes after the widget call, so records it has just made are found in the same frame. The
  // lookup repeats each frame until state is found.
  if (g.state == nullptr) find_records(ctx);
  qui::pop_layout(ctx);
  qui::end_window(ctx);
}

void print_probes() {
  std::printf("probe preview %d %d %d %d\n", AREA.x, AREA.y, HISTOGRAM_WIDTH, HISTOGRAM_HEIGHT);
  // Steps back from the label's pen to the box on its left: a pen at 100, 50 gives 86 42 8 8.
  std::printf("probe log_y %d %d 8 8\n", g.log_y_pen[0] - 14, g.log_y_pen[1] - 8);
}

void report(qui_sdl::App* app) {
  static int log_y = -1;
  static double zoom_x = -1;
  windows_scene::report_input(app);
  if (const Histogram_Context* s = g.state) {
    // The view keeps the zoom as a power of ten: 0 prints 1.0000 and 0.3 prints 1.9953. A power of
    // ten is never negative, so the starting -1 makes the first report print.
    const double z = std::pow(10.0, s->view[0][0]);
    if (z != zoom_x) std::printf("zoom_x %.4f\n", z);
    zoom_x = z;
  }
  if (const Histogram_Preview* p = g.preview) {
    if (int(p->log_y) != log_y) std::printf("log_y %d\n", int(p->log_y));
    log_y = int(p->log_y);
  }
  // Output to a pipe is held in a buffer, so without the flush a waiting reader would see these
  // lines late.
  std::fflush(stdout);
}

void tear_down(qui_sdl::App*) {
  if (g.sim_ctx != nullptr) {
    // The global only borrows the context that g owns, so it is cleared before the context goes.
    // The texture chain lives in that context and is deleted first too.
    simulator_context = nullptr;
    sim::delete_texture_chain(g.sim_ctx->texture(sim::Texture_Name::Advection));
    sim::shutdown_simulator(*g.sim_ctx);
    g.sim_ctx.reset();
  }
}

}  // namespace histogram_scene
