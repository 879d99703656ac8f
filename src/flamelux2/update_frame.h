#pragma once
// Everything of a frame that is not simulation or rendering, in order: the
// command-line export, the window placement, the dialog box and the export
// progress window, thumbnails, the main window, advancing the project, MIDI,
// undo and redo, the project commands, the recovery autosave and the idle
// throttle; the frame's temporary memory is released last, always.
// Main thread only.
#include <cstdint>

namespace qui {
struct Context;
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

// The rate of the one enabled Simulation node, 60 when there is none or
// more than one.
double simulation_rate(const Project* project);

// The update callback of the platform layer.
void app_update_frame(qui_sdl::App* app);

}  // namespace flamelux2
