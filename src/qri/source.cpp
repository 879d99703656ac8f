/*
 * Turns a shader definition into one GLSL text. Dependencies whose predicates hold are entered
 * into a sorter with the modules they import, directly or through others; a topological sort
 * orders the keys, and the module sources are appended in that order before the shader's own. The
 * sorter lives for one call, and a failure gives an empty optional, not partial text.
 */
#include "qri/source.h"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "qri/module.h"
#include "qri/technique.h"
#include "qts/runtime.h"

namespace qri {

namespace {

// The dependency sorter: keys in the order they were entered, and per key
// the keys that depend on it and how many keys it still waits for.
struct Sorter {
  struct Key {
    std::string name;
    std::set<size_t> dependents;
    int64_t waiting = 0;
  };
  std::vector<Key> keys;
  std::map<std::string, size_t, std::less<>> index;
  std::set<std::string, std::less<>> walked;  // modules whose imports are entered

  // Positions are handed out instead of references because `push_back` can reallocate `keys` while
  // `add_module` is still recursing.
  size_t key(std::string_view name) {
    auto it = index.find(name);
    if (it != index.end()) return it->second;
    keys.push_back({std::string(name), {}, 0});
    index.emplace(std::string(name), keys.size() - 1);
    return keys.size() - 1;
  }
};

bool add_module(const Module_Table& modules, const Module& module, Sorter& sorter) {
  const size_t self = sorter.key(module.name);
  // Marked before the imports are visited, so modules that import each other do not recurse
  // forever; the cycle shows up later as keys still waiting.
  sorter.walked.insert(module.name);
  bool ok = true;
  module.dependencies.for_each_slot([&](size_t slot) {
    if (!ok) return;
    const std::string& import = module.dependencies.keys[slot];
    if (import == module.name) {
      ok = false;
      return;
    }
    const size_t dep = sorter.key(import);
    // Only a new edge raises the count: if A imports B and C, A waits for 2 and both list A as a
    // dependent.
    if (sorter.keys[dep].dependents.insert(self).second) ++sorter.keys[self].waiting;
    // An import missing from the table stays a key that waits for nothing, so it is sorted and
    // then reported as not found when the text is built.
    auto it = modules.find(import);
    if (it != modules.end() && it->second && !sorter.walked.contains(import))
      ok = add_module(modules, *it->second, sorter);
  });
  return ok;
}

}  // namespace

std::optional<std::string> resolve_source(const Technique_Shader_Definition& definition, const Active_Set& names,
                                          const Module_Table& modules, int64_t offset) {
  Sorter sorter;
  for (const Technique_Shader_Dependency& d : definition.dependencies) {
    Predicate_Parser parser{d.predicate, &names};
    auto [value, error] = parse_expression(parser);
    if (error == Predicate_Error::UNMATCHED_PARENTHESIS) {
      qlog::error("Failed to evaluate predicate: \"{}\" {}\n", d.predicate, predicate_error_name(error));
      return std::nullopt;
    }
    // Any other predicate error counts as false: the dependency is skipped and the assembly goes
    // on.
    if (error != Predicate_Error::NONE || !value) continue;
    auto it = modules.find(d.name);
    if (it == modules.end() || !it->second) {
      qlog::error("Dependency \"{}\" not found\n", d.name);
      return std::nullopt;
    }
    if (!sorter.walked.contains(d.name) && !add_module(modules, *it->second, sorter)) {
      qlog::error("Could not satisfy dependency \"{}\"\n", d.name);
      return std::nullopt;
    }
  }

  // Kahn's algorithm: every module after the modules it imports.
  std::vector<size_t> order;
  for (size_t k = 0; k < sorter.keys.size(); ++k)
    if (sorter.keys[k].waiting == 0) order.push_back(k);
  // `order` grows inside this loop, so it is walked by index.
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t dependent : sorter.keys[order[i]].dependents)
      if (--sorter.keys[dependent].waiting == 0) order.push_back(dependent);
  if (order.size() != sorter.keys.size()) {
    for (const Sorter::Key& k : sorter.keys)
      if (k.waiting > 0) qlog::error("Dependency \"{}\" forms a cycle\n", k.name);
    return std::nullopt;
  }

  std::string text;
  // Lines count from zero: with an offset of 10, a first module of 5 lines gets the range [11, 16)
  // and the next one starts at 17, each section comment taking one line.
  int64_t n = offset + 1;
  for (size_t k : order) {
    const std::string& name = sorter.keys[k].name;
    auto it = modules.find(name);
    if (it == modules.end() || !it->second) {
      qlog::error("Dependency \"{}\" not found\n", name);
      return std::nullopt;
    }
    const Module& m = *it->second;
    fmt::format_to(std::back_inserter(text), "// SECTION \"{}\" lines [{}, {})\n", m.name, n, n + m.source.lines);
    text.append(m.source.contents);
    n += m.source.lines + 1;
  }
  const int64_t lines = definition.source.lines;
  fmt::format_to(std::back_inserter(text), "// SECTION \"main\" lines [{}, {}) derived from {} [{}, {})\n", n,
                 n + lines, definition.filename, definition.line, definition.line + lines - 1);
  text.append(definition.source.contents);
  return text;
}

}  // namespace qri
