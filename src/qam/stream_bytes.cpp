/*
 * Reads a stream's leading bytes for format tests, checking the size first and looping until short
 * reads add up to n.
 */
#include "qam/stream_bytes.h"

#include "qio/stream.h"

namespace qam {

bool stream_peek(qio::Stream* stream, uint8_t* out, uint64_t n) {
  std::optional<uint64_t> size = qio::stream_size(stream);
  if (!size || *size < n) return false;
  for (uint64_t done = 0; done < n;) {
    uint64_t got = qio::stream_read_at(stream, out + done, n - done, done);
    if (got == 0) return false;
    done += got;
  }
  return true;
}

}  // namespace qam
