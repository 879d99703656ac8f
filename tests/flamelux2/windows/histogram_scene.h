#pragma once
// The windows tool's "histogram" scene: the voxel histogram of a 32^3 test
// field's density with the range 0.2 to 0.5, drawn alone in a root window
// through the program's own widget, with only its two GPU programs built and
// the pointer never warped. Prints the preview's and the "Log Y" box's
// rectangles, and while live the pointer, the left button, "zoom_x Z" and
// "log_y B" whenever they change.
#include <string_view>

#include "qui/sdl/app.h"

namespace histogram_scene {

bool is_histogram_scene(std::string_view scene);
bool set_up(qui_sdl::App* app);
void frame(qui_sdl::App* app);
void print_probes();
void report(qui_sdl::App* app);
void tear_down(qui_sdl::App* app);

}  // namespace histogram_scene
