#include "qio/filesystem.h"

#include <dirent.h>
#include <sys/random.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qio/stream_private.h"
#include "qts/runtime.h"

namespace qio {

void (*g_folder_sweep_hook)(std::string_view folder) = nullptr;

namespace {

template <typename Call>
bool under_lock(Mount* m, Call call) {
  Mount_Private* mp = mount_private(m);
  mp->lock.lock();
  bool ok = call();
  mp->lock.unlock();
  return ok;
}

void sync_parent_directory(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The name of a save's temporary file beside `target`: "<name>.<16 hex>.tmp".
constexpr size_t TEMPORARY_HEX_DIGITS = 16;

// The name a temporary "<name>.<16 hex digits>.tmp" stands in for, or
// nothing when the entry is no such temporary.
std::optional<std::string_view> temporary_stands_for(std::string_view entry) {
  constexpr std::string_view SUFFIX = ".tmp";
  constexpr size_t TAIL = 1 + TEMPORARY_HEX_DIGITS + SUFFIX.size();
  if (entry.size() <= TAIL || !entry.ends_with(SUFFIX) || entry[entry.size() - TAIL] != '.') return std::nullopt;
  const std::string_view hex = entry.substr(entry.size() - TAIL + 1, TEMPORARY_HEX_DIGITS);
  if (!std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return entry.substr(0, entry.size() - TAIL);
}

std::pair<std::string, std::string> split_directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The temporaries found in each folder this process writes into, by the
// name they stand in for. A folder is read once per run, before this
// process makes its first temporary there: a sequence of frames costs one
// reading of its folder, and no temporary of this process is ever among
// those found. Each folder has a lock of its own, held while it is read and
// swept, so that a slow or hung folder holds up only the writers into it;
// the lock of the table is held only to find a folder's entry.
struct Folder_Sweep {
  qts::Mutex lock;
  bool read = false;
  std::unordered_map<std::string, std::vector<std::string>> found;
};

struct Stale_Sweep {
  qts::Mutex lock;
  std::unordered_map<std::string, std::unique_ptr<Folder_Sweep>> folders;
};

Stale_Sweep& stale_sweep() {
  static Stale_Sweep sweep;
  return sweep;
}

Folder_Sweep& folder_sweep(const std::string& dir) {
  Stale_Sweep& sweep = stale_sweep();
  const std::lock_guard<qts::Mutex> hold(sweep.lock);
  std::unique_ptr<Folder_Sweep>& folder = sweep.folders[dir];
  if (folder == nullptr) folder = std::make_unique<Folder_Sweep>();
  return *folder;  // entries are never removed: the reference stays good
}

// A save killed before its rename leaves its temporary file behind; the
// first save of the same file in a run removes those it can prove stale:
// regular files of exactly that name pattern whose writer's lock is free.
// One still being written (by another process) holds its lock; one on a file
// system without locks cannot be proven stale and stays.
void remove_stale_temporaries(const std::string& target) {
  const auto [dir, name] = split_directory(target);
  Folder_Sweep& folder = folder_sweep(dir);
  const std::lock_guard<qts::Mutex> hold(folder.lock);
  if (!folder.read) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;  // read once it exists
    folder.read = true;
    if (g_folder_sweep_hook != nullptr) g_folder_sweep_hook(dir);
    while (const dirent* e = ::readdir(d))
      if (const std::optional<std::string_view> of = temporary_stands_for(e->d_name))
        folder.found[std::string(*of)].emplace_back(e->d_name);
    ::closedir(d);
  }
  const auto entries = folder.found.find(name);
  if (entries == folder.found.end()) return;
  const std::vector<std::string> candidates = std::move(entries->second);
  folder.found.erase(entries);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  for (const std::string& entry : candidates) {
    const int fd = ::openat(dfd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (sys_lock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (::unlinkat(dfd, entry.c_str(), 0) == 0)
        qlog::info("Removed the temporary file of an unfinished save: {}/{}", dir, entry);
    }
    ::close(fd);
  }
  ::close(dfd);
}

// The file a save replaces: the end of a chain of symbolic links, so that a
// link stays a link and its target gets the new content; the name itself
// when it is no link or does not exist yet. Nothing for a loop of links.
std::optional<std::string> final_link_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(size_t(PATH_MAX), '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) return std::nullopt;
    link.resize(size_t(n));
    path = link.starts_with('/') ? link : split_directory(path).first + "/" + link;
  }
  return std::nullopt;
}

// Why an existing file must not be replaced, if it must not: it is no
// regular file, its permissions forbid writing (the superuser, whom the
// permissions do not stop, is held to the write bits too), or it has other
// names (hard links), which a replacement would leave with the old content.
// Why a file cannot be replaced, and the system's error that stands for it.
struct Refusal {
  std::string text;
  int error = 0;
};

std::optional<Refusal> replace_refusal(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return std::nullopt;  // a new file
  if (S_ISDIR(st.st_mode)) return Refusal{"a folder is in the way", EISDIR};
  if (!S_ISREG(st.st_mode)) return Refusal{"it is not a regular file", EINVAL};
  const bool writable = ::geteuid() == 0
                            ? (st.st_mode & 0222) != 0
                            : ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
  if (!writable) return Refusal{"the file is read-only", EACCES};
  if (st.st_nlink > 1)
    return Refusal{fmt::format("the file has {} hard links, whose other names would keep the old content", st.st_nlink),
                   EMLINK};
  return std::nullopt;
}

}  // namespace

std::optional<Replacement> prepare_replacement(const std::string& path, bool host, std::string* reason) {
  std::string target = path;
  if (host) {
    std::optional<std::string> resolved = final_link_target(path);
    if (!resolved) {
      qlog::error("Could not save {}: too many levels of symbolic links", path);
      *reason = "too many levels of symbolic links";
      return std::nullopt;
    }
    target = std::move(*resolved);
    if (std::optional<Refusal> refusal = replace_refusal(target)) {
      qlog::error("Could not save {}: {}", path, refusal->text);
      *reason = refusal->text;
      note_host_error(refusal->error);  // what a writer of the file reports
      return std::nullopt;
    }
    remove_stale_temporaries(target);
  }
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) return std::nullopt;
  std::string sibling = fmt::format("{}.{:016x}.tmp", target, r);
  return Replacement{std::move(target), std::move(sibling)};
}

bool settle_replacement(Mount* sys, File* sibling_file, const std::string& target, bool host) {
  if (host) {
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && ::fchmod(sys_descriptor(sibling_file), st.st_mode & 07777) != 0)
      return false;
  }
  return call_flush(sys, sibling_file);
}

bool install_replacement(Mount* sys, const Replacement& r, bool host, int* error) {
  errno = 0;
  if (under_lock(sys, [&] { return call_rename(sys, r.sibling, r.target); })) {
    // The rename itself lives in the directory: until the directory reaches
    // the disk, a crash may bring back the old name.
    if (host) sync_parent_directory(r.target);
    return true;
  }
  *error = errno;
  under_lock(sys, [&] { return call_remove(sys, r.sibling); });
  return false;
}

Stream* open_replacement(Context* ctx, Mount* sys, const std::string& path, std::string* reason) {
  const bool host = mount_private(sys)->operations == &sys_kind;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::optional<Replacement> r = prepare_replacement(path, host, reason);
    if (!r) return nullptr;
    Stream* s = stream_open_file_on(ctx, sys, r->sibling,
                                    {Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_FAILURE});
    if (!s) return nullptr;
    if (host) {
      // Locked while it is written, so that the stale-temporary sweep of
      // another process writing the same file leaves it alone. That sweep may
      // have taken it between its creation and the lock: then it is gone, and
      // a fresh name is taken. A file system that keeps no locks (ENOLCK,
      // however it says so) takes the write without one: no sweep can lock the temporary there
      // either, so none takes it for a dead writer's.
      const int fd = sys_descriptor(stream_private(s)->file);
      const int lock_error = sys_lock(fd, LOCK_EX);
      if (lock_error != 0 && lock_error != ENOLCK) {
        stream_cleanup(s, true);
        if (lock_error == EINTR) continue;
        note_host_error(lock_error);
        errno = lock_error;
        return nullptr;
      }
      struct stat st;
      const bool known = ::fstat(fd, &st) == 0;
      if (!known || st.st_nlink == 0) {
        stream_cleanup(s, !known);  // a swept temporary has no name left to remove
        continue;
      }
    }
    stream_private(s)->replace_target = std::move(r->target);
    return s;
  }
  return nullptr;
}

namespace {

// Writes the bytes to a new file beside the host file, brings them to the
// disk, gives it the old file's permission bits and renames it over the old
// file. Any failure removes the new file and leaves the old one alone. A
// symbolic link is followed to the file it names; a read-only or hard-linked
// file is refused with an error line. `*reason` says why a write failed.
bool replace_host_file(Context* ctx, Mount* sys, const std::string& path, const void* data, uint64_t size,
                       std::string* reason) {
  // The system's reason of the step that just failed, read before anything
  // else can change it.
  const auto failed = [&](int error_number) {
    *reason = error_number != 0 ? file_error_text(error_number) : std::string("the file could not be written");
    return false;
  };
  errno = 0;
  Stream* s = open_replacement(ctx, sys, path, reason);
  if (!s) return reason->empty() ? failed(errno) : false;
  errno = 0;
  bool ok = stream_write_all(s, data, size) && stream_flush(s);
  // A short write leaves errno untouched: the disk had no room for the rest.
  const int write_error = ok ? 0 : errno != 0 ? errno : ENOSPC;
  if (!ok) stream_fail(s);
  errno = 0;
  if (stream_close(s)) return true;
  if (write_error != 0) return failed(write_error);
  if (errno == EPERM) {
    *reason = "the file is protected against changes";
    return false;
  }
  return failed(errno);
}

std::optional<std::string> host_name_of(Context* ctx, std::string_view path) {
  Mount* m = nullptr;
  std::string_view rest;
  if (!resolve(ctx, path, &m, &rest)) return std::nullopt;
  const Mount_Operations* kind = mount_private(m)->operations;
  if (kind == &sys_kind) return std::string(rest);
  if (kind == &path_kind && ctx->sys_mount && mount_private(ctx->sys_mount)->operations == &sys_kind)
    return path_join(m, rest);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> host_file_problem(Context* ctx, std::string_view path) {
  const std::optional<std::string> host = host_name_of(ctx, path);
  if (!host) return std::nullopt;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return std::string("it is a directory");
  if (!S_ISREG(st.st_mode)) return std::string("it is not a regular file");
  // Non-blocking, so that a file replaced by a FIFO meanwhile cannot hold the caller.
  const int fd = ::open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  return std::nullopt;
}

std::optional<File_Identity> host_file_identity(Context* ctx, std::string_view path) {
  const std::optional<std::string> host = host_name_of(ctx, path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return std::nullopt;
  return File_Identity{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                       int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec)};
}

std::optional<std::vector<uint8_t>> read_entire_file(Context* ctx, std::string_view path) {
  // A FIFO or a device would block the reader or never end.
  if (const std::optional<std::string> host = host_name_of(ctx, path)) {
    struct stat st;
    if (::stat(host->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::nullopt;
  }
  Mount* m = nullptr;
  std::string_view rest;
  if (!resolve(ctx, path, &m, &rest)) return std::nullopt;
  Stream* s = stream_open_file_on(ctx, m, rest, {Stream_Flag::READ});
  if (!s) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = stream_read_all(s);
  stream_close(s);
  return bytes;
}

bool remove_file(Context* ctx, std::string_view path) {
  Mount* m = nullptr;
  std::string_view rest;
  if (!resolve(ctx, path, &m, &rest)) return false;
  // A directory mount names host files: they are removed through "sys".
  if (mount_private(m)->operations == &path_kind) return ctx->sys_mount && mount_remove(ctx->sys_mount, path_join(m, rest));
  return mount_remove(m, rest);
}

std::string file_error_text(int error_number) {
  switch (error_number) {
    case ENOENT: return "the folder does not exist";
    case ENOTDIR: return "a part of the folder's path is not a folder";
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EROFS: return "the disk or folder is read-only";
    case EACCES: return "permission denied";
    case EPERM: return "the file or its folder is protected against changes";
    case EISDIR: return "it is a directory";
    case ENAMETOOLONG: return "the name is too long";
    case EIO: return "the disk reported an error";
    default: break;
  }
  std::string text = std::strerror(error_number);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = char(text[0] - 'A' + 'a');
  return text;
}

bool write_entire_file(Context* ctx, std::string_view path, const void* data, uint64_t size) {
  std::string reason;
  return write_entire_file(ctx, path, data, size, &reason);
}

bool write_entire_file(Context* ctx, std::string_view path, const void* data, uint64_t size, std::string* reason) {
  reason->clear();
  Mount* m = nullptr;
  std::string_view rest;
  if (!resolve(ctx, path, &m, &rest)) {
    *reason = "the path names no known place";
    return false;
  }
  const Mount_Operations* kind = mount_private(m)->operations;
  if (kind == &sys_kind) return replace_host_file(ctx, m, std::string(rest), data, size, reason);
  if (kind == &path_kind) {
    Mount* sys = ctx->sys_mount;
    if (sys == nullptr) {
      *reason = "the path names no known place";
      return false;
    }
    return replace_host_file(ctx, sys, path_join(m, rest), data, size, reason);
  }
  Stream* s = stream_open_file_on(ctx, m, rest, {Stream_Flag::WRITE, Stream_Flag::CREATE});
  if (!s) {
    *reason = "the file could not be created";
    return false;
  }
  bool ok = stream_write_all(s, data, size);
  ok = stream_close(s) && ok;
  if (!ok) *reason = "the file could not be written";
  return ok;
}

std::optional<std::vector<Ent>> list_directory(Context* ctx, std::string_view path) {
  Mount* m = nullptr;
  std::string_view rest;
  if (!resolve(ctx, path, &m, &rest)) return std::nullopt;
  std::vector<Ent> ents;
  if (!under_lock(m, [&] { return call_list(m, rest, &ents); })) return std::nullopt;
  return ents;
}

void ents_free(std::vector<Ent>* ents) {
  ents->clear();
  ents->shrink_to_fit();
}

void make_directories(Context* ctx, std::string_view path) {
  Mount* m = nullptr;
  std::string_view rest;
  if (!resolve(ctx, path, &m, &rest)) return;
  for (size_t p = rest.find('/'); p != std::string_view::npos; p = rest.find('/', p + 1)) {
    if (p == 0) continue;  // the root of an absolute host path
    if (!under_lock(m, [&] { return call_mkdir(m, rest.substr(0, p)); })) return;
  }
  under_lock(m, [&] { return call_mkdir(m, rest); });
}

std::optional<std::string> path_absname(std::string_view path) {
  Context* ctx = &g_ctx;
  Mount* m = nullptr;
  std::string_view rest;
  if (!resolve(ctx, path, &m, &rest)) return std::nullopt;
  std::string abs;
  if (!mount_abspath(m, rest, &abs)) return std::nullopt;
  Mount* owner = nullptr;
  std::string_view inner;
  if (!resolve(ctx, abs, &owner, &inner)) return std::nullopt;
  if (owner == ctx->sys_mount && abs.find("://") == std::string::npos) return abs;
  // A virtual answer keeps only what follows its own "://".
  return mount_private(owner)->label + "://" + std::string(inner);
}

bool mount_query(Mount* m, std::string_view path, Ent_Kind* out_kind) {
  return under_lock(m, [&] { return call_query(m, path, out_kind); });
}

bool mount_abspath(Mount* m, std::string_view path, std::string* out_path) {
  return under_lock(m, [&] { return call_abspath(m, path, out_path); });
}

bool mount_remove(Mount* m, std::string_view path) {
  return under_lock(m, [&] { return call_remove(m, path); });
}

}  // namespace qio
