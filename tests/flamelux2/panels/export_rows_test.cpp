// The export nodes' tag rows: snippet menus and example names of the path
// block, the default-name rule, "Export Now" and "Open Folder", the routing
// of tags, the flipbook grid, the capture-type menu and the colour ramp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/ui_parameters_export.h"
#include "flamelux2/ui_parameters_render_node.h"
#include "panels_fixture.h"
#include "qui/layout.h"
#include "qui/window.h"
#include "support/test_support.h"

namespace {

using namespace flamelux2;
using qui::Vec2i;
namespace fs = std::filesystem;

std::vector<std::string> labels_of(const std::vector<Path_Template>& list) {
  std::vector<std::string> out;
  for (const Path_Template& t : list) out.push_back(t.label);
  return out;
}

// One recorded call of the export hook. The node list is a copy of the span's contents, so it can
// be checked after the call has returned.
struct Export_Call {
  std::vector<graph::Node*> nodes;
  bool fix_looping, check_overwrite;
};
std::vector<Export_Call> export_calls;
// Takes the place of the real export: it notes which nodes and flags were handed over and writes
// no files. The last argument is ignored.
void record_export(Export_State*, std::span<graph::Node* const> nodes, bool fix, bool warn, double) {
  export_calls.push_back({{nodes.begin(), nodes.end()}, fix, warn});
}

// Base of the export tests. It redirects export_init to record_export, so pressing a button leaves
// an entry in export_calls instead of starting an export, and it puts the saved hooks back
// afterwards.
class Export_Rows : public Panels_Test {
 protected:
  Cmdline_Export_Hooks saved_hooks;
  void SetUp() override {
    Panels_Test::SetUp();
    saved_hooks = cmdline_export_hooks;
    cmdline_export_hooks.export_init = record_export;
    // The list is shared by all tests in the process, so entries of an earlier one must go before
    // calls are counted.
    export_calls.clear();
    // Registered so that the tests can recognise buttons without a label by their icon's texture
    // coordinates.
    for (std::string_view icon : {"add_button", "subtract", "info", "open_finder", "delete", "add_static"})
      h.add_icon(icon, qui::Icon_Scale::x100, {12, 12});
  }
  void TearDown() override {
    cmdline_export_hooks = saved_hooks;
    Panels_Test::TearDown();
  }
};

// ---------------------------------------------------------------- path block

TEST_F(Export_Rows, SnippetMenusPerNodeType) {
  auto* render = add<nodes::Node_Render>();
  auto* vdb = add<nodes::Node_Export_VDB>();
  render->export_mode = nodes::Export_Image_Mode::Flipbook;
  // Fractional counts show the rounding in the hint: 2.5 and 3.4 both become 3, hence "3x3" below.
  render->sizes.flipbook_col_row = {graph::Integer{2.5}, graph::Integer{3.4}};
  render->file_type = nodes::Exported_Image_File_Type::Png;
  const std::vector<Path_Template> flip = export_path_variables(render);
  EXPECT_EQ(labels_of(flip), (std::vector<std::string>{"$(project)", "$(projectdir)", "$(date)", "$(name)",
                                                       "$(safename)", "$(colrow)"}));
  EXPECT_EQ(flip.back().hint, "3x3");
  EXPECT_EQ(flip[0].hint, "Untitled");
  EXPECT_EQ(flip[1].hint, ".");
  EXPECT_EQ(flip[3].hint, "eg. Render Viewport");
  EXPECT_FALSE(export_offers_frame_placeholders(render));

  render->export_mode = nodes::Export_Image_Mode::Sequence;
  render->file_type = nodes::Exported_Image_File_Type::Exr;
  // A multi-part EXR sequence loses the name, safename and colrow snippets that the PNG flipbook
  // offered, and gains the frame placeholders.
  render->exr_type = nodes::EXR_Type::Multi_Part;
  EXPECT_EQ(labels_of(export_path_variables(render)),
            (std::vector<std::string>{"$(project)", "$(projectdir)", "$(date)"}));
  EXPECT_TRUE(export_offers_frame_placeholders(render));
  EXPECT_TRUE(export_offers_frame_placeholders(vdb));
  EXPECT_EQ(labels_of(export_path_variables(vdb)),
            (std::vector<std::string>{"$(project)", "$(projectdir)", "$(date)"}));

  std::vector<std::string> shown;
  for (const Path_Template& t : frame_placeholder_templates()) shown.emplace_back(template_shown_text(t.label));
  EXPECT_EQ(shown, (std::vector<std::string>{"#", "##", "###", "####"}));
  EXPECT_EQ(template_shown_text("$(project)"), "$(project)");
  // The text is cut at the last "##", not the first, so "a##b##c" keeps "a##b". A label without
  // one is shown whole.
  EXPECT_EQ(template_shown_text("a##b##c"), "a##b");
}

// The example is the name of the first file the export writes: files are
// counted from 0, or numbered by the timeline from the first frame.
TEST_F(Export_Rows, ExampleNames) {
  auto* vdb = add<nodes::Node_Export_VDB>();
  vdb->directory = dir;
  // Frame 12 as the start separates the two ways of counting: the first file is number 0 when
  // counted and 12 when numbered by the timeline.
  vdb->first_frame = graph::Integer{12.0};
  struct Case {
    const char* filename;
    bool absolute;
    const char* example;
    bool valid;
  };
  // Three placeholders pad to three digits, 0 to "000" and 12 to "012". A name without any gets an
  // underscore and the plain number. An empty name gives an empty but valid example, while
  // "../../escape" loses its directories and is reported as not valid.
  const Case cases[] = {
      {"smoke###", false, "smoke000.vdb", true},
      {"smoke###", true, "smoke012.vdb", true},
      {"smoke", false, "smoke_0.vdb", true},
      {"smoke", true, "smoke_12.vdb", true},
      {"", false, "", true},
      {"../../escape", false, "escape_0.vdb", false},
  };
  for (const Case& c : cases) {
    vdb->filename = c.filename;
    vdb->absolute_frames = c.absolute;
    bool valid = true;
    EXPECT_EQ(export_example_name(vdb, &valid), c.example) << c.filename << " " << c.absolute;
    EXPECT_EQ(valid, c.valid) << c.filename;
    // Ties the example to the name the export itself builds, so the two cannot drift apart. Empty
    // and invalid names are left out.
    if (c.valid && *c.example != 0) {
      EXPECT_EQ(get_export_filename(vdb, first_file_frame(vdb), 0), dir + "/" + c.example);
    }
  }
  vdb->filename = "smoke###";
  vdb->absolute_frames = false;
  tag_frame(vdb, "#filepath");
  EXPECT_NE(h.text("smoke000.vdb"), nullptr);
  EXPECT_NE(h.text("Filename"), nullptr);

  auto* render = add<nodes::Node_Render>();
  // The name is filled in so that the empty example below comes from the missing rows. That call
  // also passes no place for the validity.
  render->filename = "x";
  while (!render->rows.empty()) nodes::node_render_remove_row(render, render->rows.back());
  EXPECT_EQ(export_example_name(render, nullptr), "");
}

TEST_F(Export_Rows, DefaultNameFollowsFileAndExrType) {
  auto* render = add<nodes::Node_Render>();
  render->file_type = nodes::Exported_Image_File_Type::Png;
  render->exr_type = nodes::EXR_Type::Multi_Layer;
  // This is the default name for PNG. Switching to multi-layer EXR has to replace it with
  // "$(project)", and switching back has to restore it.
  render->filename = "$(project)_$(safename)";
  tag_frame(render, "#filepath");
  // The first click opens the menu through its current value, the second picks the new type.
  ASSERT_TRUE(click_text(render, "#filepath", ".png"));
  ASSERT_TRUE(click_text(render, "#filepath", ".exr"));
  EXPECT_EQ(render->file_type, nodes::Exported_Image_File_Type::Exr);
  EXPECT_EQ(render->filename, "$(project)");
  tag_frame(render, "#filepath");
  EXPECT_NE(h.text("EXR Type"), nullptr);
  ASSERT_TRUE(click_text(render, "#filepath", ".exr"));
  ASSERT_TRUE(click_text(render, "#filepath", ".png"));
  EXPECT_EQ(render->filename, "$(project)_$(safename)");
  tag_frame(render, "#filepath");
  EXPECT_EQ(h.text("EXR Type"), nullptr);

  // A name the user typed survives.
  render->filename = "mine";
  // "mine" is not a default name, so choosing another type must leave it alone.
  ASSERT_TRUE(click_text(render, "#filepath", ".png"));
  ASSERT_TRUE(click_text(render, "#filepath", ".exr"));
  EXPECT_EQ(render->filename, "mine");
}

TEST_F(Export_Rows, FolderButtonTakesTheChosenFolder) {
  auto* particles = add<nodes::Node_Export_Particles>();
  particles->directory.clear();
  tag_frame(particles, "#filepath");
  const qui::Icon icon = qui::get_icon(h.ctx, "open_finder");
  std::optional<Vec2i> at;
  // The button carries no text, so it is found by the left texture coordinate of its icon,
  // compared with a small tolerance. The point lies 4 pixels inside the icon's corner.
  for (const auto& r : h.with_texture(uint32_t(qui::Texture_Id::Icons)))
    if (std::abs(r.uv[0] - float(icon.uv1[0])) < 1e-6f) at = Vec2i{int32_t(r.rect.x + 4), int32_t(r.rect.y + 4)};
  ASSERT_TRUE(at.has_value());
  // Empty directory: the dialog starts in the remembered folder.
  config::preferences.last_directories[size_t(config::Last_Directory_Type::Export_Particles)] = dir;
  dialog_answers = {};  // cancelled
  click(particles, "#filepath", *at);
  EXPECT_EQ(particles->directory, "");
  // An ASSERT, because the next lines index the first entry.
  ASSERT_EQ(dialog_calls.size(), 1u);
  EXPECT_EQ(dialog_calls[0].kind, "folder");
  // Both sides are normalised, so a difference in spelling such as a "./" in the path does not
  // count.
  EXPECT_EQ(fs::path(dialog_calls[0].dir).lexically_normal(), fs::path(dir).lexically_normal());
  dialog_answers = {dir};
  click(particles, "#filepath", *at);
  EXPECT_EQ(particles->directory, dir);
}

// The snippet has to land in the selection although choosing it means clicking elsewhere. With
// "ke" of "smoke" selected, "###" gives "smo###", and a letter typed next goes behind it.
TEST_F(Export_Rows, SnippetReplacesTheSelectionAndKeepsTheFocus) {
  auto* vdb = add<nodes::Node_Export_VDB>();
  vdb->directory = dir;
  vdb->filename = "smoke";
  tag_frame(vdb, "#filepath");
  // Click into the file name's box: its text is drawn in the box.
  ASSERT_TRUE(click_text(vdb, "#filepath", "smoke"));
  // Select the last two characters with Shift and the left arrow.
  h.key_down(qui::Key::End);
  h.key_up(qui::Key::End);
  tag_frame(vdb, "#filepath");
  // Shift stays down over both arrow taps, so the selection grows by one character with each. The
  // frame drawn after each tap lets the box handle it before the next.
  h.key_down(qui::Key::Left_Shift);
  h.tap(qui::Key::Left);
  tag_frame(vdb, "#filepath");
  h.tap(qui::Key::Left);
  tag_frame(vdb, "#filepath");
  h.key_up(qui::Key::Left_Shift);
  tag_frame(vdb, "#filepath");
  tag_frame(vdb, "#filepath");
  // The menu lists the frame placeholders; choose "###".
  ASSERT_TRUE(click_text(vdb, "#filepath", "001, 002, 003"));
  EXPECT_EQ(vdb->filename, "smo###");
  // The box still has the keyboard: typing goes on after the snippet.
  h.type("x");
  tag_frame(vdb, "#filepath");
  tag_frame(vdb, "#filepath");
  EXPECT_EQ(vdb->filename, "smo###x");
}

// ---------------------------------------------------------------- Export to file

TEST_F(Export_Rows, ExportNowHandsOnlyItsNode) {
  auto* vdb = add<nodes::Node_Export_VDB>();
  auto* other = add<nodes::Node_Export_VDB>();
  // The second node is filled in just as completely, so its absence from the recorded call shows
  // that the button exports its own node and not whatever is ready.
  other->directory = dir;
  other->filename = "b";
  vdb->directory = dir;
  vdb->filename = "a###";
  ASSERT_TRUE(click_text(vdb, "#export_now", "Export Now"));
  ASSERT_EQ(export_calls.size(), 1u);
  EXPECT_EQ(export_calls[0].nodes, (std::vector<graph::Node*>{vdb}));
  EXPECT_FALSE(export_calls[0].fix_looping);
  EXPECT_TRUE(export_calls[0].check_overwrite);

  vdb->filename.clear();
  ASSERT_TRUE(click_text(vdb, "#export_now", "Export Now"));
  EXPECT_EQ(export_calls.size(), 1u) << "an empty file name disables the button";
}

// Pressed in a frame nested in the render step, "Export Now" starts nothing
// under the step: the export starts once the first frame after the step is
// done, with the node as it is then; a node removed meanwhile exports
// nothing.
TEST_F(Export_Rows, ExportNowInANestedFrameWaitsForTheFrameAfterTheStep) {
  // Both passes run in one fixture, so the recorded calls are cleared at the start of each.
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "node removed during the step" : "node kept");
    export_calls.clear();
    auto* vdb = add<nodes::Node_Export_VDB>();
    vdb->directory = dir;
    vdb->filename = "a###";
    tag_frame(vdb, "#export_now");
    // The position comes from an ordinary frame drawn beforehand; the press itself is then made by
    // coordinates while frames are nested.
    const std::optional<Vec2i> p = text_at("Export Now");
    ASSERT_TRUE(p);
    h.ctx->nested_frame = true;
    click(vdb, "#export_now", *p);
    EXPECT_TRUE(export_calls.empty());
    h.ctx->nested_frame = false;
    // The node goes between the press and the next ordinary frame, while the export is still
    // waiting. The pointer is not used again in this pass.
    if (removed) graph::remove_node(project->graph, vdb);
    // An empty frame is enough: the waiting export does not depend on the node's row being drawn
    // again.
    h.frame([] {});
    if (removed) {
      EXPECT_TRUE(export_calls.empty());
    } else {
      ASSERT_EQ(export_calls.size(), 1u);
      EXPECT_EQ(export_calls[0].nodes, (std::vector<graph::Node*>{vdb}));
      EXPECT_TRUE(export_calls[0].check_overwrite);
    }
  }
}

// Puts a fake xdg-open at the front of the search path. The script writes its own name and then
// each argument on a line of its own to a log, which opened() reads back. The export hook stays
// replaced, so a test can also check that nothing was exported.
class Open_Folder : public Export_Rows {
 protected:
  fs::path bin, log;
  std::string saved_path, saved_process_path;
  void SetUp() override {
    Export_Rows::SetUp();
    bin = test_support::temp_dir() / "bin";
    log = test_support::temp_dir() / "xdg-open.args";
    fs::create_directories(bin);
    {
      // The block closes the stream before the script is made executable and run; Linux refuses to
      // execute a file that is still open for writing.
      std::ofstream script(bin / "xdg-open");
      // The script writes to a ".tmp" file and renames it when done. The reader waits for the log
      // to exist, so it must not appear before it is complete.
      script << "#!/bin/sh\n{ echo xdg-open; for a in \"$@\"; do echo \"$a\"; done; } > '" << log.string()
             << ".tmp' && mv '" << log.string() << ".tmp' '" << log.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    saved_path = qio::g_ctx.environment["PATH"];
    const char* process_path = std::getenv("PATH");
    // getenv may return null, from which a string cannot be built. The value is copied here
    // because the setenv below may invalidate the pointer.
    saved_process_path = process_path != nullptr ? process_path : "";
    // The opener is looked up on the process's PATH and started with the
    // context's environment: the fake comes first in both.
    qio::g_ctx.environment["PATH"] = bin.string() + ":" + saved_path;
    setenv("PATH", (bin.string() + ":" + saved_process_path).c_str(), 1);
  }
  void TearDown() override {
    qio::g_ctx.environment["PATH"] = saved_path;
    setenv("PATH", saved_process_path.c_str(), 1);
    Export_Rows::TearDown();
  }
  // The opener runs as a separate process, so its log is polled every 20 ms for up to 60 seconds.
  // If it never appears, the list comes back empty and the comparison fails instead of the test
  // hanging.
  std::vector<std::string> opened() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(Open_Folder, OpensTheExpandedFolder) {
  project->file_path = dir + "/scene.flarefx";
  // The folder has to exist, since fs::canonical in the check below throws on a missing path.
  fs::create_directories(dir + "/out");
  auto* particles = add<nodes::Node_Export_Particles>();
  particles->directory = "$(projectdir)/out";
  // No file name is needed to open the folder, while the same emptiness disables "Export Now".
  particles->filename = "";
  ASSERT_TRUE(click_text(particles, "#export_now", "Open Folder"));
  // The opener gets the snippet expanded and the links resolved: "$(projectdir)/out" becomes the
  // canonical path of "out" beside the project file.
  EXPECT_EQ(opened(), (std::vector<std::string>{"xdg-open", fs::canonical(dir + "/out").string()}));
  EXPECT_TRUE(export_calls.empty());
}

TEST_F(Open_Folder, RenderWithoutRowsOpensItsDirectory) {
  fs::create_directories(dir + "/frames");
  auto* render = add<nodes::Node_Render>();
  while (!render->rows.empty()) nodes::node_render_remove_row(render, render->rows.back());
  render->directory = dir + "/frames";
  // Checks the path alone and launches nothing. With no rows left, the folder comes from the
  // node's directory.
  EXPECT_EQ(export_open_folder_path(render), dir + "/frames");
}

// ---------------------------------------------------------------- routing

TEST_F(Export_Rows, TagRouting) {
  start_mid_row = true;
  auto* render = add<nodes::Node_Render>();
  auto* vdb = add<nodes::Node_Export_VDB>();
  // Render: unknown tags use no cell (only the callback's closing row).
  frame([&] { ui_parameters_export_tag(h.ctx, &pctx, render, "#density_histogram"); });
  // The position reached after a tag that used no cell. The empty frame that follows must end at
  // the same place, and the VDB node's unknown tag must not.
  const Vec2i untouched = layout_after;
  frame([] {});
  EXPECT_EQ(untouched, layout_after);
  // VDB: every tag uses up one cell, known or not.
  frame([&] { ui_parameters_export_tag(h.ctx, &pctx, vdb, "#unknown"); });
  EXPECT_NE(layout_after, untouched);
  frame([&] { ui_parameters_export_tag(h.ctx, &pctx, vdb, "#filepath "); });
  EXPECT_EQ(h.text("Directory"), nullptr) << "a trailing blank matches nothing";
  frame([&] { ui_parameters_export_tag(h.ctx, &pctx, vdb, "#density_histogram"); });
  EXPECT_NE(h.text("Density Histogram"), nullptr);
}

// ---------------------------------------------------------------- flipbook grid

TEST(FlipbookGrid, Size) {
  // The longer side becomes 300 and the other follows in proportion, so 1024 by 512 gives 300 by
  // 150. For 100 by 5000 the width would be 6 and is raised to 30. A size of zero gives the full
  // square.
  EXPECT_EQ(flipbook_grid_size(1024, 512), (std::pair<int32_t, int32_t>{300, 150}));
  EXPECT_EQ(flipbook_grid_size(512, 1024), (std::pair<int32_t, int32_t>{150, 300}));
  EXPECT_EQ(flipbook_grid_size(100, 5000), (std::pair<int32_t, int32_t>{30, 300}));
  EXPECT_EQ(flipbook_grid_size(0, 0), (std::pair<int32_t, int32_t>{300, 300}));
}

// Draws the grid of a render node with square 512 by 512 frames and counts its cells by their
// exact colour, which tells how each cell was classed.
class Flipbook : public Export_Rows {
 protected:
  nodes::Node_Render* render = nullptr;
  void SetUp() override {
    Export_Rows::SetUp();
    render = add<nodes::Node_Render>();
    render->sizes.flipbook_size = {graph::Integer{512}, graph::Integer{512}};
  }
  void set(double cols, double rows, double frames) {
    render->sizes.flipbook_col_row = {graph::Integer{cols}, graph::Integer{rows}};
    render->unbounded_num_frames.value = frames;
  }
  std::vector<ui_harness::Record> cells(qui::Color_Id id, double alpha) {
    qui::Color c = h.ctx->style.color(id);
    // The alpha is scaled and cut to a whole number, and the match is exact: 255 at 0.2 is 51, and
    // 255 at 0.3 is 76.5, cut to 76.
    c.a = uint8_t(c.a * alpha);
    return h.with_color(c);
  }
};

TEST_F(Flipbook, CellColoursAndFrameTooltip) {
  set(4, 4, 10);
  tag_frame(render, "#flipbook_col_row");
  const auto green = cells(qui::Color_Id::Success, 0.2);
  // Four by four makes 16 cells. Ten frames fill ten of them, and the remaining six are drawn dim.
  ASSERT_EQ(green.size(), 10u);
  EXPECT_EQ(cells(qui::Color_Id::Dimmer, 0.3).size(), 6u);
  // Third cell of the second row: index 6.
  const ui_harness::FRect c6 = green[6].rect;
  // Index 6 is column 2 of row 1, counted from 0: 1 * 4 + 2. The tooltip shows that index, while a
  // click sets the count to 7 because the cell itself is included.
  h.move({int32_t(c6.x + c6.w / 2), int32_t(c6.y + c6.h / 2)});
  tag_frame(render, "#flipbook_col_row");
  tag_frame(render, "#flipbook_col_row");
  EXPECT_NE(h.text("Frame: 6"), nullptr);
  // A click there sets the frame count to fill up to that cell.
  h.press();
  // Press and release fall into separate frames, so the grid sees the button down before it sees
  // it come up.
  tag_frame(render, "#flipbook_col_row");
  h.release();
  tag_frame(render, "#flipbook_col_row");
  EXPECT_EQ(render->unbounded_num_frames.value, 7);

  set(2, 2, 7);
  tag_frame(render, "#flipbook_col_row");
  // Seven frames do not fit into 2 * 2 = 4 cells. One cell turns to the attention colour to show
  // it, and three stay green.
  EXPECT_EQ(cells(qui::Color_Id::Attention, 0.2).size(), 1u);
  EXPECT_EQ(cells(qui::Color_Id::Success, 0.2).size(), 3u);
}

TEST_F(Flipbook, ColumnCountsAreRounded) {
  set(2.5, 1, 1);
  tag_frame(render, "#flipbook_col_row");
  // 2.5 columns are drawn as 3, so with one row the dim and green cells add up to 3 whatever the
  // frame count.
  EXPECT_EQ(cells(qui::Color_Id::Dimmer, 0.3).size() + cells(qui::Color_Id::Success, 0.2).size(), 3u);
  const qui::Icon add_icon = qui::get_icon(h.ctx, "add_button");
  std::vector<Vec2i> adds;
  for (const auto& r : h.with_texture(uint32_t(qui::Texture_Id::Icons)))
    if (std::abs(r.uv[0] - float(add_icon.uv1[0])) < 1e-6f)
      adds.push_back({int32_t(r.rect.x + r.rect.w / 2), int32_t(r.rect.y + r.rect.h / 2)});
  ASSERT_EQ(adds.size(), 2u);  // add column, and the lone add row (one row)
  click(render, "#flipbook_col_row", adds[0]);
  // The button counts on from the rounded value, 3 + 1 = 4, and not from 2.5.
  EXPECT_EQ(render->sizes.flipbook_col_row[0].value, 4);
}

// ---------------------------------------------------------------- capture menu

TEST_F(Export_Rows, CaptureMenu) {
  // Starts out as a chosen result with another type, so the checks pass only if the closed menu
  // really returns "not chosen" and type 0.
  Capture_Menu_Result closed{true, flamelux_simulator::Capture_Type(3)};
  frame([&] { closed = capture_type_dropdown_menu(h.ctx); });
  EXPECT_FALSE(closed.chosen);
  EXPECT_EQ(int(closed.type), 0);
  EXPECT_TRUE(h.texts.empty());

  Capture_Menu_Result got;
  // Draws the menu for one frame. A result is kept only when something was chosen, so the frames
  // after the choice do not wipe it.
  auto menu = [&] {
    frame([&] {
      qui::layout_next(h.ctx);
      const Capture_Menu_Result r = capture_type_dropdown_menu(h.ctx);
      if (r.chosen) got = r;
    });
  };
  // Opens the popup through its window's flag, without a button. Two frames follow before its
  // entries are looked up.
  frame([&] { qui::get_window(h.ctx, "#add_capture_menu", {})->open = true; });
  menu();
  menu();
  ASSERT_NE(h.text("Render Viewport"), nullptr);
  const std::optional<Vec2i> at = text_at("Smoke");
  ASSERT_TRUE(at.has_value());
  h.move(*at);
  menu();
  menu();
  h.press();
  menu();
  h.release();
  menu();
  EXPECT_TRUE(got.chosen);
  EXPECT_EQ(got.type, flamelux_simulator::Capture_Type::Smoke);

  // From the keyboard alone: the search box has the keys as soon as the
  // popup opens, the ranked match comes first, Down and Enter choose. Every
  // opening starts with an empty search, and a long search is kept whole
  // (spaces do not count in a match: cut short, the last one would read
  // "alp" and choose Alpha).
  struct Case {
    std::string typed;
    int downs;
    flamelux_simulator::Capture_Type expected;
  };
  const Case cases[] = {
      {"alpha sh", 0, flamelux_simulator::Capture_Type::Shapes_Alpha},
      {"emissive", 0, flamelux_simulator::Capture_Type::Emissive},
      {"emissive", 1, flamelux_simulator::Capture_Type::Shapes_Emissive},
      {std::string(60, ' ') + "alpha shapes", 0, flamelux_simulator::Capture_Type::Shapes_Alpha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Reset for each case, so a choice left over from the previous one cannot pass for this one.
    got = {};
    frame([&] { qui::get_window(h.ctx, "#add_capture_menu", {})->open = true; });
    menu();
    h.type(c.typed);
    menu();
    // Each Down gets a frame of its own. For "emissive" none keeps the first match, Emissive, and
    // one moves on to Shapes_Emissive.
    for (int i = 0; i < c.downs; ++i) {
      h.tap(qui::Key::Down);
      menu();
    }
    h.tap(qui::Key::Return);
    menu();
    menu();
    EXPECT_TRUE(got.chosen);
    EXPECT_EQ(int(got.type), int(c.expected));
  }
}

// ---------------------------------------------------------------- colour ramp

TEST(ColorRamp, Image) {
  qui_renderer::Image img;
  color_ramp_image(&img, {0, 0, 0}, {1, 0.5, 0.25}, {0, 1, 2});
  // 2048 bytes are 512 texels of four channels, so channel c of texel i is at 4 * i + c.
  ASSERT_EQ(img.data.size(), 2048u);
  // Exponent 0: p = 1 everywhere, the end colour over the whole strip.
  EXPECT_EQ(img.data[0], 255);
  EXPECT_EQ(img.data[4 * 300], 255);
  EXPECT_EQ(img.data[1], 0);  // texel 0 is the start colour
  // Texel 256 is halfway. Green has exponent 1 and the end value 0.5, which gives 0.5 * 0.5 * 255
  // = 63.75, cut to 63.
  EXPECT_EQ(img.data[4 * 256 + 1], int(0.5 * 0.5 * 255));
  EXPECT_EQ(img.data[3], 255);
  // Components past 0..1 and a negative exponent clamp instead of wrapping
  // or converting NaN.
  color_ramp_image(&img, {1.5, -0.5, 0}, {1.5, -0.5, 1}, {1, 1, -2});
  // Red stays at 1.5 along the strip and clamps to 255; green stays at -0.5 and clamps to 0.
  EXPECT_EQ(img.data[4 * 10], 255);
  EXPECT_EQ(img.data[4 * 10 + 1], 0);
  EXPECT_EQ(img.data[2], 0);  // t = 0: pow(0, -2) is infinite, the value NaN
}

// Global because the backend calls a plain function that carries no state; the test sets it to 0
// before drawing.
int ramp_updates = 0;
void counting_update(void*, qui_renderer::Texture*, const qui_renderer::Image&) { ++ramp_updates; }

TEST_F(Export_Rows, RampTextureRebuiltOnlyOnChange) {
  static qui_renderer::Backend counting;
  // A copy of the working backend with just the update call replaced, so the rest of the drawing
  // goes on as before.
  counting = *h.ctx->renderer.backend;
  counting.texture_update = counting_update;
  const qui_renderer::Backend* saved = h.ctx->renderer.backend;
  h.ctx->renderer.backend = &counting;
  ramp_updates = 0;
  Ramp_Triple end{1, 0.5, 0};
  auto draw = [&] { frame([&] { color_ramp_preview(h.ctx, "color_ramp", {0, 0, 0}, end, {1, 1, 1}); }); };
  draw();
  draw();
  draw();
  // Three frames with the same colours, the first included, count no update, so the later count of
  // 1 belongs to the changed colour alone.
  EXPECT_EQ(ramp_updates, 0);
  // The lambda holds `end` by reference, so the next draw uses the new green value.
  end[1] = 0.25;
  draw();
  EXPECT_EQ(ramp_updates, 1);
  draw();
  EXPECT_EQ(ramp_updates, 1);
  // Put back before the fixture tears down, so nothing after this test draws through the counting
  // backend.
  h.ctx->renderer.backend = saved;
}

}  // namespace
