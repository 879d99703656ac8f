#pragma once
// The Force: Vector Field node: its panel, its vectors in snapshots (the
// "vectors" metadata entry) and taking in the result of reading a field file.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "qam/qam.h"

namespace graph {
struct Metadata_Handler;
}

namespace nodes {

void node_force_vector_field_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
// The vectors and the file name are the record's own; nothing else to free.
void node_force_vector_field_delete(graph::Node* node);
// One "vectors" entry viewing the vectors (12 bytes each, x, y, z as
// little-endian f32), written also when there are none.
void node_force_vector_field_write_metadata(graph::Node* node, graph::Metadata_Handler* handler);
// Each "vectors" byte entry replaces the vectors with a copy of its whole
// vectors (the last entry wins); the hash and the largest magnitude follow.
void node_force_vector_field_read_metadata(graph::Node* node, graph::Metadata_Handler* handler);

// The outcome of reading a field file, as plain values.
struct Vector_Field_File {
  qam::Status status = qam::Status::UNSUPPORTED;
  std::array<graph::i64, 3> grid{};  // cells along x, y, z
  std::array<f32, 3> min_bounds{}, max_bounds{};
  std::span<const f32> reals;  // four per cell (x, y, z, w), cells in file order
};
// Takes in a finished read of `path`: on COMPLETED the grid, bounds and
// vectors (the first three reals of each cell), their hash and largest
// magnitude; otherwise the reset state. Logs either way.
void node_force_vector_field_apply_file(Node_Force_Vector_Field* node, std::string_view path,
                                        const Vector_Field_File& file);

// FNV-1a 64 of the vectors' bytes, and the largest vector length.
void update_vector_field_digest(Node_Force_Vector_Field* node);

}  // namespace nodes
