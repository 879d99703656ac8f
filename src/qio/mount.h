#pragma once
// What every mount kind shares: the mount and file handles, the requests and
// flags, directory entries, and the table of eighteen operations that a kind
// fills. Callers go through the call_* helpers, which answer failure for an
// empty slot, so a kind only fills what it supports.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qts/bit_set.h"
#include "qts/sync.h"

namespace qio {

struct Context;    // the file-system context
struct Mount;      // opaque: the address of the mount's Mount_Private
struct File;       // opaque: whatever the kind's open returned
struct Mount_Operations;

enum class Mount_Flag : uint8_t { READ = 0, WRITE = 1, AUTO_UNMOUNT = 2 };
using Mount_Flags = Bit_Set<Mount_Flag, uint8_t>;

enum class File_Flag : uint8_t { READ = 0, WRITE = 1, CREATE = 2, APPEND = 3 };
using File_Flags = Bit_Set<File_Flag, uint8_t>;

struct Mount_Request {
  File_Flags flags;
  // Index 0 nothing, 1 a string, 2 an opaque pointer.
  std::variant<std::monostate, std::string, void*> source;
};

struct Mount_Statistics {
  std::atomic<uint64_t> wr_bytes{0};
  std::atomic<uint64_t> rd_bytes{0};
  std::atomic<uint64_t> total_files{0};
  std::atomic<uint64_t> opened_files{0};

  Mount_Statistics() = default;
  // A copy is a snapshot: each counter is read once, so a copy taken while
  // files move bytes may mix moments between fields.
  Mount_Statistics(const Mount_Statistics& o) { *this = o; }
  Mount_Statistics& operator=(const Mount_Statistics& o) {
    wr_bytes = o.wr_bytes.load();
    rd_bytes = o.rd_bytes.load();
    total_files = o.total_files.load();
    opened_files = o.opened_files.load();
    return *this;
  }
};

struct Mount_Private {
  Context* ctx = nullptr;
  const Mount_Operations* operations = nullptr;
  Mount_Flags flags;
  void* instance = nullptr;
  std::string label;
  qts::Recursive_Mutex lock;
  Mount_Statistics statistics;
};

inline Mount_Private* mount_private(Mount* m) { return reinterpret_cast<Mount_Private*>(m); }
inline Mount* mount_handle(Mount_Private* p) { return reinterpret_cast<Mount*>(p); }

enum class Ent_Kind : int64_t { FILE = 0, DIRECTORY = 1 };

struct Ent {
  std::string name;
  Ent_Kind kind = Ent_Kind::FILE;
  int64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC
  int64_t atime = 0;
};

// `close` releases the handle whatever it answers; false tells that bytes
// written to the file did not all reach the kind's store (a kind built on a
// stream answers its stream's close).
struct Mount_Operations {
  const char* name;
  bool (*init)(Context* ctx, const Mount_Request& request, void** out_instance);
  void (*fini)(Context* ctx, void* instance);
  bool (*open)(Mount* m, std::string_view path, File_Flags flags, File** out_file);
  bool (*close)(Mount* m, File* file);
  uint64_t (*read_at)(Mount* m, File* file, void* dst, uint64_t size, uint64_t offset);
  uint64_t (*write_at)(Mount* m, File* file, const void* src, uint64_t size, uint64_t offset);
  bool (*stat)(Mount* m, File* file, uint64_t* out_size);
  bool (*truncate)(Mount* m, File* file, uint64_t size);
  bool (*flush)(Mount* m, File* file);
  bool (*ready)(Mount* m, File* file);
  void (*reset)(Mount* m, File* file);
  bool (*remove)(Mount* m, std::string_view path);
  bool (*rename)(Mount* m, std::string_view old_path, std::string_view new_path);
  bool (*list)(Mount* m, std::string_view path, std::vector<Ent>* out_entries);
  bool (*mkdir)(Mount* m, std::string_view path);
  bool (*rmdir)(Mount* m, std::string_view path);
  bool (*query)(Mount* m, std::string_view path, Ent_Kind* out_kind);
  bool (*abspath)(Mount* m, std::string_view path, std::string* out_path);
};

// ------------------------------------------------------------ slot dispatch
// Each helper calls the mount's operation; an empty slot answers failure
// (false, 0, an empty result) and an empty `reset` does nothing.

inline const Mount_Operations* ops(Mount* m) { return mount_private(m)->operations; }

inline bool call_init(const Mount_Operations* k, Context* ctx, const Mount_Request& r, void** out) {
  return k->init ? k->init(ctx, r, out) : false;
}
inline void call_fini(const Mount_Operations* k, Context* ctx, void* instance) {
  if (k->fini) k->fini(ctx, instance);
}
inline bool call_open(Mount* m, std::string_view path, File_Flags flags, File** out) {
  return ops(m)->open ? ops(m)->open(m, path, flags, out) : false;
}
inline bool call_close(Mount* m, File* f) { return ops(m)->close ? ops(m)->close(m, f) : false; }
inline uint64_t call_read_at(Mount* m, File* f, void* dst, uint64_t size, uint64_t offset) {
  return ops(m)->read_at ? ops(m)->read_at(m, f, dst, size, offset) : 0;
}
inline uint64_t call_write_at(Mount* m, File* f, const void* src, uint64_t size, uint64_t offset) {
  return ops(m)->write_at ? ops(m)->write_at(m, f, src, size, offset) : 0;
}
inline bool call_stat(Mount* m, File* f, uint64_t* out) { return ops(m)->stat ? ops(m)->stat(m, f, out) : false; }
inline bool call_truncate(Mount* m, File* f, uint64_t size) {
  return ops(m)->truncate ? ops(m)->truncate(m, f, size) : false;
}
inline bool call_flush(Mount* m, File* f) { return ops(m)->flush ? ops(m)->flush(m, f) : false; }
inline bool call_ready(Mount* m, File* f) { return ops(m)->ready ? ops(m)->ready(m, f) : false; }
inline void call_reset(Mount* m, File* f) {
  if (ops(m)->reset) ops(m)->reset(m, f);
}
inline bool call_remove(Mount* m, std::string_view p) { return ops(m)->remove ? ops(m)->remove(m, p) : false; }
inline bool call_rename(Mount* m, std::string_view a, std::string_view b) {
  return ops(m)->rename ? ops(m)->rename(m, a, b) : false;
}
inline bool call_list(Mount* m, std::string_view p, std::vector<Ent>* out) {
  return ops(m)->list ? ops(m)->list(m, p, out) : false;
}
inline bool call_mkdir(Mount* m, std::string_view p) { return ops(m)->mkdir ? ops(m)->mkdir(m, p) : false; }
inline bool call_rmdir(Mount* m, std::string_view p) { return ops(m)->rmdir ? ops(m)->rmdir(m, p) : false; }
inline bool call_query(Mount* m, std::string_view p, Ent_Kind* out) {
  return ops(m)->query ? ops(m)->query(m, p, out) : false;
}
inline bool call_abspath(Mount* m, std::string_view p, std::string* out) {
  return ops(m)->abspath ? ops(m)->abspath(m, p, out) : false;
}

}  // namespace qio
