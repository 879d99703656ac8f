// Copy, cut, paste and duplicate of graph items through the clipboard.
#include <fmt/format.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "graph_fixture.h"
#include "qui/clipboard.h"
#include "support/test_support.h"

namespace graph_test {
namespace {

using graph_kit::add;
using graph_kit::Kit_Import;
using graph_kit::Kit_Plain;

// True for a direct link in this direction only; a way through a third node does not count.
bool linked(graph::Node* from, graph::Node* to) {
  for (graph::Output_Pin* o : from->outputs)
    for (graph::Input_Pin* i : o->outputs)
      if (i->parent == to) return true;
  return false;
}

// Counts links at both ends of the node, so a link between two nodes adds one to the count of
// either.
size_t link_count(graph::Node* n) {
  size_t c = 0;
  for (graph::Output_Pin* o : n->outputs) c += o->outputs.size();
  for (graph::Input_Pin* i : n->inputs) c += i->inputs.size();
  return c;
}

struct Graph_Clipboard : Graph_Widget {
  void SetUp() override {
    // A system clipboard answers what was last put on it.
    h.ctx->io.set_clipboard = [](void* udata, std::string_view text) {
      // The lambda captures nothing and finds the harness through the user data pointer. The list
      // of writes and the current text are kept apart: tests count the writes, while a paste reads
      // the text.
      auto* harness = static_cast<ui_harness::Harness*>(udata);
      harness->clipboard_writes.emplace_back(text);
      harness->clipboard = std::string(text);
    };
    open_at_origin();
  }
  void select_items(std::initializer_list<graph::Entity_Ptr> items) {
    state()->selection.selected.clear();
    for (const graph::Entity_Ptr& e : items) qui_selection::select(&state()->selection, e);
  }
  bool copy() { return copy_items(h.ctx, state()); }
};

// The copied node's own corner is the origin of the payload, so the paste position becomes its
// position outright: (300, 200) is stored as (0, 0) and lands at (10, 20). The selection moves
// from the source to the paste.
TEST_F(Graph_Clipboard, APastedNodeLandsAtThePositionWithAFreshId) {
  auto* a = add<Kit_Plain>(g, {300, 200});
  a->value = 0.25;
  frame();
  select_items({a});
  ASSERT_TRUE(copy());
  const Paste_Result r = paste_items(h.ctx, state(), {10, 20});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.nodes.size(), 1u);
  auto* b = static_cast<Kit_Plain*>(r.nodes[0]);
  EXPECT_EQ(b->pos, (std::array<double, 2>{10, 20}));
  EXPECT_EQ(b->value, 0.25);
  EXPECT_NE(b->id, a->id);
  EXPECT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(g->nodes.back(), b);
  EXPECT_TRUE(selected(b));
  EXPECT_FALSE(selected(a));
}

// The corner takes the smallest x and the smallest y separately, here from different items: x 40
// from the node and y 50 from the group. The group is therefore stored at (60, 0) and the node at
// (0, 250), and a paste at the origin shows these offsets unchanged.
TEST_F(Graph_Clipboard, PositionsAreStoredFromTheCopysCorner) {
  graph::Group* gr = graph::add_group_with_comment(g, "box");
  gr->pos = {100, 50};
  gr->size = {150, 90};
  auto* n = add<Kit_Plain>(g, {40, 300});
  frame();
  select_items({gr, n});
  ASSERT_TRUE(copy());
  const Paste_Result r = paste_items(h.ctx, state(), {0, 0});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.groups.size(), 1u);
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.groups[0]->pos, (std::array<double, 2>{60, 0}));
  EXPECT_EQ(r.groups[0]->size, (std::array<double, 2>{150, 90}));
  EXPECT_EQ(r.groups[0]->comment, "box");
  EXPECT_EQ(r.nodes[0]->pos, (std::array<double, 2>{0, 250}));

  // The payload for outside readers: the marker, then base64 of the type
  // identifier (little-endian) and the snapshot.
  const std::string text = h.clipboard;
  // The marker is checked first because the next step cuts off its length unseen before decoding.
  ASSERT_EQ(text.substr(0, qui::CLIPBOARD_MARKER.size()), qui::CLIPBOARD_MARKER);
  const auto dir = test_support::output_dir();
  std::ofstream(dir / "copied_items.txt", std::ios::binary) << text.substr(qui::CLIPBOARD_MARKER.size());
  // Reads the payload with outside tools alone. od prints the first eight bytes as one 64-bit
  // number, tail drops them to leave the bare snapshot, and the dump script turns that into JSON
  // from which the group's position, the first node's type and the node count are printed. The &&
  // chain stops at the first step that fails.
  const std::string cmd = fmt::format(
      "cd {0} && base64 -d copied_items.txt > copied_items.bin && od -An -tx8 -N8 copied_items.bin && "
      "tail -c +9 copied_items.bin > copied_items.snapshot && "
      "python3 {1}/tests/serialize/snapshot_dump.py copied_items.snapshot | "
      "python3 -c 'import json, sys; d = json.load(sys.stdin); "
      "print(d[\"groups\"][0][2], d[\"nodes\"][0][\"type\"], len(d[\"nodes\"]))'",
      dir.string(), test_support::source_dir());
  const test_support::Command_Result out = test_support::run_command(cmd);
  ASSERT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("7458657400000003"), std::string::npos) << out.output;
  // The stored group position is the offset from the corner, 100 - 40 = 60, and not the place it
  // had in the graph.
  EXPECT_NE(out.output.find("[60.0, 0.0]"), std::string::npos) << out.output;
}

// Three links, one of each sort: a to b lies inside the copy, c to d leaves it and e to a enters
// it. Only the first may come back. The group's corner (-10, -40) is the smallest on both axes, so
// a paste at (1000, 1000) shifts items by (1010, 1040), which takes the note from (50, 400) to
// (1060, 1440).
TEST_F(Graph_Clipboard, OnlyLinksBetweenCopiedNodesSurviveIntoAnotherGraph) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {200, 0});
  auto* c = add<Kit_Plain>(g, {0, 200});
  auto* d = add<Kit_Plain>(g, {200, 200});
  auto* e = add<Kit_Plain>(g, {-200, 0});
  graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
  graph::link_pin(&kit.registry, c->outputs[0], d->inputs[0]);
  graph::link_pin(&kit.registry, e->outputs[0], a->inputs[0]);
  graph::Note* note = graph::add_note(g, "remember");
  note->pos = {50, 400};
  graph::Group* gr = graph::add_group_with_comment(g, "pair");
  gr->pos = {-10, -40};
  frame();
  select_items({a, b, c, note, gr});
  ASSERT_TRUE(copy());

  // Into a second graph: the widget follows the graph it is handed.
  graph::Graph_Context* other = graph::new_context(&kit.registry);
  // A node already in the second graph shows that a paste appends and leaves what was there in its
  // place.
  auto* resident = add<Kit_Plain>(other, {0, 0});
  // The frame between the two swaps makes the widget's state refer to the second graph before the
  // paste. Swapping back gives g the source again for the closing checks; no frame may run with
  // the second graph once it is deleted.
  std::swap(g, other);
  frame();
  const Paste_Result r = paste_items(h.ctx, state(), {1000, 1000});
  std::swap(g, other);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.nodes.size(), 3u);
  ASSERT_EQ(r.groups.size(), 1u);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(other->nodes.size(), 4u);
  EXPECT_EQ(other->nodes[0], resident);
  EXPECT_EQ(r.notes[0]->text, "remember");
  EXPECT_EQ(r.notes[0]->pos, (std::array<double, 2>{1060, 1440}));
  EXPECT_EQ(r.groups[0]->pos, (std::array<double, 2>{1000, 1000}));
  // The copied nodes by their places: a and b keep their link, c has none.
  graph::Node* pa = nullptr;
  graph::Node* pb = nullptr;
  graph::Node* pc = nullptr;
  // Nodes are told apart by place, so the test does not depend on the order of the result. The
  // sums are small whole numbers, which doubles hold exactly, so == is enough.
  for (graph::Node* n : r.nodes) {
    if (n->pos == std::array<double, 2>{1010, 1040}) pa = n;
    if (n->pos == std::array<double, 2>{1210, 1040}) pb = n;
    if (n->pos == std::array<double, 2>{1010, 1240}) pc = n;
    EXPECT_TRUE(n->id != a->id && n->id != b->id && n->id != c->id);
  }
  ASSERT_TRUE(pa && pb && pc);
  EXPECT_TRUE(linked(pa, pb));
  // One link, not two: the link that e had into a is gone because e was not copied.
  EXPECT_EQ(link_count(pa), 1u);
  EXPECT_EQ(link_count(pc), 0u);
  EXPECT_GE(other->max_z_index, pa->z_index);
  graph::delete_context(other, true);
  // The source graph is untouched.
  EXPECT_EQ(g->nodes.size(), 5u);
  EXPECT_TRUE(linked(a, b) && linked(c, d) && linked(e, a));
}

// Both pastes read the same payload, so ids taken from it would repeat. Two source nodes and two
// pastes of two must give six different ids. Zero is excluded because an active node id of 0
// stands for no active node.
TEST_F(Graph_Clipboard, TwoPastesGiveIdsUnlikeEachOtherAndTheSource) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {200, 0});
  frame();
  select_items({a, b});
  ASSERT_TRUE(copy());
  const Paste_Result r1 = paste_items(h.ctx, state(), {0, 300});
  const Paste_Result r2 = paste_items(h.ctx, state(), {0, 600});
  ASSERT_EQ(r1.nodes.size() + r2.nodes.size(), 4u);
  std::set<uint64_t> ids;
  for (graph::Node* n : g->nodes) ids.insert(n->id);
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_FALSE(ids.contains(0));
  // Each node, source or pasted, is the one its id finds.
  for (graph::Node* n : g->nodes) EXPECT_EQ(graph::find_node_by_id(g, n->id), n);
}

// Which pasted nodes of a one-instance type come in disabled.
TEST_F(Graph_Clipboard, PastesBeyondAnInstanceLimitComeInDisabled) {
  struct Case {
    const char* name;
    int copied;    // Import nodes copied
    int resident;  // Import nodes left in the graph
    bool resident_disabled;
    // One entry for each pasted node, in the order of the paste result.
    std::vector<bool> pasted_disabled;
  };
  // A disabled resident does not use up the limit, so the paste beside it comes in enabled. When
  // two arrive together, one stays enabled: the last in the result.
  const Case cases[] = {
      {"an enabled one exists", 1, 1, false, {true}},
      {"the one there is disabled", 1, 1, true, {false}},
      {"two into a graph with none", 2, 0, false, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state()->selection.selected.clear();
    // The state still holds pointers from the case before, so they are dropped before the nodes
    // they point to are removed.
    clear_item_references(state());
    // Removing a node changes the graph's own list, so the loop walks a copy.
    for (graph::Node* n : std::vector<graph::Node*>(g->nodes.begin(), g->nodes.end())) graph::remove_node(g, n);
    std::vector<graph::Node*> copied;
    for (int i = 0; i < c.copied; i++) copied.push_back(add<Kit_Import>(g, {double(i) * 200, 0}));
    frame();
    state()->selection.selected.clear();
    for (graph::Node* n : copied) qui_selection::select(&state()->selection, graph::Entity_Ptr(n));
    ASSERT_TRUE(copy());
    // The payload is on the clipboard by now. The originals go so that only the residents added
    // below count towards the limit.
    for (graph::Node* n : copied) graph::remove_node(g, n);
    state()->selection.selected.clear();
    for (int i = 0; i < c.resident; i++) add<Kit_Import>(g, {0, 500})->disabled = c.resident_disabled;
    const Paste_Result r = paste_items(h.ctx, state(), {0, 0});
    ASSERT_EQ(r.nodes.size(), c.pasted_disabled.size());
    for (size_t i = 0; i < r.nodes.size(); i++) EXPECT_EQ(r.nodes[i]->disabled, c.pasted_disabled[i]) << i;
  }
}

// The first cut has nothing selected and must not write to the clipboard either, or it would wipe
// what the user had copied. The second takes a node and a note together in a single write.
TEST_F(Graph_Clipboard, CutRemovesTheSelectionAndNothingWhenNothingIsSelected) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  graph::Note* note = graph::add_note(g, "n");
  note->pos = {0, 200};
  auto* keep = add<Kit_Plain>(g, {400, 0});
  h.ctx->io.shortcuts.active_panel = panel();
  frame();
  state()->selection.selected.clear();
  command("cut");
  frame();
  EXPECT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(g->notes.size(), 1u);
  EXPECT_TRUE(h.clipboard_writes.empty());

  select_only({a});
  frame();
  qui_selection::select(&state()->selection, graph::Entity_Ptr(note));
  // The state points at the note as the one being edited; the cut has to clear this as well as the
  // selection, as the note is about to go.
  state()->edited_note = note;
  command("cut");
  frame();
  ASSERT_EQ(g->nodes.size(), 1u);
  EXPECT_EQ(g->nodes[0], keep);
  EXPECT_TRUE(g->notes.empty());
  EXPECT_TRUE(state()->selection.selected.empty());
  EXPECT_EQ(state()->edited_note, nullptr);
  EXPECT_EQ(h.clipboard_writes.size(), 1u);
  frame();  // no stale reference is drawn (ASan)
}

// A failed paste must not touch the selection, which a successful one replaces. One text lacks the
// marker, another has it but is followed by characters outside the base64 alphabet. Both the
// direct call and the command are tried.
TEST_F(Graph_Clipboard, PasteOverPlainTextChangesNothingAndKeepsTheSelection) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  h.ctx->io.shortcuts.active_panel = panel();
  frame();
  select_only({a});
  frame();
  for (const std::string& text :
       {std::string("plain text"), std::string(qui::CLIPBOARD_MARKER) + "!!!", std::string()}) {
    SCOPED_TRACE(text);
    h.clipboard = text;
    EXPECT_FALSE(paste_items(h.ctx, state(), {0, 0}).ok);
    command("paste");
    frame();
    EXPECT_EQ(g->nodes.size(), 1u);
    EXPECT_TRUE(selected(a));
  }
}

// Duplicate passes through the clipboard, so its own payload is written on the way and the user's
// text must be put back as the last write.
TEST_F(Graph_Clipboard, DuplicateKeepsTheClipboardAndMakesThePasteActive) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  h.ctx->io.shortcuts.active_panel = panel();
  frame();
  select_only({a});
  frame();
  h.clipboard = "hello";
  h.move({300, 300});
  command("duplicate");
  frame();
  ASSERT_EQ(g->nodes.size(), 2u);
  graph::Node* copy = g->nodes[1];
  EXPECT_EQ(g->active_node_id, copy->id);
  EXPECT_TRUE(selected(copy));
  EXPECT_FALSE(selected(a));
  ASSERT_FALSE(h.clipboard_writes.empty());
  EXPECT_EQ(h.clipboard_writes.back(), "hello");
  // The copy's corner is at the mouse, in graph units.
  frame();
  EXPECT_EQ(rect_of(copy).x, 300);
  EXPECT_EQ(rect_of(copy).y, 300);
}

// A damaged payload may still decode, so success is allowed. What must hold either way is that the
// graph grows by exactly the items the result reports, and by none when the paste is refused.
TEST_F(Graph_Clipboard, MutatedPayloadsNeverCrashAndABadOneAddsNothing) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {200, 0});
  auto* c = add<Kit_Import>(g, {200, 200});
  graph::link_pin(&kit.registry, a->outputs[0], b->inputs[0]);
  graph::add_note(g, "note")->pos = {0, 100};
  graph::add_group_with_comment(g, "group")->pos = {-20, -40};
  frame();
  select_items({a, b, c, g->notes[0], g->groups[0]});
  ASSERT_TRUE(copy());
  const qui::Clipboard_Value good = qui::get_clipboard(h.ctx);
  ASSERT_EQ(good.type, uint64_t(qui::Clipboard_Type::Copied_Nodes_And_Groups));
  // The fixed seed repeats the same damage in each run, so a failing round can be reproduced.
  std::mt19937 rng(69);
  int refused = 0;
  for (int i = 0; i < 1000; i++) {
    std::vector<uint8_t> bytes = good.bytes;
    const int flips = 1 + int(rng() % 8);
    // The right side of an assignment is evaluated first, so the bit is drawn before the byte
    // index and the sequence does not vary by compiler. Two flips may hit the same bit and cancel
    // out.
    for (int k = 0; k < flips; k++) bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
    // Every tenth payload is also cut short, to a length from 0 to one byte less than the full
    // one.
    if (i % 10 == 0) bytes.resize(rng() % bytes.size());
    h.clipboard_writes.clear();
    // The damaged bytes are wrapped again with the proper marker and type, so the damage reaches
    // the snapshot reader and is not stopped by the base64 decoding.
    qui::set_clipboard(h.ctx, uint64_t(qui::Clipboard_Type::Copied_Nodes_And_Groups), bytes);
    const size_t nodes = g->nodes.size(), groups = g->groups.size(), notes = g->notes.size();
    const Paste_Result r = paste_items(h.ctx, state(), {0, 0});
    EXPECT_EQ(g->nodes.size(), nodes + r.nodes.size());
    EXPECT_EQ(g->groups.size(), groups + r.groups.size());
    EXPECT_EQ(g->notes.size(), notes + r.notes.size());
    if (!r.ok) {
      refused++;
      EXPECT_EQ(r.nodes.size() + r.groups.size() + r.notes.size(), 0u);
    }
    // Keep the graph small: drop what came in.
    state()->selection.selected.clear();
    for (graph::Node* n : r.nodes) graph::remove_node(g, n);
    for (graph::Group* gr : r.groups) graph::remove_group(g, gr);
    for (graph::Note* n : r.notes) graph::remove_note(g, n);
  }
  // Guards the test itself: without a single refusal the branch above would have checked nothing.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace graph_test
