#pragma once
// A scene graph with the asset table the simulator would keep: assets and
// models owned by the test, an Import node pointing at its asset, the model
// found through the hook the simulator installs.
#include <deque>
#include <memory>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/node_import.h"
#include "flamelux2/nodes/node_records.h"
#include "nodes/kinds_fixture.h"

class Fake_Assets : public Scene_Graph {
 protected:
  void SetUp() override {
    Scene_Graph::SetUp();
    table() = this;
    flamelux_simulator::set_asset_model_hook([](const flamelux_simulator::Asset* a) -> flamelux_simulator::Model* {
      auto& models = table()->models;
      return size_t(a->model_index) < models.size() ? models[size_t(a->model_index)].get() : nullptr;
    });
  }
  void TearDown() override {
    flamelux_simulator::set_asset_model_hook(nullptr);
    table() = nullptr;
    Scene_Graph::TearDown();
  }

  // An asset with an uploaded model, given to `node`.
  flamelux_simulator::Asset& give_asset(nodes::Node_Import* node) {
    flamelux_simulator::Asset& a = assets.emplace_back();
    a.model_index = int64_t(models.size());
    models.push_back(std::make_unique<flamelux_simulator::Model>());
    models.back()->uploaded = true;
    node->asset = &a;
    return a;
  }
  flamelux_simulator::Model& model_of(const flamelux_simulator::Asset& a) { return *models[size_t(a.model_index)]; }

  std::deque<flamelux_simulator::Asset> assets;
  std::vector<std::unique_ptr<flamelux_simulator::Model>> models;

 private:
  static Fake_Assets*& table() {
    static Fake_Assets* t = nullptr;
    return t;
  }
};
