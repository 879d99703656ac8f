#pragma once
// The simulator's input hash: the frame's settings records folded byte by
// byte into `ctx.hashes[0]` with 64-bit FNV-1 (multiply, then XOR), walked
// through their type descriptions. A frame whose hash equals those of the
// two frames before it has nothing new to show.
#include "flamelux2/simulator_setup.h"
#include "graph/type_info.h"

namespace flamelux2 {

// Folds the value at `data`, described by `type`, into `ctx.hashes[0]`.
// Fields tagged "no_hash" are left out; a kind the walk has no rule for
// ends the process ("Unhandled type: ...").
void simulator_hash_update_with_type_info(flamelux_simulator::Context& ctx, graph::Type_Id type, const void* data);

// Whether the frame set up in `s` steps, resets, copies or blends the
// simulation's state (so that its image changes with no setting changed).
bool frame_changes_state(const flamelux_simulator::Simulation_Context& s);

// The render callback's part around the set-up: shifts the hashes, runs the
// set-up and the previous-transform update (each followed by the yield
// procedure), hashes the
// three settings records without the frame-parity fields, folds in the
// time and the pass mode, and answers the mode to render with: `mode`, or
// `No_Render` when nothing changed for two frames and the frame leaves the
// simulation's state as it is.
flamelux_simulator::Draw_Mode setup_and_hash_frame(Project& project, flamelux_simulator::Context& ctx,
                                                   flamelux_simulator::Draw_Mode mode, double time);

}  // namespace flamelux2
