// Modulator graphs through whole updates: nodes read by several others,
// chains through parameter pins and input pins, shifted times, switched-off
// nodes, and chains long or deep enough that evaluating a node again for
// every reader, or recursing once per link (in the evaluation or in the walks
// over a chain), would not finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "modulator_fixture.h"

using namespace graph;

namespace {

struct Shape_Row {
  const char* name;
  // Builds the graph in the fixture's context; returns the targets read.
  std::function<std::vector<Node_Target*>()> build;
  std::vector<double> times;                // one update each
  std::vector<std::vector<double>> levels;  // per update, per target
  bool any_order;  // the same levels with the node array reversed
};

TEST_F(Modulators, UpdatesOfSmallShapes) {
  auto math = [&](Node* input, const char* x) {
    auto* m = add<Node_Math>();
    m->expressions = {x, x, x};
    if (input) drive(input, m, 0);
    return m;
  };
  auto target = [&](Node* from) {
    auto* t = add<Node_Target>();
    drive(from, t, LEVEL);
    return t;
  };
  auto cycle = [&] {
    auto* c = add<Node_Cycle>();
    c->phase = {0, 0, 0};  // 2 frac(t) - 1
    return c;
  };
  const Shape_Row rows[] = {
      {"diamond: one Math read by two, joined by a Combine",
       [&] {
         Node* top = math(constant({20, 20, 20}), "a.x * 2");  // 0.4
         auto* join = add<Node_Combine>();
         link(math(top, "a.x + 0.1"), join, 0);
         link(math(top, "a.x - 0.3"), join, 1);
         return std::vector{target(join), target(top)};  // 0.6, 0.4
       },
       {0},
       {{8, 7}},
       true},
      {"one Cycle read at the update's time and through a Time Shift",
       [&] {
         Node* c = cycle();
         auto* shift = add<Node_Time_Shift>();
         shift->offset = 0.25;
         link(c, shift, 0);
         auto* join = add<Node_Combine>();
         link(shift, join, 0);
         link(c, join, 1);
         return std::vector{target(math(join, "a.x * 0.5"))};
       },
       {0.5, 0},
       {{6.25}, {1.25}},  // (0.5 + 0) / 2, then (-0.5 - 1) / 2
       true},
      {"a Math reading the time itself behind a Time Shift chain",
       [&] {
         Node* m = math(nullptr, "t / 4");
         Node* last = m;
         for (int i = 0; i < 3; ++i) {
           auto* shift = add<Node_Time_Shift>();
           shift->scale = 50;
           link(last, shift, 0);
           last = shift;
         }
         return std::vector{target(last), target(m)};
       },
       {2},
       {{5.3125, 7.5}},  // 2 / 8 / 4 and 2 / 4
       true},
      {"switched-off and disabled links in a chain",
       [&] {
         Node* c = constant({60, 60, 60});
         auto* off = math(c, "a.x");
         auto* disabled = math(c, "a.x");
         off->on = false;
         disabled->disabled = true;
         auto* m = math(off, "a.x");
         drive(disabled, m, 0);
         drive(math(c, "a.x * 0.5"), m, 0);
         auto* join = add<Node_Combine>();
         link(off, join, 0);
         link(m, join, 1);
         return std::vector{target(join), target(m)};
       },
       {0},
       {{6.5, 6.5}},
       true},
      {"a modulator's own driven parameter first",
       [&] {
         auto* inner = constant({0, 0, 0});
         drive(constant({100, 100, 100}), inner, 0);  // value goes to 100 %
         Node* m = math(inner, "a.x * 0.5");
         return std::vector{target(m), target(math(m, "0 - a.x"))};
       },
       {0},
       {{7.5, 2.5}},
       true},
      // A node read through an input pin before the update reaches its own
      // pinned parameters reads the values they held: a reader placed before
      // the Combine sees its old mix, one placed after sees the new one, and
      // the next update the first sees it too.
      {"a Combine's driven mix read before and after it is written",
       [&] {
         auto* early = add<Node_Target>();
         auto* shift_early = add<Node_Time_Shift>();
         auto* join = add<Node_Combine>();  // mix 0: A + B
         link(constant({40, 40, 40}), join, 0);
         link(constant({-20, -20, -20}), join, 1);
         drive(constant({100, 100, 100}), join, 1);  // mix goes to 100 %: B only
         link(join, shift_early, 0);
         drive(shift_early, early, LEVEL);
         auto* shift_late = add<Node_Time_Shift>();
         link(join, shift_late, 0);
         return std::vector{early, target(shift_late)};
       },
       {0, 0},
       {{6, 4}, {4, 4}},
       false},
  };
  for (const Shape_Row& r : rows) {
    for (bool reversed : {false, true}) {
      if (reversed && !r.any_order) continue;
      SCOPED_TRACE(std::string(r.name) + (reversed ? ", reversed" : ""));
      delete_context(ctx, true);
      ctx = new_context(&registry);
      const std::vector<Node_Target*> targets = r.build();
      if (reversed) reverse_nodes(ctx);
      for (size_t u = 0; u < r.times.size(); ++u) {
        update(r.times[u]);
        for (size_t k = 0; k < targets.size(); ++k)
          EXPECT_NEAR(targets[k]->level, r.levels[u][k], 1e-12) << "update " << u << ", target " << k;
      }
    }
  }
}

struct Deep_Row {
  const char* name;
  bool through_parameters;  // Math nodes, each driving the next's input A
  size_t modulated;         // parameters the root drives
};

TEST_F(Modulators, DeepChainsEvaluate) {
  // Deeper than the call stack holds with one recursion per link.
  constexpr int LENGTH = 50000;
  const Deep_Row rows[] = {
      {"Math nodes through parameter pins", true, LENGTH + 1},
      {"Time Shift nodes through input pins", false, 1},
  };
  for (const Deep_Row& r : rows) {
    SCOPED_TRACE(r.name);
    delete_context(ctx, true);
    ctx = new_context(&registry);
    auto* root = add<Node_Constant>();
    root->value = {30, 30, 30};
    Node* last = root;
    for (int i = 0; i < LENGTH; ++i) {
      Node* next = nullptr;
      if (r.through_parameters) {
        next = add<Node_Math>();
        drive(last, next, 0);
      } else {
        next = add<Node_Time_Shift>();
        link(last, next, 0);
      }
      last = next;
    }
    auto* t = add<Node_Target>();
    drive(last, t, LEVEL);
    update(1);
    EXPECT_DOUBLE_EQ(t->level, 6.5);
    EXPECT_EQ(get_modulated_parameters(root).size(), r.modulated);
    std::vector<Node*> upstream;
    get_all_connected_graph_nodes_no_duplicate(t, Direction::INPUTS, &upstream, false);
    ASSERT_EQ(upstream.size(), size_t(LENGTH) + 2);
    EXPECT_EQ(upstream.front(), t);
    EXPECT_EQ(upstream.back(), root);
    // Every node goes, so none needs its links cut first, nor the graph to
    // shrink node by node.
    for (Node* n : ctx->nodes) delete_node(n);
    delete_context(ctx, false);
    ctx = new_context(&registry);
  }
}

int math_calls = 0;
Signal counted_math(Node* n, double t) {
  ++math_calls;
  return node_math_modulator_output(n, t);
}
Node_Vtable counted_vtable{};  // outlives the nodes that point at it

// Each update evaluates every node of a chain a bounded number of times,
// whichever end the node array starts with.
TEST_F(Modulators, ChainEvaluationsGrowWithTheLength) {
  constexpr int LENGTH = 400;
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "readers first" : "sources first");
    delete_context(ctx, true);
    ctx = new_context(&registry);
    Node* last = constant({50, 50, 50});
    for (int i = 0; i < LENGTH; ++i) {
      auto* m = add<Node_Math>();
      if (!counted_vtable.modulator_output) {
        counted_vtable = *m->vtable;
        counted_vtable.modulator_output = counted_math;
      }
      m->vtable = &counted_vtable;
      drive(last, m, 0);
      last = m;
    }
    auto* t = add<Node_Target>();
    drive(last, t, LEVEL);
    if (reversed) reverse_nodes(ctx);
    math_calls = 0;
    update(0.5);
    EXPECT_DOUBLE_EQ(t->level, 7.5);
    EXPECT_LE(math_calls, 4 * LENGTH);
  }
}

// Links cannot close a cycle; one made past the link checks still ends:
// a node met again on the path being evaluated contributes nothing there.
TEST_F(Modulators, ACycleMadePastTheLinkChecksEnds) {
  auto* a = add<Node_Math>();
  auto* b = add<Node_Math>();
  auto* t = add<Node_Target>();
  drive(constant({40, 40, 40}), a, 0);
  drive(b, t, LEVEL);
  drive(a, b, 0);
  Output_Pin* back = b->outputs[0];
  Input_Pin* into = a->parameter_pins.at(0);
  back->outputs.push_back(into);
  into->inputs.push_back(back);
  update(0);
  EXPECT_DOUBLE_EQ(t->level, 7);
  EXPECT_EQ(get_modulated_parameters(a).size(), 3u);
  unlink_pin(back, into);
}

}  // namespace
