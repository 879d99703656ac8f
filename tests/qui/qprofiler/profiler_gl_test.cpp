/*
 * Checks on an OpenGL context that profiler zones time GPU work, emit debug groups and recycle
 * their timestamps. The fixture starts the profiler's global state once the context is set up; the
 * tests issue a clear inside a zone or a delayed query and then read that shared state through s.
 * Finish comes before timings are read, so the GPU has written the timestamps when a zone is
 * resolved or end_frame harvests a delayed query.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qui/qprofiler/profiler.h"
#include "support/gl/gl_fixture.h"

namespace qp = quorvane_profiler;
using test_support::gl_debug_messages;

namespace {

class ProfilerGl : public test_support::Gl_Context_Test {
 protected:
  // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
  // here before the profiler is started.
  void SetUp() override {
    Gl_Context_Test::SetUp();
    if (HasFatalFailure()) return;
    qp::init_global_state({qp::Profiler_Flag::Event_Recording, qp::Profiler_Flag::OpenGL_Debug_Groups});
  }
  void TearDown() override {
    qp::fini_global_state();
    Gl_Context_Test::TearDown();
  }
  // Bound when the fixture is built, before SetUp runs, so it relies on global_state() giving the
  // same object before and after init_global_state.
  qp::Global_State& s = qp::global_state();
};

void render_ui() {
  qp::begin_opengl_block("Render UI");
  gl::api.ClearColor(0, 0, 1, 1);
  gl::api.Clear(GL_COLOR_BUFFER_BIT);
  qp::end_opengl_block("Render UI");
}

TEST_F(ProfilerGl, GpuTimingOfAnOpenGLZoneResolves) {
  render_ui();
  qp::end_frame();
  qp::Profile_Node* node = s.frames[0].roots->root.first_child;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->kind, 1);
  EXPECT_EQ(node->event.name, "Render UI");
  ASSERT_NE(node->gpu_begin, nullptr);
  ASSERT_NE(node->gpu_end, nullptr);
  EXPECT_NE(node->gpu_begin->query, 0u);
  EXPECT_EQ(s.timestamps.size(), 2u);
  gl::api.Finish();
  qp::resolve_gpu_timing(node);
  EXPECT_EQ(node->gpu_begin, nullptr);
  EXPECT_EQ(node->gpu_end, nullptr);
  EXPECT_GT(node->gpu_begin_time, 0);
  // Equal times are allowed, as the timer may be too coarse to show a single clear.
  EXPECT_GE(node->gpu_end_time, node->gpu_begin_time);
  EXPECT_EQ(node->gpu_duration, node->gpu_end_time - node->gpu_begin_time);
  // Both timestamps are free again and the next zone reuses them.
  EXPECT_EQ(s.free_timestamps.size(), 2u);
  render_ui();
  EXPECT_EQ(s.timestamps.size(), 2u);
  EXPECT_EQ(s.free_timestamps.size(), 0u);
}

TEST_F(ProfilerGl, DebugGroupsAndRecordingFollowTheirOwnFlags) {
  struct Case {
    const char* what;
    bool groups, recording;
  };
  const Case cases[] = {
      {"groups only", true, false},
      {"recording only", false, true},
      {"both", true, true},
      {"neither", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qp::set_flag(qp::Profiler_Flag::OpenGL_Debug_Groups, c.groups);
    qp::set_flag(qp::Profiler_Flag::Event_Recording, c.recording);
    // State carries over between cases, so timestamps in use, which is the total less the free
    // ones, and the slot count are compared with their values before the zone. The mask keeps the
    // counter's top bit out of the count.
    size_t timestamps = s.timestamps.size() - s.free_timestamps.size();
    uint32_t slots = s.counter.load() & 0x7fffffffu;
    test_support::clear_gl_debug_messages();
    render_ui();
    std::vector<std::string> groups;
    for (const auto& m : gl_debug_messages()) {
      if (m.type == GL_DEBUG_TYPE_PUSH_GROUP) groups.push_back("push " + m.text);
      if (m.type == GL_DEBUG_TYPE_POP_GROUP) groups.push_back("pop " + m.text);
    }
    if (c.groups)
      EXPECT_EQ(groups, (std::vector<std::string>{"push Render UI", "pop Render UI"}));
    else
      EXPECT_TRUE(groups.empty());
    EXPECT_EQ(s.timestamps.size() - s.free_timestamps.size() - timestamps, c.recording ? 2u : 0u);
    EXPECT_EQ((s.counter.load() & 0x7fffffffu) - slots, c.recording ? 2u : 0u);
  }
}

TEST_F(ProfilerGl, DelayedQueriesAreHarvestedEvenWithRecordingOff) {
  qp::set_flag(qp::Profiler_Flag::Event_Recording, false);
  qp::Delayed_GPU_Query q = qp::begin_delayed_gpu_query("Simulator: Step");
  gl::api.Clear(GL_COLOR_BUFFER_BIT);
  qp::end_delayed_gpu_query(q);
  ASSERT_EQ(s.delayed["Simulator: Step"].queries.size(), 1u);
  gl::api.Finish();
  qp::end_frame();
  const qp::Delayed_GPU_Query_List& list = s.delayed["Simulator: Step"];
  EXPECT_TRUE(list.queries.empty());
  EXPECT_EQ(list.count, 1u);
  EXPECT_GE(list.durations[0], 0);
  // With a single harvested query, the average is that query's duration.
  EXPECT_EQ(qp::get_average("Simulator: Step"), list.durations[0]);
  EXPECT_EQ(s.free_timestamps.size(), 2u);
  EXPECT_EQ(s.current_frame, 0u);  // the ring did not move
  EXPECT_EQ(s.frame_index, 0);
}

}  // namespace
