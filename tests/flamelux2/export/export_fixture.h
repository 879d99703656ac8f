#pragma once
// Shared set-up of the export suites: the task system, file system and asset
// manager started once per process (the export's writes go through it), a
// project with Render nodes whose rows the tests shape, and groups built by
// hand where no GL is wanted.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "qam/qam.h"

namespace export_test {

// Idempotent. Sets flamelux2::export_assets.
void start_services();
qam::Context* assets();

struct Scene {
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // A Render node without rows.
  nodes::Node_Render* render();
  // A row of `type` whose first `channels` destination channels are fed by
  // the same source channels; named `name`.
  nodes::Node_Render_Row* row(nodes::Node_Render* node, std::string name, int channels,
                              flamelux_simulator::Capture_Type type = flamelux_simulator::Capture_Type::Render_All);
  // A new node of `source_type` linked into the first input of `node` that
  // takes one of its outputs; false when none does.
  bool link_new_source(graph::Node* node, graph::Type_Id source_type);

  flamelux2::Project* project = nullptr;
};

// A group for the node with one image per row at `bytes_per_channel`, made
// without GL (no captures); registered in `export_state`.
flamelux2::Export_Group* group_without_gl(nodes::Node_Render* node, std::array<int32_t, 2> size,
                                          int64_t bytes_per_channel);

// A fresh folder of the running test.
std::string temp_directory();

// Waits for every pending write of `export_state` and returns their statuses.
std::vector<qam::Status> wait_pending();
// The paths of the pending writes of `export_state`, in queue order.
std::vector<std::string> pending_paths();
// The path `write_singlelayer_image` gives the node's row named `name`.
std::string row_path(nodes::Node_Render* node, std::string_view name, int64_t frame);

}  // namespace export_test
