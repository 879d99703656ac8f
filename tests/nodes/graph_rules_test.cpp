/*
 * Builds small node graphs with the shared fixture and checks the rules that hold across kinds:
 * which pins may be linked, how many nodes of a kind may exist, how a search walks the links, how
 * deep a shape stack gets, and which messages a faulty graph produces. The tests create nodes,
 * link them by pin name, and then query the graph, often several times while they change it. Such
 * later steps rest on the links and switches left by the earlier ones, so their order cannot be
 * changed freely.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
  // The reason tells which end refused. A modifier's output does not accept the emitter as a
  // target for "Mask Shapes", while a primitive's does. The emitter's "Shape" input, in turn, is
  // the end that turns the modifier away.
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
    // The verdict and the text must agree: an empty reason if and only if the link is allowed.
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
  // The second link is not refused. It pushes out the first, so the input still holds a single
  // link and that one comes from b.
  ASSERT_EQ(in(scene, "Skybox")->inputs.size(), 1u);
  EXPECT_EQ(in(scene, "Skybox")->inputs[0]->parent, b);
}

TEST_F(Links, InstanceLimits) {
  // Eight nodes are still within the limit. The check answers for one more, so it is the ninth
  // Collider that gets refused, and likewise the second Simulation node below.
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
  // This kind has no rotation parameter, so a rotation written straight into the transform must
  // survive the update. The Collider has one, and its update copies it.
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
  // A node that is switched off is not found although its link is still there, so switching it
  // back on is enough and nothing needs relinking.
  off->on = false;
  link(off, "Scene", render, "Scene");
  EXPECT_EQ(find_connected_node<Node_Scene>(render, 1), nullptr);
  off->on = true;
  EXPECT_EQ(find_connected_node<Node_Scene>(render, 1), off);
  // With 3 the node the search starts from can itself be the match, whereas the Scene node linked
  // to the Render node is not found that way. The value 1 looks along the inputs.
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
  // A blend with one of its two inputs missing adds nothing to the stack, not even the shape that
  // is linked.
  EXPECT_EQ(get_shape_node_stack_depth(half), 0);

  auto* three = add<Node_Collider>();
  for (int i = 0; i < 3; ++i) link(prim(), "Shape", three, "Shapes");
  // Three shapes need two places, not three: the first stays as the running result, and each later
  // one is put on top and merged into it before the next arrives.
  EXPECT_EQ(get_shape_node_stack_depth(three), 2);

  auto* mixed = add<Node_Collider>();
  link(blend_of_two(), "Shape", mixed, "Shapes");
  link(prim(), "Shape", mixed, "Shapes");
  // The blend needs two places and leaves one result. The primitive then goes on top of it, so the
  // peak remains two.
  EXPECT_EQ(get_shape_node_stack_depth(mixed), 2);

  auto* blends = add<Node_Collider>();
  link(blend_of_two(), "Shape", blends, "Shapes");
  link(blend_of_two(), "Shape", blends, "Shapes");
  // The first blend leaves one result behind, and the second needs two places on top of that: 1 +
  // 2 = 3.
  EXPECT_EQ(get_shape_node_stack_depth(blends), 3);
  blends->collider_active = false;
  EXPECT_EQ(get_shape_node_stack_depth(blends), 0);

  auto* burst = add<Node_Shape_Burst>();
  burst->element_count.value = 8;
  // The number of elements does not matter: a burst of eight takes one place.
  EXPECT_EQ(get_shape_node_stack_depth(burst), 1);

  auto* modifier = add<Node_Shape_Modifier>();
  EXPECT_EQ(get_shape_node_stack_depth(modifier), 0);

  // An Import node fed through two of its model outputs pushes two meshes.
  auto* import = add<Node_Import>();
  // An Import node counts as one mesh even before it is linked, and a second linked model output
  // makes it two. The collider reaches it over both links: one result is held while the second
  // visit needs two places, which gives 3.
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
      // Both branches are cast to the base type because the conditional operator needs a common
      // type for its two results.
      graph::Node* n = r.transforms ? static_cast<graph::Node*>(add<Node_Shape_Transform>())
                                    : static_cast<graph::Node*>(add<Node_Shape_Modifier>());
      link(last, "Shape", n, r.transforms ? "Shapes" : "Shape");
      last = n;
    }
    auto* collider = add<Node_Collider>();
    link(last, "Shape", collider, "Shapes");
    // Modifiers and transforms work on the shape already on the stack, so the depth stays at 1
    // however long the chain is.
    EXPECT_EQ(get_shape_node_stack_depth(collider), 1);
    EXPECT_EQ(find_connected_node<Node_Shape_Primitive>(collider, 1), prim);
    // The search in the other direction, along the outputs, has to cope with the same length.
    EXPECT_EQ(find_connected_node<Node_Collider>(prim, 2), collider);
  }
}

using Errors = Scene_Graph;

// Returns the messages in their reported order. With hints they are worded as instructions,
// without them as statements of the fault. What is copied are views, so the text has to outlive
// the list that is dropped here.
std::vector<std::string_view> errors_of(graph::Graph_Context* ctx, bool hints) {
  Graph_Errors e = get_all_graph_errors(ctx, hints, heap_allocator());
  return {e.begin(), e.end()};
}

TEST_F(Errors, EmptyGraphAndOnlyShading) {
  // The lighting message needs a Shading node to refer to, so it is absent in the empty graph and
  // appears once that node is added, in the place of the missing-Shading message at the end of the
  // list.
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

  // The Volume node stays linked to the scene but has lost its source. The direct particle link is
  // enough by itself to make the graph complete.
  graph::unlink_pin(out(sim, "Volume"), in(volume, "Volume"));
  link(sim, "Particles", scene, "Particles");
  EXPECT_TRUE(errors_of(ctx, false).empty());  // path (b)

  auto* second = add<Node_Simulation>();
  // Two enabled Simulation nodes are said as several, not as none.
  EXPECT_EQ(errors_of(ctx, false)[0], "Several \"Simulation\" nodes");
  // The disabled flag takes a node out of the count just as its on switch does in the next step.
  second->disabled = true;
  EXPECT_TRUE(errors_of(ctx, false).empty());

  // With the scene off, the checks that depend on it report their own faults too. The Shading node
  // is still present and lit, so it adds no message.
  scene->on = false;
  EXPECT_EQ(errors_of(ctx, false),
            (std::vector<std::string_view>{"No \"Scene\" node", "No \"Volume\" no \"Particles\" connected to \"Scene\"",
                                           "\"Scene\" node not connected to \"Shading\""}));
}

// Several enabled nodes of a kind are said as several, naming the one the
// export would use (the first, in graph order, linked as the export reads
// it), and the checks after go on with that one: a second Shading node that
// nothing reads leaves only that message. Where none is linked, none is
// named and the checks after find the kind missing.
TEST_F(Errors, SeveralNodesOfAKindNameTheOneTheExportWouldUse) {
  // Being first in graph order, this node would be picked if order alone decided. The first row
  // expects the linked one to be named instead.
  auto* spare_shading = add<Node_Shading>();  // first in graph order, switched on below
  spare_shading->on = false;
  auto* sim = add<Node_Simulation>();
  auto* scene = add<Node_Scene>();
  auto* shading = add<Node_Shading>();
  auto* light = add<Node_Light_Point>();
  link(sim, "Volume", scene, "Volume");
  link(shading, "Shading", scene, "Shading");
  link(light, "Light", shading, "Lights");
  ASSERT_TRUE(errors_of(ctx, false).empty());
  struct Row {
    const char* what;
    // The changes add up: each row starts from the graph that the previous row left behind, so
    // rows cannot be reordered or run alone.
    std::function<void()> change;
    std::vector<std::string_view> statements, instructions;
    std::function<std::vector<Graph_Error_Subject>()> about;
  };
  // These are filled in by the changes of later rows. The lambdas capture them by reference and
  // therefore see the nodes once they exist.
  graph::Node *spare_scene = nullptr, *spare_sim = nullptr;
  const std::string_view no_path = "No \"Volume\" no \"Particles\" connected to \"Scene\"";
  const std::string_view no_link = "\"Scene\" node not connected to \"Shading\"";
  const Row rows[] = {
      {"a Shading node linked to nothing, before the one in use",
       [&] { spare_shading->on = true; },
       {"Several \"Shading\" nodes"},
       {"Keep one \"Shading\" node on"},
       [&] { return std::vector<Graph_Error_Subject>{{shading, true}}; }},
      {"a second Scene node, fed by nothing",
       [&] { spare_scene = add<Node_Scene>(); },
       {"Several \"Scene\" nodes", "Several \"Shading\" nodes"},
       {"Keep one \"Scene\" node on", "Keep one \"Shading\" node on"},
       [&] { return std::vector<Graph_Error_Subject>{{scene, true}, {shading, true}}; }},
      {"a second Simulation node, feeding nothing; the Scene in use unlinked from its Simulation",
       [&] {
         spare_sim = add<Node_Simulation>();
         graph::unlink_pin(out(sim, "Volume"), in(scene, "Volume"));
       },
       {"Several \"Simulation\" nodes", "Several \"Scene\" nodes", "Several \"Shading\" nodes", no_path, no_link},
       {"Keep one \"Simulation\" node on", "Keep one \"Scene\" node on", "Keep one \"Shading\" node on",
        "Connect either \"Volume\" or \"Particles\" pins of the \"Scene\" node",
        "Connect the \"Scene\" node to the \"Shading\" node"},
       [&] {
         // With the link between simulation and scene cut, no chain is left that the export could
         // read, so the three "several" entries name no node but keep their flag. The last two
         // messages are ordinary faults, and their entries have neither node nor flag.
         return std::vector<Graph_Error_Subject>{{nullptr, true}, {nullptr, true}, {nullptr, true}, {}, {}};
       }},
      {"the spares switched off",
       [&] {
         spare_shading->on = spare_scene->on = spare_sim->on = false;
         // Restoring the link matters as much as switching off the spares, since the previous row
         // had cut the one that makes the graph complete.
         link(sim, "Volume", scene, "Volume");
       },
       {},
       {},
       [] { return std::vector<Graph_Error_Subject>{}; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.change();
    EXPECT_EQ(errors_of(ctx, false), r.statements);
    EXPECT_EQ(errors_of(ctx, true), r.instructions);
    std::vector<Graph_Error_Subject> about;
    // The subjects run parallel to the messages: entry i belongs to message i. The sizes are
    // asserted first because the loop below indexes both lists.
    get_all_graph_errors(ctx, false, heap_allocator(), &about);
    const std::vector<Graph_Error_Subject> want = r.about();
    ASSERT_EQ(about.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(about[i].node, want[i].node) << i;
      EXPECT_EQ(about[i].used_of_several, want[i].used_of_several) << i;
    }
  }
}

}  // namespace
