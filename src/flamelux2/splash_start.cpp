/*
 * Prepares everything a splash screen needs and then hands it to a thread of its own.
 * `start_splash` works through a fixed chain: mount the zipped frames, create and dock a hidden
 * window, build an off-screen canvas with a software renderer, fill the textures, start the
 * thread. Each stage uses what the one before left in the shared `splashscreen::Context`, so the
 * order matters. A stage it cannot do without returns false at once, and what was made until then
 * stays in the context. The overlay image takes a detour through the in-memory mount, because the
 * image reader is given a path.
 */
#include "flamelux2/splash_start.h"

#include <SDL2/SDL.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "flamelux2/resources/builtin_resources.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/mount_mem.h"
#include "qio/mount_zip.h"
#include "qts/runtime.h"
#include "qts/thread.h"
#include "qui/context.h"
#include "qui/sdl/app.h"
#include "qui/session/session.h"

// Last: the X11 headers it pulls in define macros the headers above use as names.
#include <SDL2/SDL_syswm.h>
#undef Status
#undef None
#undef Bool
#undef True
#undef False
#undef Always
#undef Success

namespace flamelux2 {

namespace {

// The window system's handle of the window for docking; none (with "Unsupported
// WM" logged) where the splash cannot be shown, nothing to do when SDL cannot
// say.
enum class Dock_Result { Docked, Unsupported, Unknown };

// A null session still counts as `Docked`: the handle was found, there is just nobody to pass it
// to.
Dock_Result dock_window(SDL_Window* window, qui_session::Context* session) {
  SDL_SysWMinfo info;
  // SDL reads the version from the struct to know its layout, so it has to be filled in before the
  // query.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return Dock_Result::Unknown;
  uint64_t handle = 0;
  if (info.subsystem == SDL_SYSWM_X11) handle = uint64_t(info.info.x11.window);
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
  else if (info.subsystem == SDL_SYSWM_WAYLAND)
    handle = uint64_t(reinterpret_cast<uintptr_t>(info.info.wl.surface));
#endif
  // Zero stands for every subsystem without a branch above, which includes Wayland in a build
  // whose SDL lacks that driver.
  if (handle == 0) {
    qlog::error("Unsupported WM");
    return Dock_Result::Unsupported;
  }
  if (session != nullptr) qui_session::dock(session, handle);
  return Dock_Result::Docked;
}

// The overlay image, decoded from the embedded PNG through the mem mount.
SDL_Texture* overlay_texture(qui_sdl::App* app, SDL_Renderer* renderer) {
  qio::Context* fs = app->qio_ctx;
  if (fs == nullptr || fs->mem_mount == nullptr || app->qam_ctx == nullptr) return nullptr;
  qio::Mem_Fs* mem = qio::mem_fs_of(fs->mem_mount);
  std::optional<std::string> name;
  {
    // The link call does no locking itself, so the mutex is held around it and until the name is
    // copied. The scope closes before the read below goes through the same mount.
    std::lock_guard guard(mem->mutex);
    const std::span<const uint8_t> png = splash_overlay_png();
    if (auto linked = qio::mem_fs_link_unlocked(*mem, png.data(), png.size(), false)) name.emplace(*linked);
  }
  if (!name) return nullptr;
  const std::string path = fmt::format("{}://{}", qio::mount_private(fs->mem_mount)->label, *name);
  SDL_Texture* texture = nullptr;
  if (qam::Resource* resource = qam::read_file(app->qam_ctx, path, "PNG", 0)) {
    if (qam::resource_wait(resource) == qam::Status::COMPLETED) {
      const auto* image = static_cast<const qam::Image*>(qam::resource_object(resource));
      const qam::Image_Layer* layer = image->layers.empty() ? nullptr : image->layers.front();
      const int w = layer != nullptr ? int(layer->size.width) : 0, h = layer != nullptr ? int(layer->size.height) : 0;
      // Both accepted formats hold four bytes a pixel, which the row pitch `w * 4` relies on: a
      // width of 600 gives 2400 bytes. For another format the texture stays null, and
      // `start_splash` then gives up.
      if (layer != nullptr &&
          (layer->format == qam::Image_Format::RGBA_UNORM8 || layer->format == qam::Image_Format::SRGBA)) {
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
        if (texture != nullptr) {
          SDL_UpdateTexture(texture, nullptr, layer->pixels.data(), w * 4);
          SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        }
      }
    }
    // `SDL_UpdateTexture` has copied the pixels by now, so the texture outlives the resource.
    qam::dispose(app->qam_ctx, resource);
  }
  qio::call_remove(fs->mem_mount, *name);  // in case the reader never opened it
  return texture;
}

}  // namespace

bool start_splash(splashscreen::Context& splash, qui_sdl::App* app) {
  splash.qio_ctx = app->qio_ctx;
  splash.qam_ctx = app->qam_ctx;
  if (splash.qio_ctx == nullptr) return false;
  const std::span<const uint8_t> frames = splash_frames_zip();
  splash.mount = qio::mount_zip_memory(splash.qio_ctx, "splash", frames.data(), frames.size());
  if (splash.mount == nullptr) return false;
  if (std::optional<std::vector<qio::Ent>> ents = qio::list_directory(splash.qio_ctx, "splash://")) {
    // Every directory entry counts as a frame, so the archive should hold nothing else.
    splash.frames = int64_t(ents->size());
    qio::ents_free(&*ents);
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
  splash.window = SDL_CreateWindow("Flamelux", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   splashscreen::WINDOW_WIDTH, splashscreen::WINDOW_HEIGHT,
                                   SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (splash.window == nullptr) return false;
  qui_session::Context* session = app->ctx != nullptr ? app->ctx->session_ctx : nullptr;
  // `Unknown` passes: only a window system known to be unsupported ends the start here.
  if (dock_window(splash.window, session) == Dock_Result::Unsupported) return false;
  SDL_Surface* surface = SDL_GetWindowSurface(splash.window);
  if (surface == nullptr) return false;
  // The splash thread draws into memory of the window surface's own format,
  // which `present` copies over unblended on this thread: the thread never
  // calls the window system.
  splash.canvas = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, surface->format->BitsPerPixel,
                                                 surface->format->format);
  if (splash.canvas == nullptr) return false;
  SDL_SetSurfaceBlendMode(splash.canvas, SDL_BLENDMODE_NONE);
  // Textures belong to the renderer that created them, so this one has to exist before the three
  // below.
  splash.renderer = SDL_CreateSoftwareRenderer(splash.canvas);
  if (splash.renderer == nullptr) return false;
  SDL_SetRenderDrawBlendMode(splash.renderer, SDL_BLENDMODE_BLEND);

  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(splash.window, &x, &y);
  SDL_GetWindowSize(splash.window, &w, &h);
  splash.desktop = SDL_CreateTexture(splash.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
  if (splash.desktop == nullptr) return false;
  if (session != nullptr) {
    const qui_session::Screenshot shot = qui_session::screenshot(session, {x, y}, {w, h});
    // The upload reads `h` rows of `w * 4` bytes, so the size must match exactly: 600 by 300 needs
    // 720000. Without a fitting screenshot the start still goes on.
    if (shot.ok && shot.pixels.size() == size_t(w) * size_t(h) * 4)
      SDL_UpdateTexture(splash.desktop, nullptr, shot.pixels.data(), w * 4);
  }
  if (splash.frames == 0) return false;
  splash.foreground = overlay_texture(app, splash.renderer);
  if (splash.foreground == nullptr) return false;
  splash.background = SDL_CreateTexture(splash.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                        splashscreen::FRAME_WIDTH, splashscreen::FRAME_HEIGHT);
  if (splash.background == nullptr) return false;
  SDL_SetTextureBlendMode(splash.background, SDL_BLENDMODE_BLEND);

  // The event and the quit flag are set up before the thread exists, so it cannot see them half
  // prepared or find an old quit request.
  splash.event.ctx = app->qts_ctx;
  splash.quit.clear();
  // Without a thread of its own there is no splash screen: the start-up
  // goes on without it.
  auto* thread = new std::thread;
  // A nonzero result means the thread was refused. The lambda holds `splash` by reference, so the
  // context must stay in place for as long as the thread runs.
  if (const int refused = qts::start_thread(thread, [&splash] { splashscreen::splash_thread_proc(&splash); })) {
    delete thread;
    qlog::warn("No splash screen: {}", qts::thread_start_error_text(refused));
    return false;
  }
  // Stored only once the thread runs; from here the context holds the pointer to the heap object.
  splash.thread = thread;
  return true;
}

}  // namespace flamelux2
