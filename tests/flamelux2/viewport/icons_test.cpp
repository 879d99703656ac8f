// The entity icons over the viewport: which nodes get one, where, and what a
// click does. Icons without a registered image draw the placeholder, so the
// placeholder rectangles count the icons drawn.
#include <gtest/gtest.h>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_viewport.h"
#include "flamelux2/project_fixture.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;

class Entity_Icons : public Project_Test {
 protected:
  ui_harness::Harness h{{.window_size = {600, 400}}};
  const qui::Rect viewport{0, 0, 600, 400};
  nodes::Node_Camera* camera = nullptr;

  void SetUp() override {
    Project_Test::SetUp();
    current_project = project;
    config::preferences = {};
    config::preferences.show_viewport_icons = true;
    camera = project->default_camera;
    camera->exposed = {};
    camera->exposed.field_of_view = 90;
    camera->exposed.pitch = -90;  // looking down -z
    simulation = add<nodes::Node_Simulation>();
    simulation->on = true;
  }
  void TearDown() override {
    current_project = nullptr;
    config::preferences = {};
    Project_Test::TearDown();
  }
  // The icons drawn in one frame.
  size_t icons() {
    h.frame([&] {
      qui::push_layout(h.ctx, viewport, {0, 0});
      ui_viewport_primitive_icons(h.ctx, camera, viewport);
      qui::drop_layout(h.ctx);
    });
    return h.with_color(qui::PLACEHOLDER_TINT).size();
  }
  template <typename T>
  T* add_on() {
    T* n = add<T>();
    n->on = true;
    return n;
  }

  nodes::Node_Simulation* simulation = nullptr;
};

TEST_F(Entity_Icons, OnlyWithTheSwitchAndOneEnabledSimulation) {
  add_on<nodes::Node_Light_Point>()->light_position = {0, 0, -5};
  const size_t one = icons();
  ASSERT_GT(one, 0u);
  config::preferences.show_viewport_icons = false;
  EXPECT_EQ(icons(), 0u);
  EXPECT_TRUE(h.records.empty());
  config::preferences.show_viewport_icons = true;
  add_on<nodes::Node_Simulation>();
  EXPECT_EQ(icons(), 0u);
}

TEST_F(Entity_Icons, CamerasBehindAndTargets) {
  add_on<nodes::Node_Light_Point>()->light_position = {0, 0, -5};
  const size_t one = icons();
  // Behind the camera: no icon.
  add_on<nodes::Node_Light_Point>()->light_position = {0, 0, 5};
  EXPECT_EQ(icons(), one);
  // A camera node has one; the one the viewport looks through has none.
  auto* other = add_on<nodes::Node_Camera>();
  other->exposed.position = {1, 0, -5};
  EXPECT_EQ(icons(), 2 * one);
  camera = other;
  project->current_camera_id = other->id;
  EXPECT_LE(icons(), one);
  camera = project->default_camera;
  project->current_camera_id = 0;
  // A spot light set by positions shows its target while it is active.
  auto* spot = add_on<nodes::Node_Light_Spot>();
  spot->light_position = {-1, 0, -5};
  spot->light_target_position = {-1, 1, -6};
  spot->light_dir_definition = nodes::Spot_Light_Definition_Type::Positions;
  EXPECT_EQ(icons(), 3 * one);
  project->graph->active_node_id = spot->id;
  EXPECT_EQ(icons(), 4 * one);
  spot->light_dir_definition = nodes::Spot_Light_Definition_Type::Angles;
  EXPECT_EQ(icons(), 3 * one);
}

TEST_F(Entity_Icons, ForcesShowOnePerUserAndTheGridThreeMarkers) {
  add_on<nodes::Node_Light_Point>()->light_position = {0, 0, -5};
  const size_t one = icons();
  auto* force = add_on<nodes::Node_Force_Point>();
  EXPECT_EQ(icons(), one);  // linked nowhere: none
  auto* a = add_on<nodes::Node_Emitter>();
  auto* b = add_on<nodes::Node_Emitter>();
  a->position = {1, 0, -5};
  b->position = {-1, 0, -5};
  ASSERT_TRUE(link_any(force, a));
  ASSERT_TRUE(link_any(force, b));
  for (graph::Node* e : {static_cast<graph::Node*>(a), static_cast<graph::Node*>(b)})
    if (e->vtable != nullptr && e->vtable->update != nullptr) e->vtable->update(e);  // their placement
  EXPECT_EQ(icons(), 5 * one);  // the light, two emitters and the force twice

  // The Simulation node shows no icon of its own; active with a flat grid
  // view, three markers.
  project->graph->active_node_id = simulation->id;
  EXPECT_EQ(icons(), 5 * one);
  simulation->visual_mode = flamelux_simulator::Vector_Grid_Vis_Mode::_2D_Grid;
  camera->exposed.position = {0, 0, 10};  // the markers of an empty domain sit at the origin: in view
  EXPECT_EQ(icons(), 8 * one);
  simulation->visual_mode = flamelux_simulator::Vector_Grid_Vis_Mode::_3D_Grid;
  EXPECT_EQ(icons(), 5 * one);
}

TEST_F(Entity_Icons, AClickMakesTheNodeActiveAndRaisesIt) {
  auto* light = add_on<nodes::Node_Light_Point>();
  light->light_position = {0, 0, -5};  // the centre of the viewport
  auto* other = add_on<nodes::Node_Light_Point>();
  other->light_position = {1, 0, -5};
  project->graph->max_z_index = 7;
  light->z_index = 3;
  h.move({300, 200});
  icons();
  h.press();
  icons();
  h.release();
  icons();
  EXPECT_EQ(project->graph->active_node_id, light->id);
  EXPECT_EQ(light->z_index, 8);
  EXPECT_EQ(project->graph->max_z_index, 8);
  // Active, its icon takes no clicks.
  project->graph->active_node_id = 0;
  project->graph->active_node_id = light->id;
  h.press();
  icons();
  h.release();
  icons();
  EXPECT_EQ(light->z_index, 8);
}

}  // namespace
