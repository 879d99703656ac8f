// Auto-arrange: the selected nodes laid out as columns growing to the left
// from the nodes that feed nothing selected, each column centred on the
// nodes it feeds; selected groups are refitted around their nodes.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "qui/graph/graph/graph_internal.h"

namespace qui_graph_graph {

namespace {

// Places the selected nodes in graph units. set_depth walks selected links back from each root,
// and auto_arrange makes a column of every depth, roots first, because a column's centre and order
// are read from the positions of the nodes it feeds. The finished layout is then shifted back to
// the mean position it had before, and the selected groups are fitted to the moved nodes.
constexpr double COLUMN_GAP_Y = 16;
constexpr double COLUMN_GAP_X = 28;
constexpr double INPUT_INDEX_WEIGHT = 0.01;
constexpr double GROUP_MARGIN = 12;

struct Size {
  double w = 0, h = 0;
};

// Cached rectangles are in pixels, so they are divided by the zoom before being mixed with node
// positions. A zoom of zero or less gives a zero size instead of a division by zero.
Size graph_size(const Graph_State* state, const graph::Node* node) {
  const qui::Rect r = cached_rect(state, node);
  if (state->zoom_px <= 0) return {};
  return {double(r.w) / state->zoom_px, double(r.h) / state->zoom_px};
}

struct Depths {
  std::unordered_map<graph::Node*, int64_t> depth;
  std::vector<graph::Node*> order;  // first-visit order
};

// The longest chain of selected links from the node down to a root. A node
// is walked again only when its depth rises, so nodes reached by many
// chains (a diamond) cost a walk per rise instead of one per chain.
void set_depth(Depths* d, const std::unordered_set<graph::Node*>& selected, graph::Node* root) {
  std::vector<std::pair<graph::Node*, int64_t>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    const auto it = d->depth.find(node);
    if (it == d->depth.end()) {
      d->depth.emplace(node, depth);
      // Recorded on the first visit only, so a node whose depth rises later still lands in one
      // column, the one of its final depth.
      d->order.push_back(node);
    } else if (it->second >= depth) {
      // Say A is fed by B and C, and C by B. If C is walked first, B gets depth 2 through it, and
      // the waiting entry for B at depth 1 is dropped here.
      continue;
    } else {
      it->second = depth;
    }
    for (graph::Input_Pin* in : node->inputs)
      for (graph::Output_Pin* out : in->inputs)
        if (selected.contains(out->parent)) stack.emplace_back(out->parent, depth + 1);
    for (const auto& [index, in] : node->parameter_pins) {
      (void)index;
      for (graph::Output_Pin* out : in->inputs)
        if (selected.contains(out->parent)) stack.emplace_back(out->parent, depth + 1);
    }
  }
}

int64_t input_index(const graph::Input_Pin* pin) {
  const auto& inputs = pin->parent->inputs;
  const auto it = std::find(inputs.begin(), inputs.end(), pin);
  return it == inputs.end() ? -1 : int64_t(it - inputs.begin());
}

}  // namespace

void auto_arrange(qui::Context* ctx, Graph_State* state) {
  graph::Graph_Context* g = state->graph;
  // Group contents are taken before anything moves.
  std::vector<std::pair<graph::Group*, std::vector<graph::Node*>>> group_items;
  for (graph::Group* group : get_selected_groups(state))
    group_items.emplace_back(group, get_nodes_in_group(g, state, group));

  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  const std::unordered_set<graph::Node*> selected(nodes.begin(), nodes.end());
  std::vector<graph::Node*> roots;
  for (graph::Node* n : nodes) {
    bool feeds_selected = false;
    for (graph::Output_Pin* out : n->outputs)
      for (graph::Input_Pin* in : out->outputs) feeds_selected = feeds_selected || selected.contains(in->parent);
    if (!feeds_selected) roots.push_back(n);
  }

  // Without roots, as with an empty selection, the nodes stay put and roots[0] is not read; the
  // groups are still refitted.
  if (!roots.empty()) {
    std::array<double, 2> old_mean{0, 0};
    for (graph::Node* n : nodes) {
      old_mean[0] += n->pos[0] / double(nodes.size());
      old_mean[1] += n->pos[1] / double(nodes.size());
    }
    Depths depths;
    for (graph::Node* root : roots) set_depth(&depths, selected, root);
    int64_t max_depth = 0;
    for (const auto& [n, depth] : depths.depth) max_depth = std::max(max_depth, depth);
    std::vector<std::vector<graph::Node*>> columns(size_t(max_depth + 1));
    for (graph::Node* n : depths.order) columns[size_t(depths.depth[n])].push_back(n);

    const std::array<double, 2> first_root = roots[0]->pos;
    double x = first_root[0];
    std::unordered_map<graph::Node*, double> key;
    for (std::vector<graph::Node*>& column : columns) {
      double sum = 0;
      int64_t links = 0;
      for (graph::Node* n : column) {
        double node_sum = 0;
        int64_t node_links = 0;
        for (graph::Output_Pin* out : n->outputs)
          for (graph::Input_Pin* in : out->outputs) {
            const graph::Node* target = in->parent;
            sum += target->pos[1] + graph_size(state, target).h / 2;
            // Sorting goes by the target's top edge, centring by its middle. The small weight
            // keeps nodes that feed one target in the order of its inputs: at y 100, inputs 0 and
            // 2 give keys 100 and 100.02.
            node_sum += target->pos[1] + INPUT_INDEX_WEIGHT * double(input_index(in));
            node_links++;
          }
        links += node_links;
        key[n] = node_links > 0 ? node_sum / double(node_links) : n->pos[1];
      }
      // Links to unselected nodes count as well, at their present place. Only a column without
      // links falls back to the first root's old y.
      const double centre = links > 0 ? sum / double(links) : first_root[1];
      if (column.size() >= 2)
        std::sort(column.begin(), column.end(), [&](graph::Node* a, graph::Node* b) { return key[a] < key[b]; });
      // Starts one gap short because each node adds one: two nodes 50 high give -16 + 66 + 66 =
      // 116, both nodes and the single gap between them.
      double height = -COLUMN_GAP_Y, width = 0;
      for (graph::Node* n : column) {
        const Size s = graph_size(state, n);
        height += s.h + COLUMN_GAP_Y;
        width = std::max(width, s.w);
      }
      x -= width + COLUMN_GAP_X;
      double y = centre - height / 2;
      for (graph::Node* n : column) {
        n->pos = {x, y};
        y += graph_size(state, n).h + COLUMN_GAP_Y;
      }
    }

    std::array<double, 2> new_mean{0, 0};
    for (graph::Node* n : nodes) {
      new_mean[0] += n->pos[0] / double(nodes.size());
      new_mean[1] += n->pos[1] / double(nodes.size());
    }
    // One shift for all nodes leaves the columns intact.
    for (graph::Node* n : nodes) {
      n->pos[0] += old_mean[0] - new_mean[0];
      n->pos[1] += old_mean[1] - new_mean[1];
    }
  }

  const double header = double(ctx->style.sizes[size_t(qui::Size_Id::Height)]);
  for (auto& [group, members] : group_items) {
    if (members.empty()) continue;
    double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
    for (graph::Node* n : members) {
      const Size s = graph_size(state, n);
      left = std::min(left, n->pos[0]);
      top = std::min(top, n->pos[1]);
      right = std::max(right, n->pos[0] + s.w);
      bottom = std::max(bottom, n->pos[1] + s.h);
    }
    group->pos = {left - GROUP_MARGIN, top - header - GROUP_MARGIN};
    // With top 100, bottom 300 and header 20, the group starts at 68 and is 300 - 80 + 24 = 244
    // high, so it ends at 312, one margin below the nodes.
    group->size = {right - left + 2 * GROUP_MARGIN, bottom - (top - header) + 2 * GROUP_MARGIN};
  }
}

}  // namespace qui_graph_graph
