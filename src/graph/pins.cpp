#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "graph/fatal_error.h"
#include "graph/node.h"

namespace graph {

Input_Pin* add_input_pin(Node* node, Pin_Info_Base* info) {
  Input_Pin* pin = new Input_Pin();
  pin->parent = node;
  pin->info = info;
  node->inputs.push_back(pin);
  return pin;
}

Output_Pin* add_output_pin(Node* node, Pin_Info_Base* info) {
  Output_Pin* pin = new Output_Pin();
  pin->parent = node;
  pin->info = info;
  node->outputs.push_back(pin);
  return pin;
}

void delete_pin_info(Pin_Info_Base* info) { delete info; }

namespace {

// A pin's own descriptor has the registry's pin descriptor type (parameter
// pins are made so); it is released through that type's description.
void delete_unique_pin_info(Pin_Info_Base* info, const Node* parent) {
  const Registry* registry = parent && parent->info ? parent->info->registry : nullptr;
  Type_Id type = registry && registry->pin_info_type ? registry->pin_info_type : type_of<Pin_Info_Base>();
  destroy_value(type, info);
  ::operator delete(info);
}

}  // namespace

void delete_pin(Any_Pin_Ptr any, Link_Remover* remover) {
  Pin_Info_Base* info = nullptr;
  Node* parent = nullptr;
  if (remover)
    remover->unlink_all(any);
  else
    unlink_pin_links(any);
  if (Output_Pin* out = any.output()) {
    info = out->info;
    parent = out->parent;
    delete out;
  } else if (Input_Pin* in = any.input()) {
    info = in->info;
    parent = in->parent;
    delete in;
  }
  if (info && info->unique) delete_unique_pin_info(info, parent);
}

void remove_pin(Node* node, Any_Pin_Ptr pin, Link_Remover* remover) {
  auto take = [&](auto& array, auto* p) {
    for (size_t i = 0; i < array.size(); ++i) {
      if (array[i] != p) continue;
      array.erase(array.begin() + std::ptrdiff_t(i));
      delete_pin(p, remover);
      return true;
    }
    return false;
  };
  if (Input_Pin* in = pin.input(); in && take(node->inputs, in)) return;
  if (Output_Pin* out = pin.output(); out && take(node->outputs, out)) return;
  runtime_assertion(fmt::format("Pin ({}) does not exist in inputs or outputs", pin.pin));
}

namespace {

template <typename T>
bool contains(const std::vector<T>& list, const T& t) {
  for (const T& x : list)
    if (x == t) return true;
  return false;
}

[[noreturn]] void not_linked(const void* item, const std::source_location& loc) {
  qts::fatal_with_kind("Index out of range", fmt::format("pin {} is not linked", item), loc);
}

template <typename T>
size_t index_in(const std::vector<T*>& list, const T* item, std::source_location loc = std::source_location::current()) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == item) return i;
  not_linked(item, loc);
}

template <typename T>
void swap_remove(std::vector<T*>& list, size_t i) {
  list[i] = list.back();
  list.pop_back();
}

}  // namespace

void unlink_pin_links(Any_Pin_Ptr pin) {
  // Each partner holds this pin once, so the order in which they let go of
  // it changes none of their lists; only this pin's own list would pay a
  // search per link if its links went one by one.
  if (Output_Pin* out = pin.output()) {
    for (size_t i = out->outputs.size(); i-- > 0;) {
      Input_Pin* partner = out->outputs[i];
      swap_remove(partner->inputs, index_in(partner->inputs, out));
    }
    out->outputs.clear();
  } else if (Input_Pin* in = pin.input()) {
    for (size_t i = in->inputs.size(); i-- > 0;) {
      Output_Pin* partner = in->inputs[i];
      swap_remove(partner->outputs, index_in(partner->outputs, in));
    }
    in->inputs.clear();
  }
}

// ---------------------------------------------------------------- many links at once

struct Link_Remover::Indexes {
  // By list: where each of its entries stands.
  std::unordered_map<const void*, std::unordered_map<const void*, size_t>> by_list;
};

// Made with the first long list: a remover that meets only short lists (a
// frame's update, mostly) allocates nothing.
Link_Remover::Link_Remover() = default;
Link_Remover::~Link_Remover() = default;

template <typename Partner>
void Link_Remover::take_entry(std::vector<Partner*>& list, const Partner* item) {
  constexpr size_t SHORT_LIST = 16;  // searched rather than indexed
  std::unordered_map<const void*, size_t>* index = nullptr;
  if (indexes_)
    if (auto found = indexes_->by_list.find(&list); found != indexes_->by_list.end()) index = &found->second;
  if (!index) {
    if (list.size() <= SHORT_LIST) {
      swap_remove(list, index_in(list, item));
      return;
    }
    if (!indexes_) indexes_ = std::make_unique<Indexes>();
    index = &indexes_->by_list[&list];
    index->reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) index->try_emplace(list[i], i);
  }
  const auto entry = index->find(item);
  if (entry == index->end()) not_linked(item, std::source_location::current());
  const size_t i = entry->second;
  index->erase(entry);
  Partner* last = list.back();
  list.pop_back();
  if (i < list.size()) {
    list[i] = last;
    (*index)[last] = i;
  }
}

void Link_Remover::take(std::vector<Input_Pin*>& list, const Input_Pin* item) { take_entry(list, item); }
void Link_Remover::take(std::vector<Output_Pin*>& list, const Output_Pin* item) { take_entry(list, item); }

void Link_Remover::unlink(Output_Pin* output, Input_Pin* input) {
  take_entry(output->outputs, static_cast<const Input_Pin*>(input));
  take_entry(input->inputs, static_cast<const Output_Pin*>(output));
}

void Link_Remover::unlink_all(Any_Pin_Ptr pin) {
  // The pin's own list empties whole; an index of it (kept while it was a
  // partner's) would be stale, and its address may be reused once it goes.
  if (Output_Pin* out = pin.output()) {
    for (size_t i = out->outputs.size(); i-- > 0;)
      take_entry(out->outputs[i]->inputs, static_cast<const Output_Pin*>(out));
    out->outputs.clear();
    if (indexes_) indexes_->by_list.erase(&out->outputs);
  } else if (Input_Pin* in = pin.input()) {
    for (size_t i = in->inputs.size(); i-- > 0;) take_entry(in->inputs[i]->outputs, static_cast<const Input_Pin*>(in));
    in->inputs.clear();
    if (indexes_) indexes_->by_list.erase(&in->inputs);
  }
}

namespace {

// The rules of `can_link_pins` in order; the cycle rule asks `cycle_walk`
// whether the link's input node reaches its output node.
template <typename Cycle_Walk>
Link_Check check_link(const Registry* registry, Output_Pin* output, Input_Pin* input, bool ignore_singleton,
                      Cycle_Walk cycle_walk) {
  // The shorter of the two lists: a pin may have thousands of links.
  if (input->inputs.size() <= output->outputs.size() ? contains(input->inputs, output) : contains(output->outputs, input))
    return {false, "Connection already exists"};
  if (output->parent == input->parent) return {false, "Pins share the same parent"};
  if (!ignore_singleton) {
    if (input->info->singleton && input->inputs.size() == 1) return {false, "Input can only have one connection"};
    if (output->info->singleton && output->outputs.size() == 1) return {false, "Output can only have one connection"};
  }
  if (!input->info->compatible_types.empty() &&
      !contains(input->info->compatible_types, output->parent->info->type))
    return {false, "Node is not compatible with input pin"};
  if (!output->info->compatible_types.empty() &&
      !contains(output->info->compatible_types, input->parent->info->type))
    return {false, "Output pin is not compatible with node"};
  switch (cycle_walk(input->parent, output->parent)) {
    case Walk::FOUND: return {false, "Connection would result in a cycle"};
    case Walk::OVER_BUDGET: return {false, CYCLE_CHECK_OVER_BUDGET};
    case Walk::NOT_FOUND: break;
  }
  if (registry && registry->check_pin_compatibility) {
    Link_Check c = registry->check_pin_compatibility(output, input);
    if (!c.ok) return c;
  }
  return {};
}

// Makes a link `check_link` allowed (`link_pin` after its check).
void make_link(Output_Pin* output, Input_Pin* input) {
  if (output->info->singleton) unlink_pin_links(output);
  if (input->info->singleton) unlink_pin_links(input);
  output->outputs.push_back(input);
  input->inputs.push_back(output);
}

// The strongly connected parts of the graph reached from the requested
// links' ends, over its links and the requested ones together (Tarjan's
// algorithm from a stack of its own): each node's part, numbered.
std::unordered_map<const Node*, uint32_t> strongly_connected_parts(std::span<const Link_Request> links) {
  std::unordered_map<const Node*, std::vector<Node*>> requested;
  for (const Link_Request& l : links)
    if (l.output && l.input) requested[l.output->parent].push_back(l.input->parent);
  struct State {
    uint32_t index = 0, low = 0;
    bool on_stack = false;
  };
  std::unordered_map<const Node*, State> state;
  std::unordered_map<const Node*, uint32_t> part;
  std::vector<Node*> stack;
  // A frame walks its node's links, then its requested ones.
  struct Frame {
    Node* node;
    size_t pin = 0, link = 0, extra = 0;
  };
  std::vector<Frame> frames;
  uint32_t next_index = 0, next_part = 0;
  const auto next_successor = [&](Frame& f) -> Node* {
    for (; f.pin < f.node->outputs.size(); ++f.pin, f.link = 0)
      if (f.link < f.node->outputs[f.pin]->outputs.size()) return f.node->outputs[f.pin]->outputs[f.link++]->parent;
    auto r = requested.find(f.node);
    if (r != requested.end() && f.extra < r->second.size()) return r->second[f.extra++];
    return nullptr;
  };
  const auto open = [&](Node* n) {
    State& s = state[n];
    s.index = s.low = ++next_index;
    s.on_stack = true;
    stack.push_back(n);
    frames.push_back({n});
  };
  for (const Link_Request& l : links) {
    if (!l.output || !l.input) continue;
    for (Node* root : {l.output->parent, l.input->parent}) {
      if (state.count(root)) continue;
      open(root);
      while (!frames.empty()) {
        Frame& f = frames.back();
        if (Node* w = next_successor(f)) {
          auto found = state.find(w);
          if (found == state.end()) {
            open(w);
          } else if (found->second.on_stack) {
            State& v = state[f.node];
            v.low = std::min(v.low, found->second.index);
          }
          continue;
        }
        Node* v = f.node;
        frames.pop_back();
        const State sv = state[v];
        if (!frames.empty()) {
          State& parent = state[frames.back().node];
          parent.low = std::min(parent.low, sv.low);
        }
        if (sv.low != sv.index) continue;
        for (;;) {
          Node* w = stack.back();
          stack.pop_back();
          state[w].on_stack = false;
          part[w] = next_part;
          if (w == v) break;
        }
        ++next_part;
      }
    }
  }
  return part;
}

}  // namespace

Link_Check can_link_pins(const Registry* registry, Output_Pin* output, Input_Pin* input, bool ignore_singleton) {
  return check_link(registry, output, input, ignore_singleton,
                    [](Node* from, Node* to) { return walk_downstream(from, to, nullptr); });
}

void link_pin(const Registry* registry, Output_Pin* output, Input_Pin* input) {
  if (!output || !input) return;
  if (output->info->singleton) unlink_pin_links(output);
  if (input->info->singleton) unlink_pin_links(input);
  Link_Check c = can_link_pins(registry, output, input, false);
  if (!c.ok)
    runtime_assertion(fmt::format("Tried to connect unconnectable pins: {} - ({} -> {})", c.reason,
                                  output->info->label, input->info->label));
  output->outputs.push_back(input);
  input->inputs.push_back(output);
}

std::vector<Link_Check> link_pins_in_order(const Registry* registry, std::span<const Link_Request> links,
                                           bool ignore_singleton, u64* links_walked) {
  // Links made or broken on the way only take paths away from the graph
  // with every link asked for: a link whose ends lie in different parts of
  // it cannot close a cycle at any step.
  const std::unordered_map<const Node*, uint32_t> part = strongly_connected_parts(links);
  // Inside one part the walks can still cost the part's size each (a file
  // whose links cross back and forth); together they may look at a bounded
  // multiple of the graph's size in links, and the links that could not be
  // settled within it are refused.
  const u64 budget = CYCLE_WALK_BUDGET_BASE + CYCLE_WALK_BUDGET_PER_ITEM * (u64(part.size()) + u64(links.size()));
  u64 walk_budget = budget;
  std::vector<Link_Check> checks;
  checks.reserve(links.size());
  for (const Link_Request& l : links) {
    if (!l.output || !l.input) {
      checks.push_back({});
      continue;
    }
    const auto walk = [&](Node* from, Node* to) {
      if (part.at(l.output->parent) != part.at(l.input->parent)) return Walk::NOT_FOUND;
      return walk_downstream(from, to, &walk_budget);
    };
    Link_Check c = check_link(registry, l.output, l.input, ignore_singleton, walk);
    // Allowed with the singletons ignored, it is allowed once they are
    // unlinked as well: unlinking takes no path away that it needs.
    if (c.ok) make_link(l.output, l.input);
    checks.push_back(std::move(c));
  }
  if (links_walked) *links_walked = budget - walk_budget;
  return checks;
}

void unlink_pin(Output_Pin* output, Input_Pin* input) {
  swap_remove(output->outputs, index_in(output->outputs, input));
  swap_remove(input->inputs, index_in(input->inputs, output));
}

void autolink_pin_to_nodes(const Registry* registry, Any_Pin_Ptr pin, std::span<Node* const> nodes) {
  if (Output_Pin* out = pin.output()) {
    for (Node* n : nodes)
      for (Input_Pin* in : n->inputs)
        if (can_link_pins(registry, out, in, false).ok) link_pin(registry, out, in);
  } else if (Input_Pin* in = pin.input()) {
    for (Node* n : nodes)
      for (Output_Pin* out : n->outputs)
        if (can_link_pins(registry, out, in, false).ok) link_pin(registry, out, in);
  }
}

std::vector<Type_Id> get_pins_compatible_types(const Registry* registry, Any_Pin_Ptr pin) {
  Pin_Info_Base* info = pin.output() ? pin.output()->info : pin.input()->info;
  Node* parent = pin.output() ? pin.output()->parent : pin.input()->parent;
  if (!info->compatible_types.empty()) return info->compatible_types;
  std::vector<Type_Id> result;
  Type_Id own = parent->info->type;
  for (Type_Id type : registry->registration_order) {
    Node_Info_Base* other = registry->node_traits.at(type).info;
    auto getter = pin.output() ? registry->get_input_pin_info_bases : registry->get_output_pin_info_bases;
    for (Pin_Info_Base* p : getter(other)) {
      if (contains(p->compatible_types, own)) {
        result.push_back(type);
        break;
      }
    }
  }
  return result;
}

// The walks remember the nodes they have explored: every node is expanded at
// most once, so shared sub-graphs (diamonds) cost no more than a tree.

bool is_node_downstream(Node* node, Node* target) { return walk_downstream(node, target, nullptr) == Walk::FOUND; }

Walk walk_downstream(Node* node, Node* target, u64* budget) {
  if (node == target) return Walk::FOUND;
  // A spent budget stays spent: every link looked at needs a unit left, so
  // the walks after the first refusal for cost are refused as well, at once.
  const auto spend = [budget] {
    if (!budget) return true;
    if (*budget == 0) return false;
    --*budget;
    return true;
  };
  // Two walks in step, down from `node` and up from `target`: a path is found
  // by either, and its absence as soon as either runs out, so linking a chain
  // in any order costs the smaller side of each link rather than all of what
  // lies downstream of it.
  std::unordered_set<Node*> down{node}, up{target};
  std::vector<Node*> down_stack{node}, up_stack{target};
  while (!down_stack.empty() && !up_stack.empty()) {
    Node* d = down_stack.back();
    down_stack.pop_back();
    for (Output_Pin* out : d->outputs)
      for (Input_Pin* in : out->outputs) {
        if (!spend()) return Walk::OVER_BUDGET;
        Node* n = in->parent;
        if (up.count(n)) return Walk::FOUND;
        if (down.insert(n).second) down_stack.push_back(n);
      }
    Node* u = up_stack.back();
    up_stack.pop_back();
    for (Input_Pin* in : u->inputs)
      for (Output_Pin* out : in->inputs) {
        if (!spend()) return Walk::OVER_BUDGET;
        Node* n = out->parent;
        if (down.count(n)) return Walk::FOUND;
        if (up.insert(n).second) up_stack.push_back(n);
      }
  }
  return Walk::NOT_FOUND;
}

bool is_pin_upstream(Output_Pin* output, Node* node) {
  std::unordered_set<Node*> seen;
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (!seen.insert(n).second) continue;
    for (Input_Pin* in : n->inputs) {
      for (Output_Pin* feeding : in->inputs) {
        if (feeding == output) return true;
        stack.push_back(feeding->parent);
      }
    }
  }
  return false;
}

namespace {

// Depth first, each node before the nodes beyond it, pins and links in order;
// the walk keeps its own stack, so a chain of any length fits.
void collect_connected(Node* start, Direction direction, std::vector<Node*>* result, bool include_inactive,
                       std::unordered_set<Node*>& in_result) {
  struct Frame {
    Node* node;
    size_t pin = 0;   // the node's pin being walked
    size_t link = 0;  // its next link
  };
  std::vector<Frame> stack;
  const auto visit = [&](Node* node) {
    if (!include_inactive && (!node || !node->active())) return;
    if (!node || !in_result.insert(node).second) return;
    result->push_back(node);
    stack.push_back({node});
  };
  // The node at the far end of the frame's next link, if any is left.
  const auto next = [direction](Frame& f, Node** far) {
    if (direction == Direction::INPUTS) {
      for (; f.pin < f.node->inputs.size(); ++f.pin, f.link = 0) {
        const Input_Pin* in = f.node->inputs[f.pin];
        if (f.link < in->inputs.size()) {
          *far = in->inputs[f.link++]->parent;
          return true;
        }
      }
    } else {
      for (; f.pin < f.node->outputs.size(); ++f.pin, f.link = 0) {
        const Output_Pin* out = f.node->outputs[f.pin];
        if (f.link < out->outputs.size()) {
          *far = out->outputs[f.link++]->parent;
          return true;
        }
      }
    }
    return false;
  };
  visit(start);
  while (!stack.empty()) {
    Node* far = nullptr;
    if (next(stack.back(), &far))
      visit(far);
    else
      stack.pop_back();
  }
}

}  // namespace

void get_all_connected_graph_nodes_no_duplicate(Node* node, Direction direction, std::vector<Node*>* result,
                                                bool include_inactive) {
  std::unordered_set<Node*> in_result(result->begin(), result->end());
  collect_connected(node, direction, result, include_inactive, in_result);
}

}  // namespace graph
