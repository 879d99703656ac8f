/*
 * Keeps whole files in memory, each entered twice: in a hash table by name and in a path tree that
 * also holds the directories. Both are changed together under the instance's mutex; a slot that
 * looks a name up takes it through `locked` and leaves the work to code that expects it held.
 * Reads, writes and truncation go straight to the record without the mutex, relying on a file
 * being open through one handle at a time. Closing decides what becomes of the record: a named
 * file with its own buffer stays for the next open, while a temporary one or one over a caller's
 * bytes is deleted.
 */
#include "qio/mount_mem.h"

#include <time.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qts/runtime.h"

namespace qio {

namespace {

// Wall-clock time, so a stamp can be earlier than a previous one when the system clock is set
// back. 2 s and 5 ns give 2000000005.
int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Mem_Fs* fs_of(Mount* m) { return static_cast<Mem_Fs*>(mount_private(m)->instance); }
Mem_Fs_File* file_of(File* f) { return reinterpret_cast<Mem_Fs_File*>(f); }

// Holds the instance's mutex for one call.
template <typename Call>
auto locked(Mem_Fs* fs, Call call) {
  // The call has to return a value, which is why closures with nothing to report return true. The
  // `_unlocked` functions do not take the mutex themselves, so they can be combined inside one
  // call.
  fs->mutex.lock();
  auto result = call();
  fs->mutex.unlock();
  return result;
}

// A caller's buffer is only forgotten here, not freed; freeing it would release memory the mount
// never allocated.
void file_fini(Mem_Fs_File* f) {
  if (f->owned) std::free(f->data);
  f->data = nullptr;
  f->capacity = f->size = 0;
}

// The table's key is a view of `f->name`, so both entries have to go while the record is still
// alive. Whether the file is open is not checked here; that is up to the caller.
void delete_unlocked(Mem_Fs* fs, Mem_Fs_File* f) {
  fs->files.erase(f->name);
  path_tree_remove(&fs->tree, f->name);
  file_fini(f);
  delete f;
}

// The directory part of a name as given: up to and including the last "/",
// cleaned (a lone leading "/" stays "/"), or the root when there is no "/".
std::string_view lexical_directory(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return path_clean(path.substr(0, slash + 1));
}

bool has_directory_of(Mem_Fs* fs, std::string_view path) {
  Path_Node* dir = path_tree_find(&fs->tree, lexical_directory(path));
  return dir && dir->is_dir;
}

// Directories live in the tree alone, so a directory's name gives null here just as an unknown
// name does.
Mem_Fs_File* find_file(Mem_Fs* fs, std::string_view name) {
  auto it = fs->files.find(name);
  return it == fs->files.end() ? nullptr : it->second;
}

// Adds a fresh record to the tree and the table; false (nothing added) when
// memory runs out.
bool enter_unlocked(Mem_Fs* fs, Mem_Fs_File* f) {
  if (!path_tree_add(&fs->tree, f->name, false)) return false;
  try {
    // The key views the record's own string: while the record is in the table its name must not
    // change and the record must not move.
    fs->files.emplace(f->name, f);
  } catch (const std::bad_alloc&) {
    // Takes the tree entry back, so that the two indexes never disagree about a name.
    path_tree_remove(&fs->tree, f->name);
    return false;
  }
  return true;
}

bool mem_init(Context*, const Mount_Request&, void** out) {
  Mem_Fs* fs = new (std::nothrow) Mem_Fs;
  if (!fs) return false;
  try {
    fs->files.reserve(64);
  } catch (const std::bad_alloc&) {
    delete fs;
    return false;
  }
  if (!path_tree_init(&fs->tree)) {
    delete fs;
    return false;
  }
  *out = fs;
  return true;
}

void mem_fini(Context*, void* instance) {
  Mem_Fs* fs = static_cast<Mem_Fs*>(instance);
  fs->mutex.lock();
  for (auto& [name, f] : fs->files) {
    if (f->opened.load()) continue;  // still in someone's hands
    file_fini(f);
    delete f;
  }
  fs->files.clear();
  path_tree_fini(&fs->tree);
  fs->mutex.unlock();
  delete fs;
}

// With CREATE an existing closed file is replaced by a new empty record, not truncated in place;
// an open one stops the call. Without CREATE the file must exist already.
bool open_unlocked(Mem_Fs* fs, std::string_view path, File_Flags flags, File** out) {
  if (!has_directory_of(fs, path)) return false;
  Mem_Fs_File* f = nullptr;
  if (flags.has(File_Flag::CREATE)) {
    Mem_Fs_File* old = find_file(fs, path);
    if (old && old->opened.load()) return false;
    f = new (std::nothrow) Mem_Fs_File;
    if (!f) return false;
    // The new record is complete before the old one is deleted, so running out of memory up to
    // this point leaves the old file as it was.
    try {
      f->name.assign(path);
    } catch (const std::bad_alloc&) {
      delete f;
      return false;
    }
    if (old) delete_unlocked(fs, old);
    if (!enter_unlocked(fs, f)) {
      delete f;
      return false;
    }
  } else {
    f = find_file(fs, path);
    if (!f) return false;
  }
  // A record over a caller's bytes may be opened for reading only. A file just created passes,
  // because `owned` starts out true.
  if (flags.has(File_Flag::WRITE) && !f->owned) return false;
  // The exchange tests and sets in one step: a second open finds true and is refused, and the flag
  // keeps belonging to the first handle.
  if (f->opened.exchange(true)) return false;
  f->atime = now_ns();
  *out = reinterpret_cast<File*>(f);
  return true;
}

bool mem_open(Mount* m, std::string_view path, File_Flags flags, File** out) {
  Mem_Fs* fs = fs_of(m);
  return locked(fs, [&] { return open_unlocked(fs, path, flags, out); });
}

bool mem_close(Mount* m, File* file) {
  Mem_Fs* fs = fs_of(m);
  Mem_Fs_File* f = file_of(file);
  // A temporary file gives its number back and then disappears. Number 70 is bit 6 of word 1 (70 /
  // 64 and 70 % 64). The bit is cleared first because `f->id` is gone once the record is deleted.
  if (f->id) {
    locked(fs, [&] {
      fs->free_ids[*f->id / 64] &= ~(uint64_t(1) << (*f->id % 64));
      delete_unlocked(fs, f);
      return true;
    });
  } else if (f->owned) {
    // The record and its bytes stay; clearing the flag is all that lets the next open succeed.
    f->opened.exchange(false);
  } else {
    locked(fs, [&] {
      delete_unlocked(fs, f);
      return true;
    });
  }
  return true;
}

uint64_t mem_read_at(Mount*, File* file, void* dst, uint64_t count, uint64_t offset) {
  Mem_Fs_File* f = file_of(file);
  if (count == 0 || offset >= f->size) return 0;
  // The offset is already known to lie below the size, so the subtraction cannot wrap. With 10
  // bytes stored, 8 asked for at offset 6 give 4.
  uint64_t n = std::min(count, f->size - offset);
  std::memcpy(dst, f->data + offset, n);
  return n;
}

uint64_t mem_write_at(Mount*, File* file, const void* src, uint64_t count, uint64_t offset) {
  if (count == 0) return 0;
  Mem_Fs_File* f = file_of(file);
  f->mtime = now_ns();
  // Without this check the sum could wrap to a small number and pass the size test below.
  if (offset > UINT64_MAX - count) return 0;
  // Writing 4 bytes at offset 8 of a 10-byte file needs 12, so the file grows first; if it cannot,
  // nothing is copied. Afterwards the whole count fits.
  if (offset + count > f->size && (!f->owned || !mem_fs_file_resize(f, offset + count))) return 0;
  uint64_t n = std::min(count, f->size - offset);
  std::memcpy(f->data + offset, src, n);
  return n;
}

bool mem_stat(Mount*, File* file, uint64_t* out) {
  *out = file_of(file)->size;
  return true;
}

// Shrinking only lowers the logical size and keeps the buffer.
bool mem_truncate(Mount*, File* file, uint64_t size) {
  Mem_Fs_File* f = file_of(file);
  f->mtime = now_ns();
  return mem_fs_file_resize(f, size);
}

bool mem_flush(Mount*, File*) { return true; }
bool mem_ready(Mount*, File*) { return true; }
void mem_reset(Mount*, File*) {}

bool mem_remove(Mount* m, std::string_view path) {
  Mem_Fs* fs = fs_of(m);
  std::string_view name = path_clean(path);
  return locked(fs, [&] {
    Mem_Fs_File* f = find_file(fs, name);
    if (!f || f->opened.load()) return false;
    delete_unlocked(fs, f);
    return true;
  });
}

// Moves a closed file to a new name whose directory exists. A closed file
// already at the new name is deleted first; an open one stops the move.
bool rename_unlocked(Mem_Fs* fs, std::string_view from, std::string_view to) {
  Mem_Fs_File* f = find_file(fs, from);
  if (!f || f->opened.load()) return false;
  // Renaming a file to its own name succeeds here; going on would delete the file as its own
  // target.
  if (from == to) return true;
  Mem_Fs_File* target = find_file(fs, to);
  if (target && target->opened.load()) return false;
  if (!has_directory_of(fs, to)) return false;
  Path_Node* node = path_tree_find(&fs->tree, to);
  if (node && node->is_dir) return false;  // a directory is not replaced by a file
  // The copy of the name is made before anything changes, so each refusal up to here leaves both
  // files intact.
  std::string new_name;
  try {
    new_name.assign(to);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (target) delete_unlocked(fs, target);
  // Both entries are found through the old name, so they have to be removed before `f->name`
  // changes.
  fs->files.erase(f->name);
  path_tree_remove(&fs->tree, f->name);
  f->name = std::move(new_name);
  if (!enter_unlocked(fs, f)) {  // out of memory: the file is lost rather than half-named
    file_fini(f);
    delete f;
    return false;
  }
  return true;
}

bool mem_rename(Mount* m, std::string_view old_path, std::string_view new_path) {
  Mem_Fs* fs = fs_of(m);
  std::string_view from = path_clean(old_path);
  std::string_view to = path_clean(new_path);
  return locked(fs, [&] { return rename_unlocked(fs, from, to); });
}

bool list_unlocked(Mem_Fs* fs, std::string_view path, std::vector<Ent>* out) {
  Path_Node* dir = path_tree_find(&fs->tree, path);
  if (!dir || !dir->is_dir) return false;
  for (Path_Node* c = dir->child; c; c = c->sibling) {
    // A node holds its full path, while an entry carries just the last part: "a/b.txt" is listed
    // as "b.txt".
    size_t slash = c->path.rfind('/');
    Ent ent{slash == std::string::npos ? c->path : c->path.substr(slash + 1),
            c->is_dir ? Ent_Kind::DIRECTORY : Ent_Kind::FILE, 0, 0};
    if (Mem_Fs_File* f = c->is_dir ? nullptr : find_file(fs, c->path)) {
      ent.mtime = f->mtime;
      ent.atime = f->atime;
    }
    out->push_back(std::move(ent));
  }
  return true;
}

bool mem_list(Mount* m, std::string_view path, std::vector<Ent>* out) {
  out->clear();
  Mem_Fs* fs = fs_of(m);
  std::string_view clean = path_clean(path);
  bool ok = locked(fs, [&] { return list_unlocked(fs, clean, out); });
  // A caller gets no partial or older entries along with a failure.
  if (!ok) out->clear();
  return ok;
}

bool mem_mkdir(Mount* m, std::string_view path) {
  Mem_Fs* fs = fs_of(m);
  std::string_view clean = path_clean(path);
  return locked(fs, [&] {
    // An existing directory counts as success, an existing file at that name as failure.
    if (Path_Node* n = path_tree_find(&fs->tree, clean)) return n->is_dir;
    return path_tree_add(&fs->tree, clean, true) != nullptr;
  });
}

bool mem_rmdir(Mount* m, std::string_view path) {
  Mem_Fs* fs = fs_of(m);
  std::string_view clean = path_clean(path);
  return locked(fs, [&] {
    Path_Node* n = path_tree_find(&fs->tree, clean);
    // The root, a file and a directory that still has children are all refused.
    if (!n || n == fs->tree.root || !n->is_dir || n->child) return false;
    return path_tree_remove(&fs->tree, clean);
  });
}

bool mem_query(Mount* m, std::string_view path, Ent_Kind* out) {
  Mem_Fs* fs = fs_of(m);
  std::string_view clean = path_clean(path);
  return locked(fs, [&] {
    Path_Node* n = path_tree_find(&fs->tree, clean);
    *out = n && n->is_dir ? Ent_Kind::DIRECTORY : Ent_Kind::FILE;
    return n != nullptr;
  });
}

// Answers with the path as the tree's node spells it, so unlike a purely textual answer it fails
// for a name that does not exist.
bool mem_abspath(Mount* m, std::string_view path, std::string* out) {
  Mem_Fs* fs = fs_of(m);
  return locked(fs, [&] {
    Path_Node* n = path_tree_find(&fs->tree, path);
    if (!n) {
      out->clear();
      return false;
    }
    out->assign(n->path);
    return true;
  });
}

}  // namespace

// The address of the operations table serves as the type tag; a mount of another kind gives null
// instead of a wrongly cast instance.
Mem_Fs* mem_fs_of(Mount* m) { return mount_private(m)->operations == &mem_kind ? fs_of(m) : nullptr; }

bool mem_fs_file_resize(Mem_Fs_File* f, uint64_t new_size) {
  // Within the present capacity only the length changes, which works for a caller's buffer too.
  if (f->capacity < new_size) {
    if (!f->owned) return false;
    // Growth by about half keeps a file written front to back to a
    // logarithmic number of copies.
    constexpr uint64_t LIMIT = UINT64_MAX / 3 - 1;
    uint64_t capacity = f->capacity;
    // The added 3 gets the growth off zero: for 10 bytes an empty file goes 0, 1, 3, 6, 10. LIMIT
    // keeps `capacity * 3 + 3` from overflowing.
    while (capacity < new_size) {
      if (capacity > LIMIT) return false;
      capacity = (capacity * 3 + 3) / 2;
    }
    if (capacity > SIZE_MAX) return false;
    uint8_t* data = static_cast<uint8_t*>(std::calloc(size_t(capacity), 1));
    if (!data) return false;
    // The old buffer is released only after the new one is filled, so a failed allocation leaves
    // the file unchanged.
    if (f->size) std::memcpy(data, f->data, size_t(f->size));
    std::free(f->data);
    f->data = data;
    f->capacity = capacity;
  }
  f->size = new_size;
  return true;
}

std::optional<std::string_view> mem_fs_link_unlocked(Mem_Fs& fs, const void* bytes, uint64_t length, bool copy) {
  // Full words are skipped; when all are full a new empty word is appended.
  size_t word = 0;
  while (word < fs.free_ids.size() && fs.free_ids[word] == UINT64_MAX) ++word;
  try {
    if (word == fs.free_ids.size()) fs.free_ids.push_back(0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // Counting the trailing ones finds the lowest clear bit: a word of binary 0111 gives 3, hence
  // "/tmp/3", and an empty word 1 gives number 64.
  uint64_t bit = uint64_t(std::countr_one(fs.free_ids[word]));
  uint64_t n = word * 64 + bit;

  Mem_Fs_File* f = new (std::nothrow) Mem_Fs_File;
  if (!f) return std::nullopt;
  try {
    f->name = fmt::format("/tmp/{}", n);
  } catch (const std::bad_alloc&) {
    delete f;
    return std::nullopt;
  }
  // Having a number is what makes `mem_close` delete the file.
  f->id = n;
  if (!bytes) {
    // Nothing to refer to: an empty file the holder may write.
    f->owned = true;
  } else if (copy) {
    f->owned = true;
    if (length > 0) {
      f->data = length <= SIZE_MAX ? static_cast<uint8_t*>(std::malloc(size_t(length))) : nullptr;
      if (!f->data) {
        delete f;
        return std::nullopt;
      }
      std::memcpy(f->data, bytes, size_t(length));
    }
    f->capacity = f->size = length;
  } else {
    f->owned = false;
    f->data = static_cast<uint8_t*>(const_cast<void*>(bytes));  // never written: WRITE opens are refused
    f->capacity = f->size = length;
  }
  if (!enter_unlocked(&fs, f)) {
    file_fini(f);
    delete f;
    return std::nullopt;
  }
  // The number is marked as taken last, so the failures above need not give it back.
  fs.free_ids[word] |= uint64_t(1) << bit;
  return std::string_view(f->name);
}

const Mount_Operations mem_kind{
    .name = "mem",
    .init = mem_init,
    .fini = mem_fini,
    .open = mem_open,
    .close = mem_close,
    .read_at = mem_read_at,
    .write_at = mem_write_at,
    .stat = mem_stat,
    .truncate = mem_truncate,
    .flush = mem_flush,
    .ready = mem_ready,
    .reset = mem_reset,
    .remove = mem_remove,
    .rename = mem_rename,
    .list = mem_list,
    .mkdir = mem_mkdir,
    .rmdir = mem_rmdir,
    .query = mem_query,
    .abspath = mem_abspath,
};

}  // namespace qio
