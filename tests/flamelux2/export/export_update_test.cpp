// The per-frame export update with recording outputs: which step writes
// what, the read-back ring's lag, retiring nodes, the finish with its
// post-export command and thumbnail, and every failure's dialog.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "export_fixture.h"
#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/file_names.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/simulator/sim_test_support.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "qam/image.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/process.h"
#include "qts/thread.h"
#include "qui/context.h"
#include "qui/thumbnail/thumbnail.h"
#include "support/log_recorder.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "support/process_limit.h"

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;
using Looping = sim::Simulation_Looping_Mode;

struct Recorder {
  int64_t call = 0;  // of export_update
  std::vector<int64_t> vdb_steps, particle_steps, capture_calls, read_calls, read_frames;
  std::vector<std::string> shell;
  bool vdb_ok = true, images_read_ok = true, last_vdb_ok = true;
  Particle_Dump_Result particles{true, false};
};
Recorder* rec = nullptr;

class Export_Update : public sim_test::Simulator_Test {
 protected:
  void SetUp() override {
    Simulator_Test::SetUp();
    scene = std::make_unique<export_test::Scene>();
    saved_project = current_project;
    current_project = scene->project;
    export_state = Export_State{};
    dialog_box = {};
    config::preferences = {};
    recorder = {};
    rec = &recorder;
    export_frame_procedures = {
        .dump_vdb =
            [](sim::Context&, sim::Simulation_Context& s, nodes::Node_Export_VDB* n) {
              rec->vdb_steps.push_back(s.steps);
              if (rec->vdb_ok) n->num_exported_frames++;
              return rec->vdb_ok;
            },
        .dump_particles =
            [](sim::Context&, sim::Simulation_Context& s, nodes::Node_Export_Particles* n) {
              rec->particle_steps.push_back(s.steps);
              if (rec->particles.ok) n->num_exported_frames++;
              return rec->particles;
            },
        .dump_images =
            [](sim::Simulation_Context& s, sim::Context&) {
              // As the capture does: each due node fills the next slot.
              for (graph::Node* node : export_state.image_nodes) {
                if (!should_export_frame(s, node)) continue;
                Async_Queue& q = export_state.async_queue;
                q.reads[size_t(q.write_index % 3)] = {};
                q.reads[size_t(q.write_index % 3)].frame = s.steps;
                q.write_index++;
                static_cast<nodes::Node_Render*>(node)->num_exported_frames++;
                rec->capture_calls.push_back(rec->call);
              }
            },
        .async_buffer_read =
            [](Async_Read* slot) {
              rec->read_calls.push_back(rec->call);
              rec->read_frames.push_back(slot->frame);
              return rec->images_read_ok;
            },
        .vdb_wait_pending_write = [](Export_State*) { return rec->last_vdb_ok; },
        .run_shell =
            [](const char* command) {
              rec->shell.emplace_back(command);
              return 0;
            },
    };
  }
  void TearDown() override {
    export_frame_procedures = default_export_frame_procedures();
    export_cancel(&export_state);
    export_state = Export_State{};
    dialog_box = {};
    config::preferences = {};
    current_project = saved_project;
    rec = nullptr;
    scene.reset();
    Simulator_Test::TearDown();
  }
  template <typename T>
  T* add(double first, double frames, double stride) {
    graph::Node* n = graph::new_node(scene->project->graph->registry, graph::type_of<T>());
    EXPECT_TRUE(graph::add_node_without_selecting(scene->project->graph, n));
    T* node = static_cast<T*>(n);
    node->first_frame.value = first;
    node->stride_frames.value = stride;
    if constexpr (std::is_same_v<T, nodes::Node_Render>)
      node->unbounded_num_frames.value = frames;
    else
      node->num_frames.value = frames;
    return node;
  }
  // A running export of these nodes, as the set-up leaves it.
  void running(std::vector<graph::Node*> list) {
    for (graph::Node* n : list) {
      if (graph::node_if<nodes::Node_Render>(n)) export_state.image_nodes.push_back(n);
      if (graph::node_if<nodes::Node_Export_VDB>(n)) export_state.vdb_nodes.push_back(n);
      if (graph::node_if<nodes::Node_Export_Particles>(n)) export_state.particle_nodes.push_back(n);
    }
    export_state.image_node_count = int64_t(export_state.image_nodes.size());
    export_state.running = true;
  }
  // One frame: the update with the frame's flags, then the step advances.
  void frame(bool stepping = true) {
    ctx->sim_ctx.should_step = stepping;
    export_state.stepped = true;
    ui.current_time += 0.5;
    export_update(*ctx, &ui);
    export_state.stepped = false;
    recorder.call++;
    if (stepping) ctx->sim_ctx.steps++;
  }
  void run(int frames) {
    for (int i = 0; i < frames && export_state.running; i++) frame();
  }

  std::unique_ptr<export_test::Scene> scene;
  Project* saved_project = nullptr;
  qui::Context ui;
  Recorder recorder;
};

TEST_F(Export_Update, NodesWithoutFramesFinishAtOnce) {
  config::preferences.post_export_command = "touch done";
  running({add<nodes::Node_Export_VDB>(0, 0, 1), add<nodes::Node_Export_Particles>(0, 0.4, 1)});
  frame();
  EXPECT_FALSE(export_state.running);
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);
  EXPECT_TRUE(recorder.vdb_steps.empty());
  EXPECT_EQ(recorder.shell, std::vector<std::string>{"touch done"});
  EXPECT_FALSE(scene->project->playing);
  EXPECT_EQ(export_finished_time, ui.current_time);
}

TEST_F(Export_Update, LoopingStartsAfterOneLoopAndKeepsTheStride) {
  ctx->sim_ctx.looping_mode = Looping::Loop_Simulation;
  auto* p = add<nodes::Node_Export_Particles>(10, 5, 2);
  auto* v = add<nodes::Node_Export_VDB>(10, 5, 2);
  running({p, v});
  run(40);
  EXPECT_EQ(recorder.particle_steps, (std::vector<int64_t>{20, 22, 24, 26, 28}));
  EXPECT_EQ(recorder.vdb_steps, recorder.particle_steps);
  EXPECT_EQ(p->export_progress, 1);
  EXPECT_FALSE(export_state.running);
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);
}

TEST_F(Export_Update, CapturesReachTheWritersThreeCallsLater) {
  auto* r = add<nodes::Node_Render>(0, 5, 1);
  running({r});
  run(20);
  EXPECT_EQ(recorder.capture_calls, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(recorder.read_calls, (std::vector<int64_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(recorder.read_frames, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);
  EXPECT_EQ(ui.io.shortcuts.performed.count("switch-tab-to-export"), 1u);
}

// Nothing is simulated for a frame no node exports: the export finishes in
// the call of its last capture once its files are written, there and then
// for a command-line export (which reads back what is left and waits for
// the writes), and for the window's a read-back slot a call later without
// capturing again. The post-export command starts in that call.
TEST_F(Export_Update, TheExportEndsWithItsLastFrame) {
  enum Kind { Image, Volume, Particles };
  struct Node_Frames {
    Kind kind;
    double first, frames;
  };
  struct Case {
    const char* name;
    std::vector<Node_Frames> nodes;
    bool unattended;
    int64_t calls;                    // until the export ended, the last capture's included
    std::vector<int64_t> read_calls;  // of the image captures
  };
  const Case cases[] = {
      {"one volume", {{Volume, 0, 1}}, true, 1, {}},
      {"one volume, window", {{Volume, 0, 1}}, false, 1, {}},
      {"two volumes", {{Volume, 0, 2}}, true, 2, {}},
      {"particles from frame 3", {{Particles, 3, 2}}, true, 5, {}},
      {"one image", {{Image, 0, 1}}, true, 1, {0}},
      {"two images", {{Image, 0, 2}}, true, 2, {1, 1}},
      {"five images", {{Image, 0, 5}}, true, 5, {3, 4, 4, 4, 4}},
      {"five images, window", {{Image, 0, 5}}, false, 8, {3, 4, 5, 6, 7}},
      {"images, volumes and particles of different counts",
       {{Image, 0, 2}, {Volume, 0, 3}, {Particles, 1, 1}},
       true,
       3,
       {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    export_cancel(&export_state);
    export_state = Export_State{};
    recorder = {};
    ctx->sim_ctx.steps = 0;
    config::preferences.post_export_command = "echo finished";
    std::vector<graph::Node*> nodes;
    for (const Node_Frames& n : c.nodes)
      nodes.push_back(n.kind == Image    ? static_cast<graph::Node*>(add<nodes::Node_Render>(n.first, n.frames, 1))
                      : n.kind == Volume ? static_cast<graph::Node*>(add<nodes::Node_Export_VDB>(n.first, n.frames, 1))
                                         : add<nodes::Node_Export_Particles>(n.first, n.frames, 1));
    running(nodes);
    export_state.unattended = c.unattended;
    int64_t shell_call = -1;
    for (int i = 0; i < 20 && export_state.running; i++) {
      frame();
      if (shell_call < 0 && !recorder.shell.empty()) shell_call = recorder.call - 1;
    }
    EXPECT_FALSE(export_state.running);
    EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);
    EXPECT_EQ(recorder.call, c.calls);
    EXPECT_EQ(shell_call, c.calls - 1);
    EXPECT_EQ(recorder.read_calls, c.read_calls);
    const int64_t last_capture = std::max({recorder.vdb_steps.empty() ? -1 : recorder.vdb_steps.back(),
                                           recorder.particle_steps.empty() ? -1 : recorder.particle_steps.back(),
                                           recorder.capture_calls.empty() ? -1 : recorder.capture_calls.back()});
    if (c.unattended) {
      EXPECT_EQ(last_capture, c.calls - 1);
    }
  }
}

TEST_F(Export_Update, APausedFrameExportsNothing) {
  auto* v = add<nodes::Node_Export_VDB>(0, 3, 1);
  running({v});
  frame(false);
  frame(false);
  EXPECT_TRUE(v->ready_for_export);  // the schedule still ran
  EXPECT_TRUE(recorder.vdb_steps.empty());
  EXPECT_EQ(export_state.frames_written, 0);
  frame();
  EXPECT_EQ(recorder.vdb_steps, std::vector<int64_t>{0});
  EXPECT_EQ(export_state.frames_written, 1);
}

// The counter counts exported frames: with a stride of 3 from frame 2, the
// steps before the first and between two frames add nothing.
TEST_F(Export_Update, TheCounterCountsExportedFramesNotSteps) {
  auto* v = add<nodes::Node_Export_VDB>(2, 3, 3);
  running({v});
  std::vector<int64_t> written;
  for (int i = 0; i < 12 && export_state.running; i++) {
    frame();
    if (export_state.running) written.push_back(export_state.frames_written);
  }
  EXPECT_EQ(recorder.vdb_steps, (std::vector<int64_t>{2, 5, 8}));
  // The step of the third frame ends the export.
  EXPECT_EQ(written, (std::vector<int64_t>{0, 0, 1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);
}

// The captures resize the picture chains to the Render node's size: a size
// the driver refuses there ends the export in that frame, which is not
// counted (no "Exported frame 1" for a picture of the wrong size).
TEST_F(Export_Update, APictureRefusedDuringTheCaptureStopsTheExportAtOnce) {
  running({add<nodes::Node_Render>(0, 2, 1)});
  export_frame_procedures.dump_images = [](sim::Simulation_Context&, sim::Context& c) {
    c.resize_failures.push_back({sim::Texture_Name::Render_Opaque,
                                 "Resizing texture Render_Opaque to 16384 x 16384 x 0 failed; it stays at 4 x 4 x 0"});
  };
  frame();
  EXPECT_FALSE(export_state.running);
  EXPECT_EQ(export_state.frames_written, 0);
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Failed);
  EXPECT_EQ(dialog_box.header, "Failed to export");
  EXPECT_EQ(dialog_box.message, "Resizing texture Render_Opaque to 16384 x 16384 x 0 failed; it stays at 4 x 4 x 0");
  ctx->resize_failures.clear();
}

TEST_F(Export_Update, FailuresCancelAndSayWhy) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* message;
    const char* detail;
  };
  const Case cases[] = {
      {"nil pending write", [&] { export_state.async_queue.pending_writes.push_back(nullptr); }, "Failed to export",
       "A fatal error occurred during the export."},
      {"image read-back", [&] { recorder.images_read_ok = false; }, "Failed to export image",
       "A fatal error occurred when trying to export images."},
      {"VDB frame", [&] { recorder.vdb_ok = false; }, "Failed to export VDB",
       "An error occurred when trying to export the VDB; make sure the export filepath is valid and that the file is "
       "not open in another application."},
      // The system's reason first: the advice after it is general.
      {"VDB frame the system refused",
       [&] {
         recorder.vdb_ok = false;
         export_state.write_failure = "Could not write \"/out/v.vdb\": Permission denied.";
         export_state.write_error = EACCES;
       },
       "Failed to export VDB",
       "Could not write \"/out/v.vdb\": Permission denied. An error occurred when trying to export the VDB; "
       "make sure the export filepath is valid and that the file is not open in another application."},
      // Was the general advice, which sends the user to the path and to
      // other programs: a full disk (or quota) is said as such.
      {"VDB frame on a full disk",
       [&] {
         recorder.vdb_ok = false;
         export_state.write_failure = "Could not write \"/out/v.vdb\": No space left on device.";
         export_state.write_error = ENOSPC;
       },
       "Failed to export VDB",
       "Could not write \"/out/v.vdb\": No space left on device. The disk is full: make room on it, then export "
       "again."},
      {"particle file over quota",
       [&] {
         recorder.particles = {false, false};
         export_state.write_failure = "Could not write \"/out/p.abc\": Disk quota exceeded.";
         export_state.write_error = EDQUOT;
       },
       "Failed to export Particles ABC",
       "Could not write \"/out/p.abc\": Disk quota exceeded. The disk is full: make room on it, then export again."},
      {"last VDB write", [&] { recorder.last_vdb_ok = false; }, "Failed to export VDB",
       "An error occurred when trying to export the VDB; make sure the export filepath is valid and that the file is "
       "not open in another application."},
      {"particles out of memory", [&] { recorder.particles = {false, true}; }, "Failed to export Particles ABC",
       "An error occurred when trying to export the particles ABC; Out of CPU Memory."},
      {"particle file", [&] { recorder.particles = {false, false}; }, "Failed to export Particles ABC",
       "An error occurred when trying to export the particles ABC; make sure the export filepath is valid."},
      // Frames of a grid the driver would not make are not the project's.
      {"grid refused",
       [&] {
         ctx->resize_failures.push_back(
             {sim::Texture_Name::Velocity, "Resizing texture Velocity to 2048 x 2048 x 2048 failed; it stays at 8 x 8 x 8"});
       },
       "Failed to export", "Resizing texture Velocity to 2048 x 2048 x 2048 failed; it stays at 8 x 8 x 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    export_cancel(&export_state);
    export_state = Export_State{};
    dialog_box = {};
    recorder = {};
    ctx->sim_ctx.steps = 0;
    ctx->resize_failures.clear();
    config::preferences.post_export_command = "echo finished";
    running({add<nodes::Node_Render>(0, 4, 1), add<nodes::Node_Export_VDB>(0, 2, 1),
             add<nodes::Node_Export_Particles>(0, 2, 1)});
    c.arrange();
    run(30);
    EXPECT_FALSE(export_state.running);
    EXPECT_EQ(export_state.last_outcome, Export_Outcome::Failed);
    EXPECT_EQ(dialog_box.title, "Export Error");
    EXPECT_EQ(dialog_box.header, c.message);
    EXPECT_EQ(dialog_box.message, c.detail);
    EXPECT_TRUE(recorder.shell.empty());  // no post-export command after a failure
  }
}

TEST_F(Export_Update, AWriteThatDidNotCompleteFails) {
  qam::Image* image = qam::image_new("", heap_allocator());
  std::vector<uint8_t> pixels(4 * 4 * 4, 200);
  ASSERT_NE(qam::image_add_layer(image, "main", qam::Image_Format::RGBA_UNORM8, {4, 4}, pixels,
                                 qam::Image_Layer_Mode::COPY, heap_allocator()),
            nullptr);
  for (qam::Status status :
       {qam::Status::NOT_FOUND, qam::Status::UNSUPPORTED, qam::Status::MALFORMED, qam::Status::OUT_OF_MEMORY}) {
    SCOPED_TRACE(int(status));
    export_cancel(&export_state);
    export_state = Export_State{};
    dialog_box = {};
    running({add<nodes::Node_Export_VDB>(0, 5, 1)});
    qam::Resource* r = qam::write_file(export_test::assets(), "mem://update_status.png", "PNG", image, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(qam::resource_wait(r), qam::Status::COMPLETED);
    r->future->status.store(status);  // as a request that ended so
    export_state.async_queue.pending_writes.push_back(r);
    frame();
    EXPECT_FALSE(export_state.running);
    EXPECT_EQ(dialog_box.header, "Failed to export");
  }
  qam::image_free(image, heap_allocator());
  qio::remove_file(&qio::g_ctx, "mem://update_status.png");
}

TEST_F(Export_Update, PostExportCommands) {
  struct Case {
    std::string command;
    std::vector<std::string> shell;
    std::string performed;  // empty: none
  };
  const Case cases[] = {
      {"", {}, ""},
      {"$project-save", {}, "project-save"},
      {" $project-save", {" $project-save"}, ""},
      {"echo a >> list.txt", {"echo a >> list.txt"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    recorder.shell.clear();
    ui.io.shortcuts.performed.clear();
    run_post_export_command(&ui, c.command);
    EXPECT_EQ(recorder.shell, c.shell);
    EXPECT_EQ(ui.io.shortcuts.performed.size(), c.performed.empty() ? 0u : 1u);
    if (!c.performed.empty()) {
      EXPECT_EQ(ui.io.shortcuts.performed.count(c.performed), 1u);
    }
  }
}

// Each frame's end is taken when its exports are done, not at the frame's
// start: the frame's own work counts, pauses do not.
TEST_F(Export_Update, EachFrameIsTimedAtItsEnd) {
  static double clock = 0;
  frame_procedures.wall_clock = [] { return clock; };
  running({add<nodes::Node_Export_VDB>(0, 5, 1)});
  export_state.frames_total = 5;
  struct Step {
    double started, elapsed, took, paused;
    double first, last;
  };
  for (const Step& s : {Step{100, 0, 3, 0, 3, 3}, Step{103, 3, 2, 0, 3, 5}, Step{115, 15, 2, 10, 3, 7}}) {
    export_state.elapsed = s.elapsed;
    export_state.elapsed_at = s.started;
    export_state.paused = s.paused;
    clock = s.started + s.took;
    frame();
    EXPECT_EQ(export_state.first_frame_ran, s.first);
    EXPECT_EQ(export_state.last_frame_ran, s.last);
  }
  frame_procedures = default_frame_procedures();
}

// The command runs beside the program, which goes on meanwhile, and as from
// a terminal although the program ignores SIGPIPE: a pipeline whose reader
// leaves after one line ends at once. (The time limits only bound a run
// where it would not.)
TEST_F(Export_Update, PostExportCommandRunsBesideWithDefaultSignals) {
  export_frame_procedures.run_shell = default_export_frame_procedures().run_shell;
  const std::filesystem::path dir = test_support::temp_dir();
  const std::string go = (dir / "go").string(), status = (dir / "status").string();
  const std::string command = "timeout 60 sh -c 'while [ ! -e " + go + " ]; do sleep 0.05; done'; " +
                              "timeout 60 sh -c 'while :; do echo frame; done | head -1 >/dev/null'; echo $? > " +
                              status;
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &before);
  run_post_export_command(&ui, command);
  EXPECT_TRUE(post_export_commands_running());  // returned while the command waits
  std::ofstream(go) << "";
  EXPECT_TRUE(test_support::wait_until([] { return !post_export_commands_running(); }, std::chrono::seconds(120)));
  wait_for_post_export_commands();
  sigaction(SIGPIPE, &before, nullptr);
  std::ifstream in(status);
  std::string code;
  in >> code;
  EXPECT_EQ(code, "0") << "124: the pipeline had to be stopped";
}

// A command whose shell ends at once while what it started goes on,
// printing or silent: its follow ends with the shell's status, what it
// printed before is in the log, the rest of its group is ended and the log
// names what was stopped; the export's window is told how a failed one
// ended. (This process adopts the orphans, as an init would, to collect
// them.)
TEST_F(Export_Update, WhatACommandLeftRunningIsEndedAndSaid) {
  export_frame_procedures.run_shell = default_export_frame_procedures().run_shell;
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    const char* name;
    std::string command;  // prints its group's id, and on standard error the id of what it leaves
    int status;
    std::string stopped;  // what the log names, the id of what it leaves in place of the "N"
  };
  const Case cases[] = {
      {"printing", "echo $$; echo started; (while :; do echo tick; sleep 0.05; done) & echo $! >&2; exit 4", 4,
       "sh (pid N)"},
      // Once `sleep` runs its program.
      {"silent",
       "echo $$; echo started; sleep 1000 & p=$!; until read c </proc/$p/comm && [ \"$c\" = sleep ]; do :; done; "
       "echo $p >&2",
       0, "sleep (pid N)"},
      // Hang-ups ignored, the stop all the same.
      {"nohup",
       "echo $$; echo started; nohup sleep 1000 >/dev/null 2>&1 & p=$!; "
       "until read c </proc/$p/comm && [ \"$c\" = sleep ]; do :; done; echo $p >&2",
       0, "sleep (pid N)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> infos, warnings, errors;
    pid_t group = 0, left = 0;
    {
      test_support::Log_Recorder log;
      run_post_export_command(&ui, c.command);
      EXPECT_TRUE(test_support::wait_until([] { return !post_export_commands_running(); }, std::chrono::seconds(120)));
      wait_for_post_export_commands();
      infos = log.at_level(Log_Level::INFO);
      warnings = log.at_level(Log_Level::WARNING);
      errors = log.errors();
    }
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const std::string& line : infos)
      if (group == 0 && line.starts_with("Post-export command output: "))
        group = pid_t(std::stoi(line.substr(std::strlen("Post-export command output: "))));
    for (const std::string& line : infos)
      if (left == 0 && line.starts_with("Post-export command error output: "))
        left = pid_t(std::stoi(line.substr(std::strlen("Post-export command error output: "))));
    ASSERT_GT(group, 0);
    ASSERT_GT(left, 0);
    EXPECT_TRUE(has(infos, "Post-export command output: started"));
    const std::string end = "Post-export command ended with status " + std::to_string(c.status) + ": " + c.command;
    EXPECT_TRUE(has(c.status == 0 ? infos : errors, end)) << end;
    const std::string stopped = "Post-export command ended, and what it left running was stopped: ";
    std::vector<std::string> stopped_lines;
    std::copy_if(warnings.begin(), warnings.end(), std::back_inserter(stopped_lines),
                 [&](const std::string& line) { return line.starts_with(stopped); });
    ASSERT_EQ(stopped_lines.size(), 1u);
    std::string named = c.stopped;
    named.replace(named.find('N'), 1, std::to_string(left));
    EXPECT_NE(stopped_lines[0].find(named, stopped.size()), std::string::npos) << stopped_lines[0];
    // And the command whose leftovers they were.
    EXPECT_TRUE(stopped_lines[0].ends_with("; the command: " + c.command)) << stopped_lines[0];
    const bool gone = test_support::wait_until([&] {
      while (::waitpid(-group, nullptr, WNOHANG) > 0) {
      }
      return ::kill(-group, 0) != 0 && errno == ESRCH;
    });
    EXPECT_TRUE(gone) << "group " << group;
    if (!gone) ::kill(-group, SIGKILL);
    const std::optional<Post_Export_Report> report = post_export_report();
    if (c.status == 0) {
      EXPECT_FALSE(report);  // ended well: the window has nothing more to say
    } else {
      ASSERT_TRUE(report);
      EXPECT_FALSE(report->running);
      EXPECT_EQ(report->failure, "Post-export command ended with status 4");
      EXPECT_EQ(report->command, c.command);
      dismiss_post_export_report();
      EXPECT_FALSE(post_export_report());
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  // A command that cannot start has failed too, and the window says so.
  const qio::Process_Provider* saved = qio::g_ctx.process_provider;
  qio::g_ctx.process_provider = &qio::null_process_provider;
  run_post_export_command(&ui, "encode.sh shot12");
  qio::g_ctx.process_provider = saved;
  const std::optional<Post_Export_Report> report = post_export_report();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->command, "encode.sh shot12");
  EXPECT_FALSE(report->running);
  EXPECT_EQ(report->failure, "Post-export command could not be started");
  dismiss_post_export_report();
}

// Runs `command`, which the system refuses, and answers what differs from
// a refusal for `reason` in the log and in the window (empty: nothing).
std::string refused_for(qui::Context* ui, const std::string& command, const std::string& reason,
                        const std::string& marker) {
  std::ostringstream problems;
  const int failed_before = post_export_commands_failed();
  std::vector<std::string> lines;
  {
    test_support::Log_Recorder log;
    run_post_export_command(ui, command);
    wait_for_post_export_commands();
    for (const auto& line : log.lines) lines.push_back(line.text);
  }
  if (post_export_commands_failed() != failed_before + 1) problems << "not counted as failed\n";
  if (std::filesystem::exists(marker)) problems << "the command ran\n";
  const std::optional<Post_Export_Report> report = post_export_report();
  if (!report) return problems.str() + "no report\n";
  if (report->running) problems << "reported as running\n";
  if (report->failure != "Post-export command could not be started: " + reason)
    problems << "the window says: " << report->failure << "\n";
  dismiss_post_export_report();
  const std::string logged = qio::command_in_log(command);
  size_t naming = 0, bytes = 0;
  for (const std::string& line : lines) {
    bytes += line.size();
    if (line.find(command) != std::string::npos || line.find(logged) != std::string::npos) ++naming;
  }
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  if (!has("Post-export command: " + logged)) problems << "the command is not logged\n";
  if (command.size() > qio::LOGGED_COMMAND_BYTES) {
    if (!logged.ends_with("… (" + std::to_string(command.size()) + " bytes)")) problems << "logged: " << logged << "\n";
    if (!command.starts_with(logged.substr(0, qio::LOGGED_COMMAND_BYTES))) problems << "logged cut wrong\n";
    if (bytes >= 4096u) problems << "the whole command is in the log\n";
  }
  if (naming < 1) problems << "no line names the command\n";
  if (!has("Post-export command could not be started: " + reason + "; the command: " + logged))
    problems << "the refusal is not logged\n";
  return problems.str();
}

// A command the system refuses to start has failed, and says why, in the
// log and in the window, where it is never run: its argument list too long
// for the system. A long command is logged once, cut, with its length.
TEST_F(Export_Update, ACommandThatCannotStartSaysWhy) {
  export_frame_procedures.run_shell = default_export_frame_procedures().run_shell;
  const std::string marker = export_test::temp_directory() + "/ran";
  EXPECT_EQ(refused_for(&ui, "touch " + marker + " # " + std::string(200 * 1024, 'x'),
                        "the argument list is too long", marker),
            "");
}

// Becomes a user whose process limit its threads already reach, and ends
// with 0 when a post-export command, with no thread to follow it, is
// refused in words and never runs.
[[noreturn]] void a_command_at_the_process_limit(qui::Context* ui, uid_t uid, const std::string& marker) {
  test_support::become_user_with_threads_left(uid, 0);
  const std::string problems =
      refused_for(ui, "touch " + marker, "cannot start a thread: the user's process limit is reached", marker);
  std::fputs(problems.c_str(), stderr);
  std::_Exit(problems.empty() ? 0 : 6);
}

// Under the user's process limit, reached (as an unprivileged user: the
// superuser is not held to it), a command has no thread to follow it: it is
// refused with the limit's words and never runs.
TEST_F(Export_Update, ACommandWithNoThreadToFollowItIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  export_frame_procedures.run_shell = default_export_frame_procedures().run_shell;
  const std::string marker = export_test::temp_directory() + "/ran";
  // A user of this test alone, so that no other process of it comes or goes.
  const uid_t uid = uid_t(400000 + ::getpid() % 100000);
  EXPECT_EXIT(a_command_at_the_process_limit(&ui, uid, marker), testing::ExitedWithCode(0), "");
}

// A stop once a command-line export is whole and its post-export command
// runs says it waits for the command, not for frames.
TEST_F(Export_Update, AStopWhileThePostExportCommandRunsWaitsForTheCommand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_termination_handler();
        export_frame_procedures.run_shell = default_export_frame_procedures().run_shell;
        config::preferences.post_export_command = "sleep 30";
        cmdline_export_state = Cmdline_Export_State::Wait_Finish;
        set_termination_wait(TERMINATION_WAITS_FOR_EXPORT_FRAME);
        running({add<nodes::Node_Export_VDB>(0, 0, 1)});
        frame();
        if (export_state.last_outcome != Export_Outcome::Completed || !post_export_commands_running()) std::_Exit(3);
        raise(SIGTERM);
        const bool requested = termination_requested();
        stop_post_export_commands();
        std::_Exit(requested ? 7 : 8);
      },
      testing::ExitedWithCode(7),
      "Termination requested; waiting for the post-export command to be stopped; the export is complete\n");
}

// The files of a command-line export whose outputs hand them to the asset
// manager's writers, as the real ones do: a volume after waiting for the one
// before, an image once its capture is read back, a particle cache at once.
// The file of `failing_kind` at `failing_step` goes where nothing can be
// written, as onto a disk that is full.
struct Written_Files {
  std::string folder;
  qam::Image* image = nullptr;
  std::string failing_kind;
  int64_t failing_step = -1;
  std::string of(std::string_view kind, int64_t step) const {
    const bool fails = kind == failing_kind && step == failing_step;
    return folder + (fails ? "/full/" : "/") + std::string(kind) + std::to_string(step) + ".png";
  }
};
Written_Files files;

class Export_Update_Files : public Export_Update {
 protected:
  void SetUp() override {
    Export_Update::SetUp();
    files = {};
    files.folder = export_test::temp_directory();
    std::ofstream(files.folder + "/full") << "a file, not a folder";
    files.image = qam::image_new("", heap_allocator());
    std::vector<uint8_t> pixels(4 * 4 * 4, 90);
    ASSERT_NE(qam::image_add_layer(files.image, "main", qam::Image_Format::RGBA_UNORM8, {4, 4}, pixels,
                                   qam::Image_Layer_Mode::COPY, heap_allocator()),
              nullptr);
    export_frame_procedures.dump_vdb = [](sim::Context&, sim::Simulation_Context& s, nodes::Node_Export_VDB* n) {
      if (!default_export_frame_procedures().vdb_wait_pending_write(&export_state)) return false;
      export_state.vdb.pending_write =
          qam::write_file(export_test::assets(), files.of("volume_", s.steps), "PNG", files.image, 0);
      n->num_exported_frames++;
      return export_state.vdb.pending_write != nullptr;
    };
    export_frame_procedures.dump_particles = [](sim::Context&, sim::Simulation_Context& s,
                                                nodes::Node_Export_Particles* n) {
      qam::Resource* r = qam::write_file(export_test::assets(), files.of("particles_", s.steps), "PNG", files.image, 0);
      const bool ok = r != nullptr && qam::resource_wait(r) == qam::Status::COMPLETED;
      if (!ok) note_failed_write(&export_state, r);
      if (r != nullptr) qam::dispose(export_test::assets(), r);
      if (ok) n->num_exported_frames++;
      return Particle_Dump_Result{ok, false};
    };
    export_frame_procedures.async_buffer_read = [](Async_Read* slot) {
      qam::Resource* r = qam::write_file(export_test::assets(), files.of("image_", slot->frame), "PNG", files.image, 0);
      export_state.async_queue.pending_writes.push_back(r);
      return r != nullptr;
    };
    export_frame_procedures.vdb_wait_pending_write = default_export_frame_procedures().vdb_wait_pending_write;
  }
  void TearDown() override {
    nodes::set_literal_folder({});
    cmdline_export_hooks = default_cmdline_export_hooks();
    cmdline_export_state = Cmdline_Export_State::Parse;
    set_termination_note({});
    Export_Update::TearDown();
    qam::image_free(files.image, heap_allocator());
    files.image = nullptr;
  }

  // The command line's export of a Render node and the other `kinds`,
  // `count` frames each (the volumes every `volume_stride` of them), until
  // it ends: the frames its lines said, each checked as it is printed: every
  // file of its frame (its step, counted from 0) is there under its name.
  std::vector<int64_t> frames_said(std::vector<std::string_view> kinds, int64_t count, int64_t volume_stride = 1) {
    std::vector<graph::Node*> nodes{add<nodes::Node_Render>(0, double(count), 1)};
    for (std::string_view kind : kinds) {
      if (kind == "volume_")
        nodes.push_back(
            add<nodes::Node_Export_VDB>(0, double((count + volume_stride - 1) / volume_stride), double(volume_stride)));
      if (kind == "particles_") nodes.push_back(add<nodes::Node_Export_Particles>(0, double(count), 1));
    }
    kinds.insert(kinds.begin(), "image_");
    graph::Node* source = graph::new_node(scene->project->graph->registry, graph::type_of<nodes::Node_Scene>());
    EXPECT_TRUE(graph::add_node_without_selecting(scene->project->graph, source));
    bool linked = false;
    for (graph::Output_Pin* out : source->outputs)
      for (graph::Input_Pin* in : nodes.front()->inputs)
        if (!linked && graph::can_link_pins(source->info->registry, out, in, false).ok) {
          graph::link_pin(source->info->registry, out, in);
          linked = true;
        }
    EXPECT_TRUE(linked);
    cmdline_export_hooks.export_init = [](Export_State*, std::span<graph::Node* const>, bool, bool, double) {};
    cmdline_export_hooks.exit_process = [](int) {};
    const std::vector<std::string> args{"flamelux", "--export", files.folder + "/job"};
    commandline_export(scene->project, &export_state, args, 0);
    EXPECT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Start);
    running(nodes);
    export_state.frames_total = count;

    std::vector<int64_t> said;
    const auto check = [&](const std::string& out) {
      std::istringstream lines(out);
      for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Exported frame ")) continue;
        const int64_t frame = std::stoll(line.substr(15));
        EXPECT_TRUE(line.starts_with("Exported frame " + std::to_string(frame) + " of " + std::to_string(count)))
            << line;
        for (std::string_view kind : kinds)
          if (kind != "volume_" || (frame - 1) % volume_stride == 0) {
            EXPECT_TRUE(std::filesystem::exists(files.of(kind, frame - 1)))
                << line << ": " << files.of(kind, frame - 1);
          }
        said.push_back(frame);
      }
    };
    // Frames go on until the writers are done and the export ends.
    EXPECT_TRUE(test_support::wait_until([&] {
      testing::internal::CaptureStdout();
      commandline_export(scene->project, &export_state, args, ui.current_time);
      check(testing::internal::GetCapturedStdout());
      testing::internal::CaptureStdout();
      frame();
      check(testing::internal::GetCapturedStdout());
      return !export_state.running;
    }));
    return said;
  }
};

// A farm resumes a stopped job from the last frame it printed, so a job
// killed right after "Exported frame N" must have every file of frame N
// under its name: images reach the writers three frames after their
// capture and volumes are written beside the simulation, so each frame's
// line waits for them. Each line comes once, in order, from frame 1, the
// last ones with the finish.
TEST_F(Export_Update_Files, AFramesLineComesOnceItsFilesAreOnTheDisk) {
  EXPECT_EQ(frames_said({"volume_"}, 5), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);
  // The job simulated its five frames and no more: the last line came with
  // the frame that rendered the last frame.
  EXPECT_EQ(recorder.call, 5);
}

// A job stopped after one of its nodes finished ahead of the others (its
// frames all captured, it left the export's lists): the stop's summary
// still gives every node of the job its line, with what it wrote.
TEST_F(Export_Update_Files, AStopSaysEveryNodeOfTheJobThoseThatFinishedToo) {
  auto* render = add<nodes::Node_Render>(0, 5, 1);
  auto* vdb = add<nodes::Node_Export_VDB>(0, 5, 1);
  auto* particles = add<nodes::Node_Export_Particles>(0, 2, 1);
  render->export_mode = nodes::Export_Image_Mode::Sequence;
  for (graph::Node* node : std::initializer_list<graph::Node*>{render, vdb, particles}) {
    const graph::Type_Id source_type = node == render ? graph::type_of<nodes::Node_Scene>()
                                       : node == vdb  ? graph::type_of<nodes::Node_Volume>()
                                                      : graph::type_of<nodes::Node_Simulation>();
    ASSERT_TRUE(scene->link_new_source(node, source_type));
  }
  static std::vector<int> exits;
  exits.clear();
  cmdline_export_hooks.export_init = [](Export_State*, std::span<graph::Node* const>, bool, bool, double) {};
  cmdline_export_hooks.exit_process = [](int status) { exits.push_back(status); };
  const std::string job = files.folder + "/job";
  const std::vector<std::string> args{"flamelux", "--export", job};
  commandline_export(scene->project, &export_state, args, 0);
  ASSERT_EQ(cmdline_export_state, Cmdline_Export_State::Wait_Start);
  running({render, vdb, particles});
  export_state.frames_total = 5;
  // Three frames: the particle caches are done after two and leave the
  // export; the images and volumes go on.
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) {
    commandline_export(scene->project, &export_state, args, ui.current_time);
    frame();
  }
  commandline_export(scene->project, &export_state, args, ui.current_time);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(export_state.running);
  ASSERT_TRUE(export_state.particle_nodes.empty());
  const std::string expected_note = job + "/ExportImage_0: 3 frames written\n" + job +
                                    "/ExportVdb_1: 3 frames written\n" + job +
                                    "/ExportParticles_2: 2 frames written";

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  end_terminated_commandline_export(&export_state);
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(exits, std::vector<int>{1});
  EXPECT_EQ(err, "Terminated before the export completed\n" + expected_note + "\nThe export did not complete\n");
}

// A file of a frame that cannot be written (a disk that fills): no line
// names that frame or any after it, the last one too, whichever output's
// file it is; the frames before it are said.
struct Failing_File {
  const char* name;
  const char* kind;
  int64_t step;
  int64_t volume_stride;
  std::vector<int64_t> said;
  int64_t no_image_from = -1;  // the first step whose image is not written, if any
};
class Export_Update_Failing_File : public Export_Update_Files, public testing::WithParamInterface<Failing_File> {};

TEST_P(Export_Update_Failing_File, NoLineSaysItsFrameOrAnyAfter) {
  files.failing_kind = GetParam().kind;
  files.failing_step = GetParam().step;
  EXPECT_EQ(frames_said({"volume_", "particles_"}, 5, GetParam().volume_stride), GetParam().said);
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Failed);
  // The failure names the file.
  EXPECT_NE(export_state.last_failure.find(files.of(files.failing_kind, files.failing_step)), std::string::npos)
      << export_state.last_failure;
  if (GetParam().no_image_from >= 0)
    for (int64_t step = GetParam().no_image_from; step < 5; ++step) {
      EXPECT_FALSE(std::filesystem::exists(files.of("image_", step))) << step;
    }
}

// A volume's failure is found when the export finishes, or when the next
// volume waits for it: here after its frame's image is written. A particle
// cache's is found in its own frame. Either way the frames before the
// failed one whose captures are still in the read-back ring are written
// and said, and none from it on.
INSTANTIATE_TEST_SUITE_P(Outputs, Export_Update_Failing_File,
                         testing::Values(Failing_File{"LastVolume", "volume_", 4, 1, {1, 2, 3, 4}},
                                         Failing_File{"FirstVolumeOfAStride", "volume_", 0, 4, {}},
                                         Failing_File{"VolumeFoundByTheNext", "volume_", 2, 1, {1, 2}, 2},
                                         Failing_File{"LastImage", "image_", 4, 1, {1, 2, 3, 4}},
                                         // Was {1, 2}: the captures of frames 3 and 4, rendered before
                                         // the failure, were dropped with the ring.
                                         Failing_File{"LastParticleCache", "particles_", 4, 1, {1, 2, 3, 4}, 4}),
                         [](const testing::TestParamInfo<Failing_File>& info) { return std::string(info.param.name); });

TEST_F(Export_Update, AThumbnailExportInstallsItsFirstFile) {
  const std::string first = "mem://thumb_first.jpg", second = "mem://thumb_second.jpg";
  const std::string bytes = "\xFF\xD8 not really a JPEG";
  ASSERT_TRUE(qio::write_entire_file(&qio::g_ctx, first, bytes.data(), bytes.size()));
  ASSERT_TRUE(qio::write_entire_file(&qio::g_ctx, second, "x", 1));
  running({});
  export_state.thumbnail = true;
  export_state.thumbnail_grid = {3, 2};
  export_state.thumbnail_frames = 6;
  export_state.async_queue.written_paths = {first, second};
  frame();
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);
  qui_thumbnail::Thumbnail* t = scene->project->thumbnail;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t->bytes.begin(), t->bytes.end()), bytes);  // read before the files went
  EXPECT_EQ(t->columns, 3);
  EXPECT_EQ(t->rows, 2);
  EXPECT_EQ(t->frame_count, 6);
  EXPECT_TRUE(t->flags.has(qui_thumbnail::Thumbnail_Flag::Manual));
  EXPECT_FALSE(qio::read_entire_file(&qio::g_ctx, first).has_value());
  EXPECT_FALSE(qio::read_entire_file(&qio::g_ctx, second).has_value());

  dialog_box = {};
  running({});
  export_state.thumbnail = true;
  frame();
  EXPECT_EQ(dialog_box.header, "Failed to update thumbnail");
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);  // the export still ends normally
  EXPECT_EQ(scene->project->thumbnail, t);
}

}  // namespace
