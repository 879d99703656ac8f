#include "graph/modulation.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "graph/fatal_error.h"
#include "graph/parameter.h"
#include "graph/values.h"

namespace graph::modulation {

namespace {

thread_local Scope* current_scope = nullptr;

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

}  // namespace

size_t Scope::Key_Hash::operator()(const Key& k) const {
  return std::hash<const void*>()(k.node) ^ (std::hash<u64>()(k.time_bits) * 0x9E3779B97F4A7C15ull);
}

Scope::Scope(bool tracks_writes) : previous_(current_scope), tracks_writes_(tracks_writes) { current_scope = this; }

Scope::~Scope() { current_scope = previous_; }

Scope* Scope::current() { return current_scope; }

void Scope::forget() { outputs_.clear(); }

void Scope::brought_up_to_date(Node* node) {
  if (tracks_writes_) up_to_date_.insert(node);
}

const Scope::Entry* Scope::remembered(const Node* node, f64 t) const {
  auto found = outputs_.find(Key{node, std::bit_cast<u64>(t)});
  if (found == outputs_.end()) return nullptr;
  if (found->second.provisional && found->second.epoch != epoch_) return nullptr;
  return &found->second;
}

bool Scope::provisional_reader(const Node* node) const {
  return tracks_writes_ && !node->parameter_pins.empty() && !up_to_date_.count(node);
}

Signal Scope::sum_linked(const Input_Pin* pin, f64 t) {
  Signal sum{0, 0, 0};
  if (!pin) return sum;
  for (const Output_Pin* out : pin->inputs) {
    Node* m = out ? out->parent : nullptr;
    if (!contributes(m)) continue;
    Signal v;
    if (!running_slot_) {
      v = evaluate(m, t);
    } else if (const Entry* e = remembered(m, t)) {
      v = e->value;
      read_provisional_ = read_provisional_ || e->provisional;
    } else {
      // A node on the path being evaluated would close a cycle: passed over.
      if (open_.count(m)) continue;
      const Frame wanted{m, t};
      const auto same = [&](const Frame& f) {
        return f.node == wanted.node && std::bit_cast<u64>(f.t) == std::bit_cast<u64>(wanted.t);
      };
      if (std::none_of(missing_.begin(), missing_.end(), same)) missing_.push_back(wanted);
      continue;
    }
    for (size_t i = 0; i < 3; ++i) sum[i] += v[i];
  }
  return sum;
}

Signal Scope::evaluate(Node* root, f64 t) {
  if (const Entry* e = remembered(root, t)) return e->value;
  const size_t base = frames_.size();
  frames_.push_back({root, t});
  Signal result{0, 0, 0};
  while (frames_.size() > base) {
    const Frame f = frames_.back();
    if (remembered(f.node, f.t)) {  // asked for twice, evaluated meanwhile
      frames_.pop_back();
      continue;
    }
    open_.insert(f.node);
    missing_.clear();
    read_provisional_ = false;
    running_slot_ = true;
    const Signal v = f.node->vtable->modulator_output(f.node, f.t);
    running_slot_ = false;
    if (!missing_.empty()) {
      // Its inputs first; the slot runs again once they are known.
      frames_.insert(frames_.end(), missing_.begin(), missing_.end());
      continue;
    }
    outputs_.insert_or_assign(Key{f.node, std::bit_cast<u64>(f.t)},
                              Entry{v, read_provisional_ || provisional_reader(f.node), epoch_});
    open_.erase(f.node);
    frames_.pop_back();
    if (frames_.size() == base) result = v;
  }
  return result;
}

void Scope::drive_parameter(Node* node, i64 index, Modulation_Cache* cache, f64 t) {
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
  const auto parameter_task = [](Node* n, i64 i) {
    auto found = n->parameter_pins.find(i);
    if (found == n->parameter_pins.end())
      runtime_assertion(fmt::format("No pin for parameter {} on '{}' node", i, n->info->label));
    Task task{n, false};
    task.index = i;
    task.pin = found->second;
    return task;
  };
  std::vector<Task> tasks{parameter_task(node, index)};
  // Modulators whose task is open: linked again, one would close a cycle.
  std::unordered_set<const Node*> preparing;
  while (!tasks.empty()) {
    Task& task = tasks.back();
    if (task.modulator) {
      Node* m = task.node;
      if (task.next != m->parameter_pins.end()) {
        const i64 i = (task.next++)->first;
        tasks.push_back(parameter_task(m, i));
        continue;
      }
      brought_up_to_date(m);
      cache->outputs.emplace(m, evaluate(m, t));
      preparing.erase(m);
      tasks.pop_back();
      continue;
    }
    Node* pending = nullptr;
    const std::vector<Output_Pin*>& links = task.pin->inputs;
    for (; task.link < links.size(); ++task.link) {
      Node* m = links[task.link]->parent;
      if (!m->vtable->modulator_output || m->disabled || !m->on) continue;
      auto cached = cache->outputs.find(m);
      if (cached == cache->outputs.end()) {
        if (preparing.count(m)) continue;
        pending = m;
        break;
      }
      for (size_t i = 0; i < 3; ++i) task.sum[i] += cached->second[i];
      task.contributed = true;
    }
    if (pending) {
      // The link is visited again once the modulator's output is cached.
      preparing.insert(pending);
      Task up{pending, true};
      up.next = pending->parameter_pins.begin();
      tasks.push_back(up);
      continue;
    }
    if (task.contributed) {
      write_mapped(task.node, task.index, task.sum);
      // Outputs computed from the node's earlier values are stale now.
      if (tracks_writes_ && !up_to_date_.count(task.node)) ++epoch_;
    }
    tasks.pop_back();
  }
}

}  // namespace graph::modulation
