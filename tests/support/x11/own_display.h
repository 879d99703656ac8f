#pragma once
// An Xvfb server of the test's own, for tests that change the whole display
// (root background, a window manager) and so must not share the suite's
// display. The server picks a free display number itself (-displayfd).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

class Own_Display {
 public:
  // Empty name() when Xvfb could not be started.
  explicit Own_Display(const char* screen = "640x480x24") {
    int p[2];
    if (pipe(p) != 0) return;
    std::string fd = std::to_string(p[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, p[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(p[1]);
    std::string number;
    char c;
    while (pid_ != 0 && read(p[0], &c, 1) == 1 && c != '\n') number += c;
    close(p[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~Own_Display() {
    for (pid_t child : children_) stop(child);
    if (pid_ != 0) stop(pid_);
  }
  Own_Display(const Own_Display&) = delete;
  Own_Display& operator=(const Own_Display&) = delete;

  const std::string& name() const { return name_; }

  // Runs a program on this display in the background (killed with the
  // server); false when it could not be started.
  bool start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env_strings.emplace_back(*e);
    env_strings.push_back("DISPLAY=" + name_);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    children_.push_back(child);
    return true;
  }

  // A shell command run on this display; its exit status.
  int run(const std::string& command) const {
    return std::system(("DISPLAY=" + name_ + " " + command).c_str());
  }
  // Standard output of a shell command run on this display.
  std::string output(const std::string& command) const {
    std::string out;
    FILE* f = popen(("DISPLAY=" + name_ + " " + command).c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
  }

 private:
  static void stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  pid_t pid_ = 0;
  std::vector<pid_t> children_;
  std::string name_;
};

}  // namespace test_support
