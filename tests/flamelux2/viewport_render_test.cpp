// The viewport image on llvmpipe: the composition of the final render with
// the overlay, the volume viewer's slice, colours and probe, the letterbox,
// and the automatic thumbnail's choice of frame, size and rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/overlay/context.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/renderer/render.h"
#include "flamelux2/shader/render.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_capture_preview.h"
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
    fl::simulator_context = nullptr;
    fl::viewport_rect = {0, 0, 4, 4};
    fl::export_state.running = false;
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

// The overlay's key moves with each thing the overlay draws from, and only
// with those.
TEST_F(Viewport_Render, OverlayKeyFollowsEveryInputOfTheOverlay) {
  overlay::Context& o = *fl::overlay_resources;
  qui::Rect rect{0, 0, 640, 360};
  double scale = 1;
  const auto key = [&] { return fl::overlay_key(&o, rect, scale, ctx.get()); };
  struct Row {
    const char* input;
    std::function<void()> change;
  };
  const std::vector<Row> rows = {
      {"a manipulator added", [&] { o.manips.push_back(overlay::Manip{}); }},
      {"a manipulator hovered", [&] { o.manips.back().hovered = true; }},
      {"a handle's values", [&] { o.specific_manips.push_back(overlay::Manip{}); }},
      {"a grid's maximum", [&] { o.specific_manips.back().grid_max_index = 9; }},
      {"the gizmo mode", [&] { o.gizmo_mode = overlay::Gizmo_Mode::Rotate; }},
      {"the camera's matrix", [&] { o.view_projection[5] += 1; }},
      {"the camera's position", [&] { o.camera.position[1] += 1; }},
      {"the hover", [&] { o.gizmo_hovered = !o.gizmo_hovered; }},
      {"the panel's rectangle", [&] { rect.w -= 1; }},
      {"the UI scale", [&] { scale = 1.5; }},
      {"a vector-grid fill", [&] { ++ctx->vector_grid_fills; }},
      {"a simulator render", [&] { ++ctx->render_count; }},
      {"a program rebuilt", [&] { o.program_move->handle += 1000; }},
  };
  uint64_t before = key();
  EXPECT_EQ(key(), before);
  EXPECT_NE(before, 0u);
  for (const Row& row : rows) {
    row.change();
    const uint64_t after = key();
    EXPECT_NE(after, before) << row.input;
    EXPECT_EQ(key(), after) << row.input;
    before = after;
  }
  o.program_move->handle -= 1000;
  EXPECT_NE(fl::overlay_key(nullptr, rect, scale, ctx.get()), fl::overlay_key(nullptr, rect, scale, nullptr));
}

// A frame's viewport image: the overlay samples, then the composition.
class Kept_Image : public Viewport_Render {
 protected:
  void SetUp() override {
    Viewport_Render::SetUp();
    make(Texture_Name::Render_Final, 8, 8, 0, std::vector<Vec4>(64, Vec4{0, 0, 0, 1}));
    ctx->sim_ctx.output_size = {8, 8};
    fl::simulator_context = ctx.get();
    fl::viewport_rect = {0, 0, 8, 8};
    project.viewport_tab = fl::VIEWPORT_TAB_SCENE;
  }
  void frame() {
    fl::render_overlay_samples(nullptr);
    fl::render_viewport_textures(project, *ctx);
  }
  // The final render's texel changed behind the frame's back.
  void paint(float red) {
    const std::array<float, 4> c{red, 0.5f, 0.25f, 1};
    gl::api.ClearTexImage(GLuint(ctx->texture(Texture_Name::Render_Final).current_handle), 0, GL_RGBA, GL_FLOAT,
                          c.data());
  }
  std::vector<uint8_t> image() {
    std::vector<uint8_t> bytes(size_t(8 * 8 * 4));
    gl::api.GetTextureSubImage(fl::viewport_renderer->overlay_color.handle, 0, 0, 0, 0, 8, 8, 1, GL_RGBA,
                               GL_UNSIGNED_BYTE, GLsizei(bytes.size()), bytes.data());
    return bytes;
  }
};

TEST_F(Kept_Image, AnUnchangedFrameKeepsTheImageOfAFullComposition) {
  paint(0.75f);
  frame();
  frame();  // nothing changed
  const std::vector<uint8_t> kept = image();
  fl::forget_viewport_image();
  frame();  // drawn in full again
  EXPECT_EQ(image(), kept);
  EXPECT_NEAR(kept[size_t(4 * (5 * 8 + 3))], 0.75 * 255, 1.0);
}

// Each input of the composition changed alone composes the image again;
// with none changed the texture keeps the image it holds (the final render
// repainted behind the frame's back does not show).
TEST_F(Kept_Image, EachChangedInputComposesAgain) {
  struct Row {
    const char* input;
    std::function<void()> change;
  };
  const std::vector<Row> rows = {
      {"a simulator render", [&] { ++ctx->render_count; }},
      {"the output size", [&] { ctx->sim_ctx.output_size = {7, 8}; }},
      {"the tab", [&] { project.viewport_tab = fl::VIEWPORT_TAB_RENDER_PREVIEW; }},
      {"the overlay's camera", [&] { fl::overlay_resources->view_projection[0] += 1; }},
      {"the panel's rectangle", [&] { fl::viewport_rect.w = 7; }},
      {"an export", [&] { fl::export_state.running = true; }},
      {"a vector-grid fill", [&] { ++ctx->vector_grid_fills; }},
      {"the tab the picture is the render of", [&] { ++fl::final_picture_tab; }},
  };
  frame();
  float red = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    fl::export_state.running = false;
    frame();
    frame();
    const int before = pixel(3, 5)[0];
    red += 0.125f;
    paint(red);
    frame();
    EXPECT_EQ(pixel(3, 5)[0], before);  // kept
    row.change();
    frame();
    EXPECT_NEAR(pixel(3, 5)[0], red * 255, 1.0);  // composed again
  }
}

// The composed image is the render of the tab the final picture was
// rendered for, whichever tab shows: the Scene tab, chosen while the Render
// tab's preview ran, has no picture until its own render is composed, nor
// has the Render tab while the Scene's picture is there; the overlay's
// samples, drawn into the same texture, leave none.
TEST_F(Kept_Image, TheImageIsTheRenderOfTheTabItWasRenderedFor) {
  fl::final_picture_tab = fl::VIEWPORT_TAB_RENDER_PREVIEW;
  project.viewport_tab = fl::VIEWPORT_TAB_SCENE;
  frame();
  EXPECT_EQ(fl::viewport_image_of_tab(fl::VIEWPORT_TAB_SCENE), std::nullopt);
  EXPECT_EQ(fl::viewport_image_of_tab(fl::VIEWPORT_TAB_RENDER_PREVIEW), (std::array<int64_t, 2>{8, 8}));
  const fl::Capture_Preview_Image render_tab = fl::capture_preview_image();  // the Render tab's image
  EXPECT_EQ(render_tab.texture, fl::viewport_renderer->overlay_color.handle);
  EXPECT_EQ(render_tab.output_size, (std::array<int64_t, 2>{8, 8}));
  fl::final_picture_tab = fl::VIEWPORT_TAB_SCENE;
  ctx->sim_ctx.output_size = {6, 4};
  frame();
  EXPECT_EQ(fl::viewport_image_of_tab(fl::VIEWPORT_TAB_SCENE), (std::array<int64_t, 2>{6, 4}));
  EXPECT_EQ(fl::viewport_image_of_tab(fl::VIEWPORT_TAB_RENDER_PREVIEW), std::nullopt);
  EXPECT_EQ(fl::capture_preview_image().texture, 0u) << "the Render tab shows none of the Scene's picture";
  fl::overlay_resources->view_projection[0] += 1;  // new samples, and no composition after them
  fl::render_overlay_samples(nullptr);
  EXPECT_EQ(fl::viewport_image_of_tab(fl::VIEWPORT_TAB_SCENE), std::nullopt);
  fl::final_picture_tab = -1;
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

// The viewport shows the move gizmo over the scene; the saved preview is
// the scene alone, and taking it leaves the viewport's image as it was.
TEST_F(Viewport_Render, ThumbnailIsTheSceneWithoutTheGizmos) {
  const Vec4 image{0.5f, 0.25f, 1.0f, 1.0f};
  make(Texture_Name::Render_Final, 8, 4, 0, std::vector<Vec4>(32, image));
  const std::array<float, 4> gizmo{0, 1, 0, 1};  // an opaque green overlay everywhere
  gl::api.ClearTexImage(fl::viewport_renderer->overlay_accumulation.handle, 0, GL_RGBA, GL_FLOAT, gizmo.data());
  ctx->sim_ctx.output_size = {8, 4};
  project.viewport_tab = fl::VIEWPORT_TAB_SCENE;
  fl::render_viewport_textures(project, *ctx);
  ASSERT_EQ(pixel(3, 1), (std::array<int, 4>{0, 255, 0, 255}));

  const std::vector<uint8_t> thumb = fl::thumbnail_pixels(*ctx, {4, 2});
  ASSERT_EQ(thumb.size(), 4u * 2 * 4);
  for (size_t i = 0; i < thumb.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(thumb[i + c], image[c] * 255, 1.0) << i << " " << c;
    EXPECT_EQ(thumb[i + 3], 255) << i;
  }
  EXPECT_EQ(pixel(3, 1), (std::array<int, 4>{0, 255, 0, 255}));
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

// Paused on the target frame, every frame of the window runs the procedure:
// the picture is taken once, and again only when what it shows changes.
TEST_F(Thumbnail_Due, APausedViewportOnTheTargetFrameTakesOneThumbnail) {
  const std::array<int32_t, 2> display{64, 36};
  fl::create_viewport_resources(std::span(&display, 1));
  ASSERT_TRUE(due(120));
  fl::handle_automatic_thumbnail_creation(project, *ctx);
  qui_thumbnail::Thumbnail* first = project.thumbnail;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->raw->w, 64);
  const uint32_t scene = fl::viewport_renderer->thumbnail_scene.handle;
  for (int paused_frame = 0; paused_frame < 3; ++paused_frame) {
    fl::handle_automatic_thumbnail_creation(project, *ctx);
    EXPECT_EQ(project.thumbnail, first) << paused_frame;
  }
  ++ctx->render_count;  // drawn again, paused: the same picture
  fl::handle_automatic_thumbnail_creation(project, *ctx);
  EXPECT_EQ(project.thumbnail, first);
  ctx->hashes[0] ^= 1;  // a parameter changed: the frame's inputs with it
  fl::handle_automatic_thumbnail_creation(project, *ctx);
  EXPECT_NE(project.thumbnail, first);
  EXPECT_EQ(fl::viewport_renderer->thumbnail_scene.handle, scene) << "the picture's texture is kept";
  qui_thumbnail::dispose(project.thumbnail);
  project.thumbnail = nullptr;
  fl::release_viewport_resources();
}

// A project made current that shows the picture the last one showed (a new
// project identical to the template just open) takes its own thumbnail.
TEST_F(Thumbnail_Due, AProjectMadeCurrentTakesItsOwnThumbnailOfTheSamePicture) {
  const std::array<int32_t, 2> display{64, 36};
  fl::create_viewport_resources(std::span(&display, 1));
  ASSERT_TRUE(due(120));
  fl::handle_automatic_thumbnail_creation(project, *ctx);
  ASSERT_NE(project.thumbnail, nullptr);
  // The next project starts without a thumbnail, its picture the same.
  qui_thumbnail::dispose(project.thumbnail);
  project.thumbnail = nullptr;
  fl::on_project_opened();
  ASSERT_TRUE(due(120));
  fl::handle_automatic_thumbnail_creation(project, *ctx);
  EXPECT_NE(project.thumbnail, nullptr);
  qui_thumbnail::dispose(project.thumbnail);
  project.thumbnail = nullptr;
  fl::release_viewport_resources();
}

}  // namespace
