/*
 * Keeps a vector field on its node and moves it in and out of snapshots, besides listing the panel
 * keys per tab. Vectors arrive either from a parsed field file or from a metadata entry, and both
 * paths end in update_vector_field_digest, which derives the hash and the largest magnitude from
 * the stored vectors. Code that changes the vectors has to call it afterwards, or the two derived
 * values go stale.
 */
#include "flamelux2/nodes/node_force_vector_field.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/ranges.h>

#include "flamelux2/nodes/force_rows.h"
#include "flamelux2/nodes/node_types.h"
#include "graph/metadata.h"
#include "qts/hash.h"

namespace nodes {

// Snapshots hold the raw memory of the vectors, with no byte swapping on write or read.
static_assert(std::endian::native == std::endian::little, "vectors are stored as little-endian reals");
// Three packed f32 without padding: the factor 12 in the write, read and hash code relies on this.
static_assert(sizeof(std::array<f32, 3>) == 12);

void node_force_vector_field_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Force_Vector_Field* n = graph::node_as<Node_Force_Vector_Field>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  if (tab == "Asset") {
    add({"#open_file", "force_active", "tether_shape", "show_mask", "mode", "strength", "size"});
  } else if (tab == "Transform") {
    append_transform_params(node, result);
    add({"scale"});
  } else if (tab == "Chaos") {
    append_chaos_rows(result);
  } else if (tab == "Masking") {
    append_masking_rows(result);
  } else if (tab == "Info") {
    add({"#vf_stats"});
  } else if (tab == "Visual") {
    append_gizmo_rows(result, n->visual_enable, n->visual_mode);
  }
}

void node_force_vector_field_delete(graph::Node* node) { (void)graph::node_as<Node_Force_Vector_Field>(node); }

void node_force_vector_field_write_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
  Node_Force_Vector_Field* n = graph::node_as<Node_Force_Vector_Field>(node);
  // The entry views the node's own buffer, so the vectors must not be resized or freed before the
  // handler's entries have been written.
  graph::add_metadata_entry_for_slice(handler, "vectors",
                                      {reinterpret_cast<const graph::u8*>(n->vectors.data()), n->vectors.size() * 12});
}

void node_force_vector_field_read_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
  Node_Force_Vector_Field* n = graph::node_as<Node_Force_Vector_Field>(node);
  bool read = false;
  for (const graph::Metadata_Entry& e : handler->entries) {
    const auto* bytes = std::get_if<std::span<const graph::u8>>(&e.value);
    if (e.key != "vectors" || bytes == nullptr) continue;
    // An owned copy: the reader's buffer does not outlive the read.
    n->vectors.assign(bytes->size() / 12, {});
    // Only whole vectors are copied: 30 bytes give 2 vectors and 24 copied bytes. The empty case
    // is skipped because data() may then be null, which memcpy does not allow.
    if (!n->vectors.empty()) std::memcpy(n->vectors.data(), bytes->data(), n->vectors.size() * 12);
    read = true;
  }
  // Derived as a file load does, so the set-up tells two stored fields of one
  // file apart.
  if (read) update_vector_field_digest(n);
}

void update_vector_field_digest(Node_Force_Vector_Field* n) {
  n->vectors_hash = std::bit_cast<i64>(qts::fnv64a(n->vectors.data(), n->vectors.size() * 12));
  f64 largest = 0;
  for (const std::array<f32, 3>& v : n->vectors) {
    // Widened to f64 before squaring, since a component of 1e30 would overflow f32 when squared. A
    // vector (1, 2, 2) gives length 3.
    const f64 x = v[0], y = v[1], z = v[2];
    largest = std::max(largest, std::sqrt(x * x + y * y + z * z));
  }
  n->max_magnitude = largest;
}

void node_force_vector_field_apply_file(Node_Force_Vector_Field* n, std::string_view path,
                                        const Vector_Field_File& file) {
  if (file.status != qam::Status::COMPLETED) {
    qlog::error("Failed to parse VF file: \"{}\"", path);
    n->filename.clear();
    n->vectors.clear();
    n->vectors.shrink_to_fit();
    n->vectors_hash = 0;
    n->max_magnitude = 0;
    n->num = {graph::Integer{1}, graph::Integer{1}, graph::Integer{1}};
    n->min_bounds = {0, 0, 0};
    n->max_bounds = {0, 0, 0};
    return;
  }
  n->filename = std::string(path);
  for (size_t i = 0; i < 3; ++i) {
    n->num[i].value = f64(file.grid[i]);
    n->min_bounds[i] = file.min_bounds[i];
    n->max_bounds[i] = file.max_bounds[i];
  }
  // Eight reals make two vectors, from reals 0 to 2 and 4 to 6; the fourth real of each cell is
  // dropped.
  const size_t count = file.reals.size() / 4;
  n->vectors.resize(count);
  for (size_t c = 0; c < count; ++c) n->vectors[c] = {file.reals[4 * c], file.reals[4 * c + 1], file.reals[4 * c + 2]};
  update_vector_field_digest(n);
  const std::array<f64, 3> num = {n->num[0].value, n->num[1].value, n->num[2].value};
  qlog::info("Read VF file \"{}\", {} = {} vectors, min_bounds = {}, max_bounds = {}", path, num, count, n->min_bounds,
             n->max_bounds);
}

}  // namespace nodes
