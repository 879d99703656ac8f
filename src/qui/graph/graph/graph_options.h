#pragma once
// What the host of the node-graph widget hands it every frame, and the one
// request the widget hands back: the widget never starts an export, an
// import or a change of the current node itself. The host zeroes the request
// fields before every call and acts on them after it.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/type_info.h"
#include "qui/context.h"
#include "qui/status_bar/status_bar.h"

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph
namespace qui {
struct Ui_Node_Registry;
}

namespace qui_graph_graph {

// The background of the graph view.
enum class Grid_Type : int64_t { None = 0, Dot = 1, Grid = 2 };
const graph::Type_Info* describe_type(graph::Type_Tag<Grid_Type>);

enum class Graph_Request_Kind : int64_t {
  Export_Nodes = 0,  // with an empty node list: nothing was asked
  Cancel_Export = 1,
  Import_File = 2,       // `request_path` goes into `request_node_id`
  Set_Current_Node = 3,  // `request_nodes` holds the node, or nothing to clear
};

struct Graph_Options {
  std::unordered_map<graph::Type_Id, graph::Node*>* current_nodes = nullptr;
  std::vector<uint64_t>* selected_node_ids = nullptr;  // refilled by every call
  std::vector<qui_status_bar::Item>* status_bar = nullptr;
  bool* show_tree = nullptr;
  double* tree_split = nullptr;
  Grid_Type* grid_type = nullptr;
  std::unordered_map<std::string, qui::Rect>* onboarding = nullptr;  // the tours' named rectangles
  std::string* open_window = nullptr;
  const qui::Ui_Node_Registry* node_registry = nullptr;
  Graph_Request_Kind request_kind = Graph_Request_Kind::Export_Nodes;
  graph::Type_Id request_type = nullptr;
  std::span<graph::Node* const> request_nodes;
  uint64_t request_node_id = 0;
  std::string request_path;
  // The host's count of graph replacements (an undo, another project): a
  // new value means every record of the graph may be another one, even at
  // the same address, and the widget lets go of all it held.
  uint64_t graph_generation = 0;
  // The host reads the graph's nodes through pointers that outlive this
  // frame (an export's node lists): Delete and Cut stay pending and the
  // tree's "Delete Node" waits in its queue until the host lets go.
  bool hold_removals = false;
};

// The request fields back to "nothing asked".
inline void clear_request(Graph_Options* options) {
  options->request_kind = Graph_Request_Kind::Export_Nodes;
  options->request_type = nullptr;
  options->request_nodes = {};
  options->request_node_id = 0;
  options->request_path.clear();
}

}  // namespace qui_graph_graph
