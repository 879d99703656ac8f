// The "dev" kind: "null" reads as zeros and "random" as bytes from the
// kernel's random source. Read-only, no directories, no state.
#include <sys/random.h>

#include <climits>
#include <cstring>

#include "qio/kinds.h"
#include "qio/path.h"

namespace qio {

namespace {

// Open files are small numbers, not allocations.
File* const NULL_DEVICE = reinterpret_cast<File*>(uintptr_t(1));
// The handles start at 1 because 0 is the null handle that `dev_close` refuses. Every open of a
// device returns the same value, so no state can hang on a handle.
File* const RANDOM_DEVICE = reinterpret_cast<File*>(uintptr_t(2));

bool is_device(std::string_view path) { return path == "null" || path == "random"; }

// A null instance is no failure here: the return value alone reports success.
bool dev_init(Context*, const Mount_Request&, void** out) {
  *out = nullptr;
  return true;
}

void dev_fini(Context*, void*) {}

// The name has to match exactly, with no cleaning beforehand. On a refusal `*out` is left
// untouched.
bool dev_open(Mount*, std::string_view path, File_Flags flags, File** out) {
  if (flags.has(File_Flag::WRITE) || flags.has(File_Flag::CREATE)) return false;
  if (path == "null") *out = NULL_DEVICE;
  else if (path == "random") *out = RANDOM_DEVICE;
  else return false;
  return true;
}

bool dev_close(Mount*, File* f) { return f != nullptr; }

// The offset is ignored, since neither device has a position: reading "null" twice at offset 0 or
// once at offset 4096 gives zeros alike.
uint64_t dev_read_at(Mount*, File* f, void* dst, uint64_t count, uint64_t) {
  if (f == NULL_DEVICE) {
    std::memset(dst, 0, count);
    return count;
  }
  if (f == RANDOM_DEVICE && count > 0) {
    // A large request may come back short, through the cap or a signal, so the caller has to go by
    // the returned count. An error (-1) becomes 0.
    ssize_t n = ::getrandom(dst, std::min<uint64_t>(count, INT_MAX), 0);
    return n > 0 ? uint64_t(n) : 0;
  }
  return 0;
}

uint64_t dev_write_at(Mount*, File*, const void*, uint64_t, uint64_t) { return 0; }
bool dev_stat(Mount*, File*, uint64_t*) { return false; }
bool dev_truncate(Mount*, File*, uint64_t) { return false; }
bool dev_flush(Mount*, File*) { return false; }
bool dev_ready(Mount*, File*) { return true; }
bool dev_remove(Mount*, std::string_view) { return false; }
bool dev_rename(Mount*, std::string_view, std::string_view) { return false; }
bool dev_list(Mount*, std::string_view, std::vector<Ent>* out) {
  out->clear();
  return false;
}
bool dev_mkdir(Mount*, std::string_view) { return false; }
bool dev_rmdir(Mount*, std::string_view) { return false; }

// The kind is set to FILE even for an unknown name; only the result tells whether the device
// exists.
bool dev_query(Mount*, std::string_view path, Ent_Kind* out) {
  *out = Ent_Kind::FILE;
  return is_device(path);
}

// Succeeds when cleaning changes nothing, without checking that such a device exists; `*out`
// receives the cleaned form either way.
bool dev_abspath(Mount*, std::string_view path, std::string* out) {
  std::string_view clean = path_clean(path);
  out->assign(clean);
  return clean == path;
}

}  // namespace

const Mount_Operations dev_kind{
    .name = "dev",
    .init = dev_init,
    .fini = dev_fini,
    .open = dev_open,
    .close = dev_close,
    .read_at = dev_read_at,
    .write_at = dev_write_at,
    .stat = dev_stat,
    .truncate = dev_truncate,
    .flush = dev_flush,
    .ready = dev_ready,
    .reset = nullptr,
    .remove = dev_remove,
    .rename = dev_rename,
    .list = dev_list,
    .mkdir = dev_mkdir,
    .rmdir = dev_rmdir,
    .query = dev_query,
    .abspath = dev_abspath,
};

}  // namespace qio
