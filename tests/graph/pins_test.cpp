#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "test_nodes.h"

using namespace graph;

namespace {

struct Pins : ::testing::Test {
  Test_Registry t;
  Graph_Context* ctx = new_context(&t.registry);
  std::vector<std::unique_ptr<Pin_Info_Base>> infos;

  ~Pins() override {
    delete_context(ctx, true);
    temp_reset();
  }
  template <typename T = Node_Plain>
  Node* node() {
    Node* n = new_node<T>(&t.registry);
    EXPECT_TRUE(add_node_without_selecting(ctx, n));
    return n;
  }
  Pin_Info_Base* info(const char* label, bool singleton = false, std::vector<Type_Id> compatible = {}) {
    infos.push_back(std::make_unique<Pin_Info_Base>(Pin_Info_Base{label, "", singleton, false, compatible, 0}));
    return infos.back().get();
  }
  Output_Pin* out(Node* n, bool singleton = false, std::vector<Type_Id> compatible = {}) {
    return add_output_pin(n, info("Out", singleton, std::move(compatible)));
  }
  Input_Pin* in(Node* n, bool singleton = false, std::vector<Type_Id> compatible = {}) {
    return add_input_pin(n, info("In", singleton, std::move(compatible)));
  }
  std::string reason(Output_Pin* o, Input_Pin* i, bool ignore_singleton = false) {
    Link_Check c = can_link_pins(&t.registry, o, i, ignore_singleton);
    EXPECT_EQ(c.ok, c.reason.empty());
    return c.ok ? "ok" : c.reason;
  }
};

Link_Check refuse_all(Output_Pin*, Input_Pin*) { return {false, "Output pin is not compatible with node"}; }

}  // namespace

TEST_F(Pins, RulesAnswerInTheirOrder) {
  Node* a = node();
  Node* b = node();
  Node* c = node();
  Type_Id test_type = type_of<Node_Test>();

  // 1 before everything: the same pair twice, even on single-connection pins.
  Output_Pin* o1 = out(a, true);
  Input_Pin* i1 = in(b, true);
  link_pin(&t.registry, o1, i1);
  EXPECT_EQ(reason(o1, i1), "Connection already exists");
  // 2 before compatibility and cycles.
  EXPECT_EQ(reason(out(a, false, {test_type}), in(a, false, {test_type})), "Pins share the same parent");
  // 3 and 4, and what ignore_singleton lets through.
  Input_Pin* i_busy = in(c, true);
  link_pin(&t.registry, out(b), i_busy);
  EXPECT_EQ(reason(out(a), i_busy), "Input can only have one connection");
  EXPECT_EQ(reason(out(a), i_busy, true), "ok");
  EXPECT_EQ(reason(o1, in(c)), "Output can only have one connection");
  EXPECT_EQ(reason(o1, in(c), true), "ok");
  // 5 and 6; an empty list accepts anything.
  EXPECT_EQ(reason(out(a), in(c, false, {test_type})), "Node is not compatible with input pin");
  EXPECT_EQ(reason(out(a, false, {test_type}), in(c)), "Output pin is not compatible with node");
  EXPECT_EQ(reason(out(a, false, {type_of<Node_Plain>()}), in(c, false, {type_of<Node_Plain>()})), "ok");
  // 7: b feeds c, so c -> a -> b would close a loop... and c -> b directly too.
  EXPECT_EQ(reason(out(c), in(a)), "Connection would result in a cycle");
  EXPECT_EQ(reason(out(c), in(b)), "Connection would result in a cycle");
  // 8: the checker is asked last, and only when everything else passes.
  t.registry.check_pin_compatibility = refuse_all;
  EXPECT_EQ(reason(out(c), in(a)), "Connection would result in a cycle");
  EXPECT_EQ(reason(out(a), in(c)), "Output pin is not compatible with node");
}

TEST_F(Pins, UnlinkMovesTheLastLinkIntoTheGap) {
  Node* src = node();
  Output_Pin* o = out(src);
  Input_Pin* pa = in(node());
  Input_Pin* pb = in(node());
  Input_Pin* pc = in(node());
  for (Input_Pin* p : {pa, pb, pc}) link_pin(&t.registry, o, p);
  unlink_pin(o, pa);
  EXPECT_EQ(o->outputs, (std::vector<Input_Pin*>{pc, pb}));
  EXPECT_TRUE(pa->inputs.empty());
  EXPECT_EQ(pb->inputs, (std::vector<Output_Pin*>{o}));
  EXPECT_DEATH(unlink_pin(o, pa), "Index out of range");
}

TEST_F(Pins, SingletonLinksAreReplaced) {
  Node* a = node();
  Node* b = node();
  Node* c = node();
  Input_Pin* single = in(c, true);
  Output_Pin* first = out(a);
  Output_Pin* second = out(b);
  link_pin(&t.registry, first, single);
  link_pin(&t.registry, second, single);
  EXPECT_EQ(single->inputs, (std::vector<Output_Pin*>{second}));
  EXPECT_TRUE(first->outputs.empty());
  // Absent pins: nothing happens.
  link_pin(&t.registry, nullptr, single);
  EXPECT_EQ(single->inputs.size(), 1u);
}

TEST_F(Pins, RefusedLinkAndForeignPinAreFatal) {
  Node* a = node();
  Output_Pin* o = out(a);
  Input_Pin* i = in(a);
  EXPECT_DEATH(link_pin(&t.registry, o, i), "Tried to connect unconnectable pins: Pins share the same parent - \\(Out -> In\\)");
  Node* b = node();
  EXPECT_DEATH(remove_pin(b, i), "Pin \\(0x[0-9a-f]+\\) does not exist in inputs or outputs");
}

TEST_F(Pins, RemovePinUnlinksItsPartners) {
  Node* a = node();
  Node* b = node();
  Output_Pin* o = out(a);
  Input_Pin* i1 = in(b);
  Input_Pin* i2 = in(b);
  link_pin(&t.registry, o, i1);
  link_pin(&t.registry, o, i2);
  size_t before = b->inputs.size();
  remove_pin(b, i1);
  EXPECT_EQ(b->inputs.size(), before - 1);
  EXPECT_EQ(o->outputs, (std::vector<Input_Pin*>{i2}));
  remove_pin(a, o);
  EXPECT_TRUE(i2->inputs.empty());
}

TEST_F(Pins, AutolinkTakesEveryFreeCompatiblePin) {
  Node* src = node();
  Output_Pin* o = out(src);
  Node* x = node();
  Node* y = node();
  autolink_pin_to_nodes(&t.registry, o, std::vector<Node*>{x, y});
  EXPECT_EQ(o->outputs, (std::vector<Input_Pin*>{x->inputs[0], y->inputs[0]}));

  Node* sink = node();
  Input_Pin* single = in(sink, true);
  Node* p = node();
  Node* q = node();
  autolink_pin_to_nodes(&t.registry, single, std::vector<Node*>{p, q});
  EXPECT_EQ(single->inputs, (std::vector<Output_Pin*>{p->outputs[0]}));
}

TEST_F(Pins, CompatibleTypesOfAPin) {
  Node* a = node();
  std::vector<Type_Id> own = {type_of<Node_Solo>()};
  EXPECT_EQ(get_pins_compatible_types(&t.registry, out(a, false, own)), own);
  // Otherwise: the types with an opposite pin naming this pin's node type.
  t.eight_info.inputs[0].compatible_types = {type_of<Node_Plain>()};
  t.test_info.inputs[0].compatible_types = {type_of<Node_Plain>(), type_of<Node_Solo>()};
  EXPECT_EQ(get_pins_compatible_types(&t.registry, out(a)),
            (std::vector<Type_Id>{type_of<Node_Test>(), type_of<Node_Eight>()}));
  EXPECT_TRUE(get_pins_compatible_types(&t.registry, in(a)).empty());
}

TEST_F(Pins, DiamondWalksVisitEachNodeOnce) {
  Node* a = node();
  Node* b = node();
  Node* c = node();
  Node* d = node();
  link_pin(&t.registry, a->outputs[0], b->inputs[0]);
  link_pin(&t.registry, a->outputs[0], c->inputs[0]);
  link_pin(&t.registry, b->outputs[0], d->inputs[0]);
  link_pin(&t.registry, c->outputs[0], d->inputs[0]);
  std::vector<Node*> down;
  get_all_connected_graph_nodes_no_duplicate(a, Direction::OUTPUTS, &down, false);
  EXPECT_EQ(down, (std::vector<Node*>{a, b, d, c}));
  std::vector<Node*> up;
  get_all_connected_graph_nodes_no_duplicate(d, Direction::INPUTS, &up, false);
  EXPECT_EQ(up, (std::vector<Node*>{d, b, a, c}));

  EXPECT_TRUE(is_node_downstream(a, d));
  EXPECT_TRUE(is_node_downstream(b, b));
  EXPECT_FALSE(is_node_downstream(d, a));
  EXPECT_FALSE(is_node_downstream(b, c));
  EXPECT_TRUE(is_pin_upstream(a->outputs[0], d));
  EXPECT_FALSE(is_pin_upstream(b->outputs[0], c));

  // An inactive node stops the walk unless inactive nodes are included.
  b->on = false;
  down.clear();
  get_all_connected_graph_nodes_no_duplicate(a, Direction::OUTPUTS, &down, false);
  EXPECT_EQ(down, (std::vector<Node*>{a, c, d}));
  a->disabled = true;
  down.clear();
  get_all_connected_graph_nodes_no_duplicate(a, Direction::OUTPUTS, &down, false);
  EXPECT_TRUE(down.empty());
  get_all_connected_graph_nodes_no_duplicate(a, Direction::OUTPUTS, &down, true);
  EXPECT_EQ(down.size(), 4u);
}

// A walk charges each link it looks at to its budget and stops when none is
// left; a spent budget stays spent, so a second walk on it is refused too
// (it must not wrap round to an all but endless one). Down a -> b -> c the
// walk looks at two links, from b up to a at one; c has nothing below it.
TEST_F(Pins, WalkBudgetsStopAtZeroAndStayThere) {
  Node* a = node();
  Node* b = node();
  Node* c = node();
  link_pin(&t.registry, a->outputs[0], b->inputs[0]);
  link_pin(&t.registry, b->outputs[0], c->inputs[0]);
  const struct Row {
    Node* from;
    Node* to;
    u64 budget;
    Walk first, again;  // two walks in turn on the same budget
    u64 left;
    Walk unbounded;
  } rows[] = {
      {a, c, 0, Walk::OVER_BUDGET, Walk::OVER_BUDGET, 0, Walk::FOUND},
      {a, c, 1, Walk::OVER_BUDGET, Walk::OVER_BUDGET, 0, Walk::FOUND},
      {a, c, 2, Walk::FOUND, Walk::OVER_BUDGET, 0, Walk::FOUND},
      {a, c, 5, Walk::FOUND, Walk::FOUND, 1, Walk::FOUND},
      {b, a, 0, Walk::OVER_BUDGET, Walk::OVER_BUDGET, 0, Walk::NOT_FOUND},
      {b, a, 1, Walk::NOT_FOUND, Walk::OVER_BUDGET, 0, Walk::NOT_FOUND},
      {c, a, 0, Walk::NOT_FOUND, Walk::NOT_FOUND, 0, Walk::NOT_FOUND},
      {a, a, 0, Walk::FOUND, Walk::FOUND, 0, Walk::FOUND},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "row " << (&r - rows) << ", budget " << r.budget);
    u64 budget = r.budget;
    EXPECT_EQ(walk_downstream(r.from, r.to, &budget), r.first);
    EXPECT_EQ(walk_downstream(r.from, r.to, &budget), r.again);
    EXPECT_EQ(budget, r.left);
    EXPECT_EQ(walk_downstream(r.from, r.to, nullptr), r.unbounded);
  }
}

// Random link attempts on 30 nodes; after each, an independent check that the
// links are symmetric, unique, between different nodes and acyclic, and that
// the cycle rule answered exactly when a path led back.
TEST_F(Pins, RandomLinkingKeepsTheGraphAcyclicAndSymmetric) {
  constexpr int N = 30;
  std::vector<Node*> nodes;
  for (int i = 0; i < N; ++i) {
    Node* n = node();
    out(n);  // a second pin on each side
    in(n);
    nodes.push_back(n);
  }
  auto index = [&](Node* n) { return int(std::find(nodes.begin(), nodes.end(), n) - nodes.begin()); };
  // Reachability by the test's own breadth-first search over the output lists.
  auto reaches = [&](Node* from, Node* to) {
    std::vector<bool> seen(N);
    std::vector<Node*> queue{from};
    while (!queue.empty()) {
      Node* n = queue.back();
      queue.pop_back();
      if (n == to) return true;
      if (seen[size_t(index(n))]) continue;
      seen[size_t(index(n))] = true;
      for (Output_Pin* o : n->outputs)
        for (Input_Pin* i : o->outputs) queue.push_back(i->parent);
    }
    return false;
  };
  auto check_graph = [&]() {
    std::vector<int> indegree(N);
    for (Node* n : nodes) {
      for (Output_Pin* o : n->outputs) {
        for (Input_Pin* i : o->outputs) {
          ASSERT_NE(i->parent, n);
          ASSERT_EQ(std::count(i->inputs.begin(), i->inputs.end(), o), 1);
          ASSERT_EQ(std::count(o->outputs.begin(), o->outputs.end(), i), 1);
          ++indegree[size_t(index(i->parent))];
        }
      }
      for (Input_Pin* i : n->inputs)
        for (Output_Pin* o : i->inputs) ASSERT_EQ(std::count(o->outputs.begin(), o->outputs.end(), i), 1);
    }
    // Kahn's algorithm: every node is removed exactly when there is no cycle.
    std::vector<Node*> ready;
    for (int k = 0; k < N; ++k)
      if (indegree[size_t(k)] == 0) ready.push_back(nodes[size_t(k)]);
    int removed = 0;
    while (!ready.empty()) {
      Node* n = ready.back();
      ready.pop_back();
      ++removed;
      for (Output_Pin* o : n->outputs)
        for (Input_Pin* i : o->outputs)
          if (--indegree[size_t(index(i->parent))] == 0) ready.push_back(i->parent);
    }
    ASSERT_EQ(removed, N);
  };

  std::mt19937 rng(1234);
  int linked = 0, cycles = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    Node* from = nodes[rng() % N];
    Node* to = nodes[rng() % N];
    Output_Pin* o = from->outputs[rng() % from->outputs.size()];
    Input_Pin* i = to->inputs[rng() % to->inputs.size()];
    if (rng() % 4 == 0 && !o->outputs.empty()) {
      unlink_pin(o, o->outputs[rng() % o->outputs.size()]);
    } else {
      Link_Check c = can_link_pins(&t.registry, o, i, false);
      bool would_cycle = from != to && reaches(to, from);
      bool exists = std::count(o->outputs.begin(), o->outputs.end(), i) > 0;
      if (!exists && from != to) {
        ASSERT_EQ(c.reason == "Connection would result in a cycle", would_cycle);
      }
      if (c.ok) {
        link_pin(&t.registry, o, i);
        ++linked;
      }
      cycles += would_cycle;
    }
    check_graph();
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(linked, 100);  // the run exercised both answers
  EXPECT_GT(cycles, 100);
}

namespace {

// Two graphs built alike: nodes with two pins on each side, one of them a
// single-connection pin, and the same links to start with.
struct Twin_Graphs {
  Pins& f;
  Graph_Context* one;
  Graph_Context* other;
  std::vector<Node*> a, b;  // node k of each graph

  Twin_Graphs(Pins& fixture, int count, std::mt19937& rng)
      : f(fixture), one(new_context(&fixture.t.registry)), other(new_context(&fixture.t.registry)) {
    for (int k = 0; k < count; ++k) {
      for (Graph_Context* g : {one, other}) {
        Node* n = new_node<Node_Plain>(&f.t.registry);
        EXPECT_TRUE(add_node_without_selecting(g, n));
        f.out(n);
        f.out(n, true);
        f.in(n);
        f.in(n, true);
        (g == one ? a : b).push_back(n);
      }
    }
    // A forward link now and then: the graph stays acyclic.
    for (int k = 1; k < count; ++k) {
      const size_t from = size_t(std::uniform_int_distribution<int>(0, k - 1)(rng));
      if (rng() % 3 == 0) continue;
      link_pin(&f.t.registry, a[from]->outputs[0], a[size_t(k)]->inputs[0]);
      link_pin(&f.t.registry, b[from]->outputs[0], b[size_t(k)]->inputs[0]);
    }
  }
  ~Twin_Graphs() {
    delete_context(one, true);
    delete_context(other, true);
  }

  // Every pin's links, by node and pin index, in list order.
  static std::vector<std::vector<std::pair<size_t, size_t>>> links(const std::vector<Node*>& nodes) {
    auto where = [&](Node* n, const auto& pins, const void* pin) {
      const size_t k = size_t(std::find(nodes.begin(), nodes.end(), n) - nodes.begin());
      const size_t p = size_t(std::find(pins.begin(), pins.end(), pin) - pins.begin());
      return std::pair{k, p};
    };
    std::vector<std::vector<std::pair<size_t, size_t>>> all;
    for (Node* n : nodes) {
      for (Output_Pin* o : n->outputs) {
        all.emplace_back();
        for (Input_Pin* i : o->outputs) all.back().push_back(where(i->parent, i->parent->inputs, i));
      }
      for (Input_Pin* i : n->inputs) {
        all.emplace_back();
        for (Output_Pin* o : i->inputs) all.back().push_back(where(o->parent, o->parent->outputs, o));
      }
    }
    return all;
  }

  // Removes the nodes `gone` (by index) from the first graph one at a time
  // and from the other together; the nodes each graph keeps, in order.
  std::pair<std::vector<Node*>, std::vector<Node*>> remove_from_both(const std::vector<size_t>& gone) {
    std::vector<Node*> removed;
    for (size_t k : gone) {
      remove_node(one, a[k]);
      removed.push_back(b[k]);
    }
    remove_nodes(other, removed);
    std::vector<Node*> kept_a, kept_b;
    for (size_t k = 0; k < a.size(); ++k) {
      if (std::find(gone.begin(), gone.end(), k) != gone.end()) continue;
      kept_a.push_back(a[k]);
      kept_b.push_back(b[k]);
    }
    return {kept_a, kept_b};
  }
};

}  // namespace

// Links asked for as one set are made and refused exactly as asking for each
// in turn does: random requests over random graphs, many of them closing
// cycles, repeating links, on one node or on single-connection pins, with
// the single-connection rule ignored (as a load asks) and kept.
TEST_F(Pins, ASetOfLinksIsCheckedAsOneByOne) {
  for (bool ignore_singleton : {true, false}) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::to_string(seed) + (ignore_singleton ? ", singletons ignored" : ""));
      std::mt19937 rng(seed);
      const int count = 4 + int(seed) * 3;
      Twin_Graphs g(*this, count, rng);
      std::vector<Link_Request> requests;
      std::vector<std::string> one_by_one;
      for (int r = 0; r < count * 3; ++r) {
        const size_t from = rng() % size_t(count), to = rng() % size_t(count);
        const size_t op = rng() % 2, ip = rng() % 2;
        requests.push_back({g.b[from]->outputs[op], g.b[to]->inputs[ip]});
        Output_Pin* o = g.a[from]->outputs[op];
        Input_Pin* i = g.a[to]->inputs[ip];
        const Link_Check c = can_link_pins(&t.registry, o, i, ignore_singleton);
        one_by_one.push_back(c.ok ? "ok" : c.reason);
        if (c.ok) link_pin(&t.registry, o, i);
      }
      const std::vector<Link_Check> checks = link_pins_in_order(&t.registry, requests, ignore_singleton);
      ASSERT_EQ(checks.size(), requests.size());
      std::vector<std::string> together;
      for (const Link_Check& c : checks) together.push_back(c.ok ? "ok" : c.reason);
      EXPECT_EQ(together, one_by_one);
      EXPECT_EQ(Twin_Graphs::links(g.b), Twin_Graphs::links(g.a));
      EXPECT_NE(std::count(one_by_one.begin(), one_by_one.end(), "Connection would result in a cycle"), 0);
    }
  }
}

// Nodes removed together leave the others in their order and break the
// links to them as removing each in turn does (the last link of a list
// moves into a gap), whatever part of the graph goes.
TEST_F(Pins, NodesRemovedTogetherLeaveWhatRemovingEachLeaves) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int count = 12 + int(seed);
    Twin_Graphs g(*this, count, rng);
    // Extra links across, so that kept pins hold several links to removed
    // nodes.
    for (int r = 0; r < count * 2; ++r) {
      const size_t from = rng() % size_t(count), to = rng() % size_t(count);
      if (from >= to) continue;
      if (can_link_pins(&t.registry, g.a[from]->outputs[0], g.a[to]->inputs[0], false).ok) {
        link_pin(&t.registry, g.a[from]->outputs[0], g.a[to]->inputs[0]);
        link_pin(&t.registry, g.b[from]->outputs[0], g.b[to]->inputs[0]);
      }
    }
    std::vector<size_t> gone;
    for (size_t k = 0; k < size_t(count); ++k)
      if (rng() % (seed % 3 + 2) == 0) gone.push_back(k);
    std::shuffle(gone.begin(), gone.end(), rng);
    const auto [kept_a, kept_b] = g.remove_from_both(gone);
    EXPECT_EQ(std::vector<Node*>(g.one->nodes.begin(), g.one->nodes.end()), kept_a);
    EXPECT_EQ(std::vector<Node*>(g.other->nodes.begin(), g.other->nodes.end()), kept_b);
    for (Node* n : kept_b) EXPECT_EQ(find_node_by_id(g.other, n->id), n);
    EXPECT_EQ(Twin_Graphs::links(kept_b), Twin_Graphs::links(kept_a));
  }
}

// A pin of hundreds of links, some of them to nodes that go: removing the
// nodes together leaves its list in the order removing each in turn leaves
// it (the order in which links are evaluated and saved), and breaking all of
// a pin's links at once leaves its partners' lists as breaking them one by
// one does.
TEST_F(Pins, LongLinkListsKeepTheirOrderWhenNodesAndPinsGo) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int count = 300;
    Twin_Graphs g(*this, count, rng);
    // The first node feeds every other one, the last is fed by every other
    // one, and nodes in between link forward now and then, so the partners'
    // lists hold several links too.
    auto link_both = [&](size_t from, size_t to) {
      if (!can_link_pins(&t.registry, g.a[from]->outputs[0], g.a[to]->inputs[0], false).ok) return;
      link_pin(&t.registry, g.a[from]->outputs[0], g.a[to]->inputs[0]);
      link_pin(&t.registry, g.b[from]->outputs[0], g.b[to]->inputs[0]);
    };
    for (size_t k = 1; k + 1 < size_t(count); ++k) {
      link_both(0, k);
      link_both(k, size_t(count) - 1);
      for (int extra = 0; extra < 3; ++extra) link_both(k, k + 1 + rng() % (size_t(count) - 1 - k));
    }
    ASSERT_GT(g.a[0]->outputs[0]->outputs.size(), 200u);
    ASSERT_GT(g.a[size_t(count) - 1]->inputs[0]->inputs.size(), 200u);
    std::vector<size_t> gone;
    for (size_t k = 1; k + 1 < size_t(count); ++k)
      if (rng() % (seed % 2 + 2) == 0) gone.push_back(k);
    std::shuffle(gone.begin(), gone.end(), rng);
    const auto [kept_a, kept_b] = g.remove_from_both(gone);
    EXPECT_EQ(Twin_Graphs::links(kept_b), Twin_Graphs::links(kept_a));

    // The hubs' pins let go of all their links: one by one from the last in
    // the first graph, at once in the other.
    Output_Pin* hub_a = kept_a.front()->outputs[0];
    Input_Pin* sink_a = kept_a.back()->inputs[0];
    while (!hub_a->outputs.empty()) unlink_pin(hub_a, hub_a->outputs.back());
    while (!sink_a->inputs.empty()) unlink_pin(sink_a->inputs.back(), sink_a);
    unlink_pin_links(kept_b.front()->outputs[0]);
    remove_pin(kept_b.back(), kept_b.back()->inputs[0]);  // through `delete_pin`
    remove_pin(kept_a.back(), sink_a);
    EXPECT_EQ(Twin_Graphs::links(kept_b), Twin_Graphs::links(kept_a));
    EXPECT_TRUE(kept_b.front()->outputs[0]->outputs.empty());
  }
}

// Many links broken through one remover leave every list as breaking them
// one at a time in the same order does: links picked at random over two hub
// pins of hundreds of links (indexed lists) and short lists (searched),
// every link of some pins at once, and pins removed with their links, as
// the hidden pins of a frame's update go.
TEST_F(Pins, ARemoverLeavesWhatUnlinkingOneByOneLeaves) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const int count = 200;
    Twin_Graphs g(*this, count, rng);
    for (size_t k = 1; k + 1 < size_t(count); ++k) {
      for (const auto& [from, to] : {std::pair{size_t(0), k}, std::pair{k, size_t(count) - 1}})
        if (can_link_pins(&t.registry, g.a[from]->outputs[0], g.a[to]->inputs[0], false).ok) {
          link_pin(&t.registry, g.a[from]->outputs[0], g.a[to]->inputs[0]);
          link_pin(&t.registry, g.b[from]->outputs[0], g.b[to]->inputs[0]);
        }
    }
    ASSERT_GT(g.a[0]->outputs[0]->outputs.size(), 150u);
    // Every link by its ends' node indexes, in a random order.
    std::vector<std::pair<size_t, size_t>> all;
    for (size_t k = 0; k < size_t(count); ++k)
      for (Input_Pin* i : g.a[k]->outputs[0]->outputs)
        all.emplace_back(k, size_t(std::find(g.a.begin(), g.a.end(), i->parent) - g.a.begin()));
    std::shuffle(all.begin(), all.end(), rng);
    const auto end_pins = [&](const std::vector<Node*>& nodes, std::pair<size_t, size_t> l) {
      return std::pair{nodes[l.first]->outputs[0], nodes[l.second]->inputs[0]};
    };
    {
      Link_Remover remover;
      for (size_t n = 0; n < all.size() / 3; ++n) {
        const auto [oa, ia] = end_pins(g.a, all[n]);
        unlink_pin(oa, ia);
        const auto [ob, ib] = end_pins(g.b, all[n]);
        remover.unlink(ob, ib);
      }
      EXPECT_EQ(Twin_Graphs::links(g.b), Twin_Graphs::links(g.a));
      // Every link of some pins at once, of both sides.
      for (size_t k = 1; k < size_t(count); k += 7) {
        unlink_pin_links(g.a[k]->inputs[0]);
        remover.unlink_all(g.b[k]->inputs[0]);
        unlink_pin_links(g.a[k + 2]->outputs[0]);
        remover.unlink_all(g.b[k + 2]->outputs[0]);
      }
      EXPECT_EQ(Twin_Graphs::links(g.b), Twin_Graphs::links(g.a));
    }
    // Pins that go with their links, fed by the hub: one remover for all.
    {
      Link_Remover remover;
      for (size_t k = 1; k + 1 < size_t(count); k += 2) {
        remove_pin(g.a[k], g.a[k]->inputs[0]);
        remove_pin(g.b[k], g.b[k]->inputs[0], &remover);
      }
    }
    EXPECT_EQ(Twin_Graphs::links(g.b), Twin_Graphs::links(g.a));
  }
}

// Breaking a link that is not there through a remover is fatal, as it is
// one at a time, whether the list is searched or indexed.
TEST_F(Pins, ARemoverRefusesALinkThatIsNotThere) {
  Node* hub = node();
  Output_Pin* o = out(hub);
  std::vector<Input_Pin*> fed;
  for (int k = 0; k < 40; ++k) {
    fed.push_back(in(node()));
    link_pin(&t.registry, o, fed.back());
  }
  Input_Pin* stranger = in(node());
  Output_Pin* short_list = out(node());
  EXPECT_DEATH(
      {
        Link_Remover remover;
        remover.unlink(o, fed[3]);
        remover.unlink(o, stranger);
      },
      "Index out of range");
  EXPECT_DEATH(
      {
        Link_Remover remover;
        remover.unlink(short_list, stranger);
      },
      "Index out of range");
}

// Links that cross back over a long chain each make the cycle walk cover
// half of it; together they may cost no more than a multiple of the set's
// size. What the budget settles is refused as a cycle, the rest as too
// costly to check, and every link of the chain itself is made.
TEST_F(Pins, CrossingLinksCostABoundedMultipleOfTheSet) {
  constexpr size_t count = 2000;
  std::vector<Node*> chain;
  for (size_t k = 0; k < count; ++k) {
    chain.push_back(node());
    out(chain.back());
    in(chain.back());
  }
  std::vector<Link_Request> requests;
  for (size_t k = 0; k + 1 < count; ++k) requests.push_back({chain[k]->outputs[0], chain[k + 1]->inputs[0]});
  for (size_t j = 0; j < count / 2; ++j) requests.push_back({chain[count / 2 + j]->outputs[0], chain[j]->inputs[0]});
  u64 walked = 0;
  const std::vector<Link_Check> checks = link_pins_in_order(&t.registry, requests, false, &walked);
  ASSERT_EQ(checks.size(), requests.size());
  for (size_t k = 0; k + 1 < count; ++k) ASSERT_TRUE(checks[k].ok) << k;
  size_t cycles = 0, over_budget = 0;
  for (size_t k = count - 1; k < checks.size(); ++k) {
    ASSERT_FALSE(checks[k].ok) << k;
    if (checks[k].reason == "Connection would result in a cycle") {
      // Once the budget is spent, every back link (each needs a walk) is
      // refused for cost: none is walked in full after it.
      EXPECT_EQ(over_budget, 0u) << "back link " << k << " walked after the budget ran out";
      ++cycles;
    } else if (checks[k].reason == CYCLE_CHECK_OVER_BUDGET) {
      ++over_budget;
    } else {
      ADD_FAILURE() << checks[k].reason;
    }
  }
  // The chain's nodes form one strongly connected part with the back links.
  EXPECT_LE(walked, CYCLE_WALK_BUDGET_BASE + CYCLE_WALK_BUDGET_PER_ITEM * (count + requests.size()));
  EXPECT_GT(walked, CYCLE_WALK_BUDGET_BASE);
  // The first back links are answered in full; unbounded, the walks would
  // look at about count * count / 4 links in all.
  EXPECT_TRUE(checks[count - 1].reason == "Connection would result in a cycle");
  EXPECT_GT(cycles, 0u);
  EXPECT_GT(over_budget, 0u);
}
