#pragma once
// Generic access to node parameters by (node, index): kinds, component counts,
// bounds, the normalised view (one real in [0, 1] per component, against the
// bounds and the slider exponent), integers and enumerations, display texts,
// randomisation and copies.
//
// The normalised view exists for the generic types real, 2, 3 and 4 reals,
// boolean and enumeration. Texts, [2..4]bool and [4]Integer have none
// (`has_normalized_view`); they take no override, randomisation leaves them
// alone, and reading or writing them normalised is a broken invariant.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/type_info.h"

namespace graph {

struct Node;

// The generic type of every enumeration parameter.
struct Parameter_Enum {
  i64 value;
};
const Type_Info* describe_type(Type_Tag<Parameter_Enum>);

// f64, [2]f64, [3]f64, [4]f64, bool, Parameter_Enum, or the kind itself.
Type_Id get_generic_type(Type_Id kind);
// 2, 3 or 4 for the generic types of that many reals, 1 for anything else.
i64 get_component_count_of_kind(Type_Id kind);
bool has_normalized_view(Type_Id kind);
// Whether the generic type is real or 2, 3, 4 reals (bounds apply).
bool is_numeric_kind(Type_Id kind);

Type_Id get_parameter_type(const Node* node, i64 index);
i64 get_parameter_component_count(const Node* node, i64 index);

// The node's bounds override when it has one, else the descriptor's.
std::array<f64, 2> get_parameter_bounds(const Node* node, i64 index);
// The descriptor's exponent (0 reads as 1).
f64 get_parameter_exponent(const Node* node, i64 index);
// The value brought inside the bounds the parameter's kind lets no value
// pass (`bounds_mode` 1: both, 2: the upper one, 3: the lower one); a free
// side, and a descriptor without a range, leave it as it is.
f64 clamp_to_fixed_bounds(const Node* node, i64 index, f64 v);

// The numeric read and write rules. Reading is not clamped; writing clamps n
// to [0, 1]. With a negative minimum the range splits at zero and the
// exponent curve runs outward from zero on each side. Degenerate bounds give
// numbers, never NaN: a side of zero width maps to its end point, a value
// below a non-negative minimum reads as a mirrored negative number, and equal
// bounds read 0 and write the minimum.
f64 value_to_normalized(f64 v, f64 lo, f64 hi, f64 exponent);
f64 normalized_to_value(f64 n, f64 lo, f64 hi, f64 exponent);

f64 get_component_as_normalized_f64(Node* node, i64 index, i64 component);
// What it writes stops at the kind's fixed bounds (`clamp_to_fixed_bounds`):
// bounds read from a file may reach past them, and the keys and modulation
// amounts normalised to those bounds keep their values up to that point.
void set_component_from_normalized_f64(Node* node, i64 index, i64 component, f64 n);

// Stores a whole number into an integer or enumeration field with its own
// width and signedness; any other field is left unchanged.
void set_parameter_integer(Node* node, i64 index, i64 value);

Type_Id get_parameter_enum_info(const Node* node, i64 index);
std::vector<std::string> get_parameter_enum_strings(const Node* node, i64 index);
std::string get_parameter_enum_string(const Node* node, i64 index, i64 member);

// Every component to a uniform random normalised value (min <= max for the
// min-max kinds); kinds without a normalised view are left unchanged.
void randomize_parameter(Node* node, i64 index);

// The descriptor's own labels, else the table's for the kind, else for its
// generic type; empty when neither has any.
std::span<const std::string> get_parameter_component_names(const Node* node, i64 index);
// Component captions by value kind, built once.
const std::unordered_map<Type_Id, std::vector<std::string>>& parameter_component_labels();

// The parameter the curve editor labels its value axis for.
struct Value_Axis_Parameter {
  Node* node = nullptr;
  i64 index = 0;
};
extern Value_Axis_Parameter g_value_axis_parameter;
// The text of normalised value n of that parameter ("50 %", "33.33 m": a
// number of four significant digits; "true", an enumerator's display
// string; empty for other kinds), in the temporary allocator.
std::string_view parameter_value_to_string(f64 n);
// The same for an explicit parameter.
std::string parameter_value_text(Node* node, i64 index, f64 n);

// The display text of the node's value of one parameter ("0.500000 m",
// "1920 x 1080", "rgb(255, 128, 0)", an enumerator's display string; "???"
// for the gradients).
std::string get_parameter_value_as_string(Node* node, i64 index);

// Same index on two nodes of one type; texts are copied, not shared.
void copy_parameter(Node* src, Node* dst, i64 index);
// Through the normalised view; missing source components read 0.
void copy_parameter_normalized(Node* src, i64 src_index, Node* dst, i64 dst_index);

}  // namespace graph
