/*
 * Builds a whole graph out of one seeded generator. fill() adds the nodes first, since links pick
 * among those already in the graph, then tries links and adds groups and notes; kinds() and keys()
 * supply the richer nodes and their curves. Every random choice draws from the same rng, so the
 * order of calls is part of the result: one draw added or removed changes everything after it for
 * a given seed.
 */
#pragma once
// Random graphs of the test node types: every kind of parameter value,
// overrides of all three sorts, curve keys, links, groups and notes.
#include <random>
#include <string>
#include <vector>

#include "graph/overrides.h"
#include "graph/parameter.h"
#include "serialize/snapshot_fixture.h"

namespace snap {

struct Random_Graph {
  std::mt19937_64 rng;
  explicit Random_Graph(uint64_t seed) : rng(seed) {}

  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  // Gives 0 to n - 1. n must be at least 1, as the distribution is undefined for an empty range.
  int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
  bool coin(double p = 0.5) { return real(0, 1) < p; }

  void fill(Graph_Owner& g) {
    const int count = 1 + pick(6);
    for (int i = 0; i < count; ++i) {
      graph::Node* n = nullptr;
      switch (pick(4)) {
        case 0: n = add<Node_Combine>(g); break;
        case 1: n = add<Node_Camera>(g); break;
        // Both 2 and 3 land here, so about half the nodes come from kinds().
        default: n = kinds(g); break;
      }
      n->pos = {real(-500, 500), real(-500, 500)};
      n->label = coin() ? "" : "node " + std::to_string(pick(3));  // repeated texts
      n->disabled = coin(0.2);
      n->on = !coin(0.2);
      if (coin(0.3)) n->parameter_label_overrides[pick(int(n->info->parameter_count))] = "Label";
    }
    // Links from any output to any input the graph allows.
    for (int i = 0; i < count * 2; ++i) {
      graph::Node* a = g->nodes[size_t(pick(int(g->nodes.size())))];
      graph::Node* b = g->nodes[size_t(pick(int(g->nodes.size())))];
      // Uses up the attempt, and keeps pick() below from being called with 0.
      if (a->outputs.empty() || b->inputs.empty()) continue;
      graph::Output_Pin* out = a->outputs[size_t(pick(int(a->outputs.size())))];
      graph::Input_Pin* in = b->inputs[size_t(pick(int(b->inputs.size())))];
      // Refused pairs are dropped without a retry, so count * 2 is a ceiling: 3 nodes get at most
      // 6 links.
      if (graph::can_link_pins(&registry().registry, out, in, false).ok)
        graph::link_pin(&registry().registry, out, in);
    }
    for (int i = pick(3); i > 0; --i) {
      graph::Group* gr = graph::add_group_with_comment(g.ctx, coin() ? "group" : "");
      gr->pos = {real(-100, 100), real(-100, 100)};
      // Ranges from -1 to 7.
      gr->color_idx = pick(9) - 1;
    }
    for (int i = pick(3); i > 0; --i) graph::add_note(g.ctx, "note text")->pos = {real(-9, 9), real(-9, 9)};
  }

  // Positions strictly rise, each step being at least 0.01: steps of 0.5, 0.2 and 0.9 give keys at
  // 0.5, 0.7 and 1.6. The keys are raw pointers that pass to the caller.
  std::vector<curve::Key*> keys(int n) {
    std::vector<curve::Key*> out;
    double t = 0;
    for (int i = 0; i < n; ++i) {
      curve::Key* k = curve::new_key();
      t += real(0.01, 1);
      k->position = t;
      k->value = real(0, 1);
      k->tangents[0].mode = curve::Tangent_Mode(pick(4));
      k->tangents[1].mode = curve::Tangent_Mode(pick(4));
      k->handle_type = curve::Tangent_Handle_Type(pick(4));
      k->tangents[1].delta_time = real(0, 0.2);
      out.push_back(k);
    }
    return out;
  }

  graph::Node* kinds(Graph_Owner& g) {
    auto* n = add<Node_Kinds>(g);
    n->real = real(-5, 15);  // sometimes outside its bounds
    n->integer = graph::Integer{double(pick(20))};
    n->pair = {real(0, 10), real(0, 10)};
    n->rgb = graph::Color_Rgb{real(0, 1), real(0, 1), real(0, 1)};
    n->quad = {real(0, 10), real(0, 10), real(0, 10), real(0, 10)};
    n->flag = coin();
    n->tri = Tri(pick(3));
    n->wide = coin() ? Wide::Giant : Wide::Small;
    n->text = coin() ? "" : "file_" + std::to_string(pick(4)) + ".vdb";
    n->bools4 = {coin(), coin(), coin(), coin()};
    n->own_number = pick(1000);
    n->own_keys = keys(pick(3));
    for (graph::Curve_Data& c : n->curve_datas) {
      // The array holds plain pointers, so the keys already there must be deleted before the
      // assignment drops them.
      curve::delete_keys_array(c.keys);
      c.keys = keys(pick(4));
    }
    for (graph::i64 k = 0; k < P_COUNT; ++k) {
      // An entry may hold false, which differs from having no entry.
      if (coin(0.1)) n->parameter_favorites[k] = coin();
      if (coin(0.05) && graph::is_numeric_kind(graph::get_parameter_type(n, k))) n->bounds_overrides[k] = {-20, 20};
    }
    const graph::i64 numeric[] = {P_REAL, P_PAIR, P_RGB, P_QUAD, P_TRI, P_FLAG};
    for (graph::i64 k : numeric) {
      // One draw per parameter, so each gets at most one override, and about a quarter get none.
      switch (pick(4)) {
        case 0: {
          graph::add_parameter_automation(n, k);
          graph::Automation& a = n->parameter_automation[k];
          for (graph::Lane& lane : a.lanes) {
            lane.keys = keys(pick(3));
            lane.visible = coin();
            lane.loop_mode = curve::Key_Loop_Mode(pick(3));
          }
          a.disabled = coin(0.2);
          break;
        }
        case 1: graph::add_parameter_pin(n, k); break;
        case 2: graph::add_parameter_randomization(n, k); break;
        default: break;
      }
    }
    return n;
  }
};

}  // namespace snap
