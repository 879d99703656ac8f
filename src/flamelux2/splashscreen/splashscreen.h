#pragma once
// The splash screen: while the main thread compiles the simulator's GPU
// programs, a thread of its own plays a looping animation with a progress
// bar in a small borderless window, drawn through an SDL software renderer
// (never the main window's OpenGL context), so it stays smooth while the
// main thread is busy. Start-up fills the record and starts the thread;
// `splash_fini` stops it and frees everything, whether or not a thread ran.
//
// Only `progress` and `present` (written by the compiler on the main thread
// by atomic exchange), `quit` and the finished drawing cross threads. The
// renderer, its textures and `canvas` belong to the splash thread until it
// is joined; the window belongs to the main thread. The splash thread
// draws into `canvas`, memory of its own, and makes no window-system call:
// Xlib calls of two threads on SDL's one display connection can hang the
// start-up (one thread waits in SDL_ShowWindow for its window's map while
// another holds or drains the connection). The main thread shows each
// finished drawing with `present` when it pumps its events.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "qts/context.h"
#include "qts/sync.h"

struct SDL_Window;
struct SDL_Surface;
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
  SDL_Window* window = nullptr;      // the main thread's
  SDL_Surface* canvas = nullptr;     // the renderer's target, window-sized
  SDL_Renderer* renderer = nullptr;  // draws into `canvas`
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
  // Held while the splash thread draws into `canvas` and while `present`
  // copies it out; `drawn` says a drawing made while `present` was set
  // waits to be shown.
  qts::Mutex canvas_mutex;
  bool drawn = false;
  bool shown = false;  // main thread: the window has been shown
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

// The thread's body: decodes one frame ahead on the task system and draws
// into `canvas` at 30 frames a second until `quit` is set.
void splash_thread_proc(Context* splash);
// On the thread that owns the window (the main one, between its event
// pumps): copies the latest drawing into the window and shows it, showing
// the window first with the first drawing. Nothing before one was made
// with `present` set, nor on a record without a window or canvas.
void present(Context& splash);
// Stops and joins the thread, then frees the textures, the renderer, the
// canvas, the window and the mount. Safe on a record that never started or
// is empty.
void splash_fini(Context& splash);

}  // namespace splashscreen
