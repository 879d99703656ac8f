// What one update of a modulator graph costs, counted in slot runs: each
// wiring long chains can take (Math nodes through their input pins, Time
// Shift and Combine chains read at every node, Combines driving the next
// one's mix), in either node order, evaluates in proportion to its size; the
// nodes' parameter lists evaluate nothing upstream; and a network of Time
// Shifts whose shifted times double at every level stops at the update's work
// limit, says so, and gives the same levels every time. A Math node's names
// of one input walk its links once per run, a run whose own work passes the
// limit stops inside its slot, and equal texts share one program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>


#include "expr_lang/expr_lang.h"
#include "graph/modulation.h"
#include "graph/names.h"
#include "modulator_fixture.h"
#include "support/log_recorder.h"

using namespace graph;

namespace {

// Every modulator slot run, whatever the kind, and the runs of each node.
long slot_runs = 0;
std::map<const Node*, long> node_runs;
struct Counted_Kind {
  Node_Vtable table{};
  Signal (*original)(Node*, f64) = nullptr;
};
std::map<const Node_Info_Base*, Counted_Kind>& counted_kinds() {
  static std::map<const Node_Info_Base*, Counted_Kind> kinds;  // outlives the nodes pointing at them
  return kinds;
}
Signal counted_output(Node* n, f64 t) {
  ++slot_runs;
  ++node_runs[n];
  return counted_kinds().at(n->info).original(n, t);
}

// The wirings below build through the fixture's helpers.
class Evaluation_Cost : public Modulators {
 public:
  using Modulators::add;
  using Modulators::constant;
  using Modulators::ctx;
  using Modulators::drive;
  using Modulators::link;
  template <typename T>
  T* counted() {
    T* n = add<T>();
    Counted_Kind& k = counted_kinds()[n->info];
    if (!k.original) {
      k.table = *n->vtable;
      k.original = k.table.modulator_output;
      k.table.modulator_output = counted_output;
    }
    n->vtable = &k.table;
    return n;
  }
  Node_Cycle* cycle(double frequency) {
    auto* c = counted<Node_Cycle>();
    c->frequency = {frequency, frequency, frequency};
    return c;
  }
  Node_Target* reader(Node* from) {
    auto* r = add<Node_Target>();
    drive(from, r, LEVEL);
    return r;
  }
  // Moves the given nodes to the front of the node array, keeping their order.
  void to_front(const std::vector<Node_Target*>& nodes) {
    auto is_front = [&](Node* n) { return std::find(nodes.begin(), nodes.end(), n) != nodes.end(); };
    std::vector<Node*> order(ctx->nodes.begin(), ctx->nodes.end());
    std::stable_partition(order.begin(), order.end(), is_front);
    reorder_nodes(ctx, order);
  }
};

// The wirings, at any length; each returns the targets it reads.
struct Wiring {
  const char* name;
  std::function<std::vector<Node_Target*>(Evaluation_Cost&, int)> build;
};

const Wiring WIRINGS[] = {
    {"Math chain through input A, each node read",
     [](Evaluation_Cost& f, int n) {
       std::vector<Node_Target*> readers;
       Node* last = f.cycle(0.5);
       for (int i = 0; i < n; ++i) {
         auto* m = f.counted<Node_Math>();
         m->expressions = {"a.x * 0.9 + 0.05", "a.y * -0.8", "sin(t + a.z)"};
         f.drive(last, m, 0);
         readers.push_back(f.reader(m));
         last = m;
       }
       return readers;
     }},
    {"Time Shift chain, each node read",
     [](Evaluation_Cost& f, int n) {
       std::vector<Node_Target*> readers;
       Node* last = f.cycle(0.7);
       for (int i = 0; i < n; ++i) {
         auto* s = f.counted<Node_Time_Shift>();
         f.link(last, s, 0);
         readers.push_back(f.reader(s));
         last = s;
       }
       return readers;
     }},
    {"Combine chain with driven mixes, each node read",
     [](Evaluation_Cost& f, int n) {
       std::vector<Node_Target*> readers;
       Node* source = f.cycle(0.3);
       Node* mixer = f.cycle(1.1);
       Node* last = source;
       for (int i = 0; i < n; ++i) {
         auto* c = f.counted<Node_Combine>();
         c->mode = i % 3 == 2 ? Combine_Mode::Multiply : Combine_Mode::Add;
         f.link(last, c, 0);
         f.link(source, c, 1);
         f.drive(mixer, c, 1);
         readers.push_back(f.reader(c));
         last = c;
       }
       return readers;
     }},
    {"Combines each driving the next one's mix",
     [](Evaluation_Cost& f, int n) {
       Node* source = f.cycle(0.9);
       Node* last = nullptr;
       for (int i = 0; i < n; ++i) {
         auto* c = f.counted<Node_Combine>();
         c->mix = -40;
         f.link(source, c, 0);
         f.link(source, c, 1);
         if (last) f.drive(last, c, 1);
         last = c;
       }
       return std::vector{f.reader(last)};
     }},
};

enum class Order { Built, Reversed, Readers_First };
const Order ORDERS[] = {Order::Built, Order::Reversed, Order::Readers_First};
const char* order_name(Order o) {
  return o == Order::Built ? "as built" : o == Order::Reversed ? "reversed" : "readers first";
}

std::vector<Node_Target*> build(Evaluation_Cost& f, const Wiring& w, int n, Order order) {
  std::vector<Node_Target*> readers = w.build(f, n);
  if (order == Order::Reversed) reverse_nodes(f.ctx);
  if (order == Order::Readers_First) f.to_front(readers);
  return readers;
}

// The levels small graphs of each wiring reach in two updates, in each node
// order (readers placed before the nodes they read see a Combine's mix of the
// update before).
struct Level_Row {
  const char* wiring;
  Order order;
  std::vector<double> levels;  // both updates, reader by reader
};

TEST_F(Evaluation_Cost, EveryWiringKeepsItsLevels) {
  const Level_Row rows[] = {
#include "evaluation_cost_levels.inc"
  };
  for (const Level_Row& row : rows) {
    const Wiring* w = nullptr;
    for (const Wiring& c : WIRINGS)
      if (std::string(c.name) == row.wiring) w = &c;
    ASSERT_NE(w, nullptr) << row.wiring;
    SCOPED_TRACE(std::string(row.wiring) + ", " + order_name(row.order));
    delete_context(ctx, true);
    ctx = new_context(&registry);
    const std::vector<Node_Target*> readers = build(*this, *w, 4, row.order);
    std::vector<double> levels;
    for (double t : {0.3, 1.7}) {
      update(t);
      for (Node_Target* r : readers) levels.push_back(r->level);
    }
    ASSERT_EQ(levels.size(), row.levels.size());
    for (size_t k = 0; k < levels.size(); ++k) EXPECT_NEAR(levels[k], row.levels[k], 1e-12) << "level " << k;
  }
}

// Slot runs of one update, the first included, at two lengths: twice the
// nodes cost about twice the runs, and a few per node.
TEST_F(Evaluation_Cost, UpdatesGrowWithTheGraphInEveryOrder) {
  for (const Wiring& w : WIRINGS) {
    for (Order order : ORDERS) {
      SCOPED_TRACE(std::string(w.name) + ", " + order_name(order));
      long runs[2] = {};
      for (int k = 0; k < 2; ++k) {
        const int n = 200 << k;
        delete_context(ctx, true);
        ctx = new_context(&registry);
        build(*this, w, n, order);
        slot_runs = 0;
        update(0.25);
        update(0.5);
        runs[k] = slot_runs;
        EXPECT_LE(slot_runs, 2 * 4 * (n + 2)) << n << " nodes";
      }
      // A linear cost doubles; a quadratic one would quadruple.
      EXPECT_LE(double(runs[1]), 2.5 * double(runs[0]));
    }
  }
}

// A chain of shifting Time Shifts read at every node asks each node for as
// many times as there are shifts below it: more (node, time) pairs than a
// graph's size allows, so it too stops at the limit rather than growing as
// its square.
TEST_F(Evaluation_Cost, AReadChainOfShiftedTimesStaysWithinTheLimit) {
  Node* last = cycle(0.7);
  for (int i = 0; i < 3000; ++i) {
    auto* s = counted<Node_Time_Shift>();
    s->offset = 0.125;
    s->scale = 90;
    link(last, s, 0);
    reader(s);
    last = s;
  }
  slot_runs = 0;
  update(0.5);
  u64 links = 0;
  for (Node* node : ctx->nodes)
    for (const Input_Pin* in : node->inputs) links += in->inputs.size();
  EXPECT_LE(u64(slot_runs), modulation::work_limit_for(ctx->nodes.size(), links));
}

// Listing a node's parameters checks its expressions without evaluating what
// is upstream of it.
TEST_F(Evaluation_Cost, ParameterListsEvaluateNothingUpstream) {
  const std::vector<Node_Target*> readers = build(*this, WIRINGS[0], 300, Order::Built);
  update(0.5);
  slot_runs = 0;
  for (Node* n : ctx->nodes) get_node_parameters(n, "");
  EXPECT_EQ(slot_runs, 0);
  // The check still reads the inputs: a division by an input at zero is marked.
  auto* m = node_as<Node_Math>(ctx->nodes[1]);
  m->expressions[0] = "1 / b.x";
  const std::vector<std::string> entries = get_node_parameters(m, "");
  EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                         [](const std::string& e) { return e.starts_with("#attention expressions.0 "); }),
            entries.end());
}

// Level k adds level k - 1 at t and at t + 2^-k: the times asked for at the
// root double with each level.
Node_Target* time_shift_diamond(Evaluation_Cost& f, int levels, std::vector<Node*>* shifts) {
  auto* root = f.counted<Node_Math>();
  root->expressions = {"sin(3 * t) * 0.5", "cos(t) * 0.5", "t / 100"};
  Node* last = root;
  for (int k = 1; k <= levels; ++k) {
    auto* s = f.counted<Node_Time_Shift>();
    s->offset = std::ldexp(1.0, -k);
    f.link(last, s, 0);
    auto* join = f.counted<Node_Combine>();
    join->mix = 0;
    f.link(last, join, 0);
    f.link(s, join, 1);
    shifts->push_back(s);
    last = join;
  }
  auto* scale = f.counted<Node_Math>();
  scale->expressions = {"a.x / 128", "a.y / 128", "a.z / 128"};
  f.drive(last, scale, 0);
  return f.reader(scale);
}

TEST_F(Evaluation_Cost, ATimeShiftDiamondStopsAtTheWorkLimit) {
  std::vector<Node*> shifts;
  Node_Target* out = time_shift_diamond(*this, 40, &shifts);
  test_support::Log_Recorder log;
  slot_runs = 0;
  update(0.75);
  // The limit allows for the graph's nodes and its links, and for what the
  // two Math nodes charge once; each slot run and each link walked counts.
  u64 links = 0;
  for (Node* node : ctx->nodes)
    for (const Input_Pin* in : node->inputs) links += in->inputs.size();
  const u64 limit = modulation::work_limit_for(ctx->nodes.size(), links);
  EXPECT_LT(u64(slot_runs), limit);
  ASSERT_EQ(log.at_level(Log_Level::WARNING).size(), 1u);
  const std::string warning = log.at_level(Log_Level::WARNING)[0];
  const size_t figure = warning.find("work limit (");
  ASSERT_NE(figure, std::string::npos) << warning;
  const u64 steps = std::stoull(warning.substr(figure + 12));
  EXPECT_GE(steps, limit);
  EXPECT_LE(steps, limit + 2 * modulation::WORK_LIMIT_PER_ITEM * 64);
  const double first = out->level;
  EXPECT_TRUE(std::isfinite(first));
  const size_t marked = size_t(std::count_if(ctx->nodes.begin(), ctx->nodes.end(),
                                             [](const Node* n) { return n->evaluation_limited; }));
  EXPECT_GT(marked, 0u);
  // Said in the log when it starts, not at every update it lasts.
  update(0.75);
  EXPECT_EQ(out->level, first);
  update(0.75);
  EXPECT_EQ(out->level, first);
  EXPECT_EQ(log.at_level(Log_Level::WARNING).size(), 1u);
  // The panel marks each node it stopped at.
  for (Node* n : ctx->nodes) {
    if (!n->evaluation_limited) continue;
    const std::vector<std::string> entries = get_node_parameters(n, "");
    EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                           [](const std::string& e) {
                             return e.starts_with("#attention ") && e.ends_with(EVALUATION_LIMITED_MESSAGE);
                           }),
              entries.end())
        << n->info->label;
    break;
  }
}

TEST_F(Evaluation_Cost, ASmallTimeShiftDiamondIsEvaluatedWhole) {
  std::vector<Node*> shifts;
  Node_Target* out = time_shift_diamond(*this, 6, &shifts);
  test_support::Log_Recorder log;
  update(0.75);
  // The sum over the 64 times 0.75 + j/64 of sin(3t)/2 (a Combine at mix 0
  // adds its inputs), over 128, mapped to the level.
  double sum = 0;
  for (int j = 0; j < 64; ++j) sum += std::sin(3 * (0.75 + j / 64.0)) * 0.5;
  const double expected = std::clamp((sum / 128 + 1) * 0.5, 0.0, 1.0) * 10;
  EXPECT_NEAR(out->level, expected, 1e-9);
  for (const Node* n : ctx->nodes) EXPECT_FALSE(n->evaluation_limited);
  EXPECT_TRUE(log.at_level(Log_Level::WARNING).empty());
}

// Level k adds level k - 1 at t and at t + 2^-k, over the given root: the
// root is asked for 2^levels times.
Node_Target* diamond_over(Evaluation_Cost& f, Node* root, int levels) {
  Node* last = root;
  for (int k = 1; k <= levels; ++k) {
    auto* s = f.counted<Node_Time_Shift>();
    s->offset = std::ldexp(1.0, -k);
    f.link(last, s, 0);
    auto* join = f.counted<Node_Combine>();
    f.link(last, join, 0);
    f.link(s, join, 1);
    last = join;
  }
  return f.reader(last);
}

u64 graph_links(const Graph_Context* ctx) {
  u64 links = 0;
  for (const Node* node : ctx->nodes)
    for (const Input_Pin* in : node->inputs) links += in->inputs.size();
  return links;
}

// A 17-level diamond over a root whose every run does much more than one
// step: the root's runs times what each does stay within the update's
// limit (which allows for what the root charges once), where counting slots
// alone let it run for each of its 131,072 times.
struct Costly_Root {
  const char* name;
  std::function<Node*(Evaluation_Cost&)> build;
  u64 work_per_run;
};

std::string long_sum(size_t bytes) {
  std::string s = "t";
  while (s.size() + 8 <= bytes) s += " + 0.001";
  s.resize(bytes, ' ');
  return s;
}
// Its value at t.
double long_sum_value(size_t bytes, double t) {
  double v = t;
  for (size_t n = 1; n + 8 <= bytes; n += 8) v += 0.001;
  return v;
}

const Costly_Root COSTLY_ROOTS[] = {
    {"a Combine fed by 2,000 switched-off Constants",
     [](Evaluation_Cost& f) -> Node* {
       auto* c = f.counted<Node_Combine>();
       for (int i = 0; i < 2000; ++i) {
         Node_Constant* k = f.constant({10, 20, 30});
         k->on = false;
         f.link(k, c, 0);
       }
       f.link(f.cycle(0.4), c, 1);
       return c;
     },
     2001},
    {"a Math node with three expressions of 1,000 bytes",
     [](Evaluation_Cost& f) -> Node* {
       auto* m = f.counted<Node_Math>();
       m->expressions = {long_sum(1000), long_sum(1000), long_sum(1000)};
       return m;
     },
     3 + 3 * 1000},
};

TEST_F(Evaluation_Cost, WhatASlotDoesIsChargedToTheLimit) {
  for (const Costly_Root& row : COSTLY_ROOTS) {
    SCOPED_TRACE(row.name);
    delete_context(ctx, true);
    ctx = new_context(&registry);
    Node* root = row.build(*this);
    Node_Target* out = diamond_over(*this, root, 17);
    test_support::Log_Recorder log;
    node_runs.clear();
    update(0.25);
    const u64 limit = modulation::work_limit_for(ctx->nodes.size(), graph_links(ctx));
    const u64 root_work = u64(node_runs[root]) * row.work_per_run;
    // The root's first run raised the limit by what it charged; the last
    // run began within the limit.
    EXPECT_LE(root_work, limit + (modulation::WORK_LIMIT_PER_ITEM + 1) * row.work_per_run);
    EXPECT_GT(node_runs[root], 1);
    EXPECT_TRUE(std::isfinite(out->level));
    EXPECT_EQ(log.at_level(Log_Level::WARNING).size(), 1u);
    EXPECT_TRUE(std::any_of(ctx->nodes.begin(), ctx->nodes.end(), [](const Node* n) { return n->evaluation_limited; }));
  }
}

// Long expressions cost their length at every run, and the limit grows with
// them: a chain of 600 Math nodes of 900 bytes each, every node run once,
// is evaluated whole.
TEST_F(Evaluation_Cost, LongExpressionsRunOnceEachAreEvaluatedWhole) {
  Node* last = cycle(0.5);
  const std::string pass_on = "a.x" + std::string(" + 0") + std::string(292, ' ');
  for (int i = 0; i < 600; ++i) {
    auto* m = counted<Node_Math>();
    m->expressions = {pass_on, pass_on, pass_on};
    drive(last, m, 0);
    last = m;
  }
  Node_Target* out = reader(last);
  test_support::Log_Recorder log;
  update(0.5);
  for (const Node* n : ctx->nodes) EXPECT_FALSE(n->evaluation_limited);
  EXPECT_TRUE(log.at_level(Log_Level::WARNING).empty());
  // The first Math node reads the Cycle's x; each passes it on unchanged.
  Node_Cycle* c = node_as<Node_Cycle>(ctx->nodes[0]);
  const Signal source = c->vtable->modulator_output(c, 0.5);
  EXPECT_NEAR(out->level, std::clamp((source[0] + 1) * 0.5, 0.0, 1.0) * 10, 1e-9);
}

// A Math node parses each text once per change of it, whatever writes it
// (here the field itself, as a load, an undo or a paste does), however many
// times an update asks for its output.
TEST_F(Evaluation_Cost, ExpressionsAreParsedOncePerChange) {
  const u64 start = expr_lang::texts_parsed();
  auto* m = counted<Node_Math>();
  m->expressions = {"sin(3 * t) * 0.5", "cos(t) * 0.5", "t / 100"};
  Node_Target* out = diamond_over(*this, m, 10);
  update(0.75);
  EXPECT_EQ(expr_lang::texts_parsed() - start, 3u);
  EXPECT_GE(node_runs[m], 1024);
  update(0.5);
  get_node_parameters(m, "");
  EXPECT_EQ(expr_lang::texts_parsed() - start, 3u);
  m->expressions[0] = "sin(5 * t) * 0.25";
  update(0.75);
  EXPECT_EQ(expr_lang::texts_parsed() - start, 4u);
  const double changed = out->level;
  // The same as a node that had the new text from the start.
  delete_context(ctx, true);
  ctx = new_context(&registry);
  auto* fresh = counted<Node_Math>();
  fresh->expressions = {"sin(5 * t) * 0.25", "cos(t) * 0.5", "t / 100"};
  Node_Target* fresh_out = diamond_over(*this, fresh, 10);
  update(0.75);
  EXPECT_EQ(fresh_out->level, changed);
}

// A text that names a fanned-in input many times walks its links once per
// run: the work of R names over N links grows with R + N (it grew with
// R * N when each name summed the links again), and every name reads the
// whole sum.
TEST_F(Evaluation_Cost, NamesOfALinkedInputWalkItsLinksOncePerRun) {
  struct Row {
    size_t names, links;
  } rows[] = {{1, 1}, {1000, 1}, {1, 2000}, {1000, 2000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.names << " names over " << row.links << " links");
    delete_context(ctx, true);
    ctx = new_context(&registry);
    auto* m = add<Node_Math>();
    for (size_t i = 0; i < row.links; ++i) drive(constant({50, 50, 50}), m, 0);
    std::string text = "a.x";
    for (size_t i = 1; i < row.names; ++i) text += "+a.x";
    m->expressions = {text, "b.y", "0"};
    modulation::Scope scope(false, u64(1) << 40);
    const Signal out = m->vtable->modulator_output(m, 0);
    EXPECT_EQ(out, (Signal{0.5 * double(row.links * row.names), 0, 0}));
    // The run's charge (3 and the texts' bytes), and one step per link and
    // per Constant run.
    EXPECT_EQ(scope.work(), 3 + text.size() + 3 + 1 + 2 * row.links);
  }
}

// A run whose own work passes the limit stops inside its slot and reads as
// (0, 0, 0), like a run refused before it starts: no run that gives a value
// ends past the limit. A Math node of a 1,000-byte text is read at a new
// time again and again within one scope.
TEST_F(Evaluation_Cost, ARunPastTheLimitStopsInsideItsSlot) {
  auto* m = add<Node_Math>();
  m->expressions = {"t" + std::string(999, ' '), "0", "0"};
  auto* shift = add<Node_Time_Shift>();
  link(m, shift, 0);
  const u64 base = 50;
  const u64 charge = 3 + 1000 + 1 + 1;
  // The node's first run raises the limit by what it charges.
  const u64 limit = base + modulation::WORK_LIMIT_PER_ITEM * charge;
  modulation::Scope scope(false, base);
  int first_zero = 0;
  for (int k = 1; k <= 100 && first_zero == 0; ++k) {
    const Signal v = scope.sum_linked(shift->inputs[0], k);
    if (v[0] == 0) {
      first_zero = k;
    } else {
      EXPECT_EQ(v[0], k);
      EXPECT_LE(scope.work(), limit) << "the run at " << k << " gave a value past the limit";
    }
  }
  EXPECT_GT(first_zero, 1);
  EXPECT_TRUE(scope.limited());
  EXPECT_TRUE(scope.refused(m));
  EXPECT_LE(scope.work(), limit + charge + 2);
  // Asked again, it costs nothing more.
  const u64 work = scope.work();
  EXPECT_EQ(scope.sum_linked(shift->inputs[0], first_zero), (Signal{0, 0, 0}));
  EXPECT_EQ(scope.work(), work + 1);
}

// Equal texts share one program, however many expressions of however many
// nodes have them: 200 Math nodes whose three expressions are one 32 KB text
// parse it once and hold one program of it; nodes that prepare nothing (an
// Oscillator without a drawn waveform, a Constant) keep no entry. The
// program goes with its last user.
TEST_F(Evaluation_Cost, EqualTextsShareOneProgram) {
  const u64 programs = math_programs_held();
  const u64 bytes = math_program_bytes_held();
  const u64 math_entries = math_nodes_with_programs();
  const u64 waveform_entries = custom_waveforms_held();
  const u64 parsed = expr_lang::texts_parsed();
  const std::string text = long_sum(32 * 1024);
  Node* last = nullptr;
  for (int i = 0; i < 200; ++i) {
    auto* m = add<Node_Math>();
    m->expressions = {text, text, text};
    reader(m);
    auto* o = add<Node_Oscillator>();
    reader(o);
    last = reader(constant({10, 20, 30}));
  }
  update(0.5);
  EXPECT_NEAR(node_as<Node_Target>(ctx->nodes[1])->level, std::clamp((long_sum_value(text.size(), 0.5) + 1) * 0.5, 0.0, 1.0) * 10,
              1e-9);
  EXPECT_NE(last, nullptr);
  EXPECT_EQ(expr_lang::texts_parsed() - parsed, 1u);
  EXPECT_EQ(math_programs_held() - programs, 1u);
  EXPECT_LE(math_program_bytes_held() - bytes, expr_lang::program_bytes_bound(text.size()) + 2 * text.size());
  EXPECT_EQ(math_nodes_with_programs() - math_entries, 200u);
  EXPECT_EQ(custom_waveforms_held(), waveform_entries);
  // One node's own text parses once more and holds one program more.
  node_as<Node_Math>(ctx->nodes[0])->expressions[1] = "t";
  update(0.5);
  EXPECT_EQ(math_programs_held() - programs, 2u);
  delete_context(ctx, true);
  ctx = new_context(&registry);
  EXPECT_EQ(math_programs_held(), programs);
  EXPECT_EQ(math_program_bytes_held(), bytes);
  EXPECT_EQ(math_nodes_with_programs(), math_entries);
}

// An Oscillator's drawn waveform is sorted once per change of its points,
// however many times an update reads it (three Custom waveforms of 2,000
// points in a 17-level diamond), and reads the same values as before.
TEST_F(Evaluation_Cost, DrawnWaveformsAreSortedOncePerChange) {
  auto build = [&](const std::vector<f64>& positions, const std::vector<f64>& values) {
    auto* o = counted<Node_Oscillator>();
    o->waveforms = {Waveform::Custom, Waveform::Custom, Waveform::Custom};
    o->frequency = {1.3, 0.7, 2.1};
    o->amount = {100, 50, 25};
    o->attenuation = 100;
    o->custom_waveform_positions = positions;
    o->custom_waveform_values = values;
    return std::pair{o, diamond_over(*this, o, 17)};
  };
  std::vector<f64> positions, values;
  for (int i = 0; i < 2000; ++i) {
    positions.push_back(f64((i * 7919) % 2000) / 1999);  // out of order
    values.push_back(f64((i * 31) % 97) / 96);
  }
  const u64 start = custom_waveforms_sorted();
  auto [o, out] = build(positions, values);
  update(0.25);
  EXPECT_EQ(custom_waveforms_sorted() - start, 1u);
  EXPECT_GT(node_runs[o], 1000);
  update(0.5);
  EXPECT_EQ(custom_waveforms_sorted() - start, 1u);
  // A point moved in place, as the curve editor moves it.
  o->custom_waveform_values[17] = 0.125;
  update(0.25);
  EXPECT_EQ(custom_waveforms_sorted() - start, 2u);
  const double moved = out->level;
  // Drawn again with 10 points, it keeps what 10 points take.
  const u64 held = custom_waveform_bytes_held(o);
  EXPECT_GE(held, 2000 * 4 * sizeof(f64));
  o->custom_waveform_positions.resize(10);
  o->custom_waveform_values.resize(10);
  update(0.25);
  EXPECT_EQ(custom_waveforms_sorted() - start, 3u);
  EXPECT_LE(custom_waveform_bytes_held(o), held - 1990 * 4 * sizeof(f64));
  const u64 entries = custom_waveforms_held();
  delete_context(ctx, true);
  EXPECT_EQ(custom_waveforms_held(), entries - 1);  // the deleted node's entry is gone
  ctx = new_context(&registry);
  values[17] = 0.125;
  auto fresh = build(positions, values);
  update(0.25);
  EXPECT_EQ(fresh.second->level, moved);
}

}  // namespace
