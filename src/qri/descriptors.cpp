/*
 * Turns textual descriptors, such as `image2D(rgba_f16:rw(coherent))`, `vec4[16]` or `vec2(flat)`,
 * and literal values into typed records. Each descriptor parser cuts the text at its brackets,
 * looks the words up in constant tables and hands a piece that doesn't fit to `errorable` with the
 * source location. The literal readers report nothing themselves; the parsers that call them add
 * the message, so an array size and a uniform value can share one reader. The functions keep no
 * state between calls.
 */
#include "qri/descriptors.h"

#include <array>
#include <charconv>
#include <utility>

#include "qri/preprocessor.h"

namespace qri {

namespace {

// The row count is part of the type: a new row needs a higher number to compile, and a number set
// too high would leave trailing rows with an empty name and a zero value.
constexpr std::array<std::pair<std::string_view, Value_Kind>, 30> UNIFORM_KINDS{{
    {"sampler1D", Value_Kind::SAMPLER1D}, {"sampler2D", Value_Kind::SAMPLER2D}, {"sampler3D", Value_Kind::SAMPLER3D},
    {"samplerCM", Value_Kind::SAMPLERCM}, {"image1D", Value_Kind::IMAGE1D},     {"image2D", Value_Kind::IMAGE2D},
    {"image3D", Value_Kind::IMAGE3D},     {"imageCM", Value_Kind::IMAGECM},     {"int", Value_Kind::INT},
    {"uint", Value_Kind::UINT},           {"float", Value_Kind::FLOAT},         {"ivec2", Value_Kind::IVEC2},
    {"ivec3", Value_Kind::IVEC3},         {"ivec4", Value_Kind::IVEC4},         {"uvec2", Value_Kind::UVEC2},
    {"uvec3", Value_Kind::UVEC3},         {"uvec4", Value_Kind::UVEC4},         {"vec2", Value_Kind::VEC2},
    {"vec3", Value_Kind::VEC3},           {"vec4", Value_Kind::VEC4},           {"mat2x2", Value_Kind::MAT2X2},
    {"mat3x3", Value_Kind::MAT3X3},       {"mat4x4", Value_Kind::MAT4X4},       {"mat2x3", Value_Kind::MAT2X3},
    {"mat3x2", Value_Kind::MAT3X2},       {"mat2x4", Value_Kind::MAT2X4},       {"mat4x2", Value_Kind::MAT4X2},
    {"mat3x4", Value_Kind::MAT3X4},       {"mat4x3", Value_Kind::MAT4X3},       {"bool", Value_Kind::BOOL},
}};

// Sampler and image descriptors share this table, so the lookup accepts a depth format such as
// `d32f` for either.
constexpr std::array<std::pair<std::string_view, Texture_Format>, 23> TEXTURE_FORMATS{{
    {"rgba_unorm8", Texture_Format::RGBA_UNORM8}, {"rgba_unorm16", Texture_Format::RGBA_UNORM16},
    {"rgba_u8", Texture_Format::RGBA_U8},         {"rgba_u16", Texture_Format::RGBA_U16},
    {"rgba_u32", Texture_Format::RGBA_U32},       {"rgba_f16", Texture_Format::RGBA_F16},
    {"rgba_f32", Texture_Format::RGBA_F32},       {"rg_unorm8", Texture_Format::RG_UNORM8},
    {"rg_unorm16", Texture_Format::RG_UNORM16},   {"rg_u8", Texture_Format::RG_U8},
    {"rg_u16", Texture_Format::RG_U16},           {"rg_u32", Texture_Format::RG_U32},
    {"rg_f16", Texture_Format::RG_F16},           {"rg_f32", Texture_Format::RG_F32},
    {"r_unorm8", Texture_Format::R_UNORM8},       {"r_unorm16", Texture_Format::R_UNORM16},
    {"r_u8", Texture_Format::R_U8},               {"r_u16", Texture_Format::R_U16},
    {"r_u32", Texture_Format::R_U32},             {"r_f16", Texture_Format::R_F16},
    {"r_f32", Texture_Format::R_F32},             {"d24_s8", Texture_Format::D24_S8},
    {"d32f", Texture_Format::D32F},
}};

// The two indirect kinds are in this table alone, so they are refused as uniforms and as inouts.
constexpr std::array<std::pair<std::string_view, Storage_Buffer_Kind>, 14> STORAGE_BUFFER_KINDS{{
    {"ivec2", Storage_Buffer_Kind::IVEC2}, {"ivec3", Storage_Buffer_Kind::IVEC3},
    {"ivec4", Storage_Buffer_Kind::IVEC4}, {"uvec2", Storage_Buffer_Kind::UVEC2},
    {"uvec3", Storage_Buffer_Kind::UVEC3}, {"uvec4", Storage_Buffer_Kind::UVEC4},
    {"vec2", Storage_Buffer_Kind::VEC2},   {"vec3", Storage_Buffer_Kind::VEC3},
    {"vec4", Storage_Buffer_Kind::VEC4},   {"int", Storage_Buffer_Kind::INT},
    {"uint", Storage_Buffer_Kind::UINT},   {"float", Storage_Buffer_Kind::FLOAT},
    {"compute_indirect", Storage_Buffer_Kind::COMPUTE_INDIRECT},
    {"draw_indirect", Storage_Buffer_Kind::DRAW_INDIRECT},
}};

// Matrices and `bool` aren't listed, so `mat4x4` is a valid uniform but gets the unknown-kind
// message as an inout.
constexpr std::array<std::pair<std::string_view, Shader_InOut_Kind>, 12> INOUT_KINDS{{
    {"int", Shader_InOut_Kind::INT},     {"uint", Shader_InOut_Kind::UINT},   {"float", Shader_InOut_Kind::FLOAT},
    {"ivec2", Shader_InOut_Kind::IVEC2}, {"ivec3", Shader_InOut_Kind::IVEC3}, {"ivec4", Shader_InOut_Kind::IVEC4},
    {"uvec2", Shader_InOut_Kind::UVEC2}, {"uvec3", Shader_InOut_Kind::UVEC3}, {"uvec4", Shader_InOut_Kind::UVEC4},
    {"vec2", Shader_InOut_Kind::VEC2},   {"vec3", Shader_InOut_Kind::VEC3},   {"vec4", Shader_InOut_Kind::VEC4},
}};

constexpr std::array<std::pair<std::string_view, Shader_InOut_Interpolant_Kind>, 3> INTERPOLANTS{{
    {"flat", Shader_InOut_Interpolant_Kind::FLAT},
    {"smooth", Shader_InOut_Interpolant_Kind::SMOOTH},
    {"noperspective", Shader_InOut_Interpolant_Kind::NOPERSPECTIVE},
}};

constexpr size_t NPOS = std::string_view::npos;

bool has(std::string_view s, char c) { return s.find(c) != NPOS; }

// s[from..to), empty when a closing mark stands before its opening one.
std::string_view between(std::string_view s, size_t from, size_t to) {
  // The comparison comes first because `to - from` is unsigned: it would wrap to a huge length,
  // and `substr` would return the rest of the string.
  return to > from ? s.substr(from, to - from) : std::string_view{};
}

// The magnitude of an unsigned literal body (after any sign), or nothing.
std::optional<uint64_t> read_magnitude(std::string_view s) {
  unsigned base = 10;
  // A prefix needs at least one character after it, so `0x` alone is read as decimal and fails on
  // the `x`. Prefix letters are lower case while digits may be either: `0x1F` is 31, but `0X1F`
  // fails.
  if (s.size() > 2 && s[0] == '0') {
    switch (s[1]) {
      case 'b': base = 2; break;
      case 'o': base = 8; break;
      case 'd': base = 10; break;
      // Base 12 takes `a` and `b` as ten and eleven, so `0z1b` is 1 * 12 + 11 = 23.
      case 'z': base = 12; break;
      case 'x': base = 16; break;
      // 0 marks a second character that is no prefix letter: the text stays whole and is read in
      // base 10, so `017` is 17, not octal 15.
      default: base = 0;
    }
    if (base != 0)
      s.remove_prefix(2);
    else
      base = 10;
  }
  // Wider than 64 bits so that the overflow test can follow the step: UINT64_MAX times 16 plus 15
  // still fits, and the loop stops as soon as the 64-bit range is passed.
  unsigned __int128 value = 0;
  bool any = false;
  for (char c : s) {
    // Underscores are skipped wherever they stand, so `1_000` is 1000.
    if (c == '_') continue;
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'z')
      d = unsigned(c - 'a') + 10;
    else if (c >= 'A' && c <= 'Z')
      d = unsigned(c - 'A') + 10;
    else
      return std::nullopt;
    // Letters map to 10 through 35 whatever the base, so this test is what turns away `2` in
    // binary or `g` in hexadecimal.
    if (d >= base) return std::nullopt;
    value = value * base + d;
    if (value > UINT64_MAX) return std::nullopt;
    any = true;
  }
  // Reached without a digit by an empty body, as after a lone `-`, or by one of underscores only,
  // as in `0x_`.
  if (!any) return std::nullopt;
  return static_cast<uint64_t>(value);
}

}  // namespace

std::optional<int64_t> read_signed_literal(std::string_view w) {
  bool negative = false;
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
    negative = w[0] == '-';
    w.remove_prefix(1);
  }
  auto m = read_magnitude(w);
  if (!m) return std::nullopt;
  if (negative) {
    // The negative side reaches one further than the positive. For `-9223372036854775808` the
    // magnitude is 2^63, the unsigned subtraction wraps to the same bits, and the cast gives
    // INT64_MIN without negating a signed value.
    if (*m > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - *m);
  }
  if (*m > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*m);
}

std::optional<uint64_t> read_unsigned_literal(std::string_view w) {
  // Only a plus is stripped; a minus stays and fails as a non-digit, so even `-0` is refused.
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  return read_magnitude(w);
}

std::optional<double> read_float_literal(std::string_view w) {
  bool negative = false;
  if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
    negative = w[0] == '-';
    w.remove_prefix(1);
  }
  // `from_chars` takes a minus itself, so without this test `--1` would read as 1. The bracket
  // test keeps out the `nan(...)` form; plain `nan` and `inf` are still read.
  if (w.empty() || w[0] == '+' || w[0] == '-' || has(w, '(')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::general);
  // The whole word must be used up: `1.5f` stops at the `f` and fails, as does `0x10`, where the
  // general format ends after the 0. A value out of range for double fails through `ec`.
  if (ec != std::errc{} || end != w.data() + w.size()) return std::nullopt;
  return negative ? -v : v;
}

std::optional<Value_Properties> parse_value_properties(const Preprocessor_Location& loc, std::string_view d) {
  using R = std::optional<Value_Properties>;
  const size_t p = d.find('(');
  if (p == NPOS) {
    if (has(d, ')')) return errorable<R>(loc, "Unexpected closing ')'");
    auto kind = find_word(UNIFORM_KINDS, d);
    if (!kind) return errorable<R>(loc, "Unknown uniform kind \"{}\"", d);
    // Images and samplers are known kinds that need parameters, so they get messages of their own
    // rather than the unknown-kind one.
    if (is_image(*kind)) return errorable<R>(loc, "Uniform kind \"{}\" requires texture format and access descriptor", d);
    if (is_sampler(*kind)) return errorable<R>(loc, "Uniform kind \"{}\" requires texture format", d);
    return Value_Properties{*kind, std::nullopt, std::nullopt};
  }
  // The last bracket closes the descriptor, because an image's memory qualifiers bring a pair of
  // their own. In `image2D(rgba_f16:rw(coherent))` `p` is 7, the colon stands at 16 and `q` is the
  // final character, which leaves `rw(coherent)` as the access part.
  const size_t q = d.rfind(')');
  if (q == NPOS) return errorable<R>(loc, "Missing closing ')'");
  const std::string_view k = d.substr(0, p);
  auto kind = find_word(UNIFORM_KINDS, k);
  if (!kind) return errorable<R>(loc, "Unknown uniform kind \"{}\"", k);
  if (is_sampler(*kind)) {
    // Tested before the format lookup, since `r_f32:r` would otherwise be reported as an unknown
    // format.
    if (has(d, ':')) return errorable<R>(loc, "Uniform kind \"{}\" cannot have an access qualifier", k);
    const std::string_view f = between(d, p + 1, q);
    auto format = find_word(TEXTURE_FORMATS, f);
    if (!format) return errorable<R>(loc, "Unknown texture format \"{}\"", f);
    return Value_Properties{*kind, format, std::nullopt};
  }
  if (!is_image(*kind)) return errorable<R>(loc, "Uniform kind \"{}\" isn't parameterizable", k);
  const size_t c = d.find(':');
  if (c == NPOS) return errorable<R>(loc, "Expected ':' proceeding image format");
  const std::string_view f = between(d, p + 1, c);
  auto format = find_word(TEXTURE_FORMATS, f);
  if (!format) return errorable<R>(loc, "Unknown texture format \"{}\"", f);
  const std::string_view a = between(d, c + 1, q);
  std::optional<Flags8<Value_Access_Flag>> access;
  std::optional<Flags8<Value_Memory_Flag>> memory;
  const size_t ap = a.find('(');
  if (ap == NPOS) {
    // `a` has lost only the descriptor's last bracket, so a `)` here is a surplus one, as in
    // `image2D(r_f32:r))`.
    if (has(a, ')')) return errorable<R>(loc, "Unexpected closing ')'");
    access = parse_access(loc, a);
    // With no qualifier list the image gets RESTRICT alone, the same set `parse_memory_qualifiers`
    // starts from.
    memory.emplace().add(Value_Memory_Flag::RESTRICT);
  } else {
    const size_t aq = a.find(')', ap);
    if (aq == NPOS) return errorable<R>(loc, "Expected closing ')'");
    // Both parts are read, so a descriptor wrong in both reports both.
    access = parse_access(loc, a.substr(0, ap));
    memory = parse_memory_qualifiers(loc, between(a, ap + 1, aq));
  }
  // No message of its own: the helper that failed has already reported.
  if (!access || !memory) return std::nullopt;
  return Value_Properties{*kind, format, Value_Access{*access, *memory}};
}

std::optional<Flags8<Value_Access_Flag>> parse_access(const Preprocessor_Location& loc, std::string_view w) {
  Flags8<Value_Access_Flag> set;
  // `rw` and `wr` pass both tests and give the same set; a word other than the four leaves it
  // empty, which serves as the error test.
  if (w == "r" || w == "rw" || w == "wr") set.add(Value_Access_Flag::READ);
  if (w == "w" || w == "rw" || w == "wr") set.add(Value_Access_Flag::WRITE);
  if (set.bits == 0) return errorable<std::optional<Flags8<Value_Access_Flag>>>(loc, "Unknown access mode \"{}\"", w);
  return set;
}

std::optional<Flags8<Value_Memory_Flag>> parse_memory_qualifiers(const Preprocessor_Location& loc,
                                                                  std::string_view q) {
  using R = std::optional<Flags8<Value_Memory_Flag>>;
  if (q.empty()) return errorable<R>(loc, "Expected one or more memory qualifiers");
  Flags8<Value_Memory_Flag> set;
  // RESTRICT holds unless `mayalias` takes it away, so `coherent+mayalias` yields COHERENT alone.
  set.add(Value_Memory_Flag::RESTRICT);
  size_t start = 0;
  for (;;) {
    const size_t plus = q.find('+', start);
    const std::string_view piece = q.substr(start, plus == NPOS ? NPOS : plus - start);
    // Catches a leading, doubled or trailing plus. After `coherent+`, `start` equals the length,
    // for which `substr` returns an empty view instead of throwing.
    if (piece.empty()) return errorable<R>(loc, "Expected memory qualifier proceeding '+'");
    if (piece == "coherent" || piece == "volatile") {
      const auto flag = piece == "coherent" ? Value_Memory_Flag::COHERENT : Value_Memory_Flag::VOLATILE;
      if (set.has(flag)) return errorable<R>(loc, "Duplicate qualifier \"{}\"", piece);
      set.add(flag);
    } else if (piece == "mayalias") {
      // `mayalias` sets no flag, so a second one is recognised by RESTRICT being gone already.
      if (!set.has(Value_Memory_Flag::RESTRICT)) return errorable<R>(loc, "Duplicate qualifier \"{}\"", piece);
      set.remove(Value_Memory_Flag::RESTRICT);
    } else {
      return errorable<R>(loc, "Unknown memory qualifier \"{}\"", piece);
    }
    if (plus == NPOS) return set;
    start = plus + 1;
  }
}

std::optional<Storage_Buffer_Definition> parse_storage_buffer_definition(const Preprocessor_Location& loc,
                                                                         std::string_view d) {
  using R = std::optional<Storage_Buffer_Definition>;
  const size_t p = d.find('[');
  // The extent also records the form: `vec4` gives 0, `vec4[]` gives -1 and `vec4[0x10]` gives 16.
  if (p == NPOS) {
    if (has(d, ']')) return errorable<R>(loc, "Unexpected ']'");
    auto kind = find_word(STORAGE_BUFFER_KINDS, d);
    if (!kind) return errorable<R>(loc, "Unknown storage buffer kind \"{}\"", d);
    return Storage_Buffer_Definition{*kind, 0};
  }
  const std::string_view k = d.substr(0, p);
  auto kind = find_word(STORAGE_BUFFER_KINDS, k);
  if (!kind) return errorable<R>(loc, "Unknown storage buffer kind \"{}\"", k);
  const size_t q = d.find(']');
  if (q == NPOS) return errorable<R>(loc, "Expected closing ']'");
  const std::string_view n = between(d, p + 1, q);
  if (n.empty()) return Storage_Buffer_Definition{*kind, -1};
  auto extent = read_signed_literal(n);
  // Refusing sizes below 1 keeps 0 and -1 free for the two forms without a size.
  if (!extent || *extent < 1) return errorable<R>(loc, "Malformed array size \"{}\"", n);
  return Storage_Buffer_Definition{*kind, *extent};
}

std::optional<InOut> parse_inout(const Preprocessor_Location& loc, std::string_view d, std::string_view direction) {
  using R = std::optional<InOut>;
  const size_t p = d.find('(');
  if (p == NPOS) {
    if (has(d, ')')) return errorable<R>(loc, "Unexpected closing ')'");
    auto kind = find_word(INOUT_KINDS, d);
    if (!kind) return errorable<R>(loc, "Unknown inout kind \"{}\" in {}", d, direction);
    // The interpolant stays empty instead of taking a default, so plain `vec2` can be told from
    // `vec2(smooth)`.
    return InOut{*kind, std::nullopt};
  }
  const size_t q = d.find(')');
  if (q == NPOS) return errorable<R>(loc, "Expected closing ')'");
  const std::string_view k = d.substr(0, p);
  auto kind = find_word(INOUT_KINDS, k);
  // `direction` only words the messages; it has no say in which kinds are accepted.
  if (!kind) return errorable<R>(loc, "Unknown inout kind \"{}\" in {}", k, direction);
  const std::string_view i = between(d, p + 1, q);
  auto interpolant = find_word(INTERPOLANTS, i);
  if (!interpolant) return errorable<R>(loc, "Unknown interpolant \"{}\" in {}", i, direction);
  return InOut{*kind, interpolant};
}

std::optional<Technique_Uniform_Variant> parse_uniform_variant(const Preprocessor_Location& loc,
                                                               std::string_view l, Value_Kind kind) {
  using R = std::optional<Technique_Uniform_Variant>;
  if (is_sampler(kind) || is_image(kind) || kind == Value_Kind::INT) {
    auto v = read_signed_literal(l);
    if (!v) return errorable<R>(loc, "Malformed signed integer literal \"{}\"", l);
    // The step through uint32_t keeps the low 32 bits, so `0xffffffff` becomes -1 and a bit
    // pattern can be written in hexadecimal.
    return Technique_Uniform_Variant{static_cast<int32_t>(static_cast<uint32_t>(*v))};
  }
  if (kind == Value_Kind::UINT) {
    auto v = read_unsigned_literal(l);
    if (!v) return errorable<R>(loc, "Malformed unsigned integer literal \"{}\"", l);
    return Technique_Uniform_Variant{static_cast<uint32_t>(*v)};
  }
  if (kind == Value_Kind::FLOAT) {
    auto v = read_float_literal(l);
    if (!v) return errorable<R>(loc, "Malformed floating-point literal \"{}\"", l);
    // The text is read as a double and rounded to float only here.
    return Technique_Uniform_Variant{static_cast<float>(*v)};
  }
  if (kind == Value_Kind::BOOL) {
    // The match is exact: `1` and `True` are malformed.
    if (l == "true") return Technique_Uniform_Variant{true};
    if (l == "false") return Technique_Uniform_Variant{false};
    return errorable<R>(loc, "Malformed boolean literal \"{}\"", l);
  }
  return errorable<R>(loc, "Unimplemented");
}

}  // namespace qri
