#pragma once
// Imported models against a GL context, a simulator context with a model
// buffer, the asset manager and a project graph. Scenes are built in memory
// and read back through a test reader: a file holding "TSCN" and the
// scene's number hands that scene over as its read result, so a test
// controls every field the upload sees (bones, takes, cameras, vertex
// caches). A gate holds chosen reads until the test opens it.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/sim_test_support.h"
#include "flamelux2/simulator/simulation_model.h"
#include "qam/fbx_records.h"
#include "qam/qam.h"
#include "qio/context.h"

namespace models_test {

// Keeps the arrays a scene points at alive for the test.
struct Scene_Store {
  std::deque<std::shared_ptr<void>> kept;
  template <typename T>
  qam::FBX_View<T> view(std::vector<T> v) {
    auto p = std::make_shared<std::vector<T>>(std::move(v));
    kept.push_back(p);
    return {p->data(), int64_t(p->size())};
  }
  template <typename T>
  T* one(T v) {
    auto p = std::make_shared<T>(std::move(v));
    kept.push_back(p);
    return p.get();
  }
  qam::FBX_String text(const char* s) {
    auto p = std::make_shared<std::string>(s);
    kept.push_back(p);
    return {p->data(), int64_t(p->size())};
  }
};

inline qam::FBX_Vector point(float x, float y, float z, float w = 1) { return {{x, y, z, w}}; }
inline qam::FBX_Transform identity_xform() { return {point(0, 0, 0, 0), point(0, 0, 0, 1), point(1, 1, 1, 0)}; }
inline qam::FBX_Transform moved(float x, float y, float z) { return {point(x, y, z, 0), point(0, 0, 0, 1), point(1, 1, 1, 0)}; }

class Models_Test : public sim_test::Programs_Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Replaces the model buffer by a zeroed one of `bytes`.
  void model_buffer(int64_t bytes);
  // A file the test reader turns into `scene`; `gated` reads wait for
  // `open_gate`, `failing` reads fail.
  std::string scene_file(const qam::FBX_Scene* scene, bool gated = false, bool failing = false);
  static void open_gate();
  // The read flags of the last read of that file's scene.
  uint64_t flags_of(const std::string& file);
  // How many times that file's scene was read.
  int64_t reads_of(const std::string& file);

  nodes::Node_Import* import_node(const std::string& file);
  flamelux_simulator::Asset* import(nodes::Node_Import* node);
  // Waits for the asset's read, then uploads it.
  bool upload(flamelux_simulator::Asset* asset);
  std::vector<flamelux_simulator::Model_Vertex> read_vertices(int64_t byte_offset, int64_t count);
  flamelux_simulator::Model* model(int64_t slot) { return ctx->sim_ctx.models[size_t(slot)]; }

  // A scene of one model with one mesh of `n` unindexed positions (x = i)
  // and a skeleton of `bones` bones when bones > 0.
  qam::FBX_Scene* simple_scene(int64_t n, int64_t bones = 0);

  Scene_Store store;
  qio::Context files;
  qam::Context assets;
  graph::Registry registry;
  graph::Graph_Context* graph = nullptr;
  flamelux2::Project project;
  std::string dir;
};

}  // namespace models_test
