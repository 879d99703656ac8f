#pragma once
// A GL context, a simulator context with the two chains the set-up resizes,
// a registry with the scene kinds and a graph holding Scene, Simulation and
// Shading nodes linked as a project starts. The neighbouring procedures are
// replaced by recorders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flamelux2/nodes/node_types.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/simulator/sim_test_support.h"

class Setup_Test : public sim_test::Simulator_Test {
 public:
  void SetUp() override;
  void TearDown() override;

  template <typename T>
  T* add() {
    T* n = graph::new_node<T>(&registry);
    n->on = true;
    EXPECT_TRUE(graph::add_node_without_selecting(graph, n));
    return n;
  }
  void link(graph::Node* a, std::string_view from, graph::Node* b, std::string_view to);

  void run(flamelux_simulator::Draw_Mode mode = flamelux_simulator::Draw_Mode::Raytracer, double time = 0) {
    flamelux2::do_simulation_setup(project, *ctx, mode, time);
  }
  flamelux_simulator::Simulation_Context& sim() { return ctx->sim_ctx; }

  graph::Registry registry;
  graph::Graph_Context* graph = nullptr;
  flamelux2::Project project;
  nodes::Node_Scene* scene = nullptr;
  nodes::Node_Simulation* simulation = nullptr;
  nodes::Node_Shading* shading = nullptr;
  graph::Node* extra = nullptr;  // a node a test adds and switches
  // Names of the neighbouring procedures in call order.
  static inline std::vector<std::string> calls;

 private:
  flamelux2::Setup_Procedures saved_;
};
