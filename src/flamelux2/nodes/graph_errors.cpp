#include "flamelux2/nodes/graph_errors.h"

#include <algorithm>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/traversal.h"

namespace nodes {

namespace {

// The passable nodes of a kind, in graph order.
std::vector<graph::Node*> passable_nodes(const graph::Graph_Context* graph, graph::Type_Id type) {
  std::vector<graph::Node*> found;
  for (graph::Node* n : graph->nodes)
    if (is_passable(n) && n->info->type == type) found.push_back(n);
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

// The one node of a kind, and how many there are: none when there are none
// or several.
struct Kind {
  std::vector<graph::Node*> all;
  graph::Node* unique() const { return all.size() == 1 ? all[0] : nullptr; }
  bool several() const { return all.size() > 1; }
  // The first, in graph order, that `reaches` accepts; none when none does.
  graph::Node* first(const auto& reaches) const {
    const auto it = std::find_if(all.begin(), all.end(), reaches);
    return it != all.end() ? *it : nullptr;
  }
};

// Whether the Simulation `s` reaches the Scene `c`: through the Volume node
// `v`, or directly.
bool feeds(const graph::Node* s, const graph::Node* v, const graph::Node* c) {
  return s && c && ((v && linked(v, c) && linked(s, v)) || linked(s, c));
}

}  // namespace

Graph_Errors get_all_graph_errors(const graph::Graph_Context* graph, bool hints, Allocator allocator,
                                  std::vector<Graph_Error_Subject>* concerned) {
  using graph::type_of;
  Graph_Errors errors{Std_Allocator<std::string_view>(allocator)};
  const Kind sims{passable_nodes(graph, type_of<Node_Simulation>())};
  const Kind volumes{passable_nodes(graph, type_of<Node_Volume>())};
  const Kind scenes{passable_nodes(graph, type_of<Node_Scene>())};
  const Kind shadings{passable_nodes(graph, type_of<Node_Shading>())};
  graph::Node* s = sims.unique();
  graph::Node* v = volumes.unique();
  graph::Node* c = scenes.unique();
  graph::Node* h = shadings.unique();
  if (concerned) concerned->clear();
  auto add = [&](std::string_view instruction, std::string_view statement, const graph::Node* about = nullptr,
                 bool used_of_several = false) {
    errors.push_back(hints ? instruction : statement);
    if (concerned) concerned->push_back({about, used_of_several});
  };
  // Of several nodes of a kind, the one the export would use is the first,
  // in graph order, linked to the rest as the export reads it: the Scene a
  // Simulation feeds, the Simulation feeding that Scene, the Shading node
  // linked to it. The checks after go on with that one.
  const graph::Node* used_scene = nullptr;
  const graph::Node* used_simulation = nullptr;
  const graph::Node* used_shading = nullptr;
  if (scenes.several()) {
    c = scenes.first([&](const graph::Node* n) {
      return std::any_of(sims.all.begin(), sims.all.end(), [&](const graph::Node* sim) { return feeds(sim, v, n); });
    });
    used_scene = c;
  }
  if (sims.several()) used_simulation = s = sims.first([&](const graph::Node* n) { return feeds(n, v, c); });
  if (shadings.several()) used_shading = h = shadings.first([&](const graph::Node* n) { return linked(c, n); });

  if (sims.several())
    add("Keep one \"Simulation\" node on", "Several \"Simulation\" nodes", used_simulation, true);
  else if (!s)
    add("Create a \"Simulation\" node", "No \"Simulation\" node");
  if (scenes.several())
    add("Keep one \"Scene\" node on", "Several \"Scene\" nodes", used_scene, true);
  else if (!c)
    add("Create a \"Scene\" node", "No \"Scene\" node");
  if (shadings.several())
    add("Keep one \"Shading\" node on", "Several \"Shading\" nodes", used_shading, true);
  else if (!h)
    add("Create a \"Shading\" node", "No \"Shading\" node");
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
