#pragma once
// An in-memory mount kind for the asset manager's tests, with switches for
// the cases real mounts produce rarely: a file that is not ready for a few
// polls, a size query that fails, a close that reports lost bytes.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qio/context.h"
#include "qio/mount.h"
#include "qts/sync.h"

namespace fake {

struct File_Data {
  std::vector<uint8_t> bytes;
  int not_ready_polls = 0;  // `ready` answers false this many times
  bool stat_fails = false;
  bool close_fails = false;  // the close reports bytes that did not reach the store
  uint64_t write_limit = UINT64_MAX;  // writes stop at this length, as on a full device
  int opens = 0;
  // Counted from every thread that reads or writes the file.
  std::atomic<uint64_t> bytes_read{0};  // by every read of the file
  std::atomic<int> empty_writes{0};     // writes that carried no bytes
};

struct Store {
  qts::Mutex lock;
  std::map<std::string, std::shared_ptr<File_Data>> files;

  std::shared_ptr<File_Data> find(const std::string& path) {
    lock.lock();
    auto it = files.find(path);
    auto f = it == files.end() ? nullptr : it->second;
    lock.unlock();
    return f;
  }
  std::shared_ptr<File_Data> put(const std::string& path, std::vector<uint8_t> bytes) {
    auto f = std::make_shared<File_Data>();
    f->bytes = std::move(bytes);
    lock.lock();
    files[path] = f;
    lock.unlock();
    return f;
  }
};

struct Handle {
  std::shared_ptr<File_Data> data;
};

inline Store* store_of(qio::Mount* m) { return static_cast<Store*>(qio::mount_private(m)->instance); }

inline bool open(qio::Mount* m, std::string_view path, qio::File_Flags flags, qio::File** out) {
  Store* s = store_of(m);
  s->lock.lock();
  auto& slot = s->files[std::string(path)];
  bool ok = true;
  if (!slot) {
    if (flags.has(qio::File_Flag::CREATE)) {
      slot = std::make_shared<File_Data>();
    } else {
      s->files.erase(std::string(path));
      ok = false;
    }
  } else if (flags.has(qio::File_Flag::CREATE)) {
    slot->bytes.clear();
  }
  if (ok) {
    slot->opens += 1;
    *out = reinterpret_cast<qio::File*>(new Handle{slot});
  }
  s->lock.unlock();
  return ok;
}

inline bool close(qio::Mount*, qio::File* f) {
  auto* h = reinterpret_cast<Handle*>(f);
  bool ok = !h->data->close_fails;
  delete h;
  return ok;
}

inline File_Data& data(qio::File* f) { return *reinterpret_cast<Handle*>(f)->data; }

inline uint64_t read_at(qio::Mount*, qio::File* f, void* dst, uint64_t size, uint64_t offset) {
  auto& b = data(f).bytes;
  if (offset >= b.size()) return 0;
  uint64_t n = std::min<uint64_t>(size, b.size() - offset);
  std::memcpy(dst, b.data() + offset, n);
  data(f).bytes_read += n;
  return n;
}

inline uint64_t write_at(qio::Mount*, qio::File* f, const void* src, uint64_t size, uint64_t offset) {
  auto& b = data(f).bytes;
  if (size == 0) {
    data(f).empty_writes += 1;
    return 0;
  }
  if (offset >= data(f).write_limit) return 0;
  size = std::min(size, data(f).write_limit - offset);
  if (b.size() < offset + size) b.resize(offset + size);
  std::memcpy(b.data() + offset, src, size);
  return size;
}

inline bool stat(qio::Mount*, qio::File* f, uint64_t* out) {
  if (data(f).stat_fails) return false;
  *out = data(f).bytes.size();
  return true;
}

inline bool truncate(qio::Mount*, qio::File* f, uint64_t size) {
  data(f).bytes.resize(size);
  return true;
}

inline bool ready(qio::Mount*, qio::File* f) {
  if (data(f).not_ready_polls > 0) {
    data(f).not_ready_polls -= 1;
    return false;
  }
  return true;
}

inline bool remove(qio::Mount* m, std::string_view path) {
  Store* s = store_of(m);
  s->lock.lock();
  bool ok = s->files.erase(std::string(path)) > 0;
  s->lock.unlock();
  return ok;
}

inline bool init(qio::Context*, const qio::Mount_Request& r, void** out) {
  *out = std::get<void*>(r.source);
  return true;
}

inline const qio::Mount_Operations kind{
    .name = "fake",
    .init = init,
    .open = open,
    .close = close,
    .read_at = read_at,
    .write_at = write_at,
    .stat = stat,
    .truncate = truncate,
    .ready = ready,
    .remove = remove,
};

}  // namespace fake
