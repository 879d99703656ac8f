#pragma once
// The per-frame evaluation of a graph at a time: automation, modulation of
// parameters exposed as pins, the node types' own updates, and the removal of
// pins of parameters no longer shown. Main thread only.
#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/type_info.h"
#include "qts/std_allocator.h"

namespace graph {

struct Node;
struct Graph_Context;
class Link_Remover;

// Each modulator's output within one evaluation, kept in the per-frame
// temporary allocator (never freed one by one).
struct Modulation_Cache {
  using Entry = std::pair<Node* const, std::array<f64, 3>>;
  std::unordered_map<Node*, std::array<f64, 3>, std::hash<Node*>, std::equal_to<Node*>, Std_Allocator<Entry>> outputs;

  explicit Modulation_Cache(Allocator a) : outputs(0, std::hash<Node*>(), std::equal_to<Node*>(), Std_Allocator<Entry>(a)) {}
};

// Brings every node of the graph to time t.
void update_graph_at_time(Graph_Context* ctx, f64 t);

// A number naming the graph update in progress on this thread, different for
// every update; 0 outside one. Within one update the nodes' data changes only
// through the update itself, so a reader may check what it derived from them
// once per update.
u64 current_update_pass();

// The given cache, or a fresh one in the temporary allocator.
Modulation_Cache* init_node_modulation_cache(Modulation_Cache* cache);
// Sums the outputs of the active modulators linked to the parameter's pin,
// maps the sum from [-1, 1] to [0, 1] and writes it; without a contributing
// modulator the parameter keeps its value. The parameter must have a pin.
void get_modulator_output(Node* node, i64 index, Modulation_Cache* cache, f64 t);

// The node type's tabs; a type without tabs has one unnamed tab.
std::vector<std::string> get_node_tabs(Node* node);
// Removes the pins of parameters that no tab lists, their links through
// `remover` when one is given (the pins of many nodes fed by one output).
void remove_non_visible_parameter_pins(Node* node, Link_Remover* remover = nullptr);

struct Modulated_Parameter {
  Node* node = nullptr;
  i64 index = 0;
  bool operator==(const Modulated_Parameter&) const = default;
};
// The parameters a modulator drives, directly or through further modulators
// (order unspecified).
std::vector<Modulated_Parameter> get_modulated_parameters(Node* modulator);

}  // namespace graph
