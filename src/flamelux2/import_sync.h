#pragma once
// Once a frame, before the simulation set-up: every Import node gets its
// asset (imported on first sight), its settings are copied into the asset's
// model, its camera, bone and mesh pins follow what the model holds, and the
// assets of nodes that are gone, or whose import failed, are freed. Main
// thread only.
#include <string_view>

namespace flamelux_simulator {
struct Context;
struct Asset;
}  // namespace flamelux_simulator
namespace nodes {
struct Node_Import;
}

namespace flamelux2 {

struct Project;

// What the synchronisation asks of the model import.
struct Import_Procedures {
  std::string_view name;
  // Starts importing the node's file: records the new asset in
  // `imported_assets` under the node id, or sets the node's `failed`.
  void (*import_node_reimport)(flamelux_simulator::Context& sim, Project& project, nodes::Node_Import* node);
  // Uploads the asset's model once its file has loaded; true when the
  // node's pins must follow the model.
  bool (*model_upload)(flamelux_simulator::Asset* asset);
  // Frees an asset and its model.
  void (*asset_unimport)(flamelux_simulator::Asset* asset);
};
// The simulator's model import.
const Import_Procedures& default_import_procedures();
extern Import_Procedures import_procedures;

void import_nodes_update(Project& project, flamelux_simulator::Context& sim);

// Whether an Import node's file is still being read (or waits for another
// node's read of it): its model and cameras are not there yet.
bool import_reads_in_flight(const Project& project);

}  // namespace flamelux2
