// Fuzz target of the RAW reader (cmake/Flamelux.cmake, flamelux_fuzz); its
// corpus (../raw_corpus) is replayed in CI. The first 8 bytes of an input
// are the request's flags (width, height, format and options, as a caller
// packs them), the rest the file.
#include <cstring>

#include "../fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t flags = 0;
  std::memcpy(&flags, data, 8);
  fuzz_image::read_image(qam::image_read_raw, flags, data + 8, size - 8);
  return 0;
}
