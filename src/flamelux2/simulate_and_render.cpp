#include "flamelux2/simulate_and_render.h"

#include <SDL2/SDL.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/import_sync.h"
#include "flamelux2/nodes/graph_errors.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/simulator_hash.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/update_frame.h"
#include "flamelux2/vector_grid.h"
#include "flamelux2/viewport_render.h"
#include "gl/gl.h"
#include "qts/runtime.h"
#include "qui/context.h"
#include "qui/qprofiler/profiler.h"
#include "qui/sdl/app.h"

namespace flamelux2 {

double frame_limit_deadline = 0;
Nested_Frame_Budget nested_frame_budget;

namespace {

using flamelux_simulator::Draw_Mode;
namespace qp = quorvane_profiler;

// Set by `drop_picture_of_replaced_project`, cleared by the render callback
// that drops the picture.
bool replaced_project_picture_shown = false;

// How often an export frame that waits for Import nodes' reads looks again.
constexpr double IMPORT_READ_POLL_SECONDS = 0.005;

double real_time_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec) / 1e9;
}

void gl_finish() {
  if (gl::api.Finish != nullptr) gl::api.Finish();
}

bool input_waiting(qui_sdl::App* app) {
  if (app->ctx != nullptr && !app->ctx->io.queued_events.empty()) return true;
  return frame_platform.event_pending();
}


void simulate_and_render(qui::Context* ui, Project& project, flamelux_simulator::Context& sim) {
  const Frame_Procedures& procs = frame_procedures;
  if (frame_viewport != nullptr) viewport_rect = frame_viewport->rect;
  if (std::exchange(replaced_project_picture_shown, false)) {
    flamelux_simulator::clear_final_picture(sim);
    final_picture_tab = project.viewport_tab;  // the cleared picture is the tab's own
    if (project.viewport_tab != VIEWPORT_TAB_DEBUG) procs.render_viewport_textures(project, sim);
  }
  procs.import_nodes_update(project, sim);
  // An export frame holds every imported model, however long its file takes
  // to read: the frame waits for the reads still running (a stop ends the
  // wait, and the frame then renders nothing).
  if (export_state.running && import_reads_in_flight(project)) {
    while (import_reads_in_flight(project) && !termination_requested()) {
      procs.sleep(IMPORT_READ_POLL_SECONDS);
      procs.import_nodes_update(project, sim);
    }
    if (termination_requested()) return;
  }
  const nodes::Graph_Errors errors = nodes::get_all_graph_errors(project.graph, false, context().temp_allocator());
  if (!errors.empty()) return;  // the viewport panel lists them
  // An export frame's passes, renders and writes finish before a stop's
  // deadline can end the program: the frames they render are written by the
  // stop (which the passes look at between them).
  std::optional<Termination_Deadline_Hold> hold;
  if (export_state.running) hold.emplace();
  if (export_state.running && export_captures_done(export_state)) {
    // The export's last frame is captured and only its files are still being
    // written: nothing is simulated or rendered for it, and the viewport
    // keeps its image until the export ends.
    export_state.elapsed = (ui != nullptr ? ui->current_time : 0) - export_state.start_time;
    export_state.elapsed_at = procs.wall_clock();
    export_state.stepped = true;
    procs.export_update(sim, ui);
    export_state.stepped = false;
    return;
  }

  qp::begin_opengl_block("Simulator");
  qp::begin_opengl_block("The Step");
  const int64_t step_tab = project.viewport_tab;
  const uint64_t renders_before = sim.render_count, interruptions_before = sim.preview_interruptions;
  const Draw_Mode mode = pass_mode_for_tab(project.viewport_tab, export_state.running);
  export_state.elapsed = (ui != nullptr ? ui->current_time : 0) - export_state.start_time;
  export_state.elapsed_at = procs.wall_clock();
  export_state.stepped = true;
  Draw_Mode render_mode = setup_and_hash_frame(project, sim, mode, project.time);
  // A preview that renders again to the same picture (the frame moves the
  // simulation's state on in no way) is one input may end: the window then
  // answers at once, and the preview starts again once input rests.
  const bool restartable = mode == Draw_Mode::Preview && !frame_changes_state(sim.sim_ctx);
  if (restartable) {
    const double since_input = ui != nullptr ? procs.wall_clock() - ui->io.last_input_time : INFINITY;
    render_mode = preview_frame_mode(render_mode, sim.preview_renders_due > 0, since_input);
  } else {
    sim.preview_renders_due = 0;
  }
  if (frame_viewport == nullptr) render_mode = Draw_Mode::No_Render;
  sim.render_interruptible = restartable && render_mode == Draw_Mode::Preview;
  procs.do_simulation(sim, render_mode, project.time);
  sim.render_interruptible = false;
  if (sim.sim_ctx.particles_data.main_rendering_mode == flamelux_simulator::Main_Rendering_Mode::Volumetric_Inject &&
      sim.yield != nullptr)
    sim.yield();
  procs.export_update(sim, ui);
  export_state.stepped = false;
  // A preview that input ended drew nothing: the picture stays whose it was.
  if (sim.render_count != renders_before && sim.preview_interruptions == interruptions_before)
    final_picture_tab = step_tab;
  qp::end_opengl_block("The Step");

  qp::begin_opengl_block("Render Overlay");
  procs.render_overlay_samples(ui);
  procs.vector_grid(project, sim);
  qp::end_opengl_block("Render Overlay");

  qp::begin_opengl_block("Render Viewport Textures");
  if (project.viewport_tab == VIEWPORT_TAB_DEBUG) {
    procs.render_volume_viewer_textures(sim);
  } else {
    procs.render_viewport_textures(project, sim);
    procs.automatic_thumbnail(project, sim);
  }
  qp::end_opengl_block("Render Viewport Textures");
  qp::end_opengl_block("Simulator");
}

}  // namespace

const Frame_Procedures& default_frame_procedures() {
  static const Frame_Procedures procs{
      .name = "program",
      .import_nodes_update = import_nodes_update,
      .do_simulation = flamelux_simulator::do_simulation,
      .export_update = export_update,
      .render_overlay_samples = render_overlay_samples,
      .vector_grid = update_vector_grid,
      .render_viewport_textures = render_viewport_textures,
      .render_volume_viewer_textures = render_volume_viewer_textures,
      .automatic_thumbnail = handle_automatic_thumbnail_creation,
      .wall_clock = real_time_seconds,
      .sleep = [](double seconds) { pause_for(seconds); },
      .gl_finish = gl_finish,
      .step = qui_sdl::step,
      .input_waiting = input_waiting,
  };
  return procs;
}

Frame_Procedures frame_procedures = default_frame_procedures();

void drop_picture_of_replaced_project() { replaced_project_picture_shown = true; }

Draw_Mode pass_mode_for_tab(int64_t viewport_tab, bool export_running) {
  if (export_running) return Draw_Mode::No_Render;
  switch (viewport_tab) {
    case VIEWPORT_TAB_RENDER_PREVIEW: return Draw_Mode::Preview;
    case VIEWPORT_TAB_EXPORT: return Draw_Mode::No_Render;
    case VIEWPORT_TAB_DEBUG: return Draw_Mode::Debug;
    default: return Draw_Mode::Raytracer;
  }
}

void limit_frame_rate(double frame_limit) {
  if (!(frame_limit > 0)) return;
  const double period = 1.0 / frame_limit;
  const double now = frame_procedures.wall_clock();
  // A clock that went back must not make the frame wait longer than a period.
  const double deadline = std::min(frame_limit_deadline, now);
  const double remaining = deadline + period - now;
  if (remaining > 0) {
    frame_procedures.sleep(remaining);
    frame_limit_deadline = deadline + period;
  } else {
    frame_limit_deadline = now;
  }
}

Draw_Mode preview_frame_mode(Draw_Mode hashed, bool unfinished, double since_input) {
  if (!unfinished) return hashed;
  // A clock that went back counts as input just now.
  if (!(since_input >= PREVIEW_RESTART_IDLE_SECONDS)) return Draw_Mode::No_Render;
  return Draw_Mode::Preview;
}

bool render_input_waiting() {
  if (!config::preferences.enable_smooth_ui) return false;
  qui_sdl::App* app = g_app;
  if (app == nullptr || !app->in_render || app->in_update) return false;
  if (cmdline_export_state != Cmdline_Export_State::Idle) return false;
  if (termination_requested()) return true;
  // A window asked for by a command that a frame nested in the preview took
  // (a key typed as the preview reached its yield) opens in the frame after,
  // which must not wait for the preview's end nor for the next nested frame.
  if (!config::pending_window.empty()) return true;
  // The pointer moving with no button held (an artist's hand resting on the
  // mouse) is not input that ends the preview: the frames nested in it
  // answer the hover. A drag is.
  const bool button_held = app->ctx != nullptr && !app->ctx->io.mouse_down.empty();
  if (app->ctx != nullptr)
    for (const qui::Input_Event& e : app->ctx->io.queued_events)
      if (e.kind != qui::Input_Event::Kind::Mouse_Move || button_held) return true;
  // The window manager's own events, which accompany every X event the
  // window receives (property changes among them), are not input.
  SDL_PumpEvents();
  const auto pending = [](uint32_t first, uint32_t last) {
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, first, last) > 0;
  };
  if (pending(SDL_QUIT, SDL_WINDOWEVENT) || pending(SDL_KEYDOWN, SDL_MOUSEMOTION - 1) ||
      pending(SDL_MOUSEBUTTONDOWN, SDL_MOUSEWHEEL) || pending(SDL_DROPFILE, SDL_DROPCOMPLETE))
    return true;
  // A motion event of a drag carries the buttons held; the first ones
  // waiting tell (a drag begun since the last frame has its press waiting).
  std::array<SDL_Event, 64> motion{};
  const int n = SDL_PeepEvents(motion.data(), int(motion.size()), SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION);
  return std::any_of(motion.begin(), motion.begin() + std::max(n, 0),
                     [&](const SDL_Event& e) { return button_held || e.motion.state != 0; });
}

void begin_nested_frame_budget(Nested_Frame_Budget& budget, double now, bool window_waits) {
  // A step that ran no nested frame learnt nothing of what one costs now:
  // the estimate halves, so one slow frame (a font bake, a load) no longer
  // keeps every later step from drawing the one that measures again.
  if (budget.nested_total == 0) budget.last_cost *= 0.5;
  budget.step_start = now;
  budget.last_frame_end = now;
  budget.nested_total = 0;
  budget.window_waits = window_waits;
}

bool nested_frame_due(const Nested_Frame_Budget& budget, double now, bool commandline_export) {
  const double since = now - budget.last_frame_end;
  if (since < 0) return true;
  if (since < (commandline_export ? COMMANDLINE_EXPORT_FRAME_INTERVAL : NESTED_FRAME_MIN_INTERVAL)) return false;
  if (budget.window_waits) return true;
  return budget.nested_total + budget.last_cost <= NESTED_FRAME_SHARE * (now - budget.step_start);
}

void record_nested_frame(Nested_Frame_Budget& budget, double start, double end) {
  if (start < budget.last_frame_end) begin_nested_frame_budget(budget, start);  // the clock went back
  budget.window_waits = false;
  const double cost = std::max(0.0, end - start);
  budget.nested_total += cost;
  budget.last_cost = cost;
  budget.last_frame_end = end;
}

void smooth_ui_yield() {
  // A simulation frame can outlast the termination deadline (a large grid
  // on a CPU rasteriser): a command-line export is ended between its GPU
  // passes, its writes in flight finished, rather than cut off at the
  // deadline.
  if (termination_requested()) end_terminated_commandline_export(&export_state);
  if (!config::preferences.enable_smooth_ui) return;
  qui_sdl::App* app = g_app;
  // Only from the render callback: a simulator pass run by the UI itself
  // (inside a frame's update) must not start a frame within that frame.
  if (app == nullptr || !app->in_render || app->in_update) return;
  // A yield that draws no frame leaves the GPU to run ahead.
  const bool commandline_export = cmdline_export_state != Cmdline_Export_State::Idle;
  if (!nested_frame_due(nested_frame_budget, frame_procedures.wall_clock(), commandline_export)) return;
  // Nobody needs a command-line export's window redrawn mid-step unless it
  // has something to answer: what it shows changes only when a step ends.
  if (commandline_export && !nested_frame_budget.window_waits && !frame_procedures.input_waiting(app)) return;
  qp::begin_opengl_block("Smooth UI Yield");
  frame_procedures.gl_finish();
  // The frame's cost is counted from when the GPU caught up.
  const double start = frame_procedures.wall_clock();
  frame_procedures.step(app);
  // The UI bound its own programs and textures: the step's next pass must
  // not trust the bindings it remembers.
  if (simulator_context != nullptr) flamelux_simulator::clear_binding_caches(*simulator_context);
  record_nested_frame(nested_frame_budget, start, frame_procedures.wall_clock());
  // A menu that nested frame opened, or drew clipped, shows at the next
  // yield.
  nested_frame_budget.window_waits = app->ctx != nullptr && app->ctx->window_not_drawn_whole;
  qp::end_opengl_block("Smooth UI Yield");
}

void app_simulate_and_render_frame(qui_sdl::App* app) {
  // A menu or list opened by the frame just drawn shows in the step's first
  // nested frames rather than steps later. A command-line export opens its
  // progress window by itself, for nobody in particular: only a window
  // opened in answer to input (the frame took some) is drawn whole within
  // the step.
  const qui::Context* ui = app != nullptr ? app->ctx : nullptr;
  bool window_waits = ui != nullptr && ui->window_not_drawn_whole;
  if (window_waits && cmdline_export_state != Cmdline_Export_State::Idle)
    window_waits = ui->io.last_input_time >= ui->current_time;
  begin_nested_frame_budget(nested_frame_budget, frame_procedures.wall_clock(), window_waits);
  Project* project = current_project;
  // A command-line export that has ended only waits for its post-export
  // command before the process ends: nobody looks at another render. An
  // export that command started ("$export-all") is driven by the steps like
  // any other, so it runs while it runs.
  const bool job_ended = cmdline_export_state == Cmdline_Export_State::Finish && !export_state.running;
  if (!show_home_screen && !job_ended && project != nullptr && simulator_context != nullptr)
    simulate_and_render(app != nullptr ? app->ctx : nullptr, *project, *simulator_context);
  static bool first_frame_logged = false;
  if (app != nullptr && !first_frame_logged) {
    first_frame_logged = true;
    log_startup_milestone("first frame");
  }
  limit_frame_rate(config::preferences.frame_limit);
}

}  // namespace flamelux2
