// The Emitter: Particles node: curves, the emission type of its linked shape,
// tab rows and the hints of its two colours.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "flamelux2/nodes/node_particles_emitter.h"
#include "graph/modulator_nodes.h"
#include "graph/names.h"
#include "graph/overrides.h"
#include "graph/update.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
namespace sim = flamelux_simulator;
using E = sim::Particle_Emission_Type;

// The fixture's add is protected. The lambdas in the shape table reach it through a plain
// Particles_Emitter pointer, which protected access does not allow from the test classes derived
// from this one, so it is made public here.
class Particles_Emitter : public Scene_Graph {
 public:
  // The shape table of one test makes nodes through the fixture.
  using Scene_Graph::add;
};

// Joins the lists in the given order without dropping repeats, so the expected rows can be put
// together from shared and special parts.
Keys cat(std::initializer_list<Keys> parts) {
  Keys out;
  for (const Keys& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Particles_Emitter, SevenCurvesInOrderWithTheirPresets) {
  auto* n = add<Node_Particles_Emitter>();
  struct Curve {
    const char* name;
    const char* label;
    graph::Curve_Preset preset;
    double first_value;
  };
  // The order matters beyond this test: the panel rows name a curve by its index here.
  // "#curve_data3" is the smoke fade and "#curve_data6" the velocity fade.
  const Curve curves[] = {
      {"size_by_life_modulation", "Size by life modulation", graph::Curve_Preset::All_on, 1},
      {"temperature_ramp", "Temperature ramp", graph::Curve_Preset::Ramp_up, 0},
      {"temperature_fade_over_life", "Temperature fade over life", graph::Curve_Preset::Ramp_down, 1},
      {"smoke_fade_over_life", "Smoke fade over life", graph::Curve_Preset::Ramp_down, 1},
      {"fuel_fade_over_life", "Fuel fade over life", graph::Curve_Preset::Ramp_down, 1},
      {"flames_fade_over_life", "Flames fade over life", graph::Curve_Preset::Ramp_down, 1},
      {"velocity_fade_over_life", "Velocity fade over life", graph::Curve_Preset::Ramp_down, 1},
  };
  // Has to hold before the loop indexes the curves.
  ASSERT_EQ(n->curve_datas.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    const graph::Curve_Data& c = n->curve_datas[i];
    EXPECT_EQ(c.name, curves[i].name);
    EXPECT_EQ(c.label, curves[i].label);
    EXPECT_EQ(c.default_preset, curves[i].preset);
    ASSERT_FALSE(c.keys.empty()) << c.name;
    EXPECT_EQ(c.keys.front()->value, curves[i].first_value) << c.name;  // the preset's keys were set
  }
  EXPECT_EQ(graph::get_node_tabs(n), (Keys{"Emission", "Transform", "Freeze", "Life", "Initial forces", "Active forces",
                                           "Collisions", "Shape", "Rendering", "Injection"}));
}

TEST_F(Particles_Emitter, EmissionTypeComesFromTheLinkedShape) {
  using P = sim::Primitive_Emit_Type;
  // The last entry is a value outside the listed primitives. It must fall back to Point, the same
  // answer as for no shape at all.
  const std::pair<P, E> primitives[] = {
      {P::Sphere, E::Sphere},
      {P::Box, E::Box},
      {P::Rounded_Box, E::Rounded_Box},
      {P::Capsule, E::Capsule},
      {P::Torus, E::Torus},
      {P::Cylinder, E::Cylinder},
      {P::Rounded_Cylinder, E::Rounded_Cylinder},
      {P::Tube, E::Tube},
      {P::Cone, E::Cone},
      {P::Rounded_Cone, E::Rounded_Cone},
      {P::Ellipsoid, E::Ellipsoid},
      {P::Hemisphere, E::Hemisphere},
      {P::Spiral, E::Spiral},
      {P(200), E::Point},
  };
  auto* n = add<Node_Particles_Emitter>();
  EXPECT_EQ(particles_emitter_emission_type(n), E::Point);  // nothing linked
  auto* primitive = add<Node_Shape_Primitive>();
  link(primitive, "Shape", n, "Shape");
  for (const auto& [type, emission] : primitives) {
    // No update runs between the change and the question: the type is worked out from the linked
    // node at the moment of the call.
    primitive->type = type;
    EXPECT_EQ(particles_emitter_emission_type(n), emission) << int(type);
  }
  primitive->type = P::Box;
  primitive->on = false;  // a switched-off shape is no shape
  EXPECT_EQ(particles_emitter_emission_type(n), E::Point);
  // Frees the emitter's Shape input first, so the answer below can come from the import node
  // alone.
  graph::unlink_pin(out(primitive, "Shape"), in(n, "Shape"));
  auto* import = add<Node_Import>();
  // An import offers its shape through an output labelled "Geometry", while a primitive uses
  // "Shape". Both go into the same input.
  link(import, "Geometry", n, "Shape");
  EXPECT_EQ(particles_emitter_emission_type(n), E::From_Polygons);
}

TEST_F(Particles_Emitter, EmissionTabFollowsTheShape) {
  // These rows open the tab in all the cases below, and the condition row closes it. Only the part
  // between them depends on the linked shape.
  const Keys head = {"part_emitter_active", "seed", "part_emission_rate", "part_emitter_burst",
                     "part_emission_burst_size"};
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture the test. It is handed to them as
    // the argument, and they add the shape to its graph.
    graph::Node* (*shape)(Particles_Emitter*);
    Keys middle;
  };
  const Case cases[] = {
      {"nothing",
       [](Particles_Emitter*) -> graph::Node* { return nullptr; },
       {"part_emission_jitter", "part_emission_style"}},
      {"box",
       [](Particles_Emitter* t) -> graph::Node* {
         auto* p = t->add<Node_Shape_Primitive>();
         p->type = sim::Primitive_Emit_Type::Box;
         return p;
       },
       {"part_emission_surface", "part_emission_jitter", "part_emission_style"}},
      {"spiral",
       [](Particles_Emitter* t) -> graph::Node* {
         auto* p = t->add<Node_Shape_Primitive>();
         p->type = sim::Primitive_Emit_Type::Spiral;
         return p;
       },
       {"part_emission_jitter", "part_emission_style"}},
      {"switched-off primitive",
       [](Particles_Emitter* t) -> graph::Node* {
         auto* p = t->add<Node_Shape_Primitive>();
         p->on = false;
         return p;
       },
       {"part_emission_jitter", "part_emission_style"}},
      {"import", [](Particles_Emitter* t) -> graph::Node* { return t->add<Node_Import>(); }, {"part_emission_jitter"}},
  };
  for (const Case& c : cases) {
    auto* n = add<Node_Particles_Emitter>();
    if (graph::Node* shape = c.shape(this))
      link(shape, shape->info->type == graph::type_of<Node_Import>() ? "Geometry" : "Shape", n, "Shape");
    // A box has the surface row, a spiral does not, and an import loses the style row too. That
    // makes 5 + 3 + 1 = 9 rows for the box, 8 for the spiral and 7 for the import. A switched-off
    // primitive gives the same 8 rows as no shape.
    EXPECT_EQ(graph::get_node_parameters(n, "Emission"), cat({head, c.middle, {"part_emission_cond"}})) << c.what;
    // Empties the graph for the next case. The node list is copied first because removing nodes
    // changes the list that would otherwise be walked.
    graph::remove_nodes(ctx, std::vector<graph::Node*>(ctx->nodes.begin(), ctx->nodes.end()));
  }
  auto* n = add<Node_Particles_Emitter>();
  // Clumped adds two rows below the style, a count and a size, and the velocity condition adds its
  // reference value at the end of the tab.
  n->part_emission_style = sim::Particle_Emission_Style::Clumped;
  n->part_emission_cond = sim::Particle_Emission_Condition::Velocity_Lower_Than;
  EXPECT_EQ(graph::get_node_parameters(n, "Emission"),
            cat({head,
                 {"part_emission_jitter", "part_emission_style", "part_style_clumped_count", "part_style_clumped_size",
                  "part_emission_cond", "part_emission_velocity_ref"}}));
  // Entangled has a count but no size, and the masking condition needs no further row, so the
  // condition is last again.
  n->part_emission_style = sim::Particle_Emission_Style::Entangled;
  n->part_emission_cond = sim::Particle_Emission_Condition::Inside_Masking_Shape;
  EXPECT_EQ(
      graph::get_node_parameters(n, "Emission"),
      cat({head, {"part_emission_jitter", "part_emission_style", "part_style_entangled_count", "part_emission_cond"}}));
}

TEST_F(Particles_Emitter, InjectionCurvesShowForNonZeroAmounts) {
  auto* n = add<Node_Particles_Emitter>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With the default amounts the fades of smoke, fuel, flames and velocity are hidden. The
  // temperature fade, curve 2, is listed without depending on such an amount.
  EXPECT_EQ(
      graph::get_node_parameters(n, "Injection"),
      (Keys{"part_injection", "part_inject_smoke", "particles_initial_temperature_type", "part_uniform_temperature",
            "#curve_data2", "part_inject_fuel", "part_inject_flames", "part_inject_velocity"}));
  // Negative zero equals zero and must hide the curve as well. NaN is the case that tells
  // comparisons apart: a test for "not equal to 0" would be true for it and show the curve, a test
  // for "greater than 0" would not.
  for (double smoke : {0.0, -0.0, nan}) {
    n->part_inject_smoke = smoke;
    const Keys rows = graph::get_node_parameters(n, "Injection");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "#curve_data3"), 0) << smoke;
  }
  // A very small amount is enough to show a curve. Each curve then follows its own amount: smoke
  // 3, fuel 4, flames 5 and velocity 6. The position-based temperature adds the noise rows and the
  // ramp, curve 1, in place of the uniform temperature.
  n->part_inject_smoke = 0.001;
  n->part_inject_fuel = n->part_inject_flames = n->part_inject_velocity = 50;
  n->particles_initial_temperature_type = sim::Particle_Initial_Temperature_Type::Position_Based;
  EXPECT_EQ(graph::get_node_parameters(n, "Injection"),
            (Keys{"part_injection", "part_inject_smoke", "#curve_data3", "particles_initial_temperature_type",
                  "part_inject_temperature", "particles_noise_frequency", "particles_noise_speed", "#curve_data1",
                  "#curve_data2", "part_inject_fuel", "#curve_data4", "part_inject_flames", "#curve_data5",
                  "part_inject_velocity", "#curve_data6"}));
  n->particles_initial_temperature_type = sim::Particle_Initial_Temperature_Type::Ping_Pong_With_Time;
  const Keys rows = graph::get_node_parameters(n, "Injection");
  // The rows before it are the injection switch, the smoke amount and its curve, the temperature
  // type and the injected temperature, at 0 to 4. One duration row has replaced the two noise
  // rows, so the ramp moves up to index 6.
  EXPECT_EQ(rows[5], "particles_cycle_duration");
  EXPECT_EQ(rows[6], "#curve_data1");
}

TEST_F(Particles_Emitter, ColorHintsTellWhichNodeThePinNeeds) {
  // The four states of a colour pin: not exposed, exposed without a link, linked to a constant
  // colour and linked to a gradient.
  enum Pin { None, Exposed, Constant, Gradient };
  const char* expose = "#label Expose the initial color to use non uniform color";
  const char* connect = "#label Connect initial color to a gradient to use non uniform color";
  const char* single = "#label Connect initial color to a single color node type (not a gradient)";
  struct Case {
    sim::Particle_Initial_Color_Type type;
    Pin pin;
    const char* hint;  // empty: none
  };
  using C = sim::Particle_Initial_Color_Type;
  const Case cases[] = {
      {C::Uniform_Color, None, ""},
      {C::Uniform_Color, Exposed, ""},
      {C::Uniform_Color, Constant, ""},
      {C::Uniform_Color, Gradient, single},
      {C::Position_Based, None, expose},
      {C::Position_Based, Exposed, connect},
      {C::Random_Per_Particle, Constant, connect},
      {C::Velocity_Based, Gradient, ""},
  };
  for (const Case& c : cases) {
    // Each case gets a new node, since pins exposed or linked for one case would change the hints
    // of the next.
    auto* n = add<Node_Particles_Emitter>();
    n->particles_initial_color_type = c.type;
    // Puts the modulation colour into the same situation as the initial one: 0 goes with the
    // uniform colour and 1 with the others. The two hints can then be expected to follow the same
    // rule.
    n->particles_color_filter_type = sim::Particle_Color_Filter_Type(uint8_t(c.type == C::Uniform_Color ? 0 : 1));
    // The pins have to exist before the links below, which look them up by label. In the None
    // state neither is exposed and nothing is linked.
    if (c.pin != None) {
      graph::add_parameter_pin_by_name(n, "particles_initial_color");
      graph::add_parameter_pin_by_name(n, "particles_modulation_color");
    }
    for (const char* pin : {"Initial color", "Modulation color"}) {
      if (c.pin == Constant) link(add<graph::Node_Color>(), "Color", n, pin);
      if (c.pin == Gradient) link(add<graph::Node_Color_Gradient>(), "Color", n, pin);
    }
    const Keys rows = graph::get_node_parameters(n, "Rendering");
    Keys labels;
    for (const std::string& r : rows)
      if (r.starts_with("#label")) labels.push_back(r);
    Keys expected;
    // An empty text means that no hint is expected for either colour, and the list must then be
    // empty.
    if (*c.hint) {
      expected.push_back(c.hint);
      // The modulation colour follows the same rules with its own texts.
      std::string m = c.hint;
      // The three hint texts all contain "initial color", so the search finds it. "Expose the
      // initial color to use ..." becomes "Expose the modulation color to use ...", with the rest
      // unchanged.
      for (auto [from, to] : {std::pair<std::string, std::string>{"initial color", "modulation color"}})
        m.replace(m.find(from), from.size(), to);
      expected.push_back(m);
    }
    // Compares whole lists, so an extra hint fails as well as a missing one, and the hint for the
    // initial colour must come first.
    EXPECT_EQ(labels, expected) << int(c.type) << " " << c.pin;
    graph::remove_nodes(ctx, std::vector<graph::Node*>(ctx->nodes.begin(), ctx->nodes.end()));
  }
}

TEST_F(Particles_Emitter, OtherTabs) {
  auto* n = add<Node_Particles_Emitter>();
  EXPECT_EQ(graph::get_node_parameters(n, "Transform"), (Keys{"position", "rotation"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Initial forces"),
            (Keys{"part_initial_velocity_type", "part_speed_scale", "particles_velocity_transfer",
                  "particles_force_rnd_coherent"}));
  // The velocity cone puts five rows between the velocity type and the speed scale; the three rows
  // after them stay the same.
  n->part_initial_velocity_type = sim::Particles_Initial_Velocity_Type::Velocity_Cone;
  n->part_cone_inherited = true;
  EXPECT_EQ(graph::get_node_parameters(n, "Initial forces"),
            (Keys{"part_initial_velocity_type", "part_cone_inherited", "part_cone_spread", "part_cone_filled",
                  "part_emit_limits", "part_cone_rounding", "part_speed_scale", "particles_velocity_transfer",
                  "particles_force_rnd_coherent"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Shape"),
            (Keys{"part_display_scale", "particles_size_limits", "#curve_data0", "particles_sharpness",
                  "particles_roundness", "particles_render_type"}));
  n->particles_render_type = sim::Particle_Render_Type::Velocity_Aligned_Fixed_Size;
  // Three more than the six rows above. Only the number is checked here, not which rows were
  // added.
  EXPECT_EQ(graph::get_node_parameters(n, "Shape").size(), 9u);
  // Lit, translucent, uniform colours: the default rendering rows.
  EXPECT_EQ(graph::get_node_parameters(n, "Rendering"),
            (Keys{"part_render", "part_type", "part_blend_type", "part_inject_occlusion", "particles_occlusion",
                  "particles_initial_color_type", "particles_initial_color", "particles_color_filter_type",
                  "particles_modulation_color", "particles_alpha", "particles_alpha_att", "particles_color_att"}));
  // Emissive and additive particles swap the two occlusion rows for the light row, lose both alpha
  // rows and gain the colour boost.
  n->part_type = sim::Particle_Type::Emissive;
  n->part_blend_type = sim::Particle_Blend_Type::Additive;
  n->particles_color_filter_type = sim::Particle_Color_Filter_Type::Modulation_Over_Speed;
  // Exposed but not linked, so the hint asks for a gradient instead of asking to expose the
  // colour.
  graph::add_parameter_pin_by_name(n, "particles_modulation_color");
  EXPECT_EQ(
      graph::get_node_parameters(n, "Rendering"),
      (Keys{"part_render", "part_type", "part_blend_type", "part_inject_light", "particles_initial_color_type",
            "particles_initial_color", "particles_color_boost", "particles_color_filter_type",
            "particles_modulation_color", "#label Connect modulation color to a gradient to use non uniform color",
            "particles_filter_speed_limits", "particles_color_filter_flip", "particles_color_att"}));
  // Every key names a parameter, and the fifteen unlisted ones never show.
  const Keys never = {"position_offset", "part_emitter_burst_reset", "part_emission_density", "particles_fading_rate",
                      "part_velocity_fading_rate"};
  // Goes through the tabs in the state the steps above have left: velocity cone, emissive,
  // additive and modulation over speed.
  for (const std::string& tab : graph::get_node_tabs(n))
    for (const std::string& key : graph::get_node_parameters(n, tab)) {
      EXPECT_EQ(std::count(never.begin(), never.end(), key), 0) << key;
      if (!key.starts_with("#")) {
        EXPECT_TRUE(graph::get_parameter_index(n->info, key).has_value()) << key;
      }
    }
  // Tab names are compared with their case: "emission" is not "Emission" and gives no rows instead
  // of falling back to some other tab.
  EXPECT_TRUE(graph::get_node_parameters(n, "emission").empty());
}

using Particles_Emitter_Death = Particles_Emitter;

TEST_F(Particles_Emitter_Death, EachSlotRefusesAnotherKindsNode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Another emitter kind with a similar name. The pattern asks for the full
  // "Node_Particles_Emitter", so the message has to name the kind that the slot belongs to.
  auto* other = add<Node_Emitter>();
  Keys rows;
  // The init slot is checked too, although it normally runs while a node is being made: called on
  // another kind, it must stop instead of setting up curves there.
  EXPECT_DEATH(node_particles_emitter_init(other), "node is not a .*Node_Particles_Emitter");
  EXPECT_DEATH(node_particles_emitter_get_tabs(other, &rows), "node is not a .*Node_Particles_Emitter");
  EXPECT_DEATH(node_particles_emitter_get_parameters(other, "Emission", &rows),
               "node is not a .*Node_Particles_Emitter");
}

}  // namespace
