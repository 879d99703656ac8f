/*
 * Opens a real SDL window for a check, captures what the display shows of it, and keeps it running
 * until a file appears. A program calls open_window() first and passes the app to the other two
 * functions. Frames advance only inside run_until_file(), so a capture during the run belongs in
 * its `after_frame` callback.
 */
#include "support/live_window/live_window.h"

#include <SDL2/SDL.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qui/sdl/app.h"
#include "qui/session/session.h"

namespace test_support {

qui_sdl::App* open_window(std::string_view title, qts::Context* tasks, qio::Context* files, qam::Context* assets,
                          qui_sdl::App_Proc update, qui_sdl::App_Clock clock, std::string_view backend) {
  qui_sdl::App_Desc desc;
  desc.qts_ctx = tasks;
  desc.qio_ctx = files;
  desc.qam_ctx = assets;
  desc.title = title;
  desc.size = {800, 600};
  desc.style = qui::default_style();
  desc.renderer_backend = backend;
  desc.vsync = false;
  desc.clock = clock;
  desc.update = update;
  const qui_sdl::Init_Result ui = qui_sdl::init(desc);
  if (!ui.ok) return nullptr;
  // The window is placed before it is shown, so it does not first appear elsewhere.
  SDL_SetWindowPosition(ui.app->window, 0, 0);
  SDL_ShowWindow(ui.app->window);
  return ui.app;
}

bool write_window_capture(qui_sdl::App* app, const std::string& path) {
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(app->window, &x, &y);
  SDL_GetWindowSize(app->window, &w, &h);
  // The capture is a rectangle of the screen found from the window's position and size, so
  // whatever the display shows there is what gets written.
  qui_session::Screenshot shot = qui_session::screenshot(app->ctx->session_ctx, {x, y}, {w, h});
  if (!shot.ok) return false;
  // Blue-green-red-x rows turned into red-green-blue.
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  // Four bytes a pixel become three: for i = 1, red comes from byte 6 and goes to byte 3, and byte
  // 7 is dropped.
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
    rgb[i * 3 + 0] = shot.pixels[i * 4 + 2];
    rgb[i * 3 + 1] = shot.pixels[i * 4 + 1];
    rgb[i * 3 + 2] = shot.pixels[i * 4 + 0];
  }
  return stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3) != 0;
}

namespace {

// One frame as the program's loop runs it: the UI, then the render callback.
void run_frame(qui_sdl::App* app) {
  qui_sdl::step(app);
  if (app->render == nullptr) return;
  // The flag is up only while the callback runs.
  app->in_render = true;
  app->render(app);
  app->in_render = false;
}

}  // namespace

void run_until_file(qui_sdl::App* app, const std::string& stop_file, int* frame, void (*after_frame)(qui_sdl::App*)) {
  // FLAMELUX_TEST_FRAME_REST_MS: a check meets the program at a loaded
  // machine's pace, a frame or two between its inputs, on any machine.
  const char* rest = std::getenv("FLAMELUX_TEST_FRAME_REST_MS");
  // Text that is not a number parses as 0, which means no rest between frames.
  const uint32_t rest_ms = rest != nullptr ? uint32_t(std::strtoul(rest, nullptr, 10)) : 10;
  std::printf("ready\n");
  // Piped output is buffered, so without the flush a waiting process might not see "ready".
  std::fflush(stdout);
  while (!app->quit && access(stop_file.c_str(), F_OK) != 0) {
    run_frame(app);
    ++*frame;
    if (after_frame != nullptr) after_frame(app);
    SDL_Delay(rest_ms);
  }
  // These closing frames run without a rest and are skipped after a quit. `after_frame` is called
  // once when they are done, not after each.
  for (int i = 0; i < 30 && !app->quit; ++i, ++*frame) run_frame(app);
  if (after_frame != nullptr) after_frame(app);
}

}  // namespace test_support
