#pragma once
// The Shape: Particles node: its panel, and the keys of its five life curves
// stored as metadata entries in snapshots.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace graph {
struct Metadata_Handler;
}

namespace nodes {

void node_shape_particles_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
// The key arrays and the particles are the record's own; nothing else to free.
void node_shape_particles_delete(graph::Node* node);
// Ten entries, written even when empty: the key positions and values of the
// size, advection, tightness, drag and chaos curves, as little-endian f64
// bytes viewing the record's arrays.
void node_shape_particles_write_metadata(graph::Node* node, graph::Metadata_Handler* handler);
// Byte entries of the ten exact keys replace their array (whole reals only;
// the last entry of a key wins); other entries are passed over.
void node_shape_particles_read_metadata(graph::Node* node, graph::Metadata_Handler* handler);

}  // namespace nodes
