// The JSON5 reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qts/json5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qts::json5::Error error;
  qts::json5::parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  return 0;
}
