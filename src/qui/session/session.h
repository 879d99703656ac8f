#pragma once
// A display session talks to the desktop's display server directly, beside
// SDL: it captures a rectangle of the screen and marks a window as a dock
// window. The back end is chosen once from the environment.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qio/context.h"

namespace qam {
struct Context;
}

namespace qui_session {

struct Backend;

struct Context {
  qio::Context* qio_ctx = nullptr;
  qam::Context* qam_ctx = nullptr;
  void* instance = nullptr;  // what the back end's `init` made; nil when it failed
  const Backend* backend = nullptr;
};

struct Init_Result {
  void* instance = nullptr;
  bool ok = false;
};

// Pixels of a screen rectangle: w x h x 4 bytes, rows top to bottom, each
// pixel blue, green, red, 255.
struct Screenshot {
  std::vector<uint8_t> pixels;
  bool ok = false;
};

struct Backend {
  const char* name;
  Init_Result (*init)(Context* ctx);
  void (*fini)(void* instance);
  Screenshot (*screenshot)(void* instance, std::array<int32_t, 2> position, std::array<int32_t, 2> dimensions);
  void (*dock)(void* instance, uint64_t window);  // nil: the back end cannot dock
  // The display server's number for an atom name (created when new); nil or
  // 0: the server has no atoms.
  uint64_t (*atom)(void* instance, const char* name);
};

extern const Backend null_backend;
extern const Backend x11_backend;
extern const Backend wayland_backend;

// The back end for the environment's XDG_SESSION_TYPE, DISPLAY and
// WAYLAND_DISPLAY (unset counts as empty). With no display server at all it
// logs "No display server detected" and answers the "null" back end.
const Backend* choose_backend(const qio::String_Map& environment);

// Stores the back end and calls its `init`; on success keeps the instance and
// logs "Using '<name>' session type".
void init(Context* ctx, const Backend* backend, qio::Context* qio_ctx, qam::Context* qam_ctx);
// The back end's `fini` with the instance; nothing without a back end.
void fini(Context* ctx);
// (empty, false) without a back end or instance.
Screenshot screenshot(Context* ctx, std::array<int32_t, 2> position, std::array<int32_t, 2> dimensions);
// Skipped when the back end cannot dock.
void dock(Context* ctx, uint64_t window);
// The server's atom of that name: atoms are the server's, the same on every
// connection to it (SDL's included). 0 without a back end or instance, or
// when the back end has no atoms.
uint64_t atom(Context* ctx, const char* name);

// The argument vector of the Wayland capture tool for a rectangle: JPEG on
// standard output.
std::vector<std::string> grim_arguments(std::array<int32_t, 2> position, std::array<int32_t, 2> dimensions);

}  // namespace qui_session
