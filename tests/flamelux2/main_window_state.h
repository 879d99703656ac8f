#pragma once
// The main window's state between frames as the program starts it, which
// each main-window test resets before its first frame.
#include "flamelux2/config.h"
#include "flamelux2/layouts.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "qui/app_hooks.h"

namespace test_support {

inline void reset_main_window_state() {
  using namespace flamelux2;
  config::preferences = {};
  config::pending_window.clear();
  show_home_screen = false;
  show_debug_panel = false;
  show_onboarding_panel = false;
  fullscreen_panel = FULLSCREEN_NONE;
  ui_set_default_layout();
  graph_selection.clear();
  node_details_search.clear();
  node_details_tab = 0;
  node_details_last_selected = 0;
  timeline_params_only = false;
  qui::parameter_reveal_request = {};
}

}  // namespace test_support
