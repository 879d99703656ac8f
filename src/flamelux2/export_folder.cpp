#include "flamelux2/export_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "qio/context.h"
#include "qio/filesystem.h"
#include "qts/runtime.h"

namespace flamelux2 {

Folder_Lock_Hooks folder_lock_hooks;

namespace {

Folder_Lock g_export_folder;

int call_flock(int fd, int operation) {
  return folder_lock_hooks.flock != nullptr ? folder_lock_hooks.flock(fd, operation) : ::flock(fd, operation);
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

// The process number a lock file names; 0 when it names none.
pid_t pid_in(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  const auto [end, error] = std::from_chars(text, text + n, pid);
  return error == std::errc() && pid > 0 && pid <= 0x3fffffff ? pid_t(pid) : 0;
}

bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

void write_pid(int fd) {
  const std::string text = fmt::format("{}\n", ::getpid());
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

std::optional<std::string> lock_folder(std::string_view folder, Folder_Lock* lock) {
  unlock_folder(lock);
  const std::string dir(folder);
  std::vector<std::string> made;
  for (std::string level = dir; !level.empty() && level != "/";) {
    struct stat st {};
    if (::stat(level.c_str(), &st) == 0 || errno != ENOENT) break;
    made.push_back(level);
    const size_t slash = level.find_last_of('/');
    if (slash == std::string::npos) break;
    level.resize(slash);
  }
  qio::make_directories(&qio::g_ctx, dir);
  if (std::optional<std::string> problem = folder_problem(dir)) return cannot_export(folder, *problem);
  const std::string path = fmt::format("{}/{}", dir, EXPORT_LOCK_NAME);
  // A holder that ends between our open and our lock removes the name: a
  // fresh open takes the new file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return cannot_export(folder, qio::file_error_text(errno));
    if (call_flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (!still_named(fd, path)) {
        ::close(fd);
        continue;
      }
      write_pid(fd);
      *lock = {path, fd, false, std::move(made)};
      return std::nullopt;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) {
      const pid_t holder = pid_in(fd);
      ::close(fd);
      return in_use(folder, holder);
    }
    if (error != ENOLCK && error != EOPNOTSUPP && error != ENOTSUP) {
      ::close(fd);
      return cannot_export(folder, qio::file_error_text(error));
    }
    // No locks on this file system: the process the file names holds the
    // folder while it runs.
    const pid_t holder = pid_in(fd);
    if (holder != ::getpid() && process_alive(holder)) {
      ::close(fd);
      return in_use(folder, holder);
    }
    write_pid(fd);
    *lock = {path, fd, true, std::move(made)};
    return std::nullopt;
  }
  return cannot_export(folder, "its lock file keeps changing");
}

void unlock_folder(Folder_Lock* lock) {
  if (lock->fd < 0) return;
  // The name goes first, while the folder is still held, so that nobody
  // takes a lock on a file that is about to lose its name.
  if (still_named(lock->fd, lock->path) && (!lock->pid_only || pid_in(lock->fd) == ::getpid()))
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
  if (!error) qlog::info("Holding the output folder {} for this export", *folder);
  return error;
}

void release_export_folder() { unlock_folder(&g_export_folder); }

}  // namespace flamelux2
