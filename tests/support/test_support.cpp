#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <vector>

namespace test_support {

namespace {

// The folders made for the running test; a suite's own (made outside any
// test) are not listed and stay.
std::mutex g_temp_dirs_mutex;
std::vector<std::filesystem::path> g_temp_dirs;

}  // namespace

void remove_temp_dirs() {
  std::lock_guard guard(g_temp_dirs_mutex);
  for (const std::filesystem::path& p : g_temp_dirs) {
    std::error_code ignored;
    std::filesystem::remove_all(p, ignored);
  }
  g_temp_dirs.clear();
}

void keep_temp_dirs() {
  std::lock_guard guard(g_temp_dirs_mutex);
  g_temp_dirs.clear();
}

std::filesystem::path temp_dir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "flamelux";
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string base = "flamelux-test-" + std::to_string(getpid()) + "-" + name;
  std::lock_guard guard(g_temp_dirs_mutex);
  // Every call gets a folder of its own: a second call in one test (a helper
  // writing a scratch file, a fixture member) must not empty the first.
  const std::string suffix = info != nullptr && !g_temp_dirs.empty() ? "-" + std::to_string(g_temp_dirs.size() + 1) : "";
  std::filesystem::path p = std::filesystem::temp_directory_path() / (base + suffix);
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  if (info != nullptr) g_temp_dirs.push_back(p);
  return p;
}

Command_Result run_command(const std::string& command) {
  Command_Result r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) r.output.append(buf, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[512];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  ::close(fd);
  return n < 0 ? std::string() : text;
}

std::vector<int> leader_and_group(int leader) {
  std::vector<int> members;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(uint8_t(c)); }))
      continue;
    const std::string stat = proc_file(it->path() / "stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) continue;
    // After the name: the state, the parent and the group.
    std::istringstream fields(stat.substr(paren + 2));
    char state = 0;
    long parent = 0, pgrp = 0;
    const int pid = std::stoi(name);
    if (fields >> state >> parent >> pgrp && state != 'Z' && (pgrp == leader || pid == leader)) members.push_back(pid);
  }
  return members;
}

}  // namespace test_support
