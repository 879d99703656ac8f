// The viewport panel on the headless UI: the manipulator commands, the
// graph-errors list, the image and its letterbox, the menus and the
// statistics' figures.
#include "flamelux2/ui_viewport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/nodes/graph_errors.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/overlay/context.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/viewport_render.h"
#include "flamelux2/project_fixture.h"
#include "graph/automation.h"
#include "graph/overrides.h"
#include "qts/runtime.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using overlay::Gizmo_Mode;

class Viewport_Panel : public Project_Test {
 protected:
  ui_harness::Harness h{{.window_size = {800, 600}}};

  void SetUp() override {
    Project_Test::SetUp();
    current_project = project;
    config::preferences = {};
    viewport_manip_state().gizmo_mode = Gizmo_Mode::Move;
    viewport_manip_state().stored_gizmo_mode = Gizmo_Mode::Move;
    viewport_manip_state().manips.clear();
  }
  void TearDown() override {
    current_project = nullptr;
    frame_viewport = nullptr;
    config::preferences = {};
    viewport_manip_state().gizmo_mode = Gizmo_Mode::Move;
    viewport_manip_state().manips.clear();
    Project_Test::TearDown();
  }

  static bool link_either(graph::Node* a, graph::Node* b) { return link_any(a, b) || link_any(b, a); }
  // The Simulation, Scene and Shading nodes linked in a chain; all the
  // simulation needs to render but a light.
  void graph_without_light() {
    auto* sim = add<nodes::Node_Simulation>();
    sim->on = true;
    auto* scene = add<nodes::Node_Scene>();
    auto* shading = add<nodes::Node_Shading>();
    ASSERT_TRUE(link_either(sim, scene));
    ASSERT_TRUE(link_either(scene, shading));
  }
  // A graph the simulation can render.
  void renderable_graph() {
    graph_without_light();
    ASSERT_TRUE(link_any(add<nodes::Node_Light_Point>(), project->graph->nodes[2]));
    ASSERT_TRUE(nodes::get_all_graph_errors(project->graph, true, heap_allocator()).empty());
  }

  // The panel over the window below a 24-pixel header, with `commands`
  // performed first; answers which of `pending` were still unconsumed after.
  std::vector<std::string> frame(const std::vector<std::string>& commands = {},
                                 const std::vector<std::string>& pending = {}) {
    std::vector<std::string> left;
    h.frame([&] {
      for (const std::string& c : commands) qui::perform_shortcut(h.ctx, c);
      qui::push_layout(h.ctx, {0, 0, 800, 600}, {0, 0});  // the window's
      qui::push_layout(h.ctx, {0, 24, 800, 576}, {0, 0});
      ui_viewport(h.ctx, {0, 0, 800, 24});
      qui::pop_layout(h.ctx);
      qui::drop_layout(h.ctx);
      for (const std::string& c : pending)
        if (qui::consume_shortcut(h.ctx, c)) left.push_back(c);
    });
    return left;
  }
  bool drew_text(std::string_view text) const { return h.text(text) != nullptr; }
  // Whether the frame's texts, wrapped lines joined by spaces, hold `text`.
  bool drew_wrapped(std::string_view text) const {
    std::string all;
    for (const ui_harness::Text_Record& t : h.texts) all += t.text + " ";
    return all.find(text) != std::string::npos;
  }
};

TEST_F(Viewport_Panel, GraphErrorsReplaceTheImageAndKeepCommandsPending) {
  auto* light = add<nodes::Node_Light_Point>();
  project->graph->active_node_id = light->id;
  const auto left = frame({"switch-to-manipulator-rotate"}, {"switch-to-manipulator-rotate"});
  EXPECT_EQ(left, std::vector<std::string>{"switch-to-manipulator-rotate"});
  EXPECT_TRUE(drew_wrapped("For the simulation to render the following steps needs to be taken:"));
  EXPECT_TRUE(drew_wrapped("Create a \"Simulation\" node"));
  EXPECT_EQ(frame_viewport, nullptr);
}

TEST_F(Viewport_Panel, OneErrorSpeaksOfOneStep) {
  graph_without_light();
  ASSERT_EQ(nodes::get_all_graph_errors(project->graph, true, heap_allocator()).size(), 1u);
  frame();
  EXPECT_TRUE(drew_wrapped("For the simulation to render the following step needs to be taken:"));
  EXPECT_TRUE(drew_wrapped("Connect a lighting node to the \"Shading\" node"));
}

// A grid the graphics driver refused its size empties the image: the panel
// says so, with the refusal, until the textures take a size.
TEST_F(Viewport_Panel, ARefusedGridSizeIsSaidInThePanel) {
  renderable_graph();
  flamelux_simulator::Context sim;
  simulator_context = &sim;
  const std::string refusal = "Cannot resize texture Velocity to 3567587328 x 128 x 256: beyond the driver's limit";
  sim.resize_failures.push_back({flamelux_simulator::Texture_Name::Velocity, refusal});
  frame();
  EXPECT_TRUE(drew_wrapped("The graphics driver cannot hold the simulation at this size."));
  EXPECT_TRUE(drew_wrapped(refusal));
  sim.resize_failures.clear();
  frame();
  EXPECT_FALSE(drew_wrapped(refusal));
  simulator_context = nullptr;
}

// The manipulator commands of one frame act in the order pressed: the last
// mode pressed wins, and none is left for a later frame.
TEST_F(Viewport_Panel, ManipulatorCommandsOfAFrameActInTheOrderPressed) {
  renderable_graph();
  auto* shape = add<nodes::Node_Shape_Primitive>();
  project->graph->active_node_id = shape->id;
  viewport_manip_state().gizmo_mode = Gizmo_Mode::Scale;
  auto left = frame({"switch-to-manipulator-rotate", "switch-to-manipulator-move"},
                    {"switch-to-manipulator-rotate", "switch-to-manipulator-move"});
  EXPECT_EQ(viewport_manip_state().gizmo_mode, Gizmo_Mode::Move);
  EXPECT_TRUE(left.empty());
  // A kind that takes no rotation keeps the mode.
  auto* sim = static_cast<graph::Node*>(project->graph->nodes.front());
  project->graph->active_node_id = sim->id;
  frame({"switch-to-manipulator-rotate"});
  EXPECT_EQ(viewport_manip_state().gizmo_mode, Gizmo_Mode::Move);
}

TEST_F(Viewport_Panel, ToggleTwiceRestoresTheMode) {
  renderable_graph();
  viewport_manip_state().gizmo_mode = Gizmo_Mode::Rotate;
  frame({"toggle-viewport-manipulators"});
  EXPECT_EQ(viewport_manip_state().gizmo_mode, Gizmo_Mode::None);
  frame({"toggle-viewport-manipulators"});
  EXPECT_EQ(viewport_manip_state().gizmo_mode, Gizmo_Mode::Rotate);
}

TEST_F(Viewport_Panel, PublishesTheViewportAndLetterboxesACameraNode) {
  renderable_graph();
  frame();
  ASSERT_EQ(frame_viewport != nullptr, true);
  const qui::Rect area = viewport_rect;
  EXPECT_GT(area.w, 100);
  EXPECT_NE(viewport_id, 0u);
  EXPECT_EQ(project->viewport_panel_size, (std::array<int32_t, 2>{area.w, area.h}));
  // The default camera fills the viewport: no bars.
  EXPECT_TRUE(h.with_color(ui_harness::rgba(0, 0, 0, 128)).empty());

  // A camera of the viewport's own aspect: a top bar of 0 and a bottom bar
  // of at most one pixel.
  auto* camera = add<nodes::Node_Camera>();
  camera->display_resolution = {{double(area.w)}, {double(area.h)}};
  project->current_camera_id = camera->id;
  frame();
  for (const ui_harness::Record& bar : h.with_color(ui_harness::rgba(0, 0, 0, 128))) EXPECT_LE(bar.rect.h, 1.0f);
  // A square camera in a wide viewport: bars at the sides, together the
  // width the picture leaves.
  camera->display_resolution = {{100}, {100}};
  frame();
  const auto bars = h.with_color(ui_harness::rgba(0, 0, 0, 128));
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].rect.x, float(viewport_rect.x));
  EXPECT_EQ(bars[0].rect.h, float(viewport_rect.h));
  EXPECT_EQ(bars[0].rect.w + bars[1].rect.w, float(viewport_rect.w - viewport_rect.h));
}

TEST_F(Viewport_Panel, DroppedFilesGoToTheCameraNodeTheLastOneWins) {
  renderable_graph();
  std::vector<std::string> loaded;
  static std::vector<std::string>* seen = nullptr;
  seen = &loaded;
  const Main_Window_Parts saved = main_window_parts;
  main_window_parts.load_camera_node_backplate = [](graph::Node*, std::string_view path) {
    seen->emplace_back(path);
  };
  frame();
  const qui::Rect area = viewport_rect;
  h.move({area.x + area.w / 2, area.y + area.h / 2});
  frame();
  h.drop("/plates/a.png");
  h.drop("/plates/b.png");
  frame();
  EXPECT_TRUE(loaded.empty());  // the default camera takes no backplate
  auto* camera = add<nodes::Node_Camera>();
  project->current_camera_id = camera->id;
  h.drop("/plates/a.png");
  h.drop("/plates/b.png");
  frame();
  EXPECT_EQ(loaded, std::vector<std::string>{"/plates/b.png"});

  // The render step reads the backplate: a drop during it loads in the
  // first frame after it, into the camera found again by id.
  loaded.clear();
  h.ctx->nested_frame = true;
  h.drop("/plates/c.png");
  frame();
  frame();
  EXPECT_TRUE(loaded.empty());
  h.ctx->nested_frame = false;
  frame();
  EXPECT_EQ(loaded, std::vector<std::string>{"/plates/c.png"});
  main_window_parts = saved;
}

TEST_F(Viewport_Panel, CamerasMenuNamesAndRenumbers) {
  renderable_graph();
  auto* first = add<nodes::Node_Camera>();
  auto* second = add<nodes::Node_Camera>();
  first->on = second->on = true;
  project->current_camera_id = second->id;
  frame();
  EXPECT_TRUE(drew_text("Camera 2"));
  first->on = false;
  frame();
  EXPECT_TRUE(drew_text("Camera 1"));
  // A switched-off viewport camera is still looked through, as "Camera 0".
  project->current_camera_id = first->id;
  frame();
  EXPECT_TRUE(drew_text("Camera 0"));
  project->current_camera_id = 0;
  frame();
  EXPECT_TRUE(drew_text("Default"));
}

TEST_F(Viewport_Panel, SelectedCameraFrameOnlyThroughAnotherCameraWithOneSimulation) {
  renderable_graph();
  nodes::Node_Camera* viewer = project->default_camera;
  viewer->exposed = {};
  viewer->exposed.field_of_view = 90;
  viewer->exposed.pitch = -90;  // looking down -z
  auto* selected = add<nodes::Node_Camera>();
  selected->on = true;
  selected->exposed.position = {0, 0, -10};
  selected->exposed.field_of_view = 60;
  selected->display_resolution = {{160}, {90}};
  nodes::node_camera_update(selected);  // as the graph's evaluation does each frame
  project->graph->active_node_id = selected->id;
  const qui::Color color = h.ctx->style.color(qui::Color_Id::Node_Camera);
  frame();
  EXPECT_EQ(h.with_color(color).size(), 8u);  // four lines from its eye, four around its picture
  project->current_camera_id = selected->id;  // looking through it: no frame of its own
  frame();
  EXPECT_TRUE(h.with_color(color).empty());
  project->current_camera_id = 0;
  add<nodes::Node_Simulation>()->on = true;  // two Simulation nodes: none
  frame();
  EXPECT_TRUE(h.with_color(color).empty());
}

// A wheel over the paused viewport with automatic keying on keys the
// looked-through camera's automated view parameters at the current time, and
// only those; playing, or with keying off, nothing is keyed.
TEST_F(Viewport_Panel, PausedWheelKeysOnlyTheCamerasAutomatedParameters) {
  renderable_graph();
  auto* camera = add<nodes::Node_Camera>();
  camera->on = true;
  project->current_camera_id = camera->id;
  const auto index = [&](const char* name) { return camera->info->parameter_name_map.at(name); };
  const int64_t position = index("exposed.position"), yaw = index("exposed.yaw"), pitch = index("exposed.pitch");
  for (int64_t i : {position, yaw}) {
    graph::add_parameter_automation(camera, i);
    graph::add_automation_key(camera, i, -1, 0.0);
  }
  const auto key_count = [&](int64_t i) { return graph::get_all_keys(camera, i).size(); };
  const size_t position_keys = key_count(position), yaw_keys = key_count(yaw);
  ASSERT_GT(position_keys, 0u);
  frame();
  h.move({viewport_rect.x + viewport_rect.w / 2, viewport_rect.y + viewport_rect.h / 2});
  frame();

  struct Case {
    const char* what;
    bool playing, autokey;
    bool keyed;
  };
  double t = 1.0;
  for (const Case& c : {Case{"playing", true, true, false}, Case{"keying off", false, false, false},
                        Case{"paused with keying", false, true, true}}) {
    SCOPED_TRACE(c.what);
    project->playing = c.playing;
    config::preferences.timeline_autokey = c.autokey;
    project->time = t += 1.0;
    h.wheel(0, 1);
    frame();
    EXPECT_EQ(key_count(position), position_keys + (c.keyed ? 3 : 0));  // one key per component
    EXPECT_EQ(key_count(yaw), yaw_keys + (c.keyed ? 1 : 0));
    EXPECT_EQ(key_count(pitch), 0u);  // not automated: never keyed
  }
  project->playing = false;
}

// ---------------------------------------------------------------- statistics

TEST(Viewport_Stats, Figures) {
  EXPECT_EQ(format_voxel_bounds(256, 128, 256), "256x128x256");
  EXPECT_EQ(format_megavoxels(256, 128, 256), "8.4 Mvox");
  EXPECT_EQ(format_sim_speed(256, 128, 256, 12.5), "671 Mvox/s");
  EXPECT_EQ(format_sim_speed(256, 128, 256, 0), "---- Mvox/s");
  EXPECT_EQ(format_sim_speed(1024, 1024, 1024, 0.1), "---- Mvox/s");  // 10000 and more
  struct Row {
    uint64_t n;
    const char* shown;
  };
  for (const Row& r : {Row{1048575, "1024.0 K"}, Row{1048576, "1.0 M"}, Row{1023, "1023"}, Row{1024, "1.0 K"},
                       Row{0, "0"}})
    EXPECT_EQ(format_particle_count(r.n), r.shown) << r.n;
}

double fake_now = 0;

TEST(Viewport_Stats, FrameRateCountsOnlyConsecutiveFrames) {
  stats_clock = [] { return fake_now; };
  reset_stats_frame_rate();
  fake_now = 1.7e9;  // a clock since 1970: the first frame records the time only
  EXPECT_EQ(stats_frame_rate(10), 0);
  fake_now += 1.0 / 60;
  EXPECT_EQ(format_frame_rate(stats_frame_rate(11)), "60.0 fps");
  // After a pause with the window shut, the first frame again only records.
  fake_now += 30;
  EXPECT_EQ(format_frame_rate(stats_frame_rate(500)), "60.0 fps");
  fake_now += 1.0 / 2000;
  for (int f = 501; f < 540; ++f, fake_now += 1.0 / 2000) stats_frame_rate(f);
  EXPECT_EQ(format_frame_rate(stats_frame_rate(540)), "1000.0 fps");  // capped
  stats_clock = config::wall_clock_seconds;
  reset_stats_frame_rate();
}

}  // namespace
