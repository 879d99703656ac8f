#pragma once
// Stages of PIZ chunk decoding that the EXR reader runs itself.
#include <cstdint>

namespace qam {

// Undoes the PIZ wavelet transform of one channel in place: nx values a
// line, ny lines, `ox` words from one value to the next and `oy` from one
// line to the next. `max_value` is the largest value the chunk's table
// holds; below 2^14 the transform was made with 16-bit signed arithmetic,
// otherwise modulo 2^16. Lines of contiguous values (ox 1) are decoded
// several values at once; every result equals the one-value-at-a-time
// transform's.
void piz_wavelet_decode(uint16_t* values, int nx, int ox, int ny, int oy, uint16_t max_value);

}  // namespace qam
