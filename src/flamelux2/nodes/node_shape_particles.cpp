/*
 * Lists the rows of the particles node and moves its life-curve keys in and out of metadata. The
 * panel depends on the tab and, within it, on the spawn, position and speed types and on the
 * switches of the life curves. Saving and loading both walk one table that pairs a metadata key
 * with a vector of the node, so the two directions agree on names. The values travel as raw bytes
 * of 64-bit reals, without a count or header.
 */
#include "flamelux2/nodes/node_shape_particles.h"

#include <bit>
#include <cstring>

#include "flamelux2/nodes/node_types.h"
#include "graph/metadata.h"

namespace nodes {

// The bytes are copied without swapping, so a big-endian build would misread stored arrays; it is
// stopped at compile time instead.
static_assert(std::endian::native == std::endian::little, "key arrays are stored as little-endian reals");

namespace {

using flamelux_simulator::Particles_Initial_Position_Type;
using flamelux_simulator::Particles_Initial_Speed_Type;
using flamelux_simulator::Particles_Spawn_Type;

void add(std::vector<std::string>* result, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) result->emplace_back(k);
}

// The switch of a life curve, and while it is on its interpolation and editor.
void life_curve(std::vector<std::string>* r, std::string_view quantity, bool on) {
  // The quantity is the prefix of all three names: "drag" gives "drag_scale_by_life" and, when on,
  // "drag_scale_life_interpolation" and "#drag_scale_life". The prefix must therefore match the
  // parameter names exactly.
  r->push_back(std::string(quantity) + "_scale_by_life");
  if (!on) return;
  r->push_back(std::string(quantity) + "_scale_life_interpolation");
  r->push_back("#" + std::string(quantity) + "_scale_life");
}

// Pairs a metadata key with a pointer to member, so one loop can reach the same vector in
// whichever node it is given.
struct Key_Array {
  std::string_view key;
  std::vector<f64> Node_Shape_Particles::*array;
};
// Five quantities with two arrays each, key positions and key values. The strings are the stored
// names: changing one makes arrays saved under the old name go unread. A new life curve needs two
// entries here to be saved and loaded.
const Key_Array KEY_ARRAYS[] = {
    {"size_scale_life_key_positions", &Node_Shape_Particles::size_scale_life_key_positions},
    {"size_scale_life_key_values", &Node_Shape_Particles::size_scale_life_key_values},
    {"advection_scale_life_key_positions", &Node_Shape_Particles::advection_scale_life_key_positions},
    {"advection_scale_life_key_values", &Node_Shape_Particles::advection_scale_life_key_values},
    {"tightness_scale_life_key_positions", &Node_Shape_Particles::tightness_scale_life_key_positions},
    {"tightness_scale_life_key_values", &Node_Shape_Particles::tightness_scale_life_key_values},
    {"drag_scale_life_key_positions", &Node_Shape_Particles::drag_scale_life_key_positions},
    {"drag_scale_life_key_values", &Node_Shape_Particles::drag_scale_life_key_values},
    {"chaos_scale_life_key_positions", &Node_Shape_Particles::chaos_scale_life_key_positions},
    {"chaos_scale_life_key_values", &Node_Shape_Particles::chaos_scale_life_key_values},
};

}  // namespace

void node_shape_particles_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Shape_Particles* n = graph::node_as<Node_Shape_Particles>(node);
  std::vector<std::string>* r = result;
  if (tab == "Main") {
    add(r, {"shape_active", "seed"});
  } else if (tab == "Transform") {
    append_transform_params(node, r);
  } else if (tab == "Emission") {
    add(r, {"emission", "spawn_type"});
    // Both burst types share "burst_size", and only Multi_Burst adds the time between bursts.
    switch (n->spawn_type) {
      case Particles_Spawn_Type::Single_Burst:
        add(r, {"burst_size"});
        break;
      case Particles_Spawn_Type::Multi_Burst:
        add(r, {"burst_size", "time_between_bursts"});
        break;
      case Particles_Spawn_Type::Continuous:
        add(r, {"spawn_rate"});
        break;
    }
    add(r, {"initial_pos_type"});
    // "pos_surface" goes with Range and Sphere; a centre position has no extent and so no rows.
    switch (n->initial_pos_type) {
      case Particles_Initial_Position_Type::Center_Position:
        break;
      case Particles_Initial_Position_Type::Range:
        add(r, {"pos_range", "pos_surface"});
        break;
      case Particles_Initial_Position_Type::Sphere:
        add(r, {"pos_radius", "pos_surface"});
        break;
    }
    add(r, {"life_range"});
  } else if (tab == "Motion") {
    add(r, {"initial_speed_type"});
    switch (n->initial_speed_type) {
      case Particles_Initial_Speed_Type::Velocity_Range:
        add(r, {"min_speed", "max_speed", "extreme_speed"});
        break;
      case Particles_Initial_Speed_Type::Velocity_Cone:
        add(r, {"cone_direction", "cone_spread", "emit_min", "emit_max"});
        break;
      case Particles_Initial_Speed_Type::Velocity_From_Position:
        add(r, {"emit_min", "emit_max"});
        break;
    }
    add(r, {"speed_scale", "dragging_pc_range"});
    // Each life curve follows directly after the parameter it scales, here the drag range.
    life_curve(r, "drag", n->drag_scale_by_life);
    add(r, {"force_pc", "gravity", "min_init_rotation_speed", "max_init_rotation_speed", "advection"});
    life_curve(r, "advection", n->advection_scale_by_life);
    add(r, {"tightness"});
    life_curve(r, "tightness", n->tightness_scale_by_life);
    add(r, {"chaos_range"});
    life_curve(r, "chaos", n->chaos_scale_by_life);
  } else if (tab == "Shape") {
    add(r, {"capsules", "capsules_stretching", "size_range"});
    life_curve(r, "size", n->size_scale_by_life);
  } else if (tab == "Collisions") {
    add(r, {"collisions_shapes", "collisions_z_minus", "collisions_z_plus", "collisions_y_minus", "collisions_y_plus",
            "collisions_x_minus", "collisions_x_plus", "collisions_friction", "collisions_bounce",
            "collisions_transfer", "impact_decay", "impact_scale", "impact_velocity_scale_size",
            "impact_life_reduction", "impact_velocity_scale_life_reduction"});
  }
}

void node_shape_particles_delete(graph::Node* node) { (void)graph::node_as<Node_Shape_Particles>(node); }

// Writes an entry for each table row, including empty arrays, so that loading can also clear an
// array.
void node_shape_particles_write_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
  Node_Shape_Particles* n = graph::node_as<Node_Shape_Particles>(node);
  for (const Key_Array& k : KEY_ARRAYS) {
    // The byte length carries the element count: three keys give 24 bytes.
    const std::vector<f64>& a = n->*k.array;
    graph::add_metadata_entry_for_slice(handler, k.key,
                                        {reinterpret_cast<const graph::u8*>(a.data()), a.size() * sizeof(f64)});
  }
}

// Goes through the entries in stored order and picks out those named in the table. An array
// without an entry keeps its present contents, and if a key occurs twice the later entry wins.
void node_shape_particles_read_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
  Node_Shape_Particles* n = graph::node_as<Node_Shape_Particles>(node);
  for (const graph::Metadata_Entry& e : handler->entries) {
    // Entries holding another kind of value are skipped, even when their key matches.
    const auto* bytes = std::get_if<std::span<const graph::u8>>(&e.value);
    if (bytes == nullptr) continue;
    for (const Key_Array& k : KEY_ARRAYS) {
      if (e.key != k.key) continue;
      std::vector<f64>& a = n->*k.array;
      // The count comes from the byte length, rounded down: 24 bytes give three values, 20 bytes
      // give two. An empty entry empties the array.
      a.resize(bytes->size() / sizeof(f64));
      // Copying bytes avoids reading reals through a pointer that may not be aligned for them. The
      // test keeps null pointers out of memcpy when there is nothing to copy.
      if (!a.empty()) std::memcpy(a.data(), bytes->data(), a.size() * sizeof(f64));
    }
  }
}

}  // namespace nodes
