#pragma once
// Icons of the UI: their encoded PNG bytes as the application registers them,
// in two resolutions, and their places in the baked icon atlas.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "qts/bit_set.h"
#include "qui/renderer/draw_list.h"

namespace qui {

struct Context;
struct Rect;
enum class Color_Id : uint8_t;
enum class Widget_Opt : uint8_t;

enum class Icon_Scale : uint8_t { x100 = 0, x250 = 1, COUNT };

struct Icon {
  std::string id;
  std::span<const uint8_t> png_data;
  std::array<int32_t, 2> offset{};  // top-left pixel in the atlas
  std::array<int32_t, 2> size{};
  std::array<double, 2> uv1{};  // top-left texture coordinate
  std::array<double, 2> uv2{};  // bottom-right texture coordinate
};

// Ordered maps: baking walks the names in order, so the atlas does not depend
// on hashing.
struct Icons {
  std::array<std::map<std::string, Icon, std::less<>>, size_t(Icon_Scale::COUNT)> texture_data;
  std::array<std::map<std::string, std::span<const uint8_t>, std::less<>>, size_t(Icon_Scale::COUNT)> png_data;
  std::map<std::string, std::string, std::less<>> layer2;
  std::map<std::string, std::array<Color_Id, 3>, std::less<>> colors;
  // Names drawn without ever being registered, each logged once.
  std::set<std::string, std::less<>> reported_unknown;
};

enum class Icon_State : uint8_t { Normal = 0, Hover = 1, Active = 2, Locked = 3 };

// Stores an icon's encoded bytes under its name in one scale, with its three
// state colours and second layer (empty: none), replacing earlier entries of
// the name. The bytes are not copied: they must live as long as the context
// (the program's built-in data does).
void register_icon(Context* ctx, std::string_view name, std::span<const uint8_t> png, Icon_Scale scale,
                   std::array<Color_Id, 3> colors = {}, std::string_view layer2 = {});
// The baked icon for the current scale (x250 above 1, sized down); an
// all-zero icon for an unknown name.
Icon get_icon(const Context* ctx, std::string_view name);
// The icon centred in rect at its own size; an unknown name draws the
// placeholder in a warning tint and logs "Unknown icon: <name>" the first
// time it is drawn.
void draw_icon(Context* ctx, Rect rect, std::string_view name, qui_renderer::Color tint);
void draw_icon_state(Context* ctx, Rect rect, std::string_view name, Icon_State state);
void draw_widget_icon(Context* ctx, uint64_t id, Rect rect, std::string_view name,
                      Bit_Set<Widget_Opt, uint64_t> opts);

inline constexpr std::string_view PLACEHOLDER_ICON = "qui_placeholder";
inline constexpr qui_renderer::Color PLACEHOLDER_TINT{255, 40, 127, 255};

}  // namespace qui
