#pragma once
// Source assembly: the GLSL text of one shader of a permutation, made of the
// source of every module it needs (each after the modules it imports) and
// then its own, each piece preceded by a comment giving its line range.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qri/predicate.h"

namespace qri {

struct Module;
struct Technique_Shader_Definition;

// The render interface's modules by name.
using Module_Table = std::map<std::string, const Module*, std::less<>>;

// `offset` is the number of lines the caller puts before the text. Nothing
// after a logged error (every message ends with a line feed).
std::optional<std::string> resolve_source(const Technique_Shader_Definition& definition, const Active_Set& names,
                                          const Module_Table& modules, int64_t offset);

}  // namespace qri
