// The overlay's off-screen target is sized from the current display modes
// that the window hooks report.
#include <gtest/gtest.h>

#include "flamelux2/config.h"
#include "flamelux2/overlay_target.h"
#include "flamelux2/project.h"
#include "graph/node.h"

namespace {

namespace config = flamelux2::config;

std::vector<config::Display_Size> g_displays;

TEST(Overlay_Target_Size, FollowsTheDisplaysOfTheWindowHooks) {
  const struct {
    const char* name;
    std::vector<config::Display_Size> displays;
    std::array<int32_t, 2> size;
  } cases[] = {
      {"no display", {}, {1920, 1080}},
      {"2560 x 1440", {{2560, 1440}}, {2560, 1440}},
      {"1280 x 720", {{1280, 720}}, {1920, 1080}},
      {"landscape and portrait", {{1920, 1080}, {1080, 1920}}, {1920, 1920}},
  };
  config::Window_Hooks hooks = config::no_window_hooks();
  hooks.displays = [] { return g_displays; };
  config::window_hooks = hooks;
  for (const auto& c : cases) {
    g_displays = c.displays;
    EXPECT_EQ(config::overlay_target_size(), c.size) << c.name;
  }
  // A new project takes the size the set-up clamps its output to.
  g_displays = {{2560, 1440}};
  flamelux2::Project* p = flamelux2::new_project_with_graph(graph::new_context(flamelux2::node_registry()));
  EXPECT_EQ(p->overlay_framebuffer_size, (std::array<int32_t, 2>{2560, 1440}));
  flamelux2::delete_project(p);
  config::window_hooks = config::no_window_hooks();
}

}  // namespace
