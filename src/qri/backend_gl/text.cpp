// The back end's text work that needs no GL: option and driver-string
// parsing, the shader prelude with its subgroup section, stage texts and
// program keys.
#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "qri/backend_gl/backend_gl.h"
#include "qri/descriptors.h"

namespace qri {

// ---------------------------------------------------------------- options

uint64_t read_option(std::string_view name, uint64_t fallback,
                     const std::map<std::string, std::string, std::less<>>& options) {
  // A missing option and one that does not parse both give the fallback, so a caller cannot tell
  // them apart.
  auto it = options.find(name);
  if (it == options.end()) return fallback;
  // The technique language's own literal rule: the same prefixes and
  // separators, and an overflow is no value.
  return read_unsigned_literal(it->second).value_or(fallback);
}

// Turns the text options into typed ones, forcing each size into its permitted range instead of
// rejecting it. Switches are on unless their value parses to zero; unreadable text leaves them on.
Backend_Options read_backend_options(const std::map<std::string, std::string, std::less<>>& options) {
  Backend_Options o;
  o.parallel_shader_compile = read_option("PARALLEL_SHADER_COMPILE", 1, options) != 0;
  o.use_binary_programs = read_option("USE_BINARY_PROGRAMS", 1, options) != 0;
  // The default is also the lower bound, so a request for 8 still gives 16, while 100 gives 64.
  o.sampler_cache_size = std::clamp<uint64_t>(read_option("SAMPLER_CACHE_SIZE", 16, options), 16, 64);
  o.vertex_array_cache_size = std::clamp<uint64_t>(read_option("VERTEX_ARRAY_CACHE_SIZE", 16, options), 1, 64);
  // The PBO counts are signed: a huge unsigned text reads as negative and
  // clamps to the low bound.
  o.replayer_pbos = std::clamp<int64_t>(int64_t(read_option("REPLAYER_PBOS", 3, options)), 2, 8);
  o.recorder_pbos = std::clamp<int64_t>(int64_t(read_option("RECORDER_PBOS", 3, options)), 2, 8);
  return o;
}

// ---------------------------------------------------------------- driver strings

namespace {

// A Latin-1 letter: ASCII letters and the accented range.
bool is_letter(unsigned char c) {
  // 0xD7 and 0xF7 are the multiplication and division signs, which sit amid the accented letters.
  // The parameter is unsigned because a plain char may be negative above 0x7F and would fail the
  // range tests.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

}  // namespace

// Looks for each known word in table order and accepts it only when no letter touches it on either
// side. The match is case-sensitive, and only the first occurrence of each word is tested.
Device_Vendor parse_vendor(std::string_view vendor) {
  static constexpr std::pair<std::string_view, Device_Vendor> ROWS[] = {
      {"NVIDIA", Device_Vendor::NVIDIA}, {"nouveau", Device_Vendor::NVIDIA}, {"Intel", Device_Vendor::INTEL},
      {"AMD", Device_Vendor::AMD},       {"ATI", Device_Vendor::AMD},
  };
  for (const auto& [word, result] : ROWS) {
    const size_t at = vendor.find(word);
    if (at == std::string_view::npos) continue;
    // Guards against short words inside longer ones: the last row's three letters also occur in
    // CORPORATION, where the R before them rules the match out.
    const bool before = at > 0 && is_letter(static_cast<unsigned char>(vendor[at - 1]));
    const size_t end = at + word.size();
    const bool after = end < vendor.size() && is_letter(static_cast<unsigned char>(vendor[end]));
    if (!before && !after) return result;
  }
  return Device_Vendor::UNKNOWN;
}

// Reduces a renderer string to the bare model name in one pass, dropping the listed words,
// parenthesized parts and anything from a slash to the next space. For example "Foo 12 (X, Y)
// Bar/PCIe/SSE2" becomes "Foo 12 Bar".
std::string parse_model(std::string_view renderer, Device_Vendor vendor) {
  static constexpr std::string_view WORDS[] = {"NVIDIA", "AMD",    "Intel", "ATI",    "Series", "Mesa",
                                               "Graphics", "GPU", "Laptop", "with", "Design", "/"};
  std::string b;
  size_t i = 0;
  // Removed words leave their surrounding spaces behind. Dropping a space at the start or after
  // another space keeps the gaps to one.
  auto append = [&](char c) {
    if (c == ' ' && (b.empty() || b.back() == ' ')) return;
    b.push_back(c);
  };
  while (i < renderer.size()) {
    std::string_view rest = renderer.substr(i);
    bool matched = false;
    for (std::string_view w : WORDS) {
      // For this vendor the word is part of the model name and stays.
      if (vendor == Device_Vendor::INTEL && w == "Graphics") continue;
      // Tested at each position without a check for word boundaries, so a listed word is also
      // removed from inside a longer one.
      if (rest.starts_with(w)) {
        i += w.size();
        if (w == "/") {
          // The slash takes the text after it along, up to but not including the next space, or to
          // the end of the string.
          const size_t space = renderer.find(' ', i);
          i = space == std::string_view::npos ? renderer.size() : space;
        }
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (rest.front() == '(') {
      // Without a closing parenthesis the opening one is kept as an ordinary character.
      const size_t close = rest.find(')');
      if (close != std::string_view::npos) {
        i += close + 1;
        // The character after the parenthesis skips the word check.
        if (i < renderer.size()) append(renderer[i++]);
        continue;
      }
    }
    append(rest.front());
    ++i;
  }
  // Nothing but spaces, or nothing at all, gives an empty name. Otherwise both ends are trimmed.
  const size_t first = b.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  b = b.substr(first, b.find_last_not_of(' ') - first + 1);
  // Builds the result in a separate string and continues after each hit in the old one. Replacing
  // in place and searching again would never finish for "RX", since its replacement contains it.
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = b.find(from, at)) != std::string::npos; at = hit + from.size())
      out.append(b, at, hit - at).append(to);
    out.append(b, at);
    b = out;
  };
  if (vendor == Device_Vendor::NVIDIA && b.find("Super") != std::string::npos) {
    replace_all("Super", "SUPER");
  } else if (vendor == Device_Vendor::AMD) {
    const size_t rx = b.find("RX");
    // A space is inserted only where the letters run straight into something else: "RX580" becomes
    // "RX 580", while "RX 580" is left alone.
    if (rx != std::string::npos && rx + 2 < b.size() && b[rx + 2] != ' ') replace_all("RX", "RX ");
  }
  return b;
}

// Reads the driver's number out of a GL version string, whose first word is the GL version and is
// passed over. For example "4.6.0 Name 535.54.03" gives the digits 535, 54 and 3. No number after
// the first space gives no value.
std::optional<Driver> parse_driver(std::string_view version) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t space = version.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  size_t pos = space + 1;
  while (pos < version.size() && !is_digit(version[pos])) ++pos;
  if (pos >= version.size()) return std::nullopt;
  const size_t next = version.find(' ', pos);
  // A first number that ends in a digit and is followed by more text is taken as something other
  // than the driver's, and the next number is used: "4.6.0 Foo 30.0 101.2" gives 101 and 2. In
  // "23.1.4-devel (git" the word ends in a letter, so 23.1.4 stays.
  if (next != std::string_view::npos && next > pos && is_digit(version[next - 1])) {
    size_t p = next + 1;
    while (p < version.size() && !is_digit(version[p])) ++p;
    if (p >= version.size()) return std::nullopt;
    pos = p;
  }
  std::string_view rest = version.substr(pos);
  if (rest.empty()) return std::nullopt;
  Driver driver;
  size_t start = 0;
  // At most four parts are stored, which keeps the index inside digits.
  while (driver.length < 4) {
    const size_t dot = rest.find('.', start);
    std::string_view part = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    size_t k = 0;
    // A leading plus sign is stepped over, so "+7" reads as 7.
    if (!part.empty() && part[0] == '+') k = 1;
    uint64_t value = 0;
    size_t digits_end = k;
    while (digits_end < part.size() && is_digit(part[digits_end])) value = value * 10 + uint64_t(part[digits_end++] - '0');
    driver.digits[size_t(driver.length++)] = value;
    // The part is stored before this test, so "4-devel" still contributes its 4 and then ends the
    // number.
    if (digits_end != part.size() || dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return driver;
}

// ---------------------------------------------------------------- subgroups

namespace {

// One reduction with its macro name, its KHR function suffix and the GLSL text that applies it.
// With function_form the text is a function name, otherwise a compound assignment; the last two
// flags say for which type families it is written.
struct Operation {
  std::string_view upper, pascal, text;
  bool function_form, integer, floating;
};
constexpr Operation OPERATIONS[] = {
    {"ADD", "Add", "+=", false, true, true}, {"MUL", "Mul", "*=", false, true, true},
    {"MIN", "Min", "min", true, true, true},  {"MAX", "Max", "max", true, true, true},
    {"AND", "And", "&=", false, true, false}, {"OR", "Or", "|=", false, true, false},
    {"XOR", "Xor", "^=", false, true, false},
};
// A name part and the lane test that goes with it. The plain variant "_" covers all lanes, so
// write_emulated never emits its condition.
struct Variant {
  std::string_view part, condition;
};
constexpr Variant VARIANTS[] = {
    {"_", "i < SUBGROUP_SIZE"},
    {"_INCLUSIVE_", "i <= SUBGROUP_INVOCATION_ID"},
    {"_EXCLUSIVE_", "i < SUBGROUP_INVOCATION_ID"},
};
// A GLSL type and the type of one of its components; the latter types the 0 or 1 mask in the
// scans.
struct Type_Row {
  std::string_view type, scalar;
};
constexpr Type_Row INTEGER_TYPES[] = {{"int", "int"},   {"ivec2", "int"},  {"ivec3", "int"},  {"ivec4", "int"},
                                      {"uint", "uint"}, {"uvec2", "uint"}, {"uvec3", "uint"}, {"uvec4", "uint"}};
constexpr Type_Row FLOAT_TYPES[] = {{"float", "float"}, {"vec2", "float"}, {"vec3", "float"}, {"vec4", "float"}};

// The identity of an operation for a type, as the KHR reductions define it.
std::string identity(std::string_view op, const Type_Row& t) {
  // Yields the value that leaves any operand unchanged. A loop can start from it, and an exclusive
  // scan returns it on the first lane, where no earlier lane contributes.
  const bool is_float = t.scalar == "float", is_uint = t.scalar == "uint";
  std::string_view v = "0";
  if (op == "MUL") v = "1";
  else if (op == "AND") v = is_uint ? "0xFFFFFFFFu" : "-1";
  else if (op == "MIN") v = is_float ? "uintBitsToFloat(0x7F800000u)" : is_uint ? "0xFFFFFFFFu" : "0x7FFFFFFF";
  else if (op == "MAX") v = is_float ? "uintBitsToFloat(0xFF800000u)" : is_uint ? "0u" : "int(0x80000000u)";
  // The type's constructor spreads the scalar over all components: MUL for vec3 gives "vec3(1)".
  return fmt::format("{}({})", t.type, v);
}

// Writes one GLSL function that loops over the subgroup's lanes and combines their values. Its
// body uses SUBGROUP_SIZE, SUBGROUP_INVOCATION_ID and SUBGROUP_BALLOT, the macros that the basic
// and ballot parts of the section define before it.
void write_emulated(std::string& out, const Operation& op, const Variant& variant, const Type_Row& t,
                    std::string_view lane) {
  const bool scan = variant.part != "_";
  // The variant carries its own underscores, so the parts join to SUBGROUP_ADD or
  // SUBGROUP_INCLUSIVE_ADD. GLSL overloading lets all types share the name.
  out += fmt::format("{} SUBGROUP{}{}({} value) {{\n", t.type, variant.part, op.upper, t.type);
  out += fmt::format("\t{} result = {};\n", t.type, identity(op.upper, t));
  // The ballot yields the lanes that are running; the others hold no meaningful value and are left
  // out.
  out += "\tuint64_t active_invocations = SUBGROUP_BALLOT(true);\n";
  out += "\tfor (uint i = 0; i < SUBGROUP_SIZE; i++) {\n";
  // A 64-bit shift: lanes 32 to 63 of a 64-wide subgroup must test their own bit.
  out += "\t\tuint64_t active_mask = active_invocations & (uint64_t(1) << i);\n";
  // With lane values 5, 6 and 7 and invocation 1, the inclusive masks are 1, 1, 0 and an ADD gives
  // 11; the exclusive masks are 1, 0, 0 and give 5.
  if (scan) out += fmt::format("\t\t{} mask = {} ? 1 : 0;\n", t.scalar, variant.condition);
  out += "\t\tif (active_mask != 0u) {\n";
  // These three have zero as their identity, so multiplying a lane by a zero mask removes it
  // without a branch.
  if (op.upper == "ADD" || op.upper == "OR" || op.upper == "XOR") {
    out += fmt::format("\t\t\tresult {} {}{};\n", op.text, lane, scan ? " * mask" : "");
  } else {
    const std::string step = op.function_form ? fmt::format("result = {}(result, {});", op.text, lane)
                                              : fmt::format("result {} {};", op.text, lane);
    // For the other operations a zeroed lane would spoil the result, as a product or an AND would
    // become zero. They test the mask and skip the lane instead.
    out += scan ? fmt::format("\t\t\tif (mask != 0) {}\n", step) : fmt::format("\t\t\t{}\n", step);
  }
  out += "\t\t}\n\t}\n\treturn result;\n}\n\n";
}

}  // namespace

// Emits the #extension lines and then the SUBGROUP_ macros for the requested features, taking the
// KHR form first and the vendor or ARB forms after it. False means a feature has no implementation
// here; out then holds partial text that the caller must throw away.
bool write_subgroup_section(const Subgroup_Flags& f, Shader_Features features, std::string& out) {
  if (features.bits == 0) return true;
  const bool arb_like = f.amd_shader_ballot || f.arb_shader_ballot;
  std::string_view ballot = f.khr_subgroup_ballot      ? "KHR_shader_subgroup_ballot"
                            : f.nv_shader_thread_group ? "NV_shader_thread_group"
                            : f.amd_shader_ballot      ? "AMD_shader_ballot"
                            : f.arb_shader_ballot      ? "ARB_shader_ballot"
                                                       : "";
  // Several features can need the same extension, and the set writes it once. With only the
  // thread-group extension, basic and ballot both name it and one line results.
  std::set<std::string_view> extensions;
  if (features.has(Shader_Feature::SUBGROUP_BASIC))
    extensions.insert(f.khr_subgroup_basic       ? "KHR_shader_subgroup_basic"
                      : f.nv_shader_thread_group ? "NV_shader_thread_group"
                      : arb_like                 ? ballot
                                                 : "");
  if (features.has(Shader_Feature::SUBGROUP_VOTE))
    extensions.insert(f.khr_subgroup_vote    ? "KHR_shader_subgroup_vote"
                      : f.nv_gpu_shader5     ? "NV_gpu_shader5"
                      : f.arb_shader_group_vote ? "ARB_shader_group_vote"
                                             : "");
  if (features.has(Shader_Feature::SUBGROUP_BALLOT)) extensions.insert(ballot);
  if (features.has(Shader_Feature::SUBGROUP_ARITHMETIC)) {
    if (f.khr_subgroup_arithmetic) {
      extensions.insert("KHR_shader_subgroup_arithmetic");
    } else if (f.nv_shader_thread_shuffle) {
      // The emulated reductions call the ballot as well as the shuffle, so both extensions are
      // required.
      extensions.insert("NV_shader_thread_shuffle");
      extensions.insert(ballot);
    } else if (arb_like) {
      // The emulated loop uses uint64_t masks, which this extension provides.
      extensions.insert("ARB_gpu_shader_int64");
      extensions.insert(ballot);
    } else {
      extensions.insert("");
    }
  }
  // All extension lines come before any other text, since GLSL wants #extension ahead of the first
  // ordinary token.
  for (std::string_view e : extensions) out += fmt::format("#extension GL_{} : require\n", e);

  if (features.has(Shader_Feature::SUBGROUP_BASIC)) {
    if (f.khr_subgroup_basic) {
      out += "#define SUBGROUP_COUNT         gl_NumSubgroups\n"
             "#define SUBGROUP_ID            gl_SubgroupID\n"
             "#define SUBGROUP_SIZE          gl_SubgroupSize\n"
             "#define SUBGROUP_INVOCATION_ID gl_SubgroupInvocationID\n";
    } else if (f.nv_shader_thread_group) {
      out += "#define SUBGROUP_COUNT         ((gl_NumWorkGroups.x * gl_NumWorkGroups.y * gl_NumWorkGroups.z) / gl_WarpSizeNV)\n"
             "#define SUBGROUP_ID            gl_WarpIDNV\n"
             "#define SUBGROUP_SIZE          gl_WarpSizeNV\n"
             "#define SUBGROUP_INVOCATION_ID gl_ThreadInWarpNV\n";
    } else if (arb_like) {
      out += "#define SUBGROUP_COUNT         ((gl_NumWorkGroups.x * gl_NumWorkGroups.y * gl_NumWorkGroups.z) / gl_SubGroupSizeARB)\n"
             "#define SUBGROUP_ID            ((gl_LocalInvocationID.x * gl_LocalInvocationID.y * gl_LocalInvocationID.z) / gl_SubGroupSizeARB)\n"
             "#define SUBGROUP_SIZE          gl_SubGroupSizeARB\n"
             "#define SUBGROUP_INVOCATION_ID gl_SubGroupInvocationARB\n";
    } else {
      // No fallback exists for the basic values.
      return false;
    }
  }
  if (features.has(Shader_Feature::SUBGROUP_VOTE)) {
    if (f.khr_subgroup_vote) {
      out += "#define SUBGROUP_ANY(value) subgroupAny(value)\n#define SUBGROUP_ALL(value) subgroupAll(value)\n";
    } else if (f.nv_gpu_shader5) {
      out += "#define SUBGROUP_ANY(value) anyThreadsNV(value)\n#define SUBGROUP_ALL(value) allThreadsNV(value)\n";
    } else if (f.arb_shader_group_vote) {
      out += "#define SUBGROUP_ANY(value) anyInvocationARB(value)\n#define SUBGROUP_ALL(value) allInvocationsARB(value)\n";
    } else {
      return false;
    }
  }
  if (features.has(Shader_Feature::SUBGROUP_BALLOT)) {
    std::string_view eq, ge, gt, le, lt, fn;
    if (f.khr_subgroup_ballot) {
      eq = "gl_SubgroupEqMask", ge = "gl_SubgroupGeMask", gt = "gl_SubgroupGtMask", le = "gl_SubgroupLeMask",
      lt = "gl_SubgroupLtMask", fn = "subgroupBallot";
    } else if (f.nv_shader_thread_group) {
      eq = "gl_ThreadEqMaskNV", ge = "gl_ThreadGeMaskNV", gt = "gl_ThreadGtMaskNV", le = "gl_ThreadLeMaskNV",
      lt = "gl_ThreadLtMaskNV", fn = "ballotThreadNV";
    } else if (arb_like) {
      eq = "gl_SubGroupEqMaskARB", ge = "gl_SubGroupGeMaskARB", gt = "gl_SubGroupGtMaskARB",
      le = "gl_SubGroupLeMaskARB", lt = "gl_SubGroupLtMaskARB", fn = "ballotARB";
    } else {
      return false;
    }
    out += fmt::format(
        "#define SUBGROUP_EQ_MASK  {}\n#define SUBGROUP_GE_MASK  {}\n#define SUBGROUP_GT_MASK  {}\n"
        "#define SUBGROUP_LE_MASK  {}\n#define SUBGROUP_LT_MASK  {}\n#define SUBGROUP_BALLOT   {}\n",
        eq, ge, gt, le, lt, fn);
  }
  if (features.has(Shader_Feature::SUBGROUP_ARITHMETIC)) {
    if (f.khr_subgroup_arithmetic) {
      for (const Operation& op : OPERATIONS) {
        // With KHR support the macros only rename built-in functions; nothing is emulated.
        out += fmt::format("#define SUBGROUP_{}(value)           subgroup{}(value)\n", op.upper, op.pascal);
        out += fmt::format("#define SUBGROUP_INCLUSIVE_{}(value) subgroupInclusive{}(value)\n", op.upper, op.pascal);
        out += fmt::format("#define SUBGROUP_EXCLUSIVE_{}(value) subgroupExclusive{}(value)\n", op.upper, op.pascal);
      }
    } else {
      // The expression that fetches another lane's value inside the emulated loop; value and i are
      // names from the function that write_emulated produces.
      std::string_view lane = f.nv_shader_thread_shuffle ? "shuffleNV(value, i, SUBGROUP_SIZE)"
                              : arb_like                 ? "readInvocationARB(value, i)"
                                                         : "";
      if (lane.empty()) return false;
      // Writes a function for each valid combination: seven operations with eight integer types
      // and four with four float types, each in three variants, makes 168 plus 48, or 216
      // functions.
      for (const Operation& op : OPERATIONS)
        for (const Variant& v : VARIANTS) {
          if (op.integer)
            for (const Type_Row& t : INTEGER_TYPES) write_emulated(out, op, v, t, lane);
          if (op.floating)
            for (const Type_Row& t : FLOAT_TYPES) write_emulated(out, op, v, t, lane);
        }
    }
  }
  return true;
}

// ---------------------------------------------------------------- prelude

namespace {

// How a value kind is spelled in GLSL, whether it lacks components to select from, and the
// conversion put in front when it is read from a register.
struct Kind_Row {
  std::string_view glsl;
  bool scalar;
  std::string_view cast;
};
// Looked up by the number of the Value_Kind, so the rows must keep the enumeration's order.
constexpr Kind_Row KINDS[] = {
    {"sampler1D", true, ""},  {"sampler2D", true, ""},  {"sampler3D", true, ""},   {"samplerCube", true, ""},
    {"image1D", true, ""},    {"image2D", true, ""},    {"image3D", true, ""},     {"imageCube", true, ""},
    {"int", true, "int"},     {"uint", true, "uint"},   {"float", true, "uintBitsToFloat"},
    {"ivec2", false, "ivec2"}, {"ivec3", false, "ivec3"}, {"ivec4", false, "ivec4"},
    {"uvec2", false, ""},     {"uvec3", false, ""},     {"uvec4", false, ""},
    {"vec2", false, "uintBitsToFloat"}, {"vec3", false, "uintBitsToFloat"}, {"vec4", false, ""},
    {"mat2x2", false, ""},    {"mat3x3", false, ""},    {"mat4x4", false, ""},    {"mat2x3", false, ""},
    {"mat3x2", false, ""},    {"mat2x4", false, ""},    {"mat4x2", false, ""},    {"mat3x4", false, ""},
    {"mat4x3", false, ""},    {"bool", true, ""},
};
const Kind_Row& kind_row(Value_Kind k) { return KINDS[static_cast<size_t>(k)]; }

// The layout qualifier of an image format and the letter put before the image type: "u" turns
// image2D into uimage2D, which GLSL requires for unsigned formats.
struct Format_Row {
  std::string_view image, prefix;
};
constexpr Format_Row FORMATS[] = {
    {"rgba8", ""},  {"rgba16", ""}, {"rgba8ui", "u"}, {"rgba16ui", "u"}, {"rgba32ui", "u"}, {"rgba16f", ""},
    {"rgba32f", ""}, {"rg8", ""},   {"rg16", ""},     {"rg8ui", "u"},    {"rg16ui", "u"},   {"rg32ui", "u"},
    {"rg16f", ""},  {"rg32f", ""},  {"r8", ""},       {"r16", ""},       {"r8ui", "u"},     {"r16ui", "u"},
    {"r32ui", "u"}, {"r16f", ""},   {"r32f", ""},     {"", ""},          {"", ""},
};
constexpr std::string_view BUFFER_TYPES[] = {"ivec2", "ivec3", "ivec4", "uvec2", "uvec3", "uvec4", "vec2",
                                             "vec3",  "vec4",  "int",   "uint",  "float", "uvec4", "uint[5]"};
constexpr std::string_view INOUT_TYPES[] = {"int",   "uint",  "float", "ivec2", "ivec3", "ivec4",
                                            "uvec2", "uvec3", "uvec4", "vec2",  "vec3",  "vec4"};
constexpr std::string_view INTERPOLANTS[] = {"flat", "smooth", "noperspective"};

void write_inouts(std::string& out, const InOut_Table& table, bool input) {
  // Sorted by location: filtered entries keep their declared locations, so
  // a location may exceed the entry count.
  std::vector<const Shader_InOut*> entries;
  // The table is sparse, and its slot order says nothing about locations. The pointers refer into
  // the table, which must stay unchanged until the lines are written.
  for (size_t slot = 0; slot < InOut_Table::capacity; ++slot)
    if (table.is_occupied(slot)) entries.push_back(&table.values[slot]);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Shader_InOut* a, const Shader_InOut* b) { return a->index < b->index; });
  for (const Shader_InOut* e : entries) {
    out += fmt::format("layout(location = {}) {} ", e->index, input ? "in" : "out");
    if (e->interpolant) out += fmt::format("{} ", INTERPOLANTS[static_cast<size_t>(*e->interpolant)]);
    out += fmt::format("{} {};\n", INOUT_TYPES[static_cast<size_t>(e->kind)], e->name);
  }
}

}  // namespace

// Builds the declarations that all stages of a program share: subgroup section, registers, uniform
// macros, then storage buffers. Shader source reaches its values through macros under their own
// names, while GL sees only u_reg and b_reg. Yields nothing when a subgroup feature cannot be
// provided.
std::optional<std::string> generate_shader_prelude(const Subgroup_Flags& flags, const Program& program) {
  std::string out;
  if (!write_subgroup_section(flags, program.features, out)) return std::nullopt;
  // The register's position is both its uniform location and the number in its name, so reordering
  // registers changes the interface.
  for (size_t n = 0; n < program.registers.size(); ++n) {
    const Value_Properties& p = program.registers[n].properties;
    // Only images carry a format in the layout. A write-only image2D of format rgba8ui in register
    // 2 becomes "layout(location = 2, rgba8ui) writeonly uniform uimage2D u_reg2;".
    if (is_image(p.kind) && p.format) {
      out += fmt::format("layout(location = {}, {}) ", n, FORMATS[static_cast<size_t>(*p.format)].image);
      if (p.access) {
        if (p.access->memory.has(Value_Memory_Flag::RESTRICT)) out += "restrict ";
        if (p.access->memory.has(Value_Memory_Flag::VOLATILE)) out += "volatile ";
        if (p.access->memory.has(Value_Memory_Flag::COHERENT)) out += "coherent ";
      }
    } else {
      out += fmt::format("layout(location = {}) ", n);
    }
    if (p.access) {
      const bool r = p.access->access.has(Value_Access_Flag::READ), w = p.access->access.has(Value_Access_Flag::WRITE);
      // With both accesses, or neither, no qualifier is written.
      if (r && !w) out += "readonly ";
      if (w && !r) out += "writeonly ";
    }
    out += "uniform ";
    if (p.format) out += FORMATS[static_cast<size_t>(*p.format)].prefix;
    out += fmt::format("{} u_reg{};\n", kind_row(p.kind).glsl, n);
  }
  for (const Program_Uniform& u : program.uniforms) {
    // A uniform without a valid register gets no macro, so a shader that uses its name will not
    // compile.
    if (u.register_index < 0 || size_t(u.register_index) >= program.registers.size()) continue;
    const int64_t r = u.register_index;
    const Value_Kind k = u.properties.kind, rk = program.registers[size_t(r)].properties.kind;
    const int64_t b = u.offset;
    // Equal widths mean that the uniform takes up the whole register, and no component has to be
    // selected.
    if (value_kind_bits(k) == value_kind_bits(rk)) {
      out += fmt::format("#define {} {}(u_reg{})\n", u.name, kind_row(k).cast, r);
    } else if (k == Value_Kind::BOOL) {
      // Booleans are packed one per bit. At offset 37 in vector register 3 the component is 37 /
      // 32 = 1, so y, and the bit is 5: "bool((u_reg3.y & (1u << 5u)) != 0)". A scalar register
      // has no component to name.
      if (kind_row(rk).scalar)
        out += fmt::format("#define {} bool((u_reg{} & (1u << {}u)) != 0)\n", u.name, r, b % 32);
      else
        out += fmt::format("#define {} bool((u_reg{}.{} & (1u << {}u)) != 0)\n", u.name, r, "xyzw"[(b / 32) % 4],
                           b % 32);
    } else {
      const std::string_view xyzw = "xyzw";
      // The offset gives the first component and the width the number of them. A 64-bit vec2 at
      // offset 64 in register 3 starts at component 2 and reads uintBitsToFloat(u_reg3.zw).
      const std::string_view swizzle = xyzw.substr(size_t(b / 32) % 4, value_kind_bits(k) / 32);
      out += fmt::format("#define {} {}(u_reg{}.{})\n", u.name, kind_row(k).cast, r, swizzle);
    }
  }
  for (const Program_Storage_Buffer& s : program.storage_buffers) {
    // The extent follows the name: with an array element type ("uint[5]")
    // the unsized dimension must be the outer one.
    out += fmt::format("layout(std430, binding = {}) buffer buffer_{} {{ {} b_reg{}", s.binding, s.binding,
                       BUFFER_TYPES[static_cast<size_t>(s.kind)], s.binding);
    // A positive extent is a fixed array, -1 an unsized one, and 0 a single value without
    // brackets.
    if (s.extent > 0) out += fmt::format("[{}]", s.extent);
    else if (s.extent == -1) out += "[]";
    out += "; };\n";
  }
  for (const Program_Storage_Buffer& s : program.storage_buffers) {
    // Decides the macro's form. Arrays take an index, as in name(index), while a single value is
    // used by its bare name; the parentheses around index keep an expression argument together.
    const bool indexed = s.extent != 0;
    if (s.kind == Storage_Buffer_Kind::COMPUTE_INDIRECT)
      out += indexed ? fmt::format("#define {}(index) b_reg{}[(index)].xyz\n", s.name, s.binding)
                     : fmt::format("#define {} b_reg{}.xyz\n", s.name, s.binding);
    else
      out += indexed ? fmt::format("#define {}(index) b_reg{}[(index)]\n", s.name, s.binding)
                     : fmt::format("#define {} b_reg{}\n", s.name, s.binding);
  }
  return out;
}

// Puts a complete stage together in the order GLSL demands: the version line first, then the
// prelude with its extension lines, and the shader's own source last so that all macros and
// interface variables are known to it.
std::string stage_text(std::string_view version_line, std::string_view prelude, const Shader& shader) {
  std::string out;
  out.reserve(version_line.size() + prelude.size() + shader.source.size() + 1024);
  out.append(version_line).append("\n").append(prelude);
  // All but SYNC() expand to two statements, so a shader has to put braces around them under an if
  // or a loop.
  out += "#define SYNC()        barrier()\n"
         "#define SYNC_SHARED() memoryBarrierShared(); barrier()\n"
         "#define SYNC_GLOBAL() memoryBarrier();       barrier()\n"
         "#define SYNC_GROUP()  groupMemoryBarrier();  barrier()\n"
         "#define SYNC_IMAGE()  memoryBarrierImage();  barrier()\n"
         "#define SYNC_BUFFER() memoryBarrierBuffer(); barrier()\n";
  if (shader.kind == Shader_Kind::COMPUTE) {
    // A compute shader without a local size gets zeros here, which GLSL refuses to compile.
    const std::array<uint32_t, 3> size = shader.local_size.value_or(std::array<uint32_t, 3>{});
    out += fmt::format("layout(local_size_x = {}, local_size_y = {}, local_size_z = {}) in;\n", size[0], size[1],
                       size[2]);
  }
  // Inputs and outputs belong to the single stage, so they are written here and not in the shared
  // prelude.
  write_inouts(out, shader.inputs, true);
  write_inouts(out, shader.outputs, false);
  out += shader.source;
  return out;
}

// ---------------------------------------------------------------- program keys

Program_Key program_key(std::string_view first_stage, std::string_view second_stage,
                        std::string_view driver_identity) {
  // Hashes both stage texts and the driver identity into 128 bits. A change of driver thus leads
  // to a different key, and with it to a different cache name.
  XXH3_state_t* state = XXH3_createState();
  XXH3_128bits_reset(state);
  // Each part is preceded by its length, so moving bytes between stages
  // changes the key.
  for (std::string_view part : {first_stage, second_stage, driver_identity}) {
    // For example the stages "ab" and "c" feed 2, ab, 1, c, while "a" and "bc" feed 1, a, 2, bc.
    // Without the lengths both would hash the same bytes.
    const uint64_t n = part.size();
    XXH3_128bits_update(state, &n, sizeof n);
    XXH3_128bits_update(state, part.data(), part.size());
  }
  const XXH128_hash_t h = XXH3_128bits_digest(state);
  XXH3_freeState(state);
  return {h.low64, h.high64};
}

// Writes the key as one hexadecimal number without leading zeros.
std::string program_key_name(Program_Key key) {
  if (key.high == 0) return fmt::format("{:x}", key.low);
  // The low half is padded to 16 digits whenever a high half precedes it. High 1 with low 0x2a
  // gives 1000000000000002a; unpadded it would read 12a, the same name as high 0 with low 0x12a.
  return fmt::format("{:x}{:016x}", key.high, key.low);
}

// Wraps a program binary in a 24-byte header: an eight-byte tag, then four 32-bit fields at 8, 12,
// 16 and 20, and the binary from byte 24 on. A reader has to use the same offsets, so a change of
// layout makes stored entries unreadable.
std::vector<uint8_t> cache_entry(uint32_t format, const std::vector<uint8_t>& binary) {
  std::vector<uint8_t> entry(24 + binary.size());
  auto put32 = [&](size_t at, uint32_t v) {
    // Writes the lowest byte first whatever the host's byte order: 512 is stored as 0, 2, 0, 0.
    for (int i = 0; i < 4; ++i) entry[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  std::memcpy(entry.data(), "QVXCACHE", 8);
  put32(8, 512);
  // The checksum covers the binary alone; damage to the header's own fields does not show in it.
  put32(12, uint32_t(crc32(0L, binary.data(), uInt(binary.size()))));
  put32(16, format);
  put32(20, uint32_t(binary.size()));
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  // The entry is then the header alone.
  if (!binary.empty()) std::memcpy(entry.data() + 24, binary.data(), binary.size());
  return entry;
}

}  // namespace qri
