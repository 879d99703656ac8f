#pragma once
// Small reads the format tests and codecs share, on top of the file system's
// streams.
#include <cstdint>

namespace qio {
struct Stream;
}

namespace qam {

// Reads the first n bytes of the stream at their explicit offsets, without
// moving its position. A stream shorter than n bytes is simply not a match:
// its good flag is left alone, so later formats can still be tried.
bool stream_peek(qio::Stream* stream, uint8_t* out, uint64_t n);

}  // namespace qam
