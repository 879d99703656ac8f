// The "path" kind: one host directory under a label. Its files are streams on
// the context's "sys" mount; its path slots forward to the "sys" mount with
// the root joined in front.
#include <new>

#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/kinds.h"
#include "qio/stream.h"

namespace qio {

namespace {

// The instance is the heap string that path_init made. The reference is borrowed, so it holds only
// until path_fini deletes that string.
const std::string& root_of(Mount* m) { return *static_cast<const std::string*>(mount_private(m)->instance); }
Mount* sys_of(Mount* m) { return mount_private(m)->ctx->sys_mount; }
Stream* stream_of(File* f) { return reinterpret_cast<Stream*>(f); }

// Runs one slot of the "sys" mount under that mount's lock.
template <typename Call>
bool on_sys(Mount* m, Call call) {
  Mount* sys = sys_of(m);
  // A context with no "sys" mount makes remove, rename, list, mkdir and rmdir fail here, before
  // any lock is touched.
  if (!sys) return false;
  Mount_Private* sp = mount_private(sys);
  sp->lock.lock();
  bool ok = call(sys);
  sp->lock.unlock();
  return ok;
}

// Only a string source is accepted. The root is copied to the heap because the instance outlives
// the request, and path_fini frees it.
bool path_init(Context* ctx, const Mount_Request& request, void** out) {
  const std::string* root = std::get_if<std::string>(&request.source);
  if (!root) return false;
  std::string* instance = new (std::nothrow) std::string(*root);
  if (!instance) return false;
  // The result is not tested, so mounting succeeds whether or not the directory could be made.
  make_directories(ctx, *instance);
  *out = instance;
  return true;
}

void path_fini(Context*, void* instance) { delete static_cast<std::string*>(instance); }

// The File handed out is the Stream itself under another type, with no wrapper, which is why
// stream_of is a plain cast. The flag bits pass over unchanged, so File_Flag and Stream_Flag must
// keep the same bit values.
bool path_open(Mount* m, std::string_view path, File_Flags flags, File** out) {
  Stream* s = stream_open_file_on(mount_private(m)->ctx, sys_of(m), path_join(m, path),
                                  Stream_Flags::from_bits(flags.bits));
  if (!s) return false;
  *out = reinterpret_cast<File*>(s);
  return true;
}

// A null file counts as closed and answers true.
bool path_close(Mount*, File* f) { return f == nullptr || stream_close(stream_of(f)); }

uint64_t path_read_at(Mount*, File* f, void* dst, uint64_t size, uint64_t offset) {
  return stream_read_at(stream_of(f), dst, size, offset);
}
uint64_t path_write_at(Mount*, File* f, const void* src, uint64_t size, uint64_t offset) {
  return stream_write_at(stream_of(f), src, size, offset);
}
bool path_stat(Mount*, File* f, uint64_t* out) {
  // On an unknown size the answer is false and `out` keeps its old value.
  std::optional<uint64_t> size = stream_size(stream_of(f));
  if (!size) return false;
  *out = *size;
  return true;
}
bool path_truncate(Mount*, File* f, uint64_t size) { return stream_truncate(stream_of(f), size); }
bool path_flush(Mount*, File* f) { return stream_flush(stream_of(f)); }
bool path_ready(Mount*, File*) { return true; }
void path_reset(Mount*, File* f) { stream_reset(stream_of(f)); }

bool path_remove(Mount* m, std::string_view path) {
  // The joined string is a temporary that lives until call_remove returns, so the callee may view
  // it for the length of the call.
  return on_sys(m, [&](Mount* sys) { return call_remove(sys, path_join(m, path)); });
}
bool path_rename(Mount* m, std::string_view a, std::string_view b) {
  return on_sys(m, [&](Mount* sys) { return call_rename(sys, path_join(m, a), path_join(m, b)); });
}
bool path_list(Mount* m, std::string_view path, std::vector<Ent>* out) {
  return on_sys(m, [&](Mount* sys) { return call_list(sys, path_join(m, path), out); });
}
bool path_mkdir(Mount* m, std::string_view path) {
  return on_sys(m, [&](Mount* sys) { return call_mkdir(sys, path_join(m, path)); });
}
bool path_rmdir(Mount* m, std::string_view path) {
  return on_sys(m, [&](Mount* sys) { return call_rmdir(sys, path_join(m, path)); });
}
// Unlike the slots above, this one and path_abspath go through the mount_ functions and take no
// lock here.
bool path_query(Mount* m, std::string_view path, Ent_Kind* out) {
  Mount* sys = sys_of(m);
  return sys && mount_query(sys, path_join(m, path), out);
}
bool path_abspath(Mount* m, std::string_view path, std::string* out) {
  Mount* sys = sys_of(m);
  return sys && mount_abspath(sys, path_join(m, path), out);
}

}  // namespace

// With the root "/data", "a/b" gives "/data/a/b" and an empty path gives "/data/", cut to "/data".
// With the root "/" an empty path gives "//", and cutting one slash leaves "/".
std::string path_join(Mount* m, std::string_view path) {
  std::string joined = root_of(m);
  joined += '/';
  joined += path;
  if (joined.ends_with('/')) joined.pop_back();  // only the one last "/"
  return joined;
}

const Mount_Operations path_kind{
    .name = "path",
    .init = path_init,
    .fini = path_fini,
    .open = path_open,
    .close = path_close,
    .read_at = path_read_at,
    .write_at = path_write_at,
    .stat = path_stat,
    .truncate = path_truncate,
    .flush = path_flush,
    .ready = path_ready,
    .reset = path_reset,
    .remove = path_remove,
    .rename = path_rename,
    .list = path_list,
    .mkdir = path_mkdir,
    .rmdir = path_rmdir,
    .query = path_query,
    .abspath = path_abspath,
};

}  // namespace qio
