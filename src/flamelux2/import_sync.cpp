/*
 * Keeps the simulator's imported models in step with the graph's Import nodes. import_nodes_update
 * takes the nodes in the order of imports_by_use, finds or starts each one's asset through the
 * replaceable import_procedures table, uploads it, and copies the node's settings into its model.
 * Assets still wanted move from project.imported_assets into a second map, so whatever stays
 * behind has no owner and is freed. The second map then becomes the project's, and the nodes'
 * asset pointers are set again from it.
 */
#include "flamelux2/import_sync.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "flamelux2/commandline_export.h"
#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/node_import.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/simulation_model.h"
#include "flamelux2/simulator_assets.h"
#include "flamelux2/simulator/context.h"
#include "graph/node.h"

namespace flamelux2 {

namespace {

using flamelux_simulator::Asset;
using flamelux_simulator::Model;

// The static_casts to Node_Import in this file rely on this exact type test.
bool is_import(const graph::Node* node) { return node->info->type == graph::type_of<nodes::Node_Import>(); }

nodes::Mat4 matrix_of(const nodes::Node_Import_Transform& xform) {
  const nodes::Composed_Transform c = nodes::compose_transform_matrix(xform);
  return nodes::transform_matrix(c.translation, c.rotation, c.scale);
}

// Null stands for an index out of range, an empty slot and a model not uploaded yet alike, so
// callers need one test before touching the model.
Model* uploaded_model(const Asset& asset, flamelux_simulator::Context& sim) {
  if (asset.model_index < 0 || size_t(asset.model_index) >= sim.sim_ctx.models.size()) return nullptr;
  Model* model = sim.sim_ctx.models[size_t(asset.model_index)];
  return model != nullptr && model->uploaded ? model : nullptr;
}

void copy_node_into_model(const nodes::Node_Import& node, const Project& project, Model& model) {
  model.albedo = {float(node.albedo.r), float(node.albedo.g), float(node.albedo.b)};
  model.volumetric_shading = node.volumetric_shading;
  model.lighting_bias = float(node.lighting_bias);
  for (size_t m = 0; m < 4; ++m) {
    flamelux_simulator::Model_Mask& mask = model.masks[m];
    mask.mode = node.mask_modes[m];
    // insert only adds, so without the clearing a mesh or bone deselected in the node would stay
    // in the mask.
    mask.meshes.clear();
    mask.bones.clear();
    mask.meshes.insert(node.mask_meshes[m].begin(), node.mask_meshes[m].end());
    mask.bones.insert(node.mask_bones[m].begin(), node.mask_bones[m].end());
    mask.colors = node.mask_colors[m];
    for (size_t k = 0; k < 4; ++k) mask.refs[k] = float(node.mask_refs[m][k]);
  }
  model.loop_animation = node.loop_animation;
  model.override_fps = node.override_fps;
  model.frame_rate = float(node.fps);
  model.frame_offset = float(node.frame_offset);
  model.duration_offset = float(node.duration_offset);
  model.curr_mat = matrix_of(node.curr_xform);
  model.prev_mat = matrix_of(node.prev_xform);
  // Starts from nothing drawn, so switching the node off hides a model that remains uploaded. With
  // render_all set but show_shapes off, for example, the default stays false and so do all the
  // masks.
  model.default_rendered_mask = false;
  model.rendered_masks.fill(false);
  if (node.on && !node.disabled && project.settings.show_shapes) {
    model.default_rendered_mask = node.render_all;
    model.rendered_masks = node.rendered_masks;
  }
}

// A model that is not drawn is said with its node, on standard error too
// while a command-line export runs (its job's output).
void say_model_left_out(const nodes::Node_Import& node, std::string_view why) {
  // Node 7 labelled "Tree" gives: Import node 7 "Tree": followed by the reason; without a label
  // only the id identifies it.
  const std::string text = node.label.empty() ? fmt::format("Import node {}: {}", node.id, why)
                                              : fmt::format("Import node {} \"{}\": {}", node.id, node.label, why);
  if (cmdline_export_state == Cmdline_Export_State::Wait_Start || cmdline_export_state == Cmdline_Export_State::Wait_Finish)
    report_console_line(STDERR_FILENO, Log_Level::WARNING, text);
  else
    qlog::warn("{}", text);
}

// The Import nodes in the order they take the four model slots: those the
// scene reads (upstream of an enabled Scene node), then those nothing reads,
// each in graph order.
std::vector<nodes::Node_Import*> imports_by_use(const graph::Graph_Context& graph) {
  std::vector<nodes::Node_Import*> imports;
  for (graph::Node* g : graph.nodes)
    if (is_import(g)) imports.push_back(static_cast<nodes::Node_Import*>(g));
  if (imports.empty()) return imports;
  std::vector<graph::Node*> upstream;
  for (graph::Node* g : graph.nodes)
    if (g->active() && g->info->type == graph::type_of<nodes::Node_Scene>())
      graph::get_all_connected_graph_nodes_no_duplicate(g, graph::Direction::INPUTS, &upstream, false);
  // The set makes the test below a quick lookup, and an import that feeds two Scene nodes still
  // counts once.
  const std::unordered_set<const graph::Node*> read(upstream.begin(), upstream.end());
  // Stable, so graph order survives within both groups: with imports A, B, C and only C read by a
  // scene, the result is C, A, B.
  std::stable_partition(imports.begin(), imports.end(), [&](const nodes::Node_Import* n) { return read.contains(n); });
  return imports;
}

}  // namespace

const Import_Procedures& default_import_procedures() {
  static const Import_Procedures procs{
      .name = "models",
      .import_node_reimport = import_node_reimport,
      .model_upload = flamelux_simulator::model_upload,
      .asset_unimport = flamelux_simulator::asset_unimport,
  };
  return procs;
}

// A copy of the defaults, so replacing an entry here leaves default_import_procedures() unchanged
// and able to restore it. The function-local static is built on first call, which makes it ready
// for this initialiser.
Import_Procedures import_procedures = default_import_procedures();

void import_nodes_update(Project& project, flamelux_simulator::Context& sim) {
  std::map<uint64_t, Asset*> kept;
  for (nodes::Node_Import* node : imports_by_use(*project.graph)) {
    auto found = project.imported_assets.find(node->id);
    // A node marked failed starts no new import until something clears the flag.
    if (found == project.imported_assets.end() && !node->failed) {
      import_procedures.import_node_reimport(sim, project, node);
      // The earlier lookup ended at end(), so the entry the import may have added has to be
      // searched for again.
      found = project.imported_assets.find(node->id);
    }
    if (found == project.imported_assets.end() || found->second == nullptr) continue;
    Asset* asset = found->second;
    asset->timeline_time = project.time;
    asset->curr_anim_index = node->animated ? node->animation_index : -1;
    if (import_procedures.model_upload(asset)) {
      if (!asset->model_left_out.empty()) say_model_left_out(*node, asset->model_left_out);
      nodes::import_node_sync_camera_pins(node, asset->cameras);
      // When the upload asks for a pin update but no uploaded model is available, the pins follow
      // this empty model instead of keeping those of an earlier one.
      static const Model NO_MODEL;
      const Model* model = uploaded_model(*asset, sim);
      nodes::import_node_sync_model_pins(node, model != nullptr ? *model : NO_MODEL);
    }
    // After the upload: the frame whose read ended draws the model as its
    // node says at once, its inputs changed in that frame (the frame after
    // may wait for input).
    if (Model* model = uploaded_model(*asset, sim)) copy_node_into_model(*node, project, *model);
    // Taking the entry out marks the asset as claimed; the clean-up loop below frees whatever is
    // still in the map.
    project.imported_assets.erase(node->id);
    // All three signs must be absent: no read of its own, nothing uploaded, and no wait on another
    // node's read. An asset still loading has one of them and is kept.
    if (asset->resource == nullptr && !asset->uploaded && !asset->shares_read) {
      // The file could not be read: the node shows it and is not retried.
      node->failed = true;
      node->asset = nullptr;
      import_procedures.asset_unimport(asset);
    } else {
      kept[node->id] = asset;
    }
  }
  // What is left belongs to nodes that are gone.
  for (auto& [id, asset] : project.imported_assets) import_procedures.asset_unimport(asset);
  // Must follow the freeing loop, because the assignment discards the old entries, and with them
  // the last record of the unclaimed assets.
  project.imported_assets = std::move(kept);
  for (graph::Node* g : project.graph->nodes) {
    if (!is_import(g)) continue;
    auto* node = static_cast<nodes::Node_Import*>(g);
    const auto it = project.imported_assets.find(node->id);
    // Also reaches nodes the first loop skipped, so a node without an entry ends with null and not
    // with a pointer to a freed asset.
    node->asset = it != project.imported_assets.end() ? it->second : nullptr;
  }
}

// Looks only at recorded assets: an empty map gives false, even if the graph holds an Import node
// that import_nodes_update has not met yet.
bool import_reads_in_flight(const Project& project) {
  for (const auto& [id, asset] : project.imported_assets)
    if (asset != nullptr && (asset->resource != nullptr || asset->shares_read)) return true;
  return false;
}

}  // namespace flamelux2
