// The Import node's rows on the scripted UI harness: the import status, the
// animation choice, the playback facts and the bone and mesh pin lists.
#include <gtest/gtest.h>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/node_import.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_fixture.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulation_model.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_parameters_node_rows.h"
#include "graph/node.h"
#include "import_node_fixture.h"
#include "qui/layout.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
namespace fs = flamelux_simulator;

class Import_Rows : public Import_Node_Test {
 protected:
  void SetUp() override {
    Import_Node_Test::SetUp();
    for (const char* name : {"Walk", "Run", "Jump"}) {
      qam::FBX_Animation a;
      a.name = {name, int64_t(std::string_view(name).size())};
      a.frame_rate = 24, a.frame_count = 48, a.duration = 2;
      asset.animations.push_back(a);
    }
    model.uploaded = true;
    model.bones.resize(3);
    model.bones[0].name = "Hips", model.bones[1].name = "Spine", model.bones[2].name = "";
    for (size_t i = 0; i < 3; ++i) model.bones[i].id = i;
    model.meshes.resize(1);
    model.meshes[0].name = "Body";
    sim.sim_ctx.models[0] = &model;
    asset.model_index = 0;
  }
  void row(std::string_view tag) {
    draw(900, 700, [&] { import_tag_row(h.ctx, *node, tag); });
  }
};

TEST_F(Import_Rows, TheStatusFollowsTheImport) {
  node->failed = true;
  row("#import_file");
  EXPECT_NE(h.text("Unsupported file"), nullptr);
  EXPECT_EQ(h.text("Reimport"), nullptr);
  node->failed = false;
  row("#import_file");
  EXPECT_EQ(h.text("Status"), nullptr) << "no asset and no failure: no status";
  project->imported_assets[node->id] = &asset;
  row("#import_file");
  EXPECT_NE(h.text("Reimport"), nullptr);
  EXPECT_EQ(h.text("Unsupported file"), nullptr);
}

TEST_F(Import_Rows, AnOutOfRangeAnimationIsShownClampedAndKept) {
  row("#animations");
  EXPECT_EQ(h.text("Animations"), nullptr) << "nothing before the import";
  project->imported_assets[node->id] = &asset;
  node->animation_index = 7;
  row("#animations");
  EXPECT_NE(h.text("Jump"), nullptr);
  EXPECT_EQ(h.text("Walk"), nullptr);
  EXPECT_EQ(node->animation_index, 7);
}

TEST_F(Import_Rows, PlaybackInfoShowsTheTakeThatPlays) {
  project->imported_assets[node->id] = &asset;
  row("#playback_info");
  EXPECT_EQ(h.text("Frame"), nullptr) << "no take plays";
  asset.curr_anim_index = 5;  // past the end: the last take
  asset.animations[2].frame_rate = 30;
  row("#playback_info");
  for (const char* t : {"Frame", "Original FPS", "30", "Frame count", "48", "Duration", "2"})
    EXPECT_NE(h.text(t), nullptr) << t;
}

TEST_F(Import_Rows, UntickingABonePinRemovesItsEntry) {
  project->imported_assets[node->id] = &asset;
  for (int64_t i = 0; i < 3; ++i) nodes::node_import_add_bone_pin(node, i, model.bones[size_t(i)].name);
  ASSERT_EQ(node->bone_indices, (std::vector<int64_t>{0, 1, 2}));
  row("#control");
  EXPECT_NE(h.text("(unnamed)"), nullptr);
  EXPECT_NE(h.text("Body"), nullptr) << "the mesh list follows";
  const ui_harness::Text_Record* hips = h.text("Hips");
  ASSERT_NE(hips, nullptr);
  h.move({int(hips->pen.x) - 10, int(hips->pen.y) - 4});
  h.click();
  row("#control");
  row("#control");
  EXPECT_EQ(node->bone_indices, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(node->bone_pins.size(), 2u);
  EXPECT_TRUE(node->mesh_indices.empty());
}

TEST_F(Import_Rows, WithoutAModelBothListsAreEmpty) {
  asset.model_index = -1;
  project->imported_assets[node->id] = &asset;
  row("#control");
  EXPECT_NE(h.text("Bones"), nullptr);
  EXPECT_NE(h.text("Meshes"), nullptr);
  EXPECT_EQ(h.text("Hips"), nullptr);
  row("#scale_and_center_to_fit_and_auto_pivot");
  EXPECT_EQ(h.text("Auto pivot"), nullptr) << "no model: no placement buttons";
}

TEST_F(Import_Rows, AutoPivotPressedFromThePanel) {
  project->imported_assets[node->id] = &asset;
  model.bounds = {{0, 0, 0}, {2, 4, 6}};
  node->curr_xform.scale = 100, node->curr_xform.master_scale = fs::Master_Scale::X_1;
  row("#scale_and_center_to_fit_and_auto_pivot");
  const ui_harness::Text_Record* b = h.text("Auto pivot");
  ASSERT_NE(b, nullptr);
  h.move({int(b->pen.x) + 5, int(b->pen.y) - 4});
  h.click();
  row("#scale_and_center_to_fit_and_auto_pivot");
  EXPECT_EQ(node->curr_xform.pivot, (std::array<double, 3>{-1, -2, -3}));
}

// "Reimport" frees the node's asset and model. Pressed outside the render
// step, the frame that drew the row still reads the old asset to its end,
// and the new one replaces it once the frame is done; pressed in a frame
// nested in the step, which renders the model, it waits for the first frame
// after the step and finds its node again then: a node removed meanwhile
// reimports nothing.
TEST_F(Import_Rows, ReimportWaitsForTheEndOfAFrameOutsideTheRenderStep) {
  struct Case {
    const char* name;
    bool nested;
    bool removed;
  };
  const Case cases[] = {
      {"outside the step", false, false},
      {"nested in the step", true, false},
      {"nested, node removed during the step", true, true},
  };
  // Every model slot is taken: the new asset reads without a model.
  sim.sim_ctx.models.fill(&model);
  constexpr int64_t OLD = 5;  // the old asset's take: a new one plays none
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node = add<nodes::Node_Import>();
    const uint64_t id = node->id;
    node->filename = "/models/x.obj";
    auto* old = new fs::Asset{};
    old->ctx = &sim;
    old->curr_anim_index = OLD;
    sim.sim_ctx.assets = {old};
    project->imported_assets[id] = old;
    node->asset = old;
    const auto take = [&] { return project->imported_assets.at(id)->curr_anim_index; };

    row("#import_file");
    const ui_harness::Text_Record* button = h.text("Reimport");
    ASSERT_NE(button, nullptr);
    h.move({int(button->pen.x) + 5, int(button->pen.y) - 4});
    h.click();
    int64_t read_in_frame = -1;
    h.ctx->nested_frame = c.nested;
    draw(900, 700, [&] {
      import_tag_row(h.ctx, *node, "#import_file");
      read_in_frame = take();  // what a widget drawn after the row reads
    });
    h.ctx->nested_frame = false;
    EXPECT_EQ(read_in_frame, OLD);
    if (c.nested) {
      EXPECT_EQ(take(), OLD) << "replaced under the step";
      if (c.removed) graph::remove_node(project->graph, node);
      h.frame([] {});  // the first frame after the step
    }
    EXPECT_EQ(take(), c.removed ? OLD : -1);
    fs::asset_unimport(project->imported_assets.at(id));
    project->imported_assets.erase(id);
  }
}

}  // namespace
