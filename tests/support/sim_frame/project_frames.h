#pragma once
// A project's simulator frames as the render callback runs them, without
// the UI: the simulation set-up with the input hash, then the simulator
// frame, then the viewport image read back. Main thread, GL context
// current.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "flamelux2/simulator/types_enums.h"

namespace flamelux2 {
struct Project;
}
namespace flamelux_simulator {
struct Context;
}

namespace sim_frame_test {

using Rgba = std::array<float, 4>;

// Makes the context's textures, buffers and framebuffers as start-up does,
// with no program built.
void start_simulator(flamelux_simulator::Context& ctx);

// One frame at the project's time: set-up and hash, then the frame in the
// mode the hash leaves. Answers that mode.
flamelux_simulator::Draw_Mode run_frame(flamelux2::Project& project, flamelux_simulator::Context& ctx,
                                        flamelux_simulator::Draw_Mode mode = flamelux_simulator::Draw_Mode::Raytracer);

// Builds the programs `frames` dispatches: runs it with what is built,
// builds every program a pass found missing, and again until none is
// missing. Answers the programs built (empty when a program failed to
// build).
std::vector<uint16_t> build_programs_used(flamelux_simulator::Context& ctx, const std::function<void()>& frames);

// `Render_Final`'s current texture, rows bottom-up.
std::vector<Rgba> read_final(const flamelux_simulator::Context& ctx);
// The current texture of a volume chain, x fastest.
std::vector<Rgba> read_volume(const flamelux_simulator::Context& ctx, uint16_t chain);

}  // namespace sim_frame_test
