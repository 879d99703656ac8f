#pragma once
// Everything an export holds between the frame it starts in and the frame it
// ends in: the nodes taking part, one group per exporting Render node with
// its destination images, capture passes and read-back buffers, the ring of
// GPU read-backs on their way to the image conversion, the writes in flight,
// the VDB export's memory and the progress counters. The program owns one,
// `export_state`; it is empty while no export runs, and `export_cancel`
// empties it again however an export ends. Main thread only.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/texture.h"

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Render_Destination;
}
namespace qam {
struct Resource;
struct Volume;
}  // namespace qam

namespace flamelux2 {

// How the last export ended; kept until the next one starts.
enum class Export_Outcome : uint8_t { None = 0, Completed = 1, Cancelled = 2, Failed = 3 };

// One destination image of a Render node: the whole picture (a flipbook
// sheet or one frame of a sequence), filled tile by tile by the conversion.
struct Export_Group_Image {
  std::array<int32_t, 2> size{};
  int64_t bytes_per_pixel = 0;
  std::span<uint8_t> pixels{};  // 16-byte aligned, owned
  nodes::Node_Render_Destination* destination = nullptr;
};

// One GL pixel-pack buffer a capture is read into.
struct Readback_Buffer {
  int64_t byte_size = 0;
  std::array<int32_t, 2> size{};  // of the read, set by the capture
  bool half = false;              // half floats, else bytes
  uint32_t buffer = 0;            // 0: none
  void* mapped = nullptr;         // while the consumer maps it
};

// Destination channel R, G, B, A takes source channel 0 to 2, luminance (3),
// or nothing (negative).
struct Capture_Target {
  std::array<int32_t, 4> channel_map{-1, -1, -1, -1};
  Export_Group_Image* image = nullptr;
};

// One render pass whose result is read back. Passes are shared by rows of
// equal (type, blend mode, background, hdr).
struct Export_Capture {
  flamelux_simulator::Capture_Type type{};
  flamelux_simulator::Blend_Mode blend_mode{};
  std::array<float, 3> background{};
  bool hdr = false;
  flamelux_simulator::Emissive_Alpha_Mode emissive_alpha_mode{};
  std::array<Readback_Buffer, 3> buffers{};
  std::vector<Capture_Target> targets;
};

// The export data of one Render node. Targets point into `images`, which
// is complete before the first target is made and never grows afterwards.
struct Export_Group {
  std::vector<Export_Capture> captures;
  std::vector<Export_Group_Image> images;
  graph::Node* node = nullptr;
};

struct Async_Read_Entry {
  Readback_Buffer* buffer = nullptr;
  std::array<int32_t, 2> offset{};      // where the sprite sits in the images (its flipbook cell)
  std::vector<Capture_Target> targets;  // copied when the slot was filled
};

// One captured frame on its way back from the GPU.
struct Async_Read {
  std::vector<Readback_Buffer*> buffers;
  std::vector<graph::Node*> nodes;
  std::vector<Async_Read_Entry> entries;
  int64_t frame = 0;  // the frame number of the file names
  // Per entry of `nodes`, the flipbook cell (the node's count of captured
  // frames) this capture filled. Whether a flipbook is complete is judged
  // by it, never by `frame`, which may be an absolute simulation step.
  std::vector<int64_t> cells;
  // The export's frame (counted from 1, as `frames_written`) the capture
  // belongs to; 0 when unknown.
  int64_t export_frame = 0;
};

struct Async_Queue {
  std::vector<qam::Resource*> pending_writes;
  // The export frame each of `pending_writes` belongs to, index for index.
  std::vector<int64_t> pending_frames;
  std::vector<std::string> written_paths;  // memory files a thumbnail export wrote
  std::array<Async_Read, 3> reads;
  int64_t read_index = 0;   // slots consumed
  int64_t write_index = 0;  // slots filled
  // A node for each captured frame of it that a consumed slot did not hand
  // to the writers whole (its read-back or the making of its files failed):
  // no file of that frame will come.
  std::vector<graph::Node*> lost;
  // The first export frame a consumed slot lost so, or whose volume could
  // not be written (0: none): from it on, no frame is whole on the disk in
  // the export's order.
  int64_t first_lost_frame = 0;
  // The flipbooks whose sheet has not gone to the writers yet, each with the
  // export frame of its first cell: that frame and the ones after it are on
  // the disk only with the sheet.
  std::vector<std::pair<graph::Node*, int64_t>> open_sheets;
};

// Nanoseconds spent per phase of the VDB export, for diagnostics.
struct Timings {
  int64_t last = 0;  // monotonic-raw clock of the previous lap; 0: none yet
  std::unordered_map<std::string, int64_t> laps;
};

// What the VDB export keeps between frames. The four arrays live in one
// anonymous mapping made at export start.
struct Vdb_Export_State {
  qam::Resource* pending_write = nullptr;
  int64_t pending_frame = 0;  // the export frame of `pending_write`
  uint64_t pending_node_id = 0;  // the node whose volume `pending_write` writes
  void* block = nullptr;
  int64_t block_size = 0;
  std::span<std::array<uint16_t, 4>> voxels{};  // RGBA halves
  std::span<std::array<uint16_t, 4>> velocities{};
  std::span<uint8_t> mask{};
  std::span<uint8_t> velocity_mask{};
  flamelux_simulator::Texture_Swap_Chain mask_chain{};
  flamelux_simulator::Texture_Swap_Chain velocity_mask_chain{};
  qam::Volume* volume = nullptr;  // of the last write, owned
  // (node id, channel) of the empty remap ranges already warned about.
  std::vector<std::pair<uint64_t, int32_t>> unscaled_warned;
};

struct Export_State {
  bool running = false;
  Export_Outcome last_outcome = Export_Outcome::None;
  // Why the last export failed or never started (the dialog's message and
  // detail); kept with `last_outcome`.
  std::string last_failure;
  // The file of the running export that could not be written and the
  // system's reason, for the failure's message; empty while none failed.
  std::string write_failure;
  int write_error = 0;  // the system's error of that write; 0 when unknown
  // The memory plan's refusal of a Render node's picture set, which the
  // start says instead of the plain out-of-memory text; empty: none.
  std::string picture_refusal;
  // Nobody can answer a question (a command-line export): a question the
  // start would ask refuses the export instead, its text and the
  // preference that answers it in `last_failure`.
  bool unattended = false;
  bool thumbnail = false;
  std::array<int32_t, 2> thumbnail_grid{};
  int64_t thumbnail_frames = 0;
  std::vector<graph::Node*> image_nodes;
  std::vector<graph::Node*> vdb_nodes;
  std::vector<graph::Node*> particle_nodes;
  flamelux_simulator::Texture_Swap_Chain* six_point_chain = nullptr;
  flamelux_simulator::Texture_Swap_Chain* capture_chain = nullptr;
  // The frame the progress window shows: its current texture.
  flamelux_simulator::Texture_Swap_Chain* preview_chain = nullptr;
  std::unordered_map<uint64_t, Export_Group*> groups;  // by node id
  Async_Queue async_queue;
  Timings timings;
  Vdb_Export_State vdb;
  // The render callback's export work of this frame is under way (a frame
  // nested in its step does none).
  bool stepped = false;
  int64_t image_node_count = 0;
  int64_t vdb_node_count = 0;
  int64_t particle_node_count = 0;
  // Exported frames: steps at which some node exported one (some still on
  // their way to the disk), and how many such steps the export has in all
  // (`export_step_count`; the steps between them do not count).
  int64_t frames_written = 0;
  int64_t frames_total = 0;
  double start_time = 0;       // UI clock
  double end_time = 0;
  double elapsed = 0;  // seconds the export has run, at the frame's start
  double elapsed_at = 0;  // the frame clock's time at which `elapsed` was taken
  double paused = 0;      // seconds the export has spent paused (its window keeps them)
  // Seconds the export had run, pauses left out, when its first and its
  // latest frame were done; -1 before. The time left is measured by them.
  double first_frame_ran = -1;
  double last_frame_ran = -1;
  double last_capture_time = 0;
};

// The program's one export.
extern Export_State export_state;
// The UI clock at which the last export finished; 0 before the first. The
// export preview folds it into its images' identity, so a finished export
// makes it load the new files.
extern double export_finished_time;

}  // namespace flamelux2
