// Single-layer image files of a Render node's destinations, the output path
// of every export node kind, and which steps a Render node captures at.
// Sample files go to build/test-output/flamelux2/export/ and are read by
// pngcheck, OpenEXR's exrheader and PIL.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "export_fixture.h"
#include "flamelux2/nodes/node_export_particles.h"
#include "flamelux2/nodes/node_export_vdb.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/recent.h"
#include "flamelux2/simulator/simulation_context.h"
#include "graph/node.h"
#include "support/test_support.h"

namespace {

using namespace flamelux2;
using export_test::Scene;
using Looping = flamelux_simulator::Simulation_Looping_Mode;

std::filesystem::path output_dir() {
  std::filesystem::path p = test_support::output_dir() / "export";
  // Makes missing parents as well, and an existing directory is not an error, so each test may
  // call this.
  std::filesystem::create_directories(p);
  return p;
}

class Export_Files : public ::testing::Test {
 protected:
  void SetUp() override {
    scene = std::make_unique<Scene>();
    export_state = Export_State{};
  }
  void TearDown() override {
    // Comes first, so that no write is still outstanding when export_cancel drops the queue that
    // tracks it.
    export_test::wait_pending();
    export_cancel(&export_state);  // no GL: these groups have no buffers
    scene.reset();
  }
  std::unique_ptr<Scene> scene;
};

TEST_F(Export_Files, EveryDestinationIsOneRequestInDestinationOrder) {
  nodes::Node_Render* node = scene->render();
  scene->row(node, "beauty", 4);
  scene->row(node, "depth", 1);
  scene->row(node, "normal", 3);
  node->file_type = nodes::Exported_Image_File_Type::Png;
  node->directory = export_test::temp_directory();
  node->filename = "frame_###";
  export_test::group_without_gl(node, {5, 3}, 1);
  // True means the requests were queued, not that the files exist. The statuses and the files are
  // therefore checked only after the wait below.
  ASSERT_TRUE(write_singlelayer_image(export_state.groups.at(node->id), 4));
  // Comparing whole vectors checks the number of requests and their order along with the names.
  EXPECT_EQ(export_test::pending_paths(),
            (std::vector<std::string>{export_test::row_path(node, "beauty", 4), export_test::row_path(node, "depth", 4),
                                      export_test::row_path(node, "normal", 4)}));
  for (qam::Status s : export_test::wait_pending()) EXPECT_EQ(s, qam::Status::COMPLETED);
  for (const std::string& path : export_test::pending_paths()) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST_F(Export_Files, AGroupWithoutImagesQueuesNothing) {
  nodes::Node_Render* node = scene->render();
  node->file_type = nodes::Exported_Image_File_Type::Tga;
  export_test::group_without_gl(node, {4, 4}, 1);
  // No destinations is a success with nothing to do, not a failure.
  EXPECT_TRUE(write_singlelayer_image(export_state.groups.at(node->id), 0));
  EXPECT_TRUE(export_state.async_queue.pending_writes.empty());
}

// A two-channel destination in each file type, checked by tools that know
// nothing of ours.
TEST_F(Export_Files, TwoChannelDestinationsInEachFileType) {
  struct Case {
    nodes::Exported_Image_File_Type type;
    const char* filename;
    int64_t bytes_per_channel;
    std::string command;  // {} is the path
    std::string expected;
  };
  const std::vector<Case> cases{
      {nodes::Exported_Image_File_Type::Tga, "two_channel_tga", 1,
       "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
       "print(im.mode, im.size, im.getpixel((0, 0)), im.getpixel((3, 1)))\" '{}'",
       "RGB (4, 2) (10, 20, 0) (17, 27, 0)"},
      // pngcheck names colour type 4 by its bits per pixel: two 8-bit channels.
      {nodes::Exported_Image_File_Type::Png, "two_channel_png", 1, "pngcheck -v '{}'", "16-bit grayscale+alpha"},
      {nodes::Exported_Image_File_Type::Exr, "two_channel_exr", 2, "exrheader '{}'", "G, 16-bit floating-point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    nodes::Node_Render* node = scene->render();
    scene->row(node, "rg", 2);
    node->file_type = c.type;
    node->exr_type = nodes::EXR_Type::Single_Layer;
    node->directory = output_dir().string();
    node->filename = c.filename;
    Export_Group* group = export_test::group_without_gl(node, {4, 2}, c.bytes_per_channel);
    // Marks the first byte of each channel: pixel p gets 10 + p in the first and 20 + p in the
    // second. The last one, p = 7, is (3, 1) in a 4 x 2 image, which is where the TGA case expects
    // 17 and 27, with 0 in the third channel its RGB file gains.
    for (size_t p = 0; p < 8; p++) {
      group->images[0].pixels[p * size_t(2 * c.bytes_per_channel)] = uint8_t(10 + p);
      group->images[0].pixels[p * size_t(2 * c.bytes_per_channel) + size_t(c.bytes_per_channel)] = uint8_t(20 + p);
    }
    // Whatever reordering or padding a file type needs must happen on a copy, as the group's
    // pixels have to come out of the write unchanged.
    const std::vector<uint8_t> before(group->images[0].pixels.begin(), group->images[0].pixels.end());
    export_state.async_queue.pending_writes.clear();
    ASSERT_TRUE(write_singlelayer_image(group, 0));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), group->images[0].pixels.begin()));  // untouched
    // The tool below opens the file, so the write has to be complete by then.
    ASSERT_EQ(export_test::wait_pending(), std::vector<qam::Status>{qam::Status::COMPLETED});
    const std::string path = export_test::pending_paths().at(0);
    std::string command = c.command;
    command.replace(command.find("{}"), 2, path);
    const test_support::Command_Result r = test_support::run_command(command);
    EXPECT_EQ(r.status, 0) << r.output;
    // Looks for a fragment only, since the tools print other details around it.
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    // Empties the queue between cases, so that the first pending path is again the one just
    // written.
    async_queue_reset(&export_state.async_queue);
  }
}

TEST_F(Export_Files, ExportFileNamesByNodeKind) {
  const nodes::Filename_Variables variables = get_global_and_user_variables(nullptr);
  nodes::Node_Render* render = scene->render();
  EXPECT_EQ(get_export_filename(render, 3, 0), "");  // no rows
  scene->row(render, "beauty", 3);
  scene->row(render, "mask", 1);
  render->directory = export_test::temp_directory();
  // The last argument picks the row: 0 is beauty, 1 is mask. A Render node without rows has no
  // name to give, as checked above.
  EXPECT_EQ(get_export_filename(render, 3, 1), export_test::row_path(render, "mask", 3));
  EXPECT_EQ(get_export_filename(render, 3, 0), export_test::row_path(render, "beauty", 3));
  EXPECT_NE(get_export_filename(render, 3, 0), get_export_filename(render, 3, 1));

  graph::Node* vdb = graph::new_node(scene->project->graph->registry, graph::type_of<nodes::Node_Export_VDB>());
  ASSERT_TRUE(graph::add_node_without_selecting(scene->project->graph, vdb));
  // The index 9 has no effect here: the expected name is built from the node and the frame alone,
  // since only a Render node's name depends on a row.
  EXPECT_EQ(get_export_filename(vdb, 5, 9),
            std::string(nodes::node_export_vdb_get_filename(vdb, 5, heap_allocator(), variables)));
  EXPECT_NE(get_export_filename(vdb, 5, 0), "");

  graph::Node* particles =
      graph::new_node(scene->project->graph->registry, graph::type_of<nodes::Node_Export_Particles>());
  ASSERT_TRUE(graph::add_node_without_selecting(scene->project->graph, particles));
  EXPECT_EQ(get_export_filename(particles, 6, 0),
            std::string(nodes::node_export_particles_get_filename(particles, 6, heap_allocator(), variables)));

  graph::Node* other = graph::new_node(scene->project->graph->registry, graph::type_of<nodes::Node_Simulation>());
  ASSERT_TRUE(graph::add_node_without_selecting(scene->project->graph, other));
  // A node that exports nothing and a null node both give an empty name rather than an error.
  EXPECT_EQ(get_export_filename(other, 0, 0), "");
  EXPECT_EQ(get_export_filename(nullptr, 0, 0), "");
}

// ---------------------------------------------------------------- schedule

struct Schedule_Node {
  // Doubles, because the node's own values are, which lets a case start at a fraction such as 2.5.
  double first, stride, frames;
  nodes::Export_Image_Mode mode = nodes::Export_Image_Mode::Sequence;
  double cols = 1, rows = 1;
};

TEST_F(Export_Files, ScheduleOfRenderNodes) {
  struct Case {
    const char* what;
    Schedule_Node node;
    Looping looping;
    int64_t ready_at;               // first step at which the node is ready
    std::vector<int64_t> captures;  // steps it captures at, in -10..59
  };
  // Looping makes the same node ready at 20 instead of 10 and leaves stride and count alone. A
  // flipbook stops at its number of cells, here 4 * 2 = 8, however many frames are asked for. A
  // fractional first frame rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3.
  const std::vector<Case> cases{
      {"first 10, stride 2, 5 frames", {10, 2, 5}, Looping::No_Looping, 10, {10, 12, 14, 16, 18}},
      {"the same, looping", {10, 2, 5}, Looping::Loop_Simulation, 20, {20, 22, 24, 26, 28}},
      {"flipbook 4 x 2 of 100",
       {0, 1, 100, nodes::Export_Image_Mode::Flipbook, 4, 2},
       Looping::No_Looping,
       0,
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"first 2.5 is 3", {2.5, 1, 2}, Looping::No_Looping, 3, {3, 4}},
      {"first -2.5 is -3", {-2.5, 3, 3}, Looping::No_Looping, -3, {-3, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nodes::Node_Render* node = scene->render();
    node->first_frame = {c.node.first};
    node->stride_frames = {c.node.stride};
    node->unbounded_num_frames = {c.node.frames};
    node->export_mode = c.node.mode;
    node->sizes.flipbook_col_row = {graph::Integer{c.node.cols}, graph::Integer{c.node.rows}};
    export_state.image_nodes = {node};
    flamelux_simulator::Simulation_Context sim{};
    sim.looping_mode = c.looping;
    std::vector<int64_t> captures;
    std::vector<double> progress;
    std::optional<int64_t> ready_at;
    bool removed_after_last = false;
    // The loop variable is the context's own step, which both schedule functions read. It starts
    // below zero to reach the case whose first frame is -3.
    for (sim.steps = -10; sim.steps < 60; sim.steps++) {
      // Runs before the question whether to capture, since it is what marks a node ready: a node
      // has to capture on the very step it becomes ready.
      update_and_remove_finished(&export_state, sim);
      // A finished node leaves on the update after its last capture. With captures at 3 and 4, the
      // count reaches 2 during step 4 and the list is empty at step 5. If that never happens, the
      // loop runs out and removed_after_last stays false.
      if (export_state.image_nodes.empty()) {
        removed_after_last = node->num_exported_frames == int64_t(c.captures.size());
        break;
      }
      if (node->ready_for_export && !ready_at) ready_at = sim.steps;
      if (should_export_frame(sim, node)) {
        captures.push_back(sim.steps);
        // Read before the count goes up, so capture k sees k / n: with five frames 0, 0.2, 0.4,
        // 0.6 and 0.8. The final 1.0 comes from the update that removes the node.
        progress.push_back(node->export_progress);
        // Stands in for dump_images, which advances this counter in a real export.
        node->num_exported_frames++;
      }
    }
    EXPECT_EQ(ready_at, c.ready_at);
    EXPECT_EQ(captures, c.captures);
    EXPECT_TRUE(removed_after_last);
    EXPECT_DOUBLE_EQ(node->export_progress, 1.0);
    // Based on the captures made, not the frames requested: the flipbook moves by 1/8, not 1/100.
    const double step = 1.0 / double(c.captures.size());
    for (size_t k = 0; k < progress.size(); k++) EXPECT_DOUBLE_EQ(progress[k], step * double(k)) << k;
  }
}

TEST_F(Export_Files, ScheduleRemovesFinishedNodesWithoutSkipping) {
  flamelux_simulator::Simulation_Context sim{};
  auto make = [&](double frames, int64_t done) {
    nodes::Node_Render* n = scene->render();
    n->unbounded_num_frames = {frames};
    n->num_exported_frames = done;
    // A value none of the expected results share, so progress that was not updated is noticed.
    n->export_progress = 0.5;
    return n;
  };
  nodes::Node_Render* empty = make(0, 0);
  nodes::Node_Render* done_a = make(3, 3);
  nodes::Node_Render* done_b = make(2, 2);
  nodes::Node_Render* busy = make(4, 1);
  nodes::Node_Render* done_c = make(1, 1);
  // Finished nodes sit at the front, side by side and at the end. Removing one shifts the next
  // into its place, so a loop that stepped on regardless would pass over done_b.
  export_state.image_nodes = {empty, done_a, done_b, busy, done_c};
  update_and_remove_finished(&export_state, sim);
  EXPECT_EQ(export_state.image_nodes, std::vector<graph::Node*>{busy});
  EXPECT_EQ(empty->export_progress, 0.0);  // a count of 0 goes before any capture
  EXPECT_EQ(done_a->export_progress, 1.0);
  EXPECT_EQ(done_c->export_progress, 1.0);
  // One of four frames is done, and an update without a capture still refreshes the progress.
  EXPECT_EQ(busy->export_progress, 0.25);
  EXPECT_TRUE(busy->ready_for_export);

  // Not ready: no capture, even on a stride.
  nodes::Node_Render* later = make(4, 0);
  later->first_frame = {5};
  export_state.image_nodes = {later};
  // One step short of the first frame, to show that readiness begins exactly at 5.
  sim.steps = 4;
  update_and_remove_finished(&export_state, sim);
  EXPECT_FALSE(later->ready_for_export);
  EXPECT_FALSE(should_export_frame(sim, later));
  sim.steps = 5;
  update_and_remove_finished(&export_state, sim);
  EXPECT_TRUE(should_export_frame(sim, later));
  sim.steps = 4;  // once ready it stays ready
  update_and_remove_finished(&export_state, sim);
  EXPECT_TRUE(later->ready_for_export);
  export_state.image_nodes.clear();
}

}  // namespace
