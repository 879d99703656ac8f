#pragma once
// The one record through which every part of the simulator reaches the GPU:
// texture chains, programs, the binding caches, samplers, framebuffers and
// the settings records of the frame. `main` owns exactly one; everything in
// it is touched on the main thread, which owns the OpenGL context.
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_enums.h"
#include "flamelux2/simulator/device_memory.h"
#include "flamelux2/simulator/handle.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/texture.h"

namespace qio {
struct Context;
}
namespace splashscreen {
struct Context;
}

namespace flamelux_simulator {

using Sampler_Mode = nodes::Sampler_Mode;

inline constexpr int UNIT_COUNT = 32;

struct GPU_Particles_Context {
  int64_t pool_size = 0;
  int64_t first_free_particle = 0;  // where the spawn program's next record lands, modulo the pool
  int64_t sort_slices = 0;
  int64_t current_count = 0;  // live particles listed by the last sort
  int64_t spawn_pool_size = 0;
  int64_t spawn_pool_count = 0;
  uint32_t ssbo = 0;
  uint32_t ssbo_tmp = 0;
  uint32_t ssbo_limited = 0;
  uint32_t ssbo_display = 0;
  uint32_t ssbo_indices = 0;
  uint32_t ssbo_indices2 = 0;
  uint32_t ssbo_emitter = 0;
  uint32_t ssbo_emission_pool = 0;
  uint32_t ssbo_counters_emission = 0;
  uint32_t ssbo_accumulation = 0;
  uint32_t atomic_counter_compact = 0;
  uint32_t ssbo_compact = 0;
  uint32_t ssbo_counter = 0;
  void* ssbo_counter_ptr = nullptr;  // the persistently mapped 12-byte counter buffer
  int64_t emitter_cnt = 0;
  int64_t soit_cooldown = 0;
  int64_t compact_blocks_cnt = 0;
  int64_t compact_blocks_current = 0;
  int64_t compact_group_size = 0;  // the trail group the running cycle compacts
  int64_t compact_actual_block_size = 0;
  int64_t compact_new_particles = 0;
  int64_t compact_particle_count = 0;  // live particles of the last cycle plus those spawned since
  int64_t compact_infinite_new_particle_counter = 0;
  bool compact_resize_happened = false;
  std::vector<uint8_t> burst_status;  // one boolean byte per burst emitter
  std::array<int32_t, 3> ssbo_accumulation_size{};  // the grid the accumulation buffer was made for
  // The camera and time of the last viewport render, written by the render
  // itself: not hashed, or every camera change would render a third frame
  // showing what the second showed.
  std::array<float, 16> prev_pvm_mat{};
  double prev_simulation_time = 0;
};

const graph::Type_Info* describe_type(graph::Type_Tag<GPU_Particles_Context>);

using Yield_Proc = void (*)();

// The viewport's render passes fall into three stages, each reading what the
// one before it wrote: the lighting (the particles' lighting, the mip chain,
// the lighting volume and the scattering levels), the image (sky, ground,
// geometry, shapes, volume and particles into `Render`) and the
// post-processing (bloom and the post passes into `Render_Final`). A stage
// runs again only when one of its inputs changed; what it wrote stays in its
// textures until then.
enum class Render_Stage : uint8_t { Lighting, Image, Post };
inline constexpr size_t RENDER_STAGE_COUNT = 3;
using Render_Stages = std::bitset<RENDER_STAGE_COUNT>;

struct Render_Stage_Reuse {
  // Off: every stage runs in every viewport render.
  bool enabled = true;
  // Per stage, a hash of the settings it reads, given by the frame's set-up
  // and used up by the next viewport render; a render without fresh inputs
  // runs every stage.
  std::array<uint64_t, RENDER_STAGE_COUNT> inputs{};
  bool inputs_given = false;
  // Frames that changed the simulation's state, and writes by other
  // renderers (the Render node's preview, the lighting-only mode, captures
  // and exports) into textures the stages keep.
  uint64_t state_changes = 0;
  uint64_t other_writes = 0;
  // Per stage, the key of the last viewport render and how many renders in
  // a row had it (at most 2). A stage is skipped once its key was the same
  // in the two renders before: the checkerboard fills the other half of the
  // pixels in the second, and the lighting reads the sky palette that the
  // image of the frame before wrote.
  std::array<uint64_t, RENDER_STAGE_COUNT> last_key{};
  std::array<uint8_t, RENDER_STAGE_COUNT> repeats{};
  // The stages the last viewport render ran.
  Render_Stages ran;
};

// The most work one piece of an image pass holds while a render yields
// between its pieces (`dispatch_in_pieces`): pixels times what a pixel may
// cost, in steps of its ray (a few hundred milliseconds on a CPU rasteriser).
inline constexpr uint64_t DEFAULT_PIECE_WORK = uint64_t(1) << 27;

struct Context {
  std::array<Texture_Swap_Chain, TEXTURE_NAME_COUNT> textures{};
  Yield_Proc yield = nullptr;
  // Set while a render that yields between its passes runs (the Render
  // tab's preview): its image passes yield between pieces of at most
  // `piece_work` too.
  bool yield_between_pieces = false;
  uint64_t piece_work = DEFAULT_PIECE_WORK;
  // The work groups the device runs at once: the pieces of the shape passes
  // are sized so that they take the fewest rounds of that many groups
  // (`shape_piece_groups`). Set at start-up from the device
  // (`device_parallel_groups`).
  uint32_t parallel_groups = 1;
  // A yielding render that input may end before its end: the Render tab's
  // preview of a frame that leaves the simulation's state as it is, which
  // renders again to the same picture. Before each of its pieces (and each
  // yield between its passes) `render_interrupt_wanted` is asked; when it
  // answers true the render ends there, before that piece, by throwing
  // `Render_Interrupted` (`simulator_run.h`), and its picture is not shown.
  bool render_interruptible = false;
  bool (*render_interrupt_wanted)() = nullptr;
  // Whole previews still due since input ended one: two, as after any
  // change, so that the picture settles on the one an uninterrupted preview
  // settles on (the second render reads what the first drew). And how many
  // previews input ended.
  uint8_t preview_renders_due = 0;
  uint64_t preview_interruptions = 0;
  uint32_t vao = 0;
  Handle current_bound_program = 0;
  std::array<Program, PROGRAM_TYPE_COUNT> programs{};
  std::array<Handle, UNIT_COUNT> current_texture_unit_handle{};
  std::array<Handle, UNIT_COUNT> current_image_unit_handle{};
  std::array<bool, UNIT_COUNT> current_image_unit_load{};  // bound read-only
  std::array<Sampler_Mode, UNIT_COUNT> current_texture_unit_sampler_mode{};
  std::array<Handle, nodes::SAMPLER_MODE_COUNT> sampler_handles{};
  Shading_Context shading_ctx;
  Simulation_Context sim_ctx;
  GPU_Particles_Context gpu_particles_ctx;
  uint32_t framebuffer = 0;
  uint32_t framebuffer5 = 0;
  uint32_t depthbuffer = 0;
  std::array<uint64_t, 2> hashes{};
  // Frames whose render passes ran, and frames that may have changed any
  // simulator texture (a render, a step, a reset, the looping copies and
  // blends, the masking): the viewport and the vector grid redo their work
  // only when these move.
  uint64_t render_count = 0;
  uint64_t change_count = 0;
  Render_Stage_Reuse stage_reuse;
  // Texture chains (re)allocated, whose contents are gone: the render-sized
  // targets, and the others.
  uint64_t render_target_reallocations = 0;
  uint64_t texture_reallocations = 0;
  // The texture resizes the driver refused, in the user's words, each while
  // its chain stays at its old size: said once in the log, and in the window
  // until the chain takes a size.
  struct Resize_Failure {
    Texture_Name chain{};
    std::string text;
    bool planned = false;  // the memory plan refused the chain's whole set before any was asked
  };
  std::vector<Resize_Failure> resize_failures;
  // What the device can still give the chains and buffers, asked before a
  // set of them grows (tests put small limits in its place).
  Device_Memory (*device_memory)() = query_device_memory;
  // What the backplate's last file read lost on reading (its reader's
  // warning, such as an EXR file's channels not read), for the panel of the
  // camera whose file it is: that camera's file name and the text, empty
  // when the file lost nothing.
  struct Backplate_Warning {
    std::string filename;
    std::string text;
  };
  Backplate_Warning backplate_warning;
  // The vector grid's fills, and the key of the inputs of the last one.
  uint64_t vector_grid_fills = 0;
  uint64_t vector_grid_fill_key = 0;
  qio::Context* qio_ctx = nullptr;
  qam::Context* qam_ctx = nullptr;
  splashscreen::Context* splash_ctx = nullptr;
  // Compute programs that failed to build and were asked to dispatch: each
  // is reported once, then skipped silently.
  std::bitset<PROGRAM_TYPE_COUNT> unbuilt_programs_reported;

  // Rows built again with extra "#define" lines, made on first use (the
  // injection's programs for voxels no emitter reaches, the render passes'
  // programs for the features a frame uses); released with the programs. A
  // deque: scopes hold pointers to its elements while others are added.
  struct Program_Variant {
    Program_Type type = Program_Type::Invalid;
    std::string defines;
    Program program;
  };
  std::deque<Program_Variant> program_variants;
  // The render passes run the variants built for the features a frame uses;
  // off, they run the table's programs, which serve every feature.
  bool render_variants = true;

  Texture_Swap_Chain& texture(Texture_Name name) { return textures[size_t(name)]; }
  const Texture_Swap_Chain& texture(Texture_Name name) const { return textures[size_t(name)]; }
};

// One sampler object per mode from `Wrap_Nearest` to `Border_Linear` (wrap
// R, S, T, then min and mag filter); `None` holds 0.
void create_samplers(Context& ctx);

// `framebuffer` with one draw buffer and `framebuffer5` with five, each with
// its own 4 x 4 depth renderbuffer; `depthbuffer` ends up naming the second.
void create_framebuffers(Context& ctx);

// Releases whose owners live elsewhere, called at their place in the
// shutdown order. Empty entries are skipped.
struct Shutdown_Hooks {
  void (*unimport_asset)(Context& ctx, Asset* asset) = nullptr;  // each asset still listed
  void (*release_gpu_particles)(Context& ctx) = nullptr;         // the particle system's buffers
};

// The simulator's shutdown, in order: the assets still listed, the depth
// renderbuffer and both framebuffers, every made chain (never `External`),
// the samplers, the programs, the GPU particle buffers, the lists of the
// settings, the model arena and the light list.
void shutdown_simulator(Context& ctx, const Shutdown_Hooks& hooks = {});

// Lets the node package find an asset's model: the slot `model_index` of the
// owning simulator's model table.
Model* model_of_asset(const Asset* asset);
void install_asset_model_hook();

// Deletes every built program, drops its uniforms and zeroes its handle.
void release_programs(Context& ctx);

// Sets the program, texture-unit, image-unit and sampler-mode caches to
// "nothing bound", so that the next use of each binds again.
void clear_binding_caches(Context& ctx);

}  // namespace flamelux_simulator
