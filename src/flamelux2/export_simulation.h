#pragma once
// The export's groups and their teardown, the read-back consumer with its
// tile conversion jobs, and the image writers that turn a converted frame
// into file write requests. Main thread only, except the conversion jobs,
// which run on the task system's workers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/export_state.h"

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Render;
struct Node_Render_Destination;
}  // namespace nodes
namespace qam {
struct Context;
struct Abc_Particles;
}
namespace flamelux_simulator {
struct Context;
struct Simulation_Context;
struct GPU_particle;
}  // namespace flamelux_simulator
namespace nodes {
struct Node_Export_Particles;
struct Node_Export_VDB;
}  // namespace nodes
namespace qui {
struct Context;
}
namespace qts {
struct Context;
struct Mutex;
struct Cond;
}  // namespace qts

namespace flamelux2 {

// The asset manager the export's writes go through; set at start-up.
extern qam::Context* export_assets;

// ---------------------------------------------------------------- frame ranges

// The frames an export node writes, from its rounded integer parameters
// (halves away from zero): `first`, `stride` (1 to EXPORT_FRAME_STRIDE_MAX),
// `count` (at most EXPORT_FRAME_COUNT_MAX; for a flipbook Render node at
// most its cell count), `last` = first + stride ×
// count − 1, and `start`, the simulation step from which it is exported:
// last + 1 under a looping simulation (one loop is simulated first), else
// `first`. Nodes of other kinds give all zeros and a stride of 1. A count
// above EXPORT_FRAME_COUNT_MAX is kept in `cut_from` (else 0), for the
// export to say that it was cut.
inline constexpr int64_t EXPORT_FRAME_COUNT_MAX = 1'000'000'000;
inline constexpr int64_t EXPORT_FRAME_STRIDE_MAX = 1'000'000;
struct Export_Frame_Range {
  int64_t first = 0;
  int64_t stride = 1;
  int64_t count = 0;
  int64_t last = 0;
  int64_t start = 0;
  int64_t cut_from = 0;
};
Export_Frame_Range export_frame_range(const graph::Node* node, flamelux_simulator::Simulation_Looping_Mode looping);

// How many simulation steps export a frame of at least one of the ranges
// (steps `start`, `start` + `stride`, ..., `count` of them each): the
// export frames a run writes and counts, whatever the nodes' counts and
// strides. Exact for any counts and strides the ranges can hold, and
// counted without visiting the steps: a stretch of steps whose strides
// repeat within `marked_span_max` steps (or that is no longer) by marking
// one period of them, any other by the strides' meetings, each followed only
// while it holds many steps.
inline constexpr int64_t EXPORT_STEP_MARKED_SPAN_MAX = int64_t(1) << 23;
int64_t export_step_count(std::span<const Export_Frame_Range> ranges,
                          int64_t marked_span_max = EXPORT_STEP_MARKED_SPAN_MAX);

// ---------------------------------------------------------------- groups

// Zero-filled pixels for one destination; false (and an empty image) when
// they cannot be had. No pixels at all is success.
bool export_image_init(nodes::Node_Render_Destination* destination, std::array<int32_t, 2> size,
                       int64_t bytes_per_channel, Export_Group_Image* out);
// The same in two steps, so that a group is planned before its pixels are
// made: the image without pixels (false when their byte count overflows),
// then its zero-filled pixels.
bool export_image_describe(nodes::Node_Render_Destination* destination, std::array<int32_t, 2> size,
                           int64_t bytes_per_channel, Export_Group_Image* out);
bool export_image_make_pixels(Export_Group_Image* image);
void export_image_destroy(Export_Group_Image* image);
// Bytes of image pixels made on this thread, counted as they are made.
extern constinit thread_local uint64_t export_image_bytes_made;

// The node's group, made empty when it has none; null only when that
// allocation fails.
Export_Group* export_group_get_by_node_id(Export_State* state, uint64_t id);
// (Re)builds the node's group: its images, the capture passes they need and
// three read-back buffers per pass. `row_index` −1 takes every row with a
// linked destination; any other value the one row it names, clamped, at one
// byte per channel (a thumbnail). False, with the group emptied, when the
// node has no row to take or memory runs out. Needs the GL context.
bool export_group_init(Export_State* state, nodes::Node_Render* node, int64_t row_index);
// Frees the group's images and buffers; the record and its node stay.
void export_group_destroy(Export_Group* group);
// Disposes of the writes in flight and empties the read-back ring.
void async_queue_reset(Async_Queue* queue);

// ---------------------------------------------------------------- ending

// Ends the export however it got here and returns the state to empty; only
// `last_outcome` (Cancelled when a running export had none yet) and
// `export_finished_time` survive. Waits for a VDB write still in flight.
// Safe when nothing runs. Needs the GL context.
void export_cancel(Export_State* state);
// The same at shutdown, after the main loop.
void export_fini(Export_State* state);
// Reads back every capture still in the ring and hands its images to the
// writers, as the coming frames would have, so that an export stopped now
// keeps every frame it rendered (the cancel then waits for the writes).
// False when a read-back fails: the slots after it are written all the same,
// and the frames of the failed one that reached no writer are noted in
// `lost`; a flipbook that lost a cell writes no sheet. Nothing to do while
// no export runs. Needs the GL context.
bool export_write_captured_frames(Export_State* state);
// How many of the export's frames, from the first on, have every file of
// every node on the disk under its own name: none of their captures still
// in the ring or lost, none of their image or volume writes still under way
// or failed (particle files are written before their frame ends). A
// flipbook's frames, from its first cell on, are on the disk only with its
// sheet. At most `frames_written`.
int64_t export_frames_on_disk(const Export_State& state);
// The files a frame of a Render node makes: one a destination, or one for
// them all in a layered EXR.
int64_t image_files_per_frame(const graph::Node* node, const Export_State& state);
// Waits for every write of the export still under way (image files and the
// volume in flight) and leaves them in place for the frame counts.
void export_wait_pending_writes(Export_State* state);

// ---------------------------------------------------------------- conversion

// One tile of a read-back converted into a destination image: channels
// rearranged by the map (3: luminance), rows flipped from the GPU's
// bottom-up order. The tile is clipped once to what the read and the image
// hold; the pixel loop checks nothing.
struct Convert_Image_Job {
  const uint8_t* src = nullptr;
  int64_t src_len = 0;
  uint8_t* dst = nullptr;
  int64_t dst_len = 0;
  std::array<int32_t, 2> src_size{};
  std::array<int32_t, 2> dst_size{};
  std::array<int32_t, 2> src_origin{};  // y from the top
  std::array<int32_t, 2> dst_origin{};
  std::array<int32_t, 2> tile_size{};
  bool luminance = false;
  std::array<int32_t, 4> channel_map{-1, -1, -1, -1};
  int64_t dst_channels = 0;
  bool half = false;
  qts::Mutex* mutex = nullptr;
  qts::Cond* cond = nullptr;
  int64_t* remaining = nullptr;
};

inline constexpr int32_t CONVERT_TILE = 64;

// A task-system job: `data` is a Convert_Image_Job.
void convert_image_job(void* data, int worker_index);
// The jobs of a slot whose buffers are mapped: per entry, per target, the
// 64 × 64 tiles of the read, row by row.
std::vector<Convert_Image_Job> build_convert_jobs(const Async_Read& slot);
// Queues every job on the task system and returns when all have finished.
void run_convert_jobs(qts::Context* tasks, std::vector<Convert_Image_Job>& jobs);
// Consumes one read-back slot: maps its buffers, converts them on the
// workers, unmaps them, then writes the images of its nodes whose frame is
// complete. False fails the export; the buffers are unmapped either way.
bool async_buffer_read(Async_Read* slot);

// ---------------------------------------------------------------- writing

// Writes the node's images when the frame `cell` completes them (every frame
// of a sequence, the last cell of a flipbook): file names use `frame`.
bool write_node_images(graph::Node* node, int64_t frame, int64_t cell);
// One EXR holding every destination: one part per destination (Multi_Part)
// or one part of "name.R"... channels (Multi_Layer). False when a layer
// cannot be added (an empty or repeated destination name) or no request can
// be made.
bool write_multilayer_image(Export_Group* group, int64_t frame);
// One JPEG per destination into a memory file of the export's own.
bool write_in_memory_image(Export_Group* group);
// One file per destination in the node's own file type, each a single layer
// "main" queued on the asset manager's writers in destination order. True
// when every destination was queued (also when there is none); false at the
// first one that could not be, the earlier ones staying queued.
bool write_singlelayer_image(Export_Group* group, int64_t frame);

// The frame number in the name of the first file an export node writes: the
// first frame of its range when it numbers files by the timeline frame, else
// 0 (files are counted from 0).
int64_t first_file_frame(const graph::Node* node);

// The output path of an export node (Render, Export: Particles, Export: VDB)
// for `frame`; for a Render node that of its row `row_index` (clamped to its
// rows). Empty for other nodes and for a Render node without rows.
std::string get_export_filename(graph::Node* node, int64_t frame, int64_t row_index);

// ---------------------------------------------------------------- capture

// Where one capture of a Render node goes: the size rendered and read back,
// the size of the virtual image the camera frames, the window's offset in
// it (rows counted from the bottom) and the cell's origin in the
// destination images (rows counted from the top).
struct Capture_Geometry {
  std::array<int32_t, 2> size{};
  std::array<float, 2> frame_size{};
  std::array<float, 2> pixel_offset{};
  std::array<int32_t, 2> origin{};
};
// The geometry of the node's capture number `index` (its flipbook cell), from
// the sizes the export's buffers were made for (`cached_sizes`).
Capture_Geometry export_capture_geometry(const nodes::Node_Render& node, int64_t index);

// Whether a capture type's alpha is composited in the preview.
bool capture_type_has_alpha(flamelux_simulator::Capture_Type type);

// The passes that render a capture into the capture chain's current
// texture: the simulator's final image and six-point lighting. A suite or a
// benchmark may put passes of its own in their place.
struct Capture_Passes {
  const char* name;
  void (*render_image)(flamelux_simulator::Context& ctx, flamelux_simulator::Texture_Swap_Chain& chain,
                       const Export_Capture& capture, const Capture_Geometry& geometry);
  void (*render_six_point_lighting)(flamelux_simulator::Context& ctx, flamelux_simulator::Texture_Swap_Chain& chain,
                                    bool normal_map, bool second_set, const Capture_Geometry& geometry);
};
extern Capture_Passes capture_passes;
extern const Capture_Passes final_image_capture_passes;

// Makes `chain` `count` RGBA16F textures of `size` (linear, clamped) unless it
// already is exactly that.
void resize_swap_chain(flamelux_simulator::Context& ctx, flamelux_simulator::Texture_Swap_Chain* chain, int64_t count,
                       std::array<int32_t, 2> size);

// Once per simulation step of an export: renders every capture of the due
// Render nodes and queues their read-back in the next slot of the ring; for
// a one-node export the first capture is also composited into the preview.
// A command-line export's captures yield between their passes and pieces
// (a stop ends the export there); the slot joins the ring and the nodes
// count the frame once every capture is rendered.
void dump_images(flamelux_simulator::Simulation_Context& sim, flamelux_simulator::Context& ctx);

// ---------------------------------------------------------------- starting

// A graph integer as a frame number: halves away from zero, held within
// ±1e15; NaN is 0.
int64_t export_round(double value);

// Whether a Render node's destinations can be written, and why not: every
// linked destination named, the names distinct and the file name telling
// them apart, unless one EXR holds them all.
struct Render_Export_Check {
  bool ok = false;
  std::string reason;
};
// The largest side of a picture a Render node exports (sprite or flipbook).
inline constexpr int64_t EXPORT_IMAGE_SIDE_MAX = 16384;
Render_Export_Check node_render_can_export_with_reason(const nodes::Node_Render* node);

// Starts an export of `nodes` (borrowed) after checking, in order: file
// paths, directories and file names, Render destinations, that the folders
// of the first frame's files can be written (the command-line export's
// folder check; a command-line export checked its own at its start), files
// that exist already (a question, when `check_overwrite` and the preference ask for
// it), connections, exactly one enabled Simulation node and its looping
// against the frames (a question, or the fix with `fix_looping`). A failed
// check shows its dialog and sets `last_outcome` Failed with the reason in
// `last_failure`; a question leaves it None. `start_time` is the UI clock.
void export_init(Export_State* state, std::span<graph::Node* const> nodes, bool fix_looping, bool check_overwrite,
                 double start_time);
// The set-up of a checked request: node lists, groups, the frame total, the
// VDB read-back memory, then the hard reset and `running`. False when memory
// runs out (cancelled, its dialog shown). Needs the GL context.
bool export_setup(Export_State* state, std::span<graph::Node* const> nodes, double start_time);
// Starts capturing the project thumbnail from row `row_index` of a Render
// node: a flipbook of its frames written as memory files, the first of which
// becomes the project's thumbnail when the export finishes.
void export_init_thumbnail(Export_State* state, graph::Node* node, int64_t row_index, bool fix_looping, double now);

// The error dialog every failed export shows ("Export Error"); logged, and
// remembered as the export's outcome.
void export_error_dialog(Export_State* state, std::string_view message, std::string_view detail);

// ---------------------------------------------------------------- questions

// What a question about an export start keeps until it is answered: node
// ids, looked up again in the current graph then, so that a node deleted
// meanwhile is left out. One of each kind: a newer question replaces an
// older one, and nothing is left allocated when a question goes unanswered.
struct Overwrite_Popup_Data {
  Export_State* state = nullptr;
  double start_time = 0;
  std::vector<uint64_t> node_ids;
  bool fix_looping = false;
};
struct Looping_Popup_Data {
  Export_State* state = nullptr;
  double start_time = 0;
  std::vector<uint64_t> node_ids;
};
struct Thumbnail_Popup_Data {
  Export_State* state = nullptr;
  double start_time = 0;
  uint64_t node_id = 0;
  int64_t row_index = 0;
};
extern std::optional<Overwrite_Popup_Data> overwrite_popup_data;
extern std::optional<Looping_Popup_Data> looping_popup_data;
extern std::optional<Thumbnail_Popup_Data> thumbnail_popup_data;

// The questions as the export start asks them, in the application's dialog
// box. The looping questions name the fix for the Simulation node's mode.
void show_overwrite_popup(Export_State* state, std::span<graph::Node* const> nodes, bool fix_looping,
                          double start_time);
void show_looping_popup(Export_State* state, std::span<graph::Node* const> nodes,
                        flamelux_simulator::Simulation_Looping_Mode mode, double start_time);
void show_thumbnail_looping_popup(Export_State* state, graph::Node* node, int64_t row_index,
                                  flamelux_simulator::Simulation_Looping_Mode mode, double start_time);

// What the answers call to start again; tests record the calls instead.
struct Export_Restart_Procedures {
  void (*export_init)(Export_State* state, std::span<graph::Node* const> nodes, bool fix_looping,
                      bool check_overwrite, double start_time);
  void (*export_init_thumbnail)(Export_State* state, graph::Node* node, int64_t row_index, bool fix_looping,
                                double now);
};
extern Export_Restart_Procedures export_restart_procedures;

// The answers. 0 "Overwrite" restarts without the overwrite question;
// 2 "Disable Warning" turns the question off for later exports; both that
// and "Cancel" start nothing. Whatever starts nothing ends the export
// request as Cancelled.
void overwrite_popup_callback(void* user_data, int64_t button);
// 0 "Set Bounds" / "Set Repeat Frames" restarts with the looping fix.
void looping_popup_callback(void* user_data, int64_t button);
void thumbnail_popup_callback(void* user_data, int64_t button);

// ---------------------------------------------------------------- schedule

// Once per simulation step, before the capture: marks the exporting Render
// nodes whose start step is reached, updates their progress and drops from
// `state->image_nodes` those that captured all their frames.
void update_and_remove_finished(Export_State* state, const flamelux_simulator::Simulation_Context& sim);
// Whether the Render node captures at this step: ready, and a whole number of
// strides past its start step.
bool should_export_frame(const flamelux_simulator::Simulation_Context& sim, const graph::Node* node);

// ---------------------------------------------------------------- per frame

// What one particle file holds besides the particles.
// Keeps, for the failure's message, which file a finished write request
// could not write and why ("Could not write "<path>": <reason>."), when it
// failed; the first such write of an export is the one reported.
void note_failed_write(Export_State* state, const qam::Resource* request);
// The text note_failed_write keeps for a path and a system reason (errno;
// 0: none known).
std::string write_failure_text(std::string_view path, int error);

struct Particle_Frame_Options {
  std::string_view name;          // the node's label; "particles" when empty
  double frames_per_second = 60;  // 60 when not above 0
  // The simulation step of the frame: its sample's time is frame × the
  // frame length (1 / frames per second), the simulation time, never a clock.
  int64_t frame = 0;
  flamelux_simulator::CoordinateSystem coordinate_system{};
  bool colors = false;
  bool densities = false;
  bool ages = false;
  bool sizes = false;
};
// The live particles of a copy of the GPU pool (lifetime above 0), in pool
// order with their serial ids (the same particle keeps its id from frame to
// frame wherever compaction moves it), positions and velocities turned into
// the node's axes, the bounds a box from the origin around them. Null, with
// `allocation_failed`, when memory runs out.
qam::Abc_Particles* particle_frame_from_pool(std::span<const flamelux_simulator::GPU_particle> pool,
                                             const Particle_Frame_Options& options, bool* allocation_failed);

struct Particle_Dump_Result {
  bool ok = false;
  bool allocation_failed = false;
};
// Writes the node's particle file of this frame from the GPU pool and waits
// until it is on disk; the frame counts only when it is.
Particle_Dump_Result dump_particles(flamelux_simulator::Context& ctx, flamelux_simulator::Simulation_Context& sim,
                                    nodes::Node_Export_Particles* node);

// What the per-frame update calls for each output and for the finish; tests
// replace them by recorders.
struct Export_Frame_Procedures {
  bool (*dump_vdb)(flamelux_simulator::Context& ctx, flamelux_simulator::Simulation_Context& sim,
                   nodes::Node_Export_VDB* node);
  Particle_Dump_Result (*dump_particles)(flamelux_simulator::Context& ctx, flamelux_simulator::Simulation_Context& sim,
                                         nodes::Node_Export_Particles* node);
  void (*dump_images)(flamelux_simulator::Simulation_Context& sim, flamelux_simulator::Context& ctx);
  bool (*async_buffer_read)(Async_Read* slot);
  bool (*vdb_wait_pending_write)(Export_State* state);
  // Starts the post-export command with the shell and returns at once: 0
  // when it started.
  int (*run_shell)(const char* command);
};
const Export_Frame_Procedures& default_export_frame_procedures();
extern Export_Frame_Procedures export_frame_procedures;

// Once per frame from the render callback, while an export runs: collects
// finished writes, consumes one read-back slot once three are in flight,
// retires finished nodes, then writes this step's volumes, particle files
// and image captures. Once every frame is captured (in the call of the last
// capture) it finishes (thumbnail, log, post-export command) and ends the
// export as soon as every file is written: at once for an unattended export,
// which reads back and waits for what is left; else in a later frame, which
// then needs no simulation step. A failure ends it as Failed and shows its
// dialog.
void export_update(flamelux_simulator::Context& ctx, qui::Context* ui);
// Every node of the running export has captured all its frames (or it has
// none): what is left to do is writing, and no frame needs simulating.
bool export_captures_done(const Export_State& state);

// The post-export command of the preferences: "$name" performs the command
// `name`; anything else runs by the shell ("/bin/sh -c") as written, as a
// child process leading a process group of its own, while the program goes
// on. Each line it prints goes to this program's standard output or error
// as it comes, and once into the log file; how it ended is logged in words
// ("ended with status 3", "was killed by signal 15 (SIGTERM)").
void run_post_export_command(qui::Context* ui, std::string_view command);
// Whether a post-export command started by the shell still runs.
bool post_export_commands_running();
// Whether the command a "$name" post-export command performed still waits
// for the code that carries it out. One that expired with nobody taking it
// (no command has that name) is refused here, once: logged in words,
// counted as a failed command and shown in the window.
bool post_export_shortcut_pending(qui::Context* ui);
// Stops waiting for that command: it is refused as above, for the reason
// given.
void abandon_post_export_shortcut(std::string_view why);
// How many post-export commands of this process failed: ended with a status
// other than 0, were killed, or could not be started.
int post_export_commands_failed();
// A command asked to stop gets SIGTERM (its whole process group), and
// SIGKILL after this many seconds: within a stop's deadline.
inline constexpr unsigned POST_EXPORT_STOP_GRACE_SECONDS = 2;
// Stops every post-export command still running and waits until each has
// ended.
void stop_post_export_commands();
// Asks every post-export command still running to stop (as above) and
// returns at once: its follower ends it and logs how it ended.
void ask_post_export_commands_to_stop();
// Waits for the post-export commands to end, however long they take (a line
// in the log says so), and stops them at once once termination is
// requested: the shutdown never cuts short a command nobody asked to stop.
void wait_for_post_export_commands();

// What the export's window shows of the latest post-export command run by
// the shell: from its start while it runs, then, when it failed, how it
// ended ("Post-export command ended with status 3"), until dismissed.
struct Post_Export_Report {
  std::string command;
  std::vector<std::string> last_lines;  // its last lines, both streams, oldest first
  bool running = false;
  std::string failure;  // empty while it runs
};
// Nothing once the latest command ended well, or its failure was dismissed.
std::optional<Post_Export_Report> post_export_report();
// The failure was seen: the window closes (nothing while the command runs).
void dismiss_post_export_report();

}  // namespace flamelux2
