// Opening, creating and saving projects, the project commands of a frame and
// the answers to their questions, over the real project files, a scripted
// file-dialog provider and stand-in programs that record their arguments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulation_model.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_menubar.h"
#include "graph/registry.h"
#include "project_fixture.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/dialog.h"
#include "qio/filesystem.h"
#include "qio/process.h"
#include "qts/context.h"
#include "qts/version.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"
#include "serialize/format.h"
#include "support/test_support.h"
#include "support/main_window/stand_in_parts.h"
#include "support/wait.h"
#include "support/ui/ui_harness.h"

namespace fs = std::filesystem;
using namespace flamelux2;

namespace {

// ------------------------------------------------------------ a scripted file dialog

struct Dialog_Call {
  std::string kind;  // "open" or "save"
  std::string title;
  std::string dir;
  std::string file;
  std::vector<qio::File_Filter> filters;
};

// The script and the record of one test's file dialogs. Tests push answers before they run a
// command and read `calls` afterwards, to see whether a dialog opened and what it was asked for.
struct Scripted_Dialogs {
  std::deque<std::optional<std::string>> answers;  // nullopt: cancelled
  std::vector<Dialog_Call> calls;
};
Scripted_Dialogs scripted;

// Serves both the open and the save dialog. The call is recorded before the answers are looked at,
// so a cancelled dialog still counts as shown. An empty queue acts like a cancel, and on a cancel
// `out` is left as it was.
bool answer(std::string kind, std::string_view title, std::string_view dir, std::string_view file,
            const std::vector<qio::File_Filter>& filters, std::string* out) {
  scripted.calls.push_back({std::move(kind), std::string(title), std::string(dir), std::string(file), filters});
  if (scripted.answers.empty()) return false;
  std::optional<std::string> a = scripted.answers.front();
  scripted.answers.pop_front();
  if (!a) return false;
  *out = *a;
  return true;
}

// Both file callbacks forward to answer() and differ in the kind they record. This table does not
// set `asks_before_replacing`; the test of a dialog that asks by itself copies the table and sets
// it there.
const qio::Dialog_Provider SCRIPTED_PROVIDER{
    .name = "scripted",
    .init = [](qio::Context*, void** user) {
      *user = nullptr;
      return true;
    },
    .fini = [](void*) {},
    .open_file = [](void*, std::string_view title, std::string_view dir, std::string_view file,
                    const std::vector<qio::File_Filter>& filters,
                    std::string* out) { return answer("open", title, dir, file, filters, out); },
    .save_file = [](void*, std::string_view title, std::string_view dir, std::string_view file,
                    const std::vector<qio::File_Filter>& filters,
                    std::string* out) { return answer("save", title, dir, file, filters, out); },
    .open_folder = nullptr,
};

// A file that cannot be opened gives an empty list, which differs from the one-line marker lists
// such as {"taken"}. Comparing with such a marker therefore also shows that the file still exists.
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool wait_for(const fs::path& path) {
  // Polls for the file's existence and says nothing of its content. recorder() suits this by
  // writing under a temporary name and renaming, so argv.txt is complete as soon as it can be
  // seen.
  return test_support::wait_until([&] { return fs::exists(path); });
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file can be loaded on the next line. Opening for output empties an existing file first.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ------------------------------------------------------------ the fixture

class Project_Actions : public Project_Test {
 protected:
  void SetUp() override {
    // The base fixture makes `project`, so it has to run before `current_project` can point to it.
    // What follows puts process-wide state back to a known start, since globals such as the queued
    // dialog and the preferences outlive a single test.
    Project_Test::SetUp();
    make_unedited();
    current_project = project;
    config::preferences = {};
    config::pending_window.clear();
    queued_dialog.reset();
    pending_action = nullptr;
    pending_open_path.clear();
    show_home_screen = true;
    app = {};
    g_app = &app;
    config::ui_context = ui.ctx;
    scripted = {};
    imported.clear();
    // A Camera node records what it was handed.
    main_window_parts.load_camera_node_backplate = [](graph::Node* node, std::string_view path) {
      imported.emplace_back(node, std::string(path));
    };
    {
      // The `_unlocked` call leaves the locking to its caller, so the mount mutex is held here.
      // The block ends, and with it the lock, before select_dialog_provider is called. The
      // provider chosen until then is noted for TearDown to put back.
      std::lock_guard lock(qio::g_ctx.mount_mutex);
      qio::register_dialog_unlocked(&qio::g_ctx, SCRIPTED_PROVIDER);
      saved_provider = qio::g_ctx.dialog_provider;
    }
    qio::select_dialog_provider(&qio::g_ctx, "scripted");
  }
  void TearDown() override {
    qio::g_ctx.dialog_provider = saved_provider;
    // A test may have replaced the project, so the pointer from SetUp can be stale by now. Passing
    // the current one to the base fixture frees the live project, and clearing `current_project`
    // leaves no second pointer to it.
    project = current_project;  // the fixture frees whatever is current now
    current_project = nullptr;
    g_app = nullptr;
    config::ui_context = nullptr;
    config::preferences = {};
    config::pending_window.clear();
    queued_dialog.reset();
    pending_action = nullptr;
    main_window_parts = stand_in_main_window_parts();
    Project_Test::TearDown();
  }

  // One undo commit with a new node: the project now has unsaved changes.
  void change() {
    graph::Node* n = graph::new_node(node_registry(), graph::type_of<nodes::Node_Ground>());
    ASSERT_TRUE(graph::add_node_without_selecting(current_project->graph, n));
    // The commit moves the undo version past the saved one, which makes the project count as
    // changed; adding the node alone is not the whole step. Called on an empty project it leaves
    // exactly one node, a number that later tests count on.
    undo::commit(&current_project->undo, current_project->graph);
    ASSERT_TRUE(project_has_unsaved_changes(current_project));
  }
  // A project file with `nodes` Ground nodes and the given settings.
  std::string write_project(std::string_view name, int nodes = 1, bool read_only = false, bool notes = false) {
    // Built apart from `current_project` and deleted once dumped, so writing a test file leaves
    // the open project and its undo state alone. The node count tells files apart later: a project
    // with 3 nodes can have come only from a file written with 3.
    Project* p = new_project_with_graph(graph::new_context(node_registry()));
    for (int i = 0; i < nodes; ++i) {
      graph::Node* n = graph::new_node(p->graph->registry, graph::type_of<nodes::Node_Ground>());
      EXPECT_TRUE(graph::add_node_without_selecting(p->graph, n));
    }
    p->settings.read_only = read_only;
    p->settings.show_notes_on_open = notes;
    const std::string file = path(name);
    EXPECT_TRUE(dump_project(p, file));
    delete_project(p);
    return file;
  }
  // Reads back a command that the code under test asked for through the UI context, such as
  // "center-graph" after a project was opened. A true result shows that the request was made, not
  // that anything carried it out.
  bool consumed(std::string_view command) { return qui::consume_shortcut(ui.ctx, command); }
  // Asks for a command without running it. Project commands take effect in the
  // handle_project_commands call that follows, so tests pair the two.
  void perform(std::string_view command) { qui::perform_shortcut(ui.ctx, command); }
  // With no dialog queued this gives an empty list, and dialog_title() an empty string. Case
  // tables can thus write {} or "" for "no dialog expected" without testing the optional first.
  std::vector<std::string> dialog_buttons() const { return queued_dialog ? queued_dialog->buttons : std::vector<std::string>{}; }
  std::string dialog_title() const { return queued_dialog ? queued_dialog->title : std::string(); }
  // A script that records its program name, arguments and one environment
  // variable, one a line, then waits for `go` (at most 5 s) and writes `done`.
  std::string recorder(std::string_view name) {
    const fs::path script = fs::path(dir) / name;
    // The folder is pasted in when the script is written, while $0, $@ and the variable are left
    // for the shell to expand when it runs. The rename from argv.tmp to argv.txt keeps a waiting
    // test from reading half the lines.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "d='" << dir << "'\n"
                          << "printf '%s\\n' \"$0\" \"$@\" \"env=$FLAMELUX_TEST_MARK\" > \"$d/argv.tmp\"\n"
                          << "mv \"$d/argv.tmp\" \"$d/argv.txt\"\n"
                          << "i=0; while [ ! -e \"$d/go\" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
                          << "touch \"$d/done\"\n";
    // A new file has no execute permission. Without this step the script could not be started
    // directly by its path, which is how the launch paths start it.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  // The child ran detached: it still waits after the call returned.
  void expect_detached_run(const std::vector<std::string>& argv) {
    // The order matters here. argv.txt shows that the child is running, and the absence of `done`
    // shows that it still waits. Only then is `go` written, and waiting for `done` lets the script
    // finish before a later step clears its files.
    ASSERT_TRUE(wait_for(fs::path(dir) / "argv.txt"));
    EXPECT_FALSE(fs::exists(fs::path(dir) / "done"));
    EXPECT_EQ(read_lines(fs::path(dir) / "argv.txt"), argv);
    std::ofstream(fs::path(dir) / "go").put('\n');
    EXPECT_TRUE(wait_for(fs::path(dir) / "done"));
  }

  // Static, so the callback set in SetUp can reach it without capturing the fixture. It outlives a
  // test for the same reason, and SetUp clears it.
  static inline std::vector<std::pair<graph::Node*, std::string>> imported;
  ui_harness::Harness ui;
  qui_sdl::App app{};
  int64_t saved_provider = 0;
};

// ------------------------------------------------------------ new projects

TEST_F(Project_Actions, ProjectNewAsksOnlyWithUnsavedChanges) {
  struct Case {
    bool changed;
    int answer;  // -1: no question expected
    bool replaced;
  };
  // Answers are button indexes: 0 Save, 1 Cancel, 2 Don't Save. With no change there is no
  // question and the project is replaced at once; {true, 1, false} cancels and keeps it; {true, 2,
  // true} drops the change and replaces it.
  const Case cases[] = {{false, -1, true}, {true, 1, false}, {true, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "changed " << c.changed << " answer " << c.answer);
    queued_dialog.reset();
    if (c.changed) change();
    Project* before = current_project;
    perform("project-new");
    // The command was only asked for so far; this call handles it and returns true because it
    // found one. With unsaved changes it stops at the question, and answer_dialog carries on from
    // there.
    EXPECT_TRUE(handle_project_commands(ui.ctx));
    if (c.answer < 0) {
      EXPECT_FALSE(queued_dialog);
    } else {
      ASSERT_TRUE(queued_dialog);
      EXPECT_EQ(queued_dialog->title, "Save Project");
      EXPECT_EQ(queued_dialog->message, "The current project has unsaved changes.");
      EXPECT_EQ(queued_dialog->icon, "popup_warning");
      EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Save", "Cancel", "Don't Save"}));
      EXPECT_EQ(current_project, before);  // nothing until the answer
      answer_dialog(c.answer);
    }
    EXPECT_EQ(current_project != before, c.replaced);
    if (c.replaced) {
      EXPECT_FALSE(project_has_unsaved_changes(current_project));
      EXPECT_TRUE(current_project->file_path.empty());
      // Replacing the project also asks for the graph view to be centred and the simulation to be
      // reset, so neither keeps showing the former project.
      EXPECT_TRUE(consumed("center-graph"));
      EXPECT_TRUE(consumed("hard-reset"));
    }
  }
}

TEST_F(Project_Actions, TemplateOrDefaultOrEmpty) {
  const std::string good = write_project("template.flare", 2);
  struct Case {
    std::string template_path;
    bool flag;
    bool failed_dialog;
    size_t nodes;
  };
  // Reading the rows: a template that loads gives its 2 nodes whichever way the flag is set. A
  // path to no file gives a dialog and an empty project. A blank path gives an empty project
  // without a dialog, since no template was asked for.
  const Case cases[] = {
      {good, false, false, 2},
      {good, true, false, 2},  // a template wins over the built-in project
      {path("missing.flare"), false, true, 0},
      {"", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.template_path);
    queued_dialog.reset();
    config::preferences.template_project = c.template_path;
    // Set again for each case because a new project hides the home screen. Without it the last
    // check would hold from the second case on, whatever the call did.
    show_home_screen = true;
    new_project_from_template(c.flag);
    EXPECT_EQ(dialog_title(), c.failed_dialog ? "Template Project" : "");
    if (c.failed_dialog) {
      EXPECT_EQ(queued_dialog->message, "The template project could not be loaded.");
      EXPECT_EQ(queued_dialog->detail, "The template project path can be changed in the preferences.");
      EXPECT_EQ(dialog_buttons(), std::vector<std::string>{"Okay"});
    }
    EXPECT_EQ(current_project->graph->nodes.size(), c.nodes);
    EXPECT_TRUE(current_project->file_path.empty());  // the template is never written back
    EXPECT_FALSE(show_home_screen);
  }
}

TEST_F(Project_Actions, NewProjectForATutorialClosesWindowsAndStartsIt) {
  // Draws both windows once so that they exist and are open. The checks below look them up by
  // label, and they tell the root window, which must stay open, from an ordinary one, which must
  // close.
  ui.frame([&] {
    for (std::string_view label : {"#root_window", "Project Notes"})
      if (qui::begin_window(ui.ctx, label, {0, 0, 200, 100}, {})) qui::end_window(ui.ctx);
  });
  change();
  const std::vector<qui_onboarding::Entry> tour{qui_onboarding::shortcut_step("center-graph"),
                                                qui_onboarding::click_step("graph")};
  // State left by a longer tour: step 5 would lie beyond the two steps of the new one, so starting
  // it has to go back to 0. The rectangle entry checks the opposite, that registered positions
  // outlive the change of tour.
  qui_onboarding::onboarding_state.current = 5;
  qui_onboarding::onboarding_state.rects["graph"] = {1, 2, 3, 4};
  show_onboarding_panel = true;
  Project* before = current_project;
  request_new_project(ui.ctx, tour);
  EXPECT_FALSE(qui::get_window(ui.ctx, "Project Notes", {})->open);
  EXPECT_TRUE(qui::get_window(ui.ctx, "#root_window", {})->open);
  EXPECT_EQ(dialog_title(), "Save Project");
  EXPECT_EQ(current_project, before);
  // The tour was handed over together with the request, before the question was answered. That it
  // is in place after this answer shows that it was held until the project could be replaced.
  answer_dialog(2);  // "Don't Save"
  EXPECT_NE(current_project, before);
  ASSERT_EQ(qui_onboarding::onboarding_state.steps.size(), 2u);
  EXPECT_EQ(qui_onboarding::onboarding_state.steps[1].rect, "graph");
  EXPECT_EQ(qui_onboarding::onboarding_state.current, 0);
  EXPECT_TRUE(qui_onboarding::onboarding_state.rects.contains("graph")) << "the registry is kept";
  // The onboarding state is process-wide and the fixture does not reset it, so the test empties it
  // before another one can see these steps.
  qui_onboarding::onboarding_state = {};
  EXPECT_FALSE(show_onboarding_panel);
  EXPECT_FALSE(show_home_screen);
}

// The guided tours' rows and the home screen ask for the new project while
// the root window draws them, inside its id scope: the main window stays.
TEST_F(Project_Actions, NewProjectAskedFromInsideTheRootWindowKeepsIt) {
  for (const bool ask : {false, true})
    ui.frame([&] {
      // The first pass opens both windows and the second makes the request between the root
      // window's begin and end. "Project Notes" is drawn again later in that same frame and must
      // still end up closed.
      if (qui::begin_window(ui.ctx, "#root_window", {0, 0, 200, 100}, {})) {
        if (ask) request_new_project(ui.ctx, {});
        qui::end_window(ui.ctx);
      }
      if (qui::begin_window(ui.ctx, "Project Notes", {0, 0, 100, 50}, {})) qui::end_window(ui.ctx);
    });
  EXPECT_TRUE(qui::get_window(ui.ctx, "#root_window", {})->open);
  EXPECT_FALSE(qui::get_window(ui.ctx, "Project Notes", {})->open);
}

// ------------------------------------------------------------ opening

// A running export holds the nodes it exports: a project opened (or
// dropped) while it runs ends it first, while those nodes still exist.
TEST_F(Project_Actions, OpeningAProjectWhileAnExportRunsEndsTheExportFirst) {
  const std::string other = path("other.flare");
  {
    Project* p = new_project_with_graph(graph::new_context(node_registry()));
    ASSERT_TRUE(dump_project(p, other));
    delete_project(p);
  }
  graph::Node* exported = add<nodes::Node_Render>();
  // Saved with the node: nothing to ask about.
  undo::commit(&project->undo, project->graph);
  // Matching the saved version to the undo version marks the project as saved. Otherwise
  // open_project would stop at the unsaved-changes question and the export would not be reached.
  project->saved_version = project->undo.version;
  export_state = {};
  export_state.running = true;
  export_state.image_nodes = {exported};
  struct Seen {
    int cancels = 0;
    bool node_still_in_the_project = false;
  };
  // Static because the hook below captures nothing and can reach only data of static lifetime. It
  // is cleared on the next line so that a repeated run in one process starts from zero.
  static Seen seen;
  seen = {};
  const Cmdline_Export_Hooks saved = cmdline_export_hooks;
  // Takes the place of the real cancel and looks at the moment it is called. If the exported node
  // is found in the current project's graph, the project has not been swapped yet. Clearing the
  // state is what makes `running` false for the last check.
  cmdline_export_hooks.export_cancel = [](Export_State* state) {
    seen.cancels++;
    const auto& nodes = current_project->graph->nodes;
    seen.node_still_in_the_project =
        !state->image_nodes.empty() && std::find(nodes.begin(), nodes.end(), state->image_nodes[0]) != nodes.end();
    *state = {};
  };
  Project* before = current_project;
  open_project(other);
  // Put back right after the one call that needs it, ahead of the assertions, so the replaced hook
  // does not stay behind for other tests.
  cmdline_export_hooks = saved;
  EXPECT_NE(current_project, before);
  EXPECT_EQ(seen.cancels, 1);
  EXPECT_TRUE(seen.node_still_in_the_project);
  EXPECT_FALSE(export_state.running);
}

TEST_F(Project_Actions, OpenWithUnsavedChanges) {
  struct Case {
    const char* name;
    int answer;
    bool has_path;
    bool read_only;
    std::optional<std::string> save_as;  // the save dialog's answer
    bool opened;
    std::vector<std::string> next_buttons;  // of the dialog after the answer
  };
  // Answer 0 leads to different ends. With a path it saves in place and opens; without one the
  // save dialog decides. A cancelled dialog or a read-only project stops the opening, and the
  // read-only row also brings the dialog with "Save Copy".
  const Case cases[] = {
      {"cancel", 1, false, false, std::nullopt, false, {}},
      {"don't save", 2, false, false, std::nullopt, true, {}},
      {"save without a path, dialog cancelled", 0, false, false, std::nullopt, false, {}},
      {"save without a path, saved", 0, false, false, "saved_as.flare", true, {}},
      {"save in place", 0, true, false, std::nullopt, true, {}},
      {"save read-only", 0, true, true, std::nullopt, false, {"Save Copy", "Dismiss"}},
  };
  const std::string target = write_project("target.flare", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_project_from_template(false);
    change();
    // The case's index goes into the name, own_0.flare to own_5.flare. A file written by an
    // earlier case therefore cannot pass for one written by this case in the fs::exists check
    // below.
    const std::string own = path(std::string("own_") + std::to_string(&c - cases) + ".flare");
    if (c.has_path) current_project->file_path = own;
    current_project->settings.read_only = c.read_only;
    scripted = {};
    if (c.save_as) scripted.answers.push_back(path(*c.save_as));
    queued_dialog.reset();
    Project* before = current_project;
    open_project(target);
    ASSERT_EQ(dialog_title(), "Save Project");
    EXPECT_EQ(current_project, before);
    answer_dialog(c.answer);
    EXPECT_EQ(current_project != before, c.opened);
    if (c.opened) {
      EXPECT_EQ(current_project->file_path, target);
      EXPECT_EQ(current_project->graph->nodes.size(), 3u);
    } else {
      EXPECT_TRUE(project_has_unsaved_changes(current_project));  // the changes stay
    }
    // The save came first: the file it wrote holds the old project's node.
    const bool saved = c.answer == 0 && c.opened;
    // The file a save would go to. For the cancelled dialog this is the case's own path, which was
    // never given to the project, so the check shows that nothing was written there either.
    const std::string written = c.save_as ? path(*c.save_as) : own;
    EXPECT_EQ(fs::exists(written), saved);
    if (saved) {
      Load_Result back = load_project_from_file(written);
      ASSERT_NE(back.project, nullptr);
      // One node is the old project's, added by change(), while the target holds three. A count of
      // 1 thus proves that the save took place before the project was replaced.
      EXPECT_EQ(back.project->graph->nodes.size(), 1u);
      delete_project(back.project);
    }
    // The save dialog is due just when Save was chosen and the project has no file yet. In the
    // read-only case the path is set, so no file dialog appears.
    EXPECT_EQ(scripted.calls.size(), c.answer == 0 && !c.has_path ? 1u : 0u);
    EXPECT_EQ(dialog_buttons(), c.next_buttons);
  }
}

TEST_F(Project_Actions, OpenWithoutPathAsksForTheFile) {
  const std::string target = write_project("chosen.flare", 2);
  current_project->file_path = path("current.flare");
  // Two answers for two rounds of the same command: the first is cancelled and must leave the
  // project alone, the second picks the file. answer() takes them from the front, in this order.
  scripted.answers = {std::nullopt, target};
  perform("project-open");
  ASSERT_TRUE(handle_project_commands(ui.ctx));
  ASSERT_EQ(scripted.calls.size(), 1u);
  EXPECT_EQ(scripted.calls[0].kind, "open");
  EXPECT_EQ(scripted.calls[0].title, "Open Flamelux Project");
  // The dialog is offered the open project's file name without its folder, so the expected text is
  // shorter than the path set above.
  EXPECT_EQ(scripted.calls[0].file, "current.flare");
  ASSERT_EQ(scripted.calls[0].filters.size(), 1u);
  EXPECT_EQ(scripted.calls[0].filters[0].name, "Project Files");
  EXPECT_EQ(scripted.calls[0].filters[0].spec, std::vector<std::string>{"flare"});
  EXPECT_EQ(current_project, project);  // cancelled: unchanged

  perform("project-open");
  ASSERT_TRUE(handle_project_commands(ui.ctx));
  EXPECT_EQ(current_project->file_path, target);
  EXPECT_EQ(current_project->graph->nodes.size(), 2u);
}

TEST_F(Project_Actions, OpeningSetsRecentNotesAndTheAutosaveClock) {
  const std::string a = write_project("a.flare", 1, false, true);
  const std::string b = write_project("b.flare");
  config::last_autosave_time = 0;
  // Whole seconds, rounded down. The autosave time is taken later from the same kind of clock, so
  // comparing with >= holds even when both fall within one second.
  const auto now = double(std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  ASSERT_TRUE(open_project_internal(a));
  EXPECT_EQ(config::pending_window, "Project Notes");
  EXPECT_GE(config::last_autosave_time, now);
  EXPECT_FALSE(show_home_screen);
  EXPECT_TRUE(consumed("center-graph"));
  EXPECT_TRUE(consumed("hard-reset"));
  EXPECT_EQ(config::preferences.last_directories[size_t(config::Last_Directory_Type::Project)], dir);

  config::pending_window.clear();
  ASSERT_TRUE(open_project_internal(b));
  EXPECT_EQ(config::pending_window, "");
  ASSERT_TRUE(open_project_internal(a));
  // The newest entry is last and a path appears once. Opening a, b and then a again moves a to the
  // end, which gives {b, a} and not {a, b, a}.
  EXPECT_EQ(config::preferences.recent_projects, (std::vector<std::string>{b, a}));

  // A virtual path is kept as the host file it names; the dialogs keep
  // starting in the virtual directory.
  const fs::path host = fs::path(dir) / "virtual_open.flare";
  fs::copy_file(b, host, fs::copy_options::overwrite_existing);
  bool opened = false;
  {
    // The mount exists just for this call. The checks come after it is gone, so the path kept in
    // the project has to be one that works without it.
    const Exe_Mount_On exe(dir);
    opened = open_project_internal("exe://virtual_open.flare");
  }
  ASSERT_TRUE(opened);
  EXPECT_EQ(current_project->file_path, host.string());
  EXPECT_EQ(config::preferences.recent_projects.back(), host.string());
  EXPECT_EQ(config::preferences.last_directories[size_t(config::Last_Directory_Type::Project)], "exe://.");
}

// A project chosen in a frame nested in the render step (a recent project,
// the home screen) replaces the current one only once the step is done: the
// step works on the current project until then.
TEST_F(Project_Actions, ProjectOpenedInANestedFrameIsOpenedAfterTheStep) {
  const std::string a = write_project("a.flare", 2);
  current_project->file_path = "/projects/current.flare";
  // Set by hand to act as a frame drawn inside the render step. Two such frames pass without the
  // project changing, the one that asked and the one after; the first frame with the flag cleared
  // carries the request out.
  ui.ctx->nested_frame = true;
  ui.frame([&] { open_project(a); });
  ui.frame([] {});
  EXPECT_EQ(current_project->file_path, "/projects/current.flare");
  ui.ctx->nested_frame = false;
  ui.frame([] {});
  EXPECT_EQ(current_project->file_path, a);
  EXPECT_EQ(current_project->graph->nodes.size(), 2u);
}

TEST_F(Project_Actions, LoadFailuresLeaveTheProjectAndSayWhy) {
  const std::string good = write_project("good.flare");
  const std::vector<uint8_t> good_bytes = read_bytes(good);
  std::vector<uint8_t> bytes = good_bytes;
  // A stored type this build does not know, same length: the node is left out.
  const std::string_view known = "Node_Ground", unknown = "Node_Grxund";
  for (size_t i = 0; i + known.size() <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, known.data(), known.size()) == 0)
      std::memcpy(bytes.data() + i, unknown.data(), unknown.size());
  // The edit above changed the content, so the stored checksum no longer fits. With the field set
  // to zero the loader goes on to the unknown type, as the first case expects, and does not stop
  // at a checksum mismatch as flipped.flare does.
  std::memset(bytes.data() + offsetof(serialize::Header, hash), 0, 4);
  write_bytes(path("unknown.flare"), bytes);
  std::ofstream(path("garbage.flare")) << "not a project";
  std::vector<uint8_t> noise(4096);
  // Plain arithmetic, so the bytes are the same in each run and a failure can be repeated. The
  // product is formed before the shift: i = 0 gives byte 0, and i = 1 gives 2654435761 >> 13 =
  // 324027, whose low byte is 187.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 2654435761u >> 13);
  write_bytes(path("noise.flare"), noise);
  // Two ways to be too short: the first copy has its header but lacks the last 7 bytes, the second
  // stops after 20 bytes. Both must be reported as truncated.
  write_bytes(path("truncated.flare"), std::vector<uint8_t>(good_bytes.begin(), good_bytes.end() - 7));
  write_bytes(path("short_header.flare"), std::vector<uint8_t>(good_bytes.begin(), good_bytes.begin() + 20));
  std::vector<uint8_t> flipped = good_bytes;
  // Turns one bit of the last byte. The length and the header stay valid, so the checksum is what
  // can reveal the damage.
  flipped.back() ^= 0x10;
  write_bytes(path("flipped.flare"), flipped);
  std::ofstream(path("empty.flare")).flush();

  struct Case {
    std::string file;
    bool opened;
    std::string title;
    std::string message;
    std::string words;  // what the detail says is wrong
  };
  // Only the first row opens: a node of an unknown type is left out and the rest is kept, with a
  // dialog that lists the issue. The others keep the current project, and each names its cause in
  // words.
  const Case cases[] = {
      {path("unknown.flare"), true, "Issues when loading project",
       "The project was loaded but some issues were encountered", "unknown type: Node_Grxund"},
      {path("garbage.flare"), false, "Project Load Error", "Unable to load the project",
       "Error: this is not a Flamelux project."},
      {path("noise.flare"), false, "Project Load Error", "Unable to load the project",
       "Error: this is not a Flamelux project."},
      {path("truncated.flare"), false, "Project Load Error", "Unable to load the project",
       "Error: the file is truncated."},
      {path("short_header.flare"), false, "Project Load Error", "Unable to load the project",
       "Error: the file is truncated."},
      {path("flipped.flare"), false, "Project Load Error", "Unable to load the project",
       "Error: the file is damaged (checksum mismatch)."},
      {path("empty.flare"), false, "Project Load Error", "Unable to load the project", "Error: the file is empty."},
      {path("absent.flare"), false, "Project Load Error", "Unable to load the project",
       "Error: the file cannot be read (No such file or directory)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    queued_dialog.reset();
    Project* before = current_project;
    // The result and the project pointer have to agree. A failed load that had already swapped or
    // freed the current project would show in the line after this one.
    EXPECT_EQ(open_project_internal(c.file), c.opened);
    EXPECT_EQ(current_project != before, c.opened);
    ASSERT_TRUE(queued_dialog);
    EXPECT_EQ(queued_dialog->title, c.title);
    EXPECT_EQ(queued_dialog->message, c.message);
    EXPECT_NE(queued_dialog->detail.find(c.words), std::string::npos) << queued_dialog->detail;
    if (c.opened) {
      EXPECT_EQ(dialog_buttons(), std::vector<std::string>{"Continue"});
    } else {
      EXPECT_EQ(queued_dialog->icon, "popup_error");
      EXPECT_NE(queued_dialog->detail.find("The project \"" + c.file + "\" was unable to load."), std::string::npos);
      EXPECT_EQ(dialog_buttons(), std::vector<std::string>{"Okay"});
      // Internal names are for the log only.
      for (std::string_view name : {"Short_Read", "Invalid_Header", "Hash_Corruption", "Invalid_Path"})
        EXPECT_EQ(queued_dialog->detail.find(name), std::string::npos) << queued_dialog->detail;
    }
  }
}

// A file of a newer format is named as newer; it offers no older program.
TEST_F(Project_Actions, NewerFormatIsNamedAsNewer) {
  std::vector<uint8_t> bytes = read_bytes(write_project("base.flare"));
  for (const uint32_t version : {2u, 0xFFFFu}) {
    SCOPED_TRACE(version);
    // Overwrites just the version field and leaves the stored checksum alone. The expected message
    // is about the version, so that must be what gets reported for such a file. The values cover
    // the small number 2 and the much larger 0xFFFF.
    std::memcpy(bytes.data() + offsetof(serialize::Header, version), &version, 4);
    write_bytes(path("newer.flare"), bytes);
    queued_dialog.reset();
    Project* before = current_project;
    EXPECT_FALSE(open_project_internal(path("newer.flare")));
    EXPECT_EQ(current_project, before);
    ASSERT_EQ(dialog_title(), "Project Load Error");
    EXPECT_EQ(queued_dialog->message,
              "The project was made with a newer version of Flamelux and cannot be opened by this version.");
    EXPECT_NE(queued_dialog->detail.find(path("newer.flare")), std::string::npos);
    EXPECT_EQ(queued_dialog->detail.find("earlier"), std::string::npos);
    EXPECT_EQ(queued_dialog->icon, "popup_error");
    EXPECT_EQ(dialog_buttons(), std::vector<std::string>{"Okay"});
  }
}

// ------------------------------------------------------------ an older version's file

TEST_F(Project_Actions, OldFormatOffersTheOlderProgramWithTheAbsolutePath) {
  std::vector<uint8_t> bytes = read_bytes(write_project("base.flare"));
  const uint32_t old_version = 0;
  // Version 0 is below any version the loader accepts here, which turns a valid current file into
  // one of an earlier format without a need for real old data.
  std::memcpy(bytes.data() + offsetof(serialize::Header, version), &old_version, 4);
  // A name that would read as an option if it were passed as it was typed.
  write_bytes(path("-old.flare"), bytes);
  const std::string script = recorder("old-flamelux");

  struct Case {
    const char* name;
    std::string old_path;                // the preference
    std::optional<std::string> browsed;  // the Browse dialog's answer
    int answer;
    std::string button;
    bool runs;
  };
  // A preference that names an existing program offers "Launch". A path to nothing, or a blank
  // one, offers "Browse", and the program picked there is started and remembered. Cancelling the
  // dialog or pressing "Dismiss" (0) starts nothing.
  const Case cases[] = {
      {"launch", script, std::nullopt, 1, "Launch", true},
      {"browse", path("gone/old-flamelux"), script, 1, "Browse", true},
      {"browse cancelled", "", std::nullopt, 1, "Browse", false},
      {"dismiss", script, std::nullopt, 0, "Launch", false},
  };
  // Makes the test folder the working directory so that "-old.flare" can be opened by its bare
  // name. The destructor puts the former directory back, also when an ASSERT leaves the test
  // early.
  struct In_Directory {
    fs::path before = fs::current_path();
    explicit In_Directory(const fs::path& d) { fs::current_path(d); }
    ~In_Directory() { fs::current_path(before); }
  } in_dir(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder's files from the case before would satisfy the checks of this one: an old `go`
    // would let the script run through at once, and an old argv.txt would look like a start.
    for (const char* f : {"argv.txt", "go", "done"}) fs::remove(fs::path(dir) / f);
    config::preferences.old_flamelux_path = c.old_path;
    scripted = {};
    scripted.answers.push_back(c.browsed);
    app.quit = false;
    queued_dialog.reset();
    Project* before = current_project;
    EXPECT_FALSE(open_project_internal("-old.flare"));
    EXPECT_EQ(current_project, before);
    ASSERT_EQ(dialog_title(), "Project Load Error");
    EXPECT_EQ(queued_dialog->message,
              "The project was made with an earlier version of Flamelux and is incompatible with the current version.");
    EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Dismiss", c.button}));
    EXPECT_NE(queued_dialog->detail.find("Click the " + c.button + " button"), std::string::npos);
    answer_dialog(c.answer);
    if (c.button == "Browse" && c.answer == 1) {
      ASSERT_EQ(scripted.calls.size(), 1u);
      EXPECT_EQ(scripted.calls[0].title, "Open Flamelux");
      EXPECT_TRUE(scripted.calls[0].filters.empty());  // every program can be picked
    }
    EXPECT_EQ(app.quit, c.runs);
    if (c.runs) {
      EXPECT_EQ(config::preferences.old_flamelux_path, script);
      // The lines follow the recorder's order: program, arguments, variable. The project is passed
      // with its full path, so its leading dash cannot be taken for an option. "env=" is blank
      // because nothing set the variable in this test.
      expect_detached_run({script, dir + "/-old.flare", "env="});
    } else {
      // A start that should not happen gives no event to wait for. The pause leaves a wrongly
      // started script time to write argv.txt before its absence is checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(fs::exists(fs::path(dir) / "argv.txt"));
    }
  }
}

// ------------------------------------------------------------ saving

TEST_F(Project_Actions, SaveAsAndReadOnlyCopies) {
  struct Case {
    const char* name;
    bool read_only_before;
    bool copy;  // "Save Read-Only Copy" instead of "Save As"
    std::optional<std::string> chosen;
    bool written;
    bool read_only_after;
    bool file_read_only;
  };
  // Save As makes the chosen file the project's own and drops the read-only setting, but only once
  // it is written: a cancel or a failed write leaves the setting on. A read-only copy marks the
  // written file and leaves the open project as it was.
  const Case cases[] = {
      {"save as of a read-only project", true, false, "as_ro.flare", true, false, false},
      {"save as cancelled stays read-only", true, false, std::nullopt, false, true, false},
      {"save as cancelled", false, false, std::nullopt, false, false, false},
      {"save as that cannot write", true, false, "no/such/dir/x.flare", false, true, false},
      {"read-only copy", false, true, "copy.flare", true, false, true},
      {"read-only copy of a read-only project", true, true, "copy_ro.flare", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_project_from_template(false);
    change();
    current_project->file_path = path("own.flare");
    current_project->settings.read_only = c.read_only_before;
    config::preferences.recent_projects.clear();
    scripted = {};
    scripted.answers.push_back(c.chosen ? std::optional(path(*c.chosen)) : std::nullopt);
    // The two flags are opposites in this test: the first asks for the read-only copy, the second
    // for Save As. Both ways open the save dialog, which the next line checks.
    EXPECT_EQ(save_project_internal(c.copy, !c.copy), c.written);
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].title, "Save Project File");
    EXPECT_EQ(scripted.calls[0].file, "own.flare");
    EXPECT_EQ(current_project->settings.read_only, c.read_only_after);
    // A project takes over a file when it was written and is not a copy. The path, the unsaved
    // state and the recent list all follow from this one value, so a copy must leave all three
    // untouched.
    const bool adopted = c.written && !c.copy;
    EXPECT_EQ(current_project->file_path, adopted ? path(*c.chosen) : path("own.flare"));
    EXPECT_EQ(project_has_unsaved_changes(current_project), !adopted);
    EXPECT_EQ(config::preferences.recent_projects.size(), adopted ? 1u : 0u);
    if (c.written) {
      Load_Result back = load_project_from_file(path(*c.chosen));
      ASSERT_NE(back.project, nullptr);
      EXPECT_EQ(back.project->settings.read_only, c.file_read_only);
      delete_project(back.project);
    }
  }
}

TEST_F(Project_Actions, SaveCommands) {
  struct Case {
    const char* command;
    std::string file_path;                // the project's before
    std::vector<std::string> existing;    // files present before
    std::optional<std::string> chosen;    // the save dialog's answer
    std::string expected_path;            // the project's after ("" : none)
  };
  // Incrementing looks for a free number: scene_01 leads to scene_02, which exists, so the result
  // is scene_03. Without a file to count from, both Save and the increment fall back to the save
  // dialog, and a cancel there leaves the project without a file.
  const Case cases[] = {
      {"project-save", "in_place.flare", {}, std::nullopt, "in_place.flare"},
      {"project-save", "", {}, "named.flare", "named.flare"},
      {"project-save", "", {}, std::nullopt, ""},
      {"project-save-as", "first.flare", {}, "second.flare", "second.flare"},
      {"project-increment-and-save", "scene_01.flare", {"scene_02.flare"}, std::nullopt, "scene_03.flare"},
      {"project-increment-and-save", "", {}, "fresh.flare", "fresh.flare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " " << c.file_path);
    new_project_from_template(false);
    change();
    current_project->file_path = c.file_path.empty() ? "" : path(c.file_path);
    for (const std::string& f : c.existing) std::ofstream(path(f)) << "taken";
    scripted = {};
    // Queued for each case, even where the command should open no dialog. A dialog opened by
    // mistake would get a cancel or another name, and the path check below would then fail.
    scripted.answers.push_back(c.chosen ? std::optional(path(*c.chosen)) : std::nullopt);
    perform(c.command);
    ASSERT_TRUE(handle_project_commands(ui.ctx));
    const std::string expected = c.expected_path.empty() ? "" : path(c.expected_path);
    EXPECT_EQ(current_project->file_path, expected);
    EXPECT_EQ(project_has_unsaved_changes(current_project), expected.empty());
    if (!expected.empty()) {
      EXPECT_TRUE(fs::exists(expected));
      EXPECT_EQ(config::preferences.recent_projects.back(), expected);
    }
    // The files that were there hold a marker and not a project. Finding it unchanged shows that
    // the increment skipped the taken name and did not write over it.
    for (const std::string& f : c.existing) EXPECT_EQ(read_lines(path(f)), std::vector<std::string>{"taken"});
  }
}

// A save dialog answered with a file that is there: the program asks
// whether to replace it, unless the dialog asked itself. "Replace" writes
// the project there and makes it the project's file; "Cancel" (or Escape)
// writes nothing and leaves the project as it was. Save As, the Save of the
// unsaved-changes question (whose action follows only a written file), and
// the read-only copy all ask.
TEST_F(Project_Actions, SavingOverAFileThatIsThereAsksFirst) {
  struct Case {
    const char* name;
    bool from_question;  // "Save" on the unsaved-changes question of a new project
    bool copy;           // "Save Read-Only Copy"
    int answer;          // 0 "Replace", 1 "Cancel"
  };
  const Case cases[] = {
      {"save as, replaced", false, false, 0},
      {"save as, cancelled", false, false, 1},
      {"the question's save, replaced", true, false, 0},
      {"the question's save, cancelled", true, false, 1},
      {"read-only copy, replaced", false, true, 0},
  };
  // Static so that the action passed to ask_to_save_changes can count without a capture. It is set
  // to zero for each case because the value carries over.
  static int actions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_project_from_template(false);
    change();
    const std::string own = c.from_question ? "" : path("own.flare");
    current_project->file_path = own;
    const std::string taken = path("taken.flare");
    std::ofstream(taken) << "taken";
    queued_dialog.reset();
    actions = 0;
    scripted = {};
    scripted.answers.push_back(taken);
    if (c.from_question) {
      // The longer way to the same question: Save on the unsaved-changes dialog, then the file
      // dialog with the taken name, then "Replace" or "Cancel". The action stands for whatever
      // waited on the save and must not run before a file is written.
      ask_to_save_changes([] { ++actions; });
      answer_dialog(0);
    } else {
      // False here means "not written yet", not that the save failed. The write waits for the
      // answer to the question that is now queued.
      EXPECT_FALSE(save_project_internal(c.copy, !c.copy));
    }
    ASSERT_EQ(dialog_title(), "Save Project");
    EXPECT_EQ(queued_dialog->message, "\"taken.flare\" already exists.");
    EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Replace", "Cancel"}));
    EXPECT_EQ(read_lines(taken), std::vector<std::string>{"taken"}) << "nothing is written before the answer";
    EXPECT_EQ(actions, 0);
    answer_dialog(c.answer);
    const bool replaced = c.answer == 0;
    const bool adopted = replaced && !c.copy;
    // Both sides are truth values: the marker is still there exactly when the file was not
    // replaced. The block below then loads the replaced file, to see that it is a project and not
    // just different bytes.
    EXPECT_EQ(read_lines(taken) == std::vector<std::string>{"taken"}, !replaced);
    if (replaced) {
      Load_Result back = load_project_from_file(taken);
      ASSERT_NE(back.project, nullptr);
      EXPECT_EQ(back.project->settings.read_only, c.copy);
      delete_project(back.project);
    }
    EXPECT_EQ(current_project->file_path, adopted ? taken : own);
    EXPECT_EQ(project_has_unsaved_changes(current_project), !adopted);
    // The action runs once, and only for the question that ended in a written file. Of the five
    // cases that is "the question's save, replaced"; when cancelled there, the action is dropped.
    EXPECT_EQ(actions, c.from_question && replaced ? 1 : 0);
    EXPECT_EQ(dialog_title(), "");
    fs::remove(taken);
  }
}

// A dialog that asks itself before it answers a file that is there (a
// desktop tool's own overwrite question) is not asked about again.
TEST_F(Project_Actions, ADialogThatAskedItselfIsNotAskedAgain) {
  // A copy of the table under a second name, so the two providers can be registered side by side
  // and picked by name. TearDown puts back the provider in use before SetUp, which covers this one
  // as well.
  qio::Dialog_Provider asking = SCRIPTED_PROVIDER;
  asking.name = "scripted-asking";
  asking.asks_before_replacing = true;
  {
    std::lock_guard lock(qio::g_ctx.mount_mutex);
    qio::register_dialog_unlocked(&qio::g_ctx, asking);
  }
  qio::select_dialog_provider(&qio::g_ctx, "scripted-asking");
  change();
  const std::string taken = path("taken.flare");
  std::ofstream(taken) << "taken";
  scripted.answers.push_back(taken);
  // In contrast to the test above, the result is true at once: the file is written within the call
  // and no dialog is queued, though the name was taken.
  EXPECT_TRUE(save_project_internal(false, true));
  EXPECT_EQ(dialog_title(), "");
  EXPECT_EQ(current_project->file_path, taken);
  EXPECT_NE(read_lines(taken), std::vector<std::string>{"taken"});
}

TEST_F(Project_Actions, ReadOnlyProjectIsNeverOverwritten) {
  const std::string own = path("protected.flare");
  // The content is a plain marker, so any write to this path, even of an identical project, would
  // show when the lines are read back.
  std::ofstream(own) << "original";
  current_project->file_path = own;
  current_project->settings.read_only = true;
  change();

  perform("project-save");
  ASSERT_TRUE(handle_project_commands(ui.ctx));
  ASSERT_EQ(dialog_title(), "Save Project");
  EXPECT_EQ(queued_dialog->message, "This project was set to read-only to prevent accidental overwrite");
  EXPECT_EQ(queued_dialog->detail,
            "Click \"Save Copy\" below to make a copy of the project which can be saved to normally");
  EXPECT_EQ(queued_dialog->icon, "popup_file_warning");
  EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Save Copy", "Dismiss"}));
  EXPECT_EQ(read_lines(own), std::vector<std::string>{"original"});

  // "Save" on the question of "project-new": the read-only dialog instead,
  // and no new project.
  Project* before = current_project;
  perform("project-new");
  ASSERT_TRUE(handle_project_commands(ui.ctx));
  // "Save" meets the read-only setting, and that replaces the question with the read-only dialog.
  // The waiting "project-new" must end there, since nothing was saved.
  answer_dialog(0);
  EXPECT_EQ(current_project, before);
  EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Save Copy", "Dismiss"}));
  EXPECT_EQ(read_lines(own), std::vector<std::string>{"original"});

  // "Save Copy" runs Save As in the frame's command handling.
  answer_dialog(0);
  // The file name can still be queued after the button was answered, because the button only asks
  // for Save As. The save dialog opens in the handle_project_commands call below.
  scripted.answers.push_back(path("copy.flare"));
  ASSERT_TRUE(handle_project_commands(ui.ctx));
  EXPECT_EQ(current_project->file_path, path("copy.flare"));
  EXPECT_FALSE(current_project->settings.read_only);
  EXPECT_EQ(read_lines(own), std::vector<std::string>{"original"});
}

// A save that cannot be written says so, naming the file and the reason in
// words; the work stays unsaved and the project keeps its file.
TEST_F(Project_Actions, FailedSavesSayWhichFileAndWhy) {
  struct Case {
    const char* name;
    std::string own;                    // the project's file ("": none, Save As)
    std::optional<std::string> chosen;  // the save dialog's answer
    void (*prepare)(const std::string& target);
    std::string reason;
  };
  const Case cases[] = {
      {"a folder that is gone", path("gone/shot.flare"), std::nullopt,
       [](const std::string& target) {
         // Making the folder and then removing it ensures that it is absent, whatever was there
         // before, while the path itself remains well formed.
         fs::create_directories(fs::path(target).parent_path());
         fs::remove_all(fs::path(target).parent_path());
       },
       "the folder does not exist"},
      {"a read-only file", path("locked.flare"), std::nullopt,
       [](const std::string& target) {
         std::ofstream(target) << "original";
         fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       "the file is read-only"},
      {"a folder in the file's place", path("folder.flare"), std::nullopt,
       [](const std::string& target) { fs::create_directories(target); }, "a folder is in the way"},
      {"Save As into a folder that is gone", "", path("missing/new.flare"), [](const std::string&) {},
       "the folder does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_project_from_template(false);
    change();
    current_project->file_path = c.own;
    // The file the message has to name: the project's own, or for a project without one the name
    // chosen in the save dialog, since "project-save" then turns into Save As.
    const std::string target = c.own.empty() ? *c.chosen : c.own;
    c.prepare(target);
    scripted = {};
    scripted.answers.push_back(c.chosen);
    queued_dialog.reset();
    perform("project-save");
    ASSERT_TRUE(handle_project_commands(ui.ctx));
    ASSERT_EQ(dialog_title(), "Project Save Error");
    EXPECT_EQ(queued_dialog->icon, "popup_error");
    // The detail must hold the quoted path and the reason together, as in \"<path>\": the folder
    // does not exist. Finding the two apart would not show that the reason belongs to this file.
    EXPECT_NE(queued_dialog->detail.find("\"" + target + "\": " + c.reason + "."), std::string::npos)
        << queued_dialog->detail;
    EXPECT_EQ(dialog_buttons(), std::vector<std::string>{"Okay"});
    EXPECT_EQ(current_project->file_path, c.own);
    EXPECT_TRUE(project_has_unsaved_changes(current_project));
    const std::optional<Project_Title> title = project_title_of(current_project);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->state, " (Edited)");
    // True for the locked file alone. The missing folders hold no such file and folder.flare is a
    // directory. The failed save must leave the old content whole, neither emptied nor cut short.
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(read_lines(target), std::vector<std::string>{"original"});
    }
  }
}

// "Save" in the quit question that cannot write keeps the program open and
// says why, in place of the question.
TEST_F(Project_Actions, QuitWhoseSaveFailsStaysOpenAndSaysWhy) {
  change();
  // The folder "vanished" is not created, so the save fails for a reason that does not depend on
  // the rights of the user who runs the test.
  const std::string target = path("vanished/shot.flare");
  current_project->file_path = target;
  qui_sdl::App quitting{};
  request_quit(&quitting);
  ASSERT_EQ(dialog_title(), "Save Project");
  answer_dialog(0);
  // Quitting was waiting on the save. As the save failed, the quit is dropped, and the error takes
  // the place of the question that has just been answered.
  EXPECT_FALSE(quitting.quit);
  ASSERT_EQ(dialog_title(), "Project Save Error");
  EXPECT_NE(queued_dialog->detail.find(target), std::string::npos);
  EXPECT_NE(queued_dialog->detail.find("the folder does not exist"), std::string::npos);
  EXPECT_TRUE(project_has_unsaved_changes(current_project));
  EXPECT_TRUE(keep_recovery_file_at_exit());
}

// A quit while a post-export command runs (an encode, an upload) asks
// first, while the window is there, and never cuts the command short
// unasked: "Cancel" stays, "Quit When Done" quits once it has ended by
// itself, "Stop and Quit" stops it and quits.
TEST_F(Project_Actions, QuitWhileAPostExportCommandRunsAsksFirst) {
  struct Case {
    int button;
    bool quits_at_once, quits_once_ended;
  };
  // The columns are the button, whether the program quits at once, and whether it has quit after
  // the command's end. Cancel (1) gives neither, Quit When Done (0) just the second, and Stop and
  // Quit (2) both.
  const Case cases[] = {{1, false, false}, {0, false, true}, {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const fs::path go = fs::path(dir) / ("go" + std::to_string(c.button));
    const fs::path done = fs::path(dir) / ("done" + std::to_string(c.button));
    // The command loops until the test creates `go` and then touches `done`, so the test decides
    // when it ends. The timeout bounds it to 120 seconds if the test stops before that.
    run_post_export_command(nullptr, "timeout 120 sh -c 'while [ ! -e " + go.string() + " ]; do sleep 0.05; done'; touch " +
                                         done.string());
    ASSERT_TRUE(post_export_commands_running());
    qui_sdl::App quitting{};
    request_quit(&quitting);
    EXPECT_FALSE(quitting.quit);
    ASSERT_EQ(dialog_title(), "Post-Export Command");
    EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Quit When Done", "Cancel", "Stop and Quit"}));
    answer_dialog(c.button);
    EXPECT_EQ(quitting.quit, c.quits_at_once);
    // Called while the command may still run: for Quit When Done it must not quit early. The same
    // call is repeated after the command's end, where the result is expected to change.
    quit_once_post_export_commands_ended();
    EXPECT_EQ(quitting.quit, c.quits_at_once);
    if (c.button != 2) {
      EXPECT_TRUE(post_export_commands_running());  // nothing cut it short
      std::ofstream(go) << "";
    }
    // The limit of 150 seconds is longer than the command's own 120, so a slow run ends by itself
    // before this wait gives up.
    EXPECT_TRUE(test_support::wait_until([] { return !post_export_commands_running(); }, std::chrono::seconds(150)));
    wait_for_post_export_commands();
    quit_once_post_export_commands_ended();
    EXPECT_EQ(quitting.quit, c.quits_once_ended);
    EXPECT_EQ(fs::exists(done), c.button != 2);  // a stopped command never reached its last step
    dismiss_post_export_report();
  }
  // With no command running, a quit asks nothing.
  queued_dialog.reset();
  // A fresh App, so a `quit` of true can come only from this request and not from the last case
  // above.
  qui_sdl::App quitting{};
  request_quit(&quitting);
  EXPECT_TRUE(quitting.quit);
  EXPECT_EQ(dialog_title(), "");
}

// The quit's answer about unsaved work ("Save", "Don't Save") holds for that
// quit and that work only. A quit then cancelled at the question about a
// running post-export command leaves nothing behind: the shutdown a signal
// brings keeps the recovery file of the unsaved work, and of an edit after
// the answers. "Quit When Done" quits once the command has ended, unless the
// project changed while it waited: then it asks again. "Stop and Quit" quits
// as it always did, letting the recovery file go.
TEST_F(Project_Actions, AQuitsAnswerHoldsForThatQuitAndThatWorkOnly) {
  struct Case {
    const char* name;
    int save_answer;     // to "Save Project": 0 Save, 2 Don't Save
    int command_answer;  // 0 Quit When Done, 1 Cancel, 2 Stop and Quit
    bool edit;           // an edit after both answers
    bool quits_at_once;
    bool kept;               // a signal's shutdown now keeps the recovery file
    bool asks_once_ended;    // the command's end brings "Save Project" again
    bool quits_once_ended;
  };
  // Take "don't save, quit when done, edit": the answers do not quit at once, the edit makes the
  // recovery file worth keeping, and the command's end asks "Save Project" again. Without the edit
  // the earlier answer still covers the work, and the end of the command quits.
  const Case cases[] = {
      {"don't save, cancel", 2, 1, false, false, true, false, false},
      {"don't save, cancel, edit", 2, 1, true, false, true, false, false},
      {"save, cancel, edit", 0, 1, true, false, true, false, false},
      {"don't save, quit when done", 2, 0, false, false, false, false, true},
      {"don't save, quit when done, edit", 2, 0, true, false, true, true, false},
      {"save, quit when done, edit", 0, 0, true, false, true, true, false},
      {"don't save, stop and quit", 2, 2, false, true, false, false, true},
      {"save, stop and quit", 0, 2, false, true, false, false, true},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path go = fs::path(dir) / ("go_answer" + std::to_string(run));
    // A path per case lets "Save" write in place, with no file dialog to script, and keeps the
    // cases from meeting each other's files.
    current_project->file_path = path("answered" + std::to_string(run++) + ".flare");
    change();
    run_post_export_command(nullptr, "timeout 120 sh -c 'while [ ! -e " + go.string() + " ]; do sleep 0.05; done'");
    ASSERT_TRUE(post_export_commands_running());
    qui_sdl::App quitting{};
    request_quit(&quitting);
    ASSERT_EQ(dialog_title(), "Save Project");
    answer_dialog(c.save_answer);
    ASSERT_EQ(dialog_title(), "Post-Export Command");
    EXPECT_FALSE(keep_recovery_file_at_exit()) << "the quit's answer holds while its question is open";
    answer_dialog(c.command_answer);
    EXPECT_EQ(quitting.quit, c.quits_at_once);
    if (c.edit) change();
    // Read after the optional edit. Cancel gives up the answer, so the file is kept with or
    // without an edit; with Quit When Done the answer stands until the project changes.
    EXPECT_EQ(keep_recovery_file_at_exit(), c.kept);
    std::ofstream(go) << "";
    EXPECT_TRUE(test_support::wait_until([] { return !post_export_commands_running(); }, std::chrono::seconds(150)));
    wait_for_post_export_commands();
    // Cleared so that a dialog seen afterwards can only come from the next step, the check made
    // once the command has ended.
    queued_dialog.reset();
    quit_once_post_export_commands_ended();
    EXPECT_EQ(quitting.quit, c.quits_once_ended);
    EXPECT_EQ(dialog_title(), c.asks_once_ended ? "Save Project" : "");
    if (c.asks_once_ended) {
      answer_dialog(2);  // this time "Don't Save" ends it
      EXPECT_TRUE(quitting.quit);
      EXPECT_FALSE(keep_recovery_file_at_exit());
    }
    // The case where the second question was answered "Don't Save" no longer keeps the file. For
    // the others the result is the same as before the command ended.
    EXPECT_EQ(keep_recovery_file_at_exit(), c.kept && !c.asks_once_ended);
    dismiss_post_export_report();
    // A pending quit lives outside the fixture's own state. Left in place after a cancelled or
    // waiting case, it could act in the next one.
    forget_pending_quit();
  }
}

// A shell command's exit status, its output discarded.
int shell(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()); }

// Failures only the superuser can stage here (a protected file, a full or a
// read-only disk): each is skipped where it cannot be made.
TEST_F(Project_Actions, FailedSavesOfProtectedFilesAndFullOrReadOnlyDisks) {
  const fs::path mount_point = fs::path(dir) / "small_disk";
  fs::create_directories(mount_point);
  const std::string m = mount_point.string();
  struct Case {
    const char* name;
    std::string setup;    // a shell command; the case is skipped when it fails
    std::string cleanup;  // a shell command
    std::string target;
    std::string reason;
  };
  const std::string protected_file = path("protected_attr.flare");
  // In the full-disk setup dd ends with an error once the 64 KB are used up, which is the aim. The
  // `; true` in its subshell makes the whole setup count as done, while a refused mount still
  // fails it.
  const Case cases[] = {
      {"a file protected against changes", "echo original > '" + protected_file + "' && chattr +i '" + protected_file + "'",
       "chattr -i '" + protected_file + "'", protected_file, "the file is protected against changes"},
      {"a full disk",
       "mount -t tmpfs -o size=64k tmpfs '" + m + "' && (dd if=/dev/zero of='" + m + "/filler' bs=4k 2>/dev/null; true)",
       "umount '" + m + "'", m + "/shot.flare", "the disk is full"},
      {"a read-only disk", "mount -t tmpfs -o ro,size=64k tmpfs '" + m + "'", "umount '" + m + "'", m + "/shot.flare",
       "the disk or folder is read-only"},
  };
  int staged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (shell(c.setup) != 0) {
      // A setup can fail halfway, for instance when the file was written but could not be
      // protected. The cleanup therefore runs for skipped cases too, and its own result is
      // ignored.
      shell(c.cleanup);
      continue;
    }
    ++staged;
    new_project_from_template(false);
    change();
    current_project->file_path = c.target;
    queued_dialog.reset();
    // The result is stored and the cleanup runs before anything is checked. An ASSERT that failed
    // first would leave the test with a protected file or a mounted disk behind, and the folder
    // could not be removed.
    const bool saved = save_project_in_place(current_project, c.target);
    shell(c.cleanup);
    EXPECT_FALSE(saved);
    ASSERT_EQ(dialog_title(), "Project Save Error");
    EXPECT_NE(queued_dialog->detail.find("\"" + c.target + "\": " + c.reason + "."), std::string::npos)
        << queued_dialog->detail;
    EXPECT_TRUE(project_has_unsaved_changes(current_project));
  }
  // Skipping only when no case could be made keeps the result honest: a run that staged one
  // failure reports on it, and one that staged none does not pass as if it had.
  if (staged == 0) GTEST_SKIP() << "no protected file or small disk can be made here";
}

TEST_F(Project_Actions, OneCommandAFrameInTheirOrder) {
  EXPECT_FALSE(handle_project_commands(ui.ctx));
  current_project->file_path = path("frame.flare");
  // Asked for in the opposite order to the one expected, so the result shows a fixed order of
  // handling and not the order of the requests. Each call to handle_project_commands takes one
  // command and leaves the other for the next.
  perform("project-open");
  perform("project-save");
  scripted.answers.push_back(std::nullopt);
  ASSERT_TRUE(handle_project_commands(ui.ctx));
  EXPECT_TRUE(fs::exists(path("frame.flare")));  // the save ran first
  EXPECT_TRUE(scripted.calls.empty());
  ASSERT_TRUE(handle_project_commands(ui.ctx));  // the open, next frame
  ASSERT_EQ(scripted.calls.size(), 1u);
  EXPECT_EQ(scripted.calls[0].title, "Open Flamelux Project");
}

// ------------------------------------------------------------ import

TEST_F(Project_Actions, ImportFilePlacesAnImportNode) {
  // The simulator the Import node's file is read for.
  if (qts::g_ctx.threads.empty()) {
    // Reading the imported file needs worker threads. They are made only if there are none yet, so
    // a runtime set up earlier in the process keeps its size.
    ASSERT_TRUE(qts::resize(2));
  }
  qam::Context assets;
  ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &qio::g_ctx));
  auto owned = std::make_unique<flamelux_simulator::Context>();
  flamelux_simulator::Context& sim = *owned;
  sim.qam_ctx = &assets;
  simulator_context = &sim;
  // Declared after `assets` and `owned`, so it is destroyed before them, also on a failed ASSERT.
  // It unimports the assets while the simulator still exists, clears the nodes' pointers to them,
  // and closes the asset manager last.
  struct Restore {
    qam::Context* assets;
    ~Restore() {
      for (auto& [id, a] : current_project->imported_assets) flamelux_simulator::asset_unimport(a);
      current_project->imported_assets.clear();
      for (graph::Node* n : current_project->graph->nodes)
        if (auto* i = graph::node_if<nodes::Node_Import>(n)) i->asset = nullptr;
      simulator_context = nullptr;
      qam::fini(assets);
    }
  } restore{&assets};

  graph::Node* a = add<nodes::Node_Ground>();
  graph::Node* b = add<nodes::Node_Ground>();
  graph::Node* c = add<nodes::Node_Ground>();
  a->pos = {0, 0};
  b->pos = {200, 300};  // right of the column: never the anchor
  c->pos = {-30, 100};  // the lowest of the left column
  // The distance from the anchor to the new node: one row of 22 for each socket on the fuller side
  // plus one more, and a gap of 24. With 3 sockets, for example, it is (3 + 1) * 22 + 24 = 112.
  const double below_c = double(std::max(c->inputs.size(), c->outputs.size()) + 1) * 22 + 24;

  const std::string cube = test_support::build_path("FIXTURES_DIR") + "/cube.obj";
  struct Case {
    std::optional<std::string> chosen;
    bool imports;
  };
  // A file type that cannot be imported and a cancelled dialog both leave the graph alone and
  // bring no message. The cube comes last, so the node added at the end of the list is the one
  // examined below.
  const Case cases[] = {{"/data/x.xyz", false}, {std::nullopt, false}, {cube, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chosen.value_or("cancelled"));
    const size_t count = current_project->graph->nodes.size();
    scripted = {};
    scripted.answers.push_back(k.chosen);
    perform("import-file");
    ASSERT_TRUE(handle_project_commands(ui.ctx));
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].title, "Select File To Import");
    EXPECT_TRUE(scripted.calls[0].filters.empty());
    EXPECT_EQ(current_project->graph->nodes.size(), count + (k.imports ? 1 : 0));
    EXPECT_EQ(consumed("center-graph-on-selection"), k.imports);
    EXPECT_FALSE(queued_dialog);
  }
  graph::Node* node = current_project->graph->nodes.back();
  EXPECT_EQ(node->info->type, graph::type_of<nodes::Node_Import>());
  EXPECT_EQ(current_project->graph->active_node_id, node->id);
  EXPECT_EQ(node->z_index, current_project->graph->max_z_index);
  // The x of the left column and a y below its lowest node: the anchor at (-30, 100) moved down by
  // `below_c`. The node at (200, 300) is lower still, but it is in another column and does not
  // count.
  EXPECT_EQ(node->pos, (std::array<double, 2>{-30, 100 + below_c}));

  // The file went into the node and is being read for its asset.
  auto* import = static_cast<nodes::Node_Import*>(node);
  EXPECT_EQ(import->filename, cube);
  ASSERT_EQ(current_project->imported_assets.count(node->id), 1u);
  flamelux_simulator::Asset* asset = current_project->imported_assets[node->id];
  EXPECT_EQ(import->asset, asset);
  EXPECT_EQ(sim.sim_ctx.assets, std::vector<flamelux_simulator::Asset*>{asset});
  EXPECT_EQ(asset->model_index, 0);
  ASSERT_NE(asset->resource, nullptr);
  // The file is read in the background, so the status is known only after waiting. This also means
  // that no read is in progress when the project is deleted further down.
  EXPECT_EQ(qam::resource_wait(asset->resource), qam::Status::COMPLETED);
  EXPECT_TRUE(imported.empty()) << "no Camera node was handed anything";

  // A Camera node handed the same file does not take it as an import.
  auto* camera = add<nodes::Node_Camera>();
  ui_graph_import_file_to_node(camera, cube);
  EXPECT_EQ(current_project->imported_assets.count(camera->id), 0u);
  EXPECT_EQ(sim.sim_ctx.assets.size(), 1u);

  // Deleting the project unimports its assets: the slot and the list entry
  // are free again.
  Project* old = current_project;
  // The new project becomes current before the old one is deleted, so `current_project` does not
  // point to freed memory, and Restore later walks the new project's empty list.
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  delete_project(old);
  EXPECT_EQ(sim.sim_ctx.models[0], nullptr);
  // The entry is set to null and not removed: the list still has one element. The positions of
  // other assets would thus stay the same when one of them goes.
  EXPECT_EQ(sim.sim_ctx.assets, std::vector<flamelux_simulator::Asset*>{nullptr});
}

// ------------------------------------------------------------ start-up questions and quitting

TEST_F(Project_Actions, RecoveryAnswers) {
  const Exe_Mount_On exe(dir);
  const std::string host = path("recovery.flare-recover");
  // The autosave of a project that has a file names it.
  {
    Project* p = new_project_with_graph(graph::new_context(node_registry()));
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(graph::add_node_without_selecting(
          p->graph, graph::new_node(p->graph->registry, graph::type_of<nodes::Node_Ground>())));
    p->file_path = path("shot.flare");
    // The recovery file carries the project's own path with it. That is how the question and the
    // title can name shot.flare, though the file itself is called something else.
    ASSERT_TRUE(dump_recovery_file(p, path("recovered.flare")));
    delete_project(p);
  }
  const std::vector<uint8_t> recovered = read_bytes(path("recovered.flare"));
  const std::string given = write_project("given.flare", 2);
  struct Case {
    const char* name;
    int answer;
    bool file_gone;  // removed while the question was open
    bool path_given;  // a project path on the command line
    size_t nodes;     // in the project afterwards; 0: the start-up project's
  };
  // 4 nodes mean the recovery was loaded, 2 that the project from the command line was opened, and
  // 0 that the start-up project stayed. Loading wins over a given path; a discard with a path
  // opens it.
  const Case cases[] = {
      {"load", 0, false, false, 4},
      {"load with a path given", 0, false, true, 4},
      {"load with the file gone", 0, true, false, 0},
      {"discard", 1, false, false, 0},
      {"discard with a path given opens it", 1, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(host, recovered);
    config::preferences.recovery_autosave_interval = 42;
    std::vector<std::string> args{"flamelux"};
    if (c.path_given) args.push_back(given);
    settle_start_project(args, nullptr);
    ASSERT_EQ(dialog_title(), "Recovery File");
    // Autosaving is off while the question is open, since an autosave of the start-up project
    // would write over the very recovery file being asked about. The answer brings the 42 back, as
    // checked below.
    EXPECT_EQ(config::preferences.recovery_autosave_interval, 0);
    // Held off for the question only: a save before the answer (a kill
    // follows) keeps the user's interval.
    EXPECT_NE(config::config_text().find("recovery_autosave_interval = 42.000"), std::string::npos)
        << config::config_text();
    // The question says whose work the recovery holds, and what Discard opens.
    EXPECT_NE(queued_dialog->detail.find("A recovery file of \"" + path("shot.flare") + "\""), std::string::npos)
        << queued_dialog->detail;
    EXPECT_EQ(queued_dialog->detail.find("Discard\" opens \"" + given + "\" instead.") != std::string::npos,
              c.path_given)
        << queued_dialog->detail;
    // Given to the start-up project after the question was raised. A discard must leave this path,
    // while choosing to load must clear it, even when the recovery file has gone in the meantime.
    current_project->file_path = path("start.flare");
    const size_t start_nodes = current_project->graph->nodes.size();
    if (c.file_gone) fs::remove(host);
    answer_dialog(c.answer);
    EXPECT_EQ(config::preferences.recovery_autosave_interval, 42);
    EXPECT_EQ(current_project->graph->nodes.size(), c.nodes == 0 ? start_nodes : c.nodes);
    const bool loaded = c.answer == 0 && !c.file_gone;
    // Loaded or gone, the project has no file of its own; a discard keeps
    // the start-up project's, or opens the project given.
    EXPECT_EQ(current_project->file_path,
              c.answer == 0 ? "" : c.path_given ? given : path("start.flare"));
    // Recovered work is in no project file: it counts as unsaved, its title
    // says where it came from, and quitting asks first.
    EXPECT_EQ(project_has_unsaved_changes(current_project), loaded);
    // `recovered` is set for loaded work only. It goes with the unsaved state: such a project has
    // no edits of its own yet but still has to be asked about before it is lost.
    EXPECT_EQ(current_project->recovered, loaded);
    const std::optional<Project_Title> title = project_title_of(current_project);
    if (loaded) {
      ASSERT_TRUE(title);
      EXPECT_EQ(title->name, "shot.flare");
      EXPECT_EQ(title->state, " (Recovered)");
    }
    queued_dialog.reset();
    qui_sdl::App quitting{};
    request_quit(&quitting);
    EXPECT_EQ(quitting.quit, !loaded);
    EXPECT_EQ(dialog_title(), loaded ? "Save Project" : "");
    EXPECT_EQ(fs::exists(host), !c.file_gone);  // never deleted here
    fs::remove(host);
  }
}

TEST_F(Project_Actions, RecoveredWorkIsKeptUntilSavedOrDiscarded) {
  const Exe_Mount_On exe(dir);
  const std::string host = path("recovery.flare-recover");
  const std::vector<uint8_t> recovered = read_bytes(write_project("recovered.flare", 3));
  // A command-line export does not offer an earlier session's recovery file,
  // so it is not the export's to remove.
  write_bytes(host, recovered);
  const std::vector<std::string> export_args{"flamelux", write_project("export.flare"), "--export-vdb", dir};
  settle_start_project(export_args, nullptr);
  EXPECT_NE(dialog_title(), "Recovery File");
  // The export run did not ask about the file, so nobody has decided on it. Keeping it at exit
  // leaves the question to the next normal start.
  EXPECT_TRUE(keep_recovery_file_at_exit());
  fs::remove(host);
  // Nor are the preferences: its project among the recent ones stays in
  // memory, and the file is not written, at once or at the end.
  EXPECT_FALSE(config::preferences.recent_projects.empty());
  config::save_config_when_changed(1e9);
  config::save_config();
  EXPECT_FALSE(fs::exists(path("config.ini")));
  // The export start leaves saving of the preferences switched off for the whole process. It is
  // switched on again here for what follows.
  config::saving_disabled = false;

  struct Case {
    const char* name;
    std::vector<int> answers;          // to the quit question, in turn
    std::optional<std::string> chosen;  // the save dialog's answer
    bool quits;
    bool kept;  // the shutdown keeps the recovery file
  };
  // The file is let go once the work is in a project file or was given up with "Don't Save". A
  // cancelled question, or a Save whose file dialog is cancelled, leaves the program open and the
  // recovery file needed.
  const Case cases[] = {
      {"cancel", {1}, std::nullopt, false, true},
      {"don't save", {2}, std::nullopt, true, false},
      {"save", {0}, "saved.flare", true, false},
      {"save cancelled in the file dialog", {0}, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(host, recovered);
    const std::vector<std::string> args{"flamelux"};
    settle_start_project(args, nullptr);
    // Checked before and after the answer. Until it is answered the work exists only in the
    // recovery file; once loaded it is in memory but in no project file, so the shutdown must keep
    // the file both times.
    EXPECT_TRUE(keep_recovery_file_at_exit()) << "the question is not answered yet";
    answer_dialog(0);
    ASSERT_TRUE(current_project->recovered);
    EXPECT_TRUE(keep_recovery_file_at_exit());
    scripted = {};
    scripted.answers.push_back(c.chosen ? std::optional(path(*c.chosen)) : std::nullopt);
    qui_sdl::App quitting{};
    request_quit(&quitting);
    for (int a : c.answers) answer_dialog(a);
    EXPECT_EQ(quitting.quit, c.quits);
    EXPECT_EQ(keep_recovery_file_at_exit(), c.kept);
    if (c.chosen) {
      EXPECT_EQ(current_project->file_path, path(*c.chosen));
      EXPECT_FALSE(current_project->recovered);
      const std::optional<Project_Title> title = project_title_of(current_project);
      ASSERT_TRUE(title);
      EXPECT_EQ(title->name, *c.chosen);
      EXPECT_EQ(title->state, "");
    }
    fs::remove(host);
    forget_pending_quit();
  }
}

TEST_F(Project_Actions, UpdaterStartsDetachedWithoutArguments) {
  std::string& exe = qio::g_ctx.platform_paths[size_t(qio::Platform_Path::EXE)];
  const std::string saved_exe = exe;
  // The updater is looked for in the program's folder. Pointing that folder at the test's own
  // makes the recorder script, written under the updater's name, the one that is found. The entry
  // is a reference into process-wide state and is put back at the end.
  exe = dir;
  const std::string updater = recorder(UPDATER_NAME);
  qio::g_ctx.environment["FLAMELUX_TEST_MARK"] = "inherited";
  // Dismiss (1) comes first on purpose of the check: it has to find no argv.txt, and the start
  // made by Update (0) leaves one behind.
  for (int button : {1, 0}) {
    SCOPED_TRACE(button);
    config::preferences.last_update_available_version = "0.0.1";
    app.quit = false;
    run_updater_callback(button);
    // Both buttons store the running version, so the offer counts as dealt with whether it was
    // taken up or dismissed.
    EXPECT_EQ(config::preferences.last_update_available_version, version_to_string());
    EXPECT_EQ(app.quit, button == 0);
    if (button == 0) {
      expect_detached_run({updater, "env=inherited"});
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(fs::exists(fs::path(dir) / "argv.txt"));
    }
  }
  qio::g_ctx.environment.erase("FLAMELUX_TEST_MARK");
  exe = saved_exe;
}

// What was started, without starting anything: each spawn is recorded and
// reported started (detached, nobody joins it).
std::vector<std::vector<std::string>> spawned;
const qio::Process_Provider RECORDING_PROCESSES{
    "recording",
    [](qio::Context*, const std::vector<std::string>& command, const qio::String_Map&,
       qio::Process_Flags) -> qio::Process_Result {
      spawned.push_back(command);
      // No process handle, but marked as started. A caller that launches a detached program needs
      // nothing more, so the quit that follows a launch can be tested without a real child.
      return {nullptr, true};
    },
    [](qio::Process*) -> int64_t { return 0; }, [](qio::Process*) { return false; },
    [](qio::Process*) -> qio::Stream* { return nullptr; }, [](qio::Process*) -> qio::Stream* { return nullptr; },
    [](qio::Process*) -> qio::Stream* { return nullptr; }, [](qio::Process*) { return false; },
};

// The paths that start another program and end this one (the start-up
// update offer's "Update", the older version's "Launch") ask about unsaved
// work first, through the one question: Cancel starts nothing and keeps the
// program, "Don't Save" starts it and quits, "Save" saves, then starts it and
// quits. Without unsaved work they start it at once.
TEST_F(Project_Actions, PathsThatEndTheProgramAskAboutUnsavedWorkFirst) {
  // Put back however the test ends.
  struct Recording_Processes {
    // Holds the real provider for the length of the test. The destructor puts it back on any way
    // out, including an ASSERT that returns early.
    const qio::Process_Provider* saved = qio::g_ctx.process_provider;
    Recording_Processes() { qio::g_ctx.process_provider = &RECORDING_PROCESSES; }
    ~Recording_Processes() { qio::g_ctx.process_provider = saved; }
  } recording;
  struct Path {
    const char* name;
    void (*answer)();  // what the user chose in the path's own dialog
    std::string program;
  };
  // Each entry starts from the button the user presses in that path's own dialog, so the later
  // steps run as in use. The first looks for the updater beside the program, the second takes the
  // older program from the preferences.
  const Path paths[] = {
      {"the update offer's Update",
       [] {
         show_dialog({"Update Available", "A new version of Flamelux is available", "Would you like to update now?",
                      "popup_warning", {"Update", "Dismiss"}, run_updater_callback});
         answer_dialog(0);
       },
       std::string(qio::g_ctx.platform_paths[size_t(qio::Platform_Path::EXE)]) + "/" + std::string(UPDATER_NAME)},
      {"the older version's Launch",
       [] {
         config::preferences.old_flamelux_path = "/opt/old/flamelux";
         old_format_request = {true, "/projects/old.flare"};
         open_project_in_other_executable(1);
       },
       "/opt/old/flamelux"},
  };
  struct Case {
    const char* name;
    bool unsaved;
    std::optional<int> question;  // the answer to the unsaved-changes question
    bool starts;
  };
  const Case cases[] = {
      {"nothing unsaved", false, std::nullopt, true},
      {"cancel", true, 1, false},
      {"don't save", true, 2, true},
      {"save", true, 0, true},
  };
  int run = 0;
  for (const Path& p : paths)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << p.name << ", " << c.name);
      spawned.clear();
      queued_dialog.reset();
      app.quit = false;
      const std::string file = path("ends" + std::to_string(run++) + ".flare");
      current_project->file_path = file;
      // Marks the project as saved whatever the case before left, for instance the change kept
      // after a cancel. The new path above likewise gives "Save" a file that does not exist yet.
      current_project->saved_version = current_project->undo.version;
      if (c.unsaved) change();
      p.answer();
      if (c.question) {
        ASSERT_EQ(dialog_title(), "Save Project");
        EXPECT_TRUE(spawned.empty()) << "started before the question was answered";
        EXPECT_FALSE(app.quit);
        answer_dialog(*c.question);
      }
      EXPECT_FALSE(queued_dialog.has_value());
      EXPECT_EQ(app.quit, c.starts);
      ASSERT_EQ(spawned.size(), c.starts ? 1u : 0u);
      if (c.starts) {
        EXPECT_EQ(spawned[0].front(), p.program);
      }
      // An optional without a value is not equal to 0, so the case with no question expects no
      // file. Only the answer 0, "Save", does.
      EXPECT_EQ(fs::exists(file), c.question == 0) << "saved only when asked to";
      EXPECT_EQ(project_has_unsaved_changes(current_project), c.unsaved && c.question != 0);
    }
}

TEST_F(Project_Actions, AnUpdaterThatCannotStartKeepsTheProgramAndSaysSo) {
  std::string& exe = qio::g_ctx.platform_paths[size_t(qio::Platform_Path::EXE)];
  const std::string saved_exe = exe;
  // The test folder holds no program of the updater's name, so the start fails in earnest, with
  // the real process provider in use.
  exe = dir;  // no updater beside it
  struct Case {
    const char* what;
    void (*run)();
  };
  const Case cases[] = {
      {"the menu bar's button", [] { launch_updater(); }},
      {"the start-up offer's Update", [] { run_updater_callback(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    queued_dialog.reset();
    app.quit = false;
    // Both ways have to end alike: the program stays open and the failure is shown. Quitting first
    // and starting afterwards would leave the user with neither program.
    c.run();
    EXPECT_FALSE(app.quit);
    ASSERT_TRUE(queued_dialog.has_value());
    EXPECT_EQ(queued_dialog->title, "Update Failed");
    EXPECT_EQ(queued_dialog->message, "The updater could not be started.");
    EXPECT_EQ(queued_dialog->icon, "popup_error");
    EXPECT_EQ(queued_dialog->buttons, std::vector<std::string>{"Okay"});
  }
  exe = saved_exe;
}

// ------------------------------------------------------------ menu bar pieces

TEST_F(Project_Actions, MenuBarTitlesOpenAndCloseTheirDropDowns) {
  qui::Context* ctx = ui.ctx;
  Menu_Bar_State state;
  std::map<std::string, qui::Rect> cells;
  // Draws one frame of the bar. `state` starts afresh in each frame, as the titles and the hovered
  // one are collected while drawing, and the cell rectangles are kept so that the pointer can be
  // aimed at a title later.
  auto bar = [&] {
    ui.frame([&] {
      state = {};
      qui::push_layout(ctx, {0, 0, 600, 30}, {0, 0});
      for (const char* title : {"File", "Edit"}) {
        menu_bar_item(ctx, &state, title);
        cells[title] = ctx->last_rect;
        // The drop-down under its title, as the menu bar draws it.
        const bool open = qui::begin_attached_popup(ctx, title);
        if (open) qui::label(ctx, "Item");
        qui::end_popup(ctx, open);
      }
      qui::drop_layout(ctx);
    });
  };
  auto centre = [&](const char* t) { return qui::Vec2i{cells[t].x + cells[t].w / 2, cells[t].y + cells[t].h / 2}; };
  // Looks a drop-down up with the Closed option, so that asking for one that was not shown yet
  // does not open it. The result can still be null, which the last check allows for.
  auto window = [&](const char* t) { return qui::get_window(ctx, t, {qui::Widget_Opt::Closed}); };
  // Starts with the pointer away from the bar. This first frame also fills `cells`, without which
  // centre() would have no position to give.
  ui.move({500, 200});
  bar();
  EXPECT_EQ(state.titles, (std::vector<std::string>{"File", "Edit"}));
  EXPECT_EQ(state.hovered_title, "");
  EXPECT_LT(cells["File"].x + cells["File"].w, cells["Edit"].x + 1) << "each title sized to its label";

  ui.move(centre("File"));
  bar();
  EXPECT_EQ(state.hovered_title, "File");
  // The highest z index before the click. The drop-down must exceed it and equal the new highest,
  // which together show that opening it moved it in front.
  const int32_t z = ctx->top_z_index;
  ui.click();
  bar();
  qui::Window* file = window("File");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->open);
  EXPECT_GT(file->z_index, z);
  EXPECT_EQ(file->z_index, ctx->top_z_index) << "the drop-down comes to the front";
  EXPECT_EQ(file->rect.x, cells["File"].x) << "under its title";
  bar();  // the pointer rests a frame, as a person's does
  EXPECT_TRUE(window("File")->open);
  ui.click();
  bar();
  EXPECT_FALSE(window("File")->open) << "a second click closes it";

  ui.move(centre("Edit"));
  bar();
  EXPECT_EQ(state.hovered_title, "Edit");
  EXPECT_TRUE(window("Edit") == nullptr || !window("Edit")->open) << "hovering alone opens nothing";
}

struct Window_Calls {
  std::vector<std::string> calls;
};
Window_Calls window_calls;

TEST_F(Project_Actions, WindowButtonsFillTheBarsHeightAndActOnTheWindow) {
  qui::Context* ctx = ui.ctx;
  for (const char* icon : {"close", "restore", "maximize", "minimize"}) ui.add_icon(icon, qui::Icon_Scale::x100, {12, 12});
  // The hooks are global and are put back at the end. The replacements only note their name, so no
  // real window is needed and the null one is not touched.
  const Window_Control_Hooks saved = window_control_hooks;
  window_calls = {};
  window_control_hooks = {[](SDL_Window*) { window_calls.calls.push_back("restore"); },
                          [](SDL_Window*) { window_calls.calls.push_back("maximize"); },
                          [](SDL_Window*) { window_calls.calls.push_back("minimize"); }};
  const qui::Rect bar_rect{0, 0, 600, 30};
  // Where the cuts put the three buttons, from the right.
  std::vector<qui::Rect> cells;
  // Repeats the bar's layout without drawing the buttons, to learn where they belong. Three cuts
  // of 48 from the right give cell 0 for close, 1 for maximize or restore, and 2 for minimize, the
  // last with a spacing of its own.
  ui.frame([&] {
    qui::push_layout(ctx, bar_rect, {0, 0});
    for (int i = 0; i < 3; ++i) {
      qui::layout_cut(ctx, qui::Cut_Side::Right, qui::Unit(48), i == 2 ? qui::Unit(qui::Size_Id::Spacing_X) : qui::Unit(0));
      cells.push_back(qui::layout_next(ctx));
    }
    qui::drop_layout(ctx);
  });
  ASSERT_EQ(cells.size(), 3u);
  const int32_t pad = ctx->style.size(qui::Size_Id::Padding_Y);
  // Widens a cell by the vertical padding above and below. With a padding of 3, for example, a
  // cell at y = 3 and 24 high becomes y = 0 and 30 high, the height of the bar.
  auto full = [&](qui::Rect c) { return qui::Rect{c.x, c.y - pad, c.w, c.h + 2 * pad}; };
  auto frect = [](qui::Rect r) { return ui_harness::FRect{float(r.x), float(r.y), float(r.w), float(r.h)}; };
  auto bar = [&] {
    ui.frame([&] {
      qui::push_layout(ctx, bar_rect, {0, 0});
      window_control_buttons(ctx, &app);
      qui::drop_layout(ctx);
    });
  };
  // Finds an icon among the drawn records by the corner of its place in the texture and returns
  // its colour. No value means that the icon was not drawn at all, which is how the missing
  // "restore" is checked.
  auto icon_tint = [&](const char* name) -> std::optional<qui::Color> {
    const qui::Icon icon = qui::get_icon(ctx, name);
    for (const ui_harness::Record& r : ui.records)
      if (r.texture != 0 && r.uv[0] == float(icon.uv1[0]) && r.uv[1] == float(icon.uv1[1])) return r.color;
    return std::nullopt;
  };
  const qui::Color text = ctx->style.color(qui::Color_Id::Text), dim = ctx->style.color(qui::Color_Id::Text_Dim);
  const qui::Color error = ctx->style.color(qui::Color_Id::Error);

  EXPECT_EQ(cells[0].w, 48);
  ui.move({cells[0].x + 24, cells[0].y + cells[0].h / 2});
  bar();
  EXPECT_EQ(ui.with_color(error).size(), 1u);
  EXPECT_EQ(ui.with_rect(frect(full(cells[0]))).size() >= 1, true);
  EXPECT_EQ(icon_tint("close"), std::optional(text));
  EXPECT_EQ(icon_tint("maximize"), std::optional(dim));
  EXPECT_FALSE(icon_tint("restore").has_value());
  bool quit_asked = false;
  ui.click();
  bar();
  // Close does not quit by itself; it asks for the "quit" command. The extra frame is there to
  // pick that request up.
  ui.frame([&] { quit_asked = qui::consume_shortcut(ctx, "quit"); });
  EXPECT_TRUE(quit_asked) << "close performs the quit command";

  struct Case {
    bool maximized;
    int cell;
    const char* icon;
    const char* call;
  };
  // Cell 1 is tried twice: the same button shows "maximize" or "restore", and calls the matching
  // hook, according to whether the window is maximized.
  for (const Case& c : {Case{false, 1, "maximize", "maximize"}, Case{true, 1, "restore", "restore"},
                        Case{false, 2, "minimize", "minimize"}}) {
    SCOPED_TRACE(c.call);
    app.maximized = c.maximized;
    window_calls = {};
    ui.move({cells[size_t(c.cell)].x + 24, cells[size_t(c.cell)].y + 5});
    bar();
    EXPECT_EQ(icon_tint(c.icon), std::optional(text));
    EXPECT_EQ(ui.with_color(error).size(), 0u) << "the other buttons light in Background4";
    ui.click();
    bar();
    EXPECT_EQ(window_calls.calls, std::vector<std::string>{c.call});
  }
  app.maximized = false;
  window_control_hooks = saved;
}

TEST_F(Project_Actions, AGuidedTourRowStartsItsTourOnARelease) {
  qui::Context* ctx = ui.ctx;
  ui.add_icon("tutorial_basic_overview", qui::Icon_Scale::x100, {22, 22});
  ui.add_icon("tutorial_export_image", qui::Icon_Scale::x100, {22, 22});
  const std::vector<qui_onboarding::Entry> basic{qui_onboarding::shortcut_step("basic"),
                                                 qui_onboarding::item_step("", "b", "")};
  const std::vector<qui_onboarding::Entry> image{qui_onboarding::shortcut_step("image"),
                                                 qui_onboarding::click_step("x")};
  qui::Rect rows[2];
  // Draws both rows and keeps their rectangles, which the pointer positions below depend on. It is
  // therefore drawn once before anything is aimed at.
  auto panel = [&] {
    ui.frame([&] {
      qui::push_layout(ctx, {0, 0, 300, 200}, {0, 0});
      const qui::Unit widths[] = {qui::Unit(-300)};
      const qui::Unit heights[] = {qui::Unit(40)};
      qui::layout_row(ctx, widths, heights, true);
      guided_tour_row(ctx, "Basic Overview", "tutorial_basic_overview", basic);
      rows[0] = ctx->last_rect;
      guided_tour_row(ctx, "Image Export", "tutorial_export_image", image);
      rows[1] = ctx->last_rect;
      qui::drop_layout(ctx);
    });
  };
  auto middle = [&](int i) { return qui::Vec2i{rows[i].x + rows[i].w / 2, rows[i].y + rows[i].h / 2}; };
  panel();
  ASSERT_GT(rows[1].y, rows[0].y);
  qui_onboarding::onboarding_state = {};

  ui.move(middle(0));
  // Press on the first row, draw, then release over the second. A row must take a release as a
  // click only if the press began on it, so neither tour may start.
  ui.press();
  panel();
  ui.move(middle(1));
  ui.release();
  panel();
  EXPECT_TRUE(qui_onboarding::onboarding_state.steps.empty()) << "pressed on one row, released on another";

  const ui_harness::FRect hovered{float(rows[1].x), float(rows[1].y), float(rows[1].w), float(rows[1].h)};
  bool filled = false;
  // Several things may be drawn in this colour, so it is enough that one of them covers the second
  // row exactly. The pointer rests there since the release.
  for (const ui_harness::Record& r : ui.with_color({64, 53, 137, 255})) filled |= r.rect == hovered;
  EXPECT_TRUE(filled) << "the hovered row's fill";

  ui.press();
  panel();
  EXPECT_TRUE(qui_onboarding::onboarding_state.steps.empty()) << "a press starts nothing";
  ui.release();
  panel();
  ASSERT_EQ(qui_onboarding::onboarding_state.steps.size(), 2u);
  // Two steps alone would fit either tour, as both have two. The name of the first step shows that
  // the second row started its own.
  EXPECT_EQ(qui_onboarding::onboarding_state.steps[0].shortcut, "image");
  qui_onboarding::onboarding_state = {};
}

TEST(Simulation_Looping_Dialog, TheCallbackOnlyCloses) {
  // An informing dialog: its button changes nothing of the program's.
  queued_dialog.reset();
  simulation_looping_dialog_callback(0);
  EXPECT_FALSE(queued_dialog.has_value());
}

TEST_F(Project_Actions, QuitAsksOnlyWithUnsavedChanges) {
  struct Case {
    bool changed;
    int answer;  // -1: no question
    bool quits;
  };
  // The same three ways as for a new project. Save is left out here because the recovery and
  // failed-save tests cover it; -1 means that no question may appear and the quit goes through at
  // once.
  const Case cases[] = {{false, -1, true}, {true, 1, false}, {true, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.changed << " " << c.answer);
    new_project_from_template(false);
    if (c.changed) change();
    queued_dialog.reset();
    qui_sdl::App quitting{};
    request_quit(&quitting);
    EXPECT_EQ(queued_dialog.has_value(), c.answer >= 0);
    if (c.answer >= 0) {
      // Asking must not quit yet: the flag is checked before the answer, so that a quit set too
      // early does not pass as the result of "Don't Save".
      EXPECT_FALSE(quitting.quit);
      answer_dialog(c.answer);
    }
    EXPECT_EQ(quitting.quit, c.quits);
  }
}

}  // namespace
