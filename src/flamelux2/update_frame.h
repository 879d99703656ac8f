#pragma once
// Everything of a frame that is not simulation or rendering, in order: the
// command-line export, the window placement, the dialog box and the export
// progress window, thumbnails, the main window, advancing the project, MIDI,
// undo and redo, the project commands, the recovery autosave and the idle
// throttle; the frame's temporary memory is released last, always.
// Main thread only.
#include <array>
#include <cstdint>
#include <string_view>

namespace qui {
struct Context;
struct Shortcuts;
}
namespace qui_sdl {
struct App;
}

namespace flamelux2 {

struct Project;

// Set during a frame while the export preview plays; cleared by the idle
// throttle.
extern bool export_preview_playing;

// The idle throttle's time of the last activity (wall-clock seconds).
extern double last_activity_time;
// The frame before found the program idle and was shown; the next idle
// frame waits for an event.
extern bool idle_frame_shown;
// The signature of the picture the last idle frame drew (0 outside idle, or
// not known: the picture counts as unchanged).
extern uint64_t idle_picture;
// The task system's count of finished jobs when the last frame outside the
// render step reached its idle check, before its render callback looked at
// any job's result (a model read, a thumbnail): a job that ended after it
// ends the next idle wait at once.
extern uint64_t idle_jobs_seen;

// Without activity for this long the frame waits for input.
inline constexpr double IDLE_AFTER_SECONDS = 10;
// Input younger than this is still being typed: no undo step yet.
inline constexpr double UNDO_COMMIT_DELAY = 0.05;

// What the frame asks of the window system, the clock and the main window,
// replaceable by tests.
struct Frame_Platform {
  uint32_t (*display_config_hash)();
  // Moves and resizes the window and tells the UI its new size.
  void (*place_window)(qui_sdl::App* app, int32_t x, int32_t y, int32_t width, int32_t height);
  void (*maximize_window)(qui_sdl::App* app);
  // Pumps the window events and tells whether any is pending.
  bool (*event_pending)();
  void (*sleep_ms)(int milliseconds);
  double (*wall_clock)();
  // The main window: draws it and handles most commands; true when the
  // project time advances this frame.
  bool (*ui_main)(qui::Context* ui);
};
const Frame_Platform& default_frame_platform();
extern Frame_Platform frame_platform;

// The rate the one enabled Simulation node steps at
// (`nodes::simulation_step_rate`), 60 when there is none or more than one.
double simulation_rate(const Project* project);

// One step back (-1) or forward (+1) in the project's undo history; the
// graph is replaced, so its generation moves on. False when there is no
// such step or it could not be read.
bool project_undo(Project* project, int step);

// The update callback of the platform layer. Every frame first makes the
// edit whose input settled before it an undo step of its own. In a frame
// nested in the render step (`qui::Context::nested_frame`) it then draws the
// dialog box, the export progress and the main window only, and keeps the
// frame's temporary memory, which the step still uses.
void app_update_frame(qui_sdl::App* app);
// Drawn by the update after the export: the export's window while its
// post-export command runs or after it failed (`draw_post_export_window`),
// its "Stop" and "Okay"; and the quit that waited for the commands, once
// they have ended.
void draw_post_export_command(qui::Context* ui);

// The commands that change what a running simulation step reads: graph
// edits, undo and redo, the project commands, exports and resets. Performed
// in a nested frame, they wait for the frame after the step; in any frame,
// what was pressed after one waits until it was carried out, so commands act
// in the order pressed. The keys typed behind one that opens a file dialog
// (open, import, save as, a save that asks where) are for that dialog; those
// typed behind the others are their bindings' presses.
extern const std::array<std::string_view, 20> COMMANDS_HELD_DURING_STEP;
void hold_commands_during_step(qui::Shortcuts* shortcuts);

// The edit the current project's undo history does not hold yet becomes a
// step of its own now, settled or not: what acts on the project as a whole
// (saves, opens, replaces, quits, exports it) must find its last edit in the
// history, the saved step included. True when a step was added; nothing
// without a project, with nothing new, or while an export runs (it holds the
// history still).
bool commit_pending_edit(Project* project);
// The commands that act on the project as a whole: the new, open, save and
// import commands, quitting and exporting. Whatever performs one (a key, a
// menu item, a button, the window's close box), the pending edit is
// committed before a consumer takes it (`qui::Shortcuts::whole_commands`).
extern const std::array<std::string_view, 10> PROJECT_COMMANDS;
void commit_before_project_commands(qui::Shortcuts* shortcuts);

}  // namespace flamelux2
