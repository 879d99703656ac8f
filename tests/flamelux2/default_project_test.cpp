// The built-in default project: the embedded file, what it loads into, the
// failures of `new_default_project`, and the tool that makes the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/nodes/graph_errors.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/node.h"
#include "serialize/reader.h"
#include "support/test_support.h"

namespace {

using flamelux2::Project;

// The fixture, the damaged copies and the tool test below take their bytes from here, so they all
// speak about the same file.
std::span<const uint8_t> embedded() { return flamelux2::builtin_default_project_file(); }

// Installs the embedded file before a test and takes it out again afterwards. A test that stores
// its project in `project` hands it to TearDown for deletion; a further project has to be deleted
// by the test itself.
class Default_Project : public ::testing::Test {
 protected:
  void SetUp() override { flamelux2::install_default_project_file(embedded()); }
  // Also runs when `project` is still null, as in the tests that load nothing or expect no
  // project, so delete_project has to accept a null pointer.
  void TearDown() override {
    flamelux2::delete_project(project);
    // The installed file outlives the fixture object. An empty span is the same state that the
    // "none installed" row further down asks for.
    flamelux2::install_default_project_file({});
  }
  Project* project = nullptr;
};

TEST_F(Default_Project, EmbeddedFileIsAProjectFile) {
  const std::span<const uint8_t> bytes = embedded();
  // An ASSERT, because the next check reads 8 bytes from the start and must not run on a shorter
  // file.
  ASSERT_GT(bytes.size(), 128u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 8), "Flamelux");
  serialize::Reader reader;
  EXPECT_EQ(serialize::reader_init_from_bytes(&reader, bytes), serialize::Reader_Error::None);
}

TEST_F(Default_Project, LoadsWithoutIssues) {
  serialize::Reader reader;
  ASSERT_EQ(serialize::reader_init_from_bytes(&reader, embedded()), serialize::Reader_Error::None);
  // A non-empty start value: the check for "" at the end passes only if the load itself cleared or
  // replaced the string.
  std::string issues = "untouched";
  const flamelux2::Load_Result loaded = flamelux2::load_project_internal(&reader, &issues);
  // Handed to the fixture before the first check, so that TearDown still deletes the project when
  // an ASSERT leaves the test early.
  project = loaded.project;
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(loaded.error, serialize::Reader_Error::None);
  EXPECT_EQ(issues, "");
}

TEST_F(Default_Project, HoldsTheLabelledNodesLinkedWithoutGraphErrors) {
  project = flamelux2::new_default_project();
  ASSERT_NE(project, nullptr);

  // Exactly three nodes carry a label, one each, of the kind it names.
  std::map<std::string, std::vector<graph::Type_Id>> labelled;
  // Types are collected in a list per label. A second node labelled "Ground" would make that list
  // two long, and a fourth label would add a key; either one breaks the comparison with the
  // expected map.
  for (graph::Node* n : project->graph->nodes)
    if (!n->label.empty()) labelled[n->label].push_back(n->info->type);
  const std::map<std::string, std::vector<graph::Type_Id>> expected = {
      {"Simulation", {graph::type_of<nodes::Node_Simulation>()}},
      {"Ground", {graph::type_of<nodes::Node_Ground>()}},
      {"Render", {graph::type_of<nodes::Node_Render>()}},
  };
  EXPECT_EQ(labelled, expected);

  // Checked with hints off and on, so the project may not even raise a hint. The first message
  // goes into the failure text.
  for (bool hints : {false, true}) {
    const nodes::Graph_Errors errors = nodes::get_all_graph_errors(project->graph, hints, heap_allocator());
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : std::string(errors.front()));
  }

  // The Render node is the current one and sees the Ground through the
  // Scene and a Camera through its own pin.
  nodes::Node_Render* render = flamelux2::get_current_render_node(*project);
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(render->label, "Render");
  // The row the node kind starts with: the viewport render, R, G and B
  // linked straight through.
  ASSERT_EQ(render->rows.size(), 1u);
  const nodes::Node_Render_Row* row = render->rows[0];
  EXPECT_EQ(row->src.type, flamelux_simulator::Capture_Type::Render_Viewport);
  EXPECT_EQ(row->dst.name, "Render Viewport");
  EXPECT_EQ(row->dst.channel_count, 3);
  // The source has a fourth channel while the destination has three. Channels 0 to 2 hold one link
  // each, to the destination channel of the same index, and channel 3 stays unlinked.
  for (size_t c = 0; c < 4; ++c) {
    const auto& links = row->src.channels[c].links;
    if (c < 3) {
      ASSERT_EQ(links.size(), 1u) << c;
      EXPECT_EQ(links[0], &row->dst.channels[c]) << c;
    } else {
      EXPECT_TRUE(links.empty());
    }
  }
  EXPECT_NE(flamelux2::get_current_camera_node(*project), nullptr);
  std::vector<graph::Node*> upstream;
  // Follows the inputs from the Render node through the nodes between, since the Ground is reached
  // by way of the Scene and not by a direct link.
  graph::get_all_connected_graph_nodes_no_duplicate(render, graph::Direction::INPUTS, &upstream, false);
  bool ground_upstream = false;
  for (graph::Node* n : upstream) ground_upstream |= n->label == "Ground";
  EXPECT_TRUE(ground_upstream);

  EXPECT_EQ(project->file_path, "");
  EXPECT_FALSE(flamelux2::project_has_unsaved_changes(project));
  EXPECT_FALSE(project->settings.read_only);
}

TEST_F(Default_Project, EachCallGivesANewProject) {
  project = flamelux2::new_default_project();
  Project* second = flamelux2::new_default_project();
  ASSERT_NE(project, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(project, second);
  EXPECT_NE(project->graph, second->graph);
  EXPECT_EQ(project->graph->nodes.size(), second->graph->nodes.size());
  // The fixture has room for one project, so the second one is deleted here.
  flamelux2::delete_project(second);
}

TEST_F(Default_Project, NoProjectWithoutAReadableFile) {
  const std::vector<uint8_t> good(embedded().begin(), embedded().end());
  std::vector<uint8_t> corrupt = good;
  // XOR with a non-zero value changes the byte whatever it held, while assigning a constant could
  // leave it as it was. The length stays the same.
  corrupt[corrupt.size() / 2] ^= 0x5a;  // fails the checksum
  std::vector<uint8_t> no_magic = good;
  no_magic[0] = 'X';
  const std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  // The spans look into the vectors above, which must therefore live as long as the loop that
  // installs them.
  const struct {
    const char* name;
    std::span<const uint8_t> bytes;
  } rows[] = {
      {"none installed", {}},
      {"corrupted", corrupt},
      {"without the magic", no_magic},
      {"truncated", truncated},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    flamelux2::install_default_project_file(row.bytes);
    EXPECT_EQ(flamelux2::new_default_project(), nullptr);
  }
}

// ---------------------------------------------------------------- the tool

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  // Binary mode keeps line-end bytes unchanged. A file that cannot be opened gives an empty
  // vector, which the caller's size comparison then reports.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Make_Default_Project, WritesTheEmbeddedFileAgainByteForByte) {
  // The same bytes every run: relinking the tool must not re-embed the file.
  const std::filesystem::path out = test_support::temp_dir() / "default.flare";
  const auto r =
      test_support::run_command(test_support::build_path("MAKE_DEFAULT_PROJECT") + " '" + out.string() + "'");
  ASSERT_EQ(r.status, 0);
  const std::vector<uint8_t> written = read_file(out);
  const std::span<const uint8_t> e = embedded();
  // The sizes are compared first, so std::equal does not run past the end of the shorter embedded
  // span.
  EXPECT_TRUE(written.size() == e.size() && std::equal(written.begin(), written.end(), e.begin()));
}

// The tool tells its two failures apart by exit status: 1 when the output cannot be written, here
// because its folder does not exist, and 2 when no output path is given.
TEST(Make_Default_Project, FailsWithoutAWritableOutput) {
  const std::filesystem::path dir = test_support::temp_dir();
  const std::filesystem::path out = dir / "missing" / "default.flare";
  EXPECT_EQ(test_support::run_command(test_support::build_path("MAKE_DEFAULT_PROJECT") + " '" + out.string() +
                                      "' 2>/dev/null")
                .status,
            1);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(test_support::run_command(test_support::build_path("MAKE_DEFAULT_PROJECT") + " 2>/dev/null").status, 2);
}

}  // namespace
