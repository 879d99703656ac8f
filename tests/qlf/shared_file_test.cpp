// Several processes log into the same day's file, as parallel render jobs on
// one machine do: every line of every process must be there once, whole, and
// name its process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Probe {
  pid_t pid = -1;
};

// Starts the probe with the data folder `data` and the given arguments.
Probe start_probe(const fs::path& data, std::vector<std::string> args) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env.emplace_back(*e);
  env.push_back("XDG_DATA_HOME=" + data.string());
  args.insert(args.begin(), test_support::build_path("LOG_PROBE"));
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Probe p;
  if (posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return p;
}

int finish(Probe p) {
  int status = 0;
  if (p.pid < 0 || ::waitpid(p.pid, &status, 0) != p.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path logs_of(const fs::path& data) { return data / "Quorvane" / "flamelux" / "logs"; }

// Every line of every day file (a run across midnight writes two).
std::vector<std::string> log_lines(const fs::path& data) {
  std::vector<std::string> lines;
  if (!fs::exists(logs_of(data))) return lines;
  for (const fs::directory_entry& e : fs::directory_iterator(logs_of(data))) {
    std::ifstream in(e.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

bool has_line(const fs::path& data, const std::string& ending) {
  for (const std::string& line : log_lines(data))
    if (line.ends_with(ending)) return true;
  return false;
}

// The numbers each tag logged, checking that every probe line is whole,
// appears once and names the process that wrote it.
std::map<std::string, std::set<int>> probe_lines(const fs::path& data, const std::map<std::string, pid_t>& pids) {
  std::map<std::string, std::set<int>> seen;
  for (const std::string& line : log_lines(data)) {
    const size_t at = line.find(" line ");
    if (at == std::string::npos) continue;
    // "[INFO ] --- [date time] [file:line:procedure()] [pid 123] A line 12"
    const size_t close = line.find("()] ");
    const std::string tag = at > 0 ? line.substr(at - 1, 1) : "";
    const auto pid = pids.find(tag);
    const std::string process = pid == pids.end() ? "" : "[pid " + std::to_string(pid->second) + "] ";
    const bool whole = line.starts_with("[INFO ] --- [") && close != std::string::npos && pid != pids.end() &&
                       line.compare(close + 4, process.size(), process) == 0 && close + 4 + process.size() + 1 == at &&
                       line.find_first_not_of("0123456789", at + 6) == std::string::npos && line.size() > at + 6;
    EXPECT_TRUE(whole) << "a broken line: " << line;
    if (!whole) continue;
    EXPECT_TRUE(seen[tag].insert(std::stoi(line.substr(at + 6))).second) << "twice: " << line;
  }
  return seen;
}

void expect_all(const std::map<std::string, std::set<int>>& seen, const std::string& tag, int count) {
  auto it = seen.find(tag);
  ASSERT_NE(it, seen.end()) << "no line of " << tag;
  EXPECT_EQ(int(it->second.size()), count) << tag;
  if (!it->second.empty()) {
    EXPECT_EQ(*it->second.rbegin(), count - 1) << tag;
  }
}

// A long job opens the day's file, another job logs and ends meanwhile, then
// the long one goes on logging and ends: the short job's lines stay.
TEST(SharedLogFile, ALongJobKeepsTheLinesOfJobsThatRanMeanwhile) {
  const fs::path data = test_support::temp_dir();
  const fs::path go = data / "go";
  Probe a = start_probe(data, {"A", "50", "--hold", go.string(), "70"});
  ASSERT_GT(a.pid, 0);
  ASSERT_TRUE(test_support::wait_until([&] { return has_line(data, "A line 49"); }));
  const Probe b = start_probe(data, {"B", "300"});
  const pid_t b_pid = b.pid;
  EXPECT_EQ(finish(b), 0);
  std::ofstream(go) << "";
  EXPECT_EQ(finish(a), 0);

  const std::map<std::string, std::set<int>> seen = probe_lines(data, {{"A", a.pid}, {"B", b_pid}});
  expect_all(seen, "A", 120);
  expect_all(seen, "B", 300);
}

TEST(SharedLogFile, TwoJobsLoggingAtOnceKeepEveryLine) {
  const fs::path data = test_support::temp_dir();
  Probe a = start_probe(data, {"A", "3000"});
  Probe b = start_probe(data, {"B", "3000"});
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  EXPECT_EQ(finish(a), 0);
  EXPECT_EQ(finish(b), 0);

  const std::map<std::string, std::set<int>> seen = probe_lines(data, {{"A", a.pid}, {"B", b.pid}});
  expect_all(seen, "A", 3000);
  expect_all(seen, "B", 3000);
}

}  // namespace
