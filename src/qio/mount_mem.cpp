// The "mem" kind, as far as linked files go: bytes that already sit in memory
// get a file name ("/tmp/<n>") so that code reading files by name (the asset
// manager) can open them as a stream. The bytes are the caller's: the mount
// neither copies nor frees them. A linked file is read by one handle at a
// time and disappears when that handle closes. Files made by writing are not
// supported yet.
#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "qio/kinds.h"
#include "qio/path.h"
#include "qts/sync.h"

namespace qio {

namespace {

struct Mem_File {
  std::atomic<bool> opened{false};
  std::string name;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  int64_t id = -1;  // number of a linked file (every file, for now), -1 for none
};

struct Mem_Fs {
  qts::Mutex mutex;  // files and free_ids
  std::unordered_map<std::string, std::unique_ptr<Mem_File>> files;
  std::vector<uint64_t> free_ids;  // bit set while a linked file holds that number
};

Mem_Fs* fs_of(Mount* m) { return static_cast<Mem_Fs*>(mount_private(m)->instance); }
Mem_File* file_of(File* f) { return reinterpret_cast<Mem_File*>(f); }

// One spelling per file: cleaned, with a leading "/".
std::string normalize(std::string_view path) {
  std::string_view clean = path_clean(path);
  return clean.starts_with('/') ? std::string(clean) : "/" + std::string(clean == "." ? "" : clean);
}

void release_id(Mem_Fs* fs, int64_t id) {
  if (id >= 0) fs->free_ids[size_t(id) / 64] &= ~(uint64_t(1) << (id % 64));
}

int64_t take_id(Mem_Fs* fs) {
  for (size_t w = 0; w < fs->free_ids.size(); ++w)
    if (~fs->free_ids[w] != 0) {
      int b = std::countr_one(fs->free_ids[w]);
      fs->free_ids[w] |= uint64_t(1) << b;
      return int64_t(w * 64 + size_t(b));
    }
  fs->free_ids.push_back(1);
  return int64_t((fs->free_ids.size() - 1) * 64);
}

// The caller holds fs->mutex.
void delete_unlocked(Mem_Fs* fs, Mem_File* file) {
  release_id(fs, file->id);
  fs->files.erase(file->name);
}

bool mem_init(Context*, const Mount_Request&, void** out) {
  Mem_Fs* fs = new Mem_Fs;
  fs->files.reserve(64);
  *out = fs;
  return true;
}

void mem_fini(Context*, void* instance) { delete static_cast<Mem_Fs*>(instance); }

bool mem_open(Mount* m, std::string_view path, File_Flags flags, File** out) {
  if (flags.has(File_Flag::WRITE) || flags.has(File_Flag::CREATE) || flags.has(File_Flag::APPEND)) return false;
  Mem_Fs* fs = fs_of(m);
  std::lock_guard guard(fs->mutex);
  auto it = fs->files.find(normalize(path));
  if (it == fs->files.end() || it->second->opened.exchange(true)) return false;
  *out = reinterpret_cast<File*>(it->second.get());
  return true;
}

bool mem_close(Mount* m, File* f) {
  Mem_Fs* fs = fs_of(m);
  Mem_File* file = file_of(f);
  std::lock_guard guard(fs->mutex);
  file->opened.store(false);
  if (file->id >= 0) delete_unlocked(fs, file);
  return true;
}

uint64_t mem_read_at(Mount*, File* f, void* dst, uint64_t count, uint64_t offset) {
  Mem_File* file = file_of(f);
  if (count == 0 || offset > file->size) return 0;
  uint64_t n = std::min(count, file->size - offset);
  std::copy_n(file->data + offset, n, static_cast<uint8_t*>(dst));
  return n;
}

bool mem_stat(Mount*, File* f, uint64_t* out) {
  *out = file_of(f)->size;
  return true;
}

bool mem_ready(Mount*, File*) { return true; }

bool mem_remove(Mount* m, std::string_view path) {
  Mem_Fs* fs = fs_of(m);
  std::lock_guard guard(fs->mutex);
  auto it = fs->files.find(normalize(path));
  if (it == fs->files.end() || it->second->opened.load()) return false;
  delete_unlocked(fs, it->second.get());
  return true;
}

bool mem_query(Mount* m, std::string_view path, Ent_Kind* out) {
  Mem_Fs* fs = fs_of(m);
  std::lock_guard guard(fs->mutex);
  *out = Ent_Kind::FILE;
  return fs->files.contains(normalize(path));
}

}  // namespace

const Mount_Operations mem_kind{
    .name = "mem",
    .init = mem_init,
    .fini = mem_fini,
    .open = mem_open,
    .close = mem_close,
    .read_at = mem_read_at,
    .stat = mem_stat,
    .ready = mem_ready,
    .remove = mem_remove,
    .query = mem_query,
};

std::optional<std::string> mem_fs_link_unlocked(Mount* mem, const void* bytes, uint64_t length,
                                                std::string_view name) {
  if (mem == nullptr || mount_private(mem)->operations != &mem_kind) return std::nullopt;
  Mem_Fs* fs = fs_of(mem);
  std::lock_guard guard(fs->mutex);
  auto file = std::make_unique<Mem_File>();
  file->id = take_id(fs);
  file->name = name.empty() ? fmt::format("/tmp/{}", file->id) : normalize(name);
  if (fs->files.contains(file->name)) {
    release_id(fs, file->id);
    return std::nullopt;
  }
  file->data = static_cast<const uint8_t*>(bytes);
  file->size = length;
  std::string out = file->name;
  fs->files.emplace(out, std::move(file));
  return out;
}

}  // namespace qio
