#include "graph/update.h"

#include <algorithm>
#include <new>
#include <set>

#include <fmt/format.h>

#include "graph/automation.h"
#include "graph/fatal_error.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/values.h"

namespace graph {

Modulation_Cache* init_node_modulation_cache(Modulation_Cache* cache) {
  if (cache) return cache;
  void* p = temp_alloc(sizeof(Modulation_Cache), alignof(Modulation_Cache));
  // Lives until the arena is reset; its storage comes from the arena too.
  return new (p) Modulation_Cache(context().temp_allocator());
}

void get_modulator_output(Node* node, i64 index, Modulation_Cache* cache, f64 t) {
  auto found = node->parameter_pins.find(index);
  if (found == node->parameter_pins.end())
    runtime_assertion(fmt::format("No pin for parameter {} on '{}' node", index, node->info->label));
  std::array<f64, 3> sum{0, 0, 0};
  bool contributed = false;
  for (Output_Pin* out : found->second->inputs) {
    Node* m = out->parent;
    if (!m->vtable->modulator_output || m->disabled || !m->on) continue;
    auto cached = cache->outputs.find(m);
    std::array<f64, 3> v;
    if (cached != cache->outputs.end()) {
      v = cached->second;
    } else {
      // The modulator's own driven parameters first, innermost first.
      for (const auto& entry : m->parameter_pins) get_modulator_output(m, entry.first, cache, t);
      v = m->vtable->modulator_output(m, t);
      cache->outputs.emplace(m, v);
    }
    for (size_t i = 0; i < 3; ++i) sum[i] += v[i];
    contributed = true;
  }
  if (!contributed) return;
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

void update_graph_at_time(Graph_Context* ctx, f64 t) {
  apply_automation_at_time(ctx, t);
  Modulation_Cache* cache = init_node_modulation_cache(nullptr);
  for (Node* node : ctx->nodes)
    for (const auto& entry : node->parameter_pins) get_modulator_output(node, entry.first, cache, t);
  // Indexed: an update slot may change the graph's array.
  for (size_t i = 0; i < ctx->nodes.size(); ++i) {
    Node* node = ctx->nodes[i];
    node->vtable->update(node);
    node->vtable->update_from_time(node, t);
  }
  for (size_t i = 0; i < ctx->nodes.size(); ++i)
    if (!ctx->nodes[i]->parameter_pins.empty()) remove_non_visible_parameter_pins(ctx->nodes[i]);
}

std::vector<std::string> get_node_tabs(Node* node) {
  std::vector<std::string> tabs;
  node->vtable->get_tabs(node, &tabs);
  if (tabs.empty()) tabs.emplace_back();
  return tabs;
}

void remove_non_visible_parameter_pins(Node* node) {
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
    if (node->parameter_pins.count(hidden[i])) remove_parameter_pin(node, hidden[i]);
}

namespace {

void traverse(Node* node, std::set<std::pair<Node*, i64>>& found) {
  if (node->outputs.empty()) return;
  const Output_Pin* first = node->outputs.front();
  for (Output_Pin* out : node->outputs) {
    for (Input_Pin* in : out->outputs) {
      Node* d = in->parent;
      for (const auto& [index, pin] : d->parameter_pins)
        if (std::find(first->outputs.begin(), first->outputs.end(), pin) != first->outputs.end())
          found.emplace(d, index);
      if (d->vtable->modulator_output) traverse(d, found);
    }
  }
}

}  // namespace

std::vector<Modulated_Parameter> get_modulated_parameters(Node* modulator) {
  std::set<std::pair<Node*, i64>> found;
  traverse(modulator, found);
  std::vector<Modulated_Parameter> out;
  out.reserve(found.size());
  for (const auto& [n, i] : found) out.push_back({n, i});
  return out;
}

}  // namespace graph
