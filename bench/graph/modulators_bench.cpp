// Modulator evaluation: chains of Combine and Time Shift nodes (whose linked
// inputs are called directly, bypassing the per-update cache), a long chain of
// Math nodes, the MIDI handler draining a full queue, and an oscillator
// playing a drawn waveform.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <utility>

#include "graph/midi_handler.h"
#include "graph/modulator_nodes.h"
#include "graph/overrides.h"
#include "graph/update.h"
#include "qts/runtime.h"

using namespace graph;

namespace {

long g_calls = 0;
Signal (*g_original[3])(Node*, f64);
template <int K>
Signal counted(Node* n, f64 t) {
  ++g_calls;
  return g_original[K](n, t);
}

// A registry of the given kinds, each with its (possibly counted) table, where
// every modulator kind may drive parameters and colours.
void register_kinds(Registry* registry, std::initializer_list<std::pair<Type_Id, Node_Info_Base*>> kinds) {
  registry_init(registry, nullptr);
  for (const auto& [type, info] : kinds) registry_add_node(registry, type, info);
  registry->compatible_types_modulator.assign(modulator_node_types().begin(), modulator_node_types().end());
  registry->compatible_types_color = registry->compatible_types_modulator;
}

// Runs one whole update per iteration, a frame apart, and reports the counted
// modulator calls of each.
void run_updates(benchmark::State& state, Graph_Context* ctx) {
  g_calls = 0;
  double t = 0;
  for (auto _ : state) {
    update_graph_at_time(ctx, t);
    t += 1.0 / 60;
    temp_reset();
  }
  state.counters["modulator_output calls/update"] = double(g_calls) / double(state.iterations());
}

// 10 chains of 10 modulators: a Cycle, then Time Shift and Combine nodes in
// turn (each Combine also takes the Cycle on its second input); each chain
// drives the value of a Constant.
void BM_UpdateModulatorChains(benchmark::State& state) {
  Node_Info cycle = *node_cycle_info(), shift = *node_time_shift_info(), combine = *node_combine_info(),
            constant = *node_constant_info();
  g_original[0] = cycle.vtable.modulator_output;
  g_original[1] = shift.vtable.modulator_output;
  g_original[2] = combine.vtable.modulator_output;
  cycle.vtable.modulator_output = counted<0>;
  shift.vtable.modulator_output = counted<1>;
  combine.vtable.modulator_output = counted<2>;
  Registry registry;
  register_kinds(&registry, {{type_of<Node_Cycle>(), &cycle},
                             {type_of<Node_Time_Shift>(), &shift},
                             {type_of<Node_Combine>(), &combine},
                             {type_of<Node_Constant>(), &constant}});
  Graph_Context* ctx = new_context(&registry);
  auto add = [&](Type_Id t) {
    Node* n = new_node(&registry, t);
    (void)add_node_without_selecting(ctx, n);
    return n;
  };
  for (int chain = 0; chain < 10; ++chain) {
    Node* source = add(type_of<Node_Cycle>());
    Node* last = source;
    for (int k = 1; k < 10; ++k) {
      Node* n = add(k % 2 ? type_of<Node_Time_Shift>() : type_of<Node_Combine>());
      link_pin(&registry, last->outputs[0], n->inputs[0]);
      if (k % 2 == 0) link_pin(&registry, source->outputs[0], n->inputs[1]);
      last = n;
    }
    Node* target = add(type_of<Node_Constant>());
    link_pin(&registry, last->outputs[0], add_parameter_pin(target, 0));
  }
  run_updates(state, ctx);
  delete_context(ctx, true);
  registry_fini(&registry);
}
BENCHMARK(BM_UpdateModulatorChains);

// A chain of n Math nodes, each reading the one before through its input A
// (a Cycle at the root), driving a Constant's value: one whole update per
// iteration, the first frame's work included (the nodes' parameter lists
// evaluate their expressions too).
void BM_UpdateMathChain(benchmark::State& state) {
  Node_Info math = *node_math_info(), cycle = *node_cycle_info(), constant = *node_constant_info();
  g_original[0] = math.vtable.modulator_output;
  math.vtable.modulator_output = counted<0>;
  Registry registry;
  register_kinds(&registry,
                 {{type_of<Node_Math>(), &math}, {type_of<Node_Cycle>(), &cycle}, {type_of<Node_Constant>(), &constant}});
  Graph_Context* ctx = new_context(&registry);
  // Straight into the node array: adding one by one checks every id.
  auto add = [&](Type_Id t) {
    Node* n = new_node(&registry, t);
    ctx->nodes.push_back(n);
    return n;
  };
  Node* last = add(type_of<Node_Cycle>());
  for (int64_t i = 0; i < state.range(0); ++i) {
    Node* m = add(type_of<Node_Math>());
    link_pin(&registry, last->outputs[0], add_parameter_pin(m, 0));
    last = m;
  }
  Node* target = add(type_of<Node_Constant>());
  link_pin(&registry, last->outputs[0], add_parameter_pin(target, 0));
  run_updates(state, ctx);
  state.SetComplexityN(state.range(0));
  delete_context(ctx, true);
  registry_fini(&registry);
}
BENCHMARK(BM_UpdateMathChain)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

// A backend whose queue refills to 1,024 Control Change messages on demand.
struct Queue {
  int left = 0;
  bool ok = true;
} g_queue;
const Midi_Backend QUEUE_BACKEND = {
    "queue",
    [](int, const char*, unsigned) { return reinterpret_cast<Midi_Device*>(&g_queue); },
    [](Midi_Device*) { return 1u; },
    [](Midi_Device*, unsigned, char* buffer, int* length) {
      if (buffer) buffer[0] = 0;
      *length = 1;
      return 1;
    },
    [](Midi_Device*, unsigned, const char*) {},
    [](Midi_Device*) {},
    [](Midi_Device*, bool, bool, bool) {},
    [](Midi_Device*, unsigned char* buffer, size_t* size) -> double {
      if (g_queue.left == 0) {
        *size = 0;
        return 0;
      }
      --g_queue.left;
      buffer[0] = 0xB0 | uint8_t(g_queue.left & 15);
      buffer[1] = uint8_t(g_queue.left & 127);
      buffer[2] = uint8_t(g_queue.left >> 3 & 127);
      *size = 3;
      return 0;
    },
    [](Midi_Device*) {},
    [](Midi_Device*) { return g_queue.ok; },
};

void BM_MidiUpdateDrainsAFullQueue(benchmark::State& state) {
  midi_set_backend(&QUEUE_BACKEND);
  midi_init();
  for (auto _ : state) {
    g_queue.left = int(MIDI_QUEUE_SIZE);
    midi_update(0);
  }
  state.SetItemsProcessed(state.iterations() * MIDI_QUEUE_SIZE);
  midi_fini();
  midi_set_backend(nullptr);
}
BENCHMARK(BM_MidiUpdateDrainsAFullQueue);

void BM_OscillatorDrawnWaveform64(benchmark::State& state) {
  Registry registry;
  registry_init(&registry, nullptr);
  registry_add_node(&registry, type_of<Node_Oscillator>(), node_oscillator_info());
  auto* o = static_cast<Node_Oscillator*>(new_node(&registry, type_of<Node_Oscillator>()));
  o->waveforms = {Waveform::Custom, Waveform::Custom, Waveform::Custom};
  o->custom_waveform_positions.clear();
  o->custom_waveform_values.clear();
  for (int i = 0; i < 64; ++i) {
    o->custom_waveform_positions.push_back(double((i * 37) % 64) / 63);
    o->custom_waveform_values.push_back(double(i % 7) / 6);
  }
  double t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(o->vtable->modulator_output(o, t));
    t += 0.001;
    temp_reset();
  }
  delete_node(o);
  registry_fini(&registry);
}
BENCHMARK(BM_OscillatorDrawnWaveform64);

}  // namespace
