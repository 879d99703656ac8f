#include "qio/filesystem.h"

#include <sys/random.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qio/stream_private.h"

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

// Writes the bytes to a new file beside the host file, brings them to the
// disk, gives it the old file's permission bits and renames it over the old
// file. Any failure removes the new file and leaves the old one alone.
bool replace_host_file(Context* ctx, Mount* sys, const std::string& target, const void* data, uint64_t size) {
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) return false;
  std::string sibling = fmt::format("{}.{:016x}.tmp", target, r);
  Stream* s = stream_open_file_on(ctx, sys, sibling,
                                  {Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_FAILURE});
  if (!s) return false;
  Stream_Private* sp = stream_private(s);
  bool ok = stream_write_all(s, data, size) && stream_flush(s);
  if (ok && mount_private(sys)->operations == &sys_kind) {
    int fd = sys_descriptor(sp->file);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
  }
  if (ok) ok = call_flush(sys, sp->file);
  if (!ok) sp->good = false;
  if (!stream_close(s)) return false;
  if (under_lock(sys, [&] { return call_rename(sys, sibling, target); })) {
    // The rename itself lives in the directory: until the directory reaches
    // the disk, a crash may bring back the old name.
    if (mount_private(sys)->operations == &sys_kind) sync_parent_directory(target);
    return true;
  }
  under_lock(sys, [&] { return call_remove(sys, sibling); });
  return false;
}

}  // namespace

std::optional<std::vector<uint8_t>> read_entire_file(Context* ctx, std::string_view path) {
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

bool write_entire_file(Context* ctx, std::string_view path, const void* data, uint64_t size) {
  Mount* m = nullptr;
  std::string_view rest;
  if (!resolve(ctx, path, &m, &rest)) return false;
  const Mount_Operations* kind = mount_private(m)->operations;
  if (kind == &sys_kind) return replace_host_file(ctx, m, std::string(rest), data, size);
  if (kind == &path_kind) {
    Mount* sys = ctx->sys_mount;
    return sys && replace_host_file(ctx, sys, path_join(m, rest), data, size);
  }
  Stream* s = stream_open_file_on(ctx, m, rest, {Stream_Flag::WRITE, Stream_Flag::CREATE});
  if (!s) return false;
  bool ok = stream_write_all(s, data, size);
  return stream_close(s) && ok;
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
