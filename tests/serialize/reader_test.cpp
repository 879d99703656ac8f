// Reading snapshots into graphs: names, translations, skipped references,
// node metadata, and the hostile-input rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "expr_lang/expr_lang.h"
#include "graph/automation.h"
#include "graph/modulator_nodes.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/z_order.h"
#include "qse/qse.h"
#include "serialize/snapshot_builder.h"
#include "serialize/snapshot_fixture.h"

using namespace serialize;
using snap::Entry;
using snap::Node_Kinds;
using snap::Node_Rec;
using snap::Param_Rec;
using snap::Snapshot_Records;

namespace {

template <typename T>
T* only(snap::Read& r, size_t i = 0) {
  EXPECT_GT(r.graph->nodes.size(), i);
  return r.graph->nodes.size() > i ? static_cast<T*>(r.graph->nodes[i]) : nullptr;
}

Entry e(std::string key, graph::Metadata_Entry_Value v) { return Entry{std::move(key), v, {}, {}}; }

std::vector<u8> stream(const std::function<void(qse::Writer&)>& fn) {
  qse::Writer w = qse::make_writer();
  fn(w);
  std::span<const u8> b = qse::writer_bytes(w);
  std::vector<u8> out(b.begin(), b.end());
  qse::destroy_writer(w);
  return out;
}

TEST(SnapshotReader, UnknownAndRenamedNodeTypes) {
  snap::Log_Capture log;
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "A"}, Node_Rec{.type = ""}, Node_Rec{.type = "B"},
             Node_Rec{.type = "Node_Combinator", .id = 77}};
  snap::Read r(snap::build(s));
  EXPECT_EQ(r.message, "Tried to load node of unknown type: B\nTried to load node of unknown type: A\n");
  ASSERT_EQ(r.graph->nodes.size(), 1u);
  EXPECT_EQ(r.graph->nodes[0]->info->type, graph::type_of<snap::Node_Combine>());
  EXPECT_EQ(r.graph->nodes[0]->id, 77u);
  EXPECT_TRUE(log.has(Log_Level::DEBUG, "Unknown_Type: Node Index 1 A"));
  EXPECT_TRUE(log.has(Log_Level::DEBUG, "Unknown_Type: Node Index 2"));
}

// Many nodes sharing one long unknown type name (the file holds the name
// once) give a message and log of bounded size: the newest sixteen nodes,
// each name cut at a character boundary, and a count of the rest.
TEST(SnapshotReader, ManyUnknownNodesGiveABoundedMessage) {
  snap::Log_Capture log;
  // Byte 64 of the name lies inside the two bytes of the "é": the cut is
  // made before it.
  const std::string long_name = std::string(63, 'T') + "\u00e9" + std::string(8000, 'T');
  Snapshot_Records s;
  for (int i = 0; i < 300; ++i) s.nodes.push_back(Node_Rec{.type = i == 299 ? "Last" : long_name});
  snap::Read r(snap::build(s));
  const std::string shown = "Tried to load node of unknown type: " + std::string(63, 'T') + "...\n";
  std::string expected = "Tried to load node of unknown type: Last\n";
  for (int i = 0; i < 15; ++i) expected += shown;
  expected += "Tried to load 284 more nodes of unknown types\n";
  EXPECT_EQ(r.message, expected);
  EXPECT_TRUE(r.graph->nodes.empty());
  EXPECT_TRUE(log.has(Log_Level::DEBUG, "Unknown_Type: Node Index 1 " + std::string(63, 'T') + "..."));
}

TEST(SnapshotReader, OldParameterNamesAreTranslatedByNodeType) {
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "Node_Camera", .parameters = {1}}, Node_Rec{.type = "Node_Oscillator", .parameters = {2}},
             Node_Rec{.type = "Node_Volume", .parameters = {3}}};
  s.parameters = {Param_Rec{.node = 1, .name = "yaw", .tag = 9, .reals = {45}},
                  Param_Rec{.node = 2, .name = "waveform2", .tag = 13, .text = "Random_Saw"},
                  Param_Rec{.node = 3, .name = "modulation_noise_seed_1", .tag = 9, .reals = {17}}};
  snap::Read r(snap::build(s));
  ASSERT_EQ(r.graph->nodes.size(), 3u);
  EXPECT_EQ(only<snap::Node_Camera>(r, 0)->exposed.yaw, 45);
  EXPECT_EQ(only<snap::Node_Oscillator>(r, 1)->waveforms[1], snap::Tri::Random_Saw);
  EXPECT_EQ(only<snap::Node_Volume>(r, 2)->modulations[1].noise_seed, 17);
}

TEST(SnapshotReader, ParameterRecordsThatDoNotResolveAreSkipped) {
  snap::Log_Capture log;
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "Node_Kinds", .parameters = {1, 2, 3, 4, 99, 5, 6, 7}, .favorites = {1, 2, 6},
                      .bounds = {{2, 0, {-5, 50}}, {6, 0, {0, 1}}}},
             Node_Rec{.type = "Node_Kinds"}};
  s.parameters = {
      Param_Rec{.node = 1, .name = "real", .tag = 9, .reals = {3}},
      Param_Rec{.node = 1, .name = "integer", .tag = 9, .reals = {4}},
      Param_Rec{.node = 1, .name = "tri", .tag = 13, .text = "Bogus"},
      Param_Rec{.node = 1, .name = "gone", .tag = 9, .reals = {1}},
      Param_Rec{.node = 1, .name = "real", .tag = 9, .reals = {8}},  // a second record for "real"
      Param_Rec{.node = 2, .name = "pair", .tag = 10, .reals = {5, 6}},
      Param_Rec{.node = 1, .name = "quad", .tag = 11, .reals = {7, 7, 7}},  // of another kind
  };
  snap::Read r(snap::build(s));
  auto* n = only<Node_Kinds>(r);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->real, 3) << "the first record of a parameter is kept";
  EXPECT_EQ(n->integer.value, 4);
  EXPECT_EQ(n->tri, snap::Tri::Second) << "a missing enumerator leaves the default";
  EXPECT_EQ(n->pair[0], 1) << "a record of another node is ignored";
  EXPECT_EQ(n->quad[0], 1) << "a value of another kind is not stored";
  EXPECT_EQ((n->parameter_favorites), (std::map<graph::i64, bool>{{snap::P_REAL, true}, {snap::P_INTEGER, true}}));
  EXPECT_EQ((n->bounds_overrides), (std::map<graph::i64, std::array<double, 2>>{{snap::P_INTEGER, {-5, 50}}}));
  EXPECT_TRUE(log.has(Log_Level::ERROR, "serialization: missing enum: Tri Bogus"));
  EXPECT_TRUE(log.has(Log_Level::ERROR, "serialization: unable to find parameter gone"));
  EXPECT_TRUE(log.has(Log_Level::ERROR, "serialization: unable to match parameter to node pair"));
  EXPECT_TRUE(log.has(Log_Level::ERROR, "outside the parameter section"));
}

TEST(SnapshotReader, StoredValuesFitTheirFields) {
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "Node_Kinds", .parameters = {1, 2, 3, 4, 5}}};
  s.parameters = {
      Param_Rec{.node = 1, .name = "flag", .tag = 1, .raw = {0x80}},
      Param_Rec{.node = 1, .name = "bools3", .tag = 3, .raw = {2, 0, 255}},
      Param_Rec{.node = 1, .name = "wide", .tag = 13, .text = "Giant"},
      Param_Rec{.node = 1, .name = "text", .tag = 13, .text = "other.vdb"},
      Param_Rec{.node = 1, .name = "bools2", .tag = 4, .raw = {1, 1, 1, 1}},  // wider than the field
  };
  snap::Read r(snap::build(s));
  auto* n = only<Node_Kinds>(r);
  ASSERT_TRUE(n);
  u8 flag_byte;
  std::memcpy(&flag_byte, &n->flag, 1);
  EXPECT_EQ(flag_byte, 1) << "stored booleans normalise to 1";
  EXPECT_EQ((n->bools3), (std::array<bool, 3>{true, false, true}));
  EXPECT_EQ(n->wide, snap::Wide::Giant);
  EXPECT_EQ(n->text, "other.vdb");
  EXPECT_EQ((n->bools2), (std::array<bool, 2>{true, false}));
}

TEST(SnapshotReader, PinsAreMadeOnlyWhereTheGraphAllowsThem) {
  snap::Log_Capture log;
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "Node_Kinds",
                      .parameters = {1, 2, 3},
                      .metadata = {snap::bytes_entry("parameter_randomization", stream([](qse::Writer& w) {
                                                       qse::write_array_begin(w);
                                                       qse::write_object_begin(w);
                                                       qse::write_tag_and_string(w, "name");
                                                       qse::write_tag_and_string(w, "integer");
                                                       qse::write_end(w);
                                                       qse::write_end(w);
                                                     }))}}};
  s.parameters = {Param_Rec{.node = 1, .name = "real", .override_ = 2},
                  Param_Rec{.node = 1, .name = "text", .tag = 13, .text = "t", .override_ = 2},
                  Param_Rec{.node = 1, .name = "integer", .tag = 9, .reals = {1}, .override_ = 2}};
  snap::Read r(snap::build(s));
  auto* n = only<Node_Kinds>(r);
  ASSERT_TRUE(n);
  EXPECT_EQ(graph::get_parameter_override(n, snap::P_REAL), graph::Parameter_Override::Pin);
  EXPECT_EQ(n->parameter_pins.count(snap::P_TEXT), 0u) << "texts take no pin";
  EXPECT_EQ(graph::get_parameter_override(n, snap::P_INTEGER), graph::Parameter_Override::Randomization);
  EXPECT_TRUE(log.has(Log_Level::ERROR, "pin of parameter integer skipped"));
}

TEST(SnapshotReader, Automation) {
  snap::Log_Capture log;
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "Node_Kinds", .parameters = {1, 2, 3}}};
  s.parameters = {Param_Rec{.node = 1, .name = "real", .override_ = 1},
                  Param_Rec{.node = 1, .name = "removed", .override_ = 1},
                  Param_Rec{.node = 1, .name = "triple", .override_ = 1}};
  curve::Key bad = snap::key(0.5, 0);
  bad.tangents[1].mode = curve::Tangent_Mode(9);
  s.automations = {
      {.parameter = 1,
       .lanes = {{{snap::key(2, 0.5), snap::key(1, 0.25)}, {}, {}, {}}},
       .metadata = {e("disabled", true), e("visible_lanes", std::array<bool, 4>{true, false, true, false}),
                    e("lane_loop_modes", std::array<graph::i64, 4>{1, 2, 0x102, 7})}},
      {.parameter = 2, .lanes = {{{snap::key(0, 1)}, {}, {}, {}}}},
      {.parameter = 3, .lanes = {{{snap::key(0, 1), bad}, {}, {}, {}}}, .metadata = {e("disabled", graph::i64(1))}},
  };
  snap::Read r(snap::build(s));
  auto* n = only<Node_Kinds>(r);
  ASSERT_TRUE(n);
  ASSERT_EQ(n->parameter_automation.size(), 2u) << "the automation of a removed parameter is dropped";
  const graph::Automation& a = n->parameter_automation.at(snap::P_REAL);
  ASSERT_EQ(a.lanes[0].keys.size(), 2u);
  EXPECT_EQ(a.lanes[0].keys[0]->position, 2) << "keys stay in stored order";
  EXPECT_EQ(a.lanes[0].keys[1]->value, 0.25);
  EXPECT_TRUE(a.disabled);
  EXPECT_TRUE(a.lanes[0].visible && !a.lanes[1].visible && a.lanes[2].visible);
  EXPECT_EQ(a.lanes[0].loop_mode, curve::Key_Loop_Mode::Loop);
  EXPECT_EQ(a.lanes[1].loop_mode, curve::Key_Loop_Mode::Ping_Pong);
  EXPECT_EQ(a.lanes[2].loop_mode, curve::Key_Loop_Mode::Ping_Pong) << "the low byte counts";
  EXPECT_EQ(a.lanes[3].loop_mode, curve::Key_Loop_Mode::None) << "no loop mode 7";
  const graph::Automation& t = n->parameter_automation.at(snap::P_TRIPLE);
  EXPECT_EQ(t.lanes[0].keys.size(), 1u) << "a key with tangent mode 9 is skipped";
  EXPECT_FALSE(t.disabled) << "\"disabled\" of another kind reads false";
}

// Automations whose lanes all point at one stored key list make no more
// keys than the file can hold: the first lanes read take the file's
// allowance, the others are skipped and logged.
TEST(SnapshotReader, SharedKeyListsMakeNoMoreKeysThanTheFileHolds) {
  snap::Log_Capture log;
  Snapshot_Records s;
  for (uint32_t k = 0; k < 20; ++k) {
    s.nodes.push_back(Node_Rec{.type = "Node_Kinds", .parameters = {2 * k + 1, 2 * k + 2}});
    s.parameters.push_back(Param_Rec{.node = k + 1, .name = "real", .override_ = 1});
    s.parameters.push_back(Param_Rec{.node = k + 1, .name = "triple", .override_ = 1});
  }
  std::vector<curve::Key> keys;
  for (int i = 0; i < 50; ++i) keys.push_back(snap::key(i, 0.5));
  for (uint32_t p = 1; p <= 40; ++p) s.automations.push_back({.parameter = p, .lanes = {{p == 1 ? keys : std::vector<curve::Key>{}, {}, {}, {}}}});
  std::vector<uint8_t> bytes = snap::build(s);
  // Every lane of every automation now names the first lane's 50 keys.
  const Header h = load<Header>(bytes.data(), 0);
  const Array shared = load<Array>(bytes.data(), u64(h.automations.offset) + sizeof(Automation) + offsetof(Automation, lanes));
  ASSERT_EQ(shared.length, 50u);
  for (u32 a = 1; a < h.automations.count; ++a)
    for (u32 l = 0; l < 4; ++l)
      store(bytes.data(), u64(h.automations.offset) + u64(a) * sizeof(Automation) + offsetof(Automation, lanes) + l * sizeof(Array), shared);
  store(bytes.data(), offsetof(Header, hash), u32(0));

  snap::Read r(bytes);
  size_t made = 0, automations = 0;
  for (graph::Node* n : r.graph->nodes)
    for (const auto& [index, automation] : n->parameter_automation) {
      ++automations;
      for (const graph::Lane& lane : automation.lanes) made += lane.keys.size();
    }
  EXPECT_EQ(automations, 40u);
  EXPECT_GE(made, 50u) << "the first lane reads whole";
  EXPECT_LE(made, bytes.size() / sizeof(Key));
  EXPECT_TRUE(log.has(Log_Level::ERROR, "50 keys skipped"));
}

TEST(SnapshotReader, LinksGroupsNotesAndTheOffset) {
  snap::Log_Capture log;
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "Node_Kinds", .metadata = {e("pos", std::array<double, 3>{1, 2, 0})}},
             Node_Rec{.type = "Node_Combine"}};
  s.links = {{1, "Out", 2, "In"}, {1, "Out", 2, "Gone"}, {2, "Out", 1, "In A"}, {1, "Aux", 9, "In"}};
  s.groups = {{"Fire", -1, {5, 6}, {100, 50}}};
  s.notes = stream([](qse::Writer& w) {
    qse::write_array_begin(w);
    qse::write_value(w, graph::i64(3));  // not an object
    qse::write_object_begin(w);
    qse::write_tag_and_string(w, "pos");
    qse::write_value(w, std::array<double, 2>{7, 8});
    qse::write_tag_and_string(w, "size");
    qse::write_value(w, true);  // of another kind
    qse::write_tag_and_string(w, "text");
    qse::write_tag_and_string(w, "remember");
    qse::write_end(w);
    qse::write_end(w);
  });
  snap::Read r(snap::build(s), {10, 20});
  ASSERT_EQ(r.graph->nodes.size(), 2u);
  graph::Node* a = r.graph->nodes[0];
  graph::Node* b = r.graph->nodes[1];
  EXPECT_EQ(a->pos, (std::array<double, 2>{11, 22}));
  EXPECT_EQ(b->pos, (std::array<double, 2>{10, 20}));
  ASSERT_EQ(a->outputs[0]->outputs.size(), 1u);
  EXPECT_EQ(a->outputs[0]->outputs[0], b->inputs[0]);
  EXPECT_TRUE(b->outputs[0]->outputs.empty()) << "a link closing a cycle is refused";
  EXPECT_TRUE(log.has(Log_Level::ERROR, "Connection would result in a cycle"));
  ASSERT_EQ(r.graph->groups.size(), 1u);
  EXPECT_EQ(r.graph->groups[0]->comment, "Fire");
  EXPECT_EQ(r.graph->groups[0]->color_idx, -1);
  EXPECT_EQ(r.graph->groups[0]->pos, (std::array<double, 2>{15, 26}));
  EXPECT_EQ(r.graph->groups[0]->size, (std::array<double, 2>{100, 50}));
  ASSERT_EQ(r.graph->notes.size(), 1u);
  EXPECT_EQ(r.graph->notes[0]->text, "remember");
  EXPECT_EQ(r.graph->notes[0]->pos, (std::array<double, 2>{17, 28}));
  EXPECT_EQ(r.graph->notes[0]->size, (std::array<double, 2>{0, 0}));
}

TEST(SnapshotReader, NotesOfAnotherShapeAreIgnored) {
  for (const auto& notes : {stream([](qse::Writer& w) { qse::write_value(w, 1.5); }), std::vector<u8>{0x10, 0x11},
                            std::vector<u8>{0x10, 0x11, 0x0E, 0xFF, 0xFF, 0xFF, 0x7F}}) {
    Snapshot_Records s;
    s.notes = notes;
    snap::Read r(snap::build(s));
    EXPECT_LE(r.graph->notes.size(), 1u);
  }
}

// ---------------------------------------------------------------- node metadata

TEST(SnapshotNodeMetadata, GenericKeys) {
  const double nan = std::nan("");
  struct Row {
    const char* name;
    std::vector<Entry> entries;
    std::array<double, 2> pos;
    int32_t z;
    bool on;
    std::string label;
  };
  const Row rows[] = {
      {"three reals", {e("pos", std::array<double, 3>{10.5, -3, 2.9})}, {10.5, -3}, 2, true, ""},
      {"two reals", {e("pos", std::array<double, 2>{10.5, -3})}, {0, 0}, 0, true, ""},
      {"negative z", {e("pos", std::array<double, 3>{0, 0, -2.9})}, {0, 0}, -2, true, ""},
      {"NaN z", {e("pos", std::array<double, 3>{1, 1, nan})}, {1, 1}, 0, true, ""},
      {"huge z", {e("pos", std::array<double, 3>{1, 1, 1e300})}, {1, 1}, graph::Z_INDEX_LIMIT, true, ""},
      {"z past 2^31", {e("pos", std::array<double, 3>{1, 1, 3e9})}, {1, 1}, graph::Z_INDEX_LIMIT, true, ""},
      {"z below -2^31", {e("pos", std::array<double, 3>{1, 1, -3e9})}, {1, 1}, -graph::Z_INDEX_LIMIT, true, ""},
      // Without "pos" the node keeps the z order the graph gave it.
      {"visible false", {e("visible", false)}, {0, 0}, 1, false, ""},
      {"on of another kind", {e("on", graph::i64(1))}, {0, 0}, 1, false, ""},
      {"last label wins", {snap::text_entry("label", "a"), snap::text_entry("label", "b")}, {0, 0}, 1, true, "b"},
      {"label of another kind", {e("label", 2.0)}, {0, 0}, 1, true, ""},
  };
  for (const Row& row : rows) {
    Snapshot_Records s;
    s.nodes = {Node_Rec{.type = "Node_Combine", .metadata = row.entries}};
    snap::Read r(snap::build(s));
    ASSERT_EQ(r.graph->nodes.size(), 1u) << row.name;
    graph::Node* n = r.graph->nodes[0];
    EXPECT_EQ(n->pos, row.pos) << row.name;
    EXPECT_EQ(n->z_index, row.z) << row.name;
    EXPECT_EQ(n->on, row.on) << row.name;
    EXPECT_EQ(n->label, row.label) << row.name;
  }
}

// Two nodes stored in front of everything: the second is added after the
// first took the clamped order, and raising either afterwards stays in range.
TEST(SnapshotNodeMetadata, FarFrontZOrdersStayInRange) {
  Snapshot_Records s;
  for (int i = 0; i < 2; ++i)
    s.nodes.push_back(Node_Rec{.type = "Node_Combine", .metadata = {e("pos", std::array<double, 3>{0, 0, 3e9})}});
  snap::Read r(snap::build(s));
  ASSERT_EQ(r.graph->nodes.size(), 2u);
  EXPECT_EQ(r.graph->nodes[0]->z_index, graph::Z_INDEX_LIMIT);
  EXPECT_EQ(r.graph->nodes[1]->z_index, graph::Z_INDEX_LIMIT);
  // The second node was raised past the first on adding, before its own
  // stored order was read.
  EXPECT_EQ(r.graph->max_z_index, graph::Z_INDEX_LIMIT + 1);
  graph::set_active_node(r.graph.ctx, r.graph->nodes[0]);
  EXPECT_EQ(r.graph->nodes[0]->z_index, graph::Z_INDEX_LIMIT + 2);
}

TEST(SnapshotNodeMetadata, LabelOverrides) {
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "Node_Combine",
                      .metadata = {snap::text_entry("plo.3", "Heat"), snap::text_entry("plo.-1", "No"),
                                   snap::text_entry("plo.x", "No"), snap::text_entry("plo.4x", "No"),
                                   e("plo.5", 1.0)}}};
  snap::Read r(snap::build(s));
  EXPECT_EQ((r.graph->nodes[0]->parameter_label_overrides), (std::map<graph::i64, std::string>{{3, "Heat"}, {5, ""}}));
}

TEST(SnapshotNodeMetadata, RandomisationRanges) {
  auto ranges = [](qse::Writer& w, int pairs) {
    qse::write_tag_and_string(w, "ranges");
    qse::write_array_begin(w);
    for (int i = 0; i < pairs; ++i) qse::write_value(w, std::array<double, 2>{double(i), double(i) + 0.5});
    qse::write_end(w);
  };
  std::vector<u8> bytes = stream([&](qse::Writer& w) {
    qse::write_array_begin(w);
    qse::write_object_begin(w);  // ranges before the name, and six pairs
    ranges(w, 6);
    qse::write_tag_and_string(w, "name");
    qse::write_tag_and_string(w, "rgba");
    qse::write_end(w);
    qse::write_object_begin(w);  // an unknown name
    qse::write_tag_and_string(w, "name");
    qse::write_tag_and_string(w, "nothing");
    ranges(w, 1);
    qse::write_end(w);
    qse::write_object_begin(w);  // a name of another kind
    qse::write_tag_and_string(w, "name");
    qse::write_value(w, 2.0);
    qse::write_end(w);
    qse::write_value(w, 7.0);  // not an object
    qse::write_object_begin(w);
    qse::write_tag_and_string(w, "name");
    qse::write_tag_and_string(w, "real");
    qse::write_tag_and_string(w, "ranges");
    qse::write_value(w, 3.0);  // not an array
    qse::write_end(w);
    qse::write_end(w);
  });
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "Node_Kinds", .metadata = {snap::bytes_entry("parameter_randomization", bytes)}}};
  snap::Read r(snap::build(s));
  auto* n = only<Node_Kinds>(r);
  ASSERT_TRUE(n);
  ASSERT_EQ(n->parameter_randomization.size(), 2u);
  const auto& rgba = n->parameter_randomization.at(snap::P_RGBA);
  EXPECT_EQ(rgba[0], (std::array<double, 2>{0, 0.5}));
  EXPECT_EQ(rgba[3], (std::array<double, 2>{3, 3.5}));
  EXPECT_EQ(n->parameter_randomization.at(snap::P_REAL)[0], (std::array<double, 2>{0, 0}));
}

TEST(SnapshotNodeMetadata, CurveData) {
  auto reals = [](std::vector<double> v) {
    std::vector<u8> b(v.size() * 8);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  auto raw_keys = [](size_t bytes) {
    std::vector<u8> b(bytes, 0);
    for (size_t i = 0; i + 72 <= bytes; i += 72) {
      curve::Key k = snap::key(double(i) / 72, 0.5);
      std::memcpy(b.data() + i, &k, 72);
    }
    return b;
  };
  struct Row {
    const char* name;
    std::vector<Entry> entries;
    size_t keys0;
    std::optional<curve::Tangent_Mode> mode0;
    size_t keys1;  // curve 1 keeps its 2 preset keys unless replaced
  };
  const Row rows[] = {
      {"older layout, 5 positions, 4 values, Linear",
       {snap::bytes_entry("curvedata_key_positions_0", reals({0, 0.25, 0.5, 0.75, 1})),
        snap::bytes_entry("curvedata_key_values_0", reals({1, 0, 1, 0})), e("curve_data_interpolation_0", graph::i64(1))},
       4, curve::Tangent_Mode::Linear, 0},
      {"older layout, Cosine", {snap::bytes_entry("curvedata_key_positions_0", reals({0})),
                                snap::bytes_entry("curvedata_key_values_0", reals({1}))
                                , e("curve_data_interpolation_0", graph::i64(2))},
       1, curve::Tangent_Mode::Smooth, 0},
      {"older layout, missing interpolation", {snap::bytes_entry("curvedata_key_positions_0", reals({0})),
                                               snap::bytes_entry("curvedata_key_values_0", reals({1}))},
       1, curve::Tangent_Mode::Constant, 0},
      {"current layout, 144 bytes", {e("curvedata_keys_version", graph::i64(1)), snap::bytes_entry("curvedata_keys_ver_0", raw_keys(144))},
       2, curve::Tangent_Mode::Linear, 2},
      {"current layout, 150 bytes", {e("curvedata_keys_version", graph::i64(1)), snap::bytes_entry("curvedata_keys_ver_0", raw_keys(150))},
       2, std::nullopt, 2},
      {"current layout, entry of another kind: the preset's keys stay",
       {e("curvedata_keys_version", graph::i64(1)), e("curvedata_keys_ver_0", 1.0)}, 2, std::nullopt, 2},
      {"current layout, version of another kind: the preset's keys stay",
       {e("curvedata_keys_version", 1.0), snap::bytes_entry("curvedata_keys_ver_0", raw_keys(72))}, 2, std::nullopt, 2},
      {"no entries at all", {}, 0, std::nullopt, 0},
  };
  for (const Row& row : rows) {
    const int calls = snap::g_read_metadata_calls;
    Snapshot_Records s;
    s.nodes = {Node_Rec{.type = "Node_Kinds", .metadata = row.entries}};
    snap::Read r(snap::build(s));
    auto* n = only<Node_Kinds>(r);
    ASSERT_TRUE(n) << row.name;
    EXPECT_EQ(snap::g_read_metadata_calls, calls + 1) << row.name;
    EXPECT_EQ(n->curve_datas[0].keys.size(), row.keys0) << row.name;
    EXPECT_EQ(n->curve_datas[1].keys.size(), row.keys1) << row.name;
    if (row.mode0 && !n->curve_datas[0].keys.empty()) {
      EXPECT_EQ(n->curve_datas[0].keys[0]->tangents[0].mode, *row.mode0) << row.name;
      EXPECT_EQ(n->curve_datas[0].keys[0]->tangents[1].mode, *row.mode0) << row.name;
    }
  }
}

}  // namespace

namespace {

// Appending a read graph: every item moves over in read order, ids already
// A hand-made file may repeat a node id or store 0. The first record with an
// id keeps it and is the node a lookup by it finds, as a walk of the graph
// would; every later one is given a fresh id of its own, which finds it.
TEST(SnapshotReader, RepeatedNodeIdsFindTheFirstRecordsNode) {
  const struct Row {
    const char* name;
    std::vector<uint64_t> ids;
  } rows[] = {
      {"one id twice", {7, 7}},
      {"one id three times around another", {7, 9, 7, 7}},
      {"zeros", {0, 5, 0}},
      {"the largest id", {~uint64_t(0), 3, ~uint64_t(0)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Snapshot_Records s;
    for (size_t k = 0; k < row.ids.size(); ++k)
      s.nodes.push_back(Node_Rec{.type = "Node_Kinds", .id = row.ids[k],
                                 .metadata = {snap::text_entry("label", std::to_string(k))}});
    snap::Read r(snap::build(s));
    ASSERT_EQ(r.graph->nodes.size(), row.ids.size());
    std::set<uint64_t> given;
    for (size_t k = 0; k < row.ids.size(); ++k) {
      const graph::Node* n = r.graph->nodes[k];
      EXPECT_EQ(n->label, std::to_string(k));
      const bool first = row.ids[k] != 0 && std::find(row.ids.begin(), row.ids.begin() + std::ptrdiff_t(k), row.ids[k]) ==
                                                row.ids.begin() + std::ptrdiff_t(k);
      if (first) {
        EXPECT_EQ(n->id, row.ids[k]) << k;
      }
      EXPECT_NE(n->id, 0u);
      EXPECT_TRUE(given.insert(n->id).second) << k;
      EXPECT_EQ(graph::find_node_by_id(r.graph.ctx, n->id), n) << k;
    }
    for (uint64_t id : row.ids) {
      if (id == 0) continue;
      const auto at = std::find(row.ids.begin(), row.ids.end(), id) - row.ids.begin();
      EXPECT_EQ(graph::find_node_by_id(r.graph.ctx, id), r.graph->nodes[size_t(at)]) << id;
    }
    EXPECT_EQ(graph::find_node_by_id(r.graph.ctx, 0), nullptr);
  }
}

// used in the target are redrawn, the top z index covers the newcomers, and
// the read graph's record goes away without its items (ASan checks both).
TEST(SnapshotReader, AppendingMovesEveryItemAndRedrawsTakenIds) {
  snap::Graph_Owner target;
  auto* resident = snap::add<snap::Node_Combine>(target, {0, 0});
  graph::Graph_Context* read = graph::new_context(&snap::registry().registry);
  auto* a = graph::new_node<snap::Node_Combine>(&snap::registry().registry);
  auto* b = graph::new_node<snap::Node_Combine>(&snap::registry().registry);
  ASSERT_TRUE(graph::add_node_without_selecting(read, a));
  ASSERT_TRUE(graph::add_node_without_selecting(read, b));
  graph::set_node_id(read, a, resident->id);  // as a paste of a copy into its own graph
  b->z_index = 40;
  read->max_z_index = 40;
  graph::Group* group = graph::add_group_with_comment(read, "g");
  graph::Note* note = graph::add_note(read, "n");
  target->max_z_index = 3;

  reader_append_nodes_to_graph_context(target.ctx, read);
  ASSERT_EQ(target->nodes.size(), 3u);
  EXPECT_EQ(target->nodes[0], resident);
  EXPECT_EQ(target->nodes[1], a);
  EXPECT_EQ(target->nodes[2], b);
  EXPECT_NE(a->id, resident->id);
  EXPECT_NE(a->id, 0u);
  EXPECT_EQ(target->groups, (graph::Graph_Array<graph::Group*>(1, group, target->groups.get_allocator())));
  ASSERT_EQ(target->notes.size(), 1u);
  EXPECT_EQ(target->notes[0], note);
  EXPECT_EQ(target->max_z_index, 40);
  // Appending a graph to itself changes nothing and frees nothing.
  reader_append_nodes_to_graph_context(target.ctx, target.ctx);
  EXPECT_EQ(target->nodes.size(), 3u);
}

}  // namespace

// ---------------------------------------------------------------- the build allowance

namespace {

// Points the array at `field` of every node record after the first at the
// first record's: many records sharing one piece of content, as a hostile
// file may have them.
void share_node_field(std::vector<u8>& bytes, size_t field) {
  const Header h = load<Header>(bytes.data(), 0);
  const u64 first = u64(h.nodes.offset) + sizeof(Node);
  const Array shared = load<Array>(bytes.data(), first + field);
  for (u32 k = 2; k < h.nodes.count; ++k) store(bytes.data(), u64(h.nodes.offset) + u64(k) * sizeof(Node) + field, shared);
  store(bytes.data(), offsetof(Header, hash), u32(0));
}

std::vector<u8> reals_bytes(size_t n) {
  std::vector<u8> b(n * 8);
  for (size_t i = 0; i < n; ++i) {
    const double x = double(n - i);  // stored out of order
    std::memcpy(b.data() + i * 8, &x, 8);
  }
  return b;
}

}  // namespace

// Records that share one text, array or list each count it: a file whose
// read would build more than its allowance is refused whole, with a log line
// that names the limit, while the same layout with a few records reads.
// (Texts that many records name have repeat bytes of their own: below.)
TEST(SnapshotBuildAllowance, SharedContentPastTheAllowanceIsRefused) {
  const std::string text(16 * 1024, 't');
  struct Row {
    const char* name;
    std::function<std::vector<u8>(uint32_t)> file;  // with that many sharing records
    uint32_t refused;  // a count that passes the allowance
  };
  const Row rows[] = {
      {"nodes sharing one metadata list with a byte array",
       [&](uint32_t n) {
         Snapshot_Records s;
         for (uint32_t i = 0; i < n; ++i)
           s.nodes.push_back(Node_Rec{.type = "Node_Kinds", .metadata = {snap::bytes_entry("vectors", i == 0 ? std::vector<u8>(text.size()) : std::vector<u8>{})}});
         std::vector<u8> b = snap::build(s);
         share_node_field(b, offsetof(Node, metadata));
         return b;
       },
       200},
      {"nodes sharing one favourites list",
       [&](uint32_t n) {
         Snapshot_Records s;
         for (uint32_t i = 0; i < n; ++i)
           s.nodes.push_back(Node_Rec{.type = "Node_Kinds", .favorites = std::vector<u32>(i == 0 ? 4096 : 1, 0)});
         std::vector<u8> b = snap::build(s);
         share_node_field(b, offsetof(Node, favorites));
         return b;
       },
       200},
      {"nodes sharing one list of 600 entries a node type builds from",
       [&](uint32_t n) {
         Snapshot_Records s;
         for (uint32_t i = 0; i < n; ++i) {
           std::vector<Entry> entries;
           for (int k = 0; k < (i == 0 ? 600 : 1); ++k) entries.push_back(e(fmt::format("row.{}.active", k), true));
           s.nodes.push_back(Node_Rec{.type = "Node_Kinds", .metadata = entries});
         }
         std::vector<u8> b = snap::build(s);
         share_node_field(b, offsetof(Node, metadata));
         return b;
       },
       20},
      {"nodes sharing older curve data of 2,000 keys",
       [&](uint32_t n) {
         Snapshot_Records s;
         for (uint32_t i = 0; i < n; ++i)
           s.nodes.push_back(Node_Rec{.type = "Node_Kinds",
                                      .metadata = {snap::bytes_entry("curvedata_key_positions_0", i == 0 ? reals_bytes(2000) : std::vector<u8>{}),
                                                   snap::bytes_entry("curvedata_key_values_0", i == 0 ? reals_bytes(2000) : std::vector<u8>{})}});
         std::vector<u8> b = snap::build(s);
         share_node_field(b, offsetof(Node, metadata));
         return b;
       },
       20},
  };
  for (const Row& row : rows) {
    {
      const std::vector<u8> few = row.file(2);
      Reader r;
      ASSERT_EQ(reader_init_from_bytes(&r, few), Reader_Error::None) << row.name;
      std::string message;
      const Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, &message, {0, 0});
      EXPECT_EQ(res.error, Reader_Error::None) << row.name;
      snap::Graph_Owner owner(res.graph);
      EXPECT_NE(res.graph, nullptr) << row.name;
    }
    snap::Log_Capture log;
    const std::vector<u8> many = row.file(row.refused);
    EXPECT_LT(many.size(), 64u * 1024) << row.name << ": a small file";
    Reader r;
    ASSERT_EQ(reader_init_from_bytes(&r, many), Reader_Error::None) << row.name;
    std::string message = "left from before";
    const Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, &message, {0, 0});
    EXPECT_EQ(res.error, Reader_Error::Over_Budget) << row.name;
    EXPECT_EQ(res.graph, nullptr) << row.name;
    EXPECT_EQ(message, "") << row.name;
    EXPECT_TRUE(log.has(Log_Level::ERROR, fmt::format("file refused: reading its {} bytes would build more than {} bytes",
                                                      many.size(), build_allowance(many.size()))))
        << row.name;
    if (res.graph) graph::delete_context(res.graph, true);
  }
}

// Older versions stored each text once however many labels, parameters,
// groups and notes used it. Such a project reads back whole: the further
// uses of a text draw on repeat bytes of their own, past the allowance. A
// file whose repeats pass those and the allowance as well is refused.
TEST(SnapshotBuildAllowance, TextsStoredOnceForManyRecordsReadWithinTheirRepeatBytes) {
  struct Row {
    const char* name;
    std::function<std::vector<u8>(uint32_t, const std::string&)> file;  // n records sharing the text
    std::function<size_t(const graph::Graph_Context&, const std::string&)> holding;  // records holding it
  };
  const auto nodes_holding = [](const graph::Graph_Context& g, const std::string& text, auto field) {
    size_t n = 0;
    for (graph::Node* node : g.nodes) n += field(static_cast<Node_Kinds*>(node)) == text;
    return n;
  };
  const Row rows[] = {
      {"labels",
       [](uint32_t n, const std::string& text) {
         Snapshot_Records s;
         for (uint32_t i = 0; i < n; ++i) s.nodes.push_back(Node_Rec{.type = "Node_Kinds", .metadata = {snap::text_entry("label", text)}});
         return snap::build(s);
       },
       [&](const graph::Graph_Context& g, const std::string& text) {
         return nodes_holding(g, text, [](Node_Kinds* k) { return k->label; });
       }},
      {"label overrides of one node",
       [](uint32_t n, const std::string& text) {
         Snapshot_Records s;
         Node_Rec node{.type = "Node_Kinds"};
         for (uint32_t i = 0; i < n; ++i) node.metadata.push_back(snap::text_entry(fmt::format("plo.{}", i), text));
         s.nodes.push_back(node);
         return snap::build(s);
       },
       [](const graph::Graph_Context& g, const std::string& text) {
         size_t n = 0;
         for (graph::Node* node : g.nodes)
           for (const auto& [index, label] : node->parameter_label_overrides) n += label == text;
         return n;
       }},
      {"text parameters",
       [](uint32_t n, const std::string& text) {
         Snapshot_Records s;
         for (uint32_t i = 0; i < n; ++i) {
           s.nodes.push_back(Node_Rec{.type = "Node_Kinds", .parameters = {i + 1}});
           s.parameters.push_back(Param_Rec{.node = i + 1, .name = "text", .tag = 13, .text = text});
         }
         return snap::build(s);
       },
       [&](const graph::Graph_Context& g, const std::string& text) {
         return nodes_holding(g, text, [](Node_Kinds* k) { return k->text; });
       }},
      {"group comments",
       [](uint32_t n, const std::string& text) {
         Snapshot_Records s;
         s.groups.assign(n, snap::Group_Rec{.comment = text});
         return snap::build(s);
       },
       [](const graph::Graph_Context& g, const std::string& text) {
         size_t n = 0;
         for (graph::Group* group : g.groups) n += group->comment == text;
         return n;
       }},
      {"notes referring back to one text",
       [](uint32_t n, const std::string& text) {
         Snapshot_Records s;
         s.notes = stream([&](qse::Writer& w) {
           qse::write_array_begin(w);
           for (uint32_t i = 0; i < n; ++i) {
             qse::write_object_begin(w);
             qse::write_tag_and_string(w, "text");
             qse::write_tag_and_string(w, text);
             qse::write_end(w);
           }
           qse::write_end(w);
         });
         return snap::build(s);
       },
       [](const graph::Graph_Context& g, const std::string& text) {
         size_t n = 0;
         for (graph::Note* note : g.notes) n += note->text == text;
         return n;
       }},
  };
  for (const Row& row : rows) {
    {
      // 200 records sharing a 64 KB text: 13 MB from a file of at most
      // 100 KB (whose records' nodes it allows).
      const std::string text = std::string(64 * 1024 - 1, 'n') + "!";
      const std::vector<u8> bytes = row.file(200, text);
      EXPECT_GT(200 * text.size(), build_allowance(bytes.size())) << row.name << ": more than the allowance alone";
      Reader r;
      ASSERT_EQ(reader_init_from_bytes(&r, bytes), Reader_Error::None) << row.name;
      const Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, nullptr, {0, 0});
      EXPECT_EQ(res.error, Reader_Error::None) << row.name;
      snap::Graph_Owner owner(res.graph);
      ASSERT_NE(res.graph, nullptr) << row.name;
      EXPECT_EQ(row.holding(*res.graph, text), 200u) << row.name;
    }
    snap::Log_Capture log;
    // 120 uses of a 1 MiB text: past the repeat bytes and the allowance,
    // though the records' nodes alone are within it.
    const std::string text(1024 * 1024, 'r');
    const std::vector<u8> bytes = row.file(120, text);
    ASSERT_GT(120 * text.size(), TEXT_REPEAT_BYTES + build_allowance(bytes.size())) << row.name;
    ASSERT_LT(120 * node_read_bytes(&snap::registry().registry, graph::type_of<Node_Kinds>()), build_allowance(bytes.size()));
    Reader r;
    ASSERT_EQ(reader_init_from_bytes(&r, bytes), Reader_Error::None) << row.name;
    const Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, nullptr, {0, 0});
    EXPECT_EQ(res.error, Reader_Error::Over_Budget) << row.name;
    EXPECT_EQ(res.graph, nullptr) << row.name;
    EXPECT_TRUE(log.has(Log_Level::ERROR, "file refused")) << row.name;
    if (res.graph) graph::delete_context(res.graph, true);
  }
}

// Every copy of a text a read builds counts twice, the record's and the
// first undo step's, which writes the graph as read: labels that all name
// one 64 KB text read back while both copies of each fit the repeat bytes,
// and are refused once they do not, though one copy of each would fit.
TEST(SnapshotBuildAllowance, EachCopyOfATextCountsForTheUndoStepToo) {
  const std::string text(64 * 1024, 'u');
  struct Row {
    uint32_t labels;
    Reader_Error error;
  } rows[] = {{400, Reader_Error::None}, {700, Reader_Error::Over_Budget}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.labels);
    Snapshot_Records s;
    for (uint32_t i = 0; i < row.labels; ++i)
      s.nodes.push_back(Node_Rec{.type = "Node_Kinds", .metadata = {snap::text_entry("label", text)}});
    const std::vector<u8> bytes = snap::build(s);
    const u64 one_copy_each = u64(row.labels) * text.size();
    ASSERT_LT(one_copy_each, TEXT_REPEAT_BYTES + build_allowance(bytes.size()));
    snap::Log_Capture log;
    Reader r;
    ASSERT_EQ(reader_init_from_bytes(&r, bytes), Reader_Error::None);
    const Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, nullptr, {0, 0});
    snap::Graph_Owner owner(res.graph);
    EXPECT_EQ(res.error, row.error);
    if (row.error == Reader_Error::None) {
      ASSERT_NE(res.graph, nullptr);
      EXPECT_EQ(res.graph->nodes.size(), row.labels);
      EXPECT_EQ(TEXT_REPEAT_BYTES - r.repeat_bytes_left, TEXT_COPIES_BUILT * (one_copy_each - text.size()));
    } else {
      EXPECT_EQ(res.graph, nullptr);
      EXPECT_TRUE(log.has(Log_Level::ERROR, fmt::format("would build more than {} bytes", build_allowance(bytes.size()))));
      EXPECT_TRUE(log.has(Log_Level::ERROR, fmt::format("and {} bytes more of texts that several records share",
                                                        TEXT_REPEAT_BYTES)));
    }
  }
}

// Math nodes whose expressions all name one 32 KB text, stored once as a
// project file may store it or once per expression as an undo entry stores
// it: the read parses the text once, into the program the nodes then run
// (equal texts share one program wherever the file stores them), and counts
// that program once; evaluating the nodes parses nothing again and holds
// nothing more.
TEST(SnapshotBuildAllowance, ExpressionsSharingOneTextAreParsedOnceAndCountOneProgram) {
  graph::Registry registry;
  graph::registry_init(&registry, nullptr);
  graph::registry_add_node(&registry, graph::type_of<graph::Node_Math>(), graph::node_math_info());
  std::string text = "t";
  while (text.size() + 4 <= 32 * 1024) text += "+0.5";
  const uint32_t nodes = 100;
  struct Row {
    const char* name;
    std::vector<u8> bytes;
  };
  std::vector<Row> rows;
  {
    Snapshot_Records s;
    for (uint32_t i = 0; i < nodes; ++i) {
      s.nodes.push_back(Node_Rec{.type = "Node_Math", .parameters = {3 * i + 1, 3 * i + 2, 3 * i + 3}});
      for (int k = 0; k < 3; ++k)
        s.parameters.push_back(Param_Rec{.node = i + 1, .name = fmt::format("expressions.{}", k), .tag = 13, .text = text});
    }
    rows.push_back({"the text stored once", snap::build(s)});
    EXPECT_LT(rows.back().bytes.size(), 64u * 1024);
  }
  {
    graph::Graph_Context* ctx = graph::new_context(&registry);
    for (uint32_t i = 0; i < nodes; ++i) {
      auto* n = graph::new_node<graph::Node_Math>(&registry);
      n->expressions = {text, text, text};
      ASSERT_TRUE(graph::add_node_without_selecting(ctx, n));
    }
    const auto undo = write_graph_snapshot(&registry, {ctx->nodes, ctx->groups, ctx->notes}, Snapshot_Use::Undo);
    ASSERT_TRUE(undo);
    rows.push_back({"a copy of the text for each expression", std::vector<u8>(undo->begin(), undo->end())});
    free_snapshot(*undo, heap_allocator());
    graph::delete_context(ctx, true);
    EXPECT_GT(rows.back().bytes.size(), 3 * nodes * text.size());
  }
  const u64 node_bytes = node_read_bytes(&registry, graph::type_of<graph::Node_Math>());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const u64 programs = graph::math_programs_held();
    const u64 held = graph::math_program_bytes_held();
    const u64 parsed = expr_lang::texts_parsed();
    Reader r;
    ASSERT_EQ(reader_init_from_bytes(&r, row.bytes), Reader_Error::None);
    const Graph_Result res = reader_to_graph_context(&r, &registry, nullptr, {0, 0});
    ASSERT_EQ(res.error, Reader_Error::None);
    ASSERT_NE(res.graph, nullptr);
    ASSERT_EQ(res.graph->nodes.size(), nodes);
    EXPECT_EQ(expr_lang::texts_parsed() - parsed, 1u);
    EXPECT_EQ(graph::math_programs_held() - programs, 1u);
    const u64 program = graph::math_program_bytes_held() - held;
    EXPECT_GT(program, 4 * text.size());  // the steps of a long sum
    // The read's charge: the nodes, each copy of the text twice (the
    // repeats of a text stored once are drawn from the repeat bytes), the
    // names and index lists, and the one program.
    const u64 charged = build_allowance(row.bytes.size()) - r.bytes_left;
    const u64 repeats = TEXT_REPEAT_BYTES - r.repeat_bytes_left;
    EXPECT_GE(charged + repeats, nodes * node_bytes + TEXT_COPIES_BUILT * 3 * nodes * text.size() + program);
    EXPECT_LT(charged + repeats, nodes * node_bytes + TEXT_COPIES_BUILT * 3 * nodes * text.size() + 2 * program);
    const double value = 0.25 + 0.5 * double((text.size() - 1) / 4);
    for (graph::Node* n : res.graph->nodes)
      EXPECT_EQ(graph::node_math_modulator_output(n, 0.25), (graph::Signal{value, value, value}));
    EXPECT_EQ(expr_lang::texts_parsed() - parsed, 1u);
    EXPECT_EQ(graph::math_programs_held() - programs, 1u);
    EXPECT_EQ(graph::math_program_bytes_held() - held, program);
    graph::delete_context(res.graph, true);
    EXPECT_EQ(graph::math_programs_held(), programs);
  }
  graph::registry_fini(&registry);
}

// Each read of one reader gets the whole allowance again: an undo entry or
// a clipboard copy read twice reads the same both times.
TEST(SnapshotBuildAllowance, EachReadGetsTheWholeAllowance) {
  Snapshot_Records s;
  const std::string text(64 * 1024, 't');
  for (uint32_t i = 0; i < 30; ++i) s.nodes.push_back(Node_Rec{.type = "Node_Kinds", .metadata = {snap::text_entry("label", text)}});
  const std::vector<u8> bytes = snap::build(s);
  ASSERT_GT(2 * 30 * text.size(), build_allowance(bytes.size())) << "one read takes over half the allowance";
  Reader r;
  ASSERT_EQ(reader_init_from_bytes(&r, bytes), Reader_Error::None);
  for (int round = 0; round < 3; ++round) {
    const Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, nullptr, {0, 0});
    ASSERT_EQ(res.error, Reader_Error::None) << round;
    snap::Graph_Owner owner(res.graph);
    EXPECT_EQ(owner->nodes.size(), 30u);
  }
}

// Older curve data is put in position order once, with the handles the keys
// get when added one by one.
TEST(SnapshotNodeMetadata, OlderCurveDataIsSortedWithAutomaticHandles) {
  const std::vector<double> xs = {3, 1, std::nan(""), 2, 0};
  const std::vector<double> ys = {30, 10, 99, 20, 0};
  auto bytes = [](const std::vector<double>& v) {
    std::vector<u8> b(v.size() * 8);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  snap::Log_Capture log;
  Snapshot_Records s;
  s.nodes = {Node_Rec{.type = "Node_Kinds",
                      .metadata = {snap::bytes_entry("curvedata_key_positions_0", bytes(xs)),
                                   snap::bytes_entry("curvedata_key_values_0", bytes(ys)), e("curve_data_interpolation_0", graph::i64(7))}}};
  snap::Read r(snap::build(s));
  auto* n = only<Node_Kinds>(r);
  ASSERT_TRUE(n);
  curve::Key_Array expected;
  for (size_t j = 0; j < xs.size(); ++j)
    if (!std::isnan(xs[j])) curve::add_key_to_array(expected, false, xs[j], ys[j]);
  const curve::Key_Array& got = n->curve_datas[0].keys;
  ASSERT_EQ(got.size(), expected.size());
  for (size_t j = 0; j < got.size(); ++j) {
    EXPECT_EQ(got[j]->position, double(j));
    EXPECT_EQ(std::memcmp(got[j], expected[j], sizeof(curve::Key)), 0) << j;
  }
  curve::delete_keys_array(expected);
  EXPECT_TRUE(log.has(Log_Level::ERROR, "1 curve keys without a position skipped"));
}

// A stored value past a bound its parameter's kind lets no value pass is
// clamped to it, with one line naming node, parameter and value; past a bound
// values may pass, the value stays and the bounds widen.
TEST(SnapshotReader, StoredValuesPastAFixedBoundAreClamped) {
  const struct Row {
    const char* type;
    const char* parameter;
    double stored;
    double read;
    bool clamped;
  } rows[] = {
      {"Node_Volume", "modulations.0.noise_seed", 1e9, 100, true},  // neither bound may be passed
      {"Node_Volume", "modulations.0.noise_seed", -5, 0, true},
      {"Node_Volume", "modulations.1.noise_seed", 500, 100, true},  // only the lower one may
      {"Node_Volume", "modulations.1.noise_seed", -5, -5, false},
      {"Node_Camera", "exposed.yaw", 400, 400, false},  // both may
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.parameter << " " << row.stored);
    snap::Log_Capture log;
    Snapshot_Records s;
    s.nodes = {Node_Rec{.type = row.type, .id = 7, .parameters = {1}}};
    s.parameters = {Param_Rec{.node = 1, .name = row.parameter, .tag = 9, .reals = {row.stored}}};
    snap::Read r(snap::build(s));
    ASSERT_EQ(r.graph->nodes.size(), 1u);
    graph::Node* node = r.graph->nodes[0];
    const int64_t i = node->info->parameter_name_map.at(row.parameter);
    EXPECT_EQ(*static_cast<const double*>(graph::get_parameter_ptr(node, i)), row.read);
    const std::array<f64, 2> bounds = graph::get_parameter_bounds(node, i);
    EXPECT_TRUE(bounds[0] <= row.read && row.read <= bounds[1]);
    EXPECT_EQ(log.has(Log_Level::ERROR, fmt::format("serialization: {} node 7 parameter {}: value {} clamped to {}",
                                                    node->info->label, row.parameter, row.stored, row.read)),
              row.clamped);
  }
}

// Stored bounds overrides load as stored, also past a bound the parameter's
// kind lets no value pass (0 to 100 here): the keys and modulation amounts
// are normalised to them. What each key and amount gives is what it gave
// before such bounds were checked at all (`before`), except that a value
// past the fixed bound now stops at it; the log says so once per parameter,
// with how many keys land on the bound. A project saved after loading reads
// back the same.
TEST(SnapshotReader, StoredBoundsKeepWhatTheirKeysAndModulationMean) {
  // Keys at 0, 1 and 2 s of 0.25, 0.5 and 0.75 (Linear), sampled at these
  // times; a modulation amount m drives the same normalised (m + 1) / 2.
  constexpr double times[] = {0, 0.5, 1, 1.5, 2};
  constexpr double normalised[] = {0.25, 0.375, 0.5, 0.625, 0.75};
  constexpr double both[] = {0, 100}, upper[] = {-1e308, 100};  // what the kind fixes
  const struct Row {
    const char* parameter;
    const double* fixed;
    std::array<double, 2> stored;
    std::array<double, 5> before;  // what each sample gave before
    std::array<double, 5> now;
    const char* said;  // the log's count of keys that land on a bound, or none
  } rows[] = {
      // Past the upper fixed bound: 0.75 gave 150.
      {"modulations.0.noise_seed", both, {0, 200}, {50, 75, 100, 125, 150}, {50, 75, 100, 100, 100}, "1 of 3"},
      // Past the lower one: 0.25 gave -50.
      {"modulations.0.noise_seed", both, {-100, 100}, {-50, -25, 0, 25, 50}, {0, 0, 0, 25, 50}, "1 of 3"},
      {"modulations.0.noise_seed",
       both,
       {-1e300, 1e300},
       {-5e299, -2.5e299, 0, 2.5e299, 5e299},
       {0, 0, 0, 100, 100},
       "2 of 3"},
      {"modulations.0.noise_seed",
       both,
       {20, 40},
       {25, 27.5, 30, 32.5, 35},
       {25, 27.5, 30, 32.5, 35},
       nullptr},  // inside
      {"modulations.0.noise_seed", both, {0, 100}, {25, 37.5, 50, 62.5, 75}, {25, 37.5, 50, 62.5, 75}, nullptr},  // on
      // Only the upper bound is fixed: below the lower one values pass.
      {"modulations.1.noise_seed",
       upper,
       {-100, 200},
       {-25, 12.5, 50, 87.5, 125},
       {-25, 12.5, 50, 87.5, 100},
       "1 of 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.parameter << " [" << row.stored[0] << ", " << row.stored[1] << "]");
    snap::Log_Capture log;
    Snapshot_Records s;
    s.nodes = {Node_Rec{
        .type = "Node_Volume", .id = 7, .parameters = {1}, .bounds = {{1, 0, {row.stored[0], row.stored[1]}}}}};
    // A value inside every range here, so that no bound widens to take it in.
    s.parameters = {Param_Rec{.node = 1, .name = row.parameter, .tag = 9, .reals = {30}, .override_ = 1}};
    s.automations = {
        {.parameter = 1, .lanes = {{{snap::key(0, 0.25), snap::key(1, 0.5), snap::key(2, 0.75)}, {}, {}, {}}}}};
    snap::Read first(snap::build(s));
    ASSERT_EQ(first.graph->nodes.size(), 1u);
    // Saved as it was read and read again: the same bounds, keys and values.
    snap::Read again(snap::snapshot_of(first.graph.ctx));
    ASSERT_EQ(again.graph->nodes.size(), 1u);
    for (graph::Graph_Context* g : {first.graph.ctx, again.graph.ctx}) {
      graph::Node* node = g->nodes[0];
      const int64_t i = node->info->parameter_name_map.at(row.parameter);
      EXPECT_EQ(graph::get_parameter_bounds(node, i), row.stored);
      auto* value = static_cast<double*>(graph::get_parameter_ptr(node, i));
      for (size_t k = 0; k < std::size(times); ++k) {
        SCOPED_TRACE(times[k]);
        // The only change from before: a value past the fixed bound stops at it.
        EXPECT_EQ(row.now[k], std::clamp(row.before[k], row.fixed[0], row.fixed[1]));
        graph::apply_automation_at_time(g, times[k]);
        EXPECT_DOUBLE_EQ(*value, row.now[k]);
        *value = -12345;
        graph::set_component_from_normalized_f64(node, i, 0, normalised[k]);
        EXPECT_DOUBLE_EQ(*value, row.now[k]);
      }
    }
    size_t lines = 0;
    for (const auto& line : log.lines)
      lines += line.text.find("kept; the values they drive stop within") != std::string::npos;
    EXPECT_EQ(lines, row.said ? 2u : 0u);  // once for each of the two reads
    if (row.said) {
      // A warning: the file's bounds are kept, nothing of it is lost.
      EXPECT_TRUE(
          log.has(Log_Level::WARNING,
                  fmt::format("serialization: Volume node 7 parameter {}: bounds [{}, {}] kept; the values they "
                              "drive stop within [{}, {}] ({} keys stop at a bound)",
                              row.parameter, row.stored[0], row.stored[1], std::max(row.stored[0], row.fixed[0]),
                              std::min(row.stored[1], row.fixed[1]), row.said)));
    }
  }
}

// Records of a kind past its instance limit and the surplus a read allows
// make no node, and the line that says so is said once with a count.
TEST(SnapshotReader, NodesPastTheirKindsLimitAreSkipped) {
  snap::Log_Capture log;
  Snapshot_Records s;
  for (int i = 0; i < 3000; ++i) s.nodes.push_back(Node_Rec{.type = "Node_Volume"});
  s.nodes.push_back(Node_Rec{.type = "Node_Kinds"});
  snap::Read r(snap::build(s));
  // The one the kind allows and the disabled surplus a paste can leave.
  const size_t kept = 1 + SURPLUS_INSTANCES_READ;
  ASSERT_EQ(r.graph->nodes.size(), kept + 1);
  for (size_t i = 0; i < kept; ++i) EXPECT_NE(graph::node_if<snap::Node_Volume>(r.graph->nodes[i]), nullptr) << i;
  EXPECT_NE(graph::node_if<Node_Kinds>(r.graph->nodes[kept]), nullptr);
  const std::string line = "serialization: a node of type Node_Volume skipped: There can only be a maximum of 1 Volume node";
  size_t said = 0;
  for (const auto& l : log.lines) said += l.text.find(line) != std::string::npos;
  EXPECT_EQ(said, 2u);
  EXPECT_TRUE(log.has(Log_Level::ERROR, fmt::format("{} ({} more times)", line, 3000 - kept - 1)));
}

// A line the reader would say for every byte of a stream that every node
// shares is said once, and once more with its count.
TEST(SnapshotReader, RepeatedLinesAreSaidOnceWithACount) {
  snap::Log_Capture log;
  Snapshot_Records s;
  const std::vector<u8> unknown_tags = stream([](qse::Writer& w) {
    qse::write_array_begin(w);
    const std::vector<u8> junk(500, 0xEE);
    qse::write_raw_bytes(w, junk);
  });
  // A kind whose nodes cost less than their records' share of the
  // allowance: the shared list, not the nodes, is what the file repeats.
  for (int i = 0; i < 200; ++i)
    s.nodes.push_back(Node_Rec{.type = "Node_Combine",
                               .metadata = {snap::bytes_entry("parameter_randomization", i == 0 ? unknown_tags : std::vector<u8>{})}});
  std::vector<u8> b = snap::build(s);
  share_node_field(b, offsetof(Node, metadata));
  snap::Read r(b);
  EXPECT_EQ(r.graph->nodes.size(), 200u);
  size_t said = 0;
  for (const auto& l : log.lines) said += l.text.find("parameter_randomization element is not an object") != std::string::npos;
  EXPECT_EQ(said, 2u);
  EXPECT_TRUE(log.has(Log_Level::ERROR, "serialization: parameter_randomization element is not an object (199 more times)"));
}
