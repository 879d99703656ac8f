#pragma once
// The end of the main window's frame: the information windows, the
// palettes and the profiler, then the application-wide commands consumed in
// one fixed order, the parameters' bounds and the simulation looping check.
// Main thread only.
#include <array>
#include <cstdint>
#include <string_view>

namespace graph {
struct Graph_Context;
}
namespace qui {
struct Context;
}
namespace qui_sdl {
struct App;
}

namespace flamelux2 {

struct Project;

// The graph's selected node as seen in the previous frame, and the one
// selected before it ("switch-to-previous-node").
extern uint64_t last_seen_node_id;
extern uint64_t previous_node_id;

// The UI zoom's range and step.
inline constexpr double UI_ZOOM_MIN = 0.4;
inline constexpr double UI_ZOOM_MAX = 2.4;
inline constexpr double UI_ZOOM_STEP = 0.2;

inline constexpr std::string_view PROFILER_WINDOW = "Profiler";

// What the block does to the platform; tests record it.
struct Command_Hooks {
  // Desktop full screen of the main window on or off.
  void (*set_fullscreen)(qui_sdl::App* app, bool on);
  bool (*is_fullscreen)(qui_sdl::App* app);
  // The profiler window, drawn every frame (it shows only while open).
  void (*profiler_window)(qui::Context* ctx);
};
const Command_Hooks& default_command_hooks();
extern Command_Hooks command_hooks;

// Seconds of one simulation step: 1 / `simulation_rate`.
double simulation_step_seconds(const Project* project);

// The global commands, the bounds and the looping check; true when the
// project plays this frame.
bool ui_global_commands(qui::Context* ctx);

// A simulation set to loop with settings that cannot loop is told why and
// switched to no looping. True when it did.
bool simulation_looping_check(graph::Graph_Context* graph);

// The windows drawn after the project settings window, in order, then the
// global commands; true when the project plays this frame.
bool ui_windows_and_commands(qui::Context* ctx);

// The named commands the program carries out that no default key binding
// names: performed by menus, buttons, links, the program itself or a key the
// user bound in `config.ini`. Some are taken only while their panel shows.
extern const std::array<std::string_view, 29> UNBOUND_COMMANDS;

// Whether some code of the program carries the command out: a command of
// the default bindings (the list the key bindings and the command palette
// show) or one of UNBOUND_COMMANDS.
bool is_named_command(std::string_view command);

// The named commands that always ask through a file dialog (the file to
// open, to save as, to import), which waits for an answer in the frame
// that carries them out.
extern const std::array<std::string_view, 3> FILE_DIALOG_COMMANDS;

}  // namespace flamelux2
