#pragma once
// How the graph package evaluates modulator outputs (internal to the package):
// every output is computed once per node and time and remembered for as long
// as an evaluation scope lasts, and the walk upstream keeps its own stack on
// the heap, so neither the cost nor the call stack grows with the square or
// the depth of a chain.
//
// A modulator kind's `modulator_output` slot reads its linked inputs through
// `sum_linked_modulators`. Run by the evaluator, a slot whose inputs are not
// all known yet is answered with what is known; the evaluator notes the
// missing (node, time) pairs, evaluates them first and runs the slot again.
// A slot must therefore be a pure function of its node, its inputs and the
// time: only its last run's result is kept.
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "graph/node.h"
#include "graph/update.h"

namespace graph::modulation {

using Signal = std::array<f64, 3>;

// The outputs remembered on this thread while it is open. The innermost open
// scope is the current one; `sum_linked_modulators` called with no scope open
// opens one for its own duration.
//
// A tracking scope also writes driven parameters (`drive_parameter`); a node
// read before its own pinned parameters were written in the scope may read
// other values than later, so what was computed from such a node is kept only
// until the next write into a node not yet brought up to date.
class Scope {
 public:
  explicit Scope(bool tracks_writes);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Drops every remembered output (the graph changed).
  void forget();
  // Marks the node's pinned parameters as written for the rest of the scope.
  void brought_up_to_date(Node* node);

  // Sums the outputs at t of the contributing modulators linked to the pin.
  Signal sum_linked(const Input_Pin* pin, f64 t);
  // Evaluates the modulators linked to the node's pin for the parameter
  // through the cache and writes their mapped sum into it.
  void drive_parameter(Node* node, i64 index, Modulation_Cache* cache, f64 t);

  bool tracks_writes() const { return tracks_writes_; }

  static Scope* current();

 private:
  struct Key {
    const Node* node;
    u64 time_bits;
    bool operator==(const Key&) const = default;
  };
  struct Key_Hash {
    size_t operator()(const Key& k) const;
  };
  struct Entry {
    Signal value;
    bool provisional;  // read a node whose pinned parameters were not yet written
    u64 epoch;         // `epoch` when computed
  };
  struct Frame {
    Node* node;
    f64 t;
  };

  const Entry* remembered(const Node* node, f64 t) const;
  bool provisional_reader(const Node* node) const;
  Signal evaluate(Node* node, f64 t);

  Scope* previous_;
  bool tracks_writes_;
  u64 epoch_ = 0;
  std::unordered_map<Key, Entry, Key_Hash> outputs_;
  std::unordered_set<const Node*> up_to_date_;
  // The evaluator's stack: frames waiting for their inputs, and the nodes
  // whose slot has run at least once and whose frame is not finished (the
  // path from the first frame to the running one; asked for again, such a
  // node would close a cycle).
  std::vector<Frame> frames_;
  std::unordered_set<const Node*> open_;
  // The run of a slot in progress: what it asked for and was not known.
  bool running_slot_ = false;
  bool read_provisional_ = false;
  std::vector<Frame> missing_;
};

}  // namespace graph::modulation
