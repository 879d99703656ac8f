// The reader's own inverse PIZ wavelet against OpenEXR's: every value the
// same, for planes of every shape class (odd and even sides, sides of 1,
// the coarsest level on either side), both arithmetic modes and values
// interleaved two words apart as float channels hold them.
#include <ImfWav.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qam/exr_piz.h"

namespace {

std::vector<uint16_t> noise(size_t n, uint32_t seed, uint16_t max_value) {
  std::vector<uint16_t> v(n);
  uint32_t x = seed;
  for (uint16_t& w : v) {
    x = x * 1664525u + 1013904223u;
    w = uint16_t((x >> 8) % (uint32_t(max_value) + 1));
  }
  return v;
}

TEST(Exr_Piz, WaveletDecodeEqualsOpenExrs) {
  struct Row {
    int nx, ny, ox;  // ox words from one value to the next; lines follow each other
  } rows[] = {
      {2048, 32, 1}, {67, 16, 1}, {1, 1, 1},  {1, 9, 1},   {9, 1, 1},  {2, 2, 1},   {3, 3, 1},
      {15, 17, 1},   {8, 40, 1},  {40, 8, 1}, {33, 32, 1}, {5, 64, 1}, {100, 3, 1}, {29, 16, 2},
      {16, 16, 2},   {7, 5, 2},   {22, 7, 1}, {6, 22, 1},  {30, 30, 1}, {19, 11, 1}, {1031, 32, 1},
  };
  // Below 2^14 the transform is signed 16-bit arithmetic, from there on
  // modulo 2^16; 0 and 2^16 - 1 are the extremes of each.
  const uint16_t maxima[] = {0, 1, 300, (1 << 14) - 1, 1 << 14, 40000, 65535};
  uint32_t seed = 1;
  for (const Row& r : rows)
    for (uint16_t max_value : maxima) {
      SCOPED_TRACE(testing::Message() << r.nx << " x " << r.ny << ", ox " << r.ox << ", max " << max_value);
      const int oy = r.nx * r.ox;
      const std::vector<uint16_t> input = noise(size_t(oy) * size_t(r.ny), seed++, max_value);
      std::vector<uint16_t> ours = input, theirs = input;
      for (int j = 0; j < r.ox; ++j) {
        qam::piz_wavelet_decode(ours.data() + j, r.nx, r.ox, r.ny, oy, max_value);
        Imf::wav2Decode(theirs.data() + j, r.nx, r.ox, r.ny, oy, max_value);
      }
      ASSERT_EQ(ours, theirs);
      // A side of 1 has no level to undo, and zeros stay zeros in the
      // signed mode; everything else must have changed.
      if (r.nx > 1 && r.ny > 1 && max_value > 0) {
        ASSERT_NE(ours, input) << "the plane was not transformed";
      }
    }
}

}  // namespace
