/*
 * Drives a default project through simulator frames for a test. SetUp makes the simulator context,
 * open_project replaces the project and requests a grid, and frame then draws and moves time on.
 * Part of the state is global to the program, so TearDown puts it back for the next test.
 */
#include "support/sim_frame/default_project_test.h"

#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator_setup.h"
#include "graph/node.h"
#include "support/sim_frame/project_frames.h"

namespace sim_frame_test {

void Default_Project_Test::SetUp() {
  Gl_Context_Test::SetUp();
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  ctx = std::make_unique<flamelux_simulator::Context>();
  start_simulator(*ctx);
}

void Default_Project_Test::TearDown() {
  flamelux2::delete_project(project);
  // Shutdown works on the simulator context, so it comes before the reset, and the base fixture's
  // teardown comes last.
  if (ctx && context != nullptr) flamelux_simulator::shutdown_simulator(*ctx);
  ctx.reset();
  flamelux2::install_default_project_file({});
  flamelux2::simulation_setup_done = false;
  flamelux2::sim_request = flamelux_simulator::Sim_Request::None;
  Gl_Context_Test::TearDown();
}

void Default_Project_Test::open_project(int voxels, double voxel_size, std::array<int32_t, 2> image) {
  flamelux2::delete_project(project);
  project = flamelux2::new_default_project();
  ASSERT_NE(project, nullptr);
  project->viewport_panel_size = image;
  project->overlay_framebuffer_size = image;
  project->playing = true;
  project->time = 0;
  for (graph::Node* n : project->graph->nodes) {
    if (n->info->type == graph::type_of<nodes::Node_Simulation>()) {
      auto* s = static_cast<nodes::Node_Simulation*>(n);
      for (auto& v : s->requested_num_voxels) v.value = voxels;
      s->requested_voxel_size = voxel_size;
      s->should_apply_new_resolution = true;
    }
  }
  flamelux2::simulation_setup_done = false;
}

flamelux_simulator::Draw_Mode Default_Project_Test::frame() {
  using flamelux_simulator::Draw_Mode;
  const Draw_Mode mode = run_frame(*project, *ctx, Draw_Mode::Raytracer);
  // Time moves after the drawing, so the first frame is at time 0 and the second at 1/60 s.
  if (project->playing) project->time += 1.0 / 60.0;
  return mode;
}

flamelux_simulator::Draw_Mode Default_Project_Test::forced_frame() {
  // A complement differs from its source in every bit, so the two entries cannot be equal,
  // whatever hashes[0] holds.
  ctx->hashes[1] = ~ctx->hashes[0];
  return frame();
}

}  // namespace sim_frame_test
