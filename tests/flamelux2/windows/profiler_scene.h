#pragma once
// The windows tool's "profiler" scene: the profiler window open over a root
// window, the profiler recording every frame. Prints the "Pause" button's
// and the first CPU bar's ("Render UI") rectangles, and while
// live the pointer, the left button, "paused 0|1", "frame N" (the number of
// the frame shown), "focus ID" whenever they change and "tick K" every tenth
// frame.
#include <string_view>

#include "qui/sdl/app.h"

namespace profiler_scene {

bool is_profiler_scene(std::string_view scene);
void set_up(qui_sdl::App* app);
// The tool's update callback for this scene.
void frame(qui_sdl::App* app);
void print_probes();
// Runs after each live frame.
void report(qui_sdl::App* app);

}  // namespace profiler_scene
