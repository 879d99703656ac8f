#include <algorithm>

#include "qam/abc/ogawa.h"
#include "qio/stream.h"

namespace alembic {

bool writer_stream_write(Writer_Stream* channel, const void* bytes, uint64_t count, int64_t position) {
  if (count == 0) return true;
  // The seek fails on a failed stream and beyond the current size, so writes
  // only overwrite earlier bytes or append; a write that moves nothing fails
  // the stream.
  qio::Stream* s = channel->stream;
  if (position < 0 || !qio::stream_seek(s, position, qio::Seek_From::START)) return false;
  return qio::stream_write(s, bytes, count);
}

bool writer_stream_seek(Writer_Stream* channel, uint64_t count, int64_t position) {
  if (count == 0) return true;
  qio::Stream* s = channel->stream;
  if (position < 0 || !qio::stream_seek(s, position, qio::Seek_From::START)) return false;
  static const uint8_t zeros[4096] = {};
  while (count > 0) {
    const uint64_t n = std::min<uint64_t>(count, sizeof(zeros));
    if (!qio::stream_write(s, zeros, n)) return false;
    count -= n;
  }
  return true;
}

namespace {

void writer_stream_fail(Writer_Stream* channel) {
  // The stream in its failed state: one opened with REMOVE_ON_FAILURE drops
  // the file at close, and a REPLACE stream keeps the file it was to replace.
  qio::stream_fail(channel->stream);
}

}  // namespace

void writer_stream_init(Writer_Stream& channel, qio::Stream* stream) {
  channel = {writer_stream_write, writer_stream_seek, stream, writer_stream_fail};
}

}  // namespace alembic
