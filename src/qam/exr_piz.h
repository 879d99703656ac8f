#pragma once
// Stages of PIZ chunk decoding that the EXR reader runs itself.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qam {

// The tables and the padded code stream of PIZ's Huffman stage, kept from
// one chunk to the next.
struct Piz_Huffman_Workspace {
  std::vector<uint32_t> used;    // the symbols with a code, with its length
  std::vector<uint32_t> sorted;  // symbols by code length, then by code
  std::vector<uint32_t> single;  // the one code a lookup's bits start with
  std::vector<uint64_t> lookup;  // the one or two codes they start with
  std::vector<uint8_t> stream;   // the codes, followed by zero bytes
};

// Decodes the Huffman stage of a PIZ chunk, `size` bytes at `in`, into
// exactly `count` 16-bit values: a table of code lengths (runs of unused
// symbols packed), then the codes, most significant bit first, where the
// table's last symbol repeats the previous value as often as the next 8
// bits say. Refuses a table that is not a complete prefix code, a code
// that is not in it, a stream that holds more or fewer values than asked
// for, and one whose codes do not end at the bit count its header gives.
// Most lookups decode two codes at once.
bool piz_huffman_decode(const uint8_t* in, size_t size, uint16_t* out, size_t count, Piz_Huffman_Workspace& ws);

// Undoes the PIZ wavelet transform of one channel in place: nx values a
// line, ny lines, `ox` words from one value to the next and `oy` from one
// line to the next. `max_value` is the largest value the chunk's table
// holds; below 2^14 the transform was made with 16-bit signed arithmetic,
// otherwise modulo 2^16. Lines of contiguous values (ox 1) are decoded
// several values at once; every result equals the one-value-at-a-time
// transform's.
void piz_wavelet_decode(uint16_t* values, int nx, int ox, int ny, int oy, uint16_t max_value);

}  // namespace qam
