/*
 * Picks a display back end from the environment and forwards session calls through its table of
 * function pointers. `init` stores the table and its opaque instance in the Context, and the later
 * calls hand that instance back. On a default Context, before `init`, those calls do nothing or
 * return empty results.
 */
#include "qui/session/session.h"

#include <string_view>

#include "qts/runtime.h"

namespace qui_session {

namespace {

// Succeeds with a null instance, so `ok`, not the pointer, tells success from failure.
Init_Result null_init(Context*) { return {nullptr, true}; }
void null_fini(void*) {}
Screenshot null_screenshot(void*, std::array<int32_t, 2>, std::array<int32_t, 2>) { return {}; }

std::string_view env_value(const qio::String_Map& environment, std::string_view name) {
  auto it = environment.find(name);
  return it == environment.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

const Backend null_backend = {"null", null_init, null_fini, null_screenshot, nullptr, nullptr};

const Backend* choose_backend(const qio::String_Map& environment) {
  std::string_view type = env_value(environment, "XDG_SESSION_TYPE");
  if (type == "x11") return &x11_backend;
  if (type == "wayland") return &wayland_backend;
  // "tty" falls through to the display variables like an empty type: "tty" with DISPLAY ":0" gives
  // x11.
  if (!type.empty() && type != "tty") return &null_backend;
  if (!env_value(environment, "DISPLAY").empty()) return &x11_backend;
  if (!env_value(environment, "WAYLAND_DISPLAY").empty()) return &wayland_backend;
  // Screenshots and docking are then simply unavailable.
  qlog::error("No display server detected");
  return &null_backend;
}

void init(Context* ctx, const Backend* backend, qio::Context* qio_ctx, qam::Context* qam_ctx) {
  ctx->qio_ctx = qio_ctx;
  ctx->qam_ctx = qam_ctx;
  ctx->backend = backend;
  ctx->instance = nullptr;
  if (backend == nullptr) return;
  Init_Result r = backend->init(ctx);
  // The back end stays set after a failure, so its functions must accept a null instance.
  if (!r.ok) return;
  ctx->instance = r.instance;
  qlog::info("Using '{}' session type", backend->name);
}

void fini(Context* ctx) {
  // A second call passes null, which `delete` and the back ends' checks tolerate.
  if (ctx->backend != nullptr) ctx->backend->fini(ctx->instance);
  ctx->instance = nullptr;
}

Screenshot screenshot(Context* ctx, std::array<int32_t, 2> position, std::array<int32_t, 2> dimensions) {
  if (ctx->backend == nullptr) return {};
  return ctx->backend->screenshot(ctx->instance, position, dimensions);
}

void dock(Context* ctx, uint64_t window) {
  if (ctx->backend != nullptr && ctx->backend->dock != nullptr) ctx->backend->dock(ctx->instance, window);
}

uint64_t atom(Context* ctx, const char* name) {
  if (ctx->backend == nullptr || ctx->backend->atom == nullptr || ctx->instance == nullptr) return 0;
  return ctx->backend->atom(ctx->instance, name);
}

}  // namespace qui_session
