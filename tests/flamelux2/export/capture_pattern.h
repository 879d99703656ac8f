// Stand-in capture passes: instead of rendering the simulation, each capture
// is filled with a known pattern, so that the export's cells, read-backs and
// conversions can be checked texel by texel.
#pragma once

#include <array>
#include <cstdint>

#include "flamelux2/export_simulation.h"

namespace export_test {

// The texel the stand-in passes draw at (x, y) for a capture type: distinct
// per type and position, exact in half floats and in bytes.
std::array<float, 4> capture_pattern(flamelux_simulator::Capture_Type type, int32_t x, int32_t y);

extern const flamelux2::Capture_Passes pattern_capture_passes;

}  // namespace export_test
