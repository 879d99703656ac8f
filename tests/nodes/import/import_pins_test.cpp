// The Import node's panel rows, its dynamic pins and their synchronisation
// with an uploaded model, and the placeable kinds' control query.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_assets.h"
#include "flamelux2/nodes/control_transform.h"

namespace {

using namespace nodes;
using flamelux_simulator::Animated_Camera;
using flamelux_simulator::Bone;
using flamelux_simulator::Mesh;
using Strings = std::vector<std::string>;

using Import_Pins = Fake_Assets;

// Asks the kind for a tab's rows through the vtable. A name that is not a tab gives an empty list,
// which the table below relies on.
Strings rows(graph::Node* n, std::string_view tab) {
  Strings out;
  n->info->vtable.get_parameters(n, tab, &out);
  return out;
}

// Copies the labels in pin order, which makes both the set of pins and their sequence comparable
// in one step.
Strings labels(const std::vector<graph::Output_Pin*>& pins) {
  Strings out;
  for (const graph::Output_Pin* p : pins) out.push_back(p->info->label);
  return out;
}

// Only the name is set; the other fields keep their defaults. An empty string makes an unnamed
// camera. emplace_back returns the new element, so it can be named in place.
std::vector<Animated_Camera> cameras(std::initializer_list<const char*> names) {
  std::vector<Animated_Camera> out;
  for (const char* n : names) out.emplace_back().name = n;
  return out;
}

// A bone's position in the list is the index that bone pins store, so the order of the names
// matters to the tests.
std::vector<Bone> bones(std::initializer_list<const char*> names) {
  std::vector<Bone> out;
  for (const char* n : names) out.emplace_back().name = n;
  return out;
}

// As with bones, the position in the list is the mesh index.
std::vector<Mesh> meshes(std::initializer_list<const char*> names) {
  std::vector<Mesh> out;
  for (const char* n : names) out.emplace_back().name = n;
  return out;
}

TEST_F(Import_Pins, PanelRowsPerTab) {
  auto* n = add<Node_Import>();
  struct Row {
    const char* tab;
    Strings keys;
  };
  // Keys that start with "#" stand for widgets, the others for parameters. Tab titles count masks
  // from 1 and keys from 0, so "Mask 4" shows mask_modes.3. Tab names match exactly: "asset" in
  // lower case has no rows.
  const Row table[] = {
      {"Asset", {"#import_file"}},
      {"Animations", {"animated", "#animations"}},
      {"Playback", {"loop_animation", "override_fps", "frame_offset", "duration_offset", "#playback_info"}},
      {"Simulation", {"thickness_emission", "thickness_collision"}},
      {"Rendering",
       {"albedo", "volumetric_shading", "lighting_bias", "render_all", "rendered_masks.0", "rendered_masks.1",
        "rendered_masks.2", "rendered_masks.3"}},
      {"Mask 4",
       {"mask_modes.3", "#mask3", "mask_colors.3.0", "mask_refs.3.0", "mask_colors.3.1", "mask_refs.3.1",
        "mask_colors.3.2", "mask_refs.3.2", "mask_colors.3.3", "mask_refs.3.3"}},
      {"Control", {"#control"}},
      {"Import", {}},
      {"asset", {}},
  };
  for (const Row& r : table) EXPECT_EQ(rows(n, r.tab), r.keys) << r.tab;
  EXPECT_EQ(rows(n, "Mask 1")[1], "#mask0");

  // Each flag changes one tab: override_fps inserts "fps" directly behind itself,
  // volumetric_shading off takes one of the eight rendering rows away, and animated off hides the
  // animation widget.
  n->override_fps = true;
  n->volumetric_shading = false;
  n->animated = false;
  EXPECT_EQ(rows(n, "Playback")[2], "fps");
  EXPECT_EQ(rows(n, "Rendering").size(), 7u);
  EXPECT_EQ(rows(n, "Animations"), Strings{"animated"});
  // Every key that names no widget names a parameter.
  for (const std::string& tab : n->info->tabs) {
    for (const std::string& k : rows(n, tab)) {
      if (!k.starts_with("#")) {
        EXPECT_TRUE(n->info->parameter_name_map.contains(k)) << k;
      }
    }
  }
}

TEST_F(Import_Pins, DynamicPinsHaveTheirOwnDescriptors) {
  auto* n = add<Node_Import>();
  node_import_add_camera_pin(n, "");
  node_import_add_bone_pin(n, 3, "hand");
  node_import_add_bone_pin(n, 4, "");
  node_import_add_mesh_pin(n, 0, "body");
  // Six static pins come first, then cameras, bones and meshes. Empty names get a default label,
  // "Unnamed camera" for a camera and "(unnamed)" for a bone.
  EXPECT_EQ(labels(n->outputs), (Strings{"Geometry", "Mask 1", "Mask 2", "Mask 3", "Mask 4", "Transform",
                                         "Unnamed camera", "hand", "(unnamed)", "body"}));
  EXPECT_EQ(n->bone_indices, (std::vector<graph::i64>{3, 4}));
  EXPECT_EQ(n->mesh_indices, (std::vector<graph::i64>{0}));
  const auto targets = node_type_list(&registry, Node_Type_List::Transform_Target);
  ASSERT_EQ(targets.size(), 13u);
  for (graph::Output_Pin* p : {n->bone_pins[0], n->bone_pins[1], n->mesh_pins[0]}) {
    EXPECT_TRUE(p->info->unique);
    EXPECT_FALSE(p->info->singleton);
    EXPECT_EQ(p->info->compatible_types, targets);
  }
  // The label is part of the descriptor, so two bone pins cannot share one even though their other
  // settings agree.
  EXPECT_NE(n->bone_pins[0]->info, n->bone_pins[1]->info);
  EXPECT_EQ(n->camera_pins[0]->info->compatible_types, std::vector<graph::Type_Id>{graph::type_of<Node_Camera>()});
  EXPECT_TRUE(n->camera_pins[0]->info->description.starts_with("This pin represents an animated Camera node."));

  // Takes the pin out of three places at once: bone_pins, the parallel bone_indices and the node's
  // outputs, which go from 10 to 9. If the index stayed behind, the remaining pin would point at
  // bone 3 instead of 4.
  node_import_remove_bone_pin(n, 0);
  EXPECT_EQ(labels(n->bone_pins), Strings{"(unnamed)"});
  EXPECT_EQ(n->bone_indices, std::vector<graph::i64>{4});
  EXPECT_EQ(n->outputs.size(), 9u);
  // The node goes with its dynamic pins: each descriptor is freed once (ASan).
}

TEST_F(Import_Pins, OnlyTheTransformPinReachesTheVdbExportAndVorticles) {
  auto* n = add<Node_Import>();
  const graph::Type_Id vdb = graph::type_of<Node_Export_VDB>(), vorticles = graph::type_of<Node_Force_Vorticles>();
  const graph::Type_Id only_model[] = {graph::type_of<Node_Shape_Modifier>(), graph::type_of<Node_Shape_Blend>(),
                                       graph::type_of<Node_Volume>()};
  for (graph::Output_Pin* p : n->outputs) {
    const auto& types = p->info->compatible_types;
    // Searches the compatible types of the current pin; the reference it captures is valid for
    // this iteration only.
    auto has = [&](graph::Type_Id t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    const bool transform = p->info->label == "Transform";
    // Comparing with the flag tests both directions: the Transform pin must list the type, and
    // each other pin must not.
    EXPECT_EQ(has(vdb), transform) << p->info->label;
    EXPECT_EQ(has(vorticles), transform) << p->info->label;
    for (graph::Type_Id t : only_model) EXPECT_EQ(has(t), !transform) << p->info->label;
  }
}

TEST_F(Import_Pins, CameraPinsFollowTheAssetsCameras) {
  auto* n = add<Node_Import>();
  for (const char* label : {"Old A", "Old B", "Old C"}) node_import_add_camera_pin(n, label);
  auto* cam_b = add<Node_Camera>();
  auto* cam_c = add<Node_Camera>();
  link(n, "Old B", cam_b, "Control");
  link(n, "Old C", cam_c, "Control");
  // Cameras are matched by position, not by name: "Old A" becomes "Shot", "Old B" becomes "Crane"
  // and the third pin has no camera left. The pin object is reused for a rename, which is why
  // cam_b stays linked.
  import_node_sync_camera_pins(n, cameras({"Shot", "Crane"}));
  EXPECT_EQ(labels(n->camera_pins), (Strings{"Shot", "Crane"}));
  EXPECT_EQ(n->outputs.size(), 8u);
  EXPECT_EQ(in(cam_b, "Control")->inputs.size(), 1u) << "a renamed camera keeps its links";
  EXPECT_TRUE(in(cam_c, "Control")->inputs.empty()) << "the surplus pin goes with its links";

  // More cameras: pins are made; an unnamed camera's pin keeps its default
  // label at every synchronisation, and with it its links.
  import_node_sync_camera_pins(n, cameras({"Shot", "", ""}));
  // The second pin goes from "Crane" back to the default label and the third is new.
  EXPECT_EQ(labels(n->camera_pins), (Strings{"Shot", "Unnamed camera", "Unnamed camera"}));
  link(n, "Unnamed camera", cam_c, "Control");
  import_node_sync_camera_pins(n, cameras({"Shot", "", ""}));
  EXPECT_EQ(labels(n->camera_pins), (Strings{"Shot", "Unnamed camera", "Unnamed camera"}));
  EXPECT_EQ(in(cam_c, "Control")->inputs.size(), 1u);
  // With no cameras all camera pins go, and the six static outputs remain.
  import_node_sync_camera_pins(n, {});
  EXPECT_TRUE(n->camera_pins.empty());
  EXPECT_EQ(n->outputs.size(), 6u);
}

TEST_F(Import_Pins, BoneAndMeshPinsFindTheirNamesAgain) {
  auto* n = add<Node_Import>();
  node_import_add_bone_pin(n, 3, "wrist");
  node_import_add_bone_pin(n, 0, "twin");
  node_import_add_bone_pin(n, 1, "");  // exposed as "(unnamed)"
  node_import_add_mesh_pin(n, 0, "hull");
  node_import_add_mesh_pin(n, 1, "sail");
  node_import_add_mesh_pin(n, 2, "mast");
  flamelux_simulator::Model model;
  // Bones are found by name and their index is rewritten: "wrist" moves from 3 to 7, "twin" from 0
  // to 2, the first of the two at 2 and 4, and "(unnamed)" from 1 to 3, where the name is empty.
  model.bones = bones({"a", "b", "twin", "", "twin", "c", "d", "wrist"});
  // "hull" moves from 0 to 1 and "mast" from 2 to 0, while "sail" is gone. Pins keep their own
  // order and do not take over that of the model.
  model.meshes = meshes({"mast", "hull"});
  import_node_sync_model_pins(n, model);
  EXPECT_EQ(labels(n->bone_pins), (Strings{"wrist", "twin", "(unnamed)"}));
  EXPECT_EQ(n->bone_indices, (std::vector<graph::i64>{7, 2, 3})) << "moved; the first of two; the unnamed one";
  EXPECT_EQ(labels(n->mesh_pins), (Strings{"hull", "mast"})) << "the missing mesh's pin goes, the order stays";
  EXPECT_EQ(n->mesh_indices, (std::vector<graph::i64>{1, 0}));
  EXPECT_EQ(labels(n->outputs).back(), "mast");

  // Without bones the bone pins and their indices go together; 6 static and 2 mesh pins are left.
  model.bones.clear();
  import_node_sync_model_pins(n, model);
  EXPECT_TRUE(n->bone_pins.empty());
  EXPECT_TRUE(n->bone_indices.empty());
  EXPECT_EQ(n->outputs.size(), 8u);
}

TEST_F(Import_Pins, ControlSelectionAddsAndRemovesPins) {
  auto* n = add<Node_Import>();
  flamelux_simulator::Model model;
  model.bones = bones({"hip", "", "knee"});
  model.meshes = meshes({"body"});
  // One flag per bone, in the order of the model's bones.
  const bool first[] = {true, true, false};
  node_import_apply_bone_selection(n, model, first);
  EXPECT_EQ(labels(n->bone_pins), (Strings{"hip", "(unnamed)"}));
  // Turns "hip" off, leaves the unnamed bone on and adds "knee", so one call has to remove, keep
  // and add. The kept pin must not be made a second time.
  const bool second[] = {false, true, true};
  node_import_apply_bone_selection(n, model, second);
  EXPECT_EQ(labels(n->bone_pins), (Strings{"(unnamed)", "knee"}));
  EXPECT_EQ(n->bone_indices, (std::vector<graph::i64>{1, 2}));
  const bool mesh_on[] = {true};
  node_import_apply_mesh_selection(n, model, mesh_on);
  EXPECT_EQ(n->mesh_indices, std::vector<graph::i64>{0});
}

TEST_F(Import_Pins, PlaceableKindsReportNoControl) {
  // A freshly added node has no control link, so each kind should take the path that reports
  // nothing.
  const Control_Transform results[] = {
      get_control_transform(add<Node_Force_Vector_Field>()), get_control_transform(add<Node_Force_Toroidal>()),
      get_control_transform(add<Node_Force_Line>()),         get_control_transform(add<Node_Force_Noise>()),
      get_control_transform(add<Node_Force_Point>()),        get_control_transform(add<Node_Force_Vorticles>()),
      get_control_transform(add<Node_Shape_Primitive>()),    get_control_transform(add<Node_Shape_Transform>()),
      get_control_transform(add<Node_Collider>()),           get_control_transform(add<Node_Shape_Burst>()),
      get_control_transform(add<Node_Shape_Particles>()),    get_control_transform(add<Node_Emitter>()),
      get_control_transform(add<Node_Particles_Emitter>()),
  };
  for (const Control_Transform& c : results) {
    EXPECT_FALSE(c.controlled);
    EXPECT_EQ(c.linear.m, Mat3{}.m);
    EXPECT_EQ(c.translation, (Vec3f{0, 0, 0}));
  }
  // A shape input linked to an Import node is no control.
  auto* import = add<Node_Import>();
  // Being linked to an Import node is not enough: a "Shapes" input must not be taken for a
  // control.
  auto* emitter = add<Node_Emitter>();
  link(import, "Geometry", emitter, "Shapes");
  EXPECT_FALSE(get_control_transform(emitter).controlled);
}

TEST_F(Import_Pins, AControlPinLinkedToABonePlacesTheNode) {
  auto* import = add<Node_Import>();
  import->curr_xform.position = {1, 2, 3};
  // Gives the node an asset whose model_index leads to a model in the fixture; the hook set in
  // SetUp uses that index to find the model when the transform is asked for.
  flamelux_simulator::Asset& asset = give_asset(import);
  model_of(asset).bones = bones({"hand"});
  model_of(asset).bones[0].global_transform = mat4_identity();
  // Row 0, column 3 is the x translation, so the bone sits at (10, 0, 0) in the model's space.
  at(model_of(asset).bones[0].global_transform, 0, 3) = 10;
  node_import_add_bone_pin(import, 0, "hand");
  auto* collider = add<Node_Collider>();
  graph::Pin_Info_Base control;  // no kind declares one; added here to reach the linked case
  control.label = "Control";
  // The descriptor is a local passed by address, while the collider lives on after the test body.
  // The pin therefore has to be removed at the end, before control goes out of scope.
  graph::Input_Pin* pin = graph::add_input_pin(collider, &control);
  graph::link_pin(&registry, import->bone_pins[0], pin);
  const Control_Transform c = get_control_transform(collider);
  EXPECT_TRUE(c.controlled);
  // The bone's (10, 0, 0) is placed by the import position (1, 2, 3), which gives (11, 2, 3).
  // Neither has a rotation or a scale, so the linear part stays the identity.
  EXPECT_EQ(c.translation, (Vec3f{11, 2, 3}));
  EXPECT_EQ(c.linear.m, mat3_identity().m);
  graph::remove_pin(collider, pin);
}

}  // namespace
