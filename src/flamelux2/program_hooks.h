#pragma once
// The points of the program where a test build of it does more than the
// program users run: a procedure table that does nothing here, and that the
// test program (tests/flamelux2/program_test_hooks.cpp, linked only into
// `flamelux_test_program`) fills before the program starts. The `flamelux`
// executable links no definition but these, so no variable of its
// environment or file of its folder makes it act for a test.
#include <cstdint>
#include <string_view>

namespace flamelux_simulator {
struct Context;
}

namespace flamelux2 {

struct Program_Hooks {
  const char* name;
  // At the start of every frame's update, nested frames too.
  void (*frame_begins)();
  // Before a command-line export's capture render of the export frame
  // `export_frame` (from 1), once its yields are set in `ctx`: a test may put
  // a yield of its own in their place, for as long as the render runs.
  void (*capture_render_begins)(flamelux_simulator::Context& ctx, int64_t export_frame);
  // Once an export's post-export command `command` was set going (a shell
  // command started, a "$name" command performed), before the export ends.
  void (*post_export_command_started)(std::string_view command);
};
extern const Program_Hooks no_program_hooks;
extern Program_Hooks program_hooks;

}  // namespace flamelux2
