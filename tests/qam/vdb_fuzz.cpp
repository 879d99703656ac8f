// libFuzzer entry for the VDB reader. Built by hand with clang (see
// tests/qam/CMakeLists.txt, FLAMELUX_FUZZ); the inputs it keeps in
// tests/qam/vdb_corpus/ are replayed by the reader's test suite.
#include <cstddef>
#include <cstdint>

#include "qam/vdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qam::Vdb_Memory_Reader reader{{data, size}};
  // Expanding gigabytes of tiles is correct but starves the fuzzer.
  qam::volume_free(qam::vdb_read(qam::vdb_source(&reader), heap_allocator(), 64 << 20), heap_allocator());
  return 0;
}
