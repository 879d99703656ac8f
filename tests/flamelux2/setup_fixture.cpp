/*
 * Builds a small linked project on top of the simulator fixture and swaps the global table of
 * set-up procedures for lambdas that append a name to `calls`. A test can then run the set-up and
 * check which neighbours were called and in what order. TearDown puts the saved table back before
 * it destroys the nodes, so later tests in the process don't inherit the recorders.
 */
#include "setup_fixture.h"

using namespace flamelux_simulator;

void Setup_Test::SetUp() {
  Simulator_Test::SetUp();
  nodes::register_node_types(&registry);
  graph = graph::new_context(&registry);
  project.graph = graph;
  project.viewport_panel_size = {640, 360};
  project.overlay_framebuffer_size = {4096, 4096};
  // Created without add(), so it is no part of the graph and TearDown has to delete it separately.
  project.default_camera = graph::new_node<nodes::Node_Camera>(&registry);
  ctx->texture(Texture_Name::Vector_Field) = make_texture_chain(
      Swap_Chain_Size::Single, Texture_Name::Vector_Field, Internal_Texture_Format::RGB32F, 1, 1, 1, true,
      Texture_Addressing_Mode::Border);
  ctx->texture(Texture_Name::Backplate_Texture) = make_texture_chain(
      Swap_Chain_Size::Single, Texture_Name::Backplate_Texture, Internal_Texture_Format::RGBA8, 32, 32, 0, true,
      Texture_Addressing_Mode::Clamp);

  flamelux2::simulation_setup_done = false;
  flamelux2::sim_request = Sim_Request::None;
  // `calls` is static because the captureless lambdas below can reach nothing in the fixture
  // object; names from an earlier test would stay in it without this.
  calls.clear();
  saved_ = flamelux2::setup_procedures;
  flamelux2::setup_procedures = flamelux2::Setup_Procedures{
      "recorders",
      [](Context&, nodes::Node_Simulation*, std::span<graph::Node* const>) { calls.push_back("particle emitters"); },
      [](Context&, nodes::Node_Camera*, std::array<float, 2>, std::array<float, 2>) { calls.push_back("camera"); },
      [](Context&, flamelux2::Project&) { calls.push_back("update particles"); },
      [](Context&, flamelux2::Project&, nodes::Node_Simulation*, std::span<graph::Node* const>) {
        calls.push_back("advection");
      },
      [](Context&, flamelux2::Project&, Draw_Mode, nodes::Node_Scene*, nodes::Node_Simulation*, nodes::Node_Volume*,
         nodes::Node_Shading*, std::span<graph::Node* const>) { calls.push_back("render set-up"); },
  };

  scene = add<nodes::Node_Scene>();
  simulation = add<nodes::Node_Simulation>();
  shading = add<nodes::Node_Shading>();
  link(simulation, "Volume", scene, "Volume");
  link(shading, "Shading", scene, "Shading");
  simulation->timestep = 30;
  simulation->voxel_size = 1;
  for (auto& n : simulation->num_voxels) n.value = 32;
  simulation->zero_position_x = simulation->zero_position_y = simulation->zero_position_z =
      flamelux_simulator::Zero_Positioning::Min;
}

void Setup_Test::TearDown() {
  flamelux2::setup_procedures = saved_;
  flamelux2::sim_request = Sim_Request::None;
  graph::delete_context(graph, true);
  graph::delete_node(project.default_camera);
  Simulator_Test::TearDown();
}

void Setup_Test::link(graph::Node* a, std::string_view from, graph::Node* b, std::string_view to) {
  graph::Output_Pin* out = nullptr;
  for (graph::Output_Pin* p : a->outputs)
    if (p->info->label == from) out = p;
  graph::Input_Pin* in = nullptr;
  for (graph::Input_Pin* p : b->inputs)
    if (p->info->label == to) in = p;
  // A failed ASSERT returns from link() only, so the calling SetUp or test goes on with the pins
  // unlinked.
  ASSERT_TRUE(out != nullptr && in != nullptr) << from << " -> " << to;
  graph::link_pin(&registry, out, in);
}
