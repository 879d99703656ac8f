// The display server's clock on SDL's, estimated from when its events were
// read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "qui/sdl/server_events.h"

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

TEST(ServerClock, NoMessageSaysNothing) {
  const qui_sdl::Server_Event e = qui_sdl::read_server_event(nullptr, 1);
  EXPECT_FALSE(e.time.has_value());
  EXPECT_FALSE(e.input);
  EXPECT_FALSE(e.drag_position.has_value());
}

}  // namespace
