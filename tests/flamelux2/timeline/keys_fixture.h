#pragma once
// Timeline tests over automated parameters found by kind among the real
// node types: numbers of one or three components, booleans, enumerations.
#include <functional>
#include <utility>

#include "flamelux2/ui_timeline_keys.h"
#include "graph/parameter.h"
#include "graph/registry.h"
#include "timeline_fixture.h"

class Keys_Test : public Timeline_Test {
 protected:
  // The first node type (registration order) with a parameter whose kind
  // passes `pred`; adds such a node and returns it with the index.
  std::pair<graph::Node*, int64_t> add_with(const std::function<bool(graph::Type_Id kind, const graph::Parameter_Info&)>& pred) {
    graph::Registry* registry = project->graph->registry;
    for (graph::Type_Id type : registry->registration_order) {
      graph::Node_Info_Base* info = registry->node_traits.at(type).info;
      for (int64_t i = 0; i < info->parameter_count; ++i) {
        const graph::Parameter_Info* p = registry->get_parameter_info(info, i);
        if (p != nullptr && pred(p->type(), *p)) return {add(type), i};
      }
    }
    ADD_FAILURE() << "no such parameter";
    return {nullptr, 0};
  }
  std::pair<graph::Node*, int64_t> add_number(int components) {
    return add_with([&](graph::Type_Id kind, const graph::Parameter_Info& p) {
      return graph::is_numeric_kind(kind) && graph::get_component_count_of_kind(kind) == components && p.min < p.max &&
             p.min >= 0;
    });
  }
  std::pair<graph::Node*, int64_t> add_bool() {
    return add_with([](graph::Type_Id kind, const graph::Parameter_Info&) {
      return graph::get_generic_type(kind) == graph::type_of<bool>();
    });
  }
  std::pair<graph::Node*, int64_t> add_enum(size_t members) {
    return add_with([&](graph::Type_Id kind, const graph::Parameter_Info&) {
      return graph::get_generic_type(kind) == graph::type_of<graph::Parameter_Enum>() &&
             graph::base_type(kind)->members.size() == members;
    });
  }
  // Keys at (time, value) in one lane of an automation made if missing.
  std::vector<curve::Key*> keys_at(graph::Node* node, int64_t index, int component,
                                   std::vector<std::pair<double, double>> keys) {
    if (!node->parameter_automation.contains(index)) graph::add_parameter_automation(node, index);
    std::vector<curve::Key*> made;
    for (auto [t, v] : keys)
      made.push_back(curve::add_key_to_array(node->parameter_automation.at(index).lanes[size_t(component)].keys, false,
                                             t, v));
    return made;
  }
  curve::Key_Array& lane(graph::Node* node, int64_t index, int component) {
    return node->parameter_automation.at(index).lanes[size_t(component)].keys;
  }
  void select(std::initializer_list<curve::Key*> keys) {
    for (curve::Key* k : keys) state()->selection.selected.insert(k);
  }
  // The last clipboard text the program wrote, now also what it reads.
  std::string take_clipboard() {
    EXPECT_FALSE(h.clipboard_writes.empty());
    h.clipboard = h.clipboard_writes.empty() ? std::string() : h.clipboard_writes.back();
    return h.clipboard;
  }
  // Gives the panel the focus commands: a click on the list column, below
  // the rows.
  void focus_panel() {
    h.move({100, H - 10});
    frame();
    h.press();
    frame();
    h.release();
    frame();
  }
  // Opens the first listed node's rows (its key markers are drawn, so its
  // selected keys stay selected); the click also gives the panel the focus.
  void open_first_node() {
    frame();
    click_at({100, 80});
  }
  // The lanes area's left edge (set by the panel) and the time under
  // screen x there.
  static int32_t area_x() { return flamelux2::timeline_key_area_offset; }
  double time_at(int32_t x) {
    return flamelux2::timeline_x_to_time(x, area_x(), state()->pan[0], state()->zoom[0], h.ctx->style.scale);
  }
  int32_t x_of(double t) { return *flamelux2::timeline_time_to_x(t, area_x(), state()->pan[0], state()->zoom[0], 1); }
};
