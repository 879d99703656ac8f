#include "flamelux2/export_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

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

// The holder a lock file names: "<process number> <start time>"; a
// process number of 0 when it names none.
struct Holder {
  pid_t pid = 0;
  uint64_t start_time = 0;
};

Holder holder_in(int fd) {
  char text[64] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  long pid = 0;
  const auto [end, error] = std::from_chars(text, text + n, pid);
  if (error != std::errc() || pid <= 0 || pid > 0x3fffffff) return {};
  Holder holder{pid_t(pid), 0};
  const char* p = end;
  while (p < text + n && *p == ' ') ++p;
  std::from_chars(p, text + n, holder.start_time);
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

void write_holder(int fd) {
  const std::string text = fmt::format("{} {}\n", ::getpid(), start_time_of(::getpid()));
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))
    qlog::warn("Could not write the process number into the folder's lock file");
}

// Whether the open file is still the one under the lock's name: a holder
// removes the name before it lets go, so a lock taken on a removed file
// holds nothing.
bool still_named(int fd, const std::string& path) {
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

std::string in_use(std::string_view folder, pid_t holder) {
  if (holder > 0)
    return fmt::format("The output folder {} is in use by another export (process {}); each export needs a folder "
                       "of its own",
                       folder, holder);
  return fmt::format("The output folder {} is in use by another export; each export needs a folder of its own",
                     folder);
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

std::optional<std::string> lock_folder(std::string_view folder, Folder_Lock* lock) {
  unlock_folder(lock);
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
  const auto refuse = [&](std::string text) {
    // A refused run leaves nothing of its own behind.
    for (const std::string& level : made)
      if (::rmdir(level.c_str()) != 0) break;
    return std::optional<std::string>(std::move(text));
  };
  if (std::optional<std::string> problem = folder_problem(dir)) return refuse(cannot_export(folder, *problem));
  const std::string path = fmt::format("{}/{}", dir, EXPORT_LOCK_NAME);
  // A holder that ends between our open and our lock removes the name: a
  // fresh open takes the new file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return refuse(cannot_export(folder, qio::file_error_text(errno)));
    const int error = qio::sys_lock(fd, LOCK_EX | LOCK_NB);
    if (error == 0) {
      if (!still_named(fd, path)) {
        ::close(fd);
        continue;
      }
      write_holder(fd);
      *lock = {path, fd, false, std::move(made)};
      return std::nullopt;
    }
    if (error == EWOULDBLOCK) {
      const pid_t holder = holder_in(fd).pid;
      ::close(fd);
      return refuse(in_use(folder, holder));
    }
    if (error != ENOLCK) {
      ::close(fd);
      return refuse(cannot_export(folder, qio::file_error_text(error)));
    }
    // No locks on this file system: the process the file names holds the
    // folder while it runs.
    const Holder holder = holder_in(fd);
    if (holder.pid != ::getpid() && holder_alive(holder)) {
      ::close(fd);
      return refuse(in_use(folder, holder.pid));
    }
    write_holder(fd);
    *lock = {path, fd, true, std::move(made)};
    return std::nullopt;
  }
  return refuse(cannot_export(folder, "its lock file keeps changing"));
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
