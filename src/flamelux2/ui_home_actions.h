#pragma once
// What the main window does with the home screen's answer of a frame: new
// and opened projects, templates, presets, guided tours, and the items of
// the tab the home screen asks to fill. The home screen itself (tabs, cards,
// thumbnails, downloads) is reached through `home_screen_procs`, so tests can
// record what the main window asks of it. Main thread only.
#include <string>
#include <string_view>

namespace qui {
struct Context;
}
namespace qui_home_screen {
struct Context;
}

namespace flamelux2 {

enum class Home_Action : int { None = 0, New_Project = 1, Open_Project = 2, Fill_Items = 3, Open_Item = 4 };
enum class Item_Type : int { Recent_Project = 1, Preset = 2, Template = 3, Guided_Tour = 5 };
enum class Learn_Section : int { Guided_Tours = 0, Tutorials = 1, Live_Streams = 2 };

// The home screen's answer for a frame: the action, the kind of the item
// concerned and its path (projects) or id (guided tours). The numbering is
// the home screen's own, so its answers convert value for value.
struct Home_Screen_Result {
  Home_Action action = Home_Action::None;
  Item_Type kind{};
  std::string path;
};

// The home screen's procedures the main window calls.
struct Home_Screen_Procs {
  const char* name;
  // Draws the home screen in the next layout cell; the frame's answer.
  Home_Screen_Result (*home_screen)(qui::Context* ctx);
  int (*current_tab)();  // 1 to 4
  Learn_Section (*learn_section)();
  void (*add_project_item)(Item_Type kind, std::string_view path);
  // One item per file of the directory; a directory that cannot be listed
  // adds none.
  void (*add_project_items_from_directory)(Item_Type kind, std::string_view directory);
  // Queues the download of a JSON list of videos.
  void (*add_youtube_items_from_url_json)(std::string_view url);
  void (*add_guided_tour_item)(std::string_view id, std::string_view title, std::string_view description);
  // Requests the channel's feed from the configured video site and adds its
  // download (kind 1) to the pending ones; the home screen makes the items
  // when it completes.
  void (*add_youtube_items_from_channel_feed)(std::string_view channel_id);
  // Sorts the item list by the items' names (numbers by value, letter case
  // ignored).
  void (*sort_items_by_name)();
};
// The program's home screen. Its procedures without a UI context act on the
// home screen drawn last; before the first one, and once that UI context
// has ended, they do nothing (the tab is 1).
const Home_Screen_Procs& program_home_screen_procs();
extern Home_Screen_Procs home_screen_procs;  // the program's by default
// The context of the program's home screen drawn last; null before the
// first one and once its UI context has ended.
qui_home_screen::Context* shown_home_screen();

inline constexpr std::string_view TEMPLATES_DIRECTORY = "exe://templates";
inline constexpr std::string_view PRESETS_DIRECTORY = "exe://presets_1_0_0";

// The home screen and its action (the main area's part while it is shown).
void ui_home_screen(qui::Context* ctx);
// While the project shows: frees the home screen's thumbnails and its cache
// of project tags, which it reloads when it shows again. Nothing before the
// home screen was first drawn.
void release_home_screen(qui::Context* ctx);
// Carries out one answer.
void perform_home_action(qui::Context* ctx, const Home_Screen_Result& result);
// A project opened from a template has no file: once it is current, its
// path is emptied (also when the opening waited for the unsaved-changes
// question). Run every frame.
void settle_template_project();

}  // namespace flamelux2
