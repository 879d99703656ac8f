// libFuzzer entry for the VDB reader. Built by hand with clang (see
// tests/qam/CMakeLists.txt, FLAMELUX_FUZZ); the inputs it keeps in
// tests/qam/vdb_corpus/ are replayed by the reader's test suite.
#include <cstddef>
#include <cstdint>

#include "vdb_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qam::Vdb_Memory_Reader reader{{data, size}};
  // The program's own read budget, that of the input's size.
  qam::volume_free(qam::vdb_read(qam::vdb_source(&reader), vdb_test::heap), vdb_test::heap);
  return 0;
}
