/*
 * Exercises the graph container on a fresh context per test: nodes are created, added, ordered,
 * looked up by id, given new ids, removed and deleted, and groups and notes are added beside them.
 * One node type has counting hooks, so a test can tell how often creation and deletion reached its
 * nodes. A new node belongs to the test until a graph accepts it; from then on deleting the
 * context with its contents frees it. Two refusing allocators drive the paths where a list cannot
 * grow, and a plain walk of the node list is the yardstick for lookups by id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include "test_nodes.h"

using namespace graph;

namespace {

// The hooks are plain function pointers without user data, so the counts have to live at file
// scope.
int g_inits = 0, g_updates = 0, g_deletes = 0;
void count_init(Node*) { ++g_inits; }
void count_update(Node*) { ++g_updates; }
void count_delete(Node*) { ++g_deletes; }

// Owns the registry and one graph. Only the plain type carries the counting hooks; creating or
// deleting nodes of the other types leaves the counters alone.
struct Graph_Fixture : ::testing::Test {
  Test_Registry t;
  Graph_Context* ctx = nullptr;

  void SetUp() override {
    // The counters outlive a test, so each one starts them again from zero.
    g_inits = g_updates = g_deletes = 0;
    t.plain_info.vtable.init = count_init;
    t.plain_info.vtable.update = count_update;
    t.plain_info.vtable.delete_ = count_delete;
    ctx = new_context(&t.registry);
  }
  void TearDown() override {
    // A test that deletes the context itself must set ctx to null, or it would be deleted a second
    // time here.
    if (ctx) delete_context(ctx, true);
    temp_reset();
  }
  // The returned pointer is only borrowed: the graph holds the node and deletes it in TearDown.
  template <typename T>
  T* add() {
    T* n = new_node<T>(&t.registry);
    EXPECT_TRUE(add_node_without_selecting(ctx, n));
    return n;
  }
};

// Stands for memory that is exhausted from the start: the first growth of any list using it fails.
void* refuse(void*, Allocator_Mode mode, size_t, size_t, void*, size_t, const std::source_location&) {
  (void)mode;
  return nullptr;
}

// Grants as many allocations as its counter holds, then refuses.
void* limited(void* data, Allocator_Mode mode, size_t size, size_t, void* old, size_t, const std::source_location&) {
  int* left = static_cast<int*>(data);
  if (mode == Allocator_Mode::FREE) {
    std::free(old);
    return nullptr;
  }
  // Only a fresh allocation uses up the counter. Any other mode that reaches this line is refused,
  // even while grants are left.
  if (mode != Allocator_Mode::ALLOC || *left <= 0) return nullptr;
  --*left;
  return std::malloc(size);
}

// What a walk of the node list answers for an id.
Node* walk_for_id(const Graph_Context* ctx, u64 id) {
  for (Node* n : ctx->nodes)
    if (n->id == id) return n;
  return nullptr;
}

}  // namespace

TEST_F(Graph_Fixture, NewNodeIsCompleteAndInitialised) {
  auto* n = new_node<Node_Test>(&t.registry);
  EXPECT_NE(n->id, 0u);
  EXPECT_EQ(n->info, &t.test_info);
  EXPECT_EQ(n->vtable, &t.test_info.vtable);
  EXPECT_TRUE(n->on);
  EXPECT_FALSE(n->disabled);
  EXPECT_EQ(n->self, n);
  EXPECT_EQ(n->variant.id, type_of<Node_Test*>());
  // The variant points at the node's self field, not at the node, because its type is pointer to
  // Node_Test: reading it yields a Node_Test*.
  EXPECT_EQ(n->variant.data, &n->self);
  // Every parameter starts at its default, a string with its own copy.
  EXPECT_EQ(n->strength, 0.5);
  EXPECT_EQ(n->count.value, 3);
  EXPECT_EQ(n->offset, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(n->color.b, 0.75);
  EXPECT_EQ(n->path, "default/path");
  // Equal text is not enough: a buffer shared with the registry's default would be changed or
  // freed along with the node.
  EXPECT_NE(n->path.data(), static_cast<const std::string*>(t.test_info.parameters[4].default_.data)->data());
  EXPECT_TRUE(n->enabled);
  EXPECT_EQ(n->adv_parameters.fuel_OIF, 0.25);
  EXPECT_EQ(n->mask_modes, (std::array<Mask_Mode, 4>{Mask_Mode::Off, Mask_Mode::Off, Mask_Mode::Multiply, Mask_Mode::Off}));
  ASSERT_EQ(n->inputs.size(), 1u);
  ASSERT_EQ(n->outputs.size(), 1u);
  EXPECT_EQ(n->inputs[0]->info, &t.test_info.inputs[0]);
  EXPECT_EQ(n->outputs[0]->parent, n);

  n->path = "changed";
  n->count.value = 9;
  // The number is the position in the type's parameter list: 4 is the path, 1 the count.
  set_parameter_to_default(n, 4);
  set_parameter_to_default(n, 1);
  EXPECT_EQ(n->path, "default/path");
  EXPECT_EQ(n->count.value, 3);
  delete_node(n);

  // Here the type is known only at run time. Creation runs init and update once each; the
  // Node_Test above did not count, as its type has no counting hooks.
  Node* p = new_node(&t.registry, type_of<Node_Plain>());
  EXPECT_EQ(g_inits, 1);
  EXPECT_EQ(g_updates, 1);
  delete_node(p);
  EXPECT_EQ(g_deletes, 1);
}

TEST_F(Graph_Fixture, ZOrderAndActiveNode) {
  EXPECT_TRUE(ctx->nodes.empty() && ctx->groups.empty() && ctx->notes.empty());
  EXPECT_EQ(ctx->active_node_id, 0u);
  EXPECT_EQ(ctx->max_z_index, 0);
  Node* a = add<Node_Plain>();
  Node* b = add<Node_Plain>();
  EXPECT_EQ(a->z_index, 1);
  EXPECT_EQ(b->z_index, 2);
  EXPECT_EQ(ctx->active_node_id, 0u);  // adding does not select

  set_active_node(ctx, b);  // already in front: only the id changes
  EXPECT_EQ(ctx->active_node_id, b->id);
  EXPECT_EQ(ctx->max_z_index, 2);
  EXPECT_EQ(b->z_index, 2);
  // Node a stands at 1 below the front value 2, so it takes the next number, 3. The others keep
  // theirs and gaps are allowed.
  set_active_node(ctx, a);
  EXPECT_EQ(ctx->active_node_id, a->id);
  EXPECT_EQ(ctx->max_z_index, 3);
  EXPECT_EQ(a->z_index, 3);
  set_active_node(ctx, nullptr);
  EXPECT_EQ(ctx->active_node_id, 0u);
}

// A front counter at the top of its range numbers the nodes again, in their
// order, instead of overflowing.
TEST_F(Graph_Fixture, ZOrderCounterAtItsLimitRenumbers) {
  Node* a = add<Node_Plain>();
  Node* b = add<Node_Plain>();
  Node* c = add<Node_Plain>();
  a->z_index = INT32_MAX;
  b->z_index = -5;
  c->z_index = 7;
  ctx->max_z_index = INT32_MAX;
  // By z the order is b (-5), c (7), a (INT32_MAX). Node b is going to the front, so c and a close
  // up to 1 and 2 and b takes 3.
  set_active_node(ctx, b);
  EXPECT_EQ(c->z_index, 1);
  EXPECT_EQ(a->z_index, 2);
  EXPECT_EQ(b->z_index, 3);
  EXPECT_EQ(ctx->max_z_index, 3);

  // With equal z values the order in the list decides: a, b, c become 1, 2, 3 and the newcomer
  // gets 4.
  for (Node* n : {a, b, c}) n->z_index = INT32_MAX - 1;
  ctx->max_z_index = INT32_MAX;
  Node* d = add<Node_Plain>();
  EXPECT_EQ(a->z_index, 1);
  EXPECT_EQ(b->z_index, 2);
  EXPECT_EQ(c->z_index, 3);
  EXPECT_EQ(d->z_index, 4);
}

TEST_F(Graph_Fixture, InstanceLimits) {
  EXPECT_TRUE(check_node_max_instances(ctx, type_of<Node_Solo>()).ok);
  Node* sim = add<Node_Solo>();
  sim->disabled = true;  // a disabled node still counts
  // The check asks whether one more node would fit, so it already fails when the graph holds
  // exactly the limit.
  Instance_Check c = check_node_max_instances(ctx, type_of<Node_Solo>());
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.message, "There can only be a maximum of 1 Simulation node");

  // Seven nodes leave room for an eighth; with eight the check fails, and the message uses the
  // plural that a limit of 1 does not.
  for (int i = 0; i < 7; ++i) add<Node_Eight>();
  EXPECT_TRUE(check_node_max_instances(ctx, type_of<Node_Eight>()).ok);
  add<Node_Eight>();
  c = check_node_max_instances(ctx, type_of<Node_Eight>());
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.message, "There can only be a maximum of 8 Collider nodes");
  EXPECT_TRUE(check_node_max_instances(ctx, type_of<Node_Plain>()).ok);  // no limit
}

TEST_F(Graph_Fixture, TypedQueryLeavesOutInactiveNodes) {
  auto* a = add<Node_Plain>();
  auto* off = add<Node_Plain>();
  auto* disabled = add<Node_Plain>();
  add<Node_Test>();
  auto* b = add<Node_Plain>();
  off->on = false;
  disabled->disabled = true;
  EXPECT_EQ(get_nodes_of_type<Node_Plain>(ctx), (std::vector<Node_Plain*>{a, b}));
  EXPECT_EQ(get_nodes_of_type<Node_Solo>(ctx).size(), 0u);

  // The result follows the order of the ids asked for, not that of the graph, and an id that no
  // node holds is skipped without leaving a null.
  const u64 ids[] = {b->id, 12345, a->id};
  EXPECT_EQ(node_ids_to_nodes(ctx, ids), (std::vector<Node*>{b, a}));
}

TEST_F(Graph_Fixture, GroupsAndNotes) {
  Group* first = add_group(ctx);
  Group* second = add_group(ctx);
  EXPECT_EQ(first->comment, "Comment 1");
  EXPECT_EQ(second->comment, "Comment 2");
  EXPECT_EQ(first->size, (std::array<double, 2>{400, 200}));
  remove_group(ctx, first);
  // The number is the current count plus one. One group is left after the removal, so the new one
  // repeats the "Comment 2" of the second.
  EXPECT_EQ(add_group(ctx)->comment, "Comment 2");  // comments need not be unique
  EXPECT_EQ(add_group_with_comment(ctx, "Mine")->comment, "Mine");
  EXPECT_EQ(ctx->groups.size(), 3u);

  Note* n1 = add_note(ctx);
  EXPECT_EQ(n1->text, "Note 1");
  EXPECT_EQ(n1->size, (std::array<double, 2>{200, 200}));
  EXPECT_EQ(add_note(ctx, "hello")->text, "hello");
  // An empty text asks for the numbered default; two notes exist by now, which makes this the
  // third.
  EXPECT_EQ(add_note(ctx, "")->text, "Note 3");
  remove_note(ctx, n1);
  EXPECT_EQ(ctx->notes.size(), 2u);
}

TEST_F(Graph_Fixture, RemoveNodesGivenTheGraphsOwnArrayEmptiesIt) {
  for (int i = 0; i < 5; ++i) add<Node_Plain>();
  // The argument is the very array that the call shrinks, so walking it naively while removing
  // would skip nodes or read past the end.
  remove_nodes(ctx, ctx->nodes);
  EXPECT_TRUE(ctx->nodes.empty());
  EXPECT_EQ(g_deletes, 5);  // each once
}

// A node named twice is removed and deleted once; notes and groups go with
// the graph.
TEST_F(Graph_Fixture, RemoveNodesTakesEachNodeOnce) {
  Node* a = add<Node_Plain>();
  Node* b = add<Node_Plain>();
  Node* c = add<Node_Plain>();
  remove_nodes(ctx, std::vector<Node*>{c, a, c});
  EXPECT_EQ(std::vector<Node*>(ctx->nodes.begin(), ctx->nodes.end()), std::vector<Node*>{b});
  EXPECT_EQ(g_deletes, 2);
  // Gives the context notes and groups to free beside the one node that is left.
  for (int i = 0; i < 3; ++i) {
    add_note(ctx, "");
    add_group(ctx);
  }
  delete_context(ctx, true);  // ASan reports what is left or freed twice
  ctx = nullptr;
  // Two deletions came from remove_nodes; the third is b, which went with the context.
  EXPECT_EQ(g_deletes, 3);
}

TEST_F(Graph_Fixture, DeleteContextWithoutContentsLeavesNodesAlive) {
  Node* a = add<Node_Plain>();
  Node* b = add<Node_Plain>();
  // False frees the graph alone. Its nodes pass back to the test, which has to delete them one by
  // one.
  delete_context(ctx, false);
  ctx = nullptr;
  EXPECT_EQ(g_deletes, 0);
  a->label = "still here";  // ASan would report a use after free
  delete_node(a);
  delete_node(b);
  EXPECT_EQ(g_deletes, 2);
}

TEST_F(Graph_Fixture, IdsAreNeverZeroAndUniqueInTheGraph) {
  Node* a = add<Node_Plain>();
  Node* b = new_node<Node_Plain>(&t.registry);
  // Without a graph there is nothing to compare with, so the duplicate is accepted here. The clash
  // is settled on adding, where the id has to change.
  set_node_id(nullptr, b, a->id);
  ASSERT_TRUE(add_node_without_selecting(ctx, b));
  EXPECT_NE(b->id, a->id);
  EXPECT_NE(b->id, 0u);
  Node* c = new_node<Node_Plain>(&t.registry);
  set_node_id(nullptr, c, 0);
  ASSERT_TRUE(add_node_without_selecting(ctx, c));
  EXPECT_NE(c->id, 0u);

  // Without a readable random source the fallback still gives distinct ids.
  set_node_id_source("/nonexistent/random");
  std::set<u64> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(draw_node_id());
  // The source is shared by the whole process, so it is put back for the tests that follow.
  set_node_id_source("/dev/urandom");
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(ids.count(0), 0u);
}

TEST_F(Graph_Fixture, UniqueDescriptorsBelongToTheirNodeOrPin) {
  // LeakSanitizer reports the descriptors if deletion leaves them behind.
  Node* n = new_node<Node_Plain>(&t.registry);
  // A copy of the plain descriptor keeps the counting delete hook, so the count below also shows
  // that the hook ran although the node owned its descriptor.
  auto* own = new Node_Info(t.plain_info);
  own->unique = true;
  n->info = own;
  add_input_pin(n, new Pin_Info_Base{"Param", "", true, true, {}, 2});
  delete_node(n);
  EXPECT_EQ(g_deletes, 1);
}

TEST_F(Graph_Fixture, FailedAppendIsReportedAndNothingIsLost) {
  // The context itself can still be created; it is the growth of its lists that fails.
  Graph_Context* tight = new_context(&t.registry, Allocator{refuse, nullptr});
  Node* n = new_node<Node_Plain>(&t.registry);
  EXPECT_FALSE(add_node_without_selecting(tight, n));
  EXPECT_TRUE(tight->nodes.empty());
  // The front counter must not advance for a node that was turned away, or z values would drift
  // with every failure.
  EXPECT_EQ(tight->max_z_index, 0);
  EXPECT_EQ(add_group(tight), nullptr);
  EXPECT_EQ(add_note(tight, "x"), nullptr);
  delete_context(tight, true);
  // The node stayed the caller's and is still whole.
  ASSERT_TRUE(add_node_without_selecting(ctx, n));
  EXPECT_EQ(ctx->nodes.back(), n);
}

// Whichever of the list and its index cannot grow, the node is in neither:
// no lookup finds it, and it can go into another graph whole.
TEST_F(Graph_Fixture, FailedAppendLeavesNoEntryByItsId) {
  // With 0 the first allocation fails. With 1 the first succeeds and the second fails, so what was
  // already entered has to be taken out again.
  for (int granted : {0, 1}) {
    SCOPED_TRACE(granted);
    int left = granted;
    Graph_Context* tight = new_context(&t.registry, Allocator{limited, &left});
    Node* n = new_node<Node_Plain>(&t.registry);
    EXPECT_FALSE(add_node_without_selecting(tight, n));
    EXPECT_TRUE(tight->nodes.empty());
    // A leftover index entry would point at a node this graph does not hold, and would dangle once
    // the node is deleted elsewhere.
    EXPECT_EQ(find_node_by_id(tight, n->id), nullptr);
    delete_context(tight, true);
    // The main graph takes the node, which also frees it in TearDown.
    ASSERT_TRUE(add_node_without_selecting(ctx, n));
    EXPECT_EQ(find_node_by_id(ctx, n->id), n);
  }
}

// After each change a graph can undergo, every lookup by id answers what a
// walk of the list does: ids still held find their node, ids given up find
// nothing. The graph is large enough that entries crowd each other in the
// index, and its ids are small and consecutive, as a hand-made file may
// choose them.
TEST_F(Graph_Fixture, LookupsByIdAnswerWhatAWalkDoesAfterEveryChange) {
  // Collects ids to look up after each step, including ones no longer held. It starts with edge
  // values such as 0 and the largest id.
  std::vector<u64> asked = {0, 1, 2, 5000, ~u64(0)};
  // Records both the id wished for and the one the node ended up with; they differ when the wish
  // was already taken.
  auto adopt = [&](Graph_Context* g, u64 id) {
    Node* n = new_node<Node_Plain>(&t.registry);
    set_node_id(nullptr, n, id);
    EXPECT_TRUE(add_node_without_selecting(g, n));
    asked.push_back(id);
    asked.push_back(n->id);
    return n;
  };
  // Applies fn to every step-th node, beginning at first. It walks a copy, since fn may remove
  // nodes and so shift the live list.
  auto every = [&](size_t step, size_t first, const std::function<void(Node*)>& fn) {
    const std::vector<Node*> nodes(ctx->nodes.begin(), ctx->nodes.end());
    for (size_t i = first; i < nodes.size(); i += step) fn(nodes[i]);
  };
  Graph_Context* other = new_context(&t.registry);
  const struct Step {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      // Ids 1 to 1500, then 500 more that are taken and so redrawn.
      {"adding", [&] { for (u64 i = 0; i < 2000; ++i) adopt(ctx, i % 1500 + 1); }},
      {"removing every third", [&] { every(3, 0, [&](Node* n) { remove_node(ctx, n); }); }},
      {"detaching every fifth",
       [&] {
         // Detaching takes the node out of the graph without freeing it, so the deletion is left
         // to the caller.
         every(5, 1, [&](Node* n) {
           detach_node(ctx, n);
           delete_node(n);
         });
       }},
      {"giving every fourth a fresh id", [&] { every(4, 2, [&](Node* n) { asked.push_back(set_node_id(ctx, n, n->id + 100000)); }); }},
      {"giving every seventh the id of its neighbour or 0",
       [&] {
         every(7, 3, [&](Node* n) {
           // The first node serves as the neighbour, or the second when n is the first itself, so
           // a node is never compared with its own id.
           const u64 neighbour = ctx->nodes[0] == n ? ctx->nodes[1]->id : ctx->nodes[0]->id;
           const u64 had = n->id;
           // An odd neighbour id asks for a duplicate, an even one for 0. Neither can be granted,
           // so both must end in a freshly drawn id.
           const u64 got = set_node_id(ctx, n, neighbour % 2 ? neighbour : 0);
           EXPECT_NE(got, neighbour);
           EXPECT_NE(got, 0u);
           EXPECT_NE(got, had);
           asked.push_back(got);
         });
       }},
      {"keeping its own id", [&] { every(9, 0, [&](Node* n) { EXPECT_EQ(set_node_id(ctx, n, n->id), n->id); }); }},
      {"reversing the order",
       [&] {
         std::vector<Node*> order(ctx->nodes.begin(), ctx->nodes.end());
         std::reverse(order.begin(), order.end());
         reorder_nodes(ctx, order);
         EXPECT_TRUE(std::equal(order.begin(), order.end(), ctx->nodes.begin(), ctx->nodes.end()));
       }},
      {"taking in another graph's nodes, some with ids already used",
       [&] {
         // Ids 1200 to 1799: those up to 1500 fall in the range the first step handed out, the
         // rest lie beyond it.
         for (u64 i = 0; i < 600; ++i) adopt(other, i + 1200);
         // Copied before the call, because the other graph's list is empty afterwards.
         const std::vector<Node*> moved(other->nodes.begin(), other->nodes.end());
         append_nodes_from(ctx, other);
         EXPECT_TRUE(other->nodes.empty());
         for (Node* n : moved) {
           EXPECT_EQ(find_node_by_id(other, n->id), nullptr);
           asked.push_back(n->id);
         }
         // The nodes must arrive at the end of the list in their old order, even those whose ids
         // had to change.
         EXPECT_TRUE(std::equal(moved.begin(), moved.end(), ctx->nodes.end() - std::ptrdiff_t(moved.size())));
       }},
      {"removing all but one", [&] { while (ctx->nodes.size() > 1) remove_node(ctx, ctx->nodes.back()); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    std::set<u64> held;
    for (Node* n : ctx->nodes) {
      EXPECT_NE(n->id, 0u);
      EXPECT_TRUE(held.insert(n->id).second) << n->id;
      EXPECT_EQ(find_node_by_id(ctx, n->id), n);
    }
    // Mismatches are counted and checked once, so a broken index gives one failure per step
    // instead of thousands.
    size_t wrong = 0;
    for (u64 id : asked) wrong += find_node_by_id(ctx, id) != walk_for_id(ctx, id);
    EXPECT_EQ(wrong, 0u);
  }
  // TearDown knows only ctx, so the second graph is deleted here.
  delete_context(other, true);
}

// Each fatal call runs in a child process. A changed id or a half-done removal stays there, so
// every statement starts from the same intact graph.
TEST_F(Graph_Fixture, MisuseIsFatal) {
  Node* stranger = new_node<Node_Plain>(&t.registry);
  EXPECT_DEATH(remove_node(ctx, stranger), "Index out of range");
  EXPECT_DEATH(set_node_id(ctx, stranger, 5), "Index out of range: .* is not in the graph");
  Node* resident = add<Node_Plain>();
  EXPECT_DEATH((void)add_node_without_selecting(ctx, resident), "Runtime assertion: .* is already in the graph");
  // The length is right but the node is foreign; the next check repeats a resident, so its length
  // is wrong too. A new order must hold exactly the graph's nodes.
  EXPECT_DEATH(reorder_nodes(ctx, std::vector<Node*>{stranger}), "Runtime assertion: a new order of the nodes");
  EXPECT_DEATH(reorder_nodes(ctx, std::vector<Node*>{resident, resident}), "Runtime assertion: a new order of the nodes");
  // An id written past `set_node_id` is caught before the index goes wrong.
  EXPECT_DEATH(
      {
        resident->id += 1;
        remove_node(ctx, resident);
      },
      "Runtime assertion: the id of .* changed outside set_node_id");
  EXPECT_DEATH(remove_nodes(ctx, std::vector<Node*>{resident, stranger}), "Index out of range");
  EXPECT_DEATH(
      {
        resident->id += 1;
        remove_nodes(ctx, std::vector<Node*>{resident});
      },
      "Runtime assertion: the id of .* changed outside set_node_id");
  EXPECT_DEATH(remove_group(ctx, nullptr), "Index out of range");
  // None of the calls took the stranger in, so it is still the test's to delete.
  delete_node(stranger);
  EXPECT_DEATH(new_node(&t.registry, type_of<Adv_Parameters>()), "Runtime assertion: No mapping for type Adv_Parameters");
}
