#pragma once
// The records behind a stream handle and its block cache. Only the file layer
// of this package reads them; every other package goes through stream.h.
#include <cstdint>
#include <optional>
#include <string>

#include "qio/mount.h"
#include "qio/stream.h"

namespace qio {

struct Context;
struct Stream_Private;

struct Cache_Block {
  uint32_t index = 0;  // file offset / block_size
  uint32_t slot = 0;   // which block_size span of `data` holds the bytes
  uint32_t uses = 0;   // hits since the block was loaded (wraps)
  uint32_t dirty = 0;  // the slot holds bytes not yet in the file
};

struct Cache {
  static constexpr uint64_t BLOCK_SIZE = 2 * 1024 * 1024;
  static constexpr uint64_t BLOCK_COUNT = 8;

  Stream_Private* stream = nullptr;
  uint64_t block_size = BLOCK_SIZE;
  uint64_t block_count = BLOCK_COUNT;
  uint64_t used = 0;                              // blocks held, in load order
  alignas(64) Cache_Block blocks[BLOCK_COUNT]{};  // positions 0 .. used-1
  // BLOCK_COUNT * BLOCK_SIZE bytes, aligned to BLOCK_SIZE; the bytes of
  // slot k from filled[k] on are zero.
  uint8_t* data = nullptr;
  uint64_t filled[BLOCK_COUNT]{};
  alignas(64) uint64_t slots = 0;  // bit k: slot k belongs to a held block
  // How far the file holds bytes this stream may read back: loads never read
  // past it, so bytes cut off by a truncate cannot reappear.
  uint64_t extent = 0;
  uint64_t size = 0;  // logical length: reads stop here, the file is cut here at close
};

struct Stream_Private {
  File* file = nullptr;
  Mount* mount = nullptr;
  Stream_Flags flags;
  std::string path;
  bool good = false;
  uint64_t position = 0;
  Cache cache;
  // With REPLACE: the host file that the temporary (`path`) replaces at close.
  std::string replace_target;
};

inline Stream_Private* stream_private(Stream* s) { return reinterpret_cast<Stream_Private*>(s); }
inline Stream* stream_handle(Stream_Private* p) { return reinterpret_cast<Stream*>(p); }

bool cache_init(Cache* c, Stream_Private* owner);
// Writes back dirty blocks (on a writable stream) and cuts the file to the
// logical length; false when a write-back or the cut failed. Frees the cache.
bool cache_fini(Cache* c);
Cache_Block* cache_get_block(Cache* c, uint32_t n);
uint64_t cache_read(Cache* c, void* dst, uint64_t length, uint64_t offset);
uint64_t cache_write(Cache* c, const void* src, uint64_t length, uint64_t offset);
// Writes back and releases every held block; with WRITE the file is then cut
// to the logical length. False when a write-back or the cut failed.
bool cache_flush(Cache* c);
bool cache_truncate(Cache* c, uint64_t length);

// Counts a file just opened on the mount (the caller holds the mount's lock).
void count_opened_file(Mount* m);

// Builds a stream around a file already opened on the mount (and already
// counted in its statistics); runs the open's size and cache steps.
Stream* stream_adopt_file(Mount* m, File* file, std::string_view path, Stream_Flags flags);

// Replacing a host file through a temporary sibling, the one way the package
// does it (whole-file writes and REPLACE streams).
struct Replacement {
  std::string target;   // the file replaced: a symbolic link is followed to its end
  std::string sibling;  // "<target>.<16 hex digits>.tmp"
};
// The names, or why the file must not be replaced (`*reason`, logged).
std::optional<Replacement> prepare_replacement(const std::string& path, bool host, std::string* reason);
// Gives the written sibling the permission bits of the file it replaces and
// brings its bytes to the disk. False (errno set) when that fails.
bool settle_replacement(Mount* sys, File* sibling_file, const std::string& target, bool host);
// Opens the sibling that will replace the host file `path` of the "sys"
// mount, or nothing (`*reason` says why when the file must not be replaced).
Stream* open_replacement(Context* ctx, Mount* sys, const std::string& path, std::string* reason);
// Renames the written sibling over the target and brings the rename to the
// disk; on failure removes the sibling and returns the system's reason.
bool install_replacement(Mount* sys, const Replacement& r, bool host, int* error);

}  // namespace qio
