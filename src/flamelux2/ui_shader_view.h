#pragma once
// A widget that shows the live output of one of the simulator's compute
// programs: each frame the program writes the widget's own texture, which
// is drawn over a checkerboard in the next layout cell. The UI is drawn at
// the end of the frame, after the dispatch, so the picture is the current
// frame's. Main thread only.
#include <array>
#include <cstdint>
#include <string_view>

#include "flamelux2/simulator/shader_programs.h"

namespace qui {
struct Context;
}
namespace qui_renderer {
struct Texture;
}
namespace flamelux_simulator {
struct Context;
}

namespace flamelux2 {

// Kept per widget id; `texture` first for the finalizer's sake.
struct Shader_View_State {
  qui_renderer::Texture* texture;
  int32_t width;
  int32_t height;
};

// The label only forms the id. Width and height are UI units, and the
// texture's size in pixels. The program gets "time_in_seconds", "width",
// "height" and "p0" to "p9", and the texture as image unit 0 (RGBA8).
void ui_shader_view(qui::Context* ctx, std::string_view label, int32_t width, int32_t height, double time,
                    flamelux_simulator::Program_Type program, flamelux_simulator::Context* sim,
                    const std::array<double, 10>& parameters);

// The state's finalizer: destroys its texture, if any.
void release_shader_view_texture(qui::Context* ctx, void* udata);

}  // namespace flamelux2
