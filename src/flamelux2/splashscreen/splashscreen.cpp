/*
 * Draws a looping splash animation with a progress bar into a memory surface on one thread and
 * copies finished drawings to the window on another. `show_progress` publishes the progress;
 * `splash_thread_proc` waits for the frame it requested a pass earlier, rounds its upper corners,
 * uploads it and calls `draw`. `canvas_mutex` guards the surface and `drawn`, through which the
 * thread hands a drawing over to `present`. `splash_fini` must join the thread before it releases
 * what the thread draws with.
 */
#include "flamelux2/splashscreen/splashscreen.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "qam/image.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qio/context.h"

namespace splashscreen {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Distance past the corner's circle, in pixels, clamped to [0, 1].
double corner_distance(double x, int row) {
  const double y = CORNER_RADIUS - (row + 0.5);
  // The half pixel centres the soft edge on the circle: a pixel centre exactly 16 from the
  // corner's centre gives 0.5, one at 15.5 or nearer gives 0.
  return clamp01(std::sqrt(x * x + y * y) - CORNER_RADIUS + 0.5);
}

uint8_t corner_alpha(double x, int row) {
  const double t = corner_distance(x, row);
  // Smoothstep eases both ends of the edge: t = 0 stays opaque at 255, t = 0.5 gives 127 and t = 1
  // gives 0.
  return uint8_t(255.0 * (1.0 - t * t * (3.0 - 2.0 * t)));
}

}  // namespace

void show_progress(Context& splash, double progress) {
  splash.progress.exchange(progress);
  splash.present.exchange(true);
}

std::string frame_path(int64_t counter) { return fmt::format("splash://frame{}.jpg", counter); }

// The lower bound of 1 keeps the remainder from dividing by zero; with 30 frames, 29 wraps to 0.
int64_t next_frame(int64_t counter, int64_t frames) { return (counter + 1) % std::max<int64_t>(frames, 1); }

void shape_upper_corners(uint8_t* pixels, int width, int height) {
  if (width < CORNER_RADIUS || height < CORNER_RADIUS) return;
  for (int i = 0; i < CORNER_RADIUS; ++i) {
    uint8_t* row = pixels + size_t(i) * size_t(width) * 4;
    for (int j = 0; j < CORNER_RADIUS; ++j) {
      // Alpha is overwritten, not multiplied. The distance from the circle's centre falls from
      // 15.5 to 0.5 along the left corner and rises the same way along the right one.
      row[size_t(j) * 4 + 3] = corner_alpha(CORNER_RADIUS - (j + 0.5), i);
      row[size_t(width - CORNER_RADIUS + j) * 4 + 3] = corner_alpha(j + 0.5, i);
    }
  }
}

void draw(Context& splash, double progress) {
  SDL_Renderer* r = splash.renderer;
  SDL_Rect viewport{};
  SDL_RenderGetViewport(r, &viewport);
  SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
  SDL_RenderClear(r);
  if (splash.desktop != nullptr) SDL_RenderCopy(r, splash.desktop, nullptr, nullptr);
  if (splash.frames != 0 && splash.background != nullptr) {
    SDL_Rect dst{FRAME_X, 0, 0, 0};
    SDL_QueryTexture(splash.background, nullptr, nullptr, &dst.w, &dst.h);
    SDL_RenderCopy(r, splash.background, nullptr, &dst);
  }
  if (splash.foreground != nullptr) SDL_RenderCopy(r, splash.foreground, nullptr, nullptr);
  const SDL_Rect track{FRAME_X, FRAME_HEIGHT, viewport.w, 5};
  SDL_SetRenderDrawColor(r, 26, 27, 28, 255);
  SDL_RenderFillRect(r, &track);
  // The line covers the top row of the five-row track: at progress 0.5 a viewport 652 wide gives
  // 326 pixels.
  const SDL_Rect line{FRAME_X, FRAME_HEIGHT, int(double(viewport.w) * progress), 1};
  SDL_SetRenderDrawColor(r, 0, 125, 215, 255);
  SDL_RenderFillRect(r, &line);
}

void splash_thread_proc(Context* splash) {
  qam::Resource* pending = nullptr;
  int64_t counter = 0;
  double ref = 0;
  for (;;) {
    if (pending != nullptr) {
      // After a failed read the texture keeps the previous frame, so the animation holds still for
      // a pass instead of going blank.
      if (qam::resource_wait(pending) == qam::Status::COMPLETED) {
        const auto* image = static_cast<const qam::Image*>(qam::resource_object(pending));
        const qam::Image_Layer* layer = image != nullptr && !image->layers.empty() ? image->layers.front() : nullptr;
        // Frames of another size or depth are skipped: the texture is 640 x 304 x 4.
        if (layer != nullptr && layer->size.width == uint32_t(FRAME_WIDTH) &&
            layer->size.height == uint32_t(FRAME_HEIGHT) && layer->pixels.size() == size_t(FRAME_WIDTH) * FRAME_HEIGHT * 4) {
          shape_upper_corners(layer->pixels.data(), FRAME_WIDTH, FRAME_HEIGHT);
          SDL_UpdateTexture(splash->background, nullptr, layer->pixels.data(), FRAME_WIDTH * 4);
        }
      }
      // Released only after the upload, because `layer` points into the resource.
      qam::dispose(splash->qam_ctx, pending);
      pending = nullptr;
    }
    const double now = double(SDL_GetTicks());
    const double wait = FRAME_PERIOD_MS - (now - ref);
    if (wait > 0) SDL_Delay(uint32_t(wait));
    // Checked while no read is pending, so returning here leaves no resource undisposed.
    if (splash->quit.test()) return;
    const double progress = splash->progress.load();
    const bool present = splash->present.load();
    {
      std::lock_guard guard(splash->canvas_mutex);
      draw(*splash, progress);
      if (present) splash->drawn = true;
    }
    const std::string path = frame_path(counter);
    if (!path.empty() && splash->qam_ctx != nullptr) pending = qam::read_file(splash->qam_ctx, path, "", qam::READ_FLAG_GPU);  // four bytes a pixel
    // `ref` is the time this frame was due, not when it was drawn, so a frame 10 ms late shortens
    // the next wait by 10 ms. The floor of -15 keeps a long stall from causing a burst of catch-up
    // frames.
    ref = now + std::max(wait, -15.0);
    counter = next_frame(counter, splash->frames);
  }
}

void present(Context& splash) {
  if (splash.window == nullptr || splash.canvas == nullptr) return;
  {
    // The lock covers just the copy, so the splash thread can draw again while the window is shown
    // and updated.
    std::lock_guard guard(splash.canvas_mutex);
    if (!splash.drawn) return;
    splash.drawn = false;
    SDL_Surface* surface = SDL_GetWindowSurface(splash.window);
    if (surface == nullptr) return;
    SDL_BlitSurface(splash.canvas, nullptr, surface, nullptr);
  }
  if (!splash.shown) {
    SDL_ShowWindow(splash.window);
    splash.shown = true;
  }
  SDL_UpdateWindowSurface(splash.window);
}

void splash_fini(Context& splash) {
  if (splash.thread != nullptr) {
    {
      std::lock_guard guard(splash.event.mutex);
      splash.quit.set();
      splash.event.cond.signal();
    }
    // The thread sees `quit` only after its pending read and frame delay, so the join can last
    // that long.
    splash.thread->join();
    delete splash.thread;
    splash.thread = nullptr;
  }
  // Textures go before the renderer, since destroying the renderer frees them too, and the
  // renderer goes before the canvas it draws into.
  for (SDL_Texture** t : {&splash.desktop, &splash.background, &splash.foreground}) {
    if (*t != nullptr) SDL_DestroyTexture(*t);
    *t = nullptr;
  }
  if (splash.renderer != nullptr) SDL_DestroyRenderer(splash.renderer);
  splash.renderer = nullptr;
  if (splash.canvas != nullptr) SDL_FreeSurface(splash.canvas);
  splash.canvas = nullptr;
  splash.drawn = false;
  splash.shown = false;
  if (splash.window != nullptr) SDL_DestroyWindow(splash.window);
  splash.window = nullptr;
  // Unmounting comes after the join because the thread reads its frames from this mount.
  if (splash.mount != nullptr && splash.qio_ctx != nullptr) {
    std::lock_guard guard(splash.qio_ctx->mount_mutex);
    qio::unmount_unlocked(splash.qio_ctx, splash.mount);
  }
  splash.mount = nullptr;
}

}  // namespace splashscreen
