#pragma once
// An Import node in a project that is the program's current one, beside a
// simulator context of the test's own whose model slots the test fills; the
// rows are drawn on the scripted UI harness.
#include <functional>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_fixture.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "qui/layout.h"
#include "support/ui/ui_harness.h"

class Import_Node_Test : public Project_Test {
 protected:
  void SetUp() override {
    Project_Test::SetUp();
    flamelux2::current_project = project;
    flamelux2::simulator_context = &sim;
    node = add<nodes::Node_Import>();
  }
  void TearDown() override {
    sim.sim_ctx.models = {};
    project->imported_assets.clear();
    flamelux2::simulator_context = nullptr;
    flamelux2::current_project = nullptr;
    Project_Test::TearDown();
  }
  // One frame with `body` in a layout of w × h at the origin.
  void draw(int32_t w, int32_t height, const std::function<void()>& body) {
    h.frame([&] {
      qui::push_layout(h.ctx, {0, 0, w, height}, {0, 0});
      body();
      qui::drop_layout(h.ctx);
    });
  }

  ui_harness::Harness h;
  flamelux_simulator::Context sim;
  flamelux_simulator::Model model;
  flamelux_simulator::Asset asset;
  nodes::Node_Import* node = nullptr;
};
