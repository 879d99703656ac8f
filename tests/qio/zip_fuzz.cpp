// Fuzz target of the zip mount's index and extraction (cmake/Flamelux.cmake,
// flamelux_fuzz): the input mounted from memory, every directory listed and
// the first files opened and read whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/mount_zip.h"
#include "qio/stream.h"

namespace {

constexpr int FILES_READ = 8;

void walk(qio::Mount* m, const std::string& dir, int* files, int depth) {
  std::vector<qio::Ent> ents;
  qio::mount_private(m)->lock.lock();
  bool listed = qio::call_list(m, dir, &ents);
  qio::mount_private(m)->lock.unlock();
  if (!listed || depth > 64) return;
  for (const qio::Ent& e : ents) {
    const std::string path = dir.empty() ? e.name : dir + "/" + e.name;
    if (e.kind == qio::Ent_Kind::DIRECTORY) {
      walk(m, path, files, depth + 1);
    } else if (*files < FILES_READ) {
      ++*files;
      qio::Context* ctx = qio::mount_private(m)->ctx;
      if (qio::Stream* s = qio::stream_open_file_on(ctx, m, path, {qio::Stream_Flag::READ})) {
        qio::stream_read_all(s);
        qio::stream_close(s);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qio::Context ctx;
  ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
  ctx.mem_mount = qio::mount_unlocked(&ctx, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
  if (qio::Mount* m = qio::mount_zip_memory(&ctx, "z", data, size)) {
    int files = 0;
    walk(m, "", &files, 0);
    qio::unmount(&ctx, m);
  }
  while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
  // The scratch of the streams opened on the way, given back after each
  // input as the program's frame gives it back (the mount's own calls keep
  // none).
  temp_reset();
  return 0;
}
