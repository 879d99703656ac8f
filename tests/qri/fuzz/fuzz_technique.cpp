/*
 * Hands the fuzzer's bytes to the shared helper as technique source.
 */
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_qri(Fuzz_Entry::TECHNIQUE, data, size);
}
