// Fuzz target of the FGA reader (cmake/Flamelux.cmake, flamelux_fuzz); its
// corpus (../fga_corpus) is replayed in CI.
#include <cstddef>
#include <cstdint>

#include "../fuzz_reading.h"
#include "qam/format_fga.h"
#include "support/fuzz_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qam::FGA_Field* field = qam::fga_read_bytes({data, size});
  fuzz_outcome::report(field != nullptr, field ? fuzz_reading::of_field(*field) : std::string());
  if (!field) return 0;
  const int64_t cells = field->num[0] * field->num[1] * field->num[2];
  if (!field->vectors.empty() && (cells < 1 || cells > qam::FGA_MAX_CELLS || int64_t(field->vectors.size()) != cells * 4))
    __builtin_trap();
  qam::fga_free(field);
  return 0;
}
