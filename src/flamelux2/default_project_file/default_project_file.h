#pragma once
// The built-in default project file, embedded at build time (see
// flamelux2/default_project.h for how the program gets it).
#include <cstdint>
#include <span>

#include "flamelux2/resources/builtin_resources.h"

namespace flamelux2 {

extern const Embedded_File default_project_files[];
extern const size_t default_project_files_count;

// The file's bytes, for `install_default_project_file`.
std::span<const uint8_t> builtin_default_project_file();

}  // namespace flamelux2
