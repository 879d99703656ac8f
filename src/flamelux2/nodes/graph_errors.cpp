#include "flamelux2/nodes/graph_errors.h"

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/traversal.h"

namespace nodes {

namespace {

// The one passable node of a kind; none when there is none or several.
graph::Node* unique_node(const graph::Graph_Context* graph, graph::Type_Id type) {
  graph::Node* found = nullptr;
  for (graph::Node* n : graph->nodes) {
    if (!is_passable(n) || n->info->type != type) continue;
    if (found) return nullptr;
    found = n;
  }
  return found;
}

// Direct links in either direction.
bool linked(const graph::Node* a, const graph::Node* b) {
  if (!a || !b) return false;
  for (const graph::Output_Pin* out : a->outputs)
    for (const graph::Input_Pin* in : out->outputs)
      if (in->parent == b) return true;
  for (const graph::Input_Pin* in : a->inputs)
    for (const graph::Output_Pin* out : in->inputs)
      if (out->parent == b) return true;
  return false;
}

}  // namespace

Graph_Errors get_all_graph_errors(const graph::Graph_Context* graph, bool hints, Allocator allocator,
                                  std::vector<const graph::Node*>* concerned) {
  using graph::type_of;
  Graph_Errors errors{Std_Allocator<std::string_view>(allocator)};
  graph::Node* s = unique_node(graph, type_of<Node_Simulation>());
  graph::Node* v = unique_node(graph, type_of<Node_Volume>());
  graph::Node* c = unique_node(graph, type_of<Node_Scene>());
  graph::Node* h = unique_node(graph, type_of<Node_Shading>());
  if (concerned) concerned->clear();
  auto add = [&](std::string_view instruction, std::string_view statement, const graph::Node* about = nullptr) {
    errors.push_back(hints ? instruction : statement);
    if (concerned) concerned->push_back(about);
  };
  if (!s) add("Create a \"Simulation\" node", "No \"Simulation\" node");
  if (!c) add("Create a \"Scene\" node", "No \"Scene\" node");
  if (!h) add("Create a \"Shading\" node", "No \"Shading\" node");
  bool path_a = v && c && linked(v, c) && s && linked(s, v);
  bool path_b = s && c && linked(s, c);
  if (!path_a && !path_b)
    add("Connect either \"Volume\" or \"Particles\" pins of the \"Scene\" node",
        "No \"Volume\" no \"Particles\" connected to \"Scene\"", c);
  if (!c || !h || !linked(c, h))
    add("Connect the \"Scene\" node to the \"Shading\" node", "\"Scene\" node not connected to \"Shading\"",
        c ? c : h);
  if (h) {
    for (graph::Input_Pin* in : h->inputs) {
      if (in->info->label != "Lights") continue;
      if (in->inputs.empty())
        add("Connect a lighting node to the \"Shading\" node", "Connect a lighting node to the \"Shading\" node", h);
      break;
    }
  }
  return errors;
}

}  // namespace nodes
