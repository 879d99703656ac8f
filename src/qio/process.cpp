#include "qio/process.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qio/stream.h"
#include "qts/runtime.h"

namespace qio {

Process_Hooks process_hooks;

namespace {

struct Posix_Process {
  Context* ctx = nullptr;
  pid_t pid = 0;
  std::array<int32_t, 3> fds{-1, -1, -1};  // our ends: stdin write, stdout read, stderr read
  Stream* stdin_ = nullptr;
  Stream* stdout_ = nullptr;
  Stream* stderr_ = nullptr;
  bool group = false;   // the child leads a process group of its own
  bool reaped = false;  // its exit status is collected (`wait_status`, unless `wait_failed`)
  bool wait_failed = false;
  int wait_status = 0;
};

// The groups of children started with OWN_PROCESS_GROUP and not yet reaped.
// A group leaves this list before its leader is reaped: until then the
// leader, a zombie at worst, keeps its id from being given to another
// process, so that a signal to the group can reach no stranger.
std::array<std::atomic<pid_t>, 64> g_groups{};

void remember_group(pid_t group) {
  for (std::atomic<pid_t>& slot : g_groups) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, group)) return;
  }
}

void forget_group(pid_t group) {
  for (std::atomic<pid_t>& slot : g_groups) {
    pid_t here = group;
    if (slot.compare_exchange_strong(here, 0)) return;
  }
}

// ------------------------------------------------------------ "process" kind
// A file handle is the descriptor plus one, so that no open file is null.

int fd_of(File* file) { return int(reinterpret_cast<intptr_t>(file)) - 1; }
File* file_of(int fd) { return reinterpret_cast<File*>(intptr_t(fd) + 1); }

bool process_init(Context*, const Mount_Request& request, void** out_instance) {
  void* const* source = std::get_if<void*>(&request.source);
  qts::ensure(source != nullptr && *source != nullptr, "a process mount needs its process record");
  auto* fds = new std::array<int32_t, 3>(static_cast<Posix_Process*>(*source)->fds);
  *out_instance = fds;
  return true;
}

void process_fini(Context*, void* instance) { delete static_cast<std::array<int32_t, 3>*>(instance); }

bool process_open(Mount* m, std::string_view path, File_Flags, File** out_file) {
  const auto& fds = *static_cast<std::array<int32_t, 3>*>(mount_private(m)->instance);
  int fd = -1;
  if (!path.empty() && path[0] >= '0' && path[0] <= '2') fd = fds[size_t(path[0] - '0')];
  if (fd < 0) return false;
  *out_file = file_of(fd);
  return true;
}

bool process_close(Mount*, File* file) {
  int fd = fd_of(file);
  return fd >= 0 && ::close(fd) == 0;
}

uint64_t process_read_at(Mount*, File* file, void* dst, uint64_t size, uint64_t) {
  ssize_t n;
  do n = ::read(fd_of(file), dst, size);
  while (n < 0 && errno == EINTR);
  return n > 0 ? uint64_t(n) : 0;
}

uint64_t process_write_at(Mount*, File* file, const void* src, uint64_t size, uint64_t) {
  ssize_t n;
  do n = ::write(fd_of(file), src, size);
  while (n < 0 && errno == EINTR);
  return n > 0 ? uint64_t(n) : 0;
}

bool process_stat(Mount*, File*, uint64_t* out_size) {
  *out_size = 0;
  return false;  // pipes have no size
}
bool process_no_file(Mount*, File*) { return false; }
bool process_truncate(Mount*, File*, uint64_t) { return false; }
bool process_ready(Mount*, File* file) { return file != nullptr; }
void process_reset(Mount*, File*) {}
bool process_no_path(Mount*, std::string_view) { return false; }
bool process_rename(Mount*, std::string_view, std::string_view) { return false; }
bool process_list(Mount*, std::string_view, std::vector<Ent>* out) {
  out->clear();
  return false;
}

// --------------------------------------------------------------- providers

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Nobody joins such a child, so a thread of its own reaps it when it ends: no
// zombie stays behind, and the caller never waits.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Whether the child has ended, without collecting its status: an ended
// child stays a zombie, so its id (and its group's) is not given away. A
// child that cannot be asked about counts as ended.
bool child_ended(const Posix_Process* proc) {
  if (proc->reaped || proc->pid == 0) return true;
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, id_t(proc->pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid != 0;
}

// Collects the child's exit status once it has ended; with `block` waits for
// that. True when collected.
bool reap(Posix_Process* proc, bool block) {
  if (proc->reaped || proc->pid == 0) return proc->reaped;
  if (!block && !child_ended(proc)) return false;
  if (proc->group) forget_group(proc->pid);
  pid_t r;
  do r = ::waitpid(proc->pid, &proc->wait_status, 0);
  while (r < 0 && errno == EINTR);
  proc->reaped = true;
  proc->wait_failed = r != proc->pid;
  return true;
}

// A signal to the child, to its whole group when it leads one; nothing once
// it is reaped (its id may belong to another process by then).
void signal_child(const Posix_Process* proc, int signal) {
  if (proc->reaped || proc->pid == 0) return;
  ::kill(proc->group ? -proc->pid : proc->pid, signal);
}

// Where `read_pipes` hands what it read: the stream (1 or 2) and the bytes.
using Pipe_Sink = std::function<void(int stream, std::string_view bytes)>;

int64_t monotonic_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Once the child has ended, what its pipes still bring is read for this long
// at most: what it wrote before its end is there already, and a grandchild
// that inherited a pipe and goes on writing cannot hold the caller.
constexpr int64_t LEFTOVER_READ_NS = 200'000'000;

// Reads the child's output and error pipes together, as far as they go,
// handing what arrives to `sink` (when set; else it is dropped), so that a
// child that fills either pipe never blocks on it. Ends when the output pipe
// (or, with `both`, both pipes) reached its end, or once the child has ended
// and nothing more is waiting or LEFTOVER_READ_NS passed since. `tick` (when
// set) runs at least every tenth of a second.
void read_pipes(Posix_Process* proc, const Pipe_Sink& sink, bool both, const std::function<void()>& tick = {}) {
  int out = proc->fds[1], err = proc->fds[2];
  std::array<char, 65536> buffer;
  const auto hand = [&](int fd, ssize_t got) {
    if (sink) sink(fd == out ? 1 : 2, std::string_view(buffer.data(), size_t(got)));
  };
  int64_t ended_at = -1;
  while (out >= 0 || (both && err >= 0)) {
    if (tick) tick();
    if (ended_at < 0 && child_ended(proc)) ended_at = monotonic_now_ns();
    int timeout_ms = 100;
    if (ended_at >= 0) {
      const int64_t left = ended_at + LEFTOVER_READ_NS - monotonic_now_ns();
      if (left <= 0) break;
      timeout_ms = int(std::min<int64_t>(left / 1'000'000 + 1, timeout_ms));
    }
    std::array<pollfd, 2> set{};
    nfds_t n = 0;
    if (out >= 0) set[n++] = {out, POLLIN, 0};
    if (err >= 0) set[n++] = {err, POLLIN, 0};
    int ready = ::poll(set.data(), n, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      // The child is gone and nothing more is waiting: stop.
      if (ended_at >= 0 || child_ended(proc)) break;
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(set[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got;
      do got = ::read(set[i].fd, buffer.data(), buffer.size());
      while (got < 0 && errno == EINTR);
      const bool is_out = set[i].fd == out;
      if (got <= 0)
        (is_out ? out : err) = -1;
      else
        hand(set[i].fd, got);
    }
  }
}

// Whether a process other than the leader `group` still lives in its group
// (a zombie does not count): /proc's stat of each process names its group.
bool group_has_others(pid_t group) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == group) continue;
    const int fd = ::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::array<char, 1024> stat{};
    const ssize_t got = ::read(fd, stat.data(), stat.size() - 1);
    ::close(fd);
    if (got <= 0) continue;
    // "pid (name) state ppid pgrp ...": the name may hold anything, so the
    // fields are read after its last parenthesis.
    const std::string_view text(stat.data(), size_t(got));
    const size_t paren = text.rfind(')');
    if (paren == std::string_view::npos) continue;
    char state = 0;
    long parent = 0, pgrp = 0;
    if (std::sscanf(stat.data() + paren + 1, " %c %ld %ld", &state, &parent, &pgrp) == 3 && pgrp == group &&
        state != 'Z')
      found = true;
  }
  ::closedir(dir);
  return found;
}

// Waits up to `ns` for the group to hold no live process but its leader.
bool group_emptied_within(pid_t group, int64_t ns) {
  const int64_t until = monotonic_now_ns() + ns;
  const timespec slice{0, 20'000'000};
  while (group_has_others(group)) {
    if (monotonic_now_ns() >= until) return false;
    ::nanosleep(&slice, nullptr);
  }
  return true;
}

// Every pipe end is close-on-exec: the child gets only the three ends that
// are duplicated onto 0, 1 and 2, never a sibling's. No end is 0, 1 or 2 (a
// program started with a standard stream closed has those free): the child
// puts its own streams there, which must not close the gate or the report.
bool make_pipe(std::array<int, 2>& p) {
  if (::pipe2(p.data(), O_CLOEXEC) != 0) return false;
  for (int& fd : p)
    if (fd < 3) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      fd = moved;
    }
  if (p[0] >= 0 && p[1] >= 0) return true;
  close_fd(p[0]);
  close_fd(p[1]);
  return false;
}

// Where the program `name` is, as a shell finds it: a name with a slash as
// it is, else the first executable file of that name in a folder of this
// program's PATH. Empty when there is none.
std::string find_program(const std::string& name) {
  const auto runnable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  while (true) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate = fmt::format("{}/{}", folder.empty() ? "." : folder, name);
    if (runnable(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
}

// What the child does between fork and exec, prepared by the parent: from
// the fork on, the child makes async-signal-safe calls only.
struct Child_Plan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  std::array<int, 3> standard{-1, -1, -1};  // what goes onto 0, 1 and 2; -1: left as it is
  bool combine = false;                     // 2 is a copy of 1
  bool group = false;                       // a process group of its own, led by the child
  int gate = -1;                            // read end: one byte lets the child go on
  int report = -1;                          // write end, close-on-exec: errno of a failed exec
};

[[noreturn]] void run_child(const Child_Plan& plan) {
  if (plan.group) ::setpgid(0, 0);
  for (int fd = 0; fd < 3; ++fd)
    if (plan.standard[size_t(fd)] >= 0) ::dup2(plan.standard[size_t(fd)], fd);
  if (plan.combine) ::dup2(1, 2);
  // An ignored signal stays ignored across exec, and the signal mask is
  // inherited: the program ignores SIGPIPE (a closed standard output must not
  // end it) and blocked every signal around the fork; every child starts as
  // from a shell instead, with every signal's default action and none
  // blocked. The program's handlers never run in the child: the signals stay
  // blocked until their actions are the defaults.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The parent opens the gate once it knows the child (its group); a parent
  // gone before that ends the child before it ran anything.
  char go = 0;
  ssize_t got;
  do got = ::read(plan.gate, &go, 1);
  while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(127);
  // Only 0, 1 and 2 pass into any child, detached ones included: descriptors
  // other libraries opened without close-on-exec must not reach long-lived
  // outside programs. The report's end goes with the exec.
  if (plan.report > 3) ::close_range(3, unsigned(plan.report - 1), 0);
  ::close_range(unsigned(std::max(plan.report, 2) + 1), ~0u, 0);
  ::execve(plan.program, plan.argv, plan.envp);
  const int error = errno;
  std::ignore = ::write(plan.report, &error, sizeof error);
  ::_exit(127);
}

// The exec's outcome, from the report pipe: 0 once the child runs its
// program (or ended before it), else the errno of the failed exec.
int exec_error(int report) {
  int error = 0;
  ssize_t got;
  do got = ::read(report, &error, sizeof error);
  while (got < 0 && errno == EINTR);
  return got == ssize_t(sizeof error) ? error : 0;
}

Process_Result posix_spawn_proc(Context* ctx, const std::vector<std::string>& command, const String_Map& environment,
                                Process_Flags flags) {
  if (command.empty()) return {};
  const std::string program = find_program(command[0]);
  if (program.empty()) return {};
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  String_Map env;
  if (flags.has(Process_Flag::INHERIT_ENVIRONMENT)) env = ctx->environment;
  for (const auto& [key, value] : environment) env.insert_or_assign(key, value);
  std::vector<std::string> env_strings;
  env_strings.reserve(env.size());
  for (const auto& [key, value] : env) env_strings.push_back(fmt::format("{}={}", key, value));
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const bool detached = flags.has(Process_Flag::DETACHED);
  const bool combine = flags.has(Process_Flag::COMBINE_OUTPUT);
  const bool group = flags.has(Process_Flag::OWN_PROCESS_GROUP);
  std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1}, gate{-1, -1}, report{-1, -1};
  auto close_all = [&] {
    for (auto* p : {&in, &out, &err, &gate, &report}) {
      close_fd((*p)[0]);
      close_fd((*p)[1]);
    }
  };
  if (!make_pipe(gate) || !make_pipe(report) ||
      (!detached && (!make_pipe(in) || !make_pipe(out) || (!combine && !make_pipe(err))))) {
    close_all();
    return {};
  }
  Child_Plan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  if (!detached) plan.standard = {in[0], out[1], combine ? -1 : err[1]};
  plan.combine = !detached && combine;
  plan.group = group;
  plan.gate = gate[0];
  plan.report = report[1];

  // No handler of this program may run in the child, nor may this thread
  // take a stop between the fork and the opening of the child's gate.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  if (pid > 0 && group) {
    // The group exists from here on, whichever of the two runs first, and
    // is known to `kill_process_groups_at_once` before the child can run.
    ::setpgid(pid, pid);
    remember_group(pid);
  }
  close_fd(gate[0]);
  close_fd(report[1]);
  if (pid < 0) {
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close_all();
    return {};
  }
  if (group && process_hooks.group_registered != nullptr) process_hooks.group_registered(pid);
  const char go = 1;
  ssize_t opened;
  do opened = ::write(gate[1], &go, 1);
  while (opened < 0 && errno == EINTR);
  close_fd(gate[1]);
  if (opened != 1) {
    // A child killed before the gate opened leaves this thread a SIGPIPE,
    // taken here while it is blocked: the child's end says all.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    const timespec now{0, 0};
    ::sigtimedwait(&pipe_signal, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  const int exec_failed = exec_error(report[0]);
  close_fd(report[0]);
  if (exec_failed != 0) {
    // The child never ran its program; it is collected here.
    if (group) forget_group(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return {};
  }
  if (detached) {
    if (group) forget_group(pid);
    reap_in_background(pid);
    return {nullptr, true};
  }
  auto* proc = new Posix_Process{};
  proc->ctx = ctx;
  proc->pid = pid;
  proc->group = group;
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  proc->fds = {in[1], out[0], err[0]};

  Mount_Request request;
  request.flags = {File_Flag::READ, File_Flag::WRITE};
  request.source = static_cast<void*>(proc);
  Mount* m = mount(ctx, fmt::format("pid:{}", proc->pid), {Mount_Flag::READ, Mount_Flag::WRITE, Mount_Flag::AUTO_UNMOUNT},
                   &process_kind, request);
  if (m != nullptr) {
    proc->stdin_ = stream_open_file_on(ctx, m, "0", {Stream_Flag::WRITE});
    proc->stdout_ = stream_open_file_on(ctx, m, "1", {Stream_Flag::READ});
    if (!combine) proc->stderr_ = stream_open_file_on(ctx, m, "2", {Stream_Flag::READ});
  }
  if (m == nullptr || proc->stdin_ == nullptr || proc->stdout_ == nullptr || (!combine && proc->stderr_ == nullptr)) {
    // An opened stream owns its descriptor; closing the last one removes
    // the mount, which is removed here only when no stream was opened.
    std::array<Stream**, 3> streams{&proc->stdin_, &proc->stdout_, &proc->stderr_};
    bool any_opened = false;
    for (size_t i = 0; i < streams.size(); ++i)
      if (*streams[i] != nullptr) {
        stream_cleanup(*streams[i], false);
        proc->fds[i] = -1;
        any_opened = true;
      }
    for (int32_t& fd : proc->fds) close_fd(fd);
    if (m != nullptr && !any_opened) unmount(ctx, m);
    // The child runs on without its pipes; it is reaped like a detached one.
    if (group) forget_group(pid);
    reap_in_background(proc->pid);
    delete proc;
    return {};
  }
  return {reinterpret_cast<Process*>(proc), true};
}

// The streams that are left and the record go; the child must be reaped.
void release(Posix_Process* proc) {
  if (proc->stdin_ != nullptr) stream_cleanup(proc->stdin_, false);
  if (proc->stdout_ != nullptr) stream_cleanup(proc->stdout_, false);
  if (proc->stderr_ != nullptr) stream_cleanup(proc->stderr_, false);
  delete proc;
}

// Closing standard input first lets a child that reads it to its end go on.
void close_stdin(Posix_Process* proc) {
  if (proc->stdin_ != nullptr) stream_cleanup(proc->stdin_, false);
  proc->stdin_ = nullptr;
}

int64_t posix_join(Process* process) {
  auto* proc = reinterpret_cast<Posix_Process*>(process);
  if (proc == nullptr) return 1;
  close_stdin(proc);
  // What the caller left unread is discarded, so that a child blocked on a
  // full pipe can end.
  if (proc->pid != 0) read_pipes(proc, {}, true);
  int64_t code = 1;
  if (proc->pid != 0) {
    reap(proc, true);
    const int status = proc->wait_status;
    if (proc->wait_failed)
      code = -1;
    else if (WIFEXITED(status))
      code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      code = WTERMSIG(status);
    else
      code = status;
  }
  release(proc);
  return code;
}

Stream* posix_stdin(Process* p) { return reinterpret_cast<Posix_Process*>(p)->stdin_; }
Stream* posix_stdout(Process* p) { return reinterpret_cast<Posix_Process*>(p)->stdout_; }
Stream* posix_stderr(Process* p) { return reinterpret_cast<Posix_Process*>(p)->stderr_; }

Process_Result null_spawn(Context*, const std::vector<std::string>&, const String_Map&, Process_Flags) { return {}; }
// Collects the exit status without waiting, so that `join` after a false
// answer does not block.
bool posix_running(Process* process) {
  auto* proc = reinterpret_cast<Posix_Process*>(process);
  if (proc == nullptr || proc->pid == 0 || proc->reaped) return false;
  return !reap(proc, false);
}

bool posix_terminate(Process* process) {
  auto* proc = reinterpret_cast<Posix_Process*>(process);
  if (proc == nullptr || proc->pid == 0 || proc->reaped) return false;
  return ::kill(proc->group ? -proc->pid : proc->pid, SIGKILL) == 0;
}

int64_t null_join(Process*) { return 1; }
bool null_running(Process*) { return false; }
bool null_terminate(Process*) { return false; }
Stream* null_stream(Process*) { return nullptr; }

}  // namespace

const Mount_Operations process_kind = {
    "process",       process_init,   process_fini,    process_open,     process_close,   process_read_at,
    process_write_at, process_stat,  process_truncate, process_no_file, process_ready,   process_reset,
    process_no_path, process_rename, process_list,    process_no_path,  process_no_path, nullptr,
    nullptr,
};

const Process_Provider posix_process_provider = {
    "posix", posix_spawn_proc, posix_join, posix_terminate, posix_stdin, posix_stdout, posix_stderr, posix_running,
};

const Process_Provider null_process_provider = {
    "null", null_spawn, null_join, null_terminate, null_stream, null_stream, null_stream, null_running,
};

const Process_Provider* process_provider_of(const Context* ctx) {
  return ctx->process_provider != nullptr ? ctx->process_provider : &posix_process_provider;
}

bool process_read_output(const Process_Provider* provider, Process* process, std::string* out) {
  out->clear();
  if (process == nullptr) return false;
  if (provider == &posix_process_provider) {
    read_pipes(reinterpret_cast<Posix_Process*>(process),
               [out](int stream, std::string_view bytes) {
                 if (stream == 1) out->append(bytes);
               },
               false);
    return true;
  }
  Stream* s = provider->stdout_ ? provider->stdout_(process) : nullptr;
  std::optional<std::vector<uint8_t>> bytes = s ? stream_read_all(s) : std::nullopt;
  if (!bytes) return false;
  out->assign(bytes->begin(), bytes->end());
  return true;
}

namespace {

// Cuts what a stream brings into lines for `Process_Follow::line`.
class Line_Splitter {
 public:
  Line_Splitter(const Process_Follow& follow, int stream) : follow_(follow), stream_(stream) {}
  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t end = bytes.find('\n');
      const size_t take = std::min(end == std::string_view::npos ? bytes.size() : end,
                                   Process_Follow::LINE_LIMIT - pending_.size());
      pending_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      const bool ended = !bytes.empty() && bytes.front() == '\n';
      if (ended) bytes.remove_prefix(1);
      if (ended || pending_.size() >= Process_Follow::LINE_LIMIT) hand();
    }
  }
  void finish() {
    if (!pending_.empty()) hand();
  }

 private:
  void hand() {
    if (follow_.line) follow_.line(stream_, pending_);
    pending_.clear();
  }
  const Process_Follow& follow_;
  int stream_;
  std::string pending_;
};

}  // namespace

Process_End process_follow(const Process_Provider* provider, Process* process, const Process_Follow& follow) {
  Line_Splitter out(follow, 1), err(follow, 2);
  if (provider != &posix_process_provider) {
    // No pipes to watch or child to signal: standard output to its end.
    Stream* s = provider->stdout_ != nullptr && process != nullptr ? provider->stdout_(process) : nullptr;
    if (std::optional<std::vector<uint8_t>> bytes = s != nullptr ? stream_read_all(s) : std::nullopt) {
      out.add(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      out.finish();
    }
    return {Process_End::Kind::EXITED, int(provider->join(process))};
  }
  auto* proc = reinterpret_cast<Posix_Process*>(process);
  if (proc == nullptr) return {Process_End::Kind::UNKNOWN, 1};
  close_stdin(proc);
  // The stop: SIGTERM when asked, SIGKILL once the grace is over.
  bool stopping = false, killed = false, rest_ended = false;
  int64_t stop_at = 0;
  const auto watch = [&] {
    if (!stopping && follow.stop && follow.stop()) {
      stopping = true;
      stop_at = monotonic_now_ns();
      signal_child(proc, SIGTERM);
    } else if (stopping && !killed && monotonic_now_ns() - stop_at >= follow.grace_ns) {
      killed = true;
      signal_child(proc, SIGKILL);
    }
  };
  if (proc->pid != 0) {
    read_pipes(
        proc, [&](int stream, std::string_view bytes) { (stream == 1 ? out : err).add(bytes); }, true, watch);
    out.finish();
    err.finish();
    // The pipes may close before the child ends: its end is waited for,
    // still looking for a stop.
    const timespec slice{0, 50'000'000};
    while (!child_ended(proc)) {
      watch();
      ::nanosleep(&slice, nullptr);
    }
    if (stopping) {
      // What the group of a stopped child still holds goes with it.
      signal_child(proc, SIGKILL);
    } else if (proc->group && group_has_others(proc->pid)) {
      // The child has ended; what it left running in its group would
      // outlive the caller's wait for it. Its pipes are let go first, so
      // that none of those processes is held writing to them.
      for (Stream** s : {&proc->stdout_, &proc->stderr_})
        if (*s != nullptr) {
          stream_cleanup(*s, false);
          *s = nullptr;
        }
      rest_ended = true;
      signal_child(proc, SIGTERM);
      if (!group_emptied_within(proc->pid, follow.grace_ns)) {
        signal_child(proc, SIGKILL);
        group_emptied_within(proc->pid, 1'000'000'000);
      }
    }
    reap(proc, true);
  }
  Process_End end;
  const int status = proc->wait_status;
  if (proc->pid == 0)
    end = {Process_End::Kind::UNKNOWN, 1};
  else if (proc->wait_failed)
    end = {Process_End::Kind::UNKNOWN, -1};
  else if (WIFEXITED(status))
    end = {Process_End::Kind::EXITED, WEXITSTATUS(status)};
  else if (WIFSIGNALED(status))
    end = {Process_End::Kind::SIGNALLED, WTERMSIG(status)};
  else
    end = {Process_End::Kind::UNKNOWN, status};
  end.rest_of_group_ended = rest_ended;
  release(proc);
  return end;
}

void kill_process_groups_at_once() {
  for (const std::atomic<pid_t>& slot : g_groups) {
    const pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

Process_Result process_spawn(Context* ctx, const std::vector<std::string>& command, const String_Map& environment,
                             Process_Flags flags) {
  qlog::info("Spawning: {}", command);
  return process_provider_of(ctx)->spawn(ctx, command, environment, flags);
}

}  // namespace qio
