/*
 * Builds the default look and turns units, fonts and clip areas into window pixels. The style in
 * the context is live: a push saves the present value on a stack for its kind and overwrites it,
 * and the matching pop puts it back, so pushes and pops of one kind must nest. A change of scale
 * goes through set_ui_scale, which recomputes the sizes from the unscaled defaults, and then
 * update_fonts, which reloads fonts whose pixel height no longer matches. Clip areas are kept both
 * in the context and in the renderer, and the two move in step.
 */
#include <algorithm>
#include <cmath>

#include "qui/context.h"
#include "qui/draw.h"

namespace qui {
namespace {

// Takes the highest byte first: 0x70bfff96 gives r 0x70, g 0xbf, b 0xff and a 0x96.
constexpr Color rgba(uint32_t word) {  // written as r g b a bytes, high to low
  return {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
}

// Halves away from zero.
int32_t round_away(double v) { return int32_t(std::round(v)); }

}  // namespace

Style default_style() {
  Style s;
  s.scale = 1.0;
  s.line_height = 1.4;
  // Both lists go by position: an entry belongs to the enumerator with the same index, so a new
  // size or font needs its number at the matching place. The values are pixels at scale 1.
  s.sizes = {8, 8, 8, 8, 1, 24, 24, 4, 8, 22, 26, 62, 32, 16, 145, 100, 160, 125, 90, 120, 0, 17, 13, 4, 6, 36};
  s.font_sizes = {12, 12, 14, 14, 11, 11, 18, 18, 24, 24, 12};
  const std::pair<Color_Id, uint32_t> colors[] = {
      {Color_Id::Text, 0xffffffbe}, {Color_Id::Text_Header, 0xffffffff}, {Color_Id::Text_Dim, 0xffffff60},
      {Color_Id::Text_Highlight, 0x70bfffff}, {Color_Id::Dimmer, 0xffffff30}, {Color_Id::Background, 0x252829ff},
      {Color_Id::Background2, 0x202223ff}, {Color_Id::Background3, 0x1c1e20ff}, {Color_Id::Background4, 0x0e0f0fff},
      {Color_Id::Node_Background, 0x1a1b1dff}, {Color_Id::Disabled_Node_Background, 0x1f2122ff},
      {Color_Id::Group_Header, 0x36393aff}, {Color_Id::Tooltip_Background, 0x111112ff},
      {Color_Id::Modal_Background, 0x000000b4}, {Color_Id::Selection_Background, 0x00000028},
      {Color_Id::Selection_Border, 0x70bfff96}, {Color_Id::Selected, 0xffffff12}, {Color_Id::Divider, 0x181a1cff},
      {Color_Id::Widget, 0x323435ff}, {Color_Id::Textbox_Background, 0x1d1f21ff},
      {Color_Id::Widget_Highlight, 0xffffff12}, {Color_Id::Widget_Highlight2, 0xffffff1c},
      {Color_Id::Widget_Selected, 0x143752ff}, {Color_Id::Viewport_Widget, 0x000000b4},
      {Color_Id::Grid_Line, 0x2c2e2fff}, {Color_Id::Grid_Dot, 0x2f3233ff}, {Color_Id::Accent, 0x0078d7ff},
      {Color_Id::Dynamic_Accent, 0xe271c2ff}, {Color_Id::Locked, 0x8992974d}, {Color_Id::Favorite, 0xf4c355ff},
      {Color_Id::Settings_Icon, 0x37a7ffff}, {Color_Id::Record, 0xf0928fff}, {Color_Id::Error, 0xff5555ff},
      {Color_Id::Attention, 0xfec545ff}, {Color_Id::Success, 0x63c270ff}, {Color_Id::White, 0xffffffff},
      {Color_Id::Black, 0x000000ff}, {Color_Id::Axis_X, 0xff0f00ff}, {Color_Id::Axis_Y, 0x00e600ff},
      {Color_Id::Axis_Z, 0x0089ffff}, {Color_Id::Icon1, 0x899297ff}, {Color_Id::Icon2, 0xdde6ebff},
      {Color_Id::Icon3, 0x89929780}, {Color_Id::Icon_Disk, 0xe3e3e3ff}, {Color_Id::Icon_Twitter, 0x00aaecff},
      {Color_Id::Icon_Facebook, 0x1b77f2ff}, {Color_Id::Icon_Youtube, 0xec5a53ff},
      {Color_Id::Icon_Linkedin, 0x347db6ff}, {Color_Id::Community, 0x5865f2ff}, {Color_Id::Panel_Icon, 0xe17878ff},
      {Color_Id::Node_Primitive1, 0x899297ff}, {Color_Id::Node_Primitive2, 0xff9766ff},
      {Color_Id::Node_Primitive3, 0xff6796ff}, {Color_Id::Node_Forces, 0x73c0feff},
      {Color_Id::Node_Camera, 0x8ce2ebff}, {Color_Id::Node_Collider_Red, 0xe25151ff},
      {Color_Id::Node_Collider_Green, 0x63c16fff}, {Color_Id::Node_Collider_Blue, 0x4588e5ff},
      {Color_Id::Node_Light1, 0xffe4a7ff}, {Color_Id::Node_Light2, 0x6c6c6cff}, {Color_Id::Node_Light3, 0xc4c4c4ff},
      {Color_Id::Node_Emitter, 0x59ffc8ff}, {Color_Id::Node_Particles_Emitter, 0x59ffc8ff},
      {Color_Id::Node_Volume, 0x8b8b90ff}, {Color_Id::Node_Particles_Manager, 0x8b8b90ff},
      {Color_Id::Node_Render, 0xff7ea6ff}, {Color_Id::Node_Ground, 0xd68e66ff}, {Color_Id::Node_Sky, 0x2ecdffff},
      {Color_Id::Node_Simulation, 0xe271c2ff}, {Color_Id::Node_Gradient, 0x8e9fffff},
      {Color_Id::Node_Curve, 0x808080ff}, {Color_Id::Node_Import, 0x2dbeebff}, {Color_Id::Node_Export, 0x8e9ffdff},
  };
  // Colors are set by id, so the order of the table is free.
  for (auto [id, word] : colors) s.color(id) = rgba(word);
  return s;
}

// Ids not named here get the medium face, so a new bold or monospaced id needs its own case.
std::string_view font_file_name(Font_Id id) {
  switch (id) {
    case Font_Id::Font_Bold:
    case Font_Id::Font2_Bold:
    case Font_Id::Font_Small_Bold:
    case Font_Id::Font_Large_Bold:
    case Font_Id::Font_Huge_Bold: return "Roboto-Bold.ttf";
    case Font_Id::Font_Mono: return "RobotoMono-Medium.ttf";
    default: return "Roboto-Medium.ttf";
  }
}

// A size id reads the live style, pushed values included, and is not scaled again. A positive
// number is scaled and comes out as at least 1: at scale 1.5, 5 gives 8, while -5 gives 5 at any
// scale.
int32_t resolve_unit(const Context* ctx, Unit unit) {
  switch (unit.tag) {
    case Unit::SIZE_ID: return ctx->style.sizes[size_t(unit.value)];
    case Unit::I32:
      if (unit.value == 0) return 0;
      if (unit.value < 0) return -unit.value;  // exact window pixels
      return std::max(1, round_away(double(unit.value) * ctx->style.scale));
    case Unit::NONE: break;
  }
  return 0;
}

// The unit is resolved while the old value still stands, so a push may refer to the very size it
// replaces.
int32_t push_size(Context* ctx, Size_Id id, Unit size) {
  int32_t resolved = resolve_unit(ctx, size);
  ctx->size_stack.push_back({id, ctx->style.size(id)});
  ctx->style.size(id) = resolved;
  return resolved;
}

// Restores what the latest push found, whatever id that was for; two pushes of one id unwind in
// reverse, so the first value comes back last.
void pop_size(Context* ctx) {
  qts::ensure(!ctx->size_stack.empty(), "pop_size without a push");
  Size_Stack_Item item = ctx->size_stack.back();
  ctx->size_stack.pop_back();
  ctx->style.size(item.id) = item.size;
}

void push_color(Context* ctx, Color_Id id, Color color) {
  ctx->color_stack.push_back({id, ctx->style.color(id)});
  ctx->style.color(id) = color;
}

void pop_color(Context* ctx) {
  qts::ensure(!ctx->color_stack.empty(), "pop_color without a push");
  Color_Stack_Item item = ctx->color_stack.back();
  ctx->color_stack.pop_back();
  ctx->style.color(item.id) = item.color;
}

void push_font(Context* ctx, Font_Id id, qui_renderer::Font* font) {
  ctx->font_stack.push_back({id, ctx->style.font(id)});
  ctx->style.font(id) = font;
}

void pop_font(Context* ctx) {
  qts::ensure(!ctx->font_stack.empty(), "pop_font without a push");
  Font_Stack_Item item = ctx->font_stack.back();
  ctx->font_stack.pop_back();
  ctx->style.font(item.id) = item.font;
}

// A new font is loaded from the path and file memory of the one it replaces, so a slot that holds
// no font stays empty.
void update_fonts(Context* ctx) {
  Style& st = ctx->style;
  for (size_t i = 0; i < size_t(Font_Id::COUNT); i++) {
    qui_renderer::Font* font = st.fonts[i];
    const int want = st.font_sizes[i];
    if (!font || int(font->character_height) == want) continue;
    // A size that failed is remembered, so the load and its error message are not repeated on each
    // call; a different size is tried again.
    if (ctx->failed_font_sizes[i] == want) continue;
    qui_renderer::Font* fresh = qui_renderer::internal_load_font(&ctx->renderer, font->path, font->name, want,
                                                                 font->file_memory);
    if (!fresh) {
      // The loaded font still draws, at its old size.
      qlog::error("failed to load font: {} at {} px", font->name, want);
      ctx->failed_font_sizes[i] = want;
      continue;
    }
    ctx->failed_font_sizes[i] = 0;
    st.fonts[i] = fresh;
  }
}

// Starts from the unscaled defaults each time, so repeated calls do not multiply their scales. The
// loaded fonts stay as they are until update_fonts runs.
void set_ui_scale(Context* ctx, double scale) {
  Style& st = ctx->style;
  st.sizes = ctx->default_style.sizes;
  st.font_sizes = ctx->default_style.font_sizes;
  st.scale = scale;
  for (int32_t& s : st.sizes) {
    s = round_away(double(s) * scale);
    // Whatever rounds below 2 becomes 1, zero included, so a thin line does not vanish at a small
    // scale.
    if (s < 2) s = 1;
  }
  for (int& f : st.font_sizes) f = round_away(double(f) * scale);
}

Vec2i align_text(Context* ctx, Rect rect, std::string_view text, int32_t extra_width, Font_Id font_id,
                 Widget_Opts opts) {
  qui_renderer::Font* font = ctx->style.font(font_id);
  // The extra width counts as part of the text, which shifts centered and right-aligned text to
  // the left; left-aligned text ignores it.
  const float w = (font ? qui_renderer::measure_text_width(font, text) : 0.0f) + float(extra_width);
  const double ch = font ? font->character_height : 0.0;
  const double box = ch * ctx->style.line_height;
  // The line box is centered in the rect, with the baseline at 0.8 of its height. For a 12 pixel
  // font, line height 1.4 and a rect 26 high, the box is 16.8, so y is rect.y + 5 + 13.
  const int32_t y = rect.y + (rect.h - int32_t(box)) / 2 + int32_t(0.8 * box);
  int32_t x;
  if (opts.has(Widget_Opt::Text_Align_Center))
    x = rect.x + rect.w / 2 - int32_t(w / 2);
  else if (opts.has(Widget_Opt::Text_Align_Right))
    x = rect.x + rect.w - int32_t(w) - ctx->style.size(Size_Id::Padding_X);
  else
    x = rect.x + ctx->style.size(Size_Id::Padding_X);
  return {x, y};
}

void push_clip_rect(Context* ctx, Rect rect, bool intersect, Widget_Opts opts) {
  qui_renderer::Rounded_Corners corners = corners_from_options(opts);
  if (intersect && !ctx->clip_stack.empty()) {
    using RC = qui_renderer::Rounded_Corner;
    const Rect p = ctx->clip_stack.back();
    // A corner stays round only where the rect did not stick out of the parent.
    if (rect.x < p.x) corners.remove(RC::Top_Left), corners.remove(RC::Bottom_Left);
    if (rect.y < p.y) corners.remove(RC::Top_Left), corners.remove(RC::Top_Right);
    if (rect.x + rect.w > p.x + p.w) corners.remove(RC::Top_Right), corners.remove(RC::Bottom_Right);
    if (rect.y + rect.h > p.y + p.h) corners.remove(RC::Bottom_Left), corners.remove(RC::Bottom_Right);
    const int32_t x0 = std::max(rect.x, p.x), y0 = std::max(rect.y, p.y);
    // In a parent from x 0 to 100, a rect at x 80 with width 50 keeps 80 to 100. A rect wholly
    // outside gets a size of 0 rather than a negative one.
    const int32_t x1 = std::min(rect.x + rect.w, p.x + p.w), y1 = std::min(rect.y + rect.h, p.y + p.h);
    rect = {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  }
  // The rect is stored after clipping, so a nested push has to look at the top entry only.
  ctx->clip_stack.push_back(rect);
  const qui_renderer::Vec2 pos{float(rect.x), float(rect.y)}, size{float(rect.w), float(rect.h)};
  if (opts.has(Widget_Opt::No_Round_Corners))
    qui_renderer::_internal_add_clip_rect(&ctx->renderer, pos, size);
  else
    qui_renderer::_internal_add_clip_rect_rounded(&ctx->renderer, corners, false, pos, size,
                                                  corner_rounding(ctx, rect, opts));
}

// Undoes one push_clip_rect on both stacks; popping just one of them would leave later drawing cut
// to an area the context no longer knows.
void pop_clip_rect(Context* ctx) {
  qts::ensure(!ctx->clip_stack.empty(), "pop_clip_rect without a push");
  ctx->clip_stack.pop_back();
  qui_renderer::pop_draw_clip_rect(&ctx->renderer);
}

}  // namespace qui
