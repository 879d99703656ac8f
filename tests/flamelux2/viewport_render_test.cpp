// The viewport image on llvmpipe: the composition of the final render with
// the overlay, the volume viewer's slice, colours and probe, the letterbox,
// and the automatic thumbnail's choice of frame, size and rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/overlay/context.h"
#include "flamelux2/project.h"
#include "flamelux2/renderer/render.h"
#include "flamelux2/shader/render.h"
#include "flamelux2/viewport_render.h"
#include "qui/thumbnail/thumbnail.h"
#include "setup_fixture.h"
#include "simulator/sim_test_support.h"

namespace {

namespace fl = flamelux2;
using flamelux_simulator::Texture_Name;
using sim_test::Vec4;

class Viewport_Render : public sim_test::Programs_Test {
 protected:
  void SetUp() override {
    Programs_Test::SetUp();
    const std::array<int32_t, 2> display{640, 360};
    fl::create_viewport_resources(std::span(&display, 1));
  }
  void TearDown() override {
    fl::release_viewport_resources();
    fl::volume_viewer = fl::default_volume_viewer();
    Programs_Test::TearDown();
  }
  // A pixel of the viewport texture, bytes.
  std::array<int, 4> pixel(int x, int y) {
    std::array<uint8_t, 4> p{};
    gl::api.GetTextureSubImage(fl::viewport_renderer->overlay_color.handle, 0, x, y, 0, 1, 1, 1, GL_RGBA,
                               GL_UNSIGNED_BYTE, 4, p.data());
    return {p[0], p[1], p[2], p[3]};
  }
  fl::Project project;
};

TEST_F(Viewport_Render, ResourcesAreSizedToTheLargestDisplayAtLeastFullHd) {
  EXPECT_EQ(fl::viewport_renderer->overlay_color.width, 1920u);
  EXPECT_EQ(fl::viewport_renderer->overlay_accumulation.height, 1080u);
  ASSERT_NE(fl::viewport_renderer->display_program, nullptr);
  EXPECT_NE(fl::viewport_renderer->display_program->handle, 0u);
  ASSERT_NE(fl::overlay_resources, nullptr);
  EXPECT_EQ(fl::overlay_resources->framebuffer_size, (std::array<int32_t, 2>{1920, 1080}));
  const fl::Volume_Viewer& v = fl::volume_viewer;
  EXPECT_EQ(v.volume_texture_name, Texture_Name::Velocity);
  EXPECT_EQ(v.min_range[size_t(Texture_Name::Velocity)], -1.0);
  EXPECT_EQ(v.max_range[size_t(Texture_Name::Velocity)], 1.0);
  EXPECT_EQ(v.scale[size_t(Texture_Name::Pressure)], 0.1);
  EXPECT_EQ(v.swizzles[size_t(Texture_Name::Pressure)], (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(v.slice, 0.5);
  EXPECT_EQ(v.probe_pixel, (std::array<int32_t, 2>{-1, -1}));
}

TEST_F(Viewport_Render, OverlayIsComposedInLinearLightOnlyInTheSceneTab) {
  const Vec4 image{0.5f, 0.25f, 1.0f, 1.0f};
  make(Texture_Name::Render_Final, 8, 8, 0, std::vector<Vec4>(64, image));
  // A premultiplied overlay texel, exact in eight bits.
  const std::array<float, 4> overlay{51 / 255.0f, 0, 26 / 255.0f, 128 / 255.0f};
  gl::api.ClearTexImage(fl::viewport_renderer->overlay_accumulation.handle, 0, GL_RGBA, GL_FLOAT, overlay.data());
  ctx->sim_ctx.output_size = {8, 8};

  project.viewport_tab = fl::VIEWPORT_TAB_SCENE;
  fl::render_viewport_textures(project, *ctx);
  const std::array<int, 4> scene = pixel(3, 5);
  for (int c = 0; c < 3; ++c) {
    const double composed =
        std::pow(std::pow(double(image[size_t(c)]), 2.2) * (1 - double(overlay[3])) + double(overlay[size_t(c)]), 1 / 2.2);
    EXPECT_NEAR(scene[size_t(c)], composed * 255, 1.0) << c;
  }
  EXPECT_EQ(scene[3], 255);

  project.viewport_tab = fl::VIEWPORT_TAB_RENDER_PREVIEW;
  fl::render_viewport_textures(project, *ctx);
  const std::array<int, 4> render = pixel(3, 5);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(render[size_t(c)], image[size_t(c)] * 255, 1.0) << c;
}

TEST(Volume_Viewer_Letterbox, KeepsTheSliceAspectCentred) {
  EXPECT_EQ(fl::volume_viewer_letterbox({256, 64}, {1920, 1080}), (std::array<int32_t, 4>{0, 300, 1920, 480}));
  EXPECT_EQ(fl::volume_viewer_letterbox({64, 256}, {1920, 1080}), (std::array<int32_t, 4>{825, 0, 270, 1080}));
  EXPECT_EQ(fl::volume_viewer_letterbox({0, 0}, {1920, 1080}), (std::array<int32_t, 4>{0, 0, 1920, 1080}));
}

TEST_F(Viewport_Render, VolumeSliceColoursAndProbe) {
  fl::Volume_Viewer& v = fl::volume_viewer;
  v.volume_viewer_size = {4, 4};  // a square in the middle of 1920 x 1080
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    Vec4 value;
    bool log_colors;
    bool show_nan;
    std::array<int, 3> expected;
  };
  for (const Row& r : {Row{{0.5f, 0, 0, 0}, true, true, {255, 191, 128}},  // decade 6: orange, halfway to white
                       Row{{2, 0, 0, 0}, true, true, {255, 255, 255}},      // decade 7: white
                       Row{{0.5f, 0.25f, 1, 0}, false, true, {191, 159, 255}},  // Velocity maps -1..1
                       Row{{nan, 0, 0, 0}, false, true, {255, 0, 255}}}) {
    make(Texture_Name::Velocity, 4, 4, 4, std::vector<Vec4>(64, r.value));
    v.log_colors = r.log_colors;
    v.show_nan = r.show_nan;
    fl::render_volume_viewer_textures(*ctx);
    const std::array<int, 4> p = pixel(960, 540);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[size_t(c)], r.expected[size_t(c)], 1) << c << " of " << r.value[0];
  }
  // Without `show_nan` the NaN goes into the mapping instead.
  v.show_nan = false;
  fl::render_volume_viewer_textures(*ctx);
  EXPECT_NE(pixel(960, 540), (std::array<int, 4>{255, 0, 255, 255}));
  // Outside the letterbox the image is cleared.
  EXPECT_EQ(pixel(100, 540), (std::array<int, 4>{0, 0, 0, 0}));

  std::vector<Vec4> texels(64, Vec4{});
  texels[3 * 16 + 2 * 4 + 1] = {1.5f, -2, 3, 4};  // x 1, y 2, layer 3
  make(Texture_Name::Velocity, 4, 4, 4, texels);
  v.probe_pixel = {1, 2};
  v.probe_layer = 3;
  fl::render_volume_viewer_textures(*ctx);
  EXPECT_EQ(v.probe_value, (std::array<float, 4>{1.5f, -2, 3, 4}));
  v.probe_pixel = {4, 2};  // outside the layer: nothing read
  v.probe_value = {9, 9, 9, 9};
  fl::render_volume_viewer_textures(*ctx);
  EXPECT_EQ(v.probe_value, (std::array<float, 4>{9, 9, 9, 9}));
}

TEST_F(Viewport_Render, ThumbnailReadBackIsScaledAndTopRowFirst) {
  // 4 x 2 with a red bottom row and a blue top row, as GL stores them.
  renderer::Render_Texture t = renderer::texture_create(4, 2, GL_RGBA8, false);
  std::vector<uint8_t> rows(4 * 2 * 4);
  for (int i = 0; i < 4; ++i) {
    rows[size_t(i) * 4 + 0] = 255;
    rows[size_t(16 + i * 4 + 2)] = 255;
    rows[size_t(i) * 4 + 3] = rows[size_t(16 + i * 4 + 3)] = 255;
  }
  gl::api.TextureSubImage2D(t.handle, 0, 0, 0, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  const std::vector<uint8_t> out = fl::read_scaled_texture(t.handle, {4, 2}, {4, 2});
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.begin() + 20), (std::vector<uint8_t>{255, 0, 0, 255}));
  renderer::texture_destroy(t);
}

TEST(Thumbnail_Size, AtMost400WideInProportion) {
  EXPECT_EQ(fl::thumbnail_size({1920, 1080}), (std::array<int32_t, 2>{400, 225}));
  EXPECT_EQ(fl::thumbnail_size({300, 200}), (std::array<int32_t, 2>{300, 200}));
  EXPECT_EQ(fl::thumbnail_size({0, 200}), (std::array<int32_t, 2>{0, 0}));
}

class Thumbnail_Due : public Setup_Test {
 protected:
  bool due(double frame, bool exporting = false) {
    sim().simulation_time = frame / simulation->timestep;
    sim().output_size = {64, 36};
    return fl::automatic_thumbnail_due(project, *ctx, exporting);
  }
};

TEST_F(Thumbnail_Due, TargetFrameFromTheRenderNodeElse120) {
  EXPECT_TRUE(due(120));
  EXPECT_FALSE(due(119));
  EXPECT_FALSE(due(120, true));  // not during an export
  auto* render = add<nodes::Node_Render>();
  render->first_frame.value = 10;
  render->unbounded_num_frames.value = 100;
  render->stride_frames.value = 1;
  EXPECT_TRUE(due(60));
  EXPECT_FALSE(due(120));
  render->unbounded_num_frames.value = 5;  // 12.5 rounds away from zero
  EXPECT_TRUE(due(13));
  EXPECT_FALSE(due(12));
  sim().simulation_time = 13.0 / simulation->timestep;
  sim().output_size = {0, 0};  // nothing rendered yet
  EXPECT_FALSE(fl::automatic_thumbnail_due(project, *ctx, false));
}

TEST_F(Thumbnail_Due, ASimulationNodeMustBeChosenAndNoCapturedThumbnail) {
  auto* second = add<nodes::Node_Simulation>();
  second->timestep = simulation->timestep;
  EXPECT_FALSE(due(120));  // two, neither active
  graph->active_node_id = second->id;
  EXPECT_TRUE(due(120));
  qui_thumbnail::Thumbnail captured;
  captured.flags.add(qui_thumbnail::Thumbnail_Flag::Manual);
  project.thumbnail = &captured;
  EXPECT_FALSE(due(120));
  project.thumbnail = nullptr;
}

}  // namespace
