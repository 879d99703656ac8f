#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "support/test_support.h"

namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the executable in a bare environment (the file system reads the
// environment the process started with).
Outcome run_flamelux(const std::string& env) {
  std::string cmd = "env -i " + env + " " + std::string(FLAMELUX_EXE) + " --nosplash 2>&1";
  Outcome r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace

TEST(ProcessEntry, ExitsZeroAndLogsVersionToTerminalAndDayFile) {
  std::filesystem::path home = test_support::temp_dir();
  Outcome r = run_flamelux("HOME=" + home.string());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Version: 1.0.8"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Initialized QTS in"), std::string::npos) << r.output;
  std::filesystem::path logs = home / ".local/share/Quorvane/flamelux/logs";
  ASSERT_TRUE(std::filesystem::is_directory(logs));
  std::string day;
  for (const auto& e : std::filesystem::directory_iterator(logs)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    day += ss.str();
  }
  EXPECT_NE(day.find("] Version: 1.0.8\n"), std::string::npos) << day;
  EXPECT_NE(day.find("[Flamelux/src/flamelux2/main.cpp:"), std::string::npos) << day;
}

TEST(ProcessEntry, NoHomeEndsWithStatusOne) {
  Outcome r = run_flamelux("");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("No $HOME environment found"), std::string::npos) << r.output;
}
