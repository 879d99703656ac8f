#pragma once
// Texture swap chains: a named texture description with one to seven GL
// textures of exactly that description. Passes read one texture of a chain
// and write another, then rotate the chain, so ping-pong and history
// textures need no copies. Also the table of the simulator's 70 chains and
// the procedures that keep them at the sizes the grid and the renderer need.
// Everything here runs on the main thread with the GL context current.
#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/handle.h"

namespace flamelux_simulator {

struct Context;

enum class Texture_Target : uint32_t {
  Texture_1D = 0,
  Texture_1D_Array = 1,
  Texture_2D = 2,
  Texture_2D_Array = 3,
  Texture_3D = 4,
};

enum class Internal_Texture_Format : int32_t {
  Invalid = 0,
  R8,
  RG8,
  RGB8,
  RGBA8,
  R8_SNORM,
  RG8_SNORM,
  RGB8_SNORM,
  RGBA8_SNORM,
  R16F,
  RG16F,
  RGB16F,
  RGBA16F,
  R16_SNORM,
  RG16_SNORM,
  RGB16_SNORM,
  RGBA16_SNORM,
  R32F,
  RG32F,
  RGB32F,
  RGBA32F,
  R8UI,
  R32UI,
  R16,  // normalised unsigned 16-bit (16-bit pictures: backplates)
  RG16,
  RGBA16,
};

enum class Texture_Format : int32_t { Invalid = 0, RI = 1, R = 2, RG = 3, RGB = 4, RGBA = 5 };

enum class Texture_Type : int32_t {
  Unsigned_Byte = 0,
  Byte = 1,
  Unsigned_Short = 2,
  Unsigned_Int = 3,
  Short = 4,
  Half_Float = 5,
  Float = 6,
};

enum class Texture_Addressing_Mode : int32_t { Wrap = 0, Mirrored = 1, Clamp = 2, Border = 3 };

enum class Swap_Chain_Size : int32_t {
  None = 0,
  Single = 1,
  Double = 2,
  Triple = 3,
  Quadruple = 4,
  Quintuple = 5,
  Sextuple = 6,
  Septuple = 7,
};

// The simulator's chains, in table order, with how start-up makes each:
// X(name, textures, internal format, nx, ny, nz, linear, addressing, is_array).
// `Invalid` and `External` are never made.
// clang-format off
#define FLAMELUX_TEXTURE_TABLE(X) \
  X(Invalid,                   0, Invalid, 0, 0, 0, false, Wrap, false) \
  X(Shadow,                    1, RGBA16F, 8, 8, 8, true, Clamp, false) \
  X(Debug,                     1, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Velocity,                  2, RGBA16F, 8, 8, 8, true, Clamp, false) \
  X(Velocity_Coarse,           2, RGBA16F, 8, 8, 8, true, Clamp, false) \
  X(Advection,                 2, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Divergence,                1, R16F, 8, 8, 8, true, Border, false) \
  X(Pressure,                  2, R32F, 8, 8, 8, true, Border, false) \
  X(B1,                        1, R16F, 8, 8, 8, true, Border, false) \
  X(X1,                        2, R16F, 8, 8, 8, true, Border, false) \
  X(B2,                        1, R16F, 8, 8, 8, true, Border, false) \
  X(X2,                        2, R16F, 8, 8, 8, true, Border, false) \
  X(B3,                        1, R16F, 8, 8, 8, true, Border, false) \
  X(X3,                        2, R16F, 8, 8, 8, true, Border, false) \
  X(B4,                        1, R16F, 8, 8, 8, true, Border, false) \
  X(X4,                        2, R16F, 8, 8, 8, true, Border, false) \
  X(Animation_SDF_Velocity,    1, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Animation_SDF_Velocity0,   1, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Animation_SDF_Velocity1,   1, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Animation_SDF_Velocity2,   1, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Animation_SDF_Velocity3,   1, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Animation_Mask,            1, RGBA8, 8, 8, 8, true, Border, false) \
  X(Animation_Mask0,           1, RGBA8, 8, 8, 8, true, Border, false) \
  X(Animation_Mask1,           1, RGBA8, 8, 8, 8, true, Border, false) \
  X(Animation_Mask2,           1, RGBA8, 8, 8, 8, true, Border, false) \
  X(Animation_Mask3,           1, RGBA8, 8, 8, 8, true, Border, false) \
  X(Advection_Upscaled,        2, RGBA16F, 8, 8, 8, true, Border, false) \
  X(SDF_Activity,              2, R8, 8, 8, 8, true, Border, false) \
  X(Velocity_Sync,             2, RGBA16F, 8, 8, 8, true, Clamp, false) \
  X(Advection_Sync,            2, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Velocity_Blend,            1, RGBA16F, 8, 8, 8, true, Clamp, false) \
  X(Advection_Blend,           1, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Velocity_Cache,            1, RGBA16F, 8, 8, 8, true, Clamp, false) \
  X(Advection_Cache,           1, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Mip0,                      2, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Mip1,                      2, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Mip2,                      2, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Mip3,                      2, RGBA16F, 8, 8, 8, true, Border, false) \
  X(Mip2_Shadow,               1, RGBA16F, 8, 8, 8, true, Clamp, false) \
  X(Mip0_Adv,                  2, R8, 8, 8, 8, true, Border, false) \
  X(Mip_Adv_Upscale,           2, R8, 8, 8, 8, true, Border, false) \
  X(Mip0_Ext,                  1, R16F, 8, 8, 8, true, Border, false) \
  X(Render_Flipbook,           3, RGBA16F, 4, 4, 0, true, Clamp, false) \
  X(Render_Flipbook_Lightdir,  7, RGBA16F, 4, 4, 0, true, Clamp, false) \
  X(Render,                    2, RGBA32F, 4, 4, 0, false, Clamp, false) \
  X(Render_Final,              2, RGBA32F, 4, 4, 0, true, Clamp, false) \
  X(Render_Accelerator,        2, RG32F, 4, 4, 0, false, Clamp, false) \
  X(Render_Final_Capture,      1, RGBA8, 4, 4, 0, false, Clamp, false) \
  X(Render_Sky_Palette,        1, RGBA32F, 16, 16, 0, false, Clamp, false) \
  X(Render_Extra,              3, RGBA32F, 4, 4, 0, true, Clamp, false) \
  X(Render_Bloom0,             2, RGBA32F, 4, 4, 0, true, Clamp, false) \
  X(Render_Bloom1,             2, RGBA32F, 4, 4, 0, true, Clamp, false) \
  X(Render_Bloom2,             2, RGBA32F, 4, 4, 0, true, Clamp, false) \
  X(Render_Bloom3,             2, RGBA32F, 4, 4, 0, true, Clamp, false) \
  X(Render_Bloom4,             2, RGBA32F, 4, 4, 0, true, Clamp, false) \
  X(Render_Bloom5,             2, RGBA32F, 4, 4, 0, true, Clamp, false) \
  X(Render_Opaque,             1, RGBA32F, 4, 4, 0, false, Clamp, false) \
  X(Render_Particles,          2, RGBA32F, 4, 4, 0, false, Clamp, false) \
  X(Render_Particles_Occl,     4, RGBA16F, 4, 4, 0, false, Clamp, false) \
  X(Vector_Field,              1, RGB32F, 1, 1, 1, true, Border, false) \
  X(Particle_System,           1, RGBA32F, 4, 4, 0, true, Border, false) \
  X(Gradient_Texture,          1, RGBA32F, 256, 1, 0, true, Clamp, false) \
  X(Gradient_Array_Texture,    1, RGBA32F, 256, 64, 0, true, Clamp, true) \
  X(Curve_Array_Texture,       1, R32F, 256, 64, 0, true, Clamp, true) \
  X(Extra_Divergence,          1, R16F, 8, 8, 8, true, Clamp, false) \
  X(Mask_Texture,              1, RGBA8, 32, 32, 0, true, Clamp, false) \
  X(Backplate_Texture,         1, RGBA8, 32, 32, 0, true, Clamp, false) \
  X(K0_Texture,                3, RGBA32F, 32, 32, 0, true, Clamp, false) \
  X(Limited_Triangles_Counter, 1, R32UI, 1, 0, 0, false, Clamp, false) \
  X(External,                  0, Invalid, 0, 0, 0, false, Wrap, false)
// clang-format on

enum class Texture_Name : uint16_t {
#define FLAMELUX_TEXTURE_ENUMERATOR(name, ...) name,
  FLAMELUX_TEXTURE_TABLE(FLAMELUX_TEXTURE_ENUMERATOR)
#undef FLAMELUX_TEXTURE_ENUMERATOR
};

inline constexpr size_t TEXTURE_NAME_COUNT = 70;
static_assert(size_t(Texture_Name::External) + 1 == TEXTURE_NAME_COUNT);

// Enumerator names as logs and labels show them ("Velocity").
std::string_view texture_name_string(Texture_Name name);
std::string_view internal_format_string(Internal_Texture_Format format);
std::string_view addressing_string(Texture_Addressing_Mode mode);

// GL equivalents (GLenum values).
uint32_t gl_target(Texture_Target target);
uint32_t gl_internal_format(Internal_Texture_Format format);
uint32_t gl_format(Texture_Format format);
uint32_t gl_type(Texture_Type type);
uint32_t gl_wrap(Texture_Addressing_Mode mode);

// The upload layout a storage format implies, and the sizes used for
// `data_size`.
Texture_Format texture_format_of(Internal_Texture_Format format);
Texture_Type texture_type_of(Internal_Texture_Format format);
int format_components(Texture_Format format);
int type_bytes(Texture_Type type);

// The chain's GL names: none (tag 0), a fixed array of 1 to 7 (tags 1 to
// 7), or a list (tag 8).
using Handle_Storage =
    std::variant<std::monostate, std::array<Handle, 1>, std::array<Handle, 2>, std::array<Handle, 3>,
                 std::array<Handle, 4>, std::array<Handle, 5>, std::array<Handle, 6>, std::array<Handle, 7>,
                 std::vector<Handle>>;

struct Texture_Swap_Chain {
  Texture_Name name = Texture_Name::Invalid;
  Texture_Target target = Texture_Target::Texture_1D;
  Internal_Texture_Format internal = Internal_Texture_Format::Invalid;
  Texture_Format format = Texture_Format::Invalid;
  Texture_Type type = Texture_Type::Unsigned_Byte;
  std::array<uint32_t, 3> size{};  // width, height, depth or layers; 0 when unused
  int64_t data_size = 0;           // bytes of all the chain's textures together
  Handle current_handle = 0;       // 0 while the chain holds no textures
  int64_t current_index = 0;
  Handle_Storage handle_storage_variant;

  uint32_t w() const { return size[0]; }
  uint32_t h() const { return size[1]; }
  uint32_t d() const { return size[2]; }
};

// Makes `count` textures of one description. Sizes are checked first (each
// failure is a runtime assertion that ends the process): nx >= 1, ny >= 0,
// nz >= 0, and no nz while ny is 0. The target follows from the sizes: 3D
// (or 2D array) with nz, 2D (or 1D array) with ny, else 1D; an array has its
// layers in the last non-zero dimension.
Texture_Swap_Chain make_texture_chain(Swap_Chain_Size count, Texture_Name name, Internal_Texture_Format internal,
                                      int32_t nx, int32_t ny, int32_t nz, bool linear,
                                      Texture_Addressing_Mode addressing, bool is_array = false);

// The chain's handles in storage order. A chain that was never made has no
// storage: that is reported at fatal level and an empty list is returned.
std::span<const Handle> get_texture_chain_storage(const Texture_Swap_Chain& chain,
                                                  std::source_location loc = std::source_location::current());

// Handle (current_index + offset) mod count; 0 for a chain without textures
// (reported with the caller's location).
Handle get_texture_chain_handle(const Texture_Swap_Chain& chain, int64_t offset,
                                std::source_location loc = std::source_location::current());

void rotate_texture_chain(Texture_Swap_Chain& chain);

// Exchanges the first handle of `a` with the second of `b` (the same chain
// exchanges its first two), then refreshes both current handles.
void swap_texture_chain_handles(Texture_Swap_Chain& a, Texture_Swap_Chain& b);

// Writes level 0 of the current texture from tightly packed pixels in the
// chain's format and type. For a 1D array `row_offset` is the first layer.
void texture_chain_upload(Context& ctx, const Texture_Swap_Chain& chain, int32_t row_offset, int32_t width,
                          int32_t height, int32_t depth, const void* pixels);

// Deletes the chain's textures once; the description stays, size becomes 0.
void delete_texture_chain(Texture_Swap_Chain& chain);

// count x max(w,1) x max(h,1) x max(d,1) x components x bytes per component.
int64_t texture_chain_data_size(const Texture_Swap_Chain& chain);

// ---------------------------------------------------------------- the table

// Makes every chain of the table, reports missing ones, logs the total size
// and clears the sky palette.
void init_textures(Context& ctx);

// Prints the chains left without textures to standard output; repairs
// nothing.
void check_and_fix_textures(Context& ctx);

// Reallocate a chain at a new size (GL names, filters and wraps kept,
// contents undefined). An equal size makes no GL call and answers true. A
// size beyond the driver's limit is refused without touching the texture; an
// allocation the driver rejects puts the chain back at its previous size.
// Both failures are logged at error level and answer false.
bool texture_change_size(Context& ctx, Texture_Name name, uint32_t w, uint32_t h, uint32_t d,
                         std::source_location loc = std::source_location::current());
bool texture_chain_change_size(Context& ctx, Texture_Swap_Chain* chain, uint32_t w, uint32_t h,
                               std::source_location loc = std::source_location::current());

// ---------------------------------------------------------------- memory plans

// A chain of the table at a size a rule asks for.
struct Chain_Ask {
  Texture_Name name = Texture_Name::Invalid;
  std::array<uint32_t, 3> size{};
};
// Bytes of a set: what it needs at the asked sizes and what its chains and
// buffers hold now.
struct Buffer_Bytes {
  int64_t needed = 0;
  int64_t held = 0;
};
using Set_Bytes = Buffer_Bytes;
Set_Bytes chain_set_bytes(const Context& ctx, std::span<const Chain_Ask> asks, const Buffer_Bytes& buffers = {});

// The refusal of a set needing `bytes`, in words with the figures, when its
// growth is more than the device can still give (`ctx.device_memory`);
// none when it fits or the device's memory is unknown. `what` names the set
// ("grid of 64 x 64 x 64 voxels").
std::optional<std::string> memory_plan_refusal(const Context& ctx, const Set_Bytes& bytes, std::string_view what);

// The render-size chains the captures of an image export resize to its
// picture size (the final image, its extra target, the opaque target, the
// bloom levels and, with `particle_layer`, the particle layer), and their
// buffers besides (the depth renderbuffer, the particle layer's buffer).
std::vector<Chain_Ask> picture_texture_asks(int64_t w, int64_t h, bool particle_layer);
int64_t picture_buffer_bytes(int64_t w, int64_t h, bool particle_layer);

// The grid rules for `size`, as the chains they resize and the sizes they
// ask for (upscaling, looping and model slots read from `ctx.sim_ctx`); and
// the grid's buffers besides (the particles' accumulation buffer).
std::vector<Chain_Ask> volume_texture_asks(const Context& ctx, std::array<int64_t, 3> size);
Buffer_Bytes volume_buffer_bytes(const Context& ctx, std::array<int64_t, 3> size);

// Before a rule resizes its set (the grid's chains with the solver levels
// and every other chain of the grid; each render-size rule's chains with
// their buffers), the set's growth is weighed against what the device can
// still give (`ctx.device_memory`). A set that needs more is refused before
// anything of it is made: "Cannot make the grid of 2048 x 2048 x 2048
// voxels: its textures and buffers need ..." with the figures, said and
// kept as a driver's refusal is (under the set's first chain) until a set
// of that rule fits. Whether the grid stands refused so:
bool grid_refused(const Context& ctx);
// The grid the chains hold while the grid stands refused (the one before the
// refused size): its voxels a side and its upscaling. Nothing while no grid
// is refused, or before any grid was made.
struct Grid_In_Use {
  std::array<int64_t, 3> voxels{};
  Upscaler_Setting upscaling = Upscaler_Setting::None;
};
std::optional<Grid_In_Use> grid_in_use_while_refused(const Context& ctx);

// The grid rules for `size` (the voxel grid), after the grid's memory plan;
// a chain the driver refuses all the same ends the set there.
void resize_volume_textures(Context& ctx, std::array<int64_t, 3> size);

// The render-size rules, from `ctx.sim_ctx.render_size`, each after the
// memory plan of its chains.
void resize_render_final_texture(Context& ctx);
void resize_bloom_textures(Context& ctx);
void resize_render_opaque_texture(Context& ctx);
void resize_image_textures(Context& ctx);

// The particle layer and the SOIT buffer for a target size (4 x 4 unless
// `sim_ctx.soit_should_eat_vram`).
void resize_SOIT_textures(Context& ctx, int64_t w, int64_t h);

}  // namespace flamelux_simulator
