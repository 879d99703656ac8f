// "Mod: Math": three expressions over three input vectors and the time.
#include "graph/modulator_nodes.h"

#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "expr_lang/expr_lang.h"
#include "graph/per_node_cache.h"

namespace graph {

using namespace modulator_detail;

namespace {

// A run's inputs, each evaluated on its first use and read from here by
// every later name of the run's three expressions: a text naming a linked
// input many times walks its links once.
struct Run_Inputs {
  std::array<Signal, 3> values{};
  std::array<bool, 3> known{};
};

struct Math_Resolve {
  Node_Math* node;
  int index;  // the expression being evaluated
  f64 t;
  // The inputs as the sliders hold them (a linked input's slider holds what
  // the latest update drove into it), without evaluating upstream.
  bool sliders = false;
  Run_Inputs* inputs = nullptr;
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
  const size_t k = size_t(v.input);
  if (r->sliders) return r->node->ins[k][size_t(v.component)];
  if (!r->inputs->known[k]) {
    r->inputs->values[k] = math_node_get_input(r->node, v.input, r->t);
    r->inputs->known[k] = true;
  }
  return r->inputs->values[k][size_t(v.component)];
}

// The programs parsed on this thread, each held once by its text however
// many expressions of however many nodes have that text: what the programs
// hold follows the distinct texts, not the copies (a project whose nodes all
// name one long text holds one program of it). A program goes with its last
// user. The table is the thread's (`Thread_Table`): a node deleted after the
// thread's objects are gone finds none.
class Shared_Programs {
 public:
  struct Entry {
    std::string text;
    expr_lang::Program program;
    size_t users = 0;
  };
  // The program of the text, parsed when no user holds one; one more user.
  static const Entry* acquire(std::string_view text) {
    Table& t = table();
    auto found = t.find(text);
    if (found == t.end()) {
      auto e = std::make_unique<Entry>();
      e->text = text;
      expr_lang::compile_expression(e->text, &e->program);
      held_bytes() += bytes_of(*e);
      found = t.emplace(std::string_view(e->text), std::move(e)).first;
    }
    ++found->second->users;
    return found->second.get();
  }
  // One user fewer; the program goes with the last.
  static void release(const Entry* e) {
    Table* t = slot();
    if (!e || !t) return;
    auto found = t->find(std::string_view(e->text));
    if (found == t->end() || --found->second->users > 0) return;
    held_bytes() -= bytes_of(*found->second);
    t->erase(found);
  }
  static size_t count() { return slot() ? slot()->size() : 0; }
  static u64& held_bytes() {
    thread_local u64 bytes = 0;
    return bytes;
  }
  // What an entry holds, itself included.
  static u64 bytes_of(const Entry& e) {
    return sizeof(Entry) + (e.text.capacity() > std::string().capacity() ? e.text.capacity() + 1 : 0) +
           e.program.bytes() - sizeof(expr_lang::Program);
  }

 private:
  using Table = std::unordered_map<std::string_view, std::unique_ptr<Entry>>;
  static Table*& slot() { return Thread_Table<Table>::slot(); }
  static Table& table() { return Thread_Table<Table>::get(); }
};

// What a Math node keeps between updates: the shared program of each of its
// texts. Each is looked up again only when the node's text differs from the
// program's, whatever wrote the text (a panel, a load, an undo, a paste); a
// deleted node lets its programs go.
struct Parsed_Expressions {
  std::array<const Shared_Programs::Entry*, 3> programs{};
};
using Parsed_Expressions_Cache = Per_Node_Cache<Parsed_Expressions>;

const expr_lang::Program& program_of(Node_Math* n, int index) {
  Parsed_Expressions& e = Parsed_Expressions_Cache::of(n);
  const size_t i = size_t(index);
  const Shared_Programs::Entry*& held = e.programs[i];
  if (!held || held->text != n->expressions[i]) {
    const Shared_Programs::Entry* next = Shared_Programs::acquire(n->expressions[i]);
    Shared_Programs::release(held);
    held = next;
  }
  return held->program;
}

expr_lang::Result evaluate(Node_Math* n, int index, f64 t, Run_Inputs* inputs, bool sliders = false) {
  Math_Resolve r{n, index, t, sliders, inputs};
  return expr_lang::run_program(program_of(n, index), math_node_resolve_variable, &r);
}

void node_math_delete(Node* node) {
  if (const Parsed_Expressions* e = Parsed_Expressions_Cache::find(node))
    for (const Shared_Programs::Entry* p : e->programs) Shared_Programs::release(p);
  Parsed_Expressions_Cache::drop(node);
}

}  // namespace

u64 math_programs_held() { return Shared_Programs::count(); }
u64 math_program_bytes_held() { return Shared_Programs::held_bytes(); }
u64 math_nodes_with_programs() { return Parsed_Expressions_Cache::size(); }
u64 math_node_cache_bytes(const Node* node) { return Parsed_Expressions_Cache::entry_bytes(node); }

bool parameter_parses_text(const Node* node, i64 parameter) {
  // Parameters 3 to 5 are the expressions.
  return node_if<Node_Math>(const_cast<Node*>(node)) && parameter >= 3 && parameter <= 5;
}

Held_Program hold_parsed_text(Node* node, i64 parameter) {
  if (!parameter_parses_text(node, parameter)) return {};
  // The program the node's evaluation runs, parsed here unless a program of
  // the text is held already: its first evaluation finds it prepared.
  const int index = int(parameter - 3);
  program_of(node_as<Node_Math>(node), index);
  const Shared_Programs::Entry* e = Parsed_Expressions_Cache::of(node).programs[size_t(index)];
  return {e, Shared_Programs::bytes_of(*e)};
}

Signal math_node_get_input(Node_Math* node, i64 k, f64 t) {
  auto pin = node->parameter_pins.find(k);
  if (pin != node->parameter_pins.end() && !pin->second->inputs.empty()) return sum_linked_modulators(pin->second, t);
  return node->ins[size_t(k)];
}

Signal node_math_modulator_output(Node* node, f64 t) {
  Node_Math* n = node_as<Node_Math>(node);
  // A run compares each text with its program's and runs its steps: work in
  // proportion to the texts' length, names included (each reads an input
  // evaluated once per run). A run past the evaluation's limit stops here.
  Signal out{0, 0, 0};
  if (!charge_modulator_work(node, 3 + n->expressions[0].size() + n->expressions[1].size() + n->expressions[2].size()))
    return out;
  Run_Inputs inputs;
  for (int i = 0; i < 3; ++i) {
    expr_lang::Result r = evaluate(n, i, t, &inputs);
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
    expr_lang::Result r = evaluate(n, i, 0, nullptr, true);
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
