// Fuzz target of the QIM reader (cmake/Flamelux.cmake, flamelux_fuzz); its
// corpus (../qim_corpus) is replayed in CI.
#include "../fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_image::read_through(qam::image_read_qim, data, size);
  return 0;
}
