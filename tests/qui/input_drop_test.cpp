// Dropped files in the input queue: the frame that takes a drop has the
// pointer where the file landed, which is where widgets judge it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qui/context.h"
#include "qui/io.h"

namespace {

using namespace qui;
using Kind = Input_Event::Kind;

Input_Event move(int32_t x, int32_t y) { return {.kind = Kind::Mouse_Move, .v = {x, y}}; }
Input_Event drop(const char* path, std::optional<Vec2i> at) { return {.kind = Kind::Drop, .s = path, .pos = at}; }
Input_Event press() { return {.kind = Kind::Mouse_Press}; }
Input_Event release() { return {.kind = Kind::Mouse_Release}; }

// Each frame as "<files dropped> @x,y": the frame's pointer, as a platform
// layer leaves it (`Applied_Input::dropped_at` when the frame took a drop).
std::vector<std::string> frames_of(const std::vector<Input_Event>& burst) {
  Context ctx;
  for (const Input_Event& e : burst) queue_input_event(&ctx, e);
  std::vector<std::string> frames;
  for (int frame = 0; frame < 10 && !ctx.io.queued_events.empty(); ++frame) {
    const Applied_Input applied = apply_queued_input(&ctx);
    const Vec2i pointer = applied.dropped_at.value_or(ctx.io.mouse_pos);
    std::string files;
    for (const std::string& f : ctx.io.dropped_files) files += f;
    frames.push_back(files + " @" + std::to_string(pointer[0]) + "," + std::to_string(pointer[1]));
    reset_input(&ctx, false);
  }
  return frames;
}

TEST(InputDrops, AFrameTakesADropWhereItLanded) {
  struct Case {
    const char* what;
    std::vector<Input_Event> burst;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"the pointer moves on in the frame after",
       {move(10, 10), drop("a", Vec2i{300, 200}), move(50, 60)},
       {"a @300,200", " @50,60"}},
      {"the files of one drop share its frame",
       {drop("a", Vec2i{300, 200}), drop("b", Vec2i{300, 200})},
       {"ab @300,200"}},
      {"a drop elsewhere waits for the next frame",
       {drop("a", Vec2i{300, 200}), drop("b", Vec2i{400, 200})},
       {"a @300,200", "b @400,200"}},
      {"a drop elsewhere after a click waits for the next frame",
       {move(10, 10), press(), release(), drop("a", Vec2i{300, 200})},
       {" @10,10", "a @300,200"}},
      {"without a position it lands where the pointer is at its place in the queue",
       {move(10, 10), drop("a", std::nullopt), move(50, 60)},
       {"a @10,10", " @50,60"}},
  };
  for (const Case& c : cases) EXPECT_EQ(frames_of(c.burst), c.frames) << c.what;
}

}  // namespace
