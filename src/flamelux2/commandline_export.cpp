#include "flamelux2/commandline_export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/export_folder.h"
#include "flamelux2/export_progress.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/file_names.h"
#include "flamelux2/nodes/graph_errors.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator_shapes.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_commands.h"
#include "graph/node.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qlf/context.h"
#include "qts/runtime.h"
#include "qui/context.h"

namespace flamelux2 {

Cmdline_Export_State cmdline_export_state = Cmdline_Export_State::Parse;

namespace {

// The nodes the export runs, by id, for the report of what a stopped run
// wrote; and the frames counted in the last progress line.
std::vector<uint64_t> exported_node_ids;
int64_t reported_frames = 0;
// The post-export commands that had failed when this export was asked for.
int commands_failed_before = 0;
// How the job's own export ended, taken when it did: a "$name" post-export
// command may start an export of its own, whose end is the command's.
std::optional<Export_Outcome> job_outcome;
// The frames the ended job has waited for its "$name" post-export command,
// and how many it waits at most.
int shortcut_wait_frames = 0;
constexpr int POST_EXPORT_SHORTCUT_FRAMES = 10;

// What the artist gave each node the job pointed at its folder, put back
// for as long as a save writes the project.
struct Artist_Export_Settings {
  uint64_t node_id = 0;
  std::string directory;
  std::string filename;
  nodes::Exported_Image_File_Type file_type{};  // a Render node's
};
std::vector<Artist_Export_Settings> artist_export_settings;

// The folder, file name and (for images) file type fields of an export node.
struct Export_Fields {
  std::string* directory = nullptr;
  std::string* filename = nullptr;
  nodes::Exported_Image_File_Type* file_type = nullptr;
};

Export_Fields export_fields_of(graph::Node* node) {
  if (auto* r = graph::node_if<nodes::Node_Render>(node)) return {&r->directory, &r->filename, &r->file_type};
  if (auto* v = graph::node_if<nodes::Node_Export_VDB>(node)) return {&v->directory, &v->filename, nullptr};
  if (auto* p = graph::node_if<nodes::Node_Export_Particles>(node)) return {&p->directory, &p->filename, nullptr};
  return {};
}

void swap_artist_export_settings(Project* project) {
  if (project == nullptr || project->graph == nullptr) return;
  for (Artist_Export_Settings& kept : artist_export_settings) {
    graph::Node* node = graph::find_node_by_id(project->graph, kept.node_id);
    const Export_Fields fields = node != nullptr ? export_fields_of(node) : Export_Fields{};
    if (fields.directory == nullptr) continue;
    std::swap(*fields.directory, kept.directory);
    std::swap(*fields.filename, kept.filename);
    if (fields.file_type != nullptr) std::swap(*fields.file_type, kept.file_type);
  }
}

void finish_log_and_exit(int status) {
  wait_for_post_export_commands();
  release_export_folder();
  qlf::fini();
  std::fflush(nullptr);
  std::_Exit(status);
}

// The nodes the set-up left out while the job ran, by kind, each once.
std::map<std::string, std::set<uint64_t>, std::less<>> left_out_of_job;

void end_process(int status) {
  if (const std::string line = left_out_of_job_line(); !line.empty())
    report_console_line(STDERR_FILENO, Log_Level::WARNING, line);
  left_out_of_job.clear();
  cmdline_export_hooks.exit_process(status);
  cmdline_export_state = Cmdline_Export_State::Idle;  // reached only when the hook returns (tests)
}

// The message goes to standard error and the log file, then the process ends.
void fail(std::string_view message) {
  report_console_line(STDERR_FILENO, Log_Level::ERROR, message);
  end_process(1);
}

// The failure was logged when it happened (`log_export_failure`).
void print_reason(const Export_State* export_state) {
  if (!export_state->last_failure.empty()) print_console_line(STDERR_FILENO, export_state->last_failure);
  report_console_line(STDERR_FILENO, Log_Level::ERROR, "The export did not complete");
}

enum Wanted : uint8_t { Images = 1, Particles = 2, Volumes = 4 };

std::optional<uint8_t> wanted_of(std::string_view mode) {
  if (mode == "--export-image") return Images;
  if (mode == "--export-particles") return Particles;
  if (mode == "--export-vdb") return Volumes;
  if (mode == "--export" || mode == "--export-all") return Images | Particles | Volumes;
  return std::nullopt;
}

uint8_t kind_of(const graph::Node* node) {
  if (node->info->type == graph::type_of<nodes::Node_Render>()) return Images;
  if (node->info->type == graph::type_of<nodes::Node_Export_Particles>()) return Particles;
  if (node->info->type == graph::type_of<nodes::Node_Export_VDB>()) return Volumes;
  return 0;
}

bool has_linked_input(const graph::Node* node) {
  return std::any_of(node->inputs.begin(), node->inputs.end(),
                     [](const graph::Input_Pin* pin) { return !pin->inputs.empty(); });
}

void parse(Project* project, Export_State* export_state, std::span<const std::string> args, double now) {
  const auto first = std::find_if(args.begin(), args.end(),
                                  [](const std::string& a) { return a.size() >= 8 && a.starts_with("--export"); });
  if (first == args.end()) {
    cmdline_export_state = Cmdline_Export_State::Idle;
    return;
  }
  if (args.end() - first < 2) return fail(fmt::format("expected output directory argument after `{}`", *first));
  const std::string& mode = first[0];
  const std::string& out = first[1];

  // The mode is judged only against nodes: an empty graph reports no
  // connected export nodes rather than a bad mode.
  const std::optional<uint8_t> wanted = wanted_of(mode);
  if (!wanted && !project->graph->nodes.empty()) return fail(fmt::format("bad export mode: '{}'", mode));
  std::vector<graph::Node*> selection;
  for (graph::Node* node : project->graph->nodes)
    if (kind_of(node) & *wanted) selection.push_back(node);
  std::erase_if(selection, [](const graph::Node* n) { return !has_linked_input(n); });
  if (selection.empty()) return fail("No connected export nodes");
  // A "$name" post-export command that could never be carried out without
  // an answer: the job is refused before anything renders, with the status
  // of a failed post-export command.
  if (std::optional<std::string> refusal = post_export_command_refusal(config::preferences.post_export_command)) {
    report_console_line(STDERR_FILENO, Log_Level::ERROR, *refusal);
    return end_process(POST_EXPORT_FAILED_STATUS);
  }

  // The folder is the caller's, named on a command line: "#" and "$(" in it
  // are part of its name, and only the file names below it are templates.
  nodes::set_literal_folder(out);
  artist_export_settings.clear();
  for (size_t i = 0; i < selection.size(); i++) {
    graph::Node* node = selection[i];
    if (const Export_Fields fields = export_fields_of(node); fields.directory != nullptr)
      artist_export_settings.push_back(
          {node->id, *fields.directory, *fields.filename,
           fields.file_type != nullptr ? *fields.file_type : nodes::Exported_Image_File_Type{}});
    switch (kind_of(node)) {
      case Images: {
        auto* render = static_cast<nodes::Node_Render*>(node);
        render->directory = fmt::format("{}/ExportImage_{}", out, i);
        render->filename = "output_#####";
        render->file_type = nodes::Exported_Image_File_Type::Png;
        break;
      }
      case Volumes: {
        auto* vdb = static_cast<nodes::Node_Export_VDB*>(node);
        vdb->directory = fmt::format("{}/ExportVdb_{}", out, i);
        vdb->filename = "output_#####.vdb";
        break;
      }
      case Particles: {
        auto* particles = static_cast<nodes::Node_Export_Particles*>(node);
        particles->directory = fmt::format("{}/ExportParticles_{}", out, i);
        particles->filename = "output_#####.abc";
        break;
      }
      default: break;
    }
  }
  exported_node_ids.clear();
  for (const graph::Node* node : selection) exported_node_ids.push_back(node->id);
  reported_frames = 0;
  shortcut_wait_frames = 0;
  commands_failed_before = post_export_commands_failed();
  job_outcome.reset();
  export_state->last_outcome = Export_Outcome::None;
  // A question of the start would wait for ever: it ends the run instead.
  export_state->unattended = true;
  // Set before the start, so that a refusal of it counts as this export's
  // failure, which the run prints when it ends.
  cmdline_export_state = Cmdline_Export_State::Wait_Start;
  // A stop now writes what was rendered before the run ends.
  set_termination_wait(TERMINATION_WAITS_FOR_EXPORT_FRAME);
  cmdline_export_hooks.export_init(export_state, selection, false, true, now);
}

// The job's export has ended: what the frames after this do to the export
// state belongs to its post-export command.
void job_export_ended(const Export_State* export_state) {
  cmdline_export_state = Cmdline_Export_State::Finish;
  if (!job_outcome) job_outcome = export_state->last_outcome;
}

// An export that a "$name" post-export command started runs, and the job
// waits for it as for any command.
bool command_export_running(const Export_State* export_state) {
  return job_outcome == Export_Outcome::Completed && export_state->running;
}

// Whether the job's post-export command has not ended: a shell command
// runs, a "$name" command waits for the frame that carries it out, or the
// export it started runs.
bool command_under_way(const Export_State* export_state) {
  if (job_outcome != Export_Outcome::Completed) return false;
  return post_export_commands_running() || command_export_running(export_state) ||
         post_export_shortcut_pending(config::ui_context);
}

void finish(const Export_State* export_state) {
  qio::remove_file(&qio::g_ctx, fmt::format("exe://{}", EXPORT_SENTINEL));  // a missing marker is no error
  if (job_outcome.value_or(export_state->last_outcome) == Export_Outcome::Completed) {
    // An export the command started that did not complete (refused, failed)
    // is the command's failure, not the job's.
    const bool command_export_failed = export_state->last_outcome != Export_Outcome::Completed;
    if (post_export_commands_failed() == commands_failed_before && !command_export_failed) return end_process(0);
    if (command_export_failed && !export_state->last_failure.empty())
      print_console_line(STDERR_FILENO, export_state->last_failure);
    // Its own line in the log says how it ended.
    report_console_line(STDERR_FILENO, Log_Level::ERROR, "The export completed, but its post-export command failed");
    return end_process(POST_EXPORT_FAILED_STATUS);
  }
  // The file's account of the line `print_reason` prints.
  qlf::write_printed(Log_Level::ERROR,
                     fmt::format("The export did not complete ({})",
                                 export_state->last_outcome == Export_Outcome::Cancelled ? "cancelled" : "failed"));
  print_reason(export_state);
  end_process(1);
}

// How many frames of a node are whole on the disk: what it exported, less
// the captures still in the read-back ring, those whose read-back failed,
// and the frames whose files are still being written or failed to be.
int64_t frames_written_by(const graph::Node* node, const Export_State& state) {
  const auto unwritten = [](const qam::Resource* r) {
    return r != nullptr && qam::resource_status(r) != qam::Status::COMPLETED;
  };
  if (const auto* vdb = graph::node_if<nodes::Node_Export_VDB>(const_cast<graph::Node*>(node))) {
    // The one volume in flight is of one node.
    const bool in_flight = unwritten(state.vdb.pending_write) && state.vdb.pending_node_id == node->id;
    return std::max<int64_t>(vdb->num_exported_frames - (in_flight ? 1 : 0), 0);
  }
  if (const auto* particles = graph::node_if<nodes::Node_Export_Particles>(const_cast<graph::Node*>(node)))
    return particles->num_exported_frames;  // each one written before the next
  const auto* render = graph::node_if<nodes::Node_Render>(const_cast<graph::Node*>(node));
  if (render == nullptr) return 0;
  const Async_Queue& queue = state.async_queue;
  int64_t in_ring = 0;
  for (int64_t i = queue.read_index; i < queue.write_index; ++i) {
    const std::vector<graph::Node*>& nodes = queue.reads[size_t(i % 3)].nodes;
    in_ring += std::ranges::count(nodes, node);
  }
  const std::string prefix = render->directory + "/";
  int64_t files = 0;
  for (const qam::Resource* r : queue.pending_writes)
    if (unwritten(r) && qam::resource_path(r).starts_with(prefix)) ++files;
  const int64_t per_frame = image_files_per_frame(node, state);
  const int64_t frames_unwritten = (files + per_frame - 1) / per_frame;
  const int64_t lost = std::ranges::count(queue.lost, node);
  const int64_t captured = std::max<int64_t>(render->num_exported_frames - in_ring - frames_unwritten - lost, 0);
  if (render->export_mode == nodes::Export_Image_Mode::Sequence) return captured;
  // A flipbook is one picture of all its frames, written once the last is in.
  const int64_t count = export_frame_range(node, flamelux_simulator::Simulation_Looping_Mode::No_Looping).count;
  return captured >= count && in_ring == 0 && frames_unwritten == 0 && lost == 0 ? count : 0;
}

// A line for each frame whose files are all on the disk now and that no
// line said yet, in order, on standard output and in the log; and the note
// a stop that runs out of time can still print. A farm resumes from the
// last frame printed: a job killed right after its line keeps that frame.
void report_progress(const Export_State& export_state) {
  const int64_t whole = export_frames_on_disk(export_state);
  while (reported_frames < whole) {
    ++reported_frames;
    report_console_line(STDOUT_FILENO, Log_Level::INFO, export_progress_line(export_state, reported_frames));
  }
  set_termination_note(frames_written_report(export_state));
}

// A job has ended when its post-export command has: the window goes on
// until then, rendering nothing.
void end_when_commands_ended(const Export_State* export_state) {
  if (job_outcome == Export_Outcome::Completed) {
    if (post_export_commands_running() || command_export_running(export_state)) return;
    // A "$name" command is carried out by a frame's UI, or expires unknown
    // within a few frames. A modal window holds it back from either: the job
    // does not wait for ever.
    qui::Context* ui = config::ui_context;
    if (post_export_shortcut_pending(ui)) {
      if (shortcut_wait_frames++ < POST_EXPORT_SHORTCUT_FRAMES) return;
      abandon_post_export_shortcut("a window that waits for an answer held it back until the job ended");
    }
  }
  finish(export_state);
}

bool under_way() {
  return cmdline_export_state == Cmdline_Export_State::Wait_Start ||
         cmdline_export_state == Cmdline_Export_State::Wait_Finish;
}

std::string_view directory_of_node(const graph::Node* node) {
  if (const auto* r = graph::node_if<nodes::Node_Render>(const_cast<graph::Node*>(node))) return r->directory;
  if (const auto* v = graph::node_if<nodes::Node_Export_VDB>(const_cast<graph::Node*>(node))) return v->directory;
  if (const auto* p = graph::node_if<nodes::Node_Export_Particles>(const_cast<graph::Node*>(node)))
    return p->directory;
  return {};
}

}  // namespace

bool commandline_export_under_way() { return under_way(); }

bool commandline_job_begun() { return under_way() || cmdline_export_state == Cmdline_Export_State::Finish; }

std::optional<std::string> post_export_command_refusal(std::string_view command) {
  if (!command.starts_with('$')) return std::nullopt;
  const std::string_view name = command.substr(1);
  if (!is_named_command(name))
    return fmt::format(
        "Post-export command {} was not performed: there is no command of that name; the export was "
        "not started",
        command);
  if (std::ranges::find(FILE_DIALOG_COMMANDS, name) != FILE_DIALOG_COMMANDS.end())
    return fmt::format(
        "Post-export command {} was not performed: it asks for a file in a dialog, and a command-line export "
        "never waits for an answer; the export was not started",
        command);
  return std::nullopt;
}

std::optional<std::string> graph_errors_refusal(const graph::Graph_Context* graph) {
  std::vector<nodes::Graph_Error_Subject> about;
  const nodes::Graph_Errors errors = nodes::get_all_graph_errors(graph, false, context().temp_allocator(), &about);
  if (errors.empty()) return std::nullopt;
  std::string listed;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) listed += "; ";
    const graph::Node* node = about[i].node;
    if (about[i].used_of_several) {
      listed += errors[i];
      if (node != nullptr) listed += ", the export would use " + shape_owner_name(*node);
      continue;
    }
    if (node != nullptr) listed += shape_owner_name(*node) + ": ";
    listed += errors[i];
  }
  return fmt::format("the graph cannot render ({})", listed);
}

void refuse_post_export_command_at_start(Args args) {
  if (!args_export(args) || args_convert_to_read_only(args)) return;
  if (std::optional<std::string> refusal = post_export_command_refusal(config::stored_post_export_command()))
    early_exit(POST_EXPORT_FAILED_STATUS, *refusal);
}

void note_node_left_out_of_job(std::string_view kind, uint64_t node_id) {
  if (!under_way()) return;
  auto at = left_out_of_job.find(kind);
  if (at == left_out_of_job.end()) at = left_out_of_job.emplace(std::string(kind), std::set<uint64_t>{}).first;
  at->second.insert(node_id);
}

std::string left_out_of_job_line() {
  std::string kinds;
  size_t total = 0;
  for (const auto& [kind, ids] : left_out_of_job) {
    if (!kinds.empty()) kinds += ", ";
    kinds += fmt::format("{} {} {}", ids.size(), kind, ids.size() == 1 ? "node" : "nodes");
    total += ids.size();
  }
  if (total == 0) return {};
  return fmt::format("This job left out {} {}, each named above: {}", total, total == 1 ? "node" : "nodes", kinds);
}

void print_console_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe or a full disk: the line is dropped
    done += size_t(n);
  }
}

void report_console_line(int fd, Log_Level level, std::string_view text, const std::source_location& loc) {
  qlf::write_printed(level, text, loc);
  print_console_line(fd, text);
}

void log_export_failure(std::string_view text, const std::source_location& loc) {
  const bool printed_at_end = cmdline_export_state == Cmdline_Export_State::Wait_Start ||
                              cmdline_export_state == Cmdline_Export_State::Wait_Finish;
  if (printed_at_end)
    qlf::write_printed(Log_Level::ERROR, text, loc);
  else
    qlog::write(Log_Level::ERROR, text, loc);
}

std::string frames_written_report(const Export_State& state) {
  const graph::Graph_Context* graph = current_project != nullptr ? current_project->graph : nullptr;
  std::string report;
  for (uint64_t id : exported_node_ids) {
    const graph::Node* node = graph != nullptr ? graph::find_node_by_id(graph, id) : nullptr;
    if (node == nullptr) continue;
    const int64_t frames = frames_written_by(node, state);
    report += fmt::format("{}{}: {} frame{} written", report.empty() ? "" : "\n", directory_of_node(node), frames,
                          frames == 1 ? "" : "s");
  }
  return report;
}

void report_commandline_export_progress(const Export_State& export_state) {
  if (under_way()) report_progress(export_state);
}

bool begin_post_export_command(std::string_view command) {
  // Once the job's own export has ended, an export that completes is the
  // one its command started, which does not perform the command again.
  if (cmdline_export_state == Cmdline_Export_State::Finish) return false;
  if (!under_way() || command.empty()) return true;
  set_termination_wait(TERMINATION_WAITS_FOR_POST_EXPORT_COMMAND);
  return true;
}

bool write_as_the_artist_made_it(Project* project, const std::function<bool()>& write) {
  swap_artist_export_settings(project);
  const bool written = write();
  swap_artist_export_settings(project);
  return written;
}

void forget_artist_export_settings() { artist_export_settings.clear(); }

Cmdline_Export_Hooks default_cmdline_export_hooks() {
  return {export_init, export_cancel, finish_log_and_exit, export_write_captured_frames, export_wait_pending_writes};
}

Cmdline_Export_Hooks cmdline_export_hooks = default_cmdline_export_hooks();

void commandline_export(Project* project, Export_State* export_state, std::span<const std::string> args, double now) {
  switch (cmdline_export_state) {
    case Cmdline_Export_State::Idle: return;
    case Cmdline_Export_State::Parse: return parse(project, export_state, args, now);
    case Cmdline_Export_State::Wait_Start:
      if (export_state->running) {
        cmdline_export_state = Cmdline_Export_State::Wait_Finish;
        // The export's first frame may be done already, in the frame of its start.
        report_progress(*export_state);
      } else if (export_state->last_outcome != Export_Outcome::None) {
        // Refused, or a question answered with no: nothing will run, so
        // end like a failed export instead of waiting forever. Or the
        // export ran whole in the frame of its start (one frame, or none).
        job_export_ended(export_state);
        return end_when_commands_ended(export_state);
      }
      return;
    case Cmdline_Export_State::Wait_Finish:
      if (!export_state->running) {
        // The export ended in the last frame's render: the job ends in this
        // frame, before anything else of it runs.
        job_export_ended(export_state);
        return end_when_commands_ended(export_state);
      }
      report_progress(*export_state);
      return;
    case Cmdline_Export_State::Finish:
      return end_when_commands_ended(export_state);
  }
}

void end_terminated_commandline_export(Export_State* export_state) {
  // The export completed in this frame (its post-export command may run
  // already) before the frame that moves on to its end came: it is whole.
  if (under_way() && !export_state->running && export_state->last_outcome == Export_Outcome::Completed)
    job_export_ended(export_state);
  if (cmdline_export_state == Cmdline_Export_State::Finish && command_under_way(export_state)) {
    // The export is whole; the job is not, and the command goes with it.
    stop_post_export_commands();
    if (command_export_running(export_state)) cmdline_export_hooks.export_cancel(export_state);
    report_console_line(STDERR_FILENO, Log_Level::ERROR, "Terminated before the post-export command ended");
    return end_process(1);
  }
  // The run has ended, all but its last step: it ends as that step would
  // end it, with the status of how the export (and its command) went, never
  // as a success that was none.
  if (cmdline_export_state == Cmdline_Export_State::Finish) return finish(export_state);
  if (cmdline_export_state != Cmdline_Export_State::Wait_Start &&
      cmdline_export_state != Cmdline_Export_State::Wait_Finish)
    return;
  // The deadline waits for these writes: they are the frames already rendered.
  const Termination_Deadline_Hold hold;
  // The frames already rendered are written first: their read-backs are in
  // the ring. Then every write under way is waited for, so that the counts
  // are those of the files that are whole.
  const bool running = export_state->running;
  if (running && !cmdline_export_hooks.write_captured_frames(export_state))
    qlog::error("Could not write the frames rendered before the termination");
  if (running) {
    cmdline_export_hooks.wait_pending_writes(export_state);
    // The frames whose files the stop completed are said like any other.
    report_progress(*export_state);
  }
  const std::string written = running ? frames_written_report(*export_state) : std::string();
  cmdline_export_hooks.export_cancel(export_state);
  report_console_line(STDERR_FILENO, Log_Level::ERROR, "Terminated before the export completed");
  if (!written.empty()) report_console_line(STDERR_FILENO, Log_Level::INFO, written);
  print_reason(export_state);
  end_process(1);
}

int commandline_export_quit_status(const Export_State* export_state) {
  if (cmdline_export_state == Cmdline_Export_State::Finish && command_under_way(export_state)) {
    report_console_line(STDERR_FILENO, Log_Level::ERROR, "The program was closed before the post-export command ended");
    return 1;
  }
  if (cmdline_export_state != Cmdline_Export_State::Wait_Start &&
      cmdline_export_state != Cmdline_Export_State::Wait_Finish)
    return 0;
  report_console_line(STDERR_FILENO, Log_Level::ERROR, "The program was closed before the export completed");
  print_reason(export_state);
  return 1;
}

}  // namespace flamelux2
