#pragma once
// The window side of checks that drive a real window from outside (see
// support/x11/live_program.h for the check's side): capturing the window as
// the display shows it, and staying live until the check says stop.
#include <string>
#include <string_view>

#include "qui/sdl/app.h"

namespace test_support {

// An 800 x 600 window at (0, 0) on the renderer back end named ("gl"
// unless given), shown, without vsync, with the default style, the update
// callback and the clock given; nullptr when the platform layer could not
// start.
qui_sdl::App* open_window(std::string_view title, qts::Context* tasks, qio::Context* files, qam::Context* assets,
                          qui_sdl::App_Proc update, qui_sdl::App_Clock clock, std::string_view backend = "gl");

// Writes the window's pixels as the display shows them to a PNG file.
bool write_window_capture(qui_sdl::App* app, const std::string& path);

// Prints "ready", then runs frames (each followed by the app's render
// callback when it has one) 10 ms apart (FLAMELUX_TEST_FRAME_REST_MS
// milliseconds when set) until `stop_file` exists, then
// 30 more (half a second on a 1/60 s clock): they take in the input sent
// before the file appeared and let a press's fading ripple end. `*frame`
// counts every frame run; `after_frame` (may be null) runs after each.
void run_until_file(qui_sdl::App* app, const std::string& stop_file, int* frame, void (*after_frame)(qui_sdl::App*));

}  // namespace test_support
