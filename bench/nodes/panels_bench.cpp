// The panel slots of the Simulation, Scene, Shading, Emitter: Volume, Volume
// Processing and Emitter: Particles kinds: one call is get_tabs plus
// get_parameters of every tab, as the graph update's pin clean-up and the
// panel ask them each frame. The nodes sit in a 200-node graph (96 mask
// shapes on the Volume node, 96 forces on the Simulation); with the
// simulation switched off the Shading and Volume searches fail after walking
// the mask shapes. Heap allocations per call are reported next to the time.
// Then the metadata entries of a 128^3 vector field and of the life curves.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "flamelux2/nodes/node_force_vector_field.h"
#include "flamelux2/nodes/node_shape_particles.h"
#include "flamelux2/nodes/node_types.h"
#include "graph/metadata.h"
#include "graph/node.h"
#include "scene.h"
#include "graph/overrides.h"
#include "support/allocation_counter.h"

using namespace nodes;

namespace {

struct Panel_Graph : nodes_bench::Scene {
  Node_Simulation* sim;
  Node_Volume* volume;
  Node_Scene* scene;
  Node_Shading* shading;
  Node_Emitter* emitter;
  Node_Particles_Emitter* particles;

  Panel_Graph() {
    sim = add<Node_Simulation>();
    volume = add<Node_Volume>();
    scene = add<Node_Scene>();
    shading = add<Node_Shading>();
    emitter = add<Node_Emitter>();
    particles = add<Node_Particles_Emitter>();
    link(sim, "Volume", volume, "Volume");
    link(volume, "Volume", scene, "Volume");
    link(shading, "Shading", scene, "Shading");
    link(emitter, "Emitter", sim, "Emitters");
    link(particles, "Particle Emitter", sim, "Emitters");
    for (int i = 0; i < 96; ++i) {
      link(add<Node_Shape_Primitive>(), "Shape", volume, "Mask Shapes");
      link(add<Node_Force_Point>(), "Force", sim, "Forces");
    }
    link(add<Node_Light_Point>(), "Light", shading, "Lights");
    link(add<Node_Light_Ambient>(), "Light", shading, "Lights");
    link(add<Node_Light_Directional>(), "Light", shading, "Lights");
    // Busy settings: advanced modes, a remapped scene, every modulation slot.
    sim->adv_mode = shading->adv_mode = true;
    sim->visual_enable = true;
    shading->flames_coloring_source = flamelux_simulator::Flames_Coloring_Type::Exposed_Color_Gradient;
    graph::add_parameter_pin_by_name(shading, "flames_Ramp_color");
    scene->rendering_style = flamelux_simulator::Rendering_Style::Colored_thick_strokes;
    scene->remap_style = flamelux_simulator::Color_Remap_Style::Use_as_palette;
    volume->volume_post_process = flamelux_simulator::Volume_Post_Process_Type::Dilate;
    for (Node_Volume_Modulation& m : volume->modulations) {
      m.active = true;
      m.source_combustion = flamelux_simulator::Modulation_Source_Elements_Combustion::Noise;
      m.mask_source = flamelux_simulator::Masking_Source_Elements_Combustion::Smoke;
    }
  }
};

enum Kind : int64_t { Simulation, Scene, Shading, Emitter, Volume, Particles };

// Arguments: the kind, and whether the simulation is reachable (1) or
// switched off (0, the searches' worst case).
void BM_PanelRows(benchmark::State& state) {
  Panel_Graph g;
  graph::Node* const by_kind[] = {g.sim, g.scene, g.shading, g.emitter, g.volume, g.particles};
  graph::Node* n = by_kind[state.range(0)];
  g.sim->on = state.range(1) != 0;
  // Lists kept across calls, as the graph update keeps its own.
  std::vector<std::string> tabs, rows;
  size_t row_count = 0;
  const long new_before = bench_support::allocations();
  for (auto _ : state) {
    tabs.clear();
    n->vtable->get_tabs(n, &tabs);
    row_count = 0;
    for (const std::string& tab : tabs) {
      rows.clear();
      n->vtable->get_parameters(n, tab, &rows);
      row_count += rows.size();
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["new_per_call"] = double(bench_support::allocations() - new_before) / double(state.iterations());
  state.counters["rows"] = double(row_count);
  state.counters["nodes"] = double(g.ctx->nodes.size());
}
BENCHMARK(BM_PanelRows)
    ->ArgNames({"kind", "sim_on"})
    ->Args({Simulation, 1})
    ->Args({Scene, 1})
    ->Args({Shading, 1})
    ->Args({Shading, 0})
    ->Args({Emitter, 1})
    ->Args({Emitter, 0})
    ->Args({Volume, 1})
    ->Args({Volume, 0})
    ->Args({Particles, 1});

// A 128^3 field through its "vectors" entry: the view written, then the
// copy read back with its hash and largest magnitude.
void BM_VectorFieldMetadata(benchmark::State& state) {
  graph::Registry registry;
  register_node_types(&registry);
  auto* field = graph::new_node<Node_Force_Vector_Field>(&registry);
  auto* copy = graph::new_node<Node_Force_Vector_Field>(&registry);
  const size_t count = size_t(state.range(0)) * size_t(state.range(0)) * size_t(state.range(0));
  field->vectors.resize(count);
  for (size_t i = 0; i < count; ++i) field->vectors[i] = {float(i % 7), float(i % 5) * 0.5f, -float(i % 3)};
  for (auto _ : state) {
    graph::Metadata_Handler handler;
    node_force_vector_field_write_metadata(field, &handler);
    node_force_vector_field_read_metadata(copy, &handler);
    benchmark::DoNotOptimize(copy->vectors_hash);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count * 12));
  graph::delete_node(copy);
  graph::delete_node(field);
  graph::registry_fini(&registry);
}
BENCHMARK(BM_VectorFieldMetadata)->Arg(128)->Unit(benchmark::kMillisecond);

// The ten life-curve arrays of 256 keys written and read back.
void BM_LifeCurveMetadata(benchmark::State& state) {
  graph::Registry registry;
  register_node_types(&registry);
  auto* shape = graph::new_node<Node_Shape_Particles>(&registry);
  auto* copy = graph::new_node<Node_Shape_Particles>(&registry);
  for (auto* a : {&shape->size_scale_life_key_positions, &shape->size_scale_life_key_values,
                  &shape->advection_scale_life_key_positions, &shape->advection_scale_life_key_values,
                  &shape->tightness_scale_life_key_positions, &shape->tightness_scale_life_key_values,
                  &shape->drag_scale_life_key_positions, &shape->drag_scale_life_key_values,
                  &shape->chaos_scale_life_key_positions, &shape->chaos_scale_life_key_values})
    for (int k = 0; k < 256; ++k) a->push_back(k / 255.0);
  for (auto _ : state) {
    graph::Metadata_Handler handler;
    node_shape_particles_write_metadata(shape, &handler);
    node_shape_particles_read_metadata(copy, &handler);
    benchmark::DoNotOptimize(copy->chaos_scale_life_key_values.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 10 * 256 * 8);
  graph::delete_node(copy);
  graph::delete_node(shape);
  graph::registry_fini(&registry);
}
BENCHMARK(BM_LifeCurveMetadata);

}  // namespace
