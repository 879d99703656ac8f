#pragma once
// The splash screen: while the main thread compiles the simulator's GPU
// programs, a thread of its own plays a looping animation with a progress
// bar in a small borderless window, drawn through an SDL software renderer
// (never the main window's OpenGL context), so it stays smooth while the
// main thread is busy. Start-up fills the record and starts the thread;
// `splash_fini` stops it and frees everything, whether or not a thread ran.
//
// Only `progress` and `present` (written by the compiler on the main thread
// by atomic exchange) and `quit` cross threads; the SDL objects belong to
// the splash thread until it is joined.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "qts/context.h"
#include "qts/sync.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
namespace qio {
struct Context;
struct Mount;
}  // namespace qio
namespace qam {
struct Context;
}

namespace splashscreen {

inline constexpr int WINDOW_WIDTH = 652;
inline constexpr int WINDOW_HEIGHT = 441;
inline constexpr int FRAME_WIDTH = 640;
inline constexpr int FRAME_HEIGHT = 304;
inline constexpr int FRAME_X = 12;  // where the animation and the progress bar start
inline constexpr int CORNER_RADIUS = 16;
inline constexpr double FRAME_PERIOD_MS = 1000.0 / 30.0;

struct Context {
  qio::Context* qio_ctx = nullptr;
  qam::Context* qam_ctx = nullptr;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::thread* thread = nullptr;  // none until started
  qts::Event event;
  qts::Atomic_Flag quit;
  std::atomic<bool> present{false};   // the window is shown and presented only while set
  std::atomic<double> progress{0.0};  // 0 to 1
  SDL_Texture* desktop = nullptr;     // the screen under the window, drawn first
  SDL_Texture* background = nullptr;  // 640 x 304: the animation frame
  SDL_Texture* foreground = nullptr;  // the overlay over the whole window
  qio::Mount* mount = nullptr;        // "splash"
  int64_t frames = 0;                 // animation frames in the mount
};

// Stores `progress` and sets `present`, both by atomic exchange.
void show_progress(Context& splash, double progress);

// The path of animation frame `counter`.
std::string frame_path(int64_t counter);
// The frame after `counter` of `frames` (0 stays 0 with none).
int64_t next_frame(int64_t counter, int64_t frames);
// Cuts a soft quarter circle of 16 pixels out of the two upper corners of an
// RGBA image (alpha only; the lower corners are kept).
void shape_upper_corners(uint8_t* pixels, int width, int height);
// One drawing of the window at `progress`: desktop, animation frame, overlay,
// progress track and line.
void draw(Context& splash, double progress);

// The thread's body: decodes one frame ahead on the task system and draws at
// 30 frames a second until `quit` is set.
void splash_thread_proc(Context* splash);
// Stops and joins the thread, then frees the textures, the renderer, the
// window and the mount. Safe on a record that never started or is empty.
void splash_fini(Context& splash);

}  // namespace splashscreen
