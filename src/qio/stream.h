#pragma once
// Streams: one open file of one mount with a position, open flags and a
// sticky health flag. Host files (outside "/proc") get a block cache of eight
// 2 MiB blocks; every other file moves its bytes straight through the mount.
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qio/mount.h"
#include "qts/bit_set.h"

namespace qio {

struct Context;
struct Stream;  // opaque

enum class Stream_Flag : uint8_t {
  READ = 0,
  WRITE = 1,
  CREATE = 2,
  APPEND = 3,
  REMOVE_ON_CLOSE = 4,    // the file is removed when the stream is closed
  REMOVE_ON_FAILURE = 5,  // the file is removed at close when the stream failed
  CACHED = 6,             // transfers go through the block cache
  // A host file is written under a temporary name beside it and renamed over
  // it at a close that finds every byte written, so that no one ever sees a
  // half-written file under its name (a killed process leaves only the
  // temporary). The rules of `write_entire_file` apply.
  REPLACE = 7,
};
using Stream_Flags = Bit_Set<Stream_Flag, uint8_t>;

enum class Seek_From : uint8_t { START, CURRENT, END };

// Opens the file at `path` (inside the mount) and returns its stream, or
// nullptr. APPEND needs WRITE, and READ or WRITE must be given. On the
// context's "sys" mount, paths outside "/proc" are opened with READ and CACHED
// added, unless APPEND is given: an appended host file takes every write at
// its end as it is at that moment (other processes may be appending too), and
// is never cut back.
Stream* stream_open_file_on(Context* ctx, Mount* m, std::string_view path, Stream_Flags flags);

// Writes back cached bytes, cuts a written cached file to its length, closes
// the file and frees the stream; removes the file when REMOVE_ON_CLOSE is set,
// or REMOVE_ON_FAILURE and the stream failed (including at this close).
// Returns false when the stream was not good or its bytes did not all reach
// the file. A null stream is ignored (true).
bool stream_close(Stream* s);

// Marks the stream failed, as a failed transfer does: a writer that gives up
// says so before the close, which then keeps the file a REPLACE stream was
// to replace and removes a REMOVE_ON_FAILURE file.
void stream_fail(Stream* s);

// Closes the file on its mount (under the mount's lock) and frees the record,
// without the cache's write-back; removes the file first when asked.
bool stream_cleanup(Stream* s, bool remove);

// Closes a file of a mount under the mount's lock and counts it closed; the
// last file of an AUTO_UNMOUNT mount unmounts it. Returns the kind's answer.
bool close_file(Mount* m, File* file);

std::optional<uint64_t> stream_size(Stream* s);
bool stream_seek(Stream* s, int64_t offset, Seek_From from);

// Moves exactly `size` bytes at the position and advances it; a transfer that
// moves nothing clears `good` and fails. Both fail at once on a failed stream.
bool stream_read(Stream* s, void* dst, uint64_t size);
bool stream_write(Stream* s, const void* src, uint64_t size);

// One transfer at an absolute offset, whatever `good` is; the count moved (a
// count of 0 clears `good`). The position is left alone.
uint64_t stream_read_at(Stream* s, void* dst, uint64_t size, uint64_t offset);
uint64_t stream_write_at(Stream* s, const void* src, uint64_t size, uint64_t offset);

bool stream_ready(Stream* s);
void stream_reset(Stream* s);  // resets the file on its mount and makes the stream good again
bool stream_truncate(Stream* s, uint64_t length);
bool stream_flush(Stream* s);

// The whole stream. A stream without a size (pipes, "/proc") is read in
// 4096-byte pieces until a read moves nothing, which clears `good`.
std::optional<std::vector<uint8_t>> stream_read_all(Stream* s);
bool stream_write_all(Stream* s, const void* src, uint64_t size);  // from offset 0

// Copies `count` bytes from the source's position to the destination's.
bool stream_copy(Stream* dst, Stream* src, uint64_t count);

// Single values in host byte order. A failed read leaves the bytes that
// arrived over a zero value.
template <typename T>
bool stream_read_value(Stream* s, T* out) {
  static_assert(std::is_arithmetic_v<T>);
  *out = T{};
  return stream_read(s, out, sizeof(T));
}
template <typename T>
bool stream_write_value(Stream* s, T value) {
  static_assert(std::is_arithmetic_v<T>);
  return stream_write(s, &value, sizeof(T));
}

// A new private file "/tmp/qam_<random>.tmp" (mode 0600, created exclusively),
// opened for reading and writing on the context's "sys" mount and removed
// when the stream is closed.
Stream* create_temp_file(Context* ctx);

}  // namespace qio
