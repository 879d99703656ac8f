#pragma once
// How the graph package evaluates modulator outputs (internal to the package):
// every output is computed once per node and time and remembered for as long
// as an evaluation scope lasts, and the walk upstream recurses only a few
// dozen levels before it keeps its own stack on the heap, so neither the cost
// nor the call stack grows with the square or the depth of a chain.
//
// A modulator kind's `modulator_output` slot reads its linked inputs through
// `sum_linked_modulators`. Near the top of the walk an input not known yet is
// evaluated on the spot; deeper down, a slot whose inputs are not all known
// is answered with what is known, the evaluator notes the missing (node,
// time) pairs, evaluates them first and runs the slot again. A slot must
// therefore be a pure function of its node, its inputs and the time: only its
// last run's result is kept.
//
// One scope does at most `work_limit` work: each slot run counts one, each
// link `sum_linked_modulators` or a driven parameter walks one (switched-off
// sources too), and a slot charges what its run costs beyond that
// (`charge_modulator_work`: a Math node its expressions' bytes, an
// Oscillator the points its drawn waveforms look at). What each node's first
// run charges raises the limit by `WORK_LIMIT_PER_ITEM` per unit, as the
// graph's nodes and links do, so the limit stays a fixed multiple of the
// graph's size and a graph whose nodes each run once never reaches it. Past
// it, whatever is not known yet reads as (0, 0, 0) and its node is marked
// (`evaluation_limited`), a slot whose charge passes it included (the slot
// stops there): a network of Time Shift nodes whose (node, time)
// pairs double with every level costs what the limit allows, and the result
// stays the same from one run to the next.
//
// The scopes' tables live on the thread and are reused: once they have grown,
// opening a scope and evaluating in it allocate nothing.
#include <array>
#include <vector>

#include "graph/node.h"
#include "graph/update.h"

namespace graph::modulation {

using Signal = std::array<f64, 3>;

// Work one scope allows with no graph to size it by, and per node, link or
// unit of a node's charged work on top of that.
inline constexpr u64 WORK_LIMIT_BASE = u64(1) << 18;
inline constexpr u64 WORK_LIMIT_PER_ITEM = 32;
// The work limit for a graph of that many nodes and links.
u64 work_limit_for(u64 nodes, u64 links);

struct Scope_State;

// The outputs remembered on this thread while it is open. The innermost open
// scope is the current one; `sum_linked_modulators` called with no scope open
// opens one for its own duration.
//
// A tracking scope also writes driven parameters (`drive_parameter`). A write
// into a node whose pinned parameters were not all written yet in the scope
// changes what that node and everything downstream of it gives, so what was
// remembered for them is dropped; outputs of the rest of the graph stay.
class Scope {
 public:
  explicit Scope(bool tracks_writes, u64 work_limit = WORK_LIMIT_BASE);
  // With the work limit of the graph (`work_limit_for` its nodes and links;
  // the links are counted only if the work reaches the part of the nodes).
  Scope(bool tracks_writes, const Graph_Context* graph);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Marks the node's pinned parameters as written for the rest of the scope
  // (what matters for a modulator only: no other node's output is
  // remembered).
  void brought_up_to_date(Node* node) {
    if (tracks_writes_ && node->vtable->modulator_output) mark_up_to_date(node);
  }

  // Sums the outputs at t of the contributing modulators linked to the pin.
  Signal sum_linked(const Input_Pin* pin, f64 t);
  // Evaluates the modulators linked to the node's pin for the parameter
  // through the cache and writes their mapped sum into it.
  void drive_parameter(Node* node, i64 index, Modulation_Cache* cache, f64 t);

  bool tracks_writes() const { return tracks_writes_; }
  // The work limit was reached: some outputs read as (0, 0, 0).
  bool limited() const;
  // The node's output was not evaluated for the limit.
  bool refused(const Node* node) const;
  // Work so far.
  u64 work() const;
  // Counts a running slot's own work (`charge_modulator_work`); false once
  // the work passes the limit.
  bool charge(const Node* node, u64 units);

  static Scope* current();

 private:
  void mark_up_to_date(Node* node);

  Scope(bool tracks_writes, u64 work_limit, const Graph_Context* graph);

  Scope* previous_;
  bool tracks_writes_;
  Scope_State* s_;
};

}  // namespace graph::modulation
