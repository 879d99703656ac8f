/*
 * Runs a project's frames without the UI and reads their textures back as floats. To build only
 * the programs a test needs, it runs the frames, gathers the names of unbuilt programs from the
 * log, builds those and tries again.
 */
#include "support/sim_frame/project_frames.h"

#include <algorithm>
#include <bitset>
#include <string>

#include "flamelux2/project.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/simulator_hash.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "qts/runtime.h"

namespace sim_frame_test {

namespace {

using namespace flamelux_simulator;

splashscreen::Context& splash() {
  static splashscreen::Context s;
  return s;
}

// The programs the dispatch helper reports as not built while it lives.
class Missing_Programs {
 public:
  // The logger holds a pointer to this object, so the object must stay in place while it lives,
  // and copying is deleted.
  Missing_Programs() : saved_(context().logger) { context().logger = Logger{collect, this, Log_Level::DEBUG, 0}; }
  ~Missing_Programs() { context().logger = saved_; }
  Missing_Programs(const Missing_Programs&) = delete;
  Missing_Programs& operator=(const Missing_Programs&) = delete;
  std::bitset<PROGRAM_TYPE_COUNT> found;

 private:
  static void collect(void* data, Log_Level, std::string_view text, Logger_Options, const std::source_location&) {
    auto* self = static_cast<Missing_Programs*>(data);
    constexpr std::string_view PREFIX = "Program ", SUFFIX = " was not built";
    // From "Program Init was not built" the suffix is found at 12 and the prefix is 8 long, which
    // leaves the 4 letters of "Init". Rewording that log message would leave `found` empty, and
    // the build loop would take it that nothing is missing.
    const size_t end = text.find(SUFFIX);
    if (!text.starts_with(PREFIX) || end == std::string_view::npos) return;
    const std::string_view name = text.substr(PREFIX.size(), end - PREFIX.size());
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i)
      if (program_type_name(Program_Type(i)) == name) self->found.set(i);
  }
  Logger saved_;
};

}  // namespace

void start_simulator(Context& ctx) {
  Compile_Options options;
  options.only.set(size_t(Program_Type::Init));
  compile_programs(ctx, splash(), options);
}

Draw_Mode run_frame(flamelux2::Project& project, Context& ctx, Draw_Mode mode) {
  const Draw_Mode m = flamelux2::setup_and_hash_frame(project, ctx, mode, project.time);
  do_simulation(ctx, m, project.time);
  return m;
}

std::vector<uint16_t> build_programs_used(Context& ctx, const std::function<void()>& frames) {
  std::vector<uint16_t> built;
  // The bound ends the loop if programs are still missing after sixteen rounds. That answer is
  // empty too, as it is when the first round misses nothing.
  for (int round = 0; round < 16; ++round) {
    std::bitset<PROGRAM_TYPE_COUNT> missing;
    {
      // Lives only for the frames, so the build below logs to the usual logger again.
      Missing_Programs log;
      ctx.unbuilt_programs_reported.reset();
      frames();
      missing = log.found;
    }
    ctx.unbuilt_programs_reported.reset();
    if (missing.none()) return built;
    Compile_Options options;
    options.only = missing;
    build_programs(ctx, splash(), options);
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) {
      if (!missing.test(i)) continue;
      if (program_handle(ctx.programs[i]) == 0) return {};
      built.push_back(uint16_t(i));
    }
  }
  return {};
}

std::vector<Rgba> read_final(const Context& ctx) {
  const Texture_Swap_Chain& c = ctx.texture(Texture_Name::Render_Final);
  std::vector<Rgba> out(size_t(c.w()) * c.h());
  // Makes earlier shader writes visible to the read-back, which could otherwise return old texels.
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  gl::api.GetTextureImage(GLuint(c.current_handle), 0, GL_RGBA, GL_FLOAT, GLsizei(out.size() * sizeof(Rgba)),
                          out.data());
  return out;
}

std::vector<Rgba> read_volume(const Context& ctx, uint16_t chain) {
  const Texture_Swap_Chain& c = ctx.texture(Texture_Name(chain));
  // A height or depth of 0 counts as 1, so a flat chain of 128 by 64 by 0 still gives 8192 texels.
  std::vector<Rgba> out(size_t(c.w()) * std::max(c.h(), 1u) * std::max(c.d(), 1u));
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  gl::api.GetTextureImage(GLuint(c.current_handle), 0, GL_RGBA, GL_FLOAT, GLsizei(out.size() * sizeof(Rgba)),
                          out.data());
  return out;
}

}  // namespace sim_frame_test
