#pragma once
// Draws and dispatches: the binding records their commands carry, the
// commands' payloads, their recording with validation, the packing of the
// program's changed registers behind the payload, and the swap chain's size.
#include <array>
#include <cstdint>
#include <source_location>
#include <span>

#include "qri/command.h"
#include "qri/render_state.h"
#include "qri/types.h"

namespace qri {

struct Buffer;
struct Context;
struct Program;
struct Target;
struct Texture;

// Access bits of a storage-buffer or image binding.
inline constexpr uint64_t ACCESS_READ = 1;
inline constexpr uint64_t ACCESS_WRITE = 2;

struct Buffer_Binding {
  Buffer* buffer = nullptr;
  uint64_t access = 0;  // ACCESS_READ | ACCESS_WRITE
  int64_t offset = 0;   // inside the buffer
  int64_t length = 0;
};
struct Image_Binding {
  Texture* texture = nullptr;
  int64_t level = 0;
  uint64_t access = 0;
};

enum class Sampler_Filter : int64_t { NEAREST = 0, LINEAR = 1 };
enum class Sampler_Mipmap : int64_t { NONE = 0, NEAREST = 1, LINEAR = 2 };
enum class Sampler_Wrap : int64_t { REPEAT = 0, MIRRORED_REPEAT = 1, CLAMP_TO_EDGE = 2, CLAMP_TO_BORDER = 3 };
struct Sampler_Description {
  Sampler_Filter min_filter = Sampler_Filter::NEAREST;
  Sampler_Filter mag_filter = Sampler_Filter::NEAREST;
  Sampler_Mipmap mipmap = Sampler_Mipmap::NONE;
  Sampler_Wrap wrap_s = Sampler_Wrap::REPEAT, wrap_t = Sampler_Wrap::REPEAT, wrap_r = Sampler_Wrap::REPEAT;
  uint64_t reserved = 0;  // part of the cache key only
  float min_lod = -1000.0f;
  float max_lod = 1000.0f;
  std::array<float, 4> border{};
  bool srgb = false;  // sample through the texture's sRGB view
};
struct Texture_Binding {
  Texture* texture = nullptr;
  Sampler_Description sampler;
};

inline constexpr size_t MAX_BINDINGS = 16;

// One vertex stream: per vertex (stream 0) or per instance (stream 1).
struct Vertex_Attribute {
  uint8_t kind = 0;  // 0 float, 1 vec2, 2 vec3, 3 vec4
  std::array<uint8_t, 7> reserved{};
  int64_t offset = 0;  // inside one vertex
};
struct Vertex_Stream {
  Buffer* buffer = nullptr;
  int64_t offset = 0;
  std::array<Vertex_Attribute, 8> attributes{};
  uint32_t attribute_count = 0;
  int64_t stride = 0;
};

enum class Index_Kind : uint8_t { U16 = 0, U32 = 1 };
enum class Primitive : uint8_t { TRIANGLES = 0, TRIANGLE_STRIP = 1, LINES = 2, POINTS = 3 };

struct Dispatch_Binding {
  Program* program = nullptr;
  std::array<uint64_t, 2> mask{};  // registers 0-63, 64-127
  std::array<Buffer_Binding, MAX_BINDINGS> buffers{};
  uint32_t buffer_count = 0;
  std::array<Image_Binding, MAX_BINDINGS> images{};
  uint32_t image_count = 0;
  std::array<Texture_Binding, MAX_BINDINGS> textures{};
  uint32_t texture_count = 0;
};

struct Draw_Binding {
  Render_State state;
  Program* program = nullptr;
  std::array<uint64_t, 2> mask{};
  Target* target = nullptr;
  std::array<Vertex_Stream, 2> streams{};
  Buffer* index_buffer = nullptr;  // null: not indexed
  Index_Kind index_kind = Index_Kind::U16;
  Primitive primitive = Primitive::TRIANGLES;
  std::array<uint32_t, 8> attachments{};  // colour-attachment indices of the target
  uint32_t attachment_count = 0;
  std::array<Buffer_Binding, MAX_BINDINGS> buffers{};
  uint32_t buffer_count = 0;
  std::array<Image_Binding, MAX_BINDINGS> images{};
  uint32_t image_count = 0;
  std::array<Texture_Binding, MAX_BINDINGS> textures{};
  uint32_t texture_count = 0;
};

// The payloads; each is followed by the packed values of the registers its
// binding's mask names (`uniform_data`).
struct Command_Dispatch {
  Dispatch_Binding binding;
  std::array<uint32_t, 3> groups{};
};
struct Command_Dispatch_Indirect {
  Dispatch_Binding binding;
  Buffer* indirect = nullptr;
  int64_t indirect_offset = 0;
};
struct Command_Draw {
  Draw_Binding binding;
  uint32_t count = 0;
  uint32_t first = 0;
  uint32_t instance_count = 0;
  uint32_t base_vertex = 0;
  uint32_t base_instance = 0;
};
struct Command_Draw_Indirect {
  Draw_Binding binding;
  Buffer* indirect = nullptr;
  int64_t indirect_offset = 0;
};

template <typename Payload>
const uint8_t* uniform_data(const Payload* payload) {
  return reinterpret_cast<const uint8_t*>(payload) + sizeof(Payload);
}

// Bytes one register of this kind takes in a command's uniform data:
// (bits + 31) / 8, the step the back end reads with.
size_t uniform_step(Value_Kind kind);
// Bytes the registers of the mask take.
size_t uniform_data_size(const Program& program, const std::array<uint64_t, 2>& mask);
// Writes the registers of the mask, in register order, each taking
// `uniform_step` bytes.
void pack_uniform_data(const Program& program, const std::array<uint64_t, 2>& mask, uint8_t* out);

// Writes a register's leading bytes; the register is marked changed only
// when they differ from what it holds.
void set_register(Program& program, size_t index, std::span<const uint8_t> bytes);

struct Draw_Counts {
  uint32_t count = 0;
  uint32_t first = 0;
  uint32_t instance_count = 0;
  uint32_t base_vertex = 0;
  uint32_t base_instance = 0;
};

// Validates the draw, reporting the first fault through `error` at the
// caller's location; when it holds, records it with the program's changed
// registers (whose marks are then cleared) and counts a draw, its vertices
// and its triangles, lines or points. False: nothing recorded.
bool record_draw(Context& ctx, const Draw_Binding& binding, const Draw_Counts& counts,
                 const std::source_location& location = std::source_location::current());
bool record_dispatch(Context& ctx, const Dispatch_Binding& binding, std::array<uint32_t, 3> groups,
                     const std::source_location& location = std::source_location::current());

// The window's new size: the swap chain's texture and target take it, the
// target-byte count follows, and the swap chain is marked resized. False
// when the context has no swap chain.
bool resize_swapchain(Context& ctx, uint32_t width, uint32_t height);

}  // namespace qri
