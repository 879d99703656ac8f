/*
 * Keeps the simulator's GL textures as swap chains, each a ring of one to seven equal textures
 * with an index to the current one. `init_textures` builds the chains from the texture table;
 * later code reaches a texture by its offset from the current index and moves on by rotating. A
 * resize starts as a list of asked sizes, is weighed as a whole against device memory, then
 * reallocates chain by chain under the same GL names, which discards the old contents. Refusals by
 * the plan or the driver are kept in `ctx.resize_failures` under the chain's name, and the resize
 * routines forget them once the size in question fits or is taken back.
 */
#include "flamelux2/simulator/texture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "flamelux2/gl_debug/gl_debug.h"
#include "flamelux2/simulator/context.h"
#include "gl/gl.h"
#include "qts/runtime.h"

namespace flamelux_simulator {

namespace {

// Spelled from the same table macro as `TEXTURE_TABLE` below, so a new entry in the macro reaches
// both arrays at the same index. Both are indexed by the numeric value of `Texture_Name`.
constexpr std::string_view TEXTURE_NAMES[] = {
#define FLAMELUX_TEXTURE_NAME(name, ...) #name,
    FLAMELUX_TEXTURE_TABLE(FLAMELUX_TEXTURE_NAME)
#undef FLAMELUX_TEXTURE_NAME
};
// Stops the build when the table and the enum disagree in length; otherwise a name could index
// past the end or show another chain's text.
static_assert(std::size(TEXTURE_NAMES) == TEXTURE_NAME_COUNT);

// One internal format with the transfer format and type that describe its pixels. All three go to
// `TexImage*` together, and GL rejects pairs that do not match even when no pixels are passed, so
// a row has to be consistent in itself.
struct Format_Row {
  std::string_view name;
  // The sized internal format, which decides how the driver stores the texels; the two fields
  // after it describe pixel data in client memory.
  GLenum gl;
  Texture_Format format;
  Texture_Type type;
};

// Indexed by Internal_Texture_Format.
constexpr Format_Row FORMATS[] = {
    {"Invalid", GL_NONE, Texture_Format::Invalid, Texture_Type::Unsigned_Byte},
    {"R8", GL_R8, Texture_Format::R, Texture_Type::Unsigned_Byte},
    {"RG8", GL_RG8, Texture_Format::RG, Texture_Type::Unsigned_Byte},
    {"RGB8", GL_RGB8, Texture_Format::RGB, Texture_Type::Unsigned_Byte},
    {"RGBA8", GL_RGBA8, Texture_Format::RGBA, Texture_Type::Unsigned_Byte},
    {"R8_SNORM", GL_R8_SNORM, Texture_Format::R, Texture_Type::Byte},
    {"RG8_SNORM", GL_RG8_SNORM, Texture_Format::RG, Texture_Type::Byte},
    {"RGB8_SNORM", GL_RGB8_SNORM, Texture_Format::RGB, Texture_Type::Byte},
    {"RGBA8_SNORM", GL_RGBA8_SNORM, Texture_Format::RGBA, Texture_Type::Byte},
    {"R16F", GL_R16F, Texture_Format::R, Texture_Type::Half_Float},
    {"RG16F", GL_RG16F, Texture_Format::RG, Texture_Type::Half_Float},
    {"RGB16F", GL_RGB16F, Texture_Format::RGB, Texture_Type::Half_Float},
    {"RGBA16F", GL_RGBA16F, Texture_Format::RGBA, Texture_Type::Half_Float},
    {"R16_SNORM", GL_R16_SNORM, Texture_Format::R, Texture_Type::Short},
    {"RG16_SNORM", GL_RG16_SNORM, Texture_Format::RG, Texture_Type::Short},
    {"RGB16_SNORM", GL_RGB16_SNORM, Texture_Format::RGB, Texture_Type::Short},
    {"RGBA16_SNORM", GL_RGBA16_SNORM, Texture_Format::RGBA, Texture_Type::Short},
    {"R32F", GL_R32F, Texture_Format::R, Texture_Type::Float},
    {"RG32F", GL_RG32F, Texture_Format::RG, Texture_Type::Float},
    {"RGB32F", GL_RGB32F, Texture_Format::RGB, Texture_Type::Float},
    {"RGBA32F", GL_RGBA32F, Texture_Format::RGBA, Texture_Type::Float},
    {"R8UI", GL_R8UI, Texture_Format::RI, Texture_Type::Unsigned_Byte},
    {"R32UI", GL_R32UI, Texture_Format::RI, Texture_Type::Unsigned_Int},
    {"R16", GL_R16, Texture_Format::R, Texture_Type::Unsigned_Short},
    {"RG16", GL_RG16, Texture_Format::RG, Texture_Type::Unsigned_Short},
    {"RGBA16", GL_RGBA16, Texture_Format::RGBA, Texture_Type::Unsigned_Short},
};
// `RGBA16` is taken as the last enumerator. A format added after it needs its row at the same
// position and this line moved on to the new last one; the check covers the length, not the order
// of the rows.
static_assert(std::size(FORMATS) == size_t(Internal_Texture_Format::RGBA16) + 1);

// A value outside the table falls back to the `Invalid` row, whose format has 0 components, so
// every byte count made from it is 0.
const Format_Row& format_row(Internal_Texture_Format f) {
  size_t i = size_t(f);
  return i < std::size(FORMATS) ? FORMATS[i] : FORMATS[0];
}

// The starting state of one chain. `init_textures` reads all of it, while the memory plan reads
// `count` and `internal`, so that it can price a chain before it exists.
struct Table_Row {
  Swap_Chain_Size count;
  Internal_Texture_Format internal;
  // The size at creation, where 0 marks an axis the texture does not have: nz = 0 gives a 2D
  // texture, ny = 0 as well gives a 1D one.
  int32_t nx, ny, nz;
  bool linear;
  Texture_Addressing_Mode addressing;
  // Turns the last used axis into layers: a size of (w, h, d) becomes a 2D array instead of a 3D
  // texture, and (w, h, 0) a 1D array instead of a 2D one.
  bool is_array;
};

// The casts let the macro's plain count and bare enumerator names become typed values, so a
// misspelt format or addressing mode in the table fails to compile.
constexpr Table_Row TEXTURE_TABLE[] = {
#define FLAMELUX_TEXTURE_ROW(name, count, internal, nx, ny, nz, linear, addressing, is_array)                  \
  {Swap_Chain_Size(count), Internal_Texture_Format::internal, nx, ny, nz, linear, Texture_Addressing_Mode::addressing, \
   is_array},
    FLAMELUX_TEXTURE_TABLE(FLAMELUX_TEXTURE_ROW)
#undef FLAMELUX_TEXTURE_ROW
};

// `emplace` switches the variant to the array of N handles, and from then on the chain's length is
// known from the variant alone. `names` must hold at least N entries.
template <size_t N>
void store_handles(Handle_Storage& storage, const GLuint* names) {
  auto& a = storage.emplace<N>();
  for (size_t i = 0; i < N; ++i) a[i] = names[i];
}

// A view of the handles whatever the chain's length, with const handles for a const chain. It
// points into the chain itself, so it must not outlive the chain or a later `emplace` on its
// storage.
template <typename Chain, typename H = std::conditional_t<std::is_const_v<Chain>, const Handle, Handle>>
std::span<H> storage_of(Chain& chain) {
  return std::visit(
      [](auto& s) -> std::span<H> {
        // A chain that was never made holds `monostate` and yields an empty span, which callers
        // test before they index or take a remainder by its size.
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::monostate>)
          return {};
        else
          return std::span<H>(s.data(), s.size());
      },
      chain.handle_storage_variant);
}

// The `%` of C++ keeps the sign of the dividend, so a step back needs the correction: for a = -1
// and n = 3, -1 % 3 is -1, plus 3 is 2, and 2 % 3 stays 2, the last slot.
int64_t positive_mod(int64_t a, int64_t n) { return ((a % n) + n) % n; }

// "resize_volume_textures" out of "void flamelux_simulator::resize_volume_textures(Context&, ...)".
std::string_view short_function_name(std::string_view f) {
  // The parameter list goes first because it holds colons and spaces of its own. `find_last_of`
  // then looks for either character, which strips both the namespace and the return type.
  f = f.substr(0, f.find('('));
  size_t at = f.find_last_of(": ");
  return at == std::string_view::npos ? f : f.substr(at + 1);
}

// The largest size the driver takes for the chain's target, per dimension.
std::array<uint32_t, 3> size_limits(Texture_Target target) {
  GLint tex = 0, tex3d = 0, layers = 0;
  gl::api.GetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
  gl::api.GetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &tex3d);
  gl::api.GetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
  const uint32_t t = uint32_t(tex), t3 = uint32_t(tex3d), l = uint32_t(layers);
  // A 0 in the result marks an axis the target does not use. `change_chain_size` skips the
  // comparison for such an axis, except for the first, which every target has.
  switch (target) {
    case Texture_Target::Texture_1D: return {t, 0, 0};
    case Texture_Target::Texture_1D_Array: return {t, l, 0};
    case Texture_Target::Texture_2D: return {t, t, 0};
    case Texture_Target::Texture_2D_Array: return {t, t, l};
    case Texture_Target::Texture_3D: return {t3, t3, t3};
  }
  return {t, t, t};
}

// Level 0 of the bound texture, with no data, at the chain's size.
void allocate_level0(const Texture_Swap_Chain& chain) {
  // Acts on whatever is bound to the target on the active unit, so the caller binds the texture
  // first. The null data leaves the texels undefined until something writes them.
  const GLenum target = gl_target(chain.target);
  const GLint internal = GLint(gl_internal_format(chain.internal));
  const GLenum format = gl_format(chain.format), type = gl_type(chain.type);
  const GLsizei w = GLsizei(chain.size[0]), h = GLsizei(chain.size[1]), d = GLsizei(chain.size[2]);
  switch (chain.target) {
    case Texture_Target::Texture_1D: gl::api.TexImage1D(target, 0, internal, w, 0, format, type, nullptr); break;
    // The 1D array takes its layer count in the height argument, which is why it shares the 2D
    // call; the 2D array shares the 3D call in the same way, with layers as depth.
    case Texture_Target::Texture_1D_Array:
    case Texture_Target::Texture_2D: gl::api.TexImage2D(target, 0, internal, w, h, 0, format, type, nullptr); break;
    case Texture_Target::Texture_2D_Array:
    case Texture_Target::Texture_3D: gl::api.TexImage3D(target, 0, internal, w, h, d, 0, format, type, nullptr); break;
  }
}

// Reallocates every texture of the chain on unit 0 and answers whether the
// driver reported an error doing so.
bool reallocate_chain(Context& ctx, const Texture_Swap_Chain& chain) {
  // The offsets 0 to count - 1 from the current texture wrap around the ring, so each texture is
  // visited once whatever the current index is. The GL names stay the same and only their storage
  // is replaced, so handles held elsewhere remain valid.
  std::span<const Handle> handles = get_texture_chain_storage(chain);
  for (size_t i = 0; i < handles.size(); ++i) {
    Handle h = get_texture_chain_handle(chain, int64_t(i));
    if (h != ctx.current_texture_unit_handle[0]) {
      gl::api.ActiveTexture(GL_TEXTURE0);
      gl::api.BindTexture(gl_target(chain.target), GLuint(h));
      ctx.current_texture_unit_handle[0] = h;
    }
    allocate_level0(chain);
  }
  // The loop empties the error queue instead of reading a single entry, so nothing is left over to
  // be blamed on a later call. The result is true when no error was found.
  bool failed = false;
  while (gl::api.GetError() != GL_NO_ERROR) failed = true;
  return !failed;
}

// A refused resize: said in the log the first time it is asked for, and
// kept for the window while the chain keeps its old size (the set-up asks
// again every frame).
bool refuse_resize(Context& ctx, const Texture_Swap_Chain& chain, std::string text, bool planned = false) {
  // There is at most one entry per chain, found by name and made with an empty text on the first
  // refusal. Logging compares the texts, so a repeated request stays quiet while one for another
  // size is logged again.
  auto& failures = ctx.resize_failures;
  auto it = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.chain == chain.name; });
  if (it == failures.end()) it = failures.insert(failures.end(), {chain.name, {}});
  if (it->text != text) qlog::error("{}", text);
  it->text = std::move(text);
  // `planned` tells a refusal by the memory estimate from one by the driver. `set_fits` clears
  // only the planned kind, and `grid_refused` looks only for that kind.
  it->planned = planned;
  // The constant false lets callers refuse and report failure in one return statement.
  return false;
}

// The one path by which an existing chain changes size. It returns true when the chain has the
// asked size afterwards, and on false the chain is back at its former size with the reason
// recorded. Any actual change loses the contents of every texture in the chain.
bool change_chain_size(Context& ctx, Texture_Swap_Chain& chain, std::array<uint32_t, 3> size,
                       const std::source_location& loc) {
  const auto forget_refusal = [&] {
    std::erase_if(ctx.resize_failures, [&](const auto& f) { return f.chain == chain.name; });
  };
  // The size it kept asked for again (what wanted more was undone): nothing
  // stands refused.
  if (chain.size == size) {
    if (!ctx.resize_failures.empty()) forget_refusal();
    return true;
  }
  const std::string_view name = texture_name_string(chain.name);
  // Checked before any GL call, so a size beyond the limits leaves the textures and their contents
  // untouched, unlike a failure further down.
  const std::array<uint32_t, 3> limit = size_limits(chain.target);
  for (int i = 0; i < 3; ++i) {
    if (size[size_t(i)] > limit[size_t(i)] && (i == 0 || limit[size_t(i)] != 0))
      return refuse_resize(ctx, chain,
                           fmt::format("Cannot resize texture {} to {} x {} x {}: beyond the driver's limit {} x {} x {}",
                                       name, size[0], size[1], size[2], limit[0], limit[1], limit[2]));
  }
  qlog::debug("Changing {} from {} {} {} to {} {} {} from {} line {} {}", name, chain.size[0], chain.size[1],
              chain.size[2], size[0], size[1], size[2], short_function_name(loc.function_name()), loc.line(),
              get_texture_chain_storage(chain));
  const std::array<uint32_t, 3> previous = chain.size;
  // The new size has to be in the chain before the reallocation, because `allocate_level0` takes
  // its dimensions from there.
  chain.size = size;
  // The render-sized targets hold only what the image and post stages
  // write; any other chain may be read by the lighting.
  const bool render_target = chain.name >= Texture_Name::Render_Flipbook &&
                             chain.name <= Texture_Name::Render_Particles_Occl &&
                             chain.name != Texture_Name::Render_Sky_Palette;
  // Counted before the outcome is known: a failed attempt reallocates too, back to the old size,
  // and loses the contents just the same.
  ++(render_target ? ctx.render_target_reallocations : ctx.texture_reallocations);
  if (!reallocate_chain(ctx, chain)) {
    // Some textures of the chain may already have the new size when one fails, so all of them are
    // allocated again at the old size to keep the ring uniform.
    chain.size = previous;
    reallocate_chain(ctx, chain);
    chain.data_size = texture_chain_data_size(chain);
    return refuse_resize(ctx, chain,
                         fmt::format("Resizing texture {} to {} x {} x {} failed; it stays at {} x {} x {}", name,
                                     size[0], size[1], size[2], previous[0], previous[1], previous[2]));
  }
  chain.data_size = texture_chain_data_size(chain);
  forget_refusal();
  return true;
}

// Keeps a side at 4 or more, for negative input too: 3 gives 4, 4 gives 4, 5 gives 5. Small
// pictures and the deep bloom levels come down to this floor.
uint32_t m4(int64_t x) { return x >= 5 ? uint32_t(x) : 4u; }

// Bytes of the chain's textures at `size`, by its table row (a chain not
// made yet counts as it will be).
int64_t bytes_at(Texture_Name name, std::array<uint32_t, 3> size) {
  // An unused axis is stored as 0 but must count as 1, or the product for every 1D and 2D chain
  // would be 0. Two RGBA16F textures of 64 x 64 x 64 come to 2 * 262144 * 4 * 2 = 4194304 bytes.
  const auto at_least_1 = [](uint32_t v) { return int64_t(v == 0 ? 1 : v); };
  const Table_Row& row = TEXTURE_TABLE[size_t(name) < std::size(TEXTURE_TABLE) ? size_t(name) : 0];
  return int64_t(row.count) * at_least_1(size[0]) * at_least_1(size[1]) * at_least_1(size[2]) *
         format_components(texture_format_of(row.internal)) * type_bytes(texture_type_of(row.internal));
}

// Integer division rounds each axis down: 100 voxels by 16 give 6.
std::array<uint32_t, 3> divided(std::array<uint32_t, 3> n, uint32_t k) { return {n[0] / k, n[1] / k, n[2] / k}; }

// The default argument is evaluated where `resize_to` is called, so the debug line of the resize
// names the calling routine and its line.
bool resize_to(Context& ctx, Texture_Name name, std::array<uint32_t, 3> s,
               std::source_location loc = std::source_location::current()) {
  return texture_change_size(ctx, name, s[0], s[1], s[2], loc);
}

// Relies on the numbered names being consecutive enumerators, such as `Render_Bloom0` and the five
// after it. An entry inserted between them in the texture table would shift these steps to the
// wrong chains.
Texture_Name nth(Texture_Name first, int k) { return Texture_Name(uint16_t(uint16_t(first) + k)); }

// Ends up in the refusal text, which is what decides whether a refusal is logged again.
std::string picture_name(int64_t w, int64_t h) { return fmt::format("picture of {} x {} pixels", w, h); }

// The particle layer's volume buffer for a layer of w x h.
int64_t soit_buffer_bytes(int64_t w, int64_t h) { return 68 * ((32 * w * h) / 64); }

// The memory plan of a set: refused before anything of it is made when it
// needs more beyond what it holds than the device can still give.
bool set_fits(Context& ctx, std::span<const Chain_Ask> asks, const Buffer_Bytes& buffers, std::string_view what) {
  // A whole set is booked under its first chain, so the order of the asks matters: `grid_refused`
  // finds a refused grid only because `Velocity` leads the volume's list. `asks` must not be
  // empty.
  const Texture_Swap_Chain& key = ctx.texture(asks.front().name);
  std::optional<std::string> refusal = memory_plan_refusal(ctx, chain_set_bytes(ctx, asks, buffers), what);
  if (refusal) return refuse_resize(ctx, key, std::move(*refusal), true);
  // A plan that fits withdraws an earlier planned refusal of the same set. A refusal by the driver
  // stays until the chain itself reaches a size it was asked for.
  if (!ctx.resize_failures.empty())
    std::erase_if(ctx.resize_failures, [&](const auto& f) { return f.planned && f.chain == key.name; });
  return true;
}

// The render-size rules skip their chains while the first of them already
// has the asked size. A chain that holds what its rule asks is asked once
// more (no GL call): a refusal of a size since taken back is forgotten, so
// the window and the exports see the picture chains as they are.
struct Held_Ask {
  Texture_Name name;
  std::array<uint32_t, 3> size;
};
void settle_held(Context& ctx, std::initializer_list<Held_Ask> asks) {
  // Nothing to forget is the usual case, and this leaves before any chain is looked up.
  if (ctx.resize_failures.empty()) return;
  for (const Held_Ask& a : asks)
    if (ctx.texture(a.name).size == a.size) resize_to(ctx, a.name, a.size);
}

}  // namespace

// ---------------------------------------------------------------- names and GL values

std::string_view texture_name_string(Texture_Name name) {
  // An index outside the table yields "?", so log and error texts can be built from any value.
  size_t i = size_t(name);
  return i < TEXTURE_NAME_COUNT ? TEXTURE_NAMES[i] : std::string_view("?");
}

std::string_view internal_format_string(Internal_Texture_Format format) { return format_row(format).name; }

std::string_view addressing_string(Texture_Addressing_Mode mode) {
  switch (mode) {
    case Texture_Addressing_Mode::Wrap: return "Wrap";
    case Texture_Addressing_Mode::Mirrored: return "Mirrored";
    case Texture_Addressing_Mode::Clamp: return "Clamp";
    case Texture_Addressing_Mode::Border: return "Border";
  }
  return "?";
}

// The values of `GL_TEXTURE_*` used for binding, allocation and parameters alike. A value outside
// the enum gives `GL_NONE`.
uint32_t gl_target(Texture_Target target) {
  switch (target) {
    case Texture_Target::Texture_1D: return GL_TEXTURE_1D;
    case Texture_Target::Texture_1D_Array: return GL_TEXTURE_1D_ARRAY;
    case Texture_Target::Texture_2D: return GL_TEXTURE_2D;
    case Texture_Target::Texture_2D_Array: return GL_TEXTURE_2D_ARRAY;
    case Texture_Target::Texture_3D: return GL_TEXTURE_3D;
  }
  return GL_NONE;
}

uint32_t gl_internal_format(Internal_Texture_Format format) { return format_row(format).gl; }

// The unsigned integer formats need `GL_RED_INTEGER`; GL rejects `GL_RED` for an integer internal
// format.
uint32_t gl_format(Texture_Format format) {
  switch (format) {
    case Texture_Format::Invalid: return GL_NONE;
    case Texture_Format::RI: return GL_RED_INTEGER;
    case Texture_Format::R: return GL_RED;
    case Texture_Format::RG: return GL_RG;
    case Texture_Format::RGB: return GL_RGB;
    case Texture_Format::RGBA: return GL_RGBA;
  }
  return GL_NONE;
}

uint32_t gl_type(Texture_Type type) {
  switch (type) {
    case Texture_Type::Unsigned_Byte: return GL_UNSIGNED_BYTE;
    case Texture_Type::Byte: return GL_BYTE;
    case Texture_Type::Unsigned_Short: return GL_UNSIGNED_SHORT;
    case Texture_Type::Unsigned_Int: return GL_UNSIGNED_INT;
    case Texture_Type::Short: return GL_SHORT;
    case Texture_Type::Half_Float: return GL_HALF_FLOAT;
    case Texture_Type::Float: return GL_FLOAT;
  }
  return GL_NONE;
}

uint32_t gl_wrap(Texture_Addressing_Mode mode) {
  switch (mode) {
    case Texture_Addressing_Mode::Wrap: return GL_REPEAT;
    case Texture_Addressing_Mode::Mirrored: return GL_MIRRORED_REPEAT;
    case Texture_Addressing_Mode::Clamp: return GL_CLAMP_TO_EDGE;
    case Texture_Addressing_Mode::Border: return GL_CLAMP_TO_BORDER;
  }
  return GL_NONE;
}

Texture_Format texture_format_of(Internal_Texture_Format format) { return format_row(format).format; }
Texture_Type texture_type_of(Internal_Texture_Format format) { return format_row(format).type; }

// Channels per texel, which `type_bytes` turns into bytes: RG16F has 2 channels of 2 bytes, so 4
// bytes a texel.
int format_components(Texture_Format format) {
  switch (format) {
    case Texture_Format::Invalid: return 0;
    case Texture_Format::RI:
    case Texture_Format::R: return 1;
    case Texture_Format::RG: return 2;
    case Texture_Format::RGB: return 3;
    case Texture_Format::RGBA: return 4;
  }
  return 0;
}

// Bytes of one channel. These figures feed the memory plans as well as `data_size`, so a new type
// left out here would count as 0 bytes.
int type_bytes(Texture_Type type) {
  switch (type) {
    case Texture_Type::Unsigned_Byte:
    case Texture_Type::Byte: return 1;
    case Texture_Type::Unsigned_Short:
    case Texture_Type::Short:
    case Texture_Type::Half_Float: return 2;
    case Texture_Type::Unsigned_Int:
    case Texture_Type::Float: return 4;
  }
  return 0;
}

// ---------------------------------------------------------------- memory plans

std::optional<std::string> memory_plan_refusal(const Context& ctx, const Set_Bytes& bytes, std::string_view what) {
  // An empty result means the plan may go ahead; a text is the reason it may not.
  if (bytes.needed <= bytes.held) return std::nullopt;  // shrinking needs nothing more
  // Without a query in the context, the default-made `Device_Memory` stands in for the answer.
  const Device_Memory memory = ctx.device_memory != nullptr ? ctx.device_memory() : Device_Memory{};
  // Only the growth is compared, as the held bytes are already taken. Needing 900 MB while holding
  // 500 MB asks for 400 MB more, which 300 MB available refuses and 400 MB allows. A negative
  // `available` lets every plan pass.
  if (memory.available < 0 || bytes.needed - bytes.held <= memory.available) return std::nullopt;
  return fmt::format(
      "Cannot make the {}: its textures and buffers need {}, {} more than they hold now, and the "
      "device can give {} ({})",
      what, format_bytes(bytes.needed), format_bytes(bytes.needed - bytes.held), format_bytes(memory.available),
      memory.source);
}

// The same sizes as the render-size rules further down ask for, gathered in one list so that a
// picture can be priced as a whole. A change to one of those rules has to be repeated here.
std::vector<Chain_Ask> picture_texture_asks(int64_t w, int64_t h, bool particle_layer) {
  using enum Texture_Name;
  // `Render_Opaque` keeps the exact size instead of the floor of 4, with negative sides cut to 0
  // before the unsigned cast would turn them into huge values.
  std::vector<Chain_Ask> asks = {
      {Render_Final, {m4(w), m4(h), 0}},
      {Render_Extra, {m4(w), m4(h), 0}},
      {Render_Opaque, {uint32_t(std::max<int64_t>(w, 0)), uint32_t(std::max<int64_t>(h, 0)), 0}}};
  // Level k is the picture halved k times: 1920 x 1080 gives 960 x 540, then 480 x 270, 240 x 135,
  // 120 x 67, 60 x 33 and 30 x 16.
  for (int k = 1; k <= 6; ++k) asks.push_back({nth(Render_Bloom0, k - 1), {m4(w >> k), m4(h >> k), 0}});
  if (particle_layer) {
    asks.push_back({Render_Particles, {m4(w), m4(h), 0}});
    asks.push_back({Render_Particles_Occl, {m4(w), m4(h), 0}});
  }
  return asks;
}

int64_t picture_buffer_bytes(int64_t w, int64_t h, bool particle_layer) {
  // Four bytes of depth a pixel plus, on demand, the layer's buffer. For 1920 x 1080 that is
  // 8294400 bytes, and 68 * 1036800 = 70502400 more with the layer.
  return 4 * std::max<int64_t>(w, 1) * std::max<int64_t>(h, 1) + (particle_layer ? soit_buffer_bytes(w, h) : 0);
}

// Adds up what a set will take and what it takes now. The buffers' bytes come in as the starting
// sums, since buffers are not chains and have no row in the table.
Set_Bytes chain_set_bytes(const Context& ctx, std::span<const Chain_Ask> asks, const Buffer_Bytes& buffers) {
  Set_Bytes b{buffers.needed, buffers.held};
  for (const Chain_Ask& a : asks) {
    const Texture_Swap_Chain& chain = ctx.texture(a.name);
    b.needed += bytes_at(a.name, a.size);
    // A chain without a current handle holds nothing yet, so it counts towards the need alone.
    // Both sums go through `bytes_at`, so an unchanged chain adds the same to each side and
    // cancels out.
    if (chain.current_handle != 0) b.held += bytes_at(a.name, chain.size);
  }
  return b;
}

// Every chain whose size follows the grid, for the plan and the resize alike, so what is priced is
// what gets made. The sizes depend on the upscaling, looping and model state of `ctx` at the time
// of the call.
std::vector<Chain_Ask> volume_texture_asks(const Context& ctx, std::array<int64_t, 3> size) {
  using enum Texture_Name;
  const std::array<uint32_t, 3> n = {uint32_t(size[0]), uint32_t(size[1]), uint32_t(size[2])};
  // Chains that the present settings leave idle shrink to this size instead of being deleted, so
  // their handles stay valid and turning a feature on is a plain resize.
  const std::array<uint32_t, 3> small = {8, 8, 8};
  std::vector<Chain_Ask> asks;
  asks.reserve(48);
  const auto ask = [&](Texture_Name t, std::array<uint32_t, 3> s) { asks.push_back({t, s}); };
  // `Velocity` has to stay the first ask, because a refusal of the set is recorded under the first
  // name and looked up there.
  for (Texture_Name t : {Velocity, Advection, Pressure, Divergence, Extra_Divergence}) ask(t, n);
  // Each level halves the one before: a grid of 128 per axis gives 64, 32, 16 and 8 for the four
  // pairs.
  ask(X1, divided(n, 2));
  ask(B1, divided(n, 2));
  ask(X2, divided(n, 4));
  ask(B2, divided(n, 4));
  ask(X3, divided(n, 8));
  ask(B3, divided(n, 8));
  ask(X4, divided(n, 16));
  ask(B4, divided(n, 16));
  ask(Velocity_Coarse, divided(n, 4));
  ask(Mip0, divided(n, 2));
  ask(Mip0_Adv, divided(n, 2));
  ask(Mip0_Ext, divided(n, 2));
  ask(Mip1, divided(n, 4));
  ask(Mip2, divided(n, 8));
  ask(Mip3, divided(n, 16));
  ask(Mip2_Shadow, divided(n, 16));
  ask(Shadow, n);
  ask(SDF_Activity, divided(n, 8));

  // The upscaled and looping chains follow the grid's own chains, which
  // the asks above put at N.
  const Simulation_Context& sim = ctx.sim_ctx;
  if (sim.upscaling != Upscaler_Setting::None) {
    // The factor is the setting's value plus one, so the value 1 doubles the grid: 128 becomes 256
    // per axis, and `Mip_Adv_Upscale` is half of that, 128. `grid_in_use_while_refused` undoes
    // this mapping and must change with it.
    const uint32_t f = uint32_t(sim.upscaling) + 1;
    const std::array<uint32_t, 3> up = {f * n[0], f * n[1], f * n[2]};
    ask(Mip_Adv_Upscale, divided(up, 2));
    ask(Advection_Upscaled, up);
  } else {
    ask(Mip_Adv_Upscale, small);
    ask(Advection_Upscaled, small);
  }

  if (sim.looping_mode == Simulation_Looping_Mode::Loop_Simulation) {
    // The blend pair needs the full grid only under `Static_Blend`; the other four looping chains
    // need it in every looping simulation.
    const bool blend = sim.blending_mode == Blending_Mode::Static_Blend;
    ask(Velocity_Sync, n);
    ask(Advection_Sync, n);
    ask(Velocity_Blend, blend ? n : small);
    ask(Advection_Blend, blend ? n : small);
    ask(Velocity_Cache, n);
    ask(Advection_Cache, n);
  } else {
    for (Texture_Name t :
         {Velocity_Sync, Advection_Sync, Velocity_Blend, Advection_Blend, Velocity_Cache, Advection_Cache})
      ask(t, small);
  }

  int uploaded = 0;
  for (int i = 0; i < 4; ++i) {
    const Model* m = sim.models[size_t(i)];
    // A model slot may be empty, and a model that is not uploaded yet counts as absent, so
    // full-size textures are asked for only where there is data to hold.
    const bool live = m != nullptr && m->uploaded;
    uploaded += live ? 1 : 0;
    ask(nth(Animation_SDF_Velocity0, i), live ? n : small);
    ask(nth(Animation_Mask0, i), live ? n : small);
  }
  // The two unnumbered chains serve all four slots together, so a single uploaded model is enough
  // to bring them to the full grid.
  ask(Animation_SDF_Velocity, uploaded > 0 ? n : small);
  ask(Animation_Mask, uploaded > 0 ? n : small);
  return asks;
}

Buffer_Bytes volume_buffer_bytes(const Context& ctx, std::array<int64_t, 3> size) {
  // The particles' accumulation buffer: three 32-bit cells a voxel.
  if (!ctx.sim_ctx.particles_data.has_particles) return {};
  const GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const std::array<int32_t, 3>& h = gp.ssbo_accumulation_size;
  // The first value is the need at the asked size, the second what the buffer has now, or 0 before
  // it exists. The products run in 64 bits, as large grids pass the 32-bit range; 128 voxels per
  // axis take 25165824 bytes.
  return {12 * std::max<int64_t>(size[0], 0) * std::max<int64_t>(size[1], 0) * std::max<int64_t>(size[2], 0),
          gp.ssbo_accumulation != 0 ? 12 * int64_t(h[0]) * h[1] * h[2] : 0};
}

bool grid_refused(const Context& ctx) {
  // Only a planned refusal counts. In that case no chain of the set was touched, so the old grid
  // is still complete.
  return std::ranges::any_of(ctx.resize_failures,
                             [](const auto& f) { return f.planned && f.chain == Texture_Name::Velocity; });
}

// The grid that the textures really have while the settings already ask for one that was refused.
// It is empty when nothing is refused or when `Velocity` has a zero axis.
std::optional<Grid_In_Use> grid_in_use_while_refused(const Context& ctx) {
  if (!grid_refused(ctx)) return std::nullopt;
  const std::array<uint32_t, 3> n = ctx.texture(Texture_Name::Velocity).size;
  if (n[0] == 0 || n[1] == 0 || n[2] == 0) return std::nullopt;
  Grid_In_Use grid{{int64_t(n[0]), int64_t(n[1]), int64_t(n[2])}, Upscaler_Setting::None};
  // The upscaled chain is the grid's times its factor; without upscaling it
  // holds a token size.
  const std::array<uint32_t, 3> up = ctx.texture(Texture_Name::Advection_Upscaled).size;
  // Tries the factors 2 to 4 on all three axes. For a grid of 128 x 128 x 64, an upscaled chain of
  // 384 x 384 x 192 matches f = 3 and gives the setting with the value 2.
  for (uint32_t f = 2; f <= 4; ++f)
    if (up[0] == f * n[0] && up[1] == f * n[1] && up[2] == f * n[2]) grid.upscaling = Upscaler_Setting(f - 1);
  return grid;
}

// ---------------------------------------------------------------- one chain

int64_t texture_chain_data_size(const Texture_Swap_Chain& chain) {
  // Takes the count from the handles actually stored, where `bytes_at` takes it from the table
  // row. A chain that was never made therefore comes to 0 bytes.
  const auto at_least_1 = [](uint32_t v) { return int64_t(v == 0 ? 1 : v); };
  const int64_t count = int64_t(storage_of(chain).size());
  return count * at_least_1(chain.size[0]) * at_least_1(chain.size[1]) * at_least_1(chain.size[2]) *
         format_components(chain.format) * type_bytes(chain.type);
}

namespace {
// The query answering which texture a unit holds on `target`.
GLenum binding_query(GLenum target) {
  // Save and restore in `make_texture_chain` need the query that belongs to the target, since a
  // unit keeps a separate binding for each one.
  switch (target) {
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_1D_ARRAY: return GL_TEXTURE_BINDING_1D_ARRAY;
    case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_2D_ARRAY: return GL_TEXTURE_BINDING_2D_ARRAY;
    default: return GL_TEXTURE_BINDING_3D;
  }
}
}  // namespace

// Creates every texture of a chain with its filter, wrap mode and empty storage. An impossible
// size ends the program here. The chain is returned by value and owns GL names that its
// destruction does not visibly free, so `delete_texture_chain` is the way to release them.
Texture_Swap_Chain make_texture_chain(Swap_Chain_Size count, Texture_Name name, Internal_Texture_Format internal,
                                      int32_t nx, int32_t ny, int32_t nz, bool linear,
                                      Texture_Addressing_Mode addressing, bool is_array) {
  const auto check = [](bool ok, std::string_view message) {
    if (!ok) qts::fatal_with_kind("Runtime assertion", message, std::source_location::current());
  };
  check(nx >= 1, fmt::format("Nx must be positive, got {}", nx));
  check(ny >= 0, fmt::format("Ny must be non-negative, got {}", ny));
  check(nz >= 0, fmt::format("Mz must be non-negative, got {}", nz));
  check(!(ny == 0 && nz > 0), "Nz cannot be non-zero while Ny is zero.");
  const int n = int(count);
  // The bounds match the size of `names` and the cases of the switch below.
  qts::ensure(n >= 1 && n <= 7, "a texture chain holds 1 to 7 textures");

  Texture_Swap_Chain chain;
  chain.name = name;
  chain.internal = internal;
  chain.size = {uint32_t(nx), uint32_t(ny), uint32_t(nz)};
  chain.format = texture_format_of(internal);
  chain.type = texture_type_of(internal);
  // The highest axis that is not 0 decides the dimension, which is why a depth without a height is
  // ruled out above.
  if (nz > 0)
    chain.target = is_array ? Texture_Target::Texture_2D_Array : Texture_Target::Texture_3D;
  else if (ny > 0)
    chain.target = is_array ? Texture_Target::Texture_1D_Array : Texture_Target::Texture_2D;
  else
    chain.target = Texture_Target::Texture_1D;

  // This is context state and stays set after the call. With an alignment of 1, rows passed to
  // later uploads are read without padding: three R8 texels take 3 bytes, not 4.
  gl::api.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GLuint names[7] = {};
  gl::api.GenTextures(n, names);
  const GLenum target = gl_target(chain.target);
  // One filter serves both directions and neither choice uses mipmaps. GL's default minifying
  // filter does, and would leave these textures incomplete, as they have a level 0 only. Integer
  // formats must come with `linear` off, because GL treats them as incomplete under linear
  // filtering.
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  const GLint wrap = GLint(gl_wrap(addressing));
  // The new textures are set up on the active unit, whose binding the
  // simulator's binding cache may know: it is put back afterwards.
  GLint previous = 0;
  gl::api.GetIntegerv(binding_query(target), &previous);
  for (int i = 0; i < n; ++i) {
    gl::api.BindTexture(target, names[i]);
    gl_debug::set_object_label(GLuint(names[i]), fmt::format("FLS Texture: \"{}\" {}", texture_name_string(name), i));
    gl::api.TexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    gl::api.TexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    // Each target gets the wrap modes for the axes it is sampled along. Array layers are picked by
    // index and never wrap, so the 2D array sets S and T only and the 1D array just S.
    if (chain.target == Texture_Target::Texture_3D) {
      gl::api.TexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
      gl::api.TexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    } else if (chain.target == Texture_Target::Texture_2D || chain.target == Texture_Target::Texture_2D_Array) {
      gl::api.TexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    }
    gl::api.TexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    allocate_level0(chain);
  }
  gl::api.BindTexture(target, GLuint(previous));
  // The array length is part of the variant's type, so the run-time count has to be mapped to a
  // compile-time size here.
  switch (n) {
    case 1: store_handles<1>(chain.handle_storage_variant, names); break;
    case 2: store_handles<2>(chain.handle_storage_variant, names); break;
    case 3: store_handles<3>(chain.handle_storage_variant, names); break;
    case 4: store_handles<4>(chain.handle_storage_variant, names); break;
    case 5: store_handles<5>(chain.handle_storage_variant, names); break;
    case 6: store_handles<6>(chain.handle_storage_variant, names); break;
    default: store_handles<7>(chain.handle_storage_variant, names); break;
  }
  chain.current_index = 0;
  chain.current_handle = names[0];
  chain.data_size = texture_chain_data_size(chain);
  qlog::debug("{} {} {} {} {} {} {} {} {} {}", texture_name_string(name), nx, ny, nz, n,
              internal_format_string(internal), linear, addressing_string(addressing), is_array,
              get_texture_chain_storage(chain));
  return chain;
}

// The checked access to a chain's handles. Asking for those of a chain that was never made is
// logged as fatal, with the place of the caller taken from the defaulted location.
std::span<const Handle> get_texture_chain_storage(const Texture_Swap_Chain& chain, std::source_location loc) {
  if (std::holds_alternative<std::monostate>(chain.handle_storage_variant)) {
    qlog::fatal(
        "Incorrect type! Texture_Swap_Chain.handle_storage_variant must be a .Single, .Double, .Triple, "
        ".Quadruple, .Quintuple, .Sextuple or .Septuple array, or a slice. Got {} {} {}({}:{})",
        "none", fmt::ptr(&chain), source_path_from_root(loc.file_name()), loc.line(), loc.column());
    return {};
  }
  return storage_of(chain);
}

// Offset 0 is the current texture, 1 the next and -1 the one before, wrapping at the ends: in a
// chain of 3 at index 2, offset 2 gives (2 + 2) % 3 = 1. An empty chain gives 0, GL's name for no
// texture.
Handle get_texture_chain_handle(const Texture_Swap_Chain& chain, int64_t offset, std::source_location loc) {
  std::span<const Handle> s = get_texture_chain_storage(chain, loc);
  if (s.empty()) return 0;
  return s[size_t(positive_mod(chain.current_index + offset, int64_t(s.size())))];
}

// Moves only the index; no texture is copied. What was at offset 1 is now at offset 0, and the
// former current texture is at offset -1. In a chain of one this changes nothing.
void rotate_texture_chain(Texture_Swap_Chain& chain) {
  std::span<const Handle> s = get_texture_chain_storage(chain);
  if (s.empty()) return;
  chain.current_index = positive_mod(chain.current_index + 1, int64_t(s.size()));
  chain.current_handle = s[size_t(chain.current_index)];
}

// Exchanges storage slot 0 of `a` with slot 1 of `b`, counted from the start of the arrays and not
// from the current index. Contents change owner without a copy, so the two chains need the same
// size and format for their records to stay true.
void swap_texture_chain_handles(Texture_Swap_Chain& a, Texture_Swap_Chain& b) {
  std::span<Handle> sa = storage_of(a), sb = storage_of(b);
  qts::ensure(!sa.empty() && sb.size() >= 2, "swap_texture_chain_handles needs a made chain and one of two or more");
  std::swap(sa[0], sb[1]);
  // `current_handle` is a copy of one array entry, and the swap may have replaced that entry in
  // either chain.
  a.current_handle = sa[size_t(a.current_index)];
  b.current_handle = sb[size_t(b.current_index)];
}

// Writes a block of the current texture that starts at x = 0, row `row_offset` and layer 0. The
// pixels must be in the chain's own format and type. 1D textures ignore the row, height and depth,
// and 2D ones the depth.
void texture_chain_upload(Context& ctx, const Texture_Swap_Chain& chain, int32_t row_offset, int32_t width,
                          int32_t height, int32_t depth, const void* pixels) {
  const Handle h = get_texture_chain_handle(chain, 0);
  const GLenum target = gl_target(chain.target);
  if (h != ctx.current_texture_unit_handle[0]) {
    gl::api.ActiveTexture(GL_TEXTURE0);
    gl::api.BindTexture(target, GLuint(h));
    ctx.current_texture_unit_handle[0] = h;
  }
  // While a buffer is bound here GL reads `pixels` as an offset into it, so it is unbound for the
  // data to come from client memory.
  gl::api.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  const GLenum format = gl_format(chain.format), type = gl_type(chain.type);
  switch (chain.target) {
    case Texture_Target::Texture_1D: gl::api.TexSubImage1D(target, 0, 0, width, format, type, pixels); break;
    case Texture_Target::Texture_1D_Array:
    case Texture_Target::Texture_2D:
      gl::api.TexSubImage2D(target, 0, 0, row_offset, width, height, format, type, pixels);
      break;
    case Texture_Target::Texture_2D_Array:
    case Texture_Target::Texture_3D:
      gl::api.TexSubImage3D(target, 0, 0, row_offset, 0, width, height, depth, format, type, pixels);
      break;
  }
}

void delete_texture_chain(Texture_Swap_Chain& chain) {
  // A handle of 0 marks a chain that was not made or is already deleted, so a second call does
  // nothing and no name is deleted twice.
  if (chain.current_handle == 0) return;
  std::span<const Handle> s = get_texture_chain_storage(chain);
  GLuint names[16] = {};
  const size_t n = std::min<size_t>(s.size(), 16);
  for (size_t i = 0; i < n; ++i) names[i] = GLuint(s[i]);
  gl::api.DeleteTextures(GLsizei(n), names);
  chain.size = {0, 0, 0};
  chain.current_handle = 0;
}

// ---------------------------------------------------------------- the table

void init_textures(Context& ctx) {
  // The chains are built aside and moved into the context in one step, which replaces the whole
  // previous set of records.
  std::array<Texture_Swap_Chain, TEXTURE_NAME_COUNT> chains{};
  // `External` is given a handle that is not 0 so that the check for uninitialized textures passes
  // over it.
  chains[size_t(Texture_Name::External)].current_handle = ~Handle(0);
  for (size_t i = 0; i < TEXTURE_NAME_COUNT; ++i) {
    const Table_Row& r = TEXTURE_TABLE[i];
    // Rows without a count get no textures here and keep the empty record.
    if (r.count == Swap_Chain_Size::None) continue;
    chains[i] = make_texture_chain(r.count, Texture_Name(i), r.internal, r.nx, r.ny, r.nz, r.linear, r.addressing,
                                   r.is_array);
  }
  ctx.textures = std::move(chains);
  check_and_fix_textures(ctx);

  int64_t total = 0;
  for (const Texture_Swap_Chain& c : ctx.textures) total += c.data_size;
  qlog::debug("size = {}", double(total) / 1024.0 / 1024.0);

  const Texture_Swap_Chain& sky = ctx.texture(Texture_Name::Render_Sky_Palette);
  if (sky.current_handle != 0) {
    // Allocation leaves the texels undefined, and this chain is the one that gets a defined start.
    // `ClearTexImage` reads a single texel's worth of data and fills the whole level with it, so
    // four floats are enough.
    static const float zeros[4] = {};
    gl::api.ClearTexImage(GLuint(sky.current_handle), 0, gl_format(sky.format), gl_type(sky.type), zeros);
  }
}

// Reports the chains without a handle and changes none of them. `Invalid` is passed over because
// it stands for no texture.
void check_and_fix_textures(Context& ctx) {
  std::string text;
  for (size_t i = 0; i < TEXTURE_NAME_COUNT; ++i) {
    if (Texture_Name(i) == Texture_Name::Invalid || ctx.textures[i].current_handle != 0) continue;
    if (text.empty()) text = "There are uninitialized textures:";
    text = fmt::format("{}\n    {}", text, texture_name_string(Texture_Name(i)));
  }
  if (text.empty()) return;
  text = fmt::format("{}\n\nMake sure they are all properly initialized.", text);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Resizes a chain of the table by name. An axis the texture does not have is passed as 0, as in
// the stored size, or the comparison with the present size would not match.
bool texture_change_size(Context& ctx, Texture_Name name, uint32_t w, uint32_t h, uint32_t d,
                         std::source_location loc) {
  return change_chain_size(ctx, ctx.texture(name), {w, h, d}, loc);
}

// For a 2D chain reached by pointer, which must not be null. A refusal is still recorded under the
// chain's `name`, so it shares its entry with any other chain of that name.
bool texture_chain_change_size(Context& ctx, Texture_Swap_Chain* chain, uint32_t w, uint32_t h,
                               std::source_location loc) {
  return change_chain_size(ctx, *chain, {w, h, 0}, loc);
}

void resize_volume_textures(Context& ctx, std::array<int64_t, 3> size) {
  // The list is made once and serves both the plan and the loop, so both see the same settings.
  const std::vector<Chain_Ask> asks = volume_texture_asks(ctx, size);
  if (!set_fits(ctx, asks, volume_buffer_bytes(ctx, size),
                fmt::format("grid of {} x {} x {} voxels", size[0], size[1], size[2])))
    return;
  // A chain the driver refuses all the same ends the set: nothing more of a
  // grid that cannot be had is made.
  for (const Chain_Ask& a : asks)
    if (!resize_to(ctx, a.name, a.size)) return;
}

// Follows the render size, and is cheap to call when nothing has changed: the first chain's size
// stands for the pair.
void resize_render_final_texture(Context& ctx) {
  const auto [W, H] = ctx.sim_ctx.render_size;
  const Texture_Swap_Chain& final_chain = ctx.texture(Texture_Name::Render_Final);
  if (W == int64_t(final_chain.w()) && H == int64_t(final_chain.h()))
    return settle_held(
        ctx, {{Texture_Name::Render_Final, {m4(W), m4(H), 0}}, {Texture_Name::Render_Extra, {m4(W), m4(H), 0}}});
  const Chain_Ask asks[] = {{Texture_Name::Render_Final, {m4(W), m4(H), 0}},
                            {Texture_Name::Render_Extra, {m4(W), m4(H), 0}}};
  if (!set_fits(ctx, asks, {}, picture_name(W, H))) return;
  for (const Chain_Ask& a : asks) resize_to(ctx, a.name, a.size);
}

void resize_bloom_textures(Context& ctx) {
  const auto [W, H] = ctx.sim_ctx.render_size;
  const Texture_Swap_Chain& level0 = ctx.texture(Texture_Name::Render_Bloom0);
  // Level 0 is half the picture, so it is compared with half the render size. At 1920 x 1080 a
  // first level of 960 x 540 means all six are taken as settled.
  if (W / 2 == int64_t(level0.w()) && H / 2 == int64_t(level0.h())) {
    for (int k = 1; k <= 6; ++k)
      settle_held(ctx, {{nth(Texture_Name::Render_Bloom0, k - 1), {m4(W >> k), m4(H >> k), 0}}});
    return;
  }
  std::array<Chain_Ask, 6> asks;
  for (int k = 1; k <= 6; ++k)
    asks[size_t(k - 1)] = {nth(Texture_Name::Render_Bloom0, k - 1), {m4(W >> k), m4(H >> k), 0}};
  if (!set_fits(ctx, asks, {}, picture_name(W, H))) return;
  for (const Chain_Ask& a : asks) resize_to(ctx, a.name, a.size);
}

void resize_render_opaque_texture(Context& ctx) {
  const auto [W, H] = ctx.sim_ctx.render_size;
  const Texture_Swap_Chain& opaque = ctx.texture(Texture_Name::Render_Opaque);
  if (W == int64_t(opaque.w()) && H == int64_t(opaque.h()))
    return settle_held(ctx, {{Texture_Name::Render_Opaque, {uint32_t(W), uint32_t(H), 0}}});
  // The depth renderbuffer (4 bytes a pixel) follows the opaque texture; a
  // refused size leaves both as they were.
  const Chain_Ask asks[] = {{Texture_Name::Render_Opaque, {uint32_t(W), uint32_t(H), 0}}};
  // The depth buffer's present size is taken from the opaque texture, as the two are always
  // resized together. Without a renderbuffer yet it holds 0 bytes.
  const Buffer_Bytes depth = {4 * std::max<int64_t>(W, 1) * std::max<int64_t>(H, 1),
                              ctx.depthbuffer != 0 ? 4 * int64_t(opaque.w()) * std::max<uint32_t>(opaque.h(), 1) : 0};
  if (!set_fits(ctx, asks, depth, picture_name(W, H))) return;
  // The texture goes first because it can be refused; the renderbuffer is touched only after it
  // has the new size.
  if (!texture_change_size(ctx, Texture_Name::Render_Opaque, uint32_t(W), uint32_t(H), 0)) return;
  if (ctx.depthbuffer == 0) gl::api.GenRenderbuffers(1, &ctx.depthbuffer);
  gl::api.BindRenderbuffer(GL_RENDERBUFFER, ctx.depthbuffer);
  gl::api.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, GLsizei(W), GLsizei(H));
}

void resize_image_textures(Context& ctx) {
  const auto [W, H] = ctx.sim_ctx.render_size;
  const Texture_Swap_Chain& render = ctx.texture(Texture_Name::Render);
  // The accelerator has a quarter of the picture per axis, 480 x 270 for 1920 x 1080, and follows
  // `Render` without a test of its own.
  if (W == int64_t(render.w()) && H == int64_t(render.h()))
    return settle_held(ctx, {{Texture_Name::Render, {m4(W), m4(H), 0}},
                             {Texture_Name::Render_Accelerator, {m4(W / 4), m4(H / 4), 0}}});
  const Chain_Ask asks[] = {{Texture_Name::Render, {m4(W), m4(H), 0}},
                            {Texture_Name::Render_Accelerator, {m4(W / 4), m4(H / 4), 0}}};
  if (!set_fits(ctx, asks, {}, picture_name(W, H))) return;
  for (const Chain_Ask& a : asks) resize_to(ctx, a.name, a.size);
}

void resize_SOIT_textures(Context& ctx, int64_t w, int64_t h) {
  Simulation_Context& sim = ctx.sim_ctx;
  // With the layer switched off its textures shrink to 4 x 4, which leaves a buffer of 68 * ((32 *
  // 16) / 64) = 544 bytes.
  int64_t cw = 4, ch = 4;
  if (sim.soit_should_eat_vram) {
    cw = w;
    ch = h;
    sim.soit_size = {w, h};
  }
  const Texture_Swap_Chain& particles = ctx.texture(Texture_Name::Render_Particles);
  if (cw == int64_t(particles.w()) && ch == int64_t(particles.h()))
    return settle_held(ctx, {{Texture_Name::Render_Particles, {m4(cw), m4(ch), 0}},
                             {Texture_Name::Render_Particles_Occl, {m4(cw), m4(ch), 0}}});
  const Chain_Ask asks[] = {{Texture_Name::Render_Particles, {m4(cw), m4(ch), 0}},
                            {Texture_Name::Render_Particles_Occl, {m4(cw), m4(ch), 0}}};
  if (!set_fits(ctx, asks, {soit_buffer_bytes(cw, ch), soit_buffer_bytes(particles.w(), particles.h())},
                picture_name(cw, ch)))
    return;
  // A refused layer keeps its old buffer too: nothing is made for a size
  // the driver cannot hold.
  if (!texture_change_size(ctx, Texture_Name::Render_Particles, m4(cw), m4(ch), 0)) return;
  if (!texture_change_size(ctx, Texture_Name::Render_Particles_Occl, m4(cw), m4(ch), 0)) return;

  const GLsizeiptr bytes = GLsizeiptr(soit_buffer_bytes(cw, ch));
  const uint32_t zero = 0;
  // The buffer must have been generated before this call: with the name 0 bound, GL refuses to
  // allocate. `BufferData` replaces the old store, so its contents are gone and the clear below
  // gives every 32-bit word a defined 0.
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, sim.ssbo_soit_volume);
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, bytes, nullptr, GL_STATIC_DRAW);
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
}

}  // namespace flamelux_simulator
