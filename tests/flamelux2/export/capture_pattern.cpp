/*
 * Fills capture chains with a computed texel pattern in place of a rendered simulation. Both
 * callbacks in the pass table reduce their arguments to a capture type and go through one upload
 * helper, which evaluates the pattern for each texel and uploads it as half floats. Tests call the
 * same pattern function to work out what they should read back, so a change to it moves both sides
 * together.
 */
#include "capture_pattern.h"

#include <vector>

#include <Imath/half.h>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/texture.h"

namespace export_test {

namespace sim_ns = flamelux_simulator;

std::array<float, 4> capture_pattern(sim_ns::Capture_Type type, int32_t x, int32_t y) {
  // Multiples of 1/255 below 1: exact as bytes, and halves keep them apart.
  return {float(x % 256) / 255.0f, float(y % 256) / 255.0f, float(int(type) * 8 % 256) / 255.0f,
          float((x + y) % 2 == 0 ? 255 : 128) / 255.0f};
}

namespace {

void upload_pattern(sim_ns::Context& ctx, sim_ns::Texture_Swap_Chain& chain, sim_ns::Capture_Type type) {
  const int32_t w = int32_t(chain.w()), h = int32_t(chain.h());
  std::vector<uint16_t> texels(size_t(w) * size_t(h) * 4);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) {
      const std::array<float, 4> v = capture_pattern(type, x, y);
      // Four halves per texel, row after row: in a 12-wide chain, texel (1, 2) starts at element
      // (2 * 12 + 1) * 4 = 100.
      for (size_t c = 0; c < 4; c++) texels[(size_t(y) * size_t(w) + size_t(x)) * 4 + c] = Imath::half(v[c]).bits();
    }
  sim_ns::texture_chain_upload(ctx, chain, 0, w, h, 0, texels.data());
}

void pattern_render_image(sim_ns::Context& ctx, sim_ns::Texture_Swap_Chain& chain,
                          const flamelux2::Export_Capture& capture, const flamelux2::Capture_Geometry&) {
  upload_pattern(ctx, chain, capture.type);
}

void pattern_six_point(sim_ns::Context& ctx, sim_ns::Texture_Swap_Chain& chain, bool normal_map, bool second_set,
                       const flamelux2::Capture_Geometry&) {
  // normal_map is tested first, so it wins whatever second_set holds.
  upload_pattern(ctx, chain,
                 normal_map   ? sim_ns::Capture_Type::Sixpoint_Normal_Map
                 : second_set ? sim_ns::Capture_Type::Sixpoint_BBF
                              : sim_ns::Capture_Type::Sixpoint_TLR);
}

}  // namespace

const flamelux2::Capture_Passes pattern_capture_passes{"pattern", pattern_render_image, pattern_six_point};

}  // namespace export_test
