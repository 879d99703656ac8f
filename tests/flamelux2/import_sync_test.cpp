// The per-frame Import-node synchronisation with a fake import: assets kept
// and freed, failed imports, the settings copied into the model and the pins
// following the model.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flamelux2/import_sync.h"
#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/node_import.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/simulator_hash.h"
#include "setup_fixture.h"

namespace {

namespace fl = flamelux2;
using flamelux_simulator::Asset;
using flamelux_simulator::Model;

int g_reimports = 0;
bool g_readable = true;   // the fake import's files can be read
bool g_upload = false;    // model_upload answers this
Model* g_uploads_into = nullptr;  // a model that an upload answered true makes uploaded
std::vector<Asset*> g_unimported;
std::vector<std::unique_ptr<Asset>> g_assets;
qam::Resource* const LOADED = reinterpret_cast<qam::Resource*>(0x10);  // never dereferenced

std::vector<std::string> labels(const std::vector<graph::Output_Pin*>& pins) {
  std::vector<std::string> out;
  for (const graph::Output_Pin* p : pins) out.emplace_back(p->info->label);
  return out;
}

class Import_Sync : public Setup_Test {
 protected:
  void SetUp() override {
    Setup_Test::SetUp();
    saved_procs_ = fl::import_procedures;
    g_reimports = 0;
    g_readable = true;
    g_upload = false;
    g_uploads_into = nullptr;
    g_unimported.clear();
    fl::import_procedures = {
        "fake",
        [](flamelux_simulator::Context&, fl::Project& p, nodes::Node_Import* node) {
          ++g_reimports;
          auto asset = std::make_unique<Asset>();
          asset->resource = g_readable ? LOADED : nullptr;
          asset->model_index = 0;
          p.imported_assets[node->id] = asset.get();
          node->asset = asset.get();
          g_assets.push_back(std::move(asset));
        },
        [](Asset*) {
          if (g_upload && g_uploads_into != nullptr) g_uploads_into->uploaded = true;
          return g_upload;
        },
        [](Asset* a) { g_unimported.push_back(a); },
    };
    model.uploaded = true;
    ctx->sim_ctx.models[0] = &model;
    node = add<nodes::Node_Import>();
  }
  void TearDown() override {
    ctx->sim_ctx.models[0] = nullptr;
    project.imported_assets.clear();
    fl::import_procedures = saved_procs_;
    g_assets.clear();
    Setup_Test::TearDown();
  }
  void frame() { fl::import_nodes_update(project, *ctx); }

  Model model;
  nodes::Node_Import* node = nullptr;
  fl::Import_Procedures saved_procs_{};
};

TEST_F(Import_Sync, AssetOfADeletedNodeIsFreedTheNextFrame) {
  project.time = 2.5;
  node->animated = true;
  node->animation_index = 3;
  frame();
  ASSERT_NE(node->asset, nullptr);
  Asset* asset = node->asset;
  EXPECT_EQ(project.imported_assets.at(node->id), asset);
  EXPECT_EQ(asset->timeline_time, 2.5);
  EXPECT_EQ(asset->curr_anim_index, 3);
  frame();
  EXPECT_EQ(g_reimports, 1);
  EXPECT_TRUE(g_unimported.empty());

  graph::remove_node(graph, node);
  frame();
  EXPECT_EQ(g_unimported, std::vector<Asset*>{asset});
  EXPECT_TRUE(project.imported_assets.empty());
}

TEST_F(Import_Sync, FailedReadMarksTheNodeAndIsNotRetried) {
  g_readable = false;
  frame();
  EXPECT_TRUE(node->failed);
  EXPECT_EQ(node->asset, nullptr);
  EXPECT_EQ(g_unimported.size(), 1u);
  EXPECT_TRUE(project.imported_assets.empty());
  frame();
  EXPECT_EQ(g_reimports, 1);
}

TEST_F(Import_Sync, PinsFollowTheModelAfterAnUpload) {
  g_upload = true;
  frame();
  Asset* asset = node->asset;
  asset->cameras.resize(3);
  asset->cameras[0].name = "Shot";
  asset->cameras[1].name = "Crane";
  asset->cameras[2].name = "Top";
  frame();
  EXPECT_EQ(labels(node->camera_pins), (std::vector<std::string>{"Shot", "Crane", "Top"}));
  asset->cameras.resize(1);  // lost two
  frame();
  EXPECT_EQ(labels(node->camera_pins), std::vector<std::string>{"Shot"});

  model.bones = {{0, "hip", {}, {}}, {1, "knee", {}, {}}, {2, "foot", {}, {}}};
  nodes::node_import_add_bone_pin(node, 0, "hip");
  nodes::node_import_add_bone_pin(node, 1, "knee");
  nodes::node_import_add_bone_pin(node, 2, "foot");
  model.bones = {{0, "foot", {}, {}}, {1, "hip", {}, {}}};  // the knee is gone, the rest moved
  frame();
  EXPECT_EQ(labels(node->bone_pins), (std::vector<std::string>{"hip", "foot"}));
  EXPECT_EQ(node->bone_indices, (std::vector<int64_t>{1, 0}));
}

TEST_F(Import_Sync, SettingsReachTheModelAndMasksRenderOnlyWhenShown) {
  node->curr_xform.position = {1, 2, 3};
  node->curr_xform.rotation = {0, 90, 0};
  node->curr_xform.scale = 100;
  node->curr_xform.master_scale = flamelux_simulator::Master_Scale{4};
  node->albedo = {0.25, 0.5, 1};
  node->fps = 24;
  node->render_all = true;
  node->rendered_masks = {true, false, true, false};
  node->mask_meshes[1] = {{7, true}};
  frame();
  const nodes::Composed_Transform c = nodes::compose_transform_matrix(node->curr_xform);
  EXPECT_EQ(model.curr_mat.m, nodes::transform_matrix(c.translation, c.rotation, c.scale).m);
  EXPECT_EQ(model.albedo, (std::array<float, 3>{0.25f, 0.5f, 1.0f}));
  EXPECT_EQ(model.frame_rate, 24.0f);
  EXPECT_EQ(model.masks[1].meshes.at(7), true);
  EXPECT_TRUE(model.default_rendered_mask);
  EXPECT_EQ(model.rendered_masks, (std::array<bool, 4>{true, false, true, false}));

  struct Row {
    bool show_shapes, on;
  };
  for (const Row& r : {Row{false, true}, Row{true, false}}) {
    project.settings.show_shapes = r.show_shapes;
    node->on = r.on;
    frame();
    EXPECT_FALSE(model.default_rendered_mask) << r.show_shapes << r.on;
    EXPECT_EQ(model.rendered_masks, (std::array<bool, 4>{})) << r.show_shapes << r.on;
  }
}

// A model whose read ends while the project rests: the frame that uploads
// it takes the node's settings into it, so that frame's inputs change and it
// renders the model as the node shows it, with no frame in between that
// draws the project without it (the frame after may wait for input).
TEST_F(Import_Sync, TheFrameThatUploadsAModelRendersItAsItsNodeSays) {
  using flamelux_simulator::Draw_Mode;
  model.uploaded = false;
  g_uploads_into = &model;
  node->render_all = true;
  node->albedo = {0.25, 0.5, 1};
  const auto render_frame = [&] {
    frame();
    return fl::setup_and_hash_frame(project, *ctx, Draw_Mode::Raytracer, 1.0);
  };
  for (int i = 0; i < 4; ++i) render_frame();
  ASSERT_EQ(render_frame(), Draw_Mode::No_Render);  // the read still runs: settled
  g_upload = true;  // the read ended
  EXPECT_EQ(render_frame(), Draw_Mode::Raytracer);
  EXPECT_TRUE(model.default_rendered_mask);
  EXPECT_EQ(model.albedo, (std::array<float, 3>{0.25f, 0.5f, 1.0f}));
  g_upload = false;
  EXPECT_EQ(render_frame(), Draw_Mode::Raytracer);  // the second of a change
  EXPECT_EQ(render_frame(), Draw_Mode::No_Render);
}

}  // namespace
