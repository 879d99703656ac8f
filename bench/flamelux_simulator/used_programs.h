#pragma once
// Builds only the simulator programs a scene's frames use: compiling every
// program on a CPU rasteriser takes minutes, and a frame reports each
// program it needed and found unbuilt.
#include <bitset>
#include <source_location>
#include <string_view>

#include "flamelux2/config.h"
#include "flamelux2/export_state.h"
#include "flamelux2/project.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "qts/runtime.h"

namespace bench_support {

// Makes `project` the one the render callback draws, into `viewport`, with
// the program's own frame procedures, no frame limit, no export and no
// yields: what a scene benchmark's frames run as.
inline void make_scene_current(flamelux2::Project* project, flamelux_simulator::Context* ctx,
                               flamelux2::Viewport* viewport) {
  flamelux2::current_project = project;
  flamelux2::simulator_context = ctx;
  flamelux2::show_home_screen = false;
  flamelux2::frame_viewport = viewport;
  flamelux2::export_state.running = false;
  flamelux2::config::preferences.frame_limit = 0;
  flamelux2::frame_procedures = flamelux2::default_frame_procedures();
  ctx->yield = nullptr;
  flamelux2::simulation_setup_done = false;
}

// Undoes `make_scene_current`, putting back the frame procedures and frame
// limit the benchmark found.
inline void release_scene_current(const flamelux2::Frame_Procedures& saved_procs, double saved_limit) {
  flamelux2::frame_procedures = saved_procs;
  flamelux2::config::preferences.frame_limit = saved_limit;
  flamelux2::current_project = nullptr;
  flamelux2::simulator_context = nullptr;
  flamelux2::frame_viewport = nullptr;
}

// Runs `two_frames` with what is built, builds what they reported missing,
// and again until nothing is missing.
template <class Two_Frames>
void build_used_programs(flamelux_simulator::Context& ctx, splashscreen::Context& splash, Two_Frames two_frames) {
  using namespace flamelux_simulator;
  struct Missing {
    std::bitset<PROGRAM_TYPE_COUNT> found;
    static void collect(void* data, Log_Level, std::string_view text, Logger_Options, const std::source_location&) {
      constexpr std::string_view PREFIX = "Program ", SUFFIX = " was not built";
      const size_t end = text.find(SUFFIX);
      if (!text.starts_with(PREFIX) || end == std::string_view::npos) return;
      const std::string_view name = text.substr(PREFIX.size(), end - PREFIX.size());
      for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i)
        if (program_type_name(Program_Type(i)) == name) static_cast<Missing*>(data)->found.set(i);
    }
  };
  for (int round = 0; round < 8; ++round) {
    Missing missing;
    const Logger saved = context().logger;
    context().logger = Logger{Missing::collect, &missing, Log_Level::DEBUG, 0};
    ctx.unbuilt_programs_reported.reset();
    flamelux2::simulation_setup_done = false;
    two_frames();
    context().logger = saved;
    ctx.unbuilt_programs_reported.reset();
    if (missing.found.none()) break;
    Compile_Options options;
    options.only = missing.found;
    build_programs(ctx, splash, options);
  }
  flamelux2::simulation_setup_done = false;
}

}  // namespace bench_support
