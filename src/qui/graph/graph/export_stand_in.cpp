// Until the export of selected nodes checks that each node exports, the
// list goes to the host as it is.
#include "qui/graph/graph/graph.h"

namespace qui_graph_graph {

namespace {
// The request's list lives until the next call, as long as the host needs it.
thread_local std::vector<graph::Node*> export_request_nodes;
}  // namespace

void export_selected_nodes(Graph_State* state, std::span<graph::Node* const> nodes) {
  export_request_nodes.assign(nodes.begin(), nodes.end());
  Graph_Options* o = state->options;
  o->request_kind = Graph_Request_Kind::Export_Nodes;
  o->request_nodes = export_request_nodes;
}

}  // namespace qui_graph_graph
