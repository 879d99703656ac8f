#pragma once
// The "mem" kind: whole files kept in process memory, named in a path tree.
// Besides named files it gives a file name to bytes that already sit in
// memory (`mem_fs_link_unlocked`), so that code which only opens files by
// name can read them; such a temporary file vanishes when it is closed.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qio/mount.h"
#include "qio/path.h"
#include "qts/sync.h"

namespace qio {

struct Mem_Fs_File {
  // Set and cleared by atomic exchange: a file is open through one handle at
  // most, and a named file closes without the mount's mutex.
  std::atomic<bool> opened{false};
  std::string name;  // full name inside the mount
  uint8_t* data = nullptr;
  uint64_t capacity = 0;
  // True when the mount allocated `data` and may grow and free it; false for
  // a caller's buffer, which is never resized, written or freed.
  bool owned = true;
  uint64_t size = 0;
  std::optional<uint64_t> id;  // the number of a temporary file
  int64_t mtime = 0;           // nanoseconds since 1970-01-01 UTC; 0: never written
  int64_t atime = 0;           // last successful open; 0: never opened
};

struct Mem_Fs {
  qts::Mutex mutex;  // guards files, tree and free_ids
  // Keyed by each record's own `name`.
  std::unordered_map<std::string_view, Mem_Fs_File*> files;
  Path_Tree tree;
  // Bit b of word w is set while a temporary file holds number w * 64 + b.
  std::vector<uint64_t> free_ids;
};

extern const Mount_Operations mem_kind;

// The instance of a mount of the "mem" kind.
Mem_Fs* mem_fs_of(Mount* m);

// Enters bytes as a new temporary file named "/tmp/<n>", n the lowest free
// number, and returns that name (the record's own string, valid until the
// file is deleted). The caller holds `fs.mutex`, then opens the name on the
// same mount. With `copy` the mount keeps its own copy; without it the file
// refers to the caller's bytes, which must outlive it and which it never
// writes. Null bytes give an empty, writable file.
std::optional<std::string_view> mem_fs_link_unlocked(Mem_Fs& fs, const void* bytes, uint64_t length, bool copy);

// Sets the logical length, growing an owned buffer by about half at a time;
// false for a caller's buffer that would have to grow, or when memory runs out.
bool mem_fs_file_resize(Mem_Fs_File* file, uint64_t new_size);

}  // namespace qio
