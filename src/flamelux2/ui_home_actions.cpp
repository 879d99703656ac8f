/*
 * Carries out what the home screen answers each frame: it starts and opens projects, launches
 * guided tours and fills the current tab with items. Calls to the home screen go through a
 * replaceable table of procedures, whose default entries adapt the home screen library and act on
 * the context remembered from the last draw. ui_home_screen draws and then performs the answer in
 * the same call. Opening a template may finish later, so its path and the project it was asked
 * over are remembered until settle_template_project sees the current project change.
 */
#include "flamelux2/ui_home_actions.h"

#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_info_windows.h"
#include "qui/common.h"
#include "qui/home_screen/home_screen.h"
#include "qui/home_screen/meta_cache/meta_cache.h"
#include "qui/thumbnail/thumbnail.h"
#include "qui/context.h"
#include "qui/layout.h"

namespace flamelux2 {

namespace {

// The template being opened, and the project that was current when it was
// asked for; empty when none.
std::string template_path;
// Only compared as an address and never dereferenced, since that project may be gone by the time
// the new one is current.
const Project* project_before_template = nullptr;

void add_recent_projects(const Home_Screen_Procs& p) {
  const std::vector<std::string>& recent = config::preferences.recent_projects;
  // Goes from the last entry to the first: three entries are added as 2, 1, 0. Testing before
  // decrementing keeps the unsigned index from wrapping on an empty list.
  for (size_t i = recent.size(); i-- > 0;) p.add_project_item(Item_Type::Recent_Project, recent[i]);
}

void fill_items(const Home_Screen_Procs& p) {
  switch (p.current_tab()) {
    case 1: {
      add_recent_projects(p);
      p.add_project_items_from_directory(Item_Type::Template, TEMPLATES_DIRECTORY);
      p.add_youtube_items_from_channel_feed(qui_home_screen::endpoints().video_channel_id);
      return;
    }
    case 2:
      switch (p.learn_section()) {
        case Learn_Section::Live_Streams:
          p.add_youtube_items_from_url_json(qui_home_screen::stream_list_url());
          return;
        case Learn_Section::Tutorials:
          p.add_youtube_items_from_url_json(qui_home_screen::tutorial_list_url());
          return;
        case Learn_Section::Guided_Tours:
          p.add_guided_tour_item("basic_overview", "Basic Overview", "A basic overview of Flamelux's user interface.");
          p.add_guided_tour_item("export_image", "Image Export",
                                 "An overview of how to export a flipbook or image sequence from a project.");
          return;
      }
      return;
    case 3:
      p.add_project_items_from_directory(Item_Type::Preset, PRESETS_DIRECTORY);
      // Sorting works on the items present at the call, so it has to come after the directory was
      // added.
      p.sort_items_by_name();
      return;
    case 4: add_recent_projects(p); return;
    default: return;
  }
}

void open_item(qui::Context* ctx, const Home_Screen_Result& r) {
  // A kind outside these cases, which the plain value conversion in program_home_screen lets
  // through, opens nothing.
  switch (r.kind) {
    case Item_Type::Recent_Project:
    case Item_Type::Preset: open_project(r.path); return;
    case Item_Type::Template:
      // Both values are stored before the opening starts, because it can replace current_project
      // at once. The settle call below handles that case in this frame; if the opening waits for a
      // question, the per-frame call does it later.
      template_path = r.path;
      project_before_template = current_project;
      open_project(r.path);
      settle_template_project();
      return;
    case Item_Type::Guided_Tour:
      // For tours the path holds the id given in fill_items, so the strings in both places must
      // stay equal.
      if (r.path == "basic_overview") request_new_project(ctx, basic_overview_tutorial);
      if (r.path == "export_image") request_new_project(ctx, image_export_tutorial);
      return;
  }
}

// The program's home screen keeps its context in the UI context's retained
// state. The procedures that get no UI context act on the one drawn last;
// the retained state's end forgets it, so nothing reaches a freed context.
qui::Context* home_ui = nullptr;
qui_home_screen::Context* home = nullptr;

void forget_home(qui::Context* ctx, void*) {
  // When an older UI context ends, the pointers may already belong to a newer one and must be
  // kept.
  if (ctx != home_ui) return;
  home_ui = nullptr;
  home = nullptr;
}

qui_home_screen::Context* attach_home(qui::Context* ctx) {
  qui_home_screen::Context* h = qui_home_screen::init_context(ctx);
  // The marker is looked up only when the UI context changes; one that comes back finds the marker
  // it already has.
  if (ctx != home_ui) {
    // Made once per UI context; its finaliser runs after the home screen's.
    struct Marker {
      bool unused;
    };
    qui::get_state_object_by_id<Marker>(ctx, qui::hash_label(0, "#home_screen_adapter"), forget_home);
  }
  home_ui = ctx;
  home = h;
  return h;
}

Home_Screen_Result program_home_screen(qui::Context* ctx) {
  const qui_home_screen::Home_Screen_Result r = qui_home_screen::home_screen(ctx, attach_home(ctx));
  // The path is copied into the answer, which so owns it and does not depend on the home screen's
  // item list, even if an action changes that list.
  return {Home_Action(int(r.tag)), Item_Type(int(r.item.type)), std::string(r.item.path)};
}

int program_current_tab() { return home != nullptr ? int(home->section) : 1; }

Learn_Section program_learn_section() {
  return home != nullptr ? Learn_Section(int(home->learn_section)) : Learn_Section::Guided_Tours;
}

void program_add_project_item(Item_Type kind, std::string_view path) {
  if (home != nullptr) qui_home_screen::add_project_item(home, qui_home_screen::Item_Type(int(kind)), path);
}

void program_add_project_items_from_directory(Item_Type kind, std::string_view directory) {
  if (home != nullptr)
    qui_home_screen::add_project_items_from_directory(home, qui_home_screen::Item_Type(int(kind)), directory);
}

void program_add_youtube_items_from_url_json(std::string_view url) {
  if (home != nullptr) qui_home_screen::add_youtube_items_from_url_json(home, url);
}

void program_add_guided_tour_item(std::string_view id, std::string_view title, std::string_view description) {
  if (home != nullptr) qui_home_screen::add_guided_tour_item(home, id, title, description);
}

void program_add_youtube_items_from_channel_feed(std::string_view channel_id) {
  if (home != nullptr) qui_home_screen::add_youtube_items_from_channel_feed(home, channel_id);
}

void program_sort_items_by_name() {
  if (home == nullptr) return;
  home->items = qui_home_screen::sorted_items(home->items, qui_home_screen::Item_Sort_Field::Name, false);
}

}  // namespace

const Home_Screen_Procs& program_home_screen_procs() {
  // A local static is built on first use, so the table is ready even for globals initialised from
  // it, like the one below.
  static const Home_Screen_Procs procs{
      "home-screen",
      program_home_screen,
      program_current_tab,
      program_learn_section,
      program_add_project_item,
      program_add_project_items_from_directory,
      program_add_youtube_items_from_url_json,
      program_add_guided_tour_item,
      program_add_youtube_items_from_channel_feed,
      program_sort_items_by_name,
  };
  return procs;
}
// A copy that can be replaced; the program's own table stays intact and can be assigned back.
Home_Screen_Procs home_screen_procs = program_home_screen_procs();

qui_home_screen::Context* shown_home_screen() { return home; }

void release_home_screen(qui::Context* ctx) {
  // Acts only for the UI context the home screen was last drawn in. The home screen's context and
  // its item list stay.
  if (ctx != home_ui || home == nullptr) return;
  if (home->thumbnails != nullptr) qui_thumbnail::clear(home->thumbnails);
  meta_cache::clear_cache(&home->meta_cache);
}


void perform_home_action(qui::Context* ctx, const Home_Screen_Result& r) {
  const Home_Screen_Procs& p = home_screen_procs;
  switch (r.action) {
    case Home_Action::New_Project:
      // With unsaved changes the new project is left to the callback handed to the question;
      // otherwise it is made right away.
      if (has_unsaved_changes())
        ask_to_save_changes(app_new_project_callback);
      else
        new_project_from_template(true);
      return;
    case Home_Action::Open_Project: open_project(""); return;
    case Home_Action::Fill_Items: fill_items(p); return;
    case Home_Action::Open_Item: open_item(ctx, r); return;
    case Home_Action::None: return;
  }
}

void ui_home_screen(qui::Context* ctx) { perform_home_action(ctx, home_screen_procs.home_screen(ctx)); }

void settle_template_project() {
  // An unchanged current project means the opening is still waiting, so the request is kept for a
  // later frame.
  if (template_path.empty() || current_project == project_before_template) return;
  // Another project replaced the one the template was asked over: the
  // template's when its path is the template's, else something else won.
  if (current_project != nullptr && current_project->file_path == template_path) current_project->file_path.clear();
  // Ends the watch whichever project won, so that opening the same file later as an ordinary
  // project does not lose its path.
  template_path.clear();
  project_before_template = nullptr;
}

}  // namespace flamelux2
