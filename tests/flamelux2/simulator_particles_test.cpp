// Shape: Particles nodes: the CPU step (emission, spawning, motion,
// collisions, walls, removal) and the GPU stage (upload, collision pass,
// read-back).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/types_enums.h"
#include "flamelux2/simulator_setup_particles.h"
#include "flamelux2/simulator_shapes.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "setup_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace flamelux_simulator;
using namespace nodes;
using sim_test::Log_Capture;
using V3 = std::array<float, 3>;
using C = Particles_Collision_Type;

// Checks particle nodes by setting exact state, taking single steps and comparing the particles
// with hand-computed numbers. The fixture makes a 32-cell box with unit voxels and its origin at
// zero, and node() gives an inert particle node, so each test switches on just the effect it
// measures. step() moves the clock and runs the CPU update. The derived GPU fixture adds textures
// and compute programs, and its pass() uploads the particles, runs the collision program and
// writes the feedback fields that the CPU step reads. The CPU tests fill those fields by hand
// instead.
class Particles : public Setup_Test {
 protected:
  void SetUp() override {
    Setup_Test::SetUp();
    // Steps per second: step() advances time by 1/60 s, so a rate of 30 means half a particle per
    // step and a speed of 6 moves 0.1 units.
    simulation->timestep = 60;
    sim().num_voxels = {32, 32, 32};
    sim().voxel_size = 1;
    sim().zero_position_in_units = {0, 0, 0};
    // The rows as start-up makes them; none is built unless a test builds it.
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
  }

  // A node that emits nothing by itself, whose particles live 10 s, have
  // radius 0.5 and feel nothing.
  Node_Shape_Particles* node() {
    // Ranges are set with equal ends so that a spawned particle's life and size are known despite
    // the random draw. Forces, drag, life curves and walls are all off, so a velocity a test sets
    // stays as it is until the test turns something on.
    auto* n = add<Node_Shape_Particles>();
    n->shape_active = true;
    n->emission = false;
    n->spawn_type = Particles_Spawn_Type::Continuous;
    n->spawn_rate = 0;
    // Fixed so that two nodes made here draw alike. The repeatability test relies on this.
    n->seed.value = 3;
    n->transform = {{16, 16, 16}, {0, 0, 0}};
    n->life_range = {10, 10};
    n->size_range = {0.5, 0.5};
    n->dragging_pc_range = {0, 0};
    n->chaos_range = {0, 0};
    n->gravity = 0, n->advection = 0, n->tightness = 0, n->speed_scale = 1;
    n->initial_speed_type = Particles_Initial_Speed_Type::Velocity_Range;
    n->min_speed = n->max_speed = {0, 0, 0};
    n->initial_pos_type = Particles_Initial_Position_Type::Center_Position;
    n->collisions_shapes = C::Ignore;
    for (C* w : {&n->collisions_z_minus, &n->collisions_z_plus, &n->collisions_y_minus, &n->collisions_y_plus,
                 &n->collisions_x_minus, &n->collisions_x_plus})
      *w = C::Ignore;
    n->impact_decay = 1;
    n->size_scale_by_life = n->advection_scale_by_life = n->tightness_scale_by_life = false;
    n->drag_scale_by_life = n->chaos_scale_by_life = false;
    return n;
  }
  // A live particle at `at` moving with `v`.
  static nodes::Particle_CPU particle(V3 at, V3 v = {}) {
    // Drag is left out here: a test that needs it sets `dragging` on the particle itself, since
    // the node's range applies to spawned particles.
    nodes::Particle_CPU p;
    p.init_lifetime = 10;
    p.init_size = p.size = 0.5f;
    p.position = at;
    p.velocity = v;
    return p;
  }
  // One simulation step as the set-up takes it.
  void step() {
    // The counter moves before the update, so the first update sees step 1. Setting it back to 0
    // makes the next call a first step again.
    sim().steps += 1;
    sim().simulation_time += 1.0 / simulation->timestep;
    Log_Capture quiet;  // the collision programs are not built here
    flamelux2::do_update_particles(*ctx, project);
  }
  // Gives the particle count after each of `steps` steps, so a test can pin down the very step on
  // which particles appear.
  std::vector<size_t> counts(Node_Shape_Particles* n, int steps) {
    std::vector<size_t> out;
    for (int i = 0; i < steps; ++i) {
      step();
      out.push_back(n->simulation_particles.size());
    }
    return out;
  }
};

TEST_F(Particles, ContinuousEmissionAccumulates) {
  Node_Shape_Particles* n = node();
  n->emission = true;
  n->spawn_rate = 30;
  // 30 per second over 60 steps is 0.5 a step. The fraction has to carry over from step to step,
  // as rounding each step by itself would give either none or one every time.
  EXPECT_EQ(counts(n, 6), (std::vector<size_t>{0, 1, 1, 2, 2, 3}));
}

TEST_F(Particles, MultiBurstResetsItsTimerWhateverTheOvershoot) {
  simulation->timestep = 10;
  Node_Shape_Particles* n = node();
  n->emission = true;
  n->spawn_type = Particles_Spawn_Type::Multi_Burst;
  n->burst_size.value = 5;
  n->time_between_bursts = 0.15;
  // Steps are 0.1 s. After the burst on step 1 the timer reads 0.1 on step 2 and 0.2 on step 3,
  // which passes 0.15 and fires. It then restarts from zero, so the next burst is on step 5.
  // Carrying over the spare 0.05 would bring it forward to step 4.
  EXPECT_EQ(counts(n, 6), (std::vector<size_t>{5, 5, 10, 10, 15, 15}));
}

TEST_F(Particles, SingleBurstOnceUntilEmissionOrTheFirstStepReturns) {
  Node_Shape_Particles* n = node();
  n->emission = true;
  n->spawn_type = Particles_Spawn_Type::Single_Burst;
  n->burst_size.value = 4;
  EXPECT_EQ(counts(n, 3), (std::vector<size_t>{4, 4, 4}));
  n->emission = false;
  // One step must run with emission off for the node to notice the change. Only then does
  // switching it on again fire a second burst.
  step();
  n->emission = true;
  step();
  EXPECT_EQ(n->simulation_particles.size(), 8u);
  sim().steps = 0;  // the next step is a first step again
  step();
  EXPECT_EQ(n->simulation_particles.size(), 12u);
}

TEST_F(Particles, ANodeHoldsAtMost1024) {
  Node_Shape_Particles* n = node();
  n->simulation_particles.assign(1000, particle({16, 16, 16}));
  n->emission = true;
  n->spawn_type = Particles_Spawn_Type::Single_Burst;
  n->burst_size.value = 100;
  step();
  // Only 24 of the burst of 100 fit beside the 1000 already there.
  EXPECT_EQ(n->simulation_particles.size(), 1024u);
}

TEST_F(Particles, TheSameSeedAndTimeGiveTheSameParticles) {
  // Builds a fresh node with the same settings, rewinds the clock and returns a copy of its
  // particles after five steps. Five steps are 1/12 s, well under the shortest life of 1 s, so the
  // whole burst of 20 is still there to compare.
  auto run = [&] {
    Node_Shape_Particles* n = node();
    n->emission = true;
    n->spawn_type = Particles_Spawn_Type::Single_Burst;
    n->burst_size.value = 20;
    n->initial_pos_type = Particles_Initial_Position_Type::Sphere;
    n->pos_radius = 3;
    n->life_range = {1, 5};
    n->size_range = {0.1, 0.9};
    n->min_speed = {-1, -1, -1}, n->max_speed = {1, 1, 1};
    n->chaos_range = {0, 4};
    n->dragging_pc_range = {0, 1};
    // Both parts of the clock go back: the step count so that the single burst sees a first step,
    // and the time because the random draws depend on it as well as on the seed.
    sim().steps = 0, sim().simulation_time = 2;
    for (int i = 0; i < 5; ++i) step();
    std::vector<nodes::Particle_CPU> out = n->simulation_particles;
    // Takes this node out of the simulation so that the second run has only its own node at work.
    n->disabled = true;
    n->shape_active = false;
    return out;
  };
  const auto a = run();
  const auto b = run();
  ASSERT_EQ(a.size(), 20u);
  ASSERT_EQ(a.size(), b.size());
  // Equal runs alone would also pass if each particle got the same values, so the positions within
  // one run must vary too.
  bool differ = false;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].position, b[i].position) << i;
    EXPECT_EQ(a[i].velocity, b[i].velocity) << i;
    EXPECT_EQ(a[i].init_size, b[i].init_size) << i;
    differ = differ || a[i].position != a[0].position;
  }
  EXPECT_TRUE(differ);  // but not all alike
}

TEST_F(Particles, DeadParticlesStayWhileTheirImpactFades) {
  Node_Shape_Particles* n = node();
  n->impact_decay = 2.0 / 60;  // fades in two steps
  nodes::Particle_CPU dead = particle({16, 16, 16});
  // Past its 10 s life, so only the impact still keeps it in the list.
  dead.current_life = 11;
  dead.impact_intensity = 1;
  n->simulation_particles = {dead, particle({10, 10, 10})};
  step();
  // After one step about half of the impact is left, so the dead particle must still be held.
  EXPECT_EQ(n->simulation_particles.size(), 2u);
  step();
  step();
  ASSERT_EQ(n->simulation_particles.size(), 1u);
  EXPECT_EQ(n->simulation_particles[0].position[0], 10.0f);  // the live one took its place
}

TEST_F(Particles, AnInactiveNodeIsFrozen) {
  Node_Shape_Particles* n = node();
  n->gravity = -10;
  n->simulation_particles = {particle({16, 16, 16}, {1, 0, 0})};
  n->shape_active = false;
  n->emission = true;
  // Would add 10 particles a step if the node were active. Together with the gravity and the
  // starting velocity, this shows that emission, forces and motion all stop.
  n->spawn_rate = 600;
  step();
  ASSERT_EQ(n->simulation_particles.size(), 1u);
  EXPECT_EQ(n->simulation_particles[0].position, (V3{16, 16, 16}));
  EXPECT_EQ(n->simulation_particles[0].velocity, (V3{1, 0, 0}));
}

TEST_F(Particles, AnIgnoredHitSkipsGravityAndTheFluidButNotDragOrWalls) {
  Node_Shape_Particles* n = node();
  n->gravity = -60;
  n->advection = 100, n->tightness = 50;
  n->dragging_pc_range = {1, 1};
  n->collisions_x_plus = C::Collide;
  // Bounce is a percentage: 100 returns the full speed, while the 50 used in the floor test
  // returns half.
  n->collisions_bounce = 100;
  nodes::Particle_CPU hit = particle({31.8f, 16, 16}, {6, 0, 0});
  hit.dragging = 1;
  // The node ignores shape hits, so this flag causes no bounce, but it still keeps gravity and the
  // fluid off the particle for the step.
  hit.feedback_collision = true;
  hit.feedback_velocity = {0, 3, 0};
  // The same particle without the hit, placed mid-box away from the walls. It is the control that
  // shows gravity and the fluid do act at these settings.
  nodes::Particle_CPU free = hit;
  free.feedback_collision = false;
  free.position = {16, 16, 16};
  n->simulation_particles = {hit, free};
  step();
  const nodes::Particle_CPU& a = n->simulation_particles[0];
  // Full drag takes off 0.6 of the speed per second, so one step at 60 leaves 0.99 of it. The 6
  // becomes 5.94 and then turns round to -5.94 at the wall.
  const float drag = 1 - 0.6f / 60;
  EXPECT_FLOAT_EQ(a.velocity[0], -6 * drag);  // dragged, then bounced off the upper x wall
  EXPECT_EQ(a.velocity[1], 0.0f);
  EXPECT_EQ(a.velocity[2], 0.0f);
  // The upper bound of 32 less the radius of 0.5. The particle is put back to touch the wall, not
  // left where its motion took it.
  EXPECT_FLOAT_EQ(a.position[0], 31.5f);
  const nodes::Particle_CPU& b = n->simulation_particles[1];
  EXPECT_LT(b.velocity[2], 0.0f);  // gravity
  EXPECT_GT(b.velocity[1], 0.0f);  // the fluid
}

TEST_F(Particles, FallingOntoTheFloorBounces) {
  Node_Shape_Particles* n = node();
  n->collisions_z_minus = C::Collide_and_Generate_Impacts;
  n->collisions_bounce = 50;
  n->collisions_friction = 0;
  // One step falls 0.2, from 0.55 to 0.35, which is below the 0.5 at which a particle of this
  // radius touches the floor.
  n->simulation_particles = {particle({16, 16, 0.55f}, {0, 0, -12})};
  step();
  const nodes::Particle_CPU& p = n->simulation_particles[0];
  EXPECT_FLOAT_EQ(p.velocity[2], 6);
  EXPECT_FLOAT_EQ(p.position[2], 0.5f);  // lower bound 0 plus the radius
  // A new impact starts at full strength and does not begin to fade within the step that made it.
  EXPECT_EQ(p.impact_intensity, 1.0f);
  // The impact is recorded at the corrected position on the floor, not at the 0.35 the fall
  // reached.
  EXPECT_EQ(p.impact_position, p.position);
  // A kill wall ends it at once.
  n->collisions_z_minus = C::Kill;
  n->simulation_particles = {particle({16, 16, 0.55f}, {0, 0, -12})};
  step();
  EXPECT_TRUE(n->simulation_particles.empty());
}

TEST_F(Particles, AColliderHitBouncesAndTransfers) {
  Node_Shape_Particles* n = node();
  n->collisions_shapes = C::Collide;
  n->collisions_bounce = 100, n->collisions_friction = 0, n->collisions_transfer = 0;
  nodes::Particle_CPU p = particle({16, 16, 16}, {-3, 1, 0});
  p.feedback_collision = true;
  p.feedback_normal = {1, 0, 0};
  // Set a whole unit away from the particle so that the result tells which of the two positions
  // the motion starts from.
  p.feedback_position = {17, 16, 16};
  n->simulation_particles = {p};
  step();
  const nodes::Particle_CPU& q = n->simulation_particles[0];
  // The part of the velocity along the normal is reversed at full bounce. The part along the
  // surface stays at 1 because friction is zero.
  EXPECT_FLOAT_EQ(q.velocity[0], 3);
  EXPECT_FLOAT_EQ(q.velocity[1], 1);
  // The particle is first moved to the contact point, then travels one step with the velocity
  // after the bounce. Starting from its own position would give 16.05.
  EXPECT_FLOAT_EQ(q.position[0], 17 + 3.0f / 60);
}

TEST_F(Particles, LifeCurvesScaleSizeAndDrag) {
  Node_Shape_Particles* n = node();
  n->size_scale_by_life = n->drag_scale_by_life = true;
  for (size_t i = 0; i < 256; ++i) {
    // The tables jump in the middle, so a particle reads clearly different values in the first and
    // second half of its life.
    n->size_scale_life_values[i] = i < 128 ? 0.5f : 2.0f;
    n->drag_scale_life_values[i] = i < 128 ? 0.0f : 1.0f;
  }
  nodes::Particle_CPU young = particle({16, 16, 16}, {6, 0, 0});
  young.dragging = 1;
  nodes::Particle_CPU old = young;
  old.current_life = 9;  // nine tenths of its life: index 229
  n->simulation_particles = {young, old};
  step();
  // The curve multiplies the initial size, 0.5 by 0.5 here and 0.5 by 2 for the old one. The
  // result goes to `size`, leaving `init_size` as the base.
  EXPECT_EQ(n->simulation_particles[0].size, 0.25f);
  EXPECT_EQ(n->simulation_particles[0].velocity[0], 6.0f);  // no drag early in life
  EXPECT_EQ(n->simulation_particles[1].size, 1.0f);
  EXPECT_FLOAT_EQ(n->simulation_particles[1].velocity[0], 6 * (1 - 0.6f / 60));
}

TEST_F(Particles, ConeVelocitiesStayInsideTheCone) {
  for (std::array<double, 3> axis :
       {std::array<double, 3>{1, -1, 1}, std::array<double, 3>{0, 0, 1}, std::array<double, 3>{2, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << axis[0] << " " << axis[1] << " " << axis[2]);
    Node_Shape_Particles* n = node();
    n->emission = true;
    n->spawn_type = Particles_Spawn_Type::Single_Burst;
    n->burst_size.value = 64;
    n->initial_speed_type = Particles_Initial_Speed_Type::Velocity_Cone;
    n->cone_direction = axis;
    n->cone_spread = 30;
    // A fixed speed of 2 keeps the length of each velocity away from zero, which the division
    // below needs. With no forces on, the step leaves the direction as spawned.
    n->emit_min = n->emit_max = 2;
    sim().steps = 0;
    step();
    ASSERT_EQ(n->simulation_particles.size(), 64u);
    const double la = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    bool differ = false;
    for (const nodes::Particle_CPU& p : n->simulation_particles) {
      const V3& v = p.velocity;
      const double lv = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
      // The cosine of the angle between velocity and axis. The spread of 30 degrees is measured
      // from the axis to the edge, so the cosine may not fall below cos 30, about 0.866, apart
      // from rounding.
      const double c = (v[0] * axis[0] + v[1] * axis[1] + v[2] * axis[2]) / (lv * la);
      EXPECT_GE(c, std::cos(30.0 * 3.14159265358979 / 180) - 1e-5);
      differ = differ || v != n->simulation_particles[0].velocity;
    }
    EXPECT_TRUE(differ);
    // Each axis gets a new node, so the old one is retired before the next round.
    n->disabled = true;
    n->shape_active = false;
  }
}

TEST_F(Particles, NothingWithoutExactlyOneSimulation) {
  Node_Shape_Particles* n = node();
  n->emission = true;
  n->spawn_rate = 600;
  auto* second = add<Node_Simulation>();
  second->timestep = 60;
  step();
  // With two enabled simulations the update does nothing, even for a node that emits.
  EXPECT_TRUE(n->simulation_particles.empty());
  second->disabled = true;
  step();
  // 600 a second over 60 steps gives 10. The step spent with two simulations left no debt, or this
  // would be 20.
  EXPECT_EQ(n->simulation_particles.size(), 10u);
}

// ---------------------------------------------------------------- the GPU stage

class Collision_Pass : public Particles {
 protected:
  // The volume textures match the 32-cell box of the base fixture, and no program is built yet.
  // Each test builds or installs the variants it needs.
  void SetUp() override {
    Particles::SetUp();
    init_textures(*ctx);
    resize_volume_textures(*ctx, {32, 32, 32});
  }
  // Compiles just the one variant through the real build path and checks that it produced a
  // program.
  void build(Program_Type type) {
    Compile_Options options;
    options.only.set(size_t(type));
    splashscreen::Context splash;
    build_programs(*ctx, splash, options);
    ASSERT_NE(program_handle(ctx->programs[size_t(type)]), 0u);
  }
  // A stand-in of a variant that marks every entry with `marker`.
  void install_marker(Program_Type type, int marker) {
    // The source goes through fmt, so shader braces are doubled and the single pair takes the
    // marker. The marker comes back in the normal's x, where a test can see which program ran.
    // Groups are 32 wide and may run past the particles, hence the early return on the count.
    sim_test::install_compute(*ctx, type,
                              fmt::format(R"(#version 440 core
layout(local_size_x = 32) in;
struct F {{ vec3 position; float collision; vec3 normal; float d1; vec3 velocity; float d2; }};
layout(std430, binding = 13) writeonly buffer Feedback {{ F feedback[]; }};
uniform int particles_count;
void main() {{
  int i = int(gl_GlobalInvocationID.x);
  if (i >= particles_count) return;
  feedback[i].position = vec3(0.0);
  feedback[i].collision = 0.0;
  feedback[i].normal = vec3({}.0, 0.0, 0.0);
}}
)",
                                          marker));
  }
  // Fills the whole volume with one velocity, so the value read inside it does not depend on where
  // the particle sits or how texels are blended.
  void fill_velocity(sim_test::Vec4 v) {
    const Texture_Swap_Chain& c = ctx->texture(Texture_Name::Velocity);
    const std::vector<sim_test::Vec4> texels(size_t(c.w()) * c.h() * c.d(), v);
    gl::api.TextureSubImage3D(GLuint(get_texture_chain_handle(c, 0)), 0, 0, 0, 0, GLsizei(c.w()), GLsizei(c.h()),
                              GLsizei(c.d()), GL_RGBA, GL_FLOAT, texels.data());
  }
  // Describes one resting sphere: the previous pose equals the present one, so the collider has no
  // motion of its own. The operation list, its depth and the collider table must agree, which is
  // why all three are set together.
  void sphere_collider(V3 at, float r) {
    Distance_Op op;
    op.type = EMIT_TYPE_SPHERE;
    op.rot = op.previous_rot = {0, 0, 0, 1};
    op.pos = op.previous_pos = at;
    op.scale = op.previous_scale = 1;
    op.params[0] = r;
    sim().uniforms_distance_ops_colliders = {op};
    sim().uniforms_distance_ops_colliders_max_depth = 1;
    Uniforms_Colliders& u = sim().collision_uniforms;
    u = {};
    u.colliderCount = 1;
    u.collider[0].num_shapes = 1;
    u.collider[0].collider_active = 1;
    u.collider[0].velocity_transfer_volume = 1;
    u.collider[0].flags.add(Advect_Collider_Flags::DO_COLLISIONS);
  }
  void pass() { flamelux2::shape_particles_collision_pass(*ctx, project, *simulation); }
};

TEST_F(Collision_Pass, WithoutCollidersTheFluidVelocityComesBack) {
  build(Program_Type::Shapes_Particles_Collisions_2);
  fill_velocity({0.5f, -1, 2, 0});
  // The voxel size is held both by the node and by the running simulation, and the test keeps the
  // two equal.
  simulation->voxel_size = 2;
  sim().voxel_size = 2;
  sim().zero_position_in_units = {4, 4, 4};
  Node_Shape_Particles* n = node();
  n->simulation_particles = {particle({10, 8, 6})};
  pass();
  ASSERT_EQ(sim().uniforms_particles.size(), 1u);
  const Particle_GPU& g = sim().uniforms_particles[0];
  // World to grid adds the zero position and divides by the voxel size: (10 + 4) / 2 = 7, (8 + 4)
  // / 2 = 6, (6 + 4) / 2 = 5. The radius is only divided, 0.5 / 2 = 0.25.
  EXPECT_EQ(g.position, (V3{7, 6, 5}));
  EXPECT_EQ(g.size, 0.25f);
  const nodes::Particle_CPU& p = n->simulation_particles[0];
  EXPECT_FALSE(p.feedback_collision);
  EXPECT_EQ(p.feedback_normal, (V3{0, 0, 0}));
  // The texture holds voxels per second, so the read-back multiplies by the voxel size of 2. The
  // position also returns to world units, 7 * 2 - 4 = 10.
  EXPECT_EQ(p.feedback_velocity, (V3{1, -2, 4}));
  EXPECT_EQ(p.feedback_position, (V3{10, 8, 6}));
}

TEST_F(Collision_Pass, ASphereColliderPushesWithinReach) {
  build(Program_Type::Shapes_Particles_Collisions_2);
  sphere_collider({16, 16, 16}, 4);
  Node_Shape_Particles* n = node();
  // The sphere's surface is at x = 12. The first particle is 0.5 away, exactly its radius, and
  // counts as a hit. The second is 3 away and does not.
  n->simulation_particles = {particle({11.5f, 16, 16}), particle({9, 16, 16})};
  pass();
  const nodes::Particle_CPU& near = n->simulation_particles[0];
  EXPECT_TRUE(near.feedback_collision);
  // The normal points out of the sphere towards the particle, here along -x.
  EXPECT_NEAR(near.feedback_normal[0], -1, 1e-3);
  EXPECT_NEAR(near.feedback_normal[1], 0, 1e-3);
  EXPECT_NEAR(near.feedback_normal[2], 0, 1e-3);
  EXPECT_FALSE(n->simulation_particles[1].feedback_collision);
}

// A yield that counts and leaves a buffer of its own on every storage
// binding, as a UI frame may.
int collision_yields = 0;
GLuint foreign_buffer = 0;
void foreign_yield() {
  ++collision_yields;
  // The pass has to bind its own buffers again after a yield, or its next dispatch would use this
  // one.
  for (GLuint b = 0; b < 20; ++b) gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, b, foreign_buffer);
}

// With a yield to make, the pass runs in pieces of whole groups whose
// particles at what their colliders' operations cost stay under the piece
// work, each after a yield, and feeds back what the whole pass does, bit for
// bit: all at their last step in one, one past in two (the last partial),
// one group a piece.
TEST_F(Collision_Pass, CollidersInBoundedPiecesFeedBackTheWholePass) {
  build(Program_Type::Shapes_Particles_Collisions_2);
  fill_velocity({0.5f, -1, 2, 0});
  sphere_collider({16, 16, 16}, 4);
  Node_Shape_Particles* n = node();
  // 100 particles: three groups of 32 and a part, some within reach.
  for (int i = 0; i < 100; ++i)
    n->simulation_particles.push_back(particle({8.0f + 0.16f * float(i), 16 + float(i % 5) - 2, 16}));
  // The limits below are computed from this count, so it is checked first.
  ASSERT_EQ(particle_collider_operations(sim(), Particle_Collider_Pass::Shape_Particles), 8u);
  // The exact cost of all 100 particles. A limit of this size lets them run together. One less
  // leaves room for 99, which rounds down to three whole groups, so 96 run and then the last 4.
  const uint64_t whole = 100 * shape_item_cost(SHAPE_PASS_PARTICLE_COST, 8);
  gl::api.CreateBuffers(1, &foreign_buffer);
  gl::api.NamedBufferData(foreign_buffer, 1 << 16, nullptr, GL_STATIC_DRAW);
  struct Case {
    const char* what;
    bool yields;
    uint64_t piece_work;
    int pieces;
  };
  const Case cases[] = {
      {"no yield to make", false, 1, 1},
      {"all at their last step", true, whole, 1},
      {"one past it", true, whole - 1, 2},
      {"one group a piece", true, 1, 4},
  };
  std::vector<nodes::Particle_CPU> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // What an earlier case fed back is not this one's.
    if (sim().ssbo_particles_feedback != 0)
      gl::api.ClearNamedBufferData(sim().ssbo_particles_feedback, GL_R32F, GL_RED, GL_FLOAT, nullptr);
    ctx->yield = c.yields ? foreign_yield : nullptr;
    ctx->piece_work = c.piece_work;
    collision_yields = 0;
    test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
    pass();
    ctx->yield = nullptr;
    EXPECT_EQ(spy.calls, c.pieces);
    // There is one yield before each piece, but a pass that fits in one piece makes none even when
    // a yield is set.
    EXPECT_EQ(collision_yields, c.pieces > 1 ? c.pieces : 0);
    // The first case, undivided, becomes the reference. It must hold both hits and misses, or the
    // comparisons would prove little.
    if (want.empty()) {
      want = n->simulation_particles;
      int hits = 0;
      for (const nodes::Particle_CPU& p : want) hits += p.feedback_collision ? 1 : 0;
      EXPECT_GT(hits, 0);
      EXPECT_LT(hits, 100);
      EXPECT_NE(want.back().feedback_velocity, (V3{0, 0, 0})) << "the last particle has its feedback";
      continue;
    }
    for (size_t i = 0; i < want.size(); ++i) {
      const nodes::Particle_CPU& p = n->simulation_particles[i];
      EXPECT_EQ(p.feedback_collision, want[i].feedback_collision) << i;
      EXPECT_EQ(p.feedback_velocity, want[i].feedback_velocity) << i;
      EXPECT_EQ(p.feedback_normal, want[i].feedback_normal) << i;
      EXPECT_EQ(p.feedback_position, want[i].feedback_position) << i;
    }
  }
  gl::api.DeleteBuffers(1, &foreign_buffer);
  foreign_buffer = 0;
}

TEST_F(Collision_Pass, TheColliderDepthChoosesTheVariant) {
  const Program_Type variants[] = {
      Program_Type::Shapes_Particles_Collisions_2, Program_Type::Shapes_Particles_Collisions_4,
      Program_Type::Shapes_Particles_Collisions_8, Program_Type::Shapes_Particles_Collisions_16};
  for (int k = 0; k < 4; ++k) install_marker(variants[k], k + 1);
  Node_Shape_Particles* n = node();
  n->simulation_particles = {particle({16, 16, 16})};
  // Each depth takes the smallest variant that covers it: up to 2, 4 and 8 for the first three.
  // The last one takes 9 to 21.
  const std::pair<int64_t, float> rows[] = {{0, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {21, 4}};
  for (auto [depth, marker] : rows) {
    sim().uniforms_distance_ops_colliders_max_depth = depth;
    pass();
    EXPECT_EQ(n->simulation_particles[0].feedback_normal[0], marker) << depth;
  }
  // Too deep for the largest variant, so no collision program runs. The position is changed too,
  // so that a new upload can be told from the previous one.
  sim().uniforms_distance_ops_colliders_max_depth = 22;
  n->simulation_particles[0].position = {3, 3, 3};
  test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  test_support::Gl_Spy<&gl::Api::GetBufferSubData> reads;
  pass();
  EXPECT_EQ(dispatches.calls, 0);
  EXPECT_EQ(reads.calls, 0);
  ASSERT_EQ(sim().uniforms_particles.size(), 1u);  // uploaded all the same
  EXPECT_EQ(sim().uniforms_particles[0].position, (V3{3, 3, 3}));
  // The 4 is from the last row above. With no read-back, the feedback of the earlier pass stays in
  // place.
  EXPECT_EQ(n->simulation_particles[0].feedback_normal[0], 4.0f);  // kept
}

TEST_F(Collision_Pass, OffsetsDeadParticlesAndTheFirst1024) {
  install_marker(Program_Type::Shapes_Particles_Collisions_2, 7);
  Node_Shape_Particles* a = node();
  Node_Shape_Particles* off = node();
  Node_Shape_Particles* b = node();
  off->shape_active = false;
  // An inactive node's particle takes no slot, so the offset of the node after it is still 700.
  off->simulation_particles = {particle({1, 1, 1})};
  a->simulation_particles.assign(700, particle({16, 16, 16}));
  // Dead at 12 s of a 10 s life, but with an impact still fading, so it keeps its slot in the
  // upload.
  a->simulation_particles[1].current_life = 12;
  a->simulation_particles[1].impact_intensity = 0.5f;
  a->simulation_particles[1].impact_stored_size = 2;
  a->impact_scale = 50;
  b->simulation_particles.assign(400, particle({16, 16, 16}));
  // Many operations at depth 1 still run the smallest variant, since the depth and not the number
  // of operations chooses it.
  for (int i = 0; i < 300; ++i) sim().uniforms_distance_ops_colliders.push_back(Distance_Op{});
  sim().uniforms_distance_ops_colliders_max_depth = 1;
  Log_Capture log;
  pass();
  // 700 and 400 make 1100 particles, so the last 76 are cut from the second active node, leaving
  // it 324.
  EXPECT_EQ(sim().uniforms_particles.size(), 1024u);
  EXPECT_EQ(a->particle_offset, 0);
  EXPECT_EQ(off->particle_offset, 700);
  EXPECT_EQ(b->particle_offset, 700);
  // The large negative size marks a particle that is uploaded for its impact alone.
  EXPECT_EQ(sim().uniforms_particles[1].size, -10000.0f);
  // Stored size 2, scaled by 50 percent and by the remaining intensity of 0.5, gives 0.5.
  EXPECT_FLOAT_EQ(sim().uniforms_particles[1].impact_size, 0.5f);
  EXPECT_EQ(b->simulation_particles[323].feedback_normal[0], 7.0f);
  EXPECT_EQ(b->simulation_particles[324].feedback_normal[0], 0.0f);  // beyond the first 1024
  EXPECT_EQ(log.find(Log_Level::WARNING, "Shape: Particles: 76 particles").size(), 1u);
  pass();
  EXPECT_EQ(log.find(Log_Level::WARNING, "Shape: Particles").size(), 1u);  // once
  // The shape walk packs the count the GPU holds.
  std::vector<Distance_Op> ops;
  auto* emitter = add<Node_Emitter>();
  link(b, "Shape", emitter, "Shapes");
  ASSERT_TRUE(flamelux2::distance_op_scan_node_tree(sim(), emitter, ops, nullptr, flamelux2::Shape_Transform{}));
  // The offset sits above the low 16 bits and the count within them. The count is 324, not the
  // node's own 400, so the shape does not reach past the uploaded particles.
  EXPECT_EQ(ops[0].particles_info, 700 * 65536 + 324);
}

}  // namespace
