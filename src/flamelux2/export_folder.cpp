#include "flamelux2/export_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/kinds.h"
#include "qts/runtime.h"

namespace flamelux2 {

namespace {

Folder_Lock g_export_folder;

// The hold's names as plain bytes, for an end inside a signal handler: the
// lock file's, then the folders it made, deepest first, each ending in a
// zero byte; none while nothing is held.
std::array<char, 1 << 16> g_names_at_once{};
std::atomic<size_t> g_names_at_once_size{0};

void keep_names_at_once(const Folder_Lock& lock) {
  size_t size = 0;
  const auto add = [&](const std::string& name) {
    if (size + name.size() + 1 > g_names_at_once.size()) return false;
    std::memcpy(g_names_at_once.data() + size, name.c_str(), name.size() + 1);
    size += name.size() + 1;
    return true;
  };
  if (!add(lock.path)) return;
  for (const std::string& level : lock.made)
    if (!add(level)) break;
  g_names_at_once_size.store(size);
}

std::string cannot_export(std::string_view folder, std::string_view reason) {
  return fmt::format("Cannot export into {}: {}", folder, reason);
}

// Why files cannot be made in the folder, if they cannot: it is missing (a
// part of its path is a file, its name is too long), it is no folder, or its
// permission bits forbid writing (held to the superuser too, whom they would
// not stop, so that the export does not fail at its first file instead).
std::optional<std::string> folder_problem(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return qio::file_error_text(errno);
  if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
  const bool writable = ::geteuid() == 0 ? (st.st_mode & 0222) != 0
                                         : ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (!writable) return std::string("the folder is read-only");
  return std::nullopt;
}

// When a process started, in clock ticks since the boot (the 22nd field of
// /proc/<pid>/stat); 0 when it is unknown (no such process).
uint64_t start_time_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const size_t name_end = stat.rfind(')');  // the name may hold spaces and brackets
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  uint64_t ticks = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  return error == std::errc() ? ticks : 0;
}

// This machine as a lock file names it: its host name and the kernel's boot
// id, which tells apart two boots of one host and two machines that share a
// name. Empty when the system does not say.
std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  std::string text(name.data());
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  in >> id;
  return id;
}

// The holder a lock file names: "<process number> <start time> <boot id>
// <host>", or as the previous version wrote it, "<process number> <start
// time>" (a holder of this host). A process number of 0 when it names none
// that can be read.
struct Holder {
  pid_t pid = 0;
  uint64_t start_time = 0;
  bool names_machine = false;  // boot id and host given
  std::string boot;
  std::string host;
};

Holder holder_in(int fd) {
  char text[512] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  std::istringstream fields(std::string(text, size_t(n)));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  if (words.empty() || words.size() == 3 || words.size() > 4) return {};
  long pid = 0;
  const auto [end, error] = std::from_chars(words[0].data(), words[0].data() + words[0].size(), pid);
  if (error != std::errc() || end != words[0].data() + words[0].size() || pid <= 0 || pid > 0x3fffffff) return {};
  Holder holder{pid_t(pid), 0, false, {}, {}};
  if (words.size() >= 2) std::from_chars(words[1].data(), words[1].data() + words[1].size(), holder.start_time);
  if (words.size() == 4) {
    holder.names_machine = true;
    holder.boot = words[2];
    holder.host = words[3];
  }
  return holder;
}

// Whether the holder still runs: the process of that number is the one that
// wrote the file (it started when the file says), not a process that took
// the number since. A file without a start time is judged by the program
// the process runs.
bool holder_alive(const Holder& holder) {
  if (holder.pid <= 0 || (::kill(holder.pid, 0) != 0 && errno != EPERM)) return false;
  if (holder.start_time != 0) return start_time_of(holder.pid) == holder.start_time;
  std::array<char, 4096> theirs{}, ours{};
  const ssize_t a = ::readlink(fmt::format("/proc/{}/exe", holder.pid).c_str(), theirs.data(), theirs.size() - 1);
  const ssize_t b = ::readlink("/proc/self/exe", ours.data(), ours.size() - 1);
  if (a < 0 || b < 0) return true;  // cannot be told apart: it may be an export
  return std::string_view(theirs.data(), size_t(a)) == std::string_view(ours.data(), size_t(b));
}

// What this process writes into its lock file.
std::string holder_record() {
  const std::string boot = boot_id(), host = host_name();
  return fmt::format("{} {} {} {}\n", ::getpid(), start_time_of(::getpid()), boot.empty() ? "-" : boot,
                     host.empty() ? "-" : host);
}

// Whether the open file is still the one under the lock's name: a holder
// removes the name before it lets go, so a lock taken on a removed file
// holds nothing.
bool still_named(int fd, const std::string& path) {
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

bool same_file(int fd, const std::string& path) { return still_named(fd, path); }

std::string in_use(std::string_view folder, pid_t holder) {
  if (holder > 0)
    return fmt::format("The output folder {} is in use by another export (process {}); each export needs a folder "
                       "of its own",
                       folder, holder);
  return fmt::format("The output folder {} is in use by another export; each export needs a folder of its own",
                     folder);
}

// How the lock file found in the folder is judged. Only a holder of this
// host can be seen to have ended: one of this boot whose process is gone,
// or one of an earlier boot, whose processes all are. A file of an earlier
// boot stands for one only where no other machine reaches the folder (a
// local file system), or where the file's own lock was granted (the lock
// service of a shared one answers for every machine): elsewhere another
// machine of this host's name may hold it. A file of another host, and one
// that names nobody readable, hold the folder until the user removes it.
enum class Verdict : uint8_t { Stale, Stale_Earlier_Boot, Held_Here, Held_Elsewhere, Unjudged };

Verdict judge(const Holder& holder, bool shared, bool lock_granted) {
  if (holder.pid <= 0) return Verdict::Unjudged;
  if (holder.names_machine) {
    const std::string boot = boot_id(), host = host_name();
    if (boot.empty() || host.empty() || holder.host != host) return Verdict::Held_Elsewhere;
    if (holder.boot != boot) return !shared || lock_granted ? Verdict::Stale_Earlier_Boot : Verdict::Held_Elsewhere;
  }
  return holder_alive(holder) ? Verdict::Held_Here : Verdict::Stale;
}

std::string held_elsewhere(std::string_view folder, const Holder& holder, const std::string& path) {
  const std::string where = holder.host == host_name()
                                ? fmt::format("of host {} in another boot (or of another machine of that name)",
                                              holder.host)
                                : fmt::format("of host {}", holder.host);
  return fmt::format("The output folder {} is in use by another export (process {} {}), which this host cannot "
                     "see; each export needs a folder of its own. If that export has ended, remove {} and start "
                     "again",
                     folder, holder.pid, where, path);
}

std::string unjudged(std::string_view folder, const std::string& path) {
  return fmt::format("The output folder {} holds a lock file that names no export this host can judge; each export "
                     "needs a folder of its own. If no export runs into the folder, remove {} and start again",
                     folder, path);
}

// Whether a link that failed with `error` says that the file system makes
// no second names (vfat and exFAT answer EPERM, FUSE mounts of object
// stores ENOTSUP), rather than that the name is taken or cannot be made.
bool links_unsupported(int error) { return error == EPERM || error == ENOTSUP; }

// Puts the file moved aside back under the lock's name, unless a job took
// the name meanwhile: by a link where the file system makes them, else by a
// rename that replaces nothing.
bool put_back(const std::string& aside, const std::string& path) {
  const int linked = qio::sys_link(aside.c_str(), path.c_str());
  if (linked == 0) return true;
  if (!links_unsupported(linked)) return false;
  return ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
}

// A job that made the lock's name by an exclusive create writes its record
// just after: a file found empty may be one of those. It is looked at again
// for this long (in pauses of a millisecond) before it counts as naming
// nobody.
constexpr int EMPTY_LOCK_PAUSES = 1000;

void pause_a_millisecond() {
  const timespec pause{0, 1'000'000};
  ::nanosleep(&pause, nullptr);
}

// Locks the lock file a job has just made by an exclusive create. A job
// that found the name meanwhile may hold the file's lock for as long as it
// looks at the file, which is short: it is waited for, a bounded while.
int lock_made_file(int fd) {
  int locked = qio::sys_lock(fd, LOCK_EX | LOCK_NB);
  for (int pause = 0; locked == EWOULDBLOCK && pause < EMPTY_LOCK_PAUSES; ++pause) {
    pause_a_millisecond();
    locked = qio::sys_lock(fd, LOCK_EX | LOCK_NB);
  }
  return locked;
}

// A name beside the lock file that nobody else takes: "<lock>.<16 hex
// digits>.<suffix>".
std::string unique_beside(const std::string& path, std::string_view suffix) {
  static std::atomic<uint64_t> counter{0};
  std::random_device device;
  const uint64_t mixed = (uint64_t(device()) << 32 | device()) ^ (uint64_t(::getpid()) << 20) ^
                         (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  return fmt::format("{}.{:016x}.{}", path, mixed, suffix);
}

}  // namespace

std::optional<std::string> export_folder_problem(std::string_view folder) {
  // The folder that will be written: the one named, or where it does not
  // exist yet, the nearest folder above it, in which it would be made.
  std::string level(folder);
  while (true) {
    struct stat st {};
    if (::stat(level.c_str(), &st) == 0 || (errno != ENOENT && errno != ENAMETOOLONG)) break;
    const size_t slash = level.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
      level = slash == 0 ? "/" : ".";
      break;
    }
    level.resize(slash);
  }
  if (level == folder) return folder_problem(level);
  struct stat st {};
  if (::stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;  // told once made
  if (std::optional<std::string> problem = folder_problem(level))
    return fmt::format("{} ({})", *problem, level);
  return std::nullopt;
}

void (*g_folder_made_hook)(std::string_view folder) = nullptr;

namespace {

std::optional<std::string> lock_folder_in(std::string_view folder, Folder_Lock* lock) {
  const std::string dir(folder);
  if (std::optional<std::string> problem = export_folder_problem(dir)) return cannot_export(folder, *problem);
  // The folders missing now, outermost first: those the lock makes.
  std::vector<std::string> missing;
  for (size_t slash = dir.find('/', 1); ; slash = dir.find('/', slash + 1)) {
    const std::string level = slash == std::string::npos ? dir : dir.substr(0, slash);
    struct stat st {};
    if (!level.empty() && ::stat(level.c_str(), &st) != 0 && (errno == ENOENT || errno == ENAMETOOLONG))
      missing.push_back(level);
    if (slash == std::string::npos) break;
  }
  qio::make_directories(&qio::g_ctx, dir);
  std::vector<std::string> made;
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    struct stat st {};
    if (::stat(level->c_str(), &st) == 0) made.push_back(*level);
  }
  if (g_folder_made_hook != nullptr) g_folder_made_hook(dir);
  const auto refuse = [&](std::string text) {
    // A refused run leaves nothing of its own behind.
    for (const std::string& level : made)
      if (::rmdir(level.c_str()) != 0) break;
    return std::optional<std::string>(std::move(text));
  };
  if (std::optional<std::string> problem = folder_problem(dir)) return refuse(cannot_export(folder, *problem));
  const std::string path = fmt::format("{}/{}", dir, EXPORT_LOCK_NAME);
  const std::string record = holder_record();
  // The lock file comes into being whole and at once where the file system
  // makes second names: this process's file, written under a name of its
  // own, is linked to the lock's name, which fails when the name is taken,
  // on a shared file system too. Where it makes none (vfat, exFAT, FUSE
  // mounts of object stores), the lock file itself is made by an exclusive
  // create, which fails the same way, and written just after. Its flock,
  // where the file system keeps them, tells a holder that ended from one
  // that runs whatever the file says.
  bool by_link = true;
  int taking_over = 0;
  int empty_seen = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (by_link) {
      const std::string own = unique_beside(path, "tmp");
      const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // another job's name: draw again
      if (fd < 0) return refuse(cannot_export(folder, qio::file_error_text(errno)));
      const auto drop_own = [&] {
        ::unlink(own.c_str());
        ::close(fd);
      };
      const int own_lock = qio::sys_lock(fd, LOCK_EX | LOCK_NB);
      if (own_lock != 0 && own_lock != ENOLCK) {
        drop_own();
        return refuse(cannot_export(folder, qio::file_error_text(own_lock)));
      }
      if (::pwrite(fd, record.data(), record.size(), 0) != ssize_t(record.size())) {
        const int error = errno;
        drop_own();
        return refuse(cannot_export(folder, qio::file_error_text(error)));
      }
      const int linked = qio::sys_link(own.c_str(), path.c_str());
      // A shared file system may answer a link that was made with an error
      // (its reply lost): the name then is this file all the same.
      if (linked == 0 || (linked != EEXIST && same_file(fd, path))) {
        ::unlink(own.c_str());
        *lock = {path, fd, own_lock == ENOLCK, std::move(made)};
        return std::nullopt;
      }
      drop_own();
      if (links_unsupported(linked)) {
        by_link = false;
        --attempt;
        continue;
      }
      if (linked != EEXIST) return refuse(cannot_export(folder, qio::file_error_text(linked)));
    } else {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const auto drop_made = [&](int error) {
          ::unlink(path.c_str());
          ::close(fd);
          return refuse(cannot_export(folder, qio::file_error_text(error)));
        };
        const int own_lock = lock_made_file(fd);
        if (own_lock != 0 && own_lock != ENOLCK) return drop_made(own_lock);
        if (::pwrite(fd, record.data(), record.size(), 0) != ssize_t(record.size())) return drop_made(errno);
        *lock = {path, fd, own_lock == ENOLCK, std::move(made)};
        return std::nullopt;
      }
      if (errno != EEXIST) return refuse(cannot_export(folder, qio::file_error_text(errno)));
    }

    // The name is taken: by a holder that runs, or by one that ended.
    const int theirs = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (theirs < 0) {
      if (errno == ENOENT) continue;  // let go meanwhile
      return refuse(cannot_export(folder, qio::file_error_text(errno)));
    }
    const int their_lock = qio::sys_lock(theirs, LOCK_EX | LOCK_NB);
    struct stat their_file {};
    if (::fstat(theirs, &their_file) == 0 && their_file.st_size == 0 && empty_seen < EMPTY_LOCK_PAUSES) {
      // Made this moment by a job that has yet to write it: its lock is let
      // go (the job waits for it) and the file looked at again.
      ::close(theirs);
      ++empty_seen;
      --attempt;
      pause_a_millisecond();
      continue;
    }
    const Holder holder = holder_in(theirs);
    const bool shared = qio::sys_shared_file_system(theirs);
    if (their_lock == EWOULDBLOCK) {
      ::close(theirs);
      // A file of a holder that ended, locked: another job is taking it
      // over this moment. Its own file comes next.
      const Verdict verdict = judge(holder, shared, false);
      if ((verdict == Verdict::Stale || verdict == Verdict::Stale_Earlier_Boot) && ++taking_over < 10000) {
        --attempt;
        sched_yield();
        continue;
      }
      return refuse(in_use(folder, holder.pid));
    }
    if (their_lock != 0 && their_lock != ENOLCK) {
      ::close(theirs);
      return refuse(cannot_export(folder, qio::file_error_text(their_lock)));
    }
    const Verdict verdict = judge(holder, shared, their_lock == 0);
    switch (verdict) {
      case Verdict::Held_Here:
        ::close(theirs);
        return refuse(in_use(folder, holder.pid));
      case Verdict::Held_Elsewhere:
        ::close(theirs);
        return refuse(held_elsewhere(folder, holder, path));
      case Verdict::Unjudged:
        ::close(theirs);
        return refuse(unjudged(folder, path));
      case Verdict::Stale:
      case Verdict::Stale_Earlier_Boot: break;
    }
    // Taken over: the stale file is moved aside, then the next attempt makes
    // this process's own. Whatever was moved aside that is not the file
    // judged (a job that took the name meanwhile) goes back at once. The log
    // says so afterwards, not to widen the moment between the judging and
    // the move.
    // Judging takes a while (the holder's process is looked up): a job that
    // took the file over meanwhile has its own under the name by now, which
    // is judged afresh rather than moved aside.
    if (!same_file(theirs, path)) {
      ::close(theirs);
      if (++taking_over < 10000) --attempt;
      continue;
    }
    const std::string aside = unique_beside(path, "stale");
    bool took_over = false;
    if (::rename(path.c_str(), aside.c_str()) == 0) {
      took_over = same_file(theirs, aside);
      if (!took_over && !put_back(aside, path))
        qlog::warn("Could not put back the lock file of the export that took {} meanwhile", folder);
      ::unlink(aside.c_str());
    }
    ::close(theirs);
    if (took_over && verdict == Verdict::Stale)
      qlog::info("Took over the lock file {} of process {}, which has ended", path, holder.pid);
    if (took_over && verdict == Verdict::Stale_Earlier_Boot)
      qlog::info("Took over the lock file {} of process {} of an earlier boot of this host, which no longer runs",
                 path, holder.pid);
  }
  return refuse(cannot_export(folder, "its lock file keeps changing"));
}

}  // namespace

std::optional<std::string> lock_folder(std::string_view folder, Folder_Lock* lock) {
  unlock_folder(lock);
  std::string dir(folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A folder still to be made is made whole, the lock in it, under a name of
  // its own beside it, and then given its name, which fails when the folder
  // appeared meanwhile: a folder shows only once the job that made it holds
  // it, so a job that did not win leaves no folder of its own behind (nor
  // one the winner would not know it may remove).
  struct stat st {};
  if (!dir.empty() && dir != "/" && ::stat(dir.c_str(), &st) != 0 && errno == ENOENT && !export_folder_problem(dir)) {
    const std::string making = unique_beside(dir, "making");
    Folder_Lock inner;
    if (!lock_folder_in(making, &inner)) {
      int moved = ::renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
      // Without the flag, a folder that holds files is not replaced either.
      if (moved == EINVAL || moved == ENOSYS) moved = ::rename(making.c_str(), dir.c_str()) == 0 ? 0 : errno;
      if (moved == 0) {
        inner.path = fmt::format("{}/{}", dir, EXPORT_LOCK_NAME);
        for (std::string& level : inner.made)
          if (level == making) level = dir;
        *lock = std::move(inner);
        return std::nullopt;
      }
      // Made meanwhile by another job, or a file system that renames no
      // folders: this one goes, and the folder is held where it stands.
      unlock_folder(&inner);
    }
  }
  return lock_folder_in(dir, lock);
}

void unlock_folder(Folder_Lock* lock) {
  if (lock->fd < 0) return;
  // The name goes first, while the folder is still held, so that nobody
  // takes a lock on a file that is about to lose its name.
  if (still_named(lock->fd, lock->path) && (!lock->pid_only || holder_in(lock->fd).pid == ::getpid()))
    ::unlink(lock->path.c_str());
  ::close(lock->fd);
  for (const std::string& level : lock->made)
    if (::rmdir(level.c_str()) != 0) break;  // it holds files now
  *lock = {};
}

std::optional<std::string> claim_export_folder(Args args) {
  if (!args_export(args) || args_convert_to_read_only(args)) return std::nullopt;
  const std::optional<std::string_view> folder = args_export_folder(args);
  if (!folder || folder->empty()) return std::nullopt;  // the export reports it
  std::string host(*folder);
  // A mount's name ("exe://out") is held through the host folder it names.
  if (host.find("://") != std::string::npos) {
    qio::make_directories(&qio::g_ctx, host);
    std::optional<std::string> named = qio::path_absname(host);
    if (!named || named->find("://") != std::string::npos) return std::nullopt;
    host = std::move(*named);
  }
  std::optional<std::string> error = lock_folder(host, &g_export_folder);
  if (!error) {
    keep_names_at_once(g_export_folder);
    qlog::info("Holding the output folder {} for this export", *folder);
  }
  return error;
}

void release_export_folder() {
  g_names_at_once_size.store(0);
  unlock_folder(&g_export_folder);
}

void release_export_folder_at_once() {
  const size_t size = g_names_at_once_size.exchange(0);
  if (size == 0) return;
  const char* name = g_names_at_once.data();
  ::unlink(name);  // the process ends holding it: nobody else can have taken the name
  for (name += std::strlen(name) + 1; name < g_names_at_once.data() + size; name += std::strlen(name) + 1)
    if (::rmdir(name) != 0) break;  // it holds files
}

}  // namespace flamelux2
