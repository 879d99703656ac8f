// Start-up and shutdown of the platform layer.
#include "qui/sdl/app.h"

#include <SDL2/SDL.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qio/context.h"
#include "qts/runtime.h"
#include "qui/io.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/backend_gl.h"
#include "qui/renderer/backend_qri.h"
#include "qui/renderer/renderer.h"
#include "qui/session/session.h"
#include "qui/shortcuts.h"

namespace qui_sdl {

namespace qr = qui_renderer;

namespace {

// SDL needs a terminated string, which a view does not promise, hence the copy. A zero byte inside
// the text ends what SDL receives.
void io_set_clipboard(void*, std::string_view text) {
  const std::string z(text);
  SDL_SetClipboardText(z.c_str());
}

// SDL hands over a buffer that the caller must release with SDL_free, so the text is copied out
// first. A null result becomes the empty string.
std::string io_get_clipboard(void*) {
  char* text = SDL_GetClipboardText();
  std::string out = text != nullptr ? std::string(text) : std::string();
  SDL_free(text);
  return out;
}

// The position is in window coordinates. The udata must be the App, as init_io sets it, and its
// window must exist.
bool io_set_mouse_pos(void* udata, qui::Vec2i pos) {
  SDL_WarpMouseInWindow(static_cast<App*>(udata)->window, pos[0], pos[1]);
  return true;
}

// The result of hit_test is cast straight to SDL's enum, so its values must stay numerically equal
// to SDL's.
SDL_HitTestResult sdl_hit_test(SDL_Window*, const SDL_Point* point, void* data) {
  return SDL_HitTestResult(hit_test(static_cast<App*>(data), {point->x, point->y}));
}

// Override priority makes the value win over an environment variable of the same name.
bool hint(const char* name, const char* value) {
  return SDL_SetHintWithPriority(name, value, SDL_HINT_OVERRIDE) == SDL_TRUE;
}

// SDL's reason for the failure just seen, after `what` failed.
std::string sdl_failure(std::string_view what) {
  const char* reason = SDL_GetError();
  return reason != nullptr && *reason != '\0' ? fmt::format("{}: {}", what, reason) : std::string(what);
}

// Why a window there would be seen by no one: SDL fell back to a driver
// that draws off screen, which no SDL_VIDEODRIVER asked for. None when
// the driver shows its windows.
std::optional<std::string> display_not_reached(const App_Desc& desc) {
  // A missing driver name becomes the empty string, which counts as a driver that shows its
  // windows.
  const std::string_view driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
  if (driver != "offscreen" && driver != "dummy") return std::nullopt;
  static const qio::String_Map no_environment;
  const qio::String_Map& environment = desc.qio_ctx != nullptr ? desc.qio_ctx->environment : no_environment;
  const auto value = [&](std::string_view name) -> std::string_view {
    const auto it = environment.find(name);
    return it != environment.end() ? std::string_view(it->second) : std::string_view();
  };
  // A non-empty SDL_VIDEODRIVER means the off-screen driver was asked for, so it is no problem to
  // report.
  if (!value("SDL_VIDEODRIVER").empty()) return std::nullopt;
  std::vector<std::string> tried;
  for (std::string_view name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (!value(name).empty()) tried.push_back(fmt::format("{}={}", name, value(name)));
  // With DISPLAY=:0 and WAYLAND_DISPLAY=wayland-0 the text ends in "DISPLAY=:0 or
  // WAYLAND_DISPLAY=wayland-0"; a variable that is unset or empty is left out.
  return tried.empty() ? std::string("no display (DISPLAY or WAYLAND_DISPLAY is not set)")
                       : fmt::format("no display server answers at {}", fmt::join(tried, " or "));
}

// Hints, SDL, OpenGL attributes and the window; on the first failure,
// false with why in `error`.
bool init_sdl(App* app, const App_Desc& desc, std::string* error) {
  if (!hint("SDL_FRAMEBUFFER_ACCELERATION", "0")) {
    *error = "SDL refused a hint";
    return false;
  }
  // From here on a failure only returns false; closing SDL and freeing what was made is left to
  // fail, through fini.
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    *error = sdl_failure("SDL could not start");
    qlog::error("Failed to initialize SDL: {}", SDL_GetError());
    return false;
  }
  // Without needs_display an off-screen driver is accepted, and start-up goes on with a window
  // nobody sees.
  if (desc.needs_display) {
    if (std::optional<std::string> problem = display_not_reached(desc)) {
      *error = std::move(*problem);
      return false;
    }
  }
  // The display server's own events, for the time of input and the position
  // of drops (`process_events`).
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  // The atom is looked up through the session context, so init has to set that up before it calls
  // this function.
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver != nullptr && std::string_view(driver) == "x11")
    app->drag_position_atom = qui_session::atom(app->ctx->session_ctx, "XdndPosition");
  for (const char* name : {"SDL_BORDERLESS_WINDOWED_STYLE", "SDL_BORDERLESS_RESIZABLE_STYLE", "SDL_MOUSE_TOUCH_EVENTS",
                           "SDL_MOUSE_FOCUS_CLICKTHROUGH"})
    if (!hint(name, "1")) {
      *error = "SDL refused a hint";
      return false;
    }

  const std::string_view backend = desc.renderer_backend;
  uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  // This matches "gl" and also any longer name that contains it, such as "qri-gl". SDL reads these
  // attributes when it creates the window, so they must be set before SDL_CreateWindow.
  if (backend.find("gl") != std::string_view::npos) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    // The render interface keeps debug output on, which a no-error context
    // would silence.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_NO_ERROR, backend.starts_with("qri-") ? 0 : 1);
    flags |= SDL_WINDOW_OPENGL;
  } else if (backend == "qri-vk") {
    flags |= SDL_WINDOW_VULKAN;
  }
  const std::string title(desc.title);
  app->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, desc.size[0],
                                 desc.size[1], flags);
  if (app->window == nullptr) {
    *error = sdl_failure("the window could not be made");
    qlog::error("Failed to create the window: {}", SDL_GetError());
    return false;
  }
  SDL_SetWindowMinimumSize(app->window, 800, 600);
  // A borderless window has no system frame to grab, so SDL asks this callback which parts move or
  // resize it. The app pointer comes back as the callback's data.
  SDL_SetWindowHitTest(app->window, sdl_hit_test, app);
  return true;
}

// Replaces the placeholder clipboard functions that init installed, now that the window exists.
// The callbacks that need the App get it back from udata.
void init_io(App* app) {
  qui::Io& io = app->ctx->io;
  io.udata = app;
  io.set_clipboard = io_set_clipboard;
  io.get_clipboard = io_get_clipboard;
  io.set_mouse_pos = io_set_mouse_pos;
}

void init_cursors(App* app) {
  // With both the data and the mask bit zero, SDL draws the pixel transparent, which makes the
  // hidden cursor.
  static const uint8_t blank = 0;
  // Indexed by the value of qui::Mouse_Cursor, so the order must follow that enum. The entry at
  // None is a filler that the loop never reads.
  const SDL_SystemCursor system[CURSOR_COUNT] = {
      SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_IBEAM,
      SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_SIZEWE,
      SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW};
  for (size_t i = 0; i < CURSOR_COUNT; ++i)
    app->cursors[i] = i == size_t(qui::Mouse_Cursor::None) ? SDL_CreateCursor(&blank, &blank, 1, 1, 0, 0)
                                                            : SDL_CreateSystemCursor(system[i]);
  // A shape that could not be made falls back to the default cursor. Several entries may then
  // share one pointer, so destroying the array entry by entry could release the same cursor twice.
  for (SDL_Cursor*& c : app->cursors)
    if (c == nullptr) c = app->cursors[size_t(qui::Mouse_Cursor::Default)];
}

// The renderer back end by name; every render-interface name ("qri-...")
// selects the render-interface back end, which hands the whole name on.
const qr::Backend* renderer_backend(std::string_view name) {
  // The prefix is tested first and the other names must match exactly; an unknown name gives null,
  // which init_renderer logs and turns into a failure.
  if (name.starts_with("qri-")) return &qr::qri_backend;
  if (name == "gl") return &qr::gl_backend;
  if (name == "null") return &qr::null_backend;
  return nullptr;
}

bool init_renderer(App* app, const App_Desc& desc) {
  const qr::Backend* backend = renderer_backend(desc.renderer_backend);
  if (backend == nullptr) {
    qlog::error("Unknown renderer backend: {}", desc.renderer_backend);
    return false;
  }
  qr::Backend_Options options;
  // The back end receives the window here, so init_sdl must have succeeded before.
  options.window = app->window;
  options.qts_ctx = app->qts_ctx;
  options.qio_ctx = app->qio_ctx;
  options.qam_ctx = app->qam_ctx;
  options.backend = desc.renderer_backend;
  options.user = desc.renderer_user;
  return qr::init_renderer(&app->ctx->renderer, backend, options, heap_allocator());
}

// Ends a failed start-up. fini deletes the app, so the result carries a null pointer and the error
// text, which was passed by value and does not depend on the app.
Init_Result fail(App* app, std::string error) {
  app->in_update = false;
  fini(app);
  return {nullptr, false, std::move(error)};
}

}  // namespace

bool default_run_while_minimized(App*) { return false; }

Init_Result init(const App_Desc& desc) {
  App* app = new App{};
  app->ctx = qui::create_context(desc.style, desc.qts_ctx, desc.qio_ctx, desc.qam_ctx);
  // Until the window exists the clipboard is empty and keeps nothing.
  app->ctx->io.set_clipboard = [](void*, std::string_view) {};
  // These placeholders let code that touches the clipboard during start-up call through valid
  // functions.
  app->ctx->io.get_clipboard = [](void*) { return std::string(); };

  // The display session, from the file system's copy of the environment.
  static const qio::String_Map no_environment;
  const qio::String_Map& environment = desc.qio_ctx != nullptr ? desc.qio_ctx->environment : no_environment;
  // The session is created before init_sdl, which uses it on X11, and fini deletes it.
  app->ctx->session_ctx = new qui_session::Context{};
  qui_session::init(app->ctx->session_ctx, qui_session::choose_backend(environment), desc.qio_ctx, desc.qam_ctx);

  app->qts_ctx = desc.qts_ctx;
  app->qio_ctx = desc.qio_ctx;
  app->qam_ctx = desc.qam_ctx;
  app->update = desc.update;
  app->render = desc.render;
  app->run_while_minimized = desc.run_while_minimized ? desc.run_while_minimized : default_run_while_minimized;
  app->clock = desc.clock;
  app->bake_icons_pending = true;
  // Stays set through the whole start-up and is cleared on both ways out: at the end of this
  // function and in fail.
  app->in_update = true;

  std::string error;
  if (!init_sdl(app, desc, &error)) return fail(app, std::move(error));
  init_io(app);
  init_cursors(app);
  // The back end logged its own reason.
  if (!init_renderer(app, desc)) return fail(app, "the renderer could not start");

  int x = 0, y = 0;
  SDL_GetWindowPosition(app->window, &x, &y);
  // The size is read back from SDL because the window may not have got the size that was
  // requested.
  SDL_GetWindowSize(app->window, &app->ctx->io.window_size[0], &app->ctx->io.window_size[1]);
  // For SDL, -1 asks for adaptive sync, where a late frame is swapped at once, and 0 turns waiting
  // off.
  SDL_GL_SetSwapInterval(desc.vsync ? -1 : 0);

  quorvane_profiler::Global_State& profiler = quorvane_profiler::global_state();
  // The profiler state is global to the process; if it is already running it keeps its flags, and
  // those in desc are ignored.
  if (!profiler.initialized)
    quorvane_profiler::init_global_state(quorvane_profiler::Profiler_Flags::from_bits(desc.profiler_flags));

  app->in_update = false;
  return {app, true};
}

// Also takes an app whose start-up stopped half-way, which is why the session, textures and window
// are each tested before release. The app is deleted at the end, so the caller's pointer is dead
// afterwards.
void fini(App* app) {
  if (app == nullptr) return;
  if (quorvane_profiler::global_state().initialized) quorvane_profiler::fini_global_state();
  qui::Context* ctx = app->ctx;
  if (ctx->session_ctx != nullptr) {
    qui_session::fini(ctx->session_ctx);
    delete ctx->session_ctx;
    ctx->session_ctx = nullptr;
  }
  qui::reset_input(ctx, false);
  qui::fini_cheat_code(&ctx->io.cheat_code);
  qui::delete_shortcuts(&ctx->io.shortcuts);

  // The context's finalisers and retained state go first; its renderer stays
  // for the icon textures and then itself to be released, the record last.
  qui::fini_context(ctx);
  qr::Renderer& renderer = ctx->renderer;
  // Textures are destroyed through the back end's own state, so this must come before
  // fini_renderer. After an early failure there is no back end or state, and the step is skipped.
  if (renderer.backend != nullptr && renderer.ctx != nullptr) {
    if (app->shadow_texture != nullptr) renderer.backend->texture_destroy(renderer.ctx, app->shadow_texture);
    if (app->icons_texture != nullptr) renderer.backend->texture_destroy(renderer.ctx, app->icons_texture);
  }
  qr::fini_renderer(&renderer);
  // The renderer is a member of the context, so the reference above is invalid from here on.
  qui::destroy_context(ctx);

  // The window outlives the renderer because the back end was started on it, and SDL_Quit follows
  // once no SDL object is needed.
  if (app->window != nullptr) SDL_DestroyWindow(app->window);
  SDL_Quit();
  delete app;
}

}  // namespace qui_sdl
