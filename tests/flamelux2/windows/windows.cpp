// The program's own frame in one real window, one scene at a time, on a
// fixed clock of 1/60 s a frame:
//   flamelux2_windows --scene unsaved|export|cancel --dir D --frames N [--until-file F] --out F.png
// Scenes: "unsaved" performs "project-new" on a changed project saved as
// D/scene.flare, so the unsaved-changes question shows; "export" and
// "cancel" show the progress window of three exports at 42%. With
// --until-file the window stays live for real input until the file exists.
// At the end the program prints what happened ("saved", "new project",
// "cancelled", "playing") and one "probe <name> x y w h" line per rectangle
// a check points at, and writes the window as the display shows it to F.png.
#include <SDL2/SDL.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/export_progress.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/update_frame.h"
#include "graph/node.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "qui/sdl/app.h"
#include "qui/session/session.h"
#include "qui/shortcuts.h"
#include "qui/window.h"

namespace {

using namespace flamelux2;

struct Run {
  std::string scene;
  std::string dir;
  std::string until_file;
  int frames = 0;
  int frame = 0;
  int cancels = 0;
};
Run g;

double fixed_clock(qui_sdl::App*) { return double(g.frame) / 60.0; }

graph::Node* add_node(Project* project, graph::Type_Id type, std::string_view label) {
  graph::Node* n = graph::new_node(project->graph->registry, type);
  if (!graph::add_node_without_selecting(project->graph, n)) std::exit(1);
  n->label = label;
  return n;
}

void set_up_scene(qui_sdl::App* app) {
  Project* project = current_project;
  if (g.scene == "unsaved") {
    project->file_path = g.dir + "/scene.flare";
    add_node(project, graph::type_of<nodes::Node_Simulation>(), "Changed");
    if (!undo::commit(&project->undo, project->graph)) std::exit(1);  // now unlike the saved state
    qui::perform_shortcut(app->ctx, "project-new");
    return;
  }
  project->playing = false;
  export_state.running = true;
  export_state.frames_written = 42;
  export_state.frames_total = 100;
  export_state.elapsed = 30;
  export_state.image_exports = {{add_node(project, graph::type_of<nodes::Node_Render>(), "Hero Render"), nullptr},
                                {add_node(project, graph::type_of<nodes::Node_Render>(), "Side Render"), nullptr}};
  export_state.vdb_exports = {{add_node(project, graph::type_of<nodes::Node_Export_VDB>(), "Smoke Cache"), nullptr}};
  cmdline_export_hooks.export_cancel = [](Export_State* state) {
    g.cancels++;
    state->running = false;
  };
}

bool write_capture(qui_sdl::App* app, const std::string& path) {
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(app->window, &x, &y);
  SDL_GetWindowSize(app->window, &w, &h);
  qui_session::Screenshot shot = qui_session::screenshot(app->ctx->session_ctx, {x, y}, {w, h});
  if (!shot.ok) return false;
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
    rgb[i * 3 + 0] = shot.pixels[i * 4 + 2];
    rgb[i * 3 + 1] = shot.pixels[i * 4 + 1];
    rgb[i * 3 + 2] = shot.pixels[i * 4 + 0];
  }
  return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

void print_probe(const char* name, const qui::Rect& r) {
  std::printf("probe %s %d %d %d %d\n", name, r.x, r.y, r.w, r.h);
}

int usage() {
  std::fprintf(stderr,
               "usage: flamelux2_windows --scene unsaved|export|cancel --dir D --frames N [--until-file F] "
               "--out F.png\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--scene") g.scene = argv[i + 1];
    else if (flag == "--dir") g.dir = argv[i + 1];
    else if (flag == "--frames") g.frames = std::atoi(argv[i + 1]);
    else if (flag == "--until-file") g.until_file = argv[i + 1];
    else if (flag == "--out") out = argv[i + 1];
    else return usage();
  }
  if ((g.scene != "unsaved" && g.scene != "export" && g.scene != "cancel") || g.dir.empty() || g.frames < 1 ||
      out.empty() || argc % 2 == 0)
    return usage();

  install_default_project_file(builtin_default_project_file());
  qts::init();
  if (!qio::init(&qio::g_ctx, &qts::g_ctx)) return 1;
  static qam::Context assets;
  if (!qam::init(&assets, &qts::g_ctx, &qio::g_ctx)) return 1;
  node_registry();
  init_ui_node_registry();

  qui_sdl::App_Desc desc;
  desc.qts_ctx = &qts::g_ctx;
  desc.qio_ctx = &qio::g_ctx;
  desc.qam_ctx = &assets;
  desc.title = "Flamelux Windows";
  desc.size = {800, 600};
  desc.style = qui::default_style();
  desc.renderer_backend = "gl";
  desc.vsync = false;
  desc.clock = fixed_clock;
  desc.update = app_update_frame;
  qui_sdl::Init_Result ui = qui_sdl::init(desc);
  if (!ui.ok) return 1;
  qui_sdl::App* app = ui.app;
  g_app = app;
  config::ui_context = app->ctx;
  config::preferences.recovery_autosave_interval = 0;
  // The fixed clock never idles the frame long enough to wait, but live input
  // must never be held up by the idle wait either.
  frame_platform.event_pending = [] { return true; };
  cmdline_export_state = Cmdline_Export_State::Idle;
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  SDL_SetWindowPosition(app->window, 0, 0);
  SDL_ShowWindow(app->window);
  Project* first_project = current_project;
  set_up_scene(app);

  for (; g.frame < g.frames && !app->quit; ++g.frame) qui_sdl::step(app);
  if (g.scene != "unsaved") {
    print_probe("window", export_progress_rects.window);
    print_probe("cancel", export_progress_rects.cancel);
  }
  if (!g.until_file.empty()) {
    std::printf("ready\n");
    std::fflush(stdout);
    // Frames 10 ms apart while the check acts, then half a second more on
    // the clock for the input sent before the stop file appeared.
    while (!app->quit && access(g.until_file.c_str(), F_OK) != 0) {
      qui_sdl::step(app);
      ++g.frame;
      SDL_Delay(10);
    }
    for (int i = 0; i < 30 && !app->quit; ++i, ++g.frame) qui_sdl::step(app);
  }
  const bool written = !app->quit && write_capture(app, out);
  if (std::filesystem::exists(g.dir + "/scene.flare")) std::printf("saved\n");
  if (current_project != first_project) std::printf("new project\n");
  if (g.cancels > 0) std::printf("cancelled %d\n", g.cancels);
  if (current_project->playing) std::printf("playing\n");
  if (queued_dialog) std::printf("asking %s\n", queued_dialog->title.c_str());

  delete_project(current_project);
  current_project = nullptr;
  g_app = nullptr;
  config::ui_context = nullptr;
  qui_sdl::fini(app);
  qam::fini(&assets);
  qio::fini(&qio::g_ctx);
  return written ? 0 : 1;
}
