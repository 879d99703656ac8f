// "Mod: Oscillator": three periodic, noise or random waveforms of the time,
// one of which may be drawn by the user and stored with the node.
#include "graph/modulator_nodes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "graph/per_node_cache.h"
#include "graph/update.h"
#include "qse/qse.h"
#include "qts/runtime.h"

namespace graph {

using namespace modulator_detail;

// Turns any double into a 32-bit seed without an out-of-range conversion, which would be undefined
// behaviour. NaN and the infinities give 0. 4294967297.5 is cut to 4294967297 and wraps to 1.
i32 wrap_to_i32(f64 x) {
  if (!std::isfinite(x)) return 0;
  // The integer part modulo 2^32, taken exactly in doubles before converting.
  const f64 m = std::fmod(std::trunc(x), 4294967296.0);
  // fmod keeps the sign of its first argument, so m lies strictly between -2^32 and 2^32, and a
  // negative remainder is moved up by one turn. For x = -1 this gives 4294967295, which becomes -1
  // again as an i32.
  const i64 v = i64(m < 0 ? m + 4294967296.0 : m);
  return i32(uint32_t(v));
}

// Hashes an integer to a repeatable value: the same m gives the same result on each call, so a
// waveform can be evaluated at any time in any order. The arithmetic is unsigned because its
// products are meant to wrap.
f64 oscillator_noise(i32 m) {
  const uint32_t u = uint32_t(m);
  const uint32_t a = (u << 13) ^ u;
  const uint32_t h = (a * (a * a * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
  // The mask keeps h in 0 to 2^31 - 1, so the result is above -1 and at most 1. For m = 0, h is
  // 1376312589 and the result is about -0.28.
  return 1.0 - f64(h) / 1073741824.0;
}

namespace {

using Point = std::array<f64, 2>;

// The drawn waveforms of the Oscillators evaluated on this thread, by node,
// as points sorted by position. They are sorted again only when the node's
// arrays differ bit for bit from the ones they were sorted from (whatever
// wrote them: the curve editor, a load, an undo, a paste); within one graph
// update the arrays are compared once (outside one, at every look-up). A
// deleted node's entry goes with it.
struct Sorted_Waveform {
  // Copies of the node's arrays in their own order, kept only to be compared with the node at a
  // later look-up; the interpolation reads `points`.
  std::vector<f64> positions, values;
  std::vector<Point> points;
  size_t numbers = 0;       // points whose position is a number (the first ones)
  u64 checked_in_pass = 0;  // an update that compared them; 0 for none
};
using Sorted_Waveform_Cache = Per_Node_Cache<Sorted_Waveform>;
// Counts the sorts done on this thread.
thread_local u64 sorts = 0;

// Comparing bytes lets a NaN match itself, which == would not, so an array holding one isn't
// sorted again each time. 0.0 and -0.0 count as different, which costs one extra sort at worst.
// The caller guarantees that b has at least `count` elements.
bool same_bits(const std::vector<f64>& a, const f64* b, size_t count) {
  return a.size() == count && (count == 0 || std::memcmp(a.data(), b, count * sizeof(f64)) == 0);
}

// `count` must not exceed the length of either array. The caller passes at least 2, so a new
// entry, whose copies are empty, fails the comparison and gets sorted. The reference points into
// this thread's cache.
const Sorted_Waveform& sorted_points(const Node_Oscillator* n, size_t count) {
  Sorted_Waveform& w = Sorted_Waveform_Cache::of(n);
  const u64 pass = current_update_pass();
  // Pass 0 means that no update is running, so nothing then shows that the arrays were already
  // compared. Within a pass, a change made after the first look-up is picked up by the next pass.
  if (pass != 0 && w.checked_in_pass == pass) return w;
  w.checked_in_pass = pass;
  charge_modulator_work(n, count);  // the comparison
  if (same_bits(w.positions, n->custom_waveform_positions.data(), count) &&
      same_bits(w.values, n->custom_waveform_values.data(), count))
    return w;
  w.positions.assign(n->custom_waveform_positions.begin(), n->custom_waveform_positions.begin() + std::ptrdiff_t(count));
  w.values.assign(n->custom_waveform_values.begin(), n->custom_waveform_values.begin() + std::ptrdiff_t(count));
  ++sorts;
  w.points.resize(count);
  for (size_t i = 0; i < count; ++i) w.points[i] = {w.positions[i], w.values[i]};
  // A position that is not a number goes after every number, and is not
  // looked at: the order stays a strict one whatever a file holds.
  std::sort(w.points.begin(), w.points.end(), [](const Point& a, const Point& b) {
    if (std::isnan(a[0]) || std::isnan(b[0])) return !std::isnan(a[0]) && std::isnan(b[0]);
    // Points at equal positions may end up in either order, since std::sort isn't stable.
    return a[0] < b[0];
  });
  // The NaN positions are all at the back, so the index of the first one is the number of usable
  // points; without any it equals `count`.
  w.numbers = size_t(std::find_if(w.points.begin(), w.points.end(), [](const Point& q) { return std::isnan(q[0]); }) -
                     w.points.begin());
  // Sized to what it holds: a waveform drawn again with far fewer points
  // gives back what the longer one took.
  if (w.points.capacity() > 2 * count) {
    // assign and resize never give memory back by themselves. After 1000 points, a drawing of 3
    // leaves a capacity of at least 1000, which is above 6, so all three vectors are asked to
    // shrink.
    w.positions.shrink_to_fit();
    w.values.shrink_to_fit();
    w.points.shrink_to_fit();
  }
  return w;
}

}  // namespace

u64 custom_waveforms_sorted() { return sorts; }
u64 custom_waveforms_held() { return Sorted_Waveform_Cache::size(); }
// Measures capacity and not size, so memory kept beyond the current points is counted too. A node
// without an entry holds 0 bytes.
u64 custom_waveform_bytes_held(const Node_Oscillator* node) {
  const Sorted_Waveform* w = Sorted_Waveform_Cache::find(node);
  if (!w) return 0;
  return Sorted_Waveform_Cache::entry_bytes(node) + (w->positions.capacity() + w->values.capacity()) * sizeof(f64) +
         w->points.capacity() * sizeof(Point);
}

// Interpolates linearly between the drawn points at position 1 - p, so the curve is read from
// right to left as p grows. With the points (0, 0) and (1, 1), p = 0.25 gives 0.75.
f64 get_custom_waveform_value(const Node_Oscillator* n, f64 p) {
  // Only the points both arrays describe (they differ only in foreign files).
  const size_t count = std::min(n->custom_waveform_values.size(), n->custom_waveform_positions.size());
  // 0.5 is the middle of the drawn range; waveform() maps it to 0, so a node without points adds
  // nothing to its base.
  if (count == 0) return 0.5;
  if (count == 1) return n->custom_waveform_values[0];
  const Sorted_Waveform& w = sorted_points(n, count);
  const std::vector<Point>& points = w.points;
  // With one usable position there is no segment to interpolate on. points[0] is then that point,
  // or one with a NaN position if there are no numbers at all.
  if (w.numbers < 2) return points[0][1];
  const size_t last = w.numbers - 1;
  const f64 u = 1 - p;
  // Outside the drawn positions the curve is held flat at its end values. These two returns also
  // guarantee that u lies strictly between the first and last positions below.
  if (u <= points[0][0]) return points[0][1];
  if (u >= points[last][0]) return points[last][1];
  // The first point whose position is greater than u, found by halving.
  const auto above = std::upper_bound(points.begin() + 1, points.begin() + std::ptrdiff_t(last), u,
                                      [](f64 x, const Point& q) { return x < q[0]; });
  const size_t k = size_t(above - points.begin());
  const Point& a = points[k - 1];
  const Point& b = points[k];
  // Here a[0] <= u < b[0], so the divisor is above zero even where positions repeat. With (0, 0),
  // (0.5, 1), (1, 0) and u = 0.75, k is 2 and the result is 1 - 1 * 0.25 / 0.5 = 0.5.
  return a[1] + (b[1] - a[1]) * (u - a[0]) / (b[0] - a[0]);
}

namespace {

// Evaluates one component before clamping. x counts periods: a phase of 90, a frequency of 2 and t
// = 1.5 give x = 3.25, so cycle is 3, p is 0.25 and the sine is at its peak of 1.
f64 waveform(const Node_Oscillator* n, size_t i, f64 t) {
  const f64 x = n->phase[i] / 360 + n->frequency[i] * t;
  const f64 cycle = std::trunc(x);
  const f64 p = x - cycle;
  // The phase also picks the random sequence: 90 shifts the seeds by 900000, so components with
  // different phases don't follow the same noise.
  const i32 seed_offset = wrap_to_i32(n->phase[i] * 10000);
  // The seed depends on the whole cycle and not on p, so the random value holds for a full period
  // and changes at the next.
  auto random_seed = [&] { return wrap_to_i32(cycle + n->phase[i] * 10000); };
  switch (n->waveforms[i]) {
    case Waveform::Sine:
      return std::sin(2 * std::numbers::pi * p);
    case Waveform::Saw:
      return 2 * p - 1;
    case Waveform::Pulse:
      return p < 0.5 ? -1 : 1;
    case Waveform::Noise: {
      // Noise takes a new lattice value twice per period. At a frequency of 1 and t = 0.75, y is
      // 1.5: the step is 1 and f is 0.5. The phase acts only through the seed.
      const f64 y = 2 * n->frequency[i] * t;
      const f64 f = y - std::trunc(y);
      // Unsigned, so that d + 1 to d + 3 wrap at the top of the range instead of overflowing a
      // signed integer.
      const uint32_t d = uint32_t(wrap_to_i32(y)) + uint32_t(seed_offset);
      const f64 c0 = oscillator_noise(i32(d)), c1 = oscillator_noise(i32(d + 1)), c2 = oscillator_noise(i32(d + 2)),
                c3 = oscillator_noise(i32(d + 3));
      // A cubic that equals c1 at f = 0 and c2 at f = 1, so neighbouring steps join without a
      // jump. It can overshoot: -1, 1, 1, -1 at f = 0.5 gives 1.5, which the caller clamps.
      const f64 P = (c3 - c2) - (c0 - c1), Q = (c0 - c1) - P, R = c2 - c0;
      return P * f * f * f + Q * f * f + R * f + c1;
    }
    case Waveform::Random_Saw:
      // Each period rises from -1 towards its own noise value: with a noise of 0, p = 0.5 gives
      // -0.5 and p near 1 comes close to 0.
      return 2 * p * (oscillator_noise(random_seed()) + 1) / 2 - 1;
    case Waveform::Random_Pulse:
      // The second half of the period sits at the noise value itself, so only the height of the
      // pulse is random.
      return p < 0.5 ? -1 : 2 * ((oscillator_noise(random_seed()) + 1) / 2) - 1;
    case Waveform::Random_Step:
      return oscillator_noise(random_seed());
    case Waveform::Custom:
      return 2 * get_custom_waveform_value(n, p) - 1;
    default:
      // A waveform number outside the enumeration adds nothing, leaving just the base.
      return 0;
  }
}

}  // namespace

Signal node_oscillator_modulator_output(Node* node, f64 t) {
  const Node_Oscillator* n = node_as<Node_Oscillator>(node);
  // A drawn waveform is looked up by halving its sorted points.
  const u64 points = std::min(n->custom_waveform_values.size(), n->custom_waveform_positions.size());
  u64 looked_at = 0;
  for (Waveform w : n->waveforms)
    if (w == Waveform::Custom) looked_at += u64(std::bit_width(points));
  Signal out{0, 0, 0};
  // When the charge is refused the signal is zero in all components; not even the base is added.
  if (!charge_modulator_work(node, looked_at)) return out;
  for (size_t i = 0; i < 3; ++i) {
    const f64 w = std::clamp(waveform(n, i, t), -1.0, 1.0);
    // All three settings are percentages. A base of 50, an amount of 25, an attenuation of 100 and
    // w = 1 give 0.5 + 0.25 = 0.75.
    out[i] = n->base[i] / 100 + n->attenuation / 100 * n->amount[i] / 100 * w;
  }
  return out;
}

void node_oscillator_init(Node* node) {
  Node_Oscillator* n = node_as<Node_Oscillator>(node);
  // Together with the positions this makes the points (0, 0) and (1, 1), a straight line.
  n->custom_waveform_values.insert(n->custom_waveform_values.end(), {0, 1});
  n->custom_waveform_positions.insert(n->custom_waveform_positions.end(), {0, 1});
}

void node_oscillator_delete(Node* node) {
  Sorted_Waveform_Cache::drop(node);
  Node_Oscillator* n = node_as<Node_Oscillator>(node);
  // Swapping with an empty temporary releases the storage at once, where clear() would keep the
  // capacity.
  std::vector<f64>().swap(n->custom_waveform_values);
  std::vector<f64>().swap(n->custom_waveform_positions);
}

void node_oscillator_get_parameters(Node* node, std::string_view, std::vector<std::string>* result) {
  const Node_Oscillator* n = node_as<Node_Oscillator>(node);
  result->push_back("#modulator_output");
  // The drawn curve is listed only while at least one component uses it.
  if (std::find(n->waveforms.begin(), n->waveforms.end(), Waveform::Custom) != n->waveforms.end())
    result->push_back("#custom_waveform");
  append_parameters_with_base(node, "base", result);
}

void node_oscillator_write_data(Node* node, qse::Writer* writer) {
  const Node_Oscillator* n = node_as<Node_Oscillator>(node);
  const size_t count = std::min(n->custom_waveform_values.size(), n->custom_waveform_positions.size());
  // Written as [position, value] pairs, as many as both arrays have. The first failed write stops
  // the loop, and the end of the array is then not written.
  bool ok = qse::write_tag_and_string(*writer, "custom_waveform") && qse::write_array_begin(*writer);
  for (size_t i = 0; ok && i < count; ++i)
    ok = qse::write_value(*writer, std::array<f64, 2>{n->custom_waveform_positions[i], n->custom_waveform_values[i]});
  if (ok) qse::write_end(*writer);
}

void node_oscillator_read_data(Node* node, qse::Reader* reader, const qse::Object* object) {
  Node_Oscillator* n = node_as<Node_Oscillator>(node);
  // Keys other than the drawn waveform are passed over unread; the next skip_to_end at the
  // object's level has to get beyond their values.
  for (qse::Read_Result k = qse::skip_to_end(*reader, object->level); k.ok;
       k = qse::skip_to_end(*reader, object->level)) {
    const auto* key = std::get_if<std::string_view>(&k.value);
    if (!key || *key != "custom_waveform") continue;
    qse::Value v = qse::read_value(*reader);
    const auto* array = std::get_if<qse::Array>(&v);
    if (!array) {
      qlog::warn("oscillator: \"custom_waveform\" is not an array; the drawn waveform is kept");
      continue;
    }
    // The points are taken only when the whole array is well formed.
    std::vector<f64> positions, values;
    bool well_formed = true;
    for (qse::Read_Result e = qse::next_element(*reader, array->level); e.ok;
         e = qse::next_element(*reader, array->level)) {
      const auto* point = std::get_if<std::array<f64, 2>>(&e.value);
      if (!point) {
        well_formed = false;
        // Reading goes on to the end of the array even though its points will be dropped, so that
        // the outer loop resumes behind it.
        continue;
      }
      positions.push_back((*point)[0]);
      values.push_back((*point)[1]);
    }
    if (!well_formed) {
      qlog::warn("oscillator: \"custom_waveform\" holds an element that is not a point; the drawn waveform is kept");
      continue;
    }
    // Both arrays are replaced together, so they keep equal lengths. An empty array is accepted
    // and leaves the node without points; if the key occurs twice, the last well-formed one wins.
    n->custom_waveform_positions = std::move(positions);
    n->custom_waveform_values = std::move(values);
  }
}

void node_oscillator_write_metadata(Node* node, Metadata_Handler* handler) {
  const Node_Oscillator* n = node_as<Node_Oscillator>(node);
  // Both arrays are handed over whole, including any tail that the other lacks.
  handler->entries.push_back({"custom_waveform_positions", reals_to_temp_bytes(n->custom_waveform_positions)});
  handler->entries.push_back({"custom_waveform_values", reals_to_temp_bytes(n->custom_waveform_values)});
}

void node_oscillator_read_metadata(Node* node, Metadata_Handler* handler) {
  Node_Oscillator* n = node_as<Node_Oscillator>(node);
  // Each array is replaced on its own, and an absent or differently typed entry leaves the old
  // one. The lengths may therefore differ, which the look-up handles by using the shorter.
  for (const Metadata_Entry& e : handler->entries) {
    const auto* bytes = std::get_if<std::span<const u8>>(&e.value);
    if (!bytes) continue;
    if (e.key == "custom_waveform_positions") n->custom_waveform_positions = bytes_to_reals(*bytes);
    if (e.key == "custom_waveform_values") n->custom_waveform_values = bytes_to_reals(*bytes);
  }
}

Node_Info* node_oscillator_info() {
  // Built on the first call and kept for the life of the process, so later calls return the same
  // pointer.
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Mod: Oscillator";
    i->description =
        "Uses an oscillator to generate a waveform signal which can be used to drive the values of exposed "
        "parameters on other nodes. Supports various wave forms such as sine and noise.";
    i->toggleable = true;
    i->vtable.init = node_oscillator_init;
    i->vtable.delete_ = node_oscillator_delete;
    i->vtable.get_parameters = node_oscillator_get_parameters;
    i->vtable.read_data = node_oscillator_read_data;
    i->vtable.write_data = node_oscillator_write_data;
    i->vtable.modulator_output = node_oscillator_modulator_output;
    i->vtable.read_metadata = node_oscillator_read_metadata;
    i->vtable.write_metadata = node_oscillator_write_metadata;
    i->parameters = {
        make_parameter_info("waveforms.0", "Waveform X", "", 0, 0, 0, 1, Waveform::Sine,
                            "Waveform for the first oscillator"),
        make_parameter_info("waveforms.1", "Waveform Y", "", 0, 0, 0, 1, Waveform::Sine,
                            "Waveform for the second oscillator"),
        make_parameter_info("waveforms.2", "Waveform Z", "", 0, 0, 0, 1, Waveform::Sine,
                            "Waveform for the third oscillator"),
        make_parameter_info("base", "Base", "%", -100, 100, 0, 1, std::array<f64, 3>{0, 0, 0},
                            "Center value for the parameter"),
        make_parameter_info("frequency", "Frequency", "Hz", 0.001, 10, 0, 2, std::array<f64, 3>{1, 1, 1},
                            "Frequency of the oscillators"),
        make_parameter_info("phase", "Phase", "°", 0, 360, 0, 1, std::array<f64, 3>{0, 0, 0},
                            "Phase of the oscillators"),
        make_parameter_info("amount", "Amount", "%", -100, 100, 0, 1, std::array<f64, 3>{25, 25, 25},
                            "Oscillator modifier amount for the value"),
        make_parameter_info("attenuation", "Attenuation", "%", 0, 100, 0, 1, 100.0,
                            "Amount multiplier for all oscillators"),
    };
    i->outputs = {signal_output()};
    return i;
  }();
  return info;
}

}  // namespace graph
