#include "qio/stream.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/path.h"
#include "qio/stream_private.h"

namespace qio {

namespace {

constexpr uint64_t COPY_BUFFER_SIZE = 262144;
constexpr uint64_t READ_ALL_PIECE = 4096;

File_Flags file_flags_of(Stream_Flags f) { return File_Flags::from_bits(uint8_t(f.bits & 0x0F)); }

uint64_t transfer_in(Stream_Private* s, void* dst, uint64_t size, uint64_t offset) {
  if (s->flags.has(Stream_Flag::CACHED)) return cache_read(&s->cache, dst, size, offset);
  uint64_t n = call_read_at(s->mount, s->file, dst, size, offset);
  mount_private(s->mount)->statistics.rd_bytes += n;
  return n;
}

uint64_t transfer_out(Stream_Private* s, const void* src, uint64_t size, uint64_t offset) {
  if (s->flags.has(Stream_Flag::CACHED)) return cache_write(&s->cache, src, size, offset);
  uint64_t n = call_write_at(s->mount, s->file, src, size, offset);
  mount_private(s->mount)->statistics.wr_bytes += n;
  return n;
}

// Closes the file under the mount's lock, removes it there when asked (also
// when the kind reports that the file's bytes were lost), then counts it
// closed. The removal comes before an automatic unmount so that it still
// reaches the mount; the mount's lock is released before the context's lock
// is taken for that unmount.
bool close_on_mount(Mount* m, File* file, const std::string* path, bool remove, bool remove_if_lost) {
  Mount_Private* mp = mount_private(m);
  mp->lock.lock();
  bool closed = call_close(m, file);
  if (path && (remove || (remove_if_lost && !closed))) call_remove(m, *path);
  bool last = mp->statistics.opened_files.fetch_sub(1) == 1;
  bool auto_unmount = last && mp->flags.has(Mount_Flag::AUTO_UNMOUNT) && mp->ctx;
  Context* ctx = mp->ctx;
  mp->lock.unlock();
  if (auto_unmount) {
    ctx->mount_mutex.lock();
    unmount_unlocked(ctx, m);
    ctx->mount_mutex.unlock();
  }
  return closed;
}

bool finish(Stream_Private* s, bool ok, bool remove, bool remove_if_lost) {
  bool closed = close_on_mount(s->mount, s->file, &s->path, remove, remove_if_lost);
  delete s;
  return ok && closed;
}

template <typename Move>
bool sequential(Stream_Private* s, uint64_t size, Move move) {
  if (!s->good) return false;
  uint64_t moved = 0;
  while (moved < size) {
    uint64_t n = move(moved);
    if (n == 0) {
      s->good = false;
      return false;
    }
    moved += n;
  }
  s->position += size;
  return true;
}

}  // namespace

void count_opened_file(Mount* m) {
  Mount_Statistics& st = mount_private(m)->statistics;
  st.opened_files += 1;
  st.total_files += 1;
}

Stream* stream_adopt_file(Mount* m, File* file, std::string_view path, Stream_Flags flags) {
  Stream_Private* s = new (std::nothrow) Stream_Private;
  if (!s) {
    close_file(m, file);
    return nullptr;
  }
  s->file = file;
  s->mount = m;
  s->flags = flags;
  s->path.assign(path);
  s->good = true;
  if (flags.has(Stream_Flag::APPEND)) {
    uint64_t size = 0;
    if (!call_stat(m, file, &size)) {
      stream_cleanup(stream_handle(s), false);
      return nullptr;
    }
    s->position = size;
  }
  if (flags.has(Stream_Flag::CACHED)) {
    if (!cache_init(&s->cache, s)) {
      // Nothing was written yet, so there is nothing to lose and no cache to finish.
      finish(s, true, flags.has(Stream_Flag::REMOVE_ON_CLOSE), false);
      return nullptr;
    }
    if (!flags.has(Stream_Flag::READ) || flags.has(Stream_Flag::CREATE)) {
      s->cache.extent = s->cache.size = 0;
    } else {
      uint64_t size = 0;
      if (!call_stat(m, file, &size)) {
        stream_close(stream_handle(s));
        return nullptr;
      }
      s->cache.extent = s->cache.size = size;
    }
  }
  return stream_handle(s);
}

Stream* stream_open_file_on(Context* ctx, Mount* m, std::string_view path, Stream_Flags flags) {
  if (!m) return nullptr;
  if (flags.has(Stream_Flag::APPEND) && !flags.has(Stream_Flag::WRITE)) return nullptr;
  if (!flags.has(Stream_Flag::READ) && !flags.has(Stream_Flag::WRITE)) return nullptr;
  std::string_view p = path_to_forward_slashes(path, context().temp_allocator());
  if (flags.has(Stream_Flag::REPLACE)) {
    flags.remove(Stream_Flag::REPLACE);
    if (!flags.has(Stream_Flag::WRITE)) return nullptr;
    // Host files only: other mounts keep their files in memory or in
    // archives, where no one sees a file before its stream is closed.
    std::optional<std::string> host;
    if (ctx && ctx->sys_mount && m == ctx->sys_mount) host = std::string(p);
    else if (ctx && ctx->sys_mount && mount_private(m)->operations == &path_kind) host = path_join(m, p);
    if (host) {
      std::string reason;
      Stream* s = open_replacement(ctx, ctx->sys_mount, *host, &reason);
      // A refused file (a folder in the way, read-only, linked elsewhere)
      // and a failed open have noted their own reason.
      return s;
    }
  }
  // Host files get the cache; "/proc" files have no size and change under us.
  // An appended file neither: the cache would write whole blocks back at the
  // offsets this process knows and cut the file to the length it knows,
  // taking away what other processes appended meanwhile.
  if (ctx && m == ctx->sys_mount && !p.starts_with("/proc") && !flags.has(Stream_Flag::APPEND)) {
    flags.add(Stream_Flag::READ);
    flags.add(Stream_Flag::CACHED);
  }
  Mount_Private* mp = mount_private(m);
  File* file = nullptr;
  mp->lock.lock();
  bool opened = call_open(m, p, file_flags_of(flags), &file);
  if (opened) count_opened_file(m);
  mp->lock.unlock();
  if (!opened) return nullptr;
  return stream_adopt_file(m, file, p, flags);
}

bool stream_close(Stream* handle) {
  if (!handle) return true;
  Stream_Private* s = stream_private(handle);
  bool ok = s->good;
  if (s->flags.has(Stream_Flag::CACHED) && !cache_fini(&s->cache)) ok = false;
  // A replacement takes the file's name only once its bytes are whole and
  // on the disk; until then the old file (or none) stays under the name.
  const bool replacing = !s->replace_target.empty();
  const bool host = mount_private(s->mount)->operations == &sys_kind;
  if (ok && replacing && !settle_replacement(s->mount, s->file, s->replace_target, host)) {
    note_host_error(errno);
    ok = false;
  }
  // Renamed while still open: the temporary's lock keeps other writers'
  // sweeps of stale temporaries away from it until it has its name.
  int rename_error = 0;
  if (ok && replacing && !install_replacement(s->mount, {s->replace_target, s->path}, host, &rename_error)) {
    note_host_error(rename_error);
    ok = false;
  }
  s->good = ok;
  bool on_failure = s->flags.has(Stream_Flag::REMOVE_ON_FAILURE);
  bool remove = s->flags.has(Stream_Flag::REMOVE_ON_CLOSE) || (on_failure && !ok);
  const bool closed = finish(s, ok, remove, on_failure);
  if (rename_error != 0) errno = rename_error;
  return closed;
}

void stream_fail(Stream* handle) { stream_private(handle)->good = false; }

bool stream_cleanup(Stream* handle, bool remove) {
  if (!handle) return true;
  Stream_Private* s = stream_private(handle);
  return finish(s, true, remove, false);
}

bool close_file(Mount* m, File* file) { return close_on_mount(m, file, nullptr, false, false); }

std::optional<uint64_t> stream_size(Stream* handle) {
  Stream_Private* s = stream_private(handle);
  if (!s->good) return std::nullopt;
  if (s->flags.has(Stream_Flag::CACHED)) return s->cache.size;
  uint64_t size = 0;
  if (!call_stat(s->mount, s->file, &size)) {
    s->good = false;
    return std::nullopt;
  }
  return size;
}

bool stream_seek(Stream* handle, int64_t offset, Seek_From from) {
  Stream_Private* s = stream_private(handle);
  if (!s->good) return false;
  std::optional<uint64_t> size = stream_size(handle);
  if (!size) return false;
  int64_t base = 0;
  if (from == Seek_From::CURRENT) base = int64_t(s->position);
  if (from == Seek_From::END) base = int64_t(*size);
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) return false;
  if (target < 0 || uint64_t(target) > *size) return false;
  s->position = uint64_t(target);
  return true;
}

bool stream_read(Stream* handle, void* dst, uint64_t size) {
  Stream_Private* s = stream_private(handle);
  uint8_t* d = static_cast<uint8_t*>(dst);
  return sequential(s, size, [&](uint64_t moved) { return transfer_in(s, d + moved, size - moved, s->position + moved); });
}

bool stream_write(Stream* handle, const void* src, uint64_t size) {
  Stream_Private* s = stream_private(handle);
  const uint8_t* p = static_cast<const uint8_t*>(src);
  return sequential(s, size,
                    [&](uint64_t moved) { return transfer_out(s, p + moved, size - moved, s->position + moved); });
}

uint64_t stream_read_at(Stream* handle, void* dst, uint64_t size, uint64_t offset) {
  Stream_Private* s = stream_private(handle);
  uint64_t n = transfer_in(s, dst, size, offset);
  if (n == 0) s->good = false;
  return n;
}

uint64_t stream_write_at(Stream* handle, const void* src, uint64_t size, uint64_t offset) {
  Stream_Private* s = stream_private(handle);
  uint64_t n = transfer_out(s, src, size, offset);
  if (n == 0) s->good = false;
  return n;
}

bool stream_ready(Stream* handle) {
  Stream_Private* s = stream_private(handle);
  return call_ready(s->mount, s->file);
}

void stream_reset(Stream* handle) {
  Stream_Private* s = stream_private(handle);
  call_reset(s->mount, s->file);
  s->good = true;
}

bool stream_truncate(Stream* handle, uint64_t length) {
  Stream_Private* s = stream_private(handle);
  if (!s->good) return false;
  bool ok = s->flags.has(Stream_Flag::CACHED) ? cache_truncate(&s->cache, length)
                                              : call_truncate(s->mount, s->file, length);
  if (!ok) s->good = false;
  return ok;
}

bool stream_flush(Stream* handle) {
  Stream_Private* s = stream_private(handle);
  if (!s->good) return false;
  bool ok = s->flags.has(Stream_Flag::CACHED) ? cache_flush(&s->cache) : call_flush(s->mount, s->file);
  if (!ok) s->good = false;
  return ok;
}

std::optional<std::vector<uint8_t>> stream_read_all(Stream* handle) {
  Stream_Private* s = stream_private(handle);
  std::optional<uint64_t> size;
  if (s->good) size = stream_size(handle);
  std::vector<uint8_t> bytes;
  try {
    if (size) {
      if (*size == 0) return bytes;
      bytes.resize(*size);
      if (!stream_seek(handle, 0, Seek_From::START) || !stream_read(handle, bytes.data(), *size))
        return std::nullopt;
      return bytes;
    }
    // No size: read until the file gives nothing more.
    for (;;) {
      uint64_t have = bytes.size();
      bytes.resize(have + READ_ALL_PIECE);
      uint64_t n = stream_read_at(handle, bytes.data() + have, READ_ALL_PIECE, have);
      bytes.resize(have + n);
      if (n == 0) return bytes;
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool stream_write_all(Stream* handle, const void* src, uint64_t size) {
  if (!stream_private(handle)->good) return false;
  if (!stream_seek(handle, 0, Seek_From::START)) return false;
  return stream_write(handle, src, size);
}

bool stream_copy(Stream* dst, Stream* src, uint64_t count) {
  uint8_t buffer[COPY_BUFFER_SIZE];
  uint64_t remaining = count;
  // Whole buffers first, then the rest as falling powers of two.
  for (uint64_t chunk = COPY_BUFFER_SIZE; chunk > 0 && remaining > 0; chunk >>= 1) {
    while (remaining >= chunk) {
      if (!stream_read(src, buffer, chunk) || !stream_write(dst, buffer, chunk)) return false;
      remaining -= chunk;
    }
  }
  return remaining == 0;
}

Stream* create_temp_file(Context* ctx) {
  if (!ctx || !ctx->sys_mount) return nullptr;
  Mount* m = ctx->sys_mount;
  const Stream_Flags flags{Stream_Flag::READ, Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_CLOSE,
                           Stream_Flag::CACHED};
  // An unpredictable name, created exclusively: another user cannot plant a
  // link that this open would follow, nor guess the name ahead of it.
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) return nullptr;
    std::string name = fmt::format("{}{}qam_{:016x}.tmp", "/tmp", "/", r);
    Mount_Private* mp = mount_private(m);
    File* file = nullptr;
    int err = 0;
    mp->lock.lock();
    bool created = sys_create_private(name, &file, &err);
    if (created) count_opened_file(m);
    mp->lock.unlock();
    if (created) return stream_adopt_file(m, file, name, flags);
    if (err != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace qio
