// The export of selected nodes: the graph widget never starts an export; it
// hands the host the list when every node in it can export.
#include "qui/graph/graph/graph.h"

namespace qui_graph_graph {

namespace {
// The request's copy of the list lives until the next request, which is
// after the host has handed it on in the same frame.
thread_local std::vector<graph::Node*> export_request_nodes;
}  // namespace

void export_selected_nodes(Graph_State* state, std::span<graph::Node* const> nodes) {
  if (nodes.empty()) return;
  // One node that cannot export spoils the whole command, without a word:
  // half an export would surprise more than none.
  for (const graph::Node* n : nodes)
    if (n == nullptr || n->info == nullptr || !n->info->exporter) return;
  export_request_nodes.assign(nodes.begin(), nodes.end());
  Graph_Options* o = state->options;
  o->request_kind = Graph_Request_Kind::Export_Nodes;
  o->request_type = nullptr;
  o->request_nodes = export_request_nodes;
  o->request_node_id = 0;
}

}  // namespace qui_graph_graph
