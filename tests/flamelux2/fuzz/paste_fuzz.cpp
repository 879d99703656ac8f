// Key clipboard payloads from anywhere through the paste path: the record
// checks, then the insertion into a graph of real nodes. Afterwards every
// lane is sorted by time and every key's numbers are finite.
//
// The low byte of a record's node id picks one of the graph's nodes (0 to
// 2; other values stay unknown ids) and its parameter index is taken modulo
// the node's parameter count, so mutations reach real automations.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/ui_timeline_keys.h"
#include "graph/automation.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "support/fuzz_check.h"

namespace {

struct World {
  flamelux2::Project* project = nullptr;
  std::vector<graph::Node*> nodes;
};

World& world() {
  static World w = [] {
    World made;
    made.project = flamelux2::new_project_with_graph(graph::new_context(flamelux2::node_registry()));
    graph::Registry* registry = made.project->graph->registry;
    for (graph::Type_Id type : {graph::type_of<nodes::Node_Simulation>(), graph::type_of<nodes::Node_Scene>(),
                                graph::type_of<nodes::Node_Camera>()}) {
      graph::Node* node = graph::new_node(registry, type);
      FUZZ_CHECK(graph::add_node_without_selecting(made.project->graph, node));
      // Every parameter with a normalised view gets an automation.
      for (int64_t i = 0; i < node->info->parameter_count; ++i)
        if (graph::has_normalized_view(graph::get_parameter_type(node, i))) graph::add_parameter_automation(node, i);
      made.nodes.push_back(node);
    }
    return made;
  }();
  return w;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  const std::span<const uint8_t> bytes(data, size - size % flamelux2::COPIED_KEY_SIZE);
  const auto decoded = flamelux2::decode_copied_keys(bytes);
  if (!decoded) return 0;
  // Records read back write the same bytes, padding aside.
  const std::vector<uint8_t> again = flamelux2::encode_copied_keys(*decoded);
  FUZZ_CHECK(again.size() == bytes.size());
  for (size_t i = 0; i < again.size(); ++i) {
    const size_t at = i % flamelux2::COPIED_KEY_SIZE;
    const bool padding = (at >= 28 && at < 32) || (at >= 52 && at < 56) || (at >= 76 && at < 80);
    FUZZ_CHECK(padding ? again[i] == 0 : again[i] == bytes[i]);
  }
  std::vector<flamelux2::Copied_Key> keys = *decoded;
  for (flamelux2::Copied_Key& k : keys) {
    const uint64_t pick = k.node_id & 0xff;
    if (pick < w.nodes.size()) {
      graph::Node* node = w.nodes[pick];
      k.node_id = node->id;
      k.param_idx = int64_t(uint64_t(k.param_idx) % uint64_t(node->info->parameter_count));
    }
  }
  double mouse = 0;
  if (!keys.empty()) std::memcpy(&mouse, &keys[0].key.position, sizeof mouse);
  flamelux2::Timeline_State state;
  flamelux2::paste_copied_keys(&state, w.project->graph, keys, mouse);
  FUZZ_CHECK(state.selection.selected.size() <= keys.size());
  for (graph::Node* node : w.nodes)
    for (auto& [index, automation] : node->parameter_automation)
      for (graph::Lane& lane : automation.lanes) {
        for (size_t i = 0; i < lane.keys.size(); ++i) {
          const curve::Key* k = lane.keys[i];
          FUZZ_CHECK(std::isfinite(k->position) && std::isfinite(k->value));
          for (const curve::Tangent& t : k->tangents)
            FUZZ_CHECK(std::isfinite(t.delta_time) && std::isfinite(t.delta_value) && uint32_t(t.mode) <= 3);
          if (i > 0) FUZZ_CHECK(lane.keys[i - 1]->position <= k->position);
        }
        curve::clear_keys_array(lane.keys);
      }
  return 0;
}
