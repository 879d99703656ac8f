/*
 * Lists the panel keys of the particle export node and builds the path of an exported frame. The
 * path and its validity check take the same directory, file name and "abc" extension from the
 * record.
 */
#include "flamelux2/nodes/node_export_particles.h"

#include "flamelux2/nodes/traversal.h"

namespace nodes {

void node_export_particles_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  graph::node_as<Node_Export_Particles>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  if (tab == "Export") {
    // Without a simulation upstream there is nothing to export yet.
    if (find_connected_node<Node_Simulation>(node, 1)) add({"#filepath", "#export_now"});
    else add({"#warning No simulation node attached"});
    // The frame settings are listed with or without a simulation, so they can be prepared before
    // linking one.
    add({"#space", "absolute_frames", "auto_frames", "first_frame", "num_frames", "stride_frames"});
  } else if (tab == "Controls") {
    add({"export_colors", "export_densities", "export_ages", "export_sizes", "coordinate_system"});
  }
}

// The path is built for the given frame and variables, then copied with the caller's allocator,
// which provides the storage of the result.
Path_String node_export_particles_get_filename(graph::Node* node, graph::i64 frame, Allocator allocator,
                                               const Filename_Variables& variables) {
  const Node_Export_Particles* n = graph::node_as<Node_Export_Particles>(node);
  return copy_path(export_node_path(n, n->directory, n->filename, "abc", frame, variables), allocator);
}

// Passes the same arguments as the path builder above; keep the two in step, or the check would
// judge a different path.
bool node_export_particles_filename_is_valid(graph::Node* node, graph::i64 frame, const Filename_Variables& variables) {
  const Node_Export_Particles* n = graph::node_as<Node_Export_Particles>(node);
  return export_node_path_is_valid(n, n->directory, n->filename, "abc", frame, variables);
}

}  // namespace nodes
