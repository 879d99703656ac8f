#include "profiler_scene.h"

#include <cstdio>
#include <map>
#include <string>

#include "flamelux2/ui_profiler.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/renderer.h"
#include "qui/widgets.h"
#include "qui/window.h"
#include "report_input.h"

namespace profiler_scene {

namespace qp = quorvane_profiler;

namespace {

// The widest zone of a frame: the UI's rendering, the first CPU bar.
constexpr std::string_view ZONE = "Render UI";

struct State {
  bool opened = false;
  // Where the watched texts were drawn in the last frame (pen positions).
  std::map<std::string, qui::Vec2i> texts;
  std::map<std::string, qui::Vec2i> drawing;
};
State g;

void observe_text(void*, qui_renderer::Font*, std::string_view text, qui_renderer::Color, qui_renderer::Vec2 pen) {
  // The CPU tree draws before the GPU tree: the first one is its bar.
  if (text == "Pause" || text == "Resume" || text == ZONE) g.drawing.emplace(std::string(text), qui::Vec2i{int32_t(pen.x), int32_t(pen.y)});
}

// The number of the frame the window shows, chosen as the window does.
int64_t shown_frame() {
  const qp::Global_State& s = qp::global_state();
  uint32_t i = s.view_frame % qp::MAX_FRAMES;
  for (uint32_t n = s.viewing_frame_offset; n > 0 && i != s.first_frame; n--) i = (i + qp::MAX_FRAMES - 1) % qp::MAX_FRAMES;
  return s.frames[i].index;
}

}  // namespace

bool is_profiler_scene(std::string_view scene) { return scene == "profiler"; }

void set_up(qui_sdl::App* app) {
  qp::init_global_state({qp::Profiler_Flag::Event_Recording});
  qp::set_flag(qp::Profiler_Flag::Event_Recording, true);
  qp::set_flag(qp::Profiler_Flag::Paused, false);
  app->ctx->renderer.text_observer = observe_text;
  // The profiler's frame ends after the whole step, outside every zone, as
  // the program's loop ends it.
  app->render = [](qui_sdl::App*) { qp::end_frame(); };
}

void frame(qui_sdl::App* app) {
  qui::Context* ctx = app->ctx;
  g.drawing.clear();
  // The root window the main window draws its sections in.
  const qui::Widget_Opts root{qui::Widget_Opt::No_Title, qui::Widget_Opt::No_Round_Corners,
                              qui::Widget_Opt::No_Content_Padding, qui::Widget_Opt::No_Scrollbar_X,
                              qui::Widget_Opt::No_Scrollbar_Y};
  qui::Window* window = qui::get_window(ctx, "#root_window", root);
  window->rect = {0, 0, ctx->io.window_size[0], ctx->io.window_size[1]};
  window->z_index = -1;
  if (qui::begin_window(ctx, "#root_window", {}, root)) {
    qui::label(ctx, "Main window");
    qui::end_window(ctx);
  }
  if (!g.opened) {
    // Inside the tool's 800 x 600 window.
    qui::Window* profiler = qui::get_window(ctx, "Profiler", {});
    profiler->open = true;
    profiler->rect = {40, 20, 700, 560};
  }
  g.opened = true;
  flamelux2::ui_profiler(ctx);
  g.texts = g.drawing;
}

void print_probes() {
  auto probe = [](const char* name, std::string_view text) {
    const auto it = g.texts.find(std::string(text));
    if (it == g.texts.end()) return;
    // A box just right of the start of the text, inside its button or bar.
    std::printf("probe %s %d %d %d %d\n", name, it->second[0] + 2, it->second[1] - 8, 6, 6);
  };
  probe("pause", "Pause");
  probe("bar", ZONE);
}

void report(qui_sdl::App* app) {
  static int paused = -1;
  static int64_t shown = -1;
  static uint64_t focus = ~0ull;
  windows_scene::report_input(app);
  const int p = qp::flags().has(qp::Profiler_Flag::Paused) ? 1 : 0;
  if (p != paused) std::printf("paused %d\n", p);
  paused = p;
  if (shown_frame() != shown) std::printf("frame %lld\n", static_cast<long long>(shown_frame()));
  shown = shown_frame();
  if (flamelux2::profiler_focused_id != focus)
    std::printf("focus %llu\n", static_cast<unsigned long long>(flamelux2::profiler_focused_id));
  focus = flamelux2::profiler_focused_id;
  if (app->ctx->current_frame % 10 == 0) std::printf("tick %d\n", app->ctx->current_frame);
  std::fflush(stdout);
}

}  // namespace profiler_scene
