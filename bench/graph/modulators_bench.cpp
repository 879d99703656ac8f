// Modulator evaluation: chains of Combine and Time Shift nodes (whose linked
// inputs are called directly, bypassing the per-update cache), a long chain of
// Math nodes, Math nodes naming a fanned-in input often or sharing one text, the MIDI handler draining a full queue,
// and an oscillator playing a drawn waveform; the first update of many MIDI nodes whose pins one Constant feeds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>
#include <utility>

#include "graph/midi_handler.h"
#include "graph/modulator_nodes.h"
#include "graph/names.h"
#include "graph/overrides.h"
#include "graph/update.h"
#include "qts/runtime.h"
#include "support/allocation_counter.h"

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

// The heap allocations per iteration since `before`.
benchmark::Counter allocations_since(const benchmark::State& state, int64_t before) {
  return benchmark::Counter(double(bench_support::allocations() - before) / double(state.iterations()));
}

// Runs one whole update per iteration, a frame apart, and reports the counted
// modulator calls and the heap allocations of each.
void run_updates(benchmark::State& state, Graph_Context* ctx) {
  g_calls = 0;
  double t = 0;
  const int64_t before = bench_support::allocations();
  for (auto _ : state) {
    update_graph_at_time(ctx, t);
    t += 1.0 / 60;
    temp_reset();
  }
  state.counters["modulator_output calls/update"] = double(g_calls) / double(state.iterations());
  state.counters["heap_allocs/update"] = allocations_since(state, before);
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
  auto add = [&](Type_Id t) {
    Node* n = new_node(&registry, t);
    if (!add_node_without_selecting(ctx, n)) std::abort();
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
BENCHMARK(BM_UpdateMathChain)->Arg(1)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A Math node whose first expression names input A R times (first
// argument), A being driven by N Constants (second argument), driving a
// Constant: one update per iteration. Each run reads A once, so an update
// costs R + N, not R * N.
void BM_UpdateMathNamesOfAFannedInInput(benchmark::State& state) {
  Node_Info math = *node_math_info(), constant = *node_constant_info();
  Registry registry;
  register_kinds(&registry, {{type_of<Node_Math>(), &math}, {type_of<Node_Constant>(), &constant}});
  Graph_Context* ctx = new_context(&registry);
  auto add = [&](Type_Id t) {
    Node* n = new_node(&registry, t);
    if (!add_node_without_selecting(ctx, n)) std::abort();
    return n;
  };
  auto* m = static_cast<Node_Math*>(add(type_of<Node_Math>()));
  std::string text = "a.x";
  for (int64_t i = 1; i < state.range(0); ++i) text += "+a.x";
  m->expressions = {text, "0", "0"};
  Input_Pin* a = add_parameter_pin(m, 0);
  for (int64_t i = 0; i < state.range(1); ++i) link_pin(&registry, add(type_of<Node_Constant>())->outputs[0], a);
  Node* target = add(type_of<Node_Constant>());
  link_pin(&registry, m->outputs[0], add_parameter_pin(target, 0));
  run_updates(state, ctx);
  delete_context(ctx, true);
  registry_fini(&registry);
}
BENCHMARK(BM_UpdateMathNamesOfAFannedInInput)
    ->Args({1000, 1000})
    ->Args({10000, 1000})
    ->Args({10000, 5000})
    ->Unit(benchmark::kMillisecond);

// n Math nodes whose three expressions are one 32 KB text, each node with
// its own copy: the first update of a fresh graph per iteration (the graph
// is built outside the timing). The programs are held once per distinct
// text, so what they hold does not grow with n.
void BM_FirstUpdateOfMathNodesSharingOneText(benchmark::State& state) {
  Node_Info math = *node_math_info();
  Registry registry;
  register_kinds(&registry, {{type_of<Node_Math>(), &math}});
  std::string text = "t";
  while (text.size() + 4 <= 32 * 1024) text += "+0.5";
  u64 held = 0;
  int64_t allocated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Graph_Context* ctx = new_context(&registry);
    for (int64_t i = 0; i < state.range(0); ++i) {
      auto* m = static_cast<Node_Math*>(new_node(&registry, type_of<Node_Math>()));
      m->expressions = {text, text, text};
      if (!add_node_without_selecting(ctx, m)) std::abort();
    }
    const u64 held_before = math_program_bytes_held();
    const int64_t before = bench_support::allocated_bytes();
    state.ResumeTiming();
    for (Node* n : ctx->nodes) benchmark::DoNotOptimize(n->vtable->modulator_output(n, 0.5));
    state.PauseTiming();
    allocated += bench_support::allocated_bytes() - before;
    held += math_program_bytes_held() - held_before;
    delete_context(ctx, true);
    temp_reset();
    state.ResumeTiming();
  }
  state.counters["program bytes held"] = double(held) / double(state.iterations());
  state.counters["bytes allocated/node"] = double(allocated) / double(state.iterations()) / double(state.range(0));
  registry_fini(&registry);
}
BENCHMARK(BM_FirstUpdateOfMathNodesSharingOneText)->Arg(1)->Arg(100)->Arg(370)->Unit(benchmark::kMillisecond);

// The registry every wiring below uses: all modulator kinds, and a Constant
// as the reader of a chain's outputs.
struct Wiring_Graph {
  Registry registry;
  Graph_Context* ctx;
  Wiring_Graph() {
    registry_init(&registry, nullptr);
    for (Type_Id t : modulator_node_types()) registry_add_node(&registry, t, modulator_node_info(t));
    registry.compatible_types_modulator.assign(modulator_node_types().begin(), modulator_node_types().end());
    registry.compatible_types_color = registry.compatible_types_modulator;
    ctx = new_context(&registry);
  }
  ~Wiring_Graph() {
    delete_context(ctx, true);
    registry_fini(&registry);
  }
  template <typename T>
  T* add() {
    Node* n = new_node(&registry, type_of<T>());
    if (!add_node_without_selecting(ctx, n)) std::abort();
    return static_cast<T*>(n);
  }
  void link(Node* from, Node* to, size_t input) { link_pin(&registry, from->outputs[0], to->inputs[input]); }
  void drive(Node* from, Node* to, i64 index) {
    Input_Pin* pin = to->parameter_pins.count(index) ? to->parameter_pins.at(index) : add_parameter_pin(to, index);
    link_pin(&registry, from->outputs[0], pin);
  }
  // A Math node reading `from` through its input A.
  Node* reader(Node* from) {
    auto* r = add<Node_Math>();
    drive(from, r, 0);
    return r;
  }
};

enum Wiring : int64_t {
  MATH_CHAIN,               // Math nodes, each Signal -> Input A of the next (ins.0 pinned)
  MATH_CHAIN_READ_FIRST,    // the same, node array reversed
  TIME_SHIFT_CHAIN_READ,    // Time Shifts, each also read by a Math node
  COMBINE_CHAIN_READ_FIRST, // Combines with driven mixes, each read by a Math node placed before the chain
  COMBINE_CHAIN_READ_AFTER, // the same, readers after the chain
  MIX_CHAIN_REVERSED,       // Combines each driving the next one's mix, node array reversed
};

// Builds the wiring with about n nodes.
void build_wiring(Wiring_Graph& g, Wiring w, int64_t n) {
  auto* source = g.add<Node_Cycle>();
  Node* last = source;
  std::vector<Node*> readers;
  switch (w) {
    case MATH_CHAIN:
    case MATH_CHAIN_READ_FIRST:
      for (int64_t i = 0; i < n; ++i) {
        auto* m = g.add<Node_Math>();
        m->expressions = {"a.x * 0.99", "a.y", "sin(t) * a.z"};
        g.drive(last, m, 0);
        last = m;
      }
      break;
    case TIME_SHIFT_CHAIN_READ:
      for (int64_t i = 0; i < n / 2; ++i) {
        auto* s = g.add<Node_Time_Shift>();
        g.link(last, s, 0);
        g.reader(s);
        last = s;
      }
      break;
    case COMBINE_CHAIN_READ_FIRST:
    case COMBINE_CHAIN_READ_AFTER: {
      auto* mixer = g.add<Node_Cycle>();
      mixer->frequency = {0.3, 0.3, 0.3};
      for (int64_t i = 0; i < n / 2; ++i) {
        auto* c = g.add<Node_Combine>();
        g.link(last, c, 0);
        g.link(source, c, 1);
        g.drive(mixer, c, 1);
        readers.push_back(g.reader(c));
        last = c;
      }
      break;
    }
    case MIX_CHAIN_REVERSED:
      for (int64_t i = 0; i < n; ++i) {
        auto* c = g.add<Node_Combine>();
        g.link(source, c, 0);
        g.link(source, c, 1);
        if (last != source) g.drive(last, c, 1);
        last = c;
      }
      break;
  }
  g.reader(last);
  std::vector<Node*> nodes(g.ctx->nodes.begin(), g.ctx->nodes.end());
  if (w == MATH_CHAIN_READ_FIRST || w == MIX_CHAIN_REVERSED) std::reverse(nodes.begin(), nodes.end());
  if (w == COMBINE_CHAIN_READ_FIRST)
    std::stable_partition(nodes.begin(), nodes.end(),
                          [&](Node* x) { return std::find(readers.begin(), readers.end(), x) != readers.end(); });
  reorder_nodes(g.ctx, nodes);
}

// One update of each wiring, then every node's parameter list (what a panel
// or a project's check lists), at 1,000 / 5,000 / 20,000 nodes.
void BM_UpdateWiring(benchmark::State& state) {
  Wiring_Graph g;
  build_wiring(g, Wiring(state.range(0)), state.range(1));
  double t = 0;
  for (auto _ : state) {
    update_graph_at_time(g.ctx, t);
    for (Node* n : g.ctx->nodes) benchmark::DoNotOptimize(get_node_parameters(n, ""));
    t += 1.0 / 60;
    temp_reset();
  }
  state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_UpdateWiring)
    ->ArgsProduct({{MATH_CHAIN, MATH_CHAIN_READ_FIRST, TIME_SHIFT_CHAIN_READ, COMBINE_CHAIN_READ_FIRST,
                    COMBINE_CHAIN_READ_AFTER, MIX_CHAIN_REVERSED},
                   {1000, 5000, 20000}})
    ->ArgNames({"wiring", "nodes"})
    ->Unit(benchmark::kMillisecond);

// A Constant feeding the single-channel amount of n MIDI nodes. Shown as
// three channels (hidden: 1), the nodes no longer list that amount, and the
// first update removes its n pins from the Constant's one list; shown as a
// single channel (hidden: 0), the pins stay and the update drives them, the
// control. `per_node` must not grow with n.
void BM_FirstUpdateOfHiddenPinsOfOneOutput(benchmark::State& state) {
  const bool hidden = state.range(0) != 0;
  const int64_t n = state.range(1);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Wiring_Graph g;
      auto* constant = g.add<Node_Constant>();
      for (int64_t k = 0; k < n; ++k) {
        auto* midi = g.add<Node_Midi>();
        midi->node_width = hidden ? Midi_Control_Width::Triple_Channel : Midi_Control_Width::Single_Channel;
        g.drive(constant, midi, *get_parameter_index(midi->info, "amount_solo"));
      }
      state.ResumeTiming();
      update_graph_at_time(g.ctx, 0);
      state.PauseTiming();
      if (constant->outputs[0]->outputs.size() != (hidden ? 0u : size_t(n))) state.SkipWithError("pins left");
      temp_reset();
    }
    state.ResumeTiming();
  }
  state.counters["per_node"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstUpdateOfHiddenPinsOfOneOutput)
    ->ArgsProduct({{1, 0}, {50000, 100000, 200000}})
    ->ArgNames({"hidden", "nodes"})
    ->Unit(benchmark::kMillisecond);

// Linking a Time Shift chain of n nodes, links made first to last or last to
// first (a project's links come in either order).
void BM_LinkChain(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Wiring_Graph g;
      std::vector<Node*> chain;
      for (int64_t i = 0; i < state.range(1); ++i) chain.push_back(g.add<Node_Time_Shift>());
      state.ResumeTiming();
      if (state.range(0) == 0)
        for (size_t i = 1; i < chain.size(); ++i) g.link(chain[i - 1], chain[i], 0);
      else
        for (size_t i = chain.size() - 1; i > 0; --i) g.link(chain[i - 1], chain[i], 0);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LinkChain)
    ->ArgsProduct({{0, 1}, {1000, 5000, 20000}})
    ->ArgNames({"reversed", "nodes"})
    ->Unit(benchmark::kMillisecond);

// The output of a 10-node chain (Cycle, Time Shifts and Combines) sampled 64
// times outside any update, as a panel's preview of a modulator does, and
// the heap allocations that costs.
void BM_SampleChainOutput(benchmark::State& state) {
  Wiring_Graph g;
  auto* source = g.add<Node_Cycle>();
  Node* last = source;
  for (int k = 1; k < 10; ++k) {
    Node* n = k % 2 ? static_cast<Node*>(g.add<Node_Time_Shift>()) : static_cast<Node*>(g.add<Node_Combine>());
    g.link(last, n, 0);
    if (k % 2 == 0) g.link(source, n, 1);
    last = n;
  }
  Node* reader = g.reader(last);
  const Input_Pin* pin = reader->parameter_pins.at(0);
  double t = 0;
  const int64_t before = bench_support::allocations();
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(sum_linked_modulators(pin, t + i / 64.0));
    t += 1.0 / 60;
  }
  state.counters["heap_allocs/iteration"] = allocations_since(state, before);
}
BENCHMARK(BM_SampleChainOutput);

// A gradient of 10,000 keys read by 500 Color Selectors: one update.
void BM_ColorSelectorsOfOneGradient(benchmark::State& state) {
  Wiring_Graph g;
  for (Type_Id t : {type_of<Node_Color_Gradient>(), type_of<Node_Color_Selector>(), type_of<Node_Color>()})
    registry_add_node(&g.registry, t, modulator_node_info(t));
  auto* gradient = g.add<Node_Color_Gradient>();
  for (int i = 0; i < 10000; ++i) {
    gradient->color_gradient.key_positions.push_back(double((i * 7919) % 10000) / 10000);
    gradient->color_gradient.key_colors.push_back({double(i % 3), 0.5, 0.25, 1});
  }
  for (int i = 0; i < 500; ++i) {
    auto* s = g.add<Node_Color_Selector>();
    s->position = i / 5.0;
    link_pin(&g.registry, gradient->outputs[0], s->inputs[0]);
  }
  for (auto _ : state) {
    update_graph_at_time(g.ctx, 0);
    temp_reset();
  }
}
BENCHMARK(BM_ColorSelectorsOfOneGradient)->Unit(benchmark::kMillisecond);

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
