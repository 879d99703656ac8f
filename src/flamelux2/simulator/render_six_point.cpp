#include "flamelux2/simulator/render_six_point.h"

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/uniform_types.h"

namespace flamelux_simulator {

void render_six_point_lighting(Context& ctx, Texture_Swap_Chain& chain, std::array<int32_t, 2> image_size,
                               bool normal_map, int32_t half, const Allocator& allocator,
                               std::array<float, 2> image_size_f, std::array<float, 2> camera_pixel_offset) {
  (void)ctx, (void)chain, (void)image_size, (void)normal_map, (void)half, (void)allocator, (void)image_size_f,
      (void)camera_pixel_offset;
}

}  // namespace flamelux_simulator
