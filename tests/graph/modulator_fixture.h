#pragma once
// A registry with the modulator and colour kinds and a target kind whose
// parameters they drive, and a graph to place nodes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "graph/modulator_nodes.h"
#include "graph/overrides.h"
#include "graph/update.h"

// Parameters: "level" (0 to 10, default 5), "rgba", "rgb";
// one static input pin of any type.
struct Node_Target : graph::Node {
  double level;
  graph::Color_Rgba rgba;
  graph::Color_Rgb rgb;
};
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Target>);

enum Target_Parameter : graph::i64 { LEVEL, RGBA, RGB };

// The graph's nodes in the opposite order.
inline void reverse_nodes(graph::Graph_Context* ctx) {
  std::vector<graph::Node*> order(ctx->nodes.begin(), ctx->nodes.end());
  std::reverse(order.begin(), order.end());
  graph::reorder_nodes(ctx, order);
}

class Modulators : public ::testing::Test {
 protected:
  Modulators();
  ~Modulators() override;

  template <typename T>
  T* add() {
    T* n = graph::new_node<T>(&registry);
    EXPECT_TRUE(graph::add_node_without_selecting(ctx, n));
    return n;
  }
  // Links output pin 0 of `from` to input pin `input` of `to`.
  void link(graph::Node* from, graph::Node* to, size_t input) {
    graph::link_pin(&registry, from->outputs[0], to->inputs[input]);
  }
  // Links output pin 0 of `from` to the parameter's pin, adding the pin.
  void drive(graph::Node* from, graph::Node* to, graph::i64 index) {
    if (!to->parameter_pins.count(index)) graph::add_parameter_pin(to, index);
    graph::link_pin(&registry, from->outputs[0], to->parameter_pins.at(index));
  }
  graph::Node_Constant* constant(std::array<double, 3> percent) {
    auto* c = add<graph::Node_Constant>();
    c->value = percent;
    return c;
  }
  void update(double t = 0) { graph::update_graph_at_time(ctx, t); }

  graph::Registry registry;
  graph::Node_Info target_info;
  graph::Graph_Context* ctx = nullptr;
};
