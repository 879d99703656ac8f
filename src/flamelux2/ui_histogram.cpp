/*
 * Draws an interactive histogram of one simulated quantity and fills its picture with two compute
 * passes, one that counts voxels into bins and one that paints the bins. The 400 counters and the
 * zoom of all four quantities sit in one shared state object, while the picture and its "Log Y"
 * flag are kept per quantity. ui_histogram_with reads the mouse first, derives the bin widths from
 * the zoom, queues the picture and its ticks for drawing, and runs the GPU passes last. The
 * picture drawn in a frame still shows that frame's paint, because the UI samples the texture
 * later.
 */
#include "flamelux2/ui_histogram.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "flamelux2/export_state.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/startup.h"
#include "gl/gl.h"
#include "qui/common.h"
#include "qui/context.h"
#include "qui/draw.h"
#include "qui/finalizers.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/renderer.h"
#include "qui/widgets.h"

namespace flamelux2 {

namespace {

namespace qr = qui_renderer;
namespace fs = flamelux_simulator;
namespace qp = quorvane_profiler;
using qui::Color_Id;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using qui::Widget_Opt;
using qui::Widget_Opts;

// The label separates the retained state of one quantity from that of the others, and the width is
// that of one bin at zoom exponent 0. With 100 bins, density spans 0 to 1 and temperature 0 to
// 10000.
struct Quantity {
  std::string_view id_label;
  double base_bin_width;
};
constexpr Quantity QUANTITIES[HISTOGRAM_QUANTITIES] = {
    {"#density", 0.01}, {"#temperature", 100.0}, {"#fuel", 0.01}, {"#flames", 0.01}};

bool known_quantity(int quantity) { return quantity >= 0 && quantity < HISTOGRAM_QUANTITIES; }

// The floor keeps the zoom above zero, since both axes divide by it. Exponent 0 gives 1, and
// exponent -4 gives 0.001 instead of 0.0001.
double zoom_of(double exponent) { return std::max(std::pow(10.0, exponent), 0.001); }

// The counters' buffer is made by the first GPU pass, so that a UI without
// the simulator (a headless one included) makes no GL call.
Histogram_Context* histogram_context(qui::Context* ui) {
  auto [state, found] =
      qui::get_state_object_by_id<Histogram_Context>(ui, qui::get_id(ui, "#ctx"), qui::finalize_gl_buffer);
  (void)found;
  return state;
}

void make_counters(Histogram_Context* hc) {
  gl::api.GenBuffers(1, &hc->buffer);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, hc->buffer);
  // 4 quantities x 100 bins x 4 bytes make 1600 bytes. The null pointer leaves them undefined, so
  // the clear below has to follow; its own null pointer means fill with zeros.
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, HISTOGRAM_QUANTITIES * HISTOGRAM_BINS * sizeof(uint32_t), nullptr,
                     GL_STATIC_DRAW);
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
}

Histogram_Preview* histogram_preview(qui::Context* ui) {
  auto [state, found] =
      qui::get_state_object_by_id<Histogram_Preview>(ui, qui::get_id(ui, "#hist"), qui::finalize_texture);
  // Runs once for as long as the state is kept. If no texture comes back it is not asked for
  // again, so users of the pointer test it for null.
  if (!found) {
    const qr::Image image{HISTOGRAM_WIDTH, HISTOGRAM_HEIGHT, qr::Channel_Kind::RGBA, {}};
    state->texture =
        ui->renderer.backend
            ->texture_create(ui->renderer.ctx, image, qr::Texture_Filter::NEAREST, qr::Texture_Wrap::CLAMP, "")
            .texture;
    state->log_y = true;
  }
  return state;
}

// The picture, then the reset button and "Log Y" beside it.
Rect layout_and_interaction(qui::Context* ui, Histogram_Context* hc, Histogram_Preview* preview, int k) {
  const Rect cell = qui::layout_next(ui);
  // This layout is still pushed on return; ui_histogram_with pops it after adding the rows below
  // the picture.
  qui::push_layout(ui, cell, {0, 0});
  const Unit columns[] = {Unit(HISTOGRAM_WIDTH), Unit(100)};
  qui::layout_row(ui, columns, {}, false);

  // Left column: the picture is a widget the mouse drags to zoom.
  qui::push_layout(ui, qui::layout_next(ui), {0, 0});
  const qui::Layout& left = qui::current_layout(ui);
  const Rect preview_rect{left.body.x + left.position[0], left.body.y + left.position[1],
                          qui::resolve_unit(ui, Unit(HISTOGRAM_WIDTH)), qui::resolve_unit(ui, Unit(HISTOGRAM_HEIGHT))};
  qui::layout_queue_rect(ui, preview_rect);
  const qui::Next_Widget w = qui::next_widget(ui, "#preview", {});
  std::array<double, 2>& view = hc->view[size_t(k)];
  if (ui->active_id == w.id) {
    qui::Io& io = ui->io;
    // A drag of 100 pixels adds 0.1 to the exponent, a zoom of about 1.26; 1000 pixels make it
    // tenfold. `view` refers into the shared context, so the new value already counts in this
    // frame.
    view[0] += double(io.mouse_delta[0]) * 0.001;
    view[1] += double(io.mouse_delta[1]) * 0.001;
    // An endless drag: the pointer stays where the drag began.
    if (!io.use_mouse_compatibility_mode) {
      io.mouse_cursor = qui::Mouse_Cursor::None;
      // The UI's own pointer position is moved only when the platform reports that the real
      // pointer was, so the two do not drift apart.
      if (io.set_mouse_pos != nullptr && io.set_mouse_pos(io.udata, io.mouse_pressed_pos))
        io.mouse_pos = io.mouse_pressed_pos;
    }
  }
  qui::pop_layout(ui);

  // Right column: reset and "Log Y", stacked without spacing.
  qui::push_layout(ui, qui::layout_next(ui), {0, 0});
  qui::push_size(ui, Size_Id::Spacing_Y, Unit(0));
  const Unit reset_width[] = {Unit(22)};
  qui::layout_row(ui, reset_width, {}, false);
  Widget_Opts reset_opts{Widget_Opt::Text_Align_Center, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor};
  // With nothing to restore the button takes no input. The test is for exact zeros, which a reset
  // stores; a drag back to the start may leave a tiny remainder, and the button then stays active.
  if (view[0] == 0 && view[1] == 0 && preview->log_y) reset_opts.add(Widget_Opt::No_Interact);
  if (qui::button(ui, "##reset", "reset", reset_opts).has(qui::Widget_Result_Flag::Submit)) {
    view = {0, 0};
    preview->log_y = true;
  }
  const Unit rest[] = {Unit(0)};
  qui::layout_row(ui, rest, {}, true);
  Rect box = qui::layout_next(ui);
  box.x += qui::resolve_unit(ui, Unit(4));
  qui::layout_queue_rect(ui, box);
  qui::checkbox(ui, "Log Y", &preview->log_y, {Widget_Opt::Hand_Cursor});
  qui::pop_size(ui);
  qui::pop_layout(ui);
  return preview_rect;
}

void draw_ticks(qui::Context* ui, Rect r, double bin_width) {
  const qui::Color dim = ui->style.color(Color_Id::Dimmer);
  qui::push_size(ui, Size_Id::Padding_X, Unit(5));
  const int32_t t = qui::resolve_unit(ui, Unit(1));
  const int32_t minor = qui::resolve_unit(ui, Unit(3)), major = qui::resolve_unit(ui, Unit(6));
  const int32_t label_h = qui::resolve_unit(ui, Unit(20)), label_w = qui::resolve_unit(ui, Unit(1000));
  // The axis starts at value 0 on the picture's left edge, so tick i stands for the value i *
  // step.
  const Histogram_Ticks ticks = histogram_ticks(bin_width, double(r.w), double(t));
  const int32_t bottom = r.y + r.h;
  double x = r.x;
  // The position is summed as a double and cut to a pixel for each tick, so the rounding does not
  // add up along the axis. Stopping one tick width early keeps the last tick inside the picture.
  for (int64_t i = 0; x < double(r.x + r.w - t); ++i, x += ticks.pixels_per_tick) {
    const bool is_major = i % ticks.period == 0;
    const int32_t len = is_major ? major : minor;
    const int32_t xi = int32_t(x);
    qui::draw_rect(ui, {xi, bottom - len, t, len}, dim);
    if (is_major)
      qui::draw_text_clipped(ui, {xi - label_w / 2, bottom, label_w, label_h},
                             histogram_tick_label(double(i) * ticks.step), dim, qui::Font_Id::Font_Small,
                             {Widget_Opt::Text_Align_Center});
  }
  qui::pop_size(ui);
}

// Counts every voxel once per simulation step, then paints quantity k.
void gpu_passes(qui::Context* ui, Histogram_Context* hc, Histogram_Preview* preview, int k, double range_min,
                double range_max, const std::array<double, HISTOGRAM_QUANTITIES>& widths, const Histogram_Gpu& gpu) {
  // These three cases skip both passes and leave the picture as it was. A step in progress skips
  // only the count further down, and the painting goes on with the counters at hand.
  if (gpu.sim == nullptr || gpu.export_running || preview->texture == nullptr) return;
  if (hc->buffer == 0) make_counters(hc);
  if (hc->buffer == 0) return;
  fs::Context& sim = *gpu.sim;
  const fs::Texture_Swap_Chain& chain = sim.texture(fs::Texture_Name::Advection);
  if (chain.current_handle == 0) return;  // no grid yet
  // The UI renderer drew with its own program and textures since the
  // simulator last bound anything.
  fs::clear_binding_caches(sim);
  // A flat grid may report 0 for height or depth; at least 1 keeps the dispatch and the voxel
  // total below from becoming zero.
  const std::array<int32_t, 3> size = {int32_t(chain.w()), int32_t(std::max(chain.h(), 1u)),
                                       int32_t(std::max(chain.d(), 1u))};

  // One dispatch counts all four quantities, which is why it takes all four widths. When the step
  // count goes from 41 to 42, the first histogram drawn with this context counts and stamps 42,
  // and the others sharing it only paint. While a step is running the stamp stays old, so the
  // count is made up for later.
  if (hc->stamp != sim.sim_ctx.steps && !gpu.step_in_progress) {
    qp::begin_opengl_block("Compute Histograms");
    gl::api.ClearNamedBufferData(hc->buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    const fs::Texture_Binding volume[] = {{fs::Texture_Name::Advection, 1}};
    fs::bind_textures(sim, volume, {});
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, hc->buffer);
    fs::set_uniform_ivec3(sim, fs::Program_Type::Histograms, "size", size);
    fs::set_uniform_vec4(sim, fs::Program_Type::Histograms, "bin_size",
                         {float(widths[0]), float(widths[1]), float(widths[2]), float(widths[3])});
    fs::dispatch(sim, fs::Program_Type::Histograms, {uint32_t(size[0]), uint32_t(size[1]), uint32_t(size[2])}, false);
    // Makes the counts visible to the storage reads of the paint pass that follows.
    gl::api.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    hc->stamp = sim.sim_ctx.steps;
    qp::end_opengl_block("Compute Histograms");
  }

  qp::begin_opengl_block("Draw Histograms");
  // The total is the most one bin can hold, so it sets the top of the vertical axis. A 128 x 128 x
  // 128 grid gives 2097152, or about 6.32 on the log axis. The product is taken in doubles because
  // large grids exceed 32 bits.
  const double n = double(size[0]) * double(size[1]) * double(size[2]);
  const double top = preview->log_y ? std::log10(n) : n;
  const double zoom_y = zoom_of(hc->view[size_t(k)][1]);
  const uintptr_t native = ui->renderer.backend->texture_handle(ui->renderer.ctx, preview->texture);
  // The image is bound by a direct GL call, so the simulator's record of unit 0 must be updated
  // with it, or a later bind through that record could be skipped wrongly.
  if (sim.current_image_unit_handle[0] != native) {
    gl::api.BindImageTexture(0, GLuint(native), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
    sim.current_image_unit_handle[0] = native;
  }
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, hc->buffer);
  const fs::Program_Type draw = fs::Program_Type::Histogram_Draw;
  fs::set_uniform_i32(sim, draw, "bin_offset", HISTOGRAM_BINS * std::clamp(k, 0, 3));
  // Scales from a pixel to bins and to counts: 100 / 512 is about 0.195 bins per pixel across, and
  // a log top of 6.32 at zoom 1 gives about 0.049 per pixel upwards.
  fs::set_uniform_vec2(sim, draw, "pixel_to_hist",
                       {float(HISTOGRAM_BINS) / float(HISTOGRAM_WIDTH), float(top / (zoom_y * HISTOGRAM_HEIGHT))});
  // The caller's range is turned from values into bins: 0.2 to 0.8 at a width of 0.01 becomes 20
  // to 80.
  fs::set_uniform_vec2(sim, draw, "bounds",
                       {float(range_min / widths[size_t(k)]), float(range_max / widths[size_t(k)])});
  fs::set_uniform_bool(sim, draw, "log_y", preview->log_y);
  fs::dispatch(sim, draw, {HISTOGRAM_WIDTH, HISTOGRAM_HEIGHT, 1}, false);
  // The UI samples the picture later in the frame.
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  qp::end_opengl_block("Draw Histograms");
}

}  // namespace

double histogram_base_bin_width(int quantity) {
  return QUANTITIES[known_quantity(quantity) ? size_t(quantity) : 0].base_bin_width;
}

// At exponent 1 a density bin is 0.01 / 10 = 0.001 and the axis ends at 0.1. The floor in zoom_of
// limits the width to 1000 times the base.
double histogram_bin_width(int quantity, double view_x) { return histogram_base_bin_width(quantity) / zoom_of(view_x); }

// Splits the width, which must be above zero, into a power of ten and a factor r from 1 to 10,
// then picks a round step of about 4 to 10 bins. A width of 0.01 gives r = 1, a step of 0.1, a
// major tick every 0.5 and 51.2 pixels between ticks in 512; a width of 0.03 gives r = 3, a step
// of 0.2 and a major tick every 1.0.
Histogram_Ticks histogram_ticks(double bin_width, double preview_width, double tick_width) {
  const double p = std::floor(std::log10(bin_width));
  const double scale = std::pow(10.0, p);
  const double r = bin_width / scale;
  Histogram_Ticks t;
  if (r >= 0 && r < 2) {
    t.step = 10 * scale;
    t.period = 5;
  } else if (r >= 2 && r < 5) {
    t.step = 20 * scale;
    t.period = 5;
  } else {
    t.step = 50 * scale;
    t.period = 4;
  }
  // The axis covers bin_width * 100 in value. The lower limit keeps neighbouring ticks from
  // merging in a narrow picture and keeps the drawing loop advancing.
  t.pixels_per_tick = std::max(preview_width * t.step / (bin_width * HISTOGRAM_BINS), 2 * tick_width);
  return t;
}

std::string histogram_tick_label(double value) {
  if (value >= 1000) return fmt::format("{:.1f}K", value / 1000);
  if (value >= 100) return fmt::format("{:.0f}", value);
  if (value >= 10) return fmt::format("{:.1f}", value);
  if (value >= 1) return fmt::format("{:.2f}", value);
  // The first tick, value 0, ends up here and reads "0.000".
  return fmt::format("{:.3f}", value);
}

int ui_histogram_with(qui::Context* ui, int quantity, double range_min, double range_max, const Histogram_Gpu& gpu) {
  const int k = known_quantity(quantity) ? quantity : 0;
  qui::push_id_raw(ui, "#voxel_histograms");
  // Looked up before the quantity's label is pushed, so all quantities find the same counters; the
  // preview is looked up after it and is therefore separate for each.
  Histogram_Context* hc = histogram_context(ui);
  qui::push_id_raw(ui, known_quantity(quantity) ? QUANTITIES[size_t(quantity)].id_label : std::string_view{});
  Histogram_Preview* preview = histogram_preview(ui);

  const Rect r = layout_and_interaction(ui, hc, preview, k);
  std::array<double, HISTOGRAM_QUANTITIES> widths{};
  // Taken after the interaction, so a drag shows on the ticks in the same frame.
  for (int q = 0; q < HISTOGRAM_QUANTITIES; ++q) widths[size_t(q)] = histogram_bin_width(q, hc->view[size_t(q)][0]);

  // Row 0 of the picture is its bottom.
  qui::push_clip_rect(ui, r, true, {Widget_Opt::No_Round_Corners});
  if (preview->texture != nullptr) {
    const qr::Texture_Id id = ui->renderer.backend->texture_reference(ui->renderer.ctx, preview->texture).id;
    qui::draw_texture(ui, r, id, {255, 255, 255, 255}, {0, 1}, {1, 0});
  }
  qui::pop_clip_rect(ui);
  draw_ticks(ui, r, widths[size_t(k)]);

  // The tick labels were drawn below the picture without taking a layout cell; these rows reserve
  // the room they cover.
  const Unit gap[] = {Unit(8)};
  qui::layout_row(ui, {}, gap, true);
  qui::layout_next(ui);
  const Unit row[] = {Unit(Size_Id::Height)};
  qui::layout_row(ui, {}, row, true);
  qui::pop_layout(ui);

  gpu_passes(ui, hc, preview, k, range_min, range_max, widths, gpu);
  qui::pop_id(ui);
  qui::pop_id(ui);
  return 0;
}

int ui_histogram(qui::Context* ui, int quantity, double range_min, double range_max) {
  return ui_histogram_with(ui, quantity, range_min, range_max,
                           {simulator_context, is_export_running(g_app), export_state.stepped});
}

}  // namespace flamelux2
