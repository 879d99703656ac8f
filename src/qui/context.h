#pragma once
// The UI toolkit's context: input, style, the retained state of windows,
// panels and widgets keyed by 64-bit ids, and the per-frame stacks. Records
// keep their declared field order.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qts/bit_set.h"
#include "qts/fixed_array.h"
#include "qts/hash.h"
#include "qts/runtime.h"
#include "qui/icons.h"
#include "qui/io.h"
#include "qui/keys.h"
#include "qui/renderer/renderer.h"
#include "qui/text_edit_state.h"

namespace qui_session {
struct Context;
}

namespace qui {

using qui_renderer::Color;

struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  constexpr bool operator==(const Rect&) const = default;
};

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
  No_Toggle = 17,
  Allow_Out_Of_Upper_Bounds = 18,
  Allow_Out_Of_Lower_Bounds = 19,
  Multi_Line = 20,
  No_New_Line = 21,
  No_Tab_To_Focus = 22,
  Update_On_Change = 23,
  Search_Icon = 24,
  Clear_Icon = 25,
  Password = 26,
  Number_Increment_Shortcuts = 27,
  Size_To_Content = 28,
  No_Content_Padding = 29,
  Drag_To_Scroll = 30,
  Edge_Auto_Scroll = 31,
  Clip_To_Parent = 32,
  No_Scrollbar_X = 33,
  No_Scrollbar_Y = 34,
  Always_Scrollbar_X = 35,
  Always_Scrollbar_Y = 36,
  Alt_Scrollbars = 37,
  No_Shadow = 38,
  Tail_Top = 39,
  Tail_Bottom = 40,
  Tail_Left = 41,
  Tail_Right = 42,
  Closed = 43,
  No_Close = 44,
  No_Move = 45,
  Popup = 46,
  Modal = 47,
  Resizable = 48,
  // A dialog of its own (settings, notes, information): keys typed with the
  // pointer over it, or over a window it opened, are its own (see
  // `init_shortcuts`).
  Dialog = 49,
};
using Widget_Opts = Bit_Set<Widget_Opt, uint64_t>;

// The furthest a typed number may go, whatever the options free
// (`number_textbox`).
struct Number_Limit {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
};

// The result flags of an interaction, 16 bits; widgets add the first two.
enum class Widget_Result_Flag : uint8_t {
  Submit = 0,          // 0x001
  Change = 1,          // 0x002
  Left_Released = 2,   // 0x004
  Active = 3,          // 0x008
  Right_Released = 4,  // 0x010
  Active_In = 5,       // 0x020
  Active_Out = 6,      // 0x040
  Hover = 7,           // 0x080
  Hover_Out = 8,       // 0x100
};
using Widget_Result = Bit_Set<Widget_Result_Flag, uint16_t>;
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

// A small per-id value: empty, bool, int, f64 or a raw pointer (the
// variant's index is the tag).
using Basic = std::variant<std::monostate, bool, int64_t, double, void*>;

struct Context;
using Finalizer_Func = void (*)(Context* ctx, void* udata);
struct Finalizer {
  Finalizer_Func fn = nullptr;
  void* udata = nullptr;
};

using Debug_Variable = std::variant<double*, float*, int64_t*, int32_t*>;
struct Debug_Variable_Item {
  std::string label;
  Debug_Variable var;
};

// A fixed-capacity array of up to 16 entries.
template <typename T>
using Array16 = Fixed_Array<T, 16>;

struct Layout {
  Rect body;
  Vec2i position{};
  Vec2i size{};
  Vec2i max{-16777216, -16777216};
  Array16<Rect> rect_buf;
  Array16<int32_t> widths;
  Array16<int32_t> heights;
  int col_idx = 0;
  int row_idx = 0;
  int32_t next_row = 0;
};

struct Panel {
  Vec2i content_size{};
  Vec2i scroll{};
  Vec2i scroll_target{};
  int32_t focus_counter = 0;
  int32_t pending_focus = 0;
  Vec2i last_body_size{};
};

enum class Anchor : uint8_t { Center, Top, Left, Bottom, Right, Top_Left, Top_Right, Bottom_Left, Bottom_Right };

struct Window {
  Panel panel;  // first, so a window is also a panel
  int32_t z_index = 0;
  Rect rect;
  bool open = false;
  double open_time = 0;
  bool popup = false;
  int last_update_frame = 0;
  double last_scale = 0;
  bool pending_position = false;
  Anchor pending_anchor = Anchor::Center;
  Vec2i pending_offset{};
  // Sized to its content and begun with no size in the last frame that drew
  // it (the frame that opened it): it draws nothing there, and the next
  // frame draws it clipped to that empty size before it takes its size.
  bool begun_unsized = false;
  // The last frame that found this window shut by Escape with the pointer
  // still where it opens it (a sub-menu's row), 0 for none: it stays shut
  // until the pointer comes there anew.
  int shut_by_escape_frame = 0;
  // A dialog (`Widget_Opt::Dialog`), or a window begun inside one (its
  // drop-down lists, its tooltips), as it was last begun.
  bool dialog = false;
};

// A window as a frame drew it, in the order windows were begun. The next
// frame's start finds the window under the pointer among these, so the
// widgets there answer a pointer in the frame it arrives in.
struct Drawn_Window {
  Window* window = nullptr;
  Rect rect;         // the window's rect as the frame left it, where the next frame lays it out
  int32_t grip = 0;  // side of the resize grip centred on the rect's bottom-right corner; 0: none
  int32_t z_index = 0;
  bool modal = false;
  bool popup = false;
  bool closable = false;  // has a close button in its title bar
  // Shown only (a tooltip, a field's note, begun with `No_Interact`): the
  // pointer goes through it to what is under it.
  bool pointer_through = false;
};

// The part of the application's window that moves the window when pressed
// (a menu bar's bare strip), as a frame drew it (`begin_drag_region`).
struct Drag_Region {
  Rect rect{};              // empty: none
  std::vector<Rect> holes;  // the widgets drawn in it and the windows in front of it
};

// Windows, panels and state objects: 10 MiB blocks chained as needed, so
// their addresses stay fixed until the context is finished.
inline constexpr size_t CONTEXT_ARENA_BLOCK = 10485760;

using Disposal_Func = void (*)(void* object);

struct Context {
  Io io;
  Icons icons;
  Style style;
  Style default_style;
  Text_Edit_State text_edit_state;
  uint64_t last_active_id = 0;
  uint64_t last_hover_id = 0;
  uint64_t active_id = 0;
  uint64_t hover_id = 0;
  uint64_t last_id = 0;
  Rect last_rect;
  double current_time = 0;
  // How long the last frame took: from its start to this one's (0 for the
  // first frame), and when this one started.
  double frame_seconds = 0;
  double frame_start_time = 0;
  int current_frame = 0;
  bool updated_active = false;
  bool updated_hover = false;
  double hover_in_time = 0;
  // The window under the pointer, found at the frame's start (code that
  // opens a window under a press may name it for the rest of the frame).
  Window* hover_window = nullptr;
  int widget_counter = -1;
  int64_t hover_priority = -1;  // 2^32 added for `Priority`
  // Where the hovered widget was (its rect and the clip it was drawn in)
  // when it last held the hover; a frame that starts with the pointer
  // outside them drops that hover.
  Rect hover_rect, hover_clip;
  Panel* scroll_target = nullptr;
  Rect window_bounds;
  Panel* drag_scroll_target = nullptr;
  int32_t top_z_index = 0;
  bool modal_window_active = false;
  Arena arena;
  Allocator arena_allocator;
  void* stack_base_ptr = nullptr;
  double active_in_time = 0;
  double active_out_time = 0;
  uint64_t last_pressed_id = 0;
  // The widget a press made active that lets go once the buttons are up (a
  // button or a drag, not a text being edited); 0 when none.
  uint64_t active_until_release_id = 0;
  std::vector<uint64_t> id_stack;
  std::vector<Window*> window_stack;
  std::vector<Panel*> panel_stack;
  std::vector<Layout> layout_stack;
  std::vector<Rect> clip_stack;
  std::vector<Size_Stack_Item> size_stack;
  std::vector<Color_Stack_Item> color_stack;
  std::vector<Font_Stack_Item> font_stack;
  std::unordered_map<uint64_t, Window*> window_state;
  std::unordered_map<uint64_t, Panel*> panel_state;
  std::unordered_map<uint64_t, Basic> basic_state;
  std::vector<Debug_Variable_Item> debug_variables;
  qts::Context* qts_ctx = nullptr;
  qio::Context* qio_ctx = nullptr;
  qam::Context* qam_ctx = nullptr;
  std::vector<Finalizer> finalizers;
  qui_renderer::Renderer renderer;
  qui_session::Context* session_ctx = nullptr;
  // After the fields above: the size at which each font last failed to
  // reload, so a failure is tried and logged once, not every frame.
  std::array<int, size_t(Font_Id::COUNT)> failed_font_sizes{};
  // Asks the user before a command link of untrusted text runs (the
  // application opens its dialog); null: such links do nothing.
  void (*confirm_command)(Context* ctx, std::string_view command) = nullptr;
  // The windows begun in this frame; the next frame's start reads them.
  std::vector<Drawn_Window> drawn_windows;
  // The drag region as the last frame left it (`in_drag_region`), and the
  // one this frame draws: its window, and whether its widgets are still
  // being drawn (they are recorded as its holes).
  Drag_Region drag_region;
  Drag_Region drawing_drag_region;
  Window* drag_region_window = nullptr;
  bool drag_region_begun = false;
  bool drag_region_recording = false;
  // Set by the platform layer while a frame runs inside the application's
  // long render step (its smooth-UI yield): such a frame is drawn and takes
  // input like any other, but what would change the data the running step
  // reads waits for the next frame outside it (see `defer_to_frame_end` and
  // `Shortcuts::held_while_nested`).
  bool nested_frame = false;
  // A window sized to its content opened in this frame or the one before
  // and is not yet drawn whole: its size is known only at the end of its
  // first frame, and the second draws it clipped to the size it began with,
  // so it shows from the third. The application may draw the frames that
  // follow sooner than it otherwise would (a menu opened on a slow frame).
  // Reset by `begin_frame`.
  bool window_not_drawn_whole = false;
  // Actions waiting for the end of the current frame's update, or, for
  // those queued in a nested frame, of the next frame outside the step:
  // deferred commands and disposals alike (`defer_to_frame_end`).
  std::vector<std::function<void()>> frame_end_actions;

  Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

// ---- context

// A context with the given style in both `style` and `default_style`. The
// platform layer sets up its renderer and display session.
Context* create_context(const Style& style, qts::Context* qts_ctx, qio::Context* qio_ctx, qam::Context* qam_ctx);
// Runs the actions still queued for the frame's end, then the finalizers once
// each, in registration order, then frees the retained state and the arena. The renderer inside stays for the platform
// layer to finish; `destroy_context` then frees the record itself.
void fini_context(Context* ctx);
void destroy_context(Context* ctx);

// The start of a frame at `time` (seconds): frame counter, per-frame resets,
// the hover window from where the pointer is now over the windows the last
// frame drew (the hover id dropped when that window changed), key bindings
// (not after a frame with a modal window), the scroll-wheel emulation and the
// font reload.
void begin_frame(Context* ctx, double time);
// The end of a frame: hover time, last ids, unconfirmed active and hover ids
// dropped, the wheel to the chosen panel, the hover window raised by a press,
// then the input reset.
void end_frame(Context* ctx);

// ---- work held until the frame's update is done
//
// Widgets drawn earlier in a frame keep pointers for the rest of it: the
// keys and lanes a timeline listed, the node a menu was opened on, the
// thumbnail a settings page reads. A command performed in the same frame (a
// menu item, a key binding, a button) that deletes such an object takes it
// out of its owner at once, so nothing looks it up again, and hands it here
// instead of freeing it. A frame inside the application's long render step
// also holds here what would change the data that step reads. One queue
// serves both: it runs once the update of a frame outside the step is done,
// when no widget of the frame can still read what it frees.

// Runs `action` once the frame's update is done (see above).
void defer_to_frame_end(Context* ctx, std::function<void()> action);
// Disposes `object` with `dispose` at the same point, in the order given; a
// null object is ignored. Main thread only.
void defer_disposal(Context* ctx, void* object, Disposal_Func dispose);
// Runs the queued actions in the order queued (an action that queues
// another runs it in this call too). The platform layer calls it after the
// update of every frame that is not nested; `fini_context` runs what is left.
void run_frame_end_actions(Context* ctx);

// ---- ids

inline constexpr uint64_t ID_SEED = qts::FNV64_BASIS;
// FNV-1a 64 of the label from seed, restarting from the seed after "###".
uint64_t hash_label(uint64_t seed, std::string_view label);
uint64_t push_id_raw(Context* ctx, std::string_view label);
// Pushes an id as it is (a panel's id, a root seed).
void push_id_value(Context* ctx, uint64_t id);
void pop_id(Context* ctx);
uint64_t get_id(Context* ctx, std::string_view label);
uint64_t get_id_of_value(Context* ctx, uint64_t value);

// ---- interaction

bool is_mouse_over(const Context* ctx, Rect rect);
// The pointer's motion of this frame that a drag follows: `mouse_delta`,
// except in the frame of a press, where it is counted from the press position.
// On a slow frame the pointer's way to the press comes in the same frame, and
// that way is no part of the drag.
Vec2i drag_delta(const Context* ctx);
bool is_mouse_over_drag_origin(const Context* ctx, Rect rect);
bool is_mouse_over_circle(const Context* ctx, std::array<float, 2> centre, float radius);
Widget_Result update_widget_interaction(Context* ctx, uint64_t id, Rect rect, Widget_Opts opts);
Widget_Result update_widget_interaction_circle(Context* ctx, uint64_t id, std::array<float, 2> centre,
                                               float radius);
struct Next_Widget {
  uint64_t id;
  Rect rect;
  Widget_Result result;
};
Next_Widget next_widget(Context* ctx, std::string_view label, Widget_Opts opts);

// ---- per-id state

void set_state(Context* ctx, uint64_t id, Basic value);
// The stored value, or `default_value` when there is none or when the
// stored one is another variant (labels carry user text, so ids of
// different kinds of state can meet).
Basic get_state(Context* ctx, uint64_t id, Basic default_value);
template <typename T>
T get_state_as(Context* ctx, uint64_t id, T default_value) {
  const Basic b = get_state(ctx, id, Basic{default_value});
  return std::get<T>(b);
}

// A zeroed object of `size` bytes from the context arena, kept under id;
// found = false when it was just made. An entry of another variant under the
// id is replaced by a fresh object.
struct State_Object {
  void* object;
  bool found;
};
State_Object get_state_object_raw(Context* ctx, uint64_t id, size_t size, size_t align, Finalizer_Func finalizer);
template <typename T>
struct State_Object_Of {
  T* object;
  bool found;
};
// T must be trivially constructible: the object starts zeroed.
template <typename T>
State_Object_Of<T> get_state_object_by_id(Context* ctx, uint64_t id, Finalizer_Func finalizer = nullptr) {
  static_assert(std::is_trivially_destructible_v<T>, "state objects are never destroyed");
  const State_Object s = get_state_object_raw(ctx, id, sizeof(T), alignof(T), finalizer);
  return {static_cast<T*>(s.object), s.found};
}
// Zeroed bytes from the context arena, never freed one by one.
void* arena_alloc(Context* ctx, size_t size, size_t align);

// The split handle: divides the layout's remaining space at a fraction
// (|default| <= 1) or a fixed size in pixels; returns the value.
double draggable(Context* ctx, std::string_view label, bool from_end, double* value, bool vertical,
                 double default_value);

// ---- style

// The fonts whose requested size differs from the loaded one are loaded
// again; a font that fails keeps the loaded one (logged once).
void update_fonts(Context* ctx);
// Sets the UI scale: every size of the default style scaled, font sizes
// with them (loaded at the next `update_fonts`).
void set_ui_scale(Context* ctx, double scale);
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
