#pragma once
// The UI platform layer: the borderless main window with its OpenGL context,
// the UI context and renderer, the display session, the event pump that
// turns SDL events into the toolkit's input, and the per-frame step. Main
// thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qui/context.h"
#include "qui/keys.h"
#include "qui/sdl/message_box.h"
#include "qui/sdl/server_events.h"

struct SDL_Window;
struct SDL_Cursor;
struct SDL_Point;
namespace qts {
struct Context;
}
namespace qio {
struct Context;
}
namespace qam {
struct Context;
}
namespace qui_renderer {
struct Texture;
}

namespace qui_sdl {

struct App;
using App_Proc = void (*)(App* app);
using App_Query = bool (*)(App* app);
// The time of the frame about to begin, in seconds.
using App_Clock = double (*)(App* app);

struct App_Desc {
  qts::Context* qts_ctx = nullptr;
  qio::Context* qio_ctx = nullptr;
  qam::Context* qam_ctx = nullptr;
  std::string_view title = "Flamelux";
  std::array<int32_t, 2> size{1700, 900};
  App_Proc update = nullptr;  // builds the UI, inside `step`
  App_Proc render = nullptr;  // called by the run loop after `step`
  App_Query run_while_minimized = nullptr;  // nil: frames stop while minimised
  App_Clock clock = nullptr;  // nil: the wall clock; a fixed step makes frames repeatable
  bool vsync = true;
  uint8_t profiler_flags = 0;
  qui::Style style;
  std::string_view renderer_backend = "gl";  // "gl", "null" or "qri-..."
  void* renderer_user = nullptr;
  // The window is for someone to see: a start on which SDL reached no
  // display server and fell back to drawing off screen fails, naming the
  // display it could not open. SDL_VIDEODRIVER choosing such a driver is
  // left to SDL.
  bool needs_display = false;
};

inline constexpr size_t CURSOR_COUNT = 9;  // one per qui::Mouse_Cursor

struct App {
  qui::Context* ctx = nullptr;
  qts::Context* qts_ctx = nullptr;
  qio::Context* qio_ctx = nullptr;
  qam::Context* qam_ctx = nullptr;
  bool quit = false;
  double debug_sleep = 0;  // seconds to pause after every frame, when above 0
  SDL_Window* window = nullptr;
  std::array<SDL_Cursor*, CURSOR_COUNT> cursors{};
  qui::Mouse_Cursor current_cursor = qui::Mouse_Cursor::Default;
  bool maximized = false;
  // Where the event pump last placed the pointer, in screen pixels, and
  // SDL's global pointer position as last read (see `process_events`).
  std::array<int32_t, 2> pointer_screen{};
  std::array<int32_t, 2> last_global_pointer{};
  bool pointer_known = false;
  // Input is timed by the display server's clock where SDL passes its events
  // on (X11): that clock on SDL's, and SDL's clock when the last pump began.
  Server_Clock server_clock;
  std::optional<uint32_t> last_pump_ticks;
  // The server's atom of the drop protocol's position message (0: none), and
  // where the last drag over the window was, in screen pixels: a drop lands
  // there.
  uint64_t drag_position_atom = 0;
  std::optional<std::array<int32_t, 2>> drag_position;
  qui_renderer::Texture* shadow_texture = nullptr;
  qui_renderer::Texture* icons_texture = nullptr;
  App_Proc update = nullptr;
  App_Proc render = nullptr;
  App_Query run_while_minimized = nullptr;
  App_Clock clock = nullptr;
  bool in_update = false;
  // Set by the run loop around the render callback: a step from there is
  // the nested frame of a long simulation step, a whole frame marked
  // `qui::Context::nested_frame`.
  bool in_render = false;
  bool bake_icons_pending = false;
};

struct Init_Result {
  App* app = nullptr;
  bool ok = false;
  std::string error;  // why it failed, in words ("SDL could not start: <SDL's reason>")
};

// Creates the UI context, picks the display session, starts SDL, creates the
// hidden borderless window (minimum 800 x 600) and the renderer with the
// named back end. On failure everything made is released and (nil, false)
// returned, with the reason logged and in `error`.
Init_Result init(const App_Desc& desc);
// Releases everything `init` made; nil does nothing.
void fini(App* app);

// One frame: events, begin, update, the actions deferred to the frame's end
// (not in a nested frame), the debug-variables window, end, draw and
// present. Sets `quit` when entered from inside the update callback or when
// the back end fails. Inside the render callback (`in_render`) the frame is
// nested: drawn and presented like any other, with `nested_frame` set on the
// UI context while it runs.
void step(App* app);

// The UI clock of an App without its own `clock`: the wall clock, seconds.
double wall_clock_seconds();

// Drains SDL's event queue into the toolkit's input. The pointer position
// is the last motion event's when the queue held one, else SDL's global
// pointer position when that changed since the last pump (the pointer moved
// where the window gets no motion events), else where it was. Input is timed
// by the display server's own time of it where SDL passes the server's
// events on (X11), else by SDL's stamp; a dropped file lands where the drag
// last was over the window, else where the pointer was at the drop's place
// in the queue.
void process_events(App* app);
// What was typed at the window and not yet taken, SDL's queue read first:
// dropped (`qui::discard_typed_input`). For when another program's window
// (a file dialog) had the keyboard: what reached this window meanwhile was
// typed for that one.
void discard_typed_input(App* app);
// What was typed at the window and not yet taken, SDL's queue read first,
// taken for a dialog that can be handed it (`qui::take_typed_input`): a
// file dialog of the program's own toolkit, up while this window still had
// the keyboard.
qui::Typed_Ahead take_typed_input(App* app);

// Window hit-test results (SDL's numbering).
enum class Hit : int {
  NORMAL = 0,
  DRAGGABLE = 1,
  RESIZE_TOPLEFT = 2,
  RESIZE_TOP = 3,
  RESIZE_TOPRIGHT = 4,
  RESIZE_RIGHT = 5,
  RESIZE_BOTTOMRIGHT = 6,
  RESIZE_BOTTOM = 7,
  RESIZE_BOTTOMLEFT = 8,
  RESIZE_LEFT = 9,
};
// Where a point (window pixels) lies: resize borders of the style's
// `Window_Resize_Size` (none when maximised), else the drag region where
// the last frame drew it (`qui::in_drag_region`), wherever the pointer was
// then.
Hit hit_test(App* app, std::array<int32_t, 2> point);

bool default_run_while_minimized(App* app);

}  // namespace qui_sdl
