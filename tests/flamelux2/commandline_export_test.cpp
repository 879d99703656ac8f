// Exporting from the command line: argument checks, the chosen nodes and
// their outputs, and the exit status by how the export ended.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_folder.h"
#include "flamelux2/export_progress.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/file_names.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "project_fixture.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/kinds.h"
#include "qio/mount.h"
#include "qui/common.h"
#include "qui/context.h"
#include "qui/shortcuts.h"
#include "support/log_recorder.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace {

using namespace flamelux2;
using nodes::Node_Export_Particles;
using nodes::Node_Export_VDB;
using nodes::Node_Render;

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

struct Recorder {
  std::vector<int> exits;
  int flushes = 0;
  std::vector<std::vector<graph::Node*>> inits;
  bool first = true, warn = false, unattended = false;
  Export_Outcome init_outcome = Export_Outcome::None;
};
Recorder* g_rec = nullptr;

class Cmdline_Export : public Project_Test {
 protected:
  void SetUp() override {
    Project_Test::SetUp();
    rec = {};
    state = {};
    g_rec = &rec;
    cmdline_export_state = Cmdline_Export_State::Parse;
    cmdline_export_hooks.exit_process = [](int status) { g_rec->exits.push_back(status); };
    // The ring's read-backs written: what a real flush leaves behind.
    cmdline_export_hooks.write_captured_frames = [](Export_State* s) {
      g_rec->flushes++;
      s->async_queue.read_index = s->async_queue.write_index;
      return true;
    };
    cmdline_export_hooks.export_init = [](Export_State* state, std::span<graph::Node* const> nodes, bool first,
                                          bool warn, double) {
      g_rec->inits.emplace_back(nodes.begin(), nodes.end());
      g_rec->first = first, g_rec->warn = warn, g_rec->unattended = state->unattended;
      state->last_outcome = g_rec->init_outcome;
    };
  }
  void TearDown() override {
    nodes::set_literal_folder({});
    cmdline_export_hooks = default_cmdline_export_hooks();
    cmdline_export_state = Cmdline_Export_State::Parse;
    current_project = nullptr;
    set_termination_note({});
    g_rec = nullptr;
    Project_Test::TearDown();
  }
  // One frame; returns what it wrote to standard error.
  std::string step(const std::vector<std::string>& args) {
    testing::internal::CaptureStderr();
    commandline_export(project, &state, args, 1.5);
    return testing::internal::GetCapturedStderr();
  }
  // The frames of a job whose export starts, runs and completes.
  void run_an_export_to_its_end(const std::vector<std::string>& args) {
    step(args);
    state.running = true;
    step(args);
    state.running = false;
    state.last_outcome = Export_Outcome::Completed;
  }
  // A job begun afresh with `ui` as the window's, whose export of a linked
  // Render node ran to its end; its arguments.
  std::vector<std::string> a_fresh_job_whose_export_ended(qui::Context* ui) {
    TearDown();
    SetUp();
    config::ui_context = ui;
    linked<Node_Render>();
    const std::vector<std::string> args{"flamelux", "--export", "out"};
    run_an_export_to_its_end(args);
    return args;
  }
  // One frame; returns what it wrote to standard output.
  std::string step_out(const std::vector<std::string>& args) {
    testing::internal::CaptureStdout();
    commandline_export(project, &state, args, 1.5);
    return testing::internal::GetCapturedStdout();
  }
  // A node fed by the kind of node that feeds it in a real scene.
  template <typename T>
  T* linked() {
    T* n = add<T>();
    graph::Node* source = nullptr;
    if constexpr (std::is_same_v<T, Node_Render>)
      source = add<nodes::Node_Scene>();
    else if constexpr (std::is_same_v<T, Node_Export_VDB>)
      source = add<nodes::Node_Volume>();
    else
      source = add<nodes::Node_Simulation>();
    EXPECT_TRUE(link_any(source, n));
    return n;
  }

  Recorder rec;
  Export_State state;
};

TEST_F(Cmdline_Export, WithoutExportArgumentsNothingEverHappens) {
  linked<Node_Render>();
  step({"flamelux", "scene.flare", "--nosplash"});
  EXPECT_EQ(cmdline_export_state, Cmdline_Export_State::Idle);
  step({"flamelux", "--export", "out"});  // the command line is read once
  EXPECT_TRUE(rec.inits.empty());
  EXPECT_TRUE(rec.exits.empty());
}

TEST_F(Cmdline_Export, BadCommandLinesEndWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    bool export_nodes;
    std::string message;
  };
  const Case cases[] = {
      {{"flamelux", "a.flare", "--export"}, true, "expected output directory argument after `--export`"},
      {{"flamelux", "--export-images", "out"}, true, "bad export mode: '--export-images'"},
      {{"flamelux", "--exportfoo", "out"}, true, "bad export mode: '--exportfoo'"},
      {{"flamelux", "--export-images", "out"}, false, "No connected export nodes"},
      {{"flamelux", "--export-vdb", "out"}, true, "No connected export nodes"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    if (c.export_nodes) {
      add<Node_Export_VDB>();  // not linked
      linked<Node_Render>();
    }
    EXPECT_EQ(step(c.args), c.message + "\n") << c.args[1];
    EXPECT_EQ(rec.exits, std::vector<int>{1}) << c.args[1];
    EXPECT_TRUE(rec.inits.empty());
  }
}

TEST_F(Cmdline_Export, ConnectedNodesGetTheirOutputsInGraphOrder) {
  Node_Render* r0 = linked<Node_Render>();
  add<Node_Export_Particles>();  // not linked: dropped before numbering
  Node_Export_VDB* v1 = linked<Node_Export_VDB>();
  Node_Render* r2 = linked<Node_Render>();
  r0->file_type = nodes::Exported_Image_File_Type::Exr;
  step({"/opt/flamelux", "--export", "/tmp/out dir", "ignored"});
  ASSERT_EQ(rec.inits.size(), 1u);
  EXPECT_EQ(rec.inits[0], (std::vector<graph::Node*>{r0, v1, r2}));
  EXPECT_FALSE(rec.first);
  EXPECT_TRUE(rec.warn);
  EXPECT_EQ(r0->directory, "/tmp/out dir/ExportImage_0");
  EXPECT_EQ(v1->directory, "/tmp/out dir/ExportVdb_1");
  EXPECT_EQ(r2->directory, "/tmp/out dir/ExportImage_2");
  EXPECT_EQ(r0->filename, "output_#####");
  EXPECT_EQ(v1->filename, "output_#####.vdb");
  EXPECT_EQ(r0->file_type, nodes::Exported_Image_File_Type::Png);
  EXPECT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Start);
}

// The folder named on the command line is a folder, not a template: "#"
// runs and "$(...)" in it stay as typed; the file names below it still
// number their frames.
TEST_F(Cmdline_Export, TheOutputFolderIsTakenLiterally) {
  Node_Export_VDB* v = linked<Node_Export_VDB>();
  Node_Export_Particles* p = linked<Node_Export_Particles>();
  const std::string out = "/farm/shot#7/$(project) ##";
  step({"flamelux", "--export", out});
  ASSERT_EQ(rec.inits.size(), 1u);
  EXPECT_EQ(get_export_filename(v, 12, 0), out + "/ExportVdb_0/output_00012.vdb");
  EXPECT_EQ(get_export_filename(p, 3, 0), out + "/ExportParticles_1/output_00003.abc");
  // A node directory that merely begins like the folder stays a template.
  v->directory = "/farm/shot#7x";
  EXPECT_EQ(get_export_filename(v, 4, 0), "/farm/shot47x/output_00004.vdb");
}

TEST_F(Cmdline_Export, ParticlesOnly) {
  linked<Node_Render>();
  Node_Export_Particles* p = linked<Node_Export_Particles>();
  step({"flamelux", "--export-particles", "out"});
  ASSERT_EQ(rec.inits.size(), 1u);
  EXPECT_EQ(rec.inits[0], std::vector<graph::Node*>{p});
  EXPECT_EQ(p->directory, "out/ExportParticles_0");
  EXPECT_EQ(p->filename, "output_#####.abc");
}

// The whole run: started, running for a while, ended with an outcome.
TEST_F(Cmdline_Export, ExitStatusFollowsTheOutcome) {
  struct Case {
    Export_Outcome outcome;
    bool marker;
    int status;
  };
  for (const Case& c : {Case{Export_Outcome::Completed, true, 0}, Case{Export_Outcome::Completed, false, 0},
                        Case{Export_Outcome::Cancelled, true, 1}, Case{Export_Outcome::Failed, false, 1}}) {
    TearDown();
    SetUp();
    const Exe_Mount_On exe(dir);  // the sentinel goes beside the program
    if (c.marker) {
      ASSERT_TRUE(qio::write_entire_file(&qio::g_ctx, "exe://.export_sentinel", "", 0));
    }
    linked<Node_Render>();
    const std::vector<std::string> args{"flamelux", "--export", "out"};
    step(args);
    step(args);  // not running yet: waits
    EXPECT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Start);
    state.running = true;
    step(args);
    step(args);
    EXPECT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Finish);
    state.running = false;
    state.last_outcome = c.outcome;
    // The first frame that sees the export's end ends the job, before
    // anything else of that frame runs.
    step(args);
    EXPECT_EQ(rec.exits, std::vector<int>{c.status});
    EXPECT_FALSE(qio::read_entire_file(&qio::g_ctx, "exe://.export_sentinel").has_value());
  }
}

// A job that left nodes out ends, whatever its status, with one line on
// standard error counting them by kind, each node once however often it was
// left out; one that left none out, or whose nodes were left out before it
// began, prints none.
TEST_F(Cmdline_Export, AJobEndsCountingByKindTheNodesItLeftOut) {
  using Left_Out = std::vector<std::pair<std::string, uint64_t>>;
  struct Case {
    const char* name;
    Left_Out left_out;  // while the export runs
    Export_Outcome outcome;
    const char* line;   // empty: none
  };
  const Case cases[] = {
      {"one", {{"Emitter", 7}}, Export_Outcome::Completed, "This job left out 1 node, each named above: 1 Emitter node"},
      {"by kind, each once, a failed job too",
       {{"Emitter", 7}, {"Volume", 2}, {"Emitter", 9}, {"Emitter", 7}, {"Collider", 3}, {"Collider", 3}},
       Export_Outcome::Failed,
       "This job left out 4 nodes, each named above: 1 Collider node, 2 Emitter nodes, 1 Volume node"},
      {"none", {}, Export_Outcome::Completed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    note_node_left_out_of_job("Force Point", 5);  // no job under way yet
    linked<Node_Render>();
    const std::vector<std::string> args{"flamelux", "--export", "out"};
    step(args);
    state.running = true;
    step(args);
    ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Finish);
    for (const auto& [kind, id] : c.left_out) note_node_left_out_of_job(kind, id);
    state.running = false;
    state.last_outcome = c.outcome;
    const std::string err = step(args);
    ASSERT_EQ(rec.exits.size(), 1u);
    const size_t said = err.find("This job left out");
    if (*c.line == '\0') {
      EXPECT_EQ(said, std::string::npos) << err;
      continue;
    }
    EXPECT_NE(err.find(std::string(c.line) + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("This job left out", said + 1), std::string::npos) << err;
  }
}

// An export of one frame (or none) starts, runs and completes in the frame
// of its start: the next frame ends the job, as after any other export.
TEST_F(Cmdline_Export, AnExportWholeInItsFirstFrameEndsTheJob) {
  linked<Node_Export_VDB>();
  const std::vector<std::string> args{"flamelux", "--export", "out"};
  step(args);
  ASSERT_EQ(rec.inits.size(), 1u);
  state.last_outcome = Export_Outcome::Completed;  // never seen running
  step(args);
  EXPECT_EQ(rec.exits, std::vector<int>{0});
}

TEST_F(Cmdline_Export, ExportThatNeverRunsEndsTheProcess) {
  // Refused with a dialog or silently (Failed), a question nobody can answer
  // (Failed: the start knows it runs unattended), or a question answered
  // with no (Cancelled): the reason goes to standard error.
  for (Export_Outcome outcome : {Export_Outcome::Failed, Export_Outcome::Cancelled}) {
    TearDown();
    SetUp();
    rec.init_outcome = outcome;
    state.last_failure = "Cannot Export: One of the Render nodes is not connected to a Camera Node.";
    linked<Node_Render>();
    const std::vector<std::string> args{"flamelux", "--export", "out"};
    std::string err;
    for (int i = 0; i < 3; i++) err += step(args);
    EXPECT_TRUE(rec.unattended);
    EXPECT_EQ(rec.exits, std::vector<int>{1});
    EXPECT_NE(err.find(state.last_failure), std::string::npos) << err;
  }
}

// A completed export ends when its post-export command has: with status 0
// after a command that ended with 0, 3 after one that failed; a stop or a
// closed window ends the command's whole group and the job with status 1
// (the shutdown of a command-line run stops its commands); a wait for the
// commands ends them at once once termination is requested.
TEST_F(Cmdline_Export, ThePostExportCommandEndsTheJob) {
  enum class End { Itself, Stop, Quit, Terminated_Wait };
  struct Case {
    const char* name;
    const char* script;  // after it writes its group's id
    End end;
    std::vector<int> exits;
    const char* says;  // on standard error
    bool end_seen = true;  // a frame saw the export's end before the command's
  };
  const Case cases[] = {
      {"succeeds", "echo done", End::Itself, {0}, ""},
      {"fails", "exit 3", End::Itself, {POST_EXPORT_FAILED_STATUS}, "its post-export command failed"},
      {"never ends, stopped", "sleep 1000", End::Stop, {1}, "Terminated before the post-export command ended"},
      {"stopped before a frame saw the export's end", "sleep 1000", End::Stop, {1},
       "Terminated before the post-export command ended", false},
      {"never ends, window closed", "sleep 1000", End::Quit, {}, "closed before the post-export command ended"},
      {"never ends, waited for until a stop", "sleep 1000", End::Terminated_Wait, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const std::filesystem::path group_file = test_support::temp_dir() / "group";
    linked<Node_Render>();
    const std::vector<std::string> args{"flamelux", "--export", "out"};
    // The export ends with its command started.
    run_an_export_to_its_end(args);
    run_post_export_command(nullptr, "echo $$ > " + group_file.string() + "; " + c.script);
    ASSERT_TRUE(test_support::wait_until([&] {
      std::ifstream in(group_file);
      return std::string(std::istreambuf_iterator<char>(in), {}).ends_with("\n");
    }));
    // A command that ends at once may have ended by this frame, which then
    // ends the job: what it says counts from here on.
    const std::string said_in_the_frame = c.end_seen ? step(args) : "";
    if (c.end != End::Itself) {
      ASSERT_EQ(cmdline_export_state, c.end_seen ? Cmdline_Export_State::Finish : Cmdline_Export_State::Wait_Finish);
    }
    int group = 0;
    std::ifstream(group_file) >> group;
    testing::internal::CaptureStderr();
    if (c.end == End::Itself) {
      EXPECT_TRUE(test_support::wait_until([&] {
        commandline_export(project, &state, args, 1.5);
        return !rec.exits.empty();
      }));
    } else if (c.end == End::Stop) {
      set_termination_requested(true);
      end_terminated_commandline_export(&state);
      set_termination_requested(false);
    } else if (c.end == End::Quit) {
      EXPECT_EQ(commandline_export_quit_status(&state), 1);
      stop_post_export_commands();
    } else {
      set_termination_requested(true);
      wait_for_post_export_commands();
      set_termination_requested(false);
    }
    const std::string err = said_in_the_frame + testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec.exits, c.exits);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_FALSE(post_export_commands_running());
    EXPECT_TRUE(test_support::wait_until([&] { return test_support::leader_and_group(group).empty(); }));
    wait_for_post_export_commands();
  }
}

// A "$name" post-export command is carried out by a frame's UI: the job
// waits for it, and ends with status 0 once something took it. A name that
// nothing takes expires: it is refused in words and the job ends as after a
// failed command. A window that holds it back does not hold the job for ever.
TEST_F(Cmdline_Export, AShortcutPostExportCommandIsCarriedOutOrRefused) {
  enum class Then { Consumed, Expires, Held };
  struct Case {
    const char* name;
    Then then;
    int status;
    const char* logged;  // empty: no error
  };
  const Case cases[] = {
      {"known", Then::Consumed, 0, ""},
      {"unknown", Then::Expires, POST_EXPORT_FAILED_STATUS,
       "Post-export command $no-such-shortcut was not performed: there is no command of that name"},
      {"held by a window that waits", Then::Held, POST_EXPORT_FAILED_STATUS,
       "Post-export command $no-such-shortcut was not performed: a window that waits for an answer held it back "
       "until the job ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qui::Context ui;
    const std::vector<std::string> args = a_fresh_job_whose_export_ended(&ui);
    const std::string name = c.then == Then::Consumed ? "project-save" : "no-such-shortcut";
    test_support::Log_Recorder log;
    run_post_export_command(&ui, "$" + name);
    step(args);
    EXPECT_TRUE(rec.exits.empty());  // the job waits for it
    if (c.then == Then::Consumed) {
      EXPECT_TRUE(qui::consume_shortcut(&ui, name));
    }
    if (c.then == Then::Held) ui.modal_window_active = true;  // nothing expires under it
    for (int frame = 0; frame < 20 && rec.exits.empty(); frame++) {
      ui.current_frame++;
      qui::init_shortcuts(&ui);
      step(args);
    }
    EXPECT_EQ(rec.exits, std::vector<int>{c.status});
    const std::vector<std::string> errors = log.errors();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), std::string(c.logged)), *c.logged != 0 ? 1 : 0);
    if (*c.logged == 0) {
      EXPECT_TRUE(errors.empty());
    }
    dismiss_post_export_report();
    config::ui_context = nullptr;
  }
}

// An export that a "$name" post-export command starts ("$export-all") is
// the command's: the job waits for it, ends with 0 when it completes, and
// with the status of a failed post-export command, saying why, when it is
// refused or cut short. The job's own export stays completed.
TEST_F(Cmdline_Export, AnExportThePostExportCommandStartsIsTheCommands) {
  struct Case {
    const char* name;
    bool runs;  // its start passes and it runs for a frame
    Export_Outcome outcome;
    const char* failure;
    int status;
  };
  const Case cases[] = {
      {"completes", true, Export_Outcome::Completed, "", 0},
      {"refused", false, Export_Outcome::Failed, "Cannot export: One or more export nodes have no directory set.",
       POST_EXPORT_FAILED_STATUS},
      {"cancelled", true, Export_Outcome::Cancelled, "", POST_EXPORT_FAILED_STATUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qui::Context ui;
    const std::vector<std::string> args = a_fresh_job_whose_export_ended(&ui);
    run_post_export_command(&ui, "$export-all");
    step(args);
    ASSERT_TRUE(qui::consume_shortcut(&ui, "export-all"));
    // What the command's export does to the export state.
    state.last_outcome = Export_Outcome::None;
    if (c.runs) {
      state.running = true;
      ui.current_frame++;
      qui::init_shortcuts(&ui);
      step(args);
      EXPECT_TRUE(rec.exits.empty()) << "the job did not wait for the command's export";
      state.running = false;
    }
    state.last_outcome = c.outcome;
    state.last_failure = c.failure;
    std::string err;
    for (int frame = 0; frame < 20 && rec.exits.empty(); frame++) {
      ui.current_frame++;
      qui::init_shortcuts(&ui);
      err += step(args);
    }
    EXPECT_EQ(rec.exits, std::vector<int>{c.status});
    const std::string expected = c.status == 0 ? ""
                                               : (*c.failure != 0 ? std::string(c.failure) + "\n" : std::string()) +
                                                     "The export completed, but its post-export command failed\n";
    EXPECT_EQ(err, expected);
    dismiss_post_export_report();
    config::ui_context = nullptr;
  }
}

// A "$name" post-export command that names no command of the program is
// refused as the job starts, before anything is exported, with the status
// of a failed post-export command. Every command the program carries out
// is taken: those of the default bindings, those only menus, buttons or the
// program perform, and those taken only while their panel shows.
TEST_F(Cmdline_Export, APostExportCommandNamingNoCommandIsRefusedAtTheStart) {
  constexpr const char* NO_COMMAND = "there is no command of that name";
  constexpr const char* ASKS = "it asks for a file in a dialog, and a command-line export never waits for an answer";
  struct Case {
    const char* command;
    const char* refusal;  // null: not refused
  };
  const Case cases[] = {
      {"$no-such-shortcut", NO_COMMAND},
      {"$", NO_COMMAND},
      {"$project-save ", NO_COMMAND},       // the name as written, not trimmed
      {"$project-save", nullptr},           // a default binding's
      {"$switch-tab-to-export", nullptr},   // performed by the program itself
      {"$start-onboarding", nullptr},       // taken while the release notes show
      {"$camera_move_up", nullptr},         // a key the user binds
      {"echo $no-such-shortcut", nullptr},  // a shell command
      // A file dialog would hold the job until it is killed.
      {"$project-open", ASKS},
      {"$project-save-as", ASKS},
      {"$import-file", ASKS},
      {"$project-new", nullptr},  // no file dialog
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TearDown();
    SetUp();
    config::preferences.post_export_command = c.command;
    linked<Node_Render>();
    const std::string err = step({"flamelux", "--export", "/farm/out"});
    config::preferences.post_export_command.clear();
    if (c.refusal != nullptr) {
      EXPECT_EQ(rec.exits, std::vector<int>{POST_EXPORT_FAILED_STATUS});
      EXPECT_TRUE(rec.inits.empty());
      EXPECT_EQ(err, "Post-export command " + std::string(c.command) + " was not performed: " + c.refusal +
                         "; the export was not started\n");
    } else {
      EXPECT_TRUE(rec.exits.empty());
      EXPECT_EQ(rec.inits.size(), 1u);
      EXPECT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Start);
    }
  }
}

// From the moment a "$name" post-export command is set going until a frame
// carried it out, the job's command has not ended: a stop then ends the job
// with status 1, as during a shell command, whether or not a frame saw the
// export's end first; so does a window closed then. Once carried out, the
// job ends with the command's status.
TEST_F(Cmdline_Export, AStopBeforeAShortcutPostExportCommandWasCarriedOutEndsTheJobAsStopped) {
  enum class End { Stop, Quit };
  struct Case {
    const char* name;
    bool end_seen;  // a frame saw the export's end before the stop
    bool carried_out;
    End end;
    std::vector<int> exits;
    std::string says;
  };
  const std::string stopped = "Terminated before the post-export command ended\n";
  const std::string closed = "The program was closed before the post-export command ended\n";
  const Case cases[] = {
      {"set going, a frame saw the export's end", true, false, End::Stop, {1}, stopped},
      {"set going in the frame the export ended", false, false, End::Stop, {1}, stopped},
      {"carried out", true, true, End::Stop, {0}, ""},
      {"set going, window closed", true, false, End::Quit, {}, closed},
  };
  const std::string command = "$switch-tab-to-viewport";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qui::Context ui;
    const std::vector<std::string> args = a_fresh_job_whose_export_ended(&ui);
    ASSERT_TRUE(begin_post_export_command(command));
    run_post_export_command(&ui, command);
    if (c.end_seen) {
      step(args);
      ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Finish);
    }
    if (c.carried_out) {
      EXPECT_TRUE(qui::consume_shortcut(&ui, command.substr(1)));
    }
    ASSERT_TRUE(rec.exits.empty());
    testing::internal::CaptureStderr();
    if (c.end == End::Stop) {
      set_termination_requested(true);
      end_terminated_commandline_export(&state);
      set_termination_requested(false);
    } else {
      EXPECT_EQ(commandline_export_quit_status(&state), 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.says);
    EXPECT_EQ(rec.exits, c.exits);
    abandon_post_export_shortcut("the test ended");
    dismiss_post_export_report();
    config::ui_context = nullptr;
  }
}

// A job performs its post-export command once, when its own export
// completes: an export that command starts ("$export-all") completes
// without performing it again, where every export of the window performs it.
TEST_F(Cmdline_Export, AJobSetsItsPostExportCommandGoingOnce) {
  cmdline_export_state = Cmdline_Export_State::Idle;
  EXPECT_TRUE(begin_post_export_command("$export-all"));
  EXPECT_TRUE(begin_post_export_command("$export-all"));
  qui::Context ui;
  const std::vector<std::string> args = a_fresh_job_whose_export_ended(&ui);
  ASSERT_TRUE(begin_post_export_command("$export-all"));
  run_post_export_command(&ui, "$export-all");
  step(args);
  ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Finish);
  EXPECT_FALSE(begin_post_export_command("$export-all"));
  abandon_post_export_shortcut("the test ended");
  dismiss_post_export_report();
  config::ui_context = nullptr;
}

// What a job points at its folder (each exported node's folder, file name
// and image file type) holds for its run, and a save sees the nodes as the
// artist made them; a project that replaced the job's keeps its own.
TEST_F(Cmdline_Export, ASaveSeesTheNodesAsTheArtistMadeThem) {
  auto* render = linked<Node_Render>();
  auto* vdb = linked<Node_Export_VDB>();
  render->directory = "/shots/12/images";
  render->filename = "beauty_#####";
  render->file_type = nodes::Exported_Image_File_Type::Exr;
  vdb->directory = "/shots/12/cache";
  vdb->filename = "$(project)";
  const auto outputs = [&] {
    return fmt::format("{} {} {} | {} {}", render->directory, render->filename, int(render->file_type),
                       vdb->directory, vdb->filename);
  };
  const std::string artist = outputs();
  step({"flamelux", "--export", "/farm/job"});
  const std::string job = outputs();
  ASSERT_EQ(job, "/farm/job/ExportImage_0 output_##### 0 | /farm/job/ExportVdb_1 output_#####.vdb");
  std::string saved;
  EXPECT_TRUE(write_as_the_artist_made_it(project, [&] {
    saved = outputs();
    return true;
  }));
  EXPECT_EQ(saved, artist);
  EXPECT_EQ(outputs(), job);
  // A save that fails leaves the job's run as it was too.
  EXPECT_FALSE(write_as_the_artist_made_it(project, [] { return false; }));
  EXPECT_EQ(outputs(), job);
  forget_artist_export_settings();
  EXPECT_TRUE(write_as_the_artist_made_it(project, [&] {
    saved = outputs();
    return true;
  }));
  EXPECT_EQ(saved, job);
}

// A save that would ask (a read-only project's, which offers to save a
// copy) is refused in words in a job, which ends as one whose command
// failed, rather than counted as carried out with nothing saved.
TEST_F(Cmdline_Export, AJobsSaveOfAReadOnlyProjectIsARefusedCommand) {
  qui::Context ui;
  const std::vector<std::string> args = a_fresh_job_whose_export_ended(&ui);
  current_project = project;
  project->settings.read_only = true;
  queued_dialog.reset();
  test_support::Log_Recorder log;
  ASSERT_TRUE(begin_post_export_command("$project-save"));
  run_post_export_command(&ui, "$project-save");
  step(args);
  EXPECT_TRUE(handle_project_commands(&ui));
  EXPECT_FALSE(queued_dialog.has_value());
  std::string err;
  for (int frame = 0; frame < 20 && rec.exits.empty(); frame++) {
    ui.current_frame++;
    qui::init_shortcuts(&ui);
    err += step(args);
  }
  EXPECT_EQ(rec.exits, std::vector<int>{POST_EXPORT_FAILED_STATUS});
  EXPECT_TRUE(err.ends_with("The export completed, but its post-export command failed\n")) << err;
  const std::vector<std::string> errors = log.errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(),
                       std::string("Post-export command $project-save was not performed: the project is read-only, "
                                   "and its save asks whether to save a copy")),
            1);
  dismiss_post_export_report();
  config::ui_context = nullptr;
}

TEST_F(Cmdline_Export, ClosingTheWindowBeforeTheEndFails) {
  EXPECT_EQ(commandline_export_quit_status(&state), 0);  // not parsed yet: no export asked for
  linked<Node_Render>();
  const std::vector<std::string> args{"flamelux", "--export", "out"};
  step(args);
  ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Start);
  testing::internal::CaptureStderr();
  EXPECT_EQ(commandline_export_quit_status(&state), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("closed before the export completed"), std::string::npos);
  state.running = true;
  step(args);
  ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Finish);
  testing::internal::CaptureStderr();
  EXPECT_EQ(commandline_export_quit_status(&state), 1);
  testing::internal::GetCapturedStderr();
  cmdline_export_state = Cmdline_Export_State::Idle;
  EXPECT_EQ(commandline_export_quit_status(&state), 0);
}

}  // namespace

// A termination request cancels an export that waits to start or runs and
// ends the run with status 1 and the reason; with no export under way it
// leaves the ending to the caller.
TEST_F(Cmdline_Export, TerminationCancelsTheExportUnderWay) {
  struct Case {
    Cmdline_Export_State machine;
    bool running;
    std::vector<int> exits;
    Export_Outcome outcome = Export_Outcome::None;
    bool cancelled = true;  // the stop cancels the export under way
  };
  const Case cases[] = {
      {Cmdline_Export_State::Wait_Start, false, {1}},
      {Cmdline_Export_State::Wait_Finish, true, {1}},
      {Cmdline_Export_State::Parse, false, {}},
      {Cmdline_Export_State::Idle, false, {}},
      // Ended, all but the last step: the outcome's own status.
      {Cmdline_Export_State::Finish, false, {1}, Export_Outcome::Failed, false},
      {Cmdline_Export_State::Finish, false, {0}, Export_Outcome::Completed, false},
      {Cmdline_Export_State::Wait_Finish, false, {0}, Export_Outcome::Completed, false},
  };
  static int cancels = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << int(c.machine) << ", outcome " << int(c.outcome));
    rec = {};
    cancels = 0;
    cmdline_export_hooks.export_cancel = [](Export_State* s) {
      ++cancels;
      s->running = false;
    };
    state.running = c.running;
    state.last_outcome = c.outcome;
    cmdline_export_state = c.machine;
    testing::internal::CaptureStderr();
    end_terminated_commandline_export(&state);
    const std::string err = testing::internal::GetCapturedStderr();
    const bool cancelled = c.cancelled && !c.exits.empty();
    EXPECT_EQ(rec.exits, c.exits);
    EXPECT_EQ(cancels, cancelled ? 1 : 0);
    EXPECT_EQ(err.find("Terminated before the export completed") != std::string::npos, cancelled) << err;
  }
}

// A stop during a long frame is said at once on standard error, with what
// the run waits for before it ends: the frame under way, then the writing
// of what was rendered.
TEST_F(Cmdline_Export, AStopIsSaidTheMomentItComes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  linked<Node_Export_VDB>();
  const std::vector<std::string> args{"flamelux", "a.flare", "--export", dir + "/out"};
  EXPECT_EXIT(
      {
        install_termination_handler();
        commandline_export(project, &state, args, 1.5);
        if (cmdline_export_state != Cmdline_Export_State::Wait_Start) std::_Exit(3);
        raise(SIGTERM);
        std::_Exit(termination_requested() ? 7 : 8);
      },
      testing::ExitedWithCode(7),
      "Termination requested; waiting for the frame in progress to finish and the frames rendered so far to be "
      "written\n");
}

namespace {

// Each frame whose files are on the disk is printed with the window's
// figures, once, in order, each frame its own line; a frame whose capture is
// still in the read-back ring is not, nor any after it.
TEST_F(Cmdline_Export, EachFrameWrittenIsPrintedOnStandardOutput) {
  linked<Node_Render>();
  const std::vector<std::string> args{"flamelux", "--export", "out"};
  step(args);
  state.running = true;
  state.frames_total = 6;
  step(args);
  ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Finish);
  EXPECT_EQ(step_out(args), "");  // nothing exported yet
  state.frames_written = 1;
  state.elapsed = 2;
  const std::string first = export_progress_line(state, 1);
  EXPECT_EQ(step_out(args), first + "\n");
  EXPECT_EQ(step_out(args), "");
  state.frames_written = 3;
  EXPECT_EQ(step_out(args), export_progress_line(state, 2) + "\n" + export_progress_line(state, 3) + "\n");
  EXPECT_NE(first.find("Exported frame 1 of 6"), std::string::npos) << first;
  // Frames 4 to 6 processed, the image of frame 5 still to be read back.
  Async_Queue& ring = state.async_queue;
  ring.write_index = 2;
  ring.read_index = 1;
  ring.reads[1].export_frame = 5;
  state.frames_written = 6;
  EXPECT_EQ(step_out(args), export_progress_line(state, 4) + "\n");
  ring.read_index = 2;
  EXPECT_EQ(step_out(args), export_progress_line(state, 5) + "\n" + export_progress_line(state, 6) + "\n");
}

// The export's first frame is done in the frame that starts it, before the
// machine sees it run: its line is printed all the same, and goes to the log.
TEST_F(Cmdline_Export, TheFirstFrameDoneWithTheStartIsPrinted) {
  linked<Node_Render>();
  const std::vector<std::string> args{"flamelux", "--export", "out"};
  step(args);
  state.running = true;
  state.frames_total = 6;
  state.frames_written = 1;
  state.first_frame_ran = state.last_frame_ran = 30;
  EXPECT_EQ(step_out(args), "Exported frame 1 of 6, about " + qui::time_remaining_to_string(150, 2) + " left\n");
  EXPECT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Finish);
  EXPECT_EQ(step_out(args), "");
}

// A run stopped while frames are still on their way writes the rendered
// ones first and says what each node wrote; the note a stop that runs out
// of time prints counts only the frames whose files are whole.
TEST_F(Cmdline_Export, TerminationWritesTheRenderedFramesAndSaysHowMany) {
  current_project = project;
  Node_Render* render = linked<Node_Render>();
  Node_Export_VDB* vdb = linked<Node_Export_VDB>();
  Node_Export_Particles* particles = linked<Node_Export_Particles>();
  render->export_mode = nodes::Export_Image_Mode::Sequence;
  const std::vector<std::string> args{"flamelux", "--export", "/farm/out"};
  step(args);
  state.running = true;
  step(args);
  ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Finish);
  // Five steps captured: the last two images still in the ring.
  render->num_exported_frames = vdb->num_exported_frames = particles->num_exported_frames = 5;
  state.async_queue.write_index = 5;
  state.async_queue.read_index = 3;
  for (int64_t i = 3; i < 5; ++i) state.async_queue.reads[size_t(i % 3)].nodes = {render};
  state.frames_written = 5;
  step_out(args);
  EXPECT_EQ(termination_note(),
            "/farm/out/ExportImage_0: 3 frames written\n/farm/out/ExportVdb_1: 5 frames written\n"
            "/farm/out/ExportParticles_2: 5 frames written");

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  end_terminated_commandline_export(&state);
  const std::string said = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The frames the stop wrote are said like any other, before the counts.
  for (int frame = 1; frame <= 5; ++frame)
    EXPECT_EQ(count_of(said, "Exported frame " + std::to_string(frame) + " of "), 1u) << said;
  EXPECT_EQ(rec.flushes, 1);
  EXPECT_EQ(rec.exits, std::vector<int>{1});
  EXPECT_EQ(err,
            "Terminated before the export completed\n/farm/out/ExportImage_0: 5 frames written\n"
            "/farm/out/ExportVdb_1: 5 frames written\n/farm/out/ExportParticles_2: 5 frames written\n"
            "The export did not complete\n");
}

// The output folder is held from before the start-up to the end: a second
// hold of it is refused, naming it; a folder that cannot be written is said
// at once.
TEST_F(Cmdline_Export, OutputFolderIsHeldAndMustBeWritable) {
  const std::string out = dir + "/farm/shot";
  Folder_Lock first, second;
  ASSERT_EQ(lock_folder(out, &first), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(out));
  const std::optional<std::string> refused = lock_folder(out, &second);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, "The output folder " + out + " is in use by another export (process " +
                          std::to_string(getpid()) + "); each export needs a folder of its own");
  std::ofstream(out + "/frame.png") << "x";
  unlock_folder(&first);
  EXPECT_FALSE(std::filesystem::exists(out + "/" + std::string(EXPORT_LOCK_NAME)));
  EXPECT_TRUE(std::filesystem::exists(out + "/frame.png"));  // what was written stays
  EXPECT_EQ(lock_folder(out, &second), std::nullopt);  // let go: free again
  unlock_folder(&second);
  // Folders made for a run that wrote nothing go again, up to the first that was there.
  Folder_Lock unused;
  ASSERT_EQ(lock_folder(dir + "/made/deeper", &unused), std::nullopt);
  unlock_folder(&unused);
  EXPECT_FALSE(std::filesystem::exists(dir + "/made"));

  std::ofstream(dir + "/a_file") << "x";
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/dangling");
  // Chains of links, the last leading nowhere: absolute, relative (found
  // from each link's own folder, a folder below it too) and of three.
  std::filesystem::create_symlink(dir + "/chain_end", dir + "/chain");
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/chain_end");
  std::filesystem::create_symlink("relative_end", dir + "/relative");
  std::filesystem::create_symlink("gone", dir + "/relative_end");
  std::filesystem::create_directories(dir + "/links");
  std::filesystem::create_symlink("links/inner", dir + "/into");
  std::filesystem::create_symlink("../gone", dir + "/links/inner");
  std::filesystem::create_symlink(dir + "/three_b", dir + "/three_a");
  std::filesystem::create_symlink("three_c", dir + "/three_b");
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/three_c");
  std::filesystem::create_directories(dir + "/read_only");
  std::filesystem::permissions(dir + "/read_only", std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_exec);
  struct Case {
    std::string folder;
    std::string reason;
  };
  const Case cases[] = {
      {dir + "/a_file", "it is not a folder"},
      {dir + "/a_file/below", "a part of the folder's path is not a folder"},
      {dir + "/read_only", "the folder is read-only"},
      {dir + "/" + std::string(300, 'n'), "the name is too long"},
      // A folder still to be made is judged by the folder it would be made in
      // (the superuser too, who could make it there).
      {dir + "/read_only/sub/deeper", "the folder is read-only (" + dir + "/read_only)"},
      // A link that leads nowhere, as the folder or on the way to it.
      {dir + "/dangling", dir + "/dangling is a symbolic link to " + dir + "/nowhere, which does not exist"},
      {dir + "/dangling/sub", dir + "/dangling is a symbolic link to " + dir + "/nowhere, which does not exist"},
      // Through a chain of links: the one that leads nowhere is named.
      {dir + "/chain", dir + "/chain_end is a symbolic link to " + dir + "/nowhere, which does not exist"},
      {dir + "/chain/sub", dir + "/chain_end is a symbolic link to " + dir + "/nowhere, which does not exist"},
      {dir + "/relative", dir + "/relative_end is a symbolic link to gone, which does not exist"},
      {dir + "/into", dir + "/links/inner is a symbolic link to ../gone, which does not exist"},
      {dir + "/three_a", dir + "/three_c is a symbolic link to " + dir + "/nowhere, which does not exist"},
  };
  for (const Case& c : cases) {
    Folder_Lock lock;
    EXPECT_EQ(lock_folder(c.folder, &lock).value_or("held"), "Cannot export into " + c.folder + ": " + c.reason);
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/read_only/sub"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/gone"));
  std::filesystem::permissions(dir + "/read_only", std::filesystem::perms::owner_all);

  // A path longer than the system takes, each of its names short: refused,
  // and the folders made on the way there are gone again.
  std::string deep = dir + "/long";
  while (deep.size() < 5000) deep += "/" + std::string(60, 'd');
  Folder_Lock lock;
  EXPECT_EQ(lock_folder(deep, &lock).value_or("held"), "Cannot export into " + deep + ": the name is too long");
  EXPECT_FALSE(std::filesystem::exists(dir + "/long"));
}

// A path is taken as the system reads it: empty names and "." name the
// folder they follow, and ".." the one above it, between new levels too.
// The folder is held where the path leads and goes again when unused.
TEST_F(Cmdline_Export, AFolderPathIsTakenAsTheSystemReadsIt) {
  struct Case {
    std::string written;  // below dir
    std::string lands;    // the folder it names, below dir
    std::string kept;     // a folder the path runs through, left after a run that wrote
  };
  const Case cases[] = {
      {"/x//y", "/x/y", ""},
      {"/x2/./y", "/x2/y", ""},
      {"/x3/../y3", "/y3", "/x3"},
      {"/x4/a/../../y4//z/.", "/y4/z", "/x4/a"},
      {"//m", "/m", ""},
      {"/./p", "/p", ""},
      {"/q/y//", "/q/y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string out = dir + c.written;
    Folder_Lock lock;
    ASSERT_EQ(lock_folder(out, &lock), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(dir + c.lands + "/" + std::string(EXPORT_LOCK_NAME)));
    std::ofstream(out + "/frame.png") << "x";
    unlock_folder(&lock);
    EXPECT_TRUE(std::filesystem::exists(dir + c.lands + "/frame.png"));
    EXPECT_FALSE(std::filesystem::exists(dir + c.lands + "/" + std::string(EXPORT_LOCK_NAME)));
    if (!c.kept.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(dir + c.kept));
    }
    // Held again, unused this time: the levels it made go.
    const std::string again = out + "/again//";
    ASSERT_EQ(lock_folder(again, &lock), std::nullopt);
    unlock_folder(&lock);
    EXPECT_FALSE(std::filesystem::exists(dir + c.lands + "/again"));
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  for (const std::string& name : names) EXPECT_EQ(name.find(".making"), std::string::npos) << name;

  // A hold that wrote nothing leaves no level it made on the way behind
  // either, whether it made the folder or found it there.
  for (const bool folder_there : {false, true}) {
    SCOPED_TRACE(folder_there ? "the folder there before" : "the folder made");
    const std::string tag = folder_there ? "t" : "m";
    if (folder_there) std::filesystem::create_directories(dir + "/y5" + tag);
    Folder_Lock lock;
    ASSERT_EQ(lock_folder(dir + "/x5" + tag + "/w/../../y5" + tag, &lock), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/x5" + tag + "/w"));
    unlock_folder(&lock);
    EXPECT_FALSE(std::filesystem::exists(dir + "/x5" + tag));
    EXPECT_EQ(std::filesystem::exists(dir + "/y5" + tag), folder_there);
  }

  // A refused path leaves no level it made on the way behind.
  std::ofstream(dir + "/plain") << "x";
  Folder_Lock lock;
  const std::string refused = dir + "/r1/../r2/../plain/sub";
  EXPECT_EQ(lock_folder(refused, &lock).value_or("held"),
            "Cannot export into " + refused + ": a part of the folder's path is not a folder");
  EXPECT_FALSE(std::filesystem::exists(dir + "/r1"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/r2"));
}

// A stop whose deadline ends the program still lets the folder go: the
// lock file and the folders the hold made, left empty, are gone; and a
// post-export command still running goes with its whole group.
TEST_F(Cmdline_Export, TheDeadlinesEndLetsTheFolderGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the test again from the start: it takes this run's folder.
  const char* given = std::getenv("FLAMELUX_TEST_DEADLINE_FOLDER");
  const std::string base = given != nullptr ? given : dir;
  setenv("FLAMELUX_TEST_DEADLINE_FOLDER", base.c_str(), 1);
  const std::string out = base + "/made/out";
  const std::vector<std::string> args{"flamelux", "a.flare", "--export", out};
  EXPECT_EXIT(
      {
        install_termination_handler();
        if (claim_export_folder(args).has_value()) std::_Exit(3);
        if (!std::filesystem::exists(out + "/" + std::string(EXPORT_LOCK_NAME))) std::_Exit(4);
        run_post_export_command(nullptr, "echo $$ > " + base + "/group.tmp; mv " + base + "/group.tmp " + base +
                                             "/group; sleep 1000");
        if (!test_support::wait_until([&] { return std::filesystem::exists(base + "/group"); })) std::_Exit(5);
        raise(SIGTERM);
        for (;;) pause();
      },
      testing::ExitedWithCode(1), "did not end in time");
  unsetenv("FLAMELUX_TEST_DEADLINE_FOLDER");
  EXPECT_FALSE(std::filesystem::exists(base + "/made"));
  // The post-export command that still ran went with the program.
  int group = 0;
  std::ifstream(base + "/group") >> group;
  ASSERT_GT(group, 0);
  EXPECT_TRUE(test_support::wait_until([&] { return test_support::leader_and_group(group).empty(); }));
}

// The start time of a process, as the kernel keeps it (the 22nd field of
// /proc/<pid>/stat).
std::string start_time_of(pid_t pid) {
  const std::string stat = test_support::proc_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

// Where the file system has no flock (whichever way it says so), the folder
// is held all the same and frames can be written into it; the lock file
// names its process and when it started: a process that is gone, or that
// took the number since, holds nothing; the one named holds the folder.
TEST_F(Cmdline_Export, WithoutFlockTheLockFileNamesItsProcess) {
  const std::string out = dir + "/nfs";
  std::filesystem::create_directories(out);
  const std::string lock_file = out + "/" + std::string(EXPORT_LOCK_NAME);
  for (int error : {ENOLCK, EOPNOTSUPP, ENOTSUP}) {
    SCOPED_TRACE(error);
    qio::g_sys_fault = {qio::Sys_Fault_Call::LOCK, error, 0};
    Folder_Lock lock;
    EXPECT_EQ(lock_folder(out, &lock), std::nullopt);
    std::string reason;
    EXPECT_TRUE(qio::write_entire_file(&qio::g_ctx, out + "/output_00000.png", "png", 3, &reason)) << reason;
    unlock_folder(&lock);
    EXPECT_FALSE(std::filesystem::exists(lock_file));
  }
  qio::g_sys_fault = {qio::Sys_Fault_Call::LOCK, ENOLCK, 0};
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  pid_t other = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "600";
  char* sleep_argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&other, sleep_path, nullptr, nullptr, sleep_argv, environ), 0);
  struct Case {
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {std::to_string(gone) + " " + start_time_of(getpid()), false},
      // A process that runs another program, or started at another time, took the number since.
      {std::to_string(other), false},
      {std::to_string(other) + " 1", false},
      {std::to_string(other) + " " + start_time_of(other), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(lock_file) << c.text << "\n";
    Folder_Lock lock;
    const std::optional<std::string> error = lock_folder(out, &lock);
    EXPECT_EQ(error.has_value(), c.refused) << error.value_or("");
    if (c.refused) {
      EXPECT_NE(error->find("in use by another export (process " + std::to_string(other) + ")"), std::string::npos)
          << *error;
    }
    unlock_folder(&lock);
  }
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  qio::g_sys_fault = {};
}

std::string this_boot() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  in >> id;
  return id;
}

std::string this_host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// A lock file names its host and boot besides its process. One of another
// machine, or a file that names nobody, holds the folder on a local file
// system or a shared one, whether flock works or not, and the refusal says
// which file to remove; once removed, the folder is free.
TEST_F(Cmdline_Export, ALockOfAnotherHostHoldsUntilTheUserRemovesIt) {
  const std::string out = dir + "/shared";
  const std::string lock_file = out + "/" + std::string(EXPORT_LOCK_NAME);
  std::filesystem::create_directories(out);
  {
    Folder_Lock lock;
    ASSERT_EQ(lock_folder(out, &lock), std::nullopt);
    std::ifstream in(lock_file);
    std::string pid, start, boot, host;
    in >> pid >> start >> boot >> host;
    EXPECT_EQ(pid, std::to_string(getpid()));
    EXPECT_EQ(start, start_time_of(getpid()));
    EXPECT_EQ(boot, this_boot());
    EXPECT_EQ(host, this_host());
    unlock_folder(&lock);
  }
  const std::string me = std::to_string(getpid()) + " " + start_time_of(getpid());
  const std::string remove = "remove " + lock_file + " and start again";
  struct Case {
    std::string text;
    std::string refusal;  // a part of it
  };
  const Case cases[] = {
      {me + " 0b5e6f1c-0000-4000-8000-000000000001 render-node-17", "(process " + std::to_string(getpid()) +
                                                                          " of host render-node-17)"},
      // A process number that is free here says nothing about the other host.
      {"999999 12 0b5e6f1c-0000-4000-8000-000000000001 render-node-17", remove},
      {"not a lock", "names no export this host can judge"},
      {"", "names no export this host can judge"},
  };
  for (const qio::Sys_File_System kind : {qio::Sys_File_System::LOCAL, qio::Sys_File_System::SHARED}) {
    for (const qio::Sys_Fault fault : {qio::Sys_Fault{}, qio::Sys_Fault{qio::Sys_Fault_Call::LOCK, ENOLCK, 0}}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(c.text + (fault.call == qio::Sys_Fault_Call::NONE ? " (flock" : " (no flock") +
                     (kind == qio::Sys_File_System::LOCAL ? ", local)" : ", shared)"));
        qio::g_sys_file_system = kind;
        qio::g_sys_fault = fault;
        std::ofstream(lock_file) << c.text << (c.text.empty() ? "" : "\n");
        Folder_Lock lock;
        const std::optional<std::string> error = lock_folder(out, &lock);
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find(c.refusal), std::string::npos) << *error;
        EXPECT_NE(error->find(remove), std::string::npos) << *error;
        EXPECT_EQ(std::filesystem::file_size(lock_file), c.text.size() + (c.text.empty() ? 0 : 1));  // left as it was
        std::filesystem::remove(lock_file);  // the user's answer
        EXPECT_EQ(lock_folder(out, &lock), std::nullopt);
        unlock_folder(&lock);
        qio::g_sys_fault = {};
        qio::g_sys_file_system = qio::Sys_File_System::ACTUAL;
      }
    }
  }
  // Nothing of the attempts is left beside the lock.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 0);
}

// A lock file of this host and an earlier boot (the node crashed or was
// rebooted during a job) names a process that no longer runs: on a local
// file system, which no other machine reaches, it is taken over, and the
// log says so; on a shared one only when its flock is granted, for without
// a lock service another machine of this name may hold it.
TEST_F(Cmdline_Export, ALockOfAnEarlierBootOfThisHostIsTakenOverWhereNoOtherMachineCanHoldIt) {
  const std::string out = dir + "/after_crash";
  const std::string lock_file = out + "/" + std::string(EXPORT_LOCK_NAME);
  std::filesystem::create_directories(out);
  const std::string earlier = std::to_string(getpid()) + " " + start_time_of(getpid()) +
                              " 0b5e6f1c-0000-4000-8000-000000000002 " + this_host() + "\n";
  struct Case {
    const char* what;
    qio::Sys_File_System kind;
    bool flock;
    bool taken_over;
  };
  const Case cases[] = {
      {"local, flock", qio::Sys_File_System::LOCAL, true, true},
      {"local, no flock", qio::Sys_File_System::LOCAL, false, true},
      {"shared, flock granted", qio::Sys_File_System::SHARED, true, true},
      {"shared, no flock", qio::Sys_File_System::SHARED, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qio::g_sys_file_system = c.kind;
    qio::g_sys_fault = c.flock ? qio::Sys_Fault{} : qio::Sys_Fault{qio::Sys_Fault_Call::LOCK, ENOLCK, 0};
    std::ofstream(lock_file) << earlier;
    Folder_Lock lock;
    std::optional<std::string> error;
    test_support::Log_Recorder log;
    error = lock_folder(out, &lock);
    const std::string taken = "Took over the lock file " + lock_file + " of process " + std::to_string(getpid()) +
                              " of an earlier boot of this host, which no longer runs";
    EXPECT_EQ(log.has_info(taken), c.taken_over);
    if (c.taken_over) {
      EXPECT_EQ(error, std::nullopt) << error.value_or("");
      std::ifstream in(lock_file);
      std::string pid, start, boot;
      in >> pid >> start >> boot;
      EXPECT_EQ(pid, std::to_string(getpid()));
      EXPECT_EQ(boot, this_boot());
      unlock_folder(&lock);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 0);
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find("of host " + this_host() + " in another boot"), std::string::npos) << *error;
      EXPECT_NE(error->find("remove " + lock_file + " and start again"), std::string::npos) << *error;
      EXPECT_EQ(std::filesystem::file_size(lock_file), earlier.size());  // left as it was
      std::filesystem::remove(lock_file);
    }
    qio::g_sys_fault = {};
    qio::g_sys_file_system = qio::Sys_File_System::ACTUAL;
  }
}

// Where the file system makes no second names (vfat and exFAT refuse a link
// with EPERM, FUSE mounts of object stores with ENOTSUP), the lock file is
// made by an exclusive create instead: the folder is held, a second job is
// refused, and the lock goes with the job. Any other failure of the link
// refuses the folder with its reason.
TEST_F(Cmdline_Export, WithoutHardLinksTheLockFileIsMadeByAnExclusiveCreate) {
  const std::string lock_name = std::string(EXPORT_LOCK_NAME);
  struct Case {
    int error;
    bool held;
  };
  for (const Case& c : {Case{EPERM, true}, Case{ENOTSUP, true}, Case{EIO, false}}) {
    SCOPED_TRACE(c.error);
    const std::string out = dir + "/card" + std::to_string(c.error);
    qio::g_sys_fault = {qio::Sys_Fault_Call::LINK, c.error, 0};
    Folder_Lock first, second;
    const std::optional<std::string> error = lock_folder(out, &first);
    if (!c.held) {
      EXPECT_EQ(error.value_or("held"), "Cannot export into " + out + ": " + qio::file_error_text(EIO));
      EXPECT_FALSE(std::filesystem::exists(out));  // nothing of the refused run is left
      qio::g_sys_fault = {};
      continue;
    }
    ASSERT_EQ(error, std::nullopt) << *error;
    std::ifstream in(out + "/" + lock_name);
    std::string pid, start, boot, host;
    in >> pid >> start >> boot >> host;
    EXPECT_EQ(pid, std::to_string(getpid()));
    EXPECT_EQ(host, this_host());
    EXPECT_EQ(lock_folder(out, &second).value_or("free"),
              "The output folder " + out + " is in use by another export (process " + std::to_string(getpid()) +
                  "); each export needs a folder of its own");
    std::string reason;
    EXPECT_TRUE(qio::write_entire_file(&qio::g_ctx, out + "/output_00000.png", "png", 3, &reason)) << reason;
    unlock_folder(&first);
    EXPECT_FALSE(std::filesystem::exists(out + "/" + lock_name));
    EXPECT_EQ(lock_folder(out, &second), std::nullopt);  // let go: free again
    unlock_folder(&second);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1);  // the frame alone
    qio::g_sys_fault = {};
  }
}

// Jobs that start at once into `out`, each taking the folder by
// lock_folder: their answers, in order. With `locks` each keeps what it
// holds there; without, each lets it go as soon as it holds it (a job
// stopped at its start).
std::vector<std::optional<std::string>> jobs_at_once(const std::string& out, size_t count,
                                                     std::vector<Folder_Lock>* locks = nullptr) {
  std::vector<std::optional<std::string>> errors(count);
  std::vector<Folder_Lock> own(count);
  std::atomic<size_t> ready{0};
  std::vector<std::thread> jobs;
  for (size_t k = 0; k < count; ++k)
    jobs.emplace_back([&, k] {
      ready.fetch_add(1);
      while (ready.load() < count) {
      }
      errors[k] = lock_folder(out, &own[k]);
      if (locks == nullptr) unlock_folder(&own[k]);
    });
  for (std::thread& job : jobs) job.join();
  if (locks != nullptr) *locks = std::move(own);
  return errors;
}

// A job that starts while another is making the folder (one level or more
// of it missing) holds it: the later one names its folders first. The
// other is refused, and once the holder lets go (having written nothing),
// neither leaves a folder behind, whichever way the file system makes locks
// and whichever job made the outer folders.
TEST_F(Cmdline_Export, AJobThatDidNotWinLeavesNoFolder) {
  const qio::Sys_Fault faults[] = {{}, {qio::Sys_Fault_Call::LOCK, ENOLCK, 0}, {qio::Sys_Fault_Call::LINK, EPERM, 0}};
  const char* const folders[] = {"/out", "/new/out", "/a/b/out"};  // below a folder that exists
  int round = 0;
  for (const qio::Sys_Fault& fault : faults) {
    for (const char* folder : folders) {
      SCOPED_TRACE(std::to_string(round) + folder);
      static std::string out;
      static Folder_Lock other;
      static std::optional<std::string> other_error;
      const std::string parent = dir + "/made" + std::to_string(round++);
      out = parent + folder;
      std::filesystem::create_directories(parent);
      qio::g_sys_fault = fault;
      // The other job starts once this one has made what it was missing.
      g_folder_made_hook = [](std::string_view) {
        g_folder_made_hook = nullptr;
        other_error = lock_folder(out, &other);
      };
      Folder_Lock lock;
      const std::optional<std::string> error = lock_folder(out, &lock);
      g_folder_made_hook = nullptr;
      qio::g_sys_fault = {};
      EXPECT_FALSE(other_error.has_value()) << *other_error;
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find("is in use by another export"), std::string::npos) << *error;
      // Nothing of the job that lost is left beside the holder's folders.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(parent), {}), 1);
      unlock_folder(&lock);
      unlock_folder(&other);
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(parent), {}), 0);
    }
  }
}

// Jobs that start at once into a nested folder still to be made, each
// stopped as soon as it holds it: each is refused while another holds it or
// holds it in turn, and once all have ended not one of the folders is left,
// also where a holder lets go while another job makes the same folders anew.
TEST_F(Cmdline_Export, JobsStoppedAtTheirStartLeaveNoFolder) {
  constexpr int ROUNDS = 6, JOBS = 10;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    const std::string parent = dir + "/stopped" + std::to_string(round);
    std::filesystem::create_directories(parent);
    const std::string out = parent + "/new/deeper/out";
    const std::vector<std::optional<std::string>> errors = jobs_at_once(out, JOBS);
    EXPECT_GE(std::count(errors.begin(), errors.end(), std::nullopt), 1) << "none held it";
    for (const std::optional<std::string>& error : errors)
      if (error) {
        EXPECT_NE(error->find("is in use by another export"), std::string::npos) << *error;
      }
    for (const auto& left : std::filesystem::recursive_directory_iterator(parent)) ADD_FAILURE() << "left: " << left.path();
  }
}

// On a disk that is full or read-only, every one of the jobs starting at
// once into a folder still to be made says why, the same for all, and
// none leaves a folder behind. Needs a file system of its own to fill (a
// small tmpfs), which only a process that may mount can make.
TEST_F(Cmdline_Export, ADiskThatCannotTakeTheFolderIsSaidAndLeavesNothing) {
  const std::string mount_point = dir + "/disk";
  std::filesystem::create_directories(mount_point);
  if (::mount("flamelux-test", mount_point.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  {
    // Filled to its last block.
    std::ofstream fill(mount_point + "/fill", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && fill.write(block.data(), std::streamsize(block.size())); ++i) {
    }
  }
  struct Case {
    const char* name;
    unsigned long flags;  // remounted with
    std::string reason;
  };
  const Case cases[] = {
      {"full", 0, "the disk is full"},
      {"read-only", MS_REMOUNT | MS_RDONLY, "the disk or folder is read-only (" + mount_point + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.flags != 0) {
      ASSERT_EQ(::mount(nullptr, mount_point.c_str(), nullptr, c.flags, nullptr), 0);
    }
    const std::string out = mount_point + "/new/out";
    for (const std::optional<std::string>& error : jobs_at_once(out, 10))
      EXPECT_EQ(error.value_or("held"), "Cannot export into " + out + ": " + c.reason);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mount_point), {}), 1);  // the filler alone
  }
}

// A holder that lets go while another job is making its own folder inside
// the holder's folders (its making named, its lock not yet taken): the
// other job holds its folder all the same, and once it lets go too nothing
// is left; where the holder wrote into its folder, that stays, and the
// other's folder still goes.
TEST_F(Cmdline_Export, AHolderLettingGoWhileAnotherMakesInsideItsFoldersLeavesNothing) {
  struct Case {
    const char* other;  // the other job's folder, below the holder's parent
    bool written;       // the holder wrote a file into its folder
  };
  const Case cases[] = {
      {"/new/other", false},
      {"/new/deeper/other", false},
      {"/new/deeper/out/inner", false},
      {"/new/other", true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.other) + (c.written ? ", written" : ""));
    static Folder_Lock holder;
    const std::string parent = dir + "/inside" + std::to_string(round++);
    std::filesystem::create_directories(parent);
    const std::string held = parent + "/new/deeper/out", other_folder = parent + c.other;
    ASSERT_EQ(lock_folder(held, &holder), std::nullopt);
    if (c.written) std::ofstream(held + "/frame.png") << "x";
    g_folder_made_hook = [](std::string_view) {
      g_folder_made_hook = nullptr;
      unlock_folder(&holder);
    };
    Folder_Lock other;
    const std::optional<std::string> error = lock_folder(other_folder, &other);
    g_folder_made_hook = nullptr;
    ASSERT_EQ(error, std::nullopt) << *error;
    EXPECT_EQ(holder.fd, -1) << "the holder did not let go";
    EXPECT_TRUE(std::filesystem::is_regular_file(other_folder + "/" + std::string(EXPORT_LOCK_NAME)));
    unlock_folder(&other);
    EXPECT_FALSE(std::filesystem::exists(other_folder));
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(parent)) left.insert(entry.path().string());
    const std::set<std::string> kept =
        c.written ? std::set<std::string>{parent + "/new", parent + "/new/deeper", held, held + "/frame.png"}
                  : std::set<std::string>{};
    EXPECT_EQ(left, kept);
  }
}

// Jobs into sibling folders under one new parent, one of which made the
// parent while another made it too: whichever lets go last removes the
// parent when it is left empty, and it stays while either wrote into it.
TEST_F(Cmdline_Export, SiblingJobsLeaveNoParentTheyMadeTogether) {
  struct Case {
    const char* what;
    bool maker_first;  // the job that made the parent lets go first
    bool written;      // the other wrote a file into its folder
  };
  const Case cases[] = {
      {"the parent's maker lets go first", true, false},
      {"the parent's maker lets go last", false, false},
      {"the other wrote into its folder", true, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    static std::string parent;
    static Folder_Lock maker;
    static std::optional<std::string> maker_error;
    parent = dir + "/siblings" + std::to_string(round++) + "/new";
    std::filesystem::create_directories(dir + "/siblings" + std::to_string(round - 1));
    // The parent's maker names it while this job has its own made.
    g_folder_made_hook = [](std::string_view) {
      g_folder_made_hook = nullptr;
      maker_error = lock_folder(parent + "/f0", &maker);
    };
    Folder_Lock other;
    const std::optional<std::string> error = lock_folder(parent + "/f1", &other);
    g_folder_made_hook = nullptr;
    ASSERT_EQ(maker_error, std::nullopt);
    ASSERT_EQ(error, std::nullopt);
    if (c.written) std::ofstream(parent + "/f1/frame.png") << "x";
    unlock_folder(c.maker_first ? &maker : &other);
    EXPECT_TRUE(std::filesystem::is_directory(parent));
    unlock_folder(c.maker_first ? &other : &maker);
    EXPECT_EQ(std::filesystem::exists(parent), c.written);
    EXPECT_EQ(std::filesystem::exists(parent + "/f1/frame.png"), c.written);
  }
}

// A job into a sibling folder that finds the new parent already made by a
// job that runs shares it too: whichever of them lets go last removes it
// when it is left empty, and the level above it stays. A parent that was
// there before the running job started stays the user's.
TEST_F(Cmdline_Export, ASiblingStartedLaterSharesTheNewParentItFound) {
  int round = 0;
  for (const bool maker_first : {true, false}) {
    SCOPED_TRACE(maker_first ? "the parent's maker lets go first" : "the parent's maker lets go last");
    const std::string above = dir + "/later" + std::to_string(round++);
    std::filesystem::create_directories(above);
    const std::string parent = above + "/new";
    Folder_Lock maker, other;
    ASSERT_EQ(lock_folder(parent + "/f0", &maker), std::nullopt);
    ASSERT_EQ(lock_folder(parent + "/f1", &other), std::nullopt);
    unlock_folder(maker_first ? &maker : &other);
    EXPECT_TRUE(std::filesystem::is_directory(parent));
    unlock_folder(maker_first ? &other : &maker);
    EXPECT_FALSE(std::filesystem::exists(parent));
    EXPECT_TRUE(std::filesystem::is_directory(above));
  }

  // The user's folder, made before the job in it started.
  const std::string users = dir + "/users";
  std::filesystem::create_directories(users + "/f0");
  pid_t holder = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "600";
  char* sleep_argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&holder, sleep_path, nullptr, nullptr, sleep_argv, environ), 0);
  std::ofstream(users + "/f0/" + std::string(EXPORT_LOCK_NAME))
      << holder << " " << start_time_of(holder) << " " << this_boot() << " " << this_host() << "\n";
  Folder_Lock lock;
  ASSERT_EQ(lock_folder(users + "/f1", &lock), std::nullopt);
  std::filesystem::remove_all(users + "/f0");
  unlock_folder(&lock);
  EXPECT_TRUE(std::filesystem::is_directory(users));
  ::kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// A job killed while its folder was still being made leaves it under its
// making name with its lock file in it: the next job into that folder
// removes it, and holds the folder; one whose maker still runs is kept. So
// does a job that finds the level above made meanwhile by another.
TEST_F(Cmdline_Export, AFolderLeftHalfMadeByAKilledJobIsRemovedByTheNext) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string base = dir + "/left";
  std::filesystem::create_directories(base);
  const std::string out = base + "/new/out";
  char dead_hex[9], live_hex[9];
  std::snprintf(dead_hex, sizeof dead_hex, "%08x", unsigned(gone));
  std::snprintf(live_hex, sizeof live_hex, "%08x", unsigned(getpid()));
  struct Left {
    std::string making;
    std::string record;  // of its lock file; none when empty
    bool removed;
  };
  const Left left[] = {
      {base + "/new." + dead_hex + "0000abcd.making",
       std::to_string(gone) + " " + start_time_of(getpid()) + " " + this_boot() + " " + this_host() + "\n", true},
      // Killed before its lock file was made: its name says who made it.
      {base + "/new." + dead_hex + "0000abce.making", "", true},
      {base + "/new." + live_hex + "0000abcf.making", "", false},
  };
  for (const bool parent_made : {false, true}) {
    SCOPED_TRACE(parent_made ? "the level above made meanwhile" : "the level above missing");
    for (const Left& l : left) {
      std::filesystem::create_directories(l.making + "/out");
      if (!l.record.empty()) std::ofstream(l.making + "/out/" + std::string(EXPORT_LOCK_NAME)) << l.record;
    }
    if (parent_made) std::filesystem::create_directories(base + "/new");
    Folder_Lock lock;
    ASSERT_EQ(lock_folder(out, &lock), std::nullopt);
    for (const Left& l : left) EXPECT_EQ(std::filesystem::exists(l.making), !l.removed) << l.making;
    unlock_folder(&lock);
    std::filesystem::remove_all(left[2].making);
    if (parent_made) std::filesystem::remove(base + "/new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base), {}), 0);
  }
}

// Where the file system keeps no flock, a stale lock file is taken over by
// the job that made its takeover claim: a claim left by a job that ended
// while it took over yields to the next in line, and one whose maker runs
// (another job taking it over this moment) keeps the file from everyone
// else, who are refused once it stays. A claim left empty (its maker
// killed between its create and its record) yields too, whether it is old
// or stays empty while it is looked at. Where flock works, the file's lock
// tells that its holder ended and no claim is needed. Either way the job
// that takes the file over leaves no claim of a job that ended behind (nor
// its own), and one that took nothing over removes none.
TEST_F(Cmdline_Export, AStaleLockIsTakenOverLeavingNoClaimOfAnEndedJob) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string record_of_gone =
      std::to_string(gone) + " " + start_time_of(getpid()) + " " + this_boot() + " " + this_host() + "\n";
  const std::string record_of_ours =
      std::to_string(getpid()) + " " + start_time_of(getpid()) + " " + this_boot() + " " + this_host() + "\n";
  struct Case {
    const char* what;
    std::vector<std::string> claims;  // the records of the claims standing, turn by turn
    bool held;                        // without flock
    bool aged = false;                // the claims were made a minute ago
  };
  const Case cases[] = {
      {"no claim", {}, true},
      {"a claim of a job that ended", {record_of_gone}, true},
      {"two claims of jobs that ended", {record_of_gone, record_of_gone}, true},
      {"three claims of jobs that ended", {record_of_gone, record_of_gone, record_of_gone}, true},
      {"a claim of a job that runs", {record_of_ours}, false},
      {"a job that runs after one that ended", {record_of_gone, record_of_ours}, false},
      {"a claim left empty", {""}, true},
      {"a claim left empty a minute ago", {""}, true, true},
      {"a job that runs after a claim left empty", {"", record_of_ours}, false},
  };
  int round = 0;
  for (const bool with_flock : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (with_flock ? ", with flock" : ", without flock"));
      const std::string out = dir + "/claimed" + std::to_string(round++);
      std::filesystem::create_directories(out);
      const std::string lock_path = out + "/" + std::string(EXPORT_LOCK_NAME);
      std::ofstream(lock_path) << record_of_gone;
      const int stale = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(stale, 0);
      std::vector<std::string> claims;
      for (size_t turn = 0; turn < c.claims.size(); ++turn) {
        const std::string& claim = claims.emplace_back(takeover_claim_name(stale, lock_path, int(turn)));
        std::ofstream(claim) << c.claims[turn];
        if (c.aged) {
          timespec times[2] = {};
          ::clock_gettime(CLOCK_REALTIME, &times[0]);
          times[0].tv_sec -= 60;
          times[1] = times[0];
          ASSERT_EQ(::utimensat(AT_FDCWD, claim.c_str(), times, 0), 0);
        }
      }
      if (!with_flock) qio::g_sys_fault = {qio::Sys_Fault_Call::LOCK, ENOLCK, 0};
      Folder_Lock lock;
      const std::optional<std::string> error = lock_folder(out, &lock);
      qio::g_sys_fault = {};
      struct stat named {}, old_file {};
      ASSERT_EQ(::stat(lock_path.c_str(), &named), 0);
      ASSERT_EQ(::fstat(stale, &old_file), 0);
      ::close(stale);
      const bool held = with_flock || c.held;
      if (held) {
        EXPECT_EQ(error, std::nullopt);
        EXPECT_NE(named.st_ino, old_file.st_ino) << "the stale file is still in place";
        std::ifstream in(lock_path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), record_of_ours);
      } else {
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("is in use by another export"), std::string::npos) << *error;
        EXPECT_EQ(named.st_ino, old_file.st_ino) << "the stale file was moved by a job without the claim";
      }
      unlock_folder(&lock);
      // What stays: every claim where nothing was taken over, else those of
      // jobs that run.
      for (size_t turn = 0; turn < claims.size(); ++turn)
        EXPECT_EQ(std::filesystem::exists(claims[turn]), !held || c.claims[turn] == record_of_ours) << "turn " << turn;
      size_t claims_left = 0;
      for (const auto& entry : std::filesystem::directory_iterator(out))
        claims_left += entry.path().string().ends_with(".claim") ? 1 : 0;
      EXPECT_EQ(claims_left, size_t(std::ranges::count_if(claims, [&](const std::string& name) {
                  return std::filesystem::exists(name);
                })));
    }
  }
}

// Jobs that start at once into one folder: exactly one holds it, whether
// the folder is free, still to be made or holds the lock of a job of this
// host that ended, with flock or without, with hard links or without. Once
// the holder lets go, nothing any of them made is left: no lock, no
// temporary, and no folder of a job that did not win.
TEST_F(Cmdline_Export, OneOfTheJobsStartingAtOnceHoldsTheFolder) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string stale = std::to_string(gone) + " " + start_time_of(getpid()) + " " + this_boot() + " " +
                            this_host() + "\n";
  int round = 0;
  struct Fault {
    const char* what;
    qio::Sys_Fault fault;
  };
  const Fault faults[] = {
      {" (flock)", {}},
      {" (no flock)", {qio::Sys_Fault_Call::LOCK, ENOLCK, 0}},
      // File systems without hard links: the lock file made by an exclusive create.
      {" (no link: EPERM)", {qio::Sys_Fault_Call::LINK, EPERM, 0}},
      {" (no link: ENOTSUP)", {qio::Sys_Fault_Call::LINK, ENOTSUP, 0}},
  };
  for (const auto& [what, fault] : faults) {
    for (const std::optional<std::string>& before :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(stale),
          std::optional<std::string>(std::to_string(gone) + "\n")}) {
      SCOPED_TRACE((before ? *before : std::string("to be made")) + what);
      const std::string parent = dir + "/race" + std::to_string(round++);
      const std::string out = parent + "/out";
      std::filesystem::create_directories(parent);
      if (before) std::filesystem::create_directories(out);
      if (before && !before->empty()) std::ofstream(out + "/" + std::string(EXPORT_LOCK_NAME)) << *before;
      qio::g_sys_fault = fault;  // set before the jobs start, read only while they run
      constexpr int JOBS = 8;
      std::vector<Folder_Lock> locks;
      const std::vector<std::optional<std::string>> errors = jobs_at_once(out, JOBS, &locks);
      qio::g_sys_fault = {};
      int held = 0;
      for (int k = 0; k < JOBS; ++k) {
        if (!errors[size_t(k)]) {
          ++held;
        } else {
          EXPECT_NE(errors[size_t(k)]->find("is in use by another export (process " + std::to_string(getpid())),
                    std::string::npos)
              << *errors[size_t(k)];
        }
      }
      EXPECT_EQ(held, 1);
      std::ifstream in(out + "/" + std::string(EXPORT_LOCK_NAME));
      std::string pid;
      in >> pid;
      EXPECT_EQ(pid, std::to_string(getpid()));
      for (Folder_Lock& lock : locks) unlock_folder(&lock);
      if (before) {
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 0);  // no lock, no temporary
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(parent), {}), 1);
      } else {
        // The holder made the folder, and wrote nothing into it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(parent), {}), 0);
      }
    }
  }
}

}  // namespace
