// Copy, cut, paste and duplicate of graph items through the system
// clipboard. A copy is a complete project snapshot of the selected items,
// positioned relative to the copy's top-left corner, so a paste carries
// everything a saved project keeps and lands wherever the mouse is.
#include <algorithm>
#include <unordered_map>

#include "graph/registry.h"
#include "qui/clipboard.h"
#include "qui/graph/graph/graph_internal.h"
#include "serialize/reader.h"
#include "serialize/writer.h"

namespace qui_graph_graph {

bool copy_items(qui::Context* ctx, Graph_State* state) {
  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  const std::vector<graph::Group*> groups = get_selected_groups(state);
  const std::vector<graph::Note*> notes = get_selected_notes(state);
  if (nodes.empty() && groups.empty() && notes.empty()) return false;
  const serialize::Snapshot_Content content{nodes, groups, notes};
  const auto bytes =
      serialize::write_graph_snapshot(state->graph->registry, content, serialize::Snapshot_Use::Clipboard);
  if (!bytes) return false;
  qui::set_clipboard(ctx, uint64_t(qui::Clipboard_Type::Copied_Nodes_And_Groups), *bytes);
  serialize::free_snapshot(*bytes, heap_allocator());
  return true;
}

namespace {

// Surplus nodes of a type with an instance limit come in disabled rather
// than being refused: the user keeps what was copied and chooses which one
// runs.
void disable_over_limit(graph::Graph_Context* g, std::span<graph::Node* const> pasted) {
  for (graph::Node* node : pasted) {
    const int64_t limit = node->info->max_instances;
    if (limit <= 0) continue;
    int64_t count = 0;
    for (const graph::Node* other : g->nodes)
      if (other != node && other->info->type == node->info->type && !other->disabled) count++;
    if (count >= limit) node->disabled = true;
  }
}

}  // namespace

Paste_Result paste_items(qui::Context* ctx, Graph_State* state, std::array<double, 2> pos) {
  Paste_Result result;
  const qui::Clipboard_Value value = qui::get_clipboard(ctx);
  if (value.type != uint64_t(qui::Clipboard_Type::Copied_Nodes_And_Groups)) return result;
  // Any program can put the marker on the clipboard: the bytes are outside
  // input and go through the snapshot reader's checks only.
  serialize::Reader reader;
  if (serialize::reader_init_from_bytes(&reader, value.bytes) != serialize::Reader_Error::None) return result;
  result.ok = true;
  graph::Graph_Context* g = state->graph;
  const serialize::Graph_Result read = serialize::reader_to_graph_context(&reader, g->registry, nullptr, pos);
  state->selection.selected.clear();
  if (read.graph == nullptr || read.error != serialize::Reader_Error::None) {
    if (read.graph != nullptr) graph::delete_context(read.graph, true);
    return result;
  }
  for (graph::Node* n : read.graph->nodes) graph::set_node_id(read.graph, n, graph::draw_node_id());
  result.nodes.assign(read.graph->nodes.begin(), read.graph->nodes.end());
  result.groups.assign(read.graph->groups.begin(), read.graph->groups.end());
  result.notes.assign(read.graph->notes.begin(), read.graph->notes.end());
  serialize::reader_append_nodes_to_graph_context(g, read.graph);
  disable_over_limit(g, result.nodes);
  for (graph::Node* n : result.nodes) qui_selection::select(&state->selection, graph::Entity_Ptr(n));
  for (graph::Group* gr : result.groups) qui_selection::select(&state->selection, graph::Entity_Ptr(gr));
  for (graph::Note* n : result.notes) qui_selection::select(&state->selection, graph::Entity_Ptr(n));
  return result;
}

bool cut_items(qui::Context* ctx, Graph_State* state) {
  if (!copy_items(ctx, state)) return false;
  detail::delete_selected(ctx, state);
  return true;
}

Paste_Result duplicate_items(qui::Context* ctx, Graph_State* state, std::array<double, 2> pos) {
  // Duplicating is no copy: whatever the user had on the clipboard stays.
  const qui::Clipboard_Value saved = qui::get_clipboard(ctx);
  copy_items(ctx, state);
  Paste_Result result = paste_items(ctx, state, pos);
  qui::set_clipboard(ctx, saved.type, saved.bytes);
  return result;
}

}  // namespace qui_graph_graph
