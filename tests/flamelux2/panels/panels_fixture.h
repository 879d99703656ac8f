#pragma once
// The parameter panel's tag rows on the headless UI harness, over a project
// of real nodes: each frame draws the rows inside one untitled window that
// fills a 1000 x 700 screen; the file dialogs answer from a script.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/project_fixture.h"
#include "flamelux2/ui_parameters_param_tag.h"
#include "qio/context.h"
#include "qui/dialog_box/dialog_box.h"
#include "qui/graph/parameters/parameters.h"
#include "support/ui/ui_harness.h"

#include <filesystem>

// build/test-output/flamelux2/panels/, made on first use.
std::filesystem::path panels_output_dir();
// Runs Python code with arguments; its standard output ("" on failure,
// which the test's comparison then reports).
std::string run_python(const std::string& code, const std::vector<std::string>& args);

class Panels_Test : public Project_Test {
 protected:
  static constexpr int32_t W = 1000, H = 700;
  ui_harness::Harness h{{.window_size = {W, H}}};
  qui_dialog_box::Dialog dialogs;
  qui_graph_parameters::Parameters_Context pctx;

 public:
  // The scripted dialogs: each call takes the next answer (empty: cancelled)
  // and records its title and start directory.
  struct Dialog_Call {
    std::string kind, title, dir;
  };
  static std::vector<std::string> dialog_answers;
  static std::vector<Dialog_Call> dialog_calls;

 protected:
  void SetUp() override;
  void TearDown() override;

  // One frame with `body` inside the panel window's layout.
  void frame(const std::function<void()>& body);
  // One frame of the tag callback for (node, tag); returns its result.
  bool tag_frame(graph::Node* node, std::string_view tag);
  // Hover, press and release at p over four frames of the tag row.
  void click(graph::Node* node, std::string_view tag, qui::Vec2i p, qui::Mouse_Button button = qui::Mouse_Button::Left);
  // The middle of the first drawn text equal to `text`.
  std::optional<qui::Vec2i> text_at(std::string_view text) const;
  // Clicks the text drawn by the row (after a frame that draws it).
  bool click_text(graph::Node* node, std::string_view tag, std::string_view text);
  // Where the cell after the row lies: each frame starts with a four-cell
  // row whose first cell is taken, so an untouched layout gives its second
  // cell and a closed row a cell further down.
  qui::Vec2i layout_after = {};
  // Off: each frame starts with one full-width row, as the panel leaves it
  // after a row's closing.
  bool start_mid_row = false;

 private:
  std::vector<qio::Registered_Dialog_Provider> saved_providers_;
  int64_t saved_in_use_ = 0;
  bool saved_pending_ = false;
};
