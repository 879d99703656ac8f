#pragma once
// The variables the test program (`flamelux_test_program`: the program with
// program_test_hooks.cpp) reads; the `flamelux` executable reads none.
#include <string_view>

namespace program_test_hooks {

// Set, the first frame's update fails with a fatal error ("forced by" the
// variable's name).
inline constexpr std::string_view FORCE_FATAL_ERROR_VARIABLE = "FLAMELUX_FORCE_FATAL_ERROR";
// Set to an export frame's number (from 1), a command-line export's capture
// render of that frame waits at its first yield until a stop comes ("The
// capture render of export frame N waits for a stop").
inline constexpr std::string_view HOLD_CAPTURE_FOR_STOP_VARIABLE = "FLAMELUX_HOLD_CAPTURE_FOR_STOP";
// Set, once an export's post-export command was set going the program
// waits there until a stop comes ("The post-export command <command> was
// set going and waits for a stop").
inline constexpr std::string_view HOLD_POST_EXPORT_COMMAND_FOR_STOP_VARIABLE =
    "FLAMELUX_HOLD_POST_EXPORT_COMMAND_FOR_STOP";
// Set, the start-up reads it as the graphics driver's vendor and renderer
// names (an Intel chip on a machine that has none).
inline constexpr std::string_view GL_NAME_VARIABLE = "FLAMELUX_GL_NAME";

}  // namespace program_test_hooks
