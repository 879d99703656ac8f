#pragma once
// A simulator context at a 16³ grid with every pass of the frame replaced
// by a recorder, and the zones of a frame read from the debug groups the
// profiler pushes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flamelux2/simulator/simulator_frame.h"
#include "qui/qprofiler/profiler.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"
#include "support/sim_frame/frame_recorder.h"

namespace frame_test {

using namespace solver_test;
using flamelux_simulator::Draw_Mode;

class Frame_Driver : public Solver {
 public:
  using Solver::read;  // for recording passes that look at the textures

 protected:
  void SetUp() override {
    Solver::SetUp();
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
    grid(16);
    ctx->sim_ctx.render_size = {32, 18};
    rec.emplace();
    was_on_ = quorvane_profiler::flags().has(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups);
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, true);
  }
  void TearDown() override {
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, was_on_);
    rec.reset();
    Solver::TearDown();
  }

  // The volume chains at 16³ again after a change of the grid rules.
  void regrid() {
    ctx->sim_ctx.num_voxels = {16, 16, 16};
    resize_volume_textures(*ctx, {16, 16, 16});
    ctx->sim_ctx.render_size = {32, 18};
  }

  // One frame; answers its zones, indented two spaces per nesting level.
  // Passes and zones go into `events` in the order they happen.
  std::vector<std::string> frame(Draw_Mode mode, double time = 0) {
    std::vector<std::string> zones;
    int depth = 0;
    test_support::Gl_Spy<&gl::Api::PushDebugGroup> push;
    push.replace = [&](auto, GLenum, GLuint, GLsizei length, const GLchar* text) {
      zones.push_back(std::string(size_t(depth) * 2, ' ') + std::string(text, size_t(length)));
      events.push_back("zone " + std::string(text, size_t(length)));
      ++depth;
    };
    test_support::Gl_Spy<&gl::Api::PopDebugGroup> pop;
    pop.replace = [&](auto) { --depth; };
    rec->on_call = [&](const std::string& line) { events.push_back(line); };
    flamelux_simulator::do_simulation(*ctx, mode, time);
    rec->on_call = nullptr;
    EXPECT_EQ(depth, 0);
    return zones;
  }

  static bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }

  std::optional<sim_frame_test::Frame_Recorder> rec;
  std::vector<std::string> events;

 private:
  bool was_on_ = false;
};

}  // namespace frame_test
