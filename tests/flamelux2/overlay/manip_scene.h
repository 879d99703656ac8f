#pragma once
// Small scene graphs for the manipulator suites: a registry with the scene
// kinds, a graph, nodes placed and linked by pin label, and frames of
// `generate_manip` driven through the headless UI harness.
//
// The viewing camera is a bare record (no procedure table, so nothing
// recomputes its basis): orthographic by default, 100 units above the origin
// looking down -Z with x to the right and y up. The viewport is 256 x 256
// pixels at window (10, 20); with voxel size v and orthographic width o the
// view spans v * o units either side of the centre.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/overlay/manip_generate.h"
#include "flamelux2/simulator/simulation_context.h"
#include "graph/node.h"
#include "support/ui/ui_harness.h"

namespace manip_test {

using namespace overlay;
constexpr uint64_t VIEWPORT_ID = 4242;
constexpr std::array<int32_t, 2> ORIGIN{10, 20};
constexpr std::array<int32_t, 2> SIZE{256, 256};

inline void expect_near3(const Vec3& a, const Vec3& b, double tol = 1e-9) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

class Scene : public ::testing::Test {
 protected:
  void SetUp() override {
    nodes::register_node_types(&registry);
    graph = graph::new_context(&registry);
    sim = std::make_unique<flamelux_simulator::Simulation_Context>();
    sim->voxel_size = 1;
    sim->num_voxels = {16, 16, 16};
    view.position = {0, 0, 100};
    view.forward = {0, 0, -1};
    view.right = {1, 0, 0};
    view.up = {0, 1, 0};
    view.field_of_view = 60;
    view.projection = flamelux_simulator::Camera_Projection::Orthographic;
    view.orthographic_width = 8;
    project.default_camera = &view;
  }
  void TearDown() override { graph::delete_context(graph, true); }

  template <typename T>
  T* add() {
    T* n = graph::new_node<T>(&registry);
    n->on = true;
    EXPECT_TRUE(graph::add_node_without_selecting(graph, n));
    return n;
  }
  static graph::Output_Pin* out(graph::Node* n, std::string_view label) {
    for (graph::Output_Pin* p : n->outputs)
      if (p->info->label == label) return p;
    ADD_FAILURE() << "no output " << label;
    return nullptr;
  }
  static graph::Input_Pin* in(graph::Node* n, std::string_view label) {
    for (graph::Input_Pin* p : n->inputs)
      if (p->info->label == label) return p;
    ADD_FAILURE() << "no input " << label;
    return nullptr;
  }
  void link(graph::Node* a, std::string_view from, graph::Node* b, std::string_view to) {
    graph::link_pin(&registry, out(a, from), in(b, to));
  }
  void select(const graph::Node* n) { graph->active_node_id = n ? n->id : 0; }

  // The window pixel of a viewport pixel given from the bottom-left corner.
  static qui::Vec2i window(double x, double y) {
    return {ORIGIN[0] + int32_t(std::lround(x)), ORIGIN[1] + SIZE[1] - int32_t(std::lround(y))};
  }
  // The viewport pixel (bottom-left origin) a world point projects to.
  Vec2 pixel_of(const Vec3& p) const {
    const auto& m = state.view_projection;
    double w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    double x = (m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) / w;
    double y = (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) / w;
    return {(x * 0.5 + 0.5) * SIZE[0], (y * 0.5 + 0.5) * SIZE[1]};
  }

  // One frame with the viewport under the mouse (unless `covered`).
  void frame(bool covered = false) {
    h.frame([&] {
      h.ctx->hover_id = covered ? 1 : VIEWPORT_ID;
      generate_manip(state, *sim, *graph, VIEWPORT_ID, ORIGIN, SIZE, manip_scale, *h.ctx, view, project);
    });
  }
  void move_to(double x, double y) { h.move(window(x, y)); }

  graph::Registry registry;
  graph::Graph_Context* graph = nullptr;
  std::unique_ptr<flamelux_simulator::Simulation_Context> sim;
  nodes::Node_Camera view{};
  Manip_Project project;
  Manip_State state;
  double manip_scale = 100;
  ui_harness::Harness h;
};

}  // namespace manip_test
