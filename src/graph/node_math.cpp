// "Mod: Math": three expressions over three input vectors and the time.
#include "graph/modulator_nodes.h"


#include <fmt/format.h>

#include "expr_lang/expr_lang.h"
#include "graph/per_node_cache.h"

namespace graph {

using namespace modulator_detail;

namespace {

struct Math_Resolve {
  Node_Math* node;
  int index;  // the expression being evaluated
  f64 t;
  // The inputs as the sliders hold them (a linked input's slider holds what
  // the latest update drove into it), without evaluating upstream.
  bool sliders = false;
};

// "a", "A[1]", "b.y", "T"...: the input (-1 for the time) and component
// named, or nothing.
struct Variable {
  int input = 0;
  int component = 0;
  bool found = false;
};

Variable parse_variable(std::string_view name, int index) {
  if (name.empty()) return {};
  const char c = name[0];
  int input = -1;
  if (c == 'a' || c == 'A') input = 0;
  if (c == 'b' || c == 'B') input = 1;
  if (c == 'c' || c == 'C') input = 2;
  if (name.size() == 1) {
    if (input >= 0) return {input, index, true};
    if (c == 't' || c == 'T') return {-1, 0, true};
    return {};
  }
  if (input < 0) return {};
  std::string_view rest = name.substr(1);
  static constexpr std::string_view indexed[] = {"[0]", "[1]", "[2]"};
  static constexpr std::string_view named[] = {".x", ".y", ".z"};
  for (int k = 0; k < 3; ++k)
    if (rest == indexed[k] || rest == named[k]) return {input, k, true};
  return {};
}

expr_lang::Value math_node_resolve_variable(std::string_view name, void* udata) {
  const Math_Resolve* r = static_cast<const Math_Resolve*>(udata);
  Variable v = parse_variable(name, r->index);
  if (!v.found) return {};
  if (v.input < 0) return r->t;
  if (r->sliders) return r->node->ins[size_t(v.input)][size_t(v.component)];
  return math_node_get_input(r->node, v.input, r->t)[size_t(v.component)];
}

// The parsed expressions of the Math nodes evaluated on this thread, by
// node. Each is parsed again only when its node's text differs from the text
// it was parsed from, whatever wrote the text (a panel, a load, an undo, a
// paste); a deleted node's entry goes with it. Entries are node-based: one
// stays where it is while an evaluation upstream adds others.
struct Parsed_Expressions {
  std::array<std::string, 3> texts;
  std::array<expr_lang::Program, 3> programs;
  std::array<bool, 3> parsed{};
};
using Parsed_Expressions_Cache = Per_Node_Cache<Parsed_Expressions>;

const expr_lang::Program& program_of(Node_Math* n, int index) {
  Parsed_Expressions& e = Parsed_Expressions_Cache::of(n);
  const size_t i = size_t(index);
  if (!e.parsed[i] || e.texts[i] != n->expressions[i]) {
    e.texts[i] = n->expressions[i];
    expr_lang::compile_expression(e.texts[i], &e.programs[i]);
    e.parsed[i] = true;
  }
  return e.programs[i];
}

expr_lang::Result evaluate(Node_Math* n, int index, f64 t, bool sliders = false) {
  Math_Resolve r{n, index, t, sliders};
  return expr_lang::run_program(program_of(n, index), math_node_resolve_variable, &r);
}

void node_math_delete(Node* node) {
  Parsed_Expressions_Cache::drop(node);
}

}  // namespace

Signal math_node_get_input(Node_Math* node, i64 k, f64 t) {
  auto pin = node->parameter_pins.find(k);
  if (pin != node->parameter_pins.end() && !pin->second->inputs.empty()) return sum_linked_modulators(pin->second, t);
  return node->ins[size_t(k)];
}

Signal node_math_modulator_output(Node* node, f64 t) {
  Node_Math* n = node_as<Node_Math>(node);
  // A run compares each text with the one parsed and runs its steps: work in
  // proportion to the texts' length.
  charge_modulator_work(node, 3 + n->expressions[0].size() + n->expressions[1].size() + n->expressions[2].size());
  Signal out{0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    expr_lang::Result r = evaluate(n, i, t);
    if (const f64* v = std::get_if<f64>(&r.value); r.ok && v) out[size_t(i)] = *v;
  }
  return out;
}

void node_math_get_parameters(Node* node, std::string_view, std::vector<std::string>* result) {
  Node_Math* n = node_as<Node_Math>(node);
  result->insert(result->end(), {"#modulator_output", "ins.0", "ins.1", "ins.2"});
  // The check reads the sliders: a parameter list costs the same whatever is
  // upstream.
  for (int i = 0; i < 3; ++i) {
    expr_lang::Result r = evaluate(n, i, 0, true);
    if (r.ok)
      result->push_back(fmt::format("expressions.{}", i));
    else
      result->push_back(fmt::format("#attention expressions.{} {}", i, r.message));
  }
}

Node_Info* node_math_info() {
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Mod: Math";
    i->description = "Outputs a signal the result of mathematical expressions";
    i->toggleable = true;
    i->vtable.delete_ = node_math_delete;
    i->vtable.get_parameters = node_math_get_parameters;
    i->vtable.modulator_output = node_math_modulator_output;
    const std::array<f64, 3> zero{0, 0, 0};
    i->parameters = {
        make_parameter_info(
            "ins.0", "Input A", "", -1, 1, 0, 1, zero,
            "Sliders which can be referenced in the expressions by using the variable a. Specific components can "
            "be accessed by using a.x, a.y, and a.z"),
        make_parameter_info(
            "ins.1", "Input B", "", -1, 1, 0, 1, zero,
            "Sliders which can be referenced in the expressions by using the variable b. Specific components can "
            "be accessed by using b.x, b.y, and b.z"),
        make_parameter_info(
            "ins.2", "Input C", "", -1, 1, 0, 1, zero,
            "Sliders which can be referenced in the expressions by using the variable c. Specific components can "
            "be accessed by using c.x, c.y, and c.z"),
        make_parameter_info("expressions.0", "Expression 1", "", 0, 0, 0, 1, "a.x",
                            "Expression for the first component"),
        make_parameter_info("expressions.1", "Expression 2", "", 0, 0, 0, 1, "a.y",
                            "Expression for the second component"),
        make_parameter_info("expressions.2", "Expression 3", "", 0, 0, 0, 1, "a.z",
                            "Expression for the third component"),
    };
    // Texts take no pin, automation or random draw.
    for (size_t k = 3; k < 6; ++k) i->parameters[k].no_overrides = true;
    i->outputs = {signal_output()};
    return i;
  }();
  return info;
}

}  // namespace graph
