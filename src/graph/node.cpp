#include "graph/node.h"
#include "graph/z_order.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <source_location>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "graph/fatal_error.h"
#include "graph/random.h"
#include "qts/runtime.h"

namespace graph {

// ---------------------------------------------------------------- ids

namespace {

std::atomic<const char*> g_id_source{"/dev/urandom"};

bool read_random_source(u64* out) {
  int fd = ::open(g_id_source.load(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  unsigned char bytes[8];
  while (got < sizeof(bytes)) {
    ssize_t n = ::read(fd, bytes + got, sizeof(bytes) - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got != sizeof(bytes)) return false;
  std::memcpy(out, bytes, sizeof(bytes));
  return true;
}

}  // namespace

void set_node_id_source(const char* path) { g_id_source.store(path); }

u64 draw_node_id() {
  // 0 means "no node" wherever ids are stored, so it is never handed out.
  for (;;) {
    u64 id = 0;
    // Without the system's source, the process-wide generator.
    if (!read_random_source(&id)) id = random_u64();
    if (id != 0) return id;
  }
}

// ---------------------------------------------------------------- records

void* alloc_from_typeid(Type_Id type, Allocator allocator) {
  // `Allocator::free` releases with the default alignment, so records are
  // allocated with it; no node record needs more.
  qts::ensure(type->align <= alignof(std::max_align_t), "over-aligned node record");
  void* p = allocator.alloc(type->size);
  if (!p) return nullptr;
  std::memset(p, 0, type->size);
  construct_value(type, p);
  return p;
}

void free_from_typeid(Type_Id type, void* p, Allocator allocator) {
  if (!p) return;
  destroy_value(type, p);
  allocator.free(p, type->size);
}

// ---------------------------------------------------------------- the node list

struct Node_List_Access {
  using Slot = Node_List::Slot;

  static Graph_Array<Node*>& items(Node_List& list) { return list.items_; }

  static size_t home(const Node_List& list, u64 id) {
    // The finaliser of splitmix64: every bit of the id reaches the low bits.
    u64 x = id ^ list.seed_;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    return size_t(x) & (list.slots_.size() - 1);
  }
  static size_t next(const Node_List& list, size_t i) { return (i + 1) & (list.slots_.size() - 1); }

  static Node* find(const Node_List& list, u64 id) {
    if (id == 0 || list.slots_.empty()) return nullptr;
    for (size_t i = home(list, id);; i = next(list, i)) {
      const Slot& s = list.slots_[i];
      if (s.id == id) return s.node;
      if (s.id == 0) return nullptr;
    }
  }

  // Room for `entries` entries in all; throws std::bad_alloc with the table
  // as it was. Only this allocates, so the changes below never fail.
  static void reserve(Node_List& list, size_t entries) {
    if (entries * 2 <= list.slots_.size()) return;
    size_t capacity = 16;
    while (capacity < entries * 2) capacity *= 2;
    Graph_Array<Slot> fresh(capacity, Slot{}, list.slots_.get_allocator());
    std::swap(list.slots_, fresh);
    for (const Slot& s : fresh)
      if (s.id != 0) insert(list, s.id, s.node);
  }

  // The id is not in the table, which has room.
  static void insert(Node_List& list, u64 id, Node* node) {
    size_t i = home(list, id);
    while (list.slots_[i].id != 0) i = next(list, i);
    list.slots_[i] = {id, node};
  }

  // The id is in the table. The entries after it that could not sit in
  // their home slot move back, so that no search stops short of them.
  static void erase(Node_List& list, u64 id) {
    size_t hole = home(list, id);
    while (list.slots_[hole].id != id) hole = next(list, hole);  // stops: the id is there
    for (size_t j = next(list, hole); list.slots_[j].id != 0; j = next(list, j)) {
      const size_t h = home(list, list.slots_[j].id);
      // Entry j stays when its home lies cyclically within (hole, j].
      const bool stays = hole < j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      list.slots_[hole] = list.slots_[j];
      hole = j;
    }
    list.slots_[hole] = Slot{};
  }

  static void clear(Node_List& list) {
    list.items_.clear();
    std::fill(list.slots_.begin(), list.slots_.end(), Slot{});
  }
};

Node_List::Node_List(Allocator a)
    : items_(Std_Allocator<Node*>(a)), slots_(Std_Allocator<Slot>(a)), seed_(draw_node_id()) {}

// ---------------------------------------------------------------- context

Graph_Context* new_context(Registry* registry, Allocator allocator) {
  Graph_Context* ctx = new Graph_Context(allocator);
  ctx->registry = registry;
  return ctx;
}

void delete_context(Graph_Context* ctx, bool delete_contents) {
  if (delete_contents) {
    // One pass over each list: nothing is searched for or shifted.
    remove_nodes(ctx, std::vector<Node*>(ctx->nodes.begin(), ctx->nodes.end()));
    std::vector<Group*> groups(ctx->groups.begin(), ctx->groups.end());
    ctx->groups.clear();
    for (Group* g : groups) delete_group(g);
    std::vector<Note*> notes(ctx->notes.begin(), ctx->notes.end());
    ctx->notes.clear();
    for (Note* n : notes) delete_note(n);
  }
  delete ctx;
}

Node* find_node_by_id(const Graph_Context* ctx, u64 id) { return Node_List_Access::find(ctx->nodes, id); }

namespace {

template <typename Array, typename T>
bool try_append(Array& array, T* item) {
  try {
    array.push_back(item);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

template <typename Array, typename T>
size_t index_of(const Array& array, T* item, std::source_location loc = std::source_location::current()) {
  for (size_t i = 0; i < array.size(); ++i)
    if (array[i] == item) return i;
  qts::fatal_with_kind("Index out of range", fmt::format("{} is not in the graph", static_cast<const void*>(item)), loc);
}

// Gives the node the next z order. A full counter first numbers the other
// nodes again in their z order (ties keep their array order), so the order
// of every pair stays as it was.
void raise_to_front(Graph_Context* ctx, Node* node) {
  if (ctx->max_z_index == INT32_MAX) {
    std::vector<Node*> order;
    for (Node* n : ctx->nodes)
      if (n != node) order.push_back(n);
    std::stable_sort(order.begin(), order.end(), [](const Node* a, const Node* b) { return a->z_index < b->z_index; });
    i32 z = 0;
    for (Node* n : order) n->z_index = ++z;
    ctx->max_z_index = z;
  }
  node->z_index = ++ctx->max_z_index;
}

// An id the graph does not use yet, starting from `id`.
u64 free_id(const Graph_Context* ctx, u64 id) {
  while (id == 0 || find_node_by_id(ctx, id)) id = draw_node_id();
  return id;
}

// A node of the graph whose id is not its entry's was given its id some other
// way than `set_node_id`; going on would leave the index wrong.
void check_entry(const Graph_Context* ctx, const Node* node, std::source_location loc = std::source_location::current()) {
  if (find_node_by_id(ctx, node->id) != node)
    runtime_assertion(fmt::format("the id of {} changed outside set_node_id", static_cast<const void*>(node)), loc);
}

// Takes the node at `i` out of the list and the index.
void take_out(Graph_Context* ctx, size_t i) {
  Graph_Array<Node*>& items = Node_List_Access::items(ctx->nodes);
  check_entry(ctx, items[i]);
  Node_List_Access::erase(ctx->nodes, items[i]->id);
  items.erase(items.begin() + std::ptrdiff_t(i));
}

}  // namespace

bool add_node_without_selecting(Graph_Context* ctx, Node* node) {
  if (find_node_by_id(ctx, node->id) == node)
    runtime_assertion(fmt::format("{} is already in the graph", static_cast<const void*>(node)));
  node->id = free_id(ctx, node->id);
  Graph_Array<Node*>& items = Node_List_Access::items(ctx->nodes);
  try {
    Node_List_Access::reserve(ctx->nodes, items.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!try_append(items, node)) return false;
  Node_List_Access::insert(ctx->nodes, node->id, node);
  raise_to_front(ctx, node);
  return true;
}

u64 set_node_id(Graph_Context* ctx, Node* node, u64 id) {
  if (ctx == nullptr) {
    node->id = id;
    return id;
  }
  if (find_node_by_id(ctx, node->id) != node)
    qts::fatal_with_kind("Index out of range", fmt::format("{} is not in the graph under its id", static_cast<const void*>(node)),
                         std::source_location::current());
  if (id == node->id) return id;
  id = free_id(ctx, id);
  // The entry leaves before the new one comes, so the table needs no room.
  Node_List_Access::erase(ctx->nodes, node->id);
  Node_List_Access::insert(ctx->nodes, id, node);
  node->id = id;
  return id;
}

void reorder_nodes(Graph_Context* ctx, std::span<Node* const> order) {
  Graph_Array<Node*>& items = Node_List_Access::items(ctx->nodes);
  std::vector<Node*> given(order.begin(), order.end()), held(items.begin(), items.end());
  std::sort(given.begin(), given.end());
  std::sort(held.begin(), held.end());
  if (given != held) runtime_assertion("a new order of the nodes is not the graph's nodes each once");
  std::copy(order.begin(), order.end(), items.begin());
}

void append_nodes_from(Graph_Context* ctx, Graph_Context* from) {
  if (from == nullptr || from == ctx) return;
  Graph_Array<Node*>& items = Node_List_Access::items(ctx->nodes);
  Graph_Array<Node*>& moved = Node_List_Access::items(from->nodes);
  Node_List_Access::reserve(ctx->nodes, items.size() + moved.size());
  items.reserve(items.size() + moved.size());
  for (Node* node : moved) {
    node->id = free_id(ctx, node->id);
    items.push_back(node);
    Node_List_Access::insert(ctx->nodes, node->id, node);
  }
  Node_List_Access::clear(from->nodes);
}

void set_active_node(Graph_Context* ctx, Node* node) {
  ctx->active_node_id = node ? node->id : 0;
  if (node && node->z_index != ctx->max_z_index) raise_to_front(ctx, node);
}

void remove_node(Graph_Context* ctx, Node* node) {
  take_out(ctx, index_of(ctx->nodes, node));
  delete_node(node);
}

void detach_node(Graph_Context* ctx, Node* node) {
  take_out(ctx, index_of(ctx->nodes, node));
  // Links into the graph would let its evaluation and its snapshots reach a
  // node that is no longer in it.
  for (Output_Pin* out : node->outputs) unlink_pin_links(out);
  for (Input_Pin* in : node->inputs) unlink_pin_links(in);
}

void remove_nodes(Graph_Context* ctx, std::span<Node* const> nodes) {
  // The list may be the context's own array. The nodes leave the list in one
  // pass, the links among them are dropped without being searched for, and
  // each is deleted in the list's order: the cost is the nodes' and links'
  // count, not its square. Links to nodes that stay are broken as deleting
  // each node in turn breaks them, in the same order.
  std::vector<Node*> copy;
  copy.reserve(nodes.size());
  std::unordered_set<const Node*> leaving;
  leaving.reserve(nodes.size());
  for (Node* n : nodes) {
    if (find_node_by_id(ctx, n->id) != n) {
      index_of(ctx->nodes, n);  // not in the graph: fatal
      check_entry(ctx, n);      // in it under another id: fatal
    }
    if (leaving.insert(n).second) copy.push_back(n);
  }
  Graph_Array<Node*>& items = Node_List_Access::items(ctx->nodes);
  for (Node* n : copy) Node_List_Access::erase(ctx->nodes, n->id);
  items.erase(std::remove_if(items.begin(), items.end(), [&](const Node* n) { return leaving.count(n) != 0; }),
              items.end());
  auto stays = [&](const Node* n) { return leaving.count(n) == 0; };
  // A pin that stays loses its links to the leaving nodes in the order
  // removing the nodes one by one takes them (node by node, inputs before
  // outputs, each pin once), which is all its list's order depends on; the
  // leaving pins' own lists are dropped whole afterwards.
  Link_Remover staying;
  for (Node* n : copy) {
    for (Input_Pin* in : n->inputs)
      for (size_t i = in->inputs.size(); i-- > 0;)
        if (Output_Pin* from = in->inputs[i]; stays(from->parent)) staying.take(from->outputs, in);
    for (Output_Pin* out : n->outputs)
      for (size_t i = out->outputs.size(); i-- > 0;)
        if (Input_Pin* to = out->outputs[i]; stays(to->parent)) staying.take(to->inputs, out);
  }
  for (Node* n : copy) {
    for (Input_Pin* in : n->inputs) in->inputs.clear();
    for (Output_Pin* out : n->outputs) out->outputs.clear();
  }
  for (Node* n : copy) delete_node(n);
}

Instance_Check check_node_max_instances(const Graph_Context* ctx, Type_Id type) {
  const Node_Traits* traits = registry_find(ctx->registry, type);
  if (!traits) runtime_assertion(fmt::format("No mapping for type {}", type_to_string(type)));
  const Node_Info_Base* info = traits->info;
  if (info->max_instances <= 0) return {};
  i64 count = 0;
  for (const Node* n : ctx->nodes) count += (n->info->type == type);
  if (count < info->max_instances) return {};
  return {false, fmt::format("There can only be a maximum of {} {} node{}", info->max_instances, info->label,
                             info->max_instances == 1 ? "" : "s")};
}

std::vector<Node*> get_nodes_of_type(const Graph_Context* ctx, Type_Id type) {
  std::vector<Node*> out;
  Type_Id pointer = pointer_type_of(type);
  for (Node* n : ctx->nodes) {
    if (!n || !n->active() || n->info->type != type) continue;
    if (n->variant.id != pointer)
      runtime_assertion(fmt::format("Node of type {} holds a {}", type_to_string(type), type_to_string(n->variant.id)));
    out.push_back(n);
  }
  return out;
}

std::vector<Node*> node_ids_to_nodes(const Graph_Context* ctx, std::span<const u64> ids) {
  std::vector<Node*> out;
  out.reserve(ids.size());
  for (u64 id : ids)
    if (Node* n = find_node_by_id(ctx, id)) out.push_back(n);
  return out;
}

// ---------------------------------------------------------------- nodes

void* get_parameter_ptr(Node* node, i64 index) {
  const Parameter_Info* p = get_parameter_info(node->info, index);
  return reinterpret_cast<unsigned char*>(node) + p->offset;
}

void set_parameter_to_default(Node* node, i64 index) {
  const Parameter_Info* p = get_parameter_info(node->info, index);
  if (!p->default_.data) return;
  copy_value(p->default_.id, get_parameter_ptr(node, index), p->default_.data);
}

Node* new_node(Registry* registry, Type_Id type, Allocator allocator) {
  const Node_Traits* traits = registry_find(registry, type);
  if (!traits) runtime_assertion(fmt::format("No mapping for type {}", type_to_string(type)));
  Node* node = static_cast<Node*>(alloc_from_typeid(type, allocator));
  if (!node) return nullptr;
  node->id = draw_node_id();
  node->info = traits->info;
  node->vtable = &traits->info->vtable;
  node->on = true;
  node->self = node;
  node->variant = Any{&node->self, traits->pointer_type};
  for (i64 i = 0; i < node->info->parameter_count; ++i) set_parameter_to_default(node, i);
  for (Pin_Info_Base* pin : registry->get_input_pin_info_bases(node->info)) add_input_pin(node, pin);
  for (Pin_Info_Base* pin : registry->get_output_pin_info_bases(node->info)) add_output_pin(node, pin);
  node->vtable->init(node);
  for (size_t i = 0; i < node->curve_datas.size(); ++i) set_curve_preset(node, i, node->curve_datas[i].default_preset);
  node->vtable->update(node);
  return node;
}

void delete_node(Node* node, Allocator allocator) {
  node->vtable->delete_(node);
  deinit_curve_datas(node);
  for (Input_Pin* pin : node->inputs) delete_pin(pin);
  node->inputs.clear();
  for (Output_Pin* pin : node->outputs) delete_pin(pin);
  node->outputs.clear();
  for (auto& entry : node->parameter_automation) delete_automation(&entry.second);
  node->parameter_automation.clear();
  Node_Info_Base* info = node->info;
  // The record's destructor releases the label, the pin arrays and the maps.
  free_from_typeid(info->type, node, allocator);
  if (info->unique) delete static_cast<Node_Info*>(info);
}

u64 node_held_bytes(const Node* node) {
  const Type_Id type = node->info->type;
  u64 n = type->size + value_held_bytes(type, node);
  const Registry* registry = node->info->registry;
  const Type_Id pin_info = registry && registry->pin_info_type ? registry->pin_info_type : type_of<Pin_Info_Base>();
  const auto own_info = [&](const Pin_Info_Base* info) -> u64 {
    return info && info->unique ? pin_info->size + value_held_bytes(pin_info, info) : 0;
  };
  for (const Input_Pin* pin : node->inputs)
    n += sizeof(Input_Pin) + pin->inputs.capacity() * sizeof(Output_Pin*) + own_info(pin->info);
  for (const Output_Pin* pin : node->outputs)
    n += sizeof(Output_Pin) + pin->outputs.capacity() * sizeof(Input_Pin*) + own_info(pin->info);
  for (const Curve_Data& c : node->curve_datas) n += c.keys.size() * sizeof(curve::Key);
  for (const auto& [index, automation] : node->parameter_automation)
    for (const Lane& lane : automation.lanes) n += lane.keys.size() * sizeof(curve::Key);
  return n;
}

// ---------------------------------------------------------------- groups and notes

Group* new_group() {
  Group* g = new Group();
  g->size = {400, 200};
  return g;
}

Group* add_group_with_comment(Graph_Context* ctx, std::string comment) {
  Group* g = new_group();
  g->comment = std::move(comment);
  if (!try_append(ctx->groups, g)) {
    delete_group(g);
    return nullptr;
  }
  return g;
}

Group* add_group(Graph_Context* ctx) {
  return add_group_with_comment(ctx, fmt::format("Comment {}", ctx->groups.size() + 1));
}

void delete_group(Group* group) { delete group; }

void remove_group(Graph_Context* ctx, Group* group) {
  size_t i = index_of(ctx->groups, group);
  ctx->groups.erase(ctx->groups.begin() + std::ptrdiff_t(i));
  delete_group(group);
}

void detach_group(Graph_Context* ctx, Group* group) {
  size_t i = index_of(ctx->groups, group);
  ctx->groups.erase(ctx->groups.begin() + std::ptrdiff_t(i));
}

Note* new_note(std::string_view text) {
  Note* n = new Note();
  n->size = {200, 200};
  n->text = std::string(text);
  return n;
}

Note* add_note(Graph_Context* ctx, std::string_view text) {
  Note* n = new_note(text);
  if (n->text.empty()) n->text = fmt::format("Note {}", ctx->notes.size() + 1);
  if (!try_append(ctx->notes, n)) {
    delete_note(n);
    return nullptr;
  }
  return n;
}

void delete_note(Note* note) { delete note; }

void remove_note(Graph_Context* ctx, Note* note) {
  size_t i = index_of(ctx->notes, note);
  ctx->notes.erase(ctx->notes.begin() + std::ptrdiff_t(i));
  delete_note(note);
}

void detach_note(Graph_Context* ctx, Note* note) {
  size_t i = index_of(ctx->notes, note);
  ctx->notes.erase(ctx->notes.begin() + std::ptrdiff_t(i));
}

}  // namespace graph
