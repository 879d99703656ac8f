#pragma once
// Icons of the UI: their encoded PNG bytes as the application registers them,
// in two resolutions, and their places in the baked icon atlas.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace qui {

struct Context;
enum class Color_Id : uint8_t;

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
};

// Stores an icon's encoded bytes under its name in one scale, replacing an
// entry of that name. The bytes are not copied: they must live as long as
// the context (the program's built-in data does).
void register_icon(Context* ctx, std::string_view name, std::span<const uint8_t> png, Icon_Scale scale);

}  // namespace qui
