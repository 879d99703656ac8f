#pragma once
// Start-up of the simulator's GPU side: every program of the table is
// preprocessed, compiled and linked (in parallel when the driver can), and
// the fixed storage buffers, samplers, texture chains and framebuffers are
// made, while the splash screen shows how many programs are done.
#include <string_view>

#include "flamelux2/simulator/shader_programs.h"

namespace splashscreen {
struct Context;
}

namespace flamelux_simulator {

struct Context;

// The empty default of `Context::yield`.
void compile_programs_noop();

// Fills a freshly created context. Runs on the main thread with the GL
// context current, once; never stops the application: a program that fails
// keeps handle 0 and costs only itself, allocation failures are logged.
void compile_programs(Context& ctx, splashscreen::Context& splash, const Compile_Options& options = {});

// The program phase alone: builds the selected rows of `ctx.programs`
// (already holding the table) and reports progress to `splash`.
void build_programs(Context& ctx, splashscreen::Context& splash, const Compile_Options& options = {});

// Row `type` of the table built again with `defines` ("#define" lines) added
// to the device's, made on first use and kept in `ctx.program_variants`;
// null when it fails to build (reported like any program).
Program* program_variant(Context& ctx, Program_Type type, std::string_view defines);

}  // namespace flamelux_simulator
