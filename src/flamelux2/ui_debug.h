#pragma once
// The developer's diagnostics panel: collapsible sections of live figures of
// the UI, fonts, project, task system, simulation and its shape stacks, undo
// history, graph, profiler and file system, with the worker-count slider, the
// profiler switches and "print", which writes the shape stacks to standard
// output. Which sections are open survives restarts in "exe://.debug_ui".
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qui/context.h"

namespace qui_renderer {
struct Font_Atlas;
}
namespace flamelux_simulator {
struct Distance_Op;
}

namespace flamelux2 {

// Draws the panel into the next layout cell.
void ui_debug(qui::Context* ctx);

// "%d KiB (%.2f%%)" of the UI arena's used bytes (10 MiB is 100 %).
std::string debug_arena_usage_text(uint64_t used_bytes);
// The mean fill of the atlases in percent (an atlas without lines adds 0).
double debug_atlas_usage_percent(std::span<qui_renderer::Font_Atlas* const> atlases);

// One operation of a shape stack walked from its start.
struct Debug_Stack_Row {
  int64_t depth = 0;    // after the operation
  int64_t maximum = 0;  // the deepest so far
  std::string value;    // the operation's name, or its number
};
// The `count` operations of `ops` from `start` (those outside the list are
// left out).
std::vector<Debug_Stack_Row> debug_walk_stack(std::span<const flamelux_simulator::Distance_Op> ops, int64_t start,
                                              int64_t count);

}  // namespace flamelux2
