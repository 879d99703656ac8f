/*
 * Zeroes slot 0 of the given chain and ignores the other arguments.
 */
#include "flamelux2/simulator/render_six_point_stand_in.h"

#include "gl/gl.h"

namespace flamelux_simulator {

void render_six_point_lighting_stand_in(Context&, Texture_Swap_Chain& target, std::array<int32_t, 2>, bool, bool,
                                        std::array<float, 2>, std::array<float, 2>) {
  const Handle h = get_texture_chain_handle(target, 0);
  // Null data makes the clear fill with zeros; handle 0 names no texture.
  if (h != 0) gl::api.ClearTexImage(GLuint(h), 0, gl_format(target.format), gl_type(target.type), nullptr);
}

}  // namespace flamelux_simulator
