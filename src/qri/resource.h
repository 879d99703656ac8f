#pragma once
// The render interface's object records. Each lives in a pool slot of the
// context, followed by the back end's private part (`backend_part`).
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "qri/arena.h"
#include "qri/types.h"

namespace qri {

struct Context;
struct Label;
struct Label_Group;

enum class Texture_Kind : uint8_t { TEXTURE_1D = 0, TEXTURE_2D = 1, TEXTURE_3D = 2, TEXTURE_CM = 3 };
enum class TextureCM_Face : uint32_t { RIGHT = 0, LEFT, TOP, BOTTOM, FRONT, BACK };
enum class Target_Attachment_Kind : uint32_t { DEPTH = 0, STENCIL = 1, COLOR0 = 2 };  // COLOR0 + i up to COLOR7 (9)

// A tagged reference to one object.
enum class Resource_Tag : uint64_t { NONE = 0, TEXTURE = 1, TIMER = 2, TARGET = 3, HEAP = 4, PROGRAM = 5, RECORDER = 6, REPLAYER = 7 };
struct Resource {
  void* object = nullptr;
  Resource_Tag tag = Resource_Tag::NONE;
  bool operator==(const Resource&) const = default;
};

struct Heap_Region {};
struct Texture_Region {
  uint32_t level = 0;
};
struct Texture_Subregion {
  uint32_t level = 0;
  std::array<uint32_t, 3> offset{};
  std::array<uint32_t, 3> size{};
  TextureCM_Face face = TextureCM_Face::RIGHT;
};
struct Heap_Subregion {
  uint64_t offset = 0;
  uint64_t suboffset = 0;
  uint64_t length = 0;
};
struct Target_Region {
  std::array<uint32_t, 8> buffers{};
  uint32_t count = 0;
};
enum class Region_Tag : uint64_t { NONE = 0, HEAP = 1, TEXTURE = 2, TEXTURE_SUB = 3, HEAP_SUB = 4, TARGET = 5 };
// A tagged union, the tag after the largest variant.
struct Resource_Region {
  union {
    Heap_Region heap;
    Texture_Region texture;
    Texture_Subregion texture_sub;
    Heap_Subregion heap_sub;
    Target_Region target;
  };
  Region_Tag tag = Region_Tag::NONE;
  Resource_Region() : target{} {}
  static Resource_Region of(Heap_Subregion r) {
    Resource_Region x;
    x.heap_sub = r;
    x.tag = Region_Tag::HEAP_SUB;
    return x;
  }
  static Resource_Region of(Texture_Region r) {
    Resource_Region x;
    x.texture = r;
    x.tag = Region_Tag::TEXTURE;
    return x;
  }
  static Resource_Region of(Texture_Subregion r) {
    Resource_Region x;
    x.texture_sub = r;
    x.tag = Region_Tag::TEXTURE_SUB;
    return x;
  }
  static Resource_Region whole_heap() {
    Resource_Region x;
    x.tag = Region_Tag::HEAP;
    return x;
  }
};

// ---------------------------------------------------------------- textures

struct Texture_Level {
  uint64_t offset = 0;  // in the texture's whole-image layout
  uint64_t size = 0;
  uint32_t width = 0, height = 0, depth = 0;
};

struct Texture {
  Label* label = nullptr;
  uint64_t reserved[2] = {};  // for other texture operations
  std::source_location location;
  Context* context = nullptr;
  std::array<uint32_t, 2> size{};
  uint32_t layers = 0;
  Texture_Format format = Texture_Format::RGBA_UNORM8;
  bool sampled = false;  // only sampled; false for attachable textures
  Texture_Kind kind = Texture_Kind::TEXTURE_2D;
  std::array<Texture_Level, 15> levels{};
  uint32_t level_count = 0;
  uint64_t bytes = 0;  // counted in the statistics
};

struct Target_Attachment {
  Texture* texture = nullptr;
  uint32_t level = 0;
  std::optional<uint32_t> layer;
};

struct Target {
  Label* label = nullptr;
  std::source_location location;
  Context* context = nullptr;
  std::array<uint32_t, 2> size{};
  std::array<Target_Attachment, 8> colors{};
  uint32_t color_count = 0;
  Texture* depth = nullptr;
  Texture* stencil = nullptr;  // the same texture as `depth` for a combined D24_S8
};

// ---------------------------------------------------------------- heaps and buffers

inline constexpr uint8_t HEAP_OWN = 2;             // each buffer gets a heap of its own
inline constexpr uint8_t HEAP_CLIENT_STORAGE = 4;  // GPU storage kept in client memory
inline constexpr uint64_t HEAP_MIN_CAPACITY = uint64_t{4} << 20;
inline constexpr uint64_t HEAP_MAX_CAPACITY = uint64_t{2} << 30;

struct Heap {
  Context* ctx = nullptr;
  uint8_t kind = 0;
  uint64_t capacity = 0;
  Arena arena;
  Heap* replacement = nullptr;
};

struct Buffer {
  Context* ctx = nullptr;
  Heap* heap = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;  // a multiple of 256
  uint64_t requested_size = 0;
};

// ---------------------------------------------------------------- timers, recorders, replayers

struct Timer_Sample {
  double time = 0;   // seconds of the CPU performance counter
  double value = 0;  // GPU milliseconds
};
struct Timer {
  Label* label = nullptr;
  std::vector<Timer_Sample> samples;
  std::vector<Timer_Sample> sorted;  // the same samples by value
  double average = 0;
  double smoothing = 0;
};

using Recorder_Callback = void (*)(void* user, const uint8_t* bytes, int64_t count, Allocator allocator);
using Replayer_Callback = bool (*)(void* user, uint8_t* bytes, int64_t count, bool wrapped, Allocator allocator);
struct Recorder {
  int64_t frame_size = 0;
  Resource source;
  uint32_t index = 0;  // a texture's level or a target's colour attachment
  Recorder_Callback callback = nullptr;
  void* user = nullptr;
};
struct Replayer {
  int64_t frame_size = 0;
  Resource destination;
  uint32_t index = 0;
  Replayer_Callback callback = nullptr;
  void* user = nullptr;
};

// ---------------------------------------------------------------- promises and transfers

// One byte: the back end moves it from PENDING to COMPLETE or FAILED, the
// owner to RELEASED.
enum class Promise_State : uint8_t { PENDING = 0, COMPLETE = 1, FAILED = 2, RELEASED = 3 };
using Promise = std::atomic<uint8_t>;

struct Transfer {
  Promise* promise = nullptr;
  Context* context = nullptr;
  uint64_t offset = 0;  // in the staging memory
  uint64_t size = 0;    // 0: no staging memory
};

}  // namespace qri
