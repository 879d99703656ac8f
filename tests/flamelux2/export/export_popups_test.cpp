// The questions an export start asks (files would be overwritten, the
// simulation's looping does not fit) and what each answer starts, with the
// start procedures recording their calls.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "export_fixture.h"
#include "flamelux2/config.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "qio/context.h"
#include "qio/filesystem.h"

namespace {

using namespace flamelux2;
using export_test::Scene;
using Looping = flamelux_simulator::Simulation_Looping_Mode;

// The calls the answers make, with their arguments.
struct Export_Init_Call {
  Export_State* state = nullptr;
  std::vector<graph::Node*> nodes;
  bool fix_looping = false;
  bool check_overwrite = false;
  double start_time = 0;
  bool thumbnail = false;  // an `export_init_thumbnail` call: one node
  int64_t row_index = 0;
};
// Both recorders append here and the tests read it back. It sits at namespace scope because the
// start procedures are plain functions with no place for a test object. Tests that ask several
// questions clear it before each one, so a size of 1 means this answer started exactly one export.
std::vector<Export_Init_Call> export_init_calls;

void record_init(Export_State* state, std::span<graph::Node* const> nodes, bool fix_looping, bool check_overwrite,
                 double start_time) {
  // The span merely views the caller's nodes, so they are copied into a vector that can still be
  // compared after the call returns.
  export_init_calls.push_back({state, std::vector<graph::Node*>(nodes.begin(), nodes.end()), fix_looping,
                               check_overwrite, start_time, false, 0});
}

void record_thumbnail(Export_State* state, graph::Node* node, int64_t row_index, bool fix_looping, double now) {
  // The thumbnail procedure has no overwrite argument, so false is stored for it. The one node
  // goes in as a list of one, which lets both kinds of call share a record type.
  export_init_calls.push_back({state, {node}, fix_looping, false, now, true, row_index});
}

class Export_Popups : public ::testing::Test {
 protected:
  // The scene comes first, because the current project and both nodes are taken from it. State,
  // records and preferences are globals, so they are set here instead of being inherited from
  // whichever test ran before.
  void SetUp() override {
    scene = std::make_unique<Scene>();
    saved_project = current_project;
    current_project = scene->project;
    export_state = Export_State{};
    export_init_calls.clear();
    // From here on an answer that starts an export leaves a record instead of running one.
    export_restart_procedures = {record_init, record_thumbnail};
    config::preferences.export_warn_on_overwrite = true;
    a = scene->render();
    b = scene->render();
  }
  // Questions still waiting, the dialog box, the preferences and the start procedures are all
  // globals that outlive the fixture, so each is put back for the next test.
  void TearDown() override {
    overwrite_popup_data.reset();
    looping_popup_data.reset();
    thumbnail_popup_data.reset();
    dialog_box = {};
    export_init_calls.clear();
    export_restart_procedures = {export_init, export_init_thumbnail};
    config::preferences = {};
    // Restored before the scene is destroyed, so the global does not point at the scene's project
    // once that is gone.
    current_project = saved_project;
    scene.reset();
  }
  std::unique_ptr<Scene> scene;
  Project* saved_project = nullptr;
  // Plain pointers into the scene's graph, not owned here. The test that removes nodes frees what
  // they point at, after which they may no longer be dereferenced.
  nodes::Node_Render* a = nullptr;
  nodes::Node_Render* b = nullptr;
};

TEST_F(Export_Popups, OverwriteAnswers) {
  struct Case {
    // Index into the dialog box's buttons, and also the value handed to its callback.
    int64_t button;
    bool fix_looping;  // of the refused call
    bool starts;
    bool warning_after;
  };
  const std::vector<Case> cases{
      {0, false, true, true},    // "Overwrite"
      {0, true, true, true},     // the kept fix flag goes with it
      {1, true, false, true},    // "Cancel"
      {2, false, false, false},  // "Disable Warning"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "button " << c.button << " fix " << c.fix_looping);
    export_init_calls.clear();
    // Reset for each case. Otherwise a Cancelled left by the case before would hide that this
    // answer set nothing, or that a starting answer changed the outcome.
    export_state.last_outcome = Export_Outcome::None;
    config::preferences.export_warn_on_overwrite = true;
    // An array of base pointers is needed: a span of graph::Node* cannot view an array of
    // Node_Render*.
    graph::Node* const list[] = {a, b};
    show_overwrite_popup(&export_state, list, c.fix_looping, 12.5);
    ASSERT_TRUE(dialog_box.show);
    EXPECT_EQ(dialog_box.title, "Files will be overwritten");
    ASSERT_EQ(dialog_box.buttons.size(), 3u);
    EXPECT_EQ(dialog_box.buttons[size_t(c.button)],
              (std::array<const char*, 3>{"Overwrite", "Cancel", "Disable Warning"})[size_t(c.button)]);
    // Calls the callback the way a pressed button would, with the box's own user data, so no
    // window or input is involved.
    dialog_box.callback(dialog_box.user_data, c.button);
    EXPECT_FALSE(overwrite_popup_data.has_value());  // nothing kept after an answer
    // Button 2 both turns the preference off and gives up this export: no start is recorded and
    // the outcome is Cancelled. The user has to start the export again, then without the question.
    EXPECT_EQ(config::preferences.export_warn_on_overwrite, c.warning_after);
    if (c.starts) {
      ASSERT_EQ(export_init_calls.size(), 1u);
      const Export_Init_Call& call = export_init_calls[0];
      EXPECT_EQ(call.state, &export_state);
      EXPECT_EQ(call.nodes, (std::vector<graph::Node*>{a, b}));
      EXPECT_EQ(call.fix_looping, c.fix_looping);
      // Overwriting has just been agreed to, so the restart must not check for it a second time.
      EXPECT_FALSE(call.check_overwrite);
      EXPECT_EQ(call.start_time, 12.5);
      EXPECT_FALSE(call.thumbnail);
      EXPECT_EQ(export_state.last_outcome, Export_Outcome::None);
    } else {
      EXPECT_TRUE(export_init_calls.empty());
      EXPECT_EQ(export_state.last_outcome, Export_Outcome::Cancelled);
    }
  }
}

// The looping mode picks the label of the first button. That button restarts with the looping fix
// on, while button 1 cancels, whatever the mode.
TEST_F(Export_Popups, LoopingAnswers) {
  struct Case {
    Looping mode;
    const char* fix;
    int64_t button;
    bool starts;
  };
  const std::vector<Case> cases{
      {Looping::Loop_Simulation, "Set Bounds", 0, true},
      {Looping::Repeat_Simulation, "Set Repeat Frames", 0, true},
      {Looping::Loop_Simulation, "Set Bounds", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fix);
    export_init_calls.clear();
    export_state.last_outcome = Export_Outcome::None;
    // The reverse of the order in which the nodes were made, so the check below shows that the
    // restart keeps the order of the list it was given.
    graph::Node* const list[] = {b, a};
    show_looping_popup(&export_state, list, c.mode, 3);
    ASSERT_EQ(dialog_box.buttons.size(), 2u);
    EXPECT_EQ(dialog_box.buttons[0], c.fix);
    EXPECT_EQ(dialog_box.header, "Cannot Export With Current Settings");
    dialog_box.callback(dialog_box.user_data, c.button);
    EXPECT_FALSE(looping_popup_data.has_value());
    if (c.starts) {
      ASSERT_EQ(export_init_calls.size(), 1u);
      EXPECT_EQ(export_init_calls[0].nodes, (std::vector<graph::Node*>{b, a}));
      EXPECT_TRUE(export_init_calls[0].fix_looping);
      EXPECT_TRUE(export_init_calls[0].check_overwrite);  // the overwrite question may follow
    } else {
      EXPECT_TRUE(export_init_calls.empty());
      EXPECT_EQ(export_state.last_outcome, Export_Outcome::Cancelled);
    }
  }
}

// The thumbnail question carries one node and a row index instead of a list. Row 2 and time 7 go
// in with the question and must come out unchanged in the recorded call.
TEST_F(Export_Popups, ThumbnailAnswers) {
  for (int64_t button : {0, 1}) {
    SCOPED_TRACE(button);
    export_init_calls.clear();
    export_state.last_outcome = Export_Outcome::None;
    show_thumbnail_looping_popup(&export_state, a, 2, Looping::Loop_Simulation, 7);
    dialog_box.callback(dialog_box.user_data, button);
    EXPECT_FALSE(thumbnail_popup_data.has_value());
    if (button == 0) {
      ASSERT_EQ(export_init_calls.size(), 1u);
      const Export_Init_Call& call = export_init_calls[0];
      EXPECT_TRUE(call.thumbnail);
      EXPECT_EQ(call.nodes, std::vector<graph::Node*>{a});
      EXPECT_EQ(call.row_index, 2);
      EXPECT_EQ(call.start_time, 7);
      EXPECT_TRUE(call.fix_looping);
    } else {
      EXPECT_TRUE(export_init_calls.empty());
      EXPECT_EQ(export_state.last_outcome, Export_Outcome::Cancelled);
    }
  }
}

// Where nobody can answer (a command-line export), no question is shown and
// nothing waits for an answer: the start fails with the question's text and
// what answers it beforehand.
TEST_F(Export_Popups, UnattendedQuestionsRefuseWithTheirText) {
  struct Case {
    const char* what;
    // Wraps either question so that one loop can ask them all. The lambdas capture nothing, since
    // the export state they pass is a global.
    std::function<void(std::span<graph::Node* const>)> ask;
    // Each fragment must occur somewhere in the failure text, so the text around it can change
    // without breaking the case.
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases{
      {"overwrite", [](std::span<graph::Node* const> list) { show_overwrite_popup(&export_state, list, false, 1); },
       {"Files will be overwritten: Export will result in files being overwritten. Some or all of the exported files "
        "already exist",
        "add the line `export_warn_on_overwrite = false` under `[General]` in "}},
      {"loop bounds",
       [](std::span<graph::Node* const> list) { show_looping_popup(&export_state, list, Looping::Loop_Simulation, 1); },
       {"Cannot Export: Cannot Export With Current Settings Simulation node has a looping mode of \"Looping "
        "Simulation\" loop bounds do not match the export node's range.",
        "No preference answers this question", "\"Set Bounds\""}},
      {"repeat frames",
       [](std::span<graph::Node* const> list) {
         show_looping_popup(&export_state, list, Looping::Repeat_Simulation, 1);
       },
       {"\"Repeat Simulation\" frame count", "\"Set Repeat Frames\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    export_state = Export_State{};
    // Has to follow the reset in the line above, which would clear the flag again.
    export_state.unattended = true;
    dialog_box = {};
    graph::Node* const list[] = {a};
    c.ask(list);
    // No box, no kept question data and no recorded start: the refusal is complete once the call
    // returns, and Failed sets it apart from a user's Cancelled.
    EXPECT_FALSE(dialog_box.show);
    EXPECT_FALSE(overwrite_popup_data.has_value());
    EXPECT_FALSE(looping_popup_data.has_value());
    EXPECT_EQ(export_state.last_outcome, Export_Outcome::Failed);
    for (const std::string& text : c.texts)
      EXPECT_NE(export_state.last_failure.find(text), std::string::npos) << export_state.last_failure;
    EXPECT_TRUE(export_init_calls.empty());
  }
}

// A node deleted while the question waits is left out; with none left the
// answer starts nothing.
TEST_F(Export_Popups, NodesDeletedWhileAskedAreLeftOut) {
  graph::Node* const both[] = {a, b};
  show_overwrite_popup(&export_state, both, false, 0);
  graph::remove_node(scene->project->graph, a);  // frees it
  // Button 0 would restart with both nodes, but one was freed after the question was shown. The
  // list {a, b} must shrink to {b} without the old pointer being followed.
  dialog_box.callback(dialog_box.user_data, 0);
  ASSERT_EQ(export_init_calls.size(), 1u);
  EXPECT_EQ(export_init_calls[0].nodes, std::vector<graph::Node*>{b});

  export_init_calls.clear();
  graph::Node* const only_b[] = {b};
  show_looping_popup(&export_state, only_b, Looping::Loop_Simulation, 0);
  show_thumbnail_looping_popup(&export_state, b, 0, Looping::Loop_Simulation, 0);
  // Read while the node still exists, because the removal below frees it.
  const uint64_t id = b->id;
  graph::remove_node(scene->project->graph, b);
  ASSERT_EQ(graph::find_node_by_id(scene->project->graph, id), nullptr);
  // Two questions are waiting but there is one dialog box, so each callback is called by name.
  // Null user data is enough, as what was asked is kept in the popup data globals.
  looping_popup_callback(nullptr, 0);
  thumbnail_popup_callback(nullptr, 0);
  EXPECT_TRUE(export_init_calls.empty());
  // An answer whose nodes are all gone counts as a cancelled export, even though the button
  // pressed was the one that starts.
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Cancelled);
}

TEST_F(Export_Popups, DisabledWarningIsSaved) {
  graph::Node* const list[] = {a};
  show_overwrite_popup(&export_state, list, false, 0);
  dialog_box.callback(dialog_box.user_data, 2);
  // The answer changes the preference in memory; this writes it out, and the file is then read
  // back as text to see that the choice would survive a restart.
  config::save_config();
  const std::optional<std::vector<uint8_t>> text = qio::read_entire_file(&qio::g_ctx, config::CONFIG_PATH);
  ASSERT_TRUE(text.has_value());
  const std::string s(text->begin(), text->end());
  EXPECT_NE(s.find("export_warn_on_overwrite = false"), std::string::npos) << s;
  // Removed so that the disabled warning is not picked up by anything that loads the configuration
  // later.
  qio::remove_file(&qio::g_ctx, config::CONFIG_PATH);
}

}  // namespace
