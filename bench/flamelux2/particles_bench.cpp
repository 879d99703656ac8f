// The set-up's emitter work and the Shape: Particles step: one CPU step of
// four nodes of 256 particles with its GPU stage; the collision pass and
// its read-back alone for 1,024 particles against 8 sphere colliders; and
// the particle-emitter and advection set-up (8 volume emitters with 4
// forces each, 8 particle emitters). The GL cases need a display (Mesa
// llvmpipe under Xvfb will do).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "flamelux2/nodes/node_types.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/types_enums.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/simulator_setup_particles.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux_simulator;
using namespace nodes;

using bench_gl::gl_ready;

// A minimal project, a Simulation linked into a Scene node, next to a simulator context filled by
// hand with matching figures. The benchmarks call single set-up functions directly, so nothing
// else brings the two into agreement: a change to the grid or timestep has to be made in both.
struct Scene {
  // The graph and its nodes are created with a pointer to this registry. The destructor's body
  // deletes them before the members go, so the registry outlives them.
  graph::Registry registry;
  graph::Graph_Context* graph = nullptr;
  flamelux2::Project project;
  std::unique_ptr<Context> ctx = std::make_unique<Context>();
  Node_Simulation* simulation = nullptr;
  Node_Scene* scene = nullptr;

  template <typename T>
  T* add() {
    T* n = graph::new_node<T>(&registry);
    n->on = true;
    if (!graph::add_node_without_selecting(graph, n)) std::abort();
    return n;
  }
  // Links an output of the first node to an input of the second. Pins are found by their label, so
  // the strings must match the labels of the node types exactly.
  void link(graph::Node* a, std::string_view from, graph::Node* b, std::string_view to) {
    graph::Output_Pin* out = nullptr;
    graph::Input_Pin* in = nullptr;
    for (graph::Output_Pin* p : a->outputs)
      if (p->info->label == from) out = p;
    for (graph::Input_Pin* p : b->inputs)
      if (p->info->label == to) in = p;
    graph::link_pin(&registry, out, in);
  }
  Node_Shape_Primitive* sphere(std::array<double, 3> at) {
    auto* p = add<Node_Shape_Primitive>();
    p->shape_active = true;
    p->type = Primitive_Emit_Type::Sphere;
    p->sphere_radius = 2;
    // The previous transform gets the same position, so the sphere counts as standing still and
    // has no velocity from movement.
    p->transform.position = p->previous_transform.position = at;
    return p;
  }

  Scene() {
    register_node_types(&registry);
    graph = graph::new_context(&registry);
    project.graph = graph;
    // The camera is never added to the graph, so deleting the graph does not free it; the
    // destructor deletes it separately.
    project.default_camera = graph::new_node<Node_Camera>(&registry);
    scene = add<Node_Scene>();
    simulation = add<Node_Simulation>();
    simulation->timestep = 60;
    simulation->voxel_size = 1;
    for (auto& n : simulation->num_voxels) n.value = 32;
    link(simulation, "Volume", scene, "Volume");
    Simulation_Context& s = ctx->sim_ctx;
    s.num_voxels = {32, 32, 32};
    s.voxel_size = 1;
    s.timestep = 60;
  }
  ~Scene() {
    graph::delete_context(graph, true);
    graph::delete_node(project.default_camera);
  }

  // The GPU stage's textures and its one program.
  void gpu() {
    // Needs a current GL context, so callers check gl_ready first. The programs and textures made
    // here are released by shutdown_simulator, which the GL benchmarks call before the Scene goes
    // out of scope.
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
    Compile_Options options;
    options.only.set(size_t(Program_Type::Shapes_Particles_Collisions_2));
    splashscreen::Context splash;
    build_programs(*ctx, splash, options);
    init_textures(*ctx);
    resize_volume_textures(*ctx, {32, 32, 32});
  }
  void sphere_colliders(int count) {
    Simulation_Context& s = ctx->sim_ctx;
    // The uniforms are reset but the shape list below is only appended to, while start_shapes
    // counts from 0. The function therefore expects an empty list, that is, one call per Scene,
    // and a count that fits the collider array.
    s.collision_uniforms = {};
    for (int i = 0; i < count; ++i) {
      Distance_Op op;
      op.type = EMIT_TYPE_SPHERE;
      op.rot = op.previous_rot = {0, 0, 0, 1};
      // The centres run along x: eight colliders sit at 4, 7, 10 and so on up to 25, all inside
      // the 32-voxel grid. Previous and current values are equal, so the colliders do not move.
      op.pos = op.previous_pos = {float(4 + 3 * i), 16, 16};
      op.scale = op.previous_scale = 1;
      op.params[0] = 2;
      s.uniforms_distance_ops_colliders.push_back(op);
      Uniforms_Advect_Collider& c = s.collision_uniforms.collider[size_t(i)];
      // Each collider owns exactly one shape, the one pushed just above at the same index.
      c.start_shapes = i, c.num_shapes = 1, c.collider_active = 1, c.velocity_transfer_volume = 1;
      c.flags.add(Advect_Collider_Flags::DO_COLLISIONS);
    }
    s.collision_uniforms.colliderCount = count;
    s.uniforms_distance_ops_colliders_max_depth = 1;
  }
  Node_Shape_Particles* particles(size_t count) {
    auto* n = add<Node_Shape_Particles>();
    n->shape_active = true;
    // With emission off, the particles are the ones added below, and their huge lifetime keeps
    // them from expiring over the short simulated time of a run.
    n->emission = false;
    n->chaos_range = {0, 1};
    n->dragging_pc_range = {0, 0};
    n->impact_decay = 1;
    for (size_t i = 0; i < count; ++i) {
      Particle_CPU p;
      p.init_lifetime = 1e9f;
      p.init_size = p.size = 0.5f;
      // Rows of 24 in the plane z = 16, where the collider centres lie: particle 30 lands at (10,
      // 5, 16). After 24 * 24 = 576 particles the places repeat, so with 1,024 the last 448 share
      // positions with the first ones.
      p.position = {float(4 + i % 24), float(4 + (i / 24) % 24), 16};
      n->simulation_particles.push_back(p);
    }
    return n;
  }
};

void BM_UpdateParticles(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Scene s;
  s.gpu();
  s.sphere_colliders(8);
  for (int i = 0; i < 4; ++i) s.particles(256);
  for (auto _ : state) {
    // The step and the clock are advanced by hand before each call, so every iteration is a new
    // step, 1/60 s after the last.
    s.ctx->sim_ctx.steps += 1;
    s.ctx->sim_ctx.simulation_time += 1.0 / 60;
    flamelux2::do_update_particles(*s.ctx, s.project);
  }
  state.counters["particles"] = double(s.ctx->sim_ctx.uniforms_particles.size());
  shutdown_simulator(*s.ctx);
}
BENCHMARK(BM_UpdateParticles)->Unit(benchmark::kMicrosecond);

void BM_CollisionPassAndReadBack(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Scene s;
  s.gpu();
  s.sphere_colliders(8);
  s.particles(1024);
  for (auto _ : state) flamelux2::shape_particles_collision_pass(*s.ctx, s.project, *s.simulation);
  // Groups of 32 particles; 48 KiB read back per pass.
  state.counters["groups"] = double((1024 + 31) / 32);
  state.SetBytesProcessed(int64_t(state.iterations()) * 49152);
  shutdown_simulator(*s.ctx);
}
BENCHMARK(BM_CollisionPassAndReadBack)->Unit(benchmark::kMicrosecond);

void BM_EmitterAndAdvectionSetup(benchmark::State& state) {
  // No gl_ready check and no gpu() call: this case runs on the graph and the context's CPU-side
  // data alone.
  Scene s;
  for (int i = 0; i < 8; ++i) {
    auto* e = s.add<Node_Emitter>();
    e->active = true;
    s.link(e, "Emitter", s.simulation, "Emitters");
    // Each emitter has a sphere of its own at a different place. With four forces per volume
    // emitter, the graph holds 32 force nodes in all.
    s.link(s.sphere({double(i), 0, 0}), "Shape", e, "Shapes");
    for (int f = 0; f < 4; ++f) {
      auto* force = s.add<Node_Force_Point>();
      force->force_active = true;
      force->mode = Volume_Particle_Mode::Volume;
      s.link(force, "Force", e, "Forces");
    }
    auto* pe = s.add<Node_Particles_Emitter>();
    pe->part_emitter_active = true;
    s.link(pe, "Particle Emitter", s.simulation, "Emitters");
    s.link(s.sphere({0, double(i), 0}), "Shape", pe, "Shape");
  }
  std::vector<graph::Node*> upstream;
  // Collected once, after all links are made, so the walk through the graph is not timed. It
  // starts at the Scene node and reaches the emitters through the Simulation linked to it; a node
  // linked later would be missing from the list.
  graph::get_all_connected_graph_nodes_no_duplicate(s.scene, graph::Direction::INPUTS, &upstream, false);
  for (auto _ : state) {
    flamelux2::setup_particle_emitters(*s.ctx, s.simulation, upstream);
    flamelux2::do_setup_advection(*s.ctx, s.project, s.simulation, upstream);
  }
  state.counters["forces"] = double(s.ctx->sim_ctx.uniforms_forces.size());
  state.counters["records"] = double(s.ctx->sim_ctx.particles_emitters_data.size());
}
BENCHMARK(BM_EmitterAndAdvectionSetup)->Unit(benchmark::kMicrosecond);

}  // namespace
