#pragma once
// Commands: variable-size records appended to 16 MiB command buffers while a
// frame is recorded, walked in order by a back end's `submit`.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <source_location>
#include <string_view>

#include "qri/resource.h"
#include "qts/runtime.h"

namespace qri {

struct Context;

enum class Command_Kind : uint8_t {
  INITIALIZE = 0, DESTROY, UPLOAD, DOWNLOAD, DEBUG, PROFILE, CAPTURE, DISPATCH, DISPATCH_INDIRECT,
  DRAW, DRAW_INDIRECT, BLIT, CLEAR, RECORD, REPLAY, BELT, GENERATE_MIPMAPS,
};
inline constexpr int COMMAND_KIND_COUNT = 17;
// "Initialize" … "Generate Mipmaps" (kind 6 reads "Caputre").
std::string_view command_kind_name(Command_Kind kind);

// The header of every record; the payload follows at `sizeof(Command)`.
struct Command {
  Command_Kind kind = Command_Kind::INITIALIZE;
  int64_t size = 0;  // header and payload; the next record starts this far on
  std::source_location location;
};

struct Command_Initialize {
  Resource resource;
  std::atomic<uint8_t>* completion = nullptr;  // set to 1 by the back end, may be null
  uint64_t reserved = 0;
};
struct Command_Destroy {
  Resource resource;
};
struct Command_Upload {
  Transfer* transfer = nullptr;
  Resource resource;
  Resource_Region region;
  uint64_t reserved = 0;
};
using Command_Download = Command_Upload;
struct Command_Debug {
  uint32_t group = 0;  // 0 ends a group
  std::string_view message;
};
struct Command_Profile {
  uint32_t begin = 0;
  Timer* timer = nullptr;
};
struct Command_Capture {
  bool begin = false;
};

struct Command_Blit_Target_Data {
  uint32_t attachments = 0;  // set of Target_Attachment_Kind bits
};
struct Command_Blit_Data {
  bool has_target = false;
  Command_Blit_Target_Data target;
};
struct Command_Blit {
  Resource source;
  Resource destination;
  Resource_Region source_region;
  Resource_Region destination_region;
  Command_Blit_Data data;
  uint64_t reserved = 0;
};

// A clear value for a texture or heap range: one of the 41 texel types
// (r_unorm8 … u32, their two-, three- and four-component forms, srgba) and
// its components.
enum class Clear_Texel : uint32_t {
  R_UNORM8 = 0, R_UNORM16, R_F16, R_F32, R_I8, R_I16, R_I32, R_U8, R_U16, R_U32,
  RG_UNORM8, RG_UNORM16, RG_F16, RG_F32, RG_I8, RG_I16, RG_I32, RG_U8, RG_U16, RG_U32,
  RGB_UNORM8, RGB_UNORM16, RGB_F16, RGB_F32, RGB_I8, RGB_I16, RGB_I32, RGB_U8, RGB_U16, RGB_U32,
  RGBA_UNORM8, RGBA_UNORM16, RGBA_F16, RGBA_F32, RGBA_I8, RGBA_I16, RGBA_I32, RGBA_U8, RGBA_U16, RGBA_U32,
  SRGBA,
};
struct Clear_Value {
  union {
    std::array<uint8_t, 16> bytes{};
    std::array<float, 4> f32;
    std::array<uint32_t, 4> u32;
    std::array<int32_t, 4> i32;
  };
  Clear_Texel texel = Clear_Texel::RGBA_F32;
};
struct Command_Clear_Target_Data {
  std::array<std::array<float, 4>, 8> colors{};
  float depth = 0;
  int16_t stencil = 0;
  uint32_t clears = 0;  // set of Target_Attachment_Kind bits
};
struct Command_Clear_Data {
  enum class Tag : uint32_t { NONE = 0, VALUE = 1, TARGET = 2 } tag = Tag::NONE;
  Clear_Value value;
  Command_Clear_Target_Data target;
};
struct Command_Clear {
  Resource resource;
  Resource_Region region;
  Command_Clear_Data data;
};
struct Command_Record {
  Recorder* recorder = nullptr;
};
struct Command_Replay {
  Replayer* replayer = nullptr;
};
// Lock (wait false) fences a range of the staging belt behind the GPU work
// so far; wait makes the GPU, or the CPU with flags[0] set, wait for the
// fences over a range.
struct Command_Belt {
  bool wait = false;
  int64_t offset = 0;
  int64_t length = 0;
  std::array<uint8_t, 8> flags{};
};
struct Command_Generate_Mipmaps {
  Texture* texture = nullptr;
};

inline constexpr int64_t COMMAND_BUFFER_SIZE = 16 << 20;

struct Command_Buffer {
  uint8_t* data = nullptr;
  int64_t capacity = 0;  // 0 for an empty entry
  int64_t used = 0;
};

bool command_buffer_init(Command_Buffer& buffer, Allocator allocator);
void command_buffer_fini(Command_Buffer& buffer, Allocator allocator);
// Appends one buffer to the context's list; a failed allocation leaves an
// empty entry of capacity 0.
bool push_command_buffer(Context& ctx, Allocator allocator);

// Appends a record to the last command buffer and returns its zero-filled
// payload. A record that does not fit starts a new buffer (a skipped Destroy
// or Initialize would leak its object or leave its flag pending for ever);
// it fails only when no buffer can be allocated. The caller holds
// `command_lock`.
void* push_command(Context& ctx, Command_Kind kind, size_t payload_size, const std::source_location& location);
template <typename Payload>
Payload* push_command(Context& ctx, Command_Kind kind, const std::source_location& location) {
  void* p = push_command(ctx, kind, sizeof(Payload), location);
  return p ? new (p) Payload{} : nullptr;
}

inline int64_t command_record_size(size_t payload_size) {
  return static_cast<int64_t>((sizeof(Command) + payload_size + 15) & ~size_t{15});
}
template <typename Payload>
Payload* command_payload(Command* c) {
  return reinterpret_cast<Payload*>(reinterpret_cast<uint8_t*>(c) + sizeof(Command));
}

// Calls f(Command*) for each record of the buffer in order.
template <typename F>
void for_each_command(const Command_Buffer& buffer, F&& f) {
  if (buffer.used <= 0) return;
  uint8_t* p = buffer.data;
  uint8_t* const end = buffer.data + buffer.used;
  while (p < end) {
    auto* c = reinterpret_cast<Command*>(p);
    f(c);
    p += c->size;
  }
}

}  // namespace qri
