#pragma once
// The one-byte enumerations of key curves that node records use as field
// types. The curve code proper lives with the automation code.
#include <cstdint>

#include "graph/type_info.h"

namespace graph {

enum class Curve_Preset : uint8_t { All_on = 0, All_off = 1, Ramp_up = 2, Ramp_down = 3, Ramp_up_down = 4, Ramp_down_up = 5 };
enum class Curve_Interpolation : uint8_t { Constant = 0, Linear = 1, Cosine = 2, Cubic = 3 };

inline GRAPH_DESCRIBE_ENUM(Curve_Preset, "graph", {"All_on", Curve_Preset::All_on}, {"All_off", Curve_Preset::All_off},
                           {"Ramp_up", Curve_Preset::Ramp_up}, {"Ramp_down", Curve_Preset::Ramp_down},
                           {"Ramp_up_down", Curve_Preset::Ramp_up_down}, {"Ramp_down_up", Curve_Preset::Ramp_down_up})
inline GRAPH_DESCRIBE_ENUM(Curve_Interpolation, "graph", {"Constant", Curve_Interpolation::Constant},
                           {"Linear", Curve_Interpolation::Linear}, {"Cosine", Curve_Interpolation::Cosine},
                           {"Cubic", Curve_Interpolation::Cubic})

}  // namespace graph
