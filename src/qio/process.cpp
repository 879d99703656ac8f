#include "qio/process.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "qio/stream.h"
#include "qts/runtime.h"
#include "qts/sync.h"
#include "qts/thread.h"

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
  bool group = false;                        // the child leads a process group of its own
  std::atomic<pid_t>* group_slot = nullptr;  // its group's slot, until it is reaped
  bool reaped = false;                       // its exit status is collected (`wait_status`, unless `wait_failed`)
  bool wait_failed = false;
  int wait_status = 0;
};

// The groups of children started with OWN_PROCESS_GROUP and not yet reaped,
// for `kill_process_groups_at_once`, which a signal handler calls: chunks of
// slots, each chunk whole before it is linked behind the last one and never
// freed, so that the handler never meets a half-made or a freed chunk. A
// slot holds 0 (free), RESERVED (taken by a spawn whose child has not put
// its id there yet) or a group's id. A group leaves its slot before its
// leader is reaped: until then the leader, a zombie at worst, keeps its id
// from being given to another process, so that a signal to the group can
// reach no stranger.
constexpr pid_t RESERVED = -1;

struct Group_Chunk {
  std::array<std::atomic<pid_t>, 64> slots{};
  std::atomic<Group_Chunk*> next{nullptr};
};

Group_Chunk g_groups;

// How many times `kill_process_groups_at_once` began. A child compares it,
// once its id is in its slot, with what it was before the spawn: a kill
// that began in between may have passed the slot while it was still
// RESERVED, and the child then ends itself before its program runs.
std::atomic<uint64_t> g_group_kills{0};

// A free slot, taken as RESERVED; a new chunk when every slot is taken.
// Null only when no chunk can be allocated.
std::atomic<pid_t>* reserve_group_slot() {
  for (Group_Chunk* chunk = &g_groups;;) {
    for (std::atomic<pid_t>& slot : chunk->slots) {
      pid_t free = 0;
      if (slot.compare_exchange_strong(free, RESERVED)) return &slot;
    }
    Group_Chunk* next = chunk->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      auto* fresh = new (std::nothrow) Group_Chunk;
      if (fresh == nullptr) return nullptr;
      // Another spawn may have linked one first: then that one is used.
      if (chunk->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
        next = fresh;
      else
        delete fresh;
    }
    chunk = next;
  }
}

void release_group_slot(std::atomic<pid_t>*& slot) {
  if (slot != nullptr) slot->store(0);
  slot = nullptr;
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

// Children whose reaping thread could not be started: collected by the
// next reap that can look (each later start of one), so that they do not
// stay zombies for long.
qts::Mutex g_unreaped_lock;
std::vector<pid_t> g_unreaped;

void reap_unreaped() {
  const std::lock_guard<qts::Mutex> hold(g_unreaped_lock);
  std::erase_if(g_unreaped, [](pid_t pid) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    return r != 0;
  });
}

// Nobody joins such a child, so a thread of its own reaps it when it ends: no
// zombie stays behind, and the caller never waits.
void reap_in_background(pid_t pid) {
  reap_unreaped();
  std::thread reaper;
  const int refused = qts::start_thread(&reaper, [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  if (refused == 0) {
    reaper.detach();
    return;
  }
  const std::lock_guard<qts::Mutex> hold(g_unreaped_lock);
  try {
    g_unreaped.push_back(pid);
  } catch (const std::bad_alloc&) {
  }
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

// Waits for the child's end without collecting its status, running `tick`
// at least every tenth of a second. A pidfd of the child wakes the wait
// as it ends; without one (a kernel before 5.3) it looks every 10 ms.
void wait_for_end(const Posix_Process* proc, const std::function<void()>& tick) {
  const int pidfd = proc->reaped || proc->pid == 0 ? -1 : int(::syscall(SYS_pidfd_open, proc->pid, 0));
  while (!child_ended(proc)) {
    tick();
    if (pidfd >= 0) {
      pollfd ended{pidfd, POLLIN, 0};
      ::poll(&ended, 1, 100);
    } else {
      const timespec slice{0, 10'000'000};
      ::nanosleep(&slice, nullptr);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
}

// Collects the child's exit status once it has ended; with `block` waits for
// that. True when collected.
bool reap(Posix_Process* proc, bool block) {
  if (proc->reaped || proc->pid == 0) return proc->reaped;
  if (!block && !child_ended(proc)) return false;
  release_group_slot(proc->group_slot);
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

// The live processes of `group` other than its leader (a zombie does not
// count), added to `found`. Every process is asked its
// group with one getpgid call, and only a member's /proc stat is read, for
// its state and name: a look costs a few microseconds per process of the
// system, not a file read. True when one was found.
bool add_live_members(pid_t group, std::vector<Process_Member>* found) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return false;
  bool any = false;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == group || ::getpgid(pid_t(pid)) != group) continue;
    const int fd = ::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::array<char, 1024> stat{};
    const ssize_t got = ::read(fd, stat.data(), stat.size() - 1);
    ::close(fd);
    if (got <= 0) continue;
    // "pid (name) state ppid pgrp ...": the name may hold anything, so the
    // fields are read after its last parenthesis.
    const std::string_view text(stat.data(), size_t(got));
    const size_t open = text.find('('), paren = text.rfind(')');
    if (open == std::string_view::npos || paren == std::string_view::npos || paren < open) continue;
    char state = 0;
    long pgrp = 0;
    if (std::sscanf(stat.data() + paren + 1, " %c %*d %ld", &state, &pgrp) != 2 || pgrp != group || state == 'Z')
      continue;
    any = true;
    // A process seen again keeps the name of the latest look: one caught
    // between its fork and its exec has its program's name by then.
    std::string name(text.substr(open + 1, paren - open - 1));
    const auto same = [pid](const Process_Member& m) { return m.pid == int(pid); };
    if (const auto seen = std::find_if(found->begin(), found->end(), same); seen != found->end())
      seen->name = std::move(name);
    else
      found->push_back({int(pid), std::move(name)});
  }
  ::closedir(dir);
  return any;
}

// Waits up to `ns` for the group to hold no live process but its leader,
// adding what it finds meanwhile to `found`.
bool group_emptied_within(pid_t group, int64_t ns, std::vector<Process_Member>* found) {
  const int64_t until = monotonic_now_ns() + ns;
  const timespec slice{0, 20'000'000};
  while (add_live_members(group, found)) {
    if (monotonic_now_ns() >= until) return false;
    ::nanosleep(&slice, nullptr);
  }
  return true;
}

// Every pipe end is close-on-exec: the child gets only the three ends that
// are duplicated onto 0, 1 and 2, never a sibling's. No end is 0, 1 or 2 (a
// program started with a standard stream closed has those free): the child
// puts its own streams there, which must not close an end it has yet to
// put in place.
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

// What the child does between its start and its exec, prepared by the
// parent. The child shares this program's memory (CLONE_VM) while the
// spawning thread is suspended (CLONE_VFORK), so no page table is copied,
// however large the program: it runs on a small stack of its own, reads the
// plan, writes only `exec_error` and its group's slot, and makes raw system
// calls only (no allocation, no lock, no sanitizer's interceptor, nothing
// that is not async-signal-safe).
struct Child_Plan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  std::array<int, 3> standard{-1, -1, -1};   // what goes onto 0, 1 and 2; -1: left as it is
  bool combine = false;                      // 2 is a copy of 1
  std::atomic<pid_t>* group_slot = nullptr;  // set: a group of its own, led by the child, its id put here
  uint64_t group_kills = 0;                  // `g_group_kills` before the spawn
  int exec_error = 0;                        // errno of a failed exec
};

// The kernel's record of a signal action (rt_sigaction takes it, not the C
// library's `struct sigaction`).
struct Kernel_Sigaction {
  void (*handler)(int) = SIG_DFL;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  uint64_t mask = 0;
};
constexpr int KERNEL_SIGNALS = 64;

__attribute__((no_sanitize("address", "undefined", "thread"))) int run_child(void* arg) {
  Child_Plan& plan = *static_cast<Child_Plan*>(arg);
  const pid_t self = pid_t(::syscall(SYS_getpid));
  if (plan.group_slot != nullptr) ::syscall(SYS_setpgid, 0, 0);
  for (int fd = 0; fd < 3; ++fd)
    if (plan.standard[size_t(fd)] >= 0) ::syscall(SYS_dup3, plan.standard[size_t(fd)], fd, 0);
  if (plan.combine) ::syscall(SYS_dup3, 1, 2, 0);
  // An ignored signal stays ignored across exec, and the signal mask is
  // inherited: the program ignores SIGPIPE (a closed standard output must not
  // end it) and the spawning thread blocked every signal; every child starts
  // as from a shell instead, with every signal's default action and none
  // blocked. The program's handlers never run in the child, which shares its
  // memory: the signals stay blocked until their actions are the defaults.
  const Kernel_Sigaction default_action;
  for (int signal = 1; signal <= KERNEL_SIGNALS; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP)
      ::syscall(SYS_rt_sigaction, signal, &default_action, nullptr, sizeof default_action.mask);
  if (plan.group_slot != nullptr) {
    // The group is known to `kill_process_groups_at_once` before the
    // program runs; a kill that began since the spawn and may have missed
    // the slot ends the child here, as it would have.
    if (process_hooks.group_made != nullptr) process_hooks.group_made(self);
    plan.group_slot->store(self);
    if (g_group_kills.load() != plan.group_kills) ::syscall(SYS_kill, self, SIGKILL);
    if (process_hooks.group_registered != nullptr) process_hooks.group_registered(self);
  }
  const uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  // Only 0, 1 and 2 pass into any child, detached ones included: descriptors
  // other libraries opened without close-on-exec must not reach long-lived
  // outside programs.
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  ::syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  plan.exec_error = errno != 0 ? errno : ENOEXEC;
  return 127;
}

// The child's stack: a few pages with a guard page below them.
class Child_Stack {
 public:
  static constexpr size_t SIZE = 64 * 1024;
  Child_Stack() {
    void* base =
        ::mmap(nullptr, SIZE + guard(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    ::mprotect(base_, guard(), PROT_NONE);
  }
  ~Child_Stack() {
    if (base_ == nullptr) return;
#if defined(__SANITIZE_ADDRESS__)
    // A hook the child ran may have left its frames marked; the pages may
    // serve another mapping next.
    __asan_unpoison_memory_region(base_ + guard(), SIZE);
#endif
    ::munmap(base_, SIZE + guard());
  }
  Child_Stack(const Child_Stack&) = delete;
  Child_Stack& operator=(const Child_Stack&) = delete;
  bool ok() const { return base_ != nullptr; }
  void* top() const { return base_ + guard() + SIZE; }

 private:
  static size_t guard() { return size_t(::sysconf(_SC_PAGESIZE)); }
  char* base_ = nullptr;
};

Process_Result posix_spawn_proc(Context* ctx, const std::vector<std::string>& command, const String_Map& environment,
                                Process_Flags flags) {
  // A refusal carries its error number.
  const auto refused = [](int error) { return Process_Result{nullptr, false, error}; };
  if (command.empty()) return refused(EINVAL);
  const std::string program = find_program(command[0]);
  if (program.empty()) return refused(ENOENT);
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
  std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1};
  std::atomic<pid_t>* slot = nullptr;
  auto close_all = [&] {
    for (auto* p : {&in, &out, &err}) {
      close_fd((*p)[0]);
      close_fd((*p)[1]);
    }
  };
  if (!detached && (!make_pipe(in) || !make_pipe(out) || (!combine && !make_pipe(err)))) {
    const int error = errno;
    close_all();
    return refused(error);
  }
  if (group && (slot = reserve_group_slot()) == nullptr) {
    qlog::error("Cannot start {}: no memory to follow one more process group", command[0]);
    close_all();
    return refused(ENOMEM);
  }
  Child_Stack stack;
  if (!stack.ok()) {
    release_group_slot(slot);
    close_all();
    return refused(ENOMEM);
  }
  Child_Plan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  if (!detached) plan.standard = {in[0], out[1], combine ? -1 : err[1]};
  plan.combine = !detached && combine;
  plan.group_slot = slot;
  plan.group_kills = g_group_kills.load();

  // No handler of this program may run in the child, which shares its
  // memory, nor may this thread take a signal while it lends it.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  // Returns once the child has run its program or ended.
  const pid_t pid = ::clone(run_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    release_group_slot(slot);
    close_all();
    return refused(clone_error);
  }
  // The child put its id there unless it was ended before; either way the
  // id is its own until it is reaped.
  if (slot != nullptr) slot->store(pid);
  if (plan.exec_error != 0) {
    // The child never ran its program; it is collected here.
    release_group_slot(slot);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return refused(plan.exec_error);
  }
  if (detached) {
    release_group_slot(slot);
    reap_in_background(pid);
    return {nullptr, true};
  }
  auto* proc = new Posix_Process{};
  proc->ctx = ctx;
  proc->pid = pid;
  proc->group = group;
  proc->group_slot = slot;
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
    release_group_slot(proc->group_slot);
    reap_in_background(proc->pid);
    delete proc;
    return refused(EMFILE);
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
  bool stopping = false, killed = false;
  std::vector<Process_Member> rest;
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
    // The pipes may close before the child ends (they do a moment before
    // an ending child becomes a zombie): its end is waited for, still
    // looking for a stop.
    wait_for_end(proc, watch);
    if (stopping) {
      // What the group of a stopped child still holds goes with it.
      signal_child(proc, SIGKILL);
    } else if (std::vector<Process_Member> left; proc->group && add_live_members(proc->pid, &left)) {
      // The child has ended; what it left running in its group would
      // outlive the caller's wait for it. Its pipes are let go first, so
      // that none of those processes is held writing to them.
      for (Stream** s : {&proc->stdout_, &proc->stderr_})
        if (*s != nullptr) {
          stream_cleanup(*s, false);
          *s = nullptr;
        }
      signal_child(proc, SIGTERM);
      if (!group_emptied_within(proc->pid, follow.grace_ns, &left)) {
        signal_child(proc, SIGKILL);
        group_emptied_within(proc->pid, 1'000'000'000, &left);
      }
      std::sort(left.begin(), left.end(),
                [](const Process_Member& a, const Process_Member& b) { return a.pid < b.pid; });
      rest = std::move(left);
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
  end.rest_of_group_ended = !rest.empty();
  end.rest_of_group = std::move(rest);
  release(proc);
  return end;
}

void kill_process_groups_at_once() {
  // Counted first: a child that puts its id in a slot this walk has passed
  // sees the count changed and ends itself.
  g_group_kills.fetch_add(1);
  for (const Group_Chunk* chunk = &g_groups; chunk != nullptr; chunk = chunk->next.load(std::memory_order_acquire))
    for (const std::atomic<pid_t>& slot : chunk->slots) {
      const pid_t group = slot.load();
      if (group > 0) ::kill(-group, SIGKILL);
    }
}

std::string command_in_log(std::string_view command) {
  if (command.size() <= LOGGED_COMMAND_BYTES) return std::string(command);
  // Cut where a character begins, not inside one.
  size_t cut = LOGGED_COMMAND_BYTES;
  while (cut > 0 && (uint8_t(command[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", command.substr(0, cut), command.size());
}

std::string command_in_log(const std::vector<std::string>& command) {
  return command_in_log(std::string_view(fmt::format("{}", command)));
}

std::string process_members_in_words(const std::vector<Process_Member>& members) {
  std::string words;
  for (const Process_Member& m : members) {
    if (!words.empty()) words += ", ";
    words += fmt::format("{} (pid {})", m.name, m.pid);
  }
  return words;
}

Process_Result process_spawn(Context* ctx, const std::vector<std::string>& command, const String_Map& environment,
                             Process_Flags flags) {
  qlog::info("Spawning: {}", command_in_log(command));
  return process_provider_of(ctx)->spawn(ctx, command, environment, flags);
}

}  // namespace qio
