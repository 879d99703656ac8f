/*
 * Runs imports against a world built in memory, so a test can set up nodes, meshes and skins and
 * then look at the resulting scene and its log. SetUp points the global script at the fixture's
 * world and swaps in the fake back end; a test fills the world, calls import with an option mask
 * and reads the result through mesh, model, count and logged. The fixture owns the scene, and
 * TearDown frees it and puts the former back end back.
 */
#pragma once
// Imports of scripted scenes through the fake back end, with the messages
// they log.
#include <gtest/gtest.h>

#include <string>

#include "caller.h"
#include "context/module.h"
#include "fake_back_end.h"

namespace {

using fake_sdk::Vector4d;

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_sdk::script.world = &world;
    fake_sdk::script.axes = fake_sdk::Z_UP_RIGHT_HANDED;
    fake_sdk::script.unit = 100;  // metres: unit scale 1
    fake_sdk::script.fail_import = false;
    fake_sdk::script.pause_ms = 0;
    saved = fbx::set_back_end(&fake_sdk::BACK_END);
  }
  void TearDown() override {
    if (scene) fbx_scene_free(scene);
    fbx::set_back_end(saved);
    // The script is global and outlives the fixture, so it must not keep a pointer to its world.
    fake_sdk::script.world = nullptr;
    // Checked after every test, including those with failing imports: no manager may be left
    // alive.
    EXPECT_EQ(fake_sdk::script.managers.load(), 0);
  }

  // Imports the world; the previous result is freed first.
  FBX_Scene* import(uint64_t mask) {
    if (scene) fbx_scene_free(scene);
    caller.messages.clear();
    caller.locations.clear();
    caller.bytes = "FAKEFBX\n";
    scene = caller.import(mask);
    return scene;
  }
  int count(int32_t level, const std::string& text) const {
    int n = 0;
    // Level and whole text must both match; a true comparison adds 1.
    for (const auto& [l, t] : caller.messages) n += l == level && t == text;
    return n;
  }
  bool logged(const std::string& text) const {
    for (const auto& m : caller.messages)
      if (m.second == text) return true;
    return false;
  }
  const fbx::Model& model() const { return scene->models.data[0]; }
  const fbx::Mesh& mesh(int i) const { return model().meshes.data[i]; }

  // A node under the root carrying a new mesh of the given polygons.
  fake_sdk::Fake_Mesh* add_mesh(const std::string& name, std::vector<Vector4d> points,
                                std::vector<std::vector<int>> polygons, fake_sdk::Fake_Node* parent = nullptr) {
    fake_sdk::Fake_Mesh* m = world.mesh(world.node(parent ? parent : world.root, name));
    m->points = std::move(points);
    m->polygons = std::move(polygons);
    return m;
  }
  static std::unique_ptr<fake_sdk::Fake_Element> element(int mapping, std::vector<Vector4d> direct) {
    auto e = std::make_unique<fake_sdk::Fake_Element>();
    e->mapping = mapping;
    e->direct = std::move(direct);
    return e;
  }

  fake_sdk::World world;
  Caller caller;
  FBX_Scene* scene = nullptr;
  const fbx::sdk::Back_End* saved = nullptr;
};

inline Vector4d v4(double x, double y, double z, double w = 0) { return {{x, y, z, w}}; }

inline fbx::sdk::Matrix translation(double x, double y, double z) {
  return fbx::sdk::matrix_from_trs(v4(x, y, z, 1), v4(0, 0, 0), v4(1, 1, 1, 1));
}

}  // namespace
