// Emitting nodes as GPU records: volume emitters and the advection block,
// colliders, particle emitters with their colour ramps and shape links, the
// particle-emitter record, and the force tree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "color_gradient/color_gradient.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "flamelux2/simulator_forces.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/simulator_setup_particles.h"
#include "graph/modulator_nodes.h"
#include "graph/registry.h"
#include "setup_fixture.h"

namespace {

using namespace flamelux_simulator;
using namespace nodes;
using flamelux2::Project;
using graph::Node;
using sim_test::Log_Capture;

// The helpers add nodes with their switches on; advect() and particle_emitters() then run one
// stage of the set-up over what is linked at that moment, and the tests read the resulting records
// from sim().
class Emitters : public Setup_Test {
 protected:
  // The base set-up has to come first, as it provides the Simulation node changed here. Voxel size
  // 1 makes world lengths equal to voxels; tests about the conversion set 0.5 or 0.1 themselves.
  void SetUp() override {
    Setup_Test::SetUp();
    simulation->timestep = 60;
    simulation->voxel_size = 1;
  }

  // The graph is walked from the scene's inputs anew on each call, so links made or cut since the
  // last stage count. A node with no path to the scene is missing from the list.
  std::vector<Node*> upstream() {
    std::vector<Node*> out;
    graph::get_all_connected_graph_nodes_no_duplicate(scene, graph::Direction::INPUTS, &out, false);
    return out;
  }
  void advect() { flamelux2::do_setup_advection(*ctx, project, simulation, upstream()); }
  void particle_emitters() { flamelux2::setup_particle_emitters(*ctx, simulation, upstream()); }

  Node_Emitter* volume_emitter() {
    auto* e = add<Node_Emitter>();
    e->active = true;
    link(e, "Emitter", simulation, "Emitters");
    return e;
  }
  Node_Particles_Emitter* particle_emitter() {
    auto* e = add<Node_Particles_Emitter>();
    e->part_emitter_active = true;
    link(e, "Particle Emitter", simulation, "Emitters");
    return e;
  }
  // A collider on the Simulation node; an unlinked one is handed to the
  // set-up in the upstream list all the same.
  Node_Collider* collider(bool linked) {
    auto* c = add<Node_Collider>();
    c->collider_active = c->do_collisions = true;
    if (linked) link(c, "Collider", simulation, "Colliders");
    return c;
  }
  // Current and previous position are the same, so the sphere is at rest. The node comes back
  // unlinked; the caller picks the pin it feeds, such as "Shapes" or "Mask Shapes".
  Node_Shape_Primitive* sphere_at(std::array<double, 3> at, double r) {
    auto* p = add<Node_Shape_Primitive>();
    p->shape_active = true;
    p->type = Primitive_Emit_Type::Sphere;
    p->sphere_radius = r;
    p->transform.position = p->previous_transform.position = at;
    return p;
  }
  // The order of the calls is the link order on `to`, and the force scan gives its records in that
  // order. Tests that index the records rely on it.
  template <typename T>
  T* force(Volume_Particle_Mode mode, Node* to) {
    auto* f = add<T>();
    f->force_active = true;
    f->mode = mode;
    link(f, "Force", to, "Forces");
    return f;
  }
  // An input pin labelled `label` fed by a colour gradient of one colour.
  graph::Node_Color_Gradient* gradient_into(Node* node, const std::string& label, color_gradient::Color c) {
    // The pin goes on pointing at this info, so the fixture has to own it. Moving the unique_ptr
    // into pin_infos leaves the object at its address.
    auto info = std::make_unique<graph::Pin_Info_Base>();
    info->label = label;
    graph::Input_Pin* in = graph::add_input_pin(node, info.get());
    pin_infos.push_back(std::move(info));
    auto* g = add<graph::Node_Color_Gradient>();
    // A single key makes the ramp one colour from end to end, so a test can read a sample at
    // whichever index it likes.
    g->color_gradient.key_positions = {0.0};
    g->color_gradient.key_colors = {c};
    // The link is made by hand on both pins: each has to list the other, since the graph is
    // followed from inputs to outputs and the other way.
    graph::Output_Pin* out = g->outputs.at(0);
    out->outputs.push_back(in);
    in->inputs.push_back(out);
    return g;
  }
  void TearDown() override {
    Setup_Test::TearDown();
    pin_infos.clear();  // after the pins that point at them
  }

  std::vector<std::unique_ptr<graph::Pin_Info_Base>> pin_infos;
};

// ---------------------------------------------------------------- volume emitters and the advection block

TEST_F(Emitters, EmissionTypesGiveStrengthRateMaxAndTightness) {
  using C = Component_Emission_Type;
  struct Row {
    const char* what;
    C temperature, fuel, smoke;
    std::array<float, 4> t, f, s;  // strength, rate, max, tightness
  };
  // Replace fills strength and tightness, the two Add types fill the rate. The maximum is the
  // node's own for Replace and Add_Clamped, and 100000, in effect no limit, for Add and
  // No_Emission. A type outside the enum gives four zeros, the maximum included.
  const Row rows[] = {
      {"replace temperature, add smoke",
       C::Replace,
       C::No_Emission,
       C::Add,
       {1500, 0, 2000, 1},
       {0, 0, 100000, 0},
       {0, 0.5f, 100000, 0}},
      {"clamped fuel",
       C::No_Emission,
       C::Add_Clamped,
       C::Replace,
       {0, 0, 100000, 0},
       {0, 0.3f, 0.4f, 0},
       {0.2f, 0, 0.6f, 1}},
      {"out of range", C(7), C(9), C::No_Emission, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 100000, 0}},
  };
  Node_Emitter* e = volume_emitter();
  // Temperatures go through unscaled, fuel and smoke as hundredths: a smoke rate of 50 becomes
  // 0.5, a fuel maximum of 40 becomes 0.4. The temperature rate of 7 must not show up in a row,
  // since no row adds temperature.
  e->simple_temperature = 1500, e->simple_temperature_rate = 7, e->temperature_max = 2000;
  e->simple_fuel = 10, e->simple_fuel_rate = 30, e->fuel_max = 40;
  e->simple_smoke = 20, e->simple_smoke_rate = 50, e->smoke_max = 60;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    e->temperature_emission_type = r.temperature, e->fuel_emission_type = r.fuel, e->smoke_emission_type = r.smoke;
    advect();
    const Uniforms_Advect_Emitter& u = sim().advection_uniforms.emitter[0];
    EXPECT_EQ(
        (std::array<float, 4>{u.temperature_strength, u.temperature_rate, u.temperature_max, u.temperature_tightness}),
        r.t);
    for (auto [got, want] :
         {std::pair{std::array<float, 4>{u.fuel_strength, u.fuel_rate, u.fuel_max, u.fuel_tightness}, r.f},
          std::pair{std::array<float, 4>{u.smoke_strength, u.smoke_rate, u.smoke_max, u.smoke_tightness}, r.s}})
      for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
  }
}

TEST_F(Emitters, EmitterFieldsBurstsAndFlags) {
  Node_Emitter* e = volume_emitter();
  // With both at 0 the cycle has no length. The active share must then be 0 rather than NaN, and
  // the emitter still counts as emitting.
  e->burst_duration = e->burst_interval = 0;
  e->divergence_rate = 50, e->velocity_transfer = 20, e->divergence_rnd_intensity = 30;
  e->divergence_rnd_seed.value = 7.9;
  e->emitter_emissive = {1, 0.5, 0.25}, e->emitter_emissive_intensity = 4;
  e->shadow_caster = true;
  e->emitter_emit_light = false;
  advect();
  // This is a copy, so it keeps the first result when advect() writes the record again; it has to
  // be read anew after the second call.
  Uniforms_Advect_Emitter u = sim().advection_uniforms.emitter[0];
  EXPECT_EQ(u.emit_pulse_cycle, 0.0f);
  EXPECT_EQ(u.emit_pulse_active, 0.0f);
  EXPECT_EQ(u.emit_active, 1.0f);
  EXPECT_FLOAT_EQ(u.divergence_rate, 0.5f);
  // A transfer of 20 arrives as 1, while 50 and 30 in the fields beside it arrive as 0.5 and 0.3.
  // This field is not a plain hundredth.
  EXPECT_FLOAT_EQ(u.velocity_transfer, 1.0f);
  EXPECT_FLOAT_EQ(u.divergence_rnd_intensity, 0.3f);
  // The seed is cut off, not rounded: 7.9 gives 7.
  EXPECT_EQ(u.divergence_rnd_seed, 7);
  EXPECT_EQ(u.emitter_emissive, (std::array<float, 3>{0, 0, 0}));  // it emits no light
  EXPECT_EQ(u.flags, Advect_Emitter_Flag_Set{Advect_Emitter_Flags::SHADOW_CASTER});

  e->burst_duration = 1, e->burst_interval = 3;
  e->emitter_emit_light = true;
  // shadow_caster is now off, yet the expected flags below still hold SHADOW_CASTER, so that bit
  // does not follow this one switch alone.
  e->show_emitter = true, e->shadow_caster = false;
  advect();
  u = sim().advection_uniforms.emitter[0];
  EXPECT_FLOAT_EQ(u.emit_pulse_cycle, 4);
  // The active share is the duration over the cycle plus a thousandth, 1 / (1 + 3 + 0.001). The
  // same sum gives 0 / 0.001 = 0 for the empty cycle above.
  EXPECT_FLOAT_EQ(u.emit_pulse_active, 1.0f / 4.001f);
  EXPECT_EQ(u.emitter_emissive, (std::array<float, 3>{4, 2, 1}));
  EXPECT_EQ(u.flags,
            (Advect_Emitter_Flag_Set{Advect_Emitter_Flags::SHOW_EMITTER, Advect_Emitter_Flags::SHADOW_CASTER}));
}

TEST_F(Emitters, SimulationConstants) {
  // This switch selects adv_parameters. The cooling of 50 set on remap_parameters below would give
  // a different factor, so a mix-up of the two sets fails the test.
  simulation->adv_mode = true;
  simulation->adv_parameters.temperature_cooling = 10;
  simulation->adv_parameters.smoke_dissipation = 3;
  simulation->adv_parameters.extinction_smoke_temperature = 2;
  simulation->remap_parameters.temperature_cooling = 50;  // not the active set
  simulation->overall_gravity = 9.81;
  simulation->voxel_size = 0.1;
  simulation->wind_direction = {1, 0, 0};
  simulation->wind_speed = -2;
  simulation->advection_offset = {6, 0, -12};
  sim().steps = 42;
  advect();
  const Uniforms_Advect_Simulation& u = sim().advection_uniforms.sim;
  EXPECT_FLOAT_EQ(u.dt, 1.0f / 60);
  // Cooling is a factor per step: 10 percent a second leaves 0.9, and at 60 steps a second one
  // step leaves 0.9 to the power 1/60, about 0.998246.
  EXPECT_FLOAT_EQ(u.temperature_cooling, 0.99824554f);
  EXPECT_FLOAT_EQ(u.smoke_dissipation, 3.0f / 60);
  EXPECT_FLOAT_EQ(u.extinction_smoke_temperature, 2.001f);
  EXPECT_NEAR(u.overall_gravity, 0.000981f, 1e-9);
  // A negative speed turns the direction round and is passed on as positive: {1, 0, 0} at -2
  // becomes {-1, 0, 0} at 2.
  EXPECT_EQ(u.wind_direction, (std::array<float, 3>{-1, 0, 0}));
  EXPECT_EQ(u.wind_speed, 2.0f);
  EXPECT_FLOAT_EQ(u.advection_offset[0], 1.0f);
  EXPECT_FLOAT_EQ(u.advection_offset[2], -2.0f);
  EXPECT_EQ(u.sim_frame, 42u);
  EXPECT_EQ(u.num_voxels, (std::array<int32_t, 3>{32, 32, 32}));

  // A rate of 0 steps at the 1 Hz floor: one-second rates, none NaN.
  simulation->timestep = 0;
  simulation->wind_speed = 5;
  // A zero vector has no length to normalise by; it has to stay zero and not turn into NaN.
  simulation->wind_direction = {0, 0, 0};
  advect();
  // z refers to the same record as u above, so from the second advect() on u shows the new values
  // as well.
  const Uniforms_Advect_Simulation& z = sim().advection_uniforms.sim;
  EXPECT_EQ(z.dt, 1.0f);
  for (float rate : {z.temperature_cooling, z.force_dissipation_rate, z.smoke_dissipation_rate,
                     z.flames_dissipation_rate, z.fuel_dissipation_rate}) {
    // The two bounds together also reject NaN, for which both comparisons are false.
    EXPECT_GE(rate, 0.0f);
    EXPECT_LE(rate, 1.0f);
  }
  EXPECT_FLOAT_EQ(z.smoke_dissipation, 3.0f);
  EXPECT_EQ(z.wind_direction, (std::array<float, 3>{0, 0, 0}));
}

// Every Timestep the simulation can take is the rate it steps at, below
// 1 Hz too (a project saved at 0.5 Hz steps two seconds at a time, its
// emitters' rates with it); only a rate that cannot be simulated steps at
// 1 Hz, said once in the log.
TEST_F(Emitters, TheTimestepIsTheRateUnlessItCannotBeSimulated) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Row {
    double timestep;
    double used;  // the rate the simulation steps at
    bool said;    // the fallback is said in the log
  } rows[] = {
      {0, 1, true},      {-1, 1, true}, {nan, 1, true}, {inf, 1, true},     {0.25, 0.25, false},
      {0.5, 0.5, false}, {1, 1, false}, {2, 2, false},  {300, 300, false},
  };
  simulation->adv_mode = true;
  simulation->adv_parameters.smoke_dissipation = 3;
  simulation->adv_parameters.temperature_cooling = 10;
  std::map<double, Uniforms_Advect_Simulation> advected;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.timestep);
    simulation->timestep = 60;
    run();  // a usable rate in between: each refused one is said anew
    simulation->timestep = r.timestep;
    // The run at 60 Hz has moved the step count and the clock, so both are set to known values.
    // With playback on and no request pending, the next run() has to take exactly one step, from 4
    // to 5.
    flamelux2::simulation_setup_done = true;
    flamelux2::sim_request = Sim_Request::None;
    project.playing = true;
    sim().steps = 4;
    sim().simulation_time = 10;
    // The capture starts after the run at the usable rate, so it holds what this row's rate causes
    // and nothing from the row before.
    Log_Capture log;
    run();
    EXPECT_EQ(sim().timestep, float(r.used));
    EXPECT_TRUE(sim().should_step);
    EXPECT_EQ(sim().steps, 5);
    // The rate is stored as a float, so the expected time goes through float as well. A Timestep
    // of 0.25 moves the clock from 10 to 14.
    EXPECT_DOUBLE_EQ(sim().simulation_time, 10 + 1.0 / double(float(r.used)));
    const std::vector<std::string> said = log.find(Log_Level::WARNING, "The Simulation node's Timestep");
    EXPECT_EQ(said.size(), r.said ? 1u : 0u);
    // A second frame at the same refused rate must stay quiet. The NaN row is the hard one: NaN is
    // unequal to itself, so a plain comparison with the last refused value would log it again.
    run();
    EXPECT_EQ(log.find(Log_Level::WARNING, "The Simulation node's Timestep").size(), said.size()) << "said again";
    advect();
    const Uniforms_Advect_Simulation& u = sim().advection_uniforms.sim;
    EXPECT_FLOAT_EQ(u.dt, float(1.0 / r.used));
    EXPECT_FLOAT_EQ(u.smoke_dissipation, float(3.0 / r.used));
    // Only usable rates become keys. NaN has no place in the ordering a std::map needs, and its
    // row is one of those with a log line.
    if (!r.said) advected[r.timestep] = u;
  }
  // What a step does differs between 0.5 Hz and 1 Hz: twice the time, and
  // twice the dissipation and cooling in one step.
  const Uniforms_Advect_Simulation &half = advected.at(0.5), &one = advected.at(1);
  EXPECT_FLOAT_EQ(half.dt, 2 * one.dt);
  EXPECT_FLOAT_EQ(half.smoke_dissipation, 2 * one.smoke_dissipation);
  // Cooling multiplies, so a step twice as long squares the factor: 0.9 at 1 Hz, 0.9 x 0.9 = 0.81
  // at 0.5 Hz. The dissipation above is a plain amount and doubles, from 3 to 6.
  EXPECT_FLOAT_EQ(half.temperature_cooling, one.temperature_cooling * one.temperature_cooling);
  EXPECT_NE(half.smoke_dissipation_rate, one.smoke_dissipation_rate);
}

// The Simulation node's forces must not depend on there being an emitter: both point forces are in
// the list, and the range in the record starts at 0.
TEST_F(Emitters, WithoutVolumeEmittersTheSimulationKeepsItsForces) {
  force<Node_Force_Point>(Volume_Particle_Mode::Volume, simulation);
  force<Node_Force_Point>(Volume_Particle_Mode::Volume, simulation);
  advect();
  EXPECT_EQ(sim().advection_uniforms.emitterCount, 0);
  EXPECT_EQ(sim().advection_uniforms_limited.emitterCount, 0);
  EXPECT_EQ(sim().advection_uniforms.sim.start_forces, 0);
  EXPECT_EQ(sim().advection_uniforms.sim.num_forces, 2);
  EXPECT_EQ(sim().uniforms_forces.size(), 2u);
}

TEST_F(Emitters, EmitterForcesArePlacedByTheEmitterInVoxels) {
  simulation->voxel_size = 0.5;
  Node_Emitter* e = volume_emitter();
  // The quarter turn about z takes the force's local (1, 0, 0) to (0, 1, 0). Adding the emitter's
  // position gives (10, 1, 0), and dividing by the voxel size 0.5 gives the (20, 2, 0) expected
  // below.
  e->transform = {{10, 0, 0}, {0, 0, 90}};
  auto* f = force<Node_Force_Line>(Volume_Particle_Mode::Volume_And_Particles, e);
  f->transform.position = {1, 0, 0};
  // This force is linked last but comes first in the list: the Simulation node's own range is
  // written before those of the emitters, so the emitter's range starts at 1.
  auto* own = force<Node_Force_Point>(Volume_Particle_Mode::Volume, simulation);
  own->transform.position = {1, 2, 3};
  advect();
  ASSERT_EQ(sim().uniforms_forces.size(), 2u);
  const Uniforms_Advect& a = sim().advection_uniforms;
  EXPECT_EQ(a.sim.num_forces, 1);
  EXPECT_EQ(sim().uniforms_forces[0].pos, (std::array<float, 3>{2, 4, 6}));
  EXPECT_EQ(a.emitter[0].start_forces, 1);
  EXPECT_EQ(a.emitter[0].num_forces, 1);
  const Force& placed = sim().uniforms_forces[1];
  EXPECT_NEAR(placed.pos[0], 20, 1e-5);
  EXPECT_NEAR(placed.pos[1], 2, 1e-5);
  EXPECT_NEAR(placed.pos[2], 0, 1e-5);
  EXPECT_NEAR(placed.rot.z, std::sqrt(0.5), 1e-6);  // the emitter's turn
  EXPECT_NEAR(placed.rot.w, std::sqrt(0.5), 1e-6);
  // The emitter's forces act on the volume only.
  EXPECT_TRUE(sim().uniforms_particles_forces.empty());
}

// The flag needs both the switch and a collider in the upstream list. The three calls try the
// switch alone, both together, and the collider alone.
TEST_F(Emitters, StickyCollidersOnlyWithAColliderUpstream) {
  simulation->disable_sticky_colliders = true;
  advect();
  EXPECT_FALSE(sim().advection_uniforms.sim.flags.has(Advect_Simulation_Flags::DISABLE_STICKY_COLLIDERS));
  collider(true);
  advect();
  EXPECT_EQ(sim().advection_uniforms.sim.flags,
            Advect_Simulation_Flag_Set{Advect_Simulation_Flags::DISABLE_STICKY_COLLIDERS});
  simulation->disable_sticky_colliders = false;
  advect();
  EXPECT_TRUE(sim().advection_uniforms.sim.flags.empty());
}

TEST_F(Emitters, EmitterShapesGoToVoxelsAndSetTheDepth) {
  simulation->voxel_size = 0.5;
  Node_Emitter* e = volume_emitter();
  link(sphere_at({1, 0, 0}, 2), "Shape", e, "Shapes");
  link(sphere_at({-1, 0, 0}, 1), "Shape", e, "Shapes");
  advect();
  const Uniforms_Advect_Emitter& u = sim().advection_uniforms.emitter[0];
  EXPECT_EQ(u.start_shapes, 0);
  EXPECT_EQ(u.num_shapes, 3);  // two spheres and their union
  ASSERT_EQ(sim().uniforms_distance_ops.size(), 3u);
  EXPECT_FLOAT_EQ(sim().uniforms_distance_ops[0].pos[0], 2.0f);
  // The list holds both spheres and then the union that joins them, so two results are pending at
  // once. That is the depth of 2; a lone shape needs 1.
  EXPECT_EQ(sim().uniforms_distance_ops_max_depth, 2);
}

TEST_F(Emitters, NineVolumeEmittersKeepEightAndNameTheRest) {
  std::vector<Node_Emitter*> emitters;
  for (int i = 0; i < 9; ++i) {
    emitters.push_back(volume_emitter());
    // Distinct labels let the warning be matched to a node further down.
    emitters.back()->label = "E" + std::to_string(i);
  }
  Log_Capture log;
  advect();
  EXPECT_EQ(sim().advection_uniforms.emitterCount, 8);
  EXPECT_EQ(sim().advection_uniforms_limited.emitterCount, 8);
  const auto warnings = log.find(Log_Level::WARNING, "At most 8 Emitter: Volume nodes");
  ASSERT_EQ(warnings.size(), 1u);
  // Once only, for as long as the same nodes are left out.
  advect();
  EXPECT_EQ(log.find(Log_Level::WARNING, "At most 8").size(), 1u);
  // Which one is left out follows the upstream list; it is named.
  int named = 0;
  // The label is searched with its quotes, so it has to stand in the message as a whole name. The
  // sum counts how many of the nine are named, which has to be exactly one.
  for (Node_Emitter* e : emitters) named += warnings[0].find("\"" + e->label + "\"") != std::string::npos;
  EXPECT_EQ(named, 1);
}

// ---------------------------------------------------------------- colliders

TEST_F(Emitters, ColliderTransfersAndFlagsDependOnTheLinkAndMode) {
  using M = Volume_Particle_Mode;
  using F = Advect_Collider_Flags;
  struct Row {
    bool linked;
    M mode;
    float volume, particle;
    bool volume_bit, particle_bit;
  };
  // A transfer of 40 becomes 0.4 on the side the mode selects and 0 on the other. An unlinked
  // collider still gets a record, but with no transfer and neither of the two bits.
  const Row rows[] = {
      {false, M::Particles, 0, 0, false, false},
      {true, M::Particles, 0, 0.4f, false, true},
      {true, M::Volume, 0.4f, 0, true, false},
      {true, M::Volume_And_Particles, 0.4f, 0.4f, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.linked << " " << int(r.mode));
    Node_Collider* c = collider(r.linked);
    c->mode = r.mode;
    c->velocity_transfer = 40;
    c->collider_friction = 25;
    c->collider_emissive = {1, 1, 1}, c->collider_emissive_intensity = 2;
    link(sphere_at({0, 0, 0}, 1), "Shape", c, "Shapes");
    std::vector<Node*> list = upstream();
    // The walk from the scene can't find an unlinked collider, so it is added by hand. This is
    // also why setup_colliders is called directly: advect() would build its own list without it.
    if (!r.linked) list.push_back(c);
    flamelux2::setup_colliders(*ctx, simulation, list);
    // The count of 1 relies on the colliders of earlier rows being disabled at the end of the loop
    // body.
    ASSERT_EQ(sim().collision_uniforms.colliderCount, 1);
    const Uniforms_Advect_Collider& u = sim().collision_uniforms.collider[0];
    EXPECT_FLOAT_EQ(u.velocity_transfer_volume, r.volume);
    EXPECT_FLOAT_EQ(u.velocity_transfer_particle, r.particle);
    EXPECT_EQ(u.flags.has(F::VOLUME_COLLIDER), r.volume_bit);
    EXPECT_EQ(u.flags.has(F::PARTICLE_COLLIDER), r.particle_bit);
    EXPECT_TRUE(u.flags.has(F::DO_COLLISIONS));
    EXPECT_FLOAT_EQ(u.collider_friction, 0.25f);
    EXPECT_EQ(u.collider_emissive, (std::array<float, 3>{2, 2, 2}));
    EXPECT_EQ(u.num_shapes, 1);
    c->disabled = true;  // out of the next row's scene
  }
}

TEST_F(Emitters, CollidersAreCappedAtEightAndKeepTheirDeepestShape) {
  for (int i = 0; i < 9; ++i) {
    Node_Collider* c = collider(true);
    link(sphere_at({double(i), 0, 0}, 1), "Shape", c, "Shapes");
    // One collider in the middle gets two shapes, which takes depth 2. Those after it need 1, so
    // the check below fails if the depth is that of the last collider instead of the largest.
    if (i == 3) link(sphere_at({0, 5, 0}, 1), "Shape", c, "Shapes");
  }
  Log_Capture log;
  advect();
  EXPECT_EQ(sim().collision_uniforms.colliderCount, 8);
  EXPECT_EQ(log.find(Log_Level::WARNING, "At most 8 Collider nodes").size(), 1u);
  EXPECT_EQ(sim().uniforms_distance_ops_colliders_max_depth, 2);
  int32_t next = 0;
  for (int i = 0; i < 8; ++i) {
    // The shape ranges have to follow one another without gaps, and their sum has to equal the
    // length of the list. Operations of the collider that is left out would show up as a surplus
    // at the end.
    EXPECT_EQ(sim().collision_uniforms.collider[size_t(i)].start_shapes, next);
    next += sim().collision_uniforms.collider[size_t(i)].num_shapes;
  }
  EXPECT_EQ(size_t(next), sim().uniforms_distance_ops_colliders.size());
}

// ---------------------------------------------------------------- particle emitters

TEST_F(Emitters, ShapeLinksThatAreOnEachGiveARecord) {
  Node_Particles_Emitter* pe = particle_emitter();
  // The rate is divided by the number of links, 300 / 3 = 100. Switching one shape off below
  // removes its record but does not raise the share of the other two.
  pe->part_emission_rate = 300;
  Node_Shape_Primitive* shapes[3];
  for (auto*& s : shapes) {
    s = sphere_at({0, 0, 0}, 1);
    link(s, "Shape", pe, "Shape");
  }
  shapes[1]->on = false;
  particle_emitters();
  ASSERT_EQ(sim().particles_emitters_data.size(), 2u);
  for (const Particles_Emitter_Data& d : sim().particles_emitters_data) {
    EXPECT_FLOAT_EQ(d.part_emission_rate, 100);  // shared among all three links
    EXPECT_EQ(d.part_emission_type, Particle_Emission_Type::Sphere);
  }
  // Without shape links: one record from a point.
  auto* point = particle_emitter();
  point->part_emission_rate = 10;
  particle_emitters();
  ASSERT_EQ(sim().particles_emitters_data.size(), 3u);
  EXPECT_EQ(sim().particles_emitters_data[2].part_emission_type, Particle_Emission_Type::Point);
  EXPECT_FLOAT_EQ(sim().particles_emitters_data[2].part_emission_rate, 10);
  // The count is of links that give a record: two shapes that are on and one emitter without
  // shapes. The link of the shape that is off is not among them.
  EXPECT_EQ(flamelux2::particle_emitter_records_linked(simulation), 3);
}

// Each record costs a spawn pass over the particle pool a step: the records
// stop at the limit in link order, whatever mix of emitters and shared shapes
// asks for them, and the emitters past it add no mask shapes either. The
// frame's set-up says it once with the file and the limit.
TEST_F(Emitters, RecordsPastTheLimitAreLeftOutInLinkOrder) {
  // The last two rows are worked out for a limit of 64. Ten shapes shared by ten emitters fill 6 x
  // 10 = 60 records, so the seventh emitter keeps 64 - 60 = 4; eight by eight meets the limit
  // exactly. A new limit needs new rows.
  const int64_t most = nodes::PARTICLE_EMITTER_RECORDS_MOST;
  const struct Row {
    const char* name;
    int64_t emitters;
    int64_t shapes;  // shared by every emitter; 0: none linked
    int64_t kept_emitters;
    int64_t kept_of_last;  // records of the last emitter kept
  } rows[] = {
      {"one emitter, a shape link past the limit", 1, most + 1, 1, most},
      {"emitters from a point, one past the limit", most + 1, 0, most, 1},
      {"emitters sharing shapes", 10, 10, 7, most - 60},
      {"at the limit", 8, 8, 8, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The loop goes over a copy of the node list, because remove_node changes the graph's own list
    // while the loop runs.
    for (graph::Node* n : std::vector<graph::Node*>(graph->nodes.begin(), graph->nodes.end()))
      if (graph::node_if<Node_Particles_Emitter>(n) || graph::node_if<Node_Shape_Primitive>(n))
        graph::remove_node(graph, n);
    std::vector<Node_Shape_Primitive*> shapes;
    for (int64_t s = 0; s < row.shapes; ++s) {
      shapes.push_back(sphere_at({0, 0, 0}, 1));
      // The index of the shape is written into its x position, so a record tells which link it
      // came from.
      shapes.back()->position = {double(s), 0, 0};
    }
    std::vector<Node_Particles_Emitter*> pes;
    for (int64_t e = 0; e < row.emitters; ++e) {
      pes.push_back(particle_emitter());
      pes.back()->part_emission_rate = 1000;
      // With the emitter at the origin and unturned, the position in a record is that of the shape
      // alone, and the x value can be read back as the link's index.
      pes.back()->transform.position = pes.back()->transform.rotation = {0, 0, 0};
      for (Node_Shape_Primitive* s : shapes) link(s, "Shape", pes.back(), "Shape");
      // Each emitter gets a mask shape of its own, so emitters that are kept can be told apart by
      // where their range of mask operations starts.
      link(sphere_at({0, 0, 0}, 0.5), "Shape", pes.back(), "Mask Shapes");
    }
    particle_emitters();
    const auto& records = sim().particles_emitters_data;
    // An emitter without shape links still asks for one record, hence the floor of 1. This number
    // is not cut at the limit, unlike the records themselves.
    const int64_t linked = row.emitters * std::max<int64_t>(row.shapes, 1);
    EXPECT_EQ(flamelux2::particle_emitter_records_linked(simulation), linked);
    ASSERT_EQ(int64_t(records.size()), std::min(linked, most));
    // The last record kept is the last emitter's link `kept_of_last - 1`,
    // its rate still shared among all its links.
    const Particles_Emitter_Data& last = records.back();
    if (row.shapes > 0) {
      // In the row with shared shapes the seventh emitter keeps four records, so the last one
      // comes from the shape at x = 3. Its rate is 1000 / 10 = 100, not 1000 / 4.
      EXPECT_EQ(last.position[0], float(row.kept_of_last - 1));
      EXPECT_FLOAT_EQ(last.part_emission_rate, 1000.0f / float(row.shapes));
    }
    // Records of one emitter share its mask range and so its start; the number of different starts
    // is the number of emitters kept.
    std::set<int32_t> starts;
    for (const Particles_Emitter_Data& d : records) starts.insert(d.start_shape);
    EXPECT_EQ(int64_t(starts.size()), row.kept_emitters);
    EXPECT_GT(last.num_shapes, 0);
    // The last record's range has to end where the list ends. Mask operations added for an emitter
    // past the limit would make the list longer.
    EXPECT_EQ(size_t(last.start_shape + last.num_shapes), sim().uniforms_distance_ops_particles.size());
  }
}

TEST_F(Emitters, RecordsPastTheLimitAreSaidOnceWithTheFile) {
  // The path is what the message has to begin with, and the test searches the log by it.
  project.file_path = "/projects/emitters.flare";
  const int64_t most = nodes::PARTICLE_EMITTER_RECORDS_MOST;
  Node_Shape_Primitive* shape = sphere_at({0, 0, 0}, 1);
  const auto add_emitters = [&](int64_t count) {
    // One shape shared by the new emitters gives one record per emitter, so the count passed in is
    // also the number of records added.
    for (int64_t e = 0; e < count; ++e) link(shape, "Shape", particle_emitter(), "Shape");
  };
  Log_Capture log;
  const std::string head = "/projects/emitters.flare: ";
  // Exactly at the limit nothing is left out, so the frame has to stay quiet. The two emitters
  // added next go past it, and three frames in a row may log one line between them.
  add_emitters(most);
  run();
  EXPECT_TRUE(log.find(Log_Level::WARNING, head).empty());
  add_emitters(2);
  for (int frame = 0; frame < 3; ++frame) run();
  const std::vector<std::string> said = log.find(Log_Level::WARNING, head);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], fmt::format("{}{} particle emitter records (one per shape link of each Emitter: Particles node) "
                                 "reach the Simulation node; the particles emit from the first {}; the rest are left "
                                 "out",
                                 head, most + 2, most));
}

TEST_F(Emitters, OneLinksShapeSizesDoNotLeakIntoTheNext) {
  Node_Particles_Emitter* pe = particle_emitter();
  // The sphere is linked first on purpose: its radius of 3 would still be there in the second
  // record if one working copy were filled for both links without being cleared.
  Node_Shape_Primitive* sphere = sphere_at({0, 0, 0}, 3);
  auto* box = add<Node_Shape_Primitive>();
  box->shape_active = true;
  box->type = Primitive_Emit_Type::Box;
  box->box_size = {2, 4, 6};
  link(sphere, "Shape", pe, "Shape");
  link(box, "Shape", pe, "Shape");
  particle_emitters();
  ASSERT_EQ(sim().particles_emitters_data.size(), 2u);
  const Particles_Emitter_Data& b = sim().particles_emitters_data[1];
  EXPECT_EQ(b.part_emission_type, Particle_Emission_Type::Box);
  // The record holds half sizes, so a box of 2 x 4 x 6 arrives as 1, 2, 3.
  EXPECT_EQ(b.part_emission_box_size, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(b.part_emission_sphere_radius, 0.0f);
  EXPECT_EQ(sim().particles_emitters_data[0].part_emission_sphere_radius, 3.0f);
}

TEST_F(Emitters, GradientsOfTheFirstFiveLinksOnly) {
  std::vector<Node_Particles_Emitter*> pes;
  std::vector<graph::Node_Color_Gradient*> gradients;
  for (int i = 0; i < 6; ++i) {
    pes.push_back(particle_emitter());
    gradients.push_back(gradient_into(pes.back(), "Initial color", {0.5, 0.5, 0.5, 1}));
  }
  // The fifth emitter gets a second gradient, to show that both ramps are filled up to the last
  // emitter that is allowed them.
  gradient_into(pes[4], "Modulation color", {1, 0.25, 0, 0.5});
  particle_emitters();
  ASSERT_EQ(sim().particles_emitters_data.size(), 6u);
  const Particles_Emitter_Data& fifth = sim().particles_emitters_data[4];
  EXPECT_TRUE(fifth.has_initial_color_gradient);
  for (size_t i : {size_t(0), size_t(128), size_t(255)}) {
    // Colours go to the record raised to the power 2.2, so 0.5 becomes about 0.2176. Alpha is left
    // as it is, which the 0.5 of the second gradient shows below.
    EXPECT_NEAR(fifth.initial_color_gradient_data.colors[i][0], 0.21764, 1e-5) << i;
    EXPECT_EQ(fifth.initial_color_gradient_data.colors[i][3], 1.0f);
  }
  EXPECT_TRUE(fifth.has_color_over_life_gradient);
  EXPECT_NEAR(fifth.color_over_life_gradient_data.colors[9][1], std::pow(0.25, 2.2), 1e-6);
  EXPECT_EQ(fifth.color_over_life_gradient_data.colors[9][3], 0.5f);
  EXPECT_TRUE(gradients[4]->ready);
  EXPECT_EQ(gradients[4]->colors[200][0], 0.5);  // kept on the node unconverted

  const Particles_Emitter_Data& sixth = sim().particles_emitters_data[5];
  EXPECT_FALSE(sixth.has_initial_color_gradient);
  EXPECT_FALSE(sixth.has_color_over_life_gradient);
  EXPECT_EQ(sixth.initial_color_gradient_data.colors[0][0], 0.0f);
  // Past the fifth emitter the gradient node is not even sampled, so it is not marked ready and
  // the record's colours stay zero.
  EXPECT_FALSE(gradients[5]->ready);
}

// An emitter's gradient is sampled from one sorted order of its keys, and
// sampled again only after its keys change: frames that change nothing sort
// nothing, and the emitter's colours follow the change.
TEST_F(Emitters, GradientsAreSortedOncePerChange) {
  Node_Particles_Emitter* pe = particle_emitter();
  graph::Node_Color_Gradient* g = gradient_into(pe, "Initial color", {0.5, 0.5, 0.5, 1});
  // The keys are stored in descending order on purpose: the white one at 0.75 comes before the
  // black one at 0.25. Sample 0 is black and sample 255 white only if the sorted order is used.
  g->color_gradient.key_positions = {0.75, 0.25};
  g->color_gradient.key_colors = {{1, 1, 1, 1}, {0, 0, 0, 1}};
  // The counter goes on rising from call to call, so the number of sorts in one frame is the
  // difference around it.
  auto sorts_in_frame = [&] {
    const uint64_t before = color_gradient::key_orders_sorted();
    particle_emitters();
    return color_gradient::key_orders_sorted() - before;
  };
  auto colour = [&](size_t i) { return sim().particles_emitters_data.at(0).initial_color_gradient_data.colors[i][0]; };
  EXPECT_EQ(sorts_in_frame(), 1u);
  EXPECT_EQ(colour(0), 0.0f);
  EXPECT_EQ(colour(255), 1.0f);
  EXPECT_EQ(sorts_in_frame(), 0u);
  EXPECT_EQ(colour(255), 1.0f);
  // Key 0 is the one at 0.75, so its colour decides sample 255. The positions stay as they were: a
  // changed colour alone has to bring on a new sampling.
  g->color_gradient.key_colors[0] = {0.5, 0.5, 0.5, 1};
  EXPECT_EQ(sorts_in_frame(), 1u);
  EXPECT_FLOAT_EQ(colour(255), std::pow(0.5f, 2.2f));
  EXPECT_EQ(sorts_in_frame(), 0u);
}

TEST_F(Emitters, MaskShapesAndTheDepthThatOutlivesTheEmitters) {
  Node_Particles_Emitter* pe = particle_emitter();
  pe->transform.position = {0, 0, 0};
  link(sphere_at({1, 0, 0}, 1), "Shape", pe, "Mask Shapes");
  // The two spheres and their union make three operations. With the emitter at the origin, the
  // second sphere's x of 2 becomes 2 / 0.5 = 4 voxels.
  link(sphere_at({2, 0, 0}, 1), "Shape", pe, "Mask Shapes");
  simulation->voxel_size = 0.5;
  particle_emitters();
  ASSERT_EQ(sim().particles_emitters_data.size(), 1u);
  EXPECT_EQ(sim().particles_emitters_data[0].start_shape, 0);
  EXPECT_EQ(sim().particles_emitters_data[0].num_shapes, 3);
  ASSERT_EQ(sim().uniforms_distance_ops_particles.size(), 3u);
  EXPECT_FLOAT_EQ(sim().uniforms_distance_ops_particles[1].pos[0], 4.0f);
  EXPECT_EQ(sim().uniforms_distance_ops_particles_max_depth, 2);

  pe->disabled = true;
  // With its one emitter disabled and unlinked, the set-up empties the records and the mask
  // operations but leaves the depth of 2 from the call before. Code that reads the depth can't
  // take it as a sign that shapes exist.
  graph::unlink_pin(pe->outputs[0], pe->outputs[0]->outputs[0]);
  particle_emitters();
  EXPECT_TRUE(sim().particles_emitters_data.empty());
  EXPECT_TRUE(sim().uniforms_distance_ops_particles.empty());
  EXPECT_EQ(sim().uniforms_distance_ops_particles_max_depth, 2);
}

// ---------------------------------------------------------------- the particle-emitter record

class Emitter_Record : public Emitters {
 protected:
  // The defaults describe an emitter without shape links: link -1 of 1. The record starts zeroed
  // on each call, so a field the set-up does not write reads as 0 and nothing carries over between
  // calls.
  Particles_Emitter_Data record(Node_Particles_Emitter* pe, int32_t link = -1, int32_t links = 1) {
    Particles_Emitter_Data d{};
    flamelux2::setup_particles_emitter_data(sim(), *pe, d, *simulation, link, links);
    return d;
  }
};

TEST_F(Emitter_Record, ConversionsRangesAndCounts) {
  Node_Particles_Emitter* pe = particle_emitter();
  pe->particles_color_filter_type = Particle_Color_Filter_Type::Modulation_Over_Life;
  // The flip swaps the two ends, so the minimum in the record is 0.8 and the maximum 0.2. The
  // minimum being the larger one is how the flip is passed on.
  pe->particles_filter_life_limits = {0.2, 0.8};
  pe->particles_color_filter_flip = true;
  // These percentages are taken from 1, which also swaps them: 30 gives the minimum 0.7 and 10
  // gives the maximum 0.9.
  pe->particles_physics_limits = {10, 30};
  // Counts are rounded with halves away from zero, 2.5 to 3 and -2.5 to -3. The seed further down
  // is cut towards zero instead, -3.7 to -3.
  pe->part_style_entangled_count.value = 2.5;
  pe->part_style_clumped_count.value = -2.5;
  pe->part_cone_spread = 90;
  pe->particles_initial_temperature_type = Particle_Initial_Temperature_Type::Uniform_Temperature;
  // A uniform temperature fills both ends of the range with 900, and the 100 and 200 on the next
  // line have to be ignored until the type changes to random.
  pe->part_uniform_temperature = 900;
  pe->part_inject_temperature = {100, 200};
  pe->seed.value = -3.7;
  pe->part_emission_burst_size = 40;
  Particles_Emitter_Data d = record(pe);
  EXPECT_FLOAT_EQ(d.particles_filter_min, 0.8f);
  EXPECT_FLOAT_EQ(d.particles_filter_max, 0.2f);
  EXPECT_FLOAT_EQ(d.particles_min_physics, 0.7f);
  EXPECT_FLOAT_EQ(d.particles_max_physics, 0.9f);
  EXPECT_EQ(d.part_style_entangled_count, 3);
  EXPECT_EQ(d.part_style_clumped_count, -3);
  EXPECT_FLOAT_EQ(d.part_cone_spread, 1.5707964f);
  EXPECT_EQ(d.part_inject_temperature_min, 900.0f);
  EXPECT_EQ(d.part_inject_temperature_max, 900.0f);
  EXPECT_EQ(d.seed, -3);
  EXPECT_FLOAT_EQ(d.part_emission_burst_size, 40);
  // Without a shape link the quaternion is all zeros, which is not the identity rotation. Code
  // that uses it has to know the record came from no shape.
  EXPECT_EQ(d.rotation_q, (std::array<float, 4>{0, 0, 0, 0}));

  // With this filter type the life limits do not apply, and both read 0 even though the node still
  // holds 0.2 and 0.8.
  pe->particles_color_filter_type = Particle_Color_Filter_Type::Uniform_Color_Modulation;
  pe->particles_initial_temperature_type = Particle_Initial_Temperature_Type::Random_Per_Particle;
  pe->on = false;
  d = record(pe);
  EXPECT_EQ(d.particles_filter_min, 0.0f);
  EXPECT_EQ(d.particles_filter_max, 0.0f);
  EXPECT_EQ(d.part_inject_temperature_min, 100.0f);
  EXPECT_EQ(d.part_inject_temperature_max, 200.0f);
  EXPECT_EQ(d.part_emission_burst_size, 0.0f);  // an emitter that is off emits nothing
}

TEST_F(Emitter_Record, PrimitiveSizesAndPoses) {
  using P = Primitive_Emit_Type;
  using E = Particle_Emission_Type;
  Node_Particles_Emitter* pe = particle_emitter();
  // The emitter's quarter turn takes the shape's offset (1, 0, 0) to (0, 1, 0), and its position
  // makes that (10, 1, 0). The two turns of 90 degrees add up to 180 about z, a quaternion with z
  // = 1.
  pe->transform = {{10, 0, 0}, {0, 0, 90}};
  pe->previous_transform = {{5, 0, 0}, {0, 0, 0}};
  auto* s = add<Node_Shape_Primitive>();
  s->shape_active = true;
  link(s, "Shape", pe, "Shape");
  s->position = {1, 0, 0};
  s->rotation = {0, 0, 90};
  // The previous pose is given separately and without turns, so the shape's y of 2 arrives
  // unchanged and the composed quaternion is the identity, with w = 1.
  s->previous_transform = {{0, 2, 0}, {0, 0, 0}};
  struct Row {
    P type;
    E emits;
    std::function<void(Node_Shape_Primitive&)> set;
    std::function<void(const Particles_Emitter_Data&)> check;
  };
  const std::vector<Row> rows = {
      {P::Box, E::Box,
       [](auto& n) {
         n.box_size = {2, 4, 6};
       },
       [](const auto& d) {
         EXPECT_EQ(d.part_emission_box_size, (std::array<float, 3>{1, 2, 3}));
       }},
      {P::Cylinder, E::Cylinder, [](auto& n) { n.cylinder_height = 2, n.cylinder_radius = 3; },
       [](const auto& d) {
         // The height is doubled from 2 to 4, while the radius goes through as it is. Boxes go the
         // other way and are halved.
         EXPECT_EQ(d.part_emission_cylinder_height, 4.0f);
         EXPECT_EQ(d.part_emission_cylinder_radius, 3.0f);
       }},
      {P::Rounded_Box, E::Rounded_Box,
       [](auto& n) {
         n.rounded_box_size = {2, 2, 2}, n.rounded_box_bevel = 1;
       },
       [](const auto& d) { EXPECT_EQ(d.part_emission_box_bevel, 0.5f); }},
      {P::Spiral, E::Spiral, [](auto& n) { n.spiral_pinching = 50; },
       [](const auto& d) { EXPECT_FLOAT_EQ(d.part_emission_spiral_pinching, 0.5f); }},
      {P::Cone, E::Cone, [](auto& n) { n.cone_radius_one = 1, n.cone_radius_two = 2, n.cone_height = 3; },
       [](const auto& d) {
         // A cone has no fields of its own here: its two radii and its height travel in the three
         // box-size slots, unhalved.
         EXPECT_EQ(d.part_emission_box_size, (std::array<float, 3>{1, 2, 3}));
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.type));
    // One shape node goes through the types in turn, so sizes set for an earlier type are still on
    // it. The pose checks after the switch have to hold whatever the type is.
    s->type = r.type;
    r.set(*s);
    const Particles_Emitter_Data d = record(pe, 0, 1);
    EXPECT_EQ(d.part_emission_type, r.emits);
    r.check(d);
    // The shape's offset turned by the emitter; the turns composed.
    EXPECT_NEAR(d.position[0], 10, 1e-5);
    EXPECT_NEAR(d.position[1], 1, 1e-5);
    EXPECT_NEAR(d.rotation_q[2], 1, 1e-6);  // 180 degrees about z
    EXPECT_EQ(d.rotation, (std::array<float, 3>{0, 0, 90}));
    EXPECT_NEAR(d.previous_position[1], 2, 1e-6);
    EXPECT_NEAR(d.previous_rotation_q[3], 1, 1e-6);
  }
  // Over its link, an inactive shape stops the emission: the rate in the record is 0 although the
  // emitter asks for 50.
  s->shape_active = false;
  pe->part_emission_rate = 50;
  EXPECT_EQ(record(pe, 0, 1).part_emission_rate, 0.0f);
}

TEST_F(Emitter_Record, FlagsRenderAndInjection) {
  Node_Particles_Emitter* pe = particle_emitter();
  pe->part_type = Particle_Type::Lit;
  // Both injections are asked for, but a lit emitter gets no light injection; the occlusion
  // request is kept.
  pe->part_inject_light = pe->part_inject_occlusion = true;
  pe->part_injection = pe->part_render = true;
  pe->part_pause_until_unfreeze = pe->part_unfreeze_with_mask = true;
  Particles_Emitter_Data d = record(pe);
  EXPECT_FALSE(d.part_inject_light);
  EXPECT_TRUE(d.part_inject_occlusion);
  EXPECT_TRUE(d.part_injection);
  EXPECT_FALSE(d.part_render);  // the Simulation's particles reach no scene
  EXPECT_EQ(d.flags, 4 | 8 | 32 | 256 | 1024);

  // Two things change before the second record: the simulation's particles now reach the scene,
  // which rendering needs, and the type becomes emissive. The difference between the two flag
  // values comes from both together.
  link(simulation, "Particles", scene, "Particles");
  pe->part_type = Particle_Type::Emissive;
  d = record(pe);
  EXPECT_TRUE(d.part_render);
  EXPECT_EQ(d.flags, 1 | 2 | 8 | 64 | 256 | 1024);

  // Injection needs the emitter on the Simulation node; the flag bit does not.
  graph::unlink_pin(pe->outputs[0], pe->outputs[0]->outputs[0]);
  d = record(pe);
  EXPECT_FALSE(d.part_injection);
  EXPECT_TRUE(d.flags & 8);
}

TEST_F(Emitter_Record, CurvesByTheirPlace) {
  Node_Particles_Emitter* pe = particle_emitter();
  for (const char* name : {"size_by_life_modulation", "temperature_ramp", "temperature_fade_over_life"})
    graph::add_curve(pe, name, name, graph::Curve_Preset::All_on);
  // The ids 10, 11 and 12 mark the curves by their place in the list. The record takes the first
  // as size, the second as ramp and the third as fade, so a change in the order of the curves
  // changes what they drive.
  for (size_t i = 0; i < 3; ++i) pe->curve_datas[i].unique_id = int64_t(10 + i);
  const Particles_Emitter_Data d = record(pe);
  EXPECT_EQ(d.particles_size_curve, 10);
  EXPECT_EQ(d.part_inject_temperature_ramp, 11);
  EXPECT_EQ(d.part_curve_fade, 12);
  // Without curves the three ids are 0, so 0 has to stay free as the value for no curve.
  graph::deinit_curve_datas(pe);
  const Particles_Emitter_Data none = record(pe);
  EXPECT_EQ(none.particles_size_curve + none.part_inject_temperature_ramp + none.part_curve_fade, 0);
}

// ---------------------------------------------------------------- the force tree

class Force_Tree : public Emitters {
 protected:
  // The mask selects which force modes are collected. Mask shapes need both `ops` and `depth`, so
  // with the defaults the scan gives forces without them.
  std::vector<Force> scan(Node* from, uint32_t mask, std::vector<Distance_Op>* ops = nullptr,
                          int64_t* depth = nullptr) {
    std::vector<Force> out;
    flamelux2::scan_force_node_tree(sim(), *simulation, from, out, ops, depth, mask);
    return out;
  }
};

TEST_F(Force_Tree, ModesChooseTheLists) {
  using M = Volume_Particle_Mode;
  // The force in both modes is linked first, so it has to lead both lists; the other two then
  // follow in one list each, line as type 1 and toroidal as type 4.
  auto* both = force<Node_Force_Point>(M::Volume_And_Particles, simulation);
  auto* volume = force<Node_Force_Line>(M::Volume, simulation);
  auto* particles = force<Node_Force_Toroidal>(M::Particles, simulation);
  both->repel_strength = 1, volume->push_strength = 2, particles->twist_strength = 3;
  const std::vector<Force> v = scan(simulation, flamelux2::FORCE_MODES_VOLUME);
  const std::vector<Force> p = scan(simulation, flamelux2::FORCE_MODES_PARTICLES);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].type, 0);  // link order
  EXPECT_EQ(v[1].type, 1);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].type, 0);
  EXPECT_EQ(p[1].type, 4);
}

TEST_F(Force_Tree, InactiveOffOrHiddenForcesAddNothing) {
  using M = Volume_Particle_Mode;
  auto* f = force<Node_Force_Point>(M::Volume, simulation);
  // The switches are tried one at a time and put back before the next, so an empty result can be
  // laid to a single cause.
  f->force_active = false;
  EXPECT_TRUE(scan(simulation, 3).empty());
  f->force_active = true;
  f->on = false;
  EXPECT_TRUE(scan(simulation, 3).empty());
  f->on = true;
  f->disabled = true;
  EXPECT_TRUE(scan(simulation, 3).empty());
  f->disabled = false;
  // A mode outside the enum has to be refused as such: the scan uses a mask with every bit set, so
  // the mask can't be what keeps the force out.
  f->mode = Volume_Particle_Mode(9);
  EXPECT_TRUE(scan(simulation, 0xffffffff).empty());
  Node_Emitter* e = volume_emitter();
  force<Node_Force_Point>(M::Volume, e);
  EXPECT_EQ(scan(e, 3).size(), 1u);
  e->on = false;
  EXPECT_TRUE(scan(e, 3).empty());
  simulation->on = false;
  // The valid mode is put back, so the Simulation node's own switch is the one thing left that can
  // empty the list.
  f->mode = M::Volume;
  EXPECT_TRUE(scan(simulation, 3).empty());
  auto* vorticles = add<Node_Force_Vorticles>();
  // The scan collects what hangs on the starting node, not the node itself: an active force with
  // nothing linked to it gives an empty list.
  vorticles->vorticles_active = true;
  EXPECT_TRUE(scan(vorticles, 3).empty());
}

TEST_F(Force_Tree, FalloffAndKindParameters) {
  using M = Volume_Particle_Mode;
  simulation->voxel_size = 0.5;
  auto* point = force<Node_Force_Point>(M::Volume, simulation);
  // Without falloff the parameters are the neutral 1, 1, 1, 1, 0, whatever the node says; the
  // distance of 7 and start of 3 below are there to be ignored.
  point->falloff_type = Falloff_Type::None;
  point->falloff_distance = 7, point->falloff_start = 3;
  // A point force has no direction, so its record keeps the identity rotation despite these
  // angles.
  point->transform.rotation = {10, 20, 30};
  // A scale of 0 is raised to 0.0001 before the voxel size is divided by it, which gives 0.5 /
  // 0.0001 = 5000 instead of infinity.
  point->chaos_scale = 0;
  point->chaos_intensity = 50;
  auto* line = force<Node_Force_Line>(M::Volume, simulation);
  line->falloff_type = Falloff_Type::Linear;
  // Lengths are turned into voxels, 2 / 0.5 = 4 and 1 / 0.5 = 2. The 25 percent is taken from 1
  // and leaves 0.75 as the second falloff parameter.
  line->falloff_distance = 2, line->falloff_start = 1, line->falloff_percent = 25;
  line->use_segment = false;
  line->transform.rotation = {0, 0, 90};
  auto* segment = force<Node_Force_Line>(M::Volume, simulation);
  segment->use_segment = true;
  // A line without a segment is marked by -1 in params[8]. A negative length therefore has to be
  // raised to 0, or it could be read as that mark.
  segment->segment_length = -3;
  segment->falloff_type = Falloff_Type::Custom;
  // The exponent is stored as its inverse: 4 gives 0.25, linear gives 1 and cubic gives a third.
  segment->falloff_exponent = 4;
  // The inverse swaps the first two falloff parameters: 40 percent would give 1 and 0.6, and here
  // gives 0.6 and 1.
  segment->falloff_inverse = true;
  segment->falloff_percent = 40;
  segment->falloff_distance = segment->falloff_start = 0;
  auto* torus = force<Node_Force_Toroidal>(M::Volume, simulation);
  // The strengths go into params[0] to params[2] as twist, push, repel. The radius of 2 becomes 2
  // / 0.5 = 4 voxels in params[8], the slot a line uses for its segment.
  torus->twist_strength = 1, torus->push_strength = 2, torus->repel_strength = 3, torus->radius = 2;
  torus->falloff_type = Falloff_Type::Cubic;
  auto* vf = force<Node_Force_Vector_Field>(M::Volume, simulation);
  // The scale becomes 2 / 0.5 = 4 voxels and the strength 50 / 100 = 0.5, while the size goes
  // through as given, without the voxel size.
  vf->scale = 2, vf->strength = 50, vf->size = {1, 2, 3};
  const std::vector<Force> f = scan(simulation, 3);
  ASSERT_EQ(f.size(), 5u);
  auto falloff = [](const Force& x) {
    return std::array<float, 5>{x.params[3], x.params[4], x.params[5], x.params[6], x.params[7]};
  };
  EXPECT_EQ(falloff(f[0]), (std::array<float, 5>{1, 1, 1, 1, 0}));
  EXPECT_EQ((std::array<float, 4>{f[0].rot.x, f[0].rot.y, f[0].rot.z, f[0].rot.w}), (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_FLOAT_EQ(f[0].chaos_params[0], 0.5f / 0.0001f);
  EXPECT_FLOAT_EQ(f[0].chaos_params[2], 0.5f);
  EXPECT_EQ(falloff(f[1]), (std::array<float, 5>{1, 0.75f, 1, 4, 2}));
  EXPECT_EQ(f[1].params[8], -1.0f);
  EXPECT_NEAR(f[1].rot.z, std::sqrt(0.5), 1e-6);
  EXPECT_EQ(f[2].params[8], 0.0f);
  EXPECT_EQ(falloff(f[2]), (std::array<float, 5>{0.6f, 1, 0.25f, 0, 0}));
  EXPECT_EQ(f[3].type, 4);
  EXPECT_EQ((std::array<float, 3>{f[3].params[0], f[3].params[1], f[3].params[2]}), (std::array<float, 3>{1, 2, 3}));
  EXPECT_FLOAT_EQ(f[3].params[5], 1.0f / 3);
  EXPECT_EQ(f[3].params[8], 4.0f);
  EXPECT_EQ(f[4].type, 3);
  EXPECT_EQ(f[4].scale, 4.0f);
  EXPECT_EQ((std::array<float, 4>{f[4].params[0], f[4].params[1], f[4].params[2], f[4].params[3]}),
            (std::array<float, 4>{0.5f, 1, 2, 3}));
  // Each record names its node, by which the arrows find the selected force.
  const graph::Node* nodes_of[] = {point, line, segment, torus, vf};
  // The id sits in a float slot as raw bits, so it is read with bit_cast. A numeric conversion
  // would give a different number.
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(std::bit_cast<uint32_t>(f[i].params[flamelux2::FORCE_NODE_ID_PARAM]), uint32_t(nodes_of[i]->id)) << i;
}

TEST_F(Force_Tree, NoiseSeedWordsIdAndNoChaos) {
  auto make = [&](double seed) {
    auto* n = force<Node_Force_Noise>(Volume_Particle_Mode::Volume, simulation);
    n->seed.value = seed;
    n->octaves.value = 4;
    n->bias = {1, 2, 3};
    n->curl_noise = true;
    return n;
  };
  Node_Force_Noise* first = make(1);
  make(2);
  const std::vector<Force> f = scan(simulation, 3);
  ASSERT_EQ(f.size(), 2u);
  // The first parameter of a noise force is a bit pattern and not a quantity, so it is compared as
  // an integer. Two nodes that differ in their seed have to give different words.
  EXPECT_EQ(std::bit_cast<uint32_t>(f[0].params[0]), 0x040060B7u);
  EXPECT_EQ(std::bit_cast<uint32_t>(f[1].params[0]), 0x0400C16Fu);
  // Noise keeps the node's id in params[8], the slot where other kinds hold a length or radius. It
  // does not use FORCE_NODE_ID_PARAM.
  EXPECT_EQ(std::bit_cast<uint32_t>(f[0].params[8]), uint32_t(first->id));
  EXPECT_EQ(f[0].params[6], 3.0f);
  EXPECT_EQ(f[0].curl_noise, 1u);
  // Noise forces carry no chaos, so these stay zero instead of getting the floored scale a point
  // force has.
  EXPECT_EQ(f[0].chaos_params, (std::array<float, 7>{}));
}

TEST_F(Force_Tree, MaskShapesOnlyWithAListAndADepth) {
  auto* f = force<Node_Force_Point>(Volume_Particle_Mode::Volume, simulation);
  f->show_mask = true;
  link(sphere_at({0, 0, 0}, 1), "Shape", f, "Mask Shapes");
  // The list starts with two operations already in it, so the test can see that new ones are
  // appended and that the force's range starts at 2, not 0.
  std::vector<Distance_Op> ops(2);
  int64_t depth = 0;
  std::vector<Force> out = scan(simulation, 3, &ops, &depth);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start_shapes, 2);
  EXPECT_EQ(out[0].num_shapes, 1);
  EXPECT_EQ(out[0].should_display, 1u);
  EXPECT_EQ(depth, 1);
  // Without a depth to report to, the mask is left out even though a list is given: the force has
  // no shapes and the list stays at the 2 + 1 operations from the first scan.
  out = scan(simulation, 3, &ops, nullptr);
  EXPECT_EQ(out[0].num_shapes, 0);
  EXPECT_EQ(ops.size(), 3u);
}

}  // namespace
