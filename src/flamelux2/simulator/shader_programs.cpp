/*
 * Turns program types into printable names and program rows into their GL handles.
 */
#include "flamelux2/simulator/shader_programs.h"

namespace flamelux_simulator {

namespace {

constexpr std::string_view PROGRAM_TYPE_NAMES[] = {
#define FLAMELUX_PROGRAM_NAME(n) #n,
    FLAMELUX_PROGRAM_TYPES(FLAMELUX_PROGRAM_NAME)
#undef FLAMELUX_PROGRAM_NAME
};
// Ties the hand-written count to the list: adding an entry without raising PROGRAM_TYPE_COUNT from
// 249 stops the build.
static_assert(std::size(PROGRAM_TYPE_NAMES) == PROGRAM_TYPE_COUNT);

}  // namespace

std::string_view program_type_name(Program_Type type) {
  size_t i = size_t(type);
  return i < PROGRAM_TYPE_COUNT ? PROGRAM_TYPE_NAMES[i] : std::string_view("?");
}

Handle program_handle(const Program& program) {
  if (const auto* c = std::get_if<Program_Compute>(&program)) return c->handle;
  if (const auto* r = std::get_if<Program_Raster>(&program)) return r->handle;
  return 0;
}

}  // namespace flamelux_simulator
