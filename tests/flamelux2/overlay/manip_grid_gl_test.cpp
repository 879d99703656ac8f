// The arrow grid's cell counts and its storage buffer on llvmpipe: sized
// and cleared when the arrow count changes, left alone (no GL call) when it
// does not, never larger than the driver allows.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "flamelux2/overlay/manip_handles.h"
#include "flamelux2/simulator/simulation_context.h"
#include "support/gl/gl_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace overlay;
using flamelux_simulator::Simulation_Context;

// Holds a simulation context with a real storage buffer, set up as a grid that has never been
// sized. Tests call size_arrow_grid and then compare the recorded element count with what the
// driver reports for the buffer.
class Arrow_Grid : public test_support::Gl_Context_Test {
 protected:
  void SetUp() override {
    // The base class comes first, since the calls through gl::api below need its context.
    Gl_Context_Test::SetUp();
    sim = std::make_unique<Simulation_Context>();
    // As the simulator's start-up leaves it: one zeroed 16-byte element.
    gl::api.GenBuffers(1, &sim->ssbo_vector_grid);
    gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, sim->ssbo_vector_grid);
    // The four words are 7, not 0, so zeros read back later must have been written by
    // size_arrow_grid.
    const uint32_t junk[4] = {7, 7, 7, 7};
    gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, 16, junk, GL_STATIC_DRAW);
    // Counted in elements of 16 bytes. An arrow takes two of them, so no whole number of arrows
    // matches a size of 1 and the first sizing has to allocate.
    sim->ssbo_vector_grid_size = 1;
  }
  void TearDown() override {
    // Deleted while the context still exists; the base class ends it in the next line.
    gl::api.DeleteBuffers(1, &sim->ssbo_vector_grid);
    Gl_Context_Test::TearDown();
  }
  int64_t buffer_bytes() {
    // Starts at -1 so that a failed query is not taken for an empty buffer.
    GLint64 size = -1;
    gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, sim->ssbo_vector_grid);
    gl::api.GetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    return size;
  }
  std::vector<uint32_t> contents() {
    // buffer_bytes() also leaves the buffer bound, and the read in the next line relies on that
    // binding.
    std::vector<uint32_t> words(size_t(buffer_bytes() / 4));
    gl::api.GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(words.size() * 4), words.data());
    return words;
  }
  std::unique_ptr<Simulation_Context> sim;
};

TEST_F(Arrow_Grid, ThreeDimensionalGridIsSizedAndClearedToZero) {
  sim->vector_grid_density = 2;
  // 128 x 64 x 64 voxels of 0.125.
  size_arrow_grid(*sim, {16, 8, 8}, false, 0);
  EXPECT_EQ(sim->vector_grid_size, (std::array<int32_t, 3>{32, 16, 16}));
  // Cells are box size times density: 32 x 16 x 16 = 8192 arrows, so 16384 elements and, at 16
  // bytes each, 262144 bytes.
  EXPECT_EQ(sim->ssbo_vector_grid_size, 16384);
  EXPECT_EQ(buffer_bytes(), 262144);
  std::vector<uint32_t> words = contents();
  EXPECT_EQ(std::count(words.begin(), words.end(), 0u), std::ptrdiff_t(words.size()));
}

TEST_F(Arrow_Grid, UnchangedArrowCountMakesNoGlCall) {
  sim->vector_grid_density = 2;
  // A slice is 3.75 times as dense as the full grid: 16 * 2 * 3.75 = 120 and 8 * 2 * 3.75 = 60.
  size_arrow_grid(*sim, {16, 8, 8}, true, 1);  // slice across Y: 120 x 60
  ASSERT_EQ(sim->ssbo_vector_grid_size, 2 * 120 * 60);
  // The spies are created after the first sizing, so its calls are not counted. GetError is
  // watched as well: an unchanged count must not even ask for errors.
  test_support::Gl_Spy<&gl::Api::BindBuffer> bind;
  test_support::Gl_Spy<&gl::Api::BufferData> data;
  test_support::Gl_Spy<&gl::Api::ClearBufferData> clear;
  test_support::Gl_Spy<&gl::Api::GetError> error;
  size_arrow_grid(*sim, {16, 8, 8}, true, 1);
  // Another slice with the same count.
  size_arrow_grid(*sim, {8, 16, 8}, true, 0);
  EXPECT_EQ(bind.calls + data.calls + clear.calls + error.calls, 0);
  size_arrow_grid(*sim, {16, 8, 8}, true, 0);  // 60 x 60: a new count
  EXPECT_EQ(data.calls, 1);
  EXPECT_EQ(clear.calls, 1);
  EXPECT_EQ(sim->ssbo_vector_grid_size, 2 * 3600);
}

TEST_F(Arrow_Grid, TwoArrowsRightAfterStartUpGetTheirOwnBuffer) {
  sim->vector_grid_density = 1;
  // 1 x 1 x 2 cells make two arrows, 4 elements or 64 bytes. The 16 bytes from start-up would be
  // too small, and the 16 words read must all be zero instead of 7.
  size_arrow_grid(*sim, {1, 1, 2}, false, 0);
  EXPECT_EQ(sim->ssbo_vector_grid_size, 4);
  EXPECT_EQ(buffer_bytes(), 64);
  std::vector<uint32_t> words = contents();
  EXPECT_EQ(std::count(words.begin(), words.end(), 0u), 16);
}

TEST_F(Arrow_Grid, EmptyAndOversizedGridsKeepTheBufferWithinTheLimit) {
  // Far more arrows than any storage block holds: an empty grid.
  sim->vector_grid_density = 1000;
  // 100000 cells along each axis would be 10^15 arrows. The grid becomes empty and the old buffer
  // shrinks to 0 bytes.
  size_arrow_grid(*sim, {100, 100, 100}, false, 0);
  EXPECT_EQ(sim->vector_grid_size, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(sim->ssbo_vector_grid_size, 0);
  EXPECT_EQ(buffer_bytes(), 0);

  sim->vector_grid_density = 1;
  size_arrow_grid(*sim, {4, 4, 4}, false, 0);
  // An empty grid can grow again: 64 arrows at 32 bytes each.
  EXPECT_EQ(buffer_bytes(), 64 * 32);
  sim->vector_grid_density = 0;
  size_arrow_grid(*sim, {16, 8, 8}, false, 0);
  EXPECT_EQ(sim->vector_grid_size, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(sim->ssbo_vector_grid_size, 0);
  EXPECT_EQ(buffer_bytes(), 0);

  // A failed allocation records no buffer at all.
  sim->vector_grid_density = 1;
  {
    test_support::Gl_Spy<&gl::Api::GetError> error;
    int seen = 0;
    // The first GetError call is passed on and the second answers GL_OUT_OF_MEMORY, whatever the
    // driver did. The spy ends with this block.
    error.replace = [&](auto real) { return ++seen == 2 ? GLenum(GL_OUT_OF_MEMORY) : real(); };
    size_arrow_grid(*sim, {4, 4, 4}, false, 0);
  }
  EXPECT_EQ(sim->ssbo_vector_grid_size, 0);
  EXPECT_EQ(sim->vector_grid_size, (std::array<int32_t, 3>{0, 0, 0}));
}

TEST(Arrow_Grid_Counts, RoundUpFromThe64BitProductAndRejectWhatCannotBeCounted) {
  // box, density, slice and axis are the inputs, the rest is the expected result. For a slice,
  // arrows is the product of the two axes other than axis, while cells still holds all three.
  struct Row {
    const char* what;
    Vec3 box;
    double density;
    bool slice;
    int64_t axis;
    std::array<int64_t, 3> cells;
    int64_t arrows;
    bool too_large;
  };
  // The float 0.1 widened to double is slightly above 0.1, so 128 * 0.1 * 2 * 3.75 lands just over
  // 96 and rounds up to 97.
  const double voxel = double(0.1f);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Row& r : {
           Row{"f32 voxel", {128 * voxel, 1, 1}, 2, true, 2, {97, 8, 8}, 97 * 8, false},
           Row{"rounds up", {10, 10, 10}, double(0.35f), false, 0, {4, 4, 4}, 64, false},
           Row{"density 0", {10, 10, 10}, 0, false, 0, {0, 0, 0}, 0, false},
           Row{"NaN box", {nan, 4, 4}, 1, false, 0, {0, 4, 4}, 0, false},
           Row{"negative", {-4, 4, 4}, 1, true, 0, {0, 15, 15}, 225, false},
           Row{"beyond 32 bits", {1e12, 1, 1}, 1, true, 0, {0, 0, 0}, 0, true},
           Row{"beyond 2^62", {2e9, 2e9, 2e9}, 1, false, 0, {0, 0, 0}, 0, true},
       }) {
    Arrow_Grid_Counts c = arrow_grid_counts(r.box, r.density, r.slice, r.axis);
    // A NaN or negative side counts as 0 cells and is not too large. The row of 1e12 is rejected
    // although its long axis is the one cut away, and a rejected grid has all its counts at 0.
    EXPECT_EQ(c.cells, r.cells) << r.what;
    EXPECT_EQ(c.arrows, r.arrows) << r.what;
    EXPECT_EQ(c.too_large, r.too_large) << r.what;
  }
}

}  // namespace
