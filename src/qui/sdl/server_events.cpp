#include "qui/sdl/server_events.h"

// Last: the X11 headers it pulls in define macros that other headers use as
// names.
#include <SDL2/SDL_syswm.h>

namespace qui_sdl {

Server_Event read_server_event(const SDL_SysWMmsg* msg, uint64_t drag_position_atom) {
  Server_Event out;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) return out;
  const XEvent& x = msg->msg.x11.event;
  const auto input = [&](Server_Input kind, Time time) {
    out.input = kind;
    out.time = uint32_t(time);
  };
  switch (x.type) {
    case KeyPress:
    case KeyRelease: input(Server_Input::Key, x.xkey.time); break;
    case ButtonPress:
    case ButtonRelease: input(Server_Input::Button, x.xbutton.time); break;
    case MotionNotify: input(Server_Input::Motion, x.xmotion.time); break;
    case EnterNotify:
    case LeaveNotify: input(Server_Input::Motion, x.xcrossing.time); break;
    // Not input, but stamped by the server as it happens: it keeps the
    // clocks' difference known before the first input arrives.
    case PropertyNotify: out.time = uint32_t(x.xproperty.time); break;
    case ClientMessage:
      // The root position packed as x in the high and y in the low 16 bits.
      if (drag_position_atom != 0 && x.xclient.message_type == Atom(drag_position_atom) && x.xclient.format == 32) {
        const unsigned long packed = static_cast<unsigned long>(x.xclient.data.l[2]);
        out.drag_position = std::array<int32_t, 2>{int32_t((packed >> 16) & 0xFFFF), int32_t(packed & 0xFFFF)};
      }
      break;
    default: break;
  }
  // A time another client wrote is of no use against the server's clock.
  if (x.xany.send_event) out.time.reset();
#else
  (void)msg;
  (void)drag_position_atom;
#endif
  return out;
}

uint32_t server_time_on_sdl_clock(Server_Clock* clock, uint32_t time, uint32_t read_at,
                                  std::optional<uint32_t> previous_pump) {
  // Differences of wrapping counters compare as signed 32-bit numbers.
  const uint32_t at_most = read_at - time;
  if (!clock->known || int32_t(at_most - clock->offset) < 0) {
    clock->offset = at_most;
    clock->known = true;
  } else if (previous_pump && int32_t(read_at - *previous_pump) >= 0) {
    const uint32_t at_least = *previous_pump - time;
    if (int32_t(at_least - clock->offset) > 0) clock->offset = at_least;
  }
  return time + clock->offset;
}

}  // namespace qui_sdl
