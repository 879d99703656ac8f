/*
 * Builds a fresh registry and a graph context on it before each test, and deletes the context
 * afterwards. Tests make nodes with add, which also places them in the context, and then link them
 * through pins looked up by label.
 */
#pragma once
// A registry with the scene kinds and a graph to place nodes in.
#include <gtest/gtest.h>

#include "flamelux2/nodes/node_types.h"
#include "graph/node.h"

class Scene_Graph : public ::testing::Test {
 protected:
  void SetUp() override {
    nodes::register_node_types(&registry);
    ctx = graph::new_context(&registry);
  }
  void TearDown() override { graph::delete_context(ctx, true); }

  template <typename T>
  T* add() {
    T* n = graph::new_node<T>(&registry);
    n->on = true;
    EXPECT_TRUE(graph::add_node_without_selecting(ctx, n));
    return n;
  }
  graph::Output_Pin* out(graph::Node* n, std::string_view label) {
    for (graph::Output_Pin* p : n->outputs)
      if (p->info->label == label) return p;
    ADD_FAILURE() << "no output " << label;
    return nullptr;
  }
  // Labels are the displayed pin names, such as "Fire color", not parameter keys such as
  // "flames_Ramp_color". A parameter's pin is found here once it has been exposed.
  graph::Input_Pin* in(graph::Node* n, std::string_view label) {
    for (graph::Input_Pin* p : n->inputs)
      if (p->info->label == label) return p;
    ADD_FAILURE() << "no input " << label;
    return nullptr;
  }
  void link(graph::Node* a, std::string_view from, graph::Node* b, std::string_view to) {
    graph::link_pin(&registry, out(a, from), in(b, to));
  }
  graph::Link_Check can_link(graph::Node* a, std::string_view from, graph::Node* b, std::string_view to) {
    return graph::can_link_pins(&registry, out(a, from), in(b, to), false);
  }

  graph::Registry registry;
  graph::Graph_Context* ctx = nullptr;
};
