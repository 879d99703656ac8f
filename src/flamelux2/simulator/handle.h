#pragma once
#include <cstdint>

namespace flamelux_simulator {

// A GL object name, zero-extended to pointer width.
using Handle = uintptr_t;

}  // namespace flamelux_simulator
