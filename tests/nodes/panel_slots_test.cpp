// The slots of the Simulation, Scene, Shading, Emitter: Volume and Volume
// Processing kinds together: every row names a parameter, each slot refuses
// another kind's node, and the modes and curves survive the snapshot files.
#include <gtest/gtest.h>

#include <functional>

#include "flamelux2/nodes/node_emitter.h"
#include "flamelux2/nodes/node_scene.h"
#include "flamelux2/nodes/node_shading.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/nodes/node_volume.h"
#include "graph/automation.h"
#include "graph/names.h"
#include "graph/overrides.h"
#include "graph/update.h"
#include "kinds_fixture.h"
#include "serialize/reader.h"
#include "serialize/writer.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
namespace sim = flamelux_simulator;

using Panel_Slots = Scene_Graph;

// Every row of every tab is a parameter key, an attention row of one, or a
// custom "#" row.
void expect_rows_name_parameters(graph::Node* n, const std::string& what) {
  for (const std::string& tab : graph::get_node_tabs(n))
    for (const std::string& row : graph::get_node_parameters(n, tab)) {
      // Attention rows carry a parameter key behind their prefix, as in "#attention
      // flames_Ramp_color Connect ...", so they are checked like plain keys. Other "#" rows, such
      // as "#curve_data0", name no parameter and are passed over.
      if (row.starts_with("#") && !row.starts_with("#attention")) continue;
      EXPECT_TRUE(graph::get_parameter_index(n->info, graph::strip_parameter_ui_prefix(row)).has_value())
          << what << ": " << tab << ": " << row;
    }
}

TEST_F(Panel_Slots, EveryRowNamesAParameterInEverySetting) {
  auto* simulation = add<Node_Simulation>();
  auto* scene = add<Node_Scene>();
  auto* shading = add<Node_Shading>();
  auto* emitter = add<Node_Emitter>();
  auto* volume = add<Node_Volume>();
  // Joins the five nodes into one scene, so the slots are asked with linked neighbours and not on
  // bare nodes: the emitter feeds the simulation, whose volume passes through the volume node to
  // the scene, and the shading goes to the scene too.
  link(simulation, "Volume", volume, "Volume");
  link(volume, "Volume", scene, "Volume");
  link(shading, "Shading", scene, "Shading");
  link(emitter, "Emitter", simulation, "Emitters");
  // These pins are exposed and left unlinked, a state that rows asking for a connection can depend
  // on.
  graph::add_parameter_pin_by_name(scene, "remap_color");
  graph::add_parameter_pin_by_name(shading, "flames_Ramp_color");
  graph::add_parameter_pin_by_name(shading, "color_single_smoke");
  // Two modes, two switch positions and three values of k make 12 settings. The scene is checked
  // in ten styles for each of them, 120 times in all, and the other four nodes once per setting.
  for (auto mode : {sim::Simulation_Mode::Combustion, sim::Simulation_Mode::Colored_Smoke})
    for (bool on : {false, true}) {
      simulation->simulation_mode = mode;
      simulation->adv_mode = shading->adv_mode = on;
      simulation->visual_enable = scene->remap_weight_channels = on;
      simulation->looping_mode =
          on ? sim::Simulation_Looping_Mode::Loop_Simulation : sim::Simulation_Looping_Mode::Repeat_Simulation;
      simulation->part_trail_size = sim::Particles_Trail_Size::_8;
      simulation->part_trail_type = on ? sim::Particles_Trail_Type::Sphere : sim::Particles_Trail_Type::Follow;
      simulation->visual_mode = on ? sim::Vector_Grid_Vis_Mode::_2D_Grid : sim::Vector_Grid_Vis_Mode::_3D_Grid;
      shading->element_flames_level = shading->smoke_remap_by_temp = shading->element_fuel_level = on;
      // Runs opposite to the other switches, so it is seen on while the flames level is off and
      // the other way round.
      shading->flames_translucency_active = !on;
      // One counter moves many choices together, so this is a sweep through the values and not
      // through all their combinations. For k = 2 the smoke and fuel emission types are 3 while
      // the temperature type is 2, because the first two start at 1 and the last at 0.
      for (uint8_t k = 0; k < 3; ++k) {
        shading->flames_coloring_source = sim::Flames_Coloring_Type(k);
        shading->smoke_coloring_source = sim::Smoke_Coloring_Type(k);
        scene->remap_style = sim::Color_Remap_Style(k);
        emitter->smoke_emission_type = emitter->fuel_emission_type = sim::Component_Emission_Type(k + 1);
        emitter->temperature_emission_type = sim::Component_Emission_Type(k);
        volume->volume_post_process = sim::Volume_Post_Process_Type(k + 1);
        for (Node_Volume_Modulation& m : volume->modulations) {
          m.active = true;
          // Noise is the source for k = 0 and the mask for k = 2; for k = 1 it is neither. The
          // rows of a modulation are thus asked with noise in each of the two places and without
          // it.
          m.source_combustion = k == 0 ? sim::Modulation_Source_Elements_Combustion::Noise
                                       : sim::Modulation_Source_Elements_Combustion::Constant;
          m.mask_source =
              k == 2 ? sim::Masking_Source_Elements_Combustion::Noise : sim::Masking_Source_Elements_Combustion::Height;
        }
        // The style belongs to the scene node alone, so the inner loop asks just that node and the
        // others wait until after it.
        for (uint8_t style = 0; style < 10; ++style) {
          scene->rendering_style = sim::Rendering_Style(style);
          expect_rows_name_parameters(scene, "scene");
        }
        // Names the setting in a failure: "0/1/2" is mode 0 with the switches on and k = 2.
        const std::string what = std::to_string(int(mode)) + "/" + std::to_string(on) + "/" + std::to_string(k);
        // The casts give the list one element type; four different node pointers would not deduce
        // to a common one.
        for (graph::Node* n : {static_cast<graph::Node*>(simulation), static_cast<graph::Node*>(shading),
                               static_cast<graph::Node*>(emitter), static_cast<graph::Node*>(volume)})
          expect_rows_name_parameters(n, what);
      }
    }
}

// ---------------------------------------------------------------- kind checks

using Panel_Slots_Death = Panel_Slots;

TEST_F(Panel_Slots_Death, EachSlotRefusesAnotherKindsNode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* kind;
    std::function<void(graph::Node*)> call;
  };
  // The lambdas hold this list by reference, so it must stay alive until the last case has run.
  Keys rows;
  const Case cases[] = {
      {"Node_Simulation", [&](graph::Node* n) { node_simulation_get_tabs(n, &rows); }},
      {"Node_Simulation", [&](graph::Node* n) { node_simulation_get_parameters(n, "Simulation", &rows); }},
      {"Node_Simulation", [&](graph::Node* n) { node_simulation_update(n); }},
      {"Node_Scene", [&](graph::Node* n) { node_scene_get_parameters(n, "Style", &rows); }},
      {"Node_Shading", [&](graph::Node* n) { node_shading_get_tabs(n, &rows); }},
      {"Node_Shading", [&](graph::Node* n) { node_shading_get_parameters(n, "Lighting", &rows); }},
      {"Node_Shading", [&](graph::Node* n) { node_shading_update(n); }},
      {"Node_Emitter", [&](graph::Node* n) { node_emitter_get_parameters(n, "Emission", &rows); }},
      {"Node_Volume", [&](graph::Node* n) { node_volume_init(n); }},
      {"Node_Volume", [&](graph::Node* n) { node_volume_get_tabs(n, &rows); }},
      {"Node_Volume", [&](graph::Node* n) { node_volume_get_parameters(n, "Post Process", &rows); }},
  };
  // The scene node is the wrong kind for all the slots but its own, and the camera takes its place
  // in that one case.
  auto* camera = add<Node_Camera>();
  auto* scene = add<Node_Scene>();
  for (const Case& c : cases) {
    // A node of a neighbouring scene kind, never the slot's own.
    graph::Node* other = std::string_view(c.kind) == "Node_Scene" ? static_cast<graph::Node*>(camera) : scene;
    EXPECT_DEATH(c.call(other), std::string("Invalid type assertion: node is not a .*") + c.kind) << c.kind;
  }
  // Nothing was appended before the check.
  EXPECT_TRUE(rows.empty());
}

// ---------------------------------------------------------------- snapshot files

class Panel_Snapshot : public Scene_Graph {
 protected:
  // Writes all nodes of the fixture's graph to bytes and reads them back as a separate graph. The
  // caller checks the result for null and deletes it with delete_context.
  graph::Graph_Context* round_trip(serialize::Snapshot_Use use) {
    std::vector<graph::Node*> nodes(ctx->nodes.begin(), ctx->nodes.end());
    auto bytes = serialize::write_graph_snapshot(&registry, {nodes, {}, {}}, use);
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // one. The failure is recorded here and the null return lets the caller stop.
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return nullptr;
    std::vector<uint8_t> copy(bytes->begin(), bytes->end());
    serialize::free_snapshot(*bytes, heap_allocator());
    serialize::Reader r;
    EXPECT_EQ(serialize::reader_init_from_bytes(&r, copy), serialize::Reader_Error::None);
    std::string message;
    serialize::Graph_Result res = serialize::reader_to_graph_context(&r, &registry, &message, {0, 0});
    EXPECT_EQ(res.error, serialize::Reader_Error::None) << message;
    return res.graph;
  }
  // Gives the first node of exactly this kind, or null if the graph has none. The type comparison
  // is what makes the cast valid.
  template <typename T>
  static T* only(graph::Graph_Context* g) {
    for (graph::Node* n : g->nodes)
      if (n->info->type == graph::type_of<T>()) return static_cast<T*>(n);
    return nullptr;
  }
};

TEST_F(Panel_Snapshot, AdvancedModeReloadsWithoutReseeding) {
  auto* simulation = add<Node_Simulation>();
  auto* shading = add<Node_Shading>();
  simulation->adv_mode = shading->adv_mode = true;
  // Lets the switch to advanced mode happen before the edits. The parameters are seeded on that
  // switch, so values written earlier could be overwritten by it.
  graph::update_graph_at_time(ctx, 0);
  simulation->adv_parameters.fuel_OIF = 77;  // edited in advanced mode
  shading->adv_parameters.ao_intensity = 12;
  for (auto use :
       {serialize::Snapshot_Use::Project, serialize::Snapshot_Use::Undo, serialize::Snapshot_Use::Clipboard}) {
    graph::Graph_Context* back = round_trip(use);
    ASSERT_NE(back, nullptr);
    auto* s = only<Node_Simulation>(back);
    auto* h = only<Node_Shading>(back);
    ASSERT_TRUE(s && h);
    // The previous mode has to come back as well. Were it false beside an advanced mode that is
    // on, the next update would see a new switch and seed the parameters again, losing the 77.
    EXPECT_TRUE(s->adv_mode && s->previous_mode);
    EXPECT_TRUE(h->adv_mode && h->previous_mode);
    EXPECT_EQ(s->adv_parameters.fuel_OIF, 77);
    EXPECT_EQ(h->adv_parameters.ao_intensity, 12);
    // The reader has already run one update; another shows that the edited value also holds after
    // loading is over.
    graph::update_graph_at_time(back, 0);
    EXPECT_EQ(s->adv_parameters.fuel_OIF, 77);
    graph::delete_context(back, true);
  }
}

TEST_F(Panel_Snapshot, SimpleModeSetIsRebuiltAfterLoading) {
  auto* simulation = add<Node_Simulation>();
  auto* shading = add<Node_Shading>();
  // The masters are changed and no update is run before saving, so the derived values checked
  // below depend on the update made while loading.
  simulation->master_flame = 100;
  shading->master_ao = 0;
  graph::Graph_Context* back = round_trip(serialize::Snapshot_Use::Project);
  ASSERT_NE(back, nullptr);
  // The reader's one update has run: the derived sets are valid at once.
  EXPECT_NEAR(only<Node_Simulation>(back)->remap_parameters.combustion_fuel_loss, 20, 1e-9);
  // A master of 0 switches the occlusion off, yet its attenuation distance is still filled in,
  // here with 35.
  EXPECT_FALSE(only<Node_Shading>(back)->remap_parameters.ao_active);
  EXPECT_EQ(only<Node_Shading>(back)->remap_parameters.ao_max_attenuation_dl, 35);
  graph::delete_context(back, true);
}

// The update the reader runs exposes the fire colour before links are made:
// the stored pin and its link come back once. (The source is a Color:
// Constant, which the row then asks to replace by a gradient.)
TEST_F(Panel_Snapshot, ExposedFireColorComesBackWithItsLink) {
  auto* simulation = add<Node_Simulation>();
  auto* scene = add<Node_Scene>();
  auto* shading = add<Node_Shading>();
  // By its registered name: the modulator kinds' header and the snapshot
  // headers do not go together in one file.
  const graph::Type_Id color_type = graph::registry_find_type(&registry, "Node_Color");
  // Made through the type found in the registry, so it is handled as a plain graph::Node and the
  // concrete type is not needed.
  graph::Node* color = graph::new_node(&registry, color_type);
  ASSERT_TRUE(graph::add_node_without_selecting(ctx, color));
  link(simulation, "Volume", scene, "Volume");
  link(shading, "Shading", scene, "Shading");
  shading->flames_coloring_source = sim::Flames_Coloring_Type::Exposed_Color_Gradient;
  // This update exposes the "Fire color" pin for the chosen colouring source. The link on the next
  // line looks the pin up by label, so it cannot be made earlier.
  graph::update_graph_at_time(ctx, 0);
  link(color, "Color", shading, "Fire color");
  for (auto use : {serialize::Snapshot_Use::Project, serialize::Snapshot_Use::Undo}) {
    graph::Graph_Context* back = round_trip(use);
    ASSERT_NE(back, nullptr);
    auto* h = only<Node_Shading>(back);
    ASSERT_NE(h, nullptr);
    // Runs the exposing step once more on the loaded graph: it must recognise the pin that is
    // there and not add a second one.
    graph::update_graph_at_time(back, 0);
    int fire_pins = 0;
    for (graph::Input_Pin* p : h->inputs) {
      if (p->info->label != "Fire color") continue;
      ++fire_pins;
      // One link is required before the first is read. An empty list would mean that the stored
      // link was lost, a longer one that it was made twice.
      ASSERT_EQ(p->inputs.size(), 1u);
      EXPECT_EQ(p->inputs[0]->parent->info->type, color_type);
    }
    EXPECT_EQ(fire_pins, 1);
    // Counts the exposed parameters as well as the inputs, so a doubled entry in either list is
    // noticed.
    EXPECT_EQ(h->parameter_pins.size(), 1u);
    const Keys flames = graph::get_node_parameters(h, "Flames");
    // The row starts with the attention prefix because a constant colour is linked where the
    // gradient setting wants a gradient. It therefore also shows that the loaded link is seen by
    // the panel.
    EXPECT_NE(std::find(flames.begin(), flames.end(),
                        "#attention flames_Ramp_color Connect the fire color pin to a gradient node"),
              flames.end());
    graph::delete_context(back, true);
  }
}

TEST_F(Panel_Snapshot, VolumeCurvesKeepNamesLabelsPresetsAndKeys) {
  auto* volume = add<Node_Volume>();
  // Both presets differ from the Ramp_up that the curves start with, so keys read from the file
  // can be told apart from keys that a new node sets up for itself.
  graph::set_curve_preset(volume, 4, graph::Curve_Preset::Ramp_down);
  graph::set_curve_preset(volume, 11, graph::Curve_Preset::All_off);
  for (auto use : {serialize::Snapshot_Use::Project, serialize::Snapshot_Use::Clipboard}) {
    graph::Graph_Context* back = round_trip(use);
    ASSERT_NE(back, nullptr);
    auto* v = only<Node_Volume>(back);
    ASSERT_NE(v, nullptr);
    // Has to hold before the loop indexes both lists by the same number.
    ASSERT_EQ(v->curve_datas.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
      const graph::Curve_Data& a = volume->curve_datas[i];
      const graph::Curve_Data& b = v->curve_datas[i];
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.label, a.label);
      // Choosing another preset replaces a curve's keys but not its default preset, so curves 4
      // and 11 report Ramp_up here like the rest.
      EXPECT_EQ(b.default_preset, graph::Curve_Preset::Ramp_up);
      // Stops before the key loop, which walks both curves with the index of the original one.
      ASSERT_EQ(b.keys.size(), a.keys.size()) << a.name;
      for (size_t k = 0; k < a.keys.size(); ++k) {
        EXPECT_EQ(b.keys[k]->position, a.keys[k]->position) << a.name;
        EXPECT_EQ(b.keys[k]->value, a.keys[k]->value) << a.name;
      }
    }
    // Fixes the position as well as the name: the comparison above would still pass if both graphs
    // had their curves in another order.
    EXPECT_EQ(v->curve_datas[4].name, "remapping_curve_1");
    EXPECT_EQ(v->curve_datas[4].keys.front()->value, 1);  // ramping down, not the preset's ramp up
    EXPECT_EQ(v->curve_datas[11].keys.back()->value, 0);
    graph::delete_context(back, true);
  }
}

}  // namespace
