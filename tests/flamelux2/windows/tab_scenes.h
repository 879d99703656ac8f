#pragma once
// The windows tool's Export and Render tab scenes: each tab drawn alone in a
// root window over the tool's window, under a 24-pixel tab strip.
//   "export_tab": a 4 x 2 flipbook of coloured cells written into D by the
//   export's own image writer, previewed at 32 fps (paused at the start);
//   prints the play button's and the ruler's rectangles, and while live the
//   pointer, the left button, "playing 0|1 on K" and "frame K at F" (K the
//   shown frame, F the UI's frame count) whenever they change.
//   "render_tab": a renderable graph with a Render node fed by a 1920 x 1080
//   perspective camera at a quarter of its size (fit off, settings hidden),
//   showing a 64 x 64 texture of one colour per row of which the simulator
//   drew 48 x 32; prints the image's rectangle, and while live the pointer,
//   the left button and "resolution W x H" whenever they change.
//   "gradient": a Color: Gradient node's "#color_gradient" row (black to
//   white); prints the strip's rectangle, and while live the pointer, the
//   left button and "keys p0 p1 ..." (positions in array order) whenever
//   they change.
#include <string>
#include <string_view>

#include "qui/sdl/app.h"

namespace tab_scenes {

bool is_tab_scene(std::string_view scene);
// After the window opened: the graph, the files, the textures.
bool set_up(qui_sdl::App* app, std::string_view scene, const std::string& dir);
// The tool's update callback for these scenes.
void frame(qui_sdl::App* app);
void print_probes();
// Runs after each live frame.
void report(qui_sdl::App* app);
void tear_down(qui_sdl::App* app);

}  // namespace tab_scenes
