// Exporting from the command line: argument checks, the chosen nodes and
// their outputs, and the exit status by how the export ended.
#include <filesystem>
#include <fstream>

#include "flamelux2/commandline_export.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/file_names.h"
#include "graph/node.h"
#include "project_fixture.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/mount.h"

namespace {

using namespace flamelux2;
using nodes::Node_Export_Particles;
using nodes::Node_Export_VDB;
using nodes::Node_Render;

struct Recorder {
  std::vector<int> exits;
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
    g_rec = nullptr;
    Project_Test::TearDown();
  }
  // One frame; returns what it wrote to standard error.
  std::string step(const std::vector<std::string>& args) {
    testing::internal::CaptureStderr();
    commandline_export(project, &state, args, 1.5);
    return testing::internal::GetCapturedStderr();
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
      {{"flamelux", "a.flare", "--export"}, true, "expected output directory argument after `--export...`"},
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
    step(args);
    EXPECT_TRUE(rec.exits.empty());
    step(args);
    EXPECT_EQ(rec.exits, std::vector<int>{c.status});
    EXPECT_FALSE(qio::read_entire_file(&qio::g_ctx, "exe://.export_sentinel").has_value());
  }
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
  };
  const Case cases[] = {
      {Cmdline_Export_State::Wait_Start, false, {1}},
      {Cmdline_Export_State::Wait_Finish, true, {1}},
      {Cmdline_Export_State::Parse, false, {}},
      {Cmdline_Export_State::Idle, false, {}},
  };
  static int cancels = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.machine));
    rec = {};
    cancels = 0;
    cmdline_export_hooks.export_cancel = [](Export_State* s) {
      ++cancels;
      s->running = false;
    };
    state.running = c.running;
    cmdline_export_state = c.machine;
    testing::internal::CaptureStderr();
    end_terminated_commandline_export(&state);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec.exits, c.exits);
    EXPECT_EQ(cancels, c.exits.empty() ? 0 : 1);
    EXPECT_EQ(err.find("Terminated before the export completed") != std::string::npos, !c.exits.empty()) << err;
  }
}
