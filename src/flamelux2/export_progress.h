#pragma once
// The export progress window: drawn every frame while an export runs, above
// the main window. It shows how far the export got, a preview of the frame
// just written (one image export) or the list of exporting nodes, the time
// left, and the buttons to cancel and to pause or resume.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qui/context.h"

namespace graph {
struct Node;
}

namespace flamelux2 {

struct Export_State;
struct Project;

// The label of the window: the title shows the percentage, the identity
// stays "Exporting...". Percent = floor(written / total * 100), 0 without a
// total.
std::string export_progress_label(const Export_State& state);
// Whole seconds the export still needs at its pace so far: the frames left
// take as long each as the frames done took on average, measured from the
// end of the first (which carries the start's one-time work) to the end of
// the latest, pauses left out, so a paused export's estimate stands still.
// After one frame, that frame's time; with no frame timed, the running time
// `elapsed` less `paused` shared among the frames. Nothing while no frame
// has been written (no estimate can be made yet).
std::optional<int64_t> export_seconds_remaining(const Export_State& state);
// The remaining-time line; empty while no frame has been written.
std::string export_remaining_text(const Export_State& state);
// The line a command-line export prints on standard output for `frame`
// once its files are on the disk, with the window's figures (the time left
// by the frames processed): "Exported frame 12 of 64, about 3 minutes left".
std::string export_progress_line(const Export_State& state, int64_t frame);
// The width and height of one picture of a Render node's output: the sprite
// for a sequence, the flipbook divided by its columns and rows otherwise.
std::array<int32_t, 2> export_sprite_size(const graph::Node* render_node);

// Where the window and its buttons were in the last frame drawn, for
// whatever points at them (tour steps, checks driving a real pointer).
struct Export_Progress_Rects {
  qui::Rect window;
  qui::Rect cancel;
  qui::Rect pause;
};
extern Export_Progress_Rects export_progress_rects;

// Draws the window while `state.running`; "Cancel" stops the export and
// plays the project again ("force-play"); "Pause"/"Resume" toggle playing.
// Its time left is `export_remaining_text`: measured by the frames done, it
// stands still between frames and while the export is paused.
void draw_export_progress(qui::Context* ctx, Export_State* state, Project* project);

// After the export, the same window shows its post-export command (run by
// the shell) while it runs: its text and its last lines, a "Stop" button
// and, while the program waits for it to quit, that it quits then; once the
// command failed, how it ended ("Post-export command ended with status 3")
// with an "Okay" button. Not modal: the work goes on meanwhile.
inline constexpr std::string_view POST_EXPORT_WINDOW_TITLE = "Post-Export Command";
inline constexpr std::string_view POST_EXPORT_RUNNING = "Running the post-export command";
inline constexpr std::string_view POST_EXPORT_QUITS_AFTER = "Flamelux quits once it has ended";
struct Post_Export_Report;
enum class Post_Export_Window_Action : uint8_t { None, Stop, Dismiss };
Post_Export_Window_Action draw_post_export_window(qui::Context* ctx, const Post_Export_Report& report, bool quitting);

}  // namespace flamelux2
