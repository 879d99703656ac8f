// Capture rows of the Render node: adding and removing rows, channel links
// and their invariants, the update that cuts unused channels, and the rows'
// metadata entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "flamelux2/nodes/node_render.h"
#include "graph/metadata.h"
#include "graph/names.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;
using CT = flamelux_simulator::Capture_Type;
using graph::i64;

using Render_Rows = Scene_Graph;

// The row is looked up again on each call, so after an insertion at the front the same index names
// another row. Neither index is checked: callers keep `row` below rows.size() and `c` below 4.
Node_Render_Channel* src(Node_Render* n, size_t row, size_t c) { return &n->rows[row]->src.channels[c]; }
Node_Render_Channel* dst(Node_Render* n, size_t row, size_t c) { return &n->rows[row]->dst.channels[c]; }

// The links of a channel as (row, channel) pairs of the node, sorted.
std::vector<std::pair<i64, i64>> links_of(Node_Render* n, const Node_Render_Channel* c) {
  // Index pairs rather than channel addresses let the links of two nodes be compared. The
  // conversion aborts on a channel outside `n`, so a link that leaves the node ends the test here.
  std::vector<std::pair<i64, i64>> out;
  for (const Node_Render_Channel* o : c->links) {
    const Render_Channel_Indices at = node_render_channel_to_indices(n, o);
    out.emplace_back(at.row, at.channel);
  }
  // The stored order depends on the order of linking; sorting keeps it out of the expected lists.
  // Duplicates stay in and would show.
  std::sort(out.begin(), out.end());
  return out;
}
using Links = std::vector<std::pair<i64, i64>>;

TEST_F(Render_Rows, ANewNodeHasOneViewportRowLinkedStraightThrough) {
  auto* n = add<Node_Render>();
  EXPECT_EQ(n->display_scale_multiplier, 100);
  ASSERT_EQ(n->rows.size(), 1u);
  const Node_Render_Row* row = n->rows[0];
  EXPECT_EQ(row->src.type, CT::Render_Viewport);
  EXPECT_EQ(row->dst.name, "Render Viewport");
  EXPECT_EQ(row->dst.channel_count, 3);
  EXPECT_FALSE(row->src.hdr);
  for (size_t c = 0; c < 4; ++c) EXPECT_EQ(links_of(n, src(n, 0, c)), (c < 3 ? Links{{0, i64(c)}} : Links{})) << c;
}

TEST_F(Render_Rows, CaptureTypeTable) {
  struct Row {
    CT type;
    const char* name;
    int channels;
    bool hdr;
    const char* first_channel;
  };
  const Row rows[] = {
      {CT::Render_Viewport, "Render Viewport", 4, true, "R"},
      {CT::Emissive_Scattering, "Emissive + Scattering", 4, true, "R"},
      {CT::Alpha, "Alpha", 1, false, "Alpha"},
      {CT::Depth, "Depth", 1, false, "Mask"},
      {CT::Motion_Vector, "Motion Vector", 3, false, "X"},
      {CT::Sixpoint_TLR, "Six Point 1 (TLR)", 3, false, "Top"},
      {CT::Sixpoint_BBF, "Six Point 2 (BBF)", 3, false, "Bottom"},
      {CT::Gradient_Normal_Map, "Gradient Based Normal Map", 3, false, "R"},
      {CT::Albedo, "Albedo", 4, false, "R"},
      {CT::Shapes_All, "Render Shapes", 4, true, "R"},
      {CT::Shapes_Shadow_RGB, "Shadow Shapes", 3, true, "R"},
      {CT::Shapes_Alpha, "Alpha Shapes", 1, false, "Alpha"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(capture_type_display_name(r.type), r.name);
    EXPECT_EQ(capture_type_channel_count(r.type), r.channels) << r.name;
    EXPECT_EQ(capture_type_is_hdr(r.type), r.hdr) << r.name;
    EXPECT_EQ(capture_type_channel_name(r.type, 0), r.first_channel) << r.name;
  }
  EXPECT_EQ(capture_type_channel_name(CT::Sixpoint_BBF, 2), "Front");
  EXPECT_EQ(capture_type_channel_name(CT::Smoke, 3), "A");
  // Only 4 of the types in the table are HDR; the total over all types also catches a changed flag
  // on a type the table leaves out.
  int hdr = 0;
  for (int t = 0; t < CAPTURE_TYPE_COUNT; ++t) hdr += capture_type_is_hdr(CT(t));
  EXPECT_EQ(hdr, 15);
  EXPECT_FALSE(is_capture_type(27));
  EXPECT_FALSE(is_capture_type(-1));
  // Display names in their file-name-safe form.
  EXPECT_EQ(graph::safe_name(capture_type_display_name(CT::Render_Viewport)), "render_viewport");
  EXPECT_EQ(graph::safe_name(capture_type_display_name(CT::Emissive_Scattering)), "emissive_and_scattering");
  EXPECT_EQ(graph::safe_name(capture_type_display_name(CT::Sixpoint_TLR)), "six_point_1_tlr_");
}

TEST_F(Render_Rows, AddedRowsTakeTheirNameCountLinksAndSharedHdr) {
  auto* n = add<Node_Render>();
  // Set before the next row is added, because add_row takes the flag from the rows that exist at
  // that moment.
  n->rows[0]->src.hdr = true;
  Node_Render_Row* all = node_render_add_row(n, CT::Render_All, false);
  ASSERT_EQ(n->rows.size(), 2u);
  EXPECT_EQ(n->rows[1], all);
  EXPECT_EQ(all->dst.name, "Render All");
  EXPECT_EQ(all->dst.channel_count, 3);
  EXPECT_TRUE(all->src.hdr);
  for (size_t c = 0; c < 4; ++c) EXPECT_EQ(links_of(n, src(n, 1, c)), (c < 3 ? Links{{1, i64(c)}} : Links{})) << c;

  Node_Render_Row* alpha = node_render_add_row(n, CT::Alpha, false);
  EXPECT_EQ(alpha->dst.channel_count, 1);
  EXPECT_FALSE(alpha->src.hdr);  // not HDR-capable: the others do not count
  EXPECT_EQ(links_of(n, src(n, 2, 0)), (Links{{2, 0}}));
  for (size_t c = 1; c < 4; ++c) EXPECT_TRUE(src(n, 2, c)->links.empty());

  // The last HDR-capable row wins, Alpha in between or not.
  n->rows[1]->src.hdr = false;
  // Row 0 still has HDR on and row 1 now has it off, so a value taken from row 0 would give true
  // here.
  EXPECT_FALSE(node_render_add_row(n, CT::Smoke, false)->src.hdr);

  Node_Render_Row* front = node_render_add_row(n, CT::Depth, true);
  EXPECT_EQ(n->rows[0], front);
  EXPECT_EQ(n->rows[1]->dst.name, "Render Viewport");
  // Links join channels, not indices, so the viewport's own link survives the move and merely
  // reads as {1, 0} instead of {0, 0}.
  EXPECT_EQ(links_of(n, src(n, 1, 0)), (Links{{1, 0}}));  // indices follow the move
}

TEST_F(Render_Rows, LinkingMakesTheSourceTheDestinationsOnlyLink) {
  auto* n = add<Node_Render>();
  node_render_add_row(n, CT::Render_All, false);
  // Row 0's R into row 1's G, which its own G fed.
  node_render_link_channels(src(n, 0, 0), dst(n, 1, 1));
  // A destination takes one source, so the new link has to remove the old one on both sides;
  // otherwise row 1's G source would still list a destination it no longer feeds.
  EXPECT_TRUE(src(n, 1, 1)->links.empty());
  EXPECT_EQ(links_of(n, dst(n, 1, 1)), (Links{{0, 0}}));
  EXPECT_EQ(links_of(n, src(n, 0, 0)), (Links{{0, 0}, {1, 1}}));
  // The same pair again leaves one link between them.
  node_render_link_channels(src(n, 0, 0), dst(n, 1, 1));
  EXPECT_EQ(links_of(n, src(n, 0, 0)), (Links{{0, 0}, {1, 1}}));
  EXPECT_EQ(dst(n, 1, 1)->links.size(), 1u);
}

TEST_F(Render_Rows, UnlinkingASourceThatFeedsThreeFreesAllFour) {
  auto* n = add<Node_Render>();
  node_render_link_channels(src(n, 0, 0), dst(n, 0, 1));
  node_render_link_channels(src(n, 0, 0), dst(n, 0, 2));
  ASSERT_EQ(src(n, 0, 0)->links.size(), 3u);
  EXPECT_TRUE(src(n, 0, 1)->links.empty());
  // Unlinking takes one channel and clears its whole list; each partner must drop its back link
  // too, which the loop below checks.
  node_render_unlink_channels(src(n, 0, 0));
  EXPECT_TRUE(src(n, 0, 0)->links.empty());
  for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(dst(n, 0, c)->links.empty()) << c;
}

TEST_F(Render_Rows, UpdateCutsChannelsTheRowNoLongerUses) {
  auto* n = add<Node_Render>();
  // Writing the field cuts nothing by itself. Links past the new count stay until the node's
  // update runs, and the next assertion pins that delay.
  n->rows[0]->dst.channel_count = 1;
  ASSERT_EQ(dst(n, 0, 1)->links.size(), 1u);
  n->vtable->update(n);
  EXPECT_EQ(links_of(n, src(n, 0, 0)), (Links{{0, 0}}));
  for (size_t c = 1; c < 3; ++c) {
    EXPECT_TRUE(src(n, 0, c)->links.empty()) << c;
    EXPECT_TRUE(dst(n, 0, c)->links.empty()) << c;
  }
  // A source type with fewer channels: its unused source channels are cut.
  node_render_add_row(n, CT::Smoke, false);
  // Destination {0, 0} loses its own source to row 1's third channel here. That matters below,
  // where cutting the new link must leave it with no source at all.
  node_render_link_channels(src(n, 1, 2), dst(n, 0, 0));
  n->rows[1]->src.type = CT::Depth;
  n->vtable->update(n);
  EXPECT_TRUE(src(n, 1, 2)->links.empty());
  EXPECT_TRUE(dst(n, 0, 0)->links.empty());
  EXPECT_EQ(links_of(n, src(n, 1, 0)), (Links{{1, 0}}));
}

TEST_F(Render_Rows, RemovingARowDropsItsLinksInOtherRows) {
  auto* n = add<Node_Render>();
  node_render_add_row(n, CT::Render_All, false);
  node_render_link_channels(src(n, 1, 0), dst(n, 0, 2));
  node_render_remove_row(n, n->rows[1]);
  ASSERT_EQ(n->rows.size(), 1u);
  // A link left behind would point into the released row. The destination ends empty and does not
  // return to its earlier source.
  EXPECT_TRUE(dst(n, 0, 2)->links.empty());
  EXPECT_EQ(links_of(n, src(n, 0, 0)), (Links{{0, 0}}));
}

using Render_Rows_Death = Render_Rows;

TEST_F(Render_Rows_Death, ForeignRowsAndChannelsAreProgrammingErrors) {
  auto* a = add<Node_Render>();
  auto* b = add<Node_Render>();
  // The row is valid but belongs to another node, so what counts is membership in `a`.
  // EXPECT_DEATH runs the call in a child process, which leaves both nodes intact for the next
  // check.
  EXPECT_DEATH(node_render_remove_row(a, b->rows[0]), "Tried to remove row that node does not contain");
  EXPECT_DEATH(node_render_channel_to_indices(a, src(b, 0, 0)), "channel \\(0x[0-9a-f]+\\) is not contained in node");
}

// Random edits on three nodes; after every step the links join a source and
// a destination channel of one node, symmetrically, one source per
// destination, and after an update none lies beyond the channels in use.
TEST_F(Render_Rows, RandomEditsKeepTheLinkInvariants) {
  Node_Render* n[3] = {add<Node_Render>(), add<Node_Render>(), add<Node_Render>()};
  // A fixed seed lets a failing step be reached again with the same build. Distribution results
  // and the order in which arguments are evaluated may differ between compilers and libraries, so
  // the sequence is not the same everywhere.
  std::mt19937 rng(44);
  // The upper bound is inclusive, hence count - 1. A count of 0 would wrap around, so calls that
  // pick a row come after a check of has_rows.
  auto pick = [&rng](size_t count) { return size_t(std::uniform_int_distribution<size_t>(0, count - 1)(rng)); };
  for (int step = 0; step < 10000; ++step) {
    Node_Render* node = n[pick(3)];
    const size_t op = pick(7);
    const bool has_rows = !node->rows.empty();
    // An edit whose condition fails falls through all branches, and the step only repeats the
    // checks. The cap of 8 rows bounds their cost: at most 3 * 8 * 8 = 192 channels.
    if (op == 0 && node->rows.size() < 8) {
      node_render_add_row(node, CT(pick(CAPTURE_TYPE_COUNT)), pick(2) == 0);
    } else if (op == 1 && has_rows) {
      node_render_remove_row(node, node->rows[pick(node->rows.size())]);
    } else if (op == 2 && has_rows) {
      node_render_link_channels(src(node, pick(node->rows.size()), pick(4)), dst(node, pick(node->rows.size()), pick(4)));
    } else if (op == 3 && has_rows) {
      Node_Render_Row* row = node->rows[pick(node->rows.size())];
      node_render_unlink_channels(pick(2) ? &row->src.channels[pick(4)] : &row->dst.channels[pick(4)]);
    } else if (op == 4 && has_rows) {
      node->rows[pick(node->rows.size())]->src.type = CT(pick(CAPTURE_TYPE_COUNT));
    } else if (op == 5 && has_rows) {
      node->rows[pick(node->rows.size())]->dst.channel_count = i64(1 + pick(4));
    } else if (op == 6) {
      node->vtable->update(node);
    }

    // Every channel of every node, with its owner and side.
    struct Place {
      Node_Render* node;
      bool source;
      size_t index;
      const Node_Render_Row* row;
    };
    // Built anew at each step, because an edit may have added or released channels. Looking up a
    // partner needs only its address, not its contents.
    std::map<const Node_Render_Channel*, Place> places;
    for (Node_Render* m : n)
      for (const Node_Render_Row* row : m->rows)
        for (size_t c = 0; c < 4; ++c) {
          places[&row->src.channels[c]] = {m, true, c, row};
          places[&row->dst.channels[c]] = {m, false, c, row};
        }
    for (const auto& [channel, place] : places) {
      if (!place.source) {
        ASSERT_LE(channel->links.size(), 1u) << "step " << step;
      }
      for (const Node_Render_Channel* other : channel->links) {
        auto it = places.find(other);
        // This has to come before the checks that read through `it` or `other`: on failure the
        // ASSERT leaves the test before a released channel is touched.
        ASSERT_NE(it, places.end()) << "step " << step << ": a link to a released channel";
        ASSERT_EQ(it->second.node, place.node) << "step " << step;
        ASSERT_NE(it->second.source, place.source) << "step " << step;
        // Comparing counts in both directions catches a missing back link and also a pair that is
        // stored twice on one side only.
        ASSERT_EQ(std::count(channel->links.begin(), channel->links.end(), other),
                  std::count(other->links.begin(), other->links.end(), channel))
            << "step " << step;
      }
      // Only the node just updated is held to this; linking, a new type or a new count may leave
      // links out of range until then.
      if (op == 6 && place.node == node && !channel->links.empty()) {
        // The capture type limits the source side, the row's own count the destination side. With
        // Depth, `used` is 1 and only source index 0 may be linked.
        const i64 used = place.source ? capture_type_channel_count(place.row->src.type) : place.row->dst.channel_count;
        ASSERT_LT(i64(place.index), used) << "step " << step;
      }
    }
  }
}

// ---------------------------------------------------------------- metadata

// The keys and values a node writes, copied so they outlive the arena.
struct Written {
  std::vector<std::string> keys;
  std::vector<graph::Metadata_Entry_Value> values;
  std::vector<graph::u8> links;
};

Written write(Node_Render* n) {
  graph::Metadata_Handler h;
  node_render_write_metadata(n, &h);
  Written w;
  for (const graph::Metadata_Entry& e : h.entries) {
    w.keys.emplace_back(e.key);
    w.values.push_back(e.value);
  }
  // back() on an empty list is undefined, hence the check. The node writes its link bytes as the
  // last entry, so no key is compared.
  if (!h.entries.empty())
    if (const auto* bytes = std::get_if<std::span<const graph::u8>>(&h.entries.back().value))
      w.links.assign(bytes->begin(), bytes->end());
  return w;
}

// Reads entries built from (key, value) pairs.
void read(Node_Render* n, const std::vector<std::pair<std::string, graph::Metadata_Entry_Value>>& entries) {
  graph::Metadata_Handler h;
  for (const auto& [k, v] : entries) h.entries.push_back({k, v});
  node_render_read_metadata(n, &h);
}

// One record is 32 bytes: source row, source channel, destination row, destination channel, each
// as eight bytes with the lowest first. 2 becomes 02 and seven 00; -1 becomes eight FF.
std::vector<graph::u8> link_bytes(std::initializer_list<std::array<i64, 4>> records) {
  std::vector<graph::u8> out;
  for (const auto& r : records)
    for (i64 v : r)
      for (int b = 0; b < 8; ++b) out.push_back(graph::u8(uint64_t(v) >> (8 * b)));
  return out;
}

TEST_F(Render_Rows, MetadataIsSixEntriesPerRowThenTheLinksInRowChannelLinkOrder) {
  auto* n = add<Node_Render>();
  Node_Render_Row* alpha = node_render_add_row(n, CT::Alpha, false);
  alpha->dst.name = "Mask";
  alpha->src.background_color = {0.25, 0.5, 1};
  node_render_link_channels(src(n, 1, 0), dst(n, 0, 2));  // row 1's R feeds row 0's B
  const Written w = write(n);
  const std::vector<std::string> keys = {
      "row.0.active",      "row.0.src.type", "row.0.src.hdr",        "row.0.dst.name",
      "row.0.dst.channel_count", "row.0.src.background_color", "row.1.active", "row.1.src.type",
      "row.1.src.hdr",     "row.1.dst.name", "row.1.dst.channel_count", "row.1.src.background_color",
      "channel_links"};
  EXPECT_EQ(w.keys, keys);
  // Six entries a row put row 1 at index 6: its type is at 7, its name at 9, its count at 10, its
  // colour at 11.
  EXPECT_EQ(std::get<bool>(w.values[0]), true);
  EXPECT_EQ(std::get<i64>(w.values[7]), i64(CT::Alpha));
  EXPECT_EQ(std::get<std::string_view>(w.values[9]), "Mask");
  EXPECT_EQ(std::get<i64>(w.values[10]), 1);
  EXPECT_EQ((std::get<std::array<graph::f64, 3>>(w.values[11])), (std::array<graph::f64, 3>{0.25, 0.5, 1}));
  // Records follow the source rows and channels, then each source's links in stored order: {1, 0}
  // lists its own row first because that link is older, not because of sorting.
  EXPECT_EQ(w.links, link_bytes({{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {1, 0, 0, 2}}));

  auto* empty = add<Node_Render>();
  node_render_remove_row(empty, empty->rows[0]);
  const Written none = write(empty);
  EXPECT_EQ(none.keys, std::vector<std::string>{"channel_links"});
  EXPECT_TRUE(std::holds_alternative<std::span<const graph::u8>>(none.values[0]));
  EXPECT_TRUE(none.links.empty());
}

TEST_F(Render_Rows, MetadataRoundTripKeepsRowsAndCrossLinks) {
  auto* a = add<Node_Render>();
  a->rows[0]->src.hdr = true;
  a->rows[0]->src.background_color = {0.1, 0.2, 0.3};
  node_render_add_row(a, CT::Sixpoint_BBF, false)->dst.name = "Lights";
  a->rows[1]->dst.channel_count = 4;
  node_render_link_channels(src(a, 1, 2), dst(a, 0, 1));
  node_render_link_channels(src(a, 0, 0), dst(a, 1, 3));
  graph::Metadata_Handler h;
  node_render_write_metadata(a, &h);

  auto* b = add<Node_Render>();
  node_render_read_metadata(b, &h);
  // `b` started with its default row; two rows, not three, mean that reading replaces what was
  // there.
  ASSERT_EQ(b->rows.size(), 2u);
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(b->rows[r]->src.type, a->rows[r]->src.type);
    EXPECT_EQ(b->rows[r]->src.hdr, a->rows[r]->src.hdr);
    EXPECT_EQ(b->rows[r]->src.background_color, a->rows[r]->src.background_color);
    EXPECT_EQ(b->rows[r]->dst.name, a->rows[r]->dst.name);
    EXPECT_EQ(b->rows[r]->dst.channel_count, a->rows[r]->dst.channel_count);
    for (size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(links_of(b, src(b, r, c)), links_of(a, src(a, r, c))) << r << " " << c;
      EXPECT_EQ(links_of(b, dst(b, r, c)), links_of(a, dst(a, r, c))) << r << " " << c;
    }
  }
  EXPECT_EQ(links_of(b, dst(b, 0, 1)), (Links{{1, 2}}));
}

TEST_F(Render_Rows, ReadingStopsAtTheFirstMissingRowAndTakesDefaults) {
  using V = graph::Metadata_Entry_Value;
  auto* n = add<Node_Render>();
  read(n, {{"row.0.active", V(true)},
           {"row.0.dst.name", V(std::string_view("First"))},
           {"row.1.active", V(false)},  // present is enough
           {"row.1.dst.name", V(std::string_view("Second"))},
           {"row.3.active", V(true)},
           {"row.3.dst.name", V(std::string_view("Never"))}});
  // Row 2 has no "active" entry, so the scan ends there and row 3 is not reached.
  ASSERT_EQ(n->rows.size(), 2u);
  EXPECT_EQ(n->rows[0]->dst.name, "First");
  EXPECT_EQ(n->rows[1]->dst.name, "Second");

  // "active" alone gives the defaults and no links.
  read(n, {{"row.0.active", V(true)}});
  ASSERT_EQ(n->rows.size(), 1u);
  const Node_Render_Row* row = n->rows[0];
  EXPECT_EQ(row->src.type, CT::Render_Viewport);
  EXPECT_EQ(row->dst.name, "Render Viewport");
  EXPECT_EQ(row->dst.channel_count, 3);
  EXPECT_FALSE(row->src.hdr);
  EXPECT_EQ(row->src.background_color, (std::array<graph::f64, 3>{0, 0, 0}));
  // Unlike a row made by add_row, a read row gets no straight-through links; they come only from
  // "channel_links".
  for (size_t c = 0; c < 4; ++c) EXPECT_TRUE(row->src.channels[c].links.empty());

  // No row entries: no rows, the default row of init included.
  auto* fresh = add<Node_Render>();
  read(fresh, {{"something.else", V(i64(3))}});
  EXPECT_TRUE(fresh->rows.empty());
}

TEST_F(Render_Rows, ReadingRejectsValuesTheTablesCannotIndex) {
  using V = graph::Metadata_Entry_Value;
  struct Case {
    V type, count;
    CT want_type;
    i64 want_count;
  };
  // Type and count are checked apart: 27 falls back to Render_Viewport while its count of 2 is
  // kept. A bad count becomes 3 for Depth too, though that type has one channel. The doubles 9.0
  // and 2.0 are not converted, so neither 9 nor 2 is used.
  const Case cases[] = {
      {V(i64(27)), V(i64(2)), CT::Render_Viewport, 2},
      {V(i64(-1)), V(i64(4)), CT::Render_Viewport, 4},
      {V(i64(26)), V(i64(0)), CT::Shapes_Alpha, 3},
      {V(i64(9)), V(i64(9)), CT::Depth, 3},
      {V(9.0), V(2.0), CT::Render_Viewport, 3},  // other value kinds: defaults
  };
  auto* n = add<Node_Render>();
  for (const Case& c : cases) {
    read(n, {{"row.0.active", V(true)}, {"row.0.src.type", c.type}, {"row.0.dst.channel_count", c.count}});
    ASSERT_EQ(n->rows.size(), 1u);
    EXPECT_EQ(n->rows[0]->src.type, c.want_type);
    EXPECT_EQ(n->rows[0]->dst.channel_count, c.want_count);
    n->vtable->update(n);  // in range for the tables
  }
}

TEST_F(Render_Rows, ReadingLinksTakesWholeRecordsAndSkipsBadIndices) {
  using V = graph::Metadata_Entry_Value;
  auto* n = add<Node_Render>();
  std::vector<graph::u8> bytes = link_bytes({{0, 1, 0, 2}});
  // 40 bytes are one whole record and 8 zero bytes, too few for a second, so only {0, 1} to {0, 2}
  // is read.
  bytes.resize(40);
  read(n, {{"row.0.active", V(true)}, {"channel_links", V(std::span<const graph::u8>(bytes))}});
  EXPECT_EQ(links_of(n, dst(n, 0, 2)), (Links{{0, 1}}));
  EXPECT_EQ(links_of(n, src(n, 0, 1)), (Links{{0, 2}}));

  bytes.resize(31);
  read(n, {{"row.0.active", V(true)}, {"channel_links", V(std::span<const graph::u8>(bytes))}});
  EXPECT_TRUE(src(n, 0, 1)->links.empty());

  // With one row, the first three each break one bound: source row 1, source channel 4,
  // destination row -1. The fourth is good, and the bad ones before it do not stop the loop.
  const std::vector<graph::u8> bad = link_bytes({{1, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 3}});
  read(n, {{"row.0.active", V(true)}, {"channel_links", V(std::span<const graph::u8>(bad))}});
  // Channel 3 lies beyond the default count of 3, yet it is accepted: reading checks against the
  // four channels that exist, and cutting by count is left to the update.
  EXPECT_EQ(links_of(n, src(n, 0, 0)), (Links{{0, 3}}));

  // The last "channel_links" wins; one of another kind means no links.
  read(n, {{"row.0.active", V(true)},
           {"channel_links", V(std::span<const graph::u8>(bad))},
           {"channel_links", V(std::string_view("not bytes"))}});
  EXPECT_TRUE(src(n, 0, 0)->links.empty());
  // The last entry of a row key wins too.
  read(n, {{"row.0.active", V(true)},
           {"row.0.dst.name", V(std::string_view("old"))},
           {"row.0.dst.name", V(std::string_view("new"))}});
  EXPECT_EQ(n->rows[0]->dst.name, "new");
}

TEST_F(Render_Rows, DeletingNodesReleasesRowsAndLinks) {
  // Leak checking sees what a delete leaves behind.
  auto* n = graph::new_node<Node_Render>(&registry);
  // At 100 characters a std::string needs heap memory, which is lost unless the name is destroyed
  // with its row. `true` puts the new row at index 0.
  node_render_add_row(n, CT::Temperature, true)->dst.name = std::string(100, 'n');
  node_render_link_channels(src(n, 0, 0), dst(n, 1, 1));
  graph::delete_node(n);
  auto* empty = graph::new_node<Node_Render>(&registry);
  node_render_remove_row(empty, empty->rows[0]);
  graph::delete_node(empty);
}

}  // namespace
