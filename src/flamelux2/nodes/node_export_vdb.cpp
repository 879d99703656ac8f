/*
 * Lists the panel keys of the VDB export node and builds or checks the path of an exported frame.
 * Apart from the value remapping on the Advanced tab, the keys depend on the tab alone.
 */
#include "flamelux2/nodes/node_export_vdb.h"

namespace nodes {

void node_export_vdb_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Export_VDB* n = graph::node_as<Node_Export_VDB>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  if (tab == "Export") {
    add({"#filepath", "#export_now", "#space", "first_frame", "num_frames", "stride_frames", "absolute_frames"});
  } else if (tab == "Controls") {
    // Names and classes are listed whatever the export flags say.
    add({"export_density", "export_temperature", "export_fuel", "export_flames", "export_velocity", "density_name",
         "temperature_name", "fuel_name", "flames_name", "velocity_name", "density_grid_class",
         "temperature_grid_class", "fuel_grid_class", "flames_grid_class", "velocity_grid_class",
         "single_velocity_grid", "coordinate_system", "length_units"});
  } else if (tab == "Advanced") {
    add({"remap_values"});
    // Remapping and the threshold exclude each other in the panel: with `remap_values` on, a
    // histogram and a range are listed for temperature, fuel, flames and density, otherwise the
    // single threshold.
    if (n->remap_values)
      add({"#density_histogram", "density_range", "#temperature_histogram", "temperature_range", "#fuel_histogram",
           "fuel_range", "#flames_histogram", "flames_range"});
    else
      add({"threshold"});
  }
}

// The finished path is copied with the caller's allocator, so the result does not rely on the
// temporary it was built in.
Path_String node_export_vdb_get_filename(graph::Node* node, graph::i64 frame, Allocator allocator,
                                         const Filename_Variables& variables) {
  const Node_Export_VDB* n = graph::node_as<Node_Export_VDB>(node);
  return copy_path(export_node_path(n, n->directory, n->filename, "vdb", frame, variables), allocator);
}

// Must use the same directory, name and extension as the function above for its answer to apply to
// that path.
bool node_export_vdb_filename_is_valid(graph::Node* node, graph::i64 frame, const Filename_Variables& variables) {
  const Node_Export_VDB* n = graph::node_as<Node_Export_VDB>(node);
  return export_node_path_is_valid(n, n->directory, n->filename, "vdb", frame, variables);
}

}  // namespace nodes
