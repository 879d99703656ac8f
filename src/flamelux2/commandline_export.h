#pragma once
// Exporting without a user: a process started with "--export... DIR" picks
// the project's connected export nodes, points them at DIR, starts the
// export, waits for it over the following frames (a line on standard output
// for each frame once its files are on the disk) and ends the process: exit
// status 0 only after a completed export whose post-export command (if any)
// ended with status 0, POST_EXPORT_FAILED_STATUS after a completed export
// whose command failed, 1 otherwise, so scripts can trust it. Nobody is there
// to answer the start's questions (files would be overwritten, the looping
// does not fit): each ends the run with status 1, the question and what
// answers it beforehand on standard error. Nor is anybody there to mend a
// graph that cannot render: its export is refused, naming what is wrong.
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/args.h"
#include "flamelux2/export_state.h"
#include "qts/runtime.h"

namespace graph {
struct Graph_Context;
struct Node;
}

namespace flamelux2 {

struct Project;

enum class Cmdline_Export_State : int32_t { Idle = 0, Parse = 1, Wait_Start = 2, Wait_Finish = 3, Finish = 4 };
// One per process; the first frame parses the command line.
extern Cmdline_Export_State cmdline_export_state;

// The export pipeline's entry points and the process exit, replaceable by
// tests. `export_init` may refuse (its dialogs) without starting: the machine
// then waits for an export to run.
struct Cmdline_Export_Hooks {
  void (*export_init)(Export_State* state, std::span<graph::Node* const> nodes, bool first, bool warn_overwrite,
                      double start_time) = nullptr;
  // Stops the running export (its outcome: cancelled).
  void (*export_cancel)(Export_State* state) = nullptr;
  // Ends the process with the status after the log is finished; returns only
  // in tests.
  void (*exit_process)(int status) = nullptr;
  // Writes the frames whose read-backs are still in the ring (a stop keeps
  // what was rendered); false when one cannot be read.
  bool (*write_captured_frames)(Export_State* state) = nullptr;
  // Waits until no write of the export is under way.
  void (*wait_pending_writes)(Export_State* state) = nullptr;
};
extern Cmdline_Export_Hooks cmdline_export_hooks;
// The export pipeline's own start and cancel.
Cmdline_Export_Hooks default_cmdline_export_hooks();

inline constexpr std::string_view EXPORT_SENTINEL = ".export_sentinel";
// The exit status of a completed export whose post-export command failed.
inline constexpr int POST_EXPORT_FAILED_STATUS = 3;

// Why a "$name" post-export command can never be carried out in a
// command-line export: it names no command of the program, or it would ask
// for a file (FILE_DIALOG_COMMANDS), which nobody answers. For a refusal
// before anything is exported; none for a command that can, or a shell
// command.
std::optional<std::string> post_export_command_refusal(std::string_view command);
// Why an unattended export of `graph` cannot start, when the graph lacks
// what a render needs (its export would never get a frame): each error,
// after the node it is about where there is one ("the Shading node 7: ...").
std::optional<std::string> graph_errors_refusal(const graph::Graph_Context* graph);
// A command-line export whose stored "$name" post-export command cannot be
// carried out (`post_export_command_refusal`) is refused at once, with
// POST_EXPORT_FAILED_STATUS: before its folder, window and GPU programs.
void refuse_post_export_command_at_start(Args args);

// One step of the machine, first thing in every frame. `args` are the
// process arguments, the program path first; `now` the UI clock.
void commandline_export(Project* project, Export_State* export_state, std::span<const std::string> args, double now);

// Once termination is requested: a command-line export that waits to start
// or runs is cancelled (the frames already rendered are written and the
// writes in flight finish, so only whole files stay) and the process ends
// with status 1, the reason and how many frames each node wrote on standard
// error; one whose post-export command still runs stops the command and
// ends with status 1 too. Returns when there is none.
void end_terminated_commandline_export(Export_State* export_state);

// Whether a command-line export waits to start or runs: what the set-up
// leaves out is then said on standard error too (the job's output).
bool commandline_export_under_way();
// Whether the process runs a command-line job that has begun: its export
// waits to start, runs, or has ended and its post-export command may run.
bool commandline_job_begun();

// While a command-line export is under way, notes a node the set-up left
// out (its kind's label and its id; each node once), for the line the job
// ends with, whatever its status: "This job left out 3 nodes, each named
// above: 1 Collider node, 2 Emitter nodes" (kinds in alphabetical order),
// on standard error and in the log. A job that left none out prints none.
void note_node_left_out_of_job(std::string_view kind, uint64_t node_id);
std::string left_out_of_job_line();

// A line on standard output or error (`fd`): one that cannot be written (a
// reader that closed its pipe) is dropped, and the run goes on.
void print_console_line(int fd, std::string_view text);
// Every line the program prints on the terminal itself goes this way: on
// standard output or error (`fd`), and into the log file at `level`, which
// does not print it again, so that a terminal, or a job log that captures
// both streams, shows each line once.
void report_console_line(int fd, Log_Level level, std::string_view text,
                         const std::source_location& loc = std::source_location::current());

// Logs why an export failed. A command-line export under way prints the
// reason on standard error when it ends: there the log keeps it in its file
// only.
void log_export_failure(std::string_view text, const std::source_location& loc = std::source_location::current());

// "<folder>: <n> frames written", a line for each node of the command-line
// export: the frames whose files are whole (not those still being written,
// nor those whose write failed).
std::string frames_written_report(const Export_State& state);

// A command-line export under way prints a line for each frame whose files
// are all on the disk and that no line said yet (`export_frames_on_disk`),
// in order, once each. The machine calls it each frame; the export calls it
// as it ends, before its state empties, so that no frame goes unsaid.
void report_commandline_export_progress(const Export_State& export_state);

// An export completes: whether its post-export command (`command`, the
// preference) is carried out. Every export of the window's is followed by
// it; of a command-line job only the job's own export, once: an export
// that a "$name" command starts ("$export-all") is that command's, and does
// not start it again. From the moment the job's command is set going until
// it has ended, a stop ends the job with status 1 ("Terminated before the
// post-export command ended").
bool begin_post_export_command(std::string_view command);

// A save of `project`, `write`, sees the nodes a command-line job pointed at
// its folder as the artist made them (their folder, file name and file
// type), the job's values back once it returns: what a job sets for its run
// is never saved into a project.
bool write_as_the_artist_made_it(Project* project, const std::function<bool()>& write);
// The project the job set up was replaced: nothing is set aside any longer.
void forget_artist_export_settings();

// The exit status of a program closed while its command-line export waits
// to start, to finish or for its post-export command: 1, the reason printed
// on standard error; else 0.
int commandline_export_quit_status(const Export_State* export_state);

}  // namespace flamelux2
