// The Force: Vector Field node: panel, "vectors" entries, taking in a read
// field file, and a project with fields, curves and a spot light written
// for the independent snapshot reader.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "flamelux2/nodes/node_force_vector_field.h"
#include "flamelux2/nodes/node_light_spot.h"
#include "flamelux2/nodes/node_shape_particles.h"
#include "graph/metadata.h"
#include "graph/names.h"
#include "graph/update.h"
#include "kinds_fixture.h"
#include "qts/hash.h"
#include "serialize/reader.h"
#include "serialize/writer.h"
#include "support/test_support.h"

namespace {

using namespace nodes;
using Keys = std::vector<std::string>;
using Bytes = std::vector<graph::u8>;
using V = std::array<float, 3>;

using Vector_Field = Scene_Graph;

// Redirects the shared context's logger into a list for as long as the object lives. The logger
// holds a pointer to this object, so it must stay where it was constructed, and nested captures
// have to end in reverse order for the right logger to come back.
struct Captured_Log {
  std::vector<std::pair<Log_Level, std::string>> lines;
  // Member initialisers run before the constructor body, so this saves the previous logger before
  // it is replaced.
  Logger saved = context().logger;
  Captured_Log() { context().logger = Logger{write, this, Log_Level::DEBUG, 0}; }
  ~Captured_Log() { context().logger = saved; }
  static void write(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
    // The text arrives as a view, so it is copied to outlast the call.
    static_cast<Captured_Log*>(data)->lines.emplace_back(level, std::string(text));
  }
};

// Gives the raw memory of the vectors, 12 bytes for three floats, in the machine's own byte order.
// Comparing these bytes is stricter than comparing floats, for which 0 and -0 are equal.
Bytes bytes_of(const std::vector<V>& vectors) {
  Bytes b(vectors.size() * 12);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!b.empty()) std::memcpy(b.data(), vectors.data(), b.size());
  return b;
}

TEST_F(Vector_Field, TabRows) {
  auto* n = add<Node_Force_Vector_Field>();
  EXPECT_EQ(graph::get_node_parameters(n, "Asset"),
            (Keys{"#open_file", "force_active", "tether_shape", "show_mask", "mode", "strength", "size"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Transform"), (Keys{"position", "rotation", "scale"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Info"), Keys{"#vf_stats"});
  EXPECT_EQ(graph::get_node_parameters(n, "Chaos"),
            (Keys{"chaos_scale", "chaos_speed", "chaos_intensity", "chaos_seed"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Masking"),
            (Keys{"weighting_constant", "weighting_velocity", "weighting_temperature", "weighting_smoke"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Visual"), Keys{"visual_enable"});
  // Walks through every tab the node reports, so a field that must stay off the panel is caught
  // wherever it turns up.
  for (const std::string& tab : graph::get_node_tabs(n))
    for (const std::string& key : graph::get_node_parameters(n, tab))
      for (const char* hidden : {"filename", "num", "min_bounds", "max_bounds"}) EXPECT_NE(key, hidden);
}

// The entry points into the node's own storage instead of holding a copy. It is therefore valid
// only until the vectors are reassigned, resized or freed.
TEST_F(Vector_Field, VectorsEntryIsAViewOfTheVectors) {
  auto* n = add<Node_Force_Vector_Field>();
  graph::Metadata_Handler empty;
  node_force_vector_field_write_metadata(n, &empty);
  // A node without vectors still writes its entry, with an empty span. The ASSERT also guards the
  // access to entries[0].
  ASSERT_EQ(empty.entries.size(), 1u);
  EXPECT_EQ(empty.entries[0].key, "vectors");
  ASSERT_NE(std::get_if<std::span<const graph::u8>>(&empty.entries[0].value), nullptr);
  EXPECT_TRUE(std::get<std::span<const graph::u8>>(empty.entries[0].value).empty());

  n->vectors = {{1, 2, 3}, {-0.5f, 0, 4}};
  graph::Metadata_Handler h;
  node_force_vector_field_write_metadata(n, &h);
  const auto bytes = std::get<std::span<const graph::u8>>(h.entries[0].value);
  // Equal addresses prove that nothing was copied; the next check compares the contents.
  EXPECT_EQ(bytes.data(), reinterpret_cast<const graph::u8*>(n->vectors.data()));
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), bytes_of(n->vectors));
}

// Reading goes through the entries in order and takes byte entries whose key is exactly "vectors".
// Each one replaces the vectors and derives the hash and the largest length from them.
TEST_F(Vector_Field, ReadingTakesAnOwnedCopyAndDerivesHashAndMagnitude) {
  const Bytes two = bytes_of({{3, 4, 0}, {0, 0, -2}});
  Bytes twenty_five = bytes_of({{1, 0, 0}, {0, 2, 0}, {9, 9, 9}});
  // Cuts 36 bytes to 25. Since 25 / 12 leaves 2 whole vectors, the {9, 9, 9} must not show up, and
  // the largest length is 2.
  twenty_five.resize(25);  // two whole vectors and one byte
  const Bytes none;
  // The value only views the array passed in, so the arrays above have to outlive the table of
  // cases.
  auto bytes = [](const Bytes& b) { return graph::Metadata_Entry_Value(std::span<const graph::u8>(b)); };
  struct Case {
    const char* what;
    std::vector<graph::Metadata_Entry> entries;
    std::vector<V> vectors;
    double magnitude;
  };
  const std::vector<V> old = {{7, 7, 7}};
  const Case cases[] = {
      {"empty entry", {{"vectors", bytes(none)}}, {}, 0},
      {"25 bytes", {{"vectors", bytes(twenty_five)}}, {{1, 0, 0}, {0, 2, 0}}, 2},
      {"the second wins", {{"vectors", bytes(twenty_five)}, {"vectors", bytes(two)}}, {{3, 4, 0}, {0, 0, -2}}, 5},
      {"a string is ignored", {{"vectors", graph::Metadata_Entry_Value(std::string_view("1 2 3"))}}, old, -1},
      {"another key", {{"Vectors", bytes(two)}, {"vectors_", bytes(two)}}, old, -1},
  };
  for (const Case& c : cases) {
    auto* n = graph::new_node<Node_Force_Vector_Field>(&registry);
    n->vectors = old;
    // No length can be negative, so -1 still being there afterwards shows that the field was not
    // written.
    n->max_magnitude = -1;  // unchanged when no entry applies
    graph::Metadata_Handler h;
    h.entries = c.entries;
    node_force_vector_field_read_metadata(n, &h);
    EXPECT_EQ(n->vectors, c.vectors) << c.what;
    EXPECT_EQ(n->max_magnitude, c.magnitude) << c.what;
    if (c.magnitude >= 0) {
      // The hash covers the vectors that were kept, not the raw entry: 24 of the 25 bytes in the
      // cut-off case.
      const Bytes b = bytes_of(c.vectors);
      EXPECT_EQ(graph::u64(n->vectors_hash), qts::fnv64a(b.data(), b.size())) << c.what;
    }
    graph::delete_node(n);
  }
  auto* n = add<Node_Force_Vector_Field>();
  graph::Metadata_Handler h;
  h.entries = {{"vectors", bytes(none)}};
  node_force_vector_field_read_metadata(n, &h);
  // An empty entry gives the FNV hash of zero bytes, which is the algorithm's start value and not
  // 0. A failed file load, by contrast, sets the hash to 0.
  EXPECT_EQ(graph::u64(n->vectors_hash), 0xcbf29ce484222325u);
}

// Applies a good file first and a malformed one to the same node afterwards, so the reset has real
// values to clear.
TEST_F(Vector_Field, AppliesAFieldFileOrResets) {
  auto* n = add<Node_Force_Vector_Field>();
  // The fourth real of each cell is dropped, so neither 9 may reach the vectors or the magnitude.
  // The lengths are 3 for (1, 2, 2) and 5 for (-3, 0, 4), which makes 5 the maximum.
  const float reals[] = {1, 2, 2, 9, -3, 0, 4, 9};  // two cells, four reals each
  Vector_Field_File file;
  file.status = qam::Status::COMPLETED;
  file.grid = {2, 1, 1};
  file.min_bounds = {-1, -0.5f, 0};
  file.max_bounds = {1, 0.5f, 0.25f};
  file.reals = reals;
  {
    // The inner scope ends this capture and restores the logger before the second one begins.
    Captured_Log log;
    node_force_vector_field_apply_file(n, "fields/wind.fga", file);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second,
              "Read VF file \"fields/wind.fga\", [2, 1, 1] = 2 vectors, min_bounds = [-1, -0.5, 0], max_bounds = [1, "
              "0.5, 0.25]");
  }
  EXPECT_EQ(n->filename, "fields/wind.fga");
  EXPECT_EQ(n->vectors, (std::vector<V>{{1, 2, 2}, {-3, 0, 4}}));
  EXPECT_EQ(n->num[0].value, 2);
  EXPECT_EQ(n->num[1].value, 1);
  EXPECT_EQ(n->max_bounds, (std::array<double, 3>{1, 0.5, 0.25}));
  EXPECT_EQ(n->max_magnitude, 5);
  const Bytes b = bytes_of(n->vectors);
  EXPECT_EQ(graph::u64(n->vectors_hash), qts::fnv64a(b.data(), b.size()));

  // Only the status changes; the grid, bounds and reals from before are still in the file. The
  // reset must therefore follow from the status alone.
  file.status = qam::Status::MALFORMED;
  Captured_Log log;
  node_force_vector_field_apply_file(n, "fields/broken.fga", file);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, Log_Level::ERROR);
  EXPECT_EQ(log.lines[0].second, "Failed to parse VF file: \"fields/broken.fga\"");
  EXPECT_TRUE(n->filename.empty());
  EXPECT_TRUE(n->vectors.empty());
  EXPECT_EQ(n->vectors_hash, 0);
  EXPECT_EQ(n->max_magnitude, 0);
  // The counts go back to a sum of 3, as one cell along each axis gives, and not to zero.
  EXPECT_EQ(n->num[0].value + n->num[1].value + n->num[2].value, 3);
  EXPECT_EQ(n->min_bounds, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(n->max_bounds, (std::array<double, 3>{0, 0, 0}));
}

// A project with a 4 x 3 x 2 field, life-curve keys and a spot light aimed
// by a moved target, reread by this reader and by the independent one.
TEST_F(Vector_Field, ProjectRoundTripKeepsFieldsCurvesAndTargets) {
  auto* field = add<Node_Force_Vector_Field>();
  std::vector<float> reals;
  // One group of four reals for each of the 4 * 3 * 2 = 24 cells, all different, so a swapped or
  // lost cell shows. Cell 2 is (2, -1, 1/3), and fractions such as 1/3 have no exact float, which
  // makes the byte comparison below meaningful.
  for (int i = 0; i < 24; ++i) reals.insert(reals.end(), {float(i), float(-i) * 0.5f, 1.0f / float(i + 1), 0});
  Vector_Field_File file;
  file.status = qam::Status::COMPLETED;
  file.grid = {4, 3, 2};
  file.max_bounds = {4, 3, 2};
  file.reals = reals;
  node_force_vector_field_apply_file(field, "fields/grid.fga", file);
  const graph::i64 loaded_hash = field->vectors_hash;
  auto* particles = add<Node_Shape_Particles>();
  particles->drag_scale_life_key_positions = {0, 0.5, 1};
  particles->drag_scale_life_key_values = {1, 0.25, 0};
  auto* spot = add<Node_Light_Spot>();
  spot->light_dir_definition = Spot_Light_Definition_Type::Positions;
  // The spot light goes through an update in Positions mode before its target is moved. The move
  // itself is not followed by another update, so the snapshot has to carry the target exactly as
  // it was set.
  graph::update_graph_at_time(ctx, 0);
  spot->light_target_position = {2, 2, 0};

  std::vector<graph::Node*> nodes(ctx->nodes.begin(), ctx->nodes.end());
  auto written = serialize::write_graph_snapshot(&registry, {nodes, {}, {}}, serialize::Snapshot_Use::Project);
  ASSERT_TRUE(written.has_value());
  // The bytes are copied out so that the snapshot can be returned to its allocator at once. The
  // reader and the file both work from this copy.
  const Bytes first(written->begin(), written->end());
  serialize::free_snapshot(*written, heap_allocator());
  const auto path = test_support::output_dir() / "shapes_forces.flare";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // external command opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(first.data()), std::streamsize(first.size()));

  serialize::Reader r;
  ASSERT_EQ(serialize::reader_init_from_bytes(&r, first), serialize::Reader_Error::None);
  std::string message;
  serialize::Graph_Result res = serialize::reader_to_graph_context(&r, &registry, &message, {0, 0});
  ASSERT_EQ(res.error, serialize::Reader_Error::None) << message;
  // Several updates run before the comparison, so values that a frame would recompute or overwrite
  // after loading are caught as well.
  for (int i = 0; i < 3; ++i) graph::update_graph_at_time(res.graph, 0);
  // at(0) throws if the node was not restored, where plain indexing would read past the end.
  auto* f = graph::get_nodes_of_type<Node_Force_Vector_Field>(res.graph).at(0);
  auto* p = graph::get_nodes_of_type<Node_Shape_Particles>(res.graph).at(0);
  auto* s = graph::get_nodes_of_type<Node_Light_Spot>(res.graph).at(0);
  EXPECT_EQ(bytes_of(f->vectors), bytes_of(field->vectors));
  EXPECT_EQ(f->vectors_hash, loaded_hash);  // as after the file load
  EXPECT_EQ(f->max_magnitude, field->max_magnitude);
  EXPECT_EQ(f->filename, "fields/grid.fga");
  EXPECT_EQ(f->num[0].value * f->num[1].value * f->num[2].value, 24);
  EXPECT_EQ(p->drag_scale_life_key_values, particles->drag_scale_life_key_values);
  EXPECT_EQ(s->light_target_position, (std::array<double, 3>{2, 2, 0}));
  // Frees the reread graph, after which f, p and s must not be used.
  graph::delete_context(res.graph, true);

  const auto dump = test_support::output_dir() / "shapes_forces.json";
  // The second Python step parses the dump and prints it again. A shell pipe returns the status of
  // its last command, so output that is not valid JSON makes the whole command fail. Printing
  // again also settles the spacing, on which the text searches below rely.
  const std::string cmd = fmt::format(
      "python3 {}/tests/serialize/snapshot_dump.py {} | python3 -c 'import json, sys; "
      "print(json.dumps(json.load(sys.stdin)))' > {} 2>&1",
      test_support::source_dir(), path.string(), dump.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::stringstream text;
  text << std::ifstream(dump).rdbuf();
  // 288 bytes: 24 vectors of 12 bytes, as hex.
  const std::string vectors_hex = [&] {
    // Two lower-case digits for each byte, so the 288 bytes become 576 characters.
    std::string h;
    for (graph::u8 b : bytes_of(field->vectors)) h += fmt::format("{:02x}", b);
    return h;
  }();
  EXPECT_EQ(vectors_hex.size(), 576u);
  EXPECT_NE(text.str().find(fmt::format(R"(["vectors", [14, "{}"]])", vectors_hex)), std::string::npos) << text.str();
  // For these arrays only the key and the start of the entry are checked. The drag values, which
  // were set above, are compared in full afterwards.
  for (const char* key :
       {"size_scale_life_key_positions", "size_scale_life_key_values", "advection_scale_life_key_positions",
        "advection_scale_life_key_values", "tightness_scale_life_key_positions", "tightness_scale_life_key_values",
        "drag_scale_life_key_positions", "chaos_scale_life_key_positions", "chaos_scale_life_key_values"})
    EXPECT_NE(text.str().find(fmt::format(R"(["{}", [14, )", key)), std::string::npos) << key;
  EXPECT_NE(
      text.str().find(R"(["drag_scale_life_key_values", [14, "000000000000f03f000000000000d03f0000000000000000"]])"),
      std::string::npos);
}

using Vector_Field_Death = Vector_Field;

// Passes a point force to the vector field functions, which have to stop at their type check
// before touching fields that such a node does not have.
TEST_F(Vector_Field_Death, EachSlotRefusesAnotherKindsNode) {
  // In this style each death statement runs in a freshly started copy of the test program instead
  // of a bare fork, which is more dependable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* other = add<Node_Force_Point>();
  Keys rows;
  graph::Metadata_Handler h;
  EXPECT_DEATH(node_force_vector_field_get_parameters(other, "Asset", &rows),
               "node is not a .*Node_Force_Vector_Field");
  // The statement runs in the child process, so the node is still intact here for the checks that
  // follow.
  EXPECT_DEATH(node_force_vector_field_delete(other), "node is not a .*Node_Force_Vector_Field");
  EXPECT_DEATH(node_force_vector_field_write_metadata(other, &h), "node is not a .*Node_Force_Vector_Field");
  EXPECT_DEATH(node_force_vector_field_read_metadata(other, &h), "node is not a .*Node_Force_Vector_Field");
}

}  // namespace
