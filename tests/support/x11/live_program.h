#pragma once
// A program of the test's own kept running on an Own_Display (its
// "--until-file F" switch) while the check sends it real input from
// outside, and the helpers such checks share: moving the pointer, and
// reading the "probe <name> x y w h" lines it prints.
// Checks wait on the lines the program prints, never on a fixed delay; a
// program still running after `live_program_limit_s` (the whole check,
// however slow a loaded machine makes it, stays well inside it) is killed,
// which ends every wait.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "qui/context.h"
#include "support/test_support.h"
#include "support/x11/own_display.h"

namespace test_support {

// Puts the pointer at (x, y) with one absolute jump, the way remote
// desktops and xdotool move it: no device motion, which the program must
// follow all the same.
inline int pointer_to(const Own_Display& display, int x, int y) {
  return display.run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
}

// The window tool (x11_window.py) as a command, its arguments to follow.
inline std::string window_tool() {
  return "/usr/bin/python3 " + test_support::source_dir() + "/tests/support/x11/x11_window.py ";
}

inline std::map<std::string, qui::Rect> read_probes(const std::string& output) {
  std::map<std::string, qui::Rect> probes;
  std::istringstream lines(output);
  std::string word, name;
  while (lines >> word) {
    if (word != "probe") continue;
    qui::Rect rect;
    lines >> name >> rect.x >> rect.y >> rect.w >> rect.h;
    probes[name] = rect;
  }
  return probes;
}

inline constexpr int live_program_limit_s = 540;

class Live_Program {
 public:
  // `command` is the program with its switches but "--until-file".
  Live_Program(const Own_Display& display, const std::string& command, const std::filesystem::path& stop)
      : stop_(stop) {
    std::filesystem::remove(stop_);
    // SIGKILL: SDL turns SIGTERM into a quit request, which the program ignores.
    const std::string line = "DISPLAY=" + display.name() + " timeout -s KILL " + std::to_string(live_program_limit_s) + " env " + command + " --until-file '" +
                             stop_.string() + "'; echo exit=$?";
    pipe_ = popen(line.c_str(), "r");
  }
  ~Live_Program() { finish(); }
  Live_Program(const Live_Program&) = delete;
  Live_Program& operator=(const Live_Program&) = delete;

  // Reads lines until one holds `text`; false when the output ended first.
  bool wait_for(std::string_view text) {
    char line[4096];
    while (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) {
      output_ += line;
      if (std::string_view(line).find(text) != std::string_view::npos) return true;
    }
    return false;
  }
  // Stops the program (it writes its capture first); true when it exited 0.
  bool finish() {
    if (pipe_ == nullptr) return output_.find("exit=0\n") != std::string::npos;
    std::ofstream(stop_).put('\n');
    wait_for("exit=");
    pclose(pipe_);
    pipe_ = nullptr;
    return output_.find("exit=0\n") != std::string::npos;
  }
  std::map<std::string, qui::Rect> probes() const { return read_probes(output_); }
  const std::string& output() const { return output_; }

 private:
  std::filesystem::path stop_;
  FILE* pipe_ = nullptr;
  std::string output_;
};

}  // namespace test_support
