#pragma once
// The handles particular to the selected node's kind, rebuilt every frame in
// `specific_manips`: a camera's orbit point, a light's points and aim, the
// outlines of the shapes a particle emitter uses, a force's falloff spheres
// and strength handles, the arrow grid of a field visualisation, and last
// the simulation domain box when the project shows it. Records that stay in
// the list are reused in place: a case writes only its own fields.
//
// The arrow grids also size the simulator's arrow grid: its cell counts and
// its storage buffer, reallocated and cleared only when the arrow count
// changes (the only GL work of the manipulators).
#include <array>
#include <cstdint>

#include "flamelux2/overlay/manip_walk.h"

namespace flamelux_simulator {
struct Simulation_Context;
}
namespace graph {
struct Graph_Context;
}

namespace overlay {

// The selected node: the first node of the graph whose id is the graph's
// active node id; null when there is none.
graph::Node* selected_node(const graph::Graph_Context& graph);

// Rebuilds `specific_manips` for the selected node of `graph`, then appends
// the domain box when `show_bbox` is set.
void generate_manip_specific(Manip_State& state, flamelux_simulator::Simulation_Context& sim,
                             const graph::Graph_Context& graph, bool show_bbox);

// The simulation domain in scene units: its size and, in 32-bit reals as
// the simulator computes it, its centre.
struct Domain_Box {
  Vec3 size{};
  Vec3 centre{};
};
Domain_Box simulation_domain(const flamelux_simulator::Simulation_Context& sim);

// The cell counts of an arrow grid filling `box` with `density` arrows per
// unit (times 3.75 for a slice), and its arrow count: every cell, or the
// slice across `axis`. Counts that are not finite or not positive are 0; a
// grid with a count beyond 32 bits or an arrow count beyond 2^62 is
// `too_large`, with every count 0.
struct Arrow_Grid_Counts {
  std::array<int64_t, 3> cells{};
  int64_t arrows = 0;
  bool too_large = false;
};
Arrow_Grid_Counts arrow_grid_counts(const Vec3& box, double density, bool slice, int64_t axis);
// The same for a density that already includes the slice factor, as the
// field-visualisation records carry it; the overlay draws with it, so a
// draw never has more arrows than the buffer was sized for.
Arrow_Grid_Counts arrow_grid_counts_at(const Vec3& box, double cells_per_unit, bool slice, int64_t axis);

// Stores the counts of a grid filling `box` in `sim.vector_grid_size` and,
// when the arrow count differs from the one the buffer was made for,
// reallocates `sim.ssbo_vector_grid` (32 bytes per arrow), clears it to zero
// and records its size in 16-byte elements. A grid too large for the
// driver's storage-block limit becomes an empty grid with one warning; a
// failed allocation records size 0 and empty counts.
// In the steady state it makes no GL call.
void size_arrow_grid(flamelux_simulator::Simulation_Context& sim, const Vec3& box, bool slice, int64_t axis);

// The driver's shader-storage block limit, queried once per process.
int64_t max_storage_block_bytes();

}  // namespace overlay
