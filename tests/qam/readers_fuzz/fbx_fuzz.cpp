// Fuzz target of the FBX reader: the bridge and the native import module it
// calls (cmake/Flamelux.cmake, flamelux_fuzz); its corpus (../fbx_corpus) is
// replayed in CI.
#include "../fuzz_image.h"
#include "qam/format_fbx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_image::read_object(qam::fbx_read, 0, data, size, qam::fbx_free, [](const void* object) {
    return fuzz_reading::of_scene(*static_cast<const qam::FBX_Scene*>(object));
  });
  return 0;
}
