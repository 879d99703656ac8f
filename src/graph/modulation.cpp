#include "graph/modulation.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "graph/fatal_error.h"
#include "graph/modulator_nodes.h"
#include "graph/parameter.h"
#include "graph/values.h"

namespace graph::modulation {

namespace {

// Slot activations that may nest on the call stack before the walk keeps its
// own stack: deep enough that small graphs run every slot once, shallow
// enough for any thread's stack.
constexpr int MAX_NESTED_SLOTS = 48;

bool contributes(const Node* m) { return m && m->vtable && m->vtable->modulator_output && !m->disabled && m->on; }

// Maps a sum of modulator outputs from [-1, 1] to [0, 1] and writes it into
// the parameter by its number of components.
void write_mapped(Node* node, i64 index, const Signal& sum) {
  Type_Id kind = get_parameter_type(node, index);
  // A pin on a kind without a normalised view accepts no value.
  if (!has_normalized_view(kind)) return;
  std::array<f64, 3> n;
  for (size_t i = 0; i < 3; ++i) n[i] = std::clamp((sum[i] + 1) * 0.5, 0.0, 1.0);
  switch (get_component_count_of_kind(kind)) {
    case 4:
      set_component_from_normalized_f64(node, index, 3, kind == type_of<Color_Rgba>() ? 1.0 : 0.0);
      [[fallthrough]];
    case 3:
      set_component_from_normalized_f64(node, index, 2, n[2]);
      [[fallthrough]];
    case 2:
      set_component_from_normalized_f64(node, index, 1, n[1]);
      [[fallthrough]];
    default:
      set_component_from_normalized_f64(node, index, 0, n[0]);
  }
}

// Every bit of the key reaches the low bits the tables index by: shifted
// times differ only in their high mantissa bits.
size_t mix(u64 x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return size_t(x);
}
u64 pointer_bits(const void* p) { return u64(reinterpret_cast<uintptr_t>(p)); }

// An open-addressing table that is emptied in constant time (each slot
// carries the generation it was written in) and keeps its storage: reused
// from scope to scope, it allocates only while it grows. Pointers into it
// last until the next insertion.
template <typename Key, typename Value, typename Hash>
class Flat_Table {
 public:
  void clear() {
    // Storage grown for one huge evaluation is given back.
    if (slots_.size() > (size_t(1) << 16) && used_ * 16 < slots_.size()) slots_ = std::vector<Slot>();
    used_ = 0;
    ++moves_;
    if (++generation_ == 0) {
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
  }
  Value* find(const Key& key) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash()(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.generation != generation_) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  const Value* find(const Key& key) const { return const_cast<Flat_Table*>(this)->find(key); }
  // Changes whenever the storage moves (pointers into it are then stale).
  u64 moves() const { return moves_; }
  // The key's value, made from `Value{}` when it was not there.
  Value& get(const Key& key) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash()(key) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.generation != generation_) {
        s.key = key;
        s.value = Value{};
        s.generation = generation_;
        ++used_;
        return s.value;
      }
      if (s.key == key) return s.value;
    }
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
    uint32_t generation = 0;
  };
  [[gnu::noinline]] void grow() {
    ++moves_;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
    for (Slot& s : old) {
      if (s.generation != generation_) continue;
      size_t i = Hash()(s.key) & mask;
      while (slots_[i].generation == generation_) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
  uint32_t generation_ = 1;
  u64 moves_ = 0;
};

struct Output_Key {
  const Node* node = nullptr;
  u64 time_bits = 0;
  bool operator==(const Output_Key&) const = default;
};
struct Output_Key_Hash {
  size_t operator()(const Output_Key& k) const { return mix(pointer_bits(k.node) ^ mix(k.time_bits)); }
};
struct Node_Hash {
  size_t operator()(const Node* n) const { return mix(pointer_bits(n)); }
};

struct Output {
  Signal value{};
  u64 stamp = 0;  // the scope's write count when computed
};

struct Node_State {
  // Outputs computed before this write count are stale.
  u64 stale_before = 0;
  // An output was computed since `stale_before` was last set: a write
  // upstream has something to drop here.
  bool evaluated = false;
  bool up_to_date = false;  // its pinned parameters are written
  bool open = false;        // its slot is on the path being evaluated
  bool preparing = false;   // being brought up to date by `drive_parameter`
  bool refused = false;     // not evaluated for the work limit
  bool stopped = false;     // its running slot passed the limit
  // Its slot ran once: what that run charged beyond itself raised the limit.
  bool credited = false;
  // Its output at the first time asked (most nodes are asked for one time);
  // the outputs at other times go to the table of outputs.
  bool has_first = false;
  bool has_more = false;
  u64 first_time_bits = 0;
  Output first;
};

struct Frame {
  Node* node;
  f64 t;
};

}  // namespace

// One task per parameter being driven (its links visited in order) and per
// modulator being brought up to date (its own pinned parameters first, in
// the map's order, then its output into the cache), as a recursion would
// take them, innermost first.
struct Task {
  Node* node;
  bool modulator;
  // A parameter: its pin, the next link to visit and the sum so far.
  i64 index = 0;
  const Input_Pin* pin = nullptr;
  size_t link = 0;
  Signal sum{0, 0, 0};
  bool contributed = false;
  // A modulator: its next pinned parameter.
  std::map<i64, Input_Pin*>::const_iterator next{};
};

namespace {

thread_local Scope* current_scope = nullptr;

}  // namespace

struct Scope_State {
  Flat_Table<Output_Key, Output, Output_Key_Hash> outputs;
  Flat_Table<const Node*, Node_State, Node_Hash> nodes;
  // The evaluator's stack of frames waiting for their inputs, and what the
  // slot being run asked for and was not known.
  std::vector<Frame> frames;
  std::vector<Frame> missing;
  std::vector<Task> tasks;
  std::vector<Node*> walk;
  u64 writes = 0;
  u64 work = 0;
  u64 work_limit = 0;
  // The graph whose links the limit allows for on top of `work_limit`,
  // counted only when the work reaches it: most updates never do.
  const Graph_Context* uncounted_links = nullptr;
  bool limited = false;
  int nested_slots = 0;
  // The node whose first run is in progress (innermost), or none.
  const Node* crediting = nullptr;

  void reset(u64 limit, const Graph_Context* graph) {
    outputs.clear();
    nodes.clear();
    frames.clear();
    missing.clear();
    tasks.clear();
    walk.clear();
    writes = work = 0;
    work_limit = limit;
    uncounted_links = graph;
    limited = false;
    nested_slots = 0;
    crediting = nullptr;
  }

  // A running slot's own work. What a node's first run charges raises the
  // limit by as many items: what it measures (its expressions' bytes, its
  // waveforms' points) is part of the graph's size.
  // False once the work passes the limit: the node's slot stops, and the
  // node reads as zero and is marked, like one refused before it started.
  bool charge(const Node* node, u64 units) {
    work += units;
    if (node == crediting) work_limit += WORK_LIMIT_PER_ITEM * units;
    if (within_limit()) return true;
    limited = true;
    Node_State& ns = nodes.get(node);
    ns.refused = ns.stopped = true;
    return false;
  }

  bool within_limit() {
    if (work < work_limit) return true;
    if (uncounted_links) {
      u64 links = 0;
      for (const Node* node : uncounted_links->nodes)
        for (const Input_Pin* in : node->inputs) links += in->inputs.size();
      work_limit += WORK_LIMIT_PER_ITEM * links;
      uncounted_links = nullptr;
    }
    return work < work_limit;
  }

  // The node's output at t if it is known and current, given its state.
  const Output* remembered(const Node* node, const Node_State* ns, f64 t) {
    if (!ns || !ns->has_first) return nullptr;
    const u64 bits = std::bit_cast<u64>(t);
    const Output* o = nullptr;
    if (ns->first_time_bits == bits)
      o = &ns->first;
    else if (ns->has_more)
      o = outputs.find(Output_Key{node, bits});
    return o && o->stamp >= ns->stale_before ? o : nullptr;
  }
  const Output* remembered(const Node* node, f64 t) { return remembered(node, nodes.find(node), t); }
  void store(const Node* node, f64 t, const Signal& v) { store(node, nodes.get(node), t, v); }
  void store(const Node* node, Node_State& ns, f64 t, const Signal& v) {
    ns.open = false;
    ns.evaluated = true;
    const u64 bits = std::bit_cast<u64>(t);
    if (!ns.has_first || ns.first_time_bits == bits) {
      ns.has_first = true;
      ns.first_time_bits = bits;
      ns.first = Output{v, writes};
      return;
    }
    ns.has_more = true;
    outputs.get(Output_Key{node, bits}) = Output{v, writes};
  }

  // Runs the node's slot at t, `ns` being its state (or none), and stores
  // and returns its output. `complete` is false when the slot asked for
  // outputs not known yet: they are then on `missing` from `missing_base`
  // on, and the node stays open until its slot runs again with them known.
  // Past the work limit the node reads as zero, and costs nothing when asked
  // again.
  Signal run(Node* node, Node_State* ns, f64 t, size_t missing_base, bool& complete) {
    if (!ns) ns = &nodes.get(node);
    complete = true;
    if (!within_limit()) {
      limited = true;
      ns->refused = true;
      const Signal zero{0, 0, 0};
      store(node, *ns, t, zero);
      return zero;
    }
    ++work;
    ns->open = true;  // stays open while its inputs are evaluated
    const bool first_run = !ns->credited;
    const Node* outer = nullptr;
    if (first_run) {
      ns->credited = true;
      outer = crediting;
      crediting = node;
    }
    ns->stopped = false;
    const u64 moves = nodes.moves();
    ++nested_slots;
    // Made in place: the result is not copied on its way up.
    Signal v = node->vtable->modulator_output(node, t);
    --nested_slots;
    if (first_run) crediting = outer;
    Node_State& after = nodes.moves() != moves ? nodes.get(node) : *ns;
    if (after.stopped) {
      v = Signal{0, 0, 0};  // what it gave is cut short
      missing.resize(missing_base);
    } else if (missing.size() > missing_base) {
      complete = false;
      return v;
    }
    store(node, after, t, v);
    return v;
  }

  // The node's output at t, not known yet, `ns` being its state (or none).
  Signal compute(Node* root, Node_State* ns, f64 t) {
    // Most slots find their inputs known or evaluate them on the spot, and
    // run once.
    const size_t missing_base = missing.size();
    bool complete;
    const Signal v = run(root, ns, t, missing_base, complete);
    return complete ? v : resume(root, t, missing_base);
  }
  // The root's inputs noted from `missing_base` on first, from a stack of
  // frames; a slot runs again once its inputs are known.
  [[gnu::noinline]] Signal resume(Node* root, f64 t, size_t missing_base) {
    Signal v;
    bool complete;
    const size_t base = frames.size();
    frames.push_back({root, t});
    for (;;) {
      frames.insert(frames.end(), missing.begin() + std::ptrdiff_t(missing_base), missing.end());
      missing.resize(missing_base);
      for (;;) {
        const Frame f = frames.back();
        missing_base = missing.size();
        if (const Output* o = remembered(f.node, f.t)) {
          v = o->value;  // asked for twice, evaluated meanwhile
        } else {
          v = run(f.node, nullptr, f.t, missing_base, complete);
          if (!complete) break;
        }
        frames.pop_back();
        if (frames.size() == base) return v;
      }
    }
  }
  // The node's output at t.
  Signal evaluate(Node* node, Node_State* ns, f64 t) {
    if (const Output* o = remembered(node, ns, t)) return o->value;
    return compute(node, ns, t);
  }

  // Drops what was remembered for the node and everything downstream of it.
  void drop_from(Node* node) {
    ++writes;
    walk.clear();
    walk.push_back(node);
    while (!walk.empty()) {
      Node* n = walk.back();
      walk.pop_back();
      Node_State* ns = nodes.find(n);
      // Nothing computed here since the last drop: nothing downstream was
      // computed from it since either.
      if (!ns || !ns->evaluated) continue;
      ns->evaluated = false;
      ns->stale_before = writes;
      for (const Output_Pin* out : n->outputs)
        for (const Input_Pin* in : out->outputs) walk.push_back(in->parent);
    }
  }

  // Writes a driven parameter's mapped sum when a modulator contributed. In
  // a tracking scope, what was computed from the node's earlier values is
  // stale then; only modulators' outputs are remembered, so a write into
  // any other node drops nothing.
  void write(const Task& task, bool tracks_writes) {
    if (!task.contributed) return;
    write_mapped(task.node, task.index, task.sum);
    if (!tracks_writes || !task.node->vtable->modulator_output) return;
    const Node_State* ns = nodes.find(task.node);
    if (ns && ns->evaluated && !ns->up_to_date) drop_from(task.node);
  }
};

namespace {

// The states of the open scopes, innermost last, kept for the next ones.
thread_local std::vector<std::unique_ptr<Scope_State>> state_pool;
thread_local size_t open_scopes = 0;

}  // namespace

u64 work_limit_for(u64 nodes, u64 links) { return WORK_LIMIT_BASE + WORK_LIMIT_PER_ITEM * (nodes + links); }

Scope::Scope(bool tracks_writes, u64 work_limit, const Graph_Context* graph)
    : previous_(current_scope), tracks_writes_(tracks_writes) {
  if (state_pool.size() <= open_scopes) state_pool.push_back(std::make_unique<Scope_State>());
  s_ = state_pool[open_scopes++].get();
  s_->reset(work_limit, graph);
  current_scope = this;
}

Scope::Scope(bool tracks_writes, u64 work_limit) : Scope(tracks_writes, work_limit, nullptr) {}

Scope::Scope(bool tracks_writes, const Graph_Context* graph)
    : Scope(tracks_writes, work_limit_for(graph->nodes.size(), 0), graph) {}

Scope::~Scope() {
  current_scope = previous_;
  --open_scopes;
}

Scope* Scope::current() { return current_scope; }

bool Scope::limited() const { return s_->limited; }

bool Scope::refused(const Node* node) const {
  const Node_State* ns = s_->nodes.find(node);
  return ns && ns->refused;
}

u64 Scope::work() const { return s_->work; }

bool Scope::charge(const Node* node, u64 units) { return s_->charge(node, units); }

void Scope::mark_up_to_date(Node* node) { s_->nodes.get(node).up_to_date = true; }

Signal Scope::sum_linked(const Input_Pin* pin, f64 t) {
  Signal sum{0, 0, 0};
  if (!pin) return sum;
  Scope_State& st = *s_;
  // Every link is walked, those of switched-off sources too.
  st.work += pin->inputs.size();
  for (const Output_Pin* out : pin->inputs) {
    Node* m = out ? out->parent : nullptr;
    if (!contributes(m)) continue;
    Node_State& ns = st.nodes.get(m);
    if (const Output* o = st.remembered(m, &ns, t)) {
      for (size_t i = 0; i < 3; ++i) sum[i] += o->value[i];
    } else if (ns.open) {
      // A node on the path being evaluated would close a cycle: passed over.
    } else if (st.nested_slots >= MAX_NESTED_SLOTS) {
      st.missing.push_back({m, t});
    } else {
      const Signal v = st.compute(m, &ns, t);
      for (size_t i = 0; i < 3; ++i) sum[i] += v[i];
    }
  }
  return sum;
}

namespace {

inline Task parameter_task(Node* n, i64 i) {
  auto found = n->parameter_pins.find(i);
  if (found == n->parameter_pins.end())
    runtime_assertion(fmt::format("No pin for parameter {} on '{}' node", i, n->info->label));
  Task task{n, false};
  task.index = i;
  task.pin = found->second;
  return task;
}

// Adds the cached outputs of the parameter's links from the next one on;
// returns the first contributing modulator whose output is not cached yet
// (none when every link is visited). A modulator linked again while it is
// brought up to date closes a cycle and is passed over.
inline Node* visit_links(Task& task, const Modulation_Cache* cache, Scope_State& st) {
  const std::vector<Output_Pin*>& links = task.pin->inputs;
  for (; task.link < links.size(); ++task.link) {
    ++st.work;
    Node* m = links[task.link]->parent;
    if (!m->vtable->modulator_output || m->disabled || !m->on) continue;
    auto cached = cache->outputs.find(m);
    if (cached == cache->outputs.end()) {
      if (const Node_State* ns = st.nodes.find(m); ns && ns->preparing) continue;
      return m;
    }
    for (size_t i = 0; i < 3; ++i) task.sum[i] += cached->second[i];
    task.contributed = true;
  }
  return nullptr;
}

}  // namespace

void Scope::drive_parameter(Node* node, i64 index, Modulation_Cache* cache, f64 t) {
  Scope_State& st = *s_;
  Task first = parameter_task(node, index);
  Node* pending = visit_links(first, cache, st);
  if (!pending) {
    // Every modulator linked is in the cache already: nothing to walk.
    st.write(first, tracks_writes_);
    return;
  }
  const size_t base = st.tasks.size();
  st.tasks.push_back(first);
  for (;;) {
    if (pending) {
      // The link is visited again once the modulator's output is cached.
      st.nodes.get(pending).preparing = true;
      Task up{pending, true};
      up.next = pending->parameter_pins.begin();
      st.tasks.push_back(up);
    }
    Task& task = st.tasks.back();
    pending = nullptr;
    if (task.modulator) {
      Node* m = task.node;
      if (task.next != m->parameter_pins.end()) {
        const i64 i = (task.next++)->first;
        st.tasks.push_back(parameter_task(m, i));
        continue;
      }
      st.tasks.pop_back();
      Node_State& ns = st.nodes.get(m);
      if (tracks_writes_) ns.up_to_date = true;
      ns.preparing = false;
      cache->outputs.emplace(m, st.evaluate(m, &ns, t));
    } else {
      pending = visit_links(task, cache, st);
      if (pending) continue;
      st.write(task, tracks_writes_);
      st.tasks.pop_back();
      if (st.tasks.size() == base) return;
    }
  }
}

}  // namespace graph::modulation

namespace graph {

bool charge_modulator_work(const Node* node, u64 units) {
  if (modulation::Scope* scope = modulation::current_scope) return scope->charge(node, units);
  return true;
}

// Each level of a chain nests a slot and this call. The evaluation's own
// steps are inlined here so that a level costs these two frames only: with
// more, the returns of a chain a few dozen levels deep outrun the
// processor's return prediction and the sample of a 10-node chain took a
// third longer, though it ran fewer instructions.
__attribute__((flatten)) Signal sum_linked_modulators(const Input_Pin* pin, f64 t) {
  if (modulation::Scope* scope = modulation::current_scope) return scope->sum_linked(pin, t);
  modulation::Scope own(false);
  return own.sum_linked(pin, t);
}

}  // namespace graph
