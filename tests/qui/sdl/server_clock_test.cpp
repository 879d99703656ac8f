// The display server's events as SDL's window-manager messages pass them on,
// and the server's clock on SDL's, estimated from when its events were read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qui/sdl/server_events.h"

// Last: the X11 headers it pulls in define macros that other headers use as
// names.
#include <SDL2/SDL_syswm.h>

namespace {

struct Read {
  uint32_t time;     // the server's time of the event
  uint32_t read_at;  // SDL's clock when it was read
  std::optional<uint32_t> previous_pump;
  uint32_t happened;  // SDL's clock when it happened, as estimated
};

TEST(ServerClock, EventsAreTimedByTheEarliestReadingAndNeverBeforeThePumpBefore) {
  struct Case {
    const char* what;
    std::vector<Read> reads;  // in order, on one clock
  };
  const Case cases[] = {
      {"the first event is taken as read when it happened", {{1000, 5000, std::nullopt, 5000}}},
      {"events read together keep their interval",
       {{1000, 5000, std::nullopt, 5000}, {2000, 6800, 5010, 6000}, {2600, 6800, 5010, 6600}}},
      {"an event read sooner after it happened corrects the estimate",
       {{1000, 5300, std::nullopt, 5300}, {1500, 5510, 5300, 5510}, {1800, 6000, 5510, 5810}}},
      {"one that would have happened before the pump before raises it",
       {{1000, 5000, std::nullopt, 5000}, {9000, 13500, 13200, 13200}, {9100, 13500, 13200, 13300}}},
      {"both clocks wrap",
       {{0xFFFFFF00u, 100, std::nullopt, 100}, {0x50u, 900, 120, 436}, {0x60u, 900, 120, 452}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qui_sdl::Server_Clock clock;
    for (const Read& r : c.reads) EXPECT_EQ(qui_sdl::server_time_on_sdl_clock(&clock, r.time, r.read_at, r.previous_pump), r.happened);
  }
}

TEST(ServerEvents, TimesOfInputAndDragPositions) {
  constexpr uint64_t position_atom = 77;
  SDL_SysWMmsg msg{};
  msg.subsystem = SDL_SYSWM_X11;
  XEvent& x = msg.msg.x11.event;

  x.xbutton = {.type = ButtonPress, .time = 123456};
  qui_sdl::Server_Event e = qui_sdl::read_server_event(&msg, position_atom);
  EXPECT_EQ(e.input, qui_sdl::Server_Input::Button);
  EXPECT_EQ(e.time, 123456u);

  x.xkey = {.type = KeyPress, .send_event = True, .time = 99};
  e = qui_sdl::read_server_event(&msg, position_atom);
  EXPECT_EQ(e.input, qui_sdl::Server_Input::Key);
  EXPECT_FALSE(e.time.has_value()) << "another client's time";

  x.xclient = {.type = ClientMessage, .send_event = True, .message_type = Atom(position_atom), .format = 32};
  x.xclient.data.l[2] = (1000L << 16) | 480;
  e = qui_sdl::read_server_event(&msg, position_atom);
  EXPECT_EQ(e.drag_position, (std::array<int32_t, 2>{1000, 480}));
  EXPECT_EQ(e.input, qui_sdl::Server_Input::Nothing);
  EXPECT_FALSE(qui_sdl::read_server_event(&msg, 0).drag_position.has_value()) << "no atom known";
  EXPECT_FALSE(qui_sdl::read_server_event(&msg, position_atom + 1).drag_position.has_value()) << "another message";

  msg.subsystem = SDL_SYSWM_WAYLAND;
  e = qui_sdl::read_server_event(&msg, position_atom);
  EXPECT_FALSE(e.drag_position.has_value());
  e = qui_sdl::read_server_event(nullptr, position_atom);
  EXPECT_FALSE(e.time.has_value());
  EXPECT_EQ(e.input, qui_sdl::Server_Input::Nothing);
}

}  // namespace
