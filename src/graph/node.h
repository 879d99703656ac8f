#pragma once
// The node graph: the common head of every node record, pins and links,
// comment groups, notes, and the context that holds a project's graph.
//
// A node record type derives from `graph::Node` (its first and only base) and
// adds its own fields; its description starts with GRAPH_BASE(node,
// graph::Node) (see type_info.h). It constructs to zero/empty and is created
// only through `new_node` from a registered type.
#include <array>
#include <map>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/automation.h"
#include "graph/registry.h"
#include "graph/type_info.h"
#include "qts/runtime.h"
#include "qts/std_allocator.h"

namespace graph {

// ---------------------------------------------------------------- pins

// Input and output pins have the same layout: the pins at the other end of
// their links, the owning node, the descriptor.
struct Input_Pin {
  std::vector<Output_Pin*> inputs;  // the output pins feeding this pin
  Node* parent = nullptr;
  Pin_Info_Base* info = nullptr;
};
struct Output_Pin {
  std::vector<Input_Pin*> outputs;  // the input pins this pin feeds
  Node* parent = nullptr;
  Pin_Info_Base* info = nullptr;
};

// A pointer to a pin of either side: payload, then the tag (1 input, 2 output).
struct Any_Pin_Ptr {
  void* pin = nullptr;
  u64 tag = 0;

  Any_Pin_Ptr() = default;
  Any_Pin_Ptr(Input_Pin* p) : pin(p), tag(p ? 1 : 0) {}
  Any_Pin_Ptr(Output_Pin* p) : pin(p), tag(p ? 2 : 0) {}
  Input_Pin* input() const { return tag == 1 ? static_cast<Input_Pin*>(pin) : nullptr; }
  Output_Pin* output() const { return tag == 2 ? static_cast<Output_Pin*>(pin) : nullptr; }
};

// ---------------------------------------------------------------- nodes

struct Node {
  const Node_Vtable* vtable = nullptr;
  u64 id = 0;
  std::string label;
  Node_Info_Base* info = nullptr;
  std::vector<Input_Pin*> inputs;
  std::vector<Output_Pin*> outputs;
  // Per-parameter maps are ordered by parameter index, so that everything
  // written from them comes out in the same order every time.
  std::map<i64, Input_Pin*> parameter_pins;
  std::map<i64, Automation> parameter_automation;
  std::map<i64, std::array<std::array<f64, 2>, 4>> parameter_randomization;
  std::map<i64, bool> parameter_favorites;
  std::map<i64, std::string> parameter_label_overrides;
  std::map<i64, std::array<f64, 2>> bounds_overrides;
  std::array<f64, 2> pos{};
  i32 z_index = 0;
  Any variant;  // (pointer to the concrete record type, &self)
  f64 export_progress = 0;
  bool disabled = false;
  bool on = false;
  std::vector<Curve_Data> curve_datas;
  Node* self = nullptr;
  // The latest graph update stopped at its work limit before it evaluated
  // this node's output (graph/modulation.h); the panel marks the node.
  bool evaluation_limited = false;

  // Active for evaluation: not disabled and switched on.
  bool active() const { return !disabled && on; }
};

struct Group {
  std::string comment;
  std::array<f64, 2> pos{};
  std::array<f64, 2> size{};
  i64 color_idx = 0;
};

struct Note {
  std::string text;
  std::array<f64, 2> pos{};
  std::array<f64, 2> size{};
};

// A node, group or note of a mixed selection: payload, then the tag
// (1 node, 2 group, 3 note).
struct Entity_Ptr {
  void* ptr = nullptr;
  u64 tag = 0;

  Entity_Ptr() = default;
  Entity_Ptr(Node* p) : ptr(p), tag(p ? 1 : 0) {}
  Entity_Ptr(Group* p) : ptr(p), tag(p ? 2 : 0) {}
  Entity_Ptr(Note* p) : ptr(p), tag(p ? 3 : 0) {}
  Node* node() const { return tag == 1 ? static_cast<Node*>(ptr) : nullptr; }
  Group* group() const { return tag == 2 ? static_cast<Group*>(ptr) : nullptr; }
  Note* note() const { return tag == 3 ? static_cast<Note*>(ptr) : nullptr; }
};

const Type_Info* describe_type(Type_Tag<Node>);
const Type_Info* describe_type(Type_Tag<Input_Pin>);
const Type_Info* describe_type(Type_Tag<Output_Pin>);
const Type_Info* describe_type(Type_Tag<Any_Pin_Ptr>);
const Type_Info* describe_type(Type_Tag<Group>);
const Type_Info* describe_type(Type_Tag<Note>);
const Type_Info* describe_type(Type_Tag<Entity_Ptr>);
const Type_Info* describe_type(Type_Tag<Automation>);
const Type_Info* describe_type(Type_Tag<Curve_Data>);
const Type_Info* describe_type(Type_Tag<Node_Vtable>);
const Type_Info* describe_type(Type_Tag<Node_Info_Base>);
const Type_Info* describe_type(Type_Tag<Pin_Info_Base>);
const Type_Info* describe_type(Type_Tag<Parameter_Info>);
const Type_Info* describe_type(Type_Tag<Parameter_Variant>);
const Type_Info* describe_type(Type_Tag<Node_Traits>);
const Type_Info* describe_type(Type_Tag<Registry>);

// ---------------------------------------------------------------- context

template <typename T>
using Graph_Array = std::vector<T, Std_Allocator<T>>;

// A graph's nodes in their order, with an index of them by id. The list is
// read-only: nodes come, go, move and change id only through the context's
// functions below, which keep the index answering what a walk of the list
// would. Ids in a graph are distinct and never 0.
class Node_List {
 public:
  using value_type = Node*;
  using const_iterator = Graph_Array<Node*>::const_iterator;
  using iterator = const_iterator;

  explicit Node_List(Allocator a);

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Node* const* data() const { return items_.data(); }
  Node* operator[](size_t i) const { return items_[i]; }
  Node* at(size_t i) const { return items_.at(i); }
  Node* front() const { return items_.front(); }
  Node* back() const { return items_.back(); }

 private:
  friend struct Node_List_Access;
  // Open addressing with linear probing over a power-of-two table at most
  // half full; id 0 marks a free slot. Ids can come from a file, so slots
  // are chosen by a hash keyed with a per-list random seed: a file cannot
  // pick ids that all land together.
  struct Slot {
    u64 id = 0;
    Node* node = nullptr;
  };
  Graph_Array<Node*> items_;
  Graph_Array<Slot> slots_;
  u64 seed_ = 0;
};

struct Graph_Context {
  Node_List nodes;  // insertion order = evaluation order
  Graph_Array<Group*> groups;
  Graph_Array<Note*> notes;
  u64 active_node_id = 0;  // the node selected alone; 0: none or several
  i32 max_z_index = 0;
  Registry* registry = nullptr;

  explicit Graph_Context(Allocator a) : nodes(a), groups(Std_Allocator<Group*>(a)), notes(Std_Allocator<Note*>(a)) {}
};

// The arrays grow through `allocator`.
Graph_Context* new_context(Registry* registry, Allocator allocator = heap_allocator());
void delete_context(Graph_Context* ctx, bool delete_contents);

// Appends the node and raises it to the front. An id already used in the
// graph is redrawn. False when the array could not grow: the node is then not
// in the graph and stays the caller's.
[[nodiscard]] bool add_node_without_selecting(Graph_Context* ctx, Node* node);
void set_active_node(Graph_Context* ctx, Node* node);
void remove_node(Graph_Context* ctx, Node* node);
void remove_nodes(Graph_Context* ctx, std::span<Node* const> nodes);
// Takes the node out of the graph without freeing it: it leaves the node
// array and every link to or from it is cut, so the graph is whole without
// it, while the record (pins, automation, values) stays readable until
// `delete_node`. `remove_node` is the two at once.
void detach_node(Graph_Context* ctx, Node* node);
// Puts the graph's nodes in the order of `order`, which holds each of them
// once (anything else is a broken invariant).
void reorder_nodes(Graph_Context* ctx, std::span<Node* const> order);
// Moves every node of `from` to the end of the graph, in their order, with
// their z orders; an id the graph already uses is redrawn. `from` is left
// without nodes. Throws std::bad_alloc, with both graphs as they were, when
// the graph cannot grow.
void append_nodes_from(Graph_Context* ctx, Graph_Context* from);
// The one way a node's id changes: `node` is a node of `ctx`, or of no
// graph when `ctx` is null. In a graph an id of 0, or one another node of it
// holds, is redrawn as `add_node_without_selecting` does; a node of no graph
// takes the id as it is (adding it redraws it if need be). Answers the id
// the node now has.
u64 set_node_id(Graph_Context* ctx, Node* node, u64 id);

struct Instance_Check {
  bool ok = true;
  std::string message;
};
Instance_Check check_node_max_instances(const Graph_Context* ctx, Type_Id type);

// Active nodes whose record type is `type`, in graph order.
std::vector<Node*> get_nodes_of_type(const Graph_Context* ctx, Type_Id type);
template <typename T>
std::vector<T*> get_nodes_of_type(const Graph_Context* ctx);

// Resolves ids to nodes of the graph, in the order of `ids`; ids not in the
// graph are left out.
std::vector<Node*> node_ids_to_nodes(const Graph_Context* ctx, std::span<const u64> ids);
// The graph's node with this id, or null; constant time on average.
Node* find_node_by_id(const Graph_Context* ctx, u64 id);

// Creates a node of a registered type (not added to any graph).
Node* new_node(Registry* registry, Type_Id type, Allocator allocator = heap_allocator());
template <typename T>
T* new_node(Registry* registry) {
  return static_cast<T*>(new_node(registry, type_of<T>()));
}
void delete_node(Node* node, Allocator allocator = heap_allocator());
// What the node holds in memory: its record, what the record's strings,
// lists and maps hold, its pins with their own descriptors, and the keys of
// its curves and automation. What its kind keeps beside it between updates
// is apart (`node_cache_bytes`, modulator_nodes.h).
u64 node_held_bytes(const Node* node);
// A zeroed, constructed (empty) value of `type` from `allocator`; nullptr
// when the allocator refuses.
void* alloc_from_typeid(Type_Id type, Allocator allocator);
void free_from_typeid(Type_Id type, void* p, Allocator allocator);

// Node ids: 64 bits from the system's random source, never 0.
u64 draw_node_id();
// Where ids are read from; tests point it elsewhere to exercise the fallback.
void set_node_id_source(const char* path);

// Copies the descriptor's default into the node's field.
void set_parameter_to_default(Node* node, i64 index);
// The address of a parameter's field inside the node record.
void* get_parameter_ptr(Node* node, i64 index);

// Groups and notes. `add_*` answer nullptr when the array could not grow.
Group* new_group();
Group* add_group(Graph_Context* ctx);
Group* add_group_with_comment(Graph_Context* ctx, std::string comment);
void remove_group(Graph_Context* ctx, Group* group);
// Out of the graph's list, not freed (`delete_group`).
void detach_group(Graph_Context* ctx, Group* group);
void delete_group(Group* group);
Note* new_note(std::string_view text = {});
Note* add_note(Graph_Context* ctx, std::string_view text = {});
void remove_note(Graph_Context* ctx, Note* note);
// Out of the graph's list, not freed (`delete_note`).
void detach_note(Graph_Context* ctx, Note* note);
void delete_note(Note* note);

// ---------------------------------------------------------------- pins and links

// Breaks many links, each as `unlink_pin` would (the first entry that is the
// partner goes, the last entry moves into its place), so that every list
// ends as breaking the same links one at a time in the same order leaves it,
// the order evaluation adds a pin's modulators in. A long list is indexed on
// its first use: a list of n links loses any number of them in about n
// steps, where a search per link would take up to n each. The lists it
// touches must change only through it while it lives.
class Link_Remover {
 public:
  Link_Remover();
  ~Link_Remover();
  Link_Remover(const Link_Remover&) = delete;
  Link_Remover& operator=(const Link_Remover&) = delete;

  // As `unlink_pin`.
  void unlink(Output_Pin* output, Input_Pin* input);
  // As `unlink_pin_links`: the pin's own list empties.
  void unlink_all(Any_Pin_Ptr pin);
  // Takes one entry out of a pin's list, the other side's list left alone
  // (for a pin that goes, whose own list is dropped whole).
  void take(std::vector<Input_Pin*>& list, const Input_Pin* item);
  void take(std::vector<Output_Pin*>& list, const Output_Pin* item);

 private:
  struct Indexes;
  template <typename Partner>
  void take_entry(std::vector<Partner*>& list, const Partner* item);
  std::unique_ptr<Indexes> indexes_;
};

Input_Pin* add_input_pin(Node* node, Pin_Info_Base* info);
Output_Pin* add_output_pin(Node* node, Pin_Info_Base* info);
// Both break the pin's links through `remover` when one is given (a batch of
// pins that share partners), else on their own.
void remove_pin(Node* node, Any_Pin_Ptr pin, Link_Remover* remover = nullptr);
void delete_pin(Any_Pin_Ptr pin, Link_Remover* remover = nullptr);
void delete_pin_info(Pin_Info_Base* info);

Link_Check can_link_pins(const Registry* registry, Output_Pin* output, Input_Pin* input, bool ignore_singleton);
void link_pin(const Registry* registry, Output_Pin* output, Input_Pin* input);
// Asks for and makes the links in order, each as `can_link_pins` (with
// `ignore_singleton`) and, when allowed, `link_pin` would after the links
// before it: the same links are made, and the others refused for the same
// reasons (one check per link, in order). The cycle rule is settled for the
// whole set at once: a link can close a cycle only inside a strongly
// connected part of the graph with every link asked for, so only those links
// walk the graph, and a set of links costs its size plus the graph's rather
// than their product. Within a part the walks together look at no more than
// CYCLE_WALK_BUDGET_BASE + CYCLE_WALK_BUDGET_PER_ITEM links per node and link
// of the set; a link the rest of that budget cannot settle is refused with
// CYCLE_CHECK_OVER_BUDGET (only a file whose links cross back and forth
// thousands of times comes near it: a saved graph has no cycle). Once spent
// the budget stays spent: every later link whose check would walk is refused
// the same way. `links_walked`, when given, receives how many links the walks
// looked at in all.
inline constexpr u64 CYCLE_WALK_BUDGET_BASE = u64(1) << 18;
inline constexpr u64 CYCLE_WALK_BUDGET_PER_ITEM = 64;
inline constexpr const char* CYCLE_CHECK_OVER_BUDGET = "Too many crossing links to check this one for a cycle";
struct Link_Request {
  Output_Pin* output = nullptr;
  Input_Pin* input = nullptr;
};
std::vector<Link_Check> link_pins_in_order(const Registry* registry, std::span<const Link_Request> links,
                                           bool ignore_singleton, u64* links_walked = nullptr);
void unlink_pin(Output_Pin* output, Input_Pin* input);
// Breaks every link of the pin, leaving each partner's list as unlinking the
// links one by one would (from the pin's last link to its first); costs the
// partners' lists once, not the pin's list once per link.
void unlink_pin_links(Any_Pin_Ptr pin);
void autolink_pin_to_nodes(const Registry* registry, Any_Pin_Ptr pin, std::span<Node* const> nodes);
std::vector<Type_Id> get_pins_compatible_types(const Registry* registry, Any_Pin_Ptr pin);

bool is_node_downstream(Node* node, Node* target);
// The same walk, charging each link it looks at to `budget` (unbounded when
// null): OVER_BUDGET once the budget ran out before an answer. A budget of 0
// answers OVER_BUDGET for any walk that has a link to look at, and stays 0.
enum class Walk { NOT_FOUND, FOUND, OVER_BUDGET };
Walk walk_downstream(Node* node, Node* target, u64* budget);
bool is_pin_upstream(Output_Pin* output, Node* node);
enum class Direction : uint8_t { INPUTS, OUTPUTS };
void get_all_connected_graph_nodes_no_duplicate(Node* node, Direction direction, std::vector<Node*>* result,
                                                bool include_inactive);

// ---------------------------------------------------------------- templates

// The node's own record; a node of another record type is a broken invariant.
template <typename T>
T* node_as(Node* node, std::source_location loc = std::source_location::current()) {
  if (node->variant.id != pointer_type_of(type_of<T>()))
    qts::fatal_with_kind("Invalid type assertion", std::string("node is not a ") + std::string(type_of<T>()->name),
                         loc);
  return static_cast<T*>(node);
}

// The node's own record when it is of record type T, else null (also for no node).
template <typename T>
T* node_if(Node* node) {
  return node != nullptr && node->info != nullptr && node->info->type == type_of<T>() ? node_as<T>(node) : nullptr;
}

template <typename T>
std::vector<T*> get_nodes_of_type(const Graph_Context* ctx) {
  std::vector<T*> out;
  for (Node* n : get_nodes_of_type(ctx, type_of<T>())) out.push_back(static_cast<T*>(n));
  return out;
}

}  // namespace graph
