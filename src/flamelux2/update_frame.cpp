#include "flamelux2/update_frame.h"

#include <SDL2/SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_progress.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/program_hooks.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_commands.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_timeline.h"
#include "graph/midi_handler.h"
#include "graph/node.h"
#include "qts/context.h"
#include "qts/hash.h"
#include "qts/runtime.h"
#include "qui/context.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/draw_list.h"
#include "qui/sdl/app.h"
#include "qui/shortcuts.h"
#include "qui/thumbnail/thumbnail.h"
#include "qui/window.h"

namespace flamelux2 {

bool export_preview_playing = false;
uint64_t idle_picture = 0;
uint64_t idle_jobs_seen = 0;
double last_activity_time = 0;
bool idle_frame_shown = false;

namespace {

using flamelux_simulator::Sim_Request;

// The menu bar's height: windows are placed below it.
inline constexpr int32_t MENU_BAR_HEIGHT = 38;

void sdl_place_window(qui_sdl::App* app, int32_t x, int32_t y, int32_t width, int32_t height) {
  SDL_SetWindowPosition(app->window, x, y);
  SDL_SetWindowSize(app->window, width, height);
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = SDL_WINDOWEVENT_RESIZED;
  event.window.data1 = width;
  event.window.data2 = height;
  SDL_PushEvent(&event);
}

void sdl_maximize_window(qui_sdl::App* app) { SDL_MaximizeWindow(app->window); }

bool sdl_event_pending() {
  if (termination_requested()) return true;  // the frame must end for the loop to see it
  SDL_PumpEvents();
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, 0, 0xFFFF) > 0;
}

void sleep_milliseconds(int ms) {
  const timespec pause{0, long(ms) * 1'000'000};
  ::nanosleep(&pause, nullptr);
}

void apply_window_placement(qui_sdl::App* app) {
  config::Preferences& p = config::preferences;
  if (p.x == 0 && p.y == 0 && p.width == 0 && p.height == 0) return;
  // A placement saved on other displays could put the window out of sight.
  if (p.display_config == frame_platform.display_config_hash())
    frame_platform.place_window(app, p.x, p.y, p.width, p.height);
  p.x = p.y = p.width = p.height = 0;
}

void advance_project(Project* project, bool advanced) {
  const Sim_Request request = sim_request.load();
  double time = 0;
  if (request != Sim_Request::Reset && request != Sim_Request::Hard_Reset) {
    time = simulator_context != nullptr ? simulator_context->sim_ctx.simulation_time : 0;
    if (advanced) time += 1.0 / simulation_rate(project);
  }
  step_project(project, config::preferences.sync_timeline_to_sim, time);
}

void update_midi() {
  if (!config::preferences.enable_midi_support) return;
  if (graph::midi_state().input == nullptr) graph::midi_init();
  graph::midi_update(int(config::preferences.midi_port));
}

// Whether what this frame took may still change the graph after its
// commit: its input, and a command held through the render step, which acts
// only in the first frame after it (an input older than the commit, and the
// graph it will change not yet in any snapshot).
bool acts_after_commit(const qui::Context* ui) {
  if (qui::took_input(ui->io)) return true;
  const qui::Shortcuts& shortcuts = ui->io.shortcuts;
  return std::any_of(shortcuts.performed.begin(), shortcuts.performed.end(),
                     [&](const auto& pending) { return shortcuts.held_while_nested.contains(pending.first); });
}

// An edit whose input settled before this frame is an undo step of its own
// before this frame's input acts. A slow frame, and above all a frame nested
// in the render step (seconds apart on a CPU rasteriser, and the graph
// commands they hold are carried out in the first frame after the step),
// takes the next edit's input with no settled frame in between: without
// this the two edits would become one step. A gesture still held when the
// last frame ended (a drag, a widget being edited) goes on: it is no edit
// of its own yet. A button clicked in the last frame is still active until
// this frame's call sees the release, but holds nothing. A typed number
// entered in the last frame is a step of its own at once, whatever follows
// it: the next field's typing (a Tab, a click) may come within the delay.
void commit_settled_edit_before_input(qui::Context* ui, Project* project) {
  if (project == nullptr || project->graph == nullptr || export_state.running) return;
  undo::Undo_Context* history = &project->undo;
  if (std::exchange(ui->io.typed_edit_entered, false)) {
    const bool committed = undo::commit(history, project->graph);
    history->last_change_time = ui->current_time;
    history->commit_again = committed || acts_after_commit(ui);
    return;
  }
  const qui::Io& io = ui->io;
  // A frame outside the step that takes no input commits after its UI as
  // it would now (`handle_project_undo_redo`).
  if (!ui->nested_frame && !qui::took_input(io)) return;
  if (io.held_at_frame_end || (ui->active_id != 0 && ui->active_id != ui->active_until_release_id)) return;
  const bool due = io.last_input_time > history->last_change_time || history->commit_again;
  if (!due || ui->current_time - io.last_input_time < UNDO_COMMIT_DELAY) return;
  const bool committed = undo::commit(history, project->graph);
  history->last_change_time = ui->current_time;
  // This frame's input and what a step added may change the graph further.
  history->commit_again = committed || acts_after_commit(ui);
}

// True when an undo or redo moved the graph, so the project commands wait
// for the next frame. A step committed alone lets them run in this frame:
// they act on the graph as the step holds it (a save marks that step as
// saved), and on a slow machine waiting would put them a whole frame later.
bool handle_project_undo_redo(qui::Context* ui, Project* project) {
  quorvane_profiler::begin_block("Handle Undo Redo");
  undo::Undo_Context* history = &project->undo;
  static constexpr std::string_view UNDO_REDO[] = {"undo", "redo"};
  const auto& pending = ui->io.shortcuts.performed;
  const bool stepping = pending.contains(UNDO_REDO[0]) || pending.contains(UNDO_REDO[1]);
  // An edit becomes a step of its own once its input settled (none in this
  // frame, none held, none in the last moments), and at the latest before
  // an undo or redo, which would otherwise take it along.
  const qui::Io& io = ui->io;
  const bool settled = ui->current_time - io.last_input_time >= UNDO_COMMIT_DELAY && !qui::took_input(io) &&
                       !qui::holds_input(io);
  const bool due = io.last_input_time > history->last_change_time || history->commit_again;
  // A typed number entered in this frame is whole: a step now.
  const bool entered = std::exchange(ui->io.typed_edit_entered, false);
  bool committed = false;
  if (entered || (due && (settled || stepping))) {
    committed = undo::commit(history, project->graph);
    history->last_change_time = ui->current_time;
    // This frame's input acts on in later frames too (a command performed
    // as a clicked widget lets go), and an added step may be the first of
    // several held edits carried out a frame each.
    history->commit_again = committed || acts_after_commit(ui);
  }
  // Every undo and redo pressed since the last frame that could apply them,
  // in the order pressed: a storm of them settles in one frame.
  bool stepped = false;
  for (int which; (which = qui::consume_first_shortcut(ui, UNDO_REDO)) >= 0;)
    stepped = project_undo(project, which == 0 ? -1 : +1) || stepped;
  if (stepped || committed) history->last_change_time = ui->current_time;
  quorvane_profiler::end_block("Handle Undo Redo");
  return stepped;
}

void recovery_autosave(Project* project) {
  const double interval = config::preferences.recovery_autosave_interval;
  if (!(interval > 0)) return;
  // A command-line export edits nothing, and must not overwrite the work of
  // an earlier session that it did not offer to recover.
  if (cmdline_export_state != Cmdline_Export_State::Idle) return;
  const double now = frame_platform.wall_clock();
  if (now - config::last_autosave_time < interval) return;
  config::last_autosave_time = now;
  // A failed write is tried again one interval later.
  dump_recovery_file(project, config::RECOVERY_PATH);
}

// Whether an idle wait must end for the recovery autosave: work that no file
// holds waits for its autosave no longer than the interval, input or not.
// An unchanged project has nothing a recovery would add.
bool autosave_due_while_idle(const Project* project) {
  const double interval = config::preferences.recovery_autosave_interval;
  return interval > 0 && project_has_unsaved_changes(project) &&
         frame_platform.wall_clock() - config::last_autosave_time >= interval;
}

void idle_throttle(const qui_sdl::App* app, const Project* project) {
  const qui::Context* ui = app->ctx;
  last_activity_time = std::max(last_activity_time, ui->io.last_input_time);
  const graph::Midi_Handler_State& midi = graph::midi_state();
  // An export, and a command-line export until its process ends, moves on
  // by frames alone: no event would wake it.
  const bool exporting = export_state.running || cmdline_export_state != Cmdline_Export_State::Idle;
  // Input this frame took, and events still queued for the next (the window
  // system handed them over, so no new event would end a wait), are activity.
  if (project->playing || exporting || export_preview_playing || !midi.recent_messages.empty() ||
      ui->io.mouse_delta[0] != 0 || ui->io.mouse_delta[1] != 0 || qui::took_input(ui->io) ||
      !ui->io.queued_events.empty())
    last_activity_time = ui->current_time;
  const bool idle = ui->current_time - last_activity_time > IDLE_AFTER_SECONDS;
  // A frame that asked to quit ends the loop: its wait would last until the
  // next event.
  // The picture this frame draws: one that differs from the last idle
  // frame's (a dialog that opened or closed, a worker's result shown, any
  // change of state) is shown before the program waits again.
  const qui_renderer::Draw_List* drawn = ui->renderer.draw_list;
  uint64_t picture = idle && drawn != nullptr ? qui_renderer::draw_list_signature(*drawn) : 0;
  // The viewport shows a texture whose contents no draw list holds: a
  // render finished since the last frame (a long preview that ended while
  // nobody touched the window) changes the picture too.
  if (picture != 0 && simulator_context != nullptr)
    picture = qts::fnv64(&simulator_context->render_count, sizeof simulator_context->render_count, picture);
  const bool picture_changed = idle_picture != 0 && picture != idle_picture;
  idle_picture = picture;
  // A job that ended since the last frame's check was looked at by no
  // render callback yet: its result (a model whose read ended while the last
  // frame rendered) is for this frame to show, so it ends the wait at once.
  const uint64_t jobs = std::exchange(idle_jobs_seen, qts::g_ctx.jobs_done.load());
  if (idle && idle_frame_shown && !picture_changed && !app->quit) {
    // Nothing changes on screen until something happens: wait for an event,
    // a MIDI message (which stays queued for the next MIDI reading), a job
    // of the task system ending (its result is for a frame to show) or the
    // recovery autosave's deadline.
    while (!frame_platform.event_pending()) {
      if (!midi.port_names.empty() && graph::midi_poll_for_activity()) break;
      if (autosave_due_while_idle(project)) break;  // the next frame writes it
      if (qts::g_ctx.jobs_done.load() != jobs) break;
      frame_platform.sleep_ms(10);
    }
    idle_jobs_seen = qts::g_ctx.jobs_done.load();
    last_activity_time = frame_platform.wall_clock();
    idle_frame_shown = false;
  } else {
    // The wait happens before its frame is presented, so the first idle
    // frame runs to the screen: it shows what the last change (or a long
    // frame such as the one that built the GPU programs) left, and the
    // frame that then waits draws the same picture.
    idle_frame_shown = idle;
  }
  export_preview_playing = false;
}

// The main window, and what follows it while a project (not the home
// screen) shows.
void update_project_frame(qui_sdl::App* app) {
  qui::Context* ui = app->ctx;
  const bool home_screen = show_home_screen;
  const auto may_step_history = [ui] { return !export_state.running && ui->active_id == 0; };
  // An undo or redo pressed since the last frame moves the graph before the
  // main window draws it: an editor shows the state it returns to in this
  // frame, not once the render step that follows has ended.
  const qui::Shortcuts& shortcuts = ui->io.shortcuts;
  bool undo_handled = !home_screen && !ui->nested_frame && current_project != nullptr && may_step_history() &&
                      (shortcuts.performed.contains("undo") || shortcuts.performed.contains("redo")) &&
                      handle_project_undo_redo(ui, current_project);
  const bool advanced = frame_platform.ui_main(ui);
  Project* project = current_project;
  if (home_screen || project == nullptr) return;
  // A frame nested in the render step draws the UI and nothing more: the
  // project's time, its graph's evaluation, undo and redo, the project
  // commands and the autosave move on with the next frame outside the step,
  // and the idle wait must not hold the step up. Its edits, made to the
  // graph as in any frame, become undo steps at the start of the next frame
  // (`commit_settled_edit_before_input`), nested or not.
  if (ui->nested_frame) return;
  advance_project(project, advanced);
  update_midi();
  undo_handled = (may_step_history() && handle_project_undo_redo(ui, project)) || undo_handled;
  if (!undo_handled) handle_project_commands(ui);
  // "project-new" and "project-open" replace the project at once and free
  // the one this frame began with.
  project = current_project;
  if (project == nullptr) return;
  // What runs at this frame's end (a held parameter edit, a dialog's answer)
  // comes after this frame's commit.
  if (!ui->frame_end_actions.empty()) project->undo.commit_again = true;
  recovery_autosave(project);
  idle_throttle(app, project);
}

}  // namespace

const Frame_Platform& default_frame_platform() {
  static const Frame_Platform platform{
      config::get_display_config_hash, sdl_place_window, sdl_maximize_window, sdl_event_pending, sleep_milliseconds,
      config::wall_clock_seconds,      ui_main,
  };
  return platform;
}

Frame_Platform frame_platform = default_frame_platform();

double simulation_rate(const Project* project) {
  return nodes::simulation_step_rate(find_simulation_node(project->graph));
}

bool project_undo(Project* project, int step) {
  if (!undo::_undo(&project->undo, &project->graph, step)) return false;
  project->graph_generation = next_graph_generation();
  return true;
}

void app_update_frame(qui_sdl::App* app) {
  program_hooks.frame_begins();
  qui::Context* ui = app->ctx;
  const bool nested = ui->nested_frame;
  if (simulator_context != nullptr) flamelux_simulator::clear_binding_caches(*simulator_context);
  if (!nested) commandline_export(current_project, &export_state, program_args(), ui->current_time);
  if (!show_home_screen) commit_settled_edit_before_input(ui, current_project);

  const int32_t menu_bar = qui::resolve_unit(ui, qui::Unit(MENU_BAR_HEIGHT));
  ui->window_bounds.y += menu_bar;
  ui->window_bounds.h -= menu_bar;
  apply_window_placement(app);

  if (config::preferences.maximized) {
    config::preferences.maximized = false;
    frame_platform.maximize_window(app);
  } else {
    qui_dialog_box::draw_dialog(ui, &dialog_box);
    if (export_state.running) draw_export_progress(ui, &export_state, current_project);
    else draw_post_export_command(ui);
    qui_thumbnail::update(&qui_thumbnail::g_ctx);
    update_project_frame(app);
  }
  config::save_config_when_changed(frame_platform.wall_clock());
  // The interrupted step still holds the frame's temporary memory.
  if (!nested) temp_reset();
}

void draw_post_export_command(qui::Context* ui) {
  post_export_shortcut_pending(ui);  // a command nobody knows is refused here
  quit_once_post_export_commands_ended();
  const std::optional<Post_Export_Report> report = post_export_report();
  if (!report) return;
  switch (draw_post_export_window(ui, *report, quit_when_post_export_commands_end)) {
    case Post_Export_Window_Action::Stop: ask_post_export_commands_to_stop(); break;
    case Post_Export_Window_Action::Dismiss: dismiss_post_export_report(); break;
    case Post_Export_Window_Action::None: break;
  }
}

const std::array<std::string_view, 20> COMMANDS_HELD_DURING_STEP = {
    // graph edits
    "cut", "delete", "paste", "autolink", "unlink", "toggle-selected-nodes", "randomize-parameters", "undo", "redo",
    "import-file",
    // projects, exports and the simulation's own requests
    "project-new", "project-open", "project-save", "project-save-as", "project-increment-and-save", "export-all",
    "export-selected", "step-once", "hard-reset", "reset",
};

namespace {

// The held commands whose carrying out opens a file dialog, whose name box
// takes what is typed after them: opening, importing, saving under a new
// name, and a save of a project that has no file yet (it asks where).
bool opens_file_dialog(std::string_view command) {
  if (std::ranges::find(FILE_DIALOG_COMMANDS, command) != FILE_DIALOG_COMMANDS.end()) return true;
  if (command == "project-save" || command == "project-increment-and-save")
    return current_project != nullptr && current_project->file_path.empty() && !current_project->settings.read_only;
  return false;
}

}  // namespace

void hold_commands_during_step(qui::Shortcuts* shortcuts) {
  for (std::string_view command : COMMANDS_HELD_DURING_STEP) shortcuts->held_while_nested.emplace(command);
  shortcuts->opens_text_entry = opens_file_dialog;
}

bool commit_pending_edit(Project* project) {
  if (project == nullptr || project->graph == nullptr) return false;
  // An export holds the history still, as the frame's own commit does: what
  // it changes in the graph (its loop region, its progress) is no edit of
  // the user's, and a command-line export edits nothing.
  if (export_state.running || cmdline_export_state != Cmdline_Export_State::Idle) return false;
  undo::Undo_Context* history = &project->undo;
  if (!undo::commit(history, project->graph)) return false;
  if (config::ui_context != nullptr) history->last_change_time = config::ui_context->current_time;
  // What the command goes on to change in its frame (an imported file's
  // node) is a step of its own at the next settled frame.
  history->commit_again = true;
  return true;
}

const std::array<std::string_view, 10> PROJECT_COMMANDS = {
    "project-new", "project-open", "project-save", "project-save-as", "project-increment-and-save",
    "import-file", "quit",         "force-quit",   "export-all",      "export-selected",
};

void commit_before_project_commands(qui::Shortcuts* shortcuts) {
  for (std::string_view command : PROJECT_COMMANDS) shortcuts->whole_commands.emplace(command);
  shortcuts->before_whole_command = [](qui::Context*) { commit_pending_edit(current_project); };
}

}  // namespace flamelux2
