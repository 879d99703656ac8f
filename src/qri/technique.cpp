/*
 * Fills a technique from the directives of its file and later tears it down. `parse_pragma` hands
 * each directive to a parser that checks its words, logs a message at the location on failure, and
 * otherwise records the result through the small constructors. The name directive must come first,
 * and a shader must be open before its imports, inputs, outputs, local size or features. Shader
 * text gathers in the preprocessor's `source` until `technique_shader_flush` moves it into the
 * open shader. Teardown works from the technique down to its programs and resets what it releases.
 */
#include "qri/technique.h"

#include <charconv>

#include "qri/descriptors.h"
#include "qri/preprocessor.h"
#include "qri/program.h"

namespace qri {

// ------------------------------------------------------------ constructors

void technique_init(Technique& t, const File& file, std::string_view name) {
  // The technique keeps its own clone of the file information, which `technique_fini` gives back
  // with `file_info_fini`.
  t.file = file_info_clone(file.info);
  t.name.assign(name);
  // The tables get their key procedures here, ahead of any insertion by `parse_pragma`, which
  // refuses the other directives while the name is empty.
  t.configurations.set_key_procedures(exact_key_procedures());
  t.uniforms.set_key_procedures(prefix_skipping_key_procedures());
  t.storage_buffers.set_key_procedures(prefix_skipping_key_procedures());
}

Technique_Configuration technique_configuration_init(Technique_Configuration_Kind kind, std::string_view name) {
  Technique_Configuration c;
  c.kind = kind;
  c.name.assign(name);
  // The reservations only save early reallocations; 16 is not a limit on programs or permutations.
  c.programs.reserve(16);
  c.permutations.reserve(16);
  return c;
}

void technique_configuration_add_specialization(Technique_Configuration& c, std::string_view name) {
  c.specializations.emplace_back(name);
}

// The index starts at 0 and the initial value is absent; `parse_uniform` sets the index, and an
// initial directive may fill in the value later.
Technique_Uniform_Definition technique_uniform_definition_init(std::string_view name, const Value_Properties& properties,
                                                               std::string_view predicate) {
  return {std::string(name), std::string(predicate), properties, 0, std::nullopt};
}

Technique_Storage_Buffer_Definition technique_storage_buffer_definition_init(std::string_view name,
                                                                            const Storage_Buffer_Definition& definition,
                                                                            std::string_view predicate) {
  return {std::string(name), std::string(predicate), definition, 0};
}

Technique_Shader_Definition technique_shader_definition_init(Shader_Kind kind, int64_t line, std::string_view path) {
  Technique_Shader_Definition s;
  s.kind = kind;
  s.line = line;
  s.filename.assign(path);
  s.dependencies.reserve(16);
  return s;
}

Technique_Shader_Dependency technique_shader_dependency_init(std::string_view name, std::string_view predicate) {
  return {std::string(name), std::string(predicate)};
}

void technique_shader_definition_add_dependency(Technique_Shader_Definition& shader,
                                                Technique_Shader_Dependency dependency) {
  shader.dependencies.push_back(std::move(dependency));
}

Technique_Shader_InOut technique_shader_inout_init(Shader_InOut_Kind kind,
                                                  std::optional<Shader_InOut_Interpolant_Kind> interpolant,
                                                  std::string_view predicate) {
  return {kind, interpolant, std::string(predicate), 0};
}

// Inputs and outputs are numbered separately, so the first output has index 0 even after three
// inputs. The maps are unordered, which leaves the index as the only record of declaration order.
// Entering a name twice would replace the entry and still use up a number; `parse_inout_pragma`
// rejects duplicates first.
void technique_shader_definition_add_inout(Technique_Shader_Definition& shader, std::string_view name,
                                           InOut_Direction direction, Technique_Shader_InOut inout) {
  const bool input = direction == InOut_Direction::INPUT;
  int64_t& next = input ? shader.input_index : shader.output_index;
  inout.index = next++;
  (input ? shader.inputs : shader.outputs).insert_or_assign(std::string(name), std::move(inout));
}

// ------------------------------------------------------------ parsing

namespace {

bool has_prefix(std::string_view name, std::string_view prefix) { return name.starts_with(prefix); }

// A decimal signed 64-bit integer: an optional sign and decimal digits, the
// whole word.
std::optional<int64_t> read_decimal(std::string_view w) {
  // `std::from_chars` accepts a minus sign but no plus sign, so a leading plus is removed by hand.
  if (!w.empty() && w[0] == '+') w.remove_prefix(1);
  if (w.empty() || w[0] == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, 10);
  // A value beyond 64 bits sets `ec`, and trailing characters leave `end` short of the word's end,
  // so "12x" is refused instead of read as 12.
  if (ec != std::errc{} || end != w.data() + w.size()) return std::nullopt;
  return v;
}

constexpr std::pair<std::string_view, Technique_Configuration_Kind> CONFIGURATION_KINDS[] = {
    {"general", Technique_Configuration_Kind::GENERAL},
    {"variant", Technique_Configuration_Kind::VARIANT},
    {"permute", Technique_Configuration_Kind::PERMUTE},
    {"sequence", Technique_Configuration_Kind::SEQUENCE},
};
constexpr std::pair<std::string_view, Shader_Kind> STAGES[] = {
    {"vertex", Shader_Kind::VERTEX},
    {"fragment", Shader_Kind::FRAGMENT},
    {"compute", Shader_Kind::COMPUTE},
};
constexpr std::pair<std::string_view, Shader_Feature> FEATURES[] = {
    {"subgroup_basic", Shader_Feature::SUBGROUP_BASIC},
    {"subgroup_vote", Shader_Feature::SUBGROUP_VOTE},
    {"subgroup_ballot", Shader_Feature::SUBGROUP_BALLOT},
    {"subgroup_arithmetic", Shader_Feature::SUBGROUP_ARITHMETIC},
};

using Args = std::vector<std::string>;
using Location = Preprocessor_Location;

// Takes the kind and then the name. All checks come before the insertion, so a refused directive
// leaves the table as it was.
bool parse_configuration(const Location& loc, const Args& a, Technique& t) {
  auto kind = find_word(CONFIGURATION_KINDS, a[0]);
  if (!kind) return errorable(loc, "Unknown configuration kind: \"{}\"", a[0]);
  if (!has_prefix(a[1], "FOR_")) return errorable(loc, "Configuration names must begin with \"FOR_\"");
  if (t.configurations.find(a[1])) return errorable(loc, "Duplicate configuration: \"{}\"", a[1]);
  if (t.configurations.count >= MAX_CONFIGURATIONS)
    return errorable(loc, "Too many configurations (at most {})", MAX_CONFIGURATIONS);
  t.configurations.insert(a[1], technique_configuration_init(*kind, a[1]));
  return true;
}

bool parse_specialize(const Location& loc, const Args& a, Technique& t) {
  const std::string& name = a[0];
  const std::string& spec = a[1];
  // The configuration must already be declared, because its kind decides which prefix the
  // specialization needs and whether a count is read.
  Technique_Configuration* c = t.configurations.lookup(name);
  if (!c) return errorable(loc, "Undefined configuration \"{}\" for specialization \"{}\"", name, spec);
  switch (c->kind) {
    case Technique_Configuration_Kind::GENERAL:
      return errorable(loc, "Cannot specialize general configuration: \"{}\"", name);
    case Technique_Configuration_Kind::VARIANT:
      if (!has_prefix(spec, "USE_")) return errorable(loc, "Variant name must begin with \"USE_\"");
      break;
    case Technique_Configuration_Kind::PERMUTE:
      if (!has_prefix(spec, "HAS_")) return errorable(loc, "Permute name must begin with \"HAS_\"");
      break;
    case Technique_Configuration_Kind::SEQUENCE: {
      if (!has_prefix(spec, "SEQ_")) return errorable(loc, "Sequence name must begin with \"SEQ_\"");
      // One name per sequence keeps its count the sole entry in `permutations` at this stage, at
      // element 0.
      if (!c->specializations.empty()) return errorable(loc, "Sequence can only have a single specialization");
      // The compiler builds one program per step: an unbounded count would
      // exhaust memory.
      auto count = read_decimal(a[2]);
      // Both ends are allowed: 0 and 1024 pass, while -1 and 1025 are refused.
      if (!count || *count < 0 || *count > MAX_SEQUENCE_COUNT)
        return errorable(loc, "Sequence count: \"{}\" is invalid", a[2]);
      // Storing the count before the duplicate check below is harmless: a sequence reaching this
      // line has no specializations yet, so that check cannot fail for it.
      c->permutations.push_back(static_cast<u128>(static_cast<__int128>(*count)));
      break;
    }
  }
  // Names need to be unique only within their configuration. The limit tested after this loop
  // allows 10 names in a permute, which makes at most 2^10 = 1024 subsets.
  for (const std::string& s : c->specializations)
    if (s == spec) return errorable(loc, "Duplication specialization \"{}\" in configuration \"{}\"", spec, name);
  // A permute builds one program per subset of its names.
  if (c->kind == Technique_Configuration_Kind::PERMUTE &&
      static_cast<int64_t>(c->specializations.size()) >= MAX_PERMUTE_SPECIALIZATIONS)
    return errorable(loc, "Too many specializations in configuration \"{}\" (at most {})", name,
                     MAX_PERMUTE_SPECIALIZATIONS);
  technique_configuration_add_specialization(*c, spec);
  return true;
}

bool parse_uniform(const Location& loc, const Args& a, std::string_view predicate, Technique& t) {
  auto properties = parse_value_properties(loc, a[0]);
  if (!properties) return false;
  if (!has_prefix(a[1], "u_")) return errorable(loc, "Uniform name must begin with \"u_\"");
  if (t.uniforms.find(a[1])) return errorable(loc, "Duplicate uniform \"{}\"", a[1]);
  if (t.uniforms.count >= MAX_UNIFORMS) return errorable(loc, "Too many uniforms (at most {})", MAX_UNIFORMS);
  Technique_Uniform_Definition u = technique_uniform_definition_init(a[1], *properties, predicate);
  // The count before the insertion is the declaration index: the first uniform gets 0, the third
  // gets 2.
  u.index = t.uniforms.count;
  t.uniforms.insert(a[1], std::move(u));
  return true;
}

// The uniform must be declared earlier in the file, since its kind decides how the value is read.
// A second initial directive for the same uniform replaces the first value.
bool parse_initial(const Location& loc, const Args& a, Technique& t) {
  Technique_Uniform_Definition* u = t.uniforms.lookup(a[0]);
  if (!u) return errorable(loc, "Uniform \"{}\" not declared\n", a[0]);
  auto value = parse_uniform_variant(loc, a[1], u->properties.kind);
  if (!value) return false;
  u->initial = *value;
  return true;
}

// Takes the definition first and the name second, like a uniform, and numbers the buffers in
// declaration order from 0.
bool parse_buffer(const Location& loc, const Args& a, std::string_view predicate, Technique& t) {
  if (t.storage_buffers.find(a[1])) return errorable(loc, "Duplicate storage buffer \"{}\"", a[1]);
  if (!has_prefix(a[1], "b_")) return errorable(loc, "Storage buffer name must begin with \"b_\"");
  auto definition = parse_storage_buffer_definition(loc, a[0]);
  if (!definition) return false;
  if (t.storage_buffers.count >= MAX_STORAGE_BUFFERS)
    return errorable(loc, "Too many storage buffers (at most {})", MAX_STORAGE_BUFFERS);
  Technique_Storage_Buffer_Definition b = technique_storage_buffer_definition_init(a[1], *definition, predicate);
  b.index = t.storage_buffers.count;
  t.storage_buffers.insert(a[1], std::move(b));
  return true;
}

bool parse_shader(Preprocessor& pp, Location& loc, const Args& a, Technique& t) {
  // The open shader is closed before anything else, because `pp.source` still holds its text and
  // the next shader collects into the same string.
  if (pp.shader && !technique_shader_flush(loc, pp, t)) return false;
  auto stage = find_word(STAGES, a[0]);
  if (!stage) return errorable(loc, "Unknown shader kind \"{}\"", a[0]);
  auto& slot = t.shaders[size_t(*stage)];
  if (slot) return errorable(loc, "Duplicate shader \"{}\"", a[0]);
  // Compute stands alone, while vertex and fragment may appear together in either order. Both
  // directions are tested because either kind may come first: vertex then compute fails just as
  // compute then vertex does.
  const bool compute_present = t.shaders[size_t(Shader_Kind::COMPUTE)].has_value();
  const bool raster_present =
      t.shaders[size_t(Shader_Kind::VERTEX)].has_value() || t.shaders[size_t(Shader_Kind::FRAGMENT)].has_value();
  if ((*stage != Shader_Kind::COMPUTE && compute_present) || (*stage == Shader_Kind::COMPUTE && raster_present))
    return errorable(loc, "Technique with compute shader cannot have any other shaders");
  slot = technique_shader_definition_init(*stage, loc.line, loc.file->info.name);
  // Set only once the slot is filled, so that `open_shader` and `technique_shader_flush` find a
  // definition behind the stage.
  pp.shader = *stage;
  return true;
}

bool parse_import(const Location& loc, const Args& a, std::string_view predicate, Technique_Shader_Definition& s) {
  // Names are compared without their predicates, so one module cannot be imported twice in a
  // shader under different conditions.
  for (const Technique_Shader_Dependency& d : s.dependencies)
    if (d.name == a[0]) return errorable(loc, "Duplicate import \"{}\"", a[0]);
  if (static_cast<int64_t>(s.dependencies.size()) >= MAX_IMPORTS)
    return errorable(loc, "Too many imports (at most {})", MAX_IMPORTS);
  technique_shader_definition_add_dependency(s, technique_shader_dependency_init(a[0], predicate));
  return true;
}

bool parse_inout_pragma(const Location& loc, const Args& a, std::string_view predicate, InOut_Direction direction,
                        Technique_Shader_Definition& s) {
  const bool input = direction == InOut_Direction::INPUT;
  const std::string_view word = input ? "input" : "output";
  // Only outputs are held to a prefix, chosen by the stage; input names are not checked for one
  // here.
  if (!input && s.kind == Shader_Kind::VERTEX && !has_prefix(a[1], "vs_"))
    return errorable(loc, "Vertex output name must begin with \"vs_\"");
  if (!input && s.kind == Shader_Kind::FRAGMENT && !has_prefix(a[1], "fs_"))
    return errorable(loc, "Fragment output name must begin with \"fs_\"");
  auto& table = input ? s.inputs : s.outputs;
  if (table.contains(a[1])) return errorable(loc, "Duplicate {} \"{}\"", word, a[1]);
  auto inout = parse_inout(loc, a[0], word);
  if (!inout) return false;
  // An interpolant is accepted on vertex outputs and fragment inputs, the two sides of the
  // rasterizer, and refused at the outer ends of the pipeline.
  if (inout->interpolant && input && s.kind == Shader_Kind::VERTEX)
    return errorable(loc, "Vertex input cannot be interpolated");
  if (inout->interpolant && !input && s.kind == Shader_Kind::FRAGMENT)
    return errorable(loc, "Fragment output cannot be interpolated");
  if (static_cast<int64_t>(table.size()) >= MAX_INOUTS)
    return input ? errorable(loc, "Too many inputs (at most {})", MAX_INOUTS)
                 : errorable(loc, "Too many outputs (at most {})", MAX_INOUTS);
  technique_shader_definition_add_inout(s, a[1], direction,
                                        technique_shader_inout_init(inout->kind, inout->interpolant, predicate));
  return true;
}

bool parse_local_size(const Location& loc, const Args& a, Technique_Shader_Definition& s) {
  std::array<uint32_t, 3> size{};
  for (size_t i = 0; i < 3; ++i) {
    auto v = read_signed_literal(a[i]);
    // Beyond 32 bits a component would wrap, possibly to 0.
    if (!v || *v < 1 || *v > int64_t(UINT32_MAX)) return errorable(loc, "Malformed 'local_size'");
    size[i] = static_cast<uint32_t>(*v);
  }
  // Assigned only after all three components have passed, so a malformed directive leaves the
  // earlier value in place.
  s.local_size = size;
  return true;
}

bool parse_feature(const Location& loc, const Args& a, Technique_Shader_Definition& s) {
  auto feature = find_word(FEATURES, a[0]);
  if (!feature) return errorable(loc, "Unknown feature '{}'", a[0]);
  if (s.features.has(*feature)) return errorable(loc, "Duplicate feature \"{}\"", a[0]);
  s.features.add(*feature);
  // Each feature brings the basic one with it, so a shader that names only "subgroup_vote" ends up
  // with both.
  s.features.add(Shader_Feature::SUBGROUP_BASIC);
  return true;
}

// Writes the template once per step into the open text, replacing each '$' with the step number
// from 0. A count of 3 with "a$ = $;" gives "a0 = 0;", "a1 = 1;" and "a2 = 2;" on lines of their
// own. A count of zero or less writes nothing.
bool parse_repeat(Preprocessor& pp, const Location& loc, const Args& a) {
  auto count = read_signed_literal(a[0]);
  // One line must not be able to exhaust memory.
  if (!count || *count > MAX_REPEAT_COUNT) return errorable(loc, "Malformed count \"{}\" in repeat directive", a[0]);
  for (int64_t i = 0; i < *count; ++i) {
    // Each generated line is indented with as many spaces as the directive's column.
    pp.source.append(static_cast<size_t>(loc.column), ' ');
    const std::string digits = std::to_string(i);
    for (char c : a[1]) {
      if (c == '$')
        pp.source.append(digits);
      else
        pp.source.push_back(c);
    }
    pp.source.push_back('\n');
  }
  return true;
}

}  // namespace

// The words in `a` are indexed without a size check here and in the parsers, so the caller must
// already have matched their number to the directive.
bool parse_pragma(Preprocessor& pp, Preprocessor_Location& loc, const std::vector<std::string>& a,
                  std::string_view predicate, const Pragma& pragma, Technique& t) {
  if (pragma.kind != Pragma_Kind::NAME && t.name.empty())
    return errorable(loc, "Missing name directive in technique");
  // Placement guarantees an open shader of a permitted stage for these.
  const auto open_shader = [&]() -> Technique_Shader_Definition& { return *t.shaders[size_t(*pp.shader)]; };
  // The predicate is recorded only for uniforms, buffers, imports, inputs and outputs; the other
  // cases do not receive it.
  switch (pragma.kind) {
    case Pragma_Kind::NAME:
      if (!t.name.empty()) return errorable(loc, "Multiple name directives not allowed");
      technique_init(t, *loc.file, a[0]);
      return true;
    case Pragma_Kind::CONFIGURATION: return parse_configuration(loc, a, t);
    case Pragma_Kind::SPECIALIZE: return parse_specialize(loc, a, t);
    case Pragma_Kind::UNIFORM: return parse_uniform(loc, a, predicate, t);
    case Pragma_Kind::INITIAL: return parse_initial(loc, a, t);
    case Pragma_Kind::BUFFER: return parse_buffer(loc, a, predicate, t);
    case Pragma_Kind::SHADER: return parse_shader(pp, loc, a, t);
    case Pragma_Kind::IMPORT: return parse_import(loc, a, predicate, open_shader());
    case Pragma_Kind::INPUT: return parse_inout_pragma(loc, a, predicate, InOut_Direction::INPUT, open_shader());
    case Pragma_Kind::OUTPUT: return parse_inout_pragma(loc, a, predicate, InOut_Direction::OUTPUT, open_shader());
    case Pragma_Kind::LOCAL_SIZE: return parse_local_size(loc, a, open_shader());
    case Pragma_Kind::FEATURE: return parse_feature(loc, a, open_shader());
    case Pragma_Kind::REPEAT: return parse_repeat(pp, loc, a);
  }
  // The cases above all return, so this is reached only for a kind that none of them names.
  return false;
}

// `parse_shader` calls this when a further shader opens; the last shader of a file has no such
// successor, so its text needs a separate call. `pp.shader` stays set afterwards, and a second
// call without new text would replace the source with an empty one.
bool technique_shader_flush(Preprocessor_Location& loc, Preprocessor& pp, Technique& t) {
  if (!pp.shader) return errorable(loc, "Expected shader");
  auto& slot = t.shaders[size_t(*pp.shader)];
  if (!slot) return errorable(loc, "Missing shader");
  source_fragment_init(slot->source, pp.source);
  pp.source.clear();
  return true;
}

// ------------------------------------------------------------ teardown

void technique_shader_definition_fini(Technique_Shader_Definition& d) {
  source_fragment_fini(d.source);
  d.filename = {};
  d.dependencies = {};
  d.inputs = {};
  d.outputs = {};
}

void technique_program_fini(Technique_Program& p) {
  // Only the entries in use are reset, so the counts must keep their values until both loops have
  // run.
  for (int64_t i = 0; i < p.uniform_count; ++i) p.uniforms[size_t(i)] = {};
  for (int64_t i = 0; i < p.storage_buffer_count; ++i) p.storage_buffers[size_t(i)] = {};
  destroy_program(p.program);
  destroy_program(p.pending);
  // Cleared so that a second call does not hand the same programs over for destruction again.
  p.program = p.pending = nullptr;
  p.description = {};
  shader_fini(p.shaders[0]);
  shader_fini(p.shaders[1]);
  p.name = {};
  p.uniform_count = 0;
  p.storage_buffer_count = 0;
  // The promise is only forgotten here; this function does not change its state.
  p.promise = nullptr;
  p.failed = false;
}

void technique_configuration_fini(Technique_Configuration& c) {
  c.permutations = {};
  c.specializations = {};
  // The programs are torn down before their owning pointers go, because `Technique_Program` holds
  // its render-interface programs as raw pointers that its destructor would not destroy.
  for (auto& program : c.programs) technique_program_fini(*program);
  // The spelled-out type makes this a move assignment. A bare {} would select the initializer-list
  // overload, which copies elements, and `std::unique_ptr` cannot be copied.
  c.programs = decltype(c.programs){};
  c.name = {};
  c.kind = Technique_Configuration_Kind::GENERAL;
}

void technique_fini(Technique& t) {
  t.storage_buffers.clear();
  for (auto& shader : t.shaders) {
    if (shader) technique_shader_definition_fini(*shader);
    // An empty optional makes a second call skip this shader.
    shader.reset();
  }
  t.uniforms.clear();
  // Runs before the table is cleared, while the configurations and the programs they own can still
  // be reached.
  t.configurations.for_each_slot([&](size_t slot) { technique_configuration_fini(t.configurations.values[slot]); });
  t.configurations.clear();
  // With the name empty again, `parse_pragma` would accept nothing but a name directive for this
  // technique.
  t.name = {};
  file_info_fini(t.file);
}

}  // namespace qri
