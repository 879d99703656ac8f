// The executable from start to exit. Each test links the binary into a
// directory of its own (its exe:// with config.ini and the recovery file),
// gives it a temporary HOME and runs it on the test display; the window is
// closed as a window manager would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flamelux2/project.h"
#include "graph/node.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class App_Process : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool ready = qio::init(&qio::g_ctx, &qts::g_ctx);
    ASSERT_TRUE(ready);
  }

  void SetUp() override {
    fs::path root = test_support::temp_dir();
    exe_dir = root / "exe";
    home = root / "home";
    fs::create_directories(exe_dir);
    fs::create_directories(home);
    std::error_code ec;
    fs::create_hard_link(FLAMELUX_EXE, exe_dir / "flamelux", ec);
    if (ec) fs::copy_file(FLAMELUX_EXE, exe_dir / "flamelux");
  }

  // Starts the program with `args`; the environment is HOME (unless
  // `no_home`), the display (unless `no_display`) and the sanitizer options.
  pid_t start(const std::vector<std::string>& args, bool no_home = false, bool no_display = false) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    if (!no_home) env.push_back("HOME=" + home.string());
    // No leak check in the child: SDL_Quit unloads the GL driver, whose
    // blocks then have no roots and no frames to suppress them by, and SDL
    // never shuts its D-Bus connection down. The in-process tests check leaks.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    // llvmpipe's rasterizer threads now and then never finish a buffer swap
    // while another client talks to the test display (seen once in a few
    // dozen closes); the single-threaded rasterizer has not hung.
    env.push_back("LP_NUM_THREADS=0");
    std::vector<const char*> names{"UBSAN_OPTIONS"};
    if (!no_display) names.insert(names.end(), {"DISPLAY", "XAUTHORITY"});
    for (const char* name : names)
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::vector<std::string> argv{(exe_dir / "flamelux").string()};
    argv.insert(argv.end(), args.begin(), args.end());

    std::vector<char*> c_argv, c_env;
    for (std::string& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    for (std::string& e : env) c_env.push_back(e.data());
    c_env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (exe_dir / "out.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : 0;
  }

  // The exit status, or -1 when the program had to be killed after 240 s
  // (a loaded machine starts a sanitized program slowly).
  static int wait_for(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  int run(const std::vector<std::string>& args, bool no_home = false, bool no_display = false) {
    return wait_for(start(args, no_home, no_display));
  }

  // Runs the program until its window is viewable, closes it, and answers
  // the exit status.
  int run_and_close(const std::vector<std::string>& args) {
    pid_t pid = start(args);
    const std::string cmd = "/usr/bin/python3 " CLOSE_WINDOW_PY " " + std::to_string(pid);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "no viewable window\n" << output();
    return wait_for(pid);
  }

  std::string output() const { return read_text(exe_dir / "out.txt"); }
  std::string config() const { return read_text(exe_dir / "config.ini"); }

  // A project file with an empty graph, `read_only` as given.
  std::string write_project(std::string_view name, bool read_only = false) {
    flamelux2::Project* p = flamelux2::new_project_with_graph(graph::new_context(flamelux2::node_registry()));
    p->settings.read_only = read_only;
    std::string path = (exe_dir / name).string();
    EXPECT_TRUE(flamelux2::dump_project(p, path));
    flamelux2::delete_project(p);
    return path;
  }

  void write_recovery_file() { std::ofstream(exe_dir / "recovery.flare-recover") << "unfinished"; }

  fs::path exe_dir;
  fs::path home;
};

// Each text found after the one before it.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
    at = found + part.size();
  }
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST_F(App_Process, StartsShowsTheWindowAndQuitsCleanly) {
  EXPECT_EQ(run_and_close({"--nosplash"}), 0);
  const std::string out = output();
  expect_in_order(out, {"|_|   |_|\\__,_|", "Initialized QTS in", "Detected path EXE = " + exe_dir.string(),
                        "Initialized QIO in", "Initialized QLF in", "Initialized QAM in", "Version: 1.0.8",
                        "Content scale: 1", "Trying to load config file: exe://config.ini",
                        "Saving to config file: exe://config.ini", "Exiting ..."});
  // "Exiting ..." is the last line the shutdown logs.
  const size_t last_line = out.rfind("\n[", out.size() - 2);
  EXPECT_TRUE(contains(out.substr(last_line), "Exiting ...")) << out;
  EXPECT_FALSE(contains(out, "Removed exe://recovery.flare-recover"));
  EXPECT_TRUE(contains(config(), "[General]")) << "config.ini not written";

  // The lines logged before the logging service started reach the day's file first.
  std::string day;
  for (const auto& e : fs::directory_iterator(home / ".local/share/Quorvane/flamelux/logs")) day += read_text(e.path());
  expect_in_order(day, {"|_|   |_|\\__,_|", "Detected path EXE", "Initialized QLF in", "Exiting ..."});
}

TEST_F(App_Process, WithoutDisplayOrHomeStatusOne) {
  EXPECT_EQ(run({"--nosplash"}, false, true), 1);
  EXPECT_TRUE(contains(output(), "Could not start the user interface")) << output();
  EXPECT_EQ(run({"--nosplash"}, true, false), 1);
  EXPECT_TRUE(contains(output(), "No $HOME environment found")) << output();
}

TEST_F(App_Process, RecoveryQuestionHoldsTheProjectAndTheAutosave) {
  const std::string project = write_project("shot.flare");
  std::ofstream(exe_dir / "config.ini") << "[General]\nrecovery_autosave_interval = 42\nshow_startup = false\n";
  write_recovery_file();

  // Asked: the path waits for the answer, which never comes; the interval
  // the question paused is what the preferences keep.
  EXPECT_EQ(run_and_close({"--nosplash", project}), 0);
  std::string out = output();
  EXPECT_TRUE(contains(out, "Queued dialog: Recovery File [Load, Discard]")) << out;
  EXPECT_FALSE(contains(out, "Failed to load project"));
  EXPECT_FALSE(contains(config(), project)) << config();
  EXPECT_TRUE(contains(config(), "recovery_autosave_interval = 42")) << config();
  EXPECT_TRUE(contains(out, "Removed exe://recovery.flare-recover"));
  EXPECT_FALSE(fs::exists(exe_dir / "recovery.flare-recover"));

  // An export on the command line is not held up: no question; the first
  // frame exports (this project has nothing to export, so it fails).
  write_recovery_file();
  EXPECT_EQ(run({"--export-vdb", project}), 1);
  out = output();
  EXPECT_FALSE(contains(out, "Recovery File")) << out;
  EXPECT_FALSE(contains(out, "Failed to load project")) << out;
  EXPECT_TRUE(contains(out, "No connected export nodes")) << out;
}

TEST_F(App_Process, CommandLineExportErrorsEndTheProcess) {
  const std::string project = write_project("shot.flare");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : {Case{{"--nosplash", project, "--export"}, "expected output directory argument after `--export...`"},
                        Case{{"--nosplash", project, "--export-images", "out"}, "No connected export nodes"}}) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run(c.args), 1);
    EXPECT_TRUE(contains(output(), c.message)) << output();
  }
}

TEST_F(App_Process, ConversionRewritesReadOnlyAndReportsFailure) {
  const std::string a = write_project("a.flare");
  const std::string b = write_project("b.flare", true);
  const std::string missing = (exe_dir / "missing.flare").string();

  EXPECT_EQ(run({"--convert-to-read-only", a, missing, b}), 1);
  const std::string out = output();
  expect_in_order(out, {"Converting " + a + "..", "Sucessfully converted project (" + a + ")",
                        "Converting " + missing + "..", "Failed to load project (" + missing + "): Invalid_Path",
                        "Converting " + b + "..", "Sucessfully converted project (" + b + ")", "Done. Exiting..."});
  EXPECT_FALSE(contains(out, "Saving to config file")) << "conversion ends before the shutdown";
  for (const std::string& path : {a, b}) {
    flamelux2::Load_Result r = flamelux2::load_project_from_file(path);
    ASSERT_NE(r.project, nullptr) << path;
    EXPECT_TRUE(r.project->settings.read_only) << path;
    flamelux2::delete_project(r.project);
  }

  EXPECT_EQ(run({"--convert-to-read-only", a}), 0);
  EXPECT_EQ(run({"--convert-to-read-only"}), 0);
  EXPECT_TRUE(contains(output(), "Done. Exiting...")) << output();
  EXPECT_FALSE(contains(output(), "Converting"));
}

TEST_F(App_Process, UpdaterBesideTheExecutableIsAsked) {
  const fs::path updater = exe_dir / "flamelux-updater";
  std::ofstream(updater) << "#!/bin/sh\necho \"$0 $*\" > '" << (exe_dir / "argv.txt").string() << "'\nexit 2\n";
  fs::permissions(updater, fs::perms::owner_all);
  EXPECT_EQ(run_and_close({"--nosplash"}), 0);
  EXPECT_EQ(read_text(exe_dir / "argv.txt"), updater.string() + " /quickcheck /justcheck\n");
  EXPECT_TRUE(contains(output(), "Queued dialog: Update Available [Update, Dismiss]")) << output();
}

}  // namespace
