// Fuzz target of the archive reader (cmake/Flamelux.cmake, flamelux_fuzz).
// Its corpus (../fuzz_corpus) is replayed by fuzz_corpus_test.cpp in CI.
#include <cstddef>
#include <cstdint>

#include "qam/abc/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  alembic::Archive_Result r = alembic::load_ogawa_archive_from_data({data, size});
  if ((r.error == alembic::Error::None) != (r.archive.arena != nullptr)) __builtin_trap();
  alembic::archive_destroy(r.archive);
  return 0;
}
