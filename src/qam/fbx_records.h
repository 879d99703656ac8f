#pragma once
// The exchange records of an imported scene (FBX, Alembic): fixed layouts
// shared between the native import module and the application, which only
// reads them. Every offset, size and padding here is part of that exchange;
// the static_asserts keep them.
//
// Views are a data pointer and a signed element count; a string view has no
// terminating zero. The bytes named `padding` belong to the producer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qam {

template <typename T>
struct FBX_View {
  const T* data = nullptr;
  int64_t count = 0;
};

struct FBX_String {
  const char* data = nullptr;
  int64_t count = 0;

  std::string_view view() const { return count > 0 && data ? std::string_view(data, size_t(count)) : std::string_view(); }
};

// x, y, z, w. Positions carry w = 1, rotations are unit quaternions.
struct alignas(16) FBX_Vector {
  std::array<float, 4> v{};
};

struct alignas(16) FBX_Transform {
  FBX_Vector translation;
  FBX_Vector rotation;  // unit quaternion x, y, z, w
  FBX_Vector scale;
};

// First and last time of a take, seconds.
struct FBX_Range {
  float beg = 0;
  float end = 0;
};

// One animation take.
struct FBX_Animation {
  FBX_String name;
  float frame_rate = 0;      // frames per second
  uint32_t frame_count = 0;  // sampled frames
  FBX_Range time_range;
  float duration = 0;  // seconds
  std::array<uint8_t, 24> padding{};
};

static_assert(sizeof(FBX_View<int>) == 16 && sizeof(FBX_String) == 16);
static_assert(sizeof(FBX_Vector) == 16 && alignof(FBX_Vector) == 16);
static_assert(sizeof(FBX_Transform) == 48 && alignof(FBX_Transform) == 16 && offsetof(FBX_Transform, rotation) == 16 &&
              offsetof(FBX_Transform, scale) == 32);
static_assert(sizeof(FBX_Range) == 8 && alignof(FBX_Range) == 4 && offsetof(FBX_Range, end) == 4);
static_assert(sizeof(FBX_Animation) == 64 && alignof(FBX_Animation) == 8 && offsetof(FBX_Animation, frame_rate) == 16 &&
              offsetof(FBX_Animation, frame_count) == 20 && offsetof(FBX_Animation, time_range) == 24 &&
              offsetof(FBX_Animation, duration) == 32 && offsetof(FBX_Animation, padding) == 36);

}  // namespace qam
