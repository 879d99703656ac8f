#pragma once
// The vector-grid display of the active node: when the active node is the
// Simulation node or a force node, its display settings go into the
// simulation context, the arrow count is capped, and two compute passes
// evaluate the field at every grid point into the grid buffer and find its
// largest vector, which scales the arrows. Main thread.
#include <cstdint>
#include <optional>
#include <vector>

namespace flamelux_simulator {
struct Context;
struct Simulation_Context;
}  // namespace flamelux_simulator
namespace graph {
struct Node;
struct Graph_Context;
}  // namespace graph

namespace flamelux2 {

struct Project;

// The field kinds of the grid, by active node kind.
enum class Vector_Grid_Type : int32_t {
  Vector_Field = 0,
  Noise = 1,
  Simulation = 2,
  Point = 3,
  Line = 4,
  Toroidal = 5,
  Vorticles = 6,
};
// The kind of a node, none for a kind without a vector grid.
std::optional<Vector_Grid_Type> vector_grid_type_of(const graph::Node* node);

inline constexpr float VECTOR_GRID_DEFAULT_DENSITY = 2.0f / 3.0f;
inline constexpr double VECTOR_GRID_ARROW_LIMIT = 250'000;

// The frame's vector-grid fields from the active node (the render chain's
// two rotations included); true when the grid is to be filled.
bool prepare_vector_grid(const graph::Graph_Context* graph, flamelux_simulator::Context& ctx);

// One pass of the largest-vector search over the grid buffer.
struct Vector_Grid_Reduction_Pass {
  int64_t read = 0;   // first entry read
  int64_t write = 0;  // first entry written
  int64_t count = 0;  // entries read
  int64_t invocations = 0;
  bool operator==(const Vector_Grid_Reduction_Pass&) const = default;
};
// The passes over a buffer of `entries` entries whose first half holds the
// values: every value counts whatever their number, nothing is written past
// the buffer, and no values give no pass. The maximum ends in the last
// pass's `write` entry.
std::vector<Vector_Grid_Reduction_Pass> vector_grid_reduction_plan(int64_t entries);

// The search alone: the largest vector length of the buffer's first half
// into all components of entry `vector_grid_max_index`.
void reduce_vector_grid(flamelux_simulator::Context& ctx);
// The fill and the search, when the preparation asked for them.
void do_fill_vector_grid(flamelux_simulator::Context& ctx);
// The key of everything a fill reads: the frame's input hash, the count of
// frames that changed the simulator's textures, the grid's fields and
// buffer, and the sampled volumes; never 0.
uint64_t vector_grid_fill_key(const flamelux_simulator::Context& ctx);
// Both, once a frame, unless the buffer already holds the grid of the same
// key (counted in `vector_grid_fills`).
void update_vector_grid(Project& project, flamelux_simulator::Context& ctx);

}  // namespace flamelux2
