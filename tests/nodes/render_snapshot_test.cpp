// Capture rows through the snapshot writer and reader: project files (with a
// sample for the independent reader), undo entries and clipboard copies.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "flamelux2/nodes/node_render.h"
#include "kinds_fixture.h"
#include "serialize/reader.h"
#include "serialize/writer.h"
#include "support/test_support.h"

namespace {

using namespace nodes;
using CT = flamelux_simulator::Capture_Type;

class Render_Snapshot : public Scene_Graph {
 protected:
  std::vector<uint8_t> snapshot(serialize::Snapshot_Use use, std::span<graph::Node* const> nodes) {
    auto bytes = serialize::write_graph_snapshot(&registry, {nodes, {}, {}}, use);
    // EXPECT and an early return instead of ASSERT, because ASSERT needs a function returning
    // void.
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    // The bytes belong to the heap allocator until free_snapshot, so they are copied out first;
    // the returned vector needs no freeing.
    std::vector<uint8_t> out(bytes->begin(), bytes->end());
    serialize::free_snapshot(*bytes, heap_allocator());
    return out;
  }
  // The caller owns the returned context and ends it with delete_context.
  graph::Graph_Context* read(const std::vector<uint8_t>& bytes) {
    serialize::Reader r;
    EXPECT_EQ(serialize::reader_init_from_bytes(&r, bytes), serialize::Reader_Error::None);
    std::string message;
    serialize::Graph_Result res = serialize::reader_to_graph_context(&r, &registry, &message, {0, 0});
    EXPECT_EQ(res.error, serialize::Reader_Error::None) << message;
    return res.graph;
  }

  // Three rows: HDR viewport with a colour, a renamed Smoke Mask, a
  // four-channel Six Point row; links across them.
  Node_Render* build() {
    auto* n = add<Node_Render>();
    n->label = "Hero";
    n->rows[0]->src.hdr = true;
    n->rows[0]->src.background_color = {0.25, 0.5, 0.75};
    node_render_add_row(n, CT::Smoke_Mask, false)->dst.name = "Packed";
    Node_Render_Row* six = node_render_add_row(n, CT::Sixpoint_TLR, false);
    six->dst.channel_count = 4;
    // Smoke mask into the packed image's R, the six-point top into its G, the
    // viewport's R into the six-point image's A.
    node_render_link_channels(&n->rows[1]->src.channels[0], &n->rows[1]->dst.channels[0]);
    // The count of 2 set below covers this destination, index 1, so that an update does not cut
    // the link.
    node_render_link_channels(&six->src.channels[0], &n->rows[1]->dst.channels[1]);
    node_render_link_channels(&n->rows[0]->src.channels[0], &six->dst.channels[3]);
    n->rows[1]->dst.channel_count = 2;
    return n;
  }
};

// Links are listed from the source side by index and in stored order, not sorted, so two
// descriptions match only if the order of links is kept too. Addresses do not appear, which lets a
// copy be compared with its original.
std::string describe(Node_Render* n) {
  std::string s;
  for (size_t r = 0; r < n->rows.size(); ++r) {
    const Node_Render_Row* row = n->rows[r];
    s += fmt::format("row {} {} {} {} {} {} {} {}\n", r, int(row->src.type), row->src.hdr, row->dst.name,
                     row->dst.channel_count, row->src.background_color[0], row->src.background_color[1],
                     row->src.background_color[2]);
    for (size_t c = 0; c < 4; ++c)
      for (const Node_Render_Channel* d : row->src.channels[c].links) {
        const Render_Channel_Indices at = node_render_channel_to_indices(n, d);
        s += fmt::format("link {} {} {} {}\n", r, c, at.row, at.channel);
      }
  }
  return s;
}

// Gives the first Render node or null; the type check is what makes the callers' static_cast
// valid.
graph::Node* only_render(graph::Graph_Context* g) {
  for (graph::Node* n : g->nodes)
    if (n->info->type == graph::type_of<Node_Render>()) return n;
  return nullptr;
}

TEST_F(Render_Snapshot, ProjectFileRoundTripIsExactAndReadableByTheIndependentReader) {
  Node_Render* n = build();
  const std::string expected = describe(n);
  graph::Node* nodes[] = {n};
  const std::vector<uint8_t> first = snapshot(serialize::Snapshot_Use::Project, nodes);

  graph::Graph_Context* back = read(first);
  ASSERT_NE(back, nullptr);
  auto* again = static_cast<Node_Render*>(only_render(back));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(describe(again), expected);
  // The label is not part of describe, so it is checked apart.
  EXPECT_EQ(again->label, "Hero");
  graph::Node* again_nodes[] = {again};
  // Writing the copy again and comparing bytes also covers written values that describe leaves
  // out.
  EXPECT_EQ(snapshot(serialize::Snapshot_Use::Project, again_nodes), first);  // byte for byte
  graph::delete_context(back, true);

  const auto file = test_support::output_dir() / "render_rows.flare";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the reader opens it. Binary mode keeps the bytes unchanged.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(first.data()), std::streamsize(first.size()));
  // Error output is folded into the captured text, so a failing script explains itself in the
  // assertion.
  const test_support::Command_Result check = test_support::run_command(
      fmt::format("python3 {}/tests/nodes/render_rows_check.py {} 2>&1", test_support::source_dir(), file.string()));
  EXPECT_EQ(check.status, 0) << check.output;
  // The last four numbers of a link line are source row, source channel, destination row and
  // destination channel: "link 0 2 0 1 1" is the six-point top feeding G of "Packed".
  EXPECT_EQ(check.output,
            "row 0 0 0 1 \"Render Viewport\" 3 0.25 0.5 0.75\n"
            "row 0 1 16 0 \"Packed\" 2 0 0 0\n"
            "row 0 2 11 0 \"Six Point 1 (TLR)\" 4 0 0 0\n"
            "link 0 0 0 0 0\n"
            "link 0 0 0 2 3\n"
            "link 0 0 1 0 1\n"
            "link 0 0 2 0 2\n"
            "link 0 1 0 1 0\n"
            "link 0 2 0 2 0\n"
            "link 0 2 0 1 1\n"
            "link 0 2 1 2 1\n"
            "link 0 2 2 2 2\n");
}

// Undo entries and pasted copies make and drop Render nodes: each keeps its
// own rows (leak checking sees any left behind).
TEST_F(Render_Snapshot, UndoAndClipboardCopiesOwnTheirRows) {
  Node_Render* n = build();
  const std::string expected = describe(n);
  graph::Node* nodes[] = {n};
  for (auto use : {serialize::Snapshot_Use::Undo, serialize::Snapshot_Use::Clipboard}) {
    const std::vector<uint8_t> bytes = snapshot(use, nodes);
    graph::Graph_Context* copy = read(bytes);
    ASSERT_NE(copy, nullptr);
    auto* c = static_cast<Node_Render*>(only_render(copy));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(describe(c), expected);
    // A different address for row 0 shows that the copy has its own rows and not the original's
    // pointers.
    EXPECT_NE(c->rows[0], n->rows[0]);
    graph::delete_context(copy, true);
  }
  // Checked after both copies are deleted: rows or links shared with them would be damaged by now.
  EXPECT_EQ(describe(n), expected);  // the original is untouched
}

}  // namespace
