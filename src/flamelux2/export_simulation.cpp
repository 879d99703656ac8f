/*
 * Turns the captures of Render nodes into image files and plans the simulation steps that exports
 * need. `export_group_init` prepares a node's images, its captures and their read-back buffers;
 * `dump_images` then renders the nodes due at a step and starts copies into one of three ring
 * slots. `async_buffer_read` later maps a slot, converts it into the images' pixels and passes
 * them to the writers, whose requests gather in the queue's `pending_writes`. The writers and
 * `dump_images` work on the global `export_state`, and `export_cancel` tears the whole of it down.
 * The questions asked before a start keep node ids and restart the export through
 * `export_restart_procedures` once answered.
 */
#include "flamelux2/export_simulation.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <Imath/half.h>
#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_timings.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_export_particles.h"
#include "flamelux2/nodes/node_export_vdb.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/program_hooks.h"
#include "flamelux2/project.h"
#include "flamelux2/recent.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/render_image.h"
#include "flamelux2/simulator/render_six_point.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/simulator_render_setup.h"
#include "flamelux2/startup.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qam/image.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qam/volume.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qui/dialog_box/dialog_box.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux2 {

// `write_node_images`, the writers and `dump_images` use this object directly, while the group,
// cancel and popup functions take a pointer. A caller that hands those another state gets groups
// the writers do not look at.
Export_State export_state;
double export_finished_time = 0;
// Write requests are made in this context and disposed of through it, so it has to stay the same
// while the queue or the volume export holds a pending one.
qam::Context* export_assets = nullptr;

namespace {

// Decides between seven and three slots, both in the memory plan of `export_group_init` and in the
// chain `dump_images` resizes. The two have to agree, or the plan would be made for another amount
// of memory than the capture takes.
bool is_six_point(flamelux_simulator::Capture_Type type) {
  return type == flamelux_simulator::Capture_Type::Sixpoint_TLR ||
         type == flamelux_simulator::Capture_Type::Sixpoint_BBF ||
         type == flamelux_simulator::Capture_Type::Sixpoint_Normal_Map;
}

using flamelux_simulator::Simulation_Looping_Mode;

// Integer parameters are reals; halves round away from zero. Values beyond
// any frame count are held at a bound instead of overflowing.
int64_t round_param(double value) {
  // NaN has to leave before the clamp: its comparisons are false, so `std::clamp` would hand it on
  // and `llround` has no defined result for it.
  if (std::isnan(value)) return 0;
  // For example 2.5 gives 3, -2.5 gives -3 and 1e300 gives 1e15, a bound that a double holds
  // exactly and that fits `int64_t`.
  return int64_t(std::llround(std::clamp(value, -1e15, 1e15)));
}

int64_t round_param(const graph::Integer& value) { return round_param(value.value); }

// A negative or NaN side becomes 0 and a huge one the largest `int32_t`: 127.5 by -3 gives {128,
// 0}. A size with a zero side is valid further on and makes an image without pixels.
std::array<int32_t, 2> round_size(double w, double h) {
  auto side = [](double v) { return int32_t(std::clamp<int64_t>(round_param(v), 0, INT32_MAX)); };
  return {side(w), side(h)};
}

// Flipbook columns and rows, at least one each.
std::array<int64_t, 2> flipbook_cells(const nodes::Node_Render* node) {
  // The floor of one lets callers divide by either number without a check, even when the node's
  // fields hold 0 or less.
  return {std::max<int64_t>(1, round_param(node->sizes.flipbook_col_row[0])),
          std::max<int64_t>(1, round_param(node->sizes.flipbook_col_row[1]))};
}

// Pixels are taken and given back through this one allocator, in `export_image_make_pixels` and
// `export_image_destroy`; both ends have to change together.
Allocator heap() { return heap_allocator(); }

// The directory part of a path: everything before its last "/".
std::string_view directory_of(std::string_view path) {
  // "out/a.png" gives "out". A name without a slash and one whose only slash comes first, such as
  // "/a.png", both give an empty view. The result points into `path` and lives no longer than it
  // does.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// Two bytes per channel, for the layers of EXR files. It has to match the `bytes_per_channel` of 2
// in `export_group_init`, since the format and the pixel span together describe the layer.
qam::Image_Format half_format(int64_t channels) {
  switch (channels) {
    case 1:
      return qam::Image_Format::R_F16;
    case 2:
      return qam::Image_Format::RG_F16;
    case 3:
      return qam::Image_Format::RGB_F16;
    case 4:
      return qam::Image_Format::RGBA_F16;
    default:
      return qam::Image_Format::SRGB;
  }
}

// The one-byte counterpart of `half_format`, used for PNG, TGA and thumbnails, whose images are
// described with one byte per channel.
qam::Image_Format byte_format(int64_t channels) {
  switch (channels) {
    case 1:
      return qam::Image_Format::R_UNORM8;
    case 2:
      return qam::Image_Format::RG_UNORM8;
    case 3:
      return qam::Image_Format::RGB_UNORM8;
    case 4:
      return qam::Image_Format::RGBA_UNORM8;
    default:
      return qam::Image_Format::SRGB;
  }
}

// A destination nothing is linked to gets no image in a full export, and so no file or layer. The
// count is clamped to the four channels a destination has, so that a stray `channel_count` cannot
// index past them.
bool destination_is_linked(const nodes::Node_Render_Destination& dst) {
  const int64_t n = std::clamp<int64_t>(dst.channel_count, 0, 4);
  for (int64_t k = 0; k < n; k++)
    if (!dst.channels[size_t(k)].links.empty()) return true;
  return false;
}

// A handle of 0 means the chain was not made yet. This releases the textures alone; the struct
// stays with its owner, which for the heap-made chains deletes it afterwards.
void delete_chain(flamelux_simulator::Texture_Swap_Chain* chain) {
  if (chain->current_handle != 0) flamelux_simulator::delete_texture_chain(*chain);
}

// Thumbnail memory files are named by the export itself, so that a file
// outlives the writer that closes it and cancel can remove it by name.
std::atomic<uint64_t> memory_file_counter{0};

}  // namespace

// ---------------------------------------------------------------- frame ranges

Export_Frame_Range export_frame_range(const graph::Node* node, Simulation_Looping_Mode looping) {
  Export_Frame_Range r;
  // `node_if` is called with a mutable pointer; nothing is written through it here, so the const
  // of the parameter still holds.
  auto* n = const_cast<graph::Node*>(node);
  if (auto* render = graph::node_if<nodes::Node_Render>(n)) {
    r.first = round_param(render->first_frame);
    r.stride = round_param(render->stride_frames);
    r.count = round_param(render->unbounded_num_frames);
    // A sheet takes no more frames than it has cells: 20 frames on 4 by 4 cells become 16.
    // `write_node_images` relies on this, since it writes the sheet when cell `count - 1` arrives.
    if (render->export_mode == nodes::Export_Image_Mode::Flipbook) {
      const auto [cols, rows] = flipbook_cells(render);
      r.count = std::min(r.count, cols * rows);
    }
  } else if (auto* vdb = graph::node_if<nodes::Node_Export_VDB>(n)) {
    r.first = round_param(vdb->first_frame);
    r.stride = round_param(vdb->stride_frames);
    r.count = round_param(vdb->num_frames);
  } else if (auto* particles = graph::node_if<nodes::Node_Export_Particles>(n)) {
    r.first = round_param(particles->first_frame);
    r.stride = round_param(particles->stride_frames);
    r.count = round_param(particles->num_frames);
  } else {
    // A node of another kind keeps the default range and skips the clamps below.
    return r;
  }
  // Brought in so that the last frame is a step the simulation can reach
  // without overflow, whatever the file holds (round_param keeps the first
  // within 1e15).
  r.stride = std::clamp<int64_t>(r.stride, 1, EXPORT_FRAME_STRIDE_MAX);
  // The count asked for is kept before the clamp replaces it, so that the cut can still be told
  // from a range that was short enough.
  if (r.count > EXPORT_FRAME_COUNT_MAX) r.cut_from = r.count;
  r.count = std::clamp<int64_t>(r.count, 0, EXPORT_FRAME_COUNT_MAX);
  // `last` closes the stride of the final frame rather than naming its step. With first 10, stride
  // 3 and count 4 the frames fall on 10, 13, 16 and 19, and `last` is 10 + 12 - 1 = 21. A count of
  // 0 gives `first - 1`.
  r.last = r.first + r.stride * r.count - 1;
  // A looping simulation passes the whole range once before the capture begins. In the example
  // above it starts at 22 and captures 22, 25, 28 and 31; in the other modes it starts at 10.
  r.start = looping == Simulation_Looping_Mode::Loop_Simulation ? r.last + 1 : r.first;
  return r;
}

namespace {

// The steps t of a window with t ≡ residue (mod modulus), or, with a modulus
// of 0, the one step `residue`. A class whose modulus would be past the
// window's length holds at most one of its steps, and becomes that step.
struct Step_Class {
  // 128 bits, because the products formed in `meet` multiply two strides, which may pass 64 bits
  // before the result is reduced.
  __int128 residue = 0;
  __int128 modulus = 1;
};

// The `%` of C++ takes the sign of its left side: -7 % 3 is -1, where the class needs 2. First
// frames may be negative, so differences of steps go through here wherever the remainder itself is
// used. `m` must be positive.
__int128 floor_mod(__int128 a, __int128 m) {
  const __int128 r = a % m;
  return r < 0 ? r + m : r;
}

struct Step_Window {
  int64_t lo = 0, hi = 0;  // [lo, hi)

  // Finds the first step of the class at or after `lo`, then counts whole strides up to `hi - 1`.
  // In [10, 20) the class 1 mod 4 starts at 10 + floor_mod(-9, 4) = 13 and holds (19 - 13) / 4 + 1
  // = 2 steps, 13 and 17.
  int64_t steps_in(const Step_Class& c) const {
    if (c.modulus == 0) return c.residue >= lo && c.residue < hi ? 1 : 0;
    const __int128 first = lo + floor_mod(c.residue - lo, c.modulus);
    return first >= hi ? 0 : int64_t((hi - 1 - first) / c.modulus + 1);
  }
  // Tests the class alone and not the window's bounds, so callers pass a step that already lies in
  // the window.
  bool holds(const Step_Class& c, __int128 step) const {
    return c.modulus == 0 ? c.residue == step : floor_mod(step - c.residue, c.modulus) == 0;
  }
  // The steps of both classes in the window, if any.
  std::optional<Step_Class> meet(const Step_Class& a, const Step_Class& b) const {
    // A single step meets the other class exactly when that class holds it; the congruence solving
    // below would divide by its modulus of 0.
    if (a.modulus == 0 || b.modulus == 0) {
      const Step_Class& point = a.modulus == 0 ? a : b;
      const Step_Class& other = a.modulus == 0 ? b : a;
      return holds(other, point.residue) ? std::optional<Step_Class>(point) : std::nullopt;
    }
    // The narrowing loses nothing: a modulus is either a stride, which is an `int64_t`, or was
    // found smaller than the window's length by an earlier meeting.
    const __int128 g = std::gcd(int64_t(a.modulus), int64_t(b.modulus));
    const __int128 difference = b.residue - a.residue;
    // Two classes share steps only if their residues agree modulo the gcd. 1 mod 4 and 2 mod 6
    // have gcd 2 and residues 1 apart, so the one is odd throughout and the other even.
    if (difference % g != 0) return std::nullopt;
    // a.residue + a.modulus × k ≡ b.residue (mod b.modulus).
    const __int128 m1 = a.modulus / g, m2 = b.modulus / g;
    // Worked through for 1 mod 4 and 3 mod 6: g is 2, m1 is 2, m2 is 3 and the difference over g
    // is 1. The inverse of 2 modulo 3 is 2, so k is 2 and the meeting is 1 + 4 × 2 = 9 modulo 12.
    // Indeed 9 leaves 1 by 4 and 3 by 6.
    const __int128 k = floor_mod(floor_mod(difference / g, m2) * inverse(floor_mod(m1, m2), m2), m2);
    const Step_Class both{a.residue + a.modulus * k, a.modulus * m2};
    // A modulus of at least the window's length leaves room for one step at most, so the meeting
    // shrinks to that point or to nothing. This also keeps the moduli from growing with the depth
    // of the recursion. In [0, 10) the class 9 mod 12 becomes the point 9.
    if (both.modulus < hi - lo) return Step_Class{floor_mod(both.residue, both.modulus), both.modulus};
    const __int128 first = lo + floor_mod(both.residue - lo, both.modulus);
    return first < hi ? std::optional<Step_Class>(Step_Class{first, 0}) : std::nullopt;
  }
  // x with a × x ≡ 1 (mod m), for a and m coprime (m ≥ 1).
  static __int128 inverse(__int128 a, __int128 m) {
    // The extended Euclidean algorithm, keeping `old_r ≡ a × old_s (mod m)` through the loop. The
    // new value handed to `std::exchange` is computed before the old variable is overwritten, so
    // each pair steps together. For a = 2 and m = 3 it ends with old_s = -1, which becomes 2; for
    // m = 1 the result is 0.
    __int128 old_r = a, r = m, old_s = 1, s = 0;
    while (r != 0) {
      const __int128 q = old_r / r;
      old_r = std::exchange(r, old_r - q * r);
      old_s = std::exchange(s, old_s - q * s);
    }
    return floor_mod(old_s, m);
  }
};

// The steps of the window in at least one class, swept over one period of
// the classes (or the whole window, when shorter) in a bitmap: for classes
// whose period is short, however long the window. Nothing when the period
// and the window are both past `max_span` steps, or the marking would take
// more than `budget` steps.
std::optional<int64_t> union_by_period(const Step_Window& window, std::span<const Step_Class> classes, int64_t max_span,
                                       int64_t budget) {
  const int64_t length = window.hi - window.lo;
  int64_t period = 1;
  for (const Step_Class& c : classes) {
    // The least common multiple, divided before it is multiplied: 4 and 6 give 4 / 2 × 6 = 12. The
    // 128-bit type lets the product pass 64 bits, so the comparison with `max_span` sees its true
    // value.
    const __int128 next = __int128(period) / std::gcd(period, int64_t(c.modulus)) * c.modulus;
    // `max_span + 1` stands for "too long" whatever the real period is, and the loop stops there
    // before it can grow further.
    period = next > max_span ? max_span + 1 : int64_t(next);
    if (period > max_span) break;
  }
  // A window shorter than the period is marked whole, so a long period is no obstacle there.
  // Without classes the period stays 1, nothing is marked and the count is 0, which is how a gap
  // between ranges comes out.
  const int64_t span = std::min(period, length);
  if (span > max_span) return std::nullopt;
  // A class sets at most `span / modulus + 1` bits. The sum is held against the budget before the
  // bitmap is allocated, so a refusal costs next to nothing.
  for (const Step_Class& c : classes)
    if ((budget -= span / int64_t(c.modulus) + 1) < 0) return std::nullopt;
  std::vector<uint64_t> marks(size_t(span / 64 + 1), 0);
  for (const Step_Class& c : classes) {
    const int64_t modulus = int64_t(c.modulus);
    // Bit 0 stands for `window.lo`, so residues are shifted by it before marking.
    for (int64_t at = int64_t(floor_mod(c.residue - window.lo, modulus)); at < span; at += modulus)
      marks[size_t(at / 64)] |= uint64_t(1) << (at % 64);
  }
  // Whole periods, then the first `rest` steps of one more.
  const int64_t rest = length % span;
  // Strides 2 and 3 from step 0 in a window of 20: the span is 6 with 0, 2, 3 and 4 marked, so 4
  // per period. Three periods give 12, and the 2 steps left over hold one more, step 0, which
  // makes 13.
  int64_t in_period = 0, in_rest = 0;
  for (size_t w = 0; w < marks.size(); ++w) {
    in_period += std::popcount(marks[w]);
    // The number of this word's bits that belong to the remainder. A full word is taken as it is
    // below, because shifting a 64-bit value by 64 is undefined.
    const int64_t below = std::clamp<int64_t>(rest - int64_t(w) * 64, 0, 64);
    in_rest += std::popcount(below == 64 ? marks[w] : marks[w] & ((uint64_t(1) << below) - 1));
  }
  return length / span * in_period + in_rest;
}

// The steps of the window in at least one class, each counted in the last
// class that holds it: the steps of class j that no later class holds, by
// `outside_later`. A meeting of classes with few steps left is walked step
// by step, so the classes' meetings are followed only while they hold many
// steps, which ends the branches soon whatever the classes' strides. Nothing
// when that takes more than `budget` operations.
std::optional<int64_t> union_by_meetings(const Step_Window& window, std::span<const Step_Class> classes,
                                         int64_t budget) {
  // Below this many steps a meeting is walked rather than split further.
  constexpr int64_t WALKED_STEPS = 48;
  // The steps of `meeting` in no class from `from` on.
  const auto outside_later = [&](auto&& self, const Step_Class& meeting, size_t from) -> int64_t {
    // The count for a meeting that no class from `from` on can reduce is final; an empty meeting
    // ends its branch here too.
    const int64_t steps = window.steps_in(meeting);
    if (steps == 0 || from == classes.size()) return steps;
    if (steps <= WALKED_STEPS) {
      // The charge is the worst case, each step tested against each class left. Once the budget is
      // negative, the zeros returned are placeholders: the sum is dropped at the end of the
      // function instead of being used.
      budget -= steps * int64_t(classes.size() - from);
      if (budget < 0) return 0;
      const int64_t stride = int64_t(meeting.modulus);
      // A single step has stride 0 and a count of 1, so the loop below runs once and does not
      // move.
      int64_t step = meeting.modulus == 0
                         ? int64_t(meeting.residue)
                         : window.lo + int64_t(floor_mod(meeting.residue - window.lo, meeting.modulus));
      int64_t outside = 0;
      for (int64_t k = 0; k < steps; ++k, step += stride) {
        bool held = false;
        // A plain `%` is enough here, as a multiple leaves 0 whatever its sign. The divisor is not
        // 0, since `classes` holds the ranges' own strides and no single steps.
        for (size_t j = from; j < classes.size() && !held; ++j)
          held = (step - int64_t(classes[j].residue)) % int64_t(classes[j].modulus) == 0;
        outside += held ? 0 : 1;
      }
      return outside;
    }
    // Each step that a later class holds is taken off once, in the last class that holds it, which
    // the recursion with `j + 1` sees to. For 120 steps with later classes holding every second
    // and every third, the first takes off 60 - 20 = 40 and the second 40, so 40 remain.
    int64_t outside = steps;
    for (size_t j = from; j < classes.size(); ++j) {
      if (--budget < 0) return 0;
      if (const std::optional<Step_Class> both = window.meet(meeting, classes[j])) outside -= self(self, *both, j + 1);
    }
    return outside;
  };
  int64_t total = 0;
  // The lambda is handed to itself because it has no name of its own to recurse by. Summed over
  // the classes, each step is counted in the last class that holds it and in no other.
  for (size_t j = 0; j < classes.size(); ++j) total += outside_later(outside_later, classes[j], j + 1);
  if (budget < 0) return std::nullopt;
  return total;
}

}  // namespace

// Counts the simulation steps at which at least one range exports, a shared step once. Steps 0 to
// 8 by 2 and 0 to 6 by 3 are cut at 0, 7 and 9. The window [0, 7) holds 0, 2, 3, 4 and 6, the
// window [7, 9) holds 8, so the answer is 6 and not 8.
int64_t export_step_count(std::span<const Export_Frame_Range> ranges, int64_t marked_span_max) {
  struct Span {
    int64_t begin, end;  // steps [begin, end]
    int64_t stride;
  };
  std::vector<Span> spans;
  std::vector<int64_t> cuts;
  for (const Export_Frame_Range& r : ranges) {
    if (r.count <= 0) continue;
    // Ranges are taken as given, so a stride below 1 is raised here: the strides become the moduli
    // that later code divides by.
    const int64_t stride = std::max<int64_t>(r.stride, 1);
    // The span ends at the last exported step, without the tail of its stride that
    // `Export_Frame_Range::last` includes. The cut one step later makes the windows half-open.
    spans.push_back({r.start, r.start + stride * (r.count - 1), stride});
    cuts.push_back(spans.back().begin);
    cuts.push_back(spans.back().end + 1);
  }
  std::ranges::sort(cuts);
  // Equal cuts have to go, or they would form windows of length 0, for which `union_by_period`
  // would divide by a span of 0.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // Between two cuts every range either exports on its whole stride or not
  // at all: each window counts the steps of the classes of its ranges.
  int64_t total = 0;
  constexpr int64_t BUDGET = int64_t(1) << 27;
  for (size_t w = 0; w + 1 < cuts.size(); ++w) {
    // As both ends of each span are cuts, a span covers a window wholly or not at all, so two
    // comparisons below decide which classes take part.
    const Step_Window window{cuts[w], cuts[w + 1]};
    std::vector<Step_Class> classes;
    for (const Span& s : spans)
      if (s.begin <= window.lo && window.hi - 1 <= s.end) classes.push_back({floor_mod(s.begin, s.stride), s.stride});
    // A class inside another (its modulus a multiple of the other's, its
    // residue one of the other's) adds no step.
    std::ranges::sort(classes, [](const Step_Class& a, const Step_Class& b) {
      // Smaller strides first, so that a class is met after those it may lie in. Equal classes
      // fall next to each other, and the second counts as inside the first.
      return a.modulus != b.modulus ? a.modulus < b.modulus : a.residue < b.residue;
    });
    std::vector<Step_Class> kept;
    for (const Step_Class& c : classes)
      if (std::ranges::none_of(kept, [&](const Step_Class& k) {
            // For example 3 mod 4 lies in 1 mod 2: 4 is a multiple of 2, and 3 - 1 leaves 0 by 2.
            return c.modulus % k.modulus == 0 && floor_mod(c.residue - k.residue, k.modulus) == 0;
          }))
        kept.push_back(c);
    // Three ways are tried in turn: one marked period, then the meetings of the classes, then a
    // look at each step. They give the same number, so a refusal of the first two costs time and
    // changes no result.
    if (const std::optional<int64_t> steps = union_by_period(window, kept, marked_span_max, BUDGET)) {
      total += *steps;
      continue;
    }
    // The large strides first: their meetings soon hold few steps, and those
    // are walked against the small strides, one of which holds most steps.
    std::ranges::reverse(kept);
    // The meetings may take as long as a look at each step would.
    const int64_t n = std::max<int64_t>(int64_t(kept.size()), 1);
    const int64_t length = window.hi - window.lo;
    constexpr int64_t MOST = std::numeric_limits<int64_t>::max();
    // The division tests for overflow before multiplying; a product past 64 bits is held at the
    // largest value, which amounts to no limit for the meetings.
    const int64_t walk = length > MOST / n ? MOST : length * n;
    if (const std::optional<int64_t> steps = union_by_meetings(window, kept, std::max(BUDGET, walk))) {
      total += *steps;
      continue;
    }
    // Classes whose meetings hold many steps, in a window short enough that
    // a look at each of its steps costs less.
    for (int64_t t = window.lo; t < window.hi; ++t)
      total += std::ranges::any_of(kept, [&](const Step_Class& c) { return window.holds(c, t); }) ? 1 : 0;
  }
  return total;
}

// ---------------------------------------------------------------- groups

constinit thread_local uint64_t export_image_bytes_made = 0;

// Records the size and layout of an image without allocating, so that a whole group can be planned
// against the memory first. A negative side or channel count, or a byte count past 64 bits,
// returns false and leaves `out` empty. Two 32-bit sides cannot overflow their 64-bit product, so
// the last multiplication alone is checked.
bool export_image_describe(nodes::Node_Render_Destination* destination, std::array<int32_t, 2> size,
                           int64_t bytes_per_channel, Export_Group_Image* out) {
  *out = {};
  const int64_t bytes_per_pixel = bytes_per_channel * destination->channel_count;
  int64_t bytes = 0;
  if (size[0] < 0 || size[1] < 0 || bytes_per_pixel < 0 ||
      __builtin_mul_overflow(int64_t(size[0]) * int64_t(size[1]), bytes_per_pixel, &bytes))
    return false;
  *out = Export_Group_Image{size, bytes_per_pixel, {}, destination};
  return true;
}

// May be called again on the same image: pixels already there are kept. An image of zero bytes
// succeeds without any, so callers must take an empty span as valid. `false` means that the
// allocation failed, and the image is then unchanged.
bool export_image_make_pixels(Export_Group_Image* image) {
  // The byte count was checked when the image was described.
  const int64_t bytes = int64_t(image->size[0]) * int64_t(image->size[1]) * image->bytes_per_pixel;
  if (bytes <= 0 || !image->pixels.empty()) return true;
  auto* pixels = static_cast<uint8_t*>(heap().alloc(size_t(bytes), 16));
  if (pixels == nullptr) return false;
  image->pixels = {pixels, size_t(bytes)};
  export_image_bytes_made += uint64_t(bytes);
  return true;
}

// Describes and allocates in one step, for a caller with no plan to check in between. On failure
// `out` is empty, so there is nothing to destroy.
bool export_image_init(nodes::Node_Render_Destination* destination, std::array<int32_t, 2> size,
                       int64_t bytes_per_channel, Export_Group_Image* out) {
  if (!export_image_describe(destination, size, bytes_per_channel, out)) return false;
  if (export_image_make_pixels(out)) return true;
  *out = {};
  return false;
}

// The size given back has to be the one allocated, so `pixels` must not be narrowed in between.
// Emptying the span afterwards keeps a second call from freeing the same memory.
void export_image_destroy(Export_Group_Image* image) {
  heap().free(image->pixels.data(), image->pixels.size());
  image->pixels = {};
}

// A lookup that adds: an id not seen before gets a new, empty group, so null means that memory ran
// out and not that the node has none. The state's map owns the group, and `export_cancel` deletes
// it.
Export_Group* export_group_get_by_node_id(Export_State* state, uint64_t id) {
  if (auto it = state->groups.find(id); it != state->groups.end()) return it->second;
  auto* group = new (std::nothrow) Export_Group{};
  if (group == nullptr) return nullptr;
  state->groups.emplace(id, group);
  return group;
}

// Empties the group but leaves the object in the map for another `export_group_init`. The
// captures' targets point into `images`, so the two lists go together. Deleting the buffers needs
// the GL context to be current.
void export_group_destroy(Export_Group* group) {
  for (Export_Group_Image& image : group->images) export_image_destroy(&image);
  group->images = {};
  for (Export_Capture& capture : group->captures)
    for (Readback_Buffer& b : capture.buffers)
      if (b.buffer != 0) {
        gl::api.DeleteBuffers(1, &b.buffer);
        b.buffer = 0;
      }
  group->captures = {};
}

// Builds a node's group in stages: images for its destinations, the captures that feed them, a
// check against the memory plan, and then the pixels and GPU buffers. `row_index` -1 takes each
// linked destination; another value takes the one row a thumbnail shows. On failure the group is
// left empty but stays in the map.
bool export_group_init(Export_State* state, nodes::Node_Render* node, int64_t row_index) {
  const nodes::Node_Export2_Image_Sizes& sizes = node->sizes;
  std::array<int32_t, 2> image_size{0, 0};
  std::array<int32_t, 2> sprite{0, 0};
  // A mode that is neither sequence nor flipbook keeps both sizes at zero, which gives images
  // without pixels.
  if (node->export_mode == nodes::Export_Image_Mode::Sequence) {
    image_size = round_size(sizes.sprite_size.w.value, sizes.sprite_size.h.value);
    sprite = image_size;
  } else if (node->export_mode == nodes::Export_Image_Mode::Flipbook) {
    image_size = round_size(sizes.flipbook_size.w.value, sizes.flipbook_size.h.value);
    const auto [cols, rows] = flipbook_cells(node);
    // Rounded up, so that the read-back buffers hold the largest cell. A sheet 1000 wide with 3
    // columns gives 334, while `export_capture_geometry` makes its cells 333, 332 and 333 wide.
    sprite = {int32_t((int64_t(image_size[0]) + cols - 1) / cols), int32_t((int64_t(image_size[1]) + rows - 1) / rows)};
  }
  // Half floats are for a full EXR export. A thumbnail is written as JPG whatever the node's file
  // type, so it uses one byte per channel.
  const int64_t bytes_per_channel = row_index == -1 && node->file_type == nodes::Exported_Image_File_Type::Exr ? 2 : 1;

  Export_Group* group = export_group_get_by_node_id(state, node->id);
  if (group == nullptr) return false;
  // A group left from an earlier start still owns pixels and buffers; they are released before the
  // lists are filled again.
  export_group_destroy(group);
  group->node = node;

  auto add_image = [&](nodes::Node_Render_Destination* destination) {
    Export_Group_Image image;
    if (!export_image_describe(destination, image_size, bytes_per_channel, &image)) return false;
    group->images.push_back(image);
    return true;
  };
  bool ok = true;
  if (row_index == -1) {
    for (nodes::Node_Render_Row* row : node->rows)
      if (destination_is_linked(row->dst) && !(ok = add_image(&row->dst))) break;
  } else if (node->rows.empty()) {
    ok = false;  // a thumbnail of a node without rows has nothing to capture
  } else {
    const int64_t last = int64_t(node->rows.size()) - 1;
    // An index past the rows shows the last one. Unlike a full export, a thumbnail takes its row
    // even when nothing is linked to it.
    ok = add_image(&node->rows[size_t(std::clamp<int64_t>(row_index, 0, last))]->dst);
  }
  if (!ok) {
    export_group_destroy(group);
    return false;
  }

  // Targets made here keep pointers to the elements of `group->images`. The list is complete by
  // now; adding an image later could move the elements and leave those pointers dangling.
  for (Export_Group_Image& image : group->images) {
    for (nodes::Node_Render_Row* row : node->rows) {
      // Entry k names the source channel that fills destination channel k, and -1 means none.
      // Alpha linked to the first destination channel gives {3, -1, -1, -1}. When several source
      // channels link to one destination channel, the highest wins, as it is written last.
      std::array<int32_t, 4> map{-1, -1, -1, -1};
      bool any = false;
      for (int32_t c = 0; c < 4; c++)
        for (const nodes::Node_Render_Channel* link : row->src.channels[size_t(c)].links)
          for (int32_t k = 0; k < 4; k++)
            if (link == &image.destination->channels[size_t(k)]) {
              map[size_t(k)] = c;
              any = true;
            }
      if (!any) continue;
      const std::array<float, 3> background{float(row->src.background_color[0]), float(row->src.background_color[1]),
                                            float(row->src.background_color[2])};
      const auto blend = node->render.common.blend_mode;
      // Rows that would render the same picture share one capture, which then has several targets.
      // The emissive alpha mode is not compared because it comes from the node and is the same for
      // the whole group. A new per-row setting that changes the render has to be added here.
      auto same = [&](const Export_Capture& c) {
        return c.type == row->src.type && c.blend_mode == blend && c.background[0] == background[0] &&
               c.background[1] == background[1] && c.background[2] == background[2] && c.hdr == row->src.hdr;
      };
      auto it = std::find_if(group->captures.begin(), group->captures.end(), same);
      if (it == group->captures.end()) {
        Export_Capture capture;
        capture.type = row->src.type;
        capture.blend_mode = blend;
        capture.background = background;
        capture.hdr = row->src.hdr;
        capture.emissive_alpha_mode = node->render.common.emissive_alpha_mode;
        group->captures.push_back(std::move(capture));
        it = group->captures.end() - 1;
      }
      it->targets.push_back({map, &image});
    }
  }

  // The picture set the captures make at this size, planned before any of
  // it is (the images' pixels too): the capture chain (seven slots for a six-point capture, else
  // three) and the preview (RGBA16F), the read-back ring, and the
  // render-size chains the captures resize.
  if (simulator_context != nullptr) {
    const flamelux_simulator::Context& ctx = *simulator_context;
    const int64_t pixels = int64_t(sprite[0]) * sprite[1];
    const bool six_point =
        std::ranges::any_of(group->captures, [](const Export_Capture& c) { return is_six_point(c.type); });
    const bool layer = ctx.sim_ctx.soit_should_eat_vram;
    // An RGBA16F pixel takes 8 bytes, and the preview adds one slot to the chain. At 512 by 512 an
    // ordinary capture needs 262144 × 8 × 4 bytes, or 8 MiB, and a six-point one 16 MiB, before
    // the read-back ring and the picture buffers are added.
    int64_t buffers =
        pixels * 8 * ((six_point ? 7 : 3) + 1) + flamelux_simulator::picture_buffer_bytes(sprite[0], sprite[1], layer);
    for (const Export_Capture& capture : group->captures)
      buffers += int64_t(capture.buffers.size()) * pixels * bytes_per_channel * 4;
    const std::vector<flamelux_simulator::Chain_Ask> asks =
        flamelux_simulator::picture_texture_asks(sprite[0], sprite[1], layer);
    if (std::optional<std::string> refusal =
            flamelux_simulator::memory_plan_refusal(ctx, flamelux_simulator::chain_set_bytes(ctx, asks, {buffers, 0}),
                                                    fmt::format("picture of {} x {} pixels", sprite[0], sprite[1]))) {
      // The reason goes into the state, since the return value tells a refusal by the plan no
      // differently from a failed allocation.
      state->picture_refusal = std::move(*refusal);
      export_group_destroy(group);
      return false;
    }
  }

  // The set fits: its pixels are made now.
  for (Export_Group_Image& image : group->images)
    if (!export_image_make_pixels(&image)) {
      export_group_destroy(group);
      return false;
    }

  for (Export_Capture& capture : group->captures)
    for (Readback_Buffer& b : capture.buffers) {
      // `dump_images` reads the texture back as half floats or bytes by this flag, so it has to
      // agree with the size below.
      b.half = bytes_per_channel == 2;
      // Four channels whatever the destination has, because the read-back asks for `GL_RGBA`; the
      // channels are picked out later, by the targets' maps.
      b.byte_size = int64_t(sprite[0]) * sprite[1] * bytes_per_channel * 4;
      gl::api.GenBuffers(1, &b.buffer);
      gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, b.buffer);
      // The storage is immutable and open to reading only, which is what `async_buffer_read` maps
      // it for. Mapping it for writing would need another flag here.
      gl::api.BufferStorage(GL_PIXEL_PACK_BUFFER, GLsizeiptr(b.byte_size), nullptr, GL_MAP_READ_BIT);
      // Left bound, the buffer would receive the pixels of later texture reads that expect a
      // pointer into memory.
      gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
  return true;
}

void async_queue_reset(Async_Queue* queue) {
  for (qam::Resource* r : queue->pending_writes)
    if (r != nullptr) qam::dispose(export_assets, r);
  *queue = Async_Queue{};
}

// ---------------------------------------------------------------- ending

void export_cancel(Export_State* state) {
  // An outcome set before, such as a failure, is kept: only a running export without one counts as
  // cancelled. Teardown after any ending can therefore go through this function.
  if (state->running && state->last_outcome == Export_Outcome::None) state->last_outcome = Export_Outcome::Cancelled;
  state->running = false;

  // Writes still in flight finish first (a failed one removes its file),
  // so that a program ending right after a failed or cancelled export leaves
  // no half-written file, and no worker creates a thumbnail's memory file
  // after it was removed. A thumbnail export's memory files: those
  // collected, and those of the writes waited for here.
  Async_Queue& queue = state->async_queue;
  // The waiting loop comes before the removal, so that the paths of thumbnails finished just now
  // are removed along with the earlier ones. The path is copied out of the request while the
  // request still exists.
  for (qam::Resource* r : queue.pending_writes)
    if (r != nullptr) {
      qam::resource_wait(r);
      if (state->thumbnail) queue.written_paths.push_back(static_cast<qam::Resource_Private*>(r)->request.path);
    }
  for (const std::string& path : queue.written_paths) qio::remove_file(&qio::g_ctx, path);  // a failure is ignored
  queue.written_paths.clear();
  // The frames that the writes just waited for completed are said before
  // the counts that tell them go.
  report_commandline_export_progress(*state);

  // Has to come before the groups go: the ring's reads hold pointers to the captures' buffers,
  // which the loop below deletes.
  async_queue_reset(&queue);

  for (auto& [id, group] : state->groups) {
    export_group_destroy(group);
    delete group;
  }
  state->groups = {};

  for (flamelux_simulator::Texture_Swap_Chain* chain :
       {state->six_point_chain, state->capture_chain, state->preview_chain})
    if (chain != nullptr) {
      // The textures go first and the struct after them; the destructor is not relied on to
      // release the handles.
      delete_chain(chain);
      delete chain;
    }
  state->six_point_chain = state->capture_chain = state->preview_chain = nullptr;

  for (auto* list : {&state->image_nodes, &state->vdb_nodes, &state->particle_nodes})
    for (graph::Node* node : *list)
      if (node != nullptr) node->export_progress = 0;

  timings_fini(&state->timings);

  Vdb_Export_State& vdb = state->vdb;
  if (vdb.pending_write != nullptr) {
    qam::resource_wait(vdb.pending_write);  // the writer still reads the volume
    qam::dispose(export_assets, vdb.pending_write);
    vdb.pending_write = nullptr;
  }
  aggregate_unmap(vdb.block, vdb.block_size);
  delete_chain(&vdb.mask_chain);
  delete_chain(&vdb.velocity_mask_chain);
  qam::volume_free(vdb.volume, heap());

  // How the export ended outlives the reset, so that a caller can still ask. The other texts, such
  // as `write_failure` and `picture_refusal`, are cleared with the rest and have to be read before
  // this call.
  const Export_Outcome outcome = state->last_outcome;
  std::string failure = std::move(state->last_failure);
  *state = Export_State{};
  state->last_outcome = outcome;
  state->last_failure = std::move(failure);
}

// `error` is an errno value, and 0 means that no reason is known, in which case the sentence ends
// after the path.
std::string write_failure_text(std::string_view path, int error) {
  if (error == 0) return fmt::format("Could not write \"{}\".", path);
  return fmt::format("Could not write \"{}\": {}.", path, std::error_code(error, std::generic_category()).message());
}

// Keeps the first failure and ignores later ones, so the message names the write that went wrong
// first. A pending request is not judged yet, so it has to be passed again once it has ended.
void note_failed_write(Export_State* state, const qam::Resource* request) {
  if (state == nullptr || request == nullptr || !state->write_failure.empty()) return;
  if (qam::resource_status(request) == qam::Status::COMPLETED || qam::resource_status(request) == qam::Status::PENDING)
    return;
  state->write_error = qam::resource_error(request);
  state->write_failure = write_failure_text(qam::resource_path(request), state->write_error);
}

// Unlike `export_cancel`, this forgets the outcome and the failure text as well.
void export_fini(Export_State* state) {
  export_cancel(state);
  *state = Export_State{};
}

// Finishes one ring slot: maps its buffers, converts them into the images' pixels, unmaps them and
// asks for the files. Mapping waits for the GPU if the copy has not ended yet. False means that
// the frame was not completely handed to the writers; no buffer stays mapped in either case.
bool async_buffer_read(Async_Read* slot) {
  bool mapped_all = true;
  for (Readback_Buffer* b : slot->buffers) {
    gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, b->buffer);
    b->mapped = gl::api.MapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
    gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // The loop goes on after a failed mapping; the block below then unmaps those that did succeed,
    // as a mapped buffer cannot take the next read-back.
    if (b->mapped == nullptr) mapped_all = false;
  }
  if (!mapped_all) {
    for (Readback_Buffer* b : slot->buffers)
      if (b->mapped != nullptr) {
        gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, b->buffer);
        gl::api.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
        gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        b->mapped = nullptr;
      }
    return false;
  }

  // The jobs read through the mapped pointers, so they have to be finished when `run_convert_jobs`
  // returns: the buffers are unmapped right after.
  std::vector<Convert_Image_Job> jobs = build_convert_jobs(*slot);
  run_convert_jobs(&qts::g_ctx, jobs);

  bool intact = true;
  for (Readback_Buffer* b : slot->buffers) {
    gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, b->buffer);
    // The unmap stands first in the `&&`, so it still runs for the buffers after a bad one.
    // `GL_FALSE` means that the contents were lost while mapped; the pixels converted from them
    // are then not written.
    intact = gl::api.UnmapBuffer(GL_PIXEL_PACK_BUFFER) == GL_TRUE && intact;
    gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    b->mapped = nullptr;
  }
  if (!intact) return false;

  for (size_t i = 0; i < slot->nodes.size(); i++) {
    // `cells` runs parallel to `nodes`. The cell differs from the frame when files carry absolute
    // frame numbers: a flipbook captured from step 100 still fills cell 0 first.
    const int64_t cell = i < slot->cells.size() ? slot->cells[i] : slot->frame;
    if (!write_node_images(slot->nodes[i], slot->frame, cell)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- writing

bool write_node_images(graph::Node* node, int64_t frame, int64_t cell) {
  auto* render = graph::node_if<nodes::Node_Render>(node);
  if (render == nullptr) return false;
  // The looping mode shifts the start of a range but not its count, and the count is all that is
  // used here, so any mode would do.
  const int64_t n = export_frame_range(node, Simulation_Looping_Mode::No_Looping).count;
  if (render->export_mode == nodes::Export_Image_Mode::Flipbook) {
    // Earlier captures only fill cells of the same sheet.
    if (cell != n - 1) return true;
  } else if (render->export_mode != nodes::Export_Image_Mode::Sequence) {
    // Other modes have no image files, which counts as success so that the slot's remaining nodes
    // are still written.
    return true;
  }
  Export_Group* group = export_group_get_by_node_id(&export_state, node->id);
  if (group == nullptr) return false;
  // Thumbnails leave before the folders are made, since they go to memory files.
  if (export_state.thumbnail) return write_in_memory_image(group);

  const nodes::Filename_Variables variables = get_global_and_user_variables(current_project);
  for (const Export_Group_Image& image : group->images) {
    const nodes::Path_String name =
        nodes::node_render_get_filename(group->node, image.destination->name, 0, context().temp_allocator(), variables);
    // The folder is made ahead of the request for each destination, because the names may lead to
    // different folders.
    qio::make_directories(&qio::g_ctx, directory_of(name));
  }
  switch (render->file_type) {
    case nodes::Exported_Image_File_Type::Png:
    case nodes::Exported_Image_File_Type::Tga:
      return write_singlelayer_image(group, frame);
    case nodes::Exported_Image_File_Type::Exr:
      switch (render->exr_type) {
        case nodes::EXR_Type::Single_Layer:
          return write_singlelayer_image(group, frame);
        case nodes::EXR_Type::Multi_Layer:
        case nodes::EXR_Type::Multi_Part:
          return write_multilayer_image(group, frame);
      }
      return false;
  }
  return false;
}

// One file holds the layers of all destinations, so a failure on one of them gives up the file.
// The image built here is freed as soon as the request is made, since the writer works on its own
// clone.
bool write_multilayer_image(Export_Group* group, int64_t frame) {
  // The EXR writer refuses an image without layers: nothing to write.
  if (group->images.empty()) return true;
  auto* render = graph::node_if<nodes::Node_Render>(group->node);
  if (render == nullptr) return false;
  const nodes::Filename_Variables variables = get_global_and_user_variables(current_project);
  qam::Image* image = qam::image_new("", heap());
  if (image == nullptr) return false;
  for (Export_Group_Image& source : group->images) {
    const qam::Image_Size size{uint32_t(source.size[0]), uint32_t(source.size[1])};
    // A destination whose name is empty or repeats another's cannot become
    // a layer; leaving it out would lose it silently.
    if (qam::image_add_layer(image, source.destination->name, half_format(source.destination->channel_count), size,
                             source.pixels, qam::Image_Layer_Mode::COPY, heap()) == nullptr) {
      qlog::error("Cannot add the layer \"{}\" to the image of {}", source.destination->name, group->node->label);
      qam::image_free(image, heap());
      return false;
    }
  }
  const nodes::Path_String path =
      nodes::node_render_get_filename(group->node, std::nullopt, frame, context().temp_allocator(), variables);
  // Layers and parts are built in the same way; this flag is the one difference between the two
  // kinds of file.
  const uint64_t flags = render->exr_type == nodes::EXR_Type::Multi_Part ? qam::WRITE_FLAG_EXR_PARTS : 0;
  qam::Resource* request = qam::write_file(export_assets, path, "EXR", image, flags);
  qam::image_free(image, heap());
  if (request == nullptr) return false;
  // The queue holds the request from here on; `async_queue_reset` disposes of it.
  export_state.async_queue.pending_writes.push_back(request);
  return true;
}

// Makes one JPG in memory for each image of the group, in byte formats to match the one byte per
// channel a thumbnail is described with.
bool write_in_memory_image(Export_Group* group) {
  for (Export_Group_Image& source : group->images) {
    qam::Image* image = qam::image_new("", heap());
    if (image == nullptr) return false;
    const qam::Image_Size size{uint32_t(source.size[0]), uint32_t(source.size[1])};
    if (qam::image_add_layer(image, "main", byte_format(source.destination->channel_count), size, source.pixels,
                             qam::Image_Layer_Mode::COPY, heap()) == nullptr) {
      qam::image_free(image, heap());
      return false;
    }
    // A capture at a flipbook size beyond what a thumbnail holds becomes the
    // picture that saving stores, so that the project shows what it keeps.
    if (qam::Image* scaled = thumbnail_scaled_picture(*image->layers[0], heap())) {
      qam::image_free(image, heap());
      image = scaled;
    }
    // The counter is not reset between exports, so a new thumbnail does not reuse the name of one
    // whose file still exists.
    const std::string path = fmt::format("mem://export_thumbnail_{}.jpg", memory_file_counter.fetch_add(1));
    qam::Resource* request = qam::write_file(export_assets, path, "JPG", image, 0);
    qam::image_free(image, heap());
    if (request == nullptr) return false;
    export_state.async_queue.pending_writes.push_back(request);
  }
  return true;
}

// One file per destination, each a request of its own. A false part of the way through leaves the
// earlier requests in the queue, where they are still waited for and disposed of.
bool write_singlelayer_image(Export_Group* group, int64_t frame) {
  if (group->images.empty()) return true;
  auto* render = graph::node_if<nodes::Node_Render>(group->node);
  if (render == nullptr) return false;
  const bool exr = render->file_type == nodes::Exported_Image_File_Type::Exr;
  const bool tga = render->file_type == nodes::Exported_Image_File_Type::Tga;
  const char* writer = exr ? "EXR" : tga ? "TGA" : "PNG";
  const nodes::Filename_Variables variables = get_global_and_user_variables(current_project);
  for (Export_Group_Image& source : group->images) {
    const nodes::Path_String path = nodes::node_render_get_filename(group->node, source.destination->name, frame,
                                                                    context().temp_allocator(), variables);
    const int64_t channels = source.destination->channel_count;
    const qam::Image_Size size{uint32_t(source.size[0]), uint32_t(source.size[1])};
    qam::Image_Format format = exr ? half_format(channels) : byte_format(channels);
    std::span<uint8_t> pixels = source.pixels;
    // TGA has no two-channel form: the layer becomes RGB with blue 0, so
    // that its byte count matches its format.
    std::vector<uint8_t> expanded;
    if (tga && channels == 2) {
      format = qam::Image_Format::RGB_UNORM8;
      // Three bytes for each two: 4 pixels go from 8 bytes to 12. The fill with 0 supplies the
      // blue channel.
      expanded.assign(pixels.size() / 2 * 3, 0);
      for (size_t i = 0, n = pixels.size() / 2; i < n; i++) {
        expanded[i * 3 + 0] = pixels[i * 2 + 0];
        expanded[i * 3 + 1] = pixels[i * 2 + 1];
      }
      // The layer borrows these bytes, so `expanded` has to live until the request is made; it
      // belongs to the loop's body and does.
      pixels = expanded;
    }
    qam::Image* image = qam::image_new("", heap());
    if (image == nullptr) return false;
    // The writer clones the image when the request is made, so the layer
    // may borrow the export's pixels.
    if (qam::image_add_layer(image, "main", format, size, pixels, qam::Image_Layer_Mode::BORROW, heap()) == nullptr) {
      qam::image_free(image, heap());
      return false;
    }
    qam::Resource* request = qam::write_file(export_assets, path, writer, image, 0);
    qam::image_free(image, heap());
    if (request == nullptr) return false;
    export_state.async_queue.pending_writes.push_back(request);
  }
  return true;
}

// The number the first file carries: the first frame when the node numbers its files by absolute
// frames, otherwise 0. Nodes of other kinds give 0.
int64_t first_file_frame(const graph::Node* node) {
  auto* n = const_cast<graph::Node*>(node);
  bool absolute = false;
  if (auto* r = graph::node_if<nodes::Node_Render>(n))
    absolute = r->absolute_frames;
  else if (auto* v = graph::node_if<nodes::Node_Export_VDB>(n))
    absolute = v->absolute_frames;
  else if (auto* p = graph::node_if<nodes::Node_Export_Particles>(n))
    absolute = p->absolute_frames;
  return absolute ? export_frame_range(node, Simulation_Looping_Mode::No_Looping).first : 0;
}

// The name is built in the temporary allocator and copied into the returned string, so it may be
// kept. `row_index` matters for Render nodes alone and is held within their rows; a null node, one
// of another kind or one without rows gives an empty name.
std::string get_export_filename(graph::Node* node, int64_t frame, int64_t row_index) {
  if (node == nullptr) return {};
  const nodes::Filename_Variables variables = get_global_and_user_variables(current_project);
  const Allocator temp = context().temp_allocator();
  if (graph::node_if<nodes::Node_Export_Particles>(node) != nullptr)
    return std::string(nodes::node_export_particles_get_filename(node, frame, temp, variables));
  if (graph::node_if<nodes::Node_Export_VDB>(node) != nullptr)
    return std::string(nodes::node_export_vdb_get_filename(node, frame, temp, variables));
  if (auto* render = graph::node_if<nodes::Node_Render>(node)) {
    if (render->rows.empty()) return {};
    const int64_t last = int64_t(render->rows.size()) - 1;
    const nodes::Node_Render_Row* row = render->rows[size_t(std::clamp<int64_t>(row_index, 0, last))];
    return std::string(nodes::node_render_get_filename(node, row->dst.name, frame, temp, variables));
  }
  return {};
}

// ---------------------------------------------------------------- capture

namespace sim_ns = flamelux_simulator;

// Places one capture. On a sheet of 100 by 100 with 3 by 3 cells, index 4 is column 1, row 1. The
// cell runs from 33.33 to 66.67, so its whole pixels go from 34 to 66: the size is 32 by 32 and
// the origin (34, 34). `frame_size` keeps the fractional 33.33, so the picture's scale does not
// change from cell to cell.
Capture_Geometry export_capture_geometry(const nodes::Node_Render& node, int64_t index) {
  const nodes::Node_Export2_Image_Sizes& sizes = node.cached_sizes;
  Capture_Geometry g;
  if (node.export_mode != nodes::Export_Image_Mode::Flipbook) {
    const auto size = round_size(sizes.sprite_size.w.value, sizes.sprite_size.h.value);
    // At least one pixel, so that a capture always has a texture to render into.
    g.size = {std::max(size[0], 1), std::max(size[1], 1)};
    g.frame_size = {float(g.size[0]), float(g.size[1])};
    return g;
  }
  const int64_t cols = std::max<int64_t>(1, round_param(sizes.flipbook_col_row[0]));
  const int64_t rows = std::max<int64_t>(1, round_param(sizes.flipbook_col_row[1]));
  const auto whole = round_size(sizes.flipbook_size.w.value, sizes.flipbook_size.h.value);
  const float cw = float(whole[0]) / float(cols);
  const float ch = float(whole[1]) / float(rows);
  const int64_t n = std::max<int64_t>(index, 0);
  const int64_t col = n % cols;
  // An index past the sheet stays in the last row, so the origin cannot leave the image.
  const int64_t row = std::min(n / cols, rows - 1);
  const int64_t r = rows - 1 - row;
  const float x0 = std::ceil(float(col) * cw), x1 = std::floor(float(col + 1) * cw);
  const float y0 = std::ceil(float(row) * ch), y1 = std::floor(float(row + 1) * ch);
  g.size = {std::max(int32_t(x1 - x0), 1), std::max(int32_t(y1 - y0), 1)};
  g.frame_size = {cw, ch};
  g.origin = {int32_t(x0), int32_t(y0)};
  // Half a pixel reaches the pixel's centre; the rest is the distance from the cell's true edge to
  // its first whole pixel. In the example it is 34 - 33.33 + 0.5, about 1.17. The vertical part
  // uses `r`, the row counted from the opposite edge, while the origin uses `row`.
  g.pixel_offset = {std::ceil(float(col) * cw) - float(col) * cw + 0.5f,
                    std::ceil(float(r) * ch) - float(r) * ch + 0.5f};
  return g;
}

// `composite_preview` passes channel 3 for these types and -1 for the others. A new type has to be
// listed here for its alpha to be used.
bool capture_type_has_alpha(sim_ns::Capture_Type type) {
  using T = sim_ns::Capture_Type;
  switch (type) {
    case T::Render_All:
    case T::Smoke:
    case T::Emissive_Scattering:
    case T::Scattering:
    case T::Direct_Light:
    case T::Ambient_Light:
    case T::Shapes_All:
    case T::Shapes_Direct_Light:
    case T::Shapes_Ambient_Light:
    case T::Shapes_Emissive:
    case T::Shapes_Scattering:
    case T::Shapes_Emissive_Scattering:
      return true;
    default:
      return false;
  }
}

namespace {


void clear_chain(const sim_ns::Texture_Swap_Chain& chain) {
  // OpenGL takes a null data pointer here as a fill with zeros. The chain must already have its
  // texture.
  gl::api.ClearTexImage(chain.current_handle, 0, sim_ns::gl_format(chain.format), sim_ns::gl_type(chain.type), nullptr);
}

// The preview of a one-node export: the capture's channels over black.
void composite_preview(sim_ns::Context& ctx, const sim_ns::Texture_Swap_Chain& capture_chain,
                       const sim_ns::Texture_Swap_Chain& preview, const Export_Capture& capture) {
  using P = sim_ns::Program_Type;
  quorvane_profiler::Scoped_OpenGL_Block zone("Export: Preview Texture");
  clear_chain(preview);
  // Recorded, so that the simulator's binding helper knows what units 0
  // hold now.
  gl::api.BindTextureUnit(0, capture_chain.current_handle);
  gl::api.BindImageTexture(0, preview.current_handle, 0, GL_TRUE, 0, GL_WRITE_ONLY,
                           sim_ns::gl_internal_format(preview.internal));
  ctx.current_texture_unit_handle[0] = capture_chain.current_handle;
  ctx.current_image_unit_handle[0] = preview.current_handle;
  sim_ns::set_uniform_ivec2(ctx, P::Export_Preview, "size", {int32_t(preview.w()), int32_t(preview.h())});
  sim_ns::set_uniform_ivec4(
      ctx, P::Export_Preview, "channels",
      capture_type_has_alpha(capture.type) ? std::array<int32_t, 4>{0, 1, 2, 3} : std::array<int32_t, 4>{0, 1, 2, -1});
  sim_ns::set_uniform_vec3(ctx, P::Export_Preview, "bg_color", {0, 0, 0});
  sim_ns::set_uniform_bool(ctx, P::Export_Preview, "is_gamma_compressed", !capture.hdr);
  sim_ns::set_uniform_bool(ctx, P::Export_Preview, "straight_alpha",
                           capture.blend_mode == sim_ns::Blend_Mode::Straight_Alpha);
  sim_ns::dispatch(ctx, P::Export_Preview, {preview.w(), preview.h(), std::max<uint32_t>(preview.d(), 1)}, true);
}

// Makes the struct on first use and stores it through the reference, so the state owns it until
// `export_cancel` deletes it. The textures are not made here; `resize_swap_chain` does that.
sim_ns::Texture_Swap_Chain* owned_chain(sim_ns::Texture_Swap_Chain*& chain) {
  if (chain == nullptr) chain = new sim_ns::Texture_Swap_Chain{};
  return chain;
}

// A capture render yields between its passes and pieces when `dump_images`
// asks the context to (a command-line export's).
void final_render_image(sim_ns::Context& ctx, sim_ns::Texture_Swap_Chain& chain, const Export_Capture& capture,
                        const Capture_Geometry& geometry) {
  sim_ns::render_image(ctx, chain, capture.type, capture.blend_mode, capture.hdr, capture.emissive_alpha_mode,
                       capture.background, geometry.frame_size, geometry.pixel_offset, geometry.size,
                       ctx.yield_between_pieces);
}

void final_six_point(sim_ns::Context& ctx, sim_ns::Texture_Swap_Chain& chain, bool normal_map, bool second_set,
                     const Capture_Geometry& geometry) {
  sim_ns::render_six_point_lighting(ctx, chain, geometry.size, normal_map, second_set ? 1 : 0,
                                    context().temp_allocator(), geometry.frame_size, geometry.pixel_offset);
}

}  // namespace

const Capture_Passes final_image_capture_passes{"final image", final_render_image, final_six_point};
// `dump_images` renders through this table and not by direct calls, so other passes can be put in
// its place; they receive the same chains and geometry. The constant above holds the values to
// restore.
Capture_Passes capture_passes = final_image_capture_passes;

// Keeps a chain that already has this slot count and size, and otherwise deletes and remakes it,
// which loses its contents. Flipbook cells may differ by a pixel, such as 33 and 32 wide, so a
// rebuild between two frames is normal and nothing may rely on the previous picture.
void resize_swap_chain(sim_ns::Context&, sim_ns::Texture_Swap_Chain* chain, int64_t count,
                       std::array<int32_t, 2> size) {
  if (chain->current_handle != 0 && int64_t(sim_ns::get_texture_chain_storage(*chain).size()) == count &&
      int64_t(chain->w()) == size[0] && int64_t(chain->h()) == size[1])
    return;
  if (chain->current_handle != 0) sim_ns::delete_texture_chain(*chain);
  *chain = sim_ns::make_texture_chain(sim_ns::Swap_Chain_Size(count), sim_ns::Texture_Name::External,
                                      sim_ns::Internal_Texture_Format::RGBA16F, size[0], size[1], 0, true,
                                      sim_ns::Texture_Addressing_Mode::Clamp);
}

// Renders the images due at the simulation's present step and starts their copies into buffers. It
// does not wait for the pixels: the filled slot is left for `async_buffer_read`. The order inside
// matters, as the node's frame count gives the flipbook cell and is raised only after the
// captures.
void dump_images(sim_ns::Simulation_Context& sim, sim_ns::Context& ctx) {
  quorvane_profiler::Scoped_OpenGL_Block zone("Export: Dump Images");
  Export_State& state = export_state;
  const std::vector<graph::Node*> nodes = state.image_nodes;  // the walk may not be changed by what it calls

  bool work = false;
  for (graph::Node* node : nodes)
    if (should_export_frame(sim, node))
      if (auto it = state.groups.find(node->id); it != state.groups.end() && !it->second->captures.empty()) work = true;
  if (!work) {
    // Due nodes without captures still count their frame, or they would never reach their total
    // and leave the list. No ring slot is used for them.
    for (graph::Node* node : nodes)
      if (should_export_frame(sim, node)) graph::node_if<nodes::Node_Render>(node)->num_exported_frames++;
    return;
  }

  // The slot joins the ring, and each node counts its frame, only once every
  // capture is rendered: a stop that a yield of the captures answers writes
  // the frames before this one, none of this frame's images.
  Async_Queue& queue = state.async_queue;
  // The same index picks the slot and one of each capture's buffers. After three frames it comes
  // round again, so a slot has to be read before then, or its lists and pixels are replaced.
  const int64_t g = queue.write_index % 3;
  Async_Read& slot = queue.reads[size_t(g)];
  slot.buffers.clear();
  slot.nodes.clear();
  slot.entries.clear();
  slot.cells.clear();

  // A command-line export's captures yield between their passes and their
  // pieces, so that a stop is answered within a piece however long the
  // render; nothing a yield does there changes what the render reads, and no
  // image is written from a render cut short. The window's export renders
  // them whole: a nested frame there would let the project's edits in
  // between the captures of one frame.
  struct Yield_Scope {
    sim_ns::Context& ctx;
    bool pieces;
    sim_ns::Yield_Proc yield;
    ~Yield_Scope() {
      // The destructor puts both settings back on each way out, including an exception passing
      // through a yield.
      ctx.yield_between_pieces = pieces;
      ctx.yield = yield;
    }
  } yields{ctx, ctx.yield_between_pieces, ctx.yield};
  ctx.yield_between_pieces = state.unattended && ctx.yield != nullptr;
  if (ctx.yield_between_pieces) program_hooks.capture_render_begins(ctx, state.frames_written + 1);

  sim_ns::Texture_Swap_Chain* capture_chain = owned_chain(state.capture_chain);
  sim_ns::Texture_Swap_Chain* preview_chain = owned_chain(state.preview_chain);
  std::vector<nodes::Node_Render*> captured;
  for (graph::Node* node : nodes) {
    if (!should_export_frame(sim, node)) continue;
    auto* render = graph::node_if<nodes::Node_Render>(node);
    auto* camera = nodes::find_input_node<nodes::Node_Camera>(node);
    if (camera != nullptr) nodes::node_camera_update(camera);
    // The frames exported so far serve as the cell index, so the first capture of a flipbook lands
    // in cell 0.
    const Capture_Geometry geometry = export_capture_geometry(*render, render->num_exported_frames);
    Export_Group* group = export_group_get_by_node_id(&state, node->id);

    // The preview is resized and cleared for each due node, even when it has no captures, so that
    // no older picture stays in it.
    resize_swap_chain(ctx, preview_chain, 1, geometry.size);
    clear_chain(*preview_chain);

    for (size_t j = 0; group != nullptr && j < group->captures.size(); j++) {
      Export_Capture& capture = group->captures[j];
      resize_swap_chain(ctx, capture_chain, is_six_point(capture.type) ? 7 : 3, geometry.size);
      // Without a camera, or with a display height of 0, the aspect stays 1, which avoids a
      // division by zero.
      float aspect = 1.0f;
      if (camera != nullptr && camera->display_resolution.h.value != 0)
        aspect = float(camera->display_resolution.w.value) / float(camera->display_resolution.h.value);
      sim.cam_aspect = sim.viewport_aspect = aspect;
      sim.render_size = {geometry.size[0], geometry.size[1]};
      sim_ns::resize_bloom_textures(ctx);
      sim_ns::resize_render_opaque_texture(ctx);
      sim_ns::resize_SOIT_textures(ctx, sim.render_size[0], sim.render_size[1]);
      if (camera != nullptr) setup_camera(ctx, camera, geometry.frame_size, geometry.pixel_offset);
      apply_render_node_settings(sim, *render);

      switch (capture.type) {
        // The two flags are the normal map and the second set of directions. Both lighting
        // captures use the same pass and differ in the second flag alone.
        case sim_ns::Capture_Type::Sixpoint_TLR:
          capture_passes.render_six_point_lighting(ctx, *capture_chain, false, false, geometry);
          break;
        case sim_ns::Capture_Type::Sixpoint_BBF:
          capture_passes.render_six_point_lighting(ctx, *capture_chain, false, true, geometry);
          break;
        case sim_ns::Capture_Type::Sixpoint_Normal_Map:
          capture_passes.render_six_point_lighting(ctx, *capture_chain, true, false, geometry);
          break;
        default:
          capture_passes.render_image(ctx, *capture_chain, capture, geometry);
          break;
      }

      Readback_Buffer& b = capture.buffers[size_t(g)];
      b.size = geometry.size;
      const int64_t bytes = int64_t(geometry.size[0]) * geometry.size[1] * 4 * (b.half ? 2 : 1);
      // A buffer smaller than the capture (sizes edited behind the export's
      // back) would make the read fail; such a capture is left out.
      if (b.buffer != 0 && bytes <= b.byte_size) {
        gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, b.buffer);
        gl::api.PixelStorei(GL_PACK_ALIGNMENT, 1);
        // By name, so the texture units the simulator tracks stay as they are.
        gl::api.GetTextureImage(capture_chain->current_handle, 0, GL_RGBA, b.half ? GL_HALF_FLOAT : GL_UNSIGNED_BYTE,
                                GLsizei(b.byte_size), nullptr);
        gl::api.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        // `buffers` lists what to map and unmap; `entries` tells the conversion where the cell
        // lies in the image and which channels go to which targets. Both are filled together, so a
        // capture left out above appears in neither.
        slot.buffers.push_back(&b);
        slot.entries.push_back({&b, geometry.origin, capture.targets});
      }
      slot.frame = render->absolute_frames ? sim.steps : render->num_exported_frames;

      // One picture is shown, so it takes a lone node and its first capture; with several nodes
      // the preview stays cleared.
      if (j == 0 && nodes.size() == 1) composite_preview(ctx, *capture_chain, *preview_chain, capture);
    }
    // Pushed once per node, in step with `nodes`, as `async_buffer_read` matches the two by index.
    slot.cells.push_back(render->num_exported_frames);
    captured.push_back(render);
    slot.nodes.push_back(node);
  }
  for (nodes::Node_Render* render : captured) render->num_exported_frames++;
  queue.write_index++;
}

// ---------------------------------------------------------------- questions

Export_Restart_Procedures export_restart_procedures{export_init, export_init_thumbnail};

// An answer comes in a later call, so what the question was about is kept here until then. There
// is one place for each kind: asking again replaces the earlier question. An empty optional makes
// a stray callback do nothing.
std::optional<Overwrite_Popup_Data> overwrite_popup_data;
std::optional<Looping_Popup_Data> looping_popup_data;
std::optional<Thumbnail_Popup_Data> thumbnail_popup_data;

namespace {

// Ids are kept instead of pointers because a node may be deleted while the question is open;
// `resolve` then leaves it out.
std::vector<uint64_t> ids_of(std::span<graph::Node* const> nodes) {
  std::vector<uint64_t> ids;
  for (graph::Node* n : nodes)
    if (n != nullptr) ids.push_back(n->id);
  return ids;
}

// The nodes still in the current graph, in the kept order.
std::vector<graph::Node*> resolve(const std::vector<uint64_t>& ids) {
  std::vector<graph::Node*> out;
  // Without a project or a graph the list is empty, which the callbacks treat like a declined
  // question.
  if (current_project == nullptr || current_project->graph == nullptr) return out;
  for (uint64_t id : ids)
    if (graph::Node* n = graph::find_node_by_id(current_project->graph, id)) out.push_back(n);
  return out;
}

// A declined question ends as a cancelled export, so that whoever waits for the outcome gets one
// even though nothing ran.
void start_nothing(Export_State* state) {
  if (state != nullptr) state->last_outcome = Export_Outcome::Cancelled;
}

constexpr std::string_view LOOPING_TITLE = "Cannot Export";
constexpr std::string_view LOOPING_HEADER = "Cannot Export With Current Settings";

struct Looping_Question {
  // `fix` is both the label of the first button and the choice quoted in the unattended refusal,
  // so the two cannot drift apart.
  std::string_view detail;
  std::string_view fix;
};
Looping_Question looping_question(flamelux_simulator::Simulation_Looping_Mode mode) {
  if (mode == flamelux_simulator::Simulation_Looping_Mode::Repeat_Simulation)
    return {
        "Simulation node has a looping mode of \"Repeat Simulation\" frame count which is less than the maximum "
        "frame of the export.",
        "Set Repeat Frames"};
  return {
      "Simulation node has a looping mode of \"Looping Simulation\" loop bounds do not match the export node's "
      "range.",
      "Set Bounds"};
}

// A question nobody can answer ends the start: its text, then what answers
// it beforehand.
void refuse_unanswerable(Export_State* state, std::string_view title, std::string_view message, std::string_view detail,
                         std::string_view answer) {
  state->last_outcome = Export_Outcome::Failed;
  state->last_failure = fmt::format("{}: {} {} {}", title, message, detail, answer);
  log_export_failure(state->last_failure);
}

constexpr std::string_view OVERWRITE_TITLE = "Files will be overwritten";
constexpr std::string_view OVERWRITE_MESSAGE = "Export will result in files being overwritten.";
constexpr std::string_view OVERWRITE_DETAIL =
    "Some or all of the exported files already exist, continuing to export will result in these files being "
    "overwritten.";

// The preferences file is read by section: a key outside "[General]" is
// not the preference, so the remedy names the section and the file itself.
std::string overwrite_remedy() {
  // Names the existing file by its full path, or else the place where it would be made. A folder
  // given as "/opt/x/" loses its last slash first, so the result is "/opt/x/config.ini" without a
  // doubled one.
  std::optional<std::string> file = qio::path_absname(config::CONFIG_PATH);
  if (!file) {
    // Not made yet: it goes beside the program.
    if (const std::optional<std::string> folder = qio::path_absname("exe://"))
      file = fmt::format("{}/config.ini", folder->ends_with('/') ? folder->substr(0, folder->size() - 1) : *folder);
  }
  return fmt::format("To overwrite without asking, add the line `export_warn_on_overwrite = false` under "
                     "`[General]` in {}; or export into an empty folder.",
                     file ? *file : std::string("config.ini beside the program"));
}

}  // namespace

// Asks and returns at once; the export starts from the callback, if at all. An unattended export
// has nobody to answer, so it ends as failed, with the remedy in its text, before any question is
// stored.
void show_overwrite_popup(Export_State* state, std::span<graph::Node* const> nodes, bool fix_looping,
                          double start_time) {
  if (state != nullptr && state->unattended)
    return refuse_unanswerable(state, OVERWRITE_TITLE, OVERWRITE_MESSAGE, OVERWRITE_DETAIL,
                               overwrite_remedy());
  overwrite_popup_data = Overwrite_Popup_Data{state, start_time, ids_of(nodes), fix_looping};
  // The callback goes by position: 0 overwrites, 1 cancels and 2 turns the warning off. Reordering
  // the labels means changing `overwrite_popup_callback` too.
  static constexpr std::string_view buttons[] = {"Overwrite", "Cancel", "Disable Warning"};
  qui_dialog_box::show_dialog(&dialog_box, OVERWRITE_TITLE, OVERWRITE_MESSAGE, OVERWRITE_DETAIL, "popup_warning",
                              buttons, overwrite_popup_callback, nullptr);
}

void show_looping_popup(Export_State* state, std::span<graph::Node* const> nodes,
                        flamelux_simulator::Simulation_Looping_Mode mode, double start_time) {
  const Looping_Question q = looping_question(mode);
  if (state != nullptr && state->unattended)
    return refuse_unanswerable(
        state, LOOPING_TITLE, LOOPING_HEADER, q.detail,
        fmt::format("No preference answers this question: open the project, choose \"{}\" when exporting and save "
                    "it, or set the Simulation node's looping to fit the export's frames.",
                    q.fix));
  // `start_time` goes along, so that the restarted export is given the time of the first request
  // and not that of the answer.
  looping_popup_data = Looping_Popup_Data{state, start_time, ids_of(nodes)};
  const std::string_view buttons[] = {q.fix, "Cancel"};
  qui_dialog_box::show_dialog(&dialog_box, LOOPING_TITLE, LOOPING_HEADER, q.detail, "popup_warning", buttons,
                              looping_popup_callback, &*looping_popup_data);
}

// The same question for a thumbnail, which has one node and a row to remember. It has its own data
// and callback because the restart goes through `export_init_thumbnail`.
void show_thumbnail_looping_popup(Export_State* state, graph::Node* node, int64_t row_index,
                                  flamelux_simulator::Simulation_Looping_Mode mode, double start_time) {
  thumbnail_popup_data = Thumbnail_Popup_Data{state, start_time, node != nullptr ? node->id : 0, row_index};
  const Looping_Question q = looping_question(mode);
  const std::string_view buttons[] = {q.fix, "Cancel"};
  qui_dialog_box::show_dialog(&dialog_box, LOOPING_TITLE, LOOPING_HEADER, q.detail, "popup_warning", buttons,
                              thumbnail_popup_callback, &*thumbnail_popup_data);
}

void overwrite_popup_callback(void*, int64_t button) {
  if (!overwrite_popup_data) return;
  const Overwrite_Popup_Data data = std::move(*overwrite_popup_data);
  // Cleared before the restart below, which may ask a question again and store new data; clearing
  // afterwards would wipe that out.
  overwrite_popup_data.reset();
  // This button changes the preference and starts nothing: the node list stays empty for it, so
  // this export ends as cancelled and the next one runs without the question.
  if (button == 2) config::preferences.export_warn_on_overwrite = false;
  const std::vector<graph::Node*> nodes = button == 0 ? resolve(data.node_ids) : std::vector<graph::Node*>{};
  if (nodes.empty()) {
    start_nothing(data.state);
    return;
  }
  // `fix_looping` carries the answer of an earlier looping question through this one; without it
  // the restart would meet the same looping mismatch again.
  export_restart_procedures.export_init(data.state, nodes, data.fix_looping, false, data.start_time);
}

void looping_popup_callback(void*, int64_t button) {
  if (!looping_popup_data) return;
  const Looping_Popup_Data data = std::move(*looping_popup_data);
  looping_popup_data.reset();
  const std::vector<graph::Node*> nodes = button == 0 ? resolve(data.node_ids) : std::vector<graph::Node*>{};
  if (nodes.empty()) {
    start_nothing(data.state);
    return;
  }
  // Reaching this point means that the first button was pressed, so the restart is told to fix the
  // looping. The procedures are called through the table, which lets the restart be replaced.
  export_restart_procedures.export_init(data.state, nodes, true, true, data.start_time);
}

void thumbnail_popup_callback(void*, int64_t button) {
  if (!thumbnail_popup_data) return;
  const Thumbnail_Popup_Data data = *thumbnail_popup_data;
  thumbnail_popup_data.reset();
  const std::vector<graph::Node*> nodes = button == 0 ? resolve({data.node_id}) : std::vector<graph::Node*>{};
  if (nodes.empty()) {
    start_nothing(data.state);
    return;
  }
  // The resolved list holds the one node asked about, or is empty when it was deleted meanwhile,
  // which the check above has caught.
  export_restart_procedures.export_init_thumbnail(data.state, nodes[0], data.row_index, true, data.start_time);
}

// ---------------------------------------------------------------- schedule

void update_and_remove_finished(Export_State* state, const flamelux_simulator::Simulation_Context& sim) {
  std::vector<graph::Node*>& list = state->image_nodes;
  // The index moves on only when nothing was erased, since an erase brings the next node to the
  // same place.
  for (size_t i = 0; i < list.size();) {
    graph::Node* node = list[i];
    auto* render = graph::node_if<nodes::Node_Render>(node);
    if (render == nullptr) {
      i++;
      continue;
    }
    const Export_Frame_Range range = export_frame_range(node, sim.looping_mode);
    // Set once the start is reached and not taken back here; `should_export_frame` depends on it,
    // so this function has to run before the frame's captures.
    if (sim.steps >= range.start) render->ready_for_export = true;
    // At least 1, so that a range of no frames does not divide by zero. Such a node shows progress
    // 0 and leaves the list at once, as 0 exported frames already reach its count.
    const int64_t total = std::max<int64_t>(range.count, 1);
    node->export_progress = std::min(1.0, double(render->num_exported_frames) / double(total));
    if (render->num_exported_frames >= range.count)
      list.erase(list.begin() + ptrdiff_t(i));
    else
      i++;
  }
}

// With start 10 and stride 3 the steps 10, 13 and 16 are due. Step 7 would pass the remainder test
// as well, since -3 % 3 is 0; `ready_for_export` is what holds back the steps before the start.
// The stride is at least 1 from `export_frame_range`.
bool should_export_frame(const flamelux_simulator::Simulation_Context& sim, const graph::Node* node) {
  const auto* render = graph::node_if<nodes::Node_Render>(const_cast<graph::Node*>(node));
  if (render == nullptr || !render->ready_for_export) return false;
  const Export_Frame_Range range = export_frame_range(node, sim.looping_mode);
  return (sim.steps - range.start) % range.stride == 0;
}

}  // namespace flamelux2
