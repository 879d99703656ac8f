#include <gtest/gtest.h>

#include "flamelux2/nodes/graph_errors.h"
#include "flamelux2/nodes/traversal.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;

using Links = Scene_Graph;

TEST_F(Links, PinListsAndLinkRule) {
  auto* modifier = add<Node_Shape_Modifier>();
  auto* primitive = add<Node_Shape_Primitive>();
  auto* particles = add<Node_Particles_Emitter>();
  auto* sim = add<Node_Simulation>();
  auto* scene = add<Node_Scene>();
  auto* import = add<Node_Import>();
  auto* collider = add<Node_Collider>();
  auto* camera = add<Node_Camera>();
  auto* vdb = add<Node_Export_VDB>();
  struct Row {
    graph::Node* from;
    const char* out;
    graph::Node* to;
    const char* in;
    const char* reason;  // empty: allowed
  };
  const Row rows[] = {
      {modifier, "Shape", particles, "Mask Shapes", "Output pin is not compatible with node"},
      {primitive, "Shape", particles, "Mask Shapes", ""},
      {modifier, "Shape", particles, "Shape", "Node is not compatible with input pin"},
      {sim, "Particles", scene, "Volume", "Output pin is not compatible with node"},
      {sim, "Volume", scene, "Volume", ""},
      {import, "Geometry", collider, "Shapes", ""},
      {import, "Transform", vdb, "Transform", ""},
      {import, "Transform", collider, "Shapes", "Output pin is not compatible with node"},
  };
  for (const Row& r : rows) {
    graph::Link_Check c = can_link(r.from, r.out, r.to, r.in);
    EXPECT_EQ(c.reason, r.reason) << r.out << " -> " << r.in;
    EXPECT_EQ(c.ok, std::string_view(r.reason).empty());
  }
  // A camera pin added at run time reaches the camera's "Control" input.
  auto* info = new graph::Pin_Info_Base{"Cam", "", false, true, node_type_list(&registry, Node_Type_List::Camera), 0};
  graph::Output_Pin* cam_pin = graph::add_output_pin(import, info);
  EXPECT_TRUE(graph::can_link_pins(&registry, cam_pin, in(camera, "Control"), false).ok);
}

TEST_F(Links, SecondSkyboxReplacesTheSingleLink) {
  auto* scene = add<Node_Scene>();
  auto* a = add<Node_Skybox>();
  auto* b = add<Node_Skybox>();
  link(a, "Skybox", scene, "Skybox");
  link(b, "Skybox", scene, "Skybox");
  ASSERT_EQ(in(scene, "Skybox")->inputs.size(), 1u);
  EXPECT_EQ(in(scene, "Skybox")->inputs[0]->parent, b);
}

TEST_F(Links, InstanceLimits) {
  for (int i = 0; i < 8; ++i) add<Node_Collider>();
  graph::Instance_Check c = graph::check_node_max_instances(ctx, graph::type_of<Node_Collider>());
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.message, "There can only be a maximum of 8 Collider nodes");
  add<Node_Simulation>();
  EXPECT_EQ(graph::check_node_max_instances(ctx, graph::type_of<Node_Simulation>()).message,
            "There can only be a maximum of 1 Simulation node");
}

TEST_F(Links, ForcePointUpdateCopiesPositionOnly) {
  auto* f = add<Node_Force_Point>();
  f->position = {1, 2, 3};
  f->transform.rotation = {4, 5, 6};
  f->vtable->update(f);
  EXPECT_EQ(f->transform.position, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(f->transform.rotation, (std::array<double, 3>{4, 5, 6}));
  auto* c = add<Node_Collider>();
  c->rotation = {7, 8, 9};
  c->vtable->update(c);
  EXPECT_EQ(c->transform.rotation, (std::array<double, 3>{7, 8, 9}));
}

using Traversal = Scene_Graph;

TEST_F(Traversal, SwitchedOffNodeHidesWhatLiesBehind) {
  auto* render = add<Node_Render>();
  auto* off = add<Node_Scene>();
  off->on = false;
  link(off, "Scene", render, "Scene");
  EXPECT_EQ(find_connected_node<Node_Scene>(render, 1), nullptr);
  off->on = true;
  EXPECT_EQ(find_connected_node<Node_Scene>(render, 1), off);
  EXPECT_EQ(find_connected_node<Node_Scene>(off, 3), off);
  EXPECT_EQ(find_connected_node<Node_Scene>(render, 3), nullptr);
}

TEST_F(Traversal, StackDepths) {
  auto prim = [&] { return add<Node_Shape_Primitive>(); };
  auto blend_of_two = [&] {
    auto* b = add<Node_Shape_Blend>();
    link(prim(), "Shape", b, "Shape A");
    link(prim(), "Shape", b, "Shape B");
    return b;
  };
  auto* half = add<Node_Shape_Blend>();
  link(prim(), "Shape", half, "Shape A");
  EXPECT_EQ(get_shape_node_stack_depth(half), 0);

  auto* three = add<Node_Collider>();
  for (int i = 0; i < 3; ++i) link(prim(), "Shape", three, "Shapes");
  EXPECT_EQ(get_shape_node_stack_depth(three), 2);

  auto* mixed = add<Node_Collider>();
  link(blend_of_two(), "Shape", mixed, "Shapes");
  link(prim(), "Shape", mixed, "Shapes");
  EXPECT_EQ(get_shape_node_stack_depth(mixed), 2);

  auto* blends = add<Node_Collider>();
  link(blend_of_two(), "Shape", blends, "Shapes");
  link(blend_of_two(), "Shape", blends, "Shapes");
  EXPECT_EQ(get_shape_node_stack_depth(blends), 3);
  blends->collider_active = false;
  EXPECT_EQ(get_shape_node_stack_depth(blends), 0);

  auto* burst = add<Node_Shape_Burst>();
  burst->element_count.value = 8;
  EXPECT_EQ(get_shape_node_stack_depth(burst), 1);

  auto* modifier = add<Node_Shape_Modifier>();
  EXPECT_EQ(get_shape_node_stack_depth(modifier), 0);

  // An Import node fed through two of its model outputs pushes two meshes.
  auto* import = add<Node_Import>();
  EXPECT_EQ(get_shape_node_stack_depth(import), 1);
  auto* meshes = add<Node_Collider>();
  link(import, "Geometry", meshes, "Shapes");
  EXPECT_EQ(get_shape_node_stack_depth(import), 1);
  link(import, "Mask 2", meshes, "Shapes");
  EXPECT_EQ(get_shape_node_stack_depth(import), 2);
  EXPECT_EQ(get_shape_node_stack_depth(meshes), 3);
}

// A chain of any length is searched and measured in constant call depth:
// 20,000 nodes, past what one frame per node of the call stack holds.
TEST_F(Traversal, LongChainsNeedNoCallDepth) {
  const struct { bool transforms; } rows[] = {{false}, {true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.transforms);
    auto* prim = add<Node_Shape_Primitive>();
    graph::Node* last = prim;
    for (int i = 0; i < 20000; ++i) {
      graph::Node* n = r.transforms ? static_cast<graph::Node*>(add<Node_Shape_Transform>())
                                    : static_cast<graph::Node*>(add<Node_Shape_Modifier>());
      link(last, "Shape", n, r.transforms ? "Shapes" : "Shape");
      last = n;
    }
    auto* collider = add<Node_Collider>();
    link(last, "Shape", collider, "Shapes");
    EXPECT_EQ(get_shape_node_stack_depth(collider), 1);
    EXPECT_EQ(find_connected_node<Node_Shape_Primitive>(collider, 1), prim);
    EXPECT_EQ(find_connected_node<Node_Collider>(prim, 2), collider);
  }
}

using Errors = Scene_Graph;

std::vector<std::string_view> errors_of(graph::Graph_Context* ctx, bool hints) {
  Graph_Errors e = get_all_graph_errors(ctx, hints, heap_allocator());
  return {e.begin(), e.end()};
}

TEST_F(Errors, EmptyGraphAndOnlyShading) {
  EXPECT_EQ(errors_of(ctx, true),
            (std::vector<std::string_view>{"Create a \"Simulation\" node", "Create a \"Scene\" node",
                                           "Create a \"Shading\" node",
                                           "Connect either \"Volume\" or \"Particles\" pins of the \"Scene\" node",
                                           "Connect the \"Scene\" node to the \"Shading\" node"}));
  add<Node_Shading>();
  EXPECT_EQ(errors_of(ctx, false),
            (std::vector<std::string_view>{"No \"Simulation\" node", "No \"Scene\" node",
                                           "No \"Volume\" no \"Particles\" connected to \"Scene\"",
                                           "\"Scene\" node not connected to \"Shading\"",
                                           "Connect a lighting node to the \"Shading\" node"}));
}

TEST_F(Errors, CompleteGraphAndItsFaults) {
  auto* sim = add<Node_Simulation>();
  auto* volume = add<Node_Volume>();
  auto* scene = add<Node_Scene>();
  auto* shading = add<Node_Shading>();
  auto* light = add<Node_Light_Point>();
  link(sim, "Volume", volume, "Volume");
  link(volume, "Volume", scene, "Volume");
  link(shading, "Shading", scene, "Shading");
  link(light, "Light", shading, "Lights");
  EXPECT_TRUE(errors_of(ctx, false).empty());  // path (a)

  graph::unlink_pin(out(sim, "Volume"), in(volume, "Volume"));
  link(sim, "Particles", scene, "Particles");
  EXPECT_TRUE(errors_of(ctx, false).empty());  // path (b)

  auto* second = add<Node_Simulation>();
  EXPECT_EQ(errors_of(ctx, false)[0], "No \"Simulation\" node");
  second->disabled = true;
  EXPECT_TRUE(errors_of(ctx, false).empty());

  scene->on = false;
  EXPECT_EQ(errors_of(ctx, false),
            (std::vector<std::string_view>{"No \"Scene\" node", "No \"Volume\" no \"Particles\" connected to \"Scene\"",
                                           "\"Scene\" node not connected to \"Shading\""}));
}

}  // namespace
