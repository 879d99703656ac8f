#include "graph/update.h"

#include <algorithm>
#include <new>
#include <optional>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "graph/automation.h"
#include "graph/fatal_error.h"
#include "graph/modulation.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/values.h"
#include "qts/runtime.h"

namespace graph {

Modulation_Cache* init_node_modulation_cache(Modulation_Cache* cache) {
  if (cache) return cache;
  void* p = temp_alloc(sizeof(Modulation_Cache), alignof(Modulation_Cache));
  // Lives until the arena is reset; its storage comes from the arena too.
  return new (p) Modulation_Cache(context().temp_allocator());
}

void get_modulator_output(Node* node, i64 index, Modulation_Cache* cache, f64 t) {
  if (!node->parameter_pins.count(index))
    runtime_assertion(fmt::format("No pin for parameter {} on '{}' node", index, node->info->label));
  modulation::Scope* scope = modulation::Scope::current();
  if (scope && scope->tracks_writes()) {
    scope->drive_parameter(node, index, cache, t);
    return;
  }
  modulation::Scope own(true);
  own.drive_parameter(node, index, cache, t);
}

namespace {

thread_local u64 update_pass = 0;
thread_local u64 updates_begun = 0;

// Names the update for as long as it runs (updates may nest: the outer one's
// name comes back after the inner one).
struct Update_Pass {
  u64 saved = update_pass;
  Update_Pass() { update_pass = ++updates_begun; }
  ~Update_Pass() { update_pass = saved; }
  Update_Pass(const Update_Pass&) = delete;
  Update_Pass& operator=(const Update_Pass&) = delete;
};

}  // namespace

u64 current_update_pass() { return update_pass; }

namespace {

// Writes every pinned parameter from the modulators linked to it, in node
// order, within one scope and its work limit; marks the nodes it stopped at.
void drive_pinned_parameters(Graph_Context* ctx, f64 t) {
  // Opened at the first pinned parameter, with the update's modulation
  // cache: an update of a graph without any opens none. Outputs are
  // remembered across the whole pass: each node is evaluated once per time
  // however many readers it has.
  std::optional<modulation::Scope> scope;
  Modulation_Cache* cache = nullptr;
  bool was_limited = false;
  for (Node* node : ctx->nodes) {
    was_limited = was_limited || node->evaluation_limited;
    if (node->parameter_pins.empty()) continue;
    if (!scope) {
      scope.emplace(true, ctx);
      cache = init_node_modulation_cache(nullptr);
    }
    for (const auto& entry : node->parameter_pins) scope->drive_parameter(node, entry.first, cache, t);
    scope->brought_up_to_date(node);
  }
  if (!(scope && scope->limited()) && !was_limited) return;
  const Node* first = nullptr;
  size_t count = 0;
  for (Node* node : ctx->nodes) {
    node->evaluation_limited = scope && scope->refused(node);
    if (!node->evaluation_limited) continue;
    if (!first) first = node;
    ++count;
  }
  // Said when it starts, not every frame it lasts.
  if (first && !was_limited)
    qlog::warn("graph: an update stopped evaluating modulators at its work limit ({} steps); {} node(s) read as 0 from '{}' ({}) on",
               scope->work(), count, first->label, first->info->label);
}

}  // namespace

void update_graph_at_time(Graph_Context* ctx, f64 t) {
  const Update_Pass pass;
  apply_automation_at_time(ctx, t);
  drive_pinned_parameters(ctx, t);
  // Indexed: an update slot may change the graph's array.
  for (size_t i = 0; i < ctx->nodes.size(); ++i) {
    Node* node = ctx->nodes[i];
    node->vtable->update(node);
    node->vtable->update_from_time(node, t);
  }
  // One remover for every node: an output feeding the hidden pins of many
  // nodes loses those links in one pass over its list.
  Link_Remover remover;
  for (size_t i = 0; i < ctx->nodes.size(); ++i)
    if (!ctx->nodes[i]->parameter_pins.empty()) remove_non_visible_parameter_pins(ctx->nodes[i], &remover);
}

std::vector<std::string> get_node_tabs(Node* node) {
  std::vector<std::string> tabs;
  node->vtable->get_tabs(node, &tabs);
  if (tabs.empty()) tabs.emplace_back();
  return tabs;
}

void remove_non_visible_parameter_pins(Node* node, Link_Remover* remover) {
  // Scratch lists reused across frames: with short names nothing here reaches
  // the heap once they have grown.
  thread_local std::vector<std::string> tabs;
  thread_local std::vector<std::string> entries;
  i64 count = node->info->parameter_count;
  bool* visible = static_cast<bool*>(temp_alloc(size_t(std::max<i64>(count, 1)), 1));
  std::fill_n(visible, count, false);
  tabs.clear();
  node->vtable->get_tabs(node, &tabs);
  if (tabs.empty()) tabs.emplace_back();
  const auto& names = node->info->parameter_name_map;
  for (size_t t = 0; t < tabs.size(); ++t) {
    entries.clear();
    node->vtable->get_parameters(node, tabs[t], &entries);
    for (const std::string& entry : entries) {
      std::string_view bare = strip_parameter_ui_prefix(entry);
      auto it = bare.size() == entry.size() ? names.find(entry) : names.find(std::string(bare));
      if (it != names.end() && it->second >= 0 && it->second < count) visible[it->second] = true;
    }
  }
  size_t hidden_count = 0;
  i64* hidden = static_cast<i64*>(temp_alloc(node->parameter_pins.size() * sizeof(i64), alignof(i64)));
  for (const auto& entry : node->parameter_pins)
    if (entry.first < 0 || entry.first >= count || !visible[entry.first]) hidden[hidden_count++] = entry.first;
  for (size_t i = 0; i < hidden_count; ++i)
    if (node->parameter_pins.count(hidden[i])) remove_parameter_pin(node, hidden[i], remover);
}

std::vector<Modulated_Parameter> get_modulated_parameters(Node* modulator) {
  std::set<std::pair<Node*, i64>> found;
  // Every modulator downstream is expanded once, from a stack of its own, so
  // shared branches and deep chains cost their size.
  std::vector<Node*> stack{modulator};
  std::unordered_set<Node*> expanded{modulator};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (node->outputs.empty()) continue;
    const Output_Pin* first = node->outputs.front();
    for (Output_Pin* out : node->outputs) {
      for (Input_Pin* in : out->outputs) {
        Node* d = in->parent;
        for (const auto& [index, pin] : d->parameter_pins)
          if (std::find(first->outputs.begin(), first->outputs.end(), pin) != first->outputs.end())
            found.emplace(d, index);
        if (d->vtable->modulator_output && expanded.insert(d).second) stack.push_back(d);
      }
    }
  }
  std::vector<Modulated_Parameter> out;
  out.reserve(found.size());
  for (const auto& [n, i] : found) out.push_back({n, i});
  return out;
}

}  // namespace graph
