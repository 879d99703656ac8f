// The executable from start to exit. Each test links the binary into a
// directory of its own (its exe:// with config.ini and the recovery file),
// gives it a temporary HOME and runs it on the test display; the window is
// closed as a window manager would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <stb/stb_image.h>

#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "flamelux2/project.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/simulator_shapes.h"
#include "flamelux2/startup.h"
#include "graph/automation.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "ini/ini.h"
#include "program_test_hooks.h"
#include "qam/vdb.h"
#include "qts/runtime.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "serialize/format.h"
#include "support/outcome_list.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "support/x11/own_display.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One installation of the program: its own exe:// and HOME.
struct Installation {
  fs::path exe_dir;
  fs::path home;

  // The program users run, or the test program: the same program with the
  // hooks only the tests ask for (program_test_hooks.h).
  enum class Program { Shipped, Test };

  explicit Installation(const fs::path& root, Program program = Program::Shipped)
      : exe_dir(root / "exe"), home(root / "home") {
    fs::create_directories(exe_dir);
    fs::create_directories(home);
    const std::string exe = test_support::build_path(program == Program::Test ? "FLAMELUX_TEST_PROGRAM" : "FLAMELUX_EXE");
    std::error_code ec;
    fs::create_hard_link(exe, exe_dir / "flamelux", ec);
    if (ec) fs::copy_file(exe, exe_dir / "flamelux");
  }

  std::string output() const { return read_text(exe_dir / "out.txt"); }
  std::string config() const { return read_text(exe_dir / "config.ini"); }
  // Every day's log file, in name order.
  std::string log_files() const {
    std::vector<fs::path> files;
    const fs::path logs = home / ".local/share/Quorvane/flamelux/logs";
    if (fs::exists(logs))
      for (const auto& e : fs::directory_iterator(logs)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& f : files) all += read_text(f);
    return all;
  }

  // Starts the program with `args`; the environment is HOME (unless
  // `no_home`), the display (unless `no_display`), the sanitizer options and
  // `extra_env`. Its standard output and error go to "out.txt".
  // `wrapper` is a command line the program is started through (its last
  // arguments are the program and `args`).
  pid_t start(const std::vector<std::string>& args, bool no_home = false, bool no_display = false,
              const std::vector<std::string>& extra_env = {}, const std::vector<std::string>& wrapper = {}) const {
    // `extra_env` may give a PATH of its own (programs the test stands in for).
    const bool own_path = std::any_of(extra_env.begin(), extra_env.end(),
                                      [](const std::string& e) { return e.starts_with("PATH="); });
    std::vector<std::string> env;
    if (!own_path) env.push_back("PATH=/usr/bin:/bin");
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
    // Start-up compiles every GPU program: one cache for all the children
    // lets only the first pay for it.
    env.push_back("MESA_SHADER_CACHE_DIR=" + test_support::build_path("MESA_SHADER_CACHE_DIR"));
    // No session bus: without an address the D-Bus library SDL starts would
    // fork a launcher from the already threaded program, and such a child has
    // hung before its exec (a lock held by another thread at the fork).
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    std::vector<const char*> names{"UBSAN_OPTIONS"};
    if (!no_display) names.insert(names.end(), {"DISPLAY", "XAUTHORITY"});
    for (const char* name : names)
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv = wrapper;
    argv.push_back((exe_dir / "flamelux").string());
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
    // A hang-up is a stop unless the program starts with it ignored: it
    // starts with it at its default here, whatever the test runner ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, c_argv[0], &actions, &attributes, c_argv.data(), c_env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : 0;
  }

  // Runs the program until its window is viewable, closes it, and answers
  // the exit status.
  int run_and_close(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) const {
    pid_t pid = start(args, false, false, extra_env);
    EXPECT_TRUE(window_shown(pid)) << "no viewable window\n" << output();
    frames_run();
    close_window(pid);
    return wait_for(pid);
  }

  // The window shows before the GPU programs are compiled (a cold start
  // under a sanitizer takes minutes); requests go to a program whose frames
  // run.
  void frames_run() const {
    for (int i = 0; i < 2400 && output().find("Total processing time") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  static bool window_shown(pid_t pid) {
    const std::string cmd =
        "/usr/bin/python3 " + test_support::build_path("CLOSE_WINDOW_PY") + " " + std::to_string(pid) + " --wait";
    return std::system(cmd.c_str()) == 0;
  }
  static void close_window(pid_t pid) {
    const std::string cmd =
        "/usr/bin/python3 " + test_support::build_path("CLOSE_WINDOW_PY") + " " + std::to_string(pid);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  // The exit status, or -1 when the program had to be killed after `limit`
  // (a loaded machine starts a sanitized program slowly).
  static int wait_for(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(480)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Where a hung program stood, in the test's output, before it goes.
    const std::string stacks = "command -v gdb >/dev/null && gdb -batch -p " + std::to_string(pid) +
                               " -ex 'thread apply all bt' </dev/null >&2 2>/dev/null";
    std::ignore = std::system(stacks.c_str());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
};

class App_Process : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool ready = qio::init(&qio::g_ctx, &qts::g_ctx);
    ASSERT_TRUE(ready);
  }

  void SetUp() override {
    root = test_support::temp_dir();
    installation.emplace(root);
    exe_dir = installation->exe_dir;
    home = installation->home;
  }

  // The test program from here on, in an installation of its own.
  void use_test_program() {
    installation.emplace(root / "test_program", Installation::Program::Test);
    exe_dir = installation->exe_dir;
    home = installation->home;
  }

  pid_t start(const std::vector<std::string>& args, bool no_home = false, bool no_display = false) {
    return installation->start(args, no_home, no_display);
  }
  static int wait_for(pid_t pid) { return Installation::wait_for(pid); }
  int run(const std::vector<std::string>& args, bool no_home = false, bool no_display = false) {
    return wait_for(start(args, no_home, no_display));
  }
  int run_and_close(const std::vector<std::string>& args) { return installation->run_and_close(args); }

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

  fs::path root;
  std::optional<Installation> installation;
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
  // Without a project: a start and a quit, not the default project's frames
  // (the main-window test starts and closes it with the default project).
  EXPECT_EQ(run_and_close({"--empty", "--nosplash"}), 0);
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
  // Paused: the question, not the default project's frames, is what this is about.
  std::ofstream(exe_dir / "config.ini")
      << "[General]\nrecovery_autosave_interval = 42\nshow_startup = false\nplay_on_load = false\n";
  write_recovery_file();

  // Asked: the path waits for the answer, which never comes; the interval
  // the question paused is what the preferences keep, and the recovery file
  // stays for the next start to ask again.
  EXPECT_EQ(run_and_close({"--nosplash", project}), 0);
  std::string out = output();
  EXPECT_TRUE(contains(out, "Queued dialog: Recovery File [Load, Discard]")) << out;
  EXPECT_FALSE(contains(out, "Failed to load project"));
  EXPECT_FALSE(contains(config(), project)) << config();
  EXPECT_TRUE(contains(config(), "recovery_autosave_interval = 42")) << config();
  EXPECT_FALSE(contains(out, "Removed exe://recovery.flare-recover")) << out;
  EXPECT_TRUE(contains(out, "Kept exe://recovery.flare-recover")) << out;
  EXPECT_TRUE(fs::exists(exe_dir / "recovery.flare-recover"));

  // An export on the command line is not held up: no question; the first
  // frame exports (this project has nothing to export, so it fails).
  write_recovery_file();
  EXPECT_EQ(run({project, "--export-vdb", (root / "out").string()}), 1);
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
  // (An export option without its folder is a wrong command line: status 2, below.)
  for (const Case& c : {Case{{"--nosplash", project, "--export-image", (root / "out").string()}, "No connected export nodes"}}) {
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
  // Without a project: the question, not the default project's frames. The
  // updater's answer arrives in a frame after the start-up, whenever the
  // worker that asks it is done: the window is closed once it has.
  const pid_t pid = start({"--empty", "--nosplash"});
  EXPECT_TRUE(Installation::window_shown(pid)) << "no viewable window\n" << output();
  const std::string question = "Queued dialog: Update Available [Update, Dismiss]";
  for (int i = 0; i < 4800 && !contains(output(), question); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Installation::close_window(pid);
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(read_text(exe_dir / "argv.txt"), updater.string() + " /quickcheck /justcheck\n");
  EXPECT_TRUE(contains(output(), question)) << output();
  // Asked before the programs are built; the question comes with the frames.
  expect_in_order(output(), {"Start-up: update check at", "Total processing time", question});
}

// ------------------------------------------------------------ a newcomer's first runs

// Runs `work(i)` for i in [0, n) on up to `at_once` threads: each start of
// the sanitized program costs seconds.
template <typename Work>
void in_parallel(size_t n, Work work, size_t at_once = 4) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::min(n, at_once); ++t)
    threads.emplace_back([&] {
      for (size_t i = next++; i < n; i = next++) work(i);
    });
  for (std::thread& t : threads) t.join();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The hash the preferences keep for the test display (1920 x 1080), so that
// a stored placement is applied.
uint32_t test_display_hash() {
  std::array<Bytef, 8> bytes{};
  for (size_t i = 0; i < 4; ++i) {
    bytes[i] = Bytef(uint32_t(1920) >> (8 * i));
    bytes[4 + i] = Bytef(uint32_t(1080) >> (8 * i));
  }
  return uint32_t(adler32(adler32(0, nullptr, 0), bytes.data(), uInt(bytes.size())));
}

// The processes (zombies aside) whose environment holds the text.
std::vector<pid_t> processes_marked(const std::string& mark) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = read_text(e.path() / "stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') continue;
    if (read_text(e.path() / "environ").find(mark) != std::string::npos) out.push_back(pid_t(std::stoi(name)));
  }
  return out;
}

// Preferences written by hand or by an older version that no display or
// toolkit can hold: the program still starts, warns once about each key,
// runs its frames and saves the values back in range. Each start is
// expensive, so every run holds one bad value of each kind of key.
TEST_F(App_Process, BadPreferencesAreKeptInRangeAndSavedBack) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> window, general;
  };
  const std::vector<Case> cases = {
      {{{"width", "40000"}, {"height", "40000"}},
       {{"ui_scale", "1e9"}, {"frame_limit", "0.001"}, {"debug_sleep", "1e9"}}},
      {{{"width", "2000000000"}, {"height", "2000000000"}},
       {{"ui_scale", "200"}, {"frame_limit", "1e-300"}, {"recovery_autosave_interval", "1e-9"}}},
      {{{"width", "-5"}, {"height", "-5"}}, {{"ui_scale", "1e-9"}}},
      {{{"x", "99999999"}}, {{"ui_scale", "nan"}}},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  std::vector<int> status(cases.size(), -2);
  in_parallel(cases.size(), [&](size_t i) {
    runs[i].emplace(root / std::to_string(i));
    std::string text = "[Window]\ndisplay_config = " + std::to_string(test_display_hash()) + "\n";
    for (const auto& [key, value] : cases[i].window) text += key + " = " + value + "\n";
    text += "[General]\n";
    for (const auto& [key, value] : cases[i].general) text += key + " = " + value + "\n";
    std::ofstream(runs[i]->exe_dir / "config.ini") << text;
    // Without a project: the preferences, not the default project's frames,
    // are what this is about.
    status[i] = runs[i]->run_and_close({"--empty", "--nosplash"});
  }, 2);  // whole windowed programs: two at a time beside the other tests
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const std::string out = runs[i]->output();
    EXPECT_EQ(status[i], 0) << out;
    for (const auto* values : {&cases[i].window, &cases[i].general})
      for (const auto& [key, value] : *values) EXPECT_EQ(count_of(out, "Preference " + key + " = "), 1u) << key << out;
    // Whatever the row, everything saved is in range.
    ini::Document saved = ini::load_text(runs[i]->config());
    const ini::Section& general = ini::get_section(saved, "general");
    const ini::Section& window = ini::get_section(saved, "window");
    const int64_t x = ini::config_get_int("x", -1, window), y = ini::config_get_int("y", -1, window);
    const int64_t w = ini::config_get_int("width", -1, window), h = ini::config_get_int("height", -1, window);
    EXPECT_TRUE(x >= 0 && y >= 0 && x + w <= 1920 && y + h <= 1080 && w >= 800 && h >= 600)
        << x << " " << y << " " << w << " " << h;
    const double scale = ini::config_get_float("ui_scale", -1, general);
    EXPECT_TRUE(scale >= 0.4 && scale <= 2.5) << scale;
    EXPECT_GE(ini::config_get_float("frame_limit", -1, general), 20);
    EXPECT_LE(ini::config_get_float("debug_sleep", 99, general), 1);
    EXPECT_GE(ini::config_get_float("recovery_autosave_interval", -1, general), 1);
    ini::delete_loaded(&saved);
  }
}

// The longest wait of a frame checks for SIGTERM: the program ends through
// its shutdown, without a question, well before an unchecked wait would let
// it (the bound leaves room for a sanitizer build's exit on a loaded machine).
TEST_F(App_Process, SigtermDuringTheFrameLimitEndsTheProgram) {
  // Without a project: the default project's frames are long in a
  // sanitizer build on llvmpipe, and the signal is checked in the wait
  // between frames.
  std::ofstream(exe_dir / "config.ini") << "[General]\nframe_limit = 0.001\n";
  const pid_t pid = start({"--empty", "--nosplash"});
  ASSERT_TRUE(Installation::window_shown(pid)) << installation->output();
  installation->frames_run();
  ASSERT_TRUE(contains(installation->output(), "Total processing time")) << installation->output();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int status = Installation::wait_for(pid, std::chrono::seconds(120));
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(status, 0) << installation->output();
  // Generous: a frame under way finishes first, and after a cold start the
  // exit also waits for the GPU driver to write its shader cache (13 s seen
  // under ASan on a fresh clone); an unchecked wait would take 1,000 s.
  EXPECT_LT(took, std::chrono::seconds(120));
  const std::string out = installation->output();
  expect_in_order(out, {"Termination requested", "Saving to config file", "Exiting ..."});
  EXPECT_TRUE(contains(installation->config(), "frame_limit = 20.000")) << installation->config();
}

// A render farm starts the program again and again: every start must end
// by itself. The splash thread and the compile workers once shared SDL's
// display connection and now and then hung the start-up for good. Each
// start here runs the whole start-up (the programs built on the workers,
// with the splash screen and without) and ends with status 1 on the
// project without export nodes; a start that hangs prints the stacks of
// its threads and fails.
TEST_F(App_Process, EveryStartEndsWithAndWithoutTheSplash) {
  constexpr int WITH_SPLASH = 16, WITHOUT_SPLASH = 4;
  const std::string out = (root / "out").string();
  const std::string project = write_project("shot.flare");
  for (int i = 0; i < WITH_SPLASH + WITHOUT_SPLASH; ++i) {
    const bool splash = i % 5 != 4;
    SCOPED_TRACE("start " + std::to_string(i + 1) + (splash ? "" : " --nosplash"));
    std::vector<std::string> args{project, "--export", out};
    if (!splash) args.insert(args.begin(), "--nosplash");
    const int status = Installation::wait_for(start(args), std::chrono::seconds(120));
    const std::string text = output();
    ASSERT_EQ(status, 1) << text;
    EXPECT_TRUE(contains(text, "No connected export nodes")) << text;
    EXPECT_EQ(contains(text, "Start-up: splash at"), splash) << text;
    EXPECT_TRUE(contains(text, "Total processing time")) << text;
    EXPECT_FALSE(contains(text, "build on the main thread")) << text;
  }
}

// SIGTERM, a farm's polite stop, ends each phase of the start-up with
// status 1: before the window, and while the programs compile behind the
// splash screen and without it (the driver's shader cache off, so that the
// compilation outlasts the look at the output).
TEST_F(App_Process, SigtermDuringTheStartUpEndsWithStatusOne) {
  struct Case {
    const char* name;
    bool splash;
    const char* reached;
  };
  const Case cases[] = {
      {"before the window", true, "Start-up: main at"},
      {"compiling behind the splash", true, "Start-up: splash at"},
      {"compiling without the splash", false, "Start-up: update check at"},
  };
  // A project that loads: one that does not ends the run before the window.
  const std::string project = write_project("shot.flare");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{project, "--export", (root / "out").string()};
    if (!c.splash) args.insert(args.begin(), "--nosplash");
    const pid_t pid = installation->start(args, false, false, {"MESA_SHADER_CACHE_DISABLE=true"});
    ASSERT_GT(pid, 0);
    const bool reached =
        test_support::wait_until([&] { return contains(output(), c.reached); }, std::chrono::seconds(480));
    EXPECT_TRUE(reached) << output();
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    const int status = Installation::wait_for(pid, std::chrono::seconds(60));
    const std::string text = output();
    EXPECT_EQ(status, 1) << text;
    EXPECT_TRUE(contains(text, "Terminated during start-up")) << text;
    EXPECT_FALSE(contains(text, "Total processing time")) << "the compilation ran to its end first\n" << text;
  }
}

// A stop that comes before any code of the program runs (sent while its
// starter held it back, so that it waits through the exec) ends the run as
// one during the start-up does, with status 1, never by the signal.
TEST_F(App_Process, SigtermBeforeTheProgramsOwnCodeEndsWithStatusOne) {
  const std::string project = write_project("shot.flare");
  const std::vector<std::string> held_back{
      "/usr/bin/python3", "-c",
      "import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM}); "
      "os.kill(os.getpid(), signal.SIGTERM); os.execv(sys.argv[1], sys.argv[1:])"};
  const pid_t pid = installation->start({project, "--export", (root / "out").string()}, false, false, {}, held_back);
  ASSERT_GT(pid, 0);
  const int status = Installation::wait_for(pid, std::chrono::seconds(120));
  const std::string text = output();
  EXPECT_EQ(status, 1) << text;
  expect_in_order(text, {"Termination requested; waiting for the start-up's step under way to end",
                         "Terminated during start-up"});
  EXPECT_FALSE(contains(text, "No connected export nodes")) << "the stop was not taken\n" << text;
}

// During a command-line export no one answers a box: the message goes to
// standard error and the log file and the process ends with status 1.
TEST_F(App_Process, FatalErrorDuringAnExportEndsAtOnce) {
  use_test_program();
  const std::string project = write_project("shot.flare");
  const std::string mark = "FLAMELUX_TEST_MARK=" + std::to_string(getpid()) + "-export";
  const pid_t pid = installation->start({project, "--export", (root / "out").string()}, false, false,
                                        {std::string(program_test_hooks::FORCE_FATAL_ERROR_VARIABLE) + "=1", mark});
  // Timed from the fatal error on: start-up under the sanitizers may be slow.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(480);
  while (!contains(installation->output(), "forced by") && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // No one is asked: the process ends by itself, in the seconds a sanitized
  // program's log flush and exit take on a loaded machine.
  const int status = Installation::wait_for(pid, std::chrono::seconds(60));
  const std::string out = installation->output();
  EXPECT_EQ(status, 1) << out;
  EXPECT_TRUE(contains(out, "Fatal error: forced by FLAMELUX_FORCE_FATAL_ERROR")) << out;
  EXPECT_TRUE(contains(installation->log_files(), "forced by FLAMELUX_FORCE_FATAL_ERROR"));
  EXPECT_EQ(processes_marked(mark), std::vector<pid_t>{}) << "no box or helper is left";
}

// With a display the box waits for a person, but the record is written
// first, and the box ends with the program however it ends: killed, or
// asked to end.
TEST_F(App_Process, FatalErrorBoxEndsWithTheProgram) {
  use_test_program();
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string mark = "FLAMELUX_TEST_MARK=" + std::to_string(getpid()) + "-box-" + std::to_string(signal);
    const pid_t pid = installation->start({"--empty", "--nosplash"}, false, false,
                                          {std::string(program_test_hooks::FORCE_FATAL_ERROR_VARIABLE) + "=1", mark});
    // The helper and SDL's own child show the box.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(480);
    std::vector<pid_t> marked;
    while (marked.size() < 3 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      marked = processes_marked(mark);
    }
    ASSERT_GE(marked.size(), 3u) << installation->output();
    EXPECT_TRUE(contains(installation->log_files(), "forced by FLAMELUX_FORCE_FATAL_ERROR"));
    ASSERT_EQ(kill(pid, signal), 0);
    // A sanitized program that compiled every GPU program at start takes
    // seconds to exit on a loaded machine.
    const int status = Installation::wait_for(pid, std::chrono::seconds(30));
    if (signal == SIGTERM) {
      EXPECT_EQ(status, 1) << installation->output();
    }
    test_support::wait_until([&] { return processes_marked(mark).empty(); });
    EXPECT_EQ(processes_marked(mark), std::vector<pid_t>{}) << "the box outlived the program";
  }
}

// An export of a project that cannot be loaded names it and fails; it never
// exports the start-up project instead.
TEST_F(App_Process, ExportOfAProjectThatCannotBeLoaded) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const std::string valid = write_project("valid.flare");
  const std::string bytes = read_text(valid);
  const std::vector<Case> cases = {
      {"missing.flare", [](const fs::path&) {}, "No such file or directory"},
      {"folder.flare", [](const fs::path& p) { fs::create_directory(p); }, "it is a directory"},
      {"noise.flare", [](const fs::path& p) { std::ofstream(p) << std::string(4096, '\x5a'); },
       "this is not a Flamelux project"},
      {"cut.flare", [&](const fs::path& p) { std::ofstream(p) << bytes.substr(0, bytes.size() / 2); },
       "the file is truncated"},
      {"pipe.flare", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "it is not a regular file"},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  std::vector<int> status(cases.size(), -2);
  // Every other run's folder is there already, from a day before: the
  // refusal leaves it as it was.
  const auto yesterday = fs::file_time_type::clock::now() - std::chrono::hours(24);
  in_parallel(cases.size(), [&](size_t i) {
    runs[i].emplace(root / std::to_string(i));
    const fs::path project = runs[i]->exe_dir / cases[i].name;
    cases[i].make(project);
    if (i % 2 == 1) {
      fs::create_directory(runs[i]->exe_dir / "out");
      fs::last_write_time(runs[i]->exe_dir / "out", yesterday);
    }
    const pid_t pid = runs[i]->start({"--nosplash", project.string(), "--export", (runs[i]->exe_dir / "out").string()});
    status[i] = Installation::wait_for(pid);
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string out = runs[i]->output();
    EXPECT_EQ(status[i], 1) << out;
    EXPECT_TRUE(
        contains(out, "Could not load project " + (runs[i]->exe_dir / cases[i].name).string() + ": " + cases[i].reason))
        << out;
    if (i % 2 == 1) {
      EXPECT_EQ(fs::last_write_time(runs[i]->exe_dir / "out"), yesterday);
      EXPECT_TRUE(fs::is_empty(runs[i]->exe_dir / "out"));
    } else {
      EXPECT_FALSE(fs::exists(runs[i]->exe_dir / "out"));
    }
    const std::string log = runs[i]->log_files();
    EXPECT_TRUE(contains(log, "Could not load project")) << log;
    // Refused before the folder was taken.
    EXPECT_FALSE(contains(log, "Holding the output folder")) << log;
    for (const char* started : {"Exporting is not available", "export nodes", "The export did not complete"})
      EXPECT_FALSE(contains(log, started)) << "no export started\n" << log;
  }
}

TEST_F(App_Process, CommandLineMistakesStatusTwo) {
  const std::string a = write_project("a.flare");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--nosplash", "--bogus"}, "Unknown option: --bogus"},
      {{a, (exe_dir / "b.flare").string()}, "Only one project can be opened: " + (exe_dir / "b.flare").string()},
      {{"--export", (root / "out").string()}, "An export needs a project file"},
      // A mistyped project file is named.
      {{(exe_dir / "seq1.flre").string(), "--export", (root / "out").string()},
       "An export needs a project file: " + (exe_dir / "seq1.flre").string() + " is not one"},
      // Known from the command line alone: said before the window, the GPU
      // programs and the project.
      {{"--nosplash", a, "--export"}, "expected output directory argument after `--export`\nUsage: flamelux "},
      {{"--nosplash", a, "--export-particles", ""}, "expected output directory argument after `--export-particles`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run(c.args), 2);
    EXPECT_TRUE(contains(output(), c.message)) << output();
  }
}

// An output folder that cannot be written is said before the start-up (no
// window, no GPU programs), with status 1.
TEST_F(App_Process, UnwritableOutputFolderIsToldBeforeTheStartUp) {
  const std::string a = write_project("a.flare");
  std::ofstream(root / "a_file") << "x";
  const std::string below = (root / "a_file" / "out").string();
  EXPECT_EQ(run({"--nosplash", a, "--export", below}), 1);
  const std::string out = output();
  EXPECT_TRUE(contains(out, "Cannot export into " + below + ": a part of the folder's path is not a folder")) << out;
  EXPECT_FALSE(contains(out, "Start-up: window")) << out;
}

}  // namespace

namespace {

// The standard output of a shell command (standard error dropped).
std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The absolute error count of two captures over a region ("WxH+X+Y").
long differing_pixels(const fs::path& a, const fs::path& b, const std::string& region) {
  const std::string cmd = "compare -metric AE '" + a.string() + "[" + region + "]' '" + b.string() + "[" + region +
                          "]' null: 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[128];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out.empty() ? -1 : std::atol(out.c_str());
}

// The number of distinct colours in a region ("WxH+X+Y") of an image; 0
// when it cannot be read.
long colours_in(const fs::path& image, const std::string& region) {
  return std::atol(command_output("convert '" + image.string() + "[" + region + "]' -format %k info: 2>/dev/null").c_str());
}

// Programs started while it lives open their windows on the given display.
struct Display_Scope {
  std::string shared = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  explicit Display_Scope(const std::string& own) { setenv("DISPLAY", own.c_str(), 1); }
  ~Display_Scope() { shared.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", shared.c_str(), 1); }
  Display_Scope(const Display_Scope&) = delete;
  Display_Scope& operator=(const Display_Scope&) = delete;
};

}  // namespace

TEST_F(App_Process, MainWindowShowsItsSectionsAndTogglesFullScreenUnderThePointer) {
  // A display of its own: pointer moves and clicks of tests sharing the
  // suite's display would reach this window (hover, a maximising click).
  test_support::Own_Display display{"1920x1080x24"};
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const Display_Scope display_scope(display.name());
  const pid_t pid = start({"--nosplash"});
  ASSERT_TRUE(Installation::window_shown(pid)) << output();
  std::string wid = command_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Flamelux$'");
  wid = wid.substr(0, wid.find('\n'));
  ASSERT_FALSE(wid.empty());
  const fs::path dir = test_support::output_dir();
  const fs::path first = dir / "main_window_real.png", second = dir / "main_window_real_graph_fullscreen.png";
  const auto capture = [&](const fs::path& to) {
    return std::system(("import -window " + wid + " '" + to.string() + "'").c_str()) == 0;
  };
  // Waits, capturing to `to`, until `drawn` holds of a capture: each frame
  // on llvmpipe can take seconds under load, so the checks wait for what the
  // program draws, never for a time.
  const auto capture_until = [&](const fs::path& to, const std::function<bool()>& drawn) {
    return test_support::wait_until(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(250));
          return capture(to) && drawn();
        },
        std::chrono::seconds(480));
  };
  // The status bar's left part holds the hints of the section under the
  // pointer, and nothing over the menu bar's bare strip.
  const auto hints_shown = [&](const fs::path& image) { return colours_in(image, "250x20+0+879") > 1; };

  // The first frames show the home screen's stand-in, then the sections,
  // once the GPU programs are built (the first frame after the build also
  // clears and sizes the default project's volumes, which takes a while in
  // a sanitizer build).
  installation->frames_run();
  ASSERT_EQ(std::system(("xdotool mousemove --window " + wid + " 1000 12").c_str()), 0);
  ASSERT_TRUE(capture_until(first, [&] { return fs::file_size(first) > 4096 && !hints_shown(first); }))
      << "the pointer on the menu bar left hints in the status bar";
  // Over the graph (the upper right section), the key toggles it full screen.
  // A jump and a one-pixel step, so the program sees the pointer move; the
  // keyboard follows the pointer on a display without a window manager. The
  // key goes once the graph's hints show: the program has taken the pointer
  // over the graph.
  ASSERT_EQ(std::system(("xdotool mousemove --window " + wid + " 1274 300 mousemove_relative --sync 1 0").c_str()), 0);
  ASSERT_TRUE(capture_until(first, [&] { return hints_shown(first); })) << "the graph's hints never showed";
  EXPECT_EQ(command_output("identify -format '%w %h' '" + first.string() + "'"), "1700 900");
  EXPECT_EQ(std::system(("pngcheck -q '" + first.string() + "'").c_str()), 0);
  ASSERT_EQ(std::system("xdotool key ctrl+space"), 0);
  // The full-screen graph covers the timeline's title bar (lower left); the
  // menu bar stays.
  ASSERT_TRUE(capture_until(second, [&] { return differing_pixels(first, second, "200x20+0+458") > 0; }))
      << "the graph never took the whole window";
  EXPECT_EQ(differing_pixels(first, second, "1700x38+0+0"), 0);
  Installation::close_window(pid);
  EXPECT_EQ(wait_for(pid), 0) << output();
}

// ---------------------------------------------------------------- command-line export end to end

namespace export_run {

graph::Node* first_of(flamelux2::Project* p, graph::Type_Id type) {
  for (graph::Node* n : p->graph->nodes)
    if (n->info->type == type) return n;
  return nullptr;
}

graph::Node* add(flamelux2::Project* p, graph::Type_Id type) {
  graph::Node* n = graph::new_node(p->graph->registry, type);
  EXPECT_TRUE(graph::add_node_without_selecting(p->graph, n));
  return n;
}

bool link(graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
  for (graph::Output_Pin* out : from->outputs)
    for (graph::Input_Pin* in : to->inputs)
      if (out->info->label == output && in->info->label == input &&
          graph::can_link_pins(from->info->registry, out, in, false).ok) {
        graph::link_pin(from->info->registry, out, in);
        return true;
      }
  return false;
}

struct Small_Project {
  bool emitters = true;
  int image_frames = 3;
  int vdb_frames = 3;
  int particle_frames = 3;
  bool second_destination = false;
  int first_frame = 10;  // of every export node
  int image_size = 64;   // the Render node's square sprite
  double grid_side = 0;  // the grid as the file holds it, on every axis; 0: 32 x 32 x 64
  double solver_counts = 0;  // every count of the pressure solver; 0: the default project's
  bool lights_linked = true;  // false: the Shading node (labelled "Key shading") has no light
  // Set: the artist's own output of each export node, a folder of its own
  // under this one (images, volumes, particles), a file name of its own and
  // TGA images; empty: the nodes' defaults.
  std::string artist_folder;
};

// The built-in default project at a quarter of its resolution (same
// domain), its Render node a 64 × 64 sequence of 3 frames from frame 10,
// with a VDB export (density, flames, velocity) behind a Volume Processing
// node and a particle export fed by an Emitter: Particles on the default
// shape, each of the same frames unless told otherwise.
void write(const fs::path& path, const Small_Project& options) {
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  flamelux2::Project* p = flamelux2::new_default_project();
  ASSERT_NE(p, nullptr);
  auto* simulation = static_cast<nodes::Node_Simulation*>(first_of(p, graph::type_of<nodes::Node_Simulation>()));
  auto* render = static_cast<nodes::Node_Render*>(first_of(p, graph::type_of<nodes::Node_Render>()));
  graph::Node* shape = first_of(p, graph::type_of<nodes::Node_Shape_Primitive>());
  graph::Node* emitter = first_of(p, graph::type_of<nodes::Node_Emitter>());
  ASSERT_TRUE(simulation && render && shape && emitter);
  for (auto* voxels : {&simulation->num_voxels, &simulation->requested_num_voxels})
    *voxels = options.grid_side > 0
                  ? std::array<graph::Integer, 3>{graph::Integer{options.grid_side}, graph::Integer{options.grid_side},
                                                  graph::Integer{options.grid_side}}
                  : std::array<graph::Integer, 3>{graph::Integer{32}, graph::Integer{32}, graph::Integer{64}};
  if (options.solver_counts > 0) {
    nodes::Projection_Controls& c = simulation->projection_controls;
    for (graph::Integer* count : {&c.multigrid_iterations, &c.solver_iterations, &c.pre_smooth_iterations,
                                  &c.post_smooth_iterations, &c.correction_iterations})
      count->value = options.solver_counts;
  }
  simulation->voxel_size = simulation->requested_voxel_size = 0.4;
  render->export_mode = nodes::Export_Image_Mode::Sequence;
  render->sizes.sprite_size.w.value = options.image_size;
  render->sizes.sprite_size.h.value = options.image_size;
  render->first_frame.value = options.first_frame;
  render->unbounded_num_frames.value = options.image_frames;
  render->stride_frames.value = 1;
  if (options.second_destination) {
    nodes::Node_Render_Row* row = nodes::node_render_add_row(render, flamelux_simulator::Capture_Type::Render_All, false);
    row->dst.name = "second";
  }

  graph::Node* volume = add(p, graph::type_of<nodes::Node_Volume>());
  auto* vdb = static_cast<nodes::Node_Export_VDB*>(add(p, graph::type_of<nodes::Node_Export_VDB>()));
  EXPECT_TRUE(link(simulation, "Volume", volume, "Volume"));
  EXPECT_TRUE(link(volume, "VDB", vdb, "VDB"));
  vdb->export_density = vdb->export_flames = vdb->export_velocity = true;
  vdb->export_temperature = vdb->export_fuel = false;
  vdb->single_velocity_grid = false;
  vdb->first_frame.value = options.first_frame;
  vdb->num_frames.value = options.vdb_frames;
  vdb->stride_frames.value = 1;

  graph::Node* particle_emitter = add(p, graph::type_of<nodes::Node_Particles_Emitter>());
  EXPECT_TRUE(link(shape, "Shape", particle_emitter, "Shape"));
  EXPECT_TRUE(link(particle_emitter, "Particle Emitter", simulation, "Emitters"));
  auto* particles = static_cast<nodes::Node_Export_Particles*>(add(p, graph::type_of<nodes::Node_Export_Particles>()));
  EXPECT_TRUE(link(simulation, "Particles", particles, "Particles"));
  particles->first_frame.value = options.first_frame;
  particles->num_frames.value = options.particle_frames;
  particles->stride_frames.value = 1;
  emitter->on = particle_emitter->on = options.emitters;
  if (!options.artist_folder.empty()) {
    render->directory = options.artist_folder + "/images";
    render->filename = "shot_#####";
    render->file_type = nodes::Exported_Image_File_Type::Tga;
    vdb->directory = options.artist_folder + "/volumes";
    vdb->filename = "$(project)_#####.vdb";
    particles->directory = options.artist_folder + "/particles";
    particles->filename = "spray_#####.abc";
  }
  if (!options.lights_linked) {
    graph::Node* shading = first_of(p, graph::type_of<nodes::Node_Shading>());
    ASSERT_NE(shading, nullptr);
    shading->label = "Key shading";
    for (graph::Input_Pin* in : shading->inputs)
      if (in->info->label == "Lights") graph::unlink_pin_links(in);
  }
  EXPECT_TRUE(flamelux2::dump_project(p, path.string()));
  flamelux2::delete_project(p);
}

// The coordinate systems of the cache nodes, by the names the alignment
// check reads back.
constexpr std::pair<flamelux_simulator::CoordinateSystem, const char*> COORDINATE_SYSTEMS[] = {
    {flamelux_simulator::CoordinateSystem::Y_Up_Left_Handed, "Y_Up_Left_Handed"},
    {flamelux_simulator::CoordinateSystem::Y_Up_Right_Handed, "Y_Up_Right_Handed"},
    {flamelux_simulator::CoordinateSystem::Z_Up_Left_Handed, "Z_Up_Left_Handed"},
    {flamelux_simulator::CoordinateSystem::Z_Up_Right_Handed, "Z_Up_Right_Handed"},
};

// The small project with its shape moved off the middle of the grid (so
// that no turn of the axes maps the smoke onto itself) and, for each
// coordinate system, one more VDB export (density only, the grid named
// "density_" + the system) and one more particle export (labelled with the
// system), all of the same three frames.
void write_every_coordinate_system(const fs::path& path) {
  write(path, {});
  flamelux2::Project* p = flamelux2::load_project_from_file(path.string()).project;
  ASSERT_NE(p, nullptr);
  auto* shape = static_cast<nodes::Node_Shape_Primitive*>(first_of(p, graph::type_of<nodes::Node_Shape_Primitive>()));
  auto* simulation = static_cast<nodes::Node_Simulation*>(first_of(p, graph::type_of<nodes::Node_Simulation>()));
  graph::Node* volume = first_of(p, graph::type_of<nodes::Node_Volume>());
  ASSERT_TRUE(shape && simulation && volume);
  shape->position[0] += 1.6;
  shape->position[1] -= 2.4;
  for (const auto& [system, name] : COORDINATE_SYSTEMS) {
    auto* vdb = static_cast<nodes::Node_Export_VDB*>(add(p, graph::type_of<nodes::Node_Export_VDB>()));
    EXPECT_TRUE(link(volume, "VDB", vdb, "VDB"));
    vdb->export_density = true;
    vdb->export_temperature = vdb->export_fuel = vdb->export_flames = vdb->export_velocity = false;
    vdb->density_name = std::string("density_") + name;
    vdb->coordinate_system = system;
    vdb->first_frame.value = 10;
    vdb->num_frames.value = 3;
    vdb->stride_frames.value = 1;
    auto* particles =
        static_cast<nodes::Node_Export_Particles*>(add(p, graph::type_of<nodes::Node_Export_Particles>()));
    EXPECT_TRUE(link(simulation, "Particles", particles, "Particles"));
    particles->label = name;
    particles->coordinate_system = system;
    particles->first_frame.value = 10;
    particles->num_frames.value = 3;
    particles->stride_frames.value = 1;
  }
  EXPECT_TRUE(flamelux2::dump_project(p, path.string()));
  flamelux2::delete_project(p);
}

// Runs the check script of the build path `script` with `arguments`; what it
// printed goes to `report`, and its exit status is answered.
int run_script(const char* script, const std::string& arguments, std::string* report) {
  const std::string cmd = "/usr/bin/python3 " + test_support::build_path(script) + " " + arguments + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) report->append(buf, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_check(const std::string& arguments, std::string* report) {
  return run_script("EXPORT_RUN_CHECK_PY", arguments, report);
}

int check(const fs::path& out, std::string* report, bool rendered = false) {
  return run_check((rendered ? "--rendered " : "") + out.string() + " 3", report);
}

// Whatever files an export that stopped early left: each one whole.
int check_present(const fs::path& out, std::string* report) { return run_check("--present " + out.string() + " 3", report); }

}  // namespace export_run

// A display that no server answers: the program says so and ends, rather
// than drawing a window no one sees; a command-line export, which needs no
// one to see it, still exports.
TEST_F(App_Process, ADisplayNoServerAnswersEndsTheProgramButNotAnExport) {
  const std::vector<std::string> unreachable{"DISPLAY=:987"};
  const pid_t pid = installation->start({"--nosplash"}, false, true, unreachable);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Installation::wait_for(pid, std::chrono::seconds(120)), 1) << output();
  EXPECT_EQ(count_of(output(), "Could not start the user interface: no display server answers at DISPLAY=:987\n"), 1u)
      << output();
  EXPECT_FALSE(contains(output(), "Start-up: window")) << output();

  const fs::path project = exe_dir / "small.flare";
  export_run::write(project, {});
  const fs::path out = root / "out";
  const pid_t job =
      installation->start({"--nosplash", "--export", out.string(), project.string()}, false, true, unreachable);
  ASSERT_GT(job, 0);
  EXPECT_EQ(Installation::wait_for(job), 0) << output();
  std::string report;
  EXPECT_EQ(export_run::check(out, &report), 0) << report << output();
}

TEST_F(App_Process, CommandLineExportWritesEveryFileAndEnds) {
  const fs::path project = exe_dir / "small.flare";
  export_run::write(project, {});
  const fs::path out = root / "out";
  const fs::path post = root / "post.txt";
  std::ofstream(exe_dir / "config.ini") << "[General]\nshow_startup = false\npost_export_command = echo finished >> "
                                        << post.string() << "\n";
  std::ofstream(exe_dir / ".export_sentinel") << "";

  EXPECT_EQ(run({"--nosplash", "--export", out.string(), project.string()}), 0) << output();
  std::string report;
  EXPECT_EQ(export_run::check(out, &report), 0) << report << output();
  EXPECT_FALSE(fs::exists(exe_dir / ".export_sentinel"));
  EXPECT_EQ(read_text(post), "finished\n");
  // A farm's job log (both streams in one file) shows each progress line
  // once, a line for every frame, and the log file keeps each once.
  {
    const std::string text = output();
    const std::string log = installation->log_files();
    std::vector<std::string> progress;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("Exported frame ")) progress.push_back(line);
    ASSERT_FALSE(progress.empty()) << text;
    for (size_t k = 0; k < progress.size(); ++k) {
      EXPECT_TRUE(progress[k].starts_with("Exported frame " + std::to_string(k + 1) + " of ")) << text;
      EXPECT_EQ(count_of(text, progress[k] + "\n"), 1u) << progress[k] << "\n" << text;
      EXPECT_EQ(count_of(log, "] " + progress[k] + "\n"), 1u) << progress[k] << "\n" << log;
    }
  }

  // Again into the same folder: nobody can answer whether to overwrite, so
  // the run ends at once with the question and the preference that answers
  // it, and writes nothing.
  const auto written_before = fs::last_write_time(out / "ExportVdb_1" / "output_00000.vdb");
  EXPECT_EQ(run({"--nosplash", "--export", out.string(), project.string()}), 1) << output();
  // The reason and the end, once each, and in the log file too.
  for (const std::string line : {"Files will be overwritten: Export will result in files being overwritten.",
                                 "The export did not complete\n"}) {
    EXPECT_EQ(count_of(output(), line), 1u) << line << "\n" << output();
    EXPECT_EQ(count_of(installation->log_files(), "] " + line), 1u) << line << "\n" << installation->log_files();
  }
  // The remedy as it must be written: the key alone, outside its section, is not read.
  EXPECT_TRUE(contains(output(), "add the line `export_warn_on_overwrite = false` under `[General]` in " +
                                     (exe_dir / "config.ini").string()))
      << output();
  EXPECT_EQ(fs::last_write_time(out / "ExportVdb_1" / "output_00000.vdb"), written_before);
  EXPECT_EQ(read_text(post), "finished\n");

  // The preference answers it beforehand: the files are written again.
  std::ofstream(exe_dir / "config.ini") << "[General]\nshow_startup = false\nexport_warn_on_overwrite = false\n"
                                        << "post_export_command = echo finished >> " << post.string() << "\n";
  EXPECT_EQ(run({"--nosplash", "--export", out.string(), project.string()}), 0) << output();
  report.clear();
  EXPECT_EQ(export_run::check(out, &report), 0) << report << output();
  EXPECT_NE(fs::last_write_time(out / "ExportVdb_1" / "output_00000.vdb"), written_before);
  EXPECT_EQ(read_text(post), "finished\nfinished\n");
}

// Jobs of a farm, one kind each, into one folder: each kind numbers its own
// folders, and a second particle job is refused like any other export (one
// overwrite rule for every kind), leaving the caches as they were. The
// folder's name is taken as written, "#" and all.
TEST_F(App_Process, CommandLineJobsOfOneKindEachShareAFolder) {
  const fs::path project = exe_dir / "small.flare";
  export_run::write(project, {});
  std::ofstream(exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  const fs::path out = root / "shot#7";
  EXPECT_EQ(run({"--nosplash", "--export-particles", out.string(), project.string()}), 0) << output();
  EXPECT_EQ(run({"--nosplash", "--export-vdb", out.string(), project.string()}), 0) << output();
  const fs::path cache = out / "ExportParticles_0" / "output_00000.abc";
  ASSERT_TRUE(fs::exists(cache)) << output();
  EXPECT_TRUE(fs::exists(out / "ExportVdb_0" / "output_00000.vdb")) << output();
  const auto written = fs::last_write_time(cache);

  EXPECT_EQ(run({"--nosplash", "--export-particles", out.string(), project.string()}), 1) << output();
  EXPECT_TRUE(contains(output(), "Files will be overwritten")) << output();
  EXPECT_EQ(fs::last_write_time(cache), written);
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(out))
    names.push_back(fs::relative(e.path(), out).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.front(), "ExportParticles_0");
  for (const std::string& n : names) EXPECT_FALSE(n.ends_with(".tmp")) << n;
}

// A disk that fills, or one that cannot be written, ends a command-line
// export with status 1 and a message that names the file and the system's
// reason; the files of the frames written before stay whole, and no file is
// left half written. Each run gets a small file system of its own (a tmpfs
// in a mount namespace of its own) as its output folder.
TEST_F(App_Process, CommandLineExportOntoAFullOrReadOnlyDiskSaysWhereAndWhy) {
  const fs::path probe = root / "probe";
  fs::create_directories(probe);
  const std::string mount_probe = "/usr/bin/unshare -m --propagation private /bin/sh -c 'mount -t tmpfs -o size=64k "
                                  "tmpfs " + probe.string() + "' 2>&1";
  if (std::system(mount_probe.c_str()) != 0)
    GTEST_SKIP() << "no file system of a given size can be mounted here (needs unshare and mount, as root)";

  struct Case {
    const char* name;
    const char* mode;
    const char* mount_options;
    // The disk fills up once this file exists: the file of frame 1, which
    // the program creates once frame 0's file is whole.
    const char* fill_after;
    const char* reason;
    // The images' frames: the last ones reach the disk together, once the
    // last is rendered, so the disk must fill before that.
    int image_frames = 3;
  };
  const std::vector<Case> cases = {
      // Known before the start-up: the folder itself cannot be written.
      {"read-only", "--export", "ro,size=1m", "", "the disk or folder is read-only"},
      {"full", "--export", "size=64m", "ExportParticles_2/output_00001.abc", "No space left on device"},
      {"full of images", "--export-image", "size=64m", "ExportImage_0/output_00001.png", "No space left on device", 12},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  std::vector<int> status(cases.size(), -2);
  for (size_t i = 0; i < cases.size(); ++i) {
    runs[i].emplace(root / std::to_string(i));
    export_run::write(runs[i]->exe_dir / "small.flare", {.image_frames = cases[i].image_frames});
    std::ofstream(runs[i]->exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
    fs::create_directories(runs[i]->exe_dir / "out");
  }
  in_parallel(cases.size(), [&](size_t i) {
    Installation& r = *runs[i];
    const std::string out = (r.exe_dir / "out").string();
    // The file system goes with the namespace: what the program left there
    // is copied out for the checks (without the file that filled it).
    const std::vector<std::string> wrapper{
        "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
        "out=\"$1\" kept=\"$2\" fill_after=\"$3\"; mount -t tmpfs -o \"$0\" tmpfs \"$out\" || exit 99; shift 3; "
        "\"$@\" & pid=$!; "
        "if [ -n \"$fill_after\" ]; then "
        "  while kill -0 $pid 2>/dev/null && [ ! -e \"$out/$fill_after\" ]; do sleep 0.05; done; "
        "  dd if=/dev/zero of=\"$out/.filler\" bs=64k 2>/dev/null; "
        "fi; "
        "wait $pid; status=$?; rm -f \"$out/.filler\"; cp -a \"$out/.\" \"$kept\" || exit 98; exit $status",
        cases[i].mount_options, out, (r.exe_dir / "kept").string(), cases[i].fill_after};
    fs::create_directories(r.exe_dir / "kept");
    status[i] = Installation::wait_for(
        r.start({"--nosplash", cases[i].mode, out, (r.exe_dir / "small.flare").string()}, false, false, {}, wrapper));
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string out = runs[i]->output();
    EXPECT_EQ(status[i], 1) << out;
    if (*cases[i].fill_after == 0) {
      EXPECT_TRUE(contains(out, "Cannot export into " + (runs[i]->exe_dir / "out").string() + ": " + cases[i].reason))
          << out;
      EXPECT_FALSE(contains(out, "Start-up: window")) << out;
      continue;
    }
    // After the failure's own text, the file and the reason.
    EXPECT_TRUE(contains(out, "Could not write \"" + (runs[i]->exe_dir / "out").string() + "/Export")) << out;
    EXPECT_TRUE(contains(out, std::string("\": ") + cases[i].reason + ".")) << out;
    // Whole files of the frames written, and only those.
    std::string report;
    EXPECT_EQ(export_run::check_present(runs[i]->exe_dir / "kept", &report), 0) << report;
    if (*cases[i].fill_after != 0) {
      EXPECT_TRUE(contains(report, "whole files: ") && !contains(report, "whole files: 0\n")) << report;
    }
  }
}

// One simulation exported as a volume and as particles lands in the same
// place for every coordinate system, as OpenVDB places the volume; and the
// particles' ids follow them from frame to frame.
TEST_F(App_Process, CommandLineExportCachesOfOneSimulationLineUp) {
  const fs::path project = exe_dir / "aligned.flare";
  export_run::write_every_coordinate_system(project);
  const fs::path out = root / "out";
  ASSERT_EQ(run({"--nosplash", "--export", out.string(), project.string()}), 0) << output();
  std::string arguments = out.string() + " 3";
  for (const auto& [system, name] : export_run::COORDINATE_SYSTEMS) arguments += std::string(" ") + name;
  std::string report;
  EXPECT_EQ(export_run::run_script("CACHES_LINE_UP_CHECK_PY", arguments, &report), 0) << report;
  std::cout << report;
}

// What only a rendered simulation shows: images of more than one colour,
// density in the volumes, and the fire making a difference.
TEST_F(App_Process, CommandLineExportRendersTheFire) {
  std::vector<std::vector<uint8_t>> images;
  for (const bool emitters : {true, false}) {
    const fs::path project = exe_dir / (emitters ? "fire.flare" : "cold.flare");
    export_run::write(project, {.emitters = emitters});
    const fs::path out = root / (emitters ? "fire" : "cold");
    ASSERT_EQ(run({"--nosplash", emitters ? "--export" : "--export-image", out.string(), project.string()}), 0)
        << output();
    if (emitters) {
      std::string report;
      EXPECT_EQ(export_run::check(out, &report, true), 0) << report;
    }
    const std::string dump = root.string() + "/frame.rgb";
    const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                            "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" " +
                            (out / "ExportImage_0" / "output_00002.png").string() + " > " + dump;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string bytes = read_text(dump);
    images.emplace_back(bytes.begin(), bytes.end());
  }
  ASSERT_EQ(images[0].size(), images[1].size());
  size_t differ = 0;
  for (size_t i = 0; i + 2 < images[0].size(); i += 3)
    differ += !std::equal(images[0].begin() + ptrdiff_t(i), images[0].begin() + ptrdiff_t(i + 3),
                          images[1].begin() + ptrdiff_t(i));
  EXPECT_GT(differ * 100, images[0].size() / 3) << "under 1 % of the pixels differ";
}

// The program users run has none of the test program's hooks: with every
// variable that asks the test program for one, an export runs as without
// them, and the executable does not even hold their names.
TEST_F(App_Process, TheShippedProgramIgnoresTheTestHooksVariables) {
  const std::vector<std::string> hooks{std::string(program_test_hooks::FORCE_FATAL_ERROR_VARIABLE),
                                       std::string(program_test_hooks::HOLD_CAPTURE_FOR_STOP_VARIABLE),
                                       std::string(program_test_hooks::GL_NAME_VARIABLE),
                                       std::string(program_test_hooks::HOLD_POST_EXPORT_COMMAND_FOR_STOP_VARIABLE)};
  const std::string program = read_text(exe_dir / "flamelux");
  for (const std::string& name : hooks) EXPECT_FALSE(contains(program, name)) << name;
  const fs::path project = exe_dir / "small.flare";
  export_run::write(project, {.image_frames = 1, .vdb_frames = 1, .particle_frames = 1, .first_frame = 2});
  std::ofstream(exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  const fs::path out = root / "out";
  const pid_t pid = installation->start({"--nosplash", "--export", out.string(), project.string()}, false, false,
                                        {hooks[0] + "=1", hooks[1] + "=1", hooks[2] + "=Intel", hooks[3] + "=1"});
  EXPECT_EQ(wait_for(pid), 0) << output();
  for (const char* file : {"ExportImage_0/output_00000.png", "ExportVdb_1/output_00000.vdb",
                           "ExportParticles_2/output_00000.abc"})
    EXPECT_TRUE(fs::exists(out / file)) << file << "\n" << output();
  EXPECT_FALSE(contains(output(), "forced by")) << output();
  EXPECT_FALSE(contains(output(), "waits for a stop")) << output();
  EXPECT_FALSE(contains(output(), "Intel integrated graphics")) << output();
}

// A frame's volume and particles are those it simulated, whatever captures
// its Render nodes render before they are written: the same frames, with
// no capture of theirs (the Render node's one frame comes after them) and
// with each kind of capture, hold the same caches. The directional
// captures boost the smoke they light, so each runs on its own; the others
// run together, a Render node each.
TEST_F(App_Process, CapturesLeaveTheFramesCachesAsSimulated) {
  using C = flamelux_simulator::Capture_Type;
  constexpr int FIRST = 6, FRAMES = 2;
  std::vector<C> undirected;
  for (int t = int(C::Render_Viewport); t <= int(C::Shapes_Alpha); ++t)
    if (C(t) != C::Sixpoint_TLR && C(t) != C::Sixpoint_BBF && C(t) != C::Sixpoint_Normal_Map)
      undirected.push_back(C(t));
  struct Case {
    const char* name;
    std::vector<C> captures;  // one Render node each
    int render_first_frame;
  };
  const std::vector<Case> cases = {
      {"no capture", {C::Render_All}, FIRST + FRAMES},
      {"every kind but the directional ones", undirected, FIRST},
      {"six-point, right, left and up", {C::Sixpoint_TLR}, FIRST},
      {"six-point, down, forward and back", {C::Sixpoint_BBF}, FIRST},
      {"normal map", {C::Sixpoint_Normal_Map}, FIRST},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    runs[i].emplace(root / std::to_string(i));
    const fs::path project = runs[i]->exe_dir / "captured.flare";
    export_run::write(project, {.image_frames = 1, .vdb_frames = FRAMES, .particle_frames = FRAMES,
                                .first_frame = FIRST, .image_size = 16});
    flamelux2::Project* p = flamelux2::load_project_from_file(project.string()).project;
    ASSERT_NE(p, nullptr);
    auto* first = static_cast<nodes::Node_Render*>(export_run::first_of(p, graph::type_of<nodes::Node_Render>()));
    auto* particles = static_cast<nodes::Node_Export_Particles*>(
        export_run::first_of(p, graph::type_of<nodes::Node_Export_Particles>()));
    ASSERT_TRUE(first && particles);
    for (size_t k = 0; k < cases[i].captures.size(); ++k) {
      auto* render = first;
      if (k > 0) {
        render = static_cast<nodes::Node_Render*>(export_run::add(p, graph::type_of<nodes::Node_Render>()));
        for (graph::Input_Pin* in : first->inputs)
          for (graph::Output_Pin* from : in->inputs)
            EXPECT_TRUE(export_run::link(from->parent, from->info->label, render, in->info->label));
        render->export_mode = first->export_mode;
        render->sizes = first->sizes;
        render->unbounded_num_frames = first->unbounded_num_frames;
        render->stride_frames = first->stride_frames;
      }
      while (!render->rows.empty()) nodes::node_render_remove_row(render, render->rows.back());
      nodes::node_render_add_row(render, cases[i].captures[k], false)->dst.name = "capture";
      render->first_frame.value = cases[i].render_first_frame;
      render->render.six_point.six_points_density_boost = 200;  // the default adds none
    }
    particles->export_colors = particles->export_densities = particles->export_ages = particles->export_sizes = true;
    ASSERT_TRUE(flamelux2::dump_project(p, project.string()));
    flamelux2::delete_project(p);
    std::ofstream(runs[i]->exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  }
  std::vector<int> status(cases.size(), -2);
  in_parallel(cases.size(), [&](size_t i) {
    Installation& r = *runs[i];
    status[i] = Installation::wait_for(
        r.start({"--nosplash", "--export", (r.exe_dir / "out").string(), (r.exe_dir / "captured.flare").string()}));
  });
  for (size_t i = 0; i < cases.size(); ++i) ASSERT_EQ(status[i], 0) << cases[i].name << "\n" << runs[i]->output();
  for (size_t i = 1; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string report;
    EXPECT_EQ(export_run::run_script("SAME_CACHES_CHECK_PY",
                                     (runs[0]->exe_dir / "out").string() + " " + (runs[i]->exe_dir / "out").string(),
                                     &report),
              0)
        << report;
  }
}

TEST_F(App_Process, CommandLineExportFailuresEndWithTheirReason) {
  struct Case {
    const char* name;
    export_run::Small_Project project;
    std::function<void(Installation&, const fs::path& out)> prepare;
    bool close;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"volume folder is a file", {.vdb_frames = 1},
       [](Installation&, const fs::path& out) {
         fs::create_directories(out);
         std::ofstream(out / "ExportVdb_1") << "in the way";
       },
       false, "Failed to export VDB"},
      {"two destinations", {.second_destination = true}, [](Installation&, const fs::path&) {}, false,
       "Multiple destinations with no $(name) or $(safename) in filename"},
      {"window closed", {.particle_frames = 100000}, [](Installation&, const fs::path&) {}, true,
       "The program was closed before the export completed"},
      // Planned before anything of it is made: no gigabytes taken first.
      {"a grid the device cannot hold", {.grid_side = 2048}, [](Installation&, const fs::path&) {}, false,
       "Cannot make the grid of 2048 x 2048 x 2048 voxels: its textures and buffers need "},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  std::vector<int> status(cases.size(), -2);
  for (size_t i = 0; i < cases.size(); ++i) {
    runs[i].emplace(root / std::to_string(i));
    export_run::write(runs[i]->exe_dir / "small.flare", cases[i].project);
    std::ofstream(runs[i]->exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
    cases[i].prepare(*runs[i], runs[i]->exe_dir / "out");
  }
  in_parallel(cases.size(), [&](size_t i) {
    Installation& r = *runs[i];
    const std::vector<std::string> args{"--nosplash", "--export", (r.exe_dir / "out").string(),
                                        (r.exe_dir / "small.flare").string()};
    if (cases[i].close) {
      const pid_t pid = r.start(args);
      EXPECT_TRUE(Installation::window_shown(pid)) << r.output();
      r.frames_run();
      Installation::close_window(pid);
      status[i] = Installation::wait_for(pid);
    } else {
      status[i] = Installation::wait_for(r.start(args));
    }
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string out = runs[i]->output();
    EXPECT_EQ(status[i], 1) << out;
    EXPECT_TRUE(contains(out, cases[i].reason)) << out;
    // However the run ended, it lets its folder go.
    EXPECT_FALSE(fs::exists(runs[i]->exe_dir / "out" / ".export.lock")) << out;
  }
}

// What a window would ask or show a user is answered for a job by nobody:
// the job ends by itself, with status 1 and a line that names what is wrong
// where nothing can run, and goes on past a warning where it can.
TEST_F(App_Process, CommandLineExportAsksNobodyAndEndsByItself) {
  struct Case {
    const char* name;
    std::string mode;
    export_run::Small_Project project;
    std::vector<std::string> env;
    std::vector<std::string> lines;
  };
  const std::string no_light =
      "\"Key shading\": Connect a lighting node to the \"Shading\" node)";
  const std::vector<Case> cases = {
      {"no light linked", "--export", {.lights_linked = false}, {}, {"Cannot export: the graph cannot render (the ", no_light, "The export did not complete"}},
      // The volumes need no light, but nothing of the graph is simulated
      // while it cannot render.
      {"no light linked, volumes alone", "--export-vdb", {.lights_linked = false}, {}, {"Cannot export: the graph cannot render (the ", no_light}},
      // The question would wait in a box of its own before the first frame.
      {"Intel graphics", "--export-vdb", {.lights_linked = false}, {std::string(program_test_hooks::GL_NAME_VARIABLE) + "=Mesa Intel(R) UHD Graphics 620"},
       {"Intel integrated graphics detected: this may cause the program to crash, be unresponsive or not work at all; the export goes on",
        "Cannot export: the graph cannot render"}},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  std::vector<int> status(cases.size(), -2);
  for (size_t i = 0; i < cases.size(); ++i) {
    runs[i].emplace(root / std::to_string(i), Installation::Program::Test);
    export_run::write(runs[i]->exe_dir / "small.flare", cases[i].project);
    std::ofstream(runs[i]->exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  }
  in_parallel(cases.size(), [&](size_t i) {
    Installation& r = *runs[i];
    status[i] = Installation::wait_for(r.start(
        {"--nosplash", cases[i].mode, (r.exe_dir / "out").string(), (r.exe_dir / "small.flare").string()}, false,
        false, cases[i].env));
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string out = runs[i]->output();
    EXPECT_EQ(status[i], 1) << out;
    expect_in_order(out, cases[i].lines);
    // Refused before its first frame: no file written.
    const fs::path folder = runs[i]->exe_dir / "out";
    if (!fs::exists(folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      EXPECT_FALSE(e.is_regular_file() && e.path().filename().string().starts_with("output_")) << e.path();
    }
  }
}

// SIGTERM in the middle of a command-line export: status 1 with the reason
// on standard error, and of the frames begun only whole files stay.
TEST_F(App_Process, SigtermMidExportEndsWithStatusOneLeavingWholeFiles) {
  const fs::path project = exe_dir / "long.flare";
  export_run::write(project, {.particle_frames = 100000});
  std::ofstream(exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  const fs::path out = root / "out";
  const pid_t pid = start({"--nosplash", "--export", out.string(), project.string()});
  ASSERT_GT(pid, 0);
  // Well under way: particle frames beyond the images' and volumes' three.
  const bool under_way = test_support::wait_until(
      [&] { return fs::exists(out / "ExportParticles_2" / "output_00004.abc"); }, std::chrono::seconds(480));
  EXPECT_TRUE(under_way) << output();
  EXPECT_EQ(kill(pid, SIGTERM), 0);
  const int status = Installation::wait_for(pid, std::chrono::seconds(60));
  const std::string text = output();
  EXPECT_EQ(status, 1) << text;
  // The stop is said when it comes, before the frames rendered are written.
  expect_in_order(text, {"Termination requested; waiting for the frame in progress to finish and the frames "
                         "rendered so far to be written",
                         "Terminated before the export completed"});
  // The job's log says the same, each line once and printed once.
  const std::string log = installation->log_files();
  expect_in_order(log, {"] Termination requested; waiting for the frame in progress to finish and the frames "
                        "rendered so far to be written\n",
                        "] Terminated before the export completed\n"});
  EXPECT_EQ(count_of(log, "] Termination requested; waiting for"), 1u) << log;
  EXPECT_EQ(count_of(text, "Termination requested; waiting for"), 1u) << text;
  std::string report;
  EXPECT_EQ(export_run::run_check("--present " + out.string() + " 100000", &report), 0) << report;
  EXPECT_TRUE(contains(report, "whole files: ") && !contains(report, "whole files: 0\n")) << report;
}

// A farm resumes a job killed without warning (kill -9, the kernel's
// out-of-memory killer) from the last frame it printed: every frame a
// progress line named has its image, volume and particle cache under their
// names, the lines in order from frame 1.
TEST_F(App_Process, AKilledJobKeepsEveryFrameItPrinted) {
  const fs::path project = exe_dir / "long.flare";
  export_run::write(project, {.image_frames = 100000, .vdb_frames = 100000, .particle_frames = 100000,
                              .first_frame = 0});
  std::ofstream(exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  const fs::path out = root / "out";
  const pid_t pid = start({"--nosplash", "--export", out.string(), project.string()});
  ASSERT_GT(pid, 0);
  const bool printed = test_support::wait_until([&] { return contains(output(), "Exported frame 2 of "); },
                                                std::chrono::seconds(480));
  EXPECT_EQ(kill(pid, SIGKILL), 0);
  Installation::wait_for(pid, std::chrono::seconds(60));
  ASSERT_TRUE(printed) << output();
  std::vector<std::string> progress;
  std::istringstream lines(output());
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Exported frame ")) progress.push_back(line);
  ASSERT_GE(progress.size(), 2u);
  for (size_t k = 0; k < progress.size(); ++k) {
    EXPECT_TRUE(progress[k].starts_with("Exported frame " + std::to_string(k + 1) + " of ")) << output();
    const std::string number = std::string(5 - std::min<size_t>(5, std::to_string(k).size()), '0') + std::to_string(k);
    for (const fs::path& file : {out / "ExportImage_0" / ("output_" + number + ".png"),
                                 out / "ExportVdb_1" / ("output_" + number + ".vdb"),
                                 out / "ExportParticles_2" / ("output_" + number + ".abc")})
      EXPECT_TRUE(fs::exists(file)) << progress[k] << ": " << file;  // under its name only once whole
  }
  // Nothing ended the job's hold: its lock stays, naming this host, for the next job to judge.
  EXPECT_TRUE(fs::exists(out / ".export.lock"));
}

// A farm's jobs: a second job into the folder a running one holds ends at
// once and names it; the preferences file edited while the job runs keeps
// the edit; a stop mid-export writes the frames already rendered, so every
// node has as many whole frames as the others, and says how many.
TEST_F(App_Process, FarmJobsHoldTheirFolderKeepThePreferencesAndKeepTheirFrames) {
  const fs::path project = exe_dir / "long.flare";
  export_run::write(project, {.image_frames = 100000, .vdb_frames = 100000, .particle_frames = 100000});
  std::ofstream(exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  const fs::path out = root / "out";
  const std::vector<std::string> args{"--nosplash", "--export", out.string(), project.string()};
  const pid_t first = start(args);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return contains(output(), "Holding the output folder"); },
                                       std::chrono::seconds(240)))
      << output();

  Installation second(root / "second");
  std::ofstream(second.exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  EXPECT_EQ(Installation::wait_for(second.start(args)), 1) << second.output();
  EXPECT_TRUE(contains(second.output(), "The output folder " + out.string() + " is in use by another export"))
      << second.output();
  EXPECT_FALSE(contains(second.output(), "Start-up: window")) << second.output();

  const std::string edited = "[General]\nshow_startup = false\nexport_warn_on_overwrite = false\n";
  std::ofstream(exe_dir / "config.ini") << edited;
  const bool under_way = test_support::wait_until(
      [&] { return fs::exists(out / "ExportVdb_1" / "output_00005.vdb"); }, std::chrono::seconds(480));
  EXPECT_TRUE(under_way) << output();
  // A frame's line comes once its files are all on the disk: images a few frames after their capture.
  EXPECT_TRUE(test_support::wait_until([&] { return contains(output(), "Exported frame "); },
                                       std::chrono::seconds(480)))
      << output();
  EXPECT_EQ(kill(first, SIGTERM), 0);
  EXPECT_EQ(Installation::wait_for(first, std::chrono::seconds(60)), 1) << output();
  EXPECT_EQ(config(), edited);
  std::map<std::string, size_t> files;
  for (const char* folder : {"ExportImage_0", "ExportVdb_1", "ExportParticles_2"})
    for (const fs::directory_entry& e : fs::directory_iterator(out / folder))
      if (!e.path().filename().string().ends_with(".tmp")) files[folder]++;
  EXPECT_EQ(files["ExportImage_0"], files["ExportVdb_1"]);
  EXPECT_EQ(files["ExportParticles_2"], files["ExportVdb_1"]);
  // Each node's line once in the job log (both streams), and in the log file.
  for (const auto& [folder, count] : files) {
    const std::string line = (out / folder).string() + ": " + std::to_string(count) + " frames written";
    EXPECT_EQ(count_of(output(), line), 1u) << folder << "\n" << output();
    EXPECT_TRUE(contains(installation->log_files(), line)) << folder << "\n" << installation->log_files();
  }
  EXPECT_FALSE(fs::exists(out / ".export.lock"));
  std::string report;
  EXPECT_EQ(export_run::run_check("--present " + out.string() + " 100000", &report), 0) << report;
}

// The lines of `text` equal to `line`.
size_t lines_equal_to(const std::string& text, const std::string& line) {
  size_t n = 0;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) n += l == line;
  return n;
}

// Farm jobs with a post-export command. One whose command prints and fails:
// each of its lines on the program's stream of the same name, as it came,
// and once in the log file; its status in words in the log, and the job
// ends with status 3. No job asks the updater, and every line of the log
// names the job's process. One whose command never ends: a stop ends the
// job within its deadline, and the command's whole process group with it.
// One whose shell ends at once while a child it started in the background
// goes on printing: the job ends with the shell's status and leaves nothing
// of the command running.
TEST_F(App_Process, FarmJobsReportTheirPostExportCommandAndAStopEndsIt) {
  struct Case {
    const char* name;
    std::string command;
  };
  const fs::path group_file = root / "group.txt";
  const fs::path left_file = root / "left.txt";
  const std::vector<Case> cases = {
      {"fails", "echo uploading shot; echo 'upload refused: no route to host' >&2; exit 3"},
      {"never ends", "echo $$ > " + group_file.string() + "; sleep 1000; echo never"},
      {"leaves a child printing",
       "echo $$ > " + left_file.string() + "; echo started; (while :; do echo tick; sleep 0.05; done) &"},
      {"names no command", "$no-such-shortcut"},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  std::vector<int> status(cases.size(), -2);
  for (size_t i = 0; i < cases.size(); ++i) {
    runs[i].emplace(root / std::to_string(i));
    export_run::write(runs[i]->exe_dir / "small.flare", {});
    std::ofstream(runs[i]->exe_dir / "config.ini")
        << "[General]\nshow_startup = false\npost_export_command = " << cases[i].command << "\n";
    const fs::path updater = runs[i]->exe_dir / "flamelux-updater";
    std::ofstream(updater) << "#!/bin/sh\ntouch '" << (runs[i]->exe_dir / "asked.txt").string() << "'\n";
    fs::permissions(updater, fs::perms::owner_all);
  }
  pid_t group = 0;
  in_parallel(cases.size(), [&](size_t i) {
    Installation& r = *runs[i];
    // Standard error into a file of its own.
    const std::vector<std::string> wrapper{"/bin/sh", "-c",
                                           "exec \"$0\" \"$@\" 2>'" + (r.exe_dir / "err.txt").string() + "'"};
    const pid_t pid = r.start({"--nosplash", "--export", (r.exe_dir / "out").string(),
                               (r.exe_dir / "small.flare").string()},
                              false, false, {}, wrapper);
    if (i == 1) {
      const bool started = test_support::wait_until([&] { return read_text(group_file).ends_with("\n"); },
                                                    std::chrono::seconds(600));
      EXPECT_TRUE(started) << r.output();
      group = started ? pid_t(std::stoi(read_text(group_file))) : 0;
      EXPECT_EQ(kill(pid, SIGTERM), 0);
    }
    status[i] = Installation::wait_for(pid, std::chrono::seconds(i == 1 ? 120 : 600));
  });

  {
    SCOPED_TRACE(cases[0].name);
    const Installation& r = *runs[0];
    const std::string out = r.output(), err = read_text(r.exe_dir / "err.txt"), log = r.log_files();
    EXPECT_EQ(status[0], 3) << out << err;
    std::string report;
    EXPECT_EQ(export_run::check(r.exe_dir / "out", &report), 0) << report;
    EXPECT_EQ(lines_equal_to(out, "uploading shot"), 1u) << out;
    EXPECT_EQ(lines_equal_to(err, "upload refused: no route to host"), 1u) << err;
    EXPECT_EQ(count_of(log, "] Post-export command output: uploading shot\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "] Post-export command error output: upload refused: no route to host\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "] Post-export command ended with status 3: " + cases[0].command + "\n"), 1u) << log;
    EXPECT_EQ(lines_equal_to(err, "The export completed, but its post-export command failed"), 1u) << err;
    EXPECT_FALSE(fs::exists(r.exe_dir / "asked.txt"));
    EXPECT_FALSE(contains(log, "flamelux-updater")) << log;
    std::string unnamed;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (!contains(line, "[pid ")) unnamed += line + "\n";
    EXPECT_EQ(unnamed, "");
  }
  {
    SCOPED_TRACE(cases[1].name);
    const Installation& r = *runs[1];
    const std::string out = r.output(), err = read_text(r.exe_dir / "err.txt"), log = r.log_files();
    EXPECT_EQ(status[1], 1) << out << err;
    EXPECT_EQ(lines_equal_to(err, "Terminated before the post-export command ended"), 1u) << err;
    EXPECT_FALSE(contains(err, "did not end in time")) << err;
    EXPECT_TRUE(contains(log, "] Post-export command was killed by signal ")) << log;
    EXPECT_FALSE(fs::exists(r.exe_dir / "out" / ".export.lock"));
    ASSERT_GT(group, 0);
    EXPECT_TRUE(test_support::wait_until([&] { return test_support::leader_and_group(group).empty(); }));
    for (int left : test_support::leader_and_group(group)) kill(left, SIGKILL);
  }
  {
    SCOPED_TRACE(cases[2].name);
    const Installation& r = *runs[2];
    const std::string out = r.output(), err = read_text(r.exe_dir / "err.txt"), log = r.log_files();
    EXPECT_EQ(status[2], 0) << out << err;
    EXPECT_EQ(lines_equal_to(out, "started"), 1u) << out;
    EXPECT_EQ(count_of(log, "] Post-export command ended with status 0: " + cases[2].command + "\n"), 1u) << log;
    // The log names what was stopped: the printing loop's shell, at least.
    EXPECT_EQ(count_of(log, "] Post-export command ended, and what it left running was stopped: "), 1u) << log;
    const size_t stopped = log.find("] Post-export command ended, and what it left running was stopped: ");
    if (stopped != std::string::npos) {
      EXPECT_TRUE(contains(log.substr(stopped, log.find('\n', stopped) - stopped), "sh (pid ")) << log;
    }
    const pid_t left = pid_t(std::stoi(read_text(left_file)));
    ASSERT_GT(left, 0);
    const bool gone = test_support::leader_and_group(left).empty();
    EXPECT_TRUE(gone) << left;
    if (!gone)
      for (int pid : test_support::leader_and_group(left)) kill(pid, SIGKILL);
  }
  {
    SCOPED_TRACE(cases[3].name);
    const Installation& r = *runs[3];
    const std::string out = r.output(), err = read_text(r.exe_dir / "err.txt"), log = r.log_files();
    // Refused as the job starts: nothing is rendered, no folder is left.
    EXPECT_EQ(status[3], 3) << out << err;
    EXPECT_FALSE(fs::exists(r.exe_dir / "out"));
    const std::string refusal =
        "Post-export command $no-such-shortcut was not performed: there is no command of that name; the export "
        "was not started";
    EXPECT_EQ(lines_equal_to(err, refusal), 1u) << err;
    EXPECT_EQ(count_of(log, "] " + refusal + "\n"), 1u) << log;
    EXPECT_FALSE(contains(out, "Exported frame ")) << out;
    // Before its folder, its window and its GPU programs.
    EXPECT_FALSE(contains(log, "Holding the output folder")) << log;
    EXPECT_FALSE(contains(log, "Start-up: window")) << log;
  }
}

namespace export_run {

// Each export node of the project file, in graph order: its kind, folder,
// file name and (for images) file type; what a save must keep.
std::vector<std::string> export_outputs(const fs::path& path) {
  flamelux2::Project* p = flamelux2::load_project_from_file(path.string()).project;
  if (p == nullptr) return {"cannot be loaded: " + path.string()};
  std::vector<std::string> outputs;
  for (graph::Node* n : p->graph->nodes) {
    if (const auto* r = graph::node_if<nodes::Node_Render>(n))
      outputs.push_back(fmt::format("Render {} {} {}", r->directory, r->filename, int(r->file_type)));
    else if (const auto* v = graph::node_if<nodes::Node_Export_VDB>(n))
      outputs.push_back(fmt::format("VDB {} {}", v->directory, v->filename));
    else if (const auto* e = graph::node_if<nodes::Node_Export_Particles>(n))
      outputs.push_back(fmt::format("Particles {} {}", e->directory, e->filename));
  }
  flamelux2::delete_project(p);
  return outputs;
}

// The files in `folder` and below, none for a folder that is not there.
size_t files_in(const fs::path& folder) {
  size_t n = 0;
  if (fs::exists(folder))
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

}  // namespace export_run

// Farm jobs whose post-export command is one of the program's. "$export-all"
// exports every export node, the job's own into its folder again and the
// others into the artist's folders: the job drives that export to its end
// and ends with 0, or, refused (files would be overwritten), with 3. A save
// writes the project as the artist made it, whatever the job pointed at its
// folder. A command that asks for a file is refused before the job starts.
// A stop once the command was set going, before it ended, ends the job with
// status 1 and nothing of the command's export.
TEST_F(App_Process, APostExportCommandOfTheProgramEndsTheJobWithItsStatus) {
  struct Case {
    const char* name;
    const char* command;
    const char* option;  // the job's
    bool warn_on_overwrite;
    int status;
    bool held = false;  // the test program, held once the command was set going until a stop
  };
  const std::vector<Case> cases = {
      {"export-all runs to its end", "$export-all", "--export-vdb", false, 0},
      {"export-all refused", "$export-all", "--export-vdb", true, 3},
      {"save", "$project-save", "--export", true, 0},
      {"increment and save", "$project-increment-and-save", "--export", true, 0},
      {"asks for a file", "$project-open", "--export", true, 3},
      {"stopped as it was set going", "$export-all", "--export-vdb", false, 1, true},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  std::vector<int> status(cases.size(), -2);
  std::vector<std::vector<std::string>> artist_outputs(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    runs[i].emplace(root / std::to_string(i),
                    cases[i].held ? Installation::Program::Test : Installation::Program::Shipped);
    const fs::path project = runs[i]->exe_dir / "small.flare";
    export_run::write(project, {.image_frames = 1,
                                .vdb_frames = 1,
                                .particle_frames = 1,
                                .first_frame = 2,
                                .grid_side = 16,
                                .artist_folder = (runs[i]->exe_dir / "artist").string()});
    artist_outputs[i] = export_run::export_outputs(project);
    std::ofstream(runs[i]->exe_dir / "config.ini")
        << "[General]\nshow_startup = false\nexport_warn_on_overwrite = "
        << (cases[i].warn_on_overwrite ? "true" : "false") << "\npost_export_command = " << cases[i].command << "\n";
  }
  const std::string held_line = " was set going and waits for a stop";
  in_parallel(cases.size(), [&](size_t i) {
    Installation& r = *runs[i];
    const std::vector<std::string> env =
        cases[i].held
            ? std::vector<std::string>{std::string(program_test_hooks::HOLD_POST_EXPORT_COMMAND_FOR_STOP_VARIABLE) +
                                       "=1"}
            : std::vector<std::string>{};
    const pid_t pid =
        r.start({"--nosplash", cases[i].option, (r.exe_dir / "out").string(), (r.exe_dir / "small.flare").string()},
                false, false, env);
    if (cases[i].held) {
      EXPECT_TRUE(test_support::wait_until([&] { return contains(r.output(), held_line); }, std::chrono::seconds(600)))
          << r.output();
      EXPECT_EQ(kill(pid, SIGTERM), 0);
    }
    status[i] = Installation::wait_for(pid, std::chrono::seconds(600));
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Installation& r = *runs[i];
    const std::string out = r.output();
    const fs::path artist = r.exe_dir / "artist";
    EXPECT_EQ(status[i], cases[i].status) << out;
    // A command refused as the job starts is no failure of an export's.
    const std::string failed = "The export completed, but its post-export command failed\n";
    EXPECT_EQ(count_of(out, failed), i == 1 ? 1u : 0u) << out;
    if (i == 0) {
      // The job's node writes into the job's folder for the whole run.
      EXPECT_TRUE(fs::exists(r.exe_dir / "out" / "ExportVdb_0" / "output_00000.vdb")) << out;
      EXPECT_EQ(export_run::files_in(artist / "volumes"), 0u) << out;
      for (const char* folder : {"images", "particles"})
        EXPECT_EQ(export_run::files_in(artist / folder), 1u) << folder << "\n" << out;
    } else if (i == 1) {
      EXPECT_TRUE(contains(out, "Files will be overwritten")) << out;
      EXPECT_EQ(export_run::files_in(artist), 0u) << out;
    } else if (i == 2 || i == 3) {
      // The job's files are there, its folder and names are in no project.
      EXPECT_TRUE(fs::exists(r.exe_dir / "out" / "ExportVdb_1" / "output_00000.vdb")) << out;
      EXPECT_EQ(export_run::export_outputs(r.exe_dir / "small.flare"), artist_outputs[i]);
      if (i == 3) {
        ASSERT_TRUE(fs::exists(r.exe_dir / "small_2.flare")) << out;
        EXPECT_EQ(export_run::export_outputs(r.exe_dir / "small_2.flare"), artist_outputs[i]);
      }
    } else if (i == 4) {
      EXPECT_EQ(lines_equal_to(out,
                               "Post-export command $project-open was not performed: it asks for a file in a "
                               "dialog, and a command-line export never waits for an answer; the export was "
                               "not started"),
                1u)
          << out;
      EXPECT_FALSE(fs::exists(r.exe_dir / "out")) << out;
    } else {
      EXPECT_TRUE(contains(out, "$export-all" + held_line)) << out;
      EXPECT_EQ(lines_equal_to(out, "Terminated before the post-export command ended"), 1u) << out;
      EXPECT_EQ(export_run::files_in(artist), 0u) << out;
      EXPECT_FALSE(fs::exists(r.exe_dir / "out" / ".export.lock")) << out;
    }
  }
}

// A hang-up (a farm's session or a terminal that ends) stops an export as
// SIGTERM does: the frames rendered are written and counted, and the
// folder's lock goes. A job started with hang-ups ignored (nohup) keeps
// ignoring them and completes (it gets one before its start-up ends).
TEST_F(App_Process, HangUpIsAStopUnlessIgnored) {
  struct Case {
    const char* name;
    export_run::Small_Project project;
    std::vector<std::string> wrapper;
  };
  const std::vector<Case> cases = {
      {"hang-up", {.image_frames = 100000, .vdb_frames = 100000, .particle_frames = 100000}, {}},
      {"ignored", {}, {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""}},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  std::vector<int> status(cases.size(), -2);
  for (size_t i = 0; i < cases.size(); ++i) {
    runs[i].emplace(root / std::to_string(i));
    export_run::write(runs[i]->exe_dir / "job.flare", cases[i].project);
    std::ofstream(runs[i]->exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  }
  in_parallel(cases.size(), [&](size_t i) {
    Installation& r = *runs[i];
    const fs::path out = r.exe_dir / "out";
    const pid_t pid = r.start({"--nosplash", "--export", out.string(), (r.exe_dir / "job.flare").string()}, false,
                              false, {}, cases[i].wrapper);
    const bool under_way = test_support::wait_until(
        [&] {
          return i == 0 ? fs::exists(out / "ExportParticles_2" / "output_00001.abc")
                        : contains(r.output(), "Holding the output folder");
        },
        std::chrono::seconds(600));
    EXPECT_TRUE(under_way) << cases[i].name << "\n" << r.output();
    EXPECT_EQ(kill(pid, SIGHUP), 0);
    status[i] = Installation::wait_for(pid, std::chrono::seconds(600));
  });

  {
    SCOPED_TRACE(cases[0].name);
    const std::string text = runs[0]->output();
    const fs::path out = runs[0]->exe_dir / "out";
    EXPECT_EQ(status[0], 1) << text;
    EXPECT_TRUE(contains(text, "Terminated before the export completed")) << text;
    for (const char* folder : {"ExportImage_0", "ExportVdb_1", "ExportParticles_2"}) {
      size_t files = 0;
      if (fs::exists(out / folder))
        for (const fs::directory_entry& e : fs::directory_iterator(out / folder))
          if (!e.path().filename().string().ends_with(".tmp")) files++;
      EXPECT_GT(files, 0u) << folder;
      EXPECT_EQ(count_of(text, (out / folder).string() + ": " + std::to_string(files) + " frame"), 1u)
          << folder << " holds " << files << "\n" << text;
    }
    EXPECT_FALSE(fs::exists(out / ".export.lock")) << text;
    std::string report;
    EXPECT_EQ(export_run::run_check("--present " + out.string() + " 100000", &report), 0) << report;
  }
  {
    SCOPED_TRACE(cases[1].name);
    EXPECT_EQ(status[1], 0) << runs[1]->output();
    std::string report;
    EXPECT_EQ(export_run::check(runs[1]->exe_dir / "out", &report), 0) << report;
  }
}

// A stop inside a frame's long work keeps every frame rendered: in the
// first frame, while its GPU programs are built (the driver's cache off),
// around a large image's render, and inside a frame's capture render (held
// at its first yield until the stop comes), whose frame then leaves no file
// in any node's folder. The run ends by itself, each node's line names as
// many frames as its folder holds files, and the lock file is gone.
TEST_F(App_Process, StopInsideAFramesLongWorkKeepsAndCountsEveryRenderedFrame) {
  struct Case {
    const char* name;
    export_run::Small_Project project;
    std::vector<std::string> env;
    size_t frame;  // stopped once this many frames' particles are written (0: at the held capture)
    size_t held = 0;  // the frame whose capture render holds for the stop: the frames before it stay whole
  };
  const std::string hold = std::string(program_test_hooks::HOLD_CAPTURE_FOR_STOP_VARIABLE) + "=";
  const std::vector<Case> cases = {
      {"first frame's program builds",
       {.image_frames = 100000, .vdb_frames = 100000, .particle_frames = 100000, .first_frame = 0},
       {"MESA_SHADER_CACHE_DISABLE=true"}, 1},
      {"image render",
       {.image_frames = 100000, .vdb_frames = 100000, .particle_frames = 100000, .first_frame = 0,
        .image_size = 1024},
       {}, 3},
      // The solver's loops, with counts of 2e9 brought into their ceilings,
      // reach the stop between any two sweeps.
      {"solver counts of 2e9",
       {.image_frames = 100000, .vdb_frames = 100000, .particle_frames = 100000, .first_frame = 0,
        .solver_counts = 2e9},
       {}, 1},
      {"capture render of the third frame",
       {.image_frames = 100000, .vdb_frames = 100000, .particle_frames = 100000, .first_frame = 0},
       {hold + "3"}, 0, 3},
      {"capture render of the first frame",
       {.image_frames = 100000, .vdb_frames = 100000, .particle_frames = 100000, .first_frame = 0},
       {hold + "1"}, 0, 1},
  };
  std::vector<std::optional<Installation>> runs(cases.size());
  std::vector<int> status(cases.size(), -2);
  for (size_t i = 0; i < cases.size(); ++i) {
    runs[i].emplace(root / std::to_string(i),
                    cases[i].held > 0 ? Installation::Program::Test : Installation::Program::Shipped);
    export_run::write(runs[i]->exe_dir / "long.flare", cases[i].project);
    std::ofstream(runs[i]->exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  }
  in_parallel(cases.size(), [&](size_t i) {
    Installation& r = *runs[i];
    const pid_t pid = r.start({"--nosplash", "--export", (r.exe_dir / "out").string(),
                               (r.exe_dir / "long.flare").string()},
                              false, false, cases[i].env);
    const std::string held = fmt::format("The capture render of export frame {} waits for a stop", cases[i].held);
    const bool reached = test_support::wait_until(
        [&] {
          return cases[i].held > 0 ? contains(r.output(), held)
                                   : count_of(r.output(), "DUMP PARTICLES: ") >= cases[i].frame;
        },
        std::chrono::seconds(600));
    EXPECT_TRUE(reached) << cases[i].name << "\n" << r.output();
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    status[i] = Installation::wait_for(pid, std::chrono::seconds(900));
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string text = runs[i]->output();
    const fs::path out = runs[i]->exe_dir / "out";
    EXPECT_EQ(status[i], 1) << text;
    EXPECT_TRUE(contains(text, "Terminated before the export completed")) << text;
    EXPECT_FALSE(contains(text, "did not end in time")) << text;
    // A stop inside the capture render frees the export's chains while the
    // render's passes hold one of them: no check fails on the way out.
    EXPECT_FALSE(contains(text, "[FATAL]")) << text;
    for (const char* folder : {"ExportImage_0", "ExportVdb_1", "ExportParticles_2"}) {
      size_t files = 0;
      if (fs::exists(out / folder))
        for (const fs::directory_entry& e : fs::directory_iterator(out / folder))
          if (!e.path().filename().string().ends_with(".tmp")) files++;
      EXPECT_TRUE(contains(text, (out / folder).string() + ": " + std::to_string(files) + " frame"))
          << folder << " holds " << files << "\n" << text;
      if (cases[i].held > 0) {
        EXPECT_EQ(files, cases[i].held - 1) << folder << "\n" << text;
      }
    }
    EXPECT_FALSE(fs::exists(out / ".export.lock")) << text;
  }
}

// A reader that closes the pipe of standard output early does not end the
// export: it completes with status 0 and its log keeps every line.
TEST_F(App_Process, ClosedStandardOutputDoesNotEndTheExport) {
  const fs::path project = exe_dir / "small.flare";
  export_run::write(project, {});
  std::ofstream(exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
  const fs::path out = root / "out";
  // The program's status, not the pipeline's (head's).
  const std::vector<std::string> wrapper{"/bin/bash", "-c", "\"$0\" \"$@\" | head -1; exit ${PIPESTATUS[0]}"};
  const pid_t pid = installation->start({"--nosplash", "--export", out.string(), project.string()}, false, false, {},
                                        wrapper);
  EXPECT_EQ(wait_for(pid), 0) << output();
  std::string report;
  EXPECT_EQ(export_run::check(out, &report), 0) << report << output();
  EXPECT_TRUE(contains(installation->log_files(), "Export took")) << installation->log_files();
}

// A job started with one of its standard streams closed (as some launchers
// and service managers start jobs): the files the program opens never take
// the stream's place, so what it prints lands in none of them: the lock
// keeps its record, the log each line once, the network cache stays a zip.
TEST_F(App_Process, ClosedStandardStreamsLandInNoFileOfTheProgram) {
  const fs::path project = root / "long.flare";
  export_run::write(project, {.image_frames = 100000, .vdb_frames = 100000, .particle_frames = 100000});
  in_parallel(3, [&](size_t fd) {
    SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
    const Installation job(root / ("closed" + std::to_string(fd)));
    std::ofstream(job.exe_dir / "config.ini") << "[General]\nshow_startup = false\n";
    const fs::path out = root / ("out" + std::to_string(fd));
    const std::vector<std::string> wrapper{"/bin/bash", "-c", "exec \"$0\" \"$@\" " + std::to_string(fd) + ">&-"};
    const pid_t pid = job.start({"--nosplash", "--export", out.string(), project.string()}, false, false, {}, wrapper);
    ASSERT_GT(pid, 0);
    const bool printed = test_support::wait_until([&] { return contains(job.log_files(), "Exported frame 2 of "); },
                                                  std::chrono::seconds(480));
    EXPECT_TRUE(printed) << job.output() << job.log_files();
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string(),
              std::string("/dev/null"));
    // The lock names its holder and nothing else.
    const std::string lock = read_text(out / ".export.lock");
    EXPECT_TRUE(lock.starts_with(std::to_string(pid) + " ")) << lock;
    for (const char* printed_text : {"Exported frame", "Holding the output folder", "Version:"})
      EXPECT_FALSE(contains(lock, printed_text)) << lock;
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(Installation::wait_for(pid, std::chrono::seconds(120)), 1) << job.output();
    // Each progress line once in the log, as the log writes it; a copy of
    // the console's would come without its prefix.
    const std::string log = job.log_files();
    EXPECT_EQ(count_of(log, "Exported frame 1 of "), 1u) << log;
    EXPECT_EQ(count_of(log, "] Exported frame 1 of "), 1u) << log;
    EXPECT_EQ(count_of(log, "Terminated before the export completed"), 1u) << log;
    const fs::path cache = job.home / ".local/share/Quorvane/flamelux/net-cache.zip";
    if (fs::exists(cache) && fs::file_size(cache) > 0) {
      EXPECT_TRUE(read_text(cache).starts_with("PK")) << cache;
    }
    // What goes to the streams still open is still printed there.
    const char* still_printed = fd == 2 ? "Exported frame 1 of " : "Terminated before the export completed";
    EXPECT_TRUE(contains(job.output(), still_printed)) << job.output();
  });
}

// The splash screen plays in a docked window of its own while the GPU
// programs compile (Mesa's shader cache off, so the compilation is not
// over before a look at the display) and is gone once the main window
// shows; "--nosplash" shows none.
TEST_F(App_Process, SplashWindowShowsWhileProgramsCompileUnlessNoSplash) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string seen;
  };
  for (const Case& c : {Case{{}, {"MESA_SHADER_CACHE_DISABLE=true"}, "dock 652 441 Flamelux\nmain\n"},
                        Case{{"--nosplash"}, {}, "main\n"}}) {
    SCOPED_TRACE(c.args.empty() ? "splash" : "--nosplash");
    const pid_t pid = installation->start(c.args, false, false, c.env);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(
        command_output("/usr/bin/python3 " + test_support::build_path("FIND_SPLASH_PY") + " " + std::to_string(pid)),
        c.seen)
        << output();
    installation->frames_run();
    Installation::close_window(pid);
    EXPECT_EQ(wait_for(pid), 0) << output();
  }
}

// ---------------------------------------------------------------- an artist's work on a display of its own

namespace live {

using namespace std::chrono_literals;

// Waits until the program's output holds `text`; false when it does not
// within `limit` or the program ended first.
bool output_shows(const Installation& inst, std::string_view text, std::chrono::seconds limit = 240s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = inst.output();
    if (contains(out, text)) return true;
    if (contains(out, "Exiting ...")) return false;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string window_of(pid_t pid) {
  std::string wid =
      command_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Flamelux$'");
  return wid.substr(0, wid.find('\n'));
}

// Keys to the window. Without a window manager the keyboard follows the
// pointer: it rests inside the window, away from its centre where the
// dialogs open.
void keys(const std::string& wid, const std::string& keys) {
  ASSERT_EQ(std::system(("xdotool mousemove --window " + wid + " 30 300 mousemove_relative --sync 1 0").c_str()), 0);
  ASSERT_EQ(std::system(("xdotool " + (keys.find(' ') == std::string::npos ? "key " + keys : keys)).c_str()), 0);
}

// The screen position of a dialog button's centre: the first button is the
// one filled with the accent colour; the second and third lie one and two
// cells to its left (cells 132 wide, 16 apart, a 20 gap before the third).
// The window's place and size on the screen: X, Y, WIDTH and HEIGHT.
std::map<std::string, int> window_geometry(const std::string& wid) {
  std::istringstream geometry(command_output("xdotool getwindowgeometry --shell " + wid));
  std::map<std::string, int> g;
  for (std::string line; std::getline(geometry, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos) g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  return g;
}

std::optional<std::array<int, 2>> dialog_button(const std::string& wid, int index) {
  // A folder of this test's own: other whole-program tests capture at once.
  static const fs::path raw = test_support::temp_dir() / "dialog_capture.rgb";
  if (std::system(("import -window " + wid + " -depth 8 'rgb:" + raw.string() + "'").c_str()) != 0) return {};
  std::map<std::string, int> g = window_geometry(wid);
  const std::string pixels = read_text(raw);
  const int w = g["WIDTH"], h = g["HEIGHT"];
  if (w <= 0 || h <= 0 || pixels.size() != size_t(w) * size_t(h) * 3) return {};
  int x0 = w, y0 = h, x1 = -1, y1 = -1, count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const char* p = pixels.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
      if (uint8_t(p[0]) == 0x00 && uint8_t(p[1]) == 0x78 && uint8_t(p[2]) == 0xd7) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y), ++count;
      }
    }
  // The button is a filled rectangle; the accent colour also fills other
  // parts of the window (the timeline's play button, the empty Node Details'
  // emblem), which stand alone before the question is drawn and are dimmed
  // while it shows. Their pixels spread over a box they fill only in part.
  const int box_w = x1 - x0 + 1, box_h = y1 - y0 + 1;
  if (count < 500 || box_w > 200 || box_h > 60 || count * 5 < box_w * box_h * 4) return {};
  const int offset = index == 0 ? 0 : index == 1 ? 148 : 332;
  return std::array<int, 2>{g["X"] + (x0 + x1) / 2 - offset, g["Y"] + (y0 + y1) / 2};
}

// Answers the question on the screen with Return (its first button). A
// question is logged when it is queued and drawn a frame or more later, and
// a key that comes before it is drawn goes to the window behind: so the key
// is sent once the question shows.
void answer_with_return(const std::string& wid) {
  ASSERT_TRUE(test_support::wait_until([&] { return dialog_button(wid, 0).has_value(); }, 240s))
      << "the question never showed";
  keys(wid, "Return");
}
// Clicks a dialog button until the program shows `answered`: the click that
// first reaches a moved pointer may only tell the program where it is.
bool click_dialog_button(const Installation& inst, const std::string& wid, int index, std::string_view answered) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::optional<std::array<int, 2>> at;
    for (int i = 0; i < 100 && !at; ++i) {
      at = dialog_button(wid, index);
      if (!at) std::this_thread::sleep_for(200ms);
    }
    if (!at) return false;
    const std::string move = "xdotool mousemove " + std::to_string((*at)[0] - 1) + " " + std::to_string((*at)[1]) +
                             " mousemove_relative --sync 1 0";
    if (std::system(move.c_str()) != 0 || std::system("xdotool click 1") != 0) return false;
    if (output_shows(inst, answered, 15s)) return true;
  }
  return false;
}

// A project file of `ground_nodes` Ground nodes; a recovery file when
// `recovery_of` is given (it then names that project).
void write_project(const fs::path& path, int ground_nodes, const std::string& recovery_of = {}) {
  flamelux2::Project* p = flamelux2::new_project_with_graph(graph::new_context(flamelux2::node_registry()));
  for (int i = 0; i < ground_nodes; ++i)
    ASSERT_TRUE(graph::add_node_without_selecting(
        p->graph, graph::new_node(p->graph->registry, graph::type_of<nodes::Node_Ground>())));
  p->file_path = recovery_of;
  ASSERT_TRUE(recovery_of.empty() ? flamelux2::dump_project(p, path.string())
                                  : flamelux2::dump_recovery_file(p, path.string()));
  flamelux2::delete_project(p);
}

size_t ground_nodes_in(const fs::path& path) {
  flamelux2::Load_Result loaded = flamelux2::load_project_from_file(path.string());
  if (loaded.project == nullptr) return 0;
  const size_t n = loaded.project->graph->nodes.size();
  flamelux2::delete_project(loaded.project);
  return n;
}

}  // namespace live

// Recovered work is unsaved work. After "Load" nothing is touched: the idle
// program still autosaves it one interval later, and Ctrl+Q asks before
// quitting; "Don't Save" then lets the recovery file go, "Save" writes the
// project through the file dialog and then lets it go.
TEST_F(App_Process, RecoveredWorkIsAutosavedWhileIdleAndAsksBeforeQuitting) {
  test_support::Own_Display display{"1920x1080x24"};
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const Display_Scope display_scope(display.name());
  // The file dialog: a stand-in that answers the path the test names.
  const fs::path tools = root / "tools";
  fs::create_directories(tools);
  std::ofstream(tools / "zenity") << "#!/bin/sh\nprintf '%s' \"$FAKE_ANSWER\"\n";
  fs::permissions(tools / "zenity", fs::perms::owner_all);
  const fs::path recovery = exe_dir / "recovery.flare-recover";
  const fs::path saved = exe_dir / "saved copy.flare";
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "don't save");
    live::write_project(recovery, 3, (exe_dir / "shot.flare").string());
    std::ofstream(exe_dir / "config.ini") << "[General]\nrecovery_autosave_interval = 30\nshow_startup = false\n"
                                             "play_on_load = false\ndialog_provider = zenity\n";
    const pid_t pid = installation->start({"--empty", "--nosplash"}, false, false,
                                          {"PATH=" + tools.string() + ":/usr/bin:/bin", "FAKE_ANSWER=" + saved.string()});
    ASSERT_TRUE(Installation::window_shown(pid)) << output();
    installation->frames_run();
    const std::string wid = live::window_of(pid);
    ASSERT_FALSE(wid.empty());
    ASSERT_TRUE(live::output_shows(*installation, "Queued dialog: Recovery File [Load, Discard]")) << output();
    live::answer_with_return(wid);
    ASSERT_TRUE(live::output_shows(*installation, "load project")) << output();
    // Read: the next recovery file is the idle program's own autosave. It
    // also shows frames drawn since the question went: while a question is
    // up it holds the keys, and a loaded machine can take the whole of the
    // key stroke below in the frame that still had it.
    fs::remove(recovery);
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(recovery); }, std::chrono::seconds(240)))
        << "no autosave while idle\n"
        << output();
    EXPECT_EQ(flamelux2::read_recovery_origin(recovery.string()), (exe_dir / "shot.flare").string());
    // Ctrl held a moment, as a hand holds it: the first key wakes the idle
    // program.
    live::keys(wid, "keydown ctrl sleep 0.5 key q sleep 0.5 keyup ctrl");
    ASSERT_TRUE(live::output_shows(*installation, "Queued dialog: Save Project [Save, Cancel, Don't Save]"))
        << "quit without asking\n"
        << output();
    EXPECT_TRUE(fs::exists(recovery));
    if (save) {
      live::answer_with_return(wid);
    } else {
      EXPECT_TRUE(live::click_dialog_button(*installation, wid, 2, "Exiting ...")) << output();
    }
    EXPECT_EQ(Installation::wait_for(pid), 0) << output();
    const std::string out = output();
    EXPECT_TRUE(contains(out, "Removed exe://recovery.flare-recover")) << out;
    EXPECT_FALSE(fs::exists(recovery));
    if (save) {
      EXPECT_EQ(live::ground_nodes_in(saved), 3u) << out;
    }
  }
}

// A recovery file and a project path on the command line: "Discard" opens
// the project named there. That changes the recent projects, and the save it
// brings while the program runs holds the window's real size.
TEST_F(App_Process, DiscardingTheRecoveryOpensTheProjectGiven) {
  test_support::Own_Display display{"1920x1080x24"};
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const Display_Scope display_scope(display.name());
  live::write_project(exe_dir / "recovery.flare-recover", 3, (exe_dir / "other.flare").string());
  const fs::path given = exe_dir / "given.flare";
  live::write_project(given, 2);
  std::ofstream(exe_dir / "config.ini")
      << "[General]\nrecovery_autosave_interval = 3600\nshow_startup = false\nplay_on_load = false\n";
  const pid_t pid = start({"--empty", "--nosplash", given.string()});
  ASSERT_TRUE(Installation::window_shown(pid)) << output();
  installation->frames_run();
  const std::string wid = live::window_of(pid);
  ASSERT_TRUE(live::output_shows(*installation, "Queued dialog: Recovery File [Load, Discard]")) << output();
  EXPECT_FALSE(contains(output(), "load project")) << "opened before the answer";
  EXPECT_TRUE(live::click_dialog_button(*installation, wid, 1, "load project")) << output();
  // The project opened is the one given: it is the newest recent project.
  EXPECT_TRUE(test_support::wait_until([&] { return contains(config(), given.string()); }, std::chrono::seconds(60)))
      << config();
  std::map<std::string, int> window = live::window_geometry(wid);
  ASSERT_GT(window["WIDTH"], 0);
  EXPECT_TRUE(contains(config(), fmt::format("width = {}\nheight = {}\n", window["WIDTH"], window["HEIGHT"])))
      << config();
  Installation::close_window(pid);
  EXPECT_EQ(wait_for(pid), 0) << output();
}

// Failures a user must be told of: a save onto a read-only file, a project
// file of a newer format.
TEST_F(App_Process, FailedSaveAndNewerFileAreTold) {
  test_support::Own_Display display{"1920x1080x24"};
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const Display_Scope display_scope(display.name());
  std::ofstream(exe_dir / "config.ini")
      << "[General]\nrecovery_autosave_interval = 3600\nshow_startup = false\nplay_on_load = false\n";

  const fs::path locked = exe_dir / "locked.flare";
  live::write_project(locked, 1);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  pid_t pid = start({"--empty", "--nosplash", locked.string()});
  ASSERT_TRUE(Installation::window_shown(pid)) << output();
  installation->frames_run();
  std::string wid = live::window_of(pid);
  ASSERT_TRUE(live::output_shows(*installation, "load project")) << output();
  live::keys(wid, "keydown ctrl sleep 0.5 key s sleep 0.5 keyup ctrl");
  EXPECT_TRUE(live::output_shows(*installation, "Queued dialog: Project Save Error [Okay]", std::chrono::seconds(120)))
      << output();
  Installation::close_window(pid);
  EXPECT_EQ(wait_for(pid), 0) << output();

  // Version 2 of the header: a newer program's file.
  std::string bytes = read_text(locked);
  const uint32_t newer = 2;
  std::memcpy(bytes.data() + offsetof(serialize::Header, version), &newer, 4);
  std::ofstream(exe_dir / "newer.flare", std::ios::binary) << bytes;
  pid = start({"--empty", "--nosplash", (exe_dir / "newer.flare").string()});
  ASSERT_TRUE(Installation::window_shown(pid)) << output();
  EXPECT_TRUE(live::output_shows(*installation, "Queued dialog: Project Load Error [Okay]")) << output();
  Installation::close_window(pid);
  EXPECT_EQ(wait_for(pid), 0) << output();
}

// ---------------------------------------------------------------- what scenes render as

namespace renders {

// Every scene renders one 32 x 32 frame through the program's own
// command-line export, on a grid of 16 x 16 x 32 (an eighth of the default
// project's resolution, the same domain).
constexpr int IMAGE_SIDE = 32;
constexpr int BLOCK = 4;  // pixels on a side of a block of the digest
constexpr int FRAME = 8;
// The default camera's view narrowed from 60 degrees, so that the young
// flame and its smoke cover most of the frame's blocks.
constexpr double FIELD_OF_VIEW = 20;

graph::Node* any_linked(graph::Node* to, std::string_view input) {
  for (graph::Input_Pin* in : to->inputs)
    if (in->info->label == input && !in->inputs.empty()) return in->inputs.front()->parent;
  return nullptr;
}

void unlink_input(graph::Node* to, std::string_view input) {
  for (graph::Input_Pin* in : to->inputs)
    if (in->info->label == input) graph::unlink_pin_links(in);
}

template <typename T>
T* add(flamelux2::Project* p) {
  auto* n = static_cast<T*>(export_run::add(p, graph::type_of<T>()));
  n->on = true;
  return n;
}

nodes::Node_Shape_Primitive* primitive(flamelux2::Project* p, flamelux_simulator::Primitive_Emit_Type type,
                                       std::array<double, 3> at) {
  auto* s = add<nodes::Node_Shape_Primitive>(p);
  s->shape_active = true;
  s->type = type;
  s->transform.position = s->previous_transform.position = at;
  return s;
}

// `length` Modifiers in a chain from `from`; the last.
graph::Node* modifier_chain(flamelux2::Project* p, int length, graph::Node* from) {
  for (int i = 0; i < length; ++i) {
    auto* m = add<nodes::Node_Shape_Modifier>(p);
    EXPECT_TRUE(export_run::link(from, "Shape", m, "Shape"));
    from = m;
  }
  return from;
}

// The default project's emitter fed by `shape` alone.
void emit_from(flamelux2::Project* p, graph::Node* shape) {
  graph::Node* emitter = export_run::first_of(p, graph::type_of<nodes::Node_Emitter>());
  ASSERT_NE(emitter, nullptr);
  unlink_input(emitter, "Shapes");
  ASSERT_TRUE(export_run::link(shape, "Shape", emitter, "Shapes"));
}

// Where the default project's emitter's shape stands.
std::array<double, 3> default_shape_place(flamelux2::Project* p) {
  graph::Node* emitter = export_run::first_of(p, graph::type_of<nodes::Node_Emitter>());
  graph::Node* shape = emitter ? any_linked(emitter, "Shapes") : nullptr;
  if (shape == nullptr || shape->info->type != graph::type_of<nodes::Node_Shape_Primitive>()) return {};
  return static_cast<nodes::Node_Shape_Primitive*>(shape)->transform.position;
}

// A new node of `from`'s kind in `p`, each of its outputs linked into the
// first input of the project's nodes that takes it, the Simulation node's
// before the others' (a force linked to an emitter moves only its particles,
// a Vorticles force nothing), and its "Shape" input fed by a sphere of its
// own where the default shape stands.
graph::Node* wired_in(flamelux2::Project* p, const graph::Node* from) {
  std::vector<graph::Node*> before(p->graph->nodes.begin(), p->graph->nodes.end());
  std::stable_partition(before.begin(), before.end(), [](const graph::Node* n) {
    return n->info->type == graph::type_of<nodes::Node_Simulation>();
  });
  graph::Node* n = export_run::add(p, from->info->type);
  n->on = true;
  const graph::Registry* registry = p->graph->registry;
  for (graph::Output_Pin* out : n->outputs)
    for (graph::Node* other : before) {
      const auto in = std::find_if(other->inputs.begin(), other->inputs.end(), [&](graph::Input_Pin* i) {
        return graph::can_link_pins(registry, out, i, false).ok;
      });
      if (in == other->inputs.end()) continue;
      graph::link_pin(registry, out, *in);
      break;
    }
  for (graph::Input_Pin* in : n->inputs) {
    if (in->info->label != "Shape") continue;
    nodes::Node_Shape_Primitive* sphere =
        primitive(p, flamelux_simulator::Primitive_Emit_Type::Sphere, default_shape_place(p));
    EXPECT_TRUE(export_run::link(sphere, "Shape", n, "Shape"));
  }
  return n;
}

// The default project with what a stored project sets on it: each
// parameter a stored node holds otherwise than a new node of its kind, and
// its bounds overrides and keys, carried onto the default project's first
// node of that kind, or onto a new one wired in where the project has none
// (a stored project holds its nodes unlinked, which alone render nothing),
// and the modulators it links into its nodes' parameters linked into theirs;
// the project's loop. Where a particle emitter came in, the Scene shows the
// Simulation's particles and they leave through the emitter's cone unless
// the stored project gives them another start, so that what the stored
// project sets on them shows in the picture.
flamelux2::Project* on_default_project(const flamelux2::Project* stored) {
  flamelux2::Project* p = flamelux2::new_default_project();
  if (p == nullptr) return nullptr;
  std::map<const graph::Node*, graph::Node*> carried;
  for (graph::Node* from : stored->graph->nodes) {
    graph::Node* to = export_run::first_of(p, from->info->type);
    if (to == nullptr) to = wired_in(p, from);
    carried[from] = to;
    graph::Node* fresh = graph::new_node(p->graph->registry, from->info->type);
    for (int64_t i = 0; i < from->info->parameter_count; ++i)
      if (graph::get_parameter_value_as_string(from, i) != graph::get_parameter_value_as_string(fresh, i))
        graph::copy_parameter(from, to, i);
    graph::delete_node(fresh);
    for (const auto& [i, bounds] : from->bounds_overrides) to->bounds_overrides[i] = bounds;
    // The keys copied one by one: a lane owns its keys.
    for (const auto& [i, automation] : from->parameter_automation) {
      graph::Automation& copy = to->parameter_automation[i];
      copy.disabled = automation.disabled;
      for (size_t l = 0; l < automation.lanes.size(); ++l) {
        copy.lanes[l].visible = automation.lanes[l].visible;
        copy.lanes[l].loop_mode = automation.lanes[l].loop_mode;
        curve::clear_keys_array(copy.lanes[l].keys);
        copy.lanes[l].keys.clear();
        for (const curve::Key* key : automation.lanes[l].keys)
          *curve::add_key_to_array(copy.lanes[l].keys, false, key->position, key->value) = *key;
      }
    }
  }
  for (const auto& [from, to] : carried)
    for (const auto& [index, pin] : from->parameter_pins)
      for (const graph::Output_Pin* source : pin->inputs) {
        const std::vector<graph::Output_Pin*>& outs = source->parent->outputs;
        const size_t out = size_t(std::find(outs.begin(), outs.end(), source) - outs.begin());
        const auto it = carried.find(source->parent);
        if (out == outs.size() || it == carried.end() || to->parameter_pins.count(index) != 0) continue;
        graph::link_pin(p->graph->registry, it->second->outputs[out], graph::add_parameter_pin(to, index));
      }
  if (auto* particles = static_cast<nodes::Node_Particles_Emitter*>(
          export_run::first_of(p, graph::type_of<nodes::Node_Particles_Emitter>()))) {
    if (particles->part_initial_velocity_type == flamelux_simulator::Particles_Initial_Velocity_Type::Velocity_None)
      particles->part_initial_velocity_type = flamelux_simulator::Particles_Initial_Velocity_Type::Velocity_Cone;
    EXPECT_TRUE(export_run::link(export_run::first_of(p, graph::type_of<nodes::Node_Simulation>()), "Particles",
                                 export_run::first_of(p, graph::type_of<nodes::Node_Scene>()), "Particles"));
  }
  p->settings.loop = stored->settings.loop;
  p->settings.loop_region = stored->settings.loop_region;
  return p;
}

// Forces linked to the Simulation node: each word a kind (N noise, P point,
// L line, T toroidal) and the mask it reads, if any (M or K, a sphere of
// radius 4 about the emitter's shape, K above it). With `twins`, each later
// reader of a mask reads it with a twin of it (the same sphere once more):
// the same distances, but a program of its own, which no force shares.
// Every force acts in full wherever its mask lets it, from the first step.
void link_forces(flamelux2::Project* p, std::string_view words, bool twins) {
  using PT = flamelux_simulator::Primitive_Emit_Type;
  graph::Node* simulation = export_run::first_of(p, graph::type_of<nodes::Node_Simulation>());
  ASSERT_NE(simulation, nullptr);
  const std::array<double, 3> c = default_shape_place(p);
  const auto sphere = [&](char mask) {
    nodes::Node_Shape_Primitive* s = primitive(p, PT::Sphere, {c[0], c[1], c[2] + (mask == 'K' ? 3.0 : 0.0)});
    s->sphere_radius = s->previous_radius = 4;
    return s;
  };
  std::map<char, graph::Node*> masks;
  std::istringstream in{std::string(words)};
  for (std::string w; in >> w;) {
    const double k = double(masks.size() + 1);
    const std::array<double, 3> at = {c[0] + 0.5 * k, c[1] - 0.25 * k, c[2] + 1};
    graph::Node* f = nullptr;
    if (w[0] == 'N') {
      auto* n = add<nodes::Node_Force_Noise>(p);
      n->amplitude = 3, n->scale = 2;
      n->force_active = true, n->transform.position = at, n->weighting_constant = 100, f = n;
    } else if (w[0] == 'P') {
      auto* n = add<nodes::Node_Force_Point>(p);
      n->repel_strength = 2 * k;
      n->falloff_type = flamelux_simulator::Falloff_Type::None;
      n->force_active = true, n->transform.position = at, n->weighting_constant = 100, f = n;
    } else if (w[0] == 'L') {
      auto* n = add<nodes::Node_Force_Line>(p);
      n->push_strength = 1.5, n->twist_strength = 2, n->repel_strength = 0.5 * k;
      n->falloff_type = flamelux_simulator::Falloff_Type::None;
      n->force_active = true, n->transform.position = at, n->weighting_constant = 100, f = n;
    } else {
      auto* n = add<nodes::Node_Force_Toroidal>(p);
      n->twist_strength = 2, n->push_strength = 1, n->repel_strength = 0.5, n->radius = 2;
      n->falloff_type = flamelux_simulator::Falloff_Type::None;
      n->force_active = true, n->transform.position = at, n->weighting_constant = 100, f = n;
    }
    if (w.size() > 1) {
      const auto [mask, first] = masks.try_emplace(w[1], nullptr);
      if (first) mask->second = sphere(w[1]);
      EXPECT_TRUE(export_run::link(mask->second, "Shape", f, "Mask Shapes"));
      if (!first && twins) {
        EXPECT_TRUE(export_run::link(sphere(w[1]), "Shape", f, "Mask Shapes"));
      }
    }
    EXPECT_TRUE(export_run::link(f, "Force", simulation, "Forces"));
  }
}

// Scenes near the limits of the set-up, each made from the default project.
using Scene_Maker = void (*)(flamelux2::Project*);
const std::pair<const char*, Scene_Maker> SCENES[] = {
    // Blend(X, Blend(P, ... Blend(P, X))) with 19 blends inside and X a
    // rounded box read twice: the shared shape needs the deepest stack.
    {"scene:shared_shape_at_stack_depth",
     [](flamelux2::Project* p) {
       using PT = flamelux_simulator::Primitive_Emit_Type;
       const std::array<double, 3> c = default_shape_place(p);
       auto* x = add<nodes::Node_Shape_Modifier>(p);
       x->thickness = 0.5;
       nodes::Node_Shape_Primitive* box = primitive(p, PT::Box, {c[0] + 0.5, c[1], c[2]});
       box->box_size = {2, 3, 2};
       EXPECT_TRUE(export_run::link(box, "Shape", x, "Shape"));
       graph::Node* inner = x;
       for (int i = 0; i < 19; ++i) {
         auto* b = add<nodes::Node_Shape_Blend>(p);
         b->type = i % 2 == 0 ? flamelux_simulator::Blend_Type::Smooth_Union : flamelux_simulator::Blend_Type::Subtraction;
         EXPECT_TRUE(export_run::link(primitive(p, PT::Sphere, {c[0] + (i % 5) - 2, c[1] + (i % 3), c[2]}), "Shape",
                                      b, "Shape A"));
         EXPECT_TRUE(export_run::link(inner, "Shape", b, "Shape B"));
         inner = b;
       }
       auto* top = add<nodes::Node_Shape_Blend>(p);
       top->type = flamelux_simulator::Blend_Type::Smooth_Union;
       EXPECT_TRUE(export_run::link(x, "Shape", top, "Shape A"));
       EXPECT_TRUE(export_run::link(inner, "Shape", top, "Shape B"));
       emit_from(p, top);
     }},
    // The emitter's shape behind a chain of Modifiers: a program of the
    // most operations an owner has.
    {"scene:owner_at_operation_bound",
     [](flamelux2::Project* p) {
       graph::Node* emitter = export_run::first_of(p, graph::type_of<nodes::Node_Emitter>());
       graph::Node* shape = emitter ? any_linked(emitter, "Shapes") : nullptr;
       ASSERT_NE(shape, nullptr);
       emit_from(p, modifier_chain(p, flamelux2::SHAPE_PROGRAM_OPERATIONS_MOST - 1, shape));
     }},
    // Sixteen Force Points in a row sharing one mask of 255 operations, each
    // repelling at the slider's top so that their sum moves the smoke.
    {"scene:16_forces_sharing_a_mask",
     [](flamelux2::Project* p) {
       graph::Node* simulation = export_run::first_of(p, graph::type_of<nodes::Node_Simulation>());
       const std::array<double, 3> c = default_shape_place(p);
       graph::Node* mask =
           modifier_chain(p, 254, primitive(p, flamelux_simulator::Primitive_Emit_Type::Sphere, {c[0], c[1] + 2, c[2]}));
       for (int i = 0; i < 16; ++i) {
         auto* f = add<nodes::Node_Force_Point>(p);
         f->force_active = true;
         f->repel_strength = 2;
         f->transform.position = {c[0] + 0.25 * (i - 8), c[1] + 2, c[2]};
         EXPECT_TRUE(export_run::link(mask, "Shape", f, "Mask Shapes"));
         EXPECT_TRUE(export_run::link(f, "Force", simulation, "Forces"));
       }
     }},
    // Forces of all four kinds reading two masks, each mask's readers linked
    // between other forces.
    {"scene:forces_sharing_masks_between_others",
     [](flamelux2::Project* p) { link_forces(p, "TM NK P LM PK T LK", false); }},
    // Point lights of three colours on a ring 3 above the emitter's shape
    // (z is up), every one over the ground and facing the smoke, until the
    // Shading node has 16, the most that light a render.
    {"scene:16_lights",
     [](flamelux2::Project* p) {
       graph::Node* shading = export_run::first_of(p, graph::type_of<nodes::Node_Shading>());
       ASSERT_NE(shading, nullptr);
       size_t lights = 0;
       for (graph::Input_Pin* in : shading->inputs)
         if (in->info->label == "Lights") lights = in->inputs.size();
       const std::array<double, 3> c = default_shape_place(p);
       for (size_t i = lights; i < size_t(nodes::SHADING_LIGHTS_MOST); ++i) {
         auto* l = add<nodes::Node_Light_Point>(p);
         l->active = true;
         const double turn = 2 * 3.14159265358979 * double(i) / 16;
         l->light_position = {c[0] + 4 * std::cos(turn), c[1] + 4 * std::sin(turn), c[2] + 3};
         l->light_intensity = 2;
         l->light_color = graph::Color_Rgb{double(i % 3 == 0), double(i % 3 == 1), double(i % 3 == 2)};
         EXPECT_TRUE(export_run::link(l, "Light", shading, "Lights"));
       }
     }},
};

// Adds to `p` a VDB export of the recording's frame, every grid the
// simulation has (density, temperature, fuel, flames, velocity as one grid).
void export_volume(flamelux2::Project* p) {
  graph::Node* simulation = export_run::first_of(p, graph::type_of<nodes::Node_Simulation>());
  ASSERT_NE(simulation, nullptr);
  graph::Node* volume = export_run::add(p, graph::type_of<nodes::Node_Volume>());
  auto* vdb = static_cast<nodes::Node_Export_VDB*>(export_run::add(p, graph::type_of<nodes::Node_Export_VDB>()));
  volume->on = vdb->on = true;
  EXPECT_TRUE(export_run::link(simulation, "Volume", volume, "Volume"));
  EXPECT_TRUE(export_run::link(volume, "VDB", vdb, "VDB"));
  vdb->export_density = vdb->export_temperature = vdb->export_fuel = vdb->export_flames = true;
  vdb->export_velocity = vdb->single_velocity_grid = true;
  vdb->first_frame.value = FRAME;
  vdb->num_frames.value = 1;
  vdb->stride_frames.value = 1;
}

// Shrinks `p` to the recording's grid and frame, its Render node exporting
// one 32 x 32 frame through a camera narrowed onto the emitters and a VDB
// export (`export_volume`) writing the same frame's volume, and writes it to
// `path`.
void write_small(flamelux2::Project* p, const fs::path& path) {
  auto* simulation = static_cast<nodes::Node_Simulation*>(export_run::first_of(p, graph::type_of<nodes::Node_Simulation>()));
  auto* render = static_cast<nodes::Node_Render*>(export_run::first_of(p, graph::type_of<nodes::Node_Render>()));
  ASSERT_TRUE(simulation && render);
  for (auto* voxels : {&simulation->num_voxels, &simulation->requested_num_voxels})
    *voxels = {graph::Integer{16}, graph::Integer{16}, graph::Integer{32}};
  simulation->voxel_size = simulation->requested_voxel_size = 0.8;
  render->export_mode = nodes::Export_Image_Mode::Sequence;
  render->sizes.sprite_size.w.value = render->sizes.sprite_size.h.value = IMAGE_SIDE;
  render->first_frame.value = FRAME;
  render->unbounded_num_frames.value = 1;
  render->stride_frames.value = 1;
  auto* camera = static_cast<nodes::Node_Camera*>(export_run::first_of(p, graph::type_of<nodes::Node_Camera>()));
  ASSERT_NE(camera, nullptr);
  camera->exposed.field_of_view = camera->field_of_view = FIELD_OF_VIEW;
  export_volume(p);
  ASSERT_TRUE(flamelux2::dump_project(p, path.string()));
}

// What a frame renders as: its per-channel means in whole steps of 255 and
// its blocks of 4 x 4 pixels, each two hex digits of its mean brightness in
// steps of 255, a line of blocks between slashes.
std::string rendered_as(const std::vector<uint8_t>& rgb, int w, int h) {
  std::array<double, 3> sum{};
  for (size_t i = 0; i < rgb.size(); ++i) sum[i % 3] += rgb[i];
  const double n = double(w) * h;
  std::string out = fmt::format("means={},{},{} blocks=", std::lround(sum[0] / n), std::lround(sum[1] / n),
                                std::lround(sum[2] / n));
  for (int by = 0; by < h / BLOCK; ++by) {
    if (by > 0) out += '/';
    for (int bx = 0; bx < w / BLOCK; ++bx) {
      double v = 0;
      for (int y = by * BLOCK; y < (by + 1) * BLOCK; ++y)
        for (int x = bx * BLOCK; x < (bx + 1) * BLOCK; ++x)
          for (int c = 0; c < 3; ++c) v += rgb[(size_t(y) * w + x) * 3 + c];
      out += fmt::format("{:02x}", std::lround(v / (BLOCK * BLOCK * 3)));
    }
  }
  return out;
}

// A reading's means and blocks, each a level of 0 to 255; empty when it is
// not a rendered reading.
std::vector<int> levels_of(const std::string& reading) {
  int m[3];
  char blocks[400] = {};
  if (std::sscanf(reading.c_str(), "rendered means=%d,%d,%d blocks=%399s", &m[0], &m[1], &m[2], blocks) != 4) return {};
  std::vector<int> out(m, m + 3);
  for (std::string_view b(blocks); !b.empty();) {
    if (b.front() == '/') {
      out.push_back(-1);
      b.remove_prefix(1);
      continue;
    }
    int v = 0;
    if (b.size() < 2 || std::from_chars(b.data(), b.data() + 2, v, 16).ptr != b.data() + 2) return {};
    out.push_back(v);
    b.remove_prefix(2);
  }
  return out;
}

// Whether two readings are the same picture: every mean and every block
// within one step of 255. The renderer is exact, so this only lets the last
// bits of a float, which an optimiser may move, tip a value across a
// rounding edge; an emitter taken out or turned off, or a light turned off,
// moves some blocks by more.
bool same_picture(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const std::vector<int> x = levels_of(a), y = levels_of(b);
  if (x.empty() || x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if ((x[i] < 0) != (y[i] < 0) || std::abs(x[i] - y[i]) > 1) return false;
  return true;
}

// The one image the export wrote under `out`.
std::optional<fs::path> exported_image(const fs::path& out) {
  if (!fs::exists(out)) return std::nullopt;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.path().extension() == ".png") return e.path();
  return std::nullopt;
}

// A row of the record: its name and the project it renders, made anew on
// each call (null, with a failure, when it cannot be).
struct Row {
  std::string name;
  std::function<flamelux2::Project*()> make;
};

// The stored projects, each carried onto the default project, then the
// scenes near the limits.
std::vector<Row> rows() {
  std::vector<Row> out;
  const fs::path stored = fs::path(test_support::source_dir()) / "tests/flamelux2/fixtures/projects";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(stored))
    if (e.path().extension() == ".flare") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty());
  for (const fs::path& f : files)
    out.push_back({f.filename().string(), [f]() -> flamelux2::Project* {
                     const flamelux2::Load_Result loaded = flamelux2::load_project_from_file(f.string());
                     EXPECT_NE(loaded.project, nullptr) << f;
                     if (loaded.project == nullptr) return nullptr;
                     flamelux2::Project* p = on_default_project(loaded.project);
                     flamelux2::delete_project(loaded.project);
                     EXPECT_NE(p, nullptr) << f;
                     return p;
                   }});
  for (const auto& [name, make] : SCENES)
    out.push_back({name, [make]() -> flamelux2::Project* {
                     flamelux2::Project* p = flamelux2::new_default_project();
                     EXPECT_NE(p, nullptr);
                     if (p != nullptr) make(p);
                     return p;
                   }});
  return out;
}

// Runs the command-line export `kind` ("--export-all", "--export-vdb") of
// the program (or of FLAMELUX_RENDERS_EXE's) on each project file, a few
// programs at a time, each in its own installation under `root`, and hands
// `take` each project's index, the folder it exported into and its status.
void export_all(const fs::path& root, const std::vector<fs::path>& projects, const std::string& kind,
                const std::function<void(size_t, const fs::path& out, int status, const Installation&)>& take) {
  const char* other_exe = std::getenv("FLAMELUX_RENDERS_EXE");
  constexpr size_t AT_ONCE = 4;
  for (size_t first = 0; first < projects.size(); first += AT_ONCE) {
    std::vector<std::pair<size_t, pid_t>> running;
    std::vector<std::unique_ptr<Installation>> installs;
    for (size_t i = first; i < std::min(projects.size(), first + AT_ONCE); ++i) {
      installs.push_back(std::make_unique<Installation>(root / ("run" + std::to_string(i))));
      Installation& in = *installs.back();
      if (other_exe != nullptr) {
        fs::remove(in.exe_dir / "flamelux");
        std::error_code ec;
        fs::create_hard_link(other_exe, in.exe_dir / "flamelux", ec);
        if (ec) fs::copy_file(other_exe, in.exe_dir / "flamelux");
      }
      std::ofstream(in.exe_dir / "config.ini") << "[General]\nshow_startup = false\nexport_warn_on_overwrite = false\n";
      running.emplace_back(i, in.start({"--nosplash", kind, (in.exe_dir / "out").string(), projects[i].string()}));
    }
    for (size_t k = 0; k < running.size(); ++k) {
      const auto [i, pid] = running[k];
      const int status = Installation::wait_for(pid);
      take(i, installs[k]->exe_dir / "out", status, *installs[k]);
    }
  }
}

// Hands `take` each grid of the one VDB file an export wrote under `out`,
// read back; false when there is no such file or it does not read.
bool read_exported_grids(const fs::path& out, const std::function<void(const qam::Grid&)>& take) {
  std::optional<fs::path> file;
  if (fs::exists(out))
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.path().extension() == ".vdb") file = e.path();
  if (!file) return false;
  const std::string bytes = read_text(*file);
  qam::Vdb_Memory_Reader reader{std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())};
  qam::Volume* volume = qam::vdb_read(qam::vdb_source(&reader), heap_allocator());
  if (volume == nullptr) return false;
  for (const qam::Grid* g : volume->grids) take(*g);
  qam::volume_free(volume, heap_allocator());
  return true;
}

// The grids of the one VDB file an export wrote under `out`: each grid's
// name and, over its bounds, every voxel's activity and value bytes; empty
// when there is no such file or it does not read.
std::vector<std::pair<std::string, std::string>> exported_grids(const fs::path& out) {
  std::vector<std::pair<std::string, std::string>> grids;
  read_exported_grids(out, [&](const qam::Grid& g) {
    std::string voxels;
    const size_t size = qam::grid_format_size(g.format);
    for (int32_t z = g.bbox_min[2]; z <= g.bbox_max[2]; ++z)
      for (int32_t y = g.bbox_min[1]; y <= g.bbox_max[1]; ++y)
        for (int32_t x = g.bbox_min[0]; x <= g.bbox_max[0]; ++x) {
          const int32_t at[3] = {x, y, z};
          const uint8_t* value = qam::grid_voxel_value(&g, at);
          voxels += value != nullptr ? '+' : '-';
          if (value != nullptr) voxels.append(reinterpret_cast<const char*>(value), size);
        }
    grids.emplace_back(g.name, std::move(voxels));
  });
  return grids;
}

// An IEEE half float's value.
float half_value(uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1f, mantissa = bits & 0x3ff;
  const float magnitude = exponent == 0    ? std::ldexp(float(mantissa), -24)
                          : exponent == 31 ? (mantissa != 0 ? NAN : INFINITY)
                                           : std::ldexp(float(mantissa | 0x400), exponent - 25);
  return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

// A voxel's magnitude: its value's, or its vector's length; 0 where inactive.
float voxel_magnitude(const qam::Grid& g, const int32_t at[3]) {
  const uint8_t* value = qam::grid_voxel_value(&g, at);
  if (value == nullptr) return 0;
  const bool half = g.format == qam::Grid_Format::R_F16 || g.format == qam::Grid_Format::RGB_F16;
  const int components = g.format == qam::Grid_Format::RGB_F16 || g.format == qam::Grid_Format::RGB_F32 ? 3 : 1;
  float squares = 0;
  for (int c = 0; c < components; ++c) {
    float v = 0;
    if (half) {
      uint16_t bits = 0;
      std::memcpy(&bits, value + 2 * c, 2);
      v = half_value(bits);
    } else {
      std::memcpy(&v, value + 4 * c, 4);
    }
    squares += v * v;
  }
  return std::sqrt(squares);
}

constexpr int VOLUME_BLOCK = 8;   // voxels on a side of a block of the volume's digest
constexpr int VOLUME_STEPS = 4095;  // a block's mean in steps of the grid's largest magnitude

// What the volume an export wrote under `out` holds: for each grid its
// name, its largest voxel magnitude (4 significant digits) and its blocks of
// 8 x 8 x 8 voxels from the corner of its bounds, each three hex digits of
// its mean magnitude in steps of 4095 of that largest one ("empty" for a grid
// without a voxel); "failed" when there is no volume.
std::string volume_as(const fs::path& out) {
  std::string reading;
  const bool read = read_exported_grids(out, [&](const qam::Grid& g) {
    const int32_t* lo = g.bbox_min;
    if (g.bbox_max[0] < lo[0] || g.bbox_max[1] < lo[1] || g.bbox_max[2] < lo[2]) {
      reading += fmt::format(" {}:empty", g.name);
      return;
    }
    std::array<int, 3> blocks{};
    for (int a = 0; a < 3; ++a) blocks[a] = (g.bbox_max[a] - lo[a]) / VOLUME_BLOCK + 1;
    std::vector<double> sums(size_t(blocks[0]) * blocks[1] * blocks[2]);
    float largest = 0;
    for (int32_t z = lo[2]; z <= g.bbox_max[2]; ++z)
      for (int32_t y = lo[1]; y <= g.bbox_max[1]; ++y)
        for (int32_t x = lo[0]; x <= g.bbox_max[0]; ++x) {
          const int32_t at[3] = {x, y, z};
          const float m = voxel_magnitude(g, at);
          largest = std::max(largest, m);
          sums[(size_t((z - lo[2]) / VOLUME_BLOCK) * blocks[1] + (y - lo[1]) / VOLUME_BLOCK) * blocks[0] +
               (x - lo[0]) / VOLUME_BLOCK] += m;
        }
    reading += fmt::format(" {}@{},{},{}:largest={:.4g},blocks=", g.name, lo[0], lo[1], lo[2], largest);
    for (size_t b = 0; b < sums.size(); ++b) {
      const double mean = sums[b] / (VOLUME_BLOCK * VOLUME_BLOCK * VOLUME_BLOCK);
      reading += fmt::format("{:03x}", largest > 0 ? std::lround(mean / largest * VOLUME_STEPS) : 0L);
    }
  });
  return read && !reading.empty() ? "volume" + reading : "failed";
}

// Whether two volume readings (`volume_as`) are the same volume: the same
// grids with the same origins and blocks, each largest magnitude within its
// printed digits and each block within one step of 4095. The simulation is
// exact, so this only lets the last bits of a float, which an optimiser may
// move, tip a value across a rounding edge; a force, a bound or a modulator
// taken out moves some blocks by more.
bool same_volume(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::istringstream x(a), y(b);
  std::string gx, gy;
  if (!(x >> gx) || !(y >> gy) || gx != "volume" || gy != "volume") return false;
  const auto parse = [](const std::string& grid, std::string* name, double* largest, std::vector<int>* blocks) {
    const size_t colon = grid.find(":largest="), comma = grid.find(",blocks=");
    if (colon == std::string::npos || comma == std::string::npos || comma < colon) return false;
    *name = grid.substr(0, colon);
    const std::string number = grid.substr(colon + 9, comma - colon - 9);
    if (std::from_chars(number.data(), number.data() + number.size(), *largest).ptr != number.data() + number.size())
      return false;
    const std::string_view hex = std::string_view(grid).substr(comma + 8);
    if (hex.size() % 3 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 3) {
      int v = 0;
      if (std::from_chars(hex.data() + i, hex.data() + i + 3, v, 16).ptr != hex.data() + i + 3) return false;
      blocks->push_back(v);
    }
    return true;
  };
  for (;;) {
    const bool more_x = bool(x >> gx), more_y = bool(y >> gy);
    if (more_x != more_y) return false;
    if (!more_x) return true;
    if (gx == gy) continue;
    std::string nx, ny;
    double lx = 0, ly = 0;
    std::vector<int> bx, by;
    if (!parse(gx, &nx, &lx, &bx) || !parse(gy, &ny, &ly, &by) || nx != ny || bx.size() != by.size()) return false;
    if (std::abs(lx - ly) > 1e-3 * std::max(std::abs(lx), std::abs(ly))) return false;
    for (size_t i = 0; i < bx.size(); ++i)
      if (std::abs(bx[i] - by[i]) > 1) return false;
  }
}

// Whether two readings of a row (a picture, then its volume) are the same:
// the same picture (`same_picture`) and the same volume (`same_volume`).
bool same_reading(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const size_t at_a = a.find(" volume "), at_b = b.find(" volume ");
  if (at_a == std::string::npos || at_b == std::string::npos) return false;
  return same_picture(a.substr(0, at_a), b.substr(0, at_b)) && same_volume(a.substr(at_a + 1), b.substr(at_b + 1));
}

// Renders each project file through the command-line export (`export_all`),
// its picture and its volume in one job; the readings in the order of
// `projects`, the picture's then the volume's, "failed" for one that
// exported no picture of the size or no volume.
std::vector<std::string> render_all(const fs::path& root, const std::vector<fs::path>& projects) {
  std::vector<std::string> readings(projects.size(), "failed");
  export_all(root, projects, "--export-all", [&](size_t i, const fs::path& out, int status, const Installation& in) {
    const std::optional<fs::path> image = exported_image(out);
    if (status == 0 && image) {
      const std::string bytes = read_text(*image);
      int w = 0, h = 0, n = 0;
      unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                int(bytes.size()), &w, &h, &n, 3);
      if (px != nullptr && w == IMAGE_SIDE && h == IMAGE_SIDE)
        readings[i] = "rendered " + rendered_as(std::vector<uint8_t>(px, px + size_t(w) * h * 3), w, h);
      stbi_image_free(px);
      if (const std::string volume = volume_as(out); volume != "failed") readings[i] += " " + volume;
      else readings[i] = "failed";
    }
    EXPECT_NE(readings[i], "failed") << projects[i] << ": status " << status << "\n" << in.output();
  });
  return readings;
}

// Changes to a row's scene that each take something out of its picture or
// its volume;
// each answers false, leaving the project as it was, when the scene has
// nothing of the kind.
struct Taken_Out {
  const char* what;
  bool (*take)(flamelux2::Project*);
};

// Every node that `which` answers true for removed with its links; whether
// there was one.
template <typename Which>
bool remove_where(flamelux2::Project* p, Which which) {
  bool any = false;
  for (size_t i = p->graph->nodes.size(); i-- > 0;)
    if (which(p->graph->nodes[i])) {
      graph::remove_node(p->graph, p->graph->nodes[i]);
      any = true;
    }
  return any;
}

// The last light linked into the Shading node (the one a scene adds last).
graph::Node* last_light(flamelux2::Project* p) {
  graph::Node* shading = export_run::first_of(p, graph::type_of<nodes::Node_Shading>());
  if (shading == nullptr) return nullptr;
  for (graph::Input_Pin* in : shading->inputs)
    if (in->info->label == "Lights" && !in->inputs.empty()) return in->inputs.back()->parent;
  return nullptr;
}

// Volume and particle emitters alike.
bool is_emitter(const graph::Node* n) {
  return n->info->type == graph::type_of<nodes::Node_Emitter>() ||
         n->info->type == graph::type_of<nodes::Node_Particles_Emitter>();
}

const Taken_Out TAKEN_OUT[] = {
    {"without its emitters", [](flamelux2::Project* p) { return remove_where(p, is_emitter); }},
    {"with its emitters off",
     [](flamelux2::Project* p) {
       bool any = false;
       for (graph::Node* n : p->graph->nodes)
         if (is_emitter(n)) {
           n->on = false;
           any = true;
         }
       return any;
     }},
    // Off rather than taken out: a Shading node left without a light is an
    // error of the graph, which the export will not start with.
    {"with its last light off",
     [](flamelux2::Project* p) {
       graph::Node* light = last_light(p);
       if (light == nullptr) return false;
       if (light->info->type == graph::type_of<nodes::Node_Light_Directional>())
         static_cast<nodes::Node_Light_Directional*>(light)->active = false;
       else if (light->info->type == graph::type_of<nodes::Node_Light_Point>())
         static_cast<nodes::Node_Light_Point*>(light)->active = false;
       else
         return false;
       return true;
     }},
    {"without its colliders",
     [](flamelux2::Project* p) {
       return remove_where(p, [](const graph::Node* n) { return n->info->type == graph::type_of<nodes::Node_Collider>(); });
     }},
    {"without its forces",
     [](flamelux2::Project* p) {
       const std::vector<graph::Type_Id> forces = nodes::node_type_list(p->graph->registry, nodes::Node_Type_List::Force);
       return remove_where(p, [&](const graph::Node* n) { return std::ranges::count(forces, n->info->type) > 0; });
     }},
    {"without its modulators",
     [](flamelux2::Project* p) {
       const std::span<const graph::Type_Id> modulators = graph::modulator_node_types();
       return remove_where(p, [&](const graph::Node* n) { return std::ranges::count(modulators, n->info->type) > 0; });
     }},
    // The ranges that keys or a modulator are read under go, as in a
    // project that never widened them; the keys and the modulator stay.
    {"without its bounds",
     [](flamelux2::Project* p) {
       bool any = false;
       for (graph::Node* n : p->graph->nodes)
         any |= std::erase_if(n->bounds_overrides, [&](const auto& bounds) {
                  return n->parameter_automation.count(bounds.first) != 0 || n->parameter_pins.count(bounds.first) != 0;
                }) != 0;
       return any;
     }},
};

}  // namespace renders

// The record's tolerance: one step of 255 on any mean or block, no more,
// and the blocks in the same lines.
TEST(Render_Readings, AreTheSamePictureWithinOneStep) {
  const std::string row = "rendered means=29,23,19 blocks=0a1f/c0ff";
  const struct {
    const char* reading;
    bool same;
  } cases[] = {
      {"rendered means=29,23,19 blocks=0a1f/c0ff", true},
      {"rendered means=30,22,19 blocks=0b1e/c1fe", true},   // every value one step off
      {"rendered means=29,23,19 blocks=0a21/c0ff", false},  // a block two steps off
      {"rendered means=29,23,21 blocks=0a1f/c0ff", false},  // a mean two steps off
      {"rendered means=29,23,19 blocks=0a/1fc0ff", false},  // the lines broken elsewhere
      {"rendered means=29,23,19 blocks=0a1f/c0", false},    // a block fewer
      {"rendered means=29,23,19 blocks=0a1f/c0f", false},   // half a block
      {"failed", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renders::same_picture(c.reading, row), c.same) << c.reading;
    EXPECT_EQ(renders::same_picture(row, c.reading), c.same) << c.reading;
  }
}

// A volume's tolerance: each largest magnitude within its four digits and
// each block within one step of 4095, the same grids in the same places;
// a row's reading is its picture's and its volume's, both within theirs.
TEST(Render_Readings, AreTheSameVolumeWithinOneStep) {
  const std::string row = "volume density@0,0,0:largest=1.5,blocks=0100ff fuel@0,0,0:largest=0,blocks=000000";
  const struct {
    const char* reading;
    bool same;
  } cases[] = {
      {"volume density@0,0,0:largest=1.5,blocks=0100ff fuel@0,0,0:largest=0,blocks=000000", true},
      {"volume density@0,0,0:largest=1.501,blocks=0110fe fuel@0,0,0:largest=0,blocks=001000", true},  // one step
      {"volume density@0,0,0:largest=1.5,blocks=0120ff fuel@0,0,0:largest=0,blocks=000000", false},  // two steps
      {"volume density@0,0,0:largest=1.503,blocks=0100ff fuel@0,0,0:largest=0,blocks=000000", false},  // the largest
      {"volume density@0,0,1:largest=1.5,blocks=0100ff fuel@0,0,0:largest=0,blocks=000000", false},  // elsewhere
      {"volume flames@0,0,0:largest=1.5,blocks=0100ff fuel@0,0,0:largest=0,blocks=000000", false},   // another grid
      {"volume density@0,0,0:largest=1.5,blocks=0100ff", false},                                        // a grid fewer
      {"volume density@0,0,0:largest=1.5,blocks=0100ff fuel:empty", false},                             // an empty grid
      {"volume density@0,0,0:largest=1.5,blocks=010 fuel@0,0,0:largest=0,blocks=000000", false},      // a block fewer
      {"volume density@0,0,0:largest=1.5,blocks=0100f fuel@0,0,0:largest=0,blocks=000000", false},    // a digit fewer
      {"failed", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renders::same_volume(c.reading, row), c.same) << c.reading;
    EXPECT_EQ(renders::same_volume(row, c.reading), c.same) << c.reading;
  }
  const std::string picture = "rendered means=29,23,19 blocks=0a1f/c0ff";
  EXPECT_TRUE(renders::same_reading("rendered means=30,23,19 blocks=0a1f/c0fe " + std::string(cases[1].reading),
                                    picture + " " + row));
  EXPECT_FALSE(renders::same_reading(picture + " " + cases[2].reading, picture + " " + row));
  EXPECT_FALSE(renders::same_reading("rendered means=29,23,21 blocks=0a1f/c0ff " + row, picture + " " + row));
  EXPECT_FALSE(renders::same_reading(picture, picture + " " + row));  // a picture without its volume
}

// The stored projects and scenes near the limits of the set-up, each as
// one small frame of the program's command-line export renders it and as
// the volume the same job simulates for that frame, against the table
// beside them (fixtures/renders.outcomes). A picture or a volume that
// changes fails here until the reason is written beside its row. With
// FLAMELUX_RENDERS_RECORD set, the table is rewritten instead: a row that
// holds keeps its reason, a changed one gets "why?", which fails until it
// is replaced; FLAMELUX_RENDERS_EXE names another build's program to
// record with (an earlier release's, for the rows it made).
TEST_F(App_Process, ScenesRenderAsTheirRows) {
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  const std::vector<renders::Row> rows = renders::rows();
  std::vector<fs::path> projects;
  for (const renders::Row& row : rows) {
    flamelux2::Project* p = row.make();
    ASSERT_NE(p, nullptr) << row.name;
    projects.push_back(root / (row.name.starts_with("scene:") ? row.name.substr(6) + ".flare" : row.name));
    renders::write_small(p, projects.back());
    flamelux2::delete_project(p);
  }
  if (HasFatalFailure()) return;
  const std::vector<std::string> readings = renders::render_all(root, projects);

  const std::string table = test_support::build_path("RENDERS_TABLE");
  outcome_list::Results listed;
  const bool have_table = outcome_list::read_list(table, &listed);
  outcome_list::Results outcomes;
  for (size_t i = 0; i < rows.size(); ++i) {
    outcomes[rows[i].name] = {readings[i], {}};
    // A reading within the tolerance of its row is its row.
    if (const auto it = listed.find(rows[i].name); it != listed.end() && renders::same_reading(readings[i], it->second.outcome))
      outcomes[rows[i].name].outcome = it->second.outcome;
  }
  if (std::getenv("FLAMELUX_RENDERS_RECORD") != nullptr) {
    ASSERT_TRUE(outcome_list::record_list(table, outcomes)) << table;
    return;
  }
  ASSERT_TRUE(have_table) << "no table at " << table;
  for (const std::string& d : outcome_list::differences(outcomes, listed))
    ADD_FAILURE() << d
                  << "; when the change is meant, rewrite the table with FLAMELUX_RENDERS_RECORD=1 and write the "
                     "reason beside each changed row (after \" # \", in place of \"why?\")";
}


// Forces that share a mask, linked between other forces, sum in the order
// of their links: the exported volume is bit for bit that of the same
// scene where no force shares a mask (each later reader reads a twin of it).
TEST_F(App_Process, ForcesSharingAMaskBetweenOthersSumInLinkOrder) {
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  const char* const scenes[] = {"NM P LM", "TM NK P LM PK T LK"};
  std::vector<fs::path> projects;
  for (const char* words : scenes)
    for (const bool twins : {false, true}) {
      flamelux2::Project* p = flamelux2::new_default_project();
      ASSERT_NE(p, nullptr);
      renders::link_forces(p, words, twins);
      projects.push_back(root / ("forces" + std::to_string(projects.size()) + ".flare"));
      renders::write_small(p, projects.back());
      flamelux2::delete_project(p);
    }
  if (HasFatalFailure()) return;
  std::vector<std::vector<std::pair<std::string, std::string>>> grids(projects.size());
  renders::export_all(root, projects, "--export-vdb",
                      [&](size_t i, const fs::path& out, int status, const Installation& in) {
                        EXPECT_EQ(status, 0) << projects[i] << "\n" << in.output();
                        grids[i] = renders::exported_grids(out);
                      });
  for (size_t s = 0; s < std::size(scenes); ++s) {
    SCOPED_TRACE(scenes[s]);
    const auto& shared = grids[2 * s];
    const auto& unshared = grids[2 * s + 1];
    ASSERT_EQ(shared.size(), 5u);
    ASSERT_EQ(unshared.size(), shared.size());
    for (size_t g = 0; g < shared.size(); ++g) {
      EXPECT_EQ(shared[g].first, unshared[g].first);
      EXPECT_TRUE(shared[g].second == unshared[g].second) << shared[g].first << " differs";
    }
  }
}

// Each row's scene with its emitters taken out, its emitters off, its last
// light off, or without its colliders, its forces, its modulators or its
// bounds overrides reads otherwise than its row: each of them shows in the
// frame or in the volume it simulates, and the comparison sees it.
TEST_F(App_Process, ScenesWithoutTheirSourcesDoNotRenderAsTheirRows) {
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  outcome_list::Results listed;
  const std::string table = test_support::build_path("RENDERS_TABLE");
  ASSERT_TRUE(outcome_list::read_list(table, &listed)) << "no table at " << table;
  std::vector<std::string> names;  // the row's name and the change
  std::vector<std::string> rows_of;
  std::vector<fs::path> projects;
  for (const renders::Row& row : renders::rows())
    for (const renders::Taken_Out& t : renders::TAKEN_OUT) {
      flamelux2::Project* p = row.make();
      ASSERT_NE(p, nullptr) << row.name;
      if (t.take(p)) {
        names.push_back(row.name + " " + t.what);
        rows_of.push_back(row.name);
        projects.push_back(root / ("variant" + std::to_string(projects.size()) + ".flare"));
        renders::write_small(p, projects.back());
      }
      flamelux2::delete_project(p);
    }
  if (HasFatalFailure()) return;
  const std::vector<std::string> readings = renders::render_all(root, projects);
  for (size_t i = 0; i < names.size(); ++i) {
    const auto it = listed.find(rows_of[i]);
    ASSERT_NE(it, listed.end()) << rows_of[i];
    EXPECT_FALSE(renders::same_reading(readings[i], it->second.outcome))
        << names[i] << " reads as its row: " << readings[i];
  }
}
