#pragma once
// The renderer back-end contract: a table of ten procedures that the UI
// renderer calls without knowing what draws behind it ("gl", a render-interface
// back end, or "null"), the texture ids textured primitives carry, and the CPU
// images handed to the back end.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct SDL_Window;
namespace qts {
struct Context;
}
namespace qio {
struct Context;
}
namespace qam {
struct Context;
}

namespace qui_renderer {

struct Draw_List;

// Owned by the back end; callers only keep, pass back and compare handles.
struct Texture;

// What a textured primitive samples: 0 plain white, 1 the back end's error
// colour, 2 + k the k-th distinct texture referenced since the last `end`.
using Texture_Id = uint32_t;
inline constexpr Texture_Id TEXTURE_ID_WHITE = 0;
inline constexpr Texture_Id TEXTURE_ID_ERROR = 1;
inline constexpr Texture_Id TEXTURE_ID_FIRST = 2;

enum class Channel_Kind : int32_t { NONE = 0, R = 1, RG = 2, RGBA = 3, RF16 = 4, RGF16 = 5, RGBAF16 = 6 };

// Bytes per texel: R, RG, RGBA are 8-bit normalised, the F16 kinds half floats.
constexpr int channel_kind_bytes(Channel_Kind k) {
  switch (k) {
    case Channel_Kind::R: return 1;
    case Channel_Kind::RG: return 2;
    case Channel_Kind::RGBA: return 4;
    case Channel_Kind::RF16: return 2;
    case Channel_Kind::RGF16: return 4;
    case Channel_Kind::RGBAF16: return 8;
    case Channel_Kind::NONE: break;
  }
  return 0;
}

enum class Texture_Filter : int { LINEAR = 0, NEAREST = 1 };
enum class Texture_Wrap : int { CLAMP = 0, REPEAT = 1 };

// A CPU image: rows top to bottom, tightly packed; data may be empty.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  Channel_Kind channels = Channel_Kind::NONE;
  std::vector<uint8_t> data;
};

struct Backend_Options {
  SDL_Window* window = nullptr;
  qts::Context* qts_ctx = nullptr;
  qio::Context* qio_ctx = nullptr;
  qam::Context* qam_ctx = nullptr;
  std::string_view backend;  // the back-end name of the application description
  void* user = nullptr;
};

struct Backend_Init_Result {
  void* ctx = nullptr;
  bool ok = false;
};

struct Texture_Result {
  Texture* texture = nullptr;  // nil when no texture was made
  bool ok = false;
};

struct Texture_Id_Result {
  Texture_Id id = 0;
  bool ok = false;
};

// The ten procedures, in this order; there is no name field, the back end is
// chosen by name at start-up. Every slot but `init` gets the ctx `init` made.
struct Backend {
  Backend_Init_Result (*init)(Backend_Options options);
  void (*fini)(void* ctx);
  bool (*begin)(void* ctx, std::array<float, 4> clear_color, std::array<uint32_t, 2> dimensions);
  bool (*end)(void* ctx, const Draw_List& draw_list);
  Texture_Result (*texture_create)(void* ctx, const Image& image, Texture_Filter filter, Texture_Wrap wrap,
                                   std::string_view label);
  void (*texture_destroy)(void* ctx, Texture* texture);
  void (*texture_update)(void* ctx, Texture* texture, const Image& image);
  Texture_Id_Result (*texture_reference)(void* ctx, Texture* texture);
  uintptr_t (*texture_handle)(void* ctx, Texture* texture);
  Texture_Id_Result (*texture_link)(void* ctx, uintptr_t native_texture);
};

// Draws nothing and keeps no state: frames run without a GPU, every texture
// reference is id 0, so textured primitives show their plain colour.
extern const Backend null_backend;

}  // namespace qui_renderer
