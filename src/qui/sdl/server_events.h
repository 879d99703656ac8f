#pragma once
// The display server's own events, as SDL's window-manager events pass them
// on: when input happened by the server's clock, and where a drag that may
// end in a drop is. SDL stamps its events when it reads them from the
// server, so input that waited there through a slow frame would carry one
// stamp for all of it, and SDL's drops carry no position.
#include <array>
#include <cstdint>
#include <optional>

struct SDL_SysWMmsg;

namespace qui_sdl {

// What SDL makes of an input event of the server's: keys (and the text they
// type), buttons (and wheel notches), or pointer motion (from motion and
// crossings).
enum class Server_Input : uint8_t { Nothing, Key, Button, Motion };

struct Server_Event {
  // The server's time of the event (milliseconds of its clock); unset for
  // events without one and for events another client sent.
  std::optional<uint32_t> time;
  // For input, the SDL events made from it follow it in SDL's queue.
  Server_Input input = Server_Input::Nothing;
  // A drag over the window (the drop protocol's position message), in
  // screen pixels.
  std::optional<std::array<int32_t, 2>> drag_position;
};

// What one window-manager message says; nothing for other window systems.
// `drag_position_atom` is the server's atom of the drop protocol's position
// message (0: not known, no drag positions).
Server_Event read_server_event(const SDL_SysWMmsg* msg, uint64_t drag_position_atom);

// The server's clock on SDL's (SDL_GetTicks): both count milliseconds in 32
// bits that wrap, from different origins. An event is read after it
// happened, so SDL's clock when it was read minus the event's server time is
// at least the clocks' difference, and the smallest such value yet is the
// estimate. An event read by one pump happened after the pump before it
// read the server's queue, which raises an estimate that the clocks' drift
// has left too low.
struct Server_Clock {
  bool known = false;
  uint32_t offset = 0;  // SDL's clock minus the server's
};
// SDL's clock when an event of server time `time` happened, given SDL's
// clock when it was read and when the pump before began (unset: none).
uint32_t server_time_on_sdl_clock(Server_Clock* clock, uint32_t time, uint32_t read_at,
                                  std::optional<uint32_t> previous_pump);

}  // namespace qui_sdl
