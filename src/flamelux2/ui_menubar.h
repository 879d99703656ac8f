#pragma once
// The pieces the main window's menu bar and panels are built from: the
// menu titles with their drop-downs, the borderless window's buttons, the
// updater's launch, the guided-tour rows and the looping dialog's callback.
// Main thread only; no state of their own between frames.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qui/context.h"
#include "qui/onboarding/onboarding.h"

struct SDL_Window;
namespace qui_sdl {
struct App;
}

namespace flamelux2 {

// What the menu bar keeps for one frame (emptied at its start) and hands to
// every title: the titles drawn, in order, and the one under the mouse
// (empty: none), with which it switches an open drop-down to the hovered
// title after the last one.
struct Menu_Bar_State {
  std::vector<std::string> titles;
  std::string hovered_title;
};

// One title of the menu bar. A click opens its drop-down (the popup named
// after the title) at the mouse, or closes it when open.
void menu_bar_item(qui::Context* ctx, Menu_Bar_State* state, std::string_view title);

// One window button: the icon centred in the next cell, which it stretches
// to the bar's full height; filled with `hover` while hovered or held.
// Returns true in the frame it was clicked.
bool window_control_button(qui::Context* ctx, std::string_view icon, qui::Color hover);

// How the window buttons act on the window; tests record the calls.
struct Window_Control_Hooks {
  void (*restore)(SDL_Window* window);
  void (*maximize)(SDL_Window* window);
  void (*minimize)(SDL_Window* window);
};
extern Window_Control_Hooks window_control_hooks;  // SDL's by default

// The four window buttons at the right end of the remaining menu-bar row:
// close (performs "quit"), restore or maximise by `app->maximized`, and
// minimise.
void window_control_buttons(qui::Context* ctx, qui_sdl::App* app);

// Starts the updater that sits beside the executable (by absolute path, no
// arguments, detached, inheriting the environment) and quits once it has
// started. When it cannot start, the program stays and says so ("Update
// Failed"). The only starter of the updater.
void launch_updater();

// One row of the guided-tours panel: the tour's icon and label; a release of
// the left button over it starts a new project with the tour.
void guided_tour_row(qui::Context* ctx, std::string_view label, std::string_view icon,
                     std::span<const qui_onboarding::Entry> steps);

// The Help menu's links come from the home screen's addresses
// (`qui_home_screen::endpoints`); an empty one opens nothing.
// The online documentation's address: empty without a documentation host.
std::string documentation_address();
// The Help menu's label of the web-site item.
inline constexpr std::string_view WEBSITE_MENU_LABEL = "Flamelux Website...";

// Width of the Recent Projects sub-menu in scaled pixels, measured while it
// is drawn and used the next time; 0 (the remaining width) at first.
extern int32_t recent_projects_menu_width;
// The recent projects the sub-menu lists at most, newest first.
inline constexpr size_t RECENT_PROJECTS_MENU_COUNT = 11;

// The name of the logo icon for a wall-clock time in nanoseconds since
// 1970, by its UTC date: "logo_christmas" 24 to 26 December,
// "logo_halloween" 31 October, else "logo".
std::string_view logo_icon_for(int64_t utc_ns);

// The strip across the top of the main window in the next layout cell:
// logo, home button, the five drop-down menus (or "Return to Project" while
// the home screen shows), the window buttons, the update and notes buttons
// and the project's title centred over the window. It is also the window's
// drag region.
void ui_menu_bar(qui::Context* ctx);

// The "Simulation Looping Error" dialog only informs: its one button does
// nothing more than close it.
void simulation_looping_dialog_callback(int button);

}  // namespace flamelux2
