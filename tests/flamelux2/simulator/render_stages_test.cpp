// The viewport keeps what a render stage wrote until one of its inputs
// changes. For each kind of change to the built-in default project (paused
// after a few frames, on a small grid, rendered small, with the real passes),
// the image the kept stages give equals the image of renders that ran every
// stage, and the render of the change ran the stages the change reaches.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator_setup.h"
#include "graph/node.h"
#include "support/gl/gl_fixture.h"
#include "support/sim_frame/default_project_test.h"
#include "support/sim_frame/project_frames.h"

namespace {

using flamelux_simulator::Draw_Mode;
using flamelux_simulator::Render_Stages;
using sim_frame_test::Rgba;

constexpr int GRID = 32;
constexpr int W = 64, H = 36;

const Render_Stages ALL = Render_Stages{}.set();
const Render_Stages IMAGE_AND_POST{0b110};
const Render_Stages POST_ONLY{0b100};

class Render_Stages_Image : public sim_frame_test::Default_Project_Test {
 protected:
  // 12.8 m across like the default grid.
  void open_project() { Default_Project_Test::open_project(GRID, 0.4, {W, H}); }

  void forced_render() { ASSERT_EQ(forced_frame(), Draw_Mode::Raytracer); }

  // Frames until one renders nothing: the stages of the first, the
  // viewport image after each frame, and the last frame whose
  // post-processing ran (the image shown from then on).
  struct Frames {
    Render_Stages first;
    std::vector<std::vector<Rgba>> images;
    size_t last_post = 0;
  };
  Frames frames_until_still() {
    Frames out;
    for (size_t i = 0; i < 8; ++i) {
      const Draw_Mode mode = frame();
      if (i == 0) out.first = ctx->stage_reuse.ran;
      out.images.push_back(sim_frame_test::read_final(*ctx));
      if (mode == Draw_Mode::No_Render) return out;
      if (ctx->stage_reuse.ran[size_t(flamelux_simulator::Render_Stage::Post)]) out.last_post = i;
    }
    ADD_FAILURE() << "the viewport still renders after 8 frames";
    return out;
  }

  template <typename T>
  T* find_node() {
    for (graph::Node* n : project->graph->nodes)
      if (n->info->type == graph::type_of<T>()) return static_cast<T*>(n);
    return nullptr;
  }
};

TEST_F(Render_Stages_Image, KeptStagesGiveTheImageOfAFullRender) {
  open_project();
  ASSERT_FALSE(sim_frame_test::build_programs_used(*ctx, [&] {
                 for (int i = 0; i < 3; ++i) frame();
               }).empty());
  open_project();
  for (int i = 0; i < 4; ++i) frame();
  project->playing = false;

  nodes::Node_Scene* scene = find_node<nodes::Node_Scene>();
  ASSERT_NE(scene, nullptr);
  nodes::Node_Camera* camera = project->default_camera;
  if (auto* current = graph::find_node_by_id(project->graph, project->current_camera_id);
      current != nullptr && current->info->type == graph::type_of<nodes::Node_Camera>())
    camera = static_cast<nodes::Node_Camera*>(current);
  ASSERT_NE(camera, nullptr);

  // Each change is made (true) and undone (false); `around` sets the scene
  // up for the row (true) and back (false).
  struct Row {
    const char* change;
    std::function<void(bool)> make;
    Render_Stages stages;
    std::function<void(bool)> around = [](bool) {};
  };
  bool& checkerboard = project->preferences.viewport_render_quality.checkerboard_rendering;
  const bool checkerboard_was = checkerboard;
  const auto exposure = [&, was = scene->exposure](bool on) { scene->exposure = on ? was + 0.5 : was; };
  std::vector<Row> rows = {
      {"the camera turns", [&](bool on) { camera->exposed.yaw += on ? 0.25 : -0.25; }, ALL},
      // The checkerboard's image holds the half of the pixels of its parity:
      // the post-processing of the other parity needs the image again.
      {"the exposure, checkerboard", exposure, IMAGE_AND_POST, [&](bool on) { checkerboard = on || checkerboard_was; }},
      {"the exposure, no checkerboard", exposure, POST_ONLY,
       [&](bool on) { checkerboard = on ? false : checkerboard_was; }},
      {"the viewport's size",
       [&](bool on) { project->viewport_panel_size = on ? std::array<int, 2>{W + 8, H} : std::array<int, 2>{W, H}; },
       IMAGE_AND_POST},
  };
  if (auto* light = find_node<nodes::Node_Light_Directional>())
    rows.push_back({"a light's intensity",
                    [light, was = light->light_intensity](bool on) { light->light_intensity = on ? was * 2 + 1 : was; },
                    ALL});
  if (auto* light = find_node<nodes::Node_Light_Point>())
    rows.push_back({"a light's intensity",
                    [light, was = light->light_intensity](bool on) { light->light_intensity = on ? was * 2 + 1 : was; },
                    ALL});
  if (auto* ground = find_node<nodes::Node_Ground>())
    rows.push_back({"the ground's colour",
                    [ground, was = ground->ground_primary](bool on) {
                      ground->ground_primary = was;
                      if (on) ground->ground_primary.r = 1 - was.r;
                    },
                    IMAGE_AND_POST});
  ASSERT_GE(rows.size(), 4u) << "the default project has no light";

  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    row.around(true);
    // Kept stages: two renders of the unchanged scene settle every stage.
    ctx->stage_reuse.enabled = true;
    forced_render();
    forced_render();
    frames_until_still();
    const int64_t parity = ctx->sim_ctx.frame_oddness;
    row.make(true);
    const Frames kept_frames = frames_until_still();
    EXPECT_EQ(kept_frames.first, row.stages);
    const std::vector<Rgba>& kept = kept_frames.images.back();
    row.make(false);

    // Every stage in every render, from the same frame parity: the checkerboard
    // and the bloom's pick alternate with it. The image to compare is the
    // one of the frame whose post-processing the kept stages last ran.
    ctx->stage_reuse.enabled = false;
    frames_until_still();
    if (ctx->sim_ctx.frame_oddness != parity) frame();
    row.make(true);
    const Frames full_frames = frames_until_still();
    EXPECT_EQ(full_frames.first, ALL);
    ASSERT_GT(full_frames.images.size(), kept_frames.last_post);
    const std::vector<Rgba>& full = full_frames.images[kept_frames.last_post];
    row.make(false);

    ASSERT_EQ(kept.size(), full.size());
    size_t differing = 0;
    for (size_t i = 0; i < kept.size(); ++i) differing += kept[i] != full[i];
    EXPECT_EQ(differing, 0u) << "of " << kept.size() << " pixels";
    row.around(false);
  }

  // A step of the simulation reaches every stage.
  ctx->stage_reuse.enabled = true;
  forced_render();
  forced_render();
  frames_until_still();
  project->playing = true;
  frame();
  EXPECT_EQ(ctx->stage_reuse.ran, ALL);
}

}  // namespace
