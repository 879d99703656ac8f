#pragma once
// Texture sampling modes shared by the node-type tables and the simulator's
// sampler objects.
#include <cstdint>

namespace nodes {

enum class Sampler_Mode : int32_t {
  None = 0,
  Wrap_Nearest = 1,
  Wrap_Linear = 2,
  Mirrored_Nearest = 3,
  Mirrored_Linear = 4,
  Clamp_Nearest = 5,
  Clamp_Linear = 6,
  Border_Nearest = 7,
  Border_Linear = 8,
};

inline constexpr int SAMPLER_MODE_COUNT = 9;

}  // namespace nodes
