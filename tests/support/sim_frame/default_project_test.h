#pragma once
// A fixture for suites that simulate and render the default project on a
// small grid in a GL context of their own, as the render callback does.
#include <array>
#include <memory>

#include "flamelux2/simulator/types_enums.h"
#include "support/gl/gl_fixture.h"

namespace flamelux2 {
struct Project;
}
namespace flamelux_simulator {
struct Context;
}

namespace sim_frame_test {

class Default_Project_Test : public test_support::Gl_Context_Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new default project at time 0, playing, on a grid of `voxels` a side
  // of `voxel_size` metres, its viewport `image` pixels; the first frame
  // applies the grid and resets the simulation.
  void open_project(int voxels, double voxel_size, std::array<int32_t, 2> image);
  // One frame of the render callback drawing the raytracer's image; a
  // playing project then moves on a sixtieth of a second.
  flamelux_simulator::Draw_Mode frame();
  // A frame that renders although nothing changed: the frame's hash is told
  // that the frame before it differed.
  flamelux_simulator::Draw_Mode forced_frame();

  std::unique_ptr<flamelux_simulator::Context> ctx;
  flamelux2::Project* project = nullptr;
};

}  // namespace sim_frame_test
