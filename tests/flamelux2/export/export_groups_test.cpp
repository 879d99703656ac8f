// Export groups (images, shared capture passes, read-back buffers) and the
// teardown of an export, on a real GL context.
#include <Imath/half.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>

#include "export_fixture.h"
#include "flamelux2/commandline_export.h"
#include "flamelux2/export_timings.h"
#include "flamelux2/nodes/file_names.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "qam/volume.h"
#include "qio/filesystem.h"
#include "qio/kinds.h"
#include "support/gl/gl_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace flamelux2;
using export_test::Scene;
using flamelux_simulator::Capture_Type;
namespace sim = flamelux_simulator;

// Gives each test a GL context, a new Scene and a cleared export_state. The teardown order
// matters: cancelling deletes GL objects and resets progress on nodes, so it runs while both the
// context and the scene are alive; the scene goes next and the context last.
class Export_Gl : public test_support::Gl_Context_Test {
 protected:
  void SetUp() override {
    Gl_Context_Test::SetUp();
    scene = std::make_unique<Scene>();
    // The state is one global for the process, so whatever an earlier test left in it is dropped
    // here.
    export_state = Export_State{};
    export_finished_time = 0;
  }
  void TearDown() override {
    export_cancel(&export_state);
    // Cancelling keeps last_outcome, so the assignment is what clears it for the next test.
    export_state = Export_State{};
    scene.reset();
    Gl_Context_Test::TearDown();
  }

  // A sequence of 40 x 30 pictures.
  nodes::Node_Render* render() {
    nodes::Node_Render* node = scene->render();
    node->export_mode = nodes::Export_Image_Mode::Sequence;
    node->sizes.sprite_size = {{40}, {30}};
    return node;
  }

  std::unique_ptr<Scene> scene;
};

// One arrangement of rows and the group expected from it. In a channel map the position is the
// destination channel and the value the source channel that feeds it, with -1 for none: {0, 1, 2,
// -1} fills the first three channels and leaves the fourth alone.
struct Group_Case {
  const char* what;
  std::function<void(Scene&, nodes::Node_Render*)> shape;
  // -1 asks for all rows; other values ask for a single row and are clamped to the rows there are.
  int64_t row_index;
  std::vector<int> image_rows;                                // the row of each image's destination
  std::vector<std::vector<std::array<int32_t, 4>>> captures;  // the channel maps of each capture's targets
};

// Rows share a capture pass when their settings compare equal, and each pass lists one target per
// fed row and destination pair. The cases vary one setting at a time and check the images, the
// passes, the channel maps and the number of GL buffers made.
TEST_F(Export_Gl, GroupsShareCapturesByTheirSettings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Group_Case> cases{
      {"rows without links",
       [](Scene& s, nodes::Node_Render* n) {
         // Both destinations lose their links, and in a group of all rows an unfed destination
         // gets neither an image nor a capture.
         for (auto* r : {s.row(n, "a", 3), s.row(n, "b", 3)})
           for (auto& c : r->dst.channels) nodes::node_render_unlink_channels(&c);
       },
       -1,
       {},
       {}},
      {"a destination fed by two rows of equal settings",
       [](Scene& s, nodes::Node_Render* n) {
         // Row a keeps channels 0 to 2 from its own source and takes channel 3 from channel 2 of
         // row b. Equal settings put both in one capture, but the two sources make two targets,
         // {0, 1, 2, -1} and {-1, -1, -1, 2}, that point at the same image.
         auto* a = s.row(n, "a", 4);
         nodes::node_render_unlink_channels(&a->dst.channels[3]);
         auto* b = s.row(n, "b", 1);
         // With its own destination unfed, row b adds no image and serves only as a source for row
         // a.
         nodes::node_render_unlink_channels(&b->dst.channels[0]);
         nodes::node_render_link_channels(&b->src.channels[2], &a->dst.channels[3]);
       },
       -1,
       {0},
       {{{0, 1, 2, -1}, {-1, -1, -1, 2}}}},
      {"equal settings, two destinations",
       [](Scene& s, nodes::Node_Render* n) { s.row(n, "a", 3), s.row(n, "b", 1); },
       -1,
       {0, 1},
       {{{0, 1, 2, -1}, {0, -1, -1, -1}}}},
      {"background alone differs",
       [](Scene& s, nodes::Node_Render* n) {
         // A difference of 0.25 in one background component is enough to split the rows into two
         // captures.
         s.row(n, "a", 3);
         s.row(n, "b", 3)->src.background_color = {0, 0, 0.25};
       },
       -1,
       {0, 1},
       {{{0, 1, 2, -1}}, {{0, 1, 2, -1}}}},
      {"NaN background",
       [nan](Scene& s, nodes::Node_Render* n) {
         // NaN is unequal to itself, so two rows holding the same NaN background still get a
         // capture each.
         s.row(n, "a", 3)->src.background_color = {nan, 0, 0};
         s.row(n, "b", 3)->src.background_color = {nan, 0, 0};
       },
       -1,
       {0, 1},
       {{{0, 1, 2, -1}}, {{0, 1, 2, -1}}}},
      {"another capture type",
       [](Scene& s, nodes::Node_Render* n) { s.row(n, "a", 3), s.row(n, "b", 3, Capture_Type::Depth); },
       -1,
       {0, 1},
       {{{0, 1, 2, -1}}, {{0, 1, 2, -1}}}},
      {"row 5 of three",
       [](Scene& s, nodes::Node_Render* n) { s.row(n, "a", 3), s.row(n, "b", 3), s.row(n, "c", 2); },
       5,
       {2},
       {{{0, 1, -1, -1}}}},
      {"row -2 of three, unlinked",
       [](Scene& s, nodes::Node_Render* n) {
         // Index -2 clamps to row 0. A single-row group keeps that row's image even though nothing
         // feeds it, but has no capture; the linked rows b and c are left out.
         for (auto& c : s.row(n, "a", 3)->dst.channels) nodes::node_render_unlink_channels(&c);
         s.row(n, "b", 3), s.row(n, "c", 2);
       },
       -2,
       {0},
       {}},
  };
  for (const Group_Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new node for each case means a new group, as groups are keyed by node id; the groups of
    // earlier cases stay in export_state until TearDown.
    nodes::Node_Render* node = render();
    c.shape(*scene, node);
    // Made after the rows are shaped, so it counts the calls of export_group_init and nothing
    // earlier.
    test_support::Gl_Spy<&gl::Api::GenBuffers> gen;
    ASSERT_TRUE(export_group_init(&export_state, node, c.row_index));
    Export_Group* group = export_state.groups.at(node->id);
    EXPECT_EQ(group->node, node);
    ASSERT_EQ(group->images.size(), c.image_rows.size());
    for (size_t i = 0; i < c.image_rows.size(); i++)
      EXPECT_EQ(group->images[i].destination, &node->rows[size_t(c.image_rows[i])]->dst);
    ASSERT_EQ(group->captures.size(), c.captures.size());
    for (size_t k = 0; k < c.captures.size(); k++) {
      const Export_Capture& capture = group->captures[k];
      ASSERT_EQ(capture.targets.size(), c.captures[k].size());
      for (size_t t = 0; t < capture.targets.size(); t++) {
        EXPECT_EQ(capture.targets[t].channel_map, c.captures[k][t]);
        // Targets hold raw pointers into group->images, so that vector must not reallocate once
        // the targets are made. A pointer from before a reallocation would fall outside this
        // range.
        EXPECT_GE(capture.targets[t].image, group->images.data());
        EXPECT_LT(capture.targets[t].image, group->images.data() + group->images.size());
      }
      for (const Readback_Buffer& b : capture.buffers) EXPECT_TRUE(gl::api.IsBuffer(b.buffer));
    }
    // Each capture has three read-back buffers, each generated by its own call: two captures give
    // 6 calls, none gives 0.
    EXPECT_EQ(gen.calls, int(3 * c.captures.size()));
  }
}

// A read-back buffer holds one flipbook cell with four channels, while the image holds the whole
// sheet with only the destination's channels. A sheet 1000 wide in 3 columns has cells of 333.33,
// rounded up to 334, so a PNG buffer takes 334 * 334 * 4 = 446224 bytes and an EXR one, with two
// bytes per channel, 892448.
TEST_F(Export_Gl, BufferAndImageSizes) {
  struct Case {
    const char* what;
    nodes::Exported_Image_File_Type type;
    int64_t row_index;
    int64_t buffer_bytes;
    bool half;
    // Three channels at one byte give 3, at two bytes 6. The single-row thumbnail case gets 3 even
    // though the node's file type is EXR.
    int64_t image_bytes_per_pixel;
  };
  for (const Case& c : {Case{"PNG", nodes::Exported_Image_File_Type::Png, -1, 334 * 334 * 4, false, 3},
                        Case{"EXR", nodes::Exported_Image_File_Type::Exr, -1, 334 * 334 * 8, true, 6},
                        Case{"EXR thumbnail", nodes::Exported_Image_File_Type::Exr, 0, 334 * 334 * 4, false, 3}}) {
    SCOPED_TRACE(c.what);
    nodes::Node_Render* node = scene->render();
    scene->row(node, "beauty", 3);
    node->export_mode = nodes::Export_Image_Mode::Flipbook;
    node->sizes.flipbook_size = {{1000}, {1000}};
    node->sizes.flipbook_col_row = {graph::Integer{3}, graph::Integer{3}};
    node->file_type = c.type;
    std::vector<std::pair<GLsizeiptr, GLbitfield>> storage;
    test_support::Gl_Spy<&gl::Api::BufferStorage> spy;
    // Records the size and flags of every allocation, so the checks below see what GL was asked
    // for as well as what the structs say.
    spy.on_call = [&](GLenum target, GLsizeiptr size, const void*, GLbitfield flags) {
      EXPECT_EQ(target, GLenum(GL_PIXEL_PACK_BUFFER));
      storage.emplace_back(size, flags);
    };
    ASSERT_TRUE(export_group_init(&export_state, node, c.row_index));
    const Export_Group* group = export_state.groups.at(node->id);
    ASSERT_EQ(group->images.size(), 1u);
    EXPECT_EQ(group->images[0].size, (std::array<int32_t, 2>{1000, 1000}));
    EXPECT_EQ(group->images[0].bytes_per_pixel, c.image_bytes_per_pixel);
    EXPECT_EQ(int64_t(group->images[0].pixels.size()), 1000 * 1000 * c.image_bytes_per_pixel);
    // The pixel storage must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(group->images[0].pixels.data()) % 16, 0u);
    ASSERT_EQ(storage.size(), 3u);
    for (const auto& [size, flags] : storage) {
      EXPECT_EQ(size, c.buffer_bytes);
      // Buffer storage is immutable and can be mapped for reading only if it was created with this
      // bit.
      EXPECT_EQ(flags, GLbitfield(GL_MAP_READ_BIT));
    }
    for (const Readback_Buffer& b : group->captures[0].buffers) {
      EXPECT_EQ(b.byte_size, c.buffer_bytes);
      EXPECT_EQ(b.half, c.half);
    }
  }
}

// A second init for the same node must delete the buffers of the first and replace its images and
// captures, not append to them.
TEST_F(Export_Gl, RebuildingAGroupReleasesTheFirst) {
  nodes::Node_Render* node = render();
  scene->row(node, "a", 3);
  ASSERT_TRUE(export_group_init(&export_state, node, -1));
  std::vector<GLuint> first;
  // The names are copied before the second init, which replaces the structs that hold them.
  for (const Readback_Buffer& b : export_state.groups.at(node->id)->captures[0].buffers) first.push_back(b.buffer);
  std::vector<GLuint> deleted;
  {
    // The scope ends the spy right after the second init, so the deletions made by TearDown are
    // not counted.
    test_support::Gl_Spy<&gl::Api::DeleteBuffers> spy;
    spy.on_call = [&](GLsizei n, const GLuint* names) { deleted.insert(deleted.end(), names, names + n); };
    ASSERT_TRUE(export_group_init(&export_state, node, -1));
  }
  // Equality of the lists means each old buffer is deleted exactly once, in order, and no other
  // buffer with them.
  EXPECT_EQ(deleted, first);
  EXPECT_EQ(export_state.groups.size(), 1u);
  EXPECT_EQ(export_state.groups.at(node->id)->images.size(), 1u);
  EXPECT_EQ(export_state.groups.at(node->id)->captures.size(), 1u);
}

TEST_F(Export_Gl, ASingleRowGroupNeedsARow) {
  nodes::Node_Render* node = render();
  // With no rows there is nothing to clamp index 0 to, so the init fails; the group is still
  // registered under the node's id, but empty.
  EXPECT_FALSE(export_group_init(&export_state, node, 0));
  EXPECT_TRUE(export_state.groups.at(node->id)->images.empty());
  EXPECT_TRUE(export_group_init(&export_state, node, -1));  // every row of none: an empty group
  EXPECT_TRUE(export_state.groups.at(node->id)->captures.empty());
}

// ---------------------------------------------------------------- cancel

TEST_F(Export_Gl, CancelWhenIdleChangesNothing) {
  // Values that differ from a cleared state, so that a reset would show in the checks below.
  export_state.last_outcome = Export_Outcome::Completed;
  export_finished_time = 12.5;
  test_support::Gl_Spy<&gl::Api::DeleteBuffers> buffers;
  test_support::Gl_Spy<&gl::Api::DeleteTextures> textures;
  export_cancel(&export_state);
  // An idle cancel must not even call the delete functions.
  EXPECT_EQ(buffers.calls + textures.calls, 0);
  EXPECT_FALSE(export_state.running);
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);
  EXPECT_EQ(export_finished_time, 12.5);
  EXPECT_TRUE(export_state.groups.empty());
}

// The chain goes on the heap because export_state holds it by pointer and export_cancel releases
// it; the test does not delete it.
sim::Texture_Swap_Chain* new_chain(int side) {
  return new sim::Texture_Swap_Chain(sim::make_texture_chain(sim::Swap_Chain_Size::Single, sim::Texture_Name::External,
                                                             sim::Internal_Texture_Format::RGBA16F, side, side, 0,
                                                             false, sim::Texture_Addressing_Mode::Clamp));
}

// Fills every kind of resource and counter an export can hold, cancels once, then checks that the
// GL names are dead, the pointers null and the progress zero. Only the outcome and the finish time
// survive, the outcome as Cancelled.
TEST_F(Export_Gl, CancelReleasesEverythingAndKeepsTheOutcome) {
  nodes::Node_Render* node = render();
  scene->row(node, "a", 3);
  // The other background forces a second capture, which gives 2 * 3 = 6 buffers to look for
  // afterwards.
  scene->row(node, "b", 3)->src.background_color = {1, 0, 0};
  graph::Node* vdb = graph::new_node(scene->project->graph->registry, graph::type_of<nodes::Node_Export_VDB>());
  ASSERT_TRUE(graph::add_node_without_selecting(scene->project->graph, vdb));
  for (graph::Node* n : {static_cast<graph::Node*>(node), vdb}) n->export_progress = 0.5;

  Export_State& s = export_state;
  s.running = true;
  s.thumbnail = false;
  s.image_nodes = {node};
  s.vdb_nodes = {vdb};
  s.frames_written = 3;
  s.frames_total = 9;
  ASSERT_TRUE(export_group_init(&s, node, -1));
  std::vector<GLuint> buffers;
  for (const Export_Capture& c : s.groups.at(node->id)->captures)
    for (const Readback_Buffer& b : c.buffers) buffers.push_back(b.buffer);
  ASSERT_EQ(buffers.size(), 6u);
  s.capture_chain = new_chain(8);
  // Releasing must cope with a chain that exists but has no textures.
  s.six_point_chain = new sim::Texture_Swap_Chain{};  // never given textures
  s.preview_chain = new_chain(4);
  // Unlike the other chains this one is held by value, so cancelling has to release its texture
  // without a pointer to null.
  s.vdb.mask_chain =
      sim::make_texture_chain(sim::Swap_Chain_Size::Single, sim::Texture_Name::External,
                              sim::Internal_Texture_Format::R8UI, 2, 2, 2, false, sim::Texture_Addressing_Mode::Clamp);
  // The handles are copied now because the chains that hold them are gone after the cancel.
  const std::vector<GLuint> textures{GLuint(s.capture_chain->current_handle), GLuint(s.preview_chain->current_handle),
                                     GLuint(s.vdb.mask_chain.current_handle)};
  timings_init(&s.timings);
  timings_lap(&s.timings, "Download");
  Aggregate aggregate;
  aggregate_init(&aggregate);
  aggregate_insert(&aggregate, 1, 1, 100);
  // The mapped block outlives the aggregate, which ends on the next line; from then on
  // export_state alone refers to it.
  ASSERT_TRUE(aggregate_map(&aggregate, &s.vdb.block, &s.vdb.block_size));
  aggregate_fini(&aggregate);
  s.vdb.volume = qam::volume_new(heap_allocator());
  // Indices 1 and 3 describe a ring in mid-flight, and slot 0 still names a node although it is
  // already behind the read index; the cancel has to clear that slot too.
  s.async_queue.read_index = 1;
  s.async_queue.write_index = 3;
  s.async_queue.reads[0].nodes = {node};
  export_finished_time = 4.25;

  export_cancel(&s);

  EXPECT_EQ(s.last_outcome, Export_Outcome::Cancelled);
  EXPECT_EQ(export_finished_time, 4.25);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.thumbnail);
  EXPECT_TRUE(s.groups.empty() && s.image_nodes.empty() && s.vdb_nodes.empty());
  EXPECT_EQ(s.capture_chain, nullptr);
  EXPECT_EQ(s.preview_chain, nullptr);
  EXPECT_EQ(s.vdb.block, nullptr);
  EXPECT_EQ(s.vdb.volume, nullptr);
  EXPECT_TRUE(s.timings.laps.empty());
  EXPECT_EQ(s.async_queue.read_index + s.async_queue.write_index, 0);
  EXPECT_TRUE(s.async_queue.reads[0].nodes.empty());
  EXPECT_EQ(s.frames_written + s.frames_total, 0);
  EXPECT_EQ(node->export_progress, 0.0);
  EXPECT_EQ(vdb->export_progress, 0.0);
  // GL reports false for a deleted name, so this proves the release in the driver and not only in
  // the structs.
  for (GLuint b : buffers) EXPECT_FALSE(gl::api.IsBuffer(b)) << b;
  for (GLuint t : textures) EXPECT_FALSE(gl::api.IsTexture(t)) << t;
  // The node's next group starts from nothing.
  Export_Group* fresh = export_group_get_by_node_id(&s, node->id);
  // The lookup makes a group when the node has none, so it returns a new empty one here and not
  // null.
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->captures.empty() && fresh->images.empty());
  EXPECT_EQ(fresh->node, nullptr);
}

// An outcome already recorded wins over the cancel: `running` is still true, but Failed is not
// replaced by Cancelled.
TEST_F(Export_Gl, CancellingAFinishedExportKeepsItsOutcome) {
  export_state.running = true;
  export_state.last_outcome = Export_Outcome::Failed;
  export_cancel(&export_state);
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Failed);
}

// A thumbnail export writes to memory files that would outlive it. The cancel must remove both
// kinds: those already written, listed in written_paths, and those whose write is still pending.
TEST_F(Export_Gl, CancelRemovesAThumbnailExportsMemoryFiles) {
  nodes::Node_Render* node = render();
  scene->row(node, "a", 3);
  scene->row(node, "b", 4);
  // One byte per channel, with rows of 3 and 4 channels, so there are two images and two writes.
  Export_Group* group = export_test::group_without_gl(node, {16, 8}, 1);
  export_state.running = true;
  export_state.thumbnail = true;
  ASSERT_TRUE(write_in_memory_image(group));
  Async_Queue& q = export_state.async_queue;
  ASSERT_EQ(q.pending_writes.size(), 2u);
  std::vector<std::string> paths;
  // Paths are read off the requests while these still exist; the first is disposed below and the
  // rest by the cancel.
  for (qam::Resource* r : q.pending_writes) {
    paths.push_back(static_cast<qam::Resource_Private*>(r)->request.path);
    EXPECT_TRUE(paths.back().starts_with("mem://")) << paths.back();
  }
  // The first write collected as the update does; the second still pending.
  ASSERT_EQ(qam::resource_wait(q.pending_writes[0]), qam::Status::COMPLETED);
  // The path moves to written_paths before its request is disposed, as from then on that list is
  // the only record of the file.
  q.written_paths.push_back(paths[0]);
  qam::dispose(export_assets, q.pending_writes[0]);
  q.pending_writes.erase(q.pending_writes.begin());
  // Shows that the file is really there, so that its absence after the cancel means something.
  EXPECT_TRUE(qio::read_entire_file(&qio::g_ctx, paths[0]).has_value());

  export_cancel(&export_state);
  for (const std::string& p : paths) EXPECT_FALSE(qio::read_entire_file(&qio::g_ctx, p).has_value()) << p;
  EXPECT_FALSE(export_state.thumbnail);
  EXPECT_TRUE(export_state.async_queue.written_paths.empty());
}

// A writer that holds its write until the test lets it go.
std::atomic<bool> latch_open{false};
// Set as the last act of the write, so reading true means the writer had finished with the volume.
std::atomic<bool> latch_done{false};
// Occupies a worker until the latch opens, then lingers 20 ms. A cancel that returned without
// waiting would do so before latch_done is set.
bool latch_write(qam::Context*, qio::Stream*, void*, uint64_t) {
  while (!latch_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  latch_done = true;
  return true;
}
// Hands back the same object, so the pending write works on the export's own volume. Freeing that
// volume early would pull it from under the writer.
void* latch_clone(qam::Context*, void* object, uint64_t) { return object; }
// Frees nothing, because the object is the volume export_state holds and not a copy.
void latch_free(qam::Context*, void*) {}

TEST_F(Export_Gl, CancelWaitsForTheVolumeWriteBeforeFreeingTheVolume) {
  // Registered once per process, since the asset manager outlives the test and a repeated run
  // would register the name again. The function does no locking itself, so the caller holds
  // rw_mutex around it.
  static const bool registered = [] {
    qam::Context* a = export_test::assets();
    a->rw_mutex.lock();
    const bool ok = qam::register_writer_unlocked(a, {"LATCH", latch_write, latch_clone, latch_free});
    a->rw_mutex.unlock();
    return ok;
  }();
  ASSERT_TRUE(registered);
  // The flags are globals and are reset so that a repeated run starts with the latch shut.
  latch_open = false;
  latch_done = false;
  export_state.running = true;
  export_state.vdb.volume = qam::volume_new(heap_allocator());
  export_state.vdb.pending_write =
      qam::write_file(export_assets, "mem://latched_volume.vdb", "LATCH", export_state.vdb.volume, 0);
  ASSERT_NE(export_state.vdb.pending_write, nullptr);
  // The cancel blocks this thread, so another one has to open the latch. At 50 ms the cancel is
  // meant to be already waiting; the write then ends at about 70 ms.
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    latch_open = true;
  });
  export_cancel(&export_state);
  EXPECT_TRUE(latch_done.load());  // the write had ended before cancel returned
  // A std::thread destroyed while still joinable ends the program.
  opener.join();
  EXPECT_EQ(export_state.vdb.pending_write, nullptr);
  EXPECT_EQ(export_state.vdb.volume, nullptr);
  qio::remove_file(&qio::g_ctx, "mem://latched_volume.vdb");
}

// ---------------------------------------------------------------- read-back consumption

// An RGBA16F texture of a gradient that differs per `seed`, and its halves.
GLuint gradient_texture(int w, int h, int seed, std::vector<uint16_t>* halves) {
  halves->resize(size_t(w) * size_t(h) * 4);
  // Channel c of a pixel holds x / 8 + y / 16 * (c + 1) + seed * 3: with seed 1, x 8, y 16 and c 1
  // that is 1 + 2 + 3 = 6. The values are multiples of 1/16 that stay small at the sizes used
  // here, so a half stores them exactly and results can be compared bit for bit.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++)
        (*halves)[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] =
            Imath::half(float(x) / 8.0f + float(y) / 16.0f * float(c + 1) + float(seed) * 3.0f).bits();
  GLuint t = 0;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &t);
  gl::api.TextureStorage2D(t, 1, GL_RGBA16F, w, h);
  gl::api.TextureSubImage2D(t, 0, 0, 0, w, h, GL_RGBA, GL_HALF_FLOAT, halves->data());
  return t;
}

// Reads a texture into a read-back buffer as the frame capture does.
void read_into(Readback_Buffer* b, GLuint texture, std::array<int32_t, 2> size) {
  // While a pack buffer is bound, the null pointer passed to GetTexImage is offset 0 in that
  // buffer, so the pixels go there and not to client memory.
  gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, b->buffer);
  gl::api.BindTexture(GL_TEXTURE_2D, texture);
  gl::api.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, b->half ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE, nullptr);
  gl::api.BindTexture(GL_TEXTURE_2D, 0);
  gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Kept with the buffer because the consumer runs later and has no texture to ask.
  b->size = size;
}

// Reports a buffer as mapped if either GL or the struct's own pointer says so. The query value
// starts as GL_TRUE, so a query that fails counts as mapped and cannot pass a check by accident.
bool is_mapped(const Readback_Buffer& b) {
  GLint mapped = GL_TRUE;
  gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, b.buffer);
  gl::api.GetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_MAPPED, &mapped);
  gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return mapped != GL_FALSE || b.mapped != nullptr;
}

// Fills read-back slot k with a read of `texture` into the capture's buffer
// k, as the capture of the node's frame 10 + k does.
void fill_slot(Export_Capture& capture, nodes::Node_Render* node, int k, GLuint texture, std::array<int32_t, 2> size) {
  read_into(&capture.buffers[size_t(k)], texture, size);
  Async_Read& slot = export_state.async_queue.reads[size_t(k)];
  slot.buffers = {&capture.buffers[size_t(k)]};
  slot.nodes = {node};
  // The slot number doubles as the flipbook cell, while the frame is offset by 10: slot 2 is cell
  // 2 and frame 12. Mixing the two up would show in the file names.
  slot.cells = {k};
  slot.frame = 10 + k;
  slot.entries = {{&capture.buffers[size_t(k)], {0, 0}, capture.targets}};
}

// Two rows of equal settings share one capture, so a single read-back has to feed both a
// three-channel and a one-channel image. Each slot gets its own texture, and `sources` keeps the
// halves it was made from.
class Export_Readback : public Export_Gl {
 protected:
  // A 70 x 40 EXR sequence with a colour destination and a luminance one.
  void SetUp() override {
    Export_Gl::SetUp();
    node = render();
    node->sizes.sprite_size = {{70}, {40}};
    node->file_type = nodes::Exported_Image_File_Type::Exr;
    node->exr_type = nodes::EXR_Type::Single_Layer;
    node->directory = export_test::temp_directory();
    scene->row(node, "colour", 3);
    nodes::Node_Render_Row* lum = scene->row(node, "lum", 1);
    // Source channel 3 takes the place of channel 0, which row() linked; the test below expects it
    // to deliver luminance.
    nodes::node_render_link_channels(&lum->src.channels[3], &lum->dst.channels[0]);
    ASSERT_TRUE(export_group_init(&export_state, node, -1));
    group = export_state.groups.at(node->id);
    ASSERT_EQ(group->captures.size(), 1u);
  }
  void TearDown() override {
    // Needs the GL context, which the base TearDown ends.
    if (!textures.empty()) gl::api.DeleteTextures(GLsizei(textures.size()), textures.data());
    Export_Gl::TearDown();
  }
  // Fills slot k with a read of its own texture into the capture's buffer k.
  void fill(int k) {
    textures.push_back(gradient_texture(70, 40, k, &sources[size_t(k)]));
    fill_slot(group->captures[0], node, k, textures.back(), {70, 40});
  }

  nodes::Node_Render* node = nullptr;
  Export_Group* group = nullptr;
  std::vector<GLuint> textures;
  std::array<std::vector<uint16_t>, 3> sources;
};

// Fills all three slots before consuming any, so a slot that shared a buffer or picked the wrong
// one would show another seed's pixels.
TEST_F(Export_Readback, SlotsConsumedLaterEqualTheirReads) {
  for (int k = 0; k < 3; k++) fill(k);
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    // Each read overwrites the group's images, so slot k is checked before slot k + 1 is consumed.
    ASSERT_TRUE(async_buffer_read(&export_state.async_queue.reads[size_t(k)]));
    EXPECT_FALSE(is_mapped(group->captures[0].buffers[size_t(k)]));
    const auto* colour = reinterpret_cast<const uint16_t*>(group->images[0].pixels.data());
    const auto* lum = reinterpret_cast<const uint16_t*>(group->images[1].pixels.data());
    for (int y = 0; y < 40; y++)
      for (int x = 0; x < 70; x++) {
        // Image row 0 is the top and comes from source row 39; row 39 comes from source row 0.
        const uint16_t* p = &sources[size_t(k)][(size_t(39 - y) * 70 + size_t(x)) * 4];  // GL rows bottom-up
        // Pixels are packed without row padding, so the index scales by the channel count alone.
        const size_t at = size_t(y) * 70 + size_t(x);
        ASSERT_EQ(colour[at * 3 + 0], p[0]) << x << "," << y;
        ASSERT_EQ(colour[at * 3 + 1], p[1]);
        ASSERT_EQ(colour[at * 3 + 2], p[2]);
        auto value = [](uint16_t bits) {
          Imath::half v;
          v.setBits(bits);
          return float(v);
        };
        // The Rec. 709 weights, summed in float and rounded once to half. For slot 0 at x 8, y 23
        // the source row is 16 and the colour 2, 3, 4, so the luminance is 0.4252 + 2.1456 +
        // 0.2888 = 2.8596 before rounding.
        ASSERT_EQ(lum[at], Imath::half(0.2126f * value(p[0]) + 0.7152f * value(p[1]) + 0.0722f * value(p[2])).bits());
      }
  }
  // A sequence: every frame, by its number, one file per destination.
  std::vector<std::string> expected;
  // Frames outside, names inside: the queue holds both files of frame 10 before those of frame 11,
  // six in all.
  for (int64_t frame : {10, 11, 12})
    for (const char* name : {"colour", "lum"}) expected.push_back(export_test::row_path(node, name, frame));
  EXPECT_EQ(export_test::pending_paths(), expected);
  for (qam::Status s : export_test::wait_pending()) EXPECT_EQ(s, qam::Status::COMPLETED);
}

TEST_F(Export_Readback, SlotsWithoutWorkStillUnmap) {
  fill(0);
  Async_Read& slot = export_state.async_queue.reads[0];
  slot.entries[0].targets.clear();  // nothing to convert
  slot.nodes.clear();               // nothing to write
  // A copy, since the read could change the pixels in place.
  const std::vector<uint8_t> before(group->images[0].pixels.begin(), group->images[0].pixels.end());
  // An empty slot is a success, and its buffer must still end up unmapped, as a later read into a
  // mapped buffer would be a GL error.
  EXPECT_TRUE(async_buffer_read(&slot));
  EXPECT_FALSE(is_mapped(*slot.buffers[0]));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), group->images[0].pixels.begin()));
  EXPECT_TRUE(export_state.async_queue.pending_writes.empty());
}

TEST_F(Export_Readback, AFailedMapUnmapsTheRestAndFails) {
  Async_Read& slot = export_state.async_queue.reads[0];
  fill(0);
  Export_Capture& capture = group->captures[0];
  // Only buffer 0 was read into; the other two are there to be mapped, so that one call comes
  // before the failing one and one after it.
  slot.buffers = {&capture.buffers[0], &capture.buffers[1], &capture.buffers[2]};
  test_support::Gl_Spy<&gl::Api::MapBuffer> map;
  // The count includes the call in progress, so the second call returns null without reaching GL
  // and the other two map for real.
  map.replace = [&](auto real, GLenum target, GLenum access) -> void* {
    return map.calls == 2 ? nullptr : real(target, access);
  };
  EXPECT_FALSE(async_buffer_read(&slot));
  EXPECT_EQ(map.calls, 3);  // every buffer is tried
  for (const Readback_Buffer& b : capture.buffers) EXPECT_FALSE(is_mapped(b));
  // A failed read writes no files, not even from the buffers that did map.
  EXPECT_TRUE(export_state.async_queue.pending_writes.empty());
}

// A command-line export stopped with three captures in the ring writes
// them, says each frame whose files are then on the disk, in order, and says
// how many frames each node has whole on the disk: a capture whose
// read-back fails, or whose file cannot be written, is not counted, the
// captures after a failed read-back are written all the same, and a
// flipbook that lost a cell writes no sheet.
TEST_F(Export_Gl, AStopCountsTheFramesWhoseFilesAreOnTheDisk) {
  struct Case {
    const char* what;
    bool flipbook;
    int failed_read;  // the slot whose buffer cannot be mapped; -1: none
    qio::Sys_Fault fault;
    size_t files;
    // Frames with all their files on the disk, wherever they lie in the run. For a flipbook the
    // one sheet stands for all three frames or for none.
    int frames;  // the count said
    // Progress lines stop at the first gap. When the second read-back fails, frames 1 and 3 are on
    // the disk, so the count is 2, but only frame 1 is announced.
    int said;    // the progress lines printed, from frame 1 on
  };
  const Case cases[] = {
      {"every capture written", false, -1, {}, 3, 3, 3},
      {"the second read-back fails", false, 1, {}, 2, 2, 1},
      {"the first read-back fails", false, 0, {}, 2, 2, 0},
      {"the disk is full", false, -1, {qio::Sys_Fault_Call::WRITE, ENOSPC, 0}, 0, 0, 0},
      {"a flipbook's every cell read back", true, -1, {}, 1, 3, 3},
      {"a flipbook's first cell lost", true, 0, {}, 0, 0, 0},
      {"a flipbook's second cell lost", true, 1, {}, 0, 0, 0},
  };
  // Static so that the exit hook, a lambda without captures, can reach it.
  static std::vector<int> exits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives each case its own context, scene and export_state inside one test. The first pass
    // undoes gtest's own SetUp, and gtest's TearDown undoes the last SetUp made here.
    TearDown();
    SetUp();
    exits.clear();
    // Runs at the end of each pass, also when an ASSERT leaves the test early. These are globals
    // of the process, and current_project must not outlive the scene that TearDown deletes.
    struct Restore {
      ~Restore() {
        qio::g_sys_fault = {};
        nodes::set_literal_folder({});
        cmdline_export_hooks = default_cmdline_export_hooks();
        cmdline_export_state = Cmdline_Export_State::Parse;
        set_termination_note({});
        current_project = nullptr;
      }
    } restore;
    current_project = scene->project;
    nodes::Node_Render* node = render();
    if (c.flipbook) {
      node->export_mode = nodes::Export_Image_Mode::Flipbook;
      // A 120 x 30 sheet in 3 x 1 cells gives cells of 40 x 30, the size of the textures read back
      // below; three frames fill it exactly.
      node->sizes.flipbook_size = {{120}, {30}};
      node->sizes.flipbook_col_row[0].value = 3;
      node->sizes.flipbook_col_row[1].value = 1;
      node->unbounded_num_frames.value = 3;
    }
    scene->row(node, "colour", 3);
    ASSERT_TRUE(scene->link_new_source(node, graph::type_of<nodes::Node_Scene>()));
    // Starting the export does nothing, so the test can set up the ring and the counters by hand
    // after the parse step.
    cmdline_export_hooks.export_init = [](Export_State*, std::span<graph::Node* const>, bool, bool, double) {};
    // Records the status, so the process lives on to check it.
    cmdline_export_hooks.exit_process = [](int status) { exits.push_back(status); };
    const std::string out = export_test::temp_directory();
    const std::vector<std::string> args{"flamelux", "--export-image", out};
    commandline_export(scene->project, &export_state, args, 0);
    ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Start);

    // Three frames captured, none read back yet.
    ASSERT_TRUE(export_group_init(&export_state, node, -1));
    Export_Capture& capture = export_state.groups.at(node->id)->captures.at(0);
    std::vector<GLuint> textures;
    std::vector<uint16_t> halves;
    for (int k = 0; k < 3; k++) {
      textures.push_back(gradient_texture(40, 30, k, &halves));
      fill_slot(capture, node, k, textures.back(), {40, 30});
      // Counts from 1 as the progress lines do, apart from the slot's timeline frame, which is 10
      // + k.
      export_state.async_queue.reads[size_t(k)].export_frame = k + 1;
    }
    // As the capture of its first cell leaves a flipbook: open until its sheet is written.
    if (c.flipbook) export_state.async_queue.open_sheets = {{node, 1}};
    export_state.image_nodes = {node};
    // The read index is still 0, so slots 0 to 2 all wait to be read.
    export_state.async_queue.write_index = 3;
    node->num_exported_frames = 3;
    export_state.frames_written = export_state.frames_total = 3;
    export_state.running = true;
    // Begins before the command line polls the running export, so progress lines printed too early
    // would be caught as well.
    testing::internal::CaptureStdout();
    // The second call finds the export running and moves on to waiting for its end.
    commandline_export(scene->project, &export_state, args, 0);
    ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Finish);

    std::string err;
    {
      test_support::Gl_Spy<&gl::Api::MapBuffer> map;
      // Slot n is mapped by call n + 1. A failed_read of -1 gives 0, which no call matches, so
      // every map goes through.
      map.replace = [&](auto real, GLenum target, GLenum access) -> void* {
        return map.calls == c.failed_read + 1 ? nullptr : real(target, access);
      };
      // Set only now, so that the fault hits the writes of the stop and not the set-up.
      qio::g_sys_fault = c.fault;
      testing::internal::CaptureStderr();
      end_terminated_commandline_export(&export_state);
      err = testing::internal::GetCapturedStderr();
    }
    const std::string said = testing::internal::GetCapturedStdout();
    std::string expected_said;
    for (int frame = 1; frame <= c.said; ++frame)
      expected_said += "Exported frame " + std::to_string(frame) + " of 3\n";
    // The whole output is compared, so an extra or repeated line fails too.
    EXPECT_EQ(said, expected_said);
    qio::g_sys_fault = {};
    gl::api.DeleteTextures(GLsizei(textures.size()), textures.data());
    // The exit hook must run exactly once, with status 1, even when every frame was written.
    EXPECT_EQ(exits, std::vector<int>{1});
    const std::filesystem::path folder = std::filesystem::path(out) / "ExportImage_0";
    size_t files = 0;  // a failed write leaves nothing, not even its temporary
    // Iterating a folder that does not exist would throw, so a missing one counts as 0 files.
    if (std::filesystem::exists(folder))
      files = size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
    EXPECT_EQ(files, c.files);
    const std::string line = folder.string() + ": " + std::to_string(c.frames) +
                             (c.frames == 1 ? " frame" : " frames") + " written\n";
    // Searched for and not compared whole, so other messages may stand beside the count.
    EXPECT_NE(err.find(line), std::string::npos) << line << err;
  }
}

}  // namespace
