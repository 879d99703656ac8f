#include "qam/abc/abc_format.h"

#include <cstring>

#include "qio/stream.h"

namespace alembic {

bool abc_test(qio::Stream* stream) {
  // A short file is answered from its size: a read that moves nothing would
  // fail the stream for the next reader's test.
  std::optional<uint64_t> size = qio::stream_size(stream);
  if (!size || *size < 5) return false;
  char magic[5];
  return qio::stream_read_at(stream, magic, 5, 0) == 5 && std::memcmp(magic, "Ogawa", 5) == 0;
}

}  // namespace alembic
