/*
 * Draws the profiler window for one captured frame: header rows with the pause and frame-offset
 * controls, then CPU and GPU timing trees as nested bars. ui_profiler picks the frame, stamps its
 * time span on every thread root, and indexes the nodes by id while sampling their durations into
 * profile_histories, which the tooltips read for mean and deviation. The drawing functions recurse
 * through the nodes and hand back a clicked node's id, which becomes the focus. That focus lives
 * in the two profiler_focused globals and narrows later drawing to one subtree. The index has to
 * be built before the "Up Parent" command is handled and the trees are drawn, since both look the
 * focus up in it.
 */
#include "flamelux2/ui_profiler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "qts/hash.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

namespace qp = quorvane_profiler;
using qui::Color;
using qui::Color_Id;
using qui::Context;
using qui::Font_Id;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;

// Recent durations by node id. They outlive the per-frame id map, so a mean spans several frames.
std::unordered_map<uint64_t, Profile_History> profile_histories;
// The node whose subtree alone is shown; 0 means no focus and every thread is drawn.
uint64_t profiler_focused_id = 0;
// Which of the two trees the focus was clicked in. It has meaning only while profiler_focused_id
// is nonzero; "Reset" clears the id and leaves this as it was.
int profiler_focused_kind = 0;

namespace {

constexpr std::string_view WINDOW_LABEL = "Profiler";
// The button performs this command and ui_profiler consumes it, so both must use the same string.
constexpr std::string_view UP_PARENT_COMMAND = "ui-profiler-up-parent";
// The enumerator is a bit position, not a mask, hence the shift.
constexpr uint32_t PAUSED_BIT = 1u << uint32_t(qp::Profiler_Flag::Paused);

// The order matters: profiler_zone_color blends each entry with the one after it, and the last
// with the first.
constexpr std::array<std::array<uint8_t, 3>, 17> BAR_PALETTE = {{
    {120, 144, 156}, {141, 110, 99}, {255, 112, 67}, {255, 167, 38}, {255, 202, 40}, {255, 238, 88},
    {212, 225, 87},  {156, 204, 101}, {102, 187, 106}, {38, 166, 154}, {38, 198, 218}, {66, 165, 245},
    {92, 107, 192},  {126, 87, 194},  {171, 71, 188},  {236, 64, 122},  {239, 83, 80},
}};

// Room for `n` entries; never shrinks a map that has grown past it (a
// rehash every frame would cost more than the frame's inserts).
void ensure_capacity(auto& map, size_t n) {
  if (double(map.bucket_count()) * double(map.max_load_factor()) < double(n)) map.reserve(n);
}

double ns_to_ms(int64_t ns) { return double(ns) / 1e6; }

// A relaxed read is enough here, as the answer only decides whether the GPU header shows its text.
bool profiler_paused() {
  return (qp::global_state().flags.load(std::memory_order_relaxed) & PAUSED_BIT) != 0;
}

// Gives 0 when the node has no thread root or the root has no thread.
uint32_t thread_id_of(const Profile_Node* node) {
  const qp::Thread_Root* root = node->thread_root;
  return root != nullptr && root->thread != nullptr ? root->thread->thread_id : 0;
}

// A source location as "file(line:column)".
std::string location_text(const std::source_location& loc) {
  return fmt::format("{}({}:{})", loc.file_name(), loc.line(), loc.column());
}

// Lays out one label and value pair. The value column is measured from the text itself, so long
// names and paths widen the tooltip. Both pushed sizes must be popped here or they would leak into
// later widgets.
void profiler_tooltip_row(Context* ctx, std::string_view label, std::string_view value) {
  qui::push_size(ctx, Size_Id::Spacing_Y, 4);
  qui::push_size(ctx, Size_Id::Padding_X, 0);
  const Unit widths[] = {Unit(70), Unit(qui::text_width(ctx, value, Font_Id::Font))};
  qui::layout_row(ctx, widths, {}, true);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), label, ctx->style.color(Color_Id::Text_Dim), Font_Id::Font, {});
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), value, ctx->style.color(Color_Id::Text), Font_Id::Font, {});
  qui::pop_size(ctx);
  qui::pop_size(ctx);
}

std::string ms_text(int64_t ns) { return fmt::sprintf("%.3f ms", ns_to_ms(ns)); }

// The GPU tree passes with_cpu as false, so its tooltips leave out the CPU rows; the CPU tree
// shows both sets for a GPU zone. end_tooltip runs even when the tooltip is not open and is told
// so through `open`.
void bar_tooltip(Context* ctx, Profile_Node* node, bool with_cpu) {
  const bool open = qui::begin_tooltip(ctx, {}, false, false);
  if (open) {
    profiler_tooltip_row(ctx, "Event", node->event.name);
    if (node->kind == PROFILER_KIND_GPU) {
      profiler_tooltip_row(ctx, "GPU", ms_text(node->gpu_duration));
      profiler_tooltip_row(ctx, "Mean GPU", profiler_mean_text(profile_history_mean(node->id, true)));
    }
    if (with_cpu) {
      profiler_tooltip_row(ctx, "CPU", ms_text(node->duration));
      profiler_tooltip_row(ctx, "Mean CPU", profiler_mean_text(profile_history_mean(node->id, false)));
    }
    profiler_tooltip_row(ctx, "Location", location_text(node->event.location));
    profiler_tooltip_row(ctx, "Procedure", node->event.location.function_name());
  }
  qui::end_tooltip(ctx, open);
}

// The square "Up Parent" button left of a focused tree's first bar.
void profiler_up_parent_header(Context* ctx, Rect rect) {
  if (profiler_focused_id == 0) return;
  // A square as high as the bar, 4 to its left: a bar at x 40 with height 20 puts the button at x
  // 16.
  qui::layout_queue_rect(ctx, {rect.x - rect.h - 4, rect.y, rect.h, rect.h});
  // Computed under the same id stack and label as the button below, so that it can be compared
  // with hover_id.
  const uint64_t id = qui::get_id(ctx, "###");
  const qui::Widget_Result r =
      qui::button(ctx, "###", "arrow_up", {O::Text_Align_Center, O::No_Highlight, O::No_Frame, O::No_Ellipses, O::Hand_Cursor});
  // Goes through the command because the id map that up_parent needs is not at hand here;
  // ui_profiler has it and runs the climb.
  if (r.has(F::Submit)) qui::perform_shortcut(ctx, UP_PARENT_COMMAND);
  if (ctx->hover_id == id) {
    const bool open = qui::begin_tooltip(ctx, {}, false, false);
    if (open) {
      const Unit widths[] = {Unit(0)};
      const Unit heights[] = {Unit(Size_Id::Height)};
      qui::layout_row(ctx, widths, heights, true);
      qui::label(ctx, "Up Parent");
    }
    qui::end_tooltip(ctx, open);
  }
}

// Draws node's bar into rect; returns whether it was clicked.
bool draw_bar(Context* ctx, Profile_Node* node, Rect rect, int depth, bool with_cpu) {
  // Only the topmost bar gets the button. It queues and uses up its own rectangle, so it has to
  // come before the bar's rectangle is queued.
  if (depth == 0) profiler_up_parent_header(ctx, rect);
  qui::layout_queue_rect(ctx, rect);
  const qui::Widget_Result r = profiler_bar_color(ctx, node);
  if (r.has(F::Hover)) bar_tooltip(ctx, node, with_cpu);
  return r.has(F::Submit);
}

// Position and width inside a parent bar of a span of (start, duration)
// relative to the parent's range, clamped to the parent.
Rect child_rect(Rect parent, int64_t offset, int64_t duration, int64_t span, int32_t divider) {
  // The span must not be 0; the callers pass at least 1. With a parent at x 100, y 50, width 400,
  // height 20 and divider 1, an offset of 25 and duration of 50 in a span of 200 give x 150, y 71
  // and width 100.
  const double s = double(span);
  const int32_t x = parent.x + int32_t(std::clamp(double(offset) / s, 0.0, 1.0) * parent.w);
  const int32_t w = int32_t(std::clamp(double(duration) / s, 0.0, 1.0) * parent.w);
  return {x, parent.y + parent.h + divider, w, parent.h};
}

void merge_range(std::pair<int64_t, int64_t>& into, std::pair<int64_t, int64_t> other) {
  into.first = std::min(into.first, other.first);
  into.second = std::max(into.second, other.second);
}

// The neutral start for merge_range: the first real range replaces both ends. A tree without any
// zone of the wanted kind returns it unchanged, with the end before the start.
constexpr std::pair<int64_t, int64_t> EMPTY_RANGE = {std::numeric_limits<int64_t>::max(),
                                                     std::numeric_limits<int64_t>::min()};

}  // namespace

// ---------------------------------------------------------------- histories

void add_nodes_to_map(Profile_Id_Map& map, Profile_Node* node, int64_t frame_number) {
  // Indexes the node and its whole subtree, and samples each id at most once per frame number. The
  // map holds plain pointers into the frame, so it must not be used after those nodes are gone.
  if (node == nullptr) return;
  map[node->id] = node;
  Profile_History& h = profile_histories.try_emplace(node->id, Profile_History{}).first->second;
  // Redrawing a paused frame or stepping back to an older one adds no sample: once frame 120 is
  // recorded, viewing 120 or 118 leaves the history alone. Without this test a paused window would
  // fill the ring with one value.
  if (h.last_frame < frame_number) {
    // Has to come before gpu_duration is read below.
    qp::resolve_gpu_timing(node);
    h.last_frame = frame_number;
    // The index moves before the write, so it always points at the newest sample, which
    // profile_history_mean relies on.
    h.index = (h.index + 1) % PROFILE_HISTORY_LENGTH;
    h.count = std::min(h.count + 1, PROFILE_HISTORY_LENGTH);
    h.cpu[h.index] = node->duration;
    h.gpu[h.index] = node->gpu_duration;
  }
  for (Profile_Node* c = node->first_child; c != nullptr; c = c->next_sibling) add_nodes_to_map(map, c, frame_number);
}

// Returns mean and deviation in nanoseconds over the samples held, or zeros for an unknown id or
// an empty history.
Profile_Mean profile_history_mean(uint64_t id, bool gpu) {
  const auto it = profile_histories.find(id);
  const uint32_t n = it == profile_histories.end() ? 0 : it->second.count;
  const int64_t m = std::max<int64_t>(1, n);
  if (n == 0) return {};
  const Profile_History& h = it->second;
  const int64_t* samples = gpu ? h.gpu : h.cpu;
  auto sample = [&](uint32_t k) {
    // Counts back k samples from the newest. The length is added first so the subtraction cannot
    // go below zero: with index 1 and k 2 the slot is the last one of the ring.
    return samples[(h.index + PROFILE_HISTORY_LENGTH - k) % PROFILE_HISTORY_LENGTH];
  };
  int64_t sum = 0;
  for (uint32_t k = 0; k < n; k++) sum += sample(k);
  const int64_t mean = sum / m;
  double squares = 0;
  for (uint32_t k = 0; k < n; k++) {
    const double d = double(mean - sample(k));
    squares += d * d;
  }
  // Divides by the count itself, not by one less. Samples 2, 4 and 6 have mean 4 and squares
  // summing to 8, so the root of 8/3, about 1.63, is cut to 1.
  return {mean, int64_t(std::sqrt(squares / double(m)))};
}

// A mean of 1500000 ns with a deviation of 250000 ns reads "1.500 ± 0.250 ms".
std::string profiler_mean_text(Profile_Mean m) {
  return fmt::sprintf("%.3f \u00b1 %.3f ms", ns_to_ms(m.mean), ns_to_ms(m.deviation));
}

// ---------------------------------------------------------------- trees

std::pair<int64_t, int64_t> profiler_cpu_time_range(const Profile_Node* node) {
  // The earliest begin and latest end of the CPU zones in the subtree. A node of another kind adds
  // no range of its own, but its children are still searched. No node gives {0, 0}, while a
  // subtree without CPU zones gives EMPTY_RANGE.
  if (node == nullptr) return {0, 0};
  std::pair<int64_t, int64_t> r = EMPTY_RANGE;
  if (node->kind == PROFILER_KIND_CPU) merge_range(r, {node->begin, node->end});
  for (const Profile_Node* c = node->first_child; c != nullptr; c = c->next_sibling)
    merge_range(r, profiler_cpu_time_range(c));
  return r;
}

// The same walk over the GPU times of GPU zones; it can also return EMPTY_RANGE, which the caller
// has to handle.
std::pair<int64_t, int64_t> profiler_gpu_time_range(const Profile_Node* node) {
  if (node == nullptr) return {0, 0};
  std::pair<int64_t, int64_t> r = EMPTY_RANGE;
  if (node->kind == PROFILER_KIND_GPU) merge_range(r, {node->gpu_begin_time, node->gpu_end_time});
  for (const Profile_Node* c = node->first_child; c != nullptr; c = c->next_sibling)
    merge_range(r, profiler_gpu_time_range(c));
  return r;
}

// The colour depends on the key alone, so a zone keeps it from frame to frame. The key modulo 17
// picks an entry, and bits 8 to 15 set how far it is blended towards the next. Key 32768 picks
// entry 9 with a blend of 128/256, halfway between {38, 166, 154} and {38, 198, 218}: {38, 182,
// 186}.
Color profiler_zone_color(uint64_t zone_key) {
  const auto& a = BAR_PALETTE[zone_key % BAR_PALETTE.size()];
  const auto& b = BAR_PALETTE[(zone_key + 1) % BAR_PALETTE.size()];
  const double t = double((zone_key >> 8) & 255) / 256.0;
  auto mix = [t](uint8_t x, uint8_t y) { return uint8_t(double(x) * (1 - t) + double(y) * t); };
  return {mix(a[0], b[0]), mix(a[1], b[1]), mix(a[2], b[2]), 0x66};
}

qui::Widget_Result profiler_bar_color(Context* ctx, Profile_Node* node) {
  // Bars are labelled by event name, which may repeat, so the node id is pushed to tell them
  // apart.
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, node->id));
  qui::push_color(ctx, Color_Id::Widget, profiler_zone_color(node->zone_key));
  // Taken after the push and with the button's label, so it matches the button's own id in the
  // hover test.
  const uint64_t id = qui::get_id(ctx, node->event.name);
  qui::Widget_Result r = qui::button(ctx, node->event.name, {}, {O::No_Round_Corners, O::Hand_Cursor});
  if (ctx->hover_id == id) r.add(F::Hover);
  qui::pop_color(ctx);
  qui::pop_id(ctx);
  return r;
}

// Draws every descendant, GPU zones included, by CPU time. Depth -1 hides the node itself and puts
// its children at depth 0. The range parameters are unused, because each node's own begin and end
// scale its children.
Profiler_Tree_Result profiler_cpu_tree(Context* ctx, Profile_Node* node, Rect rect, int64_t range_start,
                                       int64_t range_end, int depth) {
  (void)range_start, (void)range_end;
  if (node == nullptr) return {};
  // Done before the bar is drawn, since a GPU zone's tooltip shows its GPU duration in this tree
  // as well.
  qp::resolve_gpu_timing(node);
  Profiler_Tree_Result out;
  if (depth >= 0 && draw_bar(ctx, node, rect, depth, true)) out.clicked = node->id;
  out.max_top = std::max(0, rect.y);
  // At least 1, so an empty or inverted range does not lead to a division by zero in child_rect.
  const int64_t span = std::max<int64_t>(1, node->end - node->begin);
  const int32_t divider = ctx->style.size(Size_Id::Divider);
  for (Profile_Node* c = node->first_child; c != nullptr; c = c->next_sibling) {
    const Rect r = child_rect(rect, c->begin - node->begin, c->duration, span, divider);
    const Profiler_Tree_Result sub = profiler_cpu_tree(ctx, c, r, node->begin, node->end, depth + 1);
    // The first click met wins, with a parent ahead of its children and earlier siblings ahead of
    // later ones.
    if (out.clicked == 0) out.clicked = sub.clicked;
    out.max_top = std::max(out.max_top, sub.max_top);
  }
  return out;
}

// Here the range parameters do matter: they carry the time span of the nearest enclosing GPU zone,
// or the whole tree's range when there is none, down through CPU zones that have no bar.
Profiler_Tree_Result profiler_gpu_tree(Context* ctx, Profile_Node* node, Rect rect, int64_t range_start,
                                       int64_t range_end, int depth) {
  if (node == nullptr) return {};
  qp::resolve_gpu_timing(node);
  const bool gpu = node->kind == PROFILER_KIND_GPU;
  Profiler_Tree_Result out;
  if (depth >= 0 && gpu && draw_bar(ctx, node, rect, depth, false)) out.clicked = node->id;
  out.max_top = std::max(0, rect.y);
  // From a GPU zone down, children are placed relative to its own span; a CPU zone leaves the
  // inherited range in force.
  if (gpu) range_start = node->gpu_begin_time, range_end = node->gpu_end_time;
  const int64_t span = std::max<int64_t>(1, range_end - range_start);
  const int32_t divider = ctx->style.size(Size_Id::Divider);
  for (Profile_Node* c = node->first_child; c != nullptr; c = c->next_sibling) {
    // A CPU zone is not drawn here: its GPU descendants take its parent's row.
    Profiler_Tree_Result sub;
    // For GPU zone A holding CPU zone B holding GPU zone C, B is visited with A's rectangle, range
    // and depth, so C lands one row below A and is scaled to A's time.
    if (c->kind == PROFILER_KIND_GPU) {
      const Rect r = child_rect(rect, c->gpu_begin_time - range_start, c->gpu_duration, span, divider);
      sub = profiler_gpu_tree(ctx, c, r, range_start, range_end, depth + 1);
    } else {
      sub = profiler_gpu_tree(ctx, c, rect, range_start, range_end, depth);
    }
    if (out.clicked == 0) out.clicked = sub.clicked;
    out.max_top = std::max(out.max_top, sub.max_top);
  }
  return out;
}

// Draws one collapsible tree and returns the id of the clicked bar, or 0. Depth 0 shows `root` as
// the first bar; -1 hides it, as for a thread's root.
uint64_t ui_profiler_timing_tree(Context* ctx, Profile_Node* root, uint32_t thread_id, int kind, int depth) {
  if (kind != PROFILER_KIND_CPU && kind != PROFILER_KIND_GPU) return 0;
  // While a focus is set, only the tree of the kind it was clicked in appears. This returns before
  // the id is pushed, so the pops stay balanced.
  if (profiler_focused_id != 0 && kind != profiler_focused_kind) return 0;
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(kind)));
  const bool cpu = kind == PROFILER_KIND_CPU;
  auto [start, end] = cpu ? profiler_cpu_time_range(root) : profiler_gpu_time_range(root);
  // Turns EMPTY_RANGE into zeros before anything subtracts the two; its ends are so far apart that
  // the difference would overflow.
  if (end <= start) start = end = 0;

  // The header spans the whole window, whatever the tree's indentation.
  Rect span = qui::current_layout(ctx).body;
  if (!ctx->window_stack.empty()) span = ctx->window_stack.back()->rect;
  qui::push_color(ctx, Color_Id::Treenode_Background, ctx->style.color(Color_Id::Widget));
  const bool open = qui::tree_node(ctx, cpu ? "CPU" : "GPU", cpu ? "profiler_cpu" : "profiler_gpu", true, {}, span.x,
                                   span.w, {}, {O::No_Round_Corners, O::Hand_Cursor});
  qui::pop_color(ctx);
  uint64_t clicked = 0;
  if (open) {
    // Read at once, because later widgets may replace last_rect.
    const Rect header = ctx->last_rect;
    // The CPU header shows its time when there is some. The GPU header shows it only while paused,
    // and then even if it is 0.000 ms.
    if ((cpu && end - start > 0) || (!cpu && profiler_paused())) {
      const int32_t at = qui::resolve_unit(ctx, 310);
      const std::string text = fmt::sprintf("%.3f ms    ID: %d", ns_to_ms(end - start), thread_id);
      qui::draw_text_clipped(ctx, {header.x + at, header.y, std::max(0, header.w - at), header.h}, text,
                             ctx->style.color(Color_Id::Text_Dim), Font_Id::Font, {});
    }
    const Unit widths[] = {Unit(0)};
    const Unit spacer[] = {Unit(4)};
    qui::layout_row(ctx, widths, spacer, true);
    qui::layout_next(ctx);
    const Unit row[] = {Unit(Size_Id::Height)};
    qui::layout_row(ctx, widths, row, true);
    Rect r = qui::layout_next(ctx);
    // A hidden root leaves no empty row: its children take this one.
    if (depth < 0) r.y -= r.h;
    const Profiler_Tree_Result result = cpu ? profiler_cpu_tree(ctx, root, r, start, end, depth)
                                            : profiler_gpu_tree(ctx, root, r, start, end, depth);
    clicked = result.clicked;
    // Room for the deeper rows, so the window scrolls over the whole tree.
    const int32_t below = result.max_top - r.y;
    if (below > 0) {
      const Unit extra[] = {Unit(below)};
      qui::layout_row(ctx, widths, extra, true);
      qui::layout_next(ctx);
    }
  }
  // Runs for a closed tree too, like the pop after it, to match the calls made above.
  qui::end_tree_node(ctx, open);
  qui::pop_id(ctx);
  return clicked;
}

// ---------------------------------------------------------------- window

namespace {

// Takes the next two cells, so the caller must have laid out a two-column row.
void text_row(Context* ctx, std::string_view label, std::string_view value) {
  const Color text = ctx->style.color(Color_Id::Text);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), label, text, Font_Id::Font, {});
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), value, text, Font_Id::Font, {});
}

// A button cell three units taller above and below, queued for the button.
void queue_button_cell(Context* ctx, Rect cell) {
  const int32_t u = qui::resolve_unit(ctx, 3);
  qui::layout_queue_rect(ctx, {cell.x, cell.y - u, cell.w, cell.h + 2 * u});
}

void header_rows(Context* ctx, const qp::Profile_Frame& frame) {
  qp::Global_State& g = qp::global_state();
  {
    const Unit widths[] = {Unit(270), Unit(0)};
    const Unit heights[] = {Unit(16)};
    qui::layout_row(ctx, widths, heights, true);
    text_row(ctx, "Frame", fmt::format("{}", frame.index));
  }
  {
    const Unit widths[] = {Unit(0), Unit(70), Unit(70)};
    qui::layout_row(ctx, widths, {}, false);
    // The first cell stays blank, leaving the buttons in the two columns after it.
    qui::layout_next(ctx);
    // Taken even when "Reset" is not shown; otherwise the pause button would slide into its cell.
    const Rect reset = qui::layout_next(ctx);
    if (profiler_focused_id != 0) {
      queue_button_cell(ctx, reset);
      qui::push_color(ctx, Color_Id::Widget, Color{0, 0, 0, 0});
      const bool clicked = qui::button(ctx, "Reset", {}, {O::Text_Align_Center, O::Hand_Cursor}).has(F::Submit);
      qui::draw_rounded_rect(ctx, ctx->last_rect, ctx->style.color(Color_Id::Dimmer), {});
      qui::pop_color(ctx);
      // The trees are drawn after the header, so they are back to all threads in this same frame.
      if (clicked) profiler_focused_id = 0;
    }
    // One read decides both the label and what a click does, so a flag
    // changed meanwhile by another thread is never undone.
    const bool paused = (g.flags.load(std::memory_order_acquire) & PAUSED_BIT) != 0;
    queue_button_cell(ctx, qui::layout_next(ctx));
    qui::push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Bold));
    qui::push_color(ctx, Color_Id::Widget, ctx->style.color(Color_Id::Accent));
    const bool clicked =
        qui::button(ctx, paused ? "Resume" : "Pause", {}, {O::Text_Align_Center, O::Hand_Cursor}).has(F::Submit);
    qui::pop_color(ctx);
    qui::pop_font(ctx);
    // The atomic operations touch the paused bit alone and leave the other flags as they are.
    if (clicked) {
      if (paused)
        g.flags.fetch_and(~PAUSED_BIT, std::memory_order_acq_rel);
      else
        g.flags.fetch_or(PAUSED_BIT, std::memory_order_acq_rel);
    }
  }
  {
    const Unit widths[] = {Unit(270), Unit(100)};
    qui::layout_row(ctx, widths, {}, true);
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), "Viewing Frame Offset", ctx->style.color(Color_Id::Text),
                           Font_Id::Font, {});
    // The widget edits a double, so the offset is copied in and written back without its fraction.
    double offset = double(g.viewing_frame_offset);
    qui::drag_number_format(ctx, "#viewing-frame-offset", &offset, "", 4, 62, "%.0f");
    g.viewing_frame_offset = uint32_t(offset);
  }
  {
    const Unit widths[] = {Unit(270), Unit(0)};
    qui::layout_row(ctx, widths, {}, true);
    // Both counts are signed for the subtraction below: 64 queries created with 10 on the free
    // list show as 54 used.
    const int64_t created = int64_t(g.timestamps.size());
    const int64_t expired = int64_t(g.free_timestamps.size());
    text_row(ctx, "Elapsed (CPU)", fmt::sprintf("%.3f ms", ns_to_ms(frame.duration)));
    text_row(ctx, "OpenGL Timestamp Query Used", fmt::sprintf("%d", created - expired));
    text_row(ctx, "OpenGL Timestamp Query Created", fmt::sprintf("%d", created));
    text_row(ctx, "OpenGL Timestamp Query Expired", fmt::sprintf("%d", expired));
  }
}

// Moves the focus one level up. It is cleared first, so a focused node that is missing from this
// frame or has no parent ends in the view of all threads.
void up_parent(const Profile_Id_Map& map) {
  const auto it = map.find(profiler_focused_id);
  profiler_focused_id = 0;
  if (it == map.end() || it->second->parent == nullptr) return;
  Profile_Node* p = it->second->parent;
  if (profiler_focused_kind == PROFILER_KIND_CPU) {
    profiler_focused_id = p->id;
    return;
  }
  // A GPU focus climbs to the nearest GPU zone, or to the thread's root.
  for (; p != nullptr; p = p->parent) {
    profiler_focused_id = p->id;
    if (p->kind == PROFILER_KIND_GPU) break;
  }
}

void trees(Context* ctx, const qp::Profile_Frame& frame, const Profile_Id_Map& map) {
  qui::push_size(ctx, Size_Id::Spacing_Y, 0);
  const Unit widths[] = {Unit(0)};
  const Unit gap[] = {Unit(Size_Id::Content_Padding_Y)};
  qui::layout_row(ctx, widths, gap, true);
  qui::layout_next(ctx);
  const Unit row[] = {Unit(Size_Id::Height)};
  qui::layout_row(ctx, widths, row, true);
  const Rect r = qui::layout_next(ctx);
  // The row was taken only to learn where the trees start. Queueing the same rectangle hands it to
  // the next widget, so no gap appears.
  qui::layout_queue_rect(ctx, r);
  // Drawn before the trees so that it lies beneath them.
  qui::draw_rect(ctx, {0, r.y, 10000, 10000}, ctx->style.color(Color_Id::Background2));

  uint64_t clicked = 0;
  int kind = PROFILER_KIND_CPU;
  if (profiler_focused_id != 0) {
    const auto it = map.find(profiler_focused_id);
    // A focused zone that did not run in this frame draws nothing, but the focus is kept and shows
    // again in a frame that has it.
    if (it != map.end()) {
      Profile_Node* node = it->second;
      const uint32_t t = thread_id_of(node);
      const uint64_t a = ui_profiler_timing_tree(ctx, node, t, PROFILER_KIND_CPU, 0);
      const uint64_t b = ui_profiler_timing_tree(ctx, node, t, PROFILER_KIND_GPU, 0);
      clicked = a != 0 ? a : b;
      kind = a != 0 ? PROFILER_KIND_CPU : PROFILER_KIND_GPU;
    }
  } else {
    for (qp::Thread_Root* root = frame.roots; root != nullptr; root = root->next) {
      const uint32_t t = root->thread != nullptr ? root->thread->thread_id : 0;
      const uint64_t a = ui_profiler_timing_tree(ctx, &root->root, t, PROFILER_KIND_CPU, -1);
      const uint64_t b = ui_profiler_timing_tree(ctx, &root->root, t, PROFILER_KIND_GPU, -1);
      // Both trees of every thread are drawn whatever was clicked; only the first click found is
      // kept.
      if (clicked == 0 && (a != 0 || b != 0)) {
        clicked = a != 0 ? a : b;
        kind = a != 0 ? PROFILER_KIND_CPU : PROFILER_KIND_GPU;
      }
    }
  }
  if (clicked != 0) {
    // Set after drawing, so the narrower view appears from the next frame on. The kind is stored
    // along with the id, because ui_profiler_timing_tree filters by it.
    profiler_focused_id = clicked;
    profiler_focused_kind = kind;
    if (!map.contains(clicked)) profiler_focused_id = 0, profiler_focused_kind = 0;
  }
  qui::pop_size(ctx);
}

}  // namespace

void ui_profiler(Context* ctx) {
  if (!qui::begin_window(ctx, WINDOW_LABEL, {240, 240, 640, 640}, {O::Closed, O::Resizable})) return;
  // The window's own drawing is measured as a zone; the matching end_block stands before
  // end_window.
  qp::begin_block("UI: Profiler");
  ensure_capacity(profile_histories, PROFILER_MAP_RESERVE);
  qp::Global_State& g = qp::global_state();

  const Rect body = qui::current_layout(ctx).body;
  const int32_t px = ctx->style.size(Size_Id::Padding_X);
  // Insets the content by the padding on both sides: a body 640 wide with padding 12 leaves 616.
  // The width is held at 0 or more for very narrow windows.
  qui::push_layout(ctx, {body.x + px, body.y, std::max(0, body.w - 2 * px), body.h}, {0, 0});

  // Step back from the shown frame, never past the oldest one kept.
  uint32_t i = g.view_frame % qp::MAX_FRAMES;
  // Adding MAX_FRAMES before subtracting 1 keeps the unsigned index from wrapping: from slot 0 the
  // step goes to the last slot.
  for (uint32_t n = g.viewing_frame_offset; n > 0 && i != g.first_frame; n--) i = (i + qp::MAX_FRAMES - 1) % qp::MAX_FRAMES;
  qp::Profile_Frame& frame = g.frames[i];
  // A slot whose frame index is 0 has nothing drawn for it, header included.
  if (frame.index != 0) {
    // Kept across frames only for its buckets: a typical frame then inserts
    // without growing it.
    static Profile_Id_Map id_map;
    // Drops the pointers kept from the previous call before any lookup can meet them.
    id_map.clear();
    ensure_capacity(id_map, PROFILER_MAP_RESERVE);
    for (qp::Thread_Root* root = frame.roots; root != nullptr; root = root->next) {
      // The root gets the frame's span so its children are scaled to the whole frame. This must
      // come before add_nodes_to_map, which samples the root's duration too.
      root->root.begin = frame.start;
      root->root.end = frame.end;
      root->root.duration = frame.end - frame.start;
      add_nodes_to_map(id_map, &root->root, frame.index);
    }
    header_rows(ctx, frame);
    // Placed after the map is filled, which up_parent needs, and before the trees, so the move
    // shows at once. Each press climbs one level.
    for (int n = qui::consume_shortcut_presses(ctx, UP_PARENT_COMMAND); n > 0; --n) up_parent(id_map);
    trees(ctx, frame, id_map);
  }
  qui::pop_layout(ctx);
  qp::end_block("UI: Profiler");
  qui::end_window(ctx);
}

}  // namespace flamelux2
