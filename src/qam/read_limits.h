#pragma once
// Settings that bound what a file can make a reader allocate.
#include <atomic>
#include <cstdint>

namespace qam {

// The most pixel memory one image read may allocate over all its layers
// (4 GiB unless changed); a file asking for more is refused as MALFORMED
// before any pixel is made.
extern std::atomic<uint64_t> image_read_byte_limit;

// Bytes of pixels and decoding buffers the image readers have allocated on
// the calling thread, counted as they allocate: what reading a file cost,
// also when it was refused.
extern constinit thread_local uint64_t image_read_bytes_allocated;

}  // namespace qam
