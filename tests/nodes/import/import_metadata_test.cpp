// The Import node's metadata entries: the writer's order, the tolerant
// reader, random entry lists, and a project round trip through the snapshot
// writer and reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "fake_assets.h"
#include "graph/metadata.h"
#include "serialize/reader.h"
#include "serialize/writer.h"
#include "support/test_support.h"

namespace {

using namespace nodes;
using graph::i64;
using graph::Metadata_Entry;
using graph::Metadata_Entry_Value;
using Strings = std::vector<std::string>;

using Import_Metadata = Fake_Assets;

// Copies the labels out in pin order, so a list taken before a save or a change can still be
// compared after the pins themselves are gone.
Strings labels(const std::vector<graph::Output_Pin*>& pins) {
  Strings out;
  for (const graph::Output_Pin* p : pins) out.push_back(p->info->label);
  return out;
}

// Runs the kind's own writer through the node's vtable, with a fresh handler so that nothing from
// an earlier call is mixed in. Text values are string_views and the handler is gone on return, so
// the text they point at has to live outside it; read the result before changing the node.
std::vector<Metadata_Entry> written(graph::Node* n) {
  graph::Metadata_Handler h;
  n->info->vtable.write_metadata(n, &h);
  return h.entries;
}

// Drops the values and keeps order and duplicates, so one comparison checks which entries were
// written and in what sequence.
Strings keys(const std::vector<Metadata_Entry>& entries) {
  Strings out;
  for (const Metadata_Entry& e : entries) out.emplace_back(e.key);
  return out;
}

// The node is filled in an order that differs from the expected one, so the test fails if the
// writer merely follows the order of the calls.
TEST_F(Import_Metadata, WriterOrder) {
  auto* n = add<Node_Import>();
  EXPECT_EQ(keys(written(n)), Strings{"animation_index"}) << "no pins, empty masks";

  // Bones are set before meshes and mask 2 before mask 0, yet the mesh flags of all masks come
  // first, by mask number, and the bone flags follow. The key 18446744073709551615 is 2^64 - 1,
  // the largest u64, so it has to be printed unsigned.
  n->mask_bones[0][9] = true;
  n->mask_meshes[2][18446744073709551615ull] = false;
  n->mask_meshes[0][4] = true;
  // Added as bone, mesh, bone, camera; written as cameras, bones, meshes. The number in a key
  // counts within its own group, so "knee" is bone_pins.1 although it is the third pin added.
  node_import_add_bone_pin(n, 5, "hip");
  node_import_add_mesh_pin(n, 1, "body");
  node_import_add_bone_pin(n, 6, "knee");
  node_import_add_camera_pin(n, "Shot");
  n->animation_index = 2;
  const std::vector<Metadata_Entry> e = written(n);
  // A camera pin gives one entry, a bone or mesh pin two, the name before the index: 3 mask
  // entries + 1 camera + 4 bone + 2 mesh + 1 animation_index = 11, which makes e[10] the last one
  // below.
  EXPECT_EQ(keys(e), (Strings{"masks.0.meshes.4", "masks.2.meshes.18446744073709551615", "masks.0.bones.9",
                              "camera_pins.0", "bone_pins.0.name", "bone_pins.0.index", "bone_pins.1.name",
                              "bone_pins.1.index", "mesh_pins.0.name", "mesh_pins.0.index", "animation_index"}));
  // std::get throws when the variant holds another alternative, so these lines check the form of
  // each value as well as its content.
  EXPECT_EQ(std::get<bool>(e[1].value), false) << "entries whose flag is false are written too";
  EXPECT_EQ(std::get<std::string_view>(e[3].value), "Shot");
  EXPECT_EQ(std::get<std::string_view>(e[6].value), "knee");
  EXPECT_EQ(std::get<i64>(e[7].value), 6);
  EXPECT_EQ(std::get<i64>(e[10].value), 2);
}

// A node read from these entries.
struct Read_Case {
  // Shown in the failure message, since all rows share the same expectations.
  const char* what;
  std::vector<Metadata_Entry> entries;
  // Expected pin labels per group, in pin order.
  Strings cameras, bones, meshes;
  // Runs parallel to the labels: entry i is the bone or mesh behind pin i.
  std::vector<i64> bone_indices, mesh_indices;
};

TEST_F(Import_Metadata, TolerantReader) {
  using V = Metadata_Entry_Value;
  // Entries with the same place number are gathered into one record, and pins come out by
  // ascending place, not by entry order: bone_pins.1.index = 2 listed before bone_pins.0.index = 3
  // gives the indices {3, 2}. The index entry decides whether a pin exists; the name only labels
  // it. A place of 2^64 - 1 still parses, while 2^64 is out of range and its entry is dropped.
  const Read_Case cases[] = {
      {"index before name", {{"bone_pins.0.index", V(i64(4))}, {"bone_pins.0.name", V(std::string_view("hip"))}},
       {}, {"hip"}, {}, {4}, {}},
      {"only an index: the default name",
       {{"bone_pins.2.index", V(i64(5))}}, {}, {"(unnamed)"}, {}, {5}, {}},
      {"a name without an index makes no pin", {{"bone_pins.0.name", V(std::string_view("hip"))}}, {}, {}, {}, {}, {}},
      {"a negative index makes no pin", {{"mesh_pins.0.index", V(i64(-5))}}, {}, {}, {}, {}, {}},
      {"camera pins in entry order, the number unused",
       {{"camera_pins.7", V(std::string_view("late"))}, {"camera_pins.x", V(std::string_view("letter"))},
        {"camera_pins.0", V(i64(1))}, {"camera_pins.-1", V(std::string_view("minus"))},
        {"camera_pins.0", V(std::string_view("first"))}},
       {"late", "first"}, {}, {}, {}, {}},
      {"bones before meshes, both after cameras",
       {{"mesh_pins.0.index", V(i64(1))}, {"bone_pins.1.index", V(i64(2))}, {"camera_pins.0", V(std::string_view("c"))},
        {"bone_pins.0.index", V(i64(3))}, {"mesh_pins.0.name", V(std::string_view("m"))}},
       {"c"}, {"(unnamed)", "(unnamed)"}, {"m"}, {3, 2}, {1}},
      {"the largest place costs one record",
       {{"bone_pins.18446744073709551615.index", V(i64(1))}, {"bone_pins.18446744073709551616.index", V(i64(2))}},
       {}, {"(unnamed)"}, {}, {1}, {}},
      {"odd fields and value forms",
       {{"bone_pins.0", V(i64(1))}, {"bone_pins.0.size", V(i64(1))}, {"bone_pins.0.index", V(1.5)},
        {"bone_pins.+1.index", V(i64(1))}, {"bone_pins. 1.index", V(i64(1))}, {"bonepins", V(i64(1))},
        {"other.0", V(i64(1))}, {"", V()}},
       {}, {}, {}, {}, {}},
  };
  for (const Read_Case& c : cases) {
    // A new node for each row, because pins read for one row would otherwise count in the next.
    auto* n = add<Node_Import>();
    graph::Metadata_Handler h;
    h.entries = c.entries;
    n->info->vtable.read_metadata(n, &h);
    EXPECT_EQ(labels(n->camera_pins), c.cameras) << c.what;
    EXPECT_EQ(labels(n->bone_pins), c.bones) << c.what;
    EXPECT_EQ(labels(n->mesh_pins), c.meshes) << c.what;
    EXPECT_EQ(n->bone_indices, c.bone_indices) << c.what;
    EXPECT_EQ(n->mesh_indices, c.mesh_indices) << c.what;
    // The output list: static pins, cameras, bones, sub-meshes.
    Strings expected{"Geometry", "Mask 1", "Mask 2", "Mask 3", "Mask 4", "Transform"};
    // The six static labels stay in front, and each group is appended whole, so a pin missing from
    // the output list or put in the wrong group shows up here even if the group vectors are right.
    for (const Strings* s : {&c.cameras, &c.bones, &c.meshes}) expected.insert(expected.end(), s->begin(), s->end());
    EXPECT_EQ(labels(n->outputs), expected) << c.what;
  }
}

TEST_F(Import_Metadata, MasksAndAnimationIndex) {
  using V = Metadata_Entry_Value;
  auto* n = add<Node_Import>();
  graph::Metadata_Handler h;
  // Masks run from 0 to 3, so 4 and -1 match none. An extra part (5.6), an unknown field (faces),
  // a missing number and an integer in place of a bool each cause the entry to be skipped without
  // disturbing its neighbours.
  h.entries = {
      {"masks.1.meshes.7", V(true)},   {"masks.1.meshes.7", V(false)},  {"masks.3.bones.2", V(true)},
      {"masks.4.meshes.1", V(true)},   {"masks.-1.meshes.1", V(true)},  {"masks.0.meshes.5.6", V(true)},
      {"masks.0.meshes.1", V(i64(1))}, {"masks.0.faces.1", V(true)},    {"masks.0.meshes", V(true)},
      {"animation_index", V(i64(3))},  {"masks.0.bones.18446744073709551615", V(true)},
  };
  n->info->vtable.read_metadata(n, &h);
  EXPECT_EQ(n->mask_meshes[1], (std::map<graph::u64, bool>{{7, false}})) << "a later entry replaces, false stays";
  EXPECT_EQ(n->mask_bones[3], (std::map<graph::u64, bool>{{2, true}}));
  EXPECT_EQ(n->mask_bones[0], (std::map<graph::u64, bool>{{18446744073709551615ull, true}}));
  // Three entries aimed at this map, "masks.0.meshes.5.6", the one with an integer value and
  // "masks.0.meshes"; none may leave a key behind.
  EXPECT_TRUE(n->mask_meshes[0].empty());
  EXPECT_TRUE(n->mask_meshes[2].empty() && n->mask_meshes[3].empty());
  EXPECT_EQ(n->animation_index, 3);

  auto* m = add<Node_Import>();
  // Starts at a value other than 0, so the 0 expected below proves that the reader wrote the field
  // and did not just leave it alone.
  m->animation_index = 9;
  h.entries = {{"animation_index", V(std::string_view("3"))}};
  m->info->vtable.read_metadata(m, &h);
  EXPECT_EQ(m->animation_index, 0) << "another value form reads as 0";
}

// Keys from the grammar with mutations, values of every form: nothing
// crashes, and pins never outnumber entries.
TEST_F(Import_Metadata, RandomEntryLists) {
  // The fixed seed repeats the same draws on each run, so the round number in a failure is enough
  // to find the case again.
  std::mt19937_64 gen(43);
  // Gives 0 to n - 1. n must not be 0, as the modulo would then divide by zero.
  auto pick = [&](size_t n) { return size_t(gen() % n); };
  const char* heads[] = {"masks", "camera_pins", "bone_pins", "mesh_pins", "animation_index", "bone", ""};
  const char* fields[] = {"name", "index", "meshes", "bones", "", "x"};
  auto number = [&]() -> std::string {
    // The small range makes places collide, so a name and an index can meet in one record. The
    // other cases cover the full u64 range, negatives, 2^64 (one past the largest u64) and an
    // empty part.
    switch (pick(6)) {
      case 0: return std::to_string(gen() % 4);
      case 1: return std::to_string(gen());  // up to 2^64 - 1
      case 2: return "-" + std::to_string(gen() % 100);
      case 3: return "18446744073709551616";
      case 4: return "";
      default: return std::to_string(gen() % 1000);
    }
  };
  std::vector<std::string> storage;
  for (int round = 0; round < 10000; ++round) {
    storage.clear();
    const size_t count = pick(12);
    // Text values are views into these strings. Two strings are stored per entry, so this
    // reservation is exact; without it a growing vector would move its strings and leave earlier
    // views dangling, short strings above all, as their characters sit inside the string object.
    storage.reserve(count * 2);
    std::vector<Metadata_Entry> entries;
    for (size_t i = 0; i < count; ++i) {
      std::string key = heads[pick(std::size(heads))];
      // Zero to three parts after the head, so keys come out too short as well as complete.
      for (size_t parts = pick(4); parts > 0; --parts)
        key += "." + (pick(2) ? number() : std::string(fields[pick(std::size(fields))]));
      // About one key in eight loses a character. The empty check has to come before
      // pick(key.size()), since one of the heads is empty.
      if (pick(8) == 0 && !key.empty()) key.erase(pick(key.size()), 1);
      storage.push_back(std::move(key));
      // Stored even when the value is not text, which keeps the key at size() - 2 and the label at
      // the back for each entry.
      storage.push_back(fmt::format("label {}", gen() % 5));
      Metadata_Entry_Value value;
      switch (pick(5)) {
        case 0: value = bool(gen() & 1); break;
        // Half the integers lie in -4 to 11, around the limit between refused and accepted
        // indices; the rest span all 64 bits.
        case 1: value = i64(gen() % 2 ? i64(gen() % 16) - 4 : i64(gen())); break;
        case 2: value = std::string_view(storage.back()); break;
        case 3: value = 2.5; break;
        default: break;
      }
      entries.push_back({storage[storage.size() - 2], value});
    }
    auto* n = graph::new_node<Node_Import>(&registry);
    graph::Metadata_Handler h;
    h.entries = entries;
    n->info->vtable.read_metadata(n, &h);
    // Six static pins plus at most one per entry: a camera pin takes one entry of its own, and a
    // bone or mesh pin needs at least its index entry.
    ASSERT_LE(n->outputs.size(), 6 + count) << "round " << round;
    ASSERT_EQ(n->bone_pins.size(), n->bone_indices.size());
    for (i64 i : n->bone_indices) ASSERT_GE(i, 0);
    graph::delete_node(n);
  }
}

// ---------------------------------------------------------------- round trip

std::vector<graph::u8> save(graph::Registry* registry, graph::Graph_Context* ctx) {
  const auto bytes = serialize::write_graph_snapshot(registry, {ctx->nodes, ctx->groups, ctx->notes},
                                                     serialize::Snapshot_Use::Project);
  // A failed write becomes an empty vector, which the caller rules out before using the bytes.
  if (!bytes) return {};
  // Copied before the release below, which must use the allocator the snapshot came from.
  std::vector<graph::u8> out(bytes->begin(), bytes->end());
  serialize::free_snapshot(*bytes, heap_allocator());
  return out;
}

TEST_F(Import_Metadata, ProjectRoundTripKeepsPinsAndLinks) {
  auto* import = add<Node_Import>();
  import->label = "Ship";
  import->mask_meshes[1][4] = true;
  import->mask_bones[2][7] = false;
  import->animation_index = 1;
  node_import_add_camera_pin(import, "Deck");
  node_import_add_camera_pin(import, "");  // an unnamed camera
  // Bone 2 before bone 0: the order of exposure must survive, and a reader that sorted by index
  // would be caught.
  node_import_add_bone_pin(import, 2, "mast");
  node_import_add_bone_pin(import, 0, "");  // an unnamed bone
  node_import_add_mesh_pin(import, 1, "hull");
  auto* camera = add<Node_Camera>();
  // The link goes to the pin that got the default label, the case where a lost or changed label
  // would cost the user the connection.
  link(import, "Unnamed camera", camera, "Control");
  const Strings outputs = labels(import->outputs);

  const std::vector<graph::u8> first = save(&registry, ctx);
  ASSERT_FALSE(first.empty());
  const auto file = test_support::output_dir() / "import.flare";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the Python script opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(first.data()), std::streamsize(first.size()));

  serialize::Reader r;
  ASSERT_EQ(serialize::reader_init_from_bytes(&r, first), serialize::Reader_Error::None);
  std::string message;
  const serialize::Graph_Result res = serialize::reader_to_graph_context(&r, &registry, &message, {0, 0});
  ASSERT_EQ(res.error, serialize::Reader_Error::None) << message;
  graph::Graph_Context* again = res.graph;
  auto imports = graph::get_nodes_of_type<Node_Import>(again);
  auto cameras = graph::get_nodes_of_type<Node_Camera>(again);
  ASSERT_EQ(imports.size(), 1u);
  ASSERT_EQ(cameras.size(), 1u);
  Node_Import* back = imports[0];
  EXPECT_EQ(labels(back->outputs), outputs);
  EXPECT_EQ(back->bone_indices, (std::vector<i64>{2, 0}));
  EXPECT_EQ(back->mesh_indices, std::vector<i64>{1});
  EXPECT_EQ(back->mask_meshes[1], (std::map<graph::u64, bool>{{4, true}}));
  EXPECT_EQ(back->mask_bones[2], (std::map<graph::u64, bool>{{7, false}}));
  EXPECT_EQ(back->animation_index, 1);
  const graph::Input_Pin* control = nullptr;
  for (graph::Input_Pin* p : cameras[0]->inputs)
    if (p->info->label == "Control") control = p;
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->inputs.size(), 1u) << "the link to the unnamed camera's pin is kept";
  // Compares pin addresses: the link must end at the second camera pin of the reread node, not
  // merely at one with the same label.
  EXPECT_EQ(control->inputs[0], back->camera_pins[1]);

  // A synchronisation with the cameras the file was made from changes no label.
  std::vector<flamelux_simulator::Animated_Camera> shot(2);
  // shot[1] keeps an empty name, like the second camera above, so its pin must hold on to "Unnamed
  // camera" and to its link.
  shot[0].name = "Deck";
  import_node_sync_camera_pins(back, shot);
  EXPECT_EQ(control->inputs.size(), 1u);

  const std::vector<graph::u8> second = save(&registry, again);
  // Saved after the synchronisation, so equality also shows that the synchronisation changed
  // nothing that is stored.
  EXPECT_EQ(second, first) << "the reread project saves byte for byte the same";
  // This graph came from the reader and is separate from the fixture's ctx, so the test deletes
  // it. back and control point into it and must not be used from here on.
  graph::delete_context(again, true);

  // The independent reader shows the entries.
  const auto dump = test_support::output_dir() / "import_dump.json";
  // The second Python process reprints the JSON on one line with ", " between items, the form the
  // searches below expect. The shell returns the status of the last command, but a first command
  // that prints no JSON makes json.load fail, so that is noticed too.
  const std::string cmd = fmt::format(
      "python3 {}/tests/serialize/snapshot_dump.py {} | python3 -c 'import json, sys; "
      "print(json.dumps(json.load(sys.stdin)))' > {} 2>&1",
      test_support::source_dir(), file.string(), dump.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::stringstream text;
  text << std::ifstream(dump).rdbuf();
  // The x delimiter is needed: in "(unnamed)" a parenthesis is followed by a quote, which would
  // end a plain raw string.
  for (const char* entry : {R"x(["camera_pins.1", [13, "Unnamed camera"]])x", R"x(["bone_pins.1.name", [13, "(unnamed)"]])x",
                            R"x(["bone_pins.0.index", [5, [2]]])x", R"x(["masks.2.bones.7", [1, [0]]])x",
                            R"x(["mesh_pins.0.name", [13, "hull"]])x", R"x(["animation_index", [5, [1]]])x"})
    EXPECT_NE(text.str().find(entry), std::string::npos) << entry << "\n" << text.str();
}

}  // namespace
