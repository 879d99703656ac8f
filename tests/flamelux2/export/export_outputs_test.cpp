// When a Render node's frame is written, and the files it becomes: one EXR
// of every destination (one part each, or one part of "name.R" channels),
// in-memory JPEGs for a thumbnail. Sample files go to
// build/test-output/flamelux2/export/ and are read by OpenEXR's own tools
// and by PIL.
#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "export_fixture.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/recent.h"
#include "qam/image.h"
#include "qio/filesystem.h"
#include "support/test_support.h"

namespace {

using namespace flamelux2;
using export_test::Scene;

// Drives write_node_images and export_frame_range on Render nodes whose groups hold plain memory
// instead of GL buffers, then checks what was queued and what landed in the files. A test adds
// rows to a node, sets its mode and type, makes the group and only then writes slots. Writes are
// queued in the global export_state, so a test waits for the pending ones before it reads a file
// back. The fixture starts each test with a fresh export_state and drains it afterwards.
std::filesystem::path output_dir() {
  std::filesystem::path p = test_support::output_dir() / "export";
  std::filesystem::create_directories(p);
  return p;
}

class Export_Outputs : public ::testing::Test {
 protected:
  // Assigning a new Export_State drops the thumbnail flag and queue that an earlier test may have
  // left, since the state is global and outlives the fixture.
  void SetUp() override {
    scene = std::make_unique<Scene>();
    export_state = Export_State{};
  }
  // The order matters: queued writes finish first, then the export is cancelled, and the scene
  // that owns the nodes goes last.
  void TearDown() override {
    export_test::wait_pending();
    export_cancel(&export_state);  // no GL: these groups have no buffers
    scene.reset();
  }
  std::unique_ptr<Scene> scene;
};

struct Rule_Case {
  const char* what;
  nodes::Export_Image_Mode mode;
  // Doubles, so that a case can ask for a fractional number of frames such as 2.5.
  double cols, rows, frames;
  int64_t first_frame_number;    // the slots' frame numbers start here (absolute frames: the step)
  std::vector<int64_t> written;  // frame numbers of the writes
};

TEST_F(Export_Outputs, AFrameIsWrittenWhenItCompletesItsImages) {
  const std::vector<Rule_Case> cases{
      {"flipbook 4 x 4 of 10 frames", nodes::Export_Image_Mode::Flipbook, 4, 4, 10, 0, {9}},
      {"flipbook 2 x 2 of 10 frames", nodes::Export_Image_Mode::Flipbook, 2, 2, 10, 0, {3}},
      {"flipbook with absolute frames from step 100", nodes::Export_Image_Mode::Flipbook, 4, 4, 10, 100, {109}},
      {"flipbook of 2.5 frames", nodes::Export_Image_Mode::Flipbook, 2, 2, 2.5, 0, {2}},
      {"sequence of 3 frames", nodes::Export_Image_Mode::Sequence, 1, 1, 3, 40, {40, 41, 42}},
  };
  for (const Rule_Case& c : cases) {
    SCOPED_TRACE(c.what);
    export_test::wait_pending();
    // Waiting leaves finished writes in pending_writes, so without the reset the paths of the case
    // before would be compared too.
    async_queue_reset(&export_state.async_queue);
    nodes::Node_Render* node = scene->render();
    scene->row(node, "beauty", 3);
    node->export_mode = c.mode;
    node->sizes.flipbook_col_row = {graph::Integer{c.cols}, graph::Integer{c.rows}};
    node->unbounded_num_frames = {c.frames};
    node->file_type = nodes::Exported_Image_File_Type::Png;
    node->directory = export_test::temp_directory();
    export_test::group_without_gl(node, {4, 4}, 1);
    // For a flipbook the count is already capped at its cells: 2 x 2 cells of 10 frames give 4
    // slots, not 10.
    const int64_t captured = export_frame_range(node, flamelux_simulator::Simulation_Looping_Mode::No_Looping).count;
    // The cell decides when an image is complete, while the frame number only names the file: from
    // step 100, cell 9 completes the book and the path carries 109.
    for (int64_t cell = 0; cell < captured; cell++)
      ASSERT_TRUE(write_node_images(node, c.first_frame_number + cell, cell));
    std::vector<std::string> expected;
    for (int64_t frame : c.written) expected.push_back(export_test::row_path(node, "beauty", frame));
    EXPECT_EQ(export_test::pending_paths(), expected);
  }
}

// Three destinations of distinct pixels, halves.
struct Three_Destinations {
  nodes::Node_Render* node;
  Export_Group* group;
};

// The rows have 4, 1 and 3 channels, so a mix-up of channel counts shows. Sequence mode makes a
// single slot enough to cause a write.
Three_Destinations three_destinations(Scene& scene, nodes::EXR_Type type, std::string filename) {
  nodes::Node_Render* node = scene.render();
  scene.row(node, "beauty", 4);
  scene.row(node, "depth", 1);
  scene.row(node, "normal", 3);
  node->export_mode = nodes::Export_Image_Mode::Sequence;
  node->unbounded_num_frames = {10};
  node->file_type = nodes::Exported_Image_File_Type::Exr;
  node->exr_type = type;
  node->directory = output_dir().string();
  node->filename = std::move(filename);
  // The last argument is 2 here, where the pixels are filled as two-byte halves, and 1 in the
  // thumbnail test, where they are filled as bytes.
  Export_Group* group = export_test::group_without_gl(node, {6, 4}, 2);
  // Neighbouring halves differ by 1/8 and each image starts 0.25 higher than the one before: the
  // first begins 0.25, 0.375, the second 0.5, 0.625. A swapped channel, pixel or image therefore
  // changes the values. These steps are exact in half precision, so the comparison can be exact.
  for (size_t i = 0; i < group->images.size(); i++) {
    auto* halves = reinterpret_cast<uint16_t*>(group->images[i].pixels.data());
    for (size_t k = 0; k < group->images[i].pixels.size() / 2; k++)
      halves[k] = Imath::half(float(i + 1) * 0.25f + float(k) / 8.0f).bits();
  }
  return {node, group};
}

// Asks the node's own naming routine, so the tests need not spell out how "###" takes the frame
// number.
std::string exr_path(nodes::Node_Render* node, int64_t frame) {
  return std::string(nodes::node_render_get_filename(node, std::nullopt, frame, heap_allocator(),
                                                     get_global_and_user_variables(nullptr)));
}

// Every channel of every part, read back through OpenEXR's C++ interface.
std::map<std::string, std::vector<uint16_t>> read_channels(const std::string& path, std::vector<std::string>* parts) {
  // Keys are the part name, a slash and the channel name, which keeps the "R" of one part apart
  // from the "R" of another.
  std::map<std::string, std::vector<uint16_t>> out;
  // Throws when the file is missing or is not a valid EXR, so callers need a try block.
  Imf::MultiPartInputFile file(path.c_str());
  for (int p = 0; p < file.parts(); p++) {
    const Imf::Header& header = file.header(p);
    parts->push_back(header.hasName() ? header.name() : "");
    const Imath::Box2i dw = header.dataWindow();
    // Both corners of a data window are inside it, hence the + 1: 0 to 5 is 6 pixels wide.
    const int w = dw.max.x - dw.min.x + 1, ht = dw.max.y - dw.min.y + 1;
    Imf::InputPart part(file, p);
    Imf::FrameBuffer fb;
    std::vector<std::string> names;
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it) names.push_back(it.name());
    for (const std::string& name : names) {
      const std::string key = parts->back() + "/" + name;
      // Each vector gets its full size before its address goes into the frame buffer. Later
      // insertions into a std::map do not move it, so the address still holds when readPixels
      // fills it.
      out[key].resize(size_t(w) * size_t(ht));
      // Strides are in bytes: 2 from pixel to pixel and 2 * w from row to row, 12 for a width of
      // 6. OpenEXR adds the absolute x and y to the base, so the data window has to start at 0, 0.
      fb.insert(name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(out[key].data()), 2, 2 * size_t(w)));
    }
    part.setFrameBuffer(fb);
    part.readPixels(dw.min.y, dw.max.y);
  }
  return out;
}

// The written channel c of image i, as the file should hold it.
std::vector<uint16_t> channel_of(const Export_Group_Image& image, int c) {
  // Pixels are interleaved: with 3 channels, channel 1 of pixel 2 is half 2 * 3 + 1 = 7. Rows are
  // taken in memory order, so the comparison also fails if the file holds them flipped.
  std::vector<uint16_t> out;
  const auto* halves = reinterpret_cast<const uint16_t*>(image.pixels.data());
  const int64_t channels = image.destination->channel_count;
  for (size_t p = 0; p < size_t(image.size[0] * image.size[1]); p++)
    out.push_back(halves[p * size_t(channels) + size_t(c)]);
  return out;
}

TEST_F(Export_Outputs, MultiPartAndMultiLayerExr) {
  struct Case {
    nodes::EXR_Type type;
    const char* filename;
    std::vector<std::string> parts;
    // Maps a destination and letter to a key of read_channels: "beauty/R" for a part of its own,
    // "Flamelux/beauty.R" for a layer in the shared part.
    std::string (*key)(const std::string& layer, const char* letter);
  };
  const Case cases[] = {
      {nodes::EXR_Type::Multi_Part,
       "multi_part_###",
       {"beauty", "depth", "normal"},
       [](const std::string& layer, const char* letter) { return layer + "/" + letter; }},
      {nodes::EXR_Type::Multi_Layer,
       "multi_layer_###",
       {"Flamelux"},
       [](const std::string& layer, const char* letter) { return "Flamelux/" + layer + "." + letter; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename);
    const auto [node, group] = three_destinations(*scene, c.type, c.filename);
    const std::string path = exr_path(node, 7);
    // The output folder survives between runs, so a file left by an earlier one would satisfy the
    // existence check below.
    std::filesystem::remove(path);
    ASSERT_TRUE(write_node_images(node, 7, 7));
    // Three destinations, yet one write: both EXR types gather the whole slot in a single file.
    ASSERT_EQ(export_state.async_queue.pending_writes.size(), 1u);
    EXPECT_EQ(export_test::wait_pending(), std::vector<qam::Status>{qam::Status::COMPLETED});
    ASSERT_TRUE(std::filesystem::exists(path)) << path;

    const test_support::Command_Result header = test_support::run_command("exrheader '" + path + "'");
    EXPECT_EQ(header.status, 0) << header.output;
    // exrheader prints string attributes in quotes, so searching with them finds the part name and
    // not a channel that merely begins with it.
    for (const std::string& part : c.parts)
      EXPECT_NE(header.output.find('"' + part + '"'), std::string::npos) << header.output;
    if (c.type == nodes::EXR_Type::Multi_Layer) {
      EXPECT_NE(header.output.find("beauty.R"), std::string::npos) << header.output;
    }

    std::vector<std::string> parts;
    std::map<std::string, std::vector<uint16_t>> channels;
    try {
      channels = read_channels(path, &parts);
    } catch (const std::exception& e) {
      FAIL() << "OpenEXR: " << e.what();
    }
    EXPECT_EQ(parts, c.parts);
    // Together with the lookup of each expected key below, the total rules out extra channels.
    EXPECT_EQ(channels.size(), 8u);  // 4 + 1 + 3
    const char* letters[] = {"R", "G", "B", "A"};
    for (const Export_Group_Image& image : group->images)
      for (int k = 0; k < image.destination->channel_count; k++) {
        const std::string key = c.key(image.destination->name, letters[k]);
        ASSERT_TRUE(channels.count(key)) << key;
        EXPECT_EQ(channels[key], channel_of(image, k)) << key;
      }
    export_test::wait_pending();
    export_cancel(&export_state);
  }
}

// Layers are told apart by name alone: two called "beauty" would both claim "beauty.R", and an
// empty name gives no prefix. The slot fails as a whole, with nothing queued.
TEST_F(Export_Outputs, DestinationsThatCannotBeLayersFailTheSlot) {
  for (const char* second : {"beauty", ""}) {
    SCOPED_TRACE(second);
    const auto [node, group] = three_destinations(*scene, nodes::EXR_Type::Multi_Layer, "clash_###");
    // Renamed after the group was made, so the failure depends on the name being looked up at
    // write time.
    node->rows[1]->dst.name = second;
    EXPECT_FALSE(write_node_images(node, 0, 0));
    EXPECT_TRUE(export_state.async_queue.pending_writes.empty());
    export_cancel(&export_state);
  }
}

// A node without rows is a success with nothing to do, unlike the name clash above, and that holds
// for files and thumbnails alike.
TEST_F(Export_Outputs, AGroupWithoutImagesQueuesNothing) {
  for (bool thumbnail : {false, true}) {
    nodes::Node_Render* node = scene->render();
    node->export_mode = nodes::Export_Image_Mode::Sequence;
    node->file_type = nodes::Exported_Image_File_Type::Exr;
    node->exr_type = nodes::EXR_Type::Multi_Part;
    node->directory = export_test::temp_directory();
    export_test::group_without_gl(node, {4, 4}, 2);
    export_state.thumbnail = thumbnail;
    EXPECT_TRUE(write_node_images(node, 0, 0));
    EXPECT_TRUE(export_state.async_queue.pending_writes.empty());
  }
}

// The JPEG writer's clone, watched: the format of each image it is given.
std::vector<qam::Image_Format> jpeg_formats;
// A clone procedure is a plain function pointer and cannot capture, so the real one and the
// recorded formats live at namespace scope.
qam::Clone_Proc real_jpeg_clone = nullptr;
void* watching_clone(qam::Context* ctx, void* object, uint64_t flags) {
  jpeg_formats.push_back(static_cast<qam::Image*>(object)->layers.at(0)->format);
  return real_jpeg_clone(ctx, object, flags);
}

TEST_F(Export_Outputs, ThumbnailImagesBecomeJpegsInMemoryFiles) {
  nodes::Node_Render* node = scene->render();
  scene->row(node, "beauty", 3);
  scene->row(node, "alpha", 4);
  node->export_mode = nodes::Export_Image_Mode::Flipbook;
  node->sizes.flipbook_col_row = {graph::Integer{2}, graph::Integer{1}};
  node->unbounded_num_frames = {2};
  node->file_type = nodes::Exported_Image_File_Type::Exr;  // a thumbnail is JPEG whatever the node writes
  Export_Group* group = export_test::group_without_gl(node, {16, 8}, 1);
  for (Export_Group_Image& image : group->images)
    for (size_t k = 0; k < image.pixels.size(); k++) image.pixels[k] = uint8_t(k * 5);
  export_state.thumbnail = true;

  qam::Context* assets = export_test::assets();
  auto jpg = std::find_if(assets->writers.begin(), assets->writers.end(),
                          [](const qam::Writer& w) { return w.name == "JPG"; });
  // Fatal before the hook goes in, so a missing writer is not dereferenced.
  ASSERT_NE(jpg, assets->writers.end());
  real_jpeg_clone = jpg->clone;
  jpg->clone = watching_clone;
  jpeg_formats.clear();
  const bool first = write_node_images(node, 0, 0);  // only the first cell: nothing yet
  const bool second = write_node_images(node, 1, 1);
  // Put back before any check, with both results held in variables: a fatal assertion in between
  // would leave the test and the shared writer still hooked.
  jpg->clone = real_jpeg_clone;
  EXPECT_TRUE(first && second);
  // One image per row, in row order, each with a format matching its 3 or 4 channels. The hook is
  // already gone here, so the clones were made inside write_node_images.
  EXPECT_EQ(jpeg_formats,
            (std::vector<qam::Image_Format>{qam::Image_Format::RGB_UNORM8, qam::Image_Format::RGBA_UNORM8}));

  ASSERT_EQ(export_state.async_queue.pending_writes.size(), 2u);
  EXPECT_EQ(export_test::wait_pending(), (std::vector<qam::Status>{qam::Status::COMPLETED, qam::Status::COMPLETED}));
  for (size_t i = 0; i < 2; i++) {
    const std::string path =
        static_cast<qam::Resource_Private*>(export_state.async_queue.pending_writes[i])->request.path;
    ASSERT_TRUE(path.starts_with("mem://")) << path;
    const std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(&qio::g_ctx, path);
    ASSERT_TRUE(bytes.has_value()) << path;
    const std::filesystem::path sample = output_dir() / ("thumbnail_" + std::to_string(i) + ".jpg");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(sample, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    // Image.open reads little more than the header; load() forces the pixels to be decoded, so
    // damaged data fails as well.
    const test_support::Command_Result pil = test_support::run_command(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
        "print(im.format, im.size[0], im.size[1])\" '" +
        sample.string() + "'");
    EXPECT_EQ(pil.status, 0) << pil.output;
    EXPECT_EQ(pil.output, "JPEG 16 8\n");
  }
}

// Values round to whole numbers and the stride is at least 1; then last is first + stride * count
// - 1. From 10 with stride 2 and 5 frames, last is 19, and a looping simulation starts one whole
// round later, at 20. With no frames last falls one below first, 6 against 7.
TEST_F(Export_Outputs, FrameRangesOfTheExportKinds) {
  using Looping = flamelux_simulator::Simulation_Looping_Mode;
  struct Case {
    const char* what;
    graph::Type_Id type;
    double first, stride, frames;
    Looping looping;
    Export_Frame_Range expected;  // first, stride, count, last, start
  };
  const graph::Type_Id render = graph::type_of<nodes::Node_Render>(), vdb = graph::type_of<nodes::Node_Export_VDB>(),
                       particles = graph::type_of<nodes::Node_Export_Particles>();
  const std::vector<Case> cases{
      {"sequence", render, 10, 2, 5, Looping::No_Looping, {10, 2, 5, 19, 10}},
      {"sequence, looping", render, 10, 2, 5, Looping::Loop_Simulation, {10, 2, 5, 19, 20}},
      {"repeating is not looping", render, 10, 2, 5, Looping::Repeat_Simulation, {10, 2, 5, 19, 10}},
      {"halves away from zero", vdb, -2.5, 1.5, 2.5, Looping::No_Looping, {-3, 2, 3, 2, -3}},
      {"a stride below 1 is 1", particles, 0, 0.4, 4, Looping::No_Looping, {0, 1, 4, 3, 0}},
      {"a negative stride is 1", vdb, 5, -3, 2, Looping::No_Looping, {5, 1, 2, 6, 5}},
      {"no frames", particles, 7, 1, 0, Looping::Loop_Simulation, {7, 1, 0, 6, 7}},
      {"not an export kind", graph::type_of<nodes::Node_Simulation>(), 3, 3, 3, Looping::No_Looping, {0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graph::Node* node = graph::new_node(scene->project->graph->registry, c.type);
    ASSERT_TRUE(graph::add_node_without_selecting(scene->project->graph, node));
    // The Simulation node matches none of these branches and keeps its fields, which is what its
    // case needs.
    if (auto* r = graph::node_if<nodes::Node_Render>(node)) {
      // Sequence mode keeps the flipbook's cell limit out of the table's counts.
      r->export_mode = nodes::Export_Image_Mode::Sequence;
      r->first_frame = {c.first}, r->stride_frames = {c.stride}, r->unbounded_num_frames = {c.frames};
    } else if (auto* v = graph::node_if<nodes::Node_Export_VDB>(node)) {
      v->first_frame = {c.first}, v->stride_frames = {c.stride}, v->num_frames = {c.frames};
    } else if (auto* p = graph::node_if<nodes::Node_Export_Particles>(node)) {
      p->first_frame = {c.first}, p->stride_frames = {c.stride}, p->num_frames = {c.frames};
    }
    const Export_Frame_Range got = export_frame_range(node, c.looping);
    EXPECT_EQ((std::array<int64_t, 5>{got.first, got.stride, got.count, got.last, got.start}),
              (std::array<int64_t, 5>{c.expected.first, c.expected.stride, c.expected.count, c.expected.last,
                                      c.expected.start}));
  }

  // A flipbook captures at most its cells.
  nodes::Node_Render* book = scene->render();
  book->export_mode = nodes::Export_Image_Mode::Flipbook;
  book->sizes.flipbook_col_row = {graph::Integer{3}, graph::Integer{2}};
  book->unbounded_num_frames = {10};
  book->stride_frames = {1};
  EXPECT_EQ(export_frame_range(book, Looping::No_Looping).count, 6);
  // The cap comes before last is worked out: 6 cells end at 5, where the 10 frames asked for would
  // end at 9.
  EXPECT_EQ(export_frame_range(book, Looping::No_Looping).last, 5);
}

}  // namespace
