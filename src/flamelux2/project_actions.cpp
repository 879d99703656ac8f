#include "flamelux2/ui_menubar.h"
#include "flamelux2/project_actions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/project.h"
#include "flamelux2/project_commands.h"
#include "flamelux2/recent.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/update_frame.h"
#include "flamelux2/viewport_render.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "qio/context.h"
#include "qio/dialog.h"
#include "qio/filesystem.h"
#include "qio/process.h"
#include "qts/runtime.h"
#include "qts/version.h"
#include "qui/context.h"
#include "qui/palette/palette.h"
#include "qui/sdl/app.h"
#include "qui/shortcuts.h"
#include "serialize/reader.h"

namespace flamelux2 {

Pending_Action pending_action = nullptr;
std::string pending_open_path;
std::vector<qui_onboarding::Entry> pending_tutorial;
bool show_onboarding_panel = false;
Old_Format_Request old_format_request;
std::string recovery_discard_path;
bool quit_when_post_export_commands_end = false;

namespace {

// The app the pending quit ends (the one `request_quit` was asked for).
qui_sdl::App* quitting_app = nullptr;

// The quit that waits on the question about a running post-export command,
// or for such a command's end, or that is ending the program: the undo step
// it was decided on, and whether the unsaved-changes answer let that step's
// unsaved work go. It lives as long as that quit: cancelled, it goes; work
// after it is another step, which no answer covers.
struct Pending_Quit {
  int64_t version = 0;
  bool unsaved_work_let_go = false;
};
std::optional<Pending_Quit> pending_quit;

// The undo step the current project is at, its last edit committed first.
int64_t current_work_version() {
  if (current_project == nullptr) return 0;
  commit_pending_edit(current_project);
  return current_project->undo.version;
}

const std::vector<qio::File_Filter>& project_filters() {
  static const std::vector<qio::File_Filter> filters{
      {std::string(PROJECT_FILTER_NAME), {std::string(PROJECT_FILE_EXTENSION)}}};
  return filters;
}

void perform(std::string_view command) {
  if (config::ui_context != nullptr) qui::perform_shortcut(config::ui_context, command);
}

// The program ends at once, unless a post-export command still runs in an
// interactive session: then the user is asked first, while the window is
// there, for such a command (an encode, an upload) is never cut short
// unasked. A command-line run's own end decides about its commands.
void quit(qui_sdl::App* app) {
  if (app == nullptr) return;
  if (post_export_commands_running() && !commandline_job_begun()) {
    quitting_app = app;
    if (!pending_quit) pending_quit = Pending_Quit{current_work_version(), false};
    ask_about_running_post_export_command();
    return;
  }
  app->quit = true;
}

// Whether the UI frame is nested in the render step, which works on the
// current project: what would replace it is deferred to the frame's end,
// after the step.
bool defer_while_nested(std::function<void()> action) {
  qui::Context* ui = config::ui_context;
  if (ui == nullptr || !ui->nested_frame) return false;
  qui::defer_to_frame_end(ui, std::move(action));
  return true;
}

void make_current(Project* project) {
  // The paths that replace the project wait for the end of a nested frame
  // themselves; one that did not must still not free the project under the
  // step that works on it.
  if (defer_while_nested([project] { make_current(project); })) return;
  if (current_project != nullptr && current_project != project) {
    // A running export holds the nodes it exports: it ends with their
    // project, before they are freed (a project dropped or opened while the
    // export ran).
    if (export_state.running && cmdline_export_hooks.export_cancel != nullptr)
      cmdline_export_hooks.export_cancel(&export_state);
    delete_project(current_project);
    drop_picture_of_replaced_project();
  }
  current_project = project;
  on_project_opened();
}

// A host or virtual absolute name; never a relative one, so as an argument it
// cannot read as an option.
std::string absolute_name(std::string_view path) {
  if (std::optional<std::string> abs = qio::path_absname(path); abs && !abs->empty() && abs->front() != '-')
    return *abs;
  std::error_code error;
  std::filesystem::path host = std::filesystem::absolute(std::filesystem::path(path), error);
  return error ? fmt::format("/{}", path) : host.string();
}

void show_old_format_dialog(std::string_view path) {
  const std::string& old_exe = config::preferences.old_flamelux_path;
  old_format_request = {!old_exe.empty() && path_exists(old_exe), absolute_name(path)};
  const bool launch = old_format_request.executable_exists;
  show_dialog({"Project Load Error",
               "The project was made with an earlier version of Flamelux and is incompatible with the current "
               "version.",
               launch ? "Click the Launch button below to open the project in the old version of Flamelux."
                      : "Click the Browse button below to find the executable for the old version of Flamelux to "
                        "open the project with.",
               "popup_error",
               {"Dismiss", launch ? "Launch" : "Browse"},
               open_project_in_other_executable});
}

// A file newer than this program wrote: it says so, and offers no older
// program (which could not read it either).
void show_newer_format_dialog(std::string_view path) {
  show_dialog({"Project Load Error",
               "The project was made with a newer version of Flamelux and cannot be opened by this version.",
               fmt::format("Update Flamelux to open \"{}\".", path), "popup_error", {"Okay"}, nullptr});
}

bool made_by_newer_version(std::string_view path) {
  const std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(&qio::g_ctx, path);
  if (!bytes) return false;
  const std::optional<uint32_t> version = serialize::stored_format_version(*bytes);
  return version && serialize::is_newer_format_version(*version);
}

// Where the project's file dialogs start: its file, else for recovered work
// the file it was recovered from.
std::string_view dialog_start_path(const Project* project) {
  return project->file_path.empty() && project->recovered ? std::string_view(project->recovered_from)
                                                           : std::string_view(project->file_path);
}

// Steps 2 to 5 of a save once the file is written.
void adopt_saved_file(Project* project, std::string path) {
  project->saved_version = project->undo.version;
  project->recovered = false;
  config::update_recent_projects(path);
  set_last_directory(config::Last_Directory_Type::Project, path);
  project->file_path = std::move(path);
}

// A command-line job has nobody to answer what a save would ask: the
// post-export command that asked is refused in words instead, and the job
// ends as one whose command failed.
bool refused_in_job(std::string_view why) {
  if (!commandline_job_begun()) return false;
  abandon_post_export_shortcut(why);
  return true;
}

constexpr std::string_view SAVE_ASKS_FOR_FILE = "the project has no file yet, and its save asks for one in a dialog";

void save_or_save_as() {
  if (current_project->settings.read_only) {
    if (refused_in_job("the project is read-only, and its save asks whether to save a copy")) return;
    show_read_only_dialog();
  } else if (current_project->file_path.empty()) {
    if (refused_in_job(SAVE_ASKS_FOR_FILE)) return;
    save_project_internal(false, true);
  } else {
    save_project_in_place(current_project, current_project->file_path);
  }
}

void increment_and_save() {
  if (current_project->file_path.empty()) {
    if (refused_in_job(SAVE_ASKS_FOR_FILE)) return;
    save_project_internal(false, true);
    return;
  }
  save_project_in_place(current_project, increment_filename(current_project->file_path));
}

void import_file(qui::Context* ui) {
  std::string_view chosen;
  if (!qio::dialog_open_file(&qio::g_ctx, "Select File To Import", "", "", {}, &chosen)) return;
  const std::string path(chosen);
  graph::Graph_Context* g = current_project->graph;
  graph::Registry* registry = g->registry;
  // The first type in registration order that takes the extension.
  const auto accepts = [&](graph::Type_Id type) {
    const graph::Node_Traits* traits = graph::registry_find(registry, type);
    return traits != nullptr && graph::match_import_file_ext(traits->info, path).found;
  };
  const auto& order = registry->registration_order;
  const auto accepting = std::find_if(order.begin(), order.end(), accepts);
  if (accepting == order.end()) return;
  graph::Node* node = graph::new_node(registry, *accepting);
  if (node == nullptr) return;
  if (!graph::add_node_without_selecting(g, node)) {
    graph::delete_node(node);
    return;
  }
  graph::set_active_node(g, node);
  // Below the lowest node of the leftmost column, clear of its pins.
  std::array<double, 2> best{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  double offset = 0;
  for (const graph::Node* n : g->nodes) {
    if (best[0] > n->pos[0] - 40 && n->pos[1] > best[1]) {
      best = n->pos;
      offset = double(std::max(n->inputs.size(), n->outputs.size()) + 1) * 22 + 24;
    }
  }
  node->pos = {best[0], best[1] + offset};
  graph::set_active_node(g, node);
  qui::perform_shortcut(ui, "center-graph-on-selection");
  ui_graph_import_file_to_node(node, path);
}

}  // namespace

std::string reader_error_text(serialize::Reader_Error e, std::string_view path) {
  using E = serialize::Reader_Error;
  switch (e) {
    case E::None: return "no error";
    case E::Invalid_Path:
      if (!path.empty())
        if (std::optional<std::string> problem = qio::host_file_problem(&qio::g_ctx, path))
          return fmt::format("the file cannot be read ({})", *problem);
      return "the file cannot be read";
    case E::Short_Read:
      // Too short for a header: a project cut off, or something else.
      if (!path.empty())
        if (std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(&qio::g_ctx, path)) {
          if (bytes->empty()) return "the file is empty";
          const size_t n = std::min(bytes->size(), sizeof serialize::MAGIC);
          if (std::memcmp(bytes->data(), serialize::MAGIC, n) != 0) return "this is not a Flamelux project";
        }
      return "the file is truncated";
    case E::Invalid_Header: return "this is not a Flamelux project";
    case E::Hash_Corruption: return "the file is damaged (checksum mismatch)";
    case E::Old_Format: return "the file was made with an incompatible version of Flamelux";
    case E::Unknown_Type: return "the file holds a kind of node this version does not know";
    case E::Invalid_Data: return "the file is damaged (its contents cannot be read)";
    case E::Over_Budget: {
      const std::string rule = fmt::format(
          "{} bytes per byte of the file plus {} MiB, and {} MiB more for texts several records share; each node "
          "counts what making it and writing it in the undo step and a save builds, each copy of a text {} times "
          "(the project's and its undo step's), each Math expression's program once",
          serialize::BUILD_BYTES_PER_FILE_BYTE, serialize::BUILD_BYTES_FIXED >> 20, serialize::TEXT_REPEAT_BYTES >> 20,
          serialize::TEXT_COPIES_BUILT);
      // This file's own limit, where the file can be read again.
      if (!path.empty())
        if (std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(&qio::g_ctx, path))
          return fmt::format(
              "the file is refused: reading its {} bytes would build more than its limit of {} bytes "
              "({})",
              bytes->size(), serialize::build_allowance(bytes->size()), rule);
      return "the file is refused: reading it would build more than " + rule;
    }
  }
  return "the file cannot be read";
}

std::optional<Project_Title> project_title_of(const Project* project) {
  if (project == nullptr) return std::nullopt;
  const bool edited = project_has_unsaved_changes(project);
  if (project->recovered) {
    // Never blank: recovered work always says where it came from.
    const std::string_view from = project->file_path.empty() ? std::string_view(project->recovered_from)
                                                            : std::string_view(project->file_path);
    return Project_Title{from.empty() ? std::string("Untitled") : std::string(qui_palette::path_file_name(from)),
                         " (Recovered)"};
  }
  if (project->file_path.empty() && !edited) return std::nullopt;
  return Project_Title{project->file_path.empty() ? std::string("Untitled")
                                                  : std::string(qui_palette::path_file_name(project->file_path)),
                       edited ? std::string_view(" (Edited)") : std::string_view()};
}

std::string_view reader_error_name(serialize::Reader_Error e) {
  static constexpr std::array<std::string_view, 9> NAMES = {
      "None",      "Invalid_Path", "Short_Read",   "Invalid_Header",
      "Hash_Corruption", "Old_Format", "Unknown_Type", "Invalid_Data", "Over_Budget"};
  size_t i = size_t(e);
  return i < NAMES.size() ? NAMES[i] : std::string_view("Unknown");
}

bool has_unsaved_changes() {
  if (current_project == nullptr) return false;
  commit_pending_edit(current_project);
  return project_has_unsaved_changes(current_project);
}

bool path_exists(std::string_view path) {
  qio::Mount* mount = nullptr;
  std::string_view inner;
  if (!qio::resolve(&qio::g_ctx, path, &mount, &inner)) return false;
  qio::Ent_Kind kind{};
  return qio::mount_query(mount, inner, &kind);
}

// ------------------------------------------------------------ replacing the project

void new_project_from_template(bool default_project) {
  const std::string& template_path = config::preferences.template_project;
  if (!template_path.empty()) {
    Load_Result loaded = load_project_from_file(template_path);
    if (loaded.project != nullptr) {
      make_current(loaded.project);
      return;
    }
    show_dialog({"Template Project", "The template project could not be loaded.",
                 "The template project path can be changed in the preferences.", "popup_error", {"Okay"}, nullptr});
  }
  Project* project = default_project ? new_default_project() : nullptr;
  if (project == nullptr) {
    project = new_project_with_graph(graph::new_context(node_registry()));
    // Its empty graph is the first undo step and counts as saved, as a
    // loaded project's graph does: the undo step of the first input then
    // finds nothing new, and an untouched empty project is not edited.
    undo::commit(&project->undo, project->graph);
    project->saved_version = project->undo.version;
  }
  make_current(project);
}

void on_project_opened() {
  // What a command-line job set aside belongs to the project it set up.
  forget_artist_export_settings();
  config::last_autosave_time = config::wall_clock_seconds();
  forget_automatic_thumbnail();
  pending_quit.reset();  // an answer about the old project says nothing of this one
  show_home_screen = false;
  if (current_project != nullptr && current_project->settings.show_notes_on_open)
    config::pending_window = "Project Notes";
  perform("center-graph");
  perform("hard-reset");
}

void request_new_project(qui::Context* ui, std::span<const qui_onboarding::Entry> tutorial) {
  if (defer_while_nested([ui, entries = std::vector<qui_onboarding::Entry>(tutorial.begin(), tutorial.end())] {
        request_new_project(ui, entries);
      }))
    return;
  if (ui != nullptr) {
    // The main window looks its root window up outside every id scope; the
    // tour rows and the home screen ask from inside the root window, where
    // `get_id` would name another window and close the root.
    const uint64_t root = qui::hash_label(qui::ID_SEED, "#root_window");
    for (auto& [id, window] : ui->window_state)
      if (id != root && window->last_update_frame >= ui->current_frame - 1) window->open = false;
  }
  pending_tutorial.assign(tutorial.begin(), tutorial.end());
  if (has_unsaved_changes()) {
    ask_to_save_changes(app_new_project_action);
    return;
  }
  app_new_project_action();
}

void open_project(std::string_view path) {
  if (defer_while_nested([p = std::string(path)] { open_project(p); })) return;
  if (!path.empty()) {
    pending_open_path = std::string(path);
    if (has_unsaved_changes()) {
      ask_to_save_changes(app_open_project_path_callback);
      return;
    }
    app_open_project_path_callback();
    return;
  }
  if (has_unsaved_changes()) {
    ask_to_save_changes(app_open_project_dialog_callback);
    return;
  }
  app_open_project_dialog_callback();
}

std::optional<std::string> show_open_project_dialog() {
  const Dialog_Start start = get_project_dialog_directory(current_project ? current_project->file_path : "");
  std::string_view chosen;
  if (!qio::dialog_open_file(&qio::g_ctx, "Open Flamelux Project", start.directory, start.file_name, project_filters(),
                             &chosen))
    return std::nullopt;
  return std::string(chosen);
}

bool open_project_internal(std::string_view path, serialize::Reader_Error* error) {
  std::string issues;
  Load_Result loaded = load_project_from_file(path, &issues);
  return open_loaded_project(path, loaded, std::move(issues), error);
}

bool open_loaded_project(std::string_view path, const Load_Result& loaded, std::string issues,
                         serialize::Reader_Error* error) {
  if (error != nullptr) *error = loaded.error;
  if (loaded.project == nullptr) {
    qlog::info("Failed to load project {} -- {}", path, reader_error_name(loaded.error));
    if (loaded.error == serialize::Reader_Error::Old_Format && made_by_newer_version(path)) {
      show_newer_format_dialog(path);
    } else if (loaded.error == serialize::Reader_Error::Old_Format) {
      show_old_format_dialog(path);
    } else {
      show_dialog({"Project Load Error", "Unable to load the project",
                   fmt::format("The project \"{}\" was unable to load.\n\nError: {}.", path,
                               reader_error_text(loaded.error, path)),
                   "popup_error", {"Okay"}, nullptr});
    }
    return false;
  }
  if (!issues.empty())
    show_dialog({"Issues when loading project", "The project was loaded but some issues were encountered",
                 std::move(issues), "popup_warning", {"Continue"}, nullptr});
  set_last_directory(config::Last_Directory_Type::Project, path);
  // Copied before `make_current` frees the old project, whose own file path
  // `path` may be.
  std::optional<std::string> abs = qio::path_absname(path);
  loaded.project->file_path = abs ? std::move(*abs) : std::string(path);
  config::update_recent_projects(loaded.project->file_path);
  make_current(loaded.project);
  return true;
}

namespace {

// Every save of the project writes it through here: as the artist made it,
// whatever a command-line job set for its own run.
bool dump_saved_project(Project* project, const std::string& path, std::string* reason) {
  return write_as_the_artist_made_it(project, [&] { return dump_project(project, path, reason); });
}

// Writes the project to a file the user chose; see `save_project_internal`.
bool write_chosen_file(Project* project, const std::string& chosen, bool read_only, bool make_current_file) {
  const bool was_read_only = project->settings.read_only;
  project->settings.read_only = read_only;
  std::string reason;
  const bool written = dump_saved_project(project, chosen, &reason);
  if (!written) show_save_error(chosen, reason);
  const bool became_new_file = written && make_current_file;
  if (became_new_file) adopt_saved_file(project, chosen);
  // A failed write or a read-only copy leave the project as protected as it
  // was; only a project that now is the new file is not.
  project->settings.read_only = became_new_file ? false : was_read_only;
  return written;
}

// A save whose chosen file is there, waiting for the answer to whether to
// replace it.
struct Replace_Question {
  Project* project = nullptr;
  std::string path;
  bool read_only = false, make_current_file = false;
  Pending_Action then = nullptr;
};
Replace_Question replace_question;

void replace_file_callback(int button) {
  const Replace_Question q = std::exchange(replace_question, {});
  // A project replaced since the question was asked is not written.
  if (button != 0 || q.project == nullptr || q.project != current_project) return;
  if (write_chosen_file(q.project, q.path, q.read_only, q.make_current_file) && q.then != nullptr) q.then();
}

}  // namespace

bool save_project_internal(bool read_only, bool make_current_file, Pending_Action then) {
  Project* project = current_project;
  commit_pending_edit(project);  // the file and the saved step hold the last edit
  const Dialog_Start start = get_project_dialog_directory(dialog_start_path(project));
  std::string_view chosen_view;
  bool replace_asked = false;
  if (!qio::dialog_save_file(&qio::g_ctx, "Save Project File", start.directory, start.file_name, project_filters(),
                             &chosen_view, &replace_asked))
    return false;
  const std::string chosen(chosen_view);
  if (!replace_asked && path_exists(chosen)) {
    replace_question = {project, chosen, read_only, make_current_file, then};
    show_dialog({"Save Project", fmt::format("\"{}\" already exists.", chosen.substr(chosen.find_last_of('/') + 1)),
                 "Do you want to replace it? Its contents are overwritten.", "popup_file_warning",
                 {"Replace", "Cancel"}, replace_file_callback});
    return false;
  }
  const bool written = write_chosen_file(project, chosen, read_only, make_current_file);
  if (written && then != nullptr) then();
  return written;
}

bool save_project_in_place(Project* project, std::string_view path) {
  std::string target(path);  // `path` may be the project's own, replaced below
  commit_pending_edit(project);  // the file and the saved step hold the last edit
  std::string reason;
  if (!dump_saved_project(project, target, &reason)) {
    show_save_error(target, reason);
    return false;
  }
  adopt_saved_file(project, std::move(target));
  return true;
}

void show_save_error(std::string_view path, std::string_view reason) {
  show_dialog({"Project Save Error", "Unable to save the project",
               fmt::format("The project could not be saved to \"{}\": {}.\n\nYour changes are not saved yet.", path,
                           reason),
               "popup_error", {"Okay"}, nullptr});
}

// ------------------------------------------------------------ questions and their answers

void unless_unsaved_changes(Pending_Action action) {
  if (has_unsaved_changes())
    ask_to_save_changes(action);
  else
    action();
}

void ask_to_save_changes(Pending_Action action) {
  pending_action = action;
  show_dialog({"Save Project", "The current project has unsaved changes.", "", "popup_warning",
               {"Save", "Cancel", "Don't Save"}, app_save_copy_callback});
}

void show_read_only_dialog() {
  show_dialog({"Save Project", "This project was set to read-only to prevent accidental overwrite",
               "Click \"Save Copy\" below to make a copy of the project which can be saved to normally",
               "popup_file_warning", {"Save Copy", "Dismiss"}, app_save_as_shortcut_action});
}

void app_save_copy_callback(int button) {
  const Pending_Action action = pending_action;
  if (button == 2) {
    if (action != nullptr) action();
    return;
  }
  if (button != 0 || current_project == nullptr) return;
  if (current_project->settings.read_only) {
    show_read_only_dialog();
    return;
  }
  // The action follows the save once the file is written, after the
  // question whether to replace a file the save dialog chose.
  if (current_project->file_path.empty())
    save_project_internal(false, true, action);
  else if (save_project_in_place(current_project, current_project->file_path) && action != nullptr)
    action();
}

void app_save_as_shortcut_action(int button) {
  if (button == 0) perform("project-save-as");
}

void app_new_project_callback() { new_project_from_template(true); }

void app_new_project_action() {
  new_project_from_template(true);
  show_onboarding_panel = false;
  show_home_screen = false;
  qui_onboarding::start_tutorial(pending_tutorial);
}

void app_open_project_path_callback() {
  const std::string path = pending_open_path;  // a copy: opening replaces what might own it
  open_project_internal(path);
}

void app_open_project_dialog_callback() {
  if (std::optional<std::string> path = show_open_project_dialog()) open_project_internal(*path);
}

namespace {

// Starts the older program on the project that failed to load, straight
// from its argument list with the project's absolute path as the one
// argument; it runs on its own while this program quits.
void launch_other_executable() {
  const qio::Process_Flags flags{qio::Process_Flag::INHERIT_ENVIRONMENT, qio::Process_Flag::DETACHED};
  qio::process_spawn(&qio::g_ctx, {absolute_name(config::preferences.old_flamelux_path), old_format_request.project_path},
                     {}, flags);
  quit(g_app);
}

}  // namespace

void open_project_in_other_executable(int button) {
  if (button != 1) return;
  std::string& old_exe = config::preferences.old_flamelux_path;
  if (!old_format_request.executable_exists) {
    // No filter: programs on this system have no extension to filter by.
    const Dialog_Start start = get_project_dialog_directory(old_exe);
    std::string_view chosen;
    if (!qio::dialog_open_file(&qio::g_ctx, "Open Flamelux", start.directory.empty() ? "exe://" : start.directory,
                               start.file_name, {}, &chosen))
      return;
    old_exe = std::string(chosen);
  }
  // This program ends once the other one started: unsaved work is asked
  // about first.
  unless_unsaved_changes(launch_other_executable);
}

void load_recovery_file_callback(int button) {
  const std::string discard_path = std::exchange(recovery_discard_path, std::string());
  restore_unanswered_autosave_interval();
  if (button == 0) {
    const bool present = recovery_file_present();
    if (!present || open_project_internal(config::RECOVERY_PATH)) {
      // The recovered project has no file of its own: saving asks where. Its
      // work is in no project file, so it counts as unsaved until saved
      // (a version the undo history never reaches).
      if (current_project != nullptr) {
        current_project->file_path.clear();
        if (present) {
          current_project->recovered = true;
          current_project->saved_version = -1;
        }
      }
    }
  } else if (!discard_path.empty()) {
    open_project_internal(discard_path);
  }
}

void run_updater_callback(int button) {
  if (button == 0) {
    qlog::debug("Running updates");
    // The updater ends the program: unsaved work is asked about first.
    unless_unsaved_changes(launch_updater);
  }
  config::preferences.last_update_available_version = version_to_string();
}

void ask_about_running_post_export_command() {
  show_dialog({std::string(POST_EXPORT_QUIT_TITLE), "A post-export command is still running.",
               "Quitting now would stop it before it has finished. Flamelux can quit once it has ended, or stop it "
               "and quit now.",
               "popup_warning", {"Quit When Done", "Cancel", "Stop and Quit"}, post_export_quit_callback});
}

void post_export_quit_callback(int button) {
  qui_sdl::App* app = quitting_app != nullptr ? quitting_app : g_app;
  if (button == 0) {
    quit_when_post_export_commands_end = true;
    quit_once_post_export_commands_ended();  // it may have ended meanwhile
  } else if (button == 1) {
    pending_quit.reset();  // a cancelled quit leaves no answer behind
  } else if (button == 2) {
    // The shutdown waits for the commands' ends, which the stop brings.
    ask_post_export_commands_to_stop();
    if (app != nullptr) app->quit = true;
  }
}

void quit_once_post_export_commands_ended() {
  if (!quit_when_post_export_commands_end || post_export_commands_running()) return;
  quit_when_post_export_commands_end = false;
  qui_sdl::App* app = quitting_app != nullptr ? quitting_app : g_app;
  if (app == nullptr) return;
  // Work done while the command ran (or another project) was never asked
  // about: the quit asks again, as a new quit would.
  if (!pending_quit || pending_quit->version != current_work_version()) {
    pending_quit.reset();
    request_quit(app);
    return;
  }
  app->quit = true;
}

bool unsaved_work_let_go_by_quit() {
  return pending_quit && pending_quit->unsaved_work_let_go && pending_quit->version == current_work_version();
}

void forget_pending_quit() { pending_quit.reset(); }

void app_quit_action() {
  // Reached after "Don't Save", or after "Save" wrote the project: either
  // way nothing of the work as it is now needs the recovery file.
  pending_quit = Pending_Quit{current_work_version(), true};
  quit(quitting_app != nullptr ? quitting_app : g_app);
}

void request_quit(qui_sdl::App* app) {
  quitting_app = app;
  if (has_unsaved_changes()) {
    ask_to_save_changes(app_quit_action);
    return;
  }
  quit(app);
}

// ------------------------------------------------------------ the frame's project commands

bool handle_project_commands(qui::Context* ui) {
  if (current_project == nullptr) return false;
  if (qui::consume_shortcut(ui, "project-new")) {
    if (has_unsaved_changes())
      ask_to_save_changes(app_new_project_callback);
    else
      new_project_from_template(true);
  } else if (qui::consume_shortcut(ui, "project-save")) {
    save_or_save_as();
  } else if (qui::consume_shortcut(ui, "project-save-as")) {
    save_project_internal(false, true);
  } else if (qui::consume_shortcut(ui, "project-increment-and-save")) {
    increment_and_save();
  } else if (qui::consume_shortcut(ui, "project-open")) {
    open_project("");
  } else if (qui::consume_shortcut(ui, "import-file")) {
    import_file(ui);
  } else {
    return false;
  }
  return true;
}

}  // namespace flamelux2
