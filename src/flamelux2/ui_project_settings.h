#pragma once
// The "Project Settings" window: what is stored with the open project (tags,
// export quality, viewport toggles, notes, thumbnail) and the project-wide
// actions (read-only copy, favourites of changed parameters, the
// changed-parameter report, new seeds).
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "qui/context.h"

namespace graph {
struct Changed_Parameter;
}
namespace qui_thumbnail {
struct Thumbnail;
}

namespace flamelux2 {

struct Project;

// The Renderer section's filter and the new-tag box's text.
extern std::string renderer_search_text;
extern std::string new_tag_text;

// Draws the window when it is open; called every frame by the main window.
void ui_project_settings(qui::Context* ctx);
// The Thumbnail section, inside the window's panel.
void ui_project_settings_thumbnail(qui::Context* ctx);

// A tag typed in the new-tag box: trimmed, blanks to "-", "#" removed, and
// moved to the end when the project has it already.
void submit_new_tag(Project* project, std::string_view text);
// Marks as favourites the open project's parameters that differ from the
// project at `path`; "Project Error" when it cannot be read.
void load_project_with_error_popup(std::string_view path);
// "Default" of the auto-favourite row: against the built-in default project;
// false, with nothing marked, when that cannot be read.
bool favorite_changes_from_default_project();
// The "Reset To Default" answer: "Confirm" (0) restores every setting.
void reset_project_settings_callback(int button);
// Every parameter with a randomisation range of every node drawn anew.
void randomize_all_seeds(Project* project);

// One line "type label, tab, parameter label\n" per changed parameter, no
// quoting; the tab is empty when no tab shows the parameter.
std::string node_parameter_slice_to_csv(std::span<const graph::Changed_Parameter> changed);
// The report of the open project against the built-in default project,
// saved where the user chooses; a failed write is reported.
void export_changed_parameters_csv();

// ---- the thumbnail section's arithmetic

// The preview box in layout units for one frame's aspect (128 on the long
// side); 128 x 128 without a thumbnail.
std::array<int32_t, 2> thumbnail_preview_size(const qui_thumbnail::Thumbnail* thumbnail);
// The atlas rectangle {left, top, right, bottom} of the frame shown at UI
// time `seconds`; the whole texture for fewer than two frames.
std::array<double, 4> thumbnail_frame_rect(const qui_thumbnail::Thumbnail& thumbnail, double seconds);
// A PNG chosen as the project's thumbnail, one frame (Columns / Rows cut an
// atlas); kept from automatic replacement, and the project counts as edited
// until it is saved with it. The thumbnail it replaces is disposed at the
// end of `ctx`'s frame (the settings page drawing it holds it until then);
// at once without a context.
void import_thumbnail(qui::Context* ctx, Project* project, std::string_view path);

}  // namespace flamelux2
