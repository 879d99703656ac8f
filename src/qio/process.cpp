#include "qio/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qio/stream.h"
#include "qts/runtime.h"

namespace qio {

namespace {

struct Posix_Process {
  Context* ctx = nullptr;
  pid_t pid = 0;
  std::array<int32_t, 3> fds{-1, -1, -1};  // our ends: stdin write, stdout read, stderr read
  Stream* stdin_ = nullptr;
  Stream* stdout_ = nullptr;
  Stream* stderr_ = nullptr;
  bool reaped = false;  // `running` already collected the exit status
  int wait_status = 0;
};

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

// Collects the child's exit status when it has ended, without waiting.
bool collect_if_ended(Posix_Process* proc) {
  if (proc->reaped || proc->pid == 0) return proc->reaped;
  pid_t r;
  do r = ::waitpid(proc->pid, &proc->wait_status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  proc->reaped = true;
  if (r < 0) proc->wait_status = 0;
  return true;
}

// Reads the child's output and error pipes together, as far as they go:
// output into `keep` (when not null), error discarded, so that a child that
// fills either pipe never blocks on it. Ends when the output pipe (or, with
// `both`, both pipes) reached its end, or when the child has ended and
// nothing more is waiting: a grandchild that inherited a pipe cannot hold
// the caller for ever.
void read_pipes(Posix_Process* proc, std::string* keep, bool both) {
  int out = proc->fds[1], err = proc->fds[2];
  std::array<char, 65536> buffer;
  while (out >= 0 || (both && err >= 0)) {
    std::array<pollfd, 2> set{};
    nfds_t n = 0;
    if (out >= 0) set[n++] = {out, POLLIN, 0};
    if (err >= 0) set[n++] = {err, POLLIN, 0};
    int ready = ::poll(set.data(), n, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (collect_if_ended(proc)) {
        // The child is gone; take what is already in the pipes, then stop.
        for (int* fd : {&out, &err})
          while (*fd >= 0) {
            pollfd p{*fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            ssize_t got = ::read(*fd, buffer.data(), buffer.size());
            if (got <= 0) break;
            if (fd == &out && keep) keep->append(buffer.data(), size_t(got));
          }
        break;
      }
      continue;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(set[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got;
      do got = ::read(set[i].fd, buffer.data(), buffer.size());
      while (got < 0 && errno == EINTR);
      const bool is_out = set[i].fd == out;
      if (got <= 0) {
        (is_out ? out : err) = -1;
      } else if (is_out && keep) {
        keep->append(buffer.data(), size_t(got));
      }
    }
  }
}

// Every pipe end is close-on-exec: the child gets only the three ends that
// the file actions duplicate onto 0, 1 and 2, never a sibling's.
bool make_pipe(std::array<int, 2>& p) { return ::pipe2(p.data(), O_CLOEXEC) == 0; }

Process_Result posix_spawn_proc(Context* ctx, const std::vector<std::string>& command, const String_Map& environment,
                                Process_Flags flags) {
  if (command.empty()) return {};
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
  std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1};
  auto close_all = [&] {
    for (auto* p : {&in, &out, &err}) {
      close_fd((*p)[0]);
      close_fd((*p)[1]);
    }
  };
  if (!detached) {
    if (!make_pipe(in) || !make_pipe(out) || (!combine && !make_pipe(err))) {
      close_all();
      return {};
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!detached) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (combine)
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  // Only 0, 1 and 2 pass into any child, detached ones included: descriptors
  // other libraries opened without close-on-exec must not reach long-lived
  // outside programs. Last, once the pipes sit on 0, 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  auto* proc = new Posix_Process{};
  proc->ctx = ctx;
  // An ignored signal stays ignored across exec, and the signal mask is
  // inherited: the program ignores SIGPIPE (a closed standard output must not
  // end it) and its threads may block signals; every child starts as from a
  // shell instead, with every signal's default action and none blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawnp(&proc->pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close_all();
    delete proc;
    return {};
  }
  if (detached) {
    reap_in_background(proc->pid);
    delete proc;
    return {nullptr, true};
  }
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
    reap_in_background(proc->pid);
    delete proc;
    return {};
  }
  return {reinterpret_cast<Process*>(proc), true};
}

int64_t posix_join(Process* process) {
  auto* proc = reinterpret_cast<Posix_Process*>(process);
  if (proc == nullptr) return 1;
  if (proc->stdin_ != nullptr) stream_cleanup(proc->stdin_, false);
  proc->stdin_ = nullptr;
  // What the caller left unread is discarded, so that a child blocked on a
  // full pipe can end.
  if (proc->pid != 0) read_pipes(proc, nullptr, true);
  int64_t code = 1;
  if (proc->pid != 0) {
    int status = proc->wait_status;
    pid_t r = proc->pid;
    if (!proc->reaped) {
      do r = ::waitpid(proc->pid, &status, 0);
      while (r < 0 && errno == EINTR);
    }
    if (r < 0)
      code = -1;
    else if (WIFEXITED(status))
      code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      code = WTERMSIG(status);
    else
      code = status;
  }
  if (proc->stdout_ != nullptr) stream_cleanup(proc->stdout_, false);
  if (proc->stderr_ != nullptr) stream_cleanup(proc->stderr_, false);
  delete proc;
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
  return !collect_if_ended(proc);
}

bool posix_terminate(Process* process) {
  auto* proc = reinterpret_cast<Posix_Process*>(process);
  if (proc == nullptr || proc->pid == 0 || proc->reaped) return false;
  return ::kill(proc->pid, SIGKILL) == 0;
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
    read_pipes(reinterpret_cast<Posix_Process*>(process), out, false);
    return true;
  }
  Stream* s = provider->stdout_ ? provider->stdout_(process) : nullptr;
  std::optional<std::vector<uint8_t>> bytes = s ? stream_read_all(s) : std::nullopt;
  if (!bytes) return false;
  out->assign(bytes->begin(), bytes->end());
  return true;
}

Process_Result process_spawn(Context* ctx, const std::vector<std::string>& command, const String_Map& environment,
                             Process_Flags flags) {
  qlog::info("Spawning: {}", command);
  return process_provider_of(ctx)->spawn(ctx, command, environment, flags);
}

}  // namespace qio
