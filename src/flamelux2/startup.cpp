#include "flamelux2/startup.h"
#include "flamelux2/update_frame.h"

#include <SDL2/SDL.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_folder.h"
#include "flamelux2/layouts.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/recent.h"
#include "flamelux2/resources/builtin_resources.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/renderer_threads.h"
#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/simulator/simulation_model.h"
#include "flamelux2/splash_start.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/ui_main.h"
#include "gl/gl.h"
#include "graph/fatal_error.h"
#include "graph/node.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/dialog.h"
#include "qio/filesystem.h"
#include "qio/mount_mem.h"
#include "qio/process.h"
#include "qlf/context.h"
#include "qri/file.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qts/thread.h"
#include "qts/version.h"
#include "qui/app_hooks.h"
#include "qui/io.h"
#include "qui/qprofiler/profiler.h"
#include "qui/shortcuts.h"
#include "qui/window.h"

namespace flamelux2 {

qui_sdl::App* g_app = nullptr;
Project* current_project = nullptr;
flamelux_simulator::Context* simulator_context = nullptr;
bool update_available = false;
bool show_home_screen = false;
std::optional<Dialog> queued_dialog;
qui_dialog_box::Dialog dialog_box;
Startup_Hooks startup_hooks;

namespace {

// A recovery file of an earlier session that this run never offered (a
// command-line export does not ask): it is not this run's to remove.
bool earlier_recovery_unoffered = false;

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string driver_gl_string(bool renderer) {
  if (gl::api.GetString == nullptr) return {};
  const GLubyte* s = gl::api.GetString(renderer ? GL_RENDERER : GL_VENDOR);
  return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// ---- the window hooks the preferences use

std::vector<config::Display_Size> sdl_displays() {
  std::vector<config::Display_Size> out;
  int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(i, &mode) == 0)
      out.push_back({mode.w, mode.h});
    else
      out.push_back({});
  }
  return out;
}

bool sdl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

// The window's normal position and size, as last seen while it showed them:
// maximized, it reports the screen's, and minimized, wherever the desktop
// keeps it; restoring it to ask would change the window under the user, as
// the preferences are saved while the program runs. Until then, the loaded
// placement the first frame applies.
struct Normal_Placement {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
Normal_Placement normal_placement;

void sdl_read_window_placement(config::Preferences* p) {
  if (g_app == nullptr || g_app->window == nullptr) return;
  SDL_Window* w = g_app->window;
  const uint32_t flags = SDL_GetWindowFlags(w);
  p->maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  Normal_Placement& n = normal_placement;
  if ((flags & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)) == 0) {
    SDL_GetWindowPosition(w, &n.x, &n.y);
    SDL_GetWindowSize(w, &n.width, &n.height);
  }
  p->x = n.x;
  p->y = n.y;
  p->width = n.width;
  p->height = n.height;
}

std::vector<config::Display_Area> sdl_usable_areas() {
  std::vector<config::Display_Area> out;
  int n = SDL_GetNumVideoDisplays();
  for (int i = 0; i < n; ++i) {
    SDL_Rect r{};
    if (SDL_GetDisplayUsableBounds(i, &r) == 0)
      out.push_back({r.x, r.y, r.w, r.h});
    else
      out.push_back({});
  }
  return out;
}

constexpr config::Window_Hooks SDL_WINDOW_HOOKS{"sdl", sdl_displays, sdl_set_swap_interval, sdl_read_window_placement,
                                                sdl_usable_areas};

}  // namespace

void recolor_palette_of(qui::Style* style) {
  for (qui::Color& c : style->colors) {
    const uint8_t m = std::max({c.r, c.g, c.b});
    c = {0, m, uint8_t(m / 3), c.a};
  }
}

namespace {

// ---- the typed key sequences. Their effects belong to the main window:
// they flip the same switches as its commands.

bool green_palette = false;

void toggle_hidden_effect() { shake_effect = !shake_effect; }
void recolor_palette() {
  green_palette = true;
  if (g_app != nullptr) recolor_palette_of(&g_app->ctx->style);
}
void toggle_input_feedback() { show_input_feedback = !show_input_feedback; }
void toggle_software_cursor() { use_software_cursor = !use_software_cursor; }

void end_process_group(int) { ::kill(0, SIGKILL); }

// SDL shows the box from a child process of its own, which would outlive a
// killed program. The box is therefore shown from a helper in a process
// group of its own that a parent-death signal ends as a whole.
void fatal_message_box(std::string_view title, std::string_view text) {
  const pid_t parent = ::getpid();
  const pid_t helper = ::fork();
  if (helper < 0) {
    qui_sdl::message_box(title, text, 1, true);
    return;
  }
  if (helper == 0) {
    ::setpgid(0, 0);
    struct sigaction end_group {};
    end_group.sa_handler = end_process_group;
    sigemptyset(&end_group.sa_mask);
    sigaction(SIGHUP, &end_group, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (::getppid() != parent) end_process_group(0);  // the program ended before the signal was set
    qui_sdl::message_box(title, text, 1, true);
    std::_Exit(0);
  }
  // A termination request ends the wait (and, through the parent-death
  // signal, the box) like the closing of the box.
  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(helper, &status, WNOHANG);
    if (waited == helper || (waited < 0 && errno != EINTR) || termination_requested()) return;
    const timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

void report_fatal_error(std::string_view text) {
  // The fatal path has printed its report on standard error already.
  qlf::write_printed(Log_Level::ERROR, text);
  qlf::fini();  // the line reaches the file before anything waits
}

void exit_after_fatal_error() {
  std::fflush(nullptr);
  // The task-system workers still run: static destructors must not.
  std::_Exit(1);
}

}  // namespace

// ------------------------------------------------------------ dialogs

namespace {

// The texts the dialog box refers to, kept until the next question (the
// box still draws them in the frame its answer arrives).
Dialog shown_dialog;
std::vector<std::string_view> shown_buttons;

void dialog_box_answered(void*, int64_t button) { answer_dialog(int(button)); }

}  // namespace

void show_dialog(Dialog dialog) {
  // A replaced recovery question is never answered: its interval comes back now.
  if (queued_dialog && queued_dialog->callback == load_recovery_file_callback) restore_unanswered_autosave_interval();
  // Nor is a replaced question about a running post-export command: the
  // quit that asked it ends there, and its answers with it.
  if (queued_dialog && queued_dialog->callback == post_export_quit_callback && dialog.callback != post_export_quit_callback)
    forget_pending_quit();
  qlog::debug("Queued dialog: {} [{}]", dialog.title, fmt::join(dialog.buttons, ", "));
  if (dialog.buttons.empty()) dialog.buttons.emplace_back("Okay");  // the box needs a way out
  queued_dialog = dialog;
  shown_dialog = std::move(dialog);
  shown_buttons.assign(shown_dialog.buttons.begin(), shown_dialog.buttons.end());
  qui_dialog_box::show_dialog(&dialog_box, shown_dialog.title, shown_dialog.message, shown_dialog.detail,
                              shown_dialog.icon, shown_buttons, dialog_box_answered, nullptr);
}

void answer_dialog(int button) {
  if (!queued_dialog) return;
  Dialog_Callback callback = queued_dialog->callback;
  queued_dialog.reset();
  // A question answered here rather than in the box must not show again.
  dialog_box.show = false;
  if (callback != nullptr) callback(button);
}

// ------------------------------------------------------------ the first phases

std::string_view banner_text() {
  return R"art(
 _____ _                      _
|  ___| | __ _ _ __ ___   ___| |_   ___  __
| |_  | |/ _` | '_ ` _ \ / _ \ | | | \ \/ /
|  _| | | (_| | | | | | |  __/ | |_| |>  <
|_|   |_|\__,_|_| |_| |_|\___|_|\__,_/_/\_\
)art";
}

void install_fatal_error_reporting(bool show_box) {
  graph::set_fatal_report(report_fatal_error);
  graph::set_fatal_message_box(show_box ? fatal_message_box : nullptr);
  graph::set_fatal_exit(exit_after_fatal_error);
}

void early_exit(int status, std::string_view reason) {
  if (!reason.empty()) report_console_line(STDERR_FILENO, Log_Level::ERROR, reason);
  release_export_folder();
  qlf::fini();
  std::fflush(nullptr);
  // The task-system workers still run: static destructors must not.
  std::_Exit(status);
}

// ------------------------------------------------------------ after the window

double milliseconds_since_process_start() {
  // Field 22 of /proc/self/stat: the start in clock ticks after boot.
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i != 22) continue;
    const long ticks = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    const double started = double(std::stoull(field)) / double(ticks);
    return std::max(0.0, (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - started) * 1000.0);
  }
  return 0;
}

void log_startup_milestone(std::string_view step) {
  qlog::info("Start-up: {} at {:.0f} ms", step, milliseconds_since_process_start());
}

void log_content_scale() { qlog::info("Content scale: {}", 1); }

void log_video_driver() {
  const char* name = SDL_GetCurrentVideoDriver();
  qlog::info("Video driver: {}", name != nullptr ? name : "none");
}

std::optional<long> software_renderer_threads(std::optional<long> left, long processors, long reserve,
                                             std::optional<long> asked) {
  if (!left) return std::nullopt;
  const long wanted = asked ? *asked : flamelux_simulator::software_renderer_default_threads(processors);
  // It starts two for each it is given: one that draws, one that computes.
  const long room = std::max(0L, (*left - reserve) / 2);
  if (wanted <= room) return std::nullopt;
  return room;
}

namespace {

std::string threads_text(long count) { return fmt::format("{} {}", count, count == 1 ? "thread" : "threads"); }

std::string more_threads_text(long count) {
  return fmt::format("{} more {}", count, count == 1 ? "thread" : "threads");
}

}  // namespace

Software_Renderer_Fit software_renderer_fit(const flamelux_simulator::Software_Renderer_Threads& reading,
                                            std::optional<long> left, long reserve) {
  constexpr const char* VARIABLE = "LP_NUM_THREADS";
  Software_Renderer_Fit fit;
  const std::string users = reading.value.value_or("");
  if (reading.value && !reading.asked)
    fit.lines.push_back(fmt::format(
        "{}={} is no number of threads: the software renderer takes its default, as if it were unset", VARIABLE, users));
  fit.threads = software_renderer_threads(left, reading.processors, reserve, reading.asked);
  if (!fit.threads) return fit;
  const long wanted = reading.threads;
  // The value as the user wrote it and, where the driver reads it otherwise,
  // as it reads it.
  const std::string source = !reading.asked ? std::string("The software renderer's default, one a processor,")
                             : users == std::to_string(wanted)
                                 ? fmt::format("{}={}", VARIABLE, users)
                                 : fmt::format("{}={}, read as {},", VARIABLE, users, wanted);
  // What the limit leaves goes first to the program's own threads, then two
  // by two to the renderer's.
  const std::string room = *left == 0 ? std::string("room for no more threads")
                           : *left <= reserve
                               ? fmt::format("room for {}, all kept for the program's own", more_threads_text(*left))
                               : fmt::format("room for {}, {} of them kept for the program's own",
                                             more_threads_text(*left), reserve);
  const std::string starts = *fit.threads == 0
                                 ? std::string("starts none and draws on the calling thread")
                                 : fmt::format("starts {} ({})", *fit.threads, threads_text(2 * *fit.threads));
  fit.lines.push_back(fmt::format(
      "{} asks for {} (two for each of {}); the user's process limit leaves {}: the software renderer {}", source,
      threads_text(2 * wanted), wanted, room, starts));
  return fit;
}

void fit_software_renderer_to_process_limit() {
  // SDL's timer and event threads, the driver's shader cache queue, the
  // post-export command's waiter and the command's shell.
  constexpr long RESERVE = 8;
  const Software_Renderer_Fit fit = software_renderer_fit(flamelux_simulator::read_software_renderer_threads(),
                                                          qts::threads_left_under_process_limit(), RESERVE);
  for (const std::string& line : fit.lines) qlog::info("{}", line);
  if (fit.threads) ::setenv("LP_NUM_THREADS", std::to_string(*fit.threads).c_str(), 1);
}

void set_window_icon(qui_sdl::App* app) {
  qio::Context* fs = app->qio_ctx;
  if (fs == nullptr || fs->mem_mount == nullptr || app->qam_ctx == nullptr) return;
  qio::Mem_Fs* mem = qio::mem_fs_of(fs->mem_mount);
  std::optional<std::string> name;
  {
    std::lock_guard guard(mem->mutex);
    const std::span<const uint8_t> png = window_icon_png();
    if (auto linked = qio::mem_fs_link_unlocked(*mem, png.data(), png.size(), false)) name.emplace(*linked);
  }
  if (!name) return;
  const std::string path = fmt::format("{}://{}", qio::mount_private(fs->mem_mount)->label, *name);
  qam::Resource* resource = qam::read_file(app->qam_ctx, path, "", 0);
  if (resource != nullptr) {
    if (qam::resource_wait(resource) == qam::Status::COMPLETED) {
      const auto* image = static_cast<const qam::Image*>(qam::resource_object(resource));
      const qam::Image_Layer* layer = image->layers.empty() ? nullptr : image->layers.front();
      if (layer != nullptr &&
          (layer->format == qam::Image_Format::RGBA_UNORM8 || layer->format == qam::Image_Format::SRGBA)) {
        const int w = int(layer->size.width), h = int(layer->size.height);
        SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(layer->pixels.data(), w, h, 32, w * 4, 0x000000FF,
                                                        0x0000FF00, 0x00FF0000, 0xFF000000);
        if (surface != nullptr) {
          SDL_SetWindowIcon(app->window, surface);
          SDL_FreeSurface(surface);
        }
      }
    }
    qam::dispose(app->qam_ctx, resource);
  }
  qio::call_remove(fs->mem_mount, *name);  // a link the reader never opened
}

bool accept_graphics_card(bool unattended) {
  auto gl_string = startup_hooks.gl_string != nullptr ? startup_hooks.gl_string : driver_gl_string;
  const std::string vendor = lower(gl_string(false));
  const std::string renderer = lower(gl_string(true));
  if (vendor.find("intel") == std::string::npos && renderer.find("intel") == std::string::npos) return true;
  // The job was started to run on this machine: it goes on, and its output
  // says why it may not get far.
  if (unattended) {
    report_console_line(STDERR_FILENO, Log_Level::WARNING,
                        "Intel integrated graphics detected: this may cause the program to crash, be unresponsive "
                        "or not work at all; the export goes on");
    return true;
  }
  const qui_sdl::Message_Box_Button answer = startup_hooks.message_box(
      "Flamelux - Integrated Graphics Card Detected",
      "We have detected that you are using Intel integrated graphics.\nThis may cause the program to crash, be "
      "unresponsive or not work at all.\nDo you want to continue?",
      0, false);
  return answer != qui_sdl::Message_Box_Button::No;
}

void apply_shader_source_directory(std::string_view directory) {
  // The render interface reads below its qri/ subfolder and ignores (with a
  // warning) a folder that is not absolute; the simulator's programs read
  // their own paths below the folder itself.
  qri::set_source_directory(directory);
  if (!flamelux_simulator::set_shader_override_directory(directory)) flamelux_simulator::set_shader_override_directory("");
}

void load_preferences(qui_sdl::App* app) {
  // The split applies when the file lacks it. `show_startup` follows the file
  // alone: without one it is false, since nothing draws a start-up window.
  config::preferences.graph_tree_split = 0.2;
  config::ui_context = app->ctx;
  config::window_hooks = SDL_WINDOW_HOOKS;
  // The default panels stand until the file names a layout of its own; the
  // default key bindings fill in what the file does not rebind.
  ui_set_default_layout();
  config::load_config();
  // The window's normal place until it is seen in it: where the first frame
  // puts it, else where it opened.
  const config::Preferences& p = config::preferences;
  normal_placement = {p.x, p.y, p.width, p.height};
  if (p.x == 0 && p.y == 0 && p.width == 0 && p.height == 0 && app->window != nullptr) {
    SDL_GetWindowPosition(app->window, &normal_placement.x, &normal_placement.y);
    SDL_GetWindowSize(app->window, &normal_placement.width, &normal_placement.height);
  }
  apply_shader_source_directory(config::preferences.shader_source_directory);
  qui::add_default_shortcuts(&app->ctx->io.shortcuts);
  hold_commands_during_step(&app->ctx->io.shortcuts);
  commit_before_project_commands(&app->ctx->io.shortcuts);
  drop_typing_when_dialogs_close(app);
  app->debug_sleep = config::ui_preferences.debug_sleep;
}

namespace {

qio::Dialog_Typed_Ahead take_typing_for_dialog(void* user) {
  const qui::Typed_Ahead typed = qui_sdl::take_typed_input(static_cast<qui_sdl::App*>(user));
  return {typed.text, typed.accept, typed.cancel};
}

}  // namespace

void drop_typing_when_dialogs_close(qui_sdl::App* app) {
  qio::dialog_closed_hook = {
      app == nullptr ? nullptr : +[](void* user) { qui_sdl::discard_typed_input(static_cast<qui_sdl::App*>(user)); },
      app};
  qio::dialog_typed_hook = {app == nullptr ? nullptr : take_typing_for_dialog, app};
}

void choose_dialog_provider(qio::Context* ctx) {
  // Selected when the providers are first needed: their probes are no part
  // of the start-up.
  qio::prefer_dialog_provider(ctx, config::preferences.dialog_provider);
}

bool updater_reports_update(qio::Context* ctx, const std::string& updater_path, int64_t timeout_ns,
                            const std::atomic<bool>* cancel) {
  const qio::Process_Flags flags{qio::Process_Flag::INHERIT_ENVIRONMENT};
  qio::Process_Result started = qio::process_spawn(ctx, {updater_path, "/quickcheck", "/justcheck"}, {}, flags);
  if (!started.ok) return false;
  const qio::Process_Provider* provider = qio::process_provider_of(ctx);
  // The check must not hold the program up: a child still running at the
  // limit, or when the program ends, is killed and counts as no update.
  const int64_t deadline = monotonic_ns() + timeout_ns;
  bool killed = false;
  if (provider->running != nullptr) {
    while (provider->running(started.process)) {
      const bool ending = termination_requested() || (cancel != nullptr && cancel->load());
      if (ending || monotonic_ns() >= deadline) {
        killed = provider->terminate != nullptr && provider->terminate(started.process);
        if (!killed) break;  // cannot kill: join below waits for it
        if (ending)
          qlog::debug("Stopped the updater: the program is ending");
        else
          qlog::warn("The updater did not answer within {}; stopped it", qts::format_duration(timeout_ns));
        break;
      }
      usleep(10'000);
    }
  }
  const int64_t status = provider->join(started.process);
  return !killed && status == 2;
}

namespace {

// The one update check of the process. The main thread writes the inputs
// and `pending`; the job writes `update` and then counts `done` down, which
// is what the main thread looks at before reading `update`.
struct Update_Check {
  qio::Context* fs = nullptr;
  std::string updater_path;
  int64_t timeout_ns = 0;
  std::atomic<bool> cancel{false};
  bool update = false;
  bool pending = false;
  qts::Event_Counter done;
};
Update_Check g_update_check;

void update_check_job(void* data, int) {
  auto* check = static_cast<Update_Check*>(data);
  check->update = updater_reports_update(check->fs, check->updater_path, check->timeout_ns, &check->cancel);
  qts::event_counter_done(&check->done);
}

}  // namespace

void start_update_check(qio::Context* ctx, qts::Context* tasks) {
  stop_update_check();
  Update_Check& check = g_update_check;
  check.fs = ctx;
  check.updater_path = fmt::format("{}/{}", ctx->platform_paths[size_t(qio::Platform_Path::EXE)], UPDATER_NAME);
  check.timeout_ns = startup_hooks.updater_timeout_ns;
  check.cancel = false;
  check.update = false;
  check.pending = true;
  check.done.event.ctx = tasks;
  check.done.count = 1;
  qts::queue(tasks, update_check_job, &check);
}

bool update_check_pending() { return g_update_check.pending; }

bool collect_update_check() {
  Update_Check& check = g_update_check;
  if (!check.pending) return false;
  check.done.event.mutex.lock();
  const bool finished = check.done.count == 0;
  check.done.event.mutex.unlock();
  if (!finished) return false;
  check.pending = false;
  update_available = check.update;
  if (update_available && config::preferences.last_update_available_version != version_to_string())
    show_dialog({"Update Available", "A new version of Flamelux is available", "Would you like to update now?",
                 "popup_warning", {"Update", "Dismiss"}, run_updater_callback});
  return true;
}

void stop_update_check() {
  Update_Check& check = g_update_check;
  if (!check.pending) return;
  check.cancel = true;
  qts::event_wait_counter(&check.done);
  check.pending = false;
}

void create_simulator(qui_sdl::App* app, Args args) {
  simulator_context = new flamelux_simulator::Context{};
  simulator_context->qio_ctx = app != nullptr ? app->qio_ctx : nullptr;
  simulator_context->qam_ctx = app != nullptr ? app->qam_ctx : nullptr;
  flamelux_simulator::install_asset_model_hook();
  splashscreen::Context splash;
  if (!args_no_splash(args) && app != nullptr && start_splash(splash, app)) log_startup_milestone("splash");
  // The programs compile on the task system's workers, each core one at a
  // time, while the splash screen shows how many are done.
  flamelux_simulator::Compile_Options options;
  options.workers = app != nullptr ? app->qts_ctx : nullptr;
  options.between_programs = end_startup_if_terminated;
  flamelux_simulator::compile_programs(*simulator_context, splash, options);
  splashscreen::splash_fini(splash);
  simulator_context->splash_ctx = nullptr;  // the record ends here
}

void free_simulator() {
  if (simulator_context == nullptr) return;
  flamelux_simulator::Shutdown_Hooks hooks;
  hooks.unimport_asset = [](flamelux_simulator::Context&, flamelux_simulator::Asset* asset) {
    flamelux_simulator::asset_unimport(asset);
  };
  flamelux_simulator::shutdown_simulator(*simulator_context, hooks);
  delete simulator_context;
  simulator_context = nullptr;
}

// ------------------------------------------------------------ the project at start

bool recovery_file_present() { return path_exists(config::RECOVERY_PATH); }

std::string recovery_question_detail(std::string_view origin, std::string_view discard_path) {
  std::string detail =
      origin.empty()
          ? std::string("A recovery file from a previous session exists; would you like to load it?")
          : fmt::format("A recovery file of \"{}\" from a previous session exists; would you like to load it?", origin);
  if (!discard_path.empty()) detail += fmt::format("\n\n\"Discard\" opens \"{}\" instead.", discard_path);
  return detail;
}

bool keep_recovery_file_at_exit() {
  // Unanswered or never asked, the question comes at the next start.
  if (config::held_autosave_interval || earlier_recovery_unoffered) return true;
  // An edit of the last frames is work no file holds, though no step has it
  // yet (a quit however asked: a signal, a forced quit).
  commit_pending_edit(current_project);
  return current_project != nullptr && project_has_unsaved_changes(current_project) && !unsaved_work_let_go_by_quit();
}

void restore_unanswered_autosave_interval() {
  if (!config::held_autosave_interval) return;
  config::preferences.recovery_autosave_interval = *config::held_autosave_interval;
  config::held_autosave_interval.reset();
}

void register_key_sequences(qui::Context* ui) {
  using K = qui::Key;
  static constexpr K HIDDEN_EFFECT[] = {K::Up, K::Up, K::Down, K::Down, K::Left, K::Right, K::Left, K::Right, K::B, K::A};
  static constexpr K RECOLOR[] = {K::G, K::R, K::E, K::E, K::N, K::Space, K::F, K::L, K::A, K::M, K::E};
  static constexpr K INPUT_FEEDBACK[] = {K::I, K::N, K::P, K::U, K::T};
  static constexpr K SOFTWARE_CURSOR[] = {K::S, K::O, K::F, K::T, K::W, K::A, K::R, K::E, K::P, K::T, K::R};
  qui::register_cheat_code(&ui->io.cheat_code, HIDDEN_EFFECT, toggle_hidden_effect);
  qui::register_cheat_code(&ui->io.cheat_code, RECOLOR, recolor_palette);
  qui::register_cheat_code(&ui->io.cheat_code, INPUT_FEEDBACK, toggle_input_feedback);
  qui::register_cheat_code(&ui->io.cheat_code, SOFTWARE_CURSOR, toggle_software_cursor);
}

namespace {

// The command-line export's project file, read and found to load before
// its folder was held. The project is made from these bytes later, with the
// preferences and displays in force.
struct Export_Project_Read {
  std::string path;
  std::vector<uint8_t> bytes;
};
std::optional<Export_Project_Read> export_project_read;

[[noreturn]] void refuse_export_project(const std::string& path, serialize::Reader_Error error) {
  early_exit(1, fmt::format("Could not load project {}: {}", path, reader_error_text(error, path)));
}

}  // namespace

void load_export_project(Args args) {
  if (!args_export(args) || args_convert_to_read_only(args)) return;
  const std::optional<std::string_view> named = args_project_path(args);
  if (!named) return;
  const std::string path(*named);
  if (std::optional<std::string> problem = qio::host_file_problem(&qio::g_ctx, path))
    early_exit(1, fmt::format("Could not load project {}: {}", path, *problem));
  std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(&qio::g_ctx, path);
  const serialize::Reader_Error error = bytes ? check_project_bytes(*bytes) : serialize::Reader_Error::Invalid_Path;
  if (error != serialize::Reader_Error::None) {
    qlog::info("Failed to load project {} -- {}", path, reader_error_name(error));
    refuse_export_project(path, error);
  }
  export_project_read = Export_Project_Read{path, std::move(*bytes)};
}

void open_export_project(Args args) {
  if (export_project_read) {
    Export_Project_Read read = std::move(*export_project_read);
    export_project_read.reset();
    std::string issues;
    const Load_Result loaded = load_project_from_bytes(read.bytes, &issues);
    serialize::Reader_Error error = serialize::Reader_Error::None;
    if (!open_loaded_project(read.path, loaded, std::move(issues), &error)) refuse_export_project(read.path, error);
    return;
  }
  std::optional<std::string_view> named = args_project_path(args);
  if (!named && !config::preferences.autoload.empty()) named = config::preferences.autoload;
  if (!named) {
    const std::optional<std::string_view> stray = args_stray_element(args);
    early_exit(2, stray ? fmt::format("An export needs a project file: {} is not one (a project file's name ends in "
                                      "{}): flamelux <project>{} --export <directory>",
                                      *stray, PROJECT_EXTENSION, PROJECT_EXTENSION)
                        : std::string("An export needs a project file: flamelux <project>.flare --export <directory>"));
  }
  const std::string path(*named);
  if (std::optional<std::string> problem = qio::host_file_problem(&qio::g_ctx, path))
    early_exit(1, fmt::format("Could not load project {}: {}", path, *problem));
  serialize::Reader_Error error = serialize::Reader_Error::None;
  if (!open_project_internal(path, &error)) refuse_export_project(path, error);
}

void settle_start_project(Args args, qui::Context* ui) {
  if (config::preferences.show_startup) config::pending_window = "#startup";
  new_project_from_template(!args_empty_project(args));
  // The home screen opens over the start-up project only when the
  // preferences ask for the start-up page; a project opened below (command
  // line, autoload, recovery) puts it away again.
  show_home_screen = config::preferences.show_startup;

  std::optional<std::string_view> path = args_project_path(args);
  if (!path && !config::preferences.autoload.empty()) path = config::preferences.autoload;
  bool asked = false;
  // The export's changes to the preferences (its project among the recent
  // ones) are no user's choice.
  if (args_export(args)) config::saving_disabled = true;
  earlier_recovery_unoffered = recovery_file_present() && args_export(args);
  if (recovery_file_present() && !args_export(args)) {
    config::held_autosave_interval = config::preferences.recovery_autosave_interval;
    config::preferences.recovery_autosave_interval = 0;
    // The project to open waits for the answer: "Discard" opens it.
    recovery_discard_path = path ? std::string(*path) : std::string();
    show_dialog({std::string(RECOVERY_DIALOG_TITLE), "Load recovery file?",
                 recovery_question_detail(read_recovery_origin(config::RECOVERY_PATH), recovery_discard_path),
                 "popup_warning", {"Load", "Discard"}, load_recovery_file_callback});
    asked = true;
  }
  if (args_export(args)) {
    open_export_project(args);
  } else if (!asked && path) {
    open_project_internal(std::string(*path));
  }

  if (ui != nullptr) {
    register_key_sequences(ui);
    // Command links of shared project notes ask before they run.
    qui_dialog_box::ask_before_running_commands(ui, &dialog_box);
    qui::app_hooks.ui = ui;
    qui::app_hooks.graph_context = [] { return current_project != nullptr ? current_project->graph : nullptr; };
    qui::app_hooks.recent_projects = [] { return std::span<const std::string>(config::preferences.recent_projects); };
    qui::app_hooks.open_project = open_project;
    qui::app_hooks.recent_project_missing = config::recent_project_missing;
  }
  if (simulator_context != nullptr) {
    simulator_context->yield = smooth_ui_yield;
    simulator_context->render_interrupt_wanted = render_input_waiting;
  }
}

int convert_projects_to_read_only(Args args) {
  int status = 0;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& path = args[i];
    qlog::info("Converting {}..", path);
    Load_Result loaded = load_project_from_file(path);
    if (loaded.project == nullptr) {
      qlog::info("Failed to load project ({}): {}", path, reader_error_name(loaded.error));
      status = 1;
      continue;
    }
    loaded.project->settings.read_only = true;
    const bool written = dump_project(loaded.project, path);
    if (!written) {
      qlog::info("Failed to dump project ({})", path);
      status = 1;
    }
    delete_project(loaded.project);
    if (written) qlog::info("Sucessfully converted project ({})", path);
  }
  qlog::info("Done. Exiting...");
  return status;
}

// ------------------------------------------------------------ main loop and shutdown

namespace {

std::atomic<bool> g_termination_requested{false};
std::atomic<bool> g_deadline_armed{false};  // by a signal, not by a test's flag
struct sigaction g_termination_action {};
struct sigaction g_replaced_sigterm {};
struct sigaction g_replaced_sigint {};
struct sigaction g_replaced_sighup {};

// Only async-signal-safe calls from here on: these run inside a handler.
void write_stderr(std::string_view text) { std::ignore = ::write(STDERR_FILENO, text.data(), text.size()); }

// Two buffers: the main thread fills the one the handler does not read,
// then makes it the one to read.
struct Termination_Note {
  std::array<char, 4096> text{};
  size_t size = 0;
};
std::array<Termination_Note, 2> g_notes;
std::atomic<int> g_note_index{0};

// What the program waits for before it ends, said the moment a request
// comes: a text of static storage.
std::atomic<const char*> g_termination_wait{"the start-up's step under way to end"};

// What the handler said it waits for (null before a request), and whether
// that line is in the log yet: the handler cannot log, so the first thread
// that looks at the request and has a logger writes it there.
std::atomic<const char*> g_announced_wait{nullptr};
std::atomic<bool> g_announcement_logged{false};

// The holds living now; the monotonic times of the first request and before
// which the deadline does not end the program.
std::atomic<int> g_holds{0};
std::atomic<int64_t> g_requested_ns{0};
std::atomic<int64_t> g_exit_not_before_ns{0};

int64_t monotonic_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// What an end without the shutdown still does: the export folder's lock
// goes, and so do the post-export commands (their process groups).
[[noreturn]] void end_at_once() {
  release_export_folder_at_once();
  qio::kill_process_groups_at_once();
  ::_exit(1);
}

bool deadline_waits(int64_t now) {
  const bool held =
      g_holds.load() > 0 && now < g_requested_ns.load() + int64_t(TERMINATION_HOLD_LIMIT_SECONDS) * 1'000'000'000;
  return held || now < g_exit_not_before_ns.load();
}

void on_deadline(int) {
  const int saved_errno = errno;
  if (deadline_waits(monotonic_now_ns())) {
    ::alarm(1);  // looked at again each second
    errno = saved_errno;
    return;
  }
  write_stderr("The program did not end in time after the termination request; it ends now\n");
  const Termination_Note& note = g_notes[size_t(g_note_index.load())];
  if (note.size > 0) {
    write_stderr({note.text.data(), note.size});
    write_stderr("\n");
  }
  end_at_once();
}

void on_termination_signal(int signal) {
  if (g_termination_requested.exchange(true)) {
    write_stderr("Terminated again; the program ends now\n");
    end_at_once();
  }
  // Said at once: a long frame (a software renderer's) may take minutes to
  // reach the place where the request is looked at.
  write_stderr("Termination requested; waiting for ");
  const char* wait = g_termination_wait.load();
  write_stderr({wait, std::strlen(wait)});
  write_stderr("\n");
  g_announced_wait.store(wait);
  // A phase that never looks at the flag, or hangs, still ends.
  g_requested_ns.store(monotonic_now_ns());
  ::alarm(TERMINATION_DEADLINE_SECONDS);
  g_deadline_armed.store(true);
  const struct sigaction& replaced =
      signal == SIGTERM ? g_replaced_sigterm : signal == SIGINT ? g_replaced_sigint : g_replaced_sighup;
  if ((replaced.sa_flags & SA_SIGINFO) == 0 && replaced.sa_handler != SIG_DFL && replaced.sa_handler != SIG_IGN) {
    replaced.sa_handler(signal);
    sigaction(signal, &g_termination_action, nullptr);  // a handler that installs itself again
  }
}

}  // namespace

void take_termination_signals() {
  static std::atomic<bool> taken{false};
  // Once: a second install would find this handler as the one it replaces,
  // and a request would then be taken for a second one.
  if (taken.exchange(true)) return;
  struct sigaction deadline {};
  deadline.sa_handler = on_deadline;
  sigemptyset(&deadline.sa_mask);
  sigaction(SIGALRM, &deadline, nullptr);
  g_termination_action.sa_handler = on_termination_signal;
  sigemptyset(&g_termination_action.sa_mask);
  g_termination_action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &g_termination_action, &g_replaced_sigterm);
  sigaction(SIGINT, &g_termination_action, &g_replaced_sigint);
  // A hang-up (a farm's session or a terminal that ends) is a stop like the
  // others, unless the program was started with it ignored (nohup): then
  // it stays ignored.
  sigaction(SIGHUP, nullptr, &g_replaced_sighup);
  if (g_replaced_sighup.sa_handler != SIG_IGN || (g_replaced_sighup.sa_flags & SA_SIGINFO) != 0)
    sigaction(SIGHUP, &g_termination_action, nullptr);
  // A reader that closed its end of standard output (`| head -1`) must not
  // end the export: the write fails instead, and the log file keeps the line.
  ::signal(SIGPIPE, SIG_IGN);
  // A stop that the program's starter held back (the mask outlives an exec)
  // comes now, and any later one as it is sent.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGALRM}) sigaddset(&stops, signal);
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void install_termination_handler() {
  // SDL would otherwise put a handler of its own in place of the default
  // one, turning the signal into a quit event that asks about unsaved work.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  take_termination_signals();
}

Termination_Deadline_Hold::Termination_Deadline_Hold() { g_holds.fetch_add(1); }

Termination_Deadline_Hold::~Termination_Deadline_Hold() {
  // The time to finish counts from the end of the work, set before the hold
  // goes so that a deadline due meanwhile still waits.
  if (g_holds.load() == 1 && termination_requested())
    g_exit_not_before_ns.store(monotonic_now_ns() + int64_t(TERMINATION_DEADLINE_SECONDS) * 1'000'000'000);
  g_holds.fetch_sub(1);
}

bool termination_deadline_waits() { return deadline_waits(monotonic_now_ns()); }

void set_termination_wait(const char* what) { g_termination_wait.store(what); }

void set_termination_note(std::string_view text) {
  const int current = g_note_index.load();
  Termination_Note& note = g_notes[size_t(1 - current)];
  const std::string_view kept = text.substr(0, note.text.size());
  if (kept == std::string_view(g_notes[size_t(current)].text.data(), g_notes[size_t(current)].size)) return;
  std::copy(kept.begin(), kept.end(), note.text.begin());
  note.size = kept.size();
  g_note_index.store(1 - current);
}

std::string termination_note() {
  const Termination_Note& note = g_notes[size_t(g_note_index.load())];
  return std::string(note.text.data(), note.size);
}

bool termination_requested() {
  if (!g_termination_requested.load()) return false;
  const char* announced = g_announced_wait.load();
  if (announced != nullptr && !g_announcement_logged.load() && context().logger.admits(Log_Level::INFO) &&
      !g_announcement_logged.exchange(true))
    qlf::write_printed(Log_Level::INFO, fmt::format("Termination requested; waiting for {}", announced));
  return true;
}
void set_termination_requested(bool requested) {
  if (!requested) {
    g_announced_wait.store(nullptr);
    g_announcement_logged.store(false);
  }
  g_requested_ns.store(requested ? monotonic_now_ns() : 0);
  g_exit_not_before_ns.store(0);
  g_termination_requested.store(requested);
}

void end_startup_if_terminated() {
  if (!termination_requested()) return;
  stop_update_check();  // the updater, when it runs, goes too
  early_exit(1, "Terminated during start-up");
}

void pause_for(double seconds, int (*nanosleep)(const timespec*, timespec*)) {
  if (!(seconds > 0)) return;
  constexpr int64_t SLICE_NS = int64_t(LONGEST_SLEEP_SECONDS * 1e9);
  // Whole nanoseconds, at most a year.
  int64_t left = std::llround(std::min(seconds, 3.2e7) * 1e9);
  while (left > 0 && !termination_requested()) {
    const int64_t slice = std::min(left, SLICE_NS);
    const timespec pause{0, long(slice)};
    nanosleep(&pause, nullptr);
    left -= slice;
  }
}

const Loop_Platform& default_loop_platform() {
  static const Loop_Platform platform{
      qui_sdl::step,
      [] { quorvane_profiler::end_frame(); },
      monotonic_ns,
      ::nanosleep,
      [](qui_sdl::App* app) { SDL_ShowWindow(app->window); },
  };
  return platform;
}

void run(qui_sdl::App* app, const Loop_Platform& platform) {
  bool first = true;
  set_termination_wait(TERMINATION_WAITS_FOR_FRAME);
  while (!app->quit) {
    quorvane_profiler::global_state().frame_start = platform.now_ns();
    // Before the frame draws: a question it queues shows in this frame.
    collect_update_check();
    platform.step(app);
    if (app->render != nullptr) {
      app->in_render = true;
      app->render(app);
      app->in_render = false;
    }
    platform.frame_end();
    if (app->debug_sleep > 0) pause_for(app->debug_sleep, platform.nanosleep);
    if (first) {
      platform.show_window(app);
      first = false;
    }
    if (termination_requested()) {
      qlog::info("Termination requested; shutting down");
      // Returns only when no command-line export waits or runs.
      end_terminated_commandline_export(&export_state);
      if (g_deadline_armed.load()) ::alarm(SHUTDOWN_DEADLINE_SECONDS);
      app->quit = true;
    }
  }
}

void remove_recovery_file() {
  if (qio::remove_file(&qio::g_ctx, config::RECOVERY_PATH)) qlog::info("Removed {}", config::RECOVERY_PATH);
}

bool is_export_running(qui_sdl::App*) { return export_state.running; }

}  // namespace flamelux2
