/*
 * Saves projects to disk, reads them back and compares what comes out with what went in; some
 * tests build a snapshot by hand to reach content that a normal save does not write. The usual
 * path is to fill the fixture's project, call dump_project, then look at the file through the
 * snapshot reader, a separate Python reader or a complete load. A loaded project belongs to the
 * test, which hands it to delete_project. Thumbnails are stored only if an encoder is installed
 * before the save, and the picture tests also need workers and an asset manager running. Other
 * tests cover the size limit on what a load may build, and saves that fail, are killed or must
 * reach the disk in a set order.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "graph/modulator_nodes.h"
#include "graph/names.h"
#include "graph/overrides.h"
#include "graph/registry.h"
#include "graph/update.h"
#include "flamelux2/project_actions.h"
#include "project_fixture.h"
#include "qui/thumbnail/thumbnail.h"
#include "serialize/reader.h"
#include "serialize/snapshot_builder.h"
#include "serialize/thumbnail_preview.h"
#include "qam/image.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qts/version.h"
#include "serialize/writer.h"
#include "support/test_support.h"

using namespace flamelux2;

namespace {

// A path that cannot be opened gives an empty vector, not an error, because the iterator of a
// stream without a file is at its end from the start.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Keeps the file's bytes beside the reader made from them and the entries decoded through it, so
// that the three live equally long. Text values come out as string_view, which owns nothing, so a
// Saved should stay in place while its entries are in use.
struct Saved {
  std::vector<uint8_t> bytes;
  serialize::Reader reader;
  std::vector<graph::Metadata_Entry> entries;
};

// Reads a saved file back through the snapshot reader.
void open_saved(const std::string& path, Saved* s) {
  s->bytes = read_bytes(path);
  // A failed ASSERT leaves this helper but not the test that called it; the caller then goes on
  // with an empty entries list. That is why the result comes back through a pointer, as ASSERT
  // needs a void function, and why a caller should check the entry count before indexing.
  ASSERT_EQ(serialize::reader_init_from_bytes(&s->reader, s->bytes), serialize::Reader_Error::None);
  const serialize::Header h = serialize::reader_header(&s->reader);
  // The header gives the number of metadata records and the place of the first, counted from the
  // start of the file. Records lie 48 bytes apart, so the third one (i = 2) is loaded from offset
  // + 96.
  for (uint32_t i = 0; i < h.metadata.length; ++i)
    s->entries.push_back(serialize::read_parameter_value(
        &s->reader, serialize::load<serialize::Metadata_Entry>(s->bytes.data(), h.metadata.offset + i * 48u)));
}

// The project content of a saved file as the independent reader of
// tests/serialize/ prints it, after checking the whole file.
std::vector<std::vector<std::string>> dump_project_file(const std::string& file) {
  const test_support::Command_Result run = test_support::run_command(
      fmt::format("python3 {}/tests/serialize/snapshot_dump.py {} --project-file", test_support::source_dir(), file));
  // This is an EXPECT because the function returns a value, which ASSERT does not allow. After a
  // failure whatever was printed is still split into lines, so callers check the number of lines
  // and fields before they index.
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string>& fields = lines.emplace_back();
    // Cuts the line at its tabs and keeps empty fields: "tags", a tab and nothing more gives
    // {"tags", ""}. On the last field tab is npos, so the length passed to substr is larger than
    // what remains and is cut to the end of the line.
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
  }
  return lines;
}

// A file of the project loader's fuzz corpus.
std::string corpus_file(std::string_view name) {
  return fmt::format("{}/tests/flamelux2/fuzz/project_corpus/{}", test_support::source_dir(), name);
}

// Stands in for the JPEG encoder: 300 bytes that open with the JPEG start marker (ff d8) and close
// with the end marker (ff d9), with filler between. The argument is ignored, so tests call it with
// nullptr to get the bytes they expect back.
std::vector<uint8_t> fake_jpeg(const qui_thumbnail::Thumbnail*) {
  std::vector<uint8_t> b(300, 0x5a);
  b[0] = 0xff, b[1] = 0xd8, b[298] = 0xff, b[299] = 0xd9;
  return b;
}

}  // namespace

TEST_F(Project_Test, NewProjectSavesItsMetadataInOrder) {
  project_add_tag(project, "fire");
  project_add_tag(project, "smoke");
  ASSERT_TRUE(dump_project(project, path("new.flare")));
  Saved s;
  open_saved(path("new.flare"), &s);
  // The checks below use fixed positions up to 45, so the count has to hold before they run. A
  // setting that is added, removed or moved shifts the positions after it, and they must be
  // changed together with the list in the next test.
  ASSERT_EQ(s.entries.size(), 46u);
  EXPECT_EQ(s.entries[0].key, "flamelux_version");
  EXPECT_EQ(std::get<std::string_view>(s.entries[0].value), version_to_string());
  EXPECT_EQ(s.entries[1].key, "project.loop_region");
  EXPECT_EQ(s.entries[7].key, "project.export_quality");
  // Index 0 is the alternative a default-made value holds: the entry of the export_quality record
  // carries no value itself, and its fields follow as entries of their own.
  EXPECT_EQ(s.entries[7].value.index(), 0u);
  EXPECT_EQ(s.entries[8].key, "project.export_quality.lighting_quality");
  EXPECT_EQ(std::get<int64_t>(s.entries[8].value), 2);
  EXPECT_EQ(s.entries[20].key, "project.export_quality.SDF_aa");
  EXPECT_EQ(std::get<std::string_view>(s.entries[20].value), "FXAA");
  EXPECT_EQ(std::get<std::string_view>(s.entries[21].value), "High");
  EXPECT_EQ(s.entries[22].key, "project.view_upscale");
  EXPECT_EQ(s.entries[35].key, "default-camera.position");
  EXPECT_EQ(s.entries[42].key, "default-camera.id");
  EXPECT_EQ(s.entries[43].key, "default-camera.current_camera_id");
  EXPECT_EQ(std::get<int64_t>(s.entries[43].value), 0);
  EXPECT_EQ(s.entries[44].key, "current_render_node_id");
  EXPECT_EQ(s.entries[45].key, "post_parameter_randomization");
  EXPECT_TRUE(std::get<bool>(s.entries[45].value));
  const serialize::Header h = serialize::reader_header(&s.reader);
  // A project without a thumbnail is recognised by a zero offset and a zero length in the header.
  EXPECT_EQ(h.thumbnails.offset, 0u);
  EXPECT_EQ(h.thumbnails.length, 0u);
  EXPECT_EQ(serialize::reader_string(&s.reader, h.tags), "fire smoke");
  // Saving also updates the version held by the project in memory, not just the one in the file.
  EXPECT_EQ(project->last_saved_by_version, version_to_string());
  // The fixture's file is copied to the output directory, where a copy from an earlier run may
  // already lie; without overwrite_existing copy_file would throw.
  std::filesystem::copy_file(path("new.flare"), test_support::output_dir() / "new_project.flare",
                             std::filesystem::copy_options::overwrite_existing);
}

// The 46 entries as an independent reader sees them: keys in order, each with
// its value's tag.
TEST_F(Project_Test, NewProjectFileReadByTheIndependentReader) {
  ASSERT_TRUE(dump_project(project, path("new.flare")));
  // Each pair is a key and the tag the Python reader prints for its value. The entries the test
  // above reads by type show how they match: 0 for the empty export_quality, 1 for a bool, 5 for
  // an int64 such as lighting_quality, 13 for a text such as SDF_aa.
  const char* const expected[][2] = {
      {"flamelux_version", "13"},
      {"project.loop_region", "10"},
      {"project.loop", "1"},
      {"project.frames_per_second", "9"},
      {"project.notes_text", "13"},
      {"project.show_notes_on_open", "1"},
      {"project.read_only", "1"},
      {"project.export_quality", "0"},
      {"project.export_quality.lighting_quality", "5"},
      {"project.export_quality.checkerboard_rendering", "1"},
      {"project.export_quality.disable_checkerboard_part", "1"},
      {"project.export_quality.raymarch_tricubic", "1"},
      {"project.export_quality.raymarch_tricubic_smoke", "1"},
      {"project.export_quality.raymarch_tricubic_shadows", "1"},
      {"project.export_quality.raymarch_tricubic_intensity", "9"},
      {"project.export_quality.raymarch_tricubic_ambient", "1"},
      {"project.export_quality.raymarch_HQgradients", "1"},
      {"project.export_quality.raymarch_step_len", "9"},
      {"project.export_quality.raymarch_dithering", "1"},
      {"project.export_quality.raymarch_dithering_intensity", "9"},
      {"project.export_quality.SDF_aa", "13"},
      {"project.export_quality.SOIT_quality", "13"},
      {"project.view_upscale", "1"},
      {"project.show_bbox", "1"},
      {"project.show_shapes", "1"},
      {"project.show_backplates", "1"},
      {"project.show_simulation", "1"},
      {"project.show_masking", "1"},
      {"project.show_vertex_color", "1"},
      {"project.accelerator", "1"},
      {"project.mip_accelerator", "1"},
      {"project.display_r", "1"},
      {"project.display_g", "1"},
      {"project.display_b", "1"},
      {"project.display_a", "1"},
      {"default-camera.position", "11"},
      {"default-camera.yaw", "9"},
      {"default-camera.pitch", "9"},
      {"default-camera.roll", "9"},
      {"default-camera.field_of_view", "9"},
      {"default-camera.orthographic_width", "9"},
      {"default-camera.distance", "9"},
      {"default-camera.id", "5"},
      {"default-camera.current_camera_id", "5"},
      {"current_render_node_id", "5"},
      {"post_parameter_randomization", "1"},
  };
  const std::vector<std::vector<std::string>> lines = dump_project_file(path("new.flare"));
  ASSERT_EQ(lines.size(), 1 + std::size(expected)) << "tags, then the entries; no thumbnail";
  EXPECT_EQ(lines[0], (std::vector<std::string>{"tags", ""}));
  for (size_t i = 0; i < std::size(expected); ++i) {
    // The fields are "entry", the key, the tag and the value. The count is asserted because the
    // value, field 3, is read further down without another check.
    ASSERT_EQ(lines[1 + i].size(), 4u);
    EXPECT_EQ(lines[1 + i][0], "entry");
    EXPECT_EQ(lines[1 + i][1], expected[i][0]) << i;
    EXPECT_EQ(lines[1 + i][2], expected[i][1]) << expected[i][0];
  }
  EXPECT_EQ(lines[1][3], fmt::format("\"{}\"", version_to_string()));
  EXPECT_EQ(lines[9][3], "[2]");
  EXPECT_EQ(lines[21][3], "\"FXAA\"");
  EXPECT_EQ(lines[44][3], "[0]");  // the current camera id, written even when 0
  EXPECT_EQ(lines[46][3], "[1]");
}

TEST_F(Project_Test, SaveThenLoadRestoresTheProject) {
  Project_Settings& st = project->settings;
  st.loop_region = {1.5, 4.25};
  st.loop = true;
  st.frames_per_second = 24;
  st.notes_text = "hot & smoky";
  st.view_upscale = false;
  st.display_a = false;
  // A new project holds 2, FXAA and High here, as the first test shows, so 3, None and Low can
  // come back only if the load really applies the file and does not just leave the defaults.
  st.export_quality.lighting_quality = 3;
  st.export_quality.raymarch_step_len = 0.5;
  st.export_quality.SDF_aa = SDF_Aa_Mode::None;
  st.export_quality.SOIT_quality = SOIT_Quality::Low;
  project->tags = {"a", "", "b"};  // saved as "a  b"
  auto* render = add<nodes::Node_Render>();
  project->current_render_node_id = render->id;
  // The id is set without adding a camera for it; the load is expected to hand the number back as
  // it stands.
  project->current_camera_id = 77;
  project->default_camera->exposed.position = {1, 2, 3};
  project->default_camera->exposed.yaw = 0.5;
  project->default_camera->distance = 9;
  const uint64_t camera_id = project->default_camera->id;
  ASSERT_TRUE(dump_project(project, path("p.flare")));

  // The load makes a second project. The fixture's own stays alive beside it, so st and render can
  // still be used as the expected values.
  const Load_Result r = load_project_from_file(path("p.flare"));
  ASSERT_EQ(r.error, serialize::Reader_Error::None);
  Project* p = r.project;
  const Project_Settings& ls = p->settings;
  EXPECT_EQ(ls.loop_region, st.loop_region);
  EXPECT_TRUE(ls.loop);
  EXPECT_EQ(ls.frames_per_second, 24);
  EXPECT_EQ(ls.notes_text, "hot & smoky");
  EXPECT_FALSE(ls.view_upscale);
  EXPECT_FALSE(ls.display_a);
  EXPECT_EQ(ls.export_quality.lighting_quality, 3);
  EXPECT_EQ(ls.export_quality.raymarch_step_len, 0.5);
  EXPECT_EQ(ls.export_quality.SDF_aa, SDF_Aa_Mode::None);
  EXPECT_EQ(ls.export_quality.SOIT_quality, SOIT_Quality::Low);
  // The tags are joined with single spaces and split at each one, so the two spaces between a and
  // b bring the empty tag back. Treating a run of spaces as one separator would lose it.
  EXPECT_EQ(p->tags, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(p->current_render_node_id, render->id);
  EXPECT_EQ(p->current_camera_id, 77u);
  EXPECT_EQ(p->default_camera->id, camera_id);
  EXPECT_EQ(p->default_camera->exposed.position, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(p->default_camera->exposed.yaw, 0.5);
  EXPECT_EQ(p->default_camera->distance, 9);
  EXPECT_EQ(p->last_saved_by_version, version_to_string());
  // A load leaves one undo step, the state just loaded, with current pointing at it. That is the
  // starting point from which the project counts as unchanged.
  EXPECT_EQ(p->undo.entries.size(), 1u);
  EXPECT_EQ(p->undo.current, 0);
  EXPECT_FALSE(project_has_unsaved_changes(p));
  EXPECT_EQ(p->thumbnail, nullptr);
  delete_project(p);
}

// The gradient keys and the drawn waveform live in node metadata, written
// and read through the snapshot's own handler.
TEST_F(Project_Test, ModulatorMetadataSurvivesSaveAndLoad) {
  auto* gradient = add<graph::Node_Color_Gradient>();
  gradient->color_gradient.key_positions = {0.1, 0.6, 0.9};
  gradient->color_gradient.key_colors = {{1, 0, 0, 1}, {0, 1, 0, 0.5}, {0, 0, 1, 0.25}};
  auto* oscillator = add<graph::Node_Oscillator>();
  oscillator->custom_waveform_positions = {0, 0.25, 1};
  oscillator->custom_waveform_values = {0.5, 1, 0};
  ASSERT_TRUE(dump_project(project, path("modulators.flare")));

  const Load_Result r = load_project_from_file(path("modulators.flare"));
  ASSERT_EQ(r.error, serialize::Reader_Error::None);
  const graph::Node_Color_Gradient* g = nullptr;
  const graph::Node_Oscillator* o = nullptr;
  // The nodes are looked up by type, so the test does not depend on their order in the loaded
  // graph. The pointers start as null, and the ASSERTs below catch a node that did not come back.
  for (graph::Node* n : r.project->graph->nodes) {
    if (auto* x = graph::node_if<graph::Node_Color_Gradient>(n)) g = x;
    if (auto* x = graph::node_if<graph::Node_Oscillator>(n)) o = x;
  }
  ASSERT_NE(g, nullptr);
  ASSERT_NE(o, nullptr);
  // The lists are compared without a tolerance, so a value such as 0.1, which has no exact binary
  // form, must come back as the same number.
  EXPECT_EQ(g->color_gradient.key_positions, gradient->color_gradient.key_positions);
  EXPECT_EQ(g->color_gradient.key_colors, gradient->color_gradient.key_colors);
  EXPECT_EQ(o->custom_waveform_positions, oscillator->custom_waveform_positions);
  EXPECT_EQ(o->custom_waveform_values, oscillator->custom_waveform_values);
  delete_project(r.project);
}

// A shared project whose Math node holds an expression nested 16,000 deep
// loads, and the node reports it: its output is 0 and its panel marks the
// expression with the evaluator's message. Evaluating it no longer
// overflows the stack.
TEST_F(Project_Test, DeeplyNestedMathExpressionLoadsAndIsReported) {
  auto* math = add<graph::Node_Math>();
  const std::string deep = std::string(16000, '(') + "1" + std::string(16000, ')');
  // Two kinds of nesting are covered, brackets and a chain of 65,536 minus signs, since both make
  // an evaluator go one level deeper per character. The plain 0.5 between them shows whether one
  // refused expression disturbs its neighbour.
  math->expressions = {deep, "0.5", std::string(65536, '-') + "1"};
  ASSERT_TRUE(dump_project(project, path("deep.flare")));

  const Load_Result r = load_project_from_file(path("deep.flare"));
  ASSERT_EQ(r.error, serialize::Reader_Error::None);
  graph::Node_Math* loaded = nullptr;
  for (graph::Node* n : r.project->graph->nodes)
    if (auto* m = graph::node_if<graph::Node_Math>(n)) loaded = m;
  ASSERT_NE(loaded, nullptr);
  // The text is kept whole although it cannot be evaluated, so that the user can see and mend it
  // and another save does not lose it.
  EXPECT_EQ(loaded->expressions[0], deep);
  // The graph has to be updated before the output is read. The middle expression still gives 0.5
  // while the two refused ones give 0.
  graph::update_graph_at_time(r.project->graph, 1);
  EXPECT_EQ(graph::node_math_modulator_output(loaded, 1), (std::array<double, 3>{0, 0.5, 0}));
  std::vector<std::string> rows;
  graph::node_math_get_parameters(loaded, "", &rows);
  // The row of a refused expression keeps its place in the panel and turns into an "#attention"
  // row that holds the parameter's name and the message. The row of expressions.1 stays plain.
  EXPECT_EQ(rows, (std::vector<std::string>{"#modulator_output", "ins.0", "ins.1", "ins.2",
                                            "#attention expressions.0 nested too deep, maximum is 128",
                                            "expressions.1",
                                            "#attention expressions.2 nested too deep, maximum is 128"}));
  delete_project(r.project);
  temp_reset();
}

TEST_F(Project_Test, LoadFailures) {
  // 27 bytes of filler are too few for a snapshot, and the expected answer is Short_Read: the
  // length is judged, not the content.
  std::ofstream(path("short.flare"), std::ios::binary) << std::string(27, 'F');
  struct Row {
    std::string path;
    serialize::Reader_Error error;
  } rows[] = {{path("short.flare"), serialize::Reader_Error::Short_Read},
              {path("missing.flare"), serialize::Reader_Error::Invalid_Path},
              // 200 nodes sharing 100 label overrides that name one 4 KB text.
              {corpus_file("label_overrides_sharing_a_long_text.flare"), serialize::Reader_Error::Over_Budget}};
  for (const Row& r : rows) {
    const Load_Result l = load_project_from_file(r.path);
    EXPECT_EQ(l.error, r.error) << r.path;
    // A refused load hands back no project, so there is nothing to delete here.
    EXPECT_EQ(l.project, nullptr);
  }
  // Notes that all name one long text, as older versions stored it, read
  // whole: their repeats stay within what a text stored once may build.
  const Load_Result notes = load_project_from_file(corpus_file("notes_sharing_a_long_text.flare"));
  EXPECT_EQ(notes.error, serialize::Reader_Error::None);
  ASSERT_NE(notes.project, nullptr);
  EXPECT_FALSE(notes.project->graph->notes.empty());
  delete_project(notes.project);
  EXPECT_EQ(reader_error_text(serialize::Reader_Error::Over_Budget),
            "the file is refused: reading it would build more than 32 bytes per byte of the file plus 1 MiB, and 64 "
            "MiB more for texts several records share; each node counts what making it and writing it in the undo "
            "step and a save builds, each copy of a text 2 times (the project's and its undo step's), each Math "
            "expression's program once");
  // With the file at hand, its own limit: what its size allows.
  const std::string refused = corpus_file("label_overrides_sharing_a_long_text.flare");
  // The limit in the message is worked out from the size of the file: a file of 1,000 bytes would
  // get 1,000 * 32 + 1,048,576 = 1,080,576 bytes. Just the start of the message is compared, up to
  // where the fixed 1 MiB is named.
  const uint64_t size = std::filesystem::file_size(refused);
  EXPECT_TRUE(reader_error_text(serialize::Reader_Error::Over_Budget, refused)
                  .starts_with(fmt::format("the file is refused: reading its {} bytes would build more than its limit "
                                           "of {} bytes (32 bytes per byte of the file plus 1 MiB, ",
                                           size, size * 32 + (1 << 20))))
      << reader_error_text(serialize::Reader_Error::Over_Budget, refused);
}

// The program's own files, shared texts and all, build a small part of what
// their size allows.
TEST_F(Project_Test, OwnFilesBuildFarLessThanTheirAllowance) {
  // Groups, notes and nodes naming one 16 KB text.
  const std::string text(16 * 1024, 'q');
  // Each round uses the text three times, as a node's label, a group's comment and a note. The 900
  // uses add up to 14,745,600 bytes of text, which makes the file a hard case for a limit that
  // grows with the size of the file.
  for (int i = 0; i < 300; ++i) {
    add<graph::Node_Oscillator>()->label = text;
    graph::add_group_with_comment(project->graph, text);
    graph::Note* note = graph::new_note();
    note->text = text;
    project->graph->notes.push_back(note);
  }
  ASSERT_TRUE(dump_project(project, path("shared_texts.flare")));
  for (const std::string& name : {corpus_file("default_project.flare"), corpus_file("every_type.flare"),
                                  corpus_file("math_chain_40.flare"), corpus_file("math_deep_expression.flare"),
                                  corpus_file("toy_types.flare"), corpus_file("math_chain_12.flare"),
                                  path("shared_texts.flare")}) {
    const std::vector<uint8_t> bytes = read_bytes(name);
    serialize::Reader reader;
    ASSERT_EQ(serialize::reader_init_from_bytes(&reader, bytes), serialize::Reader_Error::None) << name;
    const Load_Result l = load_project_internal(&reader, nullptr);
    ASSERT_EQ(l.error, serialize::Reader_Error::None) << name;
    // The reader counts down from the allowance as the load builds things, so the difference is
    // what this load was charged. It is read after load_project_internal for that reason.
    const uint64_t built = serialize::build_allowance(bytes.size()) - reader.bytes_left;
    // The bound is a quarter of the share that grows with the file and leaves the fixed part out.
    // At the 32 bytes per byte named in the refusal message, a file of 100,000 bytes may build
    // 800,000.
    EXPECT_LE(built, bytes.size() * serialize::BUILD_BYTES_PER_FILE_BYTE / 4) << name;
    delete_project(l.project);
  }
  temp_reset();
}

namespace {

// The lines logged while it lives.
struct Logged_Lines {
  std::vector<std::string> lines;
  // Members are initialised before the constructor's body runs, so this copies the previous logger
  // before the body replaces it. The destructor puts it back, which means that two of these must
  // end in the reverse order of their making.
  Logger saved = context().logger;
  Logged_Lines() {
    context().logger = Logger{[](void* data, Log_Level, std::string_view text, Logger_Options,
                                 const std::source_location&) { static_cast<Logged_Lines*>(data)->lines.emplace_back(text); },
                              this, Log_Level::DEBUG, 0};
  }
  ~Logged_Lines() { context().logger = saved; }
  // The installed logger holds the address of this object. A copy would put the old logger back a
  // second time when it ends, and the lines would still go to the first object.
  Logged_Lines(const Logged_Lines&) = delete;
  Logged_Lines& operator=(const Logged_Lines&) = delete;
  bool has(std::string_view text) const {
    // Looks for the text anywhere in a line, so callers can give a part of the message and need
    // not know what stands around it.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

// A project of `n` bare records of one node kind: no parameters, no
// metadata, the type's name stored once, 56 bytes a node.
std::vector<uint8_t> bare_records(std::string_view type, uint32_t n) {
  snap::Snapshot_Records s;
  // The records differ in nothing, so the size of the file grows evenly with n, and so does what
  // the loader must build. This even growth is what lets the test below search for the limit by
  // halving.
  s.nodes.assign(n, snap::Node_Rec{.type = std::string(type)});
  return snap::build(s);
}

}  // namespace

// Bare records of a node kind make whole nodes from a few bytes each. At
// the largest count the loader takes, what the program then holds (the
// nodes, evaluated, the first undo step and a save of the project) is within
// the file's allowance; one record more is refused, in words that name the
// kind and the limit.
TEST_F(Project_Test, BareNodeRecordsAreChargedWhatTheirNodesHold) {
  const char* const kinds[] = {"Node_Particles_Emitter", "Node_Render", "Node_Import", "Node_Force_Point", "Node_Math",
                               "Node_Oscillator"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    // The reader ends with this call, and at one call below the bytes are a temporary too, so the
    // project has to stand without them. A refused load returns a null project, which callers
    // check before they use or delete it.
    const auto load = [](const std::vector<uint8_t>& bytes) {
      serialize::Reader reader;
      EXPECT_EQ(serialize::reader_init_from_bytes(&reader, bytes), serialize::Reader_Error::None);
      return load_project_internal(&reader, nullptr);
    };
    const auto taken = [&](uint32_t n) {
      const Load_Result l = load(bare_records(kind, n));
      if (l.project) delete_project(l.project);
      return l.error == serialize::Reader_Error::None;
    };
    // The largest count taken, between one taken and one refused.
    uint32_t lo = 1, hi = 20000;
    // These two checks set up the search: lo is a count that loads, hi one that is refused. A
    // limit exists because a record brings 56 * 32 = 1,792 bytes of allowance, and a node charged
    // more than that uses up the fixed 1 MiB. At 3,000 bytes a node, for example, 1,208 come out
    // of it each time, which lasts for about 868 nodes.
    ASSERT_TRUE(taken(lo));
    ASSERT_FALSE(taken(hi));
    // Halves the gap and keeps lo loading and hi refused, until they are neighbours. The first mid
    // is 1 + 19,999 / 2 = 10,000. While the gap is above 1, mid lies strictly between the two, so
    // each round shrinks it, and at most 15 loads are needed.
    while (hi - lo > 1) {
      const uint32_t mid = lo + (hi - lo) / 2;
      (taken(mid) ? lo : hi) = mid;
    }
    {
      const std::vector<uint8_t> bytes = bare_records(kind, lo);
      const Load_Result l = load(bytes);
      ASSERT_EQ(l.error, serialize::Reader_Error::None);
      // The records must become nodes one for one. If some were dropped, the memory compared below
      // would look smaller than it is.
      ASSERT_EQ(l.project->graph->nodes.size(), lo);
      // Nodes may fill their caches when they are evaluated, so the update comes before the bytes
      // are counted.
      graph::update_graph_at_time(l.project->graph, 0.5);
      uint64_t held = 0;
      for (const graph::Node* n : l.project->graph->nodes) held += graph::node_held_bytes(n) + graph::node_cache_bytes(n);
      const std::string saved = path("bare.flare");
      ASSERT_TRUE(dump_project(l.project, saved));
      const uint64_t undo = uint64_t(l.project->undo.total_bytes);
      // Guards the comparison below: an undo step that left the nodes out would make the sum small
      // and the test would pass for the wrong reason.
      EXPECT_GT(undo, uint64_t(lo) * 200) << "the undo step writes every node's parameters";
      EXPECT_LE(held + undo + std::filesystem::file_size(saved), serialize::build_allowance(bytes.size()))
          << lo << " nodes hold " << held << " bytes, their undo step " << undo << ", their save "
          << std::filesystem::file_size(saved);
      delete_project(l.project);
    }
    const std::vector<uint8_t> bytes = bare_records(kind, hi);
    // Placed after the records are built and just before the load, so that the lines it collects
    // come from this refused load. It lasts until the end of the round and then gives the logger
    // back.
    Logged_Lines log;
    const Load_Result l = load(bytes);
    EXPECT_EQ(l.error, serialize::Reader_Error::Over_Budget);
    EXPECT_EQ(l.project, nullptr);
    const graph::Type_Id type = graph::registry_find_type(node_registry(), kind);
    ASSERT_NE(type, nullptr);
    EXPECT_TRUE(log.has(fmt::format("file refused: reading its {} bytes would build more than {} bytes", bytes.size(),
                                    serialize::build_allowance(bytes.size()))));
    // Records are numbered from 1 in this message. There are hi records and hi is one more than
    // the largest count taken, so the record that goes over the limit is the last one, number hi.
    EXPECT_TRUE(log.has(fmt::format("node record {} refused: a node of kind {} makes the program hold {} bytes", hi,
                                    node_registry()->node_traits.at(type).info->label,
                                    serialize::node_read_bytes(node_registry(), type))));
  }
  temp_reset();
}

// A file without project metadata (as older versions wrote) gets random
// seeds on every parameter labelled with the word "seed" that has no
// override of its own.
TEST_F(Project_Test, SeedParametersOfOlderFilesAreRandomised) {
  auto* sim = add<nodes::Node_Simulation>();
  struct Row {
    const char* label;
    bool randomised;
  } rows[] = {{"Seed", true}, {"Noise Seed", true}, {"Seed 2", true}, {"Seeds", false}, {"Reseed", false}};
  std::vector<int64_t> free_params;
  // Collects six float parameters whose own label does not contain the word: one for each of the
  // five rows and one for the automated seed. Other parameters that already count as seeds are
  // left alone, so each result below comes from the label given here.
  for (int64_t i = 0; i < sim->info->parameter_count && free_params.size() < std::size(rows) + 1; ++i)
    if (!label_has_seed_word(graph::get_parameter_label(sim, i)) &&
        serialize::parameter_value_tag(graph::get_parameter_info(sim->info, i)->type()) == serialize::Value_Tag::Float)
      free_params.push_back(i);
  ASSERT_EQ(free_params.size(), std::size(rows) + 1);
  // The labels are overridden on the node itself, so the check also shows that the loader goes by
  // the label in use and not by the type's own. "Seeds" and "Reseed" contain the letters but not
  // the separate word.
  for (size_t k = 0; k < std::size(rows); ++k) sim->parameter_label_overrides[free_params[k]] = rows[k].label;
  // An automated seed keeps its automation.
  const int64_t automated = free_params.back();
  sim->parameter_label_overrides[automated] = "Seed";
  graph::add_parameter_automation(sim, automated);

  const graph::Graph_Context* g = project->graph;
  // Writes the graph alone. dump_project would add the project's metadata, with the
  // post_parameter_randomization marker in it, and the file would no longer pass for an old one.
  const auto bytes = serialize::write_graph_snapshot(g->registry, {g->nodes, g->groups, g->notes},
                                                     serialize::Snapshot_Use::Project);
  ASSERT_TRUE(bytes);
  serialize::Reader reader;
  ASSERT_EQ(serialize::reader_init_from_bytes(&reader, *bytes), serialize::Reader_Error::None);
  const Load_Result r = load_project_internal(&reader);
  ASSERT_NE(r.project, nullptr);
  graph::Node* loaded = r.project->graph->nodes.at(0);
  for (size_t k = 0; k < std::size(rows); ++k)
    EXPECT_EQ(graph::get_parameter_override(loaded, free_params[k]) == graph::Parameter_Override::Randomization,
              rows[k].randomised)
        << rows[k].label;
  EXPECT_EQ(graph::get_parameter_override(loaded, automated), graph::Parameter_Override::Automation);
  delete_project(r.project);
  // The snapshot's bytes are not freed by the load. They go back to the heap allocator here, after
  // the last use of the reader made from them.
  serialize::free_snapshot(*bytes, heap_allocator());

  // A file with the marker (even false) is recent: nothing is randomised.
  ASSERT_TRUE(dump_project(project, path("recent.flare")));
  const Load_Result recent = load_project_from_file(path("recent.flare"));
  ASSERT_NE(recent.project, nullptr);
  // This parameter is labelled "Seed" and was randomised in the load above. The same node now
  // keeps it without an override, so the marker in the file makes the difference.
  EXPECT_EQ(graph::get_parameter_override(recent.project->graph->nodes.at(0), free_params[0]),
            graph::Parameter_Override::None);
  delete_project(recent.project);
}

TEST_F(Project_Test, ThumbnailIsSavedBeforeItsRecordAndLoadedBack) {
  // The encoder is a global hook that dump_project uses, so it must be in place before the save
  // and be taken out again for the tests that follow.
  encode_thumbnail_jpeg = fake_jpeg;
  project->thumbnail = qui_thumbnail::load_thumbnail_custom({});
  project->thumbnail->flags.add(qui_thumbnail::Thumbnail_Flag::Loaded);
  project->thumbnail->flags.add(qui_thumbnail::Thumbnail_Flag::Manual);
  project->thumbnail->frame_count = 4;
  project->thumbnail->fps = 12.5;
  project->thumbnail->columns = 2;
  project->thumbnail->rows = 3;
  // The result is kept and asserted two lines later. An ASSERT here would leave the test on
  // failure with the fake encoder still installed.
  const bool saved = dump_project(project, path("thumb.flare"));
  encode_thumbnail_jpeg = nullptr;
  ASSERT_TRUE(saved);

  Saved s;
  open_saved(path("thumb.flare"), &s);
  const serialize::Header h = serialize::reader_header(&s.reader);
  ASSERT_EQ(h.thumbnails.length, 1u);
  // Aligned like every 8-aligned record of the data area (counted from its start).
  EXPECT_EQ((h.thumbnails.offset - h.metadata.offset) % 8, 0u);
  const auto rec = serialize::load<serialize::Thumbnail_Record>(s.bytes.data(), h.thumbnails.offset);
  EXPECT_EQ(rec.version, 1u);
  EXPECT_EQ(rec.jpeg.length, 300u);
  // Together the two checks say that the JPEG ends at or before the record with fewer than 8 bytes
  // between them. For a JPEG that starts at an aligned 0 and ends at 300, the next multiple of 8
  // is 304: 300 <= 304, and 308 > 304.
  EXPECT_LE(rec.jpeg.offset + rec.jpeg.length, h.thumbnails.offset);
  EXPECT_GT(rec.jpeg.offset + rec.jpeg.length + 8, h.thumbnails.offset);  // just before, up to alignment
  EXPECT_EQ(serialize::reader_bytes(&s.reader, rec.jpeg)[1], 0xd8);

  const Load_Result r = load_project_from_file(path("thumb.flare"));
  ASSERT_NE(r.project, nullptr);
  const qui_thumbnail::Thumbnail* t = r.project->thumbnail;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->bytes, fake_jpeg(nullptr));
  EXPECT_EQ(t->frame_count, 4);
  EXPECT_EQ(t->fps, 12.5);
  EXPECT_EQ(t->columns, 2);
  EXPECT_EQ(t->rows, 3);
  EXPECT_TRUE(t->flags.has(qui_thumbnail::Thumbnail_Flag::Manual));
  delete_project(r.project);

  // The preview is read straight from the file without making a project. It is a second reading
  // path for the same record, and so it is checked separately.
  const serialize::Thumbnail_Preview_Result pr = serialize::thumbnail_preview_read_from_file(&qio::g_ctx, path("thumb.flare"));
  ASSERT_EQ(pr.error, serialize::Reader_Error::None);
  EXPECT_EQ(std::vector<uint8_t>(pr.preview.jpeg.begin(), pr.preview.jpeg.end()), fake_jpeg(nullptr));
  EXPECT_EQ(pr.preview.frame_count, 4u);
  EXPECT_EQ(pr.preview.fps, 12.5);
  EXPECT_TRUE(pr.preview.manual);
  // The result is const and the destroy call takes a pointer to a preview it can change, so a copy
  // is passed. After this call pr.preview must not be used either, as it names the same bytes.
  serialize::Thumbnail_Preview p = pr.preview;
  serialize::thumbnail_preview_destroy(&p);
}

// A thumbnail whose JPEG frame header says 16000x16000 is not decoded: the
// project loads without it, and the home screen gets no preview.
TEST_F(Project_Test, AThumbnailFarLargerThanAThumbnailIsSkipped) {
  encode_thumbnail_jpeg = [](const qui_thumbnail::Thumbnail*) {
    std::vector<uint8_t> b = fake_jpeg(nullptr);
    // A baseline JPEG frame header: the marker ff c0, the length 0x0011, 8 bits a sample, then
    // height and width, both 0x3e80 = 16,000, and 3 components. It is copied to position 2, right
    // behind the start marker, where a reader of the header meets it first.
    const uint8_t frame[] = {0xff, 0xc0, 0x00, 0x11, 0x08, 0x3e, 0x80, 0x3e, 0x80, 0x03};
    std::memcpy(b.data() + 2, frame, sizeof frame);
    return b;
  };
  project->thumbnail = qui_thumbnail::load_thumbnail_custom({});
  project->thumbnail->flags.add(qui_thumbnail::Thumbnail_Flag::Loaded);
  // The save is expected to succeed, so the encoder's bytes are written without a check of the
  // size they claim. The refusal happens on reading.
  const bool saved = dump_project(project, path("huge.flare"));
  encode_thumbnail_jpeg = nullptr;
  ASSERT_TRUE(saved);
  const Load_Result r = load_project_from_file(path("huge.flare"));
  ASSERT_NE(r.project, nullptr);
  EXPECT_EQ(r.project->thumbnail, nullptr);
  delete_project(r.project);
  const serialize::Thumbnail_Preview_Result pr = serialize::thumbnail_preview_read_from_file(&qio::g_ctx, path("huge.flare"));
  // The two readers treat the same record differently: loading the project drops the thumbnail and
  // goes on, while the preview has nothing else to give and reports the error.
  EXPECT_EQ(pr.error, serialize::Reader_Error::Invalid_Data);
  EXPECT_TRUE(pr.preview.jpeg.empty());
}

// The asset manager on two workers, with a small picture as a thumbnail's
// decoded image: left half red, right half blue.
class Project_Jpeg_Test : public Project_Test {
 protected:
  static constexpr uint32_t W = 32, H = 16;

  void SetUp() override {
    Project_Test::SetUp();
    // The asset manager is given the worker context, so the workers are started first. TearDown
    // goes the other way: assets, then workers, then the base fixture.
    ASSERT_TRUE(qts::resize(2));
    ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &qio::g_ctx));
    std::vector<uint8_t> pixels(W * H * 4);
    // The index i runs over the pixels row by row, so i % W is the column: columns 0 to 15 are red
    // and 16 to 31 blue. Green is not written and stays 0 from the vector's initial fill.
    for (uint32_t i = 0; i < W * H; ++i) {
      const bool left = i % W < W / 2;
      pixels[4 * i + 0] = left ? 230 : 20;
      pixels[4 * i + 2] = left ? 20 : 230;
      pixels[4 * i + 3] = 255;
    }
    qam::Image* image = qam::image_new("", context().allocator);
    ASSERT_NE(qam::image_add_layer(image, "main", qam::Image_Format::SRGBA, {W, H}, pixels,
                                   qam::Image_Layer_Mode::COPY, context().allocator),
              nullptr);
    picture = path("picture.png");
    qam::Resource* w = qam::write_file(&assets, picture, "PNG", image, 0);
    ASSERT_NE(w, nullptr);
    // The write runs as a job of the asset manager, so its end is awaited before the resource is
    // disposed of and the image freed. Freeing the image sooner could take the pixels away while
    // they are being encoded.
    EXPECT_EQ(qam::resource_wait(w), qam::Status::COMPLETED);
    qam::dispose(&assets, w);
    qam::image_free(image, context().allocator);
  }

  void TearDown() override {
    // The picture's resource belongs to the asset manager and must be given back while that still
    // runs. The pointer is then cleared so that the base TearDown does not find a resource that is
    // gone.
    if (project->thumbnail) {
      qam::dispose(&assets, static_cast<qam::Resource*>(project->thumbnail->resource));
      project->thumbnail->resource = nullptr;
    }
    // The installed encoder was given the address of assets, so it is removed before assets is
    // shut down.
    install_thumbnail_jpeg_encoder(nullptr);
    qam::fini(&assets);
    qts::fini();
    Project_Test::TearDown();
  }

  // A thumbnail whose picture is read the way the thumbnails read theirs.
  qui_thumbnail::Thumbnail* thumbnail_of(const std::string& file, bool loaded) {
    auto* t = qui_thumbnail::load_thumbnail_custom({});
    // This starts the read and does not wait for it, so a save that follows at once has to cope
    // with a picture still on its way. The Loaded flag is set by the caller's choice, not from the
    // state of the read, which lets a test pair it with a missing file.
    t->resource = qam::read_file(&assets, file, "", qam::READ_FLAG_GPU);
    if (loaded) t->flags.add(qui_thumbnail::Thumbnail_Flag::Loaded);
    return t;
  }

  qam::Context assets;
  std::string picture;
};

TEST_F(Project_Jpeg_Test, ThumbnailIsStoredAsAJpegThatDecodes) {
  install_thumbnail_jpeg_encoder(&assets);
  project->thumbnail = thumbnail_of(picture, true);
  project->thumbnail->flags.add(qui_thumbnail::Thumbnail_Flag::Manual);
  project->thumbnail->frame_count = 4;
  project->thumbnail->fps = 12.5;
  project->thumbnail->columns = 2;
  project->thumbnail->rows = 2;
  const std::string file = (test_support::output_dir() / "thumbnail_project.flare").string();
  ASSERT_TRUE(dump_project(project, file));

  // Nothing is left on the memory mount.
  qio::Mem_Fs* fs = qio::mem_fs_of(qio::g_ctx.mem_mount);
  // Workers may use the mount's file table at the same time, so it is walked under its lock. The
  // checks inside are EXPECTs, because an ASSERT would return with the mutex still locked.
  fs->mutex.lock();
  for (const auto& [name, f] : fs->files) EXPECT_FALSE(name.starts_with("thumbnail-")) << name;
  fs->mutex.unlock();

  const std::vector<std::vector<std::string>> lines = dump_project_file(file);
  ASSERT_FALSE(lines.empty());
  const std::vector<std::string>& record = lines.back();
  ASSERT_EQ(record.size(), 9u);
  EXPECT_EQ(record[0], "thumbnail");
  // Fields 1 to 6 are the record's version, the frame count, the frames per second, the columns,
  // the rows and the manual flag. Fields 7 and 8 are the offset of the JPEG, counted from the
  // start of the file, and its length.
  EXPECT_EQ(std::vector<std::string>(record.begin() + 1, record.begin() + 7),
            (std::vector<std::string>{"1", "4", "12.5", "2", "2", "1"}));

  const std::vector<uint8_t> bytes = read_bytes(file);
  const std::vector<uint8_t> jpeg(bytes.begin() + std::stol(record[7]),
                                  bytes.begin() + std::stol(record[7]) + std::stol(record[8]));
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xff);
  EXPECT_EQ(jpeg[1], 0xd8);
  const auto jpg = test_support::output_dir() / "thumbnail.jpg";
  std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  // Decodes with the djpeg command, a decoder separate from the program's own readers. It has to
  // be installed on the machine that runs the test.
  const test_support::Command_Result decoded = test_support::run_command("djpeg -pnm " + jpg.string());
  ASSERT_EQ(decoded.status, 0) << "djpeg refused the thumbnail";
  // The expected output is a binary PPM: a 13-byte header, "P6", "32 16" and "255" with their line
  // ends, then 32 * 16 * 3 = 1,536 bytes of pixels, 1,549 in all.
  const std::string header = fmt::format("P6\n{} {}\n255\n", W, H);
  ASSERT_EQ(decoded.output.size(), header.size() + W * H * 3);
  EXPECT_EQ(decoded.output.substr(0, header.size()), header);
  // Three bytes a pixel follow the header, so pixel(2, 8, 0) is byte 13 + (8 * 32 + 2) * 3 = 787.
  // The cast matters because char may be signed, and a value such as 230 would then compare as
  // negative.
  auto pixel = [&](uint32_t x, uint32_t y, int c) { return uint8_t(decoded.output[header.size() + (y * W + x) * 3 + c]); };
  // JPEG is lossy, so 230 is checked as above 180 and 20 as below 80. The samples are taken near
  // the outer edges, away from column 16, where the two colours meet and blur.
  EXPECT_GT(pixel(2, 8, 0), 180);
  EXPECT_LT(pixel(2, 8, 2), 80);
  EXPECT_LT(pixel(W - 3, 8, 0), 80);
  EXPECT_GT(pixel(W - 3, 8, 2), 180);

  const Load_Result r = load_project_from_file(file);
  ASSERT_NE(r.project, nullptr);
  ASSERT_NE(r.project->thumbnail, nullptr);
  EXPECT_EQ(r.project->thumbnail->bytes, jpeg);
  delete_project(r.project);
}

// Without a decoded picture, or before it is shown, the project is saved
// without a thumbnail record.
TEST_F(Project_Jpeg_Test, NoRecordWithoutADecodedPicture) {
  struct Row {
    const char* what;
    bool installed;
    bool missing_file;
    bool loaded;
  } rows[] = {
      {"not loaded", true, false, false},
      {"the read failed", true, true, true},
      {"no encoder installed", false, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row sets the encoder anew, also to nullptr, so that no row inherits the one before it.
    install_thumbnail_jpeg_encoder(r.installed ? &assets : nullptr);
    project->thumbnail = thumbnail_of(r.missing_file ? path("missing.png") : picture, r.loaded);
    ASSERT_TRUE(dump_project(project, path("p.flare")));
    Saved s;
    open_saved(path("p.flare"), &s);
    const serialize::Header h = serialize::reader_header(&s.reader);
    EXPECT_EQ(h.thumbnails.offset, 0u);
    EXPECT_EQ(h.thumbnails.length, 0u);
    // The resource is given back first, while the thumbnail still names it, then the thumbnail
    // itself. Setting the project's pointer to null keeps TearDown from disposing of them again
    // and leaves the project ready for the next row.
    qam::dispose(&assets, static_cast<qam::Resource*>(project->thumbnail->resource));
    project->thumbnail->resource = nullptr;
    qui_thumbnail::dispose(project->thumbnail);
    project->thumbnail = nullptr;
  }
}

// A picture larger than the readers take (a capture at a large flipbook
// size, an imported picture) is stored scaled down to the longest side they
// take, its aspect kept: the project and the home screen read it back, with
// its cell grid, left still red and right still blue.
TEST_F(Project_Jpeg_Test, ALargePictureIsStoredAtASizeTheReadersTake) {
  struct Case {
    uint32_t w, h;
    // Both sides are multiplied by 4096 / the longer side and rounded: for 8200x40 the height is
    // 40 * 4096 / 8200 = 19.98, so 20, and for 4104x8 it is 7.98, so 8. A longest side of exactly
    // 4096 is still taken as it is.
    uint32_t stored_w, stored_h;
  } cases[] = {
      {8200, 40, 4096, 20},
      {40, 8200, 20, 4096},
      {4104, 8, 4096, 8},  // just over: the short side rounds to its own size
      {4096, 30, 4096, 30},
  };
  install_thumbnail_jpeg_encoder(&assets);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
    std::vector<uint8_t> pixels(size_t(c.w) * c.h * 4);
    for (size_t i = 0; i < size_t(c.w) * c.h; ++i) {
      const bool left = i % c.w < c.w / 2;
      pixels[4 * i + 0] = left ? 230 : 20;
      pixels[4 * i + 2] = left ? 20 : 230;
      pixels[4 * i + 3] = 255;
    }
    qam::Image* image = qam::image_new("", context().allocator);
    ASSERT_NE(qam::image_add_layer(image, "main", qam::Image_Format::SRGBA, {c.w, c.h}, pixels,
                                   qam::Image_Layer_Mode::COPY, context().allocator),
              nullptr);
    const std::string large = path("large.png");
    qam::Resource* w = qam::write_file(&assets, large, "PNG", image, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(qam::resource_wait(w), qam::Status::COMPLETED);
    qam::dispose(&assets, w);
    qam::image_free(image, context().allocator);

    project->thumbnail = thumbnail_of(large, true);
    project->thumbnail->flags.add(qui_thumbnail::Thumbnail_Flag::Manual);
    project->thumbnail->columns = 2;
    project->thumbnail->rows = 1;
    project->thumbnail->frame_count = 2;
    const std::string file = path("large_thumbnail.flare");
    ASSERT_TRUE(dump_project(project, file));
    qam::dispose(&assets, static_cast<qam::Resource*>(project->thumbnail->resource));
    project->thumbnail->resource = nullptr;
    qui_thumbnail::dispose(project->thumbnail);
    project->thumbnail = nullptr;

    serialize::Thumbnail_Preview_Result pr = serialize::thumbnail_preview_read_from_file(&qio::g_ctx, file);
    ASSERT_EQ(pr.error, serialize::Reader_Error::None);
    ASSERT_FALSE(pr.preview.jpeg.empty());
    // The size is read from the header of the stored JPEG, width first, so this checks what was
    // written and not what the record claims.
    EXPECT_EQ(serialize::image_header_size(pr.preview.jpeg), (std::array<uint32_t, 2>{c.stored_w, c.stored_h}));
    EXPECT_EQ(pr.preview.columns, 2u);
    EXPECT_EQ(pr.preview.rows, 1u);
    const auto jpg = test_support::output_dir() / "large_thumbnail.jpg";
    std::ofstream(jpg, std::ios::binary)
        .write(reinterpret_cast<const char*>(pr.preview.jpeg.data()), std::streamsize(pr.preview.jpeg.size()));
    // The preview owns the JPEG bytes, so they are written to the file for djpeg before this call
    // frees them.
    serialize::thumbnail_preview_destroy(&pr.preview);
    const test_support::Command_Result decoded = test_support::run_command("djpeg -pnm " + jpg.string());
    ASSERT_EQ(decoded.status, 0) << "djpeg refused the thumbnail";
    const std::string header = fmt::format("P6\n{} {}\n255\n", c.stored_w, c.stored_h);
    ASSERT_EQ(decoded.output.size(), header.size() + size_t(c.stored_w) * c.stored_h * 3);
    EXPECT_EQ(decoded.output.substr(0, header.size()), header);
    auto pixel = [&](uint32_t x, uint32_t y, int k) {
      return uint8_t(decoded.output[header.size() + (size_t(y) * c.stored_w + x) * 3 + size_t(k)]);
    };
    // Samples the middle row at an eighth of the width from either side, which works for wide and
    // narrow pictures alike: 20 columns give 2 and 17, with the colours meeting at 10, and 4,096
    // give 512 and 3,583.
    const uint32_t y = c.stored_h / 2;
    EXPECT_GT(pixel(c.stored_w / 8, y, 0), 180);
    EXPECT_LT(pixel(c.stored_w / 8, y, 2), 80);
    EXPECT_LT(pixel(c.stored_w - 1 - c.stored_w / 8, y, 0), 80);
    EXPECT_GT(pixel(c.stored_w - 1 - c.stored_w / 8, y, 2), 180);

    const Load_Result r = load_project_from_file(file);
    ASSERT_NE(r.project, nullptr);
    EXPECT_NE(r.project->thumbnail, nullptr) << "the project keeps its thumbnail";
    delete_project(r.project);
  }
}

// Scaling down gives every stored pixel the exact area average of what it
// covers, also where a stored pixel takes parts of source pixels, in 8
// bits whatever the source's depth.
TEST(Thumbnail_Scaling, StoredPixelsAreAreaAverages) {
  const Allocator heap = heap_allocator();
  struct Case {
    const char* what;
    qam::Image_Format format;
    uint32_t w, h;
    std::vector<uint16_t> period;  // the source row repeats these samples, one a pixel
    qam::Image_Format stored_format;
    // In "halved" a stored pixel covers 2x2 source pixels, (0 + 255) / 2 = 127.5, stored as 128;
    // in "thirds" it covers 3x3, (0 + 30 + 60) / 3 = 30. In "16-bit" the sample 0x8000 becomes
    // 32,768 / 257 = 127.5, again 128, and the single row stays one row although the width is
    // halved.
    uint32_t stored_w, stored_h;
    std::vector<uint8_t> stored;  // the first stored pixels
  } cases[] = {
      {"halved", qam::Image_Format::R_UNORM8, 8192, 2, {0, 255}, qam::Image_Format::R_UNORM8, 4096, 1, {128, 128}},
      {"thirds", qam::Image_Format::R_UNORM8, 12288, 3, {0, 30, 60}, qam::Image_Format::R_UNORM8, 4096, 1, {30, 30}},
      // 6144 to 4096: each stored pixel takes one source pixel and half of
      // the next: (90 + 0 / 2) / 1.5 = 60, then (0 / 2 + 90) / 1.5 = 60.
      {"three halves", qam::Image_Format::R_UNORM8, 6144, 3, {90, 0, 90}, qam::Image_Format::R_UNORM8, 4096, 2,
       {60, 60}},
      {"16-bit", qam::Image_Format::R_UNORM16, 8192, 1, {0x8000}, qam::Image_Format::R_UNORM8, 4096, 1, {128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool wide = qam::image_format_info(c.format)->component == qam::Image_Component::UNORM16;
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) {
        // The value depends on the column and not on the row, so averaging over rows changes
        // nothing and the expected numbers can be worked out from one row. The check of equal rows
        // below rests on this too.
        const uint16_t v = c.period[x % c.period.size()];
        // 16-bit samples are laid down low byte first: 0x8000 becomes 00 80. For 8-bit formats the
        // low byte is the whole sample.
        pixels.push_back(uint8_t(v));
        if (wide) pixels.push_back(uint8_t(v >> 8));
      }
    qam::Image_Layer layer;
    ASSERT_TRUE(qam::image_layer_init(&layer, "main", c.format, {c.w, c.h}, pixels, qam::Image_Layer_Mode::COPY, heap));
    qam::Image* scaled = thumbnail_scaled_picture(layer, heap);
    // The source layer is released before the result is looked at, so the scaled picture must have
    // pixels of its own.
    qam::image_layer_fini(&layer, heap);
    ASSERT_NE(scaled, nullptr);
    const qam::Image_Layer* out = scaled->layers[0];
    EXPECT_EQ(out->format, c.stored_format);
    EXPECT_EQ(out->size.width, c.stored_w);
    EXPECT_EQ(out->size.height, c.stored_h);
    EXPECT_EQ(std::vector<uint8_t>(out->pixels.begin(), out->pixels.begin() + ptrdiff_t(c.stored.size())), c.stored);
    // Uniform columns: every stored row equals the first.
    const size_t row = out->pixels.size() / out->size.height;
    for (uint32_t y = 1; y < out->size.height; ++y)
      EXPECT_TRUE(std::equal(out->pixels.begin(), out->pixels.begin() + ptrdiff_t(row),
                             out->pixels.begin() + ptrdiff_t(y * row)))
          << y;
    qam::image_free(scaled, heap);
  }
  // A picture the readers take is stored as it is.
  qam::Image_Layer small;
  ASSERT_TRUE(qam::image_layer_init(&small, "main", qam::Image_Format::R_UNORM8, {4096, 1}, {}, qam::Image_Layer_Mode::COPY, heap));
  // A null result means that no scaling is needed, not that it failed. The size alone decides
  // this, as the layer is made without any pixel data.
  EXPECT_EQ(thumbnail_scaled_picture(small, heap), nullptr);
  qam::image_layer_fini(&small, heap);
}

TEST_F(Project_Test, FailedSaveKeepsTheOldFile) {
  // A missing directory makes the save report failure; it is not created on the way.
  EXPECT_FALSE(dump_project(project, path("no-such-dir/p.flare")));

  // A child whose file-size limit is below the project's size fails to save.
  for (int i = 0; i < 200; ++i) add<nodes::Node_Simulation>();
  ASSERT_TRUE(dump_project(project, path("big.flare")));
  const std::vector<uint8_t> before = read_bytes(path("big.flare"));
  // The text is changed so that a save that did go through would write other bytes. Without this,
  // equal bytes at the end would prove nothing.
  project->settings.notes_text = "changed";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Going over the file-size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write returns an error instead, and the save's own handling of a failed
    // write is what runs.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{before.size() / 2, before.size() / 2};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The child leaves with _exit so that it does not run the exit handlers and the rest of the
    // test program a second time. The code is turned round: 0 means that the save failed, which is
    // what the parent expects.
    _exit(dump_project(project, path("big.flare")) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must fail";
  EXPECT_EQ(read_bytes(path("big.flare")), before);
  size_t files = 0;
  // Counts the files directly in the fixture's directory. A count of 1, big.flare itself, covers
  // both failed saves above.
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

// A save killed at any moment leaves either the old file or the new one, and
// the first save of a later run clears away the temporary files the killed
// ones left. The first file is saved by another process, so that this one's
// first save comes after every kill.
TEST_F(Project_Test, KilledSavesLeaveALoadableFile) {
  // A text of 20 MiB makes a save take long enough for a kill to have a chance of landing in the
  // middle of it.
  project->settings.notes_text.assign(20u << 20, 'n');
  const pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) _exit(dump_project(project, path("crash.flare")) ? 0 : 1);
  int first_status = 0;
  ASSERT_EQ(waitpid(first, &first_status, 0), first);
  ASSERT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
  // The seed is the process id, so the moments of the kills differ from run to run.
  std::srand(unsigned(::getpid()));
  for (int round = 0; round < 20; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves without end and leaves this loop only by being killed, so it never gets
      // back into the test framework. It changes just the first letter, from a to z and round
      // again, so the text keeps its length in each version.
      for (char c = 'a';; c = char(c == 'z' ? 'a' : c + 1)) {
        project->settings.notes_text[0] = c;
        dump_project(project, path("crash.flare"));
      }
    }
    ::usleep(useconds_t(1000 + std::rand() % 60000));
    ::kill(child, SIGKILL);
    int status = 0;
    // The kill comes 1,000 to 60,999 microseconds after the fork. Waiting for the child makes sure
    // that it is gone before the file is read, and leaves no dead process behind for the next
    // round.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const Load_Result r = load_project_from_file(path("crash.flare"));
    ASSERT_EQ(r.error, serialize::Reader_Error::None) << "round " << round;
    // The length is compared and not the text, because the first letter depends on how far the
    // child got.
    EXPECT_EQ(r.project->settings.notes_text.size(), 20u << 20);
    delete_project(r.project);
  }
  ASSERT_TRUE(dump_project(project, path("crash.flare")));
  // The names are collected, not counted, so that a failure prints which files were left.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != "crash.flare") left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The data reaches the disk before the rename makes it the file, and the
// directory after it.
TEST_F(Project_Test, SaveSyncsBeforeAndAfterTheRename) {
  // Tries strace on a trivial command first. It fails if the tool is not installed and also if the
  // system does not allow tracing, as in some containers, and in both cases the test is skipped.
  if (::system("strace -f -o /dev/null true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is missing or tracing is refused here";
  const std::string log = path("trace.log");
  // The leak checker cannot run under a tracer.
  const std::string cmd = "strace -f -e trace=fsync,fdatasync,rename,renameat,renameat2 -o " + log +
                          " env ASAN_OPTIONS=detect_leaks=0 /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_filter=Project_Test.NewProjectSavesItsMetadataInOrder > /dev/null 2>&1";
  ASSERT_EQ(::system(cmd.c_str()), 0);
  std::ifstream in(log);
  std::vector<std::string> calls;
  // Reduces the log to a list of "rename" and "fsync" in the order of the calls. A rename counts
  // if its line names new.flare, while a sync counts for whichever file it is made. Both sync
  // names are searched for, since "fdatasync(" does not contain "fsync(".
  for (std::string line; std::getline(in, line);) {
    if (line.find("new.flare") != std::string::npos && line.find("rename") != std::string::npos)
      calls.push_back("rename");
    else if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
      calls.push_back("fsync");
  }
  const auto rename = std::find(calls.begin(), calls.end(), "rename");
  ASSERT_NE(rename, calls.end()) << "the save renames its temporary file";
  // The neighbours of the rename are read next, so it may be neither the first call nor, as
  // checked below, the last one; stepping outside the list would be undefined.
  ASSERT_NE(rename, calls.begin());
  EXPECT_EQ(*(rename - 1), "fsync");
  ASSERT_NE(rename + 1, calls.end());
  EXPECT_EQ(*(rename + 1), "fsync");
}

// Keys of settings that no longer exist, and values of the wrong kind, leave
// the defaults.
TEST_F(Project_Test, UnknownOrMistypedSettingsChangeNothing) {
  const graph::Graph_Context* g = project->graph;
  serialize::Writer w;
  // The list mixes unknown keys, known keys with a value of the wrong type (an integer for loop, a
  // text for frames_per_second), a name that is no SDF_aa mode, and settings that should be taken.
  // The field raymarch_step_len stands before the entry of its record, so the result must not
  // depend on their order.
  const std::vector<graph::Metadata_Entry> entries = {
      {"project.old_setting", graph::Metadata_Entry_Value(true)},
      {"project.export_quality.removed", graph::Metadata_Entry_Value(1.0)},
      {"project.loop", graph::Metadata_Entry_Value(int64_t(1))},
      {"project.frames_per_second", graph::Metadata_Entry_Value(std::string_view("30"))},
      {"project.export_quality.raymarch_step_len", graph::Metadata_Entry_Value(0.75)},  // no record entry before it
      {"project.export_quality.SDF_aa", graph::Metadata_Entry_Value(std::string_view("Bogus"))},
      {"project.export_quality", graph::Metadata_Entry_Value()},
      {"project.show_bbox", graph::Metadata_Entry_Value(true)},
      {"post_parameter_randomization", graph::Metadata_Entry_Value(false)},
  };
  // The writer is driven twice with the same calls, once after writer_prepare and once after
  // writer_start_writing. One lambda for both keeps the two passes identical, so a change to the
  // content cannot reach just one of them.
  auto pass = [&] {
    serialize::write_nodes(&w, g->registry, g->nodes, {0, 0});
    serialize::writer_set_header_metadata(&w, serialize::write_metadata_entries(&w, entries));
  };
  serialize::writer_prepare(&w, heap_allocator());
  pass();
  ASSERT_TRUE(serialize::writer_start_writing(&w));
  pass();
  ASSERT_TRUE(serialize::writer_finish(&w));
  serialize::Reader reader;
  ASSERT_EQ(serialize::reader_init_from_bytes(&reader, w.data), serialize::Reader_Error::None);
  const Load_Result r = load_project_internal(&reader);
  ASSERT_NE(r.project, nullptr);
  // Starts from the defaults and changes the two settings that the file gives in a valid form, so
  // whatever else the file touched would show as a difference in the fields compared.
  Project_Settings expected = DEFAULT_PROJECT_SETTINGS;
  expected.show_bbox = true;
  expected.export_quality.raymarch_step_len = 0.75;  // the record's entry exists in the file
  const Project_Settings& got = r.project->settings;
  EXPECT_EQ(got.loop, expected.loop);
  EXPECT_EQ(got.frames_per_second, expected.frames_per_second);
  EXPECT_EQ(got.show_bbox, true);
  EXPECT_EQ(got.export_quality.raymarch_step_len, 0.75);
  EXPECT_EQ(got.export_quality.SDF_aa, SDF_Aa_Mode::FXAA);
  // No flamelux_version entry was written, so there is no version to report, and the load succeeds
  // without one.
  EXPECT_TRUE(r.project->last_saved_by_version.empty());
  delete_project(r.project);
  // The writer's data is what the reader was made from, so it is released last, with the allocator
  // the writer recorded. The writer's cache is separate and has its own release.
  serialize::free_snapshot(w.data, w.allocator);
  serialize::writer_destroy_cache(&w);
}
