#pragma once
// The export's groups and their teardown, the read-back consumer with its
// tile conversion jobs, and the image writers that turn a converted frame
// into file write requests. Main thread only, except the conversion jobs,
// which run on the task system's workers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
}
namespace flamelux_simulator {
struct Context;
struct Simulation_Context;
}  // namespace flamelux_simulator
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
// (halves away from zero): `first`, `stride` (at least 1), `count` (for a
// flipbook Render node at most its cell count), `last` = first + stride ×
// count − 1, and `start`, the simulation step from which it is exported:
// last + 1 under a looping simulation (one loop is simulated first), else
// `first`. Nodes of other kinds give all zeros and a stride of 1.
struct Export_Frame_Range {
  int64_t first = 0;
  int64_t stride = 1;
  int64_t count = 0;
  int64_t last = 0;
  int64_t start = 0;
};
Export_Frame_Range export_frame_range(const graph::Node* node, flamelux_simulator::Simulation_Looping_Mode looping);

// ---------------------------------------------------------------- groups

// Zero-filled pixels for one destination; false (and an empty image) when
// they cannot be had. No pixels at all is success.
bool export_image_init(nodes::Node_Render_Destination* destination, std::array<int32_t, 2> size,
                       int64_t bytes_per_channel, Export_Group_Image* out);
void export_image_destroy(Export_Group_Image* image);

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
// texture: the simulator's final image and six-point lighting, or the
// pattern for all of them.
struct Capture_Passes {
  const char* name;
  void (*render_image)(flamelux_simulator::Context& ctx, flamelux_simulator::Texture_Swap_Chain& chain,
                       const Export_Capture& capture, const Capture_Geometry& geometry);
  void (*render_six_point_lighting)(flamelux_simulator::Context& ctx, flamelux_simulator::Texture_Swap_Chain& chain,
                                    bool normal_map, bool second_set, const Capture_Geometry& geometry);
};
extern Capture_Passes capture_passes;
extern const Capture_Passes final_image_capture_passes;
extern const Capture_Passes pattern_capture_passes;
// The texel the stand-in passes draw at (x, y) for a capture type: distinct
// per type and position, exact in half floats and in bytes.
std::array<float, 4> capture_pattern(flamelux_simulator::Capture_Type type, int32_t x, int32_t y);

// Makes `chain` `count` RGBA16F textures of `size` (linear, clamped) unless it
// already is exactly that.
void resize_swap_chain(flamelux_simulator::Context& ctx, flamelux_simulator::Texture_Swap_Chain* chain, int64_t count,
                       std::array<int32_t, 2> size);

// Once per simulation step of an export: renders every capture of the due
// Render nodes and queues their read-back in the next slot of the ring; for
// a one-node export the first capture is also composited into the preview.
void dump_images(flamelux_simulator::Simulation_Context& sim, flamelux_simulator::Context& ctx);

// ---------------------------------------------------------------- starting

// Until the export start exists: the calls made, in order, with their
// arguments. Replaced by the real start procedures.
struct Export_Init_Call {
  Export_State* state = nullptr;
  std::vector<graph::Node*> nodes;
  bool fix_looping = false;
  bool check_overwrite = false;
  double start_time = 0;
  bool thumbnail = false;  // an `export_init_thumbnail` call: one node
  int64_t row_index = 0;
};
extern std::vector<Export_Init_Call> export_init_calls;
void export_init(Export_State* state, std::span<graph::Node* const> nodes, bool fix_looping, bool check_overwrite,
                 double start_time);
void export_init_thumbnail(Export_State* state, graph::Node* node, int64_t row_index, double start_time,
                           bool fix_looping);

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

}  // namespace flamelux2
