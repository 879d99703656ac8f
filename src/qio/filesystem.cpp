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
#include <utility>

#include <fmt/format.h>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qio/stream_private.h"
#include "qts/runtime.h"

namespace qio {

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

bool is_temporary_of(std::string_view entry, std::string_view name) {
  constexpr std::string_view SUFFIX = ".tmp";
  if (entry.size() != name.size() + 1 + TEMPORARY_HEX_DIGITS + SUFFIX.size()) return false;
  if (!entry.starts_with(name) || entry[name.size()] != '.' || !entry.ends_with(SUFFIX)) return false;
  const std::string_view hex = entry.substr(name.size() + 1, TEMPORARY_HEX_DIGITS);
  return std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::pair<std::string, std::string> split_directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// A save killed before its rename leaves its temporary file behind; the next
// save of the same file removes those (regular files of exactly that name
// pattern only).
void remove_stale_temporaries(const std::string& target) {
  const auto [dir, name] = split_directory(target);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (!is_temporary_of(e->d_name, name)) continue;
    // A writer holds a lock on its temporary until it is renamed: one that
    // is still being written (another thread or process writing the same
    // file) is left alone; only a dead writer's lock is gone.
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (::unlinkat(dfd, e->d_name, 0) == 0)
        qlog::info("Removed the temporary file of an unfinished save: {}/{}", dir, e->d_name);
    }
    ::close(fd);
  }
  ::closedir(d);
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
std::optional<std::string> replace_refusal(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return std::nullopt;  // a new file
  if (!S_ISREG(st.st_mode)) return std::string("it is not a regular file");
  const bool writable = ::geteuid() == 0
                            ? (st.st_mode & 0222) != 0
                            : ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
  if (!writable) return std::string("the file is read-only");
  if (st.st_nlink > 1)
    return fmt::format("the file has {} hard links, whose other names would keep the old content", st.st_nlink);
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
    if (std::optional<std::string> refusal = replace_refusal(target)) {
      qlog::error("Could not save {}: {}", path, *refusal);
      *reason = *refusal;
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
      // another writer of the same file leaves it alone. That sweep may have
      // taken it between its creation and the lock: then it is gone, and a
      // fresh name is taken.
      const int fd = sys_descriptor(stream_private(s)->file);
      struct stat st;
      if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        stream_cleanup(s, false);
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
  Stream_Private* sp = stream_private(s);
  errno = 0;
  bool ok = stream_write_all(s, data, size) && stream_flush(s);
  // A short write leaves errno untouched: the disk had no room for the rest.
  const int write_error = ok ? 0 : errno != 0 ? errno : ENOSPC;
  if (!ok) sp->good = false;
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
