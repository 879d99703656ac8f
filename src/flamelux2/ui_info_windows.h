#pragma once
// The floating windows of fixed information and the project's notes: the
// licence notices, the release notes, the project notes and About, drawn in
// that order once a frame while open, and the guided-tour panel beside the
// sections. Main thread only.
#include <span>
#include <string_view>
#include <vector>

#include "qui/onboarding/onboarding.h"

namespace qui {
struct Context;
}

namespace flamelux2 {

inline constexpr std::string_view LICENSES_WINDOW = "3rd Party Licenses";
inline constexpr std::string_view RELEASE_NOTES_WINDOW = "Release Notes";
inline constexpr std::string_view PROJECT_NOTES_WINDOW = "Project Notes";
inline constexpr std::string_view ABOUT_WINDOW = "About";

void ui_3rd_party_licenses_window(qui::Context* ctx);
// Its "Basic Overview" link starts that tutorial on a new project.
void ui_release_notes_window(qui::Context* ctx);
// The current project's notes as Markdown from a file anyone may have
// written: command links ask before they run, only web addresses open, and
// a "project://" link opens that project.
void ui_project_notes_window(qui::Context* ctx);
void ui_about_window(qui::Context* ctx);

// The guided tours' steps, the built-in tutorials at start (tests put
// their own).
extern std::vector<qui_onboarding::Entry> basic_overview_tutorial;
extern std::vector<qui_onboarding::Entry> image_export_tutorial;

// The guided-tour panel in the next layout cell: header picture with its
// close button, title, text and one card per tutorial.
void ui_onboarding_panel(qui::Context* ctx);

}  // namespace flamelux2
