#pragma once
// Shader modules (named pieces of GLSL that techniques and other modules
// import) and the stage records of a program.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qri/file.h"
#include "qri/fixed_map.h"
#include "qri/types.h"

namespace qri {

inline constexpr int64_t MAX_IMPORTS = 128;

struct Module {
  File_Info file;
  std::string name;
  Source_Fragment source;
  Fixed_Set<128> dependencies;  // imported module names, exact key procedures
};

void module_init(Module& module, const File& file, std::string_view name);
void module_add_dependency(Module& module, std::string_view name);
// Releases what the module owns and leaves the record as new.
void module_fini(Module& module);

struct Shader_InOut {
  std::string name;
  Shader_InOut_Kind kind = Shader_InOut_Kind::INT;
  std::optional<Shader_InOut_Interpolant_Kind> interpolant;
  int64_t index = 0;  // its location
};

using InOut_Table = Fixed_Map<Shader_InOut, 16>;

struct Shader {
  Shader_Kind kind = Shader_Kind::NONE;  // NONE marks an empty slot
  std::string source;
  InOut_Table inputs;
  InOut_Table outputs;
  std::optional<std::array<uint32_t, 3>> local_size;
  Shader_Features features;
};

// Fills a stage record with copies: the source, and every occupied entry of
// the two tables in slot order into the record's own tables (wide key
// procedures); a full table drops the rest.
void shader_init(Shader& shader, Shader_Kind kind, std::string_view source, const InOut_Table& inputs,
                 const InOut_Table& outputs, std::optional<std::array<uint32_t, 3>> local_size,
                 Shader_Features features);
// Releases the record's texts and zeroes it; a zeroed record frees nothing.
void shader_fini(Shader& shader);

}  // namespace qri
