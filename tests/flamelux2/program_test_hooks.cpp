// Fills the program's hooks for the test program: a fatal error in the
// first frame, a capture render held for a stop, a post-export command held
// for a stop as it starts, and the graphics driver's name, each asked for by
// a variable of the environment.
#include "program_test_hooks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "flamelux2/program_hooks.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "qts/runtime.h"

namespace {

using program_test_hooks::FORCE_FATAL_ERROR_VARIABLE;
using program_test_hooks::GL_NAME_VARIABLE;
using program_test_hooks::HOLD_CAPTURE_FOR_STOP_VARIABLE;
using program_test_hooks::HOLD_POST_EXPORT_COMMAND_FOR_STOP_VARIABLE;

bool is_set(std::string_view name) { return std::getenv(std::string(name).c_str()) != nullptr; }

void fail_when_asked() {
  static const bool forced = is_set(FORCE_FATAL_ERROR_VARIABLE);
  if (forced) qts::fatal(fmt::format("forced by {}", FORCE_FATAL_ERROR_VARIABLE));
}

// The export frame whose capture render holds, 0 for none.
int64_t held_frame() {
  static const int64_t held = [] {
    const char* set = std::getenv(std::string(HOLD_CAPTURE_FOR_STOP_VARIABLE).c_str());
    return set != nullptr ? std::max<int64_t>(std::atoll(set), 0) : 0;
  }();
  return held;
}

// The first yield of the held render waits for the stop; every one passes
// on to the yield it replaced.
flamelux_simulator::Yield_Proc next_yield = nullptr;
bool waited = false;
void held_yield() {
  if (!std::exchange(waited, true)) {
    qlog::info("The capture render of export frame {} waits for a stop", held_frame());
    while (!flamelux2::termination_requested()) flamelux2::pause_for(0.005);
  }
  if (next_yield != nullptr) next_yield();
}

void hold_capture_when_asked(flamelux_simulator::Context& ctx, int64_t export_frame) {
  if (waited || export_frame != held_frame()) return;
  next_yield = ctx.yield;
  ctx.yield = held_yield;
}

void hold_post_export_command_when_asked(std::string_view command) {
  static const bool held = is_set(HOLD_POST_EXPORT_COMMAND_FOR_STOP_VARIABLE);
  if (!held) return;
  qlog::info("The post-export command {} was set going and waits for a stop", command);
  while (!flamelux2::termination_requested()) flamelux2::pause_for(0.005);
}

std::string gl_name(bool) { return std::getenv(std::string(GL_NAME_VARIABLE).c_str()); }

[[maybe_unused]] const bool installed = [] {
  flamelux2::program_hooks = {"tests", fail_when_asked, hold_capture_when_asked, hold_post_export_command_when_asked};
  if (is_set(GL_NAME_VARIABLE)) flamelux2::startup_hooks.gl_string = gl_name;
  return true;
}();

}  // namespace
