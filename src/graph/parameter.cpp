/*
 * Reads and writes the parameter fields of a node through descriptors that give each field's type,
 * byte offset, range and labels. The kind is first reduced to a generic type, and the normalised
 * read and write branch on that: boolean, enumeration, or one to four reals mapped through bounds
 * and an exponent. Randomising, normalised copying and the axis text share those rules, so a
 * change to one mapping must be matched in its inverse. The display text of a stored value and the
 * same-type copy work on the raw field instead. The only changeable state kept here is the
 * parameter chosen for the value axis.
 */
#include "graph/parameter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "graph/fatal_error.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/random.h"
#include "graph/values.h"
#include "qts/runtime.h"

namespace graph {

GRAPH_DESCRIBE_NAMED(Parameter_Enum, "graph", i64)

Value_Axis_Parameter g_value_axis_parameter;

// ---------------------------------------------------------------- kinds

namespace {

struct Generic_Row {
  Type_Id kind;
  Type_Id generic;
};

// A kind may be listed under a real type only if its storage begins with that many f64s, because
// the normalised read and write index the field as an f64 array. The span stays valid since the
// static vector is not changed once built.
std::span<const Generic_Row> generic_rows() {
  static const std::vector<Generic_Row> rows = [] {
    Type_Id r1 = type_of<f64>(), r2 = type_of<std::array<f64, 2>>(), r3 = type_of<std::array<f64, 3>>(),
            r4 = type_of<std::array<f64, 4>>();
    return std::vector<Generic_Row>{
        {r1, r1},
        {type_of<Integer>(), r1},
        {r2, r2},
        {type_of<std::array<Integer, 2>>(), r2},
        {type_of<Min_Max_Float>(), r2},
        {type_of<Min_Max_Int>(), r2},
        {type_of<Image_Dimensions>(), r2},
        {r3, r3},
        {type_of<std::array<Integer, 3>>(), r3},
        {type_of<Color_Rgb>(), r3},
        {type_of<Color_Rgb_Gradient>(), r3},
        {r4, r4},
        {type_of<Color_Rgba>(), r4},
        {type_of<Color_Rgba_Gradient>(), r4},
        {type_of<bool>(), type_of<bool>()},
    };
  }();
  return rows;
}

const Parameter_Info* info_of(const Node* node, i64 index) { return get_parameter_info(node->info, index); }

// x^p for x >= 0, mirrored for a negative base so that no fractional power
// of a negative number is taken.
f64 signed_pow(f64 x, f64 p) { return x < 0 ? -std::pow(-x, p) : std::pow(x, p); }

// Gives a position in the member list, not a value; the first match wins when two members share a
// value. An unmatched value is clamped, so 7 among three members gives 2. The list must not be
// empty, which both callers check first.
size_t enum_member_index(Type_Id e, i64 value) {
  for (size_t i = 0; i < e->members.size(); ++i)
    if (e->members[i].value == value) return i;
  // Enumerations used as parameters number their members 0, 1, 2...
  return size_t(std::clamp<i64>(value, 0, i64(e->members.size()) - 1));
}

// The member band holding normalised n: truncate count * (1 - n), clamped.
size_t enum_band(size_t count, f64 n) {
  // The first member owns the top of the range: with four members, n = 0.625 gives 4 * 0.375 =
  // 1.5, hence member 1.
  f64 k = f64(count) * (1 - n);
  if (!(k >= 0)) k = 0;  // NaN too
  // At n = 0 the product equals count, one past the last member. The count must be at least 1, or
  // the unsigned subtraction wraps.
  if (k > f64(count - 1)) k = f64(count - 1);
  return size_t(k);
}

// The default argument is evaluated where the function is called, so the report names the caller's
// position rather than this one.
[[noreturn]] void unhandled(Type_Id kind, std::source_location loc = std::source_location::current()) {
  runtime_assertion(fmt::format("unhandled generic type {}", type_to_string(kind)), loc);
}

}  // namespace

// The table is asked first, then every enumeration collapses to one type. A kind found by neither,
// such as std::string, comes back unchanged, so callers must be ready for a type that is none of
// the generic ones.
Type_Id get_generic_type(Type_Id kind) {
  for (const Generic_Row& r : generic_rows())
    if (r.kind == kind) return r.generic;
  Type_Id base = base_type(kind);
  if (base && base->kind == Type_Kind::ENUM) return type_of<Parameter_Enum>();
  return kind;
}

namespace {

// The same questions of a generic type already looked up.
i64 component_count_of_generic(Type_Id g) {
  if (g == type_of<std::array<f64, 2>>()) return 2;
  if (g == type_of<std::array<f64, 3>>()) return 3;
  if (g == type_of<std::array<f64, 4>>()) return 4;
  // Kinds without a normalised view also count as 1, so the count alone does not tell whether a
  // parameter can be read normalised.
  return 1;
}
bool is_numeric_generic(Type_Id g) {
  return g == type_of<f64>() || g == type_of<std::array<f64, 2>>() || g == type_of<std::array<f64, 3>>() ||
         g == type_of<std::array<f64, 4>>();
}

}  // namespace

i64 get_component_count_of_kind(Type_Id kind) { return component_count_of_generic(get_generic_type(kind)); }

bool is_numeric_kind(Type_Id kind) { return is_numeric_generic(get_generic_type(kind)); }

// These are exactly the types the normalised read and write have a branch for; a type added here
// without a branch there would end in `unhandled`.
bool has_normalized_view(Type_Id kind) {
  Type_Id g = get_generic_type(kind);
  return is_numeric_generic(g) || g == type_of<bool>() || g == type_of<Parameter_Enum>();
}

Type_Id get_parameter_type(const Node* node, i64 index) { return info_of(node, index)->type(); }

i64 get_parameter_component_count(const Node* node, i64 index) {
  return get_component_count_of_kind(get_parameter_type(node, index));
}

// ---------------------------------------------------------------- bounds and the numeric rules

namespace {

// The rules below for a descriptor already looked up: a normalised read or
// write is on every update's path, and each lookup goes through the registry.
std::array<f64, 2> bounds_of(const Node* node, i64 index, const Parameter_Info& p) {
  auto it = node->bounds_overrides.find(index);
  // An override replaces both ends of the range together.
  if (it != node->bounds_overrides.end()) return it->second;
  return {p.min, p.max};
}

// `value_to_normalized` divides by the exponent, so a zero must not reach it.
f64 exponent_of(const Parameter_Info& p) { return p.exponent == 0 ? 1 : p.exponent; }

f64 clamp_to_fixed_bounds_of(const Parameter_Info& p, f64 v) {
  // The limits are the descriptor's own, not the node's override. An empty or reversed range
  // limits nothing.
  if (!(p.min < p.max)) return v;
  if ((p.bounds_mode == 1 || p.bounds_mode == 3) && v < p.min) v = p.min;
  if ((p.bounds_mode == 1 || p.bounds_mode == 2) && v > p.max) v = p.max;
  return v;
}

// The offset counts bytes from the start of the node record, hence the cast before adding.
void* value_ptr(Node* node, const Parameter_Info& p) { return reinterpret_cast<unsigned char*>(node) + p.offset; }

}  // namespace

std::array<f64, 2> get_parameter_bounds(const Node* node, i64 index) {
  auto it = node->bounds_overrides.find(index);
  if (it != node->bounds_overrides.end()) return it->second;
  const Parameter_Info* p = info_of(node, index);
  return {p->min, p->max};
}

f64 get_parameter_exponent(const Node* node, i64 index) { return exponent_of(*info_of(node, index)); }

f64 clamp_to_fixed_bounds(const Node* node, i64 index, f64 v) {
  return clamp_to_fixed_bounds_of(*info_of(node, index), v);
}

// Inverse of `normalized_to_value` inside the range. With bounds -10 and 30 and exponent 2, zero
// sits at z = 0.25; the value 7.5 gives 0.25 + 0.75 * sqrt(0.25) = 0.625, and -2.5 gives 0.25 * (1
// - 0.5) = 0.125.
f64 value_to_normalized(f64 v, f64 lo, f64 hi, f64 exponent) {
  if (lo == hi) return 0;
  f64 inv = 1 / exponent;
  // A value below lo makes the base negative, which is why the mirrored power is used: -2.5 in 0
  // to 10 with exponent 2 reads as -0.5.
  if (lo >= 0) return signed_pow((v - lo) / (hi - lo), inv);
  f64 z = -lo / (hi - lo);  // where zero sits
  if (v < 0) return z * (1 - signed_pow(v / lo, inv));
  if (hi == 0) return z;  // the side above zero has no width
  return z + (1 - z) * signed_pow(v / hi, inv);
}

f64 normalized_to_value(f64 n, f64 lo, f64 hi, f64 exponent) {
  if (!(n >= 0)) n = 0;  // NaN too
  if (n > 1) n = 1;
  if (lo == hi) return lo;
  if (lo >= 0) {
    // The curve weights the two ends: bounds 10 and 110, exponent 2 and n = 0.5 give 110 * 0.25 +
    // 10 * 0.75 = 35.
    f64 p = std::pow(n, exponent);
    return hi * p + lo * (1 - p);
  }
  f64 z = -lo / (hi - lo);
  // Here z is above zero, since n is at least 0 and below it. The base falls from 1 at n = 0 to 0
  // at z, so the value climbs from lo to zero.
  if (n < z) return lo * std::pow(1 - n / z, exponent);
  if (z == 1) return hi;  // the side above zero has no width
  return hi * std::pow((n - z) / (1 - z), exponent);
}

// ---------------------------------------------------------------- normalised view

// Both look the parameter's descriptor up once.
f64 get_component_as_normalized_f64(Node* node, i64 index, i64 component) {
  const Parameter_Info& p = *info_of(node, index);
  Type_Id kind = p.type();
  Type_Id g = get_generic_type(kind);
  void* ptr = value_ptr(node, p);
  // Booleans and enumerations return before the range check, so `component` is ignored for them.
  if (g == type_of<bool>()) return *static_cast<const bool*>(ptr) ? 1.0 : 0.0;
  if (g == type_of<Parameter_Enum>()) {
    Type_Id e = base_type(kind);
    size_t count = e->members.size();
    qts::ensure(count > 0, "an enumeration parameter without members");
    size_t k = enum_member_index(e, read_integer(e, ptr));
    // The middle of the member's band, so writing the result back picks the same member: index 1
    // of 4 gives 1 - 1.5 / 4 = 0.625, which `enum_band` turns into 1 again.
    return 1 - (f64(k) + 0.5) / f64(count);
  }
  if (!is_numeric_generic(g)) unhandled(kind);
  // Without this check a wrong component would read whatever lies beyond the field in the node
  // record.
  qts::ensure(component >= 0 && component < component_count_of_generic(g), "component index out of range");
  auto [lo, hi] = bounds_of(node, index, p);
  return value_to_normalized(static_cast<const f64*>(ptr)[component], lo, hi, exponent_of(p));
}

void set_component_from_normalized_f64(Node* node, i64 index, i64 component, f64 n) {
  const Parameter_Info& p = *info_of(node, index);
  Type_Id kind = p.type();
  Type_Id g = get_generic_type(kind);
  void* ptr = value_ptr(node, p);
  if (g == type_of<bool>()) {
    *static_cast<bool*>(ptr) = n >= 0.5;
    return;
  }
  if (g == type_of<Parameter_Enum>()) {
    Type_Id e = base_type(kind);
    size_t count = e->members.size();
    qts::ensure(count > 0, "an enumeration parameter without members");
    // Stores the member's value rather than its position, through the enumeration's own type; the
    // field is not an f64.
    write_integer(e, ptr, e->members[enum_band(count, n)].value);
    return;
  }
  if (!is_numeric_generic(g)) unhandled(kind);
  qts::ensure(component >= 0 && component < component_count_of_generic(g), "component index out of range");
  auto [lo, hi] = bounds_of(node, index, p);
  // The mapping uses the node's bounds, the clamp the descriptor's. With an override of 0 to 200
  // over a descriptor range of 0 to 100, exponent 1 and `bounds_mode` 1, n = 0.75 maps to 150 and
  // 100 is stored, which then reads back as 0.5.
  static_cast<f64*>(ptr)[component] = clamp_to_fixed_bounds_of(p, normalized_to_value(n, lo, hi, exponent_of(p)));
}

void set_parameter_integer(Node* node, i64 index, i64 value) {
  Type_Id t = base_type(get_parameter_type(node, index));
  // Other fields are skipped silently. For those accepted, neither bounds nor the member list are
  // consulted, so an enumeration can come to hold a value that no member has.
  if (!t || (t->kind != Type_Kind::INTEGER && t->kind != Type_Kind::ENUM)) return;
  write_integer(t, get_parameter_ptr(node, index), value);
}

// ---------------------------------------------------------------- enumerations

Type_Id get_parameter_enum_info(const Node* node, i64 index) {
  Type_Id kind = get_parameter_type(node, index);
  Type_Id e = base_type(kind);
  // Callers may use the result without a null check, because the assertion does not return.
  if (!e || e->kind != Type_Kind::ENUM)
    runtime_assertion(fmt::format("Invalid type assertion from {} to enum", type_to_string(kind)));
  return e;
}

std::string get_parameter_enum_string(const Node* node, i64 index, i64 member) {
  Type_Id e = get_parameter_enum_info(node, index);
  const Parameter_Info* p = info_of(node, index);
  // `member` is a position in the list, not an enumerator's value. The descriptor's names are
  // tried before the range check, so they take precedence over the prettified identifier.
  auto named = p->enum_names.find(member);
  if (named != p->enum_names.end()) return named->second;
  qts::ensure(member >= 0 && size_t(member) < e->members.size(), "enumerator index out of range");
  return prettify_name(e->members[size_t(member)].name);
}

// Entry i is the text of member i, so a position in this list can be handed back as `member`.
std::vector<std::string> get_parameter_enum_strings(const Node* node, i64 index) {
  Type_Id e = get_parameter_enum_info(node, index);
  std::vector<std::string> out;
  out.reserve(e->members.size());
  for (size_t i = 0; i < e->members.size(); ++i) out.push_back(get_parameter_enum_string(node, index, i64(i)));
  return out;
}

// ---------------------------------------------------------------- random values

void randomize_parameter(Node* node, i64 index) {
  Type_Id kind = get_parameter_type(node, index);
  if (!has_normalized_view(kind)) return;
  f64 r[4];
  // Four numbers are drawn whatever the component count, so every parameter that gets this far
  // makes the same number of calls to `random_f64`.
  for (f64& x : r) x = random_f64();
  // Ordering the normalised numbers is enough, because both components share one range and the
  // mapping rises with n: draws of 0.8 and 0.3 over 0 to 10 with exponent 1 become 3 and 8.
  if ((kind == type_of<Min_Max_Int>() || kind == type_of<Min_Max_Float>()) && r[0] > r[1]) std::swap(r[0], r[1]);
  i64 count = std::min<i64>(get_component_count_of_kind(kind), 4);
  for (i64 i = 0; i < count; ++i) set_component_from_normalized_f64(node, index, i, r[i]);
}

// ---------------------------------------------------------------- component names

const std::unordered_map<Type_Id, std::vector<std::string>>& parameter_component_labels() {
  static const std::unordered_map<Type_Id, std::vector<std::string>> table = {
      {type_of<std::array<f64, 2>>(), {"X", "Y"}},
      {type_of<std::array<f64, 3>>(), {"X", "Y", "Z"}},
      {type_of<std::array<Integer, 2>>(), {"X", "Y"}},
      {type_of<Image_Dimensions>(), {"W", "H"}},
      {type_of<Color_Rgb>(), {"R", "G", "B"}},
      {type_of<Color_Rgba>(), {"R", "G", "B", "A"}},
      {type_of<Color_Rgb_Gradient>(), {"R", "G", "B"}},
      {type_of<Color_Rgba_Gradient>(), {"R", "G", "B", "A"}},
      {type_of<Min_Max_Int>(), {"Min", "Max"}},
      {type_of<Min_Max_Float>(), {"Min", "Max"}},
  };
  return table;
}

std::span<const std::string> get_parameter_component_names(const Node* node, i64 index) {
  const Parameter_Info* p = info_of(node, index);
  // The span points into the descriptor here and into the static table below, so it must not be
  // kept longer than the descriptor.
  if (!p->component_labels.empty()) return p->component_labels;
  const auto& table = parameter_component_labels();
  // The exact kind comes first so that colours get their own letters. Three Integers have no row
  // and fall back to X, Y, Z; four plain reals find none in either step and give an empty span.
  for (Type_Id t : {p->type(), get_generic_type(p->type())}) {
    auto it = table.find(t);
    if (it != table.end()) return it->second;
  }
  return {};
}

// ---------------------------------------------------------------- timeline text

namespace {

// A value read off an axis: four significant digits (whole numbers from
// 1000 on), no trailing zeros.
std::string short_number(f64 v) {
  // Infinity and NaN have no usable digit count, and converting their logarithm to int would be
  // undefined.
  if (!std::isfinite(v)) return fmt::format("{}", v);
  const f64 magnitude = std::abs(v);
  // 33.3333 has its leading digit in the tens, so it gets 3 - 1 = 2 decimals and prints 33.33.
  // Zero is kept away from the logarithm, and six decimals is the limit for tiny values.
  const int decimals = magnitude >= 1000 ? 0
                       : magnitude > 0  ? std::clamp(3 - int(std::floor(std::log10(magnitude))), 0, 6)
                                        : 0;
  std::string out = fmt::format("{:.{}f}", v, decimals);
  // Zeros are trimmed only after a decimal point, otherwise 1500 would shrink to 15. The point
  // also stops the loop.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // A tiny negative number rounds to -0.000000 and is trimmed to -0, which is shown without its
  // sign.
  return out == "-0" ? std::string(1, '0') : out;
}

}  // namespace

// The field itself is not read: n is mapped with the same steps as the normalised write, so the
// text tells what writing n would store.
std::string parameter_value_text(Node* node, i64 index, f64 n) {
  const Parameter_Info* p = info_of(node, index);
  Type_Id kind = p->type();
  Type_Id g = get_generic_type(kind);
  if (is_numeric_kind(kind)) {
    // The value a key at n gives, as the normalised write stores it.
    auto [lo, hi] = get_parameter_bounds(node, index);
    const f64 v =
        clamp_to_fixed_bounds(node, index, normalized_to_value(n, lo, hi, get_parameter_exponent(node, index)));
    return fmt::format("{} {}", short_number(v), p->unit);
  }
  if (g == type_of<bool>()) return n >= 0.5 ? "true" : "false";
  if (g == type_of<Parameter_Enum>()) {
    Type_Id e = base_type(kind);
    // Must come before `enum_band`, which needs at least one member.
    if (e->members.empty()) return {};
    return get_parameter_enum_string(node, index, i64(enum_band(e->members.size(), n)));
  }
  return {};
}

std::string get_parameter_value_as_string(Node* node, i64 index) {
  const Parameter_Info* p = info_of(node, index);
  const Type_Id kind = p->type();
  const void* ptr = get_parameter_ptr(node, index);
  // The unit carries its own leading space, so a parameter without one gets no trailing blank.
  // Lists repeat it after each component.
  const std::string unit = p->unit.empty() ? std::string() : " " + p->unit;
  const Type_Id e = base_type(kind);
  // Enumerations are handled before the f64 view below, since their storage is an integer of their
  // own width.
  if (e != nullptr && e->kind == Type_Kind::ENUM) {
    if (e->members.empty()) return {};
    return get_parameter_enum_string(node, index, i64(enum_member_index(e, read_integer(e, ptr))));
  }
  // Only a typed view of the address; it is dereferenced solely in branches whose kinds hold f64s.
  const f64* v = static_cast<const f64*>(ptr);
  auto reals = [&](size_t n, bool whole) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out += ", ";
      out += whole ? fmt::format("{:.0f}{}", v[i], unit) : fmt::format("{:f}{}", v[i], unit);
    }
    return out;
  };
  // These tests compare the exact kind, not the generic one, so a colour does not print as three
  // plain reals. A new kind needs its own line here or it ends at the question marks.
  if (kind == type_of<bool>()) return *static_cast<const bool*>(ptr) ? "true" : "false";
  if (kind == type_of<std::string>()) return *static_cast<const std::string*>(ptr);
  if (kind == type_of<f64>()) return reals(1, false);
  if (kind == type_of<std::array<f64, 2>>()) return reals(2, false);
  if (kind == type_of<std::array<f64, 3>>()) return reals(3, false);
  if (kind == type_of<std::array<f64, 4>>()) return reals(4, false);
  if (kind == type_of<Integer>()) return reals(1, true);
  if (kind == type_of<std::array<Integer, 2>>()) return reals(2, true);
  if (kind == type_of<std::array<Integer, 3>>()) return reals(3, true);
  if (kind == type_of<std::array<Integer, 4>>()) return reals(4, true);
  if (kind == type_of<Min_Max_Float>()) return fmt::format("{:f} .. {:f}{}", v[0], v[1], unit);
  if (kind == type_of<Min_Max_Int>()) return fmt::format("{:.0f} .. {:.0f}{}", v[0], v[1], unit);
  if (kind == type_of<Image_Dimensions>()) return fmt::format("{:.0f} x {:.0f}", v[0], v[1]);
  // Colour channels to bytes, halves rounded away from zero.
  auto byte = [](f64 c) { return std::round(c * 255); };
  if (kind == type_of<Color_Rgb>()) return fmt::format("rgb({:.0f}, {:.0f}, {:.0f})", byte(v[0]), byte(v[1]), byte(v[2]));
  // Alpha stays a fraction while the other channels are scaled: (1, 0.5, 0, 0.25) prints as
  // rgba(255, 128, 0, 0.25).
  if (kind == type_of<Color_Rgba>())
    return fmt::format("rgba({:.0f}, {:.0f}, {:.0f}, {:.2f})", byte(v[0]), byte(v[1]), byte(v[2]), v[3]);
  return "???";
}

std::string_view parameter_value_to_string(f64 n) {
  // The global holds a bare pointer, so it has to be cleared or redirected before its node is
  // deleted.
  if (!g_value_axis_parameter.node) return {};
  // The string is a temporary that dies with this statement, so the view must refer to a copy with
  // longer-lived storage.
  return temp_copy(parameter_value_text(g_value_axis_parameter.node, g_value_axis_parameter.index, n));
}

// ---------------------------------------------------------------- copies

void copy_parameter(Node* src, Node* dst, i64 index) {
  if (src == dst) return;
  // One index and one type description serve both nodes, which holds only when their types are the
  // same.
  qts::ensure(src->info->type == dst->info->type, "copy_parameter between nodes of different types");
  copy_value(get_parameter_type(src, index), get_parameter_ptr(dst, index), get_parameter_ptr(src, index));
}

void copy_parameter_normalized(Node* src, i64 src_index, Node* dst, i64 dst_index) {
  // Destination components the source lacks are written at n = 0, which is the lower bound for a
  // real: 10 in a range of 10 to 20.
  f64 values[4] = {0, 0, 0, 0};
  i64 src_count = std::min<i64>(get_parameter_component_count(src, src_index), 4);
  // All components are read before any is written, so source and destination may be the same
  // parameter. Both kinds must have a normalised view, or the call ends in `unhandled`.
  for (i64 i = 0; i < src_count; ++i) values[i] = get_component_as_normalized_f64(src, src_index, i);
  i64 dst_count = std::min<i64>(get_parameter_component_count(dst, dst_index), 4);
  for (i64 i = 0; i < dst_count; ++i) set_component_from_normalized_f64(dst, dst_index, i, values[i]);
}

}  // namespace graph
