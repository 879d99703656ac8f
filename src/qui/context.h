#pragma once
// The UI toolkit's context, style and input record, as far as the drawing
// helpers read them. The toolkit grows these records in place; fields keep
// their declared order.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qts/bit_set.h"
#include "qui/icons.h"
#include "qui/renderer/renderer.h"

namespace qui {

using qui_renderer::Color;

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  constexpr bool operator==(const Rect&) const = default;
};

using Vec2i = std::array<int32_t, 2>;

enum class Widget_Opt : uint8_t {
  Text_Align_Center = 0,
  Text_Align_Right = 1,
  No_Highlight = 2,
  No_Interact = 3,
  No_Frame = 4,
  No_Title = 5,
  No_Ellipses = 6,
  Focusable = 7,
  Defocus_On_Escape = 8,
  No_Round_Corners = 9,
  Round_Top_Corners_Only = 10,
  Round_Bottom_Corners_Only = 11,
  Round_Right_Corners_Only = 12,
  Round_Left_Corners_Only = 13,
  Wide_Round_Corners = 14,
  Hand_Cursor = 15,
  Priority = 16,
};
using Widget_Opts = Bit_Set<Widget_Opt, uint64_t>;

enum class Size_Id : uint8_t {
  Padding_X, Padding_Y, Spacing_X, Spacing_Y, Divider, Content_Padding_X, Content_Padding_Y, Corner_Radius,
  Corner_Radius2, Height, Menu_Item_Height, Header_Height, Title_Height, Title_Padding_X, Width, Min_Tab_Width,
  Max_Tab_Width, Node_Width, Label_Width, Param_Width, Param_Width2, Scrollbar_Size, Checkbox_Size,
  Window_Resize_Size, Treenode_Indent, Tool_Button_Size,
  COUNT
};

enum class Color_Id : uint8_t {
  Text, Text_Header, Text_Dim, Text_Highlight, Dimmer, Background, Background2, Background3, Background4,
  Node_Background, Node_Background_Previz, Disabled_Node_Background, Group_Header, Header_Background,
  Tooltip_Background, Treenode_Background, Modal_Background, Selection_Background, Selection_Border, Selected,
  Divider, Widget, Textbox_Background, Widget_Highlight, Widget_Highlight2, Widget_Selected, Viewport_Widget,
  Viewport_Widget_Highlight, Grid_Line, Grid_Dot, Accent, Dynamic_Accent, Locked, Favorite, Settings_Icon, Record,
  Error, Attention, Success, White, Black, Axis_X, Axis_Y, Axis_Z, Icon1, Icon2, Icon3, Icon_Disk, Icon_Twitter,
  Icon_Facebook, Icon_Youtube, Icon_Linkedin, Community, Panel_Icon, Node_Primitive1, Node_Primitive2,
  Node_Primitive3, Node_Forces, Node_Camera, Node_Collider_Red, Node_Collider_Green, Node_Collider_Blue,
  Node_Light1, Node_Light2, Node_Light3, Node_Emitter, Node_Particles_Emitter, Node_Volume, Node_Particles_Manager,
  Node_Render, Node_Ground, Node_Sky, Node_Simulation, Node_Gradient, Node_Curve, Node_Import, Node_Export,
  Node_Grey_Color,
  Pin_Undefined, Pin_Heightmap, Pin_Mask, Pin_Normal, Pin_Domain, Pin_Color,
  Pin_Undefined_Dim, Pin_Heightmap_Dim, Pin_Mask_Dim, Pin_Normal_Dim, Pin_Domain_Dim, Pin_Color_Dim,
  Pin_Undefined_Highlight, Pin_Heightmap_Highlight, Pin_Mask_Highlight, Pin_Normal_Highlight,
  Pin_Domain_Highlight, Pin_Color_Highlight,
  Pin_RenderHDR, Pin_RenderHDR_Dim, Pin_RenderHDR_Highlight, Pin_RenderLDR, Pin_RenderLDR_Dim,
  Pin_RenderLDR_Highlight,
  Pin_Planet_Heightmap, Pin_Planet_Mask, Pin_Planet_Color, Pin_Planet_Domain, Pin_Planet_Heightmap_Dim,
  Pin_Planet_Mask_Dim, Pin_Planet_Color_Dim, Pin_Planet_Domain_Dim, Pin_Planet_Heightmap_Highlight,
  Pin_Planet_Mask_Highlight, Pin_Planet_Color_Highlight, Pin_Planet_Domain_Highlight,
  Node_Generator, Node_Modifier, Node_Filter, Node_Mask, Node_Lighting, Node_Renderer, Node_Color, Node_Warp,
  COUNT
};
static_assert(int(Color_Id::COUNT) == 122);

enum class Font_Id : uint8_t {
  Font, Font_Bold, Font2, Font2_Bold, Font_Small, Font_Small_Bold, Font_Large, Font_Large_Bold, Font_Huge,
  Font_Huge_Bold, Font_Mono,
  COUNT
};

// The textures the platform layer references first in every frame.
enum class Texture_Id : uint32_t { White = 0, Error = 1, Icons = 2, Shadow = 3 };

struct Style {
  std::array<int32_t, size_t(Size_Id::COUNT)> sizes{};
  std::array<Color, size_t(Color_Id::COUNT)> colors{};
  double scale = 1.0;
  double line_height = 1.4;
  std::array<int, size_t(Font_Id::COUNT)> font_sizes{};
  std::array<qui_renderer::Font*, size_t(Font_Id::COUNT)> fonts{};

  int32_t& size(Size_Id id) { return sizes[size_t(id)]; }
  Color& color(Color_Id id) { return colors[size_t(id)]; }
  qui_renderer::Font*& font(Font_Id id) { return fonts[size_t(id)]; }
};

// The program's built-in style: scale 1, line height 1.4, no fonts loaded.
Style default_style();
// The file each font id is loaded from ("Roboto-Medium.ttf"...).
std::string_view font_file_name(Font_Id id);

// A size as a named size or design pixels (tag 0 = empty, means 0).
struct Unit {
  enum Tag : uint8_t { NONE = 0, I32 = 1, SIZE_ID = 2 };
  Tag tag = NONE;
  int32_t value = 0;
  constexpr Unit() = default;
  constexpr Unit(int32_t pixels) : tag(I32), value(pixels) {}
  constexpr Unit(Size_Id id) : tag(SIZE_ID), value(int32_t(id)) {}
};

struct Size_Stack_Item {
  Size_Id id;
  int32_t size;
};
struct Color_Stack_Item {
  Color_Id id;
  Color color;
};
struct Font_Stack_Item {
  Font_Id id;
  qui_renderer::Font* font;
};

// The part of a window the drawing helpers read.
struct Window {
  int32_t z_index = 0;
};

struct Io {
  Vec2i window_size{};
  Vec2i mouse_pos{};
  Vec2i last_mouse_pos{};
  Vec2i mouse_pressed_pos{};
};

struct Context {
  Io io;
  Style style;
  Style default_style;
  uint64_t last_active_id = 0;
  uint64_t last_hover_id = 0;
  uint64_t active_id = 0;
  uint64_t hover_id = 0;
  double current_time = 0;
  double active_in_time = 0;
  double active_out_time = 0;
  uint64_t last_pressed_id = 0;
  std::vector<Window*> window_stack;
  std::vector<Rect> clip_stack;
  std::vector<Size_Stack_Item> size_stack;
  std::vector<Color_Stack_Item> color_stack;
  std::vector<Font_Stack_Item> font_stack;
  Icons icons;
  qui_renderer::Renderer renderer;
};

int32_t resolve_unit(const Context* ctx, Unit unit);
int32_t push_size(Context* ctx, Size_Id id, Unit size);
void pop_size(Context* ctx);
void push_color(Context* ctx, Color_Id id, Color color);
void pop_color(Context* ctx);
void push_font(Context* ctx, Font_Id id, qui_renderer::Font* font);
void pop_font(Context* ctx);
// Pen position (left end of the baseline) of text placed in rect.
Vec2i align_text(Context* ctx, Rect rect, std::string_view text, int32_t extra_width, Font_Id font,
                 Widget_Opts opts);
// Pushes a clip on the toolkit's clip stack and on the draw list, rounded as
// the options say; pop both with pop_clip_rect.
void push_clip_rect(Context* ctx, Rect rect, bool intersect, Widget_Opts opts);
void pop_clip_rect(Context* ctx);

}  // namespace qui
