#pragma once
// The open project: its graph, its own default camera, the current camera and
// Render node, the clock, the per-project settings, the undo history, the
// tags, the thumbnail and the file it belongs to. One is open at a time; the
// main thread reads and writes its fields directly.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/undo/undo.h"
#include "graph/type_info.h"
#include "qts/runtime.h"
#include "serialize/format.h"

namespace graph {
struct Graph_Context;
struct Registry;
}  // namespace graph
namespace nodes {
struct Node_Camera;
struct Node_Render;
}  // namespace nodes
namespace flamelux_simulator {
struct Asset;
}
namespace qui_thumbnail {
struct Thumbnail;
}
namespace qam {
struct Context;
struct Image;
struct Image_Layer;
}  // namespace qam
namespace serialize {
struct Reader;
struct Writer;
}  // namespace serialize

namespace flamelux2 {

// One record of render quality serves the preferences (the viewport's) and
// the project (the export's); only their initial values differ.
using config::Render_Quality_Settings;
using config::SDF_Aa_Mode;
using config::SOIT_Quality;

// The export quality of a new project.
inline constexpr Render_Quality_Settings EXPORT_RENDER_QUALITY_DEFAULTS{
    .lighting_quality = 2,
    .checkerboard_rendering = false,
    .disable_checkerboard_part = false,
    .raymarch_tricubic = true,
    .raymarch_tricubic_smoke = true,
    .raymarch_tricubic_shadows = true,
    .raymarch_tricubic_intensity = 1.0,
    .raymarch_tricubic_ambient = true,
    .raymarch_HQgradients = true,
    .raymarch_step_len = 0.25,
    .raymarch_dithering = true,
    .raymarch_dithering_intensity = 0.25,
    .SDF_aa = SDF_Aa_Mode::FXAA,
    .SOIT_quality = SOIT_Quality::High,
};

struct Project_Settings {
  std::array<double, 2> loop_region{0, 128.0 / 60.0};  // seconds: 128 frames at 60 fps
  bool loop = false;
  double frames_per_second = 60;
  std::string notes_text;
  bool show_notes_on_open = false;
  bool read_only = false;
  Render_Quality_Settings export_quality = EXPORT_RENDER_QUALITY_DEFAULTS;
  bool view_upscale = true;
  bool show_bbox = false;
  bool show_shapes = true;
  bool show_backplates = true;
  bool show_simulation = true;
  bool show_masking = false;
  bool show_vertex_color = false;
  bool accelerator = true;
  bool mip_accelerator = true;
  bool display_r = true;
  bool display_g = true;
  bool display_b = true;
  bool display_a = true;
};

const graph::Type_Info* describe_type(graph::Type_Tag<Project_Settings>);

// The one default every new project copies and the settings panel resets to.
extern const Project_Settings DEFAULT_PROJECT_SETTINGS;


// A pose of the viewport camera about the point it looks at; angles in degrees.
struct Camera_Pose {
  double distance = 0;
  double pitch = 0;
  double yaw = 0;
  double roll = 0;
};

// The viewport camera's glide from one pose to another about `target`.
struct Camera_Transition {
  bool active = false;
  double start_time = 0;  // UI clock, seconds
  std::array<double, 3> target{};
  Camera_Pose from{};
  Camera_Pose to{};
};

// Viewport tabs.
inline constexpr int64_t VIEWPORT_TAB_SCENE = 0;
inline constexpr int64_t VIEWPORT_TAB_RENDER_PREVIEW = 1;
inline constexpr int64_t VIEWPORT_TAB_EXPORT = 2;
inline constexpr int64_t VIEWPORT_TAB_DEBUG = 3;

struct Project {
  graph::Graph_Context* graph = nullptr;          // owned
  nodes::Node_Camera* default_camera = nullptr;   // owned; not a node of the graph
  uint64_t current_camera_id = 0;                 // 0: none
  uint64_t current_render_node_id = 0;            // 0: none
  std::string file_path;                          // empty: never saved
  bool playing = false;
  double time = 0;           // seconds
  double last_sim_time = 0;  // unsynchronised stepping
  Project_Settings settings{};
  undo::Undo_Context undo{};
  int64_t saved_version = 0;  // `undo.version` when last saved or loaded
  // Read from the recovery file and not saved since: its work exists in no
  // project file. `recovered_from` is the file it was recovered from, when
  // the recovery file names one.
  bool recovered = false;
  std::string recovered_from;
  std::string last_saved_by_version;
  Camera_Transition camera_transition{};
  int64_t viewport_tab = VIEWPORT_TAB_SCENE;
  qui_thumbnail::Thumbnail* thumbnail = nullptr;  // owned, may be nil
  // The thumbnail is the one the project file holds: set by a save or a
  // load, cleared when one is imported or captured.
  bool thumbnail_committed = false;
  std::vector<std::string> tags;
  std::map<uint64_t, flamelux_simulator::Asset*> imported_assets;
  // Read by the simulation set-up until they have their own homes.
  config::Preferences preferences{};
  std::array<int32_t, 2> viewport_panel_size{};       // last UI frame, pixels
  std::array<int32_t, 2> overlay_framebuffer_size{};  // the overlay's off-screen target
  // Changes whenever `graph` is replaced (undo, redo) and differs between
  // projects: holders of key or node references compare it before use.
  uint64_t graph_generation = 0;
};
// A number no graph of this process had before.
uint64_t next_graph_generation();

// The process-wide node registry (every node type registered on first use).
graph::Registry* node_registry();


Project* new_project_with_graph(graph::Graph_Context* graph);
void delete_project(Project* project);
std::string get_project_short_name(const Project* project);
void project_add_tag(Project* project, std::string_view tag);
bool project_remove_tag(Project* project, std::string_view tag);
std::string normalize_tag(std::string_view tag);
// The Render node of `current_render_node_id` (enabled or not), else the
// last enabled Render node of the graph, else none.
nodes::Node_Render* get_current_render_node(const Project& project);
// The selected node when it is a Camera (enabled or not), else the first
// enabled Camera upstream of the current Render node, else none.
nodes::Node_Camera* get_current_camera_node(const Project& project);
// The one test for unsaved changes.
bool project_has_unsaved_changes(const Project* project);
// Advances the clock once per frame and evaluates the graph at it.
void step_project(Project* project, bool sync, double sim_time);

// Saving: two passes of the snapshot writer; the file is replaced whole or
// not at all. False leaves the old file and the project untouched; `reason`
// (when given) then says why in words.
bool dump_project(Project* project, std::string_view path, std::string* reason = nullptr);
// The recovery autosave: the project as `dump_project` writes it, naming the
// file it belongs to (its own, else the one it was recovered from) so that a
// later start can say whose work the recovery holds.
bool dump_recovery_file(Project* project, std::string_view path);
// The project file a recovery file belongs to; empty when the file names
// none or cannot be read.
std::string read_recovery_origin(std::string_view path);
// The metadata key under which a recovery file names its project.
inline constexpr std::string_view RECOVERY_ORIGIN_KEY = "recovery_of";
// The same file in memory, without the file system; empty when the writer
// failed (a written project file is never empty).
std::vector<uint8_t> dump_project_to_memory(Project* project);
// The JPEG encoding of a loaded thumbnail's picture; saving stores a
// thumbnail record only while this is set. Empty bytes: no record.
extern std::vector<uint8_t> (*encode_thumbnail_jpeg)(const qui_thumbnail::Thumbnail* thumbnail);
// Encodes the thumbnail's decoded picture (its read request's image) with the
// asset manager's JPG writer on a worker, through a temporary file of the
// memory mount that is removed afterwards. Empty when the picture is missing
// or any step fails. The main thread waits.
std::vector<uint8_t> encode_thumbnail_jpeg_through(qam::Context* assets, const qui_thumbnail::Thumbnail* thumbnail);
// The size a picture of w x h pixels is stored at as a thumbnail: itself
// when no side is longer than serialize::THUMBNAIL_SIDE_MAX (the longest
// side the readers take), else scaled down to that longest side, the aspect
// kept (the other side rounded, at least 1).
std::array<uint32_t, 2> thumbnail_stored_size(uint32_t w, uint32_t h);
// The layer as a picture of the stored size, 8 bits a channel, each pixel the
// exact area average of the pixels it covers; nullptr when the layer already
// has that size (it is stored as it is) or has no 8-bit form.
qam::Image* thumbnail_scaled_picture(const qam::Image_Layer& layer, const Allocator& allocator);
// Makes `encode_thumbnail_jpeg` encode through this asset manager; nullptr
// removes it. Start-up installs it once the asset manager runs and clears it
// before the asset manager finishes.
void install_thumbnail_jpeg_encoder(qam::Context* assets);
// One pass over the project. `thumbnail_jpeg`: the thumbnail encoded once by
// the caller for both passes (empty: no thumbnail record).
// `recovery_of`: the project file a recovery file belongs to (empty: none,
// and for every ordinary save).
void serialize_project(serialize::Writer* w, Project* project, std::span<const uint8_t> thumbnail_jpeg,
                       std::string_view recovery_of = {});

struct Load_Result {
  Project* project = nullptr;
  serialize::Reader_Error error = serialize::Reader_Error::None;
};
Load_Result load_project_from_file(std::string_view path, std::string* error_message = nullptr);
Load_Result load_project_from_bytes(std::span<const uint8_t> bytes, std::string* error_message = nullptr);
// Whether the bytes of a project file load, without making the project
// (which takes the preferences and displays in force when it is made): the
// error `load_project_from_bytes` would answer, None when it loads.
serialize::Reader_Error check_project_bytes(std::span<const uint8_t> bytes);
Load_Result load_project_internal(serialize::Reader* reader, std::string* error_message = nullptr);

// Whether "seed" occurs in the label as a whole word (ASCII letters bound it).
bool label_has_seed_word(std::string_view label);

}  // namespace flamelux2
