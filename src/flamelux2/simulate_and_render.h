#pragma once
// The render callback of the main loop. After the UI step of a frame it
// brings imported assets in line with the graph, sets the simulator up from
// the evaluated graph, steps it, hashes its inputs so that an unchanged scene
// costs nothing on the GPU, lets the export write its frame, draws the
// manipulator overlay and the vector grid, renders the texture the next
// frame's viewport panel shows, makes the automatic project thumbnail and
// last caps the frame rate. Also the simulator's yield procedure, which
// redraws the UI while a long simulation frame runs. Main thread only.
#include <cstdint>
#include <string_view>

#include "flamelux2/simulator/types_enums.h"

namespace flamelux_simulator {
struct Context;
}
namespace qui {
struct Context;
}
namespace qui_sdl {
struct App;
}

namespace flamelux2 {

struct Project;

// What the frame calls of its neighbours, in call order, and its clock:
// one table the program fills and tests replace by recorders.
struct Frame_Procedures {
  std::string_view name;
  void (*import_nodes_update)(Project& project, flamelux_simulator::Context& sim);
  void (*do_simulation)(flamelux_simulator::Context& ctx, flamelux_simulator::Draw_Mode mode, double time);
  // Writes the frame of a running export; it must see `export_state.stepped`.
  void (*export_update)(flamelux_simulator::Context& ctx, qui::Context* ui);
  // The four jittered overlay samples, averaged into the overlay texture.
  void (*render_overlay_samples)(qui::Context* ui);
  // The vector-grid preparation and fill of the active node.
  void (*vector_grid)(Project& project, flamelux_simulator::Context& ctx);
  void (*render_viewport_textures)(Project& project, flamelux_simulator::Context& ctx);
  void (*render_volume_viewer_textures)(flamelux_simulator::Context& ctx);
  void (*automatic_thumbnail)(Project& project, flamelux_simulator::Context& ctx);
  // Wall clock in seconds (the real-time clock).
  double (*wall_clock)();
  // Waits at least `seconds`.
  void (*sleep)(double seconds);
  // Waits for the GPU to finish what was submitted.
  void (*gl_finish)();
  // One UI frame of the platform layer.
  void (*step)(qui_sdl::App* app);
  // Whether input or a window event waits for the UI, in the toolkit's
  // queue or the window system's.
  bool (*input_waiting)(qui_sdl::App* app);
};
// The program's table.
const Frame_Procedures& default_frame_procedures();
extern Frame_Procedures frame_procedures;

// The pass mode of a viewport tab: Scene 0, Render 1, Export 3, Debug 2,
// any other value 0; a running export makes it 3 whatever the tab.
flamelux_simulator::Draw_Mode pass_mode_for_tab(int64_t viewport_tab, bool export_running);

// The limiter's deadline (wall-clock seconds), 0 at start.
extern double frame_limit_deadline;
// Sleeps to the next deadline of a grid of 1/`frame_limit` s; a late frame
// restarts the grid from now. A limit of 0, below 0 or not a number waits
// never and leaves the deadline as it is.
void limit_frame_rate(double frame_limit);

// The pacing of the nested frames of one render step, in wall-clock
// seconds. A nested frame draws and presents the whole window, which on a
// CPU rasteriser can cost as much as a simulator pass, so the frames get a
// share of the step rather than a fixed rate.
struct Nested_Frame_Budget {
  double step_start = 0;      // when the render step began
  double last_frame_end = 0;  // when the last UI frame ended (the step's start until one runs)
  double nested_total = 0;    // spent in this step's nested frames
  // What the last nested frame took, kept from step to step and halved at
  // the start of a step after one that drew none.
  double last_cost = 0;
  // The UI frame before (the step's own or the last nested one) left a
  // window not yet drawn whole (a menu, a list just opened): the next nested
  // frame runs whatever the share.
  bool window_waits = false;
};
// At most this share of a step's time goes to its nested frames, however
// slow a frame is to draw (a frame that draws in a tenth of a second leaves
// the window answering about once a second)...
inline constexpr double NESTED_FRAME_SHARE = 0.1;
// ...and they come no closer than this to the UI frame before.
inline constexpr double NESTED_FRAME_MIN_INTERVAL = 1.0 / 60.0;
// A command-line export, whose window only shows its progress, draws it no
// more often than this, and then only to answer (see `smooth_ui_yield`).
inline constexpr double COMMANDLINE_EXPORT_FRAME_INTERVAL = 1.0;
extern Nested_Frame_Budget nested_frame_budget;

// Starts the budget of a render step at `now`; `window_waits` says whether
// the UI frame before it left a window to appear. After a step that drew no
// nested frame, the cost expected of the next one halves.
void begin_nested_frame_budget(Nested_Frame_Budget& budget, double now, bool window_waits = false);
// Whether a nested frame runs at `now`: once 1/60 s (a command-line export:
// 1 s) has passed since the last UI frame ended, when the step's nested
// frames so far plus one more of the last one's cost fit in a tenth of the
// time since the step began. A clock that went back before the last frame
// draws at once, and the budget starts again from that frame. While a
// window is not yet drawn whole (`window_waits`), the interval alone decides.
bool nested_frame_due(const Nested_Frame_Budget& budget, double now, bool commandline_export);
// Books a nested frame that ran from `start` to `end`.
void record_nested_frame(Nested_Frame_Budget& budget, double start, double end);

// Once input ended the Render tab's preview before its end, the preview is
// rendered again only after no input came for this long: a preview that
// outlasts what a user waits for between two actions on a slow device
// finishes while the user rests, and never holds up the window.
inline constexpr double PREVIEW_RESTART_IDLE_SECONDS = 0.5;
// The mode a frame renders the Render tab's preview with, given the one the
// hash answered (`hashed`), whether whole previews are still due since
// input ended one (`unfinished`) and the seconds since the last input
// (`since_input`): a due preview renders even when nothing changed since,
// and only once input has rested `PREVIEW_RESTART_IDLE_SECONDS`; until then
// the frame renders nothing. With none due the frame keeps `hashed`.
flamelux_simulator::Draw_Mode preview_frame_mode(flamelux_simulator::Draw_Mode hashed, bool unfinished,
                                                 double since_input);

// The viewport shows the current project's picture only. A project that
// replaces another (`make_current`, `src/flamelux2/project_actions.cpp`)
// calls this; the next render callback then clears the final picture
// (`flamelux_simulator::clear_final_picture`) and composes the viewport's
// texture from it before anything else, so the frames nested in the new
// project's first render step (seconds on a slow device) show no picture of
// the old one.
void drop_picture_of_replaced_project();

// The simulator's question before each piece of an interruptible preview
// (`flamelux_simulator::Context::render_interrupt_wanted`): with
// `enable_smooth_ui`, inside the render callback and outside a command-line
// export, whether user input (a key, a button, the pointer dragged with a
// button held, the wheel, text, a drop, a window event, a quit or a stop)
// waits in the toolkit's queue or SDL's, or a window is asked for
// (`config::pending_window`) that no frame has opened yet. The pointer
// moving with no button held is not such input, as it is not in
// `qui::Io::last_input_time`: it neither ends a preview nor holds one back.
bool render_input_waiting();

// The simulator's yield procedure: with `enable_smooth_ui`, when
// `nested_frame_due` says so for `nested_frame_budget`, waits for the GPU and
// runs one nested UI frame, a whole one (the commands that would change what
// the step reads wait for the frame after it); a yield that draws no frame
// returns at once. Only inside the render callback, which starts the budget.
// During a command-line export the window shows nothing that a step changes
// before it ends (the progress, the time left and the preview are the
// step's results): a nested frame runs only when the window has to answer,
// input or a window event waiting (`Frame_Procedures::input_waiting`) or a
// window opened in answer to input still to be drawn whole (the progress
// window's own opening draws whole after the step).
void smooth_ui_yield();

}  // namespace flamelux2
