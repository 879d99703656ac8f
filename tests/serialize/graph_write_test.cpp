// Which graph objects become which snapshot records.
#include <gtest/gtest.h>

#include <cmath>

#include "graph/overrides.h"
#include "graph/parameter.h"
#include "qse/qse.h"
#include "qts/bit_set.h"
#include "serialize/snapshot_fixture.h"

using namespace serialize;
using snap::Node_Kinds;

namespace {

// The records of a written snapshot.
struct View {
  // Records are loaded straight from these bytes, while strings and metadata go through the
  // reader, so both must describe the same snapshot.
  std::vector<u8> bytes;
  Reader r;
  Header h;

  explicit View(std::vector<u8> b) : bytes(std::move(b)) {
    // The reader is opened on the member, not on the constructor's parameter, which has been moved
    // from and ends with the constructor.
    EXPECT_EQ(reader_init_from_bytes(&r, bytes), Reader_Error::None);
    h = reader_header(&r);
  }
  template <typename T>
  T record(Section s, u32 i) const {
    EXPECT_LT(i, s.count);
    // The index is widened first so that the multiplication and the sum run in 64 bits.
    return load<T>(bytes.data(), s.offset + u64(i) * sizeof(T));
  }
  Node node(u32 i) const { return record<Node>(h.nodes, i); }
  Link link(u32 i) const { return record<Link>(h.links, i); }
  std::string_view str(String s) const { return reader_string(&r, s); }
  std::vector<u32> list(Array a) const {
    std::vector<u32> v(a.length);
    // Array offsets count bytes from the start of the snapshot, while the length counts elements,
    // here 4 bytes each.
    for (u32 i = 0; i < a.length; ++i) v[i] = load<u32>(bytes.data(), a.offset + 4 * i);
    return v;
  }
  // The parameter record of node i named `name`.
  Parameter parameter(u32 node_index, std::string_view name) const {
    // The search stays within the node's own list because two nodes of one type have parameters
    // with the same names.
    for (u32 p : list(node(node_index).parameters)) {
      Parameter rec = record<Parameter>(h.parameters, p);
      if (str(rec.name) == name) return rec;
    }
    // The test is marked as failed but goes on with a zeroed record, so the caller's own checks
    // may fail as well.
    ADD_FAILURE() << "no parameter " << name;
    return {};
  }
  std::vector<graph::Metadata_Entry> metadata(Array a) const {
    std::vector<graph::Metadata_Entry> out;
    for (u32 i = 0; i < a.length; ++i)
      out.push_back(read_parameter_value(&r, load<Metadata_Entry>(bytes.data(), a.offset + u64(i) * 48)));
    return out;
  }
  const graph::Metadata_Entry_Value* entry(u32 node_index, std::string_view key) {
    // The result points into this member, so the next call to entry() invalidates it. Callers
    // finish with one entry before they ask for another.
    entries = metadata(node(node_index).metadata);
    for (const auto& e : entries)
      if (e.key == key) return &e.value;
    return nullptr;
  }
  std::vector<graph::Metadata_Entry> entries;
};

// Real components lie 8 bytes apart in the payload, so i = 2 reads the third one at byte 16.
f64 real_of(const Parameter& p, int i = 0) { return load<f64>(p.value.payload, 8 * i); }

TEST(SnapshotGraphWriting, LinksBetweenWrittenNodes) {
  snap::Graph_Owner g;
  auto* a = snap::add<Node_Kinds>(g);
  auto* b = snap::add<snap::Node_Combine>(g);
  graph::link_pin(&snap::registry().registry, a->outputs[1], b->inputs[0]);
  View all(snap::snapshot_of(g.ctx));
  // One link gives a count of 2 because record 0 is the null link. Nodes are numbered the same
  // way, so a is 1 and b is 2.
  ASSERT_EQ(all.h.links.count, 2u);
  const Link l = all.link(1);
  EXPECT_EQ(l.from_node, 1u);
  EXPECT_EQ(all.str(l.from_name), "Aux");
  EXPECT_EQ(l.to_node, 2u);
  EXPECT_EQ(all.str(l.to_name), "In");

  graph::Node* copied[] = {a};
  View clip(snap::snapshot_of({copied, {}, {}}, Snapshot_Use::Clipboard));
  // A link that leaves the copied set is still written, with the null node 0 as its far end.
  ASSERT_EQ(clip.h.links.count, 2u);
  EXPECT_EQ(clip.link(1).from_node, 1u);
  EXPECT_EQ(clip.link(1).to_node, 0u) << "the linked node was not copied";
}

TEST(SnapshotGraphWriting, PositionsByUse) {
  snap::Graph_Owner g;
  snap::add<Node_Kinds>(g, {100, 5});
  snap::add<Node_Kinds>(g, {40, 7});
  snap::add<Node_Kinds>(g, {250, -3});
  graph::add_group(g.ctx)->pos = {90, 1};
  graph::add_note(g.ctx, "n")->pos = {45, 2};
  struct Row {
    Snapshot_Use use;
    f64 x[3];
    f64 y0;
    f64 group_x;
  };
  // The clipboard stores positions relative to the smallest x and y, here 40 from the second node
  // and -3 from the third. The first node at (100, 5) thus becomes (60, 8) and the group at x 90
  // becomes 50. The other two uses keep the positions as they are.
  for (const Row& row : {Row{Snapshot_Use::Clipboard, {60, 0, 210}, 8, 50},
                         Row{Snapshot_Use::Project, {100, 40, 250}, 5, 90}, Row{Snapshot_Use::Undo, {100, 40, 250}, 5, 90}}) {
    View v(snap::snapshot_of(g.ctx, row.use));
    for (u32 i = 0; i < 3; ++i) {
      const auto* pos = std::get_if<std::array<f64, 3>>(v.entry(i + 1, "pos"));
      ASSERT_TRUE(pos);
      EXPECT_EQ((*pos)[0], row.x[i]);
      EXPECT_EQ((*pos)[2], 0) << "the z order is not written";
      if (i == 0) {
        EXPECT_EQ((*pos)[1], row.y0);
      }
    }
    EXPECT_EQ(v.record<Group>(v.h.groups, 1).pos[0], row.group_x);
  }
}

TEST(SnapshotGraphWriting, AutomationStoresItsValueAtTimeZeroAndLeavesTheNodeAlone) {
  snap::Graph_Owner g;
  auto* n = snap::add<Node_Kinds>(g);
  n->real = 12.5;  // outside its bounds: a normalised round trip would clamp it
  graph::add_parameter_automation(n, snap::P_REAL);
  // Lane keys hold normalised values, and 1.7 is above the range of 0 to 1. The stored parameter
  // value is therefore the clamped one, while the key itself keeps 1.7, as checked further down.
  curve::add_key_to_array(n->parameter_automation[snap::P_REAL].lanes[0].keys, false, 0.0, 1.7);
  n->parameter_automation[snap::P_REAL].lanes[0].visible = true;
  n->parameter_automation[snap::P_REAL].lanes[0].loop_mode = curve::Key_Loop_Mode::Ping_Pong;
  const Node_Kinds before = *n;
  View v(snap::snapshot_of(g.ctx));
  // The live value must still be 12.5, bit for bit, although the snapshot stores 10 for it.
  EXPECT_EQ(std::memcmp(&n->real, &before.real, sizeof n->real), 0);
  const Parameter p = v.parameter(1, "real");
  EXPECT_EQ(p.override_, u32(Parameter_Override::Automation));
  EXPECT_EQ(p.value.tag, 9u);
  EXPECT_EQ(real_of(p), 10.0) << "1.7 clamps to the normalised 1, the upper bound";
  ASSERT_EQ(v.h.automations.count, 2u);
  const Automation a = v.record<Automation>(v.h.automations, 1);
  // An automation names its parameter by index into the snapshot's parameter section, not by its
  // position within the node.
  EXPECT_EQ(v.str(v.record<Parameter>(v.h.parameters, a.parameter).name), "real");
  EXPECT_EQ(a.lanes[0].length, 1u);
  // A lane refers to its keys by byte offset from the start of the snapshot. Subtracting the
  // section start and dividing by the 72 bytes of a key gives the record index, so an offset 72
  // past the start is key 1.
  EXPECT_EQ(v.record<Key>(v.h.keys, (a.lanes[0].offset - v.h.keys.offset) / 72).value, 1.7);
  const auto meta = v.metadata(a.metadata);
  ASSERT_EQ(meta.size(), 3u);
  EXPECT_EQ(meta[1].key, "visible_lanes");
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((std::get<std::array<bool, 4>>(meta[1].value)[0]));
  EXPECT_EQ((std::get<std::array<graph::i64, 4>>(meta[2].value)[0]), 2);
}

TEST(SnapshotGraphWriting, PinnedParametersStoreTheirValueOnlyWhenUnconnected) {
  snap::Graph_Owner g;
  auto* mod = snap::add<snap::Node_Combine>(g);
  auto* n = snap::add<Node_Kinds>(g);
  n->real = 4;
  graph::Input_Pin* pin = graph::add_parameter_pin(n, snap::P_REAL);
  {
    // This snapshot has to be taken before the pin is linked, since the two views differ in
    // nothing but that link.
    View v(snap::snapshot_of(g.ctx));
    const Parameter p = v.parameter(2, "real");
    EXPECT_EQ(p.override_, u32(Parameter_Override::Pin));
    EXPECT_EQ(p.value.tag, 9u);
    EXPECT_EQ(real_of(p), 4.0);
  }
  graph::link_pin(&snap::registry().registry, mod->outputs[0], pin);
  View v(snap::snapshot_of(g.ctx));
  const Parameter p = v.parameter(2, "real");
  EXPECT_EQ(p.override_, u32(Parameter_Override::Pin));
  // Tag 0 means that no value is stored; the override still says Pin, so the parameter remains
  // marked as pinned.
  EXPECT_EQ(p.value.tag, 0u);
}

TEST(SnapshotGraphWriting, FavouritesBoundsRandomisationAndLabelOverrides) {
  snap::Graph_Owner g;
  auto* n = snap::add<Node_Kinds>(g);
  // Parameter 7 is inserted before 2, yet the records are expected in ascending order of
  // parameter.
  n->bounds_overrides[7] = {-1, 11};
  n->bounds_overrides[2] = {-2, 12};
  // Being present in the container makes a parameter a favourite; the false stored with it does
  // not matter, as the favourites list below shows.
  n->parameter_favorites[snap::P_TEXT] = false;
  n->parameter_label_overrides[3] = "Heat";
  View plain(snap::snapshot_of(g.ctx));
  EXPECT_EQ(plain.entry(1, "parameter_randomization"), nullptr);
  graph::add_parameter_randomization(n, snap::P_RGB);

  View v(snap::snapshot_of(g.ctx));
  const Node rec = v.node(1);
  const std::vector<u32> params = v.list(rec.parameters);
  ASSERT_EQ(params.size(), size_t(snap::P_COUNT));
  // Favourites, like bounds overrides, refer to parameters by record index in the snapshot, hence
  // the lookup through params.
  EXPECT_EQ(v.list(rec.favorites), std::vector<u32>{params[snap::P_TEXT]});
  ASSERT_EQ(rec.bounds_overrides.length, 2u);
  // The 8-byte alignment is counted from the end of the null asset record, not from the start of
  // the snapshot. In an empty undo snapshot that point is 468 + 24 = 492, which is itself no
  // multiple of 8.
  EXPECT_EQ((rec.bounds_overrides.offset - (v.h.assets.offset + 24)) % 8, 0u);
  const auto b0 = load<Bounds_Override>(v.bytes.data(), rec.bounds_overrides.offset);
  const auto b1 = load<Bounds_Override>(v.bytes.data(), rec.bounds_overrides.offset + 24);
  EXPECT_EQ(b0.parameter, params[2]);
  EXPECT_EQ(b0.range[1], 12);
  EXPECT_EQ(b1.parameter, params[7]);
  const auto* plo = std::get_if<std::string_view>(v.entry(1, "plo.3"));
  ASSERT_TRUE(plo);
  EXPECT_EQ(*plo, "Heat");
  EXPECT_EQ(v.parameter(1, "rgb").override_, u32(Parameter_Override::Randomization));

  const auto* stream = std::get_if<std::span<const u8>>(v.entry(1, "parameter_randomization"));
  ASSERT_TRUE(stream);
  // The stream is an array with one object per randomised parameter. The reader moves forward
  // through it, so name has to be read before ranges, and the calls cannot be reordered.
  qse::Reader s = qse::make_reader(*stream);
  auto top = std::get<qse::Array>(qse::read_value(s));
  auto obj = std::get<qse::Object>(qse::next_element(s, top.level).value);
  EXPECT_EQ(std::get<std::string_view>(qse::skip_to_end(s, obj.level).value), "name");
  EXPECT_EQ(std::get<std::string_view>(qse::read_value(s)), "rgb");
  EXPECT_EQ(std::get<std::string_view>(qse::skip_to_end(s, obj.level).value), "ranges");
  auto ranges = std::get<qse::Array>(qse::read_value(s));
  int pairs = 0;
  while (qse::next_element(s, ranges.level).ok) ++pairs;
  // One range is written for each component of the colour.
  EXPECT_EQ(pairs, 3);
}

TEST(SnapshotGraphWriting, EveryKindLandsUnderItsTag) {
  snap::Graph_Owner g;
  auto* n = snap::add<Node_Kinds>(g);
  n->flag = true;
  n->bools3 = {false, true, true};
  n->integer = graph::Integer{7};
  n->mmi = graph::Min_Max_Int{3, 9};
  n->rgb = graph::Color_Rgb{0.25, 0.5, 0.75};
  n->rgba_grad = graph::Color_Rgba_Gradient{1, 0, 0.5, 0.125};
  n->text = "path/to/file.vdb";
  n->tri = snap::Tri::Random_Saw;
  n->wide = snap::Wide(5);  // no enumerator has this value
  View v(snap::snapshot_of(g.ctx));
  struct Row {
    const char* name;
    u64 tag;
    f64 last_real;
    const char* text;
  };
  // Tags 9 to 12 stand for one to four reals, so tag - 9 is the index of the last component: mmi
  // has tag 10 and its 9 sits at index 1. Integers are stored as reals too. Enums share tag 13
  // with text and are stored by enumerator name, which leaves an empty string for a value without
  // one.
  const Row rows[] = {
      {"flag", 1, 0, nullptr},      {"bools3", 3, 0, nullptr},     {"integer", 9, 7, nullptr},
      {"mmi", 10, 9, nullptr},      {"rgb", 11, 0.75, nullptr},    {"rgba_grad", 12, 0.125, nullptr},
      {"text", 13, 0, "path/to/file.vdb"}, {"tri", 13, 0, "Random_Saw"}, {"wide", 13, 0, ""},
  };
  for (const Row& row : rows) {
    const Parameter p = v.parameter(1, row.name);
    EXPECT_EQ(p.value.tag, row.tag) << row.name;
    if (row.tag >= 9 && row.tag <= 12) {
      EXPECT_EQ(real_of(p, int(row.tag - 9)), row.last_real) << row.name;
    }
    if (row.text) {
      EXPECT_EQ(v.str(load<String>(p.value.payload, 0)), row.text) << row.name;
    }
  }
  EXPECT_EQ(v.parameter(1, "flag").value.payload[0], 1);
  // Booleans take one payload byte each, so byte 2 is the third of bools3.
  EXPECT_EQ(v.parameter(1, "bools3").value.payload[2], 1);
  // These two kinds are checked through their type alone, as the rows above do not cover them.
  EXPECT_EQ(parameter_value_tag(graph::type_of<Bit_Set<snap::Tri, uint16_t>>()), Value_Tag::Int);
  EXPECT_EQ(parameter_value_tag(graph::type_of<std::vector<f64>>()), Value_Tag::None);
}

TEST(SnapshotGraphWriting, NodeMetadataOrder) {
  snap::Graph_Owner g;
  auto* n = snap::add<Node_Kinds>(g);
  n->label = "Fire";
  n->own_number = 42;
  curve::add_key_to_array(n->own_keys, false, 0.5, 0.25);
  n->parameter_label_overrides[1] = "One";
  View v(snap::snapshot_of(g.ctx));
  const auto meta = v.metadata(v.node(1).metadata);
  std::vector<std::string_view> keys;
  for (const auto& e : meta) keys.push_back(e.key);
  // Curve data comes first, then the node's own entries, then the common ones from label on, and
  // the label overrides last. The indices into meta below depend on this order.
  const std::vector<std::string_view> expected = {"curvedata_keys_version", "curvedata_keys_ver_0",
                                                  "curvedata_keys_ver_1", "own_keys", "own_number", "label",
                                                  "comment", "pos", "disabled", "on", "plo.1"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(std::get<graph::i64>(meta[0].value), 1);
  EXPECT_EQ(std::get<std::span<const u8>>(meta[1].value).size(), 72 * n->curve_datas[0].keys.size());
  // A key array is packed into one integer, with the count in the upper 32 bits and the byte
  // offset in the lower. One key at offset 304 would be (1 << 32) + 304, and the cast to u32 below
  // recovers the 304.
  const u64 packed = u64(std::get<graph::i64>(meta[3].value));
  EXPECT_EQ(packed >> 32, 1u);
  EXPECT_EQ(v.record<Key>(v.h.keys, (u32(packed) - v.h.keys.offset) / 72).time, 0.5);
  EXPECT_EQ(std::get<std::string_view>(meta[5].value), "Fire");
}

}  // namespace
