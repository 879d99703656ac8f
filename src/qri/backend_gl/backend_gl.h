#pragma once
// The render interface's OpenGL back end ("qri-gl"): the context record,
// start-up and teardown, debug output with the command history, the GL state
// cache, the shader prelude with its subgroup section, program compilation
// with the program-binary cache, and the Initialize command.
#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <SDL2/SDL_video.h>

#include "gl/gl.h"
#include "qri/context.h"
#include "qri/draw.h"
#include "qri/program.h"
#include "qts/runtime.h"
#include "qts/sync.h"

namespace qri {

struct Storage_Binding {
  uint32_t name = 0;
  int64_t offset = 0, size = 0;
};
struct Image_Unit {
  uint32_t name = 0, level = 0, access = 0, format = 0;
};

// ---------------------------------------------------------------- caches

// A least-recently-used map from key bytes to a GL name. Removal (eviction,
// clearing) hands the name and the cache's user value to `evicted`.
struct Lru_Cache {
  uint64_t capacity = 0;
  void (*evicted)(uint32_t name, void* user) = nullptr;
  void* user = nullptr;
  std::list<std::pair<std::string, uint32_t>> order;  // most recent first
  std::unordered_map<std::string, std::list<std::pair<std::string, uint32_t>>::iterator> index;
};
std::optional<uint32_t> lru_lookup(Lru_Cache& cache, std::string_view key);
void lru_insert(Lru_Cache& cache, std::string_view key, uint32_t name);
void lru_clear(Lru_Cache& cache);

enum class GL_Debugger : uint8_t { NONE = 0, APITRACE = 1, RENDERDOC = 2, NSIGHT = 3 };
std::string_view gl_debugger_name(GL_Debugger debugger);

struct Subgroup_Flags {
  bool khr_subgroup = false, khr_subgroup_basic = false, khr_subgroup_vote = false,
       khr_subgroup_arithmetic = false, khr_subgroup_ballot = false;
  bool nv_shader_thread_group = false, nv_shader_thread_shuffle = false, nv_gpu_shader5 = false;
  bool amd_shader_ballot = false, arb_shader_ballot = false, arb_shader_group_vote = false;
};

struct GL_Shader {
  uint32_t stage = 0;  // GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_COMPUTE_SHADER
  std::string text;    // the complete text that was compiled
  uint32_t shader = 0;
};

enum class Pending_State : uint8_t { COMPILING = 0, LINKING = 1 };
struct Pending_Program {
  uint32_t program = 0;
  std::array<GL_Shader, 2> shaders;
  Pending_State state = Pending_State::COMPILING;
  std::array<uint64_t, 2> key{};  // low half first
  Promise* status = nullptr;
  std::string label;
  std::string name;
};

// A whole texture level read back into a pixel-pack buffer, copied to the
// transfer once its countdown runs out.
struct Pending_Download {
  Resource resource;
  Resource_Region region;
  Transfer* transfer = nullptr;
  uint32_t buffer = 0;
  int64_t countdown = 120;
};
// A fenced range of the staging belt.
struct Belt_Fence {
  int64_t offset = 0;
  int64_t length = 0;
  std::array<uint8_t, 8> flags{};
  GLsync fence = nullptr;
};

// ---------------------------------------------------------------- back-end parts of the records
// Each is a multiple of 16 bytes: pool slots follow one another.

struct alignas(16) GL_Texture {
  uint32_t name = 0;
  uint32_t view = 0;  // the sRGB view of an RGBA_UNORM8 texture, else 0
  uint8_t barrier_flags = 0;
};
struct GL_Timer_Slot {
  uint32_t begin = 0, end = 0;
  uint64_t available = 0;
};
struct alignas(16) GL_Timer {
  uint64_t pending = 0;
  std::array<GL_Timer_Slot, 4> slots{};
};
struct alignas(16) GL_Target {
  uint32_t framebuffer = 0;
  uint32_t read_buffer = 0;
  uint32_t srgb_mask = 0;
};
struct alignas(16) GL_Heap {
  uint32_t buffer = 0;
  uint8_t shader_written = 0;
};
struct alignas(16) GL_Program {
  uint32_t program = 0;
};
// The pixel buffers of a recorder or replayer, allocated at Initialize.
struct alignas(16) GL_Stream {
  uint32_t* buffers = nullptr;
  int64_t count = 0;
  int64_t read = 0, write = 0;
};

// ---------------------------------------------------------------- the context record

struct GL_Context {
  // 1: copied at init; the debug callback logs through this logger.
  Execution_Context caller_context;
  // 2, 3
  SDL_GLContext gl_context = nullptr;
  SDL_Window* window = nullptr;
  // 4: the two optional entry points; every other one is in gl::api.
  void (*max_shader_compiler_threads)(uint32_t count) = nullptr;
  void (*frame_terminator)() = nullptr;
  // 5: state cache
  Render_State render_state;
  std::array<int32_t, 6> pixel_store{};
  uint32_t current_program = 0;
  std::array<uint32_t, 4> buffer_bindings{};
  std::array<Storage_Binding, 16> storage_bindings{};
  uint32_t vertex_array_binding = 0;
  uint32_t draw_framebuffer = 0;
  uint32_t read_framebuffer = 0;
  uint32_t default_framebuffer = 0;
  std::array<uint32_t, 16> sampler_units{};
  std::array<uint32_t, 16> texture_units{};
  std::array<Image_Unit, 16> image_units{};
  bool framebuffer_srgb = false;
  // 6, 7, 8
  bool parallel_compile = false;
  std::vector<int32_t> binary_formats;
  Subgroup_Flags subgroups;
  // 9
  std::vector<Pending_Program> pending_programs;
  // 10, 11
  Device device;
  Api_Info api;
  // 12, 13
  Lru_Cache sampler_cache;
  Lru_Cache vertex_array_cache;
  std::unordered_set<Texture*> textures_write_pending;
  std::unordered_set<Texture*> textures_read_pending;
  // 14
  bool debug_output = false;
  std::atomic<bool> device_lost{false};
  qts::Mutex history_lock;
  std::vector<Command> command_history;
  // 15, 16, 17, 18
  GL_Debugger debugger = GL_Debugger::NONE;
  uint32_t timer_slot = 0;
  std::vector<GL_Timer*> timers;
  std::vector<Pending_Download> pending_downloads;
  int64_t recorder_pbos = 3;
  int64_t replayer_pbos = 3;
  // 19 … 23
  qio::Context* qio_ctx = nullptr;
  qio::Mount* cache_mount = nullptr;
  void* belt_mapping = nullptr;
  std::vector<Belt_Fence> belt_fences;
  void* renderdoc = nullptr;
  // The first line of every stage text: "#version 450 core" on a 4.5
  // context, "#version 460 core" on 4.6 and later.
  std::string_view glsl_version = "#version 450 core";
  // The vendor, renderer and version strings, part of every program key.
  std::string driver_identity;
  // Where an optional Zink driver is looked for: a "zink" folder beside the
  // executable, as an absolute path; empty skips the probe.
  std::string zink_directory;
};

// ---------------------------------------------------------------- table procedures

// The back-end table registered as "qri-gl".
const Backend& gl_backend();
// Registers "qri-gl" with the render interface (once per process).
void register_gl_backend();

// Where `init` looks entry points up; null: SDL. Tests hide names with it.
extern gl::Get_Proc_Address gl_backend_proc_address;

bool gl_init(void* state, const Context_Description& description, Allocator allocator);
void gl_fini(void* state, Allocator allocator);
bool gl_present(void* state, Allocator allocator);
Backend_Sizes gl_sizes();

// ---------------------------------------------------------------- start-up pieces

// The option's text as an unsigned number (optional "+", base prefixes 0b,
// 0o, 0d, 0z, 0x, underscores ignored); the default when absent or not a
// number.
uint64_t read_option(std::string_view name, uint64_t fallback,
                     const std::map<std::string, std::string, std::less<>>& options);
struct Backend_Options {
  bool parallel_shader_compile = true;
  bool use_binary_programs = true;
  uint64_t sampler_cache_size = 16;       // 16 … 64
  uint64_t vertex_array_cache_size = 16;  // 1 … 64
  int64_t replayer_pbos = 3;              // 2 … 8
  int64_t recorder_pbos = 3;              // 2 … 8
};
// The six options of the description's map, clamped to their bounds.
Backend_Options read_backend_options(const std::map<std::string, std::string, std::less<>>& options);
Device_Vendor parse_vendor(std::string_view vendor);
std::string parse_model(std::string_view renderer, Device_Vendor vendor);
std::optional<Driver> parse_driver(std::string_view version);
// Loads the first file named "libGL.so…" of an absolute directory as the GL
// library (unloading the current one) and points Mesa's loader at Zink; a
// library that does not load is reported and the default one reloaded.
// Answers whether a candidate was found.
bool zink_probe(qio::Context* qio_ctx, std::string_view directory);
bool has_glsl_extension(const GL_Context& ctx, std::string_view extension);

// ---------------------------------------------------------------- debug output

void APIENTRY debug_message_callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                       const GLchar* message, const void* user);
// Appends a command header to the history (debug output only).
void history_append(GL_Context& ctx, const Command& command);
void history_reset(GL_Context& ctx);
// Each command kind's report name, padded to 16 characters.
std::string_view history_kind_name(Command_Kind kind);

// ---------------------------------------------------------------- state cache

void apply_render_state(GL_Context& ctx, const Render_State& state, uint32_t attachment_count);
void apply_stencil_face(Stencil_Face& cached, const Stencil_Face& wanted, GLenum face);
void bind_buffer(GL_Context& ctx, uint32_t name, uint32_t slot);
void use_program(GL_Context& ctx, uint32_t program);
void bind_draw_framebuffer(GL_Context& ctx, uint32_t framebuffer);
void bind_read_framebuffer(GL_Context& ctx, uint32_t framebuffer);
void bind_vertex_array(GL_Context& ctx, uint32_t vertex_array);
void set_pixel_store(GL_Context& ctx, size_t index, int32_t value);
void sampler_evicted(uint32_t sampler, void* gl_context);
void vertex_array_evicted(uint32_t vertex_array, void* gl_context);

// ---------------------------------------------------------------- prelude

// Appends the extension lines and subgroup macros of the features; false
// when a feature has no path.
bool write_subgroup_section(const Subgroup_Flags& flags, Shader_Features features, std::string& out);
std::optional<std::string> generate_shader_prelude(const Subgroup_Flags& flags, const Program& program);
// One stage's complete text: version line, prelude, synchronisation macros,
// local size, inputs and outputs in location order, the source.
std::string stage_text(std::string_view version_line, std::string_view prelude, const Shader& shader);

// ---------------------------------------------------------------- programs

struct Program_Key {
  uint64_t low = 0, high = 0;
};
// XXH3-128 of the complete stage texts and the driver's identity, so that
// a changed prelude or driver never loads a stale binary.
Program_Key program_key(std::string_view first_stage, std::string_view second_stage,
                        std::string_view driver_identity);
// "%x" of the 128-bit key: lower-case, no leading zeros.
std::string program_key_name(Program_Key key);

bool validate_shader(const GL_Context& ctx, std::string_view label, std::string_view description,
                     const GL_Shader& shader);
bool validate_program(const GL_Context& ctx, uint32_t program, std::string_view label,
                      std::string_view description);
void cache_program(GL_Context& ctx, uint32_t program, Program_Key key);
bool load_cached_program(GL_Context& ctx, uint32_t program, Program_Key key);
// The entry bytes a store writes: the 24-byte header and the binary.
std::vector<uint8_t> cache_entry(uint32_t format, const std::vector<uint8_t>& binary);

// Creates the GL objects of one resource; a program reports through the
// command's status cell.
void do_initialize(GL_Context& ctx, const Command_Initialize& payload, Allocator allocator);

void object_label(GLenum kind, GLuint name, std::string_view label);
void set_status(Promise* status, Promise_State state);
// Deletes a compiled stage's shader (when it has one) and frees its text.
void shader_destroy(GL_Shader& shader);

struct Texel_Format {
  GLenum internal, format, type;
};
// Internal format, format and type of a texel format, for creation,
// transfers, clears and image bindings.
const Texel_Format& texel_format(Texture_Format format);
GLenum texture_target(Texture_Kind kind);

// ---------------------------------------------------------------- submission

// Executes every command of the buffer in order; false when the device is
// lost after the walk.
bool gl_submit(void* state, Command_Buffer& buffer, Allocator allocator);
// Deletes the GL objects of a resource and forgets them in the caches.
void do_destroy(GL_Context& ctx, const Command_Destroy& payload);
void do_draw(GL_Context& ctx, const Command* command, const Draw_Binding& binding, const Draw_Counts* counts,
             Buffer* indirect, int64_t indirect_offset, const uint8_t* uniforms);
void do_clear(GL_Context& ctx, const Command_Clear& clear);
void do_blit(GL_Context& ctx, const Command_Blit& blit);

// ---------------------------------------------------------------- binding and barriers

inline constexpr uint8_t READ_PENDING = 1;
inline constexpr uint8_t WRITE_PENDING = 2;

void bind_for_dispatch(GL_Context& ctx, const Dispatch_Binding& binding, Buffer* indirect);
void bind_for_draw(GL_Context& ctx, const Draw_Binding& binding, Buffer* indirect);
// Each register of the masks from the packed data, copied to an aligned
// local first: the data's steps leave values unaligned.
void set_uniforms(GL_Context& ctx, const Program& program, uint64_t mask_low, uint64_t mask_high,
                  const uint8_t* data);
void bind_textures(GL_Context& ctx, const Texture_Binding* bindings, uint32_t count);
void bind_images(GL_Context& ctx, const Image_Binding* bindings, uint32_t count);
void bind_storage_buffers(GL_Context& ctx, const Buffer_Binding* bindings, uint32_t count);
void set_draw_buffers(GL_Context& ctx, Target& target, const uint32_t* indices, uint32_t count, uint32_t srgb_mask);
GLbitfield apply_texture_barriers(GL_Context& ctx, const Texture_Binding* textures, uint32_t texture_count,
                                  const Image_Binding* images, uint32_t image_count);
void set_framebuffer_srgb(GL_Context& ctx, bool on);
// The sampler-cache key: every field of the description, padding left out.
std::string sampler_key(const Sampler_Description& description);
bool is_swapchain(const Target& target);

// ---------------------------------------------------------------- transfers

void do_upload(GL_Context& ctx, const Command_Upload& upload);
void do_download(GL_Context& ctx, const Command_Download& download);
void do_belt(GL_Context& ctx, const Command_Belt& belt);
void belt_fini(GL_Context& ctx, uint32_t buffer);
void do_record(GL_Context& ctx, Recorder& recorder, Allocator allocator);
void do_replay(GL_Context& ctx, Replayer& replayer, Allocator allocator);
// Deletes a pixel buffer and forgets the cached bindings that name it.
void release_buffer(GL_Context& ctx, uint32_t buffer);
// Where a transfer's bytes begin in its owner's staging memory.
uint8_t* transfer_memory(const Transfer& transfer);

// ---------------------------------------------------------------- per frame

// Advances the timer slot, reads timers, polls pending programs, finishes
// downloads and empties the history.
bool gl_update(void* state, Allocator allocator);
void update_timers(GL_Context& ctx);
void update_pending_programs(GL_Context& ctx);
void update_pending_downloads(GL_Context& ctx);

inline GL_Texture& gl_part(Texture* t) { return *static_cast<GL_Texture*>(backend_part(t)); }
inline GL_Timer& gl_part(Timer* t) { return *static_cast<GL_Timer*>(backend_part(t)); }
inline GL_Target& gl_part(Target* t) { return *static_cast<GL_Target*>(backend_part(t)); }
inline GL_Heap& gl_part(Heap* t) { return *static_cast<GL_Heap*>(backend_part(t)); }
inline GL_Program& gl_part(Program* t) { return *static_cast<GL_Program*>(backend_part(t)); }
inline GL_Stream& gl_part(Recorder* t) { return *static_cast<GL_Stream*>(backend_part(t)); }
inline GL_Stream& gl_part(Replayer* t) { return *static_cast<GL_Stream*>(backend_part(t)); }

}  // namespace qri
