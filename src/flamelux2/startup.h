#pragma once
// The application's start-up after the foundation services, the project at
// start, the main loop and the parts of the shutdown that are more than a
// call: the process-wide records `main` owns and the steps it runs in order.
// Main thread only.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/args.h"
#include "qui/dialog_box/dialog_box.h"
#include "qui/sdl/app.h"

namespace flamelux_simulator {
struct Context;
struct Software_Renderer_Threads;
}
namespace qio {
struct Context;
}
namespace qts {
struct Context;
}

namespace flamelux2 {

struct Project;

// ------------------------------------------------------------ process-wide records

extern qui_sdl::App* g_app;  // from the window's creation to the UI's shutdown
extern Project* current_project;  // always one from the start-up project on
extern flamelux_simulator::Context* simulator_context;
extern bool update_available;   // the updater reported a newer version
extern bool show_home_screen;   // the home screen replaces the project panels

inline constexpr std::string_view UPDATER_NAME = "flamelux-updater";

// ------------------------------------------------------------ dialogs
// The program's one modal question, drawn each frame by the toolkit's
// dialog box: a later question replaces an unanswered one, whose callback
// then never runs.

using Dialog_Callback = void (*)(int button);
struct Dialog {
  std::string title;
  std::string message;  // the bold line
  std::string detail;   // dimmed below it; may be empty
  std::string icon;
  std::vector<std::string> buttons;  // 1 to 3; the first is the default
  Dialog_Callback callback = nullptr;  // none: the answer only closes it
};
// The question waiting for an answer, none once answered.
extern std::optional<Dialog> queued_dialog;
// What the frame draws (its texts refer to the last question shown).
extern qui_dialog_box::Dialog dialog_box;
void show_dialog(Dialog dialog);
// Answers the waiting question with the button's index, as choosing it in
// the dialog box does.
void answer_dialog(int button);

// ------------------------------------------------------------ the first phases

// The product name in ASCII art, logged first thing.
std::string_view banner_text();
// How a fatal error ends the program: the message on standard error and in
// the day's log file (finished before anything waits), then, with
// `show_box`, SDL's message box with one OK button, and exit status 1. The
// box is for a person at a display only: a command-line export or a start
// without a display must never wait for an answer. The box runs in a helper
// process that ends with the program, however the program ends.
void install_fatal_error_reporting(bool show_box);
// The green palette of a typed key sequence: red 0, green the brightest
// channel, blue a third of it, alpha kept (the default style stays as is).
void recolor_palette_of(qui::Style* style);
// Prints the reason on standard error, logs it, finishes the logging service
// so its last lines reach the file, and ends the process with `status`.
[[noreturn]] void early_exit(int status, std::string_view reason = {});

// ------------------------------------------------------------ after the window

using Message_Box_Proc = qui_sdl::Message_Box_Button (*)(std::string_view title, std::string_view text, int buttons,
                                                         bool error);
// What the steps after the window ask of the driver, the user and the clock.
struct Startup_Hooks {
  // GL_VENDOR (false) or GL_RENDERER (true); empty when the driver gives none.
  std::string (*gl_string)(bool renderer) = nullptr;  // nullptr: the driver's
  Message_Box_Proc message_box = qui_sdl::message_box;
  int64_t updater_timeout_ns = 5'000'000'000;  // a hanging updater is killed after this
};
extern Startup_Hooks startup_hooks;

// Logs "Start-up: <step> at <n> ms", the time since the process began
// (the log's own timestamps have whole seconds), so that a slow start shows
// which step took the time.
void log_startup_milestone(std::string_view step);
// Milliseconds since the process began (0 when the system does not say).
double milliseconds_since_process_start();

void log_content_scale();
// "Video driver: <name>": SDL's, which is "offscreen" or "dummy" when it
// could not reach the display (a start measured then is not a user's).
void log_video_driver();

// How many threads to give the software renderer (which starts two for
// each drawing thread it takes, one that draws and one that computes, and
// waits for ever on one the system refused) when the user's process limit
// leaves too few for what it would start: what `left` holds after `reserve`
// for the threads still to come (SDL's, the post-export command's), 0
// meaning that it draws on the calling thread. It would start `asked` (as
// the driver reads the user's value: `software_renderer_threads_asked`),
// else its default on `processors`. None where what it would start fits, or
// the limit does not hold.
std::optional<long> software_renderer_threads(std::optional<long> left, long processors, long reserve,
                                             std::optional<long> asked);
// What the fit does with the renderer's `reading` when the limit leaves
// `left` (none: no limit holds): the LP_NUM_THREADS it sets (none: left as
// it is) and the log's lines, which say that a value without a number counts
// as unset and, where the count is lowered, what was asked for, what the
// limit leaves, what of that is kept for the program's own and what the
// renderer then starts, the last three adding up to what it leaves (one
// thread may be left over, as the renderer takes threads in twos).
struct Software_Renderer_Fit {
  std::optional<long> threads;
  std::vector<std::string> lines;
};
Software_Renderer_Fit software_renderer_fit(const flamelux_simulator::Software_Renderer_Threads& reading,
                                            std::optional<long> left, long reserve);
// Sets the software renderer's threads (LP_NUM_THREADS) to fit the user's
// process limit (`software_renderer_fit` of the one reading,
// `flamelux_simulator::read_software_renderer_threads`), keeping the user's own
// value where it fits: called before the GL context is made.
void fit_software_renderer_to_process_limit();
// Decodes the built-in 256 x 256 icon and sets it on the window; a layer that
// is not four bytes a pixel is not used.
void set_window_icon(qui_sdl::App* app);
// Asks whether to go on when the vendor or renderer names an Intel chip (any
// letter case); false only when the answer is No. An unattended run (a
// command-line export) asks nobody: it goes on, with a warning on standard
// error.
bool accept_graphics_card(bool unattended);
// Layout defaults, then "exe://config.ini" (`show_startup` as the file says,
// false without one; a first start, or the first of a new version, shows
// the release notes); installs the SDL window hooks and hands the UI its
// loaded settings.
void load_preferences(qui_sdl::App* app);
// Points the render interface and the simulator at the preference's shader
// folder (empty: the built-in sources only).
void apply_shader_source_directory(std::string_view directory);
// Keys typed at the window while a file dialog came up or was open were
// typed for the dialog: a dialog of the program's own toolkit takes them
// once it is up (`qui_sdl::take_typed_input`: a path typed behind Ctrl+O
// goes to its location entry), and each dialog's close drops what is left
// from the app's input (`qui_sdl::discard_typed_input`), so none acts here
// once it has closed. Null stops both.
void drop_typing_when_dialogs_close(qui_sdl::App* app);
// The provider named by `dialog_provider`, else the first registered one;
// chosen when the providers are first needed, which the start-up is not.
void choose_dialog_provider(qio::Context* ctx);
// Runs the updater beside the executable with "/quickcheck" "/justcheck" and
// waits at most `timeout_ns`, killing it then, or sooner once termination
// is requested or `*cancel` is set. True for exit status 2 only; a missing
// updater, another status or a kill mean no update.
bool updater_reports_update(qio::Context* ctx, const std::string& updater_path, int64_t timeout_ns,
                            const std::atomic<bool>* cancel = nullptr);
// Starts the update check on a worker of `tasks` (the start-up does not wait
// for the updater); a check still running from before is stopped first.
void start_update_check(qio::Context* ctx, qts::Context* tasks);
// Once a frame, on the main thread: when the check has finished, sets
// `update_available` and queues "Update Available" once per version; true
// when this call took the answer.
bool collect_update_check();
// Whether a started check's answer has not been taken yet.
bool update_check_pending();
// Stops a check still running (killing its updater) and waits for its job;
// its answer is dropped. The shutdown calls it before the file system stops.
void stop_update_check();
// The simulator context with every GPU program compiled and its textures
// made, while the splash screen plays ("--nosplash": without it).
void create_simulator(qui_sdl::App* app, Args args);
void free_simulator();

// ------------------------------------------------------------ the project at start

inline constexpr std::string_view RECOVERY_DIALOG_TITLE = "Recovery File";

// The project a command-line export exports: the one named on the command
// line, else `autoload`. A missing name ends the process with status 2, one
// that cannot be loaded with status 1, each with a line on standard error
// naming the path and the reason: the export never goes on with the start-up
// project in its place.
void open_export_project(Args args);
// Reads the project file named on a command-line export's command line once
// the node types exist, before the output folder is held: a file that
// cannot be loaded ends the process as `open_export_project` would, leaving
// the folder untouched. The bytes read wait for `open_export_project`, which
// makes the project of them once the preferences and the displays are known,
// as any project opened is made. Nothing to do without an export or a
// project named (`autoload` is read with the preferences, later).
void load_export_project(Args args);
// Steps 1 to 7: the start-up window request, the start-up project, the
// recovery question, the project to open (`open_export_project` for an
// export), the typed key sequences and the simulator's yield callback.
void settle_start_project(Args args, qui::Context* ui);
// The typed key sequences: "up up down down left right left right b a"
// flips `shake_effect`, "input" `show_input_feedback`, "softwareptr"
// `use_software_cursor` (the same switches as the commands), "green flame"
// recolours the palette.
void register_key_sequences(qui::Context* ui);
bool recovery_file_present();
// The recovery question's detail: whose work the recovery file holds (when
// it names its project) and what "Discard" opens instead (when anything).
std::string recovery_question_detail(std::string_view origin, std::string_view discard_path);
// Whether the shutdown keeps the recovery file: its question was never
// answered (or never asked: a command-line export), or the project holds work no file has and the user did not
// choose "Don't Save". A signal, a failed frame or a quit that skipped the
// question therefore never throw the last autosave away.
bool keep_recovery_file_at_exit();
// While the recovery question is unanswered the autosave interval is 0 and
// `config::held_autosave_interval` keeps the user's; this puts it back.
void restore_unanswered_autosave_interval();
// Rewrites every project file from element 2 on read-only; the exit status:
// 1 when any file failed to load or write, else 0.
int convert_projects_to_read_only(Args args);

// ------------------------------------------------------------ main loop and shutdown

// SIGTERM, SIGINT and SIGHUP end the program, with no question asked, in
// every phase (SIGHUP stays ignored when the program was started with it
// ignored, as under nohup): the handler sets a flag that the start-up
// between its phases, the program build, the main loop and every wait of a
// frame look at (the start-up then ends with status 1, a command-line
// export as cancelled with status 1, a session through its shutdown). Whatever a phase is stuck in,
// the process ends with status 1 at the latest TERMINATION_DEADLINE_SECONDS
// after the first request (or after the end of the work that must finish,
// see `Termination_Deadline_Hold`), and at once on a second one. The end by
// the deadline or a second request still removes the export folder's lock
// file and kills the post-export commands' process groups. Installed first
// thing in `main` (its signals already before the initialisers, see
// `take_termination_signals`), before SDL, which then installs no handler of its own; a
// handler that was there before is still called. SIGPIPE is ignored from
// then on: a closed standard output or error (`flamelux ... | head -1`) makes
// a write fail, which the program's writers drop, instead of ending it. The
// stop signals are unblocked: one the program's starter held back comes at
// once.
inline constexpr unsigned TERMINATION_DEADLINE_SECONDS = 5;
// A session's shutdown saves the preferences and waits for the GPU driver
// to write its caches, which a loaded machine can make slow: once the main
// loop has begun it, the deadline moves to this many seconds from then.
inline constexpr unsigned SHUTDOWN_DEADLINE_SECONDS = 60;
void install_termination_handler();
// The signals' part of `install_termination_handler`, without SDL: the
// executable calls it before the libraries' and its own initialisers run,
// so that a stop sent while they start ends the program with status 1 too
// (at the start-up's first look at the request). Once: later calls, and
// `install_termination_handler`'s, keep what it installed.
void take_termination_signals();
// Work that must not be cut off, or frames already rendered are lost: an
// export frame's passes and writes, and the writing of what the read-back
// ring holds once a stop came. While one hold lives the deadline waits, up to
// TERMINATION_HOLD_LIMIT_SECONDS after the request (a phase that hangs still
// ends); when the last one ends after a request, the program has
// TERMINATION_DEADLINE_SECONDS from then to finish. Main thread.
inline constexpr unsigned TERMINATION_HOLD_LIMIT_SECONDS = 600;
class Termination_Deadline_Hold {
 public:
  Termination_Deadline_Hold();
  ~Termination_Deadline_Hold();
  Termination_Deadline_Hold(const Termination_Deadline_Hold&) = delete;
  Termination_Deadline_Hold& operator=(const Termination_Deadline_Hold&) = delete;
};
// Whether the deadline, were it due now, would wait (tests).
bool termination_deadline_waits();
// What the program waits for once a request comes, which the handler says
// on standard error at once: "Termination requested; waiting for <what>".
// `what` has static storage; the start-up's text until the main loop sets
// the frame's.
void set_termination_wait(const char* what);
inline constexpr const char* TERMINATION_WAITS_FOR_FRAME = "the frame in progress to finish";
inline constexpr const char* TERMINATION_WAITS_FOR_EXPORT_FRAME =
    "the frame in progress to finish and the frames rendered so far to be written";
// A command-line export that is whole waits for its post-export command
// alone, which a stop ends.
inline constexpr const char* TERMINATION_WAITS_FOR_POST_EXPORT_COMMAND =
    "the post-export command to be stopped; the export is complete";
// Lines the deadline's message ends with (what a stopped export wrote so
// far), up to 4 KiB; empty: none. Main thread; the handler reads the last
// note set.
void set_termination_note(std::string_view note);
std::string termination_note();
bool termination_requested();
// Sets or clears the flag as the signals do (tests; no deadline is armed).
void set_termination_requested(bool requested);
// During the start-up, between phases: once termination is requested, ends
// the process with status 1 ("Terminated during start-up").
void end_startup_if_terminated();

// The longest single sleep of a wait: a wait longer than this checks for
// termination between its slices.
inline constexpr double LONGEST_SLEEP_SECONDS = 0.05;
// Sleeps `seconds` (nothing when 0 or less) through `nanosleep` in slices of
// at most LONGEST_SLEEP_SECONDS, ending early once termination is requested.
void pause_for(double seconds, int (*nanosleep)(const timespec* duration, timespec* remaining) = ::nanosleep);

// What one loop iteration calls, for tests to record.
struct Loop_Platform {
  void (*step)(qui_sdl::App* app);
  void (*frame_end)();
  int64_t (*now_ns)();
  int (*nanosleep)(const timespec* duration, timespec* remaining);
  void (*show_window)(qui_sdl::App* app);
};
const Loop_Platform& default_loop_platform();
// Frames until the quit flag is set (or termination is requested); the window
// is shown after the first.
void run(qui_sdl::App* app, const Loop_Platform& platform = default_loop_platform());

// Removes "exe://recovery.flare-recover" at a clean exit ("Removed ..."); a
// missing file logs nothing.
void remove_recovery_file();

// The render callback and the export query handed to the platform layer
// (the update callback: update_frame.h).
void app_simulate_and_render_frame(qui_sdl::App* app);
// While an export runs, frames go on with the window minimised.
bool is_export_running(qui_sdl::App* app);

}  // namespace flamelux2
