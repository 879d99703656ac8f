/*
 * Keeps icon registrations by name and draws icons from the atlas at the style's scale. Drawing
 * looks names up in texture_data, not in the registered PNG bytes. The state-aware functions pick
 * a tint and end in draw_icon, which does the centring and falls back to the placeholder.
 */
#include "qui/icons.h"

#include "qui/context.h"
#include "qui/draw.h"

namespace qui {

void register_icon(Context* ctx, std::string_view name, std::span<const uint8_t> png, Icon_Scale scale,
                   std::array<Color_Id, 3> colors, std::string_view layer2) {
  Icons& icons = ctx->icons;
  // Only the span is stored, so the PNG bytes must outlive the registration. Colours and second
  // layer are kept per name, not per scale, so the latest call decides them for both.
  icons.png_data[size_t(scale)].insert_or_assign(std::string(name), png);
  icons.colors.insert_or_assign(std::string(name), colors);
  if (layer2.empty())
    icons.layer2.erase(std::string(name));
  else
    icons.layer2.insert_or_assign(std::string(name), std::string(layer2));
}

namespace {

// The atlas entry of `name` at the style's scale (null when there is none)
// and the factor its size takes; nothing is copied, as icons draw every frame.
const Icon* find_icon(const Context* ctx, std::string_view name, double* factor) {
  // Above 1.0 the larger images are shrunk: scale 2.0 picks x250 with factor 0.8. Up to 1.0 the
  // x100 images take the scale itself as factor.
  const double scale = ctx->style.scale;
  const auto& map = ctx->icons.texture_data[size_t(scale > 1.0 ? Icon_Scale::x250 : Icon_Scale::x100)];
  auto it = map.find(name);
  *factor = scale > 1.0 ? scale / 2.5 : scale;
  return it == map.end() ? nullptr : &it->second;
}

std::array<int32_t, 2> scaled_size(const Icon& icon, double factor) {
  if (factor == 1.0) return icon.size;
  // The cast truncates: 16 pixels at factor 0.8 are 12.8 and become 12.
  return {int32_t(icon.size[0] * factor), int32_t(icon.size[1] * factor)};
}

}  // namespace

Icon get_icon(const Context* ctx, std::string_view name) {
  double factor = 1.0;
  const Icon* found = find_icon(ctx, name, &factor);
  if (found == nullptr) return {};
  Icon icon = *found;
  icon.size = scaled_size(icon, factor);
  return icon;
}

void draw_icon(Context* ctx, Rect rect, std::string_view name, Color tint) {
  static const Icon none{};
  double factor = 1.0;
  const Icon* icon = find_icon(ctx, name, &factor);
  if (icon == nullptr) {
    icon = find_icon(ctx, PLACEHOLDER_ICON, &factor);
    tint = PLACEHOLDER_TINT;
  }
  if (icon == nullptr) icon = &none;
  const std::array<int32_t, 2> size = scaled_size(*icon, factor);
  // Centres the icon in the rect: 24 wide in 40 starts 8 in. A larger icon sticks out on both
  // sides.
  const Rect r{rect.x + rect.w / 2 - size[0] / 2, rect.y + rect.h / 2 - size[1] / 2, size[0], size[1]};
  draw_texture(ctx, r, uint32_t(Texture_Id::Icons), tint, icon->uv1, icon->uv2);
}

namespace {

Color state_color(const Context* ctx, std::string_view name, Icon_State state) {
  // Locked is handled before the lookup because the array holds just three colours, indexed by the
  // other states.
  if (state == Icon_State::Locked) return ctx->style.colors[size_t(Color_Id::Dimmer)];
  auto it = ctx->icons.colors.find(name);
  const Color_Id id = it == ctx->icons.colors.end() ? Color_Id::Text : it->second[size_t(state)];
  return ctx->style.colors[size_t(id)];
}

}  // namespace

void draw_icon_state(Context* ctx, Rect rect, std::string_view name, Icon_State state) {
  draw_icon(ctx, rect, name, state_color(ctx, name, state));
}

void draw_widget_icon(Context* ctx, uint64_t id, Rect rect, std::string_view name, Widget_Opts opts) {
  // Locked wins over active, and active over hover. An id of 0 matches neither, even while
  // active_id or hover_id is 0.
  Icon_State state = Icon_State::Normal;
  if (opts.has(Widget_Opt::No_Interact))
    state = Icon_State::Locked;
  else if (id != 0 && id == ctx->active_id)
    state = Icon_State::Active;
  else if (id != 0 && id == ctx->hover_id)
    state = Icon_State::Hover;
  // Both layers take the state colour of the icon itself.
  const Color tint = state_color(ctx, name, state);
  draw_icon(ctx, rect, name, tint);
  auto it = ctx->icons.layer2.find(name);
  // Drawn second in the same rect, so it lies over the first layer.
  if (it != ctx->icons.layer2.end()) draw_icon(ctx, rect, it->second, tint);
}

}  // namespace qui
