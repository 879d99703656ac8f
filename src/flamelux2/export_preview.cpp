/*
 * Shows an exported image inside the UI, frame by frame, with the channels and blend mode the user
 * chose. Each call of `ui_export_preview` works out the frame's file name, has `load` read the
 * file and upload one layer into a source texture, has `export_preview_convert` turn that into an
 * RGBA8 display texture on the GPU, and then draws the display texture. `Export_Preview_State`
 * carries the held file, both textures and the current frame from one call to the next. The
 * conversion needs both textures and the shared `simulator_context`, so loading comes first. Image
 * rectangles are handed on through the layout queue: one function queues a rectangle and the next
 * `layout_next` or widget takes it.
 */
#include "flamelux2/export_preview.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/startup.h"
#include "gl/gl.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qts/hash.h"
#include "qts/runtime.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/renderer/backend.h"
#include "qui/renderer/renderer.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

namespace sim = flamelux_simulator;
using qui::Rect;

namespace {

// Integer node parameters are reals: halves away from zero, then kept in
// range of the 32-bit sizes the layout works in.
int32_t rounded(double value) {
  // 2.5 gives 3 and -2.5 gives -3. The clamp comes before the cast because converting an
  // out-of-range double to int32_t is undefined.
  const double r = std::round(value);
  // Only a NaN differs from itself. It passes through `std::clamp` unchanged, so it has to be
  // caught before the cast.
  if (!(r == r)) return 0;
  return int32_t(std::clamp(r, -2147483648.0, 2147483647.0));
}

// For sizes and counts that are later divisors: a grid or sheet size of 0 becomes 1.
int32_t at_least_1(int32_t v) { return std::max(v, 1); }

std::string_view file_format_name(nodes::Exported_Image_File_Type type) {
  switch (type) {
    case nodes::Exported_Image_File_Type::Png: return "PNG";
    case nodes::Exported_Image_File_Type::Tga: return "TGA";
    case nodes::Exported_Image_File_Type::Exr: return "EXR";
  }
  return "PNG";
}

std::string_view image_format_name(qam::Image_Format format) {
  // Indexed by the enum's value, so the order must match `qam::Image_Format`. An entry missing at
  // the end would compile and give an empty name.
  static constexpr std::string_view NAMES[qam::IMAGE_FORMAT_COUNT] = {
      "SRGB",       "SRGBA",        "R_UNORM8", "RG_UNORM8", "RGB_UNORM8", "RGBA_UNORM8", "R_UNORM16", "RG_UNORM16",
      "RGB_UNORM16", "RGBA_UNORM16", "R_F16",    "RG_F16",    "RGB_F16",    "RGBA_F16",    "R_F32",     "RG_F32",
      "RGB_F32",    "RGBA_F32",     "R_U8",     "RG_U8",     "RGB_U8",     "RGBA_U8",     "R_U16",     "RG_U16",
      "RGB_U16",    "RGBA_U16",     "R_U32",    "RG_U32",    "RGB_U32",    "RGBA_U32"};
  const size_t i = size_t(format);
  return i < qam::IMAGE_FORMAT_COUNT ? NAMES[i] : std::string_view("unknown");
}

// Decides how the source is converted: `export_preview_convert` treats the formats listed here as
// linear and the others as gamma compressed.
bool is_float_format(sim::Internal_Texture_Format f) {
  using F = sim::Internal_Texture_Format;
  switch (f) {
    case F::R16F: case F::RG16F: case F::RGB16F: case F::RGBA16F:
    case F::R32F: case F::RG32F: case F::RGB32F: case F::RGBA32F:
      return true;
    default:
      return false;
  }
}

// The text after the last "/", a trailing "/" ignored; "." for nothing.
std::string_view last_path_element(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // "out/run/a.png" gives "a.png" and "out/run/" gives "run". For "/" the loop above has already
  // removed everything, which leaves the ".".
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path.empty() ? std::string_view(".") : path;
}

void delete_chain(sim::Texture_Swap_Chain& chain) {
  // A zero handle means no chain was made yet, as before the first picture.
  if (chain.current_handle != 0) sim::delete_texture_chain(chain);
}

// The pointer is cleared as well, because `load` takes a null resource as the sign to read again.
// Calling it twice does no harm.
void dispose_resource(qui::Context* ctx, Export_Preview_State* state) {
  if (state->resource != nullptr) qam::dispose(ctx->qam_ctx, state->resource);
  state->resource = nullptr;
}

// One row of the UI's height with an attention icon, in the next cell.
void attention_line(qui::Context* ctx, std::string_view text) {
  // The line gets a layout of its own inside one cell of the caller's, so its row settings end
  // with `pop_layout`.
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const qui::Unit widths[] = {qui::Unit(0)};
  const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, widths, heights, true);
  qui::label(ctx, text, "attention_small");
  qui::pop_layout(ctx);
}

void draw_chain(qui::Context* ctx, Rect rect, const sim::Texture_Swap_Chain& chain, std::array<double, 2> uv0,
                std::array<double, 2> uv1) {
  // Nothing is drawn until a first layer has been loaded. `uv0` and `uv1` pick the part of the
  // texture to show, from {0, 0} to {1, 1} for the whole.
  if (chain.current_handle == 0) return;
  qui_renderer::Renderer* R = &ctx->renderer;
  const qui_renderer::Texture_Id id = R->backend->texture_link(R->ctx, uintptr_t(chain.current_handle)).id;
  qui::draw_texture(ctx, rect, id, {255, 255, 255, 255}, uv0, uv1);
}

qui::Color with_alpha(qui::Color c, double factor) {
  // The factor must lie in 0 to 1 for the result to fit a byte. The fraction is dropped: 255 at
  // 0.3 gives 76, and that at 0.2 gives 15.
  c.a = uint8_t(double(c.a) * factor);
  return c;
}

// Reads the shown frame's file when it is not the one held (by reload key
// and output row), waits for it, and makes the textures of its layer.
void load(qui::Context* ctx, Export_Preview_State* state, nodes::Node_Render* node, const std::string& file_name) {
  // Only a held resource can be reused. After a failed read it is null, so the file is tried again
  // at the next call and appears once it can be read.
  if (state->resource != nullptr) {
    // The finish time is part of the key, so a new export that overwrites the same file name is
    // read again.
    const uint64_t key = export_preview_reload_key(file_name, export_finished_time);
    const uint64_t old_key = state->loaded_key;
    const int64_t old_row = state->loaded_row;
    state->loaded_key = key;
    state->loaded_row = node->export_preview_idx;
    // The row is compared too, since one file can hold several layers and another row then needs
    // another layer though the name is the same.
    if (key == old_key && node->export_preview_idx == old_row) return;
  }
  // Only the file's data goes here. The textures stay until a usable layer is found further down.
  dispose_resource(ctx, state);
  state->unhandled_format = false;
  if (file_name.empty()) return;
  qam::Resource* resource =
      qam::read_file(ctx->qam_ctx, file_name, file_format_name(node->file_type), qam::READ_FLAG_GPU);
  if (resource == nullptr) return;
  state->resource = resource;
  // The key of the file now held, so that the next frame keeps it instead
  // of reading it a second time.
  state->loaded_key = export_preview_reload_key(file_name, export_finished_time);
  state->loaded_row = node->export_preview_idx;
  // Blocks until the read ends, so the layers below are complete. A failed read is dropped, which
  // makes the next call try again.
  if (qam::resource_wait(resource) != qam::Status::COMPLETED) {
    dispose_resource(ctx, state);
    return;
  }
  const auto* image = static_cast<const qam::Image*>(qam::resource_object(resource));
  if (image == nullptr) return;
  const qam::Image_Layer* layer = nullptr;
  // A lone layer is taken whatever its name. Among several, the one named like the selected row's
  // destination is used, and without rows none is chosen.
  if (image->layers.size() == 1) {
    layer = image->layers[0];
  } else if (!node->rows.empty()) {
    // The selected index may lie outside the rows, so it is clamped: with 3 rows, an index of 7
    // takes row 2.
    const int64_t row = std::clamp<int64_t>(node->export_preview_idx, 0, int64_t(node->rows.size()) - 1);
    const std::string& name = node->rows[size_t(row)]->dst.name;
    for (const qam::Image_Layer* l : image->layers)
      if (l->name == name) {
        layer = l;
        break;
      }
  }
  if (layer == nullptr) return;  // the previous picture stays
  const std::optional<sim::Internal_Texture_Format> internal = export_preview_texture_format(layer->format);
  if (!internal || layer->size.width == 0 || layer->size.height == 0) {
    // Kept, so the same file is not read again every frame; the failure
    // line shows in place of the picture.
    if (!internal) qlog::error("Unhandled qam.Image_Layer format {}", image_format_name(layer->format));
    state->unhandled_format = true;
    return;
  }
  // The old pair is deleted only now that the new layer's format and size are known to be usable,
  // so the early return for a missing layer still leaves a picture to draw.
  delete_chain(state->source);
  delete_chain(state->display);
  const int32_t w = int32_t(layer->size.width), h = int32_t(layer->size.height);
  // The source keeps the layer's own format, while the display texture is RGBA8 for every source
  // because it is written by the conversion and drawn by the UI. Both have the layer's size, so
  // one pixel maps to one pixel.
  state->source = sim::make_texture_chain(sim::Swap_Chain_Size::Single, sim::Texture_Name::External, *internal, w, h,
                                          0, false, sim::Texture_Addressing_Mode::Clamp);
  state->display = sim::make_texture_chain(sim::Swap_Chain_Size::Single, sim::Texture_Name::External,
                                           sim::Internal_Texture_Format::RGBA8, w, h, 0, true,
                                           sim::Texture_Addressing_Mode::Clamp);
  sim::texture_chain_upload(*simulator_context, state->source, 0, w, h, 0, layer->pixels.data());
}

}  // namespace

// Runs the compute program that writes the display texture from the source texture. Both handles
// must be nonzero, which the caller checks. It runs at each drawn picture, so a change of channel
// mask, background or blend mode shows without reading the file again.
void export_preview_convert(qui::Context* ctx, Export_Preview_State* state, const nodes::Node_Render& node) {
  using P = sim::Program_Type;
  sim::Context& sc = *simulator_context;
  const bool gamma = !is_float_format(state->source.internal);
  const qui::Color bg = ctx->style.color(qui::Color_Id::Background);
  // Bytes become 0 to 1, and for a gamma compressed source they are also raised to 2.2: 128
  // becomes 0.502 and then about 0.22.
  std::array<float, 3> bg_color{float(bg.r) / 255.0f, float(bg.g) / 255.0f, float(bg.b) / 255.0f};
  if (gamma)
    for (float& c : bg_color) c = std::pow(c, 2.2f);
  const sim::Handle source = state->source.current_handle, display = state->display.current_handle;
  // The context remembers what is bound to each unit. The record must change together with the GL
  // binding, or a later comparison would skip a bind that is needed.
  if (sc.current_texture_unit_handle[0] != source) {
    gl::api.BindTextureUnit(0, source);
    sc.current_texture_unit_handle[0] = source;
  }
  if (sc.current_image_unit_handle[0] != display) {
    gl::api.BindImageTexture(0, display, 0, GL_TRUE, 0, GL_WRITE_ONLY, sim::gl_internal_format(state->display.internal));
    sc.current_image_unit_handle[0] = display;
  }
  sim::set_uniform_ivec2(sc, P::Export_Preview, "size", {int32_t(state->display.w()), int32_t(state->display.h())});
  sim::set_uniform_ivec4(sc, P::Export_Preview, "channels", export_preview_channels(state->channel_mask));
  sim::set_uniform_vec3(sc, P::Export_Preview, "bg_color", bg_color);
  sim::set_uniform_bool(sc, P::Export_Preview, "is_gamma_compressed", gamma);
  sim::set_uniform_bool(sc, P::Export_Preview, "straight_alpha",
                        node.render.common.blend_mode == sim::Blend_Mode::Straight_Alpha);
  sim::dispatch(sc, P::Export_Preview, {state->display.w(), state->display.h(), 0}, true);
}

namespace {

// Draws the whole sheet on the left, where a frame can be picked, and the shown frame enlarged on
// the right. Both are cut from the same display texture.
void draw_flipbook(qui::Context* ctx, Export_Preview_State* state, nodes::Node_Render* node,
                   const Export_Preview_Layout& layout, int64_t count, int64_t shown) {
  qui::Style& st = ctx->style;
  const std::array<int32_t, 2> grid = layout.grid;
  // The divider is made transparent so that the split between the halves leaves no visible line.
  qui::push_color(ctx, qui::Color_Id::Divider, {0, 0, 0, 0});
  qui::draggable(ctx, "#frame_preview_split", false, nullptr, false, 0.5);
  qui::pop_color(ctx);

  // Half the padding is taken from each side of the split, so the two halves end up one full
  // padding apart.
  const int32_t g = st.size(qui::Size_Id::Padding_X) / 2;
  Rect left = qui::layout_next(ctx);
  left.w -= g;
  // The narrowed half goes back into the queue, where `fit_preview_image_rect` takes it as its
  // cell and queues the image's rectangle in turn. The selector widget then takes that one, so its
  // clickable area is exactly the image.
  qui::layout_queue_rect(ctx, left);
  fit_preview_image_rect(ctx, *node, layout.sheet);
  const qui::Next_Widget selector = qui::next_widget(ctx, "#frame_selector", {});
  const Rect S = selector.rect;
  draw_chain(ctx, S, state->display, {0, 0}, {1, 1});

  qui::push_size(ctx, qui::Size_Id::Padding_X, qui::Unit(4));
  // Numbers are left out when the cells are too narrow to hold them legibly.
  if (S.w / grid[0] > qui::resolve_unit(ctx, qui::Unit(20))) {
    const int32_t t = qui::resolve_unit(ctx, qui::Unit(16));
    // In a mode other than flipbook the count comes from the node's frame number and can exceed
    // the grid, so numbering stops at the last cell.
    const int64_t numbered = std::min<int64_t>(count, int64_t(grid[0]) * grid[1]);
    for (int64_t n = 0; n < numbered; n++) {
      const Rect C = flipbook_cell_rect(S, grid, n);
      qui::draw_text_clipped(ctx, {C.x, C.y + C.h - t, C.w, t}, fmt::format("{}", n), st.color(qui::Color_Id::Text),
                             qui::Font_Id::Font_Small_Bold, {qui::Widget_Opt::Text_Align_Right});
    }
  }
  qui::pop_size(ctx);

  const bool hovered = ctx->hover_id == selector.id;
  qui::Color c = st.color(qui::Color_Id::Text);
  if (!hovered) c = with_alpha(c, 0.3);
  const Rect shown_cell = flipbook_cell_rect(S, grid, shown);
  qui::draw_rect(ctx, shown_cell, with_alpha(c, 0.2));
  qui::draw_rect_outline(ctx, shown_cell, c);

  if (hovered) {
    // A sheet drawn narrower (or lower) than its column (row) count has
    // cells under a pixel: they count as one.
    const int32_t cw = std::max(S.w / grid[0], 1), ch = std::max(S.h / grid[1], 1);
    const qui::Vec2i m = ctx->io.mouse_pos;
    // With the sheet at x 10 and cells 40 wide, a mouse at x 130 is in column 3. On a grid of 4
    // columns, row 1 and column 3 make frame 7.
    const int64_t column = (m[0] - S.x) / cw, row = (m[1] - S.y) / ch;
    const int64_t index = row * grid[0] + column;
    const Rect H = flipbook_cell_rect(S, grid, index);
    const qui::Color accent = st.color(qui::Color_Id::Accent);
    qui::draw_rect(ctx, H, with_alpha(accent, 0.2));
    qui::draw_rect_outline(ctx, H, accent);
    // Holding the button and moving over the sheet keeps changing the frame. `shown` was fixed by
    // the caller, so the new frame is drawn at the next call.
    if (ctx->active_id == selector.id && qui::is_mouse_over(ctx, S)) state->current_frame = index;
  }

  Rect right = qui::layout_next(ctx);
  right.x += g;
  right.w -= g;
  qui::layout_queue_rect(ctx, right);
  fit_preview_image_rect(ctx, *node, layout.cell);
  const Rect big = qui::layout_next(ctx);
  // Frame 5 of a 4 by 2 grid is column 1, row 1, so its texture part runs from {0.25, 0.5} to
  // {0.5, 1}.
  const int64_t col = shown % grid[0], row = shown / grid[0];
  draw_chain(ctx, big, state->display, {double(col) / grid[0], double(row) / grid[1]},
             {double(col + 1) / grid[0], double(row + 1) / grid[1]});
}

// The preview's commands: play and pause, once a press (pressed twice it
// ends where it began), and when it is not toggled, the frame steps, every
// press in the order pressed.
void handle_commands(qui::Context* ctx, Export_Preview_State* state, const nodes::Node_Render& node) {
  const int64_t count = export_preview_frame_count(node);
  if (const int presses = qui::consume_shortcut_presses(ctx, "pause"); presses > 0) {
    if (presses % 2 == 1) state->playing = !state->playing;
    return;
  }
  // Stepping by hand also stops playback, so the chosen frame stays.
  auto apply = [&](int64_t frame) {
    state->current_frame = frame;
    state->playing = false;
  };
  static constexpr std::string_view STEPS[] = {"previous-export-frame", "next-export-frame", "first-export-frame",
                                               "last-export-frame"};
  // Takes one press per turn until a negative index says none is left. Each step starts from the
  // frame the one before it set, so two presses of next move two frames.
  for (int which; (which = qui::consume_first_shortcut(ctx, STEPS)) >= 0;) {
    if (which == 0) {
      apply(std::max<int64_t>(state->current_frame - 1, 0));
    } else if (which == 1) {
      // Stops at the last frame. With no frames `f` is -1 and the press is used up without effect.
      const int64_t f = std::min(state->current_frame + 1, count - 1);
      if (f >= 0) apply(f);
    } else if (which == 2) {
      apply(0);
    } else if (count - 1 >= 0) {
      apply(count - 1);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- values

Export_Preview_Layout export_preview_layout(const nodes::Node_Render& node) {
  const nodes::Node_Export2_Image_Sizes& s = node.cached_sizes;
  Export_Preview_Layout l;
  // Both grid counts are at least 1 because the cell size below and the drawing code divide by
  // them.
  l.grid = {at_least_1(rounded(s.flipbook_col_row[0].value)), at_least_1(rounded(s.flipbook_col_row[1].value))};
  l.sheet = {at_least_1(rounded(s.flipbook_size.w.value)), at_least_1(rounded(s.flipbook_size.h.value))};
  l.sprite = {at_least_1(rounded(s.sprite_size.w.value)), at_least_1(rounded(s.sprite_size.h.value))};
  // In a sequence each file holds one sprite, so the cell is the sprite. Otherwise it is the sheet
  // divided by the grid, remainder dropped: 1024 by 512 on 4 by 2 gives 256 by 256.
  if (node.export_mode == nodes::Export_Image_Mode::Sequence)
    l.cell = l.sprite;
  else
    l.cell = {at_least_1(l.sheet[0] / l.grid[0]), at_least_1(l.sheet[1] / l.grid[1])};
  return l;
}

int64_t export_preview_frame_count(const nodes::Node_Render& node) {
  const nodes::Node_Export2_Image_Sizes& s = node.cached_sizes;
  // The factors are widened before the product, which could overflow 32 bits. Unlike the layout's
  // grid they are not raised to 1, so an empty grid has no frames.
  const int64_t count =
      node.export_mode == nodes::Export_Image_Mode::Flipbook
          ? int64_t(rounded(s.flipbook_col_row[0].value)) * int64_t(rounded(s.flipbook_col_row[1].value))
          : int64_t(rounded(node.unbounded_num_frames.value));
  return std::max<int64_t>(count, 0);
}

uint64_t export_preview_reload_key(std::string_view file_name, double finished_time) {
  // The name's hash seeds the hash of the time's raw bytes, so a change in either one changes the
  // key.
  const uint64_t h = qts::fnv64(file_name);
  return qts::fnv64(&finished_time, sizeof finished_time, h);
}

std::array<int32_t, 4> export_preview_channels(uint32_t channel_mask) {
  // Bits 0 to 3 stand for the four channels, and higher bits are ignored. In the result, -1 marks
  // a channel that is off.
  const uint32_t m = channel_mask & 15u;
  // True when exactly one bit is set. That channel is then repeated in the first three places to
  // show as grey: mask 4 gives {2, 2, 2, -1}, while mask 7 gives {0, 1, 2, -1}.
  if (m != 0 && (m & (m - 1)) == 0) {
    const int32_t i = int32_t(std::countr_zero(m));
    return {i, i, i, -1};
  }
  std::array<int32_t, 4> out{};
  for (int32_t k = 0; k < 4; k++) out[size_t(k)] = (m >> k) & 1u ? k : -1;
  return out;
}

std::optional<sim::Internal_Texture_Format> export_preview_texture_format(qam::Image_Format format) {
  using I = qam::Image_Format;
  using F = sim::Internal_Texture_Format;
  // sRGB layers use the plain 8-bit formats, so sampling does not decode them and the conversion
  // is told they are gamma compressed. A format not listed, such as the 16-bit and integer ones,
  // makes `load` log an error and show the failure line.
  switch (format) {
    case I::SRGB: case I::RGB_UNORM8: return F::RGB8;
    case I::SRGBA: case I::RGBA_UNORM8: return F::RGBA8;
    case I::R_UNORM8: return F::R8;
    case I::RG_UNORM8: return F::RG8;
    case I::R_F16: return F::R16F;
    case I::RG_F16: return F::RG16F;
    case I::RGB_F16: return F::RGB16F;
    case I::RGBA_F16: return F::RGBA16F;
    case I::R_F32: return F::R32F;
    case I::RG_F32: return F::RG32F;
    case I::RGB_F32: return F::RGB32F;
    case I::RGBA_F32: return F::RGBA32F;
    default: return std::nullopt;
  }
}

Rect flipbook_cell_rect(Rect rect, std::array<int32_t, 2> grid, int64_t n) {
  const int32_t cols = std::max(grid[0], 1), rows = std::max(grid[1], 1);
  // The cell size stays fractional until the end so that rounding does not add up over the
  // columns. A width of 10 in 4 columns gives 2.5, with cells at 0, 2, 5 and 7, each 2 wide.
  const double cw = double(rect.w) / cols, ch = double(rect.h) / rows;
  const int64_t col = n % cols, row = n / cols;
  return {rect.x + int32_t(std::trunc(double(col) * cw)), rect.y + int32_t(std::trunc(double(row) * ch)),
          int32_t(std::trunc(cw)), int32_t(std::trunc(ch))};
}

void fit_preview_image_rect(qui::Context* ctx, const nodes::Node_Render& node, std::array<int32_t, 2> size) {
  // Takes one cell from the layout and queues the centered image rectangle in its place, so the
  // caller must take that rectangle next.
  const Rect cell = qui::layout_next(ctx);
  // Fitting uses a scale so large that the limits below shrink the image to the cell. The
  // multiplier is otherwise a percentage, so 100 means a scale of 1.
  double scale = node.scale_to_fit ? 10000.0 : node.display_scale_multiplier * 0.01;
  if (!(scale >= 0)) scale = 0;  // a multiplier that is not a number draws nothing
  // The upper limit keeps the product within int64_t, whatever the multiplier.
  auto scaled = [&](int32_t v) { return int64_t(std::clamp(std::trunc(double(v) * scale), 0.0, 1e15)); };
  int64_t sw = scaled(size[0]), sh = scaled(size[1]);
  const double aspect = double(std::max<int64_t>(sw, 1)) / double(std::max<int64_t>(sh, 1));
  // Width is limited first, then height, with the aspect kept. A 200 by 100 image fitted into a
  // 300 by 300 cell becomes 300 by 150 and sits 75 below the top.
  if (sw > cell.w) sw = cell.w, sh = int64_t(std::trunc(double(cell.w) / aspect));
  if (sh > cell.h) sw = int64_t(std::trunc(aspect * double(cell.h))), sh = cell.h;
  const int32_t w = int32_t(sw), h = int32_t(sh);
  qui::layout_queue_rect(ctx, {cell.x + (cell.w - w) / 2, cell.y + (cell.h - h) / 2, w, h});
}

// ---------------------------------------------------------------- the player

void ui_export_preview(qui::Context* ctx, Export_Preview_State* state, nodes::Node_Render* node) {
  // Read before any layout call here, since those may replace the last rectangle. It is the area
  // in which the wheel zooms.
  const Rect area = ctx->last_rect;
  // Sizes that are all zero bytes count as not yet filled in, and the node's present sizes are
  // used. This must precede the layout and the frame count, which both read the cached ones.
  if (std::all_of(reinterpret_cast<const uint8_t*>(&node->cached_sizes),
                  reinterpret_cast<const uint8_t*>(&node->cached_sizes) + sizeof node->cached_sizes,
                  [](uint8_t b) { return b == 0; }))
    node->cached_sizes = node->sizes;
  const Export_Preview_Layout layout = export_preview_layout(*node);

  const int32_t wheel = ctx->io.scroll_delta[1];
  // Each wheel unit changes the zoom by half a percent of its value: 20 units take 100 to 110. It
  // has no visible effect while the image is scaled to fit.
  if (wheel != 0 && qui::is_mouse_over(ctx, area))
    node->display_scale_multiplier = std::clamp(node->display_scale_multiplier * (1.0 + 0.005 * wheel), 0.1, 500.0);

  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font_Small));
  const int64_t count = export_preview_frame_count(*node);
  // Limits only the frame drawn, for instance after the frame count has shrunk. The state's own
  // frame number is left as it is.
  const int64_t shown = std::min(std::max<int64_t>(state->current_frame, 0), count - 1);

  const qui::Unit full[] = {qui::Unit(0)};
  qui::layout_row(ctx, full, full, true);
  qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, qui::Unit(qui::Size_Id::Padding_Y));
  qui::push_size(ctx, qui::Size_Id::Content_Padding_X, qui::Unit(qui::Size_Id::Padding_X));
  const Rect cell = qui::layout_next(ctx);
  const uint64_t panel_id = qui::get_id(ctx, "#export_preview_panel");
  qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, panel_id), panel_id, cell, {qui::Widget_Opt::No_Round_Corners});
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  qui::layout_row(ctx, full, full, true);

  // Nothing is read while an export runs, so a file still being written is not loaded.
  if (export_state.running) {
    attention_line(ctx, "Waiting for export to finish...");
  } else {
    const std::string file_name = get_export_filename(node, shown, node->export_preview_idx);
    load(ctx, state, node, file_name);
    const bool picture = state->resource != nullptr && !state->unhandled_format;
    // The handles are checked apart from `picture`, because a file can be held though no layer in
    // it matched and no texture was ever made.
    if (picture && state->source.current_handle != 0 && state->display.current_handle != 0)
      export_preview_convert(ctx, state, *node);
    if (!picture) {
      attention_line(ctx, fmt::format(" Could not load image file '{}'", last_path_element(file_name)));
    } else if (node->export_mode == nodes::Export_Image_Mode::Sequence) {
      fit_preview_image_rect(ctx, *node, layout.cell);
      draw_chain(ctx, qui::layout_next(ctx), state->display, {0, 0}, {1, 1});
    } else {
      draw_flipbook(ctx, state, node, layout, count, shown);
    }
  }

  // Handled after drawing, so a step or a pause takes effect at the next call.
  handle_commands(ctx, state, *node);
  qui::end_panel(ctx, {qui::Widget_Opt::No_Round_Corners});
  qui::pop_font(ctx);
}

// Gives up the file and both textures. With no resource held, a later `ui_export_preview` reads
// the file afresh.
void release_export_preview(qui::Context* ctx, Export_Preview_State* state) {
  dispose_resource(ctx, state);
  state->loaded_key = 0;
  state->unhandled_format = false;
  delete_chain(state->source);
  delete_chain(state->display);
}

}  // namespace flamelux2
