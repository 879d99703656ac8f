#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "flamelux2/builtin_icons/builtin_icons.h"
#include "flamelux2/args.h"
#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/entry.h"
#include "flamelux2/export_folder.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/update_frame.h"
#include "flamelux2/viewport_render.h"
#include "graph/fatal_error.h"
#include "graph/midi_handler.h"
#include "graph/registry.h"
#include "qui/app_hooks.h"
#include "qui/context.h"
#include "qui/thumbnail/thumbnail.h"
#include "http/http.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qlf/context.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qts/thread.h"
#include "qts/version.h"
#include "qui/sdl/app.h"

namespace flamelux2 {

namespace {

qam::Context g_qam;
http::Context g_http;

// SDL would fall back to drawing off screen, where no one can see or close
// the window; an explicit SDL_VIDEODRIVER is left to SDL.
bool display_available(const qio::Context& fs) {
  for (std::string_view name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    auto it = fs.environment.find(name);
    if (it != fs.environment.end() && !it->second.empty()) return true;
  }
  return false;
}

}  // namespace

void main() {
  // First: a request to end must find the program's handler in every phase.
  install_termination_handler();
  const Args args = program_args();

  // 1. Messages logged before the logging service starts wait for it.
  context().logger = qlf::logger();
  qlog::info("{}", banner_text());
  log_startup_milestone("main");

  // 2-4. Task system, file system, logging service. Nothing after them can
  // run without the first two.
  qts::init();
  if (qts::g_ctx.threads.empty()) {
    // Which limit stopped it, when the system refused a worker's thread.
    const int refused = qts::g_worker_start_error.load();
    early_exit(1, refused != 0 ? "Could not start the task system: " + qts::thread_start_error_text(refused)
                               : std::string("Could not start the task system"));
  }
  if (!qio::init(&qio::g_ctx, &qts::g_ctx)) early_exit(1, "Could not start the file system");
  qlf::init(&qio::g_ctx);
  if (std::optional<std::string> error = args_error(args)) early_exit(2, *error);

  // 5-7. Asset manager, HTTP client, the fatal-error handler and the version.
  qam::init(&g_qam, &qts::g_ctx, &qio::g_ctx);
  install_thumbnail_jpeg_encoder(&g_qam);
  export_assets = &g_qam;
  http::init(g_http, &qts::g_ctx);
  // The home screen's downloads go through the one client.
  qui::app_hooks.http = &g_http;
  context().assertion_handler = graph::app_fatal_error_handler;
  // No one answers a box during a command-line export or without a display.
  install_fatal_error_reporting(display_available(qio::g_ctx) && !args_export(args));
  qlog::info("Version: {}", version_to_string());
  log_startup_milestone("services");
  end_startup_if_terminated();

  // 8. Every node type is registered and checked (a bad descriptor is fatal),
  // then the UI's icons and colours of the node types.
  graph::Registry* registry = node_registry();
  init_ui_node_registry();
  log_startup_milestone("node types");
  end_startup_if_terminated();
  // A command-line export whose post-export command could never be carried
  // out without an answer is refused before anything else of it. Its project is read (and a
  // file that cannot be is refused) before its output folder is touched; the folder is then held
  // for the rest of the run, before the window and the GPU programs.
  refuse_post_export_command_at_start(args);
  load_export_project(args);
  if (std::optional<std::string> error = claim_export_folder(args)) early_exit(1, *error);

  // 9. The UI platform: hidden window, GL context, UI context and renderer.
  if (!display_available(qio::g_ctx))
    early_exit(1, "Could not start the user interface: no display (DISPLAY or WAYLAND_DISPLAY is not set)");
  fit_software_renderer_to_process_limit();
  qui_sdl::App_Desc desc;
  desc.qts_ctx = &qts::g_ctx;
  desc.qio_ctx = &qio::g_ctx;
  desc.qam_ctx = &g_qam;
  desc.title = "Flamelux";
  desc.size = {config::WINDOW_DEFAULT_WIDTH, config::WINDOW_DEFAULT_HEIGHT};
  desc.update = app_update_frame;
  desc.render = app_simulate_and_render_frame;
  desc.run_while_minimized = is_export_running;
  desc.style = qui::default_style();
  desc.renderer_backend = "gl";
  // A command-line export needs no one to see its window.
  desc.needs_display = !args_export(args);
  qui_sdl::Init_Result ui = qui_sdl::init(desc);
  if (!ui.ok) early_exit(1, "Could not start the user interface: " + ui.error);
  qui_sdl::App* app = ui.app;
  g_app = app;
  qui_thumbnail::init(&qui_thumbnail::g_ctx, &qio::g_ctx, app->ctx);
  log_video_driver();
  log_startup_milestone("window");
  end_startup_if_terminated();

  // 10. Icons: the built-in table, baked into the atlas on the first frame.
  register_builtin_icons(app->ctx);
  int stack_base = 0;
  app->ctx->stack_base_ptr = &stack_base;

  // 11. After the window.
  log_content_scale();
  set_window_icon(app);
  if (!accept_graphics_card(args_export(args))) early_exit(1);
  load_preferences(app);
  choose_dialog_provider(&qio::g_ctx);
  log_startup_milestone("preferences");
  end_startup_if_terminated();
  // The updater may take seconds: its answer arrives in a later frame. A
  // command-line export (a farm's job) asks no one about updates.
  if (!args_export(args)) start_update_check(&qio::g_ctx, &qts::g_ctx);
  log_startup_milestone("update check");
  end_startup_if_terminated();
  create_simulator(app, args);
  log_startup_milestone("simulator programs");
  end_startup_if_terminated();
  {
    std::vector<std::array<int32_t, 2>> modes;
    for (const config::Display_Size& d : config::window_hooks.displays()) modes.push_back({d.width, d.height});
    create_viewport_resources(modes);
  }
  log_startup_milestone("viewport resources");
  end_startup_if_terminated();

  // 12. The project at start, and the conversion mode that ends here.
  settle_start_project(args, app->ctx);
  if (args_convert_to_read_only(args)) early_exit(convert_projects_to_read_only(args));
  log_startup_milestone("start project");
  end_startup_if_terminated();

  // 13. Frames until quit. A command-line export cut short by the window's
  // closing is a failure to its caller.
  run(app);
  const int quit_status = commandline_export_quit_status(&export_state);
  stop_update_check();

  // 14. Shutdown: GPU and UI users while the GL context exists, the UI, then
  // the foundation services in the reverse order of their start. Work that
  // no file holds keeps the last autosave, offered at the next start. First
  // what the last frames left for a frame's end: a quit from a frame nested
  // in the render step never reaches that end, and what it deferred (a
  // project opened or made current, a thumbnail disposed) needs the project,
  // the simulator and the thumbnails that go below.
  qui::run_frame_end_actions(app->ctx);
  const bool keep_recovery_file = keep_recovery_file_at_exit();
  export_fini(&export_state);  // its GL buffers and textures go while the context exists
  delete_project(current_project);
  current_project = nullptr;
  restore_unanswered_autosave_interval();
  config::save_config();
  release_viewport_resources();  // overlay, then viewport, before the simulator
  free_simulator();
  qui_thumbnail::fini(&qui_thumbnail::g_ctx);  // its textures go while the renderer exists
  drop_typing_when_dialogs_close(nullptr);
  qui_sdl::fini(app);
  g_app = nullptr;
  config::ui_context = nullptr;
  config::window_hooks = config::no_window_hooks();
  if (keep_recovery_file)
    qlog::info("Kept {}: its work is not saved", config::RECOVERY_PATH);
  else
    remove_recovery_file();
  graph::midi_fini();
  graph::registry_fini(registry);
  // A command-line run's commands end with it (its job has ended). An
  // interactive session asked before its window went, so a command still
  // running is one the user chose to stop (it is stopping) or a quit nobody
  // asked about (the window failed): its end is waited for, and a
  // termination request still ends it at once. Each end is logged.
  if (args_export(args))
    stop_post_export_commands();
  else
    wait_for_post_export_commands();
  qlog::info("Exiting ...");
  config::preferences = {};
  config::missing_recent_projects.clear();
  config::layout_slots = {};
  queued_dialog.reset();
  qlf::fini();
  install_thumbnail_jpeg_encoder(nullptr);
  qam::fini(&g_qam);
  qui::app_hooks.http = nullptr;
  http::fini(g_http);
  qio::fini(&qio::g_ctx);
  qts::fini();
  // A command-line export ended by closing its window lets its folder go too.
  release_export_folder();
  if (quit_status != 0) {
    std::fflush(nullptr);
    std::_Exit(quit_status);
  }
}

}  // namespace flamelux2
