/*
 * Drives the parameter panel's tag rows without a desktop: set-up puts a scripted provider in
 * front of the global qio context's dialogs, and each frame draws its body inside one harness
 * window. The provider callbacks are free functions with a null user pointer, so answers and
 * recorded calls pass through static vectors that set-up clears. click_text rests on text_at and
 * click, and those on frames drawn before: a text's position comes from the records of the last
 * frame. Tear-down puts the saved providers back, as they are shared by the whole process.
 */
#include "panels_fixture.h"

#include <fstream>

#include "support/test_support.h"

#include "flamelux2/config.h"
#include "flamelux2/startup.h"
#include "qio/dialog.h"
#include "qui/layout.h"
#include "qui/window.h"

std::filesystem::path panels_output_dir() {
  const std::filesystem::path p = test_support::output_dir() / "panels";
  std::filesystem::create_directories(p);
  return p;
}

std::string run_python(const std::string& code, const std::vector<std::string>& args) {
  const std::filesystem::path script = test_support::temp_dir() / "check.py";
  // The temporary stream closes at the end of this statement, so the script is flushed to disk
  // before Python opens it. Each call overwrites the same check.py.
  std::ofstream(script) << code;
  std::string command = "python3 '" + script.string() + "'";
  // Single quotes keep an argument with blanks in one piece; an argument must not hold a single
  // quote itself.
  for (const std::string& a : args) command += " '" + a + "'";
  const test_support::Command_Result r = test_support::run_command(command);
  return r.status == 0 ? r.output : std::string();
}

std::vector<std::string> Panels_Test::dialog_answers;
std::vector<Panels_Test::Dialog_Call> Panels_Test::dialog_calls;

namespace {

bool answer(std::string_view kind, std::string_view title, std::string_view dir, std::string* out) {
  // Recorded before an answer is looked for, so a dialog opened with the script used up still
  // shows in dialog_calls.
  Panels_Test::dialog_calls.push_back({std::string(kind), std::string(title), std::string(dir)});
  if (Panels_Test::dialog_answers.empty()) return false;
  *out = Panels_Test::dialog_answers.front();
  // An empty answer is taken off the list too: with {"", "/a"} the first dialog is cancelled and
  // the second returns "/a".
  Panels_Test::dialog_answers.erase(Panels_Test::dialog_answers.begin());
  return !out->empty();
}
bool open_file(void*, std::string_view title, std::string_view dir, std::string_view,
               const std::vector<qio::File_Filter>&, std::string* out) {
  return answer("open", title, dir, out);
}
bool save_file(void*, std::string_view title, std::string_view dir, std::string_view,
               const std::vector<qio::File_Filter>&, std::string* out) {
  return answer("save", title, dir, out);
}
bool open_folder(void*, std::string_view title, std::string_view dir, std::string* out) {
  return answer("folder", title, dir, out);
}
bool no_init(qio::Context*, void** user) {
  *user = nullptr;
  return true;
}
void no_fini(void*) {}

}  // namespace

void Panels_Test::SetUp() {
  Project_Test::SetUp();
  // The base set-up makes the project, so this has to follow it.
  flamelux2::current_project = project;
  flamelux2::config::preferences = {};
  flamelux2::config::color_picker_presets = {};
  dialog_answers.clear();
  dialog_calls.clear();
  // The three global fields are copied before the lines below overwrite them; TearDown writes
  // these copies back.
  saved_providers_ = qio::g_ctx.dialog_providers;
  saved_in_use_ = qio::g_ctx.dialog_provider;
  saved_pending_ = qio::g_ctx.dialog_providers_pending;
  qio::g_ctx.dialog_providers_pending = false;  // these stand in for the desktop's
  qio::g_ctx.dialog_providers = {{{"scripted", no_init, no_fini, open_file, save_file, open_folder}, nullptr},
                                 {qio::null_dialog_provider, nullptr}};
  // Index 0 picks the scripted entry; the null provider stands behind it in the list.
  qio::g_ctx.dialog_provider = 0;
  pctx.graph = project->graph;
  pctx.dialogs = &dialogs;
  pctx.color_presets = &flamelux2::config::color_picker_presets;
  pctx.tag_widget = flamelux2::ui_parameters_param_tag;
}

void Panels_Test::TearDown() {
  qio::g_ctx.dialog_providers = saved_providers_;
  qio::g_ctx.dialog_provider = saved_in_use_;
  qio::g_ctx.dialog_providers_pending = saved_pending_;
  flamelux2::current_project = nullptr;
  Project_Test::TearDown();
}

void Panels_Test::frame(const std::function<void()>& body) {
  h.frame([&] {
    if (qui::begin_window(h.ctx, "#panel", {0, 0, W, H}, {qui::Widget_Opt::No_Title})) {
      // A row of four cells with the first taken, as a panel row leaves it.
      if (start_mid_row) {
        const qui::Unit four[] = {qui::Unit(14), qui::Unit(184), qui::Unit(4), qui::Unit(0)};
        qui::layout_row(h.ctx, four, {}, true);
        qui::layout_next(h.ctx);
      } else {
        const qui::Unit full[] = {qui::Unit(0)};
        qui::layout_row(h.ctx, full, {}, true);
      }
      body();
      // Taking one more cell after the body shows where the row left the layout. This happens
      // inside the window, before its layout ends.
      const qui::Rect next = qui::layout_next(h.ctx);
      layout_after = {next.x, next.y};
      qui::end_window(h.ctx);
    }
  });
}

bool Panels_Test::tag_frame(graph::Node* node, std::string_view tag) {
  bool handled = false;
  frame([&] { handled = flamelux2::ui_parameters_param_tag(h.ctx, &pctx, node, tag); });
  return handled;
}

void Panels_Test::click(graph::Node* node, std::string_view tag, qui::Vec2i p, qui::Mouse_Button button) {
  h.move(p);
  // Two frames pass with the pointer already at p, so the row has been drawn under it before the
  // button goes down.
  tag_frame(node, tag);
  tag_frame(node, tag);
  h.press(button);
  tag_frame(node, tag);
  h.release(button);
  tag_frame(node, tag);
}

std::optional<qui::Vec2i> Panels_Test::text_at(std::string_view text) const {
  // An exact match wins. Otherwise the first shortened text that fits is taken: "Temper..." stands
  // for "Temperature Histogram", since its part before the dots begins that text. The size test
  // asks for at least two letters before the dots.
  const ui_harness::Text_Record* t = h.text(text);
  // A text too long for its cell is drawn shortened with "...".
  for (const ui_harness::Text_Record& r : h.texts)
    if (t == nullptr && r.text.size() > 4 && r.text.ends_with("...") &&
        text.starts_with(std::string_view(r.text).substr(0, r.text.size() - 3)))
      t = &r;
  if (t == nullptr) return std::nullopt;
  return qui::Vec2i{int32_t(t->pen.x) + 3, int32_t(t->pen.y) - 4};
}

bool Panels_Test::click_text(graph::Node* node, std::string_view tag, std::string_view text) {
  // This frame fills the text records that text_at searches; without it the position could belong
  // to another row.
  tag_frame(node, tag);
  const std::optional<qui::Vec2i> p = text_at(text);
  if (!p) return false;
  click(node, tag, *p);
  return true;
}
