// Child processes: arguments and environment, the "pid:" mount, descriptors
// the child inherits, output nobody reads, following a child's lines and
// stopping its process group, and the provider start-up sets.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qio/context.h"
#include "qio/init.h"
#include "qio/process.h"
#include "qio/stream.h"
#include "qts/context.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace {

std::vector<int> descriptors_in(const std::string& text) {
  std::vector<int> fds;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) fds.push_back(std::stoi(line));
  std::sort(fds.begin(), fds.end());
  return fds;
}

TEST(ProcessProvider, ArgumentsReachTheChildUnchangedWithoutAShell) {
  qio::Context fs;
  fs.environment["FLAMELUX_PROBE"] = "inherited";
  struct Case {
    std::vector<std::string> command;
    qio::Process_Flags flags;
    std::string out;
    int64_t code;
  };
  const Case cases[] = {
      {{"printf", "%s|", "a b", "$HOME", ";ls"}, {}, "a b|$HOME|;ls|", 0},
      {{"sh", "-c", "printf %s \"$FLAMELUX_PROBE\"; exit 3"}, {qio::Process_Flag::INHERIT_ENVIRONMENT}, "inherited", 3},
      {{"sh", "-c", "printf %s \"$FLAMELUX_PROBE\""}, {}, "", 0},
      {{"sh", "-c", "echo err >&2"}, {qio::Process_Flag::COMBINE_OUTPUT}, "err\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.back());
    qio::Process_Result r = qio::process_spawn(&fs, c.command, {}, c.flags);
    ASSERT_TRUE(r.ok);
    const qio::Process_Provider* p = qio::process_provider_of(&fs);
    std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(p->stdout_(r.process));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.out);
    EXPECT_EQ(p->join(r.process), c.code);
    EXPECT_TRUE(fs.mounts.empty());  // the "pid:" mount went with the last stream
  }
  EXPECT_FALSE(qio::process_spawn(&fs, {"flamelux-no-such-tool"}, {}, {}).ok);
  EXPECT_FALSE(qio::process_spawn(&fs, {}, {}, {}).ok);
  EXPECT_TRUE(fs.mounts.empty());
}

// A child starts as from a shell whatever the program ignores or blocks:
// no signal ignored, none blocked (the kernel's own lists of them say so).
TEST(ProcessProvider, EveryChildStartsWithDefaultSignals) {
  struct sigaction ignore {}, before_pipe {}, before_usr1 {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &before_pipe);
  sigaction(SIGUSR1, &ignore, &before_usr1);
  sigset_t blocked, before_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &before_mask);
  qio::Context fs;
  qio::Process_Result r = qio::process_spawn(&fs, {"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"}, {}, {});
  pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
  sigaction(SIGPIPE, &before_pipe, nullptr);
  sigaction(SIGUSR1, &before_usr1, nullptr);
  ASSERT_TRUE(r.ok);
  const qio::Process_Provider* p = qio::process_provider_of(&fs);
  std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(p->stdout_(r.process));
  EXPECT_EQ(p->join(r.process), 0);
  ASSERT_TRUE(bytes);
  // The standard signals, 1 to 31 (the C library keeps two real-time
  // signals of its own above them).
  std::map<std::string, uint64_t> masks;
  std::istringstream lines(std::string(bytes->begin(), bytes->end()));
  for (std::string name, hex; lines >> name >> hex;) masks[name] = std::stoull(hex, nullptr, 16) & 0x7fffffffu;
  EXPECT_EQ(masks, (std::map<std::string, uint64_t>{{"SigBlk:", 0}, {"SigIgn:", 0}}));
}

// Our ends of the child's pipes share the pipes' inodes with the child's 0,
// 1 and 2; were they not close-on-exec, the child would hold them as well.
TEST(ProcessProvider, TheChildHoldsNoneOfOurPipeEnds) {
  qio::Context fs;
  qio::Process_Result r = qio::process_spawn(&fs, {"ls", "-l", "/proc/self/fd"}, {}, {});
  ASSERT_TRUE(r.ok);
  const qio::Process_Provider* p = qio::process_provider_of(&fs);
  std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(p->stdout_(r.process));
  EXPECT_EQ(p->join(r.process), 0);
  ASSERT_TRUE(bytes);
  std::map<int, std::string> pipes;  // descriptor -> pipe inode
  std::istringstream lines(std::string(bytes->begin(), bytes->end()));
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" -> pipe:");
    if (arrow == std::string::npos) continue;
    size_t fd_start = line.rfind(' ', arrow - 1) + 1;
    pipes[std::stoi(line.substr(fd_start, arrow - fd_start))] = line.substr(arrow + 9);
  }
  ASSERT_TRUE(pipes.count(0) && pipes.count(1) && pipes.count(2));
  for (const auto& [fd, inode] : pipes)
    if (fd > 2) {
      for (int standard : {0, 1, 2}) EXPECT_NE(inode, pipes[standard]) << "descriptor " << fd;
    }
}

// Descriptors other libraries left open without close-on-exec (a file, a
// socket, an eventfd) never reach a child, piped or detached.
TEST(ProcessProvider, EveryChildStartsWithOnlyTheThreeStandardDescriptors) {
  const int file = ::open("/proc/self/exe", O_RDONLY);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const int event = ::eventfd(0, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(sock, 0);
  ASSERT_GE(event, 0);
  qio::Context fs;
  const qio::Process_Provider* p = qio::process_provider_of(&fs);

  qio::Process_Result r = qio::process_spawn(&fs, {test_support::build_path("FD_LIST")}, {}, {});
  ASSERT_TRUE(r.ok);
  std::string piped;
  ASSERT_TRUE(qio::process_read_output(p, r.process, &piped));
  EXPECT_EQ(p->join(r.process), 0);
  EXPECT_EQ(descriptors_in(piped), (std::vector<int>{0, 1, 2}));

  const std::filesystem::path out = test_support::temp_dir() / "fds";
  r = qio::process_spawn(&fs, {test_support::build_path("FD_LIST"), out.string()}, {}, {qio::Process_Flag::DETACHED});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.process, nullptr);
  std::string detached;
  for (int i = 0; i < 500 && detached.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(out);
    std::stringstream s;
    s << f.rdbuf();
    if (s.str().ends_with('\n')) detached = s.str();
  }
  std::vector<int> fds = descriptors_in(detached);
  // A detached child keeps the program's own 0, 1 and 2, whatever they are.
  EXPECT_FALSE(fds.empty());
  for (int fd : fds) EXPECT_LE(fd, 2);
  ::close(file);
  ::close(sock);
  ::close(event);
}

// A program started with its standard input closed has descriptor 0 free
// for the next pipe: the child still gets each of its streams where it
// belongs, and runs.
TEST(ProcessProvider, AClosedStandardInputOfOursMixesUpNoPipes) {
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  qio::Context fs;
  const qio::Process_Provider* p = qio::process_provider_of(&fs);
  qio::Process_Result r = qio::process_spawn(&fs, {"sh", "-c", "read line; echo \"got $line\"; echo err >&2"}, {}, {});
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(qio::stream_write(p->stdin_(r.process), "hi\n", 3));
  std::map<int, std::vector<std::string>> lines;
  qio::Process_Follow how;
  how.line = [&](int stream, std::string_view line) { lines[stream].emplace_back(line); };
  const qio::Process_End end = qio::process_follow(p, r.process, how);
  EXPECT_EQ(end.kind, qio::Process_End::Kind::EXITED);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(lines, (std::map<int, std::vector<std::string>>{{1, {"got hi"}}, {2, {"err"}}}));
}

// A child that fills both pipes while nobody reads them still ends: join
// discards what was left unread.
TEST(ProcessProvider, JoinDiscardsOutputNobodyRead) {
  qio::Context fs;
  const qio::Process_Provider* p = qio::process_provider_of(&fs);
  const char* script = "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; exit 7";
  for (qio::Process_Flags flags : {qio::Process_Flags{}, qio::Process_Flags{qio::Process_Flag::COMBINE_OUTPUT}}) {
    qio::Process_Result r = qio::process_spawn(&fs, {"sh", "-c", script}, {}, flags);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(p->join(r.process), 7);
    EXPECT_TRUE(fs.mounts.empty());
  }
  // Reading standard output while standard error fills is the dialog tools'
  // case: the answer arrives whole.
  qio::Process_Result r =
      qio::process_spawn(&fs, {"sh", "-c", "head -c 1048576 /dev/zero >&2; printf answer"}, {}, {});
  ASSERT_TRUE(r.ok);
  std::string out;
  ASSERT_TRUE(qio::process_read_output(p, r.process, &out));
  EXPECT_EQ(out, "answer");
  EXPECT_EQ(p->join(r.process), 0);
}

// A grandchild that keeps the output pipe open cannot hold join once the
// child itself has ended.
TEST(ProcessProvider, JoinReturnsWhenTheChildEndedThoughAGrandchildHoldsItsPipe) {
  qio::Context fs;
  const qio::Process_Provider* p = qio::process_provider_of(&fs);
  qio::Process_Result r = qio::process_spawn(&fs, {"sh", "-c", "sleep 3 & exit 4"}, {}, {});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(p->join(r.process), 4);
}

// What `process_follow` handed over, by stream, and how the child ended.
struct Followed {
  std::map<int, std::vector<std::string>> lines;
  qio::Process_End end;
};

Followed follow(qio::Context* fs, const std::string& script, qio::Process_Flags flags = {},
                std::function<bool(const Followed&)> stop_when = {}, int64_t grace_ns = 2'000'000'000) {
  Followed seen;
  qio::Process_Result r = qio::process_spawn(fs, {"sh", "-c", script}, {}, flags);
  EXPECT_TRUE(r.ok);
  if (!r.ok) return seen;
  qio::Process_Follow how;
  how.line = [&](int stream, std::string_view line) { seen.lines[stream].emplace_back(line); };
  if (stop_when) how.stop = [&] { return stop_when(seen); };
  how.grace_ns = grace_ns;
  seen.end = qio::process_follow(qio::process_provider_of(fs), r.process, how);
  return seen;
}

// Ended, or a zombie that its new parent has not collected yet.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = test_support::proc_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || (paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

TEST(ProcessFollow, HandsEachLineOfBothStreamsAndHowTheChildEnded) {
  qio::Context fs;
  using Kind = qio::Process_End::Kind;
  struct Case {
    const char* script;
    std::map<int, std::vector<std::string>> lines;
    Kind kind;
    int code;
  };
  const Case cases[] = {
      {"printf 'a\\nb\\n'; printf 'upload refused\\n' >&2; exit 3", {{1, {"a", "b"}}, {2, {"upload refused"}}},
       Kind::EXITED, 3},
      {"printf 'no end'; printf '\\n\\nlast' >&2", {{1, {"no end"}}, {2, {"", "", "last"}}}, Kind::EXITED, 0},
      {"echo before; kill -KILL $$", {{1, {"before"}}}, Kind::SIGNALLED, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Followed seen = follow(&fs, c.script);
    EXPECT_EQ(seen.lines, c.lines);
    EXPECT_EQ(seen.end.kind, c.kind);
    EXPECT_EQ(seen.end.code, c.code);
    EXPECT_TRUE(fs.mounts.empty());
  }
  // A line longer than the limit comes in parts of the limit.
  const Followed long_line = follow(&fs, "head -c 70000 /dev/zero | tr '\\0' x");
  ASSERT_EQ(long_line.lines.count(1), 1u);
  std::vector<size_t> sizes;
  for (const std::string& part : long_line.lines.at(1)) sizes.push_back(part.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{qio::Process_Follow::LINE_LIMIT, 70000 - qio::Process_Follow::LINE_LIMIT}));
}

// A stop sends SIGTERM to the child's whole group, and SIGKILL once the
// grace is over: what the child started in the background goes too. A child
// that closed its pipes is still stopped.
TEST(ProcessFollow, AStopEndsTheWholeProcessGroup) {
  qio::Context fs;
  const std::string closed = (test_support::temp_dir() / "closed").string();
  struct Case {
    const char* name;
    std::string script;  // prints the background child's id, then waits for it
    int signal;          // what ended the child
  };
  const Case cases[] = {
      {"obeys SIGTERM", "sleep 1000 & echo $!; wait", SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; sleep 1000 & echo $!; wait", SIGKILL},
      // Stopped once both pipes are closed (the file says so).
      {"closed its pipes", "sleep 1000 >/dev/null 2>&1 & echo $!; exec >&- 2>&-; touch " + closed + "; wait",
       SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(closed);
    const bool after_close = c.script.find(closed) != std::string::npos;
    const Followed seen = follow(
        &fs, c.script, {qio::Process_Flag::OWN_PROCESS_GROUP},
        [&](const Followed& f) { return f.lines.count(1) > 0 && (!after_close || std::filesystem::exists(closed)); },
        300'000'000);
    EXPECT_EQ(seen.end.kind, qio::Process_End::Kind::SIGNALLED);
    EXPECT_EQ(seen.end.code, c.signal);
    ASSERT_EQ(seen.lines.count(1), 1u);
    const pid_t background = pid_t(std::stoi(seen.lines.at(1).front()));
    EXPECT_TRUE(test_support::wait_until([&] { return process_gone(background); })) << background;
    if (!process_gone(background)) ::kill(background, SIGKILL);
  }
}

// A command whose shell ends at once while what it started in the
// background goes on, printing or silent: the follow ends with the shell's
// status and the lines printed before its end, leaves nothing of the group
// running, and names what it ended. (This process adopts the orphans, as an
// init would, so that it can collect them and the group's id can go.)
TEST(ProcessFollow, WhatAnEndedChildLeftInItsGroupIsEnded) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  qio::Context fs;
  // Once the background `sleep` runs its program, its id on standard error.
  const std::string sleep_started = "p=$!; until read c </proc/$p/comm && [ \"$c\" = sleep ]; do :; done; echo $p >&2";
  struct Case {
    const char* name;
    std::string script;  // prints its group's id first, and on standard error what it leaves
    int code;
    const char* left;  // the name of what it leaves
  };
  const Case cases[] = {
      {"printing", "echo $$; echo started; (while :; do echo tick; sleep 0.05; done) & echo $! >&2; exit 5", 5, "sh"},
      {"silent", "echo $$; echo started; sleep 1000 & " + sleep_started, 0, "sleep"},
      {"silent, pipes closed", "echo $$; echo started; sleep 1000 >/dev/null 2>&1 & " + sleep_started + "; exit 2", 2,
       "sleep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held for ever, the follow gives up after this many lines: an old
    // follow that waits for a quiet pipe would see them all.
    const Followed seen = follow(&fs, c.script, {qio::Process_Flag::OWN_PROCESS_GROUP},
                                 [](const Followed& f) { return f.lines.count(1) && f.lines.at(1).size() > 400; });
    EXPECT_EQ(seen.end.kind, qio::Process_End::Kind::EXITED);
    EXPECT_EQ(seen.end.code, c.code);
    EXPECT_TRUE(seen.end.rest_of_group_ended);
    ASSERT_EQ(seen.lines.count(2), 1u);
    const qio::Process_Member left{std::stoi(seen.lines.at(2).front()), c.left};
    const std::vector<qio::Process_Member>& rest = seen.end.rest_of_group;
    EXPECT_TRUE(std::any_of(rest.begin(), rest.end(),
                            [&](const qio::Process_Member& m) { return m.pid == left.pid && m.name == left.name; }))
        << left.name << " (pid " << left.pid << ") not in " << qio::process_members_in_words(rest);
    const auto by_pid = [](const qio::Process_Member& a, const qio::Process_Member& b) { return a.pid < b.pid; };
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end(), by_pid));
    ASSERT_EQ(seen.lines.count(1), 1u);
    const std::vector<std::string>& out = seen.lines.at(1);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[1], "started");
    EXPECT_LT(out.size(), 400u);
    const pid_t group = pid_t(std::stoi(out[0]));
    const bool gone = test_support::wait_until([&] {
      while (::waitpid(-group, nullptr, WNOHANG) > 0) {
      }
      return ::kill(-group, 0) != 0 && errno == ESRCH;
    });
    EXPECT_TRUE(gone) << "group " << group;
    if (!gone) ::kill(-group, SIGKILL);
    EXPECT_TRUE(fs.mounts.empty());
  }
  // A child that leaves nothing behind has nothing ended.
  const Followed alone = follow(&fs, "echo alone; exit 1", {qio::Process_Flag::OWN_PROCESS_GROUP});
  EXPECT_EQ(alone.end.code, 1);
  EXPECT_FALSE(alone.end.rest_of_group_ended);
  EXPECT_TRUE(alone.end.rest_of_group.empty());
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A join, and a read of the output, return once the child has ended though
// a grandchild keeps writing into its pipe.
TEST(ProcessProvider, AWritingGrandchildCannotHoldAJoin) {
  qio::Context fs;
  const qio::Process_Provider* p = qio::process_provider_of(&fs);
  const char* script = "echo $$; (while :; do echo tick; sleep 0.01; done) & exit 6";
  qio::Process_Result r = qio::process_spawn(&fs, {"sh", "-c", script}, {}, {qio::Process_Flag::OWN_PROCESS_GROUP});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(p->join(r.process), 6);
  r = qio::process_spawn(&fs, {"sh", "-c", script}, {}, {qio::Process_Flag::OWN_PROCESS_GROUP});
  ASSERT_TRUE(r.ok);
  std::string out;
  EXPECT_TRUE(qio::process_read_output(p, r.process, &out));
  EXPECT_TRUE(out.find("tick") != std::string::npos) << out;
  EXPECT_EQ(p->join(r.process), 6);
  // The grandchildren are the test's to end.
  std::istringstream lines(out);
  std::string first;
  std::getline(lines, first);
  ::kill(-pid_t(std::stoi(first)), SIGKILL);
}

// A program that must end at once may do so while a child is on its way
// to its program: before the child's group is in the table (the child sees
// that a kill began and ends itself) or once it is (the kill finds it).
// Either way the child, killed before it ran its program, does nothing,
// and the spawning thread is left no signal; a kill does not reach a child
// started after it.
TEST(ProcessProvider, AStopWhileAChildStartsEndsIt) {
  qio::Context fs;
  const std::filesystem::path ran = test_support::temp_dir() / "ran";
  void (*const kill_now)(int) = [](int) { qio::kill_process_groups_at_once(); };
  struct Case {
    const char* name;
    qio::Process_Hooks hooks;
  };
  const Case cases[] = {
      {"before its group is known", {kill_now, nullptr}},
      {"once its group is known", {nullptr, kill_now}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qio::process_hooks = c.hooks;
    const Followed grouped = follow(&fs, "touch " + ran.string(), {qio::Process_Flag::OWN_PROCESS_GROUP});
    qio::process_hooks = {};
    EXPECT_EQ(grouped.end.kind, qio::Process_End::Kind::SIGNALLED);
    EXPECT_EQ(grouped.end.code, SIGKILL);
    EXPECT_FALSE(std::filesystem::exists(ran));
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  }
  const Followed later = follow(&fs, "touch " + ran.string(), {qio::Process_Flag::OWN_PROCESS_GROUP});
  EXPECT_EQ(later.end.kind, qio::Process_End::Kind::EXITED);
  EXPECT_EQ(later.end.code, 0);
  EXPECT_TRUE(std::filesystem::exists(ran));
}

// The table of groups that such a stop ends has no fixed size: with 200
// children leading groups at once, the 65th and the 200th are ended as
// the first is.
TEST(ProcessProvider, AStopEndsEveryGroupHoweverMany) {
  qio::Context fs;
  const qio::Process_Provider* p = qio::process_provider_of(&fs);
  std::vector<qio::Process*> children;
  for (int i = 0; i < 200; ++i) {
    qio::Process_Result r = qio::process_spawn(&fs, {"sleep", "1000"}, {}, {qio::Process_Flag::OWN_PROCESS_GROUP});
    EXPECT_TRUE(r.ok) << "child " << i + 1;
    if (!r.ok) break;
    children.push_back(r.process);
  }
  qio::kill_process_groups_at_once();
  test_support::wait_until([&] {
    return std::none_of(children.begin(), children.end(), [&](qio::Process* c) { return p->running(c); });
  });
  std::vector<int> survivors;  // by their place in the order of the spawns, from 1
  for (size_t i = 0; i < children.size(); ++i) {
    if (p->running(children[i])) {
      survivors.push_back(int(i) + 1);
      p->terminate(children[i]);
    }
    EXPECT_EQ(p->join(children[i]), SIGKILL);
  }
  EXPECT_EQ(survivors, std::vector<int>{});
  EXPECT_TRUE(fs.mounts.empty());
}

// A program that must end at once kills the groups of its children that
// lead one, and no other child.
TEST(ProcessFollow, KillingTheGroupsAtOnceSparesOtherChildren) {
  qio::Context fs;
  const qio::Process_Provider* p = qio::process_provider_of(&fs);
  std::atomic<pid_t> background{0};
  qio::Process_End end;
  qio::Process_Result grouped =
      qio::process_spawn(&fs, {"sh", "-c", "sleep 1000 & echo $!; wait"}, {}, {qio::Process_Flag::OWN_PROCESS_GROUP});
  ASSERT_TRUE(grouped.ok);
  std::thread follower([&] {
    qio::Process_Follow how;
    how.line = [&](int, std::string_view line) { background = pid_t(std::stoi(std::string(line))); };
    end = qio::process_follow(p, grouped.process, how);
  });
  qio::Process_Result plain = qio::process_spawn(&fs, {"sleep", "1000"}, {}, {});
  ASSERT_TRUE(plain.ok);
  EXPECT_TRUE(test_support::wait_until([&] { return background.load() != 0; }));
  qio::kill_process_groups_at_once();
  follower.join();
  EXPECT_EQ(end.kind, qio::Process_End::Kind::SIGNALLED);
  EXPECT_EQ(end.code, SIGKILL);
  if (background.load() != 0) {
    EXPECT_TRUE(test_support::wait_until([&] { return process_gone(background); }));
  }
  EXPECT_TRUE(p->running(plain.process));
  EXPECT_TRUE(p->terminate(plain.process));
  EXPECT_EQ(p->join(plain.process), SIGKILL);
}

TEST(ProcessProvider, StartUpSelectsThePosixProvider) {
  qio::Context fs;
  EXPECT_EQ(fs.process_provider, nullptr);
  EXPECT_EQ(qio::process_provider_of(&fs), &qio::posix_process_provider);
  ASSERT_TRUE(qio::init(&fs, &qts::g_ctx));
  ASSERT_NE(fs.process_provider, nullptr);
  EXPECT_STREQ(fs.process_provider->name, "posix");
  qio::fini(&fs);
}

}  // namespace
