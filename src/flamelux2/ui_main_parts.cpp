// The program's main-window parts: each entry is the panel's own procedure.
#include <string>

#include "flamelux2/export_preview.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_capture_preview.h"
#include "flamelux2/ui_commands.h"
#include "flamelux2/ui_debug.h"
#include "flamelux2/ui_debug_volume_viewer.h"
#include "flamelux2/ui_export.h"
#include "flamelux2/ui_home_actions.h"
#include "flamelux2/ui_info_windows.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_menubar.h"
#include "flamelux2/ui_overlays.h"
#include "flamelux2/ui_preferences.h"
#include "flamelux2/ui_project_settings.h"
#include "flamelux2/ui_timeline.h"
#include "flamelux2/ui_viewport.h"
#include "qui/graph/graph/graph.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/onboarding/onboarding.h"

namespace flamelux2 {

namespace qgp = qui_graph_parameters;

Main_Window_Parts program_main_window_parts() {
  return Main_Window_Parts{
      .menu_bar = ui_menu_bar,
      .debug_panel = ui_debug,
      .home_screen = ui_home_screen,
      .home_screen_release = release_home_screen,
      .onboarding_panel = ui_onboarding_panel,
      .tutorial_gate = [](qui::Context* ctx) { qui_onboarding::tutorial_begin_frame(ctx); },
      .tutorial_runner = [](qui::Context* ctx) { qui_onboarding::tutorial_end_frame(ctx); },
      .screen_shake = ui_screen_shake,
      .software_cursor = ui_software_cursor,
      .input_feedback = ui_input_feedback,
      .preferences = ui_preferences,
      .project_settings = ui_project_settings,
      .windows_and_commands = ui_windows_and_commands,
      .graph = [](qui::Context* ctx, graph::Graph_Context* g, qui_graph_graph::Graph_Options* options,
                  std::string* search, bool search_active) {
        qui_graph_graph::graph(ctx, g, options, search ? std::string_view(*search) : std::string_view(),
                               search_active);
      },
      .timeline = ui_timeline,
      .viewport = ui_viewport,
      .viewport_menus = ui_viewport_menus,
      .viewport_interaction = ui_viewport_interaction,
      .capture_preview = ui_capture_preview,
      .export_preview = ui_export,
      .volume_viewer = ui_debug_volume_viewer,
      .release_export_preview = release_export_preview,
      .parameters_node = qgp::parameters_node,
      .parameters_multiedit = qgp::parameters_multiedit,
      .empty_node_details = qgp::empty_node_details,
      .parameters_list = qgp::parameters_list,
      .empty_state_message = qgp::empty_state_message,
      .no_search_results = qgp::no_search_results,
      .node_header = qgp::node_header,
      .header_button = qgp::header_button,
      .param_row = qgp::param_row,
      .node_entry_button = qgp::node_entry_button,
      .param_row_cycler_and_label = qgp::param_row_cycler_and_label,
      .param_label = qgp::param_label,
      .random_range_slider = qgp::random_range_slider,
      .param_value_widget = qgp::param_value_widget,
      .param_reset_random_buttons = qgp::param_reset_random_buttons,
      .load_camera_node_backplate = load_camera_node_backplate,
  };
}

Main_Window_Parts main_window_parts = program_main_window_parts();

}  // namespace flamelux2
