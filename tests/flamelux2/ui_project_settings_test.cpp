// The Project Settings window on the headless toolkit: tags, the
// auto-favourite buttons, the changed-parameter report, the Renderer rows,
// the reset question and the thumbnail section's arithmetic.
#include "flamelux2/ui_project_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "graph/changed.h"
#include "graph/names.h"
#include "graph/update.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/registry.h"
#include "project_fixture.h"
#include "qio/context.h"
#include "qio/dialog.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/thumbnail/thumbnail.h"
#include "qui/window.h"
#include "support/test_support.h"
#include "qui/renderer/font.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using qui::Vec2i;

std::string save_answer;  // the save dialog's answer; empty cancels
int save_asks = 0;
bool record_save(void*, std::string_view, std::string_view, std::string_view, const std::vector<qio::File_Filter>&,
                 std::string* out) {
  ++save_asks;
  *out = save_answer;
  return !save_answer.empty();
}
std::string open_answer;  // the open dialog's answer; empty cancels
bool record_open(void*, std::string_view, std::string_view, std::string_view, const std::vector<qio::File_Filter>&,
                 std::string* out) {
  *out = open_answer;
  return !open_answer.empty();
}
bool no_init(qio::Context*, void** user) {
  *user = nullptr;
  return true;
}
void no_fini(void*) {}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Project_Settings_Window : public Project_Test {
 protected:
  ui_harness::Harness h{{.window_size = {1280, 720}}};
  std::vector<qio::Registered_Dialog_Provider> saved_providers;
  int64_t saved_in_use = 0;
  bool saved_pending = false;

  void SetUp() override {
    Project_Test::SetUp();
    install_default_project_file(builtin_default_project_file());
    current_project = project;
    renderer_search_text.clear();
    new_tag_text.clear();
    queued_dialog.reset();
    save_answer.clear();
    open_answer.clear();
    save_asks = 0;
    saved_providers = qio::g_ctx.dialog_providers;
    saved_in_use = qio::g_ctx.dialog_provider;
    saved_pending = qio::g_ctx.dialog_providers_pending;
    qio::g_ctx.dialog_providers_pending = false;  // these stand in for the desktop's
    qio::g_ctx.dialog_providers = {{{"recording", no_init, no_fini, record_open, record_save, nullptr}, nullptr},
                                   {qio::null_dialog_provider, nullptr}};
    qio::g_ctx.dialog_provider = 0;
    qui::get_window(h.ctx, "Project Settings", {})->open = true;
  }
  void TearDown() override {
    qio::g_ctx.dialog_providers = saved_providers;
    qio::g_ctx.dialog_provider = saved_in_use;
    qio::g_ctx.dialog_providers_pending = saved_pending;
    queued_dialog.reset();
    current_project = nullptr;
    install_default_project_file({});
    Project_Test::TearDown();
  }

  void frame() {
    h.frame([&] { ui_project_settings(h.ctx); });
  }
  void click(Vec2i at) {
    h.move(at);
    frame();
    frame();
    h.press();
    frame();
    h.release();
    frame();
  }
  // A point inside the text, which may be drawn shortened with "...".
  Vec2i at(std::string_view text) {
    const ui_harness::Text_Record* t = h.text(text);
    for (const ui_harness::Text_Record& r : h.texts)
      if (!t && r.text.size() > 4 && r.text.ends_with("...") && text.starts_with(r.text.substr(0, r.text.size() - 3)))
        t = &r;
    EXPECT_NE(t, nullptr) << text;
    return t ? Vec2i{int32_t(t->pen.x) + 4, int32_t(t->pen.y) - 3} : Vec2i{0, 0};
  }
  // The centre of the i-th widget background (rounded rect) of the row whose
  // text `in_row` was drawn, from the left.
  Vec2i widget_in_row(std::string_view in_row, size_t i) {
    const ui_harness::Text_Record* t = h.text(in_row);
    EXPECT_NE(t, nullptr) << in_row;
    if (!t) return {0, 0};
    std::vector<ui_harness::FRect> boxes;
    for (const ui_harness::Record& r : h.of_kind(qui_renderer::Prim_Kind(3)))
      if (r.rect.y <= t->pen.y && r.rect.y + r.rect.h >= t->pen.y - 8 && r.rect.x > 300) boxes.push_back(r.rect);
    std::ranges::sort(boxes, {}, &ui_harness::FRect::x);
    EXPECT_LT(i, boxes.size()) << in_row;
    if (i >= boxes.size()) return {0, 0};
    return {int32_t(boxes[i].x + boxes[i].w / 2), int32_t(boxes[i].y + boxes[i].h / 2)};
  }
  std::vector<std::string> drawn() const {
    std::vector<std::string> out;
    for (const ui_harness::Text_Record& t : h.texts) out.push_back(t.text);
    return out;
  }
};

// ------------------------------------------------------------ tags

TEST_F(Project_Settings_Window, NewTagsAreNormalisedAndMovedToTheEnd) {
  struct Case {
    std::vector<std::string> before;
    std::string_view typed;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {{}, " #Fire Smoke ", {"Fire-Smoke"}},
      {{"Fire-Smoke", "dust"}, "Fire Smoke", {"dust", "Fire-Smoke"}},
      {{"a"}, "   ", {"a"}},
      {{"a"}, "B", {"a", "B"}},  // letter case is kept
  };
  for (const Case& c : cases) {
    project->tags = c.before;
    submit_new_tag(project, c.typed);
    EXPECT_EQ(project->tags, c.after) << c.typed;
  }
}

TEST_F(Project_Settings_Window, TagsShowAsChipsBeforeTheNewTagBox) {
  project->tags = {"a", "Fire-Smoke"};
  frame();
  const std::vector<std::string> texts = drawn();
  const auto a = std::ranges::find(texts, "#a"), fire = std::ranges::find(texts, "#Fire-Smoke"),
             box = std::ranges::find(texts, "#new-tag");
  ASSERT_NE(a, texts.end());
  ASSERT_NE(fire, texts.end());
  ASSERT_NE(box, texts.end());
  EXPECT_LT(a, fire);
  EXPECT_LT(fire, box);
}

TEST_F(Project_Settings_Window, AChipClickRemovesExactlyItsTag) {
  project->tags = {"a", "b", "c"};
  frame();
  frame();  // the panel knows its content's size: no scroll bar any more
  click(widget_in_row("Tags", 1));
  EXPECT_EQ(project->tags, (std::vector<std::string>{"a", "c"}));
}

TEST_F(Project_Settings_Window, TypedTagIsSubmittedAndTheBoxStaysActive) {
  frame();
  frame();
  click(widget_in_row("Tags", 0));  // the new-tag box, alone in the row
  h.type(" #Fire Smoke ");
  frame();
  h.tap(qui::Key::Return);
  frame();
  frame();
  EXPECT_EQ(project->tags, (std::vector<std::string>{"Fire-Smoke"}));
  EXPECT_TRUE(new_tag_text.empty());
  EXPECT_NE(h.ctx->active_id, 0u);
}

// ------------------------------------------------------------ favourites and the report

// Every label of the General section shows whole and ends before its row's
// first control (the longest one ran under its buttons, cut mid-word).
TEST_F(Project_Settings_Window, GeneralLabelsShowWholeBesideTheirControls) {
  frame();
  frame();
  for (std::string_view label :
       {"Read-only", "Auto-Favorite Changed Parameters", "Export changed parameters to CSV", "Randomize All Seeds"}) {
    SCOPED_TRACE(label);
    const ui_harness::Text_Record* t = h.text(label);
    ASSERT_NE(t, nullptr) << "drawn whole";
    const Vec2i control = widget_in_row(label, 0);
    ASSERT_NE(control, (Vec2i{0, 0}));
    float left = 1e9f;  // the left edge of the control whose centre was found
    for (const ui_harness::Record& r : h.of_kind(qui_renderer::Prim_Kind(3)))
      if (r.rect.x <= float(control[0]) && r.rect.x + r.rect.w >= float(control[0]) && r.rect.y <= float(control[1]) &&
          r.rect.y + r.rect.h >= float(control[1]))
        left = std::min(left, r.rect.x);
    EXPECT_LT(t->pen.x + float(qui_renderer::measure_text(t->text, t->font)), left);
  }
}

TEST_F(Project_Settings_Window, LastSaveNeedsAFileAndReportsUnreadableOnes) {
  frame();
  click(widget_in_row("Auto-Favorite Changed Parameters", 1));
  EXPECT_FALSE(queued_dialog.has_value());
  EXPECT_FALSE(qui::consume_shortcut(h.ctx, "switch-tab-to-favorites"));

  const std::string garbage = path("garbage.flare");
  std::ofstream(garbage) << std::string(4096, 'x');
  project->file_path = garbage;
  frame();
  click(widget_in_row("Auto-Favorite Changed Parameters", 1));
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(queued_dialog->title, "Project Error");
  EXPECT_EQ(queued_dialog->message, "Failed to load the project");
  EXPECT_EQ(queued_dialog->detail,
            "The project \"" + garbage + "\" was unable to load.\n\nError: this is not a Flamelux project.");
  EXPECT_EQ(queued_dialog->icon, "popup_error");
  EXPECT_EQ(queued_dialog->buttons, (std::vector<std::string>{"Okay"}));
  EXPECT_TRUE(qui::consume_shortcut(h.ctx, "switch-tab-to-favorites"));
}

TEST_F(Project_Settings_Window, ReportOfTheDefaultProjectIsEmpty) {
  Project* def = new_default_project();
  ASSERT_NE(def, nullptr);
  current_project = def;
  const std::filesystem::path out = test_support::output_dir() / "changed_parameters_empty.csv";
  std::filesystem::remove(out);
  save_answer = out.string();
  export_changed_parameters_csv();
  EXPECT_EQ(save_asks, 1);
  ASSERT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(read_text(out.string()), "");
  current_project = project;
  delete_project(def);
}

TEST_F(Project_Settings_Window, ReportLinesNameTypeTabAndLabelUnquoted) {
  Project* def = new_default_project();
  ASSERT_NE(def, nullptr);
  current_project = def;
  std::vector<graph::Node*> sims = graph::get_nodes_of_type(def->graph, graph::type_of<nodes::Node_Simulation>());
  ASSERT_FALSE(sims.empty());
  graph::Node* sim = sims.front();
  // Change the first parameter shown on the first tab, and label it with a comma.
  const std::vector<std::string> tabs = graph::get_node_tabs(sim);
  ASSERT_FALSE(tabs.empty());
  int64_t index = -1;
  for (const std::string& key : graph::get_node_parameters(sim, tabs.front()))
    if (auto it = sim->info->parameter_name_map.find(key); index < 0 && it != sim->info->parameter_name_map.end())
      index = it->second;
  ASSERT_GE(index, 0);
  sim->parameter_label_overrides[index] = "Size, in cells";
  const std::vector<graph::Changed_Parameter> changed = {{sim, index}};
  EXPECT_EQ(node_parameter_slice_to_csv(changed),
            sim->info->label + ", " + tabs.front() + ", Size, in cells\n");
  EXPECT_EQ(node_parameter_slice_to_csv({}), "");
  current_project = project;
  delete_project(def);
}

// The written report read by Python's csv module (blanks after the commas
// skipped): three fields a row, the same as the lines the window wrote.
TEST_F(Project_Settings_Window, WrittenReportReadsAsThreeFieldsARow) {
  Project* def = new_default_project();
  ASSERT_NE(def, nullptr);
  current_project = def;
  // Every node's first real number shown on its first tab changed, and the
  // first real number no tab shows, whose row has an empty middle field.
  bool hidden_changed = false;
  for (graph::Node* node : def->graph->nodes) {
    std::vector<int64_t> shown;
    const std::vector<std::string> tabs = graph::get_node_tabs(node);
    for (const std::string& tab : tabs.empty() ? std::vector<std::string>{""} : tabs)
      for (const std::string& key : graph::get_node_parameters(node, tab))
        if (auto it = node->info->parameter_name_map.find(key); it != node->info->parameter_name_map.end())
          shown.push_back(it->second);
    auto real = [&](int64_t i) {
      return graph::get_parameter_type(node, i) == graph::type_of<double>() &&
             graph::get_parameter_component_count(node, i) == 1;
    };
    for (const int64_t i : shown)
      if (real(i)) {
        *static_cast<double*>(graph::get_parameter_ptr(node, i)) += 0.25;
        break;
      }
    for (int64_t i = 0; i < node->info->parameter_count && !hidden_changed; ++i)
      if (real(i) && std::find(shown.begin(), shown.end(), i) == shown.end()) {
        *static_cast<double*>(graph::get_parameter_ptr(node, i)) += 0.25;
        hidden_changed = true;
      }
  }
  const std::filesystem::path out = test_support::output_dir() / "changed_parameters.csv";
  std::filesystem::create_directories(out.parent_path());
  std::filesystem::remove(out);
  save_answer = out.string();
  export_changed_parameters_csv();
  const std::string text = read_text(out.string());
  ASSERT_NE(text.find('\n'), std::string::npos) << "nothing changed";

  const test_support::Command_Result read = test_support::run_command(
      "python3 -c \"import csv,sys\n"
      "for row in csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), skipinitialspace=True):\n"
      "  print(len(row), '|'.join(row))\" '" +
      out.string() + "'");
  ASSERT_EQ(read.status, 0) << read.output;
  std::string expected;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (size_t at = line.find(", "); at != std::string::npos; at = line.find(", ", at + 1)) line.replace(at, 2, "|");
    expected += "3 " + line + "\n";
  }
  EXPECT_EQ(read.output, expected);
  if (hidden_changed) {
    EXPECT_NE(read.output.find("||"), std::string::npos) << read.output;
  }
  current_project = project;
  delete_project(def);
}

TEST_F(Project_Settings_Window, UnwritableReportPathIsReported) {
  save_answer = path("no/such/folder/out.csv");
  export_changed_parameters_csv();
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(queued_dialog->title, "Export Error");
  EXPECT_EQ(queued_dialog->message, "Failed to write the CSV file");
  EXPECT_EQ(queued_dialog->detail, save_answer);
  EXPECT_EQ(queued_dialog->icon, "popup_error");
  EXPECT_EQ(queued_dialog->buttons, (std::vector<std::string>{"Okay"}));
  // Cancelled: nothing is written and nothing is said.
  queued_dialog.reset();
  save_answer.clear();
  export_changed_parameters_csv();
  EXPECT_FALSE(queued_dialog.has_value());
}

TEST_F(Project_Settings_Window, RandomizeTouchesOnlyRangedParameters) {
  Project* def = new_default_project();
  ASSERT_NE(def, nullptr);
  const std::vector<uint8_t> before = dump_project_to_memory(def);
  randomize_all_seeds(def);
  EXPECT_EQ(dump_project_to_memory(def), before);
  delete_project(def);
}

// ------------------------------------------------------------ Renderer and reset

TEST_F(Project_Settings_Window, RendererSearchFiltersTheRows) {
  frame();
  click(at("Renderer"));
  EXPECT_NE(h.text("View upscale"), nullptr);
  EXPECT_NE(h.text("Show bounding box"), nullptr);
  renderer_search_text = "TRICUBIC";
  frame();
  EXPECT_EQ(std::ranges::count(drawn(), std::string("Tricubic")), 5);
  EXPECT_NE(h.text("SDF antialiasing"), nullptr);
  for (std::string_view hidden : {"Lighting quality", "View upscale", "MIP", "Show shapes", "HQ gradients"})
    EXPECT_EQ(h.text(hidden), nullptr) << hidden;
  renderer_search_text.clear();
  project->settings.export_quality.lighting_quality = 9;
  frame();
  EXPECT_EQ(project->settings.export_quality.lighting_quality, 3);
}

// A click on one of the window's number boxes, then a text typed at once:
// the keys go into the box, never to the main window's bindings (`a` would
// switch autokey off), and a text the box cannot take is refused, or brought
// to the bound, in words under it.
TEST_F(Project_Settings_Window, TextTypedAfterAClickOnANumberBoxIsTheBoxs) {
  struct Case {
    std::string_view row, typed;
    int64_t lighting;  // the values after
    double step;
    std::string_view told;  // how the note under the box begins
  };
  const Case cases[] = {
      {"Lighting quality", "a", 2, 1, "Not a number"},
      {"Lighting quality", "abc", 2, 1, "Not a number"},
      {"Raymarch step length", "0", 2, 0.1, "0 is below the lowest value allowed"},
  };
  const auto key_of = [](char ch) { return ch == '0' ? qui::Key::Key_0 : qui::Key(int(qui::Key::A) + (ch - 'a')); };
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  config::Render_Quality_Settings& q = project->settings.export_quality;
  frame();
  click(at("Renderer"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " " + std::string(c.typed));
    q.lighting_quality = 2;
    q.raymarch_step_len = 1;
    frame();
    // The middle of the row's value box, right of its label.
    const ui_harness::Text_Record* label = h.text(c.row);
    ASSERT_NE(label, nullptr);
    h.move({500, int32_t(label->pen.y) - 3});
    frame();
    // The click and the keys at once, as the window system hands them to a
    // slow frame: each key with its text, through the input queue.
    h.queue_input(true);
    h.press();
    h.release();
    for (const char ch : c.typed) {
      h.key_down(key_of(ch));
      h.type(std::string(1, ch));
      h.key_up(key_of(ch));
    }
    h.tap(qui::Key::Return);
    bool performed = false;
    for (int i = 0; i < 6; ++i) {
      frame();
      performed = performed || !h.ctx->io.shortcuts.performed.empty();
    }
    h.queue_input(false);
    EXPECT_FALSE(performed) << "a binding took what was typed";
    EXPECT_EQ(q.lighting_quality, c.lighting);
    EXPECT_DOUBLE_EQ(q.raymarch_step_len, c.step);
    bool told = false;
    for (const std::string& t : drawn()) told = told || t.starts_with(c.told);
    EXPECT_TRUE(told) << "nothing said why";
    if (h.ctx->active_id != 0) h.tap(qui::Key::Escape);  // leaves a refused text
    frame();
    frame();
  }
}

TEST_F(Project_Settings_Window, ResetAsksAndRestoresEverySetting) {
  Project_Settings& s = project->settings;
  s.notes_text = "keep me?";
  s.read_only = true;
  s.loop_region = {1, 5};
  s.frames_per_second = 24;
  s.show_bbox = true;
  const Project_Settings changed = s;
  frame();
  click(at("Renderer"));
  click(at("Reset To Defaults"));
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(queued_dialog->title, "Reset To Default");
  EXPECT_EQ(queued_dialog->message, "Are you sure you want to reset the project settings to default?");
  EXPECT_EQ(queued_dialog->buttons, (std::vector<std::string>{"Confirm", "Cancel"}));
  answer_dialog(1);
  EXPECT_EQ(s.notes_text, changed.notes_text);
  EXPECT_TRUE(s.read_only);
  reset_project_settings_callback(0);
  EXPECT_EQ(s.notes_text, "");
  EXPECT_FALSE(s.read_only);
  EXPECT_EQ(s.loop_region[0], 0.0);
  EXPECT_EQ(s.loop_region[1], 2.1333333333333333);
  EXPECT_EQ(s.frames_per_second, 60.0);
  EXPECT_FALSE(s.show_bbox);
}

// ------------------------------------------------------------ thumbnail

TEST(Project_Thumbnail, PreviewKeepsOneFramesAspect) {
  struct Case {
    int width, height, columns, rows;
    std::array<int32_t, 2> want;
  };
  const Case cases[] = {
      {1024, 512, 4, 2, {128, 128}},
      {1024, 512, 8, 1, {32, 128}},  // frames of 128 x 512: a = 0.25
      {512, 1024, 1, 1, {64, 128}},
      {1000, 1, 1, 1, {128, 1}},
  };
  for (const Case& c : cases) {
    qui_thumbnail::Thumbnail t;
    t.width = c.width;
    t.height = c.height;
    t.columns = c.columns;
    t.rows = c.rows;
    EXPECT_EQ(thumbnail_preview_size(&t), c.want) << c.width << "x" << c.height << " " << c.columns << "x" << c.rows;
  }
  EXPECT_EQ(thumbnail_preview_size(nullptr), (std::array<int32_t, 2>{128, 128}));
}

TEST(Project_Thumbnail, FramesCycleThroughTheFirstCells) {
  qui_thumbnail::Thumbnail t;
  t.columns = 4;
  t.rows = 2;
  t.frame_count = 5;
  t.fps = 10;
  // Ten frames a second over five cells: the whole cycle twice a second.
  const std::array<double, 4> first = thumbnail_frame_rect(t, 0.0);
  EXPECT_EQ(first, (std::array<double, 4>{0, 0, 0.25, 0.5}));
  EXPECT_EQ(thumbnail_frame_rect(t, 0.45), (std::array<double, 4>{0, 0.5, 0.25, 1}));  // cell 4
  EXPECT_EQ(thumbnail_frame_rect(t, 0.5), first);
  EXPECT_EQ(thumbnail_frame_rect(t, 0.15), (std::array<double, 4>{0.25, 0, 0.5, 0.5}));
  t.columns = t.rows = 1;
  EXPECT_EQ(thumbnail_frame_rect(t, 0.3), (std::array<double, 4>{0, 0, 1, 1}));
}

TEST_F(Project_Settings_Window, ThumbnailSectionWithoutRenderNodes) {
  frame();
  click(at("Thumbnail"));
  EXPECT_NE(h.text("No Thumbnail"), nullptr);
  bool message = false;
  for (const std::string& t : drawn()) message = message || t.find("Render") != std::string::npos;
  EXPECT_TRUE(message);
  EXPECT_NE(h.text("Import"), nullptr);
  // The capture button is absent; its row label is not.
  EXPECT_EQ(std::ranges::count(drawn(), std::string("Capture")), 1);
}

// With a Render node to capture from, the row label "Capture" stands beside
// the button it names.
TEST_F(Project_Settings_Window, TheCaptureLabelSitsBesideItsButton) {
  auto* render = add<nodes::Node_Render>();
  render->export_mode = nodes::Export_Image_Mode::Flipbook;
  nodes::node_render_add_row(render, flamelux_simulator::Capture_Type::Render_All, false);
  frame();
  click(at("Thumbnail"));
  frame();
  std::vector<float> rows;  // the baselines of the two texts "Capture"
  for (const ui_harness::Text_Record& t : h.texts)
    if (t.text == "Capture") rows.push_back(t.pen.y);
  ASSERT_EQ(rows.size(), 2u) << "the label and the button";
  EXPECT_EQ(rows[0], rows[1]);
}

TEST_F(Project_Settings_Window, ImportOverAThumbnailReplacesItOnceTheFrameEnds) {
  // The page reads the thumbnail it started the frame with after the Import
  // button: replacing it must not free it under the page.
  qui_thumbnail::Thumbnail* old = qui_thumbnail::load_thumbnail_file(&qui_thumbnail::g_ctx, "old.png");
  old->columns = 3;
  old->rows = 2;
  old->frame_count = 6;
  project->thumbnail = old;
  project->thumbnail_committed = true;
  const size_t before = qui_thumbnail::g_ctx.thumbnails.size();
  frame();
  click(at("Thumbnail"));
  EXPECT_NE(h.text("Frame Count"), nullptr);  // the old one's six cells
  open_answer = "new.png";
  click(at("Import"));
  ASSERT_NE(project->thumbnail, nullptr);
  EXPECT_EQ(project->thumbnail->path, "new.png");
  EXPECT_TRUE(project->thumbnail->flags.has(qui_thumbnail::Thumbnail_Flag::Manual));
  EXPECT_FALSE(project->thumbnail_committed);
  // The old record is gone, the new one is the only one added.
  EXPECT_EQ(qui_thumbnail::g_ctx.thumbnails.size(), before);
  EXPECT_EQ(std::ranges::count(qui_thumbnail::g_ctx.thumbnails, project->thumbnail), 1);
  frame();
  EXPECT_NE(h.text("Note: The project needs to be saved to commit the current thumbnail."), nullptr);
}

// An import is work no file holds yet: the project is edited until saved,
// and the picture is one frame whatever a Render node's flipbook grid is.
TEST_F(Project_Settings_Window, ImportMarksTheProjectEditedAndIsOneFrame) {
  auto* render = add<nodes::Node_Render>();
  render->sizes.flipbook_col_row[0].value = 8;
  render->sizes.flipbook_col_row[1].value = 8;
  project->saved_version = project->undo.version;
  ASSERT_FALSE(project_has_unsaved_changes(project));
  frame();
  click(at("Thumbnail"));
  open_answer = "picture.png";
  click(at("Import"));
  ASSERT_NE(project->thumbnail, nullptr);
  EXPECT_TRUE(project_has_unsaved_changes(project));
  EXPECT_EQ(project->thumbnail->columns, 1);
  EXPECT_EQ(project->thumbnail->rows, 1);
  EXPECT_EQ(project->thumbnail->frame_count, 1);
}

}  // namespace
