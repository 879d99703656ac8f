#pragma once
// Replacing and writing the current project: new projects, opening files,
// Save, Save As and read-only copies; the unsaved-changes question with the
// action that waits for its answer; the project commands of a frame; and the
// callbacks of the dialogs these ask. Main thread only.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qui/onboarding/onboarding.h"
#include "serialize/format.h"

namespace graph {
struct Node;
}
namespace qui {
struct Context;
}
namespace qui_sdl {
struct App;
}

namespace flamelux2 {

struct Project;
struct Load_Result;

// ------------------------------------------------------------ what waits for an answer

// Runs after the unsaved-changes question's "Don't Save", or after its
// "Save" wrote the project. Nothing when null.
using Pending_Action = void (*)();
extern Pending_Action pending_action;
extern std::string pending_open_path;  // what `open_project` was asked to open
extern std::vector<qui_onboarding::Entry> pending_tutorial;  // what `request_new_project` starts
extern bool show_onboarding_panel;  // the guided-tour panel of the main window

// The project that failed to load because an older version wrote it, kept
// for the "Launch"/"Browse" answer.
struct Old_Format_Request {
  bool executable_exists = false;  // `old_flamelux_path` named an existing file
  std::string project_path;        // absolute
};
extern Old_Format_Request old_format_request;

// The one filter of every project file dialog.
inline constexpr std::string_view PROJECT_FILTER_NAME = "Project Files";
inline constexpr std::string_view PROJECT_FILE_EXTENSION = "flare";

// The name of a load error as the log shows it ("Old_Format").
std::string_view reader_error_name(serialize::Reader_Error e);
// What is wrong with a file that failed to load with this error, in words
// for the user ("the file is truncated"); `path` lets a missing or unreadable
// file say why.
std::string reader_error_text(serialize::Reader_Error e, std::string_view path = {});
// The title of the open project in the menu bar: its file's name, "Untitled"
// or, for recovered work, the name of the file it was recovered from; the
// state after it (" (Edited)", " (Recovered)", or empty). Nothing at all for
// an unchanged project without a file.
struct Project_Title {
  std::string name;
  std::string_view state;
};
std::optional<Project_Title> project_title_of(const Project* project);
// Whether a file or directory exists at the path (virtual paths resolved).
bool path_exists(std::string_view path);
// Whether the current project holds work no file holds, its last edit first
// committed to the undo history (`commit_pending_edit`): what every path
// that would replace or close the project asks before it acts.
bool has_unsaved_changes();

// ------------------------------------------------------------ replacing the project

// The template project when the preference names one that loads; else,
// with `default_project`, the built-in default project when this build has
// one; else an empty graph. A template that fails asks "Template Project".
void new_project_from_template(bool default_project);
// After any project became current: the recovery autosave waits one full
// interval (`config::last_autosave_time`), the home screen closes, "Project
// Notes" opens when the project asks for it, and "center-graph" then
// "hard-reset" are performed.
void on_project_opened();
// A fresh project for a tutorial: closes every window but the root one seen
// this frame or the last, and starts the tutorial on the new project, after
// the unsaved-changes question when there are changes.
void request_new_project(qui::Context* ui, std::span<const qui_onboarding::Entry> tutorial);
// Opens the file, or (empty path) the file the user picks, after the
// unsaved-changes question when there are changes.
void open_project(std::string_view path);
// "Open Flamelux Project" starting beside the current project's file.
std::optional<std::string> show_open_project_dialog();
// Opens a project file as the current project; false leaves it unchanged and
// tells the user why (an older version's file offers to open it there); the
// reader's error then goes to `error` when given.
bool open_project_internal(std::string_view path, serialize::Reader_Error* error = nullptr);
// The same with the file already read (`load_project_from_file` of `path`,
// the issues it reported).
bool open_loaded_project(std::string_view path, const Load_Result& loaded, std::string issues,
                         serialize::Reader_Error* error = nullptr);
// "Save As" is (false, true): the project becomes the chosen file and is no
// longer read-only. "Save Read-Only Copy" is (true, false): the copy is
// read-only, the project in memory unchanged. Otherwise, cancelled or not
// written, `read_only` keeps its value. A chosen file that is there, which
// the save dialog did not ask about itself, is replaced only after "Save
// Project" / "\"<name>\" already exists." is answered "Replace" ("Cancel"
// writes nothing). `then` runs once the file is written, now or after that
// answer. True when the file was written now.
bool save_project_internal(bool read_only, bool make_current, Pending_Action then = nullptr);
// Writes the project to `path` and makes that its file (saved state, recent
// projects, remembered directory). False when the write failed: nothing
// changes then, and "Project Save Error" tells the file and the reason.
bool save_project_in_place(Project* project, std::string_view path);
// "Project Save Error" naming the file and why it could not be written.
void show_save_error(std::string_view path, std::string_view reason);

// ------------------------------------------------------------ questions and their answers

// Stores the action and asks "Save Project" / "The current project has
// unsaved changes." with "Save", "Cancel", "Don't Save".
void ask_to_save_changes(Pending_Action action);
// The action at once when the project holds no unsaved work, else after the
// unsaved-changes question: what every path that ends or replaces the
// project goes through (quitting, the updater, the older program).
void unless_unsaved_changes(Pending_Action action);
// "This project was set to read-only..." with "Save Copy" and "Dismiss".
void show_read_only_dialog();

// The unsaved-changes answer: 0 "Save" (then the action, only when saved; a
// read-only project gets the read-only dialog instead), 1 "Cancel", 2 "Don't
// Save" (the action).
void app_save_copy_callback(int button);
// The read-only dialog's answer: "Save Copy" (0) performs "project-save-as".
void app_save_as_shortcut_action(int button);
void app_new_project_callback();
void app_new_project_action();
void app_open_project_path_callback();
void app_open_project_dialog_callback();
// The older-version dialog's answer: "Launch"/"Browse" (1) starts the older
// program on the project, detached, and quits, after the unsaved-changes
// question when there are changes.
void open_project_in_other_executable(int button);
// The recovery question's answer: "Load" (0) opens the recovery file as a
// project without a file, whose work counts as unsaved until it is saved;
// "Discard" (1) opens the project the start-up was asked to open
// (`recovery_discard_path`); every answer restores the autosave interval.
void load_recovery_file_callback(int button);
// What "Discard" opens: the project named on the command line, else the
// `autoload` preference; empty for nothing.
extern std::string recovery_discard_path;
// The update offer's answer: remembers this version; "Update" (0) starts the
// updater and quits, after the unsaved-changes question when there are
// changes.
void run_updater_callback(int button);
// Ends the program after the unsaved-changes question: its changes were
// saved or the user chose to let them go, an answer that holds for this quit
// and this work only (`unsaved_work_let_go_by_quit`).
void app_quit_action();
// Whether what the current project holds unsaved is work that the answer of
// the quit still pending let go ("Save" or "Don't Save"), its last edit
// committed first: then the recovery file may go. A quit cancelled, a project
// replaced or an edit after the answer make it false.
bool unsaved_work_let_go_by_quit();
// The pending quit is over without ending the program (its question was
// replaced): its answer no longer holds.
void forget_pending_quit();
// "quit": at once without unsaved changes, else after the question; and,
// in an interactive session, after the question about a post-export command
// still running.
void request_quit(qui_sdl::App* app);
// The question of a quit while a post-export command runs: "Quit When
// Done" (0) keeps the window, which shows the command, until it has ended,
// then quits; "Cancel" (1) stays; "Stop and Quit" (2) stops it (SIGTERM,
// then SIGKILL) and quits.
inline constexpr std::string_view POST_EXPORT_QUIT_TITLE = "Post-Export Command";
void ask_about_running_post_export_command();
void post_export_quit_callback(int button);
// Set by "Quit When Done": each frame `quit_once_post_export_commands_ended`
// quits once no post-export command runs, or asks again about unsaved work
// when the project changed while it waited.
extern bool quit_when_post_export_commands_end;
void quit_once_post_export_commands_ended();

// ------------------------------------------------------------ the frame's project commands

// Carries out the first performed of "project-new", "project-save",
// "project-save-as", "project-increment-and-save", "project-open",
// "import-file", in that order; true when one ran.
bool handle_project_commands(qui::Context* ui);

}  // namespace flamelux2
