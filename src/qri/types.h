#pragma once
// The enumerations and small value records that the technique language, the
// render-interface core and its back ends share.
#include <cstdint>
#include <optional>

namespace qri {

enum class Shader_Kind : uint8_t { NONE = 0, VERTEX = 1, FRAGMENT = 2, COMPUTE = 3 };
// "(none)", "vertex", "fragment", "compute".
const char* shader_kind_name(Shader_Kind kind);

enum class Shader_Feature : uint8_t { SUBGROUP_BASIC = 0, SUBGROUP_VOTE = 1, SUBGROUP_BALLOT = 2, SUBGROUP_ARITHMETIC = 3 };

enum class Shader_InOut_Kind : uint8_t {
  INT = 0, UINT, FLOAT, IVEC2, IVEC3, IVEC4, UVEC2, UVEC3, UVEC4, VEC2, VEC3, VEC4,
};
enum class Shader_InOut_Interpolant_Kind : uint8_t { FLAT = 0, SMOOTH = 1, NOPERSPECTIVE = 2 };

enum class Program_Kind : uint8_t { RASTER = 0, COMPUTE = 1 };

enum class Value_Kind : int64_t {
  SAMPLER1D = 0, SAMPLER2D, SAMPLER3D, SAMPLERCM,
  IMAGE1D, IMAGE2D, IMAGE3D, IMAGECM,
  INT, UINT, FLOAT,
  IVEC2, IVEC3, IVEC4, UVEC2, UVEC3, UVEC4, VEC2, VEC3, VEC4,
  MAT2X2, MAT3X3, MAT4X4, MAT2X3, MAT3X2, MAT2X4, MAT4X2, MAT3X4, MAT4X3,
  BOOL,
};

enum class Texture_Format : uint16_t {
  RGBA_UNORM8 = 0, RGBA_UNORM16, RGBA_U8, RGBA_U16, RGBA_U32, RGBA_F16, RGBA_F32,
  RG_UNORM8, RG_UNORM16, RG_U8, RG_U16, RG_U32, RG_F16, RG_F32,
  R_UNORM8, R_UNORM16, R_U8, R_U16, R_U32, R_F16, R_F32,
  D24_S8, D32F,
};

enum class Storage_Buffer_Kind : uint8_t {
  IVEC2 = 0, IVEC3, IVEC4, UVEC2, UVEC3, UVEC4, VEC2, VEC3, VEC4, INT, UINT, FLOAT, COMPUTE_INDIRECT, DRAW_INDIRECT,
};

// A set over a small enumeration, one bit per enumerator, in one byte.
template <typename E>
struct Flags8 {
  uint8_t bits = 0;
  bool has(E e) const { return (bits >> static_cast<unsigned>(e)) & 1u; }
  void add(E e) { bits = static_cast<uint8_t>(bits | (1u << static_cast<unsigned>(e))); }
  void remove(E e) { bits = static_cast<uint8_t>(bits & ~(1u << static_cast<unsigned>(e))); }
  bool operator==(const Flags8&) const = default;
};

enum class Value_Access_Flag : uint8_t { READ = 0, WRITE = 1 };
enum class Value_Memory_Flag : uint8_t { COHERENT = 0, VOLATILE = 1, RESTRICT = 2 };
using Shader_Features = Flags8<Shader_Feature>;

struct Value_Access {
  Flags8<Value_Access_Flag> access;
  Flags8<Value_Memory_Flag> memory;
  bool operator==(const Value_Access&) const = default;
};

struct Value_Properties {
  Value_Kind kind = Value_Kind::SAMPLER1D;
  std::optional<Texture_Format> format;
  std::optional<Value_Access> access;
  bool operator==(const Value_Properties&) const = default;
};

// An element kind and an extent: 0 one element, -1 an unsized array, N > 0
// an array of N.
struct Storage_Buffer_Definition {
  Storage_Buffer_Kind kind = Storage_Buffer_Kind::IVEC2;
  int64_t extent = 0;
  bool operator==(const Storage_Buffer_Definition&) const = default;
};

// A stage input's or output's type as written in a technique.
struct InOut {
  Shader_InOut_Kind kind = Shader_InOut_Kind::INT;
  std::optional<Shader_InOut_Interpolant_Kind> interpolant;
  bool operator==(const InOut&) const = default;
};

inline bool is_sampler(Value_Kind k) { return k <= Value_Kind::SAMPLERCM; }
inline bool is_image(Value_Kind k) { return k >= Value_Kind::IMAGE1D && k <= Value_Kind::IMAGECM; }

}  // namespace qri
