/*
 * Expands the configurations of a technique into programs by switching names on and off in one
 * shared Active_Set and calling assemble for each combination. technique_compile checks the bounds
 * and enters the configuration names, technique_configuration_compile turns one on and picks the
 * expansion for its kind, and assemble builds the stage sources, tables and copies from whatever
 * is active at that moment. The set must therefore be right before each assemble. Programs are
 * appended in the order they are built, and find_technique_program relies on that order to find
 * them again.
 */
#include "qri/compiler.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "qri/preprocessor.h"

namespace qri {

namespace {

// The active set also holds names of other configurations; this tells whether a name belongs to
// this one, as its own name or one of its specializations.
bool own_name(const Technique_Configuration& c, std::string_view name) {
  return name == c.name || std::find(c.specializations.begin(), c.specializations.end(), name) != c.specializations.end();
}

const char* stage_enumerator(Shader_Kind kind) {
  switch (kind) {
    case Shader_Kind::VERTEX: return "VERTEX";
    case Shader_Kind::FRAGMENT: return "FRAGMENT";
    case Shader_Kind::COMPUTE: return "COMPUTE";
    case Shader_Kind::NONE: break;
  }
  return "NONE";
}

// The surviving entries of a definition's in/outs, in declaration order so
// that slots depend only on the declarations.
InOut_Table inout_table(const std::unordered_map<std::string, Technique_Shader_InOut>& from, const Active_Set& active) {
  // The map yields its entries in no fixed order, so pointers to them are sorted by the declared
  // index before any is inserted.
  std::vector<std::pair<const std::string*, const Technique_Shader_InOut*>> order;
  for (const auto& [name, io] : from) order.emplace_back(&name, &io);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second->index < b.second->index; });
  InOut_Table table;
  table.set_key_procedures(wide_key_procedures());
  for (const auto& [name, io] : order)
    if (evaluate_predicate(active, io->predicate)) table.insert(*name, {*name, io->kind, io->interpolant, io->index});
  return table;
}

// One permutation, built whole and appended only when every stage resolved.
// `sequence` is the value of a sequence program.
bool assemble(Technique_Configuration& c, Technique& t, const Module_Table& modules, const Active_Set& active,
              std::optional<int64_t> sequence) {
  auto program = std::make_unique<Technique_Program>();
  technique_program_init(*program, c, active, t);
  std::string text;
  for (const auto& definition : t.shaders) {
    if (!definition) continue;
    text.clear();
    fmt::format_to(std::back_inserter(text), "#define QVX_SHADER_{} 1\n", stage_enumerator(definition->kind));
    // Counts the lines put before the source and is handed to resolve_source: the stage define and
    // two names make 3.
    int64_t lines = 1;
    for (const auto& [name, on] : active) {
      if (!on) continue;
      if (c.kind == Technique_Configuration_Kind::SEQUENCE) {
        // A sequence leaves out its own name but takes every other active one without the own_name
        // test, since step names such as S_2 are not among its specializations.
        if (name == c.name) continue;
        // The first specialization carries the step number: for S at step 2 the text gets "#define
        // S 2" and an empty "#define S_2".
        if (sequence && name == c.specializations[0])
          fmt::format_to(std::back_inserter(text), "#define {} {}\n", name, *sequence);
        else
          fmt::format_to(std::back_inserter(text), "#define {}\n", name);
      } else {
        if (!own_name(c, name)) continue;
        fmt::format_to(std::back_inserter(text), "#define {}\n", name);
      }
      ++lines;
    }
    auto resolved = resolve_source(*definition, active, modules, lines);
    if (!resolved) {
      technique_program_fini(*program);
      return false;
    }
    text += *resolved;
    // A stage may occur only once and must have a kind: a second VERTEX definition fails the whole
    // program.
    if (program->shaders[0].kind == definition->kind || program->shaders[1].kind == definition->kind ||
        definition->kind == Shader_Kind::NONE) {
      technique_program_fini(*program);
      return false;
    }
    // Slots are taken in the order of the definitions, not by stage, so a compute shader on its
    // own sits in slot 0.
    Shader& slot = program->shaders[0].kind == Shader_Kind::NONE ? program->shaders[0] : program->shaders[1];
    shader_init(slot, definition->kind, text, inout_table(definition->inputs, active),
                inout_table(definition->outputs, active), definition->local_size, definition->features);
  }
  t.uniforms.for_each_slot([&](size_t slot) {
    const Technique_Uniform_Definition& u = t.uniforms.values[slot];
    // A uniform goes to its declared index, which within_bounds has checked. One whose predicate
    // fails is still stored, with the flag set to true, so the other uniforms keep their places.
    program->uniforms[size_t(u.index)] = {technique_uniform_definition_clone(u), !evaluate_predicate(active, u.predicate)};
    ++program->uniform_count;
  });
  t.storage_buffers.for_each_slot([&](size_t slot) {
    const Technique_Storage_Buffer_Definition& b = t.storage_buffers.values[slot];
    // Storage buffers, unlike uniforms, are packed in table order, so the count is also the next
    // free place.
    if (program->storage_buffer_count >= MAX_STORAGE_BUFFERS) return;
    program->storage_buffers[size_t(program->storage_buffer_count++)] = {technique_storage_buffer_definition_clone(b),
                                                                         !evaluate_predicate(active, b.predicate)};
  });
  c.programs.push_back(std::move(program));
  return true;
}

// Bounds a technique read by the preprocessor already keeps; one built any
// other way fails here instead of reading past the program's arrays.
bool within_bounds(const Technique& t) {
  bool ok = t.uniforms.count <= MAX_UNIFORMS && t.storage_buffers.count <= MAX_STORAGE_BUFFERS;
  t.uniforms.for_each_slot([&](size_t s) { ok = ok && t.uniforms.values[s].index >= 0 && t.uniforms.values[s].index < MAX_UNIFORMS; });
  return ok;
}

}  // namespace

void technique_program_init(Technique_Program& program, const Technique_Configuration& c, const Active_Set& active,
                            const Technique& technique) {
  program.name = technique.name;
  std::string d = "[";
  bool first = true;
  for (const auto& [name, on] : active) {
    // Only active names of this configuration are listed: a general configuration C with no
    // specialization on gives "[C]".
    if (!on || !own_name(c, name)) continue;
    if (!first) d += ", ";
    d += name;
    first = false;
  }
  program.description = d + "]";
}

Technique_Uniform_Definition technique_uniform_definition_clone(const Technique_Uniform_Definition& d) { return d; }
Technique_Storage_Buffer_Definition technique_storage_buffer_definition_clone(
    const Technique_Storage_Buffer_Definition& d) {
  return d;
}

bool technique_configuration_compile_general(Technique_Configuration& c, Technique& t, const Module_Table& modules,
                                             Active_Set& active) {
  return assemble(c, t, modules, active, std::nullopt);
}

bool technique_configuration_compile_variants(Technique_Configuration& c, Technique& t, const Module_Table& modules,
                                              Active_Set& active) {
  // All specializations go off first, then each is on alone for one program: A and B give program
  // 0 with A and program 1 with B.
  for (const std::string& s : c.specializations) active[s] = false;
  for (const std::string& s : c.specializations) {
    active[s] = true;
    const bool ok = assemble(c, t, modules, active, std::nullopt);
    // Switched off before the result is checked, so a failure does not leave it active.
    active[s] = false;
    if (!ok) return false;
  }
  return true;
}

bool technique_configuration_compile_permutation(u128 mask, Technique_Configuration& c, Technique& t,
                                                 const Module_Table& modules, Active_Set& active) {
  // Bit j of the mask switches specialization j: mask 5 turns on 0 and 2 and turns 1 off. The test
  // against 128 comes first because shifting a 128-bit value by 128 or more is undefined.
  for (size_t j = 0; j < c.specializations.size(); ++j) active[c.specializations[j]] = j < 128 && ((mask >> j) & 1);
  if (!assemble(c, t, modules, active, std::nullopt)) return false;
  c.permutations.push_back(mask);  // permutations[k] is the mask of programs[k]
  return true;
}

bool technique_configuration_compile_sequences(Technique_Configuration& c, Technique& t, const Module_Table& modules,
                                               Active_Set& active) {
  // A sequence without its name or count, or with a negative count, cannot
  // be expanded.
  if (c.specializations.empty() || c.permutations.empty() || static_cast<__int128>(c.permutations[0]) < 0 ||
      c.permutations[0] > u128(MAX_SEQUENCE_COUNT))
    return false;
  const std::string& s = c.specializations[0];
  // For a sequence, permutations[0] is the number of steps, not a mask. A count of 0 builds no
  // program and still succeeds.
  const auto count = static_cast<int64_t>(c.permutations[0]);
  active[s] = true;
  // All step names are entered as off before the first program is built, then one is on at a time:
  // S with count 3 enters S_0, S_1 and S_2.
  for (int64_t i = 0; i < count; ++i) active[fmt::format("{}_{}", s, i)] = false;
  bool ok = true;
  for (int64_t i = 0; i < count && ok; ++i) {
    const std::string step = fmt::format("{}_{}", s, i);
    active[step] = true;
    ok = assemble(c, t, modules, active, i);
    active[step] = false;
  }
  active[s] = false;
  return ok;
}

bool technique_configuration_compile(Technique_Configuration& c, Technique& t, const Module_Table& modules,
                                     Active_Set& active) {
  // The configuration's own name is on just while its programs are built, and goes off again below
  // even after a failure.
  active[c.name] = true;
  bool ok = false;
  switch (c.kind) {
    case Technique_Configuration_Kind::GENERAL: ok = technique_configuration_compile_general(c, t, modules, active); break;
    case Technique_Configuration_Kind::VARIANT: ok = technique_configuration_compile_variants(c, t, modules, active); break;
    case Technique_Configuration_Kind::SEQUENCE: ok = technique_configuration_compile_sequences(c, t, modules, active); break;
    case Technique_Configuration_Kind::PERMUTE: {
      // 2^n programs: a permute beyond the bound would never finish.
      const size_t n = c.specializations.size();
      if (n > size_t(MAX_PERMUTE_SPECIALIZATIONS)) break;
      // Three specializations give last = 7 and so masks 0 to 7, eight programs; none at all gives
      // the single mask 0.
      const u128 last = (u128{1} << n) - 1;
      ok = true;
      for (u128 mask = 0; ok && mask <= last; ++mask)
        ok = technique_configuration_compile_permutation(mask, c, t, modules, active);
      break;
    }
  }
  active[c.name] = false;
  return ok;
}

bool technique_compile(Technique& t, const Module_Table& modules) {
  if (t.configurations.count == 0 || !within_bounds(t)) return false;
  Active_Set active;
  // Every configuration name is in the set, switched off, before the first one compiles.
  t.configurations.for_each_slot([&](size_t slot) { active[t.configurations.values[slot].name] = false; });
  bool ok = true;
  t.configurations.for_each_slot([&](size_t slot) {
    // After the first failure the remaining slots are visited but not compiled; programs built
    // before it stay in their configurations.
    if (ok) ok = technique_configuration_compile(t.configurations.values[slot], t, modules, active);
  });
  return ok;
}

Technique_Program* find_technique_program(Technique& t, std::string_view configuration, int64_t index) {
  Technique_Configuration* c = t.configurations.lookup(configuration);
  if (!c || index < 0) return nullptr;
  const auto i = static_cast<size_t>(index);
  switch (c->kind) {
    case Technique_Configuration_Kind::GENERAL: return i == 0 && !c->programs.empty() ? c->programs[0].get() : nullptr;
    case Technique_Configuration_Kind::VARIANT:
    case Technique_Configuration_Kind::SEQUENCE: return i < c->programs.size() ? c->programs[i].get() : nullptr;
    case Technique_Configuration_Kind::PERMUTE:
      // Masks are searched for, not used as positions, because
      // technique_configuration_compile_permutation can append single masks in any order.
      for (size_t k = 0; k < c->permutations.size() && k < c->programs.size(); ++k)
        if (c->permutations[k] == u128(i)) return c->programs[k].get();
      return nullptr;
  }
  return nullptr;
}

}  // namespace qri
