/*
 * Replaces an Import node's asset with a new one and starts, or shares, the read of its file. Both
 * public forms end in `reimport`, which settles the entry in the asset list, then the model slot,
 * then the read, and last hands the asset to the node and the project. The asset's file identity,
 * format and flags are filled in before `asset_to_share` is asked, since it is given nothing but
 * the asset.
 */
#include "flamelux2/simulator_assets.h"

#include <algorithm>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulation_model.h"
#include "flamelux2/startup.h"
#include "qam/qam.h"
#include "qio/filesystem.h"

namespace flamelux2 {

namespace {

// Folds only the letters A to Z of `name`, so `lower_ending` must already be lower case:
// "Tree.OBJ" matches ".obj", but nothing would match ".OBJ".
bool ends_with_folded(std::string_view name, std::string_view lower_ending) {
  if (name.size() < lower_ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - lower_ending.size());
  return std::equal(tail.begin(), tail.end(), lower_ending.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
  });
}

}  // namespace

std::string_view import_format_name(std::string_view filename) {
  if (ends_with_folded(filename, ".obj")) return "OBJ";
  if (ends_with_folded(filename, ".fbx")) return "FBX";
  return {};
}

namespace {

void reimport(flamelux_simulator::Context& ctx, Project& project, nodes::Node_Import* node, bool share) {
  using flamelux_simulator::Asset;
  using flamelux_simulator::Model;
  // Returns before anything is torn down, so a node whose file name was cleared keeps its asset.
  if (node == nullptr || node->filename.empty()) return;
  std::vector<Asset*>& assets = ctx.sim_ctx.assets;

  // The new asset takes the old one's entry of the list, else the first
  // free entry, else a new one at the end.
  Asset* previous = nullptr;
  if (auto it = project.imported_assets.find(node->id); it != project.imported_assets.end()) previous = it->second;
  auto entry = previous != nullptr ? std::find(assets.begin(), assets.end(), previous) : assets.end();
  size_t i = 0;
  if (entry != assets.end()) {
    i = size_t(entry - assets.begin());
    flamelux_simulator::asset_unimport(previous);
  } else {
    // The project knows an asset that the list no longer holds: it is still released, but has no
    // entry to hand on.
    if (previous != nullptr) flamelux_simulator::asset_unimport(previous);
    entry = std::find(assets.begin(), assets.end(), nullptr);
    if (entry == assets.end()) {
      assets.push_back(nullptr);
      entry = assets.end() - 1;
    }
    i = size_t(entry - assets.begin());
  }
  auto* asset = new Asset{};
  assets[i] = asset;

  // Unlike the asset list, the model list does not grow here. With no free slot, -1 stays as the
  // index and the read asks for less.
  int64_t slot = -1;
  for (size_t w = 0; w < ctx.sim_ctx.models.size(); ++w)
    if (ctx.sim_ctx.models[w] == nullptr) {
      slot = int64_t(w);
      break;
    }
  uint64_t flags = IMPORT_READ_WITHOUT_MODEL;
  if (slot >= 0) {
    auto* model = new Model{};
    model->asset = asset;
    ctx.sim_ctx.models[size_t(slot)] = model;
    flags = IMPORT_READ_WITH_MODEL;
  }
  asset->model_index = slot;
  asset->filename = node->filename;
  if (ctx.qam_ctx != nullptr) asset->file = qio::host_file_identity(ctx.qam_ctx->qio_ctx, node->filename);
  asset->read_format = import_format_name(node->filename);
  asset->read_flags = flags;
  asset->ctx = &ctx;

  // A file another Import node is reading, or has read, is not read again:
  // the asset takes what that read made once it is there.
  asset->shares_read = share && flamelux_simulator::asset_to_share(*asset) != nullptr;
  if (!asset->shares_read)
    asset->resource = ctx.qam_ctx != nullptr
                          ? qam::read_file(ctx.qam_ctx, node->filename, asset->read_format, flags)
                          : nullptr;
  asset->curr_anim_index = asset->prev_anim_index = -1;

  // Clearing `failed` keeps an earlier failure from sticking to the new read.
  node->asset = asset;
  node->failed = false;
  project.imported_assets[node->id] = asset;
}

}  // namespace

void import_node_reimport(flamelux_simulator::Context& ctx, Project& project, nodes::Node_Import* node) {
  reimport(ctx, project, node, true);
}

void import_node_reimport(nodes::Node_Import* node) {
  if (simulator_context == nullptr || current_project == nullptr) return;
  reimport(*simulator_context, *current_project, node, false);
}

}  // namespace flamelux2
