// A stand-in for the graphics debugger's in-application library: it hands
// out a table only for the API version the back end asks for.
#include <cstdint>

namespace {
uintptr_t table[8] = {0x5eed};
}

extern "C" __attribute__((visibility("default"))) int RENDERDOC_GetAPI(int version, void** out) {
  if (version != 10600 || out == nullptr) return 0;
  *out = table;
  return 1;
}
