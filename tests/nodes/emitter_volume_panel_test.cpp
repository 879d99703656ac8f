// The Emitter: Volume and Volume Processing panels: keys by emission type and
// simulation mode, modulation slots and their curves.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "flamelux2/nodes/node_emitter.h"
#include "flamelux2/nodes/node_volume.h"
#include "graph/names.h"
#include "graph/update.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
using flamelux_simulator::Component_Emission_Type;
using flamelux_simulator::Masking_Source_Elements_Combustion;
using flamelux_simulator::Modulation_Source_Elements_Combustion;
using flamelux_simulator::Simulation_Mode;
using flamelux_simulator::Volume_Post_Process_Type;

// ---------------------------------------------------------------- Emitter: Volume

using Emitter_Panel = Scene_Graph;

// Each case builds its own emitter, sets the three emission types and compares the whole ordered
// row list, so a key in the wrong place fails as surely as a missing one. In the expected rows
// Replace brings simple_fuel, Add brings simple_fuel_rate, Add_Clamped brings the rate plus
// fuel_max, and No_Emission leaves just the type row. Smoke and temperature follow the same
// pattern.
TEST_F(Emitter_Panel, EmissionKeysFollowTheSimulationFedAndTheEmissionTypes) {
  // Switched_Off differs from Nothing in that a simulation is linked but its on flag is false.
  // Both must give the same rows.
  enum class Feed { Nothing, Combustion, Colored_Smoke, Switched_Off };
  struct Case {
    const char* what;
    Feed feed;
    // The initializers run temperature, fuel, smoke, whereas the panel lists fuel, smoke,
    // temperature. Keep that in mind when adding a case, since all three share one type and a swap
    // still compiles.
    Component_Emission_Type temperature, fuel, smoke;
    Keys rows;
  };
  using E = Component_Emission_Type;
  // Without a running simulation the rows cover both modes: smoke_primary_color next to the fuel
  // and temperature groups. Combustion drops the colour, and Colored_Smoke drops fuel and
  // temperature. emission_smoothness closes the list in every case.
  const Case cases[] = {
      {"unlinked",
       Feed::Nothing,
       E::Replace,
       E::Add,
       E::Add,
       {"fuel_emission_type", "simple_fuel_rate", "smoke_emission_type", "simple_smoke_rate", "smoke_primary_color",
        "temperature_emission_type", "simple_temperature", "emission_smoothness"}},
      {"combustion defaults",
       Feed::Combustion,
       E::Replace,
       E::Add,
       E::Add,
       {"fuel_emission_type", "simple_fuel_rate", "smoke_emission_type", "simple_smoke_rate",
        "temperature_emission_type", "simple_temperature", "emission_smoothness"}},
      {"coloured smoke",
       Feed::Colored_Smoke,
       E::Replace,
       E::Add,
       E::Add,
       {"smoke_emission_type", "simple_smoke_rate", "smoke_primary_color", "emission_smoothness"}},
      {"simulation off: as unlinked",
       Feed::Switched_Off,
       E::Replace,
       E::Add,
       E::Add,
       {"fuel_emission_type", "simple_fuel_rate", "smoke_emission_type", "simple_smoke_rate", "smoke_primary_color",
        "temperature_emission_type", "simple_temperature", "emission_smoothness"}},
      {"clamped smoke",
       Feed::Combustion,
       E::Replace,
       E::Add,
       E::Add_Clamped,
       {"fuel_emission_type", "simple_fuel_rate", "smoke_emission_type", "simple_smoke_rate", "smoke_max",
        "temperature_emission_type", "simple_temperature", "emission_smoothness"}},
      {"no smoke",
       Feed::Combustion,
       E::Replace,
       E::Add,
       E::No_Emission,
       {"fuel_emission_type", "simple_fuel_rate", "smoke_emission_type", "temperature_emission_type",
        "simple_temperature", "emission_smoothness"}},
      {"every type once",
       Feed::Combustion,
       E::Add_Clamped,
       E::Replace,
       E::Add,
       {"fuel_emission_type", "simple_fuel", "smoke_emission_type", "simple_smoke_rate", "temperature_emission_type",
        "simple_temperature_rate", "temperature_max", "emission_smoothness"}},
      {"replaced smoke, clamped fuel",
       Feed::Combustion,
       E::No_Emission,
       E::Add_Clamped,
       E::Replace,
       {"fuel_emission_type", "simple_fuel_rate", "fuel_max", "smoke_emission_type", "simple_smoke",
        "temperature_emission_type", "emission_smoothness"}},
  };
  for (const Case& c : cases) {
    auto* emitter = add<Node_Emitter>();
    if (c.feed != Feed::Nothing) {
      auto* sim = add<Node_Simulation>();
      // Switched_Off gets Combustion mode here. Its expected rows still contain
      // smoke_primary_color, which a running combustion simulation does not list, so the case can
      // tell a skipped simulation from one that was used.
      sim->simulation_mode =
          c.feed == Feed::Colored_Smoke ? Simulation_Mode::Colored_Smoke : Simulation_Mode::Combustion;
      sim->on = c.feed != Feed::Switched_Off;
      link(emitter, "Emitter", sim, "Emitters");
    }
    emitter->temperature_emission_type = c.temperature;
    emitter->fuel_emission_type = c.fuel;
    emitter->smoke_emission_type = c.smoke;
    EXPECT_EQ(graph::get_node_parameters(emitter, "Emission"), c.rows) << c.what;
    // Empties the graph so the next case starts with no nodes or links. The pointers are copied
    // into a separate vector first, so the list handed over is not the container being emptied.
    // The emitter pointer must not be used after this.
    graph::remove_nodes(ctx, std::vector<graph::Node*>(ctx->nodes.begin(), ctx->nodes.end()));
  }
}

// One node serves all cases. A tab's rows are compared in order, and an unknown tab name must give
// an empty list.
TEST_F(Emitter_Panel, OtherTabs) {
  auto* n = add<Node_Emitter>();
  const Keys visuals_tail = {"emitter_albedo", "emitter_emit_light", "emitter_emissive", "emitter_emissive_intensity"};
  struct Case {
    const char* tab;
    // Written to show_emitter before each query, but the expected rows depend on it just for
    // Visuals.
    bool show;
    Keys rows;
  };
  // shadow_caster is expected while show_emitter is false and disappears once it is true. The four
  // remaining Visuals rows stay the same either way, hence the shared tail.
  Keys with_shadow = {"show_emitter", "shadow_caster"};
  with_shadow.insert(with_shadow.end(), visuals_tail.begin(), visuals_tail.end());
  Keys without_shadow = {"show_emitter"};
  without_shadow.insert(without_shadow.end(), visuals_tail.begin(), visuals_tail.end());
  const Case cases[] = {
      {"Activity", false, {"active", "burst_duration", "burst_interval"}},
      {"Transform", false, {"position", "rotation"}},
      {"Pressure",
       false,
       {"divergence_rate", "divergence_rnd_intensity", "divergence_rnd_scale", "divergence_rnd_seed",
        "divergence_rnd_speed"}},
      {"Forces", false, {"velocity_transfer"}},
      {"Visuals", false, with_shadow},
      {"Visuals", true, without_shadow},
      {"visuals", false, {}},
  };
  // The flag is set anew for each case, so nothing carries over from the one before. The
  // lower-case "visuals" case shows that tab names are matched with regard to case. That last case
  // leaves show_emitter false, so the tightness scan below runs with the shadow_caster row
  // present.
  for (const Case& c : cases) {
    n->show_emitter = c.show;
    EXPECT_EQ(graph::get_node_parameters(n, c.tab), c.rows) << c.tab << " " << c.show;
  }
  // The tightness parameters are listed under no tab.
  for (const std::string& tab : graph::get_node_tabs(n))
    for (const std::string& key : graph::get_node_parameters(n, tab))
      EXPECT_EQ(key.find("tightness"), std::string::npos);
}

// ---------------------------------------------------------------- Volume Processing

using Volume_Panel = Scene_Graph;

// Calls the node kind's own get_tabs through the vtable, which writes the tab names into the
// vector passed by pointer.
Keys tabs_of(graph::Node* n) {
  Keys tabs;
  n->vtable->get_tabs(n, &tabs);
  return tabs;
}

TEST_F(Volume_Panel, NewNodeHasTwelveCurvesThreePerSlot) {
  auto* n = add<Node_Volume>();
  // An assertion rather than an expectation, because the loops below index up to element 11 and
  // must not run on a shorter vector.
  ASSERT_EQ(n->curve_datas.size(), 12u);
  for (int i = 0; i < 4; ++i) {
    // The name carries the zero-based slot number and so is unique across the node, while the
    // label is the same in all four slots.
    const std::pair<std::string, std::string> expected[] = {{fmt::format("per_octave_curve_{}", i), "Per octave curve"},
                                                            {fmt::format("remapping_curve_{}", i), "Remapping curve"},
                                                            {fmt::format("masking_curve_{}", i), "Masking curve"}};
    for (int k = 0; k < 3; ++k) {
      // Curves lie slot by slot, in the order per octave, remapping, masking. For slot 2 the
      // masking curve is at 3 * 2 + 2 = 8 and is called masking_curve_2. The "#curve_data" keys of
      // the modulation tabs use the same numbering.
      const graph::Curve_Data& c = n->curve_datas[size_t(3 * i + k)];
      EXPECT_EQ(c.name, expected[k].first);
      EXPECT_EQ(c.label, expected[k].second);
      EXPECT_EQ(c.default_preset, graph::Curve_Preset::Ramp_up);
      // The preset's keys were set after init: a ramp from (0, 0) to (1, 1).
      ASSERT_EQ(c.keys.size(), 2u) << c.name;
      EXPECT_EQ(c.keys[0]->position, 0);
      EXPECT_EQ(c.keys[0]->value, 0);
      EXPECT_EQ(c.keys[1]->position, 1);
      EXPECT_EQ(c.keys[1]->value, 1);
    }
  }
}

// The expected lists fit one rule: a slot's tab is offered if the slot is active, if the slot just
// before it is active, or if it is the first. With slots 1 and 3 active, 2 and 4 come in as
// followers, so all four show. With slot 4 alone active, 2 and 3 stay hidden and the list has a
// gap.
TEST_F(Volume_Panel, OneInactiveModulationSlotBeyondTheLastActiveIsOffered) {
  struct Case {
    std::array<bool, 4> active;
    Keys modulation_tabs;
  };
  const Case cases[] = {
      {{false, false, false, false}, {"Post Modulation 1"}},
      {{true, false, false, false}, {"Post Modulation 1", "Post Modulation 2"}},
      {{true, false, true, false},
       {"Post Modulation 1", "Post Modulation 2", "Post Modulation 3", "Post Modulation 4"}},
      {{false, true, false, false}, {"Post Modulation 1", "Post Modulation 2", "Post Modulation 3"}},
      {{false, false, false, true}, {"Post Modulation 1", "Post Modulation 4"}},
      {{true, true, true, true}, {"Post Modulation 1", "Post Modulation 2", "Post Modulation 3", "Post Modulation 4"}},
  };
  auto* n = add<Node_Volume>();
  for (const Case& c : cases) {
    // All four flags are overwritten, so one node can be reused without traces of the previous
    // case. Index i is zero-based, while the tab titles count from 1.
    for (size_t i = 0; i < 4; ++i) n->modulations[i].active = c.active[i];
    // Post Process comes first and Slicing Mask last whatever the slots hold; the modulation tabs
    // go in between.
    Keys expected = {"Post Process"};
    expected.insert(expected.end(), c.modulation_tabs.begin(), c.modulation_tabs.end());
    expected.push_back("Slicing Mask");
    EXPECT_EQ(tabs_of(n), expected) << c.active[0] << c.active[1] << c.active[2] << c.active[3];
  }
}

// Builds the expected rows from blocks in a fixed order: head, constant amplitude, noise, ranges,
// mask. Most of the checks call append_modulation directly on a loose slot, and the end of the
// test goes through a node to check how tab titles map to slots.
TEST_F(Volume_Panel, ModulationSlotKeys) {
  using S = Modulation_Source_Elements_Combustion;
  using M = Masking_Source_Elements_Combustion;
  // The noise block is expected once when the source, the mask source or both are Noise. It ends
  // with the preview and the slot's per-octave curve, at index 3 * i.
  auto noise = [](int i) {
    Keys k;
    for (const char* f : {"noise_seed", "noise_size", "noise_position", "noise_speed", "noise_octaves",
                          "noise_lacunarity", "noise_gain"})
      k.push_back(fmt::format("modulations.{}.{}", i, f));
    k.push_back(fmt::format("#noise_preview_{}", i));
    k.push_back(fmt::format("#curve_data{}", 3 * i));
    return k;
  };
  // Turns field names into parameter paths, so "active" for slot 2 becomes "modulations.2.active".
  // Names starting with # are passed through unchanged.
  auto keys = [](int i, std::initializer_list<const char*> fields) {
    Keys k;
    for (const char* f : fields) k.push_back(f[0] == '#' ? std::string(f) : fmt::format("modulations.{}.{}", i, f));
    return k;
  };
  auto head = [&keys](int i) {
    return keys(i, {"active", "source_combustion", "target_combustion", "operator_combustion"});
  };
  // Expected for every active slot. The mask_source row comes at the end because its value decides
  // whether the mask block follows.
  auto ranges = [&keys](int i) {
    Keys k = keys(i, {"source_range", "target_range"});
    k.push_back(fmt::format("#curve_data{}", 3 * i + 1));
    k.push_back(fmt::format("modulations.{}.mask_source", i));
    return k;
  };
  // Follows when mask_source is anything but None, and ends with the slot's masking curve at 3 * i
  // + 2.
  auto mask = [&keys](int i) {
    Keys k = keys(i, {"mask_source_range", "mask_target_range"});
    k.push_back(fmt::format("#curve_data{}", 3 * i + 2));
    return k;
  };
  auto cat = [](std::initializer_list<Keys> parts) {
    Keys out;
    for (const Keys& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    int slot;
    bool active;
    S source;
    M mask_source;
    Keys rows;
  };
  // An inactive slot shows just its active row, even with both sources set to Noise. In the case
  // with swapped ordinals, constant_amplitude is expected and the noise block is not, so code that
  // compared the two enumerations by raw number would fail there.
  const Case cases[] = {
      {0, false, S::Noise, M::Noise, {"modulations.0.active"}},
      {0, true, S::Smoke, M::None, cat({head(0), ranges(0)})},
      {0, true, S::Smoke, M::Noise, cat({head(0), noise(0), ranges(0), mask(0)})},
      {1, true, S::Noise, M::None, cat({head(1), noise(1), ranges(1)})},
      {2, true, S::Constant, M::Smoke, cat({head(2), keys(2, {"constant_amplitude"}), ranges(2), mask(2)})},
      {2, true, S::Constant, M::Noise, cat({head(2), keys(2, {"constant_amplitude"}), noise(2), ranges(2), mask(2)})},
      // The ordinal of one enumeration's Noise means something else in the other.
      {3, true, S(uint8_t(M::Noise)), M(uint8_t(S::Noise)),
       cat({head(3), keys(3, {"constant_amplitude"}), ranges(3), mask(3)})},
      {3, true, S::Smoke, M::Smoke, cat({head(3), ranges(3), mask(3)})},
  };
  for (const Case& c : cases) {
    // Braces give the fields not set below a defined starting value.
    Node_Volume_Modulation slot{};
    slot.active = c.active;
    slot.source_combustion = c.source;
    slot.mask_source = c.mask_source;
    Keys rows;
    // The slot number is passed apart from the slot, since the keys are formed from it. Rows are
    // added to the given vector, which is why each case starts with an empty one.
    append_modulation(c.slot, &rows, slot);
    EXPECT_EQ(rows, c.rows) << c.slot << " " << int(c.source) << " " << int(c.mask_source);
  }
  // Literal values that check the helpers themselves: 3 * 3 + 1 = 10 for remapping and 3 * 3 + 2 =
  // 11 for masking. Each curve is the third entry, after two range keys.
  EXPECT_EQ(ranges(3)[2], "#curve_data10");
  EXPECT_EQ(mask(3)[2], "#curve_data11");

  // Through the node: each tab shows its own slot, present or not in the tabs.
  auto* n = add<Node_Volume>();
  // Title number 1 stands for modulations[0], which is inactive on a new node and therefore yields
  // a single row.
  EXPECT_EQ(graph::get_node_parameters(n, "Post Modulation 1"), Keys{"modulations.0.active"});
  n->modulations[3].active = true;
  n->modulations[3].mask_source = M::Fuel;
  EXPECT_EQ(graph::get_node_parameters(n, "Post Modulation 4"), cat({head(3), ranges(3), mask(3)}));
  // 0 and 5 lie just outside the valid 1 to 4, and 12 catches a parser that reads a single digit.
  // A title without a number or in lower case must not match either.
  for (const char* tab :
       {"Post Modulation 0", "Post Modulation 5", "Post Modulation 12", "Post Modulation", "post process"})
    EXPECT_TRUE(graph::get_node_parameters(n, tab).empty()) << tab;
}

TEST_F(Volume_Panel, PostProcessAndSlicingMask) {
  enum class Feed { Nothing, Combustion, Colored_Smoke };
  using P = Volume_Post_Process_Type;
  struct Case {
    Feed feed;
    P process;
    Keys rows;
  };
  // With no simulation linked, Sharpen lists the same four channels that combustion uses
  // elsewhere: smoke, temperature, flames and fuel. Colored_Smoke keeps smoke and has one
  // colored_smoke key in place of the other three.
  const Case cases[] = {
      {Feed::Nothing, P::None, {"volume_post_process"}},
      {Feed::Colored_Smoke, P::None, {"volume_post_process"}},
      {Feed::Nothing,
       P::Sharpen,
       {"volume_post_process", "sharpen_smoke_intensity", "sharpen_temperature_intensity", "sharpen_flames_intensity",
        "sharpen_fuel_intensity"}},
      {Feed::Colored_Smoke,
       P::Sharpen,
       {"volume_post_process", "sharpen_smoke_intensity", "sharpen_colored_smoke_intensity"}},
      {Feed::Combustion,
       P::Motion_Blur,
       {"volume_post_process", "motionblur_intensity", "smoke_mb_style", "temperature_mb_style", "fuel_mb_style",
        "flames_mb_style"}},
      {Feed::Colored_Smoke,
       P::Motion_Blur,
       {"volume_post_process", "motionblur_intensity", "smoke_mb_style", "colored_smoke_mb_style"}},
      {Feed::Combustion,
       P::Dilate,
       {"volume_post_process", "dilate_smoke", "dilate_temperature", "dilate_flames", "dilate_fuel",
        "dilate_softness"}},
      {Feed::Colored_Smoke,
       P::Dilate,
       {"volume_post_process", "dilate_smoke", "dilate_colored_smoke", "dilate_softness"}},
  };
  for (const Case& c : cases) {
    auto* volume = add<Node_Volume>();
    if (c.feed != Feed::Nothing) {
      auto* sim = add<Node_Simulation>();
      sim->simulation_mode =
          c.feed == Feed::Colored_Smoke ? Simulation_Mode::Colored_Smoke : Simulation_Mode::Combustion;
      // Here the simulation is upstream of the node under test, the reverse of the emitter case,
      // where it is downstream.
      link(sim, "Volume", volume, "Volume");
    }
    volume->volume_post_process = c.process;
    EXPECT_EQ(graph::get_node_parameters(volume, "Post Process"), c.rows) << int(c.feed) << " " << int(c.process);
    // The count alone tells the modes apart: volume_post_process plus four sharpen keys makes 5,
    // against 3 for coloured smoke. The link stays in place, so the change comes from the on flag.
    if (c.feed == Feed::Colored_Smoke && c.process == P::Sharpen) {
      volume->on = false;  // a switched-off volume finds no simulation: combustion keys
      EXPECT_EQ(graph::get_node_parameters(volume, "Post Process").size(), 5u);
    }
    graph::remove_nodes(ctx, std::vector<graph::Node*>(ctx->nodes.begin(), ctx->nodes.end()));
  }
  auto* n = add<Node_Volume>();
  // Six faces with a border and a width each, plus the ramp, make 13 rows. The loop above emptied
  // the graph, so they are read with no simulation present.
  EXPECT_EQ(graph::get_node_parameters(n, "Slicing Mask"),
            (Keys{"x_minus_border", "x_minus_width", "x_plus_border", "x_plus_width", "y_minus_border", "y_minus_width",
                  "y_plus_border", "y_plus_width", "z_minus_border", "z_minus_width", "z_plus_border", "z_plus_width",
                  "border_mask_ramp"}));
}

}  // namespace
