// Fuzz target of the PNG reader (stb, with the other formats stb reads)
// (cmake/Flamelux.cmake, flamelux_fuzz).
#include "fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_image::read_through(qam::image_read_stb, data, size);
  return 0;
}
