// The event pump and the window hit test.
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <optional>

#include "qui/io.h"
#include "qui/sdl/app.h"
#include "qui/sdl/io_map.h"
#include "qui/shortcuts.h"
#include "qui/window.h"

namespace qui_sdl {

namespace {

using qui::Mouse_Button;

void on_window_event(App* app, const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_LOST: qui::reset_input(app->ctx, true); break;
    // RESIZED comes only for changes by the window system; a size the
    // program sets itself comes as SIZE_CHANGED alone.
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (e.data2 > 100) app->ctx->io.window_size = {e.data1, e.data2};
      break;
    default: break;
  }
}

void release(App* app, uint8_t sdl_button) {
  if (std::optional<Mouse_Button> b = map_sdl_mouse_button(sdl_button)) qui::input_mouse_release(app->ctx, *b);
}

// Buttons let go outside the window send no event to it: compare what the
// toolkit holds with SDL's global state. The emulated middle button is
// physically the left one.
void release_buttons_outside(App* app, uint32_t global_buttons) {
  const qui::Io& io = app->ctx->io;
  qui::Mouse_Buttons held = io.mouse_down;
  if (held.has(Mouse_Button::Middle) && io.active_alt_press) {
    held.remove(Mouse_Button::Middle);
    held.add(Mouse_Button::Left);
  }
  if (!(global_buttons & SDL_BUTTON_LMASK) && held.has(Mouse_Button::Left)) release(app, SDL_BUTTON_LEFT);
  if (!(global_buttons & SDL_BUTTON_MMASK) && held.has(Mouse_Button::Middle)) release(app, SDL_BUTTON_MIDDLE);
  if (!(global_buttons & SDL_BUTTON_RMASK) && held.has(Mouse_Button::Right)) release(app, SDL_BUTTON_RIGHT);
}

qui::Mouse_Cursor cursor_of(Hit hit, qui::Mouse_Cursor current) {
  switch (hit) {
    case Hit::DRAGGABLE: return qui::Mouse_Cursor::Hand;
    case Hit::RESIZE_TOP:
    case Hit::RESIZE_BOTTOM: return qui::Mouse_Cursor::Vertical_Resize;
    case Hit::RESIZE_LEFT:
    case Hit::RESIZE_RIGHT: return qui::Mouse_Cursor::Horizontal_Resize;
    case Hit::RESIZE_TOPLEFT:
    case Hit::RESIZE_BOTTOMRIGHT: return qui::Mouse_Cursor::Nwse_Resize;
    case Hit::RESIZE_TOPRIGHT:
    case Hit::RESIZE_BOTTOMLEFT: return qui::Mouse_Cursor::Nesw_Resize;
    case Hit::NORMAL: break;
  }
  return current;  // as the previous frame's widgets set it
}

// The pointer in window pixels. SDL's global pointer state on X11 is a
// cache that only raw device motion and button events refresh: a pointer
// moved by XTest (xdotool, remote desktops) or warped leaves it stale until
// the next click, while the window still gets motion events. So the motion
// events of this pump win; the global state counts only when it changed,
// which is how a pointer moving outside the window (and the window under
// it) is followed.
std::array<int32_t, 2> pointer_position(App* app, const std::optional<std::array<int32_t, 2>>& motion,
                                        std::array<int32_t, 2> global, std::array<int32_t, 2> window_pos) {
  if (motion)
    app->pointer_screen = {(*motion)[0] + window_pos[0], (*motion)[1] + window_pos[1]};
  else if (!app->pointer_known || global != app->last_global_pointer)
    app->pointer_screen = global;
  app->last_global_pointer = global;
  app->pointer_known = true;
  return {app->pointer_screen[0] - window_pos[0], app->pointer_screen[1] - window_pos[1]};
}

// Moves what SDL holds into the toolkit's queue, each event timed by when
// it happened.
void read_events(App* app) {
  qui::Context* ctx = app->ctx;
  const uint32_t window_id = SDL_GetWindowID(app->window);
  using Kind = qui::Input_Event::Kind;
  // Input is timed by when it happened, set back from now on the UI clock,
  // so two clicks that one slow frame takes together keep their interval:
  // by the display server's time of the event it came from, which SDL's
  // window-manager message passes on just before it, else by SDL's stamp
  // (which is when SDL read the event, and so the same for all input that
  // waited through a slow frame). Not before the last frame, so input never
  // goes back in time. A fixed-step clock (repeatable frames) times input
  // by the last frame.
  const bool wall = app->clock == nullptr;
  const double now = wall ? wall_clock_seconds() : ctx->current_time;
  const uint32_t ticks = SDL_GetTicks();
  const std::optional<uint32_t> previous_pump = app->last_pump_ticks;
  app->last_pump_ticks = ticks;
  // The server's input event whose SDL events are being read: what SDL
  // makes of it, and when it happened on SDL's clock.
  Server_Input input = Server_Input::Nothing;
  uint32_t input_ticks = 0;
  SDL_Event e;
  const auto queue = [&](qui::Input_Event event, Server_Input from) {
    if (wall) {
      const uint32_t at = from != Server_Input::Nothing && input == from ? input_ticks : e.common.timestamp;
      const double ago = double(std::max<int32_t>(0, int32_t(ticks - at))) / 1000.0;
      event.time = std::max(ctx->current_time, now - ago);
    }
    qui::queue_input_event(ctx, std::move(event));
  };
  // Where a drop lands, in window pixels: where the drag last was, else
  // (no drag position known) where the pointer is at its place in the queue.
  const auto drop_position = [&]() -> std::optional<qui::Vec2i> {
    if (!app->drag_position) return std::nullopt;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(app->window, &wx, &wy);
    return qui::Vec2i{(*app->drag_position)[0] - wx, (*app->drag_position)[1] - wy};
  };
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        // Bring the window back (a minimised one too) to ask about unsaved work.
        if (app->maximized)
          SDL_MaximizeWindow(app->window);
        else
          SDL_RestoreWindow(app->window);
        SDL_RaiseWindow(app->window);
        qui::perform_shortcut(ctx, "quit");
        break;
      case SDL_WINDOWEVENT: on_window_event(app, e.window); break;
      // Input goes through the toolkit's queue, which keeps what would change
      // the meaning of this frame's input for the next frame.
      case SDL_KEYDOWN:
        if (std::optional<qui::Key> k = map_sdl_key(e.key.keysym.sym))
          queue({.kind = Kind::Key_Down, .key = *k, .repeat = e.key.repeat != 0}, Server_Input::Key);
        break;
      case SDL_KEYUP:
        if (std::optional<qui::Key> k = map_sdl_key(e.key.keysym.sym))
          queue({.kind = Kind::Key_Up, .key = *k}, Server_Input::Key);
        break;
      case SDL_TEXTINPUT: queue({.kind = Kind::Text, .s = e.text.text}, Server_Input::Key); break;
      case SDL_MOUSEBUTTONDOWN:
        if (std::optional<Mouse_Button> b = map_sdl_mouse_button(e.button.button))
          queue({.kind = Kind::Mouse_Press, .button = *b}, Server_Input::Button);
        break;
      case SDL_MOUSEBUTTONUP:
        if (std::optional<Mouse_Button> b = map_sdl_mouse_button(e.button.button))
          queue({.kind = Kind::Mouse_Release, .button = *b}, Server_Input::Button);
        break;
      case SDL_MOUSEWHEEL: queue({.kind = Kind::Wheel, .v = {e.wheel.x, e.wheel.y}}, Server_Input::Button); break;
      case SDL_SYSWMEVENT: {
        const Server_Event server = read_server_event(e.syswm.msg, app->drag_position_atom);
        input = server.time ? server.input : Server_Input::Nothing;
        if (server.time)
          input_ticks = server_time_on_sdl_clock(&app->server_clock, *server.time, e.common.timestamp, previous_pump);
        if (server.drag_position) app->drag_position = server.drag_position;
        break;
      }
      case SDL_DROPFILE:
        queue({.kind = Kind::Drop, .s = e.drop.file != nullptr ? e.drop.file : "", .pos = drop_position()},
              Server_Input::Nothing);
        SDL_free(e.drop.file);
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.windowID == window_id)
          queue({.kind = Kind::Mouse_Move, .v = {e.motion.x, e.motion.y}}, Server_Input::Motion);
        break;
      default: break;
    }
  }
}

}  // namespace

void process_events(App* app) {
  qui::Context* ctx = app->ctx;
  read_events(app);
  const qui::Applied_Input applied = qui::apply_queued_input(ctx);

  int gx = 0, gy = 0, wx = 0, wy = 0;
  const uint32_t buttons = SDL_GetGlobalMouseState(&gx, &gy);
  SDL_GetWindowPosition(app->window, &wx, &wy);
  if (!applied.waiting) {
    release_buttons_outside(app, buttons);
    std::optional<std::array<int32_t, 2>> motion;
    if (applied.moved) motion = applied.last_move;
    qui::input_mouse_move(ctx, pointer_position(app, motion, {gx, gy}, {wx, wy}));
  } else if (applied.moved) {
    // Events wait: SDL's state is that of the last of them, not of this
    // frame's. The pointer stays where this frame's last motion put it.
    app->pointer_screen = {applied.last_move[0] + wx, applied.last_move[1] + wy};
  }
  // A drop is judged where it landed; the next frame's pointer is where the
  // pointer went.
  if (applied.dropped_at) qui::input_mouse_move(ctx, *applied.dropped_at);
  app->maximized = (SDL_GetWindowFlags(app->window) & SDL_WINDOW_MAXIMIZED) != 0;

  qui::Io& io = ctx->io;
  io.mouse_cursor = cursor_of(hit_test(app, io.mouse_pos), io.mouse_cursor);
  if (io.mouse_cursor != app->current_cursor) {
    SDL_SetCursor(app->cursors[size_t(io.mouse_cursor)]);
    app->current_cursor = io.mouse_cursor;
  }
}

void discard_typed_input(App* app) {
  if (app == nullptr || app->ctx == nullptr) return;
  if (app->window != nullptr) read_events(app);
  qui::discard_typed_input(app->ctx);
}

qui::Typed_Ahead take_typed_input(App* app) {
  if (app == nullptr || app->ctx == nullptr) return {};
  if (app->window != nullptr) read_events(app);
  return qui::take_typed_input(app->ctx);
}

Hit hit_test(App* app, std::array<int32_t, 2> point) {
  int w = 0, h = 0;
  SDL_GetWindowSize(app->window, &w, &h);
  // The press is judged over what the last frame drew: the window system
  // asks when it reports the press, which may be long after that frame.
  const bool draggable = app->ctx != nullptr && qui::in_drag_region(app->ctx, {point[0], point[1]});
  const Hit inside = draggable ? Hit::DRAGGABLE : Hit::NORMAL;
  if (app->maximized) return inside;
  // Not symmetric: a point is on the right or bottom border only beyond
  // width - b or height - b, so those borders are a pixel narrower.
  const int32_t b = app->ctx->style.size(qui::Size_Id::Window_Resize_Size);
  const bool left = point[0] < b, right = point[0] > w - b, top = point[1] < b, bottom = point[1] > h - b;
  if (top) return left ? Hit::RESIZE_TOPLEFT : right ? Hit::RESIZE_TOPRIGHT : Hit::RESIZE_TOP;
  if (bottom) return left ? Hit::RESIZE_BOTTOMLEFT : right ? Hit::RESIZE_BOTTOMRIGHT : Hit::RESIZE_BOTTOM;
  if (left) return Hit::RESIZE_LEFT;
  if (right) return Hit::RESIZE_RIGHT;
  return inside;
}

}  // namespace qui_sdl
