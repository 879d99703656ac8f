#pragma once
// The value kinds of node parameters: distinct named types over reals (each
// with exactly its base's layout; plain values like the arrays they stand
// for, zeroed by value-initialisation) and the variant that holds a
// parameter's default.
#include <string>
#include <string_view>

#include "graph/type_info.h"

namespace graph {

// A whole number kept as a 64-bit real.
struct Integer {
  f64 value;
};
struct Min_Max_Int {
  f64 min, max;
};
struct Min_Max_Float {
  f64 min, max;
};
struct Image_Dimensions {
  Integer w, h;
};
struct Color_Rgb {
  f64 r, g, b;
};
struct Color_Rgba {
  f64 r, g, b, a;
};
struct Color_Rgb_Gradient {
  f64 r, g, b;
};
struct Color_Rgba_Gradient {
  f64 r, g, b, a;
};

const Type_Info* describe_type(Type_Tag<Integer>);
const Type_Info* describe_type(Type_Tag<Min_Max_Int>);
const Type_Info* describe_type(Type_Tag<Min_Max_Float>);
const Type_Info* describe_type(Type_Tag<Image_Dimensions>);
const Type_Info* describe_type(Type_Tag<Color_Rgb>);
const Type_Info* describe_type(Type_Tag<Color_Rgba>);
const Type_Info* describe_type(Type_Tag<Color_Rgb_Gradient>);
const Type_Info* describe_type(Type_Tag<Color_Rgba_Gradient>);

// Whether `t` is one of the four colour kinds (their range is always [0, 1]).
bool is_color_kind(Type_Id t);

// Whether `t` may be a parameter's value type: one to four booleans, reals or
// `Integer`s, a string, one of the named kinds above, or an enumeration.
bool is_parameter_kind(Type_Id t);

// The default of a parameter: a payload of four 64-bit words followed by the
// type id of the value held there (nullptr: none). The value is constructed in
// the payload (a string default is a real std::string), so its address is a
// valid typed reference for generic copies.
struct Parameter_Variant {
  alignas(8) unsigned char payload[32] = {};
  Type_Id type = nullptr;

  Parameter_Variant() = default;
  template <typename T>
    requires(!std::is_same_v<T, Parameter_Variant> && !std::is_array_v<T>)
  Parameter_Variant(const T& value) {
    static_assert(sizeof(T) <= sizeof(payload) && alignof(T) <= 8, "too large for a parameter default");
    set(type_of<T>(), &value);
  }
  Parameter_Variant(const char* text) : Parameter_Variant(std::string(text)) {}
  Parameter_Variant(const Parameter_Variant& o) { set(o.type, o.payload); }
  Parameter_Variant& operator=(const Parameter_Variant& o);
  ~Parameter_Variant() { reset(); }

  void reset();
  // Takes a copy of the value of type `t` at `value` (nullptr `t`: none).
  void set(Type_Id t, const void* value);
  void* data() { return type ? payload : nullptr; }
  const void* data() const { return type ? payload : nullptr; }
  template <typename T>
  const T* get() const {
    return type == type_of<T>() ? reinterpret_cast<const T*>(payload) : nullptr;
  }
};

}  // namespace graph
