// The Shape: Particles panel and its life-curve keys in metadata entries.
#include <gtest/gtest.h>

#include <cstring>

#include "flamelux2/nodes/node_shape_particles.h"
#include "graph/metadata.h"
#include "graph/names.h"
#include "graph/update.h"
#include "kinds_fixture.h"
#include "serialize/reader.h"
#include "serialize/writer.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
using Bytes = std::vector<graph::u8>;
namespace sim = flamelux_simulator;

using Shape_Particles = Scene_Graph;

// The order is part of the expectation: entry i of a written handler must carry ENTRY_KEYS[i].
// Positions sit at even indices and values at odd ones, so the drag pair is at 6 and 7, and the
// writing test relies on that 7.
const char* const ENTRY_KEYS[] = {"size_scale_life_key_positions",      "size_scale_life_key_values",
                                  "advection_scale_life_key_positions", "advection_scale_life_key_values",
                                  "tightness_scale_life_key_positions", "tightness_scale_life_key_values",
                                  "drag_scale_life_key_positions",      "drag_scale_life_key_values",
                                  "chaos_scale_life_key_positions",     "chaos_scale_life_key_values"};

// Packs the doubles in their in-memory form, 8 bytes each, so {0, 1} becomes 16 bytes. The result
// matches what a span over a vector of double shows on the same machine.
Bytes bytes_of(std::initializer_list<double> reals) {
  Bytes b(reals.size() * 8);
  // An empty list may have a null data pointer, which memcpy must not receive even for a length of
  // zero.
  if (reals.size() != 0) std::memcpy(b.data(), std::data(reals), b.size());
  return b;
}

// The row lists follow the node's current fields, so writing a field between two calls is enough
// to change the answer. The steps share one node, and later checks depend on the values left by
// earlier ones.
TEST_F(Shape_Particles, TabRows) {
  auto* n = add<Node_Shape_Particles>();
  EXPECT_EQ(graph::get_node_parameters(n, "Main"), (Keys{"shape_active", "seed"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Transform"), (Keys{"position", "rotation"}));
  n->initial_speed_type = sim::Particles_Initial_Speed_Type::Velocity_Cone;
  EXPECT_EQ(graph::get_node_parameters(n, "Motion"),
            (Keys{"initial_speed_type", "cone_direction", "cone_spread", "emit_min", "emit_max", "speed_scale",
                  "dragging_pc_range", "drag_scale_by_life", "force_pc", "gravity", "min_init_rotation_speed",
                  "max_init_rotation_speed", "advection", "advection_scale_by_life", "tightness",
                  "tightness_scale_by_life", "chaos_range", "chaos_scale_by_life"}));
  // Leaving the cone type drops cone_direction and cone_spread. Each flag set below adds an
  // interpolation row and a "#" row right after its own checkbox, so the 18 rows above become 18 -
  // 2 + 4 = 20. Advection and tightness keep their flags off and gain nothing.
  n->initial_speed_type = sim::Particles_Initial_Speed_Type::Velocity_From_Position;
  n->drag_scale_by_life = n->chaos_scale_by_life = true;
  EXPECT_EQ(graph::get_node_parameters(n, "Motion"), (Keys{"initial_speed_type",
                                                           "emit_min",
                                                           "emit_max",
                                                           "speed_scale",
                                                           "dragging_pc_range",
                                                           "drag_scale_by_life",
                                                           "drag_scale_life_interpolation",
                                                           "#drag_scale_life",
                                                           "force_pc",
                                                           "gravity",
                                                           "min_init_rotation_speed",
                                                           "max_init_rotation_speed",
                                                           "advection",
                                                           "advection_scale_by_life",
                                                           "tightness",
                                                           "tightness_scale_by_life",
                                                           "chaos_range",
                                                           "chaos_scale_by_life",
                                                           "chaos_scale_life_interpolation",
                                                           "#chaos_scale_life"}));
  n->initial_speed_type = sim::Particles_Initial_Speed_Type::Velocity_Range;
  const Keys motion = graph::get_node_parameters(n, "Motion");
  // Stops the test before begin() + 4 could run past the end of a shorter list.
  ASSERT_GE(motion.size(), 4u);
  EXPECT_EQ(Keys(motion.begin(), motion.begin() + 4),
            (Keys{"initial_speed_type", "min_speed", "max_speed", "extreme_speed"}));

  // One case sets the spawn type and the position type together. Their rows land in separate
  // places of the list, so three cases cover three values of both.
  struct Case {
    sim::Particles_Spawn_Type spawn;
    sim::Particles_Initial_Position_Type position;
    Keys rows;
  };
  // Spawn rows stand between spawn_type and initial_pos_type, position rows between
  // initial_pos_type and life_range. Multi_Burst with Sphere thus gives 2 + 2 + 1 + 2 + 1 = 8
  // rows.
  const Case cases[] = {
      {sim::Particles_Spawn_Type::Continuous,
       sim::Particles_Initial_Position_Type::Center_Position,
       {"emission", "spawn_type", "spawn_rate", "initial_pos_type", "life_range"}},
      {sim::Particles_Spawn_Type::Single_Burst,
       sim::Particles_Initial_Position_Type::Range,
       {"emission", "spawn_type", "burst_size", "initial_pos_type", "pos_range", "pos_surface", "life_range"}},
      {sim::Particles_Spawn_Type::Multi_Burst,
       sim::Particles_Initial_Position_Type::Sphere,
       {"emission", "spawn_type", "burst_size", "time_between_bursts", "initial_pos_type", "pos_radius", "pos_surface",
        "life_range"}},
  };
  for (const Case& c : cases) {
    n->spawn_type = c.spawn;
    n->initial_pos_type = c.position;
    EXPECT_EQ(graph::get_node_parameters(n, "Emission"), c.rows) << int(c.spawn);
  }
  EXPECT_EQ(graph::get_node_parameters(n, "Shape"),
            (Keys{"capsules", "capsules_stretching", "size_range", "size_scale_by_life"}));
  n->size_scale_by_life = true;
  EXPECT_EQ(graph::get_node_parameters(n, "Shape"),
            (Keys{"capsules", "capsules_stretching", "size_range", "size_scale_by_life",
                  "size_scale_life_interpolation", "#size_scale_life"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Collisions").size(), 15u);
  // Tab names are case sensitive: a misspelt "main" gives an empty list and does not fall back to
  // "Main".
  EXPECT_TRUE(graph::get_node_parameters(n, "main").empty());
  // Checks that the listed keys name real parameters, so a typo in a row list is caught here. It
  // sees just the rows visible in the state left above: Velocity_Range, Multi_Burst, Sphere, and
  // the size, drag and chaos curves on. Keys starting with "#" are left out of the lookup.
  for (const std::string& tab : graph::get_node_tabs(n))
    for (const std::string& key : graph::get_node_parameters(n, tab))
      if (!key.starts_with("#")) {
        EXPECT_TRUE(graph::get_parameter_index(n->info, key).has_value()) << key;
      }
}

// A node without curve keys still writes the ten entries, with empty byte spans as values.
TEST_F(Shape_Particles, WritesTenEntriesViewingTheKeyArrays) {
  auto* n = add<Node_Shape_Particles>();
  graph::Metadata_Handler h;
  node_shape_particles_write_metadata(n, &h);
  ASSERT_EQ(h.entries.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(h.entries[i].key, ENTRY_KEYS[i]);
    // get_if gives null when the entry holds another type, and the assertion below stops the test
    // before b is dereferenced.
    const auto* b = std::get_if<std::span<const graph::u8>>(&h.entries[i].value);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->empty());
  }
  n->drag_scale_life_key_positions = {0, 1};
  n->drag_scale_life_key_values = {0.25, -0.0};
  // The node is written again because spans taken before the assignments above would not follow
  // the vectors to new storage.
  graph::Metadata_Handler w;
  node_shape_particles_write_metadata(n, &w);
  const auto& values = std::get<std::span<const graph::u8>>(w.entries[7].value);
  // Equal addresses prove that nothing was copied. The entries are therefore valid only while the
  // node lives and its key vectors are not reallocated.
  EXPECT_EQ(values.data(), reinterpret_cast<const graph::u8*>(n->drag_scale_life_key_values.data()));  // a view
  // Comparing bytes tells -0.0 from 0.0, which compare equal as doubles.
  EXPECT_EQ(Bytes(values.begin(), values.end()), bytes_of({0.25, -0.0}));
}

TEST_F(Shape_Particles, ReadsByteEntriesOfTheExactKeys) {
  auto* n = add<Node_Shape_Particles>();
  // These two arrays start filled so that an entry that is ignored can be told from one that
  // clears: the 9 must stay, the two 7s must go.
  n->drag_scale_life_key_values = {9};
  n->size_scale_life_key_values = {7, 7};
  const Bytes keys01 = bytes_of({0, 1});
  Bytes twenty = bytes_of({0.5, 0.75, 3});
  twenty.resize(20);  // two whole reals and 4 bytes left over
  const Bytes second = bytes_of({0.125});
  const Bytes empty;
  graph::Metadata_Handler h;
  // The value only views the vector passed in, so the byte arrays are named locals that outlive h.
  // A temporary from bytes_of would leave a dangling span.
  auto bytes = [](const Bytes& b) { return graph::Metadata_Entry_Value(std::span<const graph::u8>(b)); };
  h.entries = {
      {"size_scale_life_key_positions", bytes(keys01)},
      {"advection_scale_life_key_positions", bytes(twenty)},
      {"drag_scale_life_key_values", graph::Metadata_Entry_Value(std::string_view("0 1"))},  // not bytes
      {"chaos_scale_life_key_values", graph::Metadata_Entry_Value(graph::i64(3))},
      {"Tightness_scale_life_key_positions", bytes(keys01)},  // another key
      {"chaos_scale_life_key_positions", bytes(keys01)},
      {"chaos_scale_life_key_positions", bytes(second)},  // the last one wins
      {"size_scale_life_key_values", bytes(empty)},
  };
  // Entries are matched by exact key and by type, and applied in order. For chaos positions {0, 1}
  // is replaced by {0.125}, not extended.
  node_shape_particles_read_metadata(n, &h);
  EXPECT_EQ(n->size_scale_life_key_positions, (std::vector<double>{0, 1}));
  // Only whole reals are taken: 20 / 8 gives 2, and the cut-off third value is dropped.
  EXPECT_EQ(n->advection_scale_life_key_positions, (std::vector<double>{0.5, 0.75}));
  // The key is right but its value is text, so the entry is skipped and the old array stays.
  EXPECT_EQ(n->drag_scale_life_key_values, (std::vector<double>{9}));
  EXPECT_TRUE(n->tightness_scale_life_key_positions.empty());
  EXPECT_EQ(n->chaos_scale_life_key_positions, (std::vector<double>{0.125}));
  // An entry with zero bytes empties the array, unlike a key that does not appear, which leaves it
  // alone.
  EXPECT_TRUE(n->size_scale_life_key_values.empty());
}

TEST_F(Shape_Particles, KeysSurviveTheSnapshotFilesBitForBit) {
  auto* n = add<Node_Shape_Particles>();
  n->size_scale_life_key_positions = {0, 1};
  n->size_scale_life_key_values = {0, 1};
  n->chaos_scale_life_key_positions = {0, 0.3, 1};
  // Values that a lossy path would change: 0.1 has no exact binary form, -0.0 carries only a sign,
  // and 5e-324 is the smallest positive double.
  n->chaos_scale_life_key_values = {0.1, -0.0, 5e-324};
  n->simulation_particles.resize(1024);  // freed with the record
  graph::Node* nodes[] = {n};
  for (auto use :
       {serialize::Snapshot_Use::Project, serialize::Snapshot_Use::Undo, serialize::Snapshot_Use::Clipboard}) {
    auto bytes = serialize::write_graph_snapshot(&registry, {nodes, {}, {}}, use);
    ASSERT_TRUE(bytes.has_value());
    // The reader works on this copy, because the snapshot's own memory is released on the next
    // line.
    std::vector<uint8_t> copy(bytes->begin(), bytes->end());
    serialize::free_snapshot(*bytes, heap_allocator());
    serialize::Reader r;
    ASSERT_EQ(serialize::reader_init_from_bytes(&r, copy), serialize::Reader_Error::None);
    std::string message;
    serialize::Graph_Result res = serialize::reader_to_graph_context(&r, &registry, &message, {0, 0});
    ASSERT_EQ(res.error, serialize::Reader_Error::None) << message;
    auto* back = graph::node_as<Node_Shape_Particles>(res.graph->nodes[0]);
    // Member pointers let one loop compare the same array of both nodes. The drag values were
    // never set, so they cover the empty case.
    for (auto array :
         {&Node_Shape_Particles::size_scale_life_key_positions, &Node_Shape_Particles::size_scale_life_key_values,
          &Node_Shape_Particles::chaos_scale_life_key_positions, &Node_Shape_Particles::chaos_scale_life_key_values,
          &Node_Shape_Particles::drag_scale_life_key_values}) {
      const std::vector<double>& a = n->*array;
      const std::vector<double>& b = back->*array;
      // Equal sizes must be certain before memcmp, which reads a.size() * 8 bytes from both
      // arrays.
      ASSERT_EQ(a.size(), b.size());
      // data() of an empty vector may be null, so memcmp is skipped for it.
      if (!a.empty()) {
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 8), 0);
      }
    }
    // The 1024 particles of the source node are not stored for any of the three uses.
    EXPECT_TRUE(back->simulation_particles.empty());
    graph::delete_context(res.graph, true);
  }
}

using Shape_Particles_Death = Shape_Particles;

TEST_F(Shape_Particles_Death, EachSlotRefusesAnotherKindsNode) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // death statement, instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* other = add<Node_Shape_Burst>();
  Keys rows;
  graph::Metadata_Handler h;
  // The pattern is searched in the child's error output, and ".*" leaves room for a qualifier
  // before the type name. The calls run in the child, so other is still intact here after the
  // delete slot is tried.
  EXPECT_DEATH(node_shape_particles_get_parameters(other, "Main", &rows), "node is not a .*Node_Shape_Particles");
  EXPECT_DEATH(node_shape_particles_delete(other), "node is not a .*Node_Shape_Particles");
  EXPECT_DEATH(node_shape_particles_write_metadata(other, &h), "node is not a .*Node_Shape_Particles");
  EXPECT_DEATH(node_shape_particles_read_metadata(other, &h), "node is not a .*Node_Shape_Particles");
}

}  // namespace
