// Random graphs through both writer modes and back: after one read, writing
// and reading again changes nothing, byte for byte and field for field.
#include <gtest/gtest.h>

#include "graph/overrides.h"
#include "graph/parameter.h"
#include "serialize/random_graph.h"
#include "serialize/snapshot_fixture.h"

using namespace serialize;
using snap::Node_Kinds;
using snap::Random_Graph;

namespace {

// Field-by-field equality of two values of a described type.
void expect_equal_values(graph::Type_Id t, const void* a, const void* b, const std::string& where) {
  // String objects can hold equal text in different raw bytes, such as their pointer or capacity,
  // so strings go through the type's own get instead of the memcmp below.
  if (t->kind == graph::Type_Kind::STRING) {
    EXPECT_EQ(t->string_ops->get(a), t->string_ops->get(b)) << where;
  } else if (t->kind == graph::Type_Kind::RECORD) {
    // Both pointers move by the same offset, since a and b share the type t. Walking the fields
    // also skips the padding between them. The path grows with each level, so a mismatch in a
    // nested record is reported as, for example, "node 3.exposed.yaw".
    for (const graph::Field_Info& f : t->fields)
      expect_equal_values(f.type, static_cast<const char*>(a) + f.offset, static_cast<const char*>(b) + f.offset,
                          where + "." + std::string(f.name));
  } else {
    // This compares bits, not numbers: 0.0 and -0.0 count as different, while two NaNs with the
    // same bits count as equal.
    EXPECT_EQ(std::memcmp(a, b, t->size), 0) << where;
  }
}

void expect_equal_keys(const curve::Key_Array& a, const curve::Key_Array& b, const std::string& where) {
  // A failed ASSERT leaves only this helper, which keeps the loop from indexing past the end of b;
  // the caller carries on with its next check.
  ASSERT_EQ(a.size(), b.size()) << where;
  // Field by field: the padding bytes of a key are whatever made it.
  auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  for (size_t i = 0; i < a.size(); ++i) {
    const curve::Key& p = *a[i];
    const curve::Key& q = *b[i];
    // Times and values are compared bit for bit too, so a double that came back rounded in its
    // last digit fails.
    bool equal = same(p.handle_type, q.handle_type) && same(p.value, q.value) && same(p.position, q.position);
    for (int t = 0; t < 2; ++t)
      equal = equal && same(p.tangents[t].mode, q.tangents[t].mode) &&
              same(p.tangents[t].delta_time, q.tangents[t].delta_time) &&
              same(p.tangents[t].delta_value, q.tangents[t].delta_value);
    EXPECT_TRUE(equal) << where << " key " << i;
  }
}

void expect_equal_graphs(graph::Graph_Context* x, graph::Graph_Context* y) {
  ASSERT_EQ(x->nodes.size(), y->nodes.size());
  // The two graphs hold different node objects, so a link's end is compared by its place in the
  // node list, not by its pointer. A node that isn't in the list gives nodes.size().
  auto index_of = [](graph::Graph_Context* g, graph::Node* n) {
    return std::find(g->nodes.begin(), g->nodes.end(), n) - g->nodes.begin();
  };
  for (size_t i = 0; i < x->nodes.size(); ++i) {
    graph::Node* a = x->nodes[i];
    graph::Node* b = y->nodes[i];
    const std::string where = "node " + std::to_string(i);
    // The types have to match before going on: the offsets below come from a's type but are
    // applied to b as well, and the casts to Node_Kinds further down rely on it.
    ASSERT_EQ(a->info->type, b->info->type) << where;
    // The record's own fields: every parameter.
    for (const graph::Field_Info& f : a->info->type->fields)
      if (!f.has_tag("base")) expect_equal_values(f.type, reinterpret_cast<const char*>(a) + f.offset,
                                                  reinterpret_cast<const char*>(b) + f.offset, where + "." + std::string(f.name));
    EXPECT_EQ(a->id, b->id) << where;
    EXPECT_EQ(a->label, b->label) << where;
    EXPECT_EQ(a->pos, b->pos) << where;
    EXPECT_EQ(a->z_index, b->z_index) << where;
    EXPECT_EQ(a->disabled, b->disabled) << where;
    EXPECT_EQ(a->on, b->on) << where;
    EXPECT_EQ(a->parameter_randomization, b->parameter_randomization) << where;
    EXPECT_EQ(a->parameter_favorites, b->parameter_favorites) << where;
    EXPECT_EQ(a->parameter_label_overrides, b->parameter_label_overrides) << where;
    EXPECT_EQ(a->bounds_overrides, b->bounds_overrides) << where;
    ASSERT_EQ(a->parameter_pins.size(), b->parameter_pins.size()) << where;
    // With the sizes already equal, finding each key of a in b proves that the key sets are the
    // same. The links on these pins are compared from the other end, through the outputs.
    for (auto [k, pin] : a->parameter_pins) EXPECT_TRUE(b->parameter_pins.count(k)) << where;
    ASSERT_EQ(a->parameter_automation.size(), b->parameter_automation.size()) << where;
    for (const auto& [k, aa] : a->parameter_automation) {
      // When b lacks the key, at throws and the test fails; operator[] would quietly add an empty
      // automation to b.
      const graph::Automation& bb = b->parameter_automation.at(k);
      EXPECT_EQ(aa.disabled, bb.disabled) << where;
      for (size_t l = 0; l < 4; ++l) {
        EXPECT_EQ(aa.lanes[l].visible, bb.lanes[l].visible) << where;
        EXPECT_EQ(aa.lanes[l].loop_mode, bb.lanes[l].loop_mode) << where;
        expect_equal_keys(aa.lanes[l].keys, bb.lanes[l].keys, where + " automation");
      }
    }
    ASSERT_EQ(a->curve_datas.size(), b->curve_datas.size()) << where;
    for (size_t c = 0; c < a->curve_datas.size(); ++c)
      expect_equal_keys(a->curve_datas[c].keys, b->curve_datas[c].keys, where + " curve");
    // own_keys and own_number are not in the described field list, so the field loop above can't
    // reach them. They travel through the type's metadata functions instead.
    if (a->info->type == graph::type_of<Node_Kinds>()) {
      expect_equal_keys(static_cast<Node_Kinds*>(a)->own_keys, static_cast<Node_Kinds*>(b)->own_keys, where + " own");
      EXPECT_EQ(static_cast<Node_Kinds*>(a)->own_number, static_cast<Node_Kinds*>(b)->own_number) << where;
    }
    ASSERT_EQ(a->outputs.size(), b->outputs.size()) << where;
    for (size_t o = 0; o < a->outputs.size(); ++o) {
      // Each link is followed from its output pin to the pin it feeds, and the order of links on
      // one output has to match as well.
      ASSERT_EQ(a->outputs[o]->outputs.size(), b->outputs[o]->outputs.size()) << where;
      for (size_t l = 0; l < a->outputs[o]->outputs.size(); ++l) {
        EXPECT_EQ(index_of(x, a->outputs[o]->outputs[l]->parent), index_of(y, b->outputs[o]->outputs[l]->parent));
        EXPECT_EQ(a->outputs[o]->outputs[l]->info->label, b->outputs[o]->outputs[l]->info->label);
      }
    }
  }
  ASSERT_EQ(x->groups.size(), y->groups.size());
  for (size_t i = 0; i < x->groups.size(); ++i) {
    EXPECT_EQ(x->groups[i]->comment, y->groups[i]->comment);
    EXPECT_EQ(x->groups[i]->pos, y->groups[i]->pos);
    EXPECT_EQ(x->groups[i]->size, y->groups[i]->size);
    EXPECT_EQ(x->groups[i]->color_idx, y->groups[i]->color_idx);
  }
  ASSERT_EQ(x->notes.size(), y->notes.size());
  for (size_t i = 0; i < x->notes.size(); ++i) {
    EXPECT_EQ(x->notes[i]->text, y->notes[i]->text);
    EXPECT_EQ(x->notes[i]->pos, y->notes[i]->pos);
    EXPECT_EQ(x->notes[i]->size, y->notes[i]->size);
  }
}

TEST(SnapshotRoundTrip, RandomGraphsInBothModes) {
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    for (Snapshot_Use use : {Snapshot_Use::Project, Snapshot_Use::Undo}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (use == Snapshot_Use::Undo ? " undo" : " project"));
      snap::Graph_Owner g;
      Random_Graph(seed).fill(g);
      const std::vector<u8> first = snap::snapshot_of(g.ctx, use);
      snap::Read once(first);
      // The original graph is held only to its node count here. Exact equality is asked from the
      // first read onwards: second against third in bytes, once against twice in fields.
      ASSERT_EQ(once.graph->nodes.size(), g->nodes.size());
      const std::vector<u8> second = snap::snapshot_of(once.graph.ctx, use);
      snap::Read twice(second);
      const std::vector<u8> third = snap::snapshot_of(twice.graph.ctx, use);
      ASSERT_EQ(second, third);
      expect_equal_graphs(once.graph.ctx, twice.graph.ctx);
      // The ASSERTs inside the helpers don't end this test, so it is ended here, at the first seed
      // that fails.
      if (HasFailure()) return;
      temp_reset();
    }
  }
}

// Many groups, notes and node labels sharing one long text: the program's
// own project reads back whole, and the read builds about what the file
// holds: its texts twice (the graph's and the undo step's copies) and what
// its nodes hold.
TEST(SnapshotRoundTrip, ItemsSharingALongTextReadBack) {
  const std::string text = std::string(16 * 1024 - 1, 'x') + "!";
  snap::Graph_Owner g;
  // Each round uses the text four times: label, text parameter, group comment and note. That makes
  // 4000 uses of 16384 characters, or 65,536,000 bytes if each were kept apart.
  for (int i = 0; i < 1000; ++i) {
    Node_Kinds* node = snap::add<Node_Kinds>(g, {double(i), 0});
    node->label = text;
    node->text = text;
    node->z_index = 0;  // the z order is not stored
    graph::add_group_with_comment(g.ctx, text)->pos = {double(i), 1};
    graph::Note* note = graph::new_note();
    note->text = text;
    note->pos = {double(i), 2};
    g->notes.push_back(note);
  }
  const std::vector<u8> bytes = snap::snapshot_of(g.ctx, Snapshot_Use::Project);
  Reader r;
  ASSERT_EQ(reader_init_from_bytes(&r, bytes), Reader_Error::None);
  // The reader is called directly and not through snap::Read, because r.bytes_left is needed after
  // the build. The zero offset keeps positions comparable with the original.
  const Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, nullptr, {0, 0});
  ASSERT_EQ(res.error, Reader_Error::None);
  snap::Graph_Owner read(res.graph);
  expect_equal_graphs(g.ctx, read.ctx);
  EXPECT_LE(build_allowance(bytes.size()) - r.bytes_left,
            bytes.size() * 2 + 1000 * node_read_bytes(&snap::registry().registry, graph::type_of<Node_Kinds>()));
  temp_reset();
}

}  // namespace
